// The built-in stream server beside Icecast 2.4, in the same run, on loopback at 128 kbit/s.
//
// BM_StreamServer/<N> and BM_Icecast/<N>: N listeners (epoll, in this process) on a server in a
// process of its own (ours: a child of this one, fed 16,000 bytes a second; Icecast: fed by ffmpeg
// encoding a sine at 128 kbit/s in real time). Over TARVOK_BENCH_SECONDS (default 10) after a 2 s
// warm-up: the server process's CPU share and so its listeners per core, its resident memory per
// listener, the p99 of each listener's lag behind the listener furthest ahead (sampled every 100 ms),
// the listeners that got nothing for a whole second (stalls), and the time to the first byte of the
// stream for 100 further listeners (median and p99). Icecast runs with a burst of 0 as the test
// server configures it, so its first byte waits for the source's next block.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "processing/stream_server.h"
#include "support/background_program.h"
#include "support/icecast_test_server.h"
#include "test_util.h"

namespace {

using namespace tarvok;
using namespace std::chrono_literals;
using BenchClock = std::chrono::steady_clock;

constexpr double kRate = 16000;  // bytes a second at 128 kbit/s

int BenchSeconds() {
  const char* s = std::getenv("TARVOK_BENCH_SECONDS");
  return s ? std::max(1, std::atoi(s)) : 10;
}

// CPU seconds and resident kB of a process.
double ProcessCpu(pid_t iPid) {
  std::ifstream in("/proc/" + std::to_string(iPid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}
double ProcessRssKb(pid_t iPid) {
  std::ifstream in("/proc/" + std::to_string(iPid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6);
  return 0;
}

// Our server in a child process, until the object goes.
class TServerChild {
 public:
  TServerChild() {
    int ports[2];
    if (::pipe(ports) != 0) return;
    fPid = ::fork();
    if (fPid == 0) {
      ::close(ports[0]);
      TStreamServerSettings settings;
      settings.Address = "127.0.0.1";
      settings.Port = 0;
      TStreamServer server(settings, nullptr);
      const int port = server.GetPort();
      [[maybe_unused]] auto w = ::write(ports[1], &port, sizeof port);
      std::vector<uint8_t> block(160, 0x55);
      auto next = BenchClock::now();
      for (;;) {  // until SIGKILL
        server.Write(block.data(), block.size());
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    }
    ::close(ports[1]);
    if (::read(ports[0], &fPort, sizeof fPort) != sizeof fPort) fPort = 0;
    ::close(ports[0]);
  }
  ~TServerChild() {
    if (fPid > 0) {
      ::kill(fPid, SIGKILL);
      ::waitpid(fPid, nullptr, 0);
    }
  }
  pid_t Pid() const { return fPid; }
  int Port() const { return fPort; }

 private:
  pid_t fPid = -1;
  int fPort = 0;
};

int ConnectListener(int iPort, const std::string& iPath) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(iPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string request = "GET " + iPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

double Percentile(std::vector<double> iValues, double iP) {
  if (iValues.empty()) return 0;
  std::sort(iValues.begin(), iValues.end());
  return iValues[std::min(iValues.size() - 1, size_t(iP * double(iValues.size())))];
}

struct TRunResult {
  double ListenersPerCore = 0, RssPerListenerKb = 0, LagP99Ms = 0, TtfbP50Ms = 0, TtfbP99Ms = 0;
  int Stalls = 0, Connected = 0;
};

// Time to the first byte after the header, for 100 listeners one after another.
void MeasureFirstBytes(int iPort, const std::string& iPath, TRunResult& ioResult) {
  std::vector<double> times;
  char buf[8192];
  for (int i = 0; i < 100; ++i) {
    const auto start = BenchClock::now();
    const int fd = ConnectListener(iPort, iPath);
    if (fd < 0) continue;
    std::string got;
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, size_t(n));
      const size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos && got.size() > end + 4) {
        times.push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - start).count());
        break;
      }
    }
    ::close(fd);
  }
  ioResult.TtfbP50Ms = Percentile(times, 0.5);
  ioResult.TtfbP99Ms = Percentile(times, 0.99);
}

TRunResult Run(pid_t iServer, int iPort, const std::string& iPath, int iListeners) {
  TRunResult result;
  const double rssBefore = ProcessRssKb(iServer);
  std::vector<int> fds;
  for (int i = 0; i < iListeners; ++i)
    if (int fd = ConnectListener(iPort, iPath); fd >= 0) fds.push_back(fd);
  result.Connected = int(fds.size());
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  for (size_t i = 0; i < fds.size(); ++i) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &e);
  }
  std::vector<uint64_t> bytes(fds.size(), 0), lastSecond(fds.size(), 0);
  std::vector<double> lags;
  std::vector<epoll_event> events(1024);
  static char buf[65536];
  const auto start = BenchClock::now();
  const auto warm = start + 2s, end = warm + std::chrono::seconds(BenchSeconds());
  auto nextSample = warm, nextSecond = warm;
  double cpuAtWarm = 0;
  bool measuring = false;
  while (BenchClock::now() < end) {
    const int n = ::epoll_wait(ep, events.data(), int(events.size()), 10);
    for (int k = 0; k < n; ++k) {
      const size_t i = events[size_t(k)].data.u64;
      const ssize_t got = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
      if (got > 0) bytes[i] += uint64_t(got);
    }
    const auto now = BenchClock::now();
    if (!measuring && now >= warm) {
      measuring = true;
      cpuAtWarm = ProcessCpu(iServer);
      lastSecond = bytes;
    }
    if (measuring && now >= nextSample) {
      const uint64_t best = *std::max_element(bytes.begin(), bytes.end());
      for (uint64_t b : bytes) lags.push_back(double(best - b) / kRate * 1000);
      nextSample += 100ms;
    }
    if (measuring && now >= nextSecond + 1s) {
      for (size_t i = 0; i < bytes.size(); ++i) result.Stalls += bytes[i] == lastSecond[i];
      lastSecond = bytes;
      nextSecond += 1s;
    }
  }
  const double cores = (ProcessCpu(iServer) - cpuAtWarm) / double(BenchSeconds());
  result.ListenersPerCore = cores > 0 ? double(fds.size()) / cores : 0;
  result.RssPerListenerKb = fds.empty() ? 0 : (ProcessRssKb(iServer) - rssBefore) / double(fds.size());
  result.LagP99Ms = Percentile(lags, 0.99);
  MeasureFirstBytes(iPort, iPath, result);
  for (int fd : fds) ::close(fd);
  ::close(ep);
  return result;
}

void Report(benchmark::State& state, const TRunResult& r) {
  state.counters["listeners"] = r.Connected;
  state.counters["listeners_per_core"] = r.ListenersPerCore;
  state.counters["rss_kb_per_listener"] = r.RssPerListenerKb;
  state.counters["lag_p99_ms"] = r.LagP99Ms;
  state.counters["stalls"] = r.Stalls;
  state.counters["ttfb_p50_ms"] = r.TtfbP50Ms;
  state.counters["ttfb_p99_ms"] = r.TtfbP99Ms;
}

void BM_StreamServer(benchmark::State& state) {
  for (auto _ : state) {
    TServerChild server;
    if (server.Port() == 0) {
      state.SkipWithError("the server did not start");
      return;
    }
    std::this_thread::sleep_for(500ms);  // a ring's worth of burst
    Report(state, Run(server.Pid(), server.Port(), "/", int(state.range(0))));
  }
}
BENCHMARK(BM_StreamServer)->Arg(1000)->Arg(4000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::vector<pid_t> IcecastProcesses() {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "icecast2") pids.push_back(std::atoi(entry.path().filename().c_str()));
  }
  return pids;
}

void BM_Icecast(benchmark::State& state) {
  for (auto _ : state) {
    const std::vector<pid_t> others = IcecastProcesses();
    // Room for the listeners: the test server allows four clients per source.
    test::TIcecastTestServer icecast("admin", "bench", 5000);
    if (!icecast.Started()) {
      state.SkipWithError(icecast.Error().c_str());
      return;
    }
    const std::string url = icecast.URL();
    const int port = std::atoi(url.substr(url.rfind(':') + 1).c_str());
    test::TempDir dir;
    // The test server's source password.
    test::TBackgroundProgram feed({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100", "-c:a", "libmp3lame", "-b:a", "128k",
                                   "-content_type", "audio/mpeg", "-f", "mp3",
                                   "icecast://source:feedme@127.0.0.1:" + std::to_string(port) + "/bench"},
                                  (dir / "feed.log").string());
    for (int i = 0; i < 100 && icecast.Listeners("/bench") < 0; ++i) std::this_thread::sleep_for(100ms);
    pid_t pid = 0;
    for (pid_t p : IcecastProcesses())
      if (std::find(others.begin(), others.end(), p) == others.end()) pid = p;
    if (pid == 0) {
      state.SkipWithError("icecast2's process was not found");
      return;
    }
    Report(state, Run(pid, port, "/bench", int(state.range(0))));
  }
}
BENCHMARK(BM_Icecast)->Arg(1000)->Arg(4000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
