// Benchmark: saving and loading a desktop of 4 playlists of 1,000 file entries each through the
// engine (save: every playlist's element, the XML text and the atomic file write; load: parsing,
// reading every playlist into new entries, then the swap into the running playlists). The
// yardstick is the same four playlists saved and loaded one by one as playlist files, the path a
// station takes without desktops. Compare the ratios of one run: the machine is shared.
#include <benchmark/benchmark.h>

#include <string>

#include "classes/configuration.h"
#include "engine/playback_control.h"
#include "engine/playback_engine.h"
#include "playlist/file_item_fixtures.h"
#include "playlist/file_playlist_item.h"
#include "sound/source_fixtures.h"

namespace tarvok {
namespace {

constexpr int kPlaylists = 4;
constexpr int kEntries = 1000;

struct TDesktopWorld : test::TSourceWorld {
  test::TCoreItemClasses Classes{*Instance->GetFactory()};
  TRef<TPlaybackEngine> Engine;

  TDesktopWorld() {
    Instance->GetConfig()->WriteString(ccMain, "General", "PlaylistCount", std::to_string(kPlaylists));
    Instance->GetConfig()->WriteString(ccMain, "Cartwall", "Enabled", "0");
    Engine = TPlaybackEngine::Create(Data());
    Engine->Initialize();
    for (int p = 0; p < kPlaylists; ++p) {
      TRef<TPlaybackControl> list = Engine->GetPlaybackControlObject(p);
      list->BeginUpdate();
      for (int i = 0; i < kEntries; ++i) {
        TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Data());
        item->SetFilename("/srv/music/" + std::to_string(i % 97) + "/track " + std::to_string(i) + ".mp3");
        item->SetTitle("Title " + std::to_string(i));
        item->SetArtist("Artist " + std::to_string(i % 300));
        item->SetDuration(180 + i % 120);
        item->SetItemType(pitMusic);
        item->SetDatabaseID(std::to_string(100000 + i));
        item->GetAttributes()->SetValue("Year", std::to_string(1960 + i % 60));
        if (i % 3 == 0) item->SetCuePosition(ptStartNext, 170);
        list->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(item.Get())));
      }
      list->EndUpdate();
    }
  }
  ~TDesktopWorld() {
    Engine->Finalize();
    Engine = nullptr;
    Settle();
  }
  std::string Path(const std::string& iName) { return (Root / iName).string(); }
};

void BM_DesktopSave4x1000(benchmark::State& state) {
  TDesktopWorld world;
  for (auto _ : state) world.Engine->SaveDesktopAs(world.Path("studio.qzd"));
  state.SetItemsProcessed(state.iterations() * kPlaylists * kEntries);
}
BENCHMARK(BM_DesktopSave4x1000)->Unit(benchmark::kMillisecond);

void BM_DesktopLoad4x1000(benchmark::State& state) {
  TDesktopWorld world;
  world.Engine->SaveDesktopAs(world.Path("studio.qzd"));
  for (auto _ : state) world.Engine->LoadDesktop(world.Path("studio.qzd"));
  if (world.Engine->GetPlaybackControl(kPlaylists - 1)->GetCount() != kEntries)
    state.SkipWithError("the desktop did not load whole");
  state.SetItemsProcessed(state.iterations() * kPlaylists * kEntries);
}
BENCHMARK(BM_DesktopLoad4x1000)->Unit(benchmark::kMillisecond);

void BM_PlaylistFilesSave4x1000(benchmark::State& state) {
  TDesktopWorld world;
  for (auto _ : state)
    for (int p = 0; p < kPlaylists; ++p)
      world.Engine->GetPlaybackControl(p)->SaveToFile(world.Path("list" + std::to_string(p) + ".qzp"));
  state.SetItemsProcessed(state.iterations() * kPlaylists * kEntries);
}
BENCHMARK(BM_PlaylistFilesSave4x1000)->Unit(benchmark::kMillisecond);

void BM_PlaylistFilesLoad4x1000(benchmark::State& state) {
  TDesktopWorld world;
  for (int p = 0; p < kPlaylists; ++p)
    world.Engine->GetPlaybackControl(p)->SaveToFile(world.Path("list" + std::to_string(p) + ".qzp"));
  for (auto _ : state)
    for (int p = 0; p < kPlaylists; ++p)
      world.Engine->GetPlaybackControl(p)->LoadFromFile(world.Path("list" + std::to_string(p) + ".qzp"));
  state.SetItemsProcessed(state.iterations() * kPlaylists * kEntries);
}
BENCHMARK(BM_PlaylistFilesLoad4x1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
