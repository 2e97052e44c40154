// File data for the playlist tests: bytes in memory that may arrive a little at a time, as a download does.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "services/file_data.h"

namespace tarvok::test {

// Holds its bytes from the start but makes them available as Arrive and Finish say; it counts the
// waits that are blocked, so a test knows when a reader sits in WaitForPosition.
class TTestFileData : public TInterfacedObject, public IFileData {
 public:
  explicit TTestFileData(std::string iData) : TTestFileData(iData, int64_t(iData.size())) {}
  TTestFileData(std::string iData, int64_t iAvailable)
      : fData(std::move(iData)), fAvailable(iAvailable), fComplete(iAvailable >= int64_t(fData.size())) {}

  int64_t GetSize() override {
    std::lock_guard lock(fMutex);
    return int64_t(fData.size());
  }
  int64_t GetDownloadPosition() override {
    std::lock_guard lock(fMutex);
    return fAvailable;
  }
  void WaitForPosition(int64_t iPosition) override {
    std::unique_lock lock(fMutex);
    ++fWaiting;
    fChanged.notify_all();
    fChanged.wait(lock, [&] { return fComplete || fAvailable >= iPosition; });
    --fWaiting;
  }
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override {
    std::lock_guard lock(fMutex);
    if (iOffset < 0 || iCount <= 0 || iOffset >= fAvailable) return 0;
    const int64_t count = std::min<int64_t>(iCount, fAvailable - iOffset);
    std::memcpy(iBuffer, fData.data() + iOffset, size_t(count));
    return int32_t(count);
  }
  bool IsIncomplete() override {
    std::lock_guard lock(fMutex);
    return !fComplete;
  }

  // Makes iCount more bytes available.
  void Arrive(int64_t iCount) {
    std::lock_guard lock(fMutex);
    fAvailable = std::min<int64_t>(fAvailable + iCount, int64_t(fData.size()));
    fChanged.notify_all();
  }
  // The download ends: the data is cut to what has arrived.
  void Finish() {
    std::lock_guard lock(fMutex);
    fData.resize(size_t(fAvailable));
    fComplete = true;
    fChanged.notify_all();
  }
  // Grows the data itself (a recording that goes on).
  void Append(const std::string& iBytes) {
    std::lock_guard lock(fMutex);
    fData += iBytes;
    fAvailable = int64_t(fData.size());
    fChanged.notify_all();
  }
  // Waits until a reader is blocked in WaitForPosition.
  void AwaitWaiter() {
    std::unique_lock lock(fMutex);
    fChanged.wait(lock, [&] { return fWaiting > 0; });
  }

 private:
  std::mutex fMutex;
  std::condition_variable fChanged;
  std::string fData;
  int64_t fAvailable;
  bool fComplete;
  int fWaiting = 0;
};

// Reads the whole of some file data iChunk bytes at a time.
inline std::string ReadAll(IFileData& iData, int32_t iChunk = 4096) {
  std::string all;
  std::string buffer(size_t(iChunk), '\0');
  for (int32_t got; (got = iData.Read(int64_t(all.size()), buffer.data(), iChunk)) > 0;) all.append(buffer, 0, size_t(got));
  return all;
}

}  // namespace tarvok::test
