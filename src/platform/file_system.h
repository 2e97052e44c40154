// Which kind of file system a path lies on: network mounts (NFS, SMB, sshfs and the other network
// FUSE file systems) as against local disks.
#pragma once

#include <string>
#include <string_view>

namespace tarvok {

// Whether a type name as /proc/self/mountinfo gives it ("nfs4", "cifs", "fuse.sshfs") stands for a
// network file system. Case-sensitive, as the kernel writes the names.
bool IsNetworkFileSystemType(std::string_view iType);

// The file-system type of the mount that holds iPath (an absolute path without "." or ".."
// components), taken from the text of a mountinfo file: the last-listed mount whose mount point is
// iPath or a folder above it. Empty when no line matches.
std::string MountTypeOf(std::string_view iMountInfo, const std::string& iPath);

enum class TFileSystemMagicKind { Local, Network, Fuse };
// What statfs's f_type says of a file system: NFS, SMB, CIFS, SMB2, Coda, AFS, NCP and Ceph reach
// other machines; FUSE may or may not (its mount-table subtype tells); anything else is local. Only
// the low 32 bits count, as the kernel's magic numbers are 32-bit.
TFileSystemMagicKind ClassifyFileSystemMagic(long iMagic);

// Whether the existing file or folder iPath lies on a network file system. False when that cannot
// be told (a missing path): the caller then treats it as local. May block as long as the mount does.
bool IsNetworkFileSystem(const std::string& iPath);

}  // namespace tarvok
