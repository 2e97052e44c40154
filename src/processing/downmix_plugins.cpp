// The downmix plug-ins: their matrices, the channel-mix effect and the custom kind's configuration.
#include "processing/downmix_plugins.h"

#include <exception>

#include "audio/bass.h"
#include "audio/bass_tools.h"
#include "classes/log_hooks.h"
#include "platform/strformat.h"

namespace tarvok {

// Routes channels by bit masks: fMatrix holds one mask per output, in which bit s stands for the
// source with index s. The masks are filled first, DoAttach installs the mix effect and hands them
// over, and later changes reach it through IncUpdateState. fFX ties these steps together, zero
// meaning that no effect is installed. The identity set here is the custom kind's starting point,
// while the three fixed kinds overwrite it.
TBaseDownmixDSPPlugin::TBaseDownmixDSPPlugin(const TRef<IInstanceData>& iInstance) : TBaseBassDSPPlugin(iInstance) {
  for (int n = 0; n < kDownmixChannels; ++n) fMatrix[size_t(n)] = uint32_t(1) << n;
}

void TBaseDownmixDSPPlugin::SetPairMatrix(uint32_t iMask) {
  for (int k = 0; k < kDownmixChannels / 2; ++k) {
    // For iMask 0x3 and k = 1 this is 0xC, so the outputs with index 2 and 3 both mix sources 2
    // and 3. The largest shift is 28, so a two-bit mask still fits.
    const uint32_t sources = iMask << (2 * k);
    fMatrix[size_t(2 * k)] = sources;
    fMatrix[size_t(2 * k + 1)] = sources;
  }
}

void TBaseDownmixDSPPlugin::DoAttach() {
  fFX = BASS_ChannelSetFX(fAttachedChannel, BASS_FX_BFX_MIX, fAttachedPriority);
  BassCheck("BASS_ChannelSetFX", fFX != 0);
  ApplyMatrix();
}

void TBaseDownmixDSPPlugin::DoDetach() {
  if (fFX == 0) return;
  BASS_ChannelRemoveFX(fAttachedChannel, fFX);
  // Makes a second detach do nothing and keeps IncUpdateState from addressing the removed effect.
  fFX = 0;
}

void TBaseDownmixDSPPlugin::ApplyMatrix() {
  try {
    // The effect copies the masks it needs (one per output channel of the channel).
    const BASS_BFX_MIX block{reinterpret_cast<const int*>(fMatrix.data())};
    BassCheck("BASS_FXSetParameters", BASS_FXSetParameters(fFX, &block));
  } catch (const std::exception& e) {
    // As the error ends here, the effect stays installed and DoAttach still succeeds.
    SystemLog(lcError, Format("%s (%s)", e.what(), DoGetCaption().c_str()));
  }
}

void TBaseDownmixDSPPlugin::IncUpdateState() {
  TBaseBassDSPPlugin::IncUpdateState();
  if ((fChanged & cdDSPParameter) != 0 && fFX != 0) ApplyMatrix();
}

TLeftChannelOnlyDSPPlugin::TLeftChannelOnlyDSPPlugin(const TRef<IInstanceData>& iInstance)
    : TBaseDownmixDSPPlugin(iInstance) {
  SetPairMatrix(0x1);
}

TRightChannelOnlyDSPPlugin::TRightChannelOnlyDSPPlugin(const TRef<IInstanceData>& iInstance)
    : TBaseDownmixDSPPlugin(iInstance) {
  SetPairMatrix(0x2);
}

TStereoToMonoDSPPlugin::TStereoToMonoDSPPlugin(const TRef<IInstanceData>& iInstance)
    : TBaseDownmixDSPPlugin(iInstance) {
  SetPairMatrix(0x3);
}

// ---- TCustomDownmixDSPPlugin ---------------------------------------------------------------------

TDownmixMatrix TCustomDownmixDSPPlugin::GetMatrix() {
  TReadLock lock(*this);
  TDownmixMatrix matrix{};
  for (int o = 0; o < kDownmixChannels; ++o)
    for (int s = 0; s < kDownmixChannels; ++s) matrix[size_t(o)][size_t(s)] = (fMatrix[size_t(o)] >> s & 1) != 0;
  return matrix;
}

void TCustomDownmixDSPPlugin::SetMatrix(const TDownmixMatrix& iValue) {
  InUpdate(*this, [&] {
    for (int o = 0; o < kDownmixChannels; ++o) {
      // Starting from zero drops sources that are no longer chosen; sources 0 and 2 give 1 | 4 =
      // 5.
      uint32_t mask = 0;
      for (int s = 0; s < kDownmixChannels; ++s)
        if (iValue[size_t(o)][size_t(s)]) mask |= uint32_t(1) << s;
      fMatrix[size_t(o)] = mask;
    }
    // IncUpdateState tests this bit; without it an installed effect would keep its old masks.
    fChanged |= cdDSPParameter;
  });
}

TRef<IConfigValues> TCustomDownmixDSPPlugin::DoGetConfig() {
  TRef<IConfigValues> values = TBaseDownmixDSPPlugin::DoGetConfig();
  // Keys count from 1 and the array from 0: in the identity matrix "Channel3" is written as 4.
  for (int n = 1; n <= kDownmixChannels; ++n) values->WriteInteger(Format("Channel%d", n), int32_t(fMatrix[size_t(n - 1)]));
  return values;
}

void TCustomDownmixDSPPlugin::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseDownmixDSPPlugin::DoSetConfig(iConfig);
  if (!iConfig) return;
  for (int n = 1; n <= kDownmixChannels; ++n) {
    uint32_t& entry = fMatrix[size_t(n - 1)];
    // Passing the current entry as the default is what preserves it when the key is missing.
    entry = uint32_t(iConfig->ReadInteger(Format("Channel%d", n), int32_t(entry)));
  }
}

}  // namespace tarvok
