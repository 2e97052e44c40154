// The copy of a library into a new database: rows per table with the date limits, the database ID,
// the target that is the source file, refused dates, a failing schema and a cancel rolled back, a
// PostgreSQL clone whose keys go on without collisions, and the MS SQL statement sequence.
#include "musicdb/database_clone.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "musicdb/lite_db_connection.h"
#include "musicdb/schema_setup.h"
#include "platform/exceptions.h"
#include "support/music_db_fixture.h"
#include "support/pg_server.h"
#include "support/recording_sql_connection.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

// The sqlite3 program reads the file in a process of its own, so it sees what was really written
// there. Trailing newlines are cut, so a single value compares directly with "2"; further rows
// stay separated by newlines, columns by "|". A failed run is only an EXPECT, and the output so
// far is still returned.
std::string CloneSqlite(const std::string& iFile, const std::string& iSQL) {
  test::TProgramResult r = test::RunProgram({"sqlite3", iFile, iSQL});
  EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// Turns the outcome into a text: "" when nothing was raised, "<abort>" for EAbort, otherwise the
// message. Handlers are tried in order, so EAbort's stands first and a cancel stays
// distinguishable from an error.
template <class F>
std::string CloneRaised(F&& iCall) {
  try {
    iCall();
  } catch (const EAbort&) {
    return "<abort>";
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A progress that cancels once the copy reaches a table.
class TCancelAt : public TDummyProgressIndicator {
 public:
  explicit TCancelAt(std::string iTable) : fTable(std::move(iTable)) {}
  // The flag stays set once the table is named, so one instance serves one run. With "items" the
  // copy has already passed stations, folders and storages, which gives the rollback something to
  // undo.
  void SetCurrentItem(const std::string& iItem) override {
    if (iItem == fTable) fCanceled = true;
  }
  bool WasCanceled() override { return fCanceled; }

 private:
  std::string fTable;
  bool fCanceled = false;
};

// A library with a row or more in every kind of table, playlists and play history on both sides of
// 2026-11-17, and its ID "SOURCEID".
class DatabaseClone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The keys are explicit and leave gaps (5, 7, 3, 10, 11), so a copy that numbered its rows
    // anew would show. The history lies on the 10th, 18th and 19th of November, so different
    // limits keep different counts.
    Peer("INSERT INTO config VALUES ('dbid', 'SOURCEID');"
         "INSERT INTO stations (idx, name) VALUES (5, 'Second');"
         "INSERT INTO folders (idx, name) VALUES (7, 'Rock');"
         "INSERT INTO storages (idx, name, defaultLocation) VALUES (3, 'Music', '/music');"
         "INSERT INTO items (idx, title, artist, type, duration, storage, filename) VALUES"
         "  (10, 'One', 'A', 'File', 180.5, 3, 'one.mp3'), (11, 'Two', 'B', 'File', 200, 3, 'two.mp3');"
         "INSERT INTO item_folders VALUES (10, 7);"
         "INSERT INTO item_icons (item, filename, data) VALUES (10, 'a.png', 'AP8Q');"
         "INSERT INTO templates (idx, name) VALUES (4, 'Hour');"
         "INSERT INTO musictemplates (idx, name) VALUES (6, 'Music');"
         "INSERT INTO transitiontemplates (idx, name) VALUES (8, 'Fades');"
         "INSERT INTO musictemplate_assignment VALUES (1, 0, 1, 0, 6), (1, 0, 1, 1, 6);"
         "INSERT INTO playlist (station, subplaylist, slot, pos, item) VALUES"
         "  (1, 0, '2026-11-01 10:00:00', 0, 10), (1, 0, '2026-11-20 10:00:00', 0, 10),"
         "  (1, 0, '2026-11-20 10:00:00', 1, 11);"
         "INSERT INTO playlist_attributes VALUES (1, '2026-11-01 10:00:00', 'a', 'x'), (1, '2026-11-20 10:00:00', 'a', 'y');"
         "INSERT INTO playlistlog (starttime, station, item) VALUES ('2026-11-10 08:00:00', 1, 10),"
         "  ('2026-11-18 08:00:00', 1, 10), ('2026-11-19 08:00:00', 1, 11);");
    Target = Library.Folder() + "/clone.qzdb";
  }
  std::string Peer(const std::string& iSQL) { return CloneSqlite(Library.File(), iSQL); }
  // Each call opens the same target path again. Tests that clone repeatedly rely on
  // OpenLiteCloneTarget starting from an empty database; otherwise the counts would add up from
  // one clone to the next.
  int64_t Clone(const TDatabaseCloneOptions& iOptions, const TRef<IProgressIndicator>& iProgress = nullptr) {
    return TDatabaseClone(Library.Connect(), OpenLiteCloneTarget(Library.File(), Target), iOptions).Run(iProgress);
  }
  std::string Count(const std::string& iTable) { return CloneSqlite(Target, "SELECT COUNT(*) FROM " + iTable); }

  test::TMusicDBFile Library;
  std::string Target;
};

TEST_F(DatabaseClone, RowsPerTableFollowTheOptionsAndTheMessageCountsEveryRow) {
  struct TCase {
    const char* Name;
    bool Playlists, History, Icons;
    const char *PlaylistsSince, *HistorySince;
    // playlist, playlist_attributes, playlistlog, item_icons
    const char *PlaylistRows, *AttributeRows, *LogRows, *IconRows;
  };
  // In the second case the playlist limit keeps the two rows of 20 November and one attribute,
  // while the history limit of the 19th keeps one of three log rows. In the third the switch
  // decides: a date given for playlists that are left out brings none back.
  const TCase cases[] = {
      {"everything", true, true, true, "", "", "3", "2", "3", "1"},
      {"limited by their own dates", true, true, true, "2026-11-17", "2026-11-19", "2", "1", "1", "1"},
      {"left out", false, false, false, "2026-11-17", "", "0", "0", "0", "0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDatabaseCloneOptions options;
    options.IncludePlaylists = c.Playlists;
    options.IncludeHistory = c.History;
    options.IncludeIcons = c.Icons;
    options.PlaylistsSince = c.PlaylistsSince;
    options.HistorySince = c.HistorySince;
    const int64_t rows = Clone(options);
    EXPECT_EQ(Count("playlist"), c.PlaylistRows);
    EXPECT_EQ(Count("playlist_attributes"), c.AttributeRows);
    EXPECT_EQ(Count("playlistlog"), c.LogRows);
    EXPECT_EQ(Count("item_icons"), c.IconRows);
    EXPECT_EQ(Count("musictemplate_assignment"), "2");
    // The keys 10 and 11 and the reference to storage 3 must arrive unchanged, since item_folders,
    // playlist and the log refer to items by key.
    EXPECT_EQ(CloneSqlite(Target, "SELECT idx, title, duration, storage FROM items ORDER BY idx"),
              "10|One|180.5|3\n11|Two|200.0|3");
    // Every row of every copied table, counted in the clone itself.
    int64_t inClone = 0;
    // Tables left out by the options still have to exist in the clone, empty: they are counted
    // here too, and a missing one would fail the query.
    for (const TCloneTable& table : CloneTables()) inClone += std::stoll(Count(table.Name));
    EXPECT_EQ(rows, inClone);
    // CountRows has to announce the same total that Run reports, with switches and date limits
    // applied. No copy runs here, so the library's own connection can fill the target's place.
    EXPECT_EQ(TDatabaseClone(Library.Connect(), Library.Connect(), options).CountRows(), rows);
  }
  // The clone on disk is still that of the last case, which left the icons out, so no row answers.
  // The default options then bring the icon data over as the same text.
  EXPECT_EQ(CloneSqlite(Target, "SELECT data FROM item_icons"), "");
  Clone({});
  EXPECT_EQ(CloneSqlite(Target, "SELECT data FROM item_icons"), "AP8Q");
}

TEST_F(DatabaseClone, RowsBeyondOneStatementsBatchArriveWholeWithTheirNulls) {
  // 250 more rows: full batches of INSERT and a shorter last one; every fifth info is NULL.
  Peer("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 250) "
       "INSERT INTO playlistlog (starttime, station, item, duration, info) SELECT datetime('2026-12-01', '+' || x || "
       "' minutes'), 1, 10, x * 0.5, CASE WHEN x % 5 = 0 THEN NULL ELSE 'p' || x END FROM n");
  Clone({});
  // COUNT(info) skips NULLs, so a NULL copied as an empty string would raise it. The durations are
  // multiples of 0.5, which add up exactly in floating point. Only the first 19 characters of a
  // time are compared, down to the second.
  const std::string digest = "SELECT COUNT(*), COUNT(info), SUM(duration), MIN(substr(starttime, 1, 19)), MAX(substr(starttime, 1, 19)) FROM playlistlog";
  EXPECT_EQ(CloneSqlite(Target, digest), Peer(digest));
  EXPECT_EQ(CloneSqlite(Target, "SELECT COUNT(*) FROM playlistlog"), "253");
}

TEST_F(DatabaseClone, TheDatabaseIDStaysUnlessANewOneIsGiven) {
  Clone({});
  EXPECT_EQ(CloneSqlite(Target, "SELECT value FROM config WHERE name='dbid'"), "SOURCEID");
  TDatabaseCloneOptions options;
  options.NewDatabaseID = NewDatabaseID();
  ASSERT_EQ(options.NewDatabaseID.size(), 32u);
  // The ID is 32 uppercase hexadecimal digits. The cast matters because isdigit is undefined for
  // negative char values.
  EXPECT_TRUE(std::all_of(options.NewDatabaseID.begin(), options.NewDatabaseID.end(),
                          [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'); }));
  EXPECT_NE(NewDatabaseID(), options.NewDatabaseID);
  Clone(options);
  EXPECT_EQ(CloneSqlite(Target, "SELECT value FROM config WHERE name='dbid'"), options.NewDatabaseID);
  // The new ID belongs to the clone alone; the source must keep its own.
  EXPECT_EQ(Peer("SELECT value FROM config WHERE name='dbid'"), "SOURCEID");
}

TEST_F(DatabaseClone, TheSourceFileItselfIsRefusedUnderAnyName) {
  const std::string link = Library.Folder() + "/same.qzdb";
  // A hard link is a second name for the same file, so comparing the paths as text would not
  // notice it. Both names must be on one file system, hence the library's own folder.
  ASSERT_EQ(::link(Library.File().c_str(), link.c_str()), 0);
  for (const std::string& name : {Library.File(), link}) {
    const std::string error = CloneRaised([&] { OpenLiteCloneTarget(Library.File(), name); });
    EXPECT_NE(error.find("is the open database itself"), std::string::npos) << error;
  }
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "2");
  EXPECT_EQ(CloneRaised([&] { OpenLiteCloneTarget(Library.File(), ""); }), "Please select an output file first.");
}

TEST_F(DatabaseClone, DatesOfAnotherFormAreRefusedBeforeAnySQL) {
  auto source = MakeRef<test::TRecordingSQLConnection>();
  auto target = MakeRef<test::TRecordingSQLConnection>();
  // In turn: another order, SQL after a valid date, a day that does not exist, missing leading
  // zeros, missing dashes. The constructor itself must raise, before Run is called.
  for (const char* date : {"17.11.2026", "2026-11-17' OR '1'='1", "2026-02-30", "2026-1-7", "20261117"}) {
    TDatabaseCloneOptions options;
    options.HistorySince = date;
    EXPECT_EQ(CloneRaised([&] { TDatabaseClone(source, target, options); }), std::string("Invalid date: ") + date);
    // Cleared so that the next error can only come from PlaylistsSince.
    options.HistorySince.clear();
    options.PlaylistsSince = date;
    EXPECT_EQ(CloneRaised([&] { TDatabaseClone(source, target, options); }), std::string("Invalid date: ") + date);
  }
  EXPECT_TRUE(source->Statements().empty());
  EXPECT_TRUE(target->Statements().empty());
  EXPECT_TRUE(IsCloneFilterDate("2024-02-29"));
}

TEST_F(DatabaseClone, AFailingSchemaOrACancelLeavesTheTargetEmpty) {
  // A target where the schema cannot be made: a table of the schema exists already.
  CloneSqlite(Target, "CREATE TABLE items (x INT)");
  // Connected directly instead of through OpenLiteCloneTarget, so the table made above is still
  // there when the schema is set up.
  TDatabaseClone clone(Library.Connect(), TDBConnectionLite::CreateConnection(Target, "OFF", "ForeignKeys=Off"), {});
  const std::string error = CloneRaised([&] { clone.Run(nullptr); });
  EXPECT_NE(error.find("SQL Error:"), std::string::npos) << error;
  // Only the table from before remains: whatever the schema setup had created by the time it
  // failed is rolled back.
  EXPECT_EQ(CloneSqlite(Target, "SELECT name FROM sqlite_master WHERE type='table'"), "items");

  // Cancelled in the middle of the copy: nothing of it stays.
  EXPECT_EQ(CloneRaised([&] { Clone({}, MakeRef<TCancelAt>("items")); }), "<abort>");
  // Not even empty tables stay, so the schema has to be created in the same transaction as the
  // rows.
  EXPECT_EQ(CloneSqlite(Target, "SELECT COUNT(*) FROM sqlite_master WHERE type='table'"), "0");
}

TEST_F(DatabaseClone, MSSQLTargetWritesTheGeneratedKeysWithIdentityInsert) {
  auto target = MakeRef<test::TRecordingSQLConnection>();
  TDatabaseCloneOptions options;
  options.TargetDialect = "pro_mssql";
  TDatabaseClone(Library.Connect(), target, options).Run(nullptr);
  const std::vector<std::string> statements = target->Statements();
  std::vector<std::string> brackets;
  for (const std::string& s : statements)
    if (s.rfind("SET IDENTITY_INSERT", 0) == 0) brackets.push_back(s);
  std::vector<std::string> expected;
  // The tables with generated keys, in the order they are copied. SQL Server allows
  // IDENTITY_INSERT for one table per session at a time, so each OFF must come before the next ON.
  for (const char* table : {"stations", "folders", "storages", "items", "templates", "musictemplates", "transitiontemplates"}) {
    expected.push_back(std::string("SET IDENTITY_INSERT ") + table + " ON");
    expected.push_back(std::string("SET IDENTITY_INSERT ") + table + " OFF");
  }
  EXPECT_EQ(brackets, expected);
  // Each table's rows lie inside its bracket: ON, its INSERTs, OFF.
  const auto on = std::find(statements.begin(), statements.end(), "SET IDENTITY_INSERT items ON");
  // An ASSERT, because the following lines read the two entries after this one. Both items fit
  // into one INSERT, so OFF is the second entry after ON.
  ASSERT_NE(on, statements.end());
  EXPECT_EQ(on[1].rfind("INSERT INTO items (idx, ", 0), 0u) << on[1];
  EXPECT_EQ(on[2], "SET IDENTITY_INSERT items OFF");
  EXPECT_EQ(statements.front(), "BEGIN");
  EXPECT_EQ(statements.back(), "COMMIT");
  EXPECT_EQ(std::count_if(statements.begin(), statements.end(), [](const std::string& s) { return s.find("setval") != std::string::npos; }), 0);
}

TEST_F(DatabaseClone, PostgreSQLCloneTakesNewRowsOfEveryKeyedTableWithoutCollisions) {
  test::TPostgresServer& pg = test::TPostgresServer::Shared();
  ASSERT_TRUE(pg.Running()) << pg.Error();
  const std::string name = "musicdb_clone_target";
  // FORCE ends sessions still open on a database left by an earlier run, which would otherwise
  // block the drop.
  pg.Psql("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  ASSERT_EQ(pg.Psql("CREATE DATABASE " + name).exitCode, 0);
  TDatabaseCloneOptions options;
  options.TargetDialect = "pro_pg";
  options.HistorySince = "2026-11-17";
  const int64_t rows =
      TDatabaseClone(Library.Connect(), CreateSQLConnection(pg.ConnectionString(name)), options).Run(nullptr);
  EXPECT_GT(rows, 0);
  EXPECT_EQ(pg.Psql("SELECT COUNT(*) FROM playlistlog", name).out, "2\n");
  EXPECT_EQ(pg.Psql("SELECT value FROM config WHERE name='dbid'", name).out, "SOURCEID\n");
  TRef<ISQLConnection> sql = CreateSQLConnection(pg.ConnectionString(name));
  // Rows written with explicit keys do not advance a PostgreSQL sequence. Unless the clone moves
  // it on, a new item could get a key already taken; after items 10 and 11 it must get one above
  // 11.
  for (const char* table : {"stations", "folders", "storages", "items", "templates", "musictemplates", "transitiontemplates"}) {
    SCOPED_TRACE(table);
    const std::string column = std::string(table) == "items" ? "title" : "name";
    TRef<ISQLResultSet> r =
        sql->PrepareStatement(std::string("INSERT INTO ") + table + " (" + column + ") VALUES ('new') RETURNING idx")
            ->ExecuteQueryPrepared();
    ASSERT_TRUE(r->First());
    const std::string max = pg.Psql(std::string("SELECT MAX(idx) FROM ") + table + " WHERE " + column + " <> 'new'", name).out;
    EXPECT_GT(r->GetValue(1).AsInt64(), std::stoll(max));
  }
}

}  // namespace
}  // namespace tarvok
