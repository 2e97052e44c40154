// ITarvokInstance: everything the model and the subsystems ask of the running instance (settings,
// clock, services, option sets), apart from the concrete instance that implements it.
//
//   TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);   // null: framework only
//   if (tarvok && (tarvok->GetOptions() & Bit(goFadeOutToCueOut))) ...
//   TDateTime now = tarvok->FakeNow();                                     // corrected clock
//
// Objects keep an IInstanceData reference (classes/instance_data.h); ITarvokInstance adds the full
// set of services. The option sets are stored as one on/off key per member in section "Options"
// (features: "EnabledFeatures") of the main configuration; the Read functions below read them with
// the defaults a fresh installation has.
#pragma once

#include <cstdint>
#include <string>

#include "classes/enums.h"
#include "classes/instance_data.h"
#include "classes/log_hooks.h"
#include "platform/datetime.h"
#include "services/services.h"

namespace tarvok {

using TTimeValue = double;

class IConfiguration;
class IClientList;
class IModuleList;
class IModule;
class IObservable;
class IRecycleBinPlaylist;
class IRemoteController;
class IDatabaseList;
class ILogger;
class ISerialPortManager;
class IStandardAttributeList;
class IStrings;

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
             fioFilenameAsExternalID, fioNormalize),
            "Import description from file tags", "Import file tags as attributes",
            "Import album artwork from file tags", "Import Date field in Vorbis Comments as Year",
            "Import MusiFile Outro markers as Fade Out", "Import ~ in filename as Start Next",
            "Import ~ in filename as Outro", "Import ~ in filename as Fade Out",
            "Strip leading and trailing whitespace from tag data", "Import ReplayGain as Amplification",
            "Use Album ReplayGain values if available", "Prevent clipping when using ReplayGain amplification",
            "Import artist/title from filename if no tags exist",
            "Import filename (without path or extension) as External ID", "Normalize files during import");
TARVOK_ENUM(TTarvokFeature, "mf",
            (mfExtraPFL, mfProperties, mfSaveToTag, mfSaveToMMD, mfSaveToDatabase, mfMixdown, mfAttributeEditing,
             mfDirectoryContextMenu, mfRuntimePlaylistOptions, mfRuntimePlayerOptions, mfSaveDefaultDesktop));

// 16-bit sets: bit n is member n.
using TGlobalOptions = uint16_t;
using TFileImportOptions = uint16_t;
using TTarvokFeatures = uint16_t;
constexpr uint16_t Bit(int iMember) { return static_cast<uint16_t>(1u << iMember); }

// The sets of a fresh installation.
constexpr TGlobalOptions kDefaultGlobalOptions = Bit(goFadeOutEffectiveEnd) | Bit(goOutroEOFWarning) |
                                                 Bit(goStartOnAir) | Bit(goNoLoggingOffAir) |
                                                 Bit(goSplashScreen) | Bit(goControlPanelAutoSave);
constexpr TFileImportOptions kDefaultFileImportOptions =
    Bit(fioImportComment) | Bit(fioImportTags) | Bit(fioTildeAsFadeOut) | Bit(fioStripWhitespace) |
    Bit(fioImportReplayGain) | Bit(fioReplayGainPreventClipping) | Bit(fioArtistTitleFromFilename);
constexpr TTarvokFeatures kDefaultFeatures =
    static_cast<TTarvokFeatures>(((1u << 11) - 1) & ~Bit(mfDirectoryContextMenu));

// The sets as the main configuration stores them; a missing key gives the member's default.
TGlobalOptions ReadGlobalOptions(IConfiguration& iConfig);
TFileImportOptions ReadFileImportOptions(IConfiguration& iConfig);
TTarvokFeatures ReadFeatures(IConfiguration& iConfig);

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
  // The remote-command vocabulary of the current station layout and modules.
  virtual TRef<IStrings> GetCommandList() = 0;
  // Observers of the instance receive its notifications ("INSTANCE_ONAIRCHANGE", ...).
  virtual TRef<IObservable> GetObservable() = 0;
};

// Into the system log of the instance's logger; without an instance or logger (tools, tests, start-up
// and shut-down) into the process's system log hook.
void InstanceSystemLog(const TRef<IInstanceData>& iInstance, TLogCategory iCategory, const std::string& iText);

// The instance's remote controller as the observable that commands come from; null without one.
TRef<IObservable> RemoteControllerOf(const TRef<IInstanceData>& iInstance);

}  // namespace tarvok
