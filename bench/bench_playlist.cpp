// Benchmark: saving and loading a 5,000-entry playlist through the own file format (save: the clone
// handed to the filter, the XML document and the atomic file write; load: parsing, creating and
// loading every item, unique identifiers, the assignment into the playlist), and the clone alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/list_fixtures.h"
#include "classes/message_dispatcher.h"
#include "playlist/playlist.h"
#include "playlist/playlist_filters.h"
#include "test_util.h"

namespace tarvok {
namespace {

constexpr int kEntries = 5000;

class TBenchInstance : public TInterfacedObject, public IInstanceData {
 public:
  TBenchInstance() : fFactory(this) {}
  TRef<IMessageDispatcher> GetMessageDispatcher() override { return TRef<IMessageDispatcher>(&fDispatcher); }
  IFactory* GetFactory() override { return &fFactory; }
  TFactory& Factory() { return fFactory; }

 private:
  TMessageDispatcher fDispatcher;
  TFactory fFactory;
};

// A file-like entry with the fields a music log usually fills.
class TBenchItem : public TPlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TBenchItem, ClassIDAttribute("File"), ClassDescriptionAttribute("File"))
  TARVOK_SERIALIZABLE(TBenchItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
  TPlaylistItemCapabilities GetCapabilities() override { return {picPlayable, picCueable}; }
};

struct TBenchPlaylist {
  TRef<TBenchInstance> Instance = MakeRef<TBenchInstance>();
  test::TempDir Dir;
  std::string Path = (Dir.Path() / "day.qzp").string();
  TRef<TPlaylist> Playlist;

  TBenchPlaylist() {
    Instance->Factory().RegisterClass(IPlaylistItem::IID, CreateAdapter<TBenchItem>(), 0);
    RegisterPlaylistFilters(Instance->Factory());
    Playlist = MakeRef<TPlaylist>(Instance);
    Playlist->SetTitle("Day");
    Playlist->BeginUpdate();
    for (int i = 0; i < kEntries; ++i) {
      TRef<TBenchItem> item = MakeRef<TBenchItem>(Instance);
      item->SetTitle("Title " + std::to_string(i));
      item->SetArtist("Artist " + std::to_string(i % 300));
      item->SetDuration(180 + i % 120);
      item->SetItemType(pitMusic);
      item->SetDatabaseID(std::to_string(100000 + i));
      item->GetAttributes()->SetValue("Year", std::to_string(1960 + i % 60));
      Playlist->Add(TRef<IInterface>(item.Get()));
      if (i < 100) Playlist->GetMetadata(i)->SetState(pisHistory);
    }
    Playlist->EndUpdate();
  }
  // The dispatcher lets go of every object before the instance goes, so that the instance's last
  // reference is never dropped on the dispatcher's own thread.
  ~TBenchPlaylist() {
    Playlist = nullptr;
    test::Quiesce(Instance->GetMessageDispatcher().Get());
  }
};

void BM_PlaylistSave5000(benchmark::State& state) {
  TBenchPlaylist bench;
  for (auto _ : state) bench.Playlist->SaveToFile(bench.Path);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(bench.Path));
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_PlaylistSave5000)->Unit(benchmark::kMillisecond);

void BM_PlaylistLoad5000(benchmark::State& state) {
  TBenchPlaylist bench;
  bench.Playlist->SaveToFile(bench.Path);
  TRef<TPlaylist> target = MakeRef<TPlaylist>(bench.Instance);
  for (auto _ : state) target->LoadFromFile(bench.Path);
  if (target->GetCount() != kEntries) state.SkipWithError("the playlist did not load whole");
  target = nullptr;
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_PlaylistLoad5000)->Unit(benchmark::kMillisecond);

// The snapshot a save takes before the filter writes.
void BM_PlaylistClone5000(benchmark::State& state) {
  TBenchPlaylist bench;
  for (auto _ : state) benchmark::DoNotOptimize(bench.Playlist->CloneList());
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_PlaylistClone5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
