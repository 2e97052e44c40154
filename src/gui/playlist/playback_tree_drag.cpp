// The playlist view as drag source and drop target: where a drop lands (also for Paste and
// "Insert..."), moves of its own rows, copies from other views and files from other programs.
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <set>

#include "classes/factory.h"
#include "gui/base/clipboard.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/tree_colors.h"
#include "gui/playlist/playback_tree_view.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "playlist/container_item.h"
#include "playlist/item_creation.h"
#include "playlist/item_metadata.h"
#include "playlist/playback_control.h"
#include "playlist/playlist.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The view's rows as the tree model they are.
TListTreeModel* TreeModelOf(const QAbstractItemView& iView) { return static_cast<TListTreeModel*>(iView.model()); }

// Compares bare pointers, so both sides must be cast to IInterface first, and two nulls do not
// count as the same object.
bool SameObject(IInterface* iA, IInterface* iB) { return iA != nullptr && iA == iB; }

// A list's update bracket that ends also when an error leaves.
class TDropListUpdate {
 public:
  // Keeps only a reference, so the list must outlive the bracket. MoveSelection relies on the
  // destructor for its early return as well as for errors.
  explicit TDropListUpdate(IBaseList& iList) : fList(iList) { fList.BeginUpdate(); }
  ~TDropListUpdate() { fList.EndUpdate(); }
  TDropListUpdate(const TDropListUpdate&) = delete;
  TDropListUpdate& operator=(const TDropListUpdate&) = delete;

 private:
  IBaseList& fList;
};

// The line or frame that shows where a drag would drop, over the rows; it takes no mouse input.
class TDropMarkWidget : public QWidget {
 public:
  // As a child of the viewport the mark shares its coordinates, which are also those of
  // visualRect, and Qt deletes it together with the viewport.
  explicit TDropMarkWidget(QAbstractItemView* iView) : QWidget(iView->viewport()), fView(iView) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
  }
  // The widget covers the whole viewport, so paintEvent can use iRow without shifting it. The
  // explicit update is needed because a mark that is already visible would not repaint just for a
  // new row or mode.
  void Show(const QRect& iRow, TDropMode iMode) {
    fRow = iRow;
    fMode = iMode;
    setGeometry(parentWidget()->rect());
    raise();
    show();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(TreeDropMarkColor(fView), 2));
    const int width = this->width();
    if (fMode == TDropMode::OnNode && fRow.isValid()) {
      painter.drawRect(QRect(0, fRow.top(), width - 1, fRow.height() - 1));
      return;
    }
    // Without a valid row, as in an empty list, the line stays at the top edge, one pixel down so
    // that the two-pixel pen is not cut off.
    int y = 1;
    if (fRow.isValid()) y = fMode == TDropMode::Above ? fRow.top() : fRow.bottom();
    painter.drawLine(0, y, width, y);
  }

 private:
  QAbstractItemView* fView;
  QRect fRow;
  TDropMode fMode = TDropMode::Nowhere;
};

}  // namespace

// Must run before the first drag event, since ShowDropMark uses fDropMark without a check. Qt's
// own indicator is switched off because that widget takes its place.
void TPlaybackTreeView::SetupDragAndDrop() {
  setDragEnabled(true);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDropIndicatorShown(false);
  fDropMark = new TDropMarkWidget(this);
}

// ---- where a drop lands -----------------------------------------------------------------------------

bool TPlaybackTreeView::GetInsertionPoint(const QModelIndex& iRow, TDropMode iMode, int& oIndex,
                                          TRef<IPlaylist>& oList) {
  // Turns a row and a drop mode into a list and a position in it. The outputs count only when the
  // result is true; a refusal may leave oList changed.
  if (!fPlaybackControl) return false;
  TRef<IPlaylist> control(fPlaybackControl.Get());
  TListTreeNode* node = iRow.isValid() && iRow.model() == model() ? TreeModelOf(*this)->Node(iRow) : nullptr;
  TPlaylistNodeData* data = node != RootNode() ? GetPlaylistNodeData(node) : nullptr;
  // No row, a row of another model and the root all end here, so a drop on the empty area appends
  // to the playlist.
  if (data == nullptr) {
    oList = control;
    oIndex = control->GetCount();
    return true;
  }
  // A region row stands for the region's whole content: a drop on or below it appends there. Above
  // it there is no position that belongs to a list, so that is refused.
  if (data->NodeType == TPlaylistNodeType::ntRegion) {
    if (iMode != TDropMode::OnNode && iMode != TDropMode::Below) return false;
    TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(data->Item);
    if (!regions) return false;
    oList = regions->GetContent(static_cast<uint8_t>(data->ExtData));
    if (!oList) return false;
    oIndex = oList->GetCount();
    return true;
  }
  // The item of an underrun row is the entry it belongs to. Whatever the mode, the drop lands
  // before that entry, or at the end when the entry has left the playlist.
  if (data->NodeType == TPlaylistNodeType::ntUnderrun) {
    oList = control;
    const int index = data->Item ? control->IndexOf(TRef<IInterface>(data->Item.Get())) : -1;
    oIndex = index < 0 ? control->GetCount() : index;
    return true;
  }
  // A container takes a drop on itself at the end of its content, and a drop below it at the start
  // when it is expanded, because the line then lies between the container and its first child.
  // Otherwise it is treated like a plain item in its parent's list.
  if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(data->Item)) {
    if (iMode == TDropMode::OnNode && Options().Contains(TPlaylistGUIOption::plgoExpandContainers)) {
      oList = container->GetPlaylist();
      oIndex = oList->GetCount();
      return true;
    }
    if (iMode == TDropMode::Below && isExpanded(TreeModelOf(*this)->IndexOf(node))) {
      oList = container->GetPlaylist();
      oIndex = 0;
      return true;
    }
  }
  TRef<IPlaylist> list;
  try {
    list = GetParentList(node);
  } catch (const EMessage&) {
    return false;  // a row under a kind of row that holds no list
  }
  if (!list) return false;
  const int index = list->IndexOf(TRef<IInterface>(data->Item.Get()));
  oList = list;
  // A drop on a plain item counts as one above it. For an item at index 3, Below gives 4, while
  // Above and OnNode give 3.
  oIndex = index < 0 ? list->GetCount() : iMode == TDropMode::Below ? index + 1 : index;
  return true;
}

// The index counts in the list the point lies in, which can be a container's or a region's and not
// the playlist itself.
bool TPlaybackTreeView::GetInsertionPoint(const QModelIndex& iRow, TDropMode iMode, int& oIndex) {
  TRef<IPlaylist> list;
  return GetInsertionPoint(iRow, iMode, oIndex, list);
}

// New items go before the current row, or to the end of the playlist when there is none. On a
// region row this fails, as Above is refused there.
bool TPlaybackTreeView::GetCurrentInsertionPoint(TRef<IPlaylist>& oList, int& oIndex) {
  return GetInsertionPoint(currentIndex(), TDropMode::Above, oIndex, oList);
}

TDropMode TPlaybackTreeView::DropModeAt(const QPoint& iPos, QModelIndex& oRow) const {
  oRow = indexAt(iPos);
  if (!oRow.isValid()) return TDropMode::Nowhere;
  // Column 0 stands for the whole row, so it makes no difference which cell the mouse is over.
  oRow = oRow.siblingAtColumn(0);
  const QRect rect = visualRect(oRow);
  // The edge zones are a quarter of the row, within 2 to 12 pixels. A row 20 pixels high has a
  // margin of 5: offsets 0 to 4 are Above, 15 to 19 Below and 5 to 14 OnNode. At 100 pixels the
  // margin stops at 12.
  const int margin = std::clamp(static_cast<int>(rect.height() / 4), 2, 12);
  if (iPos.y() - rect.top() < margin) return TDropMode::Above;
  if (rect.bottom() - iPos.y() < margin) return TDropMode::Below;
  return TDropMode::OnNode;
}

// ---- inserting --------------------------------------------------------------------------------------

void TPlaybackTreeView::InsertDroppedList(const TRef<IPlaylist>& iList, int iIndex, const TRef<IPlaylist>& iDropped,
                                          bool iShift) {
  if (!iList || !iDropped || iDropped->GetCount() == 0) return;
  const std::vector<TRef<IInterface>> items = InsertDroppedCopies(fInstance, iList, iIndex, iDropped, iShift);
  // The inserted items have rows only after the rebuild, and SelectItemRows finds them by walking
  // the rows.
  RebuildRows();
  SelectItemRows(items);
}

// Moves by neighbouring items and not by index, because taking the selection out shifts the
// indexes behind it. iList must not be null.
void TPlaybackTreeView::MoveSelection(const TRef<IPlaylist>& iList, int iIndex) {
  // The items of the selected item rows.
  std::set<IInterface*> selected;
  for (const QModelIndex& index : selectionModel()->selectedRows(0)) {
    TPlaylistNodeData* data = GetPlaylistNodeData(TreeModelOf(*this)->Node(index));
    // Underrun rows carry an item too, so the row type has to be checked and not just the item.
    if (data && data->NodeType == TPlaylistNodeType::ntItem && data->Item)
      selected.insert(static_cast<IInterface*>(data->Item.Get()));
  }
  if (selected.empty()) return;
  std::vector<TRef<IInterface>> moved;
  {
    TDropListUpdate update(*iList);
    // The drop lands before the first item at the point that does not move, else after the last one
    // before it that does not; a selection dropped into its own midst thus stays where it is.
    const int count = iList->GetCount();
    // In A B C D with B selected and iIndex 3, next becomes D. Once B is out, D stands at 2, so B
    // goes in at 2 and the result is A C B D.
    TRef<IInterface> next, previous;
    for (int i = std::max(iIndex, 0); i < count && !next; ++i)
      if (!selected.count(iList->GetListItem(i).Get())) next = iList->GetListItem(i);
    for (int i = std::min(iIndex, count) - 1; i >= 0 && !previous; --i)
      if (!selected.count(iList->GetListItem(i).Get())) previous = iList->GetListItem(i);
    TRef<IPlaylist> removed = DeleteSelectedItems();
    if (removed->GetCount() == 0) return;
    for (int i = 0; i < removed->GetCount(); ++i) moved.push_back(removed->GetListItem(i));
    // The neighbours are looked up again, since their indexes from before the removal no longer
    // hold.
    int at = next ? iList->IndexOf(next) : -1;
    if (at < 0 && previous) {
      at = iList->IndexOf(previous);
      if (at >= 0) ++at;
    }
    // The two searches together cover the whole list. Finding neither neighbour means that it held
    // nothing but selected items, so the start is the only place left.
    if (at < 0 && !next && !previous) at = 0;
    if (at < 0)
      iList->Append(TRef<IBaseList>(removed.Get()), true);
    else
      iList->InsertList(at, TRef<IBaseList>(removed.Get()), true);
  }
  // Runs after the block above has closed the update bracket, and before the selection, which
  // needs the new rows.
  RebuildRows();
  SelectItemRows(moved);
}

// Finds items by identity at every depth and replaces the selection with their rows. When none of
// them has a row, the old selection and current row stay.
void TPlaybackTreeView::SelectItemRows(const std::vector<TRef<IInterface>>& iItems) {
  std::set<IInterface*> wanted;
  for (const auto& item : iItems) wanted.insert(item.Get());
  QItemSelection selection;
  TListTreeNode* first = nullptr;
  std::function<void(TListTreeNode*)> visit = [&](TListTreeNode* iNode) {
    for (const auto& child : iNode->Children) {
      TPlaylistNodeData* data = GetPlaylistNodeData(child.get());
      if (data && data->NodeType == TPlaylistNodeType::ntItem && wanted.count(data->Item.Get())) {
        selection.select(TreeModelOf(*this)->IndexOf(child.get(), 0), TreeModelOf(*this)->IndexOf(child.get(), TreeModelOf(*this)->columnCount() - 1));
        if (!first) first = child.get();
      }
      visit(child.get());
    }
  };
  visit(RootNode());
  if (!first) return;
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // NoUpdate moves the current row without touching the selection set just before, which would
  // otherwise shrink to this one row.
  selectionModel()->setCurrentIndex(TreeModelOf(*this)->IndexOf(first), QItemSelectionModel::NoUpdate);
}

// ---- accepting and dropping -------------------------------------------------------------------------

bool TPlaybackTreeView::DragOver(QObject* iSource, const QMimeData* iData, const QModelIndex& iRow) {
  // The walk up through the parents also refuses rows inside a dragged container, which would be
  // moved into itself. An invalid iRow, the empty area, passes.
  if (iSource == this) {
    // Never into or onto the dragged rows.
    for (QModelIndex row = iRow; row.isValid(); row = row.parent())
      if (selectionModel()->isRowSelected(row.row(), row.parent())) return false;
    return true;
  }
  // A source within the program is asked directly, so the formats in iData play no part for it.
  if (auto* source = dynamic_cast<IPersistentListDragSource*>(iSource)) return source->HasDragData(IPlaylist::IID);
  // A drag of this program whose source went away meanwhile.
  if (iSource == nullptr && IsOwnDrag(iData)) return false;
  return iData != nullptr && iData->hasFormat(QString::fromLatin1(kUriListMimeType));
}

// Takes one of three ways: the view's own rows are moved, another view's list is copied in, and
// files are read into a new list first. The check by DragOver is repeated here, as the row may
// differ from the last one tested. A move makes no use of iShift.
void TPlaybackTreeView::DragDrop(QObject* iSource, const QMimeData* iData, const QModelIndex& iRow, TDropMode iMode,
                                 bool iShift) {
  if (!DragOver(iSource, iData, iRow)) return;
  TRef<IPlaylist> list;
  int index = 0;
  if (iSource == this) {
    if (GetInsertionPoint(iRow, iMode, index, list)) MoveSelection(list, index);
    return;
  }
  if (auto* source = dynamic_cast<IPersistentListDragSource*>(iSource)) {
    TRef<IPlaylist> dropped = Supports<IPlaylist>(source->GetDragData(IPlaylist::IID));
    if (dropped && GetInsertionPoint(iRow, iMode, index, list)) InsertDroppedList(list, index, dropped, iShift);
    return;
  }
  const std::vector<std::string> files = DroppedFileNames(iData);
  if (files.empty()) return;
  // The files are read first, under the progress; rows may change meanwhile.
  const QPersistentModelIndex row(iRow);
  TRef<IPlaylist> dropped;
  PlaylistFromDroppedFiles(fInstance, files, AllFileImportTasks(), dropped);
  if (!dropped || dropped->GetCount() == 0) return;
  // GetInsertionPoint takes an invalid index for the empty area and would put the files at the end
  // of the playlist. A row that was valid and has vanished therefore ends the drop, while a drop
  // on the empty area goes on.
  if (iRow.isValid() && !row.isValid()) {
    InstanceSystemLog(fInstance, lcWarning, Tr("The row the files were dropped on went away"));
    return;
  }
  if (GetInsertionPoint(row, iMode, index, list)) InsertDroppedList(list, index, dropped, iShift);
}

// ---- the drag source --------------------------------------------------------------------------------

bool TPlaybackTreeView::HasDragData(const TGUID& iGUID) { return iGUID == IPlaylist::IID; }

TRef<IPersistentList> TPlaybackTreeView::GetDragData(const TGUID& iGUID) {
  if (!HasDragData(iGUID)) throw EMessage("Invalid drag data requested");
  return TRef<IPersistentList>(GetSelection().Get());
}

// Tells how many item rows lie between the first selected row and the list iParent, or -1 when
// that list is not above it. For an item X in a container C of the playlist, C's list gives 0 and
// the playlist gives 1.
int TPlaybackTreeView::GetDragDataLevel(const TRef<IBaseList>& iParent) {
  if (!iParent) return -1;
  // The first selected row in the order of the rows.
  TListTreeNode* first = nullptr;
  std::function<void(TListTreeNode*)> find = [&](TListTreeNode* iNode) {
    for (const auto& child : iNode->Children) {
      if (first) return;
      // A selected row is not searched further, so a selected container wins over selected rows
      // inside it.
      if (IsNodeSelected(child.get())) first = child.get();
      else find(child.get());
    }
  };
  find(RootNode());
  if (!first) return -1;
  IInterface* parent = static_cast<IInterface*>(iParent.Get());
  int level = 0;
  for (TListTreeNode* node = first; node && node != RootNode(); node = node->Parent) {
    // Region rows are stepped over uncounted: GetParentList already gives the region's content for
    // the item below them.
    if (!IsItemNode(node)) continue;
    TRef<IPlaylist> list;
    try {
      list = GetParentList(node);
    } catch (const EMessage&) {
      return -1;
    }
    if (list && SameObject(static_cast<IInterface*>(list.Get()), parent)) return level;
    ++level;
  }
  return -1;
}

void TPlaybackTreeView::startDrag(Qt::DropActions) {
  TRef<IPlaylist> selection = GetSelection();
  if (selection->GetCount() == 0) return;
  QMimeData* data = nullptr;
  if (!RunGuarded([&] { data = NewPlaylistMimeData(selection); }, this)) return;
  // The mark lets DragOver recognise this drag even when its source object is gone.
  MarkOwnDrag(*data);
  // Offered as a copy only: the drop does the work (a move within this view), and a file manager
  // that gets the file list never moves the files away.
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void TPlaybackTreeView::ShowDropMark(const QModelIndex& iRow, TDropMode iMode, bool iShown) {
  auto* mark = static_cast<TDropMarkWidget*>(fDropMark);
  if (!iShown) {
    mark->hide();
    return;
  }
  QRect rect;
  if (iRow.isValid()) {
    rect = visualRect(iRow);
    rect.setLeft(0);
  } else if (model()->rowCount() > 0) {
    // Below the last row.
    QModelIndex last = model()->index(model()->rowCount() - 1, 0);
    while (isExpanded(last) && model()->rowCount(last) > 0) last = model()->index(model()->rowCount(last) - 1, 0, last);
    // The walk went down through the expanded rows, so the line stands under the last row that can
    // be seen and not under the last top-level one. That matches the drop, which appends.
    rect = visualRect(last);
    iMode = TDropMode::Below;
  }
  mark->Show(rect, iMode);
}

void TPlaybackTreeView::dragEnterEvent(QDragEnterEvent* iEvent) {
  // No row is known to matter yet, so only the source and the data decide. The entry must be
  // accepted, or Qt sends no move events; dragMoveEvent then judges each row.
  if (DragOver(iEvent->source(), iEvent->mimeData(), QModelIndex())) {
    iEvent->setDropAction(Qt::CopyAction);
    iEvent->accept();
  } else {
    iEvent->ignore();
  }
}

void TPlaybackTreeView::dragMoveEvent(QDragMoveEvent* iEvent) {
  const QPoint pos = iEvent->position().toPoint();
  QModelIndex row;
  const TDropMode mode = DropModeAt(pos, row);
  int index = 0;
  TRef<IPlaylist> list;
  // The insertion point serves only as a test here; the drop works out its own.
  const bool accepted =
      DragOver(iEvent->source(), iEvent->mimeData(), row) && GetInsertionPoint(row, mode, index, list);
  if (accepted) {
    iEvent->setDropAction(Qt::CopyAction);
    iEvent->accept();
  } else {
    iEvent->ignore();
  }
  ShowDropMark(row, mode, accepted);
  const int margin = 16;
  // Scrolling starts within 16 pixels of an edge. In a viewport of 400 by 300 the inner area runs
  // from 16 to 383 across and from 16 to 283 down.
  const QRect inner = viewport()->rect().adjusted(margin, margin, -margin, -margin);
  if (hasAutoScroll() && !inner.contains(pos)) startAutoScroll();
}

void TPlaybackTreeView::dragLeaveEvent(QDragLeaveEvent*) {
  ShowDropMark(QModelIndex(), TDropMode::Nowhere, false);
  stopAutoScroll();
}

void TPlaybackTreeView::dropEvent(QDropEvent* iEvent) {
  // A drop is not followed by a leave event, so the mark and the scrolling have to be ended here
  // too.
  ShowDropMark(QModelIndex(), TDropMode::Nowhere, false);
  stopAutoScroll();
  QModelIndex row;
  const TDropMode mode = DropModeAt(iEvent->position().toPoint(), row);
  QPointer<QObject> source = iEvent->source();
  // A null source from the start means another program. Remembering this keeps a source that is
  // destroyed later from being taken for one.
  const bool hadSource = source != nullptr;
  if (!DragOver(source.data(), iEvent->mimeData(), row)) {
    iEvent->ignore();
    return;
  }
  // Always a copy for the source: it never deletes what it handed over.
  iEvent->setDropAction(Qt::CopyAction);
  iEvent->accept();
  // The data outlives the event only as long as the drag; the files are taken now.
  auto data = std::make_unique<QMimeData>();
  for (const QString& format : iEvent->mimeData()->formats()) data->setData(format, iEvent->mimeData()->data(format));
  const bool shift = iEvent->modifiers().testFlag(Qt::ShiftModifier);
  RunGuarded(
      [&] {
        // A source that went away between the start of the drag and now: nothing.
        if (hadSource && source.isNull()) return;
        DragDrop(source.data(), data.get(), row, mode, shift);
      },
      this);
}

}  // namespace tarvok::gui
