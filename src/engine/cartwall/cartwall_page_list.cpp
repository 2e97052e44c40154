// The cartwall's page list: the shared lock, the page messages and the rule that keeps sounding
// pages.
#include "engine/cartwall/cartwall_page_list.h"

#include "classes/message_queue.h"

namespace tarvok {

TCartwallPageControlList::TCartwallPageControlList(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iMutex,
                                                   IObservable* iCartwallControl)
    : TPersistentList(iInstance, true), fCartwallControl(iCartwallControl) {
  fChangeMessage = "CARTWALLPAGELIST_CHANGE";
  fReceivedItemChangeMessage = "CARTWALLPAGE_CHANGE";
  fForwardedItemChangeMessage = "CARTWALLPAGELIST_PAGECHANGE";
  if (iMutex) SetSharedLock(iMutex);
}

void TCartwallPageControlList::AfterConstruction() {
  TPersistentList::AfterConstruction();
  // Lists make their queue on first use: this one observes from the start.
  if (fCartwallControl)
    if (TMessageQueue* queue = EnsureMessageQueue()) queue->BeginObserve(fCartwallControl);
}

TRef<ICartwallPageControl> TCartwallPageControlList::GetItem(int iIndex) {
  return Supports<ICartwallPageControl>(GetPersistentListItem(iIndex));
}

bool TCartwallPageControlList::CanClosePage(const TRef<ICartwallPageControl>& iPage) {
  if (!iPage) return true;
  if (iPage->GetActiveItemCount() > 0) return false;
  // A cart that fades out counts as well: its fade is on air until it ends.
  TRef<ICartwallItemList> carts = iPage->GetItems();
  if (!carts) return true;
  TListReadLock lock(carts.Get());
  for (int i = 0; i < carts->GetCount(); ++i)
    if (!iPage->CanCloseItem(carts->GetItem(i))) return false;
  return true;
}

void TCartwallPageControlList::CanDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata,
                                         bool& ioAllow, bool iClearing, int iIndex) {
  TPersistentList::CanDelete(iItem, iMetadata, ioAllow, iClearing, iIndex);
  if (ioAllow && !CanClosePage(Supports<ICartwallPageControl>(iItem))) ioAllow = false;
}

}  // namespace tarvok
