// TCachedFileData: a local file served from where it lies until a private copy of it (in memory or
// in a temporary file) is complete, and from the copy after that.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "services/file_data.h"

namespace tarvok {

class TSimpleThread;
class TByteStream;

enum class TCacheTarget { ctNone, ctMemory, ctTempFile };

struct TFileCachePolicy {
  // Files of at most this many bytes are copied into memory; 0: none.
  int64_t MemoryLimit = 0;
  // Files above the memory limit are copied into a temporary file.
  bool CacheToFile = false;
  // Writers that honour locks are kept off the file while it is open (an open-file-description read
  // lock). Linux locks bind only programs that ask for them, so a locked file is also copied
  // (memory up to the limit, else a temporary file): what plays cannot change under the player.
  bool Lock = false;
  // The folder of temporary copies.
  std::string CacheFolder;
};

struct TFileCacheHooks {
  // Receives the text of a failed copy, for the system log.
  std::function<void(const std::string& iText)> Warn;
  // Called by the copying thread after each block with the bytes copied so far (tests hold the
  // copy up here).
  std::function<void(int64_t iCopied)> AfterCopyBlock;
};

// Complete from the start: its size is that of the file when it was opened. Each operation holds
// the object's lock, so a reader never sees the switch half-way.
class TCachedFileData : public TInterfacedObject, public IFileData {
 public:
  // Opens the file (and locks it), then starts the copy on a thread "CacheThread <file name>" when
  // the policy asks for one. Raises EMessage "Cannot open file %s: %s" with the system's text for a
  // file that cannot be opened or is no regular file, and "Cannot lock file %s: %s" when another
  // program holds a write lock on it.
  TCachedFileData(const std::string& iFilename, const TFileCachePolicy& iPolicy, TFileCacheHooks iHooks = {});
  // Stops the copy, closes the file and deletes the temporary copy.
  ~TCachedFileData() override;

  int64_t GetSize() override { return fSize; }
  int64_t GetDownloadPosition() override { return fSize; }
  void WaitForPosition(int64_t) override {}
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override;
  bool IsIncomplete() override { return false; }

  // The copy chosen when the file was opened.
  TCacheTarget GetTarget() const { return fTarget; }
  // Whether reads come from the finished copy.
  bool IsServedFromCopy();
  // The temporary copy's file name; empty without one (also once a failed copy was dropped).
  std::string GetCacheFilename();
  // Waits until the copy has ended, complete or failed (at once without a copy).
  void WaitForCopy();

 private:
  void Copy(TSimpleThread& iThread);
  void CopyBlocks(TSimpleThread& iThread, int64_t& ioCopied);

  const std::string fFilename;
  TFileCacheHooks fHooks;
  TCacheTarget fTarget = TCacheTarget::ctNone;
  bool fLock = false;
  std::string fCacheFolder;
  int64_t fSize = 0;

  std::mutex fMutex;
  std::condition_variable fCopyEnded;
  int fSource = -1;                    // guarded by fMutex; -1 once closed after the copy
  std::unique_ptr<char[]> fMemory;     // the memory copy (fSize bytes)
  std::unique_ptr<TByteStream> fCacheFile;  // the temporary copy; guarded by fMutex
  bool fServedFromCopy = false;        // guarded by fMutex
  bool fCopyDone = false;              // guarded by fMutex
  std::unique_ptr<TSimpleThread> fThread;
};

}  // namespace tarvok
