// The storage scan.
#include "musicdb/storage_scan.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace tarvok {

namespace fs = std::filesystem;

namespace {

char FoldChar(char iChar) { return static_cast<char>(std::tolower(static_cast<unsigned char>(iChar))); }

std::string Folded(std::string iText) {
  for (char& c : iText) c = FoldChar(c);
  return iText;
}

// Hashing and comparing without letter case, with no copy of the name.
struct TFoldedHash {
  size_t operator()(std::string_view iText) const {
    size_t hash = 14695981039346656037ull;
    for (char c : iText) hash = (hash ^ static_cast<unsigned char>(FoldChar(c))) * 1099511628211ull;
    return hash;
  }
};
struct TFoldedEqual {
  bool operator()(std::string_view iA, std::string_view iB) const {
    if (iA.size() != iB.size()) return false;
    for (size_t i = 0; i < iA.size(); ++i)
      if (FoldChar(iA[i]) != FoldChar(iB[i])) return false;
    return true;
  }
};

}  // namespace

std::string StoragePathOnDisk(const std::string& iRoot, const std::string& iRelative) {
  std::string path = iRoot;
  if (!path.empty() && path.back() != '/') path += '/';
  for (char c : iRelative) path += c == '\\' ? '/' : c;
  return path;
}

TStorageScan::TStorageScan(std::string iRoot, std::vector<TStoredFile> iStored, std::set<std::string> iExtensions)
    : fRoot(std::move(iRoot)), fStored(std::move(iStored)), fMatched(fStored.size(), false),
      fExtensions(std::move(iExtensions)) {}

void TStorageScan::Run(const std::atomic<bool>& iStop,
                       const std::function<void(const std::string& iDir, int iNewCount)>& iOnFolder) {
  // The stored names with "\\" between folders; a name stored with "/" gets a copy of its own.
  std::deque<std::string> normalized;
  // One index without letter case serves both lookups: the exact name is among its candidates.
  std::unordered_multimap<std::string_view, size_t, TFoldedHash, TFoldedEqual> folded;
  folded.reserve(fStored.size());
  for (size_t i = 0; i < fStored.size(); ++i) {
    std::string_view key = fStored[i].Name;
    if (key.find('/') != std::string_view::npos) {
      std::string& copy = normalized.emplace_back(key);
      std::replace(copy.begin(), copy.end(), '/', '\\');
      key = copy;
    }
    folded.emplace(key, i);
  }
  std::vector<std::string> unmatched;
  std::deque<std::string> queue{""};
  while (!queue.empty()) {
    if (iStop.load()) {
      fStopped = true;
      break;
    }
    const std::string dir = queue.front();
    queue.pop_front();
    if (iOnFolder) iOnFolder(dir, int(fNewFiles.size()));
    const fs::path disk = StoragePathOnDisk(fRoot, dir);
    std::error_code error;
    if (fs::exists(disk / "Tarvok-exclude.txt", error)) continue;
    const bool excludeOwn = fs::exists(disk / "Tarvok-exclude-this.txt", error);
    // An unreadable folder gives nothing and stops nothing.
    fs::directory_iterator it(disk, fs::directory_options::skip_permission_denied, error);
    if (error) continue;
    std::vector<std::string> files;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      if (iStop.load()) {
        fStopped = true;
        break;
      }
      const std::string name = it->path().filename().string();
      std::error_code typeError;
      if (it->is_directory(typeError)) {
        if (Folded(name) != ".appledouble") queue.push_back(dir + name + "\\");
        continue;
      }
      if (excludeOwn || name.rfind("._", 0) == 0) continue;
      const size_t dot = name.rfind('.');
      if (dot == std::string::npos || !fExtensions.count(Folded(name.substr(dot)))) continue;
      files.push_back(dir + name);
    }
    if (fStopped) break;
    // Exact names first, so that a file never loses its own item to a case twin.
    for (const std::string& file : files) {
      bool found = false;
      auto [from, to] = folded.equal_range(std::string_view(file));
      for (auto i = from; i != to && !found; ++i)
        if (!fMatched[i->second] && i->first == std::string_view(file)) found = fMatched[i->second] = true;
      if (!found) unmatched.push_back(file);
    }
  }
  // Then, once every exact name is taken, the names in another letter case.
  for (const std::string& file : unmatched) {
    bool found = false;
    auto [from, to] = folded.equal_range(std::string_view(file));
    for (auto i = from; i != to && !found; ++i)
      if (!fMatched[i->second]) found = fMatched[i->second] = true;
    if (!found) fNewFiles.push_back(file);
  }
  std::sort(fNewFiles.begin(), fNewFiles.end());
}

std::vector<TStorageScan::TStoredFile> TStorageScan::Missing() const {
  std::vector<TStoredFile> missing;
  for (size_t i = 0; i < fStored.size(); ++i)
    if (!fMatched[i]) missing.push_back(fStored[i]);
  return missing;
}

}  // namespace tarvok
