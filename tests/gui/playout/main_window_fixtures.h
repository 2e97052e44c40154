// Shared by the main-window tests: an instance that records what a mode's Run switches on (logging
// targets, remote controls, databases) together with the state the GUI is in at that moment, and a
// root folder whose sockets live in a runtime folder of the test's own.
#pragma once

#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "classes/remote_controller.h"
#include "gui/playout/main_window_class.h"
#include "gui/playout/splash_form.h"
#include "instance/logger.h"
#include "platform/system_utils.h"
#include "playlist/playlist_test_instance.h"
#include "test_util.h"

namespace tarvok::test {

// The steps a Run took, in order, from the GUI thread and the connecting worker alike.
class TRunRecorder {
 public:
  void Add(const std::string& iStep) {
    std::lock_guard lock(fMutex);
    fSteps.push_back(iStep);
  }
  std::vector<std::string> Steps() {
    std::lock_guard lock(fMutex);
    return fSteps;
  }
  // What a step sees of the GUI: the program-wide reference of the family in hand is set, the
  // application title, and whether the splash window shows.
  std::function<std::string()> State;

 private:
  std::mutex fMutex;
  std::vector<std::string> fSteps;
};

class TRecordingLogTargets : public TLogInterfaceList {
 public:
  TRecordingLogTargets(const TRef<IInstanceData>& iInstance, TRunRecorder* iRecorder)
      : TLogInterfaceList(iInstance), fRecorder(iRecorder) {}
  void SetActive(bool iValue) override {
    if (iValue) fRecorder->Add("logging " + fRecorder->State());
    TLogInterfaceList::SetActive(iValue);
  }

 private:
  TRunRecorder* fRecorder;
};

class TRecordingLogger : public TTestLogger {
 public:
  TRecordingLogger(const TRef<IInstanceData>& iInstance, std::function<TDateTime()> iNow, TRunRecorder* iRecorder)
      : TTestLogger(iInstance, std::move(iNow)), fTargets(MakeRef<TRecordingLogTargets>(iInstance, iRecorder)) {}
  TRef<ILogInterfaceList> GetLogInterfaces() override { return TRef<ILogInterfaceList>(fTargets.Get()); }

 private:
  TRef<TRecordingLogTargets> fTargets;
};

class TRecordingRemotes : public TRemoteController {
 public:
  TRecordingRemotes(const TRef<IInstanceData>& iInstance, TRunRecorder* iRecorder)
      : TRemoteController(iInstance), fRecorder(iRecorder) {}
  void SetActive(bool iValue) override {
    if (iValue) fRecorder->Add("remotes " + fRecorder->State());
    TRemoteController::SetActive(iValue);
  }

 private:
  TRunRecorder* fRecorder;
};

// Connecting runs on a worker: it logs a status line and waits until the GUI thread has shown it
// (on the splash window when there is one), which it could not while the GUI thread waited here.
class TRecordingDatabases : public TDatabaseList {
 public:
  TRecordingDatabases(const TRef<IInstanceData>& iInstance, TRunRecorder* iRecorder)
      : TDatabaseList(iInstance), fRecorder(iRecorder) {}
  void ConnectAllSync() override {
    const bool worker = std::this_thread::get_id() != fGuiThread;
    SystemLog(lcStatus, "Connecting the test database");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!GuiShowedStatus.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fRecorder->Add(std::string("databases") + (worker ? " on a worker" : " on the GUI thread") +
                   (GuiShowedStatus.load() ? ", GUI answering" : ", GUI blocked"));
  }
  // Set on the GUI thread by the test.
  std::atomic<bool> GuiShowedStatus{false};

 private:
  TRunRecorder* fRecorder;
  std::thread::id fGuiThread = std::this_thread::get_id();
};

class TRunSpyInstance : public TPlaylistTestInstance {
 public:
  static TRef<TRunSpyInstance> Create(const std::string& iRootFolder, TRunRecorder* iRecorder) {
    return TRef<TRunSpyInstance>::Adopt(new TRunSpyInstance(iRootFolder, iRecorder));
  }
  TRef<ILogger> GetLogger() override { return Get(fSpyLogger); }
  TRef<IRemoteController> GetRemoteController() override { return Get(fSpyRemotes); }
  TRef<IDatabaseList> GetDatabases() override { return Get(fSpyDatabases); }
  TRecordingDatabases& Databases() { return *fSpyDatabases; }
  void Finalize() override {
    TRef<ILogger> logger;
    TRef<IRemoteController> remotes;
    TRef<TRecordingDatabases> databases;
    Locked([&] {
      logger = std::exchange(fSpyLogger, nullptr);
      remotes = std::exchange(fSpyRemotes, nullptr);
      databases = std::exchange(fSpyDatabases, nullptr);
    });
    TPlaylistTestInstance::Finalize();
  }

 protected:
  TRunSpyInstance(const std::string& iRootFolder, TRunRecorder* iRecorder)
      : TPlaylistTestInstance(iRootFolder, "playout") {
    TRef<IInstanceData> self(static_cast<IInstanceData*>(this));
    fSpyLogger = TRef<ILogger>(MakeRef<TRecordingLogger>(self, [this] { return FakeNow(); }, iRecorder).Get());
    fSpyRemotes = TRef<IRemoteController>(MakeRef<TRecordingRemotes>(self, iRecorder).Get());
    fSpyDatabases = MakeRef<TRecordingDatabases>(self, iRecorder);
  }

 private:
  TRef<ILogger> fSpyLogger;
  TRef<IRemoteController> fSpyRemotes;
  TRef<TRecordingDatabases> fSpyDatabases;
};

// An environment variable set for the life of the object, and put back after.
class TScopedEnvironment {
 public:
  TScopedEnvironment(const char* iName, const char* iValue) : fName(iName) {
    if (const char* old = std::getenv(iName)) fOld = old, fHadOld = true;
    if (iValue)
      ::setenv(iName, iValue, 1);
    else
      ::unsetenv(iName);
  }
  ~TScopedEnvironment() {
    if (fHadOld)
      ::setenv(fName.c_str(), fOld.c_str(), 1);
    else
      ::unsetenv(fName.c_str());
  }
  TScopedEnvironment(const TScopedEnvironment&) = delete;
  TScopedEnvironment& operator=(const TScopedEnvironment&) = delete;

 private:
  std::string fName, fOld;
  bool fHadOld = false;
};

// A root folder with its "config" folder, and a runtime folder of its own for the guard's socket.
struct TModeRoot {
  TModeRoot() { std::filesystem::create_directories(root / "config"); }
  std::string Root() const { return root.Path().string() + "/"; }
  void WriteConfig(const std::string& iCategory, const std::string& iText) const {
    WriteFile(root / "config" / (iCategory + ".ini"), iText);
  }
  TempDir root;
  TempDir runtime;
  TScopedEnvironment runtimeVariable{"XDG_RUNTIME_DIR", runtime.Path().c_str()};
};

}  // namespace tarvok::test
