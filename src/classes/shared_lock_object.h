// Making an object that shares a lock from the start (a working copy or a part that belongs to its
// owner), so that it joins the lock order under the owner's lock class (lock_order.h).
#pragma once

#include <utility>

#include "classes/update_object.h"

namespace tarvok {

// As MakeRef, with iLock as the object's lock: nothing it takes while it is made, nor the switch to
// iLock, is an order, and it counts as part of its owner from then on. It does not name iLock's class:
// an owner that makes its parts while it is being built (before its lock joins the order) would
// otherwise find its lock named after a part.
template <class T, class... Args>
TRef<T> MakeRefSharingLock(const TRef<IMutex>& iLock, Args&&... args) {
  TRef<T> object = TRef<T>::Adopt(new T(std::forward<Args>(args)...));
  object->AfterConstruction();
  object->SetSharedLock(iLock);
  return object;
}

}  // namespace tarvok
