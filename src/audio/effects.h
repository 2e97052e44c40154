// The effects a channel can carry: amplification, volume envelope and echo.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio/bass.h"

namespace tarvok::audio {

class TEffect {
 public:
  explicit TEffect(DWORD type) : fType(type) {}
  virtual ~TEffect();
  TEffect(const TEffect&) = delete;
  TEffect& operator=(const TEffect&) = delete;
  DWORD Type() const { return fType; }
  // On a control thread, without the channel's lock: checks the parameters and prepares what the
  // pull takes (this may allocate), then hands it over through a one-slot exchange; a change the
  // pull has not taken yet is replaced. Sets the error code and returns false for values out of
  // range.
  bool SetParameters(const void* params, DWORD freq, DWORD chans);
  // With the channel's lock, on the pulling thread: takes new parameters, if any, then processes
  // frames delivered at position. Allocates and frees nothing: what the new parameters replace goes
  // to the service thread.
  void Process(float* data, int64_t frames, DWORD chans, DWORD freq, int64_t position);

 protected:
  // What Prepare makes for Apply; an effect derives its own.
  struct TParams {
    virtual ~TParams() = default;
  };
  template <class T>
  struct TValues final : TParams {
    explicit TValues(const T& v) : values(v) {}
    T values;
  };
  // Control side (calls are serialised): null with the error code set for bad parameters.
  virtual std::unique_ptr<TParams> Prepare(const void* params, DWORD freq, DWORD chans) = 0;
  // Pull side: takes what p holds; whatever the effect held before and must be freed goes into p.
  virtual void Apply(TParams& p) = 0;
  // Pull side: no allocation, no lock.
  virtual void Run(float* data, int64_t frames, DWORD chans, DWORD freq, int64_t position) = 0;

 private:
  static void DeleteParams(void* params, DWORD);

  DWORD fType;
  std::atomic<TParams*> fPending{nullptr};
  std::mutex fPrepare;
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
