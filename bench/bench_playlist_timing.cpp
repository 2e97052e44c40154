// Benchmark: one pass of the playlist's time calculation over 100, 1,000 and 5,000 entries with 10
// fixed-time items (hard and soft in turn, each with two backtimed items before it) from a base
// time; the pass must grow linearly with the list.
#include <benchmark/benchmark.h>

#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/list_fixtures.h"
#include "classes/message_dispatcher.h"
#include "playlist/playable_item.h"
#include "playlist/playlist.h"

namespace tarvok {
namespace {

constexpr int kFixedItems = 10;

class TBenchInstance : public TInterfacedObject, public IInstanceData {
 public:
  TRef<IMessageDispatcher> GetMessageDispatcher() override { return TRef<IMessageDispatcher>(&fDispatcher); }

 private:
  TMessageDispatcher fDispatcher;
};

// A file-like entry: playable and cueable, with cue positions.
class TBenchItem : public TCueablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TBenchItem, ClassIDAttribute("File"), ClassDescriptionAttribute("File"))
  TARVOK_SERIALIZABLE(TBenchItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;
};

struct TBenchPlaylist {
  TRef<TBenchInstance> Instance = MakeRef<TBenchInstance>();
  TRef<TPlaylist> Playlist;

  explicit TBenchPlaylist(int iEntries) {
    Playlist = MakeRef<TPlaylist>(Instance);
    const TDateTime base = EncodeDate(2026, 3, 10) + EncodeTime(6, 0, 0, 0);
    Playlist->BeginUpdate();
    Playlist->SetBaseTime(base);
    const int every = iEntries / kFixedItems;
    double planned = 0;  // seconds from the base time
    for (int i = 0; i < iEntries; ++i) {
      TRef<TBenchItem> item = MakeRef<TBenchItem>(Instance);
      const double duration = 180 + i % 120;
      item->SetDuration(duration);
      const int place = i % every;
      if (place == every - 1) {
        // A fixed time a little after where the list arrives, so each chain meets an underrun or an
        // overflow in turn.
        item->SetTiming((i / every) % 2 == 0 ? timHard : timSoft);
        item->SetFixTime(TimeOf(base + SecondsToDateTime(planned + ((i / every) % 3 - 1) * 45.0)));
      } else if (place >= every - 3) {
        item->SetTiming(timBacktimed);
      }
      planned += duration;
      Playlist->Add(TRef<IInterface>(item.Get()));
    }
    Playlist->EndUpdate();
  }
  ~TBenchPlaylist() {
    Playlist = nullptr;
    test::Quiesce(Instance->GetMessageDispatcher().Get());
  }
};

void BM_PlaylistTimingPass(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  TBenchPlaylist bench(entries);
  test::Quiesce(bench.Instance->GetMessageDispatcher().Get());
  for (auto _ : state) bench.Playlist->Invalidate();  // its update ends with one pass
  state.SetComplexityN(entries);
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_PlaylistTimingPass)->Arg(100)->Arg(1000)->Arg(5000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvok
