// Item listings through the SQL back end on a library of 1,000,000 items with 3 attributes each and
// 2,000,000 hour-playlist rows of one station, on SQLite and on PostgreSQL over its local socket:
// the search over 200 terms that find 1 to 100 items each, GET /items/ of a folder of 10,000 items
// with its JSON text (with the growth of the process's peak memory) and the reverse lookup of a file, each with its
// 95th percentile. TARVOK_BENCH_ITEMS makes a smaller library for a quick run.
// TARVOK_BENCH_SQLITE_LIBRARY names a SQLite library file kept between runs: made and filled when
// it is missing, read as it is when it exists (filling 1,000,000 items takes minutes); give each run
// the TARVOK_BENCH_ITEMS it was made with.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "musicdb/postgresql_db_backend.h"
#include "musicdb/sqlite_db_backend.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "listing_library.h"

namespace {

using namespace tarvok;

using bench::FillListingLibrary;
using bench::kFolderItems;
using bench::KeptSQLiteLibrary;
using bench::LibraryItems;

constexpr int kTerms = 200;

// The process's own processor time (user and system), in milliseconds: on PostgreSQL the rest of
// a listing's time is the server's.
double ProcessCPUMillis() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double PeakMemoryMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

struct TListingLibrary {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  std::unique_ptr<test::TMusicDBFile> file;
  std::unique_ptr<test::TMusicDBOnServer> server;
  TRef<TSQLDBBackend> backend;
  double indexBuildSeconds = 0;
  std::string error;

  explicit TListingLibrary(bool iPostgreSQL) {
    test::RegisterMusicDBItemClasses(env.Factory());
    TRef<ISQLConnection> sql;
    bool fill = true;
    if (!iPostgreSQL && !KeptSQLiteLibrary().empty()) {
      fill = !std::filesystem::exists(KeptSQLiteLibrary());
      sql = CreateSQLConnection("DriverID=SQLite;Database=" + KeptSQLiteLibrary());
      if (fill) test::CreateMusicDB22(sql, TSQLDialect::SQLite);
    } else if (!iPostgreSQL) {
      file = std::make_unique<test::TMusicDBFile>();
      sql = file->Connect();
    } else {
      server = std::make_unique<test::TMusicDBOnServer>("bench_listings");
      if (!server->Ready()) {
        error = "no PostgreSQL server: " + server->Error();
        return;
      }
      sql = server->Connect();
    }
    if (fill) FillListingLibrary(sql, iPostgreSQL, LibraryItems());
    // The first connection builds the search index.
    const auto start = std::chrono::steady_clock::now();
    if (iPostgreSQL) {
      backend = TRef<TSQLDBBackend>(MakeRef<TPostgreSQLDBBackend>(env.Data(), sql, TDBBackendOptions{}).Get());
      // The server's own vacuum reaches a bulk-loaded library some time later (its visibility map then
      // lets index scans skip the table): done here, so that the figures do not depend on whether it
      // happened during the run.
      sql->PrepareStatement("VACUUM ANALYZE")->ExecuteUpdatePrepared();
    } else {
      backend = TRef<TSQLDBBackend>(MakeRef<TSQLiteDBBackend>(env.Data(), sql, TDBBackendOptions{}).Get());
      sql->PrepareStatement("ANALYZE")->ExecuteUpdatePrepared();
    }
    indexBuildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  TRef<IPersistentStorage> Get(const std::string& iPath, const std::vector<std::string>& iParameters) {
    return backend->ProcessRequest("GET", iPath, "1", ulReadOnly, nullptr, nullptr, NewStrings(iParameters), nullptr);
  }
  std::string Text(const std::string& iSQL) {
    TRef<ISQLResultSet> rows = backend->GetConnection()->PrepareStatement(iSQL)->ExecuteQueryPrepared();
    return rows->First() ? rows->GetString(1) : std::string();
  }
};

// One library per dialect for all benchmarks of the run: it takes minutes to make.
TListingLibrary& Library(bool iPostgreSQL) {
  static std::unique_ptr<TListingLibrary> libraries[2];
  std::unique_ptr<TListingLibrary>& library = libraries[iPostgreSQL ? 1 : 0];
  if (!library) library = std::make_unique<TListingLibrary>(iPostgreSQL);
  return *library;
}

void ReportPercentiles(benchmark::State& state, std::vector<double>& ioMillis) {
  std::sort(ioMillis.begin(), ioMillis.end());
  if (ioMillis.empty()) return;
  state.counters["p50_ms"] = ioMillis[ioMillis.size() / 2];
  state.counters["p95_ms"] = ioMillis[std::min(ioMillis.size() - 1, ioMillis.size() * 95 / 100)];
  state.counters["max_ms"] = ioMillis.back();
}

double MillisSince(std::chrono::steady_clock::time_point iStart) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - iStart).count();
}

void BM_Search(benchmark::State& state) {
  TListingLibrary& lib = Library(state.range(0) == 1);
  if (!lib.backend) {
    state.SkipWithError(lib.error.c_str());
    return;
  }
  // Terms of 5 to 7 characters out of random stored titles, artists and attribute values: each finds
  // its own item and the few others that hold the same characters.
  std::mt19937 random(42);
  const int items = LibraryItems();
  std::vector<std::string> terms;
  int minFound = 1 << 30, maxFound = 0;
  while (static_cast<int>(terms.size()) < kTerms) {
    const std::string id = std::to_string(1 + random() % items);
    const int kind = static_cast<int>(terms.size() % 3);
    const std::string text =
        kind == 0   ? lib.Text("SELECT title FROM items WHERE idx=" + id)
        : kind == 1 ? lib.Text("SELECT artist FROM items WHERE idx=" + id)
                    : lib.Text("SELECT value FROM item_attributes WHERE item=" + id + " AND name='Mood'");
    const size_t length = 5 + random() % 3;
    std::string term = text.substr(1 + random() % (text.size() - length), length);
    const int found = lib.Get("/search", {"term=" + term})->AsArray()->GetCount();
    if (found < 1 || found > 100) continue;
    minFound = std::min(minFound, found);
    maxFound = std::max(maxFound, found);
    terms.push_back(term);
  }
  std::vector<double> millis;
  size_t next = 0;
  for (auto _ : state) {
    const std::string& term = terms[next++ % terms.size()];
    const auto start = std::chrono::steady_clock::now();
    TRef<IPersistentStorage> reply = lib.Get("/search", {"term=" + term});
    millis.push_back(MillisSince(start));
    benchmark::DoNotOptimize(reply);
  }
  ReportPercentiles(state, millis);
  state.counters["found_min"] = minFound;
  state.counters["found_max"] = maxFound;
  state.counters["index_build_s"] = lib.indexBuildSeconds;
}
BENCHMARK(BM_Search)->Arg(0)->Arg(1)->ArgName("sqlite0_pg1")->Iterations(600)->Unit(benchmark::kMillisecond);

void BM_FolderListing(benchmark::State& state) {
  TListingLibrary& lib = Library(state.range(0) == 1);
  if (!lib.backend) {
    state.SkipWithError(lib.error.c_str());
    return;
  }
  const double memoryBefore = PeakMemoryMB();
  // What the client waits for: the reply and its JSON text, as the server sends it.
  std::vector<double> millis, replyMillis;
  int listed = 0;
  size_t bytes = 0;
  const double cpuBefore = ProcessCPUMillis();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TRef<IPersistentStorage> reply = lib.Get("/items/", {"folder=1"});
    replyMillis.push_back(MillisSince(start));
    const std::string text = reply->AsJSon(false, false);
    millis.push_back(MillisSince(start));
    bytes = text.size();
    listed = reply->AsArray()->GetCount();
  }
  state.counters["cpu_ms_per_listing"] = (ProcessCPUMillis() - cpuBefore) / std::max<size_t>(1, millis.size());
  state.counters["peak_memory_growth_mb"] = PeakMemoryMB() - memoryBefore;
  ReportPercentiles(state, millis);
  std::sort(replyMillis.begin(), replyMillis.end());
  if (!replyMillis.empty()) state.counters["reply_p50_ms"] = replyMillis[replyMillis.size() / 2];
  state.counters["items"] = listed;
  state.counters["json_mb"] = bytes / 1e6;
  // The text written from the listing's rows is the text of its value tree (after the memory
  // figure: the tree is what the listing no longer makes).
  TRef<IPersistentStorage> reply = lib.Get("/items/", {"folder=1"});
  const std::string flat = reply->AsJSon(false, false);
  reply->AsArray()->GetItem(0);
  state.counters["text_of_tree"] = flat == reply->AsJSon(false, false);
}
BENCHMARK(BM_FolderListing)->Arg(0)->Arg(1)->ArgName("sqlite0_pg1")->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ReverseLookup(benchmark::State& state) {
  TListingLibrary& lib = Library(state.range(0) == 1);
  if (!lib.backend) {
    state.SkipWithError(lib.error.c_str());
    return;
  }
  std::mt19937 random(9);
  const int items = LibraryItems();
  std::vector<double> millis;
  int misses = 0;
  for (auto _ : state) {
    // Stored as "Music\<n>\File <i>.mp3"; asked for in another case with slashes.
    const int item = 1 + static_cast<int>(random() % items);
    const std::string name = "music/" + std::to_string(item % 100) + "/FILE " + std::to_string(item) + ".MP3";
    const auto start = std::chrono::steady_clock::now();
    TRef<IPersistentStorage> reply = lib.Get("/reverselookup", {"storage=1", "filename=" + name});
    millis.push_back(MillisSince(start));
    if (reply->GetType() != TPersistentType::ptObject) ++misses;
  }
  ReportPercentiles(state, millis);
  state.counters["misses"] = misses;
}
BENCHMARK(BM_ReverseLookup)->Arg(0)->Arg(1)->ArgName("sqlite0_pg1")->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace
