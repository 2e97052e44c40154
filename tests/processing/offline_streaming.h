// The audio and streaming modules with the silent output on a clock of the caller's: the encoder's
// graph is rendered offline, one pass of the silent output at a time (the tests and the benchmarks).
#pragma once

#include <atomic>
#include <chrono>

#include "processing/streaming_module.h"
#include "sound/audio_module.h"

namespace tarvok::test {

// The audio module without sound cards, its silent output pulled by the test.
class TOfflineAudioModule : public TBassAudioModule {
 public:
  using TBassAudioModule::TBassAudioModule;
  std::atomic<int64_t> Now{0};

 protected:
  bool GetPlaybackDeviceInfo(int, BASS_DEVICEINFO&) override { return false; }
  bool GetRecordDeviceInfo(int, BASS_DEVICEINFO&) override { return false; }
  TRef<TBassNoAudioMixer> CreateNoAudioMixer(int32_t iBufferMs, int32_t) override {
    return MakeRef<TBassNoAudioMixer>(fInstance, iBufferMs,
                                      TBassNoAudioMixer::TClock([this] { return std::chrono::nanoseconds(Now.load()); }));
  }
  DWORD NoAudioSourceBufferMs() override { return 0; }
};

class TOfflineStreamingModule : public TBassStreamingModule {
 public:
  using TBassStreamingModule::TBassStreamingModule;

 protected:
  DWORD EncoderSourceBufferMs() override { return 0; }
};

}  // namespace tarvok::test
