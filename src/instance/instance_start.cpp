// The instance start and the dispatch to the mode's main window.
#include "instance/instance_start.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "engine/playback_control.h"
#include "instance/crash_reporter.h"
#include "instance/instance.h"
#include "instance/logger.h"
#include "instance/main_window.h"
#include "instance/modules.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/bug_report.h"
#include "services/module.h"
#include "services/service_lists.h"

namespace tarvok {
namespace {

constexpr const char* kAudioSection = "audio";

template <class I>
TRef<I> FindLoadedModule(ITarvokInstance& iInstance) {
  return FindModule<I>(TRef<ITarvokInstance>(&iInstance), false);
}

void PrintLine(const std::string& iText) {
  std::printf("%s\n", iText.c_str());
  std::fflush(stdout);
}

void Log(ITarvokInstance& iInstance, TLogCategory iCategory, const std::string& iText) {
  if (TRef<ILogger> logger = iInstance.GetLogger())
    logger->SystemLog(iCategory, iText);
  else
    SystemLog(iCategory, iText);
}

void AppendDevices(std::string& ioText, IAudioDeviceList* iList) {
  if (!iList) return;
  TReadLock lock(*iList);
  const int count = iList->GetCount();
  for (int i = 0; i < count; ++i) {
    TRef<IAudioDevice> device = iList->GetAudioDevice(i);
    if (device) ioText += Format("%s: %s", device->GetID().c_str(), device->GetSummary().c_str()) + "\r\n";
  }
}

void AppendAssignment(std::string& ioText, const char* iTitle, IAudioDeviceConfig* iConfig, TAudioDeviceType iType) {
  ioText += std::string(iTitle) + "\r\n\r\n";
  TRef<IAudioDevice> fallback = iConfig ? iConfig->GetDefaultDevice(iType) : nullptr;
  ioText += "default=" + (fallback ? fallback->GetID() : std::string()) + "\r\n";
  if (iConfig) ioText += iConfig->GetAssignment(iType)->GetText();
  ioText += "\r\n\r\n";
}

void RunTestFault() {
  const char* fault = std::getenv("TARVOK_TEST_FAULT");
  if (!fault) return;
  const std::string word = fault;
  if (word == "crash") CrashForTest();
  if (word == "freeze") FreezeForTest();
}

}  // namespace

std::string BuildAudioBugReportSection(ITarvokInstance& iInstance) {
  TRef<IAudioDeviceConfig> config = iInstance.GetDeviceConfig();
  std::string text;
  AppendAssignment(text, "Playback Assignment:", config.Get(), TAudioDeviceType::adtPlayback);
  text += "Playback Devices:\r\n\r\n";
  AppendDevices(text, iInstance.GetPlaybackDevices().Get());
  text += "\r\n\r\n";
  AppendAssignment(text, "Record Assignment:", config.Get(), TAudioDeviceType::adtRecording);
  text += "Record Devices:\r\n\r\n";
  AppendDevices(text, iInstance.GetRecordDevices().Get());
  return text;
}

std::string ChooseModeWord(ITarvokInstance& iInstance) {
  TRef<IConfiguration> config = iInstance.GetConfig();
  if (config && config->ConfigExists(ccLayout) && FindLoadedModule<ILayoutSkinModule>(iInstance)) return "layout";
  if (FindLoadedModule<IPlayoutModule>(iInstance)) return "playout";
  if (FindLoadedModule<IDBLiteModule>(iInstance)) return "db";
  return "";
}

namespace {
std::atomic<int> gModeExitCode{0};
}  // namespace

void SetModeExitCode(int iCode) { gModeExitCode = iCode; }
int ModeExitCode() { return gModeExitCode.load(); }

bool RunMainWindow(const TRef<ITarvokInstance>& iInstance, const std::string& iModeWord,
                   const TRef<IStrings>& iParameters, const TMessageSink& iShowMessage) {
  TRef<IMainWindowClass> found;
  if (IFactory* factory = iInstance->GetFactory()) {
    // The last match wins, so a later module can replace a mode's window.
    for (const TRef<IFactoryClass>& c : factory->GetClasses(IMainWindowClass::IID)) {
      TRef<IMainWindowClass> window = Supports<IMainWindowClass>(c);
      if (window && window->GetClassID() == iModeWord) found = window;
    }
  }
  if (!found) {
    const std::string message = Format(Tr("Mode \"%s\" is not available in this version or edition."), iModeWord.c_str());
    (iShowMessage ? iShowMessage : TMessageSink(PrintLine))(message);
    return false;
  }
  found->Run(iInstance, iParameters);
  return true;
}

int RunInstance(const TStartupState& iState, const TInstanceStartOptions& iOptions) {
  if (iOptions.InstallCrashReporter) InstallCrashReporter(iState.rootFolder + "bugreport.txt");
  struct TUninstall {
    bool active;
    ~TUninstall() {
      if (active) UninstallCrashReporter();
    }
  } uninstall{iOptions.InstallCrashReporter};

  TRef<ITarvokInstance> instance;
  try {
    // Creating the instance reads the main configuration file already: an unreadable one ends the
    // start here, before there is an instance to log to.
    instance = iOptions.CreateInstance
                   ? iOptions.CreateInstance(iState.rootFolder, iState.modeWord)
                   : TRef<ITarvokInstance>(TTarvokInstance::Create(iState.rootFolder, iState.modeWord).Get());
    if (!instance) throw EMessage("No instance was created");
  } catch (const std::exception& e) {
    ShowFatalMessage(Format(Tr("The program cannot start: %s"), e.what()));
    return 1;
  }
  try {
    instance->Initialize();
  } catch (const std::exception& e) {
    const std::string message = Format(Tr("The program cannot start: %s"), e.what());
    Log(*instance, lcError, message);
    ShowFatalMessage(message);
    instance->Finalize();
    return 1;
  }

  ConfigureCrashReporter(ReadCrashReporterSettings(*instance->GetConfig(), iState.rootFolder));
  SetBugReportWriter([] {
    std::string filename = SaveBugReportNow("Bug report requested");
    if (filename.empty()) throw EMessage(Tr("Bug reports are not saved (no auto-save option is set)"));
    return filename;
  });
  ITarvokInstance* raw = instance.Get();
  // The section reads the instance's services, so it goes before the instance does.
  RegisterBugReportSection(kAudioSection, [raw] { return BuildAudioBugReportSection(*raw); }, true);

  std::string mode = iState.modeWord;
  if (mode.empty()) mode = ChooseModeWord(*instance);
  if (iOptions.InstallCrashReporter) RunTestFault();

  gModeExitCode = 0;
  // An error that escapes the mode is not caught: the crash reporter reports it, sections included.
  RunMainWindow(instance, mode, iState.parameters, iOptions.ShowMessage);
  UnregisterBugReportSection(kAudioSection);
  SetBugReportWriter(nullptr);
  instance->Finalize();
  instance = nullptr;
  // A playlist let go last on one of its own threads is still being torn down there.
  if (!WaitUntilPlaybackControlsDestroyed(std::chrono::seconds(30)))
    SystemLog(lcWarning, Tr("A playlist was still in use when the program ended"));
  return gModeExitCode.load();
}

// Writes through a null pointer the compiler cannot see through; not instrumented, so that a
// sanitizer build reaches the crash reporter too.
__attribute__((noinline, no_sanitize("undefined", "address"))) void CrashForTest() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

// Stops answering until the watchdog has reported the freeze (a minute at most).
__attribute__((noinline)) void FreezeForTest() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!CrashReporterFreezeReported() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace tarvok
