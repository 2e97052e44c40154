// Item records through the SQL back end on a library of 100,000 items with 10 attributes and 15 cue
// markers each: GET /items/{id} and PUT of such an item, on SQLite and on PostgreSQL over its local
// socket, with their 99th percentiles. The SQLite library runs as the SQL layer opens it by default
// (rollback journal, full synchronous commits) and, as a second case, in write-ahead-log mode with
// normal synchronous commits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "musicdb/postgresql_db_backend.h"
#include "musicdb/sqlite_db_backend.h"
#include "playlist/cue_data.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"

namespace {

using namespace tarvok;

// Serves as the number of rows and as the highest id the benchmarks draw. The setval statement in
// FillLibrary repeats it as a literal, so the two have to change together.
constexpr int kItems = 100000;

// The library's rows, written by the database itself.
void FillLibrary(const TRef<ISQLConnection>& iConnection, bool iPostgreSQL) {
  // Counts from 1 to kItems inside the database: the last row that still passes i<kItems is
  // kItems-1, and it yields kItems. The text goes between the INSERT's column list and its SELECT.
  const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                              std::to_string(kItems) + ") ";
  const std::string stamp = iPostgreSQL ? "TIMESTAMP '2024-01-01 00:00:00'" : "'2024-01-01 00:00:00.000'";
  // The order matters: items name storage 1, so the storage is inserted first, and the attributes
  // and markers are selected from the items already there. Each of those two joins items with a
  // constant table, which gives 100,000 x 10 attributes and 100,000 x 15 markers. Item 1203, for
  // example, becomes 'Title 1203' by 'Artist 203' in f1203.mp3.
  const std::vector<std::string> statements = {
      "INSERT INTO storages (name) VALUES ('Music')",
      "INSERT INTO items (idx, xmltype, title, artist, type, storage, filename, duration, totalduration, created, "
      "updated) " + numbers + "SELECT i, 'File', 'Title ' || i, 'Artist ' || (i % 500), 'Music', 1, 'f' || i || "
      "'.mp3', 180, 180, " + stamp + ", " + stamp + " FROM n",
      "INSERT INTO item_attributes (item, name, value) SELECT i.idx, 'Attribute' || a.k, 'Value ' || a.k || ' of ' "
      "|| i.idx FROM items i, (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL "
      "SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9) a",
      "INSERT INTO item_cuemarkers (item, type, value) SELECT i.idx, c.t, c.v FROM items i, (SELECT 'CueIn' AS t, "
      "1.0 AS v UNION ALL SELECT 'FadeIn', 2 UNION ALL SELECT 'Ramp1', 3 UNION ALL SELECT 'Ramp2', 4 UNION ALL "
      "SELECT 'Ramp3', 5 UNION ALL SELECT 'HookIn', 6 UNION ALL SELECT 'HookFade', 7 UNION ALL SELECT 'HookOut', 8 "
      "UNION ALL SELECT 'LoopIn', 9 UNION ALL SELECT 'LoopOut', 10 UNION ALL SELECT 'Outro', 11 UNION ALL SELECT "
      "'StartNext', 12 UNION ALL SELECT 'FadeOut', 13 UNION ALL SELECT 'CueOut', 14 UNION ALL SELECT 'Anchor', 15) c",
  };
  // One transaction around all the inserts, so that they share a single commit.
  iConnection->BeginTransaction();
  for (const std::string& sql : statements) iConnection->PrepareStatement(sql)->ExecuteUpdatePrepared();
  iConnection->CommitTransaction();
  if (iPostgreSQL) {
    // Rows inserted with explicit ids do not advance the sequence. Without this the next generated
    // id would collide with a stored item; with it the next one is 100001. setval is a SELECT that
    // returns a row, hence the query call.
    iConnection->PrepareStatement("SELECT setval(pg_get_serial_sequence('items', 'idx'), 100000)")->ExecuteQueryPrepared();
    // Gives the planner statistics of the freshly loaded tables, so that it does not plan for the
    // empty ones.
    iConnection->PrepareStatement("ANALYZE")->ExecuteUpdatePrepared();
  }
}

// A filled library with a back end on it, of which either file or server is set. A null backend
// after construction means that the server was not ready, so callers have to test it. Members are
// destroyed in reverse order: the back end goes before the database under it and before the
// instance whose data it was given.
struct TBenchLibrary {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  std::unique_ptr<test::TMusicDBFile> file;
  std::unique_ptr<test::TMusicDBOnServer> server;
  TRef<IDBBackend> backend;

  // iKind: 0 SQLite, 1 PostgreSQL, 2 SQLite in write-ahead-log mode.
  explicit TBenchLibrary(int iKind) {
    const bool iPostgreSQL = iKind == 1;
    test::RegisterMusicDBItemClasses(env.Factory());
    if (!iPostgreSQL) {
      file = std::make_unique<test::TMusicDBFile>();
      // Kinds 0 and 2 differ only in the options appended here; everything after this is the same
      // for both.
      TRef<ISQLConnection> sql = CreateSQLConnection(
          file->ConnectionString() + (iKind == 2 ? ";JournalMode=WAL;Synchronous=NORMAL" : ""));
      FillLibrary(sql, false);
      backend = TRef<IDBBackend>(MakeRef<TSQLiteDBBackend>(env.Data(), sql, TDBBackendOptions{}).Get());
    } else {
      server = std::make_unique<test::TMusicDBOnServer>("bench_items");
      // Leaves backend null but keeps the server object, because the benchmarks read its Error()
      // for their skip message.
      if (!server->Ready()) return;
      TRef<ISQLConnection> sql = server->Connect();
      FillLibrary(sql, true);
      backend = TRef<IDBBackend>(MakeRef<TPostgreSQLDBBackend>(env.Data(), sql, TDBBackendOptions{}).Get());
    }
  }
};

// Sorts the caller's samples in place and picks by index, without interpolation: of 2,000 samples
// the p50 is element 1000 and the p99 element 1980. With no samples no counter is set.
void Percentiles(benchmark::State& state, std::vector<double>& ioMicros) {
  std::sort(ioMicros.begin(), ioMicros.end());
  if (ioMicros.empty()) return;
  state.counters["p50_us"] = ioMicros[ioMicros.size() / 2];
  state.counters["p99_us"] = ioMicros[std::min(ioMicros.size() - 1, ioMicros.size() * 99 / 100)];
}

// The library is built before the loop, so filling it is not part of the measured time.
void BM_GetItem(benchmark::State& state) {
  TBenchLibrary lib(static_cast<int>(state.range(0)));
  if (!lib.backend) {
    // Reading server here is valid because only the PostgreSQL branch can leave backend null, and
    // that branch has set server by then.
    state.SkipWithError(("no PostgreSQL server: " + lib.server->Error()).c_str());
    return;
  }
  // A fixed seed gives every database kind the same sequence of ids, so their figures compare the
  // same requests.
  std::mt19937 random(7);
  std::vector<double> micros;
  for (auto _ : state) {
    const std::string path = "/items/" + std::to_string(1 + random() % kItems);
    const auto start = std::chrono::steady_clock::now();
    TRef<IPersistentStorage> reply = lib.backend->ProcessRequest("GET", path, "1", ulDJ, nullptr, nullptr, nullptr, nullptr);
    // The framework reports an average only, so each request is timed by itself for the
    // percentiles. The clock is read before push_back runs, which keeps the vector's growth out of
    // the sample.
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(reply);
  }
  Percentiles(state, micros);
}
BENCHMARK(BM_GetItem)->Arg(0)->Arg(1)->Arg(2)->ArgName("sqlite0_pg1_wal2")->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Each round reads an item, changes its title and writes it back. Only the PUT goes into the
// percentiles, while the framework's own time per iteration covers the GET as well.
void BM_PutItem(benchmark::State& state) {
  TBenchLibrary lib(static_cast<int>(state.range(0)));
  if (!lib.backend) {
    state.SkipWithError(("no PostgreSQL server: " + lib.server->Error()).c_str());
    return;
  }
  std::mt19937 random(11);
  std::vector<double> micros;
  int round = 0;
  for (auto _ : state) {
    const std::string path = "/items/" + std::to_string(1 + random() % kItems);
    TRef<IPersistentObject> document =
        lib.backend->ProcessRequest("GET", path, "1", ulAdmin, nullptr, nullptr, nullptr, nullptr)->AsObject();
    // The counter makes each title new within the run, so even an item drawn twice gets a PUT that
    // changes it.
    document->SetString("Title", "Changed " + std::to_string(++round));
    const auto start = std::chrono::steady_clock::now();
    lib.backend->ProcessRequest("PUT", path, "1", ulManager, nullptr, document, nullptr, nullptr);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  Percentiles(state, micros);
}
// The fixed count sets how much the p99 rests on: with 1,000 samples it is element 990, with nine
// slower or equal ones above it.
BENCHMARK(BM_PutItem)->Arg(0)->Arg(1)->Arg(2)->ArgName("sqlite0_pg1_wal2")->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
