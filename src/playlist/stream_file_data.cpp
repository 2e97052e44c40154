// Growing file data over byte streams, and cache file names.
#include "playlist/stream_file_data.h"

#include "classes/text_functions.h"

namespace tarvok {

// iStream must not be null. fOwnedStream is declared before fStream and so is initialised first;
// in the other order the reference would be bound through an empty pointer.
TStreamFileData::TStreamFileData(std::unique_ptr<TByteStream> iStream)
    : fOwnedStream(std::move(iStream)), fStream(*fOwnedStream) {}

TStreamFileData::TStreamFileData(TByteStream& iStream) : fStream(iStream) {}

int64_t TStreamFileData::GetSize() {
  std::lock_guard lock(fMutex);
  return fStream.GetSize();
}

int32_t TStreamFileData::Read(int64_t iOffset, void* iBuffer, int32_t iCount) {
  std::lock_guard lock(fMutex);
  return fStream.ReadAt(iOffset, iBuffer, iCount);
}

int32_t TStreamFileData::Append(const void* iBuffer, int32_t iCount) {
  // Tested before the cast to size_t, which would turn -1 into a huge count.
  if (iCount <= 0) return 0;
  std::lock_guard lock(fMutex);
  fStream.Append(iBuffer, static_cast<size_t>(iCount));
  return iCount;
}

void TStreamFileData::AppendFrom(IStream& iSource) {
  constexpr int32_t kBlock = 32768;
  std::unique_ptr<char[]> buffer(new char[kBlock]);
  // Held for the whole copy, so no other append lands between two blocks. The mutex is not
  // recursive: iSource must not read through this same object.
  std::lock_guard lock(fMutex);
  for (;;) {
    const int32_t got = iSource.Read(buffer.get(), kBlock);
    if (got > 0) fStream.Append(buffer.get(), static_cast<size_t>(got));
    // A short block marks the end. A source of 65536 bytes gives two full blocks, then a read of 0
    // that ends the loop.
    if (got < kBlock) break;
  }
}

std::string NewCacheFilename(const std::string& iFolder, const std::string& iExtension) {
  const std::string folder = iFolder.empty() || iFolder.back() == '/' ? iFolder : iFolder + "/";
  return folder + "Tarvok-" + CreateGUIDString() + iExtension;
}

}  // namespace tarvok
