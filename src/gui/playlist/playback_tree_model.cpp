// The on-air playlist view's model: its settings, its rows' data and state, and every cell's text.
#include "gui/playlist/playback_tree_model.h"

#include <algorithm>

#include "classes/configuration.h"
#include "classes/strings.h"
#include "engine/ordinary_player_control.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/item_metadata.h"
#include "playlist/playlist.h"
#include "playlist/simple_items.h"
#include "playlist/templates.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// stay intact.
std::string LowerText(std::string iText) {
  for (char& c : iText)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return iText;
}

// The search goes on behind each replacement, so an iTo that contains iFrom is not replaced again.
// iFrom must not be empty, as an empty text is found at every position and the loop would not end.
std::string ReplaceAllText(std::string iText, const std::string& iFrom, const std::string& iTo) {
  for (size_t at = iText.find(iFrom); at != std::string::npos; at = iText.find(iFrom, at + iTo.size()))
    iText.replace(at, iFrom.size(), iTo);
  return iText;
}

// 0 stands for "no ID": the index leaves such items out and NodeOfObjectID finds nothing for it.
TObjectID ObjectIDOf(const TRef<IInterface>& iObject) {
  TRef<IObservable> observable = Supports<IObservable>(iObject);
  return observable ? observable->GetObjectID() : 0;
}

// An on/off key: "on"/"true" and "off"/"false" in any case; anything else, and a missing key, keeps
// the default.
bool ReadSwitch(IConfiguration& iConfig, const std::string& iSection, const std::string& iKey, bool iDefault) {
  const std::string value = LowerText(iConfig.ReadString(ccGUI, iSection, iKey, ""));
  if (value == "on" || value == "true") return true;
  if (value == "off" || value == "false") return false;
  return iDefault;
}

// Reads one key for each member of the set, named by the prefix and the member's own key. The
// result starts empty and iDefault is asked per member, so an "off" in the settings removes a
// member that is on by default. The members must be numbered from 0 without gaps.
template <class S>
S ReadSwitches(IConfiguration& iConfig, const std::string& iSection, const std::string& iPrefix, const S& iDefault) {
  using T = typename S::TElement;
  S result;
  for (int i = 0; i < S::kCount; ++i) {
    const T member = static_cast<T>(i);
    if (ReadSwitch(iConfig, iSection, iPrefix + TEnum<T>::ToKey(member), iDefault.Contains(member)))
      result.Include(member);
  }
  return result;
}

}  // namespace

// Visits a row before the rows under it. iVisit must not add or remove children of a list being
// walked, since the loop runs over that list directly.
void ForEachPlaylistNode(TListTreeNode* iNode, const std::function<void(TListTreeNode*)>& iVisit) {
  for (const auto& child : iNode->Children) {
    iVisit(child.get());
    ForEachPlaylistNode(child.get(), iVisit);
  }
}

TPlaybackTreeModel::TPlaybackTreeModel(QObject* iParent, const TRef<IInstanceData>& iInstance,
                                       const TRef<IPlaybackControl>& iControl)
    : TListTreeModel(iParent), fInstance(iInstance), fTarvok(Supports<ITarvokInstance>(iInstance)),
      fPlaybackControl(iControl) {
  // The other methods use fPlaybackControl without a check because of this line. fTarvok may be
  // null, as may the regions and the configuration taken from it, and these are tested where they
  // are used.
  if (!fPlaybackControl) throw EMessage("The playlist view needs a playlist");
  fRegions = fTarvok ? fTarvok->GetRegions() : nullptr;
  if (TRef<IConfiguration> config = fTarvok ? fTarvok->GetConfig() : nullptr)
    fFormats.RampSeparator = config->ReadString(ccGUI, "General", "RampSeparator", "/");
  // Rows come and go only through InsertNodes and RemoveNodes, which tell Qt's views.
  const auto forget = [this] { fIndexValid = false; };
  // Top-level rows added behind the indexed ones (a list that grows at its end) are indexed on the
  // next look-up without going over the others again; rows under an entry leave the index as it is.
  connect(this, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& iParent, int iFirst, int) {
    // With 100 rows indexed, an insertion at row 100 or later keeps the index, while one at row 40
    // shifts the positions behind it and discards it.
    if (!iParent.isValid() && static_cast<size_t>(iFirst) < fIndexedRows) fIndexValid = false;
  });
  // The maps hold bare row pointers, so after a removal they must be rebuilt before the next
  // look-up.
  connect(this, &QAbstractItemModel::rowsRemoved, this, forget);
  connect(this, &QAbstractItemModel::modelReset, this, forget);
  connect(this, &QAbstractItemModel::layoutChanged, this, forget);
}

// ---- settings ---------------------------------------------------------------------------------------

TPlaylistGUIOptions TPlaybackTreeModel::ReadConfiguration(TProgressBarOptions& ioProgressBarOptions) {
  // Stores the time formats in the model but hands the options back to the caller. Without a
  // configuration the formats keep their values, the two overlay formats follow the plain ones,
  // and ioProgressBarOptions stays as it came in.
  TRef<IConfiguration> config = fTarvok ? fTarvok->GetConfig() : nullptr;
  TPlaylistGUIOptions options = DefaultPlaylistGUIOptions();
  if (!config) {
    fFormats.RampOverlay = fFormats.Ramp;
    fFormats.EOFWarningOverlay = fFormats.Duration;
    return options;
  }
  // Each playlist has its own section, such as "Playlist1" for index 1; the clock format and the
  // ramp separator come from "General", which all of them share.
  const std::string section = "Playlist" + std::to_string(fPlaybackControl->GetIndex());
  options = ReadSwitches(*config, section, "", options);
  // The values passed in serve as the defaults for keys that are missing.
  ioProgressBarOptions = ReadSwitches(*config, section, "ProgressBar", ioProgressBarOptions);
  fFormats.Duration = config->ReadStringSafe(ccGUI, section, "TimeFormatDuration", "nn:ss");
  fFormats.Ramp = config->ReadStringSafe(ccGUI, section, "TimeFormatRamp", "ss");
  // The overlay formats default to the plain formats read just above, so these lines must stay
  // behind them.
  fFormats.RampOverlay = config->ReadStringSafe(ccGUI, section, "TimeFormatRampOverlay", fFormats.Ramp);
  fFormats.EOFWarningOverlay = config->ReadStringSafe(ccGUI, section, "TimeFormatEOFWarningOverlay", fFormats.Duration);
  // A backslash and n written in the settings become a carriage return, the same break that
  // CommentText puts before an item's own comment.
  fFormats.AutoComment = ReplaceAllText(config->ReadString(ccGUI, section, "AutoCommentFormat", ""), "\\n", "\r");
  fFormats.Clock = config->ReadString(ccGUI, "General", "ClockFormat", "tt");
  return options;
}

// ---- Qt's view of the rows --------------------------------------------------------------------------

QVariant TPlaybackTreeModel::NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const {
  // Qt asks through a const method, yet CellText may bring the row's cached state up to date,
  // hence the casts. The rows themselves are not added to or removed here.
  auto* node = const_cast<TListTreeNode*>(&iNode);
  auto* self = const_cast<TPlaybackTreeModel*>(this);
  if (iRole == Qt::DisplayRole) return QString::fromStdString(self->CellText(node, iColumn));
  if (iRole == Qt::AccessibleTextRole && iColumn == pcTitleArtist) {
    if (TPlaylistNodeData* data = GetPlaylistNodeData(node)) return QString::fromStdString(data->AccessibleName);
  }
  if (iRole == Qt::ToolTipRole && iColumn == pcTitleArtist) {
    // A row without a comment falls through to the empty QVariant, so no tooltip appears.
    if (TPlaylistNodeData* data = GetPlaylistNodeData(node))
      if (!data->CommentText.empty()) return QString::fromStdString(data->CommentText);
  }
  return QVariant();
}

Qt::ItemFlags TPlaybackTreeModel::NodeFlags(const TListTreeNode& iNode, int iColumn) const {
  Qt::ItemFlags flags = TListTreeModel::NodeFlags(iNode, iColumn);
  // Region and underrun rows stand for no item of their own, so they keep the base flags and get
  // no drag flag here.
  if (iNode.Kind == PlaylistNodeKind(TPlaylistNodeType::ntItem)) flags |= Qt::ItemIsDragEnabled;
  return flags;
}

// ---- rows -------------------------------------------------------------------------------------------

TListTreeNode* TPlaybackTreeModel::TopLevelNode(TListTreeNode* iNode) const {
  // Null and the root have no top-level row; a row that is top-level already is its own answer.
  if (!iNode || iNode == RootNode()) return nullptr;
  while (iNode->Parent && iNode->Parent != RootNode()) iNode = iNode->Parent;
  return iNode;
}

// Top-level rows are level 0. An item in a region of a top-level container is level 2, as the
// region row counts as well.
int TPlaybackTreeModel::NodeLevel(const TListTreeNode* iNode) const {
  int level = 0;
  for (const TListTreeNode* n = iNode; n && n->Parent && n->Parent != RootNode(); n = n->Parent) ++level;
  return level;
}

// Gives the position among the top-level item rows, not the row number. With the rows A, underrun,
// B, the entry B has position 1 although it is row 2, and the underrun row belonging to B gives 1
// too. A nested row answers for its top-level entry, and a row without an item gives -1.
int TPlaybackTreeModel::TopLevelIndex(TListTreeNode* iNode) const {
  TListTreeNode* top = TopLevelNode(iNode);
  TPlaylistNodeData* data = GetPlaylistNodeData(top);
  if (!data || !data->Item) return -1;
  // Item rows stand in the playlist's order; an underrun row counts as its entry.
  if (data->NodeType == TPlaylistNodeType::ntUnderrun) top = NodeOfItem(data->Item);
  IndexTopLevelRows();
  const auto found = fPositionOfNode.find(top);
  return found == fPositionOfNode.end() ? -1 : found->second;
}

// Brings the three look-up maps up to date on demand. After rows were added at the end it only
// goes over the new ones: with 500 rows indexed and 3 added, the loop runs from 500 to 502.
// Anything else that changed the rows leads to a full rebuild.
void TPlaybackTreeModel::IndexTopLevelRows() const {
  const auto& rows = RootNode()->Children;
  if (fIndexValid && fIndexedRows == rows.size()) return;
  // The comparison of sizes also catches a list that became shorter while the index still counts
  // as valid.
  if (!fIndexValid || fIndexedRows > rows.size()) {
    fNodeOfItem.clear();
    fNodeOfID.clear();
    fPositionOfNode.clear();
    fNodeOfItem.reserve(rows.size());
    fNodeOfID.reserve(rows.size());
    fPositionOfNode.reserve(rows.size());
    fIndexedRows = 0;
    fIndexedPositions = 0;
  }
  for (size_t row = fIndexedRows; row < rows.size(); ++row) {
    TListTreeNode* child = rows[row].get();
    TPlaylistNodeData* data = GetPlaylistNodeData(child);
    // Underrun rows are passed over but still count in fIndexedRows. Positions therefore have a
    // counter of their own, which keeps them in step with the playlist.
    if (!data || data->NodeType != TPlaylistNodeType::ntItem || !data->Item) continue;
    fPositionOfNode.emplace(child, fIndexedPositions++);
    // emplace keeps an entry that is already there, so an item that stands in two rows is found at
    // the first one.
    fNodeOfItem.emplace(data->Item.Get(), child);
    if (const TObjectID id = ObjectIDOf(TRef<IInterface>(data->Item.Get())); id != 0) fNodeOfID.emplace(id, child);
  }
  fIndexedRows = rows.size();
  fIndexValid = true;
}

// Only top-level entries are indexed; an item inside a container or region gives null.
TListTreeNode* TPlaybackTreeModel::NodeOfItem(const TRef<IPlaylistItem>& iItem) const {
  if (!iItem) return nullptr;
  IndexTopLevelRows();
  const auto found = fNodeOfItem.find(iItem.Get());
  return found == fNodeOfItem.end() ? nullptr : found->second;
}

TListTreeNode* TPlaybackTreeModel::NodeOfObjectID(TObjectID iID) const {
  if (iID == 0) return nullptr;
  IndexTopLevelRows();
  const auto found = fNodeOfID.find(iID);
  return found == fNodeOfID.end() ? nullptr : found->second;
}

// Draws on the items that UpdateNodeState noted for each player, so a row shows up here only once
// its state has been worked out. An unknown player number gives an empty list.
std::vector<TListTreeNode*> TPlaybackTreeModel::NodesInPlayer(int iPlayer) const {
  std::vector<TListTreeNode*> nodes;
  if (iPlayer < 0 || size_t(iPlayer) >= fItemsInPlayer.size()) return nodes;
  auto& items = fItemsInPlayer[size_t(iPlayer)];
  IndexTopLevelRows();
  // Entries whose rows went or left the player are forgotten here.
  std::erase_if(items, [&](const IPlaylistItem* iItem) {
    // The noted pointer is only compared and not followed, so it does no harm if the item itself
    // is already gone.
    const auto found = fNodeOfItem.find(iItem);
    if (found == fNodeOfItem.end()) return true;
    const TPlaylistNodeData* data = GetPlaylistNodeData(found->second);
    // Entries are noted when they enter a player but not struck out when they leave it, so the
    // row's present player decides.
    if (data->InPlayer != iPlayer) return true;
    nodes.push_back(found->second);
    return false;
  });
  return nodes;
}

// Gives null for the root and for rows that are not items, and throws when the row above is
// neither a container nor a region. Callers have to expect both; a region's content may be null as
// well.
TRef<IPlaylist> TPlaybackTreeModel::GetParentList(TListTreeNode* iNode) const {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data || iNode == RootNode() || data->NodeType != TPlaylistNodeType::ntItem) return nullptr;
  TListTreeNode* parent = iNode->Parent;
  // The playlist itself is the list of the top-level rows.
  if (parent == RootNode()) return TRef<IPlaylist>(fPlaybackControl.Get());
  TPlaylistNodeData* parentData = GetPlaylistNodeData(parent);
  if (parentData && parentData->NodeType == TPlaylistNodeType::ntItem)
    if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(parentData->Item))
      return container->GetPlaylist();
  if (parentData && parentData->NodeType == TPlaylistNodeType::ntRegion)
    if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(parentData->Item))
      return regions->GetContent(static_cast<uint8_t>(parentData->ExtData));
  throw EMessage(Tr("Invalid parent."));
}

// Fills only the fixed part of a row. The texts and the comment button come from InitNodeCaches,
// the player and the state from UpdateNodeState, so the flags for cached values start out as the
// data type sets them.
void TPlaybackTreeModel::InitItemNode(TListTreeNode* iNode, const TRef<IInterface>& iItem,
                                      const TRef<IInterface>& iMetadata) {
  if (!iMetadata) throw EAssertionFailed("InitNodeWithListItem: no metadata");
  auto data = std::make_unique<TPlaylistNodeData>();
  data->NodeType = TPlaylistNodeType::ntItem;
  data->Item = Supports<IPlaylistItem>(iItem);
  data->Metadata = Supports<IPlaylistItemMetadata>(iMetadata);
  // -1 means "in no player" and stays so for nested items, as UpdateNodeState looks for a player
  // only for top-level ones.
  data->InPlayer = -1;
  // 1 is a container with a single list, 2 one with a list per region, 0 a plain item. An item
  // that offers both interfaces counts as 1.
  data->ContainerKind = Supports<IContainerPlaylistItem>(iItem)         ? 1
                        : Supports<IRegionContainerPlaylistItem>(iItem) ? 2
                                                                         : 0;
  // A row that showed something before may be indexed as that; a new row is indexed once it is in.
  if (iNode->Data) fIndexValid = false;
  iNode->Kind = PlaylistNodeKind(TPlaylistNodeType::ntItem);
  iNode->Item = iItem;
  iNode->Metadata = iMetadata;
  // The row takes over the new data and frees what it held, so a pointer from an earlier
  // GetPlaylistNodeData call on this row must not be used afterwards.
  iNode->Data = std::move(data);
}

// Needed again whenever an item's texts or the comment options change, because these values are
// kept in the row and not asked for anew.
void TPlaybackTreeModel::InitNodeCaches(TListTreeNode* iNode) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data) return;
  data->CacheValid = data->ColorValid = data->PaddingValid = data->IconCacheValid = false;
  data->Fonts.Clear();
  data->MeasuredHeight = 0;
  // Region and underrun rows have no texts of their own to keep, so for them clearing the marks is
  // enough.
  if (data->NodeType != TPlaylistNodeType::ntItem || !data->Item) return;
  data->CommentText = CommentText(data->Item);
  const bool buttons = fOptions.Contains(TPlaylistGUIOption::plgoCommentButtons);
  // The button needs both the option and a comment, and a comment starts expanded only where there
  // is a button to fold it again.
  data->HasCommentButton = buttons && !data->CommentText.empty();
  data->CommentExpanded = data->HasCommentButton && fOptions.Contains(TPlaylistGUIOption::plgoExpandComments);
  const std::string artist = data->Item->GetArtist();
  data->AccessibleName = artist.empty() ? data->Item->GetTitle() : artist + " - " + data->Item->GetTitle();
}

// ---- state and times --------------------------------------------------------------------------------

void TPlaybackTreeModel::UpdateNodeState(TListTreeNode* iNode) {
  // Does nothing while CacheValid is set, so a change in a player reaches the row only after that
  // flag was cleared, as InitNodeCaches does.
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data || data->CacheValid) return;
  if (data->NodeType == TPlaylistNodeType::ntUnderrun) {
    data->State = psEmpty;
    data->CacheValid = true;
    return;
  }
  if (data->NodeType == TPlaylistNodeType::ntItem && iNode->Parent == RootNode()) {
    // Declared outside the inner block because the player is still asked for its state after the
    // read bracket has closed.
    TRef<IPlaylistPlayerControl> player;
    {
      TPlaybackControlRead read(*fPlaybackControl);
      // The row can outlast its entry in the playlist for a while. CacheValid stays false here, so
      // the next call asks again and does not keep this makeshift state.
      if (fPlaybackControl->IndexOf(TRef<IInterface>(data->Item.Get())) < 0) {
        data->State = psEmpty;
        data->InPlayer = -1;
        return;
      }
      data->InPlayer = fPlaybackControl->GetPlayerOfItem(data->Item);
      if (data->InPlayer >= 0) {
        player = fPlaybackControl->GetPlayer(data->InPlayer);
        // The list of players grows as needed: the first item seen in player 2 makes room for 0, 1
        // and 2.
        if (fItemsInPlayer.size() <= size_t(data->InPlayer)) fItemsInPlayer.resize(size_t(data->InPlayer) + 1);
        auto& items = fItemsInPlayer[size_t(data->InPlayer)];
        if (std::find(items.begin(), items.end(), data->Item.Get()) == items.end()) items.push_back(data->Item.Get());
      }
    }
    const TPlaylistItemState state = data->Metadata ? data->Metadata->GetState() : pisNormal;
    // History wins over everything else, even over a player that still holds the item.
    if (state == pisHistory) {
      data->State = psHistory;
    } else if (!player) {
      const TPlaylistItemStatusFlags flags = data->Metadata ? data->Metadata->GetStatusFlags() : TPlaylistItemStatusFlags{};
      // Without a player only the status flags are left to show, and an error goes before an
      // overflow.
      data->State = flags.Contains(pisfError) || flags.Contains(pisfPrebufferError) ? psError
                    : flags.Contains(pisfOverflow)                                     ? psOverflow
                                                                                       : psEmpty;
    } else {
      // The order sets the rank: next replaces the player's own state, and PFL replaces both.
      data->State = player->GetState();
      if (player->GetIsNext()) data->State = psNext;
      if (player->GetPFL()) data->State = psPFL;
    }
    data->CacheValid = true;
    return;
  }
  // Nested rows and region rows never show a player. They are shown as history along with their
  // top-level entry, and as empty otherwise.
  TPlaylistNodeData* top = GetPlaylistNodeData(TopLevelNode(iNode));
  data->State = top && top->Metadata && top->Metadata->GetState() == pisHistory ? psHistory : psEmpty;
  data->CacheValid = true;
}

// Adds up start times from the top-level entry down to the row. With the entry at 0.5 and an item
// in it at 0.01, the item gives 0.51.
TDateTime TPlaybackTreeModel::GetNodeTimeValue(TListTreeNode* iNode) const {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data) return kNoStartTime;
  if (iNode->Parent == RootNode()) {
    if (!data->Metadata) return kNoStartTime;
    // Tested before the start time, so an entry past the overflow does not show a time even if one
    // was calculated.
    if (data->Metadata->GetStatusFlags().Contains(pisfOverflow)) return kOverflowTime;
    const TDateTime start = data->Metadata->GetStartTime(sttCalculated);
    return start < 0 ? kNoStartTime : start;
  }
  TDateTime value = GetNodeTimeValue(iNode->Parent);
  // A region row adds nothing and passes on the time of its container. A negative value from above
  // marks a missing time and is handed down unchanged.
  if (value >= 0 && data->NodeType == TPlaylistNodeType::ntItem && data->Metadata)
    value += data->Metadata->GetStartTime(sttCalculated);
  return value;
}

// ---- texts ------------------------------------------------------------------------------------------

std::string TPlaybackTreeModel::CellText(TListTreeNode* iNode, int iColumn) {
  // Underrun and region rows are dealt with first, so the switch below can rely on an item being
  // there.
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data) return std::string();
  if (data->NodeType == TPlaylistNodeType::ntUnderrun) {
    if (iColumn == pcTitleArtist) return Tr("Underrun");
    if (iColumn == pcDuration && data->Metadata)
      return FormatDurationCell(data->Metadata->GetCalculatedDuration(cdtUnderrun));
    return std::string();
  }
  if (data->NodeType == TPlaylistNodeType::ntRegion)
    return iColumn == pcTitleArtist ? RegionName(data->ExtData) : std::string();
  if (!data->Item) return std::string();
  TRef<IPlaylistItem> item = data->Item;
  switch (iColumn) {
    case pcTime:
      return fOptions.Contains(TPlaylistGUIOption::plgoBacktiming) ? StartTimeText(iNode) : std::string();
    case pcTitleArtist: {
      const std::string title = item->GetTitle(), artist = item->GetArtist();
      if (fOptions.Contains(TPlaylistGUIOption::plgoExtended)) {
        const bool swap = fOptions.Contains(TPlaylistGUIOption::plgoSwapArtistTitle);
        const std::string& first = swap ? artist : title;
        const std::string& second = swap ? title : artist;
        // The line break is added only when there is a second line, so a row without an artist
        // does not get an empty one.
        return second.empty() ? first : first + "\n" + second;
      }
      return artist.empty() ? title : artist + " - " + title;
    }
    case pcDuration: {
      TTimeValue duration = item->GetEffectiveDisplayDuration();
      // Must come before the test below, which reads the player number and the state that this
      // call refreshes.
      UpdateNodeState(iNode);
      if (fOptions.Contains(TPlaylistGUIOption::plgoShowPosition) && data->InPlayer >= 0 &&
          (data->State == psPlaying || data->State == psFading || data->State == psPaused)) {
        TRef<IPlaylistPlayerControl> player = fPlaybackControl->GetPlayer(data->InPlayer);
        // Shows the time left and not the length: with the end at 200 and the position at 150 it
        // is 50. A position past the end gives 0.
        duration = std::max<TTimeValue>(0, item->GetEffectiveDisplayEnd() - player->GetPosition());
      }
      // An item without a length leaves its cell empty unless the option asks for a time in every
      // row.
      if (duration <= 0 && !fOptions.Contains(TPlaylistGUIOption::plgoAlwaysShowDuration)) return std::string();
      return FormatDurationCell(std::max<TTimeValue>(0, duration));
    }
    case pcRamp: {
      TRef<IAudioSource> source;
      UpdateNodeState(iNode);
      // The source stays null unless the item is in a player and positions are to be shown.
      if (data->InPlayer >= 0 && fOptions.Contains(TPlaylistGUIOption::plgoShowPosition))
        source = fPlaybackControl->GetPlayer(data->InPlayer)->GetSource();
      return RampText(item, source);
    }
    case pcEnd:
      return item->GetEndType();
    case pcLink:
      return data->Metadata && data->Metadata->GetStatusFlags().Contains(pisfInLinkChain) ? Tr("Link") : std::string();
    default:
      // Columns without a case of their own are looked up among the attribute columns, and unknown
      // ones give an empty text there.
      return AttributeText(item, iColumn);
  }
}

std::string TPlaybackTreeModel::StartTimeText(TListTreeNode* iNode) const {
  const TDateTime value = GetNodeTimeValue(iNode);
  // Overflow has its own sign, so it is tested before the general check for missing times.
  if (value == kOverflowTime) return "-";
  if (value < 0) return "?";
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  // The clock format from the settings applies to realtime entries only; others keep the fixed
  // format.
  const bool realtime = data && data->Metadata && data->Metadata->GetStatusFlags().Contains(pisfRealtime);
  return FormatDateTime(realtime ? fFormats.Clock : std::string("hh:nn:ss"), value);
}

std::string TPlaybackTreeModel::TimeStatusText(TListTreeNode* iNode) {
  TPlaylistNodeData* data = GetPlaylistNodeData(iNode);
  if (!data || !data->Item) return std::string();
  // Breaks and commands show a fixed word, whether or not they are in a player.
  if (Supports<IBreakPlaylistItem>(data->Item)) return "BREAK";
  if (Supports<ICommandPlaylistItem>(data->Item)) return "COMMAND";
  UpdateNodeState(iNode);
  // The player number comes from the row's cache, so it is checked against the present number of
  // players before it is used.
  if (data->InPlayer < 0 || data->InPlayer >= fPlaybackControl->GetPlayerCount()) return std::string();
  TRef<IPlaylistPlayerControl> player = fPlaybackControl->GetPlayer(data->InPlayer);
  return PlayerStatusWord(player->GetState(), player->GetPFL(), player->GetIsNext(), fPlaybackControl->GetAutomation(),
                          player->GetCaption(), fOptions.Contains(TPlaylistGUIOption::plgoPlayerName));
}

// Depends on its arguments alone. A playing player with the caption "A" gives "ON AIR - A" with
// iWithName and "ON AIR" without it.
std::string PlayerStatusWord(TPlayerState iState, bool iPFL, bool iIsNext, bool iAutomation, const std::string& iCaption,
                             bool iWithName) {
  const std::string suffix = iWithName ? " - " + iCaption : std::string();
  switch (iState) {
    case psEmpty: return "EMPTY" + suffix;
    case psLoading: return "LOAD" + suffix;
    case psLoaded:
      // PFL goes before next and next before automation, and only in the loaded state. A loaded
      // player with none of these shows its bare caption, even without iWithName.
      if (iPFL) return "PFL" + suffix;
      if (iIsNext) return "NEXT" + suffix;
      if (iAutomation) return "AUTO" + suffix;
      return iCaption;
    case psPlaying: return "ON AIR" + suffix;
    case psFading: return "FADE" + suffix;
    case psEOF: return "EOF" + suffix;
    case psError: return "ERROR" + suffix;
    case psPaused: return "PAUSE" + suffix;
    case psStopped: return "STOP" + suffix;
    default: return "???" + suffix;
  }
}

std::string TPlaybackTreeModel::FormatDurationCell(TTimeValue iSeconds) const {
  return FormatTimeValue(fFormats.Duration, fOptions.Contains(TPlaylistGUIOption::plgoTruncateTime), iSeconds);
}

std::string TPlaybackTreeModel::RampText(const TRef<IPlaylistItem>& iItem, const TRef<IAudioSource>& iSource) const {
  return FormatRampDurations(iItem, iSource, fFormats.Ramp, fFormats.RampSeparator,
                             fOptions.Contains(TPlaylistGUIOption::plgoAlwaysShowRamp),
                             fOptions.Contains(TPlaylistGUIOption::plgoTruncateTime),
                             fOptions.Contains(TPlaylistGUIOption::plgoNearestRamp));
}

std::string TPlaybackTreeModel::AttributeText(const TRef<IPlaylistItem>& iItem, int iColumn) const {
  // The number of the attribute column counts from pcFirstAttribute, so pcFirstAttribute + 2 reads
  // the name in fAttributeColumns[2]. For a lower column k wraps to a huge value, but the test
  // below returns before k is used as an index.
  const size_t k = size_t(iColumn - pcFirstAttribute);
  if (iColumn < pcFirstAttribute || k >= fAttributeColumns.size() || !iItem) return std::string();
  TRef<IStrings> attributes = iItem->GetAttributes();
  return attributes ? attributes->GetValue(fAttributeColumns[k]) : std::string();
}

std::string TPlaybackTreeModel::RegionName(int iRegion) const {
  // A number beyond the known regions, or no region list at all, still gives a readable name such
  // as "Region 3".
  if (fRegions && iRegion < fRegions->GetCount()) return fRegions->GetItem(iRegion);
  return Format(Tr("Region %d"), iRegion);
}

std::string TPlaybackTreeModel::CommentText(const TRef<IPlaylistItem>& iItem) const {
  const std::string comment = iItem->GetComment();
  if (fFormats.AutoComment.empty() || !fTarvok) return comment;
  // The text is expanded once, with the time of this call. InitNodeCaches keeps the result in the
  // row, so a template that uses the time does not move on by itself.
  std::string text = ExpandTemplate(fFormats.AutoComment, fTarvok, iItem, "", fTarvok->FakeNow(), 0);
  // The item's own comment follows the expanded template on a new line and does not replace it.
  if (!comment.empty()) text += "\r" + comment;
  return text;
}

}  // namespace tarvok::gui
