// The list view over an IBaseList: its item model, the sorting and filtering proxy, and the
// observer that brings the list's changes to the GUI thread.
#include "gui/base_list_view.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QSortFilterProxyModel>

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <vector>

#include "classes/instance_object.h"
#include "classes/message_queue.h"
#include "gui/message_dialogs.h"
#include "platform/exceptions.h"
#include "platform/translate.h"

namespace tarvok::gui {

// Receives the list's notifications on the GUI thread and hands them to the model.
class TListObserver : public TInstanceObject {
 public:
  TListObserver(const TRef<IInstanceData>& iInstance, std::function<void(const TRef<IBaseMessage>&)> iChanged)
      : TInstanceObject(iInstance), fChanged(std::move(iChanged)) {}
  // The model goes; messages still queued find nobody.
  void Detach() { fChanged = nullptr; }

 protected:
  void CreateMessageQueue() override { fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, this); }
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override {
    if (fChanged) fChanged(iMessage);
  }

 private:
  // Holds a function that captures the model's bare pointer, so it has to be emptied through
  // Detach before the model goes.
  std::function<void(const TRef<IBaseMessage>&)> fChanged;
};

// ---- TBaseListModel: one row per list entry, in list order ---------------------------------------

class TBaseListModel : public QAbstractItemModel {
 public:
  explicit TBaseListModel(TBaseListTreeView* iView) : QAbstractItemModel(iView), fView(iView) {}
  ~TBaseListModel() override { StopObserving(); }

  const TRef<IBaseList>& List() const { return fList; }
  // No range check: iRow must be a row of fRows. The reference is good until the rows next change.
  const TRef<IInterface>& ItemAt(int iRow) const { return fRows[static_cast<size_t>(iRow)]; }

  void SetList(const TRef<IBaseList>& iList) {
    // Must come before fList is replaced, because StopObserving signs off from the list that fList
    // still names.
    StopObserving();
    beginResetModel();
    fList = iList;
    fRows.clear();
    // Observed before it is read, so that no change falls between the two.
    if (fList) {
      // A change that lands after observing began but before the snapshot is both in the rows and
      // reported; the later Resync then finds nothing to do. Messages go through the view, so that
      // a subclass can react to them in its own way.
      fObserver = MakeRef<TListObserver>(fView->fInstance,
                                         [this](const TRef<IBaseMessage>& iMessage) { fView->ProcessListMessage(iMessage); });
      fObserver->MessageQueue()->BeginObserve(fList.Get());
      fRows = Snapshot();
    }
    endResetModel();
  }

  int AddColumn(const QString& iCaption) {
    const int column = static_cast<int>(fColumns.size());
    beginInsertColumns(QModelIndex(), column, column);
    fColumns.push_back(iCaption);
    endInsertColumns();
    return column;
  }

  // Removes the rows whose entries went and inserts the new ones, so that the rows that stay keep
  // their selection; only a list whose order changed is shown afresh.
  void Resync() {
    // Tries the cheap case first, then works in three steps: remove rows whose entries went, check
    // that the rest are still in list order, insert the new entries. Rows A B C D against items A
    // C E D: B is removed, A C D pass the check, and E is inserted at row 2.
    std::vector<TRef<IInterface>> items = Snapshot();
    if (ResyncDroppedAndAppended(items)) return;

    // Counts per item, not a mere set, because a list may hold the same item more than once: with
    // two rows of an item and one entry left, the first row stays and the second goes.
    std::unordered_map<IInterface*, int> remaining;
    for (const TRef<IInterface>& item : items) ++remaining[item.Get()];
    std::vector<bool> keep(fRows.size(), false);
    for (size_t row = 0; row < fRows.size(); ++row) {
      auto found = remaining.find(fRows[row].Get());
      if (found != remaining.end() && found->second > 0) {
        --found->second;
        keep[row] = true;
      }
    }
    // Runs from the end, so a removal does not shift the rows still to be looked at, and takes
    // neighbouring rows in one step. With rows 1 and 2 of four to go, last is 2, row stops at 0,
    // and rows 1 to 2 are removed together.
    for (int row = static_cast<int>(fRows.size()) - 1; row >= 0;) {
      if (keep[static_cast<size_t>(row)]) {
        --row;
        continue;
      }
      const int last = row;
      while (row >= 0 && !keep[static_cast<size_t>(row)]) --row;
      beginRemoveRows(QModelIndex(), row + 1, last);
      fRows.erase(fRows.begin() + row + 1, fRows.begin() + last + 1);
      endRemoveRows();
    }

    // Walks the items and advances in fRows at each match, so matched reaches fRows.size() exactly
    // when the remaining rows appear among the items in the same order. Rows A B C against items A
    // C B stop at 2 of 3 and lead to the reset, which costs the view its selection.
    size_t matched = 0;
    for (const TRef<IInterface>& item : items)
      if (matched < fRows.size() && fRows[matched].Get() == item.Get()) ++matched;
    if (matched < fRows.size()) {
      beginResetModel();
      fRows = std::move(items);
      endResetModel();
      return;
    }
    // The check above guarantees that every remaining row is met again in items, so the two lists
    // can be merged in one pass. Items up to the one that matches the current row form a run and
    // are inserted before it; once the rows are used up, the rest goes to the end.
    size_t row = 0, next = 0;
    while (next < items.size()) {
      if (row < fRows.size() && fRows[row].Get() == items[next].Get()) {
        ++row;
        ++next;
        continue;
      }
      const size_t start = next;
      while (next < items.size() && !(row < fRows.size() && fRows[row].Get() == items[next].Get())) ++next;
      // At least 1, since the item at start has just failed to match; beginInsertRows therefore
      // gets a proper range.
      const size_t count = next - start;
      beginInsertRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row + count - 1));
      fRows.insert(fRows.begin() + static_cast<std::ptrdiff_t>(row), items.begin() + static_cast<std::ptrdiff_t>(start),
                   items.begin() + static_cast<std::ptrdiff_t>(next));
      endInsertRows();
      // Steps over the inserted rows, back to the row that was waiting for its match.
      row += count;
    }
  }

  // Notifications come in bursts; the rows are read once for all that arrived together.
  void ScheduleResync() {
    if (fResyncPending) return;
    fResyncPending = true;
    // Queued, so it runs when control is back in the event loop, after the messages being handled
    // now. With the model as context object, Qt drops the call if the model is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before Resync, so that a notification arriving while the rows are being
          // changed schedules another pass instead of being lost.
          fResyncPending = false;
          Resync();
        },
        Qt::QueuedConnection);
  }

  // The model is flat: an index under a valid parent is refused, and an index carries nothing but
  // its row and column, so its meaning depends on the current fRows.
  QModelIndex index(int iRow, int iColumn, const QModelIndex& iParent) const override {
    if (iParent.isValid() || iRow < 0 || iRow >= rowCount() || iColumn < 0 || iColumn >= columnCount())
      return QModelIndex();
    return createIndex(iRow, iColumn);
  }
  QModelIndex parent(const QModelIndex&) const override { return QModelIndex(); }
  int rowCount(const QModelIndex& iParent = QModelIndex()) const override {
    return iParent.isValid() ? 0 : static_cast<int>(fRows.size());
  }
  int columnCount(const QModelIndex& iParent = QModelIndex()) const override {
    return iParent.isValid() ? 0 : static_cast<int>(fColumns.size());
  }
  QVariant data(const QModelIndex& iIndex, int iRole) const override {
    if (!iIndex.isValid()) return QVariant();
    return fView->ItemData(ItemAt(iIndex.row()), iIndex.column(), iRole);
  }
  QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override {
    if (iOrientation == Qt::Horizontal && iRole == Qt::DisplayRole && iSection >= 0 &&
        iSection < static_cast<int>(fColumns.size()))
      return fColumns[static_cast<size_t>(iSection)];
    return QAbstractItemModel::headerData(iSection, iOrientation, iRole);
  }
  // ItemNeverHasChildren spares the view from asking for children of rows in this flat model.
  Qt::ItemFlags flags(const QModelIndex& iIndex) const override {
    if (!iIndex.isValid()) return Qt::NoItemFlags;
    return fView->ItemFlags(ItemAt(iIndex.row()), iIndex.column()) | Qt::ItemNeverHasChildren;
  }
  // The view's SetItemData does the storing; dataChanged goes out only after it has accepted the
  // value, as Qt expects of setData.
  bool setData(const QModelIndex& iIndex, const QVariant& iValue, int iRole) override {
    if (!iIndex.isValid() || !fView->SetItemData(ItemAt(iIndex.row()), iIndex.column(), iValue, iRole)) return false;
    emit dataChanged(iIndex, iIndex, {iRole});
    return true;
  }

  void ItemChanged(IInterface* iItem) {
    // Without columns the last column would be -1 and the signal would carry invalid indexes.
    if (fColumns.empty()) return;
    // Does not stop at the first match, because the same item can stand in several rows.
    for (size_t row = 0; row < fRows.size(); ++row)
      if (fRows[row].Get() == iItem)
        emit dataChanged(index(static_cast<int>(row), 0, QModelIndex()),
                         index(static_cast<int>(row), static_cast<int>(fColumns.size()) - 1, QModelIndex()));
  }

 private:
  // The usual change of a growing list with a limit (the system log): entries dropped at the
  // front, new ones added at the end. False, with nothing changed, for any other change.
  bool ResyncDroppedAndAppended(const std::vector<TRef<IInterface>>& iItems) {
    // The first item's place among the old rows tells how many were dropped. Rows A B C against
    // items B C D: dropped is 1, kept is 2, row 0 is removed and D is added as row 2. A first item
    // not found among existing rows means some other change. With no items all rows are dropped;
    // with no rows all items are added.
    size_t dropped = 0;
    if (!iItems.empty()) {
      while (dropped < fRows.size() && fRows[dropped].Get() != iItems.front().Get()) ++dropped;
      if (dropped == fRows.size() && !fRows.empty()) return false;
    } else {
      dropped = fRows.size();
    }
    const size_t kept = fRows.size() - dropped;
    // Guards the comparison below, which reads iItems up to kept. Everything is compared before
    // the first row is touched, so a false result leaves the model as it was for the general way
    // in Resync.
    if (kept > iItems.size()) return false;
    for (size_t i = 0; i < kept; ++i)
      if (fRows[dropped + i].Get() != iItems[i].Get()) return false;
    if (dropped > 0) {
      beginRemoveRows(QModelIndex(), 0, static_cast<int>(dropped) - 1);
      fRows.erase(fRows.begin(), fRows.begin() + static_cast<std::ptrdiff_t>(dropped));
      endRemoveRows();
    }
    if (iItems.size() > kept) {
      beginInsertRows(QModelIndex(), static_cast<int>(kept), static_cast<int>(iItems.size()) - 1);
      fRows.insert(fRows.end(), iItems.begin() + static_cast<std::ptrdiff_t>(kept), iItems.end());
      endInsertRows();
    }
    return true;
  }

  std::vector<TRef<IInterface>> Snapshot() const {
    std::vector<TRef<IInterface>> items;
    if (!fList) return items;
    // Held over both the count and the reads, so that the indexes used belong to the count just
    // taken.
    TListReadLock lock(fList.Get());
    const int count = fList->GetCount();
    items.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) items.push_back(fList->GetListItem(i));
    return items;
  }

  // Does nothing without an observer, as when the list is null. Ending the observation does not
  // cover messages already queued, so Detach follows, before the reference is let go.
  void StopObserving() {
    if (!fObserver) return;
    fObserver->MessageQueue()->EndObserve(fList.Get());
    fObserver->Detach();
    fObserver = nullptr;
  }

  TBaseListTreeView* fView;
  TRef<IBaseList> fList;
  // The model's own copy of the list's entries. Row numbers given to Qt refer to this copy, not to
  // the list, which may already have changed; it may be altered only between the matching begin
  // and end calls.
  std::vector<TRef<IInterface>> fRows;
  std::vector<QString> fColumns;
  TRef<TListObserver> fObserver;
  bool fResyncPending = false;
};

// ---- TBaseListProxyModel: the view's row visibility and order ------------------------------------

class TBaseListProxyModel : public QSortFilterProxyModel {
 public:
  TBaseListProxyModel(TBaseListTreeView* iView, TBaseListModel* iModel) : QSortFilterProxyModel(iView), fView(iView), fModel(iModel) {
    setSourceModel(iModel);
    // Makes the proxy filter and sort again by itself when source rows are inserted or report
    // changed data.
    setDynamicSortFilter(true);
  }
  void Refilter() { invalidateFilter(); }

 protected:
  bool filterAcceptsRow(int iSourceRow, const QModelIndex&) const override {
    return fView->IsItemVisible(fModel->ItemAt(iSourceRow));
  }
  // Both indexes belong to the source model, so their rows fit ItemAt directly. Items for which
  // CompareItems gives 0 count as equal.
  bool lessThan(const QModelIndex& iLeft, const QModelIndex& iRight) const override {
    return fView->CompareItems(fModel->ItemAt(iLeft.row()), fModel->ItemAt(iRight.row()), iLeft.column()) < 0;
  }

 private:
  TBaseListTreeView* fView;
  TBaseListModel* fModel;
};

// ---- TBaseListTreeView ---------------------------------------------------------------------------

TBaseListTreeView::TBaseListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QTreeView(iOwner), fInstance(iInstance) {
  fModel = new TBaseListModel(this);
  fProxy = new TBaseListProxyModel(this, fModel);
  // Gives the view its selection model, so the connection to selectionModel() further down must
  // come after this.
  setModel(fProxy);
  setRootIsDecorated(false);
  // Lets the view measure one row and use that height for the others, so items must not ask for
  // differing heights.
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  header()->setStretchLastSection(true);

  fPopupMenu = new QMenu(this);
  fMIDelete = fPopupMenu->addAction(QString::fromStdString(Tr("Delete")));
  fMIDelete->setShortcut(QKeySequence::Delete);
  fMIDelete->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // The shortcut works only through a widget the action belongs to; attached to the view itself,
  // Delete also works while the menu is closed. The context set above limits it to when the view
  // or one of its children has the focus.
  addAction(fMIDelete);
  connect(fMIDelete, &QAction::triggered, this, [this] {
    // The question is asked here and not in DeleteSelected, so code that calls DeleteSelected
    // directly removes without asking.
    if (fDeleteConfirmation && !ConfirmYesNo(Tr("Remove selected items?"), false, this)) return;
    DeleteSelected();
  });
  connect(fPopupMenu, &QMenu::aboutToShow, this, [this] { UpdatePopupMenu(); });
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdatePopupMenu(); });
  TBaseListTreeView::UpdatePopupMenu();
}

TBaseListTreeView::~TBaseListTreeView() {
  // The model asks this view for its cells; it goes while the view is still whole.
  setModel(nullptr);
  // The proxy goes before the model it reads from. Left to QObject's clean-up of children, both
  // would outlive this class's part of the view.
  delete fProxy;
  delete fModel;
}

void TBaseListTreeView::SetList(const TRef<IBaseList>& iList) { fModel->SetList(iList); }

TRef<IBaseList> TBaseListTreeView::GetList() const { return fModel->List(); }

void TBaseListTreeView::SetReadOnly(bool iValue) {
  fReadOnly = iValue;
  UpdatePopupMenu();
}

int TBaseListTreeView::AddColumn(const QString& iCaption, int iWidth) {
  const int column = fModel->AddColumn(iCaption);
  header()->resizeSection(column, iWidth);
  return column;
}

TRef<IInterface> TBaseListTreeView::GetListItemOfRow(const QModelIndex& iIndex) const {
  // Takes indexes of the view's own model, the proxy; one of the source model gives null. The
  // mapping is needed because filtering and sorting shift the rows: with source row 0 hidden and
  // no sorting, proxy row 0 is source row 1.
  if (!iIndex.isValid() || iIndex.model() != fProxy) return nullptr;
  const QModelIndex source = fProxy->mapToSource(iIndex);
  return source.isValid() ? fModel->ItemAt(source.row()) : nullptr;
}

TRef<IInterface> TBaseListTreeView::FocusedListItem() const { return GetListItemOfRow(currentIndex()); }

std::vector<int> TBaseListTreeView::SelectedSourceRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) {
    const QModelIndex source = fProxy->mapToSource(index);
    if (source.isValid()) rows.push_back(source.row());
  }
  // Selected rows come in no promised order; sorting gives them in the order of the model's rows.
  std::sort(rows.begin(), rows.end());
  return rows;
}

TRef<IBaseList> TBaseListTreeView::GetSelection() const {
  const TRef<IBaseList>& list = fModel->List();
  if (!list) throw EMessage("GetSelection: List is nil");
  // The shown rows can lag behind the list, so the selection is carried over as items, not as row
  // numbers. The counts see to it that an item selected once is taken once, even if the list holds
  // it twice.
  std::unordered_map<IInterface*, int> wanted;
  for (int row : SelectedSourceRows()) ++wanted[fModel->ItemAt(row).Get()];
  TRef<IBaseList> selection = list->CreateEmpty();
  if (wanted.empty()) return selection;
  TListReadLock lock(list.Get());
  const int count = list->GetCount();
  // Walks the list itself, so the result comes in list order whatever the view's sorting, with the
  // metadata of the entry found. An item that has left the list meanwhile is passed over.
  for (int i = 0; i < count; ++i) {
    TRef<IInterface> item = list->GetListItem(i);
    auto found = wanted.find(item.Get());
    if (found == wanted.end() || found->second == 0) continue;
    --found->second;
    selection->AddWithMetadata(item, list->GetListItemMetadata(i));
  }
  return selection;
}

TRef<IBaseList> TBaseListTreeView::DeleteSelected() {
  const TRef<IBaseList>& list = fModel->List();
  if (!list) throw EMessage("GetSelection: List is nil");
  std::unordered_map<IInterface*, int> wanted;
  for (int row : SelectedSourceRows()) ++wanted[fModel->ItemAt(row).Get()];
  TRef<IBaseList> removed = list->CreateEmpty();
  if (wanted.empty()) return removed;
  // The items join the returned list only once they have left the shown one: a list kind that owns
  // its items would otherwise take them over (owner and lock) while the shown list still holds them.
  std::vector<std::pair<TRef<IInterface>, TRef<IInterface>>> entries;
  // Each way out below must reach EndUpdate exactly once, hence the catch that calls it and throws
  // on.
  list->BeginUpdate();
  try {
    std::vector<int> indexes;
    for (int i = 0; i < list->GetCount(); ++i) {
      auto found = wanted.find(list->GetListItem(i).Get());
      if (found == wanted.end() || found->second == 0) continue;
      --found->second;
      indexes.push_back(i);
    }
    // Deletes from the highest index down, so the lower ones stay right: with indexes 1 and 3,
    // removing 3 first leaves entry 1 in place. Item and metadata are fetched before Delete, after
    // which the index would name another entry. What Delete refuses does not enter the result.
    for (auto index = indexes.rbegin(); index != indexes.rend(); ++index) {
      TRef<IInterface> item = list->GetListItem(*index);
      TRef<IInterface> metadata = list->GetListItemMetadata(*index);
      if (list->Delete(*index)) entries.emplace_back(item, metadata);
    }
  } catch (...) {
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
  // The entries were gathered from the end, so going through them backwards restores list order.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) removed->AddWithMetadata(entry->first, entry->second);
  // Brings the rows up to date before returning instead of waiting for the queued pass, which then
  // has nothing left to change.
  fModel->Resync();
  return removed;
}

void TBaseListTreeView::Resync() { fModel->Resync(); }

// Needed when something that IsItemVisible depends on changes outside the model, since the proxy
// notices only what the model signals.
void TBaseListTreeView::RefilterRows() { fProxy->Refilter(); }

QVariant TBaseListTreeView::ItemData(const TRef<IInterface>&, int, int) const { return QVariant(); }

bool TBaseListTreeView::IsItemVisible(const TRef<IInterface>&) const { return true; }

int TBaseListTreeView::CompareItems(const TRef<IInterface>&, const TRef<IInterface>&, int) const { return 0; }

Qt::ItemFlags TBaseListTreeView::ItemFlags(const TRef<IInterface>&, int) const {
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool TBaseListTreeView::SetItemData(const TRef<IInterface>&, int, const QVariant&, int) { return false; }

// Reads the whole list again whatever the message says. An override that knows just one item
// changed can call ItemRowsChanged instead.
void TBaseListTreeView::ProcessListMessage(const TRef<IBaseMessage>&) { fModel->ScheduleResync(); }

// Besides the repaint, the signal makes the proxy judge the visibility and sorting of these rows
// anew.
void TBaseListTreeView::ItemRowsChanged(const TRef<IInterface>& iItem) { fModel->ItemChanged(iItem.Get()); }

void TBaseListTreeView::UpdatePopupMenu() {
  fMIDelete->setVisible(!fReadOnly);
  // Disabling the action also switches off its shortcut, so the Delete key does nothing in a
  // read-only view or without a selection.
  fMIDelete->setEnabled(!fReadOnly && selectionModel() && selectionModel()->hasSelection());
}

void TBaseListTreeView::contextMenuEvent(QContextMenuEvent* iEvent) {
  UpdatePopupMenu();
  fPopupMenu->popup(iEvent->globalPos());
}

}  // namespace tarvok::gui
