// The upgrade of an older music database without the hour-template classes: the script lookup, the
// stored scripts, the version check, the last step on SQLite and PostgreSQL against a fresh database,
// the failures that must leave a database as it was, and the backup of a local file.
#include "musicdb/schema_upgrade.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/sql_connection.h"
#include "musicdb/db_functions.h"
#include "musicdb/schema_setup.h"
#include "platform/exceptions.h"
#include "playlist/playlist_test_instance.h"
#include "services/path_functions.h"
#include "support/music_db_schema.h"
#include "support/pg_server.h"

namespace tarvok {
namespace {

using test::PeerQuery;

// Turns the outcome of a call into a string, so that a test can compare the whole error text. A
// call that unexpectedly succeeds gives "(no error)", which fails the comparison with a readable
// message.
std::string UpgradeErrorOf(const std::function<void()>& iCall) {
  try {
    iCall();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A script table of the test's own that records every name asked for.
struct TUpgradeFakeScripts {
  // Script text by name. A name that is not in the map comes back as nullopt, which is how a
  // source reports a missing script.
  std::map<std::string, std::string> Scripts;
  std::string Failing;  // a name whose lookup itself fails
  // Names in the order of the calls, including those that were missing or whose lookup threw.
  std::vector<std::string> Asked;
  // The returned function captures this, so the table must outlive each source made from it and
  // must stay where it is.
  TSQLScriptSource Source() {
    return [this](const std::string& iName) -> std::optional<std::string> {
      // Noted before the lookup can throw, so that a failing name appears in Asked as well.
      Asked.push_back(iName);
      if (iName == Failing) throw EMessage("Cannot read the script store");
      const auto found = Scripts.find(iName);
      if (found == Scripts.end()) return std::nullopt;
      return found->second;
    };
  }
};

// The members depend on their order: the file is created through dbs and the connection opens that
// file. Destruction runs in reverse, so the connection reference goes before dbs.
class SchemaUpgradeLookupTest : public ::testing::Test {
 protected:
  test::TSchemaDatabases dbs{"lookup"};
  std::string file = dbs.NewLite();
  TRef<ISQLConnection> sql = test::TSchemaDatabases::ConnectLite(file);
};

TEST_F(SchemaUpgradeLookupTest, TriesTheCommonTheDialectAndTheFamilyNameInThatOrder) {
  struct TCase {
    int Version;
    const char* Dialect;
    const char* Family;
    std::vector<std::string> Present;
    std::vector<std::string> Asked;
    // One field serves both results, because the test puts either the returned script name or the
    // exception text into the same string.
    const char* Outcome;  // the name that ran, or the error
  };
  // In the first case the common name is missing and the "lite" name is found, so the "pro" script
  // is present but is not asked for. In the second, all three names are tried and the last one
  // hits. When nothing is found, the error carries the last name tried: the family name, or the
  // dialect name where the family is empty.
  const std::vector<TCase> cases = {
      {22, "lite", "", {"db_upgrade_22_lite", "db_upgrade_22_pro"}, {"db_upgrade_22", "db_upgrade_22_lite"},
       "db_upgrade_22_lite"},
      {17, "pro_pg", "pro", {"db_upgrade_17_pro", "db_upgrade_17_lite"},
       {"db_upgrade_17", "db_upgrade_17_pro_pg", "db_upgrade_17_pro"}, "db_upgrade_17_pro"},
      {6, "pro_pg", "pro", {"db_upgrade_6", "db_upgrade_6_pro"}, {"db_upgrade_6"}, "db_upgrade_6"},
      {4, "pro_mssql", "pro", {"db_upgrade_4_lite"}, {"db_upgrade_4", "db_upgrade_4_pro_mssql", "db_upgrade_4_pro"},
       "Resource not found: db_upgrade_4_pro (RCDATA)"},
      {4, "lite", "", {}, {"db_upgrade_4", "db_upgrade_4_lite"}, "Resource not found: db_upgrade_4_lite (RCDATA)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Version) + " " + c.Dialect);
    TUpgradeFakeScripts fake;
    // Each script creates a table named after itself, so the database shows afterwards which
    // script really ran, independently of the returned name.
    for (const std::string& name : c.Present) fake.Scripts[name] = "CREATE TABLE ran_" + name + " (x INT)";
    std::string outcome;
    try {
      outcome = RunUpgradeScript(sql, c.Version, c.Dialect, c.Family, fake.Source());
      EXPECT_EQ(PeerQuery(file, "SELECT name FROM sqlite_master WHERE name LIKE 'ran_%'"), "ran_" + outcome);
      // All cases share one database file. A table left behind would show up in the next case's
      // query.
      PeerQuery(file, "DROP TABLE ran_" + outcome);
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, c.Outcome);
    EXPECT_EQ(fake.Asked, c.Asked);
  }
}

// Only a lookup that reports a missing script may lead on to the next name. In both halves a
// working "lite" script is on offer, so a fallback taken by mistake would succeed and be noticed.
TEST_F(SchemaUpgradeLookupTest, AnyOtherErrorOfTheFirstNameEndsTheStep) {
  // A store that cannot be read, and a script that is there but fails: neither is a missing script.
  TUpgradeFakeScripts unreadable;
  unreadable.Failing = "db_upgrade_22";
  unreadable.Scripts["db_upgrade_22_lite"] = "CREATE TABLE ran (x INT)";
  EXPECT_EQ(UpgradeErrorOf([&] { RunUpgradeScript(sql, 22, "lite", "", unreadable.Source()); }), "Cannot read the script store");
  EXPECT_EQ(unreadable.Asked, std::vector<std::string>{"db_upgrade_22"});

  TUpgradeFakeScripts failing;
  failing.Scripts["db_upgrade_22"] = "SELECT x FROM nowhere";
  failing.Scripts["db_upgrade_22_lite"] = "CREATE TABLE ran (x INT)";
  const std::string error = UpgradeErrorOf([&] { RunUpgradeScript(sql, 22, "lite", "", failing.Source()); });
  // Only the start and the end are fixed; the text between them belongs to the database library.
  EXPECT_TRUE(error.starts_with("SQL Error: \"no such table: nowhere")) << error;
  EXPECT_TRUE(error.ends_with("\". Query: \"SELECT x FROM nowhere\"")) << error;
  EXPECT_EQ(failing.Asked, std::vector<std::string>{"db_upgrade_22"});
  // The fallback script would have created a table, so an empty sqlite_master shows that it did
  // not run.
  EXPECT_EQ(PeerQuery(file, "SELECT COUNT(*) FROM sqlite_master"), "0");
}

TEST(SchemaUpgradeScripts, TheStoredScriptsAreExactlyThoseOfTheScheduleOfVersions) {
  // Per target version: which of common, "lite", "pro", "pro_pg", "pro_mssql" has a script.
  std::map<int, std::string> expected;
  // Each position of the pattern stands for one suffix, and a dash for no script. For example,
  // "-L-GM" for version 22 means that _lite, _pro_pg and _pro_mssql exist, while the common and
  // the _pro names do not.
  for (int v : {2, 3, 4}) expected[v] = "-L---";
  expected[5] = "-LP--";
  for (int v : {6, 7, 10, 12, 13, 14, 15, 16, 18}) expected[v] = "C----";
  for (int v : {8, 9, 11, 17, 19}) expected[v] = "-LP--";
  for (int v : {20, 21, 22}) expected[v] = "-L-GM";
  const TSQLScriptSource stored = StoredSQLScripts();
  // Runs one version past each end of the expected 2 to 22, so that a stray script for 1 or 23 is
  // caught too.
  for (int v = 1; v <= 23; ++v) {
    std::string present;
    const char* const suffixes[] = {"", "_lite", "_pro", "_pro_pg", "_pro_mssql"};
    // The marks must stay in the same order as the suffixes, since one index selects from both.
    const char marks[] = "CLPGM";
    for (int k = 0; k < 5; ++k)
      present += stored("db_upgrade_" + std::to_string(v) + suffixes[k]) ? marks[k] : '-';
    // The contains check keeps operator[] from inserting an empty pattern for a version that has
    // none.
    EXPECT_EQ(present, expected.contains(v) ? expected[v] : "-----") << "version " << v;
  }
  // Names compare without letter case, as the resources are stored in upper case.
  EXPECT_TRUE(stored("DB_UPGRADE_22_LITE"));
}

// Checks the text of the stored script only; nothing is executed on a server here. The new name in
// sp_rename has to be the bare column name, because a qualified one would become part of the
// column's name.
TEST(SchemaUpgradeScripts, TheMSSQLRenameOfVersion20UsesTheSystemProcedureWithNamedArguments) {
  const std::string script = LoadResourceBytes("db_upgrade_20_pro_mssql", kSQLScriptResourceType);
  EXPECT_NE(script.find("EXEC sp_rename @objname='items.artists', @newname='artist', @objtype='COLUMN';"),
            std::string::npos)
      << script;
  // Each column addition is a statement of its own.
  for (const char* addition : {"ALTER TABLE items ADD updated DATETIME;", "ALTER TABLE items ADD storage INT REFERENCES storages;",
                               "ALTER TABLE items ADD filename NVARCHAR(4000);",
                               "ALTER TABLE item_restrictions ADD not_before DATETIME;",
                               "ALTER TABLE item_restrictions ADD not_after DATETIME;"})
    EXPECT_NE(script.find(addition), std::string::npos) << addition;
}

TEST(SchemaVersionCheck, GivesTheStateAndTextOfEachVersion) {
  struct TCase {
    int Version;
    TSchemaVersionState State;
    const char* Text;
  };
  // The cases 21, 22 and 23 sit directly around the current version, and 1 shows that the distance
  // below it makes no difference.
  const TCase cases[] = {
      {22, TSchemaVersionState::UpToDate, "Your database schema is up to date."},
      {21, TSchemaVersionState::NeedsUpgrade, "Your database schema needs to be upgraded."},
      {1, TSchemaVersionState::NeedsUpgrade, "Your database schema needs to be upgraded."},
      {23, TSchemaVersionState::TooNew,
       "This software version is too old for database schema. Please upgrade the J&T BRENLO software."},
  };
  for (const TCase& c : cases) {
    const TSchemaVersionCheck check = ClassifySchemaVersion(c.Version);
    EXPECT_EQ(check.Version, c.Version);
    EXPECT_EQ(check.State, c.State) << c.Version;
    EXPECT_EQ(check.Text, c.Text);
  }
}

// A dialect under test: the keys, and a database of it.
struct TUpgradeDialectCase {
  // Becomes part of the generated test name, so it may hold only letters, digits and underscores.
  const char* Name;
  // Selects the scripts and also decides, through Lite(), which kind of database the fixture
  // creates.
  const char* Dialect;
  // The last name suffix to try. It is empty for SQLite, where the lookup ends with the dialect
  // name.
  const char* Family;
};

class SchemaUpgradeTest : public ::testing::TestWithParam<TUpgradeDialectCase> {
 protected:
  // A fatal failure here keeps the test body from running, so a PostgreSQL server that is down is
  // reported as one clear failure per test.
  void SetUp() override {
    if (!Lite()) {
      ASSERT_TRUE(test::TPostgresServer::Shared().Running()) << test::TPostgresServer::Shared().Error();
    }
  }
  bool Lite() const { return std::string(GetParam().Dialect) == "lite"; }
  // Uses EXPECT because the ASSERT macros need a function that returns void. After a failure the
  // caller goes on with an empty name.
  std::string NewDatabase() {
    const std::string db = Lite() ? dbs.NewLite() : dbs.NewPG();
    EXPECT_FALSE(db.empty());
    return db;
  }
  TRef<ISQLConnection> Connect(const std::string& iDB) {
    return Lite() ? test::TSchemaDatabases::ConnectLite(iDB) : test::TSchemaDatabases::ConnectPG(iDB);
  }
  std::string Schema(const std::string& iDB) { return Lite() ? test::LiteSchema(iDB) : test::PGSchema(iDB); }
  // A new database at the current version, made by the same initial setup that the upgraded
  // databases are compared with.
  std::string Fresh() {
    const std::string db = NewDatabase();
    PerformInitialSetup(Connect(db), GetParam().Dialect);
    return db;
  }
  // Returns the version reached and appends each version the upgrade reports to oSteps: from 21,
  // that is 22 and a single entry {22}. The tests with a failing step rely on a step being
  // reported only once it has succeeded.
  int Upgrade(const std::string& iDB, std::vector<int>& oSteps, const TSQLScriptSource& iScripts = StoredSQLScripts()) {
    return UpgradeSchema(Connect(iDB), env.Data(), GetParam().Dialect, GetParam().Family,
                         [&](int iVersion) { oSteps.push_back(iVersion); }, iScripts);
  }
  // Everything a database holds, for "nothing changed".
  std::string Everything(const std::string& iDB) {
    // The dump holds the schema and the rows as SQL text, so a plain string comparison finds a
    // change in either. It needs the sqlite3 command-line program.
    if (Lite()) return test::RunProgram({"sqlite3", iDB, ".dump"}).out;
    // The config rows are added to the dump so that a changed stored version is seen. They are
    // sorted because SQL promises no row order without ORDER BY.
    return test::TPostgresServer::Shared().DumpSchema(iDB).out + PeerQuery(iDB, "SELECT * FROM config ORDER BY name");
  }

  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TSchemaDatabases dbs{"upgrade"};
};

INSTANTIATE_TEST_SUITE_P(Dialects, SchemaUpgradeTest,
                         ::testing::Values(TUpgradeDialectCase{"SQLite", "lite", ""}, TUpgradeDialectCase{"PostgreSQL", "pro_pg", "pro"}),
                         [](const auto& iInfo) { return std::string(iInfo.param.Name); });

TEST_P(SchemaUpgradeTest, ADatabaseAt21ReachesTheSchemaOfAFresh22WithItsRows) {
  const std::string db = Fresh();
  // Version 22 only adds the transition templates: without them and with 21 stored, a database is at 21.
  PeerQuery(db, "DROP TABLE transitiontemplate_assignment");
  PeerQuery(db, "DROP TABLE transitiontemplates");
  PeerQuery(db, "UPDATE config SET value='21' WHERE name='schemaversion'");
  // Accented text shows that the upgrade leaves non-ASCII characters intact.
  PeerQuery(db, "INSERT INTO items (title, artist) VALUES ('Café', 'Édith')");
  PeerQuery(db, "INSERT INTO folders (name) VALUES ('Rock')");
  // Refers to the items row inserted above, counting on its having received the id 1 in a fresh
  // database.
  PeerQuery(db, "INSERT INTO playlist (station, slot, pos, item) VALUES (1, '2026-01-05 10:00:00', 0, 1)");
  EXPECT_EQ(CheckSchemaVersion(Connect(db)).State, TSchemaVersionState::NeedsUpgrade);

  TUpgradeFakeScripts asked;  // the stored scripts, with every name asked for noted
  const TSQLScriptSource stored = StoredSQLScripts();
  auto source = [&](const std::string& iName) {
    asked.Asked.push_back(iName);
    return stored(iName);
  };
  std::vector<int> steps;
  EXPECT_EQ(Upgrade(db, steps, source), 22);
  EXPECT_EQ(steps, std::vector<int>{22});
  const std::string dialectName = std::string("db_upgrade_22_") + GetParam().Dialect;
  // The common name is missing and the dialect name is found, so the family name is not asked for.
  // The index script is fetched after the step's own script.
  EXPECT_EQ(asked.Asked, (std::vector<std::string>{"db_upgrade_22", dialectName, "sql_indices"}));

  // Compared with a second, newly created database, so an upgraded schema and an initial one
  // cannot drift apart unnoticed.
  EXPECT_EQ(Schema(db), Schema(Fresh()));
  EXPECT_EQ(PeerQuery(db, "SELECT value FROM config WHERE name='schemaversion'"), "22");
  EXPECT_EQ(PeerQuery(db, "SELECT title, artist FROM items"), "Café|Édith");
  EXPECT_EQ(PeerQuery(db, "SELECT (SELECT COUNT(*) FROM folders) || ',' || (SELECT COUNT(*) FROM playlist)"), "1,1");
  EXPECT_EQ(CheckSchemaVersion(Connect(db)).State, TSchemaVersionState::UpToDate);

  // Nothing to do at 22.
  steps.clear();
  EXPECT_EQ(Upgrade(db, steps), 22);
  EXPECT_TRUE(steps.empty());
}

// The fake source has only the dialect script, so the lookup passes the missing common name first
// and then runs two statements, of which the second fails.
TEST_P(SchemaUpgradeTest, AFailingStatementRollsItsStepBackAndNamesStatementAndVersion) {
  const std::string db = Fresh();
  PeerQuery(db, "DROP TABLE transitiontemplate_assignment");
  PeerQuery(db, "DROP TABLE transitiontemplates");
  PeerQuery(db, "UPDATE config SET value='21' WHERE name='schemaversion'");
  const std::string before = Everything(db);
  TUpgradeFakeScripts fake;
  // The first statement succeeds and must be undone with the rest of the step.
  fake.Scripts[std::string("db_upgrade_22_") + GetParam().Dialect] =
      "CREATE TABLE transitiontemplates (idx INT);\r\nINSERT INTO nowhere VALUES (1);\r\n";
  std::vector<int> steps;
  const std::string error = UpgradeErrorOf([&] { Upgrade(db, steps, fake.Source()); });
  EXPECT_TRUE(error.starts_with("Error upgrading to version 22: SQL Error: \"")) << error;
  // The word "nowhere" also occurs in the quoted query at the end. Finding it before "Query:"
  // shows that the database's own message is included.
  EXPECT_LT(error.find("nowhere"), error.find("Query:")) << error;
  // The script ends this statement with a semicolon and a line break, and the message has neither:
  // statements are split and trimmed before they run.
  EXPECT_TRUE(error.ends_with("\". Query: \"INSERT INTO nowhere VALUES (1)\"")) << error;
  EXPECT_TRUE(steps.empty());
  // The table made by the first statement must be gone and the stored version must still be 21.
  EXPECT_EQ(Everything(db), before);
}

TEST_P(SchemaUpgradeTest, AMissingOrUnreadableVersionFailsAndChangesNothing) {
  struct TCase {
    const char* Change;
    const char* Error;
  };
  const TCase cases[] = {
      {"DELETE FROM config WHERE name='schemaversion'", "Cannot retrieve schema version."},
      {"UPDATE config SET value='abc' WHERE name='schemaversion'", "'abc' is not a valid integer value"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Change);
    // Each case damages its database, so each gets a new one.
    const std::string db = Fresh();
    PeerQuery(db, "DROP TABLE transitiontemplates");
    PeerQuery(db, c.Change);
    // Taken after both changes, so the comparison covers only what the check and the upgrade do.
    const std::string before = Everything(db);
    EXPECT_EQ(UpgradeErrorOf([&] { CheckSchemaVersion(Connect(db)); }), c.Error);
    std::vector<int> steps;
    // The same bare text as from the check, without "Error upgrading to version", because the
    // version is read before any step begins.
    EXPECT_EQ(UpgradeErrorOf([&] { Upgrade(db, steps); }), c.Error);
    EXPECT_EQ(Everything(db), before);
  }
}

// Starts at version 16, so 17 is the first step and no earlier one can have changed anything. The
// expected error depends on no template classes being registered in this program; the test has to
// change once they are.
TEST_P(SchemaUpgradeTest, Step17FailsWithTheFactorysErrorWhileTheTemplateClassesAreMissing) {
  const std::string db = NewDatabase();
  test::TSchemaDatabases::RunFixture(Connect(db), Lite() ? "lite_v16.sql" : "pro_pg_v16.sql");
  test::TSchemaDatabases::RunFixture(Connect(db), "v16_rows.sql");
  const std::string before = Everything(db);
  std::vector<int> steps;
  EXPECT_EQ(UpgradeErrorOf([&] { Upgrade(db, steps); }), "Error upgrading to version 17: Don't have any classes of this kind");
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(Everything(db), before);
}

// Version 4 has a stored script for "lite" only. All three names tried for "pro_pg" are therefore
// missing, and the error names the last of them.
TEST(SchemaUpgradePostgreSQL, ADatabaseAtVersion3FailsAtItsFirstStepUnchanged) {
  ASSERT_TRUE(test::TPostgresServer::Shared().Running()) << test::TPostgresServer::Shared().Error();
  test::TSchemaDatabases dbs("v3");
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  const std::string db = dbs.NewPG();
  ASSERT_FALSE(db.empty());
  test::TSchemaDatabases::RunFixture(test::TSchemaDatabases::ConnectPG(db), "pro_pg_v3.sql");
  const test::TProgramResult before = test::TPostgresServer::Shared().DumpSchema(db);
  // Without this check, two failed dumps with equal output would pass as an unchanged schema.
  ASSERT_EQ(before.exitCode, 0) << before.err;
  EXPECT_EQ(UpgradeErrorOf([&] { UpgradeSchema(test::TSchemaDatabases::ConnectPG(db), env.Data(), "pro_pg", "pro", nullptr); }),
            "Error upgrading to version 4: Resource not found: db_upgrade_4_pro (RCDATA)");
  EXPECT_EQ(test::TPostgresServer::Shared().DumpSchema(db).out, before.out);
  EXPECT_EQ(PeerQuery(db, "SELECT value FROM config WHERE name='schemaversion'"), "3");
  EXPECT_EQ(PeerQuery(db, "SELECT title FROM items"), "Café");
}

class BackupDatabaseFileTest : public ::testing::Test {
 protected:
  test::TSchemaDatabases dbs{"backup"};
  std::string file = dbs.NewLite();
};

TEST_F(BackupDatabaseFileTest, CopiesOneConsistentStateWhileAnotherConnectionWrites) {
  PerformInitialSetup(test::TSchemaDatabases::ConnectLite(file), "lite");
  PeerQuery(file, "UPDATE config SET value='21' WHERE name='schemaversion'");
  // The writer adds its rows a hundred at a time: a consistent copy holds a multiple of a hundred.
  std::atomic<bool> stop = false;
  // Raised only after a commit, so at least batches times 100 rows are in the database at any
  // moment.
  std::atomic<int> batches = 0;
  // The writer opens its own connection, so the backup meets a real second user of the file.
  std::thread writer([&] {
    TRef<ISQLConnection> sql = test::TSchemaDatabases::ConnectLite(file);
    TRef<ISQLPreparedStatement> insert = sql->PrepareStatement("INSERT INTO items (title) VALUES (:title)");
    while (!stop) {
      try {
        sql->BeginTransaction();
        for (int i = 0; i < 100; ++i) {
          // Long titles make each batch about 20,000 bytes, so the rows spread over many pages and
          // a copy taken page by page without protection would mix states.
          insert->SetStringByName("title", std::string(200, 'x'));
          insert->ExecuteUpdatePrepared();
        }
        sql->CommitTransaction();
        ++batches;
      } catch (const std::exception&) {
        sql->RollbackTransaction();  // busy while the backup reads: try again
      }
    }
  });
  while (batches < 20) std::this_thread::yield();
  std::string target;
  // The error is caught and checked only after the join. An exception leaving the test while the
  // thread is still joinable would end the whole program.
  const std::string error = UpgradeErrorOf([&] { target = BackupDatabaseFile(file, 21); });
  // Rows written after the copy, so that the copy is seen to hold an earlier state.
  for (const int after = batches + 2; batches < after;) std::this_thread::yield();
  stop = true;
  writer.join();
  ASSERT_EQ(error, "(no error)");
  EXPECT_EQ(target, file + ".21");
  EXPECT_EQ(PeerQuery(target, "PRAGMA integrity_check"), "ok");
  const int copied = std::stoi(PeerQuery(target, "SELECT COUNT(*) FROM items"));
  // The backup began after 20 counted batches of 100 rows, so those 2000 must be in it.
  EXPECT_GE(copied, 2000);
  // A count such as 2350 would mean that part of a transaction was copied.
  EXPECT_EQ(copied % 100, 0) << copied;
  // The wait above is for two more batches because one may have been committed before the copy but
  // counted after it. The second certainly came later, so the source must hold more rows.
  EXPECT_LT(copied, std::stoi(PeerQuery(file, "SELECT COUNT(*) FROM items")));
  EXPECT_EQ(PeerQuery(target, "SELECT value FROM config WHERE name='schemaversion'"), "21");
}

TEST_F(BackupDatabaseFileTest, RefusesAnExistingTargetAndAMissingSourceLeavingNoCopy) {
  PerformInitialSetup(test::TSchemaDatabases::ConnectLite(file), "lite");
  {
    // The inner block closes the stream, so the text is on disk before the backup looks at the
    // target.
    std::ofstream existing(file + ".21");
    existing << "keep me";
  }
  EXPECT_EQ(UpgradeErrorOf([&] { BackupDatabaseFile(file, 21); }),
            "Error copying \"" + file + "\" to \"" + file + ".21\". Upgrade canceled.");
  std::ifstream kept(file + ".21");
  std::string text;
  std::getline(kept, text);
  // The refusal must come before anything is written to the target, so the old content is still
  // there.
  EXPECT_EQ(text, "keep me");

  const std::string missing = dbs.Folder() + "/missing.qzdb";
  EXPECT_EQ(UpgradeErrorOf([&] { BackupDatabaseFile(missing, 20); }),
            "Error copying \"" + missing + "\" to \"" + missing + ".20\". Upgrade canceled.");
  EXPECT_FALSE(std::filesystem::exists(missing + ".20"));
  // Opening a SQLite database normally creates a missing file, so the source path is checked as
  // well as the target.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace tarvok
