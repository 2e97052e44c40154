// The database server's slot: its settings, start and stop, the answer to every request (version,
// login, permissions, downloads, uploads, the back end's routes), the back-end pool and the log.
#include "dbserver/db_server_slot.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/strings.h"
#include "musicdb/db_helpers.h"
#include "musicdb/db_server_protocol.h"
#include "musicdb/local_db_connection.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/http_server.h"
#include "platform/strformat.h"
#include "platform/text_encoding.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_creation.h"
#include "services/path_functions.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace db_server_slot_impl {

namespace fs = std::filesystem;

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kTextType = "text/plain; charset=utf-8";

// Control characters (and DEL) as "\xHH", so that a line of the log stays one line.
std::string Visible(std::string_view iText) {
  std::string result;
  result.reserve(iText.size());
  for (unsigned char c : iText) {
    if (c < 0x20 || c == 0x7F)
      result += Format("\\x%02X", c);
    else
      result += static_cast<char>(c);
  }
  return result;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hex digits as a byte ("+" stays: it is no space in a path).
std::string PercentDecode(std::string_view iText) {
  std::string result;
  for (size_t i = 0; i < iText.size(); ++i) {
    if (iText[i] == '%' && i + 2 < iText.size() && HexValue(iText[i + 1]) >= 0 &&
        HexValue(iText[i + 2]) >= 0) {
      result += static_cast<char>(HexValue(iText[i + 1]) * 16 + HexValue(iText[i + 2]));
      i += 2;
    } else {
      result += iText[i];
    }
  }
  return result;
}

// "storage:///<digits>/<rest>": the storage id and the relative path.
bool SplitStorageURL(const std::string& iText, std::string& oStorage, std::string& oRelative) {
  static const std::string kPrefix = "storage:///";
  if (iText.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  size_t pos = kPrefix.size();
  const size_t digits = pos;
  while (pos < iText.size() && iText[pos] >= '0' && iText[pos] <= '9') ++pos;
  if (pos == digits || pos >= iText.size() || iText[pos] != '/') return false;
  oStorage = iText.substr(digits, pos - digits);
  oRelative = iText.substr(pos + 1);
  return true;
}

std::string SlashPath(std::string iPath) {
  for (char& c : iPath)
    if (c == '\\') c = '/';
  return iPath;
}

std::string BackslashPath(std::string iPath) {
  for (char& c : iPath)
    if (c == '/') c = '\\';
  return iPath;
}

// Whether iPath is iFolder or lies below it (both canonical).
bool LiesBelow(const fs::path& iPath, const fs::path& iFolder) {
  auto folder = iFolder.begin(), path = iPath.begin();
  for (; folder != iFolder.end(); ++folder, ++path) {
    if (folder->empty()) continue;
    if (path == iPath.end() || *path != *folder) return false;
  }
  return path != iPath.end();
}

std::string SpoolFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// Copies the file iSource into a new temporary file of iFolder, flushed to disk; its name.
std::string CopyToTemporary(const std::string& iSource, const std::string& iFolder, const std::string& iTarget) {
  const auto fail = [&](int iError) {
    return EMessage(Format("Cannot write %s: %s", iTarget.c_str(), SystemErrorText(iError).c_str()));
  };
  const int in = ::open(iSource.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw fail(errno);
  std::string temporary = iFolder + "/.tarvok-upload-XXXXXX";
  const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    throw fail(e);
  }
  int error = 0;
  std::string buffer(1 << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && error == 0;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) error = w < 0 ? errno : ENOSPC;
      else done += w;
    }
    if (error != 0) break;
  }
  if (error == 0 && ::fsync(out) != 0) error = errno;
  ::close(in);
  if (::close(out) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    throw fail(error);
  }
  return temporary;
}

// Moves the complete file iFile to the new name iTarget, never over an existing file: 0 or errno.
int MoveInWithoutReplacing(const std::string& iFile, const std::string& iTarget) {
  if (::renameat2(AT_FDCWD, iFile.c_str(), AT_FDCWD, iTarget.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: link refuses an existing name as well.
  if (::link(iFile.c_str(), iTarget.c_str()) != 0) return errno;
  ::unlink(iFile.c_str());
  return 0;
}

}  // namespace db_server_slot_impl

using namespace db_server_slot_impl;

// What one request carries from step to step.
struct TDBServerSlot::TRequestContext {
  std::string Login;
  TRef<IDBServerUser> Account;
  std::string Path;  // below "/db"
  TDBServerRequestRoute Route;
};

TDBServerSlot::TDBServerSlot(const TRef<IInstanceData>& iInstance) : TDBServerSlot(iInstance, nullptr) {}

TDBServerSlot::TDBServerSlot(const TRef<IInstanceData>& iInstance, const TRef<ILocalDBConnection>& iDatabase)
    : TConfigObject(iInstance), fDatabase(iDatabase) {
  fEnabled = false;
  fUsers = MakeRef<TDBServerUserList>(iInstance);
  fHTTPServer = std::make_unique<THTTPServer>(
      [this](THTTPRequest& ioRequest, THTTPReply& oReply) { HandleCommand(ioRequest, oReply); });
}

TDBServerSlot::~TDBServerSlot() {
  if (fHTTPServer) fHTTPServer->Stop();
}

void TDBServerSlot::BeforeDestruction() {
  TConfigObject::BeforeDestruction();
  fHTTPServer->Stop();
}

TRef<ILocalDBConnection> TDBServerSlot::GetDatabase() { return fDatabase; }

TRef<IDBServerUserList> TDBServerSlot::GetUsers() { return TRef<IDBServerUserList>(fUsers.Get()); }

TRef<IStrings> TDBServerSlot::GetLog() {
  TRef<IStrings> result = NewStrings();
  std::lock_guard<std::mutex> lock(fLogLock);
  for (const std::string& line : fLog) result->Add(line);
  return result;
}

bool TDBServerSlot::QuerySSLPort(int iPort) { return iPort == fRunningSSLPort; }

size_t TDBServerSlot::PooledBackends() {
  std::lock_guard<std::mutex> lock(fPoolLock);
  return fPool.size();
}

TRef<IConfigValues> TDBServerSlot::DoGetConfig() {
  TRef<IConfigValues> values = TConfigObject::DoGetConfig();
  values->WriteSubSection("User", fUsers->GetConfig());
  return values;
}

void TDBServerSlot::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TConfigObject::DoSetConfig(iConfig);
  if (iConfig) fUsers->SetConfig(iConfig->ReadSubSection("User"));
}

std::string TDBServerSlot::DoGetCaption() { return Format("%s (%d)", Tr("Database server"), fPort); }

// ---- start and stop ----------------------------------------------------------------------------

void TDBServerSlot::DoActivate() {
  fStorageLocations.clear();
  fServerPort = fPort;
  fRunningSSLPort = fSSLPort;
  // Read here, before the server's threads start: the environment is no thing to read while
  // another thread may change it.
  fSpoolFolder = SpoolFolder();
  try {
    if (!fDatabase) throw EMessage(Tr("No database to serve"));
    TRef<IDBBackend> backend = fDatabase->CreateBackend(fDatabase->GetUser(), fDatabase->GetPassword());
    TRef<IDBPermissions> permissions = Supports<IDBPermissions>(fDatabase);
    if (!permissions) permissions = MakeRef<TDummyPermissions>();
    TRef<IPersistentStorage> reply =
        backend->ProcessRequest("GET", "/storages/", fDatabase->GetStation(), ulAdmin, permissions, nullptr, nullptr, nullptr);
    TRef<IPersistentArray> storages = reply ? reply->AsArray() : nullptr;
    TRef<IStrings> overrides = fDatabase->GetOverrideLocations();
    for (int i = 0; storages && i < storages->GetCount(); ++i) {
      TRef<IPersistentObject> entry = storages->GetItem(i)->AsObject();
      if (!entry) continue;
      const std::string id = entry->FindString("_id", "");
      std::string folder;
      try {
        folder = fDatabase->GetStorageLocation(id);
      } catch (const std::exception&) {
        // A storage added after the database connected: its override, else its own location.
        const int index = overrides ? overrides->IndexOfName(id) : -1;
        folder = index >= 0 ? overrides->GetValueFromIndex(index) : entry->FindString("DefaultLocation", "");
      }
      if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
      fStorageLocations[id] = folder;
    }
    {
      std::lock_guard<std::mutex> lock(fPoolLock);
      fPool.clear();
      fPool.push_back(backend);
      fPeakRequests = 1;
    }
    {
      std::lock_guard<std::mutex> lock(fTurnLock);
      const unsigned cores = std::thread::hardware_concurrency();
      fRunningLimit = fMaxRunningRequests > 0 ? static_cast<size_t>(fMaxRunningRequests) : std::max(1u, cores);
    }

    THTTPServerSettings settings;
    settings.CertificateFile = fSSLCertificateFile;
    settings.KeyFile = fSSLKeyFile;
    settings.RootCertificateFile = fSSLRootCertificateFile.empty() ? fSSLCertificateFile : fSSLRootCertificateFile;
    if (fServerMode == smHTTP || fServerMode == smBoth) settings.Listeners.push_back({fPort, QuerySSLPort(fPort)});
    if ((fServerMode == smHTTPS || fServerMode == smBoth) && !(fServerMode == smBoth && fSSLPort == fPort))
      settings.Listeners.push_back({fSSLPort, true});
    fHTTPServer->Start(settings);
    if (fServerMode == smHTTP || fServerMode == smBoth) AddLog(Format(Tr("HTTP Server started on port %d"), fPort));
    if (fServerMode == smHTTPS || fServerMode == smBoth) AddLog(Format(Tr("HTTPS Server started on port %d"), fSSLPort));
  } catch (const std::exception& e) {
    fHTTPServer->Stop();
    std::lock_guard<std::mutex> lock(fPoolLock);
    fPool.clear();
    AddLog(Format(Tr("Error starting server: %s"), e.what()));
  }
}

void TDBServerSlot::DoDeactivate() {
  fHTTPServer->Stop();
  {
    std::lock_guard<std::mutex> lock(fPoolLock);
    fPool.clear();
  }
  AddLog(Format(Tr("Server on port %d stopped"), fServerPort));
}

// ---- back ends ---------------------------------------------------------------------------------

// A request that found no free back end: it is handed the next one returned, or null, which tells
// it to make one itself.
struct TDBServerSlot::TBackendWaiter {
  std::condition_variable Ready;
  bool Woken = false;
  TRef<IDBBackend> Backend;
};

// A request waiting for its turn to work on the database; kept by the slot and reused.
struct TDBServerSlot::TTurnWaiter {
  std::condition_variable Ready;
  bool Admitted = false;  // fTurnLock
};

// A request's turn to work on the database, for its scope.
class TDBServerSlot::TTurn {
 public:
  explicit TTurn(TDBServerSlot& iSlot) : fSlot(iSlot) { fSlot.BeginTurn(); }
  ~TTurn() { fSlot.EndTurn(); }
  TTurn(const TTurn&) = delete;
  TTurn& operator=(const TTurn&) = delete;

 private:
  TDBServerSlot& fSlot;
};

void TDBServerSlot::BeginTurn() {
  std::unique_lock<std::mutex> lock(fTurnLock);
  if (fTurnWaiters.empty() && fWorking < fRunningLimit) {
    ++fWorking;
    return;
  }
  TTurnWaiter* waiter;
  if (fFreeTurnWaiters.empty()) {
    waiter = &fTurnWaiterStore.emplace_back();
  } else {
    waiter = fFreeTurnWaiters.back();
    fFreeTurnWaiters.pop_back();
  }
  waiter->Admitted = false;
  fTurnWaiters.push_back(waiter);
  // The request that ends its turn passes it on (fWorking stays) and takes the waiter out.
  waiter->Ready.wait(lock, [&] { return waiter->Admitted; });
  fFreeTurnWaiters.push_back(waiter);
}

void TDBServerSlot::EndTurn() {
  TTurnWaiter* next = nullptr;
  {
    std::lock_guard<std::mutex> lock(fTurnLock);
    if (fTurnWaiters.empty() || fWorking > fRunningLimit) {
      --fWorking;
      return;
    }
    next = fTurnWaiters.front();
    fTurnWaiters.pop_front();
    next->Admitted = true;
  }
  // After the lock is left, so that the request woken does not wait for it at once. The waiter
  // lives on in the store: should it have seen Admitted already and gone, and been taken again,
  // this wakes its new request, which sees its turn has not come and waits on.
  next->Ready.notify_one();
}

namespace db_server_slot_impl {

// How long a request waits for a back end returned while another is being made, before it makes
// one of its own: making one may hang on a server that does not answer.
constexpr auto kBackendWait = std::chrono::milliseconds(500);

}  // namespace db_server_slot_impl

TRef<IDBBackend> TDBServerSlot::CheckOutBackend() {
  std::unique_lock<std::mutex> lock(fPoolLock);
  ++fRunningRequests;
  fPeakRequests = std::max(fPeakRequests, fRunningRequests);
  if (!fPool.empty()) {
    TRef<IDBBackend> backend = std::move(fPool.back());
    fPool.pop_back();
    return backend;
  }
  // Back ends are made one at a time: making one checks the database's indexes, on SQLite under
  // the file's write lock, and several made at once stall each other and every reader (SQLite's
  // busy waits back off by up to 100 ms). Meanwhile a request waits for the next back end
  // returned, in the order the requests came.
  if (fMakingBackends > 0) {
    TBackendWaiter waiter;
    fWaiters.push_back(&waiter);
    if (!waiter.Ready.wait_for(lock, kBackendWait, [&] { return waiter.Woken; }))
      fWaiters.erase(std::find(fWaiters.begin(), fWaiters.end(), &waiter));
    if (waiter.Backend) return std::move(waiter.Backend);
    // Woken with null (a back end failed or was not made) or waited long enough: it makes one.
  }
  ++fMakingBackends;
  lock.unlock();
  TRef<IDBBackend> backend;
  try {
    backend = fDatabase->CreateBackend(fDatabase->GetUser(), fDatabase->GetPassword());
  } catch (...) {
    lock.lock();
    --fMakingBackends;
    --fRunningRequests;
    // The next waiting request tries for itself rather than wait for a back end that may not come.
    if (!fWaiters.empty()) HandOver(nullptr);
    throw;
  }
  lock.lock();
  --fMakingBackends;
  return backend;
}

void TDBServerSlot::HandOver(TRef<IDBBackend> iBackend) {
  TBackendWaiter* waiter = fWaiters.front();
  fWaiters.pop_front();
  waiter->Backend = std::move(iBackend);
  waiter->Woken = true;
  // Under the lock: once it sees Woken the waiter may return, and its condition goes with it.
  waiter->Ready.notify_one();
}

void TDBServerSlot::ReturnBackend(TRef<IDBBackend> iBackend) {
  std::lock_guard<std::mutex> lock(fPoolLock);
  --fRunningRequests;
  if (!fWaiters.empty()) {
    HandOver(std::move(iBackend));
    return;
  }
  // Never more back ends than requests ran at once: the pool grows to the busiest moment and no
  // further, and a burst does not make and drop back ends over and over. One not kept is freed
  // after the lock is left, with the argument.
  if (iBackend && fPool.size() < fPeakRequests) fPool.push_back(std::move(iBackend));
}

// ---- requests ----------------------------------------------------------------------------------

void TDBServerSlot::HandleCommand(THTTPRequest& ioRequest, THTTPReply& oReply) {
  TRequestContext context;
  try {
    Answer(context, ioRequest, oReply);
  } catch (const std::exception& e) {
    oReply = THTTPReply();
    oReply.Status = 500;
    oReply.ContentType = kTextType;
    oReply.Body = e.what();
    oReply.Headers.emplace_back(kDBProtocolVersionHeader, DBProtocolVersionText());
    AddLog(e.what());
  }
  try {
    AddAccessLine(ioRequest, context.Login, oReply.Status);
  } catch (...) {
    // The reply goes out even when the log cannot take its line.
  }
}

void TDBServerSlot::Answer(TRequestContext& ioContext, THTTPRequest& ioRequest, THTTPReply& oReply) {
  if (ioRequest.HasHeader(kDBProtocolVersionHeader)) {
    const std::string version = ioRequest.Header(kDBProtocolVersionHeader);
    if (version != DBProtocolVersionText()) {
      oReply.Status = 400;
      oReply.ContentType = kTextType;
      oReply.Body = ServerProtocolMismatchText(version);
      return;
    }
  }
  oReply.Headers.emplace_back(kDBProtocolVersionHeader, DBProtocolVersionText());

  std::string password;
  if (!ParseBasicAuthorization(ioRequest.Header("Authorization"), ioContext.Login, password) ||
      !fUsers->Authenticate(ioContext.Login, password, ioContext.Account)) {
    oReply.Status = 401;
    oReply.ContentType = kTextType;
    oReply.Body = "401 - unauthorized";
    oReply.Headers.emplace_back("WWW-Authenticate", Format("Basic realm=\"%s at port %d\"", kProductName, fServerPort));
    return;
  }

  ioContext.Route = ClassifyDBServerRequest(ioRequest.Method, PercentDecode(ioRequest.Path));
  if (ioContext.Route.Route == TDBServerRoute::NotFound) {
    oReply.Status = 404;
    oReply.ContentType = kTextType;
    oReply.Body = "404 - not found";
    return;
  }
  ioContext.Path = ioContext.Route.Path;

  try {
    switch (ioContext.Route.Route) {
      case TDBServerRoute::Permissions: {
        if (ioRequest.Method != "GET") throw EMessage("Invalid method");
        TRef<IPersistentObject> result = MakeRef<TPersistentObject>();
        result->SetString("UserLevel", TEnum<TDBUserLevel>::ToKey(ioContext.Account->GetUserLevel()));
        oReply.Status = 200;
        oReply.ContentType = kDBServerJSONContentType;
        oReply.Body = DBServerJSon(TRef<IPersistentStorage>(result.Get()), false);
        break;
      }
      case TDBServerRoute::Download:
        AnswerDownload(ioContext, ioRequest, oReply);
        break;
      case TDBServerRoute::Upload:
        AnswerUpload(ioContext, ioRequest, oReply);
        break;
      default:
        AnswerDispatch(ioContext, ioRequest, oReply);
        break;
    }
  } catch (const E403& e) {
    oReply = THTTPReply();
    oReply.Status = 403;
    oReply.ContentType = kTextType;
    oReply.Body = e.what();
  } catch (const E404& e) {
    oReply = THTTPReply();
    oReply.Status = 404;
    oReply.ContentType = kTextType;
    oReply.Body = e.what();
  } catch (const EHTTPStatus& e) {
    oReply = THTTPReply();
    oReply.Status = e.Status();
    oReply.ContentType = kTextType;
    oReply.Body = e.what();
  }
  if (oReply.Status != 400) {
    bool found = false;
    for (const auto& header : oReply.Headers) found = found || header.first == kDBProtocolVersionHeader;
    if (!found) oReply.Headers.emplace_back(kDBProtocolVersionHeader, DBProtocolVersionText());
  }
}

std::string TDBServerSlot::StorageFolder(const std::string& iStorage) {
  const auto it = fStorageLocations.find(iStorage);
  if (it == fStorageLocations.end() || it->second.empty()) throw EMessage("Invalid storage");
  return it->second;
}

void TDBServerSlot::AnswerDownload(TRequestContext& ioContext, THTTPRequest&, THTTPReply& oReply) {
  const std::string folder = StorageFolder(ioContext.Route.Storage);
  if (GetFilenameKind(folder) != fltLocal || folder.front() != '/') throw EMessage("Invalid storage type");
  const std::string relative = DecodeDownloadPath(ioContext.Route.EncodedPath);
  CheckStorageRelativePath(relative);
  const std::string full = folder + SlashPath(relative);

  std::error_code error;
  const fs::path root = fs::canonical(folder, error);
  if (error) throw E404("File not found");
  const fs::path resolved = fs::canonical(full, error);
  if (error) throw E404("File not found");
  // A symbolic link inside the storage must not lead out of it.
  if (!LiesBelow(resolved, root)) throw EMessage("Invalid filename");
  if (!fs::is_regular_file(resolved, error)) throw E404("File not found");

  const std::string name = fs::path(full).filename().string();
  oReply.Status = 200;
  oReply.ContentType = ContentTypeOfFileName(name);
  oReply.Headers.emplace_back("Content-Disposition", ContentDispositionAttachment(name));
  oReply.BodyFile = resolved.string();
}

void TDBServerSlot::AnswerUpload(TRequestContext& ioContext, THTTPRequest& ioRequest, THTTPReply& oReply) {
  // The same level as for the back end's routes: the served connection may lower the account's.
  if (MinUserLevel(fDatabase->GetUserLevel(), ioContext.Account->GetUserLevel()) < ulManager)
    throw E403(Format("You must be %s to perform this operation", TEnum<TDBUserLevel>::ToCaption(ulManager).c_str()));

  THTTPFormParts parts = ioRequest.ReadMultipart(fSpoolFolder);
  const THTTPFormPart* file = parts.Find("file");
  if (!file || !file->IsFile) throw EMessage("No file data found");
  const auto text = [&](const char* iName) {
    const THTTPFormPart* part = parts.Find(iName);
    return part ? BytesToUtf8(part->Text) : std::string();
  };
  const std::string uploadedName = BytesToUtf8(file->FileName);
  const std::string storageText = text("storage");
  const std::string destination = text("destination");
  const std::string itemText = text("item");

  // The item as the client describes it; no import task reads the (not yet stored) file.
  TRef<IFilePlaylistItem> item = CreateFilePlaylistItem(fInstance, uploadedName, TFileImportTasks());
  if (!itemText.empty()) item->Load(PersistentFromJSON(itemText));

  std::string storage, relative;
  if (!SplitStorageURL(item->GetFilename(), storage, relative) && !SplitStorageURL(destination, storage, relative)) {
    storage = storageText;
    if (storage.empty()) throw EMessage("No destination storage given");
    relative = uploadedName;
  }
  if (relative.empty()) throw EMessage("Cannot determine destination filename");
  relative = BackslashPath(relative);
  CheckStorageRelativePath(relative);
  const std::string location = Format("storage:///%s/%s", storage.c_str(), relative.c_str());
  item->SetFilename(location);

  const std::string folder = StorageFolder(storage);
  if (GetFilenameKind(folder) != fltLocal || folder.front() != '/')
    throw EMessage("Cannot write to other than local directories");
  const std::string full = folder + SlashPath(relative);
  struct stat existing {};
  if (::lstat(full.c_str(), &existing) == 0) throw EMessage("Destination file already exists");

  // Symbolic links are followed as far as the path exists; the rest cannot lead out, as the name
  // holds no "..". Checked again once the folders exist, as someone may have made one meanwhile.
  std::error_code error;
  const fs::path root = fs::weakly_canonical(folder, error);
  if (error) throw EMessage(Format("Cannot write %s: %s", full.c_str(), error.message().c_str()));
  const auto checkInside = [&] {
    const fs::path resolved = fs::weakly_canonical(full, error);
    if (error || !LiesBelow(resolved, root)) throw EMessage("Invalid filename");
  };
  checkInside();
  const fs::path targetFolder = fs::path(full).parent_path();
  fs::create_directories(targetFolder, error);
  if (error) throw EMessage(Format("Cannot write %s: %s", full.c_str(), error.message().c_str()));
  checkInside();

  // The received file moves in when it is on the same file system, else a copy beside the target
  // does; either way the name appears only with the complete file behind it.
  ::chmod(file->File.c_str(), 0644);
  int failure = MoveInWithoutReplacing(file->File, full);
  if (failure == EXDEV) {
    const std::string temporary = CopyToTemporary(file->File, targetFolder.string(), full);
    ::chmod(temporary.c_str(), 0644);
    failure = MoveInWithoutReplacing(temporary, full);
    if (failure != 0) ::unlink(temporary.c_str());
  }
  if (failure == EEXIST) throw EMessage("Destination file already exists");
  if (failure != 0) throw EMessage(Format("Cannot write %s: %s", full.c_str(), SystemErrorText(failure).c_str()));
  const int folderFD = ::open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFD >= 0) {
    ::fsync(folderFD);
    ::close(folderFD);
  }

  oReply.Status = 200;
  oReply.ContentType = kDBServerJSONContentType;
  oReply.Body = DBServerJSon(TRef<IPersistentStorage>(MakeRef<TPersistentString>(location).Get()), false);
}

void TDBServerSlot::AnswerDispatch(TRequestContext& ioContext, THTTPRequest& ioRequest, THTTPReply& oReply) {
  std::string station;
  TRef<IStrings> parameters = DecodeQuery(ioRequest.Query, station);
  for (int i = 0; i < parameters->GetCount(); ++i) parameters->SetItem(i, BytesToUtf8(parameters->GetItem(i)));
  station = BytesToUtf8(station);
  if (station.empty()) station = fDatabase->GetStation();

  TRef<IPersistentStorage> document;
  if (ioRequest.Header("Content-Type") == kDBServerJSONContentType) {
    std::istringstream body(ioRequest.ReadBody());
    document = PersistentFromJSONStream(body);
  }
  const TDBUserLevel level = MinUserLevel(fDatabase->GetUserLevel(), ioContext.Account->GetUserLevel());
  TRef<IDBPermissions> permissions = Supports<IDBPermissions>(ioContext.Account);

  // The back end's work and the reply's text take processor time: only so many requests at once.
  TTurn turn(*this);
  TRef<IDBBackend> backend = CheckOutBackend();
  TRef<IPersistentStorage> result;
  try {
    result = backend->ProcessRequest(ioRequest.Method, ioContext.Path, station, level, permissions, document, parameters,
                                     nullptr);
  } catch (const E403&) {
    ReturnBackend(backend);
    throw;
  } catch (const E404&) {
    ReturnBackend(backend);
    throw;
  } catch (const EInvalidRequest&) {
    ReturnBackend(backend);
    throw;
  } catch (...) {
    // The failure may have been the connection's: this back end serves no further request.
    ReturnBackend(nullptr);
    throw;
  }
  ReturnBackend(backend);
  oReply.Status = 200;
  oReply.ContentType = kDBServerJSONContentType;
  oReply.Body = DBServerJSon(result, true);
}

// ---- log ---------------------------------------------------------------------------------------

void TDBServerSlot::AddLog(const std::string& iLine) {
  {
    std::lock_guard<std::mutex> lock(fLogLock);
    while (fLog.size() >= kDBServerSlotLogLines) fLog.pop_front();
    fLog.push_back(iLine);
  }
  NotifyWithData(kDBServerSlotLogMessage, TVariantArray{Variant(iLine)});
}

void TDBServerSlot::AddAccessLine(const THTTPRequest& iRequest, const std::string& iLogin, int iStatus) {
  TDateTime now = 0;
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance)) now = instance->FakeNow();
  const time_t systemNow = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&systemNow, &local);
  int year, month, day, hour, minute, second, millisecond;
  if (now != 0) {
    DecodeDateTime(now, year, month, day, hour, minute, second, millisecond);
  } else {
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec;
  }
  const long offset = local.tm_gmtoff;
  const long absolute = offset < 0 ? -offset : offset;
  AddLog(Format("%s - \"%s\" [%.2d/%s/%d:%.2d:%.2d:%.2d %s%.2ld%.2ld] \"%s\" %d - \"-\" \"%s\"",
                iRequest.RemoteAddress.c_str(), Visible(iLogin).c_str(), day, kMonths[(month - 1) % 12], year, hour,
                minute, second, offset < 0 ? "-" : "+", absolute / 3600, (absolute % 3600) / 60,
                Visible(iRequest.RequestLine).c_str(), iStatus, Visible(iRequest.Header("User-Agent")).c_str()));
}

}  // namespace tarvok
