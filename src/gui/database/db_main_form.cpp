// The database window and the "db" mode.
#include "gui/database/db_main_form.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QDropEvent>
#include <QHideEvent>
#include <QTimer>
#include <QTabBar>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <regex>

#include "classes/configuration.h"
#include "db/db_backend.h"
#include "classes/factory.h"
#include "classes/instance_object.h"
#include "classes/remote_controller.h"
#include "classes/text_functions.h"
#include "engine/source_control.h"
#include "gui/base/column_layout.h"
#include "gui/base/gui_application.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/offscreen_answers.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/png_store.h"
#include "gui/base/progress.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_admin_config_form.h"
#include "gui/database/db_advertising_settings_form.h"
#include "gui/database/db_browser_tree_view.h"
#include "gui/database/db_config_dialogs.h"
#include "gui/database/db_item_tree_view.h"
#include "gui/database/db_request_queue.h"
#include "gui/database/db_template_admin_forms.h"
#include "gui/database/db_text_playlist_view.h"
#include "gui/database/select_database.h"
#include "gui/items/edit_item_form.h"
#include "instance/db_server_module.h"
#include "instance/instance_start.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/logging.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

constexpr const char* kDBMainIcon = "mainicon_02";
// QProgressBar counts in int, so this is the largest 32-bit signed value. Totals beyond it are
// scaled down by ProgressFactor before they reach the bar.
constexpr int64_t kProgressBarMax = 2147483647;
// The position of a key is the numeric value of its TShowItemColors entry. ReadSettings casts the
// index to the enum and WriteSettings uses the enum as the index, so the order here, in the enum
// and in the colour menu has to stay the same. The words themselves are stored in the
// configuration, and a changed spelling would make saved choices unreadable.
const char* const kColorKeys[] = {"Row", "FirstColumn", "Off"};

// Gives null when the instance data does not support ITarvokInstance. ReadSettings then falls back
// to its defaults and WriteSettings stores nothing.
TRef<IConfiguration> ConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// Adding the action to the owner widget is what makes its shortcut work. Qt ignores the shortcut
// of an action that belongs to no widget, and some of these actions sit in no toolbar.
QAction* AddAction(QWidget* iOwner, const char* iCaption) {
  auto* action = new QAction(TrQ(iCaption), iOwner);
  iOwner->addAction(action);
  return action;
}

// A picture that cannot be loaded gives an empty icon, so that a missing image does not stop the
// building of the window.
QIcon PNGIcon(const char* iName) {
  try {
    return QIcon(QPixmap::fromImage(PNGStore()->GetPNG(iName)));
  } catch (const std::exception&) {
    return QIcon();
  }
}

void ShowError(const std::string& iText, QWidget* iParent) {
  MessageDialogEx(iText, TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, iParent);
}

// Whether iWidget is iView or inside it.
bool Within(const QWidget* iWidget, const QWidget* iView) {
  // Climbs the parent chain, starting with the widget itself. A null iView matches nothing and
  // gives false, which CurrentState relies on while there is no playlist view. The climb also
  // crosses window borders, so a child window of a form counts as inside it.
  for (const QWidget* w = iWidget; w; w = w->parentWidget())
    if (w == iView) return true;
  return false;
}

}  // namespace

// ---- the pure parts ---------------------------------------------------------------------------------

TDBMainActions DBMainActions(const TDBMainState& s) {
  // Works from the state alone and touches no widget; UpdateActions carries the result to the
  // controls. The levels are compared with >=, so the user level enum has to rise with the rights
  // it grants. Example: a connected folder manager on a folder without children, with the focus in
  // the item list, may create a folder or an item but not delete the folder, because deleting
  // needs the focus in the browser.
  TDBMainActions a;
  const bool c = s.Connected;
  const bool folderNode = s.BrowserNode == bntFolder;
  a.NewFolder = c && s.Level >= ulFolderManager && (s.BrowserNode == bntFolderRoot || folderNode);
  a.DeleteFolder = c && s.Level >= ulFolderManager && s.Focus == TDBMainFocus::Browser && folderNode &&
                   !s.BrowserNodeHasChildren;
  a.NewItem = c && s.Level >= ulManager && (folderNode || s.BrowserNode == bntUnsorted);
  // The focus decides which of the two delete commands is on: the item list for this one, the
  // browser for DeleteFolder. They exclude each other, as the state holds a single focus value.
  a.DeleteItem = c && s.Level >= ulFolderManager && s.Focus == TDBMainFocus::ItemList && s.ItemFocusedRow;
  a.Synchronize = c && s.Level >= ulManager;
  a.AdvertisingVisible = s.AdvertisingAvailable;
  // A running playlist call blocks the playlist commands below but leaves the library commands
  // above alone.
  const bool idle = !s.PlaylistBusy;
  a.Navigate = c && idle;
  a.PlaylistExport = c && idle;
  a.Save = c && idle && s.Level >= ulDJ;
  // Built on a.Save, so it has to come after that line. It takes over the connection, idle and
  // level checks and adds that there is something to clear.
  a.Clear = a.Save && !s.SubPlaylistEmpty;
  a.MixEditorVisible = s.MixEditorModule;
  a.VTVisible = s.VTModule;
  a.PlaylistEdit = c && idle && s.Level >= ulDJ;
  // The focus has to be in one of the two lists and that list needs a focused row. A row left
  // focused in the list without the focus does not count.
  a.PFLStart = c && ((s.Focus == TDBMainFocus::ItemList && s.ItemFocusedRow) ||
                     (s.Focus == TDBMainFocus::Playlist && s.PlaylistFocusedRow));
  a.ExportCurrentView = c && s.BrowserNode != 0;
  a.ExportSelection = c && s.ItemSelected > 0;
  a.Views = c;
  return a;
}

std::string LibraryStatusText(int iRows, int iSelected, double iSelectedSeconds) {
  // The selected part is added only when something is selected: 120 rows with no selection read
  // "120 items" before translation.
  std::string text = Format(Tr("%d items"), iRows);
  if (iSelected > 0)
    text += ", " + Format(Tr("%d items selected, %s"), iSelected, FormatTimeValue("hh:nn:ss", false, iSelectedSeconds).c_str());
  return text;
}

// Gives a divisor that brings iMax into the range of an int. A total of 20 gives 0 + 1 = 1 and
// stays as it is; 5000000000 gives 2 + 1 = 3, and 5000000000 / 3 = 1666666666 fits. A negative
// total counts as 0, and the added 1 keeps the divisor from being 0.
int64_t ProgressFactor(int64_t iMax) { return (iMax < 0 ? 0 : iMax) / kProgressBarMax + 1; }

// Names the section for the colours, waiting options and search fields, keyed by the connection's
// unique ID. The column layout is kept under the database ID instead, through
// DBMainLibrarySection. A change to either format cuts users off from their stored settings.
std::string DBMainSection(const std::string& iUniqueID) { return "DBMain " + iUniqueID; }
std::string DBMainLibrarySection(const std::string& iDatabaseID) { return "DBMainLibrary " + iDatabaseID; }

// ---- TDBMainForm ------------------------------------------------------------------------------------

TDBMainForm::TDBMainForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
                         bool iSubWindow)
    : TBaseInstanceForm(iOwner, iInstance), fDatabase(iDatabase), fSubWindow(iSubWindow) {
  setObjectName("DBMain");
  setWindowFlag(Qt::Window);
  setWindowTitle(TrQ("Database"));
  resize(1000, 700);

  // Fetched once and kept; the station menu and the caption both use this list. It may be null,
  // which they treat like a list with fewer than two stations.
  fStations = fDatabase->GetStations();

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);
  auto* menuBar = new QMenuBar(this);
  main->setMenuBar(menuBar);

  pcMain = new QTabWidget(this);
  tsLibrary = new QWidget;
  tsPlaylist = new QWidget;
  pcMain->addTab(tsLibrary, TrQ("Library"));
  pcMain->addTab(tsPlaylist, TrQ("Playlist"));
  main->addWidget(pcMain, 1);

  sbStatus = new QStatusBar(this);
  pbProgress = new QProgressBar(sbStatus);
  pbProgress->setFixedWidth(150 - 15);
  pbProgress->setTextVisible(false);
  pbProgress->hide();
  lblStatus = new QLabel(sbStatus);
  sbStatus->addWidget(pbProgress);
  sbStatus->addWidget(lblStatus, 1);
  main->addWidget(sbStatus);

  // The order matters: the menus are looked up below by the object names that BuildMenus sets, and
  // mnuStation is made there as well. findChild would give null for a menu not yet built.
  BuildLibraryPanel();
  BuildPlaylistPage();
  BuildMenus();
  BuildLibraryCommands();
  BuildPlaylistMenus();
  {
    TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
    // The playlist page starts at the slot of the current time, taken from the instance's own
    // clock where there is one and from the local clock otherwise.
    fPlaylistSlot = SlotOf(instance ? instance->FakeNow() : LocalClockNow());
  }
  menuBar->addMenu(findChild<QMenu*>("mnuDatabase"));
  // The returned action stands for the whole menu in the bar. BuildStationMenu hides the menu
  // through it when there is nothing to choose.
  acStationMenu = menuBar->addMenu(mnuStation);
  menuBar->addMenu(findChild<QMenu*>("mnuView"));
  menuBar->addMenu(findChild<QMenu*>("mnuAdministration"));
  menuBar->addMenu(findChild<QMenu*>("mnuHelp"));
  // Connected last on purpose: QTabWidget already emits currentChanged when the first tab is
  // added, and PageChanged needs pnlLibrary and both page layouts to exist.
  connect(pcMain, &QTabWidget::currentChanged, this, [this](int i) { PageChanged(i); });
}

TDBMainForm* TDBMainForm::CreateAsSubWindow(const TRef<IInstanceData>& iInstance,
                                            const TRef<IDBConnection>& iDatabase) {
  // The form has no parent, and the last argument marks it as a sub-window: it shows no station
  // menu and does not report start errors. The icon is set on the window itself here, while Run
  // sets one for the whole program.
  TDBMainForm* form = MakeForm<TDBMainForm>(nullptr, iInstance, iDatabase, true);
  form->setWindowIcon(PNGIcon(kDBMainIcon));
  return form;
}

TDBMainForm::~TDBMainForm() = default;

void TDBMainForm::BuildLibraryPanel() {
  auto* libraryLayout = new QVBoxLayout(tsLibrary);
  libraryLayout->setContentsMargins(0, 0, 0, 0);
  tbLibrary = new QToolBar(tsLibrary);
  tbLibrary->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  libraryLayout->addWidget(tbLibrary);

  // The browser, the item list, the search line and the pre-listen bar sit in this one panel,
  // apart from the toolbar, because PageChanged moves the panel between the two pages. The toolbar
  // stays on the library page.
  pnlLibrary = new QWidget(tsLibrary);
  libraryLayout->addWidget(pnlLibrary, 1);
  auto* panelLayout = new QHBoxLayout(pnlLibrary);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  splLibrary = new QSplitter(Qt::Horizontal, pnlLibrary);
  panelLayout->addWidget(splLibrary);

  pnlLibraryLeft = new QWidget(splLibrary);
  auto* left = new QVBoxLayout(pnlLibraryLeft);
  left->setContentsMargins(0, 0, 0, 0);
  pnlLibraryRight = new QWidget(splLibrary);
  auto* right = new QVBoxLayout(pnlLibraryRight);
  right->setContentsMargins(0, 0, 0, 0);
  splLibrary->addWidget(pnlLibraryLeft);
  splLibrary->addWidget(pnlLibraryRight);
  splLibrary->setStretchFactor(1, 3);

  // Made before the browser tree, which takes the item list as a constructor argument.
  fLibraryItemTreeView = new TDBItemTreeView(pnlLibraryRight, fInstance, fDatabase);
  fLibraryItemTreeView->setObjectName("fLibraryItemTreeView");
  right->addWidget(fLibraryItemTreeView, 1);
  fLibraryBrowserTree = new TDBBrowserTreeView(pnlLibraryLeft, fInstance, fDatabase, fLibraryItemTreeView);
  fLibraryBrowserTree->setObjectName("fLibraryBrowserTree");
  left->addWidget(fLibraryBrowserTree, 1);

  pnlLibrarySearch = new QWidget(pnlLibraryLeft);
  auto* search = new QHBoxLayout(pnlLibrarySearch);
  search->setContentsMargins(2, 2, 2, 2);
  search->addWidget(new QLabel(TrQ("Search:"), pnlLibrarySearch));
  edSearch = new QLineEdit(pnlLibrarySearch);
  edSearch->setObjectName("edSearch");
  search->addWidget(edSearch, 1);
  left->addWidget(pnlLibrarySearch);
  mnuSearchFields = new QMenu(this);
  // With this policy the line edit no longer opens its standard context menu but emits the signal,
  // and the choice of search fields pops up instead.
  edSearch->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(edSearch, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { mnuSearchFields->popup(edSearch->mapToGlobal(p)); });
  connect(edSearch, &QLineEdit::returnPressed, this, [this] { RunGuarded([this] { Search(); }, this); });

  pnlLibraryPFL = new QWidget(pnlLibraryRight);
  auto* pfl = new QHBoxLayout(pnlLibraryPFL);
  pfl->setContentsMargins(2, 2, 2, 2);
  auto makeButton = [this, pfl](const char* iIcon, const char* iHint) {
    auto* button = new QToolButton(pnlLibraryPFL);
    button->setIcon(PNGIcon(iIcon));
    button->setToolTip(TrQ(iHint));
    button->setCheckable(true);
    button->setAutoRaise(true);
    pfl->addWidget(button);
    return button;
  };
  btnPFLStart = makeButton("nuvola__16x16__actions__player_play", "Listen to selected item");
  btnPFLStop = makeButton("nuvola__16x16__actions__player_stop", "Stop playback");
  // A QButtonGroup is exclusive by default, so of start and stop one at a time is shown pressed.
  // The two click mode buttons below form a pair in the same way.
  auto* startStop = new QButtonGroup(pnlLibraryPFL);
  startStop->addButton(btnPFLStart);
  startStop->addButton(btnPFLStop);
  tbPFLPosition = new QSlider(Qt::Horizontal, pnlLibraryPFL);
  tbPFLPosition->setRange(0, 1001);
  tbPFLPosition->setPageStep(10);
  pfl->addWidget(tbPFLPosition, 1);
  pnlPFLTime = new QLabel(QStringLiteral("---"), pnlLibraryPFL);
  pnlPFLTime->setMinimumWidth(120);
  pnlPFLTime->setAlignment(Qt::AlignCenter);
  pfl->addWidget(pnlPFLTime);
  btnPFLEndMon = makeButton("nuvola__16x16__actions__player_end", "Jump to the end of the item");
  // makeButton makes each button checkable; this one is a plain push action and has no state to
  // show.
  btnPFLEndMon->setCheckable(false);
  btnClickModePFL = makeButton("nuvola__16x16__apps__arts", "Double-clicking an item starts playback");
  btnClickModeEdit = makeButton("nuvola__16x16__actions__pencil", "Double-clicking an item opens its Properties dialog");
  auto* clickMode = new QButtonGroup(pnlLibraryPFL);
  clickMode->addButton(btnClickModePFL);
  clickMode->addButton(btnClickModeEdit);
  btnClickModeEdit->setChecked(true);
  right->addWidget(pnlLibraryPFL);
  btnPFLStart->setObjectName("btnPFLStart");
  btnPFLStop->setObjectName("btnPFLStop");
  btnPFLEndMon->setObjectName("btnPFLEndMon");
  tbPFLPosition->setObjectName("tbPFLPosition");
  pnlLibraryPFL->setObjectName("pnlLibraryPFL");
  // Drags of the program's list views end here; the children take none themselves.
  pnlLibraryPFL->setAcceptDrops(true);
  connect(btnPFLStart, &QToolButton::clicked, this, [this] { RunGuarded([this] { PFLStartClick(); }, this); });
  connect(btnPFLStop, &QToolButton::clicked, this, [this] { StopPFL(); });
  connect(btnPFLEndMon, &QToolButton::clicked, this, [this] { RunGuarded([this] { PFLEndMon(); }, this); });
  // valueChanged also fires when code moves the slider, not just when the user does. Code that
  // sets the position has to block the signals or be ready for PFLBarMoved to run.
  connect(tbPFLPosition, &QSlider::valueChanged, this, [this](int v) { RunGuarded([this, v] { PFLBarMoved(v); }, this); });
  timPFL = new QTimer(this);
  timPFL->setInterval(100);
  connect(timPFL, &QTimer::timeout, this, [this] { PFLTick(); });
  // Ticks every 100 ms from here until BeforeDestruction stops it, whether or not something plays.
  timPFL->start();

  acNewFolder = AddAction(this, "New Folder");
  acDeleteFolder = AddAction(this, "Delete Folder");
  acNewItem = AddAction(this, "New Item");
  acDeleteItem = AddAction(this, "Delete Item");
  acDeleteItem->setShortcut(QKeySequence(Qt::Key_Delete));
  // The key works while the focus is in this window or one of its children. DBMainActions enables
  // the action just for a focused row in the item list, so in the search line the Delete key still
  // edits the text.
  acDeleteItem->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  acSynchronize = AddAction(this, "Synchronize");
  acReload = AddAction(this, "Reload");
  acReload->setShortcut(QKeySequence(Qt::Key_F5));
  acReload->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  acNewFolder->setIcon(PNGIcon("nuvola__16x16__actions__folder_new"));
  tbLibrary->addAction(acNewFolder);
  tbLibrary->addAction(acDeleteFolder);
  tbLibrary->addSeparator();
  tbLibrary->addAction(acNewItem);
  tbLibrary->addAction(acDeleteItem);
  tbLibrary->addSeparator();
  tbLibrary->addAction(acSynchronize);
  connect(acSynchronize, &QAction::triggered, this, [this] { RunGuarded([this] { ChooseStorageToSynchronize(); }, this); });
  connect(acNewFolder, &QAction::triggered, this, [this] { RunGuarded([this] { fLibraryBrowserTree->NewFolder(); }, this); });
  connect(acDeleteFolder, &QAction::triggered, this,
          [this] {
            RunGuarded([this] {
              if (ConfirmYesNo(Tr("Do you really want to delete this folder?"), false, this)) fLibraryBrowserTree->DeleteFolder();
            }, this);
          });
  connect(acReload, &QAction::triggered, this, [this] {
    // The library panel is also shown on the playlist page, but there this handler does nothing.
    if (pcMain->currentWidget() == tsLibrary) fLibraryItemTreeView->Reload();
  });

  // The form is itself the progress indicator: the views report their work to StartProgress,
  // SetMax, SetPosition and the like, which show it in the status bar.
  fLibraryItemTreeView->SetProgressIndicator(TRef<IProgressIndicator>(this));
  fLibraryItemTreeView->OnContentChange = [this] { UpdateStatusText(); };
  fLibraryItemTreeView->fOnEditItem = [this] {
    // With several items selected the editor opens for the first ID; with none nothing happens.
    TRef<IStrings> ids = fLibraryItemTreeView->GetSelectedIDs();
    if (ids->GetCount() > 0) OpenItemEditor(ids->GetItem(0));
  };
  // This is tied to the selection model of the moment. QAbstractItemView makes a new one in
  // setModel, so a later change of model would need this connection made again.
  connect(fLibraryItemTreeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { UpdateStatusText(); });
  connect(fLibraryItemTreeView, &QAbstractItemView::doubleClicked, this,
          [this] { RunGuarded([this] { ItemListDoubleClick(); }, this); });
  fLibraryBrowserTree->SetProgressIndicator(TRef<IProgressIndicator>(this));
}

void TDBMainForm::BuildPlaylistPage() {
  auto* layout = new QVBoxLayout(tsPlaylist);
  layout->setContentsMargins(0, 0, 0, 0);
  tbPlaylist = new QToolBar(tsPlaylist);
  tbPlaylist->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  layout->addWidget(tbPlaylist);
  acPrevious = AddAction(this, "Previous");
  acNext = AddAction(this, "Next");
  acGoTo = AddAction(this, "Go To...");
  acSave = AddAction(this, "Save");
  acClear = AddAction(this, "Clear");
  acMixEditor = AddAction(this, "Mix Editor");
  acVT = AddAction(this, "VT");
  acInsert = AddAction(this, "Insert");
  acGenerate = AddAction(this, "Generate");
  acImport = AddAction(this, "Import");
  acEditAttributes = AddAction(this, "Edit Attributes...");
  acPlaylistExport = AddAction(this, "Export");
  for (QAction* a : {acPrevious, acNext, acGoTo}) tbPlaylist->addAction(a);
  tbPlaylist->addSeparator();
  for (QAction* a : {acSave, acClear, acMixEditor, acVT}) tbPlaylist->addAction(a);
  tbPlaylist->addSeparator();
  for (QAction* a : {acInsert, acGenerate, acImport, acPlaylistExport}) tbPlaylist->addAction(a);
  auto* splitter = new QSplitter(Qt::Vertical, tsPlaylist);
  layout->addWidget(splitter, 1);
  auto* playlistArea = new QWidget(splitter);
  playlistArea->setObjectName("pnlPlaylist");
  splitter->addWidget(playlistArea);
  // Starts empty. PageChanged puts the library panel in here when the playlist page comes up and
  // takes it back when the library page does.
  pnlPlaylistLibrary = new QWidget(splitter);
  pnlPlaylistLibrary->setObjectName("pnlPlaylistLibrary");
  auto* lower = new QVBoxLayout(pnlPlaylistLibrary);
  lower->setContentsMargins(0, 0, 0, 0);
  splitter->addWidget(pnlPlaylistLibrary);
}

void TDBMainForm::BuildMenus() {
  auto* database = new QMenu(TrQ("Database"), this);
  // The constructor finds this menu, and those for the view, administration and help, by object
  // name when it fills the menu bar. Renaming one here means renaming it there too.
  database->setObjectName("mnuDatabase");
  auto* exportMenu = database->addMenu(TrQ("Export"));
  acExportEntire = exportMenu->addAction(TrQ("Export Entire Library..."));
  acExportCurrentView = exportMenu->addAction(TrQ("Export Current View..."));
  acExportSelection = exportMenu->addAction(TrQ("Export Selection..."));
  exportMenu->addSeparator();
  acClone = exportMenu->addAction(TrQ("Clone database..."));
  acLibraryImport = database->addAction(TrQ("Import..."));
  database->addSeparator();
  acExit = database->addAction(TrQ("Exit"));
  connect(acExit, &QAction::triggered, this, &QWidget::close);

  mnuStation = new QMenu(TrQ("Station"), this);
  mnuStation->setObjectName("mnuStation");

  auto* view = new QMenu(TrQ("View"), this);
  view->setObjectName("mnuView");
  auto* colors = view->addMenu(TrQ("Item Colors"));
  auto* colorGroup = new QActionGroup(this);
  acColorsRow = colors->addAction(TrQ("Full Row"));
  acColorsFirstColumn = colors->addAction(TrQ("First Column"));
  acColorsOff = colors->addAction(TrQ("Off"));
  // Same order as TShowItemColors, since the index is cast to that enum when the entry is chosen.
  const QAction* colorActions[] = {acColorsRow, acColorsFirstColumn, acColorsOff};
  for (int i = 0; i < 3; ++i) {
    auto* a = const_cast<QAction*>(colorActions[i]);
    a->setCheckable(true);
    colorGroup->addAction(a);
    connect(a, &QAction::triggered, this,
            [this, i] { fLibraryItemTreeView->SetShowItemColors(static_cast<TShowItemColors>(i)); });
  }
  view->addSeparator();
  acWaitHard = view->addAction(TrQ("Wait for hard fixed time items"));
  acWaitSoft = view->addAction(TrQ("Wait for soft fixed time items"));
  acWaitHard->setCheckable(true);
  acWaitSoft->setCheckable(true);
  // toggled fires for changes made by code as well as by the user, which is why ReadSettings
  // blocks the signals while it sets the check marks. The option is changed in a copy, and the
  // full set goes to ApplyBacktimingOptions, so the other option keeps its value.
  connect(acWaitHard, &QAction::toggled, this, [this](bool on) {
    TBacktimingOptions o = fBacktimingOptions;
    ApplyBacktimingOptions(on ? o.Include(btoWaitHard) : o.Exclude(btoWaitHard));
  });
  connect(acWaitSoft, &QAction::toggled, this, [this](bool on) {
    TBacktimingOptions o = fBacktimingOptions;
    ApplyBacktimingOptions(on ? o.Include(btoWaitSoft) : o.Exclude(btoWaitSoft));
  });

  auto* admin = new QMenu(TrQ("Administration"), this);
  admin->setObjectName("mnuAdministration");
  acManageTemplates = admin->addAction(TrQ("Manage Templates..."));
  acTemplateAssignments = admin->addAction(TrQ("Template Assignments..."));
  acAdvertisingSettings = admin->addAction(TrQ("Advertising Settings..."));
  admin->addSeparator();
  acConfiguration = admin->addAction(TrQ("Configuration..."));
  acConfiguration->setObjectName("acConfiguration");
  connect(acConfiguration, &QAction::triggered, this, [this] {
    RunGuarded([this] {
      // The window is the parent, but the unique_ptr deletes the dialog as soon as it closes, also
      // when an exception leaves the block. Without it, each opening would leave a dialog alive
      // until the window goes. The other administration dialogs below work alike.
      std::unique_ptr<TDBAdminConfigForm> form(MakeForm<TDBAdminConfigForm>(this, fDatabase, fInstance));
      RunDBDialog(form.get());
    }, this);
  });
  acAdvertisingSettings->setObjectName("acAdvertisingSettings");
  connect(acAdvertisingSettings, &QAction::triggered, this, [this] {
    RunGuarded([this] {
      std::unique_ptr<TDBAdvertisingSettingsForm> form(
          MakeForm<TDBAdvertisingSettingsForm>(this, fDatabase, fInstance));
      RunDBDialog(form.get());
    }, this);
  });
  acManageTemplates->setObjectName("acManageTemplates");
  acTemplateAssignments->setObjectName("acTemplateAssignments");
  connect(acManageTemplates, &QAction::triggered, this, [this] {
    RunGuarded([this] {
      std::unique_ptr<TDBAdminTemplatesForm> form(MakeForm<TDBAdminTemplatesForm>(this, fDatabase, fInstance));
      RunDBDialog(form.get());
    }, this);
  });
  connect(acTemplateAssignments, &QAction::triggered, this, [this] {
    RunGuarded([this] {
      std::unique_ptr<TDBAdminTemplateGridForm> form(MakeForm<TDBAdminTemplateGridForm>(this, fDatabase, fInstance));
      RunDBDialog(form.get());
    }, this);
  });

  auto* help = new QMenu(TrQ("Help"), this);
  help->setObjectName("mnuHelp");
  acSystemLog = help->addAction(TrQ("System Log"));
  help->addSeparator();
  acAbout = help->addAction(TrQ("About..."));
  acSystemLog->setObjectName("acSystemLog");
  acAbout->setObjectName("acAbout");
  const TDBMainHelpWindows& windows = DBMainHelpWindows();
  // An entry shows only if its function is set at this moment. Functions set after the window was
  // built do not bring the entry back, so they have to be in place before. The handlers look again
  // at click time, because the structure is shared and can change.
  acSystemLog->setVisible(static_cast<bool>(windows.ShowSystemLog));
  acAbout->setVisible(static_cast<bool>(windows.ShowAbout));
  help->menuAction()->setVisible(windows.ShowSystemLog || windows.ShowAbout);
  connect(acSystemLog, &QAction::triggered, this, [this] {
    RunGuarded([this] {
      if (DBMainHelpWindows().ShowSystemLog) DBMainHelpWindows().ShowSystemLog(this, fInstance);
    }, this);
  });
  connect(acAbout, &QAction::triggered, this, [this] {
    RunGuarded([this] {
      if (DBMainHelpWindows().ShowAbout) DBMainHelpWindows().ShowAbout(this, fInstance);
    }, this);
  });
}

void TDBMainForm::BuildStationMenu() {
  // clear() deletes the actions the menu owns, so the map that points to them has to be emptied
  // along with it.
  mnuStation->clear();
  fStationActions.clear();
  // A choice needs at least two stations, and a sub-window offers none at all. UpdateCaption uses
  // the same limit of two for the station name.
  const bool shown = !fSubWindow && fStations && fStations->GetCount() >= 2;
  acStationMenu->setVisible(shown);
  if (!shown) return;
  auto* group = new QActionGroup(mnuStation);
  const std::string current = fDatabase->GetStation();
  for (int i = 0; i < fStations->GetCount(); ++i) {
    // In this list the name is the station ID and the value is the text shown. The handler keeps
    // its own copy of the ID, since this variable ends with each round of the loop.
    const std::string id = fStations->GetName(i);
    QAction* a = mnuStation->addAction(QString::fromStdString(fStations->GetValueFromIndex(i)));
    a->setCheckable(true);
    a->setChecked(id == current);
    group->addAction(a);
    fStationActions[id] = a;
    connect(a, &QAction::triggered, this, [this, id] { RunGuarded([this, id] { SelectStation(id); }, this); });
  }
}

void TDBMainForm::AfterConstruction() {
  TBaseInstanceForm::AfterConstruction();
  BuildStationMenu();
  UpdateCaption();
  // From here on messages of the remotes arrive in DoProcessMessage. BeforeDestruction ends the
  // observation again.
  if (IObservable* remotes = RemoteControllerOf(fInstance).Get()) fMessageQueue->BeginObserve(remotes);
  ReadSettings();
  fLibraryBrowserTree->expand(fLibraryBrowserTree->DatabaseNode());
  pcMain->setCurrentWidget(tsLibrary);
  // Installed on the application, so eventFilter sees the events of every object in the program's
  // GUI thread, not just those of this window. That is how it learns of each focus change and of
  // drags over the pre-listen bar. It has to be removed before the views go.
  qApp->installEventFilter(this);
  if (fPlaylistView)
    fPlaylistView->OnColumnDblClick = [this](TDBTextPlaylistTreeView*, int) {
      RunGuarded([this] { PlaylistDoubleClick(); }, this);
    };
  UpdatePFLControls();
  fQueue = TDBRequestQueue::Of(fDatabase);
  LoadSubPlaylists();
  UpdateActions();
  UpdateStatusText();
  // A sub-window belongs to a running program, so it leaves the report of start errors out.
  if (!fSubWindow) ReportStartErrors();
}

void TDBMainForm::ReportStartErrors() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<ILogger> logger = instance ? instance->GetLogger() : nullptr;
  TRef<ILogEntryList> entries = logger ? logger->GetEntries() : nullptr;
  // A missing instance, logger or entry list counts as no errors, and the method ends without a
  // message.
  const int errors = entries ? entries->GetEntryCount(lcError) : 0;
  if (errors == 0) return;
  MessageDialogEx(Format(Tr("%d error(s) occured during initialization."), errors), TMsgDlgType::Warning, "", 0, 0,
                  {Tr("OK")}, this);
  // Without a display nobody could close the modal log: it counts as closed at once.
  if (QGuiApplication::platformName() == "offscreen" && !ModalDialogHookSet()) return;
  if (DBMainHelpWindows().ShowSystemLog) DBMainHelpWindows().ShowSystemLog(this, fInstance);
}

void TDBMainForm::BeforeDestruction() {
  // Comes first, since the filter calls UpdateActions on each focus change and that reads the
  // views. Closing the editors below moves the focus and would otherwise set it off in the middle
  // of the teardown.
  qApp->removeEventFilter(this);
  *fAlive = false;
  timPFL->stop();
  StopPFL();
  // The editors go with the window, without telling it.
  std::vector<TEditPlaylistItemForm*> editors;
  // The list is moved to a local one before the editors are deleted, and OnRelease is cleared for
  // each. The handler would otherwise erase from fEditItemForms while the editors are being taken
  // down.
  editors.swap(fEditItemForms);
  for (TEditPlaylistItemForm* editor : editors) {
    editor->OnRelease = nullptr;
    delete editor;
  }
  // Undoes the observations of the remotes and of each loaded playlist, so that no message is sent
  // to a window that is going away.
  if (fMessageQueue) {
    if (IObservable* remotes = RemoteControllerOf(fInstance).Get()) fMessageQueue->EndObserve(remotes);
    for (const TRef<TDatabasePlaylist>& p : fPlaylistContent) fMessageQueue->EndObserve(p.Get());
  }
  // The colours, columns and search fields are read from the live widgets, so this has to run
  // before the base class goes on with the teardown.
  RunGuarded([this] { WriteSettings(); }, this);
  TBaseInstanceForm::BeforeDestruction();
}

void TDBMainForm::ReadSettings() {
  TRef<IConfiguration> config = ConfigOf(fInstance);
  // These defaults hold when there is no configuration, and they are applied below just like
  // values read from one.
  TDatabaseSearchFields fields = TDatabaseSearchFields::All();
  TShowItemColors colors = sicOff;
  bool waitHard = true, waitSoft = false;
  if (config) {
    const std::string section = DBMainSection(fDatabase->GetUniqueID());
    const std::string key = config->ReadString(ccPreferences, section, "ShowItemColors", "Off");
    // A stored word that matches none of the keys leaves the colours off. "FirstColumn" matches at
    // index 1 and becomes the enum entry with that value.
    for (int i = 0; i < 3; ++i)
      if (key == kColorKeys[i]) colors = static_cast<TShowItemColors>(i);
    waitHard = config->ReadOnOff(ccPreferences, section, "FixedTimeHardWait", true);
    waitSoft = config->ReadOnOff(ccPreferences, section, "FixedTimeSoftWait", false);
    fields = TEnumSet<TDatabaseSearchFields>::FromConfig(config, ccPreferences, section + " SearchFields", "", "",
                                                         TDatabaseSearchFields::All());
    LoadColumnLayout(config, ccPreferences, DBMainLibrarySection(fDatabase->GetDatabaseID()), "",
                     fLibraryItemTreeView->header());
  }
  FillSearchFieldMenu(mnuSearchFields, fields);
  fLibraryItemTreeView->SetShowItemColors(colors);
  TBacktimingOptions options;
  if (waitHard) options.Include(btoWaitHard);
  if (waitSoft) options.Include(btoWaitSoft);
  ApplyBacktimingOptions(options);
  // The options were applied in the line above. Without the blockers, setChecked would emit
  // toggled and run ApplyBacktimingOptions once more for each changed mark. The signals come back
  // when the method ends.
  const QSignalBlocker blockHard(acWaitHard), blockSoft(acWaitSoft);
  acWaitHard->setChecked(waitHard);
  acWaitSoft->setChecked(waitSoft);
}

void TDBMainForm::WriteSettings() {
  TRef<IConfiguration> config = ConfigOf(fInstance);
  if (!config) return;
  // Sections and keys have to match those in ReadSettings. The window position is the exception:
  // showEvent reads it, and it is stored under the plain name "DBMain", so it does not depend on
  // the database.
  const std::string section = DBMainSection(fDatabase->GetUniqueID());
  config->WriteString(ccPreferences, section, "ShowItemColors", kColorKeys[fLibraryItemTreeView->ShowItemColors()]);
  config->WriteOnOff(ccPreferences, section, "FixedTimeHardWait", fBacktimingOptions.Contains(btoWaitHard));
  config->WriteOnOff(ccPreferences, section, "FixedTimeSoftWait", fBacktimingOptions.Contains(btoWaitSoft));
  TEnumSet<TDatabaseSearchFields>::ToConfig(config, ccPreferences, section + " SearchFields", "", "", SearchFields());
  SaveColumnLayout(config, ccPreferences, DBMainLibrarySection(fDatabase->GetDatabaseID()), "",
                   fLibraryItemTreeView->header());
  SaveWindowPosition(fInstance, "DBMain", this);
}

void TDBMainForm::showEvent(QShowEvent* iEvent) {
  TBaseInstanceForm::showEvent(iEvent);
  // The stored position is applied at the first show only. A window hidden and shown again stays
  // where the user put it.
  if (!fFirstShow) return;
  fFirstShow = false;
  RestoreWindowPosition(fInstance, "DBMain", this, true);
}

void TDBMainForm::hideEvent(QHideEvent* iEvent) {
  // Hidden, not minimized by the window system: the pre-listen ends.
  if (!iEvent->spontaneous()) StopPFL();
  TBaseInstanceForm::hideEvent(iEvent);
}

bool TDBMainForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iWatched == pnlLibraryPFL) {
    switch (iEvent->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop: {
        auto* event = static_cast<QDropEvent*>(iEvent);
        // Whether the source fits is decided once, when the drag enters, and the answer holds for
        // the moves and the drop that follow. The source is null when the drag comes from another
        // program, so CanDropOnPFL has to cope with that.
        if (iEvent->type() == QEvent::DragEnter) fPFLDragAccepted = CanDropOnPFL(event->source());
        if (!fPFLDragAccepted) {
          event->ignore();
          // True ends the handling here: the panel does not get the event, so it cannot accept
          // what was just refused.
          return true;
        }
        // Listening must not take the item out of its list. A drop reported as a move tells the
        // source to remove what was dragged, so the action is set to copy whatever the drag
        // proposed.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        if (iEvent->type() == QEvent::Drop) {
          fPFLDragAccepted = false;
          QObject* source = event->source();
          // The state of the Shift key is read at the moment of the drop and passed on, as the
          // event ends with this call.
          const bool hooks = event->modifiers().testFlag(Qt::ShiftModifier);
          RunGuarded([this, source, hooks] { DropOnPFL(source, hooks); }, this);
        }
        return true;
      }
      case QEvent::DragLeave:
        fPFLDragAccepted = false;
        return true;
      default:
        break;
    }
  }
  // The commands follow the focus as it moves between the views.
  if (iEvent->type() == QEvent::FocusIn || iEvent->type() == QEvent::FocusOut) UpdateActions();
  // A double click on the attribute line opens its editor, under the same condition as the menu
  // action. Returning true keeps the line itself from handling the click.
  if (iWatched == edPlaylistAttributes && iEvent->type() == QEvent::MouseButtonDblClick && acEditAttributes->isEnabled()) {
    RunGuarded([this] { EditAttributes(); }, this);
    return true;
  }
  return TBaseInstanceForm::eventFilter(iWatched, iEvent);
}

// Takes a fresh snapshot for DBMainActions at each call and changes nothing. The focus is tested
// from the special to the general: none in this window, then the three views, then anything else
// inside it.
TDBMainState TDBMainForm::CurrentState() const {
  TDBMainState s;
  s.Connected = fDatabase->GetState() == dsConnected;
  s.Level = fLibraryBrowserTree->UserLevel();
  const QWidget* focus = QApplication::focusWidget();
  if (!focus || !Within(focus, this))
    s.Focus = TDBMainFocus::None;
  else if (Within(focus, fLibraryBrowserTree))
    s.Focus = TDBMainFocus::Browser;
  else if (Within(focus, fLibraryItemTreeView))
    s.Focus = TDBMainFocus::ItemList;
  else if (Within(focus, fPlaylistView))
    s.Focus = TDBMainFocus::Playlist;
  else
    s.Focus = TDBMainFocus::Other;
  s.BrowserNode = fLibraryBrowserTree->FocusedNodeType();
  if (s.BrowserNode == bntFolder) {
    const QModelIndex node = fLibraryBrowserTree->currentIndex();
    const TDBBrowserNodeData* data = fLibraryBrowserTree->NodeData(node);
    // Rows already loaded count as children, and so does the mark that children are expected but
    // not loaded yet. Without the second test, a folder that was never opened would look empty and
    // could be offered for deletion.
    s.BrowserNodeHasChildren = fLibraryBrowserTree->model()->rowCount(node) > 0 || (data && data->ExpectChildren);
  }
  s.ItemFocusedRow = fLibraryItemTreeView->currentIndex().isValid();
  s.ItemSelected = static_cast<int>(fLibraryItemTreeView->SelectedRows().size());
  s.AdvertisingAvailable = fDatabase->AdvertisingModuleAvailable();
  s.PlaylistFocusedRow = fPlaylistView && fPlaylistView->currentIndex().isValid();
  // No loaded playlist counts as empty. A negative fSubPlaylist, meaning no choice, falls back to
  // index 0; at the upper end nothing is cut off, so the index has to stay below the number of
  // playlists.
  s.SubPlaylistEmpty =
      fPlaylistContent.empty() || fPlaylistContent[size_t(std::max(fSubPlaylist, 0))]->GetCount() == 0;
  // A call of the playlist page in flight: its commands wait for the answer.
  s.PlaylistBusy = fPlaylistBusy > 0;
  return s;
}

void TDBMainForm::UpdateActions() {
  // One snapshot is taken and all controls are set from it, so they agree with each other. This
  // runs at each focus change in the program and should stay cheap.
  const TDBMainActions a = DBMainActions(CurrentState());
  acNewFolder->setEnabled(a.NewFolder);
  acDeleteFolder->setEnabled(a.DeleteFolder);
  acNewItem->setEnabled(a.NewItem);
  acDeleteItem->setEnabled(a.DeleteItem);
  acSynchronize->setEnabled(a.Synchronize);
  acAdvertisingSettings->setVisible(a.AdvertisingVisible);
  acAdvertisingSettings->setEnabled(a.AdvertisingVisible && a.Views);
  acConfiguration->setEnabled(a.Views);
  acManageTemplates->setEnabled(a.Views);
  acTemplateAssignments->setEnabled(a.Views);
  for (QAction* x : {acPrevious, acNext, acGoTo}) x->setEnabled(a.Navigate);
  acPlaylistExport->setEnabled(a.PlaylistExport);
  acSave->setEnabled(a.Save);
  acClear->setEnabled(a.Clear);
  acMixEditor->setVisible(a.MixEditorVisible);
  acVT->setVisible(a.VTVisible);
  for (QAction* x : {acInsert, acGenerate, acImport, acEditAttributes}) x->setEnabled(a.PlaylistEdit);
  // The date, hour and tab controls belong to the playlist view and are touched only when it
  // exists.
  if (fPlaylistView) {
    fPlaylistView->setEnabled(a.PlaylistEdit || a.Navigate);
    for (QWidget* w : {static_cast<QWidget*>(dtpPlaylistDate), static_cast<QWidget*>(cbPlaylistHour), static_cast<QWidget*>(tcSubPlaylists)})
      w->setEnabled(a.Navigate);
  }
  btnPFLStart->setEnabled(a.PFLStart);
  acExportCurrentView->setEnabled(a.ExportCurrentView);
  acExportSelection->setEnabled(a.ExportSelection);
  fLibraryBrowserTree->setEnabled(a.Views);
  fLibraryItemTreeView->setEnabled(a.Views);
  edSearch->setEnabled(a.Views);
  const TShowItemColors colors = fLibraryItemTreeView->ShowItemColors();
  // setChecked emits toggled but not triggered, and the colour entries listen to triggered.
  // Showing the current choice therefore does not set it again.
  acColorsRow->setChecked(colors == sicRow);
  acColorsFirstColumn->setChecked(colors == sicFirstColumn);
  acColorsOff->setChecked(colors == sicOff);
}

void TDBMainForm::UpdateCaption() {
  std::string caption = std::string(kDBProductName) + " - " + fDatabase->GetCaption();
  // With two or more stations the caption has three parts: product, database and the name of the
  // current station, looked up by its ID.
  if (fStations && fStations->GetCount() >= 2) caption += " - " + fStations->GetValue(fDatabase->GetStation());
  setWindowTitle(QString::fromStdString(caption));
}

void TDBMainForm::SelectStation(const std::string& iStationID) {
  // The switch is handed to AskSavePlaylist as a step to run once the question of unsaved changes
  // is settled. The step holds its own copy of the station ID and so does not lean on the caller's
  // string. SetStation comes first in it, as the caption reads the station back from the
  // connection.
  const bool go = AskSavePlaylist([this, iStationID] {
    fDatabase->SetStation(iStationID);
    UpdateCaption();
    for (auto& [id, action] : fStationActions) action->setChecked(id == iStationID);
    // The hour shown is read again for the station now chosen.
    if (!fPlaylistContent.empty()) LoadSlot(true, fPlaylistSlot);
  });
  if (!go) {
    // Cancel: the menu shows the station still in use.
    const std::string current = fDatabase->GetStation();
    // The click has already moved the check mark, because the entries form an exclusive group. It
    // has to be put back by hand to match the connection.
    for (auto& [id, action] : fStationActions) action->setChecked(id == current);
  }
}

void TDBMainForm::PageChanged(int) {
  // The library panel goes with the page shown.
  QWidget* target = pcMain->currentWidget() == tsPlaylist ? pnlPlaylistLibrary : tsLibrary;
  if (pnlLibrary->parentWidget() != target) {
    // setParent hides a widget, hence the show() below; it also takes the panel out of the old
    // page's layout. The cast that follows needs a box layout on the target, which both pages
    // have.
    pnlLibrary->setParent(target);
    static_cast<QBoxLayout*>(target->layout())->addWidget(pnlLibrary, 1);
    pnlLibrary->show();
  }
  UpdateStatusText();
}

void TDBMainForm::UpdateStatusText() {
  // The text is stored at each call but shown only while no progress is running, so it does not
  // overwrite a progress message. StopProgress puts the stored text back.
  fStatusText = LibraryStatusText(fLibraryItemTreeView->RowCount(),
                                  static_cast<int>(fLibraryItemTreeView->SelectedRows().size()),
                                  fLibraryItemTreeView->GetSelectionDuration());
  if (!pbProgress->isVisible()) lblStatus->setText(QString::fromStdString(fStatusText));
}

QString TDBMainForm::StatusBarText() const { return lblStatus->text(); }

TDatabaseSearchFields TDBMainForm::SearchFields() const { return GetSearchFieldMenuSet(mnuSearchFields); }

void TDBMainForm::Search() {
  const std::string term = edSearch->text().toStdString();
  // An empty term leaves the list and the browser as they are.
  if (term.empty()) return;
  // The list is about to show search results, which belong to no node, so the tree must not go on
  // marking one as its source.
  fLibraryBrowserTree->setCurrentIndex(QModelIndex());
  fLibraryBrowserTree->clearSelection();
  TRef<IStrings> parameters = NewStrings();
  parameters->Add("term=" + term);
  parameters->Add("fields=" + TEnumSet<TDatabaseSearchFields>::ToString(SearchFields()));
  fLibraryItemTreeView->SetURLAndParameters("/search", parameters);
}

bool TDBMainForm::HandleRemoteCommand(const std::string& iCommand) {
  // The whole command has to match, with exactly one word as the ID: "DB EDIT 123" opens item 123,
  // while "DB EDIT 12 3", a trailing space or lower case gives false. The pattern is static, so it
  // is compiled once.
  static const std::regex pattern(R"(^DB EDIT (\S+)$)");
  std::smatch match;
  if (!std::regex_match(iCommand, match, pattern)) return false;
  OpenItemEditor(match[1].str());
  return true;
}

void TDBMainForm::OpenItemEditor(const std::string& iID) {
  TRef<IPlaylistItem> item;
  try {
    // The item is loaded before the search for an open editor, so that the IDs compared are those
    // the database reports. If loading fails, the error is shown and no editor opens.
    item = fDatabase->CreatePlaylistItem(iID);
  } catch (const std::exception& e) {
    ShowError(Format(Tr("Error loading item: %s"), e.what()), this);
    return;
  }
  for (TEditPlaylistItemForm* editor : fEditItemForms)
    if (editor->Item() && editor->Item()->GetDatabaseID() == item->GetDatabaseID()) {
      // One item has one editor at most. An editor already open is brought to the front, and the
      // item just loaded is dropped, so unsaved input in the editor stays.
      if (editor->isMinimized()) editor->showNormal();
      editor->show();
      editor->raise();
      editor->activateWindow();
      return;
    }
  auto* editor = MakeForm<TEditPlaylistItemForm>(this, fInstance, item, nullptr, omDefault, false,
                                                 fLibraryBrowserTree->UserLevel() < ulManager, true);
  editor->setWindowFlag(Qt::Window);
  fEditItemForms.push_back(editor);
  // Keeps the list free of pointers to editors that are gone. OpenItemEditor and BeforeDestruction
  // both go through the list and use each pointer in it.
  editor->OnRelease = [this](TEditPlaylistItemForm& e) { std::erase(fEditItemForms, &e); };
  editor->OnSave = [this](TEditPlaylistItemForm& e, bool& ioSuccess) {
    try {
      // The row in the list is refreshed only after the save went through. A file found in no
      // storage is reported over the editor and marks the save as failed through ioSuccess; other
      // exceptions pass on to the editor.
      fDatabase->SavePlaylistItemEx(e.Item(), {}, "");
      fLibraryItemTreeView->UpdateItem(e.Item());
    } catch (const EStorageNotFound& x) {
      ShowError(Format(Tr("Cannot find this file in any Storage: %s"), x.what()), &e);
      ioSuccess = false;
    }
  };
  auto step = [this](TEditPlaylistItemForm& e, int iDelta) {
    const int rows = fLibraryItemTreeView->RowCount();
    if (rows == 0 || !e.Item()) return;
    const QModelIndex shown = fLibraryItemTreeView->NodeOfID(e.Item()->GetDatabaseID());
    // An item that is not in the list, for instance after another search, counts as row 0. "Next"
    // then leads to row 1 and "previous" to the last row.
    const int row = shown.isValid() ? shown.row() : 0;
    // Wraps at both ends. The % operator keeps the sign in C++, so rows is added before the second
    // one: with 5 rows, row 0 and -1 give (-1 + 5) % 5 = 4, and row 4 and +1 give (0 + 5) % 5 = 0.
    const int next = ((row + iDelta) % rows + rows) % rows;
    // The list moves on before the item is loaded. If loading fails, the new row stays selected
    // and the error is shown over the editor.
    fLibraryItemTreeView->SelectRows({next});
    fLibraryItemTreeView->setCurrentIndex(fLibraryItemTreeView->RowIndex(next));
    try {
      e.LoadItem(fDatabase->CreatePlaylistItem(fLibraryItemTreeView->GetDatabaseID(fLibraryItemTreeView->RowIndex(next))),
                 nullptr);
    } catch (const std::exception& x) {
      ShowError(Format(Tr("Error loading item: %s"), x.what()), &e);
    }
  };
  // Each handler keeps its own copy of step, which holds the pointer to this window. That works
  // because BeforeDestruction deletes the editors first.
  editor->OnLoadPrevious = [step](TEditPlaylistItemForm& e) { step(e, -1); };
  editor->OnLoadNext = [step](TEditPlaylistItemForm& e) { step(e, 1); };
  editor->Show();
}

void TDBMainForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string type = iMessage->GetMessageType();
  // An EXECUTE message without data is ignored, as the command is read from its first entry.
  // Whether the command was understood is not passed back.
  if (type == "EXECUTE" && iMessage->GetDataCount() > 0)
    HandleRemoteCommand(iMessage->GetData(0).AsString());
  else if (type == "PLAYLIST_CHANGE" || type == "PLAYLIST_ITEMCHANGE") {
    UpdateStatusText();
    UpdateActions();
  }
}

// ---- progress ---------------------------------------------------------------------------------------

void TDBMainForm::StartProgress() {
  fProgressPosition = 0;
  pbProgress->setValue(0);
  pbProgress->show();
}

void TDBMainForm::StopProgress() {
  fProgressWasCanceled = false;
  pbProgress->hide();
  lblStatus->setText(QString::fromStdString(fStatusText));
}

void TDBMainForm::SetMax(int64_t iMax) {
  // The factor is kept for SetPosition, so SetMax has to come first. With a total of 5000000000
  // the factor is 3 and the bar ends at 1666666666; a position of 2500000000 then shows as
  // 833333333, which is half.
  fProgressFactor = ProgressFactor(iMax);
  pbProgress->setMaximum(static_cast<int>(std::max<int64_t>(iMax, 0) / fProgressFactor));
}

void TDBMainForm::SetPosition(int64_t iPosition) {
  // The position is kept unscaled; only the value given to the bar is divided.
  fProgressPosition = iPosition;
  pbProgress->setValue(static_cast<int>(std::max<int64_t>(iPosition, 0) / fProgressFactor));
}

void TDBMainForm::SetTitle(const std::string& iTitle) {
  lblStatus->setText(QString::fromStdString(iTitle));
  // Lets the new text be painted while the work holds the GUI thread. It also lets clicks and
  // timers run in the middle of that work, so callers must be ready for their state to change
  // during this call.
  QCoreApplication::processEvents();
}

void TDBMainForm::SetCurrentItem(const std::string& iItem) {
  // The numbers are those of the bar. They are real counts while the factor is 1, as in "(3/20)
  // name", and scaled ones for totals at or above the int limit.
  lblStatus->setText(QString::fromStdString(Format("(%d/%d) %s", pbProgress->value(), pbProgress->maximum(), iItem.c_str())));
  QCoreApplication::processEvents();
}

TSkipRetryAbort TDBMainForm::SkipRetryAbort(const std::string& iMessage) {
  const int answer = MessageDialogEx(iMessage, TMsgDlgType::Confirmation, Tr("Error"), 2, 1,
                                     {Tr("Skip"), Tr("Retry"), Tr("Abort")}, this);
  // The answer is the index of the button in the list above. Anything other than 0 or 1 ends in
  // abort, which also covers a value that stands for no button.
  if (answer == 0) return srtSkip;
  if (answer == 1) return srtRetry;
  return srtAbort;
}

TRef<IProgressIndicator> TDBMainForm::CreateSubIndicator() {
  return TRef<IProgressIndicator>(MakeRef<TProgressFormWrapper>(fInstance, true, this).Get());
}

// ---- TDBMainWindowClass -----------------------------------------------------------------------------

void TDBMainWindowClass::Run(const TRef<ITarvokInstance>& iInstance, const TRef<IStrings>&) {
  // Has to come before the first widget, since Qt allows none without an application object. It is
  // also destroyed last among the locals of this method.
  TGuiApplication application(ImagesFolder());
  SetProgramIcon(kDBMainIcon);
  SetApplicationTitle(kDBProductName);
  TOffscreenAnswers offscreenAnswers;
  const TRef<IInstanceData> instance(iInstance.Get());
  TRef<IRemoteController> remotes = iInstance->GetRemoteController();
  // The remotes are switched on only if the option asks for it, but they are switched off at the
  // end in either case.
  if (remotes && (iInstance->GetOptions() & Bit(goRemotesForTagging))) remotes->SetActive(true);
  TRef<IDBConnection> connection;
  // Without a connection there is nothing to show: the mode ends with exit code 1 and no window is
  // made.
  if (!SelectAndConnectDatabase<IDBConnection>(instance, dboManagementLogin, connection)) {
    SetModeExitCode(1);
    return;
  }
  {
    // Made also when a stop came during the connect, so that the window's settings are kept.
    std::unique_ptr<QWidget> form(MakeForm<TDBMainForm>(nullptr, instance, connection, false));
    if (!application.StopRequested()) application.Exec(form.get());
  }
  // The inner block has destroyed the window by now. This order is needed because the window still
  // asks the connection for its IDs when it writes its settings.
  connection->SetActive(false);
  if (remotes) remotes->SetActive(false);
}

// ---- registration -----------------------------------------------------------------------------------

TDBMainHelpWindows& DBMainHelpWindows() {
  // One structure for the whole program, made at the first call and handed out by reference.
  // Whoever sets its functions has to do so before BuildMenus runs, or the help entries stay
  // hidden.
  static TDBMainHelpWindows sWindows;
  return sWindows;
}

void RegisterDBMainGuiClasses(IFactory& iFactory) {
  iFactory.RegisterClass(IMainWindowClass::IID, TRef<IFactoryClass>(MakeRef<TDBMainWindowClass>().Get()), 0);
  // The playout window's database menu: a window of its own (no parent, so its own task-bar
  // button), which the playout window keeps and frees.
  PlayoutWindowHooks().CreateDatabaseWindow = [](QWidget*, const TRef<IDBConnection>& iConnection) -> QWidget* {
    // The hook receives just a connection, and the instance the window needs is taken from the
    // object behind it. A null connection, or one that is no TInstanceObject, gives no window, so
    // the caller has to expect null.
    auto* object = dynamic_cast<TInstanceObject*>(iConnection.Get());
    if (!object) return nullptr;
    return TDBMainForm::CreateAsSubWindow(object->Instance(), iConnection);
  };
}

void InstallDBMainGui() { AddModuleRegistration("DBLite", &RegisterDBMainGuiClasses); }

}  // namespace tarvok::gui
