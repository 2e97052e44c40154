// Benchmark: the CSV library file of a local SQLite library of 10,000 items with three attributes
// each: the export of every item (goal: at least 5,000 items/s) and the import of that file, every
// line matched by its ID (goal: at least 5,000 lines/s). Both read their items in batches; the third
// case reads the same items through the connection one request at a time, for comparison.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "file_item_library.h"
#include "playlist/playlist.h"
#include "scheduler/csv_library_filters.h"

namespace tarvok {
namespace {

constexpr int kItems = 10000;

struct TBenchLibrary : bench::TFileItemLibrary {
  std::string csv;
  TBenchLibrary() : TFileItemLibrary(kItems), csv(env.root.Path().string() + "/library.csv") {}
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
