// The defaults of a database, the database list and the merged standard attributes.
#include "playlist/database.h"

#include <algorithm>
#include <string>
#include <vector>

#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "classes/standard_attributes.h"
#include "classes/strings.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/db_connection.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

// Supplies the fallback answers of a database that implements only part of its interface, and runs
// the list of configured databases. Some fallbacks return null, an empty value or one derived from
// another getter, while others throw, so a caller must be ready for both. The list walks its
// entries under its read lock to connect them or find one by unique ID, and its state update logs
// IDs that occur more than once. The merged attributes start from a copy of the instance's own
// list, to which each database adds its own.
std::string LowerAscii(std::string iText) {
  for (char& c : iText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return iText;
}

}  // namespace

// ---- database list -----------------------------------------------------------------------------

TDatabaseList::TDatabaseList(const TRef<IInstanceData>& iInstance) : TConfigObjectList(iInstance) {
  fOwnsObjects = false;
  fReceivedItemChangeMessage = kDatabaseChangeMessage;
}

TRef<IStandardAttributeList> IDatabase::GetStandardAttributes() { return nullptr; }

// Derived from GetActive alone, so a database that reports any state besides these two has to
// override it.
TDatabaseState IDatabase::GetState() { return GetActive() ? dsConnected : dsDisconnected; }

std::string IDatabase::GetErrorMessage() { return {}; }

std::string IDatabase::GetID() { return GetObjectClassID(); }

// The search handler is not optional in the result: a database without search raises here instead
// of returning null.
TRef<IDatabaseSearchHandler> IDatabase::SearchItems(const std::string&, TDatabaseSearchFields, const TRef<IPlaylist>&) {
  throw Exception(Tr("not implemented"));
}

void IDatabase::SavePlaylistItem(const TRef<IPlaylistItem>&) { throw Exception(Tr("not implemented")); }

TRef<IPlaylist> IDatabase::GetCurrentPlaylist(int32_t) { throw Exception(Tr("not implemented")); }

TRef<IPlaylist> IDatabase::GetNextPlaylist(int32_t) { throw Exception(Tr("not implemented")); }

TRef<IPlaylist> IDatabase::GetPlaylistByID(const std::string&) { throw Exception(Tr("not implemented")); }

void IDatabase::ExecuteSQL(const std::string&) { throw Exception(Tr("not implemented")); }

void IDatabase::FillDatabaseTree(const TRef<IDatabaseTree>&, uint32_t, const TDatabaseNodeData&) {}

std::string IDatabase::GetCustomCaption() { return {}; }

void IDatabase::SetCustomCaption(const std::string&) {}

TDatabaseCapabilities IDatabase::GetCapabilities() { return {}; }

TRef<IPlaylistItem> IDatabase::ReverseLookup(const std::string&) { return nullptr; }

TRef<IStrings> IDBConnection::GetStorages() { return NewStrings(); }

std::string IDBConnection::GetStorageLocation(const std::string&) { return {}; }

TRef<IStrings> IDatabase::GetSubPlaylists() {
  TRef<IStrings> names = NewStrings();
  names->Add(Tr("Master Playlist"));
  // Gives 65 names in all; with the master playlist at index 0, "Category 1" sits at index 1 and
  // "Category 64" at index 64.
  for (int i = 1; i <= 64; ++i) names->Add(Format(Tr("Category %d"), i));
  return names;
}

TRef<IPlaylist> IDatabase::GetPlaylist(TDateTime, int32_t) {
  throw EMessage(Format(Tr("The database %s holds no playlists"), GetUniqueID().c_str()));
}

TRef<IPlaylistItem> IDatabase::CreatePlaylistItem(const std::string& iID) {
  throw EMessage(Format(Tr("The database %s holds no items (ID %s)"), GetUniqueID().c_str(), iID.c_str()));
}

TRef<IDatabase> TDatabaseList::GetItem(int iIndex) { return Supports<IDatabase>(TConfigObjectList::GetItem(iIndex)); }

void TDatabaseList::ConnectAllSync() {
  // Held over every connection attempt, so the entries stay put while the loop indexes them,
  // however long a database takes.
  TListReadLock lock(this);
  for (int i = 0; i < Count(); ++i) {
    TRef<IDatabase> database = Supports<IDatabase>(InternalGetItem(i));
    if (!database || !database->GetEnabled()) continue;
    try {
      database->SetActiveSync();
    } catch (const std::exception& e) {
      SystemLog(lcError, Format(Tr("Error connecting to database %s: %s"), database->GetCaption().c_str(), e.what()));
      // One failure does not end the loop: it is logged, the database is still asked to become
      // active through the other call, and the next one gets its turn.
      database->SetActive(true);
    }
  }
}

// The match is exact, including case; with duplicate IDs the first entry in list order wins, and
// null means none matched.
TRef<IDatabase> TDatabaseList::FindByUniqueID(const std::string& iUniqueID) {
  TListReadLock lock(this);
  for (int i = 0; i < Count(); ++i)
    if (TRef<IDatabase> database = Supports<IDatabase>(InternalGetItem(i)))
      if (database->GetUniqueID() == iUniqueID) return database;
  return nullptr;
}

void TDatabaseList::IncUpdateState() {
  TConfigObjectList::IncUpdateState();
  std::vector<std::string> seen;
  for (int i = 0; i < Count(); ++i) {
    TRef<IDatabase> database = Supports<IDatabase>(InternalGetItem(i));
    if (!database) continue;
    const std::string id = database->GetUniqueID();
    // Folded for the comparison only, while the log shows the ID as configured. With "Main",
    // "MAIN" and "main" the first is remembered and the other two are logged; all three stay in
    // the list.
    const std::string key = LowerAscii(id);
    if (std::find(seen.begin(), seen.end(), key) != seen.end())
      SystemLog(lcError, Format(Tr("There are two or more databases with the same database ID (%s) registered in the "
                                   "configuration. This will lead to unexpected behaviour."),
                                id.c_str()));
    else
      seen.push_back(key);
  }
}

// ---- standard attributes of the instance and its databases --------------------------------------

TRef<IStandardAttributeList> GetAllStandardAttributes(const TRef<ITarvokInstance>& iInstance) {
  TRef<IStandardAttributeList> result;
  // Cloned because the merge below changes the result, which would otherwise alter the instance's
  // own list.
  if (TRef<IStandardAttributeList> own = iInstance->GetStandardAttributes())
    result = Supports<IStandardAttributeList>(own->Clone());
  // Without an own list the merge starts from an empty one, so the caller gets a list even when
  // there are no databases.
  if (!result) result = MakeRef<TStandardAttributeList>(TRef<IInstanceData>(iInstance.Get()));
  if (TRef<IDatabaseList> databases = iInstance->GetDatabases()) {
    TListReadLock lock(databases.Get());
    for (int i = 0; i < databases->GetCount(); ++i)
      if (TRef<IDatabase> database = databases->GetItem(i))
        if (TRef<IStandardAttributeList> attributes = database->GetStandardAttributes()) result->Merge(attributes);
  }
  return result;
}

}  // namespace tarvok
