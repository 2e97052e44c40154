// TInstanceObject: the root of objects that belong to the running instance, with class attributes,
// an optional message queue and the begin/handle/end protocol for its messages.
//
// Creating: counted classes (the default) with MakeRef<T>(instance, ...); classes whose
// IsRefCounted() is false with MakeOwned<T>(instance, ...), freed by their owner through TOwned.
// Both run AfterConstruction once the constructors are done: it creates the message queue through
// the virtual CreateMessageQueue, so a class picks its queue kind by overriding it:
//
//   class TPlayerWatcher : public TUpdateObject {
//     TARVOK_CLASS_ATTRIBUTES(TPlayerWatcher, ClassIDAttribute("PlayerWatcher"))
//    public:
//     using TUpdateObject::TUpdateObject;
//     void AfterConstruction() override {
//       TUpdateObject::AfterConstruction();     // the queue exists from here on
//       fMessageQueue->BeginObserve(fPlayer);
//     }
//    protected:
//     void CreateMessageQueue() override {
//       fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this);
//     }
//     void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override {
//       if (iMessage->GetMessageType() == "PLAYER_CHANGE") ...;
//     }
//   };
//
// A class of which most instances never receive a message sets fMessageQueueOnDemand in its
// constructor: its queue is then made when first needed (update objects: EnsureMessageQueue, or a
// caller asking for its handle) instead of after construction.
//
// Destroying: BeforeDestruction (run by the last _Release, or by Free/TOwned) marks the object
// deleting and frees its queue before any member goes, so no handler runs on a half-destroyed
// object; classes that stop threads or drop subscriptions override it (calling the base last).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <typeinfo>

#include "classes/class_attributes.h"
#include "classes/interfaces.h"
#include "classes/messages.h"
#include "classes/mutex.h"
#include "classes/variant.h"

namespace tarvok {

class IInstanceData;
class TMessageQueue;

class IDebugObject : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3E66E147-6DE4-4D16-A786-1519A88ED38A}");
  // The object's class name.
  virtual std::string GetObjectInfo() = 0;
};

class TInstanceObject : public virtual IInterface, public IDebugObject {
 public:
  explicit TInstanceObject(const TRef<IInstanceData>& iInstance);
  // Classes created with parameters override this one; the base ignores them.
  TInstanceObject(const TRef<IInstanceData>& iInstance, const TVariantArray& iParameters);
  ~TInstanceObject() override;
  TInstanceObject(const TInstanceObject&) = delete;
  TInstanceObject& operator=(const TInstanceObject&) = delete;

  int32_t _AddRef() noexcept override;
  int32_t _Release() noexcept override;
  // False for classes freed by their owner: counting then does nothing.
  virtual bool IsRefCounted() const { return true; }

  // Run by MakeRef/MakeOwned after the constructors; creates the queue and binds it to
  // ProcessMessage. Overrides call the base first.
  virtual void AfterConstruction();
  // Marks the object deleting and frees its queue; overrides call the base last.
  virtual void BeforeDestruction();
  // Destroys an owner-freed object. Raises EInvalidPointer for a counted object: those go with their
  // last reference.
  static void Free(TInstanceObject* iObject);
  void CheckOwnerFreed() const;

  std::string GetObjectInfo() override { return ClassName(); }
  std::string ClassName() const { return ClassNameOf(typeid(*this)); }

  // The class attributes of the object's own class.
  const TClassAttributes& GetObjectClassAttributes() const;
  virtual std::string GetObjectClassID() const { return GetObjectClassAttributes().ID; }
  virtual std::string GetObjectClassDescription() const { return GetObjectClassAttributes().Description; }
  TColor GetObjectClassColor() const { return GetObjectClassAttributes().Color; }
  // Overridden by TARVOK_CLASS_ATTRIBUTES; the base declares nothing.
  virtual TClassDeclaration ClassDeclaration() const { return {}; }

  // Class-level hooks, found through the class like any static member (a class without its own
  // inherits its parent's). The type description names the class family; the base says
  // "Unknown (<class name>)". InitializeClass runs once when the class is registered.
  static std::string GetClassTypeDescription(const std::string& iClassName);
  static void InitializeClass(const TRef<IInstanceData>& iInstance) {}

  // The handle of the object's own queue; raises EAssertionFailed when it has none (update objects
  // that make theirs on demand make it here).
  TMessageHandle GetMessageHandle() const;
  TMessageQueue* MessageQueue() const { return fMessageQueue.get(); }
  const TRef<IInstanceData>& Instance() const { return fInstance; }
  bool Deleting() const { return fDeleting.load(); }

  // The handler of the own queue: BeginProcessMessage until it agrees (or the object is deleting),
  // then DoProcessMessage and EndProcessMessage (also when DoProcessMessage raised). A message that
  // Superseded drops is not handled.
  virtual void ProcessMessage(const TRef<IBaseMessage>& iMessage);

 protected:
  // The base creates no queue; descendants store one of the queue kinds in fMessageQueue.
  virtual void CreateMessageQueue() {}
  // CreateMessageQueue, then binds the new queue to ProcessMessage.
  void BindMessageQueue();
  // False: the message cannot be handled yet, ask again.
  virtual bool BeginProcessMessage() { return true; }
  // A message made needless by what the object handled after it was posted: dropped before the
  // object's lock is taken. Runs without the lock, so it reads atomics only.
  virtual bool Superseded(const TRef<IBaseMessage>& iMessage) { return false; }
  virtual void DoProcessMessage(const TRef<IBaseMessage>& iMessage) {}
  virtual void EndProcessMessage() {}

  TRef<IInstanceData> fInstance;
  std::unique_ptr<TMessageQueue> fMessageQueue;
  std::atomic<bool> fDeleting{false};
  // Set by a class's constructor: the queue is made on first need, not by AfterConstruction.
  bool fMessageQueueOnDemand = false;

 private:
  // Takes a reference unless the count already reached 0 (the object is being freed), also while the
  // destruction runs under the count it raised again.
  bool TryAddRef() noexcept;
  void FreeMessageQueue();

  std::atomic<int32_t> fRefCount{1};
  // Set when the last reference went, before the count is raised again for the destruction: a
  // reference TryAddRef takes from then on is given back.
  std::atomic<bool> fDestroying{false};
  bool fRefCounted = true;  // IsRefCounted() as seen after construction
  bool fBeforeDestructionDone = false;
};

// Deleter of owner-freed instance objects.
struct TObjectFree {
  void operator()(TInstanceObject* iObject) const { TInstanceObject::Free(iObject); }
};
template <class T>
using TOwned = std::unique_ptr<T, TObjectFree>;

// Creates an object of a class whose IsRefCounted() is false; raises EAssertionFailed for a
// counted class (those come from MakeRef).
template <class T, class... Args>
TOwned<T> MakeOwned(Args&&... args) {
  T* created = new T(std::forward<Args>(args)...);
  try {
    created->CheckOwnerFreed();
  } catch (...) {
    delete created;
    throw;
  }
  TOwned<T> object(created);
  object->AfterConstruction();
  if constexpr (requires { object->JoinLockOrder(); }) object->JoinLockOrder();
  return object;
}

// TBaseMutexInstanceObject: an instance object with the lock (IMutex) that update objects use.
class TBaseMutexInstanceObject : public TInstanceObject {
 public:
  // Uses iSharedLock when given, else a new private TMutex.
  TBaseMutexInstanceObject(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iSharedLock);
  ~TBaseMutexInstanceObject() override;
  // Names the lock's class after the object's class (lock_order.h), unless the lock has a class
  // already (a lock shared with an owner keeps the owner's). MakeRef and MakeOwned call it once
  // AfterConstruction is done: until then no other thread can hold the lock, so what the object
  // takes while it is built is no order.
  void JoinLockOrder();
  // The lock class of objects of this kind: the C++ class's name unless a base names the kind
  // ("playlist", "source"…).
  virtual const TLockClass* OrderClass() const { return LockClassOfType(typeid(*this)); }

 protected:
  TRef<IMutex> fMutex;
};

class TMutexInstanceObject : public TBaseMutexInstanceObject {
 public:
  explicit TMutexInstanceObject(const TRef<IInstanceData>& iInstance);
  TMutexInstanceObject(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iSharedLock);
};

}  // namespace tarvok
