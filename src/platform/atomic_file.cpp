// Atomic replacement of files (temporary file, fsync, rename).
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "classes/exceptions.h"

namespace tarvok {
namespace {

// Closes and removes the temporary file unless it was renamed.
class TempFileGuard {
 public:
  TempFileGuard(int fd, std::string path) : fFd(fd), fPath(std::move(path)) {}
  ~TempFileGuard() {
    if (fFd >= 0) ::close(fFd);
    if (!fRenamed) ::unlink(fPath.c_str());
  }
  int Fd() const { return fFd; }
  int Close() {
    int rc = ::close(fFd);
    fFd = -1;
    return rc;
  }
  void Renamed() { fRenamed = true; }

 private:
  int fFd;
  std::string fPath;
  bool fRenamed = false;
};

// umask() can only be read by changing it, which races with other threads; /proc tells it safely.
mode_t CurrentUmask() {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 022;
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 022;
  buf[n] = '\0';
  const char* line = std::strstr(buf, "Umask:");
  if (line == nullptr) return 022;
  return static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
}

}  // namespace

void WriteFileAtomic(const std::filesystem::path& iPath, std::string_view iData, mode_t iNewFileMode) {
  std::filesystem::path target = iPath;
  std::error_code ec;
  if (std::filesystem::is_symlink(target, ec)) {
    auto resolved = std::filesystem::canonical(target, ec);
    if (!ec) target = resolved;
  }
  const std::string target_text = target.string();
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  mode_t mode = iNewFileMode;
  bool existed = false;
  struct stat st {};
  if (::stat(target_text.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    existed = true;
  }

  std::string temp_path = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(temp_path.data(), O_CLOEXEC);
  if (fd < 0) RaiseOSError("Cannot create a temporary file for " + target_text, errno);
  TempFileGuard guard(fd, temp_path);

  const char* p = iData.data();
  size_t left = iData.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOSError("Cannot write " + target_text, errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (!existed) mode &= ~CurrentUmask();
  if (::fchmod(fd, mode) != 0) RaiseOSError("Cannot set the mode of " + target_text, errno);
  if (::fsync(fd) != 0) RaiseOSError("Cannot write " + target_text, errno);
  if (guard.Close() != 0) RaiseOSError("Cannot write " + target_text, errno);
  if (::rename(temp_path.c_str(), target_text.c_str()) != 0) RaiseOSError("Cannot replace " + target_text, errno);
  guard.Renamed();

  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);  // the rename is durable once the folder is synced; failure here is not fatal
    ::close(dir_fd);
  }
}

}  // namespace tarvok
