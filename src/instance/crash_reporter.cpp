// The crash reporter: signal and terminate handlers, the report text and the freeze watchdog.
//
// A handler of a fatal signal runs on a thread whose state is broken (it may have crashed inside
// malloc, holding the allocator's lock), so the report's head and raw backtrace are written with
// async-signal-safe calls only: fixed buffers, text preformatted when the settings are published
// (read through an atomic pointer, no lock), the local time from an offset the watchdog keeps
// fresh, and backtrace_symbols_fd. Only then come the parts that allocate (the demangled backtrace
// and the sections), under an alarm, so that one blocking on a lock of the crashed code cannot
// hang the process.
#include "instance/crash_reporter.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "platform/keep_alive.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"

namespace tarvok {
namespace {

constexpr int kMaxFrames = 128;
// Seconds a report may take before the process is ended anyway.
constexpr unsigned kReportAlarmSeconds = 20;
constexpr int32_t kDefaultFreezeTimeoutSeconds = 60;
// Seconds × 1000 must stay a signed 32-bit count of milliseconds.
constexpr int32_t kMaxFreezeTimeoutSeconds = 2147483;

struct TSection {
  std::string Name;
  std::function<std::string()> Builder;
  bool Enabled;
};

// What a report needs, never changed once published.
struct TSnapshot {
  TCrashReporterSettings Settings;
  std::vector<TSection> Sections;
  // The head's lines that do not change while the process runs (version, executable).
  std::string FixedHead;
};

std::mutex gMutex;  // serialises the publishers; readers take the atomic pointer only
std::atomic<const TSnapshot*> gSnapshot{nullptr};
// Every snapshot ever published: a handler may still read an older one.
std::vector<std::unique_ptr<TSnapshot>> gSnapshots;

bool gInstalled = false;
pthread_t gMainThread;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gPreviousActions[std::size(kFatalSignals)];
std::terminate_handler gPreviousTerminate = nullptr;
std::unique_ptr<char[]> gAltStack;
constexpr size_t kAltStackSize = 64 * 1024;

std::atomic<bool> gReporting{false};

// The freeze watchdog and the main thread's answer to its backtrace request.
std::thread gWatchdog;
std::mutex gWatchdogMutex;
std::condition_variable gWatchdogWake;
bool gWatchdogStop = false;
std::atomic<int64_t> gLastBeat{0};
std::atomic<bool> gFreezeReported{false};
// Set once the report of the current freeze is saved and logged.
std::atomic<bool> gFreezeReportDone{false};
int gFreezeSignal = 0;
sem_t gFreezeDone;
void* gFreezeFrames[kMaxFrames];
std::atomic<int> gFreezeFrameCount{0};
// Reports building sections now; unregistering a section waits for them, since a builder may read
// what its owner frees right after.
std::atomic<int> gSectionsInUse{0};

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const TSnapshot& Snapshot() {
  static const TSnapshot kEmpty;
  const TSnapshot* s = gSnapshot.load(std::memory_order_acquire);
  return s ? *s : kEmpty;
}

// Seconds east of UTC, for the report's local time: localtime_r is no call for a signal handler.
std::atomic<long> gUtcOffset{0};

void RefreshUtcOffset() {
  const time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local)) gUtcOffset.store(local.tm_gmtoff, std::memory_order_relaxed);
}

std::string FixedHeadText();

// Call with gMutex held.
void Publish(std::unique_ptr<TSnapshot> iSnapshot) {
  if (iSnapshot->FixedHead.empty()) iSnapshot->FixedHead = FixedHeadText();
  RefreshUtcOffset();
  gSnapshot.store(iSnapshot.get(), std::memory_order_release);
  gSnapshots.push_back(std::move(iSnapshot));
}

std::unique_ptr<TSnapshot> CopySnapshot() { return std::make_unique<TSnapshot>(Snapshot()); }

// A transfer that the main thread runs itself (it waits for a download) shows that it is alive;
// transfers of other threads say nothing about the main thread.
std::atomic<pid_t> gMainThreadID{0};
void MainThreadBeat() {
  if (static_cast<pid_t>(syscall(SYS_gettid)) == gMainThreadID.load(std::memory_order_relaxed)) CrashReporterHeartbeat();
}

std::string Demangle(const char* iName) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(iName, nullptr, nullptr, &status);
  std::string result = status == 0 && demangled ? demangled : iName;
  std::free(demangled);
  return result;
}

std::string SymboliseFrame(void* iAddress) {
  Dl_info info{};
  // A return address points after the call; one byte back lies inside the calling function. The
  // faulting frame holds the instruction itself, which may be its function's first byte.
  void* lookup = static_cast<char*>(iAddress) - 1;
  if (dladdr(lookup, &info) == 0 || !info.dli_sname) {
    Dl_info exact{};
    if (dladdr(iAddress, &exact) != 0 && exact.dli_sname) info = exact;
  }
  if (!info.dli_fname && !info.dli_sname) return Format("%p", iAddress);
  std::string text = Format("%p ", iAddress);
  if (info.dli_sname) {
    text += Demangle(info.dli_sname);
    text += Format(" + 0x%zx", static_cast<size_t>(static_cast<char*>(iAddress) - static_cast<char*>(info.dli_saddr)));
  } else {
    text += "??";
  }
  if (info.dli_fname) {
    text += Format(" (%s + 0x%zx)", info.dli_fname,
                   static_cast<size_t>(static_cast<char*>(iAddress) - static_cast<char*>(info.dli_fbase)));
  }
  return text;
}

std::string ExecutablePath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool WriteAll(int iFd, const char* p, size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(iFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}
bool WriteAll(int iFd, const std::string& iText) { return WriteAll(iFd, iText.data(), iText.size()); }

// Text in a fixed buffer, for the parts of a report a signal handler writes: no allocation, cut
// at its size.
class TText {
 public:
  TText& Add(const char* iText) {
    while (iText && *iText && fLength + 1 < sizeof fBuffer) fBuffer[fLength++] = *iText++;
    fBuffer[fLength] = 0;
    return *this;
  }
  TText& Add(const std::string& iText) { return Add(iText.c_str()); }
  // At least iWidth digits, zero-filled.
  TText& Number(unsigned long long iValue, int iWidth = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = char('0' + iValue % 10);
      iValue /= 10;
    } while (iValue > 0 || n < iWidth);
    while (n > 0 && fLength + 1 < sizeof fBuffer) fBuffer[fLength++] = digits[--n];
    fBuffer[fLength] = 0;
    return *this;
  }
  TText& Pointer(const void* iValue) {
    if (!iValue) return Add("(nil)");
    char digits[20];
    int n = 0;
    for (auto v = reinterpret_cast<uintptr_t>(iValue); v > 0; v >>= 4) digits[n++] = "0123456789abcdef"[v & 15];
    Add("0x");
    while (n > 0 && fLength + 1 < sizeof fBuffer) fBuffer[fLength++] = digits[--n];
    fBuffer[fLength] = 0;
    return *this;
  }
  const char* c_str() const { return fBuffer; }
  size_t size() const { return fLength; }

 private:
  char fBuffer[1024] = {};
  size_t fLength = 0;
};

// The local time as "YYYY-MM-DD HH:MM:SS", computed by hand from the clock and the kept offset.
// Async-signal-safe.
void AddLocalTime(TText& ioText) {
  const long long t = static_cast<long long>(time(nullptr)) + gUtcOffset.load(std::memory_order_relaxed);
  long long days = t / 86400, secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  ioText.Number(static_cast<unsigned long long>(year), 4).Add("-").Number(month, 2).Add("-").Number(day, 2);
  ioText.Add(" ").Number(secs / 3600, 2).Add(":").Number(secs / 60 % 60, 2).Add(":").Number(secs % 60, 2);
}

// The report's head and its raw backtrace, one frame a line. Async-signal-safe when iFd is given
// (the frames go out through backtrace_symbols_fd); into iText otherwise.
void WriteHead(int iFd, std::string* iText, const char* iReason, const char* iThreadCaption, void* const* iFrames,
               int iCount) {
  TText head;
  head.Add("==================== Tarvok bug report ====================\n");
  head.Add("date/time     : ");
  AddLocalTime(head);
  head.Add("\n").Add(Snapshot().FixedHead);
  head.Add("process id    : ").Number(static_cast<unsigned long long>(getpid())).Add("\n");
  head.Add("reason        : ").Add(iReason).Add("\n");
  head.Add("thread        : ").Add(iThreadCaption).Add("\n\nbacktrace:\n");
  if (iCount <= 0) head.Add("  (not available)\n");
  if (iText) {
    *iText += head.c_str();
    char** names = iCount > 0 ? backtrace_symbols(iFrames, iCount) : nullptr;
    for (int i = 0; i < iCount; ++i) {
      TText line;
      line.Add("  #").Number(static_cast<unsigned>(i)).Add(" ");
      *iText += line.c_str();
      *iText += names ? names[i] : "?";
      *iText += "\n";
    }
    std::free(names);
    return;
  }
  WriteAll(iFd, head.c_str(), head.size());
  for (int i = 0; i < iCount; ++i) {
    TText line;
    line.Add("  #").Number(static_cast<unsigned>(i)).Add(" ");
    WriteAll(iFd, line.c_str(), line.size());
    backtrace_symbols_fd(iFrames + i, 1, iFd);
  }
}

std::string SymbolisedFrames(const std::vector<void*>& iFrames);
void ForEachSectionText(const std::function<void(const std::string&)>& iSink);

// Where a report goes: the settings' file (appended), or -1 for standard error.
int OpenReportFile() {
  const TCrashReporterSettings& settings = Snapshot().Settings;
  // Reports are never sent anywhere, so "save when not sent" applies to every report.
  const bool save = settings.AutoSaveBugReport || settings.AutoSaveBugReportIfNotSent;
  return save && !settings.BugReportFile.empty()
             ? ::open(settings.BugReportFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)
             : -1;
}

// The parts of a report that allocate: the frames symbolised and demangled, then the sections.
bool WriteDetails(int iFd, void* const* iFrames, int iCount) {
  bool ok = true;
  if (iCount > 0)
    ok = WriteAll(iFd, "\nbacktrace, symbolised:\n" + SymbolisedFrames(std::vector<void*>(iFrames, iFrames + iCount)));
  ForEachSectionText([&](const std::string& iText) { ok = WriteAll(iFd, iText) && ok; });
  return WriteAll(iFd, "\n") && ok;
}

// Appends the report; the file name, or empty when the settings keep reports or the write failed.
// The head and backtrace are written before anything that allocates or builds a section: a section
// that blocks until the alarm ends the process must not take the whole report with it.
std::string SaveReport(const char* iReason, const char* iThreadCaption, void* const* iFrames, int iCount) {
  const int fd = OpenReportFile();
  const int target = fd >= 0 ? fd : STDERR_FILENO;
  WriteHead(target, nullptr, iReason, iThreadCaption, iFrames, iCount);
  const bool ok = WriteDetails(target, iFrames, iCount);
  if (fd < 0) return {};
  ::fsync(fd);
  ::close(fd);
  return ok ? Snapshot().Settings.BugReportFile : std::string();
}
std::string SaveReport(const std::string& iReason, const std::string& iThreadCaption,
                       const std::vector<void*>& iFrames) {
  return SaveReport(iReason.c_str(), iThreadCaption.c_str(), iFrames.data(), int(iFrames.size()));
}

const char* SignalName(int iSignal) {
  switch (iSignal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// strsignal's texts of the fatal signals (strsignal itself is no call for a signal handler).
const char* SignalText(int iSignal) {
  switch (iSignal) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGFPE: return "Floating point exception";
    case SIGILL: return "Illegal instruction";
    case SIGABRT: return "Aborted";
    default: return "Unknown signal";
  }
}

// "<thread id> "<name>"", with " (main thread)" for the watched one. Async-signal-safe.
void AddThreadCaption(TText& ioText) {
  char name[32] = {};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  const long tid = syscall(SYS_gettid);
  const bool main = gInstalled && pthread_equal(pthread_self(), gMainThread);
  ioText.Number(static_cast<unsigned long long>(tid)).Add(" \"").Add(name).Add("\"");
  if (main) ioText.Add(" (main thread)");
}

std::string ThreadCaption() {
  TText caption;
  AddThreadCaption(caption);
  return caption.c_str();
}

// Only one thread reports; a second crash while the first reports waits for the process to end.
bool BeginFatalReport() {
  bool expected = false;
  if (gReporting.compare_exchange_strong(expected, true)) return true;
  for (;;) pause();
}

// The report of a dying process: the head and raw backtrace, then the line that tells the user,
// then (under the alarm) the parts that allocate. Async-signal-safe up to the user's line.
void ReportAndTellUser(const char* iReason, void* const* iFrames, int iCount) {
  alarm(kReportAlarmSeconds);
  TText caption;
  AddThreadCaption(caption);
  const int fd = OpenReportFile();
  const int target = fd >= 0 ? fd : STDERR_FILENO;
  WriteHead(target, nullptr, iReason, caption.c_str(), iFrames, iCount);
  TText line;
  line.Add("Tarvok stopped: ").Add(iReason).Add(".");
  if (fd >= 0) line.Add(" A bug report was saved to ").Add(Snapshot().Settings.BugReportFile).Add(".");
  line.Add("\n");
  WriteAll(STDERR_FILENO, line.c_str(), line.size());
  WriteDetails(target, iFrames, iCount);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void FatalSignalHandler(int iSignal, siginfo_t* iInfo, void*) {
  BeginFatalReport();
  TText reason;
  reason.Add(SignalName(iSignal)).Add(" (").Add(SignalText(iSignal)).Add(")");
  if (iSignal == SIGSEGV || iSignal == SIGBUS || iSignal == SIGFPE || iSignal == SIGILL)
    reason.Add(" at address ").Pointer(iInfo ? iInfo->si_addr : nullptr);
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);  // the unwinder was loaded at installation
  // Frame 0 is this handler, frame 1 the signal trampoline.
  const int skip = std::min(count, 2);
  ReportAndTellUser(reason.c_str(), frames + skip, count - skip);
  // The default action ends the process with the signal, as the parent expects.
  signal(iSignal, SIG_DFL);
  raise(iSignal);
}

void TerminateHandler() {
  BeginFatalReport();
  std::string reason = "Uncaught exception";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      reason = Format("Uncaught exception: %s", e.what());
    } catch (...) {
      reason = "Uncaught exception of unknown type";
    }
  }
  const std::vector<void*> frames = CaptureBacktrace(1);
  ReportAndTellUser(reason.c_str(), frames.data(), int(frames.size()));
  signal(SIGABRT, SIG_DFL);
  std::abort();
}

void FreezeSignalHandler(int) {
  const int saved = errno;
  gFreezeFrameCount.store(backtrace(gFreezeFrames, kMaxFrames));
  sem_post(&gFreezeDone);
  errno = saved;
}

void ReportFreeze(int32_t iTimeoutMs) {
  std::vector<void*> frames;
  gFreezeFrameCount.store(0);
  if (pthread_kill(gMainThread, gFreezeSignal) == 0) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 2;
    while (sem_timedwait(&gFreezeDone, &deadline) != 0 && errno == EINTR) {
    }
    const int count = gFreezeFrameCount.load();
    // Frame 0 is the request handler, frame 1 the signal trampoline.
    if (count > 2) frames.assign(gFreezeFrames + 2, gFreezeFrames + count);
  }
  const std::string reason = Format("The main thread has not responded for %d seconds", iTimeoutMs / 1000);
  std::string caption = "main thread";
  const std::string file = SaveReport(reason, caption, frames);
  if (!file.empty())
    SystemLog(lcError, Format(Tr("The main thread is not responding; a freeze report was saved to %s"), file.c_str()));
  else
    SystemLog(lcError, Tr("The main thread is not responding"));
}

void WatchdogLoop() {
  std::unique_lock lock(gWatchdogMutex);
  while (!gWatchdogStop) {
    const int32_t timeout = Snapshot().Settings.FreezeTimeoutMs;
    const int64_t wait = timeout > 0 ? std::clamp<int64_t>(timeout / 4, 10, 1000) : 1000;
    gWatchdogWake.wait_for(lock, std::chrono::milliseconds(wait));
    RefreshUtcOffset();  // a report made in a signal handler takes the offset kept here
    if (gWatchdogStop || timeout <= 0) continue;
    if (SteadyMs() - gLastBeat.load() < timeout || gFreezeReported.load()) continue;
    gFreezeReported.store(true);
    lock.unlock();
    ReportFreeze(timeout);
    gFreezeReportDone.store(true);
    lock.lock();
  }
}

void StopWatchdog() {
  {
    std::lock_guard lock(gWatchdogMutex);
    gWatchdogStop = true;
  }
  gWatchdogWake.notify_all();
  if (gWatchdog.joinable()) gWatchdog.join();
  gWatchdogStop = false;
}

}  // namespace

TCrashReporterSettings ReadCrashReporterSettings(IConfiguration& iConfig, const std::string& iRootFolder) {
  TCrashReporterSettings s;
  s.BugReportFile = iConfig.ReadString(ccMain, "Options", "BugReportFile", iRootFolder + "bugreport.txt");
  s.AutoSaveBugReport = iConfig.ReadOnOff(ccMain, "Options", "AutoSaveBugReport", true);
  s.AutoSaveBugReportIfNotSent = iConfig.ReadOnOff(ccMain, "Options", "AutoSaveBugReportIfNotSent", true);
  int32_t seconds = iConfig.ReadInteger(ccMain, "Options", "FreezeTimeout", kDefaultFreezeTimeoutSeconds);
  if (seconds < 0 || seconds > kMaxFreezeTimeoutSeconds) {
    SystemLog(lcWarning, Format(Tr("Invalid freeze timeout %d, using %d seconds"), seconds, kDefaultFreezeTimeoutSeconds));
    seconds = kDefaultFreezeTimeoutSeconds;
  }
  s.FreezeTimeoutMs = seconds * 1000;
  return s;
}

void InstallCrashReporter(const std::string& iDefaultReportFile) {
  std::lock_guard lock(gMutex);
  if (gInstalled) return;
  gMainThread = pthread_self();
  gMainThreadID.store(static_cast<pid_t>(syscall(SYS_gettid)));
  SetKeepAliveHook(MainThreadBeat);
  auto snapshot = CopySnapshot();
  snapshot->Settings = TCrashReporterSettings{};
  snapshot->Settings.BugReportFile = iDefaultReportFile;
  // Freeze detection starts with the configured settings, not during the instance's creation.
  snapshot->Settings.FreezeTimeoutMs = 0;
  Publish(std::move(snapshot));

  // Preloads the unwinder, which otherwise allocates on its first use inside a handler.
  void* warmUp[2];
  backtrace(warmUp, 2);

  if (!gAltStack) gAltStack = std::make_unique<char[]>(kAltStackSize);
  stack_t stack{};
  stack.ss_sp = gAltStack.get();
  stack.ss_size = kAltStackSize;
  sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = FatalSignalHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &action, &gPreviousActions[i]);
  gPreviousTerminate = std::set_terminate(TerminateHandler);

  sem_init(&gFreezeDone, 0, 0);
  gFreezeSignal = SIGRTMIN + 2;
  struct sigaction freeze {};
  freeze.sa_handler = FreezeSignalHandler;
  freeze.sa_flags = SA_RESTART;
  sigemptyset(&freeze.sa_mask);
  sigaction(gFreezeSignal, &freeze, nullptr);

  gReporting.store(false);
  gLastBeat.store(SteadyMs());
  gInstalled = true;
  gWatchdog = std::thread(WatchdogLoop);
}

void ConfigureCrashReporter(const TCrashReporterSettings& iSettings) {
  {
    std::lock_guard lock(gMutex);
    auto snapshot = CopySnapshot();
    snapshot->Settings = iSettings;
    Publish(std::move(snapshot));
  }
  CrashReporterHeartbeat();
  gWatchdogWake.notify_all();
}

TCrashReporterSettings GetCrashReporterSettings() { return Snapshot().Settings; }

void UninstallCrashReporter() {
  std::lock_guard lock(gMutex);
  if (!gInstalled) return;
  SetKeepAliveHook(nullptr);
  StopWatchdog();
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &gPreviousActions[i], nullptr);
  std::set_terminate(gPreviousTerminate);
  signal(gFreezeSignal, SIG_IGN);
  sem_destroy(&gFreezeDone);
  auto snapshot = CopySnapshot();
  snapshot->Sections.clear();
  snapshot->Settings.FreezeTimeoutMs = 0;
  Publish(std::move(snapshot));
  gInstalled = false;
}

void RegisterBugReportSection(const std::string& iName, std::function<std::string()> iBuilder, bool iEnabled) {
  std::lock_guard lock(gMutex);
  auto snapshot = CopySnapshot();
  std::erase_if(snapshot->Sections, [&](const TSection& s) { return s.Name == iName; });
  snapshot->Sections.push_back({iName, std::move(iBuilder), iEnabled});
  Publish(std::move(snapshot));
}

void UnregisterBugReportSection(const std::string& iName) {
  {
    std::lock_guard lock(gMutex);
    auto snapshot = CopySnapshot();
    std::erase_if(snapshot->Sections, [&](const TSection& s) { return s.Name == iName; });
    Publish(std::move(snapshot));
  }
  // A report that began before the section went may still be building it. A crash report ends the
  // process by its alarm, so the wait is bounded by that.
  const int64_t deadline = SteadyMs() + 30000;
  while (gSectionsInUse.load() > 0 && SteadyMs() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void CrashReporterHeartbeat() {
  gLastBeat.store(SteadyMs());
  gFreezeReported.store(false);
  gFreezeReportDone.store(false);
}

bool CrashReporterFreezeReported() { return gFreezeReportDone.load(); }

std::string SaveBugReportNow(const std::string& iReason) {
  return SaveReport(iReason, ThreadCaption(), CaptureBacktrace(1));
}

std::vector<void*> CaptureBacktrace(int iSkip) {
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  // Frame 0 is this function.
  const int first = std::min(count, 1 + std::max(iSkip, 0));
  return std::vector<void*>(frames + first, frames + count);
}

namespace {

std::string FixedHeadText() {
  std::string text;
  text += "version       : " + GetVersionString(true, true) + "\n";
  text += "executable    : " + ExecutablePath() + "\n";
  return text;
}

std::string SymbolisedFrames(const std::vector<void*>& iFrames) {
  std::string text;
  for (size_t i = 0; i < iFrames.size(); ++i) text += Format("  #%-3zu ", i) + SymboliseFrame(iFrames[i]) + "\n";
  return text;
}

void ForEachSectionText(const std::function<void(const std::string&)>& iSink) {
  struct TInUse {
    TInUse() { gSectionsInUse.fetch_add(1); }
    ~TInUse() { gSectionsInUse.fetch_sub(1); }
  } inUse;
  for (const TSection& section : Snapshot().Sections) {
    if (!section.Enabled || !section.Builder) continue;
    std::string text = "\n[" + section.Name + "]\n";
    try {
      text += section.Builder();
    } catch (const std::exception& e) {
      text += Format("(section failed: %s)\n", e.what());
    }
    iSink(text);
  }
}

}  // namespace

std::string FormatBugReport(const std::string& iReason, const std::string& iThreadCaption,
                            const std::vector<void*>& iFrames) {
  std::string text;
  WriteHead(-1, &text, iReason.c_str(), iThreadCaption.c_str(), iFrames.data(), int(iFrames.size()));
  if (!iFrames.empty()) text += "\nbacktrace, symbolised:\n" + SymbolisedFrames(iFrames);
  ForEachSectionText([&](const std::string& iText) { text += iText; });
  text += "\n";
  return text;
}

}  // namespace tarvok
