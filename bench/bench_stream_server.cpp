// The built-in stream server beside Icecast 2.4, in the same run, on loopback at 128 kbit/s.
//
// BM_StreamServer/<N> and BM_Icecast/<N>, run one after the other for each N (100, 1,000 and 5,000):
// N listeners (epoll, in this process, 64 connecting at a time and read from their first byte on)
// on a server in a process of its own (ours: a child of this
// one, fed 16,000 bytes a second, with its connection limits off so that one loopback address may
// hold them all; Icecast: fed by ffmpeg encoding a sine at 128 kbit/s in real time). Over
// TARVOK_BENCH_SECONDS (default 10) after a 2 s warm-up: the server process's CPU (the sum of its
// threads' run time) as microseconds per listener and second and as listeners per core (counting
// the listeners still served at the end), the seconds until every listener was answered, its
// resident memory per listener, how many listeners got fewer than 95 % of the stream's bytes and the
// lowest listener's share of them (a dropped listener counts 0), the p99 of each listener's lag
// behind the listener that got most over those seconds (sampled every 100 ms), the listeners that got nothing for a whole second (stalls), and the time
// to the first byte of the stream for 100 further listeners (median and p99). Only listeners that
// were answered "200" count. Icecast runs with a burst of 0 as the test server configures it, so its
// first byte waits for the source's next block; it takes its listeners from a short listen queue,
// so that a crowd arriving at once needs minutes to get in. Our server's CPU includes the thread that feeds it, which stands in for the
// encoder; Icecast's source is ffmpeg, a process of its own. Both servers and this process need
// about N + 200 file descriptors; the run raises its soft limit to the hard one, as the program does
// at start, and is skipped with the figure it needs when that is not enough.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/descriptor_limits.h"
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

// CPU seconds of a process: the run time of its threads (nanoseconds in schedstat), or the clock
// ticks of /proc/<pid>/stat where the kernel keeps no schedstat.
double ProcessCpu(pid_t iPid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(iPid) + "/task";
  std::error_code ec;
  double ns = 0;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "schedstat");
    double run = 0;
    if (in >> run) {
      ns += run;
      any = true;
    }
  }
  if (any) return ns / 1e9;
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
// Resident kB of a process.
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
      RaiseDescriptorLimit();
      TStreamServerSettings settings;
      settings.Address = "127.0.0.1";
      settings.Port = 0;
      // Every listener comes from 127.0.0.1: the limits that keep strangers out would refuse them.
      settings.MaxConnections = 0;
      settings.MaxConnectionsPerAddress = 0;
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
  double ListenersPerCore = 0, CpuUsPerListener = 0, RssPerListenerKb = 0, LagP99Ms = 0, TtfbP50Ms = 0,
         TtfbP99Ms = 0, LowestRateShare = 0, ConnectSeconds = 0;
  int Stalls = 0, Connected = 0, Served = 0, BelowRate = 0;
};

// A listener's socket, connecting without waiting; its request goes out once it is connected.
int StartListener(int iPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(iPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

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

// Listeners arrive as a crowd (kArriving connecting at any time) and are read from their first byte
// on, so that a server that lets them in slowly never sees the early ones fall behind while the
// others wait. The measured
// seconds begin 2 s after the last one was answered (or after 15 minutes).
TRunResult Run(pid_t iServer, int iPort, const std::string& iPath, int iListeners) {
  TRunResult result;
  const double rssBefore = ProcessRssKb(iServer);
  const std::string request = "GET " + iPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  // A listener counts once its answer's status line says 200; a refused or closed one drops out.
  const size_t n = size_t(iListeners);
  std::vector<int> fds;
  fds.reserve(n);
  std::vector<uint64_t> bytes(n, 0), lastSecond(n, 0), atWarm(n, 0);
  std::vector<char> sent(n, 0), settled(n, 0), answered(n, 0), closed(n, 0);
  size_t waiting = 0;  // started, neither answered nor closed
  // At most kArriving at a time, as a crowd arrives: a burst of SYNs beyond a server's listen queue
  // would otherwise time out in the kernel and never become listeners.
  constexpr size_t kArriving = 64;
  const auto startMore = [&] {
    while (fds.size() < n && waiting < kArriving) {
      const size_t i = fds.size();
      const int fd = StartListener(iPort);
      fds.push_back(fd);
      if (fd < 0) {
        settled[i] = closed[i] = 1;
        continue;
      }
      ++waiting;
      epoll_event e{};
      e.events = EPOLLIN | EPOLLOUT;
      e.data.u64 = i;
      ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
    }
  };
  const auto settle = [&](size_t i) {
    if (!settled[i]) --waiting;
    settled[i] = 1;
  };
  std::vector<double> lags;
  std::vector<epoll_event> events(1024);
  static char buf[65536];
  const auto start = BenchClock::now();
  constexpr auto kNever = BenchClock::time_point::max();
  auto warm = kNever, end = kNever, nextSample = kNever, nextSecond = kNever;
  double cpuAtWarm = 0;
  bool measuring = false;
  for (;;) {
    const auto before = BenchClock::now();
    if (before >= end) break;
    startMore();
    if (warm == kNever && ((waiting == 0 && fds.size() == n) || before - start > 15min)) {
      result.ConnectSeconds = std::chrono::duration<double>(before - start).count();
      warm = before + 2s;
      end = warm + std::chrono::seconds(BenchSeconds());
      nextSample = nextSecond = warm;
    }
    const int got = ::epoll_wait(ep, events.data(), int(events.size()), 10);
    for (int k = 0; k < got; ++k) {
      const size_t i = events[size_t(k)].data.u64;
      const uint32_t what = events[size_t(k)].events;
      if (!sent[i] && (what & EPOLLOUT) && !(what & EPOLLERR)) {
        sent[i] = 1;
        ::send(fds[i], request.data(), request.size(), MSG_NOSIGNAL);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_MOD, fds[i], &e);
        continue;
      }
      const ssize_t read = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
      if (read > 0) {
        if (bytes[i] == 0) answered[i] = std::string_view(buf, size_t(read)).substr(0, 16).find(" 200") != std::string_view::npos;
        bytes[i] += uint64_t(read);
        settle(i);
      } else if (read == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        ::epoll_ctl(ep, EPOLL_CTL_DEL, fds[i], nullptr);
        closed[i] = 1;
        settle(i);
      }
    }
    const auto now = BenchClock::now();
    if (!measuring && now >= warm) {
      measuring = true;
      cpuAtWarm = ProcessCpu(iServer);
      lastSecond = atWarm = bytes;
    }
    // Lag: how far each listener fell behind the one that got most since the measured seconds began.
    if (measuring && now >= nextSample) {
      uint64_t best = 0;
      for (size_t i = 0; i < n; ++i)
        if (answered[i] && !closed[i]) best = std::max(best, bytes[i] - atWarm[i]);
      for (size_t i = 0; i < n; ++i)
        if (answered[i] && !closed[i]) lags.push_back(double(best - (bytes[i] - atWarm[i])) / kRate * 1000);
      nextSample += 100ms;
    }
    if (measuring && now >= nextSecond + 1s) {
      for (size_t i = 0; i < n; ++i) result.Stalls += answered[i] && !closed[i] && bytes[i] == lastSecond[i];
      lastSecond = bytes;
      nextSecond += 1s;
    }
  }
  const double cores = (ProcessCpu(iServer) - cpuAtWarm) / double(BenchSeconds());
  // The stream's rate over the measured seconds; a listener closed on the way got less than that.
  const double streamBytes = kRate * double(BenchSeconds());
  result.LowestRateShare = 1e9;
  for (size_t i = 0; i < n; ++i) {
    if (!answered[i]) continue;
    ++result.Connected;
    result.Served += !closed[i];
    const double share = closed[i] ? 0 : double(bytes[i] - atWarm[i]) / streamBytes;
    result.LowestRateShare = std::min(result.LowestRateShare, share);
    result.BelowRate += share < 0.95;
  }
  if (result.Connected == 0) result.LowestRateShare = 0;
  result.ListenersPerCore = cores > 0 ? double(result.Served) / cores : 0;
  result.CpuUsPerListener = result.Served > 0 ? cores * 1e6 / double(result.Served) : 0;
  result.RssPerListenerKb = result.Served == 0 ? 0 : (ProcessRssKb(iServer) - rssBefore) / double(result.Served);
  result.LagP99Ms = Percentile(lags, 0.99);
  MeasureFirstBytes(iPort, iPath, result);
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  ::close(ep);
  return result;
}

// Room for the listeners in this process (and in the servers, which inherit the limit): false with
// the reason when the hard limit is too low.
bool EnoughDescriptors(benchmark::State& state) {
  const long need = long(state.range(0)) + 256;
  const long soft = RaiseDescriptorLimit();
  if (soft - DescriptorReserve() >= need) return true;
  state.SkipWithError(("the descriptor limit is " + std::to_string(soft) + "; " + std::to_string(need + DescriptorReserve()) +
                       " are needed (ulimit -Hn)").c_str());
  return false;
}

void Report(benchmark::State& state, const TRunResult& r) {
  state.counters["listeners"] = r.Connected;
  state.counters["served_to_end"] = r.Served;
  state.counters["connect_all_s"] = r.ConnectSeconds;
  state.counters["listeners_per_core"] = r.ListenersPerCore;
  state.counters["cpu_us_per_listener_s"] = r.CpuUsPerListener;
  state.counters["below_95pct_rate"] = r.BelowRate;
  state.counters["lowest_rate_share"] = r.LowestRateShare;
  state.counters["rss_kb_per_listener"] = r.RssPerListenerKb;
  state.counters["lag_p99_ms"] = r.LagP99Ms;
  state.counters["stalls"] = r.Stalls;
  state.counters["ttfb_p50_ms"] = r.TtfbP50Ms;
  state.counters["ttfb_p99_ms"] = r.TtfbP99Ms;
}

void BM_StreamServer(benchmark::State& state) {
  if (!EnoughDescriptors(state)) return;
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
  if (!EnoughDescriptors(state)) return;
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
// Side by side: each size on our server, then on Icecast.
void Sizes(benchmark::internal::Benchmark* iOurs, benchmark::internal::Benchmark* iIcecast, int iListeners) {
  iOurs->Arg(iListeners)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
  iIcecast->Arg(iListeners)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}
[[maybe_unused]] const int kRegistered = [] {
  for (int listeners : {100, 1000, 5000}) {
    benchmark::internal::Benchmark* ours = benchmark::RegisterBenchmark("BM_StreamServer", BM_StreamServer);
    Sizes(ours, benchmark::RegisterBenchmark("BM_Icecast", BM_Icecast), listeners);
  }
  return 0;
}();

}  // namespace
