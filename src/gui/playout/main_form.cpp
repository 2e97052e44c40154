// The playout main window: creation, first show, caption and status bar, notifications, the close
// query and the shut-down.
#include "gui/playout/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <utility>

#include "classes/configuration.h"
#include "classes/remote_controller.h"
#include "classes/strings.h"
#include "engine/ordinary_player_control.h"
#include "engine/playback_engine.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/png_store.h"
#include "gui/base/progress.h"
#include "gui/browsers/browser_host_forms.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/players/ordinary_player_form.h"
#include "gui/playlist/playback_form.h"
#include "gui/playout/adjust_time_form.h"
#include "gui/playout/main_form_actions.h"
#include "gui/playout/password_check.h"
#include "gui/playout/progress_panel.h"
#include "gui/playout/system_log_viewer.h"
#include "gui/toolwindows/base_tool_window.h"
#include "instance/logger.h"
#include "instance/startup.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "playlist/action_list.h"
#include "playlist/database.h"
#include "playlist/db_connection.h"
#include "playlist/file_dialog_filters.h"
#include "playlist/item_metadata.h"
#include "playlist/playback_control.h"
#include "playlist/playlist_item.h"
#include "services/module.h"

namespace tarvok::gui {

namespace {

// Carries the playout window from creation to shut-down. FormCreate sets up the engine and the
// message queue, then makes the panels and tool windows and hands them to virtual Place...
// methods, through which a derived window arranges them. The first show event queues
// FormFirstShow, which loads the desktop, positions the windows and starts the instance. From the
// end of FormCreate on, the engine, the remote controller, the logger and the database list report
// through fMessageQueue to HandleMessage. Closing goes through FormCloseQuery, and the destructor
// runs FormDestroy, which takes things down in a fixed order: observers, actions, instance,
// windows, engine, logger.
constexpr int kClockIntervalMs = 100;
constexpr int kSignalRetryMs = 100;
constexpr uint32_t kLogDrainMs = 5000;

// The result is a plain pointer that keeps nothing alive, so the caller must hold the object for
// as long as it uses the pointer.
IObservable* ObservableOf(const TRef<IInterface>& iObject) {
  TRef<IObservable> observable = Supports<IObservable>(iObject);
  return observable.Get();
}

// Errors end up in the system log and go no further, so a failing action list stops neither the
// start nor the shut-down. An empty reference from the loader means there is nothing to run.
void RunStandardActions(const TRef<ITarvokInstance>& iInstance, TStandardActionList iList) {
  try {
    if (TRef<IActionList> actions = LoadStandardActionList(iInstance, iList)) actions->Execute(0, 0);
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
  }
}

}  // namespace

// Gives a monitor number counted from 1, or 0 for no particular monitor. With two screens, 3
// becomes 2, while 0 and -1 become 0; without screens the result is 0 as well. Callers may
// therefore index the screen list with the result minus 1 once it is above 0.
int ClampMonitorNumber(int iConfigured, int iScreenCount) {
  const int value = std::min(iConfigured, iScreenCount);
  return value < 1 ? 0 : value;
}

// A configured full caption replaces everything. Otherwise only the file name is shown, without
// its folder: "/data/morning.qzd" gives the product name, " - " and "morning.qzd".
std::string MainWindowCaption(const std::string& iFullCaption, const std::string& iDesktopFilename) {
  if (!iFullCaption.empty()) return iFullCaption;
  const std::string name =
      iDesktopFilename.empty() ? Tr("(untitled)") : std::filesystem::path(iDesktopFilename).filename().string();
  return std::string(kProductName) + " - " + name;
}

std::string DesktopFileFromParameters(const TRef<IStrings>& iParameters) {
  std::string file;
  if (!iParameters) return file;
  // The last "-o" wins: "-o a.qzd -o b.qzd" gives b.qzd. The value is stepped over, so it is not
  // itself read as an option, and the bound i + 1 leaves out a final "-o" with no value behind it.
  for (int i = 0; i + 1 < iParameters->GetCount(); ++i)
    if (iParameters->GetItem(i) == "-o") file = iParameters->GetItem(++i);
  return file;
}

// ---- creation ---------------------------------------------------------------------------------------

TMainForm::TMainForm(const TRef<ITarvokInstance>& iInstance, TEngineFactory iEngineFactory, TRef<IStrings> iParameters)
    : fInstance(iInstance), fEngineFactory(std::move(iEngineFactory)), fParameters(std::move(iParameters)) {
  setObjectName(QStringLiteral("MainForm"));
  resize(992, 681);
  // The toolbar is made in the constructor, not in FormCreate, because a derived window may put it
  // into a panel of its own before FormCreate runs.
  fToolbar = new QToolBar(this);
  fToolbar->setObjectName(QStringLiteral("tbMain"));
  fToolbar->setMovable(false);
  fToolbar->setFloatable(false);
  fActions = std::make_unique<TMainFormActions>();
  // Without parameters from the caller, those of the program's start apply; FormFirstShow looks
  // for the desktop file in them.
  if (!fParameters) fParameters = GetStartupState().parameters;
}

// The derived part of the window is already gone at this point, so FormDestroy must not count on
// any override.
TMainForm::~TMainForm() { FormDestroy(); }

// Called once by whoever constructs the window, after the constructor, so that the Place... calls
// reach the derived class. A second call does nothing.
void TMainForm::FormCreate() {
  if (fCreated) return;
  fCreated = true;
  TRef<IConfiguration> config = fInstance->GetConfig();

  // A caller may supply its own engine through the factory. Whichever it is, it is initialized
  // before its playlists and players are counted below.
  fEngine = fEngineFactory ? fEngineFactory(fInstance)
                           : TRef<IEngine>(TPlaybackEngine::Create(TRef<IInstanceData>(fInstance.Get())).Get());
  fEngine->Initialize();

  fMessageQueue = std::make_unique<TVCLMessageQueue>(TRef<IInstanceData>(fInstance.Get()), nullptr);
  // The handler can be set this early because nothing is observed until the end of FormCreate.
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { HandleMessage(iMessage); });
  fFirstShow = true;

  fOptions = TEnumSet<TMainFormOptions>::FromConfig(config, ccGUI, "MainWindow", "", "", kDefaultMainFormOptions);
  fConfigPassword = config->ReadPassword(ccPasswords, "Passwords", "Config", "");
  // A stored configuration password means that the control panel starts locked.
  fControlPanelLocked = !fConfigPassword.empty();
  fClockFormat = config->ReadString(ccGUI, "General", "ClockFormat", "tt");
  fLogCategories = TEnumSet<TLogCategories>::FromConfig(config, ccGUI, "LogStatusbar", "", "",
                                                         TLogCategories{lcInfo, lcError, lcWarning});

  const int playlists = fEngine->GetPlaybackControlCount();
  fPlayerCount = 0;
  for (int i = 0; i < playlists; ++i) fPlayerCount += fEngine->GetPlayerCount(i);

  const QColor current = palette().color(QPalette::Window);
  // The colour number holds red in the lowest byte, then green, then blue: 0x0000FF is pure red.
  // The default is packed this way from the current palette, and the lines below unpack the result
  // in the same order.
  const TColor color = config->ReadColorEx(ccSkin, {"MainWindow"}, "Color",
                                           current.red() | (current.green() << 8) | (current.blue() << 16));
  QPalette windowPalette = palette();
  windowPalette.setColor(QPalette::Window, QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
  setPalette(windowPalette);

  // All slots exist as null before the first panel is made, so the Place... methods can index them
  // and loops over the list can skip those not yet filled.
  fPlaybackForm.assign(size_t(playlists), nullptr);
  fPlayer.resize(size_t(playlists));
  const TRef<IInstanceData> data(fInstance.Get());
  for (int i = 0; i < playlists; ++i) {
    TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(i);
    fPlaybackForm[size_t(i)] = new TPlaybackForm(nullptr, control, data);
    // The panel is made without a parent and gets one here. Reparenting hides a widget, so show()
    // has to follow; the same holds for the players below.
    PlacePlaybackForm(i);
    fPlaybackForm[size_t(i)]->show();
    const int players = control->GetPlayerCount();
    fPlayer[size_t(i)].assign(size_t(players), nullptr);
    for (int j = 0; j < players; ++j) {
      fPlayer[size_t(i)][size_t(j)] = MakeForm<TOrdinaryPlayerForm>(nullptr, control, control->GetPlayer(j), data);
      PlacePlayerForm(i, j);
      fPlayer[size_t(i)][size_t(j)]->show();
    }
  }

  CreateCartwallForm();

  // The defaults do not include pboEnabled, so the panel has to be switched on in the
  // configuration. Otherwise fProgressPanel stays null.
  const TProgressBarOptions progressOptions =
      TEnumSet<TProgressBarOptions>::FromConfig(config, ccGUI, "ProgressBar", "", "", TProgressBarOptions{pboRamp, pboSplit});
  if (progressOptions.Contains(pboEnabled)) {
    fProgressPanel = new TProgressPanel(this, fEngine, data);
    PlaceProgressPanel();
  }

  CreateBrowserForm();

  fStatusText = new QLabel(this);
  fStatusText->setObjectName(QStringLiteral("StatusText"));
  fStatusClock = new QLabel(this);
  fStatusClock->setObjectName(QStringLiteral("StatusClock"));
  fStatusClock->setAlignment(Qt::AlignCenter);
  statusBar()->addWidget(fStatusText, 1);
  statusBar()->addPermanentWidget(fStatusClock);
  statusBar()->setVisible(fOptions.Contains(mfoStatusBar));
  InstallAdjustTimeOnDoubleClick(statusBar(), data);
  fClockTimer = new QTimer(this);
  connect(fClockTimer, &QTimer::timeout, this, [this] { ClockTick(); });
  // A tick every 100 ms keeps the shown second at most about a tenth late.
  fClockTimer->start(kClockIntervalMs);

  // The tray icon exists only where the desktop offers a tray.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    fTrayIcon = new QSystemTrayIcon(this);
    fTrayIcon->setIcon(QApplication::windowIcon());
    fTrayIcon->setToolTip(QString::fromUtf8(kProductName));
    connect(fTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason iReason) {
      if (iReason != QSystemTrayIcon::DoubleClick) return;
      showNormal();
      activateWindow();
      // The icon is shown only while the window is tucked away, so it goes again when a double
      // click brings the window back.
      fTrayIcon->hide();
    });
  }

  CreateToolWindows();

  fLogViewerForm = new TSystemLogViewerForm(this, fInstance);
  CreateToolbar();

  // Observation starts last, when the widgets that the message handler updates exist.
  Observe(true);
  UpdateDatabaseMenu();
}

void TMainForm::CreateCartwallForm() {
  const TRef<ICartwallControl> cartwall = fEngine->GetCartwallControl();
  // An engine without a cartwall leaves fCartWallForm null, and later uses check for that.
  if (!cartwall) return;
  TRef<IConfiguration> config = fInstance->GetConfig();
  fCartWallWindow = config->ReadOnOff(ccGUI, "Cartwall", "OwnWindow", false);
  fCartWallForm = MakeForm<TCartwallForm>(this, fCartWallWindow, cartwall, TRef<IInstanceData>(fInstance.Get()));
  fCartwallWindowOptions =
      TEnumSet<TCartwallWindowOptions>::FromConfig(config, ccGUI, "Cartwall", "", "", kDefaultCartwallWindowOptions);
  // Only a docked cartwall passes through the placement hook. The stay-on-top flag is set before
  // the window is first shown, because setWindowFlags hides a visible widget.
  if (fCartWallWindow) {
    if (fCartwallWindowOptions.Contains(cwwoAlwaysOnTop))
      fCartWallForm->setWindowFlags(fCartWallForm->windowFlags() | Qt::WindowStaysOnTopHint);
  } else {
    PlaceCartwallForm();
  }
}

void TMainForm::CreateBrowserForm() {
  fBrowserForm = CreateBrowserHost(nullptr, TRef<IInstanceData>(fInstance.Get()));
  // The derived window decides here whether to take the browser in, and names the control that
  // shows and hides it, which need not be the browser itself.
  PlaceBrowserForm();
  fBrowserForm->SetOnInsert([this](TBaseBrowserHostForm*, const TRef<IPlaylist>& iItems, TInsertPosition) {
    // The browsers ask for mode 0: the keys held say where the items go.
    RunGuarded([&] { BrowserInsert(iItems, 0, QApplication::keyboardModifiers()); }, this);
  });
  if (!fBrowserForm->Options().Contains(boSeparateWindow)) fBrowserForm->show();
  if (fBrowserShowHideControl)
    fBrowserShowHideControl->setVisible(fBrowserForm->Options().Contains(boVisibleAtStartup));
  // The engine now refers to the browser, so FormDestroy has to take it off the engine again
  // before deleting it.
  fEngine->AddDesktopPlugin(TRef<IEngineDesktopPlugin>(fBrowserForm));
}

void TMainForm::CreateToolWindows() {
  const TRef<IInstanceData> data(fInstance.Get());
  // The list owns the tool windows: FormDestroy frees them by letting go of it.
  fToolWindows = TRef<IConfigObjectList>(MakeRef<TToolWindowList>(data).Get());
  fToolWindows->SetConfig(fInstance->GetConfig()->ReadMultiSectionValues(ccScreenObjects, "ScreenObject"));
  // From the last to the first: the standard window puts each before those of its group placed
  // earlier, so that its column reads in list order.
  for (int i = fToolWindows->GetCount() - 1; i >= 0; --i) {
    TRef<IConfigObject> item = Supports<IConfigObject>(fToolWindows->GetListItem(i));
    if (!item || !item->GetEnabled()) continue;
    TBaseToolWindowForm* form = ToolWindowFormOf(TRef<IInterface>(item.Get()));
    if (!form) continue;
    // The tag is the place in the full list, disabled entries included, so switching one off does
    // not renumber the others: with entry 1 disabled, the tags are 0 and 2. It is set before
    // placing so that the hook can already use it.
    form->SetTag(i);
    PlaceToolWindow(form);
    form->SetOnRunControlPanel(
        [this](QWidget*, const TGUID& iPage) { RunGuarded([&] { OpenControlPanel(iPage); }, this); });
    form->SetActive(true);
    form->show();
  }
}

// Goes through the list from first to last, the reverse of the creation loop. Disabled entries and
// those without a window are left out.
std::vector<TBaseToolWindowForm*> TMainForm::EnabledToolWindowForms() const {
  std::vector<TBaseToolWindowForm*> forms;
  if (!fToolWindows) return forms;
  for (int i = 0; i < fToolWindows->GetCount(); ++i) {
    TRef<IConfigObject> item = Supports<IConfigObject>(fToolWindows->GetListItem(i));
    if (!item || !item->GetEnabled()) continue;
    if (TBaseToolWindowForm* form = ToolWindowFormOf(TRef<IInterface>(item.Get()))) forms.push_back(form);
  }
  return forms;
}

void TMainForm::Observe(bool iOn) {
  // Without a queue there is nothing to attach to or detach from.
  if (!fMessageQueue) return;
  TRef<ILogger> logger = fInstance->GetLogger();
  TRef<IDatabaseList> databases = fInstance->GetDatabases();
  // The release order below picks from this array by index, so the two must be changed together.
  // Objects that cannot be observed are null and get skipped.
  IObservable* objects[] = {ObservableOf(fEngine), RemoteControllerOf(TRef<IInstanceData>(fInstance.Get())).Get(),
                            ObservableOf(logger), ObservableOf(databases)};
  if (iOn) {
    for (IObservable* object : objects)
      if (object) fMessageQueue->BeginObserve(object);
  } else {
    // The database list first, then the engine, the remote controller and the logger.
    for (IObservable* object : {objects[3], objects[0], objects[1], objects[2]})
      if (object) fMessageQueue->EndObserve(object);
  }
}

// ---- first show -------------------------------------------------------------------------------------

void TMainForm::showEvent(QShowEvent* iEvent) {
  QMainWindow::showEvent(iEvent);
  // A show before FormCreate has no status bar or panels to work with.
  if (!fCreated) return;
  if (!fFirstShow) {
    FormResize();
    return;
  }
  // Cleared before the start is queued, so another show event in the meantime cannot queue it a
  // second time.
  fFirstShow = false;
  ApplyToolbarStyle();
  // The start runs from the event loop, with the window on the screen.
  QTimer::singleShot(0, this, [this] { FormFirstShow(); });
}

void TMainForm::FormFirstShow() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  // The on-air state is set before the desktop loads and before the startup actions run.
  if (fInstance->GetOptions() & Bit(goStartOnAir)) fInstance->SetOnAir(true);

  std::string desktop = DesktopFileFromParameters(fParameters);
  // A file given with "-o" takes precedence; "standard.qzt" in the root folder is only the
  // fallback.
  if (desktop.empty()) {
    const std::filesystem::path standard = std::filesystem::path(fInstance->GetRootFolder()) / "standard.qzt";
    // The form with an error code does not throw, so a folder that cannot be read counts as having
    // no standard desktop.
    std::error_code error;
    if (std::filesystem::exists(standard, error)) desktop = standard.string();
  }
  // The recycle bin browser is opened here only when there is no desktop to load.
  if (!desktop.empty())
    LoadDesktop(desktop);
  else if (fBrowserForm && fBrowserForm->Options().Contains(boAlwaysShowRecycleBin))
    RunGuarded([this] { fBrowserForm->AddRecycleBinBrowser(); }, this);

  PlaceOnMonitor();
  PlaceCartwallOnMonitor();
  if (fBrowserForm && fBrowserForm->Options().Contains(boSeparateWindow))
    RestoreWindowPosition(TRef<IInstanceData>(fInstance.Get()), "Browser", fBrowserForm, false);
  // The editing actions follow the focused control from now on.
  fFocusChanged = connect(qApp, &QApplication::focusChanged, this,
                          [this](QWidget* iOld, QWidget* iNow) { OnFocusChanged(iOld, iNow); });
  // The focus may have been set before the connection was made, so the actions are brought up to
  // date once by hand.
  UpdateEditingActions();
  UpdateCaption();
  FormResize();

  // The instance starts only after the desktop is loaded and the windows have their places, so the
  // startup actions find both ready.
  fInstance->Startup();
  RunStandardActions(fInstance, TStandardActionList::salStartup);
  // "INSTANCE_STARTUP" went out once, from Startup, with the run mode.
  ShowStartupErrors();
  Step("started");
}

void TMainForm::PlaceOnMonitor() {
  const QList<QScreen*> screens = QGuiApplication::screens();
  const int monitor =
      ClampMonitorNumber(fInstance->GetConfig()->ReadInteger(ccGUI, "MainWindow", "Monitor", 0), int(screens.size()));
  // A chosen monitor overrides the remembered position. The window is moved onto the screen first
  // because showMaximized fills the screen it is on.
  if (monitor > 0) {
    QScreen* screen = screens[monitor - 1];
    if (windowHandle()) windowHandle()->setScreen(screen);
    move(screen->geometry().topLeft());
    showMaximized();
    return;
  }
  RestoreWindowPosition(TRef<IInstanceData>(fInstance.Get()), "MainWindow", this, true);
}

void TMainForm::PlaceCartwallOnMonitor() {
  // A docked cartwall has its place inside this window and is left alone.
  if (!fCartWallForm || !fCartWallWindow) return;
  const QList<QScreen*> screens = QGuiApplication::screens();
  const int monitor =
      ClampMonitorNumber(fInstance->GetConfig()->ReadInteger(ccGUI, "Cartwall", "Monitor", 0), int(screens.size()));
  if (monitor > 0) {
    // The native window behind windowHandle() may not exist until the form has been shown, so
    // show() comes first even if the form ends up hidden.
    fCartWallForm->show();
    QScreen* screen = screens[monitor - 1];
    if (fCartWallForm->windowHandle()) fCartWallForm->windowHandle()->setScreen(screen);
    fCartWallForm->move(screen->geometry().topLeft());
    fCartWallForm->showMaximized();
  } else {
    fCartWallForm->ResizeHorizontally();
    fCartWallForm->ResizeVertically();
    RestoreWindowPosition(TRef<IInstanceData>(fInstance.Get()), "Cartwall", fCartWallForm, false);
  }
  // Comes last because the steps above may show the window; the option has the final say.
  fCartWallForm->setVisible(fCartwallWindowOptions.Contains(cwwoOpenAtStartup));
}

void TMainForm::ShowStartupErrors() { gui::ShowStartupErrors(this, fInstance); }

// A desktop that cannot be loaded is reported to the user and the start goes on. The caption is
// refreshed either way, since the engine's file name may have changed.
void TMainForm::LoadDesktop(const std::string& iFilename) {
  try {
    fEngine->LoadDesktop(iFilename);
  } catch (const std::exception& e) {
    MessageDialogEx(e.what(), TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, this);
  }
  UpdateCaption();
}

// ---- caption and status bar -------------------------------------------------------------------------

void TMainForm::UpdateCaption() {
  const std::string full = fInstance->GetConfig()->ReadString(ccGUI, "MainWindow", "FullCaption", "");
  setWindowTitle(QString::fromStdString(MainWindowCaption(full, fEngine ? fEngine->GetDesktopFilename() : "")));
}

void TMainForm::FormResize() {
  // The status labels come late in FormCreate, and a resize before that has nothing to adjust.
  if (!fStatusText) return;
  // A status bar 992 wide gives the text at least 892; the clock takes 80 of the remaining 100,
  // leaving 20 for the gaps.
  fStatusText->setMinimumWidth(std::max(0, statusBar()->width() - 100));
  fStatusClock->setFixedWidth(80);
}

void TMainForm::resizeEvent(QResizeEvent* iEvent) {
  QMainWindow::resizeEvent(iEvent);
  // Qt can send resize events before FormCreate has run.
  if (fCreated) FormResize();
}

void TMainForm::ClockTick() {
  if (!fStatusClock) return;
  // A bad format string fails on every tick, so it is dropped silently instead of filling the log
  // ten times a second. An exception must not escape into Qt's event loop either.
  try {
    const std::string text = FormatDateTime(fClockFormat, fInstance->FakeNow());
    // A format that gives nothing leaves the clock as it was.
    if (!text.empty()) fStatusClock->setText(QString::fromStdString(text));
  } catch (const std::exception&) {
  }
}

void TMainForm::changeEvent(QEvent* iEvent) {
  QMainWindow::changeEvent(iEvent);
  // Without a tray icon the window is only minimized, since nothing would be there to bring a
  // hidden window back.
  if (iEvent->type() == QEvent::WindowStateChange && fTrayIcon && fOptions.Contains(mfoMinimizeToTray) &&
      isMinimized()) {
    fTrayIcon->show();
    // Hiding waits for the event loop so that it does not happen in the middle of Qt's own
    // handling of the state change.
    QTimer::singleShot(0, this, [this] { hide(); });
  }
}

// Gives 0 before FormCreate has made the queue and after FormDestroy has freed it.
TMessageHandle TMainForm::MessageHandle() const { return fMessageQueue ? fMessageQueue->GetHandle() : 0; }

// ---- notifications ----------------------------------------------------------------------------------

void TMainForm::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "ENGINE_CHANGE") {
    UpdateCaption();
  } else if (type == "LOGGER_SYSTEMLOG") {
    // The message carries the category first and the text second.
    if (iMessage->GetDataCount() < 2 || !fStatusText) return;
    const int category = iMessage->GetData(0).AsInt32();
    // The number comes from a message, so its range is checked before it is turned into an enum
    // value and looked up in the set.
    if (category < 0 || category >= TEnum<TLogCategory>::kCount) return;
    if (!fLogCategories.Contains(static_cast<TLogCategory>(category))) return;
    std::string time;
    try {
      time = FormatDateTime(fClockFormat, fInstance->FakeNow());
    } catch (const std::exception&) {
    }
    // If the clock format fails, time stays empty and the line begins with the colon.
    fStatusText->setText(QString::fromStdString(time + ": " + iMessage->GetData(1).AsString()));
  } else if (type == "EXECUTE") {
    if (iMessage->GetDataCount() >= 1) ExecuteCommand(iMessage->GetData(0).AsString());
  } else if (type == "EDIT_PLAYLISTITEM") {
    if (iMessage->GetDataCount() >= 3) {
      TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iMessage->GetData(0).AsInterface());
      TRef<IPlaylistItemMetadata> metadata = Supports<IPlaylistItemMetadata>(iMessage->GetData(1).AsInterface());
      // The view travels as its object; only a view of this window is taken.
      TPlaybackTreeView* view = nullptr;
      // The number is only compared with the addresses of existing views and never turned back
      // into a pointer. A view that has gone matches nothing, and the editor then opens with a
      // null view.
      for (TPlaybackForm* form : fPlaybackForm)
        if (form && reinterpret_cast<intptr_t>(form->TreeView()) == iMessage->GetData(2).AsInt64()) view = form->TreeView();
      if (item) RunGuarded([&] { OpenItemEditor(item, metadata, view); }, this);
    }
  }
  // Database changes are recognised by their sender, not by a message type, so this check stands
  // outside the chain above.
  TRef<IObservable> databases = Supports<IObservable>(fInstance->GetDatabases());
  if (databases && iMessage->GetSender() == databases->GetObjectID()) UpdateDatabaseMenu();
}

// ---- closing ----------------------------------------------------------------------------------------

void TMainForm::CloseOnSignal(const std::string& iSignal) {
  // The retry below calls this method again and again, so only the first call writes the log line.
  if (!fClosingOnSignal) SystemLog(lcInfo, Format(Tr("Closing on signal %s"), iSignal.c_str()));
  // From here on FormCloseQuery asks the user nothing.
  fClosingOnSignal = true;
  if (ProgressTaskRunning()) {
    // Tries again every 100 ms until the running task has ended, and only then closes. The window
    // as context drops the call if the window is gone by then.
    QTimer::singleShot(kSignalRetryMs, this, [this, iSignal] { CloseOnSignal(iSignal); });
    return;
  }
  close();
}

void TMainForm::closeEvent(QCloseEvent* iEvent) {
  // A derived window may still turn an accepted event down after this call.
  if (FormCloseQuery())
    iEvent->accept();
  else
    iEvent->ignore();
}

bool TMainForm::AnyPlayerOnAir() {
  if (!fEngine) return false;
  for (int i = 0; i < fEngine->GetPlaybackControlCount(); ++i) {
    TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(i);
    for (int j = 0; j < control->GetPlayerCount(); ++j) {
      const TPlayerState state = control->GetPlayer(j)->GetState();
      // A paused player does not count here, although StopPlayersOnAir stops it too.
      if (state == psPlaying || state == psFading) return true;
    }
  }
  return false;
}

// What still plays stops with its stop line in the as-run log; the automation is switched off first
// so that nothing starts in its place.
void TMainForm::StopPlayersOnAir() {
  for (int i = 0; i < fEngine->GetPlaybackControlCount(); ++i) {
    // Guarded per playlist, so an error in one does not keep the next from being stopped.
    try {
      TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(i);
      control->SetAutomation(false);
      for (int j = 0; j < control->GetPlayerCount(); ++j) {
        TRef<IPlaylistPlayerControl> player = control->GetPlayer(j);
        const TPlayerState state = player->GetState();
        if (state == psPlaying || state == psFading || state == psPaused) player->Stop();
      }
    } catch (const std::exception& e) {
      SystemLog(lcError, e.what());
    }
  }
}

bool TMainForm::FormCloseQuery() {
  // A progress window's work runs on the engine's objects: the window stays until it has ended.
  if (ProgressTaskRunning()) {
    SystemLog(lcInfo, Tr("The window closes once the running task has ended"));
    return false;
  }
  // A signal skips the questions and the password, so unsaved desktop changes are not offered for
  // saving.
  if (fClosingOnSignal) return true;
  if (fOptions.Contains(mfoCloseConfirmation) && AnyPlayerOnAir() &&
      !ConfirmYesNo(Tr("At least one player is playing. Exit anyway?"), false, this))
    return false;
  if (!ConfirmSaveDesktop()) return false;
  // The password comes last, so nobody types it only to be stopped by one of the earlier
  // questions.
  return CheckStoredPassword(TRef<IInstanceData>(fInstance.Get()), "Shutdown", this);
}

bool TMainForm::ConfirmSaveDesktop() {
  // The cartwall asks about its own changes first, whether or not the desktop was modified.
  if (fCartWallForm && !fCartWallForm->SaveConfirmation()) return false;
  if (!fEngine || !fEngine->GetModified() || !fOptions.Contains(mfoSaveConfirmation)) return true;
  const std::string filename = fEngine->GetDesktopFilename();
  const std::string question = filename.empty() ? Tr("Desktop has been modified. Save it?")
                                                : Format(Tr("Save changes to %s?"), filename.c_str());
  const int answer = MessageDialogEx(question, TMsgDlgType::Custom, Tr("Confirmation"), 2, 0,
                                     {Tr("Yes"), Tr("No"), Tr("Cancel")}, this);
  // The answer is the index of the button: 1 (No) closes without saving, 0 (Yes) goes on to save,
  // and anything else keeps the window open.
  if (answer == 1) return true;
  if (answer != 0) return false;
  return SaveDesktopInteractive();
}

// Returns true only when the desktop was written. A cancelled dialog or a failed save gives false,
// which makes ConfirmSaveDesktop keep the window open.
bool TMainForm::SaveDesktopInteractive() {
  std::string filename = fEngine->GetDesktopFilename();
  if (filename.empty()) {
    TFileDialogRequest request;
    request.Save = true;
    request.Title = Tr("Save Desktop");
    request.Filters = SplitFileFilter(GetDesktopSaveFileFilter());
    request.Extensions = {".qzd"};
    const TFileDialogAnswer answer = RunFileDialog(request, this);
    if (!answer.Accepted || answer.Files.empty()) return false;
    filename = answer.Files.front();
  }
  try {
    // A desktop that already has a file is saved under its own name. An untitled one takes the
    // name just chosen, which differs from the engine's empty one.
    if (filename == fEngine->GetDesktopFilename())
      fEngine->SaveDesktop();
    else
      fEngine->SaveDesktopAs(filename);
  } catch (const std::exception& e) {
    MessageDialogEx(e.what(), TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, this);
    return false;
  }
  UpdateCaption();
  return true;
}

// ---- shut-down --------------------------------------------------------------------------------------

void TMainForm::Step(const std::string& iName) {
  // Reports the stages of start and shut-down by name to whoever has set a trace; without one it
  // does nothing.
  if (fStepTrace) fStepTrace(iName);
}

void TMainForm::FormDestroy() {
  // Comes before the early return and before any widget goes, because deleting a focused widget
  // moves the focus and would call back into this window.
  disconnect(fFocusChanged);
  // Makes a second call harmless and skips a window that never went through FormCreate.
  if (fDestroyed || !fCreated) return;
  fDestroyed = true;
  fClockTimer->stop();

  // The sources are released first, then the handler, then the queue, so that no message reaches
  // windows that are being deleted below.
  Observe(false);
  fMessageQueue->SetOnMessage(nullptr);
  fMessageQueue.reset();
  Step("unobserved");

  // The shutdown actions run while the engine, the instance and the windows are all still there.
  RunStandardActions(fInstance, TStandardActionList::salShutdown);
  Step("shutdown actions");

  fInstance->Shutdown();
  Step("instance shutdown");

  // Positions are read from the live windows, so this has to happen before they are deleted.
  if (fOptions.Contains(mfoRememberPosition)) SaveWindowPosition(TRef<IInstanceData>(fInstance.Get()), "MainWindow", this);
  if (fCartWallForm && fCartWallWindow && fCartwallWindowOptions.Contains(cwwoRememberPosition))
    SaveWindowPosition(TRef<IInstanceData>(fInstance.Get()), "Cartwall", fCartWallForm);
  if (fBrowserForm && fBrowserForm->Options().Contains(boSeparateWindow))
    SaveWindowPosition(TRef<IInstanceData>(fInstance.Get()), "Browser", fBrowserForm);
  Step("positions");

  delete fLogViewerForm;
  fLogViewerForm = nullptr;
  if (fBrowserForm) {
    // Undoes the registration made in CreateBrowserForm. The engine must let go of the browser
    // before it is deleted, and the show/hide pointer is cleared because it may point to the same
    // widget.
    fEngine->RemoveDesktopPlugin(TRef<IEngineDesktopPlugin>(fBrowserForm));
    fBrowserShowHideControl = nullptr;
    delete fBrowserForm;
    fBrowserForm = nullptr;
  }
  // The list frees the tool windows while the window they sit in is whole.
  fToolWindows = nullptr;
  // The panel was built on the engine, so it goes while the engine still exists.
  delete fProgressPanel;
  fProgressPanel = nullptr;
  delete fCartWallForm;
  fCartWallForm = nullptr;
  delete fTrayIcon;
  fTrayIcon = nullptr;
  // The database windows have no parent (each its own task-bar button): they go with this window.
  for (auto& open : fActions->DBMainForms) delete open.Window.data();
  fActions->DBMainForms.clear();
  Step("windows");

  for (size_t i = 0; i < fPlaybackForm.size(); ++i) {
    // The players of a playlist go before its panel. Binding by reference lets each slot be set to
    // null as soon as its player is deleted.
    for (TBasePlayerForm*& player : fPlayer[i]) {
      delete player;
      player = nullptr;
    }
    delete fPlaybackForm[i];
    fPlaybackForm[i] = nullptr;
  }
  Step("panels");

  fPlayerCount = 0;
  // The panels are already gone, so the stops no longer touch any widget, but the engine is still
  // whole and can carry them out.
  StopPlayersOnAir();
  // A failure here is only logged, so the engine is still released and the logger still gets to
  // finish its work.
  try {
    fEngine->Finalize();
  } catch (const std::exception& e) {
    SystemLog(lcError, e.what());
  }
  fEngine = nullptr;
  // The stops of the items that played until now reach the as-run log before the logging targets
  // are switched off.
  if (auto* logger = dynamic_cast<TLogger*>(fInstance->GetLogger().Get())) logger->Shutdown(kLogDrainMs);
}

}  // namespace tarvok::gui
