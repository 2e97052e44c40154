// Benchmark: the list operations a playlist of several thousand entries sees while it plays: Sync
// of two 5,000-entry lists that differ in the middle (time and peak memory), 1,000 item and metadata
// changes gathered in one update, and saving and loading a 5,000-entry list.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "classes/common_subsequence.h"
#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/instance_data.h"
#include "classes/message_dispatcher.h"
#include "classes/persistent_list.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"

// Heap bytes in use and their high-water mark, for the peak memory of one operation.
namespace {
// Both counters are touched with relaxed ordering: they are plain figures that guard no other
// data, so only the arithmetic has to be atomic.
std::atomic<long long> gInUse{0}, gPeak{0};
// Takes a positive count for an allocation and a negative one for a release. fetch_add returns the
// old total, so iBytes is added again to get the new one: 1,000 in use plus 64 gives 1,064, which
// is then held against the peak.
void Count(long long iBytes) {
  const long long now = gInUse.fetch_add(iBytes, std::memory_order_relaxed) + iBytes;
  long long peak = gPeak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak with the value another thread stored, so the loop ends either
  // when this total is recorded or when a higher one is already there.
  while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
}  // namespace

// Replaces the global allocation for the whole program, so the library's own allocations count
// too. A request for zero bytes asks for one, because malloc(0) may return null and would look
// like a failure. What is counted is the usable size of the block, which can exceed the size asked
// for.
void* operator new(std::size_t iSize) {
  void* p = std::malloc(iSize ? iSize : 1);
  if (!p) throw std::bad_alloc();
  Count(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  // The size must be read before the block is freed. It is the same measure that operator new
  // added, so a block's two counts cancel out.
  if (p) Count(-static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}
// The size passed in is ignored: subtracting it instead of the usable size would make the total
// drift upwards.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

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

class IBenchItem : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9D3F6A21-4B8C-4E07-A512-C6E0B7D4F389}");
};
class IBenchList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2E7A9C43-6D15-4F8B-B930-A1C5E3F70D62}");
};

class TBenchItem : public TPersistentListItem, public virtual IBenchItem {
  TARVOK_CLASS_ATTRIBUTES(TBenchItem, ClassIDAttribute("BenchItem"))
  TARVOK_SERIALIZABLE(TBenchItem, TPersistentListItem)
 public:
  using TPersistentListItem::TPersistentListItem;
  std::string Title, Artist, FileName;
  double Duration = 0, CueIn = 0, FadeOut = 0;
  int32_t Rating = 0;

 private:
  static void DeclareFields(TFieldDeclarations<TBenchItem>& f) {
    f.NodeName("PlaylistItem");
    f.String("Title", &TBenchItem::Title);
    f.String("Artist", &TBenchItem::Artist);
    f.String("FileName", &TBenchItem::FileName);
    f.TimeValue("Duration", &TBenchItem::Duration);
    f.TimeValue("CueIn", &TBenchItem::CueIn);
    f.TimeValue("FadeOut", &TBenchItem::FadeOut);
    f.Integer("Rating", &TBenchItem::Rating).XMLAttribute();
  }
};

class TBenchMetadata : public TPersistentListItemMetadata {
  TARVOK_CLASS_ATTRIBUTES(TBenchMetadata, ClassIDAttribute("BenchMetadata"))
  TARVOK_SERIALIZABLE(TBenchMetadata, TPersistentListItemMetadata)
 public:
  using TPersistentListItemMetadata::TPersistentListItemMetadata;
  // Goes through the base class setter so that the change is reported. Writing fStart directly, as
  // the save benchmark does, reports nothing.
  void SetStart(double iValue) { SetFloatValueDetails(fStart, iValue, 0x01); }
  double fStart = 0;

 private:
  static void DeclareFields(TFieldDeclarations<TBenchMetadata>& f) {
    f.DateTime("StartTime", &TBenchMetadata::fStart).XMLAttribute();
  }
};

class TBenchList : public TPersistentList, public virtual IBenchList {
  TARVOK_CLASS_ATTRIBUTES(TBenchList, ClassIDAttribute("BenchList"))
  TARVOK_SERIALIZABLE(TBenchList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IBenchList::IID, IBenchItem::IID)
 public:
  explicit TBenchList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, false) {}

 protected:
  TRef<IInterface> CreateMetadata(const TRef<IInterface>&) override {
    return TRef<IInterface>(MakeRef<TBenchMetadata>(fInstance, this).Get());
  }

 private:
  static void DeclareFields(TFieldDeclarations<TBenchList>& f) { f.NodeName("Playlist"); }
};

// The fixture the list benchmarks share. It holds twice kEntries items: lists are built from the
// first half, and the second half supplies replacements that occur in no such list.
struct TBenchData {
  // Declared first, so it is destroyed last, after the items that were created with it.
  TRef<TBenchInstance> Instance = MakeRef<TBenchInstance>();
  std::vector<TRef<IInterface>> Items;
  TMessageHandle Sink = 0;

  TBenchData() {
    // Registered under the same IID that TBenchList names as its item interface.
    Instance->Factory().RegisterClass(IBenchItem::IID, CreateAdapter<TBenchItem>(), 0);
    // The handler is empty, so a list observed by this queue has a receiver for its notifications
    // that does no work of its own.
    Sink = Instance->GetMessageDispatcher()->CreateQueue([](const TRef<IBaseMessage>&) {}, true);
    for (int i = 0; i < 2 * kEntries; ++i) {
      TRef<TBenchItem> item = MakeRef<TBenchItem>(Instance);
      item->Title = "Title " + std::to_string(i);
      item->Artist = "Artist " + std::to_string(i % 97);
      item->FileName = "/music/" + std::to_string(i) + ".flac";
      // Durations run from 180.25 to 299.25 and repeat every 120 items; item 0 gets a fade-out at
      // 175.25.
      item->Duration = 180 + i % 120 + 0.25;
      item->CueIn = 0.5;
      item->FadeOut = item->Duration - 5;
      item->Rating = i % 6;
      Items.push_back(TRef<IInterface>(static_cast<IBenchItem*>(item.Get())));
    }
  }
  // Built on the first call. The benchmarks call it ahead of their timing loops, so creating the
  // items is not measured.
  static TBenchData& Get() {
    static TBenchData data;
    return data;
  }
  // The range iFirst to iFirst + iCount must lie within Items, as the index is not checked. All
  // the adds share one update.
  TRef<TBenchList> List(int iFirst, int iCount) {
    TRef<TBenchList> list = MakeRef<TBenchList>(Instance);
    list->BeginUpdate();
    for (int i = iFirst; i < iFirst + iCount; ++i) list->Add(Items[i]);
    list->EndUpdate();
    return list;
  }
};

// Two 5,000-entry lists equal but for a block of iRange(0) entries in the middle, replaced by others.
void BM_SyncDifferingInTheMiddle(benchmark::State& state) {
  TBenchData& data = TBenchData::Get();
  const int changed = static_cast<int>(state.range(0));
  TRef<TBenchList> target = data.List(0, kEntries);
  // Centres the block: with 10 changed, from is 2495 and positions 2495 to 2504 are replaced by
  // items 5000 to 5009. With 5,000 changed, from is 0 and no entry is left in common.
  const int from = (kEntries - changed) / 2;
  target->BeginUpdate();
  for (int i = 0; i < changed; ++i) {
    // The index stays the same because the following entries move up after each deletion.
    target->Delete(from);
  }
  for (int i = 0; i < changed; ++i) target->Insert(from + i, data.Items[kEntries + i]);
  target->EndUpdate();
  long long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh list each round, since a list already synced would no longer differ from the target.
    // The observer is added only after the list is filled.
    TRef<TBenchList> list = data.List(0, kEntries);
    list->AddObserver(data.Sink);
    // The baseline is taken once the list exists, so the peak shows what Sync needs on top of it.
    const long long before = gInUse.load();
    gPeak.store(before);
    state.ResumeTiming();
    list->Sync(target, false);
    state.PauseTiming();
    peak = std::max(peak, gPeak.load() - before);
    // Released while the clock is stopped, to keep the teardown out of the time.
    list = nullptr;
    state.ResumeTiming();
  }
  state.counters["peak_kB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_SyncDifferingInTheMiddle)->Arg(10)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The common subsequence alone, where the whole middle differs: the case a full table would need
// 5,000 x 5,000 integers (100 MB) for.
void BM_CommonSubsequenceNothingShared(benchmark::State& state) {
  std::vector<int> a(kEntries), b(kEntries);
  // b starts 4999, 5001, 4997, 5003: the odd positions hold values a lacks, and the shared ones
  // fall while those in a rise, so a common subsequence has at most one element.
  for (int i = 0; i < kEntries; ++i) {
    a[i] = i;
    b[i] = (i % 2) ? kEntries + i : kEntries - 1 - i;  // every other one shared, in reverse order
  }
  long long peak = 0;
  for (auto _ : state) {
    const long long before = gInUse.load();
    gPeak.store(before);
    benchmark::DoNotOptimize(LongestCommonSubsequence(a, b));
    peak = std::max(peak, gPeak.load() - before);
  }
  state.counters["peak_kB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_CommonSubsequenceNothingShared)->Unit(benchmark::kMillisecond);

// 1,000 change reports from items of a 5,000-entry list inside one update, every tenth item twice,
// then the closing update sends one notification per item.
void BM_ThousandItemChangesInOneUpdate(benchmark::State& state) {
  TBenchData& data = TBenchData::Get();
  TRef<TBenchList> list = data.List(0, kEntries);
  list->AddObserver(data.Sink);
  std::vector<TObjectID> ids;
  // Spreads the items unevenly over the list: i = 1 gives index 6, i = 5 gives 25, and i = 999
  // gives 4999, the last entry. The IDs are looked up beforehand to keep that out of the time.
  for (int i = 0; i < 1000; ++i) ids.push_back(Supports<IObservable>(list->GetListItem(i * 5 + (i % 5)))->GetObjectID());
  for (auto _ : state) {
    list->BeginUpdate();
    for (int i = 0; i < 1000; ++i) {
      list->ItemChanged(1, ids[i]);
      // i / 2 never exceeds i, so this item has already reported in the same update, now with a
      // different first argument. It happens for 100 values of i, hence the 1,100 reports per
      // iteration counted below.
      if (i % 10 == 0) list->ItemChanged(2, ids[i / 2]);
    }
    list->EndUpdate();
  }
  state.SetItemsProcessed(state.iterations() * 1100);
}
BENCHMARK(BM_ThousandItemChangesInOneUpdate)->Unit(benchmark::kMicrosecond);

// The same through the entries' metadata objects, which report straight to the list.
void BM_ThousandMetadataChangesInOneUpdate(benchmark::State& state) {
  TBenchData& data = TBenchData::Get();
  TRef<TBenchList> list = data.List(0, kEntries);
  list->AddObserver(data.Sink);
  std::vector<TRef<TBenchMetadata>> metadata;
  for (int i = 0; i < 1000; ++i) metadata.push_back(Supports<TBenchMetadata>(list->GetListItemMetadata(i * 5)));
  double start = 0;
  for (auto _ : state) {
    list->BeginUpdate();
    // start keeps growing across iterations, so no call sets a value the object already has.
    for (auto& m : metadata) m->SetStart(start += 1);
    list->EndUpdate();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ThousandMetadataChangesInOneUpdate)->Unit(benchmark::kMicrosecond);

std::string TempPath() { return (std::filesystem::temp_directory_path() / "tarvok_bench_list.xml").string(); }

void BM_SaveListToFile(benchmark::State& state) {
  TBenchData& data = TBenchData::Get();
  TRef<TBenchList> list = data.List(0, kEntries);
  // Gives every entry its own start time, from 45000 to 45004.999, so the saved metadata is not
  // all zero.
  for (int i = 0; i < kEntries; ++i) Supports<TBenchMetadata>(list->GetListItemMetadata(i))->fStart = 45000 + i / 1000.0;
  for (auto _ : state) list->SaveToFile(TempPath());
  // The size is read after the loop, when the file has been written.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(TempPath())));
}
BENCHMARK(BM_SaveListToFile)->Unit(benchmark::kMillisecond);

void BM_LoadListFromFile(benchmark::State& state) {
  TBenchData& data = TBenchData::Get();
  // Writes its own file first, so it does not depend on the save benchmark having run.
  data.List(0, kEntries)->SaveToFile(TempPath());
  TRef<TBenchList> list = MakeRef<TBenchList>(data.Instance);
  for (auto _ : state) list->LoadFromFile(TempPath());
  // The same list is loaded over and over, so this also catches loads that add to the old entries
  // instead of replacing them.
  if (list->GetCount() != kEntries) state.SkipWithError("wrong count");
  std::filesystem::remove(TempPath());
}
BENCHMARK(BM_LoadListFromFile)->Unit(benchmark::kMillisecond);

void BM_SaveListValueTree(benchmark::State& state) {
  TBenchData& data = TBenchData::Get();
  TRef<TBenchList> list = data.List(0, kEntries);
  // The returned tree is released within the loop, so its destruction is part of the time.
  for (auto _ : state) benchmark::DoNotOptimize(list->Save(0));
}
BENCHMARK(BM_SaveListValueTree)->Unit(benchmark::kMillisecond);

void BM_LoadListValueTree(benchmark::State& state) {
  TBenchData& data = TBenchData::Get();
  // The list is a temporary that ends with this statement; only the saved tree is kept for the
  // loop.
  TRef<IPersistentStorage> saved = data.List(0, kEntries)->Save(0);
  TRef<TBenchList> list = MakeRef<TBenchList>(data.Instance);
  for (auto _ : state) list->Load(saved);
}
BENCHMARK(BM_LoadListValueTree)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
