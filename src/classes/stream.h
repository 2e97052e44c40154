// IStream: a lockable, seekable byte stream, the form in which file data reaches the decoder.
#pragma once

#include <cstdint>

#include "classes/interfaces.h"

namespace tarvok {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class IStream : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0000000C-0000-0000-C000-000000000046}");
  // Holds the stream for a sequence of calls that must not interleave with another thread's.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // Moves the position; returns the new position from the beginning.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // Reads up to count bytes at the position; returns how many were read (0 at the end).
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int64_t GetSize() = 0;
};

}  // namespace tarvok
