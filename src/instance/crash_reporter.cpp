// The crash reporter: signal and terminate handlers, the report text and the freeze watchdog.
//
// A handler of a fatal signal runs on a thread whose state is broken, so it does as little as it
// can before the report is out: the settings and sections are read from an immutable snapshot
// published through an atomic pointer (no lock), and an alarm bounds the whole report so that a
// section or the symboliser that blocks on a lock of the crashed code cannot hang the process.
#include "instance/crash_reporter.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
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

// Call with gMutex held.
void Publish(std::unique_ptr<TSnapshot> iSnapshot) {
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

std::string LocalTimeText() {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

std::string ExecutablePath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool WriteAll(int iFd, const std::string& iText) {
  const char* p = iText.data();
  size_t left = iText.size();
  while (left > 0) {
    const ssize_t n = ::write(iFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::string ReportHead(const std::string& iReason, const std::string& iThreadCaption,
                       const std::vector<void*>& iFrames);
void ForEachSectionText(const std::function<void(const std::string&)>& iSink);

// Appends the report; the file name, or empty when the settings keep reports or the write failed.
// The head and backtrace are written before any section is built: a section that blocks until the
// alarm ends the process must not take the whole report with it.
std::string SaveReport(const std::string& iReason, const std::string& iThreadCaption,
                       const std::vector<void*>& iFrames) {
  const TCrashReporterSettings& settings = Snapshot().Settings;
  // Reports are never sent anywhere, so "save when not sent" applies to every report.
  const bool save = settings.AutoSaveBugReport || settings.AutoSaveBugReportIfNotSent;
  const int fd = save && !settings.BugReportFile.empty()
                     ? ::open(settings.BugReportFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)
                     : -1;
  const int target = fd >= 0 ? fd : STDERR_FILENO;
  bool ok = WriteAll(target, ReportHead(iReason, iThreadCaption, iFrames));
  ForEachSectionText([&](const std::string& iText) { ok = WriteAll(target, iText) && ok; });
  ok = WriteAll(target, "\n") && ok;
  if (fd < 0) return {};
  ::fsync(fd);
  ::close(fd);
  return ok ? settings.BugReportFile : std::string();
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

std::string ThreadCaption() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  const long tid = syscall(SYS_gettid);
  const bool main = gInstalled && pthread_equal(pthread_self(), gMainThread);
  return Format("%ld \"%s\"%s", tid, name, main ? " (main thread)" : "");
}

// Only one thread reports; a second crash while the first reports waits for the process to end.
bool BeginFatalReport() {
  bool expected = false;
  if (gReporting.compare_exchange_strong(expected, true)) return true;
  for (;;) pause();
}

void ReportAndTellUser(const std::string& iReason, std::vector<void*> iFrames) {
  alarm(kReportAlarmSeconds);
  const std::string file = SaveReport(iReason, ThreadCaption(), iFrames);
  std::string line = Format("Tarvok stopped: %s.", iReason.c_str());
  if (!file.empty()) line += Format(" A bug report was saved to %s.", file.c_str());
  WriteAll(STDERR_FILENO, line + "\n");
}

void FatalSignalHandler(int iSignal, siginfo_t* iInfo, void*) {
  BeginFatalReport();
  std::string reason = Format("%s (%s)", SignalName(iSignal), strsignal(iSignal));
  if (iSignal == SIGSEGV || iSignal == SIGBUS || iSignal == SIGFPE || iSignal == SIGILL)
    reason += Format(" at address %p", iInfo ? iInfo->si_addr : nullptr);
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  // Frame 0 is this handler, frame 1 the signal trampoline.
  ReportAndTellUser(reason, std::vector<void*>(frames + std::min(count, 2), frames + count));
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
  ReportAndTellUser(reason, CaptureBacktrace(1));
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

std::string ReportHead(const std::string& iReason, const std::string& iThreadCaption,
                       const std::vector<void*>& iFrames) {
  std::string text;
  text += "==================== Tarvok bug report ====================\n";
  text += "date/time     : " + LocalTimeText() + "\n";
  text += "version       : " + GetVersionString(true, true) + "\n";
  text += "executable    : " + ExecutablePath() + "\n";
  text += Format("process id    : %ld\n", static_cast<long>(getpid()));
  text += "reason        : " + iReason + "\n";
  text += "thread        : " + iThreadCaption + "\n\n";
  text += "backtrace:\n";
  for (size_t i = 0; i < iFrames.size(); ++i) text += Format("  #%-3zu ", i) + SymboliseFrame(iFrames[i]) + "\n";
  if (iFrames.empty()) text += "  (not available)\n";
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
  std::string text = ReportHead(iReason, iThreadCaption, iFrames);
  ForEachSectionText([&](const std::string& iText) { text += iText; });
  text += "\n";
  return text;
}

}  // namespace tarvok
