// The storage scan.
#include "musicdb/storage_scan.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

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

struct TExactHash {
  size_t operator()(std::string_view iText) const { return std::hash<std::string_view>()(iText); }
};
struct TExactEqual {
  bool operator()(std::string_view iA, std::string_view iB) const { return iA == iB; }
};

// The stored names by hash, open-addressed: a slot holds the upper half of its name's hash and the
// name's position, so that a probe reads a name only when the hashes agree. Names that are equal
// come back in the order they were added (linear probing, nothing removed).
template <class THash, class TEqual>
class TNameIndex {
 public:
  // iKeys: every stored name by position; iCount: how many of them will be added.
  TNameIndex(const std::vector<std::string_view>& iKeys, size_t iCount) : fKeys(iKeys) {
    size_t capacity = 16;
    while (capacity < iCount * 2) capacity <<= 1;
    fSlots.assign(capacity, TSlot{});
    fMask = capacity - 1;
  }

  void Add(size_t iItem) {
    const size_t hash = THash()(fKeys[iItem]);
    size_t s = hash & fMask;
    while (fSlots[s].Item != 0) s = (s + 1) & fMask;
    fSlots[s] = TSlot{Tag(hash), static_cast<uint32_t>(iItem + 1)};
  }

  // Marks the first added name equal to iName that is not matched yet; false when there is none.
  bool Claim(std::string_view iName, std::vector<bool>& ioMatched) const {
    const size_t hash = THash()(iName);
    const uint32_t tag = Tag(hash);
    for (size_t s = hash & fMask; fSlots[s].Item != 0; s = (s + 1) & fMask) {
      const size_t item = fSlots[s].Item - 1;
      if (fSlots[s].Tag == tag && !ioMatched[item] && TEqual()(fKeys[item], iName)) {
        ioMatched[item] = true;
        return true;
      }
    }
    return false;
  }

 private:
  struct TSlot {
    uint32_t Tag = 0;
    uint32_t Item = 0;  // the position plus one; 0 marks a free slot
  };
  static uint32_t Tag(size_t iHash) { return static_cast<uint32_t>(uint64_t(iHash) >> 32); }

  const std::vector<std::string_view>& fKeys;
  std::vector<TSlot> fSlots;
  size_t fMask = 0;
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
  // The stored names with "\\" between folders: most are the caller's own text, a name stored with
  // "/" is copied into one buffer sized up front, so that no view into it moves.
  std::string normalized;
  size_t normalizedSize = 0;
  for (const TStoredFile& stored : fStored)
    if (stored.Name.find('/') != std::string::npos) normalizedSize += stored.Name.size();
  normalized.reserve(normalizedSize);
  std::vector<std::string_view> keys;
  keys.reserve(fStored.size());
  for (const TStoredFile& stored : fStored) {
    if (stored.Name.find('/') == std::string::npos) {
      keys.emplace_back(stored.Name);
      continue;
    }
    const size_t at = normalized.size();
    normalized += stored.Name;
    std::replace(normalized.begin() + static_cast<std::ptrdiff_t>(at), normalized.end(), '/', '\\');
    keys.emplace_back(normalized.data() + at, stored.Name.size());
  }
  TNameIndex<TExactHash, TExactEqual> exact(keys, keys.size());
  for (size_t i = 0; i < keys.size(); ++i) exact.Add(i);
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
    for (std::string& file : files)
      if (!exact.Claim(file, fMatched)) unmatched.push_back(std::move(file));
  }
  // Then, once every exact name is taken, the names in another letter case among the stored names
  // still unmatched, indexed only now and only when a file is left over.
  std::vector<size_t> left;
  if (!unmatched.empty())
    for (size_t i = 0; i < keys.size(); ++i)
      if (!fMatched[i]) left.push_back(i);
  if (left.empty()) {
    fNewFiles = std::move(unmatched);
  } else {
    TNameIndex<TFoldedHash, TFoldedEqual> folded(keys, left.size());
    for (size_t i : left) folded.Add(i);
    for (std::string& file : unmatched)
      if (!folded.Claim(file, fMatched)) fNewFiles.push_back(std::move(file));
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
