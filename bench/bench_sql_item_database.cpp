// The song-list item source on PostgreSQL with 100,000 rows: a search for everything (goal 1.5 s), a
// search for a word one row in fifty holds (goal 200 ms), and an artist node of 500 titles (goal
// 50 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "counting_tree.h"
#include "playlist/playlist.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/sql_item_database.h"
#include "support/pg_server.h"

namespace {

using namespace tarvok;

constexpr const char* kDatabase = "sam4_bench";

using bench::TCountingTree;

// The member order matters: Source is destroyed before Env and Server. An empty Error means that
// the set-up succeeded, and the benchmarks check it before they touch Source.
struct TWorld {
  test::TPostgresServer Server;
  test::TInstanceOnRoot<test::TPlaylistTestInstance> Env;
  TRef<TSAM4Database> Source;
  std::string Error;

  TWorld() {
    if (!Server.Running()) {
      Error = "no PostgreSQL server: " + Server.Error();
      return;
    }
    // This is a call of its own because the next one has to connect to the database made here.
    Server.Psql(std::string("CREATE DATABASE ") + kDatabase);
    // Rows 1 to 500 are one artist's; every fiftieth title holds the word "love".
    test::TProgramResult made = Server.Psql(
        "CREATE TABLE songlist (ID integer PRIMARY KEY, artist varchar(255), title varchar(255), "
        "filename varchar(255), duration integer, info varchar(255), xfade varchar(255));"
        "INSERT INTO songlist SELECT g, CASE WHEN g <= 500 THEN 'Big Artist' ELSE 'Artist ' || (g % 997) END, "
        "'Title ' || g || CASE WHEN g % 50 = 0 THEN ' love' ELSE '' END, '/music/' || g || '.mp3', "
        "150000 + g % 90000, 'info', 'c=100&i=5000&f=170000' FROM generate_series(1, 100000) g;"
        "ANALYZE songlist;",
        kDatabase);
    if (made.exitCode != 0) {
      Error = "songlist: " + made.out + made.err;
      return;
    }
    ::setenv("PGPORT", std::to_string(Server.Port()).c_str(), 1);
    Source = MakeRef<TSAM4Database>(Env.Data(), 3600 * 1000);
    Source->SetProtocol("PG");
    Source->SetHost("127.0.0.1");
    Source->SetDatabaseName(kDatabase);
    Source->SetUser(test::TPostgresServer::User());
    Source->SetPassword(test::TPostgresServer::Password());
    // An exception must not leave the constructor. It runs while World() initializes its static,
    // which would then stay uninitialized and repeat the whole set-up on the next call.
    try {
      // The setters above give no port, so PGPORT, from which libpq takes its default, has to be
      // set before this connects.
      Source->SetActiveSync();
    } catch (const std::exception& e) {
      Error = e.what();
    }
  }
  ~TWorld() {
    // Source is null when the constructor returned early. This body runs before the members are
    // destroyed, so Server still exists while the source shuts down.
    if (Source) Source->SetActive(false);
  }
};

TWorld& World() {
  // A failed set-up is kept as well, so each benchmark skips with the same message instead of
  // trying again.
  static TWorld world;
  return world;
}

void Search(benchmark::State& state, const std::string& iText) {
  TWorld& world = World();
  if (!world.Error.empty()) {
    state.SkipWithError(world.Error.c_str());
    return;
  }
  int found = 0;
  for (auto _ : state) {
    // A new playlist each time keeps results from adding up over the iterations; creating it is
    // part of the time.
    TRef<IPlaylist> result = world.Env.Factory().GetModelCreators()->CreatePlaylist(world.Env.Data());
    world.Source->SearchItems(iText, {dbsfArtist, dbsfTitle}, result);
    found = result->GetCount();
  }
  state.counters["items"] = found;
}

void BM_SearchEverything(benchmark::State& state) { Search(state, ""); }
// 100,000 / 50 = 2,000 titles hold this word.
void BM_SearchCommonWord(benchmark::State& state) { Search(state, "love"); }

void BM_ArtistNodeOf500Titles(benchmark::State& state) {
  TWorld& world = World();
  if (!world.Error.empty()) {
    state.SkipWithError(world.Error.c_str());
    return;
  }
  TDatabaseNodeData artist;
  artist.NodeType = ntCustom + 2;
  // Must equal the artist name that rows 1 to 500 of songlist carry.
  artist.Caption = "Big Artist";
  int nodes = 0;
  for (auto _ : state) {
    TRef<TCountingTree> tree = MakeRef<TCountingTree>();
    world.Source->FillDatabaseTree(TRef<IDatabaseTree>(tree.Get()), 1, artist);
    nodes = tree->Count;
  }
  state.counters["nodes"] = nodes;
}

// Real time is used because the query runs in the server process, whose CPU time is not counted
// here.
BENCHMARK(BM_SearchEverything)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ArtistNodeOf500Titles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
