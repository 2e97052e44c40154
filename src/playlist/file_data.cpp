// The stream over file data.
#include "playlist/file_data.h"

#include <algorithm>
#include <limits>

#include "classes/exceptions.h"

namespace tarvok {

namespace {

// Positions come from outside (a decoder's seek): a sum that leaves int64 saturates instead.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Two numbers overflow only when their signs agree, so the sign of b alone tells which end was
  // passed.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

TFileDataStream::TFileDataStream(const TRef<IFileData>& iStreamData)
    : fStreamData(iStreamData), fMutex(MakeRef<TMutex>()) {
  if (!fStreamData) throw EInvalidPointer();
}

// Targets outside the data land on its nearest end instead of failing: with 100 bytes, soEnd plus
// 10 gives 100 and soCurrent minus 200 gives 0.
int64_t TFileDataStream::Seek(int64_t iOffset, TSeekOrigin iOrigin) {
  TMutexLock lock(fMutex.Get());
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
  // The lock stays held through this wait, so a Seek from another thread blocks until the read is
  // over.
  fStreamData->WaitForPosition(SaturatingAdd(fPosition, iCount));
  const int32_t got = fStreamData->Read(fPosition, iBuffer, iCount);
  if (got <= 0) return 0;
  fPosition += got;
  return got;
}

}  // namespace tarvok
