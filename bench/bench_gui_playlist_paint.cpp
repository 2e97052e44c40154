// Benchmark: painting the playlist view of 5,000 entries at 1920x1080 offscreen, under a skin of 100
// rules, with 4 players playing, on the GUI thread. Goals: the first layout that measures every row
// under 100 ms; a full repaint of the viewport under 8 ms; scrolling by one page under 16 ms; the
// 50 ms tick with the overlay shown under 3 % of one core (the counter "core_percent").
#include <benchmark/benchmark.h>

#include <QScrollBar>

#include "engine/ordinary_player_control.h"
#include "gui_view_world.h"
#include "playlist/item_creation.h"
#include "support/run_program.h"

namespace {

using namespace tarvok;

constexpr int kEntries = 5000;
constexpr int kPlayers = 4;

// The world with 4 tones playing at the top of 5,000 entries, the EOF overlay on.
struct TPaintWorld {
  bench::TViewWorld World{kPlayers, bench::SkinOfRules(100), 1920, 1080};
  bool Playing = false;

  explicit TPaintWorld(benchmark::State& iState) {
    const auto tone = World.Dir.Path() / "tone.wav";
    const test::TProgramResult made = test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                                        tone.string(), "synth", "600", "sine", "440", "gain", "-20"});
    if (!made.started || made.exitCode != 0) {
      iState.SkipWithError("sox is needed (scripts/install-deps installs it)");
      return;
    }
    TRef<IInstanceData> data(World.Instance.Get());
    for (int p = 0; p < kPlayers; ++p) {
      TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(data, tone.string(), TFileImportTasks{});
      item->SetCuePosition(ptRamp1, 300);
      World.Control->Add(TRef<IInterface>(item.Get()));
    }
    World.AddEntries(kEntries - kPlayers);
    for (int p = 0; p < kPlayers; ++p) {
      TRef<IPlaylistPlayerControl> player = World.Control->GetPlayer(p);
      for (int wait = 0; wait < 200 && player->GetState() != psLoaded; ++wait) bench::PumpView(20);
      player->SetEOFWarning(900);
      player->Start();
    }
    bench::PumpView(500);
    World.View->show();
    bench::PumpView(300);
    gui::TPlaylistGUIOptions options = World.View->Options();
    options.Include(gui::TPlaylistGUIOption::plgoEOFWarningOverlay);
    World.View->SetOptions(options);
    Playing = true;
  }
};

void BM_FirstLayoutMeasuresEveryRow(benchmark::State& state) {
  TPaintWorld world(state);
  if (!world.Playing) return;
  gui::TPlaybackTreeView& view = *world.World.View;
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& child : view.RootNode()->Children) {
      gui::TPlaylistNodeData* data = view.GetPlaylistNodeData(child.get());
      data->MeasuredHeight = 0;
      data->ColorValid = data->PaddingValid = data->CacheValid = false;
      data->Fonts.Clear();
    }
    state.ResumeTiming();
    for (const auto& child : view.RootNode()->Children) benchmark::DoNotOptimize(view.MeasureNode(child.get()));
    view.doItemsLayout();
  }
}
BENCHMARK(BM_FirstLayoutMeasuresEveryRow)->Unit(benchmark::kMillisecond);

void BM_FullRepaint(benchmark::State& state) {
  TPaintWorld world(state);
  if (!world.Playing) return;
  for (auto _ : state) world.World.View->viewport()->repaint();
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond);

void BM_ScrollOnePage(benchmark::State& state) {
  TPaintWorld world(state);
  if (!world.Playing) return;
  QScrollBar* bar = world.World.View->verticalScrollBar();
  for (auto _ : state) {
    const int next = bar->value() + bar->pageStep();
    bar->setValue(next > bar->maximum() ? 0 : next);
    world.World.View->viewport()->repaint();
  }
}
BENCHMARK(BM_ScrollOnePage)->Unit(benchmark::kMillisecond);

void BM_TickWithOverlay(benchmark::State& state) {
  TPaintWorld world(state);
  if (!world.Playing) return;
  gui::TPlaybackTreeView& view = *world.World.View;
  for (auto _ : state) {
    view.UpdateProgress();
    view.RefreshCounts().Cells.clear();
    // The repaints the tick asked for.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  state.counters["overlay"] = view.OverlayText().empty() ? 0 : 1;
  state.counters["core_percent"] = benchmark::Counter(
      double(state.iterations()) / 2000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TickWithOverlay)->Unit(benchmark::kMicrosecond);

}  // namespace
