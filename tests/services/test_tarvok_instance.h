// A stand-in for the running instance, for the tests of the layers below it: the settings read from
// "<root>/config" as a fresh instance reads them, a class factory without modules, a logger that keeps
// its entries and announces item reports as the real one does, and services a test may replace.
//
//   TRef<test::TServicesTestInstance> instance = test::TServicesTestInstance::Create(root);
//   instance->SetOptions(0);
//   instance->SetFileManager(downloads);                 // else local files
//   ...
//   instance->Finalize();                                // drops the services, as the real one does
//
// The database list and the recycle bin are the model's: the services layer cannot reach them, so
// TServicesTestInstance raises when asked for them; the model's tests use the instance of
// playlist/playlist_test_instance.h, which has both.
#pragma once

#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/message_dispatcher.h"
#include "classes/message_queue.h"
#include "classes/remote_controller.h"
#include "classes/standard_attributes.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "services/logging.h"
#include "services/module.h"
#include "services/service_lists.h"
#include "services/services.h"
#include "services/tarvok_instance.h"
#include "test_util.h"

namespace tarvok::test {

// Keeps the system-log entries, and posts "ITEM_START" [item, region, id, passes] and "ITEM_STOP"
// [item, region, id, duration, passes] to its observers (every report passes). While it lives, the
// framework's SystemLog reaches it, as it reaches the real logger.
class TTestLogger : public TUpdateObject, public virtual ILogger {
  TARVOK_CLASS_ATTRIBUTES(TTestLogger, ClassIDAttribute("TestLogger"))
 public:
  TTestLogger(const TRef<IInstanceData>& iInstance, std::function<TDateTime()> iNow)
      : TUpdateObject(iInstance), fNow(std::move(iNow)), fEntries(MakeRef<TLogEntryList>(iInstance)) {}

  void AfterConstruction() override {
    TUpdateObject::AfterConstruction();
    fHook = std::make_shared<THook>();
    fHook->Logger = this;
    std::shared_ptr<THook> hook = fHook;
    SetSystemLogHook([hook](TLogCategory iCategory, const std::string& iText) {
      std::shared_lock lock(hook->Mutex);
      if (hook->Logger) hook->Logger->SystemLog(iCategory, iText);
    });
  }
  void BeforeDestruction() override {
    if (fHook) {
      SetSystemLogHook(nullptr);
      std::unique_lock lock(fHook->Mutex);
      fHook->Logger = nullptr;
    }
    TUpdateObject::BeforeDestruction();
  }

  // The logging targets are the instance's: no layer below it reaches them.
  TRef<ILogInterfaceList> GetLogInterfaces() override { throw EAssertionFailed("The logging targets are the instance's"); }
  TRef<ILogEntryList> GetEntries() override { return TRef<ILogEntryList>(fEntries.Get()); }
  void LoadConfig() override {}
  void StartLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID) override {
    NotifyWithData("ITEM_START",
                   {Variant(iItem), Variant(static_cast<int32_t>(iRegion)), Variant(iUniqueID), Variant(true)});
  }
  void StopLog(const TRef<IInterface>& iItem, uint8_t iRegion, const std::string& iUniqueID,
               TTimeValue iDuration) override {
    NotifyWithData("ITEM_STOP", {Variant(iItem), Variant(static_cast<int32_t>(iRegion)), Variant(iUniqueID),
                                 Variant(iDuration), Variant(true)});
  }
  void SystemLog(TLogCategory iCategory, const std::string& iMessage) override {
    BeginUpdate();
    try {
      fEntries->Add(TRef<IInterface>(MakeRef<TLogEntry>(fNow(), iCategory, std::string(), iMessage).Get()));
      NotifyWithData("LOGGER_SYSTEMLOG", {Variant(static_cast<int32_t>(iCategory)), Variant(iMessage)});
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }

 private:
  struct THook {
    std::shared_mutex Mutex;
    TTestLogger* Logger = nullptr;
  };
  std::function<TDateTime()> fNow;
  TRef<TLogEntryList> fEntries;
  std::shared_ptr<THook> fHook;
};

class TTestTarvokInstance : public TInterfacedObject, public virtual ITarvokInstance, public IEngineInfo {
 public:
  ~TTestTarvokInstance() override {
    fAsyncQueue.reset();
    fDispatcher.reset();
  }

  // ---- what a test sets
  void SetFileImportOptions(TFileImportOptions iValue) { Locked([&] { fFileImportOptions = iValue; }); }
  void SetMMDFolder(const std::string& iValue) { Locked([&] { fMMDFolder = iValue; }); }
  void SetFileManager(const TRef<IFileManager>& iValue) { Locked([&] { fFileManager = iValue; }); }
  void SetPlaybackDevices(const TRef<IPlaybackDeviceList>& iValue) { Locked([&] { fPlaybackDevices = iValue; }); }
  void SetDeviceConfig(const TRef<IAudioDeviceConfig>& iValue) { Locked([&] { fDeviceConfig = iValue; }); }
  void SetRecordDevices(const TRef<IRecordDeviceList>& iValue) { Locked([&] { fRecordDevices = iValue; }); }
  void SetFeatures(TTarvokFeatures iValue) { Locked([&] { fFeatures = iValue; }); }
  TMessageDispatcher& Dispatcher() { return *fDispatcher; }
  // The system-log entries of a category, oldest first.
  std::vector<std::string> LogTexts(TLogCategory iCategory) {
    std::vector<std::string> texts;
    TRef<ILogEntryList> entries = GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == iCategory) texts.push_back(entries->GetItem(i)->GetMessage());
    return texts;
  }
  // Whether an entry of the category holds iPart.
  bool Logged(TLogCategory iCategory, const std::string& iPart) {
    for (const std::string& text : LogTexts(iCategory))
      if (text.find(iPart) != std::string::npos) return true;
    return false;
  }

  // ---- IInstanceData
  TRef<IMessageDispatcher> GetMessageDispatcher() override { return TRef<IMessageDispatcher>(fDispatcher.get()); }
  IFactory* GetFactory() override { return fFactory.get(); }

  // ---- ITarvokInstance
  std::string GetProductName() override { return "J&T BRENLO"; }
  void GetProductVersion(int& oMajor, int& oMinor, int& oRelease, int& oBuild, std::string& oBetaname) override {
    GetExeVersion(oMajor, oMinor, oRelease, oBuild);
    oBetaname.clear();
  }
  std::string GetName() override { return Get(fName); }
  void SetName(const std::string& iValue) override { Locked([&] { fName = iValue; }); }
  std::string GetDescription() override { return Get(fDescription); }
  void SetDescription(const std::string& iValue) override { Locked([&] { fDescription = iValue; }); }
  std::string GetRootFolder() override { return fRootFolder; }
  TRef<IConfiguration> GetConfig() override { return Get(fConfig); }
  std::string GetMMDFolder() override { return Get(fMMDFolder); }
  TGlobalOptions GetOptions() override { return Get(fOptions); }
  void SetOptions(TGlobalOptions iValue) override { Locked([&] { fOptions = iValue; }); }
  TFileImportOptions GetFileImportOptions() override { return Get(fFileImportOptions); }
  TRef<IStrings> GetSupportedFileExtensions() override { return NewStrings(Get(fSupportedFileExtensions)); }
  void AddSupportedFileExtension(const std::string& iExtension) override {
    if (iExtension.empty()) return;
    std::string ext = iExtension[0] == '.' ? iExtension : "." + iExtension;
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Locked([&] {
      auto it = std::lower_bound(fSupportedFileExtensions.begin(), fSupportedFileExtensions.end(), ext);
      if (it == fSupportedFileExtensions.end() || *it != ext) fSupportedFileExtensions.insert(it, ext);
    });
  }
  TRef<ISerialPortManager> GetSerialPortManager() override {
    throw EAssertionFailed("The serial port manager is the instance's");
  }
  TRef<IClientList> GetClients() override { return Get(fClients); }
  TRef<IModuleList> GetModules() override { return Get(fModules); }
  TRef<IRemoteController> GetRemoteController() override { return Get(fRemoteController); }
  TRef<IFileManager> GetFileManager() override { return Get(fFileManager); }
  TRef<IStrings> GetRegions() override { return NewStrings(Get(fRegions)); }
  TTarvokFeatures GetFeatures() override { return Get(fFeatures); }
  TRef<IStandardAttributeList> GetStandardAttributes() override { return Get(fStandardAttributes); }
  std::string GetRuntimeData(const std::string& iKey) override {
    std::lock_guard lock(fMutex);
    return fRuntimeData->GetValue(iKey);
  }
  void SetRuntimeData(const std::string& iKey, const std::string& iValue) override {
    std::lock_guard lock(fMutex);
    fRuntimeData->SetValue(iKey, iValue);
  }
  TDateTime GetTimeCorrection() override { return Get(fTimeCorrection); }
  void SetTimeCorrection(TDateTime iValue) override { Locked([&] { fTimeCorrection = iValue; }); }
  // The local clock plus the correction, as the instance's.
  TDateTime FakeNow() override { return LocalClockNow() + GetTimeCorrection(); }
  std::string GetTempDir() override { return Get(fTempDir); }
  std::string GetTempFilename(const std::string& iExtension) override {
    std::string folder = GetTempDir();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + "Tarvok-" + CreateGUIDString() + iExtension;
  }
  // The engine is the first client that is one, as the instance finds it.
  TRef<IEngine> GetEngine() override { return FindClient<IEngine>(); }
  TRef<IEngineInfo> GetEngineInfo() override {
    if (TRef<IEngineInfo> info = FindClient<IEngineInfo>()) return info;
    return TRef<IEngineInfo>(static_cast<IEngineInfo*>(this));
  }
  TRef<IPlaybackDeviceList> GetPlaybackDevices() override { return Get(fPlaybackDevices); }
  TRef<IAudioDeviceConfig> GetDeviceConfig() override { return Get(fDeviceConfig); }
  TRef<IRecordDeviceList> GetRecordDevices() override { return Get(fRecordDevices); }
  TRef<ILogger> GetLogger() override { return Get(fLogger); }
  bool GetOnAir() override { return Get(fOnAir); }
  void SetOnAir(bool iValue) override { Locked([&] { fOnAir = iValue; }); }
  // Adds and initializes the module, as the instance does (without the log line).
  void AddModule(const TRef<IModule>& iModule) override {
    Get(fModules)->Add(iModule);
    iModule->Initialize();
  }
  void Initialize() override {}
  // Lets go of the modules (last added first) and of the services, so that nothing keeps the
  // instance alive through them.
  void Finalize() override {
    if (TRef<IModuleList> modules = Get(fModules))
      for (int i = modules->GetCount() - 1; i >= 0; --i)
        if (TRef<IModule> module = modules->GetItem(i)) module->Finalize();
    fAsyncQueue.reset();
    // Taken out under the lock, let go of after it, in this order: going, they log and take locks
    // of their own, which a thread that logs holds while it asks this instance for the time.
    std::unique_lock lock(fMutex);
    auto modules = std::exchange(fModules, nullptr);
    auto remoteController = std::exchange(fRemoteController, nullptr);
    auto fileManager = std::exchange(fFileManager, nullptr);
    auto standardAttributes = std::exchange(fStandardAttributes, nullptr);
    auto playbackDevices = std::exchange(fPlaybackDevices, nullptr);
    auto recordDevices = std::exchange(fRecordDevices, nullptr);
    auto deviceConfig = std::exchange(fDeviceConfig, nullptr);
    auto factory = std::move(fFactory);
    auto config = std::exchange(fConfig, nullptr);
    auto logger = std::exchange(fLogger, nullptr);
    auto clients = std::exchange(fClients, nullptr);
    auto observeAdapter = std::exchange(fObserveAdapter, nullptr);
    lock.unlock();
    modules = nullptr;
    remoteController = nullptr;
    fileManager = nullptr;
    standardAttributes = nullptr;
    playbackDevices = nullptr;
    recordDevices = nullptr;
    deviceConfig = nullptr;
    factory.reset();
    config = nullptr;
    logger = nullptr;
    clients = nullptr;
    observeAdapter = nullptr;
    SettleDispatcher();
  }
  void Startup() override {}
  void Shutdown() override {}
  TRunMode GetRunMode() override { return fRunMode; }
  TTimeValue GetDefaultFadeDuration() override { return Get(fDefaultFadeDuration); }
  void SetDefaultFadeDuration(TTimeValue iValue) override { Locked([&] { fDefaultFadeDuration = iValue; }); }
  TTimeValue GetEndMonDuration() override { return Get(fEndMonDuration); }
  void SetEndMonDuration(TTimeValue iValue) override { Locked([&] { fEndMonDuration = iValue; }); }
  int32_t IncPFLCount() override { return Locked([&] { return ++fPFLCount; }); }
  int32_t DecPFLCount() override { return Locked([&] { return fPFLCount = std::max(0, fPFLCount - 1); }); }
  int32_t IncExtPFLCount() override { return Locked([&] { return ++fExtPFLCount; }); }
  int32_t DecExtPFLCount() override { return Locked([&] { return fExtPFLCount = std::max(0, fExtPFLCount - 1); }); }
  // On one worker thread in posting order, as the instance's.
  void ExecuteAsync(const TRef<IRunnable>& iCode) override {
    if (!fAsyncQueue) return;
    fDispatcher->PostMessage(fAsyncQueue->GetHandle(),
                             NewMessage("EXECUTE_ASYNC", 0, {Variant(TRef<IInterface>(iCode.Get()))}));
  }
  TRef<IStrings> GetCommandList() override { return NewStrings(); }
  TRef<IObservable> GetObservable() override { return TRef<IObservable>(Get(fObserveAdapter).Get()); }

  // ---- IEngineInfo from the configuration, as the instance answers until an engine registers
  int32_t GetPlaybackControlCount() override { return Get(fConfig)->ReadInteger(ccMain, "General", "PlaylistCount", 1); }
  int32_t GetPlayerCount(int32_t iPlaybackControl) override {
    return Get(fConfig)->ReadInteger(ccMain, "Playlist" + std::to_string(iPlaybackControl), "PlayerCount", 2);
  }
  int32_t GetCartPlayerCount() override { return 0; }
  void SetCartPlayerCount(int32_t) override {}

 protected:
  // Waits until the dispatch thread has delivered what was posted so far. A handler still running
  // there may hold the last reference of an object that holds this instance; the instance must end
  // on the thread that lets it go, since on its own dispatch thread the dispatcher cannot be joined
  // (its thread would then run on into the process's exit, ThreadSanitizer saw it).
  void SettleDispatcher() {
    if (!fDispatcher || CurrentThreadID() == fDispatcher->DispatchThreadID()) return;
    const TMessageHandle fence = fDispatcher->CreateQueue([](const TRef<IBaseMessage>&) {}, false);
    fDispatcher->PostMessage(fence, NewMessage("SETTLE", 0));
    fDispatcher->DrainQueue(fence, 10000);
    fDispatcher->DeleteQueue(fence);
  }

  template <class F>
  std::invoke_result_t<F&> Locked(F&& iCode) {
    std::lock_guard lock(fMutex);
    return iCode();
  }
  template <class T>
  T Get(const T& iField) {
    std::lock_guard lock(fMutex);
    return iField;
  }

  TTestTarvokInstance(const std::string& iRootFolder, const std::string& iMode) {
    fRootFolder = iRootFolder;
    if (fRootFolder.empty() || fRootFolder.back() != '/') fRootFolder += '/';
    fRunMode = RunModeFromModeWord(iMode);
    fConfig = TRef<IConfiguration>(MakeRef<TIniFileConfiguration>(fRootFolder + "config").Get());
    fDispatcher = std::make_unique<TMessageDispatcher>();
    TRef<IInstanceData> self(static_cast<IInstanceData*>(this));
    fAsyncQueue = std::make_unique<TThreadMessageQueue>(self, TThreadPriority::tpLower, nullptr);
    fAsyncQueue->SetOnMessage([](const TRef<IBaseMessage>& iMessage) {
      if (iMessage->GetMessageType() != "EXECUTE_ASYNC" || iMessage->GetDataCount() < 1) return;
      if (TRef<IRunnable> code = Supports<IRunnable>(iMessage->GetData(0).AsInterface())) code->Run();
    });
    fObserveAdapter = TRef<IObserveAdapter>(MakeRef<TObserveAdapter>(self).Get());

    // The settings of a fresh instance, read as the instance reads them.
    IConfiguration& config = *fConfig;
    fName = config.ReadString(ccMain, "General", "InstanceName", GetComputerNameStr());
    fDescription = config.ReadString(ccMain, "General", "Description", "");
    fOptions = ReadGlobalOptions(config);
    fFileImportOptions = ReadFileImportOptions(config);
    fFeatures = ReadFeatures(config);
    fMMDFolder = config.ReadString(ccMain, "Options", "MMDFolder", "");
    fDefaultFadeDuration = config.ReadInteger(ccMain, "Options", "FadeOutDuration", 5000) / 1000.0;
    fTempDir = config.ReadString(ccMain, "Options", "TempDir", GetTempFolder());
    int endMon = config.ReadInteger(ccMain, "Options", "EndMonDuration", 10);
    if (endMon >= 1000) endMon /= 1000;
    fEndMonDuration = endMon;
    std::istringstream extra(config.ReadString(ccMain, "Options", "ExtraFileExtensions", ""));
    for (std::string piece; extra >> piece;) {
      std::transform(piece.begin(), piece.end(), piece.begin(), [](unsigned char c) { return std::tolower(c); });
      if (std::find(fSupportedFileExtensions.begin(), fSupportedFileExtensions.end(), "." + piece) ==
          fSupportedFileExtensions.end())
        fSupportedFileExtensions.push_back("." + piece);
    }
    std::sort(fSupportedFileExtensions.begin(), fSupportedFileExtensions.end());
    fRegions.push_back(Tr("Common"));
    for (int i = 1;; ++i) {
      const std::string region = config.ReadString(ccMain, "Regions", "Item" + std::to_string(i), "");
      if (region.empty()) break;
      fRegions.push_back(region);
    }

    fFactory = std::make_unique<TFactory>(this, fConfig);
    fClients = TRef<IClientList>(MakeRef<TClientList>().Get());
    fModules = TRef<IModuleList>(MakeRef<TModuleList>().Get());
    fLogger = TRef<ILogger>(MakeRef<TTestLogger>(self, [this] { return FakeNow(); }).Get());
    fRemoteController = TRef<IRemoteController>(MakeRef<TRemoteController>(self).Get());
    // The file manager is the model's (playlist/playlist_test_instance.h sets one).
    fStandardAttributes = TRef<IStandardAttributeList>(MakeRef<TStandardAttributeList>(self).Get());
    fRuntimeData = NewStrings();
    // The device lists and the assignment are the engine's: none below it (the engine's stand-in
    // sets them).
  }

 private:
  static TDateTime LocalClockNow() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    time_t secs = tv.tv_sec;
    tm local;
    localtime_r(&secs, &local);
    const double localSecs = static_cast<double>(secs) + static_cast<double>(local.tm_gmtoff) + tv.tv_usec / 1e6;
    return localSecs / 86400.0 + 25569.0;
  }
  template <class T>
  TRef<T> FindClient() {
    TRef<IClientList> clients = Get(fClients);
    if (!clients) return nullptr;
    for (int i = 0; i < clients->GetCount(); ++i)
      if (TRef<T> found = Supports<T>(clients->GetItem(i))) return found;
    return nullptr;
  }

  std::recursive_mutex fMutex;
  std::string fRootFolder;
  TRunMode fRunMode = rmUnknown;
  std::unique_ptr<TMessageDispatcher> fDispatcher;
  std::unique_ptr<TThreadMessageQueue> fAsyncQueue;
  std::unique_ptr<TFactory> fFactory;
  TRef<IConfiguration> fConfig;
  TRef<IObserveAdapter> fObserveAdapter;
  std::string fName, fDescription, fMMDFolder, fTempDir;
  TGlobalOptions fOptions = 0;
  TFileImportOptions fFileImportOptions = 0;
  TTarvokFeatures fFeatures = 0;
  TTimeValue fDefaultFadeDuration = 0;
  TTimeValue fEndMonDuration = 0;
  TDateTime fTimeCorrection = 0;
  bool fOnAir = false;
  int32_t fPFLCount = 0;
  int32_t fExtPFLCount = 0;
  std::vector<std::string> fSupportedFileExtensions;
  std::vector<std::string> fRegions;
  TRef<IStrings> fRuntimeData;
  TRef<IClientList> fClients;
  TRef<IModuleList> fModules;
  TRef<ILogger> fLogger;
  TRef<IRemoteController> fRemoteController;
  TRef<IFileManager> fFileManager;
  TRef<IStandardAttributeList> fStandardAttributes;
  TRef<IPlaybackDeviceList> fPlaybackDevices;
  TRef<IRecordDeviceList> fRecordDevices;
  TRef<IAudioDeviceConfig> fDeviceConfig;
};

class TServicesTestInstance : public TTestTarvokInstance {
 public:
  static TRef<TServicesTestInstance> Create(const std::string& iRootFolder, const std::string& iMode = "playout") {
    return TRef<TServicesTestInstance>::Adopt(new TServicesTestInstance(iRootFolder, iMode));
  }
  TRef<IDatabaseList> GetDatabases() override { throw EAssertionFailed("The database list is the model's"); }
  TRef<IRecycleBinPlaylist> GetRecycleBin() override { throw EAssertionFailed("The recycle bin is the model's"); }

 protected:
  using TTestTarvokInstance::TTestTarvokInstance;
};

// An instance of type T (one of the stand-ins) on a fresh root folder whose main configuration holds
// iMainIni; finalized at the end.
template <class T>
struct TInstanceOnRoot {
  explicit TInstanceOnRoot(const std::string& iMainIni = "") {
    std::filesystem::create_directories(root / "config");
    if (!iMainIni.empty()) WriteFile(root / "config" / "Tarvok.ini", iMainIni);
    instance = T::Create(root.Path().string(), "");
  }
  ~TInstanceOnRoot() {
    instance->Finalize();
    instance = nullptr;
  }
  TRef<ITarvokInstance> Instance() const { return TRef<ITarvokInstance>(instance.Get()); }
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(instance.Get()); }
  IFactory& Factory() const { return *instance->GetFactory(); }
  bool Logged(TLogCategory iCategory, const std::string& iPart) const { return instance->Logged(iCategory, iPart); }

  TempDir root;
  TRef<T> instance;
};

// A module under the identifier it is given.
class TTestModule : public TBaseModule {
 public:
  TTestModule(const TRef<IInstanceData>& iInstance, std::string iID) : TBaseModule(iInstance), fID(std::move(iID)) {}
  std::string GetID() override { return fID; }

 private:
  std::string fID;
};

}  // namespace tarvok::test
