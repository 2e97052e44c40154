// The spin lock of the audio layer, for the few words that a mixing thread and another thread
// exchange together.
#pragma once

#include <sched.h>

#include <atomic>

namespace tarvok::audio {

bool OnMixingThread() noexcept;

// Tells the core that this thread spins (less power, and the other hyper-thread of the core runs on).
inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield" ::: "memory");
#endif
}

// Held for a handful of instructions (or one short copy) on either side, so that a mixing thread
// may take it; never held across a call that allocates, blocks or runs a callback. try_lock lets a
// mixing thread put off what another thread is in the middle of.
//
// Threads: lock() from any thread. A thread outside a mixing scope yields its core after a bounded
// spin, so that a real-time holder it competes with, or a holder preempted on the same core, gets
// on. A mixing thread only spins (with the pause instruction): yielding would hand its core to
// nobody of its priority. Where a mixing thread may do without the lock for one period (a lookup
// it can repeat at the next), it takes try_lock instead.
class TSpinLock {
 public:
  static constexpr int kSpinsBeforeYield = 128;
  static constexpr int kBriefTries = 64;

  void lock() noexcept {
    int spins = 0;
    while (fFlag.test_and_set(std::memory_order_acquire)) {
      while (fFlag.test(std::memory_order_relaxed)) {
        CpuRelax();
        if (++spins >= kSpinsBeforeYield && !OnMixingThread()) {
          spins = 0;
          sched_yield();
        }
      }
    }
  }
  bool try_lock() noexcept { return !fFlag.test_and_set(std::memory_order_acquire); }
  // A few tries with the pause instruction between them (a microsecond or so): enough for a holder
  // that is running, not for one the kernel preempted. Real-time safe.
  bool try_lock_briefly() noexcept {
    for (int i = 0; i < kBriefTries; ++i) {
      if (!fFlag.test(std::memory_order_relaxed) && try_lock()) return true;
      CpuRelax();
    }
    return false;
  }
  void unlock() noexcept { fFlag.clear(std::memory_order_release); }

 private:
  std::atomic_flag fFlag = ATOMIC_FLAG_INIT;
};

}  // namespace tarvok::audio
