// File-system kinds from statfs and /proc/self/mountinfo.
#include "platform/file_system.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace tarvok {

namespace {

// Magic numbers of statfs for kernel file systems that reach other machines; not every one is in
// linux/magic.h.
constexpr std::array<long, 9> kNetworkMagics = {
    NFS_SUPER_MAGIC,  // 0x6969
    SMB_SUPER_MAGIC,  // 0x517B
    0xFF534D42,       // CIFS
    0xFE534D42,       // SMB2
    CODA_SUPER_MAGIC,
    AFS_SUPER_MAGIC,
    0x6B414653,       // kAFS
    0x564C,           // NCP
    0x00C36400,       // Ceph
};
constexpr long kFuseMagic = 0x65735546;

// mountinfo writes blanks, tabs, line breaks and backslashes of paths as three octal digits.
std::string UnescapeMountField(std::string_view iField) {
  std::string out;
  for (size_t i = 0; i < iField.size(); ++i) {
    if (iField[i] == '\\' && i + 3 < iField.size()) {
      const std::string_view digits = iField.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += iField[i];
  }
  return out;
}

bool Contains(const std::string& iMountPoint, const std::string& iPath) {
  if (iMountPoint == "/") return true;
  if (iPath.compare(0, iMountPoint.size(), iMountPoint) != 0) return false;
  return iPath.size() == iMountPoint.size() || iPath[iMountPoint.size()] == '/';
}

}  // namespace

bool IsNetworkFileSystemType(std::string_view iType) {
  static const std::string_view kTypes[] = {
      "nfs",        "nfs4",       "cifs",          "smb3",          "smbfs",      "ncpfs",
      "afs",        "coda",       "ceph",          "glusterfs",     "lustre",     "davfs",
      "fuse.sshfs", "fuse.rclone", "fuse.s3fs",    "fuse.glusterfs", "fuse.davfs2", "fuse.cephfs",
      "fuse.smbnetfs", "fuse.curlftpfs", "fuse.gcsfuse"};
  for (std::string_view type : kTypes)
    if (type == iType) return true;
  return false;
}

std::string MountTypeOf(std::string_view iMountInfo, const std::string& iPath) {
  std::string type;
  size_t best = 0;
  std::istringstream lines{std::string(iMountInfo)};
  for (std::string line; std::getline(lines, line);) {
    // "<id> <parent> <major:minor> <root> <mount point> <options> [optional fields] - <type> <source> <super options>"
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() < 7) continue;
    size_t dash = 6;
    while (dash < words.size() && words[dash] != "-") ++dash;
    if (dash + 1 >= words.size()) continue;
    const std::string mountPoint = UnescapeMountField(words[4]);
    if (!Contains(mountPoint, iPath)) continue;
    // Later lines cover earlier ones at the same point (a mount over a mount).
    if (mountPoint.size() >= best) {
      best = mountPoint.size();
      type = UnescapeMountField(words[dash + 1]);
    }
  }
  return type;
}

TFileSystemMagicKind ClassifyFileSystemMagic(long iMagic) {
  const long magic = iMagic & 0xFFFFFFFFL;
  for (long network : kNetworkMagics)
    if (magic == (network & 0xFFFFFFFFL)) return TFileSystemMagicKind::Network;
  return magic == kFuseMagic ? TFileSystemMagicKind::Fuse : TFileSystemMagicKind::Local;
}

bool IsNetworkFileSystem(const std::string& iPath) {
  struct statfs info {};
  if (::statfs(iPath.c_str(), &info) != 0) return false;
  const TFileSystemMagicKind kind = ClassifyFileSystemMagic(static_cast<long>(info.f_type));
  if (kind != TFileSystemMagicKind::Fuse) return kind == TFileSystemMagicKind::Network;
  // FUSE serves local file systems too; the subtype in the mount table tells them apart.
  char resolved[PATH_MAX];
  if (::realpath(iPath.c_str(), resolved) == nullptr) return false;
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return IsNetworkFileSystemType(MountTypeOf(text.str(), resolved));
}

}  // namespace tarvok
