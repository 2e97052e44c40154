// The SQL layer on every database it reaches (SQLite, PostgreSQL, and both through ODBC): values of
// every kind in and out, NULLs, empty results, column names and types, result sets that outlive the
// next run, transactions and the drivers' errors.
#include <gtest/gtest.h>

#include <cmath>

#include "db/sql_connection.h"
#include "db/sql_fixtures.h"
#include "platform/datetime.h"

namespace tarvok {
namespace {

using test::SQLBackendTest;
using test::TBackendKind;

// 100,000 characters of text that is not all ASCII.
std::string LongMemo() {
  std::string text;
  const char* pieces[] = {"a", "é", "€", "😀", "z"};
  // The pieces take 1, 2, 3, 4 and 1 bytes in UTF-8, so 20,000 rounds give 220,000 bytes but
  // 100,000 characters, the number that length() must report further down.
  for (int i = 0; i < 100000; ++i) text += pieces[i % 5];
  return text;
}

// The length is given because the text holds zero bytes: without it the string would end after
// "a". The byte ff is not valid UTF-8, so a blob handled as text on the way would show.
const std::string kBytes("a\0b\xff\x00z", 6);
// A leap day with milliseconds, so that a lost day or a cut fraction changes the value.
const TDateTime kStamp = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 56, 789);

// The blob type has to come from the back end, as PostgreSQL says BYTEA where SQLite says BLOB;
// the other columns share one wording.
std::string CreateValuesTable(const test::TBackend& iBackend) {
  return "CREATE TABLE vals (id INTEGER PRIMARY KEY, s VARCHAR(200), m TEXT, n INTEGER, b " + iBackend.BlobType() +
         ", ts TIMESTAMP, f " + iBackend.FloatType() + ")";
}

// Stores one full row and one row of NULLs with the same prepared statement, then reads them
// twice: through the layer's getters and through the outside reader, so that a writing error
// cannot be hidden by a matching reading error.
TEST_P(SQLBackendTest, ValuesAndNullsRoundTrip) {
  TRef<ISQLConnection> db = Backend().Connect();
  // The PostgreSQL kinds share one server, where a table left by an earlier test would make the
  // CREATE fail.
  Backend().DropTables(db, {"vals"});
  db->PrepareStatement(CreateValuesTable(Backend()))->ExecuteUpdatePrepared();
  TRef<ISQLPreparedStatement> insert =
      db->PrepareStatement("INSERT INTO vals (id, s, m, n, b, ts, f) VALUES (:id, :s, :m, :n, :b, :ts, :f)");
  insert->SetIntByName("id", 1);
  insert->SetStringByName("s", "é€😀");
  insert->SetMemoByName("m", LongMemo());
  insert->SetIntByName("n", 42);
  insert->SetBinaryStreamByName("b", kBytes);
  insert->SetTimestampByName("ts", kStamp);
  insert->SetFloatByName("f", 3.25);
  EXPECT_EQ(insert->ExecuteUpdatePrepared(), 1);
  // Positions count from 1 in the order of the VALUES list, :id being 1 and :f being 7. Each of
  // the seven is set again, so the second row takes nothing over from the first run.
  insert->SetInt(1, 2);
  insert->SetNull(2, ftString);
  insert->SetNull(3, ftMemo);
  insert->SetNull(4, ftInteger);
  insert->SetNull(5, ftBlob);
  insert->SetNull(6, ftDateTime);
  insert->SetNull(7, ftFloat);
  EXPECT_EQ(insert->ExecuteUpdatePrepared(), 1);

  TRef<ISQLResultSet> rows = db->PrepareStatement("SELECT s, m, n, b, ts, f FROM vals ORDER BY id")->ExecuteQueryPrepared();
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->GetString(1), "é€😀");
  EXPECT_EQ(rows->GetMemo(2), LongMemo());
  EXPECT_EQ(rows->GetInt(3), 42);
  EXPECT_EQ(rows->GetBinaryStream(4), kBytes);
  // Date-times count in days, so this tolerance is half a millisecond: the 789 ms must survive,
  // rounding in the last digits may differ.
  EXPECT_NEAR(rows->GetTimestamp(5), kStamp, 0.5 / MSecsPerDay);
  // 3.25 has an exact binary form, which is why plain equality works here.
  EXPECT_EQ(rows->GetFloat(6), 3.25);
  // Each cell as a value, and read by a getter of another kind.
  const std::pair<int, TVarType> kinds[] = {{1, TVarType::String}, {3, TVarType::Int32}, {4, TVarType::String},
                                            {5, TVarType::DateTime}, {6, TVarType::Double}};
  // The blob is expected as a String because its bytes travel in a std::string; the memo in column
  // 2 is not part of this check.
  for (const auto& [column, kind] : kinds) EXPECT_EQ(rows->GetValue(column).Type(), kind) << column;
  EXPECT_EQ(rows->GetValue(1).AsString(), "é€😀");
  EXPECT_EQ(rows->GetValue(4).AsString(), kBytes);
  EXPECT_EQ(rows->GetValue(6).AsDouble(), 3.25);
  EXPECT_EQ(rows->GetString(3), "42");
  EXPECT_EQ(rows->GetFloat(3), 42);
  EXPECT_EQ(rows->GetString(5), "2024-02-29 13:45:56.789");
  // Text that is no number raises an error instead of reading as 0, which is what a NULL gives
  // below.
  EXPECT_THROW(rows->GetInt(1), EConvertError);
  ASSERT_TRUE(rows->Next());
  for (int column = 1; column <= 6; ++column) EXPECT_TRUE(rows->IsNull(column)) << column;
  // The typed getters turn NULL into an empty string or zero, so a caller who must tell NULL from
  // a stored empty value has to ask IsNull or GetValue.
  EXPECT_EQ(rows->GetString(1), "");
  EXPECT_EQ(rows->GetMemo(2), "");
  EXPECT_EQ(rows->GetInt(3), 0);
  EXPECT_EQ(rows->GetBinaryStream(4), "");
  EXPECT_EQ(rows->GetTimestamp(5), 0);
  EXPECT_EQ(rows->GetFloat(6), 0);
  EXPECT_TRUE(rows->GetValue(3).IsNull());
  EXPECT_FALSE(rows->Next());

  // What another client reads from the same rows.
  if (Backend().IsPostgres()) {
    // The hex digits are kBytes byte by byte: 61 00 62 ff 00 7a. In the second row the five NULLs
    // print as nothing, which leaves five separators and the "t" of n IS NULL.
    EXPECT_EQ(Backend().Read("SELECT s, length(m), encode(b, 'hex'), to_char(ts, 'YYYY-MM-DD HH24:MI:SS.MS'), f, "
                             "n IS NULL FROM vals ORDER BY id"),
              "é€😀|100000|610062ff007a|2024-02-29 13:45:56.789|3.25|f\n|||||t");
  } else {
    // SQLite's hex() writes capitals and its truth values are 0 and 1. The column ts is read bare,
    // so this also pins the text form in which a timestamp lies in the file.
    EXPECT_EQ(Backend().Read("SELECT s, length(m), hex(b), ts, f, n IS NULL FROM vals ORDER BY id"),
              "é€😀|100000|610062FF007A|2024-02-29 13:45:56.789|3.25|0\n|||||1");
  }
}

// Column names and types must be there even when no row is, while cell getters need a current row.
// The second half walks a one-row result through its positions: before the row, on it and past it.
TEST_P(SQLBackendTest, EmptyResultNamesTypesAndPositioning) {
  TRef<ISQLConnection> db = Backend().Connect();
  Backend().DropTables(db, {"vals"});
  db->PrepareStatement(CreateValuesTable(Backend()))->ExecuteUpdatePrepared();
  TRef<ISQLResultSet> rows =
      db->PrepareStatement("SELECT id, s, m, n, b, ts, f AS ratio FROM vals WHERE id < 0")->ExecuteQueryPrepared();
  EXPECT_FALSE(rows->Next());
  EXPECT_FALSE(rows->First());
  EXPECT_THROW(rows->GetString(1), ERangeError);
  ASSERT_EQ(rows->GetColumnCount(), 7);
  // The last column is selected as "f AS ratio", so the alias must come back and not the table's
  // name for it.
  const char* names[] = {"id", "s", "m", "n", "b", "ts", "ratio"};
  for (int c = 1; c <= 7; ++c) EXPECT_EQ(rows->GetColumnName(c), names[c - 1]);
  // The drivers' own view of each declared type.
  std::vector<TFieldType> types;
  for (int c = 1; c <= 7; ++c) types.push_back(rows->GetColumnFieldType(c));
  const std::vector<TFieldType> expected[] = {
      /* SQLite */ {ftInteger, ftWideString, ftWideMemo, ftInteger, ftBlob, ftTimeStamp, ftFloat},
      /* PG */ {ftInteger, ftWideString, ftWideMemo, ftInteger, ftBlob, ftTimeStamp, ftFloat},
      /* ODBC_PG */ {ftInteger, ftWideString, ftWideMemo, ftInteger, ftBlob, ftTimeStamp, ftFloat},
      /* ODBC_SQLite: the driver reports narrow texts and byte strings */
      {ftInteger, ftString, ftMemo, ftInteger, ftVarBytes, ftTimeStamp, ftFloat},
  };
  // The enum value is the index, so the four lists must stay in the order of TBackendKind.
  EXPECT_EQ(types, expected[static_cast<int>(GetParam())]);
  // Columns run from 1 to 7, so 0 and 8 are the nearest numbers outside on either side.
  EXPECT_THROW(rows->GetColumnName(0), ERangeError);
  EXPECT_THROW(rows->GetColumnFieldType(8), ERangeError);

  db->PrepareStatement("INSERT INTO vals (id, s) VALUES (1, 'x')")->ExecuteUpdatePrepared();
  rows = db->PrepareStatement("SELECT id, s FROM vals")->ExecuteQueryPrepared();
  EXPECT_THROW(rows->GetInt(1), ERangeError);  // not placed on a row yet
  ASSERT_TRUE(rows->First());
  EXPECT_EQ(rows->GetInt(1), 1);
  // The row is valid here; it is the column that lies beyond the two selected.
  EXPECT_THROW(rows->GetString(3), ERangeError);
  EXPECT_FALSE(rows->Next());
  EXPECT_THROW(rows->GetString(2), ERangeError);  // past the last row
  EXPECT_FALSE(rows->Next());
}

// Runs one prepared statement twice and reads the older result after the newer one, so a result
// set must not depend on the statement's current run or parameters.
TEST_P(SQLBackendTest, ResultSetsOutliveTheNextRun) {
  TRef<ISQLConnection> db = Backend().Connect();
  Backend().DropTables(db, {"vals"});
  db->PrepareStatement(CreateValuesTable(Backend()))->ExecuteUpdatePrepared();
  TRef<ISQLPreparedStatement> insert = db->PrepareStatement("INSERT INTO vals (id, s) VALUES (:id, :s)");
  for (int id = 1; id <= 3; ++id) {
    insert->SetInt(1, id);
    insert->SetString(2, "row " + std::to_string(id));
    insert->ExecuteUpdatePrepared();
  }
  TRef<ISQLPreparedStatement> select = db->PrepareStatement("SELECT id, s FROM vals WHERE id >= :min ORDER BY id");
  select->SetIntByName("min", 1);
  TRef<ISQLResultSet> all = select->ExecuteQueryPrepared();
  // Puts the first result on row 1 before the statement runs again, so the second run meets a
  // half-read result.
  ASSERT_TRUE(all->Next());
  select->SetIntByName("min", 3);
  TRef<ISQLResultSet> last = select->ExecuteQueryPrepared();  // while the first is being read
  std::string seen;
  while (last->Next()) seen += last->GetString(2) + ";";
  // The set already stands on its first row, so the row is read before moving on; a plain while
  // loop would skip "row 1".
  do {
    seen += all->GetString(2) + ";";
  } while (all->Next());
  // The run with min = 3 gives "row 3" alone; the older run then still delivers rows 1 to 3 as
  // selected with min = 1.
  EXPECT_EQ(seen, "row 3;row 1;row 2;row 3;");
  // The return value counts the rows touched: ids 2 and 3 here, and 0 without an error when
  // nothing matches.
  EXPECT_EQ(db->PrepareStatement("UPDATE vals SET n = 7 WHERE id > 1")->ExecuteUpdatePrepared(), 2);
  EXPECT_EQ(db->PrepareStatement("DELETE FROM vals WHERE id > 5")->ExecuteUpdatePrepared(), 0);
}

TEST_P(SQLBackendTest, TransactionsCommitRollBackAndNest) {
  TRef<ISQLConnection> db = Backend().Connect();
  Backend().DropTables(db, {"tx"});
  db->PrepareStatement("CREATE TABLE tx (id INTEGER PRIMARY KEY)")->ExecuteUpdatePrepared();
  TRef<ISQLPreparedStatement> insert = db->PrepareStatement("INSERT INTO tx VALUES (:id)");
  // One prepared statement serves the whole test, so it has to stay usable across commits and
  // rollbacks.
  auto add = [&](int iId) {
    insert->SetInt(1, iId);
    insert->ExecuteUpdatePrepared();
  };
  // Reads through another program with its own connection, which sees committed rows only.
  auto stored = [&] { return Backend().Read("SELECT id FROM tx ORDER BY id"); };

  db->CommitTransaction();  // nothing open: nothing happens
  db->RollbackTransaction();
  db->BeginTransaction();
  add(1);
  db->CommitTransaction();
  EXPECT_EQ(stored(), "1");
  db->BeginTransaction();
  add(2);
  db->RollbackTransaction();
  EXPECT_EQ(stored(), "1");

  // Row 3 belongs to the outer level, row 4 to an inner one that is undone, row 5 to the outer
  // again and row 6 to an inner one that is kept. The result is therefore 3, 5 and 6 next to the
  // earlier 1.
  db->BeginTransaction();
  add(3);
  db->BeginTransaction();
  add(4);
  db->RollbackTransaction();  // the inner level alone
  add(5);
  db->BeginTransaction();
  add(6);
  db->CommitTransaction();
  // The commit before this one closes only the inner level; this one ends the outer transaction
  // and makes the rows visible to the outside reader.
  db->CommitTransaction();
  EXPECT_EQ(stored(), "1\n3\n5\n6");

  // The SHOW statement is PostgreSQL's own, so the isolation level is asked for there only.
  if (Backend().IsPostgres()) {
    db->BeginTransaction();
    TRef<ISQLResultSet> level = db->PrepareStatement("SHOW transaction_isolation")->ExecuteQueryPrepared();
    ASSERT_TRUE(level->First());
    EXPECT_EQ(level->GetString(1), "serializable");
    db->CommitTransaction();
  }

  db->BeginTransaction();
  add(7);
  db = nullptr;  // released with the transaction open
  // Row 7 is missing from the list: letting go of a connection must not commit what is still open.
  EXPECT_EQ(stored(), "1\n3\n5\n6");
}

TEST_P(SQLBackendTest, DriverErrorsCarryTheirTextAndCode) {
  TRef<ISQLConnection> db = Backend().Connect();
  Backend().DropTables(db, {"tx"});
  db->PrepareStatement("CREATE TABLE tx (id INTEGER PRIMARY KEY)")->ExecuteUpdatePrepared();
  db->PrepareStatement("INSERT INTO tx VALUES (1)")->ExecuteUpdatePrepared();
  struct TCase {
    const char* SQL;
    const char* Text[4];  // per database: a part of the driver's text
    const char* Code[4];  // and the code that follows it
  };
  const TCase cases[] = {
      {"SELECT * FROM no_such_table",
       {"no such table: no_such_table", "relation \"no_such_table\" does not exist", "no_such_table",
        "no such table: no_such_table"},
       {"(SQLite error 1)", "(SQLSTATE 42P01)", "(SQLSTATE 42P01)", "(SQLSTATE HY000)"}},
      {"INSERT INTO tx VALUES (1)",
       {"UNIQUE constraint failed: tx.id", "duplicate key value violates unique constraint", "duplicate key",
        "UNIQUE constraint failed"},
       {"(SQLite error 1555)", "(SQLSTATE 23505)", "(SQLSTATE 23505)", "(SQLSTATE"}},
      {"SELEC 1", {"syntax error", "syntax error", "syntax error", "syntax error"},
       {"(SQLite error 1)", "(SQLSTATE 42601)", "(SQLSTATE 42601)", "(SQLSTATE HY000)"}},
  };
  // Picks the column of Text and Code, whose entries therefore follow the order of TBackendKind.
  const int k = static_cast<int>(GetParam());
  // The statements run outside a transaction, so one failure does not block the next on
  // PostgreSQL.
  for (const TCase& c : cases) {
    try {
      db->PrepareStatement(c.SQL)->ExecuteUpdatePrepared();
      ADD_FAILURE() << c.SQL << " did not fail";
    } catch (const ESQLTransactionConflict& e) {
      // None of these errors goes away when the statement is run again, so a class that invites a
      // retry would mislead the caller.
      ADD_FAILURE() << c.SQL << " raised the conflict class: " << e.what();
    } catch (const ESQLError& e) {
      // Looks for a part only, since the drivers put their own words around the message.
      EXPECT_NE(std::string(e.what()).find(c.Text[k]), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.Code[k]), std::string::npos) << e.what();
    }
  }
  // The connection goes on after its errors.
  EXPECT_EQ(db->PrepareStatement("INSERT INTO tx VALUES (2)")->ExecuteUpdatePrepared(), 1);
}

// Runs each of the tests above once per database and uses the back end's name as the suffix of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Databases, SQLBackendTest,
                         ::testing::Values(TBackendKind::SQLite, TBackendKind::PG, TBackendKind::ODBCPG,
                                           TBackendKind::ODBCSQLite),
                         test::BackendParamName);

}  // namespace
}  // namespace tarvok
