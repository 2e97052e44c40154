// The text playlist view in a bare window: cell texts by row kind and column, underrun rows,
// container content, sorting, where drops land, dropped files, the popup and the item editor, the
// column layout as another program reads it, and a screenshot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "gui/base/clipboard.h"
#include "gui/base/instance_form.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/base/playout_fixtures.h"
#include "gui/base/x11_child_fixture.h"
#include "gui/items/edit_item_form.h"
#include "gui/items/text_playlist_view.h"
#include "platform/exceptions.h"
#include "playlist/container_item.h"
#include "playlist/item_metadata.h"
#include "playlist/region_container_item.h"
#include "playlist/simple_items.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TDropMode;
using gui::TListTreeNode;
using gui::TTextPlaylistTreeView;
using namespace gui::text_playlist_view;
using ::testing::ElementsAre;

// 12:00:00 as a time of day.
constexpr double kNoon = 0.5;
// Times of day are fractions of a day, so one second is 1/86400. Adding 300 * kSecond to kNoon
// gives 12:05:00.
constexpr double kSecond = 1.0 / 86400;

// Fixture for one view over one list. A test builds a playlist with the item helpers, passes it to
// Make, switches options with SetOption and reads the result through Rows, Node, CellText or
// ShownTitles. Changes to the list or its metadata after Make reach the view through the event
// loop, so such checks go through Until, while the effect of SetOption is checked at once.
class TextPlaylistView : public ::testing::Test {
 protected:
  // The application object has to exist before the first widget, and Make creates that one later
  // in the test body.
  TextPlaylistView() { test::EnsureGuiApplication(); }
  ~TextPlaylistView() override {
    // The destructor body runs before the members are destroyed, so the view goes while Host still
    // exists. A test that deletes the view itself must set View to null, which makes this delete
    // do nothing.
    delete View;
    // Cleared after the view is gone, so that a hook set during one test does not carry over into
    // the next.
    gui::SetMessageDialogHook(nullptr);
  }

  // Returns the view under its own type V, while View keeps it as the base type for the other
  // helpers. A second call overwrites View without deleting the former view, so a test that needs
  // two in turn deletes the first. The list may be null.
  template <class V = TTextPlaylistTreeView>
  V* Make(const TRef<IPlaylist>& iList, const std::string& iSection = "") {
    auto* view = gui::MakeForm<V>(nullptr, Host.Data(), iSection, iList);
    View = view;
    // A fixed size, because the drop tests compute their points from the viewport height and the
    // row rectangles.
    View->resize(760, 420);
    return view;
  }
  // A playlist that keeps the times a test gives its entries.
  TRef<IPlaylist> Temporary() const { return TRef<IPlaylist>(MakeRef<TTemporaryPlaylist>(Host.Data()).Get()); }
  // An entry without a file, so its Filename cell is empty. The duration is in seconds: 65 shows
  // as "1:05".
  TRef<IPlaylistItem> Silence(const std::string& iTitle, TTimeValue iDuration = 60, const std::string& iArtist = "") const {
    auto item = MakeRef<TSilencePlaylistItem>(Host.Data());
    item->SetTitle(iTitle);
    item->SetArtist(iArtist);
    item->SetDuration(iDuration);
    return TRef<IPlaylistItem>(item.Get());
  }
  // The items go into the container's own playlist in the order given. They are not entries of the
  // outer list, so they do not count in its indexes.
  TRef<IPlaylistItem> Container(const std::string& iTitle, const std::vector<TRef<IPlaylistItem>>& iItems) const {
    TRef<IContainerPlaylistItem> container = CreateContainerPlaylistItem(Host.Data());
    container->SetTitle(iTitle);
    for (const auto& item : iItems) container->GetPlaylist()->Add(TRef<IInterface>(item.Get()));
    return TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(container.Get()));
  }
  // A region container with content for region 1 only.
  TRef<IPlaylistItem> Regions(const std::string& iTitle, const std::vector<TRef<IPlaylistItem>>& iNorth) const {
    TRef<IRegionContainerPlaylistItem> regions = CreateRegionContainerPlaylistItem(Host.Data());
    regions->SetTitle(iTitle);
    // Region 1 is North, the first item in the configuration given to Host. Region 2, South, stays
    // empty, so its row has no children and no duration.
    for (const auto& item : iNorth) regions->GetContent(1)->Add(TRef<IInterface>(item.Get()));
    return TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(regions.Get()));
  }
  // Entries keep the order of iItems, so in a new list the position in iItems is also the index
  // for GetItem and GetMetadata.
  static void Add(const TRef<IPlaylist>& iList, const std::vector<TRef<IPlaylistItem>>& iItems) {
    for (const auto& item : iItems) iList->Add(TRef<IInterface>(item.Get()));
  }
  // Reads the current set, changes one option and writes the set back, so the other options keep
  // their state. It works on View, so Make has to come first.
  void SetOption(TTextPlaylistTreeViewOption iOption, bool iOn) {
    gui::TTextPlaylistTreeViewOptions options = View->PlaylistOptions();
    if (iOn)
      options.Include(iOption);
    else
      options.Exclude(iOption);
    View->SetPlaylistOptions(options);
  }
  // Runs the event loop until iDone returns true or the limit is reached. iDone is called
  // repeatedly and should only look at the state, not change it.
  bool Until(const std::function<bool()>& iDone) { return test::ProcessEventsUntil(iDone, 10000); }
  // The rows as "kind:title" (i item, u underrun, r region), nested rows indented below their parent.
  std::vector<std::string> Rows(TListTreeNode* iNode = nullptr, const std::string& iIndent = "") {
    // Walks the nodes depth first, a parent before its children, and adds two spaces for each
    // level. An item inside a region of a region container is two levels down and reads "
    // i:North news".
    std::vector<std::string> rows;
    if (!iNode) iNode = View->RootNode();
    for (const auto& child : iNode->Children) {
      // A kind that is neither underrun nor region is written as 'i', so this letter alone does
      // not prove that a row holds a playlist item.
      const char kind = child->Kind == gui::kTextUnderrunNodeKind ? 'u' : child->Kind == gui::kTextRegionNodeKind ? 'r' : 'i';
      rows.push_back(iIndent + kind + ":" + View->CellText(child.get(), colTitle));
      for (const auto& row : Rows(child.get(), iIndent + "  ")) rows.push_back(row);
    }
    return rows;
  }
  // The first row whose Title cell reads iTitle.
  TListTreeNode* Node(const std::string& iTitle, TListTreeNode* iNode = nullptr) {
    // Searches depth first: a row, then everything below it, then its next sibling. Titles that
    // are looked up should therefore be unique in the whole tree. The result is null when nothing
    // matches, and the pointer is good only as long as the row exists.
    if (!iNode) iNode = View->RootNode();
    for (const auto& child : iNode->Children) {
      // Compares the displayed cell, not the item's title. With the Artist column hidden a row has
      // to be looked up as "Song - Band".
      if (View->CellText(child.get(), colTitle) == iTitle) return child.get();
      if (TListTreeNode* found = Node(iTitle, child.get())) return found;
    }
    return nullptr;
  }
  // The Title cells of the top-level rows in the order the view shows them.
  std::vector<std::string> ShownTitles() {
    // Goes through the model the view displays rather than through the nodes, so it reports the
    // sorted order. rowCount without a parent counts top-level rows, so nested rows are left out.
    std::vector<std::string> titles;
    for (int row = 0; row < View->model()->rowCount(); ++row)
      titles.push_back(View->model()->index(row, colTitle).data().toString().toStdString());
    return titles;
  }
  // Creates the file below the host's root and returns its full path. iName may contain folders,
  // which are created too, but it must be relative: joining an absolute path would replace the
  // root.
  std::string File(const std::string& iName) {
    const fs::path path = Host.Root.Path() / iName;
    fs::create_directories(path.parent_path());
    test::WriteFile(path, "not audio");
    return path.string();
  }
  // Drags iUriList over the viewport at iAt and drops it; whether the drop was taken.
  bool DropUris(const std::string& iUriList, const QPoint& iAt, Qt::KeyboardModifiers iModifiers = Qt::NoModifier) {
    // The three events hold a pointer to this object and do not own it, so it has to outlive the
    // last sendEvent.
    QMimeData data;
    data.setData("text/uri-list", QByteArray::fromStdString(iUriList));
    // The events go straight to the viewport in the order a real drag produces them: enter, move,
    // drop. No mouse or drag loop is involved.
    QDragEnterEvent enter(iAt, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, iModifiers);
    QCoreApplication::sendEvent(View->viewport(), &enter);
    QDragMoveEvent move(iAt, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, iModifiers);
    QCoreApplication::sendEvent(View->viewport(), &move);
    // The drop is sent even when the enter was refused. A test that expects a refusal and then
    // checks the entry count therefore covers the drop handling as well.
    QDropEvent drop(iAt, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, iModifiers);
    QCoreApplication::sendEvent(View->viewport(), &drop);
    // Both the enter and the drop have to be accepted. The answer to the move is not looked at.
    return enter.isAccepted() && drop.isAccepted();
  }
  // In viewport coordinates, as the mouse and drop events expect. The row has to be laid out and
  // not hidden below a collapsed parent, or the rectangle is empty.
  QPoint CentreOf(TListTreeNode* iNode) { return View->visualRect(View->RowOfNode(iNode)).center(); }

  // The two regions give every region container a North row and a South row, in this order.
  test::TPlaylistGuiHost Host{true, "[Regions]\r\nItem1=North\r\nItem2=South\r\n"};
  // Owned by the fixture and deleted in its destructor. It is null before Make.
  TTextPlaylistTreeView* View = nullptr;
};

// ---- cells ------------------------------------------------------------------------------------------

TEST_F(TextPlaylistView, CellTextsByRowKindAndColumn) {
  // Written before the view is made, so that the view finds this format. The expected time texts
  // below depend on it.
  Host.Config().WriteString(ccGUI, "General", "ClockFormat", "hh:nn:ss");
  TRef<IPlaylist> list = Temporary();
  TRef<IPlaylistItem> song = Host.FileItem("/srv/music/song.mp3");
  song->SetTitle("Song");
  song->SetArtist("Band");
  song->SetDatabaseID("17");
  song->SetExternalID("X-9");
  // 3723 seconds are 1 hour, 2 minutes and 3 seconds, shown as "1:02:03".
  song->SetDuration(3723);
  Add(list, {song, Silence("Jingle", 65), Silence("Unplanned", 5, "Act"), Silence("Fixed", 120),
             Container("Block", {Silence("Inner", 30)}), Regions("Split", {Silence("North news", 80)})});
  list->GetMetadata(0)->SetStartTime(sttCalculated, kNoon);
  // This entry also gets noon as its start, yet its Time cell must read "-": the overflow flag
  // wins over the time.
  list->GetMetadata(1)->SetStatusFlags({pisfOverflow});
  list->GetMetadata(1)->SetStartTime(sttCalculated, kNoon);
  // A start of -1 stands for an unknown time and shows as "?".
  list->GetMetadata(2)->SetStartTime(sttCalculated, -1);
  list->GetMetadata(3)->SetStartTime(sttCalculated, kNoon + 300 * kSecond);
  list->GetMetadata(3)->SetStatusFlags({pisfFixedStartWait});
  // The gap belongs to the entry that comes after it. The underrun row shows the entry's start
  // less the gap: 12:05:00 minus 90 seconds is 12:03:30, with a duration of "1:30".
  list->GetMetadata(3)->SetCalculatedDuration(cdtUnderrun, 90);
  // 400 seconds after noon is 12:06:40. Inner is the first item of this container and so shows the
  // same time.
  list->GetMetadata(4)->SetStartTime(sttCalculated, kNoon + 400 * kSecond);
  Make(list);
  SetOption(poUnderruns, true);
  SetOption(poExpandContainers, true);
  // Fixes the rows before the table below looks them up by title. A missing row then shows here
  // with the whole tree in the message.
  ASSERT_THAT(Rows(), ElementsAre("i:Song", "i:Jingle", "i:Unplanned", "u:Underrun", "i:Fixed", "i:Block", "  i:Inner",
                                  "i:Split", "  r:North", "    i:North news", "  r:South"));
  EXPECT_EQ(View->ClockFormat(), "hh:nn:ss");

  struct TCase {
    const char* Row;
    int Column;
    const char* Text;
  };
  // North shows "1:20", the 80 seconds of its one item, while the empty South shows nothing.
  // Column 99 does not exist and gives "?" instead of failing.
  const TCase cases[] = {
      {"Song", colNumber, "1"},        {"Song", colTime, "12:00:00"},    {"Song", colID, "17"},
      {"Song", colExternalID, "X-9"},  {"Song", colTitle, "Song"},       {"Song", colArtist, "Band"},
      {"Song", colDuration, "1:02:03"}, {"Song", colFilename, "/srv/music/song.mp3"},
      {"Jingle", colTime, "-"},        {"Jingle", colDuration, "1:05"},  {"Jingle", colFilename, ""},
      {"Unplanned", colTime, "?"},     {"Unplanned", colNumber, "3"},
      // The underrun row counts no number; the entry after it is still the fourth.
      {"Underrun", colNumber, ""},     {"Underrun", colTime, "12:03:30"}, {"Underrun", colDuration, "1:30"},
      {"Underrun", colArtist, ""},     {"Fixed", colNumber, "4"},
      {"Inner", colNumber, ""},        {"Inner", colTime, "12:06:40"},   {"Inner", colDuration, "0:30"},
      {"North", colDuration, "1:20"},  {"North", colNumber, ""},         {"North", colTime, ""},
      {"South", colDuration, ""},      {"Song", 99, "?"},
  };
  for (const TCase& c : cases) {
    TListTreeNode* node = Node(c.Row);
    // Stops at the first missing row, since CellText below would otherwise be called with a null
    // node.
    ASSERT_NE(node, nullptr) << c.Row;
    EXPECT_EQ(View->CellText(node, c.Column), c.Text) << c.Row << " column " << c.Column;
  }

  // With the Artist column hidden the title carries the artist, when there is one.
  View->UseColumns({colNumber, colTitle});
  // Node compares the same cell, so the lookup by "Song - Band" already needs the combined title.
  // Jingle has no artist and gets no separator.
  EXPECT_EQ(View->CellText(Node("Song - Band"), colTitle), "Song - Band");
  EXPECT_EQ(View->CellText(Node("Jingle"), colTitle), "Jingle");
  // TitleOf takes the item and not a row, but it follows the column layout in the same way.
  EXPECT_EQ(View->TitleOf(list->GetItem(2)), "Unplanned - Act");
  View->UseColumns({colNumber, colTitle, colArtist});
  EXPECT_EQ(View->TitleOf(list->GetItem(2)), "Unplanned");

  // The time hook decides for top-level rows; a negative value other than -1 and -2 shows nothing.
  View->SetOnGetTimeValue([](TTextPlaylistTreeView*, const TRef<IPlaylistItem>& iItem, double& ioValue) {
    // The value is a time of day in days, so one hour after kNoon gives 13:00:00. Jingle gets -5,
    // a negative value without a text of its own.
    ioValue = iItem->GetTitle() == "Jingle" ? -5 : kNoon + 3600 * kSecond;
  });
  EXPECT_EQ(View->CellText(Node("Jingle"), colTime), "");
  EXPECT_EQ(View->CellText(Node("Song"), colTime), "13:00:00");
  // Inner starts at offset 0 in Block, and the hook gives Block 13:00:00, so both show the same
  // time.
  EXPECT_EQ(View->CellText(Node("Inner"), colTime), "13:00:00") << "children add their start to the parent's";
}

TEST_F(TextPlaylistView, EveryEntryChangedInABurstShowsItsNewTitle) {
  // Changes of many entries arrive together and are taken up together: each row still drops its
  // cached title, however many changed and in whatever order.
  TRef<IPlaylist> list = Temporary();
  std::vector<TRef<IPlaylistItem>> items;
  for (int i = 0; i < 60; ++i) items.push_back(Silence("Entry " + std::to_string(i)));
  Add(list, items);
  Make(list);
  std::vector<std::string> expected;
  for (int i = 0; i < 60; ++i) expected.push_back("i:Entry " + std::to_string(i));
  // Besides checking the start, this reads each title once. The cells are then cached, and the
  // changes below have something stale to replace.
  ASSERT_EQ(Rows(), expected);
  // Goes down from 59 to 2 in steps of 3, which changes 20 of the 60 entries in descending order.
  // The entries between them must keep their titles.
  for (int i = 59; i >= 0; i -= 3) {
    items[static_cast<size_t>(i)]->SetTitle("Changed " + std::to_string(i));
    expected[static_cast<size_t>(i)] = "i:Changed " + std::to_string(i);
  }
  // Entry 59 was already changed first in the loop. The second change falls into the same burst,
  // and the row has to end with the later title.
  items[59]->SetTitle("Changed twice");
  expected[59] = "i:Changed twice";
  // No event has been processed since the changes, so they are still waiting when this starts. The
  // whole list is compared, so a single stale row makes it fail.
  EXPECT_TRUE(Until([&] { return Rows() == expected; })) << ::testing::PrintToString(Rows());
}

TEST_F(TextPlaylistView, OneRedUnderrunRowBeforeALateEntryUntilTheGapGoes) {
  TRef<IPlaylist> list = Temporary();
  Add(list, {Silence("Opener"), Silence("Fixed"), Silence("Closer")});
  Make(list);
  SetOption(poUnderruns, true);
  // Set after the view exists, so the view learns of it through a message. That is why the next
  // line waits instead of reading the rows at once.
  list->GetMetadata(1)->SetCalculatedDuration(cdtUnderrun, 120);
  ASSERT_TRUE(Until([&] { return Rows().size() == 4u; })) << ::testing::PrintToString(Rows());
  EXPECT_THAT(Rows(), ElementsAre("i:Opener", "u:Underrun", "i:Fixed", "i:Closer"));
  // Kept to compare the address later: a changed gap must update this node, not replace it.
  TListTreeNode* underrun = Node("Underrun");
  EXPECT_EQ(View->model()->index(1, colTitle).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));
  EXPECT_FALSE(View->model()->index(0, colTitle).data(Qt::BackgroundRole).isValid()) << "no colour of its own";

  list->GetMetadata(1)->SetCalculatedDuration(cdtUnderrun, 90);
  // The number of rows stays the same when the gap changes from 120 to 90 seconds, so the wait
  // looks at the duration cell.
  ASSERT_TRUE(Until([&] { return View->CellText(Node("Underrun"), colDuration) == "1:30"; }));
  EXPECT_THAT(Rows(), ElementsAre("i:Opener", "u:Underrun", "i:Fixed", "i:Closer"));
  EXPECT_EQ(Node("Underrun"), underrun) << "the row is reused";

  // A gap of 0 means no underrun, and the row goes.
  list->GetMetadata(1)->SetCalculatedDuration(cdtUnderrun, 0);
  ASSERT_TRUE(Until([&] { return Rows().size() == 3u; })) << ::testing::PrintToString(Rows());

  // Now the gap belongs to the third entry. The row has to appear before Closer and not at its
  // former place.
  list->GetMetadata(2)->SetCalculatedDuration(cdtUnderrun, 10);
  ASSERT_TRUE(Until([&] { return Rows().size() == 4u; }));
  EXPECT_THAT(Rows(), ElementsAre("i:Opener", "i:Fixed", "u:Underrun", "i:Closer"));
  SetOption(poUnderruns, false);
  EXPECT_THAT(Rows(), ElementsAre("i:Opener", "i:Fixed", "i:Closer"));
}

TEST_F(TextPlaylistView, ContainerContentFollowsTheOptionAndTheContainer) {
  TRef<IPlaylist> list = Temporary();
  // Kept in a variable because the test later deletes from this container's own playlist.
  TRef<IPlaylistItem> block = Container("Block", {Silence("Inner 1"), Silence("Inner 2")});
  Add(list, {Silence("Before"), block, Regions("Split", {Silence("North news")})});
  Make(list);
  // Expanding containers is off unless the option is set, so at first the content has no rows.
  EXPECT_THAT(Rows(), ElementsAre("i:Before", "i:Block", "i:Split"));
  SetOption(poExpandContainers, true);
  EXPECT_THAT(Rows(), ElementsAre("i:Before", "i:Block", "  i:Inner 1", "  i:Inner 2", "i:Split", "  r:North",
                                  "    i:North news", "  r:South"));
  EXPECT_TRUE(View->isExpanded(View->RowOfNode(Node("Block"))));

  SetOption(poExpandContainers, false);
  EXPECT_THAT(Rows(), ElementsAre("i:Before", "i:Block", "i:Split"));
  SetOption(poExpandContainers, true);
  // Three entries, two items in Block, two regions and one item in North make 8 rows. Switching
  // the option off and on again must neither lose rows nor double them.
  EXPECT_EQ(Rows().size(), 8u);

  // Deletes from the container's playlist; the outer list itself does not change. The view has to
  // follow the nested playlist too.
  Supports<IContainerPlaylistItem>(block)->GetPlaylist()->Delete(0);
  ASSERT_TRUE(Until([&] { return Rows().size() == 7u; })) << ::testing::PrintToString(Rows());
  EXPECT_EQ(Rows()[2], "  i:Inner 2");
}

// ---- sorting ----------------------------------------------------------------------------------------

TEST_F(TextPlaylistView, SortingByColumn) {
  TRef<IPlaylist> list = Temporary();
  struct TEntry {
    const char *Title, *Artist, *ID, *File;
    TTimeValue Duration;
    int Minute;
  };
  // The values are chosen to give different orders. Sorted by ID the titles would read Track 2,
  // Track 1, Track 10, which differs from the list's order, so the cases can tell whether an ID
  // column sorts.
  const TEntry entries[] = {{"Track 10", "Charlie", "3", "/m/a.mp3", 200, 2},
                            {"Track 2", "alpha", "1", "/m/c.mp3", 100, 1},
                            {"Track 1", "Bravo", "2", "/m/b.mp3", 300, 3}};
  for (const TEntry& entry : entries) {
    TRef<IPlaylistItem> item = Host.FileItem(entry.File);
    item->SetTitle(entry.Title);
    item->SetArtist(entry.Artist);
    item->SetDatabaseID(entry.ID);
    item->SetExternalID(entry.ID);
    item->SetDuration(entry.Duration);
    list->Add(TRef<IInterface>(item.Get()));
    // The entry just added is the last one, so its metadata is at GetCount() - 1. The minutes 2,
    // 1, 3 differ from the list's order.
    list->GetMetadata(list->GetCount() - 1)->SetStartTime(sttCalculated, kNoon + entry.Minute * 60 * kSecond);
  }
  Make(list);
  // Sorting is on without any option being set.
  EXPECT_TRUE(View->header()->isSortIndicatorShown());
  struct TCase {
    int Column;
    Qt::SortOrder Order;
    std::vector<std::string> Titles;
  };
  const std::vector<std::string> listOrder{"Track 10", "Track 2", "Track 1"};
  // Titles compare the numbers in them by value, so "Track 2" comes before "Track 10". Artists
  // compare without regard to case, so "alpha" comes before "Bravo". The ID, external ID and
  // filename columns keep the list's order whichever direction is asked for.
  const TCase cases[] = {
      {colNumber, Qt::DescendingOrder, {"Track 1", "Track 2", "Track 10"}},
      {colTime, Qt::AscendingOrder, {"Track 2", "Track 10", "Track 1"}},
      {colTitle, Qt::AscendingOrder, {"Track 1", "Track 2", "Track 10"}},
      {colArtist, Qt::AscendingOrder, {"Track 2", "Track 1", "Track 10"}},
      {colDuration, Qt::AscendingOrder, {"Track 2", "Track 10", "Track 1"}},
      {colID, Qt::AscendingOrder, listOrder},
      {colExternalID, Qt::DescendingOrder, listOrder},
      {colFilename, Qt::AscendingOrder, listOrder},
      {colNumber, Qt::AscendingOrder, listOrder},
  };
  for (const TCase& c : cases) {
    // From the list's order each time: columns that compare equal keep the order they find.
    View->sortByColumn(-1, Qt::AscendingOrder);
    View->sortByColumn(c.Column, c.Order);
    EXPECT_EQ(ShownTitles(), c.Titles) << "column " << c.Column;
  }

  // Without the option the view shows the list's order and clicks sort nothing.
  View->sortByColumn(colTitle, Qt::AscendingOrder);
  // The view is sorted by title at this point, so switching the option off has to bring back the
  // list's order and not merely stop later sorting.
  SetOption(poSorting, false);
  EXPECT_EQ(ShownTitles(), listOrder);
  EXPECT_FALSE(View->header()->isSortIndicatorShown());
}

// ---- where drops land -------------------------------------------------------------------------------

TEST_F(TextPlaylistView, InsertionPoints) {
  TRef<IPlaylist> list = Temporary();
  TRef<IPlaylistItem> block = Container("Block", {Silence("In 1"), Silence("In 2")});
  TRef<IPlaylistItem> split = Regions("Split", {Silence("N 1")});
  Add(list, {Silence("A"), block, split, Silence("Late")});
  // Gives Late an underrun row, which shifts the rows against the list's indexes: the row is
  // there, but the list still has four entries.
  list->GetMetadata(3)->SetCalculatedDuration(cdtUnderrun, 30);
  Make(list);
  SetOption(poUnderruns, true);
  SetOption(poExpandContainers, true);
  ASSERT_NE(Node("Underrun"), nullptr);
  // Maps each possible target playlist to a short name by address. The pointers stay valid because
  // list, block and split hold the playlists for the whole test.
  const std::map<IInterface*, std::string> names{
      {list.Get(), "list"},
      {Supports<IContainerPlaylistItem>(block)->GetPlaylist().Get(), "Block"},
      {Supports<IRegionContainerPlaylistItem>(split)->GetContent(1).Get(), "North"}};

  struct TCase {
    const char* Row;  // "" for no row
    TDropMode Mode;
    const char* Expected;  // "list@index<node" or "none"
  };
  // The list holds A, Block, Split and Late, so a drop on no row appends at 4. Below the underrun
  // row means before Late, at 3, because that row is no entry. Dropping on Block appends at 2 in
  // its content, while dropping on Split lands before it at 2 in the list. For a drop inside a
  // region the node is the container Split, not the region's row.
  const TCase cases[] = {
      {"", TDropMode::Nowhere, "list@4<"},       {"A", TDropMode::Above, "list@0<"},
      {"A", TDropMode::Below, "list@1<"},        {"A", TDropMode::OnNode, "list@0<"},
      {"Block", TDropMode::OnNode, "Block@2<Block"}, {"Block", TDropMode::Below, "list@2<"},
      {"In 1", TDropMode::Below, "Block@1<Block"}, {"In 2", TDropMode::Above, "Block@1<Block"},
      {"North", TDropMode::OnNode, "North@1<Split"}, {"North", TDropMode::Below, "North@1<Split"},
      {"North", TDropMode::Above, "none"},      {"N 1", TDropMode::Above, "North@0<Split"},
      {"Underrun", TDropMode::Below, "list@3<"}, {"Split", TDropMode::OnNode, "list@2<"},
  };
  // Turns the answer into one text, such as "Block@1<Block", so that target, index and node are
  // compared together.
  auto point = [&](const char* iRow, TDropMode iMode) {
    TListTreeNode* node = *iRow ? Node(iRow) : nullptr;
    // A missing row is reported here, but the lambda goes on with a null node, which asks for the
    // point where no row is hit.
    EXPECT_TRUE(!*iRow || node) << iRow;
    TListTreeNode* nodeOfList = nullptr;
    int index = -1;
    TRef<IPlaylist> target;
    // On false the three outputs are not read.
    if (!View->GetInsertionPoint(node, iMode, nodeOfList, index, target)) return std::string("none");
    auto name = names.find(target.Get());
    return (name == names.end() ? std::string("?") : name->second) + "@" + std::to_string(index) + "<" +
           (nodeOfList ? View->CellText(nodeOfList, colTitle) : "");
  };
  for (const TCase& c : cases) EXPECT_EQ(point(c.Row, c.Mode), c.Expected) << c.Row << " mode " << int(c.Mode);

  // Without expansion a drop on a container lands before it.
  SetOption(poExpandContainers, false);
  // Block is at index 1. While its content is not shown it takes no drop, and the item goes before
  // it instead.
  EXPECT_EQ(point("Block", TDropMode::OnNode), "list@1<");
  // Nothing shown: nowhere to go.
  View->AssignList(nullptr);
  EXPECT_EQ(point("", TDropMode::Nowhere), "none");
}

// A view with a row of a kind of its own, as derived views have.
class TOddRowsView : public TTextPlaylistTreeView {
 public:
  using TTextPlaylistTreeView::TTextPlaylistTreeView;
  // A row of kind 9 at the end with an item row below it; the item row.
  TListTreeNode* AddOddRow(const TRef<IPlaylistItem>& iItem) {
    gui::TListTreeModel& tree = *TreeModel();
    // Appends after the rows of the list, so those keep their positions.
    const int at = static_cast<int>(tree.Root()->Children.size());
    // The row goes straight into the tree and has no entry in the playlist behind it. Its kind is
    // none of the view's own.
    tree.InsertNodes(tree.Root(), at, 1, [](TListTreeNode& iNode, int) { iNode.Kind = 9; });
    TListTreeNode* odd = tree.Root()->Children.back().get();
    // The child is an ordinary item row. Finding its list means asking the parent, which has none
    // to give.
    tree.InsertNodes(odd, 0, 1, [&](TListTreeNode& iNode, int) { InitListItemNode(&iNode, TRef<IInterface>(iItem.Get()), nullptr); });
    // The tree owns the node; the caller only borrows it.
    return odd->Children.front().get();
  }
};

TEST_F(TextPlaylistView, ARowBelowAKindWithoutAListHasAnInvalidParent) {
  TRef<IPlaylist> list = Temporary();
  Add(list, {Silence("A")});
  TOddRowsView* view = Make<TOddRowsView>(list);
  TListTreeNode* orphan = view->AddOddRow(Silence("Orphan"));
  // Caught by hand because the message text is checked as well as the type.
  try {
    view->GetListOfNode(orphan);
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Invalid parent.");
  }
  TListTreeNode* nodeOfList = nullptr;
  int index = 0;
  TRef<IPlaylist> target;
  // GetInsertionPoint lets the same error through instead of returning false, which is its answer
  // for a place that takes no drop.
  EXPECT_THROW(view->GetInsertionPoint(orphan, TDropMode::Above, nodeOfList, index, target), EMessage);
  EXPECT_EQ(view->GetListOfNode(Node("A")).Get(), list.Get());
  // A null node is allowed and gives a null list, not an error.
  EXPECT_EQ(view->GetListOfNode(nullptr), nullptr);
}

// ---- drops ------------------------------------------------------------------------------------------

TEST_F(TextPlaylistView, DroppedFilesBecomeItemsOrOneContainer) {
  const std::string one = File("One.mp3"), two = File("Two Words.mp3"), three = File("Three.mp3");
  TRef<IPlaylist> list = Temporary();
  Add(list, {Silence("A")});
  Make(list);
  View->show();
  // Five pixels above the lower edge of the viewport, well below the few rows, so the drop hits no
  // row and appends. The height is taken after show.
  const QPoint below(20, View->viewport()->height() - 5);

  // With Shift: one container titled "Container" holding the files.
  const std::string encodedTwo = QUrl::fromLocalFile(QString::fromStdString(two)).toEncoded().toStdString();
  ASSERT_TRUE(DropUris("file://" + one + "\r\n" + encodedTwo + "\r\n", below, Qt::ShiftModifier));
  // A and the one container: the two files do not become entries of the list.
  ASSERT_EQ(list->GetCount(), 2);
  TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(list->GetItem(1));
  ASSERT_TRUE(container);
  EXPECT_EQ(container->GetTitle(), "Container");
  // The files hold no audio data, so the titles come from the file names without the extension.
  EXPECT_THAT(test::ItemTitles(container->GetPlaylist()), ElementsAre("One", "Two Words"));

  // On the container's row with expansion: appended to its content.
  SetOption(poExpandContainers, true);
  // The centre of a row counts as on the row, not above or below it.
  ASSERT_TRUE(DropUris("file://" + three + "\r\n", CentreOf(Node("Container"))));
  EXPECT_THAT(test::ItemTitles(container->GetPlaylist()), ElementsAre("One", "Two Words", "Three"));
  EXPECT_EQ(list->GetCount(), 2);
  // A, the container and its three files.
  EXPECT_EQ(Rows().size(), 5u) << ::testing::PrintToString(Rows());

  // Without Shift, onto the first row: the files themselves, before it, and selected.
  ASSERT_TRUE(DropUris("file://" + one + "\r\n", QPoint(20, View->visualRect(View->RowOfNode(Node("A"))).top() + 1)));
  EXPECT_THAT(test::ItemTitles(list), ElementsAre("One", "A", "Container"));
  // The focus moves to the new entry, which is now at index 0.
  EXPECT_EQ(View->PlaylistItemOfNode(View->FocusedNode()).Get(), list->GetItem(0).Get());

  // A read-only view takes nothing.
  View->SetReadOnly(true);
  EXPECT_FALSE(DropUris("file://" + one + "\r\n", below));
  EXPECT_EQ(list->GetCount(), 3);
  // Neither does a view that takes no drops from other programs.
  View->SetReadOnly(false);
  // Read-only is switched off first, so that this option alone is what refuses the drop.
  SetOption(poDragDestination, false);
  EXPECT_FALSE(DropUris("file://" + one + "\r\n", below));
  EXPECT_EQ(list->GetCount(), 3);
}

TEST_F(TextPlaylistView, DroppedNamesAreDecodedAndKeptWhole) {
  // A path of 2,000 characters, in folders of 200.
  std::string deep;
  while (deep.size() + 201 < 2000 - 10) deep += "/" + std::string(199, 'd');
  // The loop stops with deep at 1800 characters. What is left of 2000 after the root, deep, one
  // slash and ".mp3" becomes the file name. The root path has to be shorter than 195 characters,
  // or this unsigned subtraction leaves no name or wraps round.
  const size_t rest = 2000 - (Host.Root.Path().string().size() + deep.size() + 1 + 4);
  // The leading slash is cut off because File joins the name to the root, and an absolute name
  // would replace the root. The join puts the slash back, so the length still adds up.
  const std::string longName = File(deep.substr(1) + "/" + std::string(rest, 'x') + ".mp3");
  ASSERT_EQ(longName.size(), 2000u);
  const std::string spaced = File("Über Ärger.mp3");
  TRef<IPlaylist> list = Temporary();
  Make(list);
  View->show();
  // One comment line, two addresses with other schemes, one encoded file and one plain file. Only
  // the two files may become entries.
  const std::string uris = "# comment\r\nhttp://radio.example/live.mp3\r\n" +
                           QUrl::fromLocalFile(QString::fromStdString(spaced)).toEncoded().toStdString() + "\r\nfile://" +
                           longName + "\r\nftp://example.org/a.mp3\r\n";
  // Makes sure the input really is encoded: a capital U with umlaut is the UTF-8 bytes C3 9C, and
  // the space is %20. Otherwise the decoding would not be tested.
  ASSERT_NE(uris.find("%C3%9Cber%20%C3%84rger"), std::string::npos) << uris;
  ASSERT_TRUE(DropUris(uris, QPoint(20, 20)));
  ASSERT_EQ(list->GetCount(), 2) << "other schemes are left out";
  EXPECT_EQ(View->CellText(Node("Über Ärger"), colTitle), "Über Ärger");
  View->UseColumns({colTitle, colFilename});
  EXPECT_EQ(View->CellText(View->RootNode()->Children[0].get(), colFilename), spaced);
  // Compares the full 2000 characters, so a name cut short anywhere on the way would show.
  EXPECT_EQ(View->CellText(View->RootNode()->Children[1].get(), colFilename), longName);
}

TEST_F(TextPlaylistView, OwnRowsMoveAndOtherViewsGiveCopies) {
  TRef<IPlaylist> list = Temporary();
  TRef<IPlaylistItem> block = Container("Block", {Silence("In")});
  Add(list, {Silence("A"), Silence("B"), Silence("C"), block});
  Make(list);
  SetOption(poExpandContainers, true);
  // Replaces the selection with the rows of the given titles. The titles are looked up in View
  // whatever iView is, so this works for View and not for a second view.
  auto select = [&](TTextPlaylistTreeView* iView, std::initializer_list<const char*> iTitles) {
    iView->selectionModel()->clearSelection();
    for (const char* title : iTitles)
      iView->selectionModel()->select(iView->RowOfNode(Node(title)), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
  select(View, {"A", "B"});
  EXPECT_FALSE(View->DragOver(View, View->RowOfNode(Node("B")))) << "not onto the dragged rows";
  // The source is the view itself, so the rows move. A and B go below C and keep their order,
  // although taking them out shifts the index of C.
  View->DragDrop(View, View->RowOfNode(Node("C")), TDropMode::Below);
  EXPECT_THAT(test::ItemTitles(list), ElementsAre("C", "A", "B", "Block"));
  // Into the container, and out of it again.
  select(View, {"C"});
  // The content is shown, so the drop goes to the end of Block's own playlist and C leaves the
  // outer list.
  View->DragDrop(View, View->RowOfNode(Node("Block")), TDropMode::OnNode);
  TRef<IPlaylist> content = Supports<IContainerPlaylistItem>(block)->GetPlaylist();
  EXPECT_THAT(test::ItemTitles(content), ElementsAre("In", "C"));
  EXPECT_THAT(test::ItemTitles(list), ElementsAre("A", "B", "Block"));
  select(View, {"In"});
  // The other way round: the entry leaves the container's playlist and lands at index 0 of the
  // outer one.
  View->DragDrop(View, View->RowOfNode(Node("A")), TDropMode::Above);
  EXPECT_THAT(test::ItemTitles(list), ElementsAre("In", "A", "B", "Block"));
  EXPECT_THAT(test::ItemTitles(content), ElementsAre("C"));

  // Another view's rows arrive as copies; its list keeps its own.
  TRef<IPlaylist> otherList = Temporary();
  Add(otherList, {Silence("X")});
  // Held here and not in View, since the fixture deletes just one view. It is declared after
  // otherList and so is destroyed before that reference is released.
  std::unique_ptr<TTextPlaylistTreeView> other(gui::MakeForm<TTextPlaylistTreeView>(nullptr, Host.Data(), "", otherList));
  other->selectionModel()->select(other->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_TRUE(View->DragOver(other.get(), View->RowOfNode(Node("B"))));
  View->DragDrop(other.get(), View->RowOfNode(Node("B")), TDropMode::Above);
  EXPECT_THAT(test::ItemTitles(list), ElementsAre("In", "A", "X", "B", "Block"));
  // Same title but a different object: the drop made a copy.
  EXPECT_NE(list->GetItem(2).Get(), otherList->GetItem(0).Get());
  EXPECT_EQ(otherList->GetCount(), 1);
}

// ---- rows that go while painting --------------------------------------------------------------------

TEST_F(TextPlaylistView, AnEntryRemovedBeforeItsRowIsPaintedLeavesNoDanglingRow) {
  TRef<IPlaylist> list = Temporary();
  Add(list, {Silence("A"), Silence("B"), Silence("C")});
  Make(list);
  View->show();
  // The playlist lets the entry go; the row still shows it until the change arrives.
  list->Delete(1);
  // grab paints at once, without running the event loop. The row of B is therefore drawn after its
  // entry has left the list and before the view has heard of it.
  EXPECT_FALSE(View->grab().isNull());
  EXPECT_EQ(View->CellText(Node("B"), colTitle), "B");
  // Now the events run, the change arrives and the row goes. The second grab paints the view
  // without it.
  ASSERT_TRUE(Until([&] { return Rows().size() == 2u; }));
  EXPECT_FALSE(View->grab().isNull());
}

// ---- popup, properties, double-click ---------------------------------------------------------------

class TEditCountingView : public TTextPlaylistTreeView {
 public:
  using TTextPlaylistTreeView::TTextPlaylistTreeView;
  // Counts the calls of BeforeEditItem, that is, how often an edit got as far as opening the
  // editor.
  int Opened = 0;
  // The modal result of each finished edit, in order. A rejected dialog gives 0.
  std::vector<int> Results;

 protected:
  // Runs before the editor opens. The modal dialog then blocks the caller, so whatever is to close
  // it has to be started here.
  void BeforeEditItem(const TRef<IPlaylistItem>&) override {
    ++Opened;
    // The editor is modal: it is cancelled as soon as it shows.
    auto* timer = new QTimer(this);
    // The dialog does not exist yet when the timer starts, so each tick looks for it and does
    // nothing until it is active.
    connect(timer, &QTimer::timeout, timer, [timer] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialog->reject();
        // deleteLater rather than delete, because this runs inside the timer's own signal. Should
        // no dialog come up, the timer goes with the view, its parent.
        timer->deleteLater();
      }
    });
    timer->start(20);
  }
  // Called after a cancelled edit too, which is how the test sees the 0.
  void ItemCreated(const TRef<IPlaylistItem>&, int iModalResult) override { Results.push_back(iModalResult); }
};

TEST_F(TextPlaylistView, PopupEntriesAndTheItemEditor) {
  TRef<IPlaylist> list = Temporary();
  // Starts without a list to check the popup in that state; list is assigned further down.
  TEditCountingView* view = Make<TEditCountingView>(nullptr);
  // The entries are enabled or disabled when the menu is about to show. Emitting the signal does
  // that without opening the menu, and it has to be repeated after each change of state.
  auto refresh = [&] { emit view->PopupMenu()->aboutToShow(); };
  refresh();
  EXPECT_FALSE(view->PropertiesItem()->isEnabled()) << "no list";
  EXPECT_FALSE(view->ErrorCheckItem()->isEnabled());
  EXPECT_EQ(view->PopupMenu()->defaultAction(), view->PropertiesItem());

  view->AssignList(TRef<IBaseList>(list.Get()));
  refresh();
  EXPECT_FALSE(view->ErrorCheckItem()->isEnabled()) << "no items";
  Add(list, {Silence("A"), Silence("B")});
  // Takes up the added entries at once instead of waiting for the message, so that row 1 exists
  // for the next line.
  view->Resync();
  // Makes B the focused row. The Properties entry and the neighbour checks at the end depend on
  // it.
  view->setCurrentIndex(view->model()->index(1, 0));
  refresh();
  EXPECT_TRUE(view->ErrorCheckItem()->isEnabled());
  EXPECT_FALSE(view->PropertiesItem()->isEnabled()) << "without poEditItem";
  SetOption(poEditItem, true);
  refresh();
  EXPECT_TRUE(view->PropertiesItem()->isEnabled());

  view->show();
  // The click returns after the editor has been opened and cancelled, since the dialog is modal.
  // The counters can be checked right away.
  auto doubleClick = [&] { QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, CentreOf(Node("B"))); };
  doubleClick();
  EXPECT_EQ(view->Opened, 1);
  EXPECT_THAT(view->Results, ElementsAre(0)) << "cancelled";
  view->SetReadOnly(true);
  doubleClick();
  // Opened still being 1 means that no second editor came up. The same check follows for the
  // missing option.
  EXPECT_EQ(view->Opened, 1) << "read-only";
  view->SetReadOnly(false);
  SetOption(poEditItem, false);
  doubleClick();
  EXPECT_EQ(view->Opened, 1) << "without poEditItem";

  // The neighbours of the focused row.
  EXPECT_THAT(test::ItemTitles(view->GetFocusedAndPrevious()), ElementsAre("A", "B"));
  // B is the last row and has no next one. The result is then empty and does not hold B alone.
  EXPECT_THAT(test::ItemTitles(view->GetFocusedAndNext()), ElementsAre());
  EXPECT_EQ(view->GetSelectionParent().Get(), list.Get());
}

// ---- the clipboard with another X client ------------------------------------------------------------

constexpr const char* kTextViewClipboardFolder = "TARVOK_X11_TEXT_VIEW_CLIPBOARD_OUT";

TEST(TextPlaylistViewUnderX, FileListsGoBothWaysWithXclip) {
  test::TempDir folder;
  // Runs the next test in a process of its own on a separate X display. The variable passes the
  // folder, and the results come back as files in it.
  test::RunChildUnderXvfb("TextPlaylistViewUnderX.ChildPastesAndCopies", kTextViewClipboardFolder, folder.Path());
  // A fatal failure inside the helper ends just the helper, so this test has to return by itself
  // before it reads files that may not exist.
  if (HasFatalFailure()) return;
  EXPECT_EQ(test::ReadFile(folder.Path() / "pasted.txt"), "First|Second Song|\n");
  const std::string copied = test::ReadFile(folder.Path() / "copied.txt");
  // Both files are written by the child. The comparison is made here, on what xclip read from the
  // clipboard.
  EXPECT_EQ(copied, test::ReadFile(folder.Path() / "expected.txt"));
}

// Runs only as the child of the test above, on the X display it starts.
TEST(TextPlaylistViewUnderX, ChildPastesAndCopies) {
  // Without the variable, as in a normal run of all tests, there is no folder to write to and the
  // test is skipped.
  const char* output = std::getenv(kTextViewClipboardFolder);
  if (output == nullptr) GTEST_SKIP() << "runs as the child of FileListsGoBothWaysWithXclip";
  const fs::path out(output);
  test::EnsureGuiApplication();
  test::TPlaylistGuiHost host;
  {
    // The first two files are offered by xclip and pasted. The third is added to the list directly
    // later on.
    std::vector<std::string> files;
    for (const char* name : {"First.mp3", "Second Song.mp3", "Third.mp3"}) {
      files.push_back((host.Root.Path() / name).string());
      test::WriteFile(files.back(), "not audio");
    }
    TRef<IPlaylist> list = host.NewPlaylist();
    TTextPlaylistTreeView* view = gui::MakeForm<TTextPlaylistTreeView>(nullptr, host.Data(), "", list);
    view->show();

    // Another client offers two files; the paste makes items of them.
    std::string offered;
    // Lines of a text/uri-list end in CR LF.
    for (int i = 0; i < 2; ++i) offered += QUrl::fromLocalFile(QString::fromStdString(files[i])).toEncoded().toStdString() + "\r\n";
    test::WriteFile(out / "offered.txt", offered);
    // xclip goes into the background and keeps serving the selection, so this call returns while
    // the offer stays up.
    const test::TProgramResult xclip = test::RunProgram(
        {"xclip", "-i", "-selection", "clipboard", "-t", "text/uri-list", (out / "offered.txt").string()});
    ASSERT_EQ(xclip.exitCode, 0) << xclip.out;
    // The change of clipboard owner arrives as an X event, so the event loop has to run before the
    // paste can see the files.
    ASSERT_TRUE(test::ProcessEventsUntil([] { return gui::ClipboardHasFiles(); }));
    emit view->PopupMenu()->aboutToShow();
    EXPECT_TRUE(view->PasteItem()->isEnabled()) << "a file list can be pasted";
    view->Paste();
    std::string pasted;
    for (const std::string& title : test::ItemTitles(list)) pasted += title + "|";
    test::WriteFile(out / "pasted.txt", pasted + "\n");

    // A copy of rows offers their files in order.
    list->Add(TRef<IInterface>(host.FileItem(files[2]).Get()));
    // Gives the third entry its row now. Without that selectAll could miss it.
    view->Resync();
    view->selectAll();
    view->Copy();
    std::string expected;
    // Ends lines in LF alone, because the reading loop below trims the CR from what xclip prints.
    for (int i = 0; i < 3; ++i) expected += QUrl::fromLocalFile(QString::fromStdString(files[i])).toEncoded().toStdString() + "\n";
    test::WriteFile(out / "expected.txt", expected);
    // A QProcess and not RunProgram: this process owns the clipboard now and has to answer xclip's
    // request. A call that blocked until xclip ended would leave that request unanswered.
    QProcess reader;
    reader.start("xclip", {"-o", "-selection", "clipboard", "-t", "text/uri-list"});
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return reader.state() == QProcess::NotRunning; }));
    std::string copied;
    // Trimming and dropping empty lines removes the CRs and the blank piece after the last line
    // break, so that the text matches the form of expected.
    for (const QByteArray& line : reader.readAllStandardOutput().split('\n')) {
      const QByteArray trimmed = line.trimmed();
      if (!trimmed.isEmpty()) copied += trimmed.toStdString() + "\n";
    }
    test::WriteFile(out / "copied.txt", copied);
    delete view;
  }
  // Runs after the block has released the view and the list, so that messages they left behind are
  // handled while the host still exists.
  host.Instance->GetMessageDispatcher()->DrainQueue(0, 100);
}

// ---- column layout ----------------------------------------------------------------------------------

TEST_F(TextPlaylistView, TheLayoutWrittenAtDestructionIsReadBackByAnotherProgram) {
  // A missing python3 fails the test here with a clear message and does not skip it.
  ASSERT_TRUE(test::OnPath("python3")) << "python3 is missing";
  TRef<IPlaylist> list = Temporary();
  Add(list, {Silence("A"), Silence("B")});
  Make(list, "TextListLayout");
  // An unusual width that is easy to recognise in the file. The title column stays visible below,
  // so the width is kept.
  View->header()->resizeSection(colTitle, 321);
  View->UseColumns({colNumber, colTitle, colDuration, colFilename});
  View->sortByColumn(colTitle, Qt::DescendingOrder);
  // This width is not set by the test, so it is read from the header, and that has to happen
  // before the view is deleted.
  const std::string numberWidth = std::to_string(View->header()->sectionSize(colNumber));
  // The destructor writes the layout, so the view has to go before the file is read. View is then
  // cleared to keep the fixture from deleting it again.
  delete View;
  View = nullptr;
  // Brings the configuration to disk before the other program opens the file.
  Host.Config().Flush();
  const fs::path file = Host.Root.Path() / "config" / "preferences.ini";
  // Python's own INI parser reads the section. With utf-8-sig it accepts the file with or without
  // a byte order mark, and with interpolation off a percent sign is plain text.
  const test::TProgramResult read = test::RunProgram(
      {"python3", "-c",
       "import configparser, sys\n"
       "c = configparser.ConfigParser(interpolation=None)\n"
       "c.read(sys.argv[1], encoding='utf-8-sig')\n"
       "s = c['TextListLayout']\n"
       "print(s['ColumnWidths'], s['ColumnOrder'], s['SortColumn'], s['SortDirection'], sep='|')\n",
       file.string()});
  ASSERT_EQ(read.exitCode, 0) << read.out;
  // Widths are listed for all eight columns in order, with 0 for a hidden one: Number, three
  // hidden, Title with 321, Artist hidden, then Duration and Filename. The sort column 4 is Title.
  EXPECT_EQ(read.out, numberWidth + ",0,0,0,321,0,54,200|0,1,2,3,4,5,6,7|4|Descending\n");

  // A new view over the section finds the layout.
  Make(list, "TextListLayout");
  EXPECT_EQ(View->header()->sectionSize(colTitle), 321);
  EXPECT_TRUE(View->header()->isSectionHidden(colArtist));
  // The list holds A, B. Seeing B first shows that the descending sort was restored along with the
  // widths.
  EXPECT_EQ(ShownTitles(), (std::vector<std::string>{"B", "A"}));
}

// ---- screenshot -------------------------------------------------------------------------------------

TEST_F(TextPlaylistView, ScreenshotOfContainerRegionUnderrunAndColouredRows) {
  // Declared first, so that it is in place before the view is made and stays until the picture is
  // taken.
  test::TFixedFont font;
  Host.Config().WriteString(ccGUI, "General", "ClockFormat", "hh:nn:ss");
  TRef<IPlaylist> list = Temporary();
  TRef<IPlaylistItem> coloured = Silence("Station ID", 12, "Tarvok");
  coloured->SetColor(0x80E0FF);
  Add(list, {Silence("Morning song", 215, "The Early Birds"),
             Container("News block", {Silence("Headlines", 90), Silence("Weather", 45)}),
             Regions("Regional ads", {Silence("North spot", 30)}), coloured, Silence("Top of the hour", 120)});
  // Starts are spaced 215 seconds apart whatever the durations are. Entry 3 starts 645 seconds
  // after noon, at 12:10:45.
  for (int i = 0; i < list->GetCount(); ++i) list->GetMetadata(i)->SetStartTime(sttCalculated, kNoon + i * 215 * kSecond);
  list->GetMetadata(4)->SetStatusFlags({pisfFixedStartWait});
  // The last entry starts 860 seconds after noon, at 12:14:20, so its underrun row of 95 seconds
  // shows 12:12:45.
  list->GetMetadata(4)->SetCalculatedDuration(cdtUnderrun, 95);
  Make(list);
  SetOption(poUnderruns, true);
  SetOption(poExpandContainers, true);
  // Five entries, one underrun row, two items in the news block, two regions and one regional item
  // make 11 rows.
  ASSERT_EQ(Rows().size(), 11u) << ::testing::PrintToString(Rows());
  View->show();
  // The condition is never true, so this just runs the event loop until the limit of 200, which
  // lets layout and painting settle before the shot.
  test::ProcessEventsUntil([] { return false; }, 200);
  const fs::path shot = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui" / "text_playlist_view.png";
  fs::create_directories(shot.parent_path());
  // Checks that the picture could be written. Its content is not compared with anything and is
  // there to be looked at.
  EXPECT_TRUE(View->grab().save(QString::fromStdString(shot.string()), "PNG"));
}

}  // namespace
}  // namespace tarvok
