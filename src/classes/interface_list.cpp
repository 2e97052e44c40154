// The thread-safe list of interface references.
#include "classes/interface_list.h"

#include <utility>
#include <vector>

#include "classes/common_subsequence.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

// Reads fItems without locking, so callers take fMutex first and hold it until they have used the
// index.
void TInterfaceList::CheckIndex(int iIndex) const {
  if (iIndex < 0 || static_cast<size_t>(iIndex) >= fItems.size())
    throw ERangeError(Format("List index out of bounds (%d)", iIndex));
}

// The counted reference is copied under the lock, so the caller's object stays alive even if
// another thread removes the entry right after.
TRef<IInterface> TInterfaceList::Get(int iIndex) {
  TMutexLock lock(&fMutex);
  CheckIndex(iIndex);
  return fItems[static_cast<size_t>(iIndex)];
}

int TInterfaceList::GetCapacity() {
  TMutexLock lock(&fMutex);
  return static_cast<int>(fItems.capacity());
}

int TInterfaceList::GetCount() {
  TMutexLock lock(&fMutex);
  return static_cast<int>(fItems.size());
}

void TInterfaceList::Put(int iIndex, const TRef<IInterface>& iItem) {
  TMutexLock lock(&fMutex);
  CheckIndex(iIndex);
  fItems[static_cast<size_t>(iIndex)] = iItem;
}

void TInterfaceList::SetCapacity(int iNewCapacity) {
  TMutexLock lock(&fMutex);
  // reserve only grows: a value below the present capacity changes nothing, and no entry is ever
  // dropped here.
  if (iNewCapacity > 0) fItems.reserve(static_cast<size_t>(iNewCapacity));
}

void TInterfaceList::SetCount(int iNewCount) {
  // Checked before the cast, which would turn a negative count into a huge size_t.
  if (iNewCount < 0) throw ERangeError(Format("List count out of bounds (%d)", iNewCount));
  TMutexLock lock(&fMutex);
  fItems.resize(static_cast<size_t>(iNewCount));
}

void TInterfaceList::Clear() {
  std::vector<TRef<IInterface>> dropped;
  {
    TMutexLock lock(&fMutex);
    // The swap hands over the buffer too, so capacity reserved earlier goes with the entries.
    dropped.swap(fItems);
  }
  // Released outside the lock: an item's destructor may use other lists.
}

void TInterfaceList::Delete(int iIndex) {
  // Declared before the lock so that it is destroyed after it: the entry's last reference may go
  // here, and its destructor then runs with this method's lock already released.
  TRef<IInterface> dropped;
  TMutexLock lock(&fMutex);
  CheckIndex(iIndex);
  dropped = std::move(fItems[static_cast<size_t>(iIndex)]);
  fItems.erase(fItems.begin() + iIndex);
}

void TInterfaceList::Exchange(int iIndex1, int iIndex2) {
  TMutexLock lock(&fMutex);
  // Both indexes are checked before the swap, so a bad one leaves the list unchanged.
  CheckIndex(iIndex1);
  CheckIndex(iIndex2);
  std::swap(fItems[static_cast<size_t>(iIndex1)], fItems[static_cast<size_t>(iIndex2)]);
}

TRef<IInterface> TInterfaceList::First() {
  TMutexLock lock(&fMutex);
  return fItems.empty() ? TRef<IInterface>() : fItems.front();
}

int TInterfaceList::IndexOf(const TRef<IInterface>& iItem) {
  TMutexLock lock(&fMutex);
  // Interfaces derive virtually from IInterface, so one object has one such address whichever
  // interface it was added through. A null iItem finds the first null entry.
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i].Get() == iItem.Get()) return static_cast<int>(i);
  return -1;
}

int TInterfaceList::Add(const TRef<IInterface>& iItem) {
  TMutexLock lock(&fMutex);
  fItems.push_back(iItem);
  return static_cast<int>(fItems.size()) - 1;
}

void TInterfaceList::Insert(int iIndex, const TRef<IInterface>& iItem) {
  TMutexLock lock(&fMutex);
  // Unlike CheckIndex this admits the count itself: with 3 entries, index 3 appends and 4 raises.
  if (iIndex < 0 || static_cast<size_t>(iIndex) > fItems.size())
    throw ERangeError(Format("List index out of bounds (%d)", iIndex));
  fItems.insert(fItems.begin() + iIndex, iItem);
}

TRef<IInterface> TInterfaceList::Last() {
  TMutexLock lock(&fMutex);
  return fItems.empty() ? TRef<IInterface>() : fItems.back();
}

// Later duplicates stay: removing a from [a, b, a] returns 0 and leaves [b, a].
int TInterfaceList::Remove(const TRef<IInterface>& iItem) {
  TRef<IInterface> dropped;
  TMutexLock lock(&fMutex);
  for (size_t i = 0; i < fItems.size(); ++i) {
    if (fItems[i].Get() == iItem.Get()) {
      dropped = std::move(fItems[i]);
      fItems.erase(fItems.begin() + static_cast<std::ptrdiff_t>(i));
      return static_cast<int>(i);
    }
  }
  return -1;
}

// ---- comparison ------------------------------------------------------------------------------------

namespace {

// Copies the list as plain pointers, valid only while oKeep holds the matching references.
// GetCount and Get lock again inside Lock, so the list's lock must be re-enterable by its thread.
std::vector<IInterface*> Snapshot(const TRef<IInterfaceList>& iList, std::vector<TRef<IInterface>>& oKeep) {
  std::vector<IInterface*> result;
  iList->Lock();
  try {
    const int count = iList->GetCount();
    result.reserve(count);
    for (int i = 0; i < count; ++i) {
      oKeep.push_back(iList->Get(i));
      result.push_back(oKeep.back().Get());
    }
  } catch (...) {
    iList->Unlock();
    throw;
  }
  iList->Unlock();
  return result;
}

}  // namespace

void LongestCommonSubsequence(const TRef<IInterfaceList>& iA, const TRef<IInterfaceList>& iB,
                              const TRef<IInterfaceList>& oResult) {
  // The entries are held while they are compared, so that none goes and another takes its address.
  std::vector<TRef<IInterface>> keep;
  // The lists are copied one after the other, so this function never holds both locks at once.
  const std::vector<IInterface*> a = Snapshot(iA, keep);
  const std::vector<IInterface*> b = Snapshot(iB, keep);
  const std::vector<IInterface*> common = LongestCommonSubsequence(a, b);
  oResult->Lock();
  // oResult may be iA or iB: both are already copied, and keep still holds the entries dropped
  // here.
  oResult->Clear();
  for (IInterface* item : common) oResult->Add(TRef<IInterface>(item));
  oResult->Unlock();
}

}  // namespace tarvok
