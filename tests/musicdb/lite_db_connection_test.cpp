// The SQLite file connection: its settings as the configuration file keeps them, the files it opens
// and refuses, the synchronous mode the file gets, requests end to end on a new library file, a file
// whose name holds the characters of a connection string, and a file another program has locked.
#include "musicdb/lite_db_connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/test_instance.h"
#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "db/sql_connection.h"
#include "db/sql_connection_string.h"
#include "musicdb/lite_file_checks.h"
#include "musicdb/schema_setup.h"
#include "musicdb/sql_db_backend.h"
#include "platform/exceptions.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"
#include "support/run_program.h"
#include "test_util.h"

extern char** environ;

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using TLiteInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

const char* const kUnicodeMessage =
    "This does not seem to be a Unicode database file. Please perform a Unicode conversion from the database "
    "connection properties dialog.";

template <class F>
std::string LiteRaised(F&& iCall) {
  try {
    iCall();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string LiteSqlite(const std::string& iFile, const std::string& iSQL) {
  test::TProgramResult r = test::RunProgram({"sqlite3", iFile, iSQL});
  EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

std::string LiteSha256(const std::string& iFile) {
  test::TProgramResult r = test::RunProgram({"sha256sum", iFile});
  EXPECT_TRUE(r.started) << "sha256sum is missing";
  return r.out.substr(0, 64);
}

// A library file of schema 22 made by the program's own setup; its database ID.
std::string MakeLibrary(const std::string& iFile) {
  return PerformInitialSetup(TDBConnectionLite::CreateConnection(iFile, "OFF", ""), "lite");
}

TRef<TDBConnectionLite> LiteConnection(const TLiteInstance& iEnv, const std::string& iFile,
                                       const std::string& iMode = "", const std::string& iDatabaseID = "") {
  TRef<TDBConnectionLite> db = MakeRef<TDBConnectionLite>(iEnv.Data());
  db->SetDatabaseID(iDatabaseID);
  db->SetFilename(iFile);
  db->SetSynchronousMode(iMode);
  return db;
}

// ---- settings ------------------------------------------------------------------------------------

// Python reads the file as another program would; the connection of an instance on another root
// folder reads it back.
TEST(LiteConnectionSettings, AFileBelowTheRootMovesWithItAndOnlyASetModeIsWritten) {
  struct TCase {
    const char* Name;
    std::string Below;     // the file below the root folder; empty: Elsewhere
    std::string Elsewhere;
    const char* Mode;
    std::string Stored;    // "Filename" in the file
  };
  const TCase cases[] = {
      {"root", "database.qzdb", "", "", "$DATAFOLDER\\database.qzdb"},
      {"nested", "libs/My Lib.qzdb", "", "NORMAL", "$DATAFOLDER\\libs/My Lib.qzdb"},
      {"elsewhere", "", "/srv/radio/library.qzdb", "FULL", "/srv/radio/library.qzdb"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLiteInstance env, moved;
    const std::string root = env.root.Path().string() + "/";
    const std::string file = c.Below.empty() ? c.Elsewhere : root + c.Below;
    TRef<IConfigValuesList> list = NewConfigValuesList();
    list->Add(TRef<IInterface>(LiteConnection(env, file, c.Mode)->GetConfig().Get()));
    TRef<IConfiguration> config = env.instance->GetConfig();
    config->WriteMultiSectionValues(ccDatabase, "Database", list);
    config->Flush();
    const std::string ini = root + "config/database.ini";
    struct stat info {};
    ASSERT_EQ(::stat(ini.c_str(), &info), 0) << ini;
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    test::TProgramResult py = test::RunProgram(
        {"python3", "-c",
         "import configparser,sys\n"
         "c=configparser.ConfigParser(interpolation=None)\n"
         "c.optionxform=str\n"
         "c.read(sys.argv[1],encoding='utf-8')\n"
         "s=c['Database0']\n"
         "print(s['Filename'])\n"
         "print(s.get('Synchronous','<none>'))\n",
         ini});
    ASSERT_TRUE(py.started) << "python3 is missing";
    ASSERT_EQ(py.exitCode, 0) << py.err;
    EXPECT_EQ(py.out, c.Stored + "\n" + (*c.Mode ? c.Mode : "<none>") + "\n");

    // The same section on an instance whose root folder is another one.
    TRef<TDBConnectionLite> back = MakeRef<TDBConnectionLite>(moved.Data());
    back->SetConfig(config->ReadMultiSectionValues(ccDatabase, "Database")->GetItem(0));
    EXPECT_EQ(back->GetFilename(), c.Below.empty() ? c.Elsewhere : moved.root.Path().string() + "/" + c.Below);
    EXPECT_EQ(back->GetSynchronousMode(), c.Mode);
  }
}

TEST(LiteConnectionSettings, AStoredNameWithBackslashesIsReadBelowTheRoot) {
  TLiteInstance env;
  TRef<TDBConnectionLite> db = MakeRef<TDBConnectionLite>(env.Data());
  TRef<IConfigValues> values = NewConfigValues();
  values->SetText("Filename=$DATAFOLDER\\libs\\2024\\main.qzdb\n");
  db->SetConfig(values);
  EXPECT_EQ(db->GetFilename(), env.root.Path().string() + "/libs/2024/main.qzdb");
  // Only the whole marker counts; a root that merely begins the same stays absolute.
  db->SetFilename(env.root.Path().string() + "-other/main.qzdb");
  EXPECT_EQ(db->GetConfig()->ReadString("Filename", ""), env.root.Path().string() + "-other/main.qzdb");
}

// ---- opening the file ----------------------------------------------------------------------------

TEST(LiteConnectionBackend, OnlyAnExistingQzdbFileOfSchema22Opens) {
  TLiteInstance env;
  test::TempDir dir;
  const std::string folder = dir.Path().string() + "/";
  MakeLibrary(folder + "current.qzdb");
  fs::copy_file(folder + "current.qzdb", folder + "lib.db");
  fs::copy_file(folder + "current.qzdb", folder + "LIB.QZDB");
  fs::copy_file(folder + "current.qzdb", folder + "old.qzdb");
  LiteSqlite(folder + "old.qzdb", "UPDATE config SET value='21' WHERE name='schemaversion'");
  test::WriteFile(folder + "text.qzdb", std::string(4096, 'x'));
  const std::string oldSum = LiteSha256(folder + "old.qzdb");

  struct TCase {
    const char* File;
    std::string Error;  // "" opens; else a part of the error text
  };
  const TCase cases[] = {
      {"missing.qzdb", "File not found."},
      {"", "File not found."},
      {"lib.db", kUnicodeMessage},
      {"LIB.QZDB", ""},
      {"old.qzdb", "Invalid schema version (found 21, need 22). Please upgrade your database."},
      {"text.qzdb", "file is not a database"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TRef<TDBConnectionLite> db = LiteConnection(env, *c.File ? folder + c.File : "");
    const std::string error = LiteRaised([&] { db->CreateBackend("ignored", "ignored"); });
    if (c.Error.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    }
  }
  EXPECT_EQ(LiteSha256(folder + "old.qzdb"), oldSum);
}

TEST(LiteConnectionBackend, EachSynchronousModeReachesTheFile) {
  test::TempDir dir;
  const std::string file = dir.Path().string() + "/lib.qzdb";
  MakeLibrary(file);
  auto mode = [&](const std::string& iMode) {
    TRef<ISQLResultSet> rows =
        TDBConnectionLite::CreateConnection(file, iMode, "")->PrepareStatement("PRAGMA synchronous")->ExecuteQueryPrepared();
    return rows->First() ? rows->GetInt(1) : -1;
  };
  // The driver's own default: what a connection that names no mode gets.
  TRef<ISQLResultSet> plain =
      CreateSQLConnection("DriverID=SQLite;Database=" + file)->PrepareStatement("PRAGMA synchronous")->ExecuteQueryPrepared();
  ASSERT_TRUE(plain->First());
  const std::pair<const char*, int> cases[] = {{"OFF", 0}, {"NORMAL", 1}, {"FULL", 2}, {"", plain->GetInt(1)}};
  for (const auto& [name, value] : cases) EXPECT_EQ(mode(name), value) << name;
  EXPECT_EQ(TConnectionParams::Parse(TDBConnectionLite::BuildConnectionString(file, "", "")).Has("Synchronous"), false);
}

// Names with what would end a value or start another parameter: the file opens, and the string
// names the same parameters as for a plain name.
TEST(LiteConnectionBackend, FileNamesWithConnectionStringCharactersOpenAndAddNoParameter) {
  TLiteInstance env;
  test::TempDir dir;
  auto names = [](const std::string& iText) {
    std::vector<std::string> result;
    const TConnectionParams params = TConnectionParams::Parse(iText);
    for (const TConnectionParam& p : params.Items()) result.push_back(p.Name);
    return result;
  };
  const std::vector<std::string> plainNames = names(TDBConnectionLite::BuildConnectionString("/a.qzdb", "FULL", ""));
  for (const std::string name :
       {"quote\"d.qzdb", "it's.qzdb", "a;Synchronous=OFF.qzdb", "x=y.qzdb", "br}ace}}.qzdb", " blank .qzdb",
        "Grüße ä.qzdb", "{open.qzdb", "\";DriverID=PG;\".qzdb"}) {
    SCOPED_TRACE(name);
    const std::string file = dir.Path().string() + "/" + name;
    const std::string text = TDBConnectionLite::BuildConnectionString(file, "FULL", "");
    EXPECT_EQ(names(text), plainNames);
    EXPECT_EQ(TConnectionParams::Parse(text).Get("Database"), file);
    const std::string id = MakeLibrary(file);
    TRef<TDBConnectionLite> db = LiteConnection(env, file, "FULL", id);
    db->SetActiveSync();
    EXPECT_EQ(db->ProcessRequest("GET", "/ping", nullptr, nullptr, nullptr)->AsString()->GetValue(), "pong");
    db->SetActive(false);
    EXPECT_TRUE(fs::exists(file));
  }
}

// ---- requests end to end -------------------------------------------------------------------------

TEST(LiteConnectionRequests, ANewLibraryAnswersInsertsAndStoresHoursAsText) {
  TLiteInstance env;
  const std::string file = env.root.Path().string() + "/database.qzdb";
  const std::string id = MakeLibrary(file);
  TRef<TDBConnectionLite> db = LiteConnection(env, file, "NORMAL", id);
  db->SetActiveSync();
  ASSERT_EQ(db->GetState(), dsConnected);
  EXPECT_EQ(db->GetDBCapabilities(), TDBCapabilities{dbcStorageRedirection});
  EXPECT_EQ(db->ProcessRequest("GET", "/ping", nullptr, nullptr, nullptr)->AsString()->GetValue(), "pong");

  TRef<IPersistentStorage> station =
      db->ProcessRequest("POST", "/stations/", PersistentFromJSON(R"({"Name": "Second"})"), nullptr, nullptr);
  EXPECT_EQ(station->AsObject()->FindString("_id", ""), LiteSqlite(file, "SELECT max(idx) FROM stations"));
  EXPECT_EQ(LiteSqlite(file, "SELECT name FROM stations WHERE idx=" + station->AsObject()->FindString("_id", "")),
            "Second");

  db->SavePlaylistAttributes(EncodeDate(2015, 2, 20) + EncodeTime(14, 0, 0, 0), NewStrings({"Mood=calm"}));
  EXPECT_EQ(LiteSqlite(file, "SELECT typeof(slot), slot FROM playlist_attributes WHERE name='Mood'"),
            "text|2015-02-20 14:00:00.000");
  // Every call makes a back end with a connection of its own.
  TRef<IDBBackend> one = db->GetBackend(), two = db->GetBackend();
  EXPECT_NE(one.Get(), two.Get());
  EXPECT_NE(Supports<ISQLDBBackend>(one)->GetConnection().Get(), Supports<ISQLDBBackend>(two)->GetConnection().Get());
}

// A new back end counts the library again whenever anything committed to the file since this
// process found its search and listing data current: another program, another connection of this
// process, a changed copy renamed into place, and another program on a file in WAL mode. It then
// finds what they wrote; on a file nobody wrote to, it skips both counts.
TEST(LiteConnectionBackend, ANewBackendCountsTheLibraryAgainAfterAnyOtherWriter) {
  TLiteInstance env;
  const std::string file = env.root.Path().string() + "/database.qzdb";
  TRef<TDBConnectionLite> db = LiteConnection(env, file, "", MakeLibrary(file));
  db->GetBackend();  // builds the data
  TRef<IDBBackend> backend;
  auto skipped = [&] {
    const int64_t before = LiteDataChecksSkipped();
    backend = db->GetBackend();
    return LiteDataChecksSkipped() - before;
  };
  auto found = [&](const std::string& iTitle) {
    return backend
        ->ProcessRequest("GET", "/search", "1", ulReadOnly, nullptr, nullptr, NewStrings({"term=" + iTitle}), nullptr)
        ->AsArray()
        ->GetCount();
  };
  // The back end after a build (or a rebuild) counts once more: its own build was a commit too.
  EXPECT_EQ(skipped(), 0);
  EXPECT_EQ(skipped(), 2);

  enum class TWriter { Program, Connection, CopyRenamedIntoPlace, ProgramOnWAL };
  const TWriter writers[] = {TWriter::Program, TWriter::Connection, TWriter::CopyRenamedIntoPlace,
                             TWriter::ProgramOnWAL};
  int id = 9000;
  for (TWriter writer : writers) {
    const std::string title = "Wombat" + std::to_string(++id);
    SCOPED_TRACE(title);
    backend = nullptr;
    if (writer == TWriter::ProgramOnWAL) {
      EXPECT_EQ(LiteSqlite(file, "PRAGMA journal_mode=WAL"), "wal");
      EXPECT_EQ(skipped(), 0);
      EXPECT_EQ(skipped(), 2);
      backend = nullptr;
    }
    const std::string insert = "INSERT INTO items (idx, title, updated) VALUES (" + std::to_string(id) + ", '" + title +
                               "', '2030-01-01 00:00:00.000')";
    if (writer == TWriter::Connection) {
      TDBConnectionLite::CreateConnection(file, "", "")->PrepareStatement(insert)->ExecuteUpdatePrepared();
    } else if (writer == TWriter::CopyRenamedIntoPlace) {
      const std::string copy = file + ".new";
      fs::copy_file(file, copy);
      LiteSqlite(copy, insert);
      fs::rename(copy, file);
    } else {
      LiteSqlite(file, insert);
    }
    EXPECT_EQ(skipped(), 0);
    EXPECT_EQ(found(title), 1);
    EXPECT_EQ(skipped(), 0);
    EXPECT_EQ(skipped(), 2);
    EXPECT_EQ(found(title), 1);
  }
}

// An sqlite3 process that keeps the file locked; it ends when its input closes.
class TLockingSqlite {
 public:
  TLockingSqlite(const std::string& iFile, const std::string& iOutput) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, iOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* argv[] = {"sqlite3", "-batch", iFile.c_str(), nullptr};
    if (::posix_spawnp(&fPid, "sqlite3", &actions, nullptr, const_cast<char**>(argv), environ) != 0) fPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    fInput = fds[1];
    const std::string script = "BEGIN EXCLUSIVE;\nSELECT 'locked';\n";
    if (::write(fInput, script.data(), script.size()) < 0) Stop();
  }
  ~TLockingSqlite() { Stop(); }
  bool Started() const { return fPid > 0; }
  void Stop() {
    if (fInput >= 0) ::close(fInput);
    fInput = -1;
    if (fPid > 0) {
      int status = 0;
      for (int i = 0; i < 100 && ::waitpid(fPid, &status, WNOHANG) == 0; ++i) ::usleep(50000);
      if (::waitpid(fPid, &status, WNOHANG) == 0) {
        ::kill(fPid, SIGKILL);
        ::waitpid(fPid, &status, 0);
      }
    }
    fPid = -1;
  }

 private:
  pid_t fPid = -1;
  int fInput = -1;
};

TEST(LiteConnectionRequests, AFileLockedByAnotherProgramGivesAnErrorAfterTheBusyWait) {
  TLiteInstance env;
  const std::string file = env.root.Path().string() + "/database.qzdb";
  const std::string output = env.root.Path().string() + "/sqlite3.out";
  const std::string id = MakeLibrary(file);
  TLockingSqlite locker(file, output);
  ASSERT_TRUE(locker.Started()) << "sqlite3 is missing (scripts/install-deps installs it)";
  ASSERT_TRUE(test::WaitFor([&] { return test::ReadFile(output).find("locked") != std::string::npos; }, 30000));

  TRef<TDBConnectionLite> db = LiteConnection(env, file, "", id);
  std::future<std::string> connect = std::async(std::launch::async, [&] { return LiteRaised([&] { db->SetActiveSync(); }); });
  ASSERT_EQ(connect.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the connect hangs";
  EXPECT_NE(connect.get().find("database is locked"), std::string::npos);
  EXPECT_EQ(db->GetState(), dsDisconnected);

  // Once the other program lets go, the same connection connects.
  locker.Stop();
  db->SetActiveSync();
  EXPECT_EQ(db->GetState(), dsConnected);
}

}  // namespace
}  // namespace tarvok
