// Cloning a library whose play history holds 1,000,000 rows: into a new SQLite file (goal: at least
// 150,000 rows/s) and into an empty PostgreSQL database (goal: at least 30,000 rows/s). The counter
// "items_per_second" is the copy's rate in rows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "db/sql_connection.h"
#include "musicdb/database_clone.h"
#include "support/music_db_fixture.h"
#include "support/pg_server.h"

namespace tarvok {
namespace {

// Copies one large generated library into a new database of each kind and reports the rate. The
// source is filled on first use and then shared, so whichever benchmark runs first pays for it
// before its timed loop. Both add up the row counts that the clone's Run returns and pass the sum
// on as items processed.
constexpr int kHistoryRows = 1000000;

// The source library, made once per process.
test::TMusicDBFile& Source() {
  static test::TMusicDBFile library;
  static bool filled = false;
  if (!filled) {
    filled = true;
    // With synchronous off SQLite does not wait for the disk, and the single transaction saves a
    // commit per row. Both only shorten the setup.
    TRef<ISQLConnection> sql = CreateSQLConnection(library.ConnectionString() + ";Synchronous=OFF");
    sql->BeginTransaction();
    sql->PrepareStatement("INSERT INTO items (idx, title, type) VALUES (1, 'Song', 'Music')")->ExecuteUpdatePrepared();
    // The recursive query counts x from 1 to 1,000,000 inside the database. Each x becomes a row x
    // seconds after the start time with the unique id 'u' || x; the last lies 11 days, 13:46:40
    // after it. All rows name item 1, inserted just before.
    sql->PrepareStatement(
           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(kHistoryRows) +
           ") INSERT INTO playlistlog (starttime, station, studio, item, uniqueid, duration, info) "
           "SELECT datetime('2026-01-01', '+' || x || ' seconds'), 1, 'Studio A', 1, 'u' || x, 180.5, 'played' FROM n")
        ->ExecuteUpdatePrepared();
    sql->CommitTransaction();
  }
  return library;
}

void BM_CloneToSQLite(benchmark::State& state) {
  test::TMusicDBFile& source = Source();
  const std::string target = source.Folder() + "/clone.qzdb";
  int64_t rows = 0;
  for (auto _ : state) {
    TRef<ISQLConnection> to = OpenLiteCloneTarget(source.File(), target);
    rows += TDatabaseClone(source.Connect(), to, {}).Run(nullptr);
  }
  state.SetItemsProcessed(rows);
}
// Real time makes the rate rows per elapsed second instead of per second of this thread's CPU
// time.
BENCHMARK(BM_CloneToSQLite)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CloneToPostgreSQL(benchmark::State& state) {
  test::TPostgresServer& server = test::TPostgresServer::Shared();
  if (!server.Running()) {
    state.SkipWithError(server.Error().c_str());
    return;
  }
  test::TMusicDBFile& source = Source();
  TRef<ISQLConnection> maintenance = CreateSQLConnection(server.ConnectionString());
  TDatabaseCloneOptions options;
  options.TargetDialect = "pro_pg";
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // PostgreSQL cannot drop the database a session is connected to, so this goes through the
    // separate maintenance connection. FORCE ends sessions still open on the old copy. Dropping,
    // creating and connecting all stay outside the timing.
    maintenance->PrepareStatement("DROP DATABASE IF EXISTS bench_clone WITH (FORCE)")->ExecuteUpdatePrepared();
    maintenance->PrepareStatement("CREATE DATABASE bench_clone")->ExecuteUpdatePrepared();
    TRef<ISQLConnection> to = CreateSQLConnection(server.ConnectionString("bench_clone"));
    state.ResumeTiming();
    rows += TDatabaseClone(source.Connect(), to, options).Run(nullptr);
  }
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_CloneToPostgreSQL)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tarvok
