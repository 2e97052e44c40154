// TObservableList: a base list of observable items that passes their change notifications on to its
// own observers as one notification per changed item, so that a view can repaint one row.
//
//   TRef<TObservableList> list = MakeRef<TObservableList>(instance);
//   list->AddObserver(viewQueue->GetHandle());
//   list->Add(item);                       // observers: "LIST_CHANGE" [1]
//   item->SetTitle("News");                // observers: "LIST_ITEMCHANGE" [item id, item's bits]
//
// Changes that arrive while the list is inside an update are gathered, one pending notification per
// item with the OR of its change bits, ordered by each item's last change, and sent after
// "LIST_CHANGE" when the outermost update ends: items A, B, then A again give B's notification, then
// A's. The same holds for the entries' metadata ("LIST_METADATACHANGE"). Every lookup by object
// identifier goes through an index, so one change costs constant time however long the list is.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "classes/base_list.h"
#include "classes/flat_hash_map.h"

namespace tarvok {

class IObservableList : public virtual IBaseList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5B7E2C61-0D4A-4E38-8F19-3A6C9B2E4D57}");
  // The index of the first item whose object identifier is iID, -1 when none.
  virtual int IndexOfID(TObjectID iID) = 0;
  virtual TRef<IObservable> FindByID(TObjectID iID) = 0;
  // The item whose entry's metadata has the identifier iID, or null.
  virtual TRef<IObservable> FindByMetadataID(TObjectID iID) = 0;
};

class TObservableList : public TBaseList, public virtual IObservableList {
  TARVOK_CLASS_ATTRIBUTES(TObservableList, ClassIDAttribute("ObservableList"))
  TARVOK_SERIALIZABLE(TObservableList, TBaseList)
 public:
  explicit TObservableList(const TRef<IInstanceData>& iInstance);

  // IObservableList. With a non-observable item in the list they raise EIntfCastError: lists of
  // this kind hold update objects only.
  int IndexOfID(TObjectID iID) override;
  TRef<IObservable> FindByID(TObjectID iID) override;
  TRef<IObservable> FindByMetadataID(TObjectID iID) override;

  // An item (iID) reported a change: merged into its pending notification. Items no longer in the
  // list are ignored. Runs inside an update of the list.
  virtual void ItemChanged(uint32_t iDetails, TObjectID iID);
  // The metadata object iID reported a change: merged into the pending notification of its item.
  virtual void MetadataChanged(uint32_t iDetails, TObjectID iID);

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void CheckChanged(bool& ioChanged) override;
  void NotifyChange() override;
  void EntryStored(const TListEntry& iEntry) override;
  void EntryRemoved(const TListEntry& iEntry) override;
  void ReserveEntries(int iCount) override;
  // The item at an index, unlocked.
  TRef<IObservable> DoGetItem(int iIndex);
  // Whether an entry holds the metadata with this identifier, unlocked.
  bool HoldsMetadata(TObjectID iID) const { return fMetadataByID.contains(iID); }

  std::string fReceivedItemChangeMessage = "CHANGE";
  std::string fForwardedItemChangeMessage = "LIST_ITEMCHANGE";
  std::string fReceivedMetadataChangeMessage = "METADATA_CHANGE";
  std::string fForwardedMetadataChangeMessage = "LIST_METADATACHANGE";

 private:
  // Pending notifications in the order of each item's last change, found by item identifier.
  class TPending {
   public:
    void Merge(TObjectID iID, uint32_t iDetails);
    bool Empty() const { return fOrder.empty(); }
    // Takes the pending notifications out, in order.
    std::list<std::pair<TObjectID, uint32_t>> Take();

   private:
    std::list<std::pair<TObjectID, uint32_t>> fOrder;
    TFlatHashMap<TObjectID, std::list<std::pair<TObjectID, uint32_t>>::iterator> fByID;
  };
  struct TIndexed {
    int Count = 0;
    IObservable* Item = nullptr;
    TObjectID ItemID = -1;  // for metadata: the identifier of its entry's item
  };
  void CheckObservable() const;

  TPending fPendingItemDataChangeMessages;
  TPending fPendingMetadataDataChangeMessages;
  TFlatHashMap<TObjectID, TIndexed> fItemsByID;
  TFlatHashMap<TObjectID, TIndexed> fMetadataByID;
  int fNotObservable = 0;
};

}  // namespace tarvok
