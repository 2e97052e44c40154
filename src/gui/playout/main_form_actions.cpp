// The playout window's toolbar: its buttons and drop-down menus, the actions behind them with their
// shortcuts, which of them the configuration shows, their enabling, the desktop's New, Open and Save,
// and the Database menu.
#include <QApplication>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include <filesystem>
#include <utility>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/strings.h"
#include "engine/actions.h"
#include "engine/event_list.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_file_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/png_store.h"
#include "gui/browsers/browser_host.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playback_tree_view.h"
#include "gui/playout/main_form.h"
#include "gui/playout/main_form_actions.h"
#include "instance/logger.h"
#include "instance/modules.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "playlist/action_list.h"
#include "playlist/database.h"
#include "playlist/db_connection.h"
#include "playlist/file_dialog_filters.h"
#include "playlist/playback_control.h"
#include "playlist/playlist_item.h"
#include "services/default_directories.h"
#include "services/module.h"
#include "services/scripting_module.h"

namespace tarvok::gui {

namespace {

QString ToolbarText(const std::string& iText) { return QString::fromStdString(iText); }

// The pictures of the toolbar, by the image numbers of its buttons.
constexpr const char* kToolbarImages[] = {
    "toolbar_main_new",      "toolbar_main_open",     "toolbar_main_save",     "toolbar_main_delete",
    "toolbar_main_insert",   "toolbar_main_edit",     "toolbar_main_events",   "toolbar_main_cartwall",
    "toolbar_main_actions",  "toolbar_main_about",    "toolbar_main_database", "toolbar_main_mixeditor",
    "toolbar_main_vt",       "toolbar_main_browser"};

// The number is a place in kToolbarImages, 0 to 13, and does not follow the order of the buttons:
// Insert passes 4 and Delete 3, though Insert stands further left.
QIcon ToolbarIcon(int iImage, int iSize) {
  try {
    return QIcon(QPixmap::fromImage(PNGStore()->GetPNG(kToolbarImages[iImage], iSize)));
  } catch (const std::exception& e) {
    // A missing picture leaves the button with its caption.
    SystemLog(lcWarning, e.what());
    return QIcon();
  }
}

// The toolbar's own action of a widget on it, through which it is shown and hidden.
QAction* ToolbarActionOf(QToolBar* iToolbar, QWidget* iWidget) {
  // A QToolBar wraps a widget given to addWidget in an action of its own, and visibility has to be
  // switched on that action, because hiding the widget itself does not hold. Null means the widget
  // is not on this toolbar, and UpdateActionStates then has nothing to switch.
  for (QAction* action : iToolbar->actions())
    if (iToolbar->widgetForAction(action) == iWidget) return action;
  return nullptr;
}

}  // namespace

// ---- creation ---------------------------------------------------------------------------------------

void TMainForm::CreateToolbar() {
  // The steps build on each other: actions come first, then the menus that list them, then the
  // buttons, which take a finished action and menu pointer. Features and configuration follow, and
  // the two update calls at the end turn all of it into enabled and visible states.
  TMainFormActions& a = *fActions;
  TRef<IConfiguration> config = fInstance->GetConfig();
  const TRef<IInstanceData> data(fInstance.Get());
  // The Open, Save and Events menus get their entries for the playlists counted here. Their
  // handlers check the index against the engine's count again when they run.
  const int playlists = fEngine->GetPlaybackControlCount();

  // The work passes through RunAction, so it runs guarded and the toolbar states are brought up to
  // date afterwards. The window is the action's parent and frees it.
  auto action = [this](const char* iName, const std::string& iCaption, std::function<void()> iWork,
                       const QKeySequence& iShortcut = QKeySequence()) {
    auto* act = new QAction(ToolbarText(iCaption), this);
    act->setObjectName(QString::fromLatin1(iName));
    // Adding the action to the window makes its shortcut work even where no button carries it;
    // "Save desktop as...", for one, is otherwise found only in a drop-down menu.
    if (!iShortcut.isEmpty()) {
      act->setShortcut(iShortcut);
      act->setShortcutContext(Qt::WindowShortcut);
      addAction(act);
    }
    connect(act, &QAction::triggered, this, [this, iWork = std::move(iWork)] { RunAction(iWork); });
    return act;
  };
  a.acSaveDesktop = action("acSaveDesktop", Tr("Save desktop"), [this] { SaveDesktop(); }, QKeySequence(Qt::CTRL | Qt::Key_S));
  a.acSaveAs = action("acSaveAs", Tr("Save desktop as..."), [this] { SaveDesktopAs(); }, QKeySequence(Qt::CTRL | Qt::Key_T));
  a.acSaveDesktopDefault = action("acSaveDesktopDefault", Tr("Save desktop as default template"), [this] { SaveDesktopAsDefault(); });
  a.acOpenDesktop = action("acOpenDesktop", Tr("Open desktop"), [this] { OpenDesktop(); }, QKeySequence(Qt::CTRL | Qt::Key_O));
  a.acDeleteItem = action("acDeleteItem", Tr("Delete"), [this] { DeleteItems(); }, QKeySequence(Qt::SHIFT | Qt::Key_Delete));
  a.acProperties = action("acProperties", Tr("Edit"), [this] { EditFocusedItem(); });
  a.acInsertFiles = action("acInsertFiles", Tr("File(s)..."), [this] { InsertFilesAtCursor(); });
  a.acInsertRemoteFile = action("acInsertRemoteFile", Tr("File on HTTP/FTP server..."), [this] { InsertRemoteFileAtCursor(); });
  a.acInsertPlaylist = action("acInsertPlaylist", Tr("Playlist..."), [this] { InsertPlaylistAtCursor(); });
  a.acInsertContainer = action("acInsertContainer", Tr("Files as Container..."), [this] { InsertContainerAtCursor(); });
  // With several playlists the button opens mnuEvents instead, so the action itself has work to do
  // only when there is exactly one.
  a.acEvents = action("acEvents", Tr("Events"), [this] {
    if (fEngine->GetPlaybackControlCount() == 1) ShowEvents(0);
  });
  a.acCartWall = action("acCartWall", Tr("Cartwall"), [this] { ToggleCartwall(); });
  // Qt flips the check mark of a checkable action before the work runs. The UpdateActionStates
  // call in RunAction then sets it from what is really visible, so a toggle that changed nothing
  // leaves no false mark. The same holds for the mix editor and the browser.
  a.acCartWall->setCheckable(true);
  a.acMixEditor = action("acMixEditor", Tr("Mix Editor"), [this] { ToggleMixEditor(); });
  a.acMixEditor->setCheckable(true);
  a.acVoiceTracking = action("acVoiceTracking", Tr("VT"), [this] { VoiceTracking(); });
  a.acBrowser = action("acBrowser", Tr("Browser"), [this] { ToggleBrowser(); });
  a.acBrowser->setCheckable(true);
  a.acDatabase = action("acDatabase", Tr("Database"), [this] { DatabaseClick(); });
  a.acRunScript = action("acRunScript", Tr("Run script"), [this] { RunScript(); });
  a.acControlPanel = action("acControlPanel", Tr("Control Panel"),
                            [this] { OpenControlPanel(TGUID::Parse("{811215E8-8853-4434-A686-08AF62DA605E}")); },
                            QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_X));
  a.acLockControlPanel = action("acLockControlPanel", Tr("Lock Control Panel"), [this] { LockControlPanel(); });
  a.acSystemLog = action("acSystemLog", Tr("System Log"), [this] { ShowSystemLog(); });
  a.acBugReport = action("acBugReport", Tr("Generate Bug Report"), [this] { GenerateBugReport(); });
  // "&" of the product caption is doubled so that the menu shows it.
  std::string product = kProductName;
  // The search goes on two places past each hit to step over the pair just made. "A & B" has its
  // sign at 2, becomes "A && B", and the next search starts at 4; starting at 3 would find the
  // second sign and double it without end.
  for (size_t at = product.find('&'); at != std::string::npos; at = product.find('&', at + 2)) product.insert(at, "&");
  a.acAbout = action("acAbout", Format(Tr("About %s..."), product.c_str()), [this] { ShowAbout(); });
  a.acNew = action("acNew", Tr("New"), [this] { NewDesktop(); });
  // The Open and Save buttons serve the first playlist when mfoOpenSavePlaylist is set and there
  // is one, and the desktop otherwise. Their drop-down menus do not depend on the option.
  a.acOpen = action("acOpen", Tr("Open"), [this] {
    if (fOptions.Contains(mfoOpenSavePlaylist) && fEngine->GetPlaybackControlCount() > 0)
      OpenPlaylist(0);
    else
      OpenDesktop();
  });
  a.acSave = action("acSave", Tr("Save"), [this] {
    if (fOptions.Contains(mfoOpenSavePlaylist) && fEngine->GetPlaybackControlCount() > 0)
      SavePlaylist(0);
    else
      SaveDesktop();
  });
  a.acAboutButton = action("acAboutButton", "BRENLO", [this] { ShowAbout(); });

  // The menus; each brings its entries up to date before it shows.
  auto menu = [this](const char* iName) {
    auto* m = new QMenu(this);
    m->setObjectName(QString::fromLatin1(iName));
    connect(m, &QMenu::aboutToShow, this, [this] {
      UpdateEditingActions();
      UpdateActionStates();
    });
    return m;
  };
  a.mnuOpen = menu("mnuOpen");
  a.mnuOpen->addAction(a.acOpenDesktop);
  a.mnuOpen->addSeparator();
  for (int i = 0; i < playlists; ++i) {
    QAction* entry = a.mnuOpen->addAction(
        ToolbarText(playlists == 1 ? Tr("Open playlist...") : Format(Tr("Open playlist %d..."), i + 1)));
    connect(entry, &QAction::triggered, this, [this, i] { RunAction([this, i] { OpenPlaylist(i); }); });
  }
  a.mnuOpen->addSeparator();
  a.mnuOpen->addAction(a.acRunScript);

  a.mnuSave = menu("mnuSave");
  a.mnuSave->addAction(a.acSaveDesktop);
  a.mnuSave->addAction(a.acSaveAs);
  a.mnuSave->addAction(a.acSaveDesktopDefault);
  a.mnuSave->addSeparator();
  // Runs from the last playlist to the first, so with two playlists number 2 stands above number
  // 1. The captured i is still the engine's index, one below the number shown.
  for (int i = playlists - 1; i >= 0; --i) {
    QAction* entry = a.mnuSave->addAction(
        ToolbarText(playlists == 1 ? Tr("Save playlist...") : Format(Tr("Save playlist %d..."), i + 1)));
    connect(entry, &QAction::triggered, this, [this, i] { RunAction([this, i] { SavePlaylist(i); }); });
  }

  a.mnuInsert = menu("mnuInsert");
  a.mnuInsert->addAction(a.acInsertFiles);
  a.mnuInsert->addAction(a.acInsertRemoteFile);
  a.mnuInsert->addAction(a.acInsertPlaylist);
  a.mnuInsert->addAction(a.acInsertContainer);
  a.mnuInsert->addSeparator();
  a.AddableItemClasses = fInstance->GetFactory()->GetClasses(IAddablePlaylistItem::IID);
  for (size_t i = 0; i < a.AddableItemClasses.size(); ++i) {
    QAction* entry = a.mnuInsert->addAction(ToolbarText(a.AddableItemClasses[i]->GetClassDescription()));
    // The entry keeps the place of its class in AddableItemClasses, which InsertAddableItem looks
    // up on the click. Reordering that list while the entries exist would make them insert the
    // wrong class.
    const int index = int(i);
    connect(entry, &QAction::triggered, this, [this, index] { RunAction([this, index] { InsertAddableItem(index); }); });
    a.InsertClassEntries.push_back(entry);
  }

  a.mnuAbout = menu("mnuAbout");
  a.mnuAbout->addAction(a.acControlPanel);
  a.mnuAbout->addAction(a.acLockControlPanel);
  a.mnuAbout->addAction(a.acSystemLog);
  a.mnuAbout->addAction(a.acBugReport);
  a.mnuAbout->addSeparator();
  a.mnuAbout->addAction(a.acAbout);

  // The user's menu actions: a dummy action is a separator.
  a.mnuActions = menu("mnuActions");
  // A list that fails to load costs only this menu: MenuActions stays null, the loop below does
  // not run, and UpdateActionStates hides the Actions button because its menu is empty.
  try {
    a.MenuActions = LoadStandardActionList(fInstance, TStandardActionList::salMenu);
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
  }
  for (int i = 0; a.MenuActions && i < a.MenuActions->GetCount(); ++i) {
    TRef<IInterface> item = a.MenuActions->GetListItem(i);
    if (Supports<IDummyAction>(item)) {
      a.mnuActions->addSeparator();
      continue;
    }
    TRef<IAction> act = Supports<IAction>(item);
    if (!act) continue;
    const std::string title = act->GetTitle();
    QAction* entry = a.mnuActions->addAction(ToolbarText(title.empty() ? act->GetCaption() : title));
    // Separators and items that are no IAction are passed over, but i counts them, since
    // ExecuteMenuAction reads the same list by the same index. In a list of action, dummy, action
    // the second entry runs index 2.
    connect(entry, &QAction::triggered, this, [this, i] { ExecuteMenuAction(i); });
  }

  // Starts empty. UpdateDatabaseMenu fills it and shows acDatabase, which is hidden further down
  // until then.
  a.mnuDatabases = menu("mnuDatabases");
  // Has to be made before tbEvents, which takes the pointer. With one playlist it stays null, and
  // a click on the button then runs acEvents.
  if (playlists > 1) {
    a.mnuEvents = menu("mnuEvents");
    for (int i = 0; i < playlists; ++i) {
      QAction* entry = a.mnuEvents->addAction(ToolbarText(Format(Tr("Playlist %d"), i + 1)));
      connect(entry, &QAction::triggered, this, [this, i] { RunAction([this, i] { ShowEvents(i); }); });
    }
  }

  // The buttons, left to right.
  const int iconSize = fOptions.Contains(mfoSmallIcons) ? 16 : 22;
  fToolbar->setIconSize(QSize(iconSize, iconSize));
  // A button with an action takes its caption, enabling and check mark from it; without one, as
  // with Actions, they are set on the button itself. MenuButtonPopup leaves the click to the
  // action and opens the menu from the arrow, while InstantPopup opens the menu from the whole
  // button.
  auto button = [&](const char* iName, QAction* iAction, int iImage, QMenu* iMenu = nullptr,
                    QToolButton::ToolButtonPopupMode iMode = QToolButton::MenuButtonPopup) {
    auto* b = new QToolButton(fToolbar);
    b->setObjectName(QString::fromLatin1(iName));
    if (iAction) {
      iAction->setIcon(ToolbarIcon(iImage, iconSize));
      b->setDefaultAction(iAction);
    } else {
      b->setIcon(ToolbarIcon(iImage, iconSize));
    }
    b->setMinimumSize(60, 29);
    if (iMenu) {
      b->setMenu(iMenu);
      b->setPopupMode(iMode);
    }
    fToolbar->addWidget(b);
    return b;
  };
  a.tbNew = button("tbNew", a.acNew, 0);
  a.tbOpen = button("tbOpen", a.acOpen, 1, a.mnuOpen);
  a.tbSave = button("tbSave", a.acSave, 2, a.mnuSave);
  a.tbSeparator[0] = fToolbar->addSeparator();
  // A button shows its action's icon text: the Insert button runs "File(s)..." under its own caption.
  a.acInsertFiles->setIconText(ToolbarText(Tr("Insert")));
  a.tbInsert = button("tbInsert", a.acInsertFiles, 4, a.mnuInsert);
  a.tbProperties = button("tbProperties", a.acProperties, 5);
  a.tbDelete = button("tbDelete", a.acDeleteItem, 3);
  a.tbSeparator[1] = fToolbar->addSeparator();
  a.tbEvents = button("tbEvents", a.acEvents, 6, a.mnuEvents, QToolButton::InstantPopup);
  a.tbActions = button("tbActions", nullptr, 8, a.mnuActions, QToolButton::InstantPopup);
  a.tbActions->setText(ToolbarText(Tr("Actions")));
  a.tbCartwall = button("tbCartwall", a.acCartWall, 7);
  a.tbMixEditor = button("tbMixEditor", a.acMixEditor, 11);
  a.tbVoiceTracking = button("tbVoiceTracking", a.acVoiceTracking, 12);
  a.tbBrowser = button("tbBrowser", a.acBrowser, 13);
  a.tbDatabase = button("tbDatabase", a.acDatabase, 10);
  a.tbSeparator[2] = fToolbar->addSeparator();
  a.tbAbout = button("tbAbout", a.acAboutButton, 9, a.mnuAbout);

  // What the instance offers.
  const TTarvokFeatures features = fInstance->GetFeatures();
  a.acCartWall->setEnabled(fCartWallForm && fCartwallWindowOptions.Contains(cwwoAlwaysShowButton));
  a.acCartWall->setVisible(a.acCartWall->isEnabled());
  a.acSaveDesktopDefault->setVisible((features & Bit(mfSaveDefaultDesktop)) != 0);
  // Visibility depends on the feature alone. The enabling is narrowed at the end by
  // UpdateEditingActions, which also asks for a focused playlist view.
  a.acProperties->setEnabled((features & Bit(mfProperties)) != 0);
  a.acProperties->setVisible((features & Bit(mfProperties)) != 0);
  const bool browserButton = fBrowserForm && fBrowserForm->Options().Contains(boToolbarButton);
  a.acBrowser->setEnabled(browserButton);
  a.acBrowser->setVisible(browserButton);
  a.acRunScript->setVisible(bool(FindModule<IScriptingModule>(fInstance, false)));
  a.EventsModule = TRef<IModule>(FindModule<IEventsModule>(fInstance, false).Get());
  a.acEvents->setVisible(bool(a.EventsModule));
  a.acVoiceTracking->setVisible(bool(PlayoutWindowHooks().RecordVoiceTrack));
  a.acInsertContainer->setVisible(bool(FindModule<IAdvancedCoreModule>(fInstance, false)));
  a.acDatabase->setVisible(false);

  // The toolbar configuration.
  a.ToolbarList = config->ReadOnOff(ccSkin, "Toolbar", "List", false);
  a.ToolbarCaptions = config->ReadOnOff(ccSkin, "Toolbar", "Captions", true);
  a.ToolbarAutoSize = config->ReadOnOff(ccSkin, "Toolbar", "AutoSize", false);
  fToolbar->setVisible(config->ReadOnOff(ccSkin, "Toolbar", "Visible", true));
  a.Shown.clear();
  // The Database button has no key here. UpdateActionStates treats a button missing from Shown as
  // wanted, so that one depends only on whether a database is offered.
  const std::pair<QToolButton*, const char*> keys[] = {
      {a.tbNew, "New"},          {a.tbOpen, "Open"},         {a.tbSave, "Save"},
      {a.tbInsert, "Insert"},    {a.tbProperties, "Properties"}, {a.tbDelete, "Delete"},
      {a.tbActions, "Actions"},  {a.tbEvents, "Events"},     {a.tbCartwall, "Cartwall"},
      {a.tbMixEditor, "MixEditor"}, {a.tbVoiceTracking, "VoiceTracking"}, {a.tbBrowser, "Browser"},
      {a.tbAbout, "About"}};
  // The keys are "Show" plus the name, such as "ShowNew", with on as the default. The separators
  // go by number, "ShowSeparator0" to "ShowSeparator2".
  for (const auto& [b, key] : keys) a.Shown[b] = config->ReadOnOff(ccSkin, "Toolbar", std::string("Show") + key, true);
  for (int i = 0; i < 3; ++i)
    a.SeparatorShown[i] = config->ReadOnOff(ccSkin, "Toolbar", "ShowSeparator" + std::to_string(i), true);

  // The playlist windows ask the window for the item editor and the mix editor.
  for (TPlaybackForm* form : fPlaybackForm) {
    TPlaybackTreeView* view = form->TreeView();
    view->SetOnEditItem([this, view] {
      TRef<IPlaylistItem> item = view->GetFocusedItem();
      if (item) OpenItemEditor(item, view->PlaybackControl()->GetMetadataOfItem(item), view);
    });
    // The raw playlist pointer is put in a TRef for the call. Capturing by reference relies on
    // RunAction running the work before it returns; work put off until later would need copies.
    connect(form, &TPlaybackForm::OnMixEditor, this,
            [this](QObject*, IPlaylist* iItems, bool iZoom) { RunAction([&] { OpenMixEditor(TRef<IPlaylist>(iItems), iZoom); }); });
  }
  // Both calls must stay last, because they read the buttons, separators and configuration values
  // filled in above. The mix editor action gets its visibility only in UpdateActionStates.
  UpdateEditingActions();
  UpdateActionStates();
}

void TMainForm::ApplyToolbarStyle() {
  TMainFormActions& a = *fActions;
  // Captions off wins over List, so the buttons then show icons alone. With captions, List puts
  // them beside the icon, and otherwise they go under it.
  const Qt::ToolButtonStyle style = !a.ToolbarCaptions ? Qt::ToolButtonIconOnly
                                    : a.ToolbarList    ? Qt::ToolButtonTextBesideIcon
                                                       : Qt::ToolButtonTextUnderIcon;
  fToolbar->setToolButtonStyle(style);
  for (QToolButton* b : fToolbar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
    b->setToolButtonStyle(style);
    // Without captions every button is as high as the New button.
    if (!a.ToolbarCaptions) b->setFixedHeight(a.tbNew->sizeHint().height());
    // Lifts the 60 by 29 minimum each button got when it was made, so a button can shrink to its
    // content. With captions off, the upper limit set by the fixed height stays in force.
    if (a.ToolbarAutoSize) b->setMinimumSize(0, 0);
  }
}

// ---- enabling ---------------------------------------------------------------------------------------

TPlaybackTreeView* TMainForm::FocusedPlaylistView() const { return fActions->FocusedView.data(); }

// Remembers which playlist view the editing commands work on. The walk up the parents finds the
// view also when a child widget of it has the focus. Only the views of this window's own playlist
// forms count; focus on any other widget stores null and disables the editing actions.
void TMainForm::OnFocusChanged(QWidget*, QWidget* iNow) {
  // A menu taking the focus for a while, or the program losing it, leaves the last view.
  if (!iNow || (iNow->window()->windowType() == Qt::Popup)) return;
  TPlaybackTreeView* view = nullptr;
  for (QWidget* w = iNow; w && !view; w = w->parentWidget()) view = dynamic_cast<TPlaybackTreeView*>(w);
  bool own = false;
  for (TPlaybackForm* form : fPlaybackForm) own = own || (form && form->TreeView() == view);
  fActions->FocusedView = own ? view : nullptr;
  UpdateEditingActions();
}

void TMainForm::UpdateEditingActions() {
  TMainFormActions& a = *fActions;
  const bool focused = FocusedPlaylistView() != nullptr;
  for (QAction* act : {a.acDeleteItem, a.acInsertFiles, a.acInsertPlaylist, a.acInsertContainer, a.acInsertRemoteFile})
    act->setEnabled(focused);
  // Both conditions must hold, so a view gaining the focus does not enable editing where the
  // instance lacks the feature.
  a.acProperties->setEnabled(focused && (fInstance->GetFeatures() & Bit(mfProperties)) != 0);
  for (QAction* entry : a.InsertClassEntries) entry->setEnabled(focused);
  a.tbInsert->setEnabled(focused);
  a.acVoiceTracking->setEnabled(focused);
}

void TMainForm::UpdateActionStates() {
  TMainFormActions& a = *fActions;
  // Shown only while locking would change something: a password is set and the panel is not locked
  // already.
  a.acLockControlPanel->setVisible(!fConfigPassword.empty() && !fControlPanelLocked);
  // A cartwall with fCartWallWindow set does not check the button, since a click then only brings
  // it to the front and cannot hide it.
  a.acCartWall->setChecked(fCartWallForm && !fCartWallWindow && fCartWallForm->isVisible());
  a.acVoiceTracking->setEnabled(FocusedPlaylistView() != nullptr);
  a.acBrowser->setChecked(fBrowserShowHideControl && fBrowserShowHideControl->isVisible());
  // Asked again on each update, so the button follows the hook without the toolbar being built
  // anew.
  a.acMixEditor->setVisible(bool(PlayoutWindowHooks().CreateMixEditor));
  a.acMixEditor->setChecked(a.MixEditor && a.MixEditor->isVisible());

  // A button shows when what it stands for is offered and the configuration shows it.
  auto show = [&](QToolButton* iButton, bool iOffered) {
    auto shown = a.Shown.find(iButton);
    const bool visible = iOffered && (shown == a.Shown.end() || shown->second);
    if (QAction* slot = ToolbarActionOf(fToolbar, iButton)) slot->setVisible(visible);
  };
  const int playlists = fEngine ? fEngine->GetPlaybackControlCount() : 0;
  show(a.tbNew, true);
  show(a.tbOpen, true);
  show(a.tbSave, true);
  show(a.tbInsert, true);
  show(a.tbProperties, a.acProperties->isVisible());
  show(a.tbDelete, true);
  const bool events = playlists > 0 && a.acEvents->isVisible();
  show(a.tbEvents, events);
  const bool actions = !a.mnuActions->actions().isEmpty();
  show(a.tbActions, actions);
  show(a.tbCartwall, a.acCartWall->isVisible());
  show(a.tbMixEditor, a.acMixEditor->isVisible());
  show(a.tbVoiceTracking, a.acVoiceTracking->isVisible());
  show(a.tbBrowser, a.acBrowser->isVisible());
  show(a.tbDatabase, a.acDatabase->isVisible());
  show(a.tbAbout, true);
  a.tbSeparator[0]->setVisible(a.SeparatorShown[0]);
  a.tbSeparator[1]->setVisible(a.SeparatorShown[1]);
  // The third separator also goes when the Actions, Cartwall and Events functions are all not
  // offered, whatever the configuration says. The first two follow the configuration alone.
  a.tbSeparator[2]->setVisible(a.SeparatorShown[2] && (actions || a.acCartWall->isVisible() || events));
}

void TMainForm::RunAction(const std::function<void()>& iWork) {
  // The states are refreshed after the work because it may have shown or hidden a form that a
  // check mark reflects. acNew stands for the toolbar as a whole: before CreateToolbar has run,
  // UpdateActionStates would follow null pointers.
  RunGuarded(iWork, this);
  if (fActions->acNew) UpdateActionStates();
}

// ---- desktop ----------------------------------------------------------------------------------------

void TMainForm::NewDesktop() {
  if (!ConfirmSaveDesktop()) return;
  fEngine->NewDesktop();
  UpdateCaption();
}

void TMainForm::OpenDesktop() {
  // ConfirmSaveDesktop comes before the file dialog, so a refusal ends the command with no file
  // asked for and the desktop as it was.
  if (!ConfirmSaveDesktop()) return;
  TFileDialogRequest request;
  request.Title = Tr("Open Desktop");
  request.Filters = SplitFileFilter(GetDesktopFileFilter());
  request.Directory = GetDefaultDirectory(fInstance, ddOpenDesktop);
  request.Extensions = {".qzd"};
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return;
  LoadDesktop(answer.Files.front());
}

namespace {

// A save that failed is shown and written to the system log; the presenter must not believe it saved.
bool SaveDesktopGuarded(const std::function<void()>& iSave, const std::string& iFilename, QWidget* iParent) {
  // Exceptions derived from std::exception end here and become false, so the callers can still
  // refresh the caption and hand the result back. Anything else thrown passes through to them.
  try {
    iSave();
    return true;
  } catch (const std::exception& e) {
    const std::string text = Format(Tr("Error saving desktop %s: %s"), iFilename.c_str(), e.what());
    SystemLog(lcError, text);
    MessageDialogEx(text, TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, iParent);
    return false;
  }
}

}  // namespace

bool TMainForm::SaveDesktop() {
  const std::string filename = fEngine->GetDesktopFilename();
  // A desktop that has no file yet is saved by asking for a name. The result of that is returned,
  // so false can also mean a cancelled dialog.
  if (filename.empty()) return SaveDesktopAs();
  const bool saved = SaveDesktopGuarded([this] { fEngine->SaveDesktop(); }, filename, this);
  UpdateCaption();
  return saved;
}

bool TMainForm::SaveDesktopAs() {
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Tr("Save Desktop");
  request.Filters = SplitFileFilter(GetDesktopSaveFileFilter());
  request.Directory = GetDefaultDirectory(fInstance, ddSaveDesktop);
  request.Filename = fEngine->GetDesktopFilename();
  request.Extensions = {".qzd"};
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return false;
  const std::string filename = answer.Files.front();
  const bool saved = SaveDesktopGuarded([&] { fEngine->SaveDesktopAs(filename); }, filename, this);
  UpdateCaption();
  return saved;
}

bool TMainForm::SaveDesktopAsDefault() {
  if (!ConfirmYesNo(Tr("Do you want to save the current desktop as the default template?"), false, this)) return false;
  const std::string target = (std::filesystem::path(fInstance->GetRootFolder()) / "standard.qzt").string();
  // With an error code the check does not throw. A path that cannot be examined counts as absent
  // and goes straight on to the save, whose own error is then shown.
  std::error_code error;
  if (std::filesystem::exists(target, error) &&
      !ConfirmYesNo(Format(Tr("The file %s exists. Overwrite it?"), target.c_str()), false, this))
    return false;
  const bool saved = SaveDesktopGuarded([&] { fEngine->SaveDesktopAs(target); }, target, this);
  UpdateCaption();
  return saved;
}

void TMainForm::OpenPlaylist(int iPlaylist) {
  if (iPlaylist < 0 || iPlaylist >= fEngine->GetPlaybackControlCount()) return;
  // The file is loaded straight into the playback control, unlike InsertPlaylistAtCursor, which
  // fills a list of its own first.
  OpenPlaylistIntoWithProgress(TRef<IInstanceData>(fInstance.Get()), TRef<IPlaylist>(fEngine->GetPlaybackControl(iPlaylist).Get()),
                               Tr("Open Playlist"), nullptr, nullptr, true);
}

void TMainForm::SavePlaylist(int iPlaylist) {
  if (iPlaylist < 0 || iPlaylist >= fEngine->GetPlaybackControlCount()) return;
  std::string filename;
  SavePlaylistDialog(TRef<IInstanceData>(fInstance.Get()), TRef<IPlaylist>(fEngine->GetPlaybackControl(iPlaylist).Get()),
                     Tr("Save playlist"), nullptr, filename);
}

// ---- databases --------------------------------------------------------------------------------------

void TMainForm::UpdateDatabaseMenu() {
  TMainFormActions& a = *fActions;
  if (!a.mnuDatabases) return;
  a.ActiveDatabases.clear();
  if (TRef<IDatabaseList> list = fInstance->GetDatabases()) {
    // The read lock covers both the count and the walk, so the list cannot change between them.
    // The references in ActiveDatabases remain after it is released.
    TListReadLock lock(list.Get());
    for (int i = 0; i < list->GetCount(); ++i) {
      TRef<IDBConnection> connection = Supports<IDBConnection>(list->GetItem(i));
      if (connection && connection->GetOptions().Contains(dboDatabaseButtonInPlayoutWindow) && connection->GetEnabled())
        a.ActiveDatabases.push_back(connection);
    }
  }
  // Without a database window to open, there is nothing to offer.
  if (!PlayoutWindowHooks().CreateDatabaseWindow) a.ActiveDatabases.clear();

  // Windows of databases no longer offered go.
  for (auto it = a.DBMainForms.begin(); it != a.DBMainForms.end();) {
    bool offered = false;
    for (const auto& connection : a.ActiveDatabases) offered = offered || connection.Get() == it->Connection.Get();
    // Window is a QPointer and turns null when the window was destroyed elsewhere. Deleting null
    // does nothing, so one branch serves both cases; erase returns the following entry, which is
    // why only the other branch steps the iterator.
    if (!offered || !it->Window) {
      delete it->Window.data();
      it = a.DBMainForms.erase(it);
    } else {
      ++it;
    }
  }
  // The old entries carry indices into the former ActiveDatabases, and OpenDatabase looks the
  // database up by that index. Entries and list therefore have to be renewed together.
  a.mnuDatabases->clear();
  for (size_t i = 0; i < a.ActiveDatabases.size(); ++i) {
    QAction* entry = a.mnuDatabases->addAction(ToolbarText(a.ActiveDatabases[i]->GetCaption()));
    const int index = int(i);
    connect(entry, &QAction::triggered, this, [this, index] { RunAction([this, index] { OpenDatabase(index); }); });
  }
  a.acDatabase->setVisible(!a.ActiveDatabases.empty());
  // A single database needs no choice: the menu is taken off and a click goes through
  // DatabaseClick to OpenDatabase(0). With two or more the menu is attached again and the click
  // opens it as well as the arrow. With none, acDatabase is already hidden.
  if (a.ActiveDatabases.size() == 1) {
    a.tbDatabase->setMenu(nullptr);
    a.tbDatabase->setPopupMode(QToolButton::DelayedPopup);
  } else {
    a.tbDatabase->setMenu(a.mnuDatabases);
    a.tbDatabase->setPopupMode(QToolButton::MenuButtonPopup);
  }
  UpdateActionStates();
}

}  // namespace tarvok::gui
