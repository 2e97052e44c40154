// The recursive lock behind every update object.
#include "classes/mutex.h"

#include <chrono>

#include "classes/exceptions.h"

namespace tarvok {

void TMutex::Lock() {
  std::unique_lock guard(fGuard);
  auto self = std::this_thread::get_id();
  if (fDepth > 0 && fOwner == self) {
    ++fDepth;
    return;
  }
  fFree.wait(guard, [&] { return fDepth == 0; });
  fOwner = self;
  fDepth = 1;
}

bool TMutex::LockWithTimeout(uint32_t iTimeout) {
  std::unique_lock guard(fGuard);
  auto self = std::this_thread::get_id();
  if (fDepth > 0 && fOwner == self) {
    ++fDepth;
    return true;
  }
  if (!fFree.wait_for(guard, std::chrono::milliseconds(iTimeout), [&] { return fDepth == 0; })) return false;
  fOwner = self;
  fDepth = 1;
  return true;
}

bool TMutex::TryLock() {
  std::lock_guard guard(fGuard);
  auto self = std::this_thread::get_id();
  if (fDepth > 0) {
    if (fOwner != self) return false;
    ++fDepth;
    return true;
  }
  fOwner = self;
  fDepth = 1;
  return true;
}

void TMutex::Unlock() {
  // Notified under the guard: once the lock is free, another thread may take it, drop the last
  // reference and free this object (an object switching to a shared lock does), so nothing of it may
  // be touched after the guard is released.
  std::lock_guard guard(fGuard);
  if (fDepth == 0 || fOwner != std::this_thread::get_id())
    throw EAssertionFailed("Unlock of a mutex that the calling thread does not hold");
  if (--fDepth > 0) return;
  fOwner = std::thread::id();
  fFree.notify_one();
}

}  // namespace tarvok
