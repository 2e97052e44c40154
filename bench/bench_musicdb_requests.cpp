// The SQL back end's request frame: matching mixed paths against the route table, and GET /ping
// through a back end on a SQLite library, with its 99th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "classes/instance_data.h"
#include "classes/progress_indicator.h"
#include "musicdb/sql_db_backend.h"
#include "musicdb/sqlite_db_backend.h"
#include "support/music_db_fixture.h"

namespace {

using namespace tarvok;

// Method points to a string literal, so copies can share it; Path is a string of its own because
// MixedPaths writes a number into it.
struct TSample {
  const char* Method;
  std::string Path;
};

// 10,000 paths of every family, a few of which find no route.
std::vector<TSample> MixedPaths() {
  // Each kind is drawn with about equal chance, so the two without a route make up around 2 in 15
  // of the paths, some 1,300 of 10,000.
  const std::vector<TSample> kinds = {
      {"GET", "/ping"},
      {"GET", "/items/%d"},
      {"GET", "/items/%d/folders"},
      {"GET", "/playlists/2024/3/5/%d/0"},
      {"GET", "/playlists/2024/3/5/%d/0/count"},
      {"GET", "/campaigns/"},
      {"GET", "/search/%d"},
      {"GET", "/reverselookup"},
      {"PUT", "/items/%d"},
      {"PUT", "/playlists/2024/3/5/%d/0/attributes"},
      {"POST", "/studio/playlistlog/start"},
      {"POST", "/delete/folders/%d/items/"},
      {"DELETE", "/transitiontemplates/%d"},
      {"DELETE", "/stations/%d/config/x"},  // no route
      {"GET", "/unknown/%d"},                 // no route
  };
  // The fixed seed makes the same list in every run, so results can be compared between builds.
  std::mt19937 random(42);
  std::vector<TSample> paths;
  for (int i = 0; i < 10000; ++i) {
    TSample sample = kinds[random() % kinds.size()];
    const size_t at = sample.Path.find("%d");
    // Replaces the one placeholder by a number from 0 to 23, so "/items/%d" may become
    // "/items/17". Paths without a placeholder stay as they are and draw no second number.
    if (at != std::string::npos) sample.Path.replace(at, 2, std::to_string(random() % 24));
    paths.push_back(sample);
  }
  return paths;
}

// One iteration matches the whole list, which is built before the loop. A path without a route
// throws, and the catch sits inside the inner loop so that the rest of the list still runs; the
// cost of those exceptions is part of the result.
void BM_MatchMixedPaths(benchmark::State& state) {
  const std::vector<TSample> paths = MixedPaths();
  const TSQLRouteTable& table = TSQLRouteTable::Standard();
  for (auto _ : state) {
    for (const TSample& sample : paths) {
      try {
        benchmark::DoNotOptimize(table.Match(sample.Method, sample.Path).Number);
      } catch (const EInvalidRequest&) {
      }
    }
  }
  // Time per item is the time per request.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}
BENCHMARK(BM_MatchMixedPaths)->Unit(benchmark::kMillisecond);

// The library is declared before the back end and so outlives it. Each request is timed singly,
// because the percentiles need the separate samples.
void BM_PingOnSQLite(benchmark::State& state) {
  test::TMusicDBFile lib;
  TRef<IDBBackend> backend = MakeRef<TSQLiteDBBackend>(nullptr, lib.Connect(), TDBBackendOptions{});
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TRef<IPersistentStorage> reply = backend->ProcessRequest("GET", "/ping", "1", ulDJ, nullptr, nullptr, nullptr, nullptr);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(reply);
  }
  std::sort(micros.begin(), micros.end());
  // Picks by index from the sorted samples: with 20,000 of them the p50 is element 10,000 and the
  // p99 element 19,800.
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(BM_PingOnSQLite)->Iterations(20000);

}  // namespace
