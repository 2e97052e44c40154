// AutoCue and normalisation: the three positions of a 5-minute 128 kbit/s MP3 (goal: at most 100 ms,
// decoding at most 20 % of the file, which the counter "vs_full_decode" estimates as the search's
// time over a whole decode's), and the peak of a 60-minute MP3 (goal: at least 300x real time), each
// with the growth of the process's peak memory (goal: one search buffer, about 1 MB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "processing/autocue.h"
#include "sound/sound_test_instance.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

// The folder is made on the first call and shared by both benchmarks. It holds the generated MP3
// files and is also the root each TWorld gives its test instance, which is why the config
// subfolder is created along with it.
const std::filesystem::path& Folder() {
  static std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvok-bench-XXXXXX").string();
    std::filesystem::path d = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(d / "config");
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return d;
  }();
  return dir;
}

// iSeconds of pink noise between 2 s of silence at each end.
std::filesystem::path NoiseMP3(const std::string& iName, int iSeconds) {
  const std::filesystem::path path = Folder() / iName;
  // The name alone decides whether a file is reused: a second call with the same name but another
  // length returns the file already there.
  if (std::filesystem::exists(path)) return path;
  // The silence adds 4 s to iSeconds: 296 gives a file of 300 s, five minutes, and 3596 gives 3600
  // s, one hour.
  test::RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                    "anoisesrc=d=" + std::to_string(iSeconds) + ":c=pink:a=0.3:r=44100,adelay=2s:all=1,apad=pad_dur=2",
                    "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", path.string()});
  return path;
}

// On Linux ru_maxrss is a high-water mark in KiB that does not fall when memory is freed, so the
// difference of two readings shows only growth beyond the earlier peak.
long PeakRSSKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Instance is declared before Module because Module's initialiser uses it. The destructor body
// finalises the instance while both references are still held.
struct TWorld {
  TRef<test::TSoundTestInstance> Instance = test::TSoundTestInstance::Create(Folder().string());
  TRef<TAutoCueModule> Module = MakeRef<TAutoCueModule>(TRef<IInstanceData>(Instance.Get()));
  TWorld() { Instance->AddModule(TRef<IModule>(Module.Get())); }
  ~TWorld() { Instance->Finalize(); }
  TRef<TBassAutoCueEngine> Engine() { return MakeRef<TBassAutoCueEngine>(TRef<IInstanceData>(Instance.Get())); }
};

double FullDecodeMs(const std::filesystem::path& iFile) {
  const auto start = std::chrono::steady_clock::now();
  const HSTREAM h = BASS_StreamCreateFile(false, iFile.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  std::vector<float> buffer(262144);
  // Adding 1 folds both ends into one test: the error value 0xFFFFFFFF wraps to 0 and an empty
  // read becomes 1, so either stops the loop, while a full block of 1048576 bytes continues it.
  while (BASS_ChannelGetData(h, buffer.data(), DWORD(buffer.size() * 4)) + 1 > 1) {
  }
  BASS_StreamFree(h);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_AutoCueOfA5MinuteMP3(benchmark::State& state) {
  const std::filesystem::path file = NoiseMP3("five.mp3", 296);
  TWorld world;
  TRef<TBassAutoCueEngine> engine = world.Engine();
  const double fullMs = FullDecodeMs(file);
  // Read after the full decode, so that what the decode added to the peak is not counted as the
  // search's.
  const long rssBefore = PeakRSSKiB();
  double totalMs = 0;
  int runs = 0;
  for (auto _ : state) {
    double in = 0, fade = 0, out = 0;
    const auto start = std::chrono::steady_clock::now();
    engine->SearchAutoCue(file.string(), true, true, true, -200, -30, -200, in, fade, out);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(ms / 1e3);
    totalMs += ms;
    ++runs;
    benchmark::DoNotOptimize(out);
  }
  // The mean search time over one full decode: 20 runs taking 600 ms in all against a decode of
  // 300 ms give 0.1.
  state.counters["vs_full_decode"] = totalMs / runs / fullMs;
  state.counters["rss_growth_kib"] = double(PeakRSSKiB() - rssBefore);
}
BENCHMARK(BM_AutoCueOfA5MinuteMP3)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PeakLevelOfAnHourMP3(benchmark::State& state) {
  const std::filesystem::path file = NoiseMP3("hour.mp3", 3596);
  TWorld world;
  TRef<TBassAutoCueEngine> engine = world.Engine();
  const long rssBefore = PeakRSSKiB();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(engine->GetPeakLevel(MakeRef<TLocalFileData>(file.string()), nullptr));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
  }
  // Uses the time of the last iteration: 12 s for the 3600 s file gives 300.
  state.counters["x_real_time"] = 3600.0 / seconds;
  state.counters["rss_growth_kib"] = double(PeakRSSKiB() - rssBefore);
}
BENCHMARK(BM_PeakLevelOfAnHourMP3)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
