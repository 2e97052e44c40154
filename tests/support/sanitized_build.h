// Whether the tests run in a sanitizer build, where every thread runs several times slower, so that
// a check of a rate holds only in the plain build.
#pragma once

#include <cstdint>

namespace tarvok::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// An output that loses a period (a pull that finds a source's lock held by a preempted thread, or
// its read-ahead run dry) plays silence there, and all that source plays after it comes that much
// later. A sanitizer's build loses periods often enough that a check of exact samples holds there
// only up to the first lost one. The first frame in [iFrom, iTo) of a run of at least iRun frames
// that sound nothing (iSilent(t)) where something should sound (iSounds(t)); iTo when there is
// none. A single silent frame is a zero crossing, not a lost period.
template <class TSilent, class TSounds>
int64_t FirstLostPeriod(int64_t iFrom, int64_t iTo, TSilent iSilent, TSounds iSounds, int64_t iRun = 64) {
  int64_t runStart = iFrom, run = 0;
  bool owed = false;
  for (int64_t t = iFrom; t < iTo; ++t) {
    if (!iSilent(t)) {
      run = 0;
      owed = false;
      continue;
    }
    if (run++ == 0) runStart = t;
    owed = owed || iSounds(t);
    if (run >= iRun && owed) return runStart;
  }
  return iTo;
}

}  // namespace tarvok::test
