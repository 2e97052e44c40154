// A music database of schema version 22 for the tests of the music database: the tables and columns
// that the requests of the SQL back end read and write, with the schema's keys and indices, on
// SQLite or PostgreSQL (there with the roles of the user levels), until the stored schema scripts
// come with the schema creation.
//
//   TRef<ISQLConnection> sql = CreateSQLConnection("DriverID=SQLite;Database=" + file);
//   test::CreateMusicDB22(sql, TSQLDialect::SQLite);   // config holds schemaversion = 22
//   test::TMusicDBFile lib;                             // the same in a SQLite file of its own
//   test::TMusicDBOnServer pg("routes");                // in a new database of the test's server
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/sql_connection.h"
#include "db/sql_preprocessor.h"
#include "support/pg_server.h"

namespace tarvok::test {

inline std::vector<std::string> MusicDB22Statements(TSQLDialect iDialect) {
  const bool pg = iDialect == TSQLDialect::PostgreSQL;
  // Row ids, date-times and floats in each dialect's words; SQLite reads a column declared DATETIME
  // back as a date-time.
  const std::string id = pg ? "SERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT";
  const std::string dt = pg ? "TIMESTAMP" : "DATETIME";
  const std::string fl = pg ? "DOUBLE PRECISION" : "REAL";
  return {
      "CREATE TABLE config (name VARCHAR(255) PRIMARY KEY, value TEXT)",
      "CREATE TABLE stations (idx " + id + ", name TEXT)",
      "CREATE TABLE station_config (station INT NOT NULL, name VARCHAR(255) NOT NULL, value TEXT, "
      "PRIMARY KEY (station, name))",
      "CREATE TABLE storages (idx " + id + ", name TEXT, description TEXT, defaultLocation TEXT, importfolder TEXT)",
      "CREATE TABLE folders (idx " + id + ", parent INT, name TEXT)",
      "CREATE TABLE folder_config (station INT, folder INT NOT NULL, name VARCHAR(255) NOT NULL, value TEXT)",
      "CREATE TABLE items (idx " + id + ", xmldata TEXT, xmltype VARCHAR(255), title TEXT, artist TEXT, "
      "type VARCHAR(64), duration " + fl + ", totalduration " + fl + ", comment TEXT, fadeduration " + fl +
          ", endtype VARCHAR(64), color VARCHAR(16), amplification " + fl + ", pitch " + fl + ", tempo " + fl +
          ", externalid VARCHAR(255), storage INT, filename TEXT, created " + dt + ", updated " + dt + ")",
      "CREATE TABLE item_icons (item INT NOT NULL PRIMARY KEY, filename TEXT, data TEXT)",
      "CREATE TABLE item_attributes (item INT NOT NULL, name VARCHAR(255) NOT NULL, value TEXT)",
      "CREATE TABLE item_cuemarkers (item INT NOT NULL, type VARCHAR(32) NOT NULL, value " + fl +
          ", PRIMARY KEY (item, type))",
      "CREATE TABLE item_cuedata (item INT NOT NULL, class VARCHAR(255), xmldata TEXT)",
      "CREATE TABLE item_containercontent (item INT NOT NULL, pos INT NOT NULL, subitem INT, xmldata TEXT, "
      "PRIMARY KEY (item, pos))",
      "CREATE TABLE item_folders (item INT NOT NULL, folder INT NOT NULL, PRIMARY KEY (item, folder))",
      "CREATE TABLE item_restrictions (item INT NOT NULL, station INT NOT NULL, hours TEXT, not_before " + dt +
          ", not_after " + dt + ", PRIMARY KEY (item, station))",
      "CREATE TABLE item_campaigns (item INT NOT NULL, campaign INT NOT NULL, description TEXT, pos TEXT, "
      "priority INT, reminder INT, not_before " + dt + ", not_after " + dt + ", enabled INT)",
      "CREATE TABLE item_campaign_stations (item INT NOT NULL, campaign INT NOT NULL, station INT NOT NULL)",
      "CREATE TABLE item_campaign_regions (item INT NOT NULL, campaign INT NOT NULL, region INT NOT NULL)",
      "CREATE TABLE item_campaign_entries (item INT NOT NULL, campaign INT NOT NULL, weekday INT, hour INT, "
      "block INT)",
      "CREATE TABLE artistgroups (idx INT NOT NULL, artist TEXT)",
      "CREATE TABLE templates (idx " + id + ", name TEXT, description TEXT, xmldata TEXT)",
      "CREATE TABLE musictemplates (idx " + id + ", name TEXT, description TEXT, xmldata TEXT)",
      "CREATE TABLE transitiontemplates (idx " + id + ", name TEXT, description TEXT, xmldata TEXT)",
      "CREATE TABLE template_assignment (station INT NOT NULL, subplaylist INT NOT NULL, weekday INT NOT NULL, "
      "hour INT NOT NULL, template INT)",
      "CREATE TABLE musictemplate_assignment (station INT NOT NULL, subplaylist INT NOT NULL, "
      "weekday INT NOT NULL, hour INT NOT NULL, template INT)",
      "CREATE TABLE transitiontemplate_assignment (station INT NOT NULL, subplaylist INT NOT NULL, "
      "weekday INT NOT NULL, hour INT NOT NULL, template INT)",
      "CREATE TABLE subplaylists (idx INT PRIMARY KEY, name TEXT, groupname TEXT, target_duration " + fl + ")",
      "CREATE TABLE playlist (station INT NOT NULL, subplaylist INT NOT NULL, slot " + dt + " NOT NULL, "
      "pos INT NOT NULL, item INT, duration " + fl + ", xmltype VARCHAR(255), xmldata TEXT, timing VARCHAR(32), "
      "fixtime " + (pg ? "TIME" : dt) + ", starttime " + dt + ", metadata TEXT)",
      "CREATE TABLE playlist_attributes (station INT NOT NULL, slot " + dt + " NOT NULL, "
      "name VARCHAR(255) NOT NULL, value TEXT)",
      "CREATE TABLE playlistlog (starttime " + dt + ", station INT, studio TEXT, item INT, uniqueid VARCHAR(64), "
      "duration " + fl + ", info TEXT)",
      // The indices of the schema, in its order.
      "CREATE INDEX items_externalid ON items (externalid)",
      "CREATE INDEX items_artist ON items (artist)",
      "CREATE INDEX items_title ON items (title)",
      "CREATE INDEX items_type ON items (type)",
      "CREATE INDEX items_xmltype ON items (xmltype)",
      "CREATE INDEX items_storagefilename ON items (storage, filename)",
      "CREATE INDEX item_folders_folder ON item_folders (folder)",
      "CREATE INDEX item_attributes_itemname ON item_attributes (item, name)",
      "CREATE INDEX item_attributes_namevalue ON item_attributes (name, value)",
      "CREATE INDEX item_containercontent_subitem ON item_containercontent (subitem)",
      "CREATE INDEX artistgroups_idx ON artistgroups (idx)",
      "CREATE INDEX playlist_stationitemslot ON playlist (station, item, slot)",
      "CREATE INDEX playlistlog_station ON playlistlog (station)",
      "CREATE INDEX playlistlog_item ON playlistlog (item)",
      "CREATE INDEX item_restrictions_not_before ON item_restrictions (not_before)",
      "CREATE INDEX item_restrictions_not_after ON item_restrictions (not_after)",
      "CREATE INDEX item_campaigns_not_before ON item_campaigns (not_before)",
      "CREATE INDEX item_campaigns_not_after ON item_campaigns (not_after)",
      "INSERT INTO config (name, value) VALUES ('schemaversion', '22')",
      "INSERT INTO stations (name) VALUES ('Station 1')",
  };
}

inline void CreateMusicDB22(const TRef<ISQLConnection>& iConnection, TSQLDialect iDialect) {
  for (const std::string& sql : MusicDB22Statements(iDialect)) iConnection->PrepareStatement(sql)->ExecuteUpdatePrepared();
}

// A library file of schema 22 in a temporary folder of its own, removed with the object.
class TMusicDBFile {
 public:
  TMusicDBFile() {
    std::string folder = (std::filesystem::temp_directory_path() / "tarvok-musicdb-XXXXXX").string();
    if (::mkdtemp(folder.data())) fFolder = folder;
    fFile = fFolder + "/library.qzdb";
    CreateMusicDB22(CreateSQLConnection(ConnectionString()), TSQLDialect::SQLite);
  }
  ~TMusicDBFile() {
    std::error_code ec;
    if (!fFolder.empty()) std::filesystem::remove_all(fFolder, ec);
  }
  TMusicDBFile(const TMusicDBFile&) = delete;
  TMusicDBFile& operator=(const TMusicDBFile&) = delete;

  const std::string& File() const { return fFile; }
  const std::string& Folder() const { return fFolder; }
  std::string ConnectionString() const { return "DriverID=SQLite;Database=" + fFile; }
  TRef<ISQLConnection> Connect() const { return CreateSQLConnection(ConnectionString()); }

 private:
  std::string fFolder;
  std::string fFile;
};

// The database roles of the user levels, least rights first.
inline constexpr const char* kMusicDBRoles[] = {"tarvok_readonly", "tarvok_studio",  "tarvok_dj",
                                                "tarvok_foldermanager", "tarvok_manager", "tarvok_admin"};

// A database of schema 22 made anew on the process's PostgreSQL server; Error() says why there is
// none.
class TMusicDBOnServer {
 public:
  explicit TMusicDBOnServer(const std::string& iName) : fName("musicdb_" + iName) {
    TPostgresServer& pg = TPostgresServer::Shared();
    if (!pg.Running()) {
      fError = "no PostgreSQL server: " + pg.Error();
      return;
    }
    TProgramResult dropped = pg.Psql("DROP DATABASE IF EXISTS " + fName + " WITH (FORCE)");
    TProgramResult created = pg.Psql("CREATE DATABASE " + fName);
    if (created.exitCode != 0) {
      fError = "CREATE DATABASE failed: " + created.out + created.err + dropped.err;
      return;
    }
    CreateMusicDB22(Connect(), TSQLDialect::PostgreSQL);
    // The roles of the user levels belong to the whole server: made once, then given this database.
    for (const char* role : kMusicDBRoles) {
      pg.Psql(std::string("CREATE ROLE ") + role + " NOLOGIN");
      TProgramResult granted =
          pg.Psql(std::string("GRANT SELECT ON ALL TABLES IN SCHEMA public TO ") + role, fName);
      if (granted.exitCode != 0) fError = "GRANT failed: " + granted.out + granted.err;
    }
  }
  bool Ready() const { return fError.empty(); }
  const std::string& Error() const { return fError; }
  const std::string& Name() const { return fName; }
  std::string ConnectionString() const { return TPostgresServer::Shared().ConnectionString(fName); }
  TRef<ISQLConnection> Connect() const { return CreateSQLConnection(ConnectionString()); }
  TProgramResult Psql(const std::string& iSQL) const { return TPostgresServer::Shared().Psql(iSQL, fName); }

 private:
  std::string fName;
  std::string fError;
};

}  // namespace tarvok::test
