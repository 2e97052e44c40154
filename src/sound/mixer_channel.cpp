// The mixer wrapper's release and the level meter's DSP.
#include "sound/mixer_channel.h"

#include "audio/devices.h"

#include "classes/log_hooks.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

TBassMixer::TBassMixer(const TRef<IInstanceData>& iInstance, TBassMixerSetup iSetup)
    : TUpdateObject(iInstance), fSetup(std::move(iSetup)) {
  // A failed query leaves fInfo zeroed, so GetChannelCount and GetSamplerate report 0 instead of
  // leftover memory.
  if (!BASS_ChannelGetInfo(fSetup.Channel, &fInfo)) fInfo = BASS_CHANNELINFO{};
}

void TBassMixer::BeforeDestruction() {
  // The exchange empties the member before the call, so the callback runs at most once; whatever
  // it captured is let go at the end of this block, before the base class tears down.
  if (TBassMixerReleaseEvent release = std::exchange(fSetup.OnRelease, nullptr)) {
    try {
      release(fSetup.MixerID);
    } catch (const std::exception& e) {
      SystemLog(lcError, Format(Tr("Error releasing an audio output: %s"), e.what()));
    }
  }
  TUpdateObject::BeforeDestruction();
}

void JoinDeviceMixer(DWORD iMixer, DWORD iChannel, DWORD iMatrixFlags, const TFloatArray& iMatrix, bool iPaused) {
  bool added;
  const DWORD paused = iPaused ? BASS_MIXER_PAUSE : 0;
  if (iMatrixFlags == BASS_MIXER_MATRIX) {
    added = BASS_Mixer_StreamAddChannel(iMixer, iChannel, BASS_MIXER_MATRIX | BASS_MIXER_PAUSE | BASS_MIXER_BUFFER);
    if (added) {
      BASS_Mixer_ChannelSetMatrix(iChannel, iMatrix);
      // The add above forces the pause flag, so it is cleared here unless the caller asked for a
      // paused join.
      if (!iPaused) BASS_Mixer_ChannelFlags(iChannel, 0, BASS_MIXER_PAUSE);
    }
  } else {
    added = BASS_Mixer_StreamAddChannel(iMixer, iChannel, iMatrixFlags | BASS_MIXER_BUFFER | paused);
  }
  // A source that did not join would count as playing while nothing is heard.
  BassCheck("BASS_Mixer_StreamAddChannel", added);
}

TBassLevelInfo::TBassLevelInfo(const TRef<IInstanceData>& iInstance, DWORD iChannel, int iPriority)
    : TUpdateObject(iInstance), fChannel(iChannel) {
  // The DSP works on fLevelData whenever the channel is pulled, so this object must stay in place
  // until BeforeDestruction has removed it.
  AttachLevelDSP(fChannel, fLevelData, iPriority);
  BassCheck("BASS_ChannelSetDSP", fLevelData.DSP != 0);
}

void TBassLevelInfo::BeforeDestruction() {
  // The layer waits for a pull that runs the DSP, so the data may go once this returns.
  if (fLevelData.DSP != 0) BASS_ChannelRemoveDSP(fChannel, fLevelData.DSP);
  // Zero marks the DSP as gone, so the handle is not removed a second time.
  fLevelData.DSP = 0;
  TUpdateObject::BeforeDestruction();
}

bool TBassLevelInfo::GetLevels(TLevelArray& oLevels) {
  oLevels = ReadLevels(fLevelData);
  return true;
}

bool MixerSoundingFrame(DWORD iMixer, TSoundingFrame& oNow) {
  int64_t frame = 0;
  BASS_CHANNELINFO info;
  // oNow is written only after both queries succeed; on false the caller's value is unchanged.
  if (iMixer == 0 || !BASS_ChannelGetInfo(iMixer, &info) || !ChannelHeardFrame(iMixer, frame)) return false;
  oNow = {.Mixer = iMixer, .Frame = frame, .Rate = info.freq, .Period = 0};
  return true;
}

}  // namespace tarvok
