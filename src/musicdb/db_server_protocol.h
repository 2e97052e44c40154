// The wire rules that the database server and its client connection share: constants, the query
// and download-path encodings, the JSON bodies, the routes the server answers itself, the version
// texts, the file-name header of a download and the check of a storage-relative path.
//
//   DBServerBaseURL("studio", 8840, false);                       // "http://studio:8840/db"
//   EncodeQuery(NewStrings({"q=a b&c"}), "2");                    // "q=a+b%26c&station=2"
//   EncodeDownloadPath("Rock\\Song.mp3");                          // Base64 of "Rock/Song.mp3"
//   ClassifyDBServerRequest("GET", "/db/files/3/QQ==").Route;     // TDBServerRoute::Download
//   DBServerJSon(reply, true);                                     // indented, plain ASCII
//   ReadDBServerReply("GET", body);                                // null for an empty body
//
// Nothing here touches a socket: both sides use these pieces with the HTTP library of their choice.
// Every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "classes/interfaces.h"

namespace tarvok {

class IPersistentStorage;
class IStrings;

inline constexpr const char* kDBProtocolVersionHeader = "X-TarvokDB-ProtocolVersion";
inline constexpr const char* kDBServerPathPrefix = "/db";
inline constexpr int kDBServerHTTPPort = 8840;
inline constexpr int kDBServerHTTPSPort = 9840;
inline constexpr const char* kDBServerJSONContentType = "application/json";

// The protocol version as the header carries it: DBProtocolVersion in decimal.
std::string DBProtocolVersionText();

// "http://host:port/db", "https" with TLS; an IPv6 address is put in brackets.
std::string DBServerBaseURL(std::string_view iHost, int iPort, bool iTLS);
// The URL that downloads a file of a storage: base URL, "/files/", storage id, "/", encoded path.
std::string DBServerDownloadURL(std::string_view iBaseURL, std::string_view iStorage, std::string_view iRelativePath);

// ---- query -------------------------------------------------------------------------------------

// Form encoding of UTF-8 text: letters, digits and "-._~" kept, a space as "+", every other byte as
// "%" and two upper-case hex digits.
std::string FormEncode(std::string_view iText);
// The reverse: "+" is a space, "%" and two hex digits a byte; a "%" without two hex digits stays.
std::string FormDecode(std::string_view iText);
// The query of a request (without "?"): the "name=value" lines of iParameters with "station" set to
// iStation (an empty station removes it), each name and value form-encoded, joined by "&".
// iParameters may be null and is left unchanged.
std::string EncodeQuery(const TRef<IStrings>& iParameters, std::string_view iStation);
// The server's reading of a query: the pairs as "name=value" lines in their order, without
// "station", whose first value goes to oStation (empty when there is none).
TRef<IStrings> DecodeQuery(std::string_view iQuery, std::string& oStation);

// ---- download path -----------------------------------------------------------------------------

// A relative path of a storage as the download path carries it: "\" as "/", then Base64 of the
// UTF-8 bytes.
std::string EncodeDownloadPath(std::string_view iRelativePath);
// The relative path again, "/" as "\". Raises EMessage "Invalid filename" for text that is no
// Base64 (characters outside the alphabet, a length that is no multiple of four, misplaced "=").
std::string DecodeDownloadPath(std::string_view iEncoded);

// ---- bodies ------------------------------------------------------------------------------------

// The JSON text of a body: every character outside printable ASCII as "\uXXXX" (surrogate pairs
// above U+FFFF), so the body is plain ASCII; indented or compact. A null reference is "null".
std::string DBServerJSon(const TRef<IPersistentStorage>& iValue, bool iIndent);
// The result of a request from the body of its successful reply: a DELETE's reply is never read
// (null), an empty body is null, any other body must be JSON; EMessage "Invalid reply from database
// server" when it is not (an error page of a proxy must not read as "nothing found").
TRef<IPersistentStorage> ReadDBServerReply(std::string_view iMethod, const std::string& iBody);

// ---- routes ------------------------------------------------------------------------------------

enum class TDBServerRoute {
  NotFound,     // not below "/db/": 404
  Permissions,  // "/permissions/" (any method; only GET is served)
  Download,     // GET "/files/<storage>/<encoded path>"
  Upload,       // POST "/files/"
  Dispatcher,   // every other path: the request dispatcher of the served database
};

struct TDBServerRequestRoute {
  TDBServerRoute Route = TDBServerRoute::NotFound;
  std::string Path;         // the request path after "/db", beginning with "/"
  std::string Storage;      // Download: the storage id (decimal digits)
  std::string EncodedPath;  // Download: the encoded relative path
};

// Where a request goes, from its method and its path (without query). The comparisons are exact
// and case-sensitive; the download path must be the whole path.
TDBServerRequestRoute ClassifyDBServerRequest(std::string_view iMethod, std::string_view iPath);

// ---- version texts -----------------------------------------------------------------------------

// The client's error when a reply names another version.
std::string ClientProtocolMismatchText(std::string_view iReplyVersion);
// The body of the server's 400 reply to a request that names another version.
std::string ServerProtocolMismatchText(std::string_view iClientVersion);

// ---- downloads ---------------------------------------------------------------------------------

// The value of the "Content-Disposition" header of a download (RFC 6266): attachment, an ASCII
// stand-in name in quotes (no quote, backslash or control character in it), and the exact UTF-8
// name as filename*. iFileName is the last element of the file's path.
std::string ContentDispositionAttachment(std::string_view iFileName);

// The content type of a file by its extension (letter case ignored): the audio, picture and text
// types a library holds; "application/octet-stream" for any other.
std::string ContentTypeOfFileName(std::string_view iFileName);

// ---- authorization -----------------------------------------------------------------------------

// "Basic " and Base64 of "login:password".
std::string BasicAuthorization(std::string_view iLogin, std::string_view iPassword);
// Login and password of a Basic "Authorization" header; false (and nothing raised) for another
// scheme, bad Base64 or a decoded text without ":".
bool ParseBasicAuthorization(std::string_view iHeader, std::string& oLogin, std::string& oPassword);

// ---- storage paths -----------------------------------------------------------------------------

// Whether a path relative to a storage folder stays inside it: not empty, with "\" or "/" between
// its elements, none of them empty, "." or "..", not beginning with "." or a separator, no drive
// ("C:") and no NUL.
bool IsStorageRelativePath(std::string_view iPath);
// Raises EMessage "Invalid filename" unless IsStorageRelativePath.
void CheckStorageRelativePath(std::string_view iPath);

}  // namespace tarvok
