// An Icecast source connection of the streaming encoder in real time (MP3 128 to a local Icecast
// server, the silent output pulling the graph): the CPU time of the process and its encoder
// programs and the resident memory one connection adds; the resident memory while the server is
// held by SIGSTOP for 60 s (goal: the queue's bound plus 8 MiB); and the time from an encoder
// program's death to the connection's next attempt (goal: within "ConnectDelay"). Each runs once:
// the figures are wall-clock measurements of a live system.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "classes/test_instance.h"
#include "processing/live_streaming.h"
#include "processing/shoutcast_connection.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;

double ResidentMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
  return 0;
}

double CpuSeconds(int iWho) {
  rusage u{};
  ::getrusage(iWho, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The encoder programs this process started.
std::string EncoderPids() { return test::RunProgram({"pgrep", "-P", std::to_string(::getpid()), "lame"}).out; }

int CountLines(test::TLogCapture& iLog, const std::string& iPart) {
  int n = 0;
  for (const auto& [category, text] : iLog.Entries()) n += text.find(iPart) != std::string::npos;
  return n;
}

void BM_IcecastMp3Connection(benchmark::State& state) {
  for (auto _ : state) {
    test::TIcecastTestServer icecast("admin", "adminpw", 4, "hackme");
    if (!icecast.Started()) {
      state.SkipWithError(icecast.Error().c_str());
      return;
    }
    test::TLiveStreamingWorld world;
    test::TLogCapture log;
    world.PlayTone();
    std::this_thread::sleep_for(2s);
    const double rssBefore = ResidentMiB();
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    auto conn = world.AddConnection<TIcecastEncoderConnection>(icecast, [](TIcecastEncoderConnection& x) {
      x.SetMount("live");
      x.SetPassword("hackme");
      x.SetConnectDelay(5);
    });
    world.Encoder().Connect(false);
    if (!test::WaitUntil([&] { return conn->GetState() == ecsConnected; })) {
      state.SkipWithError("the connection did not come up");
      return;
    }
    // CPU of this process and of the encoder program over 10 s of streaming (the program's share
    // is read from /proc, as it runs on).
    const std::string pid = EncoderPids();
    auto programCpu = [&] {
      std::ifstream in("/proc/" + std::to_string(std::atoi(pid.c_str())) + "/stat");
      std::string field;
      for (int i = 1; i <= 13 && in >> field; ++i) {
      }
      long utime = 0, stime = 0;
      in >> utime >> stime;
      return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    };
    const double programBefore = programCpu();
    const double cpuStart = CpuSeconds(RUSAGE_SELF);
    std::this_thread::sleep_for(10s);
    state.counters["process_cpu_percent"] = (CpuSeconds(RUSAGE_SELF) - cpuStart) / 10 * 100;
    state.counters["encoder_cpu_percent"] = (programCpu() - programBefore) / 10 * 100;
    state.counters["rss_added_MiB"] = ResidentMiB() - rssBefore;
    (void)cpuBefore;

    // The server held for 60 s: the most resident memory meanwhile, over what it was before.
    const double rssHeld = ResidentMiB();
    double most = rssHeld;
    icecast.Pause(true);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      most = std::max(most, ResidentMiB());
      std::this_thread::sleep_for(200ms);
    }
    icecast.Pause(false);
    state.counters["rss_growth_server_stopped_MiB"] = most - rssHeld;
    state.counters["write_timeouts"] = CountLines(log, "Encoder write timeout");
    if (!test::WaitUntil([&] { return conn->GetState() == ecsConnected && !EncoderPids().empty(); }, 60s)) {
      state.SkipWithError("the connection did not come back");
      return;
    }

    // The encoder program dies: the time to the next attempt.
    const int attempts = CountLines(log, "Encoder connecting to");
    const int losses = CountLines(log, "Lost encoder connection");
    const auto killed = std::chrono::steady_clock::now();
    ::kill(std::atoi(EncoderPids().c_str()), SIGKILL);
    test::WaitUntil([&] { return CountLines(log, "Lost encoder connection") > losses; }, 30s);
    const auto lost = std::chrono::steady_clock::now();
    test::WaitUntil([&] { return CountLines(log, "Encoder connecting to") > attempts; }, 30s);
    const auto attempt = std::chrono::steady_clock::now();
    state.counters["death_to_loss_s"] = std::chrono::duration<double>(lost - killed).count();
    state.counters["death_to_attempt_s"] = std::chrono::duration<double>(attempt - killed).count();
    state.counters["connect_delay_s"] = 5;
    state.counters["reconnect_delay_s"] = 1;
    world.Encoder().Disconnect();
  }
}
BENCHMARK(BM_IcecastMp3Connection)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tarvok
