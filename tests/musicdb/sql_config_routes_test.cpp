// The configuration routes of the SQL back end, each case on SQLite and on PostgreSQL: the
// database's and the stations' configuration, stations, storages, the folder tree with its
// configuration and items, artist groups, the user level of each writing route, and bad documents
// and ids that leave the database as it was. sqlite3 or psql reads what the routes wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "musicdb/postgresql_db_backend.h"
#include "musicdb/sql_db_backend.h"
#include "musicdb/sqlite_db_backend.h"
#include "platform/exceptions.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

using TConfigInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

// The parameter of the suite: each test below runs once per value.
enum class TConfigDialect { SQLite, PostgreSQL };

// The returned text becomes part of the test's name, where googletest accepts only letters, digits
// and underscores.
std::string ConfigDialectName(const ::testing::TestParamInfo<TConfigDialect>& iInfo) {
  return iInfo.param == TConfigDialect::SQLite ? "SQLite" : "PostgreSQL";
}

TRef<IPersistentStorage> Doc(const std::string& iJSON) { return PersistentFromJSON(iJSON); }
// The JSON text as the value tree writes it (members in its own order).
std::string ConfigCanon(const std::string& iJSON) { return PersistentFromJSON(iJSON)->AsJSon(false, false); }

// Exactly one of file and server is set after SetUp, and the tests use "if (file)" to tell SQLite
// from PostgreSQL. The requests go through backend, while Peer reads the same database with a
// separate program.
class ConfigRoutesTest : public ::testing::TestWithParam<TConfigDialect> {
 protected:
  void SetUp() override {
    if (GetParam() == TConfigDialect::SQLite) {
      file = std::make_unique<test::TMusicDBFile>();
      backend = TRef<TSQLDBBackend>(MakeRef<TSQLiteDBBackend>(env.Data(), file->Connect(), TDBBackendOptions{}).Get());
    } else {
      server = std::make_unique<test::TMusicDBOnServer>("config");
      // A database that could not be made ends SetUp here, and googletest then skips the test
      // body, which would otherwise use a null back end.
      ASSERT_TRUE(server->Ready()) << server->Error();
      backend =
          TRef<TSQLDBBackend>(MakeRef<TPostgreSQLDBBackend>(env.Data(), server->Connect(), TDBBackendOptions{}).Get());
    }
  }

  // The rows as the other client prints them: one line per row, "|" between columns.
  std::string Peer(const std::string& iSQL) {
    // Both programs print rows as "a|3" lines and NULL as nothing, so one expected text serves
    // both dialects. Several statements in one call are passed on as they are.
    test::TProgramResult r = file ? test::RunProgram({"sqlite3", file->File(), iSQL}) : server->Psql(iSQL);
    EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The defaults are an administrator on station 1 without document or parameters, so a test names
  // only what it is about.
  TRef<IPersistentStorage> Request(const std::string& iMethod, const std::string& iURL,
                                   const TRef<IPersistentStorage>& iDocument = nullptr, TDBUserLevel iLevel = ulAdmin,
                                   const std::vector<std::string>& iParameters = {}, const std::string& iStation = "1") {
    return backend->ProcessRequest(iMethod, iURL, iStation, iLevel, nullptr, iDocument, NewStrings(iParameters), nullptr);
  }
  // Reads at the lowest level, ulReadOnly. Each use therefore also shows that the route may be
  // read by anyone, and secrets in configuration values come back blanked.
  std::string JSON(const std::string& iURL, const std::vector<std::string>& iParameters = {},
                   const std::string& iStation = "1") {
    return Request("GET", iURL, nullptr, ulReadOnly, iParameters, iStation)->AsJSon(false, false);
  }
  // The exception's text when the call raises E, "" when it raises nothing.
  template <class E = Exception>
  static std::string Raised(const std::function<void()>& iCall) {
    // Only E and classes derived from it are caught. An exception of another type leaves the
    // function and fails the test, so Raised<E404> checks the type together with the text.
    try {
      iCall();
    } catch (const E& e) {
      return e.what();
    }
    return "";
  }

  // The order of the members matters on destruction: the back end goes first, then the database it
  // is connected to, and the instance last.
  TConfigInstance env;
  std::unique_ptr<test::TMusicDBFile> file;
  std::unique_ptr<test::TMusicDBOnServer> server;
  TRef<TSQLDBBackend> backend;
};

INSTANTIATE_TEST_SUITE_P(Dialects, ConfigRoutesTest,
                         ::testing::Values(TConfigDialect::SQLite, TConfigDialect::PostgreSQL), ConfigDialectName);

// ---- configuration -------------------------------------------------------------------------------

TEST_P(ConfigRoutesTest, ConfigurationValues) {
  // A new database holds only this one value, which the later counts and the secrets test rely on.
  EXPECT_EQ(JSON("/config/"), ConfigCanon(R"({"schemaversion":"22"})"));
  // A missing value is empty text, not null.
  EXPECT_EQ(JSON("/config/missing"), ConfigCanon(R"("")"));

  Request("POST", "/config", Doc(R"({"a":"1","b":"2"})"));
  // A second POST merges: "a" changes to 3 and "b", which it does not name, keeps its 2.
  Request("POST", "/config", Doc(R"({"a":"3"})"));
  EXPECT_EQ(Peer("SELECT name, value FROM config WHERE name IN ('a', 'b') ORDER BY name"), "a|3\nb|2");
  EXPECT_EQ(JSON("/config/b"), ConfigCanon(R"("2")"));

  // A member that is no string, or no member at all, writes nothing.
  EXPECT_THROW(Request("POST", "/config", Doc(R"({"c":"1","d":2})")), EInvalidRequest);
  // The valid "c" stands before the bad "d", so a route that wrote while still checking would
  // leave a row behind.
  EXPECT_THROW(Request("POST", "/config", Doc(R"({"c":"1","d":{"x":"y"}})")), EInvalidRequest);
  EXPECT_THROW(Request("POST", "/config", Doc("{}")), Exception);
  // The three rows are schemaversion, a and b; none of the refused documents added its "c".
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM config"), "3");
}

// ---- stations ------------------------------------------------------------------------------------

TEST_P(ConfigRoutesTest, StationsAndTheirValues) {
  EXPECT_EQ(Request("POST", "/stations/", Doc(R"({"Name":"Second"})"))->AsJSon(false, false),
            ConfigCanon(R"({"_id":"2","Name":"Second"})"));
  // A document without Name makes a station with an empty name, and its unknown member is not
  // echoed in the reply.
  EXPECT_EQ(Request("POST", "/stations/", Doc(R"({"Other":"x"})"))->AsJSon(false, false), ConfigCanon(R"({"_id":"3","Name":""})"));
  Request("PUT", "/stations/2", Doc(R"({"Name":"Zwei"})"));
  EXPECT_EQ(JSON("/stations/"),
            ConfigCanon(R"([{"_id":"1","Name":"Default"},{"_id":"2","Name":"Zwei"},{"_id":"3","Name":""}])"));
  EXPECT_EQ(Raised<E404>([&] { Request("PUT", "/stations/9", Doc(R"({"Name":"Lost"})")); }), "Invalid ID: 9");
  // The id does not fit in 32 bits and must fail as a conversion, not as an unknown station.
  EXPECT_THROW(Request("PUT", "/stations/99999999999", Doc(R"({"Name":"Lost"})")), EConvertError);
  // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1 and name a different folder.
  EXPECT_THROW(Request("DELETE", "/folders/4294967297"), EConvertError);

  Request("PUT", "/stations/2/config/Logo", Doc(R"("logo.png")"));
  Request("PUT", "/stations/2/config/Jingle", Doc(R"("j")"));
  // Writing the same name twice must replace the value. The query below finds one Jingle row
  // holding "k", not two rows.
  Request("PUT", "/stations/2/config/Jingle", Doc(R"("k")"));
  EXPECT_EQ(JSON("/stations/2/config/Jingle"), ConfigCanon(R"("k")"));
  EXPECT_EQ(Peer("SELECT station, name, value FROM station_config ORDER BY name"), "2|Jingle|k\n2|Logo|logo.png");
  // An empty value removes it.
  Request("PUT", "/stations/2/config/Logo", Doc(R"("")"));
  EXPECT_EQ(JSON("/stations/2/config/Logo"), ConfigCanon(R"("")"));
  // The removed value is absent from the list, while a direct read of it gives empty text, the
  // same as for a name that was never set.
  EXPECT_EQ(JSON("/stations/2/config/"), ConfigCanon(R"({"Jingle":"k"})"));
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM station_config WHERE name='Logo'"), "0");
  // Station 1 has no values of its own and must not show those of station 2.
  EXPECT_EQ(JSON("/stations/1/config/"), "{}");
}

TEST_P(ConfigRoutesTest, DeletingAStationRemovesItsRowsOnly) {
  Request("POST", "/stations/", Doc(R"({"Name":"Second"})"));
  // The counting query goes through these tables in this order, so a wrong digit in its result
  // points to the table at that position.
  const char* const tables[] = {"folder_config", "template_assignment", "musictemplate_assignment",
                                "transitiontemplate_assignment", "playlist_attributes", "playlist",
                                "item_restrictions", "station_config"};
  // The folder, templates and item that the rows name.
  Request("POST", "/folders/", Doc(R"({"Name":"A"})"));
  // These are the first rows of their tables, so each gets idx 1, the number the rows below refer
  // to.
  Peer("INSERT INTO items (title) VALUES ('a'); INSERT INTO templates (name) VALUES ('h'); "
       "INSERT INTO musictemplates (name) VALUES ('m'); INSERT INTO transitiontemplates (name) VALUES ('t')");
  // Both stations get one row in each table. The rows of station 1 are there to show that the
  // delete does not reach beyond its own station.
  for (const char* station : {"1", "2"}) {
    const std::string s = station;
    Peer("INSERT INTO folder_config (station, folder, name, value) VALUES (" + s + ", 1, 'a', 'b');"
         "INSERT INTO template_assignment (station, subplaylist, weekday, hour, template) VALUES (" + s + ", 0, 1, 2, 1);"
         "INSERT INTO musictemplate_assignment (station, subplaylist, weekday, hour, template) VALUES (" + s + ", 0, 1, 2, 1);"
         "INSERT INTO transitiontemplate_assignment (station, subplaylist, weekday, hour, template) VALUES (" + s +
         ", 0, 1, 2, 1);"
         "INSERT INTO playlist_attributes (station, slot, name, value) VALUES (" + s + ", '2024-01-01 10:00:00', 'a', 'b');"
         "INSERT INTO playlist (station, subplaylist, slot, pos, item) VALUES (" + s + ", 0, '2024-01-01 10:00:00', 0, 1);"
         "INSERT INTO item_restrictions (item, station, hours) VALUES (1, " + s + ", '1');"
         "INSERT INTO station_config (station, name, value) VALUES (" + s + ", 'a', 'b');");
  }
  // One digit per table, the stations last.
  auto counts = [&](const std::string& iStation) {
    // Builds one expression from nine counts joined as text. The casts are needed because
    // PostgreSQL has no || for two integers. The digits stay aligned only while each count is
    // below ten.
    std::string sql = "SELECT ";
    for (const char* table : tables)
      sql += std::string("CAST((SELECT COUNT(*) FROM ") + table + " WHERE station=" + iStation + ") AS VARCHAR) || ";
    return Peer(sql + "CAST((SELECT COUNT(*) FROM stations WHERE idx=" + iStation + ") AS VARCHAR)");
  };
  // Eight tables and the station itself, one row in each, give nine ones.
  EXPECT_EQ(counts("1"), "111111111");
  EXPECT_EQ(counts("2"), "111111111");
  // Only the station itself: the pattern is anchored.
  EXPECT_THROW(Request("DELETE", "/stations/2/config/a"), EInvalidRequest);
  EXPECT_EQ(counts("2"), "111111111");
  // What was played and what was sold outlive no station silently: the delete is refused whole.
  const struct {
    std::string Rows, Undo, Refusal;
  } kept[] = {
      {"INSERT INTO playlistlog (starttime, station, item) VALUES ('2024-01-01 10:00:00', 2, 1)",
       "DELETE FROM playlistlog", "The station cannot be removed because its playback history is kept."},
      {"INSERT INTO item_campaigns (item, campaign) VALUES (1, 1); "
       "INSERT INTO item_campaign_stations (item, campaign, station) VALUES (1, 1, 2)",
       "DELETE FROM item_campaign_stations; DELETE FROM item_campaigns",
       "The station cannot be removed because advertising campaigns are booked on it."},
  };
  // Each round undoes its rows, so the next refusal has only its own cause and the final delete is
  // not blocked.
  for (const auto& k : kept) {
    Peer(k.Rows);
    EXPECT_EQ(Raised<EInvalidRequest>([&] { Request("DELETE", "/stations/2"); }), k.Refusal);
    // A refusal must come before any row is removed, or take the removals back: the nine ones are
    // still complete.
    EXPECT_EQ(counts("2"), "111111111") << k.Refusal;
    Peer(k.Undo);
  }
  Request("DELETE", "/stations/2");
  // Nine zeros: the station's rows are gone from the eight tables and the station with them.
  EXPECT_EQ(counts("2"), "000000000");
  EXPECT_EQ(counts("1"), "111111111");
}

// ---- storages ------------------------------------------------------------------------------------

TEST_P(ConfigRoutesTest, Storages) {
  // The reply is the sent document with the new _id added, so even the unknown "Extra" comes back.
  // The list further down shows that it was not stored.
  EXPECT_EQ(Request("POST", "/storages/",
                    Doc(R"({"Name":"Main","Description":"d","DefaultLocation":"/srv","ImportFolder":"/in","Extra":[1]})"))
                ->AsJSon(false, false),
            ConfigCanon(R"({"Name":"Main","Description":"d","DefaultLocation":"/srv","ImportFolder":"/in","Extra":[1],"_id":"1"})"));
  Request("POST", "/storages/", Doc(R"({"Name":"Spare"})"));
  // Two items in storage 1 give it the ItemCount of 2 expected below, and later make the route
  // refuse to delete it.
  Peer("INSERT INTO items (idx, title, storage) VALUES (1, 'a', 1), (2, 'b', 1)");
  EXPECT_EQ(JSON("/storages/"),
            ConfigCanon(R"([{"_id":"1","Name":"Main","Description":"d","DefaultLocation":"/srv","ImportFolder":"/in","ItemCount":2},)"
            R"({"_id":"2","Name":"Spare","Description":"","DefaultLocation":"","ImportFolder":"","ItemCount":0}])"));
  EXPECT_EQ(JSON("/storages/2"),
            ConfigCanon(R"({"_id":"2","Name":"Spare","Description":"","DefaultLocation":"","ImportFolder":"","ItemCount":0})"));
  // Reading and changing an unknown storage answer alike, with E404 and the same text.
  EXPECT_EQ(Raised<E404>([&] { JSON("/storages/9"); }), "Invalid storage ID");
  EXPECT_EQ(Raised<E404>([&] { Request("PUT", "/storages/9", Doc(R"({"Name":"x"})")); }), "Invalid storage ID");

  // Members left out become empty.
  Request("PUT", "/storages/1", Doc(R"({"Name":"Renamed","ImportFolder":"/new"})"));
  // PUT replaces the whole row: the description "d" and the location "/srv" were not sent again
  // and are now empty, which shows as three bars in a row.
  EXPECT_EQ(Peer("SELECT name, description, defaultLocation, importfolder FROM storages WHERE idx=1"),
            "Renamed|||/new");

  EXPECT_EQ(Raised<EInvalidRequest>([&] { Request("DELETE", "/storages/1"); }),
            "The storage cannot be removed because it is in use.");
  // Text that is no number fails in the conversion, before the route could look for such a
  // storage.
  EXPECT_THROW(Request("DELETE", "/storages/abc"), EConvertError);
  Request("DELETE", "/storages/2");
  EXPECT_EQ(Peer("SELECT idx FROM storages"), "1");
}

// ---- folders -------------------------------------------------------------------------------------

TEST_P(ConfigRoutesTest, FolderTreeAndLevels) {
  // "root", "0" and text that is no number all make a top-level folder.
  EXPECT_EQ(Request("POST", "/folders/", Doc(R"({"Name":"Rock","Parent":"root"})"))->AsJSon(false, false),
            ConfigCanon(R"({"_id":"1","Parent":"root","Name":"Rock"})"));
  // The ids follow the order of the requests: Rock 1, beta 2, Alpha 3, Sub 4 and Deep 5. Sub lies
  // in Rock and Deep in Sub.
  Request("POST", "/folders/", Doc(R"({"Name":"beta","Parent":"0"})"));
  Request("POST", "/folders/", Doc(R"({"Name":"Alpha","Parent":"abc"})"));
  Request("POST", "/folders/", Doc(R"({"Name":"Sub","Parent":"1"})"));
  Request("POST", "/folders/", Doc(R"({"Name":"Deep","Parent":"4"})"));
  // Counted as NULL parents, which shows that the three spellings of "no parent" are stored in the
  // same way. Rock, beta and Alpha are the three.
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM folders WHERE parent IS NULL"), "3");
  // A folder whose parent is gone appears nowhere.
  Peer("INSERT INTO folders (idx, parent, name) VALUES (50, 99, 'Orphan')");

  TRef<IPersistentArray> top = Request("GET", "/folders/", nullptr, ulReadOnly, {"parent=root"})->AsArray();
  std::vector<std::string> names;
  for (int i = 0; i < top->GetCount(); ++i) {
    TRef<IPersistentObject> f = top->GetItem(i)->AsObject();
    // The -1 would show a missing SubfolderCount, which a plain 0 could not be told from.
    names.push_back(f->FindString("Name", "") + ":" + std::to_string(f->FindInteger("SubfolderCount", -1)));
  }
  // On SQLite the order is part of the check: case is ignored, so "beta" comes between "Alpha" and
  // "Rock". On PostgreSQL the order depends on the database's collation, so the names are first
  // sorted by bytes, which puts capitals ahead of "beta".
  if (file) {
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha:0", "beta:0", "Rock:1"}));
  } else {
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha:0", "Rock:1", "beta:0"}));
  }
  // With a parent the route lists direct children only: Sub appears with a count of 1 for Deep,
  // and Deep itself does not.
  EXPECT_EQ(JSON("/folders/", {"parent=1"}), ConfigCanon(R"([{"_id":"4","Name":"Sub","SubfolderCount":1}])"));
  // As a filter, "abc" is an error, although the POST above accepted the same text as a top-level
  // parent.
  EXPECT_THROW(JSON("/folders/", {"parent=abc"}), EConvertError);

  // Without the parameter the reply is the whole tree, with Subfolders nested to any depth and
  // present even when empty. On PostgreSQL only this branch is searched for, as the order of the
  // top level is not fixed there.
  const std::string rock = ConfigCanon(
      R"({"_id":"1","Name":"Rock","Subfolders":[{"_id":"4","Name":"Sub","Subfolders":[{"_id":"5","Name":"Deep","Subfolders":[]}]}]})");
  const std::string tree = JSON("/folders/");
  EXPECT_EQ(tree.find("Orphan"), std::string::npos);
  EXPECT_NE(tree.find(rock), std::string::npos) << tree;
  if (file) {
    EXPECT_EQ(tree, ConfigCanon(R"([{"_id":"3","Name":"Alpha","Subfolders":[]},{"_id":"2","Name":"beta","Subfolders":[]},)" +
                                rock + "]"));
  }
}

TEST_P(ConfigRoutesTest, FolderEditsKeepTheTreeWhole) {
  // Makes a chain and a single folder: A is 1, B (2) lies in A, C (3) in B, and D (4) stands
  // alone.
  for (const char* doc : {R"({"Name":"A","Parent":"root"})", R"({"Name":"B","Parent":"1"})",
                          R"({"Name":"C","Parent":"2"})", R"({"Name":"D","Parent":"root"})"})
    Request("POST", "/folders/", Doc(doc));
  const std::string before = Peer("SELECT idx, parent, name FROM folders ORDER BY idx");

  struct TRefused {
    std::string Folder, Document, Error;
  };
  // A folder can go neither into itself (1 into 1) nor into a descendant. Folder 3 lies two levels
  // below 1 and directly below 2, and either move would cut the branch off from the root as a
  // ring. Parent 77 does not exist.
  const TRefused refused[] = {
      {"1", R"({"Name":"X","Parent":"1"})", "Invalid parent: 1"},
      {"1", R"({"Name":"X","Parent":"3"})", "Invalid parent: 3"},
      {"2", R"({"Parent":"3"})", "Invalid parent: 3"},
      {"2", R"({"Parent":"77"})", "Invalid parent: 77"},
  };
  for (const TRefused& r : refused) {
    SCOPED_TRACE(r.Folder + " " + r.Document);
    EXPECT_EQ(Raised<EInvalidRequest>([&] { Request("PUT", "/folders/" + r.Folder, Doc(r.Document)); }), r.Error);
  }
  EXPECT_EQ(Raised<E404>([&] { Request("PUT", "/folders/9", Doc(R"({"Name":"X"})")); }), "Invalid ID: 9");
  // Moving to a parent that is no number is an error here, while creating a folder with one makes
  // a top-level folder.
  EXPECT_THROW(Request("PUT", "/folders/2", Doc(R"({"Name":"X","Parent":"x1"})")), EConvertError);
  EXPECT_EQ(Raised<EInvalidRequest>([&] { Request("DELETE", "/folders/1"); }),
            "The folder cannot be removed because it has subfolders.");
  // The refused requests also carried new names such as "X", so the comparison shows that neither
  // the name nor the parent was taken over.
  EXPECT_EQ(Peer("SELECT idx, parent, name FROM folders ORDER BY idx"), before);

  Request("PUT", "/folders/3", Doc(R"({"Name":"C2","Parent":"4"})"));
  // Only Parent is sent, so the folder moves to the top and keeps its name B.
  Request("PUT", "/folders/2", Doc(R"({"Parent":"root"})"));
  // The parent of a top-level folder is NULL and prints as nothing, which gives "2||B". C2 now
  // lies in D, shown as "3|4|C2".
  EXPECT_EQ(Peer("SELECT idx, parent, name FROM folders ORDER BY idx"), "1||A\n2||B\n3|4|C2\n4||D");

  // A leaf goes with its items' membership and its configuration; the items stay.
  Peer("INSERT INTO items (idx, title) VALUES (1, 'a'); INSERT INTO item_folders (item, folder) VALUES (1, 3); "
       "INSERT INTO folder_config (station, folder, name, value) VALUES (NULL, 3, 'a', 'b')");
  Request("DELETE", "/folders/3");
  // The zeros stand for the folder, its membership row and its configuration row. The final 1 is
  // the item, which outlives its folder.
  EXPECT_EQ(Peer("SELECT (SELECT COUNT(*) FROM folders WHERE idx=3), (SELECT COUNT(*) FROM item_folders), "
                 "(SELECT COUNT(*) FROM folder_config), (SELECT COUNT(*) FROM items)"),
            "0|0|0|1");
}

TEST_P(ConfigRoutesTest, FolderConfigurationPerStation) {
  Request("POST", "/stations/", Doc(R"({"Name":"Second"})"));
  Request("POST", "/folders/", Doc(R"({"Name":"A"})"));
  // A row whose station is NULL holds for every station. The second row belongs to station 2
  // alone.
  Peer("INSERT INTO folder_config (station, folder, name, value) VALUES (NULL, 1, 'All', 'x'), (2, 1, 'Other', 'y')");
  // Only non-empty texts are stored: the empty text, the number and the array are passed over
  // without an error.
  Request("PUT", "/folders/1/config/", Doc(R"({"Rotation":"3","Empty":"","Number":5,"List":["a"]})"));
  EXPECT_EQ(JSON("/folders/1/config/"), ConfigCanon(R"({"All":"x","Rotation":"3"})"));
  // Station 2 sees the shared value and its own, but not the Rotation that was written for station
  // 1.
  EXPECT_EQ(JSON("/folders/1/config/", {}, "2"), ConfigCanon(R"({"All":"x","Other":"y"})"));
  // Another PUT replaces this station's values only.
  Request("PUT", "/folders/1/config/", Doc(R"({"Rule":"4"})"));
  // Rotation was not in the second document and is gone, so a PUT replaces the station's whole set
  // instead of merging. The shared "All" is not part of that set and stays.
  EXPECT_EQ(JSON("/folders/1/config/"), ConfigCanon(R"({"All":"x","Rule":"4"})"));
  // The three rows are the shared All, Other of station 2 and Rule of station 1.
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM folder_config"), "3");
  // When reading, a folder id that names nothing gives an empty object, even if it is no number at
  // all. Writing to an unknown folder is refused, as a later test shows.
  for (const char* folder : {"abc", "0", "-1"}) EXPECT_EQ(JSON(std::string("/folders/") + folder + "/config/"), "{}");
}

TEST_P(ConfigRoutesTest, FolderMembership) {
  Request("POST", "/folders/", Doc(R"({"Name":"A"})"));
  Request("POST", "/folders/", Doc(R"({"Name":"B"})"));
  Peer("INSERT INTO items (idx, title) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  // Sorted by folder first, so "1|2" after "3|1" reads as item 1 in folder 2 following the members
  // of folder 1.
  const std::string members = "SELECT item, folder FROM item_folders ORDER BY folder, item";
  Request("POST", "/folders/1/items/", Doc(R"(["1","2","3"])"));
  Request("POST", "/folders/2/items/", Doc(R"(["1","3"])"));
  EXPECT_EQ(Peer(members), "1|1\n2|1\n3|1\n1|2\n3|2");
  // Bad ids anywhere in the array write nothing.
  EXPECT_THROW(Request("POST", "/folders/2/items/", Doc(R"(["2","x"])")), EConvertError);
  // Item 2 is valid and not yet in folder 2, so storing the array up to its bad element would show
  // as a "2|2" row below.
  EXPECT_THROW(Request("POST", "/folders/2/items/", Doc(R"(["2","99999999999"])")), Exception);
  EXPECT_THROW(Request("POST", "/folders/2/items/", Doc(R"(["2",7])")), EInvalidRequest);
  EXPECT_EQ(Peer(members), "1|1\n2|1\n3|1\n1|2\n3|2");

  Request("POST", "/delete/folders/1/items/", Doc(R"(["2"])"));
  // Only the membership in folder 1 was removed. Item 2 was in no other folder, and the others
  // keep their places.
  EXPECT_EQ(Peer(members), "1|1\n3|1\n1|2\n3|2");
  // With "all" in place of a folder id the item leaves each folder it is in: both "3|1" and "3|2"
  // disappear.
  Request("POST", "/delete/folders/all/items/", Doc(R"(["3"])"));
  EXPECT_EQ(Peer(members), "1|1\n1|2");
  // The reverse case: this empties one folder of its items, so "1|2" goes while "1|1" stays.
  Request("DELETE", "/folders/2/items/all");
  EXPECT_EQ(Peer(members), "1|1");
  // Membership was the only thing removed; the three items are still there.
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "3");
}

// ---- artist groups -------------------------------------------------------------------------------

TEST_P(ConfigRoutesTest, ArtistGroups) {
  Request("PUT", "/artistgroups/", Doc(R"([["A","B"],["C"]])"));
  // A group is stored as its position in the array, counted from 0, with one row per artist. A and
  // B share 0, and C has 1.
  EXPECT_EQ(Peer("SELECT idx, artist FROM artistgroups ORDER BY idx, artist"), "0|A\n0|B\n1|C");
  EXPECT_EQ(JSON("/artistgroups/"), ConfigCanon(R"([["A","B"],["C"]])"));
  // The array starts with a valid group, and a PUT replaces the old ones. The read afterwards must
  // still give the first set, so the old rows may not be lost to a refused document either.
  EXPECT_THROW(Request("PUT", "/artistgroups/", Doc(R"([["D"],"E"])")), EInvalidRequest);
  EXPECT_THROW(Request("PUT", "/artistgroups/", Doc(R"([["D",5]])")), EInvalidRequest);
  EXPECT_EQ(JSON("/artistgroups/"), ConfigCanon(R"([["A","B"],["C"]])"));
  // An empty array is a valid document and removes the groups, in contrast to the empty object
  // that the configuration route refuses.
  Request("PUT", "/artistgroups/", Doc("[]"));
  EXPECT_EQ(JSON("/artistgroups/"), "[]");
}

// ---- references and documents --------------------------------------------------------------------

// A write that names a folder, item, station, template or sub-playlist that does not exist is
// refused and stores nothing.
TEST_P(ConfigRoutesTest, WritesNamingWhatDoesNotExistStoreNothing) {
  // Hours of one database entry, of item 99 (unknown) or 1, after a free entry.
  constexpr const char* kHourOf99 =
      R"({"Items":[{"Class":"File","Filename":"free.mp3"},{"Class":"File","Filename":"a.mp3","DatabaseID":"99"}]})";
  constexpr const char* kHourOf1 = R"({"Items":[{"Class":"File","Filename":"a.mp3","DatabaseID":"1"}]})";
  Request("POST", "/folders/", Doc(R"({"Name":"A"})"));
  // The rows that the cases may refer to all have id 1, so any other id in the table below is an
  // unknown one.
  Peer("INSERT INTO items (idx, title) VALUES (1, 'a')");
  Peer("INSERT INTO templates (idx, name) VALUES (1, 'hour')");
  Peer("INSERT INTO musictemplates (idx, name) VALUES (1, 'music')");
  Peer("INSERT INTO subplaylists (idx, name) VALUES (1, 'ads')");
  test::RegisterMusicDBItemClasses(env.Factory());  // the hours' entries
  // Puts eleven counts into a single row, so one comparison before and after covers each table
  // that the refused writes could have touched.
  const std::string counts =
      "SELECT (SELECT COUNT(*) FROM folders), (SELECT COUNT(*) FROM item_folders), (SELECT COUNT(*) FROM "
      "item_restrictions), (SELECT COUNT(*) FROM item_campaigns), (SELECT COUNT(*) FROM item_campaign_stations), "
      "(SELECT COUNT(*) FROM folder_config), (SELECT COUNT(*) FROM station_config), (SELECT COUNT(*) FROM "
      "template_assignment), (SELECT COUNT(*) FROM musictemplate_assignment), (SELECT COUNT(*) FROM "
      "transitiontemplate_assignment), (SELECT COUNT(*) FROM playlist)";
  const std::string before = Peer(counts);
  struct TCase {
    const char* Method;
    const char* Path;
    const char* Document;
    const char* Error;
  };
  // Several documents put a valid reference ahead of the unknown one, such as items 1 and 99, or
  // templates 1 and 9. They would leave a row behind if the route stored entries while still
  // checking.
  const TCase cases[] = {
      {"POST", "/folders/", R"({"Name":"X","Parent":"999"})", "Invalid parent: 999"},
      {"POST", "/folders/9/items/", R"(["1"])", "Invalid ID: 9"},
      {"POST", "/folders/1/items/", R"(["1","99"])", "Invalid item ID: 99"},
      {"PUT", "/items/99/folders", R"(["1"])", "Invalid item ID: 99"},
      {"PUT", "/items/1/folders", R"(["1","99"])", "Invalid folder: 99"},
      {"PUT", "/items/99/restrictions", R"({"Hours":"1,2"})", "Invalid item ID: 99"},
      {"PUT", "/items/99/campaigns", R"([{"Description":"x"}])", "Invalid item ID: 99"},
      {"PUT", "/items/1/campaigns", R"([{"Description":"x","Stations":["1","9"]}])", "Invalid station: 9"},
      {"PUT", "/folders/9/config/", R"({"Rotation":"3"})", "Invalid ID: 9"},
      {"PUT", "/stations/9/config/Logo", R"("logo.png")", "Invalid ID: 9"},
      {"PUT", "/hourtemplateassignments/0", R"([{"Day":1,"Hour":1,"Template":"1"},{"Day":1,"Hour":2,"Template":"9"}])",
       "Invalid template: 9"},
      {"PUT", "/musictemplateassignments/1", R"([{"Day":1,"Hour":1,"Template":"9"}])", "Invalid template: 9"},
      // A template of another kind is no template of this one.
      {"PUT", "/transitiontemplateassignments/0", R"([{"Day":1,"Hour":1,"Template":"1"}])", "Invalid template: 1"},
      {"PUT", "/hourtemplateassignments/9", R"([{"Day":1,"Hour":1,"Template":"1"}])", "Invalid ID: 9"},
      {"PUT", "/playlists/2015/2/20/14", kHourOf99, "Invalid item ID: 99"},
      {"PUT", "/playlists/2015/2/20/14/1", kHourOf99, "Invalid item ID: 99"},
      {"PUT", "/playlists/2015/2/20/14/9", kHourOf1, "Invalid ID: 9"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Path + " " + c.Document);
    // Raised is used with its default type here, so the cases compare only the text and not which
    // exception class carried it.
    EXPECT_EQ(Raised([&] { Request(c.Method, c.Path, Doc(c.Document)); }), c.Error);
  }
  EXPECT_EQ(Peer(counts), before);
  // What exists is still taken.
  Request("POST", "/folders/1/items/", Doc(R"(["1"])"));
  // The same routes with ids that exist show that the refusals above came from the references and
  // not from the form of the documents.
  Request("PUT", "/stations/1/config/Logo", Doc(R"("logo.png")"));
  Request("PUT", "/hourtemplateassignments/1", Doc(R"([{"Day":1,"Hour":1,"Template":"1"}])"));
  Request("PUT", "/playlists/2015/2/20/14/1", Doc(kHourOf1));
  // One row in each table, and the hour's entry for sub-playlist 1 names item 1.
  EXPECT_EQ(Peer("SELECT (SELECT COUNT(*) FROM item_folders), (SELECT COUNT(*) FROM station_config), (SELECT COUNT(*) "
                 "FROM template_assignment), (SELECT item FROM playlist WHERE subplaylist=1)"),
            "1|1|1|1");
}

// Elements of another type than the route reads give a request error that names where they are.
TEST_P(ConfigRoutesTest, ArrayElementsOfAnotherTypeAreRequestErrors) {
  Request("POST", "/folders/", Doc(R"({"Name":"A"})"));
  Peer("INSERT INTO items (idx, title) VALUES (1, 'a')");
  struct TCase {
    const char* Method;
    const char* Path;
    const char* Document;
    const char* Error;
  };
  // The message counts elements from 1, so the bad one in ["1",{}] is element 2. For a nested list
  // it names the inner member, as with Regions, and counts within that.
  const TCase cases[] = {
      {"POST", "/folders/1/items/", "[1]", "Invalid upload document: element 1 of the items is not a text"},
      {"POST", "/folders/1/items/", "[true]", "Invalid upload document: element 1 of the items is not a text"},
      {"POST", "/folders/1/items/", R"(["1",{}])", "Invalid upload document: element 2 of the items is not a text"},
      {"POST", "/delete/items/", "[1]", "Invalid upload document: element 1 of the items is not a text"},
      {"POST", "/delete/folders/all/items/", "[null]", "Invalid upload document: element 1 of the items is not a text"},
      {"PUT", "/items/1/folders", "[[]]", "Invalid upload document: element 1 of the folders is not a text"},
      {"PUT", "/artistgroups/", R"(["A"])", "Invalid upload document: element 1 of the artist groups is not an array"},
      {"PUT", "/items/1/campaigns", "[1]", "Invalid upload document: element 1 of the campaigns is not an object"},
      {"PUT", "/items/1/campaigns", R"([{"Regions":["1"]}])", "Invalid upload document: element 1 of Regions is not a number"},
      {"PUT", "/subplaylists/", R"([{}, "x"])", "Invalid upload document: element 2 of the sub-playlists is not an object"},
      {"POST", "/config", R"({"a":[1]})", "Invalid upload document: a is not a text"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Path + " " + c.Document);
    EXPECT_EQ(Raised<EInvalidRequest>([&] { Request(c.Method, c.Path, Doc(c.Document)); }), c.Error);
  }
  // Item 1, which came before the bad element in one case, was not filed in the folder, and the
  // refused delete left the item in place.
  EXPECT_EQ(Peer("SELECT (SELECT COUNT(*) FROM item_folders), (SELECT COUNT(*) FROM items)"), "0|1");
}

// A secret in a configuration value reaches only the level that may change it.
TEST_P(ConfigRoutesTest, SecretsInValuesReachOnlyWhoMayChangeThem) {
  // These writes cover the forms a secret takes: a value whose own name marks it, one entry in a
  // "name=value;" list, a whole value with the base64 prefix, and lines of an ini text.
  Request("POST", "/config", Doc(R"({"SMTPPassword":"s3cret"})"));
  Request("POST", "/config", Doc(R"({"Upload":"Host=ftp.example;User=u;Password=p4ss;Folder=/in"})"));
  Request("POST", "/config", Doc(R"({"Mail":"base64:czNjcmV0"})"));
  Request("POST", "/config", Doc(R"({"Export":"[FTP]\r\nServer=x\r\nPwd=base64:AAA\r\nApiToken=t0k\r\nUser=u"})"));
  Request("PUT", "/stations/1/config/Stream", Doc(R"("Mount=/live;SourcePassword=hackme")"));
  Request("POST", "/folders/", Doc(R"({"Name":"A"})"));
  Request("PUT", "/folders/1/config/", Doc(R"({"Rotation":"3","FeedSecret":"abc"})"));

  // Only the secret part is blanked. Names, separators and the other entries stay, so
  // "User=u;Password=p4ss" becomes "User=u;Password=". Values that are secret as a whole become
  // empty text.
  const std::string hidden = ConfigCanon(
      R"({"schemaversion":"22","SMTPPassword":"","Upload":"Host=ftp.example;User=u;Password=;Folder=/in","Mail":"",)"
      R"("Export":"[FTP]\r\nServer=x\r\nPwd=\r\nApiToken=\r\nUser=u"})");
  const std::string whole = ConfigCanon(
      R"({"schemaversion":"22","SMTPPassword":"s3cret","Upload":"Host=ftp.example;User=u;Password=p4ss;Folder=/in",)"
      R"("Mail":"base64:czNjcmV0","Export":"[FTP]\r\nServer=x\r\nPwd=base64:AAA\r\nApiToken=t0k\r\nUser=u"})");
  const auto text = [&](const std::string& iURL, TDBUserLevel iLevel) {
    return Request("GET", iURL, nullptr, iLevel)->AsJSon(false, false);
  };
  // The database's and the stations' values are changed by administrators, so each of these lower
  // levels must get the blanked form.
  for (TDBUserLevel level : {ulReadOnly, ulStudio, ulDJ, ulFolderManager, ulManager}) {
    SCOPED_TRACE(TEnum<TDBUserLevel>::ToCaption(level));
    EXPECT_EQ(text("/config/", level), hidden);
    // Reading one value by its name has to hide the same as the full list does, or the list's
    // blanks could be filled in one by one.
    EXPECT_EQ(text("/config/SMTPPassword", level), R"("")");
    EXPECT_EQ(text("/config/Upload", level), R"("Host=ftp.example;User=u;Password=;Folder=/in")");
    EXPECT_EQ(text("/stations/1/config/", level), ConfigCanon(R"({"Stream":"Mount=/live;SourcePassword="})"));
    EXPECT_EQ(text("/stations/1/config/Stream", level), R"("Mount=/live;SourcePassword=")");
  }
  EXPECT_EQ(text("/config/", ulAdmin), whole);
  EXPECT_EQ(text("/config/SMTPPassword", ulAdmin), R"("s3cret")");
  EXPECT_EQ(text("/stations/1/config/Stream", ulAdmin), R"("Mount=/live;SourcePassword=hackme")");
  // A folder's values are changed by managers.
  EXPECT_EQ(text("/folders/1/config/", ulDJ), ConfigCanon(R"({"Rotation":"3","FeedSecret":""})"));
  // The limit follows the route that writes the values: a manager may change a folder's
  // configuration and therefore sees its secret without being an administrator.
  EXPECT_EQ(text("/folders/1/config/", ulManager), ConfigCanon(R"({"Rotation":"3","FeedSecret":"abc"})"));
}

// ---- levels and peers ----------------------------------------------------------------------------

TEST_P(ConfigRoutesTest, EachWritingRouteAsksForItsLevel) {
  // Made by the routes, so that PostgreSQL's sequences know the ids.
  for (const char* name : {"A", "B"}) Request("POST", "/folders/", Doc(std::string(R"({"Name":")") + name + "\"}"));
  // Gets id 1, which the cases below change and finally delete. No item is stored in it, so that
  // delete is not refused.
  Request("POST", "/storages/", Doc(R"({"Name":"S"})"));
  Peer("INSERT INTO items (idx, title) VALUES (5, 'e')");  // filed in folder 1 below
  struct TCase {
    std::string Method, URL, Document;
    TDBUserLevel Level;
    std::string Caption;
  };
  // The cases share one database and run in this order. The second makes station 2, which the last
  // one deletes, and item 5 is filed in folder 1 before the routes that take it out again.
  const TCase cases[] = {
      {"POST", "/config", R"({"a":"1"})", ulAdmin, "Administrator"},
      {"POST", "/stations/", R"({"Name":"Two"})", ulAdmin, "Administrator"},
      {"PUT", "/stations/1", R"({"Name":"x"})", ulAdmin, "Administrator"},
      {"PUT", "/stations/1/config/a", R"("b")", ulAdmin, "Administrator"},
      {"POST", "/storages/", R"({"Name":"x"})", ulAdmin, "Administrator"},
      {"PUT", "/storages/1", R"({"Name":"x"})", ulAdmin, "Administrator"},
      {"PUT", "/artistgroups/", R"([["A"]])", ulManager, "Manager"},
      {"PUT", "/folders/1/config/", R"({"a":"b"})", ulManager, "Manager"},
      {"PUT", "/folders/1", R"({"Name":"y"})", ulFolderManager, "Folder Manager"},
      {"POST", "/folders/", R"({"Name":"z"})", ulFolderManager, "Folder Manager"},
      {"POST", "/folders/1/items/", R"(["5"])", ulFolderManager, "Folder Manager"},
      {"POST", "/delete/folders/1/items/", R"(["5"])", ulFolderManager, "Folder Manager"},
      {"POST", "/delete/folders/all/items/", R"(["5"])", ulFolderManager, "Folder Manager"},
      {"DELETE", "/folders/1/items/all", "", ulFolderManager, "Folder Manager"},
      {"DELETE", "/folders/2", "", ulFolderManager, "Folder Manager"},
      {"DELETE", "/storages/1", "", ulAdmin, "Administrator"},
      {"DELETE", "/stations/2", "", ulAdmin, "Administrator"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Method + " " + c.URL);
    // The DELETE cases have an empty text here and are sent without a document, since an empty
    // text is no JSON to parse.
    const TRef<IPersistentStorage> document = c.Document.empty() ? nullptr : Doc(c.Document);
    // Takes the level directly below the needed one, the narrowest case that must fail. This
    // relies on the values of TDBUserLevel being consecutive and rising with the rights.
    const TDBUserLevel below = static_cast<TDBUserLevel>(static_cast<int>(c.Level) - 1);
    // The refused call comes first: if it did its work all the same, a delete would leave nothing
    // for the permitted call after it.
    EXPECT_EQ(Raised<E403>([&] { Request(c.Method, c.URL, document, below); }),
              "You must be " + c.Caption + " to perform this operation");
    EXPECT_NO_THROW(Request(c.Method, c.URL, document, c.Level));
  }
  // Folders: A and B, plus z, minus folder 2, makes 2. Storages: S plus x, minus storage 1, makes
  // 1. Stations: the first one plus Two, minus station 2, makes 1.
  EXPECT_EQ(Peer("SELECT (SELECT COUNT(*) FROM folders), (SELECT COUNT(*) FROM storages), "
                 "(SELECT COUNT(*) FROM stations)"),
            "2|1|1");
}

TEST_P(ConfigRoutesTest, TheRequestToolAnswersWhatTheRoutesWrote) {
  Request("POST", "/stations/", Doc(R"({"Name":"Second"})"));
  Request("POST", "/storages/", Doc(R"({"Name":"Main","DefaultLocation":"/srv/music"})"));
  std::vector<std::string> args = {TARVOK_DBREQ};
  std::vector<std::string> environment;
  // Copies the environment of the test, so that the password can be added for the child program
  // without changing this process.
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  if (file) {
    args.insert(args.end(), {"--sqlite", file->File()});
  } else {
    const test::TPostgresServer& pg = test::TPostgresServer::Shared();
    args.insert(args.end(), {"--pg", "Server=127.0.0.1;Port=" + std::to_string(pg.Port()) + ";Database=" +
                                         server->Name() + ";User_Name=" + test::TPostgresServer::User()});
    // The password is left out of the connection string on the command line. The PostgreSQL client
    // library reads it from PGPASSWORD.
    environment.push_back("PGPASSWORD=" + test::TPostgresServer::Password());
  }
  const std::string replyFile = env.root.Path().string() + "/reply.json";
  // Sends one GET through the tool and returns what the jq filter picks from the reply. The reply
  // goes through a file because jq is given a file name to read.
  auto ask = [&](const std::string& iPath, const std::string& iFilter) {
    // Works on a copy, so that the second call does not still carry the first one's method and
    // path.
    std::vector<std::string> call = args;
    call.insert(call.end(), {"GET", iPath});
    test::TProgramResult reply = test::RunProgram(call, {.env = environment});
    EXPECT_EQ(reply.exitCode, 0) << reply.err;
    test::WriteFile(replyFile, reply.out);
    // With -r jq prints texts without their quotes and ends each result with a newline, which is
    // why the expected texts below end in one.
    test::TProgramResult jq = test::RunProgram({"jq", "-r", iFilter, replyFile});
    EXPECT_TRUE(jq.started) << "jq is missing (scripts/install-deps installs it)";
    return jq.out;
  };
  // Index 1 is the second station of the list, the one added at the start of the test.
  EXPECT_EQ(ask("/stations/", ".[1].Name"), "Second\n");
  // The filter has two parts and so prints two lines: the location that was stored, and a count of
  // 0 because no item uses the storage.
  EXPECT_EQ(ask("/storages/1", ".DefaultLocation, .ItemCount"), "/srv/music\n0\n");
}

}  // namespace
}  // namespace tarvok
