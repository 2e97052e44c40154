// TPlaybackTreeView: the on-air playlist view of the playout window. One view is bound for its life
// to one playlist of the engine (IPlaybackControl) and shows it: one top-level row per entry, with
// "Expandable containers" the content of container items and one row per region of region
// containers, and with "Show underruns as separate rows" an "Underrun" row before each entry that
// starts after a gap. The rows, their data and their texts are the model's (playback_tree_model.h);
// each kind of column paints through its own painter (playback_tree_cells.h), for which the view
// answers the skin's look of a row. The view keeps the rows in step with the playlist's
// notifications and handles input; every change goes through the playlist.
//
//   auto* view = new TPlaybackTreeView(panel, instance, engine->GetPlaybackControl(0));
//   // settings: "gui"/"Playlist0" (options, progress bar, time formats), "gui"/"PlaylistColumns0"
//   // (attribute columns), "gui"/"General" (clock format, ramp separator), "preferences"/"Playlist0"
//   // (column layout, through the header menu)
//
// Locks: a rebuild reads the playlist under its read lock; the 50 ms tick reads it under the read
// lock too (it changes nothing, so the automation never waits on the GUI's walk); repaints are
// collected under the lock and asked for after it. A notification is only noted, without the lock:
// what the notifications of a burst left to do is done afterwards under one hold of the read lock,
// and a long list comes in a few thousand rows per pass of the event loop, so that the GUI thread
// keeps answering. Everything runs on the GUI thread.
#pragma once

#include <QImage>
#include <QTreeView>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "classes/enums.h"
#include "classes/message_queue.h"
#include "classes/messages.h"
#include "engine/player_state.h"
#include "gui/base/gui_types.h"
#include "gui/base/list_tree_sync.h"
#include "gui/base/list_view.h"
#include "gui/playlist/playback_tree_cells.h"
#include "gui/playlist/playback_tree_model.h"
#include "gui/playlist/playlist_view_skin.h"
#include "platform/datetime.h"
#include "playlist/inline_data.h"
#include "services/module.h"

class QAction;
class QActionGroup;
class QKeyEvent;
class QMenu;
class QMimeData;
class QMouseEvent;
class QTimer;

namespace tarvok {
class IPlaybackControl;
class IPlaylist;
class IPlaylistItem;
class IPlaylistItemMetadata;
class IAlbumArtService;
class IStrings;
class ITarvokInstance;
}  // namespace tarvok

namespace tarvok::gui {

class TAlbumArtWorker;

// The row menu of the playlist view; entries that do not apply are hidden or disabled before it shows.
struct TPlaylistRowMenu {
  QMenu* Menu = nullptr;
  QAction* PFL = nullptr;
  QAction* MixEditorPrevious = nullptr;
  QAction* MixEditorSelection = nullptr;
  QAction* MixEditorNext = nullptr;
  QAction* MixdownSelection = nullptr;
  QAction* CreateContainer = nullptr;
  QAction* CreateHookContainer = nullptr;
  QMenu* ThisPlaylist = nullptr;
  QAction* Load = nullptr;
  QAction* Insert = nullptr;
  QAction* Append = nullptr;
  QAction* Save = nullptr;
  QAction* PlaylistPFL = nullptr;
  QAction* PlaylistMixdown = nullptr;
  QAction* CheckForErrors = nullptr;
  // Check entries, one per member (the member's ordinal as the entry's data).
  QMenu* Options = nullptr;
  QMenu* GUIOptions = nullptr;
  QMenu* ProgressBar = nullptr;
  QAction* Automation = nullptr;
  QAction* Copy = nullptr;
  QAction* Cut = nullptr;
  QAction* Paste = nullptr;
  QAction* Delete = nullptr;
  QAction* MarkAsPlayed = nullptr;
  QAction* SkipToHere = nullptr;
  QAction* Recycle = nullptr;
  QMenu* ItemOptions = nullptr;
  QMenu* Timing = nullptr;
  QActionGroup* TimingGroup = nullptr;
  QAction* MassEdit = nullptr;
  QAction* Properties = nullptr;
};

// Where the countdown overlay's text of iText size stands in an area of iArea size: "W" and "E" put
// it iPaddingX from the left or right edge, "N" and "S" iPaddingY from the top or bottom, else it is
// centred on that axis.
QPoint OverlayOrigin(const std::string& iPosition, const QSize& iArea, const QSize& iText, int iPaddingX, int iPaddingY);

class TPlaybackTreeView : public QTreeView,
                          public IListTreeView,
                          public TSemiInterfacedObject,
                          public IPersistentListDragSource,
                          public IPlaybackTreeCellHost {
 public:
  // What the view asked to repaint and rebuild since the counters were cleared.
  struct TRefreshCounts {
    int Rebuilds = 0;
    int FullRepaints = 0;
    int ColumnRepaints = 0;
    int RowRepaints = 0;
    // The most noted rows one pass took up.
    size_t MostRowsInAPass = 0;
    // Each repainted cell as (index in the playlist of its top-level row, column).
    std::vector<std::pair<int, int>> Cells;
    // How long the last tick held the playlist's read lock.
    int64_t TickLockNanoseconds = 0;
  };

  TPlaybackTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IPlaybackControl>& iControl);
  // Stops observing before anything else goes.
  ~TPlaybackTreeView() override;

  const TRef<IInstanceData>& Instance() const { return fInstance; }
  const TRef<IPlaybackControl>& PlaybackControl() const { return fPlaybackControl; }
  // The rows and their texts (playback_tree_model.h).
  TPlaybackTreeModel& Model() const { return *fModel; }
  const TPlaylistGUIOptions& Options() const { return fModel->Options(); }
  void SetOptions(const TPlaylistGUIOptions& iValue);
  // Header, comment buttons and tree lines after an option change; all rows initialised again.
  void ApplyOptions();
  const TProgressBarOptions& ProgressBarOptions() const override { return fProgressBarOptions; }
  void SetOnOptionsChange(std::function<void()> iHandler) { fOnOptionsChange = std::move(iHandler); }

  void ForceUpdate();
  // Every entry's row, at once (the rows the queue's notifications bring come in steps).
  void RebuildRows();
  void UpdateVisibility();
  void UpdateUnderrunRows();
  // The 50 ms tick: the overlay text and the cells of playing entries.
  // With iWait false (the tick), a playlist that another thread holds is not waited for: the next
  // tick shows the positions.
  void UpdateProgress(bool iWait = true);
  // With "Use playlist icons" and "Show album art": the files of the file rows without an icon of
  // their own that have not had their album art yet go onto the album-art work list, and the rows
  // whose files are done take the result (every row of one file in the same pass). Runs after every
  // rebuild, option change and "ALBUMART_WORKDONE".
  void UpdateArtwork();
  // The files on the album-art work list.
  std::set<std::string> AlbumArtWorkFiles() const;
  // The service the album-art thread asks instead of the core GUI module's.
  void SetAlbumArtService(const TRef<IAlbumArtService>& iService);

  // The skin (playlist_view_skin.h): read once by the constructor from "Playlist" and "Playlist" +
  // index; a later call starts from empty rule tables and initialises every row again.
  void LoadSkin(const TSectionNames& iSections);
  const TPlaylistViewSkin& Skin() const override { return fSkin; }
  // IPlaybackTreeCellHost (playback_tree_view_skin.cpp). A row's background and vertical padding;
  // item rows keep theirs until initialised again. The font of a text kind for the row (null: no
  // row); item rows build each kind once. The character height in pixels of that font.
  TPlaybackTreeModel& RowModel() override { return *fModel; }
  TColor GetRowColor(TListTreeNode* iNode) override;
  int GetRowPadding(TListTreeNode* iNode) override;
  TPlaylistRowFont ApplyFont(TListTreeNode* iNode, TPlaylistFontCategory iKind, bool iUseSelectedColor) override;
  int GetFontHeight(TListTreeNode* iNode, TPlaylistFontCategory iKind) override;
  int TitleColumnWidth() const override { return columnWidth(pcTitleArtist); }
  int TreeIndentation() const override { return indentation(); }
  void MeasureHeldBack() override;
  int NodeLevel(const TListTreeNode* iNode) const { return fModel->NodeLevel(iNode); }

  // Painting: the height of a row, measured once until the row is initialised again, and one cell,
  // both by the column's painter (playback_tree_cells.h); the countdown overlay over the viewport.
  int MeasureNode(TListTreeNode* iNode) { return MeasurePlaylistRow(*this, iNode); }
  void PaintCell(QPainter& iPainter, TListTreeNode* iNode, int iColumn, const QRect& iCell);
  void PaintOverlay(QPainter& iPainter);
  // The row's own picture (icon file or data, or album art) at iSize high; none when it cannot load.
  void BuildIconCache(TListTreeNode* iNode, int iSize);
  // The model's texts (playback_tree_model.h).
  std::string FormatDurationCell(TTimeValue iSeconds) const { return fModel->FormatDurationCell(iSeconds); }
  std::string TimeStatusText(TListTreeNode* iNode) { return fModel->TimeStatusText(iNode); }
  std::string StartTimeText(TListTreeNode* iNode) { return fModel->StartTimeText(iNode); }

  // The countdown overlay's text ("EOF", ramps, "-0:05", joined by " / "); empty: no overlay.
  const std::string& OverlayText() const { return fOverlayString; }

  // Rows and their data, from the model. Nodes belong to the model; null for the root.
  TListTreeNode* RootNode() const { return fModel->RootNode(); }
  TPlaylistNodeData* GetPlaylistNodeData(const TListTreeNode* iNode) const { return fModel->GetPlaylistNodeData(iNode); }
  TListTreeNode* NodeOfItem(const TRef<IPlaylistItem>& iItem) const { return fModel->NodeOfItem(iItem); }
  void UpdateNodeState(TListTreeNode* iNode) { fModel->UpdateNodeState(iNode); }
  TDateTime GetNodeTimeValue(TListTreeNode* iNode) { return fModel->GetNodeTimeValue(iNode); }
  TRef<IPlaylist> GetParentList(TListTreeNode* iNode) { return fModel->GetParentList(iNode); }
  std::string CellText(TListTreeNode* iNode, int iColumn) { return fModel->CellText(iNode, iColumn); }
  bool IsNodeHidden(TListTreeNode* iNode) const;

  TRef<IPlaylistItem> GetFocusedItem();
  // The focused entry's index in the playlist; -1 when none, or inside a container.
  int FocusedIndex();
  TRef<IPlaylist> GetSelection();
  TRef<IPlaylist> GetSelectionParent();
  TRef<IPlaylist> GetFocusedAndPrevious();
  TRef<IPlaylist> GetFocusedAndNext();
  // Deletes the selected items of the first selected row's list, in one update of it; the removed
  // items with their metadata as a new temporary playlist. Items of other lists stay.
  TRef<IPlaylist> DeleteSelectedItems();
  void SelectNodes(TListTreeNode* iStart, TListTreeNode* iEnd, bool iAddOnly);
  void SetFocusedNode(TListTreeNode* iNode);

  QMenu* HeaderMenu() const { return fHeaderMenu; }
  const std::vector<std::string>& AttributeColumns() const { return fModel->AttributeColumns(); }
  const std::string& ClockFormat() const { return fModel->Formats().Clock; }
  const std::string& AutoCommentFormat() const { return fModel->Formats().AutoComment; }
  const std::string& RampSeparator() const { return fModel->Formats().RampSeparator; }
  // 0 duration, 1 ramp, 2 ramp overlay, 3 EOF warning overlay.
  const std::string& TimeFormat(int iWhich) const;

  // Dragging and dropping (playback_tree_drag.cpp). Rows are dragged as copies of their items (the
  // program's playlist type, text and file list); a drop of this view's own rows moves them.
  // Where items put at iRow with iMode go: the list and the index in it. False without a place
  // there (above a region row, below a row of unknown parent kind).
  bool GetInsertionPoint(const QModelIndex& iRow, TDropMode iMode, int& oIndex, TRef<IPlaylist>& oList);
  // The index alone, for callers that insert into the playlist itself.
  bool GetInsertionPoint(const QModelIndex& iRow, TDropMode iMode, int& oIndex);
  // The insertion point above the focused row (Paste, "Insert...").
  bool GetCurrentInsertionPoint(TRef<IPlaylist>& oList, int& oIndex);
  // Inserts copies of iDropped into iList at iIndex; with iShift one new container holding them.
  void InsertDroppedList(const TRef<IPlaylist>& iList, int iIndex, const TRef<IPlaylist>& iDropped, bool iShift);
  // Whether a drag from iSource (null: another program) with iData may drop at iRow.
  bool DragOver(QObject* iSource, const QMimeData* iData, const QModelIndex& iRow);
  // The drop: a move of the own selection, copies of another view's items, or the dropped files read
  // with every import task.
  void DragDrop(QObject* iSource, const QMimeData* iData, const QModelIndex& iRow, TDropMode iMode, bool iShift);
  // The row at a viewport position and where on it a drop lands.
  TDropMode DropModeAt(const QPoint& iPos, QModelIndex& oRow) const;

  // IPersistentListDragSource: the selected items as a playlist; the level counts container rows.
  bool HasDragData(const TGUID& iGUID) override;
  TRef<IPersistentList> GetDragData(const TGUID& iGUID) override;
  int GetDragDataLevel(const TRef<IBaseList>& iParent) override;

  TRefreshCounts& RefreshCounts() { return fCounts; }
  // Whether notified work still waits for a pass (the playlist was busy, or the pass is queued).
  bool HasPendingWork() const { return fPending.Scheduled; }
  // Handles one notification as the queue would deliver it, and the work it leaves, at once. From the
  // queue, the work that walks the rows (a rebuild, underrun rows, visibility, the tick) is left
  // until the burst of messages waiting has been read, and done once for all of them.
  void HandleMessage(const TRef<IBaseMessage>& iMessage);
  // What the queue does with each notification: notes it and leaves its work for a later pass of the
  // event loop, once the burst waiting has been read; a long backlog of rows goes a share per pass.
  void DeliverMessage(const TRef<IBaseMessage>& iMessage);

  // Commands, the row menu, keys and mouse (playback_tree_commands.cpp). Everything acts through the
  // playlist, the selection, the item editor and the modules.
  using TMixEditorHandler = std::function<void(const TRef<IPlaylist>& iItems, bool iZoomToFirstMixpoint)>;
  // The owner opens the item editor for the focused item.
  void SetOnEditItem(std::function<void()> iHandler) { fOnEditItem = std::move(iHandler); }
  // The owner opens the mix editor for the items.
  void SetOnMixEditor(TMixEditorHandler iHandler) { fOnMixEditor = std::move(iHandler); }
  // The modules the view offers entries of, found when it is made; null when not loaded.
  struct TViewModules {
    TRef<IModule> Mixdown;
    TRef<IModule> MixEditor;
    TRef<IModule> AdvancedCore;
  };
  TViewModules& Modules() { return fModules; }
  // Whether the instance enables the feature (a TTarvokFeature).
  bool HasFeature(int iFeature) const;
  // One command line of the remote controller ("PLAYLIST n ...", "PLAYER n-m LOAD" of this playlist);
  // lines of other playlists and any other text do nothing.
  void ExecuteCommand(const std::string& iLine);
  const TPlaylistRowMenu& RowMenu() const { return fRowMenu; }
  // Shows, hides, enables and checks the row menu's entries for the selection and focus as they are.
  void UpdateRowMenu();
  // The menu's actions, also for callers that have no menu.
  void CopySelection();
  // Copies the selection, and deletes it only once the clipboard holds it; false (and an error shown)
  // when the clipboard did not take it.
  bool CutSelection();
  // The playlist or the files on the clipboard, above the focused row or at the end; EMessage for
  // data under the playlist type that is no playlist.
  void PasteFromClipboard();
  void MarkAsPlayed();
  void Recycle();
  void RecycleAll();
  void SkipToHere();
  // A new container (or hook container) of copies of the selection, at the first selected entry.
  void CreateContainer(bool iHooks);
  void SelectionPFL();
  void PlaylistPFL();

  // IListTreeView
  void BeginSync() override;
  void EndSync() override;
  TRef<IInterface> GetListItemOfNode(TListTreeNode* iNode) override;
  // Raises EAssertionFailed for null metadata: a programming error.
  void InitListItemNode(TListTreeNode* iNode, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) override;
  void SetNodeMetadata(TListTreeNode* iNode, const TRef<IInterface>& iMetadata) override;
  bool IsSorted() override { return false; }
  bool IsItemNode(TListTreeNode* iNode) override;
  bool IsNodeSelected(TListTreeNode* iNode) override;
  void SelectNode(TListTreeNode* iNode) override;
  TListTreeNode* FocusedNode() override;
  void FocusNode(TListTreeNode* iNode) override;

 protected:
  void paintEvent(QPaintEvent* iEvent) override;
  void scrollContentsBy(int iDX, int iDY) override;
  void drawRow(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override;
  void startDrag(Qt::DropActions iSupportedActions) override;
  void dragEnterEvent(QDragEnterEvent* iEvent) override;
  void dragMoveEvent(QDragMoveEvent* iEvent) override;
  void dragLeaveEvent(QDragLeaveEvent* iEvent) override;
  void dropEvent(QDropEvent* iEvent) override;
  bool event(QEvent* iEvent) override;
  void keyPressEvent(QKeyEvent* iEvent) override;
  void mousePressEvent(QMouseEvent* iEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* iEvent) override;

 private:
  void SetupDragAndDrop();
  void ShowDropMark(const QModelIndex& iRow, TDropMode iMode, bool iShown);
  void MoveSelection(const TRef<IPlaylist>& iList, int iIndex);
  void SelectItemRows(const std::vector<TRef<IInterface>>& iItems);
  // A list of the same class as the playlist that does not own its entries (see GetSelection).
  TRef<IPlaylist> NewItemReferenceList();

  void CreateColumns();
  void ReadConfiguration();
  void ShowHeaderMenu(const QPoint& iAt);
  void ExpandContainerNodes(TListTreeNode* iNode);
  void ReinitNode(TListTreeNode* iNode, bool iRecursive);
  // What the notifications of one burst left to do (NoteMessage), done by FlushPending.
  struct TPendingWork {
    bool Scheduled = false;
    bool Rebuild = false;
    bool TimeColumn = false;
    bool Progress = false;
    bool Artwork = false;
    // Rows out of sight changed their height.
    bool Layout = false;
    // The playlist changed: players it gained are observed from now on.
    bool NewPlayers = false;
    // An entry's row: initialised again (its look changed) and repainted; with Refresh, also its
    // underrun row and visibility (its metadata changed).
    struct TRowWork {
      TRef<IPlaylistItem> Item;
      bool Reinit = false;
      bool Repaint = false;
      bool Refresh = false;
    };
    std::vector<TRowWork> Rows;
    std::unordered_map<const IPlaylistItem*, size_t> RowOfItem;
    // Players whose state changed: the rows they had and the row of what they hold now.
    std::vector<int> Players;
    // Players that started (by object identifier), whose rows are scrolled into view.
    std::vector<TObjectID> Started;
  };
  void NoteMessage(const TRef<IBaseMessage>& iMessage);
  TPendingWork::TRowWork& NoteRow(TListTreeNode* iNode);
  void SchedulePending();
  // With iInSteps, a rebuild makes at most a pass's share of rows and leaves the rest to the next
  // pass of the event loop.
  void FlushPending(bool iInSteps);
  // Syncs the rows with the playlist making at most iMostInserted rows; whether they show all of it.
  bool SyncRows(size_t iMostInserted);
  // Looks again at the pending work a little later: the playlist was busy.
  void RetryPendingLater();
  // The players that came since the last look, read under the caller's hold of the playlist.
  std::vector<TRef<IInterface>> PlayersNotObserved();
  // Underrun rows and visibility of the top-level rows named (and wherever rows went), instead of
  // every row: RefreshUnderrunRows adds the underrun rows it made to ioRows.
  void RefreshRows(std::vector<TListTreeNode*> iRows);
  void RefreshUnderrunRows(std::vector<TListTreeNode*>& ioRows);
  void RefreshVisibility(const std::vector<TListTreeNode*>& iRows);
  void ShowRow(TListTreeNode* iNode, bool iVisible);
  // False for a row that cannot be in sight, found without walking the rows.
  bool MaybeOnScreen(TListTreeNode* iNode) const;
  std::vector<TListTreeNode*> SelectedNodes() const;
  // Repaints, counted.
  void RepaintAll();
  void RepaintColumn(int iColumn);
  void RepaintNode(TListTreeNode* iNode);
  void RepaintCell(TListTreeNode* iNode, int iColumn);
  void Observe(bool iOn);
  TSkinRowFacts RowFacts(TListTreeNode* iNode, TPlaylistFontCategory iKind);
  void ApplySkinToView();
  // Every row initialised again (its caches dropped) and the view repainted.
  void ReinitAllRows();
  TListTreeModel& ListModel() const { return *static_cast<TListTreeModel*>(model()); }
  // The painters of the columns, made before the skin is read.
  void InstallPainter();
  // Qt forgets the row's height; it is measured again when next needed.
  void NodeHeightChanged(TListTreeNode* iNode);

  // playback_tree_commands.cpp
  void CreateRowMenu();
  void FindModules();
  void RowClicked(const QModelIndex& iIndex);
  void CursorUp();
  void CursorDown();
  void FocusOnly(TListTreeNode* iNode);
  void ExtraPFLOfFocused(int iHow);
  void OpenEventScheduler();
  void MixEditor(int iWhich);
  void MixdownSelection();
  void PlaylistMixdown();
  void LoadPlaylist(int iHow);
  void MassEdit();
  bool ItemInPlayingPlayer(const TRef<IPlaylistItem>& iItem);

  TRef<IInstanceData> fInstance;
  TRef<ITarvokInstance> fTarvok;
  std::unique_ptr<TVCLMessageQueue> fMessageQueue;
  TRef<IPlaybackControl> fPlaybackControl;
  TPlaybackTreeModel* fModel = nullptr;
  // The painters by column (playback_tree_cells.h), the attribute columns' painter last.
  std::vector<TPlaylistCellDelegate*> fPainters;
  TProgressBarOptions fProgressBarOptions{pboEnabled, pboRamp, pboSplit};
  bool fManualColWidths = false;
  // How many top-level rows are hidden (counted high after hidden rows went), and whether underrun
  // rows may stand: without either, the passes have nothing to do.
  int fHiddenRows = 0;
  bool fUnderrunRowsMade = false;
  // Top-level rows went since the last underrun pass (an underrun row may stand alone).
  bool fRootRowsRemoved = false;
  // The top-level rows the sync in progress made or gave new metadata.
  std::vector<TListTreeNode*> fSyncRows;
  TPendingWork fPending;
  std::string fOverlayString;
  // The overlay drawn once per text and look: outlining a large text as a path costs more than the
  // whole rest of a repaint, and the text changes at most once a second.
  QImage fOverlayImage;
  QString fOverlayImageKey;
  TPlaylistViewSkin fSkin;
  QTimer* fUpdateTimer = nullptr;
  QMenu* fHeaderMenu = nullptr;
  // The players observed, so that those added later are observed at the next playlist change.
  std::vector<TRef<IInterface>> fObservedPlayers;
  int fSyncDepth = 0;
  TRefreshCounts fCounts;
  std::function<void()> fOnOptionsChange;
  // The registered clipboard format of playlists.
  std::string fClipboardFormat;
  // The mark of where a drag would drop, drawn over the rows.
  QWidget* fDropMark = nullptr;
  TPlaylistRowMenu fRowMenu;
  TViewModules fModules;
  std::function<void()> fOnEditItem;
  TMixEditorHandler fOnMixEditor;
  // Where the last mouse press was, in viewport coordinates.
  int fLastMouseX = 0;
  int fLastMouseY = 0;
  // The "AlbumArt Work Thread" with its work list; stopped first when the view goes.
  std::unique_ptr<TAlbumArtWorker> fAlbumArt;
};

}  // namespace tarvok::gui
