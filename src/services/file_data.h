// IFileData, random-access audio file data that may still be downloading, the data of a local file,
// and TFileDataStream, the lockable, seekable stream over it that the decoder's file callbacks read.
#pragma once

#include <cstdint>
#include <string>

#include "classes/interfaces.h"
#include "classes/mutex.h"
#include "classes/stream.h"

namespace tarvok {

class IFileData : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{91431D4F-5C0C-480E-8AD8-98C7BFEDAAC8}");
  // Total size in bytes.
  virtual int64_t GetSize() = 0;
  // How many bytes from the start are available now.
  virtual int64_t GetDownloadPosition() = 0;
  // Blocks until the data is available up to iPosition; returns at once when it never will be.
  virtual void WaitForPosition(int64_t iPosition) = 0;
  // Copies up to iCount bytes from iOffset into iBuffer; returns the count copied (0 at or past
  // the end, and for a negative offset or count).
  virtual int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) = 0;
  // True while the data is not complete.
  virtual bool IsIncomplete() = 0;
};

// File data that can fail while it arrives (a download): the file item asks it once the data is no
// longer incomplete, so that a failed download opens the backup file instead of reaching a player.
class IFileDataStatus : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6E0C2B4A-93F1-4D8E-A7C5-1B82F0D6E394}");
  // Empty while the data is sound; the reason once its download ended in error.
  virtual std::string GetErrorText() = 0;
};

// A local file read where it lies: complete from the start, its size taken at opening.
class TLocalFileData : public TInterfacedObject, public IFileData {
 public:
  // Raises EMessage "Cannot open file %s: %s" for a file that is missing, unreadable or no
  // regular file.
  explicit TLocalFileData(const std::string& iFilename);
  ~TLocalFileData() override;
  TLocalFileData(const TLocalFileData&) = delete;
  TLocalFileData& operator=(const TLocalFileData&) = delete;

  int64_t GetSize() override { return fSize; }
  int64_t GetDownloadPosition() override { return fSize; }
  void WaitForPosition(int64_t) override {}
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override;
  bool IsIncomplete() override { return false; }

 private:
  int fHandle = -1;
  int64_t fSize = 0;
};

// A stream with its own position over shared file data. A Read waits until the data has reached
// the end of the wanted range and holds the stream's lock while it waits, so a seek of another
// thread waits with it.
class TFileDataStream : public TInterfacedObject, public IStream {
 public:
  // Raises EInvalidPointer for null data.
  explicit TFileDataStream(const TRef<IFileData>& iStreamData);

  void Lock() override { fMutex->Lock(); }
  void Unlock() override { fMutex->Unlock(); }
  // The new position is limited to 0 .. the data's current size.
  int64_t Seek(int64_t iOffset, TSeekOrigin iOrigin) override;
  int32_t Read(void* iBuffer, int32_t iCount) override;
  int64_t GetSize() override { return fStreamData->GetSize(); }

 private:
  TRef<IFileData> fStreamData;
  TRef<IMutex> fMutex;
  int64_t fPosition = 0;  // guarded by fMutex
};

}  // namespace tarvok
