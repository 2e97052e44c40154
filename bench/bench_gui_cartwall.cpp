// Benchmark: a cartwall of 10 pages of 48 carts (8 x 6) on the silent output, the first page shown
// with 8 of its carts playing a tone, measured on the GUI thread. Goals: the carts' shared 50 ms tick
// and the repaints it causes under 5 % of one core ("core_percent" of BM_CartwallIdle); one tick of
// the 48 visible carts, painted, under 1 ms (BM_CartwallTick).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "engine/cartwall/cart_player.h"
#include "engine/cartwall/cartwall_control.h"
#include "engine/cartwall/cartwall_items.h"
#include "gui/base/png_store.h"
#include "gui/cartwall/cart_player_form.h"
#include "gui/cartwall/cartwall_page_view.h"
#include "gui/cartwall/cartwall_skin.h"
#include "gui/base/playout_fixtures.h"
#include "gui_view_world.h"
#include "platform/system_utils.h"
#include "playlist/item_creation.h"
#include "support/run_program.h"

namespace {

using namespace tarvok;

// Measures what a shown cart page costs the GUI thread, once per tick and once as a share of a
// core. Both benchmarks build a TCartwallWorld, go on only if its Ready is set, and use RunLoop to
// let timers and paints happen. BM_CartwallTick calls TimerStep on the shown carts itself and
// times that together with the events it leaves behind. BM_CartwallIdle leaves the page to its own
// timers and divides the thread's CPU time by the wall time. The world's destructor then takes the
// widgets, players, control and instance down in that order.
constexpr int kPages = 10;
constexpr int kColumns = 8;
constexpr int kRows = 6;
constexpr int kPlaying = 8;

// CPU time of the calling thread alone, so work on other threads is left out and waiting in the
// event loop adds almost nothing. 2 s and 500,000,000 ns give 2.5.
double ThreadCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Runs an event loop instead of sleeping, so that timers and repaints are served during the wait.
void RunLoop(int iMs) {
  QEventLoop loop;
  QTimer::singleShot(iMs, &loop, &QEventLoop::quit);
  loop.exec();
}

struct TCartwallWorld {
  test::TPlayoutRoot Root{1, 1};
  std::optional<test::TPlayoutInstance> World;
  TRef<TCartwallControl> Cartwall;
  gui::TCartwallSkin Skin;
  std::unique_ptr<QWidget> Host;
  gui::TCartwallPageForm* Form = nullptr;
  bool Ready = false;

  // If the tone cannot be made, this returns early with Form still null and Ready false, so
  // callers must test Ready first.
  explicit TCartwallWorld(benchmark::State& iState) {
    bench::EnsureViewApplication();
    try {
      gui::PNGStore();
    } catch (const std::exception&) {
      gui::InitGuiImages(GetExeFolder());
    }
    // Must be written before World is created on this root. The 8 x 6 grid matches the cells the
    // carts get below.
    Root.Write("Tarvok", "[Cartwall]\r\nPlayerCountX=" + std::to_string(kColumns) +
                             "\r\nPlayerCountY=" + std::to_string(kRows) + "\r\n", true);
    const auto tone = Root.Path("tone.wav");
    // Ten minutes of tone outlast the 100 waits of 50 ms and the 5 s idle run, so the started
    // carts do not run out while measured.
    const test::TProgramResult made = test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                                        tone.string(), "synth", "600", "sine", "440", "gain", "-12"});
    if (!made.started || made.exitCode != 0) {
      iState.SkipWithError("sox is missing");
      return;
    }
    World.emplace(Root);
    TRef<IInstanceData> data(World->Instance.Get());
    Cartwall = MakeRef<TCartwallControl>(data);
    while (Cartwall->GetPages()->GetCount() < kPages) Cartwall->GetPages()->Add(TRef<IInterface>(Cartwall->CreatePage().Get()));
    for (int p = 0; p < kPages; ++p) {
      TRef<ICartwallPageControl> page = Cartwall->GetPages()->GetItem(p);
      for (int c = 0; c < kColumns * kRows; ++c) {
        TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(data, tone.string(), TFileImportTasks{});
        item->SetTitle("Cart " + std::to_string(p + 1) + "-" + std::to_string(c + 1));
        auto cart = MakeRef<TAudioCartwallItem>(data, item);
        // One grid cell for each cart: c = 13 gives {5, 1, 6, 2}, column 5 of row 1.
        cart->SetRect({c % kColumns, c / kColumns, c % kColumns + 1, c / kColumns + 1});
        page->GetItems()->Add(TRef<IInterface>(static_cast<ICartwallItem*>(cart.Get())));
      }
    }
    // The 480 carts finish loading here, so that loading does not fall into the measurement.
    TCartPlayerControl::WaitForLoads(120000);
    TRef<ICartwallPageControl> first = Cartwall->GetPages()->GetItem(0);
    Host = std::make_unique<QWidget>();
    Host->resize(1280, 800);
    Form = gui::MakeForm<gui::TCartwallPageForm>(Host.get(), &Skin, first, TRef<ICartwallControl>(Cartwall.Get()), data);
    Form->setGeometry(Host->rect());
    Host->show();
    for (int c = 0; c < kPlaying; ++c)
      if (TRef<ICartPlayerControl> player = first->GetPlayerControl(c)) player->Play();
    RunLoop(300);
    Ready = static_cast<int>(Form->ItemInfos().size()) == kColumns * kRows;
    if (!Ready) iState.SkipWithError("the page shows fewer carts than it holds");
  }
  // How many carts of the shown page play.
  int Playing() const {
    TRef<ICartwallPageControl> first = Cartwall->GetPages()->GetItem(0);
    int playing = 0;
    for (int c = 0; c < first->GetItems()->GetCount(); ++c)
      if (TRef<ICartPlayerControl> player = first->GetPlayerControl(c)) playing += player->GetState() == psPlaying;
    return playing;
  }
  // The form holds pointers into this world, so it goes first. Cartwall is still null after an
  // early return, hence the check.
  ~TCartwallWorld() {
    Host.reset();
    if (Cartwall) {
      for (int p = 0; p < Cartwall->GetPages()->GetCount(); ++p) {
        TRef<ICartwallPageControl> page = Cartwall->GetPages()->GetItem(p);
        for (int c = 0; c < page->GetItems()->GetCount(); ++c)
          if (TRef<ICartPlayerControl> player = page->GetPlayerControl(c)) player->Stop();
      }
    }
    Cartwall = nullptr;
    TCartPlayerControl::WaitForLoads(30000);
    World.reset();
  }
};

// One tick of the 48 visible carts as the shared timer runs it, and the repaints it causes.
void BM_CartwallTick(benchmark::State& state) {
  TCartwallWorld world(state);
  if (!world.Ready) return;
  std::vector<double> millis;
  for (auto _ : state) {
    RunLoop(50);  // the players move on between ticks, as they do between timer ticks
    const auto start = std::chrono::steady_clock::now();
    for (const auto& info : world.Form->ItemInfos()) info->Form()->TimerStep();
    // Delivers the repaints the steps asked for, so painting counts as part of the tick.
    QCoreApplication::processEvents();
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    state.SetIterationTime(millis.back() / 1000);
  }
  std::sort(millis.begin(), millis.end());
  state.counters["p50_ms"] = millis[millis.size() / 2];
  // 100 samples give index 95; the min keeps the index inside the vector for any other count.
  state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
  state.counters["playing"] = world.Playing();
}
BENCHMARK(BM_CartwallTick)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// The GUI thread's share of one core while the page runs on its own for 5 s.
void BM_CartwallIdle(benchmark::State& state) {
  TCartwallWorld world(state);
  if (!world.Ready) return;
  for (auto _ : state) {
    const double cpu = ThreadCPUSeconds();
    const auto start = std::chrono::steady_clock::now();
    RunLoop(5000);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 0.2 s of CPU time over 5 s of wall time would give 4 percent.
    state.counters["core_percent"] = (ThreadCPUSeconds() - cpu) / wall * 100;
  }
  state.counters["playing"] = world.Playing();
}
BENCHMARK(BM_CartwallIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
