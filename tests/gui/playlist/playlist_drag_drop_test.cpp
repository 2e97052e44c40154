// Dragging and dropping on the playlist view over a real playlist of the engine: where a drop lands,
// moves of the view's own rows, copies from another view (with Shift as one container), the levels
// the view reports as a drag source, and files from another program read with their tags.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "engine/playback_engine.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/playlist/playback_tree_view.h"
#include "playback_view_fixture.h"
#include "playlist/container_item.h"
#include "playlist/item_metadata.h"
#include "playlist/playback_control.h"
#include "playlist/simple_items.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TDropMode;
using gui::TPlaylistGUIOption;
using gui::TPlaylistNodeType;
using ::testing::ElementsAre;

// Reads the top level only: a container counts as one title, so what is inside it has to be asked
// for through its own playlist.
std::vector<std::string> DropTitles(const TRef<IPlaylist>& iList) {
  std::vector<std::string> titles;
  for (int i = 0; i < iList->GetCount(); ++i) titles.push_back(iList->GetItem(i)->GetTitle());
  return titles;
}

// View and Control belong to playlist 0; playlist 1 is there to drag from, or to ask about as a
// list the view does not show.
class PlaylistDragDrop : public test::TPlaybackViewTest {
 protected:
  // No players: the rows are what is tested, and nothing loads the items meanwhile.
  PlaylistDragDrop() : TPlaybackViewTest(2, 0) {
    // Has to be on disk before MakeView() puts the instance over Root. The place in the list is
    // the region's number: North is Item1, so GetContent(1) of a region container is its content.
    Root.Write("Tarvok", "[Regions]\r\nItem0=Main\r\nItem1=North\r\nItem2=South\r\n", true);
  }
  // Runs before the base destructor, so the second view goes while the engine and its playlists
  // still exist. In a test without one, deleting nullptr does nothing.
  ~PlaylistDragDrop() override { delete Other; }
  void Make() { MakeView(); }
  TRef<IContainerPlaylistItem> Container(const std::string& iTitle, const std::vector<TRef<IPlaylistItem>>& iItems) {
    TRef<IContainerPlaylistItem> container = Creators().CreateContainerPlaylistItem(Data());
    container->SetTitle(iTitle);
    for (const auto& item : iItems) container->GetPlaylist()->Add(TRef<IInterface>(item.Get()));
    return container;
  }
  static TRef<IPlaylistItem> AsItem(const TRef<IContainerPlaylistItem>& iContainer) {
    return TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(iContainer.Get()));
  }
  void AddTitles(const std::vector<std::string>& iTitles) {
    for (const std::string& title : iTitles) Add(Dummy(title));
    View->RebuildRows();
  }
  // The row whose title column reads iTitle (a region's name for region rows, "Underrun").
  QModelIndex Row(const std::string& iTitle, gui::TListTreeNode* iNode = nullptr) {
    // A null node stands for the tree's root, so callers pass just the title. The search goes
    // depth first and the first exact match wins: titles must be unique in a test, while "North"
    // does not hit "North news".
    if (!iNode) iNode = View->RootNode();
    for (const auto& child : iNode->Children) {
      if (View->CellText(child.get(), gui::pcTitleArtist) == iTitle) return IndexOf(child.get());
      QModelIndex found = Row(iTitle, child.get());
      if (found.isValid()) return found;
    }
    // In the recursion this sends the search on to the next child. For a test it is also the index
    // that means "no row" to the drop methods, hence the isValid() checks.
    return QModelIndex();
  }
  // Collects row numbers from the node up to the root, then walks the model down by them. For
  // "Inner 2" in a Block that is the second top-level row the path is {1, 1}; the invalid index at
  // the start is the model's root.
  QModelIndex IndexOf(gui::TListTreeNode* iNode) {
    std::vector<int> path;
    for (gui::TListTreeNode* n = iNode; n && n != View->RootNode(); n = n->Parent) path.insert(path.begin(), n->Row);
    QModelIndex index;
    for (int row : path) index = View->model()->index(row, 0, index);
    return index;
  }
  void Select(gui::TPlaybackTreeView* iView, const std::vector<QModelIndex>& iRows) {
    // Each select() below only adds to the selection, so without this the row of the case before
    // would be dragged too.
    iView->selectionModel()->clearSelection();
    for (const QModelIndex& row : iRows)
      iView->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  TRef<IPlaylist> ControlList() const { return TRef<IPlaylist>(Control.Get()); }

  gui::TPlaybackTreeView* Other = nullptr;
};

// ---- where a drop lands -----------------------------------------------------------------------------

TEST_F(PlaylistDragDrop, InsertionPointsOverContainersRegionsAndUnderruns) {
  Make();
  TRef<IContainerPlaylistItem> block = Container("Block", {Dummy("Inner 1"), Dummy("Inner 2")});
  TRef<IRegionContainerPlaylistItem> split = Creators().CreateRegionContainerPlaylistItem(Data());
  split->SetTitle("Split");
  split->GetContent(1)->Add(TRef<IInterface>(Dummy("North news").Get()));
  // Playlist positions: 0 First, 1 Block, 2 Split, 3 Late. The gap set before entry 3 adds an
  // "Underrun" row to the view but no item to the list, so drops around that row have to come out
  // as index 3.
  Add(Dummy("First"));
  Add(AsItem(block));
  Add(TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(split.Get())));
  Add(Dummy("Late"));
  View->RebuildRows();
  SetUnderrun(3, 30);
  ASSERT_TRUE(Row("Underrun").isValid());
  ASSERT_TRUE(Row("North news").isValid());
  TRef<IPlaylist> blockList = block->GetPlaylist(), north = split->GetContent(1), control = ControlList();

  struct TCase {
    const char* row;  // nullptr: no row
    TDropMode mode;
    bool expanded;    // the Block row
    bool found;
    TRef<IPlaylist> list;
    int index;
  };
  // The index is where an insert would go, so the list's count means append: 4 for no row, 2 for a
  // drop on Block with its two inner items. Below Block depends on what is open: expanded, the
  // next place is before "Inner 1" (Block's list, 0); collapsed, it is after Block (the playlist,
  // 2). Above the region row North is refused.
  const TCase cases[] = {
      {nullptr, TDropMode::Nowhere, true, true, control, 4},
      {"North", TDropMode::OnNode, true, true, north, 1},
      {"North", TDropMode::Below, true, true, north, 1},
      {"North", TDropMode::Above, true, false, nullptr, 0},
      {"Underrun", TDropMode::Above, true, true, control, 3},
      {"Underrun", TDropMode::Below, true, true, control, 3},
      {"Block", TDropMode::OnNode, true, true, blockList, 2},
      {"Block", TDropMode::Below, true, true, blockList, 0},
      {"Block", TDropMode::Below, false, true, control, 2},
      {"Block", TDropMode::Above, true, true, control, 1},
      {"Inner 2", TDropMode::Above, true, true, blockList, 1},
      {"Inner 2", TDropMode::Below, true, true, blockList, 2},
      {"North news", TDropMode::Above, true, true, north, 0},
      {"First", TDropMode::Below, true, true, control, 1},
  };
  for (const TCase& c : cases) {
    const QModelIndex row = c.row ? Row(c.row) : QModelIndex();
    const QModelIndex block = Row("Block");
    // Set anew for each case, since the state left by the previous one would change what Below
    // means for Block.
    if (c.expanded) View->expand(block); else View->collapse(block);
    TRef<IPlaylist> list;
    int index = -1;
    const std::string what = std::string(c.row ? c.row : "(none)") + " mode " + std::to_string(int(c.mode));
    ASSERT_EQ(View->GetInsertionPoint(row, c.mode, index, list), c.found) << what;
    if (!c.found) continue;
    EXPECT_EQ(static_cast<IInterface*>(list.Get()), static_cast<IInterface*>(c.list.Get())) << what;
    EXPECT_EQ(index, c.index) << what;
  }
  // Without expandable containers a drop on a container goes before it, in the playlist.
  SetOption(TPlaylistGUIOption::plgoExpandContainers, false);
  TRef<IPlaylist> list;
  int index = -1;
  // The same drop in the table gave Block's list and index 2; with the option off it gives Block's
  // own position, 1.
  ASSERT_TRUE(View->GetInsertionPoint(Row("Block"), TDropMode::OnNode, index, list));
  EXPECT_EQ(static_cast<IInterface*>(list.Get()), static_cast<IInterface*>(control.Get()));
  EXPECT_EQ(index, 1);
}

// ---- moves and copies -------------------------------------------------------------------------------

TEST_F(PlaylistDragDrop, OwnRowsMoveToTheDropPoint) {
  Make();
  struct TCase {
    std::vector<int> selected;
    int target;  // -1: below the last row
    TDropMode mode;
    bool taken;
    std::vector<std::string> after;
  };
  // {0, 2} below row 4 takes A and C out, leaves B D E and puts both after E in their old order.
  // {1, 2} above row 3 is accepted although B and C already stand before D, so the order stays.
  // The one refusal is a row dropped on itself, {1} on 1.
  const TCase cases[] = {
      {{2}, 0, TDropMode::Above, true, {"C", "A", "B", "D", "E"}},
      {{1}, 1, TDropMode::Above, false, {"A", "B", "C", "D", "E"}},
      {{0, 2}, 4, TDropMode::Below, true, {"B", "D", "E", "A", "C"}},
      {{1, 2}, 3, TDropMode::Above, true, {"A", "B", "C", "D", "E"}},
      {{0, 4}, -1, TDropMode::Nowhere, true, {"B", "C", "D", "A", "E"}},
  };
  for (const TCase& c : cases) {
    Control->Clear();
    AddTitles({"A", "B", "C", "D", "E"});
    std::vector<QModelIndex> rows;
    for (int r : c.selected) rows.push_back(View->model()->index(r, 0));
    Select(View, rows);
    const QModelIndex target = c.target < 0 ? QModelIndex() : View->model()->index(c.target, 0);
    EXPECT_EQ(View->DragOver(View, nullptr, target), c.taken) << c.target;
    // Called even where DragOver() refused, so the drop itself must leave the order alone too. The
    // last argument is false: the rows are not wrapped in a container.
    View->DragDrop(View, nullptr, target, c.mode, false);
    EXPECT_EQ(DropTitles(ControlList()), c.after) << c.target;
  }
  // A container cannot go into itself.
  Control->Clear();
  Add(AsItem(Container("Block", {Dummy("Inner 1")})));
  View->RebuildRows();
  Select(View, {Row("Block")});
  EXPECT_FALSE(View->DragOver(View, nullptr, Row("Inner 1")));
  View->DragDrop(View, nullptr, Row("Inner 1"), TDropMode::Below, false);
  EXPECT_EQ(DropTitles(ControlList()), std::vector<std::string>{"Block"});
  // The title check sees only the top level; this one makes sure that nothing was added inside
  // Block either.
  EXPECT_EQ(Supports<IContainerPlaylistItem>(Control->GetItem(0))->GetPlaylist()->GetCount(), 1);
}

TEST_F(PlaylistDragDrop, RowsOfAnotherViewArriveAsCopiesOrOneContainer) {
  Make();
  TRef<IPlaybackControl> second = Engine->GetPlaybackControl(1);
  for (const char* title : {"X", "Y"}) second->Add(TRef<IInterface>(Dummy(title).Get()));
  Other = new gui::TPlaybackTreeView(nullptr, Data(), second);
  Other->RebuildRows();
  AddTitles({"A", "B"});
  Select(Other, {Other->model()->index(0, 0), Other->model()->index(1, 0)});

  ASSERT_TRUE(View->DragOver(Other, nullptr, View->model()->index(1, 0)));
  View->DragDrop(Other, nullptr, View->model()->index(1, 0), TDropMode::Above, false);
  EXPECT_THAT(DropTitles(ControlList()), ElementsAre("A", "X", "Y", "B"));
  EXPECT_THAT(DropTitles(TRef<IPlaylist>(second.Get())), ElementsAre("X", "Y")) << "the source keeps its items";
  EXPECT_NE(Control->GetItem(1).Get(), second->GetItem(0).Get()) << "copies, not the source's items";
  // Handing out the selection leaves the source's items with their playlist (and its lock): a list
  // that took them over tied the source's threads to the drop and could deadlock with them.
  const TRef<IInterface> owner = Supports<IUpdateObject>(second->GetItem(0))->GetOwner();
  EXPECT_EQ(Supports<IPlaybackControl>(owner).Get(), second.Get());

  // The last argument, true, stands for Shift: both rows become one container. No row means the
  // end, so the count goes from 4 to 5 and the container is entry 4.
  View->DragDrop(Other, nullptr, QModelIndex(), TDropMode::Nowhere, true);
  ASSERT_EQ(Control->GetCount(), 5);
  TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(Control->GetItem(4));
  ASSERT_TRUE(container);
  EXPECT_EQ(Control->GetItem(4)->GetTitle(), "Container");
  EXPECT_THAT(DropTitles(container->GetPlaylist()), ElementsAre("X", "Y"));
}

TEST_F(PlaylistDragDrop, DragLevelsCountContainerRows) {
  Make();
  TRef<IContainerPlaylistItem> inner = Container("Inner", {Dummy("Deep")});
  Add(AsItem(Container("Outer", {AsItem(inner)})));
  View->RebuildRows();
  ASSERT_TRUE(Row("Deep").isValid());
  const TRef<IBaseList> control(Control.Get());
  EXPECT_EQ(View->GetDragDataLevel(control), -1) << "nothing selected";
  // The level is the number of container rows between the given list and the selected row: Outer
  // lies in the playlist itself (0), Deep is under Outer and Inner (2).
  const std::pair<const char*, int> cases[] = {{"Outer", 0}, {"Inner", 1}, {"Deep", 2}};
  for (const auto& [title, level] : cases) {
    Select(View, {Row(title)});
    EXPECT_EQ(View->GetDragDataLevel(control), level) << title;
  }
  // Deep is still selected from the loop's last turn. Counted from Inner's own list no container
  // lies in between, so the same row is level 0.
  EXPECT_EQ(View->GetDragDataLevel(TRef<IBaseList>(inner->GetPlaylist().Get())), 0);
  EXPECT_EQ(View->GetDragDataLevel(TRef<IBaseList>(Engine->GetPlaybackControl(1).Get())), -1) << "another list";
  EXPECT_THAT(DropTitles(Supports<IPlaylist>(View->GetDragData(IPlaylist::IID))), ElementsAre("Deep"));
  EXPECT_THROW(View->GetDragData(IPlaylistItem::IID), EMessage);
}

// ---- files from another program ---------------------------------------------------------------------

TEST_F(PlaylistDragDrop, FilesDroppedBelowAnExpandedContainerBecomeItsFirstItems) {
  // Two tagged MP3 files, and one name that is missing.
  std::vector<std::string> files;
  for (const auto& [name, title] : {std::pair{"one", "Morning Jingle"}, std::pair{"two", "Station ID"}}) {
    // The blank in the MP3's name calls for the escape in the URL below, and the tag's title
    // differs from the file name, so the titles checked at the end can only come from the tags.
    const fs::path wav = Root.Path(std::string(name) + ".wav"), mp3 = Root.Path(std::string(name) + " file.mp3");
    test::MakeToneFile(wav, 440, 1);
    test::RunPlayoutTool({"lame", "--quiet", "-b", "128", wav.string(), mp3.string()});
    test::RunPlayoutTool({"mid3v2", "-t", title, "-a", "Tarvok", mp3.string()});
    files.push_back(mp3.string());
  }
  Make();
  Add(AsItem(Container("Block", {Dummy("Inner 1")})));
  View->RebuildRows();
  View->show();
  const QModelIndex block = Row("Block");
  View->expand(block);
  // The drop is aimed by pixels, so the view has to be shown and the container's child laid out
  // before a rectangle is taken.
  ASSERT_TRUE(Until([&] { return View->visualRect(Row("Inner 1")).isValid(); }));
  const QRect rect = View->visualRect(block);

  // As a file manager writes it: CR LF, blanks as "%20", a comment, a web address.
  auto* data = new QMimeData();
  std::string list = "# dragged\r\n";
  for (const std::string& file : files) {
    std::string url = "file://" + file;
    // Escapes blanks only: "one file.mp3" becomes "one%20file.mp3". Each search may start at the
    // front again, as the replacement holds no blank.
    for (size_t at = url.find(' '); at != std::string::npos; at = url.find(' ')) url.replace(at, 1, "%20");
    list += url + "\r\n";
  }
  list += "file://" + Root.Path("missing.mp3").string() + "\r\nhttps://example.org/stream.mp3\r\n";
  data->setData("text/uri-list", QByteArray::fromStdString(list));
  // Just inside the row's lower edge, so that the view takes it as Below and not as OnNode; on the
  // expanded Block, OnNode would put the files after "Inner 1" instead.
  const QPoint at(rect.center().x(), rect.bottom() - 1);
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(View->viewport(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(View->viewport(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction) << "never a move: the file manager keeps its files";
  TRef<IPlaylist> content = Supports<IContainerPlaylistItem>(Control->GetItem(0))->GetPlaylist();
  EXPECT_THAT(DropTitles(content), ElementsAre("Morning Jingle", "Station ID", "Inner 1"));
  // Neither the files nor the missing name or the web address left an entry in the outer playlist.
  EXPECT_EQ(Control->GetCount(), 1);

  // A drag of this program whose source widget went away: nothing.
  auto* own = new QMimeData();
  own->setData("text/uri-list", QByteArray::fromStdString("file://" + files[0] + "\r\n"));
  // The data names a file that was accepted above, so the mark alone makes the difference. An
  // event built by hand has no source widget, which stands in for a drag whose view is gone.
  gui::MarkOwnDrag(*own);
  QDragEnterEvent orphan(QPoint(5, 5), Qt::CopyAction, own, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(View->viewport(), &orphan);
  EXPECT_FALSE(orphan.isAccepted());
  View->DragDrop(nullptr, own, QModelIndex(), TDropMode::Nowhere, false);
  EXPECT_EQ(content->GetCount(), 3);
  EXPECT_EQ(Control->GetCount(), 1);
  // The events only point at their mime data and do not own it, so the test frees both after the
  // last event has been handled.
  delete own;
  delete data;
}

}  // namespace
}  // namespace tarvok
