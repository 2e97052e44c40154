// Item locations, path rebasing, breadth-first file search, shell links and built-in resources.
#include "services/path_functions.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

namespace {

std::string Lower(std::string_view iText) {
  std::string result(iText);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

bool StartsWith(const std::string& iText, std::string_view iPrefix) {
  return iText.size() >= iPrefix.size() && iText.compare(0, iPrefix.size(), iPrefix) == 0;
}

bool EndsWithDelimiter(const std::string& iPath) {
  return !iPath.empty() && (iPath.back() == '/' || iPath.back() == '\\');
}

std::string WithDelimiter(const std::string& iPath) { return EndsWithDelimiter(iPath) ? iPath : iPath + "/"; }

}  // namespace

TFileLocationType GetFilenameKind(const std::string& iFilename) {
  if (iFilename.empty()) return fltEmpty;
  const std::string start = Lower(std::string_view(iFilename).substr(0, 9));
  if (StartsWith(start, "http:") || StartsWith(start, "https:") || StartsWith(start, "ftp:")) return fltNetwork;
  if (StartsWith(start, "ram:")) return fltRAM;
  if (StartsWith(start, "dbserver:")) return fltDatabase;
  return fltLocal;
}

std::string ExtractFileName(const std::string& iPath) {
  const size_t slash = iPath.find_last_of("/\\");
  return slash == std::string::npos ? iPath : iPath.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& iPath) {
  const size_t dot = iPath.rfind('.');
  const size_t separator = iPath.find_last_of("/\\");
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return {};
  return iPath.substr(dot);
}

std::string ExtractFileNameWithoutExt(const std::string& iPath) {
  const size_t slash = iPath.find_last_of("/\\");
  std::string name = slash == std::string::npos ? iPath : iPath.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

std::string RebasePath(const std::string& iOldRoot, const std::string& iNewRoot, const std::string& iPath) {
  const std::string oldRoot = WithDelimiter(iOldRoot);
  if (!StartsWith(iPath, oldRoot)) return iPath;
  return WithDelimiter(iNewRoot) + iPath.substr(oldRoot.size());
}

namespace {

// A folder is listed at the question after this many: a playlist that names a few files of a large
// folder keeps to single look-ups.
constexpr int kProbesBeforeListing = 8;

struct TFolderListing {
  int Probes = 0;
  bool Listed = false;      // Types holds the folder's names
  bool Unlistable = false;  // the folder cannot be listed and searched: ask the file system
  std::unordered_map<std::string, unsigned char> Types;  // name: dirent type
};

struct TFolderListings {
  std::unordered_map<std::string, TFolderListing> Folders;
};

thread_local TFolderListings* tListings = nullptr;

enum class TListedAs { kUnknown, kMissing, kRegular, kOther };

void ListFolder(const std::string& iFolder, TFolderListing& ioListing) {
  ioListing.Unlistable = true;
  // A folder that can be read but not searched lists names that stat cannot reach.
  if (access(iFolder.c_str(), X_OK) != 0) {
    // A folder that is not there (or a file where the folder should be) holds no names: its listing
    // is empty, so that files named on a share that is not mounted cost one look-up, not one each.
    if (errno == ENOENT || errno == ENOTDIR) {
      ioListing.Unlistable = false;
      ioListing.Listed = true;
    }
    return;
  }
  DIR* dir = opendir(iFolder.c_str());
  if (!dir) return;
  errno = 0;
  while (const dirent* entry = readdir(dir)) ioListing.Types.emplace(entry->d_name, entry->d_type);
  const bool failed = errno != 0;
  closedir(dir);
  if (failed) {
    ioListing.Types.clear();
    return;
  }
  ioListing.Unlistable = false;
  ioListing.Listed = true;
}

// What the listing of iPath's folder says about it; kUnknown without a scope, before the folder is
// listed, and for links and entries whose type the listing does not give.
TListedAs Listed(const std::string& iPath) {
  if (!tListings) return TListedAs::kUnknown;
  const size_t slash = iPath.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(iPath)
                                                           : std::string_view(iPath).substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return TListedAs::kUnknown;
  const std::string folder = slash == std::string::npos ? std::string(".") : iPath.substr(0, slash == 0 ? 1 : slash);
  TFolderListing& listing = tListings->Folders[folder];
  if (listing.Unlistable) return TListedAs::kUnknown;
  if (!listing.Listed) {
    if (++listing.Probes <= kProbesBeforeListing) return TListedAs::kUnknown;
    ListFolder(folder, listing);
    if (!listing.Listed) return TListedAs::kUnknown;
  }
  const auto found = listing.Types.find(std::string(name));
  if (found == listing.Types.end()) return TListedAs::kMissing;
  switch (found->second) {
    case DT_REG:
      return TListedAs::kRegular;
    case DT_LNK:
    case DT_UNKNOWN:
      return TListedAs::kUnknown;
    default:
      return TListedAs::kOther;
  }
}

}  // namespace

bool PathExists(const std::string& iPath) {
  switch (Listed(iPath)) {
    case TListedAs::kMissing:
      return false;
    case TListedAs::kRegular:
    case TListedAs::kOther:
      return true;
    case TListedAs::kUnknown:
      break;
  }
  std::error_code error;
  return std::filesystem::exists(iPath, error);
}

bool IsRegularFile(const std::string& iPath) {
  switch (Listed(iPath)) {
    case TListedAs::kRegular:
      return true;
    case TListedAs::kMissing:
    case TListedAs::kOther:
      return false;
    case TListedAs::kUnknown:
      break;
  }
  std::error_code error;
  return std::filesystem::is_regular_file(iPath, error);
}

TFolderListingScope::TFolderListingScope() {
  if (tListings) return;
  tListings = new TFolderListings;
  fOwner = true;
}

TFolderListingScope::~TFolderListingScope() {
  if (!fOwner) return;
  delete tListings;
  tListings = nullptr;
}

TRef<IStrings> FindFiles(const std::string& iPattern, bool iRecursive) {
  TRef<IStrings> result = NewStrings();
  const size_t slash = iPattern.rfind('/');
  const std::string start = slash == std::string::npos ? "./" : iPattern.substr(0, slash + 1);
  std::string mask = slash == std::string::npos ? iPattern : iPattern.substr(slash + 1);
  // Patterns written for Windows: there "*.*" matches names without a dot as well.
  if (mask == "*.*") mask = "*";

  std::deque<std::string> queue{start};
  std::set<std::pair<dev_t, ino_t>> seen;
  while (!queue.empty()) {
    const std::string folder = std::move(queue.front());
    queue.pop_front();
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0) continue;
    if (!seen.emplace(folderInfo.st_dev, folderInfo.st_ino).second) continue;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    std::vector<std::string> subFolders;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = folder + name;
      struct stat info {};
      // A link counts as what it points to; a broken one as a file.
      bool isFolder = false;
      if (::stat(path.c_str(), &info) == 0)
        isFolder = S_ISDIR(info.st_mode);
      else if (::lstat(path.c_str(), &info) != 0)
        continue;
      if (isFolder) {
        if (iRecursive && name[0] != '.') subFolders.push_back(path + "/");
      } else if (::fnmatch(mask.c_str(), name.c_str(), 0) == 0) {
        result->Add(path);
      }
    }
    ::closedir(dir);
    for (std::string& sub : subFolders) queue.push_back(std::move(sub));
  }
  return result;
}

std::string ResolveShellLink(const std::string& iPath) { return iPath; }

namespace {

std::mutex gResourceMutex;

std::map<std::pair<std::string, std::string>, std::string_view>& Resources() {
  static std::map<std::pair<std::string, std::string>, std::string_view> resources;
  return resources;
}

}  // namespace

void RegisterResource(const std::string& iName, const std::string& iType, std::string_view iBytes) {
  std::lock_guard lock(gResourceMutex);
  Resources()[{Lower(iName), Lower(iType)}] = iBytes;
}

std::string LoadResourceBytes(const std::string& iName, const std::string& iType) {
  std::lock_guard lock(gResourceMutex);
  const auto found = Resources().find({Lower(iName), Lower(iType)});
  if (found == Resources().end())
    throw EMessage(Format("Resource not found: %s (%s)", iName.c_str(), iType.c_str()));
  return std::string(found->second);
}

bool ResourceExists(const std::string& iName, const std::string& iType) {
  std::lock_guard lock(gResourceMutex);
  return Resources().contains({Lower(iName), Lower(iType)});
}

}  // namespace tarvok
