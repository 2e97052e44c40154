// The text playlist views of database playlists: the images and fonts of their cells by row, the
// customisation of entries, the attribute columns, the fixed row order, the mix-editor entries, and
// a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/standard_attributes.h"
#include "classes/strings.h"
#include "gui/base/instance_form.h"
#include "gui/base/playout_fixtures.h"
#include "gui/database/database_gui_fixture.h"
#include "gui/database/database_icons.h"
#include "gui/database/db_text_playlist_view.h"
#include "musicdb/database_playlist.h"
#include "platform/datetime_format.h"
#include "playlist/container_item.h"
#include "playlist/item_metadata.h"
#include "playlist/simple_items.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TDatabaseIcon;
using gui::TDBMainTextPlaylistTreeView;
using gui::TListTreeNode;
using namespace gui::text_playlist_view;

// Times are counted in days, so 0.5 is twelve o'clock and one second is 1/86400 of a day.
constexpr double kNoon = 0.5;
constexpr double kSecond = 1.0 / 86400;

// Closes the item editor with OK as soon as it shows.
class TAcceptingView : public TDBMainTextPlaylistTreeView {
 public:
  using TDBMainTextPlaylistTreeView::TDBMainTextPlaylistTreeView;

 protected:
  // The hook runs before the modal editor opens and blocks its caller, so the answer has to come
  // from a timer that fires inside the dialog's own event loop. It polls every 20 ms until the
  // active modal widget is a dialog, then accepts it. Without this a test that opens the
  // properties would wait for a user.
  void BeforeEditItem(const TRef<IPlaylistItem>&) override {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, timer, [timer] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialog->accept();
        // The timer is still emitting its timeout here, so it is deleted later from the event loop
        // and not on the spot.
        timer->deleteLater();
      }
    });
    timer->start(20);
  }
};

// Titles can be edited in place, as a descendant may allow.
class TEditableTitleView : public TDBMainTextPlaylistTreeView {
 public:
  using TDBMainTextPlaylistTreeView::TDBMainTextPlaylistTreeView;

 protected:
  // Adds the editable flag to the Title column alone; the other columns keep what the base view
  // allows.
  Qt::ItemFlags ItemFlags(const TRef<IInterface>& iItem, int iColumn) const override {
    const Qt::ItemFlags flags = TDBMainTextPlaylistTreeView::ItemFlags(iItem, iColumn);
    return iColumn == colTitle ? flags | Qt::ItemIsEditable : flags;
  }
  // The column is not checked because ItemFlags opens only Title for editing. Rows that are no
  // playlist items and roles other than EditRole are refused. Only the title is written here, so a
  // customized flag seen after an edit was set by the view itself.
  bool SetItemData(const TRef<IInterface>& iItem, int, const QVariant& iValue, int iRole) override {
    TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iItem);
    if (!item || iRole != Qt::EditRole) return false;
    item->SetTitle(iValue.toString().toStdString());
    return true;
  }
};

// A playlist whose CalculateTimes does nothing, so start times, status flags and underruns written
// into the metadata by a test are not overwritten by a calculation.
class TGivenTimesPlaylist : public TDatabasePlaylist {
 public:
  using TDatabasePlaylist::TDatabasePlaylist;

 protected:
  void CalculateTimes(TDateTime) override {}
};

// Fixture around one playlist, Hour, and one view on it. The order matters: UseGivenTimes, where
// wanted, comes first because it replaces Hour and drops entries added earlier; then the entries
// are added, LateStart sets their times by index, and Make builds the view and assigns Hour to it.
class DBTextPlaylistView : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    Own = Connection()->GetUniqueID();
    TRef<IStandardAttributeList> attributes = Host.Instance->GetStandardAttributes();
    // New attributes are created through the concrete list class, reached with Supports. The
    // attribute is registered before any view is made, so that a view finds it when it sets up its
    // attribute columns.
    TRef<IStandardAttribute> recorded = Supports<TStandardAttributeList>(attributes)->NewAttribute();
    recorded->SetName("Recorded");
    recorded->SetKind(akDate);
    attributes->Add(TRef<IInterface>(recorded.Get()));
    Hour = MakeRef<TDatabasePlaylist>(Host.Data(), Own);
  }
  void TearDown() override {
    // The view was built on the host and the connection of the base fixture, so it goes before
    // they are torn down. Deleting null is harmless for a test that made no view.
    delete View;
    View = nullptr;
    DatabaseGuiTest::TearDown();
  }
  // Builds a view of class V without a parent and returns it with its own type, while View keeps
  // it for the helpers and for TearDown. Call it once per test: a second call would overwrite View
  // and the first view would never be deleted.
  template <class V = TDBMainTextPlaylistTreeView>
  V* Make() {
    auto* view = gui::MakeForm<V>(nullptr, Host.Data(), "", Connection());
    View = view;
    View->resize(900, 300);
    View->AssignList(TRef<IBaseList>(Hour.Get()));
    return view;
  }
  TRef<IPlaylistItem> Entry(const std::string& iTitle, const std::string& iDatabase, bool iCustomized = false,
                            TTiming iTiming = timNormal) {
    auto item = MakeRef<TSilencePlaylistItem>(Host.Data());
    item->SetTitle(iTitle);
    // 180 seconds, the same three minutes that LateStart puts between start times.
    item->SetDuration(180);
    item->SetDatabase(iDatabase);
    item->SetCustomized(iCustomized);
    item->SetTiming(iTiming);
    return TRef<IPlaylistItem>(item.Get());
  }
  void Add(const TRef<IPlaylistItem>& iItem) { Hour->Add(TRef<IInterface>(iItem.Get())); }
  // The first row whose Title cell reads iTitle, nested rows included.
  TListTreeNode* Node(const std::string& iTitle, TListTreeNode* iNode = nullptr) {
    // The default null means the whole tree. The search goes depth first: a row is compared before
    // its children, and those before its next sibling.
    if (!iNode) iNode = View->RootNode();
    for (const auto& child : iNode->Children) {
      if (View->CellText(child.get(), colTitle) == iTitle) return child.get();
      if (TListTreeNode* found = Node(iTitle, child.get())) return found;
    }
    return nullptr;
  }
  QVariant Cell(TListTreeNode* iNode, int iColumn, int iRole) { return View->RowOfNode(iNode, iColumn).data(iRole); }
  // Whether a cell shows the database image of iIcon.
  bool Shows(TListTreeNode* iNode, int iColumn, TDatabaseIcon iIcon) {
    const QVariant value = Cell(iNode, iColumn, Qt::DecorationRole);
    return value.canConvert<QPixmap>() &&
           value.value<QPixmap>().toImage() == gui::DatabaseIcon(iIcon).toImage();
  }
  // Reads the top-level rows only, in the order in which the model presents them.
  std::vector<std::string> ShownTitles() {
    std::vector<std::string> titles;
    for (int row = 0; row < View->model()->rowCount(); ++row)
      titles.push_back(View->model()->index(row, colTitle).data().toString().toStdString());
    return titles;
  }

  // The hour keeps the times a test gives its entries instead of calculating them.
  void UseGivenTimes() { Hour = MakeRef<TGivenTimesPlaylist>(Host.Data(), Own); }
  // Gives the entries start times three minutes apart; entry iLate waits for its fixed time after a
  // gap of 95 seconds.
  void LateStart(int iLate) {
    // Entry 0 starts at 12:00:00, entry 1 at 0.5 + 180/86400, which is 12:03:00, and entry 3 at
    // 12:09:00. The entries must already be in Hour, as the loop runs over its present count.
    for (int i = 0; i < Hour->GetCount(); ++i) Hour->GetMetadata(i)->SetStartTime(sttCalculated, kNoon + i * 180 * kSecond);
    Hour->GetMetadata(iLate)->SetStatusFlags({pisfFixedStartWait});
    Hour->GetMetadata(iLate)->SetCalculatedDuration(cdtUnderrun, 95);
  }
  // Looks among the top-level rows only and gives null when there is no underrun, so callers
  // assert the result before using it.
  TListTreeNode* UnderrunRow() {
    for (const auto& child : View->RootNode()->Children)
      if (child->Kind == gui::kTextUnderrunNodeKind) return child.get();
    return nullptr;
  }

  // The unique ID of the connected database; entries carrying it count as the database's own, any
  // other ID makes them foreign.
  std::string Own;
  TRef<TDatabasePlaylist> Hour;
  // Owned by the fixture and deleted in TearDown; null until Make has run.
  TDBMainTextPlaylistTreeView* View = nullptr;
};

// Foreign is marked customized as well, which shows that the foreign image takes precedence over
// the customized one. Inside belongs to this database, yet gets the empty image in both columns
// because it is nested in a container.
TEST_F(DBTextPlaylistView, TheImagesOfTheRowsSayWhereTheirEntriesComeFrom) {
  Add(Entry("Foreign", "TarvokDB:elsewhere", true));
  Add(Entry("Customized", Own, true));
  Add(Entry("Original", Own));
  TRef<IContainerPlaylistItem> block = CreateContainerPlaylistItem(Host.Data());
  block->SetTitle("Block");
  block->SetDatabase(Own);
  block->GetPlaylist()->Add(TRef<IInterface>(Entry("Inside", Own).Get()));
  Hour->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(block.Get())));
  Make();
  View->Resync();
  View->expandAll();
  struct TCase {
    const char* Title;
    int Column;
    TDatabaseIcon Icon;
  };
  for (const TCase& c : {TCase{"Foreign", colNumber, gui::diForeignItem}, TCase{"Customized", colNumber, gui::diCustomizedItem},
                         TCase{"Original", colNumber, gui::diOriginalItem}, TCase{"Block", colNumber, gui::diOriginalItem},
                         TCase{"Inside", colNumber, gui::diEmpty}, TCase{"Inside", colTime, gui::diEmpty}}) {
    SCOPED_TRACE(std::string(c.Title) + " " + std::to_string(c.Column));
    TListTreeNode* node = Node(c.Title);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(Shows(node, c.Column, c.Icon));
  }
  EXPECT_FALSE(Shows(Node("Original"), colTime, gui::diEmpty)) << "a top-level entry shows its timing";
}

TEST_F(DBTextPlaylistView, AnUnderrunRowShowsItsImageAndFixedTimesAreBold) {
  UseGivenTimes();
  Add(Entry("Song", Own));
  Add(Entry("Top of the hour", Own, false, timHard));
  Add(Entry("Around noon", Own, false, timSoft));
  LateStart(1);
  Make();
  TListTreeNode* underrun = UnderrunRow();
  ASSERT_NE(underrun, nullptr);
  EXPECT_TRUE(Shows(underrun, colTime, gui::diUnderrun));
  EXPECT_TRUE(Shows(underrun, colTitle, gui::diEmpty));
  // A cell that supplies no font at all counts as not bold, so the negative checks hold with or
  // without a font for the cell.
  const auto bold = [&](const char* iTitle, int iColumn) {
    const QVariant font = Cell(Node(iTitle), iColumn, Qt::FontRole);
    return font.canConvert<QFont>() && font.value<QFont>().bold();
  };
  EXPECT_TRUE(bold("Top of the hour", colTime));
  EXPECT_TRUE(bold("Around noon", colTime));
  EXPECT_FALSE(bold("Song", colTime));
  EXPECT_FALSE(bold("Top of the hour", colTitle)) << "only the time";
}

// Both dialogs are closed with OK, so the difference in the customized flags comes from the
// database of the entry and not from how the dialog ended.
TEST_F(DBTextPlaylistView, OKInThePropertiesCustomizesOnlyEntriesOfThisDatabase) {
  Add(Entry("Own", Own));
  Add(Entry("Foreign", "TarvokDB:elsewhere"));
  auto* view = Make<TAcceptingView>();
  view->show();
  EXPECT_EQ(view->PropertiesItem()->text().toStdString(), "Customize Properties...");
  for (const char* title : {"Own", "Foreign"}) {
    view->setCurrentIndex(view->RowOfNode(Node(title)));
    // Returns only after the dialog has closed, which TAcceptingView sees to; the next title is
    // therefore handled with no dialog left open.
    view->PopupPropertiesClick();
  }
  EXPECT_TRUE(Hour->GetItem(0)->GetCustomized());
  EXPECT_TRUE(Shows(Node("Own"), colNumber, gui::diCustomizedItem));
  EXPECT_FALSE(Hour->GetItem(1)->GetCustomized());
}

TEST_F(DBTextPlaylistView, AnEditInPlaceCustomizesTheTopLevelEntryHoldingTheRow) {
  TRef<IContainerPlaylistItem> block = CreateContainerPlaylistItem(Host.Data());
  block->SetTitle("Block");
  block->SetDatabase(Own);
  TRef<IPlaylistItem> inside = Entry("Inside", Own);
  block->GetPlaylist()->Add(TRef<IInterface>(inside.Get()));
  Hour->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(block.Get())));
  Add(Entry("Untouched", Own));
  auto* view = Make<TEditableTitleView>();
  view->show();
  view->expandAll();
  const QModelIndex cell = view->RowOfNode(Node("Inside"), colTitle);
  view->setCurrentIndex(cell);
  view->edit(cell);
  // An open cell editor is a child of the viewport, so the line edit can be found there; null
  // would mean that the cell refused editing.
  auto* editor = view->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText("Renamed");
  QTest::keyClick(editor, Qt::Key_Return);
  // The item delegate commits after Return through the event loop, not within the key press, so
  // the new title has to be waited for.
  EXPECT_TRUE(WaitUntil([&] { return inside->GetTitle() == "Renamed"; }));
  EXPECT_TRUE(block->GetCustomized()) << "the entry of the playlist that holds the edited row";
  EXPECT_FALSE(Hour->GetItem(1)->GetCustomized());
}

TEST_F(DBTextPlaylistView, ADoubleClickGoesToTheColumnEventWhenOneIsSet) {
  Add(Entry("Own", Own));
  // Should a double click open the properties after all, this view would accept them and the entry
  // would become customized, so the last check fails instead of the test hanging.
  auto* view = Make<TAcceptingView>();
  view->show();
  std::vector<int> columns;
  view->OnColumnDblClick = [&](gui::TDBTextPlaylistTreeView*, int iColumn) { columns.push_back(iColumn); };
  const QRect cell = view->visualRect(view->RowOfNode(Node("Own"), colTitle));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(columns, std::vector<int>{colTitle});
  EXPECT_FALSE(Hour->GetItem(0)->GetCustomized()) << "no properties dialog was opened";
}

TEST_F(DBTextPlaylistView, AHeaderClickKeepsThePlaylistOrder) {
  // B, C, A is neither ascending nor descending, so a sort by title in either direction would
  // change what ShownTitles returns.
  for (const char* title : {"B", "C", "A"}) Add(Entry(title, Own));
  Make();
  View->show();
  // Sorting is switched on explicitly, to show that the order stays fixed even with that option
  // set.
  View->SetPlaylistOptions(View->PlaylistOptions() | gui::TTextPlaylistTreeViewOptions{poSorting});
  const QPoint title(View->header()->sectionViewportPosition(colTitle) + 5, 5);
  QTest::mouseClick(View->header()->viewport(), Qt::LeftButton, {}, title);
  EXPECT_EQ(ShownTitles(), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_FALSE(View->isSortingEnabled());
}

// The sections are merged value by value: FontSize stands in both and 13 from DatabasePlaylist
// replaces 15, while FontName stands only in Database and is kept. The settings are written before
// Make so that the new view finds them.
TEST_F(DBTextPlaylistView, TheSkinChoosesTheFontTheLaterSectionWinning) {
  Host.Config().WriteString("skin", "Database", "FontSize", "15");
  Host.Config().WriteString("skin", "Database", "FontName", "DejaVu Serif");
  Host.Config().WriteString("skin", "DatabasePlaylist", "FontSize", "13");
  Make();
  EXPECT_EQ(View->font().pointSize(), 13);
  EXPECT_EQ(View->font().family().toStdString(), "DejaVu Serif");
}

TEST_F(DBTextPlaylistView, AnAttributeColumnShowsADateInTheUsersFormat) {
  TRef<IPlaylistItem> item = Entry("Song", Own);
  item->GetAttributes()->SetValue("Recorded", "2024-05-01");
  Add(item);
  Add(Entry("Without", Own));
  Make();
  const int column = View->FirstAttributeColumn();
  EXPECT_EQ(View->model()->headerData(column, Qt::Horizontal).toString().toStdString(), "Recorded");
  EXPECT_TRUE(View->header()->isSectionHidden(column)) << "attribute columns are chosen by the user";
  EXPECT_FALSE(View->header()->isSectionHidden(colID));
  EXPECT_FALSE(View->header()->isSectionHidden(colExternalID));
  // Day 45413, counted from 30 December 1899, is 1 May 2024, the date stored as text above. The
  // expected text comes from the same formatter, so the check does not depend on the date format
  // of the machine.
  EXPECT_EQ(Cell(Node("Song"), column, Qt::DisplayRole).toString().toStdString(), FormatDateTime("ddddd", 45413.0));
  EXPECT_EQ(Cell(Node("Without"), column, Qt::DisplayRole).toString().toStdString(), "");
}

TEST_F(DBTextPlaylistView, TheMixEditorEntriesExistOnlyWithTheModule) {
  for (const char* title : {"A", "B"}) Add(Entry(title, Own));
  Make();
  EXPECT_EQ(View->MixEditorSelectionItem(), nullptr);
  for (QAction* action : View->PopupMenu()->actions())
    EXPECT_FALSE(action->text().contains("Mix Editor")) << action->text().toStdString();

  // A plain string list serves as the module; here it is enough that an interface is set for the
  // entries to appear.
  View->SetMixEditorModule(TRef<IInterface>(NewStrings().Get()));
  std::vector<std::pair<int, bool>> calls;
  View->OnMixEditor = [&](TDBMainTextPlaylistTreeView*, const TRef<IPlaylist>& iItems, bool iZoom) {
    calls.emplace_back(iItems->GetCount(), iZoom);
  };
  View->setCurrentIndex(View->RowOfNode(Node("A")));
  // Emitted by hand so that the entries are adjusted to the current row without opening the menu,
  // which would block the test.
  emit View->PopupMenu()->aboutToShow();
  EXPECT_EQ(View->PopupMenu()->actions().front(), View->MixEditorThisAndPreviousItem());
  EXPECT_FALSE(View->MixEditorThisAndPreviousItem()->isVisible()) << "A has no previous entry";
  EXPECT_TRUE(View->MixEditorThisAndNextItem()->isVisible());
  EXPECT_TRUE(View->MixEditorSelectionItem()->isVisible());
  View->MixEditorThisAndNextItem()->trigger();
  View->MixEditorSelectionItem()->trigger();
  // This and next passes A and B with zoom, giving {2, true}; the selection is A alone without
  // zoom, giving {1, false}.
  EXPECT_EQ(calls, (std::vector<std::pair<int, bool>>{{2, true}, {1, false}}));
}

TEST_F(DBTextPlaylistView, ScreenshotOfForeignCustomizedFixedAndUnderrunRows) {
  test::TFixedFont font;
  Host.Config().WriteString(ccGUI, "General", "ClockFormat", "hh:nn:ss");
  UseGivenTimes();
  Add(Entry("Morning song", Own));
  Add(Entry("Syndicated news", "TarvokDB:network", false));
  Add(Entry("Edited jingle", Own, true));
  Add(Entry("Top of the hour", Own, false, timHard));
  Add(Entry("Weather", Own));
  // Index 3 is Top of the hour, so the entries must have been added in this order beforehand.
  LateStart(3);
  Make();
  ASSERT_NE(UnderrunRow(), nullptr);
  View->show();
  // The condition is never true, so events are processed for the whole period and the view can
  // finish painting.
  test::ProcessEventsUntil([] { return false; }, 200);
  const fs::path shot = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui" / "db_text_playlist_view.png";
  // Saving a pixmap does not create missing folders, so they are made first.
  fs::create_directories(shot.parent_path());
  // Only the writing of the picture is checked; its content is not compared with anything.
  EXPECT_TRUE(View->grab().save(QString::fromStdString(shot.string()), "PNG"));
}

}  // namespace
}  // namespace tarvok
