// Source connections to a local Icecast over TLS: what goes over the wire with each TLS setting (a
// relay in the test records it), the fall-back of "if offered" to a plain server, certificates that
// are checked, and the send buffer that only the source connection's own socket gets.
#include "processing/encoder_cast.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base64.h"
#include "support/background_program.h"
#include "support/icecast_test_server.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

const char* const kSourcePassword = "S3cret-source";

int ConnectLocal(int iPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// A TCP relay on a free loopback port to iTarget that records what clients send.
class TRecordingRelay {
 public:
  explicit TRecordingRelay(int iTarget) : fTarget(iTarget) {
    fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fListener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fListener, 8);
    socklen_t length = sizeof a;
    ::getsockname(fListener, reinterpret_cast<sockaddr*>(&a), &length);
    fPort = ntohs(a.sin_port);
    fThread = std::thread([this] { Run(); });
  }
  ~TRecordingRelay() {
    fStop = true;
    fThread.join();
    ::close(fListener);
  }
  int Port() const { return fPort; }
  std::string Sent() {
    std::lock_guard guard(fLock);
    return fSent;
  }

 private:
  void Run() {
    std::vector<std::pair<int, int>> pairs;  // client, server
    while (!fStop) {
      std::vector<pollfd> fds = {{fListener, POLLIN, 0}};
      for (const auto& [client, server] : pairs) {
        fds.push_back({client, POLLIN, 0});
        fds.push_back({server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int client = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) pairs.emplace_back(client, ConnectLocal(fTarget));
      }
      char buffer[16384];
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        auto& [client, server] = pairs[(i - 1) / 2];
        if (client < 0) continue;
        const bool fromClient = fds[i].fd == client;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ::close(client);
          ::close(server);
          client = server = -1;
          continue;
        }
        if (fromClient) {
          std::lock_guard guard(fLock);
          fSent.append(buffer, size_t(n));
        }
        ::send(fromClient ? server : client, buffer, size_t(n), MSG_NOSIGNAL);
      }
      std::erase_if(pairs, [](const auto& p) { return p.first < 0; });
    }
    for (const auto& [client, server] : pairs) ::close(client), ::close(server);
  }

  int fTarget, fListener = -1, fPort = 0;
  std::atomic<bool> fStop{false};
  std::mutex fLock;
  std::string fSent;
  std::thread fThread;
};

// Feeds a cast with an MP3 tone at its rate (64 kbit/s) until it goes, so that the server takes the
// source as running.
class TToneFeed {
 public:
  explicit TToneFeed(HENCODE iHandle) {
    const std::string file = (fDir / "tone.mp3").string();
    test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=5",
                      "-c:a", "libmp3lame", "-b:a", "64k", file});
    std::ifstream in(file, std::ios::binary);
    const std::string tone((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fThread = std::thread([this, iHandle, tone] {
      size_t at = 0;
      while (!fStop && !tone.empty()) {
        const size_t n = std::min<size_t>(400, tone.size() - at);
        CastEncodeProc(iHandle, 0, tone.data() + at, DWORD(n), nullptr);
        at = (at + n) % tone.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~TToneFeed() {
    fStop = true;
    fThread.join();
  }

 private:
  test::TempDir fDir;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

TCastSetup SourceSetup(int iPort, TCastTLS iTLS, const std::string& iCAFile, const std::string& iMount) {
  TCastSetup s;
  s.Host = "127.0.0.1";
  s.Port = iPort;
  s.Mount = iMount;
  s.Password = kSourcePassword;
  s.ContentType = "audio/mpeg";
  s.TLS = iTLS;
  s.CAFile = iCAFile;
  s.ConnectTimeoutMs = 10000;
  return s;
}

// Opens a cast (an encoder handle of the test's own: no audio flows) and closes it again; the error
// text, "" when it connected.
std::string CastOnce(const TCastSetup& iSetup) {
  static HENCODE next = 0x7E570000;
  const HENCODE handle = ++next;
  std::string error;
  const bool ok = BASS_Encode_CastInit(handle, iSetup, error);
  BASS_Encode_StopCast(handle);
  return ok ? std::string() : (error.empty() ? "failed" : error);
}

TEST(EncoderCastTLS, EachSettingSendsTheLoginAsItSays) {
  test::TIcecastTestServer icecast("admin", "adminpw", 4, kSourcePassword, "", true);
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  const std::string ca = icecast.CertificateFile();
  const std::string login = Base64Encode(std::string("source:") + kSourcePassword);

  {  // Required, through a relay that records: a TLS handshake, and neither the password nor the
     // login, nor in the title request that follows.
    TRecordingRelay relay(icecast.TLSPort());
    const HENCODE handle = 0x7E57E000;
    std::string error;
    ASSERT_TRUE(BASS_Encode_CastInit(handle, SourceSetup(relay.Port(), ctRequired, ca, "/required"), error)) << error;
    TToneFeed feed(handle);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(BASS_Encode_CastSetTitle(handle, "Over TLS"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (icecast.Get("/status-json.xsl").find("Over TLS") == std::string::npos && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(icecast.Get("/status-json.xsl").find("Over TLS"), std::string::npos) << "the title went over https";
    BASS_Encode_StopCast(handle);
    const std::string sent = relay.Sent();
    ASSERT_FALSE(sent.empty());
    // libshout may first ask for an upgrade in plain text (OPTIONS with "Upgrade: TLS"), then
    // speaks TLS; the login goes only inside it.
    EXPECT_NE(sent.find("\x16\x03"), std::string::npos) << "a TLS handshake record";
    EXPECT_EQ(sent.find("Authorization"), std::string::npos);
    EXPECT_EQ(sent.find(kSourcePassword), std::string::npos);
    EXPECT_EQ(sent.find(login), std::string::npos);
    EXPECT_EQ(sent.find("SOURCE"), std::string::npos);
    EXPECT_EQ(sent.find("PUT "), std::string::npos);
  }
  {  // Off: the same relay sees the login in clear, so the capture above would have caught it.
    TRecordingRelay relay(icecast.Port());
    EXPECT_EQ(CastOnce(SourceSetup(relay.Port(), ctOff, "", "/off")), "");
    EXPECT_NE(relay.Sent().find(login), std::string::npos);
  }
  const struct {
    const char* label;
    bool tlsPort;
    TCastTLS tls;
    bool trusted;
    bool connects;
  } cases[] = {
      {"if offered, plain server: falls back to plain", false, ctIfOffered, false, true},
      {"if offered, TLS server", true, ctIfOffered, true, true},
      {"required, plain server", false, ctRequired, true, false},
      {"required, certificate nobody vouches for", true, ctRequired, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int port = c.tlsPort ? icecast.TLSPort() : icecast.Port();
    const std::string error = CastOnce(SourceSetup(port, c.tls, c.trusted ? ca : "", "/case" + std::to_string(++n)));
    if (c.connects)
      EXPECT_EQ(error, "");
    else
      EXPECT_NE(error, "");
    EXPECT_EQ(error.find(kSourcePassword), std::string::npos);
  }
}

// The stream sockets of this process that lead to iPort: descriptor → SO_SNDBUF.
std::map<int, int> SendBuffersOfSocketsTo(int iPort) {
  std::map<int, int> found;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_INET) continue;
      if (ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) != iPort) continue;
      int size = 0;
      length = sizeof size;
      ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length);
      found[fd] = size;
    }
    ::closedir(dir);
  }
  return found;
}

TEST(EncoderCastTLS, OnlyTheSourceSocketGetsTheSmallerSendBuffer) {
  test::TIcecastTestServer icecast("admin", "adminpw", 4, kSourcePassword);
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  // What the source socket's setting reads back as on this system.
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), asked = 64 * 1024, small = 0;
  socklen_t length = sizeof small;
  ::setsockopt(probe, SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked);
  ::getsockopt(probe, SOL_SOCKET, SO_SNDBUF, &small, &length);
  ::close(probe);

  // Another thread opens sockets to the same port while the source connects (a few: the server takes
  // 20 clients, the source among them).
  std::atomic<bool> connecting{true};
  std::vector<int> others;
  std::thread crowd([&] {
    while (connecting && others.size() < 12) {
      if (const int fd = ConnectLocal(icecast.Port()); fd >= 0) others.push_back(fd);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  const HENCODE handle = 0x7E57F000;
  std::string error;
  const bool ok = BASS_Encode_CastInit(handle, SourceSetup(icecast.Port(), ctOff, "", "/buffer"), error);
  connecting = false;
  crowd.join();
  ASSERT_TRUE(ok) << error;
  ASSERT_FALSE(others.empty());

  int source = 0, changed = 0;
  for (const auto& [fd, size] : SendBuffersOfSocketsTo(icecast.Port())) {
    if (std::find(others.begin(), others.end(), fd) != others.end())
      changed += size == small;
    else
      source += size == small;
  }
  EXPECT_EQ(source, 1) << "the source connection's socket";
  EXPECT_EQ(changed, 0) << "of " << others.size() << " sockets that the test opened meanwhile";
  BASS_Encode_StopCast(handle);
  for (const int fd : others) ::close(fd);
}

}  // namespace
}  // namespace tarvok
