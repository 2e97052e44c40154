// TMainForm: the common main window of the playout program. It makes and owns the playback engine,
// one playlist panel per playlist and one player panel per player, the progress panel, the browser
// host and the system-log viewer; where they go is left to the placement hooks of the window that derives from it
// (the standard window, auto_main_form.h).
//
//   TAutoMainForm* form = TAutoMainForm::Create(instance);   // construct, then the create step
//   form->show();           // the first show: start desktop, placement, Startup, start-up actions
//   ...                     // closing asks: players on air, unsaved desktop, shutdown password
//   delete form;            // the shut-down, the engine finalized last
//
// The shut-down runs in this order: the window's queue stops observing; the shut-down action list;
// the instance's Shutdown; window positions; the log viewer, the browser host (taken out of the
// engine's desktop plug-ins first), the tool windows and the progress panel; per playlist
// its player panels, then its panel; the players still on air stop (automation off first, so that
// their stop lines reach the as-run log); the engine's Finalize; the as-run log is given time to
// write what it was handed.
#pragma once

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes/config_object.h"
#include "classes/enums.h"
#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "classes/messages.h"
#include "services/tarvok_instance.h"

class QLabel;
class QRect;
class QSystemTrayIcon;
class QTimer;
class QToolBar;

namespace tarvok {
class IPlaylist;
class IPlaylistItem;
class IPlaylistItemMetadata;
}  // namespace tarvok

namespace tarvok::gui {

class TPlaybackForm;
class TBasePlayerForm;
class TCartwallForm;
class TProgressPanel;
class TSystemLogViewerForm;
class TPlaybackTreeView;
class TBaseToolWindowForm;
class TEditPlaylistItemForm;
class TBaseBrowserHostForm;
struct TMainFormActions;

TARVOK_ENUM(TMainFormOption, "mfo",
            (mfoRememberPosition, mfoStatusBar, mfoSaveConfirmation, mfoCloseConfirmation, mfoMinimizeToTray,
             mfoOpenSavePlaylist, mfoSmallIcons),
            "Remember window size and position", "Show status bar", "Show save confirmation",
            "Show close confirmation if there are active players", "Minimize to tray",
            "Open and Save buttons apply to first playlist", "Use small icons");
using TMainFormOptions = TSet<TMainFormOption>;

inline constexpr TMainFormOptions kDefaultMainFormOptions{mfoRememberPosition, mfoStatusBar, mfoSaveConfirmation,
                                                          mfoCloseConfirmation};

TARVOK_ENUM(TCartwallWindowOption, "cwwo", (cwwoOpenAtStartup, cwwoAlwaysOnTop, cwwoRememberPosition, cwwoAlwaysShowButton),
            "Visible at startup", "Always on top", "Remember window position and size", "Show Cartwall button in toolbar");
using TCartwallWindowOptions = TSet<TCartwallWindowOption>;

inline constexpr TCartwallWindowOptions kDefaultCartwallWindowOptions{cwwoOpenAtStartup, cwwoRememberPosition,
                                                                      cwwoAlwaysShowButton};

// The monitor "Monitor" asks for among iScreenCount screens, counted from 1: clamped to the count,
// and values below 1 give 0 (the saved position instead).
int ClampMonitorNumber(int iConfigured, int iScreenCount);

// The window caption: iFullCaption when not empty, else "J&T BRENLO - " and the desktop's file name
// or "(untitled)".
std::string MainWindowCaption(const std::string& iFullCaption, const std::string& iDesktopFilename);

// The file after the last "-o" of the parameters; empty when there is none.
std::string DesktopFileFromParameters(const TRef<IStrings>& iParameters);

class TMainForm : public QMainWindow {
 public:
  using TEngineFactory = std::function<TRef<IEngine>(const TRef<ITarvokInstance>& iInstance)>;

  // Nothing is made yet: Create runs the create step once the placement hooks exist.
  // iEngineFactory null: the playback engine; iParameters null: the program's command line.
  TMainForm(const TRef<ITarvokInstance>& iInstance, TEngineFactory iEngineFactory = {},
            TRef<IStrings> iParameters = nullptr);
  // The shut-down (see above).
  ~TMainForm() override;

  // The create step: engine, queue, configuration, playlist and player panels, progress panel,
  // status bar, tray icon, log viewer, observations.
  void FormCreate();

  // Closes without confirmations or password, as a stop signal asks; logs "Closing on signal %s".
  // A task under way in a progress window is waited for first.
  void CloseOnSignal(const std::string& iSignal);
  bool ClosingOnSignal() const { return fClosingOnSignal; }

  void UpdateCaption();
  // The save question when the desktop changed; true when the caller may go on.
  bool ConfirmSaveDesktop();
  // Loads the desktop and updates the caption; an error is shown and the previous desktop stays.
  void LoadDesktop(const std::string& iFilename);

  const TRef<IEngine>& Engine() const { return fEngine; }
  const TMainFormOptions& Options() const { return fOptions; }
  int PlayerCount() const { return fPlayerCount; }
  const std::vector<TPlaybackForm*>& PlaybackForms() const { return fPlaybackForm; }
  const std::vector<std::vector<TBasePlayerForm*>>& PlayerForms() const { return fPlayer; }
  TProgressPanel* ProgressPanel() const { return fProgressPanel; }
  // The cartwall's window; null when the engine has no cartwall.
  TCartwallForm* CartwallForm() const { return fCartWallForm; }
  bool CartwallHasOwnWindow() const { return fCartWallWindow; }
  QLabel* StatusPanel(int iIndex) const { return iIndex == 0 ? fStatusText : fStatusClock; }
  QSystemTrayIcon* TrayIcon() const { return fTrayIcon; }
  // The main toolbar "tbMain", made with the window; where it sits is the deriving window's choice.
  QToolBar* Toolbar() const { return fToolbar; }
  // The browser host (the pane or the tab layout as "gui"/"Browser" asks); null before the create step.
  TBaseBrowserHostForm* BrowserHost() const { return fBrowserForm; }
  // What the Browser button and the commands "BROWSER SHOW", "HIDE" and "SHOW/HIDE" show and hide.
  QWidget* BrowserShowHideControl() const { return fBrowserShowHideControl; }
  // The configured tool windows (category "screenobjects", sections "ScreenObject<n>"); null before
  // the create step and once the shut-down has freed them.
  const TRef<IConfigObjectList>& ToolWindows() const { return fToolWindows; }
  // The forms of the enabled tool windows, in list order.
  std::vector<TBaseToolWindowForm*> EnabledToolWindowForms() const;
  // Runs the clock's tick now.
  void ClockTick();
  // The handle of the window's queue, for messages addressed to the window ("EDIT_PLAYLISTITEM").
  TMessageHandle MessageHandle() const;

  // ---- toolbar, menus, actions and commands (main_form_actions.cpp, main_form_commands.cpp) ----
  // The buttons, menus and actions of the toolbar; made by the create step.
  TMainFormActions& Actions() const { return *fActions; }
  // The playlist view that has the focus; null when none has.
  TPlaybackTreeView* FocusedPlaylistView() const;
  // Delete, Edit and the Insert entries follow the focused playlist view.
  void UpdateEditingActions();
  // What the window's state decides: Lock Control Panel, Cartwall, VT, Browser, Mix Editor.
  void UpdateActionStates();
  // A command of the "EXECUTE" notification; true when it was one of the window's.
  bool ExecuteCommand(const std::string& iCommand);
  // The desktop: New and Open ask about saving first; the saves answer whether they saved.
  void NewDesktop();
  void OpenDesktop();
  bool SaveDesktop();
  bool SaveDesktopAs();
  bool SaveDesktopAsDefault();
  void OpenPlaylist(int iPlaylist);
  void SavePlaylist(int iPlaylist);
  // Editing at the cursor of the focused playlist view.
  void DeleteItems();
  void EditFocusedItem();
  // The non-modal item editor for the item, with Previous and Next moving through iView's rows.
  void OpenItemEditor(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata,
                      TPlaybackTreeView* iView);
  void InsertFilesAtCursor();
  void InsertPlaylistAtCursor();
  void InsertRemoteFileAtCursor();
  void InsertContainerAtCursor();
  void InsertAddableItem(int iClassIndex);
  // Opens the item editor modally on the item and inserts it at the insertion point on OK.
  bool InsertNewItem(const TRef<IPlaylistItem>& iItem);
  // The browser host's insert request: the selection into playlist 1 as the mode and the keys say.
  void BrowserInsert(const TRef<IPlaylist>& iSelection, int iMode, Qt::KeyboardModifiers iModifiers);
  // The event-list editor of a playlist (from 0).
  void ShowEvents(int iPlaylist);
  void ToggleCartwall();
  void ToggleMixEditor();
  void OpenMixEditor(const TRef<IPlaylist>& iItems, bool iZoomToFirstMixpoint);
  void VoiceTracking();
  void ToggleBrowser();
  void DatabaseClick();
  void OpenDatabase(int iIndex);
  void UpdateDatabaseMenu();
  // Runs the script file on a worker; its error is shown when it comes.
  void RunScript();
  void RunScriptAsync(const std::string& iFilename);
  void ExecuteMenuAction(int iIndex);
  // The control panel at a page; asks for the configuration password while the panel is locked.
  void OpenControlPanel(const TGUID& iPage);
  void LockControlPanel();
  bool ControlPanelLocked() const { return fControlPanelLocked; }
  void ShowSystemLog();
  void ShowAbout();
  void GenerateBugReport();
  void LameMissingNotify();
  // The end of the first show ("started") and each shut-down step as it runs ("unobserved",
  // "shutdown actions", "instance shutdown", "positions", "windows", "panels"), for those who watch.
  void SetStepTrace(std::function<void(const std::string&)> iTrace) { fStepTrace = std::move(iTrace); }

 protected:
  // The placement hooks, in slot order.
  virtual void PlacePlaybackForm(int iIndex) = 0;
  virtual void PlacePlayerForm(int iPlaylist, int iPlayer) = 0;
  // The docked cartwall window (not called when it has a window of its own).
  virtual void PlaceCartwallForm() {}
  virtual void PlaceProgressPanel() = 0;
  // The browser host (fBrowserForm); sets fBrowserShowHideControl.
  virtual void PlaceBrowserForm() = 0;
  // One enabled tool window, made by the create step (from the last to the first), its Tag already
  // its place in the list.
  virtual void PlaceToolWindow(TBaseToolWindowForm* iForm) = 0;
  // After every resize: the status bar's panels.
  virtual void FormResize();
  // The first show: start desktop, position, Startup, start-up actions, the error summary.
  virtual void FormFirstShow();

  void showEvent(QShowEvent* iEvent) override;
  void closeEvent(QCloseEvent* iEvent) override;
  void resizeEvent(QResizeEvent* iEvent) override;
  void changeEvent(QEvent* iEvent) override;

  TRef<ITarvokInstance> fInstance;
  TRef<IEngine> fEngine;
  TMainFormOptions fOptions;
  int fPlayerCount = 0;
  std::vector<TPlaybackForm*> fPlaybackForm;
  std::vector<std::vector<TBasePlayerForm*>> fPlayer;
  TProgressPanel* fProgressPanel = nullptr;
  bool fCartWallWindow = false;
  TCartwallForm* fCartWallForm = nullptr;
  TCartwallWindowOptions fCartwallWindowOptions = kDefaultCartwallWindowOptions;
  QToolBar* fToolbar = nullptr;
  TRef<IConfigObjectList> fToolWindows;
  TBaseBrowserHostForm* fBrowserForm = nullptr;
  // What the Browser button shows and hides; set by the window that places the browser host.
  QWidget* fBrowserShowHideControl = nullptr;

 private:
  bool FormCloseQuery();
  void FormDestroy();
  void HandleMessage(const TRef<IBaseMessage>& iMessage);
  void Observe(bool iOn);
  void Step(const std::string& iName);
  bool AnyPlayerOnAir();
  void StopPlayersOnAir();
  bool SaveDesktopInteractive();
  void ShowStartupErrors();
  void PlaceOnMonitor();
  void CreateCartwallForm();
  // Makes the browser host, places it, binds its insert request and registers it with the engine.
  void CreateBrowserForm();
  // Reads the list of tool windows and places, binds, activates and shows the enabled ones.
  void CreateToolWindows();
  void PlaceCartwallOnMonitor();
  void CreateToolbar();
  void ApplyToolbarStyle();
  void AddToolbarEntries();
  // Runs an action's work; an error is shown and ends only that action.
  void RunAction(const std::function<void()>& iWork);
  void OnFocusChanged(QWidget* iOld, QWidget* iNow);
  void LoadEditorNeighbour(TEditPlaylistItemForm& iEditor, TPlaybackTreeView* iView, int iStep);

  TEngineFactory fEngineFactory;
  TRef<IStrings> fParameters;
  std::unique_ptr<TVCLMessageQueue> fMessageQueue;
  bool fCreated = false;
  bool fDestroyed = false;
  bool fFirstShow = true;
  bool fClosingOnSignal = false;
  std::string fConfigPassword;
  bool fControlPanelLocked = false;
  std::string fClockFormat;
  TLogCategories fLogCategories;
  QLabel* fStatusText = nullptr;
  QLabel* fStatusClock = nullptr;
  QTimer* fClockTimer = nullptr;
  QSystemTrayIcon* fTrayIcon = nullptr;
  TSystemLogViewerForm* fLogViewerForm = nullptr;
  std::function<void(const std::string&)> fStepTrace;
  std::unique_ptr<TMainFormActions> fActions;
  // Dropped first on destruction: the window's own teardown moves the focus, and the handler reads
  // the panels and actions that the destruction frees.
  QMetaObject::Connection fFocusChanged;
};

}  // namespace tarvok::gui
