// Benchmark: SyncTreeNodesWithList on 5,000 rows of a list view (model, sort proxy and selection):
// one move (goal at most 5 ms), 100 random moves (at most 20 ms) and a full shuffle (at most 200 ms,
// at most 10 MB of extra memory; the peak resident size is reported as a counter).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <sys/resource.h>

#include <cstdlib>
#include <random>
#include <string>

#include "classes/base_list.h"
#include "classes/test_instance.h"
#include "gui/base/base_list_view.h"
#include "gui/base/gui_message_queue.h"

namespace {

using namespace tarvok;

constexpr int kRows = 5000;

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "bench_gui_list_sync";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QApplication(argc, argv);
  }
  gui::InstallGuiMessageQueue();
}

class TSyncBenchItem : public TInterfacedObject {};

class TSyncBenchView : public gui::TBaseListTreeView {
 public:
  explicit TSyncBenchView(const TRef<IInstanceData>& iInstance) : TBaseListTreeView(nullptr, iInstance) {
    AddColumn("Row", 100);
  }
  void SyncNow() { Resync(); }
};

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// iMoves random moves before each sync; 0 shuffles the whole list.
void SyncAfter(benchmark::State& state, int iMoves) {
  EnsureApplication();
  TRef<test::TTestInstance> instance = MakeRef<test::TTestInstance>();
  {
    TRef<IBaseList> list(MakeRef<TBaseList>(TRef<IInstanceData>(instance.Get())).Get());
    for (int i = 0; i < kRows; ++i) list->Add(TRef<IInterface>(MakeRef<TSyncBenchItem>().Get()));
    TSyncBenchView view{TRef<IInstanceData>(instance.Get())};
    view.SetList(list);
    std::mt19937 random(42);
    std::uniform_int_distribution<int> row(0, kRows - 1);
    const long before = PeakKilobytes();
    for (auto _ : state) {
      state.PauseTiming();
      if (iMoves == 0)
        list->Shuffle();
      else
        for (int i = 0; i < iMoves; ++i) list->Move(row(random), row(random));
      state.ResumeTiming();
      view.SyncNow();
    }
    state.counters["peak_growth_kB"] = static_cast<double>(PeakKilobytes() - before);
    view.SetList(nullptr);
  }
  instance->StopDispatcher();
}

void BM_SyncOneMove(benchmark::State& state) { SyncAfter(state, 1); }
BENCHMARK(BM_SyncOneMove)->Unit(benchmark::kMillisecond);

void BM_SyncHundredMoves(benchmark::State& state) { SyncAfter(state, 100); }
BENCHMARK(BM_SyncHundredMoves)->Unit(benchmark::kMillisecond);

void BM_SyncShuffle(benchmark::State& state) { SyncAfter(state, 0); }
BENCHMARK(BM_SyncShuffle)->Unit(benchmark::kMillisecond);

}  // namespace
