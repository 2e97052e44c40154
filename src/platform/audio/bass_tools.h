// The audio engine's thin layer over the audio library: its error type and texts, the check of a
// library call, option-to-flag conversions, speaker pairs and the file procedures over a stream.
#pragma once

#include <cstdint>
#include <string>

#include "classes/exceptions.h"
#include "platform/audio/bass.h"

namespace tarvok {

// The exception of the audio engine.
class EBassAudio : public Exception {
 public:
  using Exception::Exception;
};

// The text of a library error code; unknown codes give "BASS error %d".
std::string BassErrorText(int code);
// Raises EBassAudio "<operation>: <text of the thread's last error code>".
[[noreturn]] void RaiseBassError(const std::string& operation);
// Does nothing when ok; else RaiseBassError(operation).
void BassCheck(const std::string& operation, bool ok);

// Global options of the audio module.
enum TBassOption { boPitching, boStreamPrescan, boCacheRemoteFiles, boAsyncFileReading };
// Options of a native playback device.
enum TBassNativePlaybackDeviceOption {
  bnpdoForceMultichannel,
  bnpdoIgnoreSpeakers,
  bnpdoSampleSoftware,
  bnpdoSampleFloat,
  bnpdoKeepOpen
};
// Option sets: bit (1 << member).
using TBassOptions = uint32_t;
using TBassNativePlaybackDeviceOptions = uint32_t;
template <class E>
constexpr uint32_t OptionBit(E member) {
  return uint32_t(1) << unsigned(member);
}

DWORD BassOptionsToCreateFlags(TBassOptions options);
DWORD DeviceOptionsToSampleFlags(TBassNativePlaybackDeviceOptions options);
// The pair number in the speaker bits; pairs from 128 up raise ERangeError.
DWORD SpeakerFlags(uint8_t pair);
// "default", "front (1/2)", "rear (3/4)", "sub/center (5/6)", then "7/8", "9/10", ...
std::string SpeakerPairName(int pair);
// The bit of a channel counted from 1; channel 0 (or beyond 32) raises ERangeError.
DWORD ChannelMask(int channel);

// File procedures whose user pointer is an IStream* (which the caller keeps alive as long as the
// channel): close does nothing, length is the size, read reads at the position (a stream that
// raises ends the channel with an error), seek succeeds when the position lands on the offset.
extern const BASS_FILEPROCS StreamFileProcs;

}  // namespace tarvok
