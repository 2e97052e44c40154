// IWritableFileData, file data that grows as bytes are appended, and TStreamFileData, which keeps
// them in a byte stream (memory or a file); the names of the file manager's cache files.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "classes/stream.h"
#include "platform/byte_stream.h"
#include "services/file_data.h"

namespace tarvok {

class IWritableFileData : public virtual IFileData {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6EA86F92-9718-460B-826F-EC6AEE968D15}");
  // Adds the bytes at the end; returns the count written. Raises EOSError when the store is full.
  virtual int32_t Append(const void* iBuffer, int32_t iCount) = 0;
  // Copies iSource from its position to its end, in blocks of 32768 bytes.
  virtual void AppendFrom(IStream& iSource) = 0;
};

// Complete at every moment: its size is what has been appended so far. Every call holds the
// object's own lock, so one thread may append while others read.
class TStreamFileData : public TInterfacedObject, public IWritableFileData {
 public:
  // Owns the stream.
  explicit TStreamFileData(std::unique_ptr<TByteStream> iStream);
  // Uses a stream that its owner keeps alive longer than this object.
  explicit TStreamFileData(TByteStream& iStream);

  int64_t GetSize() override;
  int64_t GetDownloadPosition() override { return GetSize(); }
  void WaitForPosition(int64_t) override {}
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override;
  bool IsIncomplete() override { return false; }
  int32_t Append(const void* iBuffer, int32_t iCount) override;
  void AppendFrom(IStream& iSource) override;

 private:
  std::mutex fMutex;
  std::unique_ptr<TByteStream> fOwnedStream;
  TByteStream& fStream;
};

// A new, unused name for a cache file in iFolder: "Tarvok-", a new GUID and iExtension (with its
// dot, or empty).
std::string NewCacheFilename(const std::string& iFolder, const std::string& iExtension);

}  // namespace tarvok
