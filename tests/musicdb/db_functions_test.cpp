// The stored SQL scripts run statement by statement, and the shared functions of the music
// database: template grids, folder lines, item captions and scheduler options.
#include "musicdb/db_functions.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "db/sql_connection.h"
#include "platform/exceptions.h"
#include "playlist/playlist_test_instance.h"
#include "services/path_functions.h"
#include "support/music_db_fixture.h"
#include "support/music_db_local_connection.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

// Looks at a file from outside the code under test. The checks are EXPECT because ASSERT returns
// without a value and cannot be used in a function that returns a string. Trailing line ends are
// cut so results compare with plain literals.
std::string FunctionsSqlite(const std::string& iFile, const std::string& iCommand) {
  test::TProgramResult r = test::RunProgram({"sqlite3", iFile, iCommand});
  EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The tables of a new library file, as sqlite3 lists them.
class SQLScriptTest : public ::testing::Test {
 protected:
  // Each call makes a new connection to the same scripts.db, so what a later check finds was
  // really written to the file and not just held by one connection.
  TRef<ISQLConnection> Connect() { return CreateSQLConnection("DriverID=SQLite;Database=" + File()); }
  std::string File() { return lib.Folder() + "/scripts.db"; }
  std::string Tables() { return FunctionsSqlite(File(), ".tables"); }
  test::TMusicDBFile lib;
};

TEST_F(SQLScriptTest, StatementsRunInOrderWhateverTheLineEnds) {
  // Built into the tests from a file with CR LF line ends.
  ExecuteSQLScriptResource(Connect(), "TEST_TWO_TABLES", false);
  // The .tables command pads its columns with blanks; runs of them are reduced to one before
  // comparing.
  EXPECT_EQ(std::regex_replace(Tables(), std::regex(" +"), " "), "first_table second_table");

  // The script holds an empty line between statements, line ends within one, and a blank between
  // the closing bracket and the semicolon.
  static const std::string kLF = "CREATE TABLE lf_one (a INT);\n\nCREATE TABLE lf_two (\n  b INT\n) ;\n";
  RegisterResource("TEST_LF_SCRIPT", kSQLScriptResourceType, kLF);
  // The resource was registered in capitals and is asked for in small letters, so names are found
  // regardless of case.
  ExecuteSQLScriptResource(Connect(), "test_lf_script", false);
  EXPECT_EQ(FunctionsSqlite(File(), "SELECT name FROM sqlite_master WHERE name LIKE 'lf_%' ORDER BY name"),
            "lf_one\nlf_two");
  // SQLite keeps the text of the statement, which shows what reached it: the line end after the
  // bracket became one blank and joins the two of the indentation to make three.
  EXPECT_EQ(FunctionsSqlite(File(), "SELECT sql FROM sqlite_master WHERE name='lf_two'"), "CREATE TABLE lf_two (   b INT )");

  // The lambda is called on the spot and turns the exception into its message. Without an
  // exception it answers an empty string, which fails the comparison.
  EXPECT_EQ([&]() -> std::string {
    try {
      ExecuteSQLScriptResource(Connect(), "NO_SUCH_SCRIPT", false);
    } catch (const EMessage& e) {
      return e.what();
    }
    return "";
  }(), "Resource not found: NO_SUCH_SCRIPT (RCDATA)");
}

TEST_F(SQLScriptTest, AFailingStatementStopsTheScriptUnlessErrorsAreIgnored) {
  // The failing INSERT stands between two CREATE statements, so the presence of table three tells
  // whether the script went on after the error.
  const std::string script = "CREATE TABLE one (a INT);\r\nINSERT INTO missing VALUES (1);\r\nCREATE TABLE three (c INT);";
  std::string error;
  try {
    ExecuteSQLScript(Connect(), script, false);
  } catch (const Exception& e) {
    error = e.what();
  }
  // SQLite's own wording is matched loosely, the quoted query exactly and without its semicolon.
  // The raw string needs the delimiter re because the pattern itself contains a bracket followed
  // by a quote.
  EXPECT_TRUE(std::regex_match(error, std::regex(R"re(SQL Error: ".*missing.*"\. Query: "INSERT INTO missing VALUES \(1\)")re")))
      << error;
  // Table one remains: statements that ran before the error are not undone.
  EXPECT_EQ(Tables(), "one");
  // Dropping the table first lets its CREATE succeed again, which leaves the INSERT as the one
  // error to ignore. The added statement also ends without a line break, so the semicolon alone
  // has to separate it.
  ExecuteSQLScript(Connect(), "DROP TABLE one;" + script, true);
  EXPECT_EQ(std::regex_replace(Tables(), std::regex(" +"), " "), "one three");
}

TEST(DBFunctions, TemplateAssignmentsFillTheirCellsOnly) {
  TTemplateAssignments grid;
  // A leftover from earlier use. No entry below names this cell, so the count of three shows that
  // parsing empties the grid first.
  grid[3][3] = "stale";
  ParseTemplateAssignments(PersistentFromJSON(R"([
      {"Day": 1, "Hour": 0, "Template": "4"},
      {"Day": 8, "Hour": 0, "Template": "5"},
      {"Day": 0, "Hour": 1, "Template": "5"},
      {"Day": 7, "Hour": 24, "Template": "5"},
      {"Day": 2, "Template": "5"},
      {"Day": 7, "Hour": 23, "Template": 6},
      {"Day": 3, "Hour": 12, "Template": "7"},
      {"Day": 3, "Hour": 12, "Template": "8"},
      "not an object"])")->AsArray(),
                           grid);
  // Counting the filled cells proves that the rejected entries landed nowhere: days 0 and 8, hour
  // 24, the entry without an hour and the one that is no object.
  int filled = 0;
  for (const auto& row : grid)
    for (const std::string& cell : row) filled += !cell.empty();
  EXPECT_EQ(filled, 3);
  // Days count from 1 and hours from 0, so day 1, hour 0 is grid[0][0] and day 7, hour 23 is
  // grid[6][23].
  EXPECT_EQ(grid[0][0], "4");
  // The template was given as the number 6 and is stored as text.
  EXPECT_EQ(grid[6][23], "6");
  // Two entries name day 3, hour 12; the later one wins.
  EXPECT_EQ(grid[2][12], "8");
}

TEST(DBFunctions, FoldersBecomeLinesWithTheirDepth) {
  // Depths runs parallel to Lines: the entry at the same index is the depth of that line, with 0
  // for a top folder.
  struct TCase {
    const char* JSON;
    bool Unsorted;
    std::vector<std::string> Lines;
    std::vector<uint32_t> Depths;
  };
  // A folder is followed at once by everything below it. Music has depth 0, Rock 1 and Old 2, then
  // Pop returns to 1 and Jingles to 0. The unsorted line comes last at depth 0, and appears even
  // when there are no folders.
  const TCase cases[] = {
      {"[]", true, {"unsorted=Unsorted"}, {0}},
      {"[]", false, {}, {}},
      {R"([{"_id": "1", "Name": "Music", "Subfolders": [
             {"_id": "3", "Name": "Rock", "Subfolders": [{"_id": "4", "Name": "Old", "Subfolders": []}]},
             {"_id": "5", "Name": "Pop", "Subfolders": []}]},
           {"_id": "2", "Name": "Jingles", "Subfolders": []}])",
       true,
       {"1=Music", "3=Rock", "4=Old", "5=Pop", "2=Jingles", "unsorted=Unsorted"},
       {0, 1, 2, 1, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.JSON);
    TRef<IStrings> lines = FolderArrayToStrings(PersistentFromJSON(c.JSON)->AsArray(), c.Unsorted);
    std::vector<std::string> texts;
    std::vector<uint32_t> depths;
    for (int i = 0; i < lines->GetCount(); ++i) {
      texts.push_back(lines->GetItem(i));
      // The depth travels as the number attached to the line, so the text stays a plain id=Name
      // pair.
      depths.push_back(lines->GetData(i));
    }
    EXPECT_EQ(texts, c.Lines);
    EXPECT_EQ(depths, c.Depths);
  }
}

// A library connection that reads configuration values as the connection's operations do.
class TConfigReadingConnection : public test::TLocalTestConnection {
 public:
  using TLocalTestConnection::TLocalTestConnection;
  std::string GetConfigValue(const std::string& iName, const std::string& iDefault) override {
    TRef<IPersistentStorage> reply = ProcessRequest("GET", "/config/" + iName, nullptr, nullptr, nullptr);
    // A reply that is not a string counts as empty, and an empty value gives way to the default. A
    // stored empty text therefore acts like a missing row.
    const std::string value = reply->GetType() == TPersistentType::ptString ? reply->AsString()->GetValue() : "";
    return value.empty() ? iDefault : value;
  }
};

TEST(DBFunctions, SchedulerOptionsTakeExactlyOnAndItemsWithoutATitleShowAQuestionMark) {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile lib;
  TRef<TConfigReadingConnection> db = MakeRef<TConfigReadingConnection>(env.Data(), lib.ConnectionString());
  db->SetActiveSync();
  struct TCase {
    const char* Stored;  // nullptr: no row
    TDBSchedulerOptions Defaults;
    bool On;
  };
  // A stored value decides by itself: "On" switches the option off even though the default has it,
  // because just the exact "on" counts. The default applies when there is no row.
  const TCase cases[] = {
      {"on", {}, true},  {"On", {dbsoDummy}, false}, {"1", {}, false},
      {"off", {dbsoDummy}, false}, {nullptr, {dbsoDummy}, true}, {nullptr, {}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored ? c.Stored : "(none)");
    // The row is removed first, so the cases with nullptr find none and the others do not meet the
    // value of the case before. The connection stays open meanwhile and must pick up the change
    // from the file.
    FunctionsSqlite(lib.File(), "DELETE FROM config WHERE name='Dummy'");
    if (c.Stored) FunctionsSqlite(lib.File(), std::string("INSERT INTO config VALUES ('Dummy', '") + c.Stored + "')");
    EXPECT_EQ(ReadDBSchedulerOptions(TRef<IDBConnection>(db.Get()), c.Defaults).Contains(dbsoDummy), c.On);
  }
  // Even the full set of database options yields no backend option.
  EXPECT_TRUE(DBOptionsToBackendOptions(TDBOptions::All()).Empty());

  // Items cannot be made here: the title is "?", the caption names the id.
  EXPECT_EQ(GetDBItemTitle(TRef<IDBConnection>(db.Get()), "5"), "?");
  EXPECT_EQ(FormatDBItemCaption(TRef<IDBConnection>(db.Get()), "5"), "5: ?");
  // Without an id there is no caption at all, not ": ?".
  EXPECT_EQ(FormatDBItemCaption(TRef<IDBConnection>(db.Get()), ""), "");
}

}  // namespace
}  // namespace tarvok
