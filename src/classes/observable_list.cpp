// The observable list: the identifier index, gathering of item and metadata changes, and sending.
#include "classes/observable_list.h"

#include "platform/exceptions.h"

namespace tarvok {

// Keeps one entry per identifier, ordered by latest change: the detail bits of an earlier entry
// are OR-ed in and the entry moves to the end. With A=1 and B=2 pending, merging A=4 leaves B=2,
// A=5.
void TObservableList::TPending::Merge(TObjectID iID, uint32_t iDetails) {
  auto found = fByID.find(iID);
  if (found != fByID.end()) {
    iDetails |= found->second->second;
    fOrder.erase(found->second);
  }
  fOrder.emplace_back(iID, iDetails);
  fByID[iID] = std::prev(fOrder.end());
}

// The map holds iterators into the list, so both must be emptied together; a stale iterator would
// make a later Merge erase from the wrong list.
std::list<std::pair<TObjectID, uint32_t>> TObservableList::TPending::Take() {
  fByID.clear();
  return std::exchange(fOrder, {});
}

TObservableList::TObservableList(const TRef<IInstanceData>& iInstance) : TBaseList(iInstance) {}

// Identifiers are counted, since the same object may be stored more than once; only the first
// storing fills in the index entry. EntryRemoved must undo exactly these counts.
void TObservableList::EntryStored(const TListEntry& iEntry) {
  if (iEntry.ItemObservable) {
    TIndexed& indexed = fItemsByID[iEntry.ItemID];
    if (indexed.Count++ == 0) indexed.Item = iEntry.ItemObservable;
  } else {
    ++fNotObservable;
  }
  if (iEntry.MetadataObservable) {
    TIndexed& indexed = fMetadataByID[iEntry.MetadataID];
    if (indexed.Count++ == 0) {
      // Null when the item itself is not observable; MetadataChanged skips such entries.
      indexed.Item = iEntry.ItemObservable;
      indexed.ItemID = iEntry.ItemID;
    }
  }
}

void TObservableList::ReserveEntries(int iCount) {
  TBaseList::ReserveEntries(iCount);
  fItemsByID.reserve(fItemsByID.size() + static_cast<size_t>(iCount));
  fMetadataByID.reserve(fMetadataByID.size() + static_cast<size_t>(iCount));
}

// An identifier stored twice has Count 2: the first removal leaves it findable at 1, the second
// erases it.
void TObservableList::EntryRemoved(const TListEntry& iEntry) {
  auto Drop = [](TFlatHashMap<TObjectID, TIndexed>& ioIndex, TObjectID iID) {
    auto it = ioIndex.find(iID);
    if (it != ioIndex.end() && --it->second.Count == 0) ioIndex.erase(it);
  };
  if (iEntry.ItemObservable)
    Drop(fItemsByID, iEntry.ItemID);
  else
    --fNotObservable;
  if (iEntry.MetadataObservable) Drop(fMetadataByID, iEntry.MetadataID);
}

// One non-observable item makes the whole list refuse lookups by item identifier; the counter
// spares a scan.
void TObservableList::CheckObservable() const {
  if (fNotObservable > 0) throw EIntfCastError("Interface not supported: an item of the list is not observable");
}

TRef<IObservable> TObservableList::DoGetItem(int iIndex) {
  CheckIndex(iIndex, Count());
  const TListEntry& e = Entry(iIndex);
  if (!e.ItemObservable) throw EIntfCastError("Interface not supported: an item of the list is not observable");
  return TRef<IObservable>(e.ItemObservable);
}

// The index rejects an unknown identifier without a scan. Otherwise the lowest position wins among
// duplicates.
int TObservableList::IndexOfID(TObjectID iID) {
  TListReadLock lock(this);
  CheckObservable();
  if (!fItemsByID.contains(iID)) return -1;
  for (int i = 0; i < Count(); ++i)
    if (Entry(i).ItemID == iID) return i;
  return -1;
}

TRef<IObservable> TObservableList::FindByID(TObjectID iID) {
  TListReadLock lock(this);
  CheckObservable();
  auto it = fItemsByID.find(iID);
  return it == fItemsByID.end() ? nullptr : TRef<IObservable>(it->second.Item);
}

TRef<IObservable> TObservableList::FindByMetadataID(TObjectID iID) {
  TListReadLock lock(this);
  auto it = fMetadataByID.find(iID);
  return it == fMetadataByID.end() ? nullptr : TRef<IObservable>(it->second.Item);
}

// Identifiers no longer in the list are ignored, so a late notice from a removed item has no
// effect.
void TObservableList::ItemChanged(uint32_t iDetails, TObjectID iID) {
  InUpdate([&] {
    CheckObservable();
    if (fItemsByID.contains(iID)) fPendingItemDataChangeMessages.Merge(iID, iDetails);
  });
}

void TObservableList::MetadataChanged(uint32_t iDetails, TObjectID iID) {
  // Metadata notices are for the list's observers alone (item notices also count as a change of the
  // list): with no one to tell, a time calculation over a long list gathers none.
  if (!HasReceivers()) return;
  InUpdate([&] {
    auto it = fMetadataByID.find(iID);
    // Filed under the item's identifier, not the metadata's, so observers learn which item is
    // concerned.
    if (it != fMetadataByID.end() && it->second.Item) fPendingMetadataDataChangeMessages.Merge(it->second.ItemID, iDetails);
  });
}

// The sender identifies the changed object. A message without data counts as details 0, and other
// message types are ignored.
void TObservableList::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& name = iMessage->GetMessageType();
  const uint32_t details = iMessage->GetDataCount() > 0 ? iMessage->GetData(0).AsUInt32() : 0;
  if (name == fReceivedItemChangeMessage)
    ItemChanged(details, iMessage->GetSender());
  else if (name == fReceivedMetadataChangeMessage)
    MetadataChanged(details, iMessage->GetSender());
}

// Pending metadata notices alone leave ioChanged as it was.
void TObservableList::CheckChanged(bool& ioChanged) {
  TBaseList::CheckChanged(ioChanged);
  if (!fPendingItemDataChangeMessages.Empty()) ioChanged = true;
}

// The base class notifies first, then item changes go out, then metadata changes. Details are the
// second value here, after the identifier, whereas DoProcessMessage reads them from the first.
void TObservableList::NotifyChange() {
  TBaseList::NotifyChange();
  for (const auto& [id, details] : fPendingItemDataChangeMessages.Take())
    NotifyWithData(fForwardedItemChangeMessage, {Variant(static_cast<int64_t>(id)), Variant(details)});
  for (const auto& [id, details] : fPendingMetadataDataChangeMessages.Take())
    NotifyWithData(fForwardedMetadataChangeMessage, {Variant(static_cast<int64_t>(id)), Variant(details)});
}

}  // namespace tarvok
