// The downmix plug-ins: each output channel of a channel gets a chosen set of its source channels,
// mixed by the layer's channel-mix effect. Three fixed kinds turn stereo pairs into mono; the custom
// kind holds a free 30 × 30 routing matrix stored as "Channel1".."Channel30" (the mask of the
// sources of each output, bit n-1 for source n).
#pragma once

#include <array>
#include <cstdint>

#include "processing/dsp_plugin.h"

namespace tarvok {

inline constexpr int kDownmixChannels = 30;
// Per output channel 1..30 the mask of its sources.
using TInternalDownmixMatrix = std::array<uint32_t, kDownmixChannels>;
// [output 1..30][source 1..30], stored row by row.
using TDownmixMatrix = std::array<std::array<bool, kDownmixChannels>, kDownmixChannels>;

class ICustomDownmixDSPPlugin : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6C75C323-E3E7-4889-9896-D7810401FC0A}");
  virtual TDownmixMatrix GetMatrix() = 0;
  // Always re-applied to an installed effect, the same matrix too.
  virtual void SetMatrix(const TDownmixMatrix& iValue) = 0;
};

class TBaseDownmixDSPPlugin : public TBaseBassDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TBaseDownmixDSPPlugin, ClassIDAttribute("BaseDownmixDSPPlugin"))
  TARVOK_SERIALIZABLE(TBaseDownmixDSPPlugin, TBaseBassDSPPlugin)
 public:
  // The identity: every output takes its own source.
  explicit TBaseDownmixDSPPlugin(const TRef<IInstanceData>& iInstance);
  TInternalDownmixMatrix GetInternalMatrix() { return GetValue(fMatrix); }
  uint32_t GetFX() { return GetValue(fFX); }

 protected:
  // Installs the channel-mix effect (EBassAudio "BASS_ChannelSetFX: ..." when refused), then the matrix.
  void DoAttach() override;
  void DoDetach() override;
  // Re-applies the matrix to an installed effect after a change marked cdDSPParameter.
  void IncUpdateState() override;
  // Hands the matrix to the installed effect; a refusal is logged "%s (%s)", never raised.
  void ApplyMatrix();
  // Outputs 2k-1 and 2k (k = 1..15) take the sources of iMask shifted to the pair.
  void SetPairMatrix(uint32_t iMask);

  TInternalDownmixMatrix fMatrix{};
  uint32_t fFX = 0;
};

class TLeftChannelOnlyDSPPlugin : public TBaseDownmixDSPPlugin, public virtual IBassStreamDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TLeftChannelOnlyDSPPlugin, ClassIDAttribute("LeftChannelOnly"),
                          ClassDescriptionAttribute("Stereo to mono (left channel only)"),
                          ClassCategoryAttribute("Downmix"))
  TARVOK_SERIALIZABLE(TLeftChannelOnlyDSPPlugin, TBaseDownmixDSPPlugin)
 public:
  explicit TLeftChannelOnlyDSPPlugin(const TRef<IInstanceData>& iInstance);
};

class TRightChannelOnlyDSPPlugin : public TBaseDownmixDSPPlugin, public virtual IBassStreamDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TRightChannelOnlyDSPPlugin, ClassIDAttribute("RightChannelOnly"),
                          ClassDescriptionAttribute("Stereo to mono (right channel only)"),
                          ClassCategoryAttribute("Downmix"))
  TARVOK_SERIALIZABLE(TRightChannelOnlyDSPPlugin, TBaseDownmixDSPPlugin)
 public:
  explicit TRightChannelOnlyDSPPlugin(const TRef<IInstanceData>& iInstance);
};

class TStereoToMonoDSPPlugin : public TBaseDownmixDSPPlugin, public virtual IBassStreamDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TStereoToMonoDSPPlugin, ClassIDAttribute("StereoToMono"),
                          ClassDescriptionAttribute("Stereo to mono (left + right)"), ClassCategoryAttribute("Downmix"))
  TARVOK_SERIALIZABLE(TStereoToMonoDSPPlugin, TBaseDownmixDSPPlugin)
 public:
  explicit TStereoToMonoDSPPlugin(const TRef<IInstanceData>& iInstance);
};

class TCustomDownmixDSPPlugin : public TBaseDownmixDSPPlugin,
                                public virtual IBassStreamDSPPlugin,
                                public virtual ICustomDownmixDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TCustomDownmixDSPPlugin, ClassIDAttribute("CustomDownmix"),
                          ClassDescriptionAttribute("Custom downmix/remap"), ClassCategoryAttribute("Downmix"))
  TARVOK_SERIALIZABLE(TCustomDownmixDSPPlugin, TBaseDownmixDSPPlugin)
 public:
  using TBaseDownmixDSPPlugin::TBaseDownmixDSPPlugin;
  TDownmixMatrix GetMatrix() override;
  void SetMatrix(const TDownmixMatrix& iValue) override;

 protected:
  // The inherited values, then "Channel1".."Channel30".
  TRef<IConfigValues> DoGetConfig() override;
  // A key that is missing or no number keeps its entry; sets no change bit.
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;
};

}  // namespace tarvok
