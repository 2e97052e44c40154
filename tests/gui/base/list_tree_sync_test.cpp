// Tests of SyncTreeNodesWithList with the model's signals counted: a move touches one row, a shuffle
// keeps the common rows, selection, focus and expansion carry over, sorted views append, container
// children sync on their own; and the list view over it: no reset on reordering, one sync per update
// state, header sorting, incremental search, deletion of rows another view removed.
#include "gui/base/list_tree_sync.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTest>
#include <QTreeView>

#include <cstdio>
#include <string>
#include <vector>

#include "classes/common_subsequence.h"
#include "classes/test_instance.h"
#include "gui/base/base_list_view.h"
#include "gui_fixture.h"
#include "list_page_fixtures.h"

namespace tarvok::gui {
namespace {

// List item that carries only a name. Each SyncItem call makes a new object, so two items with
// equal names are still different items to the sync, which the shuffle test below checks by
// comparing pointers.
class TSyncNamed : public TInterfacedObject {
 public:
  explicit TSyncNamed(std::string iName) : Name(std::move(iName)) {}
  std::string Name;
};

TRef<IInterface> SyncItem(const std::string& iName) { return TRef<IInterface>(MakeRef<TSyncNamed>(iName).Get()); }
// Null items and items of another class both fail the cast and read as "?", so a wrong node shows
// up in a failed comparison instead of crashing the test.
std::string SyncNameOf(const TRef<IInterface>& iItem) {
  auto* named = dynamic_cast<TSyncNamed*>(iItem.Get());
  return named ? named->Name : "?";
}

// A tree that shows names and counts what its model did.
class TSyncTreeModel : public TListTreeModel {
 public:
  // Every structural signal becomes one line of text, in the order it is emitted: removing top row
  // 700 logs "remove 700-700", and inserting the first child of q logs "insert q:0-0". Tests
  // compare these lines to prove which rows the sync touched.
  TSyncTreeModel() {
    AddColumn("Name");
    connect(this, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& p, int f, int l) {
      Log.push_back("remove " + Where(p) + std::to_string(f) + "-" + std::to_string(l));
    });
    connect(this, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& p, int f, int l) {
      Log.push_back("insert " + Where(p) + std::to_string(f) + "-" + std::to_string(l));
    });
    connect(this, &QAbstractItemModel::modelReset, this, [this] { Log.push_back("reset"); });
  }
  std::vector<std::string> Log;

 protected:
  QVariant NodeData(const TListTreeNode& iNode, int, int iRole) const override {
    return iRole == Qt::DisplayRole ? QVariant(QString::fromStdString(SyncNameOf(iNode.Item))) : QVariant();
  }

 private:
  // Top-level rows have an invalid parent and get no prefix. The sscanf patterns in the tests
  // below rely on this, since they match only a number right after the verb.
  std::string Where(const QModelIndex& iParent) const {
    return iParent.isValid() ? SyncNameOf(Node(iParent)->Item) + ":" : "";
  }
};

// Plays both sides at once: a real QTreeView with its own selection and expansion state, and the
// IListTreeView through which the sync reads and restores that state. Nodes are shown by a
// TSyncTreeModel, so a test can check the visible result and the signals that led to it.
class TSyncTree : public QTreeView, public IListTreeView {
 public:
  TSyncTree() {
    setModel(&Model);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
  }
  // Members are destroyed before the QTreeView base, so the view must let go of Model while it
  // still exists.
  ~TSyncTree() override { setModel(nullptr); }

  void Sync(TListTreeNode* iParent, const TRef<IBaseList>& iList) { SyncTreeNodesWithList(Model, *this, iParent, iList); }
  // The node showing the named item among iParent's children.
  TListTreeNode* NodeOf(const std::string& iName, TListTreeNode* iParent = nullptr) {
    // Without a parent the search covers the top-level rows only; it never descends, so children
    // need their parent's node passed in.
    for (const auto& child : (iParent ? iParent : Model.Root())->Children)
      if (SyncNameOf(child->Item) == iName) return child.get();
    return nullptr;
  }
  std::vector<std::string> Shown(TListTreeNode* iParent = nullptr) {
    std::vector<std::string> names;
    for (const auto& child : (iParent ? iParent : Model.Root())->Children) names.push_back(SyncNameOf(child->Item));
    return names;
  }
  std::vector<std::string> Selected() {
    std::vector<std::string> names;
    // The walk goes top to bottom, so the names come out in row order whatever order the rows were
    // selected in.
    VisitAll(Model.Root(), [&](TListTreeNode* n) {
      if (IsNodeSelected(n)) names.push_back(SyncNameOf(n->Item));
    });
    return names;
  }
  // Visits each child before that child's own children; iParent itself is not visited.
  void VisitAll(TListTreeNode* iParent, const std::function<void(TListTreeNode*)>& iVisit) {
    for (const auto& child : iParent->Children) {
      iVisit(child.get());
      VisitAll(child.get(), iVisit);
    }
  }

  void BeginSync() override { ++Syncs; }
  void EndSync() override {}
  TRef<IInterface> GetListItemOfNode(TListTreeNode* iNode) override { return iNode->Item; }
  void InitListItemNode(TListTreeNode* iNode, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) override {
    // IsItemNode tests this same kind, so a node that skipped this step would not count as a list
    // item.
    iNode->Kind = kListItemNodeKind;
    iNode->Item = iItem;
    iNode->Metadata = iMetadata;
  }
  void SetNodeMetadata(TListTreeNode* iNode, const TRef<IInterface>& iMetadata) override { iNode->Metadata = iMetadata; }
  bool IsSorted() override { return Sorted; }
  bool IsItemNode(TListTreeNode* iNode) override { return iNode->Kind == kListItemNodeKind; }
  bool IsNodeSelected(TListTreeNode* iNode) override { return selectionModel()->isSelected(Model.IndexOf(iNode)); }
  // Adds to the selection without clearing it, so restoring several rows one after another keeps
  // them all.
  void SelectNode(TListTreeNode* iNode) override {
    selectionModel()->select(Model.IndexOf(iNode), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  TListTreeNode* FocusedNode() override {
    return currentIndex().isValid() ? Model.Node(currentIndex()) : nullptr;
  }
  void FocusNode(TListTreeNode* iNode) override {
    // NoUpdate moves the current index alone. The expected selections in the focus test depend on
    // focusing a row not selecting it.
    selectionModel()->setCurrentIndex(Model.IndexOf(iNode), QItemSelectionModel::NoUpdate);
  }

  TSyncTreeModel Model;
  // Answered by IsSorted: when true, the order of the rows is taken as the view's own, so the sync
  // does not rearrange them to match the list.
  bool Sorted = false;
  int Syncs = 0;
};

// Supplies lists of named items tied to one instance, whose dispatcher is stopped after each test.
class ListTreeSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  void TearDown() override { fInstance->StopDispatcher(); }

  // Makes fresh items on each call, so two lists built from the same names share no item.
  TRef<IBaseList> ListOf(const std::vector<std::string>& iNames) {
    TRef<IBaseList> list(MakeRef<TBaseList>(TRef<IInstanceData>(fInstance.Get())).Get());
    for (const std::string& name : iNames) list->Add(SyncItem(name));
    return list;
  }
  static std::vector<std::string> Numbered(int iCount) {
    std::vector<std::string> names;
    for (int i = 0; i < iCount; ++i) names.push_back("n" + std::to_string(i));
    return names;
  }
  static std::vector<std::string> NamesOf(const TRef<IBaseList>& iList) {
    std::vector<std::string> names;
    for (int i = 0; i < iList->GetCount(); ++i) names.push_back(SyncNameOf(iList->GetListItem(i)));
    return names;
  }

  TRef<test::TTestInstance> fInstance = MakeRef<test::TTestInstance>();
};

TEST_F(ListTreeSync, MovingOneRowOfAThousandTouchesOnlyThatRow) {
  TSyncTree tree;
  TRef<IBaseList> list = ListOf(Numbered(1000));
  tree.Sync(tree.Model.Root(), list);
  TListTreeNode* container = tree.NodeOf("n500");
  // Gives row n500 children of its own, so that its expansion is part of what the top-level sync
  // has to leave intact.
  tree.Sync(container, ListOf({"x", "y"}));
  tree.expand(tree.Model.IndexOf(container));
  for (const char* name : {"n10", "n20", "n600"}) tree.SelectNode(tree.NodeOf(name));
  tree.FocusNode(tree.NodeOf("n20"));
  tree.Model.Log.clear();

  // Takes n700 out of row 700 and puts it at row 100. The rows from 100 to 699 each shift down by
  // one, n500 to row 501 for example, yet they keep their nodes, so one removal and one insertion
  // are enough.
  list->Move(700, 100);
  tree.Sync(tree.Model.Root(), list);
  EXPECT_EQ(tree.Model.Log, (std::vector<std::string>{"remove 700-700", "insert 100-100"}));
  EXPECT_EQ(tree.Shown(), NamesOf(list));
  // Compares node pointers, not names: a row that was removed and made again would show the same
  // name on a new node and lose its children.
  EXPECT_EQ(tree.NodeOf("n500"), container) << "the container's row stays";
  EXPECT_TRUE(tree.isExpanded(tree.Model.IndexOf(container)));
  EXPECT_EQ(tree.Selected(), (std::vector<std::string>{"n10", "n20", "n600"}));
  EXPECT_EQ(tree.FocusedNode(), tree.NodeOf("n20"));
}

TEST_F(ListTreeSync, AShuffleKeepsTheRowsOfTheCommonSubsequence) {
  TSyncTree tree;
  TRef<IBaseList> list = ListOf(Numbered(300));
  tree.Sync(tree.Model.Root(), list);
  // Raw pointers are enough for the comparison, because the list keeps the same items alive before
  // and after the shuffle.
  std::vector<IInterface*> oldItems;
  for (const auto& child : tree.Model.Root()->Children) oldItems.push_back(child->Item.Get());
  list->Shuffle();
  std::vector<IInterface*> newItems;
  for (int i = 0; i < list->GetCount(); ++i) newItems.push_back(list->GetListItem(i).Get());
  tree.Model.Log.clear();
  tree.Sync(tree.Model.Root(), list);
  EXPECT_EQ(tree.Shown(), NamesOf(list));
  // The rows removed (and made again) are exactly those outside the common subsequence.
  int removed = 0;
  for (const std::string& entry : tree.Model.Log) {
    int first = 0, last = 0;
    // Signals cover ranges, so "remove 4-6" counts as three rows.
    if (std::sscanf(entry.c_str(), "remove %d-%d", &first, &last) == 2) removed += last - first + 1;
  }
  // The shuffle differs from run to run, so the expected number is computed. Rows whose items keep
  // their relative order can stay; with a longest common subsequence of 30 items, exactly 270 of
  // the 300 rows may be removed.
  EXPECT_EQ(300 - removed, static_cast<int>(LongestCommonSubsequence(oldItems, newItems).size()));
  for (const std::string& entry : tree.Model.Log) EXPECT_NE(entry, "reset");
}

// Exercises the sync with a limit on the rows made per call. It returns false while rows are still
// to come and true once the tree shows the whole list, so a caller repeats it until it is true.
TEST_F(ListTreeSync, InStepsEachCallMakesAtMostItsShareAndTheLastShowsTheList) {
  struct TCase {
    const char* name;
    int shown, listed;
    size_t most;
  };
  const TCase cases[] = {
      {"from empty", 0, 250, 100},
      {"appended behind rows shown", 30, 250, 100},
      {"fewer than a share", 30, 80, 100},
  };
  for (const TCase& c : cases) {
    TSyncTree tree;
    TRef<IBaseList> list = ListOf(Numbered(c.shown));
    tree.Sync(tree.Model.Root(), list);
    for (int i = c.shown; i < c.listed; ++i) list->Add(SyncItem("n" + std::to_string(i)));
    int steps = 0;
    bool complete = false;
    // The bound of 100 steps ends the loop should the sync never report completion; the check
    // after it then fails instead of hanging.
    while (!complete && steps < 100) {
      tree.Model.Log.clear();
      complete = SyncTreeNodesWithList(tree.Model, tree, tree.Model.Root(), TRef<IBaseList>(list.Get()), c.most);
      ++steps;
      size_t made = 0;
      for (const std::string& entry : tree.Model.Log) {
        int first = 0, last = 0;
        if (std::sscanf(entry.c_str(), "insert %d-%d", &first, &last) == 2) made += size_t(last - first + 1);
      }
      EXPECT_LE(made, c.most) << c.name;
      // Between steps the list changes before and behind the rows made so far.
      if (steps == 1 && !complete) {
        // The next step has to cope with a list that no longer matches the rows made so far: the
        // first item goes to the end, one item disappears, one appears near the top and one at the
        // end. A case that completes in its first call skips this.
        list->Move(0, list->GetCount() - 1);
        list->Delete(5);
        list->Insert(2, SyncItem("early"));
        list->Add(SyncItem("late"));
      }
    }
    EXPECT_TRUE(complete) << c.name;
    EXPECT_EQ(tree.Shown(), NamesOf(list)) << c.name;
    // Rounded-up division gives the fewest steps possible: 250 new rows at 100 a step give (250 +
    // 99) / 100 = 3, and 50 new rows give 149 / 100 = 1.
    EXPECT_GE(steps, int((c.listed - c.shown + c.most - 1) / c.most)) << c.name;
  }
}

TEST_F(ListTreeSync, FocusAndSelectionFollowTheirItems) {
  // When the focused item is gone, the row that takes its place gets the focus, or the new last
  // row if there is none, and that row is also selected. A focused row that moves is made again
  // and ends up selected as well. A focused row that stays put is not added to the selection,
  // which is why "a" is absent from the last two results.
  struct TCase {
    const char* name;
    std::string focused;
    std::function<void(const TRef<IBaseList>&)> change;
    std::string focusAfter;
    std::vector<std::string> selectedAfter;
  } cases[] = {
      {"the focused last row goes", "e", [](const TRef<IBaseList>& l) { l->Delete(4); }, "d", {"b", "d"}},
      {"a focused middle row goes", "c", [](const TRef<IBaseList>& l) { l->Delete(2); }, "d", {"b", "d"}},
      {"the focused row moves", "c", [](const TRef<IBaseList>& l) { l->Move(2, 4); }, "c", {"b", "c"}},
      {"a selected row moves", "a", [](const TRef<IBaseList>& l) { l->Move(1, 3); }, "a", {"b"}},
      {"the focused row stays", "a", [](const TRef<IBaseList>& l) { l->Delete(4); }, "a", {"b"}},
  };
  for (const TCase& c : cases) {
    TSyncTree tree;
    TRef<IBaseList> list = ListOf({"a", "b", "c", "d", "e"});
    tree.Sync(tree.Model.Root(), list);
    tree.SelectNode(tree.NodeOf("b"));
    tree.FocusNode(tree.NodeOf(c.focused));
    c.change(list);
    tree.Sync(tree.Model.Root(), list);
    EXPECT_EQ(tree.Shown(), NamesOf(list)) << c.name;
    // Stops here when nothing has the focus, because the next line follows the pointer.
    ASSERT_NE(tree.FocusedNode(), nullptr) << c.name;
    EXPECT_EQ(SyncNameOf(tree.FocusedNode()->Item), c.focusAfter) << c.name;
    EXPECT_EQ(tree.Selected(), c.selectedAfter) << c.name;
  }
}

TEST_F(ListTreeSync, SortedTreesAppendAndContainerChildrenSyncOnTheirOwn) {
  TSyncTree tree;
  // The three changes turn c, a, b into z, b, c. A sorted tree ignores that order: it drops the
  // row of "a", leaves c and b where they are and puts z behind them.
  tree.Sorted = true;
  TRef<IBaseList> list = ListOf({"c", "a", "b"});
  tree.Sync(tree.Model.Root(), list);
  list->Delete(1);
  list->Insert(0, SyncItem("z"));
  list->Move(1, 2);
  tree.Model.Log.clear();
  tree.Sync(tree.Model.Root(), list);
  EXPECT_EQ(tree.Shown(), (std::vector<std::string>{"c", "b", "z"})) << "the rows stay, the new one is appended";
  EXPECT_EQ(tree.Model.Log, (std::vector<std::string>{"remove 1-1", "insert 2-2"}));

  tree.Sorted = false;
  TRef<IBaseList> top = ListOf({"p", "q", "r"});
  TSyncTree nested;
  nested.Sync(nested.Model.Root(), top);
  TListTreeNode* q = nested.NodeOf("q");
  TRef<IBaseList> children = ListOf({"x", "y", "w"});
  // Syncs only the rows below q. The top-level sync further on must leave these children and the
  // selected "y" alone.
  nested.Sync(q, children);
  nested.SelectNode(nested.NodeOf("y", q));
  nested.Model.Log.clear();
  children->Move(2, 0);
  nested.Sync(q, children);
  top->Move(2, 0);
  nested.Sync(nested.Model.Root(), top);
  // The prefix tells the two syncs apart: w moves from 2 to 0 below q, then r moves from 2 to 0 at
  // the top level. Neither one touches the other's rows.
  EXPECT_EQ(nested.Model.Log, (std::vector<std::string>{"remove q:2-2", "insert q:0-0", "remove 2-2", "insert 0-0"}));
  EXPECT_EQ(nested.Shown(), (std::vector<std::string>{"r", "p", "q"}));
  EXPECT_EQ(nested.NodeOf("q"), q);
  EXPECT_EQ(nested.Shown(q), (std::vector<std::string>{"w", "x", "y"}));
  EXPECT_EQ(nested.Selected(), (std::vector<std::string>{"y"}));
}

// ---- the list view over it -----------------------------------------------------------------------

class TSyncCountingView : public TBaseListTreeView {
 public:
  explicit TSyncCountingView(const TRef<IInstanceData>& iInstance) : TBaseListTreeView(nullptr, iInstance) {
    AddColumn("Name", 100);
    AddColumn("Length", 60);
  }
  // Counts the call and then passes it on, so the view still does its real work.
  void BeginSync() override {
    ++Syncs;
    TBaseListTreeView::BeginSync();
  }
  // Hands a message straight to the view, without a change to the list behind it.
  void Notify(const TRef<IBaseMessage>& iMessage) { ProcessListMessage(iMessage); }
  int Syncs = 0;

 protected:
  QVariant ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const override {
    if (iRole != Qt::DisplayRole) return QVariant();
    const std::string name = SyncNameOf(iItem);
    return QString::fromStdString(iColumn == 0 ? name : std::to_string(name.size()) + " chars");
  }
};

// Reads through the view's own model, so the rows come in the order the view shows, sorted if it
// sorts.
std::vector<std::string> ViewRows(const QTreeView& iView, int iColumn = 0) {
  std::vector<std::string> rows;
  for (int row = 0; row < iView.model()->rowCount(); ++row)
    rows.push_back(iView.model()->index(row, iColumn).data().toString().toStdString());
  return rows;
}

TEST_F(ListTreeSync, TheListViewSyncsOncePerUpdateStateWithoutReset) {
  TSyncCountingView view{TRef<IInstanceData>(fInstance.Get())};
  TRef<IBaseList> list = ListOf(Numbered(50));
  view.SetList(list);
  int resets = 0;
  QObject::connect(view.TreeModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  // Setting the list may already have synced, so counting starts from zero here.
  view.Syncs = 0;
  list->Move(40, 3);
  // The view learns of the move through the event loop, so the test has to process events before
  // the rows can match.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view.Syncs == 1; }));
  EXPECT_EQ(ViewRows(view), NamesOf(list));
  EXPECT_EQ(resets, 0) << "a reordered list does not reset the rows";

  // Two more notifications of that same state: nothing to do.
  const TRef<IBaseMessage> message = NewMessage("LIST_CHANGE", 0);
  view.Notify(message);
  // Processing events after each message gives each one its own chance to start a sync; sent
  // together, they might be merged into one.
  QCoreApplication::processEvents();
  view.Notify(message);
  QCoreApplication::processEvents();
  EXPECT_EQ(view.Syncs, 1);
}

TEST_F(ListTreeSync, HeaderClicksSortNaturallyAndTypingFindsByPrefix) {
  TSyncCountingView view{TRef<IInstanceData>(fInstance.Get())};
  view.setSortingEnabled(true);
  // Section -1 means no column is sorted yet. The first click then sorts ascending instead of
  // reversing an existing order.
  view.header()->setSortIndicator(-1, Qt::AscendingOrder);
  view.SetList(ListOf({"track10", "Track2", "a 1", "track1"}));
  view.resize(300, 200);
  view.show();
  auto click = [&](int iSection) {
    const int x = view.header()->sectionViewportPosition(iSection) + 5;
    // Clicks five pixels inside the left edge of the section, in viewport coordinates, so the
    // header handles it like a user's click.
    QTest::mouseClick(view.header()->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
  };
  click(0);
  // Digits compare as numbers and case is ignored, so Track2 comes before track10. Compared
  // character by character, "track10" would come first because '1' is less than '2'.
  EXPECT_EQ(ViewRows(view), (std::vector<std::string>{"a 1", "track1", "Track2", "track10"}));
  click(0);
  EXPECT_EQ(ViewRows(view), (std::vector<std::string>{"track10", "Track2", "track1", "a 1"}));
  click(1);
  EXPECT_EQ(view.header()->sortIndicatorSection(), 1);
  EXPECT_EQ(view.header()->sortIndicatorOrder(), Qt::AscendingOrder) << "another column sorts ascending first";

  // Returns to ascending names, so the search starts at "a 1". The typed text differs in case from
  // "Track2", and neither track1 nor track10 begins with it.
  click(0);
  view.setCurrentIndex(view.model()->index(0, 0));
  view.keyboardSearch("TRACK2");
  EXPECT_EQ(view.GetNodeDisplayText(view.currentIndex()), "Track2");
}

TEST_F(ListTreeSync, DeleteSelectedPassesOverItemsAnotherViewRemoved) {
  TSyncCountingView view{TRef<IInstanceData>(fInstance.Get())};
  TRef<IBaseList> list = ListOf({"a", "b", "c", "d"});
  view.SetList(list);
  for (int row : {1, 2})
    view.selectionModel()->select(view.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  list->Delete(1);  // "b", by someone else; the view has not heard of it yet
  // The view still shows four rows, with "c" at row 2, while the list now holds "c" at index 1 and
  // "d" at index 2. Deleting by row number would take "d", so each item has to be looked up in the
  // list again; "b" is no longer found and is passed over.
  TRef<IBaseList> removed = view.DeleteSelected();
  EXPECT_EQ(NamesOf(removed), std::vector<std::string>{"c"});
  EXPECT_EQ(NamesOf(list), (std::vector<std::string>{"a", "d"}));
}

TEST(ListInsertionPoint, BelowTheLastRowIsTheCount) {
  test::EnsureGuiApplication();
  TRef<test::TListInstance> instance = MakeRef<test::TListInstance>();
  {
    // Everything made from the instance lives in this block, so the view, list and items are
    // released before the dispatcher is quiesced and stopped.
    TRef<IInstanceData> data(instance.Get());
    test::TTitleView view(data);
    int index = -1;
    EXPECT_FALSE(view.GetInsertionPoint(QModelIndex(), TDropMode::Nowhere, index)) << "no list";
    TRef<test::TTestList> list = MakeRef<test::TTestList>(data);
    for (const char* title : {"a", "b", "c"}) {
      TRef<test::TTestItem> item = MakeRef<test::TTestItem>(data);
      item->Title = title;
      list->Add(TRef<IInterface>(item.Get()));
    }
    view.SetList(TRef<IBaseList>(list.Get()));
    // Row -1 stands for a drop on no row at all. Below row 2 and on no row both give 3, the count
    // of the list, which is a valid place to insert; below row 0 and above row 1 are the same gap,
    // index 1.
    const struct {
      int row;
      TDropMode mode;
      int index;
    } cases[] = {{2, TDropMode::Below, 3}, {-1, TDropMode::Nowhere, 3}, {1, TDropMode::Above, 1}, {0, TDropMode::Below, 1}};
    for (const auto& c : cases) {
      ASSERT_TRUE(view.GetInsertionPoint(c.row < 0 ? QModelIndex() : view.model()->index(c.row, 0), c.mode, index));
      EXPECT_EQ(index, c.index) << c.row;
    }
  }
  test::Quiesce(instance->GetMessageDispatcher().Get());
  instance->StopDispatcher();
}

}  // namespace
}  // namespace tarvok::gui
