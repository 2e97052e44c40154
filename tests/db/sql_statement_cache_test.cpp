// The prepared statements a connection keeps for the next use of the same text, on every database
// the layer reaches: a kept statement gives fresh rows, no value of its last owner, follows schema
// changes, is not kept after a failure, and the connection keeps no more than its bound. Through
// ODBC nothing is kept (the drivers fix a result's columns when they prepare); the same cases pass.
#include <gtest/gtest.h>

#include <string>

#include "db/sql_connection.h"
#include "db/sql_driver.h"
#include "db/sql_fixtures.h"

namespace tarvok {
namespace {

using test::SQLBackendTest;
using test::TBackendKind;

class SQLStatementCacheTest : public SQLBackendTest {
 protected:
  void SetUp() override {
    SQLBackendTest::SetUp();
    if (HasFatalFailure()) return;
    fDb = Backend().Connect();
    Backend().DropTables(fDb, {"cached"});
    Run("CREATE TABLE cached (id INTEGER PRIMARY KEY, s VARCHAR(50))");
    Run("INSERT INTO cached VALUES (1, 'one')");
  }
  void TearDown() override {
    if (fDb) Backend().DropTables(fDb, {"cached"});
  }
  int64_t Run(const std::string& iSQL) { return fDb->PrepareStatement(iSQL)->ExecuteUpdatePrepared(); }
  // The rows of the query, "|" between columns and ";" after each row.
  static std::string Rows(const TRef<ISQLResultSet>& iRows) {
    std::string text;
    while (iRows->Next()) {
      for (int c = 1; c <= iRows->GetColumnCount(); ++c)
        text += (c > 1 ? "|" : "") + (iRows->IsNull(c) ? std::string("NULL") : iRows->GetString(c));
      text += ";";
    }
    return text;
  }
  // How many statements the connection keeps when it would keep iCount on SQLite and PostgreSQL.
  std::size_t Kept(std::size_t iCount) {
    return Backend().Kind() == TBackendKind::SQLite || Backend().Kind() == TBackendKind::PG ? iCount : 0;
  }
  std::string Select(const std::string& iSQL) { return Rows(fDb->PrepareStatement(iSQL)->ExecuteQueryPrepared()); }

  TRef<ISQLConnection> fDb;
};

TEST_P(SQLStatementCacheTest, AKeptStatementGivesFreshRowsAndNoValueOfItsLastOwner) {
  const std::size_t before = sql::CachedStatementCount(*fDb);
  const std::string byId = "SELECT s FROM cached WHERE id=:id";
  {
    TRef<ISQLPreparedStatement> select = fDb->PrepareStatement(byId);
    select->SetIntByName("id", 1);
    EXPECT_EQ(Rows(select->ExecuteQueryPrepared()), "one;");
  }
  EXPECT_EQ(sql::CachedStatementCount(*fDb), before + Kept(1));
  Run("UPDATE cached SET s='uno' WHERE id=1");
  {
    TRef<ISQLPreparedStatement> select = fDb->PrepareStatement(byId);
    EXPECT_EQ(Rows(select->ExecuteQueryPrepared()), "");  // :id unset is NULL, not the 1 of before
    select->SetIntByName("id", 1);
    EXPECT_EQ(Rows(select->ExecuteQueryPrepared()), "uno;");
  }

  // Two owners of one text at once each have their own statement and values.
  const std::string insert = "INSERT INTO cached (id, s) VALUES (:id, :s)";
  TRef<ISQLPreparedStatement> first = fDb->PrepareStatement(insert);
  TRef<ISQLPreparedStatement> second = fDb->PrepareStatement(insert);
  first->SetIntByName("id", 2);
  first->SetStringByName("s", "two");
  second->SetIntByName("id", 3);
  EXPECT_EQ(first->ExecuteUpdatePrepared(), 1);
  EXPECT_EQ(second->ExecuteUpdatePrepared(), 1);
  first = nullptr;
  second = nullptr;
  EXPECT_EQ(sql::CachedStatementCount(*fDb), before + Kept(3));  // one per text: by id, the update, the insert
  TRef<ISQLPreparedStatement> third = fDb->PrepareStatement(insert);
  third->SetIntByName("id", 4);
  EXPECT_EQ(third->ExecuteUpdatePrepared(), 1);
  EXPECT_EQ(Select("SELECT id, s FROM cached ORDER BY id"), "1|uno;2|two;3|NULL;4|NULL;");
}

TEST_P(SQLStatementCacheTest, SchemaChangesThroughTheConnectionDropKeptStatements) {
  const std::string all = "SELECT * FROM cached ORDER BY id";
  EXPECT_EQ(Select(all), "1|one;");
  Run("ALTER TABLE cached ADD COLUMN n INTEGER");
  EXPECT_EQ(Select(all), "1|one|NULL;");
  Backend().DropTables(fDb, {"cached"});
  Run("CREATE TABLE cached (id INTEGER PRIMARY KEY, a VARCHAR(5), b VARCHAR(5), c VARCHAR(5))");
  Run("INSERT INTO cached VALUES (7, 'a', 'b', 'c')");
  EXPECT_EQ(Select(all), "7|a|b|c;");

  // Temporary tables come and go without dropping what is kept.
  EXPECT_EQ(sql::CachedStatementCount(*fDb), Kept(2));
  Run("CREATE TEMPORARY TABLE tempA1 (idx INT)");
  Run("INSERT INTO tempA1 VALUES (1)");
  Run("DROP TABLE IF EXISTS tempA1");
  EXPECT_EQ(sql::CachedStatementCount(*fDb), Kept(3));
}

TEST_P(SQLStatementCacheTest, AFailedStatementIsNotKept) {
  const std::string insert = "INSERT INTO cached (id, s) VALUES (:id, :s)";
  {
    TRef<ISQLPreparedStatement> statement = fDb->PrepareStatement(insert);
    statement->SetIntByName("id", 1);  // taken
    EXPECT_THROW(statement->ExecuteUpdatePrepared(), ESQLError);
    statement->SetIntByName("id", 5);  // the same owner runs again
    statement->SetStringByName("s", "five");
    EXPECT_EQ(statement->ExecuteUpdatePrepared(), 1);
  }
  {
    TRef<ISQLPreparedStatement> statement = fDb->PrepareStatement(insert);
    statement->SetIntByName("id", 1);
    EXPECT_THROW(statement->ExecuteUpdatePrepared(), ESQLError);
  }
  TRef<ISQLPreparedStatement> again = fDb->PrepareStatement(insert);
  again->SetIntByName("id", 6);
  EXPECT_EQ(again->ExecuteUpdatePrepared(), 1);
  again = nullptr;

  // A statement first prepared in a transaction that was rolled back still runs afterwards.
  const std::string count = "SELECT COUNT(*) FROM cached WHERE id>:id";
  fDb->BeginTransaction();
  TRef<ISQLPreparedStatement> inside = fDb->PrepareStatement(count);
  inside->SetIntByName("id", 0);
  EXPECT_EQ(Rows(inside->ExecuteQueryPrepared()), "3;");
  inside = nullptr;
  fDb->RollbackTransaction();
  TRef<ISQLPreparedStatement> after = fDb->PrepareStatement(count);
  after->SetIntByName("id", 1);
  EXPECT_EQ(Rows(after->ExecuteQueryPrepared()), "2;");

  // A text whose table is missing fails until the table exists; nothing of the failure stays.
  const std::string later = "SELECT v FROM cached_later";
  Backend().DropTables(fDb, {"cached_later"});
  EXPECT_THROW(Select(later), ESQLError);
  Run("CREATE TABLE cached_later (v INTEGER)");
  Run("INSERT INTO cached_later VALUES (9)");
  EXPECT_EQ(Select(later), "9;");
  Backend().DropTables(fDb, {"cached_later"});
  EXPECT_EQ(Select("SELECT id, s FROM cached ORDER BY id"), "1|one;5|five;6|NULL;");
}

TEST_P(SQLStatementCacheTest, TheConnectionKeepsNoMoreThanItsBound) {
  const std::size_t texts = sql::kStatementCacheCapacity + 30;
  for (std::size_t i = 0; i < texts; ++i) EXPECT_EQ(Select("SELECT id FROM cached WHERE id<>" + std::to_string(i + 100)), "1;");
  EXPECT_EQ(sql::CachedStatementCount(*fDb), Kept(sql::kStatementCacheCapacity));
  // The most recent texts are the ones kept, and they still answer.
  EXPECT_EQ(Select("SELECT id FROM cached WHERE id<>" + std::to_string(texts + 99)), "1;");
  if (Backend().Kind() == TBackendKind::PG) {
    // The dropped ones are gone on the server too, at the latest when the next transaction starts.
    fDb->BeginTransaction();
    EXPECT_LE(std::stoul(Select("SELECT COUNT(*) FROM pg_prepared_statements")),
              sql::kStatementCacheCapacity + 2);
    fDb->CommitTransaction();
  }
  // A long text runs but is not kept.
  const std::string longText = "SELECT id FROM cached WHERE s <> '" + std::string(sql::kStatementCacheLongestText, 'x') + "'";
  const std::size_t before = sql::CachedStatementCount(*fDb);
  EXPECT_EQ(Select(longText), "1;");
  EXPECT_EQ(sql::CachedStatementCount(*fDb), before);
}

// A table that another connection changes: the kept statement follows (SQLite prepares it anew by
// itself; the PostgreSQL driver prepares again when the server refuses the old preparation).
TEST_P(SQLStatementCacheTest, ASchemaChangeByAnotherConnectionIsFollowed) {
  if (Backend().Kind() == TBackendKind::ODBCSQLite)
    GTEST_SKIP() << "the SQLite ODBC driver describes even a new statement's columns by the schema it read before";
  const std::string all = "SELECT * FROM cached ORDER BY id";
  EXPECT_EQ(Select(all), "1|one;");
  TRef<ISQLConnection> other = Backend().Connect();
  other->PrepareStatement("ALTER TABLE cached ADD COLUMN n INTEGER")->ExecuteUpdatePrepared();
  other->PrepareStatement("UPDATE cached SET n=3")->ExecuteUpdatePrepared();
  EXPECT_EQ(Select(all), "1|one|3;");
}

INSTANTIATE_TEST_SUITE_P(Databases, SQLStatementCacheTest,
                         ::testing::Values(TBackendKind::SQLite, TBackendKind::PG, TBackendKind::ODBCPG,
                                           TBackendKind::ODBCSQLite),
                         test::BackendParamName);

}  // namespace
}  // namespace tarvok
