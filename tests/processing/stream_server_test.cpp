// The built-in stream server on loopback, fed by the test with a counting byte pattern (byte n of the
// stream is n % 251), so that every listener's bytes can be checked for gaps and repeats: requests and
// their answers, many listeners at once, a listener that never reads, clients that never send a
// request or never take the answer, the connection limits and the file handles the process keeps,
// and where the server listens.
#include "processing/stream_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/descriptor_limits.h"
#include "platform/exceptions.h"
#include "dsp_fixtures.h"
#include "support/background_program.h"
#include "support/run_program.h"
#include "support/sanitized_build.h"
#include "test_util.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;
using TTestClock = std::chrono::steady_clock;

constexpr int kPattern = 251;

// The log lines of a server.
struct TServerLog {
  std::mutex Lock;
  std::vector<std::string> Lines;
  TStreamServer::TLog Proc() {
    return [this](TLogCategory, const std::string& iText) {
      std::lock_guard guard(Lock);
      Lines.push_back(iText);
    };
  }
  int Count(const std::string& iPart) {
    std::lock_guard guard(Lock);
    int n = 0;
    for (const auto& l : Lines) n += l.find(iPart) != std::string::npos;
    return n;
  }
};

// Writes the pattern into a server at iBytesPerSecond, 10 ms at a time, until it goes.
class TFeeder {
 public:
  TFeeder(TStreamServer& iServer, int iBytesPerSecond) : fServer(iServer) {
    fThread = std::thread([this, iBytesPerSecond] {
      std::vector<uint8_t> block(size_t(iBytesPerSecond / 100));
      auto next = TTestClock::now();
      while (!fStop.load()) {
        for (auto& b : block) b = uint8_t(fAt++ % kPattern);
        fServer.Write(block.data(), block.size());
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~TFeeder() {
    fStop = true;
    fThread.join();
  }

 private:
  TStreamServer& fServer;
  std::atomic<bool> fStop{false};
  uint64_t fAt = 0;
  std::thread fThread;
};

int Connect(int iPort, int iReceiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (iReceiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &iReceiveBuffer, sizeof iReceiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(iPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int iFd, const std::string& iText) {
  size_t done = 0;
  while (done < iText.size()) {
    const ssize_t n = ::send(iFd, iText.data() + done, iText.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// What the server answers a request, up to its closing the socket (or iWait).
std::string Exchange(int iPort, const std::string& iRequest, std::chrono::milliseconds iWait = 3000ms) {
  const int fd = Connect(iPort);
  if (fd < 0) return "(no connection)";
  SendAll(fd, iRequest);
  std::string answer;
  const auto until = TTestClock::now() + iWait;
  char buf[4096];
  while (TTestClock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, size_t(n));
  }
  ::close(fd);
  return answer;
}

// A listener's side: the header, then the stream, which must count on without a gap.
struct TListenerTally {
  int Fd = -1;
  std::string Header;
  bool HeaderDone = false;
  uint64_t Bytes = 0;
  int Last = -1;
  bool Broken = false;
  bool Closed = false;
  void Take(const char* iData, size_t iLength) {
    size_t i = 0;
    if (!HeaderDone) {
      for (; i < iLength && !HeaderDone; ++i) {
        Header += iData[i];
        HeaderDone = Header.size() >= 4 && Header.compare(Header.size() - 4, 4, "\r\n\r\n") == 0;
      }
    }
    for (; i < iLength; ++i) {
      const int b = static_cast<unsigned char>(iData[i]);
      if (Last >= 0 && b != (Last + 1) % kPattern) Broken = true;
      Last = b;
      ++Bytes;
    }
  }
};

// Reads every listener for iFor (epoll), counting what each gets.
void ReadListeners(std::vector<TListenerTally>& ioListeners, std::chrono::milliseconds iFor) {
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  for (size_t i = 0; i < ioListeners.size(); ++i) {
    if (ioListeners[i].Closed) continue;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, ioListeners[i].Fd, &e);
  }
  std::vector<epoll_event> events(512);
  char buf[65536];
  const auto until = TTestClock::now() + iFor;
  while (TTestClock::now() < until) {
    const int n = ::epoll_wait(ep, events.data(), int(events.size()), 20);
    for (int k = 0; k < n; ++k) {
      TListenerTally& l = ioListeners[events[size_t(k)].data.u64];
      const ssize_t got = ::recv(l.Fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got > 0) {
        l.Take(buf, size_t(got));
      } else if (got == 0) {
        l.Closed = true;
        ::epoll_ctl(ep, EPOLL_CTL_DEL, l.Fd, nullptr);
      }
    }
  }
  ::close(ep);
}

std::vector<TListenerTally> OpenListeners(int iPort, int iCount) {
  std::vector<TListenerTally> listeners(static_cast<size_t>(iCount));
  for (auto& l : listeners) {
    l.Fd = Connect(iPort);
    SendAll(l.Fd, "GET /stream HTTP/1.1\r\nHost: x\r\nIcy-MetaData: 1\r\n\r\n");
  }
  return listeners;
}

void CloseListeners(std::vector<TListenerTally>& ioListeners) {
  for (auto& l : ioListeners)
    if (l.Fd >= 0) ::close(l.Fd);
}

TStreamServerSettings LoopbackSettings() {
  TStreamServerSettings s;
  s.Address = "127.0.0.1";
  s.Port = 0;
  return s;
}

TEST(StreamServerTest, RequestsGetTheirAnswers) {
  TServerLog log;
  TStreamServer server(LoopbackSettings(), log.Proc());
  TFeeder feeder(server, 16000);
  const struct {
    std::string request;
    const char* statusLine;
    bool streams;
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n", true},
      {"GET /any/path.mp3?x=1 HTTP/1.1\r\nHost: a\r\nUser-Agent: t\r\n\r\n", "HTTP/1.0 200 OK\r\n", true},
      {"HEAD /live HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.0 200 OK\r\n", false},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 405 Method Not Allowed\r\n", false},
      {"SOURCE /live HTTP/1.0\r\n\r\n", "HTTP/1.0 405 Method Not Allowed\r\n", false},
      {std::string(10240, 'x'), "HTTP/1.0 400 Bad Request\r\n", false},
      {"GET /\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n", false},
      {"GET / SPDY/3\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n", false},
      {"GET / HTTP/1.1\r\n" + std::string(9000, 'h') + "\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n", false},
      {"GET /" + std::string(1 << 20, 'p') + " HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n", false},
      // Line ends as HTTP servers take them: a bare "\n" anywhere, the empty line too.
      {"GET / HTTP/1.0\n\n", "HTTP/1.0 200 OK\r\n", true},
      {"GET / HTTP/1.1\r\nHost: a\n\r\n", "HTTP/1.0 200 OK\r\n", true},
      {"GET / HTTP/1.1\nHost: a\r\n\n", "HTTP/1.0 200 OK\r\n", true},
      {"HEAD / HTTP/1.0\n\r\n", "HTTP/1.0 200 OK\r\n", false},
  };
  for (const auto& c : cases) {
    const std::string label = c.request.substr(0, 40);
    const std::string answer = Exchange(server.GetPort(), c.request, c.streams ? 600ms : 3000ms);
    EXPECT_THAT(answer.substr(0, 120), ::testing::StartsWith(c.statusLine)) << label;
    const size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << label;
    const std::string header = answer.substr(0, end);
    if (std::string(c.statusLine).find("200") != std::string::npos) {
      EXPECT_THAT(header, ::testing::HasSubstr("Content-Type: audio/mpeg\r\n")) << label;
      EXPECT_THAT(header, ::testing::Not(::testing::HasSubstr("Content-Length"))) << label;
    }
    // GET streams (the burst at once, then the stream); the others end with their answer.
    if (c.streams) {
      EXPECT_GT(answer.size() - end - 4, 4000u) << label;
    } else if (std::string(c.statusLine).find("200") != std::string::npos) {
      EXPECT_EQ(answer.size(), end + 4) << label;
    }
  }
}

TEST(StreamServerTest, ManyListenersGetTheStreamAtItsRate) {
  TServerLog log;
  TStreamServerSettings settings = LoopbackSettings();
  settings.MaxConnections = 0;  // all from loopback
  settings.MaxConnectionsPerAddress = 0;
  TStreamServer server(settings, log.Proc());
  TFeeder feeder(server, 16000);
  std::vector<TListenerTally> listeners = OpenListeners(server.GetPort(), 2000);
  ReadListeners(listeners, 1000ms);  // all in, the bursts read
  std::vector<uint64_t> before;
  for (const auto& l : listeners) before.push_back(l.Bytes);
  ReadListeners(listeners, 3000ms);
  // A sanitizer build cannot read 2,000 sockets at the stream's pace: there the reading goes on
  // (30 s at most) until every listener's stream has moved on.
  const auto movedOn = [&] {
    for (size_t i = 0; i < listeners.size(); ++i)
      if (listeners[i].Bytes == before[i] && !listeners[i].Closed) return false;
    return true;
  };
  for (const auto until = TTestClock::now() + 30s; test::kSanitizedBuild && !movedOn() && TTestClock::now() < until;)
    ReadListeners(listeners, 500ms);
  EXPECT_EQ(server.GetListenerCount(), 2000);
  int slow = 0, broken = 0, closed = 0;
  for (size_t i = 0; i < listeners.size(); ++i) {
    const uint64_t got = listeners[i].Bytes - before[i];
    // 3 s at 16 kB/s, give or take a flush and a loaded machine. A sanitizer build cannot read 2,000
    // sockets at that pace; there every listener's stream only has to move on.
    slow += test::kSanitizedBuild ? got == 0 : got < 36000 || got > 60000;
    broken += listeners[i].Broken;
    closed += listeners[i].Closed;
  }
  EXPECT_EQ(slow, 0);
  EXPECT_EQ(broken, 0) << "every listener's bytes count on without a gap";
  EXPECT_EQ(closed, 0);
  EXPECT_THAT(listeners[0].Header, ::testing::StartsWith("HTTP/1.0 200 OK\r\n"));
  CloseListeners(listeners);
}

TEST(StreamServerTest, AListenerThatNeverReadsIsDroppedAndTheOthersGoOn) {
  TServerLog log;
  TStreamServerSettings settings = LoopbackSettings();
  settings.BufferBytes = 65536;
  settings.SendBufferBytes = 8192;
  TStreamServer server(settings, log.Proc());
  TFeeder feeder(server, 100000);
  std::vector<TListenerTally> listeners = OpenListeners(server.GetPort(), 5);
  const int stuck = Connect(server.GetPort(), 4096);
  SendAll(stuck, "GET / HTTP/1.0\r\n\r\n");
  ReadListeners(listeners, 500ms);
  std::vector<uint64_t> before;
  for (const auto& l : listeners) before.push_back(l.Bytes);
  const auto start = TTestClock::now();
  while (log.Count("could not keep up") == 0 && TTestClock::now() - start < 15s) ReadListeners(listeners, 200ms);
  const double seconds = std::chrono::duration<double>(TTestClock::now() - start).count();
  ReadListeners(listeners, 1000ms);
  const double total = seconds + 1.0;
  EXPECT_EQ(log.Count("could not keep up"), 1);
  EXPECT_EQ(log.Count("listener 127.0.0.1:"), 1) << "the line names the listener's address";
  for (size_t i = 0; i < listeners.size(); ++i) {
    const double rate = double(listeners[i].Bytes - before[i]) / total;
    EXPECT_GT(rate, 80000) << "listener " << i << " kept its rate while the stuck one filled up";
    EXPECT_FALSE(listeners[i].Broken);
    EXPECT_FALSE(listeners[i].Closed);
  }
  EXPECT_EQ(server.GetListenerCount(), 5);
  ::close(stuck);
  CloseListeners(listeners);
}

TEST(StreamServerTest, SilentClientsAreClosedAndDoNotStopTheStream) {
  TServerLog log;
  TStreamServerSettings settings = LoopbackSettings();
  settings.RequestTimeout = 1500ms;
  settings.MaxConnections = 0;  // the crowd comes from one address
  settings.MaxConnectionsPerAddress = 0;
  TStreamServer server(settings, log.Proc());
  TFeeder feeder(server, 16000);
  std::vector<TListenerTally> listeners = OpenListeners(server.GetPort(), 1);
  ReadListeners(listeners, 300ms);
  // 10,000 connections that never send a request, from a process of their own (file handles).
  const std::string script =
      "import socket, sys, time\n"
      "s = []\n"
      "for i in range(10000):\n"
      "    try: s.append(socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=5))\n"
      "    except OSError as e: print('connect failed', e); break\n"
      "print('open', len(s), flush=True)\n"
      "time.sleep(4)\n"
      "closed = 0\n"
      "for c in s:\n"
      "    c.settimeout(0.001)\n"
      "    try: closed += c.recv(1) == b''\n"
      "    except OSError: pass\n"
      "print('closed', closed, flush=True)\n";
  test::TempDir dir;
  test::TBackgroundProgram crowd({"python3", "-c", script, std::to_string(server.GetPort())}, (dir / "crowd.txt").string());
  const uint64_t before = listeners[0].Bytes;
  const auto start = TTestClock::now();
  while (crowd.Running() && TTestClock::now() - start < 60s) ReadListeners(listeners, 200ms);
  const double seconds = std::chrono::duration<double>(TTestClock::now() - start).count();
  const std::string report = test::ReadFile(dir / "crowd.txt");
  EXPECT_THAT(report, ::testing::HasSubstr("open 10000")) << report;
  EXPECT_THAT(report, ::testing::HasSubstr("closed 10000")) << "closed after the request time-out: " << report;
  EXPECT_GT(double(listeners[0].Bytes - before), 16000 * seconds * 0.8) << "the listener's stream went on";
  EXPECT_FALSE(listeners[0].Broken);
  EXPECT_FALSE(listeners[0].Closed);
  CloseListeners(listeners);
}

// The limits on open sockets: beyond them a client gets 503 at once, and a socket that closes makes
// room again.
TEST(StreamServerTest, ConnectionsBeyondALimitGet503) {
  const struct {
    const char* label;
    int total, perAddress;
  } cases[] = {{"total", 3, 0}, {"per address", 0, 3}, {"per address under the total", 10, 3}};
  for (const auto& c : cases) {
    TServerLog log;
    TStreamServerSettings settings = LoopbackSettings();
    settings.MaxConnections = c.total;
    settings.MaxConnectionsPerAddress = c.perAddress;
    TStreamServer server(settings, log.Proc());
    TFeeder feeder(server, 16000);
    std::vector<TListenerTally> listeners = OpenListeners(server.GetPort(), 3);
    ReadListeners(listeners, 300ms);
    const auto start = TTestClock::now();
    const std::string refused = Exchange(server.GetPort(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_LT(TTestClock::now() - start, 2s) << c.label << ": answered and closed at once";
    EXPECT_EQ(refused, "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 19\r\n"
                       "Connection: close\r\n\r\nToo many listeners\n")
        << c.label;
    EXPECT_EQ(log.Count("Stream server: refusing listeners"), 1) << c.label;
    EXPECT_EQ(server.GetListenerCount(), 3) << c.label;
    for (const auto& l : listeners) EXPECT_FALSE(l.Closed) << c.label << ": the listeners in stay";
    ::close(listeners[0].Fd);
    listeners[0].Closed = true;
    const auto until = TTestClock::now() + 3s;
    while (server.GetConnectionCount() > 2 && TTestClock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_THAT(Exchange(server.GetPort(), "HEAD / HTTP/1.0\r\n\r\n"), ::testing::StartsWith("HTTP/1.0 200 OK"))
        << c.label << ": room again once one has gone";
    listeners[0].Fd = -1;
    CloseListeners(listeners);
  }
}

// A crowd of idle clients in a process with few file handles: the server stops taking them before
// the process runs out, answers 503, and the process still opens files; the listener streams on.
TEST(StreamServerTest, IdleCrowdLeavesTheProcessItsFileHandles) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  struct TRestore {
    rlimit limit;
    ~TRestore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};

  TServerLog log;
  TStreamServerSettings settings = LoopbackSettings();
  settings.MaxConnections = 0;  // only the file handles bound it here
  settings.MaxConnectionsPerAddress = 0;
  TStreamServer server(settings, log.Proc());
  TFeeder feeder(server, 16000);
  std::vector<TListenerTally> listeners = OpenListeners(server.GetPort(), 1);
  ReadListeners(listeners, 300ms);

  // 400 clients that never send anything, from a process of their own (with its own file handles).
  const std::string script =
      "import resource, socket, sys, time\n"
      "hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]\n"
      "resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # the test's low limit is its own\n"
      "s = []\n"
      "for i in range(400):\n"
      "    try: s.append(socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=5))\n"
      "    except OSError as e: print('connect failed', e); break\n"
      "time.sleep(1.5)\n"
      "refused = idle = other = 0\n"
      "for c in s:\n"
      "    c.setblocking(False)\n"
      "    try:\n"
      "        data = c.recv(64)\n"
      "        if data.startswith(b'HTTP/1.0 503 '): refused += 1\n"
      "        else: other += 1\n"
      "    except BlockingIOError: idle += 1\n"
      "    except OSError: other += 1\n"
      "print('refused', refused, 'idle', idle, 'other', other, flush=True)\n"
      "time.sleep(3)\n";
  test::TempDir dir;
  test::TBackgroundProgram crowd({"python3", "-c", script, std::to_string(server.GetPort())}, (dir / "crowd.txt").string());
  const uint64_t before = listeners[0].Bytes;
  const auto start = TTestClock::now();
  std::string report;
  while (report.find("refused") == std::string::npos && crowd.Running() && TTestClock::now() - start < 30s) {
    ReadListeners(listeners, 200ms);
    report = test::ReadFile(dir / "crowd.txt");
  }
  const double seconds = std::chrono::duration<double>(TTestClock::now() - start).count();
  // The crowd holds its sockets now: the process opens files all the same.
  std::vector<int> files;
  for (int i = 0; i < 32; ++i) files.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(std::count(files.begin(), files.end(), -1), 0) << "the process could not open a file";
  for (const int f : files)
    if (f >= 0) ::close(f);

  int refused = 0, idle = 0, other = -1;
  ASSERT_EQ(std::sscanf(report.c_str(), "refused %d idle %d other %d", &refused, &idle, &other), 3) << report;
  EXPECT_GT(refused, 0) << report;
  EXPECT_GT(idle, 0) << report;
  EXPECT_EQ(other, 0) << report;
  EXPECT_EQ(refused + idle, 400) << report;
  EXPECT_LE(server.GetConnectionCount(), 256 - DescriptorReserve()) << report;
  // One warning per run of refusals, not one per refused client: a listener taken between two runs
  // (a handle freed meanwhile on a loaded machine) may start a second run.
  EXPECT_GE(log.Count("file handles the program keeps"), 1);
  EXPECT_LE(log.Count("file handles the program keeps"), 3) << "refused " << refused;
  EXPECT_GT(double(listeners[0].Bytes - before), 16000 * seconds * 0.8) << "the listener's stream went on";
  EXPECT_FALSE(listeners[0].Broken);
  EXPECT_FALSE(listeners[0].Closed);
  CloseListeners(listeners);
}

// An Ogg page: header type iFlags, granule position iGranule, iSegments full segments of iFill.
std::string OggPage(uint8_t iFlags, uint64_t iGranule, int iSegments, char iFill) {
  std::string page("OggS", 4);
  page += char(0);
  page += char(iFlags);
  for (int i = 0; i < 8; ++i) page += char((iGranule >> (8 * i)) & 0xFF);
  page += std::string(12, '\0');  // serial, sequence number, checksum (the server reads none)
  page += char(iSegments);
  page += std::string(size_t(iSegments), char(255));
  page += std::string(size_t(iSegments) * 255, iFill);
  return page;
}

// A client that asks for an Ogg stream whose header pages are larger than the sockets hold, and then
// never reads, is closed when the answering deadline passes.
TEST(StreamServerTest, AClientThatNeverTakesTheAnswerIsClosedAtTheDeadline) {
  TServerLog log;
  TStreamServerSettings settings = LoopbackSettings();
  settings.OggPages = true;
  settings.ContentType = "application/ogg";
  settings.BufferBytes = 1 << 20;
  settings.SendBufferBytes = 8192;
  settings.RequestTimeout = 1000ms;
  TStreamServer server(settings, log.Proc());
  std::string stream = OggPage(0x02, 0, 255, 'a') + OggPage(0, 0, 255, 'b') + OggPage(0, 0, 255, 'c');
  for (int i = 1; i <= 8; ++i) stream += OggPage(0, uint64_t(i) * 1000, 16, 'd');
  server.Write(stream.data(), stream.size());
  const auto filled = TTestClock::now() + 2s;
  while (server.GetStreamBytes() < stream.size() && TTestClock::now() < filled) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);  // a flush

  const int stuck = Connect(server.GetPort(), 4096);
  ASSERT_GE(stuck, 0);
  SendAll(stuck, "GET /live.ogg HTTP/1.0\r\n\r\n");
  const auto start = TTestClock::now();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.GetConnectionCount(), 1) << "the answer is on its way";
  EXPECT_EQ(server.GetListenerCount(), 0) << "the header pages do not fit the sockets";
  while (server.GetConnectionCount() > 0 && TTestClock::now() - start < 10s) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.GetConnectionCount(), 0);
  EXPECT_LT(TTestClock::now() - start, 5s) << "closed at the deadline (1 s), give or take a loaded machine";
  ::close(stuck);
}

// What ss shows listening on a port.
std::string ListeningOn(int iPort) {
  return test::RunRequiredTool({"ss", "-Hltn", "sport", "=", ":" + std::to_string(iPort)});
}

int FreePort() {
  TStreamServer probe(LoopbackSettings(), nullptr);
  const int port = probe.GetPort();
  probe.Stop();
  return port;
}

TEST(StreamServerTest, ListensWhereItIsTold) {
  {
    TStreamServer server(LoopbackSettings(), nullptr);
    const std::string ss = ListeningOn(server.GetPort());
    EXPECT_THAT(ss, ::testing::HasSubstr("127.0.0.1:" + std::to_string(server.GetPort())));
    EXPECT_EQ(std::count(ss.begin(), ss.end(), '\n'), 1) << ss;
  }
  TStreamServerSettings every;
  every.Port = FreePort();
  {
    TStreamServer server(every, nullptr);
    const std::string ss = ListeningOn(every.Port);
    EXPECT_THAT(ss, ::testing::AnyOf(::testing::HasSubstr("*:" + std::to_string(every.Port)),
                                     ::testing::HasSubstr("[::]:" + std::to_string(every.Port)),
                                     ::testing::HasSubstr("0.0.0.0:" + std::to_string(every.Port))))
        << ss;
    EXPECT_THAT(Exchange(every.Port, "HEAD / HTTP/1.0\r\n\r\n"), ::testing::StartsWith("HTTP/1.0 200 OK"))
        << "reached over IPv4";

    // Taken ports and foreign addresses give the system's reason.
    const struct {
      std::string address;
      int port;
      const char* reason;
    } failures[] = {
        {"", every.Port, "Address already in use"},
        {"127.0.0.1", every.Port, "Address already in use"},
        {"192.0.2.1", 0, "Cannot assign requested address"},
    };
    for (const auto& f : failures) {
      TStreamServerSettings s;
      s.Address = f.address;
      s.Port = f.port;
      try {
        TStreamServer second(s, nullptr);
        ADD_FAILURE() << "listening on '" << f.address << "' " << f.port;
      } catch (const EMessage& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("Cannot listen on ")) << f.address;
        EXPECT_THAT(e.what(), ::testing::HasSubstr(f.reason)) << f.address;
      }
    }
  }
}

}  // namespace
}  // namespace tarvok
