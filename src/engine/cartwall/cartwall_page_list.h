// The cartwall's pages as the model sees them: the page interface and the page list, which shares
// the cartwall's lock, passes page changes on to its observers and never lets a page go while one of
// its carts is still sounding. A page that a Clear had to leave for that reason goes by itself once
// its last cart falls still, so that a page list replaced while a jingle played does not keep the old
// page, with its players and their read-ahead buffers, for good.
//
//   TRef<TCartwallPageControlList> pages = MakeRef<TCartwallPageControlList>(instance, cartwallMutex, cartwall);
//   pages->Add(page);
//   pages->Delete(0);   // false while a cart of the page plays or fades out: closing it would cut air
//   pages->Clear();     // sounding pages stay until they fall still, then leave the list
//
// Observers get "CARTWALLPAGELIST_CHANGE" [bits] for the list and "CARTWALLPAGELIST_PAGECHANGE"
// [page's object ID, page's bits] for every "CARTWALLPAGE_CHANGE" of a page in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classes/persistent_list.h"
#include "engine/cartwall/cartwall_interfaces.h"

namespace tarvok {

// Owns its pages. Pages are made by the cartwall, never read through this list's XML.
class TCartwallPageControlList : public TPersistentList, public virtual ICartwallPageControlList {
  TARVOK_CLASS_ATTRIBUTES(TCartwallPageControlList, ClassIDAttribute("CartwallPageControlList"))
  TARVOK_SERIALIZABLE(TCartwallPageControlList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(ICartwallPageControlList::IID, ICartwallPageControl::IID)
 public:
  // Takes iMutex (the cartwall's) as its lock and observes iCartwallControl, which owns the list and
  // is not counted; either may be null.
  TCartwallPageControlList(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iMutex,
                           IObservable* iCartwallControl);
  void AfterConstruction() override;

  TRef<ICartwallPageControl> GetItem(int iIndex) override;

  // Whether iPage could go now: none of its carts plays or fades out.
  static bool CanClosePage(const TRef<ICartwallPageControl>& iPage);

  // A page's change: a page that a Clear left is deleted once CanClosePage lets it go.
  void ItemChanged(uint32_t iDetails, TObjectID iID) override;

 protected:
  // Refuses a page that CanClosePage refuses, also while the list is cleared; one refused by a Clear
  // is remembered as left over.
  void CanDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool& ioAllow, bool iClearing,
                 int iIndex) override;

 private:
  IObservable* fCartwallControl;  // the owner; not counted, so read only while the list is made
  // The object IDs of the pages a Clear left because they sounded. Guarded by the lock.
  std::vector<TObjectID> fLeftOver;
};

}  // namespace tarvok
