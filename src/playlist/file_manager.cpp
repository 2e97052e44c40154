// The file manager: choosing the file data for a name, and the registry of shared data.
#include "playlist/file_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>

#include "classes/configuration.h"
#include "playlist/database.h"
#include "playlist/db_connection.h"
#include "platform/exceptions.h"
#include "classes/log_hooks.h"
#include "services/tarvok_instance.h"
#include "services/logging.h"
#include "services/path_functions.h"
#include "services/service_lists.h"
#include "platform/file_system.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "playlist/cached_file_data.h"
#include "playlist/cached_http_file_data.h"
#include "playlist/http_client.h"
#include "playlist/stream_file_data.h"

namespace tarvok {

namespace {

// "dbserver:" names may resolve to further "dbserver:" names; a loop of them ends here.
constexpr int kMaxResolveDepth = 4;

std::string WithSlash(std::string iFolder) {
  if (iFolder.empty() || iFolder.back() != '/') iFolder += '/';
  return iFolder;
}

// "gopher" for "gopher://host/x": the scheme of a name that looks like a URL, else empty.
std::string URLScheme(const std::string& iFilename) {
  const size_t colon = iFilename.find("://");
  if (colon == std::string::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    const char c = iFilename[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return {};
  }
  return iFilename.substr(0, colon);
}

}  // namespace

// One entry per name whose data exists or is being built. A request that finds a build under way
// waits for it; the build itself runs without the lock.
struct TFileRegistry {
  // Outcome of one build, shared by the builder and its waiters. Held by shared_ptr because a
  // failed build's entry is erased before the waiters wake and read Error.
  struct TBuild {
    bool Done = false;
    std::exception_ptr Error;
  };
  // Holds Build while the data is being made and Data once it is ready; Open switches from one to
  // the other under the lock.
  struct TEntry {
    TFileManagerFileData* Data = nullptr;  // not counted: the data removes itself on its last release
    std::shared_ptr<TBuild> Build;
  };
  std::mutex Mutex;
  // One condition serves all names, so it is signalled with notify_all and each waiter checks its
  // own build.
  std::condition_variable Changed;
  std::map<std::string, TEntry> Entries;
};

TFileManagerSettings ReadFileManagerSettings(IConfiguration& iConfig) {
  static const char* kSection = "FileManagement";
  TFileManagerSettings settings;
  settings.Enabled = iConfig.ReadOnOff(ccMain, kSection, "Enabled", true);
  TFileManagementOptions options;
  for (int i = 0; i < TEnum<TFileManagementOption>::kCount; ++i) {
    const auto option = static_cast<TFileManagementOption>(i);
    // The default for each option is its value in the fresh settings, so options is filled
    // separately and replaces the set only after the loop.
    if (iConfig.ReadOnOff(ccMain, kSection, TEnum<TFileManagementOption>::ToKey(option),
                          settings.Options.Contains(option)))
      options.Include(option);
  }
  settings.Options = options;
  settings.MemoryFileLimit = std::max(iConfig.ReadInteger(ccMain, kSection, "MemoryFileLimit", 0), 0);
  settings.CacheDirectory = iConfig.ReadString(ccMain, kSection, "CacheDirectory", "");
  return settings;
}

// ---- the registry wrapper ----------------------------------------------------------------------------

TFileManagerFileData::TFileManagerFileData(std::shared_ptr<TFileRegistry> iRegistry, std::string iURL,
                                           TRef<IFileData> iChild)
    : fRegistry(std::move(iRegistry)), fURL(std::move(iURL)), fChild(std::move(iChild)) {}

int32_t TFileManagerFileData::_AddRef() noexcept { return fRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

// Counts down under the registry's lock, because Open raises the count under the same lock.
// Without it, Open could find Data whose count had just reached zero and hand out an object about
// to be deleted.
int32_t TFileManagerFileData::_Release() noexcept {
  std::unique_lock lock(fRegistry->Mutex);
  const int32_t left = fRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left != 0) return left;
  auto it = fRegistry->Entries.find(fURL);
  if (it != fRegistry->Entries.end() && it->second.Data == this) fRegistry->Entries.erase(it);
  // Deleting this may drop the last reference to the registry and with it the mutex, so the lock
  // has to be released first.
  lock.unlock();
  // The child may stop a copying or downloading thread: never under the registry's lock.
  delete this;
  return 0;
}

std::string TFileManagerFileData::GetErrorText() {
  TRef<IFileDataStatus> status = Supports<IFileDataStatus>(fChild);
  return status ? status->GetErrorText() : std::string();
}

// ---- the file manager ------------------------------------------------------------------------------

TFileManager::TFileManager(const TRef<IInstanceData>& iInstance)
    : TFileManager(iInstance, [&] {
        TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
        TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
        return config ? ReadFileManagerSettings(*config) : TFileManagerSettings{};
      }()) {}

// The registry is shared with every wrapper made by Open, so data that outlives the manager can
// still take its entry out on its last release.
TFileManager::TFileManager(const TRef<IInstanceData>& iInstance, const TFileManagerSettings& iSettings,
                           TFileManagerSeams iSeams)
    : TUpdateObject(iInstance),
      fEnabled(iSettings.Enabled),
      fOptions(iSettings.Options),
      fMemoryFileLimit(std::max(iSettings.MemoryFileLimit, 0)),
      fSeams(std::move(iSeams)),
      fRegistry(std::make_shared<TFileRegistry>()) {
  std::string folder = iSettings.CacheDirectory;
  if (folder.empty()) {
    TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
    folder = instance ? instance->GetTempDir() : GetTempFolder();
  }
  fCacheDir = WithSlash(folder);
  if (!fSeams.IsNetworkFile)
    fSeams.IsNetworkFile = [](const std::string& iFilename) {
      return IsUNCPath(iFilename) || IsNetworkFileSystem(iFilename);
    };
}

// stat follows symbolic links, so a link to a regular file counts as existing, while a directory
// or a dangling link does not.
bool TFileManager::FileExists(const std::string& iFilename) {
  struct stat st {};
  return ::stat(iFilename.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives -1 for a missing or non-regular file, which keeps it apart from an empty file with size 0.
int64_t TFileManager::GetFileSize(const std::string& iFilename) {
  struct stat st {};
  if (::stat(iFilename.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

std::string TFileManager::ReadFile(const std::string& iFilename) { return ReadFileBytes(iFilename); }

std::vector<std::string> TFileManager::GetRegisteredNames() {
  std::vector<std::string> names;
  std::lock_guard lock(fRegistry->Mutex);
  // Names still being built have an entry without Data and are left out.
  for (const auto& [name, entry] : fRegistry->Entries)
    if (entry.Data) names.push_back(name);
  return names;
}

TRef<IFileData> TFileManager::CreateStreamDataForFile(const std::string& iFilename) { return Open(iFilename, 0, {}); }

// Gives the shared data for a name. The first request puts a build into the registry and makes the
// data without the lock; later ones wait for that build or take the finished data. Names of
// databases are resolved first and go through Open again.
TRef<IFileData> TFileManager::Open(const std::string& iFilename, int iDepth, const THTTPLogin& iLogin) {
  switch (GetFilenameKind(iFilename)) {
    case fltEmpty: throw EMessage(Tr("No filename given"));
    case fltRAM: throw EMessage("Cannot access RAM data from here.");
    case fltDatabase: {
      // The resolved address is what the registry records, so the same file reached by its
      // address directly is shared too.
      THTTPLogin login;
      // Depths 0 to 3 are resolved; a fifth name in a row arrives at depth 4, gets an empty
      // address and ends in the error below.
      const std::string url = iDepth < kMaxResolveDepth ? ResolveDatabaseName(iFilename, login) : std::string();
      if (url.empty()) throw EMessage(Format(Tr("Cannot resolve URL: %s"), iFilename.c_str()));
      return Open(url, iDepth + 1, login);
    }
    default: break;
  }

  TFileRegistry& registry = *fRegistry;
  std::shared_ptr<TFileRegistry::TBuild> build;
  {
    std::unique_lock lock(registry.Mutex);
    for (;;) {
      auto it = registry.Entries.find(iFilename);
      if (it == registry.Entries.end()) {
        build = std::make_shared<TFileRegistry::TBuild>();
        // The entry is in place before the lock is let go, so a second request for the name finds
        // it and does not build again.
        registry.Entries[iFilename].Build = build;
        break;
      }
      if (it->second.Data) {
        // The count goes up before the lock is released, so a last release elsewhere cannot delete
        // the data in between; Adopt takes over this count.
        it->second.Data->_AddRef();
        return TRef<IFileData>::Adopt(it->second.Data);
      }
      std::shared_ptr<TFileRegistry::TBuild> pending = it->second.Build;
      registry.Changed.wait(lock, [&] { return pending->Done; });
      // All who waited for a failed build get its error; a request arriving after that starts a
      // new build.
      if (pending->Error) std::rethrow_exception(pending->Error);
      // Built: look again (the data may be gone already, and then it is built anew).
    }
  }

  TRef<IFileData> child;
  try {
    if (fSeams.BeforeOpen) fSeams.BeforeOpen(iFilename);
    child = CreateChild(iFilename, iLogin);
  } catch (...) {
    std::lock_guard lock(registry.Mutex);
    build->Error = std::current_exception();
    build->Done = true;
    // Without the erase, later requests would find a finished build and get its old error for
    // good.
    registry.Entries.erase(iFilename);
    registry.Changed.notify_all();
    throw;
  }
  auto* wrapper = new TFileManagerFileData(fRegistry, iFilename, child);
  std::lock_guard lock(registry.Mutex);
  // This is still the entry placed above: _Release erases an entry only when its Data is the
  // object released, and here it is null until now.
  TFileRegistry::TEntry& entry = registry.Entries[iFilename];
  entry.Data = wrapper;
  entry.Build = nullptr;
  build->Done = true;
  registry.Changed.notify_all();
  return TRef<IFileData>::Adopt(wrapper);
}

TRef<IFileData> TFileManager::CreateChild(const std::string& iFilename, const THTTPLogin& iLogin) {
  // Options and limit are copied in one read section, so the build works with one consistent pair
  // even if settings change while it runs.
  TFileManagerSettings snapshot;
  BeginRead();
  snapshot.Options = fOptions;
  snapshot.MemoryFileLimit = fMemoryFileLimit;
  EndRead();
  if (GetFilenameKind(iFilename) == fltNetwork) return CreateNetworkChild(iFilename, iLogin);
  const std::string scheme = URLScheme(iFilename);
  // Network names have gone already; a scheme left here, such as "gopher", is refused and not
  // tried as a local path.
  if (!scheme.empty()) throw EMessage(Format(Tr("Invalid protocol: %s"), scheme.c_str()));
  return CreateLocalChild(iFilename, snapshot);
}

TRef<IFileData> TFileManager::CreateLocalChild(const std::string& iFilename, const TFileManagerSettings& iSnapshot) {
  const TFileManagementOptions& options = iSnapshot.Options;
  TFileCachePolicy policy;
  // Widened before the multiplication: a limit of 3000000 gives 3072000000 bytes, more than a
  // 32-bit int holds.
  policy.MemoryLimit = int64_t(iSnapshot.MemoryFileLimit) * 1024;
  policy.CacheToFile = options.Contains(fmoCacheAllFiles) ||
                       (options.Contains(fmoCacheNetworkFiles) && fSeams.IsNetworkFile(iFilename));
  policy.Lock = options.Contains(fmoLockFiles);
  policy.CacheFolder = fCacheDir;
  TFileCacheHooks hooks;
  hooks.Warn = WarnFunction();
  if (fSeams.AfterCopyBlock)
    hooks.AfterCopyBlock = [seam = fSeams.AfterCopyBlock, iFilename](int64_t iCopied) { seam(iFilename, iCopied); };
  return TRef<IFileData>(MakeRef<TCachedFileData>(iFilename, policy, std::move(hooks)).Get());
}

TRef<IFileData> TFileManager::CreateNetworkChild(const std::string& iFilename, const THTTPLogin& iLogin) {
  const std::string protocol = ParseURL(iFilename).Scheme;
  if (protocol == "http" || protocol == "https")
    return TRef<IFileData>(MakeRef<TCachedHTTPFileData>(Instance(), iFilename, 0, fCacheDir, iLogin).Get());
  if (protocol != "ftp") throw EMessage(Format(Tr("Invalid protocol: %s"), URLScheme(iFilename).c_str()));
  // The whole file first; the name's own entry keeps other requests for it waiting meanwhile.
  const TFTPDownload request = FTPDownloadOf(iFilename);
  const std::string local = NewCacheFilename(fCacheDir, ".tmp");
  try {
    // If the download or the wrapping fails, the local file is removed and the error passed on.
    DownloadFTPFile(Instance(), request.Host, request.Port, request.RemotePath, local, request.User, request.Password);
    return TRef<IFileData>(MakeRef<TStreamFileData>(TTempFileStream::Adopt(local)).Get());
  } catch (...) {
    ::unlink(local.c_str());
    throw;
  }
}

// Asks the database clients in list order and stops at the first non-empty address; the login is
// fetched from that same client. An empty result means none knew the name and none failed.
std::string TFileManager::ResolveDatabaseName(const std::string& iFilename, THTTPLogin& oLogin) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(Instance());
  TRef<IDatabaseList> databases = instance ? instance->GetDatabases() : nullptr;
  if (!databases) return {};
  // The list's lock is not held while a database asks its server.
  std::vector<TRef<IDBClientDatabase>> clients;
  databases->BeginRead();
  try {
    for (int i = 0; i < databases->GetCount(); ++i)
      if (TRef<IDBClientDatabase> client = Supports<IDBClientDatabase>(databases->GetItem(i))) clients.push_back(client);
  } catch (...) {
    databases->EndRead();
    throw;
  }
  databases->EndRead();
  std::exception_ptr firstError;
  for (const TRef<IDBClientDatabase>& client : clients) {
    try {
      std::string url;
      if (client->ResolveDBUrl(iFilename, url) && !url.empty()) {
        client->GetDownloadLogin(oLogin.User, oLogin.Password);
        return url;
      }
    } catch (...) {
      // A database that cannot be asked is passed over; its error is told when no other answers.
      if (!firstError) firstError = std::current_exception();
    }
  }
  // Reached only without an answer: if the first client throws and the second finds nothing, the
  // first one's error is raised.
  if (firstError) std::rethrow_exception(firstError);
  return {};
}

std::function<void(const std::string&)> TFileManager::WarnFunction() {
  // The data may outlive the file manager: it keeps the logger, not the manager.
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(Instance());
  TRef<ILogger> logger = instance ? instance->GetLogger() : nullptr;
  return [logger](const std::string& iText) {
    if (logger)
      logger->SystemLog(lcWarning, iText);
    else
      SystemLog(lcWarning, iText);
  };
}

}  // namespace tarvok
