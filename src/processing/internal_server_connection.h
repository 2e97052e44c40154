// The built-in server connection: the connection's signal goes through an external encoder into the
// stream server of this workstation, which listeners reach over HTTP at "Hostname" (empty: every
// interface) and "Port". An encoder program that ends while the connection runs is restarted (after
// 1 s, doubling up to 60 s while it keeps failing); meanwhile the connection shows ecsConnecting and
// its listeners stay connected. "MaxListeners" (default 1000) and "MaxListenersPerAddress" (default 50;
// 0 for either: no limit) bound the sockets strangers may hold; beyond them a client gets 503.
//
//   TRef<TInternalServerEncoderConnection> server = MakeRef<TInternalServerEncoderConnection>(instance);
//   server->SetPort(8000);
//   list->Add(server);          // the list hands it the encoder's master
//   server->SetActive(true);    // ecsConnected, or ecsError with the reason in the system log
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "processing/bassenc_connection.h"
#include "processing/stream_server.h"

namespace tarvok {

class IFactory;

class IInternalServerEncoderConnection : public virtual IBassEncEncoderConnection {
 public:
  static constexpr TGUID IID = TGUID::Parse("{81B70A5E-29A3-46B0-B2C2-EEFED94C29AA}");
};

// The content type listeners are told for a format ("application/octet-stream" for a custom format
// without a MIME type).
std::string StreamContentType(TBassStreamingFormat iFormat, const std::string& iMimeType);

class TInternalServerEncoderConnection : public TBaseBassEncEncoderConnection,
                                         public virtual IInternalServerEncoderConnection {
  TARVOK_CLASS_ATTRIBUTES(TInternalServerEncoderConnection, ClassIDAttribute("Internal Server"),
                          ClassDescriptionAttribute("Integrated Streaming Server"))
  TARVOK_SERIALIZABLE(TInternalServerEncoderConnection, TBaseBassEncEncoderConnection)
 public:
  explicit TInternalServerEncoderConnection(const TRef<IInstanceData>& iInstance);
  ~TInternalServerEncoderConnection() override;

  // The running encoder (0 when none) and the server's numbers, for tests and the status window.
  uint32_t GetEncoderHandle() { return GetValue(fEncoder); }
  int GetServerPort();
  int GetServerListenerCount();

 protected:
  // Starts the server and the encoder; a failure leaves ecsError with the reason in the system log
  // and nothing running.
  void DoConnect() override;
  // Stops the encoder, then the server.
  void DoDisconnect() override;

  // What the server is made with; tests shorten the times.
  virtual TStreamServerSettings ServerSettings();
  virtual std::chrono::milliseconds FirstRestartDelay() { return std::chrono::seconds(1); }

 private:
  struct TSession;
  // Server thread: the encoder iHandle has ended.
  void EncoderEnded(TSession& iSession, uint32_t iHandle);
  // Server thread: starts a new encoder, under the connection's lock (taken without waiting, else
  // tried again shortly).
  void RestartEncoder(TSession& iSession);
  // Server thread: sets the state under the lock taken without waiting, else tried again shortly.
  void SetStateLater(TSession& iSession, TEncoderConnectionState iState);
  // Under the lock: starts the session's encoder on the connection's mixer; raises EAbort.
  void StartEncoder(TSession& iSession);
  static void EncodeProc(uint32_t iHandle, uint32_t iChannel, const void* iBuffer, uint32_t iLength, void* iUser);
  static void NotifyProc(uint32_t iHandle, uint32_t iStatus, void* iUser);

  uint32_t fEncoder = 0;
  std::unique_ptr<TSession> fSession;
  int32_t fMaxListeners = 1000;
  int32_t fMaxListenersPerAddress = 50;

  static void DeclareFields(TFieldDeclarations<TInternalServerEncoderConnection>& f) {
    using T = TInternalServerEncoderConnection;
    f.Integer("MaxListeners", &T::fMaxListeners, 1000).Change(cdServer);
    f.Integer("MaxListenersPerAddress", &T::fMaxListenersPerAddress, 50).Change(cdServer);
  }
};

// Registers the built-in server and the local audio kinds of connection.
void RegisterWorkstationConnections(IFactory& iFactory);

}  // namespace tarvok
