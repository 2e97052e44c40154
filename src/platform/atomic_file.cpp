// Atomic replacement of files (temporary file, fsync, rename).
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {
namespace {

// umask() can only be read by changing it, which races with other threads; /proc tells it safely.
mode_t CurrentUmask() {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  // A umask that cannot be found out counts as 022, here and in the failures below.
  if (fd < 0) return 022;
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 022;
  buf[n] = '\0';
  const char* line = std::strstr(buf, "Umask:");
  if (line == nullptr) return 022;
  // Skips the six characters of "Umask:"; strtoul passes over the blank after them and reads
  // octal, so "0022" gives 022.
  return static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
}

// When this process started, near enough: static objects are made before main runs.
const std::filesystem::file_time_type kProcessStart = std::filesystem::file_time_type::clock::now();

// Whether iName is ".<name>.tmp-XXXXXX" (six characters from mkstemp) with <name> ending in iSuffix.
bool IsTempFileName(std::string_view iName, std::string_view iSuffix) {
  constexpr std::string_view kTemp = ".tmp-";
  constexpr size_t kRandom = 6;
  if (iName.size() < 1 + iSuffix.size() + kTemp.size() + kRandom || iName.front() != '.') return false;
  // For ".a.ini.tmp-Ab12Cd" (17 characters) the target is the 17 - 1 - 5 - 6 = 5 characters after
  // the dot, "a.ini", and the marker is looked for at index 6. The length test above keeps these
  // subtractions from wrapping round.
  const std::string_view target = iName.substr(1, iName.size() - 1 - kTemp.size() - kRandom);
  return iName.substr(iName.size() - kTemp.size() - kRandom, kTemp.size()) == kTemp && !target.empty() &&
         target.ends_with(iSuffix);
}

std::mutex gSweepMutex;
std::unordered_set<std::string>* gSweptFolders = nullptr;  // made on first use, never freed (exit)
std::atomic<TStaleTempFilesHook> gStaleTempFilesHook{nullptr};

}  // namespace

void SetStaleTempFilesHook(TStaleTempFilesHook iHook) { gStaleTempFilesHook.store(iHook); }

void SweepStaleTempFiles(const std::filesystem::path& iFolder) {
  std::error_code ec;
  // Brings spellings such as "a/./b" and "a/b" to one entry; symbolic links are not resolved, so
  // another path to the same folder costs a second scan.
  std::filesystem::path folder = std::filesystem::absolute(iFolder.empty() ? "." : iFolder, ec).lexically_normal();
  if (ec) return;
  {
    std::lock_guard lock(gSweepMutex);
    if (gSweptFolders == nullptr) gSweptFolders = new std::unordered_set<std::string>;
    // Marks the folder before its files are removed, so a second thread goes on at once, perhaps
    // while the first is still sweeping; the slow disk work stays outside the lock.
    if (!gSweptFolders->insert(folder.string()).second) return;
  }
  const size_t removed = RemoveStaleTempFiles(folder);
  if (removed == 0) return;
  if (const TStaleTempFilesHook hook = gStaleTempFilesHook.load())
    hook(folder.string(), removed);
  else
    std::fprintf(stderr, "%zu temporary files of interrupted saves removed from %s\n", removed, folder.c_str());
}

size_t RemoveStaleTempFiles(const std::filesystem::path& iFolder, std::string_view iTargetSuffix) {
  size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(iFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    if (!IsTempFileName(it->path().filename().string(), iTargetSuffix) || !it->is_regular_file(entryError)) continue;
    // With the margin below, a file written 3 s before the start is removed and one written 1 s
    // before it is kept.
    const auto written = it->last_write_time(entryError);
    // File times come from a coarser clock than now(): a margin keeps a file just made out.
    if (entryError || written + std::chrono::seconds(2) >= kProcessStart) continue;
    if (std::filesystem::remove(it->path(), entryError)) ++removed;
  }
  return removed;
}

TAtomicFileWriter::TAtomicFileWriter(const std::filesystem::path& iPath, std::string iContext) {
  std::filesystem::path target = iPath;
  std::error_code ec;
  // Renaming over a link would replace the link itself, so the real file becomes the target and
  // the temporary file goes into its folder.
  if (std::filesystem::is_symlink(target, ec)) {
    auto resolved = std::filesystem::canonical(target, ec);
    if (!ec) target = resolved;
  }
  fTarget = target.string();
  fContext = iContext.empty() ? fTarget : std::move(iContext);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  SweepStaleTempFiles(folder);
  // The same folder means the same file system, which rename needs. The form must stay in step
  // with IsTempFileName, or leftovers are no longer found.
  fTempPath = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  // Fills in the six X of fTempPath in place and creates the file with mode 0600, which Commit
  // later changes.
  fFd = ::mkostemp(fTempPath.data(), O_CLOEXEC);
  if (fFd < 0) RaiseOSError("Cannot create a temporary file for " + fContext, errno);
}

// Runs too when Write or Commit has raised, and then drops the temporary file; after a commit that
// name is gone and must not be unlinked.
TAtomicFileWriter::~TAtomicFileWriter() {
  if (fFd >= 0) ::close(fFd);
  if (!fCommitted) ::unlink(fTempPath.c_str());
}

void TAtomicFileWriter::Write(std::string_view iData) {
  const char* p = iData.data();
  size_t left = iData.size();
  while (left > 0) {
    ssize_t n = ::write(fFd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOSError("Cannot write " + fContext, errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void TAtomicFileWriter::WriteAt(uint64_t iOffset, std::string_view iData) {
  const char* p = iData.data();
  size_t left = iData.size();
  off_t at = static_cast<off_t>(iOffset);
  while (left > 0) {
    ssize_t n = ::pwrite(fFd, p, left, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOSError("Cannot write " + fContext, errno);
    }
    p += n;
    at += n;
    left -= static_cast<size_t>(n);
  }
}

void TAtomicFileWriter::SetMode(mode_t iMode) {
  fModeSet = true;
  fMode = iMode & 07777;
}

// Ends the writer: fFd is -1 afterwards, so it takes one Commit and no Write after it. The order
// counts: mode and data are flushed before the new name shows them.
void TAtomicFileWriter::Commit(mode_t iNewFileMode, bool iReplace) {
  mode_t mode = fMode;
  if (!fModeSet) {
    struct stat st {};
    // fchmod ignores the umask, so it is taken off here: 0666 under umask 027 gives 0640.
    mode = ::stat(fTarget.c_str(), &st) == 0 ? (st.st_mode & 07777) : (iNewFileMode & ~CurrentUmask());
  }
  if (::fchmod(fFd, mode) != 0) RaiseOSError("Cannot set the mode of " + fContext, errno);
  if (::fsync(fFd) != 0) RaiseOSError("Cannot write " + fContext, errno);
  int rc = ::close(fFd);
  // Cleared before the result is tested, so that the destructor does not close a number another
  // thread may have been given since.
  fFd = -1;
  if (rc != 0) RaiseOSError("Cannot write " + fContext, errno);

  if (iReplace) {
    if (::rename(fTempPath.c_str(), fTarget.c_str()) != 0) RaiseOSError("Cannot replace " + fContext, errno);
  } else if (::renameat2(AT_FDCWD, fTempPath.c_str(), AT_FDCWD, fTarget.c_str(), RENAME_NOREPLACE) != 0) {
    // EINVAL and ENOSYS say that the file system or kernel lacks the no-replace flag; other
    // errors, EEXIST included, are final.
    if (errno != EINVAL && errno != ENOSYS) RaiseOSError("Cannot create " + fContext, errno);
    // The file system cannot refuse a replacement by itself; test first instead.
    struct stat st {};
    if (::lstat(fTarget.c_str(), &st) == 0) RaiseOSError("Cannot create " + fContext, EEXIST);
    if (::rename(fTempPath.c_str(), fTarget.c_str()) != 0) RaiseOSError("Cannot create " + fContext, errno);
  }
  fCommitted = true;

  std::string folder = std::filesystem::path(fTarget).parent_path().string();
  int dir_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);  // the rename is durable once the folder is synced; failure here is not fatal
    ::close(dir_fd);
  }
}

void WriteFileAtomic(const std::filesystem::path& iPath, std::string_view iData, mode_t iNewFileMode) {
  TAtomicFileWriter writer(iPath);
  writer.Write(iData);
  writer.Commit(iNewFileMode);
}

void AppendToFile(const std::string& iFilename, std::string_view iText) {
  if (iFilename.empty()) throw EOSError("No file name given", ENOENT);
  // O_APPEND puts each write at the file's current end, whoever wrote last.
  const int fd = ::open(iFilename.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    throw EOSError(Format("%s: %s", iFilename.c_str(), SystemErrorText(error).c_str()), error);
  }
  size_t done = 0;
  while (done < iText.size()) {
    const ssize_t n = ::write(fd, iText.data() + done, iText.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno; it is raised as EIO instead of being tried for
      // ever.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      throw EOSError(Format("%s: %s", iFilename.c_str(), SystemErrorText(error).c_str()), error);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write at close, so its result counts as well.
  if (::close(fd) != 0) {
    const int error = errno;
    throw EOSError(Format("%s: %s", iFilename.c_str(), SystemErrorText(error).c_str()), error);
  }
}

}  // namespace tarvok
