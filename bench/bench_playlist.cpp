// Benchmark: saving and loading a 5,000-entry playlist through the own file format (save: the
// snapshot, the XML text and the atomic file write; load: parsing, creating and loading every item,
// unique identifiers, the assignment into the playlist), the clone alone, and the resident memory a
// loaded entry costs. Plain pugixml on the same file is the yardstick: its parse with a walk over
// every element, attribute and text, and its write of the same document through the same atomic
// file replacement. Compare the ratios of one run: the machine is shared.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/list_fixtures.h"
#include "classes/message_dispatcher.h"
#include "playlist/playlist.h"
#include "platform/atomic_file.h"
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

// Resident set size in bytes, after returning freed memory to the system.
double ResidentBytes() {
  malloc_trim(0);
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Visits every node, attribute and text, as a loader must.
size_t Walk(pugi::xml_node iNode) {
  size_t seen = 0;
  for (pugi::xml_node n = iNode.first_child(); n; n = n.next_sibling()) {
    seen += std::char_traits<char>::length(n.name()) + std::char_traits<char>::length(n.value());
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
      seen += std::char_traits<char>::length(a.name()) + std::char_traits<char>::length(a.value());
    seen += Walk(n);
  }
  return seen;
}

void BM_PugixmlParseWalk5000(benchmark::State& state) {
  TBenchPlaylist bench;
  bench.Playlist->SaveToFile(bench.Path);
  for (auto _ : state) {
    pugi::xml_document document;
    if (!document.load_file(bench.Path.c_str())) state.SkipWithError("pugixml did not parse the file");
    benchmark::DoNotOptimize(Walk(document));
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_PugixmlParseWalk5000)->Unit(benchmark::kMillisecond);

void BM_PugixmlWrite5000(benchmark::State& state) {
  TBenchPlaylist bench;
  bench.Playlist->SaveToFile(bench.Path);
  pugi::xml_document document;
  document.load_file(bench.Path.c_str());
  const std::string target = bench.Path + ".pugi";
  for (auto _ : state) {
    std::ostringstream text;
    document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    WriteFileAtomic(target, text.view());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_PugixmlWrite5000)->Unit(benchmark::kMillisecond);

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

// Resident memory per loaded entry: the growth of the resident set over a load of the file into a
// new playlist, divided by the number of entries (the DOM of the file is gone by then).
void BM_PlaylistResidentPerItem(benchmark::State& state) {
  TBenchPlaylist bench;
  bench.Playlist->SaveToFile(bench.Path);
  double perItem = 0;
  for (auto _ : state) {
    test::Quiesce(bench.Instance->GetMessageDispatcher().Get());
    const double before = ResidentBytes();
    TRef<TPlaylist> loaded = MakeRef<TPlaylist>(bench.Instance);
    loaded->LoadFromFile(bench.Path);
    test::Quiesce(bench.Instance->GetMessageDispatcher().Get());
    perItem = (ResidentBytes() - before) / kEntries;
    loaded = nullptr;
  }
  state.counters["rss_bytes_per_item"] = perItem;
}
BENCHMARK(BM_PlaylistResidentPerItem)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
