// The system's HTTP client, TIdHTTPEx (the instance's read timeout and TLS setting, the program's
// user agent, credentials of a URL answering the server's challenge), its variant that reports the
// transfer to progress indicators, and the FTP download of a single file.
//
//   TIdHTTPEx http(instance, true, 10000);
//   std::string page = http.Get("http://user:secret@host/list.txt");   // raises on any failure
//
// Installation setting (category "Tarvok", section "Options"): "HTTPTimeout", the read timeout in
// milliseconds; "HTTPSVerify" (on by default): whether https servers must show a certificate that
// the system's store vouches for, with the host name in it. Switch it off only for servers with
// self-signed certificates on a network you trust. "HTTPSCAFile": a file of the certificates to trust
// instead of the system's store (a station's own CA), so that such servers stay verified.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "classes/interfaces.h"
#include "classes/progress_indicator.h"
#include "platform/curl_client.h"

namespace tarvok {

class IInstanceData;

// "Mozilla/5.0 (compatible; J&T BRENLO/a.b.c.d)" with the program's version, read once per process.
std::string HTTPUserAgent();

class TIdHTTPEx {
 public:
  // iReadTimeout (milliseconds) stands unless an instance is given, whose "HTTPTimeout" then
  // replaces it; it limits the connection too. Without an instance, TLS peers are verified.
  TIdHTTPEx(const TRef<IInstanceData>& iInstance, bool iSetUserAgent, int32_t iReadTimeout);
  virtual ~TIdHTTPEx() = default;
  TIdHTTPEx(const TIdHTTPEx&) = delete;
  TIdHTTPEx& operator=(const TIdHTTPEx&) = delete;

  int32_t GetReadTimeout() const { return fReadTimeout; }
  // The settings of the transfers to come (CA file, credentials, ...).
  TCurlOptions& Options() { return fClient.Options(); }

  // GET: the body goes to iSink as it arrives. Raises EMessage with the status line for a status
  // outside 200..299 (redirects are not followed) or with the reason of a failed connection, and
  // EAbort after Abort or a cancelled progress indicator.
  void Get(const std::string& iURL, const std::function<void(const char*, size_t)>& iSink);
  std::string Get(const std::string& iURL);
  std::string Post(const std::string& iURL, std::string_view iBody, const std::string& iContentType);
  // Ends the running transfer at once, and every later one. Any thread.
  void Abort() { fClient.Abort(); }

  const THTTPResponse& Response() const { return fClient.Response(); }
  // The length of the request body being sent (0 for a GET).
  int64_t GetRequestLength() const { return fRequestLength; }

 protected:
  // Called on the transferring thread before the request goes out.
  virtual void DoBeginRequest() {}
  // Each block moved in either direction; may raise (EAbort cancels the transfer).
  virtual void DoWork(TTransferDirection iDirection, int64_t iCount) {}

 private:
  void Perform(const std::string& iURL, std::string_view* iBody, const std::string& iContentType,
               const std::function<void(const char*, size_t)>& iSink);

  TCurlClient fClient;
  int32_t fReadTimeout;
  int64_t fRequestLength = 0;
};

// Two types, so that the download and the upload indicator cannot change places unnoticed.
struct TReadProgressIndicator {
  explicit TReadProgressIndicator(TRef<IProgressIndicator> iIndicator = nullptr) : Indicator(std::move(iIndicator)) {}
  TRef<IProgressIndicator> Indicator;
};
struct TWriteProgressIndicator {
  explicit TWriteProgressIndicator(TRef<IProgressIndicator> iIndicator = nullptr) : Indicator(std::move(iIndicator)) {}
  TRef<IProgressIndicator> Indicator;
};

// Reports downloads to the read indicator ("Downloading...") and uploads to the write indicator
// ("Uploading..."), both in bytes; a missing indicator is one that shows nothing. An indicator that
// reports cancellation ends the transfer (EAbort).
class TIdHTTPExWithProgress : public TIdHTTPEx {
 public:
  struct TProgressInfo {
    TRef<IProgressIndicator> Indicator;
    // -1: not known yet; -2: chunked, so no total.
    int64_t Total = -1;
    int64_t Count = 0;
  };

  TIdHTTPExWithProgress(const TRef<IInstanceData>& iInstance, TReadProgressIndicator iReadProgress,
                        TWriteProgressIndicator iWriteProgress, bool iSetUserAgent, int32_t iReadTimeout);

  const TProgressInfo& GetProgressInfo(TTransferDirection iDirection) const { return fProgressInfo[iDirection]; }

 protected:
  void DoBeginRequest() override;
  void DoWork(TTransferDirection iDirection, int64_t iCount) override;

 private:
  TProgressInfo fProgressInfo[2];
};

// FTP downloads: binary transfers in passive mode.
class TIdFTPEx {
 public:
  // iReadTimeout (milliseconds) limits the connection and every wait for data. The instance is not used.
  TIdFTPEx(const TRef<IInstanceData>& iInstance, int32_t iReadTimeout);

  // Writes the remote file into iLocalFile (created or replaced, mode 0600). Raises EMessage with
  // the reason (EOSError when the local file cannot be written).
  void Get(const std::string& iHost, const std::string& iPort, const std::string& iRemotePath, const std::string& iUser,
           const std::string& iPassword, const std::string& iLocalFile);
  void Abort() { fClient.Abort(); }

 private:
  TCurlClient fClient;
};

// The arguments of DownloadFTPFile for an "ftp" URL: its host, its port ("21" when it gives none),
// its path (decoded) and its credentials (empty when it gives none). Raises EMessage for no URL.
struct TFTPDownload {
  std::string Host, Port, RemotePath, User, Password;
};
TFTPDownload FTPDownloadOf(const std::string& iURL);

// Downloads one file with a connect timeout of 10 s: port 21 when iPort is no number; user
// "anonymous" with password "guestuser@guestuser" when none are given. Errors pass to the caller.
void DownloadFTPFile(const TRef<IInstanceData>& iInstance, const std::string& iHost, const std::string& iPort,
                     const std::string& iRemotePath, const std::string& iLocalFile, const std::string& iUser,
                     const std::string& iPassword);

}  // namespace tarvok
