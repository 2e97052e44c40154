// TPostgreSQLDBBackend: the SQL back end's dialect for a PostgreSQL database: an insert answers its
// new id through RETURNING, and the login's user level comes from the database roles it holds.
//
//   TRef<IDBBackend> backend = MakeRef<TPostgreSQLDBBackend>(instance, CreateSQLConnection(
//       "DriverID=PG;Server=db;Database=lib;User_Name=dj;Password=..."), TDBBackendOptions{});
//   backend->GetUserLevel();   // ulDJ for a member of tarvok_dj, directly or through a group role
#pragma once

#include "musicdb/sql_db_backend.h"

namespace tarvok {

class TPostgreSQLDBBackend : public TSQLDBBackend {
 public:
  // EMessage unless the database's schema is version 22.
  TPostgreSQLDBBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                       TDBBackendOptions iOptions)
      : TSQLDBBackend(iInstance, iConnection, iOptions) {
    fSearchIndex = PreparePostgreSQLSearchIndex(*this);
    fListingIndex = PreparePostgreSQLListingIndex(*this);
  }

  // The SQL and " RETURNING " the id column.
  TRef<ISQLPreparedStatement> PrepareInsert(const std::string& iSQL, const std::string& iIDColumn) override;
  // Runs it as a query and answers column 1 of its first row; "Cannot retrieve insert ID" without one.
  int64_t ExecuteInsert(const TRef<ISQLPreparedStatement>& iStatement) override;
  // Under the back end's lock: the highest level whose role (GetDBRoleName) the login is a member
  // of, directly or through other roles; a login in none of them is ulAdmin when it is a superuser
  // or owns the database, else ulReadOnly.
  TDBUserLevel GetUserLevel() override;

 protected:
  // For dialects of tests that bring their own routes.
  TPostgreSQLDBBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                       TDBBackendOptions iOptions, const TSQLRouteTable& iRoutes)
      : TSQLDBBackend(iInstance, iConnection, iOptions, iRoutes) {
    fSearchIndex = PreparePostgreSQLSearchIndex(*this);
    fListingIndex = PreparePostgreSQLListingIndex(*this);
  }
};

}  // namespace tarvok
