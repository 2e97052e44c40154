// The network stream provider: the provider list, the connection and its reader thread, reconnects
// and the stream title.
#include "sound/network_stream_provider.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>

#include "classes/log_hooks.h"
#include "platform/curl_client.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

constexpr int32_t kFirstReconnectDelayMs = 1000;
constexpr int32_t kLongestReconnectDelayMs = 60000;
// A reconnect failure that repeats the last one is logged again only after this long.
constexpr int64_t kRepeatWarningMs = 5 * 60 * 1000;
// Consumers start this far behind the newest data, as a cushion against the network's unevenness.
constexpr int kClientPrebufferMs = 1000;
// The reader's pull: 20 ms of the stream.
constexpr double kPullSeconds = 0.02;

// Milliseconds of the tick count, not a time of day: the code only compares two such values or
// adds a delay to one.
int64_t Now() { return int64_t(TickCount64()); }

// The live providers by URL; entries are raw: a provider leaves the list with its last reference.
struct TProviderList {
  // Guards the map and also the drop of a provider's fListCount to zero in _Release. Code holding
  // it must not drop a provider reference, because _Release takes the same non-recursive mutex.
  std::mutex Lock;
  std::map<std::string, TBassHTTPStreamDataProvider*> Providers;
};
TProviderList& Providers() {
  static TProviderList* list = new TProviderList;  // outlives every provider, also at exit
  return *list;
}

// iUser is the bare provider pointer that Connect hands to BASS_ChannelSetSync; it holds no
// reference.
void MetaSync(HSYNC, DWORD iChannel, DWORD, void* iUser) {
  static_cast<TBassHTTPStreamDataProvider*>(iUser)->UpdateMetaData(BASS_ChannelGetTags(iChannel, BASS_TAG_META));
}

}  // namespace

TRef<IBassHTTPStreamDataProvider> GetNetworkStreamProvider(const TRef<IInstanceData>& iInstance,
                                                           const std::string& iURL) {
  // The library would stop at a NUL and connect elsewhere than every text shows.
  try {
    CheckURLCharacters(iURL);
  } catch (const EMessage& e) {
    throw EBassAudio(e.what());
  }
  TRef<TBassHTTPStreamDataProvider> provider;
  bool mine = false;
  {
    TProviderList& list = Providers();
    std::lock_guard guard(list.Lock);
    auto it = list.Providers.find(iURL);
    if (it != list.Providers.end()) {
      // The reference is taken while the lock is held. The last _Release needs the same lock to
      // bring the count to zero and remove the entry, so an entry found here is not one already on
      // its way out.
      provider = TRef<TBassHTTPStreamDataProvider>(it->second);
    } else {
      provider = MakeRef<TBassHTTPStreamDataProvider>(iInstance, iURL);
      // Entered before it is connected, so a second caller for this URL finds the provider and
      // waits for its connection instead of opening another.
      list.Providers[iURL] = provider.Get();
      mine = true;
    }
  }
  // Stays outside the locked block: Open takes the list's lock itself when it fails.
  if (mine)
    provider->Open();
  else
    provider->WaitOpen();
  return TRef<IBassHTTPStreamDataProvider>(provider.Get());
}

TBassHTTPStreamDataProvider::TBassHTTPStreamDataProvider(const TRef<IInstanceData>& iInstance,
                                                         const std::string& iURL)
    : TUpdateObject(iInstance), fURL(iURL), fTextURL(URLForText(iURL)) {}

int32_t TBassHTTPStreamDataProvider::_AddRef() noexcept {
  // Counts without the list's lock, because the lookup in GetNetworkStreamProvider adds its
  // reference with that lock already held and would deadlock here.
  fListCount.fetch_add(1);
  return TUpdateObject::_AddRef();
}

// A reference taken from the list is taken under the list's lock, so the last one is known there:
// the provider leaves the list before it goes, and nobody finds it in between.
int32_t TBassHTTPStreamDataProvider::_Release() noexcept {
  {
    TProviderList& list = Providers();
    std::lock_guard guard(list.Lock);
    if (fListCount.fetch_sub(1) == 1) {
      auto it = list.Providers.find(fURL);
      // The entry may belong to another provider: after a failed Open removed this one, a later
      // caller can have entered a new provider under the same URL, and that one must stay.
      if (it != list.Providers.end() && it->second == this) list.Providers.erase(it);
    }
  }
  // Called with the lock released, since the last release leads into BeforeDestruction, which has
  // network channels to free.
  return TUpdateObject::_Release();
}

void TBassHTTPStreamDataProvider::Open() {
  std::string error;
  try {
    Connect();
    // Set before the reader starts; from then on only the reader's own methods touch it.
    fConnected = true;
    fReader = std::make_unique<TSimpleThread>(
        false, [this](TSimpleThread& iThread) { Read(iThread); }, "NetStream Reader", TThreadPriority::tpHigher);
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "BASS_StreamCreateURL";
    TProviderList& list = Providers();
    std::lock_guard guard(list.Lock);
    auto it = list.Providers.find(fURL);
    // Leaves the list before the waiters wake: those already waiting get this error, while a later
    // request makes a fresh provider and tries again.
    if (it != list.Providers.end() && it->second == this) list.Providers.erase(it);
  }
  {
    std::lock_guard guard(fOpenLock);
    fOpened = true;
    fOpenError = error;
  }
  fOpenDone.notify_all();
  if (!error.empty()) throw EBassAudio(error);
}

void TBassHTTPStreamDataProvider::WaitOpen() {
  std::unique_lock guard(fOpenLock);
  // Returns at once when the first connection is already decided. fOpenError is written only by
  // Open, so a provider that has dropped out since and is reconnecting is still handed out.
  fOpenDone.wait(guard, [&] { return fOpened; });
  if (!fOpenError.empty()) throw EBassAudio(fOpenError);
}

void TBassHTTPStreamDataProvider::BeforeDestruction() {
  // First of all, so that a metadata sync arriving during the teardown finds Deleting() set and
  // leaves the title alone.
  MarkDeleting();
  if (fReader) {
    fReader->Terminate();
    // A read under way on the network ends when its channel goes.
    FreeConnection();
    fReader.reset();
  }
  // Needed a second time: the reader may have been inside Connect during the first call and have
  // stored new channels afterwards. Without a reader this is the only call.
  FreeConnection();
  std::vector<DWORD> clients;
  InUpdate(*this, [&] {
    // Taking the handles off the list decides who frees them: a FreeClientStream that comes later
    // no longer finds its handle and does nothing.
    clients.swap(fClientStreams);
    if (fLive.SplitChannel != 0) BASS_StreamFree(fLive.SplitChannel);
    if (fLive.RecordChannel != 0) BASS_StreamFree(fLive.RecordChannel);
    fLive = TRecordChannelPair{};
  });
  for (DWORD client : clients) BASS_StreamFree(client);
  TUpdateObject::BeforeDestruction();
}

void TBassHTTPStreamDataProvider::Connect() {
  // Outside every lock: connecting may take up to the connection time-out.
  const HSTREAM download = BASS_StreamCreateURL(fURL.c_str(), 0, BASS_STREAM_DECODE, nullptr, nullptr);
  BassCheck("BASS_StreamCreateURL", download != 0);
  // Equal to download as long as no converter is needed. The cleanup here and in FreeConnection
  // compares the two, so that one handle is not freed twice.
  DWORD pulled = download;
  try {
    BASS_CHANNELINFO info;
    BassCheck("BASS_ChannelGetInfo", BASS_ChannelGetInfo(download, &info));
    InUpdate(*this, [&] {
      // Made by the first connection only. Reconnects feed the same live stream, which is why the
      // consumers' splits survive them.
      if (fLive.RecordChannel == 0) {
        fLive.RecordChannel = BASS_StreamCreate(info.freq, info.chans, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT,
                                                STREAMPROC_PUSH, nullptr);
        BassCheck("BASS_StreamCreate", fLive.RecordChannel != 0);
        fLive.SplitChannel = BASS_Split_StreamCreate(fLive.RecordChannel, BASS_STREAM_DECODE, nullptr);
        BassCheck("BASS_Split_StreamCreate", fLive.SplitChannel != 0);
        BassCheck("BASS_ChannelGetInfo", BASS_ChannelGetInfo(fLive.RecordChannel, &fChannelInfo));
      }
      // Not true on the first connection, whose own format went into fChannelInfo. If that was
      // 44100 Hz stereo and a reconnect brings 48000 Hz stereo, the reader pulls a 44100 Hz stereo
      // mixer with the download as its source. BASS_MIXER_END lets that mixer end with the
      // download; otherwise the reader would not notice the loss.
      if (info.freq != fChannelInfo.freq || info.chans != fChannelInfo.chans) {
        // The consumers keep the format they were made with.
        pulled = BASS_Mixer_StreamCreate(fChannelInfo.freq, fChannelInfo.chans,
                                         BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_END);
        BassCheck("BASS_Mixer_StreamCreate", pulled != 0);
        BassCheck("BASS_Mixer_StreamAddChannel", BASS_Mixer_StreamAddChannel(pulled, download, BASS_MIXER_DOWNMIX));
      }
      BASS_ChannelSetSync(download, BASS_SYNC_META, 0, &MetaSync, this);
      // Stored after the steps that can raise, so that the handler below does not free handles the
      // fields still name.
      fDownloadChannel = download;
      fPulled = pulled;
    });
  } catch (...) {
    if (pulled != download) BASS_StreamFree(pulled);
    BASS_StreamFree(download);
    throw;
  }
  // Covers metadata that came with the connection, before the sync was set.
  UpdateMetaData(BASS_ChannelGetTags(download, BASS_TAG_META));
}

// Runs on the reader after a loss and on the destroying thread. The exchange under the lock gives
// each handle to one caller only, and a repeated call finds zeros. The converter goes before the
// download it reads from.
void TBassHTTPStreamDataProvider::FreeConnection() {
  DWORD download = 0, pulled = 0;
  InUpdate(*this, [&] {
    download = std::exchange(fDownloadChannel, 0);
    pulled = std::exchange(fPulled, 0);
  });
  if (pulled != 0 && pulled != download) BASS_StreamFree(pulled);
  if (download != 0) BASS_StreamFree(download);
}

void TBassHTTPStreamDataProvider::Read(TSimpleThread& iThread) {
  std::vector<uint8_t> buffer;
  while (!iThread.Terminated()) {
    try {
      if (!fConnected) {
        const int64_t wait = fNextAttempt - Now();
        if (wait > 0) {
          // Even a delay of 60000 ms is slept in slices of at most 100 ms, so the loop soon sees a
          // request to terminate.
          iThread.WaitForEvent(uint32_t(std::min<int64_t>(wait, 100)));
          continue;
        }
        TryReconnect();
        continue;
      }
      const DWORD pulled = GetValue(fPulled);
      const size_t bytes = size_t(BASS_ChannelSeconds2Bytes(fLive.RecordChannel, kPullSeconds));
      if (buffer.size() != bytes) buffer.resize(bytes);
      // A handle of 0 means the connection was freed and counts as a failed read. A result of 0
      // bytes is no loss, only a moment without data, answered by a short wait.
      const DWORD got = pulled == 0 ? 0xFFFFFFFF : BASS_ChannelGetData(pulled, buffer.data(), DWORD(buffer.size()));
      // BeforeDestruction frees the channel to end a blocked read. Without this test that failure
      // would be announced to the observers as a lost connection.
      if (iThread.Terminated()) break;
      if (got == 0xFFFFFFFF) {
        ConnectionLost();
      } else if (got > 0) {
        PushRecordData(fLive, buffer.data(), got);
      } else {
        iThread.WaitForEvent(5);
      }
    } catch (const std::exception& e) {
      SystemLog(lcError, Format(Tr("Stream %s: %s"), fTextURL.c_str(), e.what()));
      // The reader survives the exception; the pause keeps a lasting fault from spinning the loop
      // and flooding the log.
      iThread.WaitForEvent(100);
    }
  }
}

void TBassHTTPStreamDataProvider::ConnectionLost() {
  FreeConnection();
  fConnected = false;
  const int64_t now = Now();
  fReconnectDelay = kFirstReconnectDelayMs;
  fNextAttempt = now + fReconnectDelay;
  fLastWarning = now;
  // With no last text, the first failed reconnect after a loss differs from it and is logged.
  fLastWarningText.clear();
  InUpdate(*this, [&] {
    fDisconnectTime = now;
    fErrorMessage = Tr("Connection lost");
  });
  NotifyWithData("CONNECTION_LOST", {Variant(int64_t(0))});
  SystemLog(lcWarning, Format(Tr("Stream connection to %s lost"), fTextURL.c_str()));
}

void TBassHTTPStreamDataProvider::TryReconnect() {
  std::string error;
  try {
    Connect();
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Taken after Connect returns, so the next delay counts from the end of the attempt and the
  // elapsed time includes the attempt itself.
  const int64_t now = Now();
  const int64_t elapsed = now - GetValue(fDisconnectTime);
  if (!error.empty()) {
    InUpdate(*this, [&] { fErrorMessage = error; });
    NotifyWithData("CONNECTION_LOST", {Variant(int64_t(elapsed))});
    // The delays after a loss are 1, 2, 4, 8, 16 and 32 s, then 60 s for good, as 64000 is cut to
    // 60000.
    fReconnectDelay = std::min(fReconnectDelay.load() * 2, kLongestReconnectDelayMs);
    fNextAttempt = now + fReconnectDelay;
    // A dead URL would otherwise fill the log: what changed, then a reminder now and then.
    if (error != fLastWarningText || now - fLastWarning >= kRepeatWarningMs) {
      SystemLog(lcWarning, Format(Tr("Unable to reconnect to %s after %d milliseconds: %s"), fTextURL.c_str(),
                                  int(elapsed), error.c_str()));
      // Moved only when a line is logged, so suppressed repeats do not push the reminder further
      // away.
      fLastWarning = now;
      fLastWarningText = error;
    }
    return;
  }
  fConnected = true;
  fReconnectDelay = kFirstReconnectDelayMs;
  // An empty message makes GetDynamicTitle show the song title again, which Connect may just have
  // renewed.
  InUpdate(*this, [&] { fErrorMessage.clear(); });
  Notify("CONNECTION_ESTABLISHED");
  SystemLog(lcWarning, Format(Tr("Reconnected to %s after %d milliseconds"), fTextURL.c_str(), int(elapsed)));
}

DWORD TBassHTTPStreamDataProvider::GetClientStream() {
  HSTREAM client = 0;
  InUpdate(*this, [&] {
    client = BASS_Split_StreamCreate(fLive.RecordChannel, BASS_STREAM_DECODE, nullptr);
    BassCheck("BASS_Split_StreamCreate", client != 0);
    // Remembered so that BeforeDestruction can free what a consumer has not given back.
    fClientStreams.push_back(client);
  });
  PrebufferSplitStream(client, kClientPrebufferMs);
  return client;
}

void TBassHTTPStreamDataProvider::FreeClientStream(DWORD iHandle) {
  bool known = false;
  InUpdate(*this, [&] {
    auto it = std::find(fClientStreams.begin(), fClientStreams.end(), iHandle);
    if (it == fClientStreams.end()) return;
    fClientStreams.erase(it);
    known = true;
  });
  // Only handles still on the list are freed, so an unknown handle or a second call does nothing.
  if (known) BASS_StreamFree(iHandle);
}

std::string TBassHTTPStreamDataProvider::GetDynamicTitle() {
  TReadLock lock(*this);
  return fErrorMessage.empty() ? fSongTitle : fErrorMessage;
}

int32_t TBassHTTPStreamDataProvider::GetClientStreamCount() {
  TReadLock lock(*this);
  return int32_t(fClientStreams.size());
}

int32_t TBassHTTPStreamDataProvider::GetReconnectDelay() { return fReconnectDelay; }

// Metadata without a title, or with an empty one (a source that restarted), keeps the last title.
void TBassHTTPStreamDataProvider::UpdateMetaData(const char* iMeta) {
  if (iMeta == nullptr || Deleting()) return;
  const std::string meta = iMeta;
  static const std::string kStart = "StreamTitle='";
  const size_t start = meta.find(kStart);
  if (start == std::string::npos) return;
  // Looks for the quote and semicolon together, as a title may hold apostrophes:
  // StreamTitle='Don't Stop'; has its text from offset 13 to 23 and gives Don't Stop.
  const size_t end = meta.find("';", start + kStart.size());
  if (end == std::string::npos) return;
  std::string title = meta.substr(start + kStart.size(), end - start - kStart.size());
  if (title.empty()) return;
  InUpdate(*this, [&] { fSongTitle = std::move(title); });
}

}  // namespace tarvok
