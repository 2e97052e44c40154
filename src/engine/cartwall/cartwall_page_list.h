// The cartwall's pages as the model sees them: the page interface and the page list, which shares
// the cartwall's lock, passes page changes on to its observers and never lets a page go while one of
// its carts is still sounding.
//
//   TRef<TCartwallPageControlList> pages = MakeRef<TCartwallPageControlList>(instance, cartwallMutex, cartwall);
//   pages->Add(page);
//   pages->Delete(0);   // false while a cart of the page plays or fades out: closing it would cut air
//
// Observers get "CARTWALLPAGELIST_CHANGE" [bits] for the list and "CARTWALLPAGELIST_PAGECHANGE"
// [page's object ID, page's bits] for every "CARTWALLPAGE_CHANGE" of a page in it.
#pragma once

#include <cstdint>
#include <string>

#include "classes/persistent_list.h"
#include "engine/cartwall/cartwall_items.h"

namespace tarvok {

class IPlaylist;
class ISXMLNode;

// One sheet of carts. Grid cells count from 0; a cart covers Left .. Left + Width - 1 and Top ..
// Top + Height - 1.
class ICartwallPageControl : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{96953B3E-E4A8-418C-A0AB-B5692DB36F77}");
  virtual std::string GetCaption() = 0;
  virtual void SetCaption(const std::string& iValue) = 0;
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& iValue) = 0;
  // Changed since the last load, save or SetModified(false).
  virtual bool GetModified() = 0;
  virtual void SetModified(bool iValue) = 0;
  // The live list of the page's carts.
  virtual TRef<ICartwallItemList> GetItems() = 0;
  // A copy of the cart IDs in play-sequence order.
  virtual TRef<IStrings> GetSequence() = 0;
  virtual void SetSequence(const TRef<IStrings>& iValue) = 0;
  // The cart started last among those playing or fading, with its sound's start tick count.
  virtual TRef<ICartwallItem> GetCurrentItem() = 0;
  virtual void GetCurrentItemEx(TRef<ICartwallItem>& oItem, int64_t& oStartTickCount) = 0;
  // iNewRect with inclusive right and bottom; false when the cart is not on the page or the
  // rectangle shares a cell with another cart.
  virtual bool PositionItem(const TRef<ICartwallItem>& iItem, const TRect& iNewRect) = 0;
  virtual TRef<ICartwallItem> GetItemAtPos(const TPoint& iPosition) = 0;
  virtual bool GetFirstFreeSpot(const TPoint& iFrom, TPoint& oResult) = 0;
  // Carts for the items from iPoint on; false when not all found a place (or there were none).
  virtual bool AddPlaylistItems(const TRef<IPlaylist>& iItems, const TPoint& iPoint, bool iAllowReplaceForFirst) = 0;
  // The carts whose player plays (not those fading out).
  virtual int32_t GetActiveItemCount() = 0;
  virtual TRef<ICartwallItem> GetCurrentInSequence() = 0;
  virtual TRef<ICartwallItem> GetNextInSequence() = 0;
  virtual void StartNext() = 0;
  // False while the cart's player plays or fades out; true for a cart without a player.
  virtual bool CanCloseItem(const TRef<ICartwallItem>& iItem) = 0;
  virtual void LoadFromFile(const std::string& iFilename) = 0;
  virtual void LoadFromV4XML(const TRef<ISXMLNode>& iXML) = 0;
};

class ICartwallPageControlList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6463F61E-379F-4C2D-8D62-7FE479250290}");
  virtual TRef<ICartwallPageControl> GetItem(int iIndex) = 0;
};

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

 protected:
  // Refuses a page that CanClosePage refuses, also while the list is cleared.
  void CanDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool& ioAllow, bool iClearing,
                 int iIndex) override;

 private:
  IObservable* fCartwallControl;  // the owner; not counted
};

}  // namespace tarvok
