// The server connections on the tests' PostgreSQL server: the host and port a host text names, the
// same requests natively and through unixODBC, passwords with the characters of a connection string,
// a restart when the host or database changes, the refused login, the user level a login's roles
// give, and the lowered priority of the connection's message worker.
#include "musicdb/server_db_connection.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/test_instance.h"
#include "classes/strings.h"
#include "db/sql_connection.h"
#include "db/sql_connection_string.h"
#include "musicdb/lite_db_connection.h"
#include "musicdb/postgresql_db_backend.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"
#include "support/odbc_drivers.h"
#include "support/pg_server.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using TProInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

// Returns the text of the std::exception that the call throws, or an empty string when it throws
// nothing. A caller that needs the failure must therefore check for expected text. Anything not
// derived from std::exception passes through.
template <class F>
std::string ProRaised(F&& iCall) {
  try {
    iCall();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Keeps the names in string order, repeats included. A value that broke out of its quoting would
// show up as an additional name when this list is compared with the expected one.
std::vector<std::string> ProParamNames(const std::string& iText) {
  std::vector<std::string> names;
  const TConnectionParams params = TConnectionParams::Parse(iText);
  for (const TConnectionParam& p : params.Items()) names.push_back(p.Name);
  return names;
}

std::string ProHost() { return "127.0.0.1:" + std::to_string(test::TPostgresServer::Shared().Port()); }

// The values that would end a parameter or start another one in a plainly formatted string.
const char* const kProOddTexts[] = {"dq\"uote", "it's", "semi;Port=1", "a=b", "br}ace}}", " blanks ", "Grüße ä",
                                    "{open", "\";Server=evil;\""};

// ---- connection strings --------------------------------------------------------------------------

TEST(ServerConnectionStrings, APostgreSQLHostNamesItsPortOnlyWithDigitsAfterTheLastColon) {
  struct TCase {
    const char* Host;
    const char* Server;
    const char* Port;
  };
  // "a:b:7" splits at its last colon into "a:b" and 7. "db:" and "db:65x" have no pure digits
  // after the colon, so the text stays whole as the server and the port falls back to 5432. The
  // brackets around an address with colons are dropped once the port is split off.
  const TCase cases[] = {
      {"db:6543", "db", "6543"},  {"db", "db", "5432"},      {"a:b", "a:b", "5432"},
      {"a:b:7", "a:b", "7"},      {"db:", "db:", "5432"},    {"[::1]:5433", "[::1]", "5433"},
      {"db:65x", "db:65x", "5432"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Host);
    const TConnectionParams params =
        TConnectionParams::Parse(TDBConnectionProPG::BuildConnectionString(c.Host, "lib", "dj", "pw"));
    EXPECT_EQ(params.Get("DriverID"), "PG");
    EXPECT_EQ(params.Get("Server"), c.Server);
    EXPECT_EQ(params.Get("Port"), c.Port);
  }
}

// Every value reads back exactly and no value adds a parameter, on both servers' strings.
TEST(ServerConnectionStrings, EveryValueReadsBackExactlyAndAddsNoParameter) {
  // The vectors are compared element by element, so the order of the parameters counts as well.
  // The second list has no Port.
  const std::vector<std::string> pgNames = {"DriverID", "Server", "Port", "Database", "User_Name", "Password"};
  const std::vector<std::string> msNames = {"DriverID", "Server", "Database", "User_Name", "Password"};
  for (const std::string odd : kProOddTexts) {
    SCOPED_TRACE(odd);
    // The same odd text goes into host, database and user, so finding it alone in the masked
    // string would prove nothing. Only the password starts with "pw", which makes the search below
    // specific to it.
    const std::string password = "pw" + odd;
    // None of the odd texts holds a colon, so no port may be split off and the whole host text has
    // to come back as Server.
    const std::string pg = TDBConnectionProPG::BuildConnectionString("h" + odd, "d" + odd, "u" + odd, password);
    EXPECT_EQ(ProParamNames(pg), pgNames);
    const TConnectionParams pgParams = TConnectionParams::Parse(pg);
    EXPECT_EQ(pgParams.Get("Server"), "h" + odd);
    EXPECT_EQ(pgParams.Get("Database"), "d" + odd);
    EXPECT_EQ(pgParams.Get("User_Name"), "u" + odd);
    EXPECT_EQ(pgParams.Get("Password"), password);
    // The password never shows where the string is shown.
    EXPECT_EQ(MaskConnectionString(pg).find(password), std::string::npos);

    const std::string ms = TDBConnectionProMSSQL::BuildConnectionString("h" + odd, "d" + odd, "u" + odd, password);
    EXPECT_EQ(ProParamNames(ms), msNames);
    const TConnectionParams msParams = TConnectionParams::Parse(ms);
    EXPECT_EQ(msParams.Get("Server"), "h" + odd);
    EXPECT_EQ(msParams.Get("Password"), password);
  }
}

// ---- the PostgreSQL server -----------------------------------------------------------------------

// A login of the test's own on the server, made anew with its password.
void MakeLogin(const test::TMusicDBOnServer& iDB, const std::string& iLogin, const std::string& iPassword,
               const std::string& iRoles) {
  // Roles belong to the whole PostgreSQL server, so they are made through the server object. The
  // grant at the end concerns tables of one database and therefore goes through iDB.
  test::TPostgresServer& pg = test::TPostgresServer::Shared();
  std::string quoted;
  // Doubles each single quote for the SQL literal, so "it's" is sent as "it''s".
  for (char c : iPassword) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  // PostgreSQL refuses to drop a role that still holds grants or owns objects. The result is not
  // looked at here: a role left over makes the CREATE fail, and the assertion after it reports
  // that.
  pg.Psql("DROP ROLE IF EXISTS " + iLogin);
  test::TProgramResult made = pg.Psql("CREATE ROLE " + iLogin + " LOGIN PASSWORD '" + quoted + "'" +
                                      (iRoles.empty() ? "" : " IN ROLE " + iRoles));
  // ASSERT_EQ needs a function that returns void, and it leaves only this function. The calling
  // test goes on and then fails at its login.
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // Reading is all a connect needs; a login in none of the roles gets it directly.
  if (iRoles.empty()) iDB.Psql("GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + iLogin);
}

// Hands back a connection that is set up but not yet active. The tests call SetActiveSync
// themselves, which lets them watch a refused login as well as a good one.
TRef<TDBConnectionProPG> PGConnection(const TProInstance& iEnv, const test::TMusicDBOnServer& iDB,
                                      const std::string& iUser, const std::string& iPassword) {
  TRef<TDBConnectionProPG> db = MakeRef<TDBConnectionProPG>(iEnv.Data());
  // The parameters are set before activation because a changed host or database restarts a
  // connection that is already active.
  db->SetHost(ProHost());
  db->SetDatabase(iDB.Name());
  db->SetUser(iUser);
  db->SetPassword(iPassword);
  return db;
}

// Returns what psql printed without its trailing newlines, so that a single value compares
// directly. A failed statement marks the test as failed, but the output is still returned.
std::string ProPeer(const test::TMusicDBOnServer& iDB, const std::string& iSQL) {
  test::TProgramResult r = iDB.Psql(iSQL);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// The requests every server connection must answer the same way, checked with psql.
void RunProRequestSuite(const TRef<IDBConnection>& iDB, const test::TMusicDBOnServer& iServer) {
  // The connect is finished when this call returns, so the state can be asserted at once. The
  // assertion ends only this suite function; the checks its caller makes afterwards still run.
  iDB->SetActiveSync();
  ASSERT_EQ(iDB->GetState(), dsConnected);
  EXPECT_EQ(iDB->ProcessRequest("GET", "/ping", nullptr, nullptr, nullptr)->AsString()->GetValue(), "pong");
  // Double quotes, a semicolon and a letter outside ASCII must survive the way into the database
  // and back, whichever driver carries them.
  const std::string name = "Zweite \"Welle\"; ä";
  TRef<IPersistentObject> document = MakeRef<TPersistentObject>();
  document->SetString("Name", name);
  TRef<IPersistentStorage> station =
      iDB->ProcessRequest("POST", "/stations/", TRef<IPersistentStorage>(document.Get()), nullptr, nullptr);
  // The id in the reply has to be the key the database gave the row. It is compared with the
  // highest idx and then used to find the name through psql.
  const std::string id = station->AsObject()->FindString("_id", "");
  EXPECT_EQ(id, ProPeer(iServer, "SELECT max(idx) FROM stations"));
  EXPECT_EQ(ProPeer(iServer, "SELECT name FROM stations WHERE idx=" + id), name);
  TRef<IPersistentArray> stations = iDB->ProcessRequest("GET", "/stations/", nullptr, nullptr, nullptr)->AsArray();
  // One station is there before the POST, so the new one is second, at index 1.
  ASSERT_EQ(stations->GetCount(), 2);
  EXPECT_EQ(stations->GetItem(1)->AsObject()->FindString("Name", ""), name);
  // The date and time name the hour slot, which psql shows as "2015-02-20 14:00:00". "Mood=calm"
  // is split at the equals sign into the name and value columns.
  iDB->SavePlaylistAttributes(EncodeDate(2015, 2, 20) + EncodeTime(14, 0, 0, 0), NewStrings({"Mood=calm"}));
  EXPECT_EQ(ProPeer(iServer, "SELECT slot, value FROM playlist_attributes WHERE name='Mood'"),
            "2015-02-20 14:00:00|calm");
  iDB->SetActive(false);
}

// Members are destroyed in reverse order: the instance goes first and the database on the server
// last. Connections are locals of the tests and are gone before either of them.
class ServerConnectionTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running against a database that is not
  // there.
  void SetUp() override { ASSERT_TRUE(server.Ready()) << server.Error(); }
  test::TMusicDBOnServer server{"pro"};
  TProInstance env;
};

TEST_F(ServerConnectionTest, TheRequestSuitePassesOnPostgreSQL) {
  TRef<TDBConnectionProPG> db = PGConnection(env, server, test::TPostgresServer::User(), test::TPostgresServer::Password());
  EXPECT_EQ(db->GetDBCapabilities(), (TDBCapabilities{dbcLoginCredentials, dbcPlaylistCaching, dbcStorageRedirection}));
  // The new reference points to the same object, so db can still be asked for its level after the
  // suite.
  RunProRequestSuite(TRef<IDBConnection>(db.Get()), server);
  // The suite has already called SetActive(false) here, so the level found at login must still be
  // readable afterwards.
  EXPECT_EQ(db->GetUserLevel(), ulAdmin);  // the server's superuser
}

// The MS SQL connection's string through unixODBC, to a PostgreSQL server by its ODBC driver: what
// the ODBC layer makes of the quoted values reaches a real server and logs in.
class TODBCProbeConnection : public TDBConnectionProMSSQL {
 public:
  TODBCProbeConnection(const TRef<IInstanceData>& iInstance, std::string iDriver)
      : TDBConnectionProMSSQL(iInstance), fDriver(std::move(iDriver)) {}
  // Takes the string exactly as BuildConnectionString quotes it and swaps only the front:
  // "DriverID=MSSQL;Server=..." becomes "DriverID=ODBC;ODBCDriver={...};Port=...;Server=...". The
  // port is added here because the MS SQL string has none. The back end is the PostgreSQL one,
  // since the server at the other end speaks that dialect.
  TRef<IDBBackend> CreateBackend(const std::string& iUser, const std::string& iPassword) override {
    std::string text = BuildConnectionString(GetHost(), GetDatabase(), iUser, iPassword);
    const std::string prefix = "DriverID=MSSQL;";
    // The substr below cuts by the length of this prefix, so the text must really start with it.
    EXPECT_EQ(text.rfind(prefix, 0), 0u);
    text = "DriverID=ODBC;ODBCDriver={" + fDriver + "};Port=" +
           std::to_string(test::TPostgresServer::Shared().Port()) + ";" + text.substr(prefix.size());
    return TRef<IDBBackend>(
        MakeRef<TPostgreSQLDBBackend>(fInstance, CreateSQLConnection(text), TDBBackendOptions{}).Get());
  }

 private:
  std::string fDriver;
};

TEST_F(ServerConnectionTest, TheRequestSuitePassesThroughUnixODBC) {
  const std::string driver = test::FindODBCDriver({"PostgreSQL", "Unicode"});
  ASSERT_FALSE(driver.empty()) << "no PostgreSQL Unicode ODBC driver (scripts/install-deps installs odbc-postgresql)";
  // Puts a semicolon, a closing brace, an equals sign, a space, both kinds of quote and a
  // non-ASCII letter into one password, so that each layer of quoting has something to get wrong.
  const std::string password = "o;d}b=c \"x' ä";
  MakeLogin(server, "tarvok_odbc_login", password, "tarvok_admin");
  // MakeLogin grants table rights only to a login without roles, and only for reading. This suite
  // also inserts rows, and drawing a new id needs rights on the sequence behind it.
  server.Psql("GRANT ALL ON ALL TABLES IN SCHEMA public TO tarvok_odbc_login");
  server.Psql("GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO tarvok_odbc_login");
  TRef<TODBCProbeConnection> db = MakeRef<TODBCProbeConnection>(env.Data(), driver);
  db->SetHost("127.0.0.1");
  db->SetDatabase(server.Name());
  db->SetUser("tarvok_odbc_login");
  db->SetPassword(password);
  RunProRequestSuite(TRef<IDBConnection>(db.Get()), server);
}

TEST_F(ServerConnectionTest, PasswordsWithConnectionStringCharactersLogIn) {
  for (const std::string odd : kProOddTexts) {
    SCOPED_TRACE(odd);
    // The same login is made anew in each round. It gets its rights through tarvok_dj and holds
    // none directly, so the next round's DROP ROLE is not refused.
    MakeLogin(server, "tarvok_odd_login", "pw" + odd, "tarvok_dj");
    TRef<TDBConnectionProPG> db = PGConnection(env, server, "tarvok_odd_login", "pw" + odd);
    db->SetActiveSync();
    EXPECT_EQ(db->GetState(), dsConnected);
    EXPECT_EQ(db->GetUserLevel(), ulDJ);
    db->SetActive(false);
  }
}

TEST_F(ServerConnectionTest, AWrongPasswordGivesTheServersTextWithoutThePassword) {
  const std::string wrong = "Wr0ng;Pass\"word}";
  TRef<TDBConnectionProPG> db = PGConnection(env, server, test::TPostgresServer::User(), wrong);
  const std::string error = ProRaised([&] { db->SetActiveSync(); });
  // This check also gives the next ones their meaning: had nothing been raised, the text would be
  // empty and could not contain the password anyway.
  EXPECT_NE(error.find("password authentication failed"), std::string::npos) << error;
  EXPECT_EQ(error.find(wrong), std::string::npos) << error;
  EXPECT_EQ(db->GetErrorMessage().find(wrong), std::string::npos);
  EXPECT_EQ(db->GetState(), dsDisconnected);
}

TEST_F(ServerConnectionTest, TheLevelFollowsTheLoginsRolesAndOnlyTheOwnerIsAdminWithoutOne) {
  struct TCase {
    const char* Login;
    const char* Roles;
    TDBUserLevel Level;
  };
  // A login in two of the roles gets the higher level, here manager over DJ. One in none of them
  // can only read.
  const TCase cases[] = {
      {"tarvok_level_both", "tarvok_dj, tarvok_manager", ulManager},
      {"tarvok_level_none", "", ulReadOnly},
      {"tarvok_level_studio", "tarvok_studio", ulStudio},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Login);
    MakeLogin(server, c.Login, "secret", c.Roles);
    TRef<TDBConnectionProPG> db = PGConnection(env, server, c.Login, "secret");
    db->SetActiveSync();
    EXPECT_EQ(db->GetUserLevel(), c.Level);
    db->SetActive(false);
  }
  // The owner of the database, in none of the roles.
  server.Psql("ALTER DATABASE " + server.Name() + " OWNER TO tarvok_level_none");
  // Uses the login the loop made without roles, which was read-only a moment ago. Ownership is the
  // only thing that changed, so the new level must come from it.
  TRef<TDBConnectionProPG> owner = PGConnection(env, server, "tarvok_level_none", "secret");
  owner->SetActiveSync();
  EXPECT_EQ(owner->GetUserLevel(), ulAdmin);
  owner->SetActive(false);
  // Gives the database back, because PostgreSQL does not drop a role that owns one.
  server.Psql("ALTER DATABASE " + server.Name() + " OWNER TO " + test::TPostgresServer::User());
}

// Sessions on the server show which SQL connections the connection holds: the connect reads run on
// its back end's own, later reads on one per thread; a back end of GetBackend keeps to its own.
TEST_F(ServerConnectionTest, ReadsGetAConnectionPerThreadOnlyOnceConnected) {
  // Asks through the shared server object, since a psql session opened in the counted database
  // would appear in pg_stat_activity itself.
  auto sessions = [&] {
    test::TProgramResult r = test::TPostgresServer::Shared().Psql(
        "SELECT count(*) FROM pg_stat_activity WHERE datname='" + server.Name() + "'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return std::atoi(r.out.c_str());
  };
  TRef<TDBConnectionProPG> db = PGConnection(env, server, test::TPostgresServer::User(), test::TPostgresServer::Password());
  db->SetActiveSync();
  EXPECT_EQ(sessions(), 1);
  auto ping = [&] { db->ProcessRequest("GET", "/ping", nullptr, nullptr, nullptr); };
  ping();
  std::thread(ping).join();
  ping();
  // One session belongs to the back end, one to this thread and one to the second thread: 1 + 2 =
  // 3. The last ping reuses this thread's session, and the one of the joined thread still counts.
  EXPECT_EQ(sessions(), 3);
  TRef<IDBBackend> further = db->GetBackend();
  further->ProcessRequest("GET", "/ping", "1", ulAdmin, nullptr, nullptr, nullptr, nullptr);
  std::thread([&] { further->ProcessRequest("GET", "/ping", "1", ulAdmin, nullptr, nullptr, nullptr, nullptr); }).join();
  // The further back end adds a single session although two threads used it: 3 + 1 = 4.
  EXPECT_EQ(sessions(), 4);
  further = nullptr;
  db->SetActive(false);
}

// Records each connect with the database it reaches, and each disconnect.
class TWatchedPGConnection : public TDBConnectionProPG {
 public:
  using TDBConnectionProPG::TDBConnectionProPG;
  // Returns a copy made under the lock, because the test polls this list while a restart may still
  // be adding to it.
  std::vector<std::string> Events() {
    std::lock_guard lock(fEventsLock);
    return fEvents;
  }

 protected:
  void DoConnect() override {
    // The event is recorded only after the base class has connected, so a connect that throws
    // leaves no entry.
    TDBConnectionProPG::DoConnect();
    Record("connect " + GetHost() + "/" + GetDatabase());
  }
  void DoDisconnect() override {
    Record("disconnect");
    TDBConnectionProPG::DoDisconnect();
  }

 private:
  void Record(const std::string& iEvent) {
    std::lock_guard lock(fEventsLock);
    fEvents.push_back(iEvent);
  }
  std::mutex fEventsLock;
  std::vector<std::string> fEvents;
};

TEST_F(ServerConnectionTest, AChangedHostOrDatabaseRestartsAnActiveConnection) {
  test::TMusicDBOnServer other("pro_other");
  ASSERT_TRUE(other.Ready()) << other.Error();
  TRef<TWatchedPGConnection> db = MakeRef<TWatchedPGConnection>(env.Data());
  db->SetHost(ProHost());
  db->SetDatabase(server.Name());
  db->SetUser(test::TPostgresServer::User());
  db->SetPassword(test::TPostgresServer::Password());
  db->SetActiveSync();
  const std::string first = "connect " + ProHost() + "/" + server.Name();
  ASSERT_EQ(db->Events(), std::vector<std::string>{first});

  db->SetDatabase(other.Name());
  const std::string second = "connect " + ProHost() + "/" + other.Name();
  // The state alone is not enough: right after SetDatabase it may still be dsConnected from the
  // old connection. Three events show that the disconnect and the second connect have happened.
  ASSERT_TRUE(test::WaitFor([&] { return db->GetState() == dsConnected && db->Events().size() >= 3; }, 60000));
  EXPECT_EQ(db->Events(), (std::vector<std::string>{first, "disconnect", second}));

  // Reaches the same server under another text, which is enough to count as a changed host.
  const std::string host = "localhost:" + std::to_string(test::TPostgresServer::Shared().Port());
  db->SetHost(host);
  ASSERT_TRUE(test::WaitFor([&] { return db->GetState() == dsConnected && db->Events().size() >= 5; }, 60000));
  EXPECT_EQ(db->Events(),
            (std::vector<std::string>{first, "disconnect", second, "disconnect", "connect " + host + "/" + other.Name()}));
  // An unchanged value restarts nothing.
  db->SetHost(host);
  EXPECT_EQ(db->Events().size(), 5u);
  db->SetActive(false);
}

// ---- the message worker --------------------------------------------------------------------------

// Notes the niceness of the thread that handles its messages.
template <class T>
class TNiceProbe : public T {
 public:
  using T::T;
  // Niceness runs from -20 to 19, so -100 can only mean that no message has arrived yet.
  std::atomic<int> Nice{-100};

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>&) override {
    // Linux keeps niceness per thread, and PRIO_PROCESS with a thread id reads that of the calling
    // thread rather than the main thread's.
    Nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  }
};

TEST(ServerConnectionQueue, TheServerConnectionsMessagesRunAtALoweredPriority) {
  TProInstance env;
  const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  TRef<TNiceProbe<TDBConnectionProPG>> pg = MakeRef<TNiceProbe<TDBConnectionProPG>>(env.Data());
  TRef<TNiceProbe<TDBConnectionProMSSQL>> ms = MakeRef<TNiceProbe<TDBConnectionProMSSQL>>(env.Data());
  TRef<TNiceProbe<TDBConnectionLite>> lite = MakeRef<TNiceProbe<TDBConnectionLite>>(env.Data());
  // The log entry gives the three connections a message to handle. They must exist by now, and
  // none of them needs to be active.
  env.instance->GetLogger()->StartLog(nullptr, 0, "probe");
  ASSERT_TRUE(test::WaitFor([&] { return pg->Nice != -100 && ms->Nice != -100 && lite->Nice != -100; }, 60000));
  // A process that runs nicer already keeps its niceness unless it may lower it.
  if (own <= 5) {
    EXPECT_EQ(pg->Nice.load(), 5);
    EXPECT_EQ(ms->Nice.load(), 5);
  } else {
    EXPECT_GE(pg->Nice.load(), 5);
  }
  // The SQLite connection's worker keeps the niceness it inherited from the thread that made it.
  EXPECT_EQ(lite->Nice.load(), own);
}

}  // namespace
}  // namespace tarvok
