// A local music-database connection for tests: it opens the library of a connection string
// ("DriverID=SQLite;..." or "DriverID=PG;...") with a back end that answers the reads of a connect,
// and makes the upload and delete operations callable.
//
//   test::TLocalTestConnection db(env.Data(), lib.ConnectionString());
//   db->SetActiveSync();
#pragma once

#include <atomic>
#include <string>

#include "db/sql_connection.h"
#include "musicdb/local_db_connection.h"
#include "playlist/file_playlist_item.h"
#include "support/music_db_connect_routes.h"

namespace tarvok::test {

class TLocalTestConnection : public TBaseLocalDBConnection {
 public:
  TLocalTestConnection(const TRef<IInstanceData>& iInstance, std::string iConnectionString)
      : TBaseLocalDBConnection(iInstance, 3600 * 1000), fConnectionString(std::move(iConnectionString)) {}

  TDBCapabilities GetDBCapabilities() override { return {dbcStorageRedirection}; }
  TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
    ++BackendsMade;
    TRef<ISQLConnection> sql = CreateSQLConnection(fConnectionString);
    if (fConnectionString.rfind("DriverID=PG", 0) == 0)
      return TRef<IDBBackend>(MakeRef<TConnectRoutesPGBackend>(fInstance, sql).Get());
    return TRef<IDBBackend>(MakeRef<TConnectRoutesBackend>(fInstance, sql).Get());
  }

  // Under the update lock, as the item operations call them.
  void Upload(const std::string& iSource, const std::string& iRelativeName, const std::string& iStorage) {
    InUpdate(*this, [&] { DoUploadFile(iSource, nullptr, nullptr, iRelativeName, iStorage); });
  }

  std::atomic<int> BackendsMade{0};

 private:
  std::string fConnectionString;
};

}  // namespace tarvok::test
