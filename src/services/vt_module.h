// IVTModule: the voice-tracking module as the recorder window, the console remotes and the
// configuration page see it: its options, the output folder and format of recorded tracks, the look
// of the recorder's progress bars, the effects every take runs through, and the count of open
// recorder windows.
//
//   TRef<IVTModule> vt = FindModule<IVTModule>(instance, false);
//   vt->VTStarted();     // the first open window posts "VT_START" to the module's observers
//   ...
//   vt->VTStopped();     // the last one closed posts "VT_STOP"
#pragma once

#include <string>

#include "classes/enums.h"
#include "classes/progress_bar_options.h"
#include "services/module.h"

namespace tarvok {

class IFileEncoderSettings;
class IBassFileDSPPluginList;

// A member's configuration key is its name without "vto".
TARVOK_ENUM(TVTOption, "vto", (vtoShowTitle, vtoAdjustPlayerVolume, vtoAutoFadeOutPlayerA),
            "Show artist and title of item A and B", "Adjust player volume", "Auto fadeout player A at Fade Out");
using TVTOptions = TSet<TVTOption>;

// The configuration category of voice tracking.
inline constexpr const char* ccVoiceTracking = "VoiceTracking";

class IVTModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{04830A23-A37C-49FC-A548-85CF7E9B95F2}");
  virtual TVTOptions GetOptions() = 0;
  // Notifies the module's observers when the value changed.
  virtual void SetOptions(const TVTOptions& iValue) = 0;
  // The folder with the data folder expanded.
  virtual std::string GetOutputFolder() = 0;
  virtual void SetOutputFolder(const std::string& iValue) = 0;
  // The module's own settings object (16-bit WAV until the configuration says otherwise).
  virtual TRef<IFileEncoderSettings> GetFileEncoderSettings() = 0;
  virtual TProgressBarOptions GetProgressBarOptions() = 0;
  virtual void SetProgressBarOptions(const TProgressBarOptions& iValue) = 0;
  // The chain run over every recorded take; the module's own list.
  virtual TRef<IBassFileDSPPluginList> GetDefaultEffects() = 0;
  // A recorder window opened or closed: the change from 0 to 1 posts "VT_START", from 1 to 0 "VT_STOP".
  virtual void VTStarted() = 0;
  virtual void VTStopped() = 0;
  // A recorder window is open.
  virtual bool IsStarted() = 0;
};

}  // namespace tarvok
