// The music-database connection: its settings as the configuration file stores them, the checks of
// a connect on a library file, the user level and its limit, the storage names and their folders,
// the request interface, its own message thread and the password kept out of every text.
#include "musicdb/db_connection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/list_fixtures.h"
#include "classes/persistent_storage.h"
#include "classes/standard_attributes.h"
#include "classes/strings.h"
#include "musicdb/db_helpers.h"
#include "musicdb/request_values.h"
#include "musicdb/sqlite_db_backend.h"
#include "platform/exceptions.h"
#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/region_container_item.h"
#include "support/music_db_connect_routes.h"
#include "support/music_db_fixture.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

using TConnInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
using TConnLines = std::vector<std::string>;

// Copies the list into a plain vector so that one EXPECT_EQ checks the count, the order and the
// text together and prints both sides when they differ.
TConnLines ConnLines(const TRef<IStrings>& iList) {
  TConnLines lines;
  for (int i = 0; i < iList->GetCount(); ++i) lines.push_back(iList->GetItem(i));
  return lines;
}

// Runs the sqlite3 program on the library file, so a test can prepare rows without the connection
// under test. A failed run is a non-fatal EXPECT: the test is marked failed but carries on with
// whatever output there was.
std::string ConnSqlite(const std::string& iFile, const std::string& iSQL) {
  test::TProgramResult r = test::RunProgram({"sqlite3", iFile, iSQL});
  EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// ---- back ends -----------------------------------------------------------------------------------

// A back end that answers from documents set by the test and records what each request carried.
class TSpyBackend : public TBaseDBBackend {
 public:
  // One recorded request. Permissions is a bare address that holds no reference, so it may be
  // compared for identity but must not be followed once the request is over.
  struct TCall {
    std::string Method, URL, Station;
    TDBUserLevel Level;
    IDBPermissions* Permissions;
  };

  // The default replies let a connection with the database ID lib-1 and station 1 or 2 pass the
  // connect checks. Tests that configure no database ID replace the /config/ reply with {} because
  // an ID found but not configured is refused.
  TSpyBackend() : TBaseDBBackend(nullptr, TDBBackendOptions{}) {
    Replies["GET /config/"] = R"({"dbid": "lib-1"})";
    Replies["GET /stations/"] = R"([{"_id": "1", "Name": "One"}, {"_id": "2", "Name": "Two"}])";
    Replies["GET /storages/"] = R"([{"_id": "1", "Name": "Music", "DefaultLocation": "/srv/music"}])";
  }

  // Records the call first, then holds or throws if the test asked for it, then looks up the reply
  // under "METHOD URL". Recording comes first so that a request that ends in an exception is still
  // in Calls.
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const std::string& iStation, TDBUserLevel iUserLevel,
                                          const TRef<IDBPermissions>& iPermissions, const TRef<IPersistentStorage>&,
                                          const TRef<IStrings>&, const TRef<IProgressIndicator>&) override {
    {
      std::lock_guard lock(Mutex);
      Calls.push_back({iMethod, iURL, iStation, iUserLevel, iPermissions.Get()});
    }
    // The wait gives the mutex back, so other requests can be recorded and answered meanwhile.
    // After 30 seconds the request goes on unreleased, so a test that fails before ReleaseHold
    // does not hang.
    if (Hold && iURL == "/hold") {
      std::unique_lock lock(Mutex);
      Held = true;
      Changed.notify_all();
      Changed.wait_for(lock, std::chrono::seconds(30), [&] { return !Hold.load(); });
    }
    // Runs with the mutex free, so a hook that throws or takes the lock itself leaves nothing
    // blocked.
    if (Raise) Raise();
    std::lock_guard lock(Mutex);
    auto it = Replies.find(iMethod + " " + iURL);
    // A route without a scripted reply answers with a null document object, not with an empty
    // reference or an error. A typing error in a Replies key therefore shows up as missing data.
    return it == Replies.end() ? TRef<IPersistentStorage>(MakeRef<TPersistentNull>())
                               : PersistentFromJSON(it->second);
  }
  TDBUserLevel GetUserLevel() override { return Level; }

  // Hold is atomic but is still changed under the mutex. Otherwise the change and its notification
  // could fall between the waiter's test of Hold and its sleep, and the waiter would run into its
  // time limit.
  void ReleaseHold() {
    std::lock_guard lock(Mutex);
    Hold = false;
    Changed.notify_all();
  }

  // Guards Calls, Held and the lookup in Replies, since requests can come from the connect thread
  // and from the connection's message worker as well as from the test.
  std::mutex Mutex;
  // Signals in both directions: to the test that Held is set, and to the held request that Hold is
  // gone.
  std::condition_variable Changed;
  // The key is the method, one space and the exact URL, for example "GET /items/5".
  std::map<std::string, std::string> Replies;
  std::vector<TCall> Calls;
  // Empty by default, which means that nothing is thrown. Set it while no request is running, as
  // it is read without the mutex.
  std::function<void()> Raise;
  std::atomic<TDBUserLevel> Level{ulAdmin};
  std::atomic<bool> Hold{false};
  // Not atomic, so read it under Mutex. It is not reset after a release, so one spy can announce a
  // single hold.
  bool Held = false;
};

// ---- the connection of the tests ---------------------------------------------------------------------

class TTestConnection : public TBaseDBConnection {
 public:
  using TMake = std::function<TRef<IDBBackend>(const std::string& iUser, const std::string& iPassword)>;
  // The maker decides what a connect gets: the shared spy, a new back end on a library file, null,
  // or an exception that stands for a refused login.
  TTestConnection(const TRef<IInstanceData>& iInstance, TDBCapabilities iCapabilities, TMake iMake)
      : TBaseDBConnection(iInstance, 3600 * 1000), fCapabilities(iCapabilities), fMake(std::move(iMake)) {}

  TDBCapabilities GetDBCapabilities() override { return fCapabilities; }
  TRef<IDBBackend> CreateBackend(const std::string& iUser, const std::string& iPassword) override {
    return fMake(iUser, iPassword);
  }
  // Runs for each message of the connection's own queue.
  std::function<void(const std::string&)> OnMessage;
  // Address of the object GetPermissions returned last, for comparison with what the back end
  // received. It holds no reference.
  IDBPermissions* LastPermissions = nullptr;

 protected:
  // Passes on the message type alone, and drops messages while no handler is set. The handler runs
  // on the thread that works off the connection's queue, so blocking in it blocks that queue.
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override {
    if (OnMessage) OnMessage(iMessage->GetMessageType());
  }
  // Keeps the permissions of the base class unchanged and notes their address, so a test can show
  // that this very object reaches the back end.
  TRef<IDBPermissions> GetPermissions() override {
    TRef<IDBPermissions> permissions = TBaseDBConnection::GetPermissions();
    LastPermissions = permissions.Get();
    return permissions;
  }

 private:
  TDBCapabilities fCapabilities;
  TMake fMake;
};

// Returns the text of an exception of class E or derived from it, and "" if nothing was thrown.
// Another exception class passes through and fails the test, so ConnRaised<E403> checks class and
// text in one step.
template <class E = Exception, class F>
std::string ConnRaised(F&& iCall) {
  try {
    iCall();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

// ---- configuration ---------------------------------------------------------------------------------

TEST(DBConnectionConfig, FileHoldsTheKeysOfTheCapabilitiesAndReadsBack) {
  struct TCase {
    const char* Name;
    TDBCapabilities Capabilities;
    // ulAdmin stands for no limit here: the key is then not written and must not appear in the
    // file.
    TDBUserLevel Limit;
  };
  const TCase cases[] = {
      {"file", {dbcStorageRedirection}, ulAdmin},
      {"server", {dbcLoginCredentials, dbcPlaylistCaching, dbcStorageRedirection}, ulDJ},
      {"client", {dbcLoginCredentials, dbcStorageRedirection}, ulManager},
      {"none", {}, ulStudio},
  };
  // The semicolon, the equals sign and the two-byte UTF-8 letter are characters that an INI reader
  // or a wrong encoding could cut or change.
  const std::string password = "Pa55;w\xC3\xB6rd=x";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConnInstance env;
    // Nothing in this test connects, so a maker that returns null is enough.
    auto make = [](const std::string&, const std::string&) -> TRef<IDBBackend> { return nullptr; };
    TRef<TTestConnection> db = MakeRef<TTestConnection>(env.Data(), c.Capabilities, make);
    db->SetDatabaseID("lib-7");
    db->SetStation("2");
    db->SetOptions({dboUseExternalIDs, dboImportVoiceTracksPlayout});
    db->SetUser("dj");
    db->SetPassword(password);
    db->SetPlaylistCacheHours(48);
    db->SetPlaylistCacheInterval(9);
    db->SetOverrideLocations(NewStrings({"3=/mnt/music", "12=/mnt/jingles"}));
    db->SetBackupLocations(NewStrings({"3=/backup/music"}));
    TRef<IConfigValues> values = db->GetConfig();
    // The limit goes straight into the values, because it is a setting of the configuration and
    // not set on the connection here.
    if (c.Limit != ulAdmin) values->WriteString("LimitUserLevel", TEnum<TDBUserLevel>::ToKey(c.Limit));
    TRef<IConfigValuesList> list = NewConfigValuesList();
    list->Add(TRef<IInterface>(values.Get()));
    TRef<IConfiguration> config = env.instance->GetConfig();
    config->WriteMultiSectionValues(ccDatabase, "Database", list);
    // Must come before the checks below, which look at the file on disk with stat and from a
    // separate process.
    config->Flush();
    const std::string file = env.root.Path().string() + "/config/database.ini";

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    // The mask drops the file type bits. 0600 lets the owner alone read and write, as the file can
    // hold a login.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Python reads the file as another program would.
    test::TProgramResult py = test::RunProgram(
        {"python3", "-c",
         "import configparser,sys\n"
         "c=configparser.ConfigParser(interpolation=None)\n"
         "c.optionxform=str\n"
         "c.read(sys.argv[1],encoding='utf-8')\n"
         "print(' '.join(sorted(k for k in c['Database0'] if k not in ('Type','Enabled','CustomCaption'))))\n"
         "print(c['Database0'].get('Password',''))\n",
         file});
    ASSERT_TRUE(py.started) << "python3 is missing";
    ASSERT_EQ(py.exitCode, 0) << py.err;
    // Built in the order of Python's sorted(), which compares character codes: DBServerLogin
    // stands before DatabaseID because 'B' is less than 'a', and StorageLocation12 before
    // StorageLocation3. A new key must be inserted at its sorted place. BackupStorageLocation3 is
    // expected in all four cases, so it does not depend on the storage redirection capability.
    std::string keys = "BackupStorageLocation3 DBServerLogin DatabaseButtonInPlayoutWindow DatabaseID "
                       "DisableInternalLogging ImportVoiceTracks ImportVoiceTracksPlayout";
    const bool credentials = c.Capabilities.Contains(dbcLoginCredentials);
    const bool caching = c.Capabilities.Contains(dbcPlaylistCaching);
    const bool redirection = c.Capabilities.Contains(dbcStorageRedirection);
    if (c.Limit != ulAdmin) keys += " LimitUserLevel";
    keys += " ManagementLogin";
    if (credentials) keys += " Password";
    if (caching) keys += " PlaylistCacheHours PlaylistCacheInterval";
    keys += " Station";
    if (redirection) keys += " StorageLocation12 StorageLocation3";
    keys += " UseExternalIDs";
    if (credentials) keys += " User";
    // The first line of the output holds the key names, the rest the stored password.
    EXPECT_EQ(py.out.substr(0, py.out.find('\n')), keys);
    // The stored form, never the clear text.
    const std::string stored = py.out.substr(py.out.find('\n') + 1);
    // Without login credentials the Password key is absent, Python prints an empty text and there
    // is no form to check.
    if (credentials) {
      EXPECT_EQ(stored.rfind("base64:", 0), 0u) << stored;
    }
    // Searches the whole file, so the clear text would also be found under another key.
    EXPECT_EQ(test::ReadFile(file).find(password), std::string::npos);

    // A new connection reads the file back.
    config->ReleaseAllFiles();
    TRef<TTestConnection> back = MakeRef<TTestConnection>(env.Data(), c.Capabilities, make);
    back->SetConfig(config->ReadMultiSectionValues(ccDatabase, "Database")->GetItem(0));
    EXPECT_EQ(back->GetDatabaseID(), "lib-7");
    EXPECT_EQ(back->GetStation(), "2");
    EXPECT_EQ(back->GetOptions(), (TDBOptions{dboUseExternalIDs, dboImportVoiceTracksPlayout}));
    EXPECT_EQ(back->GetUser(), credentials ? "dj" : "");
    EXPECT_EQ(back->GetPassword(), credentials ? password : "");
    // Without the caching capability the 48 and 9 set above were not written, so the new
    // connection reports its defaults, 24 and 5.
    EXPECT_EQ(back->GetPlaylistCacheHours(), caching ? 48 : 24);
    EXPECT_EQ(back->GetPlaylistCacheInterval(), caching ? 9 : 5);
    // The list keeps the order in which it was set, 3 before 12, although sorting the key names as
    // text puts 12 first.
    EXPECT_EQ(back->GetOverrideLocations()->Join(","), redirection ? "3=/mnt/music,12=/mnt/jingles" : "");
    EXPECT_EQ(back->GetBackupLocations()->Join(","), "3=/backup/music");
    // "-" is the fallback for a key that is not there, which tells a missing limit from a stored
    // one.
    EXPECT_EQ(back->GetConfig()->ReadString("LimitUserLevel", "-"),
              c.Limit == ulAdmin ? "-" : TEnum<TDBUserLevel>::ToKey(c.Limit));
  }
}

TEST(DBConnectionConfig, OnlyExactStorageKeysAreReadAndUnknownLevelsMeanAdmin) {
  TConnInstance env;
  auto make = [](const std::string&, const std::string&) -> TRef<IDBBackend> { return nullptr; };
  TRef<TTestConnection> db = MakeRef<TTestConnection>(env.Data(), TDBCapabilities{dbcStorageRedirection}, make);
  // An entry from before SetConfig. It must be gone afterwards, which shows that reading a
  // configuration replaces the list and does not add to it.
  db->SetOverrideLocations(NewStrings({"9=/old"}));
  TRef<IConfigValues> values = NewConfigValues();
  // A storage key counts if its prefix starts the name and nothing but digits follows.
  // StorageLocation4 gives "4=/a", while the X, the 6b, the leading x and the missing number are
  // left out. BackupStorageLocation7 contains "StorageLocation7" but must land in the backup list
  // alone.
  values->SetText(
      "StorageLocation4=/a\nStorageLocationX=/b\nxStorageLocation5=/c\nStorageLocation6b=/d\n"
      "BackupStorageLocation7=/e\nBackupStorageLocation=/f\nLimitUserLevel=Boss\n");
  db->SetConfig(values);
  EXPECT_EQ(db->GetOverrideLocations()->Join(","), "4=/a");
  EXPECT_EQ(db->GetBackupLocations()->Join(","), "7=/e");
  // The unknown level Boss is treated as no limit and is not written back.
  EXPECT_EQ(db->GetConfig()->ReadString("LimitUserLevel", "-"), "-");
}

// ---- connect checks on a library file -----------------------------------------------------------------

class DBConnectionLibraryTest : public ::testing::Test {
 protected:
  // Each connect gets a new back end on a new SQL connection to the same file. The maker uses the
  // fixture's members through this, so the returned connection must not outlive the fixture.
  TRef<TTestConnection> Connection(TDBCapabilities iCapabilities = {dbcStorageRedirection}) {
    return MakeRef<TTestConnection>(env.Data(), iCapabilities, [this](const std::string&, const std::string&) {
      return TRef<IDBBackend>(MakeRef<test::TConnectRoutesBackend>(env.Data(), lib.Connect()).Get());
    });
  }

  TConnInstance env;
  test::TMusicDBFile lib;
};

TEST_F(DBConnectionLibraryTest, ConnectChecksRefuseAWrongDatabaseOrStation) {
  struct TCase {
    const char* DatabaseID;  // stored in the library; nullptr: none
    const char* Configured;
    const char* Station;
    // Empty means that the connect must succeed.
    const char* Error;
  };
  // The database IDs must agree in both directions: no ID on either side passes, but an ID on one
  // side alone is refused. Stations are compared as text, so " 1" is not trimmed to station 1, and
  // its message shows two spaces before the number.
  const TCase cases[] = {
      {"lib-1", "lib-1", "2", ""},
      {nullptr, "", "1", ""},
      {"lib-1", "lib-2", "1", "Database ID does not match. Expected: lib-2. Found: lib-1"},
      {"lib-1", "", "1", "Database ID does not match. Expected: . Found: lib-1"},
      {nullptr, "lib-1", "1", "Database ID does not match. Expected: lib-1. Found: "},
      {"lib-1", "lib-1", "3", "Invalid station ID: 3. Please check configuration."},
      {"lib-1", "lib-1", "abc", "Invalid station ID: abc. Please check configuration."},
      {"lib-1", "lib-1", " 1", "Invalid station ID:  1. Please check configuration."},
  };
  // The new library already has station 1, named Default, so this row becomes station 2.
  ConnSqlite(lib.File(), "INSERT INTO stations (name) VALUES ('Station 2')");
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Configured) + " / " + c.Station);
    // Every case starts without a stored ID. Otherwise a nullptr case would still find the ID of
    // the case before it.
    ConnSqlite(lib.File(), "DELETE FROM config WHERE name='dbid'");
    if (c.DatabaseID) ConnSqlite(lib.File(), std::string("INSERT INTO config VALUES ('dbid', '") + c.DatabaseID + "')");
    TRef<TTestConnection> db = Connection();
    db->SetDatabaseID(c.Configured);
    db->SetStation(c.Station);
    const std::string error = ConnRaised<EMessage>([&] { db->SetActiveSync(); });
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(db->GetState(), *c.Error ? dsDisconnected : dsConnected);
    EXPECT_EQ(db->GetErrorMessage(), c.Error);
    if (!*c.Error) {
      EXPECT_EQ(ConnLines(db->GetStations()), (TConnLines{"1=Default", "2=Station 2"}));
      // Built from the configured ID, so the case without one gives just "TarvokDB:".
      EXPECT_EQ(db->GetUniqueID(), std::string("TarvokDB:") + c.Configured);
    } else {
      // A refused connect leaves nothing usable behind: requests fail with the same text as on a
      // connection that was never opened.
      EXPECT_EQ(ConnRaised([&] { db->ProcessRequest("GET", "/ping", nullptr, nullptr, nullptr); }), "Not connected.");
    }
  }
}

TEST_F(DBConnectionLibraryTest, CheckFailureOnTheConnectThreadIsNotRetried) {
  TRef<TTestConnection> db = Connection();
  db->SetStation("5");
  db->SetActive(true);
  // SetActive raises nothing for a failed check, as the connect runs on its own thread. The test
  // waits for the first finished round and then reads the outcome from the state and the log.
  ASSERT_TRUE(test::WaitFor([&] { return db->GetConnectRounds() >= 1; }, 60000));
  EXPECT_EQ(db->GetState(), dsDisconnected);
  EXPECT_TRUE(env.Logged(lcError, "Invalid station ID: 5. Please check configuration."));
  db->SetActive(false);
}

TEST_F(DBConnectionLibraryTest, StoragesMapToTheirFoldersAndBack) {
  // The locations differ on purpose: with and without a final slash, one folder inside another,
  // and a Windows path that needs an override here.
  ConnSqlite(lib.File(),
         "INSERT INTO storages (idx, name, defaultLocation) VALUES (1, 'Music', '/srv/music'), "
         "(2, 'Jingles', '/srv/music/jingles/'), (3, 'Old', 'D:\\Audio'), (4, 'Ads', '/srv/ads')");
  TRef<TTestConnection> db = Connection();
  // Storage 3 is redirected to a local folder. The empty entry for storage 4 counts as no
  // override, so its location stays /srv/ads.
  db->SetOverrideLocations(NewStrings({"3=/mnt/audio", "4="}));
  db->SetBackupLocations(NewStrings({"1=/backup/music"}));
  db->SetActiveSync();
  EXPECT_EQ(ConnLines(db->GetStorages()), (TConnLines{"1=Music", "2=Jingles", "3=Old", "4=Ads"}));
  // Locations come back with a final delimiter, which lets a relative name be appended directly.
  EXPECT_EQ(db->GetStorageLocation("3"), "/mnt/audio/");
  EXPECT_EQ(db->GetStorageLocation("4"), "/srv/ads/");
  for (const char* bad : {"9", ""}) EXPECT_EQ(ConnRaised<EMessage>([&] { db->GetStorageLocation(bad); }), "Invalid storage");

  struct TCase {
    const char* Stored;
    const char* Local;
    const char* Backup;
    const char* StoredBack;  // the backward lookup of Local
  };
  const TCase cases[] = {
      {"storage:///1/Rock/a.mp3", "/srv/music/Rock/a.mp3", "/backup/music/Rock/a.mp3", "storage:///1/Rock/a.mp3"},
      // The inner storage wins whatever the list's order.
      {"storage:///2/x.mp3", "/srv/music/jingles/x.mp3", "", "storage:///2/x.mp3"},
      // A Windows station's path inside a storage, through this computer's override folder.
      {"storage:///3/Pop\\b.mp3", "/mnt/audio/Pop/b.mp3", "", "storage:///3/Pop/b.mp3"},
      // Prefixes compare exactly.
      {"STORAGE:///1/c.mp3", "STORAGE:///1/c.mp3", "", "STORAGE:///1/c.mp3"},
      {"storage:///12/c.mp3", "storage:///12/c.mp3", "", "storage:///12/c.mp3"},
      {"/elsewhere/d.mp3", "/elsewhere/d.mp3", "", "/elsewhere/d.mp3"},
      {"/SRV/music/e.mp3", "/SRV/music/e.mp3", "", "/SRV/music/e.mp3"},
  };
  TRef<IStrings> forward = db->GetStorageLookupForward(), backward = db->GetStorageLookupBackward(),
                 backup = db->GetStorageLookupBackup();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    std::string backupName;
    EXPECT_EQ(MapStorageFilename(c.Stored, forward, backup, backupName), c.Local);
    EXPECT_EQ(backupName, c.Backup);
    EXPECT_EQ(MapStoragePrefix(c.Local, backward), c.StoredBack);
  }
  // Without a lookup list the result is empty and not the name passed in.
  EXPECT_EQ(MapStoragePrefix("storage:///1/a", nullptr), "");
}

// ---- user level -------------------------------------------------------------------------------------

TEST(DBConnectionLevel, TheConfiguredLimitLowersTheBackEndsLevel) {
  // One row: the LimitUserLevel text, the level the back end reports, the level the connection
  // must show, and whether dcUpdateItem is then offered.
  struct TCase {
    const char* Limit;
    TDBUserLevel Backend;
    TDBUserLevel Expected;
    bool UpdateItem;
  };
  // The lower of the two levels counts: a DJ limit on an Admin gives DJ, while an Admin limit does
  // not raise a FolderManager. An empty or unknown limit changes nothing, and "manager" shows that
  // upper and lower case are not told apart. Of the levels tested, Manager and Admin may update
  // items.
  const TCase cases[] = {
      {"DJ", ulAdmin, ulDJ, false},         {"", ulAdmin, ulAdmin, true},
      {"Boss", ulManager, ulManager, true}, {"Admin", ulFolderManager, ulFolderManager, false},
      {"manager", ulAdmin, ulManager, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Limit);
    TConnInstance env;
    TRef<TSpyBackend> spy = MakeRef<TSpyBackend>();
    spy->Level = c.Backend;
    // No database ID is configured here, so the library must not report one, or the connect would
    // be refused.
    spy->Replies["GET /config/"] = "{}";
    TRef<TTestConnection> db = MakeRef<TTestConnection>(
        env.Data(), TDBCapabilities{}, [&](const std::string&, const std::string&) { return TRef<IDBBackend>(spy.Get()); });
    TRef<IConfigValues> values = NewConfigValues();
    values->WriteString("LimitUserLevel", c.Limit);
    db->SetConfig(values);
    db->SetActiveSync();
    EXPECT_EQ(db->GetUserLevel(), c.Expected);
    EXPECT_EQ(db->GetCapabilities().Contains(dcUpdateItem), c.UpdateItem);
    EXPECT_TRUE(db->GetCapabilities().Contains(dcReverseLookup));
  }
}

// ---- requests ---------------------------------------------------------------------------------------

class DBConnectionSpyTest : public ::testing::Test {
 protected:
  TConnInstance env;
  // Declared before db, whose maker refers to spy and Made. Members are destroyed in reverse
  // order, so the connection goes first.
  TRef<TSpyBackend> spy = MakeRef<TSpyBackend>();
  // Counts the back ends asked for. The maker returns the same spy each time, so this count is
  // what reveals a reconnect. It is atomic because connects also run on the connect thread.
  std::atomic<int> Made{0};
  TRef<TTestConnection> db = MakeRef<TTestConnection>(
      env.Data(), TDBCapabilities{dbcLoginCredentials}, [this](const std::string&, const std::string&) {
        ++Made;
        return TRef<IDBBackend>(spy.Get());
      });
};

TEST_F(DBConnectionSpyTest, RequestsCarryStationLevelAndPermissionsOnlyWhileConnected) {
  EXPECT_EQ(ConnRaised([&] { db->ProcessRequest("GET", "/ping", nullptr, nullptr, nullptr); }), "Not connected.");
  // The refusal comes from the connection itself, before the back end is asked.
  EXPECT_TRUE(spy->Calls.empty());
  db->SetConfig([] {
    TRef<IConfigValues> values = NewConfigValues();
    values->WriteString("DatabaseID", "lib-1");
    values->WriteString("Station", "2");
    values->WriteString("LimitUserLevel", "Studio");
    return values;
  }());
  db->SetActiveSync();
  // The connect sends requests of its own. Without this, Calls[0] would not be the item request.
  spy->Calls.clear();
  spy->Replies["GET /items/5"] = R"({"Title": "x"})";
  TRef<IPersistentStorage> reply = db->ProcessRequest("GET", "/items/5", nullptr, nullptr, nullptr);
  EXPECT_EQ(reply->AsObject()->FindString("Title", ""), "x");
  ASSERT_EQ(spy->Calls.size(), 1u);
  EXPECT_EQ(spy->Calls[0].Station, "2");
  // The spy reports ulAdmin, so Studio here shows that requests carry the limited level and not
  // the back end's.
  EXPECT_EQ(spy->Calls[0].Level, ulStudio);
  EXPECT_EQ(spy->Calls[0].Permissions, db->LastPermissions);
  EXPECT_NE(spy->Calls[0].Permissions, nullptr);

  // Errors of the back end pass with their class and text.
  spy->Raise = [] { throw E403("You must be Manager to perform this operation"); };
  EXPECT_EQ(ConnRaised<E403>([&] { db->ProcessRequest("PUT", "/items/5", nullptr, nullptr, nullptr); }),
            "You must be Manager to perform this operation");
  spy->Raise = [] { throw EInvalidItem("Invalid item ID: 9"); };
  EXPECT_EQ(ConnRaised<EInvalidItem>([&] { db->ProcessRequest("GET", "/items/9", nullptr, nullptr, nullptr); }),
            "Invalid item ID: 9");
}

TEST_F(DBConnectionSpyTest, SubPlaylistsComeFromTheDatabaseOnceConnected) {
  TRef<IStrings> offline = db->GetSubPlaylists();
  // Offline there is a built-in list of 65 entries: the master playlist at index 0 and the
  // categories up to "Category 64" at index 64.
  ASSERT_EQ(offline->GetCount(), 65);
  EXPECT_EQ(offline->GetItem(0), "Master Playlist");
  EXPECT_EQ(offline->GetItem(64), "Category 64");
  for (int i = 0; i < 65; ++i) EXPECT_EQ(offline->GetData(i), 3600u) << i;

  spy->Replies["GET /config/"] = "{}";
  spy->Replies["GET /subplaylists/"] =
      R"([{"Name": "Main", "TargetDuration": 3599.9}, {"Name": "Night", "TargetDuration": 1800}])";
  db->SetActiveSync();
  TRef<IStrings> online = db->GetSubPlaylists();
  EXPECT_EQ(ConnLines(online), (TConnLines{"Main", "Night"}));
  // The fraction is cut off and not rounded: 3599.9 becomes 3599.
  EXPECT_EQ(online->GetData(0), 3599u);
  EXPECT_EQ(online->GetData(1), 1800u);
}

TEST_F(DBConnectionSpyTest, ChangedLoginReconnectsAnActiveConnection) {
  spy->Replies["GET /config/"] = "{}";
  db->SetActive(true);
  ASSERT_TRUE(test::WaitFor([&] { return db->GetState() == dsConnected; }, 60000));
  const int before = Made.load();
  db->SetPassword("other");
  // Both conditions are needed: right after SetPassword the state can still be dsConnected from
  // the first login, and a higher count alone does not say that the new login succeeded.
  ASSERT_TRUE(test::WaitFor([&] { return Made.load() > before && db->GetState() == dsConnected; }, 60000));
  db->SetActive(false);
}

TEST_F(DBConnectionSpyTest, AttributeDefinitionsLoadAndMalformedOnesOnlyWarn) {
  spy->Replies["GET /config/"] =
      R"({"StandardAttributes": "<StandardAttributes><StandardAttribute Name=\"Genre\"/></StandardAttributes>",
          "PlaylistAttributes": "<broken"})";
  db->SetActiveSync();
  EXPECT_EQ(db->GetState(), dsConnected);
  EXPECT_EQ(ConnLines(db->GetStandardAttributes()->GetNames()), (TConnLines{"Genre"}));
  EXPECT_EQ(db->GetPlaylistStandardAttributes()->GetCount(), 0);
  // Exactly one warning: the broken playlist attributes cause it, the valid standard attributes
  // add none.
  EXPECT_EQ(env.instance->LogTexts(lcWarning).size(), 1u);
}

// The connection's queue has a worker of its own: a handler that waits on the database holds up no
// other notification of the instance.
TEST_F(DBConnectionSpyTest, ASlowDatabaseDelaysNoOtherNotification) {
  spy->Replies["GET /config/"] = "{}";
  db->SetActiveSync();
  // Runs on the worker of the connection's queue, which stays blocked inside the spy until the
  // hold is released.
  db->OnMessage = [&](const std::string& iType) {
    if (iType == "ITEM_START") db->ProcessRequest("POST", "/hold", nullptr, nullptr, nullptr);
  };
  // Must be set before the first StartLog, or the request would pass the spy without waiting.
  spy->Hold = true;
  // Another observer of the logger, delivered on the dispatcher thread.
  std::atomic<int> delivered{0};
  TMessageDispatcher& dispatcher = env.instance->Dispatcher();
  const TMessageHandle other = dispatcher.CreateQueue([&](const TRef<IBaseMessage>&) { ++delivered; }, true);
  TRef<ILogger> logger = env.instance->GetLogger();
  logger->AddObserver(other);
  logger->StartLog(nullptr, 0, "first");
  {
    std::unique_lock lock(spy->Mutex);
    // Waits until the handler really sits in the database, so that "second" is logged while the
    // worker is blocked.
    ASSERT_TRUE(spy->Changed.wait_for(lock, std::chrono::seconds(60), [&] { return spy->Held; }));
  }
  logger->StartLog(nullptr, 0, "second");
  // Both reach the other observer while the database still holds the first.
  EXPECT_TRUE(test::WaitFor([&] { return delivered.load() >= 2; }, 60000));
  EXPECT_TRUE(spy->Hold.load());
  // With Hold off, the "/hold" request for the second start passes straight through, which lets
  // the queue run empty below.
  spy->ReleaseHold();
  // The observer is taken off the logger before its queue is deleted, so the logger does not post
  // to a handle that is gone.
  logger->RemoveObserver(other);
  dispatcher.DeleteQueue(other);
  // The handler uses the fixture through references, so the queue must be worked off before the
  // test ends.
  ASSERT_TRUE(db->MessageQueue()->Drain(60000));
}

// ---- the password ----------------------------------------------------------------------------------

TEST(DBConnectionSecret, ThePasswordAppearsInNoLogAndNoErrorText) {
  TConnInstance env;
  const std::string password = "Zq9-very-secret";
  std::atomic<int> attempt{0};  // counted on the connect thread
  TRef<TTestConnection> db = MakeRef<TTestConnection>(
      env.Data(), TDBCapabilities{dbcLoginCredentials},
      [&](const std::string& iUser, const std::string& iPassword) -> TRef<IDBBackend> {
        // A driver that repeats the login it refused.
        ++attempt;
        throw EMessage("login refused for " + iUser + " with password \"" + iPassword + "\"");
      });
  db->SetUser("dj");
  db->SetPassword(password);
  const std::string sync = ConnRaised([&] { db->SetActiveSync(); });
  const std::string login = ConnRaised([&] { db->ConnectWithLogin("dj", password); });
  db->SetActive(true);
  // The password can leak on three ways of connecting: SetActiveSync, ConnectWithLogin and the
  // connect thread. The third attempt belongs to the thread. It is counted before the exception is
  // thrown, so the log entry is waited for separately.
  ASSERT_TRUE(test::WaitFor([&] { return attempt >= 3; }, 60000));
  ASSERT_TRUE(test::WaitFor([&] { return env.Logged(lcError, "Error connecting to"); }, 60000));
  db->SetActive(false);
  // The rest of the driver's message must survive. Otherwise dropping the whole text would also
  // pass the search for the password.
  EXPECT_NE(sync.find("login refused for dj"), std::string::npos) << sync;
  for (const std::string& text : {sync, login, db->GetErrorMessage()}) EXPECT_EQ(text.find(password), std::string::npos) << text;
  for (TLogCategory category : {lcInfo, lcError, lcWarning, lcStatus, lcDebug})
    for (const std::string& text : env.instance->LogTexts(category))
      EXPECT_EQ(text.find(password), std::string::npos) << text;
}

TEST(DBConnectionSecret, AWrongLoginOnTheServerNamesNoPassword) {
  test::TMusicDBOnServer server("connlogin");
  ASSERT_TRUE(server.Ready()) << server.Error();
  TConnInstance env;
  const std::string wrong = "Wr0ng-Pw-4711";
  // The user is valid and just the password is wrong, so the refusal comes from a real PostgreSQL
  // login and brings the driver's own error text.
  TRef<TTestConnection> db = MakeRef<TTestConnection>(
      env.Data(), TDBCapabilities{dbcLoginCredentials}, [&](const std::string& iUser, const std::string& iPassword) {
        const test::TPostgresServer& pg = test::TPostgresServer::Shared();
        TRef<ISQLConnection> sql = CreateSQLConnection(
            "DriverID=PG;Server=127.0.0.1;Port=" + std::to_string(pg.Port()) + ";Database=" + server.Name() +
            ";User_Name=" + iUser + ";Password={" + iPassword + "}");
        return TRef<IDBBackend>(MakeRef<test::TConnectRoutesBackend>(env.Data(), sql).Get());
      });
  db->SetUser(test::TPostgresServer::User());
  db->SetPassword(wrong);
  const std::string error = ConnRaised([&] { db->SetActiveSync(); });
  // Without an error text the searches for the password below would prove nothing.
  EXPECT_NE(error, "");
  EXPECT_EQ(error.find(wrong), std::string::npos) << error;
  EXPECT_EQ(db->GetErrorMessage().find(wrong), std::string::npos);
  EXPECT_EQ(db->GetState(), dsDisconnected);
}

// ---- items through the storage lookups ---------------------------------------------------------------------

TEST(DBConnectionStorageNames, ContainersAndRegionsAreMappedThroughout) {
  TConnInstance env;
  env.Factory().RegisterClass(IPlaylistItem::IID, CreateAdapter<TFilePlaylistItem>(), 0);
  env.Factory().RegisterClass(IPlaylistItem::IID, CreateAdapter<TContainerPlaylistItem>(), 0);
  env.Factory().RegisterClass(IPlaylistItem::IID, CreateAdapter<TRegionContainerPlaylistItem>(), 0);
  auto file = [&](const std::string& iName) {
    TRef<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(env.Data()).Get());
    item->SetFilename(iName);
    return item;
  };
  // Lookup entries have the form "prefix=replacement". Storage 2 has no backup entry, so its files
  // must end up with an empty backup name.
  TRef<IStrings> forward = NewStrings({"storage:///1/=/srv/music/", "storage:///2/=/srv/ads/"});
  TRef<IStrings> backup = NewStrings({"storage:///1/=/backup/"});

  // Builds playlist, outer, inner, deep: a file two containers down, which is reached only if the
  // path adjustment descends into containers inside containers.
  TRef<IContainerPlaylistItem> inner = CreateContainerPlaylistItem(env.Data());
  TRef<IFilePlaylistItem> deep = file("storage:///2/deep.mp3");
  inner->GetPlaylist()->Add(TRef<IInterface>(deep.Get()));
  TRef<IContainerPlaylistItem> outer = CreateContainerPlaylistItem(env.Data());
  TRef<IFilePlaylistItem> first = file("storage:///1/a.mp3");
  outer->GetPlaylist()->Add(TRef<IInterface>(first.Get()));
  outer->GetPlaylist()->Add(TRef<IInterface>(inner.Get()));

  TRef<IRegionContainerPlaylistItem> regions = CreateRegionContainerPlaylistItem(env.Data());
  TRef<IFilePlaylistItem> filler = file("storage:///1/filler.mp3");
  TRef<IFilePlaylistItem> regional = file("storage:///2/r2.mp3");
  regions->SetFiller(TRef<IPlaylistItem>(filler.Get()));
  regions->GetContent(2)->Add(TRef<IInterface>(regional.Get()));

  TRef<IPlaylist> playlist = env.instance->GetFactory()->GetModelCreators()->CreatePlaylist(env.Data());
  playlist->Add(TRef<IInterface>(outer.Get()));
  playlist->Add(TRef<IInterface>(regions.Get()));
  // Called once on the top playlist. The nested items, the filler and the region's content must be
  // found from there.
  AdjustFilePaths(playlist, forward, backup);

  EXPECT_EQ(first->GetFilename(), "/srv/music/a.mp3");
  EXPECT_EQ(first->GetBackupFilename(), "/backup/a.mp3");
  EXPECT_EQ(deep->GetFilename(), "/srv/ads/deep.mp3");
  EXPECT_EQ(deep->GetBackupFilename(), "");
  // The filler is read again from the region container and compared by its database ID, so the
  // test does not depend on getting back the same object. The other files are checked through the
  // references made above, so they must be changed in place.
  EXPECT_EQ(regions->GetFiller()->GetDatabaseID(), filler->GetDatabaseID());
  EXPECT_EQ(Supports<IFilePlaylistItem>(regions->GetFiller())->GetFilename(), "/srv/music/filler.mp3");
  EXPECT_EQ(regional->GetFilename(), "/srv/ads/r2.mp3");

  // Back to storage names, without backups.
  AdjustFilePaths(playlist, NewStrings({"/srv/music/=storage:///1/", "/srv/ads/=storage:///2/"}), nullptr);
  EXPECT_EQ(first->GetFilename(), "storage:///1/a.mp3");
  // Passing no backup list clears the "/backup/a.mp3" set by the first pass and does not leave it
  // standing.
  EXPECT_EQ(first->GetBackupFilename(), "");
  EXPECT_EQ(deep->GetFilename(), "storage:///2/deep.mp3");
}

TEST(DBConnectionHelpers, RoleNamesAndTrailingDelimiters) {
  // The role name is "tarvok_" followed by the level's name in lower case.
  EXPECT_EQ(GetDBRoleName(ulFolderManager), "tarvok_foldermanager");
  EXPECT_EQ(GetDBRoleName(ulReadOnly), "tarvok_readonly");
  EXPECT_EQ(MinUserLevel(ulDJ, ulAdmin), ulDJ);
  // The kind of path selects the delimiter: a drive letter or a server share gets a backslash, a
  // Unix path a slash. An empty path stays empty, as adding a slash would turn it into the root
  // folder.
  EXPECT_EQ(IncludeTrailingDelimiter("/srv/a"), "/srv/a/");
  EXPECT_EQ(IncludeTrailingDelimiter("D:\\Audio"), "D:\\Audio\\");
  EXPECT_EQ(IncludeTrailingDelimiter("\\\\server\\share"), "\\\\server\\share\\");
  EXPECT_EQ(IncludeTrailingDelimiter(""), "");
}

}  // namespace
}  // namespace tarvok
