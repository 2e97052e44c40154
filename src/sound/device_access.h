// How a logical device reaches the physical output or input it is a part of, and the check of the
// part a logical device takes.
#pragma once

#include <string>

#include "audio/bass.h"
#include "audio/bass_tools.h"
#include "classes/interfaces.h"
#include "platform/strformat.h"
#include "playlist/audio_source.h"

namespace tarvok {

// A physical device by sub-device number (a channel group, an endpoint's pair, ...). Acquisitions
// and releases balance; the device is open while any acquisition is outstanding.
class IAudioDeviceAccess : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9B7B9E25-4C40-4A15-A347-185A8DC66EEC}");
  // The stream to mix into (an output) or to split from (an input); opens the device on the first
  // acquisition and raises EBassAudio when it cannot.
  virtual DWORD AcquireDevice(int iSubDevice) = 0;
  virtual void ReleaseDevice(int iSubDevice) = 0;
  // The device's level meter; null while it is closed.
  virtual TRef<ILevelInfo> GetLevelInfo(int iSubDevice) = 0;
};

// Where an output's sound is at this moment, in frames of the mixer the output plays (its own
// mixer, which every logical device on it feeds): mix-time position syncs on Mixer fire at exactly
// those frames, so an event set for frame Frame + n x Rate / 1000 is heard n ms from now.
struct TSoundingFrame {
  DWORD Mixer = 0;
  int64_t Frame = 0;
  DWORD Rate = 0;
  // Frames of one period of the device (how far its mapping of frames to time can move in one step);
  // 0 when it does not say.
  DWORD Period = 0;
};

// An output that knows which of its mixer's frames is heard now.
//
// The clock, the same for every output: "the frame heard at time t" is the frame of the output's
// own mixer that a listener at the output hears at t, on the steady clock. An event set for frame
// Frame + (t' - t) x Rate (a start, the end of a fade) is then heard at t'. What each output counts:
//   - a card, JACK, PulseAudio or ALSA output: the frame its last period began with, plus the time
//     since that period's callback, less the whole way to the ear: the delay the sound system
//     reports for that period and our own buffers between the mixer and the device, never past what
//     the mixer handed on. Error: within one period (Period), plus what the sound system leaves out
//     of its report (a server's port latency below a plug-in).
//   - the silent output: a pull at T takes the frames due up to T, so its last frame is heard at T,
//     and the frames go on at the nominal rate until the next pull. Error: the rate of the steady
//     clock between two pulls, well under a frame.
// An output that cannot tell (closed, before its first period, a period whose delay the sound
// system could not read) says so by returning false: what is set then comes late, never early.
class IOutputClock : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6E0C4B1D-2A7F-4E93-B5C8-1F3D9A62E470}");
  // False while the output is closed or cannot tell (see above). Any thread; takes no lock the
  // output's device thread takes.
  virtual bool GetSoundingFrame(int iSubDevice, TSoundingFrame& oNow) = 0;
};

// For outputs whose device thread stamps the mixer it plays (iMixer, 0 while closed): the mixer, its
// frame heard now and its rate in oNow (the period is the caller's). False when it cannot tell: a
// mixer freed meanwhile is no channel any more, and a stopped device's stamps count for nothing.
bool MixerSoundingFrame(DWORD iMixer, TSoundingFrame& oNow);

// Raises EBassAudio "<iKind> <iID> has no physical device" without a parent, and "<iKind> <iID>: %d
// channels from channel %d cannot make %d regions" for a range that makes no sense (a negative
// offset, no channels, no regions, channels that are no multiple of the regions).
inline void CheckDevicePart(const char* iKind, const std::string& iID, bool iHasParent, int iOffset, int iCount,
                            int iRegions) {
  if (!iHasParent) throw EBassAudio(Format("%s %s has no physical device", iKind, iID.c_str()));
  if (iOffset < 0 || iCount < 1 || iRegions < 1 || iCount % iRegions != 0)
    throw EBassAudio(Format("%s %s: %d channels from channel %d cannot make %d regions", iKind, iID.c_str(), iCount,
                            iOffset, iRegions));
}

}  // namespace tarvok
