// A mixer channel as a device hands it to a source (the wrapper's life holds one acquisition of the
// device), and the level meter of a channel.
//
//   TRef<TBassMixer> mixer = MakeRef<TBassMixer>(instance, TBassMixerSetup{
//       .Channel = subMixer, .RegionCount = 2, .OnRelease = [device](int id) { device->ReleaseDevice(id); }});
//   mixer->GetChannelCount();    // read once at creation
//   mixer = nullptr;             // OnRelease(0): the device may close
#pragma once

#include <functional>

#include "audio/bass_tools.h"
#include "classes/update_object.h"
#include "playlist/audio_source.h"
#include "sound/device_access.h"

namespace tarvok {

// Called once when the wrapper goes, with its mixer identifier; on the thread that drops the last
// reference.
using TBassMixerReleaseEvent = std::function<void(int iMixerID)>;

// What a wrapper is made of; named fields, so that channel, regions and identifier cannot be mixed up.
struct TBassMixerSetup {
  DWORD Channel = 0;
  int RegionCount = 1;
  TBassMixerReleaseEvent OnRelease{};
  int MixerID = 0;
  // The output's clock, asked for ClockSubDevice; null when the output cannot tell.
  TRef<IOutputClock> Clock{};
  int ClockSubDevice = 0;
};

class TBassMixer : public TUpdateObject, public virtual IBassMixer, public virtual IOutputClock {
  TARVOK_CLASS_ATTRIBUTES(TBassMixer, ClassIDAttribute("BassMixer"))
 public:
  // Reads the channel's format; a channel the layer does not know gives a wrapper of 0 channels, so
  // callers check the channel first. The wrapper never frees the channel.
  TBassMixer(const TRef<IInstanceData>& iInstance, TBassMixerSetup iSetup);
  // Calls OnRelease; an error of it goes to the system log.
  void BeforeDestruction() override;

  DWORD GetChannel() override { return fSetup.Channel; }
  int GetChannelCount() override { return int(fInfo.chans); }
  int GetSamplerate() override { return int(fInfo.freq); }
  int GetRegionCount() override { return fSetup.RegionCount; }
  // The output's clock (iSubDevice is the setup's); false without one.
  bool GetSoundingFrame(int iSubDevice, TSoundingFrame& oNow) override {
    return fSetup.Clock && fSetup.Clock->GetSoundingFrame(fSetup.ClockSubDevice, oNow);
  }

 private:
  TBassMixerSetup fSetup;
  BASS_CHANNELINFO fInfo;
};

// Joins iChannel to a device's mixer as its matrix flags say (GetMixerMatrix): with a matrix it is
// added paused until the matrix is in place, so that no frame is mixed by the default routing; its
// level can be read (BASS_MIXER_BUFFER). iPaused leaves it paused, for a start at an exact frame
// (BASS_Mixer_ChannelFlags from a mix-time sync). Raises EBassAudio "BASS_Mixer_StreamAddChannel: %s".
void JoinDeviceMixer(DWORD iMixer, DWORD iChannel, DWORD iMatrixFlags, const TFloatArray& iMatrix, bool iPaused = false);

// The peaks of the last complete 10 ms of each channel of a channel, read without a lock.
class TBassLevelInfo : public TUpdateObject, public virtual ILevelInfo {
  TARVOK_CLASS_ATTRIBUTES(TBassLevelInfo, ClassIDAttribute("BassLevelInfo"))
 public:
  // Attaches the level DSP with that priority; raises EBassAudio for a channel the layer refuses.
  TBassLevelInfo(const TRef<IInstanceData>& iInstance, DWORD iChannel, int iPriority);
  // Removes the DSP (nothing when the channel went first).
  void BeforeDestruction() override;

  int32_t GetLevelChannelCount() override { return fLevelData.ChannelCount; }
  // Always true: the last window's peaks, zeros before the first.
  bool GetLevels(TLevelArray& oLevels) override;

 private:
  DWORD fChannel;
  TBassLevelData fLevelData;
};

}  // namespace tarvok
