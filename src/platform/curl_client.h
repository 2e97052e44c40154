// TCurlClient: HTTP, HTTPS and FTP transfers over libcurl on the calling thread, with a read timeout
// of our own, TLS peers verified by default, credentials kept apart from the URL, redirects only when asked for, and
// an abort that any thread may call. URL helpers that make a URL fit for a log or a caption.
//
//   TCurlClient client;
//   client.Options().ReadTimeoutMs = 10000;
//   TTransferEvents events;
//   events.OnData = [&](const char* iData, size_t iCount) { file.Append(iData, iCount); };
//   client.Get("https://user:secret@host/a.mp3", events);   // raises on any failure
//   ... another thread: client.Abort();                      // Get ends at once with EAbort
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvok {

// Read = download, write = upload.
enum TTransferDirection { tdRead, tdWrite };

struct TURLParts {
  std::string Scheme;  // lower case
  std::string User;    // decoded; empty when the URL gives none
  std::string Password;
  std::string Host;
  std::string Port;  // as the URL gives it; empty when it gives none
  std::string Path;  // decoded, from the first "/"
  std::string Query;
};

// The parts of a URL; raises EMessage "Invalid URL: %s" (the URL as URLForText shows it, without
// its query), and the error of CheckURLCharacters.
TURLParts ParseURL(const std::string& iURL);

// iURL without "user:password@" in any form the URL parser takes ("http://u:p@h/", "http:/u:p@h/",
// "http:///u:p@h/"); any other text unchanged. For the address a library gets; texts take URLForText.
std::string URLWithoutUserInfo(const std::string& iURL);

// iURL made fit for a text (log line, caption, thread name, error, crash report): no credentials
// (as URLWithoutUserInfo), the values of query parameters that carry secrets ("pass", "password",
// "token", "key", ...) shown as "***", and control characters shown as the visible signs U+2400 +
// code, so that a NUL cannot hide what follows it.
std::string URLForText(std::string_view iURL);

// Raises EMessage "The URL %s holds a control character." when iURL holds a byte below 0x20 or DEL:
// the transfer libraries would stop at a NUL and reach another host than the text shows.
void CheckURLCharacters(std::string_view iURL);

// iURL without user information, its query replaced by iQuery (none when empty) and, when iPath is
// not empty, its path by iPath; both are taken as escaped already. Raises as ParseURL.
std::string ReplaceURLQuery(const std::string& iURL, const std::string& iQuery, const std::string& iPath = {});

// "scheme://host:port/path" with the path's special characters escaped; no port when iPort is empty.
std::string BuildURL(const std::string& iScheme, const std::string& iHost, const std::string& iPort,
                     const std::string& iPath);

struct TCurlOptions {
  // A transfer that receives (or sends) nothing for this long fails with "Read timed out."; 0: no limit.
  int32_t ReadTimeoutMs = 0;
  // 0: the library's own limit.
  int32_t ConnectTimeoutMs = 0;
  std::string UserAgent;
  // Off only for servers whose certificate cannot be verified (self-signed), by explicit choice.
  bool VerifyTLS = true;
  // The certificates to trust; empty: the system's store.
  std::string CAFile;
  // Answered to the server's challenge (HTTP) or logged in with (FTP). Empty: those of the URL.
  std::string UserName, Password;
  // Basic authentication (the password readable on the way) over plain http; off: only the schemes
  // that send no password (Digest and the like) answer a challenge there. https takes any scheme.
  bool BasicAuthWithoutTLS = false;
  // Where Basic may be sent (https, or BasicAuthWithoutTLS), send it with the first request rather
  // than after the server's challenge: for servers that know only Basic and log every request
  // that came without it (a streaming server's admin calls).
  bool BasicAtOnce = false;
  // HTTP redirects are followed (10 at most, to http and https only); the credentials go to the
  // first host alone. Off: a redirect fails and its error names the target.
  bool FollowRedirects = false;
  // Further request headers, each "Name: value".
  std::vector<std::string> Headers;
  // A reply of status 400 or above fails with its status line, ": " and its body (the first 64 KiB,
  // when it has one) instead of the status line alone.
  bool ErrorBodyInMessage = false;
};

// One part of a "multipart/form-data" body: the bytes of Data, or the file FilePath (sent under
// FileName, its own name when empty), with its content type and further part headers.
struct TCurlFormPart {
  std::string Name;
  std::string Data;
  std::string FilePath;
  std::string FileName;
  std::string ContentType;
  std::vector<std::string> Headers;
};

struct THTTPResponse {
  int Status = 0;
  std::string StatusLine;      // "HTTP/1.1 200 OK"
  int64_t ContentLength = -1;  // the length the library reads the body by; -1: none (chunked, or to the end)
  bool Chunked = false;        // the transfer encoding names "chunked"
  std::vector<std::pair<std::string, std::string>> Headers;
  // The first header of that name (compared without regard to case); empty when none.
  std::string Header(std::string_view iName) const;
};

// What a transfer tells its caller, on the transferring thread. A handler that raises ends the
// transfer with its exception.
struct TTransferEvents {
  // The final response's headers, before its first body byte (also for an empty body). HTTP only.
  std::function<void(const THTTPResponse& iResponse)> OnResponse;
  // Body bytes as they arrive.
  std::function<void(const char* iData, size_t iCount)> OnData;
  // Each block moved in either direction, with its byte count.
  std::function<void(TTransferDirection iDirection, int64_t iCount)> OnWork;
};

class TCurlClient {
 public:
  TCurlClient();
  ~TCurlClient();
  TCurlClient(const TCurlClient&) = delete;
  TCurlClient& operator=(const TCurlClient&) = delete;

  TCurlOptions& Options() { return fOptions; }

  // GET of an "http" or "https" URL (scheme in any letter case; https only with TLS). A status
  // outside 200..299 raises EMessage with the status line ("HTTP/1.1 404 Not Found"); such a
  // response's body never reaches OnData, and redirects are not followed (the error names the
  // target). A body longer or shorter than its announced length raises EMessage "The server
  // announced %lld bytes and sent %lld". Connection and protocol
  // errors raise EMessage with the library's text; a failed certificate check names the
  // verification. Abort raises EAbort.
  void Get(const std::string& iURL, const TTransferEvents& iEvents);
  // POST of iBody, as Get otherwise; OnWork reports the upload too.
  void Post(const std::string& iURL, std::string_view iBody, const std::string& iContentType,
            const TTransferEvents& iEvents);
  // Any method with an optional body (nullopt: none), as Get otherwise: "GET", "POST", "PUT",
  // "DELETE", ... Method names are letters only; another raises EMessage "Invalid method: %s".
  void Send(const std::string& iMethod, const std::string& iURL, std::optional<std::string_view> iBody,
            const std::string& iContentType, const TTransferEvents& iEvents);
  // POST of a "multipart/form-data" body made of iParts, as Post otherwise.
  void PostForm(const std::string& iURL, const std::vector<TCurlFormPart>& iParts, const TTransferEvents& iEvents);
  // Download of an "ftp" URL: passive mode, binary transfer, logged in with the credentials of the
  // options or else of the URL.
  void FtpGet(const std::string& iURL, const TTransferEvents& iEvents);

  // Ends the running transfer at once, and every later one before it starts (with EAbort). Any thread.
  void Abort();
  bool Aborted() const;

  // The last HTTP response's headers.
  const THTTPResponse& Response() const;
  // Transfers made, and new connections they opened (the others reused an open one; each new
  // connection to an https server made a TLS handshake).
  int64_t TransfersMade() const;
  int64_t ConnectionsMade() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
  TCurlOptions fOptions;
};

}  // namespace tarvok
