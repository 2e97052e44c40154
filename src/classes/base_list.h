// TBaseList: the ordered container under every list of the system: shared items, each with a
// parallel metadata object, one "LIST_CHANGE" notification per completed update, and hooks through
// which subclasses step into every insertion, deletion and move.
//
// How a subclass uses it (a list whose first entry may be locked against deletion):
//
//   class TRundown : public TBaseList {
//     TARVOK_CLASS_ATTRIBUTES(TRundown, ClassIDAttribute("Rundown"))
//     TARVOK_SERIALIZABLE(TRundown, TBaseList)
//    public:
//     using TBaseList::TBaseList;
//     bool fLockFirst = false;
//    protected:
//     void CanDelete(const TRef<IInterface>&, const TRef<IInterface>&, bool& ioAllow, bool, int iIndex) override {
//       if (fLockFirst && iIndex == 0) ioAllow = false;   // Delete answers false, Clear leaves it
//     }
//   };
//
//   TRef<TRundown> list = MakeRef<TRundown>(instance);
//   list->BeginUpdate();                     // several changes, one "LIST_CHANGE" [1]
//   list->Add(a);
//   list->Insert(0, b);
//   list->EndUpdate();
//   list->Sync(other, false);                // keeps the entries both lists share, with their metadata
//
// Per-entry state comes from overriding CreateMetadata (persistent_list.h shows the usual form).
// Items are compared by identity (the object, whichever of its interfaces is passed). Every change
// runs inside BeginUpdate/EndUpdate of the list; reads take the list's lock. An index outside the
// list raises ERangeError "List index out of bounds (%d)" and leaves the list unchanged.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "classes/flat_hash_map.h"
#include "classes/serializable.h"

namespace tarvok {

// Change bit of the list's own structure: an entry inserted, deleted (or refused) or moved.
inline constexpr uint32_t cdListStructure = 0x01;

class IBaseList : public virtual ISerializable {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8C0A3D35-5E1F-4F7B-9B4A-2F5C6E1D7A10}");
  // A new empty list of the same class with the same instance.
  virtual TRef<IBaseList> CreateEmpty() = 0;
  virtual int GetCount() = 0;
  // Appends without metadata to copy; the new index.
  virtual int Add(const TRef<IInterface>& iItem) = 0;
  // Appends; the entry gets a metadata object of its own (CreateMetadata) into which iMetadata's
  // content is copied; iMetadata itself is never stored.
  virtual int AddWithMetadata(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) = 0;
  // Appends the items in order without metadata to copy, in one update: the list makes room for
  // all of them at once, so that a long fill (a search result) costs no regrowth.
  virtual void AddItems(const std::vector<TRef<IInterface>>& iItems) = 0;
  virtual void Insert(int iIndex, const TRef<IInterface>& iItem) = 0;
  // iIndex in 0..count.
  virtual void InsertWithMetadata(int iIndex, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) = 0;
  // The new index is clamped to the list (after taking the entry out).
  virtual void Move(int iOldIndex, int iNewIndex) = 0;
  // False when a subclass refused the deletion; observers are told of the attempt all the same.
  virtual bool Delete(int iIndex) = 0;
  // Deletes every entry holding the item (entries that refuse stay).
  virtual void Remove(const TRef<IInterface>& iItem) = 0;
  virtual void Append(const TRef<IBaseList>& iValue, bool iWithMetadata) = 0;
  virtual void InsertList(int iIndex, const TRef<IBaseList>& iValue, bool iWithMetadata) = 0;
  // Makes this list equal to iValue, deleting and inserting only the entries outside their longest
  // common subsequence; kept entries keep their metadata.
  virtual void Sync(const TRef<IBaseList>& iValue, bool iWithMetadata) = 0;
  // The first index of the item, -1 when absent.
  virtual int IndexOf(const TRef<IInterface>& iItem) = 0;
  virtual TRef<IInterface> GetListItem(int iIndex) = 0;
  // Null when the entry has no metadata.
  virtual TRef<IInterface> GetListItemMetadata(int iIndex) = 0;
  // The iIndex-th item (from 0) for which iMatches holds; EMessage "No such item" when there are
  // fewer. FindItemByGUID<I> is the usual form.
  virtual TRef<IInterface> FindItemWhere(const std::function<bool(IInterface*)>& iMatches, int iIndex) = 0;
  // Random order, in one update.
  virtual void Shuffle() = 0;

  // The iIndex-th item that implements interface I.
  template <class I>
  TRef<I> FindItemByGUID(int iIndex) {
    return Supports<I>(FindItemWhere([](IInterface* iItem) { return dynamic_cast<I*>(iItem) != nullptr; }, iIndex));
  }
};

// One entry: the item and its metadata, with their object identifiers cached (-1 when the object is
// not observable) so that lookups by identifier need not ask the objects.
struct TListEntry {
  TRef<IInterface> Item;
  TRef<IInterface> Metadata;
  IObservable* ItemObservable = nullptr;
  IObservable* MetadataObservable = nullptr;
  TObjectID ItemID = -1;
  TObjectID MetadataID = -1;
};

class TBaseList : public TSerializableObject, public virtual IBaseList {
  TARVOK_CLASS_ATTRIBUTES(TBaseList, ClassIDAttribute("BaseList"))
  TARVOK_SERIALIZABLE(TBaseList, TSerializableObject)
 public:
  explicit TBaseList(const TRef<IInstanceData>& iInstance);
  ~TBaseList() override;
  // Marks the list deleting and drops its entries without running a hook.
  void BeforeDestruction() override;

  // IBaseList
  TRef<IBaseList> CreateEmpty() override;
  int GetCount() override;
  int Add(const TRef<IInterface>& iItem) override { return AddWithMetadata(iItem, nullptr); }
  int AddWithMetadata(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) override;
  void AddItems(const std::vector<TRef<IInterface>>& iItems) override;
  void Insert(int iIndex, const TRef<IInterface>& iItem) override { InsertWithMetadata(iIndex, iItem, nullptr); }
  void InsertWithMetadata(int iIndex, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) override;
  void Move(int iOldIndex, int iNewIndex) override;
  bool Delete(int iIndex) override;
  void Remove(const TRef<IInterface>& iItem) override;
  void Append(const TRef<IBaseList>& iValue, bool iWithMetadata) override;
  void InsertList(int iIndex, const TRef<IBaseList>& iValue, bool iWithMetadata) override;
  void Sync(const TRef<IBaseList>& iValue, bool iWithMetadata) override;
  int IndexOf(const TRef<IInterface>& iItem) override;
  TRef<IInterface> GetListItem(int iIndex) override;
  TRef<IInterface> GetListItemMetadata(int iIndex) override;
  TRef<IInterface> FindItemWhere(const std::function<bool(IInterface*)>& iMatches, int iIndex) override;
  void Shuffle() override;

  bool IsEmpty() override { return GetCount() == 0; }

 protected:
  // The hooks, in the order the operations call them. Indexes are those of the moment of the call.
  virtual void BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex) {}
  // Here: the list's queue starts observing the item (and its metadata with fObserveMetadata).
  virtual void AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iIndex);
  // ioAllow comes in true; iClearing tells a deletion by Clear.
  virtual void CanDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool& ioAllow,
                         bool iClearing, int iIndex) {}
  virtual void BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                            int iIndex) {}
  // The list's queue stopped observing the item (once no entry holds it any more) before BeforeDelete.
  virtual void AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                           int iIndex) {}
  // iNewIndex as requested.
  virtual void BeforeMove(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iNewIndex,
                          int iOldIndex) {}
  // iNewIndex as applied.
  virtual void AfterMove(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int iNewIndex,
                         int iOldIndex) {}
  // Appends the entries of iSource (a list) with their metadata; here the items are shared.
  virtual void AssignItems(TSerializableObject& iSource, bool iCopy);
  // The metadata of a new entry; none here.
  virtual TRef<IInterface> CreateMetadata(const TRef<IInterface>& iItem) { return nullptr; }
  // Copies the caller's metadata into the new entry's; nothing here.
  virtual void AssignMetadata(const TRef<IInterface>& iGiven, const TRef<IInterface>& iNew) {}
  // The draw of Shuffle: uniform in 0..iMax, from a generator of the calling thread.
  virtual int RandomInt(int iMax);

  // Bookkeeping of subclasses that index the entries; called for every entry stored and removed,
  // never for moves.
  virtual void EntryStored(const TListEntry& iEntry) {}
  virtual void EntryRemoved(const TListEntry& iEntry) {}
  // iCount entries are about to go in at once (a load, a copy): indexes make room for them in one go.
  virtual void ReserveEntries(int iCount);

  // A queue of the default kind, made when the first observable item comes in: item notifications
  // arrive on the dispatcher thread.
  void CreateMessageQueue() override;
  void DoClear() override;
  void DoAssign(TSerializableObject& iSource, bool iCopy) override;

  // Stores an entry whose metadata the caller already made with CreateMetadata (and may have filled),
  // with every hook but AssignMetadata; inside an update of the list.
  void InsertEntry(int iIndex, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata);
  // For a list that goes: it hears its items no more, so that what they change as it lets go of
  // them (an owned item learns it has no owner) posts no message for each of them.
  void StopObservingEntries();
  // Unlocked access for subclasses that hold the lock.
  int Count() const { return static_cast<int>(fEntries.size()); }
  const TListEntry& Entry(int iIndex) const { return *fEntries[iIndex]; }
  void CheckIndex(int iIndex, int iLimit) const;

  // Runs iWork inside one update; EndUpdate runs also when it raises.
  template <class F>
  void InUpdate(F&& iWork) {
    BeginUpdate();
    try {
      iWork();
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }

  bool fObserveMetadata = false;

 private:
  void DoInsert(int iIndex, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata);
  // Deletes with the hooks; false when refused.
  bool DoDelete(int iIndex, bool iClearing);
  void Observe(IObservable* iObject, bool iStart);
  void DropEntries();

  // Entries by pointer: an insertion or deletion in the middle of a long list shifts one word per
  // entry behind it, not the entry itself.
  std::deque<std::unique_ptr<TListEntry>> fEntries;
  // How many entries hold each observed object, so that an item standing twice stays observed until
  // its last entry goes.
  TFlatHashMap<IObservable*, int> fObserved;
};

// Reads a list under its lock for a scope.
class TListReadLock {
 public:
  explicit TListReadLock(IUpdateObject* iList) : fList(iList) { fList->BeginRead(); }
  ~TListReadLock() { fList->EndRead(); }
  TListReadLock(const TListReadLock&) = delete;
  TListReadLock& operator=(const TListReadLock&) = delete;

 private:
  IUpdateObject* fList;
};

}  // namespace tarvok
