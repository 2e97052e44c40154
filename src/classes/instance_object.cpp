// The instance-object root: counting, class attributes, its queue and the message protocol.
#include "classes/instance_object.h"

#include "classes/instance_data.h"
#include "classes/message_queue.h"
#include "classes/mutex.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

TInstanceObject::TInstanceObject(const TRef<IInstanceData>& iInstance) : fInstance(iInstance) {}

TInstanceObject::TInstanceObject(const TRef<IInstanceData>& iInstance, const TVariantArray&)
    : TInstanceObject(iInstance) {}

TInstanceObject::~TInstanceObject() {
  // Reached without BeforeDestruction only when a constructor raised or a subclass deleted directly.
  fDeleting.store(true);
  FreeMessageQueue();
}

int32_t TInstanceObject::_AddRef() noexcept {
  if (!fRefCounted) return 0;
  return fRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t TInstanceObject::_Release() noexcept {
  if (!fRefCounted) return 0;
  int32_t left = fRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    // Counted again for the time of destruction, so that references taken and dropped by the
    // destruction itself cannot free the object a second time. The flag comes first: a TryAddRef
    // that finds this count sees it too.
    fDestroying.store(true, std::memory_order_relaxed);
    fRefCount.store(1, std::memory_order_release);
    try {
      BeforeDestruction();
    } catch (...) {
    }
    delete this;
  }
  return left;
}

bool TInstanceObject::TryAddRef() noexcept {
  if (!fRefCounted) return true;
  int32_t count = fRefCount.load(std::memory_order_relaxed);
  while (count > 0)
    if (fRefCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
      // A message handler on another thread must not start on an object under destruction.
      if (!fDestroying.load(std::memory_order_relaxed)) return true;
      fRefCount.fetch_sub(1, std::memory_order_acq_rel);
      return false;
    }
  return false;
}

void TInstanceObject::AfterConstruction() {
  fRefCounted = IsRefCounted();
  if (!fMessageQueueOnDemand) BindMessageQueue();
}

void TInstanceObject::BindMessageQueue() {
  CreateMessageQueue();
  if (fMessageQueue)
    fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });
}

void TInstanceObject::BeforeDestruction() {
  fBeforeDestructionDone = true;
  fDeleting.store(true);
  FreeMessageQueue();
}

void TInstanceObject::FreeMessageQueue() {
  // Freeing the queue unregisters it and waits for a handler running on another thread.
  std::unique_ptr<TMessageQueue> queue = std::move(fMessageQueue);
  queue.reset();
}

void TInstanceObject::Free(TInstanceObject* iObject) {
  if (!iObject) return;
  if (iObject->fRefCounted && iObject->fRefCount.load() != 0) throw EInvalidPointer();
  if (!iObject->fBeforeDestructionDone) iObject->BeforeDestruction();
  delete iObject;
}

void TInstanceObject::CheckOwnerFreed() const {
  if (IsRefCounted())
    throw EAssertionFailed(Format("%s is reference counted: create it with MakeRef", ClassName().c_str()));
}

const TClassAttributes& TInstanceObject::GetObjectClassAttributes() const {
  const std::type_info& type = typeid(*this);
  // A class's attributes are found once and then stay where they are: the class this thread asked
  // for last is answered without the shared cache and its lock (every new item asks for its title).
  thread_local const std::type_info* lastType = nullptr;
  thread_local const TClassAttributes* lastAttributes = nullptr;
  if (lastType == &type) return *lastAttributes;
  TClassDeclaration declared = ClassDeclaration();
  const TClassAttributes& attributes =
      GetClassAttributes(type, declared.Type && *declared.Type == type ? declared.Declared : nullptr);
  lastType = &type;
  lastAttributes = &attributes;
  return attributes;
}

std::string TInstanceObject::GetClassTypeDescription(const std::string& iClassName) {
  return Format("Unknown (%s)", iClassName.c_str());
}

TMessageHandle TInstanceObject::GetMessageHandle() const {
  if (!fMessageQueue)
    throw EAssertionFailed(Format("Assertion failure: object %s has no message queue (%s, line %d)",
                                  ClassName().c_str(), __FILE__, __LINE__));
  return fMessageQueue->GetHandle();
}

void TInstanceObject::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  // Holds the object for the time of the handler, unless its last reference is already gone.
  if (fDeleting.load() || !TryAddRef()) return;
  struct TKeep {
    TInstanceObject* Object;
    ~TKeep() { Object->_Release(); }
  } keep{this};
  if (Superseded(iMessage)) return;
  for (;;) {
    if (fDeleting.load()) return;
    if (BeginProcessMessage()) break;
  }
  try {
    if (!fDeleting.load()) DoProcessMessage(iMessage);
  } catch (...) {
    EndProcessMessage();
    throw;
  }
  EndProcessMessage();
}

// ---- TBaseMutexInstanceObject

TBaseMutexInstanceObject::TBaseMutexInstanceObject(const TRef<IInstanceData>& iInstance,
                                                   const TRef<IMutex>& iSharedLock)
    : TInstanceObject(iInstance), fMutex(iSharedLock ? iSharedLock : TRef<IMutex>(MakeRef<TMutex>())) {}

TBaseMutexInstanceObject::~TBaseMutexInstanceObject() = default;

void TBaseMutexInstanceObject::JoinLockOrder() {
  if constexpr (lockorder::kCompiled)
    if (!TLockOrderPrivateBuild::Defer(fMutex, OrderClass())) fMutex->NameLockClass(OrderClass());
}

TMutexInstanceObject::TMutexInstanceObject(const TRef<IInstanceData>& iInstance)
    : TBaseMutexInstanceObject(iInstance, nullptr) {}

TMutexInstanceObject::TMutexInstanceObject(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iSharedLock)
    : TBaseMutexInstanceObject(iInstance, iSharedLock) {}

}  // namespace tarvok
