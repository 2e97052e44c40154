// TMSSQLDBBackend: the SQL back end's dialect for a database on MS SQL Server, reached through
// unixODBC and FreeTDS: an insert answers its new id through @@IDENTITY, temporary tables are the
// connection's own "#" tables, and the login's user level comes from the database roles it holds.
//
//   TRef<IDBBackend> backend = MakeRef<TMSSQLDBBackend>(instance, TDBConnectionProMSSQL::CreateConnection(
//       "sql1\\radio", "library", "dj", password), TDBBackendOptions{});
//   backend->GetUserLevel();   // ulDJ for a member of tarvok_dj
#pragma once

#include "musicdb/sql_db_backend.h"

namespace tarvok {

class TMSSQLDBBackend : public TSQLDBBackend {
 public:
  // EMessage unless the database's schema is version 22.
  TMSSQLDBBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                  TDBBackendOptions iOptions)
      : TSQLDBBackend(iInstance, iConnection, iOptions) {}

  // The SQL as it stands.
  TRef<ISQLPreparedStatement> PrepareInsert(const std::string& iSQL, const std::string& iIDColumn) override;
  // Runs it, then answers "SELECT @@IDENTITY" on the same connection; "Cannot retrieve insert ID"
  // when that gives no value.
  int64_t ExecuteInsert(const TRef<ISQLPreparedStatement>& iStatement) override;
  // Under the back end's lock: the highest level whose role (GetDBRoleName, letter case ignored) the
  // database user is a member of. A user in none of them is ulAdmin when it owns the database
  // (db_owner) or administers the server (sysadmin), else ulReadOnly, which is logged.
  TDBUserLevel GetUserLevel() override;

 protected:
  // For dialects of tests that bring their own routes.
  TMSSQLDBBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                  TDBBackendOptions iOptions, const TSQLRouteTable& iRoutes)
      : TSQLDBBackend(iInstance, iConnection, iOptions, iRoutes) {}
  // "#TEMP" and 16 digits: a table that only this connection sees and that goes with it.
  std::string MakeTemporaryIDTable() override;
};

}  // namespace tarvok
