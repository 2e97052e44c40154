// The upgrade of old music databases through version 17, which turns the hour templates of old
// versions into the scheduler's hour templates: from version 16 on SQLite and PostgreSQL and from
// version 1 on SQLite, each against a fresh database of the current version, and a step that fails.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/factory_class.h"
#include "classes/strings.h"
#include "classes/sxml.h"
#include "musicdb/schema_setup.h"
#include "musicdb/schema_upgrade.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/db_template.h"
#include "scheduler/db_template_item.h"
#include "support/music_db_schema.h"

namespace tarvok {
namespace {

using test::PeerQuery;

// The random item's stored form (class "Random": folder, recursion, item type and an attribute filter),
// standing in for the scheduler's own kind in these tests.
class TLegacyTestRandomItem : public TBaseDBTemplateItem {
  TARVOK_CLASS_ATTRIBUTES(TLegacyTestRandomItem, ClassIDAttribute("Random"))
  TARVOK_SERIALIZABLE(TLegacyTestRandomItem, TBaseDBTemplateItem)
 public:
  using TBaseDBTemplateItem::TBaseDBTemplateItem;
  // An item that gets no Folder value keeps "unsorted", so RandomItems shows a missing folder as
  // "unsorted/..." and not as an empty text.
  void AfterConstruction() override {
    TBaseDBTemplateItem::AfterConstruction();
    fFolder = "unsorted";
  }
  // The names here must match the XML that the upgrade writes, since the tests load its xmldata
  // through these declarations. Folder, Recursive and ItemType are attributes of the item's
  // element, while the attribute filter is a map of Item entries with a Name and a Value.
  static void DeclareFields(TFieldDeclarations<TLegacyTestRandomItem>& f) {
    f.String("Folder", &TLegacyTestRandomItem::fFolder).XMLAttribute();
    f.Boolean("Recursive", &TLegacyTestRandomItem::fRecursive).XMLAttribute();
    f.Enum("ItemType", &TLegacyTestRandomItem::fItemType, pitUnknown).XMLAttribute();
    f.StringsMap("Attributes", &TLegacyTestRandomItem::fAttributes, "Item", "Name", "Value", false);
  }
  std::string fFolder;
  bool fRecursive = false;
  TPlaylistItemType fItemType = pitUnknown;
  TRef<IStrings> fAttributes = NewStrings();
};

// "folder/type/name=value,name=value" per item of the template.
std::vector<std::string> RandomItems(const TRef<TDBTemplate>& iHour) {
  std::vector<std::string> items;
  for (int i = 0; i < iHour->GetCount(); ++i) {
    // The cast gives null for an item of another class. Such an item adds a plain text to the
    // list, so the comparison in the test fails readably and the loop goes on. The pointer owns
    // nothing and relies on iHour holding the item.
    auto* item = dynamic_cast<TLegacyTestRandomItem*>(iHour->GetItem(i).Get());
    if (!item) {
      items.push_back("not a random item");
      continue;
    }
    // Folder "1" with type Music and the filters Era=80s and Mood=Calm becomes
    // "1/Music/Era=80s,Mood=Calm"; an item without filters ends in the slash, as "3/Jingle/". The
    // recursion flag is not part of the text.
    std::string text = item->fFolder + "/" + TEnum<TPlaylistItemType>::ToKey(item->fItemType) + "/";
    for (int a = 0; a < item->fAttributes->GetCount(); ++a)
      text += (a ? "," : "") + item->fAttributes->GetName(a) + "=" + item->fAttributes->GetValueFromIndex(a);
    items.push_back(text);
  }
  return items;
}


// Parses the XML with the instance's factory and loads the template from the root element. The
// tests register the classes for the template and its items on that factory before they come here.
TRef<TDBTemplate> HourTemplate(const TRef<IInstanceData>& iInstance, const std::string& iXML) {
  TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(iInstance);
  hour->LoadFromXML(FactoryOf(iInstance).CreateXMLDocumentFromString(iXML)->GetDocumentElement());
  return hour;
}

// What differs between the two runs of a test: the suffix of the test's name, the two names
// UpgradeSchema takes, and the script that builds the schema of version 16.
struct TLegacyDialectCase {
  const char* Name;
  const char* Dialect;
  // Empty for SQLite. On PostgreSQL the script of step 19 goes by this name, db_upgrade_19_pro,
  // and not by the dialect pro_pg; on SQLite it goes by the dialect, db_upgrade_19_lite.
  const char* Family;
  const char* Schema16;
};

// Runs its tests once per dialect. The helpers choose between the SQLite and the PostgreSQL
// functions, so a test body asks Lite() just where the SQL or the expected text differs.
class LegacySchemaUpgradeTest : public ::testing::TestWithParam<TLegacyDialectCase> {
 protected:
  void SetUp() override {
    env.Factory().RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
    env.Factory().RegisterClass(IDBTemplateItem::IID, CreateAdapter<TLegacyTestRandomItem>(), 0);
    if (!Lite()) {
      // A fatal failure in SetUp makes gtest skip the test body, so without a server the
      // PostgreSQL run reports the server's error and not a chain of failed queries. The SQLite
      // run does not need the server.
      ASSERT_TRUE(test::TPostgresServer::Shared().Running()) << test::TPostgresServer::Shared().Error();
    }
  }
  // The parameter is a C string; without the std::string the comparison would be one of pointers,
  // not of text.
  bool Lite() const { return std::string(GetParam().Dialect) == "lite"; }
  std::string NewDatabase() { return Lite() ? dbs.NewLite() : dbs.NewPG(); }
  TRef<ISQLConnection> Connect(const std::string& iDB) {
    return Lite() ? test::TSchemaDatabases::ConnectLite(iDB) : test::TSchemaDatabases::ConnectPG(iDB);
  }
  std::string Schema(const std::string& iDB) { return Lite() ? test::LiteSchema(iDB) : test::PGSchema(iDB); }
  // The reference for schema comparisons: a new database that went through the initial setup and
  // no upgrade step.
  std::string Fresh() {
    const std::string db = NewDatabase();
    PerformInitialSetup(Connect(db), GetParam().Dialect);
    return db;
  }
  // The schema comes first because the rows need its tables. Both dialects load the same
  // v16_rows.sql, so a statement added there must be valid in SQLite and in PostgreSQL.
  std::string At16() {
    const std::string db = NewDatabase();
    test::TSchemaDatabases::RunFixture(Connect(db), GetParam().Schema16);
    test::TSchemaDatabases::RunFixture(Connect(db), "v16_rows.sql");
    return db;
  }
  // Returns the version reached and appends the reported versions to oSteps. As the list belongs
  // to the caller, it still holds the finished steps when UpgradeSchema throws. Nothing is cleared
  // here, so a second run on the same list needs a clear() first.
  int Upgrade(const std::string& iDB, std::vector<int>& oSteps, const TSQLScriptSource& iScripts = StoredSQLScripts()) {
    return UpgradeSchema(Connect(iDB), env.Data(), GetParam().Dialect, GetParam().Family,
                         [&](int iVersion) { oSteps.push_back(iVersion); }, iScripts);
  }
  TRef<TDBTemplate> Template(const std::string& iXML) { return HourTemplate(env.Data(), iXML); }
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TSchemaDatabases dbs{"legacy"};
};

// The last argument names the runs, so they end in /SQLite and /PostgreSQL instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(Dialects, LegacySchemaUpgradeTest,
                         ::testing::Values(TLegacyDialectCase{"SQLite", "lite", "", "lite_v16.sql"},
                                           TLegacyDialectCase{"PostgreSQL", "pro_pg", "pro", "pro_pg_v16.sql"}),
                         [](const auto& iInfo) { return std::string(iInfo.param.Name); });

TEST_P(LegacySchemaUpgradeTest, ADatabaseAt16ReachesTheSchemaOfAFresh22WithItsRows) {
  const std::string db = At16();
  std::vector<int> steps;
  // An assertion, because the schema and the rows compared below mean nothing if the upgrade
  // stopped early.
  ASSERT_EQ(Upgrade(db, steps), 22);
  EXPECT_EQ(steps, (std::vector<int>{17, 18, 19, 20, 21, 22}));
  const std::string schema = Schema(db);
  // The upgraded schema must equal the fresh one as text. A new upgrade step without the same
  // change in the initial setup fails here, and so does a change in the initial setup without a
  // step.
  EXPECT_EQ(schema, Schema(Fresh()));
  // The comparison is of real schemas, not of two empty or failed listings.
  EXPECT_NE(schema.find(Lite() ? "create table items(idx integer primary key autoincrement,externalid varchar,"
                               : "items|idx|integer||NO|nextval('items_idx_seq'::regclass)"),
            std::string::npos)
      << schema;

  // PeerQuery gives the rows as lines with "|" between the columns, and an empty or NULL value as
  // nothing: "3|Station ID|Voice||" is an item with neither storage nor filename. Queries that can
  // give several rows are ordered where the order matters to the expected text.
  const struct {
    const char* Query;
    const char* Rows;
  } cases[] = {
      {"SELECT value FROM config WHERE name='schemaversion'", "22"},
      {"SELECT COUNT(*) FROM items", "3"},
      {"SELECT COUNT(*) FROM folders", "3"},
      {"SELECT COUNT(*) FROM playlist", "4"},
      {"SELECT idx, title, artist, storage, filename FROM items ORDER BY idx",
       "1|Café|Édith/Band|1|rock/cafe.mp3\n2|Song Two|Someone|1|rock/two.mp3\n3|Station ID|Voice||"},
      // The station left the folder rows; the two of one item and folder became one.
      {"SELECT item, folder FROM item_folders ORDER BY item, folder", "1|1\n2|2\n3|3"},
      {"SELECT item, name, value FROM item_attributes ORDER BY item", "1|Mood|Calm\n2|Tempo|Fast"},
      {"SELECT item, filename, data FROM item_icons", "1|cafe.png|AAAA"},
      {"SELECT station, subplaylist, pos, item FROM playlist ORDER BY station, pos",
       "1|0|0|1\n1|0|1|2\n1|0|2|3\n2|0|0|3"},
      {"SELECT station, subplaylist, weekday, hour, template FROM template_assignment ORDER BY hour",
       "1|0|1|10|1\n1|0|1|23|2"},
      {"SELECT folder, station, name, value FROM folder_config", "1|1|Separation|3"},
      {"SELECT item, type, value FROM item_cuemarkers", "1|CueIn|1.5"},
      {"SELECT item, uniqueid, studio FROM playlistlog", "1|u1|"},
      {"SELECT idx, name, description FROM templates ORDER BY idx", "1|Morning|Weekday mornings\n2|Night|"},
  };
  for (const auto& c : cases) EXPECT_EQ(PeerQuery(db, c.Query), c.Rows) << c.Query;
}

// Reads the converted templates twice over: as raw text, to see what must be gone, and through
// TDBTemplate, to see that the scheduler's class can load what the upgrade stored.
TEST_P(LegacySchemaUpgradeTest, TheOldTemplatesBecomeHourTemplatesOfRandomItemsInPositionOrder) {
  const std::string db = At16();
  std::vector<int> steps;
  ASSERT_EQ(Upgrade(db, steps), 22);
  const std::string morning = PeerQuery(db, "SELECT xmldata FROM templates WHERE idx=1");
  const std::string night = PeerQuery(db, "SELECT xmldata FROM templates WHERE idx=2");
  // The flags of the old items have no counterpart.
  for (const std::string& xml : {morning, night}) {
    // The first letter is left out of both searches so that they find the words with a capital or
    // a small initial.
    EXPECT_EQ(xml.find("ixed"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("ptional"), std::string::npos) << xml;
  }
  TRef<TDBTemplate> first = Template(morning);
  EXPECT_EQ(first->GetName(), "Morning");
  EXPECT_EQ(first->GetDescription(), "Weekday mornings");
  // The list is compared in order, so items stored in another order than their old positions fail
  // even when their contents are right.
  EXPECT_EQ(RandomItems(first), (std::vector<std::string>{"1/Music/Era=80s,Mood=Calm", "3/Jingle/", "2/Unknown/"}));
  TRef<TDBTemplate> second = Template(night);
  EXPECT_EQ(second->GetName(), "Night");
  // An item type the program does not know counts as none.
  EXPECT_EQ(RandomItems(second), (std::vector<std::string>{"2/Music/", "unsorted/Unknown/", "1/Music/Tempo=Fast"}));
  // What is stored is what the template itself writes.
  EXPECT_EQ(first->GetXML(false), morning);
}

// Runs the upgrade twice on one database: first with a script source that breaks step 19, then
// with the stored scripts. The second run shows that the failure left a state from which the
// upgrade can go on.
TEST_P(LegacySchemaUpgradeTest, AFailureInStep19LeavesVersion18AndTheNextRunStartsThere) {
  const std::string db = At16();
  const TSQLScriptSource stored = StoredSQLScripts();
  // Must be the exact name under which UpgradeSchema asks for the script; with another name the
  // source below would pass everything through and no step would fail.
  const std::string failingName = std::string("db_upgrade_19_") + (Lite() ? "lite" : "pro");
  // The stored step 19 first, then a statement that fails: none of its changes may stay.
  auto failing = [&](const std::string& iName) -> std::optional<std::string> {
    if (iName != failingName) return stored(iName);
    // The stored script must exist, as its optional is dereferenced unchecked. The line break in
    // front keeps the added statement off the script's last line.
    return *stored(iName) + "\r\nUPDATE items SET nosuchcolumn=1;\r\n";
  };
  std::vector<int> steps;
  // Called on the spot to turn the exception into a text, so that the database and the steps can
  // be checked afterwards. If nothing is thrown, "(no error)" fails both checks below and shows
  // why.
  const std::string error = [&] {
    try {
      Upgrade(db, steps, failing);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  }();
  // The database's own wording in the middle differs by dialect, so just the beginning and the end
  // are compared. The quoted query is the one failing statement without its semicolon, not the
  // whole script.
  EXPECT_TRUE(error.starts_with("Error upgrading to version 19: SQL Error: \"")) << error;
  EXPECT_TRUE(error.ends_with("Query: \"UPDATE items SET nosuchcolumn=1\"")) << error;
  // 19 is missing because a version is reported once its step has succeeded, not when it starts.
  EXPECT_EQ(steps, (std::vector<int>{17, 18}));
  EXPECT_EQ(PeerQuery(db, "SELECT value FROM config WHERE name='schemaversion'"), "18");
  // Step 18's table is there; step 19's are not, and what it would have removed is still there.
  const std::string tables =
      Lite() ? "SELECT name FROM sqlite_master WHERE type='table' AND name IN "
               "('item_restrictions', 'item_icons', 'subplaylists', 'playlist_categories') ORDER BY name"
             : "SELECT table_name FROM information_schema.tables WHERE table_schema='public' AND table_name IN "
               "('item_restrictions', 'item_icons', 'subplaylists', 'playlist_categories') ORDER BY table_name";
  EXPECT_EQ(PeerQuery(db, tables), "item_restrictions\nplaylist_categories");
  // After a complete upgrade this file name is in item_icons, as the first test shows. Finding it
  // still in the items table means that the data changes of the step were undone along with its
  // tables.
  EXPECT_EQ(PeerQuery(db, "SELECT iconfilename FROM items WHERE idx=1"), "cafe.png");
  EXPECT_EQ(PeerQuery(db, "SELECT COUNT(*) FROM playlist WHERE category=0"), "4");

  steps.clear();
  // No script source is given, so the stored scripts run and step 19 now succeeds. The steps begin
  // at 19: 17 and 18 are not repeated.
  EXPECT_EQ(Upgrade(db, steps), 22);
  EXPECT_EQ(steps, (std::vector<int>{19, 20, 21, 22}));
  EXPECT_EQ(Schema(db), Schema(Fresh()));
}

TEST_P(LegacySchemaUpgradeTest, AMissingTemplateRowIsAnInvalidID) {
  const std::string db = At16();
  // Makes sure that the ID used below is really absent, so the error cannot come from a row that
  // exists but is unreadable.
  EXPECT_EQ(PeerQuery(db, "SELECT COUNT(*) FROM templates WHERE idx=9"), "0");
  try {
    LoadLegacyTemplate(Connect(db), env.Data(), 9);
    // ADD_FAILURE records the failure without throwing, so it does not end up in the catch below.
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid ID: 9");
  }
}

// Not part of the parameterized fixture, since it covers SQLite alone, and so it registers the two
// template classes itself. It leads one file through the whole chain of steps, where an early step
// can upset a later one.
TEST(LegacySchemaUpgradeChain, ALocalFileAtVersion1ReachesTheSchemaOfAFresh22WithItsRows) {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  env.Factory().RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
  env.Factory().RegisterClass(IDBTemplateItem::IID, CreateAdapter<TLegacyTestRandomItem>(), 0);
  test::TSchemaDatabases dbs("chain");
  const std::string db = dbs.NewLite();
  test::TSchemaDatabases::RunFixture(test::TSchemaDatabases::ConnectLite(db), "lite_v1.sql");
  std::vector<int> steps;
  EXPECT_EQ(UpgradeSchema(test::TSchemaDatabases::ConnectLite(db), env.Data(), "lite", "",
                          [&](int iVersion) { steps.push_back(iVersion); }),
            22);
  std::vector<int> all;
  // The starting version is not reported, so a file at version 1 gives the 21 versions from 2 to
  // 22.
  for (int v = 2; v <= 22; ++v) all.push_back(v);
  EXPECT_EQ(steps, all);
  const std::string fresh = dbs.NewLite();
  PerformInitialSetup(test::TSchemaDatabases::ConnectLite(fresh), "lite");
  EXPECT_EQ(test::LiteSchema(db), test::LiteSchema(fresh));

  // The playlist rows keep their positions 0 and 2: the gap is not closed by renumbering. SQLite's
  // integrity_check answers "ok" when it finds no damage in the file.
  const struct {
    const char* Query;
    const char* Rows;
  } cases[] = {
      // The deleted item went at version 3, with the rows that pointed to it.
      {"SELECT idx, title, artist, storage, filename, duration FROM items ORDER BY idx",
       "1|Café|Édith/Band|1|rock/cafe.mp3|200.5\n2|Song Two|Band|1|rock/two.mp3|180.0"},
      {"SELECT item, folder FROM item_folders ORDER BY item", "1|1\n2|2"},
      {"SELECT item, name, value FROM item_attributes", "1|Mood|Calm"},
      {"SELECT pos, item FROM playlist ORDER BY pos", "0|1\n2|2"},
      {"SELECT idx, name FROM folders ORDER BY idx", "1|Rock\n2|Ballads"},
      {"SELECT COUNT(*) FROM templates", "0"},
      {"SELECT name, value FROM config ORDER BY name", "dbid|0123456789ABCDEF0123456789ABCDEF\nschemaversion|22"},
      {"PRAGMA integrity_check", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(PeerQuery(db, c.Query), c.Rows) << c.Query;
}

TEST(LegacySchemaUpgradeChain, APostgreSQLDatabaseAtVersion4ReachesTheSchemaOfAFresh22WithItsRows) {
  ASSERT_TRUE(test::TPostgresServer::Shared().Running()) << test::TPostgresServer::Shared().Error();
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  env.Factory().RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
  env.Factory().RegisterClass(IDBTemplateItem::IID, CreateAdapter<TLegacyTestRandomItem>(), 0);
  test::TSchemaDatabases dbs("chain4");
  const std::string db = dbs.NewPG();
  // Stops before an empty name is used to connect.
  ASSERT_FALSE(db.empty());
  test::TSchemaDatabases::RunFixture(test::TSchemaDatabases::ConnectPG(db), "pro_pg_v4.sql");
  std::vector<int> steps;
  EXPECT_EQ(UpgradeSchema(test::TSchemaDatabases::ConnectPG(db), env.Data(), "pro_pg", "pro",
                          [&](int iVersion) { steps.push_back(iVersion); }),
            22);
  // Versions 5 to 22 make 18 steps. The count is compared here, not the order.
  EXPECT_EQ(steps.size(), 18u);
  const std::string fresh = dbs.NewPG();
  PerformInitialSetup(test::TSchemaDatabases::ConnectPG(fresh), "pro_pg");
  EXPECT_EQ(test::PGSchema(db), test::PGSchema(fresh));
  EXPECT_EQ(PeerQuery(db, "SELECT idx, title, artist, storage, filename FROM items ORDER BY idx"),
            "1|Café|Édith/Band|1|rock/cafe.mp3\n2|Song Two|||");
  EXPECT_EQ(PeerQuery(db, "SELECT item, folder FROM item_folders ORDER BY item"), "1|1\n2|1");
  // The query has no WHERE and relies on the upgraded database holding a single template; the text
  // of several rows would not load as one document.
  EXPECT_EQ(RandomItems(HourTemplate(env.Data(), PeerQuery(db, "SELECT xmldata FROM templates"))),
            std::vector<std::string>{"1/Unknown/"});
}

}  // namespace
}  // namespace tarvok
