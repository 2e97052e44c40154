// A bounded lock-free queue for plain values, the way the mixing thread talks to other threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace tarvok::audio {

// Many producers, many consumers, fixed capacity (a power of two) allocated up front. TryPush and
// TryPop never block, never allocate and take no lock: callable from the mixing thread.
template <class T>
class TBoundedQueue {
  static_assert(std::is_trivially_copyable_v<T>, "the queue carries plain values");

 public:
  explicit TBoundedQueue(size_t capacity) {
    size_t cap = 2;
    while (cap < capacity) cap *= 2;
    fMask = cap - 1;
    fCells = std::make_unique<TCell[]>(cap);
    for (size_t i = 0; i < cap; ++i) fCells[i].seq.store(i, std::memory_order_relaxed);
  }

  // False when the queue is full. Real-time safe.
  bool TryPush(const T& value) noexcept {
    size_t pos = fTail.load(std::memory_order_relaxed);
    for (;;) {
      TCell& c = fCells[pos & fMask];
      size_t seq = c.seq.load(std::memory_order_acquire);
      intptr_t diff = intptr_t(seq) - intptr_t(pos);
      if (diff == 0) {
        if (fTail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          c.value = value;
          c.seq.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;
      } else {
        pos = fTail.load(std::memory_order_relaxed);
      }
    }
  }

  // False when the queue is empty. Real-time safe.
  bool TryPop(T& value) noexcept {
    size_t pos = fHead.load(std::memory_order_relaxed);
    for (;;) {
      TCell& c = fCells[pos & fMask];
      size_t seq = c.seq.load(std::memory_order_acquire);
      intptr_t diff = intptr_t(seq) - intptr_t(pos + 1);
      if (diff == 0) {
        if (fHead.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          value = c.value;
          c.seq.store(pos + fMask + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;
      } else {
        pos = fHead.load(std::memory_order_relaxed);
      }
    }
  }

 private:
  struct TCell {
    std::atomic<size_t> seq;
    T value;
  };
  std::unique_ptr<TCell[]> fCells;
  size_t fMask = 0;
  alignas(64) std::atomic<size_t> fHead{0};
  alignas(64) std::atomic<size_t> fTail{0};
};

}  // namespace tarvok::audio
