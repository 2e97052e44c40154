// The base list: entries, hooks, list algebra (append, insert, sync) and shuffling.
#include "classes/base_list.h"

#include <algorithm>
#include <random>
#include <vector>

#include "classes/common_subsequence.h"
#include "classes/message_queue.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {
namespace {

// Does the interface casts and ID lookups once per entry; AfterInsert and DoDelete reuse the
// stored observables instead of casting again.
TListEntry MakeEntry(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) {
  TListEntry e;
  e.Item = iItem;
  e.Metadata = iMetadata;
  e.ItemObservable = InterfaceCast<IObservable>(iItem.Get());
  e.MetadataObservable = InterfaceCast<IObservable>(iMetadata.Get());
  if (e.ItemObservable) e.ItemID = e.ItemObservable->GetObjectID();
  if (e.MetadataObservable) e.MetadataID = e.MetadataObservable->GetObjectID();
  return e;
}

// The items and metadata of another list, taken under its read lock.
struct TSnapshot {
  std::vector<TRef<IInterface>> Items, Metadata;
};

// The caller must hold the list's read lock across the whole call: the count is read once, and an
// entry removed in between would make a later GetListItem raise.
TSnapshot TakeSnapshot(IBaseList& iList) {
  TSnapshot s;
  const int count = iList.GetCount();
  s.Items.reserve(count);
  s.Metadata.reserve(count);
  for (int i = 0; i < count; ++i) {
    s.Items.push_back(iList.GetListItem(i));
    s.Metadata.push_back(iList.GetListItemMetadata(i));
  }
  return s;
}

}  // namespace

TBaseList::TBaseList(const TRef<IInstanceData>& iInstance) : TSerializableObject(iInstance) {
  fChangeMessage = "LIST_CHANGE";
  // Most lists (an item's markers, actions, envelope) never hold an item to observe.
  fMessageQueueOnDemand = true;
}

// After BeforeDestruction this finds the containers already empty and does nothing more; otherwise
// it is what releases the entries.
TBaseList::~TBaseList() { DropEntries(); }

void TBaseList::BeforeDestruction() {
  MarkDeleting();
  DropEntries();
  TSerializableObject::BeforeDestruction();
}

// Ends the observation but keeps the entries. Deleting one of them later is harmless, since
// Observe finds no count for it and returns.
void TBaseList::StopObservingEntries() {
  LockCurrent(-1);
  if (fMessageQueue)
    for (const auto& [object, count] : fObserved) object->RemoveObserver(fMessageQueue->GetHandle());
  fObserved.clear();
  fMutex->Unlock();
}

void TBaseList::DropEntries() {
  LockCurrent(-1);
  fDeleting.store(true);
  if (fMessageQueue)
    for (const auto& [object, count] : fObserved) object->RemoveObserver(fMessageQueue->GetHandle());
  fObserved.clear();
  std::deque<std::unique_ptr<TListEntry>> entries;
  entries.swap(fEntries);
  fMutex->Unlock();
  // Released outside the lock: an item's destruction may take locks of its own.
}

// Only the table of observed objects is presized; fEntries is a deque, which has no reserve.
void TBaseList::ReserveEntries(int iCount) { fObserved.reserve(fObserved.size() + static_cast<size_t>(iCount)); }

void TBaseList::CreateMessageQueue() { fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this); }

// iLimit is exclusive: reading and deleting pass Count(), inserting passes Count() + 1 so that the
// place behind the last entry is allowed.
void TBaseList::CheckIndex(int iIndex, int iLimit) const {
  if (iIndex < 0 || iIndex >= iLimit) throw ERangeError(Format("List index out of bounds (%d)", iIndex));
}

TRef<IBaseList> TBaseList::CreateEmpty() {
  TRef<IBaseList> list = Supports<IBaseList>(NewOfSameClass());
  if (!list) throw EAssertionFailed(Format("Class %s cannot be made from an instance alone", ClassName().c_str()));
  return list;
}

int TBaseList::GetCount() {
  TListReadLock lock(this);
  return Count();
}

// ---- insertion -----------------------------------------------------------------------------------

void TBaseList::DoInsert(int iIndex, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) {
  // The entry stores the metadata object this list made for the item; the caller's iMetadata
  // serves only as the source for AssignMetadata.
  TRef<IInterface> metadata = CreateMetadata(iItem);
  AssignMetadata(iMetadata, metadata);
  InsertEntry(iIndex, iItem, metadata);
}

// iIndex must lie in 0..Count(), as it is not checked here. BeforeInsert runs while the list is
// unchanged, so an exception from it leaves no entry behind; EntryStored and AfterInsert already
// find the entry in its place.
void TBaseList::InsertEntry(int iIndex, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) {
  BeforeInsert(iItem, iMetadata, iIndex);
  fEntries.insert(fEntries.begin() + iIndex, std::make_unique<TListEntry>(MakeEntry(iItem, iMetadata)));
  EntryStored(*fEntries[iIndex]);
  AfterInsert(iItem, iMetadata, iIndex);
  fChanged |= cdListStructure;
}

int TBaseList::AddWithMetadata(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) {
  int index = 0;
  InUpdate([&] {
    index = Count();
    DoInsert(index, iItem, iMetadata);
  });
  return index;
}

void TBaseList::AddItems(const std::vector<TRef<IInterface>>& iItems) {
  if (iItems.empty()) return;
  InUpdate([&] {
    ReserveEntries(static_cast<int>(iItems.size()));
    // Count() is read anew for each item, so every one lands behind the one before and their order
    // is kept.
    for (const TRef<IInterface>& item : iItems) DoInsert(Count(), item, nullptr);
  });
}

void TBaseList::InsertWithMetadata(int iIndex, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) {
  InUpdate([&] {
    CheckIndex(iIndex, Count() + 1);
    DoInsert(iIndex, iItem, iMetadata);
  });
}

void TBaseList::AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) {
  // The entry just stored holds the casts already: a long fill pays them once.
  const TListEntry* stored = iIndex >= 0 && iIndex < Count() ? fEntries[iIndex].get() : nullptr;
  // If the entry at iIndex is not the pair passed in, its observables belong to other objects, so
  // the casts are done afresh.
  if (stored && (stored->Item != iItem || stored->Metadata != iMetadata)) stored = nullptr;
  Observe(stored ? stored->ItemObservable : InterfaceCast<IObservable>(iItem.Get()), true);
  if (fObserveMetadata) Observe(stored ? stored->MetadataObservable : InterfaceCast<IObservable>(iMetadata.Get()), true);
}

// Counts how many entries use an object, so that it is observed once however often it occurs. An
// item held twice has count 2: deleting one entry leaves 1 and the observation goes on, deleting
// the other reaches 0 and ends it. Each start therefore needs exactly one stop.
void TBaseList::Observe(IObservable* iObject, bool iStart) {
  if (iObject == nullptr) return;
  if (iStart) {
    TMessageQueue* queue = EnsureMessageQueue();
    if (queue && fObserved[iObject]++ == 0) queue->BeginObserve(iObject);
  } else {
    if (!fMessageQueue) return;
    auto it = fObserved.find(iObject);
    if (it == fObserved.end()) return;
    if (--it->second == 0) {
      fObserved.erase(it);
      fMessageQueue->EndObserve(iObject);
    }
  }
}

// ---- deletion ------------------------------------------------------------------------------------

bool TBaseList::DoDelete(int iIndex, bool iClearing) {
  // The index must be valid here; Delete checks it, DoClear stays within Count(). False means that
  // the entry was kept, because the list is being destroyed or CanDelete refused.
  if (Deleting()) return false;
  // Copies: the entry leaves the container before AfterDelete sees it.
  const TRef<IInterface> item = fEntries[iIndex]->Item;
  const TRef<IInterface> metadata = fEntries[iIndex]->Metadata;
  bool allow = true;
  CanDelete(item, metadata, allow, iClearing, iIndex);
  if (!allow) return false;
  // The list stops hearing the entry before the hooks let go of it: what they change (an owned
  // item learns it has no owner) would otherwise come back as a message for every entry deleted,
  // for an entry the list no longer holds.
  IObservable* itemObservable = fEntries[iIndex]->ItemObservable;
  // Null when metadata is not observed; Observe ignores null, so the stops below match the starts
  // made in AfterInsert.
  IObservable* metadataObservable = fObserveMetadata ? fEntries[iIndex]->MetadataObservable : nullptr;
  Observe(itemObservable, false);
  Observe(metadataObservable, false);
  try {
    BeforeDelete(item, metadata, iClearing, iIndex);
  } catch (...) {
    // The entry stays: so does its observation.
    Observe(itemObservable, true);
    Observe(metadataObservable, true);
    throw;
  }
  // EntryRemoved still gets the entry itself; by the time of AfterDelete it is gone and iIndex is
  // only its former position.
  EntryRemoved(*fEntries[iIndex]);
  fEntries.erase(fEntries.begin() + iIndex);
  AfterDelete(item, metadata, iClearing, iIndex);
  return true;
}

bool TBaseList::Delete(int iIndex) {
  bool deleted = false;
  InUpdate([&] {
    // A bad index raises, whereas a refused deletion is reported by returning false.
    CheckIndex(iIndex, Count());
    deleted = DoDelete(iIndex, false);
    fChanged |= cdListStructure;
  });
  return deleted;
}

void TBaseList::Remove(const TRef<IInterface>& iItem) {
  InUpdate([&] {
    // A refused entry stays and the search goes on behind it.
    int from = 0;
    for (;;) {
      int index = -1;
      for (int i = from; i < Count(); ++i)
        if (fEntries[i]->Item == iItem) {
          index = i;
          break;
        }
      if (index < 0) break;
      // After a deletion the next entry has moved to index, so the search resumes there. With X,
      // A, X and the first X refused, from becomes 1, the second X is found at 2 and deleted, and
      // the search ends at the new count of 2.
      from = Delete(index) ? index : index + 1;
    }
  });
}

void TBaseList::DoClear() {
  if (Deleting()) return;
  const int before = Count();
  int i = 0;
  // A deletion brings the next entry to i, so i advances only past entries that refuse and ends as
  // the number of those left.
  while (i < Count())
    if (!DoDelete(i, true)) ++i;
  if (Count() != before) fChanged |= cdListStructure;
}

// ---- moving ----------------------------------------------------------------------------------------

void TBaseList::Move(int iOldIndex, int iNewIndex) {
  InUpdate([&] {
    CheckIndex(iOldIndex, Count());
    const TRef<IInterface> item = fEntries[iOldIndex]->Item;
    const TRef<IInterface> metadata = fEntries[iOldIndex]->Metadata;
    // BeforeMove gets the index as requested, AfterMove the one applied. From A, B, C, D, moving 0
    // to 2 gives B, C, A, D; moving 0 to 9 applies 3, the end. The entry object itself is moved,
    // so its observation count needs no change.
    BeforeMove(item, metadata, iNewIndex, iOldIndex);
    std::unique_ptr<TListEntry> entry = std::move(fEntries[iOldIndex]);
    fEntries.erase(fEntries.begin() + iOldIndex);
    const int applied = std::clamp(iNewIndex, 0, Count());
    fEntries.insert(fEntries.begin() + applied, std::move(entry));
    AfterMove(item, metadata, applied, iOldIndex);
    fChanged |= cdListStructure;
  });
}

// Both ends are included, 0 and iMax, and iMax must not be negative.
int TBaseList::RandomInt(int iMax) {
  // One generator per thread, seeded when the thread first shuffles: lists are many, shuffles few.
  thread_local std::mt19937 random{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, iMax)(random);
}

void TBaseList::Shuffle() {
  InUpdate([&] {
    const int count = Count();
    for (int i = 0; i < count; ++i) {
      // The first i entries are already shuffled. One of the rest, at i..count-1, is drawn and put
      // at a random place among the first i + 1. With 4 entries and i = 1, the source is 1, 2 or 3
      // and the target 0 or 1. The target is never behind the source, so taking the entry out does
      // not shift it.
      const int target = RandomInt(i);
      const int offset = RandomInt(count - i - 1);
      Move(i + offset, target);
    }
  });
}

// ---- reading ----------------------------------------------------------------------------------------

int TBaseList::IndexOf(const TRef<IInterface>& iItem) {
  TListReadLock lock(this);
  for (int i = 0; i < Count(); ++i)
    if (fEntries[i]->Item == iItem) return i;
  return -1;
}

TRef<IInterface> TBaseList::GetListItem(int iIndex) {
  TListReadLock lock(this);
  CheckIndex(iIndex, Count());
  return fEntries[iIndex]->Item;
}

TRef<IInterface> TBaseList::GetListItemMetadata(int iIndex) {
  TListReadLock lock(this);
  CheckIndex(iIndex, Count());
  return fEntries[iIndex]->Metadata;
}

// iIndex counts matching items only, from 0: with 1, the second match is returned. Entries without
// an item are skipped, and too few matches raise instead of giving null. iMatches runs under the
// read lock.
TRef<IInterface> TBaseList::FindItemWhere(const std::function<bool(IInterface*)>& iMatches, int iIndex) {
  TListReadLock lock(this);
  int seen = 0;
  for (const auto& e : fEntries)
    if (e->Item && iMatches(e->Item.Get()) && seen++ == iIndex) return e->Item;
  throw EMessage("No such item");
}

// ---- lists from lists ----------------------------------------------------------------------------

void TBaseList::Append(const TRef<IBaseList>& iValue, bool iWithMetadata) {
  if (!iValue) return;
  InUpdate([&] {
    TListReadLock lock(iValue.Get());
    // The snapshot is complete before the first insertion, so the loop's length does not depend on
    // entries being added.
    const TSnapshot s = TakeSnapshot(*iValue);
    for (size_t k = 0; k < s.Items.size(); ++k)
      AddWithMetadata(s.Items[k], iWithMetadata ? s.Metadata[k] : nullptr);
  });
}

void TBaseList::InsertList(int iIndex, const TRef<IBaseList>& iValue, bool iWithMetadata) {
  if (!iValue) return;
  InUpdate([&] {
    // An index at or past the end appends instead of raising, so the check below can fail only for
    // a negative index.
    if (iIndex >= Count()) {
      Append(iValue, iWithMetadata);
      return;
    }
    CheckIndex(iIndex, Count());
    TListReadLock lock(iValue.Get());
    const TSnapshot s = TakeSnapshot(*iValue);
    for (size_t k = 0; k < s.Items.size(); ++k)
      InsertWithMetadata(iIndex + static_cast<int>(k), s.Items[k], iWithMetadata ? s.Metadata[k] : nullptr);
  });
}

// Gives this list the other's items in the other's order while keeping the entries both share,
// which also keep their present metadata even when iWithMetadata is set. For A, B, C, D against B,
// D, E the common part is B, D: A and C are deleted and E is inserted at 2.
void TBaseList::Sync(const TRef<IBaseList>& iValue, bool iWithMetadata) {
  if (!iValue || iValue.Get() == static_cast<IBaseList*>(this)) return;
  InUpdate([&] {
    TListReadLock lock(iValue.Get());
    const TSnapshot target = TakeSnapshot(*iValue);
    // Items are compared by identity. The snapshot holds references to the shared items, so these
    // plain pointers stay valid while entries are deleted.
    std::vector<IInterface*> a, b;
    a.reserve(Count());
    for (const auto& e : fEntries) a.push_back(e->Item.Get());
    b.reserve(target.Items.size());
    for (const auto& item : target.Items) b.push_back(item.Get());
    const std::vector<IInterface*> common = LongestCommonSubsequence(a, b);

    // Entries outside the common part go; one that refuses stays where it is, and the new entries
    // are placed around it.
    std::vector<bool> refused;
    refused.reserve(a.size());
    // When the loop ends, refused has one element for each entry left, in list order: false for a
    // common entry, true for one that would not go.
    size_t c = 0;
    for (int i = 0; i < Count();) {
      if (c < common.size() && fEntries[i]->Item.Get() == common[c]) {
        ++c;
        ++i;
        refused.push_back(false);
      } else if (Delete(i)) {
        // the next entry moved to i
      } else {
        ++i;
        refused.push_back(true);
      }
    }
    int position = 0;
    // layout walks the entries that were left, position the list as it grows. If C had refused
    // above, the list is B, C, D: after B both step over C, D is matched at 2, and E goes in at 3.
    size_t layout = 0;
    c = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      while (layout < refused.size() && refused[layout]) {
        ++layout;
        ++position;
      }
      if (c < common.size() && b[j] == common[c]) {
        ++c;
        // An inserted entry has no element in refused, so only a matched one advances layout,
        // while position advances for both.
        ++layout;
      } else {
        InsertWithMetadata(position, target.Items[j], iWithMetadata ? target.Metadata[j] : nullptr);
      }
      ++position;
    }
  });
}

// ---- assigning ----------------------------------------------------------------------------------------

void TBaseList::DoAssign(TSerializableObject& iSource, bool iCopy) {
  TSerializableObject::DoAssign(iSource, iCopy);
  Clear();
  AssignItems(iSource, iCopy);
}

void TBaseList::AssignItems(TSerializableObject& iSource, bool iCopy) {
  auto* source = InterfaceCast<IBaseList>(&iSource);
  // A source that is not a list adds nothing and is no error.
  if (source == nullptr) return;
  TListReadLock lock(source);
  const TSnapshot s = TakeSnapshot(*source);
  ReserveEntries(static_cast<int>(s.Items.size()));
  // The items themselves are shared with the source, while each new entry gets metadata of its own
  // through DoInsert.
  for (size_t k = 0; k < s.Items.size(); ++k) AddWithMetadata(s.Items[k], s.Metadata[k]);
}

}  // namespace tarvok
