// The database tree of a music-database connection, opened node by node as a view opens it, on a
// library file: the root's branches, folders, artists, item types, attributes with their dates
// grouped by year, month and day, advertising, and a failing request.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "classes/standard_attributes.h"
#include "classes/strings.h"
#include "musicdb/db_connection.h"
#include "platform/exceptions.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

using TTreeInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
using TTreeLines = std::vector<std::string>;

// The tree of a view: node 0 is the root; each node keeps what it was added with.
class TFakeDatabaseTree : public TInterfacedObject, public virtual IDatabaseTree {
 public:
  // A node has no id of its own: its position in Nodes is its number, and Parent is such a
  // position too.
  struct TNode {
    uint32_t Parent;
    TDatabaseNodeData Data;
  };
  // The root names itself as parent, because Parent is 0 and the root sits at index 0. Code that
  // looks for the children of node 0 has to skip it, as Find and TypesBelow do.
  explicit TFakeDatabaseTree(const TRef<IDatabase>& iDatabase) {
    TNode root{0, {}};
    root.Data.Database = iDatabase;
    root.Data.NodeType = ntRoot;
    root.Data.ExpectChildren = true;
    Nodes.push_back(root);
  }
  void AddNode(uint32_t iParent, const TRef<IDatabase>& iDatabase, TDatabaseTreeNodeType iNodeType,
               const std::string& iCaption, bool iExpectChildren, double iDuration, const std::string& iData,
               const std::string& iData2, int32_t iSubType) override {
    // The new node's number is the size of Nodes before the push. Nothing here removes or reorders
    // nodes, so a number a test has kept stays valid until Connect makes a new tree.
    Nodes.push_back({iParent, {iDatabase, iNodeType, iCaption, iDuration, iExpectChildren, iData, iData2, iSubType}});
  }
  // The data are returned as a copy, which matters in Open: AddNode may grow Nodes while the
  // connection still reads the data, and a reference into the vector would then dangle. An unknown
  // number makes at() throw std::out_of_range.
  TDatabaseNodeData GetDataOfNode(uint32_t iNode) override { return Nodes.at(iNode).Data; }
  std::string GetCaptionOfNode(uint32_t iNode) override { return Nodes.at(iNode).Data.Caption; }

  std::vector<TNode> Nodes;
};

// A test calls Connect first, then fills the library with Item and Peer, and opens nodes with
// Open. The number that Open needs comes from Find, which sees a node after its parent has been
// opened.
class DBConnectionTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterMusicDBItemClasses(env.Factory());
    music = env.root.Path().string() + "/music/";
    // The row goes into the file before a connection exists. Item later builds its file names from
    // the same path, so the files lie below this storage's default location.
    Peer("INSERT INTO storages (name, defaultLocation, importfolder) VALUES ('Music', '" + music + "', '')");
    TRef<IStandardAttributeList> attributes = env.instance->GetStandardAttributes();
    // These kinds are what makes the two attributes group by date. Mood, used by a later test, is
    // left out here and so is shown as a plain list of values.
    for (const auto& [name, kind] : {std::pair{"Recorded", akDate}, std::pair{"Aired", akDateTime}}) {
      TRef<IStandardAttribute> attribute = Supports<TStandardAttributeList>(attributes)->NewAttribute();
      attribute->SetName(name);
      attribute->SetKind(kind);
      attributes->Add(TRef<IInterface>(attribute.Get()));
    }
  }
  // This may be called again within a test. It replaces both the connection and the tree, so node
  // numbers from the earlier tree mean nothing afterwards, while the library file keeps its
  // contents.
  void Connect() {
    db = MakeRef<test::TOpsConnection>(env.Data(), lib.ConnectionString());
    db->SetActiveSync();
    tree = MakeRef<TFakeDatabaseTree>(TRef<IDatabase>(db.Get()));
  }
  // The SQL runs in a separate sqlite3 process, past the connection under test. A failed ASSERT
  // here leaves just this function; the calling test goes on with the failure recorded.
  void Peer(const std::string& iSQL) {
    test::TProgramResult r = test::RunProgram({"sqlite3", lib.File(), iSQL});
    ASSERT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // Registers an item; its id.
  std::string Item(const std::string& iArtist, const std::string& iTitle, double iDuration,
                   const std::vector<std::string>& iAttributes = {}, TPlaylistItemType iType = pitMusic,
                   const std::string& iFolder = "") {
    TRef<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(env.Data()).Get());
    // The title doubles as file name, so items with different titles get different files.
    item->SetFilename(music + iTitle + ".mp3");
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    item->SetDuration(iDuration);
    item->SetItemType(iType);
    // Attribute lines have the form Name=Value, for example Recorded=2014-05-03.
    for (const std::string& line : iAttributes) item->GetAttributes()->Add(line);
    // The item is stored through db, so Connect must have run before. An empty iFolder leaves the
    // item in no folder, where the Unsorted node finds it.
    return db->SavePlaylistItemEx(TRef<IPlaylistItem>(item.Get()), {soAddItem}, iFolder)->GetDatabaseID();
  }

  // Opens the node and answers its new children, each as "caption" followed by what differs from
  // a plain branch: "|data", "|data2", "#subtype", " (duration)" and "-" for a leaf.
  TTreeLines Open(uint32_t iNode) {
    // Children are told apart from older nodes by position alone: whatever lies at or beyond this
    // index was added by the call below. Opening a node twice therefore answers the second set by
    // itself, although the first stays in the tree.
    const size_t before = tree->Nodes.size();
    db->FillDatabaseTree(TRef<IDatabaseTree>(tree.Get()), iNode, tree->GetDataOfNode(iNode));
    TTreeLines lines;
    for (size_t i = before; i < tree->Nodes.size(); ++i) {
      const TFakeDatabaseTree::TNode& node = tree->Nodes[i];
      EXPECT_EQ(node.Parent, iNode);
      EXPECT_EQ(node.Data.Database.Get(), static_cast<IDatabase*>(db.Get()));
      std::string line = node.Data.Caption;
      // Empty parts are left out. A song with data 7, duration 240 and no children reads "Band -
      // Anthem|7 (240)-". The leaf mark comes last, so a dash in front of "#", as in
      // "2014-05|Recorded|2014-05-#1", belongs to Data2.
      if (!node.Data.Data.empty()) line += "|" + node.Data.Data;
      if (!node.Data.Data2.empty()) line += "|" + node.Data.Data2;
      if (node.Data.SubType != 0) line += "#" + std::to_string(node.Data.SubType);
      if (node.Data.Duration != 0) line += " (" + std::to_string(static_cast<int>(node.Data.Duration)) + ")";
      if (!node.Data.ExpectChildren) line += "-";
      lines.push_back(line);
    }
    return lines;
  }
  // The first node below iParent with that caption.
  uint32_t Find(uint32_t iParent, const std::string& iCaption) {
    // The test against iParent keeps the root from being found as its own child. If nothing
    // matches, the failure is recorded and the root's number is returned, so the test runs on with
    // a valid node.
    for (uint32_t i = 0; i < tree->Nodes.size(); ++i)
      if (tree->Nodes[i].Parent == iParent && i != iParent && tree->Nodes[i].Data.Caption == iCaption) return i;
    ADD_FAILURE() << "no node " << iCaption;
    return 0;
  }
  std::vector<TDatabaseTreeNodeType> TypesBelow(uint32_t iParent) {
    std::vector<TDatabaseTreeNodeType> types;
    // Counting starts at 1 to pass over the root, whose Parent is 0 as well. The types come in the
    // order in which the nodes were added.
    for (uint32_t i = 1; i < tree->Nodes.size(); ++i)
      if (tree->Nodes[i].Parent == iParent) types.push_back(tree->Nodes[i].Data.NodeType);
    return types;
  }

  // Members are destroyed in reverse order: the tree with its references to the database goes
  // first, then db, and the library file and the instance they work on come after.
  TTreeInstance env;
  test::TMusicDBFile lib;
  std::string music;
  TRef<test::TOpsConnection> db;
  TRef<TFakeDatabaseTree> tree;
};

TEST_F(DBConnectionTreeTest, RootTypesAndAdvertising) {
  Connect();
  EXPECT_EQ(Open(0), (TTreeLines{"Folders", "Artists", "Types", "Attributes"}));
  EXPECT_EQ(TypesBelow(0), (std::vector<TDatabaseTreeNodeType>{ntFolderRoot, ntArtistRoot, ntTypeRoot, ntAttributeRoot}));

  TTreeLines types = Open(Find(0, "Types"));
  // The size is asserted, not just expected, since front() and the index below need entries to be
  // there. Caption and data may differ, as with "Voice Track" and "Voice".
  ASSERT_EQ(types.size(), 30u);
  EXPECT_EQ(types.front(), "Music|Music");
  EXPECT_EQ(types[1], "Voice Track|Voice");
  EXPECT_EQ(types.back(), "Custom 4|Custom4");
  Item("Band", "Song", 200);
  const std::string news = Item("Desk", "Headlines", 60, {}, pitNews);
  // The News node was added before either item was stored, yet shows the headline: items are read
  // when the node is opened. The song is of type Music and must not appear.
  EXPECT_EQ(Open(Find(Find(0, "Types"), "News")), (TTreeLines{"Desk - Headlines|" + news + " (60)-"}));

  // With the advertising module the root has its fifth branch, with current and all campaigns.
  struct TOpsAdvertisingModule : public test::TTestModule, public virtual IDBAdvertisingModule {
    using TTestModule::TTestModule;
  };
  // The module is added before the second Connect, so the new connection and its empty tree start
  // with it in place.
  env.instance->AddModule(TRef<IModule>(MakeRef<TOpsAdvertisingModule>(env.Data(), "Advertising").Get()));
  const std::string spot = Item("Agency", "Spot", 30), old = Item("Agency", "Old spot", 20);
  // Both campaigns are enabled, so the dates alone separate them: the first spans 2000 to 2100 and
  // is running, the second ended in 2002. The rows need the item ids and therefore follow the Item
  // calls.
  Peer("INSERT INTO item_campaigns (item, campaign, not_before, not_after, enabled) VALUES (" + spot +
       ", 1, '2000-01-01 00:00:00', '2100-01-01 00:00:00', 1), (" + old +
       ", 1, '2001-01-01 00:00:00', '2002-01-01 00:00:00', 1)");
  Connect();
  EXPECT_EQ(Open(0), (TTreeLines{"Folders", "Artists", "Types", "Attributes", "Advertising"}));
  const uint32_t advertising = Find(0, "Advertising");
  EXPECT_EQ(Open(advertising), (TTreeLines{"Current", "All"}));
  EXPECT_EQ(Open(Find(advertising, "Current")), (TTreeLines{"Agency - Spot|" + spot + " (30)-"}));
  // Old spot was stored second but comes first, so the order follows the caption and not the id.
  EXPECT_EQ(Open(Find(advertising, "All")),
            (TTreeLines{"Agency - Old spot|" + old + " (20)-", "Agency - Spot|" + spot + " (30)-"}));
}

TEST_F(DBConnectionTreeTest, FoldersThenUnsortedAndArtists) {
  Connect();
  // The declarators are initialized from left to right, so rock already holds its id when it is
  // passed as the parent of Classic.
  const std::string rock = db->CreateFolder("Rock", ""), classic = db->CreateFolder("Classic", rock);
  const std::string jazz = db->CreateFolder("Jazz", "");
  const std::string a = Item("Band", "Anthem", 240, {}, pitMusic, classic);
  const std::string b = Item("Band", "Ballad", 200, {}, pitMusic, rock);
  const std::string c = Item("Solo", "Loose", 100);
  // With no artist the caption keeps its separator, giving " - Untitled artist", which sorts ahead
  // of "Solo - Loose".
  const std::string d = Item("", "Untitled artist", 50);

  Open(0);
  const uint32_t folders = Find(0, "Folders");
  // Rock was created before Jazz, so the folders are sorted by name; Unsorted still follows them,
  // with the fixed word "unsorted" in place of a database id.
  EXPECT_EQ(Open(folders), (TTreeLines{"Jazz|" + jazz, "Rock|" + rock, "Unsorted|unsorted"}));
  // Subfolders come before items. Anthem is missing here because it lies in Classic: a folder
  // lists its direct items and not those further down.
  EXPECT_EQ(Open(Find(folders, "Rock")), (TTreeLines{"Classic|" + classic, "Band - Ballad|" + b + " (200)-"}));
  EXPECT_EQ(Open(Find(Find(folders, "Rock"), "Classic")), (TTreeLines{"Band - Anthem|" + a + " (240)-"}));
  // The unsorted folder lists the items of no folder and never the top folders.
  EXPECT_EQ(Open(Find(folders, "Unsorted")), (TTreeLines{" - Untitled artist|" + d + " (50)-", "Solo - Loose|" + c + " (100)-"}));

  const uint32_t artists = Find(0, "Artists");
  // Items without an artist are gathered below a node with an empty caption. Band has two items
  // but one node.
  EXPECT_EQ(Open(artists), (TTreeLines{"", "Band", "Solo"}));
  // Below an artist the captions are the titles alone.
  EXPECT_EQ(Open(Find(artists, "Band")), (TTreeLines{"Anthem|" + a + " (240)-", "Ballad|" + b + " (200)-"}));
}

TEST_F(DBConnectionTreeTest, DateValuesGroupByYearMonthAndDay) {
  Connect();
  // The dates are chosen so that the two attributes group differently: May and June are recorded
  // in different months but aired on the same day.
  const std::string may3 = Item("A", "May", 10, {"Recorded=2014-05-03", "Aired=2014-05-03T10:15:00"});
  const std::string june = Item("A", "June", 10, {"Recorded=2014-06-01", "Aired=2014-05-03T22:00:00"});
  Item("A", "Next year", 10, {"Recorded=2015-01-02", "Aired=2015-02-01T08:00:00"});
  const std::string unknown = Item("A", "Unknown", 10, {"Recorded=unknown", "Mood=calm"});

  Open(0);
  const uint32_t attributes = Find(0, "Attributes");
  EXPECT_EQ(Open(attributes), (TTreeLines{"Aired", "Mood", "Recorded"}));

  // Dates: the years, and what is no date beside them.
  const uint32_t recorded = Find(attributes, "Recorded");
  // Data2 of a year is the beginning shared by its values, "2014-". Opening it lengthens this to
  // "2014-05-" and then to the full date. The value that is no date gets no range and leads
  // straight to its items.
  EXPECT_EQ(Open(recorded), (TTreeLines{"2014|Recorded|2014-", "2015|Recorded|2015-", "unknown|Recorded|unknown"}));
  EXPECT_EQ(TypesBelow(recorded),
            (std::vector<TDatabaseTreeNodeType>{ntAttributeRange, ntAttributeRange, ntAttributeValue}));
  const uint32_t y2014 = Find(recorded, "2014");
  EXPECT_EQ(Open(y2014), (TTreeLines{"2014-05|Recorded|2014-05-#1", "2014-06|Recorded|2014-06-#1"}));
  const uint32_t m05 = Find(y2014, "2014-05");
  // The day of a plain date is already a complete value, so the node changes from range to value
  // and the subtype drops back to 0.
  EXPECT_EQ(Open(m05), (TTreeLines{"2014-05-03|Recorded|2014-05-03"}));
  EXPECT_EQ(TypesBelow(m05), (std::vector<TDatabaseTreeNodeType>{ntAttributeValue}));
  EXPECT_EQ(Open(Find(m05, "2014-05-03")), (TTreeLines{"A - May|" + may3 + " (10)-"}));
  EXPECT_EQ(Open(Find(recorded, "unknown")), (TTreeLines{"A - Unknown|" + unknown + " (10)-"}));

  // Date-times: year, month, day, then the times, which list their items.
  const uint32_t aired = Find(attributes, "Aired");
  // Date-times count their own subtypes, 2 for years, 3 for months and 4 for days, where plain
  // dates use 0 and 1. That tells the levels apart although the captions look alike.
  EXPECT_EQ(Open(aired), (TTreeLines{"2014|Aired|2014-#2", "2015|Aired|2015-#2"}));
  const uint32_t y2014Aired = Find(aired, "2014");
  EXPECT_EQ(Open(y2014Aired), (TTreeLines{"2014-05|Aired|2014-05-#3"}));
  const uint32_t may = Find(y2014Aired, "2014-05");
  // The prefix of a day ends in T, the sign between date and time in the stored values, so what
  // remains of each value is its time.
  EXPECT_EQ(Open(may), (TTreeLines{"2014-05-03|Aired|2014-05-03T#4"}));
  const uint32_t day = Find(may, "2014-05-03");
  // The caption is cut to the time, but Data2 carries the whole value, which identifies the items
  // to list.
  EXPECT_EQ(Open(day), (TTreeLines{"10:15:00|Aired|2014-05-03T10:15:00", "22:00:00|Aired|2014-05-03T22:00:00"}));
  EXPECT_EQ(Open(Find(day, "22:00:00")), (TTreeLines{"A - June|" + june + " (10)-"}));

  // An attribute of no date kind lists its values as they are.
  EXPECT_EQ(Open(Find(attributes, "Mood")), (TTreeLines{"calm|Mood|calm"}));
  // A kind of node the connection does not know adds nothing.
  TDatabaseNodeData custom;
  custom.NodeType = ntCustom;
  db->FillDatabaseTree(TRef<IDatabaseTree>(tree.Get()), 0, custom);
}

TEST_F(DBConnectionTreeTest, ARequestErrorReachesTheViewWithTheLockReleased) {
  Connect();
  Open(0);
  // The failure is set after the root has been opened, so it strikes when the Artists node asks
  // for its list.
  db->Recorder()->FailOn("GET /artists/", "server gone");
  std::string error;
  // If nothing is thrown, error stays empty and the comparison below fails.
  try {
    Open(Find(0, "Artists"));
  } catch (const Exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "server gone");
  // Another thread gets the connection at once.
  std::future<std::string> other = std::async(std::launch::async, [&] { return db->GetConfigValue("schemaversion", ""); });
  // A second thread is needed because a lock still held by this one might let its own thread in
  // again. The wait is bounded, so get() is reached just when the result is ready.
  ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(other.get(), "22");
  // And while disconnected, no node opens.
  db->SetActive(false);
  EXPECT_THROW(Open(0), Exception);
}

}  // namespace
}  // namespace tarvok
