// The local music-database connection: the schema check of a connect on SQLite and PostgreSQL, the
// storage file listing, uploads into storage folders (complete or not at all, never outside the
// storage) and deleting storage files.
#include "musicdb/local_db_connection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "classes/test_instance.h"
#include "musicdb/lite_db_connection.h"
#include "musicdb/server_db_connection.h"
#include "musicdb/sql_db_backend.h"
#include "platform/exceptions.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"
#include "support/music_db_local_connection.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

using TLocalInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
// Parameter of LocalConnectionTest, whose tests run once per value; SetUp turns it into either a
// database file or a database on the test server.
enum class TLocalDialect { SQLite, PostgreSQL };

// Runs the call and returns the message of the E it throws, or "" when it returns normally. An
// exception of a type not derived from E passes through and fails the test, so naming E checks the
// type along with the text. An E with an empty message would look like success.
template <class E = Exception, class F>
std::string LocalRaised(F&& iCall) {
  try {
    iCall();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

// Copies the list into a vector, which EXPECT_EQ can compare with a literal and print on a
// mismatch.
std::vector<std::string> LocalLines(const TRef<IStrings>& iList) {
  std::vector<std::string> lines;
  for (int i = 0; i < iList->GetCount(); ++i) lines.push_back(iList->GetItem(i));
  return lines;
}

// Reads in binary mode, so the bytes compare exactly. A file that cannot be opened gives "" just
// like an empty one, so a caller who must tell them apart checks for the file first.
std::string ReadWhole(const std::string& iFile) {
  std::ifstream in(iFile, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the parent folders first, since an ofstream creates a file but no folder. An existing file
// is replaced. The stream is a temporary, closed at the end of its statement, so the text is
// written out before the function returns.
void WriteWhole(const std::string& iFile, const std::string& iText) {
  fs::create_directories(fs::path(iFile).parent_path());
  std::ofstream(iFile, std::ios::binary) << iText;
}

// Every file below the folder, relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& iFolder) {
  std::vector<std::string> files;
  // The iterator does not descend into symbolic links to folders by default, and is_directory()
  // follows a link, so a link to a folder is itself left out. That is why the link "away" and what
  // lies behind it do not show up in the listing of a storage. Empty folders are not reported
  // either.
  for (const auto& entry : fs::recursive_directory_iterator(iFolder))
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), iFolder).string());
  // Directory iteration has no defined order; without the sort the comparisons with fixed lists
  // would depend on the file system.
  std::sort(files.begin(), files.end());
  return files;
}

// ---- schema and storage listing on both dialects --------------------------------------------------

template <class T>
class TLocalCounting : public T {
 public:
  // The counter belongs to the caller and must outlive the connection; with a null pointer nothing
  // is counted. It is atomic because the test thread reads it while the connect thread may be
  // raising it.
  TLocalCounting(const TRef<IInstanceData>& iInstance, std::atomic<int>* iMade) : T(iInstance), fMade(iMade) {}
  TRef<IDBBackend> CreateBackend(const std::string& iUser, const std::string& iPassword) override {
    // Counted before the base class does its work, so an attempt that throws counts as well.
    if (fMade) ++*fMade;
    return T::CreateBackend(iUser, iPassword);
  }

 private:
  std::atomic<int>* fMade;
};

// SetUp fills exactly one of file and server, and Peer and Connection take the dialect from
// whether file is set. A test prepares rows with Peer and then opens the connection it examines
// with Connection.
class LocalConnectionTest : public ::testing::TestWithParam<TLocalDialect> {
 protected:
  void SetUp() override {
    if (GetParam() == TLocalDialect::SQLite) {
      file = std::make_unique<test::TMusicDBFile>();
    } else {
      server = std::make_unique<test::TMusicDBOnServer>("local");
      // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
      // server that is not ready.
      ASSERT_TRUE(server->Ready()) << server->Error();
    }
  }
  // Changes the database through sqlite3 or psql instead of the connection under test. The ASSERT
  // leaves only this function: after a failing statement the test is marked as failed but carries
  // on.
  void Peer(const std::string& iSQL) {
    test::TProgramResult r = file ? test::RunProgram({"sqlite3", file->File(), iSQL}) : server->Psql(iSQL);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  }
  // The program's connection of the dialect; iMade, when given, counts the back ends it makes.
  TRef<TBaseLocalDBConnection> Connection(std::atomic<int>* iMade = nullptr) {
    // The connection comes back configured but not connected, so that the caller can choose
    // between SetActiveSync, which reports to the caller, and SetActive, which works on the
    // connect thread.
    if (file) {
      TRef<TLocalCounting<TDBConnectionLite>> db = MakeRef<TLocalCounting<TDBConnectionLite>>(env.Data(), iMade);
      db->SetFilename(file->File());
      return TRef<TBaseLocalDBConnection>(db.Get());
    }
    test::TPostgresServer& pg = test::TPostgresServer::Shared();
    TRef<TLocalCounting<TDBConnectionProPG>> db = MakeRef<TLocalCounting<TDBConnectionProPG>>(env.Data(), iMade);
    // Host and port travel in one string, joined by a colon.
    db->SetHost("127.0.0.1:" + std::to_string(pg.Port()));
    db->SetDatabase(server->Name());
    db->SetUser(pg.User());
    db->SetPassword(pg.Password());
    return TRef<TBaseLocalDBConnection>(db.Get());
  }

  TLocalInstance env;
  std::unique_ptr<test::TMusicDBFile> file;
  std::unique_ptr<test::TMusicDBOnServer> server;
};

INSTANTIATE_TEST_SUITE_P(Dialects, LocalConnectionTest,
                         ::testing::Values(TLocalDialect::SQLite, TLocalDialect::PostgreSQL),
                         [](const auto& iInfo) { return iInfo.param == TLocalDialect::SQLite ? "SQLite" : "PostgreSQL"; });

// Walks one database through four refused versions and then an accepted one. Each refusal is tried
// twice: synchronously, where the error reaches the caller, and on the connect thread, where it
// can only be seen in the log and the state.
TEST_P(LocalConnectionTest, OnlySchema22ConnectsAndARefusalIsNotRetried) {
  struct TCase {
    const char* Change;
    const char* Error;
  };
  // The order matters, as each change works on what the one before left: 22 becomes 21, then 23,
  // then the row is deleted, and only then can 'abc' be inserted as a new row.
  const TCase cases[] = {
      {"UPDATE config SET value='21' WHERE name='schemaversion'",
       "Invalid schema version (found 21, need 22). Please upgrade your database."},
      {"UPDATE config SET value='23' WHERE name='schemaversion'",
       "Invalid schema version (found 23, need 22). Please upgrade the J&T BRENLO software on this computer."},
      {"DELETE FROM config WHERE name='schemaversion'", "Unable to retrieve schema version"},
      // The back end reads text that is no number as version 0, which is too old.
      {"INSERT INTO config (name, value) VALUES ('schemaversion', 'abc')",
       "Invalid schema version (found 0, need 22). Please upgrade your database."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Change);
    Peer(c.Change);
    TRef<TBaseLocalDBConnection> db = Connection();
    EXPECT_EQ(LocalRaised<EDBSchemaVersion>([&] { db->SetActiveSync(); }), c.Error);
    EXPECT_EQ(db->GetState(), dsDisconnected);

    // On the connect thread: refused once, then left alone.
    std::atomic<int> made{0};
    // The counter is declared before the connection that points to it, so it is destroyed after
    // it.
    TRef<TBaseLocalDBConnection> threaded = Connection(&made);
    threaded->SetActive(true);
    // SetActive(true) leaves the connecting to the thread; waiting for a finished round keeps the
    // test from looking at the state too early.
    ASSERT_TRUE(test::WaitFor([&] { return threaded->GetConnectRounds() >= 1; }, 60000));
    threaded->WakeConnectThread();
    // The second round has to be over before the counter is read. Otherwise a count of 1 might
    // only mean that the woken thread had not come round yet.
    ASSERT_TRUE(test::WaitFor([&] { return threaded->GetConnectRounds() >= 2; }, 60000));
    EXPECT_EQ(threaded->GetState(), dsDisconnected);
    // Two rounds but one back end: the second round left the refused database alone.
    EXPECT_EQ(made.load(), 1);
    EXPECT_TRUE(env.Logged(lcError, c.Error));
    threaded->SetActive(false);
  }
  // The last case left the row with 'abc'; it is replaced so that the same database, now at 22, is
  // accepted.
  Peer("DELETE FROM config WHERE name='schemaversion'");
  Peer("INSERT INTO config (name, value) VALUES ('schemaversion', '22')");
  TRef<TBaseLocalDBConnection> db = Connection();
  db->SetActiveSync();
  EXPECT_EQ(db->GetState(), dsConnected);
}

// The two lists belong together by position: ids[i] is the key of the item whose file is names[i].
TEST_P(LocalConnectionTest, StorageFilesComeAsTwoParallelListsOrderedByName) {
  // No idx is given, so the automatic numbering of the new database makes One storage 1 and Two
  // storage 2, the numbers that the items below use.
  Peer("INSERT INTO storages (name) VALUES ('One'), ('Two')");
  // The keys run against the order of the names, so a listing by key or by insertion (5, 6, 8)
  // could not pass for the expected 6, 8, 5. Item 7 lies in storage 2 and must not appear.
  Peer("INSERT INTO items (idx, storage, filename) VALUES (5, 1, 'Rock/b.mp3'), (6, 1, 'Pop/a.mp3'), "
       "(7, 2, 'Rock/a.mp3'), (8, 1, 'Rock/a.mp3')");
  TRef<TBaseLocalDBConnection> db = Connection();
  TRef<IStrings> names, ids;
  EXPECT_EQ(LocalRaised([&] { db->GetFilenamesForStorage("1", names, ids); }), "Not connected.");
  db->SetActiveSync();
  db->GetFilenamesForStorage("1", names, ids);
  EXPECT_EQ(LocalLines(names), (std::vector<std::string>{"Pop/a.mp3", "Rock/a.mp3", "Rock/b.mp3"}));
  EXPECT_EQ(LocalLines(ids), (std::vector<std::string>{"6", "8", "5"}));
  // A storage that does not exist is no error. The lists still held three entries each, so a sum
  // of 0 also shows that they were replaced and not appended to.
  db->GetFilenamesForStorage("3", names, ids);
  EXPECT_EQ(names->GetCount() + ids->GetCount(), 0);
  EXPECT_NE(LocalRaised<EConvertError>([&] { db->GetFilenamesForStorage("x", names, ids); }), "");
  // Every request of the connection carries the connection as its permissions.
  EXPECT_TRUE(Supports<IDBPermissions>(TRef<IDBConnection>(db.Get())));
}

// ---- the connection's own check, behind a back end that accepts any schema -------------------------

class TAnySchemaBackend : public TBaseDBBackend {
 public:
  // Stands for a back end without a database: it hands out the given schema text without judging
  // it, which leaves the refusal to the connection.
  explicit TAnySchemaBackend(std::string iSchema) : TBaseDBBackend(nullptr, TDBBackendOptions{}), fSchema(iSchema) {}
  // Replies by URL alone; an address not listed throws EInvalidRequest, so a connect that asks for
  // something else shows up in the test. The permissions of the latest request are noted for
  // comparison.
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL, const std::string&,
                                          TDBUserLevel, const TRef<IDBPermissions>& iPermissions,
                                          const TRef<IPersistentStorage>&, const TRef<IStrings>&,
                                          const TRef<IProgressIndicator>&) override {
    Permissions = iPermissions.Get();
    if (iURL == "/config/") return PersistentFromJSON(R"({"dbid": ""})");
    if (iURL == "/stations/") return PersistentFromJSON(R"([{"_id": "1", "Name": "One"}])");
    if (iURL == "/storages/") return PersistentFromJSON("[]");
    // Handed over as text, not as a number, so "abc" reaches the connection unconverted.
    if (iURL == "/config/schemaversion") return MakeRef<TPersistentString>(fSchema);
    throw EInvalidRequest(iMethod + " " + iURL);
  }
  TDBUserLevel GetUserLevel() override { return ulAdmin; }
  // A bare address for comparing; it holds no reference and does not keep the connection alive.
  IDBPermissions* Permissions = nullptr;

 private:
  std::string fSchema;
};

class TAnySchemaConnection : public TBaseLocalDBConnection {
 public:
  TAnySchemaConnection(const TRef<IInstanceData>& iInstance, std::string iSchema)
      : TBaseLocalDBConnection(iInstance, 3600 * 1000), fSchema(std::move(iSchema)) {}
  TDBCapabilities GetDBCapabilities() override { return {}; }
  // Keeps a reference of its own in Backend, so the test can still look at the back end after a
  // refused connect. Another call would replace it.
  TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
    Backend = MakeRef<TAnySchemaBackend>(fSchema);
    return TRef<IDBBackend>(Backend.Get());
  }
  TRef<TAnySchemaBackend> Backend;

 private:
  std::string fSchema;
};

// Here "abc" gives "Unable to retrieve schema version", while the SQL back ends in
// LocalConnectionTest report it as version 0: the connection receives the raw text and finds no
// number in it.
TEST(LocalConnectionSchema, TheConnectionChecksTheVersionAfterConnecting) {
  TLocalInstance env;
  const std::pair<const char*, const char*> cases[] = {
      {"21", "Invalid schema version (found 21, need 22). Please upgrade your database."},
      {"23", "Invalid schema version (found 23, need 22). Please upgrade the J&T BRENLO software on this computer."},
      {"", "Unable to retrieve schema version"},
      {"abc", "Unable to retrieve schema version"},
      {"22", ""},
  };
  for (const auto& [schema, error] : cases) {
    SCOPED_TRACE(schema);
    TRef<TAnySchemaConnection> db = MakeRef<TAnySchemaConnection>(env.Data(), schema);
    // For "22" the expected error is "", which is what LocalRaised returns when nothing is thrown.
    EXPECT_EQ(LocalRaised<EDBSchemaVersion>([&] { db->SetActiveSync(); }), error);
    // *error is the first character of the expected message: it is zero only for the empty one, so
    // each case with a message must end disconnected and "22" connected.
    EXPECT_EQ(db->GetState(), *error ? dsDisconnected : dsConnected);
    // The cast yields the address of the IDBPermissions part of the connection, which may differ
    // from that of the whole object; the back end noted an IDBPermissions pointer too.
    EXPECT_EQ(db->Backend->Permissions, static_cast<IDBPermissions*>(db.Get()));
  }
}

// ---- uploads and deletions ------------------------------------------------------------------------

class LocalStorageFilesTest : public ::testing::Test {
 protected:
  // Puts a storage folder and a folder outside it side by side under one root, so a path that
  // climbs out of the storage lands in a place the tests can look at.
  void SetUp() override {
    root = lib.Folder() + "/files";
    store = root + "/store";
    outside = root + "/outside";
    fs::create_directories(store);
    fs::create_directories(outside);
    // A link inside the storage that leads out of it: a path such as "away/escape.mp3" looks
    // harmless as text and is caught only by following the link.
    fs::create_symlink(outside, store + "/away");
    source = root + "/source.mp3";
    // 100,003 bytes; the "end" after the run of x makes a copy cut short differ in its content as
    // well as in its size.
    WriteWhole(source, std::string(100000, 'x') + "end");
    // Storage 1 is a local folder; the locations of 2 and 3 are a web address and a server
    // reference, which uploads must refuse.
    const std::string sql = "INSERT INTO storages (idx, name, defaultLocation) VALUES (1, 'Music', '" + store +
                            "'), (2, 'Web', 'http://radio.example/files'), (3, 'Server', 'dbserver:lib:3:')";
    test::TProgramResult r = test::RunProgram({"sqlite3", lib.File(), sql});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    db = MakeRef<test::TLocalTestConnection>(env.Data(), lib.ConnectionString());
    db->SetActiveSync();
  }

  TLocalInstance env;
  test::TMusicDBFile lib;
  std::string root, store, outside, source;
  // Declared last and so destroyed first, while the database file and the instance it uses still
  // exist.
  TRef<test::TLocalTestConnection> db;
};

// One upload succeeds, a row of them is refused, and the folders are then listed to show that the
// refusals left no files behind.
TEST_F(LocalStorageFilesTest, UploadsLandCompleteInsideTheStorageOrNotAtAll) {
  // Neither Rock nor New exists yet, so the upload has to create the folders on the way.
  db->Upload(source, "Rock/New/song.mp3", "1");
  struct stat copied {}, original {};
  ASSERT_EQ(::stat((store + "/Rock/New/song.mp3").c_str(), &copied), 0);
  ASSERT_EQ(::stat(source.c_str(), &original), 0);
  EXPECT_EQ(copied.st_size, original.st_size);
  EXPECT_EQ(ReadWhole(store + "/Rock/New/song.mp3"), ReadWhole(source));
  // A target that no upload made, with other content than the source, so that overwriting it would
  // be noticed at the end.
  WriteWhole(store + "/Rock/old.mp3", "old");

  struct TCase {
    const char* Relative;
    const char* Storage;
    std::string Error;
  };
  const std::string name = "Invalid file name for storage 1: ";
  // "Rock/../../escape.mp3" goes into Rock, back to the storage and up to the root, where the last
  // check looks for escape.mp3. The backslash case is the same path written the Windows way and is
  // refused as well. Storage 9 is not registered and "x" is no number; both give the same message.
  const TCase cases[] = {
      {"Rock/New/song.mp3", "1", "Cannot copy to " + store + "/Rock/New/song.mp3: file exists."},
      {"Rock/old.mp3", "1", "Cannot copy to " + store + "/Rock/old.mp3: file exists."},
      {"../escape.mp3", "1", name + "../escape.mp3"},
      {"Rock/../../escape.mp3", "1", name + "Rock/../../escape.mp3"},
      {"/tmp/escape.mp3", "1", name + "/tmp/escape.mp3"},
      {"Rock\\..\\..\\escape.mp3", "1", name + "Rock\\..\\..\\escape.mp3"},
      {".hidden.mp3", "1", name + ".hidden.mp3"},
      {"away/escape.mp3", "1", name + "away/escape.mp3"},
      {"away/deeper/escape.mp3", "1", name + "away/deeper/escape.mp3"},
      {"", "1", name},
      {"a.mp3", "2", "Invalid location for storage 2: http://radio.example/files/"},
      {"a.mp3", "3", "Invalid location for storage 3: dbserver:lib:3:/"},
      {"a.mp3", "9", "Invalid storage"},
      {"a.mp3", "x", "Invalid storage"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Relative) + " in " + c.Storage);
    EXPECT_EQ(LocalRaised<EMessage>([&] { db->Upload(source, c.Relative, c.Storage); }), c.Error);
  }
  EXPECT_EQ(LocalRaised<EMessage>([&] { db->Upload("", "b.mp3", "1"); }), "No file to upload.");
  // Only the failure itself is required here; the wording is left open.
  EXPECT_NE(LocalRaised<EMessage>([&] { db->Upload(root + "/missing.mp3", "b.mp3", "1"); }), "");
  // Nothing besides the one copy, no temporary file, nothing outside, the old file as it was.
  EXPECT_EQ(FilesBelow(store), (std::vector<std::string>{"Rock/New/song.mp3", "Rock/old.mp3"}));
  EXPECT_EQ(FilesBelow(outside), std::vector<std::string>{});
  EXPECT_EQ(ReadWhole(store + "/Rock/old.mp3"), "old");
  EXPECT_FALSE(fs::exists(root + "/escape.mp3"));
}

TEST_F(LocalStorageFilesTest, OnlyLocalFilesInsideAStorageAreDeleted) {
  WriteWhole(store + "/Rock/a.mp3", "a");
  WriteWhole(outside + "/b.mp3", "b");
  // This also prepares the last case below, which needs a path inside the storage whose file is
  // already gone.
  db->DeleteFile(store + "/Rock/a.mp3");
  EXPECT_FALSE(fs::exists(store + "/Rock/a.mp3"));

  // The second case names the file by way of store/.. and the message shows the path without it:
  // the name is resolved before it is compared with the storages. The last case passes that check
  // and fails only in the deletion, hence the system's error text.
  const std::pair<std::string, std::string> cases[] = {
      {outside + "/b.mp3",
       "The file " + outside + "/b.mp3 cannot be deleted because it is not located in one of the registered storages."},
      {store + "/../outside/b.mp3",
       "The file " + outside + "/b.mp3 cannot be deleted because it is not located in one of the registered storages."},
      {"http://radio.example/files/a.mp3",
       "The file http://radio.example/files/a.mp3 cannot be deleted because it is not a local file."},
      {"Rock/a.mp3", "The file Rock/a.mp3 cannot be deleted because it is not a local file."},
      {"", "The file  cannot be deleted because it is not a local file."},
      {store + "/Rock/a.mp3", "Error deleting " + store + "/Rock/a.mp3: No such file or directory"},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LocalRaised<EMessage>([&] { db->DeleteFile(name); }), error);
  }
  EXPECT_EQ(ReadWhole(outside + "/b.mp3"), "b");
  db->SetActive(false);
  // The same file gave the message about registered storages while connected; now the missing
  // connection is reported first.
  EXPECT_EQ(LocalRaised([&] { db->DeleteFile(outside + "/b.mp3"); }), "Not connected.");
}

}  // namespace
}  // namespace tarvok
