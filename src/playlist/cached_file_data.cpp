// Local files read in place while a private copy is made, then from the copy.
#include "playlist/cached_file_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/exceptions.h"
#include "classes/simple_thread.h"
#include "platform/byte_stream.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/stream_file_data.h"

namespace tarvok {

namespace {

constexpr int32_t kCopyBlock = 16384;

// The extension of the file name with its dot; ".tmp" when it has none.
std::string ExtensionOf(const std::string& iFilename) {
  const size_t slash = iFilename.find_last_of("/\\");
  const size_t dot = iFilename.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return ".tmp";
  return iFilename.substr(dot);
}

int32_t PreadAll(int iHandle, void* iBuffer, int32_t iCount, int64_t iOffset) {
  int32_t done = 0;
  while (done < iCount) {
    const ssize_t got = ::pread(iHandle, static_cast<char*>(iBuffer) + done, static_cast<size_t>(iCount - done),
                                iOffset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? done : -1;
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  return done;
}

}  // namespace

TCachedFileData::TCachedFileData(const std::string& iFilename, const TFileCachePolicy& iPolicy, TFileCacheHooks iHooks)
    : fFilename(iFilename), fHooks(std::move(iHooks)), fLock(iPolicy.Lock), fCacheFolder(iPolicy.CacheFolder) {
  auto fail = [&](const char* iText, int iError) {
    if (fSource >= 0) ::close(fSource);
    throw EMessage(Format(Tr(iText), iFilename.c_str(), SystemErrorText(iError).c_str()));
  };
  fSource = ::open(iFilename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fSource < 0) fail("Cannot open file %s: %s", errno);
  struct stat st {};
  if (::fstat(fSource, &st) != 0) fail("Cannot open file %s: %s", errno);
  if (!S_ISREG(st.st_mode)) fail("Cannot open file %s: %s", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  fSize = st.st_size;
  if (fLock) {
    // An open-file-description lock: it stays with this handle, whatever other handles of the
    // process on the same file do.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fSource, F_OFD_SETLK, &lock) != 0) fail("Cannot lock file %s: %s", errno);
  }

  if (iPolicy.MemoryLimit > 0 && fSize <= iPolicy.MemoryLimit)
    fTarget = TCacheTarget::ctMemory;
  else if (iPolicy.CacheToFile || iPolicy.Lock)
    fTarget = TCacheTarget::ctTempFile;
  if (fTarget == TCacheTarget::ctNone) {
    fCopyDone = true;
    return;
  }
  fThread = std::make_unique<TSimpleThread>(
      false,
      [this](TSimpleThread& iThread) {
        Copy(iThread);
        iThread.Terminate();
      },
      "CacheThread " + iFilename);
}

TCachedFileData::~TCachedFileData() {
  fThread.reset();
  fCacheFile.reset();
  if (fSource >= 0) ::close(fSource);
}

int32_t TCachedFileData::Read(int64_t iOffset, void* iBuffer, int32_t iCount) {
  if (iOffset < 0 || iCount <= 0 || iOffset >= fSize) return 0;
  const int32_t count = static_cast<int32_t>(std::min<int64_t>(iCount, fSize - iOffset));
  std::lock_guard lock(fMutex);
  if (!fServedFromCopy) return std::max(PreadAll(fSource, iBuffer, count, iOffset), 0);
  if (fMemory) {
    std::memcpy(iBuffer, fMemory.get() + iOffset, static_cast<size_t>(count));
    return count;
  }
  return fCacheFile->ReadAt(iOffset, iBuffer, count);
}

bool TCachedFileData::IsServedFromCopy() {
  std::lock_guard lock(fMutex);
  return fServedFromCopy;
}

std::string TCachedFileData::GetCacheFilename() {
  std::lock_guard lock(fMutex);
  auto* file = dynamic_cast<TFileStream*>(fCacheFile.get());
  return file ? file->GetFilename() : std::string();
}

void TCachedFileData::WaitForCopy() {
  std::unique_lock lock(fMutex);
  fCopyEnded.wait(lock, [&] { return fCopyDone; });
}

void TCachedFileData::Copy(TSimpleThread& iThread) {
  try {
    int64_t copied = 0;
    CopyBlocks(iThread, copied);
    if (iThread.Terminated()) {
      // Stopped by the destructor: nothing to report.
    } else {
      struct stat st {};
      const int64_t sourceSize = ::fstat(fSource, &st) == 0 ? int64_t(st.st_size) : -1;
      const int64_t copySize = fMemory ? std::min(copied, fSize) : fCacheFile->GetSize();
      if (copied != fSize || sourceSize != fSize)
        throw EMessage(Format("Stream size differs: %lld vs. %lld vs. %lld", static_cast<long long>(copied),
                              static_cast<long long>(copySize), static_cast<long long>(sourceSize)));
      std::lock_guard lock(fMutex);
      fServedFromCopy = true;
      if (!fLock) {
        // The file may now be changed or deleted while the copy plays on.
        ::close(fSource);
        fSource = -1;
      }
    }
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(fMutex);
      fMemory.reset();
      fCacheFile.reset();
    }
    if (fHooks.Warn) fHooks.Warn(Format(Tr("Error caching %s: %s"), fFilename.c_str(), e.what()));
  }
  std::lock_guard lock(fMutex);
  fCopyDone = true;
  fCopyEnded.notify_all();
}

void TCachedFileData::CopyBlocks(TSimpleThread& iThread, int64_t& ioCopied) {
  if (fTarget == TCacheTarget::ctMemory) {
    fMemory.reset(new char[static_cast<size_t>(std::max<int64_t>(fSize, 1))]);
  } else {
    std::unique_ptr<TByteStream> file = TTempFileStream::Create(NewCacheFilename(fCacheFolder, ExtensionOf(fFilename)));
    std::lock_guard lock(fMutex);
    fCacheFile = std::move(file);
  }
  std::unique_ptr<char[]> block(new char[kCopyBlock]);
  while (!iThread.Terminated()) {
    // The source handle stays open until the copy has ended, so it is read here without the lock.
    const int32_t got = PreadAll(fSource, block.get(), kCopyBlock, ioCopied);
    if (got < 0) RaiseOSError(Format(Tr("Cannot read file %s"), fFilename.c_str()), errno);
    if (got == 0) break;
    // A file that grew since it was opened no longer matches its size (and may grow on, as a
    // recording does): stop at the first block too many.
    if (ioCopied + got > fSize) {
      ioCopied += got;
      break;
    }
    if (fMemory) {
      std::memcpy(fMemory.get() + ioCopied, block.get(), static_cast<size_t>(got));
    } else {
      fCacheFile->Append(block.get(), static_cast<size_t>(got));
    }
    ioCopied += got;
    if (fHooks.AfterCopyBlock) fHooks.AfterCopyBlock(ioCopied);
  }
}

}  // namespace tarvok
