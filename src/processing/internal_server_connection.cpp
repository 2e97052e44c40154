// The built-in server connection: its encoder, its stream server and the restart of a dead encoder.
#include "processing/internal_server_connection.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "audio/bass_tools.h"
#include "audio/encoder.h"
#include "classes/factory.h"
#include "platform/exceptions.h"
#include "platform/shell_words.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "processing/local_audio_connection.h"

namespace tarvok {

namespace {

using TServerRestartClock = std::chrono::steady_clock;

// Raw 16-bit PCM without a header, no rate limit, freed with its channel, UTF-16 text (taken as it is).
constexpr DWORD kServerEncodeFlags =
    BASS_ENCODE_NOHEAD | BASS_ENCODE_FP_16BIT | BASS_ENCODE_LIMIT | BASS_ENCODE_AUTOFREE | BASS_ENCODE_UNICODE;
constexpr auto kServerMaxRestartDelay = std::chrono::seconds(60);
constexpr auto kServerLockRetry = std::chrono::milliseconds(10);

// "exit status 1", "killed by signal 9".
std::string EncoderExitText(int iStatus) {
  if (iStatus >= 256) return Format("killed by signal %d", iStatus - 256);
  return Format("exit status %d", iStatus);
}

std::string EncoderErrorTail(std::string iText) {
  while (!iText.empty() && (iText.back() == '\n' || iText.back() == '\r' || iText.back() == ' ')) iText.pop_back();
  // The last lines are what tells; a progress display may fill the tail with carriage returns.
  std::replace(iText.begin(), iText.end(), '\r', '\n');
  const size_t keep = 600;
  if (iText.size() > keep) iText = "..." + iText.substr(iText.size() - keep);
  return iText;
}

}  // namespace

std::string StreamContentType(TBassStreamingFormat iFormat, const std::string& iMimeType) {
  switch (iFormat) {
    case sfMP3:
      return "audio/mpeg";
    case sfOggVorbis:
      return "application/ogg";
    case sfOpus:
      return "audio/ogg";
    default:
      return iMimeType.empty() ? "application/octet-stream" : iMimeType;
  }
}

// What runs while the connection is connected. The server's thread and the encoder's thread reach it
// through raw pointers: DoDisconnect stops the encoder (waiting for its thread) and then the server
// (waiting for its thread) before the session goes.
struct TInternalServerEncoderConnection::TSession {
  TInternalServerEncoderConnection* Owner = nullptr;
  std::string Caption;
  std::string CommandLine;
  std::vector<std::string> Args;
  std::unique_ptr<TStreamServer> Server;
  std::atomic<uint32_t> Encoder{0};
  std::atomic<bool> Stopping{false};
  // Server thread (and the start under the lock): the delay before the next restart.
  std::chrono::milliseconds Delay{1000};
  TServerRestartClock::time_point Started;
};

TInternalServerEncoderConnection::TInternalServerEncoderConnection(const TRef<IInstanceData>& iInstance)
    : TBaseBassEncEncoderConnection(iInstance) {}

TInternalServerEncoderConnection::~TInternalServerEncoderConnection() = default;

TStreamServerSettings TInternalServerEncoderConnection::ServerSettings() {
  TStreamServerSettings settings;
  settings.Address = fHostname;
  settings.Port = fPort;
  settings.ContentType = StreamContentType(fAudioFormat, fMimeType);
  settings.OggPages = settings.ContentType.find("ogg") != std::string::npos;
  settings.MaxConnections = std::max(0, fMaxListeners);
  settings.MaxConnectionsPerAddress = std::max(0, fMaxListenersPerAddress);
  return settings;
}

int TInternalServerEncoderConnection::GetServerPort() {
  TReadLock lock(*this);
  return fSession ? fSession->Server->GetPort() : 0;
}

int TInternalServerEncoderConnection::GetServerListenerCount() {
  TReadLock lock(*this);
  return fSession ? fSession->Server->GetListenerCount() : 0;
}

void TInternalServerEncoderConnection::EncodeProc(uint32_t, uint32_t, const void* iBuffer, uint32_t iLength, void* iUser) {
  static_cast<TSession*>(iUser)->Server->Write(iBuffer, iLength);
}

void TInternalServerEncoderConnection::NotifyProc(uint32_t iHandle, uint32_t iStatus, void* iUser) {
  if (iStatus != BASS_ENCODE_NOTIFY_FREE) return;
  auto* session = static_cast<TSession*>(iUser);
  // Never the connection's lock here: DoDisconnect holds it while it waits for this thread.
  session->Server->Post(std::chrono::milliseconds(0),
                        [session, iHandle] { session->Owner->EncoderEnded(*session, iHandle); });
}

void TInternalServerEncoderConnection::StartEncoder(TSession& iSession) {
  const HENCODE handle =
      BASS_Encode_StartArgs(GetDownmixChannel(), iSession.Args, kServerEncodeFlags, &EncodeProc, &iSession, 0);
  if (handle == 0) {
    const int code = BASS_ErrorGetCode();
    const std::string reason =
        code == beFileOpen ? Format(Tr("%s missing?"), iSession.Args.empty() ? "" : iSession.Args[0].c_str()) : BassErrorText(code);
    throw EAbort(Format(Tr("Error starting encoding process \"%s\": %s"), iSession.CommandLine.c_str(), reason.c_str()));
  }
  iSession.Encoder.store(handle);
  iSession.Started = TServerRestartClock::now();
  fEncoder = handle;
  BASS_Encode_SetNotify(handle, &NotifyProc, &iSession);
  // An encoder that ended before its notification was set is reported all the same.
  if (BASS_Encode_IsActive(handle) == BASS_ACTIVE_STOPPED)
    iSession.Server->Post(std::chrono::milliseconds(0), [this, s = &iSession, handle] { EncoderEnded(*s, handle); });
}

void TInternalServerEncoderConnection::DoConnect() {
  TBaseBassEncEncoderConnection::DoConnect();
  auto session = std::make_unique<TSession>();
  try {
    session->Owner = this;
    session->Caption = GetCaption();
    session->CommandLine = GetEncoderCommandLine();
    session->Args = SplitShellWords(session->CommandLine);
    session->Delay = FirstRestartDelay();
    session->Server = std::make_unique<TStreamServer>(ServerSettings(), [](TLogCategory iCategory, const std::string& iText) {
      SystemLog(iCategory, iText);
    });
    StartEncoder(*session);
    fSession = std::move(session);
    SetState(ecsConnected);
  } catch (const std::exception& e) {
    session->Stopping = true;
    if (const uint32_t handle = session->Encoder.exchange(0)) BASS_Encode_Stop(handle);
    if (session->Server) session->Server->Stop();
    fEncoder = 0;
    SystemLog(lcError, e.what());
    SetState(ecsError);
  }
}

void TInternalServerEncoderConnection::DoDisconnect() {
  TBaseBassEncEncoderConnection::DoDisconnect();
  if (std::unique_ptr<TSession> session = std::move(fSession)) {
    session->Stopping = true;
    // The encoder first: its output goes into the server.
    if (const uint32_t handle = session->Encoder.exchange(0)) BASS_Encode_Stop(handle);
    session->Server->Stop();
  }
  fEncoder = 0;
  SetState(ecsDisconnected);
}

void TInternalServerEncoderConnection::EncoderEnded(TSession& iSession, uint32_t iHandle) {
  if (iSession.Stopping.load()) return;
  uint32_t expected = iHandle;
  if (!iSession.Encoder.compare_exchange_strong(expected, 0)) return;  // stopped by us, or already replaced
  int status = -1;
  std::string tail;
  BASS_Encode_GetExitStatus(iHandle, &status, &tail);
  BASS_Encode_Stop(iHandle);  // lets the ended encoder go
  if (TServerRestartClock::now() - iSession.Started >= kServerMaxRestartDelay) iSession.Delay = FirstRestartDelay();
  const std::chrono::milliseconds delay = iSession.Delay;
  iSession.Delay = std::min<std::chrono::milliseconds>(delay * 2, kServerMaxRestartDelay);
  tail = EncoderErrorTail(tail);
  SystemLog(lcWarning, Format("%s: the encoder \"%s\" ended (%s); it is restarted in %g s%s%s", iSession.Caption.c_str(),
                              iSession.CommandLine.c_str(), EncoderExitText(status).c_str(), double(delay.count()) / 1000,
                              tail.empty() ? "" : ": ", tail.c_str()));
  SetStateLater(iSession, ecsConnecting);
  iSession.Server->Post(delay, [this, s = &iSession] { RestartEncoder(*s); });
}

void TInternalServerEncoderConnection::SetStateLater(TSession& iSession, TEncoderConnectionState iState) {
  if (iSession.Stopping.load()) return;
  if (!BeginUpdateWithTimeout(0)) {
    iSession.Server->Post(kServerLockRetry, [this, s = &iSession, iState] { SetStateLater(*s, iState); });
    return;
  }
  // The state is the session's only while the session is the connection's.
  if (fSession.get() == &iSession && !iSession.Stopping.load()) SetState(iState);
  EndUpdate();
}

void TInternalServerEncoderConnection::RestartEncoder(TSession& iSession) {
  if (iSession.Stopping.load()) return;
  if (!BeginUpdateWithTimeout(0)) {
    iSession.Server->Post(kServerLockRetry, [this, s = &iSession] { RestartEncoder(*s); });
    return;
  }
  try {
    if (fSession.get() == &iSession && !iSession.Stopping.load()) {
      StartEncoder(iSession);
      SystemLog(lcInfo, Format("%s: the encoder runs again", iSession.Caption.c_str()));
      SetState(ecsConnected);
    }
  } catch (const std::exception& e) {
    // Nothing is left running: the connection stays in error until it is started again.
    fEncoder = 0;
    SystemLog(lcError, e.what());
    iSession.Server->Close();
    SetState(ecsError);
  }
  EndUpdate();
}

void RegisterWorkstationConnections(IFactory& iFactory) {
  iFactory.RegisterClass(IEncoderConnection::IID, CreateAdapter<TInternalServerEncoderConnection>(), 0);
  iFactory.RegisterClass(IEncoderConnection::IID, CreateAdapter<TLocalAudioEncoderConnection>(), 0);
}

}  // namespace tarvok
