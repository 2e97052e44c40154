// The cartwall's page list: the shared lock, the page messages and the rule that keeps sounding
// pages.
#include "engine/cartwall/cartwall_page_list.h"

#include <algorithm>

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
  const TRef<ICartwallPageControl> page = Supports<ICartwallPageControl>(iItem);
  if (ioAllow && !CanClosePage(page)) ioAllow = false;
  if (!page) return;
  const TObjectID id = page->GetObjectID();
  const auto found = std::find(fLeftOver.begin(), fLeftOver.end(), id);
  if (ioAllow) {
    if (found != fLeftOver.end()) fLeftOver.erase(found);
  } else if (iClearing && found == fLeftOver.end()) {
    fLeftOver.push_back(id);
  }
}

void TCartwallPageControlList::ItemChanged(uint32_t iDetails, TObjectID iID) {
  TPersistentList::ItemChanged(iDetails, iID);
  InUpdate([&] {
    const auto found = std::find(fLeftOver.begin(), fLeftOver.end(), iID);
    if (found == fLeftOver.end()) return;
    const int index = IndexOfID(iID);
    if (index < 0) {
      fLeftOver.erase(found);
      return;
    }
    // Delete asks CanDelete, which forgets the page when it goes.
    Delete(index);
  });
}

}  // namespace tarvok
