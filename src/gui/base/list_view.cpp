// The observable, persistent and configuration object list views, their clipboard and dragging.
#include "gui/base/list_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "classes/config_object.h"
#include "classes/log_hooks.h"
#include "classes/sxml.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/base/tree_colors.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok::gui {

namespace {

// A function-local static is constructed on the first call, so the hook can be set from other
// files during their static initialization as well. It starts out as an empty function, which
// tests as false and leaves the system clipboard in use.
TClipboardSetHook& ClipboardSetHook() {
  static TClipboardSetHook hook;
  return hook;
}

// The system clipboard has no "open" step that can fail; what can fail is taking the data (another
// X client keeps the selection). That is reported as the clipboard being busy.
int PutOnClipboard(QMimeData* iData) {
  // The hook's bool becomes the same codes as on the system path, so callers and their error texts
  // behave alike with and without a hook.
  if (ClipboardSetHook()) return ClipboardSetHook()(iData) ? 0 : EBUSY;
  // The formats are read before setMimeData, which takes ownership of iData; the pointer must not
  // be used after that call.
  const QStringList formats = iData->formats();
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setMimeData(iData);
  // setMimeData reports no result, so success is judged by reading the clipboard back and looking
  // for the first format that was put there. Data without a format cannot be confirmed and counts
  // as busy.
  const QMimeData* held = clipboard->mimeData();
  return held != nullptr && !formats.isEmpty() && held->hasFormat(formats.first()) ? 0 : EBUSY;
}

std::string ClipboardErrorText(int iError) { return Format(Tr("Cannot open clipboard: error %d"), iError); }

}  // namespace

// Lower case first, then each blank becomes a hyphen: "Tarvok Cue List" gives
// "application/x-tarvok-cue-list". Copying, pasting and dragging all derive the type here, so a
// change makes data already on a clipboard unreadable to the new program.
QString ListMimeType(const std::string& iClipboardFormatName) {
  QString name = QString::fromUtf8(iClipboardFormatName).toLower();
  name.replace(' ', '-');
  return "application/x-" + name;
}

QMimeData* NewListMimeData(const QString& iMimeType, const std::string& iXML) {
  auto* data = new QMimeData();
  data->setData(iMimeType, QByteArray::fromStdString(iXML));
  data->setText(QString::fromUtf8(iXML));
  return data;
}

bool SetClipboardMimeData(QMimeData* iData) { return PutOnClipboard(iData) == 0; }

void SetClipboardSetHook(TClipboardSetHook iHook) { ClipboardSetHook() = std::move(iHook); }

void InstallListClipboardWriter() {
  SetListClipboardWriter([](const std::string& iFormatName, const std::string& iText) {
    // Both strings are captured by value because the queued call may run after the caller's
    // references are gone. The QMimeData is created inside, so it comes into being on the thread
    // that uses the clipboard.
    auto put = [iFormatName, iText] { return PutOnClipboard(NewListMimeData(ListMimeType(iFormatName), iText)); };
    if (QThread::currentThread() == qApp->thread()) {
      // On the GUI thread the caller is still waiting, so the failure can go straight back to it
      // as an exception.
      if (int error = put()) throw EMessage(ClipboardErrorText(error));
      return;
    }
    // Only the GUI thread may touch the clipboard, and waiting for it here could deadlock with a GUI
    // thread that waits for this one; a failure there goes to the system log.
    RunOnGuiThread([put] {
      if (int error = put()) SystemLog(lcError, ClipboardErrorText(error));
    });
  });
}

// ---- TObservableListTreeView ---------------------------------------------------------------------

void TObservableListTreeView::ProcessListMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseListTreeView::ProcessListMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  const bool itemChange = type == fListItemChangeMessage;
  // The first data value of either message is the item's identifier; a message without it names no
  // item and is passed over.
  if ((!itemChange && type != fMetadataChangeMessage) || iMessage->GetDataCount() < 1) return;
  if (!Supports<IObservableList>(GetList())) return;
  // The identifier is queued rather than the item: an item that has left the list by the time of
  // the flush is then not found and drops out by itself.
  fPendingItemChanges.emplace_back(iMessage->GetData(0).AsInt64(), itemChange);
  // One flush serves the whole queue. A thousand messages arriving before it runs add a thousand
  // entries but schedule a single call.
  if (!fItemFlushPending) ScheduleItemFlush(-1);
}

// A negative delay queues the flush for the next turn of the event loop, any other value waits
// that many milliseconds. Both forms pass the view as context object, so a flush still pending
// when the view is destroyed is not run.
void TObservableListTreeView::ScheduleItemFlush(int iDelayMs) {
  fItemFlushPending = true;
  const auto flush = [this] {
    // The flush is called from the event loop, which Qt does not let exceptions pass through, so
    // errors end here as a trace line.
    try {
      FlushItemChanges();
    } catch (const std::exception& e) {
      Trace("Item changes of a list view: %s", e.what());
    }
  };
  if (iDelayMs < 0)
    QMetaObject::invokeMethod(this, flush, Qt::QueuedConnection);
  else
    QTimer::singleShot(iDelayMs, this, flush);
}

void TObservableListTreeView::FlushItemChanges() {
  // Cleared before anything else, so that the retry below and messages arriving during the
  // handlers can schedule a flush again. Left set, it would keep ProcessListMessage from ever
  // scheduling another.
  fItemFlushPending = false;
  TRef<IObservableList> list = Supports<IObservableList>(GetList());
  if (!list || fPendingItemChanges.empty()) {
    fPendingItemChanges.clear();
    return;
  }
  // A thread that holds the list for writing (a search adding its results at low priority) is not
  // waited for: the changes are taken up again a moment later.
  constexpr int kRetryMs = 2;
  // The queue is left untouched on this path, so the retry handles the old changes together with
  // those that arrive in the meantime.
  if (!list->TryBeginRead()) {
    ScheduleItemFlush(kRetryMs);
    return;
  }
  // Each item once per kind, in the order its first change arrived; found through the list's
  // identifier index.
  std::vector<std::pair<TRef<IInterface>, bool>> changed;
  try {
    // Item and metadata changes are told apart: item changes for 7, 7 and 9 and a metadata change
    // for 7 end up as item 7, item 9 and metadata 7.
    std::unordered_set<TObjectID> seenItems, seenMetadata;
    for (const auto& [id, itemChange] : fPendingItemChanges) {
      if (!(itemChange ? seenItems : seenMetadata).insert(id).second) continue;
      if (TRef<IObservable> item = list->FindByID(id)) changed.emplace_back(TRef<IInterface>(item.Get()), itemChange);
    }
  } catch (...) {
    // The read lock must be given back on this path too, or writers would wait for good. The queue
    // is emptied so that an identifier whose lookup throws does not fail again in each later
    // flush.
    list->EndRead();
    fPendingItemChanges.clear();
    throw;
  }
  // The lock goes before the handlers run, so they may take their time or lock the list
  // themselves; the references in changed keep the items alive. The queue is emptied beforehand as
  // well, so changes reported during the handlers are kept for the next flush.
  list->EndRead();
  fPendingItemChanges.clear();
  for (const auto& [item, itemChange] : changed) {
    if (itemChange)
      ItemChanged(item);
    else
      ItemMetadataChanged(item);
  }
}

void TObservableListTreeView::ItemChanged(const TRef<IInterface>& iItem) { ItemRowsChanged(iItem); }

// ---- TPersistentListTreeView ---------------------------------------------------------------------

TPersistentListTreeView::TPersistentListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TObservableListTreeView(iOwner, iInstance) {
  setDragEnabled(true);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDropIndicatorShown(false);  // this view draws its own drop mark

  fMICopy = new QAction(TrQ("Copy"), this);
  fMICopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  fMICut = new QAction(TrQ("Cut"), this);
  fMICut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
  fMIPaste = new QAction(TrQ("Paste"), this);
  fMIPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
  // The new commands go above the entries the base class put into the menu, with a separator
  // between. For an empty menu first is null, and Qt then appends instead.
  QAction* first = fPopupMenu->actions().isEmpty() ? nullptr : fPopupMenu->actions().first();
  fPopupMenu->insertActions(first, {fMICopy, fMICut, fMIPaste});
  fPopupMenu->insertSeparator(first);
  for (QAction* action : {fMICopy, fMICut, fMIPaste}) {
    // The shortcuts answer only while this view or a child of it has the focus, so several list
    // views in one window do not compete for Ctrl+C. For this the actions must belong to the view
    // itself, not just to its popup menu.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(action);
  }
  connect(fMICopy, &QAction::triggered, this, [this] { Copy(); });
  connect(fMICut, &QAction::triggered, this, [this] { Cut(); });
  connect(fMIPaste, &QAction::triggered, this, [this] { Paste(); });
  // Whether Paste is possible depends on the clipboard, which other programs change too, so the
  // menu follows its signal and not just the selection.
  fClipboardChanged =
      connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { UpdatePopupMenu(); });
  UpdatePopupMenu();
}

TPersistentListTreeView::~TPersistentListTreeView() { disconnect(fClipboardChanged); }

TRef<IPersistentList> TPersistentListTreeView::GetPersistentList() const { return Supports<IPersistentList>(GetList()); }

// The empty string stands for "no usable list kind"; UpdatePopupMenu and startDrag test for it
// before doing anything with a format.
QString TPersistentListTreeView::MimeType() const {
  TRef<IPersistentList> list = GetPersistentList();
  return list ? ListMimeType(list->GetClipboardFormatName()) : QString();
}

// Each item is marked as draggable here; whether a drag really begins is decided per selection by
// CanStartDrag.
Qt::ItemFlags TPersistentListTreeView::ItemFlags(const TRef<IInterface>& iItem, int iColumn) const {
  return TObservableListTreeView::ItemFlags(iItem, iColumn) | Qt::ItemIsDragEnabled;
}

void TPersistentListTreeView::UpdatePopupMenu() {
  TObservableListTreeView::UpdatePopupMenu();
  const bool selected = selectionModel() != nullptr && selectionModel()->hasSelection();
  const QString mimeType = MimeType();
  const bool known = !mimeType.isEmpty();
  fMICopy->setEnabled(selected && known);
  fMICut->setVisible(!ReadOnly());
  fMICut->setEnabled(!ReadOnly() && selected && known);
  fMIPaste->setVisible(!ReadOnly());
  // The clipboard is asked only when Paste could be offered at all. In the other cases data stays
  // null, which disables Paste below.
  const QMimeData* data = known && !ReadOnly() ? QGuiApplication::clipboard()->mimeData() : nullptr;
  fMIPaste->setEnabled(data != nullptr && data->hasFormat(mimeType));
}

std::vector<int> TPersistentListTreeView::SelectedListIndexes() const {
  std::vector<int> indexes;
  TRef<IBaseList> list = GetList();
  if (!list || !selectionModel()) return indexes;
  // Selected items are counted per pointer, since the same item may stand in the list more than
  // once. With both rows of an item at 0 and 3 selected its count is 2, and both indexes are
  // returned.
  std::unordered_map<IInterface*, int> wanted;
  for (const QModelIndex& row : selectionModel()->selectedRows())
    if (TRef<IInterface> item = GetListItemOfRow(row)) ++wanted[item.Get()];
  if (wanted.empty()) return indexes;
  TListReadLock lock(list.Get());
  const int count = list->GetCount();
  // Walking the list and not the selection gives ascending indexes whatever order the rows were
  // selected in. MoveSelection relies on this when it deletes from the back.
  for (int i = 0; i < count; ++i) {
    auto found = wanted.find(list->GetListItem(i).Get());
    if (found == wanted.end() || found->second == 0) continue;
    --found->second;
    indexes.push_back(i);
  }
  return indexes;
}

TRef<IPersistentList> TPersistentListTreeView::SelectionCopy() const {
  TRef<IPersistentList> list = GetPersistentList();
  if (!list) return nullptr;
  // Copies, not the items themselves: a list of this kind may own its items, and would take them
  // over from the shown list.
  TRef<IPersistentList> copy = Supports<IPersistentList>(list->CreateEmpty());
  // The lock spans both finding the indexes and reading the items, so no writer can shift the list
  // in between. SelectedListIndexes takes the read lock again inside it, so the lock has to allow
  // nested reading by one thread.
  TListReadLock lock(list.Get());
  for (int index : SelectedListIndexes()) {
    // An item that cannot be serialized has no Clone and is left out, so the copy may hold fewer
    // items than are selected, or none. Copy and Cut therefore test the count of the copy.
    TRef<ISerializable> item = Supports<ISerializable>(list->GetListItem(index));
    if (item) copy->AddWithMetadata(TRef<IInterface>(item->Clone().Get()), list->GetListItemMetadata(index));
  }
  return copy;
}

// Rows are matched by item pointer, not by content, so callers must pass the very objects the list
// holds. The model has to show them already, which is why callers run Resync first. If no row
// matches, the selection ends up empty.
void TPersistentListTreeView::SelectItems(const std::vector<TRef<IInterface>>& iItems) {
  std::unordered_set<IInterface*> wanted;
  for (const TRef<IInterface>& item : iItems) wanted.insert(item.Get());
  QItemSelection selection;
  QModelIndex first;
  // Each selected range spans the row from its first to its last column; max keeps the column at 0
  // for a model without columns.
  const int lastColumn = std::max(0, model()->columnCount() - 1);
  for (int row = 0; row < model()->rowCount(); ++row) {
    const QModelIndex index = model()->index(row, 0);
    if (!wanted.contains(GetListItemOfRow(index).Get())) continue;
    selection.select(index, model()->index(row, lastColumn));
    if (!first.isValid()) first = index;
  }
  // NoUpdate moves the focus without touching the selection, which the next call then replaces as
  // a whole.
  if (first.isValid()) selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// SetClipboardMimeData returns just a bool, so the text is built from EBUSY, the one failure code
// PutOnClipboard has.
void TPersistentListTreeView::ShowClipboardError() {
  MessageDialogEx(ClipboardErrorText(EBUSY), TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, this);
}

bool TPersistentListTreeView::CopyToClipboard(const TRef<IPersistentList>& iList) {
  return SetClipboardMimeData(NewListMimeData(MimeType(), iList->GetXML(true)));
}

void TPersistentListTreeView::Copy() {
  RunGuarded(
      [this] {
        TRef<IPersistentList> copy = SelectionCopy();
        // An empty copy would replace useful clipboard content with an empty list, so the
        // clipboard is left as it is.
        if (!copy || copy->GetCount() == 0) return;
        if (!CopyToClipboard(copy)) ShowClipboardError();
      },
      this);
}

void TPersistentListTreeView::Cut() {
  // The menu hides Cut on a read-only view, but this method is public and has to refuse by itself
  // too. Paste does the same.
  if (ReadOnly()) return;
  RunGuarded(
      [this] {
        TRef<IPersistentList> copy = SelectionCopy();
        if (!copy || copy->GetCount() == 0) return;
        // The items go only once the clipboard holds them, so a failing clipboard loses nothing.
        if (!CopyToClipboard(copy)) {
          ShowClipboardError();
          return;
        }
        DeleteSelected();
      },
      this);
}

TRef<IPersistentList> TPersistentListTreeView::GetClipboardList(const QMimeData* iData) {
  TRef<IPersistentList> list = GetPersistentList();
  const QString mimeType = MimeType();
  // Null data is tested before its formats are asked for. This check is also what keeps plain text
  // out: data without the list kind's own type gives null, and Paste then does nothing.
  if (!list || iData == nullptr || !iData->hasFormat(mimeType)) return nullptr;
  TRef<ISXMLDocument> document = CreateXMLDocFromXML(iData->data(mimeType).toStdString());
  TRef<ISXMLNode> root = document->GetDocumentElement();
  if (!root) return nullptr;
  // Loaded into a list of its own, so that bad data leaves the shown list as it was.
  TRef<IPersistentList> pasted = Supports<IPersistentList>(list->CreateEmpty());
  pasted->LoadFromXML(root);
  return pasted;
}

void TPersistentListTreeView::Paste() {
  if (ReadOnly()) return;
  RunGuarded(
      [this] {
        TRef<IBaseList> list = GetList();
        TRef<IPersistentList> pasted = GetClipboardList(QGuiApplication::clipboard()->mimeData());
        int index = 0;
        // New items go before the current row: with the focus on the item at index 2 they start at
        // 2 and that item moves behind them. Without a current row they go to the end.
        if (!pasted || !GetInsertionPoint(currentIndex(), TDropMode::Above, index)) return;
        std::vector<TRef<IInterface>> items;
        // References to the items are gathered before the insertion, because SelectItems later
        // needs them to find the new rows.
        for (int i = 0; i < pasted->GetCount(); ++i) items.push_back(pasted->GetListItem(i));
        list->InsertList(index, TRef<IBaseList>(pasted.Get()), true);
        ListItemChanged(list);
        Resync();
        SelectItems(items);
      },
      this);
}

// The index comes from the item's place in the list, not from the row number. In a list of five, a
// row showing the item at index 2 gives 2 for Above and OnNode and 3 for Below; no row, or an item
// no longer in the list, gives 5.
bool TPersistentListTreeView::GetInsertionPoint(const QModelIndex& iRow, TDropMode iMode, int& oIndex) const {
  TRef<IBaseList> list = GetList();
  if (!list) return false;
  TRef<IInterface> item = GetListItemOfRow(iRow);
  const int index = item ? list->IndexOf(item) : -1;
  if (index < 0)
    oIndex = list->GetCount();
  else
    oIndex = iMode == TDropMode::Below ? index + 1 : index;
  return true;
}

bool TPersistentListTreeView::HasDragData(const TGUID& iGUID) {
  TRef<IPersistentList> list = GetPersistentList();
  return list && list->GetGUID() == iGUID;
}

TRef<IPersistentList> TPersistentListTreeView::GetDragData(const TGUID& iGUID) {
  if (!HasDragData(iGUID)) throw EMessage("Invalid drag data requested");
  return SelectionCopy();
}

// All rows here are items of the one shown list, so the answer is 0 or -1. The pointers are
// compared as IInterface to test whether both mean the same object.
int TPersistentListTreeView::GetDragDataLevel(const TRef<IBaseList>& iParent) {
  TRef<IBaseList> list = GetList();
  if (!list || !iParent || SelectedListIndexes().empty()) return -1;
  return static_cast<IInterface*>(list.Get()) == static_cast<IInterface*>(iParent.Get()) ? 0 : -1;
}

bool TPersistentListTreeView::CanStartDrag() const {
  return selectionModel() != nullptr && selectionModel()->hasSelection();
}

bool TPersistentListTreeView::DragOver(QObject* iSource, const QModelIndex& iRow) {
  if (ReadOnly() || !GetList()) return false;
  // A drag within the view is refused over its own selected rows, as the selection cannot be
  // placed relative to itself. The empty area below the rows is accepted and means the end of the
  // list.
  if (iSource == this)
    return !(iRow.isValid() && selectionModel()->isRowSelected(iRow.row(), iRow.parent()));
  // The cast reaches sideways from the widget to the interface it may also implement. For a drag
  // from another program Qt gives a null source, the cast yields null and the drop is refused.
  auto* source = dynamic_cast<IPersistentListDragSource*>(iSource);
  TRef<IPersistentList> list = GetPersistentList();
  return source != nullptr && list && source->HasDragData(list->GetGUID());
}

void TPersistentListTreeView::DragDrop(QObject* iSource, const QModelIndex& iRow, TDropMode iMode) {
  int index = 0;
  if (ReadOnly() || !GetInsertionPoint(iRow, iMode, index)) return;
  if (iSource == this) {
    MoveSelection(index);
    return;
  }
  auto* source = dynamic_cast<IPersistentListDragSource*>(iSource);
  TRef<IPersistentList> list = GetPersistentList();
  // The conditions of DragOver are checked again because this method can be called directly. The
  // source is asked with the GUID of the target list, so that both lists are of the same kind.
  if (source == nullptr || !list || !source->HasDragData(list->GetGUID())) return;
  InsertDragData(source->GetDragData(list->GetGUID()), index, iMode);
}

// The insertion works on a clone, so iDragged and its items stay out of the shown list. The drop
// mode has already gone into iIndex and is there for overrides.
void TPersistentListTreeView::InsertDragData(const TRef<IPersistentList>& iDragged, int iIndex, TDropMode) {
  TRef<IPersistentList> copies = iDragged->CloneList();
  std::vector<TRef<IInterface>> items;
  for (int i = 0; i < copies->GetCount(); ++i) items.push_back(copies->GetListItem(i));
  GetList()->InsertList(iIndex, TRef<IBaseList>(copies.Get()), true);
  Resync();
  SelectItems(items);
}

// Moves the selection by deleting and reinserting it. Since deletions shift indexes, the target is
// remembered as a neighbouring item and looked up again afterwards. In A B C D E with B and D
// selected and iIndex 4, E is that neighbour: after the deletions A C E remain, E is at 2, and the
// result is A C B D E.
void TPersistentListTreeView::MoveSelection(int iIndex) {
  TRef<IBaseList> list = GetList();
  const std::vector<int> selected = SelectedListIndexes();
  if (selected.empty()) return;
  std::vector<TRef<IInterface>> moved;
  // BeginUpdate and EndUpdate must stay paired, hence the EndUpdate in the catch block as well; an
  // update left open would outlast the failed move.
  list->BeginUpdate();
  try {
    const int count = list->GetCount();
    // The drop lands before the item at the insertion point; when that item moves itself, after
    // the one before it.
    TRef<IInterface> next = iIndex < count ? list->GetListItem(iIndex) : nullptr;
    // Needed when the item at iIndex is itself selected: in A B C D E with B and D selected and
    // iIndex 3, D is gone after the deletions, and C at 1 gives position 2. For the last index no
    // predecessor is needed, because if the last item moves, the end of the list is the right
    // place.
    TRef<IInterface> previous = iIndex >= 1 && iIndex <= count - 2 ? list->GetListItem(iIndex - 1) : nullptr;
    std::vector<std::pair<TRef<IInterface>, TRef<IInterface>>> removed;
    // From the highest index down, so each deletion leaves the indexes still to come valid. Item
    // and metadata are fetched first, and the references keep them alive while they are in no
    // list.
    for (auto index = selected.rbegin(); index != selected.rend(); ++index) {
      TRef<IInterface> item = list->GetListItem(*index);
      TRef<IInterface> metadata = list->GetListItemMetadata(*index);
      // A list that refuses to give up an item keeps it where it is.
      if (list->Delete(*index)) removed.emplace_back(item, metadata);
    }
    // Brings the items back into list order after the backward deletion, so that inserting them
    // one after the other keeps their order.
    std::reverse(removed.begin(), removed.end());
    int at = next ? list->IndexOf(next) : -1;
    if (at < 0 && previous) {
      at = list->IndexOf(previous);
      if (at >= 0) ++at;
    }
    if (at < 0) at = list->GetCount();
    for (const auto& [item, metadata] : removed) {
      list->InsertWithMetadata(at++, item, metadata);
      moved.push_back(item);
    }
  } catch (...) {
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
  Resync();
  SelectItems(moved);
}

// ---- dragging ------------------------------------------------------------------------------------

void TPersistentListTreeView::startDrag(Qt::DropActions) {
  const QString mimeType = MimeType();
  if (mimeType.isEmpty() || !CanStartDrag()) return;
  QMimeData* data = nullptr;
  // Building the XML can fail; RunGuarded then returns false and no drag begins. Drops on views of
  // this class do not read this data: they go through the source widget, by MoveSelection or
  // GetDragData.
  if (!RunGuarded([&] { data = NewListMimeData(mimeType, SelectionCopy()->GetXML(true)); }, this)) return;
  // The drop does the work: a move within this view, copies in another; nothing happens here after.
  auto* drag = new QDrag(this);
  // The drag object takes over the data. exec returns when the drag has ended, so the drop
  // handlers run inside this call.
  drag->setMimeData(data);
  drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

// The edge zones take about a fifth of the row each, kept between 2 and 12 pixels. A row 22 pixels
// high has a margin of 4: offsets 0 to 3 are Above, 18 to 21 Below, the rest OnNode. A row of 8
// would get 1 and is raised to 2, one of 100 would get 18 and is cut to 12.
TDropMode TPersistentListTreeView::DropModeAt(const QPoint& iPos, QModelIndex& oRow) const {
  oRow = indexAt(iPos);
  if (!oRow.isValid()) return TDropMode::Nowhere;
  const QRect rect = visualRect(oRow);
  const int margin = std::clamp(static_cast<int>(rect.height() / 5.5), 2, 12);
  if (iPos.y() - rect.top() < margin) return TDropMode::Above;
  if (rect.bottom() - iPos.y() < margin) return TDropMode::Below;
  return TDropMode::OnNode;
}

void TPersistentListTreeView::dragEnterEvent(QDragEnterEvent* iEvent) {
  // Whether the source is welcome at all; the row under the mouse is judged while it moves.
  if (DragOver(iEvent->source(), QModelIndex())) {
    // The action is set explicitly, so the cursor shows a move within this view and a copy from
    // another, whatever action was proposed.
    iEvent->setDropAction(iEvent->source() == this ? Qt::MoveAction : Qt::CopyAction);
    iEvent->accept();
  } else {
    iEvent->ignore();
  }
}

void TPersistentListTreeView::dragMoveEvent(QDragMoveEvent* iEvent) {
  const QPoint pos = iEvent->position().toPoint();
  // Row and mode are kept in fields because paintEvent draws the mark from them later.
  fDropMode = DropModeAt(pos, fDropRow);
  fDropMarkShown = DragOver(iEvent->source(), fDropRow);
  if (fDropMarkShown) {
    iEvent->setDropAction(iEvent->source() == this ? Qt::MoveAction : Qt::CopyAction);
    iEvent->accept();
  } else {
    iEvent->ignore();
  }
  // The rectangle is the viewport without its scroll margin. The base handler, which would start
  // scrolling near the edges, is not called, so it is done here.
  const QRect inner = viewport()->rect().adjusted(autoScrollMargin(), autoScrollMargin(), -autoScrollMargin(),
                                                  -autoScrollMargin());
  if (hasAutoScroll() && !inner.contains(pos)) startAutoScroll();
  // The whole viewport is repainted, since the mark has to vanish from its old row as well as
  // appear on the new one.
  viewport()->update();
}

void TPersistentListTreeView::dragLeaveEvent(QDragLeaveEvent*) {
  fDropMarkShown = false;
  stopAutoScroll();
  viewport()->update();
}

void TPersistentListTreeView::dropEvent(QDropEvent* iEvent) {
  fDropMarkShown = false;
  stopAutoScroll();
  viewport()->update();
  QModelIndex row;
  // Target and mode are worked out from the drop position itself and not taken from the last move
  // event, and DragOver judges them once more.
  const TDropMode mode = DropModeAt(iEvent->position().toPoint(), row);
  QObject* source = iEvent->source();
  if (!DragOver(source, row)) {
    iEvent->ignore();
    return;
  }
  iEvent->setDropAction(source == this ? Qt::MoveAction : Qt::CopyAction);
  iEvent->accept();
  // Guarded because the insertion or move may throw, and an exception must not leave a Qt event
  // handler.
  RunGuarded([&] { DragDrop(source, row, mode); }, this);
}

void TPersistentListTreeView::paintEvent(QPaintEvent* iEvent) {
  // The rows are painted first, so the drop mark lies on top of them.
  TObservableListTreeView::paintEvent(iEvent);
  if (!fDropMarkShown) return;
  QPainter painter(viewport());
  painter.setPen(QPen(TreeDropMarkColor(this), 2));
  const int width = viewport()->width();
  if (fDropMode == TDropMode::Nowhere || !fDropRow.isValid()) {
    // The mark for the end of the list runs along the bottom of the last row. In an empty list it
    // sits at 1, so that the line, two pixels wide, is not cut off at the top edge.
    int y = 1;
    if (model()->rowCount() > 0) y = visualRect(model()->index(model()->rowCount() - 1, 0)).bottom();
    painter.drawLine(0, y, width, y);
    return;
  }
  const QRect rect = visualRect(fDropRow);
  if (fDropMode == TDropMode::Above)
    painter.drawLine(0, rect.top(), width, rect.top());
  else if (fDropMode == TDropMode::Below)
    painter.drawLine(0, rect.bottom(), width, rect.bottom());
  else
    painter.drawRect(QRect(0, rect.top(), width - 1, rect.height() - 1));
}

// ---- TConfigObjectListTreeView -------------------------------------------------------------------

TConfigObjectListTreeView::TConfigObjectListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                     bool iRuntime)
    : TPersistentListTreeView(iOwner, iInstance), fRuntime(iRuntime) {
  AddColumn(TrQ("Name"), 250);
  // Called from a constructor, this reaches the version of this class even when a subclass
  // overrides it; a subclass wanting its own header has to set it up in its own constructor.
  SetupHeader();
}

void TConfigObjectListTreeView::SetupHeader() { header()->hide(); }

// Column 0 answers for the caption and the check box; an empty QVariant leaves other roles and
// columns to Qt's defaults.
QVariant TConfigObjectListTreeView::ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const {
  TRef<IConfigObject> object = Supports<IConfigObject>(iItem);
  if (!object || iColumn != 0) return QVariant();
  if (iRole == Qt::DisplayRole) return QString::fromStdString(object->GetCaption());
  if (iRole == Qt::CheckStateRole) return object->GetEnabled() ? Qt::Checked : Qt::Unchecked;
  return QVariant();
}

Qt::ItemFlags TConfigObjectListTreeView::ItemFlags(const TRef<IInterface>& iItem, int iColumn) const {
  Qt::ItemFlags flags = TPersistentListTreeView::ItemFlags(iItem, iColumn);
  // On a read-only view the box is still shown, because ItemData supplies its state, but without
  // this flag it cannot be toggled.
  if (!ReadOnly()) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

// The result tells whether the change was made: false for another role, a read-only view or a
// SetEnabled that threw, whose error RunGuarded handles.
bool TConfigObjectListTreeView::SetItemData(const TRef<IInterface>& iItem, int, const QVariant& iValue, int iRole) {
  TRef<IConfigObject> object = Supports<IConfigObject>(iItem);
  if (!object || iRole != Qt::CheckStateRole || ReadOnly()) return false;
  // Inside a running list the object starts or stops with its flag.
  return RunGuarded([&] { object->SetEnabled(iValue.toInt() == Qt::Checked); }, this);
}

// Stricter than the base class, which allows any selection: DragDrop moves one object with a
// single Move call.
bool TConfigObjectListTreeView::CanStartDrag() const {
  return selectionModel() != nullptr && selectionModel()->selectedRows().size() == 1;
}

// Sources other than this view are refused even if their list is of the same kind. The base still
// turns down read-only views and the dragged row itself.
bool TConfigObjectListTreeView::DragOver(QObject* iSource, const QModelIndex& iRow) {
  return iSource == this && TPersistentListTreeView::DragOver(iSource, iRow);
}

void TConfigObjectListTreeView::DragDrop(QObject* iSource, const QModelIndex& iRow, TDropMode iMode) {
  TRef<IBaseList> list = GetList();
  const std::vector<int> selected = SelectedListIndexes();
  int index = 0;
  if (iSource != this || ReadOnly() || selected.size() != 1 || !GetInsertionPoint(iRow, iMode, index)) return;
  // A move, not a removal and insertion: the list would stop a running object on the way.
  const int from = selected.front();
  TRef<IInterface> object = list->GetListItem(from);
  // The insertion point counts the dragged object while it is still in its old place, so a target
  // behind it is one too high. In A B C D, dropping A below C gives index 3 and a move from 0 to
  // 2: B C A D. Dropping A above B gives index 1, which becomes 0, and nothing moves.
  const int to = index > from ? index - 1 : index;
  if (to != from) list->Move(from, to);
  Resync();
  SelectItems({object});
}

}  // namespace tarvok::gui
