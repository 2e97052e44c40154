// The item listings of the SQL back end, each case on SQLite and on PostgreSQL: the listing filters
// and the item summaries, the search with its fields and its index, the reverse lookup of a file,
// the items of a folder, the last-use lists and the attribute names and values, with an injected
// clock wherever the current time counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/standard_attributes.h"
#include "classes/strings.h"
#include "musicdb/postgresql_db_backend.h"
#include "musicdb/sql_db_backend.h"
#include "musicdb/sqlite_db_backend.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

using TListingInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

enum class TListingDialect { SQLite, PostgreSQL };

std::string ListingDialectName(const ::testing::TestParamInfo<TListingDialect>& iInfo) {
  return iInfo.param == TListingDialect::SQLite ? "SQLite" : "PostgreSQL";
}

// A small library: five items in two storages and two folders, with attributes, campaigns, a
// restriction and hour playlists of two stations around 2024-03-01 12:30, the injected "now".
const char* const kListingLibrary[] = {
    "INSERT INTO storages (name) VALUES ('Main'), ('Spare')",
    "INSERT INTO folders (name) VALUES ('F1'), ('F2'), ('F3'), ('F4'), ('F5')",
    "INSERT INTO stations (name) VALUES ('Second'), ('Third')",
    "INSERT INTO items (idx, xmltype, title, artist, type, duration, color, storage, filename, externalid, comment) "
    "VALUES (1, 'File', 'One', 'Alpha', 'Music', 180, '#336699', 1, 'Music\\A\\x.mp3', 'E1', 'a rock comment')",
    "INSERT INTO items (idx, xmltype, title, artist, type, duration, storage, filename) "
    "VALUES (2, 'File', 'Two', 'Alpha', NULL, 180.5, 2, 'a_b.mp3')",
    "INSERT INTO items (idx, xmltype, title, artist, type, duration, storage, filename) "
    "VALUES (3, 'Stream', 'Three', 'Beta', 'Voice', 181, 1, 'axb.mp3')",
    "INSERT INTO items (idx, xmltype, title, artist, type, duration) VALUES (4, 'Silence', 'Four', 'Beta', 'Music', 119)",
    "INSERT INTO items (idx, xmltype, title, artist, type, duration, storage, filename) "
    "VALUES (5, 'File', 'Five', 'Gamma', 'Jingle', 240, 2, '50%_off.mp3')",
    "INSERT INTO item_folders (item, folder) VALUES (1, 3), (2, 3), (5, 4)",
    "INSERT INTO item_attributes (item, name, value) VALUES (1, 'Genre', 'Rock'), (1, 'Mood', 'Happy'), "
    "(2, 'Genre', 'Rock%Pop'), (3, 'Genre', 'Rockabilly'), (3, 'Mood', 'Rock'), (4, 'bpm', '120')",
    "INSERT INTO item_campaigns (item, campaign, not_before, not_after) VALUES "
    "(1, 1, '2024-01-01 00:00:00.000', '2024-12-31 00:00:00.000'), (2, 1, '2025-01-01 00:00:00.000', NULL), "
    "(3, 1, NULL, NULL)",
    "INSERT INTO item_restrictions (item, station, hours, not_before) VALUES (1, 1, '0011', '2024-01-01 00:00:00.000')",
    "INSERT INTO playlist (station, subplaylist, slot, pos, item) VALUES "
    "(1, 0, '2024-02-01 09:00:00.000', 0, 1), (1, 0, '2024-03-01 10:00:00.000', 0, 1), "
    "(1, 0, '2024-03-01 14:00:00.000', 0, 1), (2, 0, '2024-03-01 11:00:00.000', 0, 2)",
};

class ListingRoutesTest : public ::testing::TestWithParam<TListingDialect> {
 protected:
  void SetUp() override {
    test::RegisterMusicDBItemClasses(env.Factory());
    if (GetParam() == TListingDialect::SQLite) {
      file = std::make_unique<test::TMusicDBFile>();
    } else {
      server = std::make_unique<test::TMusicDBOnServer>("listings");
      ASSERT_TRUE(server->Ready()) << server->Error();
    }
    Connect();
    SetClock(EncodeDate(2024, 3, 1) + EncodeTime(12, 30, 0, 0));
  }

  void Connect() {
    if (file)
      backend = TRef<TSQLDBBackend>(MakeRef<TSQLiteDBBackend>(env.Data(), file->Connect(), TDBBackendOptions{}).Get());
    else
      backend =
          TRef<TSQLDBBackend>(MakeRef<TPostgreSQLDBBackend>(env.Data(), server->Connect(), TDBBackendOptions{}).Get());
  }
  void SetClock(TDateTime iNow) { env.instance->SetTimeCorrection(iNow - LocalClockNow()); }

  void Exec(const std::string& iSQL) { backend->GetConnection()->PrepareStatement(iSQL)->ExecuteUpdatePrepared(); }
  void Seed() {
    for (const char* sql : kListingLibrary) Exec(sql);
  }
  std::string Peer(const std::string& iSQL) {
    test::TProgramResult r = file ? test::RunProgram({"sqlite3", file->File(), iSQL}) : server->Psql(iSQL);
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    return r.out;
  }

  TRef<IPersistentStorage> Get(const std::string& iURL, const std::vector<std::string>& iParameters = {}) {
    return backend->ProcessRequest("GET", iURL, "1", ulReadOnly, nullptr, nullptr, NewStrings(iParameters), nullptr);
  }
  // The "_id" members of a listing, in its order.
  std::vector<std::string> IDs(const std::string& iURL, const std::vector<std::string>& iParameters = {}) {
    std::vector<std::string> ids;
    TRef<IPersistentArray> list = Get(iURL, iParameters)->AsArray();
    for (int i = 0; i < list->GetCount(); ++i) ids.push_back(list->GetItem(i)->AsObject()->FindString("_id", "?"));
    return ids;
  }
  std::string JSON(const std::string& iURL, const std::vector<std::string>& iParameters = {}) {
    return Get(iURL, iParameters)->AsJSon(false, false);
  }
  // The folder's members as the listing of every item writes them, which reads the items' own
  // tables: what the folder's listing must say, byte for byte.
  std::string FolderAsEveryItemListsIt(const std::string& iFolder) {
    std::set<std::string> members;
    TRef<ISQLResultSet> rows =
        backend->GetConnection()->PrepareStatement("SELECT item FROM item_folders WHERE folder=" + iFolder)->ExecuteQueryPrepared();
    while (rows->Next()) members.insert(rows->GetString(1));
    TRef<IPersistentArray> all = Get("/items/")->AsArray();
    std::string json = "[";
    for (int i = 0; i < all->GetCount(); ++i) {
      TRef<IPersistentStorage> summary = all->GetItem(i);
      if (members.count(summary->AsObject()->FindString("_id", "")))
        json += (json.size() > 1 ? "," : "") + summary->AsJSon(false, false);
    }
    return json + "]";
  }
  // The temporary tables of the back end's own session.
  std::string TemporaryTables() {
    TRef<ISQLResultSet> rows =
        backend->GetConnection()
            ->PrepareStatement(file ? "SELECT COUNT(*) FROM sqlite_temp_master WHERE type='table'"
                                    : "SELECT COUNT(*) FROM pg_class WHERE relpersistence='t' AND relkind='r' AND "
                                      "pg_table_is_visible(oid)")
            ->ExecuteQueryPrepared();
    rows->First();
    return rows->GetString(1);
  }

  TListingInstance env;
  std::unique_ptr<test::TMusicDBFile> file;
  std::unique_ptr<test::TMusicDBOnServer> server;
  TRef<TSQLDBBackend> backend;
};

INSTANTIATE_TEST_SUITE_P(Dialects, ListingRoutesTest,
                         ::testing::Values(TListingDialect::SQLite, TListingDialect::PostgreSQL), ListingDialectName);

using TIDs = std::vector<std::string>;

// The JSON text as the value tree writes it (members in its own order).
std::string ListingCanon(const std::string& iJSON) { return PersistentFromJSON(iJSON)->AsJSon(false, false); }

// ---- listings ------------------------------------------------------------------------------------

TEST_P(ListingRoutesTest, EachFilterListsItsItemsByArtistAndTitle) {
  Seed();
  struct TCase {
    std::vector<std::string> Parameters;
    TIDs Expected;
  };
  const TCase cases[] = {
      {{}, {"1", "2", "4", "3", "5"}},
      {{"folder=3"}, {"1", "2"}},
      {{"folder=unsorted"}, {"4", "3"}},
      {{"artist=Beta"}, {"4", "3"}},
      {{"attribute=Genre", "value=Rock"}, {"1"}},
      {{"attribute=Genre", "prefix=Rock"}, {"1", "2", "3"}},
      // Prefixes are literal.
      {{"attribute=Genre", "prefix=Rock%"}, {"2"}},
      {{"attribute=Genre", "prefix=Rock_"}, {}},
      {{"attribute=Mood"}, {"1", "3"}},
      {{"storage=2"}, {"2", "5"}},
      {{"type=Music"}, {"1", "4"}},
      {{"type=Unknown"}, {"2"}},
      {{"type=nonsense"}, {"2"}},
      {{"class=Stream"}, {"3"}},
      {{"withcampaign=all"}, {"1", "2", "3"}},
      {{"withcampaign=current"}, {"1", "3"}},
      // The first filter that applies wins.
      {{"artist=Gamma", "folder=3"}, {"1", "2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Parameters));
    EXPECT_EQ(IDs("/items/", c.Parameters), c.Expected);
  }

  // The current campaigns follow the instance's clock, not the server's.
  SetClock(EncodeDate(2025, 6, 1));
  EXPECT_EQ(IDs("/items/", {"withcampaign=current"}), (TIDs{"2", "3"}));
}

TEST_P(ListingRoutesTest, AnIDNarrowsTheListingAndChangesNothing) {
  Seed();
  const std::string before = Peer("SELECT idx, title FROM items ORDER BY idx");
  EXPECT_EQ(IDs("/items/5", {"folder=3"}), TIDs{});
  EXPECT_EQ(IDs("/items/1", {"folder=3"}), TIDs{"1"});
  EXPECT_EQ(IDs("/items/5", {"unrelated=1"}), TIDs{"5"});
  EXPECT_EQ(IDs("/items/abc", {"unrelated=1"}), TIDs{});
  EXPECT_EQ(Peer("SELECT idx, title FROM items ORDER BY idx"), before);
}

TEST_P(ListingRoutesTest, SummariesCarryColumnsUsesAndAttributes) {
  Seed();
  TRef<IPersistentArray> list = Get("/items/", {"folder=3"})->AsArray();
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItem(0)->AsJSon(false, false),
            MakeRef<TPersistentObject>()
                ->SetString("_id", "1")
                ->SetString("ExternalID", "E1")
                ->SetString("Title", "One")
                ->SetString("Artist", "Alpha")
                ->SetString("Type", "Music")
                ->SetNumber("Duration", 180)
                ->SetString("Color", "#336699")
                ->SetString("Storage", "1")
                ->SetString("Filename", "Music\\A\\x.mp3")
                ->SetString("Class", "File")
                ->SetString("LastUse", "2024-03-01T10:00:00")
                ->SetString("NextUse", "2024-03-01T14:00:00")
                ->SetObject("Attributes", MakeRef<TPersistentObject>()->SetString("Genre", "Rock")->SetString("Mood", "Happy"))
                ->AsJSon(false, false));
  // Played on another station only: never, here.
  TRef<IPersistentObject> two = list->GetItem(1)->AsObject();
  EXPECT_EQ(two->FindString("LastUse", "?"), "");
  EXPECT_EQ(two->FindString("NextUse", "?"), "");
  EXPECT_EQ(two->FindString("Type", "?"), "");
  EXPECT_EQ(two->FindString("Filename", "?"), "a_b.mp3");

  // The uses move with the clock.
  SetClock(EncodeDate(2024, 3, 1) + EncodeTime(16, 0, 0, 0));
  TRef<IPersistentObject> one = Get("/items/1", {"folder=3"})->AsArray()->GetItem(0)->AsObject();
  EXPECT_EQ(one->FindString("LastUse", "?"), "2024-03-01T14:00:00");
  EXPECT_EQ(one->FindString("NextUse", "?"), "");
}

// Ids far apart (the listing then finds summaries and uses by sorted id, not by a table over
// the ids' range): each summary still carries its own attributes and uses.
TEST_P(ListingRoutesTest, FarApartIdsKeepTheirAttributesAndUses) {
  Seed();
  Exec("INSERT INTO items (idx, xmltype, title, artist, type, duration) VALUES (2000000, 'File', 'Far', 'Alpha', "
       "'Music', 60)");
  Exec("INSERT INTO item_attributes (item, name, value) VALUES (2000000, 'Genre', 'Jazz')");
  Exec("INSERT INTO playlist (station, subplaylist, slot, pos, item) VALUES (1, 0, '2024-03-01 08:00:00.000', 1, "
       "2000000)");
  TRef<IPersistentArray> list = Get("/items/")->AsArray();
  std::map<std::string, std::string> rows;
  for (int i = 0; i < list->GetCount(); ++i) {
    TRef<IPersistentObject> item = list->GetItem(i)->AsObject();
    TRef<IPersistentObject> attributes;
    std::string genre = item->FindObject("Attributes", attributes) ? attributes->FindString("Genre", "") : "?";
    rows[item->FindString("_id", "")] = genre + "|" + item->FindString("LastUse", "?");
  }
  EXPECT_EQ(rows["2000000"], "Jazz|2024-03-01T08:00:00");
  EXPECT_EQ(rows["1"], "Rock|2024-03-01T10:00:00");
  EXPECT_EQ(rows["4"], "|");
}

// Every item of a library larger than a page of any of the listing's reads, with artists and
// titles that only a byte order tells apart (NULL before "", "A" before "a", "x10" before "x2", "É"
// after "z"), many equal pairs, each item's attributes far apart in the table with a later value of
// one name, and most items used: the order is the database's own ORDER BY artist, title, idx, and
// each summary is the one the listing of that item alone writes.
TEST_P(ListingRoutesTest, EveryItemListsInTheDatabasesOrderWithItsOwnDetails) {
  constexpr int kItems = 80000;
  const bool sqlite = file != nullptr;
  const std::string numbers = sqlite ? "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                                           std::to_string(kItems) + ") "
                                     : "";
  const std::string from = sqlite ? " FROM n" : " FROM generate_series(1, " + std::to_string(kItems) + ") AS n(i)";
  Exec("INSERT INTO storages (name) VALUES ('Main')");
  // SQLite counts with a recursive statement in front of each insert.
  Exec(numbers + "INSERT INTO items (idx, xmltype, title, artist, type, duration, storage, filename) "
       "SELECT i, 'File', CASE i % 7 WHEN 0 THEN NULL WHEN 1 THEN '' ELSE 't' || (i % 13) END, "
       "CASE i % 11 WHEN 0 THEN NULL WHEN 1 THEN '' WHEN 2 THEN 'a' WHEN 3 THEN 'A' WHEN 4 THEN 'ab' "
       "WHEN 5 THEN '\xC3\x89' WHEN 6 THEN 'a b' WHEN 7 THEN 'z' ELSE 'x' || (i % 97) END, 'Music', i % 300, 1, "
       "'f' || i || '.mp3'" + from);
  for (const std::string name : {"Genre", "Mood"})
    Exec(numbers + "INSERT INTO item_attributes (item, name, value) SELECT i, '" + name + "', '" + name + "' || i" +
         from);
  Exec(numbers + "INSERT INTO item_attributes (item, name, value) SELECT i, 'Genre', 'later' || i" + from +
       " WHERE i % 5 = 0");
  const std::string slot = "CASE i % 2 WHEN 0 THEN '2024-03-01 10:00:00.000' ELSE '2024-03-02 10:00:00.000' END";
  Exec(numbers + "INSERT INTO playlist (station, subplaylist, slot, pos, item) SELECT 1, 0, " +
       (sqlite ? slot : "CAST(" + slot + " AS TIMESTAMP)") + ", i, i" + from + " WHERE i % 10 <> 0");

  std::vector<std::string> expected;
  TRef<ISQLResultSet> rows = backend->GetConnection()
                                 ->PrepareStatement("SELECT idx FROM items ORDER BY artist, title, idx")
                                 ->ExecuteQueryPrepared();
  while (rows->Next()) expected.push_back(rows->GetString(1));
  TRef<IPersistentArray> list = Get("/items/")->AsArray();
  ASSERT_EQ(list->GetCount(), kItems);
  std::vector<std::string> listed;
  for (int i = 0; i < list->GetCount(); ++i) listed.push_back(list->GetItem(i)->AsObject()->FindString("_id", "?"));
  ASSERT_EQ(listed, expected);

  // Around the pages' ends and spread over the rest.
  std::set<int> samples = {1, 2, 16383, 65535, 16384, 16385, 32768, 32769, 65536, 72817, 72818, 72819, kItems};
  for (int id = 3989; id < kItems; id += 3989) samples.insert(id);
  std::map<std::string, std::string> summaries;
  for (int i = 0; i < list->GetCount(); ++i) {
    const std::string id = listed[static_cast<size_t>(i)];
    if (samples.count(std::stoi(id))) summaries[id] = list->GetItem(i)->AsJSon(false, false);
  }
  for (int id : samples) {
    SCOPED_TRACE(id);
    TRef<IPersistentArray> alone = Get("/items/" + std::to_string(id), {"unrelated=1"})->AsArray();
    ASSERT_EQ(alone->GetCount(), 1);
    EXPECT_EQ(summaries[std::to_string(id)], alone->GetItem(0)->AsJSon(false, false));
  }
  // Of two values of one name the later one.
  EXPECT_NE(summaries["65535"].find(R"("Attributes":{"Genre":"later65535","Mood":"Mood65535"})"), std::string::npos)
      << summaries["65535"];

  if (!sqlite) return;
  // Where the listing reads on a reader connection, the attributes come over a second connection
  // meanwhile: the same text, with an attribute of no item left out as before.
  const std::string text = JSON("/items/");
  Exec("INSERT INTO item_attributes (item, name, value) VALUES (" + std::to_string(kItems + 7) + ", 'Genre', 'none')");
  ASSERT_EQ(JSON("/items/"), text);
  int opened = 0;
  backend->SetReaderConnections([&] {
    ++opened;
    return file->Connect();
  });
  EXPECT_EQ(JSON("/items/"), text);
  EXPECT_EQ(opened, 2) << "a reader connection and a second one beside it";
}

// The listings' JSON text, byte for byte, over the library and one more item with text outside
// ASCII, quotes and a backslash, an attribute with an empty value, a fraction of a second, a last
// and a next use, found twice by the search (title and attribute).
TEST_P(ListingRoutesTest, ListingsKeepTheirExactText) {
  Seed();
  Exec("INSERT INTO items (idx, xmltype, title, artist, type, duration, storage, filename) VALUES "
       "(6, 'File', 'Caf\xC3\xA9 \"6\" Rock', 'Alpha', 'Music', 0.25, 1, 'Rock\\6.mp3')");
  Exec("INSERT INTO item_attributes (item, name, value) VALUES (6, 'Genre', 'Rock'), (6, 'Zeta', '')");
  Exec("INSERT INTO item_folders (item, folder) VALUES (6, 3)");
  Exec("INSERT INTO playlist (station, subplaylist, slot, pos, item) VALUES "
       "(1, 0, '2024-03-01 12:00:00.000', 0, 6), (1, 0, '2024-02-01 09:00:00.000', 1, 6), "
       "(1, 0, '2024-03-01 13:00:00.000', 0, 6), (2, 0, '2024-03-01 12:15:00.000', 0, 6)");
  // Each item's summary as the listings write it.
  const std::map<std::string, std::string> summaries = {
      {"1", R"({"Artist":"Alpha","Attributes":{"Genre":"Rock","Mood":"Happy"},"Class":"File","Color":"#336699","Duration":180,"ExternalID":"E1","Filename":"Music\\A\\x.mp3","LastUse":"2024-03-01T10:00:00","NextUse":"2024-03-01T14:00:00","Storage":"1","Title":"One","Type":"Music","_id":"1"})"},
      {"2", R"({"Artist":"Alpha","Attributes":{"Genre":"Rock%Pop"},"Class":"File","Color":"","Duration":180.5,"ExternalID":"","Filename":"a_b.mp3","LastUse":"","NextUse":"","Storage":"2","Title":"Two","Type":"","_id":"2"})"},
      {"3", R"({"Artist":"Beta","Attributes":{"Genre":"Rockabilly","Mood":"Rock"},"Class":"Stream","Color":"","Duration":181,"ExternalID":"","Filename":"axb.mp3","LastUse":"","NextUse":"","Storage":"1","Title":"Three","Type":"Voice","_id":"3"})"},
      {"4", R"({"Artist":"Beta","Attributes":{"bpm":"120"},"Class":"Silence","Color":"","Duration":119,"ExternalID":"","Filename":"","LastUse":"","NextUse":"","Storage":"","Title":"Four","Type":"Music","_id":"4"})"},
      {"5", R"({"Artist":"Gamma","Attributes":{},"Class":"File","Color":"","Duration":240,"ExternalID":"","Filename":"50%_off.mp3","LastUse":"","NextUse":"","Storage":"2","Title":"Five","Type":"Jingle","_id":"5"})"},
      {"6", R"({"Artist":"Alpha","Attributes":{"Genre":"Rock","Zeta":""},"Class":"File","Color":"","Duration":0.25,"ExternalID":"","Filename":"Rock\\6.mp3","LastUse":"2024-03-01T12:00:00","NextUse":"2024-03-01T13:00:00","Storage":"1","Title":"Café \"6\" Rock","Type":"Music","_id":"6"})"},
  };
  struct TCase {
    std::string URL;
    std::vector<std::string> Parameters;
    std::vector<std::string> Items;
  };
  const TCase cases[] = {
      {"/items/", {}, {"6", "1", "2", "4", "3", "5"}},
      {"/items/", {"folder=3"}, {"6", "1", "2"}},
      {"/items/6", {"folder=3"}, {"6"}},
      {"/search", {"term=Rock"}, {"6", "1", "2", "3"}},
      {"/items/", {"folder=9"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.URL + " " + ::testing::PrintToString(c.Parameters));
    std::string expected = "[";
    for (const std::string& id : c.Items) expected += (expected.size() > 1 ? "," : "") + summaries.at(id);
    expected += "]";
    // Written straight from the rows, in the other layouts, and once it was read as a tree.
    TRef<IPersistentStorage> reply = Get(c.URL, c.Parameters);
    EXPECT_EQ(reply->AsJSon(false, false), expected);
    const TRef<IPersistentStorage> tree = PersistentFromJSON(expected);
    EXPECT_EQ(reply->AsJSon(false, true), tree->AsJSon(false, true));
    EXPECT_EQ(reply->AsJSon(true, false), tree->AsJSon(true, false));
    EXPECT_EQ(reply->AsArray()->GetCount(), static_cast<int>(c.Items.size()));
    EXPECT_EQ(reply->AsJSon(false, false), expected);
  }
}

TEST_P(ListingRoutesTest, BadFilterNumbersFailAndLeaveNoTemporaryTable) {
  Seed();
  const std::string before = TemporaryTables();
  for (const std::vector<std::string>& parameters :
       std::vector<std::vector<std::string>>{{"folder=abc"}, {"storage=1x"}, {"folder=99999999999"}}) {
    SCOPED_TRACE(parameters[0]);
    EXPECT_THROW(Get("/items/", parameters), EConvertError);
    EXPECT_EQ(TemporaryTables(), before);
  }
  EXPECT_THROW(Get("/reverselookup", {"storage=abc", "filename=x"}), EConvertError);
  EXPECT_THROW(backend->ProcessRequest("GET", "/items/", "x", ulAdmin, nullptr, nullptr, nullptr, nullptr),
               EConvertError);
  // A listing that went through leaves none either.
  Get("/search", {"term=Rock"});
  EXPECT_EQ(TemporaryTables(), before);
}

// ---- folder listing data ---------------------------------------------------------------------------

// Every kind of write keeps the folder listing data current: after each, every folder lists what the
// listing of every item, read from the items' own tables, says of its members, at two times.
TEST_P(ListingRoutesTest, FolderListingDataFollowsEveryWrite) {
  Seed();
  ASSERT_EQ(backend->GetListingIndex(), TListingIndex::Current);
  auto check = [&](const std::string& iStage) {
    SCOPED_TRACE(iStage);
    for (TDateTime now : {EncodeDate(2024, 3, 1) + EncodeTime(12, 30, 0, 0), EncodeDate(2024, 2, 15)}) {
      SetClock(now);
      for (const char* folder : {"3", "4", "5"})
        EXPECT_EQ(JSON("/items/", {std::string("folder=") + folder}), FolderAsEveryItemListsIt(folder)) << folder;
    }
    SetClock(EncodeDate(2024, 3, 1) + EncodeTime(12, 30, 0, 0));
  };
  // A writer of a file, where the references go unchecked, may write in any order; on the server
  // the same change comes in an order the references allow (OnServer, where it differs).
  struct TCase {
    const char* Write;
    std::vector<std::string> SQL;
    std::vector<std::string> OnServer = {};
  };
  const std::vector<TCase> cases = {
      {"an item, then its membership",
       {"INSERT INTO items (idx, xmltype, title, artist, duration, storage, filename) VALUES (7, 'File', 'Seven', "
        "'Aardvark', 60, 1, 'seven.mp3')",
        "INSERT INTO item_folders (item, folder) VALUES (7, 3)"}},
      {"a membership before its item",
       {"INSERT INTO item_folders (item, folder) VALUES (8, 4)",
        "INSERT INTO item_attributes (item, name, value) VALUES (8, 'Genre', 'Folk')",
        "INSERT INTO items (idx, xmltype, title, artist, type, duration, externalid) VALUES (8, 'File', 'Eight', "
        "'Beta', 'Music', 1.5, 'E8')"},
       {"INSERT INTO items (idx, xmltype, title, artist, type, duration, externalid) VALUES (8, 'File', 'Eight', "
        "'Beta', 'Music', 1.5, 'E8')",
        "INSERT INTO item_folders (item, folder) VALUES (8, 4)",
        "INSERT INTO item_attributes (item, name, value) VALUES (8, 'Genre', 'Folk')"}},
      {"an item's summary columns",
       {"UPDATE items SET title='Uno', artist='Zulu', color='#ff0000', duration=2.25, type=NULL WHERE idx=1"}},
      {"an item's other columns", {"UPDATE items SET xmldata='<x/>', comment='c' WHERE idx=2"}},
      {"an item's id",
       {"UPDATE items SET idx=9 WHERE idx=8"},
       {"INSERT INTO items (idx, xmltype, title, artist, type, duration, externalid) "
        "SELECT 9, xmltype, title, artist, type, duration, externalid FROM items WHERE idx=8",
        "UPDATE item_folders SET item=9 WHERE item=8", "UPDATE item_attributes SET item=9 WHERE item=8",
        "DELETE FROM items WHERE idx=8"}},
      {"a membership of the new id", {"INSERT INTO item_folders (item, folder) VALUES (9, 3), (9, 5)"}},
      {"attributes added, changed and renamed",
       {"INSERT INTO item_attributes (item, name, value) VALUES (2, 'Mood', 'Calm'), (7, 'A', NULL)",
        "UPDATE item_attributes SET value='Jazz' WHERE item=1 AND name='Genre'",
        "UPDATE item_attributes SET name='Tempo' WHERE item=1 AND name='Mood'"}},
      {"an attribute moved to another item", {"UPDATE item_attributes SET item=5 WHERE item=2 AND name='Mood'"}},
      {"an attribute removed", {"DELETE FROM item_attributes WHERE item=1 AND name='Tempo'"}},
      {"a move to another folder", {"UPDATE item_folders SET folder=4 WHERE item=2 AND folder=3"}},
      {"uses before and after now, one of them twice",
       {"INSERT INTO playlist (station, subplaylist, slot, pos, item) VALUES (1, 0, '2024-03-01 11:00:00.000', 0, 5), "
        "(1, 0, '2024-03-02 08:00:00.000', 0, 5), (1, 0, '2024-03-01 11:00:00.000', 1, 5), "
        "(1, 0, '2024-02-20 08:00:00.000', 0, 9), (3, 0, '2024-03-01 12:00:00.000', 0, 9)"}},
      {"one of two equal uses removed",
       {"DELETE FROM playlist WHERE item=5 AND pos=1 AND slot='2024-03-01 11:00:00.000'"}},
      {"a use moved", {"UPDATE playlist SET slot='2024-03-01 12:15:00.000' WHERE item=1 AND slot='2024-03-01 "
                       "14:00:00.000'"}},
      {"a use given to another item", {"UPDATE playlist SET item=2 WHERE item=9 AND station=1"}},
      {"a membership removed", {"DELETE FROM item_folders WHERE item=9 AND folder=3"}},
      {"an hour range removed", {"DELETE FROM playlist WHERE station=1 AND slot >= '2024-03-01 11:00:00.000'"}},
      {"an item removed with its rows",
       {"DELETE FROM item_folders WHERE item=1", "DELETE FROM item_attributes WHERE item=1",
        "DELETE FROM playlist WHERE item=1", "DELETE FROM item_restrictions WHERE item=1",
        "DELETE FROM item_campaigns WHERE item=1", "DELETE FROM items WHERE idx=1"}},
      {"an item removed before its membership",
       {"DELETE FROM items WHERE idx=7"},
       {"DELETE FROM item_folders WHERE item=7", "DELETE FROM item_attributes WHERE item=7",
        "DELETE FROM items WHERE idx=7"}},
      {"a whole folder emptied", {"DELETE FROM item_folders WHERE folder=4"}},
  };
  check("as seeded");
  for (const TCase& c : cases) {
    for (const std::string& sql : server && !c.OnServer.empty() ? c.OnServer : c.SQL) Exec(sql);
    check(c.Write);
  }
  if (server) {
    // TRUNCATE fires no row triggers.
    Exec("INSERT INTO item_folders (item, folder) VALUES (2, 5), (5, 5)");
    Exec("TRUNCATE playlist");
    check("the play history truncated");
    Exec("TRUNCATE item_attributes");
    check("the attributes truncated");
    Exec("TRUNCATE item_folders");
    check("the memberships truncated");
  }
  EXPECT_FALSE(env.Logged(lcWarning, "folder listing data"));
}

// On a server the triggers run for every writer; a SQLite file may be written by programs without ours.
class ListingFileTest : public ListingRoutesTest {};
INSTANTIATE_TEST_SUITE_P(File, ListingFileTest, ::testing::Values(TListingDialect::SQLite), ListingDialectName);

// Another program writes the file without our triggers, rows in place as well as new ones: the next
// connection finds the fingerprint changed, rebuilds, and the folders list what the tables say.
TEST_P(ListingFileTest, FolderListingDataIsRebuiltAfterOutsideWrites) {
  Seed();
  struct TCase {
    const char* Write;
    const char* SQL;
  };
  const TCase cases[] = {
      {"a new membership and use", "INSERT INTO item_folders (item, folder) VALUES (3, 3); INSERT INTO playlist "
                                   "(station, subplaylist, slot, pos, item) VALUES (1, 0, '2024-03-01 13:00:00.000', 0, 3)"},
      {"a membership moved in place", "UPDATE item_folders SET folder=4 WHERE item=2 AND folder=3"},
      {"a use given to another item in place", "UPDATE playlist SET item=2 WHERE item=1 AND slot='2024-03-01 "
                                               "14:00:00.000'"},
      {"an item changed with its update time", "UPDATE items SET title='Changed', updated='2031-01-01 00:00:00.000' "
                                               "WHERE idx=5"},
      {"an attribute added", "INSERT INTO item_attributes (item, name, value) VALUES (5, 'Genre', 'Ska')"},
      {"a membership removed", "DELETE FROM item_folders WHERE item=1"},
  };
  auto rebuilds = [&] {
    const std::vector<std::string> texts = env.instance->LogTexts(lcInfo);
    return std::count_if(texts.begin(), texts.end(), [](const std::string& iText) {
      return iText.find("folder listing data of the music database was rebuilt") != std::string::npos;
    });
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Write);
    backend = nullptr;
    const auto before = rebuilds();
    Peer(c.SQL);
    Connect();
    EXPECT_EQ(rebuilds(), before + 1);
    for (const char* folder : {"3", "4"})
      EXPECT_EQ(JSON("/items/", {std::string("folder=") + folder}), FolderAsEveryItemListsIt(folder)) << folder;
  }
  // Nothing changed: nothing rebuilt.
  backend = nullptr;
  const auto before = rebuilds();
  Connect();
  EXPECT_EQ(rebuilds(), before);
}

// Listing data that is not of the form this version writes (cut short, a length past the end, an
// attribute without its value): the listing says so and reads the items' own tables.
TEST_P(ListingFileTest, UnreadableListingDataIsPassedOver) {
  Seed();
  const std::string expected = FolderAsEveryItemListsIt("3");
  for (const char* update : {"texts='3:E1'", "texts='99:E1'", "attributes=attributes || '5:Extra'",
                             "attributes='x'"}) {
    SCOPED_TRACE(update);
    Exec(std::string("UPDATE listing_items SET ") + update + " WHERE folder=3 AND item=1");
    EXPECT_EQ(JSON("/items/", {"folder=3"}), expected);
    EXPECT_TRUE(env.Logged(lcWarning, "form this version does not read"));
    // Made anew from the tables.
    Exec("DELETE FROM listing_state");
    Connect();
  }
}

// Where the listing data cannot be made (a file that may not be written to, a login that may not
// create tables), one warning, and the folder listings read the items' own tables.
TEST_P(ListingRoutesTest, FolderListingsWithoutTheListingDataReadTheTables) {
  Seed();
  const std::string expected = JSON("/items/", {"folder=3"});
  TRef<TSQLDBBackend> plain;
  if (file) {
    // Stale, and the read-only connection may not rebuild it.
    backend = nullptr;
    Peer("INSERT INTO item_folders (item, folder) VALUES (3, 3)");
    plain = TRef<TSQLDBBackend>(MakeRef<TSQLiteDBBackend>(
        env.Data(), CreateSQLConnection(file->ConnectionString() + ";OpenMode=ReadOnly"), TDBBackendOptions{}).Get());
  } else {
    // A login of its own in a database made anew, which only its owner may create tables in.
    test::TPostgresServer& pg = test::TPostgresServer::Shared();
    server = std::make_unique<test::TMusicDBOnServer>("listings_plain");
    ASSERT_TRUE(server->Ready()) << server->Error();
    for (const char* sql : kListingLibrary) Peer(sql);
    Peer("INSERT INTO item_folders (item, folder) VALUES (3, 3)");
    pg.Psql("DROP ROLE IF EXISTS listing_plain");
    ASSERT_EQ(pg.Psql("CREATE ROLE listing_plain LOGIN PASSWORD 'lp-1' IN ROLE tarvok_readonly").exitCode, 0);
    plain = TRef<TSQLDBBackend>(MakeRef<TPostgreSQLDBBackend>(
        env.Data(),
        CreateSQLConnection("DriverID=PG;Server=127.0.0.1;Port=" + std::to_string(pg.Port()) + ";Database=" +
                            server->Name() + ";User_Name=listing_plain;Password=\"lp-1\""),
        TDBBackendOptions{}).Get());
  }
  EXPECT_EQ(plain->GetListingIndex(), TListingIndex::None);
  EXPECT_TRUE(env.Logged(lcWarning, "folder listing data is not available"));
  TRef<IPersistentArray> listed =
      plain->ProcessRequest("GET", "/items/", "1", ulReadOnly, nullptr, nullptr, NewStrings({"folder=3"}), nullptr)
          ->AsArray();
  ASSERT_EQ(listed->GetCount(), 3);
  EXPECT_EQ(listed->GetItem(2)->AsObject()->FindString("_id", ""), "3");
  EXPECT_EQ(listed->GetItem(0)->AsJSon(false, false), PersistentFromJSON(expected)->AsArray()->GetItem(0)->AsJSon(false, false));

  if (server) {
    // Once a login that may create tables made it, the readers of the items read it too.
    Connect();
    EXPECT_EQ(backend->GetListingIndex(), TListingIndex::Current);
    plain = TRef<TSQLDBBackend>(MakeRef<TPostgreSQLDBBackend>(env.Data(), plain->GetConnection(), TDBBackendOptions{}).Get());
    EXPECT_EQ(plain->GetListingIndex(), TListingIndex::Current);
    EXPECT_EQ(plain->ProcessRequest("GET", "/items/", "1", ulReadOnly, nullptr, nullptr, NewStrings({"folder=3"}),
                                    nullptr)->AsJSon(false, false),
              JSON("/items/", {"folder=3"}));
  }
}

// ---- search --------------------------------------------------------------------------------------

TEST_P(ListingRoutesTest, SearchLooksInTheChosenFields) {
  Seed();
  env.instance->GetStandardAttributes()->Add(TRef<IInterface>(MakeRef<TStandardAttribute>(env.Data()).Get()));
  env.instance->GetStandardAttributes()->GetItem(0)->SetName("Mood");
  struct TCase {
    std::string Fields, Term;
    TIDs Expected;
  };
  const TCase cases[] = {
      // Item 1 by its comment and an attribute, item 3 by two attributes: each listed once.
      {"", "rock", {"1", "2", "3"}},
      {"All", "ROCK", {"1", "2", "3"}},
      {"-", "Alpha", {}},
      {"Artist, Title", "Thr", {"3"}},
      {"Artist,Title", "rock", {}},
      {"Nonsense, Title", "Five", {"5"}},
      {"Nonsense", "Five", {}},
      {"ID", "5", {"5"}},
      {"ExternalID", "e1", {"1"}},
      {"Comment", "rock", {"1"}},
      {"StandardAttributes", "rock", {"3"}},
      {"AllAttributes", "rock", {"1", "2", "3"}},
      // A user's wildcards keep their meaning.
      {"AllAttributes", "Rock_Pop", {"2"}},
      {"Title", "T%e", {"3"}},
      {"Duration", ">=3:00", {"1", "2", "3", "5"}},
      {"Duration", "3:00", {"1", "2"}},
      {"Duration", "=3:01", {"3"}},
      {"Duration", "<2:00", {"4"}},
      {"Duration", "abc", {}},
      {"Duration", "0", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("fields=" + c.Fields + " term=" + c.Term);
    EXPECT_EQ(IDs("/search", {"fields=" + c.Fields, "term=" + c.Term}), c.Expected);
  }
  EXPECT_EQ(IDs("/search/5", {"term=a"}), TIDs{"5"});
  EXPECT_EQ(IDs("/search/4", {"term=rock"}), TIDs{});
}

// A library of random words, searched with terms drawn from its own texts: the index answers what
// a plain LIKE over every item answers, also after writes through the back end and after writes of
// another program that knows nothing of the index.
TEST_P(ListingRoutesTest, IndexedSearchFindsWhatThePlainSearchFinds) {
  std::mt19937 random(20241215);
  const std::vector<std::string> syllables = {"ka", "Lo", "mi", "NU", "pe", "ra", "So", "ti", "vu", "xe", "ya", "Ze"};
  auto word = [&] {
    std::string w;
    for (int n = 2 + static_cast<int>(random() % 3); n > 0; --n) w += syllables[random() % syllables.size()];
    return w;
  };
  std::vector<std::string> texts;
  backend->InTransaction([&] {
    TRef<ISQLPreparedStatement> item = backend->Prepare(
        "INSERT INTO items (idx, xmltype, title, artist, comment, externalid) VALUES (:idx, 'File', :title, :artist, "
        ":comment, :externalid)");
    TRef<ISQLPreparedStatement> attribute =
        backend->Prepare("INSERT INTO item_attributes (item, name, value) VALUES (:item, :name, :value)");
    for (int i = 1; i <= 1500; ++i) {
      const std::string title = word() + " " + word(), artist = word(), value = word() + "_" + word();
      item->SetIntByName("idx", i);
      item->SetStringByName("title", title);
      item->SetStringByName("artist", artist);
      item->SetMemoByName("comment", i % 3 ? word() : std::string());
      item->SetStringByName("externalid", "X" + std::to_string(i * 7));
      item->ExecuteUpdatePrepared();
      attribute->SetIntByName("item", i);
      attribute->SetStringByName("name", i % 2 ? "Genre" : "Mood");
      attribute->SetMemoByName("value", value);
      attribute->ExecuteUpdatePrepared();
      texts.push_back(title);
      texts.push_back(value);
    }
  });
  std::vector<std::string> terms;
  while (terms.size() < 200) {
    const std::string& text = texts[random() % texts.size()];
    const size_t length = 2 + random() % 5, start = random() % text.size();
    std::string term = text.substr(start, length);
    if (terms.size() % 10 == 0 && term.size() > 2) term[1] = '_';
    if (terms.size() % 10 == 1 && term.size() > 2) term[1] = '%';
    terms.push_back(term);
  }
  terms.push_back("4");  // an id and external ids
  terms.push_back("X35");

  const std::string like = file ? "LIKE" : "ILIKE";
  auto plain = [&](const std::string& iTerm) {
    TRef<ISQLPreparedStatement> select = backend->Prepare(
        "SELECT idx FROM items WHERE artist " + like + " :t OR title " + like + " :t OR comment " + like +
        " :t OR CAST(idx AS VARCHAR) " + like + " :t OR externalid " + like + " :t OR idx IN (SELECT item FROM "
        "item_attributes WHERE value " + like + " :t)");
    select->SetStringByName("t", "%" + iTerm + "%");
    std::set<std::string> ids;
    TRef<ISQLResultSet> rows = select->ExecuteQueryPrepared();
    while (rows->Next()) ids.insert(rows->GetString(1));
    return ids;
  };
  auto searched = [&](const std::string& iTerm) {
    const TIDs ids = IDs("/search", {"term=" + iTerm, "fields=Artist,Title,Comment,ID,ExternalID,AllAttributes"});
    return std::set<std::string>(ids.begin(), ids.end());
  };
  auto compare = [&](const char* iStage) {
    size_t found = 0;
    for (const std::string& term : terms) {
      const std::set<std::string> expected = plain(term);
      found += expected.size();
      ASSERT_EQ(searched(term), expected) << iStage << ": " << term;
    }
    EXPECT_GT(found, terms.size()) << "the terms should find something";
  };
  compare("written after connecting");

  // Changes through the back end's connection.
  Exec("UPDATE items SET title='Zebrafish' WHERE idx=17");
  // Where the references are unchecked the item goes before its attributes, which must not be
  // found then; a server that holds them takes the attributes first.
  if (server) Exec("DELETE FROM item_attributes WHERE item=18");
  Exec("DELETE FROM items WHERE idx=18");
  Exec("DELETE FROM item_attributes WHERE item=19");
  Exec("UPDATE item_attributes SET value='Quokka' WHERE item=20");
  terms.push_back("zebraf");
  terms.push_back("quokk");
  compare("after changes");
  EXPECT_EQ(searched("zebraf"), std::set<std::string>{"17"});

  // Another program writes, then a new connection.
  if (file) {
    backend = nullptr;
    Peer("INSERT INTO items (idx, title, updated) VALUES (5000, 'Wombat', '2030-01-01 00:00:00.000'); "
         "UPDATE item_attributes SET value='Platypus' WHERE item=21");
    Connect();
    EXPECT_TRUE(env.Logged(lcInfo, "search index of the music database was rebuilt"));
    terms.push_back("wombat");
    terms.push_back("platyp");
    compare("after another program wrote");
    EXPECT_EQ(searched("platyp"), std::set<std::string>{"21"});
  }
  EXPECT_EQ(backend->GetSearchIndex(), file ? TSearchIndex::SQLiteTrigram : TSearchIndex::ServerTrigram);
}

// A file that may not be written to: the stale index is left alone, a warning says so, and the
// search reads every item and still finds what another program wrote.
TEST(ListingSearchIndex, AReadOnlyFileIsSearchedWithoutTheIndex) {
  TListingInstance env;
  test::TMusicDBFile file;
  MakeRef<TSQLiteDBBackend>(env.Data(), file.Connect(), TDBBackendOptions{});
  test::TProgramResult written = test::RunProgram(
      {"sqlite3", file.File(), "INSERT INTO items (idx, title, artist) VALUES (7, 'Outside Title', 'Someone')"});
  ASSERT_EQ(written.exitCode, 0) << written.err;
  EXPECT_FALSE(env.Logged(lcWarning, "search index"));

  TRef<TSQLDBBackend> readOnly(
      MakeRef<TSQLiteDBBackend>(env.Data(), CreateSQLConnection(file.ConnectionString() + ";OpenMode=ReadOnly"),
                                TDBBackendOptions{})
          .Get());
  EXPECT_EQ(readOnly->GetSearchIndex(), TSearchIndex::None);
  EXPECT_TRUE(env.Logged(lcWarning, "search index is not available"));
  TRef<IPersistentArray> found =
      readOnly->ProcessRequest("GET", "/search", "1", ulReadOnly, nullptr, nullptr, NewStrings({"term=side tit"}), nullptr)
          ->AsArray();
  ASSERT_EQ(found->GetCount(), 1);
  EXPECT_EQ(found->GetItem(0)->AsObject()->FindString("_id", ""), "7");
}

// A file that keeps its texts as UTF-16 orders them by those bytes ("ｚ" before "b" before "é"):
// its listing keeps the database's own order.
TEST(ListingOrder, AUTF16FileListsInItsOwnOrder) {
  TListingInstance env;
  test::RegisterMusicDBItemClasses(env.Factory());
  test::TMusicDBFile folder;
  const std::string utf16 = folder.Folder() + "/utf16.qzdb";
  test::TProgramResult made =
      test::RunProgram({"sqlite3", utf16, "PRAGMA encoding='UTF-16le'; CREATE TABLE x (a); DROP TABLE x;"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  TRef<ISQLConnection> sql = CreateSQLConnection("DriverID=SQLite;Database=" + utf16);
  test::CreateMusicDB22(sql, TSQLDialect::SQLite);
  sql->PrepareStatement("INSERT INTO items (idx, xmltype, title, artist) VALUES (1, 'File', 'A', 'b'), "
                        "(2, 'File', 'B', '\xC3\xA9'), (3, 'File', 'C', '\xEF\xBD\x9A')")
      ->ExecuteUpdatePrepared();
  TRef<TSQLDBBackend> backend(MakeRef<TSQLiteDBBackend>(env.Data(), sql, TDBBackendOptions{}).Get());
  EXPECT_FALSE(backend->TextsOrderAsBytes());
  TRef<IPersistentArray> list =
      backend->ProcessRequest("GET", "/items/", "1", ulReadOnly, nullptr, nullptr, NewStrings(), nullptr)->AsArray();
  std::string ids;
  for (int i = 0; i < list->GetCount(); ++i) ids += list->GetItem(i)->AsObject()->FindString("_id", "?");
  EXPECT_EQ(ids, "312");
  EXPECT_TRUE(MakeRef<TSQLiteDBBackend>(env.Data(), folder.Connect(), TDBBackendOptions{})->TextsOrderAsBytes());
}

// ---- reverse lookup ------------------------------------------------------------------------------

TEST_P(ListingRoutesTest, ReverseLookupMatchesTheWholePathOnly) {
  Seed();
  struct TCase {
    std::string Storage, Filename, Expected;  // the "Title" found, "" for null
  };
  const TCase cases[] = {
      {"1", "Music\\A\\x.mp3", "One"},
      {"1", "music/a/X.mp3", "One"},
      {"1", "MUSIC\\a/x.MP3", "One"},
      {"2", "Music\\A\\x.mp3", ""},
      {"1", "Music", ""},
      {"1", "%", ""},
      // "_" is a character of the name, not any character.
      {"1", "a_b.mp3", ""},
      {"2", "A_B.mp3", "Two"},
      {"2", "50%_off.mp3", "Five"},
      {"2", "50%xoff.mp3", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Storage + ":" + c.Filename);
    TRef<IPersistentStorage> found = Get("/reverselookup", {"storage=" + c.Storage, "filename=" + c.Filename});
    if (c.Expected.empty())
      EXPECT_EQ(found->GetType(), TPersistentType::ptNull);
    else
      EXPECT_EQ(found->AsObject()->FindString("Title", "?"), c.Expected);
  }
}

// ---- folders, last uses, attributes --------------------------------------------------------------

TEST_P(ListingRoutesTest, FolderItemsWithLastUseAndRestrictions) {
  Seed();
  EXPECT_EQ(JSON("/folders/3/items/", {"reference=2024-03-01T12:00:00"}),
            ListingCanon(R"([{"_id":"1","Type":"Music","Artist":"Alpha","Title":"One","LastUse":"2024-03-01T10:00:00",)"
            R"("Restrictions":{"Hours":"0011","NotBefore":"2024-01-01T00:00:00"}},)"
            R"({"_id":"2","Type":"","Artist":"Alpha","Title":"Two","LastUse":"","Restrictions":{"Hours":""}}])"));
  // The last use is before the reference; a malformed reference has none.
  EXPECT_EQ(Get("/folders/3/items/", {"reference=2024-03-01T10:00:00"})->AsArray()->GetItem(0)->AsObject()->FindString(
                "LastUse", "?"),
            "2024-02-01T09:00:00");
  EXPECT_EQ(Get("/folders/3/items/", {"reference=yesterday"})->AsArray()->GetItem(0)->AsObject()->FindString(
                "LastUse", "?"),
            "");
  for (const char* folder : {"0", "abc"}) {
    TIDs ids = IDs(std::string("/folders/") + folder + "/items/");
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (TIDs{"3", "4"})) << folder;
  }
}

// The last-use lists equal the play history grouped by name, as another client computes it: a
// random history of three stations over items that share artists and titles, at several references.
TEST_P(ListingRoutesTest, LastUseListsEqualTheHistoryGroupedByName) {
  Seed();
  Exec("INSERT INTO items (idx, xmltype, title, artist) VALUES (6, 'File', 'One', 'Beta'), (7, 'File', 'Seven', NULL), "
       "(8, 'File', NULL, 'Delta'), (9, 'File', 'Nine', 'Epsilon')");
  std::mt19937 random(7);
  std::string rows;
  for (int r = 0; r < 300; ++r) {
    const int day = 1 + int(random() % 28), hour = int(random() % 24);
    rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(1 + random() % 3) + ", " +
            std::to_string(random() % 2) + ", '2024-02-" + (day < 10 ? "0" : "") + std::to_string(day) + " " +
            (hour < 10 ? "0" : "") + std::to_string(hour) + ":00:00.000', " + std::to_string(r) + ", " +
            std::to_string(1 + random() % 8) + ")";
  }
  Exec("INSERT INTO playlist (station, subplaylist, slot, pos, item) VALUES " + rows);
  for (const char* column : {"artist", "title"}) {
    for (const std::string reference : {"2024-02-10 06:00:00", "2024-02-20 00:00:00", "2030-01-01 00:00:00"}) {
      std::vector<std::string> expected;
      const std::string printed = Peer(std::string("SELECT COALESCE(i.") + column + ", ''), MAX(p.slot) FROM items i "
                                       "JOIN playlist p ON p.item=i.idx WHERE p.station=1 AND p.slot<'" + reference +
                                       "' GROUP BY i." + column);
      for (size_t start = 0, end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = printed.substr(start, end - start);
        line = line.substr(0, line.find('|') + 20);  // the seconds, without SQLite's milliseconds
        line[line.find('|') + 11] = 'T';
        expected.push_back(line);
      }
      std::string isoReference = reference;
      isoReference[10] = 'T';
      std::vector<std::string> answered;
      TRef<IPersistentArray> list =
          Get(std::string("/") + column + "s/", {"get=lastuse", "reference=" + isoReference})->AsArray();
      for (int i = 0; i < list->GetCount(); ++i) {
        TRef<IPersistentObject> entry = list->GetItem(i)->AsObject();
        answered.push_back(entry->FindString("Name", "?") + "|" + entry->FindString("LastUse", "?"));
      }
      std::sort(expected.begin(), expected.end());
      std::sort(answered.begin(), answered.end());
      EXPECT_GT(expected.size(), 1u) << column << " " << reference;
      EXPECT_EQ(answered, expected) << column << " " << reference;
    }
  }
}

TEST_P(ListingRoutesTest, ArtistsTitlesAndAttributes) {
  Seed();
  EXPECT_EQ(JSON("/artists/"), ListingCanon(R"(["Alpha","Beta","Gamma"])"));
  // Only what this station played before the reference.
  EXPECT_EQ(JSON("/artists/", {"get=lastuse", "reference=2024-03-01T12:00:00"}),
            ListingCanon(R"([{"Name":"Alpha","LastUse":"2024-03-01T10:00:00"}])"));
  EXPECT_EQ(JSON("/titles/", {"get=lastuse", "reference=2024-03-01T12:00:00"}),
            ListingCanon(R"([{"Name":"One","LastUse":"2024-03-01T10:00:00"}])"));
  EXPECT_EQ(JSON("/titles/", {"get=lastuse", "reference=2024-01-01T00:00:00"}), "[]");
  try {
    Get("/titles/");
    ADD_FAILURE() << "titles without get=lastuse";
  } catch (const EInvalidRequest& e) {
    EXPECT_STREQ(e.what(), "Invalid parameters");
  }

  if (file) {
    EXPECT_EQ(JSON("/attributes/"), ListingCanon(R"(["bpm","Genre","Mood"])"));
  } else {
    TRef<IPersistentArray> names = Get("/attributes/")->AsArray();
    EXPECT_EQ(names->GetCount(), 3);
  }
  EXPECT_EQ(JSON("/attributevalues/", {"attribute=Mood"}), ListingCanon(R"(["Happy","Rock"])"));
  EXPECT_EQ(JSON("/attributevalues/", {"attribute=Genre", "prefix=Rock%"}), ListingCanon(R"(["Rock%Pop"])"));
  EXPECT_EQ(JSON("/attributevalues/", {"attribute=Genre", "prefix=Rock_"}), "[]");
  EXPECT_EQ(JSON("/attributevalues/", {"attribute=Genre", "prefix=Rocka"}), ListingCanon(R"(["Rockabilly"])"));
}

}  // namespace
}  // namespace tarvok
