// Transfers over libcurl's multi interface, driven on the calling thread so that a read timeout and
// an abort from another thread take effect at once.
#include "platform/curl_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "platform/exceptions.h"
#include "platform/keep_alive.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

namespace {

// The receive buffer of a transfer (the library's default is 16 KB).
constexpr long kReceiveBufferBytes = 256 * 1024;

// Runs HTTP and FTP transfers on the calling thread and hands what arrives to the caller's
// callbacks. The client's operations describe their request in a small set-up function; Run resets
// the reused easy handle, applies the options and drives the multi handle until the transfer ends.
// From inside that loop the library calls OnHeader, OnWrite, OnProgress and OnDebug, which leave
// their findings in TImpl, and Run turns these into an exception or a plain return. An abort from
// another thread sets a flag and wakes the loop. The URL functions parse, rebuild and redact URLs.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string LowerCase(std::string iText) {
  for (char& c : iText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return iText;
}

std::string Trimmed(std::string_view iText) {
  size_t first = 0, last = iText.size();
  while (first < last && std::isspace(static_cast<unsigned char>(iText[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(iText[last - 1]))) --last;
  return std::string(iText.substr(first, last - first));
}

// The URL as the library gets it: no credentials, the scheme in lower case.
std::string CleanURL(const std::string& iURL) {
  std::string url = URLWithoutUserInfo(iURL);
  const size_t colon = url.find(':');
  if (colon != std::string::npos) url = LowerCase(url.substr(0, colon)) + url.substr(colon);
  return url;
}

// Clients may be made on several threads; call_once lets one of them initialise the library while
// the others wait.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

namespace {

// Where the authority of iURL lies, as the URL parser finds it: after "scheme:" and one to three
// slashes, up to the first "/", "?", "#" or control character. False when iURL has no such part.
bool FindAuthority(std::string_view iURL, size_t& oStart, size_t& oEnd) {
  const size_t colon = iURL.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(iURL[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  size_t start = colon + 1;
  size_t slashes = 0;
  while (start < iURL.size() && iURL[start] == '/') ++start, ++slashes;
  // "host:80/x" ends here: "host" could be a scheme, but no slash follows its colon.
  if (slashes < 1 || slashes > 3) return false;
  size_t end = start;
  while (end < iURL.size()) {
    const unsigned char c = static_cast<unsigned char>(iURL[end]);
    if (c == '/' || c == '?' || c == '#' || c < 0x20 || c == 0x7F) break;
    ++end;
  }
  oStart = start;
  oEnd = end;
  return true;
}

bool IsControlByte(char iChar) {
  // Without the cast a byte from 0x80 up could be negative and count as below 0x20, and UTF-8 text
  // would be taken for control characters.
  const unsigned char c = static_cast<unsigned char>(iChar);
  return c < 0x20 || c == 0x7F;
}

// Query parameters whose values are secrets in the protocols we speak (the streaming servers'
// "pass", tokens of stream providers).
bool IsSecretQueryKey(std::string_view iKey) {
  static constexpr std::string_view kSecretKeys[] = {"pass",  "passwd", "password", "pwd",         "secret",
                                                     "token", "key",    "apikey",   "api_key",     "auth",
                                                     "sig",   "signature", "access_token", "session"};
  // The whole name is compared, in any case: "PASS" is secret, "bypass" is not.
  std::string key(iKey);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view secret : kSecretKeys)
    if (key == secret) return true;
  return false;
}

// iQuery ("a=1&pass=x") with the values of secret parameters replaced by "***".
std::string QueryForText(std::string_view iQuery) {
  std::string out;
  size_t at = 0;
  // A trailing "&" leaves at equal to the size; the empty last pair is then appended and the loop
  // ends, so "a=1&" keeps its "&".
  while (at <= iQuery.size()) {
    size_t end = iQuery.find('&', at);
    if (end == std::string_view::npos) end = iQuery.size();
    const std::string_view pair = iQuery.substr(at, end - at);
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && IsSecretQueryKey(pair.substr(0, equals))) {
      out.append(pair.substr(0, equals + 1));
      out += "***";
    } else {
      out.append(pair);
    }
    if (end == iQuery.size()) break;
    out += '&';
    at = end + 1;
  }
  return out;
}

// "Invalid URL: %s" for a URL that did not parse: its query, wherever it seems to start, stays out.
std::string InvalidURLText(const std::string& iURL) {
  return Format(Tr("Invalid URL: %s"), URLForText(std::string_view(iURL).substr(0, iURL.find('?'))).c_str());
}

}  // namespace

std::string URLWithoutUserInfo(const std::string& iURL) {
  size_t start = 0, end = 0;
  if (!FindAuthority(iURL, start, end) || end == start) return iURL;
  const size_t at = iURL.rfind('@', end - 1);
  if (at == std::string::npos || at < start) return iURL;
  return iURL.substr(0, start) + iURL.substr(at + 1);
}

std::string URLForText(std::string_view iURL) {
  std::string url = URLWithoutUserInfo(std::string(iURL));
  // The query's secret values, up to the fragment.
  const size_t question = url.find('?');
  if (question != std::string::npos) {
    const size_t hash = url.find('#', question);
    const size_t queryEnd = hash == std::string::npos ? url.size() : hash;
    url = url.substr(0, question + 1) + QueryForText(std::string_view(url).substr(question + 1, queryEnd - question - 1)) +
          url.substr(queryEnd);
  }
  if (std::none_of(url.begin(), url.end(), IsControlByte)) return url;
  std::string out;
  out.reserve(url.size() + 8);
  for (char c : url) {
    if (!IsControlByte(c)) {
      out += c;
      continue;
    }
    // U+2400 + code (U+2421 for DEL) in UTF-8.
    const unsigned code = c == 0x7F ? 0x21 : static_cast<unsigned char>(c);
    // The first two bytes are the same for all these symbols, and the code goes into the third: a
    // line feed (0x0A) becomes E2 90 8A, which is U+240A.
    out += "\xE2\x90";
    out += static_cast<char>(0x80 + code);
  }
  return out;
}

// Rejects the URL before the library parses it. The message shows the URL through URLForText, so a
// line feed in it appears as a symbol and does not break the message's line.
void CheckURLCharacters(std::string_view iURL) {
  if (std::any_of(iURL.begin(), iURL.end(), IsControlByte))
    throw EMessage(Format(Tr("The URL %s holds a control character."), URLForText(iURL).c_str()));
}

TURLParts ParseURL(const std::string& iURL) {
  CURLU* url = curl_url();
  if (url == nullptr) throw std::bad_alloc();
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(url, curl_url_cleanup);
  CheckURLCharacters(iURL);
  // The flag accepts schemes this build of the library cannot transfer, so parsing alone does not
  // mean that a URL can be fetched; Run limits the protocols separately.
  if (curl_url_set(url, CURLUPART_URL, iURL.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    throw EMessage(InvalidURLText(iURL));
  // A part that is missing or cannot be read gives an empty string, so callers cannot tell a
  // missing part from an empty one. The library allocates the text, hence curl_free on both paths.
  auto get = [&](CURLUPart iPart, unsigned iFlags) {
    std::string value;
    char* text = nullptr;
    if (curl_url_get(url, iPart, &text, iFlags) == CURLUE_OK && text != nullptr) value = text;
    curl_free(text);
    return value;
  };
  TURLParts parts;
  parts.Scheme = LowerCase(get(CURLUPART_SCHEME, 0));
  parts.User = get(CURLUPART_USER, CURLU_URLDECODE);
  parts.Password = get(CURLUPART_PASSWORD, CURLU_URLDECODE);
  parts.Host = get(CURLUPART_HOST, 0);
  // Without a flag for the default port this stays empty unless the URL names a port.
  parts.Port = get(CURLUPART_PORT, 0);
  parts.Path = get(CURLUPART_PATH, CURLU_URLDECODE);
  // Left escaped, unlike the path: decoding "a=1%262" would turn the "%26" into a "&" that
  // separates parameters.
  parts.Query = get(CURLUPART_QUERY, 0);
  return parts;
}

std::string ReplaceURLQuery(const std::string& iURL, const std::string& iQuery, const std::string& iPath) {
  CURLU* url = curl_url();
  if (url == nullptr) throw std::bad_alloc();
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(url, curl_url_cleanup);
  CheckURLCharacters(iURL);
  bool ok = curl_url_set(url, CURLUPART_URL, iURL.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_set(url, CURLUPART_USER, nullptr, 0) == CURLUE_OK &&
            curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0) == CURLUE_OK &&
            curl_url_set(url, CURLUPART_OPTIONS, nullptr, 0) == CURLUE_OK;
  if (ok && !iPath.empty()) ok = curl_url_set(url, CURLUPART_PATH, iPath.c_str(), 0) == CURLUE_OK;
  // The query goes on unchanged: the library would rewrite its escapes ("%2F" as "%2f").
  char* fragment = nullptr;
  // A URL without a fragment gives an error code here, which is no failure of the whole call.
  if (curl_url_get(url, CURLUPART_FRAGMENT, &fragment, 0) != CURLUE_OK) fragment = nullptr;
  const std::string hash = fragment != nullptr ? std::string("#") + fragment : std::string();
  curl_free(fragment);
  // Both parts are removed before the URL is written out, so that the new query can be appended as
  // it stands, with the fragment behind it.
  ok = ok && curl_url_set(url, CURLUPART_QUERY, nullptr, 0) == CURLUE_OK &&
       curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0) == CURLUE_OK;
  char* text = nullptr;
  if (!ok || curl_url_get(url, CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr)
    throw EMessage(InvalidURLText(iURL));
  std::string result = text;
  curl_free(text);
  if (!iQuery.empty()) result += "?" + iQuery;
  return result + hash;
}

// Takes the path unescaped, unlike ReplaceURLQuery: "a b" gets a leading slash and becomes
// "/a%20b". An empty port is left out of the URL.
std::string BuildURL(const std::string& iScheme, const std::string& iHost, const std::string& iPort,
                     const std::string& iPath) {
  CURLU* url = curl_url();
  if (url == nullptr) throw std::bad_alloc();
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(url, curl_url_cleanup);
  const std::string path = iPath.empty() || iPath[0] != '/' ? "/" + iPath : iPath;
  bool ok = curl_url_set(url, CURLUPART_SCHEME, iScheme.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_set(url, CURLUPART_HOST, iHost.c_str(), 0) == CURLUE_OK &&
            curl_url_set(url, CURLUPART_PATH, path.c_str(), CURLU_URLENCODE) == CURLUE_OK;
  if (ok && !iPort.empty()) ok = curl_url_set(url, CURLUPART_PORT, iPort.c_str(), 0) == CURLUE_OK;
  char* text = nullptr;
  if (!ok || curl_url_get(url, CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr)
    throw EMessage(Format(Tr("Invalid URL: %s://%s:%s%s"), iScheme.c_str(), iHost.c_str(), iPort.c_str(), path.c_str()));
  std::string result = text;
  curl_free(text);
  return result;
}

// Names are compared without regard to case. When a header occurs more than once the first one
// counts, and a missing header gives the same empty string as an empty value.
std::string THTTPResponse::Header(std::string_view iName) const {
  const std::string name = LowerCase(std::string(iName));
  for (const auto& [key, value] : Headers)
    if (LowerCase(key) == name) return value;
  return {};
}


// ---- the transfer ----------------------------------------------------------------------------------

struct TCurlClient::TImpl {
  CURL* Easy = nullptr;
  // Keeps the connections open between transfers, so a later transfer to the same host can reuse
  // one.
  CURLM* Multi = nullptr;
  // Set by Abort, possibly from another thread. Nothing resets it, so each later transfer of this
  // client ends with EAbort as well.
  std::atomic<bool> Aborted{false};
  char ErrorBuffer[CURL_ERROR_SIZE] = {};

  // The state of the running transfer, touched on the transferring thread only.
  const TTransferEvents* Events = nullptr;
  THTTPResponse Response;
  bool IsHTTP = false;
  bool HasCredentials = false;
  bool ResponseReported = false;
  bool StatusRefused = false;
  int64_t Received = 0;  // body bytes of the final response
  bool ExcessFound = false;  // the library cut a body longer than its announced length
  // An exception from a caller's callback must not pass through the library's C code. The library
  // callbacks store it here and stop the transfer, and Run rethrows it.
  std::exception_ptr HandlerError;
  // The time of the last header, body data or upload progress; the read timeout counts from here,
  // not from the start of the transfer.
  int64_t LastActivity = 0;
  // The upload total last seen, from which OnProgress works out the step to report.
  curl_off_t Uploaded = 0;
  bool CollectErrorBody = false;
  std::string ErrorBody;  // the first bytes of an error reply's body, when collected
  int64_t Transfers = 0;
  int64_t Connections = 0;

  TImpl() {
    GlobalInit();
    Easy = curl_easy_init();
    Multi = curl_multi_init();
    // The destructor does not run for an object whose constructor throws, so whichever handle was
    // made is released here.
    if (Easy == nullptr || Multi == nullptr) {
      if (Easy) curl_easy_cleanup(Easy);
      if (Multi) curl_multi_cleanup(Multi);
      throw EMessage("Cannot initialise the HTTP library");
    }
  }
  ~TImpl() {
    curl_multi_cleanup(Multi);
    curl_easy_cleanup(Easy);
  }

  bool StatusIsSuccess() const { return Response.Status >= 200 && Response.Status <= 299; }

  // The final response's headers go to the caller, with the length the library itself reads the
  // body by (-1 when it reads to the end: chunked, or no length).
  void ReportResponse() {
    // Set before the callback, so that a handler that throws is not called a second time for the
    // same transfer.
    ResponseReported = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    Response.ContentLength = length >= 0 ? static_cast<int64_t>(length) : -1;
    if (Events->OnResponse) Events->OnResponse(Response);
  }

  std::string LengthMismatchText() const {
    return Format(Tr("The server announced %lld bytes and sent %lld"), static_cast<long long>(Response.ContentLength),
                  static_cast<long long>(Received));
  }

  static size_t OnHeader(char* iBuffer, size_t iSize, size_t iCount, void* iUser) {
    auto& self = *static_cast<TImpl*>(iUser);
    const size_t count = iSize * iCount;
    // For FTP the server's reply lines arrive here too; they count as activity and are not parsed.
    self.LastActivity = NowMs();
    if (!self.IsHTTP) return count;
    const std::string line = Trimmed(std::string_view(iBuffer, count));
    if (line.rfind("HTTP/", 0) == 0) {
      // Each response (an interim one, an authentication challenge, the final one) starts afresh.
      self.Response = {};
      self.Response.StatusLine = line;
      const size_t blank = line.find(' ');
      // "HTTP/1.1 404 Not Found" gives 404, as atoi stops at the blank after the number; a line
      // without a blank leaves the status as it was reset.
      if (blank != std::string::npos) self.Response.Status = std::atoi(line.c_str() + blank + 1);
      return count;
    }
    const size_t colon = line.find(':');
    // The blank line that ends the headers has no colon and is passed over here.
    if (colon == std::string::npos) return count;
    std::string name = Trimmed(std::string_view(line).substr(0, colon));
    std::string value = Trimmed(std::string_view(line).substr(colon + 1));
    // The length is not read here: a line the library reads otherwise (a stray CR before the name,
    // a transfer encoding beside it) would announce a length the transfer does not have.
    if (LowerCase(name) == "transfer-encoding" && LowerCase(value).find("chunked") != std::string::npos)
      self.Response.Chunked = true;
    self.Response.Headers.emplace_back(std::move(name), std::move(value));
    return count;
  }

  // Returning anything but count makes the library stop with a write error. Before each return of
  // 0 the cause is already held in Aborted, StatusRefused or HandlerError, where Run finds it.
  static size_t OnWrite(char* iData, size_t iSize, size_t iCount, void* iUser) {
    auto& self = *static_cast<TImpl*>(iUser);
    const size_t count = iSize * iCount;
    self.LastActivity = NowMs();
    if (self.Aborted.load()) return 0;
    try {
      if (self.IsHTTP) {
        if (!self.StatusIsSuccess()) {
          // The body of a challenge that the library answers with the credentials is not ours.
          if ((self.Response.Status == 401 || self.Response.Status == 407) && self.HasCredentials) return count;
          if (self.CollectErrorBody && self.Response.Status >= 400) {
            constexpr size_t kErrorBodyLimit = 64 * 1024;
            // The inner minimum keeps the subtraction from wrapping below zero. With 60 KB held, a
            // piece of 10 KB adds 4 KB; later pieces add nothing but are still accepted, so the
            // reply is read to its end.
            self.ErrorBody.append(iData, std::min(count, kErrorBodyLimit - std::min(kErrorBodyLimit, self.ErrorBody.size())));
            return count;
          }
          self.StatusRefused = true;
          return 0;
        }
        // Waits for the first body bytes of a successful reply, so interim replies, challenges and
        // refused ones are not reported from here.
        if (!self.ResponseReported) self.ReportResponse();
        // More than the library itself takes as announced: an error, never a silent cut.
        self.Received += static_cast<int64_t>(count);
        if (self.Response.ContentLength >= 0 && self.Received > self.Response.ContentLength)
          throw EMessage(self.LengthMismatchText());
      }
      // The check above comes first, so the piece that goes over the announced length never
      // reaches the caller.
      if (self.Events->OnData) self.Events->OnData(iData, count);
      if (self.Events->OnWork) self.Events->OnWork(tdRead, static_cast<int64_t>(count));
    } catch (...) {
      self.HandlerError = std::current_exception();
      return 0;
    }
    KeepAlive();
    return count;
  }

  // The library reads a body only as far as its announced length and says so in its trace alone.
  static int OnDebug(CURL*, curl_infotype iType, char* iText, size_t iSize, void* iUser) {
    constexpr std::string_view kExcess = "Excess found";
    // The trace text comes with a length and need not end in a zero byte, hence the view; only its
    // beginning is compared.
    if (iType == CURLINFO_TEXT && std::string_view(iText, iSize).substr(0, kExcess.size()) == kExcess)
      static_cast<TImpl*>(iUser)->ExcessFound = true;
    return 0;
  }

  static int OnProgress(void* iUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t iUploaded) {
    auto& self = *static_cast<TImpl*>(iUser);
    // A result other than 0 stops the transfer. The library calls this even while no data flows,
    // so an abort does not have to wait for the next body bytes.
    if (self.Aborted.load() || self.HandlerError) return 1;
    if (iUploaded > self.Uploaded) {
      // The library gives totals, the caller gets steps: totals of 1000 and then 1500 are reported
      // as 1000 and 500.
      const int64_t step = iUploaded - self.Uploaded;
      self.Uploaded = iUploaded;
      self.LastActivity = NowMs();
      try {
        if (self.Events->OnWork) self.Events->OnWork(tdWrite, step);
      } catch (...) {
        self.HandlerError = std::current_exception();
        return 1;
      }
      KeepAlive();
    }
    return 0;
  }

  std::string ErrorText(CURLcode iResult) const {
    // The buffer holds the more detailed text but may stay empty; the general text for the code
    // then takes its place.
    std::string text = ErrorBuffer[0] != '\0' ? Trimmed(ErrorBuffer) : std::string(curl_easy_strerror(iResult));
    if (iResult == CURLE_PEER_FAILED_VERIFICATION || iResult == CURLE_SSL_CACERT_BADFILE)
      return Format(Tr("TLS certificate verification failed: %s"), text.c_str());
    return text;
  }

  // Runs one transfer that iSetUp has described; raises as TCurlClient's operations say.
  void Run(const TCurlOptions& iOptions, const std::string& iURL, bool iHTTP, const TTransferEvents& iEvents,
           const std::vector<std::string>& iHeaders, const std::function<void(CURL*)>& iSetUp) {
    if (Aborted.load()) throw EAbort();
    // Raises for a URL that does not parse, before any state of the previous transfer is touched.
    const TURLParts parts = ParseURL(iURL);
    const std::string url = CleanURL(iURL);
    const std::string user = !iOptions.UserName.empty() ? iOptions.UserName : parts.User;
    // Tests the user name, not the password, so that name and password come from the same source:
    // a password in the URL is never paired with the name from the options.
    const std::string password = !iOptions.UserName.empty() ? iOptions.Password : parts.Password;

    // Forgets all options of the previous transfer, including pointers to its body, form or
    // headers, but keeps open connections. Whatever a transfer needs must therefore be set again
    // below.
    curl_easy_reset(Easy);
    Events = &iEvents;
    Response = {};
    IsHTTP = iHTTP;
    HasCredentials = !user.empty();
    ResponseReported = false;
    StatusRefused = false;
    Received = 0;
    ExcessFound = false;
    HandlerError = nullptr;
    Uploaded = 0;
    CollectErrorBody = iHTTP && iOptions.ErrorBodyInMessage;
    ErrorBody.clear();
    ErrorBuffer[0] = '\0';

    curl_easy_setopt(Easy, CURLOPT_URL, url.c_str());
    // Get on an "ftp:" URL, or FtpGet on an "http:" one, is refused by the library because of this
    // list.
    curl_easy_setopt(Easy, CURLOPT_PROTOCOLS_STR, iHTTP ? "http,https" : "ftp");
    // Keeps the library from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
    // A reply of some tens of kilobytes (a database listing) is taken in one read instead of one per 16 KB.
    curl_easy_setopt(Easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(Easy, CURLOPT_ERRORBUFFER, ErrorBuffer);
    if (iHTTP && iOptions.FollowRedirects) {
      // The library sends the credentials to the first host only (no CURLOPT_UNRESTRICTED_AUTH).
      curl_easy_setopt(Easy, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(Easy, CURLOPT_MAXREDIRS, 10L);
      // A redirect cannot lead from HTTP to another kind of protocol.
      curl_easy_setopt(Easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    } else {
      curl_easy_setopt(Easy, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (!iOptions.UserAgent.empty()) curl_easy_setopt(Easy, CURLOPT_USERAGENT, iOptions.UserAgent.c_str());
    if (iOptions.ConnectTimeoutMs > 0) curl_easy_setopt(Easy, CURLOPT_CONNECTTIMEOUT_MS, long(iOptions.ConnectTimeoutMs));
    curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYPEER, iOptions.VerifyTLS ? 1L : 0L);
    // 2 asks for a certificate that names the host; the line above checks only that its issuer is
    // trusted.
    curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYHOST, iOptions.VerifyTLS ? 2L : 0L);
    if (!iOptions.CAFile.empty()) curl_easy_setopt(Easy, CURLOPT_CAINFO, iOptions.CAFile.c_str());
    if (!user.empty()) {
      curl_easy_setopt(Easy, CURLOPT_USERNAME, user.c_str());
      curl_easy_setopt(Easy, CURLOPT_PASSWORD, password.c_str());
      // The server's challenge says which scheme it wants; the library answers it. Basic would send
      // the password readable by anyone on the way: only under TLS, unless the options allow it.
      const bool tls = url.rfind("https:", 0) == 0;
      // Gives three cases. If Basic is allowed and wanted at once, the password goes with the
      // first request; if merely allowed, the library picks from what the server offers; otherwise
      // it picks among the schemes other than Basic. In the last two a 401 reply may come first,
      // whose body OnWrite swallows.
      const bool basic = tls || iOptions.BasicAuthWithoutTLS;
      // Basic alone is what the library sends unasked.
      if (iHTTP)
        curl_easy_setopt(Easy, CURLOPT_HTTPAUTH,
                         basic && iOptions.BasicAtOnce ? CURLAUTH_BASIC : basic ? CURLAUTH_ANY : CURLAUTH_ANYSAFE);
    }
    if (iHTTP) curl_easy_setopt(Easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(Easy, CURLOPT_HEADERFUNCTION, &TImpl::OnHeader);
    curl_easy_setopt(Easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &TImpl::OnWrite);
    curl_easy_setopt(Easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(Easy, CURLOPT_XFERINFOFUNCTION, &TImpl::OnProgress);
    curl_easy_setopt(Easy, CURLOPT_XFERINFODATA, this);
    // The library calls OnProgress only when its progress reports are switched on.
    curl_easy_setopt(Easy, CURLOPT_NOPROGRESS, 0L);
    if (iHTTP) {
      curl_easy_setopt(Easy, CURLOPT_DEBUGFUNCTION, &TImpl::OnDebug);
      curl_easy_setopt(Easy, CURLOPT_DEBUGDATA, this);
      // OnDebug is called only in verbose mode; with it set, the trace goes there and not to the
      // standard error output.
      curl_easy_setopt(Easy, CURLOPT_VERBOSE, 1L);
    }
    curl_slist* headers = nullptr;
    for (const std::string& header : iOptions.Headers) headers = curl_slist_append(headers, header.c_str());
    for (const std::string& header : iHeaders) headers = curl_slist_append(headers, header.c_str());
    // The library keeps a pointer to the list and makes no copy, so it must outlive the transfer.
    // It is declared before the TRemove below and thus freed after the handle has left Multi.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerGuard(headers, curl_slist_free_all);
    if (iHTTP && headers != nullptr) curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, headers);
    // Comes after the general options, so an operation can override them.
    if (iSetUp) iSetUp(Easy);

    if (curl_multi_add_handle(Multi, Easy) != CURLM_OK) throw EMessage("Cannot start the transfer");
    // Takes the handle out on every way from here, exceptions included; a handle still in Multi
    // could not be added for the next transfer.
    struct TRemove {
      TImpl& Self;
      ~TRemove() { curl_multi_remove_handle(Self.Multi, Self.Easy); }
    } remove{*this};

    bool timedOut = false;
    // The read timeout starts here, so it also covers connecting and waiting for the first header.
    LastActivity = NowMs();
    for (;;) {
      int running = 0;
      const CURLMcode code = curl_multi_perform(Multi, &running);
      if (code != CURLM_OK) throw EMessage(curl_multi_strerror(code));
      if (running == 0 || Aborted.load() || HandlerError) break;
      // An upper limit for one sleep in milliseconds; data on the connection or the wake-up from
      // Abort ends it sooner.
      int wait = 50;
      if (iOptions.ReadTimeoutMs > 0) {
        const int64_t left = LastActivity + iOptions.ReadTimeoutMs - NowMs();
        if (left <= 0) {
          timedOut = true;
          break;
        }
        // With 20 ms left until the timeout the sleep is 20 ms, not 50.
        wait = static_cast<int>(std::min<int64_t>(wait, left));
      }
      curl_multi_poll(Multi, nullptr, 0, wait, nullptr);
    }
    // Stays CURLE_OK when the loop was left early, as no finished message exists then. The checks
    // for abort, handler error and timeout must therefore come before any use of the result.
    CURLcode result = CURLE_OK;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(Multi, &left))
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    long connects = 0;
    // Counts 0 for a transfer that reused a connection, so Connections falls behind Transfers when
    // reuse works.
    if (curl_easy_getinfo(Easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) Connections += connects;
    ++Transfers;

    if (Aborted.load()) throw EAbort();
    if (HandlerError) std::rethrow_exception(HandlerError);
    if (timedOut) throw EMessage(Tr("Read timed out."));
    const bool errorReply = CollectErrorBody && Response.Status >= 400;
    // Three ways to a refused status: OnWrite stopped the body, the body was collected for the
    // message, or a reply such as 304 ended without a body and OnWrite never ran.
    if (iHTTP && (StatusRefused || errorReply || (result == CURLE_OK && !StatusIsSuccess()))) {
      std::string status = Response.StatusLine.empty() ? Format("HTTP status %d", Response.Status) : Response.StatusLine;
      const std::string location = Response.Header("Location");
      // Reached for a redirect that was not followed; the target is named through URLForText,
      // without credentials or secret query values.
      if (Response.Status >= 300 && Response.Status <= 399 && !location.empty())
        status = Format(Tr("%s: the redirect to %s was refused"), status.c_str(), URLForText(location).c_str());
      if (errorReply && !ErrorBody.empty()) status += ": " + ErrorBody;
      throw EMessage(status);
    }
    // The connection ended before the announced length; the text with both numbers says more than
    // the library's own.
    if (iHTTP && result == CURLE_PARTIAL_FILE && Response.ContentLength >= 0) throw EMessage(LengthMismatchText());
    if (result != CURLE_OK) throw EMessage(ErrorText(result));
    // A successful reply without a body, such as 204, never reached OnWrite, so its headers are
    // reported now.
    if (iHTTP && !ResponseReported) ReportResponse();
    if (iHTTP && Response.ContentLength >= 0 && Received != Response.ContentLength) throw EMessage(LengthMismatchText());
    // By now OnData has already had the body, so this exception is what tells the caller that the
    // server sent more.
    if (iHTTP && ExcessFound)
      throw EMessage(Format(Tr("The server sent more than the %lld bytes it announced"),
                            static_cast<long long>(Response.ContentLength)));
  }
};

TCurlClient::TCurlClient() : fImpl(std::make_unique<TImpl>()) {}

TCurlClient::~TCurlClient() = default;

void TCurlClient::Get(const std::string& iURL, const TTransferEvents& iEvents) {
  fImpl->Run(fOptions, iURL, true, iEvents, {}, [](CURL* iEasy) { curl_easy_setopt(iEasy, CURLOPT_HTTPGET, 1L); });
}

void TCurlClient::Post(const std::string& iURL, std::string_view iBody, const std::string& iContentType,
                       const TTransferEvents& iEvents) {
  Send("POST", iURL, iBody, iContentType, iEvents);
}

void TCurlClient::Send(const std::string& iMethod, const std::string& iURL, std::optional<std::string_view> iBody,
                       const std::string& iContentType, const TTransferEvents& iEvents) {
  // Accepts capital letters only, so "get" is refused, and so is a blank or line break that would
  // change the request line.
  if (iMethod.empty() || !std::all_of(iMethod.begin(), iMethod.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); }))
    throw EMessage(Format(Tr("Invalid method: %s"), iMethod.c_str()));
  std::vector<std::string> headers;
  if (iBody) {
    headers.push_back("Content-Type: " + iContentType);
    // No "Expect: 100-continue" round trip before the body.
    headers.push_back("Expect:");
  }
  fImpl->Run(fOptions, iURL, true, iEvents, headers, [&](CURL* iEasy) {
    if (iBody) {
      curl_easy_setopt(iEasy, CURLOPT_POST, 1L);
      // The library keeps the pointer and does not copy the body. That holds because Run returns
      // only when the transfer is over.
      curl_easy_setopt(iEasy, CURLOPT_POSTFIELDS, iBody->data());
      curl_easy_setopt(iEasy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(iBody->size()));
    } else if (iMethod == "HEAD") {
      // Tells the library to expect no body; with the method's name alone it would wait for the
      // length the headers announce.
      curl_easy_setopt(iEasy, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(iEasy, CURLOPT_HTTPGET, 1L);
    }
    // Changes only the word sent: PUT with a body runs as a POST under another name, DELETE
    // without one as a GET.
    if (iMethod != "GET" && iMethod != "POST" && iMethod != "HEAD")
      curl_easy_setopt(iEasy, CURLOPT_CUSTOMREQUEST, iMethod.c_str());
  });
}

void TCurlClient::PostForm(const std::string& iURL, const std::vector<TCurlFormPart>& iParts,
                           const TTransferEvents& iEvents) {
  curl_mime* mime = curl_mime_init(fImpl->Easy);
  if (mime == nullptr) throw std::bad_alloc();
  // Frees the form after Run has returned, as the library reads the parts during the transfer.
  std::unique_ptr<curl_mime, void (*)(curl_mime*)> guard(mime, curl_mime_free);
  for (const TCurlFormPart& part : iParts) {
    curl_mimepart* field = curl_mime_addpart(mime);
    if (field == nullptr) throw std::bad_alloc();
    curl_mime_name(field, part.Name.c_str());
    // A path takes precedence over Data. The file's contents are read while sending, and its own
    // name is sent unless FileName gives another.
    if (!part.FilePath.empty()) {
      if (curl_mime_filedata(field, part.FilePath.c_str()) != CURLE_OK)
        throw EMessage(Format(Tr("Cannot open file %s"), part.FilePath.c_str()));
      if (!part.FileName.empty()) curl_mime_filename(field, part.FileName.c_str());
    } else {
      // The library copies these bytes and takes their length, so they may hold zero bytes.
      curl_mime_data(field, part.Data.data(), part.Data.size());
      if (!part.FileName.empty()) curl_mime_filename(field, part.FileName.c_str());
    }
    if (!part.ContentType.empty()) curl_mime_type(field, part.ContentType.c_str());
    if (!part.Headers.empty()) {
      curl_slist* headers = nullptr;
      for (const std::string& header : part.Headers) headers = curl_slist_append(headers, header.c_str());
      curl_mime_headers(field, headers, 1);  // the part owns them
    }
  }
  fImpl->Run(fOptions, iURL, true, iEvents, {"Expect:"}, [&](CURL* iEasy) { curl_easy_setopt(iEasy, CURLOPT_MIMEPOST, mime); });
}

// With the HTTP flag false the status and length checks do not apply and OnResponse is never
// called; the library's result alone decides. Text mode is switched off so that the bytes arrive
// unconverted.
void TCurlClient::FtpGet(const std::string& iURL, const TTransferEvents& iEvents) {
  fImpl->Run(fOptions, iURL, false, iEvents, {}, [](CURL* iEasy) {
    curl_easy_setopt(iEasy, CURLOPT_FTP_USE_EPSV, 1L);
    curl_easy_setopt(iEasy, CURLOPT_TRANSFERTEXT, 0L);
  });
}

void TCurlClient::Abort() {
  // Stored before the wake-up, so that the loop finds the flag set when its sleep ends.
  fImpl->Aborted.store(true);
  curl_multi_wakeup(fImpl->Multi);
}

bool TCurlClient::Aborted() const { return fImpl->Aborted.load(); }

// Refers to the client's own state, which the next transfer overwrites; copy it to keep it.
const THTTPResponse& TCurlClient::Response() const { return fImpl->Response; }

int64_t TCurlClient::TransfersMade() const { return fImpl->Transfers; }

int64_t TCurlClient::ConnectionsMade() const { return fImpl->Connections; }

}  // namespace tarvok
