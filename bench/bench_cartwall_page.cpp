// Benchmark of the cartwall page's content hash, which every page update takes under the cartwall
// lock to tell whether the page was modified: a page of 64 carts.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "classes/mutex.h"
#include "engine/cartwall/cartwall_fixtures.h"
#include "engine/cartwall/cartwall_page.h"
#include "playlist/simple_items.h"
#include "sound/sound_test_instance.h"
#include "test_util.h"

namespace tarvok {
namespace {

void BM_PageHashOf64Carts(benchmark::State& state) {
  test::TempDir root;
  std::filesystem::create_directories(root / "config");
  TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.Path().string());
  const TRef<IInstanceData> data(instance.Get());
  TRef<IMutex> lock = MakeRef<TMutex>();
  auto cartwall = MakeRef<test::TFakeCartwall>(data, lock, 8, 8);
  {
    TRef<TCartwallPageControl> page =
        TCartwallPageControl::CreateWithCartwallControl(data, lock, static_cast<ICartwallControl*>(cartwall.Get()));
    for (int i = 0; i < 64; ++i) {
      TRef<ISilencePlaylistItem> silence = CreateSilencePlaylistItem(data);
      auto cart = MakeRef<TAudioCartwallItem>(data, Supports<IPlaylistItem>(silence));
      cart->SetRect({i % 8, i / 8, i % 8 + 1, i / 8 + 1});
      cart->SetOptions({cioLoop});
      page->GetItems()->Add(TRef<IInterface>(static_cast<ICartwallItem*>(cart.Get())));
    }
    for (auto _ : state) {
      TReadLock held(*page);
      benchmark::DoNotOptimize(page->GetHash());
    }
  }
  test::Quiesce(instance->GetMessageDispatcher().Get());
  instance->Finalize();
}
BENCHMARK(BM_PageHashOf64Carts)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvok
