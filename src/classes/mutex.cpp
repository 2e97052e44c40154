// The recursive lock behind every update object.
#include "classes/mutex.h"

#include <algorithm>
#include <chrono>

#include "platform/exceptions.h"

namespace tarvok {

namespace {
constexpr uint32_t kHeld = 1;
constexpr uint32_t kWaiter = 2;
}  // namespace

bool TMutex::Reenter() {
  if (fOwner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
  ++fDepth;
  return true;
}

void TMutex::Owned() {
  fOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  fDepth = 1;
}

bool TMutex::TryAcquire(bool iWaiter) {
  uint32_t state = fState.load(std::memory_order_relaxed);
  for (;;) {
    // A newcomer queues behind registered waiters: while one waits, the lock changes hands only
    // under fGuard, so the thread that releases it is done with this object before anyone can take
    // the lock and free it.
    if ((state & kHeld) != 0 || (!iWaiter && state != 0)) return false;
    const uint32_t taken = iWaiter ? (state | kHeld) - kWaiter : kHeld;
    if (fState.compare_exchange_weak(state, taken, std::memory_order_acquire, std::memory_order_relaxed)) {
      Owned();
      return true;
    }
  }
}

bool TMutex::Wait(int64_t iTimeout) {
  std::unique_lock guard(fGuard);
  fState.fetch_add(kWaiter, std::memory_order_seq_cst);
  auto acquired = [&] { return TryAcquire(true); };
  if (iTimeout < 0) {
    fFree.wait(guard, acquired);
    return true;
  }
  if (fFree.wait_for(guard, std::chrono::milliseconds(iTimeout), acquired)) return true;
  fState.fetch_sub(kWaiter, std::memory_order_relaxed);
  return false;
}

// The checker sees the outermost level only: taking the lock again is no order.
void TMutex::Lock() {
  if (Reenter()) return;
  const TLockClass* cls = fClass.load(std::memory_order_relaxed);
  LockOrderBeforeBlocking(this, cls);
  if (!TryAcquire(false)) Wait(-1);
  LockOrderAcquired(this, cls);
}

// A timed wait gives up instead of deadlocking: its callers have a retry path, so it adds no order.
bool TMutex::LockWithTimeout(uint32_t iTimeout) {
  if (Reenter()) return true;
  if (!TryAcquire(false) && !Wait(iTimeout)) return false;
  LockOrderAcquired(this, fClass.load(std::memory_order_relaxed));
  return true;
}

bool TMutex::TryLock() {
  if (Reenter()) return true;
  if (TryAcquire(false)) {
    LockOrderAcquired(this, fClass.load(std::memory_order_relaxed));
    return true;
  }
  // Free but with waiters registered: taken through the guard as a waiter would.
  std::lock_guard guard(fGuard);
  uint32_t state = fState.load(std::memory_order_relaxed);
  while ((state & kHeld) == 0)
    if (fState.compare_exchange_weak(state, state | kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      Owned();
      LockOrderAcquired(this, fClass.load(std::memory_order_relaxed));
      return true;
    }
  return false;
}

void TMutex::BeforeBlockingLock() {
  if (fOwner.load(std::memory_order_relaxed) != std::this_thread::get_id())
    LockOrderBeforeBlocking(this, fClass.load(std::memory_order_relaxed));
}

void TMutex::NameLockClass(const TLockClass* iClass) {
  const TLockClass* expected = nullptr;
  if (iClass) fClass.compare_exchange_strong(expected, iClass);
}

void TMutex::Unlock() {
  if (fOwner.load(std::memory_order_relaxed) != std::this_thread::get_id())
    throw EAssertionFailed("Unlock of a mutex that the calling thread does not hold");
  if (--fDepth > 0) return;
  LockOrderReleased(this, fClass.load(std::memory_order_relaxed));
  fOwner.store(std::thread::id(), std::memory_order_relaxed);
  // Nobody waits: one exchange, and nothing of this object is touched after it (the next owner may
  // drop the last reference to it at once).
  uint32_t state = kHeld;
  if (fState.compare_exchange_strong(state, 0, std::memory_order_release, std::memory_order_relaxed)) return;
  // Released and notified under the guard: a waiter takes the lock only under it, and a newcomer
  // queues behind the waiters, so no one can take the lock and free this object before the guard is
  // released.
  std::lock_guard guard(fGuard);
  fState.fetch_and(~kHeld, std::memory_order_release);
  fFree.notify_one();
}

void TSpinGuard::WaitFree() noexcept {
  // Held for a few instructions only: a short look, then the processor goes to others.
  for (int i = 0; fTaken.load(std::memory_order_relaxed); ++i)
    if (i >= 64) std::this_thread::yield();
}

bool LockCurrent(TSpinGuard& iGuard, const TRef<IMutex>& iCurrent, int64_t iTimeout) {
  // A blocking take is one for the order of the locks even when the try below gets the lock at once.
  if (iTimeout < 0 && lockorder::Armed()) {
    TRef<IMutex> lock;
    {
      std::lock_guard guard(iGuard);
      lock = iCurrent;
    }
    lock->BeforeBlockingLock();
  }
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

bool TSwitchableMutex::HeldByCaller() {
  TRef<IMutex> target;
  {
    std::lock_guard guard(fGuard);
    target = fTarget;
  }
  return target->HeldByCaller();
}

namespace {
thread_local TLockOrderPrivateBuild* tPrivateBuild = nullptr;
}  // namespace

TLockOrderPrivateBuild::TLockOrderPrivateBuild() {
  if constexpr (lockorder::kCompiled) {
    fOuter = tPrivateBuild;
    tPrivateBuild = this;
  }
}

TLockOrderPrivateBuild::~TLockOrderPrivateBuild() {
  if constexpr (lockorder::kCompiled) {
    tPrivateBuild = fOuter;
    if (fOuter) {
      for (auto& deferred : fDeferred) fOuter->fDeferred.push_back(std::move(deferred));
      return;
    }
    for (const auto& [lock, cls] : fDeferred) lock->NameLockClass(cls);
  }
}

bool TLockOrderPrivateBuild::Defer(const TRef<IMutex>& iLock, const TLockClass* iClass) {
  if constexpr (!lockorder::kCompiled) return false;
  TLockOrderPrivateBuild* scope = tPrivateBuild;
  if (!scope || !iLock || !iClass) return false;
  scope->fDeferred.emplace_back(iLock, iClass);
  return true;
}

}  // namespace tarvok
