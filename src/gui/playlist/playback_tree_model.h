// TPlaybackTreeModel: the rows of the on-air playlist view and what each of their cells says. It
// holds a reference to the playlist (IPlaybackControl), the view's options and text formats, and per
// row the entry with its metadata, the state of the player that has it and the row's caches; it
// formats every cell's text, the start times and status words of the Time column, the comment and the
// accessible name. The view shows these rows, and its cell painters (playback_tree_cells.h) read them
// from here; neither the model nor the painters know the view.
//
//   TPlaybackTreeModel model(parent, instance, engine->GetPlaybackControl(0));
//   model.ReadConfiguration();                          // formats of "gui"/"Playlist0"
//   std::string text = model.CellText(model.NodeOfItem(item), pcDuration);
//
// Locks: what reads the playlist (a row's player, the start times of entries) takes its read lock
// for as long as it reads. GUI thread only.
#pragma once

#include <QImage>
#include <QRect>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "classes/enums.h"
#include "classes/messages.h"
#include "engine/player_state.h"
#include "gui/base/gui_types.h"
#include "gui/base/list_tree_sync.h"
#include "gui/base/tree_accessibility.h"
#include "gui/playlist/playlist_view_skin.h"
#include "platform/datetime.h"
#include "playlist/inline_data.h"
#include "playlist/playback_control.h"

namespace tarvok {
class IAudioSource;
class IInstanceData;
class IPlaylist;
class IPlaylistItem;
class IPlaylistItemMetadata;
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
  // Top-level rows: whether the entry had been played when last looked at, and whether the view hides
  // the row; kept so that a pass over the rows reads neither the metadata nor Qt's hidden rows.
  bool History = false;
  bool Hidden = false;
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

// The status word of the Time column for an entry in a player: "ON AIR", "NEXT", ...; a loaded
// player that is neither in PFL nor next nor run by the automation shows its caption. With
// iWithName, " - " and the caption follow the word.
std::string PlayerStatusWord(TPlayerState iState, bool iPFL, bool iIsNext, bool iAutomation, const std::string& iCaption,
                             bool iWithName);

// The tree's node kind of a kind of row.
inline int PlaylistNodeKind(TPlaylistNodeType iType) { return kListItemNodeKind + static_cast<int>(iType); }

// iVisit for each row below iNode, depth first, a row before its children.
void ForEachPlaylistNode(TListTreeNode* iNode, const std::function<void(TListTreeNode*)>& iVisit);

// A read of the playlist under its read lock that ends also when an error leaves.
class TPlaybackControlRead {
 public:
  explicit TPlaybackControlRead(IPlaybackControl& iControl) : fControl(iControl) { fControl.BeginRead(); }
  // A read the caller began already (TryBeginRead): only ended here.
  TPlaybackControlRead(IPlaybackControl& iControl, std::adopt_lock_t) : fControl(iControl) {}
  ~TPlaybackControlRead() { fControl.EndRead(); }
  TPlaybackControlRead(const TPlaybackControlRead&) = delete;
  TPlaybackControlRead& operator=(const TPlaybackControlRead&) = delete;

 private:
  IPlaybackControl& fControl;
};

// The formats the view's texts are written in.
struct TPlaylistTextFormats {
  std::string Duration = "nn:ss";
  std::string Ramp = "ss";
  std::string RampOverlay;
  std::string EOFWarningOverlay;
  std::string Clock = "tt";
  // With "\r" for each "\n" of the setting; empty: the comment alone.
  std::string AutoComment;
  std::string RampSeparator = "/";
};

class TPlaybackTreeModel : public TListTreeModel {
 public:
  // The start time of GetNodeTimeValue: -2 the entry overflows, -1 it has none.
  static constexpr TDateTime kOverflowTime = -2;
  static constexpr TDateTime kNoStartTime = -1;

  // Raises EMessage without a playlist.
  TPlaybackTreeModel(QObject* iParent, const TRef<IInstanceData>& iInstance, const TRef<IPlaybackControl>& iControl);

  const TRef<IInstanceData>& Instance() const { return fInstance; }
  const TRef<ITarvokInstance>& Tarvok() const { return fTarvok; }
  const TRef<IPlaybackControl>& PlaybackControl() const { return fPlaybackControl; }
  // The regions' names of the instance; null without one.
  const TRef<IStrings>& Regions() const { return fRegions; }

  // The options the texts follow; the view applies the rest of a change.
  const TPlaylistGUIOptions& Options() const { return fOptions; }
  void SetOptions(const TPlaylistGUIOptions& iValue) { fOptions = iValue; }
  const TPlaylistTextFormats& Formats() const { return fFormats; }
  // The formats of "gui"/"Playlist<n>" and the clock format of "gui"/"General"; the options read there
  // are returned (the defaults where no key says otherwise) for the view to apply.
  TPlaylistGUIOptions ReadConfiguration(TProgressBarOptions& ioProgressBarOptions);
  // The attribute columns of "gui"/"PlaylistColumns<n>", read by the view when it makes the columns.
  std::vector<std::string>& AttributeColumns() { return fAttributeColumns; }
  const std::vector<std::string>& AttributeColumns() const { return fAttributeColumns; }

  // Rows. Nodes belong to the model; null stands for no row.
  TListTreeNode* RootNode() const { return const_cast<TPlaybackTreeModel*>(this)->Root(); }
  static TPlaylistNodeData* GetPlaylistNodeData(const TListTreeNode* iNode) {
    return iNode ? static_cast<TPlaylistNodeData*>(iNode->Data.get()) : nullptr;
  }
  // The top-level row a row stands under (itself at the top); null for no row and the root.
  TListTreeNode* TopLevelNode(TListTreeNode* iNode) const;
  // The nesting level of a row (0: top level).
  int NodeLevel(const TListTreeNode* iNode) const;
  // The index in the playlist of the entry of a row's top-level row; -1 when none.
  int TopLevelIndex(TListTreeNode* iNode) const;
  // The top-level item row of an entry, by the entry or by its object's ID; null when none. Found in an
  // index that is made again only after rows came or went.
  TListTreeNode* NodeOfItem(const TRef<IPlaylistItem>& iItem) const;
  TListTreeNode* NodeOfObjectID(TObjectID iID) const;
  // The top-level rows whose entry was last found in player iPlayer (UpdateNodeState).
  std::vector<TListTreeNode*> NodesInPlayer(int iPlayer) const;
  // The list that holds an item row's item; null for no row, the root or another kind of row. Raises
  // EMessage "Invalid parent." below a row that has no list.
  TRef<IPlaylist> GetParentList(TListTreeNode* iNode) const;

  // A new item row (the sync's InitListItemNode); raises EAssertionFailed for null metadata.
  void InitItemNode(TListTreeNode* iNode, const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata);
  // Drops a row's caches and makes its comment, comment button and accessible name again.
  void InitNodeCaches(TListTreeNode* iNode);
  // The display state and player of a row, cached until the row is initialised again.
  void UpdateNodeState(TListTreeNode* iNode);
  // The start time shown in the Time column: kOverflowTime, kNoStartTime, else the time.
  TDateTime GetNodeTimeValue(TListTreeNode* iNode) const;

  // The text of a cell as it is shown.
  std::string CellText(TListTreeNode* iNode, int iColumn);
  // The Time column's status word ("ON AIR", "NEXT", ...) and start time ("-", "?", the time).
  std::string TimeStatusText(TListTreeNode* iNode);
  std::string StartTimeText(TListTreeNode* iNode) const;
  // A duration in seconds as the Duration column shows it.
  std::string FormatDurationCell(TTimeValue iSeconds) const;
  // The ramps of an entry as the Ramp column shows them, counted from the source's position when given.
  std::string RampText(const TRef<IPlaylistItem>& iItem, const TRef<IAudioSource>& iSource) const;
  // An attribute column's value for an entry; empty for a column that is none.
  std::string AttributeText(const TRef<IPlaylistItem>& iItem, int iColumn) const;
  // The name of a region row's region ("Region n" when the instance names none).
  std::string RegionName(int iRegion) const;
  // The comment shown under an entry: the automatic comment, then the entry's own.
  std::string CommentText(const TRef<IPlaylistItem>& iItem) const;

 protected:
  QVariant NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const override;
  // Only item rows are dragged.
  Qt::ItemFlags NodeFlags(const TListTreeNode& iNode, int iColumn) const override;

 private:
  TRef<IInstanceData> fInstance;
  TRef<ITarvokInstance> fTarvok;
  TRef<IPlaybackControl> fPlaybackControl;
  TRef<IStrings> fRegions;
  TPlaylistGUIOptions fOptions = DefaultPlaylistGUIOptions();
  TPlaylistTextFormats fFormats;
  std::vector<std::string> fAttributeColumns;
  // The top-level item rows by entry and by object ID; the first row of an entry that stands twice.
  void IndexTopLevelRows() const;
  mutable bool fIndexValid = false;
  // The top-level rows the index has gone over, and the item rows among them.
  mutable size_t fIndexedRows = 0;
  mutable int fIndexedPositions = 0;
  mutable std::unordered_map<const IPlaylistItem*, TListTreeNode*> fNodeOfItem;
  mutable std::unordered_map<TObjectID, TListTreeNode*> fNodeOfID;
  // The place in the playlist of each top-level item row: the item rows before it.
  mutable std::unordered_map<const TListTreeNode*, int> fPositionOfNode;
  // By player, the entries whose rows UpdateNodeState found in it; checked against the rows on use.
  mutable std::vector<std::vector<const IPlaylistItem*>> fItemsInPlayer;
};

}  // namespace tarvok::gui
