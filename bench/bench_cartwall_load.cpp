// Benchmark of a desktop's cartwall page list coming up: 10 page files of 24 carts each, every cart a
// short WAV file loaded on its on-air and PFL outputs of the silent output. Reports the time until no
// cart player is loading, the extra threads at the peak, the files held open and the memory per cart,
// on the shared load workers and, for comparison, on one load thread per cart.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "classes/configuration.h"
#include "classes/sxml.h"
#include "engine/cartwall/cart_load_pool.h"
#include "engine/cartwall/cart_player.h"
#include "engine/cartwall/cartwall_control.h"
#include "engine/cartwall/cartwall_page.h"
#include "playlist/file_item_fixtures.h"
#include "playlist/file_playlist_item.h"
#include "sound/mixing_outputs.h"
#include "sound/silent_devices.h"
#include "sound/source_fixtures.h"

namespace tarvok {
namespace {

// 24 carts fill the 6 x 4 grid configured in TWall exactly, and the ten pages make 240 carts, the
// divisor of the per-cart counters.
constexpr int kPages = 10, kCartsPerPage = 24;

// When iFolder is /proc/self/fd, the descriptor opened for the listing itself is counted too. It
// is there in the reading before and the one after, so it cancels out in the difference.
int CountEntries(const char* iFolder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(iFolder)) ++count;
  return count;
}

// stoll skips the blanks after the six-character label and stops at the unit, so "VmRSS:   5120
// kB" yields 5120. The result is 0 if the line is not found.
int64_t RssKB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  return 0;
}

// A 6 x 4 cartwall on two outputs of the real-time silent output, and the page files to load.
struct TWall : test::TSourceWorld {
  test::TCoreItemClasses Classes{*Instance->GetFactory()};
  TRef<TBassNoAudioMixer> Silent = MakeRef<TBassNoAudioMixer>(TRef<IInstanceData>(Instance.Get()), 500, 10);
  TRef<TCartwallControl> Cartwall;
  std::string PageListXML = "<CartwallPages>";

  // Player counts, devices and output assignments are all set before the cartwall control is
  // created. The pages are then built only to be saved: PageListXML keeps their file names, and
  // Load brings them up from there.
  TWall() {
    const TRef<IInstanceData> data(Instance.Get());
    Instance->GetFactory()->RegisterClass(ICartwallItem::IID, CreateAdapter<TAudioCartwallItem>(), 0);
    Instance->GetConfig()->WriteInteger(ccMain, "Cartwall", "PlayerCountX", 6);
    Instance->GetConfig()->WriteInteger(ccMain, "Cartwall", "PlayerCountY", 4);
    TRef<IAudioDeviceConfig> devices = Instance->GetDeviceConfig();
    AddCartwallDeviceNodes(*devices, kCartsPerPage);
    // These IDs must match the ones assigned to Cartwall_OnAir and Cartwall_PFL below. Both
    // devices have the one silent mixer as their parent.
    for (const char* id : {"NA:OnAir", "NA:PFL"}) {
      auto device = MakeRef<TBassMixerPlaybackDevice>(
          data, TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(Silent.Get()), .DeviceClass = "NA", .ID = id,
                                      .DisplayName = id, .Summary = ""});
      Instance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(device.Get())));
    }
    devices->UpdateDevices();
    devices->SetSingleAssignment(TAudioDeviceType::adtPlayback, "Cartwall_OnAir", "NA:OnAir");
    devices->SetSingleAssignment(TAudioDeviceType::adtPlayback, "Cartwall_PFL", "NA:PFL");
    Cartwall = MakeRef<TCartwallControl>(data);

    for (int p = 0; p < kPages; ++p) {
      TRef<ICartwallPageControl> page = Cartwall->CreatePage();
      for (int c = 0; c < kCartsPerPage; ++c) {
        const auto wav = Root / ("cart" + std::to_string(p) + "_" + std::to_string(c) + ".wav");
        test::WriteConstantWav(wav, 1.0, 0.25f);
        auto item = MakeRef<TFilePlaylistItem>(data);
        item->SetFilename(wav.string());
        auto cart = MakeRef<TAudioCartwallItem>(data, TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(item.Get())));
        // Left, top, right and bottom in grid cells, filled row by row: cart 8 gets {2, 1, 3, 2},
        // the third cell of the second row.
        cart->SetRect({c % 6, c / 6, c % 6 + 1, c / 6 + 1});
        page->GetItems()->Add(TRef<IInterface>(static_cast<ICartwallItem*>(cart.Get())));
      }
      const std::string file = (Root / ("page" + std::to_string(p) + ".qzc")).string();
      dynamic_cast<TCartwallPageControl&>(*page).SaveToFile(file);
      PageListXML += "<CartwallPage Filename=\"" + file + "\"/>";
    }
    PageListXML += "</CartwallPages>";
    Settle();
  }
  // The control is let go first, so that Settle runs after its release but while the outputs and
  // the instance still exist.
  ~TWall() {
    Cartwall = nullptr;
    Settle();
  }
  void Load(const std::string& iXML) {
    Cartwall->LoadPageListFromXML(CreateXMLDocFromXML(iXML)->GetDocumentElement());
  }
  // Loading carts, and whether any ended in an error.
  int Loading(bool& oFailed) {
    // oFailed is only ever set here, not cleared, so the caller must start it at false, and an
    // error seen in one poll survives the later ones. A cart in error no longer counts as loading
    // and cannot keep the caller waiting.
    int loading = 0;
    TRef<ICartwallPageControlList> pages = Cartwall->GetPages();
    for (int p = 0; p < pages->GetCount(); ++p) {
      TRef<ICartwallPageControl> page = pages->GetItem(p);
      for (int c = 0; c < page->GetItems()->GetCount(); ++c) {
        const TPlayerState state = page->GetPlayerControl(c)->GetState();
        loading += state == psLoading;
        oFailed = oFailed || state == psError;
      }
    }
    return loading;
  }
};

// With iLoadThreads at 0 the shared pool is used; a positive number installs a pool of that size
// for this run. The pool is declared outside the block that holds the wall, so the wall is
// destroyed before it.
void LoadPageList(benchmark::State& state, int iLoadThreads) {
  std::unique_ptr<TCartLoadPool> pool;
  if (iLoadThreads > 0) {
    pool = std::make_unique<TCartLoadPool>(iLoadThreads);
    TCartPlayerControl::SetLoadPool(pool.get());
  }
  TCartLoadPool& used = pool ? *pool : TCartLoadPool::Shared();
  {
    TWall wall;
    int64_t extraThreads = 0, openFiles = 0, rssKB = 0;
    for (auto _ : state) {
      // The baselines are taken anew in each iteration, after the wall is built or the previous
      // page list has been replaced by the empty one, so the counters show what this load adds.
      const int threadsBefore = CountEntries("/proc/self/task"), filesBefore = CountEntries("/proc/self/fd");
      const int64_t rssBefore = RssKB();
      used.ResetPeak();
      const auto start = std::chrono::steady_clock::now();
      wall.Load(wall.PageListXML);
      bool failed = false;
      int peak = threadsBefore;
      // Polls about once a millisecond, so a shorter burst of threads can go unseen and the
      // measured time can run over by about one poll. With 12 threads before and 20 at the highest
      // sample, the extra threads are 8.
      while (wall.Loading(failed) > 0) {
        peak = std::max(peak, CountEntries("/proc/self/task"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Only this span is reported, because the benchmark uses manual time; reading the counters
      // and unloading the pages below stay out of it.
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (failed) state.SkipWithError("a cart did not load");
      extraThreads = std::max<int64_t>(extraThreads, peak - threadsBefore);
      // Counted while the pages are still loaded, so files that the carts keep open are included.
      // This is the last iteration's value, whereas threads and memory keep their maximum over the
      // iterations.
      openFiles = CountEntries("/proc/self/fd") - filesBefore;
      rssKB = std::max(rssKB, RssKB() - rssBefore);
      wall.Load("<CartwallPages/>");
      wall.Settle();
    }
    const double carts = kPages * kCartsPerPage;
    state.counters["extra_threads_peak"] = double(extraThreads);
    state.counters["load_workers_peak"] = used.GetPeakThreads();
    // 480 more open files over 240 carts would show as 2.
    state.counters["open_files_per_cart"] = double(openFiles) / carts;
    state.counters["rss_kb_per_cart"] = double(rssKB) / carts;
  }
  // Withdraws the pointer before the local pool is destroyed on return.
  TCartPlayerControl::SetLoadPool(nullptr);
}

void BM_PageListOnTheSharedLoadWorkers(benchmark::State& state) { LoadPageList(state, 0); }
// 240 threads, one for each cart of the ten pages.
void BM_PageListOnOneLoadThreadPerCart(benchmark::State& state) { LoadPageList(state, kPages * kCartsPerPage); }
BENCHMARK(BM_PageListOnTheSharedLoadWorkers)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageListOnOneLoadThreadPerCart)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
