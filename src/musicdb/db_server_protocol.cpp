// The database server protocol's encodings, bodies, routes and texts, shared by server and client.
#include "musicdb/db_server_protocol.h"

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <utility>

#include "classes/persistent_json.h"
#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "musicdb/item_list_reply.h"
#include "platform/base64.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "playlist/db_connection.h"

namespace tarvok {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Plain ranges rather than isalnum, so the locale has no say and bytes from 0x80 up are never
// letters. The encoders and path checks below rely on that.
bool IsAsciiLetterOrDigit(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// -1 marks a character that is no hex digit. Lower case is read too, although AppendPercent writes
// upper case only.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte must come in unsigned: a negative char shifted right would index before kHexDigits. "&"
// is 0x26, so the digits 2 and 6 give "%26".
void AppendPercent(std::string& ioText, unsigned char c) {
  ioText += '%';
  ioText += kHexDigits[c >> 4];
  ioText += kHexDigits[c & 0x0F];
}

bool IsBase64Letter(char c) { return IsAsciiLetterOrDigit(static_cast<unsigned char>(c)) || c == '+' || c == '/'; }

// Base64 as the standard writes it, nothing skipped: whole groups of four, "=" only as the fill of
// the last one.
bool DecodeBase64Strictly(std::string_view iText, std::string& oBytes) {
  // An empty text passes here and decodes to nothing, so a caller that needs content tests for
  // that itself, as ParseBasicAuthorization does.
  if (iText.size() % 4 != 0) return false;
  // At most two "=" count as fill. A third one stays within the range checked below and fails
  // there, as "=" is not in the alphabet. For "QQ==" fill is 2 and only the two "Q" are checked.
  size_t fill = 0;
  while (fill < 2 && fill < iText.size() && iText[iText.size() - 1 - fill] == '=') ++fill;
  for (size_t i = 0; i + fill < iText.size(); ++i)
    if (!IsBase64Letter(iText[i])) return false;
  // Reached only after all checks, so oBytes keeps its old content when the answer is false.
  oBytes = Base64Decode(iText, TBase64Padding::EndsData);
  return true;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A name and a value of a "name=value" line; a line without "=" is a name alone.
std::pair<std::string, std::string> SplitPair(const std::string& iLine) {
  // Only the first "=" separates, so a value may hold more of them: "q=a=b" gives "q" and "a=b".
  const size_t equals = iLine.find('=');
  if (equals == std::string::npos) return {iLine, std::string()};
  return {iLine.substr(0, equals), iLine.substr(equals + 1)};
}

}  // namespace

std::string DBProtocolVersionText() { return std::to_string(DBProtocolVersion); }

std::string DBServerBaseURL(std::string_view iHost, int iPort, bool iTLS) {
  std::string host(iHost);
  // The port comes separately, so a colon in the host means an IPv6 address: "::1" becomes
  // "[::1]". A host already in brackets stays as it is.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return Format("%s://%s:%d%s", iTLS ? "https" : "http", host.c_str(), iPort, kDBServerPathPrefix);
}

std::string DBServerDownloadURL(std::string_view iBaseURL, std::string_view iStorage, std::string_view iRelativePath) {
  std::string url(iBaseURL);
  url += "/files/";
  url += iStorage;
  url += '/';
  // Only the path is encoded; the storage id goes in as given. ClassifyDBServerRequest recognizes
  // the result as a download only when that id is all decimal digits.
  url += EncodeDownloadPath(iRelativePath);
  return url;
}

// ---- query -------------------------------------------------------------------------------------

std::string FormEncode(std::string_view iText) {
  std::string result;
  // Room for the worst case, in which every byte becomes a three-character escape.
  result.reserve(iText.size() * 3);
  // Works byte by byte, so a character of several UTF-8 bytes gives one escape per byte: "é" (C3
  // A9) becomes "%C3%A9".
  for (char ch : iText) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (IsAsciiLetterOrDigit(c) || c == '-' || c == '.' || c == '_' || c == '~')
      result += ch;
    else if (c == ' ')
      result += '+';
    else
      AppendPercent(result, c);
  }
  return result;
}

std::string FormDecode(std::string_view iText) {
  std::string result;
  result.reserve(iText.size());
  for (size_t i = 0; i < iText.size(); ++i) {
    const char c = iText[i];
    if (c == '+') {
      result += ' ';
    } else if (c == '%' && i + 2 < iText.size() && HexValue(iText[i + 1]) >= 0 && HexValue(iText[i + 2]) >= 0) {
      // "%26" gives 2 * 16 + 6 = 38, the "&". The byte is not checked to be part of valid UTF-8.
      result += static_cast<char>(HexValue(iText[i + 1]) * 16 + HexValue(iText[i + 2]));
      i += 2;
    } else {
      result += c;
    }
  }
  return result;
}

std::string EncodeQuery(const TRef<IStrings>& iParameters, std::string_view iStation) {
  TRef<IStrings> parameters = iParameters ? iParameters->Clone() : NewStrings();
  parameters->SetValue("station", std::string(iStation));
  std::string query;
  for (int i = 0; i < parameters->GetCount(); ++i) {
    const auto [name, value] = SplitPair(parameters->GetItem(i));
    // Each pair adds at least its "=", so the query is empty only before the first pair and no "&"
    // leads or doubles.
    if (!query.empty()) query += '&';
    query += FormEncode(name);
    // Written even for a line that is a name alone, which therefore travels as "name=".
    query += '=';
    query += FormEncode(value);
  }
  return query;
}

TRef<IStrings> DecodeQuery(std::string_view iQuery, std::string& oStation) {
  oStation.clear();
  bool stationSeen = false;
  TRef<IStrings> result = NewStrings();
  size_t start = 0;
  // "<=" lets an empty query or a trailing "&" make one more pass with an empty pair, which is
  // skipped. After the last pair start is size + 1 and the loop ends: for "a=1&b=2" it takes the
  // values 0, 4 and 8.
  while (start <= iQuery.size()) {
    size_t end = iQuery.find('&', start);
    if (end == std::string_view::npos) end = iQuery.size();
    const std::string_view pair = iQuery.substr(start, end - start);
    if (!pair.empty()) {
      const size_t equals = pair.find('=');
      // The pair is split before decoding, so an escaped "%26" or "%3D" in a value is never taken
      // for a separator. Without "=" equals is npos and substr takes the whole pair as the name.
      const std::string name = FormDecode(pair.substr(0, equals));
      const std::string value = equals == std::string_view::npos ? std::string() : FormDecode(pair.substr(equals + 1));
      if (name == "station") {
        // The flag, not an empty oStation, tells whether a station was seen: "station=&station=2"
        // keeps the empty first value.
        if (!stationSeen) oStation = value;
        stationSeen = true;
      } else {
        result->Add(name + "=" + value);
      }
    }
    start = end + 1;
  }
  return result;
}

// ---- download path -----------------------------------------------------------------------------

std::string EncodeDownloadPath(std::string_view iRelativePath) {
  std::string path(iRelativePath);
  std::replace(path.begin(), path.end(), '\\', '/');
  return Base64Encode(path);
}

std::string DecodeDownloadPath(std::string_view iEncoded) {
  std::string path;
  // Only the encoding is checked here; whether the path stays inside its storage is for
  // CheckStorageRelativePath to answer.
  if (!DecodeBase64Strictly(iEncoded, path)) throw EMessage(Tr("Invalid filename"));
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// ---- bodies ------------------------------------------------------------------------------------

namespace {

// The code point of the UTF-8 sequence at iText[ioIndex], moving past it; an invalid byte (a stray
// continuation, an overlong form, a surrogate, beyond U+10FFFF, cut short) is U+FFFD, one per byte.
uint32_t NextCodePoint(std::string_view iText, size_t& ioIndex) {
  const unsigned char lead = static_cast<unsigned char>(iText[ioIndex]);
  size_t length = 0;
  uint32_t value = 0, least = 0;
  // C0 and C1 could only begin overlong forms, and leads above F4 only values beyond U+10FFFF, so
  // they keep length 0 like stray continuation bytes. ASCII keeps length 0 as well and would read
  // as U+FFFD: callers must handle bytes below 0x80 themselves.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  }
  if (length == 0 || ioIndex + length > iText.size()) {
    ++ioIndex;
    return 0xFFFD;
  }
  for (size_t k = 1; k < length; ++k) {
    const unsigned char c = static_cast<unsigned char>(iText[ioIndex + k]);
    if ((c & 0xC0) != 0x80) {
      // Only the lead byte is passed, so the byte that broke the sequence is read afresh: C3 41
      // gives U+FFFD and then "A".
      ++ioIndex;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: for C3 A9, 0x03 shifted left by 6 is 0xC0, and with
    // 0x29 that makes 0xE9, "é".
    value = (value << 6) | (c & 0x3F);
  }
  // least is the smallest value that needs this length, which exposes overlong forms: E0 80 AF
  // yields 0x2F, below 0x800. The surrogate range catches sequences such as ED A0 80.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++ioIndex;
    return 0xFFFD;
  }
  ioIndex += length;
  return value;
}

// Writes exactly four digits, so iUnit must not exceed 0xFFFF; higher bits would be lost. The
// caller splits larger code points into surrogates first.
void AppendUnicodeEscape(std::string& ioText, uint32_t iUnit) {
  ioText += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) ioText += kHexDigits[(iUnit >> shift) & 0x0F];
}

// Also handed to TItemListReply::FlatJSon by DBServerJSon, so a change to the escaping here
// reaches the flat listings as well as the bodies made by TBodyWriter.
void AppendEscapedString(std::string& ioText, std::string_view iValue) {
  ioText += '"';
  for (size_t i = 0; i < iValue.size();) {
    // Runs of plain characters go in at once.
    size_t end = i;
    while (end < iValue.size()) {
      const unsigned char c = static_cast<unsigned char>(iValue[end]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
      ++end;
    }
    ioText.append(iValue.data() + i, end - i);
    i = end;
    // The plain run may have reached the end of the value; reading iValue[i] would then go past
    // it.
    if (i == iValue.size()) break;
    const unsigned char c = static_cast<unsigned char>(iValue[i]);
    if (c == '"' || c == '\\') {
      ioText += '\\';
      ioText += static_cast<char>(c);
      ++i;
      continue;
    }
    // What is left is a control character, DEL or a byte from 0x80 up. The first two are their own
    // code and need the explicit step; NextCodePoint moves i itself, by at least one byte, so the
    // loop always advances.
    const uint32_t code = c < 0x80 ? (++i, c) : NextCodePoint(iValue, i);
    if (code >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten,
      // 0x200, give DE00.
      AppendUnicodeEscape(ioText, 0xD800 + ((code - 0x10000) >> 10));
      AppendUnicodeEscape(ioText, 0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      AppendUnicodeEscape(ioText, code);
    }
  }
  ioText += '"';
}

// The writer of bodies: the value tree walked once, straight into the text, in the layout AsJSon
// gives (two blanks per level, ": " after a name when indented).
class TBodyWriter {
 public:
  explicit TBodyWriter(bool iIndent) : fIndent(iIndent) {}

  void Write(const TRef<IPersistentStorage>& iValue, int iDepth) {
    // The recursion takes stack for every level; the limit ends it with an exception before a very
    // deep or circular tree can exhaust the stack. The root is depth 0.
    if (iDepth > 1000) throw EMessage("Value tree nested too deeply");
    switch (iValue->GetType()) {
      case TPersistentType::ptNull:
      case TPersistentType::ptDateTime:
        // A date-time goes out as null too, so the reader cannot tell it from a real null.
        fText += "null";
        break;
      case TPersistentType::ptNumber:
        AppendJSonNumber(fText, iValue->AsNumber()->GetValue());
        break;
      case TPersistentType::ptString:
        AppendEscapedString(fText, iValue->AsString()->GetValue());
        break;
      case TPersistentType::ptBoolean:
        fText += iValue->AsBoolean()->GetValue() ? "true" : "false";
        break;
      case TPersistentType::ptArray: {
        TRef<IPersistentArray> array = iValue->AsArray();
        const int count = array->GetCount();
        fText += '[';
        for (int i = 0; i < count; ++i) {
          if (i > 0) fText += ',';
          NewLine(iDepth + 1);
          Write(array->GetItem(i), iDepth + 1);
        }
        // The closing bracket returns to the depth of the array itself. An empty array gets no
        // line break and stays "[]".
        if (count > 0) NewLine(iDepth);
        fText += ']';
        break;
      }
      case TPersistentType::ptObject: {
        TRef<IPersistentObject> object = iValue->AsObject();
        TRef<IStrings> names = object->GetNames();
        TRef<IPersistentArray> values = object->GetValues();  // in the order of the names
        const int count = names->GetCount();
        fText += '{';
        for (int i = 0; i < count; ++i) {
          if (i > 0) fText += ',';
          NewLine(iDepth + 1);
          // Name i belongs to value i, and the count is that of the names. Names need the same
          // escaping as string values.
          AppendEscapedString(fText, names->GetItem(i));
          fText += fIndent ? ": " : ":";
          Write(values->GetItem(i), iDepth + 1);
        }
        if (count > 0) NewLine(iDepth);
        fText += '}';
        break;
      }
    }
  }
  std::string& Text() { return fText; }

 private:
  // Does nothing in the compact layout, so Write can call it without asking which layout is
  // wanted.
  void NewLine(int iDepth) {
    if (!fIndent) return;
    fText += '\n';
    fText.append(static_cast<size_t>(iDepth) * 2, ' ');
  }

  const bool fIndent;
  std::string fText;
};

}  // namespace

std::string DBServerJSon(const TRef<IPersistentStorage>& iValue, bool iIndent) {
  if (!iValue) return "null";
  // A listing writes itself from its flat summaries: the same text without a tree of thousands of
  // values made, walked and freed.
  if (auto* listing = dynamic_cast<TItemListReply*>(iValue.Get()); listing && listing->Flat())
    return listing->FlatJSon(iIndent, AppendEscapedString);
  // Growing a large body step by step costs more than writing it (each step copies it into fresh
  // pages): the thread's previous body tells how much room to take, and a body much smaller than
  // that gives the room back.
  thread_local size_t tLastSize = 0;
  TBodyWriter writer(iIndent);
  std::string& text = writer.Text();
  // An eighth more than the last body on this thread, so a slightly larger one still fits without
  // growing: after 8000 bytes, 9000 are reserved.
  text.reserve(tLastSize + tLastSize / 8);
  writer.Write(iValue, 0);
  // Must be read before the text is moved out below. If Write raises, the size of the last
  // complete body stays.
  tLastSize = text.size();
  // The fixed 4096 spares small bodies a reallocation. With 90000 bytes reserved, a body of 1000
  // is above its limit of 8096 and shrinks; with 6750 reserved it would keep its room.
  if (text.capacity() > 4 * text.size() + 4096) text.shrink_to_fit();
  // text refers to a member of writer, so a plain return would copy the whole body.
  return std::move(text);
}

TRef<IPersistentStorage> ReadDBServerReply(std::string_view iMethod, const std::string& iBody) {
  if (iMethod == "DELETE" || iBody.empty()) return MakeRef<TPersistentNull>();
  try {
    return PersistentFromJSON(iBody);
  } catch (const Exception&) {
    // Whatever the parser raised is replaced by this one message; its detail does not reach the
    // caller.
    throw EMessage(Tr("Invalid reply from database server"));
  }
}

// ---- routes ------------------------------------------------------------------------------------

TDBServerRequestRoute ClassifyDBServerRequest(std::string_view iMethod, std::string_view iPath) {
  TDBServerRequestRoute result;
  const std::string_view prefix = kDBServerPathPrefix;
  // The size test comes first, as it makes the read at prefix.size() valid. The slash must follow
  // at once, so "/db" alone and "/dbx/files/" are both NotFound.
  if (iPath.size() <= prefix.size() || iPath.substr(0, prefix.size()) != prefix || iPath[prefix.size()] != '/')
    return result;
  const std::string_view path = iPath.substr(prefix.size());
  // Set before the route is chosen, so every route but NotFound carries its path.
  result.Path = std::string(path);
  if (path == "/permissions/") {
    result.Route = TDBServerRoute::Permissions;
    return result;
  }
  if (iMethod == "POST" && path == "/files/") {
    result.Route = TDBServerRoute::Upload;
    return result;
  }
  constexpr std::string_view kFiles = "/files/";
  if (iMethod == "GET" && path.substr(0, kFiles.size()) == kFiles) {
    const std::string_view rest = path.substr(kFiles.size());
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // "/files/3/QQ==" leaves "3/QQ==": one digit, then the slash, so the storage is "3" and the
    // encoded path "QQ==". All after that slash belongs to the encoded path, since Base64 may
    // itself contain "/".
    if (digits > 0 && digits < rest.size() && rest[digits] == '/') {
      result.Route = TDBServerRoute::Download;
      result.Storage = std::string(rest.substr(0, digits));
      result.EncodedPath = std::string(rest.substr(digits + 1));
      return result;
    }
  }
  // Also takes what only resembles a file request, such as a GET with a storage id that is not a
  // number, or another method below "/files/".
  result.Route = TDBServerRoute::Dispatcher;
  return result;
}

// ---- version texts -----------------------------------------------------------------------------

std::string ClientProtocolMismatchText(std::string_view iReplyVersion) {
  return Format(Tr("Invalid protocol version, need %d, got %s"), DBProtocolVersion, std::string(iReplyVersion).c_str());
}

std::string ServerProtocolMismatchText(std::string_view iClientVersion) {
  // A peer reads this text: it stays untranslated.
  return Format("Invalid protocol version: Server (Tarvok %s) has %d, client wants %s",
                GetVersionString(true, true).c_str(), DBProtocolVersion, std::string(iClientVersion).c_str());
}

// ---- downloads ---------------------------------------------------------------------------------

std::string ContentDispositionAttachment(std::string_view iFileName) {
  // Both forms of the name grow in the same pass: "Für.mp3" gives "F_r.mp3" in plain and
  // "F%C3%BCr.mp3" in exact.
  std::string plain, exact;
  for (char ch : iFileName) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // One stand-in per character: the continuation bytes of a UTF-8 sequence add none.
    if (c >= 0x80) {
      if ((c & 0xC0) != 0x80) plain += '_';
    } else if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      // A quote or backslash would end or alter the quoted string, and a line break would end the
      // header line.
      plain += '_';
    } else {
      plain += ch;
    }
    // The characters RFC 5987 lets stand in a value; the rest as percent escapes of their bytes.
    if (IsAsciiLetterOrDigit(c) || std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos)
      exact += ch;
    else
      AppendPercent(exact, c);
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + exact;
}

// ---- authorization -----------------------------------------------------------------------------

std::string BasicAuthorization(std::string_view iLogin, std::string_view iPassword) {
  // The login must hold no colon, because the reader splits at the first one; the password may.
  std::string credentials(iLogin);
  credentials += ':';
  credentials += iPassword;
  return "Basic " + Base64Encode(credentials);
}

bool ParseBasicAuthorization(std::string_view iHeader, std::string& oLogin, std::string& oPassword) {
  // Cleared first, so both are empty whenever the answer is false.
  oLogin.clear();
  oPassword.clear();
  constexpr std::string_view kScheme = "basic";
  if (iHeader.size() <= kScheme.size()) return false;
  // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form, so "Basic" and
  // "BASIC" both match.
  for (size_t i = 0; i < kScheme.size(); ++i)
    if ((iHeader[i] | 0x20) != kScheme[i]) return false;
  std::string_view rest = iHeader.substr(kScheme.size());
  // A blank must follow the scheme, so "Basicx" is refused. The size test above guarantees that
  // rest has a first character.
  if (rest.front() != ' ' && rest.front() != '\t') return false;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  std::string credentials;
  if (rest.empty() || !DecodeBase64Strictly(rest, credentials)) return false;
  // The first colon separates: "dj:a:b" is login "dj" with password "a:b". An empty login or
  // password is accepted here.
  const size_t colon = credentials.find(':');
  if (colon == std::string::npos) return false;
  oLogin = credentials.substr(0, colon);
  oPassword = credentials.substr(colon + 1);
  return true;
}

// ---- storage paths -----------------------------------------------------------------------------

bool IsStorageRelativePath(std::string_view iPath) {
  // The test for empty must come first, since front() needs a character. The leading dot bars
  // hidden names such as ".cache" only as the first element; "Rock/.cache" passes.
  if (iPath.empty() || iPath.front() == '.' || IsSeparator(iPath.front())) return false;
  // File functions that take C strings stop at a NUL, so they would open another path than the one
  // checked here.
  if (iPath.find('\0') != std::string_view::npos) return false;
  // A drive letter: the path would name a folder of its own on the computer that stores it.
  if (iPath.size() >= 2 && iPath[1] == ':' && IsAsciiLetterOrDigit(static_cast<unsigned char>(iPath[0]))) return false;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < iPath.size() && !IsSeparator(iPath[end])) ++end;
    const std::string_view element = iPath.substr(start, end - start);
    // A trailing separator fails here as well: after "Rock/" start equals the size and the last
    // element is empty.
    if (element.empty() || element == "." || element == "..") return false;
    if (end == iPath.size()) return true;
    start = end + 1;
  }
}

void CheckStorageRelativePath(std::string_view iPath) {
  if (!IsStorageRelativePath(iPath)) throw EMessage(Tr("Invalid filename"));
}

std::string ContentTypeOfFileName(std::string_view iFileName) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".mp3", "audio/mpeg"},  {".mp2", "audio/mpeg"},      {".ogg", "audio/ogg"},   {".opus", "audio/ogg"},
      {".flac", "audio/flac"}, {".wav", "audio/wav"},       {".m4a", "audio/mp4"},   {".aac", "audio/aac"},
      {".wma", "audio/x-ms-wma"}, {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"}, {".png", "image/png"},
      {".txt", "text/plain"},  {".xml", "application/xml"}, {".json", "application/json"},
  };
  // The last dot counts. If it stands in a folder name, as in "v1.0/readme", the text after it
  // matches no entry and the default type is returned.
  const size_t dot = iFileName.rfind('.');
  if (dot != std::string::npos) {
    std::string extension(iFileName.substr(dot));
    // The cast matters: std::tolower is undefined for negative values other than EOF, which the
    // bytes of UTF-8 names can be where char is signed.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The comparison is exact, so entries of the table must be in lower case and begin with the
    // dot.
    for (const auto& [ext, type] : kTypes)
      if (extension == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace tarvok
