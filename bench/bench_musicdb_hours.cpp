// Hour playlists through the SQL back end: GET and PUT of an hour of 30 database entries (each with
// 10 attributes and its cue markers), on SQLite and on PostgreSQL, with their 95th percentiles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "musicdb/postgresql_db_backend.h"
#include "musicdb/sqlite_db_backend.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_creation.h"
#include "playlist/playlist.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"

namespace {

using namespace tarvok;

// Measures reading and writing one stored hour directly through an SQL back end, without a
// connection object in between. A library object is built anew for each benchmark run: it opens
// the database, stores a storage and the items through the same request path that is timed later,
// and puts the hour once. The timed loops then repeat a GET or a PUT of that hour, and the sorted
// times give the percentiles.
constexpr int kEntries = 30;

// Member order matters: members are destroyed in reverse, so the document and the back end go
// before the database they work on, and the instance goes last. Only one of file and server is
// set.
struct THourLibrary {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  std::unique_ptr<test::TMusicDBFile> file;
  std::unique_ptr<test::TMusicDBOnServer> server;
  TRef<IDBBackend> backend;
  TRef<IPersistentStorage> hour;

  // iKind: 0 SQLite, 1 PostgreSQL.
  explicit THourLibrary(int iKind) {
    test::RegisterMusicDBItemClasses(env.Factory());
    if (iKind == 0) {
      file = std::make_unique<test::TMusicDBFile>();
      backend = TRef<IDBBackend>(MakeRef<TSQLiteDBBackend>(env.Data(), file->Connect(), TDBBackendOptions{}).Get());
    } else {
      server = std::make_unique<test::TMusicDBOnServer>("bench_hours");
      // Leaves backend null, which is how the benchmarks notice that there is no server. This can
      // happen only for kind 1, so they may then read the error from server.
      if (!server->Ready()) return;
      backend = TRef<IDBBackend>(MakeRef<TPostgreSQLDBBackend>(env.Data(), server->Connect(), TDBBackendOptions{}).Get());
    }
    // The storage that the files name.
    Request("POST", "/storages/", PersistentFromJSON(R"({"Name":"Music"})"), ulAdmin);
    TRef<IPlaylist> playlist = env.Factory().GetModelCreators()->CreatePlaylist(env.Data());
    for (int i = 0; i < kEntries; ++i) {
      TRef<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(env.Data()).Get());
      item->SetFilename("storage:///1/Rock/song" + std::to_string(i) + ".mp3");
      item->SetTitle("Song " + std::to_string(i));
      item->SetArtist("Artist " + std::to_string(i % 7));
      item->SetDuration(180 + i);
      for (int a = 0; a < 10; ++a) item->GetAttributes()->AddValue("Attribute" + std::to_string(a), "Value " + std::to_string(a));
      item->SetCuePosition(ptCueIn, 0.5);
      // The durations run from 180 to 209 s, so all three cue positions lie inside even the
      // shortest entry.
      item->SetCuePosition(ptOutro, 170);
      item->SetCuePosition(ptStartNext, 175);
      // The POST answers with the new item's id. The item is then read back under that id, so the
      // playlist holds entries made from the database's own reply rather than the local objects.
      const std::string id =
          Request("POST", "/items/", item->Save(0), ulAdmin)->AsString()->GetValue();
      playlist->Add(TRef<IInterface>(CreatePlaylistItemFromPersistentObject(env.Data(), Request("GET", "/items/" + id, nullptr, ulAdmin)->AsObject()).Get()));
    }
    hour = playlist->Save(0);
    // Stores the hour once so that GET has something to read. It also means that each timed PUT
    // writes to an hour that already exists, with this same document.
    Request("PUT", "/playlists/2015/2/20/14", hour, ulDJ);
  }

  // The setup of storage and items passes ulAdmin; the hour requests, timed ones included, pass
  // ulDJ.
  TRef<IPersistentStorage> Request(const std::string& iMethod, const std::string& iPath,
                                   const TRef<IPersistentStorage>& iDocument, TDBUserLevel iLevel) {
    return backend->ProcessRequest(iMethod, iPath, "1", iLevel, nullptr, iDocument, nullptr, nullptr);
  }
};

// Sorts the caller's vector in place. With 300 samples the median is index 150 and the 95th
// percentile index 285, which leaves 14 slower ones above it.
void Percentiles(benchmark::State& state, std::vector<double>& ioMillis) {
  std::sort(ioMillis.begin(), ioMillis.end());
  if (ioMillis.empty()) return;
  state.counters["p50_ms"] = ioMillis[ioMillis.size() / 2];
  state.counters["p95_ms"] = ioMillis[std::min(ioMillis.size() - 1, ioMillis.size() * 95 / 100)];
}

void BM_GetHour(benchmark::State& state) {
  THourLibrary lib(static_cast<int>(state.range(0)));
  if (!lib.backend) {
    state.SkipWithError(("no PostgreSQL server: " + lib.server->Error()).c_str());
    return;
  }
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TRef<IPersistentStorage> reply = lib.Request("GET", "/playlists/2015/2/20/14", nullptr, ulDJ);
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(reply);
  }
  Percentiles(state, millis);
}
// The argument goes to THourLibrary as its kind, so each benchmark runs once on SQLite and once on
// PostgreSQL.
BENCHMARK(BM_GetHour)->Arg(0)->Arg(1)->ArgName("sqlite0_pg1")->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_PutHour(benchmark::State& state) {
  THourLibrary lib(static_cast<int>(state.range(0)));
  if (!lib.backend) {
    state.SkipWithError(("no PostgreSQL server: " + lib.server->Error()).c_str());
    return;
  }
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    lib.Request("PUT", "/playlists/2015/2/20/14", lib.hour, ulDJ);
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  Percentiles(state, millis);
}
BENCHMARK(BM_PutHour)->Arg(0)->Arg(1)->ArgName("sqlite0_pg1")->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
