// Item sources that read a foreign SQL database through the SQL layer: the connected base with its
// tree filler, the configurable base that connects from five stored keys, and the song list of
// another playout system ("SAM4").
//
//   [Database1]
//   Type=SAM4
//   Protocol=PG                 ; a DriverID of the SQL layer
//   Host=studio-db
//   Database=radio
//   User=sam
//   Password=base64:c2VjcmV0    ; readable only in this 0600 file, never logged or shown
//
// Every value from the configuration goes into the connection-definition text in braces (with "}"
// doubled), so no value can end its pair or add one; every value of a request is a bound parameter.
// Threads: as the database base: the connect runs without the object's lock and swaps the new
// connection in under a short hold; the requests run under the update lock.
#pragma once

#include <string>
#include <vector>

#include "classes/variant.h"
#include "db/sql_connection.h"
#include "musicdb/base_database.h"

namespace tarvok {

// An item source over an SQL connection.
class ISQLDatabase : public virtual IDatabase {
 public:
  static constexpr TGUID IID = TGUID::Parse("{A00E0AD8-02DF-4FB3-88B1-85250763B806}");
  // The open connection; "Not connected." unless connected.
  virtual TRef<ISQLConnection> GetConnection() = 0;
};

// An SQL item source set up by the keys "Protocol", "Host", "Database", "User" and "Password"; its
// configuration form is registered for this interface.
class IConfigurableZeosDatabase : public virtual IDatabase {
 public:
  static constexpr TGUID IID = TGUID::Parse("{63B647DC-9761-4A63-B8A7-EDB7B0418E99}");
};

// The value as the SQL layer's connection text holds it: in braces, every "}" doubled.
std::string QuoteConnectionValue(const std::string& iValue);

class TBaseZeosDatabase : public TBaseDatabase, public virtual ISQLDatabase {
 public:
  using TBaseDatabase::TBaseDatabase;

  TRef<ISQLConnection> GetConnection() override;

  // Runs iSQL with iParams bound by position (1, 2, ...) and adds one node per row below iParent:
  // the caption is iCaptionFormat with each "%s" filled by the next of iCaptionColumns' texts, the
  // data likewise (empty without data columns); columns count from 0. The duration is the number in
  // column iDurationColumn, counted from 1 (0: none), and 0 when it is below 1.
  void AddNodesFromQuery(const TRef<IDatabaseTree>& iTree, uint32_t iParent, const std::string& iSQL,
                         const std::vector<Variant>& iParams, TDatabaseTreeNodeType iNodeType,
                         const std::string& iCaptionFormat, const std::vector<int>& iCaptionColumns,
                         const std::string& iDataFormat, const std::vector<int>& iDataColumns, int iDurationColumn,
                         bool iExpectChildren);

 protected:
  // Asks the server only when fPingServer is on.
  bool DoCheckConnection() override;
  void DoDisconnect() override;
  void DoExecuteSQL(const std::string& iSQL) override;
  // Under the update lock, connected.
  TRef<ISQLConnection> Connection() const { return fConnection; }
  // Swaps a new connection in under the update lock.
  void SetConnection(const TRef<ISQLConnection>& iConnection);

  bool fPingServer = true;

 private:
  TRef<ISQLConnection> fConnection;
};

class TBaseConfigurableZeosDatabase : public TBaseZeosDatabase, public virtual IConfigurableZeosDatabase {
  TARVOK_SERIALIZABLE(TBaseConfigurableZeosDatabase, TBaseZeosDatabase)
 public:
  explicit TBaseConfigurableZeosDatabase(const TRef<IInstanceData>& iInstance, uint32_t iRoundMs = 5000);

  // The class identifier, Host and Database joined with ":".
  std::string GetUniqueID() override;

  std::string GetProtocol() { return GetValue(fProtocol); }
  void SetProtocol(const std::string& iValue) { SetValueDetails(fProtocol, iValue, cdDBConnectionDetails); }
  std::string GetHost() { return GetValue(fHost); }
  void SetHost(const std::string& iValue) { SetValueDetails(fHost, iValue, cdDBConnectionDetails); }
  std::string GetDatabaseName() { return GetValue(fDatabase); }
  void SetDatabaseName(const std::string& iValue) { SetValueDetails(fDatabase, iValue, cdDBConnectionDetails); }
  std::string GetUser() { return GetValue(fUser); }
  void SetUser(const std::string& iValue) { SetValueDetails(fUser, iValue, cdDBConnectionDetails); }
  std::string GetPassword() { return GetValue(fPassword); }
  void SetPassword(const std::string& iValue) { SetValueDetails(fPassword, iValue, cdDBConnectionDetails); }

  // The connection-definition text of the stored keys; it holds the password, so it is never shown.
  std::string BuildConnectionString();

 protected:
  // "<description> (<Host>)".
  std::string DoGetDefaultCaption() override;
  // A failure's text passes with its secrets masked.
  void DoConnect() override;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseConfigurableZeosDatabase>& f) {
    f.String("Protocol", &TBaseConfigurableZeosDatabase::fProtocol).Change(cdDBConnectionDetails);
    f.String("Host", &TBaseConfigurableZeosDatabase::fHost).Change(cdDBConnectionDetails);
    f.String("Database", &TBaseConfigurableZeosDatabase::fDatabase).Change(cdDBConnectionDetails);
    f.String("User", &TBaseConfigurableZeosDatabase::fUser).Change(cdDBConnectionDetails);
    f.Password("Password", &TBaseConfigurableZeosDatabase::fPassword).Change(cdDBConnectionDetails);
  }

  std::string fProtocol;
  std::string fHost;
  std::string fDatabase;
  std::string fUser;
  std::string fPassword;
};

// The table "songlist" (ID, artist, title, filename, duration in milliseconds, info, xfade) of
// another playout system. Its items are plain file items without a reference back to it; the cue
// text "xfade" gives cue-in ("c="), ramp ("i=") and fade-out ("f="), in milliseconds.
class TSAM4Database : public TBaseConfigurableZeosDatabase {
  TARVOK_CLASS_ATTRIBUTES(TSAM4Database, ClassIDAttribute("SAM4"), ClassDescriptionAttribute("SAM Broadcaster v4"))
  TARVOK_SERIALIZABLE(TSAM4Database, TBaseConfigurableZeosDatabase)
 public:
  using TBaseConfigurableZeosDatabase::TBaseConfigurableZeosDatabase;

  TDatabaseCapabilities GetCapabilities() override { return {dcReverseLookup}; }

 protected:
  // EConvertError for an ID that is no integer, "Invalid id: %s" for one without a row.
  TRef<IPlaylistItem> DoCreatePlaylistItem(const std::string& iID) override;
  TRef<IPlaylistItem> DoReverseLookup(const std::string& iFilename) override;
  // Rows whose artist or title contains the text (without case), in title and artist order; all of
  // them are in the result playlist when the call returns.
  TRef<IDatabaseSearchHandler> DoSearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                             const TRef<IPlaylist>& iResultPlaylist) override;
  // Root: "Artists"; "Artists": the distinct artists; an artist: its titles as items (ID and seconds).
  void DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                          const TDatabaseNodeData& iParentData) override;
};

}  // namespace tarvok
