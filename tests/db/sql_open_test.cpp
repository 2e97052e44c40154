// Opening connections: the driver list, DriverIDs that name ODBC drivers, and every way opening
// fails, with the driver's text and never the password.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "classes/log_hooks.h"
#include "classes/strings.h"
#include "db/sql_connection.h"
#include "db/sql_driver.h"
#include "db/sql_fixtures.h"

namespace tarvok {
namespace {

// Collects what reaches the system log while it lives.
class TLogCapture {
 public:
  TLogCapture() {
    // The hook keeps a pointer to this object, so it has to be removed before the object goes. The
    // lock covers entries that arrive from another thread.
    SetSystemLogHook([this](TLogCategory, const std::string& iText) {
      std::lock_guard lock(fMutex);
      fEntries.push_back(iText);
    });
  }
  // Clears the hook without restoring an earlier one, so two captures must not overlap: the end of
  // the inner one would leave the outer one deaf.
  ~TLogCapture() { SetSystemLogHook(nullptr); }
  // Returns a copy made under the lock, so the caller can walk through it while new entries
  // arrive.
  std::vector<std::string> Entries() {
    std::lock_guard lock(fMutex);
    return fEntries;
  }

 private:
  std::mutex fMutex;
  std::vector<std::string> fEntries;
};

TEST(SQLDrivers, OursFirstThenODBCsWithoutClashes) {
  TRef<IStrings> list = NewStrings();
  // This entry must be gone afterwards: the list is replaced, not added to.
  list->Add("stale");
  GetSQLDriverList(list);
  std::vector<std::string> expected = {"SQLite", "PG", "ODBC", "MSSQL"};
  for (const std::string& name : test::InstalledODBCDrivers())
    if (name != "SQLite") expected.push_back(name);  // libsqliteodbc's "SQLite" is ours
  std::vector<std::string> got;
  for (int i = 0; i < list->GetCount(); ++i) got.push_back(list->GetItem(i));
  // Compares the whole list, so order counts as well: the four built-in names first, then the ODBC
  // drivers in the order they are reported.
  EXPECT_EQ(got, expected);
  // More than four names means that at least one ODBC driver was merged in; without one the test
  // would prove little.
  EXPECT_GT(got.size(), 4u) << "no ODBC drivers installed (scripts/install-deps)";
}

TEST(SQLDrivers, AnODBCDriverNameIsADriverID) {
  const std::string driver = test::FindODBCDriver({"SQLite3"});
  ASSERT_FALSE(driver.empty()) << "no SQLite3 ODBC driver (scripts/install-deps installs libsqliteodbc)";
  // Declared before the connection and so destroyed after it: the database file is let go before
  // its folder is removed.
  test::TTempFolder folder;
  TRef<ISQLConnection> db = CreateSQLConnection("DriverID=" + driver + ";Database=" + folder.Path() + "/x.db");
  TRef<ISQLResultSet> rows = db->PrepareStatement("SELECT 40 + :n")->ExecuteQueryPrepared();
  // An unset parameter is NULL.
  ASSERT_TRUE(rows->First());
  // 40 + NULL is NULL in SQL, whereas a parameter sent as 0 would have given 40.
  EXPECT_TRUE(rows->IsNull(1));
}

// Tries each way of opening in turn and checks three things: the expected part of the error text,
// no password in that text, and no password in the system log.
TEST(SQLOpen, FailuresGiveTheDriversTextButNoPassword) {
  test::TPostgresServer& pg = test::TPostgresServer::Shared();
  ASSERT_TRUE(pg.Running()) << pg.Error();
  test::TTempFolder folder;
  const std::string garbage = folder.Path() + "/garbage.db";
  // The stream is a temporary, closed at the end of this statement, so the full 4096 bytes are on
  // disk before SQLite opens the file.
  std::ofstream(garbage) << std::string(4096, 'x');
  // Holds ";" and "}", the characters that can end a value in a connection string or in ODBC
  // braces.
  const std::string secret = "Wr0ng;Pass}word";
  // The quotes keep the ";" inside the password; without them the value would stop at "Wr0ng".
  const std::string pgLogin = ";Database=postgres;User_Name=" + pg.User() + ";Password=\"" + secret + "\"";
  const std::string pgServer = "Server=127.0.0.1;Port=" + std::to_string(pg.Port());
  const std::string odbcPG = "DriverID=ODBC;ODBCDriver=" + test::FindODBCDriver({"PostgreSQL", "Unicode"}) + ";";
  struct TCase {
    std::string ConnectionString;
    std::string Expected;
  };
  // An empty Expected marks a string that must open; the others must fail with that text.
  const TCase cases[] = {
      {"DriverID=Oracle;Password=" + secret, "Unknown database driver: Oracle"},
      {"Database=x;Password=" + secret, "No database driver given (DriverID)"},
      {"DriverID=SQLite;Database=" + folder.Path() + "/no/such/folder/x.db;Password=" + secret,
       "unable to open database file"},
      {"DriverID=SQLite;Database=" + garbage, "file is not a database (SQLite error 26)"},
      {"DriverID=SQLite;Database=" + folder.Path() + "/x.db;Synchronous=OFF;DROP", ""},  // a bare word is no pair
      {"DriverID=SQLite;Database=" + folder.Path() + "/x.db;Synchronous=\"OFF; DELETE FROM t\"",
       "Invalid value for Synchronous"},
      {"DriverID=PG;" + pgServer + pgLogin, "password authentication failed for user \"tarvok_test\""},
      {"DriverID=PG;Server=no-such-host.invalid;Port=5432" + pgLogin, "could not translate host name"},
      {odbcPG + pgServer + pgLogin, "password authentication failed"},
      {"DriverID=ODBC;DataSource=NoSuchSource;User_Name=u;Password=" + secret, "(SQLSTATE IM002)"},
  };
  // Set up before the first attempt, so the check after the loop covers the log of all of them.
  TLogCapture log;
  for (const TCase& c : cases) {
    try {
      CreateSQLConnection(c.ConnectionString);
      EXPECT_TRUE(c.Expected.empty()) << c.ConnectionString << " opened";
    } catch (const ESQLError& e) {
      EXPECT_FALSE(c.Expected.empty()) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Expected), std::string::npos) << e.what();
      // Searches for the half behind the ";", which is what would be left over if masking stopped
      // at the first separator.
      EXPECT_EQ(std::string(e.what()).find("Pass}word"), std::string::npos) << e.what();
    }
  }
  for (const std::string& entry : log.Entries()) EXPECT_EQ(entry.find("Pass}word"), std::string::npos) << entry;
}

// Local time in another zone than the server's: a value with a zone is turned into local time.
TEST(SQLValues, ZonedDateTimesBecomeLocalTime) {
  const char* old = ::getenv("TZ");
  // Copied before setenv, which may invalidate the text that getenv returned.
  std::string saved = old ? old : "";
  ::setenv("TZ", "XYZ-1", 1);  // one hour east of UTC, no summer time
  ::tzset();
  struct TCase {
    const char* Text;
    TDateTime Expected;
  };
  // Worked example: 12:00:00.5 at -03:30 is 15:30:00.5 UTC and 16:30:00.5 in the test's zone.
  // 23:30 UTC passes midnight, here from 29 February to 1 March. A time without a date keeps its
  // clock value although it names a zone, and a text without a zone is taken as it stands.
  const TCase cases[] = {
      {"2024-02-29 12:00:00+00", EncodeDate(2024, 2, 29) + EncodeTime(13, 0, 0, 0)},
      {"2024-02-29 12:00:00.5-03:30", EncodeDate(2024, 2, 29) + EncodeTime(16, 30, 0, 500)},
      {"2024-02-29T23:30:00Z", EncodeDate(2024, 3, 1) + EncodeTime(0, 30, 0, 0)},
      {"2024-02-29 12:00:00.123456", EncodeDate(2024, 2, 29) + EncodeTime(12, 0, 0, 123) + 0.000456 / SecsPerDay},
      {"13:45:56.789+02", EncodeTime(13, 45, 56, 789)},
      {"2024-02-29", EncodeDate(2024, 2, 29)},
  };
  for (const TCase& c : cases) {
    TDateTime value = 0;
    EXPECT_TRUE(sql::ParseSQLDateTime(c.Text, value)) << c.Text;
    // 1e-9 of a day is about 0.09 ms, tight enough to notice if the 0.456 ms beyond the
    // milliseconds were dropped.
    EXPECT_NEAR(value, c.Expected, 1e-9) << c.Text;
  }
  // Impossible dates and hours are refused, not rolled over into the next month or day.
  for (const char* bad : {"2024-02-30", "2024-02-29 25:00", "12:00 PM", "2024-02-29 12:00:00+x", ""}) {
    TDateTime value = 0;
    EXPECT_FALSE(sql::ParseSQLDateTime(bad, value)) << bad;
  }
  // An unset TZ and an empty one mean different things, so the old pointer is still tested for
  // null, though its text is taken from the copy.
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace tarvok
