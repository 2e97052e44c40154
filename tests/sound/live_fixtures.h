// Fixtures of the live-source tests: an input whose samples tell the frame they were captured at,
// an output the test renders, and how to read the one from the other.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/bass.h"
#include "audio/mixer.h"
#include "classes/update_object.h"
#include "sound/device_access.h"
#include "sound/record_device.h"
#include "sound/stream_data.h"
#include "source_fixtures.h"

namespace tarvok::test {

// A provider over a push stream of the test.
class TPushProvider : public TUpdateObject, public virtual IBassStreamDataProvider {
 public:
  TPushProvider(const TRef<IInstanceData>& iInstance, bool iFloat)
      : TUpdateObject(iInstance),
        Stream(BASS_StreamCreate(44100, 2, BASS_STREAM_DECODE | (iFloat ? BASS_SAMPLE_FLOAT : 0), STREAMPROC_PUSH,
                                 nullptr)) {}
  ~TPushProvider() override { BASS_StreamFree(Stream); }
  std::string GetDescription() override { return "push"; }
  DWORD GetClientStream() override { return Stream; }
  void FreeClientStream(DWORD) override { ++Freed; }
  bool HasDynamicTitle() override { return false; }
  std::string GetDynamicTitle() override { return ""; }
  HSTREAM Stream;
  int Freed = 0;
};

// A parent input whose samples count the frames it delivered: frame f carries f / 1e6 on both
// channels, so every output frame tells which input frame it was.
class TRampInput : public TInterfacedObject, public virtual IAudioDeviceAccess {
 public:
  explicit TRampInput(bool iFloat = true) : fFloat(iFloat) {}
  ~TRampInput() override {
    if (fStream) BASS_StreamFree(fStream);
  }
  DWORD AcquireDevice(int) override {
    ++Acquired;
    if (!fStream)
      fStream = BASS_StreamCreate(44100, 2, BASS_STREAM_DECODE | (fFloat ? BASS_SAMPLE_FLOAT : 0), &Proc, this);
    return fStream;
  }
  void ReleaseDevice(int) override { ++Released; }
  TRef<ILevelInfo> GetLevelInfo(int) override { return nullptr; }
  int Acquired = 0, Released = 0;

 private:
  static DWORD Proc(HSTREAM, void* buffer, DWORD length, void* user) {
    auto* self = static_cast<TRampInput*>(user);
    if (!self->fFloat) {
      std::memset(buffer, 0, length);
      return length;
    }
    auto* out = static_cast<float*>(buffer);
    for (DWORD i = 0; i + 1 < length / 4; i += 2, ++self->fFrame) out[i] = out[i + 1] = float(self->fFrame) / 1e6f;
    return length;
  }
  bool fFloat;
  int64_t fFrame = 0;
  HSTREAM fStream = 0;
};

// An output the test renders, as in the mix device tests.
class TRenderedOutput : public TUpdateObject, public virtual IAudioDeviceAccess {
 public:
  explicit TRenderedOutput(const TRef<IInstanceData>& iInstance)
      : TUpdateObject(iInstance), fMixer(BASS_Mixer_StreamCreate(44100, 2, 0)) {}
  ~TRenderedOutput() override { BASS_StreamFree(fMixer); }
  DWORD AcquireDevice(int) override { return fMixer; }
  void ReleaseDevice(int) override {}
  TRef<ILevelInfo> GetLevelInfo(int) override { return nullptr; }
  std::vector<float> Render(double iSeconds) { return audio::RenderFrames(fMixer, Frames(iSeconds), 441); }

 private:
  DWORD fMixer;
};

// The input frame an output frame carries (both channels alike), -1 for silence.
inline int64_t InputFrame(const std::vector<float>& iOut, int64_t iFrame) {
  const float v = iOut[size_t(iFrame * 2)];
  return v == 0 ? -1 : int64_t(std::llround(double(v) * 1e6));
}

}  // namespace tarvok::test
