// Peak data: level 0 of a 60-minute 128 kbit/s MP3 (goal: at least 200x real time on the one core
// of the analyzer's worker), GetData of 1,920 values from memory (a waveform's repaint, in
// microseconds), the cache's reads and writes of one 16 KiB block per second, FillCache of 1,000
// rows, and a purge among 100,000 rows (half of them older than 14 days).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "classes/factory.h"
#include "playlist/file_playlist_item.h"
#include "processing/graphical_cueing_module.h"
#include "processing/peak_analyzer.h"
#include "sound/sound_test_instance.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

// Times the peak analyzer and the cueing module's peak cache, each benchmark on its own TWorld
// over one temporary folder shared by the process. The analyzer benchmarks give a file to Analyzer
// and poll GetData through WaitComplete until the values are there. The cache benchmarks call the
// module directly, and the set, get and fill runs use different file names so that their rows stay
// apart. Preparing files and rows stays outside the timed part.
constexpr double kSeconds = 60 * 60;

const std::filesystem::path& Folder() {
  static std::filesystem::path dir = [] {
    // mkdtemp overwrites the six X's in place, so the template has to be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvok-bench-XXXXXX").string();
    std::filesystem::path d = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(d / "config");
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return d;
  }();
  return dir;
}

// Encoded on the first call and reused afterwards, about 57.6 MB (16,000 bytes x 3,600 s). The
// path comes back even if the encoder wrote nothing, so the caller has to test for the file.
const std::filesystem::path& Hour() {
  static std::filesystem::path mp3 = [] {
    const std::filesystem::path path = Folder() / "hour.mp3";
    test::RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                      "anoisesrc=d=" + std::to_string(int(kSeconds)) + ":c=pink:a=0.3:r=44100", "-ac", "2", "-c:a",
                      "libmp3lame", "-b:a", "128k", path.string()});
    return path;
  }();
  return mp3;
}

// An instance on the bench folder; with the module, its cache lies there.
struct TWorld {
  TRef<test::TSoundTestInstance> Instance = test::TSoundTestInstance::Create(Folder().string());
  TRef<TGraphicalCueingModule> Module;
  explicit TWorld(bool iWithModule) {
    Instance->GetFactory()->RegisterClass(IPeakAnalyzer::IID, CreateAdapter<TBassPeakAnalyzer>(), 0);
    if (iWithModule) {
      Module = MakeRef<TGraphicalCueingModule>(TRef<IInstanceData>(Instance.Get()));
      Instance->AddModule(TRef<IModule>(Module.Get()));
    }
  }
  ~TWorld() { Instance->Finalize(); }
  // Builds a new item and a new analyzer on each call, through the class registered in the
  // constructor, so a benchmark pass never inherits an analyzer that has already decoded.
  TRef<IPeakAnalyzer> Analyzer(const std::filesystem::path& iFile, double iDuration) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(TRef<IInstanceData>(Instance.Get()));
    item->SetFilename(iFile.string());
    item->SetDuration(iDuration);
    TRef<IPeakAnalyzer> analyzer = CreateFactoryObject<IPeakAnalyzer>(Instance->GetFactory());
    analyzer->Initialize(TRef<IPlaylistItem>(item.Get()));
    return analyzer;
  }
};

// Asks from position 0 until GetData returns true, sleeping 1 ms between tries. 600,000 tries make
// the limit at least ten minutes, after which the caller gets false.
bool WaitComplete(IPeakAnalyzer& iAnalyzer, double iResolution, TSingleArray& ioValues) {
  for (int i = 0; i < 600000; ++i) {
    if (iAnalyzer.GetData(0, iResolution, ioValues)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void BM_PeakLevel0OfAnHourMP3(benchmark::State& state) {
  // The first call to Hour encodes the file, so it has to happen before the timed loop.
  if (!std::filesystem::exists(Hour())) {
    state.SkipWithError("no MP3 (ffmpeg with lame needed)");
    return;
  }
  TWorld world(false);  // no cache: every pass decodes
  double audio = 0;
  for (auto _ : state) {
    TRef<IPeakAnalyzer> analyzer = world.Analyzer(Hour(), kSeconds);
    TSingleArray values(4096);
    // The resolution is in values per second: 4096 / 3600 is about 1.14, so the 4,096 values span
    // the whole hour and not just its start.
    if (!WaitComplete(*analyzer, 4096 / kSeconds, values)) state.SkipWithError("not complete");
    audio += kSeconds;
  }
  // A rate counter is divided by the elapsed time: two passes add up 7,200 s of audio, so a run of
  // 36 s reports 200.
  state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
  state.counters["goal_x_realtime"] = 200;
}
// The decoding runs on the analyzer's worker while this thread mostly sleeps, so only wall time
// gives a meaningful rate.
BENCHMARK(BM_PeakLevel0OfAnHourMP3)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_GetData1920Values(benchmark::State& state) {
  // A 10-minute view of an hour (level 1, partly served by level 0 and the next finer level).
  const std::filesystem::path wav = Folder() / "ten.wav";
  test::RunProgram({"sox", "-r", "44100", "-c", "2", "-n", wav.string(), "synth", "600", "pinknoise"});
  TWorld world(false);
  TRef<IPeakAnalyzer> analyzer = world.Analyzer(wav, 600);
  TSingleArray values(1920);
  // This gives 12.8 values per second, so 1,920 values cover 150 s, and the timed call below reads
  // from 120 s to 270 s.
  const double resolution = 1920 / 600.0 * 4;  // 7,680 values over the file: level 1
  if (!WaitComplete(*analyzer, resolution, values)) state.SkipWithError("not complete");
  for (auto _ : state) benchmark::DoNotOptimize(analyzer->GetData(120, resolution, values));
}
BENCHMARK(BM_GetData1920Values)->Unit(benchmark::kMicrosecond);

void BM_CacheSetPeakData(benchmark::State& state) {
  TWorld world(true);
  TPeakData block;
  block.fill(0.5f);
  int64_t n = 0;
  for (auto _ : state) {
    // The block number runs from 0 to 7 and starts again, so the keys stay the same eight however
    // many iterations run.
    world.Module->SetPeakData("file:///bench/set.mp3", 3, int32_t(n % 8), block);
    ++n;
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_CacheSetPeakData)->Unit(benchmark::kMicrosecond);

void BM_CacheGetPeakData(benchmark::State& state) {
  TWorld world(true);
  TPeakData block;
  block.fill(0.5f);
  for (int i = 0; i < 8; ++i) world.Module->SetPeakData("file:///bench/get.mp3", 3, i, block);
  int64_t n = 0;
  for (auto _ : state) {
    if (!world.Module->GetPeakData("file:///bench/get.mp3", 3, int32_t(n % 8), 0, block)) state.SkipWithError("miss");
    ++n;
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_CacheGetPeakData)->Unit(benchmark::kMicrosecond);

// Receives the rows that FillCache hands over and only counts them, which keeps the cost of a real
// analyzer out of the measurement.
class TCountingAnalyzer : public TUpdateObject, public virtual IPeakAnalyzer {
 public:
  using TUpdateObject::TUpdateObject;
  void Initialize(const TRef<IPlaylistItem>&) override {}
  TPeakAnalyzerState GetState() override { return pasUninitialized; }
  bool GetData(double, double, TSingleArray&) override { return false; }
  void SetCacheData(int32_t, int32_t, const TPeakData&) override { ++Count; }
  void ClearCache() override {}
  int64_t Count = 0;
};

void BM_CacheFill1000Rows(benchmark::State& state) {
  TWorld world(true);
  TPeakData block;
  block.fill(0.25f);
  for (int i = 0; i < 1000; ++i) world.Module->SetPeakData("file:///bench/fill.mp3", 10, i, block);
  TRef<TCountingAnalyzer> analyzer = MakeRef<TCountingAnalyzer>(TRef<IInstanceData>(world.Instance.Get()));
  for (auto _ : state) world.Module->FillCache("file:///bench/fill.mp3", TRef<IPeakAnalyzer>(analyzer.Get()), 0);
  // Three iterations must give exactly 3,000. The library may call this function several times,
  // storing the same 1,000 keys again, so the check also fails if a key is held twice.
  if (analyzer->Count != int64_t(state.iterations()) * 1000) state.SkipWithError("rows missing");
}
BENCHMARK(BM_CacheFill1000Rows)->Unit(benchmark::kMillisecond);

void BM_CachePurgeAmong100000Rows(benchmark::State& state) {
  TWorld world(true);
  // A fixed date keeps the age of the fixed row stamps: 14 days earlier is 17 November, so the
  // rows of 11 November are due and those of 30 November stay.
  TDateTime now = EncodeDate(2026, 12, 1);
  world.Module->SetClock([&now] { return now; });
  const std::string file = world.Module->GetCacheFile();
  TPeakData block;
  block.fill(0.5f);
  for (auto _ : state) {
    // A purge uses up the old rows, so each pass rebuilds the file untimed.
    state.PauseTiming();
    std::filesystem::remove(file);
    world.Module->SetPeakData("seed", 0, 0, block);  // the schema, and the first purge of the process
    // 100,000 rows without block data (the disk would hold 1.6 GB otherwise): half 20 days old.
    test::RunProgram({"sqlite3", file,
                      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
                      "INSERT INTO peakdata2 SELECT 'file:///bench/' || (i / 100) || '.mp3', 10, i % 100, "
                      "CASE WHEN i % 2 = 0 THEN '2026-11-11 00:00:00.000' ELSE '2026-11-30 00:00:00.000' END, NULL "
                      "FROM n"});
    // TDateTime counts days, so this is two hours; the clock reads the variable by reference and
    // moves with it.
    now += 1.0 / 12;  // past the hour: this store purges
    state.ResumeTiming();
    world.Module->SetPeakData("fresh", 0, 0, block);
  }
}
BENCHMARK(BM_CachePurgeAmong100000Rows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tarvok
