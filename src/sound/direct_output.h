// Where a channel of a direct output plays: the sound-card output, its speaker pair and the locker
// that keeps the output open, with the moves of such a channel between outputs and pairs.
//
//   TDirectOutput out = TDirectOutput::Open(card, 2);   // the output is open from here on
//   out.Select();                                       // this thread's streams go there
//   out.Bind(channel);                                   // plays on pair 2 wherever it is started
//   out.MoveTo(channel, otherDevice);                    // a playing channel moves between periods
#pragma once

#include <cstdint>

#include "sound/portaudio_output.h"

namespace tarvok {

// A logical output of a sound-card output in direct access: one speaker pair.
class IBassNativeDirectPlaybackDevice : public virtual IPlaybackDevice {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5E0A9C61-3B27-4F8D-A1C4-92D7E6B04F38}");
  virtual TRef<IBassNativePhysicalPlaybackDevice> GetPhysicalDevice() = 0;
  // 0 the default assignment, 1 front, 2 rear, 3 centre/LFE, n the channels 2n-1/2n.
  virtual int32_t GetSpeakers() = 0;
};

// Where a direct source plays: the output, the speaker pair, and the locker that keeps the output
// open while the source lives.
struct TDirectOutput {
  TRef<IBassNativePhysicalPlaybackDevice> PhysicalDevice;
  int32_t Speakers = 0;
  TRef<IInterface> Locker;

  // Takes a locker of the output (raises when it cannot be opened).
  static TDirectOutput Open(const TRef<IBassNativePhysicalPlaybackDevice>& iDevice, int32_t iSpeakers);
  // Selects the output for the calling thread; EBassAudio "BASS_SetDevice: error %d (device %d)".
  void Select() const;
  // Makes iChannel play on this output and pair, wherever it is started.
  void Bind(DWORD iChannel) const;
  // Moves iChannel (playing or not) to iTarget: a locker of the new output first, then the
  // channel, then the speaker pair; the old output is released only after the channel moved. On a
  // failure the channel stays where it was and nothing of the target is held.
  void MoveTo(DWORD iChannel, const TRef<IBassNativeDirectPlaybackDevice>& iTarget);
};

}  // namespace tarvok
