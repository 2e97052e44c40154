// The database window (TDBMainForm): the work place for one music-database connection, with the
// "Library" page (browser, item list, search box, pre-listen bar) and the "Playlist" page, which
// borrows the library panel below its playlist. TDBMainWindowClass runs it as the "db" mode.
//
//   auto* form = MakeForm<TDBMainForm>(nullptr, instance, connection, false);
//   form->show();
//   form->UpdateActions();          // also runs whenever the GUI goes idle
//
// Which command is available is one pure function (DBMainActions) of the window's cached state, so
// that deciding never costs a request. Progress of long operations goes into the status bar through
// the window's IProgressIndicator.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "db/db_user_level.h"
#include "gui/base/instance_form.h"
#include "gui/base/main_window_base.h"
#include "musicdb/database_playlist.h"
#include "playlist/database.h"
#include "playlist/db_connection.h"
#include "playlist/db_importers.h"
#include "playlist/file_playlist_item.h"
#include "playlist/file_storage.h"
#include "playlist/scheduler_exports.h"

class QAction;
class QActionGroup;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QSlider;
class QSplitter;
class QStatusBar;
class QTabBar;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;

namespace tarvok {
class ISourceControl;
}

namespace tarvok::gui {

class TDBBrowserTreeView;
class TDBItemTreeView;
class TDBMainTextPlaylistTreeView;
class TDBRequestQueue;
class TEditPlaylistItemForm;

// The logical playback device the window pre-listens on (declared by the database module).
inline constexpr const char* kDBPFLOutput = "TarvokDB";

// Which view of the window has the keyboard focus.
enum class TDBMainFocus { None, Browser, ItemList, Playlist, Other };

// What the commands' availability depends on; every value is cached, none is asked for.
struct TDBMainState {
  bool Connected = false;
  TDBUserLevel Level = ulReadOnly;
  TDBMainFocus Focus = TDBMainFocus::None;
  // The browser's focused node kind (0: none) and, for a folder, whether it has child nodes or is
  // marked to get them.
  int BrowserNode = 0;
  bool BrowserNodeHasChildren = false;
  bool ItemFocusedRow = false;
  int ItemSelected = 0;
  bool PlaylistFocusedRow = false;
  bool SubPlaylistEmpty = true;
  bool AdvertisingAvailable = false;
  bool MixEditorModule = false;
  bool VTModule = false;
  bool PlaylistBusy = false;
};

// The enabled (and, for the three module entries, visible) flags of the window's commands.
struct TDBMainActions {
  bool NewFolder = false, DeleteFolder = false, NewItem = false, DeleteItem = false, Synchronize = false;
  bool AdvertisingVisible = false;
  // "Previous", "Next", "Go To..." and the playlist "Export" button.
  bool Navigate = false, PlaylistExport = false;
  bool Save = false, Clear = false;
  bool MixEditorVisible = false, VTVisible = false;
  // "Insert", "Generate", "Import", "Edit Attributes...".
  bool PlaylistEdit = false;
  bool PFLStart = false;
  bool ExportCurrentView = false, ExportSelection = false;
  // Browser tree, item list and search box.
  bool Views = false;
  bool operator==(const TDBMainActions&) const = default;
};
TDBMainActions DBMainActions(const TDBMainState& iState);

// The library's status text: "%d items", and with a selection ", %d items selected, hh:nn:ss".
std::string LibraryStatusText(int iRows, int iSelected, double iSelectedSeconds);
// The progress bar's scale for a maximum: n div 2147483647 + 1 (the bar holds 32-bit values only).
int64_t ProgressFactor(int64_t iMax);
// The preferences sections of a connection: "DBMain <unique ID>", with " SearchFields", and
// "DBMainLibrary <database ID>".
std::string DBMainSection(const std::string& iUniqueID);
std::string DBMainLibrarySection(const std::string& iDatabaseID);

// An hour slot: the start of the hour as whole minutes since the TDateTime epoch, so that stepping
// by hours never drifts.
using TSlotMinutes = int64_t;
constexpr TSlotMinutes kMinutesPerHour = 60;
// The hour that holds iValue (rounded to the minute first).
TSlotMinutes SlotOf(TDateTime iValue);
TDateTime SlotDateTime(TSlotMinutes iSlot);
// "yyyy-mm-dd-hh", the proposed name of an exported hour.
std::string SlotFileName(TSlotMinutes iSlot);
// The digest of a playlist's content: its persistent form as compact escaped JSON, MD5, 32
// upper-case hex digits.
std::string PlaylistContentHash(const TRef<IPlaylist>& iPlaylist);
// The attribute line: "name: value" pairs joined by ", "; values of standard attributes in the
// user's formats.
std::string PlaylistAttributeText(const TRef<IStrings>& iAttributes, const TRef<IStandardAttributeList>& iStandard);

// What the "Import Playlist Contents" dialog answers: the files, the importer that reads them, how
// the files are named (one per day or one per hour) and how a day file is cut into hours.
struct TPlaylistContentsImport {
  std::vector<std::string> Files;
  TRef<IPlaylistImporter> Importer;
  TPlaylistImportStyle Style = isHour;
  TPlaylistSplitMode SplitMode = smAutomatic;
  std::string SplitParameter;
};
// The preview of a contents import: the playlists (with their base times) and the sub-playlist they
// go to, which the user may change; false: nothing is saved.
using TContentsImportPreview = std::function<bool(const std::vector<TRef<IPlaylist>>& iPlaylists, int& ioSubPlaylist)>;

// The "Import Files" window, which comes with the storage tools: runs for the playlist with the
// default folder, the configuration suffix and replace mode, modally or not; true when it stored
// something (a non-modal window answers once it is released). While none is installed, the
// commands that need it stay hidden, and a dummy's file must lie below a storage.
struct TDBImportFilesRequest {
  TRef<IPlaylist> Playlist;
  std::string DefaultFolder;
  std::string ConfigSuffix;
  bool ReplaceMode = false;
  bool Modal = false;
};
class TDBMainForm;
using TDBImportFilesWindow = std::function<bool(TDBMainForm& iOwner, const TDBImportFilesRequest& iRequest)>;
void SetDBImportFilesWindow(TDBImportFilesWindow iWindow);
const TDBImportFilesWindow& DBImportFilesWindow();

// The help windows, which come with the playout GUI: the system-log viewer and the about box, each
// modal over iOwner (through RunModalDialog). While one is missing, its "Help" entry stays hidden.
struct TDBMainHelpWindows {
  std::function<void(QWidget* iOwner, const TRef<IInstanceData>& iInstance)> ShowSystemLog;
  std::function<void(QWidget* iOwner, const TRef<IInstanceData>& iInstance)> ShowAbout;
};
TDBMainHelpWindows& DBMainHelpWindows();

// Which rows "Export" writes.
enum class TDBExportScope { Library, View, Selection };

class TDBMainForm : public TBaseInstanceForm, public TSemiInterfacedObject, public IProgressIndicator {
  Q_OBJECT
 public:
  // iSubWindow: opened from the playout window (no station menu, no start-up log check).
  TDBMainForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
              bool iSubWindow);
  // A top-level window of its own, with no parent, as the playout window opens one per database.
  static TDBMainForm* CreateAsSubWindow(const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);
  ~TDBMainForm() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Applies DBMainActions to the commands and views.
  void UpdateActions();
  TDBMainState CurrentState() const;
  void UpdateCaption();
  void UpdateStatusText();
  const std::string& StatusText() const { return fStatusText; }
  QString StatusBarText() const;
  // Enter in the search box: the list shows GET "/search" with "term" and "fields".
  void Search();
  TDatabaseSearchFields SearchFields() const;
  // Chooses a station of the "Station" menu: after AskSavePlaylist, the station changes and the
  // shown hour is read again for it.
  void SelectStation(const std::string& iStationID);
  // The remote command "DB EDIT <ID>" as it arrives in an "EXECUTE" notification; false when the
  // text is no such command.
  bool HandleRemoteCommand(const std::string& iCommand);
  // The item editor of the item with that database ID: the open one is raised, else a new one opens
  // (read-only below ulManager). An unknown ID shows "Error loading item: %s".
  void OpenItemEditor(const std::string& iID);
  const std::vector<TEditPlaylistItemForm*>& ItemEditors() const { return fEditItemForms; }

  // ---- pre-listen on the output registered under "TarvokDB". The source control is made on a
  // worker, so that a slow file or device never stalls the window; a newer start wins over a
  // control still being made, which is then released unused. Failures show "Error playing item: %s".
  // btnPFLStart: the item list's selection (made into items on the connection's worker) or else the
  // playlist view's first selected entry.
  void PFLStartClick();
  void StartPFL(const TRef<IPlaylistItem>& iItem);
  // Releases the running pre-listen (which stops it) and forgets one still being made.
  void StopPFL();
  // Plays the end of the pre-listened item (the default lead time).
  void PFLEndMon();
  // The position bar moved to iValue (0..1001) by hand: the pre-listen seeks there and plays on.
  void PFLBarMoved(int iValue);
  // The 100 ms timer's work: the bar and the time from the source, then the controls.
  void PFLTick();
  void UpdatePFLControls();
  bool PFLLoading() const { return fPFLLoading; }
  const TRef<ISourceControl>& PFLSourceControl() const { return fPFLSourceControl; }
  // The item a drop on the pre-listen bar plays: with iHooks a hook container of the items, else a
  // clone of a single one, else a container holding copies of them; null for an empty list.
  TRef<IPlaylistItem> PFLItemOfDrop(const TRef<IPlaylist>& iItems, bool iHooks);
  // Drags of the program's list views (IPersistentListDragSource) other than this window's own,
  // whose first item is playable, are taken by the pre-listen bar.
  bool CanDropOnPFL(QObject* iSource);
  bool DropOnPFL(QObject* iSource, bool iHooks);
  // What a double-click on the item list's rows does: the editor of the first selected row with
  // btnClickModeEdit down, else the pre-listen of the selection.
  void ItemListDoubleClick();
  // A double-click on a cell of the playlist view: the pre-listen with btnClickModePFL down, else
  // the entry's properties.
  void PlaylistDoubleClick();

  // ---- the "Playlist" page. Every connection call runs on the connection's worker; the page's
  // commands stay disabled until it answers (PlaylistBusy).
  // Shows another slot: nothing unless forced, or another slot whose modified content the user let go
  // (AskSavePlaylist). The slot shows once all its sub-playlists and its attributes arrived.
  void LoadSlot(bool iForce, TSlotMinutes iSlot);
  // Not modified: iThen runs now. Else "Playlist has been modified. Save it?": Yes saves and runs
  // iThen once the save succeeded, No runs iThen, Cancel nothing. False for Cancel.
  bool AskSavePlaylist(const std::function<void()>& iThen);
  bool IsPlaylistModified();
  void ApplyBacktimingOptions(TBacktimingOptions iOptions);
  // Reads the sub-playlists (on the worker) and builds the tabs; the first slot loads afterwards.
  void LoadSubPlaylists();
  // The mix editor's module is not part of this build: the entries stay hidden and this does nothing.
  void OpenMixEditor(const TRef<IPlaylist>& iPlaylist, bool iZoom);
  // "VT": a voice track recorded into the gap at the selection (see the .cpp).
  void RecordVoiceTrack();
  // Writes every sub-playlist, then the attributes; iThen runs after success.
  void SavePlaylists(const std::function<void()>& iThen = nullptr);
  void ClearPlaylist();
  void PreviousSlot() { LoadSlot(false, fPlaylistSlot - kMinutesPerHour); }
  void NextSlot() { LoadSlot(false, fPlaylistSlot + kMinutesPerHour); }
  void SetSubPlaylist(int iIndex);
  // "Edit Attributes..." (modal).
  void EditAttributes();
  // Opening the "Generate" menu: the assignments of the slot and the template lists, then the entries.
  void RefreshGenerateMenu();
  // Generates the shown sub-playlist from hour template iTemplate and music template iMusicTemplate
  // (-1: no music), indexes into the lists the menu showed.
  void GenerateFromTemplates(int iTemplate, int iMusicTemplate);
  // "Mini Scheduler" (modal); the shown hour is read again afterwards.
  void OpenMiniScheduler();
  // "Go To...": "Select Playlist" (modal); OK shows the chosen hour on its sub-playlist's tab, Cancel
  // reads the shown hour again (the dialog may have deleted it).
  void GoTo();
  void ImportSinglePlaylist();
  void ExportThisPlaylist();
  // "Multiple Playlists...": the chosen files go through "Playlist Import" into consecutive hours; the
  // shown slot is read again afterwards.
  void ImportMultiplePlaylists();
  // "Playlist Contents...": "Import Playlist Contents", then ImportPlaylistContents with its preview.
  void ImportContentsFromFiles();
  // Export's "Multiple Playlists...": "Export Playlists" from the shown slot and sub-playlist.
  void ExportMultiplePlaylists();
  // Loads the files on the worker (with a progress window), shows the preview, saves each playlist
  // at its base time into the chosen sub-playlist and reports "%d playlists saved.". A file whose
  // name gives no slot ends the import before anything is saved. The shown slot is not reloaded.
  void ImportPlaylistContents(const TPlaylistContentsImport& iImport, const TContentsImportPreview& iPreview);
  // Inserts a new item of the addable class iClassID at the view's insertion point (item editor first).
  void InsertItem(const std::string& iClassID);

  // ---- the library commands. Questions and file dialogs are asked here; connection calls, file
  // copies and deletions, exports, imports and saving run on the connection's worker while the
  // window's events go on (LibraryBusy).
  // The item editor on a new item; on OK it is saved into the browser's focused folder and its row
  // is added, focused and selected. False when the editor was cancelled.
  bool EditNewItem(const TRef<IPlaylistItem>& iItem);
  // "New Item" entries: an item of the class registered under IDBAddablePlaylistItem (a stream
  // item asks for its address first; refusing it ends the command).
  void NewItemOfClass(const std::string& iClassID);
  // "File on HTTP/FTP server...": a file item for the URL entered.
  void NewRemoteFileItem();
  // "Delete Item": the questions, then removal from the focused folder or DeleteItemsFromDatabase.
  void DeleteSelectedItems();
  // Deletes the items, removes their rows, then asks per local file of them whether it goes too.
  void DeleteItemsFromDatabase(const TRef<IStrings>& iIDs);
  // The files go to the "Import Files" window (non-modal) with the default folder.
  void ImportFilesIntoFolder(const TRef<IStrings>& iFiles, const std::string& iDefaultFolder);
  // A file item for a chosen audio file; null when cancelled or when the database holds the file
  // already (which is said).
  TRef<IPlaylistItem> ChooseAudioFileItem();
  // The dummy gets a chosen file: saved in place when it lies below a storage, else through
  // "Import Files" in replace mode. True when the item now has the file.
  bool ReplaceDummyByFile(const TRef<IPlaylistItem>& iOldItem);
  // Copies the local file elsewhere and notes the copy in "ArchivedFilenamesAttribute"; false when
  // cancelled or failed (which is said).
  bool SaveArchiveCopy(const TRef<IFilePlaylistItem>& iItem);
  // The item becomes a dummy of the same ID (saved first), then its file is deleted. Null when
  // the user stopped it.
  TRef<IPlaylistItem> ConvertFileToDummy(const TRef<IFilePlaylistItem>& iItem);
  // "Exchange audio file": the new file is stored on the item first; the old one is deleted only
  // then and only when it is another file. A cancel changes nothing. True when exchanged.
  bool ExchangeAudioFile(const TRef<IFilePlaylistItem>& iItem);
  // A storage whose location is no local folder cannot be synchronized (which is said); else
  // "Synchronize Storage" opens for it (a directly opened database only). True when it opened.
  bool SynchronizeStorage(const std::string& iStorageID);
  // "Synchronize": the only storage, or the one chosen from a menu.
  void ChooseStorageToSynchronize();
  // The filter and file for an export or import; null when cancelled. EMessage when no filter class
  // is registered.
  TRef<IDBExporter> ChooseExportFilter(const std::string& iTitle, std::string& oFilename);
  TRef<IDBImporter> ChooseImportFilter(const std::string& iTitle, std::string& oFilename);
  void ExportLibrary(TDBExportScope iScope);
  // "Import...": the filter reads the file, "Import Preview" shows the result, OK saves.
  void ImportLibrary();
  // "Clone database...".
  void CloneDatabase();
  bool LibraryBusy() const { return fLibraryBusy > 0; }
  QMenu* NewItemMenu() const { return mnuNewItem; }

  bool PlaylistBusy() const { return fPlaylistBusy > 0; }
  TSlotMinutes PlaylistSlot() const { return fPlaylistSlot; }
  int SubPlaylist() const { return fSubPlaylist; }
  int SubPlaylistCount() const { return static_cast<int>(fPlaylistContent.size()); }
  const TRef<TDatabasePlaylist>& PlaylistContent(int iIndex) const { return fPlaylistContent.at(size_t(iIndex)); }
  const TRef<IStrings>& PlaylistAttributes() const { return fPlaylistAttributes; }
  TBacktimingOptions BacktimingOptions() const { return fBacktimingOptions; }
  TDBMainTextPlaylistTreeView* PlaylistView() const { return fPlaylistView; }

  // ---- IProgressIndicator
  void StartProgress() override;
  void StopProgress() override;
  void SetRateMode(TProgressRateMode) override {}
  void SetMax(int64_t iMax) override;
  void SetPosition(int64_t iPosition) override;
  void StepIt() override { SetPosition(fProgressPosition + 1); }
  void SetTitle(const std::string& iTitle) override;
  void SetCurrentItem(const std::string& iItem) override;
  void AddMessage(const std::string&) override {}
  TSkipRetryAbort SkipRetryAbort(const std::string& iMessage) override;
  void Cancel() override { fProgressWasCanceled = true; }
  bool WasCanceled() override { return fProgressWasCanceled; }
  TRef<IProgressIndicator> CreateSubIndicator() override;
  int64_t ProgressFactorValue() const { return fProgressFactor; }

  const TRef<IDBConnection>& Database() const { return fDatabase; }
  TDBBrowserTreeView* Browser() const { return fLibraryBrowserTree; }
  TDBItemTreeView* ItemList() const { return fLibraryItemTreeView; }

  QTabWidget* pcMain;
  QWidget* tsLibrary;
  QWidget* tsPlaylist;
  QWidget* pnlLibrary;
  QWidget* pnlLibraryLeft;
  QWidget* pnlLibraryRight;
  QWidget* pnlLibrarySearch;
  QWidget* pnlLibraryPFL;
  QWidget* pnlPlaylistLibrary;
  QSplitter* splLibrary;
  QLineEdit* edSearch;
  QMenu* mnuSearchFields;
  QToolButton* btnPFLStart;
  QToolButton* btnPFLStop;
  QSlider* tbPFLPosition;
  QLabel* pnlPFLTime;
  QToolButton* btnPFLEndMon;
  QToolButton* btnClickModePFL;
  QToolButton* btnClickModeEdit;
  QToolBar* tbLibrary;
  QToolBar* tbPlaylist;
  QStatusBar* sbStatus;
  QProgressBar* pbProgress;
  QLabel* lblStatus;
  QMenu* mnuStation;
  QAction* acStationMenu;
  QAction *acNewFolder, *acDeleteFolder, *acNewItem, *acDeleteItem, *acSynchronize, *acReload;
  QAction *acPrevious, *acNext, *acGoTo, *acSave, *acClear, *acMixEditor, *acVT, *acInsert, *acGenerate,
      *acImport, *acEditAttributes, *acPlaylistExport;
  QAction *acExportEntire, *acExportCurrentView, *acExportSelection, *acClone, *acLibraryImport, *acExit;
  QAction *acColorsRow, *acColorsFirstColumn, *acColorsOff, *acWaitHard, *acWaitSoft;
  QAction *acManageTemplates, *acTemplateAssignments, *acAdvertisingSettings, *acConfiguration;
  QAction *acSystemLog, *acAbout;
  QTabBar* tcSubPlaylists;
  QDateEdit* dtpPlaylistDate;
  QComboBox* cbPlaylistHour;
  QLineEdit* edPlaylistAttributes;
  QMenu* mnuNewItem;
  QAction *acNewRemoteFile, *acImportFiles;
  QMenu *mnuPlaylistInsert, *mnuPlaylistGenerate, *mnuPlaylistImport, *mnuPlaylistExport;
  QAction *acMiniScheduler, *acImportSingle, *acImportMultiple, *acImportContents, *acExportThis, *acExportMultiple;

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void showEvent(QShowEvent* iEvent) override;
  void hideEvent(QHideEvent* iEvent) override;
  void closeEvent(QCloseEvent* iEvent) override;
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

 private:
  void BuildLibraryPanel();
  void BuildPlaylistPage();
  void BuildMenus();
  void BuildStationMenu();
  void PageChanged(int iIndex);
  void ReadSettings();
  void WriteSettings();
  void BuildPlaylistMenus();
  // Errors in the system log at the start: their count, then the log (modal).
  void ReportStartErrors();
  void InstallPFLResult(const TRef<ISourceControl>& iControl, const std::string& iError);
  void PFLFailed(const std::string& iError);
  // Pre-listens the first of the item list's selected rows, made into items on the worker.
  void PFLItemListSelection();
  void ShowSlotControls();
  void UpdateAttributeText();
  void SubPlaylistChanged(int iIndex);
  // Counts a call of the page in flight; the page's commands follow.
  void PlaylistCallStarted();
  void PlaylistCallEnded();
  void FillGenerateMenu(const std::string& iHourTemplate, const std::string& iMusicTemplate);
  void BuildLibraryCommands();
  // Runs iWork on the connection's worker and waits for it while the window's events go on; its
  // error is raised here, a cancel through iProgress as EAbort.
  void RunOnWorker(const std::function<void(const TRef<IDBConnection>&, const TRef<IProgressIndicator>&)>& iWork,
                   const TRef<IProgressIndicator>& iProgress = nullptr);
  // The new file item (already holding the old item's properties) is stored: in place below a
  // storage, else through "Import Files" in replace mode.
  enum class TStoredFile { None, InPlace, Imported };
  TStoredFile StoreReplacementFile(const TRef<IPlaylistItem>& iNewItem, const std::string& iChosenFile);
  // The "Save a copy first?" questions of turning an item's file away; false: stop.
  bool AskArchiveBeforeDelete(const TRef<IFilePlaylistItem>& iItem);

  TRef<IDBConnection> fDatabase;
  bool fSubWindow;
  bool fFirstShow = true;
  TRef<IStrings> fStations;
  std::map<std::string, QAction*> fStationActions;
  std::string fStatusText;
  bool fProgressWasCanceled = false;
  int64_t fProgressPosition = 0;
  int64_t fProgressFactor = 1;
  TDBBrowserTreeView* fLibraryBrowserTree = nullptr;
  TDBItemTreeView* fLibraryItemTreeView = nullptr;
  std::vector<TEditPlaylistItemForm*> fEditItemForms;

  std::shared_ptr<TDBRequestQueue> fQueue;
  int fPlaylistBusy = 0;
  int fLibraryBusy = 0;
  bool fCloseConfirmed = false;
  TSlotMinutes fPlaylistSlot = 0;
  TRef<IStrings> fSubPlaylists;
  int fSubPlaylist = 0;
  std::vector<TRef<TDatabasePlaylist>> fPlaylistContent;
  QPointer<QWidget> fMixEditor;  // made on first use, owned by the window
  std::vector<std::string> fPlaylistContentHash;
  std::vector<bool> fPlaylistContentHashDiffers;
  TRef<IStrings> fPlaylistAttributes;
  bool fPlaylistAttributeChanged = false;
  TBacktimingOptions fBacktimingOptions;
  TRef<IPersistentArray> fTemplates, fMusicTemplates;
  TDBMainTextPlaylistTreeView* fPlaylistView = nullptr;

  TRef<ISourceControl> fPFLSourceControl;
  QTimer* timPFL = nullptr;
  bool fDontSeek = false;
  bool fPFLLoading = false;
  // Counts the pre-listens begun, so that only the newest one's control is installed.
  uint64_t fPFLGeneration = 0;
  // Cleared when the window goes, so that a worker's late result finds no window.
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
  // Whether the drag in progress over the pre-listen bar may be dropped there.
  bool fPFLDragAccepted = false;
};

// The "db" mode: the application with the icon "mainicon_02" and the title "BRENLO DB", the choice
// and connect of a database (with the login dialog where the database asks for it), then the
// database window until it closes. Without a database the mode ends with exit code 1.
class TDBMainWindowClass : public TBaseMainWindowClass {
 public:
  std::string GetClassID() override { return "db"; }
  void Run(const TRef<ITarvokInstance>& iInstance, const TRef<IStrings>& iParameters) override;
};

// Registers the "db" main-window class and lets the playout window open database windows.
void RegisterDBMainGuiClasses(IFactory& iFactory);
// Adds RegisterDBMainGuiClasses to the "DBLite" module's registrations.
void InstallDBMainGui();

}  // namespace tarvok::gui
