// TStorageScan: compares the files below a storage's folder with the file names the database holds
// for that storage. The walk is breadth-first; a folder holding "Tarvok-exclude.txt" is skipped with
// everything below it, one holding "Tarvok-exclude-this.txt" gives none of its own files but its
// sub-folders are walked. Files starting with "._", folders named ".appledouble" in any letter case
// and files whose extension the instance cannot play are ignored.
//
//   TStorageScan scan("/srv/music/", names, ids, {".mp3", ".wav"});
//   scan.Run(stop, [](const std::string& iDir, int iNew) { ShowProgress(iDir, iNew); });
//   scan.NewFiles();   // "sub\\new.mp3", sorted
//   scan.Missing();    // the stored names (with their IDs) no file was found for
//
// Names are relative to the storage folder with "\" between folders, as the database stores them.
// A stored name matches its file exactly, or else (once every exact match is taken) in another letter
// case among the names still unmatched; each stored name is claimed by one file only, the first in
// the given order among equal names. Names stored with "/" match as with "\".
#pragma once

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tarvok {

class TStorageScan {
 public:
  struct TStoredFile {
    std::string Name, ID;
  };
  // iRoot: the storage's folder; iExtensions: with the dot, in lower case.
  TStorageScan(std::string iRoot, std::vector<TStoredFile> iStored, std::set<std::string> iExtensions);

  // Walks the tree until done or until iStop is set (checked between folders and between entries).
  // iOnFolder gets each folder before it is read, with the count of new files so far; it must not
  // wait for another thread.
  void Run(const std::atomic<bool>& iStop, const std::function<void(const std::string& iDir, int iNewCount)>& iOnFolder);

  bool Stopped() const { return fStopped; }
  // Sorted by name.
  const std::vector<std::string>& NewFiles() const { return fNewFiles; }
  // In the order given.
  std::vector<TStoredFile> Missing() const;

 private:
  std::string fRoot;
  std::vector<TStoredFile> fStored;
  std::vector<bool> fMatched;
  std::set<std::string> fExtensions;
  std::vector<std::string> fNewFiles;
  bool fStopped = false;
};

// "sub\\a.mp3" as a path below iRoot ("/srv/music/sub/a.mp3").
std::string StoragePathOnDisk(const std::string& iRoot, const std::string& iRelative);

}  // namespace tarvok
