// Tests of the database tree over in-memory databases: the roots, reading a level only when it is
// expanded (on a worker), the selection, dragging and copying, the popup, odd captions, a database
// that blocks, and a screenshot of the tree two levels deep.
#include "gui/browsers/database_tree_view.h"

#include <QThreadPool>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

#include "gui/base/clipboard.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/base/png_store.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "support/memory_database.h"

namespace tarvok {
namespace {

using gui::TDatabaseTreeView;

// Root: "Folders" (folder root) and "Note" (text); "Folders": "Rock" with two items and "Empty"
// (expects children, has none).
class TTreeDatabase : public test::TMemoryDatabase {
 public:
  TTreeDatabase(const TRef<IInstanceData>& iInstance, std::string iID, std::string iCaption)
      : test::TMemoryDatabase(iInstance, std::move(iID)), Caption(std::move(iCaption)) {
    // The ids match the data of the two item nodes added below, which ties a node in the tree to
    // its playlist item.
    AddItem("1", "First Song", "A", 180);
    AddItem("2", "Second Song", "B", 200);
  }
  // Adds just the level below iParent, chosen by the type and data of the node being expanded. The
  // "empty" folder matches no branch and so gets no nodes. The call is counted before the gate, so
  // a request that is being held is already in Fills.
  void FillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent, const TDatabaseNodeData& iData) override {
    ++Fills;
    {
      std::unique_lock lock(GateMutex);
      Waiting = Gated;
      // Waits 20 seconds at most, so a test that never opens the gate still ends. The wait gives
      // up GateMutex, which lets Open() take it.
      GateChanged.wait_for(lock, std::chrono::seconds(20), [this] { return !Gated; });
      Waiting = false;
    }
    TRef<IDatabase> self(this);
    if (iData.NodeType == ntRoot) {
      iTree->AddNode(iParent, self, ntFolderRoot, "Folders", true, 0, "", "", 0);
      iTree->AddNode(iParent, self, ntText, NoteCaption, false, 0, "", "", 0);
    } else if (iData.NodeType == ntFolderRoot) {
      iTree->AddNode(iParent, self, ntFolder, "Rock", true, 0, "rock", "", 0);
      // Announced as having children although none will come, to test what the tree does when a
      // level turns out empty.
      iTree->AddNode(iParent, self, ntFolder, "Empty", true, 0, "empty", "", 0);
    } else if (iData.NodeType == ntFolder && iData.Data == "rock") {
      iTree->AddNode(iParent, self, ntItem, "First Song", false, 180, "1", "", 0);
      iTree->AddNode(iParent, self, ntItem, "Second Song", false, 200, "2", "", 0);
    }
  }
  // Clears the flag under the mutex so that a thread about to sleep can't miss the change, then
  // wakes those waiting.
  void Open() {
    {
      std::lock_guard lock(GateMutex);
      Gated = false;
    }
    GateChanged.notify_all();
  }
  std::string Caption;
  std::string NoteCaption = "Note";
  // Written by the worker that reads a level and read by the GUI thread, hence atomic, as is
  // Waiting.
  std::atomic<int> Fills{0};
  std::mutex GateMutex;
  std::condition_variable GateChanged;
  bool Gated = false;
  std::atomic<bool> Waiting{false};

 protected:
  std::string DoGetCaption() override { return Caption; }
};

class DatabaseTreeView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    try {
      gui::PNGStore();
    } catch (const std::exception&) {
      gui::InitGuiImages(GetExeFolder());
    }
  }
  // Two connected databases, so a test can check that work on one leaves the other alone.
  DatabaseTreeView() {
    A = Add("a", "Library A", true);
    B = Add("b", "Library B", true);
  }
  // The gates open first, so no worker stays blocked while the pool is awaited. The tree is gone
  // before the last events are delivered, and the databases are cleared only when nothing runs any
  // more.
  ~DatabaseTreeView() override {
    A->Open();
    B->Open();
    Tree.reset();
    test::ProcessEventsUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    QCoreApplication::processEvents();
    Host.Instance->GetDatabases()->Clear();
  }
  TRef<TTreeDatabase> Add(const std::string& iID, const std::string& iCaption, bool iActive) {
    auto db = MakeRef<TTreeDatabase>(Host.Data(), iID, iCaption);
    Host.Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(db.Get())));
    db->SetActive(iActive);
    return db;
  }
  TDatabaseTreeView* Make() {
    Tree.reset(gui::MakeForm<TDatabaseTreeView>(nullptr, Host.Data()));
    Tree->resize(320, 300);
    return Tree.get();
  }
  // Follows row numbers down from the top: {0, 0, 1} is the first database, then "Folders", then
  // "Empty". The index is looked up anew each time because changes to the model can make an old
  // one invalid.
  QModelIndex At(std::vector<int> iPath) {
    QModelIndex index;
    for (int row : iPath) index = Tree->model()->index(row, 0, index);
    return index;
  }
  // The path must already exist, so tests expand level by level from the root. Nodes arrive
  // through the event loop, and the wait makes them available to the next line.
  void Expand(std::vector<int> iPath) {
    Tree->expand(At(iPath));
    ASSERT_TRUE(test::ProcessEventsUntil([this] { return !Tree->Loading(); }));
  }
  std::string Caption(std::vector<int> iPath) { return At(iPath).data().toString().toStdString(); }
  // Changes the selection but not the current index; tests that depend on the focused node call
  // setCurrentIndex() as well.
  void Select(std::vector<int> iPath) {
    Tree->selectionModel()->select(At(iPath), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  test::TPlaylistGuiHost Host;
  TRef<TTreeDatabase> A, B;
  std::unique_ptr<TDatabaseTreeView> Tree;
};

TEST_F(DatabaseTreeView, RootsFollowTheDatabasesAndLevelsAreReadOnExpansion) {
  TRef<TTreeDatabase> hidden = Add("c", "Library C", true);
  hidden->SetEnabled(false);
  TRef<TTreeDatabase> offline = Add("d", "Library D", false);
  Make();
  // The disabled database gets no root, while the disconnected one does, so Library D stands in
  // row 2.
  ASSERT_EQ(Tree->model()->rowCount(), 3);
  EXPECT_EQ(Caption({0}), "Library A");
  EXPECT_EQ(Caption({1}), "Library B");
  EXPECT_EQ(Caption({2}), "Library D");
  // Nothing read before expanding; a disconnected database shows no children.
  EXPECT_EQ(A->Fills + B->Fills, 0);
  EXPECT_FALSE(Tree->model()->hasChildren(At({2})));
  Expand({0});
  // One call for the root level alone: "Folders" and its subfolders are not read ahead.
  EXPECT_EQ(A->Fills, 1);
  EXPECT_EQ(B->Fills, 0);
  ASSERT_EQ(Tree->model()->rowCount(At({0})), 2);
  EXPECT_EQ(Caption({0, 0}), "Folders");
  Expand({0, 0});
  EXPECT_EQ(A->Fills, 2);
  // A folder that gave no children loses its expander.
  Expand({0, 0, 1});
  EXPECT_FALSE(Tree->model()->hasChildren(At({0, 0, 1})));
  // Expanding again reads nothing.
  Tree->collapse(At({0}));
  Expand({0});
  // The three reads are the root, "Folders" and "Empty". Collapsing kept the nodes, so expanding
  // again added no fourth.
  EXPECT_EQ(A->Fills, 3);

  // Another database's change leaves this one's expanded level as it is.
  B->SetActive(false);
  // The tree learns of the change through the event loop, so the test waits for the expander to
  // disappear.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !Tree->model()->hasChildren(At({1})); }));
  EXPECT_TRUE(Tree->isExpanded(At({0})));
  EXPECT_EQ(Tree->model()->rowCount(At({0})), 2);
  // "Connect" on the disconnected root, then its children come.
  Tree->setCurrentIndex(At({2}));
  offline->SetActive(true);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Tree->model()->hasChildren(At({2})); }));
  // Connecting brings back only the expander; the level itself is read by this expansion.
  Expand({2});
  EXPECT_EQ(Tree->model()->rowCount(At({2})), 2);
}

TEST_F(DatabaseTreeView, SelectionDragAndCopy) {
  Make();
  Expand({0});
  Expand({0, 0});
  // A folder never expanded gives nothing and starts no drag.
  Select({0, 0, 0});
  // The selection is built from nodes already read. "Rock" has two items in the database, but the
  // tree does not know them yet.
  EXPECT_EQ(Tree->GetSelection()->GetCount(), 0);
  EXPECT_FALSE(Tree->CanDrag());
  EXPECT_FALSE(Tree->HasDragData(IPlaylist::IID));
  Expand({0, 0, 0});
  Select({0, 0, 0});
  EXPECT_TRUE(Tree->CanDrag());
  // Once read, a selected folder stands for the items below it, in their order in the tree.
  EXPECT_EQ(test::ItemTitles(Tree->GetSelection()), (std::vector<std::string>{"First Song", "Second Song"}));
  Select({0, 0, 0, 1});
  EXPECT_TRUE(Tree->CanDrag());
  EXPECT_EQ(test::ItemTitles(Supports<IPlaylist>(Tree->GetDragData(IPlaylist::IID))),
            (std::vector<std::string>{"Second Song"}));
  // Asking for a type the tree does not offer raises an error and does not return an empty
  // reference.
  EXPECT_THROW(Tree->GetDragData(IPersistentList::IID), EMessage);
  EXPECT_EQ(Tree->NodeData(At({0, 0, 0, 1})).Data, "2");
  // Column 1 shows the length: 200 seconds is 3:20.
  EXPECT_EQ(At({0, 0, 0, 1}).siblingAtColumn(1).data().toString().toStdString(), "3:20");

  Tree->CopySelection();
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  // The copy carries two forms at once: the program's own playlist format and plain text with the
  // titles.
  EXPECT_TRUE(data->hasFormat(gui::RegisterClipboardFormatName("Tarvok Playlist")));
  EXPECT_NE(data->text().toStdString().find("Second Song"), std::string::npos);
}

TEST_F(DatabaseTreeView, ABlockingDatabaseLeavesTheGuiAnsweringAndCanBeDisconnected) {
  Make();
  A->Gated = true;
  Tree->expand(At({0}));
  // The worker is now inside the database, so the timing below really measures the GUI during a
  // blocked read.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return A->Waiting.load(); }));
  QElapsedTimer timer;
  timer.start();
  bool fired = false;
  QTimer::singleShot(0, [&] { fired = true; });
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return fired; }, 1000));
  EXPECT_LT(timer.elapsed(), 50);
  // Disconnecting has to work while the worker is still held at the gate, without waiting for it.
  A->SetActive(false);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !Tree->model()->hasChildren(At({0})); }));
  A->Open();
  // First the worker finishes, then its events are delivered. Only after both could a late answer
  // have added its two nodes, so the row count below shows that it was dropped.
  test::ProcessEventsUntil([this] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
  QCoreApplication::processEvents();
  EXPECT_EQ(Tree->model()->rowCount(At({0})), 0);
}

TEST_F(DatabaseTreeView, OddCaptionsShowOnOneLineAndTheTreeTwoLevelsDeep) {
  // Three control characters and "end" follow the 10240 letters. The expected length of 10240 + 6
  // means each control character is replaced by one other character and not removed, and that the
  // long text is not cut.
  A->NoteCaption = std::string(10240, 'x') + "\x01\t\nend";
  Make();
  Expand({0});
  Expand({0, 0});
  const QString note = At({0, 1}).data().toString();
  EXPECT_EQ(note.size(), 10240 + 6);
  EXPECT_FALSE(note.contains(QChar('\n')));
  EXPECT_FALSE(note.contains(QChar(1)));
  Tree->resize(360, 260);
  EXPECT_TRUE(test::SaveScreenshot(Tree.get(), "database_tree_view.png"));
}

TEST_F(DatabaseTreeView, DontExpandAndPreloadTypes) {
  Make();
  // The database announces children for "Folders", but a type in this set gets no expander, and
  // expanding it from code reads nothing either: Fills stays at the one read of the root.
  Tree->DontExpandTypes.set(ntFolderRoot);
  Expand({0});
  EXPECT_FALSE(Tree->model()->hasChildren(At({0, 0})));
  Tree->expand(At({0, 0}));
  QCoreApplication::processEvents();
  EXPECT_EQ(A->Fills, 1);

  Tree->DontExpandTypes.reset();
  Tree->AlwaysPreloadTypes.set(ntFolder);
  // Starting from collapsed makes the next expand() a real change, whatever the earlier call left
  // behind.
  Tree->collapse(At({0, 0}));
  Expand({0, 0});
  // Both folders were read as soon as they came, without being expanded.
  ASSERT_TRUE(test::ProcessEventsUntil([this] { return !Tree->Loading() && A->Fills == 4; }, 5000)) << A->Fills;
  EXPECT_EQ(Tree->model()->rowCount(At({0, 0, 0})), 2);
}

TEST_F(DatabaseTreeView, ThePopupConnectsAndDisconnectsRootsAndCopiesItems) {
  Make();
  // Makes the node both current and selected, then sends the viewport the event a right click
  // would cause. The menu is hidden again at once; its actions keep the state they were given for
  // this node, and the checks read that.
  auto popupAt = [this](std::vector<int> iPath) {
    Tree->setCurrentIndex(At(iPath));
    Tree->selectionModel()->select(At(iPath), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QPoint at = Tree->visualRect(At(iPath)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, Tree->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(Tree->viewport(), &event);
    Tree->PopupMenu->hide();
  };
  // A connected root offers only Disconnect, and a root can't be copied.
  popupAt({0});
  EXPECT_FALSE(Tree->miConnect->isVisible());
  EXPECT_TRUE(Tree->miDisconnect->isVisible());
  EXPECT_FALSE(Tree->miCopy->isEnabled());
  Tree->miDisconnect->trigger();
  EXPECT_FALSE(A->GetActive());
  // Both commands change the database at once, but the tree follows through the event loop. The
  // next popup must wait for that.
  ASSERT_TRUE(test::ProcessEventsUntil([this] { return !Tree->model()->hasChildren(At({0})); }));
  popupAt({0});
  EXPECT_TRUE(Tree->miConnect->isVisible());
  EXPECT_FALSE(Tree->miDisconnect->isVisible());
  Tree->miConnect->trigger();
  EXPECT_TRUE(A->GetActive());
  ASSERT_TRUE(test::ProcessEventsUntil([this] { return Tree->model()->hasChildren(At({0})); }));
  // Disconnecting removed the nodes, so the path is read again from the root down.
  Expand({0});
  Expand({0, 0});
  Expand({0, 0, 0});
  // "First Song" is an item and not a root, so both connection commands are hidden and copying is
  // enabled.
  popupAt({0, 0, 0, 0});
  EXPECT_FALSE(Tree->miConnect->isVisible());
  EXPECT_FALSE(Tree->miDisconnect->isVisible());
  EXPECT_TRUE(Tree->miCopy->isEnabled());
}

TEST_F(DatabaseTreeView, TheBrowserInsertsWithEnterAndReloadsTheFocusedLevel) {
  std::unique_ptr<gui::TDatabaseBrowserForm> browser(
      gui::MakeForm<gui::TDatabaseBrowserForm>(nullptr, std::string(), Host.Data()));
  TDatabaseTreeView* tree = browser->TreeView();
  // The browser has a tree of its own, so the fixture's helpers, which work on Tree, can't be used
  // here. These two do the same for the browser's tree.
  auto at = [tree](std::vector<int> iPath) {
    QModelIndex index;
    for (int row : iPath) index = tree->model()->index(row, 0, index);
    return index;
  };
  auto expand = [tree, &at](std::vector<int> iPath) {
    tree->expand(at(iPath));
    return test::ProcessEventsUntil([tree] { return !tree->Loading(); });
  };
  ASSERT_TRUE(expand({0}));
  ASSERT_TRUE(expand({0, 0}));
  ASSERT_TRUE(expand({0, 0, 0}));
  TRef<IPlaylist> inserted;
  browser->SetOnInsert([&](gui::TBaseBrowserForm*, const TRef<IPlaylist>& iItems, gui::TInsertPosition) { inserted = iItems; });
  // The key acts on the current node, so "Second Song" is made current first. The event goes
  // straight to the tree, which therefore needs no keyboard focus.
  tree->setCurrentIndex(at({0, 0, 0, 1}));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(tree, &enter);
  ASSERT_TRUE(inserted);
  EXPECT_EQ(test::ItemTitles(inserted), (std::vector<std::string>{"Second Song"}));
  const int fills = A->Fills;
  browser->Reload();
  ASSERT_TRUE(test::ProcessEventsUntil([tree] { return !tree->Loading(); }));
  // The current node is an item, so the level reloaded is the one it stands in, the contents of
  // "Rock". That takes one read, and the two rows are replaced and not doubled.
  EXPECT_EQ(A->Fills, fills + 1);
  EXPECT_EQ(tree->model()->rowCount(at({0, 0, 0})), 2);
  browser.reset();
}

}  // namespace
}  // namespace tarvok
