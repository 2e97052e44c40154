// The Shoutcast and Icecast source connections: their connect and listener threads, titles and kinds.
#include "processing/shoutcast_connection.h"

#include <algorithm>
#include <map>

#include "audio/bass.h"
#include "audio/bass_tools.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "classes/remote_controller.h"
#include "classes/text_functions.h"
#include "platform/curl_client.h"
#include "platform/exceptions.h"
#include "platform/regexpr.h"
#include "platform/strformat.h"
#include "platform/text_encoding.h"
#include "platform/translate.h"
#include "playlist/http_client.h"
#include "playlist/templates.h"
#include "processing/encoder_cast.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

using TCastSteadyClock = std::chrono::steady_clock;

// Marks a delayed title: PostTitle posts a message of this type and DoProcessMessage acts on no
// other.
const char* const kCastTitleUpdateMessage = "TITLEUPDATE";
// The longest wait between failed attempts, unless the configured delay is longer.
constexpr int32_t kCastMaxRetrySeconds = 60;
// A connection that held this long starts its next failures at the configured delay again.
constexpr auto kCastHeldConnection = std::chrono::seconds(60);
// A statistics reply quoted in a log line is cut to this many characters.
constexpr size_t kCastQuotedReplyChars = 200;

// The connections that notifications may reach, by number: a notification that arrives after its
// connection has gone finds nothing.
struct TCastConnectionTable {
  // Held for the whole of a notification, so taking a connection out of the table also waits for a
  // notification that is still running on it.
  std::mutex lock;
  std::map<uint64_t, TBaseShoutcastEncoderConnection*> connections;
  // Numbers only go up and are not given out again, so a late notification cannot reach a newer
  // connection. 0 never names one.
  uint64_t next = 1;
};
TCastConnectionTable& CastConnections() {
  static TCastConnectionTable* table = new TCastConnectionTable;  // notifications may come until the process ends
  return *table;
}

// EncoderNotify runs with the table's lock held, and the destruction of a connection needs that
// lock too. Code reached from here must therefore not wait for the update lock, which the thread
// that frees the connection may be holding.
void CastConnectionNotify(HENCODE iEncoder, DWORD iStatus, void* iUser) {
  TCastConnectionTable& t = CastConnections();
  std::lock_guard guard(t.lock);
  auto it = t.connections.find(reinterpret_cast<uintptr_t>(iUser));
  if (it != t.connections.end()) it->second->EncoderNotify(iEncoder, iStatus);
}

// At most kCastQuotedReplyChars characters of iText (cut at a character's start), "..." when cut.
std::string CutCastQuoted(const std::string& iText) {
  if (iText.size() <= kCastQuotedReplyChars) return iText;
  // The next line steps back over UTF-8 continuation bytes. If a two-byte character starts at byte
  // 199, byte 200 is its second half, so the cut moves to 199 and the character is left out whole.
  size_t at = kCastQuotedReplyChars;
  while (at > 0 && (static_cast<unsigned char>(iText[at]) & 0xC0) == 0x80) --at;
  return iText.substr(0, at) + "...";
}

// Takes the first element that holds digits and nothing else, in upper or lower case:
// "<Listeners>12</Listeners>" gives 12. An element that is empty or has spaces around the number
// counts as not found and raises EMessage.
int32_t ParseListenerElement(const std::string& iResponse, const char* iElement) {
  TTarvokRegExpr re(Format("<%s>(\\d+)</%s>", iElement, iElement));
  re.SetModifierI(true);
  if (!re.Exec(iResponse))
    throw EMessage(Format(Tr("Cannot find %s node in XML: %s"), iElement, CutCastQuoted(iResponse).c_str()));
  try {
    // A count above the 32-bit range is held at its end: 3000000000 becomes 2147483647.
    return int32_t(std::min<long long>(std::stoll(re.GetMatch(1)), INT32_MAX));
  } catch (const std::exception&) {
    // The match holds at least one digit and only digits, so stoll fails here only for a number
    // too long for 64 bits; it gets the same upper limit.
    return INT32_MAX;
  }
}

}  // namespace

std::string StreamingContentType(TBassStreamingFormat iFormat, const std::string& iMimeType) {
  switch (iFormat) {
    case sfMP3: return "audio/mpeg";
    case sfOggVorbis: return "application/ogg";
    case sfOpus: return "audio/ogg";
    default: return iMimeType;
  }
}

// ---- TBaseShoutcastEncoderConnection ---------------------------------------------------------------

TBaseShoutcastEncoderConnection::TBaseShoutcastEncoderConnection(const TRef<IInstanceData>& iInstance)
    : TBaseBassEncEncoderConnection(iInstance) {
  TCastConnectionTable& t = CastConnections();
  std::lock_guard guard(t.lock);
  fNotifyID = t.next++;
  t.connections[fNotifyID] = this;
}

// Repeats the first steps of BeforeDestruction for an object that is destroyed without it. After a
// normal end both are without effect: the number is no longer in the table and the thread pointers
// are empty.
TBaseShoutcastEncoderConnection::~TBaseShoutcastEncoderConnection() {
  {
    TCastConnectionTable& t = CastConnections();
    std::lock_guard guard(t.lock);
    t.connections.erase(fNotifyID);
  }
  StopThreads();
}

// The threads call virtual methods such as GetServerString and BuildCastSetup, so they start only
// here, when the derived object is complete, and not in the constructor.
void TBaseShoutcastEncoderConnection::AfterConstruction() {
  TBaseBassEncEncoderConnection::AfterConstruction();
  fConnectThread = std::make_unique<TSimpleThread>(
      false, [this](TSimpleThread& iThread) { ConnectThread(iThread); }, "EncoderConnectThread");
  fFetchListenersThread = std::make_unique<TSimpleThread>(
      false, [this](TSimpleThread& iThread) { FetchListenersThread(iThread); }, "EncoderFetchListenersThread");
}

void TBaseShoutcastEncoderConnection::StopThreads() {
  // The threads are told to end before anything they wait on is cut short, so that no pass of
  // theirs returns early into a loop that would only start it again.
  if (fConnectThread) fConnectThread->Terminate();
  if (fFetchListenersThread) fFetchListenersThread->Terminate();
  // Set before the list of requests is locked. FetchStatistics reads it under that same lock, so a
  // request is either in the list and aborted below, or sees the flag and does not start. The flag
  // also cancels a cast that is being set up, through TCastSetup::Cancel.
  fDestroying = true;
  {
    std::lock_guard guard(fListenersHTTPLock);
    for (TIdHTTPEx* http : fListenersHTTP) http->Abort();
  }
  fFetchListenersThread.reset();
  fConnectThread.reset();
}

void TBaseShoutcastEncoderConnection::BeforeDestruction() {
  {
    TCastConnectionTable& t = CastConnections();
    std::lock_guard guard(t.lock);
    // The number goes first: after this no notification can signal a thread that StopThreads is
    // about to free.
    t.connections.erase(fNotifyID);
  }
  StopThreads();
  HENCODE encoder = 0;
  // With the threads gone nothing can store a new encoder, so the handle taken here is the last
  // one. It is stopped after the lock is released.
  InUpdate(*this, [&] {
    ++fGeneration;
    encoder = std::exchange(fEncoder, 0);
    fLiveEncoder = 0;
  });
  if (encoder) BASS_Encode_StopCast(encoder);
  TBaseBassEncEncoderConnection::BeforeDestruction();
}

std::string TBaseShoutcastEncoderConnection::EncodeMetadata(const std::string& iText) {
  std::string bytes;
  Utf8ToWindows1252(iText, bytes);
  return bytes;
}

std::string TBaseShoutcastEncoderConnection::GetContentType() {
  TReadLock lock(*this);
  return StreamingContentType(fAudioFormat, fMimeType);
}

// The derived kinds call this first and then set what differs. The texts pass through the virtual
// EncodeMetadata and so already have the bytes of the actual kind. The queue size below is
// fBitrate * 625 bytes: 128 gives 80000, while 64 would give 40000 and is raised to 65536.
TCastSetup TBaseShoutcastEncoderConnection::BuildCastSetup() {
  TCastSetup s;
  s.Host = fHostname;
  s.Port = fPort;
  s.User = fUser;
  s.Password = fPassword;
  s.ContentType = StreamingContentType(fAudioFormat, fMimeType);
  s.Name = EncodeMetadata(fTitle);
  s.URL = EncodeMetadata(fURL);
  s.Genre = EncodeMetadata(fGenre);
  s.Description = EncodeMetadata(fDescription);
  s.AIM = EncodeMetadata(fAIM);
  s.IRC = EncodeMetadata(fIRC);
  s.ICQ = EncodeMetadata(fICQ);
  s.Bitrate = fBitrate;
  s.Public = fPublic;
  // Must agree with what EncodeMetadata returns. A kind that sends UTF-8 overrides both the method
  // and this flag.
  s.TitlesUtf8 = false;
  s.Instance = fInstance;
  s.TLS = fTLS;
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    if (TRef<IConfiguration> config = instance->GetConfig())
      s.CAFile = config->ReadString(ccMain, "Options", "HTTPSCAFile", "");
  // Five seconds of the stream at its bit rate (at least 64 KiB) beyond what the system's socket
  // buffers hold: a server that takes nothing for longer than that is dropped and connected again.
  s.QueueBytes = std::max<size_t>(64 * 1024, size_t(std::max(fBitrate, 8)) * 1000 / 8 * 5);
  s.Notify = &CastConnectionNotify;
  // Points into the connection, so the setup must not be used for an attempt that outlives it;
  // StopThreads ends the connect thread, which makes the attempts, before the member goes.
  s.Cancel = &fDestroying;
  // The number travels in the pointer argument, not the object's address. CastConnectionNotify
  // looks it up and finds nothing once the connection has gone.
  s.NotifyUser = reinterpret_cast<void*>(uintptr_t(fNotifyID));
  return s;
}

std::string TBaseShoutcastEncoderConnection::DoGetCaption() {
  return Format("%s - %s", GetObjectClassID().c_str(), GetServerString().c_str());
}

void TBaseShoutcastEncoderConnection::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this);
}

void TBaseShoutcastEncoderConnection::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseBassEncEncoderConnection::DoProcessMessage(iMessage);
  // The base has seen the message already; a message of another type, or one without a title in
  // its data, ends here.
  if (iMessage->GetMessageType() != kCastTitleUpdateMessage || iMessage->GetDataCount() < 1) return;
  InUpdate(*this, [&] { SendTitleNow(iMessage->GetData(0).AsString()); });
}

// Lock held.
void TBaseShoutcastEncoderConnection::SendTitleNow(const std::string& iTitle) {
  // A delayed title that arrives after a disconnection is dropped.
  if (fEncoder != 0) BASS_Encode_CastSetTitle(fEncoder, EncodeMetadata(iTitle));
}

// Without a dispatcher the title goes out at once instead of being lost. Posting does not withdraw
// an earlier title: two items started shortly after each other each send their own when its delay
// is over.
void TBaseShoutcastEncoderConnection::PostTitle(const std::string& iTitle) {
  TRef<IMessageDispatcher> dispatcher = fInstance ? fInstance->GetMessageDispatcher() : nullptr;
  if (!dispatcher) {
    SendTitleNow(iTitle);
    return;
  }
  // The delay is configured in seconds and posted in milliseconds: 5 becomes 5000.
  dispatcher->PostMessageDelayed(GetMessageHandle(), fTitleUpdateDelay * 1000,
                                 NewMessage(kCastTitleUpdateMessage, GetObjectID(), {Variant(iTitle)}));
}

void TBaseShoutcastEncoderConnection::SetStreamTitle(const std::string& iTitle, bool iImmediately) {
  // fMetadata is not touched, so a title set this way is not sent again after a reconnect; the
  // last item title is.
  InUpdate(*this, [&] {
    if (iImmediately || fTitleUpdateDelay < 1)
      SendTitleNow(iTitle);
    else
      PostTitle(iTitle);
  });
}

void TBaseShoutcastEncoderConnection::DoItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t,
                                                    const TRef<IUpcomingItems>& iUpcoming) {
  // An item turned away by one of these checks leaves fMetadata as it was, so the server goes on
  // showing the title of the last item that passed.
  if (!iItem || iItem->GetOptions().Contains(pioNoLogging)) return;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (instance && !instance->GetOnAir() && (instance->GetOptions() & Bit(goNoLoggingOffAir)) != 0) return;
  if (!fIncludeItemTypes.Contains(iItem->GetItemType())) return;
  // The template is expanded over a list of items, not just the started one. A list handed in is
  // filtered by the included types; without one it is built from the started item.
  TRef<IPlaylist> items = iUpcoming ? FilterUpcomingItems(fInstance, iUpcoming, fIncludeItemTypes)
                                    : BuildUpcomingItemList(instance, iItem, fIncludeItemTypes);
  const TDateTime now = instance ? instance->FakeNow() : TDateTime();
  // Kept even when no encoder runs: ConnectPass sends it as soon as a connection stands.
  fMetadata = ExpandPlaylistTemplate(fLogFormat, instance, items, "", now, 0);
  if (fTitleUpdateDelay > 0)
    PostTitle(fMetadata);
  else
    SendTitleNow(fMetadata);
}

// Only wakes the connect thread, which does the work. The new generation makes a running attempt
// give up its encoder, and the retry delay starts from the configured value again.
void TBaseShoutcastEncoderConnection::DoConnect() {
  ++fGeneration;
  fRetryDelay = fConnectDelay;
  if (fConnectThread) fConnectThread->SignalEvent();
}

void TBaseShoutcastEncoderConnection::DoDisconnect() {
  ++fGeneration;
  const HENCODE encoder = std::exchange(fEncoder, 0);
  // Cleared before the encoder is stopped, so that its end is not taken for a dead encoder program
  // and does not wake the connect thread.
  fLiveEncoder = 0;
  // An attempt may still be running at this point. It needs no stop here: the new generation makes
  // ConnectPass stop that encoder itself.
  if (encoder == 0) return;
  BASS_Encode_StopCast(encoder);
  SystemLog(lcInfo, Format(Tr("Encoder disconnected from %s"), GetServerString().c_str()));
  SetListeners(0);
}

void TBaseShoutcastEncoderConnection::EncoderNotify(HENCODE iEncoder, DWORD iStatus) {
  if (iStatus == BASS_ENCODE_NOTIFY_CAST_TIMEOUT) {
    // The queue behind the server (the cast's or the encoder's own) overflowed: the server takes
    // less than the stream makes. The connection is dropped and made again.
    SystemLog(lcWarning, Tr("Encoder write timeout"));
    // Stored before the thread is signalled, so the pass it wakes finds it. The handle is kept
    // instead of a plain flag because ConnectPass compares it with fEncoder: an overflow of an
    // earlier encoder does not drop the present one.
    fTimedOutEncoder = iEncoder;
  }
  // The end of the connection's own encoder is a dead encoder program (a stop clears fLiveEncoder
  // first); the end of a failed attempt's encoder wakes nobody, or failures would retry at once.
  const bool died = iStatus == BASS_ENCODE_NOTIFY_FREE && iEncoder != 0 && iEncoder == fLiveEncoder.load();
  if (died || iStatus == BASS_ENCODE_NOTIFY_CAST || iStatus == BASS_ENCODE_NOTIFY_CAST_TIMEOUT) {
    if (fConnectThread) fConnectThread->SignalEvent();
  }
}

// A thread's passes take the update lock with a limit and give up once the thread is told to end:
// whoever frees the connection may hold the lock (its list's) while it waits for the thread.
bool TBaseShoutcastEncoderConnection::LockForPass(TSimpleThread& iThread) {
  // Termination is looked at only after a try has run out, so a thread told to end may still get a
  // free lock and finish its pass.
  while (!BeginUpdateWithTimeout(50))
    if (iThread.Terminated()) return false;
  return true;
}

void TBaseShoutcastEncoderConnection::ConnectThread(TSimpleThread& iThread) {
  while (!iThread.Terminated()) {
    bool again = false;
    // Used when the pass throws, since the configured delay has not been read then.
    int32_t wait = 5;
    try {
      // True means the pass has done its own waiting, after a loss or a failed attempt, and the
      // next one follows directly.
      again = ConnectPass(iThread);
      // In the connecting state a failed preparation waits the retry delay. Otherwise
      // fConnectDelay is the interval at which a standing connection is checked. The wait below is
      // at least one second, so a delay of 0 does not turn the loop into a busy one.
      if (!UpdateInPass(iThread, [&] { wait = fState == ecsConnecting ? fRetryDelay : fConnectDelay; })) break;
    } catch (const std::exception& e) {
      SystemLog(lcError, e.what());
    }
    if (!again) iThread.WaitForEvent(uint32_t(std::max(wait, 1)) * 1000);
  }
}

// A pass first looks for a loss, then collects what an attempt needs, both under the lock, and
// then attempts the connection without it. Each way out has to release the lock exactly once; the
// work after EndUpdate uses only local copies or takes the lock again through UpdateInPass.
bool TBaseShoutcastEncoderConnection::ConnectPass(TSimpleThread& iThread) {
  if (!LockForPass(iThread)) return false;
  HENCODE lost = 0;
  int code = 0;
  int32_t reconnectDelay = 0;
  std::string server;
  try {
    if (fState == ecsConnected && !fNoStreaming && fEncoder != 0) {
      const DWORD active = BASS_Encode_IsActive(fEncoder);
      int castError = 0;
      const bool castAlive = BASS_Encode_CastIsAlive(fEncoder, &castError);
      // Three signs of a loss: the encoder no longer runs, the cast is dead, or the queue of this
      // very encoder has overflowed. The last counts even while the other two look fine.
      if (active != BASS_ACTIVE_PLAYING || !castAlive || fTimedOutEncoder.load() == fEncoder) {
        code = active != BASS_ACTIVE_PLAYING ? int(active) : castError;
        lost = std::exchange(fEncoder, 0);
        // Cleared before the encoder is stopped further down, so its end does not cut short the
        // reconnect wait.
        fLiveEncoder = 0;
        SetListeners(0);
        SetState(ecsConnecting);
        // With ConnectDelay 5 and a retry delay grown to 40, a connection lost after 20 seconds
        // leaves 40 for the next failure; one that held 60 seconds or more brings it back to 5.
        if (TCastSteadyClock::now() - fConnectedSince >= kCastHeldConnection) fRetryDelay = fConnectDelay;
        reconnectDelay = fReconnectDelay;
        server = GetServerString();
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  if (lost != 0) {
    EndUpdate();
    BASS_Encode_StopCast(lost);
    SystemLog(lcError, Format(Tr("Lost encoder connection: error code %d. Reconnect in %d seconds."), code,
                              int(reconnectDelay)));
    // Waits on the thread's event instead of sleeping, so a new DoConnect or the end of the thread
    // can cut the wait short. The state is already connecting, so the next pass makes the attempt.
    iThread.WaitForEvent(uint32_t(std::max(reconnectDelay, 0)) * 1000);
    return true;
  }

  // A connection found in good order leaves here too, as its state is connected.
  if (fState != ecsConnecting || !GetActive() || !GetEnabled()) {
    EndUpdate();
    return false;
  }
  // Without streaming the connection counts as connected with no encoder at all; only the listener
  // count is fetched.
  if (fNoStreaming) {
    SetState(ecsConnected);
    fConnectedSince = TCastSteadyClock::now();
    EndUpdate();
    if (fFetchListenersThread) fFetchListenersThread->SignalEvent();
    return false;
  }

  // Collected under the lock; the attempt runs outside it.
  const uint64_t generation = fGeneration;
  // Copies, because the settings can change while the attempt runs without the lock.
  std::vector<std::string> args;
  std::string commandLine;
  TCastSetup setup;
  DWORD downmix = 0, playbackMixer = 0;
  try {
    server = GetServerString();
    commandLine = GetEncoderCommandLine();
    args = GetEncoderArgs();
    setup = BuildCastSetup();
    downmix = fDownmix;
    playbackMixer = fPlaybackMixer ? fPlaybackMixer->GetChannel() : 0;
  } catch (const std::exception& e) {
    // The delay is doubled before ConnectThread reads it, so with ConnectDelay 5 the first wait
    // after a failed preparation is already 10. The upper limit is 60, or ConnectDelay when that
    // is longer: 90 stays 90.
    fRetryDelay = std::min(std::max(fRetryDelay, 1) * 2, std::max(kCastMaxRetrySeconds, fConnectDelay));
    EndUpdate();
    SystemLog(lcError, e.what());
    return false;
  }
  // The wait is fixed before the attempt, and only the stored delay is doubled after a failure.
  // With ConnectDelay 5 repeated failures wait 5, 10, 20, 40, 60 and then 60 seconds each.
  const int32_t failedWait = fRetryDelay;
  EndUpdate();

  HENCODE encoder = 0;
  try {
    encoder = Attempt(args, commandLine, server, setup, downmix, playbackMixer);
  } catch (const EAbort&) {
    return false;  // cut short because the connection is going
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
    UpdateInPass(iThread, [&] {
      // A DoConnect during the attempt has set the delay back; doubling the old value here would
      // undo that.
      if (fGeneration == generation)
        fRetryDelay = std::min(std::max(failedWait, 1) * 2, std::max(kCastMaxRetrySeconds, fConnectDelay));
    });
    // The wait before the next attempt is the one this attempt began with.
    iThread.WaitForEvent(uint32_t(std::max(failedWait, 1)) * 1000);
    return true;
  }

  // Until it is stored in fEncoder the new encoder belongs to this method alone. It stays false
  // also when the lock could not be had because the thread is to end, and the encoder is then
  // stopped below.
  bool kept = false;
  UpdateInPass(iThread, [&] {
    // The connection may have been disconnected, or disconnected and connected again, during the
    // attempt. In the second case the state is connecting once more and only the generation tells
    // that this encoder was made from old settings.
    if (fGeneration != generation || fState != ecsConnecting || fDestroying) return;
    fEncoder = encoder;
    // An encoder that ended before this line woke nobody, as its handle was not yet known here;
    // the regular check of the next pass finds it.
    fLiveEncoder = encoder;
    if (!fMetadata.empty()) BASS_Encode_CastSetTitle(encoder, EncodeMetadata(fMetadata));
    SetState(ecsConnected);
    fConnectedSince = TCastSteadyClock::now();
    kept = true;
  });
  if (!kept) {
    // Deactivated or restarted while the attempt ran: its encoder goes.
    BASS_Encode_StopCast(encoder);
    return false;
  }
  if (fFetchListenersThread) fFetchListenersThread->SignalEvent();
  SystemLog(lcInfo, Format(Tr("Encoder established connection to %s"), server.c_str()));
  return false;
}

HENCODE TBaseShoutcastEncoderConnection::Attempt(const std::vector<std::string>& iArgs, const std::string& iCommandLine,
                                                 const std::string& iServer, const TCastSetup& iSetup, DWORD iDownmix,
                                                 DWORD iPlaybackMixer) {
  SystemLog(lcInfo, Format(Tr("Encoder connecting to %s"), iServer.c_str()));
  if (iDownmix == 0) throw EMessage(Format(Tr("Error connecting to streaming server %s: %s"), iServer.c_str(),
                                           BassErrorText(beHandle).c_str()));
  // Nothing feeds the encoder until the cast is set up; the mixer goes back whatever happens.
  if (iPlaybackMixer != 0) BASS_Mixer_ChannelRemove(iDownmix);
  // Puts the channel back into the mixer exactly once: by the call after a successful cast setup,
  // or by the destructor when an exception leaves the method. Without a playback mixer it does
  // nothing.
  struct TAddBack {
    DWORD mixer, channel;
    bool done = false;
    void operator()() {
      if (!done && mixer != 0) BASS_Mixer_StreamAddChannel(mixer, channel, 0);
      done = true;
    }
    ~TAddBack() { (*this)(); }
  } addBack{iPlaybackMixer, iDownmix};

  const HENCODE encoder = BASS_Encode_StartArgs(
      iDownmix, iArgs, BASS_ENCODE_NOHEAD | BASS_ENCODE_FP_16BIT | BASS_ENCODE_AUTOFREE | BASS_ENCODE_UNICODE,
      &CastEncodeProc, nullptr, 0);
  if (encoder == 0) {
    // Read before any other BASS call, which could replace the error code.
    const int error = BASS_ErrorGetCode();
    // This error is reported as a missing encoder program, named by the first argument. For MP3
    // the remote controller is told as well.
    if (error == beFileOpen) {
      if (GetAudioFormat() == sfMP3)
        if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
          if (TRef<IRemoteController> remotes = instance->GetRemoteController())
            remotes->ExecuteCommand("LAME_MISSING_NOTIFY");
      const std::string program = iArgs.empty() ? std::string() : iArgs[0];
      throw EMessage(Format(Tr("Error starting encoding process \"%s\": %s"), iCommandLine.c_str(),
                            Format(Tr("%s missing?"), program.c_str()).c_str()));
    }
    throw EMessage(Format(Tr("Error starting encoding process \"%s\": %s"), iCommandLine.c_str(),
                          BassErrorText(error).c_str()));
  }
  try {
    BASS_Encode_SetNotify(encoder, &CastConnectionNotify, iSetup.NotifyUser);
    std::string error;
    bool loginRefused = false;
    if (!BASS_Encode_CastInit(encoder, iSetup, error, &loginRefused)) {
      // A cast cut short by destruction is no failure: ConnectPass catches EAbort on its own,
      // without a log line or a longer retry delay.
      if (iSetup.Cancel && iSetup.Cancel->load()) throw EAbort();
      // A mount that another source holds refuses the login as a wrong password does; the
      // statistics page of the mount tells them apart.
      if (loginRefused && SourceActive())
        throw EMessage(Format(Tr("Connection dropped by streaming server %s, other source active? (%s)"),
                              iServer.c_str(), error.c_str()));
      throw EMessage(Format(Tr("Error connecting to streaming server %s: %s"), iServer.c_str(), error.c_str()));
    }
    // The encoder has to be fed again before the check below, which catches an encoder or server
    // that gave up right after the setup.
    addBack();
    int castError = 0;
    if (BASS_Encode_IsActive(encoder) != BASS_ACTIVE_PLAYING || !BASS_Encode_CastIsAlive(encoder, &castError)) {
      std::string reason;
      int status = 0;
      BASS_Encode_GetExitStatus(encoder, &status, &reason);
      throw EMessage(Format(Tr("Connection dropped by streaming server %s, other source active? (%s)"),
                            iServer.c_str(), CutCastQuoted(reason).c_str()));
    }
  } catch (...) {
    // Runs before addBack's destructor, so after a failed setup the encoder is stopped before the
    // channel returns to the mixer.
    BASS_Encode_StopCast(encoder);
    throw;
  }
  return encoder;
}

std::string TBaseShoutcastEncoderConnection::FetchStatistics(const std::string& iURL) {
  TIdHTTPEx http(fInstance, true, 10000);
  SetListenersAuthentication(http.Options());
  // Read before the request list is locked, so that the update lock is not waited for while that
  // lock is held; StopThreads needs the list to abort requests.
  const TCastTLS tls = GetTLS();
  {
    std::lock_guard guard(fListenersHTTPLock);
    if (fDestroying) throw EAbort();
    fListenersHTTP.push_back(&http);
  }
  // Declared after http and therefore destroyed before it: the list never holds a pointer to a
  // request that is already gone, also when the request throws.
  struct TForget {
    TBaseShoutcastEncoderConnection* self;
    TIdHTTPEx* http;
    ~TForget() {
      std::lock_guard guard(self->fListenersHTTPLock);
      std::erase(self->fListenersHTTP, http);
    }
  } forget{this, &http};
  return CastServerGet(http, tls, iURL);
}

bool TBaseShoutcastEncoderConnection::SourceActive() {
  try {
    // A missing count raises an exception instead of giving a negative number, so a count of 0
    // still means that a source is there. Failed requests and unreadable replies give false.
    return ParseListeners(FetchStatistics(GetListenersURL())) >= 0;
  } catch (const std::exception&) {
    return false;
  }
}

void TBaseShoutcastEncoderConnection::FetchListenersThread(TSimpleThread& iThread) {
  while (!iThread.Terminated()) {
    int32_t count = 0;
    int32_t interval = 30;
    std::string url, server;
    try {
      const bool locked = UpdateInPass(iThread, [&] {
        // An empty URL stands for nothing to ask; the count then stays 0 and is still set below.
        if (fState == ecsConnected && fCountListeners) {
          url = GetListenersURL();
          server = GetServerString();
        }
        interval = fFetchListenersInterval;
      });
      if (!locked) break;
      // The request runs without the update lock, so a slow server does not block the connection's
      // other work.
      if (!url.empty()) {
        try {
          count = ParseListeners(FetchStatistics(url));
        } catch (const EAbort&) {
          // Requests are aborted only when the connection is going, so the thread ends for good.
          return;
        } catch (const std::exception& e) {
          SystemLog(lcWarning, Format(Tr("Error fetching listener data for %s: %s"), server.c_str(),
                                      CutCastQuoted(e.what()).c_str()));
          count = 0;
        }
      }
      // The state is looked at again because the connection may have been lost during the request;
      // an old count must not replace the 0 set by the loss.
      if (!UpdateInPass(iThread, [&] { SetListeners(fState == ecsConnected ? count : 0); })) break;
    } catch (const std::exception& e) {
      SystemLog(lcError, e.what());
    }
    // ConnectPass signals this event after connecting, so the first count does not wait for the
    // interval to pass.
    iThread.WaitForEvent(uint32_t(std::max(interval, 1)) * 1000);
  }
}

// ---- TShoutcastEncoderConnection -------------------------------------------------------------------

TBassStreamingFormats TShoutcastEncoderConnection::GetAllowedAudioFormats() { return {sfMP3, sfCustom}; }

std::string TShoutcastEncoderConnection::GetServerString() {
  TReadLock lock(*this);
  if (!fStreamID.empty()) return Format("%s:%d,%s", fHostname.c_str(), int(fPort), fStreamID.c_str());
  return Format("%s:%d", fHostname.c_str(), int(fPort));
}

std::string TShoutcastEncoderConnection::GetListenersURL() {
  TReadLock lock(*this);
  // The password is part of the query and is encoded, as a character such as "&" would otherwise
  // end the value. Messages should name the server by GetServerString, not by this address.
  std::string url = Format("http://%s:%d/admin.cgi?pass=%s&mode=viewxml", fHostname.c_str(), int(fPort),
                           CastQueryValue(fPassword).c_str());
  if (!fStreamID.empty()) url += "&sid=" + CastQueryValue(fStreamID);
  return url;
}

int32_t TShoutcastEncoderConnection::ParseListeners(const std::string& iResponse) {
  return ParseListenerElement(iResponse, "CURRENTLISTENERS");
}

std::string TShoutcastEncoderConnection::EncodeMetadata(const std::string& iText) {
  // The stream ID decides the encoding here and TitlesUtf8 in BuildCastSetup; both must follow the
  // same test, or the server is told the wrong encoding.
  if (!fStreamID.empty()) return iText;
  return TBaseShoutcastEncoderConnection::EncodeMetadata(iText);
}

TCastSetup TShoutcastEncoderConnection::BuildCastSetup() {
  TCastSetup s = TBaseShoutcastEncoderConnection::BuildCastSetup();
  s.Icy = true;
  s.StreamID = fStreamID;
  s.TitlesUtf8 = !fStreamID.empty();
  return s;
}

// ---- TIcecastEncoderConnection ---------------------------------------------------------------------

TIcecastEncoderConnection::TIcecastEncoderConnection(const TRef<IInstanceData>& iInstance)
    : TBaseShoutcastEncoderConnection(iInstance) {
  fAudioFormat = sfMP3;
}

std::string TIcecastEncoderConnection::GetNormalizedMount() {
  TReadLock lock(*this);
  // The test for an empty mount comes first, so the first character is read only when there is
  // one.
  return fMount.empty() || fMount[0] != '/' ? "/" + fMount : fMount;
}

std::string TIcecastEncoderConnection::GetServerString() {
  TReadLock lock(*this);
  // GetNormalizedMount takes the read lock again inside this one, so the method relies on nested
  // read locks by the same thread.
  return Format("%s:%d%s", fHostname.c_str(), int(fPort), GetNormalizedMount().c_str());
}

std::string TIcecastEncoderConnection::GetListenersURL() {
  TReadLock lock(*this);
  return Format("http://%s:%d/admin/listclients?mount=%s", fHostname.c_str(), int(fPort),
                CastQueryValue(GetNormalizedMount()).c_str());
}

int32_t TIcecastEncoderConnection::ParseListeners(const std::string& iResponse) {
  return ParseListenerElement(iResponse, "Listeners");
}

// The texts are already UTF-8 and go out unchanged, which matches TitlesUtf8 in BuildCastSetup.
std::string TIcecastEncoderConnection::EncodeMetadata(const std::string& iText) { return iText; }

TCastSetup TIcecastEncoderConnection::BuildCastSetup() {
  TCastSetup s = TBaseShoutcastEncoderConnection::BuildCastSetup();
  s.Mount = GetNormalizedMount();
  s.TitlesUtf8 = true;
  return s;
}

void TIcecastEncoderConnection::SetListenersAuthentication(TCurlOptions& ioOptions) {
  TReadLock lock(*this);
  ioOptions.UserName = fUser.empty() ? "source" : fUser;
  ioOptions.Password = fPassword;
  // Once Basic may go, it goes with the first request, without a challenge first.
  ioOptions.BasicAtOnce = true;
}

void RegisterShoutcastConnections(IFactory& iFactory) {
  iFactory.RegisterClass(IEncoderConnection::IID, CreateAdapter<TShoutcastEncoderConnection>(), 0);
  iFactory.RegisterClass(IEncoderConnection::IID, CreateAdapter<TIcecastEncoderConnection>(), 0);
}

}  // namespace tarvok
