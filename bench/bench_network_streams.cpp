// Network streams on a local Icecast fed by ffmpeg (64 kbit/s MP3):
//
// BM_TenURLsThreeConsumers: 10 mounts, 3 consumers each pulling 20 ms every 20 ms as an output
// would, for TARVOK_BENCH_SECONDS (default 60): the process's CPU share, its resident memory and its
// thread count.
// BM_ReconnectAfterFeedReturns: the time from a dropped mount being listed again to the provider's
// "CONNECTION_ESTABLISHED".
// BM_OpenBesideUnreachable: a good URL's opening time alone and while an unreachable URL (a server
// that never answers) is being opened.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "classes/test_instance.h"
#include "sound/network_stream_provider.h"
#include "support/icecast_test_server.h"

namespace {

using namespace tarvok;
using Clock = std::chrono::steady_clock;

// User and system time of all threads of this process, the consumers' and the library's included;
// child processes are not counted. Callers take the difference of two readings.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status ("VmRSS", "Threads") as a number.
double Status(const std::string& iField) {
  // The colon is part of the comparison, so a field matches by its full name only. For a line such
  // as "VmRSS:   20480 kB", atof skips the blanks and stops at the unit, giving 20480; memory
  // fields are thus in kB. A field that is not found gives 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(iField + ":", 0) == 0) return std::atof(line.c_str() + iField.size() + 1);
  return 0;
}

int BenchSeconds() {
  const char* text = std::getenv("TARVOK_BENCH_SECONDS");
  // Text that is not a number reads as 0 and is raised to 1, so the measured span is never empty.
  return text ? std::max(1, std::atoi(text)) : 60;
}

// Pulls stream data the way an output's mixing thread does.
class TConsumer {
 public:
  explicit TConsumer(TRef<TBassStreamData> iData) : fData(std::move(iData)), fThread([this] { Run(); }) {}
  // The thread has to be joined before the members it uses go away. It checks the flag once per
  // round, so this normally waits for the rest of a 20 ms step.
  ~TConsumer() {
    fStop = true;
    fThread.join();
  }

 private:
  void Run() {
    // A fiftieth of a second is 20 ms: at 44,100 Hz in stereo, 882 frames or 1,764 floats. GetData
    // is given the size in bytes, four per float, here 7,056.
    std::vector<float> buffer(size_t(fData->GetSamplerate() / 50 * fData->GetChannelCount()));
    auto next = Clock::now();
    while (!fStop) {
      fData->GetData(buffer.data(), DWORD(buffer.size() * 4));
      // Steps from the previous deadline and not from the current time, so that delays do not add
      // up. After a late round the following ones run without a pause until they have caught up.
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  }
  TRef<TBassStreamData> fData;
  std::atomic<bool> fStop{false};
  // Declared last on purpose: members are initialised in this order, and the thread starts running
  // at once, so fData and fStop must already exist.
  std::thread fThread;
};

// Feeds all mounts first, then opens one provider per mount with three consumers on each, 30
// pulling threads in all, and lets them run for the set time.
void BM_TenURLsThreeConsumers(benchmark::State& state) {
  test::TIcecastTestServer icecast("admin", "bench", 10);
  if (!icecast.Started()) return state.SkipWithError(icecast.Error().c_str());
  for (int m = 0; m < 10; ++m)
    if (!icecast.Feed("/m" + std::to_string(m))) return state.SkipWithError(icecast.Error().c_str());
  auto instance = MakeRef<test::TTestInstance>();
  for (auto _ : state) {
    // Read once the feeds are up and before any provider exists, so the difference counts the
    // threads of providers and consumers, the 30 consumer threads among them.
    const double threadsBefore = Status("Threads");
    std::vector<TRef<IBassHTTPStreamDataProvider>> providers;
    std::vector<std::unique_ptr<TConsumer>> consumers;
    for (int m = 0; m < 10; ++m) {
      providers.push_back(GetNetworkStreamProvider(instance, icecast.URL() + "/m" + std::to_string(m)));
      for (int c = 0; c < 3; ++c)
        consumers.push_back(std::make_unique<TConsumer>(
            MakeRef<TBassStreamData>(instance, TRef<IBassStreamDataProvider>(providers.back().Get()), 10)));
    }
    // Taken after every stream is opened, which leaves the cost of opening out of the CPU share.
    const double cpu = ProcessCpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(BenchSeconds()));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Relative to one core: 15 s of processor time in 60 s gives 25, and several busy cores can
    // exceed 100. This and the next two counters are read while the consumers still run.
    state.counters["cpu_percent"] = 100.0 * (ProcessCpuSeconds() - cpu) / wall;
    state.counters["rss_MB"] = Status("VmRSS") / 1024.0;
    state.counters["threads_added"] = Status("Threads") - threadsBefore;
    // Joins the pulling threads before the benchmark lets go of the providers they read from.
    consumers.clear();
    providers.clear();
  }
}
BENCHMARK(BM_TenURLsThreeConsumers)->Iterations(1)->Unit(benchmark::kSecond);

// Drops and restores the feed in each round and follows the provider through its dynamic title.
// Only the wait after the mount's return is reported, as manual time.
void BM_ReconnectAfterFeedReturns(benchmark::State& state) {
  test::TIcecastTestServer icecast("admin", "bench");
  if (!icecast.Started() || !icecast.Feed("/live")) return state.SkipWithError(icecast.Error().c_str());
  auto instance = MakeRef<test::TTestInstance>();
  TRef<IBassHTTPStreamDataProvider> provider = GetNetworkStreamProvider(instance, icecast.URL() + "/live");
  // A plain pointer for reading the title; it stays valid because provider holds the object until
  // the function ends.
  auto* http = dynamic_cast<TBassHTTPStreamDataProvider*>(provider.Get());
  double total = 0;
  int rounds = 0;
  for (auto _ : state) {
    icecast.StopFeed();
    while (http->GetDynamicTitle() != "Connection lost") std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The mount comes back 1 s after the drop, when the first attempt is due.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    if (!icecast.Feed("/live")) return state.SkipWithError(icecast.Error().c_str());
    const auto back = Clock::now();
    // A title starting with "BASS_" counts as not yet connected, just like "Connection lost", so
    // the wait goes on until some other title appears.
    while (http->GetDynamicTitle() == "Connection lost" || http->GetDynamicTitle().rfind("BASS_", 0) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - back).count();
    state.SetIterationTime(seconds);
    total += seconds;
    ++rounds;
  }
  state.counters["reconnect_s"] = rounds ? total / rounds : 0;
}
BENCHMARK(BM_ReconnectAfterFeedReturns)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenBesideUnreachable(benchmark::State& state) {
  test::TIcecastTestServer icecast("admin", "bench");
  if (!icecast.Started() || !icecast.Feed("/live")) return state.SkipWithError(icecast.Error().c_str());
  // A server that accepts connections and never answers.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one when binding, and getsockname then writes it
  // back into address. Nothing calls accept: the kernel completes connections from the listen
  // queue, so a client connects and gets no reply.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(silent, 16);
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string dead = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/stream";
  auto instance = MakeRef<test::TTestInstance>();
  // The elapsed time is computed before provider is released, so letting go of the stream is not
  // timed.
  auto openGood = [&] {
    const auto start = Clock::now();
    TRef<IBassHTTPStreamDataProvider> provider = GetNetworkStreamProvider(instance, icecast.URL() + "/live");
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  double alone = 0, beside = 0;
  for (auto _ : state) {
    alone = openGood();
    // The explicit launch policy makes the opening start at once on its own thread; a deferred one
    // would run only at get(). Its expected failure is caught inside, as get() would otherwise
    // throw it again here.
    auto blocked = std::async(std::launch::async, [&] {
      try {
        GetNetworkStreamProvider(instance, dead);
      } catch (const std::exception&) {
      }
    });
    // A head start, so that the unreachable opening is already under way when the good one begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    beside = openGood();
    // Waits until the unreachable opening has given up, which also counts towards the framework's
    // time; the two counters hold the figures to compare.
    blocked.get();
  }
  ::close(silent);
  state.counters["alone_ms"] = alone * 1000;
  state.counters["beside_unreachable_ms"] = beside * 1000;
}
BENCHMARK(BM_OpenBesideUnreachable)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
