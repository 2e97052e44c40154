// The playlist cache of a music-database connection on PostgreSQL: one 24-hour cache run of hours
// of 30 entries, its time, and the longest the connection's update lock made another thread wait
// meanwhile (the run holds it for one hour's request at a time, never for the whole run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "classes/factory.h"
#include "musicdb/db_connection.h"
#include "platform/datetime.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "playlist/playlist_filters.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"

namespace {

using namespace tarvok;
using TClock = std::chrono::steady_clock;

// Times playlist cache runs while a second thread measures how long the connection's update lock
// keeps it waiting. The setup connects to a PostgreSQL test database, saves 24 x 30 = 720 items
// with their hour playlists, and only then starts the probing thread. The runs follow on the
// benchmark's own thread. The two threads share just a stop flag and the longest wait, and the
// probe is joined before the results are reported.
constexpr int kHours = 24;
constexpr int kEntries = 30;

// Declares the capabilities the benchmark needs, playlist caching among them, on top of the test
// connection.
class TBenchCachingConnection : public test::TOpsConnection {
 public:
  using test::TOpsConnection::TOpsConnection;
  TDBCapabilities GetDBCapabilities() override { return {dbcPlaylistCaching, dbcStorageRedirection}; }
};

void BM_CacheRun24Hours(benchmark::State& state) {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::RegisterMusicDBItemClasses(env.Factory());
  RegisterPlaylistFilters(env.Factory());
  test::TMusicDBOnServer server("bench_cache");
  if (!server.Ready()) {
    state.SkipWithError(server.Error().c_str());
    return;
  }
  const std::string music = env.root.Path().string() + "/music/";
  std::filesystem::create_directories(music);
  // The storage's location is the folder that the file names below start with. The songs are only
  // names; no audio file is created.
  server.Psql("INSERT INTO storages (name, defaultLocation) VALUES ('Music', '" + music + "')");
  TRef<TBenchCachingConnection> db = MakeRef<TBenchCachingConnection>(env.Data(), server.ConnectionString());
  db->SetActiveSync();
  // A failed connect is read from the state afterwards, with the reason in the error message.
  if (db->GetState() != dsConnected) {
    state.SkipWithError(db->GetErrorMessage().c_str());
    return;
  }
  db->SetPlaylistCacheHours(kHours);
  const TDateTime today = EncodeDate(2024, 3, 5);
  const TDateTime now = today + EncodeTime(14, 20, 0, 0);
  for (int h = 0; h < kHours; ++h) {
    TRef<IPlaylist> playlist = env.Factory().GetModelCreators()->CreatePlaylist(env.Data());
    for (int i = 0; i < kEntries; ++i) {
      TRef<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(env.Data()).Get());
      item->SetFilename(music + "song" + std::to_string(h * kEntries + i) + ".mp3");
      item->SetTitle("Song " + std::to_string(i));
      item->SetArtist("Artist " + std::to_string(i % 7));
      item->SetDuration(180 + i);
      // The item is stored first, and what the save returns goes into the playlist, not the local
      // item.
      playlist->Add(TRef<IInterface>(db->SavePlaylistItemEx(TRef<IPlaylistItem>(item.Get()), {soAddItem}, "").Get()));
    }
    // A TDateTime counts days, so one hour is 1/24: the slots run from 14:20 today to 13:20
    // tomorrow.
    db->SavePlaylist(now + h / 24.0, 0, playlist);
  }

  // A thread that takes the update lock over and over, as a presenter's request would.
  std::atomic<bool> stop{false};
  std::atomic<int64_t> longestWaitUs{0};
  std::thread probe([&] {
    while (!stop.load()) {
      const auto asked = TClock::now();
      // The update body is empty, so the measured time is the wait for the lock plus the small
      // cost of taking and releasing it.
      InUpdate(*db, [] {});
      const int64_t waited = std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - asked).count();
      int64_t seen = longestWaitUs.load();
      // Raises the maximum. A failed exchange, which the weak form may also report for no reason,
      // reloads seen and the comparison is made again.
      while (waited > seen && !longestWaitUs.compare_exchange_weak(seen, waited)) {}
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<double> runs;
  for (auto _ : state) {
    const auto start = TClock::now();
    db->RunPlaylistCache(now);
    runs.push_back(std::chrono::duration<double>(TClock::now() - start).count());
  }
  // The probe uses db and the locals by reference, so it must be joined before db is released and
  // before the function returns.
  stop = true;
  probe.join();
  std::sort(runs.begin(), runs.end());
  state.counters["run_s_median"] = runs[runs.size() / 2];
  state.counters["run_s_max"] = runs.back();
  // Taken from the median run, not from an average of all runs: a median of 1.2 s gives 1200 / 24
  // = 50 ms an hour.
  state.counters["hour_ms_mean"] = runs[runs.size() / 2] * 1000 / kHours;
  state.counters["longest_lock_wait_ms"] = double(longestWaitUs.load()) / 1000;
  db = nullptr;
}
BENCHMARK(BM_CacheRun24Hours)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
