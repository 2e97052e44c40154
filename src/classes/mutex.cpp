// The recursive lock behind every update object.
#include "classes/mutex.h"

#include <algorithm>
#include <chrono>

#include "platform/exceptions.h"

namespace tarvok {

bool TMutex::Reenter() {
  if (fOwner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
  ++fDepth;
  return true;
}

void TMutex::Lock() {
  if (Reenter()) return;
  std::unique_lock guard(fGuard);
  fFree.wait(guard, [&] { return fOwner.load(std::memory_order_relaxed) == std::thread::id(); });
  fOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  fDepth = 1;
}

bool TMutex::LockWithTimeout(uint32_t iTimeout) {
  if (Reenter()) return true;
  std::unique_lock guard(fGuard);
  if (!fFree.wait_for(guard, std::chrono::milliseconds(iTimeout),
                      [&] { return fOwner.load(std::memory_order_relaxed) == std::thread::id(); }))
    return false;
  fOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  fDepth = 1;
  return true;
}

bool TMutex::TryLock() {
  if (Reenter()) return true;
  std::lock_guard guard(fGuard);
  if (fOwner.load(std::memory_order_relaxed) != std::thread::id()) return false;
  fOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  fDepth = 1;
  return true;
}

void TMutex::Unlock() {
  if (fOwner.load(std::memory_order_relaxed) != std::this_thread::get_id())
    throw EAssertionFailed("Unlock of a mutex that the calling thread does not hold");
  if (--fDepth > 0) return;
  // Notified under the guard: once the lock is free, another thread may take it, drop the last
  // reference and free this object (an object switching to a shared lock does), so nothing of it may
  // be touched after the guard is released.
  std::lock_guard guard(fGuard);
  fOwner.store(std::thread::id(), std::memory_order_relaxed);
  fFree.notify_one();
}

bool LockCurrent(std::mutex& iGuard, const TRef<IMutex>& iCurrent, int64_t iTimeout) {
  // Usual case: the lock is free (or already ours). Tried under the guard, it cannot be replaced in
  // between, and once held no one replaces it, since that needs it.
  {
    std::lock_guard guard(iGuard);
    if (iCurrent->TryLock()) return true;
  }
  if (iTimeout == 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(iTimeout, 0));
  for (;;) {
    TRef<IMutex> lock;  // counted: the replacement may drop the last other reference while we wait
    {
      std::lock_guard guard(iGuard);
      lock = iCurrent;
    }
    if (iTimeout < 0) {
      lock->Lock();
    } else {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!lock->LockWithTimeout(static_cast<uint32_t>(std::max<int64_t>(left.count(), 0)))) return false;
    }
    {
      std::lock_guard guard(iGuard);
      if (lock.Get() == iCurrent.Get()) return true;
    }
    // Replaced while we waited: take the new one.
    lock->Unlock();
  }
}

void TSwitchableMutex::SetTarget(TRef<IMutex> iValue) {
  {
    std::lock_guard guard(fGuard);
    fTarget.Swap(iValue);
  }
  // The old target goes out of the guard.
}

}  // namespace tarvok
