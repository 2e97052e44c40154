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
// ITarvokInstance (IInstanceData keeps only what the object framework and its test doubles need).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "classes/enums.h"
#include "classes/log_hooks.h"
#include "classes/message_dispatcher.h"
#include "classes/mutex.h"
#include "classes/strings.h"
#include "classes/update_object.h"
#include "instance/instance_data.h"
#include "instance/services.h"
#include "platform/datetime.h"

namespace tarvok {

using TTimeValue = double;

class IConfiguration;
class IClientList;
class IModuleList;
class IModule;
class IRecycleBinPlaylist;
class IRemoteController;
class IDatabaseList;
class ILogger;
class ISerialPortManager;
class IStandardAttributeList;
class TFactory;
class TMessageQueue;

TARVOK_ENUM(TRunMode, "rm", (rmUnknown, rmPlayout, rmConfig, rmTagging, rmDatabase, rmDBServer));

TARVOK_ENUM(TGlobalOption, "go",
            (goStartNextEffectiveEnd, goFadeOutEffectiveEnd, goFadeOutToCueOut, goOutroEOFWarning,
             goOnlyOneInstance, goStartOnAir, goNoLoggingOffAir, goSplashScreen, goRemotesForTagging,
             goDebugMode, goCompat3x, goFailsafeContainers, goReverseHookContainers, goControlPanelAutoSave,
             goSinglePropertiesDialog));
TARVOK_ENUM(TFileImportOption, "fio",
            (fioImportComment, fioImportTags, fioImportArtwork, fioVorbisDateAsYear, fioMP2OutroAsFadeOut,
             fioTildeAsStartNext, fioTildeAsOutro, fioTildeAsFadeOut, fioStripWhitespace, fioImportReplayGain,
             fioReplayGainAlbum, fioReplayGainPreventClipping, fioArtistTitleFromFilename,
             fioFilenameAsExternalID, fioNormalize));
TARVOK_ENUM(TTarvokFeature, "mf",
            (mfExtraPFL, mfProperties, mfSaveToTag, mfSaveToMMD, mfSaveToDatabase, mfMixdown, mfAttributeEditing,
             mfDirectoryContextMenu, mfRuntimePlaylistOptions, mfRuntimePlayerOptions, mfSaveDefaultDesktop));

// 16-bit sets: bit n is member n.
using TGlobalOptions = uint16_t;
using TFileImportOptions = uint16_t;
using TTarvokFeatures = uint16_t;
constexpr uint16_t Bit(int iMember) { return static_cast<uint16_t>(1u << iMember); }

TRunMode RunModeFromModeWord(const std::string& iMode);

class ITarvokInstance : public virtual IInstanceData {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DC133B57-0739-4F49-B619-CF25DDA3CB72}");
  virtual std::string GetProductName() = 0;
  virtual void GetProductVersion(int& oMajor, int& oMinor, int& oRelease, int& oBuild, std::string& oBetaname) = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& iValue) = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& iValue) = 0;
  virtual std::string GetRootFolder() = 0;
  virtual TRef<IConfiguration> GetConfig() = 0;
  virtual std::string GetMMDFolder() = 0;
  virtual TGlobalOptions GetOptions() = 0;
  virtual void SetOptions(TGlobalOptions iValue) = 0;
  virtual TFileImportOptions GetFileImportOptions() = 0;
  virtual TRef<IStrings> GetSupportedFileExtensions() = 0;
  // Adds "." + lower case to the sorted list once (the audio modules publish what they can decode).
  virtual void AddSupportedFileExtension(const std::string& iExtension) = 0;
  virtual TRef<ISerialPortManager> GetSerialPortManager() = 0;
  virtual TRef<IClientList> GetClients() = 0;
  virtual TRef<IModuleList> GetModules() = 0;
  virtual TRef<IRemoteController> GetRemoteController() = 0;
  virtual TRef<IDatabaseList> GetDatabases() = 0;
  virtual TRef<IFileManager> GetFileManager() = 0;
  virtual TRef<IStrings> GetRegions() = 0;
  virtual TTarvokFeatures GetFeatures() = 0;
  virtual TRef<IRecycleBinPlaylist> GetRecycleBin() = 0;
  virtual TRef<IStandardAttributeList> GetStandardAttributes() = 0;
  virtual std::string GetRuntimeData(const std::string& iKey) = 0;
  virtual void SetRuntimeData(const std::string& iKey, const std::string& iValue) = 0;
  virtual TDateTime GetTimeCorrection() = 0;
  virtual void SetTimeCorrection(TDateTime iValue) = 0;
  virtual TDateTime FakeNow() = 0;
  virtual std::string GetTempDir() = 0;
  virtual std::string GetTempFilename(const std::string& iExtension) = 0;
  virtual TRef<IEngine> GetEngine() = 0;
  virtual TRef<IEngineInfo> GetEngineInfo() = 0;
  virtual TRef<IPlaybackDeviceList> GetPlaybackDevices() = 0;
  virtual TRef<IAudioDeviceConfig> GetDeviceConfig() = 0;
  virtual TRef<IRecordDeviceList> GetRecordDevices() = 0;
  virtual TRef<ILogger> GetLogger() = 0;
  virtual bool GetOnAir() = 0;
  virtual void SetOnAir(bool iValue) = 0;
  virtual void AddModule(const TRef<IModule>& iModule) = 0;
  virtual void Initialize() = 0;
  virtual void Finalize() = 0;
  virtual void Startup() = 0;
  virtual void Shutdown() = 0;
  virtual TRunMode GetRunMode() = 0;
  virtual TTimeValue GetDefaultFadeDuration() = 0;
  virtual void SetDefaultFadeDuration(TTimeValue iValue) = 0;
  virtual TTimeValue GetEndMonDuration() = 0;
  virtual void SetEndMonDuration(TTimeValue iValue) = 0;
  virtual int32_t IncPFLCount() = 0;
  virtual int32_t DecPFLCount() = 0;
  virtual int32_t IncExtPFLCount() = 0;
  virtual int32_t DecExtPFLCount() = 0;
  virtual void ExecuteAsync(const TRef<IRunnable>& iCode) = 0;
  // The remote-command vocabulary of the current station layout and modules (command_list.h).
  virtual TRef<IStrings> GetCommandList() = 0;
  // Observers of the instance receive its notifications ("INSTANCE_ONAIRCHANGE", ...).
  virtual TRef<IObservable> GetObservable() = 0;
};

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
  TRef<IStrings> GetSupportedFileExtensions() override;
  void AddSupportedFileExtension(const std::string& iExtension) override;
  TRef<ISerialPortManager> GetSerialPortManager() override;
  TRef<IClientList> GetClients() override;
  TRef<IModuleList> GetModules() override;
  TRef<IRemoteController> GetRemoteController() override;
  TRef<IDatabaseList> GetDatabases() override;
  TRef<IFileManager> GetFileManager() override { return fFileManager; }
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
  TRef<IPlaybackDeviceList> GetPlaybackDevices() override { return fPlaybackDevices; }
  TRef<IAudioDeviceConfig> GetDeviceConfig() override { return fDeviceConfig; }
  TRef<IRecordDeviceList> GetRecordDevices() override { return fRecordDevices; }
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
