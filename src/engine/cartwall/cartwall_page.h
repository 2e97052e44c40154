// A cartwall page: its carts with a player each, the numbering the cartwall asks for, the cart
// started last and the play sequence, the modified mark, placing carts on the grid, running the
// carts' triggers, and its page files (its own form and the older "CartWall" form).
//
//   TRef<ICartwallPageControl> page = TCartwallPageControl::CreateWithCartwallControl(instance, mutex, cartwall);
//   page->AddPlaylistItems(dropped, {1, 0}, true);   // carts from the first free cell at (1, 0) on
//   page->LoadFromFile("Jingles.qcp");               // recognised by content, whatever the extension
//   // <CartwallPage><Caption>..</Caption><CartwallItems>..</CartwallItems><Sequence><Item>{ID}</Item>..
//
// The page, its item list and its players share the cartwall's lock. "CARTWALLPAGE_CHANGE" [bits]:
// 1 carts added, removed or moved, 2 a cart changed, 4 a player changed; all bits for caption, file
// name, sequence and the modified mark.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cartwall/cart_player.h"
#include "engine/cartwall/cartwall_control_link.h"
#include "engine/cartwall/cartwall_interfaces.h"

namespace tarvok {

class TCartwallPageControl;

class IActiveCartwallItemMetadata : public virtual IPersistentListItemMetadata {
 public:
  static constexpr TGUID IID = TGUID::Parse("{7CDACBAA-D917-40E4-80EC-4C2B1DBB297A}");
  // Null for a cart that is no audio cart.
  virtual TRef<ICartPlayerControl> GetPlayerControl() = 0;
};

class IActiveCartwallItemList : public virtual ICartwallItemList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5ED9D00C-18A8-4A80-B492-9F172543C64A}");
  virtual TRef<IActiveCartwallItemMetadata> GetMetadata(int iIndex) = 0;
};

class TActiveCartwallItemMetadata : public TPersistentListItemMetadata, public virtual IActiveCartwallItemMetadata {
  TARVOK_CLASS_ATTRIBUTES(TActiveCartwallItemMetadata, ClassIDAttribute("ActiveCartwallItemMetadata"))
  TARVOK_SERIALIZABLE(TActiveCartwallItemMetadata, TPersistentListItemMetadata)
 public:
  using TPersistentListItemMetadata::TPersistentListItemMetadata;
  TRef<ICartPlayerControl> GetPlayerControl() override { return GetValue(fPlayerControl); }
  void SetPlayerControl(const TRef<ICartPlayerControl>& iValue) { SetValue(fPlayerControl, iValue); }

 private:
  TRef<ICartPlayerControl> fPlayerControl;
};

// The page's carts: not owned (a cart keeps its own lock and owner), on the page's lock; each audio
// cart gets a player while it is in the list, and every cart an ID no other cart of the list has.
class TActiveCartwallItemList : public TCartwallItemList, public virtual IActiveCartwallItemList {
  TARVOK_CLASS_ATTRIBUTES(TActiveCartwallItemList, ClassIDAttribute("ActiveCartwallItemList"))
  TARVOK_SERIALIZABLE(TActiveCartwallItemList, TCartwallItemList)
 public:
  explicit TActiveCartwallItemList(const TRef<IInstanceData>& iInstance) : TCartwallItemList(iInstance, false) {}
  TActiveCartwallItemList(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iMutex,
                          TCartwallPageControl* iPage);
  TRef<IActiveCartwallItemMetadata> GetMetadata(int iIndex) override;
  // Players go before the page does: taken from their carts under the lock and let go after it, as a
  // player going waits for its load in hand and the shared lock serves the whole cartwall.
  void ReleasePage();

 protected:
  TRef<IInterface> CreateMetadata(const TRef<IInterface>& iItem) override;
  void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) override;
  void AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                   int iIndex) override;

 private:
  TCartwallPageControl* fPage = nullptr;  // not counted
};

class TCartwallPageControl : public TPersistentListItem, public virtual ICartwallPageControl {
  TARVOK_CLASS_ATTRIBUTES(TCartwallPageControl, ClassIDAttribute("CartwallPageControl"))
  TARVOK_SERIALIZABLE(TCartwallPageControl, TPersistentListItem)
  struct TUsable {};

 public:
  // Raises "Default constructor cannot be used": a page needs its cartwall.
  explicit TCartwallPageControl(const TRef<IInstanceData>& iInstance);
  // A usable page on iMutex (the cartwall's); iCartwallControl is not counted, may be null and must
  // outlive the page.
  static TRef<TCartwallPageControl> CreateWithCartwallControl(const TRef<IInstanceData>& iInstance,
                                                              const TRef<IMutex>& iMutex,
                                                              ICartwallControl* iCartwallControl);
  // The same through the cartwall's link, which the cartwall clears when it goes: the page may
  // outlive it.
  static TRef<TCartwallPageControl> CreateWithCartwallControl(const TRef<IInstanceData>& iInstance,
                                                              const TRef<IMutex>& iMutex,
                                                              const TCartwallControlLinkPtr& iCartwallLink);
  // Only through CreateWithCartwallControl, which alone can name the tag.
  TCartwallPageControl(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iMutex,
                       TCartwallControlLinkPtr iCartwallLink, TUsable);
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // ICartwallPageControl
  // Null once the cartwall is gone.
  TRef<ICartwallControl> GetCartwallControl() override;
  std::string GetCaption() override { return GetValue(fCaption); }
  void SetCaption(const std::string& iValue) override { SetValue(fCaption, iValue); }
  std::string GetFilename() override { return GetValue(fFilename); }
  void SetFilename(const std::string& iValue) override { SetValue(fFilename, iValue); }
  bool GetModified() override { return GetValue(fModified); }
  void SetModified(bool iValue) override;
  TRef<ICartwallItemList> GetItems() override { return TRef<ICartwallItemList>(fItems.Get()); }
  TRef<IStrings> GetSequence() override;
  void SetSequence(const TRef<IStrings>& iValue) override;
  TRef<ICartPlayerControl> GetPlayerControl(int iIndex) override;
  TRef<ICartPlayerControl> GetPlayerControlOfItem(const TRef<ICartwallItem>& iItem) override;
  TRef<ICartwallItem> GetCurrentItem() override { return GetValue(fCurrentItem); }
  void GetCurrentItemEx(TRef<ICartwallItem>& oItem, int64_t& oStartTickCount) override;
  bool PositionItem(const TRef<ICartwallItem>& iItem, const TRect& iNewRect) override;
  TRef<ICartwallItem> GetItemAtPos(const TPoint& iPosition) override;
  bool GetFirstFreeSpot(const TPoint& iFrom, TPoint& oResult) override;
  bool AddPlaylistItems(const TRef<IPlaylist>& iItems, const TPoint& iPoint, bool iAllowReplaceForFirst) override;
  int32_t GetActiveItemCount() override;
  TRef<ICartwallItem> GetCurrentInSequence() override { return GetValue(fCurrentInSequence); }
  TRef<ICartwallItem> GetNextInSequence() override { return GetValue(fNextInSequence); }
  void StartNext() override;
  bool CanCloseItem(const TRef<ICartwallItem>& iItem) override;
  // A document whose root is "CartwallPage" loads as a page file and keeps iFilename; otherwise the
  // first "CartWall" child of the root loads as the older form, with the file's base name as caption
  // and no file name kept; otherwise nothing loads. The page ends not modified; a load that raises
  // leaves it as it was.
  void LoadFromFile(const std::string& iFilename) override;
  void LoadFromV4XML(const TRef<ISXMLNode>& iXML) override;

  // Writes GetXMLDoc to iFilename atomically; the file name is kept and the page is not modified.
  void SaveToFile(const std::string& iFilename);

  // Called by the item list for each player it makes and drops.
  void ObservePlayer(ICartPlayerControl* iPlayer);
  void ForgetPlayer(ICartPlayerControl* iPlayer);
  const TCartwallControlLinkPtr& CartwallLink() const { return fCartwallLink; }

 protected:
  bool PersistencyUseClassName() override { return false; }
  void CreateMessageQueue() override;
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void CheckChanged(bool& ioChanged) override;
  // The recomputation at the end of every changing update.
  void IncUpdateState() override;
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;
  void Loaded() override;

 private:
  static void DeclareFields(TFieldDeclarations<TCartwallPageControl>& f);
  TRef<ICartPlayerControl> PlayerAt(int iIndex);
  TRef<ICartPlayerControl> PlayerOf(const TRef<ICartwallItem>& iItem);
  void ExecuteTriggers(const TRef<ICartwallItem>& iItem, TCartwallTriggerCondition iCondition);
  void RecomputeCurrent();
  void RecomputeSequence();
  void Renumber();
  TRef<ICartwallItem> ItemAt(const TPoint& iPosition);
  bool Overlaps(const TRect& iInclusive, const ICartwallItem* iExcept);
  bool FirstFreeSpot(const TPoint& iFrom, TPoint& oResult);
  void GridSize(int32_t& oWidth, int32_t& oHeight);
  // The cartwall while it lives, else null; the lock must be held for as long as it is used.
  ICartwallControl* CartwallControl() const { return fCartwallLink->Get(); }

  std::string fCaption;
  TRef<TActiveCartwallItemList> fItems;
  TRef<IStrings> fSequence = NewStrings();
  std::string fFilename;
  bool fModified = false;
  std::string fHashBeforeModified;
  const TCartwallControlLinkPtr fCartwallLink;  // never null
  bool fCartwallControlChanged = false;
  TRef<ICartwallItem> fCurrentItem;
  int64_t fCurrentItemStartTickCount = 0;
  TRef<ICartwallItem> fCurrentInSequence;
  TRef<ICartwallItem> fNextInSequence;
};

}  // namespace tarvok
