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
#include <string>

#include "db/db_backend.h"
#include "musicdb/base_database.h"
#include "playlist/db_connection.h"

namespace tarvok {

class TBaseDBConnection : public TBaseDatabase, public virtual IDBConnection {
 public:
  explicit TBaseDBConnection(const TRef<IInstanceData>& iInstance, uint32_t iRoundMs = 5000);
  // Begins observing the instance's logger (the play log reacts to it).
  void AfterConstruction() override;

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
  // Comes with the item operations; raises "Not implemented." until then.
  TRef<IPlaylistItem> CreatePlaylistItemEx(const std::string& iID, bool iExternal) override;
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
  // The back end of the current connection (the disconnected one while not connected); under the
  // update lock.
  TRef<IDBBackend> CurrentBackend() const { return fBackend; }
  // One request on iBackend with this connection's station, level and permissions.
  TRef<IPersistentStorage> BackendRequest(const TRef<IDBBackend>& iBackend, const std::string& iMethod,
                                          const std::string& iURL, TDBUserLevel iLevel);

  void DoConnect() override;
  void DoDisconnect() override;
  bool DoCheckConnection() override;
  std::string DoGetDefaultCaption() override;
  void CreateMessageQueue() override;
  TRef<IConfigValues> DoGetConfig() override;
  void DoSetConfig(const TRef<IConfigValues>& iConfig) override;

 private:
  // Makes the back end with these credentials and runs the connect checks; on success the new
  // state is in place. A failure of the checks leaves the connection disconnected. Texts of errors
  // never carry the password.
  void ConnectInternal(const std::string& iUser, const std::string& iPassword);
  // iText with every occurrence of the password replaced.
  std::string WithoutSecret(const std::string& iText, const std::string& iPassword) const;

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
};

}  // namespace tarvok
