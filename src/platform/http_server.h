// THTTPServer: an HTTP/1.1 and HTTPS server with a thread per connection, for the servers of the
// program that answer requests with work of their own (database server, REST server).
//
//   THTTPServer server([](THTTPRequest& request, THTTPReply& reply) {
//     if (request.Method == "POST") THTTPFormParts parts = request.ReadMultipart("/tmp");
//     reply.Body = "pong";
//   });
//   THTTPServerSettings settings;
//   settings.Listeners = {{8840, false}, {9840, true}};
//   settings.CertificateFile = "server.pem"; settings.KeyFile = "server.key";
//   server.Start(settings);   // raises EMessage with the reason (port in use, unreadable key)
//   server.Stop();
//
// A HEAD request reaches the handler as a GET with HeadOnly set; its reply goes out without the body.
// The handler runs on the connection's own thread, several at a time; it reads the request's body
// only when it wants it, so a refused request never has its body stored. At most MaxConnections
// connections are open; further ones wait in the listen backlog. A connection idle or stalled for
// IdleTimeout is closed. Request headers may take 16 KB; ReadBody holds at most 64 MiB and raises
// EHTTPStatus 413 beyond; multipart file parts go to disk as they arrive; a reply's BodyFile is sent
// from disk. TLS is 1.2 or later.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/exceptions.h"
#include "platform/multipart_form.h"

namespace tarvok {

// An error that has an HTTP status of its own (413 for a body over the limit).
class EHTTPStatus : public Exception {
 public:
  EHTTPStatus(int iStatus, const std::string& iMessage) : Exception(iMessage), fStatus(iStatus) {}
  int Status() const { return fStatus; }

 private:
  int fStatus;
};

inline constexpr uint64_t kHTTPMaxBodyBytes = 64ull << 20;

using THTTPHeaders = std::vector<std::pair<std::string, std::string>>;

class THTTPRequest {
 public:
  std::string Method;       // "GET" for a HEAD request too (see HeadOnly)
  std::string Target;       // as sent: path and query
  std::string Path;         // the target before "?", not decoded
  std::string Query;        // after "?"
  std::string RequestLine;  // "GET /db/ping HTTP/1.1"
  std::string RemoteAddress;
  int LocalPort = 0;
  bool TLS = false;
  // A HEAD request: answered as the GET of the same target, its reply sent with the GET's headers
  // (the length of the body it would have) but without the body.
  bool HeadOnly = false;
  THTTPHeaders Headers;

  // The first header of that name (any letter case); empty when there is none.
  std::string Header(std::string_view iName) const;
  bool HasHeader(std::string_view iName) const;

  // The whole body (at most kHTTPMaxBodyBytes, else EHTTPStatus 413). Once only.
  std::string ReadBody();
  // A "multipart/form-data" body: file parts in new files of iSpoolFolder, text parts together at
  // most kHTTPMaxBodyBytes. EMessage for another content type or a malformed or cut-off body.
  THTTPFormParts ReadMultipart(const std::string& iSpoolFolder);

  // Set by the server: reads the next body bytes, 0 at the end; raises when the peer fails.
  std::function<size_t(char*, size_t)> ReadSome;
};

struct THTTPReply {
  int Status = 200;
  std::string ContentType;  // none when empty
  THTTPHeaders Headers;
  std::string Body;
  std::string BodyFile;  // when set, the body is this file, sent from disk (Body is ignored)
};

using THTTPHandler = std::function<void(THTTPRequest& ioRequest, THTTPReply& oReply)>;

struct THTTPListener {
  int Port = 0;  // 0: a free port (see THTTPServer::Ports)
  bool TLS = false;
};

struct THTTPServerSettings {
  std::string Address;  // empty: every interface (IPv6 and IPv4)
  std::vector<THTTPListener> Listeners;
  std::string CertificateFile;      // PEM chain, server certificate first
  std::string KeyFile;              // PEM private key
  std::string RootCertificateFile;  // PEM; completes the chain sent to clients
  int MaxConnections = 256;
  std::chrono::milliseconds IdleTimeout = std::chrono::seconds(30);
};

namespace http_server_impl {
struct TServerState;
}

class THTTPServer {
 public:
  // The handler must not raise; what it raises anyway becomes a 500 reply with its message (an
  // EHTTPStatus its status).
  explicit THTTPServer(THTTPHandler iHandler);
  ~THTTPServer();
  THTTPServer(const THTTPServer&) = delete;
  THTTPServer& operator=(const THTTPServer&) = delete;

  // Opens the listeners and starts accepting; a running server is stopped first. Raises EMessage
  // naming the cause when a port cannot be bound or the TLS files cannot be used; nothing listens then.
  void Start(const THTTPServerSettings& iSettings);
  // Closes the listeners and every connection and waits for their threads (a running handler ends
  // its work first).
  void Stop();
  bool Running() const;
  // The bound ports in the order of the listeners.
  std::vector<int> Ports() const;
  // Connections open now.
  int OpenConnections() const;

 private:
  THTTPHandler fHandler;
  std::unique_ptr<http_server_impl::TServerState> fState;
};

}  // namespace tarvok
