// Benchmark of the "Audio Devices" page: rebuilding the tree of a large station's device nodes and
// resolving every node's device (100 players with their PFL nodes in 10 playlists, 24 cartwall
// nodes, half of the players assigned, the PFL nodes inheriting). Goal: at most 50 ms per rebuild.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gui/base/gui_fixture.h"
#include "gui/base/instance_form.h"
#include "gui/config/audio_devices_page.h"
#include "instance/instance.h"
#include "platform/strformat.h"
#include "sound/device_fixtures.h"
#include "test_util.h"

namespace tarvok {
namespace {

// Times two operations of the devices page, rebuilding its tree and resolving its devices, on a
// real instance filled with fake outputs and a large set of device nodes. The constructor needs
// its order: the GUI application and the initialized instance come first, then outputs, nodes and
// assignments, and the page last, over the finished configuration. Each benchmark keeps its own
// copy of this world.
struct TDevicesPageBench {
  test::TempDir Root;
  TRef<TTarvokInstance> Instance;
  std::unique_ptr<gui::TAudioDevicesConfigPageForm> Page;

  TDevicesPageBench() {
    test::EnsureGuiApplication();
    std::filesystem::create_directories(Root / "config");
    Instance = TTarvokInstance::Create(Root.Path().string() + "/", "config");
    Instance->Initialize();
    const TRef<IInstanceData> data(Instance.Get());
    TRef<IPlaybackDeviceList> playback = Instance->GetPlaybackDevices();
    // Emptied first, so that the list holds just the 17 fake outputs added here: NOAUDIO and OUT0
    // to OUT15.
    playback->Clear();
    playback->Add(test::MakeFakeOutput(data, "NOAUDIO"));
    for (int d = 0; d < 16; ++d) playback->Add(test::MakeFakeOutput(data, Format("OUT%d", d)));
    TRef<IAudioDeviceConfig> config = Instance->GetDeviceConfig();
    config->BeginUpdate();
    for (int p = 0; p < 10; ++p)
      for (int q = 0; q < 10; ++q) {
        const std::string id = Format("Player%d_%d", p, q);
        const std::string path = Format("Playlist %d\\Player %d\\", p + 1, q + 1);
        config->AddNode(TAudioDeviceType::adtPlayback, id, "Default", path + "Playback", IPlaybackDevice::IID, true);
        config->AddNode(TAudioDeviceType::adtPlayback, id + "_PFL", id, path + "PFL", IPlaybackDevice::IID, true);
        // Even q only, so five players in each playlist get an output, 50 in all: Player3_4 gets
        // OUT4. Player3_4_PFL has that player as its parent and gets no assignment of its own.
        if (q % 2 == 0) config->SetSingleAssignment(TAudioDeviceType::adtPlayback, id, Format("OUT%d", q));
      }
    config->AddNode(TAudioDeviceType::adtPlayback, "Cartwall", "Default", "Cartwall\\Playback", IPlaybackDevice::IID,
                    true);
    config->AddNode(TAudioDeviceType::adtPlayback, "Cartwall_PFL", "DefaultPFL", "Cartwall\\PFL", IPlaybackDevice::IID,
                    true);
    for (int c = 0; c < 22; ++c)
      config->AddNode(TAudioDeviceType::adtPlayback, Format("CartPlayer%d", c), "Cartwall",
                      Format("Cartwall\\Player %d", c + 1), IPlaybackDevice::IID, true);
    config->EndUpdate();
    Page.reset(gui::MakeForm<gui::TAudioDevicesConfigPageForm>(nullptr, false, data));
  }
  ~TDevicesPageBench() {
    // The page was built on the instance's data, so it is destroyed before the instance is
    // finalized.
    Page.reset();
    Instance->Finalize();
  }
};

void BM_AudioDevicesPageRebuild(benchmark::State& state) {
  // Static because the library may call this function several times while it looks for an
  // iteration count; the world is then built once, outside the timed loop.
  static TDevicesPageBench bench;
  for (auto _ : state) bench.Page->RebuildTree();
  state.counters["nodes"] = bench.Page->DeviceNodeCount();
}
BENCHMARK(BM_AudioDevicesPageRebuild)->Unit(benchmark::kMillisecond);

void BM_AudioDevicesPageResolve(benchmark::State& state) {
  // A separate world from the rebuild benchmark's, so neither run works on a page the other has
  // used.
  static TDevicesPageBench bench;
  for (auto _ : state) bench.Page->ResolveAllDevices();
  state.counters["nodes"] = bench.Page->DeviceNodeCount();
}
BENCHMARK(BM_AudioDevicesPageResolve)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
