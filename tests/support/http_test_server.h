// A small HTTP/1.1 server for tests and benchmarks, in the test's own process on 127.0.0.1: each
// path answers as the test says (length announced, chunked, or ended by closing; paced, stalled;
// any status; Basic authentication; byte ranges), and every request is recorded.
//
//   THTTPTestServer server;
//   THTTPTestResponse song;
//   song.Body = std::string(5 << 20, 'x');
//   song.Framing = THTTPTestResponse::fmChunked;
//   server.Serve("/song.mp3", song);
//   ... GET server.URL("/song.mp3") ...
//   server.Requests().back().Header("User-Agent");
//
// Unknown paths answer 404; a path with a query takes the route of the path alone when it has none
// of its own. Every response closes its connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base64.h"

namespace tarvok::test {

struct THTTPTestResponse {
  enum TFraming { fmLength, fmChunked, fmClose };
  int Status = 200;
  std::string Reason = "OK";
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // fmLength: "Content-Length"; fmChunked: chunked transfer encoding; fmClose: no length, the end of
  // the body is the end of the connection.
  TFraming Framing = fmLength;
  // The body goes out in pieces of this size (one chunk each when chunked).
  size_t PieceSize = 16384;
  // Bytes per second; 0: as fast as the connection takes them.
  int64_t Pace = 0;
  // After this many body bytes the response stops until ReleaseStalls (or the client goes); -1: never.
  int64_t StallAfter = -1;
  // When set, a request without these credentials gets 401 with a Basic challenge.
  std::string User, Password;
  // "Range: bytes=a-b" gets 206 with that part (status 200 responses only).
  bool Ranges = true;
  // When set, the whole reply as it stands (status line, headers, body) and then the connection
  // closes: replies no well-behaved server sends.
  std::string Raw;

  static THTTPTestResponse Of(std::string iBody, TFraming iFraming = fmLength) {
    THTTPTestResponse response;
    response.Body = std::move(iBody);
    response.Framing = iFraming;
    return response;
  }
};

struct THTTPTestRequest {
  std::string Method, Path;
  // When the request head had arrived.
  std::chrono::steady_clock::time_point Received;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // The first header of that name (without regard to case); empty when none.
  std::string Header(const std::string& iName) const {
    for (const auto& [name, value] : Headers)
      if (Lower(name) == Lower(iName)) return value;
    return {};
  }
  static std::string Lower(std::string iText) {
    for (char& c : iText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return iText;
  }
};

class THTTPTestServer {
 public:
  THTTPTestServer() {
    fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fListener, 64) != 0 || ::getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("the test HTTP server cannot listen on 127.0.0.1");
    fPort = ntohs(address.sin_port);
    fAcceptor = std::thread([this] { AcceptLoop(); });
  }
  ~THTTPTestServer() {
    {
      std::lock_guard lock(fMutex);
      fStopping = true;
      fChanged.notify_all();
    }
    fAcceptor.join();
    ::close(fListener);
    for (std::thread& connection : fConnections) connection.join();
  }
  THTTPTestServer(const THTTPTestServer&) = delete;
  THTTPTestServer& operator=(const THTTPTestServer&) = delete;

  int Port() const { return fPort; }
  std::string URL(const std::string& iPath) const { return "http://127.0.0.1:" + std::to_string(fPort) + iPath; }

  void Serve(const std::string& iPath, THTTPTestResponse iResponse) {
    std::lock_guard lock(fMutex);
    fRoutes[iPath] = std::move(iResponse);
  }
  std::vector<THTTPTestRequest> Requests() {
    std::lock_guard lock(fMutex);
    return fRequests;
  }
  // Waits until a response sits stalled; false when none did within iTimeoutMs.
  bool AwaitStall(int iTimeoutMs = 10000) {
    std::unique_lock lock(fMutex);
    return fChanged.wait_for(lock, std::chrono::milliseconds(iTimeoutMs), [&] { return fStalled > 0; });
  }
  // Waits until no connection is open (a client that let go); false when one still is after iTimeoutMs.
  bool AwaitIdle(int iTimeoutMs = 10000) {
    std::unique_lock lock(fMutex);
    return fChanged.wait_for(lock, std::chrono::milliseconds(iTimeoutMs), [&] { return fOpen == 0; });
  }
  // Lets the responses that sit stalled now go on; later ones stall again.
  void ReleaseStalls() {
    std::lock_guard lock(fMutex);
    ++fReleases;
    fChanged.notify_all();
  }

 private:
  void AcceptLoop() {
    for (;;) {
      {
        std::lock_guard lock(fMutex);
        if (fStopping) return;
      }
      pollfd p{fListener, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(fMutex);
      ++fOpen;
      fConnections.emplace_back([this, client] {
        Handle(client);
        ::close(client);
        std::lock_guard done(fMutex);
        --fOpen;
        fChanged.notify_all();
      });
    }
  }

  bool Stopping() {
    std::lock_guard lock(fMutex);
    return fStopping;
  }

  // Whether the client has closed its end (or the server stops).
  bool ClientGone(int iSocket) {
    if (Stopping()) return true;
    pollfd p{iSocket, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::recv(iSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

  bool SendAll(int iSocket, const std::string& iData) {
    size_t done = 0;
    while (done < iData.size()) {
      pollfd p{iSocket, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) {
        if (Stopping()) return false;
        continue;
      }
      const ssize_t sent = ::send(iSocket, iData.data() + done, iData.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += static_cast<size_t>(sent);
    }
    return true;
  }

  // Reads the request head and a body of announced length; false when the client went first.
  bool ReadRequest(int iSocket, THTTPTestRequest& oRequest) {
    std::string data;
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadSome(iSocket, data)) return false;
    }
    std::string head = data.substr(0, headEnd);
    std::string rest = data.substr(headEnd + 4);
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const size_t a = first.find(' '), b = first.find(' ', a + 1);
    oRequest.Received = std::chrono::steady_clock::now();
    oRequest.Method = first.substr(0, a);
    oRequest.Path = first.substr(a + 1, b - a - 1);
    while (lineEnd != std::string::npos) {
      const size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      size_t valueStart = colon + 1;
      while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
      oRequest.Headers.emplace_back(line.substr(0, colon), line.substr(valueStart));
    }
    const std::string length = oRequest.Header("Content-Length");
    const size_t wanted = length.empty() ? 0 : std::stoul(length);
    while (rest.size() < wanted)
      if (!ReadSome(iSocket, rest)) return false;
    oRequest.Body = rest.substr(0, wanted);
    return true;
  }

  bool ReadSome(int iSocket, std::string& ioData) {
    for (;;) {
      pollfd p{iSocket, POLLIN, 0};
      const int ready = ::poll(&p, 1, 50);
      if (Stopping()) return false;
      if (ready <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(iSocket, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      ioData.append(buffer, static_cast<size_t>(got));
      return true;
    }
  }

  void Handle(int iSocket) {
    THTTPTestRequest request;
    if (!ReadRequest(iSocket, request)) return;
    THTTPTestResponse response;
    bool known;
    {
      std::lock_guard lock(fMutex);
      fRequests.push_back(request);
      // A path with a query answers as the path alone unless it has a route of its own.
      auto it = fRoutes.find(request.Path);
      if (it == fRoutes.end()) it = fRoutes.find(request.Path.substr(0, request.Path.find('?')));
      known = it != fRoutes.end();
      if (known) response = it->second;
    }
    if (known && !response.Raw.empty()) {
      SendAll(iSocket, response.Raw);
      return;
    }
    if (!known) {
      response = {};
      response.Status = 404;
      response.Reason = "Not Found";
      response.Body = "no such file here";
    }
    if (!response.User.empty() &&
        request.Header("Authorization") != "Basic " + Base64Encode(response.User + ":" + response.Password)) {
      THTTPTestResponse challenge;
      challenge.Status = 401;
      challenge.Reason = "Unauthorized";
      challenge.Headers = {{"WWW-Authenticate", "Basic realm=\"test\""}};
      challenge.Body = "who are you";
      response = challenge;
    }
    std::string body = response.Body;
    int status = response.Status;
    std::string reason = response.Reason;
    std::vector<std::pair<std::string, std::string>> headers = response.Headers;
    const std::string range = request.Header("Range");
    if (response.Ranges && status == 200 && range.rfind("bytes=", 0) == 0) {
      const size_t dash = range.find('-');
      const size_t from = std::stoul(range.substr(6, dash - 6));
      size_t to = dash + 1 < range.size() ? std::stoul(range.substr(dash + 1)) : body.size() - 1;
      to = std::min(to, body.size() - 1);
      if (from < body.size() && from <= to) {
        headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                                  std::to_string(body.size()));
        body = body.substr(from, to - from + 1);
        status = 206;
        reason = "Partial Content";
      }
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nConnection: close\r\n";
    if (response.Framing == THTTPTestResponse::fmLength)
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    else if (response.Framing == THTTPTestResponse::fmChunked)
      head += "Transfer-Encoding: chunked\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    if (!SendAll(iSocket, head)) return;
    if (request.Method == "HEAD") return;

    size_t sent = 0;
    bool stalled = response.StallAfter < 0;
    const auto started = std::chrono::steady_clock::now();
    while (sent < body.size()) {
      if (!stalled && sent >= size_t(response.StallAfter)) {
        stalled = true;
        if (!Stall(iSocket)) return;
      }
      size_t piece = std::min(response.PieceSize, body.size() - sent);
      if (!stalled) piece = std::min(piece, size_t(response.StallAfter) - sent);
      std::string out = body.substr(sent, piece);
      if (response.Framing == THTTPTestResponse::fmChunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece);
        out = size + out + "\r\n";
      }
      if (!SendAll(iSocket, out)) return;
      sent += piece;
      if (response.Pace > 0) {
        const auto due = started + std::chrono::microseconds(int64_t(sent) * 1000000 / response.Pace);
        while (std::chrono::steady_clock::now() < due) {
          if (ClientGone(iSocket)) return;
          std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
              due - std::chrono::steady_clock::now(), std::chrono::milliseconds(10)));
        }
      }
    }
    // A stall at or past the end holds back the end of the response.
    if (!stalled && !Stall(iSocket)) return;
    if (response.Framing == THTTPTestResponse::fmChunked) SendAll(iSocket, "0\r\n\r\n");
  }

  // Holds the response until the next ReleaseStalls; false when the client went meanwhile.
  bool Stall(int iSocket) {
    uint64_t releases;
    {
      std::lock_guard lock(fMutex);
      releases = fReleases;
      ++fStalled;
      fChanged.notify_all();
    }
    for (;;) {
      if (ClientGone(iSocket)) {
        std::lock_guard lock(fMutex);
        --fStalled;
        return false;
      }
      std::unique_lock lock(fMutex);
      if (fChanged.wait_for(lock, std::chrono::milliseconds(10), [&] { return fReleases != releases || fStopping; })) {
        --fStalled;
        return !fStopping;
      }
    }
  }

  int fListener = -1;
  int fPort = 0;
  std::thread fAcceptor;
  std::mutex fMutex;
  std::condition_variable fChanged;
  bool fStopping = false;
  uint64_t fReleases = 0;
  int fStalled = 0;
  int fOpen = 0;
  std::map<std::string, THTTPTestResponse> fRoutes;
  std::vector<THTTPTestRequest> fRequests;
  std::vector<std::thread> fConnections;
};

}  // namespace tarvok::test
