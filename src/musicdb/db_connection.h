// TBaseDBConnection: the base of every connection to the program's own music database. It keeps the
// connection settings, owns the request back end every request goes to, learns stations, storages,
// the user level and attribute definitions when it connects, and maps the storage names of items
// ("storage:///2/Rock/a.mp3") to folders of this computer and back.
//
//   class TLibraryConnection : public TBaseDBConnection {
//    public:
//     using TBaseDBConnection::TBaseDBConnection;
//     std::string GetUniqueID() override { ... }
//     TDBCapabilities GetDBCapabilities() override { return {dbcStorageRedirection}; }
//     TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
//       return MakeRef<TSQLiteDBBackend>(fInstance, CreateSQLConnection(...), TDBBackendOptions{});
//     }
//   };
//   db->SetActiveSync();                                     // connects and runs the connect checks
//   db->ProcessRequest("GET", "/items/17", nullptr, nullptr, nullptr);
//
// Threads: a connect runs on the connect thread (or the SetActiveSync caller) without the
// connection's lock: the back end is made and the connect checks run on it, and only the results
// are swapped in under the update lock. Every request runs under the update lock, which is taken
// before the back end's own. The connection's message queue delivers on a worker thread of its own,
// so that its database work never holds up the dispatcher thread. The password is kept in the
// clear in memory (the login needs it), in the stored-password form in a configuration file of mode
// 0600, and never written to a log, an error text or a window.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "db/db_backend.h"
#include "musicdb/base_database.h"
#include "playlist/db_connection.h"
#include "services/module.h"

namespace tarvok {

// The module of advertising campaigns: while one is in the instance when a connection is made, the
// connection's database tree shows the advertising branch.
class IDBAdvertisingModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{113DAA08-4416-4176-A6FA-C46D1F1AAD5A}");
};

class TBaseDBConnection : public TBaseDatabase, public virtual IDBConnection {
 public:
  explicit TBaseDBConnection(const TRef<IInstanceData>& iInstance, uint32_t iRoundMs = 5000);
  // Stops the playlist-cache thread first, while the whole object is still there.
  void BeforeDestruction() override;
  // Begins observing the instance's logger (the play log reacts to it) and, with
  // dbcPlaylistCaching, starts the playlist-cache thread.
  void AfterConstruction() override;

  // ---- playlist cache (db_connection_cache.cpp)
  // <root folder>PlaylistCache/<database id>/<station>/yyyy-mm-dd-hh.qzp for the hour of iSlot;
  // raises when the database id or the station cannot name a single folder.
  std::string GetPlaylistCacheFilename(const std::string& iStation, TDateTime iSlot);
  // One cache run as of iNow (the instance's corrected clock): the hours from the one of iNow on,
  // "PlaylistCacheHours" of them, are fetched and saved, each on its own (a failing hour is logged
  // and the others go on); then the files of earlier hours in the station's cache folder are
  // deleted. Nothing at all with no hours to cache. Stops early when iThread is terminated.
  void RunPlaylistCache(TDateTime iNow, const TSimpleThread* iThread = nullptr);

  // ---- IDatabase
  // "TarvokDB:" and the database id.
  std::string GetUniqueID() override;
  // dcReverseLookup, and dcUpdateItem above ulFolderManager.
  TDatabaseCapabilities GetCapabilities() override;
  // Connected: one line per sub-playlist of the database, its target duration in whole seconds as
  // the number; else "Master Playlist" and "Category 1" to "Category 64", each 3600.
  TRef<IStrings> GetSubPlaylists() override;

  // ---- IDBConnection
  TDBCapabilities GetDBCapabilities() override = 0;
  std::string GetUser() override;
  // Marks cdDBConnectionDetails: an active connection connects again with it.
  void SetUser(const std::string& iValue) override;
  std::string GetPassword() override;
  void SetPassword(const std::string& iValue) override;
  std::string GetDatabaseID() override;
  void SetDatabaseID(const std::string& iValue) override;
  std::string GetStation() override;
  void SetStation(const std::string& iValue) override;
  TDBOptions GetOptions() override;
  void SetOptions(TDBOptions iValue) override;
  int32_t GetPlaylistCacheHours() override;
  void SetPlaylistCacheHours(int32_t iValue) override;
  int32_t GetPlaylistCacheInterval() override;
  void SetPlaylistCacheInterval(int32_t iValue) override;
  TDBUserLevel GetUserLevel() override;
  // Never locked: may wait for the network.
  TRef<IDBBackend> CreateBackend(const std::string& iUser, const std::string& iPassword) override = 0;
  TRef<IDBBackend> GetBackend() override;
  TRef<IStrings> GetStations() override;
  TRef<IStrings> GetStorages() override;
  // EMessage "Invalid storage" for an unknown storage or one without a location.
  std::string GetStorageLocation(const std::string& iStorage) override;
  TRef<IStrings> GetOverrideLocations() override;
  // Kept only with dbcStorageRedirection.
  void SetOverrideLocations(const TRef<IStrings>& iValue) override;
  TRef<IStrings> GetBackupLocations() override;
  void SetBackupLocations(const TRef<IStrings>& iValue) override;
  TRef<IStandardAttributeList> GetPlaylistStandardAttributes() override { return fPlaylistStandardAttributes; }
  bool AdvertisingModuleAvailable() override { return fAdvertisingModuleAvailable; }
  // Connects with these credentials (the stored ones and the active flag stay): "DATABASE_CONNECTED"
  // on success; on failure the error text is kept, the connection is disconnected and the exception
  // passes on.
  void ConnectWithLogin(const std::string& iUser, const std::string& iPassword) override;
  // "id=name" lines of the folder tree, the nesting depth as each line's number; "unsorted" last
  // when asked for.
  TRef<IStrings> GetFolders(bool iIncludeUnsorted) override;

  // ---- items: every item that comes from the database plays from this computer's folders (forward
  // and backup lookup), every item sent to it is a copy named by storage names (backward lookup).
  // The operations run under the update lock and raise "Not connected." unless connected.
  TRef<IPlaylistItem> CreatePlaylistItemEx(const std::string& iID, bool iExternal) override;
  // One request ("GET /batch/items/") per 500 IDs, each under one hold of the update lock, which
  // other requests wait for no longer than for a few dozen single reads.
  std::vector<TRef<IPlaylistItem>> CreatePlaylistItems(const std::vector<std::string>& iIDs) override;
  // An item of this database (its database and a database id) is updated; another one raises
  // EInvalidItem "Invalid item." unless iOptions holds soAddItem, which registers it and files it
  // into iDefaultFolder (none for "" and "unsorted"). A registered item whose filing fails stays
  // registered and the error passes on. Answers the stored copy.
  TRef<IPlaylistItem> SavePlaylistItemEx(const TRef<IPlaylistItem>& iItem, TDBSaveOptions iOptions,
                                         const std::string& iDefaultFolder) override;
  // EMessage "DeleteItem: Invalid database" for an item of another database, before any request.
  void DeleteItem(const TRef<IPlaylistItem>& iItem) override;
  void DeleteItemByID(const std::string& iID) override;
  // oFilenames: the files of the deleted items as this computer names them; the caller deletes them.
  void DeleteItemsByID(const TRef<IStrings>& iIDs, TRef<IStrings>& oFilenames) override;

  // ---- hour playlists
  // The hour of iSlot; sub-playlist 0 gets the start of that hour as its base time. iStation is ""
  // or this connection's station: the back end serves the connection's station only, so another
  // one raises rather than answering with the wrong station's hour.
  TRef<IPlaylist> GetPlaylistEx(TDateTime iSlot, const std::string& iStation, int32_t iSubPlaylist) override;
  // Stores a copy in which the items of other databases carry no database reference.
  void SavePlaylist(TDateTime iSlot, int32_t iSubPlaylist, const TRef<IPlaylist>& iPlaylist) override;
  TRef<IStrings> GetPlaylistAttributes(TDateTime iSlot) override;
  void SavePlaylistAttributes(TDateTime iSlot, const TRef<IStrings>& iAttributes) override;

  // ---- templates: the classes come from the class factory (the scheduler's module registers
  // them); without them the factory's error passes on.
  TRef<IDBTemplate> LoadTemplate(const std::string& iID) override;
  TRef<IDBMusicTemplate> LoadMusicTemplate(const std::string& iID) override;
  TRef<IPlaylist> GeneratePlaylist(const std::string& iTemplateID, const std::string& iMusicTemplateID,
                                   double iTargetDuration) override;

  // ---- configuration values: the stored text, or iDefault when the database has none
  std::string GetConfigValue(const std::string& iName, const std::string& iDefault) override;
  void SetConfigValue(const std::string& iName, const std::string& iValue) override;
  std::string GetStationConfigValue(const std::string& iName, const std::string& iDefault) override;
  void SetStationConfigValue(const std::string& iName, const std::string& iValue) override;

  // ---- folders
  // A new playlist of the folder's items in the database's order.
  TRef<IPlaylist> GetFolderContent(const std::string& iID) override;
  void DeleteAllItemsFromFolder(const std::string& iID) override;
  // The new folder's id.
  std::string CreateFolder(const std::string& iName, const std::string& iParent) override;
  void AddItemToFolder(const std::string& iItem, const std::string& iFolder) override;

  // Copies the local file of iItem into storage iStorage and registers it (or, with iReplacesID,
  // stores it as that item); answers the stored copy. The storage's import folder (a %-template of
  // the item and the time, "/" between folders) picks the sub-folder; the item's values cannot add
  // folders or climb out of it. Raises "Item is already registered in this database." for an item
  // of this database (without iReplacesID), "Item is already registered in this database" for a
  // file that an item of a storage already names, "Cannot upload %s" for a file that is not local.
  // When storing the item fails, the copied file is removed again.
  TRef<IFilePlaylistItem> UploadFile(const TRef<IFilePlaylistItem>& iItem, const std::string& iStorage,
                                     const std::string& iDefaultFolder, const std::string& iReplacesID,
                                     const TRef<IProgressIndicator>& iProgressIndicator) override;
  // Under the update lock: "Not connected." unless connected, else the back end's reply with this
  // connection's station, user level and permissions; its errors pass unchanged.
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const TRef<IPersistentStorage>& iUploadDocument,
                                          const TRef<IStrings>& iParameters,
                                          const TRef<IProgressIndicator>& iProgressIndicator) override;
  // Under the update lock: "Not connected." unless connected, else DoDeleteFile.
  void DeleteFile(const std::string& iFilename) override;

  // The storage lookups as the last connect made them: storage prefix = location, location = storage
  // prefix, storage prefix = backup location.
  TRef<IStrings> GetStorageLookupForward();
  TRef<IStrings> GetStorageLookupBackward();
  TRef<IStrings> GetStorageLookupBackup();

 protected:
  // What a connect learns, swapped in as a whole when the connect checks pass.
  struct TConnectState {
    TRef<IDBBackend> Backend;
    TDBUserLevel UserLevel = ulAdmin;
    TRef<IStrings> Config, Stations, Storages, StorageLocations;
    TRef<IStrings> LookupForward, LookupBackward, LookupBackup;
    TRef<IStandardAttributeList> StandardAttributes, PlaylistStandardAttributes;
  };

  // Runs without the connection's lock, on the new back end, before it is in use: the connect
  // checks (database id, user level, station) and reading stations, storages and attribute
  // definitions into ioState. Raises when a check fails. Descendants add their own checks after
  // calling this one.
  virtual void AfterConnect(TConnectState& ioState);
  // The object every request carries; a plain one here.
  virtual TRef<IDBPermissions> GetPermissions();
  // Under the update lock: copies the source file into the storage under the relative name, and
  // deletes a storage file. Each kind of connection has its own; "Not implemented." here.
  virtual void DoUploadFile(const std::string& iSourceFilename, const TRef<IFilePlaylistItem>& iItem,
                            const TRef<IProgressIndicator>& iProgressIndicator, const std::string& iRelativeName,
                            const std::string& iStorage);
  virtual void DoDeleteFile(const std::string& iFilename);
  // Storages without a redirection get the locations "dbserver:<database id>:<storage>:" instead of
  // their folders; called once, in the constructor.
  void UseDBServerLocations() { fUseDBUrls = true; }
  // The back end of the current connection (the disconnected one while not connected); under the
  // update lock.
  TRef<IDBBackend> CurrentBackend() const { return fBackend; }
  // One request on iBackend with this connection's station, level and permissions.
  TRef<IPersistentStorage> BackendRequest(const TRef<IDBBackend>& iBackend, const std::string& iMethod,
                                          const std::string& iURL, TDBUserLevel iLevel);

  // The item of that id or external id, with this database as its database, through the forward
  // and backup lookups.
  TRef<IPlaylistItem> CreateItemInternal(const std::string& iID, bool iExternal);
  // SavePlaylistItemEx's work; oStored, when given, turns true as soon as the database holds the
  // item (before it is filed into a folder).
  TRef<IPlaylistItem> SaveItemInternal(const TRef<IPlaylistItem>& iItem, TDBSaveOptions iOptions,
                                       const std::string& iDefaultFolder, bool* oStored = nullptr);
  // The hour playlist as stored, its items of this database and through the lookups.
  TRef<IPlaylist> DoGetPlaylistEx(TDateTime iSlot, int32_t iSubPlaylist);

  TRef<IPlaylistItem> DoCreatePlaylistItem(const std::string& iID) override;
  // Updates items of this database only.
  void DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem) override;
  TRef<IPlaylist> DoGetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) override;
  // The ids of the found items go to a background search that fills iResultPlaylist.
  TRef<IDatabaseSearchHandler> DoSearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                             const TRef<IPlaylist>& iResultPlaylist) override;
  // The item of the storage whose location is the longest prefix of iFilename (letter case
  // counts); one request at most, none outside every storage.
  TRef<IPlaylistItem> DoReverseLookup(const std::string& iFilename) override;
  // The children of a node of the database tree: folders, artists, item types, attributes with
  // their values (dates grouped by year, month and day) and advertising (database_tree.cpp).
  void DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                          const TDatabaseNodeData& iParentData) override;

  void DoConnect() override;
  void DoDisconnect() override;
  bool DoCheckConnection() override;
  std::string DoGetDefaultCaption() override;
  void CreateMessageQueue() override;
  // The play log: "ITEM_START" and "ITEM_STOP" of this database's items become play-log documents,
  // sent in their order; those that cannot be sent wait (1000 at most, the oldest dropped first)
  // and go out on the next success or "DATABASE_CONNECTED" (db_connection_playlog.cpp).
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  TRef<IConfigValues> DoGetConfig() override;
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;

 private:
  // Makes the back end with these credentials and runs the connect checks; on success the new
  // state is in place. A failure of the checks leaves the connection disconnected. Texts of errors
  // never carry the password.
  void ConnectInternal(const std::string& iUser, const std::string& iPassword);
  // iText with every occurrence of the password replaced.
  std::string WithoutSecret(const std::string& iText, const std::string& iPassword) const;
  // A request without document and parameters.
  TRef<IPersistentStorage> Request(const std::string& iMethod, const std::string& iURL,
                                   const TRef<IPersistentStorage>& iDocument = nullptr,
                                   const TRef<IStrings>& iParameters = nullptr);
  // An item that came from the database: this database's, through the forward and backup lookups.
  void AdoptItem(const TRef<IPlaylistItem>& iItem);
  // Tree steps: the folders below iParentFolder, the items a listing filter gives, and the values
  // that iPattern groups, taken out of ioValues.
  void AddFolderNodes(const TRef<IDatabaseTree>& iTree, uint32_t iParent, const std::string& iParentFolder);
  void AddItemNodes(const TRef<IDatabaseTree>& iTree, uint32_t iParent, const TRef<IStrings>& iFilter,
                    bool iWithArtist);
  void AddGroupedValueNodes(const TRef<IDatabaseTree>& iTree, uint32_t iParent, std::vector<std::string>& ioValues,
                            const std::string& iPattern, const std::string& iAttribute, int32_t iLevel,
                            TDatabaseTreeNodeType iNodeType);

  std::string fUser;
  std::string fPassword;
  std::string fDatabaseID;
  TDBOptions fOptions;
  int32_t fPlaylistCacheHours = 24;
  int32_t fPlaylistCacheInterval = 5;
  TRef<IDBBackend> fBackend;
  std::string fStation = "1";
  TRef<IStrings> fStations;
  TRef<IStrings> fStorages;
  TRef<IStrings> fStorageLocations;
  TRef<IStrings> fOverrideLocations;
  TRef<IStrings> fBackupLocations;
  TRef<IStrings> fStorageLookupForward;
  TRef<IStrings> fStorageLookupBackward;
  TRef<IStrings> fStorageLookupBackup;
  bool fUseDBUrls = false;
  TDBUserLevel fUserLevel = ulAdmin;
  TDBUserLevel fLimitUserLevel = ulAdmin;
  TRef<IStandardAttributeList> fPlaylistStandardAttributes;
  bool fAdvertisingModuleAvailable = false;

  // Every 10 seconds: a cache run when in playout mode, connected, with hours to cache, and the
  // interval since the last completed run has passed.
  void PlaylistCacheThreadExecute(TSimpleThread& iThread);
  void StartPlaylistCache();
  void StopPlaylistCache();
  std::unique_ptr<TSimpleThread> fPlaylistCacheThread;

  // Sends the waiting play-log documents until one fails (logged once until the queue is empty).
  void SendPendingPlayLog();
  struct TPendingPlayLog {
    std::string URL;
    TRef<IPersistentStorage> Document;
  };
  std::mutex fPlayLogMutex;
  std::deque<TPendingPlayLog> fPendingPlayLog;
  bool fPlayLogOverflowWarned = false;
  bool fPlayLogFailing = false;
};

}  // namespace tarvok
