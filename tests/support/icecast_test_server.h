// An Icecast 2 server for tests on a free 127.0.0.1 port, with mounts fed by ffmpeg (a sine tone
// encoded as MP3): "/live" is configured with the charset UTF-8, every other mount has the server's
// defaults (ISO-8859-1 for MP3). As root the server gives up root for the "icecast2" account
// (Icecast refuses to run as root), so its folder is handed to that account.
//
//   TIcecastTestServer icecast("admin", "ad min&pw");
//   ASSERT_TRUE(icecast.Started()) << icecast.Error();
//   ASSERT_TRUE(icecast.Feed("/live")) << icecast.Error();
//   ... icecast.URL() ..., icecast.Get("/status-json.xsl") ...
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <thread>

#include "support/background_program.h"
#include "support/run_program.h"

namespace tarvok::test {

class TIcecastTestServer {
 public:
  TIcecastTestServer(const std::string& iAdminUser, const std::string& iAdminPassword)
      : fAdminUser(iAdminUser), fAdminPassword(iAdminPassword) {
    char folder[] = "/tmp/tarvok-icecast-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      fError = "cannot create a folder for icecast2";
      return;
    }
    fDir = folder;
    if (!RunProgram({"icecast2", "-v"}).started) {
      fError = "icecast2 is not installed (scripts/install-deps installs icecast2)";
      return;
    }
    if (!RunProgram({"ffmpeg", "-version"}).started) {
      fError = "ffmpeg is not installed (scripts/install-deps installs ffmpeg)";
      return;
    }
    if (IsRoot()) {
      if (::getpwnam("icecast2") == nullptr) {
        fError = "running as root, but there is no \"icecast2\" account for the server to run as";
        return;
      }
      RunProgram({"chown", "-R", "icecast2:icecast", fDir.string()});
    }
    for (int attempt = 0; attempt < 3 && fPort == 0; ++attempt) {
      const int port = FreeLocalPort();
      WriteConfig(port);
      if (!fServer.Start({"icecast2", "-c", (fDir / "icecast.xml").string()}, (fDir / "output.log").string())) {
        fError = "icecast2 could not be started";
        return;
      }
      if (WaitForLocalPort(port, 5000) && fServer.Running())
        fPort = port;
      else
        fServer.Stop();
    }
    if (fPort == 0) fError = "icecast2 did not start: " + ReadAll(fDir / "output.log") + ReadAll(fDir / "error.log");
  }
  ~TIcecastTestServer() {
    fFeeds.clear();
    fServer.Stop();
    std::error_code ec;
    if (!fDir.empty()) std::filesystem::remove_all(fDir, ec);
  }
  TIcecastTestServer(const TIcecastTestServer&) = delete;
  TIcecastTestServer& operator=(const TIcecastTestServer&) = delete;

  bool Started() const { return fPort != 0; }
  const std::string& Error() const { return fError; }
  // "http://127.0.0.1:port", without a "/" at the end.
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(fPort); }

  // Starts a source on iMount and waits until the server lists it.
  bool Feed(const std::string& iMount) {
    const std::string log = (fDir / ("feed" + std::to_string(fFeeds.size()) + ".log")).string();
    fFeeds.emplace_back();
    if (!fFeeds.back().Start({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=44100", "-c:a", "libmp3lame", "-b:a", "64k",
                              "-content_type", "audio/mpeg", "-f", "mp3",
                              "icecast://source:" + kSourcePassword + "@127.0.0.1:" + std::to_string(fPort) + iMount},
                             log)) {
      fError = "ffmpeg could not be started";
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Get("/status-json.xsl").find("\"listenurl\":\"" + URL() + iMount + "\"") != std::string::npos) return true;
      if (!fFeeds.back().Running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fError = "the source on " + iMount + " did not come up: " + ReadAll(log) + ReadAll(fDir / "error.log");
    return false;
  }

  // The body of a plain GET of iPath (no authentication); empty when the server cannot be reached.
  std::string Get(const std::string& iPath) const {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(fPort));
    std::string response;
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string request = "GET " + iPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
      if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (;;) {
          pollfd p{s, POLLIN, 0};
          if (::poll(&p, 1, 5000) <= 0) break;
          const ssize_t got = ::recv(s, buffer, sizeof buffer, 0);
          if (got <= 0) break;
          response.append(buffer, static_cast<size_t>(got));
        }
      }
    }
    ::close(s);
    const size_t body = response.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : response.substr(body + 4);
  }

 private:
  inline static const std::string kSourcePassword = "feedme";

  static bool IsRoot() { return ::geteuid() == 0; }
  static std::string ReadAll(const std::filesystem::path& iPath) {
    std::ifstream in(iPath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::string XMLText(const std::string& iText) {
    std::string out;
    for (char c : iText) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
      }
    }
    return out;
  }

  void WriteConfig(int iPort) {
    const std::string dir = fDir.string();
    std::ofstream(fDir / "icecast.xml")
        << "<icecast>\n"
           "  <limits><clients>20</clients><sources>4</sources><source-timeout>10</source-timeout>"
           "<burst-size>0</burst-size></limits>\n"
           "  <authentication><source-password>"
        << kSourcePassword << "</source-password><admin-user>" << XMLText(fAdminUser)
        << "</admin-user><admin-password>" << XMLText(fAdminPassword)
        << "</admin-password></authentication>\n"
           "  <hostname>127.0.0.1</hostname>\n"
           "  <listen-socket><port>"
        << iPort
        << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
           "  <mount type=\"normal\"><mount-name>/live</mount-name><charset>UTF-8</charset></mount>\n"
           "  <fileserve>1</fileserve>\n"
           "  <paths><basedir>"
        << dir << "</basedir><logdir>" << dir
        << "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>"
           "</paths>\n"
           "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel>"
           "</logging>\n"
           "  <security><chroot>0</chroot>"
        << (IsRoot() ? "<changeowner><user>icecast2</user><group>icecast</group></changeowner>" : "")
        << "</security>\n"
           "</icecast>\n";
  }

  std::string fAdminUser, fAdminPassword;
  std::filesystem::path fDir;
  std::string fError;
  int fPort = 0;
  TBackgroundProgram fServer;
  std::list<TBackgroundProgram> fFeeds;
};

}  // namespace tarvok::test
