// The creation of a new music database from the scripts built into the program, the reading of its
// schema version, and the table of the dialects with their keys and role statements.
//
//   TRef<ISQLConnection> sql = CreateSQLConnection("DriverID=SQLite;Database=" + file);
//   std::string id = PerformInitialSetup(sql, "lite");   // 32 upper-case hex digits, stored as "dbid"
//   int version = GetSchemaVersion(sql);                   // 22
//
// Free of the GUI, so that the setup dialogs can run it on a worker thread with a connection of
// their own; the connection belongs to that thread for the call.
#pragma once

#include <span>
#include <string>

#include "classes/interfaces.h"

namespace tarvok {

class ISQLConnection;

// One database dialect: the key its scripts are found by, the family key of the server dialects
// ("" for the local file) and what the role administration asks of it ("" where it has none).
struct TDBDialect {
  const char* Key;
  const char* FamilyKey;
  const char* RoleListQuery;
  const char* RoleCreation;  // a format with one %s: the role name
  const char* PermissionResource;
};

// "lite", "pro_pg", "pro_mssql", in that order.
std::span<const TDBDialect> DBDialects();
// The dialect of that key (exact); nullptr for none.
const TDBDialect* FindDBDialect(const std::string& iKey);

// 16 bytes of OpenSSL's random generator as 32 upper-case hexadecimal digits. Raises Exception when
// the generator has no entropy to give.
std::string NewDatabaseID();

// Creates the tables, indices and first rows of schema version 22 on an empty database and returns
// its new ID (also stored as "dbid", with "schemaversion" = "22"). All of it is one transaction:
// any failure but that of an index statement raises `SQL Error: "...". Query: "..."` and leaves
// nothing behind. Each index statement runs in a savepoint of its own, so that a failing one costs
// nothing else (on PostgreSQL a failure would otherwise spoil the whole transaction). Raises
// Exception "Unknown database dialect: %s" for a key that is not in DBDialects().
std::string PerformInitialSetup(const TRef<ISQLConnection>& iConnection, const std::string& iDialectKey);

// The "schemaversion" of the config table. Exception "Cannot retrieve schema version." when there
// is no such row; EConvertError when its value is not a whole number.
int GetSchemaVersion(const TRef<ISQLConnection>& iConnection);

}  // namespace tarvok
