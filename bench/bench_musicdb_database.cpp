// The database base object and the background search: how long a reader of the state waits while a
// connect attempt blocks, and how many items a search loads per second from a database that takes
// a millisecond for each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "classes/strings.h"
#include "musicdb/base_database.h"
#include "musicdb/database_search.h"
#include "playlist/playlist.h"
#include "playlist/playlist_test_instance.h"
#include "support/memory_database.h"

namespace {

using namespace tarvok;

// A database whose connect takes two seconds, as one to an unreachable server does.
class TSlowConnectDatabase : public TBaseDatabase {
 public:
  using TBaseDatabase::TBaseDatabase;
  std::string GetUniqueID() override { return "slow"; }
  std::atomic<bool> Connecting{false};

 protected:
  void DoConnect() override {
    Connecting = true;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Connecting = false;
  }
  void DoDisconnect() override {}
};

void BM_GetStateWhileConnectBlocks(benchmark::State& state) {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  TRef<TSlowConnectDatabase> db = MakeRef<TSlowConnectDatabase>(env.Data());
  db->SetActive(true);
  while (!db->Connecting) std::this_thread::yield();
  double longest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(db->GetState());
    benchmark::DoNotOptimize(db->GetCaption());
    longest = std::max(longest, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["longest_wait_us"] = longest;
  state.counters["still_connecting"] = db->Connecting ? 1 : 0;
  db->SetActive(false);
}
BENCHMARK(BM_GetStateWhileConnectBlocks)->Iterations(200000);

class TMillisecondDatabase : public test::TMemoryDatabase {
 public:
  using test::TMemoryDatabase::TMemoryDatabase;
  TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return test::TMemoryDatabase::CreatePlaylistItem(iID);
  }
};

void BM_SearchItemsPerSecond(benchmark::State& state) {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  TRef<TMillisecondDatabase> db = MakeRef<TMillisecondDatabase>(env.Data());
  TRef<IStrings> ids = NewStrings();
  for (int i = 1; i <= 200; ++i) {
    db->AddItem(std::to_string(i), "Song");
    ids->Add(std::to_string(i));
  }
  for (auto _ : state) {
    TRef<IPlaylist> result = MakeRef<TTemporaryPlaylist>(env.Data());
    TRef<IDatabaseSearchHandler> search =
        MakeRef<TDatabaseSearchHandler>(env.Data(), ids, TRef<IDatabase>(db.Get()), result);
    while (search->IsActive()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  state.SetItemsProcessed(state.iterations() * ids->GetCount());
}
BENCHMARK(BM_SearchItemsPerSecond)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
