// Benchmark: the automation step over 100, 1,000 and 10,000 entries with two players, the history
// at the top already trimmed: a step that finds nothing to do (what every change of the playlist
// costs) and one that starts the next entry at the start-next point and trims the played one. The
// step runs inside the playlist's lock, so its time is the longest hold of that lock it causes.
// Target: under 10 ms at 1,000 entries.
#include <benchmark/benchmark.h>

#include "engine/automation_fixtures.h"  // tests/engine

namespace tarvok {
namespace {

void FillPlaylist(test::TStepHost& iHost, int iEntries) {
  for (int i = 0; i < iEntries; ++i) iHost.Add("item " + std::to_string(i));
  iHost.Step();  // the first entry plays, the second is preloaded
}

void BM_AutomationStepIdle(benchmark::State& state) {
  test::TStepHost host(2);
  FillPlaylist(host, int(state.range(0)));
  for (auto _ : state) host.Step();
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AutomationStepIdle)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_AutomationStepStartNext(benchmark::State& state) {
  test::TStepHost host(2);
  FillPlaylist(host, int(state.range(0)) + 1);
  for (auto _ : state) {
    state.PauseTiming();
    // The entry on air reaches its start-next point; the one before it has ended.
    for (int p = 0; p < 2; ++p) {
      test::TFakePlayer& player = host.Player(p);
      if (player.State == psPlaying && player.AfterStartNext)
        player.State = psEOF;
      else if (player.State == psPlaying)
        player.AfterStartNext = true;
    }
    // One entry in for the one the step trims, so that every step sees the size it is named for.
    host.Add("more");
    state.ResumeTiming();
    host.Step();
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AutomationStepStartNext)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace tarvok
