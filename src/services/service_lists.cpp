// The client and module lists.
#include "services/service_lists.h"

#include <algorithm>

#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

namespace {

void CheckListIndex(int iIndex, int iLimit) {
  if (iIndex < 0 || iIndex >= iLimit) throw ERangeError(Format("List index out of bounds (%d)", iIndex));
}

}  // namespace

// ---- client list -------------------------------------------------------------------------------

int TClientList::GetCount() { return static_cast<int>(fWeakList.size()) + fStrongList->GetCount(); }

void TClientList::Add(IInterface* iIntf) { fWeakList.push_back(iIntf); }

void TClientList::AddStrong(const TRef<IInterface>& iIntf) { fStrongList->Add(iIntf); }

void TClientList::Insert(int iIndex, IInterface* iIntf) {
  if (iIndex < 0 || iIndex > static_cast<int>(fWeakList.size()))
    throw ERangeError(Format("List index out of bounds (%d)", iIndex));
  fWeakList.insert(fWeakList.begin() + iIndex, iIntf);
}

void TClientList::Remove(IInterface* iIntf) {
  auto it = std::find(fWeakList.begin(), fWeakList.end(), iIntf);
  if (it != fWeakList.end()) fWeakList.erase(it);
  fStrongList->Remove(TRef<IInterface>(iIntf));
}

TRef<IInterface> TClientList::GetItem(int iIndex) {
  const int weak = static_cast<int>(fWeakList.size());
  CheckListIndex(iIndex, weak + fStrongList->GetCount());
  if (iIndex < weak) return TRef<IInterface>(fWeakList[iIndex]);
  return fStrongList->Get(iIndex - weak);
}

TRef<IClientList> TClientList::Clone() {
  auto result = MakeRef<TClientList>();
  result->fWeakList = fWeakList;
  fStrongList->Lock();
  for (int i = 0; i < fStrongList->GetCount(); ++i) result->fStrongList->Add(fStrongList->Get(i));
  fStrongList->Unlock();
  return TRef<IClientList>(result.Get());
}

TRef<IInterfaceList> TClientList::CloneStrong() {
  auto result = MakeRef<TInterfaceList>();
  for (IInterface* weak : fWeakList) result->Add(TRef<IInterface>(weak));
  fStrongList->Lock();
  for (int i = 0; i < fStrongList->GetCount(); ++i) result->Add(fStrongList->Get(i));
  fStrongList->Unlock();
  return TRef<IInterfaceList>(result.Get());
}

// ---- module list -------------------------------------------------------------------------------

void TModuleList::Add(const TRef<IModule>& iModule) { fList->Add(TRef<IInterface>(iModule.Get())); }

int TModuleList::GetCount() { return fList->GetCount(); }

TRef<IModule> TModuleList::GetItem(int iIndex) { return Supports<IModule>(fList->Get(iIndex)); }

}  // namespace tarvok
