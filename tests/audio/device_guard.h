// The backend cases of the allocation guard: a stream's render callback pulls a mixer over a
// buffered source (the engine's device path), once as it is, once with a heap call planted at the
// end of every period and once with one planted in the render callback; the guard must count nothing
// the first time and the planted calls after, whichever backend's thread runs the period.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "audio/bass.h"
#include "audio/buffered_source.h"
#include "audio/channel.h"
#include "audio/device_backends.h"
#include "audio/mixer.h"
#include "mixer_fixtures.h"
#include "support/alloc_guard.h"

namespace tarvok::test {

inline void PlantedHeapCall() {
  int* volatile p = new int(1);
  delete p;
}

// A 48 kHz stereo mixer playing a buffered constant, for a render callback to pull.
class TGuardedPull {
 public:
  TGuardedPull() {
    fMixer = BASS_Mixer_StreamCreate(48000, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
    fSource = BufferedStreamCreate(fSignals.Constant(48000, 2, 48000 * 60, 0.25f), 2000);
    EXPECT_TRUE(BufferedStreamPrebuffer(fSource, 0, 10000));
    EXPECT_TRUE(BASS_Mixer_StreamAddChannel(fMixer, fSource, 0));
  }
  ~TGuardedPull() {
    audio::SetDevicePeriodProbe(nullptr);
    BASS_StreamFree(fMixer);
    BASS_StreamFree(fSource);
    audio::CollectEndedSources();
  }
  TGuardedPull(const TGuardedPull&) = delete;
  TGuardedPull& operator=(const TGuardedPull&) = delete;

  audio::TStreamCallbacks Callbacks() { return audio::TStreamCallbacks{&Render, nullptr, this}; }
  HSTREAM Mixer() const { return fMixer; }

  // Runs periods periods of the stream (done counts its periods) under the guard, first as it is,
  // then with the planted heap calls, and checks what the guard saw each time. renders: the stream
  // pulls through Callbacks() (the silent output pulls the mixer itself).
  void Check(const std::function<uint64_t()>& done, int periods, bool renders = true) {
    SetAllocationWatch(&audio::OnMixingThread);
    {
      TAllocationGuard guard;
      ASSERT_TRUE(Run(done, periods)) << "the stream did not run " << periods << " periods";
      EXPECT_EQ(guard.Count(), 0) << guard.Report();
    }
    audio::SetDevicePeriodProbe(&PlantedHeapCall);
    {
      TAllocationGuard guard;
      ASSERT_TRUE(Run(done, periods)) << "the stream did not run " << periods << " periods";
      audio::SetDevicePeriodProbe(nullptr);
      EXPECT_GE(guard.Count(), 2) << "the guard missed the heap call planted in the period";
    }
    if (!renders) return;
    fPlantInRender.store(true);
    {
      TAllocationGuard guard;
      ASSERT_TRUE(Run(done, periods)) << "the stream did not run " << periods << " periods";
      fPlantInRender.store(false);
      EXPECT_GE(guard.Count(), 2) << "the guard missed the heap call planted in the render callback";
    }
  }

 private:
  static void Render(float* out, int64_t frames, void* user) {
    auto* self = static_cast<TGuardedPull*>(user);
    BASS_ChannelGetData(self->fMixer, out, DWORD(frames * 2 * 4));
    if (self->fPlantInRender.load()) PlantedHeapCall();
  }
  static bool Run(const std::function<uint64_t()>& done, int periods) {
    const uint64_t until = done() + uint64_t(periods);
    for (int i = 0; i < 30000 && done() < until; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done() >= until;
  }

  TSignals fSignals;
  HSTREAM fMixer = 0, fSource = 0;
  std::atomic<bool> fPlantInRender{false};
};

}  // namespace tarvok::test
