// The HTTP client with the instance's settings, its progress reports, and FTP downloads.
#include "playlist/http_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "classes/configuration.h"
#include "platform/exceptions.h"
#include "services/tarvok_instance.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"

namespace tarvok {

// Fetches and posts over HTTP with the instance's settings, and downloads over FTP straight into a
// local file. Both Get forms and Post end in Perform, which calls DoBeginRequest before the
// transfer and routes the client's work events to DoWork; the progress class overrides these two
// hooks to reset and report its counters. The request length and the counters belong to the
// current request, so one object must run its requests one after another.
std::string HTTPUserAgent() {
  // Built on the first call and kept; C++ guarantees that a function's static is initialized once
  // even when threads race to it.
  static const std::string agent = [] {
    int major = 0, minor = 0, release = 0, build = 0;
    if (!GetExeVersion(major, minor, release, build)) return Format("Mozilla/5.0 (compatible; %s)", kProductName);
    return Format("Mozilla/5.0 (compatible; %s/%d.%d.%d.%d)", kProductName, major, minor, release, build);
  }();
  return agent;
}

// ---- HTTP ------------------------------------------------------------------------------------------

TIdHTTPEx::TIdHTTPEx(const TRef<IInstanceData>& iInstance, bool iSetUserAgent, int32_t iReadTimeout)
    : fReadTimeout(iReadTimeout) {
  TCurlOptions& options = fClient.Options();
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance)) {
    if (TRef<IConfiguration> config = instance->GetConfig()) {
      // The configured timeout takes precedence, and the constructor's argument is only the
      // default. Without a configuration that argument applies, and the TLS and authentication
      // options keep the client's defaults.
      fReadTimeout = config->ReadInteger(ccMain, "Options", "HTTPTimeout", iReadTimeout);
      options.VerifyTLS = config->ReadOnOff(ccMain, "Options", "HTTPSVerify", true);
      options.CAFile = config->ReadString(ccMain, "Options", "HTTPSCAFile", "");
      options.BasicAuthWithoutTLS = config->ReadOnOff(ccMain, "Options", "HTTPBasicAuthWithoutTLS", false);
    }
  }
  options.ReadTimeoutMs = fReadTimeout;
  // A server that never answers the connection is as dead as one that stops sending.
  options.ConnectTimeoutMs = fReadTimeout;
  if (iSetUserAgent) options.UserAgent = HTTPUserAgent();
}

// A null iBody means GET. An empty body that is not null is still sent as a POST, with a length of
// 0.
void TIdHTTPEx::Perform(const std::string& iURL, std::string_view* iBody, const std::string& iContentType,
                        const std::function<void(const char*, size_t)>& iSink) {
  fRequestLength = iBody ? static_cast<int64_t>(iBody->size()) : 0;
  // Must come before the transfer, so that the first DoWork of a reused object does not see the
  // totals of the request before.
  DoBeginRequest();
  TTransferEvents events;
  events.OnData = iSink;
  events.OnWork = [this](TTransferDirection iDirection, int64_t iCount) { DoWork(iDirection, iCount); };
  if (iBody)
    fClient.Post(iURL, *iBody, iContentType, events);
  else
    fClient.Get(iURL, events);
}

void TIdHTTPEx::Get(const std::string& iURL, const std::function<void(const char*, size_t)>& iSink) {
  Perform(iURL, nullptr, {}, iSink);
}

std::string TIdHTTPEx::Get(const std::string& iURL) {
  std::string body;
  Get(iURL, [&](const char* iData, size_t iCount) { body.append(iData, iCount); });
  return body;
}

std::string TIdHTTPEx::Post(const std::string& iURL, std::string_view iBody, const std::string& iContentType) {
  std::string answer;
  Perform(iURL, &iBody, iContentType, [&](const char* iData, size_t iCount) { answer.append(iData, iCount); });
  return answer;
}

// ---- progress --------------------------------------------------------------------------------------

TIdHTTPExWithProgress::TIdHTTPExWithProgress(const TRef<IInstanceData>& iInstance, TReadProgressIndicator iReadProgress,
                                             TWriteProgressIndicator iWriteProgress, bool iSetUserAgent,
                                             int32_t iReadTimeout)
    : TIdHTTPEx(iInstance, iSetUserAgent, iReadTimeout) {
  const TRef<IProgressIndicator> given[2] = {iReadProgress.Indicator, iWriteProgress.Indicator};
  const char* titles[2] = {"Downloading...", "Uploading..."};
  // The direction indexes the arrays above as well as fProgressInfo, so their entries must stay in
  // the order of the tdRead and tdWrite values.
  for (int direction : {tdRead, tdWrite}) {
    TProgressInfo& info = fProgressInfo[direction];
    // The dummy stands in for a missing indicator, so DoWork can call it without testing for null.
    info.Indicator = given[direction] ? given[direction] : TRef<IProgressIndicator>(MakeRef<TDummyProgressIndicator>());
    info.Indicator->SetTitle(Tr(titles[direction]));
    info.Indicator->SetRateMode(rmBytes);
  }
}

void TIdHTTPExWithProgress::DoBeginRequest() {
  for (TProgressInfo& info : fProgressInfo) {
    // -1 marks a total that has not been determined yet; DoWork looks it up when the first block
    // arrives, because the response's length is not known before the request.
    info.Total = -1;
    info.Count = 0;
  }
}

void TIdHTTPExWithProgress::DoWork(TTransferDirection iDirection, int64_t iCount) {
  TProgressInfo& info = fProgressInfo[iDirection];
  if (info.Total == -1) {
    if (iDirection == tdWrite)
      info.Total = GetRequestLength();
    else
      info.Total = Response().Chunked ? -2 : Response().ContentLength;
    if (info.Total > 0) {
      info.Indicator->SetMax(info.Total);
      info.Indicator->StartProgress();
    }
  }
  if (info.Total > 0) {
    // iCount is the size of this block, not a running total: with a total of 1000, blocks of 400
    // and 600 give positions 400 and 1000.
    info.Count += iCount;
    info.Indicator->SetPosition(info.Count);
  }
  // Asked on every block, so that a transfer without a known total can be cancelled too.
  if (info.Indicator->WasCanceled()) throw EAbort();
}

// ---- FTP -------------------------------------------------------------------------------------------

TIdFTPEx::TIdFTPEx(const TRef<IInstanceData>&, int32_t iReadTimeout) {
  fClient.Options().ConnectTimeoutMs = iReadTimeout;
  fClient.Options().ReadTimeoutMs = iReadTimeout;
}

void TIdFTPEx::Get(const std::string& iHost, const std::string& iPort, const std::string& iRemotePath,
                   const std::string& iUser, const std::string& iPassword, const std::string& iLocalFile) {
  // An existing file is emptied before the server is contacted. The mode 0600 takes effect only
  // when the file is created.
  const int file = ::open(iLocalFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) RaiseOSError(Format(Tr("Cannot create file %s"), iLocalFile.c_str()), errno);
  // Closes the file on every way out, including exceptions from the transfer.
  struct TClose {
    int Handle;
    ~TClose() { ::close(Handle); }
  } close{file};
  fClient.Options().UserName = iUser;
  fClient.Options().Password = iPassword;
  TTransferEvents events;
  events.OnData = [&](const char* iData, size_t iCount) {
    // write may take fewer bytes than offered: if 600 of 1000 are taken, the next round writes the
    // other 400. A call interrupted by a signal wrote nothing and is repeated unchanged.
    while (iCount > 0) {
      const ssize_t written = ::write(file, iData, iCount);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) RaiseOSError(Format(Tr("Cannot write file %s"), iLocalFile.c_str()), errno);
      iData += written;
      iCount -= static_cast<size_t>(written);
    }
  };
  fClient.FtpGet(BuildURL("ftp", iHost, iPort, iRemotePath), events);
}

// Only a missing port is replaced here. An empty user or password is passed on as it is, and
// DownloadFTPFile puts the anonymous login in its place.
TFTPDownload FTPDownloadOf(const std::string& iURL) {
  const TURLParts parts = ParseURL(iURL);
  return {parts.Host, parts.Port.empty() ? "21" : parts.Port, parts.Path, parts.User, parts.Password};
}

void DownloadFTPFile(const TRef<IInstanceData>& iInstance, const std::string& iHost, const std::string& iPort,
                     const std::string& iRemotePath, const std::string& iLocalFile, const std::string& iUser,
                     const std::string& iPassword) {
  TIdFTPEx ftp(iInstance, 10000);
  char* end = nullptr;
  const long port = std::strtol(iPort.c_str(), &end, 10);
  // The whole text must be a number from 1 to 65535: "2121" is used, while "21x", "0" and "70000"
  // fall back to 21.
  const bool number = !iPort.empty() && end != nullptr && *end == '\0' && port > 0 && port <= 65535;
  ftp.Get(iHost, number ? std::to_string(port) : "21", iRemotePath, iUser.empty() ? "anonymous" : iUser,
          iPassword.empty() ? "guestuser@guestuser" : iPassword, iLocalFile);
}

}  // namespace tarvok
