// The built-in HTTP stream server over Boost.Asio: its listening sockets, its listeners and the
// shared ring they read from, all on one thread of its own.
#include "processing/stream_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/descriptor_limits.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

namespace stream_server_impl {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TServerClock = std::chrono::steady_clock;

// A request's line and headers may take this much; more is a malformed request.
constexpr size_t kMaxRequestBytes = 8192;
// A socket that has been answered and is being closed gets this long to take the answer.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

const char kBadRequest[] =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
    "Bad Request\n";
const char kNotAllowed[] =
    "HTTP/1.0 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Type: text/plain\r\nContent-Length: 19\r\n"
    "Connection: close\r\n\r\nMethod Not Allowed\n";
const char kUnavailable[] =
    "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 19\r\nConnection: close\r\n\r\n"
    "Too many listeners\n";

// The address of an endpoint without its port: what the per-address limit counts.
std::string HostText(const tcp::endpoint& iEndpoint) {
  asio::ip::address address = iEndpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

std::string EndpointText(const tcp::endpoint& iEndpoint) {
  asio::ip::address address = iEndpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(iEndpoint.port());
  return address.to_string() + ":" + std::to_string(iEndpoint.port());
}

// What a request line and its headers ask for.
enum class TRequestVerdict { Incomplete, Stream, Head, BadRequest, NotAllowed };

bool TokenChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_'; }

TRequestVerdict JudgeRequest(const std::string& iText) {
  const size_t lineEnd = iText.find('\n');
  if (lineEnd == std::string::npos) return iText.size() > kMaxRequestBytes ? TRequestVerdict::BadRequest : TRequestVerdict::Incomplete;
  std::string line = iText.substr(0, lineEnd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == 0 || sp2 == std::string::npos || sp2 == sp1 + 1 || line.find(' ', sp2 + 1) != std::string::npos)
    return TRequestVerdict::BadRequest;
  const std::string method = line.substr(0, sp1);
  const std::string version = line.substr(sp2 + 1);
  if (!std::all_of(method.begin(), method.end(), TokenChar) || version.rfind("HTTP/1.", 0) != 0 || version.size() != 8)
    return TRequestVerdict::BadRequest;
  for (size_t i = 0; i < sp2; ++i)
    if (static_cast<unsigned char>(line[i]) < 0x21 && i != sp1) return TRequestVerdict::BadRequest;
  // The headers end with an empty line; either line end may be a bare "\n", as clients written by
  // hand send them.
  const size_t end = std::min(iText.find("\n\r\n"), iText.find("\n\n"));
  if (end == std::string::npos) return iText.size() > kMaxRequestBytes ? TRequestVerdict::BadRequest : TRequestVerdict::Incomplete;
  if (end > kMaxRequestBytes) return TRequestVerdict::BadRequest;
  if (method == "GET") return TRequestVerdict::Stream;
  if (method == "HEAD") return TRequestVerdict::Head;
  return TRequestVerdict::NotAllowed;
}

enum class TListenerPhase { Request, Answering, Streaming, Closing, Closed };

struct TStreamListener : std::enable_shared_from_this<TStreamListener> {
  explicit TStreamListener(tcp::socket iSocket) : Socket(std::move(iSocket)) {}
  tcp::socket Socket;
  std::string Address;
  std::string Host;  // the address without the port
  TListenerPhase Phase = TListenerPhase::Request;
  TServerClock::time_point Since;  // accepted (or, while closing, answered)
  std::string Request;                // what has come so far, while the request is read
  std::unique_ptr<char[]> ReadBuffer;  // only while the request is read or the socket closes
  uint64_t Offset = 0;                // the next byte of the stream it gets
  bool Waiting = false;               // for its socket to take more
};

constexpr size_t kReadChunk = 1024;

struct TServerCore {
  TStreamServerSettings Settings;
  TStreamServer::TLog Log;
  asio::io_context Io;
  std::vector<std::unique_ptr<tcp::acceptor>> Acceptors;
  std::unique_ptr<asio::steady_timer> Ticker;
  std::vector<std::shared_ptr<TStreamListener>> Listeners;
  std::thread Thread;
  std::atomic<bool> Stopped{false};
  int Port = 0;
  bool Closed = false;
  bool AcceptTroubleLogged = false;
  bool RefusalLogged = false;
  // Open sockets of clients, and how many of them each address holds.
  int OpenCount = 0;
  std::atomic<int> OpenCountShown{0};
  std::unordered_map<std::string, int> PerHost;

  // The ring, on the server's thread only: byte n of the stream is at Ring[n % size].
  std::vector<uint8_t> Ring;
  uint64_t Head = 0;

  // Ogg streams (server thread): where pages begin, the current logical stream's header pages, where
  // that stream begins and where its first audio page begins (0: not yet seen).
  std::vector<uint8_t> OggPartial;  // the page being taken apart
  uint64_t OggPartialAt = 0;        // its offset in the stream
  std::deque<uint64_t> PageStarts;
  std::string OggHeaders;
  bool OggCollecting = false;
  uint64_t OggStreamStart = 0, OggAudioStart = 0;

  // What was written since the last flush.
  std::mutex PendingLock;
  std::vector<uint8_t> Pending;
  std::vector<uint8_t> Taken;
  std::atomic<uint64_t> Written{0};
  std::atomic<int> StreamingCount{0};

  TServerCore(const TStreamServerSettings& iSettings, TStreamServer::TLog iLog) : Settings(iSettings), Log(std::move(iLog)) {
    Settings.BufferBytes = std::max<size_t>(Settings.BufferBytes, 4096);
    Settings.BurstBytes = std::min(Settings.BurstBytes, Settings.BufferBytes);
    Ring.resize(Settings.BufferBytes);
  }

  void Say(TLogCategory iCategory, const std::string& iText) {
    if (Log) Log(iCategory, iText);
  }

  // ---- Binding ----------------------------------------------------------------------------------

  std::vector<tcp::endpoint> Endpoints() {
    const auto port = static_cast<unsigned short>(Settings.Port);
    if (Settings.Address.empty()) return {};
    boost::system::error_code ec;
    const asio::ip::address address = asio::ip::make_address(Settings.Address, ec);
    if (!ec) return {tcp::endpoint(address, port)};
    tcp::resolver resolver(Io);
    const auto results = resolver.resolve(Settings.Address, std::to_string(port), tcp::resolver::passive, ec);
    if (ec) throw EMessage(Format("Cannot listen on %s:%d: %s", Settings.Address.c_str(), Settings.Port, ec.message().c_str()));
    std::vector<tcp::endpoint> endpoints;
    for (const auto& r : results)
      if (std::find(endpoints.begin(), endpoints.end(), r.endpoint()) == endpoints.end()) endpoints.push_back(r.endpoint());
    return endpoints;
  }

  void Listen(const tcp::endpoint& iEndpoint, bool iDualStack) {
    auto acceptor = std::make_unique<tcp::acceptor>(Io);
    boost::system::error_code ec;
    acceptor->open(iEndpoint.protocol(), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && iEndpoint.protocol() == tcp::v6()) acceptor->set_option(asio::ip::v6_only(!iDualStack), ec);
    if (!ec) acceptor->bind(iEndpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      const std::string where = Settings.Address.empty() ? Format(":%d", Settings.Port) : EndpointText(iEndpoint);
      throw EMessage(Format("Cannot listen on %s: %s", where.c_str(), ec.message().c_str()));
    }
    Port = acceptor->local_endpoint().port();
    Acceptors.push_back(std::move(acceptor));
  }

  void Bind() {
    std::vector<tcp::endpoint> endpoints = Endpoints();
    if (!endpoints.empty()) {
      for (const auto& e : endpoints) {
        Listen(tcp::endpoint(e.address(), static_cast<unsigned short>(Port != 0 ? Port : Settings.Port)), false);
      }
      return;
    }
    // Every interface: one dual-stack socket, or IPv4 alone where the system has no IPv6.
    const auto port = static_cast<unsigned short>(Settings.Port);
    try {
      Listen(tcp::endpoint(tcp::v6(), port), true);
    } catch (const EMessage&) {
      boost::system::error_code ec;
      tcp::socket probe(Io);
      probe.open(tcp::v6(), ec);
      if (!ec) throw;  // IPv6 is there: the port itself is the trouble
      Listen(tcp::endpoint(tcp::v4(), port), false);
    }
  }

  // The engineer's first question about a stream nobody can reach.
  void SayWhereListening() {
    std::string where;
    for (auto& a : Acceptors) {
      boost::system::error_code ec;
      const tcp::endpoint local = a->local_endpoint(ec);
      if (!ec) where += (where.empty() ? "" : ", ") + EndpointText(local);
    }
    Say(lcInfo, Format("Stream server: listening on %s", where.c_str()));
  }

  // ---- Accepting --------------------------------------------------------------------------------

  void Accept(tcp::acceptor& iAcceptor) {
    iAcceptor.async_accept([this, &iAcceptor](const boost::system::error_code& ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || Closed) return;
      if (ec) {
        // Out of file handles (or another passing trouble): wait and try again; the stream goes on.
        if (!AcceptTroubleLogged) Say(lcWarning, Format("Stream server: cannot accept listeners: %s", ec.message().c_str()));
        AcceptTroubleLogged = true;
        auto timer = std::make_shared<asio::steady_timer>(Io, kAcceptRetry);
        timer->async_wait([this, timer, &iAcceptor](const boost::system::error_code& e) {
          if (!e && !Closed) Accept(iAcceptor);
        });
        return;
      }
      AcceptTroubleLogged = false;
      Welcome(std::move(socket));
      Accept(iAcceptor);
    });
  }

  // Why a new client cannot be taken, or empty.
  std::string RefusalReason(tcp::socket& iSocket, const std::string& iHost) const {
    if (DescriptorInReserve(iSocket.native_handle()))
      return "the file handles the program keeps for itself would be used";
    if (Settings.MaxConnections > 0 && OpenCount >= Settings.MaxConnections)
      return Format("%d connections are open", OpenCount);
    if (Settings.MaxConnectionsPerAddress > 0) {
      const auto it = PerHost.find(iHost);
      if (it != PerHost.end() && it->second >= Settings.MaxConnectionsPerAddress)
        return Format("%d connections are open from %s", it->second, iHost.c_str());
    }
    return {};
  }

  // Answers 503 at once and closes: the socket's handle is free again before the next accept.
  void Refuse(tcp::socket& iSocket, const std::string& iReason) {
    if (!RefusalLogged) Say(lcWarning, Format("Stream server: refusing listeners, %s", iReason.c_str()));
    RefusalLogged = true;
    boost::system::error_code ec;
    iSocket.non_blocking(true, ec);
    iSocket.write_some(asio::buffer(kUnavailable, sizeof kUnavailable - 1), ec);
    // What the client sent already is read, so that closing sends an orderly end, not a reset that
    // could take the answer with it.
    char discard[4096];
    iSocket.read_some(asio::buffer(discard), ec);
    iSocket.shutdown(tcp::socket::shutdown_both, ec);
    iSocket.close(ec);
  }

  void Welcome(tcp::socket iSocket) {
    boost::system::error_code ec;
    const tcp::endpoint remote = iSocket.remote_endpoint(ec);
    if (ec) return;  // gone already
    const std::string host = HostText(remote);
    if (const std::string reason = RefusalReason(iSocket, host); !reason.empty()) {
      Refuse(iSocket, reason);
      return;
    }
    RefusalLogged = false;
    auto listener = std::make_shared<TStreamListener>(std::move(iSocket));
    listener->Address = EndpointText(remote);
    listener->Host = host;
    ++OpenCount;
    OpenCountShown.store(OpenCount);
    ++PerHost[host];
    listener->Socket.non_blocking(true, ec);
    listener->Socket.set_option(tcp::no_delay(true), ec);
    if (Settings.SendBufferBytes > 0) listener->Socket.set_option(asio::socket_base::send_buffer_size(Settings.SendBufferBytes), ec);
    listener->Since = TServerClock::now();
    listener->ReadBuffer = std::make_unique<char[]>(kReadChunk);
    Listeners.push_back(listener);
    ReadRequest(listener);
  }

  void ReadRequest(const std::shared_ptr<TStreamListener>& iListener) {
    iListener->Socket.async_read_some(
        asio::buffer(iListener->ReadBuffer.get(), kReadChunk),
        [this, iListener](const boost::system::error_code& ec, size_t n) {
          TStreamListener& l = *iListener;
          if (l.Phase != TListenerPhase::Request) return;
          if (ec) {
            Drop(l);
            return;
          }
          l.Request.append(l.ReadBuffer.get(), n);
          switch (JudgeRequest(l.Request)) {
            case TRequestVerdict::Incomplete:
              ReadRequest(iListener);
              return;
            case TRequestVerdict::BadRequest:
              Answer(iListener, kBadRequest, false);
              return;
            case TRequestVerdict::NotAllowed:
              Answer(iListener, kNotAllowed, false);
              return;
            case TRequestVerdict::Head:
              Answer(iListener, Header(), false);
              return;
            case TRequestVerdict::Stream:
              Answer(iListener, Header(), true);
              return;
          }
        });
  }

  std::string Header() const {
    return "HTTP/1.0 200 OK\r\nContent-Type: " + Settings.ContentType +
           "\r\nCache-Control: no-cache, no-store\r\nPragma: no-cache\r\nConnection: close\r\n\r\n";
  }

  // Sends the answer; then the stream follows (iStream) or the socket closes.
  void Answer(const std::shared_ptr<TStreamListener>& iListener, std::string iText, bool iStream) {
    // The listener's place in the stream is taken now: the headers sent with the answer belong to it.
    if (iStream) {
      std::string oggHeaders;
      iListener->Offset = StartOffset(oggHeaders);
      iText += oggHeaders;
    }
    iListener->Phase = TListenerPhase::Answering;
    iListener->Request.clear();
    iListener->Request.shrink_to_fit();
    auto text = std::make_shared<std::string>(std::move(iText));
    asio::async_write(iListener->Socket, asio::buffer(*text),
                      [this, iListener, text, iStream](const boost::system::error_code& ec, size_t) {
                        TStreamListener& l = *iListener;
                        if (l.Phase != TListenerPhase::Answering) return;
                        if (ec) {
                          Drop(l);
                        } else if (iStream) {
                          l.ReadBuffer.reset();
                          l.Phase = TListenerPhase::Streaming;
                          StreamingCount.fetch_add(1);
                          Pump(iListener);
                        } else {
                          Linger(iListener);
                        }
                      });
  }

  // Ends the sending side and reads what the client still sends until it closes too (or the linger
  // time is up), so that the answer is not lost to a reset.
  void Linger(const std::shared_ptr<TStreamListener>& iListener) {
    TStreamListener& l = *iListener;
    l.Phase = TListenerPhase::Closing;
    l.Since = TServerClock::now();
    boost::system::error_code ec;
    l.Socket.shutdown(tcp::socket::shutdown_send, ec);
    if (!l.ReadBuffer) l.ReadBuffer = std::make_unique<char[]>(kReadChunk);
    DrainInput(iListener);
  }

  void DrainInput(const std::shared_ptr<TStreamListener>& iListener) {
    iListener->Socket.async_read_some(asio::buffer(iListener->ReadBuffer.get(), kReadChunk),
                                      [this, iListener](const boost::system::error_code& ec, size_t) {
                                        if (iListener->Phase != TListenerPhase::Closing) return;
                                        if (ec)
                                          Drop(*iListener);
                                        else
                                          DrainInput(iListener);
                                      });
  }

  void Drop(TStreamListener& l) {
    if (l.Phase == TListenerPhase::Closed) return;
    if (l.Phase == TListenerPhase::Streaming) StreamingCount.fetch_sub(1);
    l.Phase = TListenerPhase::Closed;
    --OpenCount;
    OpenCountShown.store(OpenCount);
    if (auto it = PerHost.find(l.Host); it != PerHost.end() && --it->second <= 0) PerHost.erase(it);
    boost::system::error_code ec;
    l.Socket.close(ec);
    l.ReadBuffer.reset();
  }

  // ---- Streaming --------------------------------------------------------------------------------

  bool Behind(const TStreamListener& l) const { return Head > Ring.size() && l.Offset < Head - Ring.size(); }

  // Sends the listener what it has not had yet, as far as its socket takes it now.
  void Pump(const std::shared_ptr<TStreamListener>& iListener) {
    TStreamListener& l = *iListener;
    while (l.Phase == TListenerPhase::Streaming && !l.Waiting && l.Offset < Head) {
      if (Behind(l)) {
        Say(lcInfo, Format("Stream server: listener %s dropped, it could not keep up with the stream", l.Address.c_str()));
        Drop(l);
        return;
      }
      const size_t size = Ring.size();
      const size_t at = size_t(l.Offset % size);
      const size_t total = size_t(Head - l.Offset);
      const size_t first = std::min(total, size - at);
      const std::array<asio::const_buffer, 2> buffers = {asio::buffer(Ring.data() + at, first),
                                                         asio::buffer(Ring.data(), total - first)};
      boost::system::error_code ec;
      const size_t sent = l.Socket.write_some(buffers, ec);
      l.Offset += sent;
      if (ec == asio::error::would_block || ec == asio::error::try_again || (!ec && sent < total)) {
        l.Waiting = true;
        l.Socket.async_wait(tcp::socket::wait_write, [this, iListener](const boost::system::error_code& e) {
          iListener->Waiting = false;
          if (!e) Pump(iListener);
        });
        return;
      }
      if (ec) {
        Drop(l);  // the listener went
        return;
      }
    }
  }

  // Finds the pages in what was appended (iData begins at stream offset iAt).
  void ParseOggPages(const std::vector<uint8_t>& iData, uint64_t iAt) {
    if (OggPartial.empty()) OggPartialAt = iAt;
    OggPartial.insert(OggPartial.end(), iData.begin(), iData.end());
    size_t at = 0;
    for (;;) {
      const size_t left = OggPartial.size() - at;
      if (left < 27) break;
      const uint8_t* p = OggPartial.data() + at;
      if (std::memcmp(p, "OggS", 4) != 0) {  // not on a page: find the next one
        const uint8_t* next = static_cast<const uint8_t*>(::memmem(p + 1, left - 1, "OggS", 4));
        at = next ? size_t(next - OggPartial.data()) : OggPartial.size() - 3;
        continue;
      }
      const size_t segments = p[26];
      if (left < 27 + segments) break;
      size_t length = 27 + segments;
      for (size_t i = 0; i < segments; ++i) length += p[27 + i];
      if (left < length) break;
      const uint64_t offset = OggPartialAt + at;
      uint64_t granule = 0;
      for (int i = 7; i >= 0; --i) granule = (granule << 8) | p[6 + i];
      PageStarts.push_back(offset);
      if (p[5] & 0x02) {  // the first page of a logical stream: its headers follow
        OggHeaders.clear();
        OggCollecting = true;
        OggStreamStart = offset;
        OggAudioStart = 0;
      }
      if (OggCollecting) {
        // Header pages carry granule position 0 (or none, -1, when a header packet goes on).
        if (granule == 0 || granule == ~uint64_t(0)) {
          OggHeaders.append(reinterpret_cast<const char*>(p), length);
        } else {
          OggCollecting = false;
          OggAudioStart = offset;
        }
      }
      at += length;
    }
    OggPartial.erase(OggPartial.begin(), OggPartial.begin() + std::ptrdiff_t(at));
    OggPartialAt += at;
    while (!PageStarts.empty() && Head > Ring.size() && PageStarts.front() < Head - Ring.size()) PageStarts.pop_front();
  }

  // Where a new listener starts, and what it gets before (Ogg headers).
  uint64_t StartOffset(std::string& oPrefix) const {
    const uint64_t wanted = Head > Settings.BurstBytes ? Head - Settings.BurstBytes : 0;
    if (!Settings.OggPages) return wanted;
    const uint64_t oldest = Head > Ring.size() ? Head - Ring.size() : 0;
    if (OggAudioStart == 0) return OggStreamStart >= oldest ? OggStreamStart : Head;  // the headers are still coming
    oPrefix = OggHeaders;
    uint64_t start = Head;  // no page begins in the ring after the headers: wait for the next one
    for (auto it = PageStarts.rbegin(); it != PageStarts.rend(); ++it) {
      if (*it < OggAudioStart || *it < oldest) break;
      start = *it;
      if (*it <= wanted) break;
    }
    return start;
  }

  void Append(const std::vector<uint8_t>& iData) {
    if (Settings.OggPages) ParseOggPages(iData, Head);
    const size_t size = Ring.size();
    size_t from = 0;
    if (iData.size() > size) from = iData.size() - size;  // only the newest ring's worth survives anyway
    Head += from;
    while (from < iData.size()) {
      const size_t at = size_t(Head % size);
      const size_t n = std::min(iData.size() - from, size - at);
      std::memcpy(Ring.data() + at, iData.data() + from, n);
      from += n;
      Head += n;
    }
  }

  void Tick() {
    {
      std::lock_guard guard(PendingLock);
      Taken.swap(Pending);
      Pending.clear();
    }
    if (!Taken.empty()) Append(Taken);
    Taken.clear();
    const auto now = TServerClock::now();
    for (auto& listener : Listeners) {
      TStreamListener& l = *listener;
      switch (l.Phase) {
        case TListenerPhase::Streaming:
          if (Behind(l)) {
            Say(lcInfo, Format("Stream server: listener %s dropped, it could not keep up with the stream", l.Address.c_str()));
            Drop(l);
          } else {
            Pump(listener);
          }
          break;
        case TListenerPhase::Request:
          if (now - l.Since > Settings.RequestTimeout) Drop(l);
          break;
        case TListenerPhase::Answering:
          // A client that asks and does not take the answer: reset, so that the answer left in the
          // socket is not kept by the system for a client that never reads it.
          if (now - l.Since > Settings.RequestTimeout) {
            boost::system::error_code ec;
            l.Socket.set_option(asio::socket_base::linger(true, 0), ec);
            Drop(l);
          }
          break;
        case TListenerPhase::Closing:
          if (now - l.Since > kLingerTime) Drop(l);
          break;
        default:
          break;
      }
    }
    std::erase_if(Listeners, [](const auto& l) { return l->Phase == TListenerPhase::Closed; });
    Ticker->expires_after(Settings.FlushInterval);
    Ticker->async_wait([this](const boost::system::error_code& ec) {
      if (!ec) Tick();
    });
  }

  void CloseAll() {
    Closed = true;
    boost::system::error_code ec;
    for (auto& a : Acceptors) a->close(ec);
    for (auto& l : Listeners) Drop(*l);
    Listeners.clear();
  }

  void Run() {
    while (!Stopped.load()) {
      try {
        Io.run();
        return;
      } catch (const std::exception& e) {
        Say(lcError, Format("Stream server: %s", e.what()));
      } catch (...) {
        Say(lcError, "Stream server: unknown failure");
      }
    }
  }
};

}  // namespace stream_server_impl

struct TStreamServer::TImpl : stream_server_impl::TServerCore {
  using TServerCore::TServerCore;
};

TStreamServer::TStreamServer(const TStreamServerSettings& iSettings, TLog iLog)
    : fImpl(std::make_unique<TImpl>(iSettings, std::move(iLog))) {
  TImpl& s = *fImpl;
  s.Bind();
  s.SayWhereListening();
  for (auto& a : s.Acceptors) s.Accept(*a);
  s.Ticker = std::make_unique<boost::asio::steady_timer>(s.Io, s.Settings.FlushInterval);
  s.Ticker->async_wait([&s](const boost::system::error_code& ec) {
    if (!ec) s.Tick();
  });
  s.Thread = std::thread([&s] { s.Run(); });
}

TStreamServer::~TStreamServer() { Stop(); }

void TStreamServer::Stop() {
  TImpl& s = *fImpl;
  if (s.Stopped.exchange(true)) return;
  s.Io.stop();
  if (s.Thread.joinable()) s.Thread.join();
  s.CloseAll();
  s.Ticker.reset();
  s.Acceptors.clear();
}

void TStreamServer::Close() {
  TImpl& s = *fImpl;
  boost::asio::post(s.Io, [&s] { s.CloseAll(); });
}

void TStreamServer::Write(const void* iData, size_t iLength) {
  TImpl& s = *fImpl;
  if (iLength == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(iData);
  std::lock_guard guard(s.PendingLock);
  s.Pending.insert(s.Pending.end(), bytes, bytes + iLength);
  // A stalled thread keeps only the newest ring's worth.
  if (s.Pending.size() > 2 * s.Ring.size()) s.Pending.erase(s.Pending.begin(), s.Pending.end() - std::ptrdiff_t(s.Ring.size()));
  s.Written.fetch_add(iLength);
}

void TStreamServer::Post(std::chrono::milliseconds iDelay, std::function<void()> iAction) {
  TImpl& s = *fImpl;
  if (s.Stopped.load()) return;
  boost::asio::post(s.Io, [&s, iDelay, action = std::move(iAction)]() mutable {
    auto timer = std::make_shared<boost::asio::steady_timer>(s.Io, iDelay);
    timer->async_wait([timer, action = std::move(action)](const boost::system::error_code& ec) {
      if (!ec) action();
    });
  });
}

int TStreamServer::GetPort() const { return fImpl->Port; }
int TStreamServer::GetListenerCount() const { return fImpl->StreamingCount.load(); }
int TStreamServer::GetConnectionCount() const { return fImpl->OpenCountShown.load(); }
uint64_t TStreamServer::GetStreamBytes() const { return fImpl->Written.load(); }

}  // namespace tarvok
