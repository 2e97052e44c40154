// Benchmark: the CSV library file of a local SQLite library of 10,000 items with three attributes
// each: the export of every item (goal: at least 5,000 items/s) and the import of that file, every
// line matched by its ID (goal: at least 5,000 lines/s). The third case reads the same items through
// the connection alone, the floor under both.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "playlist/playlist.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/csv_library_filters.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"

namespace tarvok {
namespace {

constexpr int kItems = 10000;

struct TBenchLibrary {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile file;
  TRef<test::TOpsConnection> db;
  std::string csv;

  TBenchLibrary() {
    test::RegisterMusicDBItemClasses(env.Factory());
    TRef<ISQLConnection> sql = file.Connect();
    const std::string numbers =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(kItems) + ") ";
    const std::vector<std::string> statements = {
        "INSERT INTO storages (name, defaultLocation) VALUES ('Music', '" + env.root.Path().string() + "/music/')",
        "INSERT INTO items (idx, xmltype, title, artist, type, storage, filename, duration, totalduration, created, "
        "updated) " + numbers + "SELECT i, 'File', 'Title, ' || i, 'Artist ' || (i % 500), 'Music', 1, 'f' || i || "
        "'.mp3', 180.25, 180.25, '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.000' FROM n",
        "INSERT INTO item_attributes (item, name, value) SELECT i.idx, a.k, 'Value of ' || i.idx FROM items i, "
        "(SELECT 'Genre' AS k UNION ALL SELECT 'Mood' UNION ALL SELECT 'Year') a",
    };
    sql->BeginTransaction();
    for (const std::string& statement : statements) sql->PrepareStatement(statement)->ExecuteUpdatePrepared();
    sql->CommitTransaction();
    db = MakeRef<test::TOpsConnection>(env.Data(), file.ConnectionString());
    db->SetActiveSync();
    csv = env.root.Path().string() + "/library.csv";
  }
  TRef<IDBConnection> Connection() { return TRef<IDBConnection>(db.Get()); }
};

void BM_ExportAll(benchmark::State& state) {
  TBenchLibrary lib;
  TRef<TCSVDBExporter> exporter = MakeRef<TCSVDBExporter>(lib.env.Data());
  for (auto _ : state) exporter->ExportAll(lib.Connection(), lib.csv, nullptr);
  state.counters["items_per_s"] = benchmark::Counter(kItems, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExportAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportMatchedByID(benchmark::State& state) {
  TBenchLibrary lib;
  MakeRef<TCSVDBExporter>(lib.env.Data())->ExportAll(lib.Connection(), lib.csv, nullptr);
  TRef<TCSVDBImporter> importer = MakeRef<TCSVDBImporter>(lib.env.Data());
  TRef<IModelCreators> creators = lib.env.Factory().GetModelCreators();
  for (auto _ : state) {
    TRef<IPlaylist> modified = creators->CreatePlaylist(lib.env.Data());
    TRef<IPlaylist> added = creators->CreatePlaylist(lib.env.Data());
    importer->ImportFile(lib.Connection(), lib.csv, modified, added, nullptr);
    if (modified->GetCount() + added->GetCount() != 0) state.SkipWithError("the file changed items");
  }
  state.counters["lines_per_s"] = benchmark::Counter(kItems, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImportMatchedByID)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadItemsAlone(benchmark::State& state) {
  TBenchLibrary lib;
  for (auto _ : state)
    for (int id = 1; id <= kItems; ++id) benchmark::DoNotOptimize(lib.db->CreatePlaylistItem(std::to_string(id)));
  state.counters["items_per_s"] = benchmark::Counter(kItems, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadItemsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarvok
