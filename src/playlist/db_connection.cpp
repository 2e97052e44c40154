// The defaults of IDBConnection for connections that are not music-database connections, and the
// read-ahead of items in batches.
#include "playlist/db_connection.h"

#include <exception>
#include <unordered_set>

#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/standard_attributes.h"
#include "db/db_backend.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "playlist/db_templates.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"

namespace tarvok {

namespace {

// Gives a connection class a body for operations it does not override. Some answer with a neutral
// value or drop their argument; the rest end in this one throw. The read-ahead works on top of
// that: Fetch asks the connection for a batch through CreatePlaylistItems and files the answers by
// ID, and Take moves them out again. Because the batch default falls back on the virtual
// CreatePlaylistItem, the read-ahead also works with a connection that has no batch read of its
// own. The map has no lock here, so calls on one read-ahead must not overlap.
[[noreturn]] void RaiseNotImplemented() { throw Exception(Tr("Not implemented.")); }

}  // namespace

// The empty set agrees with the bodies below: credentials, cache settings and override locations
// are not kept.
TDBCapabilities IDBConnection::GetDBCapabilities() { return {}; }
std::string IDBConnection::GetUser() { return {}; }
void IDBConnection::SetUser(const std::string&) {}
std::string IDBConnection::GetPassword() { return {}; }
void IDBConnection::SetPassword(const std::string&) {}
std::string IDBConnection::GetDatabaseID() { return {}; }
void IDBConnection::SetDatabaseID(const std::string&) {}
// The setter drops its value, so this still answers "1" after SetStation("2").
std::string IDBConnection::GetStation() { return "1"; }
void IDBConnection::SetStation(const std::string&) {}
void IDBConnection::SetOptions(TDBOptions) {}
int32_t IDBConnection::GetPlaylistCacheHours() { return 0; }
void IDBConnection::SetPlaylistCacheHours(int32_t) {}
int32_t IDBConnection::GetPlaylistCacheInterval() { return 0; }
void IDBConnection::SetPlaylistCacheInterval(int32_t) {}
TDBUserLevel IDBConnection::GetUserLevel() { return ulAdmin; }
// The helper is [[noreturn]], which is why bodies like this one need no return value.
TRef<IDBBackend> IDBConnection::CreateBackend(const std::string&, const std::string&) { RaiseNotImplemented(); }
TRef<IDBBackend> IDBConnection::GetBackend() { RaiseNotImplemented(); }
TRef<IStrings> IDBConnection::GetStations() { return NewStrings(); }
TRef<IStrings> IDBConnection::GetStorages() { return NewStrings(); }
std::string IDBConnection::GetStorageLocation(const std::string&) { return {}; }
TRef<IStrings> IDBConnection::GetFolders(bool) { RaiseNotImplemented(); }
TRef<IStrings> IDBConnection::GetOverrideLocations() { return NewStrings(); }
void IDBConnection::SetOverrideLocations(const TRef<IStrings>&) {}
TRef<IStrings> IDBConnection::GetBackupLocations() { return NewStrings(); }
void IDBConnection::SetBackupLocations(const TRef<IStrings>&) {}
// Null here, unlike the empty lists above, so a caller has to check before using the result.
TRef<IStandardAttributeList> IDBConnection::GetPlaylistStandardAttributes() { return nullptr; }
bool IDBConnection::AdvertisingModuleAvailable() { return false; }
void IDBConnection::ConnectWithLogin(const std::string&, const std::string&) { RaiseNotImplemented(); }
// Entry i of the result belongs to iIDs[i]; an ID given twice is read twice.
std::vector<TRef<IPlaylistItem>> IDBConnection::CreatePlaylistItems(const std::vector<std::string>& iIDs) {
  std::vector<TRef<IPlaylistItem>> items;
  items.reserve(iIDs.size());
  for (const std::string& id : iIDs) {
    try {
      // Only EInvalidItem is caught. A wider catch would make a failed read look like an item that
      // does not exist.
      items.push_back(CreatePlaylistItem(id));
    } catch (const EInvalidItem&) {
      // The null keeps the positions aligned: {"12", "99", "14"} with 99 unknown gives item, null,
      // item. Without it item 14 would move to index 1, and Fetch would file it under "99".
      items.emplace_back();
    }
  }
  return items;
}
// A null connection is accepted; Fetch then holds nothing and Take returns false.
TDBItemReadAhead::TDBItemReadAhead(const TRef<IDBConnection>& iDatabase) : fDatabase(iDatabase) {}

TDBItemReadAhead::~TDBItemReadAhead() = default;

void TDBItemReadAhead::Fetch(const std::vector<std::string>& iIDs) {
  std::vector<std::string> wanted;
  std::unordered_set<std::string> seen;
  wanted.reserve(iIDs.size());
  // With "12" already held, {"12", "13", "13", "14"} leaves "13" and "14". A held null counts as
  // held too, so an unknown ID is not asked for again until Take has removed it.
  for (const std::string& id : iIDs)
    if (!fItems.count(id) && seen.insert(id).second) wanted.push_back(id);
  if (wanted.empty() || !fDatabase) return;
  std::vector<TRef<IPlaylistItem>> items;
  try {
    // The map is filled only after this call returns, so a failure leaves the items of earlier
    // batches untouched.
    items = fDatabase->CreatePlaylistItems(wanted);
  } catch (const std::exception&) {
    // The single reads report it, at the item it belongs to.
    return;
  }
  // Both sizes bound the loop in case an override answers with fewer items than asked; the IDs
  // left over are simply not held.
  for (size_t i = 0; i < wanted.size() && i < items.size(); ++i) fItems.emplace(wanted[i], items[i]);
}

// On false, oItem keeps whatever it had before. After a hit the ID is no longer held, so a later
// Fetch reads it afresh.
bool TDBItemReadAhead::Take(const std::string& iID, TRef<IPlaylistItem>& oItem) {
  auto found = fItems.find(iID);
  if (found == fItems.end()) return false;
  // The move has to come before the erase, which destroys the entry and invalidates the iterator.
  oItem = std::move(found->second);
  fItems.erase(found);
  return true;
}

TRef<IPlaylistItem> IDBConnection::SavePlaylistItemEx(const TRef<IPlaylistItem>&, TDBSaveOptions, const std::string&) {
  RaiseNotImplemented();
}
void IDBConnection::DeleteItem(const TRef<IPlaylistItem>&) { RaiseNotImplemented(); }
void IDBConnection::DeleteItemByID(const std::string&) { RaiseNotImplemented(); }
// Throws before oFilenames is assigned, so the caller's list stays as it was.
void IDBConnection::DeleteItemsByID(const TRef<IStrings>&, TRef<IStrings>&) { RaiseNotImplemented(); }
TRef<IPlaylist> IDBConnection::GetPlaylistEx(TDateTime, const std::string&, int32_t) { RaiseNotImplemented(); }
void IDBConnection::SavePlaylist(TDateTime, int32_t, const TRef<IPlaylist>&) { RaiseNotImplemented(); }
TRef<IStrings> IDBConnection::GetPlaylistAttributes(TDateTime) { RaiseNotImplemented(); }
void IDBConnection::SavePlaylistAttributes(TDateTime, const TRef<IStrings>&) { RaiseNotImplemented(); }
TRef<IDBTemplate> IDBConnection::LoadTemplate(const std::string&) { RaiseNotImplemented(); }
TRef<IDBMusicTemplate> IDBConnection::LoadMusicTemplate(const std::string&) { RaiseNotImplemented(); }
TRef<IPlaylist> IDBConnection::GeneratePlaylist(const std::string&, const std::string&, double) {
  RaiseNotImplemented();
}
// Raises instead of returning the default passed in, so a caller cannot count on that default
// here.
std::string IDBConnection::GetConfigValue(const std::string&, const std::string&) { RaiseNotImplemented(); }
void IDBConnection::SetConfigValue(const std::string&, const std::string&) { RaiseNotImplemented(); }
std::string IDBConnection::GetStationConfigValue(const std::string&, const std::string&) { RaiseNotImplemented(); }
void IDBConnection::SetStationConfigValue(const std::string&, const std::string&) { RaiseNotImplemented(); }
TRef<IPersistentStorage> IDBConnection::ProcessRequest(const std::string&, const std::string&,
                                                       const TRef<IPersistentStorage>&, const TRef<IStrings>&,
                                                       const TRef<IProgressIndicator>&) {
  RaiseNotImplemented();
}
TRef<IFilePlaylistItem> IDBConnection::UploadFile(const TRef<IFilePlaylistItem>&, const std::string&,
                                                  const std::string&, const std::string&,
                                                  const TRef<IProgressIndicator>&) {
  RaiseNotImplemented();
}
void IDBConnection::DeleteFile(const std::string&) { RaiseNotImplemented(); }
// Raising keeps an unsupported call distinct from a folder that is merely empty.
TRef<IPlaylist> IDBConnection::GetFolderContent(const std::string&) { RaiseNotImplemented(); }
void IDBConnection::DeleteAllItemsFromFolder(const std::string&) { RaiseNotImplemented(); }
std::string IDBConnection::CreateFolder(const std::string&, const std::string&) { RaiseNotImplemented(); }
void IDBConnection::AddItemToFolder(const std::string&, const std::string&) { RaiseNotImplemented(); }

}  // namespace tarvok
