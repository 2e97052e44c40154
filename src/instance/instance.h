// The instance: the root object of the running program, owner of every shared service and of the
// global settings, the on-air state, the PFL counters, the runtime data and the clock correction.
//
//   TRef<TTarvokInstance> instance = TTarvokInstance::Create(rootFolder, "playout");
//   instance->Initialize();                               // modules, remotes, log interfaces, ...
//   instance->GetConfig()->ReadInteger(ccMain, "General", "PlaylistCount", 1);
//   instance->GetRemoteController()->ExecuteCommand("ON AIR");   // -> "INSTANCE_ONAIRCHANGE"
//   instance->ExecuteAsync(MakeRunnable([] { ... }));     // one worker thread, posting order
//   instance->Finalize();                                 // releases the services; threads end
//   instance = nullptr;                                   // the dispatcher goes last
//
// Every other object keeps an IInstanceData reference; the full set of services is on
// ITarvokInstance (services/tarvok_instance.h), which is all that the layers below ask of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "classes/configuration.h"
#include "classes/enums.h"
#include "classes/instance_data.h"
#include "classes/log_hooks.h"
#include "classes/message_dispatcher.h"
#include "classes/mutex.h"
#include "classes/strings.h"
#include "classes/update_object.h"
#include "platform/datetime.h"
#include "services/services.h"
#include "services/tarvok_instance.h"

namespace tarvok {

class TFactory;
class TMessageQueue;

// The generic instance; a concrete one chooses the configuration store, the product and the modules.
class TInstanceData : public TInterfacedObject, public virtual ITarvokInstance, public IEngineInfo {
 public:
  ~TInstanceData() override;

  TRef<IMessageDispatcher> GetMessageDispatcher() override;
  IFactory* GetFactory() override;

  std::string GetProductName() override { return "unknown product"; }
  void GetProductVersion(int& oMajor, int& oMinor, int& oRelease, int& oBuild, std::string& oBetaname) override;
  std::string GetName() override;
  void SetName(const std::string& iValue) override;
  std::string GetDescription() override;
  void SetDescription(const std::string& iValue) override;
  std::string GetRootFolder() override { return fRootFolder; }
  TRef<IConfiguration> GetConfig() override { return fConfig; }
  std::string GetMMDFolder() override;
  TGlobalOptions GetOptions() override;
  void SetOptions(TGlobalOptions iValue) override;
  TFileImportOptions GetFileImportOptions() override;
  // The running values of the file-import settings (the configuration pages apply them); neither
  // writes the configuration.
  void SetFileImportOptions(TFileImportOptions iValue);
  // Also the factory's folder of item description files.
  void SetMMDFolder(const std::string& iValue);
  TRef<IStrings> GetSupportedFileExtensions() override;
  void AddSupportedFileExtension(const std::string& iExtension) override;
  TRef<ISerialPortManager> GetSerialPortManager() override;
  TRef<IClientList> GetClients() override;
  TRef<IModuleList> GetModules() override;
  TRef<IRemoteController> GetRemoteController() override;
  TRef<IDatabaseList> GetDatabases() override;
  TRef<IFileManager> GetFileManager() override { return TakeShared(fFileManager); }
  TRef<IStrings> GetRegions() override;
  TTarvokFeatures GetFeatures() override;
  TRef<IRecycleBinPlaylist> GetRecycleBin() override;
  TRef<IStandardAttributeList> GetStandardAttributes() override;
  std::string GetRuntimeData(const std::string& iKey) override;
  void SetRuntimeData(const std::string& iKey, const std::string& iValue) override;
  TDateTime GetTimeCorrection() override;
  void SetTimeCorrection(TDateTime iValue) override;
  TDateTime FakeNow() override;
  std::string GetTempDir() override;
  std::string GetTempFilename(const std::string& iExtension) override;
  TRef<IEngine> GetEngine() override;
  TRef<IEngineInfo> GetEngineInfo() override;
  TRef<IPlaybackDeviceList> GetPlaybackDevices() override { return TakeShared(fPlaybackDevices); }
  TRef<IAudioDeviceConfig> GetDeviceConfig() override { return TakeShared(fDeviceConfig); }
  TRef<IRecordDeviceList> GetRecordDevices() override { return TakeShared(fRecordDevices); }
  TRef<ILogger> GetLogger() override;
  bool GetOnAir() override;
  void SetOnAir(bool iValue) override;
  void AddModule(const TRef<IModule>& iModule) override;
  void Initialize() override;
  void Finalize() override;
  void Startup() override;
  void Shutdown() override;
  TRunMode GetRunMode() override { return fRunMode; }
  TTimeValue GetDefaultFadeDuration() override;
  void SetDefaultFadeDuration(TTimeValue iValue) override;
  TTimeValue GetEndMonDuration() override;
  void SetEndMonDuration(TTimeValue iValue) override;
  int32_t IncPFLCount() override;
  int32_t DecPFLCount() override;
  int32_t IncExtPFLCount() override;
  int32_t DecExtPFLCount() override;
  void ExecuteAsync(const TRef<IRunnable>& iCode) override;
  TRef<IStrings> GetCommandList() override;
  TRef<IObservable> GetObservable() override;

  // IEngineInfo from the configuration, until an engine registers.
  int32_t GetPlaybackControlCount() override;
  int32_t GetPlayerCount(int32_t iPlaybackControl) override;
  int32_t GetCartPlayerCount() override;
  void SetCartPlayerCount(int32_t) override {}

  // Starts a standard action list; until action lists exist the instance only calls this hook
  // (null: nothing is started).
  void SetActionListStarter(std::function<void(TStandardActionList)> iStarter);

 protected:
  TInstanceData() = default;
  // The construction proper (virtual calls need the finished object): see the top of instance.cpp.
  void Create(const std::string& iRootFolder);

  virtual void CreateMessageQueue();
  virtual void ProcessMessage(const TRef<IBaseMessage>& iMessage);
  virtual void ProcessAsyncMessage(const TRef<IBaseMessage>& iMessage);
  // Must set fConfig.
  virtual void CreateConfiguration() = 0;
  virtual void CreateModules() {}

  std::string fRootFolder;
  TRef<IConfiguration> fConfig;
  TRunMode fRunMode = TRunMode::rmUnknown;

 private:
  void Broadcast(const std::string& iType, TVariantArray iData = {});
  void FinalizeModules();
  void StartActionList(TStandardActionList iList);
  TRef<IStrings> View(const std::vector<std::string>& iLines);
  template <class T>
  TRef<T> FindClient();
  // The file manager, the device lists and the device configuration are copied by any thread (a
  // queued message may still run while Finalize lets them go): they are copied and cleared under
  // fSharedRefsMutex, which guards nothing else and under which nothing is called, and the last
  // reference is dropped outside it.
  template <class T>
  TRef<T> TakeShared(const TRef<T>& iField) {
    std::lock_guard lock(fSharedRefsMutex);
    return iField;
  }
  template <class T>
  void ReleaseShared(TRef<T>& ioField) {
    TRef<T> taken;
    {
      std::lock_guard lock(fSharedRefsMutex);
      taken = std::exchange(ioField, nullptr);
    }
  }

  std::unique_ptr<TMessageQueue> fMessageQueue;
  std::unique_ptr<TMessageQueue> fAsyncExecutionMessageQueue;
  TRef<IMutex> fMutex;
  std::string fName;
  std::string fDescription;
  std::string fTempDir;
  std::unique_ptr<TFactory> fFactory;
  std::vector<std::string> fSupportedFileExtensions;
  TGlobalOptions fOptions = 0;
  TFileImportOptions fFileImportOptions = 0;
  std::string fMMDFolder;
  TTimeValue fDefaultFadeDuration = 0;
  TTimeValue fEndMonDuration = 0;
  bool fOnAir = false;
  TRef<IClientList> fClients;
  TRef<IModuleList> fModules;
  TRef<IRemoteController> fRemoteController;
  TRef<IDatabaseList> fDatabases;
  std::mutex fSharedRefsMutex;
  TRef<IFileManager> fFileManager;
  std::vector<std::string> fRegions;
  TTarvokFeatures fFeatures = 0;
  TDateTime fTimeCorrection = 0;
  std::mutex fTimeCorrectionMutex;
  TRef<IRecycleBinPlaylist> fRecycleBin;
  TRef<IStandardAttributeList> fStandardAttributes;
  TRef<IAudioDeviceConfig> fDeviceConfig;
  TRef<ILogger> fLogger;
  std::unique_ptr<TMessageDispatcher> fMessageDispatcher;
  TRef<ISerialPortManager> fSerialPortManager;
  TRef<IPlaybackDeviceList> fPlaybackDevices;
  TRef<IRecordDeviceList> fRecordDevices;
  TRef<IObserveAdapter> fObserveAdapter;
  TRef<IStrings> fRuntimeData;
  int32_t fPFLCount = 0;
  int32_t fExtPFLCount = 0;
  bool fObservingRemotes = false;
  std::function<void(TStandardActionList)> fActionListStarter;
};

// The program's instance: INI configuration under "<root>config", the product name, the run mode.
class TTarvokInstance : public TInstanceData {
 public:
  static TRef<TTarvokInstance> Create(const std::string& iRootFolder, const std::string& iMode);
  std::string GetProductName() override { return "J&T BRENLO"; }

 protected:
  TTarvokInstance(const std::string& iRootFolder, const std::string& iMode);
  void CreateConfiguration() override;
  // The built-in modules in their fixed order (modules.h).
  void CreateModules() override;
};

}  // namespace tarvok
