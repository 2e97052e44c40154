// TSQLDBBackend: the back end that answers the music database's requests from an SQL database, with
// the request frame every route shares (defaults, lock, route matching, level and document checks,
// transactions with their retry, temporary id tables) and the route table in matching order.
//
// A local connection makes one back end per login; the dialects (SQLite here, PostgreSQL and MS SQL
// beside it) say how an insert answers its new id and how temporary tables are made:
//
//   TRef<ISQLConnection> sql = CreateSQLConnection("DriverID=SQLite;Database=/srv/lib.qzdb");
//   TRef<IDBBackend> backend = MakeRef<TSQLiteDBBackend>(instance, sql, TDBBackendOptions{});
//                                           // raises EMessage unless the schema is version 22
//   backend->ProcessRequest("GET", "/ping", "1", ulDJ, nullptr, nullptr, nullptr, nullptr);   // "pong"
//
// A writing request runs wholly under the back end's update lock on the back end's connection, so
// writes never overlap. Reads take that lock too, unless the back end was given a way to open more
// connections (SetReaderConnections): then each thread reads on a connection of its own without the
// lock, and a slow search holds up no play-log write. A transaction that loses against another
// one's runs again after a pause taken outside every lock. Nothing of the path, the parameters or
// the document ever becomes SQL text: routes bind every value.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "classes/instance_data.h"
#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "db/db_backend.h"
#include "db/sql_connection.h"
#include "musicdb/listing_index.h"
#include "musicdb/search_index.h"
#include "platform/regexpr.h"

namespace tarvok {

class IPlaylist;
class IPlaylistItem;
class IStrings;

class ISQLDBBackend : public virtual IDBBackend {
 public:
  static constexpr TGUID IID = TGUID::Parse("{16E70816-CFFC-4471-8D0E-E91381D6E1C0}");
  virtual TRef<ISQLConnection> GetConnection() = 0;
  // The file names of the storage's items, ordered by name, and their ids: two parallel lists.
  // EConvertError when iStorage is not a decimal number.
  virtual void GetFilenamesForStorage(const std::string& iStorage, TRef<IStrings>& oFilenames,
                                      TRef<IStrings>& oIDs) = 0;
};

class TSQLDBBackend;

// The database's schema is not the version this build reads; a connection that meets it stays
// disconnected until it is activated again.
class EDBSchemaVersion : public EMessage {
 public:
  using EMessage::EMessage;
};

// EDBSchemaVersion unless iFound is the schema version this build reads (22): the message asks to
// upgrade the database when it is older, the software when it is newer.
void CheckDBSchemaVersion(int iFound);

// What a route works with, fixed when its request starts.
struct TSQLRequest {
  std::string Method;
  std::string URL;
  int32_t Station = 0;
  TDBUserLevel UserLevel = ulReadOnly;
  TRef<IPersistentStorage> UploadDocument;     // null when the request has none
  TRef<IStrings> Parameters;                   // name=value lines; never null
  TRef<IProgressIndicator> ProgressIndicator;  // never null
  TRef<IDBPermissions> Permissions;            // never null
  // The matched text, then the pattern's groups, numbered by their opening parenthesis.
  std::vector<std::string> Groups;
  // A null value until the route sets its reply.
  TRef<IPersistentStorage> Reply;

  // The parameter's value; "" when it is absent.
  std::string Parameter(const std::string& iName) const;
  // Group n; "" for a group that took no part.
  const std::string& Group(size_t n) const;
};

// The type the upload document must have before a route runs; None checks nothing.
enum class TSQLRouteDocument { None, String, Array, Object };

// Runs a route; sets ioRequest.Reply or leaves it null.
using TSQLRouteHandler = void (*)(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);

// One row of a route table: the method ("GET", "PUT", "POST" or "DELETE"), the pattern searched for
// in the path, the least user level (none for reads), the document type and the handler.
struct TSQLRoute {
  const char* Method;
  const char* Pattern;
  std::optional<TDBUserLevel> Level;
  TSQLRouteDocument Document;
  TSQLRouteHandler Handler;
};

struct TSQLRouteMatch {
  const TSQLRoute* Route = nullptr;
  int Number = 0;  // among the routes of its method, from 1
  std::vector<std::string> Groups;
};

// Routes in matching order, their patterns compiled once when the table is made; any number of
// threads may match at once.
class TSQLRouteTable {
 public:
  explicit TSQLRouteTable(const std::vector<TSQLRoute>& iRoutes);
  // The music database's routes.
  static const TSQLRouteTable& Standard();

  // The first route of the method whose pattern is found in the path. EInvalidRequest "Invalid
  // method: %s" for a method other than "GET", "PUT", "POST" and "DELETE" (exactly so), "Invalid
  // document: %s" (the path) when no pattern of the method is found.
  TSQLRouteMatch Match(const std::string& iMethod, const std::string& iURL) const;

 private:
  struct TEntry {
    TSQLRoute Route;
    TRegExprPattern Pattern;
  };
  std::vector<TEntry> fByMethod[4];
};

class TSQLDBBackend : public TBaseDBBackend, public virtual ISQLDBBackend {
 public:
  // How often a request whose transaction lost against another one's (ESQLTransactionConflict) runs
  // again before the conflict reaches the caller.
  static constexpr int kConflictRetries = 3;

  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const std::string& iStation, TDBUserLevel iUserLevel,
                                          const TRef<IDBPermissions>& iPermissions,
                                          const TRef<IPersistentStorage>& iUploadDocument,
                                          const TRef<IStrings>& iParameters,
                                          const TRef<IProgressIndicator>& iProgressIndicator) override;
  // Under the update lock: whether the SQL connection still answers.
  bool IsConnectionAlive() override;
  TRef<ISQLConnection> GetConnection() override { return fConnection; }

  // Opens a connection like the back end's own (same database, same login); raises as
  // CreateSQLConnection does.
  using TConnectionOpener = std::function<TRef<ISQLConnection>()>;
  // From now on GET routes run without the update lock, each thread on a connection of its own that
  // iOpen makes at the thread's first read (and again after a read failed with an SQL error). Set
  // before the back end serves requests.
  void SetReaderConnections(TConnectionOpener iOpen);
  // Keeps iOpen for StartReaderConnections, which makes it the reader connections' opener. A
  // connection defers them for the back end it connects with, whose connect reads then run on the
  // back end's own connection (the schema check has just read through it) rather than on a new one;
  // a back end whose readers are never started reads on its own connection.
  void DeferReaderConnections(TConnectionOpener iOpen);
  void StartReaderConnections();
  void GetFilenamesForStorage(const std::string& iStorage, TRef<IStrings>& oFilenames,
                              TRef<IStrings>& oIDs) override;

  // ---- for the routes, which run under the request's lock ------------------------------------------

  // Prepares an INSERT so that ExecuteInsert can answer the new row's iIDColumn.
  virtual TRef<ISQLPreparedStatement> PrepareInsert(const std::string& iSQL, const std::string& iIDColumn) = 0;
  // Runs a statement of PrepareInsert and answers the new row's id; Exception "Cannot retrieve insert
  // ID" when none comes back.
  virtual int64_t ExecuteInsert(const TRef<ISQLPreparedStatement>& iStatement) = 0;
  // Creates an empty temporary table of one column, idx (INT), and answers its name. The request
  // drops it when it ends, whatever happened.
  virtual std::string CreateTemporaryIDTable();

  // A second connection of this thread's for a read that runs on another thread while the route
  // goes on: only where the running route reads on this thread's reader connection (it then writes
  // nothing another connection could miss); null otherwise. Opened at its first use and kept.
  TRef<ISQLConnection> SideReaderConnection();

  // On the connection the running route works with (the back end's own outside a route).
  TRef<ISQLPreparedStatement> Prepare(const std::string& iSQL) { return RouteConnection()->PrepareStatement(iSQL); }

  // Runs iWork in a transaction: committed when it returns, rolled back when it raises, the exception
  // passing on unchanged. Transactions may nest.
  template <class F>
  void InTransaction(F&& iWork) {
    ISQLConnection* connection = RouteConnection();
    connection->BeginTransaction();
    try {
      iWork();
      connection->CommitTransaction();
    } catch (...) {
      RollbackQuietly(*connection);
      throw;
    }
  }

  // In a transaction of its own: :item of the statement set to the integer of each element's text of
  // the upload array in turn, and run.
  void BatchExecute(const TRef<ISQLPreparedStatement>& iStatement, const TRef<IPersistentStorage>& iDocument);

  // ---- item records, shared by the item, listing and hour-playlist routes

  // The item of that id (strict integer) or external id, with its columns, attributes, cue markers,
  // cue data and container content; EInvalidItem "Invalid item ID: %s" when there is none. Stored
  // XML that does not load gives the item of its class with the columns applied, and a warning.
  TRef<IPlaylistItem> LoadItem(const std::string& iID, bool iByExternalID);
  // How many IDs one statement of LoadItems binds.
  static constexpr size_t kItemBatchSize = 200;
  // The items of those ids (strict integers, else the error of LoadItem), as LoadItem makes them, in
  // the order asked; null where there is none. A handful of statements per kItemBatchSize IDs
  // instead of several per item; an ID asked for twice gets two objects.
  std::vector<TRef<IPlaylistItem>> LoadItems(const std::vector<std::string>& iIDs);
  // A new playlist of the rows (item, xmldata, timing, fixtime, metadata), in row order.
  TRef<IPlaylist> LoadPlaylistRows(const TRef<ISQLResultSet>& iRows);
  // The icon, attributes, cue markers, cue data and container content of the item under iItemID.
  void SaveItemDetails(int32_t iItemID, const TRef<IPlaylistItem>& iItem);
  // The playlist's entries as content rows of iItemID from position iStartPos on; iCustomized: the
  // changed fields of database entries are kept.
  void SaveContainerContent(int32_t iItemID, const TRef<IPlaylist>& iPlaylist, int32_t iStartPos,
                            bool iCustomized);
  // Whether iTable ("items", "folders", "stations", "templates"...: a name of ours, never outside text) has a row of
  // idx iID. Writes ask it first so that they never store a reference to nothing.
  bool RowExists(const char* iTable, int32_t iID);
  // EInvalidItem "Invalid item ID: %s" unless the item exists.
  void RequireItem(int32_t iID);
  // E404 "Invalid ID: <iText>" unless iID is 0 (the master playlist) or a sub-playlist that exists.
  void RequireSubPlaylist(int32_t iID, const std::string& iText);
  // The instance's corrected clock (the system clock without an instance).
  TDateTime Now();
  // The number of regions the instance knows, the common one included (1 without an instance).
  int RegionCount();

  // What the search may read besides the tables themselves (search_index.h).
  TSearchIndex GetSearchIndex() const { return fSearchIndex; }
  // Whether a folder listing may read the folder listing data (listing_index.h).
  TListingIndex GetListingIndex() const { return fListingIndex; }
  // Whether the items' texts order as their UTF-8 bytes in the database (SQLite's BINARY order on a
  // UTF-8 file): the item listings then read the items in storage order and sort them in memory,
  // where an ORDER BY by artist would read the table a random page per row.
  bool TextsOrderAsBytes() const { return fTextsOrderAsBytes; }

  // E403 "You must be %s to perform this operation" (the caption of iRequired) when the request's
  // level is lower.
  static void CheckUserLevel(const TSQLRequest& iRequest, TDBUserLevel iRequired);
  // Exception "Missing upload document" without one, "Invalid upload document type" when it has
  // another type.
  static void CheckUploadDocument(const TSQLRequest& iRequest, TPersistentType iRequired);

 protected:
  // Sets the connection's isolation level to serializable and checks the schema version: EMessage
  // unless it is 22, and then no back end exists.
  TSQLDBBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                TDBBackendOptions iOptions, const TSQLRouteTable& iRoutes = TSQLRouteTable::Standard());

  // iPrefix and two 8-digit upper-case hexadecimal renderings of random numbers below 2147483647.
  static std::string NewTemporaryTableName(const std::string& iPrefix);
  // The dialect's part of CreateTemporaryIDTable: makes the empty table on the route's connection
  // and answers its name. Here "temp" and 16 digits, made by CREATE TEMPORARY TABLE.
  virtual std::string MakeTemporaryIDTable();
  // The connection of the route that runs on this thread, else the back end's own.
  ISQLConnection* RouteConnection() const;

  const TRef<ISQLConnection> fConnection;
  // Set by the dialect once the schema check passed.
  TSearchIndex fSearchIndex = TSearchIndex::None;
  TListingIndex fListingIndex = TListingIndex::None;
  bool fTextsOrderAsBytes = false;

 private:
  // The rows of an item besides its own: "name=value" attributes, cue markers (type, position) and
  // cue data (class, XML), in the order read.
  struct TItemDetails {
    std::vector<std::string> Attributes;
    std::vector<std::pair<std::string, double>> CueMarkers;
    std::vector<std::pair<std::string, std::string>> CueData;
  };
  // The item of the current row of kItemRowSelect's columns; with iDetails null its details are read
  // here.
  TRef<IPlaylistItem> ItemOfItemRow(const TRef<ISQLResultSet>& row, const TItemDetails* iDetails);

  struct TRouteScope;
  // The innermost route running on this thread (of any back end).
  static thread_local TRouteScope* tRouteScope;
  void CheckSchemaVersion();
  // Runs the route, again after a pause outside every lock while its transaction loses a conflict:
  // writes under the update lock, reads under it too or on this thread's reader connection.
  void RunRoute(const TSQLRoute& iRoute, TSQLRequest& ioRequest, bool iReads);
  // One run of the route on iConnection, its temporary tables dropped afterwards.
  void RunRouteOnce(const TSQLRoute& iRoute, TSQLRequest& ioRequest, ISQLConnection& iConnection);
  // This thread's reader connection, opened at its first use.
  TRef<ISQLConnection> ReaderConnection();
  void ForgetReaderConnection() noexcept;
  // A connection of iOpen for this thread, kept in ioKept (one of the reader maps).
  TRef<ISQLConnection> OpenReaderConnection(const TConnectionOpener& iOpen,
                                            std::map<std::thread::id, TRef<ISQLConnection>>& ioKept);
  static void RollbackQuietly(ISQLConnection& iConnection) noexcept;
  void DropTemporaryTables(TRouteScope& ioScope) noexcept;

  const TSQLRouteTable& fRoutes;
  // The reader connections, one per thread that read (guarded by fReadersLock, a leaf lock).
  std::mutex fReadersLock;
  TConnectionOpener fOpenReader;
  TConnectionOpener fDeferredReader;
  std::map<std::thread::id, TRef<ISQLConnection>> fReaders;
  // The second reader connections (SideReaderConnection), by the thread whose route uses them.
  std::map<std::thread::id, TRef<ISQLConnection>> fSideReaders;
};

// The request handler of the route families still to come: EInvalidRequest "Not implemented: %s %s"
// (method, path).
void NotImplementedRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);

// The routes of single items (sql_item_routes.cpp).
void GetItemRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
// The items of the upload array's IDs at once: an array of item documents in that order, null for an
// ID without item.
void GetItemBatchRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetItemAttributesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetItemFoldersRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetItemRestrictionsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PutItemRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PostItemRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PutBatchItemTypeRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PutItemFoldersRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PutItemRestrictionsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PostDeleteItemsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);

// The item listings, the search and the lookups (sql_listing_routes.cpp).
void ListItemsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void SearchRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void ReverseLookupRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetFolderItemsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetArtistsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetTitlesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetAttributeNamesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetAttributeValuesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);

// Configuration, stations, storages, folders and artist groups (sql_config_routes.cpp).
void GetConfigRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetConfigValueRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetStationsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetStationConfigRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetStationConfigValueRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetArtistGroupsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetFoldersRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetFolderConfigRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetStoragesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetStorageRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PutStationRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PutStationConfigValueRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PutStorageRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PutArtistGroupsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PutFolderConfigRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PutFolderRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PostConfigRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PostStationRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PostFolderRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PostStorageRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PostFolderItemsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PostDeleteFolderItemsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PostDeleteAllFolderItemsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void DeleteStationRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void DeleteFolderRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void DeleteFolderItemsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void DeleteStorageRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);

// The routes of templates, their assignment grids and sub-playlists (sql_template_routes.cpp), one
// of each template route per kind.
enum class TTemplateKind { Hour, Music, Transition };
template <TTemplateKind K> void GetTemplatesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
template <TTemplateKind K> void GetTemplateRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
template <TTemplateKind K> void PutTemplateRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
template <TTemplateKind K> void PostTemplateRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
template <TTemplateKind K> void DeleteTemplateRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
template <TTemplateKind K> void GetTemplateAssignmentsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
template <TTemplateKind K> void PutTemplateAssignmentsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetSubPlaylistsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PutSubPlaylistsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);

// The routes of hour playlists, the play log and campaigns (sql_playlist_routes.cpp).
void GetHourCountRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetHourAttributesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PutHourAttributesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetHourPlaylistRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PutHourPlaylistRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetHourSummariesRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void DeleteHourRangeRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetPlayLogRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PostPlayLogStartRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PostPlayLogStopRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetStationCampaignsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void GetItemCampaignsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);
void PutItemCampaignsRoute(TSQLDBBackend& iBackend, TSQLRequest& ioRequest);

}  // namespace tarvok
