// The text playlist view: construction and configuration, its rows (items, underruns, regions,
// container content), cell texts, sorting and the popup menu.
#include "gui/items/text_playlist_view.h"

#include <QAbstractProxyModel>
#include <QAction>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <unordered_set>
#include <unordered_map>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "gui/base/clipboard.h"
#include "gui/base/column_layout.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/natural_compare.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/playlist_file_dialogs.h"
#include "gui/base/skinned_button.h"
#include "gui/base/translated_text.h"
#include "gui/items/edit_item_form.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_creation.h"
#include "playlist/item_metadata.h"
#include "playlist/playlist.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// The columns and options by their short names, in this file only (unity batches join files).
#define TPV_NAMES using namespace text_playlist_view

namespace {

// A list's update bracket that ends also when an error leaves.
class TTpvListUpdate {
 public:
  // A null list makes the bracket do nothing, which lets a caller make the bracket conditional, as
  // MoveSelectionTo does for its source list.
  explicit TTpvListUpdate(IBaseList* iList) : fList(iList) {
    if (fList) fList->BeginUpdate();
  }
  ~TTpvListUpdate() {
    if (fList) fList->EndUpdate();
  }
  // A copy would call EndUpdate a second time for a single BeginUpdate.
  TTpvListUpdate(const TTpvListUpdate&) = delete;
  TTpvListUpdate& operator=(const TTpvListUpdate&) = delete;

 private:
  // A plain pointer that holds no reference, so the caller must keep the list alive until the
  // bracket's scope ends.
  IBaseList* fList;
};

// Compares object identity through the IInterface pointers. A null iA gives false, so two null
// lists do not count as the same list.
bool TpvSameList(const TRef<IPlaylist>& iA, const TRef<IPlaylist>& iB) {
  return iA && static_cast<IInterface*>(iA.Get()) == static_cast<IInterface*>(iB.Get());
}


struct TTpvColumnSpec {
  const char* Caption;
  int Width;
  Qt::Alignment Alignment;
};

// The position in this table is the column's number in the view and must match
// TTextPlaylistTreeViewColumn. The assertion below checks only the number of entries, so a swapped
// pair would compile and show values under the wrong caption.
constexpr TTpvColumnSpec kTpvColumns[] = {
    {"#", 24, Qt::AlignRight},       {"Time", 64, Qt::AlignLeft},   {"ID", 100, Qt::AlignLeft},
    {"Ext. ID", 100, Qt::AlignLeft}, {"Title", 200, Qt::AlignLeft}, {"Artist", 200, Qt::AlignLeft},
    {"Duration", 54, Qt::AlignRight}, {"Filename", 200, Qt::AlignLeft}};
static_assert(std::size(kTpvColumns) == TEnum<TTextPlaylistTreeViewColumn>::kCount);

// Marks stored in place of a start time; real times are zero or more. CellText turns -2 into "-"
// and -1 into "?", and an ascending sort by time puts overflowing entries first, then those
// without a time, then the rest.
constexpr double kTpvOverflowTime = -2;
constexpr double kTpvNoStartTime = -1;

// A duration as the Duration columns show it: hours and leading zeros only when needed.
std::string TpvDurationText(TTimeValue iSeconds) { return FormatTimeValue("hh:n!n:ss", true, std::max<TTimeValue>(0, iSeconds)); }

// Start times are fractions of a day, so a difference cast to int would lose the order: 0.25 and
// 0.5 differ by -0.25, which becomes 0. The two comparisons give -1 instead.
int TpvCompareNumbers(double iA, double iB) { return iA < iB ? -1 : iA > iB ? 1 : 0; }

// A read bracket of a list that ends also when an error leaves.
class TTpvListRead {
 public:
  // Brackets a run of reads, as in Renumber, where the count and the entries read after it must
  // belong together. A null list is accepted.
  explicit TTpvListRead(IBaseList* iList) : fList(iList) {
    if (fList) fList->BeginRead();
  }
  ~TTpvListRead() {
    if (fList) fList->EndRead();
  }
  TTpvListRead(const TTpvListRead&) = delete;
  TTpvListRead& operator=(const TTpvListRead&) = delete;

 private:
  IBaseList* fList;
};

}  // namespace

// ---- construction -----------------------------------------------------------------------------------

TTextPlaylistTreeView::TTextPlaylistTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                             const std::string& iColumnConfigSection)
    : TPersistentListTreeView(iOwner, iInstance), fColumnConfigSection(iColumnConfigSection) {
  fListItemChangeMessage = "PLAYLIST_ITEMCHANGE";
  fMetadataChangeMessage = "PLAYLIST_METADATACHANGE";
  // fRegions stays null when the instance is no ITarvokInstance. Region containers then get no
  // region rows, because ExpandContainerNodes takes the count as 0.
  if (TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(iInstance)) fRegions = tarvok->GetRegions();
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setMouseTracking(true);
  // A double click opens the item editor (mouseDoubleClickEvent), so it must not open or close the
  // row as well.
  setExpandsOnDoubleClick(false);
  setItemsExpandable(true);

  fPopupMenu->addSeparator();
  fMIErrorCheck = fPopupMenu->addAction(TrQ("Check playlist for errors"));
  fPopupMenu->addSeparator();
  fMIProperties = fPopupMenu->addAction(TrQ("Properties"));
  fPopupMenu->setDefaultAction(fMIProperties);
  // Rows redrawn because their entry changed take its texts and time again.
  connect(TreeModel(), &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& iFirst, const QModelIndex& iLast) { RowsChanged(iFirst, iLast); });
  connect(fMIErrorCheck, &QAction::triggered, this, [this] { CheckForErrors(); });
  connect(fMIProperties, &QAction::triggered, this, [this] { PopupPropertiesClick(); });
}

TTextPlaylistTreeView::TTextPlaylistTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                             const std::string& iColumnConfigSection, const TRef<IPlaylist>& iPlaylist)
    : TTextPlaylistTreeView(iOwner, iInstance, iColumnConfigSection) {
  // The list is only remembered here. AfterConstruction assigns it once the columns, the stored
  // layout and the options are in place, and then drops this reference.
  fInitialPlaylist = iPlaylist;
}

// fConstructed keeps a view whose AfterConstruction never ran from storing a header that has no
// columns yet. fLayoutSaved keeps the layout from being written twice when BeforeDestruction has
// already run.
TTextPlaylistTreeView::~TTextPlaylistTreeView() {
  // A view made without MakeForm still keeps its layout.
  if (fConstructed && !fLayoutSaved) BeforeDestruction();
}

// The order matters: the columns must exist before a stored layout can be applied to them, and the
// options must be set before the list arrives, because they decide which rows its sync makes.
void TTextPlaylistTreeView::AfterConstruction() {
  TPV_NAMES;
  CreateColumns();
  TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  TRef<IConfiguration> config = tarvok ? tarvok->GetConfig() : nullptr;
  if (config) {
    // An empty section name means that this view's layout is neither read here nor written in
    // BeforeDestruction.
    if (!fColumnConfigSection.empty()) LoadColumnLayout(config, ccPreferences, fColumnConfigSection, "", header());
    fClockFormat = config->ReadString(ccGUI, "General", "ClockFormat", "tt");
  }
  fConstructed = true;
  // The options' effects start from nothing, so that each default takes hold.
  const TTextPlaylistTreeViewOptions defaults{poDragSource, poDragDestination, poSorting};
  fPlaylistOptions = {};
  setSortingEnabled(false);
  SetPlaylistOptions(defaults);
  if (fInitialPlaylist) AssignList(TRef<IBaseList>(fInitialPlaylist.Get()));
  fInitialPlaylist = nullptr;
}

// Runs its work once. The flag is set before the other checks, so a view without a section or a
// configuration is also done after the first call and the destructor does not repeat it.
void TTextPlaylistTreeView::BeforeDestruction() {
  if (fLayoutSaved) return;
  fLayoutSaved = true;
  if (fColumnConfigSection.empty()) return;
  TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  if (TRef<IConfiguration> config = tarvok ? tarvok->GetConfig() : nullptr)
    SaveColumnLayout(config, ccPreferences, fColumnConfigSection, "", header());
}

void TTextPlaylistTreeView::CreateColumns() {
  TPV_NAMES;
  // Columns are added in table order, so a column's index equals its enum value; the casts in
  // UseColumns and the switches over iColumn depend on that.
  for (const TTpvColumnSpec& column : kTpvColumns) AddColumn(TrQ(column.Caption), column.Width);
  header()->setSectionResizeMode(QHeaderView::Interactive);
  header()->setStretchLastSection(false);
  header()->setSortIndicatorShown(true);
  // Column -1 means that no column is sorted, so the rows keep the list's order at first.
  header()->setSortIndicator(-1, Qt::AscendingOrder);
  // Nested rows indent their titles; the narrow "#" column keeps its numbers.
  setTreePosition(colTitle);
  UseColumns(GetDefaultVisibleColumns());
}

// ID, Ext. ID and Filename start hidden. A stored layout, loaded after this set is applied, can
// change that.
TTextPlaylistTreeViewColumns TTextPlaylistTreeView::GetDefaultVisibleColumns() const {
  TPV_NAMES;
  return {colNumber, colTime, colTitle, colArtist, colDuration};
}

void TTextPlaylistTreeView::UseColumns(const TTextPlaylistTreeViewColumns& iColumns) {
  for (int column = 0; column < TEnum<TTextPlaylistTreeViewColumn>::kCount; ++column)
    header()->setSectionHidden(column, !iColumns.Contains(static_cast<TTextPlaylistTreeViewColumn>(column)));
  // The Title cell shows the artist while the Artist column is hidden.
  viewport()->update();
}

// The new set is stored first because Resync, UpdateUnderrunRows and UpdatePopupMenu read
// fPlaylistOptions. The old set is kept to tell whether container rows or underrun rows really
// have to be built or removed; the cheap settings are simply applied again.
void TTextPlaylistTreeView::SetPlaylistOptions(const TTextPlaylistTreeViewOptions& iValue) {
  TPV_NAMES;
  const TTextPlaylistTreeViewOptions old = fPlaylistOptions;
  fPlaylistOptions = iValue;
  const bool sorting = iValue.Contains(poSorting);
  header()->setSortIndicatorShown(sorting);
  header()->setSectionsClickable(sorting);
  if (sorting != isSortingEnabled()) {
    // Switched on, the view sorts by the stored sort column, or keeps the list's order until a
    // header is clicked.
    setSortingEnabled(sorting);
    // Turning sorting off in Qt leaves the rows as they were last sorted. Sorting by column -1
    // puts a sort proxy back into the order of its source, which is the list's order.
    if (!sorting) model()->sort(-1);
  }
  const bool destination = iValue.Contains(poDragDestination);
  // Qt delivers the drag events of a scroll area to its viewport, so both widgets have to agree.
  setAcceptDrops(destination);
  viewport()->setAcceptDrops(destination);
  setDragEnabled(iValue.Contains(poDragSource));
  const bool expand = iValue.Contains(poExpandContainers);
  if (expand != old.Contains(poExpandContainers)) {
    setRootIsDecorated(expand);
    setItemsExpandable(expand);
    if (expand) {
      // The content rows are made by SyncNodesWithList, which looks at poExpandContainers, so a
      // sync must run before expandAll has anything to open.
      if (GetList()) Resync();
      expandAll();
    } else {
      // Removing the children of the top-level rows takes all deeper rows with them. The top-level
      // rows, underrun rows among them, stay.
      TListTreeModel& tree = *TreeModel();
      for (const auto& child : tree.Root()->Children)
        if (!child->Children.empty()) tree.RemoveNodes(child.get(), 0, static_cast<int>(child->Children.size()));
    }
  }
  // One call serves both directions: with the option off, UpdateUnderrunRows marks all underrun
  // rows stale and removes them.
  if (iValue.Contains(poUnderruns) != old.Contains(poUnderruns)) UpdateUnderrunRows();
  NewGeneration();
  UpdatePopupMenu();
}

// fPlaylist becomes null when the list is no IPlaylist; drops, file pasting and the error check
// then do nothing. It is set before SetList so that code running from there already sees the new
// playlist.
void TTextPlaylistTreeView::AssignList(const TRef<IBaseList>& iList) {
  TPV_NAMES;
  fPlaylist = Supports<IPlaylist>(iList);
  SetList(iList);
  if (fPlaylistOptions.Contains(poExpandContainers)) expandAll();
  UpdatePopupMenu();
}

// ---- rows -------------------------------------------------------------------------------------------

TListTreeNode* TTextPlaylistTreeView::RootNode() const { return TreeModel()->Root(); }

// Gives null for a null node, for a node without data and for data of another type, so callers
// have to check the result.
TTextPlaylistNodeData* TTextPlaylistTreeView::TextNodeData(const TListTreeNode* iNode) const {
  if (iNode == nullptr) return nullptr;
  return dynamic_cast<TTextPlaylistNodeData*>(iNode->Data.get());
}

// Data of another type is replaced, not kept. The result is null only for a null node.
TTextPlaylistNodeData* TTextPlaylistTreeView::EnsureData(TListTreeNode* iNode) {
  TTextPlaylistNodeData* data = TextNodeData(iNode);
  if (data == nullptr && iNode != nullptr) {
    auto made = std::make_unique<TTextPlaylistNodeData>();
    data = made.get();
    iNode->Data = std::move(made);
  }
  return data;
}

// Accepts an index of the view's proxy as well as one of the tree model itself. Any other model
// gives null, so an index from a different view cannot be taken for a row of this one.
TListTreeNode* TTextPlaylistTreeView::NodeOfRow(const QModelIndex& iRow) const {
  if (!iRow.isValid()) return nullptr;
  auto* proxy = qobject_cast<const QAbstractProxyModel*>(iRow.model());
  const QModelIndex source = proxy != nullptr ? proxy->mapToSource(iRow) : iRow;
  if (!source.isValid() || source.model() != TreeModel()) return nullptr;
  return TreeModel()->Node(source);
}

// The way back from NodeOfRow: the result belongs to the model the view shows, so it can be passed
// to expand, visualRect or the selection model. The root has no row and gives an invalid index.
QModelIndex TTextPlaylistTreeView::RowOfNode(const TListTreeNode* iNode, int iColumn) const {
  if (iNode == nullptr || iNode == TreeModel()->Root()) return QModelIndex();
  auto* proxy = qobject_cast<const QAbstractProxyModel*>(model());
  const QModelIndex source = TreeModel()->IndexOf(iNode, iColumn);
  return proxy != nullptr ? proxy->mapFromSource(source) : source;
}

// Underrun and region rows also carry an Item in their data, that of the entry or container they
// belong to. The check of Kind keeps them from being edited as if they were that item.
TRef<IPlaylistItem> TTextPlaylistTreeView::PlaylistItemOfNode(TListTreeNode* iNode) const {
  if (iNode == nullptr || iNode->Kind != kListItemNodeKind) return nullptr;
  TTextPlaylistNodeData* data = TextNodeData(iNode);
  return data ? data->Item : Supports<IPlaylistItem>(iNode->Item);
}

void TTextPlaylistTreeView::InitListItemNode(TListTreeNode* iNode, const TRef<IInterface>& iItem,
                                             const TRef<IInterface>& iMetadata) {
  TPersistentListTreeView::InitListItemNode(iNode, iItem, iMetadata);
  auto data = std::make_unique<TTextPlaylistNodeData>();
  data->Item = Supports<IPlaylistItem>(iItem);
  data->Metadata = Supports<IPlaylistItemMetadata>(iMetadata);
  // 1 stands for a container with one playlist, 2 for a region container, 0 for other items.
  // ExpandContainerNodes uses the 0 to pass plain entries without asking for their interfaces on
  // each sync.
  data->ContainerKind = Supports<IContainerPlaylistItem>(iItem)         ? 1
                        : Supports<IRegionContainerPlaylistItem>(iItem) ? 2
                                                                         : 0;
  iNode->Data = std::move(data);
}

void TTextPlaylistTreeView::SetNodeMetadata(TListTreeNode* iNode, const TRef<IInterface>& iMetadata) {
  // The same metadata as before (the usual case) keeps its row as it is: the sync that brings it
  // starts a new generation of times anyway.
  if (iNode->Metadata.Get() == iMetadata.Get() && TextNodeData(iNode) != nullptr) return;
  TPersistentListTreeView::SetNodeMetadata(iNode, iMetadata);
  if (TTextPlaylistNodeData* data = TextNodeData(iNode)) {
    data->Metadata = Supports<IPlaylistItemMetadata>(iMetadata);
    // Generation 0 marks the cached time as out of date. The cached title and artist stay valid,
    // since they come from the item and not from its metadata.
    data->TimeGeneration = 0;
  }
}

void TTextPlaylistTreeView::SyncNodesWithList() {
  TPV_NAMES;
  // One bracket around the rows and the content of containers, so that the refresh at its end runs once.
  BeginSync();
  try {
    // The top-level rows must be up to date before the containers among them can be filled.
    TPersistentListTreeView::SyncNodesWithList();
    if (fPlaylistOptions.Contains(poExpandContainers)) ExpandContainerNodes(RootNode());
  } catch (...) {
    // Without this the depth would stay raised after an error, and no later sync would count as
    // the outermost one, so times and underrun rows would no longer be refreshed.
    EndSync();
    throw;
  }
  EndSync();
}

void TTextPlaylistTreeView::BeginSync() {
  ++fTextSyncDepth;
  TPersistentListTreeView::BeginSync();
}

// Brings the rows below iNode's containers in line with their lists, going down into nested
// containers. A plain container's entries hang directly below its row; a region container has a
// level of region rows in between. The loop over iNode's children stays valid because only the
// children of those rows change.
void TTextPlaylistTreeView::ExpandContainerNodes(TListTreeNode* iNode) {
  TListTreeModel& tree = *TreeModel();
  for (size_t i = 0; i < iNode->Children.size(); ++i) {
    TListTreeNode* child = iNode->Children[i].get();
    TTextPlaylistNodeData* data = TextNodeData(child);
    if (child->Kind != kListItemNodeKind || !data || data->ContainerKind == 0) continue;
    if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(data->Item)) {
      // Only a row that had no children before is opened, so a container the user has closed stays
      // closed through later syncs.
      const bool fresh = child->Children.empty();
      SyncTreeNodesWithList(tree, *this, child, TRef<IBaseList>(container->GetPlaylist().Get()));
      ExpandContainerNodes(child);
      if (fresh && !child->Children.empty()) expand(RowOfNode(child));
    } else if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(data->Item)) {
      // Region numbers are passed on as uint8_t, so 256 is the most that can be told apart; a
      // higher number would wrap round to another region.
      const int count = std::min(fRegions ? fRegions->GetCount() : 0, 256);
      // Region 0 gets no row. With four regions, three rows are inserted, with k from 0 to 2 and
      // Region from 1 to 3; with one region there are none. The rows are made only while the
      // container's row has no children.
      if (child->Children.empty() && count > 1) {
        TRef<IPlaylistItem> item = data->Item;
        TRef<IPlaylistItemMetadata> metadata = data->Metadata;
        tree.InsertNodes(child, 0, count - 1, [&](TListTreeNode& iRow, int k) {
          // A region row carries the container's item and metadata, not those of an entry.
          // CellText and GetListOfNode use them with Region to reach the region's content list.
          auto rowData = std::make_unique<TTextPlaylistNodeData>();
          rowData->Item = item;
          rowData->Metadata = metadata;
          rowData->Region = k + 1;
          iRow.Kind = kTextRegionNodeKind;
          iRow.Data = std::move(rowData);
        });
        expand(RowOfNode(child));
      }
      for (const auto& regionRow : child->Children) {
        TTextPlaylistNodeData* region = TextNodeData(regionRow.get());
        if (regionRow->Kind != kTextRegionNodeKind || !region) continue;
        const auto number = static_cast<uint8_t>(region->Region);
        // Asking HasContent first means that GetContent is called only for regions that have
        // content. A region whose content went away loses its old rows in the branch below.
        if (regions->HasContent(number)) {
          const bool fresh = regionRow->Children.empty();
          SyncTreeNodesWithList(tree, *this, regionRow.get(), TRef<IBaseList>(regions->GetContent(number).Get()));
          ExpandContainerNodes(regionRow.get());
          if (fresh) expand(RowOfNode(regionRow.get()));
        } else if (!regionRow->Children.empty()) {
          tree.RemoveNodes(regionRow.get(), 0, static_cast<int>(regionRow->Children.size()));
        }
      }
    }
  }
}

void TTextPlaylistTreeView::EndSync() {
  // Only the outermost sync refreshes: nested ones run for the content of containers.
  if (fTextSyncDepth == 1) {
    // Both steps run before the base's EndSync, so underrun rows are inserted and removed while
    // the base's bracket is still open.
    NewGeneration();
    UpdateUnderrunRows();
  }
  // Lowered only after the refresh, so a sync started during the refresh counts as nested and does
  // not start another one.
  --fTextSyncDepth;
  TPersistentListTreeView::EndSync();
}

// The handler supplies the start times of top-level entries in place of their metadata. Times
// cached from the previous source are dropped by the new generation.
void TTextPlaylistTreeView::SetOnGetTimeValue(TGetTimeValueEvent iHandler) {
  fOnGetTimeValue = std::move(iHandler);
  NewGeneration();
}

// Makes all cached times and numbers stale at once without visiting the rows. A row stamped 7 no
// longer matches when the counter goes to 8 and is worked out again when it is next asked for.
// Titles and artists are not covered; they have their own flag, TextValid.
void TTextPlaylistTreeView::NewGeneration() {
  ++fGeneration;
  viewport()->update();
}

// Works in three passes: mark the existing underrun rows stale, reuse or insert a row before each
// entry with a positive underrun, then remove the rows still stale. For entries A and B with a gap
// before B, the rows become A, underrun, B. Only top-level rows are looked at.
void TTextPlaylistTreeView::UpdateUnderrunRows() {
  TPV_NAMES;
  TListTreeModel& tree = *TreeModel();
  TListTreeNode* root = tree.Root();
  for (const auto& child : root->Children)
    if (child->Kind == kTextUnderrunNodeKind)
      if (TTextPlaylistNodeData* data = TextNodeData(child.get())) data->Stale = true;
  if (fPlaylistOptions.Contains(poUnderruns)) {
    for (size_t row = 0; row < root->Children.size(); ++row) {
      TListTreeNode* node = root->Children[row].get();
      TTextPlaylistNodeData* data = TextNodeData(node);
      if (node->Kind != kListItemNodeKind || !data || !data->Metadata) continue;
      if (data->Metadata->GetCalculatedDuration(cdtUnderrun) <= 0) continue;
      TListTreeNode* previous = row > 0 ? root->Children[row - 1].get() : nullptr;
      // An underrun row already standing right before the entry is reused, even if it belonged to
      // another entry until now, so its item and metadata are always written again.
      if (previous && previous->Kind == kTextUnderrunNodeKind) {
        TTextPlaylistNodeData* underrun = EnsureData(previous);
        underrun->Item = data->Item;
        underrun->Metadata = data->Metadata;
        underrun->Stale = false;
        underrun->TimeGeneration = 0;
        tree.NodeChanged(previous);
        continue;
      }
      TRef<IPlaylistItem> item = data->Item;
      TRef<IPlaylistItemMetadata> metadata = data->Metadata;
      tree.InsertNodes(root, static_cast<int>(row), 1, [&](TListTreeNode& iRow, int) {
        auto rowData = std::make_unique<TTextPlaylistNodeData>();
        rowData->Item = item;
        rowData->Metadata = metadata;
        iRow.Kind = kTextUnderrunNodeKind;
        iRow.Data = std::move(rowData);
      });
      // The insertion moved the entry one row down, and this steps over it. With the entry at row
      // 3, the new row takes 3 and the entry 4; row becomes 4 here and the loop goes on at 5, so
      // the entry is not visited twice.
      ++row;
    }
  }
  fUnderrunRowCount = 0;
  // Goes from the end so that a removal does not shift the rows still to be looked at. The count
  // of the remaining rows tells NumberOf whether row positions and list positions still agree.
  for (int row = static_cast<int>(root->Children.size()) - 1; row >= 0; --row) {
    TListTreeNode* node = root->Children[static_cast<size_t>(row)].get();
    if (node->Kind != kTextUnderrunNodeKind) continue;
    TTextPlaylistNodeData* data = TextNodeData(node);
    if (!data || data->Stale)
      tree.RemoveNodes(root, row, 1);
    else
      ++fUnderrunRowCount;
  }
}

void TTextPlaylistTreeView::ItemChanged(const TRef<IInterface>& iItem) {
  // The base redraws the item's rows, which drops their caches (RowsChanged).
  TPersistentListTreeView::ItemChanged(iItem);
  // A container's content may have changed with it.
  if (Supports<IContainerPlaylistItem>(iItem) || Supports<IRegionContainerPlaylistItem>(iItem)) Resync();
}

void TTextPlaylistTreeView::ItemMetadataChanged(const TRef<IInterface>& iItem) {
  TPersistentListTreeView::ItemMetadataChanged(iItem);
  ItemRowsChanged(iItem);
  // A gap that came or went shows without waiting for the list's next change; a time calculation
  // tells of many entries at once, and the rows are refreshed once for all of them.
  if (fPlaylistOptions.Contains(TTextPlaylistTreeViewOption::poUnderruns) && !fUnderrunRefreshPending) {
    fUnderrunRefreshPending = true;
    // The view is the context object, so Qt drops the queued call if the view is destroyed before
    // it runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before the update, so that a metadata change arriving during it can queue
          // another refresh.
          fUnderrunRefreshPending = false;
          UpdateUnderrunRows();
        },
        Qt::QueuedConnection);
  }
}

// The indexes come from the tree model itself, not from the proxy, so they can be passed to Node
// directly. The number is kept, because a redrawn entry has not moved in the list.
void TTextPlaylistTreeView::RowsChanged(const QModelIndex& iFirst, const QModelIndex& iLast) {
  if (!iFirst.isValid()) return;
  TListTreeModel& tree = *TreeModel();
  for (int row = iFirst.row(); row <= iLast.row(); ++row)
    if (TTextPlaylistNodeData* data = TextNodeData(tree.Node(iFirst.sibling(row, 0)))) {
      data->TextValid = false;
      data->TimeGeneration = 0;
    }
}

// ---- cells ------------------------------------------------------------------------------------------

void TTextPlaylistTreeView::ValidateText(TTextPlaylistNodeData& ioData) const {
  // Title and artist are kept in the row because painting and sorting ask for them again and
  // again. RowsChanged clears the flag when the entry changes.
  if (ioData.TextValid) return;
  ioData.Title = ioData.Item ? ioData.Item->GetTitle() : std::string();
  ioData.Artist = ioData.Item ? ioData.Item->GetArtist() : std::string();
  ioData.TextValid = true;
}

// Follows the same rule as the Title cell but for an item without a row, and so without the cache.
// With the Artist column hidden, "Song" by "Band" gives "Song - Band"; with the column shown, or
// without an artist, just the title.
std::string TTextPlaylistTreeView::TitleOf(const TRef<IPlaylistItem>& iItem) const {
  TPV_NAMES;
  if (!iItem) return std::string();
  const std::string title = iItem->GetTitle();
  const std::string artist = iItem->GetArtist();
  if (artist.empty() || !header()->isSectionHidden(colArtist)) return title;
  return title + " - " + artist;
}

// One pass over the list numbers all top-level rows, instead of one search of the list per row.
// NumberOf calls it when a row's stamp is old; the stamps set here keep the other rows from
// starting it again.
void TTextPlaylistTreeView::Renumber() {
  // The entries' places in the shown list, taken for all top-level rows at once.
  std::unordered_map<IInterface*, int> places;
  if (TRef<IBaseList> list = GetList()) {
    TTpvListRead read(list.Get());
    const int count = list->GetCount();
    places.reserve(static_cast<size_t>(count));
    // Counting down lets the first place of a repeated item win: an item at 5 and at 2 is stored
    // as 5 and then overwritten with 2.
    for (int i = count - 1; i >= 0; --i) places[list->GetListItem(i).Get()] = i;
  }
  for (const auto& child : RootNode()->Children) {
    if (child->Kind != kListItemNodeKind) continue;
    TTextPlaylistNodeData* data = EnsureData(child.get());
    auto found = places.find(child->Item.Get());
    // -1 means that the item is not in the list, or that there is no list; the "#" cell then stays
    // empty.
    data->Number = found == places.end() ? -1 : found->second;
    data->NumberGeneration = fGeneration;
  }
}

// The number is zero-based; CellText adds the 1. Entries inside containers, region rows and
// underrun rows give -1.
int TTextPlaylistTreeView::NumberOf(TListTreeNode* iNode) {
  TTextPlaylistNodeData* data = TextNodeData(iNode);
  if (!data || iNode->Parent != RootNode() || iNode->Kind != kListItemNodeKind) return -1;
  // Unsorted and without underrun rows, the top-level rows stand in the list's order.
  if (fUnderrunRowCount == 0 && !IsSorted()) return iNode->Row;
  if (data->NumberGeneration != fGeneration) Renumber();
  return data->Number;
}

// Finds the start time of a row as a fraction of a day. ioValue is left alone where no time can be
// found, so the caller must preset it, and since that preset is cached too, callers should agree
// on kTpvNoStartTime.
void TTextPlaylistTreeView::GetNodeTimeValue(TListTreeNode* iNode, double& ioValue) {
  TTextPlaylistNodeData* data = TextNodeData(iNode);
  if (!data || iNode == RootNode()) return;
  if (data->TimeGeneration == fGeneration && iNode->Kind == kListItemNodeKind) {
    ioValue = data->Time;
    return;
  }
  // An entry in a container starts at the container's time plus its own start within the content:
  // 0.5 for the container and 0.01 for the entry give 0.51. A region row just passes on its
  // container's time. A negative mark is passed down unchanged, so the entries of an overflowing
  // container count as overflowing too.
  if (iNode->Parent != RootNode() && iNode->Parent != nullptr) {
    GetNodeTimeValue(iNode->Parent, ioValue);
    if (ioValue >= 0 && iNode->Kind == kListItemNodeKind && data->Metadata)
      ioValue += data->Metadata->GetStartTime(sttCalculated);
  } else if (iNode->Kind == kListItemNodeKind) {
    // With a handler set, the metadata is not looked at, not even for the overflow flag.
    if (fOnGetTimeValue) {
      fOnGetTimeValue(this, data->Item, ioValue);
    } else if (data->Metadata) {
      const double start = data->Metadata->GetStartTime(sttCalculated);
      // Overflow is tested first, so an entry with that flag shows "-" whether or not it has a
      // start time.
      ioValue = data->Metadata->GetStatusFlags().Contains(pisfOverflow) ? kTpvOverflowTime
                : start < 0                                             ? kTpvNoStartTime
                                                                        : start;
    }
  } else {
    return;
  }
  // Only item rows are cached; the test at the top of the method checks for the same kind.
  if (iNode->Kind == kListItemNodeKind) {
    data->Time = ioValue;
    data->TimeGeneration = fGeneration;
  }
}

std::string TTextPlaylistTreeView::CellText(TListTreeNode* iNode, int iColumn) {
  TPV_NAMES;
  TTextPlaylistNodeData* data = TextNodeData(iNode);
  if (!data) return std::string();
  if (iNode->Kind == kTextUnderrunNodeKind) {
    if (!data->Metadata) return std::string();
    switch (iColumn) {
      case colTime: {
        // The metadata is that of the entry after the gap. When that entry waits for a fixed
        // start, its start is the end of the gap, so the gap's length in seconds is taken off as a
        // part of a day: 0.5 less 60 / 86400 turns 12:00:00 into 11:59:00.
        double start = data->Metadata->GetStartTime(sttCalculated);
        if (data->Metadata->GetStatusFlags().Contains(pisfFixedStartWait))
          start -= data->Metadata->GetCalculatedDuration(cdtUnderrun) / 86400.0;
        return start < 0 ? std::string() : FormatDateTime("tt", start);
      }
      case colTitle:
        return Tr("Underrun");
      case colDuration:
        return TpvDurationText(data->Metadata->GetCalculatedDuration(cdtUnderrun));
      default:
        return std::string();
    }
  }
  if (iNode->Kind == kTextRegionNodeKind) {
    // The name is looked up each time, so it follows the region list. A row whose region number is
    // beyond the end of that list stays blank.
    if (iColumn == colTitle)
      return fRegions && data->Region < fRegions->GetCount() ? fRegions->GetItem(data->Region) : std::string();
    if (iColumn == colDuration) {
      TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(data->Item);
      const auto number = static_cast<uint8_t>(data->Region);
      return regions && regions->HasContent(number) ? TpvDurationText(regions->GetContent(number)->GetDuration())
                                                    : std::string();
    }
    return std::string();
  }
  if (iNode->Kind != kListItemNodeKind || !data->Item) return std::string();
  switch (iColumn) {
    case colNumber: {
      const int number = NumberOf(iNode);
      return number < 0 ? std::string() : std::to_string(number + 1);
    }
    case colTime: {
      double value = kTpvNoStartTime;
      GetNodeTimeValue(iNode, value);
      // Comparing doubles for equality works here because the marks are only copied, never
      // calculated with: GetNodeTimeValue adds to a value only when it is zero or more. Other
      // negative values, which a time handler may return, show an empty cell.
      if (value == kTpvOverflowTime) return "-";
      if (value == kTpvNoStartTime) return "?";
      if (value < 0) return std::string();
      return FormatDateTime(fClockFormat, value);
    }
    case colID:
      return data->Item->GetDatabaseID();
    case colExternalID:
      return data->Item->GetExternalID();
    case colTitle: {
      ValidateText(*data);
      if (data->Artist.empty() || !header()->isSectionHidden(colArtist)) return data->Title;
      return data->Title + " - " + data->Artist;
    }
    case colArtist:
      ValidateText(*data);
      return data->Artist;
    case colDuration:
      return TpvDurationText(data->Item->GetEffectiveDisplayDuration());
    case colFilename: {
      TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(data->Item);
      return file ? file->GetFilename() : std::string();
    }
    default:
      return "?";
  }
}

QVariant TTextPlaylistTreeView::NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const {
  TPV_NAMES;
  // Qt asks for cell data through a const method, but CellText fills the cached texts, times and
  // numbers on the way, hence the casts.
  auto* self = const_cast<TTextPlaylistTreeView*>(this);
  auto* node = const_cast<TListTreeNode*>(&iNode);
  switch (iRole) {
    case Qt::DisplayRole:
      return QString::fromStdString(self->CellText(node, iColumn));
    case Qt::TextAlignmentRole:
      if (iColumn >= 0 && iColumn < static_cast<int>(std::size(kTpvColumns)))
        return QVariant::fromValue(kTpvColumns[iColumn].Alignment | Qt::AlignVCenter);
      return QVariant();
    case Qt::BackgroundRole: {
      if (iNode.Kind == kTextUnderrunNodeKind) return QColor(Qt::red);
      TTextPlaylistNodeData* data = TextNodeData(&iNode);
      if (iNode.Kind != kListItemNodeKind || !data || !data->Item) return QVariant();
      const TColor color = data->Item->GetColor();
      // clNone leaves the background to the view's own style; an empty QVariant tells Qt that
      // there is no colour of its own.
      return color == clNone ? QVariant() : QVariant(SkinColor(color));
    }
    case Qt::ToolTipRole:
      if (iColumn == colTitle || iColumn == colFilename) return QString::fromStdString(self->CellText(node, iColumn));
      return QVariant();
    default:
      return QVariant();
  }
}

// The cell background does not cover the indentation of nested rows, so the same colour is filled
// in here, before the base draws the branches on top of it.
void TTextPlaylistTreeView::drawBranches(QPainter* iPainter, const QRect& iRect, const QModelIndex& iIndex) const {
  const QVariant background = iIndex.data(Qt::BackgroundRole);
  if (background.canConvert<QBrush>()) iPainter->fillRect(iRect, background.value<QBrush>());
  TPersistentListTreeView::drawBranches(iPainter, iRect, iIndex);
}

// ---- sorting ----------------------------------------------------------------------------------------

int TTextPlaylistTreeView::CompareNodes(const TListTreeNode& iNode1, const TListTreeNode& iNode2, int iColumn) const {
  TPV_NAMES;
  auto* self = const_cast<TTextPlaylistTreeView*>(this);
  auto* node1 = const_cast<TListTreeNode*>(&iNode1);
  auto* node2 = const_cast<TListTreeNode*>(&iNode2);
  // An underrun row stays right before its entry: it sorts as the entry, and first.
  auto entryRow = [&](TListTreeNode* iNode) -> TListTreeNode* {
    if (iNode->Kind != kTextUnderrunNodeKind || iNode->Parent == nullptr) return iNode;
    TTextPlaylistNodeData* data = TextNodeData(iNode);
    const auto& siblings = iNode->Parent->Children;
    // Usually the entry is the very next row of the tree, so that one is tried before all siblings
    // are searched. Row is the place in the tree, not the sorted place on screen.
    const size_t next = static_cast<size_t>(iNode->Row) + 1;
    if (data && next < siblings.size() && siblings[next]->Kind == kListItemNodeKind &&
        siblings[next]->Item.Get() == static_cast<IInterface*>(data->Item.Get()))
      return siblings[next].get();
    for (const auto& sibling : siblings)
      if (sibling->Kind == kListItemNodeKind && data && sibling->Item.Get() == static_cast<IInterface*>(data->Item.Get()))
        return sibling.get();
    return iNode;
  };
  TListTreeNode* row1 = entryRow(node1);
  TListTreeNode* row2 = entryRow(node2);
  // Both rows stand for the same entry, so the kind decides: an underrun row against its entry
  // gives 0 - 1 = -1, and the other way round gives 1.
  if (row1 == row2) return (node1->Kind == kTextUnderrunNodeKind ? 0 : 1) - (node2->Kind == kTextUnderrunNodeKind ? 0 : 1);
  // Region rows, and underrun rows whose entry was not found, have nothing to sort by and count as
  // equal.
  if (row1->Kind != kListItemNodeKind || row2->Kind != kListItemNodeKind) return 0;
  TTextPlaylistNodeData* data1 = TextNodeData(row1);
  TTextPlaylistNodeData* data2 = TextNodeData(row2);
  if (!data1 || !data2 || !data1->Item || !data2->Item) return 0;
  switch (iColumn) {
    case colNumber:
      // Numbers are never below -1, so the difference cannot overflow. Two entries inside
      // containers both give -1 and count as equal.
      return self->NumberOf(row1) - self->NumberOf(row2);
    case colTime: {
      double time1 = kTpvNoStartTime, time2 = kTpvNoStartTime;
      self->GetNodeTimeValue(row1, time1);
      self->GetNodeTimeValue(row2, time2);
      return TpvCompareNumbers(time1, time2);
    }
    case colTitle:
      // Sorting by title uses the text as shown, so the artist takes part in the order while the
      // Artist column is hidden.
      return NaturalCompareStr(QString::fromStdString(self->CellText(row1, colTitle)),
                               QString::fromStdString(self->CellText(row2, colTitle)), false);
    case colArtist:
      ValidateText(*data1);
      ValidateText(*data2);
      return NaturalCompareStr(QString::fromStdString(data1->Artist), QString::fromStdString(data2->Artist), false);
    case colDuration:
      return TpvCompareNumbers(data1->Item->GetDuration(), data2->Item->GetDuration());
    default:
      return 0;
  }
}

// ---- selection and neighbours -----------------------------------------------------------------------

std::vector<TListTreeNode*> TTextPlaylistTreeView::SelectedNodes() const {
  // The selection model reports rows in the order of its selection ranges. The index is kept
  // beside the node because the sort below needs it for the row's place on screen.
  std::vector<std::pair<QModelIndex, TListTreeNode*>> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows(0))
    if (TListTreeNode* node = NodeOfRow(index)) rows.emplace_back(index, node);
  // In the order of the rows on screen.
  std::sort(rows.begin(), rows.end(), [this](const auto& a, const auto& b) {
    return visualRect(a.first).top() < visualRect(b.first).top();
  });
  std::vector<TListTreeNode*> nodes;
  for (const auto& row : rows) nodes.push_back(row.second);
  return nodes;
}

// The topmost selected item row decides the list. MoveSelectionTo then leaves out selected rows
// that belong to other lists. Without a selected item row the result is null.
TRef<IPlaylist> TTextPlaylistTreeView::GetSelectionParent() {
  for (TListTreeNode* node : SelectedNodes())
    if (node->Kind == kListItemNodeKind) return GetListOfNode(node);
  return nullptr;
}

namespace {
// The nearest item row beside iNode among its siblings in direction iStep.
TListTreeNode* TpvNeighbourItemRow(TListTreeNode* iNode, int iStep) {
  // iStep is -1 or 1. Underrun and region rows are passed over, so the entry before a gap is still
  // found. Neighbours are taken in the tree's order, not in that of a sorted view.
  if (iNode == nullptr || iNode->Parent == nullptr) return nullptr;
  const auto& siblings = iNode->Parent->Children;
  for (int row = iNode->Row + iStep; row >= 0 && row < static_cast<int>(siblings.size()); row += iStep)
    if (siblings[static_cast<size_t>(row)]->Kind == kListItemNodeKind) return siblings[static_cast<size_t>(row)].get();
  return nullptr;
}
}  // namespace

// The result holds either two entries or none: with the third entry focused it is the second and
// the third, with the first entry focused it is an empty playlist.
TRef<IPlaylist> TTextPlaylistTreeView::GetFocusedAndPrevious() {
  TRef<IPlaylist> result = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  TListTreeNode* node = FocusedNode();
  if (!node || node->Kind != kListItemNodeKind) return result;
  if (TListTreeNode* previous = TpvNeighbourItemRow(node, -1))
    for (TListTreeNode* n : {previous, node}) result->AddWithMetadata(n->Item, n->Metadata);
  return result;
}

// The counterpart towards the end of the list: the focused entry comes first, then the next one,
// and the result is empty for the last entry.
TRef<IPlaylist> TTextPlaylistTreeView::GetFocusedAndNext() {
  TRef<IPlaylist> result = fInstance->GetFactory()->GetModelCreators()->CreatePlaylist(fInstance);
  TListTreeNode* node = FocusedNode();
  if (!node || node->Kind != kListItemNodeKind) return result;
  if (TListTreeNode* next = TpvNeighbourItemRow(node, 1))
    for (TListTreeNode* n : {node, next}) result->AddWithMetadata(n->Item, n->Metadata);
  return result;
}

// ---- popup menu and the item editor -----------------------------------------------------------------

void TTextPlaylistTreeView::UpdatePopupMenu() {
  TPV_NAMES;
  TPersistentListTreeView::UpdatePopupMenu();
  if (!fMIErrorCheck || !fMIProperties) return;
  // The base decides on pasting by its own rules; files on the clipboard are allowed in addition,
  // because GetClipboardList can turn them into a playlist.
  if (!ReadOnly() && !fMIPaste->isEnabled() && GetPersistentList() && ClipboardHasFiles()) fMIPaste->setEnabled(true);
  TRef<IBaseList> list = GetList();
  fMIErrorCheck->setEnabled(list && list->GetCount() > 0);
  // poEditItem is not among the default options, so this entry and the double click stay off until
  // the owner of the view sets it.
  fMIProperties->setEnabled(list && currentIndex().isValid() && fPlaylistOptions.Contains(poEditItem));
}

void TTextPlaylistTreeView::CheckForErrors() {
  if (!fPlaylist || fPlaylist->GetCount() == 0) return;
  RunGuarded([this] { CheckPlaylistForErrors(fInstance, fPlaylist); }, this);
}

void TTextPlaylistTreeView::PopupPropertiesClick() {
  TListTreeNode* node = FocusedNode();
  TRef<IPlaylistItem> item = PlaylistItemOfNode(node);
  if (!item) return;
  BeforeEditItem(item);
  // Changes only when ShowModal returns, so if the editor cannot be opened and RunGuarded handles
  // the error, ItemCreated is still called, with 0.
  int result = 0;
  RunGuarded(
      [&] {
        std::unique_ptr<TEditPlaylistItemForm> editor(MakeForm<TEditPlaylistItemForm>(
            this, fInstance, item, Supports<ISerializable>(node->Metadata), omDefault, false, ReadOnly(), false));
        result = editor->ShowModal();
      },
      this);
  ItemCreated(item, result);
}

void TTextPlaylistTreeView::mouseDoubleClickEvent(QMouseEvent* iEvent) {
  TPV_NAMES;
  TPersistentListTreeView::mouseDoubleClickEvent(iEvent);
  if (iEvent->button() != Qt::LeftButton || ReadOnly() || !fPlaylistOptions.Contains(poEditItem)) return;
  const QModelIndex row = indexAt(iEvent->position().toPoint());
  // A click on empty space, or one that took the focused row out of the selection, must not open
  // the editor. PopupPropertiesClick edits the focused row, not the one under the mouse, so the
  // focused row is the one checked.
  if (!row.isValid() || !currentIndex().isValid() || !selectionModel()->isRowSelected(currentIndex().row(), currentIndex().parent()))
    return;
  PopupPropertiesClick();
}

// ---- the lists behind rows --------------------------------------------------------------------------

TRef<IPlaylist> TTextPlaylistTreeView::GetListOfNode(TListTreeNode* iNode) {
  // Rows that are no entries give null, while an entry below a parent that is neither a container
  // nor a region ends in the error at the bottom.
  if (iNode == nullptr || iNode == RootNode() || iNode->Kind != kListItemNodeKind) return nullptr;
  TListTreeNode* parent = iNode->Parent;
  if (parent == RootNode()) return fPlaylist;
  TTextPlaylistNodeData* parentData = TextNodeData(parent);
  if (parent != nullptr && parentData != nullptr) {
    if (parent->Kind == kListItemNodeKind)
      if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(parentData->Item))
        return container->GetPlaylist();
    if (parent->Kind == kTextRegionNodeKind)
      if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(parentData->Item))
        return regions->GetContent(static_cast<uint8_t>(parentData->Region));
  }
  throw EMessage(Tr("Invalid parent."));
}

bool TTextPlaylistTreeView::GetInsertionPoint(TListTreeNode* iNode, TDropMode iMode, TListTreeNode*& oNodeOfList,
                                              int& oIndex, TRef<IPlaylist>& oList) {
  // Turns a drop position into a list and an index in it. oNodeOfList is the row of the container
  // that owns the list, or null for the shown playlist. The outputs may be half set when the
  // result is false, so they count only when it is true.
  if (!fPlaylist) return false;
  oNodeOfList = nullptr;
  // A drop below the last row or into an empty view appends to the shown playlist.
  if (iNode == nullptr || iNode == RootNode()) {
    oList = fPlaylist;
    oIndex = fPlaylist->GetCount();
    return true;
  }
  TTextPlaylistNodeData* data = TextNodeData(iNode);
  if (iNode->Kind == kTextRegionNodeKind) {
    // On or below a region's row means the end of its content. Other positions are refused, since
    // nothing can be inserted between the region rows themselves.
    if (iMode != TDropMode::OnNode && iMode != TDropMode::Below) return false;
    TRef<IRegionContainerPlaylistItem> regions = data ? Supports<IRegionContainerPlaylistItem>(data->Item) : nullptr;
    if (!regions) return false;
    oList = regions->GetContent(static_cast<uint8_t>(data->Region));
    if (!oList) return false;
    oIndex = oList->GetCount();
    oNodeOfList = iNode->Parent;
    return true;
  }
  if (iNode->Kind == kTextUnderrunNodeKind) {
    oList = fPlaylist;
    // Underrun rows exist only at the top level, so the shown playlist is the target. The drop
    // lands right before the entry that follows the gap, whatever the mode; if that entry is no
    // longer in the list, at the end.
    const int index = data && data->Item ? fPlaylist->IndexOf(TRef<IInterface>(data->Item.Get())) : -1;
    oIndex = index < 0 ? fPlaylist->GetCount() : index;
    return true;
  }
  if (iNode->Kind != kListItemNodeKind || !data) return false;
  // Dropping on a container puts the entries into it only while its content is shown. Otherwise
  // the container is treated like any other entry and the drop lands before it.
  if (iMode == TDropMode::OnNode && fPlaylistOptions.Contains(TTextPlaylistTreeViewOption::poExpandContainers))
    if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(data->Item)) {
      oList = container->GetPlaylist();
      oIndex = oList->GetCount();
      oNodeOfList = iNode;
      return true;
    }
  oList = GetListOfNode(iNode);
  if (!oList) return false;
  TListTreeNode* parent = iNode->Parent;
  // For an entry in a region the list's owner is two levels up, because the region row stands
  // between the entry and the region container.
  oNodeOfList = parent == RootNode() ? nullptr : parent->Kind == kTextRegionNodeKind ? parent->Parent : parent;
  const int index = oList->IndexOf(TRef<IInterface>(data->Item.Get()));
  // For an entry at index 4, a drop below it gives 5 and a drop on or above it gives 4. An entry
  // no longer in the list gives the end.
  oIndex = index < 0 ? oList->GetCount() : iMode == TDropMode::Below ? index + 1 : index;
  return true;
}

bool TTextPlaylistTreeView::GetInsertionPoint(const QModelIndex& iRow, TDropMode iMode, TListTreeNode*& oNodeOfList,
                                              int& oIndex, TRef<IPlaylist>& oList) {
  return GetInsertionPoint(NodeOfRow(iRow), iMode, oNodeOfList, oIndex, oList);
}

// ---- inserting and moving ---------------------------------------------------------------------------

void TTextPlaylistTreeView::InsertDroppedList(const TRef<IPlaylist>& iTarget, int iIndex, bool iShift,
                                              const TRef<IPlaylist>& iSource) {
  if (!iTarget || !iSource || iSource->GetCount() == 0) return;
  const std::vector<TRef<IInterface>> items = InsertDroppedCopies(fInstance, iTarget, iIndex, iSource, iShift);
  // The new entries have no rows until the sync has run, so they can be selected only after it.
  Resync();
  SelectItemRows(items);
}

void TTextPlaylistTreeView::MoveSelectionTo(const TRef<IPlaylist>& iTarget, int iIndex) {
  // Moves the selected entries of one list to iIndex in iTarget, which may be the same list, and
  // selects them there. iIndex counts in the target as it is before anything is removed.
  TRef<IPlaylist> source = GetSelectionParent();
  if (!source || !iTarget) return;
  // The selected item rows of that list, in its order.
  std::unordered_set<IInterface*> selected;
  for (TListTreeNode* node : SelectedNodes())
    if (node->Kind == kListItemNodeKind && TpvSameList(GetListOfNode(node), source)) selected.insert(node->Item.Get());
  if (selected.empty()) return;
  const bool sameList = TpvSameList(source, iTarget);
  std::vector<TRef<IInterface>> moved;
  {
    TTpvListUpdate targetUpdate(iTarget.Get());
    // When source and target are the same list, the first bracket already covers it. Both brackets
    // end with this block, before the Resync that follows.
    TTpvListUpdate sourceUpdate(sameList ? nullptr : static_cast<IBaseList*>(source.Get()));
    // The drop lands before the first entry at the point that does not move, else after the last one
    // before it that does not: a selection dropped into its own midst stays where it is.
    TRef<IInterface> next, previous;
    // Neighbours are remembered instead of the index, because removing entries shifts it. With A B
    // C D E, B and D selected and index 3, next becomes E and previous C. The removal leaves A C
    // E, E is now at 2, and the result is A C B D E.
    const int count = iTarget->GetCount();
    for (int i = std::max(iIndex, 0); i < count && !next; ++i)
      if (!sameList || !selected.count(iTarget->GetListItem(i).Get())) next = iTarget->GetListItem(i);
    for (int i = std::min(iIndex, count) - 1; i >= 0 && !previous; --i)
      if (!sameList || !selected.count(iTarget->GetListItem(i).Get())) previous = iTarget->GetListItem(i);
    std::vector<std::pair<TRef<IInterface>, TRef<IInterface>>> removed;
    // Runs from the end so that a deletion does not shift the entries still to come. The metadata
    // is read first, because after the deletion index i belongs to another entry.
    for (int i = source->GetCount() - 1; i >= 0; --i) {
      TRef<IInterface> item = source->GetListItem(i);
      if (!selected.count(item.Get())) continue;
      TRef<IInterface> metadata = source->GetListItemMetadata(i);
      // A list that refuses to give up an entry keeps it where it is.
      if (source->Delete(i)) removed.emplace_back(item, metadata);
    }
    // The entries were collected from last to first; this puts them back into the list's order.
    std::reverse(removed.begin(), removed.end());
    int at = next ? iTarget->IndexOf(next) : -1;
    if (at < 0 && previous) {
      at = iTarget->IndexOf(previous);
      if (at >= 0) ++at;
    }
    // Without any neighbour that stays, the target was empty or consists of moved entries, so
    // insertion starts at 0. If a neighbour was known but can no longer be found, the entries go
    // to the end.
    if (at < 0) at = next || previous ? iTarget->GetCount() : 0;
    for (const auto& [item, metadata] : removed) {
      iTarget->InsertWithMetadata(at++, item, metadata);
      moved.push_back(item);
    }
  }
  Resync();
  SelectItemRows(moved);
}

void TTextPlaylistTreeView::SelectItemRows(const std::vector<TRef<IInterface>>& iItems) {
  std::unordered_set<IInterface*> wanted;
  for (const auto& item : iItems) wanted.insert(item.Get());
  QItemSelection selection;
  QModelIndex first;
  const int lastColumn = std::max(0, model()->columnCount() - 1);
  // Goes through the nested rows too, since the entries may have landed in a container. An item
  // with several rows gets all of them selected.
  std::function<void(TListTreeNode*)> visit = [&](TListTreeNode* iNode) {
    for (const auto& child : iNode->Children) {
      if (child->Kind == kListItemNodeKind && wanted.count(child->Item.Get())) {
        const QModelIndex row = RowOfNode(child.get());
        if (row.isValid()) {
          selection.select(row, row.siblingAtColumn(lastColumn));
          if (!first.isValid()) first = row;
        }
      }
      if (!child->Children.empty()) visit(child.get());
    }
  };
  visit(RootNode());
  // With none of the items found, the present selection and focus stay as they are.
  if (!first.isValid()) return;
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // NoUpdate moves the focus without touching the selection just made; otherwise the first row
  // alone might remain selected.
  selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
}

// ---- dragging over and dropping: the drop decides (text_playlist_view_drop.h) ---------------------

bool TTextPlaylistTreeView::DragOver(QObject* iSource, const QModelIndex& iRow) {
  // fDragData is set only while one of the drag event handlers below runs and is null at other
  // times.
  return TextPlaylistDragOver(*this, iSource, iRow, fDragData);
}

void TTextPlaylistTreeView::DragDrop(QObject* iSource, const QModelIndex& iRow, TDropMode iMode) {
  TextPlaylistDrop(*this, iSource, iRow, iMode, fDragData, fDragShift);
}

bool TTextPlaylistTreeView::AcceptsDrops() { return !ReadOnly() && fPlaylist; }

bool TTextPlaylistTreeView::AcceptsFiles() {
  return fPlaylistOptions.Contains(TTextPlaylistTreeViewOption::poDragDestination);
}

// Tells whether a row is selected itself or lies inside a selected container, at whatever depth,
// which is how a drop of a selection into its own content can be recognised.
bool TTextPlaylistTreeView::RowOrParentSelected(const QModelIndex& iRow) {
  for (QModelIndex row = iRow; row.isValid(); row = row.parent())
    if (selectionModel()->isRowSelected(row.row(), row.parent())) return true;
  return false;
}

void TTextPlaylistTreeView::dragEnterEvent(QDragEnterEvent* iEvent) {
  // The data belongs to the event, so the pointer is kept only while the base handles it; the base
  // calls DragOver, which has no parameter for it.
  fDragData = iEvent->mimeData();
  TPersistentListTreeView::dragEnterEvent(iEvent);
  fDragData = nullptr;
}

void TTextPlaylistTreeView::dragMoveEvent(QDragMoveEvent* iEvent) {
  fDragData = iEvent->mimeData();
  TPersistentListTreeView::dragMoveEvent(iEvent);
  fDragData = nullptr;
}

void TTextPlaylistTreeView::dropEvent(QDropEvent* iEvent) {
  // The data lives only as long as the drag; the drop may outlast it (files are read first).
  QMimeData copy;
  for (const QString& format : iEvent->mimeData()->formats()) copy.setData(format, iEvent->mimeData()->data(format));
  fDragData = &copy;
  // Remembered here because DragDrop is not given the keyboard modifiers.
  fDragShift = iEvent->modifiers().testFlag(Qt::ShiftModifier);
  TPersistentListTreeView::dropEvent(iEvent);
  // The pointer leads to the local copy above and must not remain after this method returns.
  fDragData = nullptr;
  fDragShift = false;
}

// ---- clipboard --------------------------------------------------------------------------------------

bool TTextPlaylistTreeView::CopyToClipboard(const TRef<IPersistentList>& iList) {
  // A list that is no playlist is left to the base's way of copying.
  TRef<IPlaylist> playlist = Supports<IPlaylist>(iList);
  if (!playlist) return TPersistentListTreeView::CopyToClipboard(iList);
  return CopyPlaylistToClipboard(playlist);
}

TRef<IPersistentList> TTextPlaylistTreeView::GetClipboardList(const QMimeData* iData) {
  // A list in the program's own format comes before files, so files are turned into entries only
  // when the base finds no list.
  if (TRef<IPersistentList> own = TPersistentListTreeView::GetClipboardList(iData)) return own;
  if (!fPlaylist || iData == nullptr || !ClipboardHasFiles(iData)) return nullptr;
  TRef<IPlaylist> pasted;
  CreatePlaylistFromFiles(fInstance, GetClipboardFiles(iData), AllFileImportTasks(), pasted);
  // pasted stays null when no playlist was made from the files; null then tells the caller that
  // there is nothing to paste.
  return pasted ? TRef<IPersistentList>(pasted.Get()) : nullptr;
}

}  // namespace tarvok::gui
