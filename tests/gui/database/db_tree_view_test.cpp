// The query views and the "Select Item" dialog over a real library: filling, reloading, sorting,
// superseded fills, bad replies, and that the GUI thread never runs a request.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QKeySequence>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "classes/strings.h"
#include "gui/database/db_forms.h"
#include "gui/database/db_tree_view.h"
#include "gui/database/database_gui_fixture.h"

namespace tarvok {
namespace {

using gui::TDBQueryTreeView;
using gui::TDBSelectItemForm;
using gui::TDBSelectItemTreeView;

// Each test drives one view, built on the fixture's host data and connection. ContentChanges
// counts the calls of OnContentChange; a test that measures one step sets it back to 0 just
// before, so that earlier fills do not count.
class DBQueryView : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    View = std::make_unique<TDBSelectItemTreeView>(nullptr, Host.Data(), Connection());
    View->resize(400, 300);
    View->OnContentChange = [this] { ++ContentChanges; };
  }
  // The view was built from the fixture's host data and connection, so it is destroyed before the
  // base class takes its own parts down.
  void TearDown() override {
    View.reset();
    DatabaseGuiTest::TearDown();
  }
  static TRef<IStrings> Term(const std::string& iTerm) {
    TRef<IStrings> parameters = NewStrings();
    parameters->AddValue("term", iTerm);
    return parameters;
  }
  // Fills the view and waits for the rows.
  void Fill(const std::string& iURL, const TRef<IStrings>& iParameters = nullptr) {
    // This relies on Loading() being true by the time SetURLAndParameters returns; otherwise the
    // wait could end at once with the old rows. A failed ASSERT leaves only this helper, not the
    // calling test, so callers check the rows themselves.
    View->SetURLAndParameters(iURL, iParameters);
    ASSERT_TRUE(WaitUntil([this] { return !View->Loading(); }));
  }
  std::vector<std::string> Column(int iColumn) const {
    std::vector<std::string> texts;
    for (int row = 0; row < View->RowCount(); ++row)
      texts.push_back(View->RowIndex(row, iColumn).data().toString().toStdString());
    return texts;
  }
  // Looks a row up by its database ID, so a test can follow an item after sorting or a reload has
  // moved it. The result is -1 if no row has the ID.
  int RowOf(const std::string& iID) const {
    for (int row = 0; row < View->RowCount(); ++row)
      if (View->GetDatabaseID(View->RowIndex(row)) == iID) return row;
    return -1;
  }

  std::unique_ptr<TDBSelectItemTreeView> View;
  int ContentChanges = 0;
};

TEST_F(DBQueryView, AnEmptyPathEmptiesTheViewAndAsksNothing) {
  AddItem("Song 1");
  Fill("/search", Term("Song"));
  ASSERT_EQ(View->RowCount(), 1);
  // Takes the requests recorded so far, the search among them, out of the log, so that the check
  // at the end sees only what SetURL caused.
  Requests();
  ContentChanges = 0;
  View->SetURL("");
  // No wait comes before these checks: the view must be empty, idle and reported as changed by the
  // time SetURL returns.
  EXPECT_EQ(View->RowCount(), 0);
  EXPECT_FALSE(View->Loading());
  EXPECT_EQ(ContentChanges, 1);
  // A request would run on another thread, so it gets some time to turn up before the log is read.
  QTest::qWait(50);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(DBQueryView, TitlesSortInNaturalOrderAndTheHeaderTogglesTheDirection) {
  // Added as 10, 2, 1, so neither the order of insertion nor a plain text sort (1, 10, 2) gives
  // the expected 1, 2, 10.
  for (const char* title : {"Song 10", "Song 2", "Song 1"}) AddItem(title);
  View->show();
  Fill("/search", Term("Song"));
  View->sortByColumn(1, Qt::AscendingOrder);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Song 1", "Song 2", "Song 10"}));
  // A click on the current sort column turns the order round.
  const QRect section(View->header()->sectionViewportPosition(1) + 5, 5, 10, 10);
  // The point lies a few pixels inside the section, away from the border where a press would start
  // a resize instead of a sort.
  QTest::mouseClick(View->header()->viewport(), Qt::LeftButton, {}, section.center());
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Song 10", "Song 2", "Song 1"}));
}

TEST_F(DBQueryView, AReloadKeepsSelectionFocusAndTopRowOnTheirItemsWhereverTheyMoved) {
  std::vector<std::string> ids;
  // The index is one less than the number in the title: ids[11] is "Song 12".
  for (int i = 1; i <= 60; ++i) ids.push_back(AddItem("Song " + std::to_string(i)));
  View->show();
  Fill("/search", Term("Song"));
  View->sortByColumn(1, Qt::AscendingOrder);
  // Song 12 at the top, Song 14 selected, Song 15 focused.
  View->scrollTo(View->RowIndex(RowOf(ids[11])), QAbstractItemView::PositionAtTop);
  // Selection and current row are set separately: select() leaves the current row alone, and
  // NoUpdate below leaves the selection alone. Three different items then show which of the three
  // states a reload mixes up.
  View->selectionModel()->select(View->RowIndex(RowOf(ids[13])), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  View->selectionModel()->setCurrentIndex(View->RowIndex(RowOf(ids[14])), QItemSelectionModel::NoUpdate);
  // Checks the setup: moving the selection and the focus must not have scrolled Song 12 away from
  // the top.
  ASSERT_EQ(View->GetDatabaseID(View->indexAt(QPoint(1, 1))), ids[11]);

  // The database renames them, so that they sort after "Song 30".
  for (const auto& [index, title] : std::vector<std::pair<int, std::string>>{{11, "a"}, {13, "b"}, {14, "c"}})
    Peer("UPDATE items SET title='Song 30 " + title + "' WHERE idx=" + ids[static_cast<size_t>(index)]);
  ContentChanges = 0;
  View->Reload();
  ASSERT_TRUE(WaitUntil([this] { return ContentChanges == 1; }));
  // Songs 1 to 30 without the three renamed ones fill rows 0 to 26, so "Song 30 a", the former
  // Song 12, moves from row 11 to row 27.
  ASSERT_EQ(RowOf(ids[11]), 27) << "the renamed rows moved";
  const QModelIndexList selected = View->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(View->GetDatabaseID(selected.front()), ids[13]);
  EXPECT_EQ(View->GetDatabaseID(View->currentIndex()), ids[14]);
  EXPECT_EQ(View->GetDatabaseID(View->indexAt(QPoint(1, 1))), ids[11]);
}

// A list moves its current row and selects whole rows from the keyboard as a list does: Home and
// End go to the first and last row, not along the row.
TEST_F(DBQueryView, KeysMoveByRowsAndSelectWholeRows) {
  for (int i = 1; i <= 60; ++i) AddItem("Song " + std::to_string(i));
  View->show();
  Fill("/search", Term("Song"));
  ASSERT_EQ(View->RowCount(), 60);
  // The cases form a chain: each key starts from the current row and selection anchor that the key
  // before it left, so their order matters.
  struct TCase {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    // The row expected to be current, or -1 where it depends on the height of the view and is not
    // compared.
    int Current;
    int Selected;  // rows selected after the key
  };
  // Traced: Down goes to row 1, Shift+End selects rows 1 to 59, which are 59 rows, Up goes to 58,
  // and Shift+Home selects 58 back to 0, again 59. Ctrl+A selects 60 and leaves the current row at
  // 0, where Page Down starts.
  const TCase cases[] = {
      {Qt::Key_End, Qt::NoModifier, 59, 1},        {Qt::Key_Home, Qt::NoModifier, 0, 1},
      {Qt::Key_Down, Qt::NoModifier, 1, 1},        {Qt::Key_End, Qt::ShiftModifier, 59, 59},
      {Qt::Key_Up, Qt::NoModifier, 58, 1},         {Qt::Key_Home, Qt::ShiftModifier, 0, 59},
      {Qt::Key_A, Qt::ControlModifier, 0, 60},     {Qt::Key_PageDown, Qt::NoModifier, -1, 1},
  };
  View->setCurrentIndex(View->RowIndex(0));
  for (const TCase& c : cases) {
    SCOPED_TRACE(QKeySequence(c.Key | c.Modifiers).toString().toStdString());
    QTest::keyClick(View.get(), c.Key, c.Modifiers);
    if (c.Current >= 0) {
      EXPECT_EQ(View->currentIndex().row(), c.Current);
    }
    EXPECT_EQ(View->selectionModel()->selectedRows().size(), c.Selected);
    EXPECT_TRUE(View->selectionModel()->isRowSelected(View->currentIndex().row(), QModelIndex()));
  }
  EXPECT_GT(View->currentIndex().row(), 5) << "a page down moves by a page";
}

// A shift-click across two columns selects the rows between as whole rows, each once, also with
// the columns moved (the item list counts the rows of each selected range).
TEST_F(DBQueryView, AShiftClickSelectsEachRowOnceWithMovedColumns) {
  for (int i = 1; i <= 20; ++i) AddItem("Song " + std::to_string(i));
  View->show();
  Fill("/search", Term("Song"));
  // From here on the shown order of the columns differs from their logical order; click() takes
  // logical columns and finds the cell through visualRect.
  View->header()->moveSection(1, 0);
  const auto click = [&](int iRow, int iColumn, Qt::KeyboardModifiers iModifiers) {
    QTest::mouseClick(View->viewport(), Qt::LeftButton, iModifiers,
                      View->visualRect(View->RowIndex(iRow, iColumn)).center());
  };
  click(2, 1, Qt::NoModifier);
  // The anchor is row 2 and the click lands on row 5 in the other column, so rows 2, 3, 4 and 5
  // belong to the selection.
  click(5, 0, Qt::ShiftModifier);
  int rows = 0;
  for (const QItemSelectionRange& range : View->selectionModel()->selection()) {
    // A width of 2 means that a range covers both columns. The heights then add up to 4 only if no
    // row lies in two ranges.
    EXPECT_EQ(range.width(), 2);
    rows += range.height();
  }
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(View->selectionModel()->selectedRows().size(), 4);
}

TEST_F(DBQueryView, ASecondFillBeforeTheFirstAnswersShowsOnlyTheSecondReply) {
  for (const char* title : {"Song A", "Song B", "Jingle"}) AddItem(title);
  // The hold is set before the first fill, and the test waits until that request is being held;
  // otherwise the second request could be the one that is caught.
  HoldNext = true;
  View->SetURLAndParameters("/search", Term("Song"));
  ASSERT_TRUE(WaitUntil([this] { return Holding.load(); }));
  View->SetURLAndParameters("/search", Term("Jingle"));
  // Released only after the second fill has been asked for, so the first reply is already
  // superseded when it comes.
  Release = true;
  ASSERT_TRUE(WaitUntil([this] { return !View->Loading(); }));
  // Loading may end before the late reply arrives, so this leaves time for it to do damage before
  // the checks.
  QTest::qWait(50);
  EXPECT_EQ(Column(1), std::vector<std::string>{"Jingle"});
  EXPECT_EQ(ContentChanges, 1) << "the superseded reply changed nothing";
}

TEST_F(DBQueryView, TheGuiThreadNeverRunsARequest) {
  AddItem("Song 1");
  Fill("/search", Term("Song"));
  View->Reload();
  ASSERT_TRUE(WaitUntil([this] { return !View->Loading(); }));
  // Two threads are expected, one entry for the fill and one for the reload. The test body itself
  // runs on the GUI thread, so its own ID is the one that must not appear.
  const std::vector<std::thread::id> threads = RequestThreads();
  ASSERT_EQ(threads.size(), 2u);
  for (const std::thread::id& thread : threads) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(DBQueryView, AReplyThatIsNoArrayEmptiesTheViewShowsTheErrorAndStopsTheProgress) {
  const std::string id = AddItem("Song 1");
  Fill("/search", Term("Song"));
  ASSERT_EQ(View->RowCount(), 1);
  auto progress = MakeRef<test::TRecordingIndicator>();
  // Set after the first fill, so the indicator records the failing one alone.
  View->SetProgressIndicator(TRef<IProgressIndicator>(progress.Get()));
  // This path answers with a single item, not a list. Fill also checks that the failure ends the
  // loading state.
  Fill("/items/" + id);
  EXPECT_EQ(View->RowCount(), 0);
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Type, gui::TMsgDlgType::Error);
  ASSERT_FALSE(progress->Calls().empty());
  EXPECT_EQ(progress->Calls().back(), "stop");
}

TEST_F(DBQueryView, ARowWithoutIDShowsButIsNeverChosenAgain) {
  const std::string id = AddItem("Song 1");
  AddItem("Song 2");
  Fill("/search", Term("Song"));
  ASSERT_EQ(View->RowCount(), 2);
  // The row objects are the view's; take the id away from one, as a reply without it would.
  TRef<IPersistentObject> second = View->GetObject(View->RowIndex(1));
  // Only the object in the view changes, not the database, so the reload brings the item back with
  // its ID.
  second->DeleteValue("_id");
  View->selectionModel()->select(View->RowIndex(1), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  View->selectionModel()->setCurrentIndex(View->RowIndex(1), QItemSelectionModel::NoUpdate);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Song 1", "Song 2"}));
  ContentChanges = 0;
  View->Reload();
  ASSERT_TRUE(WaitUntil([this] { return ContentChanges == 1; }));
  // Without an ID there is nothing to find the row by again, so selection and focus end up empty
  // rather than on some other row.
  EXPECT_TRUE(View->selectionModel()->selectedRows().isEmpty());
  EXPECT_FALSE(View->currentIndex().isValid());
  EXPECT_EQ(View->GetDatabaseID(View->RowIndex(0)), id);
}

// ---- Select Item ------------------------------------------------------------------------------------

class SelectItemForm : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    Form.reset(gui::MakeForm<TDBSelectItemForm>(nullptr, Host.Data(), Connection()));
    Form->show();
  }
  void TearDown() override {
    Form.reset();
    DatabaseGuiTest::TearDown();
  }
  std::unique_ptr<TDBSelectItemForm> Form;
};

TEST_F(SelectItemForm, EnterSearchesTheTermAndADoubleClickAnswersOKWithTheFocusedItem) {
  AddItem("Intro");
  const std::string jingle = AddItem("Station jingle");
  // Drops the requests made up to here, so that the comparison below proves that Enter sent
  // exactly one search.
  Requests();
  QTest::keyClicks(Form->SearchEdit(), "jingle");
  QTest::keyClick(Form->SearchEdit(), Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([this] { return !Form->TreeView()->Loading(); }));
  EXPECT_EQ(Requests(), std::vector<std::string>{"GET /search term=jingle"});
  ASSERT_EQ(Form->TreeView()->RowCount(), 1);
  EXPECT_TRUE(Form->isVisible()) << "Enter belongs to the search";

  gui::TDBQueryTreeView* list = Form->TreeView();
  const QRect row = list->visualRect(list->RowIndex(0, 1));
  // The single click makes the row the current one, and the double-click then accepts the dialog
  // with it.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(Form->result(), QDialog::Accepted);
  EXPECT_EQ(Form->GetSelectedItem(), jingle);
}

// The key goes to the edit, not to the dialog, so the edit must let Escape through. A cancelled
// dialog names no item.
TEST_F(SelectItemForm, EscapeInTheSearchFieldCancels) {
  QTest::keyClicks(Form->SearchEdit(), "abc");
  QTest::keyClick(Form->SearchEdit(), Qt::Key_Escape);
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(Form->result(), QDialog::Rejected);
  EXPECT_EQ(Form->GetSelectedItem(), "");
}

}  // namespace
}  // namespace tarvok
