// An Icecast 2 server for tests on a free 127.0.0.1 port, with mounts fed by ffmpeg (a sine tone
// encoded as MP3): "/live" is configured with the charset UTF-8, every other mount has the server's
// defaults (ISO-8859-1 for MP3). The source password may be chosen; with a Shoutcast mount the
// listen socket also takes a Shoutcast source on the next port, for that mount. The server can be
// stopped, restarted on its port, and paused (by its process id). As root the server gives up root
// for the "icecast2" account (Icecast refuses to run as root), so its folder is handed to that account.
// With iTLS a second listen socket speaks TLS only (TLSPort), with a certificate made by openssl for
// 127.0.0.1 (CertificateFile, also the file to trust).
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

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <thread>

#include "platform/base64.h"
#include "support/background_program.h"
#include "support/run_program.h"

namespace tarvok::test {

class TIcecastTestServer {
 public:
  // iSources: how many mounts may be fed at once.
  TIcecastTestServer(const std::string& iAdminUser, const std::string& iAdminPassword, int iSources = 4,
                     const std::string& iSourcePassword = "feedme", const std::string& iShoutcastMount = "",
                     bool iTLS = false)
      : fAdminUser(iAdminUser),
        fAdminPassword(iAdminPassword),
        fSourcePassword(iSourcePassword),
        fShoutcastMount(iShoutcastMount),
        fSources(iSources) {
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
    }
    if (iTLS && !MakeCertificate()) return;
    if (IsRoot()) RunProgram({"chown", "-R", "icecast2:icecast", fDir.string()});
    for (int attempt = 0; attempt < 10 && fPort == 0; ++attempt) {
      const int port = FreeLocalPort();
      // A Shoutcast mount listens on the next port too, which must be free as well: a server of
      // another test there would take our sources.
      if (!fShoutcastMount.empty() && !LocalPortFree(port + 1)) continue;
      if (iTLS) fTLSPort = FreeLocalPort();
      WriteConfig(port);
      if (!StartServer()) {
        fError = "icecast2 could not be started";
        return;
      }
      if (fServer.WaitUntilListening(port, 5000) &&
          (fShoutcastMount.empty() || fServer.WaitUntilListening(port + 1, 5000)) &&
          (fTLSPort == 0 || fServer.WaitUntilListening(fTLSPort, 5000)))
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
  int Port() const { return fPort; }
  // The TLS listen socket's port (0 without one) and the server's certificate (PEM).
  int TLSPort() const { return fTLSPort; }
  std::string CertificateFile() const { return (fDir / "certificate.pem").string(); }
  pid_t Pid() const { return fServer.Pid(); }
  // Ends the server (SIGTERM by its process id); Restart starts it again on the same port.
  void Stop() { fServer.Stop(); }
  bool Restart() { return StartServer() && fServer.WaitUntilListening(fPort, 10000); }
  // SIGSTOP and SIGCONT of the server.
  void Pause(bool iPause) {
    if (fServer.Pid() > 0) ::kill(fServer.Pid(), iPause ? SIGSTOP : SIGCONT);
  }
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
                              "icecast://source:" + fSourcePassword + "@127.0.0.1:" + std::to_string(fPort) + iMount},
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

  // The newest feed: stopped for good, or paused and resumed (SIGSTOP, SIGCONT).
  void StopFeed() {
    if (!fFeeds.empty()) fFeeds.back().Stop();
  }
  void PauseFeed(bool iPause) {
    if (!fFeeds.empty() && fFeeds.back().Pid() > 0) ::kill(fFeeds.back().Pid(), iPause ? SIGSTOP : SIGCONT);
  }
  // Sets the title of iMount through the admin interface; false when the server refused it.
  bool SetTitle(const std::string& iMount, const std::string& iTitle) {
    std::string song;
    for (unsigned char c : iTitle) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_')
        song += char(c);
      else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        song += hex;
      }
    }
    const std::string body = Get("/admin/metadata?mount=" + iMount + "&mode=updinfo&song=" + song,
                                 "Authorization: Basic " + Base64Encode(fAdminUser + ":" + fAdminPassword) + "\r\n");
    return body.find("successful") != std::string::npos;
  }
  // Listeners of iMount as status-json.xsl tells; -1 when the mount is not listed.
  int Listeners(const std::string& iMount) const {
    const std::string status = Get("/status-json.xsl");
    const size_t at = status.find("\"listenurl\":\"" + URL() + iMount + "\"");
    if (at == std::string::npos) return -1;
    const size_t from = status.rfind('{', at), to = status.find('}', at);
    const size_t key = status.find("\"listeners\":", from);
    if (key == std::string::npos || key > to) return -1;
    return std::atoi(status.c_str() + key + 12);
  }
  std::string AccessLog() const { return ReadAll(fDir / "access.log"); }
  std::string ErrorLog() const { return ReadAll(fDir / "error.log"); }

  // The body of a plain GET of iPath (no authentication); empty when the server cannot be reached.
  std::string Get(const std::string& iPath, const std::string& iHeaders = "") const {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(fPort));
    std::string response;
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string request = "GET " + iPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + iHeaders + "\r\n";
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
  bool StartServer() {
    return fServer.Start({"icecast2", "-c", (fDir / "icecast.xml").string()}, (fDir / "output.log").string());
  }

  static bool IsRoot() { return ::geteuid() == 0; }

  // A self-signed certificate for 127.0.0.1 and its key, in one file as Icecast wants them.
  bool MakeCertificate() {
    const std::string key = (fDir / "key.pem").string(), certificate = CertificateFile();
    const TProgramResult r = RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                         "-out", certificate, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                         "subjectAltName=IP:127.0.0.1"});
    if (!r.started || r.exitCode != 0) {
      fError = "openssl could not make a certificate (scripts/install-deps installs openssl): " + r.err;
      return false;
    }
    std::ofstream(fDir / "server.pem") << ReadAll(certificate) << ReadAll(key);
    return true;
  }
  // Whether nothing holds 127.0.0.1:iPort now.
  static bool LocalPortFree(int iPort) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(iPort));
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return free;
  }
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
           "  <limits><clients>"
        << std::max(20, 4 * fSources) << "</clients><sources>" << fSources
        << "</sources><source-timeout>10</source-timeout>"
           "<burst-size>0</burst-size></limits>\n"
           "  <authentication><source-password>"
        << XMLText(fSourcePassword) << "</source-password><admin-user>" << XMLText(fAdminUser)
        << "</admin-user><admin-password>" << XMLText(fAdminPassword)
        << "</admin-password></authentication>\n"
           "  <hostname>127.0.0.1</hostname>\n"
           "  <listen-socket><port>"
        << iPort
        << "</port><bind-address>127.0.0.1</bind-address>"
        << (fShoutcastMount.empty() ? "" : "<shoutcast-mount>" + XMLText(fShoutcastMount) + "</shoutcast-mount>")
        << "</listen-socket>\n"
        << (fTLSPort == 0 ? ""
                          : "  <listen-socket><port>" + std::to_string(fTLSPort) +
                                "</port><bind-address>127.0.0.1</bind-address><ssl>1</ssl></listen-socket>\n")
        << "  <mount type=\"normal\"><mount-name>/live</mount-name><charset>UTF-8</charset></mount>\n"
           "  <fileserve>1</fileserve>\n"
           "  <paths><basedir>"
        << dir << "</basedir><logdir>" << dir
        << "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>"
        << (fTLSPort == 0 ? "" : "<ssl-certificate>" + (fDir / "server.pem").string() + "</ssl-certificate>")
        << "</paths>\n"
           "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel>"
           "</logging>\n"
           "  <security><chroot>0</chroot>"
        << (IsRoot() ? "<changeowner><user>icecast2</user><group>icecast</group></changeowner>" : "")
        << "</security>\n"
           "</icecast>\n";
  }

  std::string fAdminUser, fAdminPassword, fSourcePassword, fShoutcastMount;
  std::filesystem::path fDir;
  std::string fError;
  int fSources = 4;
  int fPort = 0;
  int fTLSPort = 0;
  TBackgroundProgram fServer;
  std::list<TBackgroundProgram> fFeeds;
};

}  // namespace tarvok::test
