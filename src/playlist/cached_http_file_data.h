// TCachedHTTPFileData: an HTTP or HTTPS file that can be read while it downloads on a thread of its
// own; readers wait for the bytes they want and wake as they arrive.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/curl_client.h"
#include "services/file_data.h"
#include "playlist/stream_file_data.h"

namespace tarvok {

class IInstanceData;
class TIdHTTPEx;
class TSimpleThread;

struct THTTPLogin {
  std::string User, Password;
};

enum TCacheState { csInitializing, csDownloading, csReady, csError };

class TCachedHTTPFileData : public TInterfacedObject, public IFileData, public IFileDataStatus {
 public:
  // Starts the download on a thread "DownloadThread <URL without credentials>" and returns once its
  // client exists, before any connection is made; raises EMessage when even that fails. The data
  // goes to memory only when the server announces a length of at most iMemoryLimit bytes, else
  // (unknown length, chunked, larger) to a new ".tmp" file in iTempFolder, deleted with the object.
  // A login given (iLogin.User not empty) is sent as Basic with the request, also over plain http:
  // the login a database server's client connection hands out for its own files.
  TCachedHTTPFileData(const TRef<IInstanceData>& iInstance, const std::string& iURL, int64_t iMemoryLimit,
                      const std::string& iTempFolder, const THTTPLogin& iLogin = {});
  // Ends the transfer at once (also one that waits on a stalled server) and deletes the temporary file.
  ~TCachedHTTPFileData() override;

  // -1 until the download has ended; raises the stored error once it failed.
  int64_t GetSize() override;
  int64_t GetDownloadPosition() override;
  // Raises the stored error once the download failed.
  void WaitForPosition(int64_t iPosition) override;
  // Waits for the range, then copies what there is (at the end of the file, fewer bytes); raises the
  // stored error once the download failed.
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override;
  bool IsIncomplete() override;
  std::string GetErrorText() override;

  TCacheState GetState();
  // The file the download goes to; empty while there is none (nothing received, or held in memory).
  std::string GetTempFilename();

 private:
  void Download(const TRef<IInstanceData>& iInstance);
  void Received(const char* iData, size_t iCount, const THTTPResponse& iResponse);

  const std::string fURL;
  const THTTPLogin fLogin;
  const int64_t fMemoryLimit;
  const std::string fTempFolder;

  std::mutex fMutex;
  std::condition_variable fChanged;
  TCacheState fState = csInitializing;  // guarded by fMutex, as are the fields below
  TRef<IWritableFileData> fData;         // created with the first bytes; it locks itself for appends
  TByteStream* fDataStream = nullptr;    // what fData keeps its bytes in
  int64_t fSize = -1;
  int64_t fDownloadedSize = 0;
  std::string fErrorMessage;
  int64_t fCurrentPosition = 0;
  TIdHTTPEx* fHTTP = nullptr;  // the download's client while it runs
  bool fDestroying = false;
  bool fStarted = false;  // the request went out
  std::unique_ptr<TSimpleThread> fDownloadThread;
};

}  // namespace tarvok
