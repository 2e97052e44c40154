// A music database of schema version 22 for the tests of the music database, made by the program's
// own setup from its stored scripts, on SQLite or PostgreSQL (there with the roles of the user
// levels and the rights the program grants them).
//
//   TRef<ISQLConnection> sql = CreateSQLConnection("DriverID=SQLite;Database=" + file);
//   test::CreateMusicDB22(sql, TSQLDialect::SQLite);   // config holds schemaversion = 22
//   test::TMusicDBFile lib;                             // the same in a SQLite file of its own
//   test::TMusicDBOnServer pg("routes");                // in a new database of the test's server
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "db/sql_connection.h"
#include "db/sql_preprocessor.h"
#include "musicdb/db_roles.h"
#include "musicdb/schema_setup.h"
#include "support/pg_server.h"

namespace tarvok::test {

// The program's own creation of a new database: tables, indices, station 1 "Default" and the config
// row "schemaversion". Its random "dbid" goes again: the tests' connections name no database ID, and
// a test of the ID check writes the one it needs.
inline void CreateMusicDB22(const TRef<ISQLConnection>& iConnection, TSQLDialect iDialect) {
  PerformInitialSetup(iConnection, iDialect == TSQLDialect::PostgreSQL ? "pro_pg" : "lite");
  iConnection->PrepareStatement("DELETE FROM config WHERE name='dbid'")->ExecuteUpdatePrepared();
}

// A library file of schema 22 in a temporary folder of its own, removed with the object. It is made
// without waiting for the disk (a test file never outlives a crash of the machine), which keeps the
// many tests that make one fast.
class TMusicDBFile {
 public:
  TMusicDBFile() {
    std::string folder = (std::filesystem::temp_directory_path() / "tarvok-musicdb-XXXXXX").string();
    if (::mkdtemp(folder.data())) fFolder = folder;
    fFile = fFolder + "/library.qzdb";
    CreateMusicDB22(CreateSQLConnection(ConnectionString() + ";Synchronous=OFF"), TSQLDialect::SQLite);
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

// A database of schema 22 made anew on the process's PostgreSQL server, its references enforced as a
// station's server enforces them; Error() says why there is none.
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
    // The roles of the user levels belong to the whole server: made by the first database, then
    // given their rights on each, as a station's administrator does with the setup login.
    try {
      const TDBDialect& dialect = *FindDBDialect("pro_pg");
      TRef<ISQLConnection> setup = Connect();
      CreateSecurityRoles(setup, dialect);
      SetRolePermissions(setup, dialect);
    } catch (const std::exception& e) {
      fError = std::string("the roles' rights failed: ") + e.what();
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
