// Benchmark: comparing two versions of a playlist (1,000 and 5,000 entries, a tenth of them changed:
// deleted, added or moved), with the resident memory after the larger comparison. Goal: at most
// 1.5 s and 128 MB for 5,000 entries.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/list_fixtures.h"
#include "classes/message_dispatcher.h"
#include "playlist/playlist_comparer.h"
#include "resident_memory.h"

namespace tarvok {
namespace {

// Builds two playlists from lists of numbers and times one comparer on them. TVersions fills Old
// with the numbers in order and New from an edited copy, and a number becomes an entry's title, so
// equal numbers mean equal titles. The instance supplies the dispatcher and factory and has to
// outlive the lists and the comparer.
class TBenchInstance : public TInterfacedObject, public IInstanceData {
 public:
  TBenchInstance() : fFactory(this) {}
  TRef<IMessageDispatcher> GetMessageDispatcher() override { return TRef<IMessageDispatcher>(&fDispatcher); }
  IFactory* GetFactory() override { return &fFactory; }

 private:
  TMessageDispatcher fDispatcher;
  TFactory fFactory;
};

class TBenchItem : public TPlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TBenchItem, ClassIDAttribute("File"), ClassDescriptionAttribute("File"))
  TARVOK_SERIALIZABLE(TBenchItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
};

struct TVersions {
  TRef<TBenchInstance> Instance = MakeRef<TBenchInstance>();
  TRef<IPlaylist> Old, New;

  explicit TVersions(int iCount) {
    Old = TRef<IPlaylist>(MakeRef<TPlaylist>(Instance).Get());
    New = TRef<IPlaylist>(MakeRef<TPlaylist>(Instance).Get());
    // Makes a new object on each call, so the two lists share no items and only the title links an
    // entry in one to its counterpart.
    auto item = [&](int i) {
      TRef<TBenchItem> result = MakeRef<TBenchItem>(Instance);
      result->SetTitle("Title " + std::to_string(i));
      return TRef<IInterface>(result.Get());
    };
    std::vector<int> newOrder;
    for (int i = 0; i < iCount; ++i) newOrder.push_back(i);
    // A tenth changed: a third deleted, a third replaced by new titles, a third moved elsewhere.
    std::mt19937 random(7);
    // For 5,000 entries this is 500 changes: 167 deletions, 167 replacements and 166 moves, which
    // leaves 4,833 entries in New. A position can be drawn twice, so slightly fewer entries may
    // differ.
    const int changes = iCount / 10;
    for (int c = 0; c < changes; ++c) {
      const int at = static_cast<int>(random() % newOrder.size());
      switch (c % 3) {
        case 0: newOrder.erase(newOrder.begin() + at); break;
        // Numbers from iCount up do not occur in Old, and c differs each time, so the title is
        // new.
        case 1: newOrder[at] = iCount + c; break;
        default: {
          const int moved = newOrder[at];
          newOrder.erase(newOrder.begin() + at);
          // The target is drawn after the erase, from the shorter list, so it is a valid index and
          // never the end.
          newOrder.insert(newOrder.begin() + static_cast<int>(random() % newOrder.size()), moved);
        }
      }
    }
    Old->BeginUpdate();
    for (int i = 0; i < iCount; ++i) Old->Add(item(i));
    Old->EndUpdate();
    New->BeginUpdate();
    for (int i : newOrder) New->Add(item(i));
    New->EndUpdate();
  }
  // The lists go first, then the dispatcher settles, and only then is the instance released as a
  // member.
  ~TVersions() {
    Old = nullptr;
    New = nullptr;
    test::Quiesce(Instance->GetMessageDispatcher().Get());
  }
};

void BM_PlaylistCompare(benchmark::State& state) {
  TVersions versions(static_cast<int>(state.range(0)));
  TRef<IPlaylistComparer> comparer = CreatePlaylistComparer(TRef<IInstanceData>(versions.Instance.Get()));
  for (auto _ : state) comparer->Compare(versions.Old, versions.New);
  state.counters["entries"] = comparer->GetCount();
  // Read while both lists and the comparer are still alive, so it includes them.
  state.counters["rss_mb"] = static_cast<double>(bench::ResidentKB()) / 1024.0;
  comparer = nullptr;
}
BENCHMARK(BM_PlaylistCompare)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
