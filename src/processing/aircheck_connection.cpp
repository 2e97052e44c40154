// The aircheck connection: file names, the start of each file and the ends of its encoders.
#include "processing/aircheck_connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "audio/bass.h"
#include "audio/encoder.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "playlist/templates.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

namespace fs = std::filesystem;

constexpr const char* kEncoderEndedMessage = "AIRCHECK_ENCODER_END";
// An encoder that ends sooner than this after its start has died: it is not restarted.
constexpr int64_t kAircheckDeathMs = 999;

int64_t AircheckSteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Creates iFolder and its missing parents; raises EOSError with the system's text naming the part
// that could not be made.
void MakeAircheckFolders(const fs::path& iFolder) {
  fs::path at;
  for (const fs::path& part : iFolder) {
    at /= part;
    if (::mkdir(at.c_str(), 0755) == 0) continue;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    RaiseOSError(Format("Cannot create folder %s", at.c_str()), error == EEXIST ? ENOTDIR : error);
  }
}

// Creates the file under iPath, or under "-1", "-2" … before its extension when the name is taken;
// the name it got. The empty file holds the name until the encoder writes into it.
std::string ReserveAircheckFile(const std::string& iPath) {
  const fs::path path(iPath);
  const std::string stem = (path.parent_path() / path.stem()).string();
  const std::string extension = path.extension().string();
  for (int n = 0; n < 100000; ++n) {
    const std::string name = n == 0 ? iPath : Format("%s-%d%s", stem.c_str(), n, extension.c_str());
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) RaiseOSError(Format("Cannot create %s", name.c_str()), errno);
  }
  throw EMessage(Format("No free file name for %s", iPath.c_str()));
}

// Removes a reserved file that nothing was written into.
void ReleaseAircheckFile(const std::string& iPath) {
  std::error_code ec;
  if (!iPath.empty() && fs::is_regular_file(iPath, ec) && fs::file_size(iPath, ec) == 0) fs::remove(iPath, ec);
}

}  // namespace

void RegisterAircheckConnection(IFactory& iFactory) {
  iFactory.RegisterClass(IEncoderConnection::IID, CreateAdapter<TAircheckEncoderConnection>(), 0);
}

TAircheckEncoderConnection::TAircheckEncoderConnection(const TRef<IInstanceData>& iInstance)
    : TBaseEncoderConnection(iInstance) {
  fEncoderSettings = MakeRef<TBassFileEncoderSettings>(iInstance);
  fEncoderSettings->SetSharedLock(fMutex);
}

std::string TAircheckEncoderConnection::DefaultDirectory() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  return ((instance ? fs::path(instance->GetRootFolder()) : fs::current_path()) / "Aircheck").string();
}

void TAircheckEncoderConnection::AfterConstruction() {
  TBaseEncoderConnection::AfterConstruction();
  fDirectory = DefaultDirectory();
  if (fMessageQueue) fMessageQueue->BeginObserve(static_cast<IObservable*>(fEncoderSettings.Get()));
}

void TAircheckEncoderConnection::BeforeDestruction() {
  if (fMessageQueue) fMessageQueue->EndObserve(static_cast<IObservable*>(fEncoderSettings.Get()));
  BeginUpdate();
  try {
    DoDisconnect();
  } catch (const std::exception& e) {
    SystemLog(lcError, std::string("Aircheck: ") + e.what());
  }
  EndUpdate();
  TBaseEncoderConnection::BeforeDestruction();
}

void TAircheckEncoderConnection::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this);
}

void TAircheckEncoderConnection::DoSetSharedLock(const TRef<IMutex>& iValue) {
  TBaseEncoderConnection::DoSetSharedLock(iValue);
  if (fEncoderSettings) fEncoderSettings->SetSharedLock(iValue);
}

TRef<IFileEncoderSettings> TAircheckEncoderConnection::GetEncoderSettings() {
  return TRef<IFileEncoderSettings>(fEncoderSettings.Get());
}

TRef<IConfigValues> TAircheckEncoderConnection::DoGetConfig() {
  TRef<IConfigValues> values = TBaseEncoderConnection::DoGetConfig();
  TRef<IConfigValues> settings = fEncoderSettings->GetEmbeddedConfig();
  for (int i = 0; i < settings->GetCount(); ++i) values->Add(settings->GetItem(i));
  return values;
}

void TAircheckEncoderConnection::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TBaseEncoderConnection::DoSetConfig(iConfig);
  if (!iConfig) return;
  // The settings keep their own "Enabled"; only their format keys matter here.
  const bool enabled = fEncoderSettings->GetEnabled();
  fEncoderSettings->SetConfig(iConfig);
  if (fEncoderSettings->GetEnabled() != enabled) fEncoderSettings->SetEnabled(enabled);
}

void TAircheckEncoderConnection::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() == kEncoderEndedMessage) {
    EncoderWasNotified(uint32_t(iMessage->GetData(0).AsInt64()), iMessage->GetData(1).AsInt64());
  } else if (iMessage->GetSender() == fEncoderSettings->GetObjectID()) {
    fChanged |= cdCOGeneral;  // saved with the connection; used from the next file on
  }
}

std::string TAircheckEncoderConnection::BuildFilePath(TDateTime iStart) {
  std::string format, folder;
  {
    TReadLock lock(*this);
    format = fFilenameFormat;
    folder = fDirectory;
  }
  if (folder.empty()) folder = DefaultDirectory();
  std::replace(folder.begin(), folder.end(), '\\', '/');
  // A relative folder lies in the root folder, never in the working folder.
  if (fs::path(folder).is_relative()) folder = (fs::path(DefaultDirectory()).parent_path() / folder).string();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  std::string name = ExpandTemplate(format, instance, nullptr, "", iStart, 0, &SanitizeFileNameValue);
  std::replace(name.begin(), name.end(), '\\', '/');
  const fs::path base = fs::path(folder).lexically_normal();
  fs::path path = (base / fs::path(name).relative_path()).lexically_normal();
  if (name.empty() || !path.has_filename() || path.filename() == "." || path.filename() == "..")
    throw EMessage(Format("Aircheck: the file name template \"%s\" gives no file name", format.c_str()));
  const fs::path inside = path.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..")
    throw EMessage(Format("Aircheck: the file name \"%s\" leaves the folder %s", name.c_str(), folder.c_str()));
  std::string result = path.string();
  if (!path.has_extension()) result += "." + fEncoderSettings->GetExtension();
  return result;
}

bool TAircheckEncoderConnection::StartFile(TDateTime iStart, uint32_t iPrevious) {
  std::string path;
  try {
    if (fEncoderSettings->GetAudioFormat() == effWMA) throw EMessage("Unhandled format");
    path = BuildFilePath(iStart);
    MakeAircheckFolders(fs::path(path).parent_path());
    path = ReserveAircheckFile(path);
    TRef<TBassFileEncoder> encoder = MakeRef<TBassFileEncoder>(fInstance);
    uint32_t handle = 0;
    try {
      std::string named = path;
      handle = encoder->SetupRecordingEncoder(TRef<IFileEncoderSettings>(fEncoderSettings.Get()), GetDownmixChannel(),
                                              named, double(fSplitDuration) * 60.0, iPrevious);
    } catch (...) {
      ReleaseAircheckFile(path);
      throw;
    }
    fEncoder = encoder;
    fEncoderHandle = handle;
    fCurrentFile = path;
    fEncodeStartTime = AircheckSteadyMs();
    BASS_Encode_SetNotify(handle, &EncoderNotifyProc, this);
    // An encoder that ended before it could tell us is handled as if it had.
    if (BASS_Encode_IsActive(handle) == BASS_ACTIVE_STOPPED) EncoderNotifyProc(handle, BASS_ENCODE_NOTIFY_FREE, this);
    SystemLog(lcInfo, "Encoding into " + path);
    SetState(ecsConnected);
    return true;
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
    fCurrentFile.clear();
    SetState(ecsError);
    return false;
  }
}

void TAircheckEncoderConnection::DoConnect() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  fRecordingStart = instance ? instance->FakeNow() : 0;
  fRecordingSplit = fSplitDuration;
  fFileIndex = 0;
  StartFile(fRecordingStart, 0);
}

void TAircheckEncoderConnection::StopEncoder() {
  if (fEncoderHandle == 0) return;
  const uint32_t handle = fEncoderHandle;
  const std::string file = fCurrentFile;
  // Cleared first: the end this stop causes finds nothing to act on.
  fEncoderHandle = 0;
  fCurrentFile.clear();
  BASS_Encode_Stop(handle);
  CheckExitStatus(handle, file);
  fEncoder = nullptr;
}

void TAircheckEncoderConnection::DoDisconnect() {
  TBaseEncoderConnection::DoDisconnect();
  StopEncoder();
  SetState(ecsDisconnected);
}

void TAircheckEncoderConnection::CheckExitStatus(uint32_t iHandle, const std::string& iFile) {
  int status = 0;
  std::string tail;
  if (!BASS_Encode_GetExitStatus(iHandle, &status, &tail) || status == 0) return;
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  SystemLog(lcError, Format("Aircheck: the encoder of %s failed (exit status %d): %s", iFile.c_str(), status,
                            tail.empty() ? "no message" : tail.c_str()));
}

void TAircheckEncoderConnection::EncoderNotifyProc(uint32_t iHandle, DWORD iStatus, void* iUser) {
  if (iStatus != BASS_ENCODE_NOTIFY_FREE) return;
  auto* self = static_cast<TAircheckEncoderConnection*>(iUser);
  // The end is stamped here, where it is seen: a busy dispatcher must not make a dead encoder look
  // as if it had run for a while.
  self->fInstance->GetMessageDispatcher()->PostMessage(
      self->GetMessageHandle(), NewMessage(kEncoderEndedMessage, self->GetObjectID(),
                                           {Variant(int64_t(iHandle)), Variant(AircheckSteadyMs())}));
}

void TAircheckEncoderConnection::EncoderWasNotified(uint32_t iHandle, int64_t iEndedMs) {
  // Stopped or replaced meanwhile: nothing to do.
  if (fEncoderHandle == 0 || iHandle != fEncoderHandle) return;
  const uint32_t ended = fEncoderHandle;
  const std::string file = fCurrentFile;
  const bool split = BASS_Encode_GetCount(ended, BASS_ENCODE_COUNT_LIMIT_LEFT) == 0;
  const bool died = !split && iEndedMs - fEncodeStartTime <= kAircheckDeathMs;
  fEncoderHandle = 0;
  fCurrentFile.clear();
  CheckExitStatus(ended, file);
  if (died) {
    BASS_Encode_Stop(ended);
    fEncoder = nullptr;
    SystemLog(lcError, "Aircheck: Encoder process died");
    SetState(ecsError);
    return;
  }
  TDateTime start;
  if (split) {
    // The next file begins where the split duration ended, and is named for that time.
    ++fFileIndex;
    start = fRecordingStart + double(fFileIndex) * double(fRecordingSplit) * 60.0 / SecsPerDay;
    if (fRecordingSplit != fSplitDuration) {  // a new duration counts from here
      fRecordingStart = start;
      fRecordingSplit = fSplitDuration;
      fFileIndex = 0;
    }
  } else {
    // An encoder that ended by itself: a new recording begins now, with what the old one left.
    TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
    fRecordingStart = start = instance ? instance->FakeNow() : 0;
    fRecordingSplit = fSplitDuration;
    fFileIndex = 0;
  }
  StartFile(start, ended);
  BASS_Encode_Stop(ended);
}

}  // namespace tarvok
