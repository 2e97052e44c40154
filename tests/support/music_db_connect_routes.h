// The SQLite and PostgreSQL back ends with the reads a connection makes when it connects (the database's
// configuration, its stations and its storages) and GET of one configuration value, answered from
// the library as the configuration routes answer them; for the tests and benchmarks of the
// connection, which do not depend on the rest of the route table.
//
//   TRef<IDBBackend> backend = MakeRef<test::TConnectRoutesBackend>(instance, lib.Connect());
#pragma once

#include <optional>

#include "classes/persistent_storage.h"
#include "musicdb/postgresql_db_backend.h"
#include "musicdb/request_values.h"
#include "musicdb/sqlite_db_backend.h"

namespace tarvok::test {

// The reads a connect makes, as the library answers them.
struct TConnectRoutes {
  static void Config(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
    TRef<IPersistentObject> reply = MakeRef<TPersistentObject>();
    TRef<ISQLResultSet> rows = iBackend.Prepare("SELECT name, value FROM config")->ExecuteQueryPrepared();
    while (rows->Next()) reply->SetString(rows->GetString(1), rows->GetString(2));
    ioRequest.Reply = reply;
  }
  static void ConfigValue(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
    TRef<ISQLPreparedStatement> select = iBackend.Prepare("SELECT value FROM config WHERE name=:name");
    select->SetStringByName("name", ioRequest.Group(1));
    TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
    ioRequest.Reply = MakeRef<TPersistentString>(rows->First() ? rows->GetString(1) : "");
  }
  static void Stations(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
    TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
    TRef<ISQLResultSet> rows = iBackend.Prepare("SELECT idx, name FROM stations ORDER BY idx")->ExecuteQueryPrepared();
    while (rows->Next()) {
      TRef<IPersistentObject> entry = MakeRef<TPersistentObject>();
      SetReplyID(entry, "_id", rows->GetValue(1).AsInt64());
      SetReplyText(entry, "Name", rows, 2);
      reply->Add(TRef<IPersistentStorage>(entry.Get()));
    }
    ioRequest.Reply = reply;
  }
  static void Storages(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
    TRef<IPersistentArray> reply = MakeRef<TPersistentArray>();
    TRef<ISQLResultSet> rows =
        iBackend.Prepare("SELECT idx, name, defaultLocation FROM storages ORDER BY idx")->ExecuteQueryPrepared();
    while (rows->Next()) {
      TRef<IPersistentObject> entry = MakeRef<TPersistentObject>();
      SetReplyID(entry, "_id", rows->GetValue(1).AsInt64());
      SetReplyText(entry, "Name", rows, 2);
      SetReplyText(entry, "DefaultLocation", rows, 3);
      reply->Add(TRef<IPersistentStorage>(entry.Get()));
    }
    ioRequest.Reply = reply;
  }
  static const TSQLRouteTable& Routes() {
    static const TSQLRouteTable table({
        {"GET", R"(^/config/$)", std::nullopt, TSQLRouteDocument::None, Config},
        {"GET", R"(^/config/(.+)$)", std::nullopt, TSQLRouteDocument::None, ConfigValue},
        {"GET", R"(^/stations/$)", std::nullopt, TSQLRouteDocument::None, Stations},
        {"GET", R"(^/storages/$)", std::nullopt, TSQLRouteDocument::None, Storages},
    });
    return table;
  }
};

// The SQLite back end with the reads of a connect.
class TConnectRoutesBackend : public TSQLiteDBBackend {
 public:
  explicit TConnectRoutesBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection)
      : TSQLiteDBBackend(iInstance, iConnection, TDBBackendOptions{}, TConnectRoutes::Routes()) {}
};

// The same in the PostgreSQL dialect.
class TConnectRoutesPGBackend : public TPostgreSQLDBBackend {
 public:
  explicit TConnectRoutesPGBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection)
      : TPostgreSQLDBBackend(iInstance, iConnection, TDBBackendOptions{}, TConnectRoutes::Routes()) {}
};

}  // namespace tarvok::test
