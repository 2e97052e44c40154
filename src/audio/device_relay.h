// The capture relay: captured frames go from a real-time callback into a lock-free ring, and a
// capture thread hands them on in whole periods.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "audio/devices.h"
#include "audio/frame_stamp.h"
#include "classes/log_hooks.h"

namespace tarvok::audio {

class TBackendStream;

// Captured frames from a real-time callback to a capture thread: a single-producer ring of floats
// and a thread that hands whole periods to the consumer. A full ring drops the block and counts it.
class TCaptureRelay {
 public:
  using TSink = std::function<bool(const float* frames, int64_t count)>;
  TCaptureRelay(int chans, int64_t period, TSink sink)
      : fChans(chans), fPeriod(std::max<int64_t>(period, 1)), fCap(std::max<int64_t>(period * 64, 16384)),
        fRing(size_t(fCap) * chans), fBlock(size_t(fPeriod) * chans), fSink(std::move(sink)),
        fThread([this] { Run(); }) {}
  ~TCaptureRelay() {
    fStop.store(true);
    fWake.fetch_add(1);
    fWake.notify_one();
    fThread.join();
  }
  // Real-time: a copy, an atomic store and a futex wake.
  void Push(const float* in, int64_t frames) noexcept {
    const int64_t w = fWrite.load(std::memory_order_relaxed);
    if (fCap - (w - fRead.load(std::memory_order_acquire)) < frames) {
      fOverflows.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    for (int64_t f = 0; f < frames; ++f)
      std::memcpy(&fRing[size_t(((w + f) % fCap) * fChans)], in + f * fChans, size_t(fChans) * sizeof(float));
    fWrite.store(w + frames, std::memory_order_release);
    fWake.fetch_add(1, std::memory_order_release);
    fWake.notify_one();
  }
  uint64_t Overflows() const { return fOverflows.load(std::memory_order_relaxed); }

 private:
  void Run() {
    bool going = true;
    while (!fStop.load()) {
      const uint32_t seen = fWake.load(std::memory_order_acquire);
      int64_t r = fRead.load(std::memory_order_relaxed);
      while (going && fWrite.load(std::memory_order_acquire) - r >= fPeriod) {
        for (int64_t f = 0; f < fPeriod; ++f)
          std::memcpy(&fBlock[size_t(f * fChans)], &fRing[size_t(((r + f) % fCap) * fChans)],
                      size_t(fChans) * sizeof(float));
        r += fPeriod;
        fRead.store(r, std::memory_order_release);
        try {
          going = fSink(fBlock.data(), fPeriod);
        } catch (...) {
          SystemLog(lcError, "Audio capture: the record procedure raised an exception; capture goes on");
        }
      }
      if (!going) fRead.store(fWrite.load(std::memory_order_acquire), std::memory_order_release);
      fWake.wait(seen);
    }
  }
  const int fChans;
  const int64_t fPeriod, fCap;
  std::vector<float> fRing, fBlock;
  TSink fSink;
  std::atomic<int64_t> fWrite{0}, fRead{0};
  std::atomic<uint32_t> fWake{0};
  std::atomic<bool> fStop{false};
  std::atomic<uint64_t> fOverflows{0};
  std::thread fThread;
};

// Converts floats to the 16-bit samples the 16-bit procedures take.
inline void ToInt16(const float* in, int16_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = int16_t(std::lrint(std::clamp(in[i], -1.0f, 1.0f) * 32767.0f));
}

// Fills stats from a stream's counters plus extra under-runs.
void FillStats(const TBackendStream* s, uint64_t extra, TDeviceStats* stats);

// The driver role's stamp of a stream that a started output group pulls (JackSetGroupClock):
// clocked tells whether one does; false as well while no cycle has stamped it since the start. Takes
// the driver role's lock, which no device thread takes.
bool JackStreamStamp(DWORD stream, TFrameStamp::TValue& oValue, bool& oClocked);
// The endpoint role's stamp of a stream that a started output endpoint pulls (WasapiSetClock), as
// JackStreamStamp. Takes the endpoint role's lock, which no device thread takes.
bool EndpointStreamStamp(DWORD stream, TFrameStamp::TValue& oValue, bool& oClocked);

}  // namespace tarvok::audio
