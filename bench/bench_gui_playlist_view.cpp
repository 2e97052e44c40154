// Benchmark: the playlist view over a real playlist of 5,000 entries on the silent output:
// RebuildRows after one move (goal at most 5 ms), one tick of the view while 8 players play (goal
// at most 0.5 ms of GUI time, holding the playlist's read lock at most 100 µs; the lock time is
// reported as the counter "lock_ns"), and a burst of 1,000 change notifications through the view's
// queue (goal at most 50 ms of the GUI thread's processor time). Last, a playlist of 50,000 entries
// filled by another thread while the GUI thread runs, then played by the automation: how long the
// GUI thread takes at most to answer an event posted to it every 10 ms ("answer_ms_load",
// "answer_ms_play"; goal at most 100 ms), and how long until the view shows all entries ("load_ms").
#include <benchmark/benchmark.h>

#include <QApplication>

#include <QEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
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
#include "playlist/item_metadata.h"
#include "playlist/playback_control.h"
#include "playlist/simple_items.h"
#include "support/run_program.h"
#include "test_util.h"

namespace {

using namespace tarvok;
namespace fs = std::filesystem;

constexpr int kEntries = 5000;
constexpr int kPlayers = 8;

double ThreadCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}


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
  void AddDummies(int iCount, bool iRebuild = true) {
    TRef<IInstanceData> data(Instance.Get());
    Control->BeginUpdate();
    for (int i = 0; i < iCount; ++i) {
      TRef<IPlaylistItem> item(data->GetFactory()->GetModelCreators()->CreateDummyPlaylistItem(data).Get());
      item->SetTitle("Entry " + std::to_string(i));
      item->SetDuration(180);
      Control->Add(TRef<IInterface>(item.Get()));
    }
    Control->EndUpdate();
    if (!iRebuild) return;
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

// 1,000 changes to entries spread over the playlist, half a new comment (a row's look), half an entry
// played or not played again (hidden rows), made while the GUI thread waits; then the GUI thread's
// processor time until the view has handled the last of them and the work they left.
void BM_BurstOfChangeMessages(benchmark::State& state) {
  TViewWorld world;
  world.AddDummies(kEntries);
  world.Control->SetMaxHistoryCount(kEntries * 2);
  bench::PumpView(500);
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (int i = 0; i < 999; ++i) {
      const int index = (i * 5 + round) % kEntries;
      if (i % 2 == 0)
        world.Control->GetItem(index)->SetComment("Round " + std::to_string(round) + " " + std::to_string(i));
      else
        world.Control->GetMetadata(index)->SetState(round % 2 ? pisHistory : pisNormal);
    }
    // The last one, which the view shows in its row's comment.
    const std::string last = "Last of round " + std::to_string(round);
    TRef<IPlaylistItem> sentinel = world.Control->GetItem(kEntries - 1);
    sentinel->SetComment(last);
    gui::TListTreeNode* node = world.View->NodeOfItem(sentinel);
    const double cpu0 = ThreadCPUSeconds();
    // Sleeping while the dispatcher has nothing for it, so that only the handling counts.
    while (world.View->GetPlaylistNodeData(node)->CommentText != last)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // The work the burst left, posted behind it.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    state.SetIterationTime(ThreadCPUSeconds() - cpu0);
  }
}
BENCHMARK(BM_BurstOfChangeMessages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// An event posted to the GUI thread every 10 ms from another thread; the longest wait for an answer.
class TAnswerProbe {
 public:
  TAnswerProbe() {
    fThread = std::thread([this] {
      while (!fStop.load()) {
        const auto sent = std::chrono::steady_clock::now();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, sent] {
              const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
              fLongest = std::max(fLongest.load(), waited);
            },
            Qt::QueuedConnection);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~TAnswerProbe() { Stop(); }
  void Stop() {
    fStop = true;
    if (fThread.joinable()) fThread.join();
  }
  // The longest wait since the last call.
  double TakeLongest() { return fLongest.exchange(0); }

 private:
  std::atomic<bool> fStop{false};
  std::atomic<double> fLongest{0};
  std::thread fThread;
};

void BM_LongPlaylistLoadsAndPlays(benchmark::State& state) {
  constexpr int kLong = 50000;
  TViewWorld world;
  const fs::path tone = world.Dir.Path() / "tone.wav";
  const test::TProgramResult made = test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone.string(),
                                                      "synth", "30", "sine", "440", "gain", "-20"});
  if (!made.started || made.exitCode != 0) {
    state.SkipWithError("sox is needed (scripts/install-deps installs it)");
    return;
  }
  TRef<IInstanceData> data(world.Instance.Get());
  for (auto _ : state) {
    TAnswerProbe probe;
    const auto start = std::chrono::steady_clock::now();
    // Tones first, so that the automation has something to play at once.
    std::thread filler([&] {
      world.Control->BeginUpdate();
      for (int p = 0; p < 20; ++p) {
        TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(data, tone.string(), TFileImportTasks{});
        item->SetCuePosition(ptRamp1, 10);
        world.Control->Add(TRef<IInterface>(item.Get()));
      }
      world.Control->EndUpdate();
      world.AddDummies(kLong - 20, false);
    });
    while (world.View->RootNode()->Children.size() < size_t(kLong)) bench::PumpView(5);
    const double loadMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    filler.join();
    bench::PumpView(1000);
    const double answerLoad = probe.TakeLongest();
    world.Control->SetAutomation(true);
    world.Control->AutomationPlay();
    bench::PumpView(15000);
    const double answerPlay = probe.TakeLongest();
    int playing = 0;
    for (int p = 0; p < world.Control->GetPlayerCount(); ++p)
      playing += world.Control->GetPlayer(p)->GetState() == psPlaying ? 1 : 0;
    world.Control->AutomationStop();
    world.Control->SetAutomation(false);
    probe.Stop();
    state.counters["load_ms"] = loadMs;
    state.counters["answer_ms_load"] = answerLoad;
    state.counters["answer_ms_play"] = answerPlay;
    state.counters["playing"] = playing;
  }
}
BENCHMARK(BM_LongPlaylistLoadsAndPlays)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
