// The crash reporter: a bug report with a symbolised backtrace when the process dies of a fatal signal
// or an uncaught exception, and a freeze report when the main thread stops answering.
//
//   InstallCrashReporter(root + "bugreport.txt");          // first thing of the instance start
//   TCrashReporterSettings s = ReadCrashReporterSettings(*config, root);
//   ConfigureCrashReporter(s);                             // starts the freeze watchdog
//   RegisterBugReportSection("audio", [&] { return AudioSection(); });
//   ... the main thread's loop calls CrashReporterHeartbeat() at least every second ...
//   UninstallCrashReporter();                              // before the process ends
//
// Reports are appended to the bug-report file, one after another. The main thread counts as frozen
// when no heartbeat came for the freeze timeout since the reporter was configured; one report is
// written per freeze.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvok {

class IConfiguration;

struct TCrashReporterSettings {
  std::string BugReportFile;
  bool AutoSaveBugReport = true;
  bool AutoSaveBugReportIfNotSent = true;
  // 0: no freeze detection.
  int32_t FreezeTimeoutMs = 60000;
};

// The settings of section "Options" of the main category; an out-of-range "FreezeTimeout" gives
// the default with a system-log warning. iRootFolder ends with "/".
TCrashReporterSettings ReadCrashReporterSettings(IConfiguration& iConfig, const std::string& iRootFolder);

// Installs the signal handlers (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and the handler of
// uncaught exceptions on the calling thread, which becomes the watched main thread; reports go to
// iDefaultReportFile until ConfigureCrashReporter says otherwise.
void InstallCrashReporter(const std::string& iDefaultReportFile);
void ConfigureCrashReporter(const TCrashReporterSettings& iSettings);
TCrashReporterSettings GetCrashReporterSettings();
// Stops the watchdog and restores the previous handlers; sections are dropped.
void UninstallCrashReporter();

// A named section appended to every report while it is registered and enabled. The builder may run
// on a crashing thread: it must not rely on locks the crashed code may hold for long.
void RegisterBugReportSection(const std::string& iName, std::function<std::string()> iBuilder, bool iEnabled = true);
void UnregisterBugReportSection(const std::string& iName);

// Tells the watchdog that the main thread is alive.
void CrashReporterHeartbeat();
// Whether the calling thread is the watched main thread (false while no reporter is installed), so
// that long work which may also run on workers beats only for the main thread.
bool CrashReporterOnMainThread();
// Whether a freeze report was written and logged since the last heartbeat.
bool CrashReporterFreezeReported();

// Builds a report of the calling thread's state with the reason and saves it as the settings say;
// the file name, or empty when no report was saved.
std::string SaveBugReportNow(const std::string& iReason);

// The text of one report (what every saved report holds): header, reason, the frames symbolised and
// demangled, then the enabled sections.
std::string FormatBugReport(const std::string& iReason, const std::string& iThreadCaption,
                            const std::vector<void*>& iFrames);
// The return addresses of the calling thread, innermost first.
std::vector<void*> CaptureBacktrace(int iSkip = 0);

}  // namespace tarvok
