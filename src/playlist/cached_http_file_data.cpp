// Playing an HTTP file while it downloads.
#include "playlist/cached_http_file_data.h"

#include <limits>

#include "platform/exceptions.h"
#include "classes/simple_thread.h"
#include "classes/instance_data.h"
#include "platform/byte_stream.h"
#include "playlist/http_client.h"

namespace tarvok {

// Downloads a URL on a background thread while other threads read the bytes that have already
// arrived. The constructor waits until Download has published its client or failed; the request
// then feeds its blocks to Received, which stores them in memory or a temporary file and raises
// the byte count. Read sleeps in WaitForPosition until that count covers its range or the download
// ends. State, count and error text share fMutex, and a change that waiters depend on needs a
// notify on fChanged. A failure is stored as text and rethrown in the reader's thread.
TCachedHTTPFileData::TCachedHTTPFileData(const TRef<IInstanceData>& iInstance, const std::string& iURL,
                                         int64_t iMemoryLimit, const std::string& iTempFolder, const THTTPLogin& iLogin)
    : fURL(iURL), fLogin(iLogin), fMemoryLimit(iMemoryLimit), fTempFolder(iTempFolder) {
  fDownloadThread = std::make_unique<TSimpleThread>(
      false,
      [this, iInstance](TSimpleThread& iThread) {
        Download(iInstance);
        iThread.Terminate();
      },
      "DownloadThread " + URLForText(iURL));
  std::unique_lock lock(fMutex);
  fChanged.wait(lock, [&] { return fState != csInitializing; });
  // Only a failure before the request went out is the constructor's; once the download started, a
  // failure is the data's error state, however quickly it came.
  if (fState == csError && !fStarted) {
    const std::string error = fErrorMessage;
    // Download takes fMutex once more before it returns, so the lock is released before the thread
    // object goes.
    lock.unlock();
    fDownloadThread.reset();
    throw EMessage(error);
  }
}

TCachedHTTPFileData::~TCachedHTTPFileData() {
  {
    std::lock_guard lock(fMutex);
    fDestroying = true;
    // A non-null fHTTP is a live client: Download clears the pointer under this same lock before
    // destroying the client.
    if (fHTTP) fHTTP->Abort();
  }
  fDownloadThread.reset();
  fData = nullptr;
}

void TCachedHTTPFileData::Download(const TRef<IInstanceData>& iInstance) {
  // Declared outside the try so that the client outlives the handlers and is destroyed only after
  // fHTTP has been cleared.
  std::unique_ptr<TIdHTTPEx> http;
  try {
    http = std::make_unique<TIdHTTPEx>(iInstance, true, 10000);
    if (!fLogin.User.empty()) {
      TCurlOptions& options = http->Options();
      options.UserName = fLogin.User;
      options.Password = fLogin.Password;
      options.BasicAuthWithoutTLS = true;
      options.BasicAtOnce = true;
    }
    {
      std::lock_guard lock(fMutex);
      if (fDestroying) throw EAbort();
      fHTTP = http.get();
      fState = csDownloading;
      // Set before Get runs, so an error from the request itself is left to the readers and not
      // thrown by the constructor.
      fStarted = true;
      fChanged.notify_all();
    }
    TIdHTTPEx& client = *http;
    client.Get(fURL, [&](const char* iData, size_t iCount) { Received(iData, iCount, client.Response()); });
    std::lock_guard lock(fMutex);
    if (!fData) {
      // An empty body: ready, with nothing on disk.
      auto memory = std::make_unique<TMemoryStream>();
      fDataStream = memory.get();
      fData = TRef<IWritableFileData>(MakeRef<TStreamFileData>(std::move(memory)).Get());
    }
    // The final size is what was stored, not the length the server announced.
    fSize = fData->GetSize();
    fState = csReady;
  } catch (const std::exception& e) {
    std::lock_guard lock(fMutex);
    fErrorMessage = e.what();
    fState = csError;
  }
  std::lock_guard lock(fMutex);
  fHTTP = nullptr;
  fChanged.notify_all();
}

void TCachedHTTPFileData::Received(const char* iData, size_t iCount, const THTTPResponse& iResponse) {
  TRef<IWritableFileData> data;
  {
    std::lock_guard lock(fMutex);
    if (!fData) {
      // Memory only for an announced length within the limit: a live stream opened as a file has
      // none, and would grow without end.
      std::unique_ptr<TByteStream> stream;
      // With a limit of 1000, an announced 1000 bytes go to memory and 1001 to a file.
      if (!iResponse.Chunked && iResponse.ContentLength >= 0 && iResponse.ContentLength <= fMemoryLimit)
        stream = std::make_unique<TMemoryStream>(static_cast<size_t>(iResponse.ContentLength));
      else
        stream = TTempFileStream::Create(NewCacheFilename(fTempFolder, ".tmp"));
      fDataStream = stream.get();
      fData = TRef<IWritableFileData>(MakeRef<TStreamFileData>(std::move(stream)).Get());
    }
    data = fData;
  }
  // The data has a lock of its own: readers are not held up by the write.
  data->Append(iData, static_cast<int32_t>(iCount));
  std::lock_guard lock(fMutex);
  // Counted only after the append: when 1000 bytes raise the count from 4096 to 5096, a reader
  // waiting for 5000 finds them stored.
  fDownloadedSize += static_cast<int64_t>(iCount);
  fChanged.notify_all();
}

int64_t TCachedHTTPFileData::GetSize() {
  std::lock_guard lock(fMutex);
  if (fState == csError) throw EMessage(fErrorMessage);
  return fState == csReady ? fSize : -1;
}

int64_t TCachedHTTPFileData::GetDownloadPosition() {
  std::lock_guard lock(fMutex);
  return fDownloadedSize;
}

void TCachedHTTPFileData::WaitForPosition(int64_t iPosition) {
  std::unique_lock lock(fMutex);
  // The end of the download also releases waiters, so a position past the end of the file returns
  // normally without being reached.
  fChanged.wait(lock, [&] { return fState != csDownloading || fDownloadedSize >= iPosition; });
  if (fState == csError) throw EMessage(fErrorMessage);
}

int32_t TCachedHTTPFileData::Read(int64_t iOffset, void* iBuffer, int32_t iCount) {
  if (iOffset < 0 || iCount <= 0) return 0;
  // The end is capped instead of overflowing: an offset 10 below the maximum with a count of 100
  // waits for the maximum, in effect for the end of the download.
  const int64_t end =
      iOffset > std::numeric_limits<int64_t>::max() - iCount ? std::numeric_limits<int64_t>::max() : iOffset + iCount;
  WaitForPosition(end);
  std::lock_guard lock(fMutex);
  // Checked again because the lock was free since the wait, and the download may have failed in
  // between.
  if (fState == csError) throw EMessage(fErrorMessage);
  if (!fData) return 0;
  const int32_t got = fData->Read(iOffset, iBuffer, iCount);
  fCurrentPosition = iOffset + got;
  return got;
}

// A failed download is not incomplete either; GetState or GetErrorText tells it from a finished
// one.
bool TCachedHTTPFileData::IsIncomplete() {
  std::lock_guard lock(fMutex);
  return fState == csInitializing || fState == csDownloading;
}

std::string TCachedHTTPFileData::GetErrorText() {
  std::lock_guard lock(fMutex);
  return fState == csError ? fErrorMessage : std::string();
}

TCacheState TCachedHTTPFileData::GetState() {
  std::lock_guard lock(fMutex);
  return fState;
}

std::string TCachedHTTPFileData::GetTempFilename() {
  std::lock_guard lock(fMutex);
  // The name remains available after a failed download, as the stream lives until fData is
  // released in the destructor.
  auto* file = dynamic_cast<TFileStream*>(fDataStream);
  return file ? file->GetFilename() : std::string();
}

}  // namespace tarvok
