// A local connection to a library file with the full SQLite back end (every route), as a database
// server serves it; for the tests and benchmarks of the server and its clients.
//
//   TRef<test::TServedLibraryConnection> db = MakeRef<test::TServedLibraryConnection>(env.Data(), lib.File());
//   db->SetActiveSync();
#pragma once

#include <string>
#include <utility>

#include "db/sql_connection.h"
#include "musicdb/local_db_connection.h"
#include "musicdb/sqlite_db_backend.h"

namespace tarvok::test {

class TServedLibraryConnection : public TBaseLocalDBConnection {
 public:
  TServedLibraryConnection(const TRef<IInstanceData>& iInstance, std::string iFile)
      : TBaseLocalDBConnection(iInstance, 3600 * 1000), fFile(std::move(iFile)) {}
  TDBCapabilities GetDBCapabilities() override { return {dbcStorageRedirection}; }
  TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
    return TRef<IDBBackend>(
        MakeRef<TSQLiteDBBackend>(fInstance, CreateSQLConnection("DriverID=SQLite;Database=" + fFile), TDBBackendOptions{})
            .Get());
  }

 private:
  std::string fFile;
};

}  // namespace tarvok::test
