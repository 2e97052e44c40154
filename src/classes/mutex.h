// IMutex: the recursive lock with timed and non-blocking acquisition that update objects share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "classes/interfaces.h"
#include "classes/lock_order.h"

namespace tarvok {

class IMutex : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{45938332-1313-4397-BFA0-64893252D286}");
  // Waits without limit. The holding thread may lock again and must unlock as often.
  virtual void Lock() = 0;
  // Waits up to iTimeout milliseconds; whether the lock was obtained.
  virtual bool LockWithTimeout(uint32_t iTimeout) = 0;
  // Obtains the lock only when it is free at once (or already held by the calling thread).
  virtual bool TryLock() = 0;
  virtual void Unlock() = 0;
  // Gives the lock its class for the lock-order checker (lock_order.h) unless it has one; a lock
  // that stands for another names nothing.
  virtual void NameLockClass(const TLockClass* iClass) {}
  // For the lock-order checker: the calling thread is about to wait for the lock (it may try first).
  virtual void BeforeBlockingLock() {}
  // Whether the calling thread holds the lock (false where the lock cannot tell).
  virtual bool HeldByCaller() { return false; }
};

// A recursive lock: one atomic word says whether it is held and how many threads wait for it, so that
// taking a free lock and releasing one that nobody waits for cost one compare-and-swap each; waiters
// sleep on a condition variable under a plain mutex. Taking it again and releasing an inner level
// touch only the owner's own fields: nested reads of objects sharing one lock cost no atomic
// read-modify-write.
class TMutex : public TInterfacedObject, public IMutex {
 public:
  // iClass: the lock's class for the lock-order checker; empty leaves it to NameLockClass.
  explicit TMutex(std::string_view iClass = {}) : fClass(iClass.empty() ? nullptr : LockClassNamed(iClass)) {}
  void Lock() override;
  bool LockWithTimeout(uint32_t iTimeout) override;
  bool TryLock() override;
  void Unlock() override;
  void NameLockClass(const TLockClass* iClass) override;
  void BeforeBlockingLock() override;
  bool HeldByCaller() override { return fOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  // Whether the calling thread holds the lock already; then it counts one level more.
  bool Reenter();
  // Takes the lock when it is free and nobody waits (or, for a waiter, when it is free): the caller
  // owns it then.
  bool TryAcquire(bool iWaiter);
  void Owned();
  // The wait of a thread that found the lock held; iTimeout < 0 waits without limit.
  bool Wait(int64_t iTimeout);

  std::mutex fGuard;
  std::condition_variable fFree;
  // Written by the owner only; only the owner ever finds its own identifier here, so a thread
  // reading it learns reliably whether it is the owner.
  std::atomic<std::thread::id> fOwner{};
  uint32_t fDepth = 0;  // the owner's alone
  // Bit 0: held; the rest: twice the number of threads waiting in Wait.
  std::atomic<uint32_t> fState{0};
  std::atomic<const TLockClass*> fClass;
};

// A guard of a few instructions (reading or replacing a reference to a lock, trying that lock at
// once): taking it when free is one exchange, releasing it one store; a thread that finds it taken
// yields until it is free. For std::lock_guard.
class TSpinGuard {
 public:
  void lock() noexcept {
    while (fTaken.exchange(true, std::memory_order_acquire)) WaitFree();
  }
  void unlock() noexcept { fTaken.store(false, std::memory_order_release); }

 private:
  void WaitFree() noexcept;

  std::atomic<bool> fTaken{false};
};

// Takes iCurrent, a lock that holders of it may replace under iGuard, and answers with the lock
// that is current once held (see TUpdateObject::LockCurrent).
bool LockCurrent(TSpinGuard& iGuard, const TRef<IMutex>& iCurrent, int64_t iTimeout);

// An IMutex that stands for a replaceable one, for holders that keep a lock of their own but must
// follow an owner's lock when it switches.
class TSwitchableMutex : public TInterfacedObject, public IMutex {
 public:
  explicit TSwitchableMutex(TRef<IMutex> iTarget) : fTarget(std::move(iTarget)) {}
  // The caller holds the current lock.
  void SetTarget(TRef<IMutex> iValue);
  void Lock() override { LockCurrent(fGuard, fTarget, -1); }
  bool LockWithTimeout(uint32_t iTimeout) override { return LockCurrent(fGuard, fTarget, iTimeout); }
  bool TryLock() override { return LockCurrent(fGuard, fTarget, 0); }
  void Unlock() override { fTarget->Unlock(); }
  bool HeldByCaller() override;

 private:
  TSpinGuard fGuard;
  TRef<IMutex> fTarget;
};

// Objects made on this thread while one of these lives are private copies and parts being built (an
// item's copy of its envelope, a working list made under the item's lock): their locks join the lock
// order only when the outermost such scope ends. Until then no other thread can reach them, so what
// this thread takes of them is no order. Objects that another thread may reach before the scope ends
// must not be made inside one.
//
//   TReadLock lock(*item);
//   TLockOrderPrivateBuild building;
//   copy = item->GetVolumeEnvelope()->Clone();   // the copy's lock is not yet ordered after the item
//
// Without the checker compiled in, it does nothing.
class TLockOrderPrivateBuild {
 public:
  TLockOrderPrivateBuild();
  ~TLockOrderPrivateBuild();
  TLockOrderPrivateBuild(const TLockOrderPrivateBuild&) = delete;
  TLockOrderPrivateBuild& operator=(const TLockOrderPrivateBuild&) = delete;

  // With a scope open on this thread: iLock is named iClass when the outermost scope ends, and true;
  // false when there is none.
  static bool Defer(const TRef<IMutex>& iLock, const TLockClass* iClass);

 private:
  TLockOrderPrivateBuild* fOuter = nullptr;
  std::vector<std::pair<TRef<IMutex>, const TLockClass*>> fDeferred;
};

// Holds an IMutex for a scope.
class TMutexLock {
 public:
  explicit TMutexLock(IMutex* iMutex) : fMutex(iMutex) { fMutex->Lock(); }
  ~TMutexLock() { fMutex->Unlock(); }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

 private:
  IMutex* fMutex;
};

}  // namespace tarvok
