// Benchmark: the song-list import (older layout) of a 50,000-line file against a local SQLite
// library of 50,000 items, every line matched by its file name (goal: at least 5,000 lines/s).
// Every line gives its item a new title, so each one also lands in the playlist of changed items.
// The second case asks the connection for the same items by file name alone, and the third by ID,
// the floors under it: the lookup of the file's item, and the load of the item.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "classes/strings.h"
#include "file_item_library.h"
#include "playlist/playlist.h"
#include "scheduler/song_list_importers.h"
#include "test_util.h"

namespace tarvok {
namespace {

constexpr int kItems = 50000;

struct TBenchLibrary : bench::TFileItemLibrary {
  std::string songs;

  // The same attributes, a new title and the cue text of the other system.
  TBenchLibrary() : TFileItemLibrary(kItems), songs(env.root.Path().string() + "/songs.csv") {
    std::vector<std::string> fields(45);
    fields[0] = "ID";
    std::string text = NewStrings(fields)->GetCommaText() + "\r\n";
    for (int i = 1; i <= kItems; ++i) {
      fields[0] = std::to_string(i);
      fields[1] = Filename(i);
      fields[14] = "Artist " + std::to_string(i % 500);
      fields[15] = "New title " + std::to_string(i);
      fields[25] = "Value of " + std::to_string(i);
      fields[26] = fields[25];
      fields[36] = "c=1500 i=12000 f=178000 x=176000";
      text += NewStrings(fields)->GetCommaText() + "\r\n";
    }
    test::WriteFile(songs, text);
  }
};

void BM_SongListImport(benchmark::State& state) {
  TBenchLibrary lib;
  TRef<TSAM4DBImporter> importer = MakeRef<TSAM4DBImporter>(lib.env.Data());
  TRef<IModelCreators> creators = lib.env.Factory().GetModelCreators();
  for (auto _ : state) {
    TRef<IPlaylist> modified = creators->CreatePlaylist(lib.env.Data());
    TRef<IPlaylist> added = creators->CreatePlaylist(lib.env.Data());
    importer->ImportFile(lib.Connection(), lib.songs, modified, added, nullptr);
    if (modified->GetCount() != kItems) state.SkipWithError("a line found no item");
  }
  state.counters["lines_per_s"] = benchmark::Counter(kItems, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SongListImport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReverseLookupAlone(benchmark::State& state) {
  TBenchLibrary lib;
  for (auto _ : state)
    for (int i = 1; i <= kItems; ++i) benchmark::DoNotOptimize(lib.db->ReverseLookup(lib.Filename(i)));
  state.counters["items_per_s"] = benchmark::Counter(kItems, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReverseLookupAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadItemsAlone(benchmark::State& state) {
  TBenchLibrary lib;
  for (auto _ : state)
    for (int i = 1; i <= kItems; ++i) benchmark::DoNotOptimize(lib.db->CreatePlaylistItem(std::to_string(i)));
  state.counters["items_per_s"] = benchmark::Counter(kItems, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadItemsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarvok
