// IDBConnection: a database that is a connection to the station's own music library: its settings,
// the request interface every read and write of the library goes through, the storages with their
// local folders, and the item, playlist, folder and configuration operations built on requests.
//
//   TRef<IDBConnection> db = Supports<IDBConnection>(instance->GetDatabases()->GetItem(0));
//   TRef<IPersistentStorage> item = db->ProcessRequest("GET", "/items/17", nullptr, nullptr, nullptr);
//   db->GetStorageLocation("2");   // "/srv/music/", the folder this computer reaches storage 2 by
//
// The defaults here serve connections that are not music-database connections (test doubles, other
// item sources): they raise "Not implemented." or answer nothing.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "classes/enums.h"
#include "classes/serializable.h"
#include "classes/strings.h"
#include "db/db_user_level.h"
#include "playlist/database.h"

namespace tarvok {

class IDBBackend;
class IFilePlaylistItem;
class IPersistentStorage;
class IPlaylistItem;
class IProgressIndicator;
class ISXMLNode;

TARVOK_ENUM(TDBOption, "dbo",
            (dboManagementLogin, dboDBServerLogin, dboDatabaseButtonInPlayoutWindow, dboUseExternalIDs,
             dboDisableInternalLogging, dboImportVoiceTracks, dboImportVoiceTracksPlayout),
            "Management software requires login", "Internet Server requires login",
            "Show Database button in playout window", "Use external IDs for import and export",
            "Disable internal logging", "Import new voice tracks recorded in the playlist editor",
            "Import new voice tracks recorded in the playout window");
using TDBOptions = TSet<TDBOption>;

// dbcLoginCredentials: the connection has a user and a password; dbcPlaylistCaching: hour playlists
// are cached in files; dbcStorageRedirection: storage locations can be overridden on this computer.
TARVOK_ENUM(TDBCapability, "dbc", (dbcLoginCredentials, dbcPlaylistCaching, dbcStorageRedirection));
using TDBCapabilities = TSet<TDBCapability>;

// soAddItem: saving may register an item the database does not know yet.
TARVOK_ENUM(TDBSaveOption, "so", (soAddItem));
using TDBSaveOptions = TSet<TDBSaveOption>;

inline constexpr int DBSchemaVersion = 22;
inline constexpr int DBProtocolVersion = 11;
inline constexpr int DB_MAX_SUBPLAYLIST = 64;

// Change detail of a connection's station.
inline constexpr uint32_t cdDBStation = 1;

// The templates of the scheduler, as the connection loads them and the database stores them. The
// classes come with the scheduler and register under these interfaces with the class factory; the
// interfaces are in db_templates.h.
class IDBTemplate;
class IDBMusicTemplate;
class IDBTransitionTemplate;

class IDBConnection;

// The scheduler's generator of hour playlists, as a connection uses it for one hour: made through
// the class factory, given the connection, then asked for one playlist.
class IDBPlaylistGenerator : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{8E2B6C41-7D95-4A0F-B3E8-56C1A9F4D027}");
  // The connection whose templates, items and rules the generator reads.
  virtual void SetConnection(const TRef<IDBConnection>& iConnection) = 0;
  // One playlist of the hour template and the music template, as long as iTargetDuration
  // (seconds) asks.
  virtual TRef<IPlaylist> GenerateSinglePlaylist(const std::string& iTemplateID, const std::string& iMusicTemplateID,
                                                 double iTargetDuration) = 0;
};

class IDBConnection : public virtual IDatabase {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2F5F4478-F760-4F14-BA8F-B7820D588A8F}");

  // ---- settings (defaults: none, "", nothing kept)
  virtual TDBCapabilities GetDBCapabilities();
  virtual std::string GetUser();
  virtual void SetUser(const std::string& iValue);
  // The password in the clear, as the login needs it; never logged or shown.
  virtual std::string GetPassword();
  virtual void SetPassword(const std::string& iValue);
  virtual std::string GetDatabaseID();
  virtual void SetDatabaseID(const std::string& iValue);
  virtual std::string GetStation();
  virtual void SetStation(const std::string& iValue);
  virtual TDBOptions GetOptions() = 0;
  virtual void SetOptions(TDBOptions iValue);
  virtual int32_t GetPlaylistCacheHours();
  virtual void SetPlaylistCacheHours(int32_t iValue);
  virtual int32_t GetPlaylistCacheInterval();
  virtual void SetPlaylistCacheInterval(int32_t iValue);
  // The rights in force (ulAdmin by default).
  virtual TDBUserLevel GetUserLevel();
  // A new back end with a connection of its own, for a thread that needs parallel access.
  virtual TRef<IDBBackend> CreateBackend(const std::string& iUser, const std::string& iPassword);
  // CreateBackend with the stored login.
  virtual TRef<IDBBackend> GetBackend();
  // "id=name" lines.
  virtual TRef<IStrings> GetStations();
  // The storages as "number=name" lines, in the database's order; none (this default) for a
  // connection without storages.
  virtual TRef<IStrings> GetStorages();
  // The folder (with its trailing delimiter) of the storage of that number; empty (this default)
  // when it is unknown. Music-database connections raise "Invalid storage" instead.
  virtual std::string GetStorageLocation(const std::string& iStorage);
  // The folder tree as "id=name" lines whose number is the nesting depth.
  virtual TRef<IStrings> GetFolders(bool iIncludeUnsorted);
  // storage id = folder used on this computer instead of the storage's own location.
  virtual TRef<IStrings> GetOverrideLocations();
  virtual void SetOverrideLocations(const TRef<IStrings>& iValue);
  // storage id = folder holding backup copies of the storage's files.
  virtual TRef<IStrings> GetBackupLocations();
  virtual void SetBackupLocations(const TRef<IStrings>& iValue);
  virtual TRef<IStandardAttributeList> GetPlaylistStandardAttributes();
  virtual bool AdvertisingModuleAvailable();
  // Connects with these credentials instead of the stored ones, which stay as they are.
  virtual void ConnectWithLogin(const std::string& iUser, const std::string& iPassword);

  // ---- items, playlists, templates, folders, configuration
  // The item by its external identifier (iExternal) or by its database identifier; raises when the
  // identifier is unknown.
  virtual TRef<IPlaylistItem> CreatePlaylistItemEx(const std::string& iID, bool iExternal) = 0;
  // The items of those database identifiers, in their order, each as CreatePlaylistItem makes it;
  // null where CreatePlaylistItem raises EInvalidItem (no such item). Other errors raise for the
  // whole call. This default reads them one by one; music-database connections read them in batches.
  virtual std::vector<TRef<IPlaylistItem>> CreatePlaylistItems(const std::vector<std::string>& iIDs);
  virtual TRef<IPlaylistItem> SavePlaylistItemEx(const TRef<IPlaylistItem>& iItem, TDBSaveOptions iOptions,
                                                 const std::string& iDefaultFolder);
  virtual void DeleteItem(const TRef<IPlaylistItem>& iItem);
  virtual void DeleteItemByID(const std::string& iID);
  virtual void DeleteItemsByID(const TRef<IStrings>& iIDs, TRef<IStrings>& oFilenames);
  virtual TRef<IPlaylist> GetPlaylistEx(TDateTime iSlot, const std::string& iStation, int32_t iSubPlaylist);
  virtual void SavePlaylist(TDateTime iSlot, int32_t iSubPlaylist, const TRef<IPlaylist>& iPlaylist);
  virtual TRef<IStrings> GetPlaylistAttributes(TDateTime iSlot);
  virtual void SavePlaylistAttributes(TDateTime iSlot, const TRef<IStrings>& iAttributes);
  virtual TRef<IDBTemplate> LoadTemplate(const std::string& iID);
  virtual TRef<IDBMusicTemplate> LoadMusicTemplate(const std::string& iID);
  virtual TRef<IPlaylist> GeneratePlaylist(const std::string& iTemplateID, const std::string& iMusicTemplateID,
                                           double iTargetDuration);
  virtual std::string GetConfigValue(const std::string& iName, const std::string& iDefault);
  virtual void SetConfigValue(const std::string& iName, const std::string& iValue);
  virtual std::string GetStationConfigValue(const std::string& iName, const std::string& iDefault);
  virtual void SetStationConfigValue(const std::string& iName, const std::string& iValue);
  // One request: a method ("GET", "PUT", "POST", "DELETE"), a path without query, an optional
  // upload document, optional name=value parameters; answered by the reply document. Raises
  // "Not connected." while not connected; the back end's errors pass unchanged.
  virtual TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                                  const TRef<IPersistentStorage>& iUploadDocument,
                                                  const TRef<IStrings>& iParameters,
                                                  const TRef<IProgressIndicator>& iProgressIndicator);
  virtual TRef<IFilePlaylistItem> UploadFile(const TRef<IFilePlaylistItem>& iItem, const std::string& iStorage,
                                             const std::string& iDefaultFolder, const std::string& iReplacesID,
                                             const TRef<IProgressIndicator>& iProgressIndicator);
  virtual void DeleteFile(const std::string& iFilename);
  virtual TRef<IPlaylist> GetFolderContent(const std::string& iID);
  virtual void DeleteAllItemsFromFolder(const std::string& iID);
  virtual std::string CreateFolder(const std::string& iName, const std::string& iParent);
  virtual void AddItemToFolder(const std::string& iItem, const std::string& iFolder);
};

// Items read ahead from a connection in batches (CreatePlaylistItems) and handed out one by one,
// for a run over many IDs that would otherwise read them one request at a time:
//
//   TDBItemReadAhead ahead(db);
//   ahead.Fetch({"12", "13", "14"});
//   TRef<IPlaylistItem> item;
//   if (!ahead.Take("12", item) || !item) item = db->CreatePlaylistItem("12");   // its error, if any
//
// A batch that fails holds nothing: the single reads then meet the error at the item it belongs to.
class TDBItemReadAhead {
 public:
  explicit TDBItemReadAhead(const TRef<IDBConnection>& iDatabase);
  ~TDBItemReadAhead();
  TDBItemReadAhead(const TDBItemReadAhead&) = delete;
  TDBItemReadAhead& operator=(const TDBItemReadAhead&) = delete;
  // Reads the items of the IDs not held yet.
  void Fetch(const std::vector<std::string>& iIDs);
  // Whether iID was read ahead: then oItem is its item, handed out once, or null when the database
  // has no item of that ID.
  bool Take(const std::string& iID, TRef<IPlaylistItem>& oItem);

 private:
  TRef<IDBConnection> fDatabase;
  std::unordered_map<std::string, TRef<IPlaylistItem>> fItems;
};

// A music database reached through a database server, whose files are named "dbserver:...".
class IDBClientDatabase : public virtual IDBConnection {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5C59A28F-FC02-4892-BC43-C3BDAA1EC865}");
  virtual std::string GetHost() = 0;
  // A change restarts an active connection, as do those of the port and of TLS.
  virtual void SetHost(const std::string& iValue) = 0;
  virtual int32_t GetPort() = 0;
  virtual void SetPort(int32_t iValue) = 0;
  virtual bool GetUseSSL() = 0;
  virtual void SetUseSSL(bool iValue) = 0;
  // True when this database turned the "dbserver:" name into oURL, an address that can be
  // downloaded (without credentials: GetDownloadLogin gives them); false when the name is none of
  // its files.
  virtual bool ResolveDBUrl(const std::string& iFilename, std::string& oURL) = 0;
  // The login a download of a resolved address sends (Basic, also over plain http).
  virtual void GetDownloadLogin(std::string& oUser, std::string& oPassword) = 0;
};

}  // namespace tarvok
