// Benchmark of the cartwall grid in the configuration utility: the "Cartwall\General" page's player
// count update for the largest grid (32 × 32 = 1,024 carts, 2,052 device nodes with the common ones)
// while the "Audio Devices" page is open and rebuilds its tree from the change notice. One iteration
// is the update and the audio page's rebuild. Goal: at most 100 ms.
#include <benchmark/benchmark.h>

#include <QSpinBox>

#include <filesystem>
#include <memory>
#include <string>

#include "gui/base/gui_fixture.h"
#include "gui/base/instance_form.h"
#include "gui/config/audio_devices_page.h"
#include "gui/playout/cartwall_config_pages.h"
#include "instance/instance.h"
#include "sound/device_fixtures.h"
#include "test_util.h"

namespace tarvok {
namespace {

struct TCartwallCountBench {
  test::TempDir Root;
  TRef<TTarvokInstance> Instance;
  std::unique_ptr<gui::TAudioDevicesConfigPageForm> DevicesPage;
  std::unique_ptr<gui::TCartwallGeneralConfigPageForm> CartwallPage;

  TCartwallCountBench() {
    test::EnsureGuiApplication();
    std::filesystem::create_directories(Root / "config");
    test::WriteFile(Root / "config" / "Tarvok.ini", "[Cartwall]\nPlayerCountX=32\nPlayerCountY=32\n");
    Instance = TTarvokInstance::Create(Root.Path().string() + "/", "config");
    Instance->Initialize();
    const TRef<IInstanceData> data(Instance.Get());
    TRef<IPlaybackDeviceList> playback = Instance->GetPlaybackDevices();
    playback->Clear();
    for (const char* spec : {"NOAUDIO", "A", "B"}) playback->Add(test::MakeFakeOutput(data, spec));
    DevicesPage.reset(gui::MakeForm<gui::TAudioDevicesConfigPageForm>(nullptr, false, data));
    CartwallPage.reset(gui::MakeForm<gui::TCartwallGeneralConfigPageForm>(nullptr, false, data));
    test::ProcessEventsUntil([this] { return DevicesPage->DeviceNodeCount() > 2000; });
  }
  ~TCartwallCountBench() {
    CartwallPage.reset();
    DevicesPage.reset();
    Instance->Finalize();
  }
};

void BM_CartwallPlayerCountUpdate(benchmark::State& state) {
  static TCartwallCountBench bench;
  for (auto _ : state) {
    const int rebuilds = bench.DevicesPage->RebuildCount();
    bench.CartwallPage->UpdatePlayerCount();
    test::ProcessEventsUntil([&] { return bench.DevicesPage->RebuildCount() > rebuilds; });
  }
  state.counters["nodes"] = bench.DevicesPage->DeviceNodeCount();
}
BENCHMARK(BM_CartwallPlayerCountUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
