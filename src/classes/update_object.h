// TUpdateObject: the base of every shared, observable object: one recursive lock for readers and
// writers, a word of pending change bits, and observers that get one change notification when the
// outermost update ends.
//
// How a class uses it: give each field a change bit of its own (the low bits; 0x08000000 and
// 0x04000000 are taken), set fields through SetValueDetails inside the object's lock, and let the
// outermost EndUpdate announce the OR of the bits:
//
//   class TCartPlayer : public TUpdateObject {
//     TARVOK_CLASS_ATTRIBUTES(TCartPlayer, ClassIDAttribute("CartPlayer"))
//    public:
//     static constexpr uint32_t cdTitle = 0x01, cdVolume = 0x02;
//     explicit TCartPlayer(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {
//       fChangeMessage = "CARTPLAYER_CHANGE";   // "CHANGE" when not set
//     }
//     std::string GetTitle() { return GetValue(fTitle); }
//     void SetTitle(const std::string& iValue) { SetValueDetails(fTitle, iValue, cdTitle); }
//     void SetVolume(double iValue) { SetFloatValueDetails(fVolume, iValue, cdVolume, 0.001); }
//    private:
//     std::string fTitle;
//     double fVolume = 0;
//   };
//
// Observers subscribe the handle of their queue (TMessageQueue::BeginObserve) and get
// "CARTPLAYER_CHANGE" with data[0] = the change bits (UInt32). Message handlers of an update object
// run inside its update (BeginProcessMessage takes the lock with a 100 ms timeout and is retried),
// so whatever a handler changes is announced when it ends.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "classes/instance_object.h"
#include "classes/messages.h"
#include "classes/mutex.h"
#include "classes/on_demand.h"
#include "classes/strings.h"

namespace tarvok {

// Change bit: changed without a specific detail (Invalidate).
inline constexpr uint32_t cdInvalidate = 0x08000000;
// Change bit: the owner changed (SetOwner).
inline constexpr uint32_t cdOwner = 0x04000000;

// Interfaces derive virtually from IObservable so that an object implementing several of them
// is still one IObservable (Supports<IObservable> stays unambiguous).
class IUpdateObject : public virtual IObservable {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4C481E54-568A-46B4-BAAA-C0071932FDCF}");
  virtual void BeginRead() = 0;
  // Takes the read lock only when that needs no waiting (EndRead follows a true result). For a
  // reader that holds another lock which the holder of this one may wait for.
  virtual bool TryBeginRead() {
    BeginRead();
    return true;
  }
  virtual void EndRead() = 0;
  virtual void BeginUpdate() = 0;
  // False (and nothing changed) when the lock was not obtained within iTimeout ms; the caller must
  // not call EndUpdate then.
  virtual bool BeginUpdateWithTimeout(uint32_t iTimeout) = 0;
  virtual void EndUpdate() = 0;
  virtual void Invalidate() = 0;
  // Null: a new private mutex. Switched while the old one is held; the owner of a group (a list)
  // switches it before other threads use the object through the new lock.
  virtual void SetSharedLock(const TRef<IMutex>& iValue) = 0;
  virtual int32_t GetUpdateState() = 0;
  virtual TMessageHandle GetMessageHandle() const = 0;
  // Scratch lines other parts attach to the object, created on first use.
  virtual TRef<IStrings> GetTempData() = 0;
  virtual TRef<IInterface> GetOwner() = 0;
  virtual void SetOwner(IInterface* iValue) = 0;
  virtual std::string GetObjectClassID() const = 0;
  virtual std::string GetObjectClassDescription() const = 0;
  virtual TColor GetObjectClassColor() const = 0;
};

// IUpdateObject is a virtual base, so that an interface deriving from it (IFoo : public virtual
// IUpdateObject) is implemented by TUpdateObject in a class "TFoo : public TUpdateObject, public IFoo".
class TUpdateObject : public TMutexInstanceObject, public virtual IUpdateObject {
 public:
  explicit TUpdateObject(const TRef<IInstanceData>& iInstance);
  TUpdateObject(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iSharedLock);

  // IObservable
  void AddObserver(TMessageHandle iHandle) override;
  void RemoveObserver(TMessageHandle iHandle) override;
  TObjectID GetObjectID() override { return fObjectID; }

  // IUpdateObject
  void BeginRead() override { LockCurrent(-1); }
  bool TryBeginRead() override { return LockCurrent(0); }
  void EndRead() override { fMutex->Unlock(); }
  void BeginUpdate() override;
  bool BeginUpdateWithTimeout(uint32_t iTimeout) override;
  void EndUpdate() override;
  void Invalidate() override;
  void SetSharedLock(const TRef<IMutex>& iValue) override;
  int32_t GetUpdateState() override;
  TMessageHandle GetMessageHandle() const override;
  TRef<IStrings> GetTempData() override;
  TRef<IInterface> GetOwner() override;
  void SetOwner(IInterface* iValue) override;
  std::string GetObjectClassID() const override { return TInstanceObject::GetObjectClassID(); }
  std::string GetObjectClassDescription() const override { return TInstanceObject::GetObjectClassDescription(); }
  TColor GetObjectClassColor() const override { return TInstanceObject::GetObjectClassColor(); }

  // Marks the object deleting under its lock: no message is handled and no update notifies.
  void MarkDeleting();

  // Posts a message of iMessageType from this object to its observers, then to the catch-all queues;
  // with neither, no message is built.
  void Notify(const std::string& iMessageType);
  void NotifyWithData(const std::string& iMessageType, TVariantArray iData);
  void PostToObservers(const TRef<IBaseMessage>& iMessage);
  // Whether a notification would reach anyone: an observer or a catch-all queue.
  bool HasReceivers();

 protected:
  // Hooks of the outermost BeginUpdate/EndUpdate, in the order EndUpdate calls them.
  virtual void DoBeginUpdate() {}
  virtual void DoEndUpdate() {}
  // Widens what counts as a change; the base adds "any change bit pending".
  virtual void CheckChanged(bool& ioChanged);
  virtual void IncUpdateState();
  // The base posts fChangeMessage with the pending bits (UInt32) when there are any.
  virtual void NotifyChange();
  // Stores the new lock; lists pass it on to their items. Runs with the old lock held; overrides call
  // the base, which writes fMutex.
  virtual void DoSetSharedLock(const TRef<IMutex>& iValue);

  // Another thread may switch the lock at any time until this one holds it, so a thread that does not
  // hold the lock takes it here (never through fMutex directly): whichever lock it gets is still the
  // object's once held, and stays so until released through fMutex. iTimeout < 0 waits without limit;
  // false when the time ran out.
  bool LockCurrent(int64_t iTimeout);
  // The current lock, for a thread that does not hold it (to hand it on to a new member).
  TRef<IMutex> CurrentLock();

  // The queue, made now under the object's lock when the class makes it on demand; null for a class
  // without one (or an object that is going).
  TMessageQueue* EnsureMessageQueue();

  // The part, made by iMake (returning a TRef of it) under the object's lock on first use.
  template <class T, class F>
  T* OnDemand(TOnDemand<T>& ioPart, F&& iMake) {
    if (T* part = ioPart.Peek()) return part;
    LockCurrent(-1);
    T* part = nullptr;
    try {
      part = ioPart.Peek() ? ioPart.Peek() : ioPart.SetOnce(iMake());
    } catch (...) {
      fMutex->Unlock();
      throw;
    }
    fMutex->Unlock();
    return part;
  }

  bool BeginProcessMessage() override { return BeginUpdateWithTimeout(100); }
  void EndProcessMessage() override { EndUpdate(); }

  // Typed field access under the object's lock. A setter stores and marks iDetails only when the
  // value differs; the update it opens notifies when it is the outermost one.
  template <class T>
  T GetValue(const T& iField) {
    BeginRead();
    T value = iField;
    EndRead();
    return value;
  }
  template <class T, class V>
  void SetValueDetails(T& iField, const V& iValue, uint32_t iDetails) {
    BeginUpdate();
    try {
      if (!(iField == iValue)) {
        iField = iValue;
        fChanged |= iDetails;
      }
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }
  template <class T, class V>
  void SetValue(T& iField, const V& iValue) {
    SetValueDetails(iField, iValue, fDefaultChangedDetails);
  }
  // Values at most iEpsilon apart count as equal; iEpsilon 0 means 1E-19 of the smaller magnitude
  // (at least 1E-19).
  void SetFloatValueDetails(double& iField, double iValue, uint32_t iDetails, double iEpsilon = 0);
  void SetFloatValue(double& iField, double iValue, double iEpsilon = 0) {
    SetFloatValueDetails(iField, iValue, fDefaultChangedDetails, iEpsilon);
  }

  // Guarded by fMutex.
  int32_t fUpdateCount = 0;
  bool fInUpdateLoop = false;
  uint32_t fChanged = 0;
  int32_t fUpdateState = 0;
  IInterface* fOwner = nullptr;  // not counted
  TRef<IStrings> fTempData;
  // Set by a class's constructor.
  std::string fChangeMessage = "CHANGE";
  bool fAutoObserveOwner = false;
  uint32_t fDefaultChangedDetails = 0xFFFFFFFF;
  const TObjectID fObjectID;

 private:
  // The observers' handles in the order they came. Most objects have one or two (their list, a
  // view): those are held without an allocation.
  class TObserverHandles {
   public:
    size_t Size() const { return fCount; }
    TMessageHandle operator[](size_t iIndex) const {
      return iIndex < kInline ? fInline[iIndex] : fMore[iIndex - kInline];
    }
    // False when iHandle is there already.
    bool Add(TMessageHandle iHandle);
    void Remove(TMessageHandle iHandle);

   private:
    static constexpr size_t kInline = 2;
    TMessageHandle& At(size_t iIndex) { return iIndex < kInline ? fInline[iIndex] : fMore[iIndex - kInline]; }
    std::array<TMessageHandle, kInline> fInline{};
    std::vector<TMessageHandle> fMore;  // those after the first kInline
    size_t fCount = 0;
  };

  // A monitor of its own, reentrant so that a notification posted from inside a direct receiver of
  // this object does not lock itself out.
  std::recursive_mutex fObserverLock;
  TObserverHandles fObservers;
  // fObservers.Size(), written under fObserverLock: HasReceivers reads it without the monitor.
  std::atomic<uint32_t> fObserverCount{0};
  // Guards fMutex between a switch and the threads that are about to take it: held only to read or
  // write the member (and to try the lock at once), never while waiting for the lock.
  TSpinGuard fLockSwitch;
};

class IObserveAdapter : public virtual IObservable {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F63F0B44-B7CB-4A5F-AD4B-BBC04C2A23A3}");
  virtual void BroadcastMessage(const TRef<IBaseMessage>& iMessage) = 0;
};

// An update object whose only job is to pass messages on to its observers (the instance's
// notifications go through one).
class TObserveAdapter : public TUpdateObject, public IObserveAdapter {
 public:
  using TUpdateObject::TUpdateObject;
  void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }
  void BroadcastMessage(const TRef<IBaseMessage>& iMessage) override { PostToObservers(iMessage); }
};

// A new random object identifier: two draws in 0..0x7FFFFFFE as high and low 32 bits, from a
// generator of the calling thread seeded from the system's entropy.
TObjectID NewObjectID();

// Holds the read lock of an update object for a scope.
class TReadLock {
 public:
  explicit TReadLock(IUpdateObject& iObject) : fObject(iObject) { fObject.BeginRead(); }
  ~TReadLock() { fObject.EndRead(); }
  TReadLock(const TReadLock&) = delete;
  TReadLock& operator=(const TReadLock&) = delete;

 private:
  IUpdateObject& fObject;
};

// Runs iWork inside an update of iObject; the update ends also when iWork raises.
template <class F>
void InUpdate(IUpdateObject& iObject, F&& iWork) {
  iObject.BeginUpdate();
  try {
    iWork();
  } catch (...) {
    iObject.EndUpdate();
    throw;
  }
  iObject.EndUpdate();
}

}  // namespace tarvok
