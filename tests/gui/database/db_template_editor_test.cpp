// Tests of the hour-template editor and the template item dialogs, over a schema-22 SQLite library:
// the rows with their underrun rows and heights, the cells, the in-place editors, new-item drops,
// the viewer's rights, the dialog's OK, import and export, the choice of item dialog and the dialogs.
#include "gui/database/db_template_editor.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "database_gui_fixture.h"
#include "test_util.h"
#include "gui/base/file_dialogs.h"
#include "gui/database/db_template_item_dialogs.h"
#include "scheduler/advertising_item.h"
#include "scheduler/db_template.h"
#include "scheduler/db_template_library_items.h"
#include "scheduler/dummy_template_items.h"
#include "scheduler/region_container_template_item.h"
#include "scheduler/sub_playlist_template_items.h"
#include "services/module.h"

namespace tarvok::test {
namespace {

using gui::TDBAdminTemplateEditForm;
using gui::TDBTemplateTreeView;
using gui::TEditDBTemplateForm;

// Gives a factory what the editor needs: the template class, the item classes, then the dialogs
// and the module registrations. The dialog installer takes no factory, so ioFactory reaches the
// modules' registrations only in the loop after it. The new-item buttons follow the factory's
// order, so tests look classes up by ID rather than by position.
void RegisterTemplateClasses(IFactory& ioFactory) {
  ioFactory.RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
  RegisterLibraryDBTemplateItems(ioFactory);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TDummyDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TStartOfHourDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TEndOfHourDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TSubPlaylistContainerDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TNextFromSubPlaylistDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TAllFromSubPlaylistDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TRegionContainerDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TAdvertisingDBTemplateItem>(), 0);
  gui::InstallDBTemplateItemDialogs();
  for (const char* module : {"DBLite", "DBPro", "DBAdvertising", "Regions"}) RunModuleRegistrations(module, ioFactory);
}

// A connection to the same library whose user may only look.
class TViewerConnection : public TOpsConnection {
 public:
  using TOpsConnection::TOpsConnection;
  // The editor takes the user's rights from the connection it is given, so overriding this one
  // answer is enough to open it read-only.
  TDBUserLevel GetUserLevel() override { return ulDJ; }
};

// How an item of a test template is made.
struct TItemSpec {
  // The order of these fields is part of the tests: specs are written as positional braces such as
  // {"Dummy", 60, timHard, 1200}, so a new field belongs at the end.
  std::string Class;
  double Duration = 0;
  TTiming Timing = timNormal;
  // Seconds from the start of the hour. NewTemplate divides by 86400 because the item stores a
  // fraction of a day: 1200 (20 minutes past) becomes about 0.0139.
  double FixSeconds = 0;
  // Runs after the common values are set and before the item joins the template, so it can set
  // class-specific fields or override the common ones. Null means there is nothing more to set.
  std::function<void(const TRef<IDBTemplateItem>&)> Setup = nullptr;
};

// Each test gets a library with one known folder and three sub-playlists, and builds its template
// in memory with NewTemplate. NewEditor then opens the real form on it, and the tests read the
// tree or call the form's methods directly.
class DBTemplateEditorTest : public DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    RegisterTemplateClasses(*Host.Instance->GetFactory());
    PopID = DB->CreateFolder("Pop", "");
    // With the entry at index 0 these make three sub-playlists, indices 0 to 2. The tests rely on
    // that when they use 3, 5 or 7 as an index past the list.
    Peer("INSERT INTO subplaylists (idx, name, groupname, target_duration) VALUES (1, 'News', '', 600), "
         "(2, 'Talk', '', 900)");
  }
  void TearDown() override {
    // Test providers capture locals of the test body by reference, so the provider must not
    // outlive the test that set it.
    gui::SetFileDialogProvider(nullptr);
    DatabaseGuiTest::TearDown();
  }

  // Items come from the factory of Host, even in the region test, which opens its dialog with the
  // data of a second host.
  TRef<IDBTemplateItem> NewItem(const std::string& iClass) {
    return Supports<IDBTemplateItem>(
        Host.Instance->GetFactory()->CreateObjectByClassID(IDBTemplateItem::IID, iClass));
  }
  // Every value is set before Add, so the template gets finished items. Items keep the order of
  // the list, which lets tests address them by their position in it.
  TRef<IDBTemplate> NewTemplate(const std::vector<TItemSpec>& iItems, const std::string& iName = "Morning") {
    TRef<IDBTemplate> hour(MakeRef<TDBTemplate>(Host.Data(), true).Get());
    hour->SetName(iName);
    for (const TItemSpec& spec : iItems) {
      TRef<IDBTemplateItem> item = NewItem(spec.Class);
      item->SetDuration(spec.Duration);
      item->SetTiming(spec.Timing);
      item->SetFixTime(spec.FixSeconds / 86400.0);
      if (spec.Setup) spec.Setup(item);
      hour->Add(TRef<IInterface>(item.Get()));
    }
    return hour;
  }
  // Opens and shows the editor, on the fixture's connection unless another is given. It returns
  // only after the lists have loaded, because cells and boxes need the folder and sub-playlist
  // names. EXPECT is used here because a failing ASSERT returns without a value, which a function
  // with a result cannot do.
  std::unique_ptr<TDBAdminTemplateEditForm> NewEditor(const TRef<IDBTemplate>& iTemplate,
                                                      const TRef<IDBConnection>& iDatabase = nullptr) {
    std::unique_ptr<TDBAdminTemplateEditForm> form(gui::MakeForm<TDBAdminTemplateEditForm>(
        nullptr, iTemplate, iDatabase ? iDatabase : Connection(), Host.Data()));
    TDBTemplateTreeView* tree = form->EditForm()->TemplateTreeView();
    EXPECT_TRUE(WaitUntil([tree] { return tree->ListsLoaded(); }));
    // A fixed size, a shown window and one round of events give the tree real geometry; row
    // rectangles and in-place editors depend on it.
    form->resize(900, 700);
    form->show();
    QApplication::processEvents();
    return form;
  }
  static TDBTemplateTreeView* Tree(TDBAdminTemplateEditForm& iForm) { return iForm.EditForm()->TemplateTreeView(); }
  // Flattens each top-level row to "time|duration|type", so one comparison covers the order, the
  // times and the presence of underrun rows. Underrun rows count as rows here, so a row number can
  // be higher than the item's index in the template.
  static std::vector<std::string> RowTexts(TDBTemplateTreeView* iTree) {
    std::vector<std::string> rows;
    for (int r = 0; r < iTree->model()->rowCount(); ++r) {
      const QModelIndex row = iTree->model()->index(r, 0);
      rows.push_back((iTree->CellText(row, TDBTemplateTreeView::colTime) + "|" + iTree->CellText(row, TDBTemplateTreeView::colDuration) + "|" +
                      iTree->CellText(row, TDBTemplateTreeView::colType))
                         .toStdString());
    }
    return rows;
  }
  // Only checks that the picture could be saved; nothing compares its pixels. A later run
  // overwrites the file of the same name.
  static void Screenshot(QWidget* iForm, const std::string& iName) {
    iForm->show();
    QApplication::processEvents();
    const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
  }
  // Runs iCheck on the next modal dialog, then closes it with Cancel.
  static void OnNextDialog(std::function<void(QDialog*)> iCheck) {
    // Call this before the action that opens the dialog: a modal dialog blocks its caller, and the
    // timer fires from the dialog's own event loop. It polls every 10 ms until a modal dialog is
    // active, so the dialog may come late.
    auto* timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, iCheck] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        // Stopped before iCheck runs, so that a check which processes events cannot be entered a
        // second time by the same timer.
        timer->stop();
        iCheck(dialog);
        dialog->reject();
        // The timer is still emitting its signal here, so it is deleted later from the event loop
        // and not on the spot.
        timer->deleteLater();
      }
    });
    timer->start(10);
  }

  // ID of the folder "Pop", which the folder boxes list at index 0; the tests pick that index and
  // expect this ID to be written.
  std::string PopID;
};

// ---- rows ------------------------------------------------------------------------------------------------

TEST_F(DBTemplateEditorTest, UnderrunRowsComeReusedAndGoWithTheGaps) {
  // A: 18:30, B hard at 20:00 (90 s gap), C hard at 40:00 after B's 3 minutes (17 minutes gap).
  TRef<IDBTemplate> hour = NewTemplate({{"Random", 1110}, {"Dummy", 180, timHard, 1200}, {"Dummy", 60, timHard, 2400}});
  auto form = NewEditor(hour);
  TDBTemplateTreeView* tree = Tree(*form);
  EXPECT_EQ(RowTexts(tree), (std::vector<std::string>{"00:00:00|00:18:30|Random item from folder", "00:18:30|00:01:30|Underrun",
                                                      "00:20:00|00:03:00|Dummy", "00:23:00|00:17:00|Underrun",
                                                      "00:40:00|00:01:00|Dummy"}));
  const QModelIndex underrun = tree->model()->index(1, 0);
  EXPECT_TRUE(tree->IsUnderrunRow(underrun));
  EXPECT_EQ(underrun.data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));
  // An underrun row stands for the item after the gap: row 1 leads to item 1, the dummy fixed at
  // 20:00.
  EXPECT_EQ(tree->GetItemOfNode(underrun).Get(), hour->GetItem(1).Get());

  // A smaller gap keeps the same row.
  const QPersistentModelIndex kept(underrun);
  // 1150 s end at 19:10, which leaves 50 s before 20:00. The tree follows the change through
  // events, hence the wait. The persistent index tells an updated row from a replaced one, since
  // removing the row would make it invalid.
  hour->GetItem(0)->SetDuration(1150);
  ASSERT_TRUE(WaitUntil([tree] { return tree->CellText(tree->model()->index(1, 0), TDBTemplateTreeView::colDuration) == "00:00:50"; }));
  EXPECT_TRUE(kept.isValid());
  EXPECT_EQ(kept.row(), 1);

  // The first gap closes: its row goes, the second stays.
  hour->GetItem(0)->SetDuration(1200);
  // 1200 s end exactly at 20:00, so the gap is zero and five rows become four. The 17 minutes
  // after B do not change, because B starts at its fixed time in both cases.
  ASSERT_TRUE(WaitUntil([tree] { return tree->model()->rowCount() == 4; }));
  EXPECT_EQ(RowTexts(tree), (std::vector<std::string>{"00:00:00|00:20:00|Random item from folder", "00:20:00|00:03:00|Dummy",
                                                      "00:23:00|00:17:00|Underrun", "00:40:00|00:01:00|Dummy"}));
}

// The first half pins the height scale, the second how an item that no longer fits is shown.
TEST_F(DBTemplateEditorTest, RowHeightsFollowDurationAndOverflowShowsADash) {
  TRef<IDBTemplate> hour = NewTemplate({{"Random", 180}, {"Random", 600}, {"Random", 3600}});
  auto form = NewEditor(hour);
  TDBTemplateTreeView* tree = Tree(*form);
  // Forces the layout now, so that visualRect below does not read rectangles from before the rows
  // had their heights.
  tree->doItemsLayout();
  // The two longer rows grow by one pixel per ten seconds: 600 s give 60 and 3600 s give 360. At
  // that rate 180 s would give 18, but the row is 24 high, so short items keep a readable height.
  const int heights[] = {24, 60, 360};
  for (int r = 0; r < 3; ++r) EXPECT_EQ(tree->visualRect(tree->model()->index(r, 0)).height(), heights[r]) << r;

  // B starts after the fixed time of C: it overflows.
  TRef<IDBTemplate> overflow = NewTemplate({{"Random", 1500}, {"Random", 100}, {"Dummy", 60, timHard, 1200}});
  auto second = NewEditor(overflow);
  TDBTemplateTreeView* view = Tree(*second);
  // Checks the template's own flag first, so a failure shows whether the calculation or the
  // display is wrong.
  ASSERT_TRUE(overflow->GetMetadata(1)->GetStatusFlags().Contains(tisfOverflow));
  const QModelIndex row = view->model()->index(1, 0);
  EXPECT_EQ(view->CellText(row, TDBTemplateTreeView::colTime), "-");
  EXPECT_EQ(view->CellText(row, TDBTemplateTreeView::colDuration), "00:00:00");
}

// ---- cells -----------------------------------------------------------------------------------------------

TEST_F(DBTemplateEditorTest, FolderItemBlockAndFilterCells) {
  const std::string songID = AddItem("Summer Song");
  // Set before the editor opens, because the block names belong to the lists it loads at the
  // start.
  Connection()->SetStationConfigValue("AdvertisingConfig", R"({"Blocks": [{"Name": "Early"}, {"Name": "Morning"}]})");
  // The attributes are stored one per line; the filter cell shows the same pairs on one line,
  // joined with a comma.
  auto filters = [](const TRef<IDBTemplateItem>& iItem) {
    Supports<IBaseRandomDBTemplateItem>(iItem)->GetAttributes()->SetText("Genre=Pop\nEra=80s");
  };
  struct TCase {
    TItemSpec Item;
    std::string Folder, Filter;
  };
  // The expected texts cover known and unknown references. Folder "999" and sub-playlist 5 do not
  // exist and show "?". An item type, once set, comes first in the filter cell. Advertising blocks
  // count from 1, so block 2 is the second configured name, "Morning", while a music block has
  // only its number.
  const std::vector<TCase> cases = {
      {{"Random", 60, timNormal, 0, [&](auto& i) { filters(i); Supports<IBaseRandomDBTemplateItem>(i)->SetFolder(PopID); }},
       "Pop", "Genre=Pop, Era=80s"},
      {{"Random", 60, timNormal, 0,
        [&](auto& i) {
          filters(i);
          Supports<IBaseRandomDBTemplateItem>(i)->SetItemType(pitJingle);
          Supports<IBaseRandomDBTemplateItem>(i)->SetFolder("999");
        }},
       "?", "Type=" + TEnum<TPlaylistItemType>::ToCaption(pitJingle) + ", Genre=Pop, Era=80s"},
      {{"NextFromSubPlaylist", 60, timNormal, 0, [](auto& i) { Supports<ISubPlaylistDBTemplateItem>(i)->SetSubPlaylist(5); }},
       "?", ""},
      {{"NextFromSubPlaylist", 60, timNormal, 0, [](auto& i) { Supports<ISubPlaylistDBTemplateItem>(i)->SetSubPlaylist(2); }},
       "Talk", ""},
      {{"MusicBlock", 60, timNormal, 0, [](auto& i) { i->SetField("Block", Variant(int32_t(3))); }}, "Block 3", ""},
      {{"Advertising", 60, timNormal, 0, [](auto& i) { i->SetField("Block", Variant(int32_t(2))); }}, "2: Morning", ""},
      {{"Dummy", 60, timNormal, 0, [](auto& i) { i->SetField("ItemTitle", Variant("Station ID")); }}, "Station ID", ""},
      {{"Specific", 60, timNormal, 0, [&](auto& i) { Supports<ISpecificDBTemplateItem>(i)->SetItem(songID); }},
       songID + ": Summer Song", ""},
  };
  // No item has a fixed time, so no underrun row comes in between and row r shows case r.
  std::vector<TItemSpec> specs;
  for (const TCase& c : cases) specs.push_back(c.Item);
  auto form = NewEditor(NewTemplate(specs));
  TDBTemplateTreeView* tree = Tree(*form);
  for (size_t r = 0; r < cases.size(); ++r) {
    const QModelIndex row = tree->model()->index(static_cast<int>(r), 0);
    // A specific item shows its ID until the worker has its caption.
    ASSERT_TRUE(WaitUntil([&] { return tree->CellText(row, TDBTemplateTreeView::colFolderCategory).toStdString() == cases[r].Folder; }))
        << r << ": " << tree->CellText(row, TDBTemplateTreeView::colFolderCategory).toStdString();
    EXPECT_EQ(tree->CellText(row, TDBTemplateTreeView::colFilters).toStdString(), cases[r].Filter) << r;
    // The number column counts from 1, so row 0 shows "1".
    EXPECT_EQ(tree->CellText(row, TDBTemplateTreeView::colNumber).toStdString(), std::to_string(r + 1));
  }
}

// Guards against a box that writes back whatever it happens to display. Items 0 and 1 point to
// entries that do not exist, so any unwanted write would change their values.
TEST_F(DBTemplateEditorTest, InPlaceEditorsPickOnlyWhatTheUserChose) {
  TRef<IDBTemplate> hour = NewTemplate(
      {{"NextFromSubPlaylist", 60, timNormal, 0, [](auto& i) { Supports<ISubPlaylistDBTemplateItem>(i)->SetSubPlaylist(5); }},
       {"Random", 60, timNormal, 0, [](auto& i) { Supports<IBaseRandomDBTemplateItem>(i)->SetFolder("999"); }},
       {"Dummy", 60}});
  auto form = NewEditor(hour);
  TDBTemplateTreeView* tree = Tree(*form);
  // Selecting the cell opens its box; an index past the list selects nothing.
  tree->setCurrentIndex(tree->model()->index(0, TDBTemplateTreeView::colFolderCategory));
  // The editor opens from the event loop after the cell becomes current, so it is not there right
  // after setCurrentIndex.
  ASSERT_TRUE(WaitUntil([tree] { return tree->CellEditor() != nullptr; }));
  auto* box = qobject_cast<QComboBox*>(tree->CellEditor());
  ASSERT_NE(box, nullptr);
  // Just the three sub-playlists, with no extra entry for an unknown one; index 5 therefore shows
  // as no selection (-1).
  EXPECT_EQ(box->count(), 3);
  EXPECT_EQ(box->currentIndex(), -1);
  // Passing through changes nothing.
  tree->setCurrentIndex(tree->model()->index(1, TDBTemplateTreeView::colFolderCategory));
  // Waits for a different editor and not just for any, since the old box may still be in place at
  // first. The old box is compared by address only and not read again.
  ASSERT_TRUE(WaitUntil([tree, box] { return tree->CellEditor() != nullptr && tree->CellEditor() != box; }));
  EXPECT_EQ(Supports<ISubPlaylistDBTemplateItem>(hour->GetItem(0))->GetSubPlaylist(), 5);
  // The folder box shows the last entry for an unknown folder; that is kept until the user picks.
  auto* folders = qobject_cast<QComboBox*>(tree->CellEditor());
  ASSERT_NE(folders, nullptr);
  // Ends the edit with the box untouched, the moment at which a value shown but not chosen could
  // be written by mistake.
  tree->EndCellEdit();
  EXPECT_EQ(Supports<IBaseRandomDBTemplateItem>(hour->GetItem(1))->GetFolder(), "999");
  // A picked entry is written.
  ASSERT_TRUE(tree->EditCell(tree->model()->index(1, TDBTemplateTreeView::colFolderCategory)));
  folders = qobject_cast<QComboBox*>(tree->CellEditor());
  folders->setCurrentIndex(0);
  // Qt emits activated only when a user picks an entry, not on setCurrentIndex. The test sends it
  // by hand, because this signal marks the entry as chosen.
  emit folders->activated(0);
  tree->EndCellEdit();
  EXPECT_EQ(Supports<IBaseRandomDBTemplateItem>(hour->GetItem(1))->GetFolder(), PopID);
  // A dummy has no editor.
  EXPECT_FALSE(tree->EditCell(tree->model()->index(2, TDBTemplateTreeView::colFolderCategory)));
}

// ---- new items, rights, OK ---------------------------------------------------------------------------------

TEST_F(DBTemplateEditorTest, NewItemButtonsAppendBelowTheLastRowAndInsertOnARow) {
  // Three items without fixed times, so row numbers and item indices are the same in this test.
  TRef<IDBTemplate> hour = NewTemplate({{"Dummy", 60}, {"Dummy", 60}, {"Dummy", 60}});
  auto form = NewEditor(hour);
  TEditDBTemplateForm* page = form->EditForm();
  TDBTemplateTreeView* tree = Tree(*form);
  gui::TDBTemplateNewItemButtons* buttons = page->NewItemButtons();
  // One button per class, in the factory's order, in the class colour.
  const std::vector<TRef<IFactoryClass>>& classes = page->AddClasses();
  ASSERT_EQ(buttons->Buttons().size(), classes.size());
  EXPECT_EQ(buttons->Buttons()[0]->text().toStdString(), classes[0]->GetClassDescription());
  EXPECT_NE(buttons->Buttons()[0]->styleSheet().indexOf("background-color"), -1);
  // A click alone adds nothing.
  QTest::mouseClick(buttons->Buttons()[0], Qt::LeftButton);
  // A button is only the start of a drag; the item is created on the drop.
  EXPECT_EQ(hour->GetCount(), 3);

  // Looked up by class ID, since the position depends on the order of registration.
  const int advertising = static_cast<int>(
      std::find_if(classes.begin(), classes.end(), [](auto& c) { return c->GetClassID() == "Advertising"; }) -
      classes.begin());
  // Sets which class the drag carries, in place of a real mouse drag. The drop reads it from the
  // buttons, so it must be set before DragOver and DragDrop.
  buttons->SetDragIndex(advertising);
  ASSERT_TRUE(tree->DragOver(buttons, QModelIndex()));
  // Without a row under the mouse the item goes to the end: three items become four and the new
  // one has index 3.
  tree->DragDrop(buttons, QModelIndex(), gui::TDropMode::Nowhere);
  ASSERT_EQ(hour->GetCount(), 4);
  EXPECT_NE(Supports<IAdvertisingDBTemplateItem>(hour->GetItem(3)), nullptr);
  // On a row the new item takes that row's place and pushes the rest down. Index 2 held a dummy
  // until now, so finding an advertising item there proves the insert; the one dropped before
  // moves from 3 to 4.
  tree->DragDrop(buttons, tree->model()->index(2, 0), gui::TDropMode::OnNode);
  ASSERT_EQ(hour->GetCount(), 5);
  EXPECT_NE(Supports<IAdvertisingDBTemplateItem>(hour->GetItem(2)), nullptr);
}

TEST_F(DBTemplateEditorTest, BelowManagerTheEditorOnlyShowsAndExports) {
  // Opens the same library a second time under the lower level, so the fixture's own connection
  // keeps its rights.
  TRef<TViewerConnection> viewer = MakeRef<TViewerConnection>(Host.Data(), Library.ConnectionString());
  viewer->SetActiveSync();
  TRef<IDBConnection> connection(static_cast<IDBConnection*>(viewer.Get()));
  TRef<IDBTemplate> hour = NewTemplate({{"Random", 60}, {"Dummy", 60}});
  auto form = NewEditor(hour, connection);
  TEditDBTemplateForm* page = form->EditForm();
  TDBTemplateTreeView* tree = Tree(*form);
  // Checks each way in separately: the rows, the in-place editor, the actions, OK and the name,
  // and the drop. Export stays enabled because it does not change the template.
  EXPECT_FALSE(tree->model()->index(0, 0).flags().testFlag(Qt::ItemIsEnabled));
  EXPECT_FALSE(tree->EditCell(tree->model()->index(0, TDBTemplateTreeView::colFolderCategory)));
  EXPECT_FALSE(page->AddAction()->isEnabled());
  EXPECT_FALSE(page->RemoveAction()->isEnabled());
  EXPECT_FALSE(page->ConfigureAction()->isEnabled());
  EXPECT_FALSE(page->ImportAction()->isEnabled());
  EXPECT_TRUE(page->ExportAction()->isEnabled());
  EXPECT_FALSE(form->btnOk->isEnabled());
  EXPECT_FALSE(form->edName->isEnabled());
  EXPECT_FALSE(tree->DragOver(page->NewItemButtons(), QModelIndex()));
  // Calls the methods directly, past the disabled actions, to show that they check the rights
  // themselves. The count stays at two.
  page->AddItem(TRef<IInterface>(NewItem("Dummy").Get()));
  page->ConfigureFocusedItem();  // would block in its dialog if it opened one
  EXPECT_EQ(hour->GetCount(), 2);
  // Waits until no worker uses this connection any more before the form and the connection go out
  // of scope.
  EXPECT_TRUE(WaitUntil([&] { return !gui::TDBRequestQueue::WorkerRunning(connection); }));
}

TEST_F(DBTemplateEditorTest, OkNeedsANameAndTheCaptionNamesTheTemplate) {
  TRef<IDBTemplate> hour = NewTemplate({{"Dummy", 60}}, "Drive");
  auto form = NewEditor(hour);
  EXPECT_EQ(form->windowTitle().toStdString(), "Edit Hour Template - Drive");
  // The editor opens on its second tab, not on the one at index 0.
  EXPECT_EQ(form->pcMain->currentIndex(), 1);
  form->edName->clear();
  form->memDescription->setPlainText("Weekdays");
  // An empty name stops OK before anything is written: one message, the form stays open and the
  // template is still "Drive". The description typed above stays in the form, and the second OK
  // saves it.
  form->OkClick();
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text, "You must enter a name.");
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(hour->GetName(), "Drive");
  form->edName->setText("Drive Time");
  form->OkClick();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(hour->GetName(), "Drive Time");
  EXPECT_EQ(hour->GetDescription(), "Weekdays");
}

// ---- import and export -------------------------------------------------------------------------------------

TEST_F(DBTemplateEditorTest, ExportThenImportGivesAnEqualTemplate) {
  // The random item ends at 05:00 and the advertising item has the soft time 15:00, which leaves a
  // gap of ten minutes. This gap is the fourth row expected after the import.
  TRef<IDBTemplate> hour = NewTemplate(
      {{"Random", 300, timNormal, 0, [&](auto& i) { Supports<IBaseRandomDBTemplateItem>(i)->SetFolder(PopID); }},
       {"Advertising", 120, timSoft, 900, [](auto& i) { i->SetField("Block", Variant(int32_t(2))); }},
       {"EndOfHour", 0}});
  const std::string file = Host.Path("hour.xml");
  std::vector<std::string> titles;
  // One provider answers both dialogs with the same path, so the import reads just what the export
  // wrote. The recorded titles show that each action asked with its own dialog, in this order.
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
    titles.push_back(iRequest.Title);
    EXPECT_EQ(iRequest.Filters.front(), "XML file (*.xml)");
    return gui::TFileDialogAnswer{true, {file}, 1};
  });
  {
    // The first editor lives only in this block, so it is gone before the file is checked and
    // loaded into another template.
    auto form = NewEditor(hour);
    form->EditForm()->Export();
  }
  // A separate parser checks that the file is well-formed; reading it back with the program's own
  // code would not show that.
  TProgramResult lint = RunProgram({"xmllint", "--noout", file});
  ASSERT_TRUE(lint.started) << "xmllint is missing: scripts/install-deps installs libxml2-utils";
  EXPECT_EQ(lint.exitCode, 0) << lint.err;

  // Starts with another item and another name, so the checks can tell what the import replaces
  // (the items) from what it keeps (the name).
  TRef<IDBTemplate> fresh = NewTemplate({{"Dummy", 60}}, "Fresh");
  auto form = NewEditor(fresh);
  form->EditForm()->Import();
  EXPECT_EQ(titles, (std::vector<std::string>{"Save Hour Template", "Load Hour Template"}));
  EXPECT_TRUE(Dialogs.empty());
  ASSERT_EQ(fresh->GetCount(), 3);
  EXPECT_EQ(fresh->GetName(), "Fresh");
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(Supports<ISerializable>(fresh->GetItem(i))->Equals(Supports<ISerializable>(hour->GetItem(i)))) << i;
  // The three items and the gap before the fixed time.
  ASSERT_TRUE(WaitUntil([&] { return Tree(*form)->model()->rowCount() == 4; }))
      << testing::PrintToString(RowTexts(Tree(*form)));
}

TEST_F(DBTemplateEditorTest, ABrokenOrUnknownClassFileLeavesTheTemplate) {
  const std::string broken = Host.Path("broken.xml");
  const std::string unknown = Host.Path("unknown.xml");
  // The first file breaks off inside a tag. The second is well-formed and has a valid item before
  // the unknown class, so it shows whether an import that fails halfway leaves anything behind.
  WriteFile(broken, "<DBTemplate Name=\"x\"><DBTemplateItem Class=\"Dummy\"");
  WriteFile(unknown, "<DBTemplate Name=\"x\"><DBTemplateItem Class=\"Dummy\"/><DBTemplateItem Class=\"Nope\"/>"
                     "</DBTemplate>");
  TRef<IDBTemplate> hour = NewTemplate({{"Random", 60}, {"Dummy", 30}});
  // The whole template as text, so that a change to any item or to the name shows up in one
  // comparison.
  const std::string before = hour->GetXML(false);
  auto form = NewEditor(hour);
  for (const std::string& file : {broken, unknown}) {
    // Set anew in each pass, because the lambda refers to the file of that pass.
    gui::SetFileDialogProvider([&](const gui::TFileDialogRequest&) { return gui::TFileDialogAnswer{true, {file}, 1}; });
    Dialogs.clear();
    form->EditForm()->Import();
    ASSERT_EQ(Dialogs.size(), 1u) << file;
    // Finding the text at position 0 means "starts with". Only the part with the file name is
    // fixed; the reason after it may vary between the two failures.
    EXPECT_EQ(Dialogs[0].Text.rfind("Error loading " + file + ": ", 0), 0u) << Dialogs[0].Text;
    EXPECT_EQ(hour->GetXML(false), before);
  }
}

// ---- the item dialogs ----------------------------------------------------------------------------------------

TEST_F(DBTemplateEditorTest, EachItemKindOpensItsOwnDialog) {
  IFactory* factory = Host.Instance->GetFactory();
  // Some kinds share a dialog: RandomFill uses the random one and StartOfHour the dummy one.
  // SubPlaylistContainer has its own, apart from the one for NextFromSubPlaylist.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Random", "RandomDBTemplateItemConfigForm"},
      {"RandomFill", "RandomDBTemplateItemConfigForm"},
      {"Specific", "SpecificDBTemplateItemConfigForm"},
      {"Dummy", "DummyDBTemplateItemConfigForm"},
      {"StartOfHour", "DummyDBTemplateItemConfigForm"},
      {"MusicBlock", "BaseMusicDBTemplateItemConfigForm"},
      {"NextFromSubPlaylist", "BaseSubPlaylistDBTemplateItemConfigForm"},
      {"SubPlaylistContainer", "SubPlaylistContainerDBTemplateItemConfigForm"},
      {"Advertising", "AdvertisingDBTemplateItemConfigForm"},
      {"RegionContainer", "RegionContainerDBTemplateItemConfigForm"},
  };
  for (const auto& [kind, dialog] : cases) {
    TRef<gui::IConfigFormAdapter> adapter = gui::FindConfigFormAdapter(factory, TRef<IInterface>(NewItem(kind).Get()));
    ASSERT_TRUE(adapter) << kind;
    EXPECT_EQ(adapter->GetClassID(), dialog) << kind;
  }
  // Of two dialogs with the same score the first registered wins.
  factory->RegisterClass(gui::IConfigFormAdapter::IID,
                         gui::ConfigFormAdapterOf<gui::TSpecificDBTemplateItemConfigForm>(), 0);
  EXPECT_EQ(gui::FindConfigFormAdapter(factory, TRef<IInterface>(NewItem("Specific").Get()))->GetClassID(),
            "SpecificDBTemplateItemConfigForm");
}

// Opens single item dialogs without the editor around them, with lists read directly instead of by
// the worker. The tests call Save themselves and then read the item.
class ItemDialogTest : public DBTemplateEditorTest {
 protected:
  // Fills the lists again on each call, so a dialog sees the library as it is now. AdConfig is not
  // filled here; a test that needs it sets it before calling Open. Without an instance the
  // fixture's data is used.
  template <class T>
  std::unique_ptr<T> Open(const TRef<IDBTemplateItem>& iItem, const TRef<IInstanceData>& iInstance = nullptr) {
    Data.Database = Connection();
    Data.Folders = DB->GetFolders(true);
    Data.SubPlaylists = DB->GetSubPlaylists();
    Data.Loaded = true;
    return std::unique_ptr<T>(gui::MakeForm<T>(nullptr, &Data, TRef<IInterface>(iItem.Get()),
                                                iInstance ? iInstance : Host.Data()));
  }
  // The dialogs get a pointer to this, so it is a member and outlives the forms that the tests
  // hold as locals.
  gui::TEditDBTemplateData Data;
};

TEST_F(ItemDialogTest, TimingFrameAndOpenerFollowTheirRules) {
  struct TCase {
    TTiming Timing;
    bool FixTime, Frame;
  };
  // A hard time needs a time but no frame, a soft time needs both, and the other timings need
  // neither.
  for (const TCase& c : {TCase{timNormal, false, false}, TCase{timHard, true, false}, TCase{timSoft, true, true},
                         TCase{timBacktimed, false, false}, TCase{timExcluded, false, false}}) {
    TRef<IDBTemplateItem> item = NewItem("Dummy");
    item->SetTiming(c.Timing);
    auto form = Open<gui::TBaseDBTemplateItemConfigForm>(item);
    EXPECT_EQ(form->dtpFixTime->isEnabled(), c.FixTime) << int(c.Timing);
    EXPECT_EQ(form->edFixTimeFrame->isEnabled(), c.Frame) << int(c.Timing);
  }
  TRef<IDBTemplateItem> item = NewItem("Random");
  // "0" as opener and 0 as frame both mean none, so the dialog shows them as empty. 150 s show as
  // 00:02:30.
  item->SetOpener("0");
  item->SetFixTimeFrame(0);
  item->SetDuration(150);
  auto form = Open<gui::TBaseDBTemplateItemConfigForm>(item);
  EXPECT_EQ(form->edFixTimeFrame->text(), "");
  EXPECT_EQ(form->OpenerID(), "");
  EXPECT_EQ(form->dtpDuration->time(), QTime(0, 2, 30));
  form->cbInfinite->setChecked(true);
  EXPECT_FALSE(form->dtpDuration->isEnabled());
  // Changed behind the open dialog: after Save the frame is 0 again, which proves that the empty
  // field is written and not skipped.
  item->SetFixTimeFrame(30);
  form->Save();
  EXPECT_EQ(item->GetOpener(), "");
  EXPECT_EQ(item->GetFixTimeFrame(), 0);
  EXPECT_TRUE(item->GetInfinite());
  // Infinite disables the duration field but does not erase the value, so switching it off again
  // can bring back the 150 s.
  EXPECT_DOUBLE_EQ(item->GetDuration(), 150);
}

TEST_F(ItemDialogTest, RestrictionGridClicks) {
  TRef<IDBTemplateItem> item = NewItem("Dummy");
  // One character per hour, day after day: 7 times 24 makes 168, and the index is day * 24 + hour.
  // Here the first day is allowed and the other six are not.
  item->SetHourRestrictions(std::string(24, '1') + std::string(144, '0'));
  auto form = Open<gui::TBaseDBTemplateItemConfigForm>(item);
  // Reads the grid back in the order of the stored string. Rows are hours and columns 1 to 7 are
  // days, so the day loop has to be the outer one.
  auto checked = [&] {
    std::string cells;
    for (int day = 1; day <= 7; ++day)
      for (int hour = 0; hour < 24; ++hour)
        cells += form->vstRestrictions->item(hour, day)->checkState() == Qt::Checked ? '1' : '0';
    return cells;
  };
  EXPECT_EQ(checked(), std::string(24, '1') + std::string(144, '0'));
  form->pcMain->setCurrentWidget(form->tsRestrictions);
  Screenshot(form.get(), "template_item_restrictions.png");

  // Column 0 stands for the hour on all days. With true the click also clears everything else, so
  // only hour 7 of each day stays checked.
  form->ClickRestrictionCell(7, 0, true);
  std::string only7(168, '0');
  for (int day = 0; day < 7; ++day) only7[size_t(day * 24 + 7)] = '1';
  EXPECT_EQ(checked(), only7);
  // The header of column 0 switches the whole grid: a partly checked grid becomes full, a full one
  // empty, and an empty one full again.
  form->ClickRestrictionHeader(0);
  EXPECT_EQ(checked(), std::string(168, '1'));
  form->ClickRestrictionHeader(0);
  EXPECT_EQ(checked(), std::string(168, '0'));
  form->ClickRestrictionHeader(0);
  form->ClickRestrictionCell(3, 2, false);  // Tuesday 03:00 off
  form->ClickRestrictionCell(5, 0, false);  // hour 5 on all days: all set, so cleared
  form->Save();
  std::string expected(168, '1');
  // Column 2 is the second day, so its hours start at 24 and hour 3 is at index 27.
  expected[24 + 3] = '0';
  for (int day = 0; day < 7; ++day) expected[size_t(day * 24 + 5)] = '0';
  EXPECT_EQ(item->GetHourRestrictions(), expected);
}

TEST_F(ItemDialogTest, RandomDialogFiltersFolderAndType) {
  TRef<IDBTemplateItem> item = NewItem("Random");
  auto random = Supports<IBaseRandomDBTemplateItem>(item);
  random->SetFolder("999");
  random->GetAttributes()->SetText("Mood=Calm");
  auto form = Open<gui::TRandomDBTemplateItemConfigForm>(item);
  // Opened directly, the dialog starts on its general page; a double click on the filter cell
  // leads elsewhere, which another test covers.
  EXPECT_EQ(form->pcMain->currentWidget(), form->tsGeneral);
  // A filter on a non-standard attribute is an extra last row; "(any)" stands for pitUnknown.
  const int rows = form->vstAttributes->topLevelItemCount();
  ASSERT_GE(rows, 1);
  EXPECT_EQ(form->vstAttributes->topLevelItem(rows - 1)->text(0), "Mood");
  EXPECT_EQ(form->vstAttributes->topLevelItem(rows - 1)->text(1), "Calm");
  EXPECT_EQ(form->cbItemType->currentText(), "(any)");
  // Selecting a row asks the worker for the attribute's known values, then edits its filter.
  form->show();
  // The result is dropped on purpose: requests from before this point, such as those of opening
  // the dialog, must not count as an effect of selecting the row.
  Requests();
  form->vstAttributes->setCurrentItem(form->vstAttributes->topLevelItem(rows - 1));
  ASSERT_TRUE(WaitUntil([&] { return form->vstAttributes->viewport()->findChild<QComboBox*>() != nullptr; }));
  const std::vector<std::string> asked = Requests();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "GET /attributevalues/ attribute=Mood"), asked.end())
      << testing::PrintToString(asked);
  // An empty value removes the filter, so after Save the item has no attributes left instead of
  // "Mood" with no text.
  form->SetFilterOfRow(rows - 1, "");
  form->Save();
  EXPECT_EQ(random->GetItemType(), pitUnknown);
  EXPECT_EQ(random->GetFolder(), "999");  // not in the list, and no other entry chosen
  EXPECT_EQ(random->GetAttributes()->GetCount(), 0);
  // Now an entry is chosen, so Save replaces the unknown "999" with the ID of "Pop".
  form->cbFolder->setCurrentIndex(0);
  form->Save();
  EXPECT_EQ(random->GetFolder(), PopID);
}

TEST_F(DBTemplateEditorTest, DoubleClickOnFilterOpensTheRandomDialogOnFilters) {
  TRef<IDBTemplate> hour = NewTemplate({{"Random", 60}, {"Random", 60}});
  auto form = NewEditor(hour);
  TDBTemplateTreeView* tree = Tree(*form);
  // The column decides the page: the filter cell opens the filters, the type cell the general
  // page.
  for (const auto& [column, page] : {std::pair{TDBTemplateTreeView::colFilters, "tsFilters"}, std::pair{TDBTemplateTreeView::colType, "tsGeneral"}}) {
    std::string shown;
    // Set up before the double click, because emitting the signal does not return until the dialog
    // is closed. By then shown is filled, and the reference to it is no longer used.
    OnNextDialog([&shown](QDialog* iDialog) {
      shown = iDialog->findChild<QTabWidget*>("pcMain")->currentWidget()->objectName().toStdString();
    });
    const QModelIndex cell = tree->model()->index(1, column);
    tree->setCurrentIndex(cell);
    emit tree->doubleClicked(cell);
    EXPECT_EQ(shown, page) << column;
  }
}

TEST_F(ItemDialogTest, MusicBlockKeepsItsNumberOnLetters) {
  TRef<IDBTemplateItem> item = NewItem("MusicBlock");
  item->SetField("Block", Variant(int32_t(4)));
  auto form = Open<gui::TBaseMusicDBTemplateItemConfigForm>(item);
  EXPECT_EQ(form->edBlock->text(), "4");
  // Two changes in a row: "7" is taken, "7x" is not a number and leaves the last good value. Save
  // therefore writes 7, not the 4 from loading.
  form->edBlock->setText("7");
  form->edBlock->setText("7x");
  form->Save();
  EXPECT_EQ(item->GetField("Block").AsInt32(), 7);
}

TEST_F(ItemDialogTest, DummyAndSubPlaylistDialogsLoadAndSave) {
  TRef<IDBTemplateItem> dummy = NewItem("Dummy");
  dummy->SetField("ItemTitle", Variant("Station ID"));
  dummy->SetField("ItemType", Variant(int32_t(pitJingle)));
  {
    auto form = Open<gui::TDummyDBTemplateItemConfigForm>(dummy);
    EXPECT_EQ(form->edItemTitle->text(), "Station ID");
    // The index in the box is the value of the item type, so index 0 saves pitUnknown. The caption
    // of that entry is "(not set)" here, but "(any)" in the random dialog.
    EXPECT_EQ(form->cbItemType->currentIndex(), int(pitJingle));
    EXPECT_EQ(form->cbItemType->itemText(0), "(not set)");
    form->edItemArtist->setText("Radio");
    form->cbItemType->setCurrentIndex(0);
    form->Save();
  }
  EXPECT_EQ(dummy->GetField("ItemArtist").AsString(), "Radio");
  EXPECT_EQ(dummy->GetField("ItemType").AsInt32(), int(pitUnknown));

  // Three sub-playlists: index 3 (the count) selects nothing and saves -1.
  TRef<IDBTemplateItem> item = NewItem("SubPlaylistContainer");
  auto container = Supports<ISubPlaylistContainerDBTemplateItem>(item);
  container->SetSubPlaylist(3);
  container->SetTitle("Late News");
  auto form = Open<gui::TSubPlaylistContainerDBTemplateItemConfigForm>(item);
  EXPECT_EQ(form->cbSubPlaylist->count(), 3);
  EXPECT_EQ(form->cbSubPlaylist->currentIndex(), -1);
  EXPECT_EQ(form->edTitle->text(), "Late News");
  // This dialog shows the timing group on its general page.
  EXPECT_EQ(form->gbTiming->parentWidget(), form->tsGeneral);
  form->edArtist->setText("Newsroom");
  form->Save();
  EXPECT_EQ(container->GetSubPlaylist(), -1);
  EXPECT_EQ(container->GetArtist(), "Newsroom");
  // The index in the box is the sub-playlist number itself, so index 2 saves 2.
  form->cbSubPlaylist->setCurrentIndex(2);
  form->Save();
  EXPECT_EQ(container->GetSubPlaylist(), 2);
}

TEST_F(ItemDialogTest, RegionContainerMappingSurvivesAndOutOfRangeSelectsNothing) {
  // The regions come from the settings of the instance, so this test needs a host of its own. Two
  // items there give two region tabs.
  TPlaylistGuiHost regional(true, "[Regions]\r\nItem1=North\r\nItem2=South\r\n");
  RegisterTemplateClasses(*regional.Instance->GetFactory());
  TRef<IDBTemplateItem> item = NewItem("RegionContainer");
  auto region = Supports<IRegionContainerDBTemplateItem>(item);
  // Regions count from 1 but tabs from 0: region 1 is the tab at index 0, and region 2 is the tab
  // at index 1.
  region->SetSubPlaylist(1, 7);  // past the three sub-playlists
  {
    auto form = Open<gui::TRegionContainerDBTemplateItemConfigForm>(item, regional.Data());
    ASSERT_EQ(form->tcRegion->count(), 2);
    EXPECT_EQ(form->cbCategory->currentIndex(), -1);
    // One category box serves all tabs, so the tab has to be changed before the box; the choice
    // then goes to region 2.
    form->tcRegion->setCurrentIndex(1);
    form->cbCategory->setCurrentIndex(1);
    form->Save();
  }
  // Region 1 showed no selection and was not touched, so its 7 survives the save. The sub-playlist
  // container dialog differs: there an index past the list is saved as -1.
  EXPECT_EQ(region->GetSubPlaylist(1), 7);
  EXPECT_EQ(region->GetSubPlaylist(2), 1);
  TRef<IDBTemplateItem> reloaded = NewItem("RegionContainer");
  // Sends the mapping through XML into a new item, so the dialog below shows what was stored and
  // not what is left in memory.
  Supports<ISerializable>(reloaded)->LoadFromXML(Supports<ISerializable>(item)->GetXMLDoc()->GetDocumentElement());
  auto form = Open<gui::TRegionContainerDBTemplateItemConfigForm>(reloaded, regional.Data());
  form->tcRegion->setCurrentIndex(1);
  EXPECT_EQ(form->cbCategory->currentIndex(), 1);
}

TEST_F(ItemDialogTest, AdvertisingBlocksFromTheConfigurationOrItsDefaults) {
  TRef<IDBTemplateItem> item = NewItem("Advertising");
  item->SetField("Block", Variant(int32_t(3)));
  // Unreadable text gives the default four blocks.
  Connection()->SetStationConfigValue("AdvertisingConfig", "{not json");
  // Read through the same function as the editor's lists, so the fallback for unreadable text is
  // covered. It must come before Open, which leaves this field as it is.
  Data.AdConfig = gui::ReadTemplateEditorLists(Connection()).AdConfig;
  auto form = Open<gui::TAdvertisingDBTemplateItemConfigForm>(item);
  ASSERT_EQ(form->cbBlock->count(), 4);
  EXPECT_EQ(form->cbBlock->itemText(3), "4: Block 4");
  // Blocks count from 1 and box entries from 0: block 3 is entry 2, and picking entry 1 below
  // saves block 2.
  EXPECT_EQ(form->cbBlock->currentIndex(), 2);
  form->cbBlock->setCurrentIndex(1);
  form->Save();
  EXPECT_EQ(item->GetField("Block").AsInt32(), 2);
}

TEST_F(DBTemplateEditorTest, ScreenshotOfTheEditor) {
  TRef<IDBTemplate> hour = NewTemplate(
      {{"StartOfHour", 0, timHard, 0},
       {"Random", 600, timNormal, 0, [&](auto& i) { Supports<IBaseRandomDBTemplateItem>(i)->SetFolder(PopID); }},
       {"MusicBlock", 900},
       {"Advertising", 180, timHard, 1800},
       {"Dummy", 240, timNormal, 0, [](auto& i) { i->SetField("ItemTitle", Variant("News")); }}});
  auto form = NewEditor(hour);
  // Five items and one gap: the music block ends at 25:00 and the advertising item is fixed at
  // 30:00. The count makes sure the picture shows an underrun row.
  ASSERT_EQ(Tree(*form)->model()->rowCount(), 6);
  Screenshot(form.get(), "hour_template_editor.png");
}

}  // namespace
}  // namespace tarvok::test
