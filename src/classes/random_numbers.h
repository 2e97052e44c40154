// The program's pseudo-random numbers: one linear congruential formula, and the process-wide
// generator that every random choice without a generator of its own draws from.
//
//   uint32_t seed = 1;
//   DrawRandom(seed, 10);      // seed becomes 134775814, the draw is 0
//   ProcessRandom(count);      // any index below count, safe from every thread
#pragma once

#include <cstdint>

namespace tarvok {

// One step of the formula: seed := seed × 134775813 + 1 (mod 2^32); the draw is the upper 32 bits
// of seed × iRange, so it lies in 0 .. iRange-1 (0 for a range of 0).
inline uint32_t DrawRandom(uint32_t& ioSeed, uint32_t iRange) {
  ioSeed = ioSeed * 134775813u + 1u;
  return static_cast<uint32_t>((static_cast<uint64_t>(ioSeed) * iRange) >> 32);
}

// A seed from the low 32 bits of the steady clock's count: what a generator of its own starts from
// when no seed is given, and where the process-wide generator starts.
uint32_t ClockRandomSeed();

// A draw from the process-wide generator. Its seed is replaced with a compare-and-swap, so draws of
// several threads never race; it starts from the steady clock.
uint32_t ProcessRandom(uint32_t iRange);
// Sets the process-wide seed.
void SetProcessRandomSeed(uint32_t iSeed);

}  // namespace tarvok
