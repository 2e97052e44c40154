// Where a played channel stood when an output's last period began: the channel's frame, the
// period's callback time on the steady clock and the stream's latency, published by the device
// thread and read by any thread without a lock (a sequence lock: the writer never waits, a reader
// tries again while a write is under way).
//
//   stamp.Write(key, frame, SteadyNs(), latencyNs);   // device thread, each period
//   TFrameStamp::TValue v;
//   if (stamp.Read(v) && v.key == key) heard = v.HeardAt(SteadyNs(), rate);
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "audio/bass.h"  // DWORD

namespace tarvok::audio {

inline int64_t SteadyNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class TFrameStamp {
 public:
  struct TValue {
    uint64_t key = 0;      // what the stamp belongs to, the writer's choice (0: nothing yet)
    int64_t frame = 0;     // the channel's frame at the first frame of the period's block
    int64_t stampNs = 0;   // the period's callback, steady clock
    int64_t latencyNs = 0; // from the callback to the block's first frame being heard

    // The frame heard at nowNs: the block's first frame is heard latencyNs after the callback, and
    // the frames go on at rate from there.
    int64_t HeardAt(int64_t nowNs, DWORD rate) const {
      return frame + std::llround(double(nowNs - stampNs - latencyNs) * double(rate) / 1e9);
    }
  };

  // Device thread: real-time safe (atomic stores only).
  void Write(uint64_t key, int64_t frame, int64_t stampNs, int64_t latencyNs) noexcept {
    const uint32_t seq = fSeq.load(std::memory_order_relaxed);
    fSeq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    fKey.store(key, std::memory_order_relaxed);
    fFrame.store(frame, std::memory_order_relaxed);
    fStampNs.store(stampNs, std::memory_order_relaxed);
    fLatencyNs.store(latencyNs, std::memory_order_relaxed);
    fSeq.store(seq + 2, std::memory_order_release);
  }
  void Clear() noexcept { Write(0, 0, 0, 0); }

  // Any thread; false while nothing was written.
  bool Read(TValue& oValue) const noexcept {
    for (;;) {
      const uint32_t before = fSeq.load(std::memory_order_acquire);
      if (before & 1) continue;
      oValue.key = fKey.load(std::memory_order_relaxed);
      oValue.frame = fFrame.load(std::memory_order_relaxed);
      oValue.stampNs = fStampNs.load(std::memory_order_relaxed);
      oValue.latencyNs = fLatencyNs.load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (fSeq.load(std::memory_order_relaxed) == before) return oValue.key != 0;
    }
  }

 private:
  std::atomic<uint32_t> fSeq{0};
  std::atomic<uint64_t> fKey{0};
  std::atomic<int64_t> fFrame{0};
  std::atomic<int64_t> fStampNs{0};
  std::atomic<int64_t> fLatencyNs{0};
};

}  // namespace tarvok::audio
