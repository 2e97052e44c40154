// Benchmark: the playlist view's row colours, paddings and fonts of 200 rows under a skin of 100
// rules, cold (every row's caches dropped first; goal under 2 ms) and cached (goal under 0.2 ms).
#include <benchmark/benchmark.h>

#include "gui_view_world.h"

namespace {

using namespace tarvok;

constexpr int kRows = 200;
constexpr int kRules = 100;

// Colour, padding and the font of every text kind of every row.
void ReadRowLooks(gui::TPlaybackTreeView& iView) {
  for (const auto& child : iView.RootNode()->Children) {
    benchmark::DoNotOptimize(iView.GetRowColor(child.get()));
    benchmark::DoNotOptimize(iView.GetRowPadding(child.get()));
    for (int k = 0; k < TEnum<gui::TPlaylistFontCategory>::kCount; ++k)
      benchmark::DoNotOptimize(iView.ApplyFont(child.get(), static_cast<gui::TPlaylistFontCategory>(k), true).Color);
  }
}

void BM_RowLooksCold(benchmark::State& state) {
  bench::TViewWorld world(2, bench::SkinOfRules(kRules), 900, 700);
  world.AddEntries(kRows);
  state.counters["rules"] = double(world.View->Skin().Rules.RowColorTable.size() +
                                   world.View->Skin().Rules.FontColorTable.size() +
                                   world.View->Skin().Rules.FontSizeTable.size() +
                                   world.View->Skin().Rules.RowPaddingTable.size());
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& child : world.View->RootNode()->Children) {
      gui::TPlaylistNodeData* data = world.View->GetPlaylistNodeData(child.get());
      data->ColorValid = data->PaddingValid = data->CacheValid = false;
      data->Fonts.Clear();
    }
    state.ResumeTiming();
    ReadRowLooks(*world.View);
  }
}
BENCHMARK(BM_RowLooksCold)->Unit(benchmark::kMillisecond);

void BM_RowLooksCached(benchmark::State& state) {
  bench::TViewWorld world(2, bench::SkinOfRules(kRules), 900, 700);
  world.AddEntries(kRows);
  ReadRowLooks(*world.View);
  for (auto _ : state) ReadRowLooks(*world.View);
}
BENCHMARK(BM_RowLooksCached)->Unit(benchmark::kMillisecond);

}  // namespace
