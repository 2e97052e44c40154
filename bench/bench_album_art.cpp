// Benchmark: the album-art cache. A cover served from the cache (goal: p95 at most 1 ms, counter
// "p95_ms"), the first read of an MP3 file with a 500 KB cover, tag and store (at most 20 ms), and the
// pruning of a cache of 100,000 rows, half of them stale, when the service is made (at most 200 ms).
#include <benchmark/benchmark.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/sql_connection.h"
#include "instance/album_art_service.h"
#include "services/test_tarvok_instance.h"
#include "support/run_program.h"
#include "test_util.h"

namespace {

using namespace tarvok;
namespace fs = std::filesystem;

// A short MP3 file in iFolder with a front cover of iCoverBytes bytes, changed an hour ago.
std::string MakeCoveredMP3(const fs::path& iFolder, size_t iCoverBytes) {
  const std::string file = (iFolder / "cover.mp3").string();
  test::TProgramResult made = test::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                "sine=duration=1", "-c:a", "libmp3lame", file});
  if (!made.started || made.exitCode != 0) throw std::runtime_error("ffmpeg failed: " + made.err);
  std::string cover(iCoverBytes, '\0');
  for (size_t i = 0; i < cover.size(); ++i) cover[i] = static_cast<char>((i * 2654435761u) >> 11);
  TagLib::MPEG::File mp3(file.c_str(), false);
  auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
  frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  frame->setMimeType("image/jpeg");
  frame->setPicture(TagLib::ByteVector(cover.data(), static_cast<unsigned>(cover.size())));
  mp3.ID3v2Tag(true)->addFrame(frame);
  mp3.save();
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  return file;
}

void BM_AlbumArtFromCache(benchmark::State& state) {
  test::TInstanceOnRoot<test::TServicesTestInstance> host;
  const std::string file = MakeCoveredMP3(host.root.Path(), 30 * 1024);
  TRef<TAlbumArtService> service = MakeRef<TAlbumArtService>(host.Data());
  std::string mime;
  TRef<IInlineData> data;
  if (!service->ExtractArtwork(file, mime, data)) state.SkipWithError("no cover");
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    service->ExtractArtwork(file, mime, data);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) state.counters["p95_ms"] = times[times.size() * 95 / 100];
}
BENCHMARK(BM_AlbumArtFromCache)->Unit(benchmark::kMicrosecond);

void BM_AlbumArtFirstRead500KB(benchmark::State& state) {
  test::TInstanceOnRoot<test::TServicesTestInstance> host;
  const std::string file = MakeCoveredMP3(host.root.Path(), 500 * 1024);
  TRef<TAlbumArtService> service = MakeRef<TAlbumArtService>(host.Data());
  std::string mime;
  TRef<IInlineData> data;
  int minutes = 0;
  for (auto _ : state) {
    // A change after the last store makes the row stale: the tag is read and the row replaced.
    state.PauseTiming();
    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::minutes(++minutes));
    state.ResumeTiming();
    if (!service->ExtractArtwork(file, mime, data)) state.SkipWithError("no cover");
  }
}
BENCHMARK(BM_AlbumArtFirstRead500KB)->Unit(benchmark::kMillisecond);

void BM_AlbumArtPrune100000(benchmark::State& state) {
  test::TInstanceOnRoot<test::TServicesTestInstance> host;
  const std::string cache = (host.root.Path() / "AlbumArt.db").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(cache);
    {
      TRef<ISQLConnection> db = CreateSQLConnection("DriverID=SQLite;Synchronous=off;Database=" + cache);
      db->PrepareStatement("CREATE TABLE albumart (filename VARCHAR NOT NULL PRIMARY KEY, mimetype VARCHAR NOT "
                           "NULL, lastaccess TIMESTAMP NOT NULL, data BLOB)")
          ->ExecuteUpdatePrepared();
      db->PrepareStatement(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
            "INSERT INTO albumart SELECT '/srv/music/' || i || '.mp3', 'image/jpeg', "
            "datetime('now', 'localtime', CASE WHEN i % 2 = 0 THEN '-40 days' ELSE '-1 days' END), "
            "randomblob(200) FROM n")
          ->ExecuteUpdatePrepared();
    }
    state.ResumeTiming();
    TRef<TAlbumArtService> service = MakeRef<TAlbumArtService>(host.Data());
    benchmark::DoNotOptimize(service.Get());
  }
}
BENCHMARK(BM_AlbumArtPrune100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
