// The SQL layer beside the raw C APIs it stands on: a prepared insert of many rows in one
// transaction and a select of all of them, on SQLite and PostgreSQL, in rows per second; and the
// preprocessing of a 2 KB statement.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "db/sql_connection.h"
#include "db/sql_driver.h"
#include "db/sql_preprocessor.h"
#include "platform/datetime.h"
#include "support/pg_server.h"

namespace tarvok {
namespace {

// Rows per round. The fill loops and CountRows both use it, and the rate holds only while a round
// handles exactly this many.
constexpr int kRows = 10000;
constexpr const char* kCreate = "CREATE TABLE plays (id INTEGER, title VARCHAR(100), dur DOUBLE PRECISION, at TIMESTAMP)";

// The artist number repeats after 97 rows: row 100 gives "Artist 3 - ...", since 100 % 97 is 3.
std::string Title(int i) { return "Artist " + std::to_string(i % 97) + " - A title long enough to be real"; }
// A TDateTime counts in days, so i / 86400.0 adds i seconds. The last row, 9999, lies 2:46:39
// after the start of the day.
TDateTime At(int i) { return EncodeDate(2024, 2, 29) + i / 86400.0; }

// The text form a raw caller writes and reads too.
std::string TimestampText(TDateTime iValue) {
  int y, m, d, h, n, s, ms;
  DecodeDateTime(iValue, y, m, d, h, n, s, ms);
  char buf[32];
  // Fixed width with leading zeros: At(0) gives "2024-02-29 00:00:00.000", 23 characters, which
  // fit the buffer with the closing zero.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s, ms);
  return buf;
}
// The same parser the layer uses, so that the comparison shows the layer's own cost.
TDateTime ParseTimestamp(const char* iText) {
  // Set beforehand, so that the result is defined even if the parser stores nothing.
  TDateTime value = 0;
  sql::ParseSQLDateTime(iText, value);
  return value;
}

// Marks the run as failed but does not leave the calling function; a caller that cannot go on must
// return by itself.
void Fail(benchmark::State& state, const std::string& iWhy) { state.SkipWithError(iWhy.c_str()); }

void CountRows(benchmark::State& state) {
  // Call it after the timing loop, when iterations() is final. Ten rounds count as 100,000 rows,
  // which kIsRate divides by the measured time.
  state.counters["rows/s"] = benchmark::Counter(double(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

// ---- SQLite ------------------------------------------------------------------------------------

struct TSQLiteFile {
  std::string Folder;
  std::string File;
  TSQLiteFile() {
    // mkdtemp replaces the six X in place, so the template has to sit in a writable string, and
    // File can be built only afterwards.
    Folder = (std::filesystem::temp_directory_path() / "tarvok-bench-XXXXXX").string();
    ::mkdtemp(Folder.data());
    File = Folder + "/bench.db";
  }
  ~TSQLiteFile() {
    // The overload with an error code does not throw for file system errors, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }
  std::string ConnectionString() const { return "DriverID=SQLite;Database=" + File; }
};

void FillWithLayer(const TRef<ISQLConnection>& iDb) {
  // Prepared once for all rows. The setters below count the parameters from 1, in the order in
  // which they appear in the statement.
  TRef<ISQLPreparedStatement> insert = iDb->PrepareStatement("INSERT INTO plays VALUES (:id, :title, :dur, :at)");
  // One transaction around all rows, so that a round pays for one commit and not for 10,000.
  iDb->BeginTransaction();
  for (int i = 0; i < kRows; ++i) {
    insert->SetInt(1, i);
    insert->SetString(2, Title(i));
    insert->SetFloat(3, 180.5 + i);
    insert->SetTimestamp(4, At(i));
    insert->ExecuteUpdatePrepared();
  }
  iDb->CommitTransaction();
}

void ReadWithLayer(const TRef<ISQLConnection>& iDb, benchmark::State& state) {
  TRef<ISQLResultSet> rows = iDb->PrepareStatement("SELECT id, title, dur, at FROM plays")->ExecuteQueryPrepared();
  int64_t sum = 0;
  while (rows->Next()) {
    // Columns count from 1 here, while the raw SQLite and libpq calls count them from 0.
    sum += rows->GetInt(1);
    std::string title = rows->GetString(2);
    // Every column goes into the sum, so that no read can be dropped as unused. The cast cuts the
    // fraction of duration plus date.
    sum += static_cast<int64_t>(rows->GetFloat(3) + rows->GetTimestamp(4)) + title.size();
  }
  benchmark::DoNotOptimize(sum);
  // Row 0 alone adds its duration, date and title length, so a sum of 0 means that no row came.
  if (sum == 0) Fail(state, "no rows read");
}

// Each round fills the emptied table in one transaction.
void InsertRounds(benchmark::State& state, const TRef<ISQLConnection>& iDb) {
  for (auto _ : state) {
    // Emptying the table is kept out of the time. Without it each round would insert into a larger
    // table than the one before.
    state.PauseTiming();
    iDb->PrepareStatement("DELETE FROM plays")->ExecuteUpdatePrepared();
    state.ResumeTiming();
    FillWithLayer(iDb);
  }
  CountRows(state);
}

void BM_SQLiteInsert_Layer(benchmark::State& state) {
  // Declared before the connection, so that it is destroyed after it: the reference to the
  // database goes first, then the folder.
  TSQLiteFile file;
  TRef<ISQLConnection> db = CreateSQLConnection(file.ConnectionString());
  db->PrepareStatement(kCreate)->ExecuteUpdatePrepared();
  InsertRounds(state, db);
}

void BM_SQLiteInsert_Raw(benchmark::State& state) {
  TSQLiteFile file;
  sqlite3* db = nullptr;
  sqlite3_open(file.File.c_str(), &db);
  sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO plays VALUES (?1, ?2, ?3, ?4)", -1, &insert, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3_exec(db, "DELETE FROM plays", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    // IMMEDIATE takes the write lock here and not at the first insert.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRows; ++i) {
      std::string title = Title(i);
      std::string at = TimestampText(At(i));
      sqlite3_bind_int64(insert, 1, i);
      // SQLITE_STATIC makes SQLite keep the pointer without copying. The title and the time text
      // must therefore live until sqlite3_step is done; the next pass binds new ones before it
      // steps again.
      sqlite3_bind_text(insert, 2, title.data(), static_cast<int>(title.size()), SQLITE_STATIC);
      sqlite3_bind_double(insert, 3, 180.5 + i);
      sqlite3_bind_text(insert, 4, at.data(), static_cast<int>(at.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail(state, sqlite3_errmsg(db));
      // A stepped statement must be reset before values can be bound to it again.
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // Finalize comes first: sqlite3_close refuses to close a connection that still has statements.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  CountRows(state);
}

void BM_SQLiteSelect_Layer(benchmark::State& state) {
  TSQLiteFile file;
  TRef<ISQLConnection> db = CreateSQLConnection(file.ConnectionString());
  db->PrepareStatement(kCreate)->ExecuteUpdatePrepared();
  FillWithLayer(db);
  for (auto _ : state) ReadWithLayer(db, state);
  CountRows(state);
}

void BM_SQLiteSelect_Raw(benchmark::State& state) {
  TSQLiteFile file;
  {
    // The layer only fills the table; its reference ends with this block, before the raw
    // connection opens the same file.
    TRef<ISQLConnection> layer = CreateSQLConnection(file.ConnectionString());
    layer->PrepareStatement(kCreate)->ExecuteUpdatePrepared();
    FillWithLayer(layer);
  }
  sqlite3* db = nullptr;
  sqlite3_open(file.File.c_str(), &db);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, title, dur, at FROM plays", -1, &select, nullptr);
  for (auto _ : state) {
    int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0);
      // The column's memory is valid only until the next step or reset, so the text is copied, as
      // the layer's GetString result is.
      std::string title(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)), sqlite3_column_bytes(select, 1));
      sum += static_cast<int64_t>(sqlite3_column_double(select, 2) +
                                  ParseTimestamp(reinterpret_cast<const char*>(sqlite3_column_text(select, 3)))) +
             title.size();
    }
    // Rewinds the statement, so that the next round reads from the first row again.
    sqlite3_reset(select);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  CountRows(state);
}

// ---- PostgreSQL --------------------------------------------------------------------------------

test::TPostgresServer& Server() {
  // Made at the first call and then shared by the PostgreSQL benchmarks, so a run of the SQLite
  // ones alone does not create it.
  static test::TPostgresServer server;
  return server;
}

TRef<ISQLConnection> FreshPGTable(benchmark::State& state) {
  if (!Server().Running()) {
    // The run is already marked as failed when null comes back, so callers just return.
    Fail(state, Server().Error());
    return nullptr;
  }
  TRef<ISQLConnection> db = CreateSQLConnection(Server().ConnectionString());
  // The server outlives a single benchmark, so the table of the previous one may still be there.
  db->PrepareStatement("DROP TABLE IF EXISTS plays")->ExecuteUpdatePrepared();
  db->PrepareStatement(kCreate)->ExecuteUpdatePrepared();
  return db;
}

PGconn* RawPG() {
  std::string port = std::to_string(Server().Port());
  std::string password = Server().Password();
  std::string user = Server().User();
  // Both arrays run in parallel and end with a null. The strings above own the text and must live
  // until the connect call returns. The caller ends the connection with PQfinish.
  const char* keywords[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* values[] = {"127.0.0.1", port.c_str(), "postgres", user.c_str(), password.c_str(), nullptr};
  return PQconnectdbParams(keywords, values, 0);
}

void BM_PGInsert_Layer(benchmark::State& state) {
  if (TRef<ISQLConnection> db = FreshPGTable(state)) InsertRounds(state, db);
}

void BM_PGInsert_Raw(benchmark::State& state) {
  // Only the fresh table is wanted; the layer's connection is dropped at once.
  if (!FreshPGTable(state)) return;
  PGconn* conn = RawPG();
  // One type per parameter, $1 to $4; 0 leaves the type for the server to infer.
  const Oid types[] = {23, 0, 701, 1114};
  PQclear(PQprepare(conn, "ins", "INSERT INTO plays VALUES ($1, $2, $3, $4)", 4, types));
  for (auto _ : state) {
    state.PauseTiming();
    PQclear(PQexec(conn, "DELETE FROM plays"));
    state.ResumeTiming();
    PQclear(PQexec(conn, "BEGIN ISOLATION LEVEL SERIALIZABLE"));
    for (int i = 0; i < kRows; ++i) {
      // The values travel as text, because no formats are passed below; the duration of row 0 is
      // sent as "180.500000". The strings must outlive the call that reads their pointers.
      std::string id = std::to_string(i), title = Title(i), dur = std::to_string(180.5 + i), at = TimestampText(At(i));
      const char* values[] = {id.c_str(), title.c_str(), dur.c_str(), at.c_str()};
      PGresult* r = PQexecPrepared(conn, "ins", 4, values, nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) Fail(state, PQerrorMessage(conn));
      // Each result is the caller's to free, also that of a failed command.
      PQclear(r);
    }
    PQclear(PQexec(conn, "COMMIT"));
  }
  PQfinish(conn);
  CountRows(state);
}

void BM_PGSelect_Layer(benchmark::State& state) {
  TRef<ISQLConnection> db = FreshPGTable(state);
  if (!db) return;
  FillWithLayer(db);
  for (auto _ : state) ReadWithLayer(db, state);
  CountRows(state);
}

void BM_PGSelect_Raw(benchmark::State& state) {
  TRef<ISQLConnection> layer = FreshPGTable(state);
  if (!layer) return;
  FillWithLayer(layer);
  PGconn* conn = RawPG();
  PQclear(PQprepare(conn, "sel", "SELECT id, title, dur, at FROM plays", 0, nullptr));
  for (auto _ : state) {
    // The whole result is in client memory when this returns, whereas SQLite hands out one row per
    // step.
    PGresult* r = PQexecPrepared(conn, "sel", 0, nullptr, nullptr, nullptr, 0);
    int64_t sum = 0;
    for (int row = 0, n = PQntuples(r); row < n; ++row) {
      sum += std::atoi(PQgetvalue(r, row, 0));
      // PQgetvalue points into the result, so the title is copied while r still lives.
      std::string title(PQgetvalue(r, row, 1), PQgetlength(r, row, 1));
      sum += static_cast<int64_t>(std::strtod(PQgetvalue(r, row, 2), nullptr) + ParseTimestamp(PQgetvalue(r, row, 3))) +
             title.size();
    }
    PQclear(r);
    benchmark::DoNotOptimize(sum);
  }
  PQfinish(conn);
  CountRows(state);
}

// ---- preprocessing -----------------------------------------------------------------------------

// A route-table statement repeated to 2 KB: macros, parameters, quotes, a cast and a comment.
std::string TwoKilobyteStatement() {
  // The colons inside the quotes, in the casts and after the comment sign are not parameters. The
  // line break ends the comment; without it UNION ALL would belong to the comment.
  const std::string piece =
      "SELECT i.idx, i.title, i.artist, (SELECT MAX(slot) FROM playlist WHERE station=:station AND item=i.idx "
      "AND slot <= :now) {IF SQLite}AS \"last_use::DATETIME\"{FI} FROM items i WHERE i.artist "
      "{IIF (PG, ILIKE, LIKE)} :term AND i.comment <> 'a :literal' AND i.idx::text <> '' -- :no\n UNION ALL ";
  std::string sql;
  while (sql.size() < 2048) sql += piece;
  // Each piece ends in UNION ALL, so a last SELECT with the same four columns must follow. The
  // statement thus ends up somewhat longer than 2048 bytes.
  return sql + "SELECT 1, '', '', NULL";
}

void BM_Preprocess2KB(benchmark::State& state) {
  const std::string sql = TwoKilobyteStatement();
  // The dialect arrives as the integer given to Arg at the registration.
  const TSQLDialect dialect = static_cast<TSQLDialect>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(PreprocessSQL(sql, dialect));
  // The label shows the real length, as the statement is built from whole pieces.
  state.SetLabel(std::string(DialectMacroName(dialect)) + ", " + std::to_string(sql.size()) + " bytes");
}

BENCHMARK(BM_SQLiteInsert_Layer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLiteInsert_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLiteSelect_Layer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLiteSelect_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time matters here: the PostgreSQL server works in processes of its own, whose time this
// program's processor time would leave out.
BENCHMARK(BM_PGInsert_Layer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PGInsert_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PGSelect_Layer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PGSelect_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
// One run per dialect, because the macros in the statement select different text for each.
BENCHMARK(BM_Preprocess2KB)
    ->Arg(static_cast<int>(TSQLDialect::SQLite))
    ->Arg(static_cast<int>(TSQLDialect::PostgreSQL))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvok
