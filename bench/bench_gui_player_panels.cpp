// Benchmark: 8 player panels, each over a player playing a tone on the silent output with its level
// meter, on the GUI thread. Goals: the panels' timers and meters under 5 % of one core (the counter
// "core_percent" of BM_PanelsIdleLoop); one 100 ms tick of all 8 panels, painted, under 1 ms; from a
// press on Start to "ON AIR" painted under 50 ms.
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <ctime>
#include <memory>
#include <vector>

#include "engine/ordinary_player_control.h"
#include "gui/base/png_store.h"
#include "gui/players/player_panel_fixtures.h"
#include "gui_view_world.h"
#include "platform/system_utils.h"
#include "playlist/item_creation.h"
#include "support/run_program.h"

namespace {

using namespace tarvok;

// Also the number of players the world is made with: the loops pair panel p with player p.
constexpr int kPanels = 8;

// CPU time of the calling thread alone, so work the players do on other threads is not charged to
// the panels. 1 s and 250,000,000 ns give 1.25.
double ThreadCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Runs the event loop for iMs, sleeping while nothing is due.
void RunLoop(int iMs) {
  QEventLoop loop;
  // The loop is the timer's context object, so the shot cannot reach a loop that is already gone.
  QTimer::singleShot(iMs, &loop, &QEventLoop::quit);
  loop.exec();
}

template <class F>
bool WaitFor(F&& iDone, int iMs = 10000) {
  // The limit counts the 5 ms pumps asked for, not the clock: 10,000 ms are at most 2,000 pumps.
  // The condition is asked once more at the end, so one that came true in the last pump still
  // counts. It may run again after it was true and should therefore change nothing.
  for (int waited = 0; waited < iMs && !iDone(); waited += 5) bench::PumpView(5);
  return iDone();
}

// Eight players playing a long tone, each shown by a panel in one window.
struct TPanelWorld {
  bench::TViewWorld World{kPanels, "", 200, 100};
  std::unique_ptr<QWidget> Window;
  // Not owned: the panels are children of Window and these pointers are dead once it is reset.
  std::vector<test::TTestPlayerForm*> Panels;
  // Stays false on every early return of the constructor, after SkipWithError was called; each
  // benchmark looks at it before using the panels.
  bool Playing = false;

  explicit TPanelWorld(benchmark::State& iState) {
    const auto tone = World.Dir.Path() / "tone.wav";
    // The tone lasts 600 s, far longer than the five 1 s rounds of the idle loop, so the players
    // do not run out of sound there.
    const test::TProgramResult made = test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                                        tone.string(), "synth", "600", "sine", "440", "gain", "-12"});
    if (!made.started || made.exitCode != 0) {
      iState.SkipWithError("sox is needed (scripts/install-deps installs it)");
      return;
    }
    gui::InitGuiImages(GetExeFolder());
    TRef<IInstanceData> data(World.Instance.Get());
    for (int p = 0; p < kPanels; ++p)
      World.Control->Add(TRef<IInterface>(CreatePlaylistItemFromFile(data, tone.string(), TFileImportTasks{}).Get()));
    Window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(Window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int p = 0; p < kPanels; ++p) {
      TRef<IPlaylistPlayerControl> player = World.Control->GetPlayer(p);
      // A player is started only once its item is loaded. If one fails, the panels made so far
      // stay with the window and the destructor cleans up.
      if (!WaitFor([&] { return player->GetState() == psLoaded; })) {
        iState.SkipWithError("a player did not load its tone");
        return;
      }
      auto* panel = gui::MakeForm<test::TTestPlayerForm>(Window.get(), TRef<IPlayerControl>(player.Get()), data);
      panel->setFixedHeight(panel->OptimalHeight());
      layout->addWidget(panel);
      Panels.push_back(panel);
      player->Start();
    }
    // The height is taken after all panels have their fixed heights, so the window has room for
    // every one of them.
    Window->resize(520, Window->sizeHint().height());
    Window->show();
    // All eight labels have to read "ON AIR" in the same look; one panel that lags keeps the wait
    // going.
    Playing = WaitFor([&] {
      for (auto* panel : Panels)
        if (panel->StateLabel()->text() != "ON AIR") return false;
      return true;
    });
    if (!Playing) iState.SkipWithError("the panels did not go on air");
  }
  ~TPanelWorld() {
    // The panels go before their players are stopped, so no panel has to follow the stop. Every
    // player is stopped, also those a failed setup never started.
    Window.reset();
    for (int p = 0; p < kPanels; ++p) World.Control->GetPlayer(p)->Stop();
  }
};

void BM_PanelsIdleLoop(benchmark::State& state) {
  TPanelWorld world(state);
  if (!world.Playing) return;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double cpu0 = ThreadCPUSeconds();
    // The wall time is measured and not taken as 1,000 ms, since the loop can run over. Both sums
    // span all rounds: 0.2 s of CPU in 5 s is 4 percent.
    const uint64_t wall0 = TickCount64();
    RunLoop(1000);
    cpu += ThreadCPUSeconds() - cpu0;
    wall += static_cast<double>(TickCount64() - wall0) / 1000.0;
  }
  state.counters["core_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
}
// The thread sleeps for most of a round, so real time decides here and not the thread's CPU time.
BENCHMARK(BM_PanelsIdleLoop)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_TickOfAllPanels(benchmark::State& state) {
  TPanelWorld world(state);
  if (!world.Playing) return;
  // With their own timers stopped, the panels tick only through the calls below, and a round holds
  // exactly one tick of each.
  for (auto* panel : world.Panels) panel->DisplayTimer()->stop();
  for (auto _ : state) {
    for (auto* panel : world.Panels) panel->TimerTick();
    // The repaints the tick asked for.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
}
BENCHMARK(BM_TickOfAllPanels)->Unit(benchmark::kMicrosecond);

void BM_StartToOnAirPainted(benchmark::State& state) {
  TPanelWorld world(state);
  if (!world.Playing) return;
  test::TTestPlayerForm& panel = *world.Panels.front();
  // Paused while the others play, the player keeps its item.
  TPlayerControlOptions options = panel.PlayerControl()->GetOptions();
  panel.PlayerControl()->SetOptions(options.Exclude(poAutoReleasePause));
  for (auto _ : state) {
    state.PauseTiming();
    panel.ButtonClick(gui::btnPause);
    // The label has to leave "ON AIR" before the clock goes on. Otherwise the wait after Start
    // would find the old text and end at once.
    if (!WaitFor([&] { return panel.StateLabel()->text() == "PAUSE"; })) {
      state.SkipWithError(("no pause: " + TEnum<TPlayerState>::ToKey(panel.PlayerControl()->GetState())).c_str());
      break;
    }
    state.ResumeTiming();
    panel.ButtonClick(gui::btnStart);
    const uint64_t until = TickCount64() + 10000;
    // Handles events for at most 1 ms a pass instead of using the 5 ms steps of WaitFor, which
    // would be coarse against a goal of 50 ms.
    while (panel.StateLabel()->text() != "ON AIR" && TickCount64() < until)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (panel.StateLabel()->text() != "ON AIR") {
      state.SkipWithError(("not on air: " + panel.StateLabel()->text().toStdString()).c_str());
      break;
    }
    // repaint() paints at once, where update() would only queue it, so the painting falls inside
    // the measured time.
    panel.StatusLine()->repaint();
  }
}
BENCHMARK(BM_StartToOnAirPainted)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace
