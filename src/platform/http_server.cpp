// The HTTP and HTTPS server over Boost.Beast, Asio and OpenSSL: listeners on an accepting thread,
// one thread per connection that reads and writes its socket itself, each step waiting in poll() no
// longer than the timeout; request bodies read on demand.
#include "platform/http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/ssl.h>

#include <array>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/strformat.h"

namespace tarvok {

namespace http_server_impl {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr uint32_t kMaxHeaderBytes = 16 * 1024;
constexpr size_t kBodyChunk = 64 * 1024;
constexpr size_t kFileBlock = 1 << 20;
// A body the handler left unread is read away up to this much, so that the connection can go on.
constexpr uint64_t kDrainBytes = 1 << 20;
constexpr auto kCloseTime = std::chrono::seconds(2);
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

std::string AddressText(const asio::ip::address& iAddress) {
  if (iAddress.is_v6() && iAddress.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, iAddress.to_v6()).to_string();
  return iAddress.to_string();
}

struct TServerState;

// A socket accepted straight onto its connection's own io_context (which runs no operation: the
// connection's thread reads and writes the socket itself).
using TAcceptedSocket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

// The connection's socket in non-blocking mode as a synchronous stream: a read or write that cannot
// go on at once waits in poll() until the deadline, then fails with beast::error::timeout. No
// reactor, timer or hand-over between threads stands between a request and its reply.
class TTimedSocket {
 public:
  using lowest_layer_type = TAcceptedSocket::lowest_layer_type;
  using executor_type = TAcceptedSocket::executor_type;

  explicit TTimedSocket(TAcceptedSocket& ioSocket) : fSocket(&ioSocket) {}

  lowest_layer_type& lowest_layer() { return *fSocket; }
  const lowest_layer_type& lowest_layer() const { return *fSocket; }
  executor_type get_executor() { return fSocket->get_executor(); }
  TAcceptedSocket& socket() { return *fSocket; }

  void expires_after(std::chrono::steady_clock::duration iTime) { fDeadline = std::chrono::steady_clock::now() + iTime; }

  template <class Buffers>
  size_t read_some(const Buffers& iBuffers, beast::error_code& oError) {
    return Retried(POLLIN, oError, [&] { return fSocket->read_some(iBuffers, oError); });
  }
  template <class Buffers>
  size_t read_some(const Buffers& iBuffers) {
    beast::error_code error;
    return Thrown(read_some(iBuffers, error), error);
  }
  template <class Buffers>
  size_t write_some(const Buffers& iBuffers, beast::error_code& oError) {
    return Retried(POLLOUT, oError, [&] { return fSocket->write_some(iBuffers, oError); });
  }
  template <class Buffers>
  size_t write_some(const Buffers& iBuffers) {
    beast::error_code error;
    return Thrown(write_some(iBuffers, error), error);
  }

 private:
  // One non-blocking step, again after each wait until the socket is ready or the deadline passes.
  template <class Step>
  size_t Retried(short iEvents, beast::error_code& oError, Step&& iStep) {
    for (;;) {
      const size_t n = iStep();
      if (oError != asio::error::would_block && oError != asio::error::try_again) return n;
      if (!Wait(iEvents, oError)) return 0;
    }
  }
  static size_t Thrown(size_t iDone, const beast::error_code& iError) {
    if (iError) throw boost::system::system_error(iError);
    return iDone;
  }
  // Waits until the socket is ready for iEvents (or failed: the next call tells); false with
  // oError set at the deadline.
  bool Wait(short iEvents, beast::error_code& oError) {
    for (;;) {
      const auto left = fDeadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        oError = beast::error::timeout;
        return false;
      }
      pollfd entry{fSocket->native_handle(), iEvents, 0};
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(ms, 1 << 30)));
      if (ready > 0) {
        oError = {};
        return true;
      }
      if (ready < 0 && errno != EINTR) {
        oError = beast::error_code(errno, boost::system::system_category());
        return false;
      }
    }
  }

  TAcceptedSocket* fSocket;
  std::chrono::steady_clock::time_point fDeadline = std::chrono::steady_clock::now();
};

// One accepted connection; its thread runs a session over it.
struct TConnection {
  asio::io_context Io;
  std::optional<TAcceptedSocket> Socket;
  bool TLS = false;
  int LocalPort = 0;
  std::thread Thread;
  std::atomic<bool> Done{false};
  // The socket's descriptor while it is open, for Stop to shut it from another thread; the
  // connection's thread clears it under the lock before it closes the socket.
  std::mutex FdLock;
  int Fd = -1;
};

struct TServerState {
  THTTPHandler* Handler = nullptr;
  THTTPServerSettings Settings;
  asio::io_context AcceptIo;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Work;
  std::vector<std::unique_ptr<tcp::acceptor>> Acceptors;
  std::vector<bool> TLSOf;
  std::vector<int> Ports;
  std::vector<bool> Waiting;  // accept thread only: not armed while the limit is reached
  std::unique_ptr<ssl::context> TLSContext;
  std::thread AcceptThread;
  std::mutex Mutex;
  std::list<std::shared_ptr<TConnection>> Connections;  // guarded by Mutex
  std::atomic<int> Open{0};
  std::atomic<bool> Stopping{false};

  void Arm(size_t iIndex);
  void Resume();
  void Reap();
  void RunConnection(TConnection& ioConnection);
};

// ---- sessions --------------------------------------------------------------------------------------

template <class Stream>
class TSession {
 public:
  TSession(TServerState& iServer, TConnection& iConnection, Stream& ioStream)
      : fServer(iServer), fConnection(iConnection), fStream(ioStream), fLowest(LowestOf(ioStream)) {}

  void Run() {
    const auto timeout = fServer.Settings.IdleTimeout;
    if constexpr (!std::is_same_v<Stream, TTimedSocket>) {
      fLowest.expires_after(timeout);
      beast::error_code handshake;
      fStream.handshake(ssl::stream_base::server, handshake);
      if (handshake) {
        CloseSocket();
        return;
      }
    }
    beast::error_code tcpError;
    const tcp::endpoint remote = fLowest.socket().remote_endpoint(tcpError);
    const std::string address = tcpError ? std::string() : AddressText(remote.address());
    for (;;) {
      http::request_parser<http::buffer_body> parser;
      parser.header_limit(kMaxHeaderBytes);
      // No limit of the parser's own: the handler decides (Boost 1.74 mis-compares boost::none here).
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      fLowest.expires_after(timeout);
      beast::error_code ec;
      http::read_header(fStream, fBuffer, parser, ec);
      if (ec == http::error::header_limit) {
        SendSimple(431, "Request Header Fields Too Large");
        break;
      }
      if (ec) {
        if (ec != http::error::end_of_stream && ec != asio::error::eof && fBuffer.size() > 0 &&
            ec != asio::error::operation_aborted && ec != beast::error::timeout)
          SendSimple(400, "Bad Request");
        break;
      }
      auto& header = parser.get();
      THTTPRequest request;
      request.Method = std::string(header.method_string());
      request.Target = std::string(header.target());
      const size_t question = request.Target.find('?');
      request.Path = request.Target.substr(0, question);
      request.Query = question == std::string::npos ? std::string() : request.Target.substr(question + 1);
      request.RequestLine = request.Method + " " + request.Target + " HTTP/" + std::to_string(header.version() / 10) +
                            "." + std::to_string(header.version() % 10);
      if (header.method() == http::verb::head) {
        request.Method = "GET";
        request.HeadOnly = true;
      }
      request.RemoteAddress = address;
      request.LocalPort = fConnection.LocalPort;
      request.TLS = fConnection.TLS;
      for (const auto& field : header) request.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      const bool expectsContinue = SameText(request.Header("Expect"), "100-continue");
      bool continueSent = false;
      request.ReadSome = [&](char* oData, size_t iSize) -> size_t {
        if (parser.is_done()) return 0;
        if (expectsContinue && !continueSent) {
          continueSent = true;
          static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
          fLowest.expires_after(timeout);
          beast::error_code e;
          asio::write(fStream, asio::buffer(kContinue, sizeof kContinue - 1), e);
          if (e) throw EMessage("Connection lost: " + e.message());
        }
        for (;;) {
          parser.get().body().data = oData;
          parser.get().body().size = iSize;
          fLowest.expires_after(timeout);
          beast::error_code e;
          http::read_some(fStream, fBuffer, parser, e);
          if (e == http::error::need_buffer) e = {};
          if (e) throw EMessage("Connection lost: " + e.message());
          const size_t got = iSize - parser.get().body().size;
          if (got > 0 || parser.is_done()) return got;
        }
      };

      THTTPReply reply;
      try {
        (*fServer.Handler)(request, reply);
      } catch (const EHTTPStatus& e) {
        reply = THTTPReply();
        reply.Status = e.Status();
        reply.Body = e.what();
      } catch (const std::exception& e) {
        reply = THTTPReply();
        reply.Status = 500;
        reply.Body = e.what();
      }

      bool keepAlive = header.keep_alive() && !fServer.Stopping;
      if (!parser.is_done()) {
        // A body the handler did not want: a client waiting for "100 Continue" never sends it;
        // another one is read away while it is small.
        if (expectsContinue && !continueSent) {
          keepAlive = false;
        } else {
          try {
            uint64_t drained = 0;
            std::string scratch(kBodyChunk, '\0');
            while (!parser.is_done() && drained < kDrainBytes) drained += request.ReadSome(scratch.data(), scratch.size());
          } catch (const std::exception&) {
            break;
          }
          if (!parser.is_done()) keepAlive = false;
        }
      }
      if (!SendReply(std::move(reply), keepAlive, header.version(), request.HeadOnly) || !keepAlive) break;
    }
    Close();
  }

 private:
  template <class Body>
  bool Write(http::response<Body>& ioResponse) {
    http::response_serializer<Body> serializer(ioResponse);
    while (!serializer.is_done()) {
      fLowest.expires_after(fServer.Settings.IdleTimeout);
      beast::error_code ec;
      http::write_some(fStream, serializer, ec);
      if (ec) return false;
    }
    return true;
  }

  template <class Body>
  void Prepare(http::response<Body>& ioResponse, const THTTPReply& iReply, bool iKeepAlive, unsigned iVersion) {
    ioResponse.version(iVersion == 10 ? 10 : 11);
    ioResponse.result(static_cast<unsigned>(iReply.Status));
    if (!iReply.ContentType.empty()) ioResponse.set(http::field::content_type, iReply.ContentType);
    for (const auto& [name, value] : iReply.Headers) ioResponse.insert(name, value);
    ioResponse.keep_alive(iKeepAlive);
  }

  // iHeadOnly: the head alone, announcing the length that the body has. The body moves into the
  // response rather than being copied.
  bool SendReply(THTTPReply&& iReply, bool iKeepAlive, unsigned iVersion, bool iHeadOnly = false) {
    TCork cork(fLowest.socket().native_handle(), !std::is_same_v<Stream, TTimedSocket>);
    if (!iReply.BodyFile.empty()) {
      const int fd = ::open(iReply.BodyFile.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat info {};
      if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const bool sent = SendFile(fd, static_cast<uint64_t>(info.st_size), iReply, iKeepAlive, iVersion, iHeadOnly);
        ::close(fd);
        return sent;
      }
      if (fd >= 0) ::close(fd);
      THTTPReply missing;
      missing.Status = 404;
      missing.Body = "File not found";
      return SendReply(std::move(missing), iKeepAlive, iVersion, iHeadOnly);
    }
    if (iHeadOnly) {
      http::response<http::empty_body> response;
      Prepare(response, iReply, iKeepAlive, iVersion);
      response.content_length(iReply.Body.size());
      return Write(response);
    }
    http::response<http::string_body> response;
    Prepare(response, iReply, iKeepAlive, iVersion);
    response.body() = std::move(iReply.Body);
    response.prepare_payload();
    return Write(response);
  }

  // The head, then the file in large blocks (the library's file body reads 4 KB at a time). A file
  // that shrinks meanwhile ends the connection, as its announced length cannot be kept.
  bool SendFile(int iFD, uint64_t iSize, const THTTPReply& iReply, bool iKeepAlive, unsigned iVersion, bool iHeadOnly) {
    http::response<http::empty_body> response;
    Prepare(response, iReply, iKeepAlive, iVersion);
    response.content_length(iSize);
    http::response_serializer<http::empty_body> serializer(response);
    fLowest.expires_after(fServer.Settings.IdleTimeout);
    beast::error_code ec;
    http::write_header(fStream, serializer, ec);
    if (ec) return false;
    if (iHeadOnly) return true;
    std::vector<char> block(kFileBlock);
    uint64_t left = iSize;
    while (left > 0) {
      const ssize_t n = ::read(iFD, block.data(), static_cast<size_t>(std::min<uint64_t>(left, block.size())));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      fLowest.expires_after(fServer.Settings.IdleTimeout);
      asio::write(fStream, asio::buffer(block.data(), static_cast<size_t>(n)), ec);
      if (ec) return false;
      left -= static_cast<uint64_t>(n);
    }
    return true;
  }

  void SendSimple(int iStatus, const char* iText) {
    THTTPReply reply;
    reply.Status = iStatus;
    reply.ContentType = "text/plain";
    reply.Body = iText;
    SendReply(std::move(reply), false, 11);
  }

  // Ends the connection so that the client still reads the last reply: TLS close notify, then the
  // sending side shut and what the client still sends read away for a moment.
  void Close() {
    beast::error_code ec;
    if constexpr (!std::is_same_v<Stream, TTimedSocket>) {
      fLowest.expires_after(kCloseTime);
      fStream.shutdown(ec);
    }
    fLowest.socket().shutdown(tcp::socket::shutdown_send, ec);
    fLowest.expires_after(kCloseTime);
    std::array<char, 4096> scratch;
    for (int i = 0; i < 256; ++i) {
      fLowest.read_some(asio::buffer(scratch), ec);
      if (ec) break;
    }
    CloseSocket();
  }

  // Closes the socket; Stop no longer reaches it from here on.
  void CloseSocket() {
    {
      std::lock_guard<std::mutex> lock(fConnection.FdLock);
      fConnection.Fd = -1;
    }
    beast::error_code ec;
    fLowest.socket().close(ec);
  }

  // TLS sends a reply as records of 16 KB, each written on its own: held back while the reply is
  // written, they leave together when it is complete, and the client wakes once for the reply
  // rather than once for each record.
  class TCork {
   public:
    TCork(int iFD, bool iOn) : fFD(iOn ? iFD : -1) { Set(1); }
    ~TCork() { Set(0); }
    TCork(const TCork&) = delete;
    TCork& operator=(const TCork&) = delete;

   private:
    void Set(int iValue) {
      if (fFD >= 0) ::setsockopt(fFD, IPPROTO_TCP, TCP_CORK, &iValue, sizeof iValue);
    }
    int fFD;
  };

  static TTimedSocket& LowestOf(TTimedSocket& ioStream) { return ioStream; }
  template <class Other>
  static TTimedSocket& LowestOf(Other& ioStream) {
    return ioStream.next_layer();
  }

  TServerState& fServer;
  TConnection& fConnection;
  Stream& fStream;
  TTimedSocket& fLowest;
  beast::flat_buffer fBuffer;
};

void TServerState::RunConnection(TConnection& ioConnection) {
  try {
    TAcceptedSocket& socket = *ioConnection.Socket;
    beast::error_code ec;
    socket.non_blocking(true, ec);
    if (!ec && !Stopping) {
      TTimedSocket timed(socket);
      if (ioConnection.TLS) {
        beast::ssl_stream<TTimedSocket> stream(timed, *TLSContext);
        TSession<beast::ssl_stream<TTimedSocket>>(*this, ioConnection, stream).Run();
      } else {
        TSession<TTimedSocket>(*this, ioConnection, timed).Run();
      }
    }
  } catch (...) {
    // A connection's failure ends that connection only.
  }
  {
    std::lock_guard<std::mutex> lock(ioConnection.FdLock);
    ioConnection.Fd = -1;
  }
  ioConnection.Socket.reset();
}

// ---- accepting --------------------------------------------------------------------------------------

void TServerState::Arm(size_t iIndex) {
  auto connection = std::make_shared<TConnection>();
  connection->TLS = TLSOf[iIndex];
  connection->LocalPort = Ports[iIndex];
  Acceptors[iIndex]->async_accept(connection->Io, [this, iIndex, connection](beast::error_code ec, TAcceptedSocket socket) {
    if (ec == asio::error::operation_aborted || Stopping) return;
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: try again shortly.
      auto timer = std::make_shared<asio::steady_timer>(AcceptIo, kAcceptRetry);
      timer->async_wait([this, iIndex, timer](beast::error_code e) {
        if (!e && !Stopping) Arm(iIndex);
      });
      return;
    }
    Reap();
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    // A reply may go out in several writes (head, TLS records): none waits for the client's ACK.
    beast::error_code noDelay;
    socket.set_option(tcp::no_delay(true), noDelay);
    connection->Socket.emplace(std::move(socket));
    connection->Fd = connection->Socket->native_handle();
    {
      std::lock_guard<std::mutex> lock(Mutex);
      ++Open;
      Connections.push_back(connection);
      TConnection* raw = connection.get();
      connection->Thread = std::thread([this, raw] {
        RunConnection(*raw);
        --Open;
        raw->Done = true;
        asio::post(AcceptIo, [this] { Resume(); });
      });
    }
    if (Open < Settings.MaxConnections)
      Arm(iIndex);
    else
      Waiting[iIndex] = true;
  });
}

void TServerState::Resume() {
  Reap();
  if (Stopping) return;
  for (size_t i = 0; i < Acceptors.size(); ++i)
    if (Waiting[i] && Open < Settings.MaxConnections) {
      Waiting[i] = false;
      Arm(i);
    }
}

void TServerState::Reap() {
  std::list<std::shared_ptr<TConnection>> finished;
  {
    std::lock_guard<std::mutex> lock(Mutex);
    for (auto it = Connections.begin(); it != Connections.end();) {
      if ((*it)->Done) {
        finished.push_back(*it);
        it = Connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : finished)
    if (connection->Thread.joinable()) connection->Thread.join();
}

std::unique_ptr<ssl::context> MakeTLSContext(const THTTPServerSettings& iSettings) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  if (iSettings.CertificateFile.empty()) throw EMessage("No certificate file given");
  if (iSettings.KeyFile.empty()) throw EMessage("No key file given");
  const auto use = [](const char* iWhat, const std::string& iFile, auto&& iCall) {
    beast::error_code ec;
    iCall(ec);
    if (ec) throw EMessage(Format("Cannot use the %s %s: %s", iWhat, iFile.c_str(), ec.message().c_str()));
  };
  use("certificate file", iSettings.CertificateFile,
      [&](beast::error_code& ec) { context->use_certificate_chain_file(iSettings.CertificateFile, ec); });
  use("key file", iSettings.KeyFile,
      [&](beast::error_code& ec) { context->use_private_key_file(iSettings.KeyFile, ssl::context::pem, ec); });
  if (!iSettings.RootCertificateFile.empty())
    use("root certificate file", iSettings.RootCertificateFile,
        [&](beast::error_code& ec) { context->load_verify_file(iSettings.RootCertificateFile, ec); });
  return context;
}

std::unique_ptr<tcp::acceptor> Listen(asio::io_context& ioIo, const std::string& iAddress, int iPort) {
  auto acceptor = std::make_unique<tcp::acceptor>(ioIo);
  beast::error_code ec;
  const auto open = [&](const tcp::endpoint& iEndpoint, bool iDualStack) {
    ec = {};
    acceptor->open(iEndpoint.protocol(), ec);
    // Programs the process starts must not inherit the listening socket (and keep the port open).
    if (!ec) ::fcntl(acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && iEndpoint.protocol() == tcp::v6()) acceptor->set_option(asio::ip::v6_only(!iDualStack), ec);
    if (!ec) acceptor->bind(iEndpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      beast::error_code ignored;
      acceptor->close(ignored);
    }
  };
  if (iAddress.empty()) {
    open(tcp::endpoint(tcp::v6(), static_cast<unsigned short>(iPort)), true);
    // A system without IPv6 listens on every IPv4 address.
    if (ec == asio::error::address_family_not_supported || ec == boost::system::errc::address_not_available)
      open(tcp::endpoint(tcp::v4(), static_cast<unsigned short>(iPort)), false);
  } else {
    const asio::ip::address address = asio::ip::make_address(iAddress, ec);
    if (!ec) open(tcp::endpoint(address, static_cast<unsigned short>(iPort)), false);
  }
  if (ec) throw EMessage(Format("Cannot listen on port %d: %s", iPort, ec.message().c_str()));
  return acceptor;
}

}  // namespace http_server_impl

// ---- THTTPRequest -----------------------------------------------------------------------------------

std::string THTTPRequest::Header(std::string_view iName) const {
  for (const auto& [name, value] : Headers)
    if (http_server_impl::SameText(name, iName)) return value;
  return std::string();
}

bool THTTPRequest::HasHeader(std::string_view iName) const {
  for (const auto& header : Headers)
    if (http_server_impl::SameText(header.first, iName)) return true;
  return false;
}

std::string THTTPRequest::ReadBody() {
  const std::string length = Header("Content-Length");
  if (!length.empty() && length.size() < 20 && std::stoull(length) > kHTTPMaxBodyBytes)
    throw EHTTPStatus(413, "Request Entity Too Large");
  std::string body;
  if (!ReadSome) return body;
  char chunk[http_server_impl::kBodyChunk];
  while (size_t n = ReadSome(chunk, sizeof chunk)) {
    if (body.size() + n > kHTTPMaxBodyBytes) throw EHTTPStatus(413, "Request Entity Too Large");
    body.append(chunk, n);
  }
  return body;
}

THTTPFormParts THTTPRequest::ReadMultipart(const std::string& iSpoolFolder) {
  TMultipartFormReader reader(MultipartBoundary(Header("Content-Type")), iSpoolFolder, kHTTPMaxBodyBytes);
  if (ReadSome) {
    std::string chunk(http_server_impl::kBodyChunk, '\0');
    while (size_t n = ReadSome(chunk.data(), chunk.size())) reader.Feed(chunk.data(), n);
  }
  return THTTPFormParts(reader.Finish());
}

// ---- THTTPServer --------------------------------------------------------------------------------------

THTTPServer::THTTPServer(THTTPHandler iHandler) : fHandler(std::move(iHandler)) {}

THTTPServer::~THTTPServer() { Stop(); }

void THTTPServer::Start(const THTTPServerSettings& iSettings) {
  using namespace http_server_impl;
  Stop();
  auto state = std::make_unique<TServerState>();
  state->Handler = &fHandler;
  state->Settings = iSettings;
  if (state->Settings.MaxConnections < 1) state->Settings.MaxConnections = 1;
  bool anyTLS = false;
  for (const THTTPListener& listener : iSettings.Listeners) anyTLS = anyTLS || listener.TLS;
  if (anyTLS) state->TLSContext = MakeTLSContext(iSettings);
  for (const THTTPListener& listener : iSettings.Listeners) {
    state->Acceptors.push_back(Listen(state->AcceptIo, iSettings.Address, listener.Port));
    state->TLSOf.push_back(listener.TLS);
    state->Ports.push_back(state->Acceptors.back()->local_endpoint().port());
    state->Waiting.push_back(false);
  }
  state->Work.emplace(state->AcceptIo.get_executor());
  for (size_t i = 0; i < state->Acceptors.size(); ++i) state->Arm(i);
  TServerState* raw = state.get();
  state->AcceptThread = std::thread([raw] {
    for (;;) {
      try {
        raw->AcceptIo.run();
        return;
      } catch (...) {
        // A failed accept handler leaves the others listening.
      }
    }
  });
  fState = std::move(state);
}

void THTTPServer::Stop() {
  using namespace http_server_impl;
  if (!fState) return;
  TServerState& s = *fState;
  s.Stopping = true;
  asio::post(s.AcceptIo, [&s] {
    for (auto& acceptor : s.Acceptors) {
      beast::error_code ec;
      acceptor->close(ec);
    }
    s.Work.reset();
  });
  if (s.AcceptThread.joinable()) s.AcceptThread.join();
  std::list<std::shared_ptr<TConnection>> connections;
  {
    std::lock_guard<std::mutex> lock(s.Mutex);
    connections = s.Connections;
    s.Connections.clear();
  }
  // A connection's thread waiting in poll() wakes with the end of its stream; a handler running
  // ends its work first, and its reply finds the socket shut.
  for (auto& connection : connections) {
    std::lock_guard<std::mutex> lock(connection->FdLock);
    if (connection->Fd >= 0) ::shutdown(connection->Fd, SHUT_RDWR);
  }
  for (auto& connection : connections)
    if (connection->Thread.joinable()) connection->Thread.join();
  fState.reset();
}

bool THTTPServer::Running() const { return fState != nullptr; }

std::vector<int> THTTPServer::Ports() const { return fState ? fState->Ports : std::vector<int>(); }

int THTTPServer::OpenConnections() const { return fState ? fState->Open.load() : 0; }

}  // namespace tarvok
