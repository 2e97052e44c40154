// The PostgreSQL dialect of the SQL back end with routes of a test's own, for tests and test tools
// that try the request frame with probes of their own.
#pragma once

#include <string>

#include "musicdb/postgresql_db_backend.h"

namespace tarvok::test {

class TPostgreSQLTestBackend : public TPostgreSQLDBBackend {
 public:
  TPostgreSQLTestBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                         const TSQLRouteTable& iRoutes = TSQLRouteTable::Standard())
      : TPostgreSQLDBBackend(iInstance, iConnection, TDBBackendOptions{}, iRoutes) {}
};

}  // namespace tarvok::test
