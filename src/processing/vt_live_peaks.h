// TVTLivePeaks: the voice-track recorder's live waveform of the microphone, shared between the
// recording thread that computes it and the window that paints it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "services/services.h"

namespace tarvok {

// The live waveform of the microphone: one peak per pixel column over the last 10 seconds.
//
// HandleStreamData runs on the recorder's thread. It keeps the running peak to itself and touches
// the shared columns only under the mutex; Resize hands the new size over under the same mutex, and
// the recording thread picks it up at its next block. Nothing on that thread allocates.
class TVTLivePeaks {
 public:
  static constexpr double kSpanSeconds = 10;

  // One column per pixel, all 0 and none valid; iColumns < 1 shows nothing.
  void Resize(int iColumns, int32_t iSampleRate, int32_t iChannelCount, TSampleFormat iFormat);
  // A block of interleaved samples (floats, or 16-bit integers scaled by 1/32768).
  void HandleStreamData(const void* iBuffer, int32_t iByteCount);
  // The valid columns, oldest first.
  std::vector<float> Values() const;
  int Columns() const;
  // Runs iPaint under the mutex with the columns and the count of valid ones.
  void WithValues(const std::function<void(const std::vector<float>&, int)>& iPaint) const;

 private:
  void Publish(const float* iValues, int iCount, uint32_t iGeneration);

  mutable std::mutex fMutex;
  // Guarded by fMutex.
  std::vector<float> fData;
  int fCount = 0;
  int64_t fNewSamplesPerPixel = 0;
  TSampleFormat fNewFormat = sfFloat;
  uint32_t fGeneration = 0;
  // The recording thread's own.
  float fPeakValue = 0;
  int64_t fSampleCount = 0;
  int64_t fSamplesPerPixel = 0;
  TSampleFormat fFormat = sfFloat;
  uint32_t fSeenGeneration = 0;
};

}  // namespace tarvok
