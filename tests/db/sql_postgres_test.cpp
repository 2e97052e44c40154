// What is particular to PostgreSQL (directly and through ODBC): statements prepared once, the
// preprocessor against a real server, the transaction-conflict class, a lost connection and the
// commit of a failed transaction.
#include <gtest/gtest.h>

#include <cmath>

#include "db/sql_connection.h"
#include "db/sql_fixtures.h"
#include "support/pg_server.h"

namespace tarvok {
namespace {

using test::TBackend;
using test::TBackendKind;

// Drives a live PostgreSQL server through the SQL layer, directly and, for write conflicts and
// lost connections, through ODBC too. The fixture builds a direct back end for each test and stops
// the test if the server is not there; tests that compare both drivers build their own back ends
// in a loop. Tables are dropped before they are created because the server is shared. Where it
// matters what was committed, an outside reader checks it instead of the tested connection. The
// TLS test works on a server of its own.
class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fPG.Error().empty()) << fPG.Error(); }
  TBackend fPG{TBackendKind::PG};
};

TEST_F(PostgresTest, PreparesOnceAndRunsMany) {
  TRef<ISQLConnection> db = fPG.Connect();
  TRef<ISQLPreparedStatement> select = db->PrepareStatement("SELECT :n + 1");
  for (int n : {1, 41}) {
    select->SetIntByName("n", n);
    TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
    ASSERT_TRUE(rows->First());
    EXPECT_EQ(rows->GetInt(1), n + 1);
  }
  // The view pg_prepared_statements shows only the current session's statements, so it has to be
  // asked through the same connection.
  TRef<ISQLResultSet> prepared =
      db->PrepareStatement("SELECT statement FROM pg_prepared_statements")->ExecuteQueryPrepared();
  // Counts by text because the view can hold other statements as well, this query among them. The
  // text is the rewritten one, with :n turned into $1.
  int count = 0;
  while (prepared->Next()) count += prepared->GetString(1) == "SELECT $1 + 1";
  EXPECT_EQ(count, 1);
}

TEST_F(PostgresTest, MacrosParametersAndCastsOnTheServer) {
  TRef<ISQLConnection> db = fPG.Connect();
  // Mixes what the preprocessor must leave alone (a colon inside quotes, the "::" of a cast) with
  // what it must change: a parameter used twice but set once, a choice between two operators, and
  // a part meant for SQLite.
  TRef<ISQLPreparedStatement> select = db->PrepareStatement(
      "SELECT ':x', '1'::int, :term || '-' || :term, 'ABC' {IIF (PG, ILIKE, LIKE)} 'abc'"
      "{IF SQLITE}, 'SQLite only'{FI}, NOW()");
  select->SetStringByName("term", "t");
  EXPECT_THROW(select->SetIntByName("zz", 1), ESQLError);
  try {
    // Repeats the failing call to read its message; the statement must still run afterwards with
    // the value set for :term.
    select->SetIntByName("zz", 1);
  } catch (const ESQLError& e) {
    EXPECT_STREQ(e.what(), "Invalid param: zz");
  }
  TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
  ASSERT_TRUE(rows->First());
  // The part for SQLite would have been a sixth column.
  ASSERT_EQ(rows->GetColumnCount(), 5);
  EXPECT_EQ(rows->GetString(1), ":x");
  EXPECT_EQ(rows->GetInt(2), 1);
  EXPECT_EQ(rows->GetString(3), "t-t");
  EXPECT_TRUE(rows->GetValue(4).AsBoolean());  // ILIKE ignores case; LIKE would not
  // NOW() carries a time zone and must arrive as local time; one second is allowed between the two
  // clock readings.
  EXPECT_NEAR(rows->GetTimestamp(5), test::LocalNowForTest(), 1.0 / SecsPerDay);
}

// Two writers of one row under serializable isolation: the second gets the class to retry.
TEST_F(PostgresTest, ConflictingWritersRaiseTheRetryClass) {
  for (TBackendKind kind : {TBackendKind::PG, TBackendKind::ODBCPG}) {
    TBackend backend(kind);
    ASSERT_TRUE(backend.Error().empty()) << backend.Error();
    TRef<ISQLConnection> a = backend.Connect();
    TRef<ISQLConnection> b = backend.Connect();
    backend.DropTables(a, {"counter"});
    a->PrepareStatement("CREATE TABLE counter (id INT PRIMARY KEY, v INT)")->ExecuteUpdatePrepared();
    a->PrepareStatement("INSERT INTO counter VALUES (1, 0)")->ExecuteUpdatePrepared();
    TRef<ISQLPreparedStatement> readA = a->PrepareStatement("SELECT v FROM counter WHERE id = 1");
    TRef<ISQLPreparedStatement> readB = b->PrepareStatement("SELECT v FROM counter WHERE id = 1");
    a->BeginTransaction();
    b->BeginTransaction();
    // PostgreSQL fixes a serializable transaction's snapshot at its first query, not at BEGIN.
    // Both must read before either writes: otherwise the second would start from the first one's
    // committed value and no conflict would arise.
    readA->ExecuteQueryPrepared();
    readB->ExecuteQueryPrepared();
    a->PrepareStatement("UPDATE counter SET v = v + 1 WHERE id = 1")->ExecuteUpdatePrepared();
    // Must come before the other connection's update, which would otherwise wait for the row lock;
    // with both connections on one thread the test would hang.
    a->CommitTransaction();
    try {
      b->PrepareStatement("UPDATE counter SET v = v + 1 WHERE id = 1")->ExecuteUpdatePrepared();
      ADD_FAILURE() << test::BackendName(kind) << ": the second writer was not stopped";
    } catch (const ESQLTransactionConflict& e) {
      // 40001 is the standard's code for a serialization failure.
      EXPECT_EQ(e.SQLState(), "40001") << e.what();
    }
    // The failed transaction has to be ended before this connection can begin another. The value 1
    // is the first writer's increment alone.
    b->RollbackTransaction();
    EXPECT_EQ(backend.Read("SELECT v FROM counter"), "1");
    // Running the transaction again succeeds.
    b->BeginTransaction();
    // The new transaction takes a new snapshot, reads 1 and stores 2.
    b->PrepareStatement("UPDATE counter SET v = v + 1 WHERE id = 1")->ExecuteUpdatePrepared();
    b->CommitTransaction();
    EXPECT_EQ(backend.Read("SELECT v FROM counter"), "2");
  }
}

TEST_F(PostgresTest, TerminatedConnectionIsNoLongerAlive) {
  for (TBackendKind kind : {TBackendKind::PG, TBackendKind::ODBCPG}) {
    TBackend backend(kind);
    TRef<ISQLConnection> victim = backend.Connect();
    // Shows that the ping works at first, so the later false answer comes from the termination.
    EXPECT_TRUE(victim->PingServer());
    TRef<ISQLResultSet> pid = victim->PrepareStatement("SELECT pg_backend_pid()")->ExecuteQueryPrepared();
    ASSERT_TRUE(pid->First());
    // The new connection is held by nothing else here, so the next lines rely on the statement
    // keeping it open.
    TRef<ISQLPreparedStatement> kill = backend.Connect()->PrepareStatement("SELECT pg_terminate_backend(:pid)");
    kill->SetIntByName("pid", pid->GetInt(1));
    kill->ExecuteQueryPrepared();
    // No statement has run on the victim since it was cut off, so the ping has to ask the server
    // and cannot answer from a remembered state.
    EXPECT_FALSE(victim->PingServer()) << test::BackendName(kind);
    EXPECT_THROW(victim->PrepareStatement("SELECT 1")->ExecuteQueryPrepared(), ESQLError) << test::BackendName(kind);
  }
}

// The server answers the COMMIT of a transaction that had an error with a silent rollback.
TEST_F(PostgresTest, CommitAfterAnErrorFailsInsteadOfLosingTheWork) {
  TRef<ISQLConnection> db = fPG.Connect();
  fPG.DropTables(db, {"tx"});
  db->PrepareStatement("CREATE TABLE tx (id INT PRIMARY KEY)")->ExecuteUpdatePrepared();
  db->BeginTransaction();
  db->PrepareStatement("INSERT INTO tx VALUES (1)")->ExecuteUpdatePrepared();
  // The duplicate key puts the whole transaction into PostgreSQL's failed state, including the
  // first insert, which had succeeded.
  EXPECT_THROW(db->PrepareStatement("INSERT INTO tx VALUES (1)")->ExecuteUpdatePrepared(), ESQLError);
  try {
    db->CommitTransaction();
    ADD_FAILURE() << "the commit reported success";
  } catch (const ESQLError& e) {
    // 25P02 is PostgreSQL's code for a transaction that has already failed.
    EXPECT_EQ(e.SQLState(), "25P02") << e.what();
  }
  // Row 1 is gone too, which is why a commit that reported success would have been false.
  EXPECT_EQ(fPG.Read("SELECT count(*) FROM tx"), "0");
  db->BeginTransaction();  // the connection is out of the transaction
  db->PrepareStatement("INSERT INTO tx VALUES (2)")->ExecuteUpdatePrepared();
  db->CommitTransaction();
  EXPECT_EQ(fPG.Read("SELECT id FROM tx"), "2");
}

// The connection string's "SSLMode" reaches libpq: against a server with TLS, "require" and
// "verify-full" (trusting the server's certificate) connect over TLS, "disable" without; a
// verifying mode without the certificate to trust refuses the server.
TEST(PostgresTLS, SSLModeOfTheConnectionString) {
#ifdef TARVOK_BUILD_DIR
  test::TPostgresServer pg(std::string(TARVOK_BUILD_DIR) + "/pg-template-v2", true);
#else
  test::TPostgresServer pg({}, true);
#endif
  ASSERT_TRUE(pg.Running()) << pg.Error();
  struct Case {
    std::string Options;
    int TLS;  // -1: the connection fails
  };
  const Case cases[] = {
      {"", 1},  // libpq's "prefer"
      {";SSLMode=require", 1},
      {";SSLMode=verify-full;SSLRootCert=" + pg.CertificateFile(), 1},
      {";sslmode=verify-ca;SSLRootCert=" + pg.CertificateFile(), 1},
      {";SSLMode=disable", 0},
      {";SSLMode=verify-full;SSLRootCert=/nonexistent/root.crt", -1},
      {";SSLMode=sometimes", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    try {
      // The options are appended as they are, hence the leading ";" in each case that has one.
      TRef<ISQLConnection> db = CreateSQLConnection(pg.ConnectionString() + c.Options);
      // The view has a row per server process, so the query picks its own; CASE turns the boolean
      // into the 1 or 0 of the table above.
      TRef<ISQLResultSet> rows =
          db->PrepareStatement("SELECT CASE WHEN ssl THEN 1 ELSE 0 END FROM pg_stat_ssl WHERE pid = pg_backend_pid()")
              ->ExecuteQueryPrepared();
      ASSERT_TRUE(rows->First());
      // A case marked -1 that connects after all fails here, since the query can only give 0 or 1.
      EXPECT_EQ(rows->GetInt(1), c.TLS);
    } catch (const std::exception& e) {
      // The reverse check: an exception is right only for the cases that must not connect.
      EXPECT_EQ(c.TLS, -1) << e.what();
      EXPECT_EQ(std::string(e.what()).find(test::TPostgresServer::Password()), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tarvok
