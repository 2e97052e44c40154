// Device benchmark: a JACK client on a dummy-driver server (256-frame periods at 48 kHz) whose process
// callback pulls a mixer of 64 playing buffered sources (and, as a baseline, of none); reports the
// callback's duration (p50, p99, max; wall and thread CPU time), the pulls that slept inside, and
// the under-runs (server xruns and frames the sources lacked)
// over the run. The second argument adds a control thread that meanwhile builds and frees 1,000
// items (a buffered source with an effect each) spread over the run and changes the effects of the
// playing sources (envelope nodes, an echo's delay, a compressor added and removed): its p99 should
// stay within 10 % of the run without that thread. Control 2 is a thread that, every millisecond,
// changes a playing source's volume (set or slide) and an effect's parameters and asks a source's
// tags, length and position; the periods a pull left a source silent because another thread held
// it are counted (missed_periods), and should stay 0.
// TARVOK_BENCH_SECONDS sets the run length (default 60 s).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "audio/buffered_source.h"
#include "audio/channel.h"
#include "audio/devices.h"

extern char** environ;

namespace {

using namespace tarvok;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;

std::string WavImage(int seconds, double hz) {
  const int64_t frames = int64_t(seconds) * kRate;
  std::vector<float> s(size_t(frames) * 2);
  for (int64_t f = 0; f < frames; ++f) s[size_t(2 * f)] = s[size_t(2 * f + 1)] = 0.01f * float(std::sin(2 * M_PI * hz * f / kRate));
  std::string img;
  auto u32 = [&](uint32_t v) { img.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { img.append(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = uint32_t(s.size() * 4);
  img += "RIFF";
  u32(36 + bytes);
  img += "WAVEfmt ";
  u32(16);
  u16(3);
  u16(2);
  u32(kRate);
  u32(kRate * 8);
  u16(8);
  u16(32);
  img += "data";
  u32(bytes);
  img.append(reinterpret_cast<const char*>(s.data()), bytes);
  return img;
}

// Each pull's wall time, its thread CPU time and whether the thread slept inside it (a voluntary
// context switch: a wait on a lock or the kernel). On a loaded machine without real-time rights the
// wall time also holds the preemptions that other threads, the process's own among them, cause; the
// CPU time and the sleeps do not.
struct TTimes {
  std::vector<float> us = std::vector<float>(size_t(1) << 22);
  std::vector<float> cpuUs = std::vector<float>(size_t(1) << 22);
  std::atomic<size_t> n{0};
  std::atomic<uint64_t> slept{0};
  DWORD mixer = 0;
};

double ThreadCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

long VoluntarySwitches() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return r.ru_nvcsw;
}

DWORD Pull(bool, DWORD, void* buffer, DWORD length, void* user) {
  auto* t = static_cast<TTimes*>(user);
  const long switches = VoluntarySwitches();
  const double cpu = ThreadCpuUs();
  const auto a = Clock::now();
  const DWORD got = BASS_ChannelGetData(t->mixer, buffer, length);
  const auto b = Clock::now();
  const double cpuUsed = ThreadCpuUs() - cpu;
  if (VoluntarySwitches() != switches) t->slept.fetch_add(1, std::memory_order_relaxed);
  const size_t i = t->n.fetch_add(1, std::memory_order_relaxed);
  if (i < t->us.size()) {
    t->us[i] = float(std::chrono::duration<double, std::micro>(b - a).count());
    t->cpuUs[i] = float(cpuUsed);
  }
  return got == 0xFFFFFFFF ? 0 : got;
}

void BM_JackCallback(benchmark::State& state) {
  const int kSources = int(state.range(0));
  const bool churn = state.range(1) == 1;
  const bool everyMs = state.range(1) == 2;
  const char* env = std::getenv("TARVOK_BENCH_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 60;
  const std::string server = "tarvok-bench-" + std::to_string(getpid());
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  std::vector<std::string> args = {"jackd", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "jackd", &fa, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  if (pid == 0) {
    state.SkipWithError("jackd cannot be started");
    return;
  }
  JackSetServers({server});
  JackSetChannelCounts(2, 0);
  BASS_ASIO_DEVICEINFO di;
  for (int i = 0; i < 100 && !BASS_ASIO_GetDeviceInfo(0, &di); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const std::string image = WavImage(seconds + 10, 440);
  TTimes times;
  times.mixer = BASS_Mixer_StreamCreate(kRate, 2, 0);
  std::vector<HSTREAM> sources;
  for (int i = 0; i < kSources; ++i) {
    HSTREAM dec = BASS_StreamCreateFile(true, image.data(), 0, image.size(), BASS_STREAM_DECODE);
    HSTREAM buf = BufferedStreamCreate(dec, 2000);
    BufferedStreamPrebuffer(buf, kRate * 8, 10000);
    BASS_Mixer_StreamAddChannel(times.mixer, buf, 0);
    sources.push_back(buf);
  }
  // Every playing source carries a volume envelope with nodes and an echo, in both runs, so that the
  // runs differ only by the control thread, not by the work the effects do in the pull (an envelope
  // without nodes costs nothing).
  std::vector<HFX> envelopes, echoes;
  for (HSTREAM s : sources) {
    envelopes.push_back(BASS_ChannelSetFX(s, BASS_FX_BFX_VOLUME_ENV, 0));
    const BASS_BFX_ENV_NODE nodes[] = {{0, 1.0f}, {1.0, 0.7f}, {3.0, 1.0f}};
    const BASS_BFX_VOLUME_ENV env{BASS_BFX_CHANALL, 3, nodes, true};
    BASS_FXSetParameters(envelopes.back(), &env);
    echoes.push_back(BASS_ChannelSetFX(s, BASS_FX_BFX_ECHO3, 1));
    const BASS_BFX_ECHO3 e{1.0f, 0.1f, 0.05f, BASS_BFX_CHANALL};
    BASS_FXSetParameters(echoes.back(), &e);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> built{0};
  auto control = [&] {
    // Paced by a schedule, not a fixed pause, so that the 1,000 items fit in the run (building one
    // takes time of its own).
    const auto pause = std::chrono::microseconds(int64_t(seconds) * 1000000 * 9 / 10 / 1000);
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; !stop.load(); ++i) {
      if (i < 1000) {
        HSTREAM dec = BASS_StreamCreateFile(true, image.data(), 0, image.size(), BASS_STREAM_DECODE);
        HSTREAM buf = BufferedStreamCreate(dec, 500);
        const HFX amp = BASS_ChannelSetFX(buf, BASS_FX_BFX_VOLUME, 0);
        const BASS_BFX_VOLUME v{BASS_BFX_CHANALL, 0.5f};
        BASS_FXSetParameters(amp, &v);
        BufferedStreamPrebuffer(buf, kRate * 8 / 10, 10000);
        BASS_StreamFree(buf);
        built.fetch_add(1);
      }
      if (!sources.empty()) {
        const size_t k = size_t(i) % sources.size();
        const BASS_BFX_ENV_NODE nodes[] = {{0, 1.0f}, {1.0 + i % 7, 0.7f}, {3.0 + i % 5, 1.0f}};
        const BASS_BFX_VOLUME_ENV env{BASS_BFX_CHANALL, 3, nodes, true};
        BASS_FXSetParameters(envelopes[k], &env);
        const BASS_BFX_ECHO3 e{1.0f, 0.1f, 0.02f + 0.01f * float(i % 4), BASS_BFX_CHANALL};
        BASS_FXSetParameters(echoes[k], &e);
        const HFX comp = BASS_ChannelSetFX(sources[k], BASS_FX_BFX_COMPRESSOR2, 2);
        const BASS_BFX_COMPRESSOR2 c{0, -10, 2, 10, 100, BASS_BFX_CHANALL};
        BASS_FXSetParameters(comp, &c);
        BASS_ChannelRemoveFX(sources[k], comp);
      }
      std::this_thread::sleep_until(begin + pause * (i + 1));
    }
  };
  auto fastControl = [&] {
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; !stop.load() && !sources.empty(); ++i) {
      const size_t k = size_t(i) % sources.size();
      if (i % 2 == 0)
        BASS_ChannelSetAttribute(sources[k], BASS_ATTRIB_VOL, 0.5f + 0.5f * float(i % 3) / 2.0f);
      else
        BASS_ChannelSlideAttribute(sources[k], BASS_ATTRIB_VOL, 0.5f + 0.1f * float(i % 5), 20);
      const BASS_BFX_ECHO3 e{1.0f, 0.1f, 0.02f + 0.01f * float(i % 4), BASS_BFX_CHANALL};
      BASS_FXSetParameters(echoes[k], &e);
      BASS_ChannelGetTags(sources[k], BASS_TAG_META);
      BASS_ChannelGetLength(sources[k], BASS_POS_BYTE);
      BASS_ChannelGetPosition(sources[k], BASS_POS_BYTE);
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(i + 1));
    }
  };
  for (auto _ : state) {
    const uint64_t missedBefore = audio::MissedPeriods();
    if (!BASS_ASIO_Init(0, 0)) {
      state.SkipWithError("the JACK server did not come up");
      break;
    }
    BASS_ASIO_ChannelEnable(false, 0, &Pull, &times);
    BASS_ASIO_ChannelJoin(false, 1, 0);
    BASS_ASIO_Start(0, 0);
    std::thread churner;
    if (churn) churner = std::thread(control);
    if (everyMs) churner = std::thread(fastControl);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    if (churner.joinable()) churner.join();
    BASS_ASIO_Stop();
    TDeviceStats st;
    BASS_ASIO_GetDeviceStats(&st);
    BASS_ASIO_Free();
    const size_t n = std::min(times.n.load(), times.us.size());
    std::vector<float> v(times.us.begin(), times.us.begin() + long(n));
    std::sort(v.begin(), v.end());
    std::vector<float> cpu(times.cpuUs.begin(), times.cpuUs.begin() + long(n));
    std::sort(cpu.begin(), cpu.end());
    QWORD lacking = 0;
    for (HSTREAM s : sources) {
      QWORD frames = 0, events = 0;
      BufferedStreamGetUnderruns(s, &frames, &events);
      lacking += frames;
    }
    if (!v.empty()) {
      state.counters["callbacks"] = double(n);
      state.counters["p50_us"] = v[n / 2];
      state.counters["p99_us"] = v[std::min(n - 1, n * 99 / 100)];
      state.counters["max_us"] = v.back();
      state.counters["cpu_p50_us"] = cpu[n / 2];
      state.counters["cpu_p99_us"] = cpu[std::min(n - 1, n * 99 / 100)];
      state.counters["pulls_that_slept"] = double(times.slept.load());
      state.counters["period_us"] = 256.0 * 1e6 / kRate;
    }
    state.counters["xruns"] = double(st.underruns);
    state.counters["missed_periods"] = double(audio::MissedPeriods() - missedBefore);
    state.counters["source_underrun_frames"] = double(lacking);
    state.counters["seconds"] = seconds;
    state.counters["items_built"] = double(built.load());
  }
  for (HSTREAM s : sources) BASS_StreamFree(s);
  BASS_StreamFree(times.mixer);
  JackSetServers({});
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

BENCHMARK(BM_JackCallback)
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({64, 2})
    ->Args({0, 0})
    ->ArgNames({"sources", "control"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
