// Tests of the database target against SQLite and a PostgreSQL server, the rows read back by the
// databases' own shells: placeholders as bound parameters (a hostile title stays a title), the
// statement forms that are and are not placeholders, errors that lose one report and not the
// next target, a server that goes away and comes back, and the connection string in debug entries.
#include "instance/database_log.h"

#include <gtest/gtest.h>

#include "instance/text_file_log.h"
#include "logging_fixtures.h"
#include "playlist/templates.h"
#include "support/pg_server.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

using test::ReadFile;
using test::RunProgram;
using test::TPostgresServer;

const char* const kHostileTitle = "x'); DROP TABLE plays;--";

struct DatabaseLog : ::testing::Test, test::TLoggingFixture {
  std::string SqliteFile = (Fixture.Root / "plays.db").string();
  std::string SqliteURL = "DriverID=SQLite;Database=" + SqliteFile;

  // Runs SQL with the sqlite3 shell; rows come out with "|" between columns.
  std::string Sqlite(const std::string& iSQL) {
    test::TProgramResult r = RunProgram({"sqlite3", SqliteFile, iSQL});
    EXPECT_TRUE(r.started) << "sqlite3 is not installed (scripts/install-deps installs sqlite3)";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  static std::string Psql(const std::string& iSQL) {
    test::TProgramResult r = TPostgresServer::Shared().Psql(iSQL);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r.out;
  }
  TRef<TDatabaseLogInterface> Target(const std::string& iURL, const std::string& iStart,
                                     const std::string& iStop = {}) {
    return TLoggingFixture::Target<TDatabaseLogInterface>("URL=" + iURL + "\nStartStatement=" + iStart +
                                                          "\nStopStatement=" + iStop);
  }
};

TEST_F(DatabaseLog, PlaceholdersAreBoundSoAHostileTitleIsKeptVerbatim) {
  TPostgresServer& pg = TPostgresServer::Shared();
  ASSERT_TRUE(pg.Running()) << pg.Error();
  const std::string create =
      "DROP TABLE IF EXISTS plays; DROP TABLE IF EXISTS stops;"
      "CREATE TABLE plays (title text, artist text, started text); CREATE TABLE stops (title text, seconds text);";
  Sqlite(create);
  Psql(create);

  TRef<test::TSongItem> song = Fixture.Song(kHostileTitle);
  song->SetArtist("Band");
  const std::string start = "INSERT INTO plays VALUES (%b, %a, %T{yyyy-mm-dd hh:nn:ss})";
  const std::string stop = "INSERT INTO stops VALUES (%b, %e)";
  Target(SqliteURL, start, stop);
  Target(pg.ConnectionString(), start, stop);
  Start(TRef<IPlaylistItem>(song.Get()));
  Stop(TRef<IPlaylistItem>(song.Get()), 200.5);

  EXPECT_EQ(Errors(), std::vector<std::string>{});
  const std::string plays = std::string(kHostileTitle) + "|Band|2024-03-05 07:08:09\n";
  const std::string stops = std::string(kHostileTitle) + "|200.5\n";
  EXPECT_EQ(Sqlite("SELECT * FROM plays"), plays);
  EXPECT_EQ(Sqlite("SELECT * FROM stops"), stops);
  EXPECT_EQ(Psql("SELECT * FROM plays"), plays);
  EXPECT_EQ(Psql("SELECT * FROM stops"), stops);
}

TEST_F(DatabaseLog, WhatIsAndIsNotAPlaceholder) {
  Sqlite("CREATE TABLE t (a text, b text)");
  struct TCase {
    const char* Statement;
    const char* SQL;   // as prepared
    const char* Rows;  // in t afterwards
    const char* Error;
  };
  const TCase cases[] = {
      {"INSERT INTO t VALUES ('fixed', 'none')", "INSERT INTO t VALUES ('fixed', 'none')", "fixed|none\n", ""},
      {"INSERT INTO t VALUES (%b, %b)", "INSERT INTO t VALUES (:p1, :p2)", "Song|Song\n", ""},
      {"INSERT INTO t VALUES ('50% off', %b) -- 100%", "INSERT INTO t VALUES ('50% off', :p1) -- 100%",
       "50% off|Song\n", ""},
      // One "+": the next item of the playlist; two: beyond the list, so without an item.
      {"INSERT INTO t VALUES (%+b, %++b || %+T{yyyy})", "INSERT INTO t VALUES (:p1, :p2 || :p3)", "Next|2024\n", ""},
      // Inside quotes the placeholder is no parameter: the statement cannot be run.
      {"INSERT INTO t VALUES ('%b', 'x')", "INSERT INTO t VALUES (':p1', 'x')", "",
       "Logging error (SQL Database): Invalid param: p1"},
  };
  TRef<IPlaylist> items = BuildUpcomingItemList(Fixture.Tarvok(), TRef<IPlaylistItem>(Song.Get()),
                                                TPlaylistItemTypes::All());
  for (const TCase& c : cases) {
    EXPECT_EQ(PrepareLogStatement(c.Statement, Fixture.Tarvok(), items, "", 0).SQL, c.SQL);
    Sqlite("DELETE FROM t");
    const size_t errors = Errors().size();
    TRef<TDatabaseLogInterface> target = Target(SqliteURL, c.Statement);
    Start();
    List->Remove(TRef<IInterface>(static_cast<ILogInterface*>(target.Get())));
    EXPECT_EQ(Sqlite("SELECT * FROM t"), c.Rows) << c.Statement;
    const std::vector<std::string> now = Errors();
    EXPECT_EQ(now.size(), errors + (*c.Error ? 1 : 0)) << c.Statement;
    if (*c.Error && now.size() > errors) {
      EXPECT_EQ(now.back(), c.Error);
    }
  }
}

TEST_F(DatabaseLog, EmptyStatementsRunNothing) {
  // A connection string no driver takes: any statement run would be an error.
  TRef<TDatabaseLogInterface> target = Target("DriverID=NoSuchDriver", "", "");
  Start();
  Stop(12);
  EXPECT_EQ(Errors(), std::vector<std::string>{});

  target->SetStartStatement("INSERT INTO t VALUES (%b)");
  Start();
  Stop(12);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "Logging error (SQL Database): Unknown database driver: NoSuchDriver");
}

TEST_F(DatabaseLog, AServerThatIsGoneCostsOneErrorPerReportAndRowsComeBackWithIt) {
  TPostgresServer& pg = TPostgresServer::Shared();
  ASSERT_TRUE(pg.Running()) << pg.Error();
  Psql("DROP TABLE IF EXISTS plays; CREATE TABLE plays (title text)");
  Target(pg.ConnectionString(), "INSERT INTO plays VALUES (%b)");
  const std::string file = (Fixture.Root / "after.log").string();
  TLoggingFixture::Target<TFileLogInterface>("Filename=" + file + "\nStartFormat=%b");

  pg.Halt();
  Start();
  Start();
  std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 2u);
  for (const std::string& error : errors) {
    EXPECT_EQ(error.rfind("Logging error (SQL Database): ", 0), 0u) << error;
    EXPECT_EQ(error.find(TPostgresServer::Password()), std::string::npos) << error;
  }
  EXPECT_EQ(ReadFile(file), "Song\r\nSong\r\n");

  ASSERT_TRUE(pg.Resume()) << pg.Error();
  Start();
  EXPECT_EQ(Errors().size(), 2u);
  EXPECT_EQ(Psql("SELECT * FROM plays"), "Song\n");
}

TEST_F(DatabaseLog, DebugEntriesShowTheConnectionStringWithoutItsPassword) {
  TPostgresServer& pg = TPostgresServer::Shared();
  ASSERT_TRUE(pg.Running()) << pg.Error();
  Psql("DROP TABLE IF EXISTS plays; CREATE TABLE plays (title text)");
  Target(pg.ConnectionString(), "INSERT INTO plays VALUES (%b)");
  Start();
  EXPECT_EQ(Fixture.Instance->LogTexts(lcInfo), std::vector<std::string>{});

  Fixture.Instance->SetOptions(Bit(goDebugMode));
  Start();
  Start();
  const std::string url = pg.ConnectionString();
  const std::string masked = url.substr(0, url.find("Password=")) + "Password=***";
  EXPECT_EQ(Fixture.Instance->LogTexts(lcInfo),
            (std::vector<std::string>{"Database log: url=" + masked, "Database log: url=" + masked}));
  for (const std::string& entry : AllEntries())
    EXPECT_EQ(entry.find(TPostgresServer::Password()), std::string::npos) << entry;
  EXPECT_EQ(Psql("SELECT count(*) FROM plays"), "3\n");
}

}  // namespace
}  // namespace tarvok
