// Memory, file and temporary-file byte streams over pread and write.
#include "platform/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

// Implements append-only streams over a string and over a file descriptor. Reads are first cut to
// the size the stream knows, and file access names its offset in each call, so no file position is
// shared between reading and appending. The factories open the descriptor and learn the size, then
// the stream owns the descriptor until its destructor closes it.
int32_t Clip(int64_t iOffset, int32_t iCount, int64_t iSize) {
  if (iOffset < 0 || iCount <= 0 || iOffset >= iSize) return 0;
  // Subtracting keeps the sum of offset and count from overflowing: offset 90, count 20 and size
  // 100 give 10.
  return static_cast<int32_t>(std::min<int64_t>(iCount, iSize - iOffset));
}

int OpenChecked(const std::string& iPath, int iFlags, const char* iContext) {
  // The mode matters only when iFlags holds O_CREAT.
  const int handle = ::open(iPath.c_str(), iFlags | O_CLOEXEC, 0600);
  if (handle < 0) RaiseOSError(Format(Tr(iContext), iPath.c_str()), errno);
  return handle;
}

}  // namespace

TMemoryStream::TMemoryStream(size_t iExpectedSize) { fData.reserve(iExpectedSize); }

int32_t TMemoryStream::ReadAt(int64_t iOffset, void* iBuffer, int32_t iCount) {
  const int32_t count = Clip(iOffset, iCount, GetSize());
  if (count > 0) std::memcpy(iBuffer, fData.data() + iOffset, static_cast<size_t>(count));
  return count;
}

void TMemoryStream::Append(const void* iBuffer, size_t iCount) {
  fData.append(static_cast<const char*>(iBuffer), iCount);
}

TFileStream::TFileStream(int iHandle, std::string iPath, int64_t iSize)
    : fHandle(iHandle), fPath(std::move(iPath)), fSize(iSize) {}

TFileStream::~TFileStream() { ::close(fHandle); }

std::unique_ptr<TFileStream> TFileStream::Create(const std::string& iPath) {
  // O_EXCL makes the call fail when the path exists, so another file is never taken over or
  // overwritten.
  const int handle = OpenChecked(iPath, O_RDWR | O_CREAT | O_EXCL, "Cannot create file %s");
  return std::unique_ptr<TFileStream>(new TFileStream(handle, iPath, 0));
}

namespace {

// The handle and size of an existing file opened for reading and appending.
int OpenExisting(const std::string& iPath, int64_t& oSize) {
  const int handle = OpenChecked(iPath, O_RDWR, "Cannot open file %s");
  struct stat st {};
  if (::fstat(handle, &st) != 0) {
    // The close may change errno, so the reason for the failure is kept first.
    const int error = errno;
    ::close(handle);
    RaiseOSError(Format(Tr("Cannot open file %s"), iPath.c_str()), error);
  }
  oSize = st.st_size;
  return handle;
}

}  // namespace

std::unique_ptr<TFileStream> TFileStream::Open(const std::string& iPath) {
  int64_t size = 0;
  const int handle = OpenExisting(iPath, size);
  return std::unique_ptr<TFileStream>(new TFileStream(handle, iPath, size));
}

int32_t TFileStream::ReadAt(int64_t iOffset, void* iBuffer, int32_t iCount) {
  const int32_t wanted = Clip(iOffset, iCount, fSize);
  int32_t done = 0;
  while (done < wanted) {
    const ssize_t got = ::pread(fHandle, static_cast<char*>(iBuffer) + done, static_cast<size_t>(wanted - done),
                                iOffset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) RaiseOSError(Format(Tr("Cannot read file %s"), fPath.c_str()), errno);
    // The file is shorter than fSize says; the caller gets the shorter count, not an error.
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  return done;
}

void TFileStream::Append(const void* iBuffer, size_t iCount) {
  const char* p = static_cast<const char*>(iBuffer);
  while (iCount > 0) {
    const ssize_t written = ::pwrite(fHandle, p, iCount, fSize);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) RaiseOSError(Format(Tr("Cannot write file %s"), fPath.c_str()), errno);
    p += written;
    iCount -= static_cast<size_t>(written);
    // Advances by what was really written, so after a short write the next round continues there,
    // and after an error fSize still covers the bytes already in the file.
    fSize += written;
  }
}

std::unique_ptr<TTempFileStream> TTempFileStream::Create(const std::string& iPath) {
  const int handle = OpenChecked(iPath, O_RDWR | O_CREAT | O_EXCL, "Cannot create file %s");
  return std::unique_ptr<TTempFileStream>(new TTempFileStream(handle, iPath, 0));
}

std::unique_ptr<TTempFileStream> TTempFileStream::Adopt(const std::string& iPath) {
  int64_t size = 0;
  // When this raises, no stream exists yet whose destructor could delete the file.
  const int handle = OpenExisting(iPath, size);
  return std::unique_ptr<TTempFileStream>(new TTempFileStream(handle, iPath, size));
}

// Runs before the base destructor, so the name goes while the descriptor is still open; the system
// frees the data at the close.
TTempFileStream::~TTempFileStream() { ::unlink(GetFilename().c_str()); }

}  // namespace tarvok
