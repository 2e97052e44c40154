// The ready-made effect plug-ins: amplification, dynamic amplification (automatic gain), the peak and
// the ratio compressor, and echo/delay, each one effect of the audio layer with its parameter list
// and the place of the channel word in the effect's block; and normalisation, which measures the
// whole input first and then lifts or lowers its peak to a target level.
#pragma once

#include "processing/dsp_plugin.h"

namespace tarvok {

class TAmplificationDSPPlugin : public TBaseBassFXDSPPlugin, public virtual IBassStreamDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TAmplificationDSPPlugin, ClassIDAttribute("Amplification"),
                          ClassDescriptionAttribute("Amplification"))
  TARVOK_SERIALIZABLE(TAmplificationDSPPlugin, TBaseBassFXDSPPlugin)
 public:
  using TBaseBassFXDSPPlugin::TBaseBassFXDSPPlugin;

 protected:
  void InitializeParameters() override;
};

// Offered for real-time chains only.
class TDynamicAmplificationDSPPlugin : public TBaseBassFXDSPPlugin, public virtual IBassStreamDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TDynamicAmplificationDSPPlugin, ClassIDAttribute("DynamicAmplification"),
                          ClassDescriptionAttribute("Dynamic amplification (AGC)"))
  TARVOK_SERIALIZABLE(TDynamicAmplificationDSPPlugin, TBaseBassFXDSPPlugin)
 public:
  using TBaseBassFXDSPPlugin::TBaseBassFXDSPPlugin;
  TBassDSPPluginCapabilities GetCapabilities() override { return {pcHandleStream}; }

 protected:
  void InitializeParameters() override;
};

class TCompressorDSPPlugin : public TBaseBassFXDSPPlugin, public virtual IBassStreamDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TCompressorDSPPlugin, ClassIDAttribute("Compressor"), ClassDescriptionAttribute("Compressor"))
  TARVOK_SERIALIZABLE(TCompressorDSPPlugin, TBaseBassFXDSPPlugin)
 public:
  using TBaseBassFXDSPPlugin::TBaseBassFXDSPPlugin;

 protected:
  void InitializeParameters() override;
};

class TAdvancedCompressorDSPPlugin : public TBaseBassFXDSPPlugin, public virtual IBassStreamDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TAdvancedCompressorDSPPlugin, ClassIDAttribute("AdvancedCompressor"),
                          ClassDescriptionAttribute("Advanced Compressor"))
  TARVOK_SERIALIZABLE(TAdvancedCompressorDSPPlugin, TBaseBassFXDSPPlugin)
 public:
  using TBaseBassFXDSPPlugin::TBaseBassFXDSPPlugin;

 protected:
  void InitializeParameters() override;
};

class TEchoDelayDSPPlugin : public TBaseBassFXDSPPlugin, public virtual IBassStreamDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TEchoDelayDSPPlugin, ClassIDAttribute("EchoDelay"), ClassDescriptionAttribute("Echo/Delay"))
  TARVOK_SERIALIZABLE(TEchoDelayDSPPlugin, TBaseBassFXDSPPlugin)
 public:
  using TBaseBassFXDSPPlugin::TBaseBassFXDSPPlugin;

 protected:
  void InitializeParameters() override;
};

// File chains only. Its measuring pass finds the largest absolute float sample of the whole input;
// the volume effect then gets DBToGain(TargetLevel) / peak. Material above full scale is measured
// as it is, so that it is brought down rather than clipped; a silent input keeps gain 1.0.
class TNormalizeDSPPlugin : public TBaseBassFXDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TNormalizeDSPPlugin, ClassIDAttribute("Normalize"), ClassDescriptionAttribute("Normalize"))
  TARVOK_SERIALIZABLE(TNormalizeDSPPlugin, TBaseBassFXDSPPlugin)
 public:
  using TBaseBassFXDSPPlugin::TBaseBassFXDSPPlugin;
  TBassDSPPluginCapabilities GetCapabilities() override { return {pcHandleFile, pcNeedsPreprocessing}; }
  // Reads the channel to its end (raising EAbort when the indicator is cancelled) and leaves it at
  // its start; the progress is stopped whatever happens.
  void Preprocess(uint32_t iChannel, const TRef<IProgressIndicator>& iProgressIndicator) override;
  // The measured peak as a fraction of full scale; 1.5 before any measuring pass.
  float GetPeakLevel() { return GetValue(fPeakLevel); }

 protected:
  void InitializeParameters() override;
  void AdjustParameter(int32_t iIndex, Variant& ioValue) override;

 private:
  float fPeakLevel = 1.5f;
};

}  // namespace tarvok
