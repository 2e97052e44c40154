// The data of a local file and the stream over file data.
#include "services/file_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

// Positions come from outside (a decoder's seek): a sum that leaves int64 saturates instead.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Only two numbers of the same sign can overflow, so the sign of b tells which end was passed.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

TLocalFileData::TLocalFileData(const std::string& iFilename) {
  auto fail = [&](int iError) {
    throw EMessage(Format(Tr("Cannot open file %s: %s"), iFilename.c_str(), SystemErrorText(iError).c_str()));
  };
  fHandle = ::open(iFilename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fHandle < 0) fail(errno);
  struct stat st {};
  int error = 0;
  if (::fstat(fHandle, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  // The destructor does not run when a constructor throws, so the handle is closed here; error was
  // stored first because close may change errno.
  if (error != 0) {
    ::close(fHandle);
    fHandle = -1;
    fail(error);
  }
  // Read limits itself to this size, so data appended later is not seen.
  fSize = st.st_size;
}

TLocalFileData::~TLocalFileData() {
  if (fHandle >= 0) ::close(fHandle);
}

int32_t TLocalFileData::Read(int64_t iOffset, void* iBuffer, int32_t iCount) {
  if (iOffset < 0 || iCount <= 0 || iOffset >= fSize) return 0;
  const int64_t wanted = std::min<int64_t>(iCount, fSize - iOffset);
  int64_t done = 0;
  while (done < wanted) {
    // pread takes its own offset and moves no file position, so calls do not disturb each other.
    // The loop joins short reads; an error or early end returns what was read so far.
    const ssize_t got = ::pread(fHandle, static_cast<char*>(iBuffer) + done, wanted - done, iOffset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  return static_cast<int32_t>(done);
}

TFileDataStream::TFileDataStream(const TRef<IFileData>& iStreamData)
    : fStreamData(iStreamData), fMutex(MakeRef<TMutex>("file data stream")) {
  if (!fStreamData) throw EInvalidPointer();
}

int64_t TFileDataStream::Seek(int64_t iOffset, TSeekOrigin iOrigin) {
  TMutexLock lock(fMutex.Get());
  // A negative size counts as 0, which keeps the bounds of the clamp below in order.
  const int64_t size = std::max<int64_t>(fStreamData->GetSize(), 0);
  int64_t position;
  switch (iOrigin) {
    case soCurrent: position = SaturatingAdd(fPosition, iOffset); break;
    case soEnd: position = SaturatingAdd(size, iOffset); break;
    default: position = iOffset; break;
  }
  fPosition = std::clamp<int64_t>(position, 0, size);
  return fPosition;
}

int32_t TFileDataStream::Read(void* iBuffer, int32_t iCount) {
  if (iCount <= 0) return 0;
  TMutexLock lock(fMutex.Get());
  // The lock is held through the wait and the read, so a Seek from another thread cannot move
  // fPosition in between.
  fStreamData->WaitForPosition(SaturatingAdd(fPosition, iCount));
  const int32_t got = fStreamData->Read(fPosition, iBuffer, iCount);
  if (got <= 0) return 0;
  // Advances by what was delivered, not by iCount, so the next read continues without a gap.
  fPosition += got;
  return got;
}

}  // namespace tarvok
