// The library browser over a real library: what each kind of node expands to and what its focus
// lists, date groups, lazy and failing expansions, new, renamed, moved and deleted folders, item
// drops with the memberships they leave, rights, "Folder Properties" and a picture of the tree.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/standard_attributes.h"
#include "classes/strings.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/database/database_gui_fixture.h"
#include "gui/database/db_browser_nodes.h"
#include "gui/database/db_browser_tree_view.h"
#include "gui/database/db_folder_config_form.h"
#include "gui/database/db_item_tree_view.h"
#include "platform/exceptions.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TDBBrowserTreeView;
using gui::TDBItemTreeView;
using Lines = std::vector<std::string>;

// The test's connection: a level and an advertising module of the test's choosing, and replies the
// test may spoil on their way back.
class TBrowserConnection : public test::TOpsConnection {
 public:
  using TOpsConnection::TOpsConnection;
  // The switches are atomic because requests run on a worker thread while the test changes them
  // from the GUI thread.
  TDBUserLevel GetUserLevel() override { return Level.load(); }
  bool AdvertisingModuleAvailable() override { return Advertising.load(); }
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const TRef<IPersistentStorage>& iUploadDocument,
                                          const TRef<IStrings>& iParameters,
                                          const TRef<IProgressIndicator>& iProgressIndicator) override {
    // The real request runs first, so the database and the request log see it unchanged. Only the
    // reply is altered afterwards, and an exception thrown here passes the spoiler by.
    TRef<IPersistentStorage> reply =
        TOpsConnection::ProcessRequest(iMethod, iURL, iUploadDocument, iParameters, iProgressIndicator);
    // The hook is copied under the lock and called without it. The mutex is not recursive, so a
    // hook that called Spoil itself would otherwise lock up.
    std::function<void(const std::string&, const TRef<IPersistentStorage>&)> spoil;
    {
      std::lock_guard lock(fMutex);
      spoil = fSpoil;
    }
    // The hook sees method and URL without the parameters, so "GET /folders/" matches the listing
    // of the root as well as that of any parent. A null reply is never handed to it.
    if (spoil && reply) spoil(iMethod + " " + iURL, reply);
    return reply;
  }
  // The hook stays in force for all later requests until another call replaces it. An empty
  // function switches it off.
  void Spoil(std::function<void(const std::string&, const TRef<IPersistentStorage>&)> iSpoil) {
    std::lock_guard lock(fMutex);
    fSpoil = std::move(iSpoil);
  }
  std::atomic<TDBUserLevel> Level{ulAdmin};
  std::atomic<bool> Advertising{false};

 private:
  std::mutex fMutex;
  std::function<void(const std::string&, const TRef<IPersistentStorage>&)> fSpoil;
};

// Sets up a real library that tests fill with plain SQL through Peer, then look at through a
// browser and its item list. The usual order is to write the data, call MakeBrowser, walk the tree
// with Open or Focus, and compare captions, list rows, logged requests and database rows.
// Expansions, list loads and commands finish asynchronously, so the helpers wait for them before
// anything is compared.
class DBBrowser : public test::DatabaseGuiTest {
 protected:
  // A subquery spliced into the INSERT of Item, so that no test depends on the number the storage
  // happens to have.
  static constexpr const char* kMusic = "(SELECT idx FROM storages WHERE name='Music')";
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    // The connection of the fixture gives way to one the test can steer.
    Host.Instance->GetDatabases()->Clear();
    Conn = MakeRef<TBrowserConnection>(Host.Data(), Library.ConnectionString());
    // DB and Conn refer to the same object: DB by the type the other helpers work with, Conn by
    // the type that has the level, advertising and spoiling switches.
    DB = TRef<test::TOpsConnection>(Conn.Get());
    Host.Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(DB.Get())));
    DB->SetActiveSync();
    TRef<IStandardAttributeList> attributes = Host.Instance->GetStandardAttributes();
    // Only these two names are date attributes. Values of "Recorded" group by year, month and day,
    // and those of "Aired" also have a time below the day. An unregistered name such as "Mood"
    // lists its values flat.
    for (auto [name, kind] : {std::pair{"Recorded", akDate}, std::pair{"Aired", akDateTime}}) {
      TRef<IStandardAttribute> attribute = Supports<TStandardAttributeList>(attributes)->NewAttribute();
      attribute->SetName(name);
      attribute->SetKind(kind);
      attributes->Add(TRef<IInterface>(attribute.Get()));
    }
  }
  void TearDown() override {
    // The browser goes first because it was given a bare pointer to the list. The dialog hook is
    // cleared as well, since a test's lambda may hold references to locals that are gone by now.
    Browser.reset();
    List.reset();
    gui::SetModalDialogHook(nullptr);
    DatabaseGuiTest::TearDown();
  }
  // Connects anew, so that the connection's folder listing data takes in what the peer wrote.
  void Reconnect() {
    DB->SetActive(false);
    DB->SetActiveSync();
  }
  // Call this after the test data is written, because it reconnects first. Rows written later
  // reach the tree only through a new read.
  void MakeBrowser() {
    Reconnect();
    // The list must exist before the browser, which takes its pointer and fills it whenever the
    // focus changes.
    List = std::make_unique<TDBItemTreeView>(nullptr, Host.Data(), Connection());
    Browser = std::make_unique<TDBBrowserTreeView>(nullptr, Host.Data(), Connection(), List.get());
    Browser->resize(300, 700);
  }
  // Peer's output can end in a line break. Without trimming, an ID could be neither spliced into
  // SQL nor compared with a request line.
  static std::string Trim(std::string iText) {
    while (!iText.empty() && (iText.back() == '\n' || iText.back() == '\r')) iText.pop_back();
    return iText;
  }
  // The parent goes in unquoted, so the default becomes the SQL literal NULL, which makes a root
  // folder, while an ID works as a number. The name is put between quotes as it is and must hold
  // no apostrophe.
  std::string Folder(const std::string& iName, const std::string& iParent = "NULL") {
    // Insert and select share one call because last_insert_rowid() is kept per SQLite connection.
    return Trim(Peer("INSERT INTO folders (parent, name) VALUES (" + iParent + ", '" + iName +
                     "'); SELECT last_insert_rowid();"));
  }
  // Returns the new item's ID. The file name follows from the title, so "One" is stored as
  // "One.mp3". The item belongs to no folder until a row in item_folders says so.
  std::string Item(const std::string& iTitle, const std::string& iArtist = "Band", const std::string& iType = "Music") {
    return Trim(Peer("INSERT INTO items (title, artist, type, duration, storage, filename, xmltype) VALUES ('" + iTitle +
                     "', '" + iArtist + "', '" + iType + "', 60, " + kMusic + ", '" + iTitle +
                     ".mp3', 'File'); SELECT last_insert_rowid();"));
  }
  void Attribute(const std::string& iItem, const std::string& iName, const std::string& iValue) {
    Peer("INSERT INTO item_attributes (item, name, value) VALUES (" + iItem + ", '" + iName + "', '" + iValue + "')");
  }
  // The memberships as "item:folder" lines, in order.
  Lines Memberships() { return Split(Peer("SELECT item || ':' || folder FROM item_folders ORDER BY item, folder")); }
  // Empty lines are dropped, so an empty result gives an empty list and not a list of one empty
  // string.
  static Lines Split(const std::string& iText) {
    Lines lines;
    std::istringstream in(iText);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }

  // A fatal failure in here only leaves this helper and not the calling test, which goes on with
  // whatever the tree shows.
  void Expand(const QModelIndex& iIndex) {
    Browser->expand(iIndex);
    ASSERT_TRUE(WaitUntil([&] { return !Browser->Expanding(); }));
  }
  // The node at the path of captions below the database node, each step expanded on the way.
  QModelIndex Open(const Lines& iPath, bool iExpandLast = true) {
    QModelIndex at = Browser->DatabaseNode();
    // The loop makes one pass more than the path has steps. For {"Folders", "Alpha"}, pass 0
    // expands the database node and steps to "Folders", pass 1 expands that and steps to "Alpha",
    // and pass 2 only expands "Alpha", or stops if iExpandLast is false.
    for (size_t i = 0; i <= iPath.size(); ++i) {
      if (i == iPath.size() && !iExpandLast) break;
      // Nodes that are already open with children are left alone, so walking a known path again
      // adds no reads to the request log.
      if (!Browser->isExpanded(at) || Browser->model()->rowCount(at) == 0) {
        Browser->expand(at);
        // EXPECT is used since ASSERT cannot return from a function with a result.
        EXPECT_TRUE(WaitUntil([&] { return !Browser->Expanding(); }));
      }
      if (i == iPath.size()) break;
      at = Browser->FindChild(at, iPath[i]);
      EXPECT_TRUE(at.isValid()) << iPath[i];
      // The caller receives the invalid index. Going on would search below the invisible root of
      // the model.
      if (!at.isValid()) return at;
    }
    return at;
  }
  // Captions come in row order, so comparisons also check how the nodes are sorted.
  Lines Children(const QModelIndex& iParent) const {
    Lines captions;
    for (int row = 0; row < Browser->model()->rowCount(iParent); ++row)
      captions.push_back(Browser->NodeData(Browser->model()->index(row, 0, iParent))->Caption);
    return captions;
  }
  // Waits for loading and sorting, because rows can still move until both are done. Focusing the
  // node that is already current changes nothing and thus loads nothing.
  void Focus(const QModelIndex& iIndex) {
    Browser->setCurrentIndex(iIndex);
    ASSERT_TRUE(WaitUntil([this] { return !List->Loading() && !List->Sorting(); }));
  }
  Lines ListIDs() const {
    Lines ids;
    for (int row = 0; row < List->RowCount(); ++row) ids.push_back(List->CellText(row, TDBItemTreeView::colID));
    // Sorted as text, so that expectations do not depend on the order the list itself shows.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  void SelectAllRows() { List->SelectRows([&] {
    std::vector<int> rows(static_cast<size_t>(List->RowCount()));
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
    return rows;
  }()); }
  // No command at all counts as finished. A command that starts only later is therefore missed:
  // after an edit, wait for the editor to close first.
  void WaitForCommand() {
    ASSERT_TRUE(WaitUntil([this] { return !Browser->CommandRequest() || Browser->CommandRequest()->Finished(); }));
  }
  // The open caption editor.
  QLineEdit* Editor() const {
    // Qt deletes a closed editor with a delay, so a hidden one may still be among the children.
    // Only a visible one is being edited.
    for (QLineEdit* edit : Browser->viewport()->findChildren<QLineEdit*>())
      if (edit->isVisible()) return edit;
    return nullptr;
  }
  static std::unique_ptr<QMimeData> FolderDrag(const std::string& iID) {
    auto data = std::make_unique<QMimeData>();
    // The drag carries nothing but the folder's ID as text.
    data->setData(gui::kDBFolderMimeType, QByteArray::fromStdString(iID));
    return data;
  }
  // The requests of a kind ("GET /folders/") since the last call of Requests.
  Lines RequestsOf(const std::string& iStart) {
    // Reading the log empties it, so requests of other kinds are lost too. To check several kinds,
    // call Requests once and filter its result.
    Lines found;
    for (const std::string& line : Requests())
      if (line.rfind(iStart, 0) == 0) found.push_back(line);
    return found;
  }

  TRef<TBrowserConnection> Conn;
  // Members are destroyed in reverse order, so with the list declared first the browser still goes
  // before it.
  std::unique_ptr<TDBItemTreeView> List;
  std::unique_ptr<TDBBrowserTreeView> Browser;
};

// ---- the nodes without widgets -------------------------------------------------------------------

TEST(DBBrowserNodes, DateGroupsOfThePartsExample) {
  using gui::AddDBNodes;
  std::vector<gui::TDBBrowserNodeData> years;
  Lines values = {"2014-05-17", "2014-06-01", "n/a"};
  // Matching values are taken out of the list and turned into nodes, and equal captions fold into
  // one node: both dates of 2014 give a single "2014". What does not match, here "n/a", stays
  // behind for the caller.
  AddDBNodes(years, values, gui::DateGroupYearPattern(false), "Recorded", true, 0, gui::bntDateGroup);
  ASSERT_EQ(years.size(), 1u);
  EXPECT_EQ(years[0].Caption, "2014");
  EXPECT_EQ(years[0].Prefix, "2014-");
  EXPECT_TRUE(years[0].ExpectChildren);
  EXPECT_EQ(values, Lines{"n/a"});

  // One row gives the level's sub type, the prefix of the opened group and the values, then the
  // nodes and leftovers expected. Sub types 0 and 1 split a date into months and days; 2, 3 and 4
  // split a date with time into months, days and times.
  struct TLevel {
    int SubType;
    std::string Prefix;
    Lines Values;
    Lines Captions;     // in the order shown
    Lines Prefixes;
    int NodeType;
    Lines Left;
  };
  // In the first row "2014-05-17" gives the caption "2014-05" and the prefix "2014-05-", which the
  // next level then starts from. "2014-7" lacks the second digit of a month and is left over.
  // Newer groups come first, so "2014-06" precedes "2014-05". Note the leaves: a day's prefix is
  // the full date, while a time keeps the prefix of its day.
  const TLevel levels[] = {
      {0, "2014-", {"2014-05-17", "2014-06-01", "2014-7"}, {"2014-06", "2014-05"}, {"2014-06-", "2014-05-"},
       gui::bntDateGroup, {"2014-7"}},
      {1, "2014-05-", {"2014-05-17", "2014-05-2"}, {"2014-05-17"}, {"2014-05-17"}, gui::bntAttributeValue,
       {"2014-05-2"}},
      {2, "2015-", {"2015-03-04T10:15:00", "2015-03-05T11:00:00"}, {"2015-03"}, {"2015-03-"}, gui::bntDateGroup, {}},
      {3, "2015-03-", {"2015-03-04T10:15:00", "2015-03-05T11:00:00"}, {"2015-03-05", "2015-03-04"},
       {"2015-03-05T", "2015-03-04T"}, gui::bntDateGroup, {}},
      {4, "2015-03-04T", {"2015-03-04T10:15:00", "2015-03-04T9:00"}, {"10:15:00"}, {"2015-03-04T"},
       gui::bntAttributeValue, {"2015-03-04T9:00"}},
  };
  for (const TLevel& l : levels) {
    // The level supplies everything AddDBNodes needs for the children: the pattern, whether they
    // expand, their sub type and their node type.
    gui::TDBDateGroupLevel level;
    ASSERT_TRUE(gui::DateGroupLevel(l.SubType, l.Prefix, level));
    std::vector<gui::TDBBrowserNodeData> nodes;
    // A copy, because AddDBNodes removes what it uses, and the original values are needed for the
    // check of the leaves below.
    Lines left = l.Values;
    AddDBNodes(nodes, left, level.Pattern, "A", level.Expandable, level.SubType, level.NodeType);
    Lines captions, prefixes;
    for (const auto& node : nodes) {
      captions.push_back(node.Caption);
      prefixes.push_back(node.Prefix);
      EXPECT_EQ(node.NodeType, l.NodeType);
      EXPECT_EQ(node.ExpectChildren, l.NodeType == gui::bntDateGroup);
      // Both leaf rows list their one matching value first, so a leaf must carry the whole of it,
      // even where its caption is only the time.
      if (l.NodeType == gui::bntAttributeValue) {
        EXPECT_EQ(node.AttributeValue, l.Values.front());
      }
    }
    EXPECT_EQ(captions, l.Captions) << l.SubType;
    EXPECT_EQ(prefixes, l.Prefixes) << l.SubType;
    EXPECT_EQ(left, l.Left) << l.SubType;
  }
  // Sub type 4 is the deepest level, so 5 has nothing below it and is refused.
  gui::TDBDateGroupLevel none;
  EXPECT_FALSE(gui::DateGroupLevel(5, "", none));
}

// ---- expanding -----------------------------------------------------------------------------------

TEST_F(DBBrowser, EachKindOfNodeExpandsToItsChildren) {
  const std::string alpha = Folder("Alpha");
  Folder("beta");
  Folder("Sub", alpha);
  Item("One", "Choir");
  const std::string two = Item("Two", "Band");
  Attribute(two, "Mood", "calm");
  MakeBrowser();
  // Empties the log, so that connecting and building the browser do not count as reads of the
  // first case.
  Requests();

  struct TCase {
    Lines Path;
    Lines Children;
    Lines Requests;  // the reads of the expansion
    Lines Expanders;  // the children that show an expander
  };
  // The order of the cases matters. Each path reuses nodes that earlier cases opened, so only its
  // last step reads: {"Folders", "Alpha"} asks for the children of Alpha alone. "Alpha" precedes
  // "beta" regardless of case, "Unsorted" comes last, and Alpha alone has an expander because beta
  // has no subfolder.
  const TCase cases[] = {
      {{}, {"Folders", "Artists", "Types", "Attributes", "Storages"}, {}, {"Folders", "Artists", "Types", "Attributes", "Storages"}},
      {{"Folders"}, {"Alpha", "beta", "Unsorted"}, {"GET /folders/ parent=root"}, {"Alpha"}},
      {{"Folders", "Alpha"}, {"Sub"}, {"GET /folders/ parent=" + alpha}, {}},
      {{"Artists"}, {"Band", "Choir"}, {"GET /artists/"}, {}},
      {{"Attributes"}, {"Mood"}, {"GET /attributes/"}, {"Mood"}},
      {{"Attributes", "Mood"}, {"calm"}, {"GET /attributevalues/ attribute=Mood"}, {}},
      {{"Storages"}, {"Music"}, {"GET /storages/"}, {}},
  };
  for (const TCase& c : cases) {
    const QModelIndex node = Open(c.Path);
    const std::string name = c.Path.empty() ? "database" : c.Path.back();
    EXPECT_EQ(Children(node), c.Children) << name;
    // Item reads are left out, as they belong to the list and not to the expansion.
    Lines reads;
    for (const std::string& line : Requests())
      if (line.rfind("GET /items/", 0) != 0) reads.push_back(line);
    EXPECT_EQ(reads, c.Requests) << name;
    Lines expanders;
    for (int row = 0; row < Browser->model()->rowCount(node); ++row)
      if (Browser->model()->hasChildren(Browser->model()->index(row, 0, node)))
        expanders.push_back(Children(node)[static_cast<size_t>(row)]);
    EXPECT_EQ(expanders, c.Expanders) << name;
  }

  // The item types, read from nowhere.
  const Lines types = Children(Open({"Types"}));
  // The caption for "no type" takes row 0. Advertising at row 6 agrees with the ID "6" which the
  // focus test expects for that type.
  ASSERT_EQ(types.size(), 31u);
  EXPECT_EQ(types.front(), "(not set)");
  EXPECT_EQ(types[6], "Advertising");
  // The loop above has emptied the log, so a request found here could only come from expanding
  // "Types".
  EXPECT_TRUE(Requests().empty());
}

TEST_F(DBBrowser, AdvertisingShowsWithItsModule) {
  // Set before the database node expands, since that is when its children are made.
  Conn->Advertising = true;
  MakeBrowser();
  EXPECT_EQ(Children(Open({})), (Lines{"Folders", "Artists", "Types", "Attributes", "Storages", "Advertising"}));
  EXPECT_EQ(Children(Open({"Advertising"})), (Lines{"Current campaigns", "All campaigns", "Available spots"}));
}

TEST_F(DBBrowser, DateAndDateTimeValuesExpandByYearMonthAndDay) {
  // Two full dates, one text that is no date, and one date with a single-digit month. The last
  // starts like a year group yet fits no month.
  for (auto [title, recorded] : {std::pair{"A", "2014-05-17"}, std::pair{"B", "2014-06-01"}, std::pair{"C", "n/a"},
                                 std::pair{"D", "2014-7"}})
    Attribute(Item(title), "Recorded", recorded);
  Attribute(Item("E"), "Aired", "2015-03-04T10:15:00");
  MakeBrowser();

  // The groups come first, then the values left over, each as a node of its own.
  EXPECT_EQ(Children(Open({"Attributes", "Recorded"})), (Lines{"2014", "2014-7", "n/a"}));
  // "2014-7" is a value of its own above, and fits no month of 2014: it is not shown there.
  EXPECT_EQ(Children(Open({"Attributes", "Recorded", "2014"})), (Lines{"2014-06", "2014-05"}));
  const QModelIndex may = Open({"Attributes", "Recorded", "2014", "2014-05"});
  EXPECT_EQ(Children(may), Lines{"2014-05-17"});
  // The leaf holds the complete value, as that is what the item list has to be asked for.
  const gui::TDBBrowserNodeData* day = Browser->NodeData(Browser->FindChild(may, "2014-05-17"));
  EXPECT_EQ(day->NodeType, gui::bntAttributeValue);
  EXPECT_EQ(day->AttributeValue, "2014-05-17");

  // Four levels lie below the attribute here, against three for a plain date: year, month, day and
  // time.
  const QModelIndex date = Open({"Attributes", "Aired", "2015", "2015-03", "2015-03-04"});
  EXPECT_EQ(Children(date), Lines{"10:15:00"});
  const QModelIndex time = Browser->FindChild(date, "10:15:00");
  EXPECT_EQ(Browser->NodeData(time)->NodeType, gui::bntAttributeValue);
  EXPECT_EQ(Browser->NodeData(time)->AttributeValue, "2015-03-04T10:15:00");
  EXPECT_FALSE(Browser->model()->hasChildren(time));

  // A collapsed date group keeps its children; any other node reads them anew.
  Requests();
  // The year is already open from above, so this only fetches its index. The collapse and
  // expansion that follow are then the sole possible source of reads.
  const QModelIndex year = Open({"Attributes", "Recorded", "2014"});
  Browser->collapse(year);
  Expand(year);
  EXPECT_EQ(Children(year), (Lines{"2014-06", "2014-05"}));
  EXPECT_TRUE(RequestsOf("GET /attributevalues/").empty());
}

TEST_F(DBBrowser, CollapsingFoldersDropsThemSoThatTheNextExpansionShowsNewOnes) {
  Folder("Alpha");
  MakeBrowser();
  const QModelIndex folders = Open({"Folders"});
  EXPECT_EQ(Children(folders), (Lines{"Alpha", "Unsorted"}));
  // Another user's folder.
  Folder("Zulu");
  Browser->collapse(folders);
  // The rows are gone but the node still claims to have children. Without that claim the view
  // would draw no expander, and the folder could not be opened again.
  EXPECT_EQ(Browser->model()->rowCount(folders), 0);
  EXPECT_TRUE(Browser->model()->hasChildren(folders));
  Expand(folders);
  // "Unsorted" is no ordinary folder in the sorting: it stays last even after "Zulu".
  EXPECT_EQ(Children(folders), (Lines{"Alpha", "Zulu", "Unsorted"}));
}

TEST_F(DBBrowser, ReadsRunOnTheWorkerAndAReplyAfterACollapseIsDropped) {
  Folder("Alpha");
  MakeBrowser();
  const QModelIndex folders = Open({"Folders"}, false);
  // The request to hold must be named and armed before the expansion, or the read could be through
  // before the test looks.
  Watch("GET /folders/");
  HoldNext = true;
  Browser->expand(folders);
  // From here on the read is known to be under way and stuck, so the checks below see the state
  // between request and reply.
  ASSERT_TRUE(WaitUntil([this] { return Holding.load(); }));
  // The GUI goes on; the node shows its expander and no children yet.
  EXPECT_TRUE(Browser->Expanding());
  EXPECT_TRUE(Browser->model()->hasChildren(folders));
  EXPECT_EQ(Browser->model()->rowCount(folders), 0);
  // The test body runs on the GUI thread, so a different thread ID proves that the read does not
  // block the GUI.
  EXPECT_NE(RequestThreads().back(), std::this_thread::get_id());
  // The collapse has to come before the release. The other way round the reply could arrive while
  // the node still waits for it.
  Browser->collapse(folders);
  Release = true;
  ASSERT_TRUE(WaitUntil([this] { return !Holding.load(); }));
  // The reply is dropped: the node stays collapsed and empty until it expands again.
  ASSERT_TRUE(WaitUntil([&] { return !Browser->Expanding(); }));
  EXPECT_FALSE(Browser->isExpanded(folders));
  EXPECT_EQ(Browser->model()->rowCount(folders), 0);
  // A dropped reply must not leave the node marked as loading, or this second expansion would do
  // nothing.
  Expand(folders);
  EXPECT_EQ(Children(folders), (Lines{"Alpha", "Unsorted"}));
}

TEST_F(DBBrowser, BadRepliesAndFailedReadsShowNothingWrong) {
  Folder("Alpha");
  Folder("Beta");
  MakeBrowser();
  const QModelIndex folders = Open({"Folders"}, false);

  // A failing read shows its error and leaves the node collapsed and expandable again.
  DB->Recorder()->FailOn("GET /folders/", "the disk is gone");
  Browser->expand(folders);
  ASSERT_TRUE(WaitUntil([this] { return !Dialogs.empty(); }));
  EXPECT_NE(Dialogs.back().Text.find("the disk is gone"), std::string::npos) << Dialogs.back().Text;
  ASSERT_TRUE(WaitUntil([&] { return !Browser->Expanding(); }));
  EXPECT_FALSE(Browser->isExpanded(folders));
  EXPECT_TRUE(Browser->model()->hasChildren(folders));
  // An empty message lifts the failure again.
  DB->Recorder()->FailOn("GET /folders/", "");

  // An element without "_id" makes no node.
  Conn->Spoil([](const std::string& iRequest, const TRef<IPersistentStorage>& ioReply) {
    // Parameters are not part of the request text, and only the root listing contains "Alpha".
    if (iRequest != "GET /folders/") return;
    TRef<IPersistentArray> folders = ioReply->AsArray();
    for (int i = 0; i < folders->GetCount(); ++i)
      if (folders->GetItem(i)->AsObject()->FindString("Name", "") == "Alpha") folders->GetItem(i)->AsObject()->DeleteValue("_id");
  });
  Expand(folders);
  // The faulty element is skipped by itself, and its neighbours still become nodes.
  EXPECT_EQ(Children(folders), (Lines{"Beta", "Unsorted"}));
}

// ---- focus ---------------------------------------------------------------------------------------

TEST_F(DBBrowser, FocusFillsTheItemListByKindOfNode) {
  Conn->Advertising = true;
  const std::string alpha = Folder("Alpha");
  const std::string one = Item("One", "Band", "Jingle");
  Peer("INSERT INTO item_folders (item, folder) VALUES (" + one + ", " + alpha + ")");
  Attribute(one, "Mood", "calm");
  Attribute(one, "Recorded", "2014-05-17");
  // The storage's number appears both in the request and as the node's ID, so it is read and not
  // assumed.
  const std::string music = Trim(Peer("SELECT idx FROM storages WHERE name='Music'"));
  MakeBrowser();

  struct TCase {
    Lines Path;
    std::string Request;  // "" : the list is emptied and nothing is asked
    int Type;
    std::string ID;
  };
  // Each kind of node narrows the item request in its own way. A date group sends its prefix
  // "2014-" and not its caption "2014". "Available spots" is an ordinary type node with the ID of
  // Advertising, while the two campaign nodes have kinds of their own.
  const TCase cases[] = {
      {{"Folders", "Alpha"}, "GET /items/ folder=" + alpha, gui::bntFolder, alpha},
      {{"Folders", "Unsorted"}, "GET /items/ folder=unsorted", gui::bntUnsorted, ""},
      {{"Attributes", "Mood"}, "GET /items/ attribute=Mood", gui::bntAttribute, ""},
      {{"Attributes", "Mood", "calm"}, "GET /items/ attribute=Mood value=calm", gui::bntAttributeValue, ""},
      {{"Attributes", "Recorded", "2014"}, "GET /items/ attribute=Recorded prefix=2014-", gui::bntDateGroup, ""},
      {{"Storages", "Music"}, "GET /items/ storage=" + music, gui::bntStorage, music},
      {{"Artists", "Band"}, "GET /items/ artist=Band", gui::bntArtist, ""},
      {{"Types", "Jingle"}, "GET /items/ type=Jingle", gui::bntType, "8"},
      {{"Advertising", "Available spots"}, "GET /items/ type=Advertising", gui::bntType, "6"},
      {{"Advertising", "Current campaigns"}, "GET /items/ withcampaign=current", gui::bntCurrentCampaigns, ""},
      {{"Advertising", "All campaigns"}, "GET /items/ withcampaign=all", gui::bntAllCampaigns, ""},
      {{}, "", gui::bntDatabase, ""},
  };
  for (const TCase& c : cases) {
    const QModelIndex node = Open(c.Path, false);
    // Going through the database node empties the list and makes the next focus a real change. It
    // sends no item request itself, so each case finds at most its own in the log.
    Focus(Browser->DatabaseNode());
    Focus(node);
    const std::string name = c.Path.empty() ? "database" : c.Path.back();
    EXPECT_EQ(RequestsOf("GET /items/"), c.Request.empty() ? Lines{} : Lines{c.Request}) << name;
    EXPECT_EQ(Browser->FocusedNodeType(), c.Type) << name;
    EXPECT_EQ(Browser->FocusedID(), c.ID) << name;
    if (c.Request.empty()) {
      EXPECT_EQ(List->RowCount(), 0);
    }
  }
  // Only a real folder answers FocusedFolder; on an attribute value it is empty. Callers can thus
  // use it to ask whether a folder has the focus.
  Focus(Open({"Folders", "Alpha"}, false));
  EXPECT_EQ(ListIDs(), Lines{one});
  EXPECT_EQ(Browser->FocusedFolder(), alpha);
  Focus(Open({"Attributes", "Mood", "calm"}, false));
  EXPECT_EQ(Browser->FocusedAttribute(), "Mood");
  EXPECT_EQ(Browser->FocusedAttributeValue(), "calm");
  EXPECT_EQ(Browser->FocusedFolder(), "");

  // A lost focus leaves the list as it is.
  Browser->selectionModel()->clearCurrentIndex();
  // Zero stands for no focused node, and the list still shows the item of "calm".
  EXPECT_EQ(Browser->FocusedNodeType(), 0);
  EXPECT_EQ(ListIDs(), Lines{one});
}

// ---- folders -------------------------------------------------------------------------------------

TEST_F(DBBrowser, NewFolderOpensItsCaptionAndTheTypedNameIsStored) {
  const std::string alpha = Folder("Alpha");
  MakeBrowser();
  // The view must be shown, because Editor looks for a visible line edit and a child of a hidden
  // widget is never visible.
  Browser->show();
  const QModelIndex alphaNode = Open({"Folders", "Alpha"}, false);
  Focus(alphaNode);
  EXPECT_FALSE(Browser->model()->hasChildren(alphaNode));
  Requests();

  // Under a collapsed folder: the folder expands, and the new one is found among its children.
  Browser->NewFolder();
  // NewFolder returns before the folder exists. The open editor is the last step of the chain, so
  // waiting for it covers the creation, the read and the focus.
  ASSERT_TRUE(WaitUntil([this] { return Browser->Editing(); }));
  const QModelIndex made = Browser->currentIndex();
  EXPECT_EQ(made.parent(), alphaNode);
  EXPECT_EQ(Browser->NodeData(made)->Caption, "New Folder");
  EXPECT_TRUE(Browser->isExpanded(alphaNode));
  const std::string id = Browser->NodeData(made)->id;
  EXPECT_EQ(Trim(Peer("SELECT parent || ':' || name FROM folders WHERE idx=" + id)), alpha + ":New Folder");
  // The order shows the path taken: create the folder, read the children of the collapsed parent
  // to find it, then fill the item list because the focus moved to it.
  EXPECT_EQ(Requests(), (Lines{"POST /folders/", "GET /folders/ parent=" + alpha, "GET /items/ folder=" + id}));

  QLineEdit* editor = Editor();
  ASSERT_NE(editor, nullptr);
  editor->setText("Jingles");
  QTest::keyClick(editor, Qt::Key_Return);
  // The editor closes before the rename is sent.
  ASSERT_TRUE(WaitUntil([this] { return !Browser->Editing(); }));
  WaitForCommand();
  EXPECT_EQ(Trim(Peer("SELECT name FROM folders WHERE idx=" + id)), "Jingles");
  // The log was emptied before the typing, so this is the only change sent: one rename.
  EXPECT_EQ(RequestsOf("PUT "), Lines{"PUT /folders/" + id});
  EXPECT_EQ(Browser->NodeData(Browser->currentIndex())->Caption, "Jingles");

  // Under an expanded node: appended without a new read.
  const QModelIndex folders = Browser->FolderRootNode();
  Focus(folders);
  Requests();
  Browser->NewFolder();
  ASSERT_TRUE(WaitUntil([this] { return Browser->Editing(); }));
  // The new node stands behind "Unsorted" because it is appended and not sorted in.
  EXPECT_EQ(Children(folders), (Lines{"Alpha", "Unsorted", "New Folder"}));
  EXPECT_EQ(RequestsOf("GET /folders/"), Lines{});
  ASSERT_NE(Editor(), nullptr);
  // Escape ends the edit without typed text, so no editor is open when the fixture is torn down.
  QTest::keyClick(Editor(), Qt::Key_Escape);
  ASSERT_TRUE(WaitUntil([this] { return !Browser->Editing(); }));
}

TEST_F(DBBrowser, ANewFolderMissingFromTheReadChildrenIsAnAssertionFailure) {
  Folder("Alpha");
  MakeBrowser();
  Browser->show();
  const QModelIndex alpha = Open({"Folders", "Alpha"}, false);
  Focus(alpha);
  // Installed only after "Alpha" was found, because it empties every folder listing from now on.
  // The folder is created, but the read that should find it comes back empty.
  Conn->Spoil([](const std::string& iRequest, const TRef<IPersistentStorage>& ioReply) {
    if (iRequest == "GET /folders/") ioReply->AsArray()->Clear();
  });
  Browser->NewFolder();
  ASSERT_TRUE(WaitUntil([this] { return !Dialogs.empty(); }));
  EXPECT_NE(Dialogs.back().Text.find("Assertion failure"), std::string::npos) << Dialogs.back().Text;
  EXPECT_EQ(Browser->currentIndex(), QModelIndex(alpha));
  EXPECT_FALSE(Browser->Editing());
  // The creation came before the failure and is not undone. Only the focus stays where it was.
  EXPECT_EQ(Trim(Peer("SELECT COUNT(*) FROM folders WHERE name='New Folder'")), "1");
}

TEST_F(DBBrowser, RenamingNeedsFolderManagerAndAFailureRestoresTheCaption) {
  const std::string alpha = Folder("Alpha");
  MakeBrowser();
  const QModelIndex node = Open({"Folders", "Alpha"}, false);
  const QModelIndex folders = Browser->FolderRootNode();
  struct TRight {
    TDBUserLevel Level;
    bool Editable;
  };
  for (const TRight& r : {TRight{ulDJ, false}, TRight{ulFolderManager, true}, TRight{ulAdmin, true}}) {
    // The same browser is used for all levels, so the model has to ask the connection for the
    // level whenever flags are queried.
    Conn->Level = r.Level;
    EXPECT_EQ(Browser->model()->flags(node).testFlag(Qt::ItemIsEditable), r.Editable) << r.Level;
    // The "Folders" node is no stored folder and cannot be renamed at any level.
    EXPECT_FALSE(Browser->model()->flags(folders).testFlag(Qt::ItemIsEditable));
  }

  DB->Recorder()->FailOn("PUT /folders/" + alpha, "no such right");
  // This is the call Qt's item delegate makes when an edit is committed, so no editor is needed
  // here.
  Browser->model()->setData(node, QString("Beta"));
  // The new caption shows at once, before the database has answered. The model must therefore
  // remember the old one until the command succeeds.
  EXPECT_EQ(Browser->NodeData(node)->Caption, "Beta");
  WaitForCommand();
  EXPECT_EQ(Browser->NodeData(node)->Caption, "Alpha");
  ASSERT_FALSE(Dialogs.empty());
  EXPECT_NE(Dialogs.back().Text.find("no such right"), std::string::npos);
  // An empty name is not sent: the database would keep the old one.
  Requests();
  // Blanks alone count as empty, and the old caption stays.
  Browser->model()->setData(node, QString("  "));
  EXPECT_EQ(Browser->NodeData(node)->Caption, "Alpha");
  EXPECT_TRUE(RequestsOf("PUT ").empty());
}

TEST_F(DBBrowser, DeleteFolderMovesTheFocusToTheNextThenThePreviousThenTheParent) {
  const std::string a = Folder("A"), b = Folder("B"), c = Folder("C");
  const std::string inner1 = Folder("Inner1", a), inner2 = Folder("Inner2", a);
  MakeBrowser();
  struct TCase {
    Lines Path;
    std::string ID;
    std::string Focus;
  };
  // The cases build on each other. "B" has "C" after it; "C" then has "Unsorted". "Inner2" is the
  // last child, so the focus falls back to "Inner1", and once that goes too, nothing but the
  // parent "A" is left.
  const TCase cases[] = {
      {{"Folders", "B"}, b, "C"},
      {{"Folders", "C"}, c, "Unsorted"},
      {{"Folders", "A", "Inner2"}, inner2, "Inner1"},
      {{"Folders", "A", "Inner1"}, inner1, "A"},
  };
  for (const TCase& t : cases) {
    Focus(Open(t.Path, false));
    Requests();
    Browser->DeleteFolder();
    WaitForCommand();
    // Moving the focus loads the list anew, and that has to settle before the next case starts.
    ASSERT_TRUE(WaitUntil([this] { return !List->Loading(); }));
    EXPECT_EQ(RequestsOf("DELETE "), Lines{"DELETE /folders/" + t.ID});
    EXPECT_EQ(Browser->NodeData(Browser->currentIndex())->Caption, t.Focus) << t.ID;
    // The selection must follow the focus, or a deleted row's neighbour would be current but not
    // selected.
    EXPECT_EQ(Browser->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(Trim(Peer("SELECT COUNT(*) FROM folders WHERE idx=" + t.ID)), "0");
  }
  EXPECT_EQ(Children(Browser->FolderRootNode()), (Lines{"A", "Unsorted"}));
}

TEST_F(DBBrowser, FolderDragRules) {
  // The mix of upper and lower case is deliberate: plain byte order would put "Beta" before
  // "alpha".
  const std::string alpha = Folder("alpha"), beta = Folder("Beta"), gamma = Folder("gamma");
  const std::string bz = Folder("Bz", alpha), deep = Folder("Deep", bz);
  MakeBrowser();
  // Brings the whole branch into the tree, since the drags below name its folders by ID only.
  Open({"Folders", "alpha", "Bz", "Deep"}, false);
  const auto node = [&](const Lines& iPath) { return Open(iPath, false); };

  struct TRefused {
    std::string Dragged;
    Lines Target;
    bool OnNode;
  };
  const TRefused refused[] = {
      {alpha, {"Folders", "alpha"}, true},        // onto itself
      {bz, {"Folders", "alpha"}, true},           // onto its parent
      {alpha, {"Folders", "alpha", "Bz", "Deep"}, true},  // into its own subtree
      {bz, {"Folders", "gamma"}, false},          // between nodes
      {bz, {"Folders", "Unsorted"}, true},
      {bz, {"Artists"}, true},
  };
  // Both calls are checked, because a drop must apply the rules itself and not rely on an earlier
  // DragOver.
  for (const TRefused& r : refused) {
    auto data = FolderDrag(r.Dragged);
    EXPECT_FALSE(Browser->DragOver(Browser.get(), data.get(), node(r.Target), r.OnNode)) << r.Target.back();
    EXPECT_FALSE(Browser->DragDrop(Browser.get(), data.get(), node(r.Target), r.OnNode, false));
  }
  // Only drags of the browser itself move folders.
  QObject elsewhere;
  // The same drag onto the same folder is accepted further down when the browser is its source, so
  // the source alone is what refuses it here.
  EXPECT_FALSE(Browser->DragOver(&elsewhere, FolderDrag(bz).get(), node({"Folders", "gamma"}), true));
  EXPECT_TRUE(RequestsOf("PUT ").empty());

  // Onto the expanded "Folders": placed by caption without regard to case, before "Unsorted".
  ASSERT_TRUE(Browser->DragDrop(Browser.get(), FolderDrag(bz).get(), node({"Folders"}), true, false));
  WaitForCommand();
  EXPECT_EQ(Children(Browser->FolderRootNode()), (Lines{"alpha", "Beta", "Bz", "gamma", "Unsorted"}));
  EXPECT_EQ(Trim(Peer("SELECT IFNULL(parent, 'root') FROM folders WHERE idx=" + bz)), "root");
  // No expansion happens in between, so the moved node must have brought its loaded child along.
  EXPECT_EQ(Browser->NodeData(Browser->FindChild(Browser->FindChild(Browser->FolderRootNode(), "Bz"), "Deep"))->id, deep);

  // Onto a collapsed folder: the node goes, and the folder shows it when it expands.
  const QPersistentModelIndex gammaNode(node({"Folders", "gamma"}));
  EXPECT_FALSE(Browser->model()->hasChildren(gammaNode));
  ASSERT_TRUE(Browser->DragDrop(Browser.get(), FolderDrag(bz).get(), gammaNode, true, false));
  WaitForCommand();
  EXPECT_EQ(Children(Browser->FolderRootNode()), (Lines{"alpha", "Beta", "gamma", "Unsorted"}));
  // A folder without subfolders had no expander. It must gain one now, or its new child could not
  // be reached.
  EXPECT_TRUE(Browser->model()->hasChildren(gammaNode));
  EXPECT_EQ(Trim(Peer("SELECT parent FROM folders WHERE idx=" + bz)), gamma);
  Expand(gammaNode);
  EXPECT_EQ(Children(gammaNode), Lines{"Bz"});
  // Two moves, two requests. The refused drags before them sent none.
  EXPECT_EQ(RequestsOf("PUT "), (Lines{"PUT /folders/" + bz, "PUT /folders/" + bz}));
  (void)beta;
}

// ---- item drops ----------------------------------------------------------------------------------

TEST_F(DBBrowser, ItemDropsSendTheirRequestsInOrderAndLeaveTheMemberships) {
  const std::string f1 = Folder("F1"), f2 = Folder("F2");
  const std::string i1 = Item("One", "Band", "Music"), i2 = Item("Two", "Band", "Music"), i3 = Item("Three", "Band", "Music");
  // The starting point of every case: the first item in F1, the second in both folders and the
  // third in none, which makes it "Unsorted".
  const std::string start = "DELETE FROM item_folders; INSERT INTO item_folders (item, folder) VALUES (" + i1 + ", " +
                            f1 + "), (" + i2 + ", " + f1 + "), (" + i2 + ", " + f2 + ")";
  const auto member = [](const std::string& iItem, const std::string& iFolder) { return iItem + ":" + iFolder; };
  MakeBrowser();

  struct TCase {
    const char* Name;
    Lines Shown;         // the node whose items the list shows
    Lines Dragged;       // item IDs selected in the list
    Lines Target;
    bool Ctrl;
    TDBUserLevel Level;
    Lines Requests;      // empty: refused
    Lines RowsLeft;
    Lines Members;
    std::string Fail = {};  // a request that fails
  };
  // Removing items from a folder is a POST too, under "/delete". With "all" in place of a folder
  // ID it takes them out of every folder.
  const std::string delF1 = "POST /delete/folders/" + f1 + "/items/", delF2 = "POST /delete/folders/" + f2 + "/items/";
  const std::string addF2 = "POST /folders/" + f2 + "/items/", delAll = "POST /delete/folders/all/items/";
  // A move first clears the items from the target, then adds them, then removes them from the
  // source. The second item is already in F2 and so ends up there once. As the source comes last,
  // a failed add leaves both items in F1, though the second has by then lost F2. Copying skips the
  // last step. From an artist or "Unsorted" there is no source folder, so the items leave all
  // folders first.
  const TCase cases[] = {
      {"move", {"Folders", "F1"}, {i1, i2}, {"Folders", "F2"}, false, ulFolderManager, {delF2, addF2, delF1}, {},
       {member(i1, f2), member(i2, f2)}},
      {"copy", {"Folders", "F1"}, {i1, i2}, {"Folders", "F2"}, true, ulAdmin, {delF2, addF2}, {i1, i2},
       {member(i1, f1), member(i1, f2), member(i2, f1), member(i2, f2)}},
      {"from unsorted", {"Folders", "Unsorted"}, {i3}, {"Folders", "F2"}, false, ulAdmin, {delAll, addF2}, {},
       {member(i1, f1), member(i2, f1), member(i2, f2), member(i3, f2)}},
      {"from an artist", {"Artists", "Band"}, {i2}, {"Folders", "F1"}, false, ulAdmin,
       {delAll, "POST /folders/" + f1 + "/items/"}, {i1, i2, i3}, {member(i1, f1), member(i2, f1)}},
      {"onto unsorted", {"Folders", "F1"}, {i2}, {"Folders", "Unsorted"}, false, ulAdmin, {delAll}, {i1},
       {member(i1, f1)}},
      {"onto the shown folder", {"Folders", "F1"}, {i1}, {"Folders", "F1"}, false, ulAdmin, {}, {i1, i2},
       {member(i1, f1), member(i2, f1), member(i2, f2)}},
      {"a move that fails to add", {"Folders", "F1"}, {i1, i2}, {"Folders", "F2"}, false, ulAdmin, {delF2, addF2},
       {i1, i2}, {member(i1, f1), member(i2, f1)}, addF2},
      {"below folder manager", {"Folders", "F1"}, {i1}, {"Folders", "F2"}, false, ulDJ, {}, {i1, i2},
       {member(i1, f1), member(i2, f1), member(i2, f2)}},
      {"onto a type", {"Folders", "F1"}, {i1}, {"Types", "Jingle"}, false, ulManager, {"PUT /batch/items/type"},
       {i1, i2}, {member(i1, f1), member(i2, f1), member(i2, f2)}},
      {"onto a type below manager", {"Folders", "F1"}, {i1}, {"Types", "Jingle"}, false, ulFolderManager, {}, {i1, i2},
       {member(i1, f1), member(i2, f1), member(i2, f2)}},
      {"from another type", {"Types", "Music"}, {i3}, {"Types", "Jingle"}, false, ulAdmin, {"PUT /batch/items/type"},
       {i1, i2}, {member(i1, f1), member(i2, f1), member(i2, f2)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Cases change memberships and types, so both are put back before each one.
    Peer(start + "; UPDATE items SET type='Music'");
    Reconnect();
    Conn->Level = c.Level;
    if (!c.Fail.empty()) DB->Recorder()->FailOn(c.Fail, "refused");
    // The detour over the database node makes the list load again even if the previous case showed
    // the same node, so it holds the rows just restored.
    Focus(Browser->DatabaseNode());
    Focus(Open(c.Shown, false));
    std::vector<int> rows;
    // Rows are looked up by ID, since the list decides its own order.
    for (const std::string& id : c.Dragged) rows.push_back(List->NodeOfID(id).row());
    List->SelectRows(rows);
    // The target is opened before the log is emptied, so reads made on the way to it are not
    // counted.
    const QModelIndex target = Open(c.Target, false);
    Requests();
    // No drag data is passed: with the list as the source, the selected rows are what is dropped.
    const bool taken = Browser->DragDrop(List.get(), nullptr, target, true, c.Ctrl);
    EXPECT_EQ(taken, !c.Requests.empty());
    if (taken) WaitForCommand();
    // Reads only refresh the tree and the list. What counts is the order of the requests that
    // change something.
    Lines sent;
    for (const std::string& line : Requests())
      if (line.rfind("GET ", 0) != 0) sent.push_back(line);
    EXPECT_EQ(sent, c.Requests);
    EXPECT_EQ(ListIDs(), c.RowsLeft);
    EXPECT_EQ(Memberships(), c.Members);
    if (c.Requests == Lines{"PUT /batch/items/type"}) {
      EXPECT_EQ(Trim(Peer("SELECT type FROM items WHERE idx=" + c.Dragged.front())), "Jingle");
    }
    if (!c.Fail.empty()) {
      // The failure is lifted here, or it would hit the following cases that send the same
      // request.
      DB->Recorder()->FailOn(c.Fail, "");
      ASSERT_FALSE(Dialogs.empty());
    }
  }
  // A drop between nodes never counts.
  Focus(Open({"Folders", "F1"}, false));
  List->SelectRows({0});
  // The level is still that of an administrator and the target is another folder, so only the
  // position between nodes can cause the refusal.
  EXPECT_FALSE(Browser->DragOver(List.get(), nullptr, Open({"Folders", "F2"}, false), false));
}

// ---- rights and folder properties ----------------------------------------------------------------

TEST_F(DBBrowser, FolderPropertiesShowTheStoredJinglesAndOkStoresThem) {
  const std::string alpha = Folder("Alpha");
  Peer("INSERT INTO folder_config (folder, station, name, value) VALUES (" + alpha + ", 1, 'Opener', '17')");
  MakeBrowser();
  Focus(Open({"Folders", "Alpha"}, false));
  // The entry's visibility is worked out in UpdateMenu, so a changed level has no effect until
  // that is called.
  for (auto [level, shown] : {std::pair{ulFolderManager, false}, std::pair{ulManager, true}}) {
    Conn->Level = level;
    Browser->UpdateMenu();
    EXPECT_EQ(Browser->fMIFolderConfig->isVisible(), shown) << level;
  }
  Focus(Browser->FolderRootNode());
  Browser->UpdateMenu();
  // The level is still manager here. The entry is hidden because "Folders" itself has no stored
  // properties.
  EXPECT_FALSE(Browser->fMIFolderConfig->isVisible());
  Focus(Open({"Folders", "Alpha"}, false));

  bool opened = false;
  // The hook stands in for the modal loop: it receives the dialog, plays the user and returns the
  // dialog's result. Any other dialog is rejected.
  gui::SetModalDialogHook([&](QDialog* iDialog) {
    auto* form = dynamic_cast<gui::TDBFolderConfigForm*>(iDialog);
    if (form == nullptr) return static_cast<int>(QDialog::Rejected);
    opened = true;
    EXPECT_EQ(form->windowTitle().toStdString(), "Folder Properties (ID: " + alpha + ")");
    // OK is off until the stored values have arrived, so empty fields cannot be saved over them.
    EXPECT_FALSE(form->btnOk->isEnabled());
    EXPECT_TRUE(WaitUntil([&] { return form->Loaded(); }));
    EXPECT_EQ(form->edOpener->text().toStdString(), "17");
    EXPECT_EQ(form->edCloser->text().toStdString(), "");
    form->edCloser->setText("18");
    form->show();
    const fs::path shot = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui" / "db_folder_config_form.png";
    fs::create_directories(shot.parent_path());
    EXPECT_TRUE(form->grab().save(QString::fromStdString(shot.string()), "PNG"));
    // A refused save keeps the form open with its error.
    DB->Recorder()->FailOn("PUT /folders/" + alpha + "/config/", "read-only station");
    form->btnOk->click();
    EXPECT_TRUE(WaitUntil([&] { return !Dialogs.empty(); }));
    // Rejected is also the result a QDialog starts with, so this means that the refused save has
    // not accepted the form.
    EXPECT_EQ(form->result(), QDialog::Rejected);
    DB->Recorder()->FailOn("PUT /folders/" + alpha + "/config/", "");
    form->btnOk->click();
    EXPECT_TRUE(WaitUntil([&] { return form->result() == QDialog::Accepted; }));
    return form->result();
  });
  Requests();
  Browser->FolderConfigClick();
  EXPECT_TRUE(opened);
  // The refused save is logged as well, hence the same request twice.
  EXPECT_EQ(RequestsOf("PUT "), (Lines{"PUT /folders/" + alpha + "/config/", "PUT /folders/" + alpha + "/config/"}));
  // The opener was not touched in the form and must survive the save next to the new closer.
  EXPECT_EQ(Split(Peer("SELECT name || '=' || value FROM folder_config WHERE folder=" + alpha + " ORDER BY name")),
            (Lines{"Closer=18", "Opener=17"}));
}

// ---- picture -------------------------------------------------------------------------------------

TEST_F(DBBrowser, ScreenshotThroughFoldersArtistsTypesDateGroupsAndStorages) {
  const std::string morning = Folder("Morning");
  Folder("News", morning);
  Folder("Evening");
  Attribute(Item("One", "Band"), "Recorded", "2014-05-17");
  Attribute(Item("Two", "Choir"), "Recorded", "2014-06-01");
  MakeBrowser();
  Browser->resize(320, 1100);
  Browser->show();
  // Each path stays open while the next one is opened, so the picture shows all branches together.
  Open({"Folders", "Morning"});
  Open({"Artists"});
  Open({"Types"});
  Open({"Attributes", "Recorded", "2014"});
  Open({"Storages"});
  Focus(Open({"Folders", "Morning", "News"}, false));
  const fs::path shot = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui" / "db_browser_tree_view.png";
  // Saving does not create missing directories and would just return false.
  fs::create_directories(shot.parent_path());
  // Only the saving is checked. The picture is not compared with anything and is there to be
  // looked at.
  EXPECT_TRUE(Browser->grab().save(QString::fromStdString(shot.string()), "PNG"));
}

}  // namespace
}  // namespace tarvok
