// The text playlist view as drop target and clipboard user: the lists behind rows, where a drop or
// paste lands, moves of its own rows, copies from other views and files from other programs.
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPersistentModelIndex>
#include <QPointer>

#include <algorithm>
#include <unordered_set>

#include "classes/factory.h"
#include "classes/strings.h"
#include "gui/base/clipboard.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/playlist_file_dialogs.h"
#include "gui/items/text_playlist_view.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/item_creation.h"
#include "playlist/item_metadata.h"
#include "playlist/playlist.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// A list's update bracket that ends also when an error leaves.
class TTpvListUpdate {
 public:
  explicit TTpvListUpdate(IBaseList* iList) : fList(iList) {
    if (fList) fList->BeginUpdate();
  }
  ~TTpvListUpdate() {
    if (fList) fList->EndUpdate();
  }
  TTpvListUpdate(const TTpvListUpdate&) = delete;
  TTpvListUpdate& operator=(const TTpvListUpdate&) = delete;

 private:
  IBaseList* fList;
};

bool TpvSameList(const TRef<IPlaylist>& iA, const TRef<IPlaylist>& iB) {
  return iA && static_cast<IInterface*>(iA.Get()) == static_cast<IInterface*>(iB.Get());
}

}  // namespace

// ---- the lists behind rows --------------------------------------------------------------------------

TRef<IPlaylist> TTextPlaylistTreeView::GetListOfNode(TListTreeNode* iNode) {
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
  if (!fPlaylist) return false;
  oNodeOfList = nullptr;
  if (iNode == nullptr || iNode == RootNode()) {
    oList = fPlaylist;
    oIndex = fPlaylist->GetCount();
    return true;
  }
  TTextPlaylistNodeData* data = TextNodeData(iNode);
  if (iNode->Kind == kTextRegionNodeKind) {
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
    const int index = data && data->Item ? fPlaylist->IndexOf(TRef<IInterface>(data->Item.Get())) : -1;
    oIndex = index < 0 ? fPlaylist->GetCount() : index;
    return true;
  }
  if (iNode->Kind != kListItemNodeKind || !data) return false;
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
  oNodeOfList = parent == RootNode() ? nullptr : parent->Kind == kTextRegionNodeKind ? parent->Parent : parent;
  const int index = oList->IndexOf(TRef<IInterface>(data->Item.Get()));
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
  Resync();
  SelectItemRows(items);
}

void TTextPlaylistTreeView::MoveSelectionTo(const TRef<IPlaylist>& iTarget, int iIndex) {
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
    TTpvListUpdate sourceUpdate(sameList ? nullptr : static_cast<IBaseList*>(source.Get()));
    // The drop lands before the first entry at the point that does not move, else after the last one
    // before it that does not: a selection dropped into its own midst stays where it is.
    TRef<IInterface> next, previous;
    const int count = iTarget->GetCount();
    for (int i = std::max(iIndex, 0); i < count && !next; ++i)
      if (!sameList || !selected.count(iTarget->GetListItem(i).Get())) next = iTarget->GetListItem(i);
    for (int i = std::min(iIndex, count) - 1; i >= 0 && !previous; --i)
      if (!sameList || !selected.count(iTarget->GetListItem(i).Get())) previous = iTarget->GetListItem(i);
    std::vector<std::pair<TRef<IInterface>, TRef<IInterface>>> removed;
    for (int i = source->GetCount() - 1; i >= 0; --i) {
      TRef<IInterface> item = source->GetListItem(i);
      if (!selected.count(item.Get())) continue;
      TRef<IInterface> metadata = source->GetListItemMetadata(i);
      // A list that refuses to give up an entry keeps it where it is.
      if (source->Delete(i)) removed.emplace_back(item, metadata);
    }
    std::reverse(removed.begin(), removed.end());
    int at = next ? iTarget->IndexOf(next) : -1;
    if (at < 0 && previous) {
      at = iTarget->IndexOf(previous);
      if (at >= 0) ++at;
    }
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
  if (!first.isValid()) return;
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
}

// ---- dragging over and dropping ---------------------------------------------------------------------

bool TTextPlaylistTreeView::DragOver(QObject* iSource, const QModelIndex& iRow) {
  if (ReadOnly() || !fPlaylist) return false;
  if (iSource == this) {
    // Never onto or into the dragged rows.
    for (QModelIndex row = iRow; row.isValid(); row = row.parent())
      if (selectionModel()->isRowSelected(row.row(), row.parent())) return false;
    return true;
  }
  if (auto* source = dynamic_cast<IPersistentListDragSource*>(iSource)) return source->HasDragData(IPlaylist::IID);
  if (!fPlaylistOptions.Contains(TTextPlaylistTreeViewOption::poDragDestination)) return false;
  // A drag of this program whose source window went away meanwhile.
  if (iSource == nullptr && IsOwnDrag(fDragData)) return false;
  return fDragData != nullptr && fDragData->hasFormat(QString::fromLatin1(kUriListMimeType));
}

void TTextPlaylistTreeView::DragDrop(QObject* iSource, const QModelIndex& iRow, TDropMode iMode) {
  if (ReadOnly() || !DragOver(iSource, iRow)) return;
  TListTreeNode* nodeOfList = nullptr;
  TRef<IPlaylist> list;
  int index = 0;
  if (iSource == this) {
    if (GetInsertionPoint(iRow, iMode, nodeOfList, index, list)) MoveSelectionTo(list, index);
    return;
  }
  if (auto* source = dynamic_cast<IPersistentListDragSource*>(iSource)) {
    TRef<IPlaylist> dropped = Supports<IPlaylist>(source->GetDragData(IPlaylist::IID));
    if (!dropped || !GetInsertionPoint(iRow, iMode, nodeOfList, index, list)) return;
    InsertDroppedList(list, index, fDragShift, dropped);
    ListItemChanged(TRef<IBaseList>(list.Get()));
    return;
  }
  const std::vector<std::string> files = DroppedFileNames(fDragData);
  if (files.empty()) return;
  const bool shift = fDragShift;
  // The files are read first, under a progress window; rows may change meanwhile.
  const QPersistentModelIndex row(iRow);
  TRef<IPlaylist> dropped;
  PlaylistFromDroppedFiles(fInstance, files, AllFileImportTasks(), dropped);
  if (!dropped || dropped->GetCount() == 0) return;
  if (iRow.isValid() && !row.isValid()) {
    InstanceSystemLog(fInstance, lcWarning, Tr("The row the files were dropped on went away"));
    return;
  }
  if (!GetInsertionPoint(QModelIndex(row), iMode, nodeOfList, index, list)) return;
  InsertDroppedList(list, index, shift, dropped);
  ListItemChanged(TRef<IBaseList>(list.Get()));
}

void TTextPlaylistTreeView::dragEnterEvent(QDragEnterEvent* iEvent) {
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
  fDragShift = iEvent->modifiers().testFlag(Qt::ShiftModifier);
  TPersistentListTreeView::dropEvent(iEvent);
  fDragData = nullptr;
  fDragShift = false;
}

// ---- clipboard --------------------------------------------------------------------------------------

bool TTextPlaylistTreeView::CopyToClipboard(const TRef<IPersistentList>& iList) {
  TRef<IPlaylist> playlist = Supports<IPlaylist>(iList);
  if (!playlist) return TPersistentListTreeView::CopyToClipboard(iList);
  return CopyPlaylistToClipboard(playlist);
}

TRef<IPersistentList> TTextPlaylistTreeView::GetClipboardList(const QMimeData* iData) {
  if (TRef<IPersistentList> own = TPersistentListTreeView::GetClipboardList(iData)) return own;
  if (!fPlaylist || iData == nullptr || !ClipboardHasFiles(iData)) return nullptr;
  TRef<IPlaylist> pasted;
  CreatePlaylistFromFiles(fInstance, GetClipboardFiles(iData), AllFileImportTasks(), pasted);
  return pasted ? TRef<IPersistentList>(pasted.Get()) : nullptr;
}

}  // namespace tarvok::gui
