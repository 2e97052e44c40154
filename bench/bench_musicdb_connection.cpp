// A request through the music-database connection: GET of one configuration value on a SQLite
// library, the connection's lock taken per request, with its 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "musicdb/db_connection.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_connect_routes.h"
#include "support/music_db_fixture.h"

namespace {

using namespace tarvok;

// Times single requests through a database connection whose back end is a small test one on a
// SQLite library. The connection ignores the two strings passed to CreateBackend and opens the
// library it was given. It keeps only a reference to that library, so the library must outlive it;
// the benchmark ensures this by declaring the library first. Each request's time is collected and
// sorted for the percentiles.
class TBenchConnection : public TBaseDBConnection {
 public:
  TBenchConnection(const TRef<IInstanceData>& iInstance, const test::TMusicDBFile& iLibrary)
      : TBaseDBConnection(iInstance, 3600 * 1000), fLibrary(iLibrary) {}
  TDBCapabilities GetDBCapabilities() override { return {dbcStorageRedirection}; }
  TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
    return TRef<IDBBackend>(MakeRef<test::TConnectRoutesBackend>(fInstance, fLibrary.Connect()).Get());
  }

 private:
  const test::TMusicDBFile& fLibrary;
};

void BM_ConfigValueThroughConnection(benchmark::State& state) {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile lib;
  lib.Connect()->PrepareStatement("INSERT INTO config (name, value) VALUES ('x', 'value of x')")->ExecuteUpdatePrepared();
  TRef<TBenchConnection> db = MakeRef<TBenchConnection>(env.Data(), lib);
  db->SetActiveSync();
  std::vector<double> micros;
  // Room for all 20000 iterations registered below, so the vector never reallocates between
  // requests.
  micros.reserve(20000);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TRef<IPersistentStorage> reply = db->ProcessRequest("GET", "/config/x", nullptr, nullptr, nullptr);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(reply);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    // With 20000 sorted samples this is index 19800, so 199 slower requests lie above it.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(BM_ConfigValueThroughConnection)->Iterations(20000);

}  // namespace
