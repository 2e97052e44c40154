// The instance start: after the start-up routine settled the root folder, create and initialize the
// one instance, configure the crash reporter, choose the mode word and run that mode's main window,
// then finalize the instance.
//
//   int exitCode = RunInstance(GetStartupState());   // from main(), after RunStartup
#pragma once

#include <functional>
#include <string>

#include "classes/strings.h"
#include "instance/startup.h"

namespace tarvok {

class ITarvokInstance;

using TInstanceCreator =
    std::function<TRef<ITarvokInstance>(const std::string& iRootFolder, const std::string& iModeWord)>;

// Seams for the tests; every member left empty takes the program's own behaviour.
struct TInstanceStartOptions {
  // Default: TTarvokInstance::Create.
  TInstanceCreator CreateInstance;
  // Where user messages go; default: a line on standard output.
  TMessageSink ShowMessage;
  // Whether the process-wide crash reporter is installed (a test process keeps its own handlers).
  bool InstallCrashReporter = true;
};

// Runs the steps above; the exit code of the process: 0 also when the mode is not available, the
// code the mode set by SetModeExitCode, 1 when
// the instance could not start (the error is logged and shown, the modules loaded so far are
// finalized, last first). The environment variable TARVOK_TEST_FAULT ("crash" or "freeze") makes
// the main thread crash or stop answering once the crash reporter is configured, for the tests of
// the reporter.
int RunInstance(const TStartupState& iState, const TInstanceStartOptions& iOptions = {});

// Called by a mode's Run that cannot do its work (no database to serve): RunInstance then returns
// iCode instead of 0. Reset at the start of each RunInstance.
void SetModeExitCode(int iCode);
// The code the mode set last.
int ModeExitCode();

// The mode word for an empty "-mode": "layout" when the configuration has the "layout" category and
// the layout-skin module is loaded, else "playout" with the playout module, else "db" with the
// database module, else empty.
std::string ChooseModeWord(ITarvokInstance& iInstance);

// Runs the last main-window class whose identifier equals iModeWord (case counts); without one,
// shows "Mode \"%s\" is not available in this version or edition." and returns false.
bool RunMainWindow(const TRef<ITarvokInstance>& iInstance, const std::string& iModeWord,
                   const TRef<IStrings>& iParameters, const TMessageSink& iShowMessage);

// The "audio" section of bug reports: assignments and devices of playback and recording.
std::string BuildAudioBugReportSection(ITarvokInstance& iInstance);

// The faults behind TARVOK_TEST_FAULT, named so that reports show them.
void CrashForTest();
void FreezeForTest();

}  // namespace tarvok
