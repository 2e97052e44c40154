// The storage scan.
#include "musicdb/storage_scan.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <system_error>
#include <unordered_map>

namespace tarvok {

namespace fs = std::filesystem;

namespace {

std::string Folded(std::string iText) {
  for (char& c : iText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return iText;
}

std::string StoredKey(const std::string& iName) {
  std::string key = iName;
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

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
  std::unordered_map<std::string, size_t> exact;
  std::unordered_multimap<std::string, size_t> folded;
  for (size_t i = 0; i < fStored.size(); ++i) {
    const std::string key = StoredKey(fStored[i].Name);
    exact.emplace(key, i);
    folded.emplace(Folded(key), i);
  }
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
    std::vector<std::string> unmatched;
    for (const std::string& file : files) {
      auto hit = exact.find(file);
      if (hit != exact.end() && !fMatched[hit->second]) fMatched[hit->second] = true;
      else unmatched.push_back(file);
    }
    for (const std::string& file : unmatched) {
      bool found = false;
      auto [from, to] = folded.equal_range(Folded(file));
      for (auto i = from; i != to && !found; ++i)
        if (!fMatched[i->second]) found = fMatched[i->second] = true;
      if (!found) fNewFiles.push_back(file);
    }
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
