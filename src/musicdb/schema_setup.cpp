// Creating a music database from the stored scripts, and reading its schema version.
#include "musicdb/schema_setup.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

#include "db/sql_connection.h"
#include "musicdb/db_functions.h"
#include "musicdb/request_values.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/db_connection.h"

// Defined by the build with the stored scripts; calling it keeps them in any program that can set up
// a database, as a static library drops an object file that nothing calls.
void TarvokLinkSQLScripts_tarvok_musicdb();

namespace tarvok {

namespace {

constexpr std::array<TDBDialect, 3> kDialects{{
    {"lite", "", "", "", ""},
    {"pro_pg", "pro", "SELECT groname FROM pg_group", "CREATE ROLE %s NOLOGIN", "db_permissions_pg"},
    {"pro_mssql", "pro", "SELECT name FROM sysusers WHERE issqlrole=1", "CREATE ROLE %s", "db_permissions_mssql"},
}};

}  // namespace

std::span<const TDBDialect> DBDialects() { return kDialects; }

const TDBDialect* FindDBDialect(const std::string& iKey) {
  for (const TDBDialect& dialect : kDialects)
    if (iKey == dialect.Key) return &dialect;
  return nullptr;
}

std::string NewDatabaseID() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    ERR_clear_error();
    throw Exception("The random generator gave no bytes for the database ID");
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string id;
  id.reserve(2 * sizeof bytes);
  for (unsigned char byte : bytes) {
    id += kDigits[byte >> 4];
    id += kDigits[byte & 0x0F];
  }
  return id;
}

std::string PerformInitialSetup(const TRef<ISQLConnection>& iConnection, const std::string& iDialectKey) {
  if (!FindDBDialect(iDialectKey)) throw Exception(Format("Unknown database dialect: %s", iDialectKey.c_str()));
  TarvokLinkSQLScripts_tarvok_musicdb();
  const std::string id = NewDatabaseID();
  // One transaction, so that a half-made schema or one without its station never looks created.
  iConnection->BeginTransaction();
  try {
    ExecuteSQLScriptResource(iConnection, "sql_schema_" + iDialectKey, false);
    ExecuteSQLScriptResource(iConnection, "sql_indices", true);
    ExecuteSQLScriptResource(iConnection, "sql_initdata", false);
    TRef<ISQLPreparedStatement> insert = iConnection->PrepareStatement("INSERT INTO config VALUES(:name, :value)");
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"dbid", id},
                                      std::pair<const char*, std::string>{"schemaversion", std::to_string(DBSchemaVersion)}}) {
      insert->SetString(1, name);
      insert->SetString(2, value);
      try {
        insert->ExecuteUpdatePrepared();
      } catch (const std::exception& e) {
        throw Exception(Format("SQL Error: \"%s\". Query: \"%s\"", e.what(), "INSERT INTO config VALUES(:name, :value)"));
      }
    }
    iConnection->CommitTransaction();
  } catch (...) {
    iConnection->RollbackTransaction();
    throw;
  }
  return id;
}

int GetSchemaVersion(const TRef<ISQLConnection>& iConnection) {
  TRef<ISQLResultSet> rows =
      iConnection->PrepareStatement("SELECT value FROM config WHERE name='schemaversion'")->ExecuteQueryPrepared();
  if (!rows->First()) throw Exception(Tr("Cannot retrieve schema version."));
  return RequestInt(rows->GetString(1));
}

}  // namespace tarvok
