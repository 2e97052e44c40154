// The databases the SQL layer's tests run on: a SQLite file, the test's own PostgreSQL server, and
// both again through ODBC; each with a second reader (sqlite3 or psql) that checks what was stored.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "db/sql_connection.h"
#include "platform/datetime.h"
#include "support/odbc_drivers.h"
#include "support/pg_server.h"
#include "support/run_program.h"

namespace tarvok::test {

enum class TBackendKind { SQLite, PG, ODBCPG, ODBCSQLite };

inline const char* BackendName(TBackendKind iKind) {
  switch (iKind) {
    case TBackendKind::SQLite: return "SQLite";
    case TBackendKind::PG: return "PG";
    case TBackendKind::ODBCPG: return "ODBC_PG";
    case TBackendKind::ODBCSQLite: return "ODBC_SQLite";
  }
  return "";
}

inline bool IsPostgres(TBackendKind iKind) { return iKind == TBackendKind::PG || iKind == TBackendKind::ODBCPG; }

// A temporary folder, removed with the object.
class TTempFolder {
 public:
  TTempFolder() {
    std::string path = (std::filesystem::temp_directory_path() / "tarvok-db-XXXXXX").string();
    if (::mkdtemp(path.data())) fPath = path;
  }
  ~TTempFolder() {
    std::error_code ec;
    if (!fPath.empty()) std::filesystem::remove_all(fPath, ec);
  }
  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
};

// One database of the table: how to connect, and the outside reader.
class TBackend {
 public:
  explicit TBackend(TBackendKind iKind) : fKind(iKind) {
    fFile = fFolder.Path() + "/test.db";
    switch (iKind) {
      case TBackendKind::SQLite: fConnectionString = "DriverID=SQLite;Database=" + fFile; break;
      case TBackendKind::ODBCSQLite: {
        std::string driver = FindODBCDriver({"SQLite3"});
        if (driver.empty()) {
          fError = "no SQLite3 ODBC driver in odbcinst -q -d (scripts/install-deps installs libsqliteodbc)";
          return;
        }
        fConnectionString = "DriverID=ODBC;ODBCDriver=" + driver + ";Database=" + fFile;
        break;
      }
      case TBackendKind::PG:
      case TBackendKind::ODBCPG: {
        TPostgresServer& pg = TPostgresServer::Shared();
        if (!pg.Running()) {
          fError = pg.Error();
          return;
        }
        if (iKind == TBackendKind::PG) {
          fConnectionString = pg.ConnectionString();
          break;
        }
        std::string driver = FindODBCDriver({"PostgreSQL", "Unicode"});
        if (driver.empty()) {
          fError = "no PostgreSQL Unicode ODBC driver in odbcinst -q -d (scripts/install-deps installs odbc-postgresql)";
          return;
        }
        fConnectionString = "DriverID=ODBC;ODBCDriver=" + driver + ";Server=127.0.0.1;Port=" +
                            std::to_string(pg.Port()) + ";Database=postgres;User_Name=" + pg.User() +
                            ";Password=\"" + pg.Password() + "\"";
        break;
      }
    }
  }

  TBackendKind Kind() const { return fKind; }
  bool IsPostgres() const { return test::IsPostgres(fKind); }
  // Why the database is not there; empty when it is.
  const std::string& Error() const { return fError; }
  const std::string& ConnectionString() const { return fConnectionString; }
  TRef<ISQLConnection> Connect() const { return CreateSQLConnection(fConnectionString); }

  // Column types of the test tables in this database's words.
  std::string BlobType() const { return IsPostgres() ? "BYTEA" : "BLOB"; }
  std::string FloatType() const { return "DOUBLE PRECISION"; }

  // What the outside reader prints for the query: one line per row, "|" between columns.
  std::string Read(const std::string& iSQL) const {
    TProgramResult r = IsPostgres() ? TPostgresServer::Shared().Psql(iSQL)
                                    : RunProgram({"sqlite3", "-batch", fFile, iSQL});
    EXPECT_TRUE(r.started) << (IsPostgres() ? "psql" : "sqlite3") << " is not installed (scripts/install-deps)";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Drops the tables a test uses, so that every test starts clean on the shared server.
  void DropTables(const TRef<ISQLConnection>& iConnection, std::initializer_list<const char*> iTables) const {
    for (const char* table : iTables)
      iConnection->PrepareStatement(std::string("DROP TABLE IF EXISTS ") + table)->ExecuteUpdatePrepared();
  }

 private:
  TBackendKind fKind;
  TTempFolder fFolder;
  std::string fFile;
  std::string fConnectionString;
  std::string fError;
};

// Parameterised over the four databases; a database that cannot be reached fails the test with why.
class SQLBackendTest : public ::testing::TestWithParam<TBackendKind> {
 protected:
  void SetUp() override {
    fBackend = std::make_unique<TBackend>(GetParam());
    ASSERT_TRUE(fBackend->Error().empty()) << BackendName(GetParam()) << ": " << fBackend->Error();
  }
  TBackend& Backend() { return *fBackend; }

 private:
  std::unique_ptr<TBackend> fBackend;
};

// The local time now, as a date-time.
inline TDateTime LocalNowForTest() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm {};
  ::localtime_r(&now.tv_sec, &tm);
  return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
         EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
}

inline std::string BackendParamName(const ::testing::TestParamInfo<TBackendKind>& iInfo) {
  return BackendName(iInfo.param);
}

}  // namespace tarvok::test
