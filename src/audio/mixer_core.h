// The control calls of a mixer channel, as the layer's handle functions (mixer_calls.cpp) reach the
// mixing core (mixer.cpp).
//
//   std::shared_ptr<TMixerChannel> mixer = NewMixer(48000, 2, BASS_MIXER_END);   // then RegisterChannel
//   mixer->AddSource(source, BASS_MIXER_BUFFER, 0, 0);
//
// Each control call holds the mixer's lock only while it reads or changes the source list, never
// across a source's pull or seek, so that the mixing thread never waits long for it. A call that
// fails sets the layer's error code (SetError) and answers as its handle function does.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/channel.h"

namespace tarvok::audio {

// The channels a mixer (and each of its sources) may have.
inline constexpr DWORD kMaxMixerChans = 32;

class TMixerChannel : public TChannel {
 public:
  // Joins ch iStart frames after the mixer's current position for iLength frames (0: no limit).
  virtual bool AddSource(const std::shared_ptr<TChannel>& ch, DWORD flags, int64_t start, int64_t length) = 0;
  virtual bool RemoveSource(DWORD handle) = 0;
  // The source's flags after the change (0xFFFFFFFF for no source of this mixer).
  virtual DWORD SourceFlags(DWORD handle, DWORD flags, DWORD mask) = 0;
  virtual bool SetMatrix(DWORD handle, const std::vector<float>& matrix) = 0;
  // The source position the mixed output has reached; -1 for no source of this mixer.
  virtual int64_t SourcePosition(DWORD handle) = 0;
  virtual bool SetSourcePosition(DWORD handle, int64_t frame) = 0;
  // Node positions in bytes of the source; kept in frames.
  virtual bool SetEnvelope(DWORD handle, const BASS_MIXER_NODE* nodes, DWORD count) = 0;
  virtual bool SetEnvelopePos(DWORD handle, int64_t frame) = 0;
  virtual DWORD SourceLevel(DWORD handle) = 0;
  virtual HSYNC SetSourceSync(DWORD handle, DWORD type, int64_t frame, SYNCPROC proc, void* user) = 0;
  virtual bool RemoveSourceSync(DWORD handle, HSYNC sync) = 0;
};

// A new mixer channel of the format, not yet registered.
std::shared_ptr<TMixerChannel> NewMixer(DWORD freq, DWORD chans, DWORD flags);

// The mixer that holds the source channel ch, or null with the error code set.
std::shared_ptr<TMixerChannel> MixerOf(const std::shared_ptr<TChannel>& ch);

}  // namespace tarvok::audio
