// Benchmark: the automation step on the playback control itself, with its real players and time
// calculation, over 100, 1,000 and 10,000 entries of silent stand-ins, automation playing the first.
// One iteration is one outermost update that changed the playlist: the time calculation and the
// step, all under the lock shared with the players, so its time is the lock hold such a change
// causes (a player's change, a pass of the update thread). Target: under 10 ms at 1,000 entries.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "engine/playback_control.h"
#include "idle_item.h"
#include "sound/sound_test_instance.h"
#include "test_util.h"

namespace tarvok {
namespace {

void BM_PlaybackControlStep(benchmark::State& state) {
  test::TempDir root;
  std::filesystem::create_directories(root / "config");
  TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.Path().string(), "playout");
  TRef<IInstanceData> data(instance.Get());
  {
    TRef<TPlaybackControl> list = MakeRef<TPlaybackControl>(data, 0, false);
    list->SetAutomation(true);
    list->BeginUpdate();
    for (int i = 0; i < int(state.range(0)); ++i) {
      TRef<bench::TIdleItem> item = MakeRef<bench::TIdleItem>(data);
      item->SetTitle("item " + std::to_string(i));
      item->SetDuration(200);
      list->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(item.Get())));
    }
    list->EndUpdate();
    list->AutomationPlay();  // the first entry plays, the second is loaded
    for (auto _ : state) list->Invalidate();
    list->SetAutomation(false);
  }
  instance->Finalize();
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PlaybackControlStep)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace tarvok
