// The spin lock of the audio layer, for the few words that a mixing thread and another thread
// exchange together.
#pragma once

#include <atomic>

namespace tarvok::audio {

// Held for a handful of instructions (or one short copy) on either side, so that a mixing thread
// may take it; never held across a call that allocates, blocks or runs a callback. try_lock lets a
// mixing thread put off what another thread is in the middle of.
class TSpinLock {
 public:
  void lock() noexcept {
    while (fFlag.test_and_set(std::memory_order_acquire)) {
      while (fFlag.test(std::memory_order_relaxed)) {
      }
    }
  }
  bool try_lock() noexcept { return !fFlag.test_and_set(std::memory_order_acquire); }
  void unlock() noexcept { fFlag.clear(std::memory_order_release); }

 private:
  std::atomic_flag fFlag = ATOMIC_FLAG_INIT;
};

}  // namespace tarvok::audio
