// The event list view: its cells, check boxes, sort order and the deletion of selected events.
#include "gui/events/event_list_view.h"

#include <QAction>
#include <QHeaderView>

#include "gui/base/message_dialogs.h"
#include "gui/base/natural_compare.h"
#include "gui/base/translated_text.h"
#include "platform/datetime_format.h"

namespace tarvok::gui {

namespace {

// "ddddd, tt" of a time; nothing for none (the next execution's -1, the last execution's 0).
QString EventTimeText(TDateTime iValue) {
  if (iValue <= 0) return QString();
  return QString::fromStdString(FormatDateTime("ddddd, tt", iValue));
}

// Any column other than colNextExecution yields the last execution, so callers must pass one of
// the two time columns, as ItemData and CompareItems do.
TDateTime EventColumnTime(const TRef<IEventListItem>& iEvent, int iColumn) {
  return iColumn == TEventListView::colNextExecution ? iEvent->GetNextExecution() : iEvent->GetLastExecution();
}

}  // namespace

// The read lock spans the whole loop so that the count and the items read by index belong to the
// same state of the list. Titles "Jingle" and "" with the caption "Stop" for the second give
// "Jingle, Stop"; a null list gives an empty text.
std::string ActionListSummary(const TRef<IActionList>& iList) {
  std::string summary;
  if (!iList) return summary;
  TListReadLock lock(iList.Get());
  for (int i = 0; i < iList->GetCount(); ++i) {
    TRef<IAction> action = iList->GetItem(i);
    if (!action) continue;
    std::string title = action->GetTitle();
    if (title.empty()) title = action->GetCaption();
    if (!summary.empty()) summary += ", ";
    summary += title;
  }
  return summary;
}

TEventListView::TEventListView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TPersistentListTreeView(iOwner, iInstance) {
  setObjectName("EventListView");
  // The columns must be added in the order of TColumn, since the enumerators serve as column
  // indexes everywhere else in this class.
  AddColumn(TrQ("Next Execution"), 144);
  AddColumn(TrQ("Last Execution"), 120);
  AddColumn(TrQ("Description"), 150);
  AddColumn(TrQ("Actions"), 150);
  header()->setStretchLastSection(true);
  header()->setSortIndicatorShown(true);
  setSortingEnabled(true);
  // Ascending order puts events without a next execution at the top, because their -1 is below
  // every real time.
  sortByColumn(colNextExecution, Qt::AscendingOrder);
  // The popup's Delete asks as the scheduler's Delete button does.
  disconnect(fMIDelete, &QAction::triggered, this, nullptr);
  connect(fMIDelete, &QAction::triggered, this, [this] { DeleteSelectedEvents(); });
}

void TEventListView::SetEventList(const TRef<IEventList>& iList) {
  fEventList = iList;
  SetList(TRef<IBaseList>(iList.Get()));
}

TRef<IEventListItem> TEventListView::EventOfNode(TListTreeNode* iNode) const {
  return iNode ? Supports<IEventListItem>(iNode->Item) : nullptr;
}

TRef<IEventListItem> TEventListView::EventOfRow(const QModelIndex& iRow) const {
  return Supports<IEventListItem>(GetListItemOfRow(iRow));
}

// One lock covers both the reading of the selected indexes and the access by index, so the list
// cannot change in between and make an index point at another event. The returned references stay
// valid after the lock is gone.
std::vector<TRef<IEventListItem>> TEventListView::SelectedEvents() const {
  std::vector<TRef<IEventListItem>> events;
  if (!fEventList) return events;
  TListReadLock lock(fEventList.Get());
  for (int index : SelectedListIndexes())
    if (TRef<IEventListItem> event = fEventList->GetItem(index)) events.push_back(event);
  return events;
}

void TEventListView::FocusEvent(const TRef<IEventListItem>& iEvent) {
  // The resync comes first because an event just added may not have a row yet, and only an
  // existing row can be selected. A null event still refreshes the view but leaves selection and
  // focus alone.
  Resync();
  if (!iEvent) return;
  SelectItems({TRef<IInterface>(iEvent.Get())});
  if (currentIndex().isValid()) scrollTo(currentIndex());
  setFocus();
}

bool TEventListView::DeleteSelectedEvents() {
  if (ReadOnly() || !selectionModel() || !selectionModel()->hasSelection()) return false;
  if (!ConfirmYesNo(Tr("Delete selected events?"), false, this)) return false;
  return RunGuarded([this] { DeleteSelected(); }, this);
}

QVariant TEventListView::ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const {
  TRef<IEventListItem> event = Supports<IEventListItem>(iItem);
  if (!event) return QVariant();
  if (iRole == Qt::CheckStateRole) {
    // Qt draws a check box wherever this role returns a valid value, so the invalid QVariant keeps
    // the other columns free of one.
    if (iColumn != colNextExecution) return QVariant();
    return event->GetEnabled() ? Qt::Checked : Qt::Unchecked;
  }
  if (iRole != Qt::DisplayRole) return QVariant();
  switch (iColumn) {
    case colNextExecution:
    case colLastExecution:
      return EventTimeText(EventColumnTime(event, iColumn));
    case colDescription:
      return QString::fromStdString(event->GetDescription());
    case colActions:
      return QString::fromStdString(ActionListSummary(event->GetActions()));
    default:
      return QVariant();
  }
}

Qt::ItemFlags TEventListView::ItemFlags(const TRef<IInterface>& iItem, int iColumn) const {
  Qt::ItemFlags flags = TPersistentListTreeView::ItemFlags(iItem, iColumn);
  // In a read-only view the box still shows the state, since ItemData returns it regardless, but
  // it lacks this flag and cannot be clicked.
  if (iColumn == colNextExecution && !ReadOnly()) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

bool TEventListView::SetItemData(const TRef<IInterface>& iItem, int iColumn, const QVariant& iValue, int iRole) {
  TRef<IEventListItem> event = Supports<IEventListItem>(iItem);
  // The conditions of ItemFlags are checked again, because setting data through the model does not
  // by itself consult the flags.
  if (!event || iColumn != colNextExecution || iRole != Qt::CheckStateRole || ReadOnly()) return false;
  // Only Qt::Checked enables the event; unchecked and partially checked both disable it.
  return RunGuarded([&] { event->SetEnabled(iValue.toInt() == Qt::Checked); }, this);
}

int TEventListView::CompareItems(const TRef<IInterface>& iItem1, const TRef<IInterface>& iItem2, int iColumn) const {
  TRef<IEventListItem> event1 = Supports<IEventListItem>(iItem1);
  TRef<IEventListItem> event2 = Supports<IEventListItem>(iItem2);
  // Items that are not events have no times or texts to compare here, so the base class orders
  // them.
  if (!event1 || !event2) return TPersistentListTreeView::CompareItems(iItem1, iItem2, iColumn);
  if (iColumn == colNextExecution || iColumn == colLastExecution) {
    // None (-1 or 0) sorts below every real time.
    const TDateTime time1 = EventColumnTime(event1, iColumn);
    const TDateTime time2 = EventColumnTime(event2, iColumn);
    return time1 < time2 ? -1 : (time1 > time2 ? 1 : 0);
  }
  // Texts are compared as displayed, so the Actions column sorts by its joined summary. That
  // summary is rebuilt for both events on each comparison, taking the read lock of each action
  // list in turn.
  return NaturalCompareStr(ItemData(iItem1, iColumn, Qt::DisplayRole).toString(),
                           ItemData(iItem2, iColumn, Qt::DisplayRole).toString(), false);
}

}  // namespace tarvok::gui
