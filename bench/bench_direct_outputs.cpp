// Direct outputs against the device mixer, as an output's callback does the work at a 256-frame
// period (44.1 kHz): N stereo FLAC sources behind read-aheads of 500 ms, either each through a
// mixer stage of its own added into the output at its speaker pair (what the native output does for
// every played channel in direct access) or all through one device mixer that the callback pulls.
//
// BM_CallbackTime: the callbacks paced in real time for TARVOK_BENCH_SECONDS (default 3); the p50,
// p99 and worst wall time of one callback in microseconds, against the period of 5805 us.
// BM_SourcesBeforeXrun: the process pinned to 2 cores; the largest N whose callbacks all stay within
// the period and whose read-aheads never lack a frame, found by doubling, then bisecting.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "audio/buffered_source.h"
#include "audio/channel.h"
#include "audio/mixer.h"
#include "support/run_program.h"

namespace {

using namespace tarvok;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr int kPeriod = 256;
constexpr int kOutChans = 8;
constexpr int kFiles = 8;
constexpr int kFileSeconds = 60;
constexpr double kPeriodUs = 1e6 * kPeriod / kRate;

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

struct TFiles {
  std::filesystem::path Dir;
  std::vector<std::string> Paths;
  TFiles() {
    std::string name = (std::filesystem::temp_directory_path() / "tarvok-direct-XXXXXX").string();
    Dir = ::mkdtemp(name.data());
    for (int i = 0; i < kFiles; ++i) {
      const std::string file = (Dir / ("item" + std::to_string(i) + ".flac")).string();
      test::RunProgram({"sox", "-n", "-r", std::to_string(kRate), "-c", "2", file, "synth",
                        std::to_string(kFileSeconds), "pinknoise", "sine", std::to_string(300 + 50 * i), "vol", "0.1"});
      if (std::filesystem::exists(file)) Paths.push_back(file);
    }
  }
  ~TFiles() { std::filesystem::remove_all(Dir); }
};

TFiles& Files() {
  static TFiles files;
  return files;
}

// N sources, each at its own place in its file, and what the callback pulls.
struct TRig {
  std::vector<DWORD> Buffered;
  std::vector<DWORD> Stages;  // direct: one per source
  DWORD Mixer = 0;            // device mixer: all sources
  std::vector<float> Out = std::vector<float>(size_t(kPeriod) * kOutChans);
  std::vector<float> Scratch = std::vector<float>(size_t(kPeriod) * 2);

  TRig(int iCount, bool iDirect) {
    if (!iDirect) Mixer = BASS_Mixer_StreamCreate(kRate, kOutChans, 0);
    for (int i = 0; i < iCount; ++i) {
      const std::string& path = Files().Paths[size_t(i) % Files().Paths.size()];
      const DWORD decoder = BASS_StreamCreateFile(false, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
      BASS_ChannelSetPosition(decoder, BASS_ChannelSeconds2Bytes(decoder, double(i % 40)), BASS_POS_BYTE);
      const DWORD buffered = BufferedStreamCreate(decoder, 500);
      BufferedStreamPrebuffer(buffered, DWORD(BASS_ChannelSeconds2Bytes(buffered, 0.25)), 3000);
      Buffered.push_back(buffered);
      if (iDirect) {
        const DWORD stage = BASS_Mixer_StreamCreate(kRate, 2, 0);
        BASS_Mixer_StreamAddChannel(stage, buffered, BASS_MIXER_BUFFER);
        Stages.push_back(stage);
      } else {
        BASS_Mixer_StreamAddChannel(Mixer, buffered, BASS_MIXER_MATRIX | BASS_MIXER_BUFFER);
        std::vector<float> matrix(size_t(kOutChans) * 2, 0.0f);
        const int pair = i % (kOutChans / 2);
        matrix[size_t(2 * pair) * 2 + 0] = 1;
        matrix[size_t(2 * pair + 1) * 2 + 1] = 1;
        BASS_Mixer_ChannelSetMatrix(buffered, matrix);
      }
    }
  }
  ~TRig() {
    for (DWORD stage : Stages) BASS_StreamFree(stage);
    if (Mixer) BASS_StreamFree(Mixer);
    for (DWORD buffered : Buffered) BASS_StreamFree(buffered);
    audio::CollectEndedSources();
  }
  // One callback: what the output does with its played channels.
  void Callback() {
    audio::TMixingScope mixing;
    if (Mixer) {
      BASS_ChannelGetData(Mixer, Out.data(), DWORD(Out.size() * sizeof(float)));
      return;
    }
    std::fill(Out.begin(), Out.end(), 0.0f);
    for (size_t s = 0; s < Stages.size(); ++s) {
      BASS_ChannelGetData(Stages[s], Scratch.data(), DWORD(Scratch.size() * sizeof(float)));
      const int first = int(s % (kOutChans / 2)) * 2;
      for (int f = 0; f < kPeriod; ++f) {
        Out[size_t(f * kOutChans + first)] += Scratch[size_t(2 * f)];
        Out[size_t(f * kOutChans + first + 1)] += Scratch[size_t(2 * f + 1)];
      }
    }
  }
  QWORD Lacking() const {
    QWORD lacking = 0;
    for (DWORD buffered : Buffered) {
      QWORD frames = 0;
      BufferedStreamGetUnderruns(buffered, &frames, nullptr);
      lacking += frames;
    }
    return lacking;
  }
};

struct TRun {
  double P50 = 0, P99 = 0, Worst = 0;
  QWORD Lacking = 0;
};

double Seconds() {
  const char* env = std::getenv("TARVOK_BENCH_SECONDS");
  return env ? std::max(1, std::atoi(env)) : 3;
}

// Callbacks at real-time pace; the first 100 (the read-aheads settling) are not counted.
TRun Run(int iCount, bool iDirect) {
  TRig rig(iCount, iDirect);
  const auto period = std::chrono::nanoseconds(int64_t(kPeriodUs * 1000));
  const int warmUp = 100;
  const int callbacks = warmUp + int(Seconds() * kRate / kPeriod);
  std::vector<double> times;
  times.reserve(size_t(callbacks));
  QWORD lackingBefore = 0;
  auto deadline = Clock::now();
  for (int c = 0; c < callbacks; ++c) {
    if (c == warmUp) lackingBefore = rig.Lacking();
    const auto start = Clock::now();
    rig.Callback();
    if (c >= warmUp) times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    deadline = std::max(deadline + period, Clock::now());
    std::this_thread::sleep_until(deadline);
  }
  std::sort(times.begin(), times.end());
  TRun run;
  run.P50 = times[times.size() / 2];
  run.P99 = times[times.size() * 99 / 100];
  run.Worst = times.back();
  run.Lacking = rig.Lacking() - lackingBefore;
  return run;
}

void BM_CallbackTime(benchmark::State& state) {
  if (Files().Paths.empty()) {
    state.SkipWithError("sox could not make the FLAC files (scripts/install-deps)");
    return;
  }
  TRun run;
  for (auto _ : state) run = Run(int(state.range(0)), state.range(1) != 0);
  state.counters["p50_us"] = run.P50;
  state.counters["p99_us"] = run.P99;
  state.counters["worst_us"] = run.Worst;
  state.counters["period_us"] = kPeriodUs;
  state.counters["lacking_frames"] = double(run.Lacking);
}

bool PlaysWithoutXrun(int iCount, bool iDirect) {
  const TRun run = Run(iCount, iDirect);
  return run.Lacking == 0 && run.Worst < kPeriodUs;
}

void BM_SourcesBeforeXrun(benchmark::State& state) {
  if (Files().Paths.empty()) {
    state.SkipWithError("sox could not make the FLAC files (scripts/install-deps)");
    return;
  }
  PinToTwoCores();
  const bool direct = state.range(0) != 0;
  for (auto _ : state) {
    int good = 0, bad = 0;
    for (int n = 8; bad == 0 && n <= 1024; n *= 2) (PlaysWithoutXrun(n, direct) ? good : bad) = n;
    while (bad - good > std::max(1, good / 16)) {
      const int n = (good + bad) / 2;
      (PlaysWithoutXrun(n, direct) ? good : bad) = n;
    }
    state.counters["sources"] = good;
    state.counters["first_failing"] = bad;
  }
}

BENCHMARK(BM_CallbackTime)
    ->Args({32, 1})
    ->Args({32, 0})
    ->ArgNames({"sources", "direct"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_SourcesBeforeXrun)->Arg(1)->Arg(0)->ArgName("direct")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
