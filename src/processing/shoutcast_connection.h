// The source connections to Internet radio servers: the base that keeps a connection to a Shoutcast
// or Icecast server up (encoder program, cast, reconnects, titles, listener counts) and the two
// kinds, which add what differs between the servers (address, statistics page and its reading,
// allowed formats, the bytes of metadata).
//
//   [Connection1]
//   Type=Icecast
//   Hostname=stream.example.net
//   Port=8000
//   Mount=live                       ; "/live"
//   Password=base64:...              ; the source password, readable in this 0600 file
//   LogFormat=%a - %b
//   TitleUpdateDelay=5
//   TLS=IfOffered                    ; Off, IfOffered or Required: the source, titles, statistics
//
// Threads: an "EncoderConnectThread" per connection connects and reconnects, an
// "EncoderFetchListenersThread" asks the statistics page; item starts and delayed titles arrive on
// the dispatcher thread. Every connection attempt runs outside the update lock and carries the
// generation it started in: an attempt that finds the connection deactivated or restarted when it
// takes the lock again stops the encoder it started. A dying encoder program wakes the thread at once,
// a server that drops the stream is found by the next check; after a loss the thread waits "ReconnectDelay";
// failed attempts wait "ConnectDelay", doubled after each failure up to 60 s (or the configured delay
// when longer), and back to "ConnectDelay" once a connection has held a minute. Passwords appear in
// no log line, error text or caption.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/encoder.h"
#include "classes/simple_thread.h"
#include "playlist/playlist_item.h"
#include "processing/bassenc_connection.h"
#include "processing/encoder_cast.h"

namespace tarvok {

class IFactory;
struct TCurlOptions;
class TIdHTTPEx;

class IBaseShoutcastEncoderConnection : public virtual IBassEncEncoderConnection {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3A0C5E4B-8D2F-4C61-9E0B-7F3D2A1C9B54}");
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& iValue) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& iValue) = 0;
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& iValue) = 0;
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& iValue) = 0;
  virtual std::string GetGenre() = 0;
  virtual void SetGenre(const std::string& iValue) = 0;
  virtual std::string GetIRC() = 0;
  virtual void SetIRC(const std::string& iValue) = 0;
  virtual std::string GetICQ() = 0;
  virtual void SetICQ(const std::string& iValue) = 0;
  virtual std::string GetAIM() = 0;
  virtual void SetAIM(const std::string& iValue) = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& iValue) = 0;
  virtual std::string GetLogFormat() = 0;
  virtual void SetLogFormat(const std::string& iValue) = 0;
  virtual int32_t GetTitleUpdateDelay() = 0;
  virtual void SetTitleUpdateDelay(int32_t iValue) = 0;
  virtual TPlaylistItemTypes GetIncludeItemTypes() = 0;
  virtual void SetIncludeItemTypes(const TPlaylistItemTypes& iValue) = 0;
  virtual bool GetPublic() = 0;
  virtual void SetPublic(bool iValue) = 0;
  virtual bool GetNoStreaming() = 0;
  virtual void SetNoStreaming(bool iValue) = 0;
  virtual int32_t GetConnectDelay() = 0;
  virtual void SetConnectDelay(int32_t iValue) = 0;
  virtual int32_t GetReconnectDelay() = 0;
  virtual void SetReconnectDelay(int32_t iValue) = 0;
  virtual int32_t GetFetchListenersInterval() = 0;
  virtual void SetFetchListenersInterval(int32_t iValue) = 0;
};

class IShoutcastEncoderConnection : public virtual IBaseShoutcastEncoderConnection {
 public:
  static constexpr TGUID IID = TGUID::Parse("{9D1B7E20-4F3A-4B8C-A6E5-2C0D8F7B1A63}");
  virtual std::string GetStreamID() = 0;
  virtual void SetStreamID(const std::string& iValue) = 0;
};

class IIcecastEncoderConnection : public virtual IBaseShoutcastEncoderConnection {
 public:
  static constexpr TGUID IID = TGUID::Parse("{C47E2A91-0B6D-4E38-8F15-6A9D3B2E7C08}");
  virtual std::string GetMount() = 0;
  virtual void SetMount(const std::string& iValue) = 0;
};

// The content type announced for a format: "audio/mpeg", "application/ogg", "audio/ogg", or for a
// custom format the configured MIME type.
std::string StreamingContentType(TBassStreamingFormat iFormat, const std::string& iMimeType);

class TBaseShoutcastEncoderConnection : public TBaseBassEncEncoderConnection,
                                        public virtual IBaseShoutcastEncoderConnection {
  TARVOK_CLASS_ATTRIBUTES(TBaseShoutcastEncoderConnection, ClassIDAttribute("BaseShoutcastEncoderConnection"),
                          ClassDescriptionAttribute("Encoder connection"))
  TARVOK_SERIALIZABLE(TBaseShoutcastEncoderConnection, TBaseBassEncEncoderConnection)
 public:
  explicit TBaseShoutcastEncoderConnection(const TRef<IInstanceData>& iInstance);
  ~TBaseShoutcastEncoderConnection() override;
  // Starts both threads (they find nothing to do while disconnected).
  void AfterConstruction() override;
  // Ends both threads, then the encoder, then what the base frees.
  void BeforeDestruction() override;

  std::string GetUser() override { return GetValue(fUser); }
  void SetUser(const std::string& iValue) override { SetValue(fUser, iValue); }
  std::string GetPassword() override { return GetValue(fPassword); }
  void SetPassword(const std::string& iValue) override { SetValueDetails(fPassword, iValue, cdServer); }
  std::string GetTitle() override { return TBaseBassEncEncoderConnection::GetTitle(); }
  void SetTitle(const std::string& iValue) override { TBaseBassEncEncoderConnection::SetTitle(iValue); }
  std::string GetURL() override { return TBaseBassEncEncoderConnection::GetURL(); }
  void SetURL(const std::string& iValue) override { TBaseBassEncEncoderConnection::SetURL(iValue); }
  std::string GetGenre() override { return TBaseBassEncEncoderConnection::GetGenre(); }
  void SetGenre(const std::string& iValue) override { TBaseBassEncEncoderConnection::SetGenre(iValue); }
  std::string GetIRC() override { return TBaseBassEncEncoderConnection::GetIRC(); }
  void SetIRC(const std::string& iValue) override { TBaseBassEncEncoderConnection::SetIRC(iValue); }
  std::string GetICQ() override { return TBaseBassEncEncoderConnection::GetICQ(); }
  void SetICQ(const std::string& iValue) override { TBaseBassEncEncoderConnection::SetICQ(iValue); }
  std::string GetAIM() override { return TBaseBassEncEncoderConnection::GetAIM(); }
  void SetAIM(const std::string& iValue) override { TBaseBassEncEncoderConnection::SetAIM(iValue); }
  std::string GetDescription() override { return TBaseBassEncEncoderConnection::GetDescription(); }
  void SetDescription(const std::string& iValue) override { TBaseBassEncEncoderConnection::SetDescription(iValue); }
  std::string GetLogFormat() override { return GetValue(fLogFormat); }
  void SetLogFormat(const std::string& iValue) override { SetValueDetails(fLogFormat, iValue, cdECSettings); }
  int32_t GetTitleUpdateDelay() override { return GetValue(fTitleUpdateDelay); }
  void SetTitleUpdateDelay(int32_t iValue) override { SetValueDetails(fTitleUpdateDelay, iValue, cdECSettings); }
  TPlaylistItemTypes GetIncludeItemTypes() override { return GetValue(fIncludeItemTypes); }
  void SetIncludeItemTypes(const TPlaylistItemTypes& iValue) override {
    SetValueDetails(fIncludeItemTypes, iValue, cdECSettings);
  }
  bool GetPublic() override { return GetValue(fPublic); }
  void SetPublic(bool iValue) override { SetValueDetails(fPublic, iValue, cdServer); }
  bool GetNoStreaming() override { return GetValue(fNoStreaming); }
  void SetNoStreaming(bool iValue) override { SetValueDetails(fNoStreaming, iValue, cdServer); }
  int32_t GetConnectDelay() override { return GetValue(fConnectDelay); }
  void SetConnectDelay(int32_t iValue) override { SetValueDetails(fConnectDelay, iValue, cdServer); }
  int32_t GetReconnectDelay() override { return GetValue(fReconnectDelay); }
  void SetReconnectDelay(int32_t iValue) override { SetValueDetails(fReconnectDelay, iValue, cdServer); }
  // Whether the source connection, the titles and the statistics go over TLS (encoder_cast.h).
  TCastTLS GetTLS() { return GetValue(fTLS); }
  void SetTLS(TCastTLS iValue) { SetValueDetails(fTLS, iValue, cdServer); }
  int32_t GetFetchListenersInterval() override { return GetValue(fFetchListenersInterval); }
  void SetFetchListenersInterval(int32_t iValue) override { SetValue(fFetchListenersInterval, iValue); }

  // Sends iTitle at once when iImmediately or without a delay, else after "TitleUpdateDelay"; only
  // while an encoder runs. The last item title stays as it is.
  void SetStreamTitle(const std::string& iTitle, bool iImmediately) override;

  // The server address ("host:port/mount", "host:port,sid", "host:port"): captions and log lines.
  virtual std::string GetServerString() = 0;
  // The statistics page (no credentials in it but Shoutcast's "pass" query value).
  virtual std::string GetListenersURL() = 0;
  // The listener count in a statistics reply; raises EMessage when the reply holds none.
  virtual int32_t ParseListeners(const std::string& iResponse) = 0;
  // The bytes of a text sent as metadata; here Windows-1252.
  virtual std::string EncodeMetadata(const std::string& iText);
  // "audio/mpeg", "application/ogg", "audio/ogg" or the MIME type of a custom format.
  std::string GetContentType();
  // What the cast is set up with (the metadata through EncodeMetadata); lock held.
  virtual TCastSetup BuildCastSetup();

  // The last title of a started item (sent again after every connection).
  std::string GetMetadata() { return GetValue(fMetadata); }
  // The running encoder (0 when none).
  HENCODE GetEncoder() { return GetValue(fEncoder); }

  void ConnectThread(TSimpleThread& iThread);
  void FetchListenersThread(TSimpleThread& iThread);
  // The encoder's and the cast's notification (on their threads): never takes the update lock.
  void EncoderNotify(HENCODE iEncoder, DWORD iStatus);

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  void DoItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const TRef<IUpcomingItems>& iUpcoming) override;
  std::string DoGetCaption() override;
  void CreateMessageQueue() override;
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // The statistics request's credentials; here none.
  virtual void SetListenersAuthentication(TCurlOptions& ioOptions) {}
  // The body of a statistics page (any thread; destruction aborts it).
  std::string FetchStatistics(const std::string& iURL);
  // Whether the statistics page of the connection's mount answers with the connection's
  // credentials, that is whether another source holds the mount.
  bool SourceActive();

  std::string fUser;
  std::string fPassword;
  std::string fLogFormat = "%a - %b";
  int32_t fTitleUpdateDelay = 0;
  TPlaylistItemTypes fIncludeItemTypes = TPlaylistItemTypes::All();
  bool fPublic = true;
  int32_t fConnectDelay = 5;
  int32_t fReconnectDelay = 10;
  bool fNoStreaming = false;
  HENCODE fEncoder = 0;
  int32_t fFetchListenersInterval = 30;
  std::string fMetadata;
  TCastTLS fTLS = ctIfOffered;

 private:
  static void DeclareFields(TFieldDeclarations<TBaseShoutcastEncoderConnection>& f) {
    using T = TBaseShoutcastEncoderConnection;
    f.String("User", &T::fUser);
    f.Password("Password", &T::fPassword).Change(cdServer);
    f.String("LogFormat", &T::fLogFormat, "%a - %b").Change(cdECSettings);
    f.Integer("TitleUpdateDelay", &T::fTitleUpdateDelay, 0).Change(cdECSettings);
    f.EnumSetList("IncludeItemTypes", &T::fIncludeItemTypes, TPlaylistItemTypes::All()).Change(cdECSettings);
    f.OnOff("Public", &T::fPublic, true).Change(cdServer);
    f.OnOff("NoStreaming", &T::fNoStreaming, false).Change(cdServer);
    f.Integer("ConnectDelay", &T::fConnectDelay, 5).Change(cdServer);
    f.Integer("ReconnectDelay", &T::fReconnectDelay, 10).Change(cdServer);
    f.Integer("FetchListenersInterval", &T::fFetchListenersInterval, 30);
    f.Enum("TLS", &T::fTLS, ctIfOffered).Change(cdServer);
  }

  // Takes the update lock for a pass of iThread; false, without the lock, once the thread is to end.
  bool LockForPass(TSimpleThread& iThread);
  // Runs iChange under the update lock taken for a pass of iThread; false, iChange not run, once the
  // thread is to end.
  template <class F>
  bool UpdateInPass(TSimpleThread& iThread, F&& iChange) {
    if (!LockForPass(iThread)) return false;
    try {
      iChange();
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return true;
  }
  // One pass of the connect thread; true when the next pass follows at once.
  bool ConnectPass(TSimpleThread& iThread);
  // Starts the encoder and the cast outside the lock; the encoder, or an exception.
  HENCODE Attempt(const std::vector<std::string>& iArgs, const std::string& iCommandLine,
                  const std::string& iServer, const TCastSetup& iSetup, DWORD iDownmix, DWORD iPlaybackMixer);
  void SendTitleNow(const std::string& iTitle);
  void PostTitle(const std::string& iTitle);
  void StopThreads();

  // Counts the connects and disconnects; an attempt belongs to the generation it began in.
  uint64_t fGeneration = 0;
  // The wait after a failed attempt (seconds), and since when the connection holds.
  int32_t fRetryDelay = 0;
  std::chrono::steady_clock::time_point fConnectedSince{};
  // The encoder whose queue overflowed (the connection drops it at the next pass).
  std::atomic<HENCODE> fTimedOutEncoder{0};
  // The encoder of the connection in force; its end (a dead encoder program) wakes the connect thread.
  // Cleared before the connection stops it, so only an end nobody asked for counts.
  std::atomic<HENCODE> fLiveEncoder{0};
  // The number the notifications find the connection by.
  uint64_t fNotifyID = 0;
  std::atomic<bool> fDestroying{false};
  std::unique_ptr<TSimpleThread> fConnectThread;
  std::unique_ptr<TSimpleThread> fFetchListenersThread;
  // The statistics requests running now (the listener thread's, an attempt's), so that destruction
  // can abort them.
  std::mutex fListenersHTTPLock;
  std::vector<TIdHTTPEx*> fListenersHTTP;
};

class TShoutcastEncoderConnection : public TBaseShoutcastEncoderConnection, public virtual IShoutcastEncoderConnection {
  TARVOK_CLASS_ATTRIBUTES(TShoutcastEncoderConnection, ClassIDAttribute("Shoutcast"), ClassDescriptionAttribute("Shoutcast"))
  TARVOK_SERIALIZABLE(TShoutcastEncoderConnection, TBaseShoutcastEncoderConnection)
 public:
  using TBaseShoutcastEncoderConnection::TBaseShoutcastEncoderConnection;

  std::string GetStreamID() override { return GetValue(fStreamID); }
  void SetStreamID(const std::string& iValue) override { SetValue(fStreamID, iValue); }

  // MP3 and custom.
  TBassStreamingFormats GetAllowedAudioFormats() override;
  std::string GetServerString() override;
  // "http://host:port/admin.cgi?pass=...&mode=viewxml[&sid=...]", the password percent-encoded.
  std::string GetListenersURL() override;
  int32_t ParseListeners(const std::string& iResponse) override;
  // UTF-8 with a stream ID, else Windows-1252.
  std::string EncodeMetadata(const std::string& iText) override;
  TCastSetup BuildCastSetup() override;

 protected:
  std::string fStreamID;

 private:
  static void DeclareFields(TFieldDeclarations<TShoutcastEncoderConnection>& f) {
    f.String("StreamID", &TShoutcastEncoderConnection::fStreamID);
  }
};

class TIcecastEncoderConnection : public TBaseShoutcastEncoderConnection, public virtual IIcecastEncoderConnection {
  TARVOK_CLASS_ATTRIBUTES(TIcecastEncoderConnection, ClassIDAttribute("Icecast"), ClassDescriptionAttribute("Icecast"))
  TARVOK_SERIALIZABLE(TIcecastEncoderConnection, TBaseShoutcastEncoderConnection)
 public:
  explicit TIcecastEncoderConnection(const TRef<IInstanceData>& iInstance);

  std::string GetMount() override { return GetValue(fMount); }
  void SetMount(const std::string& iValue) override { SetValueDetails(fMount, iValue, cdServer); }
  // The mount point with "/" first ("/" when empty).
  std::string GetNormalizedMount();

  std::string GetServerString() override;
  // "http://host:port/admin/listclients?mount=%2Flive"; the credentials go with the request.
  std::string GetListenersURL() override;
  int32_t ParseListeners(const std::string& iResponse) override;
  // UTF-8: the titles say so with "charset=UTF-8".
  std::string EncodeMetadata(const std::string& iText) override;
  TCastSetup BuildCastSetup() override;

 protected:
  // The connection's user ("source" when empty) and password, answered to the server's challenge.
  void SetListenersAuthentication(TCurlOptions& ioOptions) override;

  std::string fMount;

 private:
  static void DeclareFields(TFieldDeclarations<TIcecastEncoderConnection>& f) {
    f.String("Mount", &TIcecastEncoderConnection::fMount).Change(cdServer);
  }
};

// The connection kinds, under IEncoderConnection.
void RegisterShoutcastConnections(IFactory& iFactory);

}  // namespace tarvok
