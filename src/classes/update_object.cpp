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
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> draw(0, 0x7FFFFFFE);
  uint64_t high = draw(random);
  uint64_t low = draw(random);
  return static_cast<TObjectID>((high << 32) + low);
}

TUpdateObject::TUpdateObject(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance, nullptr) {}

TUpdateObject::TUpdateObject(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iSharedLock)
    : TMutexInstanceObject(iInstance, iSharedLock), fObjectID(NewObjectID()) {}

void TUpdateObject::AddObserver(TMessageHandle iHandle) {
  std::lock_guard lock(fObserverLock);
  if (std::find(fObservers.begin(), fObservers.end(), iHandle) == fObservers.end()) fObservers.push_back(iHandle);
}

void TUpdateObject::RemoveObserver(TMessageHandle iHandle) {
  std::lock_guard lock(fObserverLock);
  auto it = std::find(fObservers.begin(), fObservers.end(), iHandle);
  if (it != fObservers.end()) fObservers.erase(it);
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
  if (iValue && iValue.Get() == CurrentLock().Get()) return;
  LockCurrent(-1);
  TRef<IMutex> old = fMutex;
  if (iValue && iValue.Get() == old.Get()) {  // switched to it meanwhile
    old->Unlock();
    return;
  }
  try {
    DoSetSharedLock(iValue ? iValue : TRef<IMutex>(MakeRef<TMutex>()));
  } catch (...) {
    old->Unlock();
    throw;
  }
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
  {
    std::lock_guard lock(fObserverLock);
    if (!fObservers.empty()) return true;
  }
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
    count = fObservers.size();
    if (count <= kInline) {
      std::copy(fObservers.begin(), fObservers.end(), inlineHandles.begin());
    } else {
      manyHandles = fObservers;
      handles = manyHandles.data();
    }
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
