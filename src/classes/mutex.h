// IMutex: the recursive lock with timed and non-blocking acquisition that update objects share.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "classes/interfaces.h"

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
};

// A recursive monitor over a plain mutex and a condition variable; the owner and depth are kept
// here, so every wait is visible to thread checkers.
class TMutex : public TInterfacedObject, public IMutex {
 public:
  void Lock() override;
  bool LockWithTimeout(uint32_t iTimeout) override;
  bool TryLock() override;
  void Unlock() override;

 private:
  std::mutex fGuard;
  std::condition_variable fFree;
  std::thread::id fOwner;
  uint32_t fDepth = 0;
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
