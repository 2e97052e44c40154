// The casts of encoders: libshout source connections fed from a bounded queue, and their titles.
#include "processing/encoder_cast.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <shout/shout.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "classes/log_hooks.h"
#include "classes/simple_thread.h"
#include "classes/text_functions.h"
#include "platform/curl_client.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/http_client.h"

namespace tarvok {

namespace {

using namespace std::chrono_literals;

// libshout's own queue is fed only while it holds less than this, so that the bound of the cast's
// queue is the bound of all that waits for the server.
constexpr uint64_t kCastShoutQueueMax = 64 * 1024;
constexpr size_t kCastSendChunk = 16 * 1024;
constexpr int kCastTitleAttempts = 3;
constexpr auto kCastTitleRetryWait = 1s;

std::once_flag gShoutInit;

// The socket buffer of a source connection: what the system holds for a server that stalls. Its
// own buffer grows to megabytes otherwise, and a stalled server would show only after minutes.
constexpr int kCastSourceSendBuffer = 64 * 1024;

// Set on the thread that runs libshout's connection, for as long as it connects: the connect hook
// below gives the stream socket it connects to that port (or the next, where ICY sources connect)
// the smaller send buffer.
thread_local int tCastConnectPort = 0;

// Connecting: what the connect hook looks for on this thread.
class TCastConnecting {
 public:
  explicit TCastConnecting(int iPort) { tCastConnectPort = iPort; }
  ~TCastConnecting() { tCastConnectPort = 0; }
  TCastConnecting(const TCastConnecting&) = delete;
  TCastConnecting& operator=(const TCastConnecting&) = delete;
};

// Whether the servers at "host:port" speak TLS, as their source connections and page requests
// found; read and written by any thread.
std::mutex gServerTLSLock;
std::map<std::string, bool> gServerTLS;

std::optional<bool> KnownServerTLS(const std::string& iServer) {
  std::lock_guard guard(gServerTLSLock);
  auto it = gServerTLS.find(iServer);
  return it == gServerTLS.end() ? std::nullopt : std::optional<bool>(it->second);
}

void RememberServerTLS(const std::string& iServer, bool iTLS) {
  std::lock_guard guard(gServerTLSLock);
  gServerTLS[iServer] = iTLS;
}

std::string ServerKey(const std::string& iHost, int iPort) { return iHost + ":" + std::to_string(iPort); }

// libshout writes to its socket without MSG_NOSIGNAL: a server that has gone would end the process
// with SIGPIPE. The signal is blocked on the calling thread around every libshout call that may
// write, and one raised meanwhile is taken before the mask is restored.
class TCastSigPipeGuard {
 public:
  TCastSigPipeGuard() {
    sigemptyset(&fPipe);
    sigaddset(&fPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &fPipe, &fOld);
  }
  ~TCastSigPipeGuard() {
    timespec zero{};
    while (sigtimedwait(&fPipe, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &fOld, nullptr);
  }
  TCastSigPipeGuard(const TCastSigPipeGuard&) = delete;
  TCastSigPipeGuard& operator=(const TCastSigPipeGuard&) = delete;

 private:
  sigset_t fPipe, fOld;
};

// Everything a cast sets on its libshout handle, as one text: casts with equal texts may share
// handles one after the other.
std::string ShoutSettingsKey(const TCastSetup& iSetup) {
  std::string key;
  const auto add = [&](const std::string& iValue) { key += std::to_string(iValue.size()) + ":" + iValue; };
  for (const std::string* text : {&iSetup.Host, &iSetup.Mount, &iSetup.StreamID, &iSetup.User, &iSetup.Password,
                                  &iSetup.ContentType, &iSetup.Name, &iSetup.URL, &iSetup.Genre, &iSetup.Description,
                                  &iSetup.AIM, &iSetup.IRC, &iSetup.ICQ, &iSetup.CAFile})
    add(*text);
  add(Format("%d %d %d %d %d", int(iSetup.Icy), int(iSetup.Port), int(iSetup.Bitrate), int(iSetup.Public),
             int(iSetup.TLS)));
  return key;
}

// The libshout handles that no cast uses, by the settings they carry. libshout 2.4 cannot free a
// handle whole: shout_free frees it only while it holds a connection, and only shout_close lets a
// connection and its socket go, after which shout_free does nothing. So a closed handle is kept
// here and taken again by the next cast with the same settings (a station's reconnects): one
// handle per setting in use, however long a server stays down. Never destroyed,
// like the cast table.
struct TShoutHandlePool {
  std::mutex Lock;
  std::multimap<std::string, shout_t*> Idle;
};

TShoutHandlePool& ShoutHandles() {
  static TShoutHandlePool* pool = new TShoutHandlePool;
  return *pool;
}

// A libshout handle as a resource: taken from the idle ones with the same settings or made, and
// given back closed, whatever came of its attempt (success, a refusal, a cancel or a time-out).
class TShoutHandle {
 public:
  explicit TShoutHandle(std::string iKey) : fKey(std::move(iKey)), fShout(Take(fKey)) {}
  ~TShoutHandle() {
    Close();
    if (!fShout) return;
    TShoutHandlePool& pool = ShoutHandles();
    std::lock_guard guard(pool.Lock);
    pool.Idle.emplace(std::move(fKey), fShout);
  }
  TShoutHandle(const TShoutHandle&) = delete;
  TShoutHandle& operator=(const TShoutHandle&) = delete;

  shout_t* Get() const { return fShout; }
  explicit operator bool() const { return fShout != nullptr; }

  int Open() {
    fOpened = true;
    return shout_open(fShout);
  }
  // Closes the connection, if one was begun; no thread may use the handle meanwhile.
  void Close() {
    if (!fOpened) return;
    fOpened = false;
    TCastSigPipeGuard pipeGuard;
    shout_close(fShout);
  }

 private:
  static shout_t* Take(const std::string& iKey) {
    {
      TShoutHandlePool& pool = ShoutHandles();
      std::lock_guard guard(pool.Lock);
      if (auto it = pool.Idle.find(iKey); it != pool.Idle.end()) {
        shout_t* const shout = it->second;
        pool.Idle.erase(it);
        return shout;
      }
    }
    std::call_once(gShoutInit, [] { shout_init(); });
    return shout_new();
  }

  std::string fKey;
  shout_t* const fShout;
  bool fOpened = false;
};

class TEncoderCast {
 public:
  TEncoderCast(HENCODE iEncoder, const TCastSetup& iSetup)
      : fEncoder(iEncoder), fSetup(iSetup), fShout(ShoutSettingsKey(iSetup)) {}
  ~TEncoderCast() { Close(); }

  // Connects within the setup's time; false with the reason.
  bool Open(std::string& oError) {
    if (!fShout) {
      oError = "Out of memory";
      return false;
    }
    const TCastSetup& s = fSetup;
    auto meta = [&](const char* iName, const std::string& iValue) {
      if (!iValue.empty()) shout_set_meta(fShout.Get(), iName, iValue.c_str());
    };
    unsigned int format = SHOUT_FORMAT_MP3;
    if (s.ContentType.find("ogg") != std::string::npos) format = SHOUT_FORMAT_OGG;
    if (s.ContentType.find("webm") != std::string::npos) format = SHOUT_FORMAT_WEBM;
    bool ok = shout_set_host(fShout.Get(), s.Host.c_str()) == SHOUTERR_SUCCESS &&
              shout_set_port(fShout.Get(), static_cast<unsigned short>(s.Port)) == SHOUTERR_SUCCESS &&
              shout_set_protocol(fShout.Get(), s.Icy ? SHOUT_PROTOCOL_ICY : SHOUT_PROTOCOL_HTTP) == SHOUTERR_SUCCESS &&
              shout_set_tls(fShout.Get(), s.TLS == ctOff        ? SHOUT_TLS_DISABLED
                                    : s.TLS == ctRequired ? SHOUT_TLS_AUTO_NO_PLAIN
                                                          : SHOUT_TLS_AUTO) == SHOUTERR_SUCCESS &&
              (s.CAFile.empty() || shout_set_ca_file(fShout.Get(), s.CAFile.c_str()) == SHOUTERR_SUCCESS) &&
              shout_set_content_format(fShout.Get(), format, SHOUT_USAGE_AUDIO, nullptr) == SHOUTERR_SUCCESS &&
              shout_set_public(fShout.Get(), s.Public ? 1 : 0) == SHOUTERR_SUCCESS &&
              shout_set_nonblocking(fShout.Get(), SHOUT_BLOCKING_NONE) == SHOUTERR_SUCCESS &&
              shout_set_agent(fShout.Get(), HTTPUserAgent().c_str()) == SHOUTERR_SUCCESS;
    if (ok && s.Icy) {
      ok = shout_set_password(fShout.Get(), IcyPasswordText().c_str()) == SHOUTERR_SUCCESS;
    } else if (ok) {
      ok = shout_set_mount(fShout.Get(), s.Mount.empty() ? "/" : s.Mount.c_str()) == SHOUTERR_SUCCESS &&
           shout_set_user(fShout.Get(), s.User.empty() ? "source" : s.User.c_str()) == SHOUTERR_SUCCESS &&
           shout_set_password(fShout.Get(), s.Password.c_str()) == SHOUTERR_SUCCESS;
    }
    if (!ok) {
      oError = shout_get_error(fShout.Get());
      return false;
    }
    meta(SHOUT_META_NAME, s.Name);
    meta(SHOUT_META_URL, s.URL);
    meta(SHOUT_META_GENRE, s.Genre);
    meta(SHOUT_META_DESCRIPTION, s.Description);
    meta(SHOUT_META_AIM, s.AIM);
    meta(SHOUT_META_IRC, s.IRC);
    meta(SHOUT_META_ICQ, s.ICQ);
    if (s.Bitrate > 0) shout_set_audio_info(fShout.Get(), SHOUT_AI_BITRATE, std::to_string(s.Bitrate).c_str());

    TCastSigPipeGuard pipeGuard;
    TCastConnecting connecting(s.Port);
    // A failed attempt lets its socket and connection go at once: its owner tries again later.
    const auto fail = [&](std::string iError) {
      oError = std::move(iError);
      fShout.Close();
      return false;
    };
    int rc = fShout.Open();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.ConnectTimeoutMs);
    while (rc == SHOUTERR_BUSY || rc == SHOUTERR_RETRY || rc == SHOUTERR_UNCONNECTED) {
      if (s.Cancel && s.Cancel->load()) return fail(Tr("Cancelled"));
      if (std::chrono::steady_clock::now() > deadline) return fail(Tr("The server did not answer in time"));
      std::this_thread::sleep_for(10ms);
      rc = shout_get_connected(fShout.Get());
    }
    if (rc != SHOUTERR_SUCCESS && rc != SHOUTERR_CONNECTED) {
      fLoginRefused = rc == SHOUTERR_NOLOGIN;
      return fail(shout_get_error(fShout.Get()));
    }
    if (s.TLS != ctOff) {
      // A server certificate is there only when the connection went over TLS: what the server
      // speaks, for the requests to its pages. Asked for as a chain: libshout 2.4's single-certificate
      // answer takes a reference to the certificate that it never gives back, one leaked certificate
      // per connection.
      char* pem = nullptr;
      const bool tls =
          shout_control(fShout.Get(), SHOUT_CONTROL_GET_SERVER_CERTIFICATE_CHAIN_AS_PEM, &pem) == SHOUTERR_SUCCESS && pem;
      std::free(pem);
      RememberServerTLS(ServerKey(s.Host, s.Port), tls);
    }
    fOpen = true;
    fSendThread = std::thread([this] { SendLoop(); });
    fTitleThread = std::thread([this] { TitleLoop(); });
    return true;
  }

  bool LoginRefused() const { return fLoginRefused; }

  // On the encoder's thread; never waits.
  void Push(const uint8_t* iData, size_t iLength) {
    bool overflow = false;
    {
      std::lock_guard guard(fLock);
      if (!fOpen || fEnded) return;
      if (fQueued + iLength > fSetup.QueueBytes) {
        overflow = true;
      } else {
        fQueue.emplace_back(iData, iData + iLength);
        fQueued += iLength;
      }
    }
    if (overflow)
      End(SHOUTERR_BUSY, BASS_ENCODE_NOTIFY_CAST_TIMEOUT);
    else
      fWake.notify_all();
  }

  void SetTitle(const std::string& iTitle) {
    {
      std::lock_guard guard(fLock);
      fTitle = iTitle;  // a newer title replaces one that has not gone yet
    }
    fWake.notify_all();
  }

  bool Alive(int* oError) {
    std::lock_guard guard(fLock);
    if (oError) *oError = fError;
    return fOpen && !fEnded;
  }

  TCastCounts Counts() {
    std::lock_guard guard(fLock);
    return {fSent, fQueued + fShoutQueued};
  }

  // Ends the threads and the connection.
  void Close() {
    {
      std::lock_guard guard(fLock);
      fClosing = true;
      fQueue.clear();
      fQueued = 0;
      if (fTitleClient) fTitleClient->Abort();
    }
    fWake.notify_all();
    if (fSendThread.joinable()) fSendThread.join();
    if (fTitleThread.joinable()) fTitleThread.join();
    fShout.Close();
    fOpen = false;
  }

 private:
  std::string IcyPasswordText() const {
    std::string text = fSetup.User.empty() ? fSetup.Password : fSetup.User + ":" + fSetup.Password;
    if (!fSetup.StreamID.empty()) text += ":#" + fSetup.StreamID;
    return text;
  }

  // The cast has ended (the first reason counts): the queue is dropped and the owner told.
  void End(int iError, DWORD iStatus) {
    {
      std::lock_guard guard(fLock);
      if (fEnded || fClosing) return;
      fEnded = true;
      fError = iError;
      fQueue.clear();
      fQueued = 0;
    }
    fWake.notify_all();
    if (fSetup.Notify) {
      try {
        fSetup.Notify(fEncoder, iStatus, fSetup.NotifyUser);
      } catch (const std::exception& e) {
        SystemLog(lcError, Format("Encoder notification failed: %s", e.what()));
      }
    }
  }

  void SendLoop() {
    SetCurrentThreadName("EncoderCast");
    TCastSigPipeGuard pipeGuard;
    std::vector<uint8_t> chunk;
    const unsigned char none = 0;
    for (;;) {
      chunk.clear();
      {
        std::unique_lock guard(fLock);
        const bool shoutBusy = fShoutQueued > 0;
        fWake.wait_for(guard, shoutBusy ? 10ms : 100ms,
                       [&] { return fClosing || fEnded || (!fQueue.empty() && !shoutBusy); });
        if (fClosing || fEnded) return;
        if (fShoutQueued < kCastShoutQueueMax) {
          while (!fQueue.empty() && chunk.size() < kCastSendChunk) {
            std::vector<uint8_t>& front = fQueue.front();
            chunk.insert(chunk.end(), front.begin(), front.end());
            fQueued -= front.size();
            fQueue.pop_front();
          }
        }
      }
      // libshout queues what the socket does not take at once; an empty send moves that on.
      const int rc = chunk.empty() ? shout_send(fShout.Get(), &none, 0) : shout_send(fShout.Get(), chunk.data(), chunk.size());
      {
        timespec zero{};
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
        }
      }
      if (rc != SHOUTERR_SUCCESS && rc != SHOUTERR_BUSY && rc != SHOUTERR_RETRY) {
        End(rc, BASS_ENCODE_NOTIFY_CAST);
        return;
      }
      const ssize_t inShout = shout_queuelen(fShout.Get());
      std::lock_guard guard(fLock);
      fSent += chunk.size();
      fShoutQueued = inShout > 0 ? uint64_t(inShout) : 0;
    }
  }

  void TitleLoop() {
    SetCurrentThreadName("EncoderCastTitle");
    for (;;) {
      std::string title;
      {
        std::unique_lock guard(fLock);
        fWake.wait(guard, [&] { return fClosing || fEnded || fTitle.has_value(); });
        if (fClosing || fEnded) return;
        title = std::move(*fTitle);
        fTitle.reset();
      }
      // A server may refuse titles for a moment after the source came up (before it has taken the
      // stream's first data): a failed title is tried again, unless a newer one comes meanwhile.
      for (int attempt = 1;; ++attempt) {
        try {
          SendTitle(title);
          break;
        } catch (const EAbort&) {
          return;
        } catch (const std::exception& e) {
          std::unique_lock guard(fLock);
          if (attempt < kCastTitleAttempts) {
            fWake.wait_for(guard, kCastTitleRetryWait, [&] { return fClosing || fEnded || fTitle.has_value(); });
            if (fClosing || fEnded) return;
            if (!fTitle) continue;
            break;
          }
          guard.unlock();
          SystemLog(lcWarning, Format(Tr("Error sending the stream title to %s:%d: %s"), fSetup.Host.c_str(),
                                      int(fSetup.Port), e.what()));
          break;
        }
      }
    }
  }

  void SendTitle(const std::string& iTitle) {
    const TCastSetup& s = fSetup;
    TIdHTTPEx http(s.Instance, true, 10000);
    if (!s.CAFile.empty()) http.Options().CAFile = s.CAFile;
    {
      std::lock_guard guard(fLock);
      if (fClosing) return;
      fTitleClient = &http;
    }
    struct TForget {
      TEncoderCast* self;
      ~TForget() {
        std::lock_guard guard(self->fLock);
        self->fTitleClient = nullptr;
      }
    } forget{this};
    std::string url = BuildURL("http", s.Host, std::to_string(s.Port), s.Icy ? "/admin.cgi" : "/admin/metadata");
    if (s.Icy) {
      // The protocol wants the password in the query.
      url += "?pass=" + CastQueryValue(s.User.empty() ? s.Password : s.User + ":" + s.Password) +
             "&mode=updinfo&song=" + CastQueryValue(iTitle);
      if (!s.StreamID.empty()) url += "&sid=" + CastQueryValue(s.StreamID);
    } else {
      url += "?mode=updinfo&mount=" + CastQueryValue(s.Mount.empty() ? "/" : s.Mount) +
             "&song=" + CastQueryValue(iTitle);
      // Without a charset Icecast reads the title in the mount's charset.
      if (s.TitlesUtf8) url += "&charset=UTF-8";
      http.Options().UserName = s.User.empty() ? "source" : s.User;
      http.Options().Password = s.Password;
      // Once Basic may go (see CastServerGet), it goes with the first request, without a challenge first.
      http.Options().BasicAtOnce = true;
    }
    CastServerGet(http, s.TLS, url);
  }

  const HENCODE fEncoder;
  const TCastSetup fSetup;
  TShoutHandle fShout;
  bool fLoginRefused = false;

  std::mutex fLock;
  std::condition_variable fWake;
  std::deque<std::vector<uint8_t>> fQueue;
  size_t fQueued = 0;
  uint64_t fSent = 0;
  uint64_t fShoutQueued = 0;  // what libshout holds, as the send thread last saw it
  std::optional<std::string> fTitle;
  TIdHTTPEx* fTitleClient = nullptr;
  bool fOpen = false;
  bool fClosing = false;
  bool fEnded = false;
  int fError = SHOUTERR_SUCCESS;
  std::thread fSendThread, fTitleThread;
};

struct TEncoderCastTable {
  std::mutex lock;
  std::map<HENCODE, std::shared_ptr<TEncoderCast>> casts;
};

TEncoderCastTable& EncoderCasts() {
  static TEncoderCastTable* table = new TEncoderCastTable;  // encoder threads may call in until the process ends
  return *table;
}

std::shared_ptr<TEncoderCast> FindCast(HENCODE iEncoder) {
  TEncoderCastTable& t = EncoderCasts();
  std::lock_guard guard(t.lock);
  auto it = t.casts.find(iEncoder);
  return it == t.casts.end() ? nullptr : it->second;
}

}  // namespace

std::string CastServerGet(TIdHTTPEx& ioHTTP, TCastTLS iTLS, const std::string& iURL) {
  static const std::string kPlain = "http://";
  if (iURL.rfind(kPlain, 0) != 0) throw EMessage(Format("Not an http address: %s", iURL.substr(0, iURL.find('?')).c_str()));
  const std::string rest = iURL.substr(kPlain.size());
  const std::string server = rest.substr(0, rest.find('/'));
  const auto plain = [&] {
    // Those servers answer their challenge with Basic only, as their source login itself takes.
    ioHTTP.Options().BasicAuthWithoutTLS = true;
    return ioHTTP.Get(iURL);
  };
  ioHTTP.Options().BasicAuthWithoutTLS = false;
  if (iTLS == ctOff) return plain();
  if (iTLS == ctRequired) return ioHTTP.Get("https://" + rest);
  std::optional<bool> known = KnownServerTLS(server);
  if (!known) {
    // A port that answers plain HTTP at all speaks no TLS (a server's TLS ports take nothing else):
    // asked without credentials for its front page, which is quick either way, where a TLS
    // handshake with a plain port would wait for the server's request time-out.
    bool answered = false;
    try {
      ioHTTP.Get("http://" + server + "/");
      answered = true;
    } catch (const EAbort&) {
      throw;
    } catch (const EMessage&) {
      answered = ioHTTP.Response().Status != 0;
    }
    known = !answered;
    RememberServerTLS(server, *known);
  }
  return *known ? ioHTTP.Get("https://" + rest) : plain();
}

std::string CastQueryValue(const std::string& iBytes) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : iBytes) {
    if (IsUnreservedURLChar(c)) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

void CastEncodeProc(HENCODE iHandle, DWORD, const void* iBuffer, DWORD iLength, void*) {
  if (auto cast = FindCast(iHandle)) cast->Push(static_cast<const uint8_t*>(iBuffer), iLength);
}

bool BASS_Encode_CastInit(HENCODE iEncoder, const TCastSetup& iSetup, std::string& oError, bool* oLoginRefused) {
  auto cast = std::make_shared<TEncoderCast>(iEncoder, iSetup);
  if (oLoginRefused) *oLoginRefused = false;
  if (!cast->Open(oError)) {
    if (oLoginRefused) *oLoginRefused = cast->LoginRefused();
    return false;
  }
  std::shared_ptr<TEncoderCast> old;
  {
    TEncoderCastTable& t = EncoderCasts();
    std::lock_guard guard(t.lock);
    old = std::exchange(t.casts[iEncoder], cast);
  }
  if (old) old->Close();
  return true;
}

bool BASS_Encode_CastSetTitle(HENCODE iEncoder, const std::string& iTitle) {
  auto cast = FindCast(iEncoder);
  if (!cast) return false;
  cast->SetTitle(iTitle);
  return true;
}

bool BASS_Encode_CastIsAlive(HENCODE iEncoder, int* oError) {
  auto cast = FindCast(iEncoder);
  if (!cast) {
    if (oError) *oError = SHOUTERR_UNCONNECTED;
    return false;
  }
  return cast->Alive(oError);
}

bool BASS_Encode_CastGetCounts(HENCODE iEncoder, TCastCounts& oCounts) {
  auto cast = FindCast(iEncoder);
  if (!cast) return false;
  oCounts = cast->Counts();
  return true;
}

void BASS_Encode_StopCast(HENCODE iEncoder) {
  std::shared_ptr<TEncoderCast> cast;
  {
    TEncoderCastTable& t = EncoderCasts();
    std::lock_guard guard(t.lock);
    auto it = t.casts.find(iEncoder);
    if (it != t.casts.end()) {
      cast = std::move(it->second);
      t.casts.erase(it);
    }
  }
  // First the cast: the encoder's output has nowhere to go any more, so its program ends at once.
  if (cast) cast->Close();
  if (iEncoder != 0) BASS_Encode_Stop(iEncoder);
}

}  // namespace tarvok

// libshout keeps its socket to itself and offers no hook before it connects: this stands in for the
// system's connect, in front of the C library's, and on a thread that runs a source connection sets
// the send buffer of the stream socket that goes to the server's port. Every other call passes
// through untouched.
extern "C" __attribute__((visibility("default"))) int connect(int iFd, const sockaddr* iAddress, socklen_t iLength) {
  using TConnect = int (*)(int, const sockaddr*, socklen_t);
  static const TConnect next = reinterpret_cast<TConnect>(::dlsym(RTLD_NEXT, "connect"));
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  if (const int port = tarvok::tCastConnectPort; port > 0 && iAddress) {
    int peer = -1;
    if (iAddress->sa_family == AF_INET && iLength >= sizeof(sockaddr_in))
      peer = ntohs(reinterpret_cast<const sockaddr_in*>(iAddress)->sin_port);
    if (iAddress->sa_family == AF_INET6 && iLength >= sizeof(sockaddr_in6))
      peer = ntohs(reinterpret_cast<const sockaddr_in6*>(iAddress)->sin6_port);
    int type = 0;
    socklen_t typeLength = sizeof type;
    if ((peer == port || peer == port + 1) && ::getsockopt(iFd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 &&
        type == SOCK_STREAM)
      ::setsockopt(iFd, SOL_SOCKET, SO_SNDBUF, &tarvok::kCastSourceSendBuffer, sizeof tarvok::kCastSourceSendBuffer);
  }
  return next(iFd, iAddress, iLength);
}
