// The database server's client connection against the real server on loopback (HTTP and HTTPS),
// serving a library file, and against the test HTTP server for the replies no good server sends.
#include "musicdb/db_client_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "classes/configuration.h"
#include "classes/test_instance.h"
#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "db/sql_connection.h"
#include "dbserver/db_server_slot.h"
#include "musicdb/db_server_protocol.h"
#include "musicdb/local_db_connection.h"
#include "musicdb/sqlite_db_backend.h"
#include "platform/base64.h"
#include "playlist/file_manager.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_creation.h"
#include "playlist/playlist.h"
#include "playlist/playlist_test_instance.h"
#include "platform/datetime.h"
#include "services/file_data_fixtures.h"
#include "support/http_server_peers.h"
#include "support/http_test_server.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_served_library.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using TClientInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

// Each of these can break a login that is pasted together as text: ":" separates user and
// password, "@" ends the login part of a URL, "%" starts an escape, and "ä" takes two bytes in
// UTF-8.
constexpr const char* kOddPassword = "p:w@50%x\xC3\xA4";  // ":", "@", "%" and "ä"

// The client with its upload callable from the test.
class TTestClient : public TDBClientDatabase {
 public:
  using TDBClientDatabase::TDBClientDatabase;
  // Calls the inherited upload step directly, with storage 7 fixed, so that a test can look at the
  // error of this step alone.
  void Upload(const std::string& iSource, const TRef<IFilePlaylistItem>& iItem) {
    DoUploadFile(iSource, iItem, nullptr, "", "7");
  }
};

// Runs the work and returns the message of what it throws. Success gives a text of its own, so a
// comparison with an expected message fails readably when nothing was thrown.
std::string ErrorOf(const std::function<void()>& iWork) {
  try {
    iWork();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Polls every 10 ms on the calling thread until the condition holds or the time is up. The
// condition is tested before the clock, so it runs at least once even with a timeout of 0. The
// steady clock keeps the limit right when the system time is changed.
template <class F>
bool WaitFor(F iCondition, int iTimeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
  while (!iCondition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A library "lib" with storage 7 (a folder holding a\b.mp3), served on free loopback ports to the
// accounts admin (pw), dj (djpw), ro (ropw) and odd (kOddPassword, Manager).
class DBClientConnection : public ::testing::Test {
 protected:
  // Builds the server side from the bottom up: the files, the library rows, the connection that
  // serves the library, then the slot with its accounts and ports. The slot is switched on last,
  // so the first request already finds all of it. The client and the server have separate
  // instances, each with a factory that needs the item classes.
  void SetUp() override {
    test::RegisterMusicDBItemClasses(env.Factory());
    test::RegisterMusicDBItemClasses(server.Factory());
    storage7 = lib.Folder() + "/storage7";
    fs::create_directories(storage7 + "/a");
    // 100003 bytes with a distinct end, so a download that is cut short or loses its tail does not
    // compare equal.
    song = std::string(100000, 's') + "end";
    test::WriteFile(storage7 + "/a/b.mp3", song);
    // The rows are written before the library is opened for serving. The dbid stored here is the
    // same "lib" that the served connection and the clients are given as their database ID.
    test::TProgramResult r = test::RunProgram(
        {"sqlite3", lib.File(),
         "INSERT INTO storages (idx, name, defaultLocation) VALUES (7, 'Music', '" + storage7 + "/');"
         "INSERT INTO config (name, value) VALUES ('dbid', 'lib')"});
    ASSERT_EQ(r.exitCode, 0) << "sqlite3 (scripts/install-deps installs it): " << r.err;
    served = MakeRef<test::TServedLibraryConnection>(server.Data(), lib.File());
    served->SetDatabaseID("lib");
    served->SetActiveSync();
    ASSERT_EQ(served->GetState(), dsConnected);
    slot = MakeRef<TDBServerSlot>(server.Data(), TRef<ILocalDBConnection>(served.Get()));
    const std::tuple<const char*, std::string, TDBUserLevel> accounts[] = {
        {"admin", "pw", ulAdmin}, {"dj", "djpw", ulDJ}, {"ro", "ropw", ulReadOnly}, {"odd", kOddPassword, ulManager}};
    for (const auto& [login, password, level] : accounts) {
      TRef<TDBServerUser> user = MakeRef<TDBServerUser>(server.Data());
      user->SetLogin(login);
      user->SetPassword(password);
      user->SetUserLevel(level);
      slot->GetUsers()->Add(TRef<IInterface>(user.Get()));
    }
    // Both ports are set even though the tests start on plain HTTP, since the HTTPS test only
    // switches the mode of this same slot.
    port = test::FreePort();
    sslPort = test::FreePort();
    slot->SetPort(port);
    slot->SetSSLPort(sslPort);
    slot->SetActive(true);
    slot->SetEnabled(true);
  }
  // Takes things down in the reverse order of their use: clients first, while their server still
  // runs, then the slot, and last the library connection that the slot serves.
  void TearDown() override {
    for (auto& c : clients) c->SetActive(false);
    clients.clear();
    slot->SetActive(false);
    slot = nullptr;
    served->SetActive(false);
    served = nullptr;
  }

  // Makes a client that is not yet connected, so a test can still change its port or turn on SSL.
  // It is also entered in clients, which is how TearDown gets to deactivate it. A short iRoundMs
  // suits a test that waits for the client to notice a change.
  TRef<TTestClient> Client(const std::string& iUser, const std::string& iPassword, uint32_t iRoundMs = 5000) {
    TRef<TTestClient> db = MakeRef<TTestClient>(env.Data(), iRoundMs);
    db->SetHost("127.0.0.1");
    db->SetPort(port);
    db->SetUser(iUser);
    db->SetPassword(iPassword);
    db->SetDatabaseID("lib");
    clients.push_back(db);
    return db;
  }
  // Connects before it returns. A failure is reported with EXPECT, because ASSERT cannot be used
  // in a function that returns a value; the caller then gets an unconnected client.
  TRef<TTestClient> Connected(const std::string& iUser, const std::string& iPassword) {
    TRef<TTestClient> db = Client(iUser, iPassword);
    db->SetActiveSync();
    EXPECT_EQ(db->GetState(), dsConnected) << db->GetErrorMessage();
    return db;
  }
  std::string ServerLog() {
    TRef<IStrings> log = slot->GetLog();
    return log->GetText();
  }

  // The two instances come first among the members and are therefore destroyed last, after the
  // objects that were built on their Data().
  TClientInstance env;     // the workstation
  TClientInstance server;  // the server's own
  test::TMusicDBFile lib;
  std::string storage7, song;
  TRef<test::TServedLibraryConnection> served;
  TRef<TDBServerSlot> slot;
  std::vector<TRef<TTestClient>> clients;
  int port = 0, sslPort = 0;
};

TEST_F(DBClientConnection, TheLevelComesFromTheServersPermissions) {
  const std::tuple<const char*, const char*, TDBUserLevel> cases[] = {
      {"admin", "pw", ulAdmin}, {"dj", "djpw", ulDJ}, {"ro", "ropw", ulReadOnly}};
  for (const auto& [login, password, level] : cases) {
    SCOPED_TRACE(login);
    EXPECT_EQ(Connected(login, password)->GetUserLevel(), level);
  }
  // A reply without the member, or with a key no level has, gives Manager.
  test::THTTPTestServer fake;
  const std::pair<const char*, TDBUserLevel> replies[] = {{"{}", ulManager}, {"{\"UserLevel\":\"Boss\"}", ulManager},
                                                          {"{\"UserLevel\":\"DJ\"}", ulDJ}};
  for (const auto& [body, level] : replies) {
    SCOPED_TRACE(body);
    fake.Serve("/db/permissions/", test::THTTPTestResponse::Of(body));
    // A new back end for each body, so that no level from an earlier reply can carry over.
    TDBClientBackend backend(env.Data(), fake.URL("/db"), "u", "p", {}, {});
    EXPECT_EQ(backend.GetUserLevel(), level);
  }
}

TEST_F(DBClientConnection, RequestsAnswerAsTheLibraryItselfAndFilesResolve) {
  TRef<TTestClient> client = Connected("admin", "pw");
  EXPECT_EQ(client->GetUniqueID(), "dbclient:lib");
  // A location is this prefix, made of the scheme, the database ID and the storage ID, followed by
  // the path within the storage.
  EXPECT_EQ(client->GetStorageLocation("7"), "dbserver:lib:7:");

  // Writes through the client: a folder, an item of storage 7, an hour playlist holding it.
  const std::string folder = client->CreateFolder("Rock", "");
  TRef<IFilePlaylistItem> item = CreateFilePlaylistItem(env.Data(), "dbserver:lib:7:a\\b.mp3", TFileImportTasks());
  TRef<IPlaylistItem> saved = client->SavePlaylistItemEx(TRef<IPlaylistItem>(item.Get()), {soAddItem}, folder);
  const std::string id = saved->GetDatabaseID();
  ASSERT_FALSE(id.empty());
  // Must agree with the path "/playlists/2026/12/16/14/0" in the cases below, which asks for this
  // same hour.
  const TDateTime slotTime = EncodeDate(2026, 12, 16) + EncodeTime(14, 0, 0, 0);
  TRef<IPlaylist> hour = MakeRef<TPlaylist>(env.Data());
  // The hour gets an item created anew from its database ID, not the object that was just saved,
  // so the saved data is what goes into the playlist.
  hour->Add(client->CreatePlaylistItemEx(id, false));
  client->SavePlaylist(slotTime, 0, hour);

  TRef<IPlaylist> loaded = client->GetPlaylistEx(slotTime, "", 0);
  // ASSERT, because the next statement takes item 0 and cannot go on with an empty list.
  ASSERT_EQ(loaded->GetCount(), 1);
  const std::string location = Supports<IFilePlaylistItem>(loaded->GetItem(0))->GetFilename();
  EXPECT_EQ(location, "dbserver:lib:7:a\\b.mp3");

  // The same requests through the client and directly on the library.
  struct TCase {
    std::string Path;
    std::vector<std::string> Parameters;
  };
  const TCase cases[] = {{"/stations/", {}},
                         {"/folders/", {}},
                         {"/items/" + id, {}},
                         {"/playlists/2026/12/16/14/0", {}},
                         {"/search", {"term=b", "fields=Filename"}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    TRef<IStrings> parameters = NewStrings(c.Parameters);
    // Items of an hour get a new GUID with every load.
    const std::regex guid(R"("ID": "\{[0-9A-F-]+\}")");
    // Both replies get the same replacement, so a difference in anything but these GUIDs still
    // shows. The pattern expects one space after the colon and braces around upper-case digits; in
    // a text written otherwise it would match nothing, and the new GUIDs would make the comparison
    // fail.
    const std::string viaClient = std::regex_replace(
        DBServerJSon(client->ProcessRequest("GET", c.Path, nullptr, parameters, nullptr), true), guid, "ID");
    const std::string direct = std::regex_replace(
        DBServerJSon(served->ProcessRequest("GET", c.Path, nullptr, parameters, nullptr), true), guid, "ID");
    EXPECT_EQ(viaClient, direct);
    // Two empty replies would be equal as well; this makes sure that there was something to
    // compare.
    EXPECT_NE(viaClient, "null");
  }

  // The file manager downloads the location with the connection's login, equal to the stored file.
  env.instance->GetDatabases()->Add(TRef<IInterface>(client.Get()));
  // The manager is given nothing but the location. It reaches the host and the login through the
  // client that was just added to the instance's databases.
  TRef<TFileManager> manager = MakeRef<TFileManager>(env.Data());
  TRef<IFileData> data = manager->CreateStreamDataForFile(location);
  EXPECT_EQ(test::ReadAll(*data), song);

  // Another database's locations stay unresolved; a non-ASCII path ends in Base64 of its UTF-8.
  std::string url;
  EXPECT_FALSE(client->ResolveDBUrl("dbserver:other:7:a\\b.mp3", url));
  // "li" is only the beginning of "lib", so the database ID has to match as a whole and not as a
  // prefix.
  EXPECT_FALSE(client->ResolveDBUrl("dbserver:li:7:a\\b.mp3", url));
  ASSERT_TRUE(client->ResolveDBUrl("dbserver:lib:7:\xC3\xA4\\\xC3\xB6.mp3", url));
  // The backslash of the location becomes a slash before the path is encoded: "ä\ö.mp3" is sent as
  // the Base64 of "ä/ö.mp3".
  EXPECT_EQ(url, test::LocalURL(port, "/db/files/7/" + Base64Encode("\xC3\xA4/\xC3\xB6.mp3")));
}

TEST_F(DBClientConnection, UploadStoresTheFileAndTheServersLocation) {
  TRef<TTestClient> client = Connected("admin", "pw");
  const std::string source = lib.Folder() + "/new song.mp3";
  test::WriteFile(source, "uploaded bytes");
  TRef<IFilePlaylistItem> item = CreateFilePlaylistItem(env.Data(), source, TFileImportTasks());
  TRef<IFilePlaylistItem> stored = client->UploadFile(item, "7", "", "", nullptr);
  ASSERT_TRUE(stored);
  // Reads the item back by its database ID, which shows the location the library stored and not
  // merely what the returned object says.
  EXPECT_EQ(Supports<IFilePlaylistItem>(client->CreatePlaylistItemEx(stored->GetDatabaseID(), false))->GetFilename(),
            "dbserver:lib:7:new song.mp3");
  EXPECT_EQ(test::ReadFile(storage7 + "/new song.mp3"), "uploaded bytes");

  // A reply that is no JSON string.
  test::THTTPTestServer fake;
  // 42 is valid JSON, so it passes a parser and has to be refused for its type.
  fake.Serve("/db/files/", test::THTTPTestResponse::Of("42"));
  TRef<TTestClient> odd = Client("admin", "pw");
  odd->SetPort(fake.Port());
  TRef<IFilePlaylistItem> other = CreateFilePlaylistItem(env.Data(), source, TFileImportTasks());
  EXPECT_EQ(ErrorOf([&] { odd->Upload(source, other); }), "Invalid upload reply");
  // Exactly one request: the upload is not repeated after a reply that cannot be used.
  ASSERT_EQ(fake.Requests().size(), 1u);
  EXPECT_NE(fake.Requests()[0].Header("Content-Type").find("multipart/form-data"), std::string::npos);
}

TEST_F(DBClientConnection, HTTPSIsVerifiedAgainstTheConfiguredCA) {
  test::TTestCertificate cert(lib.Folder());
  const std::string otherFolder = lib.Folder() + "/other";
  fs::create_directories(otherFolder);
  // A certificate of its own in a separate folder, which keeps the two sets of files apart. As the
  // configured CA it is well formed but did not issue the server's certificate.
  test::TTestCertificate wrong(otherFolder);
  slot->SetSSLCertificateFile(cert.Certificate);
  slot->SetSSLKeyFile(cert.Key);
  // SetUp has already switched the slot on, so the change to HTTPS reaches a server that is in
  // use.
  slot->SetServerMode(smHTTPS);

  TRef<TTestClient> client = Client("admin", "pw");
  client->SetPort(sslPort);
  client->SetUseSSL(true);
  EXPECT_EQ(client->GetDBUrl(), "https://127.0.0.1:" + std::to_string(sslPort) + "/db");
  // No CA setting: the system's store knows no test certificate.
  EXPECT_NE(ErrorOf([&] { client->SetActiveSync(); }).find("TLS certificate verification failed"), std::string::npos);
  // Each failed attempt is ended before the CA setting changes, and the next one starts afresh
  // with the same client.
  client->SetActive(false);
  env.instance->GetConfig()->WriteString(ccMain, "Options", "HTTPSCAFile", wrong.Certificate);
  // A CA file that is present but does not fit must fail just like a missing setting, otherwise
  // verification would depend only on the file being there.
  EXPECT_NE(ErrorOf([&] { client->SetActiveSync(); }).find("TLS certificate verification failed"), std::string::npos);
  client->SetActive(false);
  env.instance->GetConfig()->WriteString(ccMain, "Options", "HTTPSCAFile", cert.Certificate);
  // The client was made before either CA file was configured, so the setting has to be read when
  // connecting and not when the client is created.
  client->SetActiveSync();
  EXPECT_EQ(client->GetState(), dsConnected) << client->GetErrorMessage();
  EXPECT_EQ(client->GetUserLevel(), ulAdmin);
}

TEST_F(DBClientConnection, OddRepliesGiveTheirErrors) {
  test::THTTPTestServer fake;
  // Builds a reply with the given status, body and headers. Most callers give no version header,
  // and those replies are accepted; only /db/old, which names another version, is refused for it.
  auto reply = [](int iStatus, const char* iReason, std::string iBody,
                  std::vector<std::pair<std::string, std::string>> iHeaders = {}) {
    test::THTTPTestResponse r = test::THTTPTestResponse::Of(std::move(iBody));
    r.Status = iStatus;
    r.Reason = iReason;
    r.Headers = std::move(iHeaders);
    return r;
  };
  fake.Serve("/db/fail", reply(500, "Internal Server Error", "it broke"));
  fake.Serve("/db/level", reply(403, "Forbidden", "You must be Manager to perform this operation"));
  fake.Serve("/db/old", reply(200, "OK", "{}", {{"X-TarvokDB-ProtocolVersion", "10"}}));
  fake.Serve("/db/html", reply(200, "OK", "<html>proxy</html>", {{"X-TarvokDB-ProtocolVersion", "11"}}));
  fake.Serve("/db/empty", reply(200, "OK", ""));
  fake.Serve("/db/gone", reply(200, "OK", "{\"a\":1}"));
  test::THTTPTestResponse truncated;
  // The body {"a": is 5 bytes long where 100 are announced, which gives the numbers in the
  // expected message.
  truncated.Raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":";
  fake.Serve("/db/truncated", truncated);
  test::THTTPTestResponse cut = test::THTTPTestResponse::Of("[1,2,3,4,5,6,7,8,9]", test::THTTPTestResponse::fmChunked);
  // One complete chunk of 5 bytes, "[1,2,", and then the end of the data without the closing chunk
  // of length 0. The missing end has to be noticed, or half a list would pass for a reply.
  cut.Raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n[1,2,";
  fake.Serve("/db/cut", cut);
  test::THTTPTestResponse silent = test::THTTPTestResponse::Of("{}");
  // Holds the body back from its first byte, so the client can only give up by its read timeout.
  silent.StallAfter = 0;
  fake.Serve("/db/silent", silent);
  fake.Serve("/db/ping", reply(200, "OK", "\"pong\""));

  TDBClientTransport transport;
  // Keeps the silent case to about a second.
  transport.ReadTimeoutMs = 1000;
  TDBClientBackend backend(env.Data(), fake.URL("/db"), "u", "p", {}, transport);
  // An empty document is enough, since the cases only need one to be present or absent. PATCH is
  // sent with it, so its error can only come from the method.
  TRef<IPersistentStorage> document = MakeRef<TPersistentNull>();
  struct TCase {
    const char* Method;
    const char* Path;
    bool Document;
    // "*" accepts any error, for a case where only the failure matters and not its wording.
    std::string Error;  // "" : the reply is null
  };
  // The DELETE row asks for the same path whose reply has the body {"a":1} and still expects null:
  // what a DELETE sends back is not passed on.
  const TCase cases[] = {
      {"GET", "/fail", false, "HTTP/1.1 500 Internal Server Error: it broke"},
      {"GET", "/level", false, "HTTP/1.1 403 Forbidden: You must be Manager to perform this operation"},
      {"GET", "/old", false, "Invalid protocol version, need 11, got 10"},
      {"GET", "/html", false, "Invalid reply from database server"},
      {"GET", "/empty", false, ""},
      {"DELETE", "/gone", false, ""},
      {"PATCH", "/gone", true, "Invalid method: PATCH"},
      {"POST", "/gone", false, "Missing upload document"},
      {"PUT", "/gone", false, "Missing upload document"},
      {"GET", "/truncated", false, "The server announced 100 bytes and sent 5"},
      {"GET", "/cut", false, "*"},
      {"GET", "/silent", false, "Read timed out."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    // The requests add up over all cases, so the count is taken before each one to tell whether
    // this case sent anything.
    const size_t before = fake.Requests().size();
    TRef<IPersistentStorage> result;
    const std::string error = ErrorOf([&] {
      result = backend.ProcessRequest(c.Method, c.Path, "", ulAdmin, nullptr, c.Document ? document : nullptr, nullptr,
                                      nullptr);
    });
    if (c.Error.empty()) {
      EXPECT_EQ(error, "(no error)");
      ASSERT_TRUE(result);
      EXPECT_EQ(result->GetType(), TPersistentType::ptNull);
    } else if (c.Error == "*") {
      EXPECT_NE(error, "(no error)");
    } else {
      EXPECT_EQ(error, c.Error);
    }
    // Refused before anything was sent.
    if (c.Error == "Missing upload document" || c.Error.rfind("Invalid method", 0) == 0) {
      EXPECT_EQ(fake.Requests().size(), before);
    }
    // The back end stays usable.
    fake.ReleaseStalls();
    // Uses the /db/ping reply served above. The stalled reply is released first, and the check
    // follows every case, so one bad reply must not spoil the next request.
    EXPECT_TRUE(backend.IsConnectionAlive());
  }
  // Every request carried the version header and Basic at once.
  for (const test::THTTPTestRequest& request : fake.Requests()) {
    EXPECT_EQ(request.Header("X-TarvokDB-ProtocolVersion"), "11") << request.Path;
    // The test server never asks for a login, so the header can only be there because the client
    // sends it unasked with the first request.
    EXPECT_EQ(request.Header("Authorization"), "Basic " + Base64Encode("u:p")) << request.Path;
  }
}

TEST_F(DBClientConnection, AStoppedServerIsNoticedAndTheConnectionComesBack) {
  // The short round of 200 ms lets the client notice the stopped server well within the time that
  // WaitFor allows.
  TRef<TTestClient> client = Client("admin", "pw", 200);
  client->SetActiveSync();
  ASSERT_EQ(client->GetState(), dsConnected);
  client->SetActive(false);
  client->SetActive(true);
  // Unlike SetActiveSync, SetActive(true) may return before the connection stands, so the state
  // has to be waited for.
  ASSERT_TRUE(WaitFor([&] { return client->GetState() == dsConnected; }));
  slot->SetActive(false);
  // Losing the server leads back to dsConnecting and not to a final error. From there the client
  // returns to dsConnected by itself; the test does not activate it again.
  EXPECT_TRUE(WaitFor([&] { return client->GetState() == dsConnecting; }));
  slot->SetActive(true);
  EXPECT_TRUE(WaitFor([&] { return client->GetState() == dsConnected; })) << client->GetErrorMessage();
}

TEST_F(DBClientConnection, OddPasswordsWorkAndAppearNowhere) {
  // Starts before the client is made, so that the lines logged while connecting are captured too.
  test::TLogCapture log;
  TRef<TTestClient> client = Connected("odd", kOddPassword);
  EXPECT_EQ(client->GetUserLevel(), ulManager);
  std::string url;
  ASSERT_TRUE(client->ResolveDBUrl("dbserver:lib:7:a\\b.mp3", url));
  // Without "@" the URL has no login part, so the download further down must get its login from
  // the connection.
  EXPECT_EQ(url.find('@'), std::string::npos) << url;
  // A refused request, and a failing connect to a port nobody listens on.
  const std::string refused = ErrorOf([&] { client->ProcessRequest("DELETE", "/storages/7", nullptr, nullptr, nullptr); });
  // A Manager may not delete a storage. The refusal gives one of the texts searched below.
  EXPECT_NE(refused.find("403"), std::string::npos) << refused;
  env.instance->GetDatabases()->Add(TRef<IInterface>(client.Get()));
  TRef<TFileManager> manager = MakeRef<TFileManager>(env.Data());
  EXPECT_EQ(test::ReadAll(*manager->CreateStreamDataForFile("dbserver:lib:7:a\\b.mp3")), song);
  TRef<TTestClient> away = Client("odd", kOddPassword);
  // A port that was just found free has no listener, so the connection fails and leaves an error
  // message to search.
  away->SetPort(test::FreePort());
  const std::string failed = ErrorOf([&] { away->SetActiveSync(); });

  // The password as it is, its beginning alone, and pieces with "%" or ":" escaped as in a URL, so
  // that a shortened or encoded copy is found as well.
  const std::vector<std::string> secrets = {kOddPassword, "p:w", "50%25x", "p%3Aw"};
  // Gathers what a user or a log reader could see from both sides: URLs, error messages, the
  // server's log and, added below, each captured log line.
  std::vector<std::string> texts = {url, client->GetDBUrl(), refused, failed, away->GetErrorMessage(), ServerLog()};
  for (const auto& [category, line] : log.Entries()) texts.push_back(line);
  for (const std::string& text : texts)
    for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvok
