// The process-wide pseudo-random generator.
#include "classes/random_numbers.h"

#include <atomic>
#include <chrono>

namespace tarvok {
namespace {

// Keeps one 32-bit seed for the whole process and draws from it without a lock. The seed is a
// function-local static, so the clock is read at the first draw or the first SetProcessRandomSeed,
// whichever comes first.
std::atomic<uint32_t>& ProcessSeed() {
  static std::atomic<uint32_t> seed{ClockRandomSeed()};
  return seed;
}

}  // namespace

uint32_t ClockRandomSeed() {
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

uint32_t ProcessRandom(uint32_t iRange) {
  std::atomic<uint32_t>& seed = ProcessSeed();
  uint32_t current = seed.load(std::memory_order_relaxed);
  uint32_t next = 0;
  uint32_t draw = 0;
  do {
    // A failed exchange puts the newer seed into current, so next and draw must be computed afresh
    // in each round.
    next = current;
    draw = DrawRandom(next, iRange);
  } while (!seed.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return draw;
}

void SetProcessRandomSeed(uint32_t iSeed) { ProcessSeed().store(iSeed, std::memory_order_relaxed); }

}  // namespace tarvok
