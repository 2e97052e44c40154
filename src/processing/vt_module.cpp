// The voice-tracking module: settings, devices, the count of recorder windows and "NOVT " lines.
#include "processing/vt_module.h"

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/message_queue.h"
#include "classes/remote_controller.h"
#include "platform/translate.h"
#include "playlist/templates.h"
#include "services/services.h"
#include "services/tarvok_instance.h"
#include "sound/mixing_outputs.h"
#include "sound/record_device.h"

namespace tarvok {

namespace {

// The trailing space is part of the prefix, so cutting it off leaves the bare command: "NOVT
// PLAYER 1-1 START" loses five characters and becomes "PLAYER 1-1 START".
constexpr std::string_view kNoVTPrefix = "NOVT ";
constexpr std::string_view kRootFolderAlias = "$ROOTFOLDER\\";

}  // namespace

// Rewrites the older alias to the current one and leaves the expansion itself to ExpandDataFolder:
// "$ROOTFOLDER\VoiceTracks" first becomes "$DATAFOLDER\VoiceTracks". Without an instance there is
// no root folder to insert, and the stored text comes back as it is.
std::string ExpandVTFolder(const TRef<ITarvokInstance>& iInstance, const std::string& iStored) {
  if (!iInstance) return iStored;
  std::string path = iStored;
  // Matches only at the start of the path, in this exact case and with the backslash; a shorter
  // text compares unequal and passes through unchanged.
  if (path.compare(0, kRootFolderAlias.size(), kRootFolderAlias) == 0)
    path = "$DATAFOLDER\\" + path.substr(kRootFolderAlias.size());
  return ExpandDataFolder(iInstance, path);
}

// Reads everything through the interface's getters. With a TVTModule, the getters for the format
// and the effects first load what the configuration holds, so saving before anyone has used them
// does not replace the stored values with blank ones.
void WriteVTConfiguration(const TRef<ITarvokInstance>& iInstance, IVTModule& iModule) {
  const TRef<IConfiguration> config = iInstance ? iInstance->GetConfig() : nullptr;
  if (!config) return;
  TRef<IConfigValues> output;
  if (const TRef<IFileEncoderSettings> settings = iModule.GetFileEncoderSettings()) output = settings->GetConfig();
  // The encoder values and the folder share the section "Output". The folder is written second, so
  // its value is the one that stands.
  if (output) config->WriteSectionValues(ccVoiceTracking, "Output", TRef<IStrings>(output.Get()));
  config->WriteString(ccVoiceTracking, "Output", "Folder", MakeDataFolderRelative(iInstance, iModule.GetOutputFolder()));
  TEnumSet<TVTOptions>::ToConfig(config, ccVoiceTracking, "Options", "", "", iModule.GetOptions());
  TEnumSet<TProgressBarOptions>::ToConfigFiltered(config, ccVoiceTracking, "ProgressBar", "", "", kVTProgressBarMembers,
                                                  iModule.GetProgressBarOptions());
  // A list that cannot describe itself as configuration objects is skipped, and its stored
  // sections stay untouched.
  if (const TRef<IBassFileDSPPluginList> effects = iModule.GetDefaultEffects())
    if (const TRef<IConfigObjectList> list = Supports<IConfigObjectList>(effects))
      config->WriteMultiSectionValues(ccVoiceTracking, "DefaultEffect", list->GetConfig());
}

TVTModule::TVTModule(const TRef<IInstanceData>& iInstance) : TBaseModule(iInstance) {}

std::string TVTModule::GetDescription() { return Tr("Voice Tracking"); }

TRef<IStrings> TVTModule::GetCommandList() {
  TRef<IStrings> list = TBaseModule::GetCommandList();
  // TVTRecorder::ExecuteCommand handles the player and record lines and returns false for "VT
  // OPEN", "VT SAVE", "VT CANCEL" and "VT EDIT". This list only publishes names, so a command
  // added here also needs code that runs it.
  for (const char* command :
       {"VT PLAYER A START", "VT PLAYER A FADEOUT", "VT PLAYER A STOP", "VT PLAYER A VOLUME", "VT PLAYER B START",
        "VT PLAYER B FADEOUT", "VT PLAYER B STOP", "VT PLAYER B VOLUME", "VT RECORD START", "VT RECORD STOP",
        "VT RECORD CANCEL", "VT OPEN", "VT SAVE", "VT CANCEL", "VT EDIT"})
    list->Add(command);
  return list;
}

void TVTModule::Initialize() {
  TBaseModule::Initialize();
  const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(Instance());
  const TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;

  // The locals start with the defaults, which leaves the module usable without a configuration.
  // The default folder is in its stored form too and goes through the same expansion below.
  TVTOptions options = kVTDefaultOptions;
  std::string folder = kVTDefaultFolder;
  TProgressBarOptions progressBar = kVTDefaultProgressBar;
  if (config) {
    options = TEnumSet<TVTOptions>::FromConfig(config, ccVoiceTracking, "Options", "", "", kVTDefaultOptions);
    folder = config->ReadString(ccVoiceTracking, "Output", "Folder", kVTDefaultFolder);
    progressBar = TEnumSet<TProgressBarOptions>::FromConfigFiltered(config, ccVoiceTracking, "ProgressBar", "", "",
                                                                    kVTProgressBarMembers, kVTDefaultProgressBar);
  }
  // The configuration has been read by now, so the update covers little more than the three
  // assignments and the folder's expansion.
  BeginUpdate();
  fOptions = options;
  fOutputFolder = ExpandVTFolder(instance, folder);
  fProgressBarOptions = progressBar;
  EndUpdate();

  // The configuration page, when the GUI is part of the program.
  RunModuleRegistrations(GetID(), *Factory());

  // "VT_Mic" is declared twice: the device type tells the microphone input from the monitor
  // output, so code that looks it up must ask for the right kind.
  if (const TRef<IAudioDeviceConfig> devices = instance ? instance->GetDeviceConfig() : nullptr) {
    const std::string root = Tr("Voice Tracking");
    InUpdate(*devices, [&] {
      devices->AddNode(TAudioDeviceType::adtPlayback, "VT_PlayerA", "Default", root + "\\" + Tr("Player A"),
                       IPlaybackDevice::IID, true);
      devices->AddNode(TAudioDeviceType::adtPlayback, "VT_PlayerB", "Default", root + "\\" + Tr("Player B"),
                       IPlaybackDevice::IID, true);
      devices->AddNode(TAudioDeviceType::adtRecording, "VT_Mic", "Default", root + "\\" + Tr("Mic Input"),
                       IBassRecordDevice::IID, false);
      devices->AddNode(TAudioDeviceType::adtPlayback, "VT_Mic", "Default", root + "\\" + Tr("Mic Monitor"),
                       IBassMixPlaybackDevice::IID, false);
    });
  }

  fRemoteController = RemoteControllerOf(Instance());
  // From here on the controller's messages reach the queue and can end in DoProcessMessage.
  // Finalize undoes this with the same pair of checks.
  if (fRemoteController && fMessageQueue) fMessageQueue->BeginObserve(fRemoteController.Get());
}

// Each getter of the format or the effects calls this first. Concurrent callers wait until the
// first one is through; if the load throws, the flag stays unset and the next call tries again.
void TVTModule::LoadSettings() {
  // Made on first use rather than in Initialize, which runs under the instance's lock: the format and
  // the chain lock as list objects do, and a list object's lock comes before the instance's.
  std::call_once(fSettingsLoaded, [this] {
    const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(Instance());
    const TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
    TRef<IFileEncoderSettings> settings;
    try {
      settings = CreateFactoryObject<IFileEncoderSettings>(Factory());
    } catch (const std::exception&) {
      // No settings class registered (an instance without the audio module): the built-in one.
    }
    if (!settings) settings = TRef<IFileEncoderSettings>(MakeRef<TBassFileEncoderSettings>(Instance()).Get());
    // The linear preference comes before SetConfig, so that a stored format is applied on top of
    // it.
    settings->PreferLinear();
    TRef<TBassFileDSPPluginList> effects = MakeRef<TBassFileDSPPluginList>(Instance());
    if (config) {
      // Without a stored "Output" section the settings keep the linear preference instead of being
      // given an empty list.
      if (config->SectionExists(ccVoiceTracking, "Output"))
        settings->SetConfig(config->ReadSectionValues(ccVoiceTracking, "Output"));
      effects->SetConfig(config->ReadMultiSectionValues(ccVoiceTracking, "DefaultEffect"));
    }
    // Both objects are fully configured before they are published, so a getter does not hand out
    // half-loaded settings.
    BeginUpdate();
    fFileEncoderSettings = settings;
    fDefaultEffects = effects;
    EndUpdate();
  });
}

void TVTModule::Finalize() {
  // Observation ends while the reference is still held and before the base class finalizes;
  // clearing fRemoteController first would skip this call.
  if (fRemoteController && fMessageQueue) fMessageQueue->EndObserve(fRemoteController.Get());
  fRemoteController = nullptr;
  TBaseModule::Finalize();
}

void TVTModule::CreateMessageQueue() { fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this); }

void TVTModule::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "EXECUTE" || iMessage->GetDataCount() < 1) return;
  const std::string line = iMessage->GetData(0).AsString();
  // A line that is only the prefix is dropped as well, so the command passed on below has at least
  // one character.
  if (line.size() <= kNoVTPrefix.size() || line.compare(0, kNoVTPrefix.size(), kNoVTPrefix) != 0) return;
  // While a recorder window is open the line is dropped.
  if (IsStarted()) return;
  const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(Instance());
  // fRemoteController is held only as an observable, so the interface that executes commands is
  // fetched from the instance.
  if (const TRef<IRemoteController> remotes = instance ? instance->GetRemoteController() : nullptr)
    remotes->ExecuteCommand(line.substr(kNoVTPrefix.size()));
}

TVTOptions TVTModule::GetOptions() {
  BeginRead();
  const TVTOptions value = fOptions;
  EndRead();
  return value;
}

void TVTModule::SetOptions(const TVTOptions& iValue) {
  SetValue(fOptions, iValue);
}

std::string TVTModule::GetOutputFolder() {
  BeginRead();
  std::string value = fOutputFolder;
  EndRead();
  return value;
}

void TVTModule::SetOutputFolder(const std::string& iValue) {
  // The path is kept as given. Aliases are expanded only in Initialize, and WriteVTConfiguration
  // turns the folder back into its relative form, so callers pass a full path.
  SetValue(fOutputFolder, iValue);
}

TRef<IFileEncoderSettings> TVTModule::GetFileEncoderSettings() {
  // Must stay ahead of BeginRead: the load takes BeginUpdate on this same object.
  LoadSettings();
  BeginRead();
  TRef<IFileEncoderSettings> value = fFileEncoderSettings;
  EndRead();
  return value;
}

TProgressBarOptions TVTModule::GetProgressBarOptions() {
  BeginRead();
  const TProgressBarOptions value = fProgressBarOptions;
  EndRead();
  return value;
}

void TVTModule::SetProgressBarOptions(const TProgressBarOptions& iValue) {
  // Members outside the mask are dropped here, which keeps the value in line with the filtered
  // read in Initialize and the filtered write in WriteVTConfiguration.
  SetValue(fProgressBarOptions, iValue & kVTProgressBarMembers);
}

TRef<IBassFileDSPPluginList> TVTModule::GetDefaultEffects() {
  LoadSettings();
  BeginRead();
  TRef<IBassFileDSPPluginList> value(fDefaultEffects.Get());
  EndRead();
  return value;
}

// Only the step from 0 to 1 is announced: two windows opened one after the other give one
// "VT_START". The notification goes out after EndUpdate, so observers are not called from inside
// this update.
void TVTModule::VTStarted() {
  BeginUpdate();
  const bool first = fVTCount++ == 0;
  EndUpdate();
  if (first) Notify("VT_START");
}

void TVTModule::VTStopped() {
  BeginUpdate();
  // The first test keeps the count from going below zero on a surplus call. Going from 2 to 1 is
  // silent, from 1 to 0 sends "VT_STOP", and a call at 0 does nothing.
  const bool last = fVTCount > 0 && --fVTCount == 0;
  EndUpdate();
  if (last) Notify("VT_STOP");
}

bool TVTModule::IsStarted() {
  BeginRead();
  const bool value = fVTCount > 0;
  EndRead();
  return value;
}

}  // namespace tarvok
