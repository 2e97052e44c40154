// What is particular to SQLite: the collation, NOW(), date and time columns stored as text, typed
// aliases, a busy database, and files that cannot be opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/sql_connection.h"
#include "db/sql_fixtures.h"
#include "platform/datetime.h"

namespace tarvok {
namespace {

using test::TBackend;
using test::TBackendKind;

// Gives each test a new SQLite backend and an open connection to it. fLite is declared before fDb
// because fDb is made from it; members are destroyed in reverse order, so the connection is
// released before its backend.
class SQLiteTest : public ::testing::Test {
 protected:
  TBackend fLite{TBackendKind::SQLite};
  TRef<ISQLConnection> fDb = fLite.Connect();
  void Run(const std::string& iSQL) { fDb->PrepareStatement(iSQL)->ExecuteUpdatePrepared(); }
};

TEST_F(SQLiteTest, CollationIgnoresCaseButNotAccents) {
  Run("CREATE TABLE names (s VARCHAR)");
  for (const char* s : {"b", "A", "é", "E"}) {
    TRef<ISQLPreparedStatement> insert = fDb->PrepareStatement("INSERT INTO names VALUES (:s)");
    insert->SetStringByName("s", s);
    insert->ExecuteUpdatePrepared();
  }
  TRef<ISQLResultSet> rows =
      fDb->PrepareStatement("SELECT s FROM names ORDER BY s COLLATE W32CompareNoCase")->ExecuteQueryPrepared();
  std::string order;
  while (rows->Next()) order += (order.empty() ? "" : ", ") + rows->GetString(1);
  // Ignoring case puts b between A and E, where plain byte order would give A, E, b, é. The
  // accented letter still sorts after E and, below, does not equal e.
  EXPECT_EQ(order, "A, b, E, é");
  rows = fDb->PrepareStatement("SELECT 'abc' = 'ABC' COLLATE W32CompareNoCase, 'e' = 'é' COLLATE W32CompareNoCase")
             ->ExecuteQueryPrepared();
  ASSERT_TRUE(rows->First());
  EXPECT_EQ(rows->GetInt(1), 1);
  EXPECT_EQ(rows->GetInt(2), 0);
}

// A result of many blocks of cells and texts, with a text longer than a block, reads back whole;
// so does a small result after it on the same thread, in the blocks the first one left.
TEST_F(SQLiteTest, LargeResultsReadBackAcrossBlocks) {
  // Text lengths vary with i % 27, from 0 to 26 letters. Row 30000 alone has a third value: hex
  // writes two digits per byte, so 300000 zero bytes become 600000 characters. The CASE has no
  // ELSE, which makes that column NULL in the other rows.
  TRef<ISQLResultSet> rows =
      fDb->PrepareStatement("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<60000) "
                            "SELECT i, 'row ' || i || ' ' || substr('abcdefghijklmnopqrstuvwxyz', 1, i % 27), "
                            "CASE WHEN i = 30000 THEN hex(zeroblob(300000)) END FROM n")
          ->ExecuteQueryPrepared();
  int count = 0;
  while (rows->Next()) {
    ++count;
    // ASSERT stops at the first wrong row, where EXPECT could report thousands.
    ASSERT_EQ(rows->GetInt(1), count);
    ASSERT_EQ(rows->GetString(2),
              "row " + std::to_string(count) + " " + std::string("abcdefghijklmnopqrstuvwxyz").substr(0, count % 27));
    if (count == 30000)
      ASSERT_EQ(rows->GetString(3), std::string(600000, '0'));
    else
      ASSERT_TRUE(rows->IsNull(3));
  }
  EXPECT_EQ(count, 60000);
  rows = nullptr;
  EXPECT_EQ(fLite.Read("SELECT 'small', '', 7"), "small||7");
}

TEST_F(SQLiteTest, DateAndTimeColumnsAreStoredAsTextAndReadAsDateTimes) {
  Run("CREATE TABLE slots (d DATE, t TIME, dt DATETIME, ts TIMESTAMP, v VARCHAR)");
  const TDateTime stamp = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 56, 789);
  TRef<ISQLPreparedStatement> insert = fDb->PrepareStatement("INSERT INTO slots VALUES (:d, :t, :dt, :ts, :v)");
  // The setters all get the same full stamp, so the stored texts show what each one keeps: the
  // date, the time, or both with milliseconds.
  insert->SetDateByName("d", stamp);
  insert->SetTimeByName("t", stamp);
  insert->SetTimestampByName("dt", stamp);
  insert->SetValueByName("ts", Variant::DateTime(stamp));
  insert->SetTimestampByName("v", stamp);
  insert->ExecuteUpdatePrepared();
  EXPECT_EQ(fLite.Read("SELECT d, t, dt, ts, v FROM slots"),
            "2024-02-29|13:45:56.789|2024-02-29 13:45:56.789|2024-02-29 13:45:56.789|2024-02-29 13:45:56.789");

  // MAX(dt) is an expression, for which SQLite has no declared type. Selected plainly it reads as
  // text; with the typed alias it reads as a date and time, under the name slot.
  TRef<ISQLResultSet> rows = fDb->PrepareStatement(
      "SELECT d, t, dt, ts, v, MAX(dt), MAX(dt) {IF SQLITE}AS \"slot::DATETIME\"{FI} FROM slots")->ExecuteQueryPrepared();
  ASSERT_TRUE(rows->First());
  const TFieldType types[] = {ftDate, ftTime, ftDateTime, ftTimeStamp, ftWideString, ftWideString, ftDateTime};
  for (int c = 1; c <= 7; ++c) EXPECT_EQ(rows->GetColumnFieldType(c), types[c - 1]) << c;
  EXPECT_EQ(rows->GetDate(1), EncodeDate(2024, 2, 29));
  EXPECT_NEAR(rows->GetTime(2), EncodeTime(13, 45, 56, 789), 1e-9);
  // Columns 5 and 6 are text and convert on reading. The tolerance is in days: 1e-9 is about 0.09
  // ms, so a lost millisecond would show.
  for (int c : {3, 4, 5, 6, 7}) EXPECT_NEAR(rows->GetTimestamp(c), stamp, 1e-9) << c;
  EXPECT_EQ(rows->GetValue(6).Type(), TVarType::String);  // a computed column without a type
  EXPECT_EQ(rows->GetColumnName(7), "slot");
  EXPECT_EQ(rows->GetValue(7).Type(), TVarType::DateTime);
  EXPECT_EQ(rows->GetString(1), "2024-02-29");
  EXPECT_EQ(rows->GetString(3), "2024-02-29 13:45:56.789");
  rows = fDb->PrepareStatement("SELECT 'no date'")->ExecuteQueryPrepared();
  ASSERT_TRUE(rows->First());
  EXPECT_THROW(rows->GetTimestamp(1), EConvertError);
}

TEST_F(SQLiteTest, NowAndMacros) {
  // On SQLite the {IF PG} column drops out, which leaves four, and {IIF} picks LIKE, which ignores
  // the case of ASCII letters and so gives 1. The quoted :x stays a literal.
  TRef<ISQLPreparedStatement> select = fDb->PrepareStatement(
      "SELECT NOW() AS \"now::DATETIME\", ':x', :term || '-' || :term, 'ABC' {IIF (PG, ILIKE, LIKE)} 'abc'"
      "{IF PG}, 'PostgreSQL only'{FI}");
  select->SetStringByName("term", "t");
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  ASSERT_TRUE(rows->First());
  ASSERT_EQ(rows->GetColumnCount(), 4);
  EXPECT_NEAR(rows->GetTimestamp(1), test::LocalNowForTest(), 1.0 / SecsPerDay);
  EXPECT_EQ(rows->GetString(2), ":x");
  EXPECT_EQ(rows->GetString(3), "t-t");
  EXPECT_EQ(rows->GetInt(4), 1);
  try {
    select->SetIntByName("zz", 1);
    ADD_FAILURE() << "an unknown name was accepted";
  } catch (const ESQLError& e) {
    EXPECT_STREQ(e.what(), "Invalid param: zz");
  }
  // Positions count distinct names, not markers: :term occurs twice but is parameter 1 alone, so 2
  // is out of range.
  EXPECT_THROW(select->SetInt(2, 1), ERangeError);
}

// A value brings its own type unless SetFieldType chose one; the stored storage class shows which.
TEST_F(SQLiteTest, ValuesTakeTheirTypeUnlessOneWasSet) {
  // Column v has no declared type on purpose: SQLite then stores a value in the class it was bound
  // with, and typeof(v) reveals it.
  Run("CREATE TABLE anyvalue (k INTEGER, v)");
  struct TCase {
    TFieldType FieldType;  // ftUnknown: none set
    Variant Value;
    const char* Stored;
  };
  // The ftDate row shows a chosen type cutting a value: 45351 is the day number of 2024-02-29, and
  // the .75, 18:00, is dropped. 1 << 40 needs more than 32 bits, so it would come back wrong if
  // bound as a 32-bit integer.
  const TCase cases[] = {
      {ftUnknown, Variant(int32_t(5)), "integer|5"},
      {ftUnknown, Variant(int64_t(1) << 40), "integer|1099511627776"},
      {ftUnknown, Variant(2.5), "real|2.5"},
      {ftUnknown, Variant(true), "integer|1"},
      {ftUnknown, Variant("x"), "text|x"},
      {ftUnknown, Variant::DateTime(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 56, 789)),
       "text|2024-02-29 13:45:56.789"},
      {ftUnknown, Variant(), "null|"},
      {ftInteger, Variant("12"), "integer|12"},
      {ftFloat, Variant("1.5"), "real|1.5"},
      {ftDate, Variant(45351.75), "text|2024-02-29"},
      {ftWideString, Variant(int32_t(7)), "text|7"},
  };
  int k = 0;
  for (const TCase& c : cases) {
    TRef<ISQLPreparedStatement> insert = fDb->PrepareStatement("INSERT INTO anyvalue VALUES (:k, :v)");
    insert->SetInt(1, ++k);
    if (c.FieldType != ftUnknown) insert->SetFieldTypeByName("v", c.FieldType);
    insert->SetValueByName("v", c.Value);
    insert->ExecuteUpdatePrepared();
    EXPECT_EQ(fLite.Read("SELECT typeof(v), v FROM anyvalue WHERE k = " + std::to_string(k)), c.Stored) << k;
  }
  TRef<ISQLPreparedStatement> bad = fDb->PrepareStatement("INSERT INTO anyvalue VALUES (0, :v)");
  // Setting the type and an unfitting value raises nothing yet; the conversion fails when the
  // statement runs.
  bad->SetFieldType(1, ftInteger);
  bad->SetValue(1, Variant("abc"));
  EXPECT_THROW(bad->ExecuteUpdatePrepared(), EConvertError);
}

// The string the local database connection builds: a new file is made, the settings become pragmas.
TEST_F(SQLiteTest, LocalDatabaseStringOpensAndSetsPragmas) {
  // "DriverID=" is nine characters long, so the search from offset 9 passes its equals sign and
  // stops at the next one. All that follows is taken as the path, so the backend's string must end
  // with it.
  const std::string file = fLite.ConnectionString().substr(fLite.ConnectionString().find('=', 9) + 1);
  const std::string folder = file.substr(0, file.rfind('/'));
  // An empty mode leaves SQLite's own default.
  for (const char* mode : {"", "NORMAL"}) {
    // The semicolon in the name would end the setting early if the path were not quoted in the
    // connection string.
    const std::string path = folder + "/new; file " + (*mode ? mode : "default") + ".qzdb";
    TRef<ISQLConnection> db = CreateSQLConnection(
        "DriverID=SQLite;Database=\"" + path + "\";Synchronous=" + mode +
        ";OpenMode=CreateUTF8;SharedCache=False;LockingMode=Normal;StringFormat=Unicode;DateTimeFormat=String;");
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    TRef<ISQLResultSet> rows =
        db->PrepareStatement("SELECT * FROM pragma_synchronous, pragma_locking_mode")->ExecuteQueryPrepared();
    ASSERT_TRUE(rows->First());
    if (*mode) {
      // SQLite reports NORMAL as 1 and, further down, OFF as 0.
      EXPECT_EQ(rows->GetInt(1), 1);
    }
    EXPECT_EQ(rows->GetString(2), "normal");
  }
  TRef<ISQLConnection> off = CreateSQLConnection(fLite.ConnectionString() + ";Synchronous=OFF;JournalMode=WAL");
  TRef<ISQLResultSet> rows =
      off->PrepareStatement("SELECT * FROM pragma_synchronous, pragma_journal_mode")->ExecuteQueryPrepared();
  ASSERT_TRUE(rows->First());
  EXPECT_EQ(rows->GetInt(1), 0);
  EXPECT_EQ(rows->GetString(2), "wal");
}

TEST_F(SQLiteTest, BusyDatabaseRaisesTheRetryClass) {
  Run("CREATE TABLE tx (id INTEGER)");
  TRef<ISQLConnection> other = CreateSQLConnection(fLite.ConnectionString() + ";BusyTimeout=50");
  fDb->BeginTransaction();
  Run("INSERT INTO tx VALUES (1)");
  // Starting the transaction already fails, not the first write in it: BeginTransaction has to ask
  // for the write lock at once, which fDb still holds. The short BusyTimeout keeps the wait brief.
  EXPECT_THROW(other->BeginTransaction(), ESQLTransactionConflict);
  fDb->CommitTransaction();
  other->BeginTransaction();  // free again
  other->PrepareStatement("INSERT INTO tx VALUES (2)")->ExecuteUpdatePrepared();
  other->CommitTransaction();
  EXPECT_EQ(fLite.Read("SELECT count(*) FROM tx"), "2");
}

}  // namespace
}  // namespace tarvok
