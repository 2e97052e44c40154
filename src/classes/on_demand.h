// TOnDemand: a counted part that its owner makes on first use, for parts most objects never use (an
// item's envelope, actions, markers), so that an object costs only what it holds.
//
//   TOnDemand<TEnvelope> fEnvelope;                    // absent until first asked for
//   TEnvelope* Envelope() {                            // in an update object
//     return OnDemand(fEnvelope, [&] { return MakeRef<TEnvelope>(fInstance); });
//   }
//   if (TEnvelope* e = fEnvelope.Peek()) ...           // readers that must not make it
//
// The part is published once and then stays until the holder goes: Peek is safe from any thread,
// and a part once seen stays valid as long as its owner does. The owner makes it under its lock
// (TUpdateObject::OnDemand), so two threads asking at once get one and the same part.
#pragma once

#include <atomic>

#include "classes/interfaces.h"

namespace tarvok {

template <class T>
class TOnDemand {
 public:
  TOnDemand() = default;
  ~TOnDemand() {
    if (T* part = fPart.load(std::memory_order_acquire)) part->_Release();
  }
  TOnDemand(const TOnDemand&) = delete;
  TOnDemand& operator=(const TOnDemand&) = delete;

  // The part, or null while it has not been made.
  T* Peek() const { return fPart.load(std::memory_order_acquire); }
  // Publishes iPart when there is none yet (the caller holds the owner's lock); the part held.
  T* SetOnce(TRef<T> iPart) {
    if (T* part = Peek()) return part;
    T* part = iPart.Detach();
    fPart.store(part, std::memory_order_release);
    return part;
  }

 private:
  std::atomic<T*> fPart{nullptr};
};

}  // namespace tarvok
