// TPlaybackTreeView: the on-air playlist view of the playout window. One view is bound for its life
// to one playlist of the engine (IPlaybackControl) and mirrors it: one top-level row per entry,
// with "Expandable containers" the content of container items and one row per region of region
// containers, and with "Show underruns as separate rows" an "Underrun" row before each entry that
// starts after a gap. The view holds no playlist data beyond references and per-row caches; every
// change goes through the playlist, and the rows follow its notifications.
//
//   auto* view = new TPlaybackTreeView(panel, instance, engine->GetPlaybackControl(0));
//   // settings: "gui"/"Playlist0" (options, progress bar, time formats), "gui"/"PlaylistColumns0"
//   // (attribute columns), "gui"/"General" (clock format, ramp separator), "preferences"/"Playlist0"
//   // (column layout, through the header menu)
//
// Locks: a rebuild reads the playlist under its read lock; the 50 ms tick reads it under the read
// lock too (it changes nothing, so the automation never waits on the GUI's walk); repaints are
// collected under the lock and asked for after it. Everything runs on the GUI thread.
#pragma once

#include <QImage>
#include <QTreeView>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "classes/enums.h"
#include "classes/message_queue.h"
#include "classes/messages.h"
#include "engine/player_state.h"
#include "gui/base/gui_types.h"
#include "gui/base/list_tree_sync.h"
#include "gui/base/list_view.h"
#include "gui/base/tree_accessibility.h"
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

// The table of a scoped enumeration: the members stay reachable only through the type's name, so
// that two views' enumerations with the same member names never meet.
#define TARVOK_PLAYLIST_VIEW_SCOPED_ENUM(Type, Prefix, Members, ...)                                      \
  enum class Type : int { TARVOK_ENUM_DETAIL_UNPAREN Members };                                          \
  struct Type##_EnumTable {                                                                              \
    using enum Type;                                                                                     \
    static constexpr std::string_view kName = #Type;                                                     \
    static constexpr std::string_view kPrefix = Prefix;                                                  \
    static constexpr std::size_t kCount = ::tarvok::enum_detail::CountNames(#Members);                   \
    static constexpr std::array<std::string_view, kCount> kMembers =                                     \
        ::tarvok::enum_detail::SplitNames<kCount>(#Members);                                             \
    static constexpr Type kValues[] = {TARVOK_ENUM_DETAIL_UNPAREN Members};                              \
    static constexpr const char* kCaptions[] = {__VA_ARGS__ __VA_OPT__(, ) nullptr};                     \
    static constexpr std::size_t kCaptionCount = sizeof(kCaptions) / sizeof(kCaptions[0]) - 1;           \
  };                                                                                                     \
  [[maybe_unused]] constexpr Type##_EnumTable TarvokEnumTable(Type) { return {}; }                      \
  static_assert(true)

namespace tarvok::gui {

// The kinds of rows; the tree's own node kind is the ordinal plus kListItemNodeKind.
TARVOK_PLAYLIST_VIEW_SCOPED_ENUM(TPlaylistNodeType, "nt", (ntItem, ntUnderrun, ntRegion));

TARVOK_PLAYLIST_VIEW_SCOPED_ENUM(
    TPlaylistGUIOption, "plgo",
    (plgoColumnHeaders, plgoExtended, plgoSwapArtistTitle, plgoBacktiming, plgoShowPosition, plgoRampOverlay,
     plgoNearestRamp, plgoEOFWarningOverlay, plgoCommentButtons, plgoExpandComments, plgoHidePlayedItems,
     plgoHidePlayedItemsTop, plgoIcons, plgoIconClickPFL, plgoPlayerColors, plgoPlayerName, plgoAlwaysShowDuration,
     plgoAlwaysShowRamp, plgoTruncateTime, plgoScrollIntoView, plgoSpacebarAutomationNext, plgoEscapeAutomationBreak,
     plgoEscapeAutomationStop, plgoFixedItemColors, plgoBreakDuration, plgoUnderruns, plgoExpandContainers,
     plgoAlbumArt),
    "Show column headers", "Extended display mode", "Swap artist and title in extended display mode",
    "Backtiming display", "Display remaining time and ramp for playing items", "Show ramp countdown overlay",
    "Show only nearest ramp", "Show EOF warning countdown overlay", "Show comment expand/collapse buttons",
    "Always expand comments", "Hide played items", "Hide played items only if item is at top of playlist",
    "Use playlist icons", "Click on playlist icon toggles Extra PFL", "Use player colors",
    "Show player name in any state", "Always show duration", "Always show ramp", "Auto-truncate time",
    "Automatically scroll to playing item", "Spacebar triggers AUTOMATION NEXT", "Escape triggers AUTOMATION BREAK",
    "Escape triggers AUTOMATION STOP", "Item-specific colors have priority over skin.ini", "Show break duration",
    "Show underruns as separate rows", "Expandable containers", "Show album art");
using TPlaylistGUIOptions = TSet<TPlaylistGUIOption>;

// The default set, by the ordinals of its members.
inline constexpr uint32_t kDefaultPlaylistGUIOptionsMask = 0x070CFD3B;
inline TPlaylistGUIOptions DefaultPlaylistGUIOptions() {
  return TPlaylistGUIOptions::FromMask(kDefaultPlaylistGUIOptionsMask);
}

// The columns before the attribute columns.
enum TPlaylistColumn : int { pcTime, pcTitleArtist, pcDuration, pcRamp, pcEnd, pcLink, pcFirstAttribute };

// What a row keeps: its kind, the item and metadata, and the caches of its display.
struct TPlaylistNodeData : TListTreeNodeData {
  TPlaylistNodeType NodeType = TPlaylistNodeType::ntItem;
  bool Marked = false;
  bool CacheValid = false;
  TRef<IPlaylistItem> Item;
  TRef<IPlaylistItemMetadata> Metadata;
  TPlayerState State = psEmpty;
  int32_t InPlayer = -1;
  int32_t BaseNodeHeight = 0;
  int32_t IconSize = 0;
  // Where the icon was last painted, in row coordinates.
  QRect IconRect;
  // Where the comment's expand/collapse button was last painted, in row coordinates; empty when none.
  QRect CommentButtonRect;
  // The measured height of the whole row; 0 until measured.
  int32_t MeasuredHeight = 0;
  TColor Color = 0;
  bool ColorValid = false;
  int32_t Padding = 0;
  bool PaddingValid = false;
  TPlaylistRowFonts Fonts;
  // The row's comment (with the automatic comment), computed when the row is initialised.
  std::string CommentText;
  bool HasCommentButton = false;
  bool CommentExpanded = false;
  // The row's accessible name, made when the row is initialised.
  std::string AccessibleName;
  // Item rows: the row's object for screen readers, made with the row.
  TKeptAccessible Accessible;
  bool AlbumArtProcessed = false;
  bool AlbumArtFound = false;
  std::string AlbumArtMimeType;
  TRef<IInlineData> AlbumArtData;
  bool IconCacheValid = false;
  // The row's own icon or album art at the icon size; null when it has none.
  QImage IconCachePNG;
  // Region rows: the region number (1 to 255).
  int32_t ExtData = 0;
  // The item is a container (1) or a region container (2), found once when the row is made.
  int8_t ContainerKind = 0;
};

class TPlaybackTreeModel;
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

// The status word of the Time column for an entry in a player: "ON AIR", "NEXT", ...; a loaded
// player that is neither in PFL nor next nor run by the automation shows its caption. With
// iWithName, " - " and the caption follow the word.
std::string PlayerStatusWord(TPlayerState iState, bool iPFL, bool iIsNext, bool iAutomation, const std::string& iCaption,
                             bool iWithName);

class TPlaybackTreeView : public QTreeView,
                          public IListTreeView,
                          public TSemiInterfacedObject,
                          public IPersistentListDragSource {
 public:
  // What the view asked to repaint and rebuild since the counters were cleared.
  struct TRefreshCounts {
    int Rebuilds = 0;
    int FullRepaints = 0;
    int ColumnRepaints = 0;
    int RowRepaints = 0;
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
  const TPlaylistGUIOptions& Options() const { return fOptions; }
  void SetOptions(const TPlaylistGUIOptions& iValue);
  // Header, comment buttons and tree lines after an option change; all rows initialised again.
  void ApplyOptions();
  const TProgressBarOptions& ProgressBarOptions() const { return fProgressBarOptions; }
  void SetOnOptionsChange(std::function<void()> iHandler) { fOnOptionsChange = std::move(iHandler); }

  void ForceUpdate();
  void RebuildRows();
  void UpdateVisibility();
  void UpdateUnderrunRows();
  // The 50 ms tick: the overlay text and the cells of playing entries.
  void UpdateProgress();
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
  const TPlaylistViewSkin& Skin() const { return fSkin; }
  // A row's background and vertical padding; item rows keep theirs until initialised again.
  TColor GetRowColor(TListTreeNode* iNode);
  int GetRowPadding(TListTreeNode* iNode);
  // The font of a text kind for the row (null: no row); item rows build each kind once. With
  // iUseSelectedColor a selected row of the focused view gets the selected font colour.
  TPlaylistRowFont ApplyFont(TListTreeNode* iNode, TPlaylistFontCategory iKind, bool iUseSelectedColor);
  // The character height in pixels of that font.
  int GetFontHeight(TListTreeNode* iNode, TPlaylistFontCategory iKind);
  // The nesting level of a row (0: top level).
  int NodeLevel(const TListTreeNode* iNode) const;

  // Painting (playback_tree_view_paint.cpp). The height of a row, measured once until the row is
  // initialised again; one cell; the countdown overlay over the viewport.
  int MeasureNode(TListTreeNode* iNode);
  void PaintCell(QPainter& iPainter, TListTreeNode* iNode, int iColumn, const QRect& iCell);
  void PaintOverlay(QPainter& iPainter);
  // The row's own picture (icon file or data, or album art) at iSize high; none when it cannot load.
  void BuildIconCache(TListTreeNode* iNode, int iSize);
  // A duration in seconds as the Duration column shows it.
  std::string FormatDurationCell(TTimeValue iSeconds) const;
  // The Time column's status word ("ON AIR", "NEXT", ...) and start time ("-", "?", the time).
  std::string TimeStatusText(TListTreeNode* iNode);
  std::string StartTimeText(TListTreeNode* iNode);

  // The countdown overlay's text ("EOF", ramps, "-0:05", joined by " / "); empty: no overlay.
  const std::string& OverlayText() const { return fOverlayString; }

  // Rows and their data. Nodes belong to the view's model; null for the root.
  TListTreeNode* RootNode() const;
  TPlaylistNodeData* GetPlaylistNodeData(const TListTreeNode* iNode) const;
  TListTreeNode* NodeOfItem(const TRef<IPlaylistItem>& iItem) const;
  // The display state and player of a row, cached until the row is initialised again.
  void UpdateNodeState(TListTreeNode* iNode);
  // The start time shown in the Time column: -2 overflow, -1 no start time, else the time.
  TDateTime GetNodeTimeValue(TListTreeNode* iNode);
  // The list that holds an item row's item; null for no row, the root or another kind of row. Raises
  // EMessage "Invalid parent." below a row that has no list.
  TRef<IPlaylist> GetParentList(TListTreeNode* iNode);
  // The text of a cell as it is shown.
  std::string CellText(TListTreeNode* iNode, int iColumn);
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
  const std::vector<std::string>& AttributeColumns() const { return fAttributeColumns; }
  const std::string& ClockFormat() const { return fClockFormat; }
  const std::string& AutoCommentFormat() const { return fAutoCommentFormat; }
  const std::string& RampSeparator() const { return fRampSeparator; }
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
  // Handles one notification as the queue would deliver it.
  void HandleMessage(const TRef<IBaseMessage>& iMessage);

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
  friend class TPlaybackTreeModel;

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
  void InitNodeCaches(TListTreeNode* iNode);
  std::string GetCommentText(const TRef<IPlaylistItem>& iItem);
  TListTreeNode* TopLevelNode(TListTreeNode* iNode) const;
  TListTreeNode* NodeOfObjectID(TObjectID iID) const;
  std::vector<TListTreeNode*> SelectedNodes() const;
  // Repaints, counted.
  void RepaintAll();
  void RepaintColumn(int iColumn);
  void RepaintNode(TListTreeNode* iNode);
  void RepaintCell(TListTreeNode* iNode, int iColumn);
  int TopLevelIndex(TListTreeNode* iNode) const;
  void Observe(bool iOn);
  TSkinRowFacts RowFacts(TListTreeNode* iNode, TPlaylistFontCategory iKind);
  void ApplySkinToView();
  // Every row initialised again (its caches dropped) and the view repainted.
  void ReinitAllRows();
  TListTreeModel& ListModel() const { return *static_cast<TListTreeModel*>(model()); }
  // The painting delegate, made before the skin is read.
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
  TRef<IStrings> fRegions;
  TPlaybackTreeModel* fModel = nullptr;
  TPlaylistGUIOptions fOptions = DefaultPlaylistGUIOptions();
  TProgressBarOptions fProgressBarOptions{pboEnabled, pboRamp, pboSplit};
  std::vector<std::string> fAttributeColumns;
  bool fManualColWidths = false;
  std::string fTimeFormatDuration = "nn:ss";
  std::string fTimeFormatRamp = "ss";
  std::string fTimeFormatRampOverlay;
  std::string fTimeFormatEOFWarningOverlay;
  std::string fClockFormat = "tt";
  std::string fAutoCommentFormat;
  std::string fRampSeparator = "/";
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
