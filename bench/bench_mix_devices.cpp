// Mix playback devices under load: N item sources (mono FLAC files at 48 kHz, so each joins through
// a matrix) built on a mixer device with read-ahead, the device's level meter attached, pulled in
// 10 ms blocks the way an output's callback pulls its mixer.
//
// BM_SourceCost: the process's CPU time (the pulling thread and the read-ahead worker that decodes)
// per source and second of audio, rendered as fast as the reader keeps up.
// BM_SourcesBeforeUnderrun: the process pinned to 2 cores, blocks pulled at real-time pace; the
// largest number of sources that plays TARVOK_BENCH_SECONDS (default 5) without a source lacking a
// frame or a block's pull taking more than its 10 ms of CPU, found by doubling, then bisecting.
// Both with and without the tempo stage (tempo 5 %).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "audio/buffered_source.h"
#include "audio/mixer.h"
#include "sound/mix_source.h"
#include "sound/mixing_outputs.h"
#include "sound/sound_test_instance.h"
#include "support/run_program.h"

namespace {

using namespace tarvok;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int64_t kBlock = kRate / 100;  // 10 ms
constexpr int kFiles = 8;
constexpr int kFileSeconds = 120;

// Pins the whole process (threads made later inherit it) to the first two cores it may use.
void PinToTwoCores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
  cpu_set_t two;
  CPU_ZERO(&two);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  sched_setaffinity(0, sizeof(two), &two);
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class TBenchManager : public TInterfacedObject, public virtual IBassManager {
 public:
  TBassOptions GetOptions() override { return Options.load(); }
  std::atomic<TBassOptions> Options{0};
  int32_t GetDefaultRecordingPrebufferLength() override { return 0; }
  TRef<IPlaybackDevice> GetNoPlaybackDevice() override { return nullptr; }
  DWORD GetCreateFlags(const TRef<IPlaylistItem>&) override { return 0; }
};

// The physical output: a 48 kHz stereo mixer that the benchmark pulls.
class TBenchOutput : public TUpdateObject, public virtual IAudioDeviceAccess {
 public:
  explicit TBenchOutput(const TRef<IInstanceData>& iInstance)
      : TUpdateObject(iInstance), Mixer(BASS_Mixer_StreamCreate(kRate, 2, 0)) {}
  ~TBenchOutput() override { BASS_StreamFree(Mixer); }
  DWORD AcquireDevice(int) override { return Mixer; }
  void ReleaseDevice(int) override {}
  TRef<ILevelInfo> GetLevelInfo(int) override { return nullptr; }
  const DWORD Mixer;
};

// One instance, device and set of files for the whole run.
struct TWorld {
  std::filesystem::path Dir;
  std::vector<std::string> Files;
  TRef<test::TSoundTestInstance> Instance;
  TRef<TBenchManager> Manager = MakeRef<TBenchManager>();
  TRef<TBenchOutput> Output;
  TRef<TBassMixerPlaybackDevice> Device;
  TRef<ILevelInfo> Meter;
  TRef<IBassMixer> Hold;

  TWorld() {
    std::string name = (std::filesystem::temp_directory_path() / "tarvok-mixdev-XXXXXX").string();
    Dir = ::mkdtemp(name.data());
    std::filesystem::create_directories(Dir / "config");
    for (int i = 0; i < kFiles; ++i) {
      const std::string file = (Dir / ("item" + std::to_string(i) + ".flac")).string();
      test::RunProgram({"sox", "-n", "-r", std::to_string(kRate), "-c", "1", file, "synth",
                        std::to_string(kFileSeconds), "pinknoise", "sine", std::to_string(300 + 50 * i), "vol", "0.1"});
      if (std::filesystem::exists(file)) Files.push_back(file);
    }
    Instance = test::TSoundTestInstance::Create((Dir).string(), "playout");
    Instance->GetClients()->Add(static_cast<IBassManager*>(Manager.Get()));
    Output = MakeRef<TBenchOutput>(TRef<IInstanceData>(Instance.Get()));
    Device = MakeRef<TBassMixerPlaybackDevice>(
        TRef<IInstanceData>(Instance.Get()),
        TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(Output.Get()),
                              .DeviceClass = "BENCH",
                              .ID = "BENCH",
                              .DisplayName = "Bench output",
                              .Summary = "",
                              .SourceBufferMs = kRealTimeSourceBufferMs});
    Hold = Device->GetMixer();  // the sub-mixer stays between the runs
    Meter = Device->GetLevelInfo(0);
  }
  ~TWorld() {
    Meter = nullptr;
    Hold = nullptr;
    Device = nullptr;
    Output = nullptr;
    Instance->GetClients()->Remove(static_cast<IBassManager*>(Manager.Get()));
    Instance->Finalize();
    std::filesystem::remove_all(Dir);
  }

  // Started sources, each at its own place in its file so that no two read alike.
  std::vector<TRef<TBassMixCueableSource>> Sources(int iCount, bool iTempo) {
    std::vector<TRef<TBassMixCueableSource>> sources;
    Manager->Options = iTempo ? OptionBit(boPitching) : 0;
    for (int i = 0; i < iCount; ++i) {
      TRef<IAudioSource> built = Device->BuildFileSource(nullptr, Files[size_t(i) % Files.size()]);
      auto* source = dynamic_cast<TBassMixCueableSource*>(built.Get());
      source->SetPosition(double(i % 50));
      if (iTempo) source->SetTempo(5);
      sources.emplace_back(source);
    }
    for (auto& source : sources) source->Start();
    return sources;
  }
};

TWorld& World() {
  static TWorld world;
  return world;
}

QWORD LackingFrames(const std::vector<TRef<TBassMixCueableSource>>& iSources) {
  QWORD lacking = 0;
  for (const auto& source : iSources) {
    QWORD frames = 0;
    BufferedStreamGetUnderruns(source->GetBufferedChannel(), &frames, nullptr);
    lacking += frames;
  }
  return lacking;
}

void BM_SourceCost(benchmark::State& state) {
  TWorld& world = World();
  if (world.Files.empty()) {
    state.SkipWithError("sox could not make the FLAC files (scripts/install-deps)");
    return;
  }
  const int count = int(state.range(0));
  const bool tempo = state.range(1) != 0;
  auto sources = world.Sources(count, tempo);
  std::vector<float> block(size_t(kBlock) * 2);
  TLevelArray levels;
  const double cpuBefore = ProcessCpuSeconds();
  int64_t blocks = 0;
  for (auto _ : state) {
    BASS_ChannelGetData(world.Output->Mixer, block.data(), DWORD(block.size() * sizeof(float)));
    world.Meter->GetLevels(levels);
    ++blocks;
    // Never faster than the reader decodes: a real output waits for its next period anyway.
    if (blocks % 10 == 0)
      for (const auto& source : sources)
        BufferedStreamPrebuffer(source->GetBufferedChannel(), DWORD(kBlock * 4 * 20), 1000);
  }
  const double audioSeconds = double(blocks) / 100.0;
  state.counters["cpu_ms_per_source_second"] = 1000.0 * (ProcessCpuSeconds() - cpuBefore) / (audioSeconds * count);
  state.counters["lacking_frames"] = double(LackingFrames(sources));
}

// The pulling thread's CPU time in ms.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// True when iCount sources played the run without a lacking frame and without a block whose pull
// took more CPU time than its 10 ms (a late wake-up of this thread, which other programs on a shared
// machine cause and a real-time output thread would not suffer, does not count).
bool PlaysWithoutUnderrun(int iCount, bool iTempo, double iSeconds, double& oWorstBlockMs, QWORD& oLacking) {
  TWorld& world = World();
  auto sources = world.Sources(iCount, iTempo);
  std::vector<float> block(size_t(kBlock) * 2);
  TLevelArray levels;
  const auto period = std::chrono::microseconds(10000);
  // The first half second is not counted: every tempo stage primes its stretcher in its first
  // pull, which on air happens one item at a time, not for all sources in one block.
  const int64_t warmUp = 50;
  const int64_t blocks = warmUp + int64_t(iSeconds * 100);
  QWORD lackingBefore = 0;
  oWorstBlockMs = 0;
  auto deadline = Clock::now();
  for (int64_t b = 0; b < blocks; ++b) {
    if (b == warmUp) lackingBefore = LackingFrames(sources);
    const double start = ThreadCpuMs();
    BASS_ChannelGetData(world.Output->Mixer, block.data(), DWORD(block.size() * sizeof(float)));
    world.Meter->GetLevels(levels);
    if (b >= warmUp) oWorstBlockMs = std::max(oWorstBlockMs, ThreadCpuMs() - start);
    deadline = std::max(deadline + period, Clock::now());
    std::this_thread::sleep_until(deadline);
  }
  oLacking = LackingFrames(sources) - lackingBefore;
  sources.clear();
  audio::CollectEndedSources();
  return oLacking == 0 && oWorstBlockMs < 10.0;
}

void BM_SourcesBeforeUnderrun(benchmark::State& state) {
  TWorld& world = World();
  if (world.Files.empty()) {
    state.SkipWithError("sox could not make the FLAC files (scripts/install-deps)");
    return;
  }
  const bool tempo = state.range(0) != 0;
  const char* env = std::getenv("TARVOK_BENCH_SECONDS");
  const double seconds = env ? std::max(1, std::atoi(env)) : 5;
  for (auto _ : state) {
    int good = 0, bad = 0;
    double worst = 0;
    QWORD lacking = 0;
    // Doubling up to the first failure, then halving the step between the last good and it.
    for (int n = 4; bad == 0 && n <= 4096; n *= 2) (PlaysWithoutUnderrun(n, tempo, seconds, worst, lacking) ? good : bad) = n;
    const QWORD lackingAtFailure = lacking;
    const double worstAtFailure = worst;
    while (bad - good > std::max(1, good / 16)) {
      const int n = (good + bad) / 2;
      (PlaysWithoutUnderrun(n, tempo, seconds, worst, lacking) ? good : bad) = n;
    }
    PlaysWithoutUnderrun(std::max(good, 1), tempo, seconds, worst, lacking);
    state.counters["first_failing"] = bad;
    state.counters["failing_lacking_frames"] = double(lackingAtFailure);
    state.counters["failing_worst_block_cpu_ms"] = worstAtFailure;
    state.counters["sources"] = good;
    state.counters["worst_block_cpu_ms"] = worst;
  }
}

[[maybe_unused]] const bool kPinned = (PinToTwoCores(), true);

BENCHMARK(BM_SourceCost)
    ->ArgsProduct({{1, 16, 64}, {0, 1}})
    ->ArgNames({"sources", "tempo"})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SourcesBeforeUnderrun)->Arg(0)->Arg(1)->ArgName("tempo")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
