// Tests of the database server's wire rules, checked against Python's URL, JSON and mail-header
// readers and coreutils' base64 where an outside reader exists.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/run_tool.h"
#include "classes/strings.h"
#include "musicdb/db_server_protocol.h"
#include "platform/base64.h"
#include "platform/exceptions.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::ErrorOf;
using test::RunTool;
using test::TempDir;
using test::TToolResult;

// The bytes as lower-case hex digits, as Python's bytes.hex() writes them.
std::string HexOfBytes(const std::string& iBytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The bytes are taken as unsigned, because a negative char would index before the digits. 0xC3
  // gives 12 and 3, so "c3".
  for (unsigned char c : iBytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

TEST(DBServerProtocol, FormEncodingAgreesWithPythonAndDecodesBack) {
  // Covers characters of one to four bytes, the empty text, and the signs with a meaning of their
  // own in a query. A NUL can't be among them, since the values travel as program arguments.
  const std::vector<std::string> values = {
      "a b&c", "\xC3\xA4", "-._~", "plain", "", "100%+=?/#", "\xE2\x82\xAC 5", "\xF0\x9F\x98\x80", "tab\tline\nend",
      "\"quote\" 'single' <tag>", "Ordner\\Lied.mp3"};
  // safe='' makes Python encode the slash too, which quote_plus would otherwise leave alone.
  std::string script = "import sys, urllib.parse\nfor v in sys.argv[1:]: print(urllib.parse.quote_plus(v, safe=''))\n";
  std::vector<std::string> args = {"python3", "-c", script};
  args.insert(args.end(), values.begin(), values.end());
  const TToolResult r = RunTool(args);
  // Tells a missing Python apart from a wrong encoding.
  ASSERT_TRUE(r.started) << "python3 is missing (scripts/install-deps installs it)";
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string expected;
  // Python's print ends each value with a line end, so the expected text does the same. A line end
  // within a value is encoded and can't disturb this.
  for (const std::string& v : values) expected += FormEncode(v) + "\n";
  EXPECT_EQ(r.output, expected);

  EXPECT_EQ(FormEncode("a b&c"), "a+b%26c");
  EXPECT_EQ(FormEncode("\xC3\xA4"), "%C3%A4");
  EXPECT_EQ(FormEncode("-._~"), "-._~");
  for (const std::string& v : values) EXPECT_EQ(FormDecode(FormEncode(v)), v) << v;
  // A stray "%" is taken as it stands.
  EXPECT_EQ(FormDecode("50%+off%2"), "50% off%2");
}

// Goes both ways in each case: the list and the station are encoded into a query, then the query
// is decoded into the station and the remaining parameters.
TEST(DBServerProtocol, TheStationIsAddedReplacedOrRemoved) {
  struct TCase {
    std::vector<std::string> Parameters;
    // Passes a null list, which has to act like an empty one.
    bool NoList;
    const char* Station;
    const char* Query;
  };
  // An existing station is replaced where it stands, so "station=1" before "q=x" stays in front; a
  // new one goes to the end. An empty station removes the parameter.
  const TCase cases[] = {
      {{"q=a b&c"}, false, "2", "q=a+b%26c&station=2"},
      {{"station=1", "q=x"}, false, "7", "station=7&q=x"},
      {{"station=1", "q=x"}, false, "", "q=x"},
      {{"q=x"}, false, "", "q=x"},
      {{}, true, "", ""},
      {{}, true, "Sender \xC3\xA4", "station=Sender+%C3%A4"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Query);
    TRef<IStrings> parameters = c.NoList ? TRef<IStrings>() : NewStrings(c.Parameters);
    EXPECT_EQ(EncodeQuery(parameters, c.Station), c.Query);
    if (parameters) {
      EXPECT_EQ(StringsToVector(parameters), c.Parameters);  // the caller's list stays
    }
    // Starts with a wrong value to show that decoding a query without a station sets it to empty
    // and doesn't leave it untouched.
    std::string station = "old";
    TRef<IStrings> decoded = DecodeQuery(c.Query, station);
    EXPECT_EQ(station, c.Station);
    std::vector<std::string> others;
    // The station comes back separately, so the decoded list is expected to hold the other lines
    // in their old order.
    for (const std::string& line : c.Parameters)
      if (line.rfind("station=", 0) != 0) others.push_back(line);
    EXPECT_EQ(StringsToVector(decoded), others);
  }
}

// The path goes in with backslashes, is encoded with slashes and comes back with backslashes. The
// file for the outside tool therefore holds the slash form.
TEST(DBServerProtocol, DownloadPathIsBase64OfTheSlashForm) {
  TempDir dir;
  const auto file = dir / "path";
  test::WriteFile(file, "Ordner/Lied \xC3\xA4.mp3");
  // -w0 turns off line wrapping and the line end after it, so the output can be compared as it is.
  const TToolResult r = RunTool({"base64", "-w0", file.string()});
  ASSERT_TRUE(r.started) << "base64 (coreutils) is missing";
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string encoded = EncodeDownloadPath("Ordner\\Lied \xC3\xA4.mp3");
  EXPECT_EQ(encoded, r.output);
  EXPECT_EQ(DecodeDownloadPath(encoded), "Ordner\\Lied \xC3\xA4.mp3");
  EXPECT_EQ(DBServerDownloadURL("http://studio:8840/db", "3", "a\\b"), "http://studio:8840/db/files/3/YS9i");
  // One kind of damage each: too little padding, a space, data after the padding, characters
  // outside the alphabet, and two padded texts in a row. All have to end in the same error, with
  // no partly decoded path.
  for (const char* bad : {"QQ=", "Q Q=", "QQ=A", "@@@@", "QQ==QQ=="})
    EXPECT_EQ(ErrorOf([&] { DecodeDownloadPath(bad); }), "Invalid filename") << bad;
}

TEST(DBServerProtocol, EscapedJSonIsPlainAsciiThatPythonAndOurReaderReadBack) {
  // Characters of two, three and four bytes, control characters, DEL, and the signs JSON has to
  // escape.
  const std::string text = "\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80 \x01\x1F\x7F\n\t\"\\";
  TRef<IPersistentObject> tree = MakeRef<TPersistentObject>();
  tree->SetString("text", text);
  // The literal is split because "e" is a hex digit and would otherwise be read as part of the
  // \x9F escape.
  tree->SetString("Gr\xC3\xBC\xC3\x9F" "e", "key");
  TRef<IPersistentArray> list = tree->CreateArray("list");
  list->AddString(text);
  list->AddNumber(-2.5);
  list->AddBoolean(true);
  tree->SetNull("none");
  tree->SetString("bad", "a\xFFz\xC3");  // not UTF-8: each stray byte stands as U+FFFD
  const std::string original = tree->AsJSon(false, false);

  TempDir dir;
  for (bool indent : {true, false}) {
    SCOPED_TRACE(indent ? "indented" : "compact");
    const std::string body = DBServerJSon(tree, indent);
    for (unsigned char c : body) ASSERT_LT(c, 0x80);
    // Lowered so that the search below accepts hex digits in either case.
    std::string lower = body;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // U+1F600 lies above 0xFFFF and needs two escapes: 0x1F600 - 0x10000 = 0xF600, whose upper ten
    // bits give D83D and lower ten DE00.
    EXPECT_NE(lower.find("\\ud83d\\ude00"), std::string::npos) << body;  // a surrogate pair
    // The line end inside the text is escaped, so a real one in the body can only come from the
    // indentation.
    EXPECT_EQ(body.find('\n') != std::string::npos, indent);
    EXPECT_EQ(PersistentFromJSON(body)->AsJSon(false, false), original);

    const std::string file = (dir / "body.json").string();
    test::WriteFile(file, body);
    // Reading with encoding='ascii' makes Python fail on any raw byte above 0x7F. The texts are
    // printed as hex to keep the output independent of the terminal's encoding.
    const TToolResult r = RunTool(
        {"python3", "-c",
         "import json, sys\n"
         "d = json.load(open(sys.argv[1], encoding='ascii'))\n"
         "print(d['text'].encode('utf-8').hex(), d['list'][0] == d['text'], d['list'][1:], d['none'],\n"
         "      d['Gr\\u00fc\\u00dfe'], d['bad'].encode('utf-8').hex())\n",
         file});
    ASSERT_TRUE(r.started) << "python3 is missing (scripts/install-deps installs it)";
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // In the last value 61 and 7a are the intact letters, and each efbfbd is the U+FFFD that took
    // the place of one stray byte.
    EXPECT_EQ(r.output, HexOfBytes(text) + " True [-2.5, True] None key 61efbfbd7aefbfbd\n");
  }
  EXPECT_EQ(DBServerJSon(nullptr, true), "null");
}

TEST(DBServerProtocol, ReplyBodies) {
  struct TCase {
    const char* Method;
    std::string Body;
    const char* Result;  // compact JSON, or the error
  };
  // An empty body reads as null. For DELETE the body is ignored, whether it is valid JSON or a web
  // page; for the other methods in the table, text that isn't JSON gives one fixed error.
  const TCase cases[] = {
      {"GET", "", "null"},
      {"GET", "[\n  1,\n  \"\\u00e4\"\n]", "[1,\"\xC3\xA4\"]"},
      {"PUT", "\"storage:///1/a\"", "\"storage:///1/a\""},
      {"GET", "{", "Invalid reply from database server"},
      {"GET", "<html><body><h1>502 Bad Gateway</h1></body></html>", "Invalid reply from database server"},
      {"POST", "Internal error", "Invalid reply from database server"},
      {"DELETE", "{\"a\":1}", "null"},
      {"DELETE", "<html></html>", "null"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Body);
    std::string result;
    try {
      result = ReadDBServerReply(c.Method, c.Body)->AsJSon(false, false);
    } catch (const EMessage& e) {
      // The error text takes the result's place, so one column of the table covers both outcomes.
      // Exceptions of other types are not caught and fail the test.
      result = e.what();
    }
    EXPECT_EQ(result, c.Result);
  }
}

TEST(DBServerProtocol, RouteTable) {
  struct TCase {
    const char* Method;
    const char* Path;
    TDBServerRoute Route;
    const char* Storage;
    const char* Encoded;
  };
  using enum TDBServerRoute;
  // Matching is exact: a missing final slash or a capital letter sends a request to the
  // dispatcher. A download needs GET, a numeric storage and the slash after it, though the path
  // behind that slash may be empty. Outside "/db/" nothing is found, not even "/db" itself.
  const TCase cases[] = {
      {"GET", "/db/permissions/", Permissions, "", ""},
      {"PUT", "/db/permissions/", Permissions, "", ""},
      {"GET", "/db/permissions", Dispatcher, "", ""},
      {"GET", "/db/Permissions/", Dispatcher, "", ""},
      {"GET", "/db/files/7/QQ==", Download, "7", "QQ=="},
      {"GET", "/db/files/12/", Download, "12", ""},
      {"GET", "/db/items/files/7/x", Dispatcher, "", ""},
      {"GET", "/db/files/x/QQ==", Dispatcher, "", ""},
      {"GET", "/db/files/7", Dispatcher, "", ""},
      {"DELETE", "/db/files/7/QQ==", Dispatcher, "", ""},
      {"POST", "/db/files/", Upload, "", ""},
      {"POST", "/db/files", Dispatcher, "", ""},
      {"GET", "/db/files/", Dispatcher, "", ""},
      {"GET", "/db/", Dispatcher, "", ""},
      {"GET", "/db", NotFound, "", ""},
      {"GET", "/", NotFound, "", ""},
      {"GET", "/dbx/items", NotFound, "", ""},
      {"GET", "/files/7/QQ==", NotFound, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Path);
    const TDBServerRequestRoute route = ClassifyDBServerRequest(c.Method, c.Path);
    EXPECT_EQ(route.Route, c.Route);
    EXPECT_EQ(route.Storage, c.Storage);
    EXPECT_EQ(route.EncodedPath, c.Encoded);
    if (c.Route != NotFound) {
      // The route's path is the request's path without "/db" in front. It isn't checked for
      // NotFound, where that prefix may be absent.
      EXPECT_EQ("/db" + route.Path, c.Path);
    }
  }
}

TEST(DBServerProtocol, VersionAndAddressTexts) {
  EXPECT_EQ(DBProtocolVersionText(), "11");
  EXPECT_EQ(ClientProtocolMismatchText("10"), "Invalid protocol version, need 11, got 10");
  // rfind with position 0 tests the start of the text only. The program version that follows is
  // left open, so a new release doesn't break the test.
  EXPECT_EQ(ServerProtocolMismatchText("10").rfind("Invalid protocol version: Server (Tarvok ", 0), 0u);
  EXPECT_NE(ServerProtocolMismatchText("10").find(") has 11, client wants 10"), std::string::npos);
  EXPECT_EQ(DBServerBaseURL("studio", 8840, false), "http://studio:8840/db");
  // An IPv6 address gets brackets, because its own colons would otherwise run into the port's.
  EXPECT_EQ(DBServerBaseURL("::1", 9840, true), "https://[::1]:9840/db");
}

TEST(DBServerProtocol, StorageRelativePaths) {
  // Both kinds of slash separate names. A name may contain dots, as "b..mp3" does, but not begin
  // with one, which rules out "." and ".." along with ".x". Empty names, a leading slash and a
  // drive letter are refused as well.
  const std::pair<std::string, bool> cases[] = {
      {"a\\b.mp3", true},
      {"a/b.mp3", true},
      {"Rock/2024\\Song.v2.mp3", true},
      {"b..mp3", true},
      {".x", false},
      {"a/../../etc/passwd", false},
      {"a\\..\\..\\x", false},
      {"a/./b", false},
      {"/etc/passwd", false},
      {"\\\\server\\share\\x", false},
      {"C:\\x", false},
      {"c:x", false},
      {"a//b", false},
      {"a/", false},
      {"", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [path, valid] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(IsStorageRelativePath(path), valid);
    // The check that throws has to agree with the one that returns a bool for each path.
    EXPECT_EQ(ErrorOf([&] { CheckStorageRelativePath(path); }), valid ? "(no error)" : "Invalid filename");
  }
}

TEST(DBServerProtocol, ContentDispositionQuotesTheNameAndCarriesItExactly) {
  struct TCase {
    std::string Name;
    const char* Value;
  };
  // The plain filename is a fallback in which quotes, control characters and non-ASCII characters
  // become "_", one for each character: the two-byte \xC3\xA4 gives a single underscore. filename*
  // carries the exact name with its bytes percent-encoded.
  const TCase cases[] = {
      {"Song.mp3", "attachment; filename=\"Song.mp3\"; filename*=UTF-8''Song.mp3"},
      {"Say \"Hi\".mp3", "attachment; filename=\"Say _Hi_.mp3\"; filename*=UTF-8''Say%20%22Hi%22.mp3"},
      {"a\r\nSet-Cookie: x=1.mp3",
       "attachment; filename=\"a__Set-Cookie: x=1.mp3\"; filename*=UTF-8''a%0D%0ASet-Cookie%3A%20x%3D1.mp3"},
      {"Lied \xC3\xA4.mp3", "attachment; filename=\"Lied _.mp3\"; filename*=UTF-8''Lied%20%C3%A4.mp3"},
  };
  // Python returns the extended filename* as a tuple and the plain one as a string, so the
  // isinstance test picks the exact name.
  std::vector<std::string> args = {"python3", "-c",
                                   "import sys, email.message, email.utils\n"
                                   "for v in sys.argv[1:]:\n"
                                   "    m = email.message.Message()\n"
                                   "    m['Content-Disposition'] = v\n"
                                   "    p = m.get_params(header='content-disposition')\n"
                                   "    exact = [x for n, x in p if n == 'filename' and isinstance(x, tuple)]\n"
                                   "    print(email.utils.collapse_rfc2231_value(exact[0]).encode('utf-8').hex())\n"};
  std::string expected;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string value = ContentDispositionAttachment(c.Name);
    EXPECT_EQ(value, c.Value);
    // Without control characters in the value, a line break in a file name can't begin a header
    // line of its own.
    for (unsigned char ch : value) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << value;
    args.push_back(value);
    // Compared as hex because one of the names contains line breaks.
    expected += HexOfBytes(c.Name) + "\n";
  }
  // A MIME reader decodes the exact name from filename*.
  const TToolResult r = RunTool(args);
  ASSERT_TRUE(r.started) << "python3 is missing (scripts/install-deps installs it)";
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, expected);
}

TEST(DBServerProtocol, BasicAuthorizationHeaders) {
  EXPECT_EQ(BasicAuthorization("studio", "p:w \xC3\xA4"), "Basic " + Base64Encode("studio:p:w \xC3\xA4"));
  struct TCase {
    std::string Header;
    bool Parsed;
    const char* Login;
    const char* Password;
  };
  // The login ends at the first colon, so "p:w" stays whole as a password. The scheme's case and
  // extra spaces around the encoded part don't matter, and either half may be empty, but the colon
  // must be there.
  const TCase cases[] = {
      {BasicAuthorization("studio", "p:w"), true, "studio", "p:w"},
      {"basic  " + Base64Encode("a:") + " ", true, "a", ""},
      {"Basic " + Base64Encode(":x"), true, "", "x"},
      {"Basic " + Base64Encode("nocolon"), false, "", ""},
      {"Basic ***", false, "", ""},
      {"Basic YWJj=", false, "", ""},
      {"Basic ", false, "", ""},
      {"", false, "", ""},
      {"Bearer " + Base64Encode("a:b"), false, "", ""},
      {"Basicx" + Base64Encode("a:b"), false, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Header);
    // Preset to show that a refused header empties both values, so a caller isn't left with
    // earlier ones.
    std::string login = "x", password = "y";
    EXPECT_EQ(ParseBasicAuthorization(c.Header, login, password), c.Parsed);
    EXPECT_EQ(login, c.Login);
    EXPECT_EQ(password, c.Password);
  }
}

}  // namespace
}  // namespace tarvok
