// The database server's slot met by curl and openssl: versions, logins, routes and levels, uploads and
// downloads with the files checked by cmp and find, HTTPS modes, start failures, restarts, the
// access lines and their limit, and many clients at once.
#include "dbserver/db_server_slot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "classes/strings.h"
#include "classes/test_instance.h"
#include "db/sql_connection.h"
#include "musicdb/db_server_protocol.h"
#include "musicdb/local_db_connection.h"
#include "musicdb/schema_setup.h"
#include "musicdb/sqlite_db_backend.h"
#include "platform/base64.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist_test_instance.h"
#include "support/http_server_peers.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using TSlotInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

// A request as the back end received it.
struct TSeenRequest {
  // Parameters holds the list as comma text, so a parameter with a blank comes quoted, as in "a=b
  // c". It is empty both for an empty list and for none.
  std::string Method, Path, Station, Parameters;
  // The level handed over with the request, which may differ from the one the back end reports
  // through GetUserLevel().
  TDBUserLevel Level;
};

// How many requests the back ends work on at once, and the most at any time.
struct TWorkCount {
  // Now goes up when a request begins its hold and down when the hold ends. Most is only ever
  // raised, so it keeps the peak over the life of the connection.
  std::atomic<int> Now{0}, Most{0};
  // Zero unless a test sets it. A hold makes requests overlap long enough for Most to show how
  // many the slot lets run together.
  std::atomic<int> HoldMs{0};  // how long each request works
};

// The library's own back end, with the requests it receives written down and the level of the
// login the test gives.
class TRecordingBackend : public TInterfacedObject, public IDBBackend {
 public:
  // The three pointers are borrowed from the TServedConnection that makes this back end, so the
  // connection must outlive it.
  TRecordingBackend(TRef<IDBBackend> iInner, TDBUserLevel iLevel, std::vector<TSeenRequest>* ioSeen, std::mutex* iLock,
                    TWorkCount* ioWork)
      : fInner(std::move(iInner)), fLevel(iLevel), fSeen(ioSeen), fLock(iLock), fWork(ioWork) {}
  // Answers with the test's level instead of asking fInner, so a test can lower the connection's
  // rights without changing the database.
  TDBUserLevel GetUserLevel() override { return fLevel; }
  bool IsConnectionAlive() override { return fInner->IsConnectionAlive(); }
  // Writes the request down, counts it while it is held, then fails it or passes it on unchanged.
  // The count covers the hold alone, not the work of fInner.
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL, const std::string& iStation,
                                          TDBUserLevel iUserLevel, const TRef<IDBPermissions>& iPermissions,
                                          const TRef<IPersistentStorage>& iUploadDocument,
                                          const TRef<IStrings>& iParameters,
                                          const TRef<IProgressIndicator>& iProgressIndicator) override {
    {
      // Back ends of one connection share this list and may run on different threads. The block
      // ends before the sleep; holding the lock longer would make the requests wait for each other
      // and hide their overlap.
      std::lock_guard<std::mutex> lock(*fLock);
      fSeen->push_back({iMethod, iURL, iStation, iParameters ? iParameters->GetCommaText() : "", iUserLevel});
    }
    // The result of the increment is this request's own view of the count. Reading Now again later
    // could miss a peak that another thread has already lowered.
    const int now = ++fWork->Now;
    // Raises Most to now unless it is already as high. A failed exchange loads the current value
    // into most: with now 3 and most 2, if another thread stores 4 first, most becomes 4, 3 > 4 is
    // false and the loop ends.
    for (int most = fWork->Most; now > most && !fWork->Most.compare_exchange_weak(most, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(fWork->HoldMs.load()));
    // Counted down before the throw and before the inner call, so a failing request cannot leave
    // the count too high.
    --fWork->Now;
    // A request that fails as a lost connection would.
    if (iURL == "/boom") throw ERequestError("server closed the connection unexpectedly");
    // fInner gets the level that came with the request, not fLevel.
    return fInner->ProcessRequest(iMethod, iURL, iStation, iUserLevel, iPermissions, iUploadDocument, iParameters,
                                  iProgressIndicator);
  }

 private:
  TRef<IDBBackend> fInner;
  TDBUserLevel fLevel;
  std::vector<TSeenRequest>* fSeen;
  std::mutex* fLock;
  TWorkCount* fWork;
};

// The connection the slot serves. It wraps a new SQLite back end on the library file in a
// TRecordingBackend whenever one is asked for, and keeps the records of all of them in one place
// for the tests.
class TServedConnection : public TBaseLocalDBConnection {
 public:
  TServedConnection(const TRef<IInstanceData>& iInstance, std::string iFile, TDBUserLevel iLevel)
      : TBaseLocalDBConnection(iInstance, 3600 * 1000), fFile(std::move(iFile)), fLevel(iLevel) {}
  TDBCapabilities GetDBCapabilities() override { return {dbcStorageRedirection}; }
  // Both arguments are ignored. Each back end opens its own SQL connection to fFile, so back ends
  // share data through the database file and not through a common handle.
  TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
    ++BackendsMade;
    TRef<IDBBackend> inner(
        MakeRef<TSQLiteDBBackend>(fInstance, CreateSQLConnection("DriverID=SQLite;Database=" + fFile), TDBBackendOptions{}).Get());
    return TRef<IDBBackend>(MakeRef<TRecordingBackend>(inner, fLevel, &Seen, &SeenLock, &Work).Get());
  }
  // Hands over the records and leaves the list empty, so the next call returns just the requests
  // made since this one.
  std::vector<TSeenRequest> TakeSeen() {
    std::lock_guard<std::mutex> lock(SeenLock);
    return std::exchange(Seen, {});
  }
  // Counts creations and does not go down when a back end is released, so tests for new ones
  // compare it with a value taken earlier.
  std::atomic<int> BackendsMade{0};
  // Guarded by SeenLock; tests read it through TakeSeen().
  std::vector<TSeenRequest> Seen;
  std::mutex SeenLock;
  // Shared by the back ends of this connection, which is what makes Now a count across them.
  TWorkCount Work;

 private:
  std::string fFile;
  TDBUserLevel fLevel;
};

// A library with storage 7 (a folder), 8 (a database-server address) and the accounts admin (pw),
// manager (mpw), dj (djpw); the slot serves it on free loopback ports.
class DBServerSlotTest : public ::testing::Test {
 protected:
  // The library comes first because Serve() opens its database file and expects the storages to be
  // there.
  void SetUp() override {
    MakeLibrary();
    Serve(ulAdmin);
  }
  void TearDown() override { Shut(); }

  void MakeLibrary() {
    test::RegisterMusicDBItemClasses(env.Factory());
    // What TreeFiles() compares lies below this folder, so files that tests write here show up in
    // the sets unless they exist before the first one is taken.
    tree = lib.Folder() + "/tree";
    storage7 = tree + "/storage7";
    outside = tree + "/outside";
    fs::create_directories(storage7 + "/Rock");
    fs::create_directories(outside);
    // A link inside the storage that leads out of it. Uploads and downloads below away/ must be
    // refused although the path itself looks harmless.
    fs::create_symlink(outside, storage7 + "/away");
    // 200003 bytes with a tail unlike the rest, so a copy cut short or joined wrongly does not
    // compare equal.
    test::WriteFile(storage7 + "/Rock/song.mp3", std::string(200000, 's') + "end");
    test::WriteFile(outside + "/secret.txt", "secret");
    // The rows are written straight into the file by the sqlite3 program, before a connection is
    // opened on it. Storage 8 has no local folder, which the tests use to provoke the errors for
    // other storage types.
    test::TProgramResult r = test::RunProgram(
        {"sqlite3", lib.File(),
         "INSERT INTO storages (idx, name, defaultLocation) VALUES (7, 'Music', '" + storage7 + "'), (8, 'Remote', 'dbserver:lib:8:')"});
    ASSERT_EQ(r.exitCode, 0) << "sqlite3 (scripts/install-deps installs it): " << r.err;
  }

  // Opens the connection, builds a slot on it, adds the accounts and starts the server.
  // iConnectionLevel is the level of the connection; the accounts keep their own. A test may call
  // it again after Shut(), and then gets new ports.
  void Serve(TDBUserLevel iConnectionLevel) {
    db = MakeRef<TServedConnection>(env.Data(), lib.File(), iConnectionLevel);
    // The state is checked on the next line, so the connection has to be up when this call
    // returns.
    db->SetActiveSync();
    ASSERT_EQ(db->GetState(), dsConnected);
    slot = MakeRef<TDBServerSlot>(env.Data(), TRef<ILocalDBConnection>(db.Get()));
    const std::pair<const char*, TDBUserLevel> accounts[] = {{"admin", ulAdmin}, {"manager", ulManager}, {"dj", ulDJ}};
    for (const auto& [login, level] : accounts) {
      TRef<TDBServerUser> user = MakeRef<TDBServerUser>(env.Data());
      user->SetLogin(login);
      user->SetPassword(std::string(login) == "admin" ? "pw" : std::string(login) == "manager" ? "mpw" : "djpw");
      user->SetUserLevel(level);
      slot->GetUsers()->Add(TRef<IInterface>(user.Get()));
    }
    // The ports are set while the slot is inactive. Changing them on a running slot restarts the
    // server.
    port = test::FreePort();
    sslPort = test::FreePort();
    slot->SetPort(port);
    slot->SetSSLPort(sslPort);
    // Activated first and enabled second here; the start failure test does it the other way round,
    // and both orders lead to a start.
    slot->SetActive(true);
    slot->SetEnabled(true);
  }
  // Stops the slot before the connection it serves. The null checks let TearDown() run after a
  // test has called it, or after a setup that stopped early.
  void Shut() {
    if (slot) slot->SetActive(false);
    slot = nullptr;
    if (db) db->SetActive(false);
    db = nullptr;
  }

  // Built from the member port at the time of the call, so a URL made before a second Serve()
  // points to the old server.
  std::string URL(const std::string& iPath) const { return test::LocalURL(port, iPath); }
  // Puts curl's -u option, as login:password, before the given arguments. iArgs is a copy, so the
  // caller's list stays as it is.
  test::TCurlResult As(const std::string& iLogin, std::vector<std::string> iArgs) {
    iArgs.insert(iArgs.begin(), {"-u", iLogin});
    return test::Curl(iArgs);
  }
  // A copy of the slot's log with the oldest line first, so back() is the latest entry.
  std::vector<std::string> Log() {
    TRef<IStrings> log = slot->GetLog();
    std::vector<std::string> lines;
    for (int i = 0; i < log->GetCount(); ++i) lines.push_back(log->GetItem(i));
    return lines;
  }
  // Every file of the test tree (links not followed), relative to it.
  std::set<std::string> TreeFiles() {
    std::set<std::string> files;
    // is_directory() follows links and is true for storage7/away, so is_symlink() is needed to
    // list the link. fs::relative resolves links too, which enters it under its target, as
    // "outside". A file written through the link would appear as outside/x.mp3.
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it)
      if (!it->is_directory() || it->is_symlink()) files.insert(fs::relative(it->path(), tree).string());
    return files;
  }

  // Declared first and so destroyed last, after the slot and the connection that were built on its
  // data.
  TSlotInstance env;
  test::TMusicDBFile lib;
  std::string tree, storage7, outside;
  TRef<TServedConnection> db;
  TRef<TDBServerSlot> slot;
  int port = 0, sslPort = 0;
};

TEST_F(DBServerSlotTest, PingAnswersWithTheVersionHeader) {
  test::TCurlResult r = As("admin:pw", {URL("/db/ping")});
  EXPECT_EQ(r.Status, 200) << r.Error;
  EXPECT_EQ(r.Header("X-TarvokDB-ProtocolVersion"), "11");
  // Decoded with the protocol's own reader instead of comparing text, so the test checks that the
  // reply can be read back as a string value.
  TRef<IPersistentStorage> reply = ReadDBServerReply("GET", r.Body);
  ASSERT_TRUE(reply && reply->GetType() == TPersistentType::ptString) << r.Body;
  EXPECT_EQ(reply->AsString()->GetValue(), "pong");
}

// Runs a table of requests against one server. Apart from the two version cases no request sends a
// version header, so the table also shows that a client without one is served.
TEST_F(DBServerSlotTest, StatusesOfVersionsLoginsRoutesAndLevels) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
    std::string Body;   // "" : not checked
    // False just for the refused version 10; the other answers, errors included, carry the header.
    bool VersionHeader;
  };
  // The realm names the port, which is chosen at run time, so the text has to be put together
  // here.
  const std::string realm = "Basic realm=\"J&T BRENLO at port " + std::to_string(port) + "\"";
  const TCase cases[] = {
      {"no credentials", {URL("/db/ping")}, 401, "", true},
      {"wrong password", {"-u", "admin:nope", URL("/db/ping")}, 401, "", true},
      {"root", {"-u", "admin:pw", URL("/")}, 404, "404 - not found", true},
      {"db alone", {"-u", "admin:pw", URL("/db")}, 404, "404 - not found", true},
      {"version 10", {"-u", "admin:pw", "-H", "X-TarvokDB-ProtocolVersion: 10", URL("/db/ping")}, 400,
       ServerProtocolMismatchText("10"), false},
      {"version 11", {"-u", "admin:pw", "-H", "X-TarvokDB-ProtocolVersion: 11", URL("/db/ping")}, 200, "", true},
      {"put permissions", {"-u", "admin:pw", "-X", "PUT", URL("/db/permissions/")}, 500, "Invalid method", true},
      {"get permissions", {"-u", "dj:djpw", URL("/db/permissions/")}, 200, "{\"UserLevel\":\"DJ\"}", true},
      {"dj upload", {"-u", "dj:djpw", "-F", "file=@" + storage7 + "/Rock/song.mp3", "-F", "storage=7", URL("/db/files/")},
       403, "You must be Manager to perform this operation", true},
      {"dj download", {"-u", "dj:djpw", URL("/db/files/7/" + EncodeDownloadPath("Rock\\song.mp3"))}, 200, "", true},
      {"missing object", {"-u", "admin:pw", URL("/db/storages/99")}, 404, "Invalid storage ID", true},
      {"level of the route", {"-u", "manager:mpw", "-X", "DELETE", URL("/db/storages/7")}, 403,
       "You must be Administrator to perform this operation", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TCurlResult r = test::Curl(c.Args);
    EXPECT_EQ(r.Status, c.Status) << r.Body << r.Error;
    if (!c.Body.empty()) {
      EXPECT_EQ(r.Body, c.Body);
    }
    EXPECT_EQ(r.HasHeader("X-TarvokDB-ProtocolVersion"), c.VersionHeader);
    if (c.Status == 401) {
      EXPECT_EQ(r.Header("WWW-Authenticate"), realm);
    }
  }
  // The refused login has its access line with the login as sent and 401.
  const std::vector<std::string> log = Log();
  // Matches the wrong password case: the request without credentials has no "admin" to show. The
  // dash after 401 stands in the line where a size would be.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.find(" - \"admin\" [") != std::string::npos && l.find("\"GET /db/ping HTTP/1.1\" 401 -") != std::string::npos;
  }));
  // "nope" is the password of the refused login; the whole log is searched, not just that
  // request's line.
  for (const std::string& line : log) EXPECT_EQ(line.find("nope"), std::string::npos) << "a password in the log";
}

TEST_F(DBServerSlotTest, StationAndLevelAsTheBackEndReceivesThem) {
  // Drops what was recorded until now, so that the two requests below are the only entries.
  db->TakeSeen();
  // An empty station stands for the connection's own. The station is taken out of the parameters
  // and %20 is decoded, which leaves a=b c, quoted in comma text because of its blank.
  test::TCurlResult r = As("admin:pw", {URL("/db/ping?station=&a=b%20c")});
  EXPECT_EQ(r.Status, 200) << r.Body;
  r = As("dj:djpw", {URL("/db/ping?station=1")});
  EXPECT_EQ(r.Status, 200) << r.Body;
  const std::vector<TSeenRequest> seen = db->TakeSeen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Path, "/ping");
  EXPECT_EQ(seen[0].Station, db->GetStation());
  EXPECT_EQ(seen[0].Parameters, "\"a=b c\"");
  EXPECT_EQ(seen[0].Level, ulAdmin);
  EXPECT_EQ(seen[1].Station, "1");
  EXPECT_EQ(seen[1].Parameters, "");
  EXPECT_EQ(seen[1].Level, ulDJ);
  // One back end serves one request after the other; a missing object keeps it, a failed request
  // drops it, and the next request makes a new one.
  EXPECT_EQ(slot->PooledBackends(), 1u);
  EXPECT_EQ(As("admin:pw", {URL("/db/storages/99")}).Status, 404);
  EXPECT_EQ(slot->PooledBackends(), 1u);
  // Taken just before the failure, so the difference checked below counts only what the failure
  // and the next request cause.
  const int made = db->BackendsMade;
  // The slot strips /db, so the recording back end sees /boom and throws. The text of the
  // exception becomes the body of the 500.
  test::TCurlResult failed = As("admin:pw", {URL("/db/boom")});
  EXPECT_EQ(failed.Status, 500);
  EXPECT_EQ(failed.Body, "server closed the connection unexpectedly");
  EXPECT_EQ(slot->PooledBackends(), 0u);
  EXPECT_EQ(As("admin:pw", {URL("/db/ping")}).Status, 200);
  EXPECT_EQ(db->BackendsMade, made + 1);
  EXPECT_EQ(slot->PooledBackends(), 1u);
}

// The received file lies on another file system than the storage: it is copied beside the target
// and moved in complete.
TEST_F(DBServerSlotTest, UploadsCrossFileSystems) {
  struct stat shm {}, storage {};
  ASSERT_EQ(::stat("/dev/shm", &shm), 0) << "the test needs /dev/shm";
  ASSERT_EQ(::stat(storage7.c_str(), &storage), 0);
  // If both folders lay on one file system a plain rename would do, and the copying this test is
  // about would never run.
  EXPECT_NE(shm.st_dev, storage.st_dev) << "/dev/shm and the test's folder share a file system";
  const std::string source = tree + "/cross.mp3";
  test::WriteFile(source, std::string(300000, 'x') + "cross");
  // The temporary folder is read when the server starts.
  slot->SetActive(false);
  ::setenv("TMPDIR", "/dev/shm", 1);
  // The variable needs to be set only during this start, and is removed right after it so that
  // later code in the process is not affected.
  slot->SetActive(true);
  ::unsetenv("TMPDIR");
  test::TCurlResult r = As("manager:mpw", {"-F", "file=@" + source, "-F", "storage=7", URL("/db/files/")});
  EXPECT_EQ(r.Status, 200) << r.Body;
  EXPECT_EQ(test::RunProgram({"cmp", source, storage7 + "/cross.mp3"}).exitCode, 0);
  // rfind(prefix, 0) looks at position 0 alone, so this fails for a name that begins with
  // .tarvok-, such as a working copy left beside the target.
  for (const auto& entry : fs::directory_iterator(storage7))
    EXPECT_EQ(entry.path().filename().string().rfind(".tarvok-", 0), std::string::npos) << entry.path();
}

// The lower of the two levels decides: the admin account is refused manager work because the
// connection is only at DJ level. The permissions route still reports the account's own level,
// Admin.
TEST_F(DBServerSlotTest, TheServedConnectionsLevelCapsTheAccount) {
  Shut();
  Serve(ulDJ);
  test::TCurlResult put = As("admin:pw", {"-X", "PUT", "-H", "Content-Type: application/json", "-d", "{\"Title\":\"x\"}",
                                          URL("/db/items/1")});
  EXPECT_EQ(put.Status, 403) << put.Body;
  test::TCurlResult upload = As("admin:pw", {"-F", "file=@" + storage7 + "/Rock/song.mp3", "-F", "storage=7", URL("/db/files/")});
  EXPECT_EQ(upload.Status, 403) << upload.Body;
  EXPECT_EQ(As("admin:pw", {URL("/db/permissions/")}).Body, "{\"UserLevel\":\"Admin\"}");
}

TEST_F(DBServerSlotTest, UploadsLandInsideTheStorageCompleteOrNotAtAll) {
  const std::string source = tree + "/a.mp3";
  std::string bytes(700000, '\0');
  // The pattern runs through 0 to 252 and repeats every 253 bytes: 0, 31, 62 and so on, with 26 at
  // index 9. A block of 4096 bytes is no multiple of 253, so a lost, doubled or swapped block
  // shows in cmp. Zero bytes and line breaks occur as well.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 253);
  test::WriteFile(source, bytes);
  // Taken after the source is written, so a.mp3 in the tree itself is not mistaken for a result.
  const std::set<std::string> before = TreeFiles();
  struct TCase {
    const char* Name;
    std::vector<std::string> Parts;
    int Status;
    std::string Body;
    std::string Stored;  // below storage 7; "" for none
  };
  // Builds an item part sent as JSON. iName goes in unescaped, so a backslash must already be
  // doubled for JSON, which makes four in the C++ literal.
  const auto item = [](const std::string& iName) {
    return "item={\"Filename\":\"" + iName + "\",\"Title\":\"T\"};type=application/json";
  };
  // The reply is a JSON string: a/b.mp3 comes back with a backslash as its separator, doubled by
  // JSON. With only a storage given, the name of the uploaded file is used, as in the third case.
  const TCase cases[] = {
      {"item names the place", {"file=@" + source, item("storage:///7/a/b.mp3")}, 200, "\"storage:///7/a\\\\b.mp3\"", "a/b.mp3"},
      {"destination part", {"file=@" + source, "destination=storage:///7/d/e.mp3"}, 200, "\"storage:///7/d\\\\e.mp3\"", "d/e.mp3"},
      {"storage part", {"file=@" + source, "storage=7"}, 200, "\"storage:///7/a.mp3\"", "a.mp3"},
      {"no file", {"storage=7"}, 500, "No file data found", ""},
      {"no storage", {"file=@" + source}, 500, "No destination storage given", ""},
      {"exists", {"file=@" + source, item("storage:///7/Rock/song.mp3")}, 500, "Destination file already exists", ""},
      {"unknown storage", {"file=@" + source, "storage=9"}, 500, "Invalid storage", ""},
      {"database storage", {"file=@" + source, "storage=8"}, 500, "Cannot write to other than local directories", ""},
      {"dot dot", {"file=@" + source, item("storage:///7/x\\\\..\\\\..\\\\u\\\\.bashrc")}, 500, "Invalid filename", ""},
      {"drive", {"file=@" + source, "destination=storage:///7/C:\\x"}, 500, "Invalid filename", ""},
      {"through a link", {"file=@" + source, item("storage:///7/away/x.mp3")}, 500, "Invalid filename", ""},
      {"hidden", {"file=@" + source, "destination=storage:///7/.x"}, 500, "Invalid filename", ""},
  };
  // Grows by one path for each upload that must succeed; refused ones add nothing, so the final
  // comparison finds stray files anywhere in the tree.
  std::set<std::string> expected = before;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args = {"-u", "manager:mpw"};
    for (const std::string& part : c.Parts) args.insert(args.end(), {"-F", part});
    args.push_back(URL("/db/files/"));
    test::TCurlResult r = test::Curl(args);
    EXPECT_EQ(r.Status, c.Status) << r.Body << r.Error;
    EXPECT_EQ(r.Body, c.Body);
    if (!c.Stored.empty()) {
      EXPECT_EQ(test::RunProgram({"cmp", source, storage7 + "/" + c.Stored}).exitCode, 0);
      expected.insert("storage7/" + c.Stored);
    }
  }
  // The refused upload onto an existing name must have left the old content alone.
  EXPECT_EQ(test::ReadFile(storage7 + "/Rock/song.mp3"), std::string(200000, 's') + "end");
  EXPECT_EQ(TreeFiles(), expected) << "a file was written outside its place";
}

TEST_F(DBServerSlotTest, BrokenUploadsLeaveNoFile) {
  const std::set<std::string> before = TreeFiles();
  const std::string body = tree + "/body";
  // A complete storage part, then a file part with 100000 bytes and no closing boundary. The
  // server learns of the damage only after it has received file data, which must not stay behind.
  test::WriteFile(body, "--B\r\nContent-Disposition: form-data; name=\"storage\"\r\n\r\n7\r\n--B\r\n"
                        "Content-Disposition: form-data; name=\"file\"; filename=\"cut.mp3\"\r\n\r\n" + std::string(100000, 'c'));
  struct TCase {
    const char* Name;
    std::string ContentType;
    std::string Error;
  };
  const TCase cases[] = {
      {"no boundary", "multipart/form-data", "Invalid multipart data: no boundary"},
      {"cut off", "multipart/form-data; boundary=B", "Invalid multipart data: the body ends before its last part"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // --data-binary sends the file byte for byte; the line breaks are part of the multipart format
    // and must not be stripped.
    test::TCurlResult r = As("admin:pw", {"-H", "Content-Type: " + c.ContentType, "--data-binary", "@" + body, URL("/db/files/")});
    EXPECT_EQ(r.Status, 500);
    EXPECT_EQ(r.Body, c.Error);
  }
  std::set<std::string> after = TreeFiles();
  // The request body was written after the first listing, so it is taken out before comparing.
  after.erase("body");
  std::set<std::string> expected = before;
  EXPECT_EQ(after, expected);
  // The 500's message is in the log as it stands.
  const std::vector<std::string> log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "Invalid multipart data: no boundary"), log.end());
  // A JSON body over the limit.
  const std::string big = tree + "/big.json";
  {
    std::ofstream out(big, std::ios::binary);
    // Seeking to 64 MiB and writing one byte gives a file of 67108865 bytes, one more than 64 MiB,
    // without building it in memory.
    out.seekp(static_cast<std::streamoff>(64ull << 20));
    out.put(' ');
  }
  test::TCurlResult r = As("admin:pw", {"-X", "PUT", "-H", "Content-Type: application/json", "--data-binary", "@" + big,
                                        URL("/db/items/1")});
  EXPECT_EQ(r.Status, 413);
}

TEST_F(DBServerSlotTest, DownloadsServeStoredFilesOnly) {
  const std::string copy = tree + "/copy.mp3";
  // Calls curl directly so that head and body go to files: cmp needs the body as it came, and the
  // head is searched afterwards.
  test::TProgramResult got = test::RunProgram(
      {"curl", "-sS", "-D", tree + "/head", "-o", copy, "-u", "dj:djpw", URL("/db/files/7/" + EncodeDownloadPath("Rock\\song.mp3"))});
  ASSERT_EQ(got.exitCode, 0) << got.err;
  EXPECT_EQ(test::RunProgram({"cmp", storage7 + "/Rock/song.mp3", copy}).exitCode, 0);
  EXPECT_NE(test::ReadFile(tree + "/head").find("Content-Disposition: attachment; filename=\"song.mp3\""), std::string::npos)
      << test::ReadFile(tree + "/head");
  // HEAD: the download's head, with the length of the file.
  test::TProgramResult head =
      test::RunProgram({"curl", "-sS", "-I", "-u", "dj:djpw", URL("/db/files/7/" + EncodeDownloadPath("Rock\\song.mp3"))});
  ASSERT_EQ(head.exitCode, 0) << head.err;
  // The copy was compared with the stored file above, so its size, 200003, is the right length for
  // HEAD too.
  EXPECT_NE(head.out.find("Content-Length: " + std::to_string(fs::file_size(copy))), std::string::npos) << head.out;
  EXPECT_NE(head.out.find("Content-Disposition: attachment; filename=\"song.mp3\""), std::string::npos) << head.out;

  struct TCase {
    const char* Name;
    std::string Path;
    int Status;
    std::string Body;
  };
  // The bad paths go through Base64Encode directly, so they reach the server just as written. The
  // inner parent case starts with a harmless folder and climbs out later; a check of the first
  // part alone would miss it.
  const TCase cases[] = {
      {"missing", "/db/files/7/" + EncodeDownloadPath("Rock\\none.mp3"), 404, "File not found"},
      {"database storage", "/db/files/8/" + EncodeDownloadPath("a.mp3"), 500, "Invalid storage type"},
      {"unknown storage", "/db/files/9/" + EncodeDownloadPath("a.mp3"), 500, "Invalid storage"},
      {"parent", "/db/files/7/" + Base64Encode("../x"), 500, "Invalid filename"},
      {"inner parent", "/db/files/7/" + Base64Encode("a/../../etc/passwd"), 500, "Invalid filename"},
      {"absolute", "/db/files/7/" + Base64Encode("/etc/passwd"), 500, "Invalid filename"},
      {"through a link", "/db/files/7/" + Base64Encode("away/secret.txt"), 500, "Invalid filename"},
      {"no base64", "/db/files/7/a*b", 500, "Invalid filename"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TCurlResult r = As("dj:djpw", {URL(c.Path)});
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Body, c.Body);
  }
}

TEST_F(DBServerSlotTest, HTTPSModes) {
  test::TTestCertificate cert(tree);
  struct TCase {
    const char* Name;
    TDBServerMode Mode;
    bool SamePorts;
    bool RootGiven;
  };
  // The modes run one after another on the same slot. The last one must leave HTTPS on sslPort,
  // because the openssl check after the loop connects there.
  const TCase cases[] = {{"https only", smHTTPS, false, true}, {"both on one port", smBoth, true, false},
                         {"both apart", smBoth, false, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    slot->SetSSLCertificateFile(cert.Certificate);
    slot->SetSSLKeyFile(cert.Key);
    // Given in one case and empty in the others, so HTTPS has to start with and without it.
    // Setting it to empty also undoes the value of the case before.
    slot->SetSSLRootCertificateFile(c.RootGiven ? cert.Certificate : "");
    slot->SetSSLPort(c.SamePorts ? port : sslPort);
    slot->SetServerMode(c.Mode);
    const int tlsPort = c.SamePorts ? port : sslPort;
    test::TCurlResult secure = As("admin:pw", {"--cacert", cert.Certificate, test::LocalURL(tlsPort, "/db/ping", true)});
    EXPECT_EQ(secure.Status, 200) << secure.Error << Log().back();
    test::TCurlResult plain = As("admin:pw", {URL("/db/ping")});
    if (c.Mode == smHTTPS) {
      // Exit code 7 is curl's failure to connect, so nothing listens on the plain port, as opposed
      // to a server that answers with an error.
      EXPECT_EQ(plain.ExitCode, 7) << "Port must be refused";
    } else if (c.SamePorts) {
      EXPECT_NE(plain.Status, 200) << "plain HTTP on the TLS port";
    } else {
      EXPECT_EQ(plain.Status, 200);
    }
  }
  // The echo closes the input so that s_client ends by itself. A non-zero exit means the TLS 1.1
  // handshake was refused; TLS on this port was shown to work by the last case.
  test::TProgramResult old = test::RunProgram({"sh", "-c", "echo | openssl s_client -tls1_1 -connect 127.0.0.1:" +
                                                               std::to_string(sslPort) + " -CAfile " + cert.Certificate},
                                              {{}, true});
  EXPECT_NE(old.exitCode, 0) << old.out;
}

TEST_F(DBServerSlotTest, StartFailuresAreLoggedAndSettingChangesRestart) {
  const std::vector<std::string> started = Log();
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.back(), "HTTP Server started on port " + std::to_string(port));

  // A new port: the server moves there.
  const int moved = test::FreePort();
  // The member port keeps its old value, so URL() below still points to the port that must now be
  // closed.
  slot->SetPort(moved);
  EXPECT_EQ(As("admin:pw", {test::LocalURL(moved, "/db/ping")}).Status, 200);
  EXPECT_EQ(As("admin:pw", {URL("/db/ping")}).ExitCode, 7);

  // A port in use and a key that cannot be read: logged, the slot stays active, nothing listens.
  TRef<TDBServerSlot> other = MakeRef<TDBServerSlot>(env.Data(), TRef<ILocalDBConnection>(db.Get()));
  // A second slot on the same connection takes the port the first one has just moved to.
  other->SetPort(moved);
  other->SetEnabled(true);
  other->SetActive(true);
  EXPECT_TRUE(other->GetActive());
  const std::string inUse = other->GetLog()->GetItem(other->GetLog()->GetCount() - 1);
  EXPECT_EQ(inUse.rfind("Error starting server: ", 0), 0u) << inUse;
  EXPECT_NE(inUse.find("in use"), std::string::npos) << inUse;

  const std::string key = tree + "/unreadable.key";
  test::WriteFile(key, "key");
  ::chmod(key.c_str(), 0);
  test::TTestCertificate cert(tree);
  const int free = test::FreePort();
  other->SetSSLPort(free);
  other->SetSSLCertificateFile(cert.Certificate);
  // Root can read a file whatever its mode, so under root a missing file takes the place of the
  // unreadable one.
  other->SetSSLKeyFile(::geteuid() == 0 ? tree + "/missing.key" : key);
  other->SetServerMode(smHTTPS);
  // The last line is read after the final setting, since the earlier changes may have logged
  // attempts of their own.
  const std::string badKey = other->GetLog()->GetItem(other->GetLog()->GetCount() - 1);
  EXPECT_EQ(badKey.rfind("Error starting server: Cannot use the key file", 0), 0u) << badKey;
  EXPECT_TRUE(other->GetActive());
  // With -k curl does not check the certificate, so exit code 7 can only mean that no server
  // accepted the connection.
  EXPECT_EQ(test::Curl({"-k", test::LocalURL(free, "/db/ping", true)}).ExitCode, 7);
  other->SetActive(false);
}

TEST_F(DBServerSlotTest, AccessLinesHaveTheirFormatAndTheLogKeepsAThousand) {
  As("admin:pw", {"-A", "tester/1.0", URL("/db/ping")});
  const std::vector<std::string> log = Log();
  const std::regex line(
      R"(^127\.0\.0\.1 - "admin" \[\d\d/(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "GET /db/ping HTTP/1\.1" 200 - "-" "tester/1\.0"$)");
  EXPECT_TRUE(std::regex_match(log.back(), line)) << log.back();
  // A login with a line break stays on its line.
  As("evil\nline:pw", {URL("/db/ping")});
  // The line break is written as the four characters \x0A. Left as it was, a login could start a
  // line of its own and pass for another entry.
  EXPECT_NE(Log().back().find(" - \"evil\\x0Aline\" ["), std::string::npos) << Log().back();

  // 1001 more lines in one curl run: the oldest go.
  std::vector<std::string> args = {"-u", "admin:pw", "-o", "/dev/null"};
  // The requests carry n=0 to n=1000. With 1000 lines kept, the start message, the earlier
  // requests and n=0 drop out and n=1 is the oldest left. The blank after the number in the checks
  // below keeps n=1 from matching n=10.
  for (int i = 0; i < 1001; ++i) args.push_back(URL("/db/ping?n=" + std::to_string(i)));
  // One curl process sends the requests in turn, so their lines are in the order of n.
  test::TProgramResult r = test::RunProgram([&] {
    std::vector<std::string> all = {"curl", "-sS"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> full = Log();
  ASSERT_EQ(full.size(), kDBServerSlotLogLines);
  EXPECT_NE(full.front().find("/db/ping?n=1 "), std::string::npos) << full.front();
  EXPECT_NE(full.back().find("/db/ping?n=1000 "), std::string::npos) << full.back();
}

TEST_F(DBServerSlotTest, ManyClientsAtOnceAllSucceed) {
  TRef<IFilePlaylistItem> file(MakeRef<TFilePlaylistItem>(env.Data()).Get());
  file->SetFilename("storage:///7/Rock\\song.mp3");
  file->SetTitle("Song");
  // Saved through the connection itself, so the clients have an existing item whose ID the
  // database has given.
  TRef<IPlaylistItem> stored = db->SavePlaylistItemEx(TRef<IPlaylistItem>(file.Get()), {soAddItem}, "");
  const std::string id = stored->GetDatabaseID();
  // The item as the server writes it is what the clients send back with PUT. Each write stores the
  // same content, so the order in which they arrive does not matter.
  test::TCurlResult item = As("admin:pw", {URL("/db/items/" + id)});
  ASSERT_EQ(item.Status, 200) << item.Body;
  const std::string itemFile = tree + "/item.json";
  test::WriteFile(itemFile, item.Body);

  constexpr int kClients = 32, kRequests = 50;
  std::atomic<int> ok{0};
  std::vector<std::string> failures;
  std::mutex failuresLock;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // c is copied because the loop changes it while the thread runs. The rest is taken by
    // reference, which holds because the threads are joined before those variables go.
    clients.emplace_back([&, c] {
      std::vector<std::string> args = {"curl", "-sS"};
      for (int i = 0; i < kRequests; ++i) {
        // --next starts a new request with fresh options, so login, output and status format are
        // repeated for each one.
        if (i > 0) args.push_back("--next");
        args.insert(args.end(), {"-u", "admin:pw", "-o", "/dev/null", "-w", "%{http_code}\\n"});
        // Shifts the mix by client: client 0 begins with a read, client 1 with a write and client
        // 2 with a download, so the three kinds run against each other from the start.
        switch ((c + i) % 3) {
          case 0:
            args.push_back(URL("/db/items/" + id));
            break;
          case 1:
            args.insert(args.end(), {"-X", "PUT", "-H", "Content-Type: application/json", "--data-binary", "@" + itemFile,
                                     URL("/db/items/" + id)});
            break;
          default:
            args.push_back(URL("/db/files/7/" + EncodeDownloadPath("Rock\\song.mp3")));
        }
      }
      test::TProgramResult r = test::RunProgram(args);
      std::istringstream codes(r.out);
      std::string code;
      while (codes >> code) {
        if (code == "200") {
          ++ok;
        } else {
          std::lock_guard<std::mutex> lock(failuresLock);
          failures.push_back(code);
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  // 32 clients with 50 requests each make 1600. A curl that ended early would give fewer codes, so
  // ok can fall short even with no failure listed.
  EXPECT_EQ(ok, kClients * kRequests) << failures.size() << " failed, first " << (failures.empty() ? "" : failures[0]);
  // The pool never grew past the requests that ran at once.
  EXPECT_LE(slot->PooledBackends(), static_cast<size_t>(kClients));
  // At most 34 back ends for more than 1600 requests, which holds only if they are reused.
  EXPECT_LE(db->BackendsMade.load(), kClients + 2);
}

TEST_F(DBServerSlotTest, RequestsBeyondTheLimitWaitTheirTurn) {
  slot->SetMaxRunningRequests(2);  // restarts the server, with one back end in the pool
  const int made = db->BackendsMade;
  // Set after the restart. Without the hold a request could be done before the next arrives, and
  // Most might stay at 1 even with the limit working.
  db->Work.HoldMs = 100;
  constexpr int kClients = 6;
  // Sized beforehand, and each thread writes its own element, so no lock is needed.
  std::vector<int> statuses(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] { statuses[c] = As("admin:pw", {URL("/db/items/?folder=1")}).Status; });
  for (std::thread& t : clients) t.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(statuses[c], 200) << c;
  // Equal and not just at most 2: the limit must be reached as well as kept. The other clients
  // wait and still get their 200.
  EXPECT_EQ(db->Work.Most, 2);
  // One back end per request working at once: the one made at the start and one more.
  EXPECT_LE(db->BackendsMade - made, 1);
  EXPECT_LE(slot->PooledBackends(), 2u);
}

}  // namespace
}  // namespace tarvok
