// The effects a channel can carry: amplification, volume envelope and echo.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/bass.h"

namespace tarvok::audio {

class TEffect {
 public:
  explicit TEffect(DWORD type) : fType(type) {}
  virtual ~TEffect() = default;
  DWORD Type() const { return fType; }
  // With the channel's lock, on a control thread: checks and takes the parameters (may allocate).
  // Sets the error code and returns false for values out of range.
  virtual bool SetParameters(const void* params, DWORD freq, DWORD chans) = 0;
  // With the channel's lock, on the pulling thread: frames delivered at position. Allocates nothing.
  virtual void Process(float* data, int64_t frames, DWORD chans, DWORD freq, int64_t position) = 0;

 private:
  DWORD fType;
};

// Whether an effect's channel mask (0 and BASS_BFX_CHANALL: every channel) takes channel chan.
inline bool EffectAppliesTo(int mask, DWORD chan) {
  return mask == 0 || mask == BASS_BFX_CHANALL || (chan < 32 && ((DWORD(mask) >> chan) & 1) != 0);
}

// Null with beIllegalType for a type that is not an effect of this layer.
std::shared_ptr<TEffect> CreateEffect(DWORD type);

// The channel-mix, automatic-gain and compressor effects (effects_dynamics.cpp); null with
// beIllegalType for other types.
std::shared_ptr<TEffect> CreateDynamicsEffect(DWORD type);

}  // namespace tarvok::audio
