// The network stream provider: one connection per URL, shared by every source that plays the URL.
// A reader thread of its own pulls the network stream (never a mixing thread nor the read-ahead
// worker, so a stalled server cannot hold up anything else), pushes it into a live stream and hands
// each consumer a split of that; the stream title comes from the stream's metadata.
//
//   TRef<IBassHTTPStreamDataProvider> provider = GetNetworkStreamProvider(instance, url);  // connects
//   auto data = MakeRef<TBassStreamData>(instance, provider, item->GetTimeout());
//
// After a drop the provider reconnects after 1 s, then after twice as long each time up to 60 s; its
// observers get "CONNECTION_LOST" [ms since the drop] and "CONNECTION_ESTABLISHED", and the title
// shows "Connection lost" or the last error meanwhile. Consumers keep their handles: their splits run
// dry while the connection is away and go on after the reconnect.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/bass_tools.h"
#include "classes/simple_thread.h"
#include "classes/update_object.h"
#include "sound/stream_data.h"

namespace tarvok {

class IBassHTTPStreamDataProvider : public virtual IBassStreamDataProvider {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5A7E0C3B-94D2-4F61-8B2E-C17F3A6D0E48}");
  virtual std::string GetURL() = 0;
};

// The live provider of iURL (exact text), or a new one, connected. Raises EBassAudio
// "BASS_StreamCreateURL: ..." when the first connection fails, and with the error of
// CheckURLCharacters for a URL holding a control character. The list is locked only to look up
// and enter a provider: the connection is made outside it, so an unreachable URL holds up only the
// consumers of that URL.
TRef<IBassHTTPStreamDataProvider> GetNetworkStreamProvider(const TRef<IInstanceData>& iInstance,
                                                           const std::string& iURL);

class TBassHTTPStreamDataProvider : public TUpdateObject, public virtual IBassHTTPStreamDataProvider {
  TARVOK_CLASS_ATTRIBUTES(TBassHTTPStreamDataProvider, ClassIDAttribute("BassHTTPStreamDataProvider"))
 public:
  // Not yet connected: Open connects.
  TBassHTTPStreamDataProvider(const TRef<IInstanceData>& iInstance, const std::string& iURL);
  // Stops the reader and frees the connection and every client stream still handed out.
  void BeforeDestruction() override;
  // The provider list holds no reference: a provider leaves it with its last reference.
  int32_t _AddRef() noexcept override;
  int32_t _Release() noexcept override;

  // The first connection, made once by the creator; the other first consumers wait for it.
  void Open();
  void WaitOpen();

  std::string GetURL() override { return fURL; }
  // The URL as texts show it: no credentials, no query secrets.
  std::string GetDescription() override { return fTextURL; }
  DWORD GetClientStream() override;
  void FreeClientStream(DWORD iHandle) override;
  bool HasDynamicTitle() override { return true; }
  // The error while disconnected, else the stream title.
  std::string GetDynamicTitle() override;

  // For tests: the client streams handed out and the delay before the next reconnect attempt.
  int32_t GetClientStreamCount();
  int32_t GetReconnectDelay();

  // Takes the title from metadata text ("StreamTitle='...';"); other text leaves it.
  void UpdateMetaData(const char* iMeta);

 private:
  // Opens the URL and makes the pipeline the reader pulls; raises what the layer reports. The
  // stream's format is fixed by the first connection: a later one in another format is converted.
  void Connect();
  void FreeConnection();
  void Read(TSimpleThread& iThread);
  void ConnectionLost();
  void TryReconnect();

  const std::string fURL;
  const std::string fTextURL;  // URLForText of fURL, for every log line and caption
  // The live stream and its drained split (fixed after the first connection) and what the reader
  // pulls: the download channel, or a converting mixer over it.
  TRecordChannelPair fLive;
  BASS_CHANNELINFO fChannelInfo;
  DWORD fDownloadChannel = 0;
  DWORD fPulled = 0;
  std::vector<DWORD> fClientStreams;
  std::string fSongTitle;
  std::string fErrorMessage;
  int64_t fDisconnectTime = 0;
  // The reader's own state.
  bool fConnected = false;
  std::atomic<int32_t> fReconnectDelay{1000};  // also read by GetReconnectDelay on other threads
  int64_t fNextAttempt = 0;
  int64_t fLastWarning = 0;
  std::string fLastWarningText;
  std::unique_ptr<TSimpleThread> fReader;

  // The first connection's outcome, for the consumers that wait for it.
  std::mutex fOpenLock;
  std::condition_variable fOpenDone;
  bool fOpened = false;
  std::string fOpenError;
  // The references counted again by the provider list's lock (see _Release).
  std::atomic<int32_t> fListCount{1};
};

}  // namespace tarvok
