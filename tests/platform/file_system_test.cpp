// Tests of the file-system kind: type names, the mount table and a real local folder.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarvok {
namespace {

// Type names are matched exactly and with case: "NFS" and the empty string count as local. For
// FUSE the subtype after the dot decides, so "fuse.sshfs" is a network type while plain "fuse" and
// "fuse.ntfs-3g" are not.
TEST(FileSystem, NetworkTypesAreToldFromLocalOnes) {
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "fuse.rclone", "ceph", "glusterfs"})
    EXPECT_TRUE(IsNetworkFileSystemType(type)) << type;
  for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "overlay", "fuse", "fuse.ntfs-3g", "vfat", "NFS", ""})
    EXPECT_FALSE(IsNetworkFileSystemType(type)) << type;
}

TEST(FileSystem, StatfsMagicNumbersAreSortedIntoNetworkFuseAndLocal) {
  struct Case {
    long Magic;
    TFileSystemMagicKind Kind;
  };
  using K = TFileSystemMagicKind;
  // The sign-extended row covers a 32-bit f_type with its top bit set: widened to a 64-bit long,
  // 0xFF534D42 turns into 0xFFFFFFFFFF534D42, and both forms must give Network. Zero, like other
  // values the classifier does not know, falls to Local.
  const Case cases[] = {
      {0x6969, K::Network},                         // NFS
      {0x517B, K::Network},                         // SMB
      {0xFF534D42L, K::Network},                    // CIFS
      {0xFE534D42L, K::Network},                    // SMB2
      {static_cast<long>(0xFFFFFFFFFF534D42UL), K::Network},  // CIFS as a sign-extended 32-bit f_type
      {0x65735546, K::Fuse},
      {0xEF53, K::Local},                           // ext2/3/4
      {0x01021994, K::Local},                       // tmpfs
      {0x58465342, K::Local},                       // XFS
      {0, K::Local},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyFileSystemMagic(c.Magic), c.Kind) << std::hex << c.Magic;
}

TEST(FileSystem, TheDeepestMountHoldingThePathGivesItsType) {
  // The lines have the mountinfo layout: the fifth field is the mount point, and the type follows
  // " - ". The number of optional fields before that dash varies from none to two here, so the
  // type has no fixed column. In "\\040" the table holds a backslash and 040, the octal escape for
  // a space.
  const char* table =
      "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 21 0:40 / /srv/music rw,relatime shared:5 - nfs4 server:/music rw,vers=4.2\n"
      "31 30 0:41 / /srv/music/local rw shared:6 - tmpfs tmpfs rw\n"
      "32 21 0:42 / /mnt/my\\040share rw - fuse.sshfs user@host:/data rw\n"
      "33 21 0:43 / /mnt/odd rw master:2 propagate_from:1 - cifs //host/share rw\n"
      "34 21 0:44 / /srv/musicbox rw - xfs /dev/sdb1 rw\n"
      "garbage line\n";
  struct Case {
    const char* Path;
    const char* Type;
  };
  // The root mount matches every path here, so the longest matching mount point has to win. The
  // match goes by whole path components: "/srv/musicbox/c.mp3" also starts with "/srv/music", yet
  // must give xfs and not nfs4.
  const Case cases[] = {
      {"/home/a.mp3", "ext4"},           {"/srv/music/a.mp3", "nfs4"},         {"/srv/music", "nfs4"},
      {"/srv/music/local/b.mp3", "tmpfs"}, {"/srv/musicbox/c.mp3", "xfs"},     {"/mnt/my share/d.mp3", "fuse.sshfs"},
      {"/mnt/odd/e.mp3", "cifs"},
  };
  for (const Case& c : cases) EXPECT_EQ(MountTypeOf(table, c.Path), c.Type) << c.Path;
  // With no mount to match, the type is empty, which the name test above counts as local.
  EXPECT_EQ(MountTypeOf("", "/x"), "");
}

TEST(FileSystem, TheTemporaryFolderIsLocalAndAMissingPathCountsAsLocal) {
  EXPECT_FALSE(IsNetworkFileSystem(std::filesystem::temp_directory_path().string()));
  EXPECT_FALSE(IsNetworkFileSystem("/no/such/path/at/all"));
}

}  // namespace
}  // namespace tarvok
