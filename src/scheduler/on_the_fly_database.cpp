// The on-the-fly folder source: the scan of its folder tree, the cache file and its settings.
#include "scheduler/on_the_fly_database.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "classes/config_values.h"
#include "classes/factory.h"
#include "platform/exceptions.h"
#include "platform/ini_reader.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_creation.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "services/path_functions.h"
#include "services/tarvok_instance.h"

namespace tarvok {

namespace {

constexpr const char* kCacheName = "OnTheFlyCache.qzp";

std::string WithoutTrailingSlash(std::string iPath) {
  while (iPath.size() > 1 && iPath.back() == '/') iPath.pop_back();
  return iPath;
}

// One scan of a folder tree into a list: the list's file entries by exact name, what the walk met,
// and the folders it could not list below the root (their entries are kept as they are).
class TFolderScan {
 public:
  TFolderScan(const TRef<IInstanceData>& iInstance, IPlaylist& ioList,
              const std::function<void(TLogCategory, const std::string&)>& iLog)
      : fInstance(iInstance), fList(ioList), fLog(iLog) {
    if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance))
      fExtensions = instance->GetSupportedFileExtensions();
  }

  void Run(const std::string& iRoot) {
    CollectKnown();
    if (!ScanFolder(iRoot)) {
      const int error = errno;
      throw EOSError(Format(Tr("Cannot read the folder %s: %s"), iRoot.c_str(), SystemErrorText(error).c_str()),
                     error);
    }
    RemoveUnmet();
  }

 private:
  struct TKnown {
    IInterface* Item;
    bool Met = false;
  };

  void CollectKnown() {
    const int count = fList.GetCount();
    fKnown.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      TRef<IPlaylistItem> item = fList.GetItem(i);
      TRef<IFilePlaylistItem> file = item ? item->AsFile() : nullptr;
      if (!file) continue;
      IInterface* entry = fList.GetListItem(i).Get();
      // The first entry of a name stands for the file; a second one goes at the end of the scan.
      if (!fKnown.emplace(file->GetFilename(), TKnown{entry}).second) fRemove.insert(entry);
    }
  }

  bool Supported(const std::string& iName) {
    const std::string ext = ExtractFileExt(iName);
    return !ext.empty() && fExtensions && fExtensions->IndexOf(ext) >= 0;
  }

  // False when the folder cannot be listed (errno tells why).
  bool ScanFolder(const std::string& iFolder) {
    struct stat status {};
    if (::stat(iFolder.c_str(), &status) != 0) return false;
    // Each real folder once: a symbolic link back up the tree would otherwise never end.
    if (!fVisited.emplace(static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)).second)
      return true;
    DIR* dir = ::opendir(iFolder.c_str());
    if (!dir) return false;
    struct TEntry {
      std::string Name;
      unsigned char Type;
    };
    std::vector<TEntry> entries;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
      errno = error;
      return false;
    }
    // Names that differ only in letter case are two files here: both stay, in byte order.
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
      const int order = CompareNamesIgnoreCase(a.Name, b.Name);
      return order != 0 ? order < 0 : a.Name < b.Name;
    });
    const std::string prefix = iFolder == "/" ? iFolder : iFolder + "/";
    for (const TEntry& entry : entries) {
      const std::string path = prefix + entry.Name;
      bool folder = entry.Type == DT_DIR;
      if (entry.Type == DT_LNK || entry.Type == DT_UNKNOWN) {
        struct stat target {};
        if (::stat(path.c_str(), &target) != 0) continue;  // a broken link
        folder = S_ISDIR(target.st_mode);
      }
      if (folder) {
        if (!ScanFolder(path)) {
          fLog(lcWarning, Format(Tr("Cannot read the folder %s: %s"), path.c_str(), SystemErrorText(errno).c_str()));
          fUnreadable.push_back(path + "/");
        }
      } else if (Supported(entry.Name)) {
        AddFile(path, entry.Name);
      }
    }
    return true;
  }

  void AddFile(const std::string& iPath, const std::string& iName) {
    if (auto known = fKnown.find(iPath); known != fKnown.end()) {
      known->second.Met = true;
      return;
    }
    fLog(lcStatus, Format(Tr("Adding to database: %s"), iName.c_str()));
    try {
      TRef<IPlaylistItem> item = fInstance->GetFactory()->GetModelCreators()->CreatePlaylistItemFromFile(
          fInstance, iPath, AllFileImportTasks());
      if (!item) return;
      fList.Add(TRef<IInterface>(item.Get()));
      // Met: a second path to the same name (none on Linux, but cheap to be sure of) adds nothing.
      fKnown.emplace(iPath, TKnown{item.Get(), true});
    } catch (const std::exception&) {
      // A file that gives no item is left out, as a file of another kind would be.
    }
  }

  bool BelowUnreadable(const std::string& iPath) const {
    return std::any_of(fUnreadable.begin(), fUnreadable.end(),
                       [&](const std::string& folder) { return iPath.starts_with(folder); });
  }

  void RemoveUnmet() {
    for (const auto& [name, known] : fKnown)
      if (!known.Met && !BelowUnreadable(name)) fRemove.insert(known.Item);
    if (fRemove.empty()) return;
    for (int i = fList.GetCount() - 1; i >= 0; --i)
      if (fRemove.count(fList.GetListItem(i).Get()) != 0) fList.Delete(i);
  }

  TRef<IInstanceData> fInstance;
  IPlaylist& fList;
  std::function<void(TLogCategory, const std::string&)> fLog;
  TRef<IStrings> fExtensions;
  std::unordered_map<std::string, TKnown> fKnown;
  std::unordered_set<IInterface*> fRemove;
  std::set<std::pair<uint64_t, uint64_t>> fVisited;  // device, inode
  std::vector<std::string> fUnreadable;
};

}  // namespace

TOnTheFlyDatabase::TOnTheFlyDatabase(const TRef<IInstanceData>& iInstance, uint32_t iRoundMs)
    : TPlaylistDatabase(iInstance, iRoundMs) {}

std::string TOnTheFlyDatabase::CacheFilename(const std::string& iDirectory) {
  const std::string folder = WithoutTrailingSlash(iDirectory);
  return (folder == "/" ? folder : folder + "/") + kCacheName;
}

std::string TOnTheFlyDatabase::GetUniqueID() {
  std::lock_guard lock(fDirectoryNowLock);
  return "OnTheFly: " + fDirectoryNow;
}

TDatabaseCapabilities TOnTheFlyDatabase::GetCapabilities() {
  return fCachedNow.load() ? TDatabaseCapabilities{dcUpdateItem} : TDatabaseCapabilities{};
}

std::string TOnTheFlyDatabase::DoGetDefaultCaption() {
  std::lock_guard lock(fDirectoryNowLock);
  return fDirectoryNow + Tr(" (on the fly)");
}

void TOnTheFlyDatabase::DoSetConfig(const TRef<IConfigValues>& iConfig) {
  TPlaylistDatabase::DoSetConfig(iConfig);
  if (!iConfig) return;
  fDirectory = iConfig->ReadString("Directory", "");
  fCached = iConfig->ReadOnOff("Cached", true);
  fAutoRescan = iConfig->ReadOnOff("AutoRescan", true);
  Published();
}

void TOnTheFlyDatabase::DoEndUpdate() {
  TPlaylistDatabase::DoEndUpdate();
  Published();
}

void TOnTheFlyDatabase::Published() {
  fCachedNow = fCached;
  std::lock_guard lock(fDirectoryNowLock);
  fDirectoryNow = fDirectory;
}

void TOnTheFlyDatabase::ScanInto(IPlaylist& ioList, const std::string& iDirectory) {
  TFolderScan scan(fInstance, ioList, [this](TLogCategory iCategory, const std::string& iText) { Log(iCategory, iText); });
  InUpdate(ioList, [&] { scan.Run(WithoutTrailingSlash(iDirectory)); });
}

void TOnTheFlyDatabase::Rescan() {
  InUpdate(*this, [&] { ScanInto(*Items(), fDirectory); });
}

void TOnTheFlyDatabase::WriteCache(const std::string& iDirectory) {
  const std::string cache = CacheFilename(iDirectory);
  try {
    Items()->SaveToFile(cache);
  } catch (const std::exception& e) {
    Log(lcWarning, Format(Tr("Cannot write the cache file %s: %s"), cache.c_str(), e.what()));
  }
}

void TOnTheFlyDatabase::DoConnect() {
  std::string directory;
  bool cached = false, autoRescan = false;
  {
    TReadLock lock(*this);
    directory = fDirectory;
    cached = fCached;
    autoRescan = fAutoRescan;
  }
  if (directory.empty()) throw EMessage(Tr("Directory not set."));

  // Built apart and swapped in, so that searches go on meanwhile and a failed scan changes nothing.
  TRef<IPlaylist> found(MakeRef<TPlaylist>(fInstance, false).Get());
  bool loaded = false;
  if (cached) {
    const std::string cache = CacheFilename(directory);
    std::error_code error;
    if (std::filesystem::exists(cache, error)) {
      try {
        found->LoadFromFile(cache);
        loaded = true;
      } catch (const std::exception& e) {
        Log(lcWarning, Format(Tr("Cannot read the cache file %s, the folder is scanned again: %s"), cache.c_str(),
                              e.what()));
      }
    }
  }
  if (!loaded || autoRescan) ScanInto(*found, directory);

  // The cache is written under the same hold, so that a saved edit never races it to the file.
  InUpdate(*this, [&] {
    InUpdate(*Items(), [&] {
      Items()->Clear();
      Items()->Append(TRef<IBaseList>(found.Get()), false);
    });
    if (cached) WriteCache(directory);
  });
}

void TOnTheFlyDatabase::DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem) {
  TPlaylistDatabase::DoSavePlaylistItem(iItem);
  if (fCached) WriteCache(fDirectory);
}

}  // namespace tarvok
