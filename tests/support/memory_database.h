// In-memory stand-ins for the music database in tests: a database that holds items by ID and file
// name, and a connection that also finds them by external ID and carries connection options.
//
//   TRef<TMemoryDBConnection> db = MakeRef<TMemoryDBConnection>(instance);
//   db->AddItem("1234", "Morning Song", "The Band", 185.0, "EXT-1");
//   db->AddFile("/srv/music/x.mp3", "1234");              // found by ReverseLookup
//   db->SetOptions({dboUseExternalIDs});
//   db->CreatePlaylistItemEx("EXT-1", true)->GetTitle();  // "Morning Song", a new copy each time
//   db->Requests;                                          // {"external EXT-1"}
//   db->AddStorage("1", "Music", "/srv/music/");           // the first of GetStorages
//   db->AddPlaylist(EncodeDate(2024, 3, 5) + EncodeTime(14, 0, 0, 0), 0, {"1234"});
//   db->GetPlaylist(slot, 0);                              // a new playlist of copies; "playlist ..."
#pragma once

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "classes/config_object.h"
#include "classes/factory.h"
#include "platform/datetime_format.h"
#include "playlist/playlist.h"
#include "playlist/database.h"
#include "playlist/db_connection.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "playlist/playlist_item.h"
#include "playlist/simple_items.h"

namespace tarvok::test {

class TMemoryDatabase : public TConfigObject, public virtual IDatabase {
  TARVOK_CLASS_ATTRIBUTES(TMemoryDatabase, ClassIDAttribute("MemoryDatabase"))
  TARVOK_SERIALIZABLE(TMemoryDatabase, TConfigObject)
 public:
  explicit TMemoryDatabase(const TRef<IInstanceData>& iInstance, std::string iUniqueID = "memory")
      : TConfigObject(iInstance), fUniqueID(std::move(iUniqueID)) {}

  // Stores iItem under the database ID iID (and iExternalID when given); answers are copies of it
  // with the database and ID set.
  void AddItem(const std::string& iID, const TRef<IPlaylistItem>& iItem, const std::string& iExternalID = "") {
    std::lock_guard lock(fMutex);
    fItems[iID] = iItem;
    if (!iExternalID.empty()) fExternalIDs[iExternalID] = iID;
  }
  // A dummy item with these values.
  void AddItem(const std::string& iID, const std::string& iTitle, const std::string& iArtist = "",
               double iDuration = 0, const std::string& iExternalID = "") {
    TRef<IDummyPlaylistItem> item = CreateDummyPlaylistItem(fInstance);
    item->SetTitle(iTitle);
    item->SetArtist(iArtist);
    item->SetDuration(iDuration);
    if (!iExternalID.empty()) item->SetExternalID(iExternalID);
    AddItem(iID, TRef<IPlaylistItem>(item.Get()), iExternalID);
  }
  // ReverseLookup of iFilename finds the item of iID.
  void AddFile(const std::string& iFilename, const std::string& iID) {
    std::lock_guard lock(fMutex);
    fFiles[iFilename] = iID;
  }

  void SetActiveSync() override {}
  std::string GetUniqueID() override { return fUniqueID; }
  TDatabaseCapabilities GetCapabilities() override { return {dcReverseLookup}; }
  TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override {
    Record("id " + iID);
    return Copy(iID);
  }
  TRef<IPlaylistItem> ReverseLookup(const std::string& iFilename) override {
    Record("file " + iFilename);
    std::string id;
    {
      std::lock_guard lock(fMutex);
      auto it = fFiles.find(iFilename);
      if (it == fFiles.end()) return nullptr;
      id = it->second;
    }
    return Copy(id);
  }

  // The hour of iSlot in sub-playlist iSubPlaylist holds the items of these IDs; hours not given
  // are empty.
  void AddPlaylist(TDateTime iSlot, int32_t iSubPlaylist, std::vector<std::string> iIDs) {
    std::lock_guard lock(fMutex);
    fPlaylists[{SlotKey(iSlot), iSubPlaylist}] = std::move(iIDs);
  }
  // Every GetPlaylist from now on raises iError (empty: none does).
  void SetPlaylistError(const std::string& iError) {
    std::lock_guard lock(fMutex);
    fPlaylistError = iError;
  }
  TRef<IPlaylist> GetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) override {
    Record(Format("playlist %s %d", FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", iSlot).c_str(), iSubPlaylist));
    std::vector<std::string> ids;
    {
      std::lock_guard lock(fMutex);
      if (!fPlaylistError.empty()) throw EMessage(fPlaylistError);
      auto it = fPlaylists.find({SlotKey(iSlot), iSubPlaylist});
      if (it != fPlaylists.end()) ids = it->second;
    }
    TRef<IPlaylist> playlist = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
    for (const std::string& id : ids) playlist->Add(TRef<IInterface>(Copy(id).Get()));
    return playlist;
  }

  // What was asked, in order: "id <ID>", "external <ID>", "file <name>", "playlist <slot> <sub>".
  std::vector<std::string> Requests() {
    std::lock_guard lock(fMutex);
    return fRequests;
  }

 protected:
  void Record(const std::string& iRequest) {
    std::lock_guard lock(fMutex);
    fRequests.push_back(iRequest);
  }
  // Raises "Invalid item ID: %s" for an unknown ID, as the database does.
  TRef<IPlaylistItem> Copy(const std::string& iID) {
    TRef<IPlaylistItem> stored;
    {
      std::lock_guard lock(fMutex);
      auto it = fItems.find(iID);
      if (it == fItems.end()) throw EMessage(Format("Invalid item ID: %s", iID.c_str()));
      stored = it->second;
    }
    TRef<IPlaylistItem> copy = Supports<IPlaylistItem>(stored->Clone());
    copy->SetDatabase(fUniqueID);
    copy->SetDatabaseID(iID);
    return copy;
  }

  std::mutex fMutex;
  std::string fUniqueID;
  std::map<std::string, TRef<IPlaylistItem>> fItems;
  std::map<std::string, std::string> fExternalIDs;
  std::map<std::string, std::string> fFiles;
  std::vector<std::string> fRequests;
  // Keyed by the slot in milliseconds.
  std::map<std::pair<int64_t, int32_t>, std::vector<std::string>> fPlaylists;
  std::string fPlaylistError;

 private:
  static int64_t SlotKey(TDateTime iSlot) { return static_cast<int64_t>(std::llround(iSlot * 86400000.0)); }
};

class TMemoryDBConnection : public TMemoryDatabase, public virtual IDBConnection {
  TARVOK_CLASS_ATTRIBUTES(TMemoryDBConnection, ClassIDAttribute("MemoryDBConnection"))
  TARVOK_SERIALIZABLE(TMemoryDBConnection, TMemoryDatabase)
 public:
  using TMemoryDatabase::TMemoryDatabase;

  void SetOptions(const TDBOptions& iOptions) {
    std::lock_guard lock(fMutex);
    fOptions = iOptions;
  }
  TDBOptions GetOptions() override {
    std::lock_guard lock(fMutex);
    return fOptions;
  }
  // A storage "iNumber=iName" whose folder is iLocation; storages stand in the order they are added.
  void AddStorage(const std::string& iNumber, const std::string& iName, const std::string& iLocation) {
    std::lock_guard lock(fMutex);
    fStorages.emplace_back(iNumber + "=" + iName);
    fStorageLocations[iNumber] = iLocation;
  }
  TRef<IStrings> GetStorages() override {
    std::lock_guard lock(fMutex);
    return NewStrings(fStorages);
  }
  std::string GetStorageLocation(const std::string& iStorage) override {
    std::lock_guard lock(fMutex);
    auto it = fStorageLocations.find(iStorage);
    return it == fStorageLocations.end() ? std::string() : it->second;
  }
  TRef<IPlaylistItem> CreatePlaylistItemEx(const std::string& iID, bool iExternal) override {
    if (!iExternal) return CreatePlaylistItem(iID);
    Record("external " + iID);
    std::string id;
    {
      std::lock_guard lock(fMutex);
      auto it = fExternalIDs.find(iID);
      if (it == fExternalIDs.end()) throw EMessage(Format("Invalid external ID: %s", iID.c_str()));
      id = it->second;
    }
    return Copy(id);
  }

 private:
  TDBOptions fOptions;
  std::vector<std::string> fStorages;
  std::map<std::string, std::string> fStorageLocations;
};

}  // namespace tarvok::test
