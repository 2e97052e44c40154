// The bases of DSP plug-ins: attaching to a channel at a priority with the Enabled switch as the
// bypass, level meters before and after the plug-in, typed numeric parameters stored under their
// names, and plug-ins backed by one effect of the audio layer whose parameter block is built from
// the parameter values.
//
// A plug-in installs its effect exactly while it is attached (channel not 0) and turned on (enabled
// and active); a disabled one keeps its channel and priority with nothing installed. A concrete
// effect plug-in names its effect and parameters:
//
//   class TGainPlugin : public TBaseBassFXDSPPlugin, public virtual IBassStreamDSPPlugin {
//     TARVOK_CLASS_ATTRIBUTES(TGainPlugin, ClassIDAttribute("Gain"), ClassDescriptionAttribute("Gain"))
//     TARVOK_SERIALIZABLE(TGainPlugin, TBaseBassFXDSPPlugin)
//    public:
//     using TBaseBassFXDSPPlugin::TBaseBassFXDSPPlugin;
//    protected:
//     void InitializeParameters() override {
//       fFXType = BASS_FX_BFX_VOLUME;
//       fChannelParamPos = 0;                              // BASS_BFX_VOLUME {lChannel, fVolume}
//       fParameterList = {{"Gain", Tr("Gain (dB)"), ptDBAsLinear, -60.0, 20.0, 0.0}};
//     }
//   };
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "processing/dsp_interfaces.h"

namespace tarvok {

// Every plug-in can take the measuring call of file chains; which chains offer a class is decided by
// the interface it is registered under with the factory (IBassStreamDSPPlugin, IBassFileDSPPlugin).
class TBaseBassDSPPlugin : public TConfigObject, public virtual IBassFileDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TBaseBassDSPPlugin, ClassIDAttribute("BaseBassDSPPlugin"))
  TARVOK_SERIALIZABLE(TBaseBassDSPPlugin, TConfigObject)
 public:
  using TConfigObject::TConfigObject;

  // [pcHandleFile, pcHandleStream] here.
  TBassDSPPluginCapabilities GetCapabilities() override;
  // Removes the plug-in from its old channel, stores channel and priority, and installs it on the
  // new channel when it is turned on. Raises what the installation raises (EBassAudio).
  void Attach(uint32_t iChannel, int32_t iPriority) override;
  void Detach() override;
  // Removes and installs again on the same channel, whatever the turned-on state.
  void Reattach();
  // Meters at the priority one above (before) and one below (after) the plug-in's.
  TRef<ILevelInfo> GetLevelBefore() override;
  TRef<ILevelInfo> GetLevelAfter() override;
  // Nothing here.
  void Preprocess(uint32_t iChannel, const TRef<IProgressIndicator>& iProgressIndicator) override;

  uint32_t GetAttachedChannel() { return GetValue(fAttachedChannel); }
  int32_t GetAttachedPriority() { return GetValue(fAttachedPriority); }

 protected:
  // Install on and remove from fAttachedChannel; called under the plug-in's lock. Nothing here.
  virtual void DoAttach() {}
  virtual void DoDetach() {}
  void DoActivate() override;
  void DoDeactivate() override;

  uint32_t fAttachedChannel = 0;
  int32_t fAttachedPriority = 0;
  // True while the object runs and its effect, when attached, is installed.
  bool fIsTurnedOn = false;

 private:
  TRef<ILevelInfo> NewLevelMeter(int32_t iOffset);
};

class TBaseParameterizedDSPPlugin : public TBaseBassDSPPlugin, public virtual IParameterizedDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TBaseParameterizedDSPPlugin, ClassIDAttribute("BaseParameterizedDSPPlugin"))
  TARVOK_SERIALIZABLE(TBaseParameterizedDSPPlugin, TBaseBassDSPPlugin)
 public:
  using TBaseBassDSPPlugin::TBaseBassDSPPlugin;
  // InitializeParameters, then every value a copy of its default (as a double).
  void AfterConstruction() override;

  TDSPParameterList GetParameterList() override;
  Variant GetParameter(int32_t iIndex) override;
  // A value that differs numerically from the current one is stored as a double and marks
  // cdDSPParameter; one ApplyParameters follows at the end of the outermost update.
  void SetParameter(int32_t iIndex, const Variant& iValue) override;
  TDSPParameterValues GetAllParameters() override;
  void SetAllParameters(const TDSPParameterValues& iValue) override;

 protected:
  // Fills fParameterList and the class's effect settings.
  virtual void InitializeParameters() = 0;
  // Hands the current values to whatever the plug-in installed; nothing here.
  virtual void ApplyParameters() {}
  void IncUpdateState() override;
  // The inherited values, then each parameter under its name as a single ("." and 15 digits).
  TRef<IConfigValues> DoGetConfig() override;
  // Each parameter from its name, "." or "," as decimal point, the current value as default; sets
  // no change bit.
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;

  TDSPParameterList fParameterList;
  TDSPParameterValues fParameters;

 private:
  // Unlocked: stores iValue at iIndex when it differs.
  void StoreParameter(int32_t iIndex, const Variant& iValue);
};

class TBaseBassFXDSPPlugin : public TBaseParameterizedDSPPlugin, public virtual IBassFXDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TBaseBassFXDSPPlugin, ClassIDAttribute("BaseBassFXDSPPlugin"))
  TARVOK_SERIALIZABLE(TBaseBassFXDSPPlugin, TBaseParameterizedDSPPlugin)
 public:
  using TBaseParameterizedDSPPlugin::TBaseParameterizedDSPPlugin;
  // The handle of the installed effect; 0 when none is installed.
  uint32_t GetFX() { return GetValue(fFX); }

 protected:
  // Installs the effect (EBassAudio "BASS_ChannelSetFX: ..." when refused), then sends the values.
  void DoAttach() override;
  void DoDetach() override;
  // Sends the block: the 32-bit channel word -1 before the parameter fChannelParamPos (after the
  // last when it equals the count), each value as a single, ptDBAsLinear ones as linear gains. A
  // refused block is logged "%s (%s). Parameters: %s" and the effect keeps its values.
  void ApplyParameters() override;
  // May change one value on its way into the block; nothing here.
  virtual void AdjustParameter(int32_t iIndex, Variant& ioValue) {}

  // The block ApplyParameters sends, and the values as the log writes them (joined by " ").
  struct TParameterBlock {
    std::vector<uint32_t> Words;
    std::string Texts;
  };
  // Unlocked.
  TParameterBlock BuildParameterBlock();

  uint32_t fFXType = 0;
  int32_t fChannelParamPos = 0;
  uint32_t fFX = 0;
};

}  // namespace tarvok
