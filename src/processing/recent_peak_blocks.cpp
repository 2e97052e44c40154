// The peak blocks held in memory for the whole process.
#include "processing/recent_peak_blocks.h"

namespace tarvok {

// Keeps recently used peak blocks for all analyzers of the process, up to a fixed capacity.
// fEntries is ordered from newest to oldest use, and fIndex maps each key to its list entry; both
// change together under fLock. Get and Put move a block to the front, and Put drops from the back.
TRecentPeakBlocks& TRecentPeakBlocks::Shared() {
  static TRecentPeakBlocks sShared(kSharedCapacity);
  return sShared;
}

std::string TRecentPeakBlocks::Key(const std::string& iURL, int iLevel, int64_t iIndex) {
  // Level 1, index 23 starts "1:23 " and level 12, index 3 starts "12:3 ", so keys cannot collide.
  return std::to_string(iLevel) + ':' + std::to_string(iIndex) + ' ' + iURL;
}

bool TRecentPeakBlocks::Get(const std::string& iURL, TDateTime iFileDate, int iLevel, int64_t iIndex,
                            TPeakData& oBlock) {
  const std::lock_guard lock(fLock);
  const auto found = fIndex.find(Key(iURL, iLevel, iIndex));
  if (found == fIndex.end()) return false;
  if (found->second->FileDate != iFileDate) {
    // The file changed since: the block is worth nothing now.
    fEntries.erase(found->second);
    fIndex.erase(found);
    return false;
  }
  // Splicing relinks the entry without copying it, and the iterators in fIndex stay valid.
  fEntries.splice(fEntries.begin(), fEntries, found->second);
  oBlock = found->second->Block;
  return true;
}

void TRecentPeakBlocks::Put(const std::string& iURL, TDateTime iFileDate, int iLevel, int64_t iIndex,
                            const TPeakData& iBlock) {
  if (fCapacity == 0) return;
  std::string key = Key(iURL, iLevel, iIndex);
  const std::lock_guard lock(fLock);
  if (const auto found = fIndex.find(key); found != fIndex.end()) {
    found->second->FileDate = iFileDate;
    found->second->Block = iBlock;
    fEntries.splice(fEntries.begin(), fEntries, found->second);
    return;
  }
  while (fEntries.size() >= fCapacity) {
    // The index goes first, as its key is read from the entry about to be removed.
    fIndex.erase(fEntries.back().Key);
    fEntries.pop_back();
  }
  fEntries.push_front(TEntry{key, iURL, iFileDate, iBlock});
  fIndex.emplace(std::move(key), fEntries.begin());
}

void TRecentPeakBlocks::Forget(const std::string& iURL) {
  const std::lock_guard lock(fLock);
  for (auto i = fEntries.begin(); i != fEntries.end();) {
    if (i->URL == iURL) {
      fIndex.erase(i->Key);
      i = fEntries.erase(i);
    } else {
      ++i;
    }
  }
}

std::size_t TRecentPeakBlocks::Count() {
  const std::lock_guard lock(fLock);
  return fEntries.size();
}

}  // namespace tarvok
