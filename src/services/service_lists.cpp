// The client and module lists.
#include "services/service_lists.h"

#include <algorithm>

#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

namespace {

// iLimit is exclusive: with a limit of 5, indexes 0 to 4 pass, while -1 and 5 raise.
void CheckListIndex(int iIndex, int iLimit) {
  if (iIndex < 0 || iIndex >= iLimit) throw ERangeError(Format("List index out of bounds (%d)", iIndex));
}

}  // namespace

// ---- client list -------------------------------------------------------------------------------

int TClientList::GetCount() {
  // The weak count is copied out so that fWeakMutex is free again before the strong list is asked.
  int weak;
  {
    std::lock_guard<std::mutex> lock(fWeakMutex);
    weak = static_cast<int>(fWeakList.size());
  }
  return weak + fStrongList->GetCount();
}

void TClientList::Add(IInterface* iIntf) {
  std::lock_guard<std::mutex> lock(fWeakMutex);
  fWeakList.push_back(iIntf);
}

void TClientList::AddStrong(const TRef<IInterface>& iIntf) { fStrongList->Add(iIntf); }

void TClientList::Insert(int iIndex, IInterface* iIntf) {
  std::lock_guard<std::mutex> lock(fWeakMutex);
  // An index equal to the size is valid here and appends, which CheckListIndex would refuse.
  if (iIndex < 0 || iIndex > static_cast<int>(fWeakList.size()))
    throw ERangeError(Format("List index out of bounds (%d)", iIndex));
  fWeakList.insert(fWeakList.begin() + iIndex, iIntf);
}

// An object entered twice as weak keeps its later entry; one without a weak entry is still looked
// for among the strong ones.
void TClientList::Remove(IInterface* iIntf) {
  {
    std::lock_guard<std::mutex> lock(fWeakMutex);
    auto it = std::find(fWeakList.begin(), fWeakList.end(), iIntf);
    if (it != fWeakList.end()) fWeakList.erase(it);
  }
  fStrongList->Remove(TRef<IInterface>(iIntf));
}

TRef<IInterface> TClientList::GetItem(int iIndex) {
  int weak;
  {
    std::lock_guard<std::mutex> lock(fWeakMutex);
    weak = static_cast<int>(fWeakList.size());
    // The reference is made while the mutex is held, so Remove cannot take the entry out in
    // between.
    if (iIndex >= 0 && iIndex < weak) return TRef<IInterface>(fWeakList[iIndex]);
  }
  // Strong entries follow the weak ones: with 2 weak and 3 strong, index 3 gives strong entry 1,
  // and index 5 raises.
  CheckListIndex(iIndex, weak + fStrongList->GetCount());
  return fStrongList->Get(iIndex - weak);
}

// Weak entries are copied as bare pointers, so an object that removes itself from this list stays
// in the clone.
TRef<IClientList> TClientList::Clone() {
  auto result = MakeRef<TClientList>();
  {
    std::lock_guard<std::mutex> lock(fWeakMutex);
    result->fWeakList = fWeakList;
  }
  // Locked over the whole loop so that the indexes stay valid between GetCount and Get.
  fStrongList->Lock();
  for (int i = 0; i < fStrongList->GetCount(); ++i) result->fStrongList->Add(fStrongList->Get(i));
  fStrongList->Unlock();
  return TRef<IClientList>(result.Get());
}

TRef<IInterfaceList> TClientList::CloneStrong() {
  auto result = MakeRef<TInterfaceList>();
  {
    std::lock_guard<std::mutex> lock(fWeakMutex);
    for (IInterface* weak : fWeakList) result->Add(TRef<IInterface>(weak));
  }
  fStrongList->Lock();
  for (int i = 0; i < fStrongList->GetCount(); ++i) result->Add(fStrongList->Get(i));
  fStrongList->Unlock();
  return TRef<IInterfaceList>(result.Get());
}

// ---- module list -------------------------------------------------------------------------------

void TModuleList::Add(const TRef<IModule>& iModule) { fList->Add(TRef<IInterface>(iModule.Get())); }

int TModuleList::GetCount() { return fList->GetCount(); }

// The list holds plain IInterface references, so the module interface is queried back here.
TRef<IModule> TModuleList::GetItem(int iIndex) { return Supports<IModule>(fList->Get(iIndex)); }

}  // namespace tarvok
