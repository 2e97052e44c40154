// The operating-system services over Linux: clocks, /proc, sched, posix_spawn.
#include "platform/system_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/process_priority.h"
#include "platform/strformat.h"
#include "platform/translate.h"

// Provides the program's Linux services: starting programs, reading and copying files, finding
// folders, and reading or setting scheduling priority. ShellOpen resolves a name, splits the
// parameters and hands both to SpawnDetached, which returns at once, while RunProgramWithFiles
// waits for the exit code. Linux keeps priority per thread, so a change for the process applies to
// the calling thread first and then to the others listed in /proc. Failures of file and start
// operations raise EOSError through RaiseOSError, whereas several lookups answer with an empty
// string that the caller has to check.
extern char** environ;

namespace tarvok {
namespace {

// An empty text stays empty, so a folder that was not found does not turn into the root folder.
std::string WithTrailingSlash(std::string s) {
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Parameter text split as a program on Windows splits its command line: blanks separate, double
// quotes group, 2n backslashes before a quote give n backslashes, 2n + 1 give n and a literal quote.
std::vector<std::string> SplitParameters(const std::string& iText) {
  std::vector<std::string> args;
  std::string current;
  // in_arg is set by quotes as well, so "" gives an empty argument instead of none.
  bool in_arg = false, quoted = false;
  for (size_t i = 0; i < iText.size(); ++i) {
    const char c = iText[i];
    if (c == '\\') {
      size_t n = 0;
      while (i < iText.size() && iText[i] == '\\') ++n, ++i;
      // The inner loop has stopped on the character after the backslashes. A quote there is used
      // up here: \" has n = 1 and gives a plain quote, while \\" has n = 2 and gives one backslash
      // and switches the quoting.
      if (i < iText.size() && iText[i] == '"') {
        current.append(n / 2, '\\');
        if (n % 2 == 1) current += '"';
        else quoted = !quoted;
      } else {
        current.append(n, '\\');
        // Steps back so that the loop's ++i lands on the character after the backslashes, which
        // still has to be handled.
        --i;
      }
      in_arg = true;
    } else if (c == '"') {
      quoted = !quoted;
      in_arg = true;
    } else if (!quoted && static_cast<unsigned char>(c) <= ' ') {
      if (in_arg) args.push_back(std::move(current));
      current.clear();
      in_arg = false;
    } else {
      current += c;
      in_arg = true;
    }
  }
  // A quote left open is no error here: the rest of the text, blanks included, is the last
  // argument.
  if (in_arg) args.push_back(std::move(current));
  return args;
}

// The test for a regular file is needed because folders carry the execute bit too. stat follows
// links, so a link to a program counts.
bool IsExecutableFile(const std::string& iPath) {
  struct stat st {};
  return ::stat(iPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(iPath.c_str(), X_OK) == 0;
}

// A bare program name is looked up on PATH, as the shell open of Windows finds programs by name.
std::string FindProgram(const std::string& iFile) {
  // An empty answer means "not a program"; ShellOpen then passes the file to the desktop instead.
  if (iFile.empty()) return {};
  if (iFile.find('/') != std::string::npos) return IsExecutableFile(iFile) ? iFile : std::string();
  // A program in the working folder wins over one on PATH. The "./" marks the result as a path.
  if (IsExecutableFile(iFile)) return "./" + iFile;
  return FindProgramOnPath(iFile);
}

// Starts a program without a shell and reaps it in the background, so no zombie is left.
void SpawnDetached(const std::string& iProgram, const std::vector<std::string>& iArgs, bool iSearchPath) {
  // The pointers lead into iArgs, which has to stay unchanged until the spawn call returns; the
  // child has its own copy from then on.
  std::vector<char*> argv;
  argv.reserve(iArgs.size() + 1);
  for (const auto& a : iArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The spawn functions return the error number and do not report it through errno, hence rc
  // below.
  const int rc = iSearchPath ? ::posix_spawnp(&pid, iProgram.c_str(), nullptr, nullptr, argv.data(), environ)
                             : ::posix_spawn(&pid, iProgram.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) RaiseOSError("Cannot start " + iProgram, rc);
  // The pid is captured by value because this function returns long before the child may end.
  // Nobody learns the exit status.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Closes the descriptor on each way out, exceptions included. It accepts -1, so the result of open
// can be wrapped first and tested afterwards. A copy would close the same descriptor twice, so
// pass it by reference.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fFd(fd) {}
  ~FdGuard() {
    if (fFd >= 0) ::close(fFd);
  }
  int Fd() const { return fFd; }

 private:
  int fFd;
};

// Indexed by priority class, as are the names below. GetPriorityClassIndex uses these values as
// its limits, so a change here needs one there.
constexpr int kNiceByIndex[kPriorityClassCount] = {-20, -10, -5, 0, 5, 19};
constexpr const char* kPriorityClassNames[kPriorityClassCount] = {"realtime", "high", "above normal",
                                                                  "normal", "below normal", "idle"};

struct ThreadPriority {
  int policy = SCHED_OTHER;
  sched_param param{};
  int nice = 0;
};

bool ReadThreadPriority(pid_t tid, ThreadPriority& out) {
  out.policy = ::sched_getscheduler(tid);
  if (out.policy < 0 || ::sched_getparam(tid, &out.param) != 0) return false;
  // -1 is a valid nice value, so only errno tells it from a failure, and it has to be cleared
  // first.
  errno = 0;
  out.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return errno == 0;
}

// Sets one thread; on failure returns the errno value (0 on success).
int ApplyPriority(pid_t tid, int iIndex) {
  // Nice values count only under the ordinary policies, so a real-time or idle thread is first
  // moved to SCHED_OTHER, whose static priority must be 0. If setpriority then fails, that move
  // has already happened; the caller has to undo it. iIndex must have been checked.
  const int policy = ::sched_getscheduler(tid);
  if (policy < 0) return errno;
  if (policy != SCHED_OTHER && policy != SCHED_BATCH) {
    sched_param param{};
    if (::sched_setscheduler(tid, SCHED_OTHER, &param) != 0) return errno;
  }
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNiceByIndex[iIndex]) == 0 ? 0 : errno;
}

void RestorePriority(pid_t tid, const ThreadPriority& p) {
  ::sched_setscheduler(tid, p.policy, &p.param);
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), p.nice);
}

// A snapshot: threads may start or end while it is used. Empty when /proc cannot be read.
std::vector<pid_t> ProcessThreadIds() {
  std::vector<pid_t> ids;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long id = std::strtol(e->d_name, &end, 10);
    // Accepts whole numbers only, which drops the "." and ".." entries.
    if (end != e->d_name && *end == '\0' && id > 0) ids.push_back(static_cast<pid_t>(id));
  }
  ::closedir(dir);
  return ids;
}

}  // namespace

std::string FindProgramOnPath(const std::string& iName) {
  if (iName.empty() || iName.find('/') != std::string::npos) return {};
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  const std::string list = path;
  size_t start = 0;
  // With "/usr/bin:/bin" (13 characters) the entries start at 0 and 9; after the last one start is
  // 14, past the size, and the loop ends.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry would make the answer depend on the working folder.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = WithTrailingSlash(dir) + iName;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

// Waits for the program to end, so the caller blocks. The files are opened in the child, output
// files are emptied first, and an empty name stands for /dev/null.
int RunProgramWithFiles(const std::string& iProgram, const std::vector<std::string>& iArgs,
                        const std::string& iStdin, const std::string& iStdout, const std::string& iStderr) {
  std::vector<std::string> args;
  args.reserve(iArgs.size() + 1);
  args.push_back(iProgram);
  args.insert(args.end(), iArgs.begin(), iArgs.end());
  // Pointers are taken only once args is complete, since a vector that grows moves its strings.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, iStdin.empty() ? "/dev/null" : iStdin.c_str(), O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, iStdout.empty() ? "/dev/null" : iStdout.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_addopen(&actions, 2, iStderr.empty() ? "/dev/null" : iStderr.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so iProgram has to be a path; FindProgramOnPath can supply
  // one.
  const int rc = ::posix_spawn(&pid, iProgram.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) RaiseOSError("Cannot start " + iProgram, rc);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) RaiseOSError("Cannot wait for " + iProgram, errno);
  }
  // A program ended by a signal gives 128 plus the signal number, as shells do: SIGKILL (9) gives
  // 137.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// The monotonic clock does not jump when the time of day is set, so differences are reliable but
// the value is no date. 12 s and 345678901 ns give 12345.
uint64_t TickCount64() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// fetch_add returns the old value; adding 1 gives the caller the new one without a second read
// that another thread could come before.
int32_t AtomicIncrement(std::atomic<int32_t>& ioCounter) { return ioCounter.fetch_add(1) + 1; }
int32_t AtomicDecrement(std::atomic<int32_t>& ioCounter) { return ioCounter.fetch_sub(1) - 1; }

std::string ReadFileBytes(const std::string& iFilename) {
  const int fd = ::open(iFilename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseOSError(Format("Cannot open file \"%s\"", iFilename.c_str()), errno);
  std::string bytes;
  try {
    struct stat info {};
    if (::fstat(fd, &info) != 0) RaiseOSError(Format("Cannot read file \"%s\"", iFilename.c_str()), errno);
    // open succeeds on a folder when only reading is asked for, so folders are refused here.
    if (S_ISDIR(info.st_mode)) RaiseOSError(Format("Cannot open file \"%s\"", iFilename.c_str()), EISDIR);
    // The size is only a hint for the memory. Files under /proc report 0 and others may grow, so
    // the loop reads until the end.
    if (S_ISREG(info.st_mode) && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    while (true) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        RaiseOSError(Format("Cannot read file \"%s\"", iFilename.c_str()), errno);
      }
      if (got == 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return bytes;
}

void CopyFileChecked(const std::string& iSource, const std::string& iDestination, bool iOverwrite) {
  // Built before the system calls, so nothing comes between a failing call and the reading of
  // errno.
  const std::string context = Format("Cannot copy %s to %s", iSource.c_str(), iDestination.c_str());
  FdGuard in(::open(iSource.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Fd() < 0) RaiseOSError(context, errno);
  struct stat st {};
  if (::fstat(in.Fd(), &st) != 0) RaiseOSError(context, errno);
  if (S_ISDIR(st.st_mode)) RaiseOSError(context, EISDIR);
  struct stat dst_st {};
  // lstat also sees a link that leads nowhere, so such a name counts as taken. Testing here spares
  // a long copy that would be refused at the end.
  if (!iOverwrite && ::lstat(iDestination.c_str(), &dst_st) == 0) RaiseOSError(context, EEXIST);

  // Copy to a temporary file beside the destination, then rename: a failed copy never leaves a
  // truncated destination.
  TAtomicFileWriter out(iDestination, context);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.Fd(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOSError(context, errno);
    }
    if (n == 0) break;
    out.Write(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  out.SetMode(st.st_mode & 07777);
  out.Commit(0644, iOverwrite);
}

// True for \\server\share and //server/share, false for "//" alone and for three separators in a
// row.
bool IsUNCPath(const std::string& iPath) {
  return iPath.size() > 2 && IsSeparator(iPath[0]) && IsSeparator(iPath[1]) && !IsSeparator(iPath[2]);
}

std::string GetTempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return WithTrailingSlash(dir != nullptr && *dir != '\0' ? dir : "/tmp");
}

// The temporary folder is shared between users, so the name may already have been taken by someone
// else. An existing entry is accepted only if it is a real folder, owned by this user, with no
// rights for group or others.
std::string GetPrivateTempFolder() {
  const std::string folder = GetTempFolder() + "tarvok-" + std::to_string(static_cast<unsigned long>(getuid()));
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) RaiseOSError(folder, errno);
  struct stat info {};
  // lstat, not stat: a link to a folder must fail the test below.
  if (lstat(folder.c_str(), &info) != 0) RaiseOSError(folder, errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0)
    throw EOSError(Format("The private folder \"%s\" is not a folder of this user closed to others", folder.c_str()),
                   EPERM);
  return folder + "/";
}

void ShellOpen(const std::string& iFile, const std::string& iParameters, TShowMode iShow) {
  const std::string program = FindProgram(iFile);
  if (!program.empty()) {
    // The first argument is by convention the program's own name.
    std::vector<std::string> args{program};
    for (auto& a : SplitParameters(iParameters)) args.push_back(std::move(a));
    SpawnDetached(program, args, false);
  } else {
    // Anything that is not a program goes to the desktop's opener, which receives the file alone,
    // without iParameters.
    SpawnDetached("xdg-open", {"xdg-open", iFile}, true);
  }
}

void ShellOpenVisible(const std::string& iFile, const std::string& iParameters) {
  ShellOpen(iFile, iParameters, TShowMode::Visible);
}

void ShellOpenHidden(const std::string& iFile, const std::string& iParameters) {
  ShellOpen(iFile, iParameters, TShowMode::Hidden);
}

// The kernel's thread id, the same number that /proc/self/task lists, not a pthread_t.
uint32_t CurrentThreadID() { return static_cast<uint32_t>(::gettid()); }

std::string GetExeFolder() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) RaiseOSError("Cannot find the program's folder", errno);
    // readlink cuts a long path without an error and adds no terminator. A result that fills the
    // buffer may be cut, so it is read again with twice the room.
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      // Keeps the last slash: "/opt/app/prog" gives "/opt/app/".
      return path.substr(0, path.rfind('/') + 1);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string GetComputerNameStr() {
  // The last byte is held back and stays zero, because a name that is cut need not be terminated.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  std::string home_dir = home != nullptr ? home : "";
  if (home_dir.empty()) {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    // A user without an entry gives 0 with found left null, so both are tested. pw_dir points into
    // buf and is copied before buf goes.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
      home_dir = found->pw_dir;
  }
  return home_dir;
}

// The value of a line NAME="..." of the user's folder list (the form xdg-user-dirs writes: "$HOME/"
// or "/" at the start, no other variables); empty when the line is absent or of another form.
std::string ReadUserDir(const std::string& iListFile, const std::string& iName, const std::string& iHome) {
  std::ifstream file(iListFile);
  for (std::string line; std::getline(file, line);) {
    // rfind with position 0 tests for a prefix, so comment lines and longer names are passed over.
    // The first line that fits decides.
    if (line.rfind(iName + "=\"", 0) != 0) continue;
    const size_t start = iName.size() + 2;
    const size_t end = line.find('"', start);
    if (end == std::string::npos) return {};
    std::string value = line.substr(start, end - start);
    // 5 is the length of "$HOME": with /home/u, "$HOME/Musik" gives "/home/u/Musik".
    if (value.rfind("$HOME", 0) == 0) value = iHome + value.substr(5);
    return !value.empty() && value[0] == '/' ? value : std::string();
  }
  return {};
}

}  // namespace

std::string GetSpecialFolder(TSpecialFolder iFolder) {
  switch (iFolder) {
    case TSpecialFolder::CommonAppData: {
      // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
      const char* xdg = std::getenv("XDG_DATA_HOME");
      if (xdg != nullptr && xdg[0] == '/') return WithTrailingSlash(xdg);
      const std::string home_dir = HomeFolder();
      if (home_dir.empty()) return {};
      return WithTrailingSlash(home_dir) + ".local/share/";
    }
    case TSpecialFolder::Music: {
      const std::string home_dir = HomeFolder();
      if (home_dir.empty()) return {};
      const char* xdg = std::getenv("XDG_CONFIG_HOME");
      const std::string config = xdg != nullptr && xdg[0] == '/' ? WithTrailingSlash(xdg) : WithTrailingSlash(home_dir) + ".config/";
      const std::string music = ReadUserDir(config + "user-dirs.dirs", "XDG_MUSIC_DIR", home_dir);
      // Without a usable entry in the list the answer is "Music/" in the home folder, which need
      // not exist.
      return music.empty() ? WithTrailingSlash(home_dir) + "Music/" : WithTrailingSlash(music);
    }
  }
  return {};
}

std::string GetCommonAppDataFolder() { return GetSpecialFolder(TSpecialFolder::CommonAppData); }

// Judges by the calling thread alone, and takes it as normal when it cannot be read. Values
// between the table's steps fall to a neighbour: nice -7 gives 2, nice 10 gives 4.
int GetPriorityClassIndex() {
  const pid_t tid = ::gettid();
  ThreadPriority p;
  if (!ReadThreadPriority(tid, p)) return 3;
  if (p.policy == SCHED_FIFO || p.policy == SCHED_RR) return 0;
  if (p.policy == SCHED_IDLE) return 5;
  if (p.nice <= -20) return 0;
  if (p.nice <= -10) return 1;
  if (p.nice <= -5) return 2;
  if (p.nice < 5) return 3;
  if (p.nice < 19) return 4;
  return 5;
}

bool TrySetPriorityClassIndex(int iIndex, std::string& oError) {
  if (iIndex < 0 || iIndex >= kPriorityClassCount)
    throw ERangeError(Format("Priority class index %d out of range", iIndex));
  // The calling thread goes first: when the system refuses it, nothing else has changed.
  const pid_t self = ::gettid();
  ThreadPriority before;
  const bool have_before = ReadThreadPriority(self, before);
  if (const int err = ApplyPriority(self, iIndex); err != 0) {
    // The refused attempt may already have changed the policy, so the earlier state is put back.
    if (have_before) RestorePriority(self, before);
    oError = SystemErrorText(err);
    return false;
  }
  for (pid_t tid : ProcessThreadIds()) {
    if (tid == self) continue;
    // Threads that run real-time (the audio device threads, a sound server's threads in the process)
    // keep their scheduling: the class is for everything else.
    const int policy = ::sched_getscheduler(tid);
    if (policy == SCHED_FIFO || policy == SCHED_RR) continue;
    ApplyPriority(tid, iIndex);  // a thread that has just ended is no error
  }
  oError.clear();
  return true;
}

// An index out of range raises inside the call below, before it could be used on the table of
// names.
bool SetPriorityClassIndex(int iIndex) {
  std::string error;
  if (TrySetPriorityClassIndex(iIndex, error)) return true;
  std::fprintf(stderr, "%s\n",
               Format(Tr("Warning: cannot set the process priority to %s: %s"), kPriorityClassNames[iIndex],
                      error.c_str())
                   .c_str());
  return false;
}

uint64_t GetAvailablePhysicalMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (meminfo >> key >> value) {
    // Takes the rest of the line, so a unit such as "kB" is not read as the next key; some lines
    // have none.
    std::getline(meminfo, unit);
    // The kernel gives this figure in units of 1024 bytes: 2048 becomes 2097152.
    if (key == "MemAvailable:") return value * 1024u;
  }
  // Reached when the line is absent or the file unreadable. Free and buffer memory leave out the
  // page cache, so this estimate tends to be lower; 0 means unknown.
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  return (static_cast<uint64_t>(info.freeram) + info.bufferram) * info.mem_unit;
}

}  // namespace tarvok
