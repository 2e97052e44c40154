// The periods an output lost, for the tests that compare what it played sample by sample: a run that
// lost one is run again, so that its exact checks judge where the engine placed its transitions, not
// how loaded the machine was.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>

#include "audio/buffered_source.h"
#include "audio/channel.h"

namespace tarvok::test {

// Periods left silent by a pull, or partly so by a read-ahead that ran dry, since the process started.
inline uint64_t LostPeriods() { return audio::MissedPeriods() + BufferedStreamUnderrunsInAll(); }

// Runs iRun (a play giving the periods it lost) again while a run loses periods, at most three times
// in all. A period that a pull leaves silent (it found a source's lock held by a thread the system
// preempted, or the source's read-ahead behind) delays all that source plays after it by that much,
// also where another source sounds on and no silence shows it: on a loaded machine that is the
// machine, not where the engine placed its transitions, so the exact checks are made on a run that
// lost nothing. A run that still loses after three goes is checked as it is.
template <class TRun>
void RunUntilNoPeriodIsLost(TRun iRun) {
  for (int go = 0; go < 3; ++go) {
    const uint64_t lost = iRun();
    if (lost == 0 || ::testing::Test::HasFailure()) return;
    std::cout << "the run lost " << lost << " periods; it runs again\n";
  }
}

}  // namespace tarvok::test
