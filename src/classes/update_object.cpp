// Update objects: nested updates, change bits and notification of observers.
#include "classes/update_object.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <random>

#include "classes/instance_data.h"
#include "classes/message_queue.h"
#include "classes/wake_batch.h"

namespace tarvok {

TObjectID NewObjectID() {
  // SplitMix64 over a per-thread sequence: a few multiplications per identifier, where a Mersenne
  // twister and its distribution cost hundreds of instructions (every item and metadata draws one).
  thread_local uint64_t state = [] {
    std::random_device entropy;
    return (static_cast<uint64_t>(entropy()) << 32) ^ entropy();
  }();
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // Each 32-bit half scaled to 0..0x7FFFFFFE.
  const uint64_t high = ((z >> 32) * 0x7FFFFFFFULL) >> 32;
  const uint64_t low = ((z & 0xFFFFFFFFULL) * 0x7FFFFFFFULL) >> 32;
  return static_cast<TObjectID>((high << 32) + low);
}

bool TUpdateObject::TObserverHandles::Add(TMessageHandle iHandle) {
  for (size_t i = 0; i < fCount; ++i)
    if ((*this)[i] == iHandle) return false;
  if (fCount < kInline)
    fInline[fCount] = iHandle;
  else
    fMore.push_back(iHandle);
  ++fCount;
  return true;
}

void TUpdateObject::TObserverHandles::Remove(TMessageHandle iHandle) {
  size_t index = 0;
  while (index < fCount && (*this)[index] != iHandle) ++index;
  if (index == fCount) return;
  for (size_t i = index; i + 1 < fCount; ++i) At(i) = At(i + 1);
  if (fCount > kInline) fMore.pop_back();
  --fCount;
}

TUpdateObject::TUpdateObject(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance, nullptr) {}

TUpdateObject::TUpdateObject(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iSharedLock)
    : TMutexInstanceObject(iInstance, iSharedLock), fObjectID(NewObjectID()) {}

void TUpdateObject::AddObserver(TMessageHandle iHandle) {
  std::lock_guard lock(fObserverLock);
  if (fObservers.Add(iHandle))
    fObserverCount.store(static_cast<uint32_t>(fObservers.Size()), std::memory_order_release);
}

void TUpdateObject::RemoveObserver(TMessageHandle iHandle) {
  std::lock_guard lock(fObserverLock);
  fObservers.Remove(iHandle);
  fObserverCount.store(static_cast<uint32_t>(fObservers.Size()), std::memory_order_release);
}

bool TUpdateObject::LockCurrent(int64_t iTimeout) { return tarvok::LockCurrent(fLockSwitch, fMutex, iTimeout); }

TMessageQueue* TUpdateObject::EnsureMessageQueue() {
  if (!fMessageQueueOnDemand) return fMessageQueue.get();
  LockCurrent(-1);
  try {
    if (!fMessageQueue && !fDeleting.load()) BindMessageQueue();
  } catch (...) {
    fMutex->Unlock();
    throw;
  }
  TMessageQueue* queue = fMessageQueue.get();
  fMutex->Unlock();
  return queue;
}

TMessageHandle TUpdateObject::GetMessageHandle() const {
  const_cast<TUpdateObject*>(this)->EnsureMessageQueue();
  return TInstanceObject::GetMessageHandle();
}

TRef<IMutex> TUpdateObject::CurrentLock() {
  std::lock_guard guard(fLockSwitch);
  return fMutex;
}

void TUpdateObject::BeginUpdate() {
  LockCurrent(-1);
  if (fUpdateCount++ == 0) {
    try {
      DoBeginUpdate();
    } catch (...) {
      --fUpdateCount;
      fMutex->Unlock();
      throw;
    }
  }
}

bool TUpdateObject::BeginUpdateWithTimeout(uint32_t iTimeout) {
  if (!LockCurrent(iTimeout)) return false;
  if (fUpdateCount++ == 0) {
    try {
      DoBeginUpdate();
    } catch (...) {
      --fUpdateCount;
      fMutex->Unlock();
      throw;
    }
  }
  return true;
}

void TUpdateObject::EndUpdate() {
  std::exception_ptr error;
  if (!fInUpdateLoop && !fDeleting.load() && fUpdateCount == 1) {
    fInUpdateLoop = true;
    try {
      DoEndUpdate();
      bool changed = (fChanged & cdInvalidate) != 0;
      CheckChanged(changed);
      if (changed) IncUpdateState();
      NotifyChange();
    } catch (...) {
      error = std::current_exception();
    }
    fChanged = 0;
    fInUpdateLoop = false;
  }
  --fUpdateCount;
  fMutex->Unlock();
  if (error) std::rethrow_exception(error);
}

void TUpdateObject::CheckChanged(bool& ioChanged) {
  if (fChanged != 0) ioChanged = true;
}

void TUpdateObject::IncUpdateState() {
  if (fUpdateState == std::numeric_limits<int32_t>::max())
    fUpdateState = 0;
  else
    ++fUpdateState;
}

void TUpdateObject::NotifyChange() {
  if (fChanged != 0 && !fChangeMessage.empty() && HasReceivers())
    PostToObservers(NewMessage(fChangeMessage, fObjectID, {Variant(fChanged)}));
}

void TUpdateObject::Invalidate() {
  BeginUpdate();
  fChanged |= cdInvalidate;
  EndUpdate();
}

void TUpdateObject::SetSharedLock(const TRef<IMutex>& iValue) {
  // Giving an object the lock it already has changes nothing, and must not wait for that lock.
  if (iValue) {
    std::lock_guard guard(fLockSwitch);
    if (iValue.Get() == fMutex.Get()) return;
  }
  // Tried first: an object made a moment ago (a part made on demand under its owner's lock) has a
  // lock no other thread can hold yet, and taking it is no order. Contended, the wait is one.
  if (!LockCurrent(0)) LockCurrent(-1);
  TRef<IMutex> old = fMutex;
  if (iValue && iValue.Get() == old.Get()) {  // switched to it meanwhile
    old->Unlock();
    return;
  }
  TRef<IMutex> lock = iValue;
  bool holdsNew = false;
  try {
    if (!lock) {
      lock = MakeRef<TMutex>();
      if constexpr (lockorder::kCompiled)
        if (!TLockOrderPrivateBuild::Defer(lock, OrderClass())) lock->NameLockClass(OrderClass());
    }
    // The new lock is held until the parts (an item's markers, a list's entries) have moved with
    // the object: another thread that takes the object through it must not find a part still on the
    // old lock, which this thread holds and may hold on while it waits for that other thread. A new
    // lock of our own is free; a shared one is normally held by the caller already (the list the
    // object joins, the owner of a part). A try, so no order: where it fails the switch goes ahead
    // as before.
    holdsNew = lock->TryLock();
    DoSetSharedLock(lock);
  } catch (...) {
    if (holdsNew) lock->Unlock();
    old->Unlock();
    throw;
  }
  if (holdsNew) lock->Unlock();
  old->Unlock();
}

void TUpdateObject::DoSetSharedLock(const TRef<IMutex>& iValue) {
  TRef<IMutex> previous = iValue;
  {
    std::lock_guard guard(fLockSwitch);
    fMutex.Swap(previous);
  }
}

int32_t TUpdateObject::GetUpdateState() {
  BeginRead();
  int32_t state = fUpdateState;
  EndRead();
  return state;
}

TRef<IStrings> TUpdateObject::GetTempData() {
  BeginUpdate();
  if (!fTempData) fTempData = NewStrings();
  TRef<IStrings> data = fTempData;
  EndUpdate();
  return data;
}

TRef<IInterface> TUpdateObject::GetOwner() {
  BeginRead();
  TRef<IInterface> owner(fOwner);
  EndRead();
  return owner;
}

void TUpdateObject::SetOwner(IInterface* iValue) {
  BeginUpdate();
  try {
    if (fOwner != iValue) {
      IInterface* old = fOwner;
      fOwner = iValue;
      if (TMessageQueue* queue = fAutoObserveOwner ? EnsureMessageQueue() : nullptr) {
        TMessageHandle handle = queue->GetHandle();
        if (auto* observable = InterfaceCast<IObservable>(old)) observable->RemoveObserver(handle);
        if (auto* observable = InterfaceCast<IObservable>(iValue)) observable->AddObserver(handle);
      }
      fChanged |= cdOwner;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TUpdateObject::MarkDeleting() {
  LockCurrent(-1);
  fDeleting.store(true);
  fMutex->Unlock();
}

bool TUpdateObject::HasReceivers() {
  if (fObserverCount.load(std::memory_order_acquire) != 0) return true;
  TRef<IMessageDispatcher> dispatcher = fInstance->GetMessageDispatcher();
  return dispatcher && dispatcher->HasCatchAll();
}

void TUpdateObject::Notify(const std::string& iMessageType) {
  if (HasReceivers()) PostToObservers(NewMessage(iMessageType, fObjectID));
}

void TUpdateObject::NotifyWithData(const std::string& iMessageType, TVariantArray iData) {
  if (HasReceivers()) PostToObservers(NewMessage(iMessageType, fObjectID, std::move(iData)));
}

void TUpdateObject::PostToObservers(const TRef<IBaseMessage>& iMessage) {
  TRef<IMessageDispatcher> dispatcher = fInstance->GetMessageDispatcher();
  // The observers as they stand now, posted to outside the monitor: a receiver that runs in this
  // thread (or blocks) holds up no one who adds or removes an observer meanwhile. Most objects have
  // one or two observers: those fit without an allocation.
  constexpr size_t kInline = 8;
  std::array<TMessageHandle, kInline> inlineHandles;
  std::vector<TMessageHandle> manyHandles;
  const TMessageHandle* handles = inlineHandles.data();
  size_t count = 0;
  {
    std::lock_guard lock(fObserverLock);
    count = fObservers.Size();
    if (count > kInline) {
      manyHandles.resize(count);
      handles = manyHandles.data();
    }
    TMessageHandle* copy = count > kInline ? manyHandles.data() : inlineHandles.data();
    for (size_t i = 0; i < count; ++i) copy[i] = fObservers[i];
  }
  TWakeBatch batch;
  for (size_t i = 0; i < count; ++i) dispatcher->PostMessage(handles[i], iMessage);
  dispatcher->BroadcastMessage(iMessage);
}

void TUpdateObject::SetFloatValueDetails(double& iField, double iValue, uint32_t iDetails, double iEpsilon) {
  BeginUpdate();
  double epsilon = iEpsilon;
  if (epsilon == 0) epsilon = std::max(std::min(std::fabs(iField), std::fabs(iValue)) * 1e-19, 1e-19);
  if (!(std::fabs(iField - iValue) <= epsilon)) {
    iField = iValue;
    fChanged |= iDetails;
  }
  EndUpdate();
}

}  // namespace tarvok
