// The watchdog's view of the lock-order checker (lock_order.h): which threads have held a lock for
// longer than a bound. For stress runs; the checker must be armed, or nothing is seen.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tarvok::lockorder {

struct TLongHold {
  std::string thread;     // the thread's name when it first took a checked lock
  std::string lockClass;  // its outermost lock held
  double seconds;         // held for so long
  std::string held;       // every lock it holds, outermost first: "playlist 0x5581…, source 0x5581…"
  std::string waitsFor;   // the lock it waits for, if it waits for one of ours
};

std::vector<TLongHold> LocksHeldLongerThan(std::chrono::milliseconds iBound);

}  // namespace tarvok::lockorder
