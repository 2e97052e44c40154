// TRecentPeakBlocks: the peak blocks of files that analyzers computed or read from the persistent
// cache lately, kept in memory for the whole process. A new analyzer of the same file (another lane
// of the mix editor, the cue editor after the mix editor) and an analyzer coming back to a level it
// let go while zooming out find them at once instead of decoding the audio again; the persistent
// cache keeps only the coarse levels. A block counts only for the file date it was made from; at
// most the capacity's blocks are held, the least recently used going first. Thread-safe.
//
//   TRecentPeakBlocks& recent = TRecentPeakBlocks::Shared();
//   if (!recent.Get(url, fileDate, level, index, block)) { ...decode...; recent.Put(url, fileDate, level, index, block); }
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "processing/peak_data.h"

namespace tarvok {

class TRecentPeakBlocks {
 public:
  // 512 blocks: 8 MiB.
  static constexpr std::size_t kSharedCapacity = 512;
  static TRecentPeakBlocks& Shared();

  explicit TRecentPeakBlocks(std::size_t iCapacity) : fCapacity(iCapacity) {}

  // False when the block is not held or was made from another date of the file.
  bool Get(const std::string& iURL, TDateTime iFileDate, int iLevel, int64_t iIndex, TPeakData& oBlock);
  void Put(const std::string& iURL, TDateTime iFileDate, int iLevel, int64_t iIndex, const TPeakData& iBlock);
  // Drops every block of the file.
  void Forget(const std::string& iURL);
  std::size_t Count();

 private:
  struct TEntry {
    std::string Key, URL;
    TDateTime FileDate;
    TPeakData Block;
  };
  static std::string Key(const std::string& iURL, int iLevel, int64_t iIndex);

  std::mutex fLock;
  std::size_t fCapacity;
  std::list<TEntry> fEntries;  // most recently used first
  std::unordered_map<std::string, std::list<TEntry>::iterator> fIndex;
};

}  // namespace tarvok
