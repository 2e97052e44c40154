// The client, database and module lists.
#include "instance/service_lists.h"

#include <algorithm>

#include "classes/exceptions.h"
#include "classes/log_hooks.h"
#include "instance/standard_attributes.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist_item.h"

namespace tarvok {

namespace {

// Valid indexes run from 0 to iLimit - 1, so an empty list (iLimit 0) rejects every index.
void CheckListIndex(int iIndex, int iLimit) {
  if (iIndex < 0 || iIndex >= iLimit) throw ERangeError(Format("List index out of bounds (%d)", iIndex));
}

// Only the bytes A to Z change. Digits, punctuation and the bytes of multi-byte UTF-8 characters
// pass through, whatever the locale. The parameter is a copy, so the caller's string keeps its
// case.
std::string LowerAscii(std::string iText) {
  for (char& c : iText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return iText;
}

}  // namespace

// ---- client list -------------------------------------------------------------------------------

int TClientList::GetCount() { return static_cast<int>(fWeakList.size()) + fStrongList->GetCount(); }

// Stores the bare pointer without taking a reference, so the entry does not keep the client alive:
// a client must be removed before it is destroyed. AddStrong is the counterpart that holds a
// reference.
void TClientList::Add(IInterface* iIntf) { fWeakList.push_back(iIntf); }

void TClientList::AddStrong(const TRef<IInterface>& iIntf) { fStrongList->Add(iIntf); }

// Inserts among the weak entries only, with the end of that part allowed. With 2 weak and 3 strong
// entries, indexes 0 to 2 are accepted and 3 raises, although GetItem(3) is valid.
void TClientList::Insert(int iIndex, IInterface* iIntf) {
  if (iIndex < 0 || iIndex > static_cast<int>(fWeakList.size()))
    throw ERangeError(Format("List index out of bounds (%d)", iIndex));
  fWeakList.insert(fWeakList.begin() + iIndex, iIntf);
}

// Takes the client out of both parts, since it may have been added either way. Of several equal
// weak entries only the first goes.
void TClientList::Remove(IInterface* iIntf) {
  auto it = std::find(fWeakList.begin(), fWeakList.end(), iIntf);
  if (it != fWeakList.end()) fWeakList.erase(it);
  fStrongList->Remove(TRef<IInterface>(iIntf));
}

// One index runs over both parts, weak entries first. With 2 weak and 3 strong entries, index 1 is
// the second weak one and index 3 becomes strong index 3 - 2 = 1. Adding a weak entry therefore
// shifts the index of every strong one.
TRef<IInterface> TClientList::GetItem(int iIndex) {
  const int weak = static_cast<int>(fWeakList.size());
  CheckListIndex(iIndex, weak + fStrongList->GetCount());
  if (iIndex < weak) return TRef<IInterface>(fWeakList[iIndex]);
  return fStrongList->Get(iIndex - weak);
}

// Copies the membership and keeps the distinction: weak entries stay uncounted in the copy, strong
// ones gain a reference.
TRef<IClientList> TClientList::Clone() {
  auto result = MakeRef<TClientList>();
  result->fWeakList = fWeakList;
  // The lock spans the whole loop so that the count and the entries read by index belong to the
  // same state of the list.
  fStrongList->Lock();
  for (int i = 0; i < fStrongList->GetCount(); ++i) result->fStrongList->Add(fStrongList->Get(i));
  fStrongList->Unlock();
  return TRef<IClientList>(result.Get());
}

// Unlike Clone, this takes a reference to weak entries too, so every client in the result stays
// alive while the result is held. The order is that of GetItem.
TRef<IInterfaceList> TClientList::CloneStrong() {
  auto result = MakeRef<TInterfaceList>();
  for (IInterface* weak : fWeakList) result->Add(TRef<IInterface>(weak));
  fStrongList->Lock();
  for (int i = 0; i < fStrongList->GetCount(); ++i) result->Add(fStrongList->Get(i));
  fStrongList->Unlock();
  return TRef<IInterfaceList>(result.Get());
}

// ---- database list -----------------------------------------------------------------------------

TDatabaseList::TDatabaseList(const TRef<IInstanceData>& iInstance) : TConfigObjectList(iInstance) {
  fOwnsObjects = false;
  fReceivedItemChangeMessage = "DATABASE_CHANGE";
}

TRef<IStandardAttributeList> IDatabase::GetStandardAttributes() { return nullptr; }

TDatabaseCapabilities IDatabase::GetCapabilities() { return {}; }

TRef<IPlaylistItem> IDatabase::ReverseLookup(const std::string&) { return nullptr; }

// Raises instead of returning null as ReverseLookup does, so a caller asking for an item by ID
// gets a reason naming the database and the ID.
TRef<IPlaylistItem> IDatabase::CreatePlaylistItem(const std::string& iID) {
  throw EMessage(Format(Tr("The database %s holds no items (ID %s)"), GetUniqueID().c_str(), iID.c_str()));
}

TRef<IDatabase> TDatabaseList::GetItem(int iIndex) { return Supports<IDatabase>(TConfigObjectList::GetItem(iIndex)); }

// Connects the enabled databases one after another, in list order, under the read lock for the
// whole run.
void TDatabaseList::ConnectAllSync() {
  TListReadLock lock(this);
  for (int i = 0; i < Count(); ++i) {
    TRef<IDatabase> database = Supports<IDatabase>(InternalGetItem(i));
    if (!database || !database->GetEnabled()) continue;
    try {
      database->SetActiveSync();
    } catch (const std::exception& e) {
      SystemLog(lcError, Format(Tr("Error connecting to database %s: %s"), database->GetCaption().c_str(), e.what()));
      // A failed connection does not end the loop: the error is logged, activation is requested
      // through SetActive instead, and the next database gets its turn.
      database->SetActive(true);
    }
  }
}

// The comparison is exact, including case, and the first match in list order wins. Null means that
// no database has the ID.
TRef<IDatabase> TDatabaseList::FindByUniqueID(const std::string& iUniqueID) {
  TListReadLock lock(this);
  for (int i = 0; i < Count(); ++i)
    if (TRef<IDatabase> database = Supports<IDatabase>(InternalGetItem(i)))
      if (database->GetUniqueID() == iUniqueID) return database;
  return nullptr;
}

// After the inherited work, checks the list for databases sharing an ID. It only logs; no entry is
// changed or dropped.
void TDatabaseList::IncUpdateState() {
  TConfigObjectList::IncUpdateState();
  std::vector<std::string> seen;
  for (int i = 0; i < Count(); ++i) {
    TRef<IDatabase> database = Supports<IDatabase>(InternalGetItem(i));
    if (!database) continue;
    const std::string id = database->GetUniqueID();
    // IDs differing only in ASCII case count as duplicates here: "Main" and "MAIN" both give the
    // key "main".
    const std::string key = LowerAscii(id);
    // The first holder of an ID is recorded silently and each further one is logged, so three
    // databases with one ID give two log lines.
    if (std::find(seen.begin(), seen.end(), key) != seen.end())
      SystemLog(lcError, Format(Tr("There are two or more databases with the same database ID (%s) registered in the "
                                   "configuration. This will lead to unexpected behaviour."),
                                id.c_str()));
    else
      seen.push_back(key);
  }
}

// ---- module list -------------------------------------------------------------------------------

void TModuleList::Add(const TRef<IModule>& iModule) { fList->Add(TRef<IInterface>(iModule.Get())); }

int TModuleList::GetCount() { return fList->GetCount(); }

// The list stores plain IInterface references, so the module interface is queried again on the way
// out.
TRef<IModule> TModuleList::GetItem(int iIndex) { return Supports<IModule>(fList->Get(iIndex)); }

}  // namespace tarvok
