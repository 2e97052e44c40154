// Atomic replacement of files: every file the system writes goes through here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvok {

// Writes a file so that it holds either its old or its new content, never a part: the data goes to
// a temporary file in the same folder, which Commit flushes with fsync and renames over the target
// (then syncs the folder). Until Commit, or when anything fails, the target is untouched and the
// temporary file is removed. A symbolic link is followed and its target replaced. Errors raise
// EOSError carrying iContext (default: the path) and the system's text.
class TAtomicFileWriter {
 public:
  explicit TAtomicFileWriter(const std::filesystem::path& iPath, std::string iContext = {});
  ~TAtomicFileWriter();
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

  void Write(std::string_view iData);
  // Writes iData at iOffset of the new file (a header completed at the end); the next Write still
  // goes on where the last one ended.
  void WriteAt(uint64_t iOffset, std::string_view iData);
  // Permission bits of the new file; without this call an existing target keeps its bits and a new
  // one gets iNewFileMode of Commit (subject to the umask).
  void SetMode(mode_t iMode);
  // Renames the temporary file over the target. With iReplace false an existing target is kept and
  // the commit raises EEXIST.
  void Commit(mode_t iNewFileMode = 0644, bool iReplace = true);
  // The temporary file, for a writer of its own that fills it by name (a download client); Commit
  // then flushes and renames what that writer left in it.
  const std::string& TempPath() const { return fTempPath; }

 private:
  std::string fTarget;
  std::string fTempPath;
  std::string fContext;
  int fFd = -1;
  bool fModeSet = false;
  mode_t fMode = 0;
  bool fCommitted = false;
};

// Removes what writes into iFolder left behind when a process was killed between writing and
// renaming: files ".<name>.tmp-XXXXXX" whose <name> ends in iTargetSuffix (".ini"; empty: any),
// last written before this process started (newer ones may belong to a writer at work). Gives the
// number removed; a folder that cannot be read gives 0.
size_t RemoveStaleTempFiles(const std::filesystem::path& iFolder, std::string_view iTargetSuffix = {});

// The one rule of every atomic save: the first TAtomicFileWriter of this process in a folder (or
// this call, for a folder read before it is written) removes the folder's leftovers of any name
// (RemoveStaleTempFiles) and reports how many to the hook. Later calls for the folder do nothing.
void SweepStaleTempFiles(const std::filesystem::path& iFolder);

// Hears of each sweep that removed files (the folder, their count); the system log installs it,
// without it the count goes to stderr. Called on the saving thread, with no lock of this unit held.
using TStaleTempFilesHook = void (*)(const std::string& iFolder, size_t iRemoved);
void SetStaleTempFilesHook(TStaleTempFilesHook iHook);

// Writes iData to iPath atomically (see TAtomicFileWriter). An existing file keeps its permission
// bits; a new one gets iNewFileMode (subject to the umask).
void WriteFileAtomic(const std::filesystem::path& iPath, std::string_view iData, mode_t iNewFileMode = 0644);

// Appends iText to the file (created with mode 0644 when missing) with one write, so that a line is
// never split by another writer of the same file. Raises EOSError naming the file.
void AppendToFile(const std::string& iFilename, std::string_view iText);

}  // namespace tarvok
