// The list view over an IBaseList: its item model, the sorting and filtering proxy, and the
// observer that brings the list's changes to the GUI thread.
#include "gui/base/base_list_view.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <vector>

#include "classes/instance_object.h"
#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/natural_compare.h"
#include "platform/exceptions.h"
#include "platform/translate.h"

namespace tarvok::gui {

// Receives the list's notifications on the GUI thread and hands them to the model.
class TListObserver : public TInstanceObject {
 public:
  // iChanged is kept until Detach clears it. The model passes a callback that holds its own
  // pointer, so Detach has to come before the model is gone.
  TListObserver(const TRef<IInstanceData>& iInstance, std::function<void(const TRef<IBaseMessage>&)> iChanged)
      : TInstanceObject(iInstance), fChanged(std::move(iChanged)) {}
  // The model goes; messages still queued find nobody.
  void Detach() { fChanged = nullptr; }

 protected:
  // This queue kind is what brings the messages to the GUI thread; a TDefaultMessageQueue, as the
  // source liquidator makes, would have them handled on the dispatcher thread.
  void CreateMessageQueue() override { fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, this); }
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override {
    // Empty after Detach; calling an empty std::function would throw std::bad_function_call.
    if (fChanged) fChanged(iMessage);
  }

 private:
  std::function<void(const TRef<IBaseMessage>&)> fChanged;
};

// ---- TBaseListModel: the rows of the view, the list's entries at the top level -------------------

class TBaseListModel : public TListTreeModel {
 public:
  explicit TBaseListModel(TBaseListTreeView* iView) : TListTreeModel(iView), fView(iView) {
    // The index of the top-level rows by item follows the rows as they come and go.
    connect(this, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& iParent, int iFirst, int iLast) {
      // Only top-level rows are list entries; rows below them stay out of the index.
      if (iParent.isValid()) return;
      for (int row = iFirst; row <= iLast; ++row) {
        TListTreeNode* node = Root()->Children[static_cast<size_t>(row)].get();
        if (node->Item) fRowsOfItem.emplace(node->Item.Get(), node);
      }
    });
    // Connected to the signal before the removal, because the nodes must still be there to be
    // looked up; after it, Children no longer holds them.
    connect(this, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& iParent, int iFirst, int iLast) {
              if (iParent.isValid()) return;
              for (int row = iFirst; row <= iLast; ++row) {
                TListTreeNode* node = Root()->Children[static_cast<size_t>(row)].get();
                // One item may stand in several rows, so the entry of exactly this node is
                // searched. Erasing by the item alone would also drop the rows that stay.
                auto [from, to] = fRowsOfItem.equal_range(node->Item.Get());
                for (auto it = from; it != to; ++it)
                  if (it->second == node) {
                    fRowsOfItem.erase(it);
                    // The erased iterator must not be advanced, and a node is entered only once.
                    break;
                  }
              }
            });
  }
  ~TBaseListModel() override { StopObserving(); }

  const TRef<IBaseList>& List() const { return fList; }
  // The item of a top-level row.
  const TRef<IInterface>& ItemAt(int iRow) { return Root()->Children[static_cast<size_t>(iRow)]->Item; }
  TRef<IInterface> ItemOf(const QModelIndex& iIndex) const { return iIndex.isValid() ? Node(iIndex)->Item : nullptr; }

  void SetList(const TRef<IBaseList>& iList) {
    // Must run while fList is still the old list, since EndObserve needs it.
    StopObserving();
    // The emptied tree is also what lets SyncNodesWithList show a long new list in parts.
    Clear();
    fList = iList;
    fUpdateState = -1;
    // Observed before it is read, so that no change falls between the two.
    if (fList) {
      fObserver = MakeRef<TListObserver>(fView->fInstance,
                                         [this](const TRef<IBaseMessage>& iMessage) { fView->ProcessListMessage(iMessage); });
      fObserver->MessageQueue()->BeginObserve(fList.Get());
      Resync();
    }
  }

  // Reads the list now; the update state read with it is the one the next notification compares.
  void Resync() {
    // The state is read before the rows. A change that falls between the two leaves an older
    // number here, so its notification finds a difference and reads again; the other way round,
    // that change could be taken for already shown.
    fUpdateState = fList ? fList->GetUpdateState() : -1;
    fView->SyncNodesWithList();
  }

  // Notifications come in bursts; the rows are read once for all that arrived together, and not at
  // all when the list is in the state last shown.
  void ScheduleResync() {
    if (fResyncPending) return;
    fResyncPending = true;
    // Queued, so the read happens once control is back in the event loop, after the burst. With
    // the model as context object, Qt drops the call if the model is destroyed first.
    QMetaObject::invokeMethod(this, [this] { ScheduledResync(); }, Qt::QueuedConnection);
  }

  // Finds the rows through the index instead of searching the tree: an item that stands in three
  // top-level rows gets three NodeChanged calls, one that is not shown gets none.
  void ItemChanged(IInterface* iItem) {
    if (iItem == nullptr) return;
    // Copied first: a slot of dataChanged may change the rows.
    std::vector<TListTreeNode*> nodes;
    auto [from, to] = fRowsOfItem.equal_range(iItem);
    for (auto it = from; it != to; ++it) nodes.push_back(it->second);
    for (TListTreeNode* node : nodes) NodeChanged(node);
  }

 protected:
  QVariant NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const override {
    return fView->NodeData(iNode, iColumn, iRole);
  }
  Qt::ItemFlags NodeFlags(const TListTreeNode& iNode, int iColumn) const override {
    Qt::ItemFlags flags = fView->ItemFlags(iNode.Item, iColumn);
    // Tells Qt that it need not ask for children of this row.
    if (iNode.Children.empty()) flags |= Qt::ItemNeverHasChildren;
    return flags;
  }
  bool SetNodeData(const TListTreeNode& iNode, int iColumn, const QVariant& iValue, int iRole) override {
    return fView->SetItemData(iNode.Item, iColumn, iValue, iRole);
  }

 private:
  void ScheduledResync() {
    // Cleared before the list is read, so that a notification arriving during the read schedules
    // another pass instead of being swallowed.
    fResyncPending = false;
    if (!fList) return;
    // A thread that holds the list for writing (a search adding its results at low priority) is not
    // waited for: the rows are read a moment later.
    if (!fList->TryBeginRead()) {
      // Set again for the time of the wait: notifications that come meanwhile join this retry and
      // start no second timer.
      fResyncPending = true;
      QTimer::singleShot(2, this, [this] { ScheduledResync(); });
      return;
    }
    // Compared under the read lock just taken, which is given back before Resync reads the list
    // with locks of its own.
    const bool changed = fList->GetUpdateState() != fUpdateState;
    fList->EndRead();
    if (changed) Resync();
  }

  void StopObserving() {
    if (!fObserver) return;
    // First no new messages, then Detach for those already queued; the observer may outlive this
    // call if its queue still refers to it.
    fObserver->MessageQueue()->EndObserve(fList.Get());
    fObserver->Detach();
    fObserver = nullptr;
  }

  TBaseListTreeView* fView;
  TRef<IBaseList> fList;
  TRef<TListObserver> fObserver;
  // The list's update state as of the last Resync; -1 while there is no list.
  int32_t fUpdateState = -1;
  // True from the moment a pass is queued until it runs, including the waits for a busy list.
  bool fResyncPending = false;
  // The top-level rows of each item, so that a change of one item finds its rows at once.
  std::unordered_multimap<IInterface*, TListTreeNode*> fRowsOfItem;
};

// ---- TBaseListProxyModel: the view's row visibility and order ------------------------------------

class TBaseListProxyModel : public QSortFilterProxyModel {
 public:
  TBaseListProxyModel(TBaseListTreeView* iView, TBaseListModel* iModel) : QSortFilterProxyModel(iView), fView(iView), fModel(iModel) {
    setSourceModel(iModel);
    // Rows that the model inserts or changes later are filtered and sorted in without a further
    // call.
    setDynamicSortFilter(true);
  }
  void Refilter() { invalidateFilter(); }

 protected:
  bool filterAcceptsRow(int iSourceRow, const QModelIndex& iSourceParent) const override {
    const TListTreeNode* parent = fModel->Node(iSourceParent);
    // A row outside the parent's children is rejected, so Children is never indexed beyond its
    // end.
    if (iSourceRow < 0 || iSourceRow >= static_cast<int>(parent->Children.size())) return false;
    return fView->IsItemVisible(parent->Children[static_cast<size_t>(iSourceRow)]->Item);
  }
  bool lessThan(const QModelIndex& iLeft, const QModelIndex& iRight) const override {
    // Strictly less: for rows that compare as 0 this is false both ways, as the sort needs for
    // equal rows.
    return fView->CompareNodes(*fModel->Node(iLeft), *fModel->Node(iRight), iLeft.column()) < 0;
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
  // The view works on the proxy, so its indexes (current, selected, clicked) are proxy indexes.
  // They go through mapToSource before the model may read them, and nodes come back through
  // mapFromSource.
  setModel(fProxy);
  setRootIsDecorated(false);
  // Qt then measures one row for all, which keeps long lists quick; it holds only while every row
  // has the same height.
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
  // The shortcut works through the widget the action belongs to. Being in the popup menu alone
  // would not let the Delete key reach it while the view has the focus.
  addAction(fMIDelete);
  connect(fMIDelete, &QAction::triggered, this, [this] {
    if (fDeleteConfirmation && !ConfirmYesNo(Tr("Remove selected items?"), false, this)) return;
    DeleteSelected();
  });
  connect(fPopupMenu, &QMenu::aboutToShow, this, [this] { UpdatePopupMenu(); });
  // setModel creates the selection model, so this connection has to follow it, and another
  // setModel would leave it tied to the old one.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdatePopupMenu(); });
  TBaseListTreeView::UpdatePopupMenu();
}

TBaseListTreeView::~TBaseListTreeView() {
  // The model asks this view for its cells; it goes while the view is still whole.
  setModel(nullptr);
  // The proxy goes before the model it reads. Left to QObject, both would be deleted as children
  // only after this class's own part is gone; deleting them here also takes them off the list of
  // children.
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
  // The header has the section only once the model has the column.
  header()->resizeSection(column, iWidth);
  return column;
}

void TBaseListTreeView::SetColumn(int iColumn, const QString& iCaption, int iWidth) {
  fModel->SetColumnCaption(iColumn, iCaption);
  header()->resizeSection(iColumn, iWidth);
}

TRef<IInterface> TBaseListTreeView::GetListItemOfRow(const QModelIndex& iIndex) const {
  // mapToSource takes only the proxy's own indexes, so an index of another model gives null here.
  if (!iIndex.isValid() || iIndex.model() != fProxy) return nullptr;
  return fModel->ItemOf(fProxy->mapToSource(iIndex));
}

TRef<IInterface> TBaseListTreeView::FocusedListItem() const { return GetListItemOfRow(currentIndex()); }

std::vector<TRef<IInterface>> TBaseListTreeView::SelectedItems() const {
  std::vector<TRef<IInterface>> items;
  for (const QModelIndex& index : selectionModel()->selectedRows()) {
    const QModelIndex source = fProxy->mapToSource(index);
    const TListTreeNode* node = source.isValid() ? fModel->Node(source) : nullptr;
    // Rows below the top level and nodes of another kind are passed over. An item selected in two
    // rows comes twice, which the counting in GetSelection and DeleteSelected relies on.
    if (node != nullptr && node->Parent == fModel->Root() && node->Kind == kListItemNodeKind) items.push_back(node->Item);
  }
  return items;
}

TRef<IBaseList> TBaseListTreeView::GetSelection() const {
  const TRef<IBaseList>& list = fModel->List();
  if (!list) throw EMessage("GetSelection: List is nil");
  // How many rows of each item are selected. With the list A, B, A and both A rows selected this
  // is A: 2; the walk over the list takes entries 0 and 2, and a third A would be passed over. The
  // result is in list order, whatever order the rows were selected in.
  std::unordered_map<IInterface*, int> wanted;
  for (const TRef<IInterface>& item : SelectedItems()) ++wanted[item.Get()];
  TRef<IBaseList> selection = list->CreateEmpty();
  if (wanted.empty()) return selection;
  // Held over the count and the whole walk, so that the indexes stay valid and each item is paired
  // with its own metadata.
  TListReadLock lock(list.Get());
  const int count = list->GetCount();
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
  // Items that another view removed meanwhile are no longer in the list and are passed over.
  std::unordered_map<IInterface*, int> wanted;
  for (const TRef<IInterface>& item : SelectedItems()) ++wanted[item.Get()];
  TRef<IBaseList> removed = list->CreateEmpty();
  if (wanted.empty()) return removed;
  // The items join the returned list only once they have left the shown one: a list kind that owns
  // its items would otherwise take them over (owner and lock) while the shown list still holds them.
  std::vector<std::pair<TRef<IInterface>, TRef<IInterface>>> entries;
  // Each BeginUpdate needs its EndUpdate, so an exception passes through the catch below before it
  // goes on to the caller.
  list->BeginUpdate();
  try {
    std::vector<int> indexes;
    for (int i = 0; i < list->GetCount(); ++i) {
      auto found = wanted.find(list->GetListItem(i).Get());
      if (found == wanted.end() || found->second == 0) continue;
      --found->second;
      indexes.push_back(i);
    }
    // From the back, so that a deletion does not move the entries still to go: with indexes 1 and
    // 3, deleting 1 first would shift entry 3 to 2.
    for (auto index = indexes.rbegin(); index != indexes.rend(); ++index) {
      // Item and metadata are fetched before the deletion, after which the index means another
      // entry. The references keep both alive until they are added to the returned list.
      TRef<IInterface> item = list->GetListItem(*index);
      TRef<IInterface> metadata = list->GetListItemMetadata(*index);
      if (list->Delete(*index)) entries.emplace_back(item, metadata);
    }
  } catch (...) {
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
  // The entries were gathered from the back; walking them in reverse restores the list's order.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) removed->AddWithMetadata(entry->first, entry->second);
  // The rows are gone when this returns, without waiting for the notification. That one finds the
  // update state already shown, unless the list changed again, and reads nothing.
  fModel->Resync();
  return removed;
}

void TBaseListTreeView::Resync() { fModel->Resync(); }

void TBaseListTreeView::RefilterRows() { fProxy->Refilter(); }

QVariant TBaseListTreeView::ItemData(const TRef<IInterface>&, int, int) const { return QVariant(); }

QVariant TBaseListTreeView::NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const {
  return ItemData(iNode.Item, iColumn, iRole);
}

QString TBaseListTreeView::GetNodeDisplayText(const QModelIndex& iRow) const {
  // Without a current cell the column is -1, and the text of column 0 is taken.
  const int column = std::max(currentIndex().column(), 0);
  return iRow.sibling(iRow.row(), column).data(Qt::DisplayRole).toString();
}

bool TBaseListTreeView::IsItemVisible(const TRef<IInterface>&) const { return true; }

int TBaseListTreeView::CompareItems(const TRef<IInterface>& iItem1, const TRef<IInterface>& iItem2, int iColumn) const {
  // Sorts by the shown text, so each comparison asks ItemData twice; columns whose text does not
  // sort as their value does need a comparison of their own.
  return NaturalCompareStr(ItemData(iItem1, iColumn, Qt::DisplayRole).toString(),
                           ItemData(iItem2, iColumn, Qt::DisplayRole).toString(), false);
}

int TBaseListTreeView::CompareNodes(const TListTreeNode& iNode1, const TListTreeNode& iNode2, int iColumn) const {
  return CompareItems(iNode1.Item, iNode2.Item, iColumn);
}

// ---- IListTreeView ---------------------------------------------------------------------------------

namespace {
// A list longer than this that arrives in an empty view is shown in parts of kFillPart entries.
constexpr int kFillThreshold = 16384;
// A list of 20000 entries comes as 8192, 8192 and 3616; one of exactly 16384 is still read in one
// go.
constexpr int kFillPart = 8192;
}  // namespace

void TBaseListTreeView::SyncNodesWithList() {
  const TRef<IBaseList>& list = fModel->List();
  // fFillShown counts the entries shown so far while a fill runs and is -1 otherwise. fInFillStep
  // tells the fill's own timer from every other caller.
  if (fFillShown >= 0) {
    if (fInFillStep && list && AppendFillPart(list)) return;
    // Anything but the next part (a change of the list, a sync asked for) reads the whole list.
    EndFill();
  }
  // Only an empty view is filled in parts; rows already there are matched with the list as a
  // whole.
  if (list && fModel->Root()->Children.empty() && StartFill(list)) return;
  SyncTreeNodesWithList(*fModel, *this, fModel->Root(), list);
}

bool TBaseListTreeView::StartFill(const TRef<IBaseList>& iList) {
  {
    TListReadLock lock(iList.Get());
    if (iList->GetCount() <= kFillThreshold) return false;
    // Taken under the same lock as the count. Each part compares it, so that the parts together
    // show one state of the list.
    fFillState = iList->GetUpdateState();
  }
  fFillShown = 0;
  // Makes timers left over from an earlier fill recognisable as stale.
  ++fFillGeneration;
  // False if the list changed after the lock above was given up; the caller then reads it whole.
  if (AppendFillPart(iList)) return true;
  EndFill();
  return false;
}

bool TBaseListTreeView::AppendFillPart(const TRef<IBaseList>& iList) {
  std::vector<TRef<IInterface>> items, metadata;
  int count = 0;
  {
    TListReadLock lock(iList.Get());
    count = iList->GetCount();
    // A changed list ends the fill: the rows shown so far may no longer match its first entries.
    if (iList->GetUpdateState() != fFillState || fFillShown > count) return false;
    const int end = std::min(count, fFillShown + kFillPart);
    items.reserve(static_cast<size_t>(end - fFillShown));
    metadata.reserve(static_cast<size_t>(end - fFillShown));
    // Only copied under the lock; the rows are inserted after it is released, so that the slots
    // this sets off do not run while the list is locked.
    for (int i = fFillShown; i < end; ++i) {
      items.push_back(iList->GetListItem(i));
      metadata.push_back(iList->GetListItemMetadata(i));
    }
  }
  TListTreeNode* root = fModel->Root();
  BeginSync();
  try {
    // Appended in list order; sorting and hiding are the proxy's work. The index i counts within
    // this part, not within the list.
    fModel->InsertNodes(root, static_cast<int>(root->Children.size()), static_cast<int>(items.size()),
                        [&](TListTreeNode& iNode, int i) {
                          const auto k = static_cast<size_t>(i);
                          InitListItemNode(&iNode, items[k], metadata[k]);
                        });
  } catch (...) {
    EndSync();
    throw;
  }
  EndSync();
  // Advanced only after the insertion succeeded, so it always names the next entry to read.
  fFillShown += static_cast<int>(items.size());
  if (fFillShown < count)
    ScheduleFillPart();
  else
    EndFill();
  return true;
}

void TBaseListTreeView::ScheduleFillPart() {
  const uint64_t fill = fFillGeneration;
  // A timer of 0 ms fires once the waiting events are handled, so the window can paint and take
  // input between two parts.
  QTimer::singleShot(0, this, [this, fill] {
    // The fill was ended, or ended and replaced by a new one, after this timer was started.
    if (fill != fFillGeneration || fFillShown < 0) return;
    fInFillStep = true;
    try {
      // Goes through the model, which records the update state first; if the list changed
      // meanwhile, the full read that follows counts as showing that state.
      Resync();
    } catch (const std::exception& e) {
      // Logged here, as an exception must not travel out into Qt's event loop.
      Trace("Filling a list view: %s", e.what());
    }
    fInFillStep = false;
  });
}

void TBaseListTreeView::EndFill() {
  fFillShown = -1;
  // A part already scheduled compares this number and does nothing.
  ++fFillGeneration;
}

// A count rather than a flag, so that one sync may run inside another.
void TBaseListTreeView::BeginSync() { ++fSyncDepth; }

void TBaseListTreeView::EndSync() { --fSyncDepth; }

TRef<IInterface> TBaseListTreeView::GetListItemOfNode(TListTreeNode* iNode) { return iNode ? iNode->Item : nullptr; }

void TBaseListTreeView::InitListItemNode(TListTreeNode* iNode, const TRef<IInterface>& iItem,
                                         const TRef<IInterface>& iMetadata) {
  // The kind marks the node as a list entry; SelectedItems and IsItemNode go by it.
  iNode->Kind = kListItemNodeKind;
  iNode->Item = iItem;
  iNode->Metadata = iMetadata;
}

void TBaseListTreeView::SetNodeMetadata(TListTreeNode* iNode, const TRef<IInterface>& iMetadata) {
  iNode->Metadata = iMetadata;
}

bool TBaseListTreeView::IsSorted() { return isSortingEnabled() && header()->sortIndicatorSection() >= 0; }

bool TBaseListTreeView::IsItemNode(TListTreeNode* iNode) { return iNode && iNode->Kind == kListItemNodeKind; }

bool TBaseListTreeView::IsNodeSelected(TListTreeNode* iNode) {
  const QModelIndex index = fProxy->mapFromSource(fModel->IndexOf(iNode));
  // A row hidden by the filter has no proxy index and counts as not selected.
  return index.isValid() && selectionModel()->isSelected(index);
}

void TBaseListTreeView::SelectNode(TListTreeNode* iNode) {
  const QModelIndex index = fProxy->mapFromSource(fModel->IndexOf(iNode));
  // Adds the whole row to the selection and leaves the rows already selected alone.
  if (index.isValid()) selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

TListTreeNode* TBaseListTreeView::FocusedNode() {
  const QModelIndex source = fProxy->mapToSource(currentIndex());
  return source.isValid() ? fModel->Node(source) : nullptr;
}

void TBaseListTreeView::FocusNode(TListTreeNode* iNode) {
  const QModelIndex index = fProxy->mapFromSource(fModel->IndexOf(iNode));
  // NoUpdate moves only the current row; the default would change the selection with it.
  if (index.isValid()) selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

TListTreeModel* TBaseListTreeView::TreeModel() const { return fModel; }

Qt::ItemFlags TBaseListTreeView::ItemFlags(const TRef<IInterface>&, int) const {
  // No editable flag, in keeping with SetItemData below, which refuses every value.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool TBaseListTreeView::SetItemData(const TRef<IInterface>&, int, const QVariant&, int) { return false; }

// What the message says is not looked at; the comparison of update states decides whether the rows
// are read.
void TBaseListTreeView::ProcessListMessage(const TRef<IBaseMessage>&) { fModel->ScheduleResync(); }

void TBaseListTreeView::ItemRowsChanged(const TRef<IInterface>& iItem) { fModel->ItemChanged(iItem.Get()); }

void TBaseListTreeView::UpdatePopupMenu() {
  fMIDelete->setVisible(!fReadOnly);
  // Disabling matters besides hiding, since a disabled action does not answer its shortcut either.
  fMIDelete->setEnabled(!fReadOnly && selectionModel() && selectionModel()->hasSelection());
}

void TBaseListTreeView::contextMenuEvent(QContextMenuEvent* iEvent) {
  UpdatePopupMenu();
  // Returns at once, unlike exec; a chosen entry arrives through its triggered signal.
  fPopupMenu->popup(iEvent->globalPos());
}

}  // namespace tarvok::gui
