// Benchmark: picks per second from one loaded folder of 1,000, 10,000 and 100,000 never-used items on
// SQLite, without and with one attribute filter (goal: at least 20,000 picks/s at 10,000 items
// without a filter, and a cost per pick that stays flat with the folder size once the check count is
// reached); and the first load of a folder (goal: at most 100 ms for 10,000 items).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "classes/strings.h"
#include "platform/datetime.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/playlist_generator.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"

namespace tarvok {
namespace {

const TDateTime kSlot = EncodeDate(2024, 3, 4) + EncodeTime(14, 0, 0, 0);

// One library per folder size: folder 1 holds every item, each with the attribute Mood.
struct TPickLibrary {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile file;
  TRef<test::TOpsConnection> connection;

  explicit TPickLibrary(int iItems) {
    test::RegisterMusicDBItemClasses(env.Factory());
    TRef<ISQLConnection> sql = file.Connect();
    const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                                std::to_string(iItems) + ") ";
    sql->BeginTransaction();
    for (const std::string& statement : {
             std::string("INSERT INTO folders (idx, name) VALUES (1, 'Music')"),
             numbers + "INSERT INTO items (idx, xmltype, title, artist, type) SELECT i, 'Dummy', 'Title ' || i, "
                       "'Artist ' || (i % 5000), 'Music' FROM n",
             numbers + "INSERT INTO item_folders (item, folder) SELECT i, 1 FROM n",
             numbers + "INSERT INTO item_attributes (item, name, value) SELECT i, 'Mood', CASE WHEN i % 2 = 0 THEN "
                       "'calm' ELSE 'lively' END FROM n",
         })
      sql->PrepareStatement(statement)->ExecuteUpdatePrepared();
    sql->CommitTransaction();
    connection = MakeRef<test::TOpsConnection>(env.Data(), file.ConnectionString());
    connection->SetActiveSync();
  }
};

TPickLibrary& Library(int iItems) {
  static std::map<int, std::unique_ptr<TPickLibrary>> libraries;
  std::unique_ptr<TPickLibrary>& library = libraries[iItems];
  if (!library) library = std::make_unique<TPickLibrary>(iItems);
  return *library;
}

class TBenchPicker : public TDBPlaylistGenerator {
 public:
  using TDBPlaylistGenerator::DoLoadFolder;
  using TDBPlaylistGenerator::PickFromFolder;
  using TDBPlaylistGenerator::TDBPlaylistGenerator;
};

// Arguments: folder size, attribute filter (0/1).
void BM_PickFromFolder(benchmark::State& state) {
  TPickLibrary& library = Library(static_cast<int>(state.range(0)));
  TBenchPicker picker(library.env.Data(), TRef<IDBConnection>(library.connection.Get()), kSlot, "", [] { return 1u; });
  TRef<IStrings> attributes = state.range(1) ? NewStrings({"Mood=calm"}) : TRef<IStrings>();
  TRef<IPlaylistItem> item, opener, closer;
  // Loaded, and the attributes of the entries the picks reach fetched, before the clock runs.
  picker.PickFromFolder("1", false, pitUnknown, attributes, kSlot, item, opener, closer);
  for (auto _ : state) {
    if (!picker.PickFromFolder("1", false, pitUnknown, attributes, kSlot, item, opener, closer))
      state.SkipWithError(item->GetTitle().c_str());
  }
  state.counters["picks_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PickFromFolder)->ArgNames({"items", "filter"})->ArgsProduct({{1000, 10000, 100000}, {0, 1}});

void BM_FirstFolderLoad(benchmark::State& state) {
  TPickLibrary& library = Library(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto picker = std::make_unique<TBenchPicker>(library.env.Data(), TRef<IDBConnection>(library.connection.Get()),
                                                 kSlot, "", [] { return 1u; });
    state.ResumeTiming();
    benchmark::DoNotOptimize(picker->DoLoadFolder("1", false));
    state.PauseTiming();
    picker.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstFolderLoad)
    ->ArgName("items")
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
}  // namespace tarvok
