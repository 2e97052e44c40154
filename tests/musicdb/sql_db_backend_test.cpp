// The SQL back end's request frame: the route table in matching order, the checks that come before
// any SQL, the schema check, temporary id tables, transactions with their retry, the reply
// conventions, and the command-line tool that sends one request.
#include "musicdb/sql_db_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "classes/instance_data.h"
#include "classes/progress_indicator.h"
#include "classes/strings.h"
#include "musicdb/request_values.h"
#include "musicdb/sqlite_db_backend.h"
#include "platform/datetime.h"
#include "support/music_db_fixture.h"
#include "support/run_program.h"
#include "support/sql_test_dialects.h"

namespace tarvok {
namespace {

using test::TMusicDBFile;
using test::TMusicDBOnServer;

// The text of the exception a call raises, with its class checked; "" when it raises none.
template <class E, class F>
std::string RaisedText(F&& iCall) {
  // An exception of a class other than E isn't caught here: it leaves the helper and fails the
  // calling test. A caller that expects text therefore checks the class as well, without naming it
  // again.
  try {
    iCall();
  } catch (const E& e) {
    return e.what();
  }
  // An E with an empty text would give the same result as no exception, so checks against "" rely
  // on the messages having text.
  return "";
}

// Runs sqlite3 on the file; the first line of its output.
std::string SqliteValue(const std::string& iFile, const std::string& iSQL) {
  // The query runs in a process of its own with its own connection, so it sees only what the back
  // end has committed. That is what makes the row counts below a check for rollback.
  test::TProgramResult r = test::RunProgram({"sqlite3", iFile, iSQL});
  EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Only the line ends at the tail go, so "0\r\n" becomes "0". A result of several rows would keep
  // its inner line breaks and fail a comparison with a single value.
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Goes through the public entry point, so a test gets the station, level and document checks as
// well as the route. The request's parameter list is passed as null.
TRef<IPersistentStorage> Request(const TRef<IDBBackend>& iBackend, const std::string& iMethod, const std::string& iURL,
                                 TDBUserLevel iLevel = ulAdmin, const TRef<IPersistentStorage>& iDocument = nullptr,
                                 const std::string& iStation = "1") {
  return iBackend->ProcessRequest(iMethod, iURL, iStation, iLevel, nullptr, iDocument, nullptr, nullptr);
}

// ---- route table ---------------------------------------------------------------------------------

TEST(SQLRouteTable, EveryRouteIsFoundByItsPathAndEarlierPatternsWin) {
  struct TCase {
    const char* Method;
    const char* Path;
    // The number starts again at 1 for each method and follows the order of the table. A route put
    // in the middle shifts the later ones of its method, and their rows here must move with it.
    int Route;  // 0: no route, Error names why
    const char* Error;
  };
  const TCase cases[] = {
      {"GET", "/ping", 1, ""},
      {"GET", "/config/", 2, ""},
      {"GET", "/config/MasterPlaylistTargetDuration", 3, ""},
      {"GET", "/stations/", 4, ""},
      {"GET", "/stations/1/config/", 5, ""},
      {"GET", "/stations/1/config/x", 6, ""},
      {"GET", "/artists/", 7, ""},
      {"GET", "/artistgroups/", 8, ""},
      {"GET", "/folders/", 9, ""},
      {"GET", "/folders/5/config/", 10, ""},
      {"GET", "/folders/unsorted/items/", 11, ""},
      {"GET", "/attributes/", 12, ""},
      {"GET", "/attributevalues/", 13, ""},
      {"GET", "/storages/", 14, ""},
      {"GET", "/storages/2", 15, ""},
      {"GET", "/hourtemplates/", 16, ""},
      {"GET", "/hourtemplates/3", 17, ""},
      {"GET", "/hourtemplateassignments/0", 18, ""},
      {"GET", "/musictemplates/", 19, ""},
      {"GET", "/musictemplates/3", 20, ""},
      {"GET", "/musictemplateassignments/0", 21, ""},
      {"GET", "/transitiontemplates/", 22, ""},
      {"GET", "/transitiontemplates/3", 23, ""},
      {"GET", "/transitiontemplateassignments/0", 24, ""},
      {"GET", "/items/5/attributes", 25, ""},
      {"GET", "/items/5/folders", 26, ""},  // not the listing of 29
      {"GET", "/items/5/restrictions", 27, ""},
      {"GET", "/items/5/campaigns", 28, ""},
      {"GET", "/items/5", 29, ""},
      {"GET", "/items/", 29, ""},
      {"GET", "/search", 30, ""},
      {"GET", "/search/12", 30, ""},
      {"GET", "/reverselookup", 31, ""},
      {"GET", "/reverselooku", 31, ""},
      {"GET", "/reverselookupxyz", 31, ""},
      {"GET", "/titles/", 32, ""},
      {"GET", "/subplaylists/", 33, ""},
      {"GET", "/playlists/2024/3/5/14/0/count", 34, ""},
      {"GET", "/playlists/2024/3/5/14/0/attributes", 35, ""},
      {"GET", "/playlists/2024/3/5/14", 36, ""},
      {"GET", "/playlists/2024/3/5/14/2", 36, ""},
      {"GET", "/playlists/", 37, ""},
      {"GET", "/playlistlog/", 38, ""},
      {"GET", "/campaigns/", 39, ""},
      {"GET", "/batch/items/", 40, ""},
      {"PUT", "/stations/1", 1, ""},
      {"PUT", "/stations/1/config/x", 2, ""},
      {"PUT", "/storages/2", 3, ""},
      {"PUT", "/artistgroups/", 4, ""},
      {"PUT", "/folders/5/config/", 5, ""},
      {"PUT", "/folders/5", 6, ""},
      {"PUT", "/hourtemplates/3", 7, ""},
      {"PUT", "/hourtemplateassignments/0", 8, ""},
      {"PUT", "/musictemplates/3", 9, ""},
      {"PUT", "/musictemplateassignments/0", 10, ""},
      {"PUT", "/transitiontemplates/3", 11, ""},
      {"PUT", "/transitiontemplateassignments/0", 12, ""},
      {"PUT", "/subplaylists/", 13, ""},
      {"PUT", "/batch/items/type", 14, ""},
      {"PUT", "/items/5/folders", 15, ""},
      {"PUT", "/items/5/restrictions", 16, ""},
      {"PUT", "/items/5/campaigns", 17, ""},
      {"PUT", "/items/5", 18, ""},
      {"PUT", "/playlists/2024/3/5/14/0/attributes", 19, ""},
      {"PUT", "/playlists/2024/3/5/14/0", 20, ""},
      {"POST", "/config", 1, ""},
      {"POST", "/stations/", 2, ""},
      {"POST", "/folders/", 3, ""},
      {"POST", "/storages/", 4, ""},
      {"POST", "/folders/5/items/", 5, ""},
      {"POST", "/hourtemplates/", 6, ""},
      {"POST", "/musictemplates/", 7, ""},
      {"POST", "/transitiontemplates/", 8, ""},
      {"POST", "/items/", 9, ""},
      {"POST", "/playlistlog/start", 10, ""},
      {"POST", "/playlistlog/stop", 11, ""},
      {"POST", "/delete/items/", 12, ""},
      {"POST", "/delete/folders/5/items/", 13, ""},
      {"POST", "/delete/folders/all/items/", 14, ""},
      {"DELETE", "/stations/1", 1, ""},
      {"DELETE", "/folders/5", 2, ""},
      {"DELETE", "/folders/5/items/all", 3, ""},
      {"DELETE", "/hourtemplates/3", 4, ""},
      {"DELETE", "/musictemplates/3", 5, ""},
      {"DELETE", "/transitiontemplates/3", 6, ""},
      {"DELETE", "/storages/2", 7, ""},
      {"DELETE", "/playlists/", 8, ""},
      {"GET", "/pingx", 0, "Invalid document: /pingx"},
      {"GET", "/playlists/2024/3/5", 0, "Invalid document: /playlists/2024/3/5"},
      {"PATCH", "/ping", 0, "Invalid method: PATCH"},
      {"get", "/ping", 0, "Invalid method: get"},
      // Anchored: these once deleted station 1 and updated storage 2.
      {"DELETE", "/stations/1/config/x", 0, "Invalid document: /stations/1/config/x"},
      {"PUT", "/storages/2/x", 0, "Invalid document: /storages/2/x"},
      {"PUT", "/items/abc", 0, "Invalid document: /items/abc"},
      {"POST", "/x/playlistlog/start", 0, "Invalid document: /x/playlistlog/start"},
      {"POST", "/playlistlog/stopped", 0, "Invalid document: /playlistlog/stopped"},
      {"GET", "/searchx", 0, "Invalid document: /searchx"},
      {"GET", "/search/12x", 0, "Invalid document: /search/12x"},
  };
  // Matching needs only the table, with no back end or database, so this test can list paths for
  // records that don't exist.
  const TSQLRouteTable& table = TSQLRouteTable::Standard();
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Path);
    // Match raises for these rows, so there is no result to compare. The expected text
    // distinguishes an unknown method from a known method with an unknown path.
    if (c.Route == 0) {
      EXPECT_EQ(RaisedText<EInvalidRequest>([&] { table.Match(c.Method, c.Path); }), c.Error);
      continue;
    }
    TSQLRouteMatch match = table.Match(c.Method, c.Path);
    EXPECT_EQ(match.Number, c.Route);
    // Route 1 exists under GET, PUT, POST and DELETE, so the number alone doesn't identify a
    // route. The comparison is by characters, not by pointer.
    EXPECT_STREQ(match.Route->Method, c.Method);
  }
  // The groups count from 1 by their opening parenthesis, nested ones included.
  EXPECT_EQ(table.Match("GET", "/search/12").Groups, (std::vector<std::string>{"/search/12", "/12", "12"}));
  // Optional groups that matched nothing stay in the list as empty strings. The hour is group 4
  // with or without the part after it, and a route can read groups 5 and 6 without checking the
  // size.
  EXPECT_EQ(table.Match("GET", "/playlists/2024/3/5/14").Groups,
            (std::vector<std::string>{"/playlists/2024/3/5/14", "2024", "3", "5", "14", "", ""}));
}

// ---- the frame on a SQLite library -----------------------------------------------------------------

class SQLBackendTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared and destroyed in reverse: the library must
  // exist before Connect is called on it and must outlast the back end that uses it.
  TMusicDBFile lib;
  TRef<IDBBackend> backend = MakeRef<TSQLiteDBBackend>(nullptr, lib.Connect(), TDBBackendOptions{});
};

TEST_F(SQLBackendTest, PingAnswersPongAtEveryLevel) {
  for (TDBUserLevel level : {ulReadOnly, ulDJ, ulAdmin}) {
    TRef<IPersistentStorage> reply = Request(backend, "GET", "/ping", level);
    ASSERT_EQ(reply->GetType(), TPersistentType::ptString);
    EXPECT_EQ(reply->AsString()->GetValue(), "pong");
  }
  // This is the level of the loop's last request. Because it is also the highest in the list, the
  // check holds only while ulAdmin stays at the end.
  EXPECT_EQ(backend->GetUserLevel(), ulAdmin);
  EXPECT_TRUE(backend->IsConnectionAlive());
}

TEST_F(SQLBackendTest, StationTextIsConvertedBeforeAnyMatching) {
  // Both requests would also fail in matching, one for its path and one for its method. An
  // EConvertError instead of EInvalidRequest shows that the station was converted first.
  EXPECT_NE(RaisedText<EConvertError>([&] { Request(backend, "GET", "/pingx", ulAdmin, nullptr, "abc"); }), "");
  // Empty station text is an error too; it doesn't fall back to a default station.
  EXPECT_NE(RaisedText<EConvertError>([&] { Request(backend, "PATCH", "/ping", ulAdmin, nullptr, ""); }), "");
}

TEST_F(SQLBackendTest, LevelThenDocumentAreCheckedBeforeTheRouteRuns) {
  // A document that is present but of the wrong kind: the route used below wants an object, and
  // this is a string.
  TRef<IPersistentStorage> text = MakeRef<TPersistentString>("x");
  TRef<IPersistentStorage> object = MakeRef<TPersistentObject>();
  struct TCase {
    TDBUserLevel Level;
    TRef<IPersistentStorage> Document;
    const char* Error;
  };
  const TCase cases[] = {
      // The level comes first: the document is not looked at.
      {ulDJ, nullptr, "You must be Manager to perform this operation"},
      {ulDJ, text, "You must be Manager to perform this operation"},
      {ulManager, nullptr, "Missing upload document"},
      {ulManager, text, "Invalid upload document type"},
      // Past both checks the route runs: this instance has no template classes to make.
      {ulAdmin, object, "The instance has no class factory"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    try {
      // The route is the same for all the cases, so only the level and the document decide where
      // the request stops.
      Request(backend, "PUT", "/hourtemplates/3", c.Level, c.Document);
      // Without this line a request that was answered would pass, since the other checks sit in
      // the handlers.
      ADD_FAILURE() << "answered";
    } catch (const E403& e) {
      // C++ takes the first handler that fits, so the specific classes have to stand before
      // Exception. A refusal for the level is accepted only in the two ulDJ cases.
      EXPECT_EQ(c.Level, ulDJ);
      EXPECT_STREQ(e.what(), c.Error);
    } catch (const EInvalidRequest& e) {
      // EInvalidRequest is accepted only in the last case. The two document errors must arrive as
      // some other class and reach the handler below, or the level comparison fails here.
      EXPECT_EQ(c.Level, ulAdmin);
      EXPECT_STREQ(e.what(), c.Error);
    } catch (const Exception& e) {
      // Only the text is checked here, whatever the class.
      EXPECT_STREQ(e.what(), c.Error);
    }
  }
}

TEST(SQLBackendSchema, OnlyVersion22MakesABackEnd) {
  struct TCase {
    const char* Change;  // SQL run on the new library with sqlite3
    const char* Error;
  };
  // The message depends on the direction: a lower version asks for a newer database, a higher one
  // for newer software. A value that is no number counts as 0 and so gets the database message,
  // while an absent row has an error of its own. The last case writes the value that is already
  // valid and shows that the change itself doesn't cause a failure.
  const TCase cases[] = {
      {"UPDATE config SET value='21' WHERE name='schemaversion'",
       "Invalid schema version (found 21, need 22). Please upgrade your database."},
      {"UPDATE config SET value='23' WHERE name='schemaversion'",
       "Invalid schema version (found 23, need 22). Please upgrade the J&T BRENLO software on this computer."},
      {"UPDATE config SET value='x' WHERE name='schemaversion'",
       "Invalid schema version (found 0, need 22). Please upgrade your database."},
      {"DELETE FROM config WHERE name='schemaversion'", "Unable to retrieve schema version"},
      {"UPDATE config SET value='22' WHERE name='schemaversion'", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Change);
    // A new library for each case, because the change stays in the file.
    TMusicDBFile lib;
    // The change has to be made before the back end is built, since the version is checked during
    // construction.
    SqliteValue(lib.File(), c.Change);
    EXPECT_EQ(RaisedText<EMessage>([&] { MakeRef<TSQLiteDBBackend>(nullptr, lib.Connect(), TDBBackendOptions{}); }),
              c.Error);
  }
}

// ---- a SQLite dialect with routes of the test's own ------------------------------------------------

class TProbeBackend : public TSQLiteDBBackend {
 public:
  // The base class gets this table in place of the standard one, so a path such as /ping has no
  // route here. Routes is static and can be called before the base class is constructed.
  explicit TProbeBackend(const TRef<ISQLConnection>& iConnection)
      : TSQLiteDBBackend(nullptr, iConnection, TDBBackendOptions{}, Routes()) {}

  // Routes call this through a TSQLDBBackend reference, and the override still sees each name. The
  // table itself is made by the base class.
  std::string CreateTemporaryIDTable() override {
    TablesMade.push_back(TSQLiteDBBackend::CreateTemporaryIDTable());
    return TablesMade.back();
  }
  // SQLite lists temporary tables per connection, so the query has to run on the back end's own
  // connection. SqliteValue would open another one and find none of them.
  int TemporaryTables() {
    TRef<ISQLResultSet> rows =
        Prepare("SELECT COUNT(*) FROM sqlite_temp_master WHERE type='table'")->ExecuteQueryPrepared();
    // The cursor must be moved to the first row before a column is read. COUNT always gives one
    // row, and columns count from 1.
    rows->First();
    return rows->GetInt(1);
  }

  std::vector<std::string> TablesMade;
  std::atomic<int> Runs{0};

  // The slow read: it holds until Release, with Entered set once it reads.
  std::mutex GateLock;
  // One condition variable serves both directions, the route reporting its entry and the test
  // releasing it. That is why both sides wait with a predicate.
  std::condition_variable Gate;
  // Both flags are guarded by GateLock and aren't set back, so each probe can hold one read only;
  // a later slow read would pass straight through after Release.
  bool Entered = false, Released = false;
  // The flag changes under the lock, so a waiter can't miss it between testing it and going to
  // sleep. A release that comes before the wait counts as well, because the predicate is tested
  // first.
  void Release() {
    std::lock_guard guard(GateLock);
    Released = true;
    Gate.notify_all();
  }
  // Returns false when the read hasn't started after 60 seconds, so the test fails instead of
  // hanging.
  bool WaitEntered() {
    std::unique_lock guard(GateLock);
    return Gate.wait_for(guard, std::chrono::seconds(60), [&] { return Entered; });
  }

 private:
  // The cast isn't checked at run time. It holds because Routes is private and handed only to this
  // class's own constructor, so these functions run on a TProbeBackend.
  static TProbeBackend& Self(TSQLDBBackend& iBackend) { return static_cast<TProbeBackend&>(iBackend); }

  // Files an item, collects ids in a temporary table, then converts the path's group strictly.
  static void WriteThenConvert(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
    // The conversion comes last on purpose: when it raises, a row and a temporary table already
    // exist and have to be undone. With /probe/tx/abc nothing may remain; with /probe/tx/1 the row
    // is committed.
    iBackend.InTransaction([&] {
      iBackend.Prepare("INSERT INTO item_folders (item, folder) VALUES (1, 1)")->ExecuteUpdatePrepared();
      // A table name can't be bound as a parameter, so it is joined into the statement. It comes
      // from the back end and not from the request.
      const std::string table = iBackend.CreateTemporaryIDTable();
      iBackend.Prepare("INSERT INTO " + table + " SELECT item FROM item_folders")->ExecuteUpdatePrepared();
      TRef<ISQLPreparedStatement> count = iBackend.Prepare("SELECT COUNT(*) FROM items WHERE idx=:idx");
      count->SetIntByName("idx", RequestInt(ioRequest.Group(1)));
      count->ExecuteQueryPrepared();
    });
    // Reached only once the transaction has gone through, so a failed request never carries
    // "done".
    ioRequest.Reply = MakeRef<TPersistentString>("done");
  }
  static void Batch(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
    // Each element of the uploaded array is bound to :item for one run of the statement. The fixed
    // folder 7 lets the test count just these rows.
    iBackend.BatchExecute(iBackend.Prepare("INSERT INTO item_folders (item, folder) VALUES (:item, 7)"),
                          ioRequest.UploadDocument);
  }
  static void AlwaysConflicts(TSQLDBBackend& iBackend, TSQLRequest&) {
    // Counted before the exception, so repeated runs are included.
    ++Self(iBackend).Runs;
    // Each run leaves a table behind when it raises, so the test can see whether the repeats are
    // cleaned up too.
    iBackend.CreateTemporaryIDTable();
    throw ESQLTransactionConflict("database is locked");
  }
  static void ItemSummary(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
    TRef<ISQLPreparedStatement> select =
        iBackend.Prepare("SELECT idx, title, created, updated FROM items WHERE idx=:idx");
    // The route's pattern lets only digits through, but RequestInt can still raise: 2147483648
    // matches \d+ and doesn't fit.
    select->SetIntByName("idx", RequestInt(ioRequest.Group(1)));
    TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
    // First returns false when there is no row. The message repeats the id as it stood in the
    // path.
    if (!rows->First()) throw EInvalidItem("Invalid item ID: " + ioRequest.Group(1));
    TRef<IPersistentObject> entry = MakeRef<TPersistentObject>();
    // The id is read as a 64-bit integer and stored as text, so row 41 gives "41". The two helpers
    // after it take the column number and turn NULL into an empty string.
    SetReplyID(entry, "_id", rows->GetValue(1).AsInt64());
    SetReplyText(entry, "Title", rows, 2);
    SetReplyDateTime(entry, "Created", rows, 3);
    SetReplyDateTime(entry, "Updated", rows, 4);
    ioRequest.Reply = entry;
  }
  // A search that a slow library would make slow: it reads, then holds until the test releases it.
  static void SlowRead(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
    TRef<ISQLResultSet> rows = iBackend.Prepare("SELECT COUNT(*) FROM items")->ExecuteQueryPrepared();
    rows->First();
    const std::string count = rows->GetString(1);
    // Let go before the wait, so the held request doesn't keep a result set open on the file while
    // the other thread writes.
    rows = nullptr;
    TProbeBackend& self = Self(iBackend);
    std::unique_lock guard(self.GateLock);
    // Set only after the query has been read, so the test knows that the search is under way and
    // not just queued.
    self.Entered = true;
    self.Gate.notify_all();
    // The wait gives up GateLock while it sleeps, which lets Release take it. After 60 seconds the
    // route goes on by itself.
    self.Gate.wait_for(guard, std::chrono::seconds(60), [&] { return self.Released; });
    ioRequest.Reply = MakeRef<TPersistentString>(count);
  }
  static const TSQLRouteTable& Routes() {
    // Built once, on first use, and kept until the program ends, so it outlives the back ends that
    // refer to it. Each row gives method, pattern, lowest level, kind of document and function.
    // The play-log route runs the back end's own function, so the slow-read test measures a real
    // write.
    static const TSQLRouteTable table({
        {"GET", R"(^/probe/slow$)", std::nullopt, TSQLRouteDocument::None, SlowRead},
        {"POST", R"(^/playlistlog/start$)", ulStudio, TSQLRouteDocument::Object, PostPlayLogStartRoute},
        {"POST", R"(^/probe/tx/(\S+)$)", ulManager, TSQLRouteDocument::None, WriteThenConvert},
        {"POST", R"(^/probe/batch$)", ulManager, TSQLRouteDocument::Array, Batch},
        {"GET", R"(^/probe/conflict$)", std::nullopt, TSQLRouteDocument::None, AlwaysConflicts},
        {"GET", R"(^/probe/item/(\d+)$)", std::nullopt, TSQLRouteDocument::None, ItemSummary},
    });
    return table;
  }
};

class SQLBackendFrameTest : public ::testing::Test {
 protected:
  TMusicDBFile lib;
  TRef<TProbeBackend> probe = MakeRef<TProbeBackend>(lib.Connect());
  // A second reference to the same object: requests go through the interface as a caller would
  // send them, while probe reaches the counters and the gate.
  TRef<IDBBackend> backend{probe.Get()};
};

TEST_F(SQLBackendFrameTest, AFailingRouteLeavesNoTableNoWriteAndNoLock) {
  // The text "abc" fits the pattern \S+, so the request passes matching and fails only inside the
  // transaction.
  EXPECT_NE(RaisedText<EConvertError>([&] { Request(backend, "POST", "/probe/tx/abc"); }), "");
  ASSERT_EQ(probe->TablesMade.size(), 1u);
  // The name is "temp" followed by 16 upper-case hexadecimal digits.
  EXPECT_TRUE(std::regex_match(probe->TablesMade[0], std::regex("^temp[0-9A-F]{16}$"))) << probe->TablesMade[0];
  EXPECT_EQ(probe->TemporaryTables(), 0);
  EXPECT_EQ(SqliteValue(lib.File(), "SELECT COUNT(*) FROM item_folders"), "0");
  // The lock is free: another thread gets its request answered.
  std::future<std::string> other = std::async(std::launch::async, [&] {
    // Sent from another thread because a lock that its owner may take again would let this thread
    // through even if it had been left held.
    return Request(backend, "POST", "/probe/tx/1")->AsString()->GetValue();
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(other.get(), "done");
  EXPECT_EQ(probe->TemporaryTables(), 0);
  // Exactly one row: the second request's write is there and the first one's is not.
  EXPECT_EQ(SqliteValue(lib.File(), "SELECT COUNT(*) FROM item_folders"), "1");
  ASSERT_EQ(probe->TablesMade.size(), 2u);
  // A new name is made for each table, even though the earlier table is already gone.
  EXPECT_NE(probe->TablesMade[0], probe->TablesMade[1]);
}

TEST_F(SQLBackendFrameTest, BatchExecuteWritesAllElementsOrNone) {
  struct TCase {
    const char* Document;
    const char* Count;
  };
  // A bad element rolls back the elements before it.
  for (const TCase& c : {TCase{R"(["1","2","x"])", "0"}, TCase{R"(["1",2])", "0"}, TCase{R"(["1","2","3"])", "3"}}) {
    SCOPED_TRACE(c.Document);
    try {
      // The exception of a bad batch is swallowed, as the row count below is the check. In the
      // second document the number 2 is refused because it isn't text. The good batch has to stay
      // last: the library is shared by the cases, and its 3 rows would spoil the counts of 0.
      Request(backend, "POST", "/probe/batch", ulManager, PersistentFromJSON(c.Document));
    } catch (const Exception&) {
    }
    EXPECT_EQ(SqliteValue(lib.File(), "SELECT COUNT(*) FROM item_folders WHERE folder=7"), c.Count);
  }
}

TEST_F(SQLBackendFrameTest, AConflictRunsTheRouteAgainThreeTimesThenPassesOn) {
  EXPECT_EQ(RaisedText<ESQLTransactionConflict>([&] { Request(backend, "GET", "/probe/conflict"); }),
            "database is locked");
  // The first run plus the repeats, so three retries make four runs. After the last one the
  // exception reaches the caller unchanged.
  EXPECT_EQ(probe->Runs.load(), 1 + TSQLDBBackend::kConflictRetries);
  // Every run made a table of its own, so none may be left over from the repeats either.
  EXPECT_EQ(probe->TemporaryTables(), 0);
}

// Reads run on a connection of their own per thread, without the update lock: a search held up in
// the middle delays no play-log write.
TEST_F(SQLBackendFrameTest, ASlowReadHoldsUpNoWrite) {
  // Atomic because the connection is opened on the thread that makes the request, while the test
  // reads the count on its own.
  std::atomic<int> opened{0};
  // Set before any request is sent, so the first read already gets a connection of its own. The
  // function uses local variables by reference, and both threads must be done with it before the
  // test returns.
  probe->SetReaderConnections([&] {
    ++opened;
    return lib.Connect();
  });
  std::future<std::string> search =
      std::async(std::launch::async, [&] { return Request(backend, "GET", "/probe/slow")->AsString()->GetValue(); });
  // The write must not start before the search is in the middle of its run, or it could finish
  // first and prove nothing.
  ASSERT_TRUE(probe->WaitEntered());
  const auto start = std::chrono::steady_clock::now();
  std::future<void> write = std::async(std::launch::async, [&] {
    Request(backend, "POST", "/playlistlog/start", ulStudio,
            PersistentFromJSON(R"({"Time": "2015-02-20T14:03:00", "Station": "1", "Item": "17", "PlaybackID": "p1"})"));
  });
  // 30 seconds is less than the 60 after which SlowRead lets itself go. A write stuck behind the
  // search is therefore noticed while the search is still held.
  const bool written = write.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(written) << "the write waited for the search";
  // A wait of zero seconds only asks for the state. Not being ready here means the write got
  // through during the search, not after it.
  EXPECT_NE(search.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the search is still held";
  // For information only: no limit is set on the time, which would depend on the machine.
  std::printf("play-log write while a search was held: %.1f ms\n",
              std::chrono::duration<double, std::milli>(took).count());
  // Must come before search.get(), which would otherwise block until the route's own time limit.
  probe->Release();
  // A new library has no items, so the count is "0".
  EXPECT_EQ(search.get(), "0");
  // get() passes on an exception raised by the write, which being ready alone would not show.
  if (written) write.get();
  EXPECT_EQ(SqliteValue(lib.File(), "SELECT uniqueid FROM playlistlog"), "p1");
  // The write used the main connection; had it asked for a reader connection too, the count would
  // be 2.
  EXPECT_EQ(opened.load(), 1) << "one reader connection, for the searching thread";
}

TEST_F(SQLBackendFrameTest, RepliesCarryIdsAsTextAndDateTimesAsISOText) {
  // The row has a NULL title and no updated value, and its time has a space and milliseconds, so
  // one reply covers both empty cases and the date conversion.
  SqliteValue(lib.File(), "INSERT INTO items (idx, title, created) VALUES (41, NULL, '2024-03-05 14:07:09.000')");
  TRef<IPersistentObject> reply = Request(backend, "GET", "/probe/item/41")->AsObject();
  // The type is checked separately, because the text "41" alone need not prove that the value is
  // stored as a string.
  EXPECT_EQ(reply->GetValue("_id")->GetType(), TPersistentType::ptString);
  EXPECT_EQ(reply->FindString("_id", "?"), "41");
  // "?" would come back if the key were absent. An empty string means that the key is in the reply
  // and the column was NULL.
  EXPECT_EQ(reply->FindString("Title", "?"), "");
  EXPECT_EQ(reply->FindString("Created", "?"), "2024-03-05T14:07:09");
  EXPECT_EQ(reply->FindString("Updated", "?"), "");
  EXPECT_EQ(RaisedText<EInvalidItem>([&] { Request(backend, "GET", "/probe/item/42"); }), "Invalid item ID: 42");
}

TEST_F(SQLBackendFrameTest, FilenamesOfAStorageComeAsParallelLists) {
  // Names and ids run in opposite orders here: a.mp3 is item 2 and b.mp3 is item 1. The expected
  // "2,1" shows that the ids follow the sorted names, and c.mp3 is left out as part of storage 2.
  SqliteValue(lib.File(),
              "INSERT INTO items (idx, storage, filename) VALUES (1, 1, 'b.mp3'), (2, 1, 'a.mp3'), (3, 2, 'c.mp3')");
  TRef<IStrings> names, ids;
  probe->GetFilenamesForStorage("1", names, ids);
  ASSERT_TRUE(names && ids);
  EXPECT_EQ(names->Join(","), "a.mp3,b.mp3");
  EXPECT_EQ(ids->Join(","), "2,1");
  // Both lists are still filled from the call before. The two checks below show that a failed call
  // clears them, so a caller can't go on with old names.
  EXPECT_NE(RaisedText<EConvertError>([&] { probe->GetFilenamesForStorage("x", names, ids); }), "");
  EXPECT_FALSE(names);
  EXPECT_FALSE(ids);
}

// ---- conversions ------------------------------------------------------------------------------------

TEST(RequestValues, HourPathsAndDocumentIntegersAreCheckedStrictly) {
  struct TCase {
    const char* Path[4];
    const char* Error;  // "range", "convert" or "" for a slot
  };
  // Two kinds of failure are kept apart. Text that is no integer, a number too large for one, and
  // a day or hour that doesn't exist raise EConvertError. The year 70000 and the month -1 are
  // readable integers and raise ERangeError.
  const TCase cases[] = {
      {{"2024", "3", "5", "14"}, ""},
      {{"2015", "2", "30", "14"}, "convert"},
      {{"2024", "3", "5", "24"}, "convert"},
      {{"2024", "3", "x", "14"}, "convert"},
      {{"2024", "3", "5", "99999999999"}, "convert"},
      {{"70000", "1", "1", "0"}, "range"},
      {{"2024", "-1", "5", "14"}, "range"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Path[0]) + "/" + c.Path[1] + "/" + c.Path[2] + "/" + c.Path[3]);
    // Wrapped in a lambda so that the call is made inside the assertion that expects its result. A
    // row without an error is compared with 5 March 2024, 14:00, so another good row would need an
    // expected value of its own.
    auto slot = [&] { return RequestHourSlot(c.Path[0], c.Path[1], c.Path[2], c.Path[3]); };
    if (std::string(c.Error) == "range")
      EXPECT_THROW(slot(), ERangeError);
    else if (std::string(c.Error) == "convert")
      EXPECT_THROW(slot(), EConvertError);
    else
      EXPECT_DOUBLE_EQ(slot(), EncodeDate(2024, 3, 5) + EncodeTime(14, 0, 0, 0));
  }

  // The values sit at the edges of a 32-bit integer: 2147483647 is the largest that fits, "big" is
  // one above it and "low" is one below the smallest.
  TRef<IPersistentObject> document =
      PersistentFromJSON(R"({"big": 2147483648, "max": 2147483647, "low": -2147483649})")->AsObject();
  // A number out of range raises even though a default is given. The default is used only for a
  // name that isn't in the document, as with 7 below.
  EXPECT_THROW(DocumentInteger(document, "big", 0), ERangeError);
  EXPECT_THROW(DocumentInteger(document, "low", 0), ERangeError);
  EXPECT_EQ(DocumentInteger(document, "max", 0), 2147483647);
  EXPECT_EQ(DocumentInteger(document, "missing", 7), 7);

  EXPECT_EQ(RequestInt("-12"), -12);
  EXPECT_EQ(RequestInt("+12"), 12);
  // The whole text must be a decimal integer: empty text, a fraction, a leading space, a
  // hexadecimal prefix and a lone sign are refused, as is the first value above the 32-bit
  // maximum.
  for (const char* bad : {"", "1.5", " 1", "0x10", "2147483648", "-"}) EXPECT_THROW(RequestInt(bad), EConvertError) << bad;
  // The variant with a default swallows the conversion error that RequestInt would raise for the
  // same text.
  EXPECT_EQ(RequestIntDef("abc", 5), 5);
}

// ---- PostgreSQL ------------------------------------------------------------------------------------

TEST(SQLBackendOnServer, ConnectionIsNoLongerAliveOnceItsSessionEnds) {
  TMusicDBOnServer db("alive");
  ASSERT_TRUE(db.Ready()) << db.Error();
  TRef<IDBBackend> backend = MakeRef<test::TPostgreSQLTestBackend>(nullptr, db.Connect());
  // The request shows that the session works before it is ended, so the later false can't come
  // from a connection that never worked.
  EXPECT_EQ(Request(backend, "GET", "/ping")->AsString()->GetValue(), "pong");
  EXPECT_TRUE(backend->IsConnectionAlive());
  // The condition on datname keeps sessions in other databases running, and the one on pid spares
  // the psql session that runs this statement.
  test::TProgramResult r = db.Psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname='" +
                                   db.Name() + "' AND pid <> pg_backend_pid()");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The back end did nothing between the two checks, so the end of the session has to be noticed
  // by the check itself.
  EXPECT_FALSE(backend->IsConnectionAlive());
}

// Two writers that both read the whole play log and then add to it: under serializable isolation one
// of them loses and runs again.
struct TConflictProbe {
  std::mutex Mutex;
  std::condition_variable Arrived;
  // Guarded by Mutex. Runs is counted outside that lock and is atomic for this reason.
  int Readers = 0;
  std::atomic<int> Runs{0};
};
// Route functions get only the back end and the request, so the shared state is reached through a
// global. It is set before the writers start and cleared after both have finished.
TConflictProbe* gConflictProbe = nullptr;

void ReadThenWriteLog(TSQLDBBackend& iBackend, TSQLRequest& ioRequest) {
  // Each writer has a thread of its own, so each has its own flag. It stays true when the route
  // runs again, and a retry neither counts as another reader nor waits.
  thread_local bool waited = false;
  ++gConflictProbe->Runs;
  iBackend.InTransaction([&] {
    // The count isn't used; the read is what matters. Each transaction has read the log without
    // the other's row, so once both have written, no serial order explains the result and
    // PostgreSQL ends one of them.
    iBackend.Prepare("SELECT COUNT(*) FROM playlistlog")->ExecuteQueryPrepared();
    if (!waited) {
      // The first run of each request waits until the other one has read too.
      waited = true;
      // The lock covers only the meeting of the two readers and is released before the insert, so
      // it doesn't put the writes in order.
      std::unique_lock lock(gConflictProbe->Mutex);
      ++gConflictProbe->Readers;
      gConflictProbe->Arrived.notify_all();
      gConflictProbe->Arrived.wait_for(lock, std::chrono::seconds(30), [] { return gConflictProbe->Readers >= 2; });
    }
    TRef<ISQLPreparedStatement> insert =
        iBackend.Prepare("INSERT INTO playlistlog (starttime, station, studio, item) "
                         "VALUES (CURRENT_TIMESTAMP, :station, :studio, 1)");
    insert->SetIntByName("station", ioRequest.Station);
    // The value comes from the "studio=A" or "studio=B" entry in the request's parameters and
    // tells the two rows apart.
    insert->SetStringByName("studio", ioRequest.Parameter("studio"));
    insert->ExecuteUpdatePrepared();
  });
}

TEST(SQLBackendOnServer, ConflictingWritersBothSucceedAfterARetry) {
  TMusicDBOnServer db("retry");
  ASSERT_TRUE(db.Ready()) << db.Error();
  // The first item of the new library, which the route's inserts name as item 1.
  ASSERT_EQ(db.Psql("INSERT INTO items (title) VALUES ('played')").exitCode, 0);
  static const TSQLRouteTable routes({{"POST", "^/log$", std::nullopt, TSQLRouteDocument::None, ReadThenWriteLog}});
  TConflictProbe probe;
  gConflictProbe = &probe;
  auto write = [&](const std::string& iStudio) {
    // Each writer has its own back end and connection. Two database sessions are needed for a
    // conflict, and one shared back end would have only one for its writes.
    TRef<IDBBackend> backend = MakeRef<test::TPostgreSQLTestBackend>(nullptr, db.Connect(), routes);
    backend->ProcessRequest("POST", "/log", "1", ulStudio, nullptr, nullptr, NewStrings({"studio=" + iStudio}),
                            nullptr);
  };
  std::future<void> a = std::async(std::launch::async, write, "A");
  std::future<void> b = std::async(std::launch::async, write, "B");
  // get() raises again whatever the request raised, so a conflict that outlasted the retries would
  // show up here.
  EXPECT_NO_THROW(a.get());
  EXPECT_NO_THROW(b.get());
  gConflictProbe = nullptr;
  // Two first runs and at least one more.
  EXPECT_GE(probe.Runs.load(), 3);
  // Sorted, so the text doesn't depend on which writer won. Each studio appears once: the losing
  // run's insert was rolled back and only its repeat remained.
  test::TProgramResult r = db.Psql("SELECT string_agg(studio, ',' ORDER BY studio) FROM playlistlog");
  EXPECT_EQ(r.out, "A,B\n") << r.err;
}

// ---- the tool --------------------------------------------------------------------------------------

TEST(DBRequestTool, PrintsTheReplyAsJSONAndFailuresWithTheirClass) {
  TMusicDBFile lib;
  test::TProgramResult ping = test::RunProgram({TARVOK_DBREQ, "--sqlite", lib.File(), "GET", "/ping"});
  ASSERT_EQ(ping.exitCode, 0) << ping.err;
  const std::string replyFile = lib.Folder() + "/reply.json";
  std::ofstream(replyFile) << ping.out;
  // With -r jq prints a string without quotes, so "pong" here shows that the tool's output was
  // valid JSON and held a string.
  test::TProgramResult jq = test::RunProgram({"jq", "-r", ".", replyFile});
  ASSERT_TRUE(jq.started) << "jq is missing (scripts/install-deps installs it)";
  EXPECT_EQ(jq.out, "pong\n");

  // The document is a proper object and the path has a route, which leaves the level as the only
  // reason to refuse.
  test::TProgramResult denied = test::RunProgram(
      {TARVOK_DBREQ, "--sqlite", lib.File(), "--level", "DJ", "--doc", R"({"Title":"x"})", "PUT", "/items/5"});
  EXPECT_EQ(denied.exitCode, 1);
  // Failures go to the error output as class, colon and message, with exit code 1. The whole line
  // is compared, so a script can rely on its form.
  EXPECT_EQ(denied.err, "E403: You must be Manager to perform this operation\n");
  // The extra a=1 doesn't become part of the path: the message names /pingx alone.
  test::TProgramResult unknown = test::RunProgram({TARVOK_DBREQ, "--sqlite", lib.File(), "GET", "/pingx", "a=1"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err, "EInvalidRequest: Invalid document: /pingx\n");
  // A password on the command line is refused before anything connects.
  test::TProgramResult password =
      test::RunProgram({TARVOK_DBREQ, "--pg", "Server=127.0.0.1;Password=secret", "GET", "/ping"});
  EXPECT_EQ(password.exitCode, 1);
  EXPECT_EQ(password.err, "Exception: Give the password in PGPASSWORD, not on the command line\n");
}

TEST(DBRequestTool, ReachesAServerWithThePasswordFromTheEnvironment) {
  TMusicDBOnServer db("tool");
  ASSERT_TRUE(db.Ready()) << db.Error();
  const test::TPostgresServer& pg = test::TPostgresServer::Shared();
  // The environment for the tool is a full copy of this process's own, up to the null pointer that
  // ends environ, with the password added. The tool so keeps settings such as PATH.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("PGPASSWORD=" + test::TPostgresServer::Password());
  // The connection text holds server, port, database and user, but no password. A successful reply
  // therefore shows that the tool took it from PGPASSWORD.
  test::TProgramResult ping = test::RunProgram(
      {TARVOK_DBREQ, "--pg",
       "Server=127.0.0.1;Port=" + std::to_string(pg.Port()) + ";Database=" + db.Name() +
           ";User_Name=" + test::TPostgresServer::User(),
       "GET", "/ping"},
      {.env = env});
  EXPECT_EQ(ping.exitCode, 0) << ping.err;
  // The quotes belong to the output, because the reply is printed as a JSON string.
  EXPECT_EQ(ping.out, "\"pong\"\n");
}

}  // namespace
}  // namespace tarvok
