// The live waveform's peaks.
#include "processing/vt_live_peaks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace tarvok {

// Reduces a sample stream to peaks and keeps the newest in a sliding window for the painter.
// Resize posts size and format and raises fGeneration; HandleStreamData adopts them at its next
// block, gathers peaks without the lock and passes batches to Publish, which drops those of an
// older generation.
void TVTLivePeaks::Resize(int iColumns, int32_t iSampleRate, int32_t iChannelCount, TSampleFormat iFormat) {
  const int columns = std::max(iColumns, 0);
  // Allocated before the lock is taken; after the swap it holds the old columns, which are freed
  // once the lock is gone.
  std::vector<float> data(size_t(columns), 0.0f);
  // Counts the samples of all channels: 44100 Hz stereo over 500 columns gives 882000 / 500 =
  // 1764. Zero columns give 0, which makes HandleStreamData return early.
  const int64_t perPixel =
      columns > 0 ? std::max<int64_t>(1, int64_t(iSampleRate) * iChannelCount * int64_t(kSpanSeconds) / columns) : 0;
  std::lock_guard lock(fMutex);
  fData.swap(data);
  fCount = 0;
  fNewSamplesPerPixel = perPixel;
  fNewFormat = iFormat;
  ++fGeneration;
}

void TVTLivePeaks::HandleStreamData(const void* iBuffer, int32_t iByteCount) {
  uint32_t generation;
  {
    std::lock_guard lock(fMutex);
    generation = fGeneration;
    if (generation != fSeenGeneration) {
      fSeenGeneration = generation;
      fSamplesPerPixel = fNewSamplesPerPixel;
      fFormat = fNewFormat;
      fPeakValue = 0;
      fSampleCount = 0;
    }
  }
  if (fSamplesPerPixel <= 0 || !iBuffer || iByteCount <= 0) return;
  // New columns gather here and go out under the lock when it is full and at the end.
  float local[256];
  int count = 0;
  auto take = [&](float iValue) {
    // The level of a sample is its magnitude: a signal below zero shows as much as one above.
    fPeakValue = std::max(fPeakValue, std::fabs(iValue));
    // A column may span blocks, since its peak and count live in fields.
    if (++fSampleCount >= fSamplesPerPixel) {
      local[count++] = fPeakValue;
      fPeakValue = 0;
      fSampleCount = 0;
      if (count == int(std::size(local))) {
        Publish(local, count, generation);
        count = 0;
      }
    }
  };
  if (fFormat == sfFloat) {
    const int32_t n = iByteCount / 4;
    const auto* bytes = static_cast<const unsigned char*>(iBuffer);
    for (int32_t i = 0; i < n; ++i) {
      float v;
      std::memcpy(&v, bytes + size_t(i) * 4, 4);
      // An infinity would otherwise become its column's peak.
      take(std::isfinite(v) ? v : 0.0f);
    }
  } else {
    const int32_t n = iByteCount / 2;
    const auto* bytes = static_cast<const unsigned char*>(iBuffer);
    for (int32_t i = 0; i < n; ++i) {
      int16_t v;
      std::memcpy(&v, bytes + size_t(i) * 2, 2);
      take(float(v) / 32768.0f);
    }
  }
  if (count > 0) Publish(local, count, generation);
}

void TVTLivePeaks::Publish(const float* iValues, int iCount, uint32_t iGeneration) {
  std::lock_guard lock(fMutex);
  // Values of a size that has since been replaced are dropped.
  if (iGeneration != fGeneration) return;
  const int columns = int(fData.size());
  if (columns == 0) return;
  // Only the newest values fit: of 256 values for 100 columns, the last 100 stay.
  if (iCount >= columns) {
    std::copy(iValues + (iCount - columns), iValues + iCount, fData.begin());
    fCount = columns;
    return;
  }
  // With 500 columns, 400 valid and 256 new, shortfall is 156: the oldest 156 go, 244 move to the
  // front and the new ones fill up to 500.
  const int shortfall = fCount + iCount - columns;
  if (shortfall > 0) {
    std::copy(fData.begin() + shortfall, fData.begin() + fCount, fData.begin());
    fCount -= shortfall;
  }
  std::copy(iValues, iValues + iCount, fData.begin() + fCount);
  fCount += iCount;
}

std::vector<float> TVTLivePeaks::Values() const {
  std::lock_guard lock(fMutex);
  return std::vector<float>(fData.begin(), fData.begin() + fCount);
}

int TVTLivePeaks::Columns() const {
  std::lock_guard lock(fMutex);
  return int(fData.size());
}

// iPaint must not call back into this object, as the mutex is not recursive, and the recording
// thread waits in Publish while it paints.
void TVTLivePeaks::WithValues(const std::function<void(const std::vector<float>&, int)>& iPaint) const {
  std::lock_guard lock(fMutex);
  iPaint(fData, fCount);
}

}  // namespace tarvok
