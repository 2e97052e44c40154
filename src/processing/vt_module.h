// TVTModule: the module "VT" (description "Voice Tracking"). It owns the voice-tracking settings of
// category "VoiceTracking", declares the recorder's four logical devices ("VT_PlayerA", "VT_PlayerB",
// "VT_Mic" as input and "VT_Mic" as the monitor output), counts the open recorder windows, publishes
// the "VT ..." command list and runs "NOVT <command>" lines only while no recorder window is open.
// The GUI adds the recorder's configuration page through the module's registrations
// (AddModuleRegistration("VT", ...)).
//
//   instance->AddModule(MakeRef<TVTModule>(instance));   // after the audio module
//   remotes->ExecuteCommand("NOVT PLAYER 1-1 START");     // runs "PLAYER 1-1 START" unless voice tracking is open
#pragma once

#include <mutex>
#include <string>

#include "processing/dsp_plugin_list.h"
#include "processing/file_encoder.h"
#include "services/vt_module.h"

namespace tarvok {

class ITarvokInstance;

// The output folder as stored: "$DATAFOLDER\VoiceTracks".
inline constexpr const char* kVTDefaultFolder = "$DATAFOLDER\\VoiceTracks";
inline constexpr TVTOptions kVTDefaultOptions{vtoShowTitle, vtoAdjustPlayerVolume};
inline constexpr TProgressBarOptions kVTDefaultProgressBar{pboEnabled, pboRamp, pboSplit};
// The members of the progress-bar options the module keeps.
inline constexpr TProgressBarOptions kVTProgressBarMembers{pboEnabled, pboRamp, pboSplit, pboNearestRamp};

class TVTModule : public TBaseModule, public virtual IVTModule {
 public:
  explicit TVTModule(const TRef<IInstanceData>& iInstance);

  // "Voice Tracking".
  std::string GetDescription() override;
  // The fifteen "VT ..." commands.
  TRef<IStrings> GetCommandList() override;
  // Reads the configuration, declares the devices, observes the remote controller and runs what the
  // GUI registered for "VT".
  void Initialize() override;
  void Finalize() override;

  TVTOptions GetOptions() override;
  void SetOptions(const TVTOptions& iValue) override;
  std::string GetOutputFolder() override;
  void SetOutputFolder(const std::string& iValue) override;
  TRef<IFileEncoderSettings> GetFileEncoderSettings() override;
  TProgressBarOptions GetProgressBarOptions() override;
  void SetProgressBarOptions(const TProgressBarOptions& iValue) override;
  TRef<IBassFileDSPPluginList> GetDefaultEffects() override;
  void VTStarted() override;
  void VTStopped() override;
  bool IsStarted() override;

 protected:
  void CreateMessageQueue() override;
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  // The format and the default effects from the configuration, once.
  void LoadSettings();

  std::once_flag fSettingsLoaded;
  int fVTCount = 0;
  TVTOptions fOptions = kVTDefaultOptions;
  std::string fOutputFolder;
  TRef<IFileEncoderSettings> fFileEncoderSettings;
  TProgressBarOptions fProgressBarOptions = kVTDefaultProgressBar;
  TRef<TBassFileDSPPluginList> fDefaultEffects;
  TRef<IObservable> fRemoteController;
};

// A stored folder with a leading "$DATAFOLDER\" (or its older name "$ROOTFOLDER\") made the root folder.
std::string ExpandVTFolder(const TRef<ITarvokInstance>& iInstance, const std::string& iStored);

// Writes category "VoiceTracking" from iModule: the encoder settings and "Folder" (the root folder as
// "$DATAFOLDER\") in "Output", "Options", "ProgressBar" (its four members) and the numbered
// "DefaultEffect" sections; "Recorder" stays as it is.
void WriteVTConfiguration(const TRef<ITarvokInstance>& iInstance, IVTModule& iModule);

}  // namespace tarvok
