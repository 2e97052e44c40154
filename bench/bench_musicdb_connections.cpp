// The library and server connections on a library of 100,000 items with 3 attributes each, every
// hundredth item in a folder: SetActiveSync (the back end with its schema check, the user level,
// the connect reads) on a SQLite file and on PostgreSQL over TCP, and GetBackend on the SQLite file
// (a new SQL connection each call), each with its 95th percentile. The load average of the machine
// is reported beside them: on a shared machine it explains much of the spread. TARVOK_BENCH_ITEMS
// makes a smaller library for a quick run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/sql_connection.h"
#include "musicdb/lite_db_connection.h"
#include "musicdb/server_db_connection.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"

namespace {

using namespace tarvok;

int ConnectionBenchItems() {
  const char* items = std::getenv("TARVOK_BENCH_ITEMS");
  return items && std::atoi(items) > 0 ? std::atoi(items) : 100000;
}

// The rows, written by the database itself.
void FillConnectionLibrary(const TRef<ISQLConnection>& iConnection, bool iPostgreSQL, int iItems) {
  const std::string n = std::to_string(iItems);
  const std::string numbers =
      iPostgreSQL ? "" : "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + n + ") ";
  const std::string from = iPostgreSQL ? " FROM generate_series(1, " + n + ") AS n(i)" : " FROM n";
  const std::string stamp = iPostgreSQL ? "TIMESTAMP '2024-01-01 00:00:00'" : "'2024-01-01 00:00:00.000'";
  const std::vector<std::string> statements = {
      "INSERT INTO storages (name, defaultLocation) VALUES ('Music', '/srv/music/')",
      "INSERT INTO folders (name) VALUES ('Rock')",
      "INSERT INTO items (idx, xmltype, title, artist, type, storage, filename, duration, totalduration, created, "
      "updated) " + numbers + "SELECT i, 'File', 'Title ' || i, 'Artist ' || (i % 5000), 'Music', 1, 'Music\\' || "
      "(i % 100) || '\\File ' || i || '.mp3', 180, 180, " + stamp + ", " + stamp + from,
      "INSERT INTO item_attributes (item, name, value) SELECT i.idx, a.k, 'v' || (i.idx % 97) FROM items i, "
      "(SELECT 'Genre' AS k UNION ALL SELECT 'Mood' UNION ALL SELECT 'Year') a",
      "INSERT INTO item_folders (item, folder) SELECT idx, 1 FROM items WHERE idx % 100 = 0",
  };
  iConnection->BeginTransaction();
  for (const std::string& sql : statements) iConnection->PrepareStatement(sql)->ExecuteUpdatePrepared();
  iConnection->CommitTransaction();
  if (iPostgreSQL) iConnection->PrepareStatement("ANALYZE")->ExecuteUpdatePrepared();
}

void ReportPercentiles(benchmark::State& state, std::vector<double> iMillis) {
  std::sort(iMillis.begin(), iMillis.end());
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
  if (iMillis.empty()) return;
  state.counters["p50_ms"] = iMillis[iMillis.size() / 2];
  state.counters["p95_ms"] = iMillis[std::min(iMillis.size() - 1, iMillis.size() * 95 / 100)];
}

// Times SetActiveSync alone; the connection is let go between runs, outside the timing. The first
// connect to a new library builds its search and listing data, once for the file: it is not timed.
void TimeConnects(benchmark::State& state, const TRef<IDBConnection>& iDB) {
  iDB->SetActiveSync();
  iDB->SetActive(false);
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    iDB->SetActiveSync();
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took / 1e3);
    millis.push_back(took);
    if (iDB->GetState() != dsConnected) {
      state.SkipWithError("not connected");
      break;
    }
    iDB->SetActive(false);
  }
  ReportPercentiles(state, millis);
}

void BM_ConnectLibraryFile(benchmark::State& state) {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile lib;
  FillConnectionLibrary(lib.Connect(), false, ConnectionBenchItems());
  TRef<TDBConnectionLite> db = MakeRef<TDBConnectionLite>(env.Data());
  db->SetFilename(lib.File());
  db->SetSynchronousMode("NORMAL");
  TimeConnects(state, TRef<IDBConnection>(db.Get()));
}
BENCHMARK(BM_ConnectLibraryFile)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_ConnectPostgreSQL(benchmark::State& state) {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBOnServer server("bench_connections");
  if (!server.Ready()) {
    state.SkipWithError(server.Error().c_str());
    return;
  }
  FillConnectionLibrary(server.Connect(), true, ConnectionBenchItems());
  test::TPostgresServer& pg = test::TPostgresServer::Shared();
  TRef<TDBConnectionProPG> db = MakeRef<TDBConnectionProPG>(env.Data());
  db->SetHost("127.0.0.1:" + std::to_string(pg.Port()));
  db->SetDatabase(server.Name());
  db->SetUser(pg.User());
  db->SetPassword(pg.Password());
  TimeConnects(state, TRef<IDBConnection>(db.Get()));
}
BENCHMARK(BM_ConnectPostgreSQL)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_GetBackendLibraryFile(benchmark::State& state) {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile lib;
  FillConnectionLibrary(lib.Connect(), false, ConnectionBenchItems());
  TRef<TDBConnectionLite> db = MakeRef<TDBConnectionLite>(env.Data());
  db->SetFilename(lib.File());
  db->SetActiveSync();
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TRef<IDBBackend> backend = db->GetBackend();
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took / 1e3);
    millis.push_back(took);
    benchmark::DoNotOptimize(backend);
  }
  ReportPercentiles(state, millis);
}
BENCHMARK(BM_GetBackendLibraryFile)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
