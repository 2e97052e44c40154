// Carts: the buttons of a cartwall page with their grid rectangle, number, unique ID, options and
// triggers, the audio cart that holds the playlist item it plays, and the list of carts with its
// look-ups by ID and number.
//
//   TRef<TAudioCartwallItem> cart = MakeRef<TAudioCartwallItem>(instance, item);   // holds item itself
//   cart->SetRect({2, 1, 3, 3});              // Left 2, Top 1, Width 1, Height 2: right, bottom exclusive
//   cart->SetOptions({cioLoop});
//   // <CartwallItem Class="Audio" ID="{..}" Left="2" Top="1" Height="2"><Options><Option Name="Loop"
//   //   Value="on"/></Options><Triggers>..</Triggers><PlaylistItem Class="File">..</PlaylistItem></CartwallItem>
//
// A cart has a lock of its own, which its triggers share; a list of carts never changes it. Changes
// climb: a trigger's change reaches the cart as a change with all bits, and the cart's
// "CARTWALLITEM_CHANGE" [bits] reaches every list holding it as "CARTWALLITEMS_ITEMCHANGE" [cart's
// object ID, bits]. Bit 8 is the number, bit 4 the geometry.
#pragma once

#include <cstdint>
#include <string>

#include "classes/persistent_list.h"
#include "engine/cartwall/cartwall_triggers.h"
#include "playlist/playlist_item.h"

namespace tarvok {

// Grid cells, counted from 0; right and bottom exclusive unless a caller says otherwise.
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

struct TPoint {
  int32_t X = 0, Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

TARVOK_ENUM(TCartwallItemOption, "cio", (cioLoop, cioExitLoop, cioFadeOnStopCommand, cioNoIcon), "Enable loop",
            "Exit loop on click", "Fade out when stopped", "Don't use icon");
using TCartwallItemOptions = TSet<TCartwallItemOption>;

class ICartwallItem : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{66ACA8E0-0D4A-4DE3-AF67-E620643F7F23}");
  static constexpr uint32_t cdGeometry = 4, cdIndex = 8;
  // The number the page gives; 0: none.
  virtual int32_t GetIndex() = 0;
  virtual void SetIndex(int32_t iValue) = 0;
  virtual int32_t GetLeft() = 0;
  virtual void SetLeft(int32_t iValue) = 0;
  virtual int32_t GetTop() = 0;
  virtual void SetTop(int32_t iValue) = 0;
  virtual int32_t GetWidth() = 0;
  virtual void SetWidth(int32_t iValue) = 0;
  virtual int32_t GetHeight() = 0;
  virtual void SetHeight(int32_t iValue) = 0;
  // (Left, Top, Left + Width, Top + Height).
  virtual TRect GetRect() = 0;
  // All four in one update, with all change bits.
  virtual void SetRect(const TRect& iValue) = 0;
  virtual TCartwallItemOptions GetOptions() = 0;
  virtual void SetOptions(const TCartwallItemOptions& iValue) = 0;
  // The live list.
  virtual TRef<ICartwallTriggerList> GetTriggers() = 0;
  // The button's text.
  virtual std::string GetCaption() = 0;
};

class IAudioCartwallItem : public virtual ICartwallItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D4037C62-495D-4190-AABB-2C7F533CAEB7}");
  // Null for a cart read without one.
  virtual TRef<IPlaylistItem> GetPlaylistItem() = 0;
};

class ICartwallItemList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{F3B49EA0-E55A-4FEC-8312-39F729C5E116}");
  virtual TRef<ICartwallItem> GetItem(int iIndex) = 0;
  // The first cart whose "ID" is exactly iID; -1 / null when none.
  virtual int IndexOfUniqueID(const std::string& iID) = 0;
  virtual TRef<ICartwallItem> FindByUniqueID(const std::string& iID) = 0;
  // The first cart whose number is iIndex (0 finds an unnumbered one); null when none.
  virtual TRef<ICartwallItem> FindByIndex(int32_t iIndex) = 0;
  // A new list that owns nothing, holding every cart but iThisItem (the object, whichever of its
  // interfaces is given), in order.
  virtual TRef<ICartwallItemList> GetOtherItems(const TRef<ICartwallItem>& iThisItem) = 0;
};

class TBaseCartwallItem : public TPersistentListItem, public virtual ICartwallItem {
  TARVOK_CLASS_ATTRIBUTES(TBaseCartwallItem, ClassIDAttribute("BaseCartwallItem"))
  TARVOK_SERIALIZABLE(TBaseCartwallItem, TPersistentListItem)
 public:
  explicit TBaseCartwallItem(const TRef<IInstanceData>& iInstance);
  // The triggers take the cart's lock; the cart starts observing them.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // "Cart".
  static std::string GetClassTypeDescription(const std::string& iClassName);

  int32_t GetIndex() override { return GetValue(fIndex); }
  void SetIndex(int32_t iValue) override { SetValueDetails(fIndex, iValue, cdIndex); }
  int32_t GetLeft() override { return GetValue(fLeft); }
  void SetLeft(int32_t iValue) override { SetValueDetails(fLeft, iValue, cdGeometry); }
  int32_t GetTop() override { return GetValue(fTop); }
  void SetTop(int32_t iValue) override { SetValueDetails(fTop, iValue, cdGeometry); }
  int32_t GetWidth() override { return GetValue(fWidth); }
  void SetWidth(int32_t iValue) override { SetValueDetails(fWidth, iValue, cdGeometry); }
  int32_t GetHeight() override { return GetValue(fHeight); }
  void SetHeight(int32_t iValue) override { SetValueDetails(fHeight, iValue, cdGeometry); }
  TRect GetRect() override;
  void SetRect(const TRect& iValue) override;
  TCartwallItemOptions GetOptions() override { return GetValue(fOptions); }
  void SetOptions(const TCartwallItemOptions& iValue) override { SetValue(fOptions, iValue); }
  TRef<ICartwallTriggerList> GetTriggers() override { return fTriggers; }
  // "?" here.
  std::string GetCaption() override;

 protected:
  void CreateMessageQueue() override;
  // A notification of the own trigger list is a change with all bits (not the new owner of a
  // trigger it takes in).
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // The triggers follow the cart's lock.
  void DoSetSharedLock(const TRef<IMutex>& iValue) override;

  int32_t fIndex = 0;
  std::string fID;
  int32_t fLeft = 0, fTop = 0, fWidth = 1, fHeight = 1;
  TCartwallItemOptions fOptions;
  TRef<TCartwallTriggerList> fTriggers;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseCartwallItem>& f);
};

class TAudioCartwallItem : public TBaseCartwallItem, public virtual IAudioCartwallItem {
  TARVOK_CLASS_ATTRIBUTES(TAudioCartwallItem, ClassIDAttribute("Audio"), ClassDescriptionAttribute("Audio"))
  TARVOK_SERIALIZABLE(TAudioCartwallItem, TBaseCartwallItem)
 public:
  // Without a playlist item, as the factory makes carts read from a file.
  explicit TAudioCartwallItem(const TRef<IInstanceData>& iInstance) : TBaseCartwallItem(iInstance) {}
  // Holds iItem itself, not a copy.
  TAudioCartwallItem(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem)
      : TBaseCartwallItem(iInstance), fPlaylistItem(iItem) {}

  TRef<IPlaylistItem> GetPlaylistItem() override { return GetValue(fPlaylistItem); }
  // The playlist item's title; "?" without one.
  std::string GetCaption() override;

 protected:
  // The base's fields, then the playlist item's own element as the last child.
  void DoSaveXMLData(const TRef<ISXMLNode>& iElement, uint32_t iFilter) override;
  // The last "PlaylistItem" child, made by the factory from its class; none leaves the cart without.
  void DoLoadFromXML(const TRef<ISXMLNode>& iXML) override;
  TRef<IPersistentObject> DoSave(uint32_t iFilter) override;
  void DoLoad(const TRef<IPersistentObject>& iSource) override;
  // The playlist item object stays; it takes the other cart's item's values. A cart without one
  // gets a copy of the other's, and one assigned from a cart without loses its own.
  void DoAssign(TSerializableObject& iSource, bool iCopy) override;

  TRef<IPlaylistItem> fPlaylistItem;
};

// Element "CartwallItems"; carts are made by their "Class" from the classes registered under
// ICartwallItem ("Unknown class: %s" for any other, the list unchanged).
class TCartwallItemList : public TPersistentList, public virtual ICartwallItemList {
  TARVOK_CLASS_ATTRIBUTES(TCartwallItemList, ClassIDAttribute("CartwallItemList"))
  TARVOK_SERIALIZABLE(TCartwallItemList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(ICartwallItemList::IID, ICartwallItem::IID)
 public:
  explicit TCartwallItemList(const TRef<IInstanceData>& iInstance) : TCartwallItemList(iInstance, false) {}
  TCartwallItemList(const TRef<IInstanceData>& iInstance, bool iOwnsObjects);

  TRef<ICartwallItem> GetItem(int iIndex) override;
  int IndexOfUniqueID(const std::string& iID) override;
  TRef<ICartwallItem> FindByUniqueID(const std::string& iID) override;
  TRef<ICartwallItem> FindByIndex(int32_t iIndex) override;
  TRef<ICartwallItemList> GetOtherItems(const TRef<ICartwallItem>& iThisItem) override;

 private:
  static void DeclareFields(TFieldDeclarations<TCartwallItemList>& f) { f.NodeName("CartwallItems"); }
};

}  // namespace tarvok
