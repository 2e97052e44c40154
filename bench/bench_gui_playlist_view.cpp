// Benchmark: the playlist view over a real playlist of 5,000 entries on the silent output:
// RebuildRows after one move (goal at most 5 ms), and one tick of the view while 8 players play
// (goal at most 0.5 ms of GUI time, holding the playlist's read lock at most 100 µs; the lock time
// is reported as the counter "lock_ns").
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "engine/ordinary_player_control.h"
#include "engine/playback_engine.h"
#include "gui/base/gui_message_queue.h"
#include "gui/playlist/playback_tree_view.h"
#include "gui_view_world.h"
#include "instance/instance.h"
#include "playlist/item_creation.h"
#include "playlist/playback_control.h"
#include "playlist/simple_items.h"
#include "support/run_program.h"
#include "test_util.h"

namespace {

using namespace tarvok;
namespace fs = std::filesystem;

constexpr int kEntries = 5000;
constexpr int kPlayers = 8;


// A root whose one playlist has 8 players on the silent output, its instance, engine and view.
struct TViewWorld {
  test::TempDir Dir;
  TRef<TTarvokInstance> Instance;
  TRef<TPlaybackEngine> Engine;
  TRef<IPlaybackControl> Control;
  gui::TPlaybackTreeView* View = nullptr;

  TViewWorld() {
    bench::EnsureViewApplication();
    fs::create_directories(Dir.Path() / "config");
    test::WriteFile(Dir.Path() / "config" / "Tarvok.ini",
                    "[General]\r\nPlaylistCount=1\r\n[Playlist0]\r\nPlayerCount=" + std::to_string(kPlayers) +
                        "\r\n[Cartwall]\r\nEnabled=off\r\n");
    test::WriteFile(Dir.Path() / "config" / "devices.ini", "[Playback]\r\nDefault=NOAUDIO\r\n");
    Instance = TTarvokInstance::Create(Dir.Path().string() + "/", "playout");
    Instance->Initialize();
    TRef<IInstanceData> data(Instance.Get());
    Engine = TPlaybackEngine::Create(data);
    Engine->Initialize();
    Control = Engine->GetPlaybackControl(0);
    View = new gui::TPlaybackTreeView(nullptr, data, Control);
    View->resize(900, 700);
  }
  ~TViewWorld() {
    delete View;
    Engine->Finalize();
    Engine = nullptr;
    Instance->Finalize();
  }
  void AddDummies(int iCount) {
    TRef<IInstanceData> data(Instance.Get());
    Control->BeginUpdate();
    for (int i = 0; i < iCount; ++i) {
      TRef<IPlaylistItem> item(data->GetFactory()->GetModelCreators()->CreateDummyPlaylistItem(data).Get());
      item->SetTitle("Entry " + std::to_string(i));
      item->SetDuration(180);
      Control->Add(TRef<IInterface>(item.Get()));
    }
    Control->EndUpdate();
    bench::PumpView(200);
    View->RebuildRows();
  }
};

void BM_RebuildRowsAfterOneMove(benchmark::State& state) {
  TViewWorld world;
  world.AddDummies(kEntries);
  int step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world.Control->Move(step % 100, kEntries - 1 - step % 100);
    ++step;
    state.ResumeTiming();
    world.View->RebuildRows();
  }
}
BENCHMARK(BM_RebuildRowsAfterOneMove)->Unit(benchmark::kMillisecond);

void BM_TickWithEightPlayersOnAir(benchmark::State& state) {
  TViewWorld world;
  const fs::path tone = world.Dir.Path() / "tone.wav";
  const test::TProgramResult made = test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone.string(),
                                                      "synth", "600", "sine", "440", "gain", "-20"});
  if (!made.started || made.exitCode != 0) {
    state.SkipWithError("sox is needed (scripts/install-deps installs it)");
    return;
  }
  TRef<IInstanceData> data(world.Instance.Get());
  for (int p = 0; p < kPlayers; ++p) {
    TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(data, tone.string(), TFileImportTasks{});
    item->SetCuePosition(ptRamp1, 30);
    world.Control->Add(TRef<IInterface>(item.Get()));
  }
  world.AddDummies(kEntries - kPlayers);
  for (int p = 0; p < kPlayers; ++p) {
    TRef<IPlaylistPlayerControl> player = world.Control->GetPlayer(p);
    for (int wait = 0; wait < 200 && player->GetState() != psLoaded; ++wait) bench::PumpView(20);
    player->Start();
  }
  bench::PumpView(500);
  int playing = 0;
  for (int p = 0; p < kPlayers; ++p) playing += world.Control->GetPlayer(p)->GetState() == psPlaying ? 1 : 0;
  double lockNs = 0;
  for (auto _ : state) {
    world.View->UpdateProgress();
    lockNs += double(world.View->RefreshCounts().TickLockNanoseconds);
    world.View->RefreshCounts().Cells.clear();
  }
  state.counters["playing"] = playing;
  state.counters["lock_ns"] = benchmark::Counter(lockNs / double(state.iterations()));
}
BENCHMARK(BM_TickWithEightPlayersOnAir)->Unit(benchmark::kMicrosecond);

}  // namespace
