// Benchmark: making the playlist generator on a library of 100,000 items of 20,000 artists (every
// tenth item by two artists, 500 artist groups) with 1,000,000 hour-playlist rows, through a local
// connection on SQLite and on PostgreSQL over its local socket (goals: at most 1.0 s on SQLite and
// 1.5 s on PostgreSQL, counter "heap_MB" at most 150 MB); and the names per second of splitting and
// expanding the library's artist texts (counter "names_per_s", goal: at least 1,000,000).
// The counter "cpu_ms" is this process's own processor time per construction (the rest of the wall
// time is the database server's, or other processes' on a busy machine).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "classes/progress_indicator.h"
#include "classes/strings.h"
#include "platform/datetime.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/playlist_generator.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"

namespace tarvok {
namespace {

constexpr int kItems = 100000;
constexpr int kArtists = 20000;
constexpr int kPlaylistRows = 1000000;

int64_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return int64_t(info.uordblks) + int64_t(info.hblkhd);
}

double ProcessCPUMillis() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The rows, written by the database itself: twenty entries an hour going back from the start of 2024.
void FillGeneratorLibrary(const TRef<ISQLConnection>& iConnection, bool iPostgreSQL) {
  auto series = [&](int iCount) {
    return iPostgreSQL ? std::string(" FROM generate_series(1, ") + std::to_string(iCount) + ") AS n(i)"
                       : std::string(" FROM n");
  };
  auto numbers = [&](int iCount) {
    return iPostgreSQL ? std::string()
                       : "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                             std::to_string(iCount) + ") ";
  };
  const std::string artists = std::to_string(kArtists);
  const std::string slot =
      iPostgreSQL ? "TIMESTAMP '2024-01-01 00:00:00' - (i / 20) * INTERVAL '1 hour'"
                  : "strftime('%Y-%m-%d %H:%M:%S.000', '2024-01-01', '-' || (i / 20) || ' hours')";
  const std::vector<std::string> statements = {
      numbers(kItems) +
          "INSERT INTO items (idx, xmltype, title, artist, type, duration) SELECT i, 'File', 'Title ' || i, "
          "CASE WHEN i % 10 = 0 THEN 'Artist ' || (i % " + artists + ") || ' feat. Artist ' || ((i * 7) % " + artists +
          ") ELSE 'Artist ' || (i % " + artists + ") END, 'Music', 180" + series(kItems),
      numbers(1500) + "INSERT INTO artistgroups (idx, artist) SELECT i / 3, 'Artist ' || (i * 13)" + series(1500),
      numbers(kPlaylistRows) + "INSERT INTO playlist (station, subplaylist, slot, pos, item) SELECT 1, 0, " + slot +
          ", i % 20, (" + std::string(iPostgreSQL ? "i::bigint" : "i") + " * 7919) % " + std::to_string(kItems) + " + 1" + series(kPlaylistRows),
  };
  iConnection->BeginTransaction();
  for (const std::string& sql : statements) iConnection->PrepareStatement(sql)->ExecuteUpdatePrepared();
  iConnection->CommitTransaction();
  if (!iPostgreSQL) iConnection->PrepareStatement("ANALYZE")->ExecuteUpdatePrepared();
}

struct TGeneratorLibrary {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  std::unique_ptr<test::TMusicDBFile> file;
  std::unique_ptr<test::TMusicDBOnServer> server;
  TRef<test::TOpsConnection> connection;
  std::string error;

  explicit TGeneratorLibrary(bool iPostgreSQL) {
    test::RegisterMusicDBItemClasses(env.Factory());
    if (iPostgreSQL) {
      server = std::make_unique<test::TMusicDBOnServer>("bench_generator");
      if (!server->Ready()) {
        error = "no PostgreSQL server: " + server->Error();
        return;
      }
      FillGeneratorLibrary(server->Connect(), true);
      // The server's own vacuum reaches a bulk-loaded library later (its visibility map then lets the
      // index scans skip the table): done here by another client, so that the figures do not depend
      // on whether it happened during the run.
      server->Psql("VACUUM ANALYZE");
    } else {
      file = std::make_unique<test::TMusicDBFile>();
      FillGeneratorLibrary(file->Connect(), false);
    }
    connection = MakeRef<test::TOpsConnection>(env.Data(), iPostgreSQL ? server->ConnectionString()
                                                                      : file->ConnectionString());
    connection->SetActiveSync();
  }
};

TGeneratorLibrary& Library(bool iPostgreSQL) {
  static std::unique_ptr<TGeneratorLibrary> libraries[2];
  std::unique_ptr<TGeneratorLibrary>& library = libraries[iPostgreSQL ? 1 : 0];
  if (!library) library = std::make_unique<TGeneratorLibrary>(iPostgreSQL);
  return *library;
}

const TDateTime kReference = EncodeDate(2024, 1, 1);

// Argument 0: SQLite, 1: PostgreSQL; a few runs of the wall time, each long.
void OnBothDatabases(benchmark::internal::Benchmark* ioBenchmark) {
  ioBenchmark->ArgName("postgresql")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
}

// The generator with what the figures count.
class TBenchGenerator : public TDBPlaylistGenerator {
 public:
  using TDBPlaylistGenerator::TDBPlaylistGenerator;
  size_t Artists() const { return fArtistCache.size(); }
  size_t Titles() const { return fTitleCache.size(); }
  size_t Names(const std::vector<std::string>& iTexts) {
    size_t names = 0;
    for (const std::string& text : iTexts) names += ExpandArtistGroups(SplitArtist(text)).size();
    return names;
  }
};

void BM_GeneratorConstruction(benchmark::State& state) {
  TGeneratorLibrary& library = Library(state.range(0) != 0);
  if (!library.error.empty()) {
    state.SkipWithError(library.error.c_str());
    return;
  }
  double heapMB = 0, cpu = 0;
  size_t artists = 0, titles = 0;
  for (auto _ : state) {
    // The heap's figures walk malloc's bins, which takes long on a heap this size: outside the time.
    state.PauseTiming();
    const int64_t heapBefore = HeapInUse();
    const double cpuBefore = ProcessCPUMillis();
    state.ResumeTiming();
    auto generator = std::make_unique<TBenchGenerator>(
        library.env.Data(), TRef<IDBConnection>(library.connection.Get()), kReference, "", [] { return 1u; });
    state.PauseTiming();
    cpu += ProcessCPUMillis() - cpuBefore;
    heapMB = std::max(heapMB, double(HeapInUse() - heapBefore) / (1024.0 * 1024.0));
    artists = generator->Artists();
    titles = generator->Titles();
    generator.reset();
    state.ResumeTiming();
  }
  state.counters["heap_MB"] = heapMB;
  state.counters["cpu_ms"] = cpu / double(state.iterations());
  state.counters["artists"] = double(artists);
  state.counters["titles"] = double(titles);
}
BENCHMARK(BM_GeneratorConstruction)
->Apply(OnBothDatabases);

// The two last-use requests of a construction on their own (counters "artists_ms", "titles_ms"): the
// database's share of the construction.
void BM_LastUseRequests(benchmark::State& state) {
  TGeneratorLibrary& library = Library(state.range(0) != 0);
  if (!library.error.empty()) {
    state.SkipWithError(library.error.c_str());
    return;
  }
  double millis[2] = {};
  const char* paths[2] = {"/artists/", "/titles/"};
  for (auto _ : state) {
    for (int p = 0; p < 2; ++p) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(library.connection->ProcessRequest(
          "GET", paths[p], nullptr, NewStrings({"get=lastuse", "reference=2024-01-01T00:00:00"}), nullptr));
      millis[p] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
  }
  state.counters["artists_ms"] = millis[0] / double(state.iterations());
  state.counters["titles_ms"] = millis[1] / double(state.iterations());
}
BENCHMARK(BM_LastUseRequests)
->Apply(OnBothDatabases);

// Splitting and expanding every artist text of the library, as the last uses and the picks do.
void BM_SplitAndExpandArtists(benchmark::State& state) {
  TGeneratorLibrary& library = Library(false);
  TBenchGenerator generator(library.env.Data(), TRef<IDBConnection>(library.connection.Get()), kReference, "");
  std::vector<std::string> texts;
  for (int i = 1; i <= kItems; ++i)
    texts.push_back(i % 10 == 0 ? "Artist " + std::to_string(i % kArtists) + " feat. Artist " +
                                      std::to_string((i * 7) % kArtists)
                                : "Artist " + std::to_string(i % kArtists));
  size_t names = 0;
  for (auto _ : state) names += generator.Names(texts);
  state.counters["names_per_s"] = benchmark::Counter(double(names), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SplitAndExpandArtists)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
