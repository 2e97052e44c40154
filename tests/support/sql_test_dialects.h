// A PostgreSQL dialect of the SQL back end for tests and test tools, until the PostgreSQL back end
// comes: an insert answers its new id through RETURNING. Tests may give it routes of their own.
#pragma once

#include <string>

#include "musicdb/sql_db_backend.h"

namespace tarvok::test {

class TPostgreSQLTestBackend : public TSQLDBBackend {
 public:
  TPostgreSQLTestBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                         const TSQLRouteTable& iRoutes = TSQLRouteTable::Standard())
      : TSQLDBBackend(iInstance, iConnection, TDBBackendOptions{}, iRoutes) {}

  TRef<ISQLPreparedStatement> PrepareInsert(const std::string& iSQL, const std::string& iIDColumn) override {
    return Prepare(iSQL + " RETURNING " + iIDColumn);
  }
  int64_t ExecuteInsert(const TRef<ISQLPreparedStatement>& iStatement) override {
    TRef<ISQLResultSet> rows = iStatement->ExecuteQueryPrepared();
    if (!rows->First() || rows->IsNull(1)) throw Exception("Cannot retrieve insert ID");
    return rows->GetValue(1).AsInt64();
  }
};

}  // namespace tarvok::test
