// The database window over a schema-22 SQLite library: which command is available when, the
// caption, the status texts, the progress scale, the search box with its remembered fields, the
// remote command "DB EDIT" and a dropped connection.
#include "gui/database/db_main_form.h"

#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <memory>

#include "classes/configuration.h"
#include "database_gui_fixture.h"
#include "gui/base/instance_form.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/database/db_admin_config_form.h"
#include "gui/database/db_advertising_settings_form.h"
#include "gui/database/db_browser_nodes.h"
#include "gui/database/db_browser_tree_view.h"
#include "gui/database/db_item_tree_view.h"
#include "gui/items/edit_item_form.h"

namespace tarvok {
namespace {

using gui::TDBMainActions;
using gui::TDBMainFocus;
using gui::TDBMainState;

// ---- availability, one table ----------------------------------------------------------------------

TEST(DBMainActions, FollowTheLevelTheConnectionAndTheFocus) {
  // The first five members are the input and the rest are the expected answers, so a row reads as
  // one situation followed by seven results. Answers that depend on the connection alone, such as
  // Views or Navigate, have no column and are derived in the loop.
  struct TCase {
    bool Connected;
    TDBUserLevel Level;
    TDBMainFocus Focus;
    int Node;
    bool NodeHasChildren;
    // New Folder, Delete Folder, New Item, Delete Item, Synchronize, Save/Insert/..., PFL start
    bool NewFolder, DeleteFolder, NewItem, DeleteItem, Synchronize, PlaylistEdit, PFLStart;
  };
  using enum TDBMainFocus;
  const TCase cases[] = {
      // every level, connected, browser focus on a leaf folder
      {true, ulReadOnly, Browser, gui::bntFolder, false, false, false, false, false, false, false, false},
      {true, ulStudio, Browser, gui::bntFolder, false, false, false, false, false, false, false, false},
      {true, ulDJ, Browser, gui::bntFolder, false, false, false, false, false, false, true, false},
      {true, ulFolderManager, Browser, gui::bntFolder, false, true, true, false, false, false, true, false},
      {true, ulManager, Browser, gui::bntFolder, false, true, true, true, false, true, true, false},
      {true, ulAdmin, Browser, gui::bntFolder, false, true, true, true, false, true, true, false},
      // the same levels disconnected: nothing bound to the connection
      {false, ulAdmin, Browser, gui::bntFolder, false, false, false, false, false, false, false, false},
      {false, ulDJ, ItemList, gui::bntFolder, false, false, false, false, false, false, false, false},
      // a folder with (or marked to get) sub-folders cannot go
      {true, ulAdmin, Browser, gui::bntFolder, true, true, false, true, false, true, true, false},
      // "Delete Folder" wants the browser's focus; "Delete Item" and the pre-listen the list's
      {true, ulFolderManager, ItemList, gui::bntFolder, false, true, false, false, true, false, true, true},
      {true, ulReadOnly, ItemList, gui::bntFolder, false, false, false, false, false, false, false, true},
      // nodes: the folder root takes new folders, "Unsorted" new items, others neither
      {true, ulAdmin, Browser, gui::bntFolderRoot, false, true, false, false, false, true, true, false},
      {true, ulAdmin, Browser, gui::bntUnsorted, false, false, false, true, false, true, true, false},
      {true, ulAdmin, Browser, gui::bntArtist, false, false, false, false, false, true, true, false},
      {true, ulAdmin, Playlist, 0, false, false, false, false, false, true, true, true},
      {true, ulAdmin, None, 0, false, false, false, false, false, true, true, false},
  };
  // The selection is held constant here: a focused, selected item and a playlist that isn't empty.
  // That leaves the connection, the level, the focus and the node as the only causes of a
  // difference between rows. Without the focused rows, the PFLStart column would no longer show
  // what the focus alone decides.
  for (const TCase& c : cases) {
    TDBMainState s;
    s.Connected = c.Connected;
    s.Level = c.Level;
    s.Focus = c.Focus;
    s.BrowserNode = c.Node;
    s.BrowserNodeHasChildren = c.NodeHasChildren;
    s.ItemFocusedRow = true;
    s.ItemSelected = 1;
    s.PlaylistFocusedRow = true;
    s.SubPlaylistEmpty = false;
    const TDBMainActions a = gui::DBMainActions(s);
    SCOPED_TRACE(::testing::Message() << c.Connected << " level " << c.Level << " focus " << int(c.Focus) << " node "
                                      << c.Node);
    EXPECT_EQ(a.NewFolder, c.NewFolder);
    EXPECT_EQ(a.DeleteFolder, c.DeleteFolder);
    EXPECT_EQ(a.NewItem, c.NewItem);
    EXPECT_EQ(a.DeleteItem, c.DeleteItem);
    EXPECT_EQ(a.Synchronize, c.Synchronize);
    EXPECT_EQ(a.PlaylistEdit, c.PlaylistEdit);
    EXPECT_EQ(a.Save, c.PlaylistEdit);
    EXPECT_EQ(a.Clear, c.PlaylistEdit);
    EXPECT_EQ(a.PFLStart, c.PFLStart);
    EXPECT_EQ(a.Views, c.Connected);
    EXPECT_EQ(a.Navigate, c.Connected);
    EXPECT_EQ(a.PlaylistExport, c.Connected);
    // The export of the current view needs a browser node as well as the connection. The Playlist
    // and None rows carry node 0, so they expect false here although they are connected.
    EXPECT_EQ(a.ExportCurrentView, c.Connected && c.Node != 0);
    EXPECT_EQ(a.ExportSelection, c.Connected);
  }
}

TEST(DBMainActions, ModuleEntriesShowWithTheirModulesEvenWhileDisconnected) {
  // A default state is disconnected and has no modules. Visibility is tested on it first, so a
  // module entry that waited for the connection would show up as a failure before Connected is set
  // below.
  TDBMainState s;
  EXPECT_FALSE(gui::DBMainActions(s).AdvertisingVisible);
  s.AdvertisingAvailable = s.MixEditorModule = s.VTModule = true;
  const TDBMainActions a = gui::DBMainActions(s);
  EXPECT_TRUE(a.AdvertisingVisible && a.MixEditorVisible && a.VTVisible);
  s.Connected = true;
  s.Level = ulAdmin;
  // Admin level and a connection aren't enough for Clear: an empty sub-playlist leaves nothing to
  // clear. The flag has to be taken back before the busy test, or Clear would be off for this
  // reason and not for PlaylistBusy.
  s.SubPlaylistEmpty = true;
  EXPECT_FALSE(gui::DBMainActions(s).Clear);
  // While the playlist page waits for the connection, its commands wait too; the library's do not.
  s.SubPlaylistEmpty = false;
  s.PlaylistBusy = true;
  const TDBMainActions busy = gui::DBMainActions(s);
  EXPECT_FALSE(busy.Navigate || busy.Save || busy.Clear || busy.PlaylistEdit || busy.PlaylistExport);
  EXPECT_TRUE(busy.Views && busy.Synchronize);
}

TEST(DBMainStatus, TextsAndProgressScale) {
  EXPECT_EQ(gui::LibraryStatusText(3, 0, 0), "3 items");
  // 3725.6 seconds are 3600 + 2 * 60 + 5.6, and the fraction is cut, not rounded, so the text ends
  // in 05 and not 06. The selected part and the duration appear only with a selection, as the line
  // before shows with its zero count.
  EXPECT_EQ(gui::LibraryStatusText(120, 2, 3725.6), "120 items, 2 items selected, 01:02:05");
  struct TScale {
    int64_t Max, Factor;
  };
  // The expected factors equal Max / 2147483647 + 1 in integer division. 2147483646 gives 0 + 1 =
  // 1, 2147483647 gives 1 + 1 = 2, and 2^33 = 8589934592 gives 4 + 1 = 5. Zero and a negative
  // maximum also give 1, so dividing by the factor is defined for them too.
  const TScale scales[] = {{0, 1}, {2147483646, 1}, {2147483647, 2}, {int64_t(1) << 33, 5}, {-5, 1}};
  for (const TScale& c : scales) EXPECT_EQ(gui::ProgressFactor(c.Max), c.Factor) << c.Max;
}

// ---- the window -------------------------------------------------------------------------------------

class DBMainWindow : public test::DatabaseGuiTest {
 protected:
  // The window works on the connection and the host data of the base fixture, so it has to go
  // before the base class takes those down. Left to the member's destructor, it would be destroyed
  // only after TearDown has finished.
  void TearDown() override {
    Form.reset();
    DatabaseGuiTest::TearDown();
  }
  // The new window is made before reset() destroys the old one, so a test that needs the first
  // window gone, for instance because the second reads its settings, calls Form.reset() itself
  // beforehand. The ASSERT leaves only this helper when the wait fails; the calling test goes on.
  void Open() {
    Form.reset(gui::MakeForm<gui::TDBMainForm>(nullptr, TRef<IInstanceData>(Host.Data()), Connection(), false));
    Form->resize(1000, 650);
    Form->show();
    // The playlist page reads its first slot meanwhile.
    ASSERT_TRUE(WaitUntil([this] {
      return !Form->Browser()->Expanding() && !Form->PlaylistBusy() && Form->SubPlaylistCount() > 0;
    }));
  }
  // Loading and sorting are separate phases of the list. A test that looks at rows waits for both,
  // since the right row count alone doesn't mean that the order is settled.
  bool ListIdle() { return !Form->ItemList()->Loading() && !Form->ItemList()->Sorting(); }
  std::unique_ptr<gui::TDBMainForm> Form;
};

TEST_F(DBMainWindow, LibraryPageShowsBrowserListSearchAndPreListenBar) {
  AddItem("Alpha");
  AddItem("Beta");
  Open();
  EXPECT_EQ(Form->windowTitle().toStdString(), "BRENLO DB - " + DB->GetCaption());
  ASSERT_TRUE(Form->Browser()->FolderRootNode().isValid());
  // The children of a node are read in the background, so FindChild can find "Unsorted" only after
  // the expansion has finished. Selecting that node then starts the load of the list, which needs
  // a wait of its own.
  Form->Browser()->expand(Form->Browser()->FolderRootNode());
  ASSERT_TRUE(WaitUntil([this] { return !Form->Browser()->Expanding(); }));
  Form->Browser()->setCurrentIndex(Form->Browser()->FindChild(Form->Browser()->FolderRootNode(), "Unsorted"));
  ASSERT_TRUE(WaitUntil([this] { return ListIdle() && Form->ItemList()->RowCount() == 2; }));
  Form->ItemList()->SelectRows({0});
  Form->UpdateStatusText();
  EXPECT_EQ(Form->StatusText(), "2 items, 1 items selected, 00:00:00");
  EXPECT_TRUE(test::SaveScreenshot(Form.get(), "db_main_library.png"));

  // The progress bar works on a reduced scale. With a maximum of 2^33 the factor is 5, so the
  // maximum becomes 8589934592 / 5 = 1717986918 and the position 2^32 becomes 4294967296 / 5 =
  // 858993459, both cut to whole numbers. These are the figures in the text below.
  Form->SetMax(int64_t(1) << 33);
  EXPECT_EQ(Form->ProgressFactorValue(), 5);
  Form->StartProgress();
  Form->SetPosition(int64_t(1) << 32);
  Form->SetCurrentItem("copying");
  EXPECT_EQ(Form->StatusBarText().toStdString(), "(858993459/1717986918) copying");
  Form->StopProgress();
  EXPECT_EQ(Form->StatusBarText().toStdString(), Form->StatusText());
}

TEST_F(DBMainWindow, ConfigurationOpensTheDatabaseConfiguration) {
  Open();
  QAction* configuration = Form->findChild<QAction*>("acConfiguration");
  ASSERT_TRUE(configuration);
  EXPECT_TRUE(configuration->isEnabled());
  std::string opened;
  // The hook stands in for the modal dialog and answers Rejected, so trigger() returns without a
  // user. The title is noted only for the expected form type; another dialog would leave the
  // string empty and fail the comparison. The hook is taken back straight after the trigger
  // because it refers to a local variable.
  gui::SetModalDialogHook([&opened](QDialog* iDialog) {
    if (dynamic_cast<gui::TDBAdminConfigForm*>(iDialog)) opened = iDialog->windowTitle().toStdString();
    return static_cast<int>(QDialog::Rejected);
  });
  configuration->trigger();
  gui::SetModalDialogHook(nullptr);
  EXPECT_EQ(opened, "Database Configuration");
}

// A connection that reports the advertising module as the test says.
class TAdvertisingConnection : public test::TOpsConnection {
 public:
  using TOpsConnection::TOpsConnection;
  bool AdvertisingModuleAvailable() override { return Available; }
  bool Available = false;
};

TEST_F(DBMainWindow, AdvertisingSettingsShowOnlyWithTheAdvertisingModuleAndOpenTheirWindow) {
  // The fixture's connection is replaced by one whose advertising answer can be switched. DB is
  // pointed at the new object, while the local reference keeps the derived type, because Available
  // isn't part of TOpsConnection. The connection is activated before a window opens on it.
  Host.Instance->GetDatabases()->Clear();
  TRef<TAdvertisingConnection> connection = MakeRef<TAdvertisingConnection>(Host.Data(), Library.ConnectionString());
  DB = TRef<test::TOpsConnection>(connection.Get());
  Host.Instance->GetDatabases()->Add(TRef<IInterface>(static_cast<IDatabase*>(DB.Get())));
  DB->SetActiveSync();
  // False comes first so that the window left after the loop is the one with the module. The
  // trigger further down relies on this, since a disabled QAction does nothing when triggered.
  for (bool available : {false, true}) {
    connection->Available = available;
    Open();
    QAction* settings = Form->findChild<QAction*>("acAdvertisingSettings");
    ASSERT_TRUE(settings);
    Form->UpdateActions();
    EXPECT_EQ(settings->isVisible(), available);
    EXPECT_EQ(settings->isEnabled(), available);
  }
  std::string opened;
  gui::SetModalDialogHook([&opened](QDialog* iDialog) {
    if (dynamic_cast<gui::TDBAdvertisingSettingsForm*>(iDialog)) opened = iDialog->windowTitle().toStdString();
    return static_cast<int>(QDialog::Rejected);
  });
  Form->findChild<QAction*>("acAdvertisingSettings")->trigger();
  gui::SetModalDialogHook(nullptr);
  EXPECT_EQ(opened, "Advertising Settings");
}

TEST_F(DBMainWindow, SearchSendsTermAndFieldsAndTheFieldsStayForTheDatabase) {
  AddItem("Alpha");
  Open();
  // Only "Artist" and "Title" checked.
  for (QAction* a : Form->mnuSearchFields->actions()) a->setChecked(a->data().toInt() <= 1);
  // The result is dropped on purpose: the call empties the record of requests. Otherwise those
  // made while opening the window would satisfy the wait below before the search was sent.
  Requests();
  Form->edSearch->setText("Alp");
  QTest::keyClick(Form->edSearch, Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([this] { return !DB->Recorder()->Calls().empty() && ListIdle(); }));
  const std::vector<std::string> calls = DB->Recorder()->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "GET /search term=Alp fields=Artist,Title") << Form->ItemList()->RowCount();
  // A search result doesn't belong to a browser node, so the search takes the current node away.
  EXPECT_FALSE(Form->Browser()->currentIndex().isValid());

  Form.reset();
  Open();
  EXPECT_EQ(TEnumSet<TDatabaseSearchFields>::ToString(Form->SearchFields()), "Artist,Title");
  EXPECT_EQ(Host.Config().ReadString(ccPreferences, gui::DBMainSection(DB->GetUniqueID()) + " SearchFields", "Comment", ""),
            "off");
}

TEST_F(DBMainWindow, StationMenuShowsFromTwoStationsAndSwitchingChangesTheCaption) {
  Open();
  const std::string only = DB->GetStations()->GetCount() == 1 ? DB->GetCaption() : "";
  ASSERT_EQ(DB->GetStations()->GetCount(), 1);
  EXPECT_FALSE(Form->acStationMenu->isVisible());
  EXPECT_EQ(Form->windowTitle().toStdString(), "BRENLO DB - " + only);
  Form.reset();

  // The row goes straight into the database, so the connection is closed and opened again to make
  // it read the station list anew. The window is destroyed before that and doesn't see its
  // connection drop.
  Peer("INSERT INTO stations (name) VALUES ('Second')");
  DB->SetActive(false);
  DB->SetActiveSync();
  Open();
  TRef<IStrings> stations = DB->GetStations();
  ASSERT_EQ(stations->GetCount(), 2);
  EXPECT_TRUE(Form->acStationMenu->isVisible());
  EXPECT_EQ(Form->mnuStation->actions().size(), 2);
  const std::string second = stations->GetName(1);
  Form->SelectStation(second);
  EXPECT_EQ(DB->GetStation(), second);
  EXPECT_EQ(Form->windowTitle().toStdString(), "BRENLO DB - " + DB->GetCaption() + " - Second");
  EXPECT_TRUE(Form->mnuStation->actions().at(1)->isChecked());
  EXPECT_FALSE(Form->mnuStation->actions().at(0)->isChecked());
}

TEST_F(DBMainWindow, DBEditOpensOneEditorPerItemAndRaisesItTheSecondTime) {
  const std::string id = AddItem("Alpha");
  Open();
  const std::pair<std::string, bool> commands[] = {{"DB EDIT", false}, {"DB EDIT ", false},
                                                   {"DB EDIT 1 2", false}, {"XDB EDIT 3", false},
                                                   {"DB EDIT " + id, true}, {"DB EDIT " + id, true}};
  // Only "DB EDIT" at the start of the text, followed by exactly one ID, is taken. A missing ID,
  // two IDs or a prefix before the command give false. The valid command runs twice, and the
  // single editor counted afterwards shows that the second run reused the first one's window.
  for (const auto& [command, taken] : commands) EXPECT_EQ(Form->HandleRemoteCommand(command), taken) << command;
  ASSERT_EQ(Form->ItemEditors().size(), 1u);
  EXPECT_EQ(Form->ItemEditors().front()->Item()->GetDatabaseID(), id);
  EXPECT_TRUE(Dialogs.empty());

  // An unknown ID is still a well-formed command, so it counts as taken. The failure is told in a
  // dialog, and no editor is added for it. The rfind call with position 0 tests for the start of
  // the text only, because what follows it depends on the error.
  EXPECT_TRUE(Form->HandleRemoteCommand("DB EDIT 99999"));
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs.front().Text.rfind("Error loading item: ", 0), 0u) << Dialogs.front().Text;
  EXPECT_EQ(Form->ItemEditors().size(), 1u);
}

TEST_F(DBMainWindow, ADroppedConnectionDisablesTheViewsButTheWindowStays) {
  Open();
  Form->UpdateActions();
  EXPECT_TRUE(Form->edSearch->isEnabled());
  DB->SetActive(false);
  // UpdateActions() is called by hand, so the test doesn't depend on when the window would next
  // refresh its commands by itself.
  Form->UpdateActions();
  EXPECT_FALSE(Form->Browser()->isEnabled());
  EXPECT_FALSE(Form->ItemList()->isEnabled());
  EXPECT_FALSE(Form->edSearch->isEnabled());
  EXPECT_TRUE(Form->isVisible());
}

}  // namespace
}  // namespace tarvok
