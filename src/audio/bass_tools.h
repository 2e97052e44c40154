// The audio engine's thin layer over the audio library: its error type and texts, the check of a
// library call, option-to-flag conversions, speaker pairs and the file procedures over a stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "classes/interfaces.h"
#include "platform/exceptions.h"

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

// Mixing matrices and per-channel levels.
using TFloatArray = std::vector<float>;
using TLevelArray = std::vector<float>;

// A mixer channel as a device hands it to a source.
class IBassMixer : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{E72E375A-C483-4E93-9A1C-CB55F97C0C47}");
  virtual DWORD GetChannel() = 0;
  virtual int GetChannelCount() = 0;
  virtual int GetSamplerate() = 0;
  virtual int GetRegionCount() = 0;
};

// Clears the whole matrix, then routes inChans source channels onto outChans rows starting at entry
// offset (entry offset + row x inChans + col). Raises ERangeError when the block does not fit.
void BuildChannelMatrix(int inChans, int outChans, int offset, TFloatArray& matrix);
// How channel is mixed into region of mixer: flags 0, BASS_MIXER_DOWNMIX or BASS_MIXER_MATRIX with
// the matrix filled (a region beyond the mixer's leaves flags as they were).
void GetMixerMatrix(IBassMixer& mixer, DWORD channel, int region, TFloatArray& matrix, DWORD& flags);
// A decoding mixer of count channels feeding channels offset .. offset + count - 1 of parent. A count
// above the parent's channels raises EAssertionFailed, a range beyond them ERangeError; both before
// anything is made.
DWORD CreateSubMixer(DWORD parent, int offset, int count);

// The state of one level meter, shared between its owner and LevelDSPProc. Levels are written by
// the pulling thread and read by any thread without a lock (each entry is atomic).
struct TBassLevelData {
  int32_t ChannelCount = 0;
  std::vector<std::atomic<float>> Levels;  // peaks of the last complete window
  std::vector<float> TempLevels;           // running peaks of the window being collected
  int32_t WindowSize = 0;                  // frames per window: rate div 100
  int32_t CurSample = 0;
  int32_t NextChannel = 0;
  DWORD DSP = 0;
};
// The level DSP: collects the peaks of 10 ms windows (user is the TBassLevelData). Mixing path: no
// allocation, no lock.
void LevelDSPProc(HDSP handle, DWORD channel, void* buffer, DWORD length, void* user);
// Sets data up for the channel and attaches LevelDSPProc with the priority (BassCheck on failure).
void AttachLevelDSP(DWORD channel, TBassLevelData& data, int priority);
// A copy of the meter's current levels.
TLevelArray ReadLevels(const TBassLevelData& data);
// While set, GetChannelLevels reports no level.
extern std::atomic<bool> LevelReadingSuspended;
// Two levels of the channel (through its mixer when mixed) scaled by the gain of volumeDB; false
// while suspended or when the channel has no level.
bool GetChannelLevels(DWORD channel, bool mixed, TLevelArray& levels, float volumeDB);

// ---- Record-stream routines -------------------------------------------------------------------------

// The two channels of an input: the push stream that receives captured data and the input's own
// split of it, pulled after each push.
struct TRecordChannelPair {
  HSTREAM RecordChannel = 0;
  HSTREAM SplitChannel = 0;
};
// Puts length bytes into the pair's push stream, then drains its split in pulls of 2 x length
// bytes while each pull is full. Capture-callback path: the scratch buffer is the thread's own and
// grows only with the block size; the split's pull takes the split buffer's locks briefly.
void PushRecordData(const TRecordChannelPair& pair, const void* buffer, DWORD length);
// Waits (1 ms sleeps) until the split's source has buffered more than milliseconds (capped at the
// split buffer) or made no progress for 4 x milliseconds polls, then starts the split that far
// behind the source's newest data. Never call it on a callback thread.
void PrebufferSplitStream(DWORD split, int milliseconds);

}  // namespace tarvok
