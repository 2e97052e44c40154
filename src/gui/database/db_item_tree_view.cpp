// The library item list of the database window.
#include "gui/database/db_item_tree_view.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelection>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <numeric>
#include <utility>

#include "classes/configuration.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "gui/base/clipboard.h"
#include "gui/base/gui_types.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/skinned_button.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_item_rows.h"
#include "gui/database/db_routines.h"
#include "gui/items/mass_edit_item.h"
#include "platform/exceptions.h"
#include "playlist/database.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// The rows as shown: what they read from and their order.
struct TDBItemRows {
  // Edits put a new source here and leave the one it points to unchanged, so a sort on the worker
  // that still holds the old pointer goes on reading the same data.
  std::shared_ptr<const TDBItemSource> Source;
  // Unlike the source, the order is changed in place on the GUI thread. The worker therefore gets
  // a copy of the keys and hands back a whole new order.
  TDBItemOrder Order;
  // Counts the live rows, not the keys. After one of three reply rows was edited there are four
  // keys (0 to 3) and Position has four places, but Count still gives 3.
  int Count() const { return static_cast<int>(Order.Order.size()); }
};

// The model over the row store: every role is made from the row's members when asked, so that only
// the rows painted cost anything.
class TDBItemModel : public QAbstractItemModel {
 public:
  explicit TDBItemModel(TDBItemTreeView* iView) : QAbstractItemModel(iView), fView(iView) {}

  void AddColumn(const QString& iCaption) { fCaptions.push_back(iCaption); }
  // The begin and end calls are protected in QAbstractItemModel, so these forwarders let the view
  // bracket its own changes. Whatever rowCount() reads, above all fShownRows, must change between
  // the begin and the end call.
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }
  void BeginRemove(int iRow) { beginRemoveRows(QModelIndex(), iRow, iRow); }
  void EndRemove() { endRemoveRows(); }
  void BeginInsert(int iFirst, int iLast) { beginInsertRows(QModelIndex(), iFirst, iLast); }
  void EndInsert() { endInsertRows(); }
  void RowChanged(int iRow) { emit dataChanged(index(iRow, 0), index(iRow, columnCount() - 1)); }
  void ColumnsChanged() {
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::BackgroundRole});
  }
  // Moves every row to the place the new order gives it; the persistent indexes follow their rows.
  void Reorder(TDBItemOrder iOrder) {
    // Must come before the order changes: on this signal the selection model and the view may take
    // persistent indexes, which still have to mean the old rows.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    TDBItemOrder& current = fView->fRows->Order;
    // Read after the signal above, so that the indexes taken in answer to it are in the list too.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
      // From the old row to its key, and from the key to the new row. If key 7 stands in row 2 now
      // and iOrder.Position[7] is 0, the index moves from row 2 to row 0. The new order must
      // therefore hold a place for each key that is shown now.
      const uint32_t key = current.Order[static_cast<size_t>(index.row())];
      to.push_back(createIndex(static_cast<int>(iOrder.Position[key]), index.column()));
    }
    // current refers to the view's own order, so from here on rows are read in the new order.
    // iOrder is moved from and must not be used below.
    current = std::move(iOrder);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  }

  QModelIndex index(int iRow, int iColumn, const QModelIndex& iParent = QModelIndex()) const override {
    // The bound is the number of rows shown so far, not the number loaded: a row that has not been
    // grown into the model yet gets an invalid index.
    if (iParent.isValid() || iRow < 0 || iRow >= rowCount() || iColumn < 0 || iColumn >= columnCount()) return {};
    return createIndex(iRow, iColumn);
  }
  QModelIndex parent(const QModelIndex&) const override { return {}; }
  int rowCount(const QModelIndex& iParent = QModelIndex()) const override {
    // The view raises fShownRows in steps after a fill, so this can be less than fRows->Count()
    // for a while. Each index has the invisible root as its parent, hence 0 below a valid one.
    return iParent.isValid() ? 0 : fView->fShownRows;
  }
  int columnCount(const QModelIndex& iParent = QModelIndex()) const override {
    return iParent.isValid() ? 0 : static_cast<int>(fCaptions.size());
  }
  QVariant data(const QModelIndex& iIndex, int iRole) const override {
    if (!iIndex.isValid() || iIndex.row() >= rowCount()) return {};
    switch (iRole) {
      case Qt::DisplayRole: return QString::fromStdString(fView->CellText(iIndex.row(), iIndex.column()));
      case Qt::BackgroundRole: {
        if (fView->fShowItemColors == sicOff || (fView->fShowItemColors == sicFirstColumn && iIndex.column() != 0))
          return {};
        const QColor color = fView->RowColor(iIndex.row());
        // An invalid colour becomes an empty QVariant, which leaves the view's normal background
        // in place.
        return color.isValid() ? QVariant(color) : QVariant();
      }
      default: return {};
    }
  }
  QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override {
    if (iOrientation != Qt::Horizontal || iSection < 0 || iSection >= columnCount()) return {};
    if (iRole == Qt::DisplayRole) return fCaptions[static_cast<size_t>(iSection)];
    if (iRole == Qt::InitialSortOrderRole) return QVariant::fromValue(Qt::AscendingOrder);
    return {};
  }
  // A flat list: no row is asked whether it has children.
  Qt::ItemFlags flags(const QModelIndex& iIndex) const override {
    if (!iIndex.isValid()) return Qt::NoItemFlags;
    // ItemNeverHasChildren spares the tree view the question for children on each row, which
    // counts with very long lists.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
  }
  // The view sorts on the worker; the order comes later.
  void sort(int iColumn, Qt::SortOrder iOrder) override { fView->RequestSort(iColumn, iOrder); }

 private:
  TDBItemTreeView* fView;
  std::vector<QString> fCaptions;
};

namespace {

// Calls iDone on the GUI thread once the request ended, however it ended.
void WhenFinished(QObject* iContext, const TDBRequestHandle& iRequest, std::function<void()> iDone) {
  // Polls the request's flag every 10 ms, since a cancelled request calls neither of its
  // callbacks. The timer belongs to iContext: if that is destroyed first, iDone is not called any
  // more. The lambda holds its own copy of the handle.
  auto* timer = new QTimer(iContext);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, iContext, [timer, iRequest, iDone] {
    if (!iRequest->Finished()) return;
    // Stopped before iDone, which may run an event loop of its own in which the timer would fire
    // again. Deleted later because this code runs inside the timer's own signal.
    timer->stop();
    timer->deleteLater();
    iDone();
  });
  timer->start();
}

struct TFillResult {
  std::shared_ptr<TDBItemRows> Rows;
  // The rows of the new order that hold the items selected before, as runs of neighbours.
  std::vector<std::pair<int, int>> Selected;
};

// The rows as runs of neighbours (first, last), in order.
std::vector<std::pair<int, int>> RunsOfRows(std::vector<int> iRows) {
  // Sorted first, as each row is compared with the last run alone. Rows 5, 3, 4, 9, 4 become 3, 4,
  // 4, 5, 9 and give the runs (3, 5) and (9, 9); a duplicate falls into the run it already belongs
  // to.
  std::sort(iRows.begin(), iRows.end());
  std::vector<std::pair<int, int>> runs;
  for (int row : iRows)
    if (!runs.empty() && row <= runs.back().second + 1)
      runs.back().second = std::max(runs.back().second, row);
    else
      runs.emplace_back(row, row);
  return runs;
}

// The rows (in iOrder) of the items of iKeys (keys of iOldSource), as runs of neighbours.
std::vector<std::pair<int, int>> RowsOfKeys(const TDBItemSource& iOldSource, const std::vector<uint32_t>& iKeys,
                                            const TDBItemSource& iSource, const TDBItemOrder& iOrder) {
  std::vector<int> rows;
  rows.reserve(iKeys.size());
  for (uint32_t key : iKeys) {
    // Keys of two sources have nothing in common, so the "_id" text is the bridge: old key, its
    // ID, the new key of that ID, its row. An item that the new reply no longer has finds kNoRow
    // and drops out of the selection.
    const uint32_t found = KeyOfID(iSource, iOrder, iOldSource.Text(key, TItemSummaryText::ID));
    if (found != kNoRow) rows.push_back(static_cast<int>(iOrder.Position[found]));
  }
  return RunsOfRows(std::move(rows));
}

// A new order, and the rows in it of the selection the sort was asked with.
struct TSortResult {
  // The worker fills Order and Position here. ByID stays empty until the GUI thread moves the
  // present one in.
  TDBItemOrder Order;
  std::vector<std::pair<int, int>> Selected;
};

}  // namespace

// ---- creation ------------------------------------------------------------------------------------

TDBItemTreeView::TDBItemTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                 const TRef<IDBConnection>& iDatabase)
    : TDBQueryTreeView(iOwner, iInstance, iDatabase), fItemModel(new TDBItemModel(this)) {
  // Stays null without a database. The methods that need the worker test for it and then return or
  // throw.
  if (fDatabase) fItemQueue = TDBRequestQueue::Of(fDatabase);
  auto source = std::make_shared<TDBItemSource>();
  // An empty, sealed reply stands in until the first fill, so fRows, its Source and the Reply can
  // be used everywhere without a test for null.
  source->Reply = MakeRef<TItemListReply>();
  source->Reply->Seal();
  fRows = std::make_shared<TDBItemRows>();
  fRows->Source = source;

  TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
  fAttributes = tarvok ? GetAllStandardAttributes(tarvok) : nullptr;
  auto columns = std::make_shared<std::vector<TDBAttributeColumn>>();
  if (fAttributes)
    for (int i = 0; i < fAttributes->GetCount(); ++i) {
      TRef<IStandardAttribute> attribute = fAttributes->GetItem(i);
      columns->push_back({attribute->GetName(), attribute->GetKind()});
    }
  fAttributeColumns = columns;
  // source is the same object that fRows->Source points to, so what is set here and below still
  // reaches the rows. This holds only during construction; afterwards a source is replaced instead
  // of changed.
  source->AttributeColumns = columns;

  static constexpr std::pair<const char*, int> kColumns[] = {
      {"ID", 50},      {"Ext. ID", 60},       {"Title", 300}, {"Artist", 300}, {"Type", 100}, {"Duration", 70},
      {"Filename", 200}, {"Last Scheduled", 120}, {"Next Scheduled", 120}};
  for (const auto& [caption, width] : kColumns) fItemModel->AddColumn(TrQ(caption));
  // With nine fixed columns the first attribute is column 9, the second column 10. Cell texts and
  // sorts tell attributes from fixed columns by this number, so a new fixed column belongs in
  // kColumns and shifts the attributes by itself.
  fFirstAttributeColumn = static_cast<int>(std::size(kColumns));
  source->FirstAttributeColumn = fFirstAttributeColumn;
  // AddColumn sends no signal, so the columns have to be complete before setModel lets the header
  // read them.
  for (const TDBAttributeColumn& column : *columns) fItemModel->AddColumn(QString::fromStdString(column.Name));
  setModel(fItemModel);
  // Connected after setModel, which gives the view a new selection model. The count lets a
  // finished sort see whether the selection it was asked with is still the current one.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ++fSelectionChanges; });
  // The header has sections to resize only once the model is set.
  for (size_t c = 0; c < std::size(kColumns); ++c) header()->resizeSection(static_cast<int>(c), kColumns[c].second);
  for (size_t c = 0; c < columns->size(); ++c) header()->resizeSection(fFirstAttributeColumn + static_cast<int>(c), 120);
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(colTitle, QHeaderView::Stretch);
  header()->setVisible(true);
  header()->setSortIndicatorShown(true);
  // The mark and the wanted order are set before setSortingEnabled, because enabling it makes the
  // view sort at once by the header's indicator, and that call arrives in RequestSort through the
  // model.
  header()->setSortIndicator(colTitle, Qt::AscendingOrder);
  fWantedColumn = colTitle;
  fWantedOrder = Qt::AscendingOrder;
  setSortingEnabled(true);

  fRowHeight = ApplyDBSkinFont(this, fInstance, {"Database", "DatabaseLibrary"});
  SetRowHeight(fRowHeight);

  fMICopy = new QAction(TrQ("Copy"), this);
  fMICopy->setShortcut(QKeySequence::Copy);
  // With this context the shortcut works while the list itself has the focus. That needs the
  // action to be added to the widget, not just to the menu.
  fMICopy->setShortcutContext(Qt::WidgetShortcut);
  addAction(fMICopy);
  fMIReplaceDummyByFile = new QAction(TrQ("Upload audio file for dummy"), this);
  fMIReplaceFileByFile = new QAction(TrQ("Exchange audio file"), this);
  fMIReplaceFileByDummy = new QAction(TrQ("Convert into dummy"), this);
  fMIMassEditItem = new QAction(TrQ("Mass Edit"), this);
  fMIEditItem = new QAction(TrQ("Properties"), this);
  connect(fMICopy, &QAction::triggered, this, [this] { RunGuarded([this] { CopyClick(); }, this); });
  connect(fMIMassEditItem, &QAction::triggered, this, [this] { RunGuarded([this] { MassEditClick(); }, this); });
  // Takes the event as a pointer to member and reads it when the action is triggered, so a handler
  // may be set or changed after the constructor ran. An empty event does nothing.
  auto fire = [this](QAction* iAction, std::function<void()> TDBItemTreeView::*iEvent) {
    connect(iAction, &QAction::triggered, this, [this, iEvent] {
      if (this->*iEvent) RunGuarded(this->*iEvent, this);
    });
  };
  fire(fMIEditItem, &TDBItemTreeView::fOnEditItem);
  fire(fMIReplaceDummyByFile, &TDBItemTreeView::fOnReplaceDummyByFile);
  fire(fMIReplaceFileByFile, &TDBItemTreeView::fOnReplaceFileByFile);
  fire(fMIReplaceFileByDummy, &TDBItemTreeView::fOnReplaceFileByDummy);
  fMenu = new QMenu(this);
  fMenu->addAction(fMICopy);
  fMenu->addSeparator();
  fMenu->addAction(fMIReplaceDummyByFile);
  fMenu->addAction(fMIReplaceFileByFile);
  fMenu->addAction(fMIReplaceFileByDummy);
  fMenu->addSeparator();
  fMenu->addAction(fMIMassEditItem);
  fMenu->addAction(fMIEditItem);
  fMenu->setDefaultAction(fMIEditItem);
  // The entries are shown or hidden each time the menu opens, so nothing has to track the
  // selection for it.
  connect(fMenu, &QMenu::aboutToShow, this, [this] { UpdateMenu(); });

  viewport()->setAcceptDrops(true);
}

TDBItemTreeView::~TDBItemTreeView() {
  for (const TDBRequestHandle& request : {fFillRequest, fSortRequest})
    if (request) request->Cancel();
}

// ---- rows ----------------------------------------------------------------------------------------

bool TDBItemTreeView::Loading() const { return fFillRequest != nullptr || fShownRows < fRows->Count() || fWhenShown; }
// All loaded rows, including those the model does not show yet.
int TDBItemTreeView::RowCount() const { return fRows->Count(); }

// Counts the three key lists by capacity, at 4 bytes a key; the reply and the written rows are not
// part of it. A million rows with no spare capacity take 3 × 1,000,000 × 4 bytes, about 12 MB.
size_t TDBItemTreeView::RowStoreBytes() const {
  const TDBItemOrder& order = fRows->Order;
  return (order.Order.capacity() + order.Position.capacity() + order.ByID.capacity()) * sizeof(uint32_t);
}
// May insert rows into the model although it is const. A row beyond the loaded ones gives an
// invalid index.
QModelIndex TDBItemTreeView::RowIndex(int iRow, int iColumn) const {
  // A row asked for before its step came: the rest are shown at once.
  if (iRow >= fShownRows && iRow < fRows->Count()) const_cast<TDBItemTreeView*>(this)->ShowAllRows();
  return fItemModel->index(iRow, iColumn);
}

// The gate from shown rows to keys: a row out of range gives kNoRow, which callers test before
// they read the source. It checks against the loaded rows, so it also answers for rows the model
// does not show yet.
uint32_t TDBItemTreeView::KeyOfRow(int iRow) const {
  if (iRow < 0 || iRow >= fRows->Count()) return kNoRow;
  return fRows->Order.Order[static_cast<size_t>(iRow)];
}

std::string TDBItemTreeView::CellText(int iRow, int iColumn) const {
  const uint32_t key = KeyOfRow(iRow);
  return key == kNoRow ? std::string() : fRows->Source->CellText(key, iColumn);
}

std::string TDBItemTreeView::RowClass(int iRow) const {
  const uint32_t key = KeyOfRow(iRow);
  return key == kNoRow ? std::string() : std::string(fRows->Source->Text(key, TItemSummaryText::Class));
}

std::string TDBItemTreeView::GetDatabaseID(const QModelIndex& iRow) const {
  // A row number from another model would name some unrelated item here, so such an index counts
  // as no row.
  if (!iRow.isValid() || iRow.model() != fItemModel) return {};
  const uint32_t key = KeyOfRow(iRow.row());
  return key == kNoRow ? std::string() : std::string(fRows->Source->Text(key, TItemSummaryText::ID));
}

TRef<IPersistentObject> TDBItemTreeView::GetObject(const QModelIndex& iRow) const {
  if (!iRow.isValid() || iRow.model() != fItemModel) return nullptr;
  const uint32_t key = KeyOfRow(iRow.row());
  if (key == kNoRow) return nullptr;
  // The place of a name in this list is cast to TItemSummaryText below. The list must follow the
  // order of that enumeration, or texts end up under wrong names.
  static constexpr std::string_view kNames[] = {"Artist",  "Class",   "Color", "ExternalID", "Filename", "LastUse",
                                                "NextUse", "Storage", "Title", "Type",       "_id"};
  const TDBItemSource& source = *fRows->Source;
  TRef<IPersistentObject> object = MakeRef<TPersistentObject>();
  for (size_t t = 0; t < std::size(kNames); ++t)
    object->SetString(std::string(kNames[t]), std::string(source.Text(key, static_cast<TItemSummaryText>(t))));
  object->SetNumber("Duration", source.Duration(key));
  const std::string full = source.FullFilename(key);
  if (!full.empty()) object->SetString("FullFilename", full);
  TRef<IPersistentObject> attributes = object->CreateObject("Attributes");
  // Keys below ReplyCount are summaries of the reply, the rest count into Written from there: with
  // a ReplyCount of 1000, key 1002 is Written[2].
  if (static_cast<int>(key) < source.ReplyCount) {
    source.Reply->ForEachSummaryAttribute(static_cast<int>(key), [&](std::string_view iName, std::string_view iValue) {
      attributes->SetString(std::string(iName), std::string(iValue));
    });
  } else {
    for (const auto& [name, value] : source.Written[key - static_cast<uint32_t>(source.ReplyCount)]->Attributes)
      attributes->SetString(name, value);
  }
  return object;
}

QColor TDBItemTreeView::RowColor(int iRow) const {
  const uint32_t key = KeyOfRow(iRow);
  if (key == kNoRow) return {};
  const std::string_view text = fRows->Source->Text(key, TItemSummaryText::Color);
  if (text.empty()) return {};
  // Each distinct colour text is parsed once.
  auto [it, added] = fColors.try_emplace(std::string(text));
  if (added) it->second = SkinColor(HTMLToColor(text, 0xFFFFFF));
  return it->second;
}

void TDBItemTreeView::SetShowItemColors(TShowItemColors iValue) {
  fShowItemColors = iValue;
  fItemModel->ColumnsChanged();
  viewport()->update();
}

// Gives the first shown row if several have this ID. Going through RowIndex, it may make the model
// show all rows, so it can change the row count as a side effect.
QModelIndex TDBItemTreeView::NodeOfID(const std::string& iID) const {
  const uint32_t key = KeyOfID(*fRows->Source, fRows->Order, iID);
  return key == kNoRow ? QModelIndex() : RowIndex(static_cast<int>(fRows->Order.Position[key]));
}

// ---- selection -----------------------------------------------------------------------------------

std::vector<int> TDBItemTreeView::SelectedRows() const {
  std::vector<int> rows;
  if (!selectionModel()) return rows;
  // A row is taken through the range that covers its column 0; ranges that start further right add
  // nothing, so a row selected over several columns is not listed once per column. The rows come
  // in the order of the ranges, not sorted.
  for (const QItemSelectionRange& range : selectionModel()->selection())
    if (range.left() == 0 || range.isValid())
      for (int row = range.top(); row <= range.bottom(); ++row)
        if (range.left() == 0) rows.push_back(row);
  return rows;
}

double TDBItemTreeView::GetSelectionDuration() const {
  double sum = 0;
  for (int row : SelectedRows()) sum += fRows->Source->Duration(KeyOfRow(row));
  return sum;
}

TRef<IStrings> TDBItemTreeView::GetSelectedIDs() const {
  TRef<IStrings> ids = NewStrings();
  for (int row : SelectedRows()) ids->Add(std::string(fRows->Source->Text(KeyOfRow(row), TItemSummaryText::ID)));
  return ids;
}

// Selects the rows as ranges of neighbours.
void TDBItemTreeView::SelectRows(std::vector<int> iRows) { SelectRuns(RunsOfRows(std::move(iRows))); }

void TDBItemTreeView::SelectRuns(const std::vector<std::pair<int, int>>& iRuns) {
  // Needed first: index() gives invalid indexes for rows the model does not show yet, and their
  // ranges would select nothing.
  ShowAllRows();
  QItemSelection selection;
  const int lastColumn = fItemModel->columnCount() - 1;
  // One range per run over the full width, so selecting a hundred thousand neighbouring rows costs
  // a single range.
  for (const auto& [first, last] : iRuns)
    selection.append(QItemSelectionRange(fItemModel->index(first, 0), fItemModel->index(last, lastColumn)));
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// ---- filling -------------------------------------------------------------------------------------

void TDBItemTreeView::Refill() {
  // Empties the list at once and brings back neither selection nor scroll position. With an empty
  // URL nothing is requested and the callback does not run.
  StartFill(false, {}, {}, {}, {}, [this] {
    if (OnContentChange) OnContentChange();
  });
}

void TDBItemTreeView::Reload() {
  // The selection goes as keys of the rows shown now; the worker finds their items in the reply.
  std::vector<uint32_t> selectedKeys;
  // Keys stay true to their items while the request runs, whereas row numbers change with each
  // sort or deletion.
  for (int row : SelectedRows()) selectedKeys.push_back(KeyOfRow(row));
  // The item at the upper edge of the viewport, to scroll back to. It goes by "_id", as keys of
  // the old source mean nothing in the new one.
  const std::string topID = GetDatabaseID(indexAt(QPoint(1, 1)));
  const std::string focusedID = GetDatabaseID(currentIndex());
  // Passing the old source along keeps it alive until the worker has read the IDs of the selected
  // keys from it.
  StartFill(true, fRows->Source, std::move(selectedKeys), topID, focusedID, [this] {
    if (OnContentChange) OnContentChange();
  });
}

void TDBItemTreeView::SetRows(std::shared_ptr<TDBItemRows> iRows, std::function<void()> iShown) {
  // Ends the stepwise growth of the former rows. Their fWhenShown is dropped without being called,
  // and the new one is set only after the reset.
  if (fGrowTimer != nullptr) fGrowTimer->stop();
  fGrowLayoutOnly = false;
  fWhenShown = nullptr;
  fItemModel->BeginReset();
  // The rows and fShownRows change together inside the reset, as rowCount() reads the one and the
  // cells read the other.
  std::shared_ptr<TDBItemRows> old = std::exchange(fRows, std::move(iRows));
  // Starts with as many rows as were ever shown, but at least kGrowRows and at most all. If 50000
  // were shown before and kGrowRows is smaller, a list of 20000 appears whole at once, and one of
  // 80000 starts with 50000 and grows from there.
  fShownRows = std::min(fRows->Count(), std::max(fMostRowsShown, kGrowRows));
  fMostRowsShown = std::max(fMostRowsShown, fShownRows);
  fItemModel->EndReset();
  fWhenShown = std::move(iShown);
  // Calls iShown before it returns if all rows are shown already; otherwise the call comes from a
  // later timer step. Callers must cope with both.
  GrowShownRows();
  // A million rows take a while to free: the worker lets them go.
  if (fItemQueue && old && old.use_count() == 1 && old->Source && old->Source->ReplyCount > 0)
    fItemQueue->Post<bool>(
        this, [old = std::move(old)](const TRef<IDBConnection>&, const TRef<IProgressIndicator>&) { return true; },
        [](bool) {});
}

void TDBItemTreeView::ShowMoreRows(int iCount) {
  const int first = fShownRows;
  // Added in 64 bits, since ShowAllRows passes the full count and first plus that count could
  // overflow an int. With 10 rows, 2 of them shown and iCount 5, last is min(10, 7) - 1 = 6: rows
  // 2 to 6 are inserted and 7 are shown.
  const int last = static_cast<int>(std::min<int64_t>(fRows->Count(), int64_t(first) + iCount)) - 1;
  if (last < first) return;
  fItemModel->BeginInsert(first, last);
  // Raised between the begin and end calls, because rowCount() returns this very field.
  fShownRows = last + 1;
  fMostRowsShown = std::max(fMostRowsShown, fShownRows);
  fItemModel->EndInsert();
}

void TDBItemTreeView::GrowShownRows() {
  if (fShownRows >= fRows->Count()) {
    // Taken out before the call: the callback may start another fill that sets fWhenShown anew,
    // and Loading() no longer counts this one as waiting.
    std::function<void()> shown = std::exchange(fWhenShown, nullptr);
    if (shown) shown();
    return;
  }
  // A zero timer runs when nothing else waits: paints and input go between the steps.
  if (fGrowTimer == nullptr) {
    fGrowTimer = new QTimer(this);
    // Each step starts the next one through GrowShownRows, so the chain ends by itself once all
    // rows are shown.
    fGrowTimer->setSingleShot(true);
    fGrowTimer->setInterval(0);
    connect(fGrowTimer, &QTimer::timeout, this, [this] {
      // Rows below a full viewport change only the scroll range.
      const bool below = fShownRows > 0 && rowViewportPosition(fShownRows - 1) >= viewport()->height();
      ShowMoreRows(kGrowRows);
      fGrowLayoutOnly = below;
      GrowShownRows();
    });
  }
  fGrowTimer->start();
}

void TDBItemTreeView::ShowAllRows() {
  // Drops the shortcut of a growth step, so that the next layout is a full one.
  fGrowLayoutOnly = false;
  ShowMoreRows(fRows->Count());
}

void TDBItemTreeView::doItemsLayout() {
  // The flag holds for one layout: exchange clears it, and the next call does the full work again.
  if (std::exchange(fGrowLayoutOnly, false)) return updateGeometries();
  TDBQueryTreeView::doItemsLayout();
}

void TDBItemTreeView::ClearItemRows() {
  auto rows = std::make_shared<TDBItemRows>();
  // A copy, because the worker may still read the old source. It keeps what does not belong to
  // single rows, such as the attribute columns and the storage names, so that items added to the
  // empty list still get their texts.
  auto source = std::make_shared<TDBItemSource>(*fRows->Source);
  source->Reply = MakeRef<TItemListReply>();
  source->Reply->Seal();
  // Has to go to 0 together with the reply, as it decides where the keys of written rows begin:
  // the first item added to the cleared list gets key 0, which is Written[0].
  source->ReplyCount = 0;
  source->Written.clear();
  rows->Source = source;
  SetRows(rows);
}

// The common path of Refill and Reload. The GUI thread gathers what the request needs, the worker
// loads, sorts and indexes, and the GUI thread takes over the finished rows. With iKeepRows the
// old rows stay visible until then.
void TDBItemTreeView::StartFill(bool iKeepRows, std::shared_ptr<const TDBItemSource> iOldSource,
                                std::vector<uint32_t> iSelectedKeys, std::string iTopID,
                                std::string iFocusedID, std::function<void()> iAfter) {
  // A fill or sort under way is superseded: its result is dropped, whenever it comes.
  for (TDBRequestHandle* request : {&fFillRequest, &fSortRequest})
    if (*request) {
      (*request)->Cancel();
      *request = nullptr;
    }
  // The waiting callbacks name keys of the old rows. After the fill the same numbers would mean
  // other items, so they are dropped.
  fAfterSort.clear();
  // Callbacks compare the number they were started with to the current one. A result that was
  // already on its way when it was cancelled is recognised by this and ignored.
  const uint64_t generation = ++fFillGeneration;
  // Raised as well, so that a late sort result cannot put an order of the old keys over the new
  // rows.
  ++fSortGeneration;
  if (!iKeepRows || URL().empty()) ClearItemRows();
  if (URL().empty()) {
    if (iKeepRows && iAfter) iAfter();
    return;
  }
  if (!fItemQueue) throw EMessage(Tr("Not connected."));
  TRef<IStrings> parameters = NewStrings();
  // The worker gets its own copy, since the GUI thread may change the view's parameters while the
  // request runs.
  parameters->Assign(Parameters());
  // The order wanted now goes with the request. A click that comes later changes fWantedColumn and
  // is noticed when the result arrives.
  const int column = fWantedColumn;
  const bool ascending = fWantedOrder == Qt::AscendingOrder;
  auto columns = fAttributeColumns;
  const int firstAttribute = fFirstAttributeColumn;
  std::function<void()> onWorker = OnWorkerSort;
  fFillRequest = fItemQueue->Post<TFillResult>(
      this,
      [url = URL(), parameters, column, ascending, columns, firstAttribute, onWorker, oldSource = std::move(iOldSource),
       selectedKeys = std::move(iSelectedKeys)](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>& iProgress) {
        TRef<IPersistentStorage> reply = iDB->ProcessRequest("GET", url, nullptr, parameters, iProgress);
        if (!reply) throw EMessage(Tr("Invalid reply"));
        std::shared_ptr<TDBItemSource> source = LoadItemSource(iDB, reply);
        // Set before the sort below, which may be by an attribute column and then needs the names
        // and kinds.
        source->AttributeColumns = columns;
        source->FirstAttributeColumn = firstAttribute;
        if (onWorker) onWorker();
        TFillResult result;
        result.Rows = std::make_shared<TDBItemRows>();
        // A fresh source has no written rows, so its keys are 0 to ReplyCount - 1. They start in
        // the order of the reply, and as the sort is stable, rows with equal values keep that
        // order.
        std::vector<uint32_t> keys(static_cast<size_t>(source->ReplyCount));
        std::iota(keys.begin(), keys.end(), 0u);
        result.Rows->Order.Order = SortItemKeys(*source, std::move(keys), column, ascending);
        // Must come before RowsOfKeys, which finds the IDs through ByID and the rows through
        // Position.
        IndexItemOrder(*source, result.Rows->Order);
        if (oldSource && !selectedKeys.empty())
          result.Selected = RowsOfKeys(*oldSource, selectedKeys, *source, result.Rows->Order);
        result.Rows->Source = std::move(source);
        return result;
      },
      [this, generation, column, ascending, top = std::move(iTopID), focused = std::move(iFocusedID),
       after = std::move(iAfter)](TFillResult& ioResult) {
        if (generation != fFillGeneration) return;
        // Cleared before the Resort at the end: while a fill request is set, RequestSort leaves
        // the sorting to the fill and posts nothing.
        fFillRequest = nullptr;
        const TDBItemSource& source = *ioResult.Rows->Source;
        // Logged once per fill with all names joined, not once per row.
        if (!source.UnknownStorages.empty()) {
          std::string names;
          for (const std::string& storage : source.UnknownStorages) names += (names.empty() ? "" : ", ") + storage;
          InstanceSystemLog(fInstance, lcWarning,
                            Tr("Item list: unknown storage ") + names + Tr("; its items show their file names as stored"));
        }
        // Takes the order the worker sorted by, which need not be the one wanted by now; the
        // comparison below finds the difference.
        fSortedColumn = column;
        fSortedOrder = ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
        SetSortMark(fSortedColumn, fSortedOrder);
        // The selection, the scroll position and the focus need rows the model may not show yet,
        // so they wait until all are in.
        SetRows(std::move(ioResult.Rows), [this, selected = std::move(ioResult.Selected), top, focused, after] {
          // Rows chosen again by "_id", wherever they moved to.
          if (!selected.empty()) SelectRuns(selected);
          if (!top.empty()) {
            const QModelIndex index = NodeOfID(top);
            if (index.isValid()) scrollTo(index, QAbstractItemView::PositionAtTop);
          }
          if (!focused.empty()) {
            const QModelIndex index = NodeOfID(focused);
            // NoUpdate moves the focus without touching the selection restored above.
            if (index.isValid()) selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
          }
          if (after) after();
        });
        // A header click while the rows were on their way.
        if (fWantedColumn != fSortedColumn || fWantedOrder != fSortedOrder) Resort();
      },
      [this, generation](std::exception_ptr iError) {
        if (generation != fFillGeneration) return;
        fFillRequest = nullptr;
        // After a failure the list is empty, even if a reload had kept the old rows on show until
        // now. OnContentChange is told of this too.
        ClearItemRows();
        ShowRequestError(iError, this);
        if (OnContentChange) OnContentChange();
      },
      ProgressIndicator());
}

// ---- sorting -------------------------------------------------------------------------------------

void TDBItemTreeView::SetSortMark(int iColumn, Qt::SortOrder iOrder) {
  // With sorting enabled, a change of the indicator makes the view sort, which would lead back
  // into RequestSort. The former block state is restored instead of simply switched off, so the
  // call may be nested in another block.
  const bool blocked = header()->blockSignals(true);
  header()->setSortIndicator(iColumn, iOrder);
  header()->blockSignals(blocked);
}

void TDBItemTreeView::RequestSort(int iColumn, Qt::SortOrder iOrder, std::function<void()> iAfter) {
  if (iColumn < 0 || iColumn >= fItemModel->columnCount()) return;
  // The mark stays where the order shown is until the new order arrives.
  SetSortMark(fSortedColumn, fSortedOrder);
  fWantedColumn = iColumn;
  fWantedOrder = iOrder;
  // Callbacks gather here. If a new sort replaces a running one, those of the replaced sort wait
  // for the new result: after two items added in quick succession both callbacks run once the
  // second sort is in.
  if (iAfter) fAfterSort.push_back(std::move(iAfter));
  if (fSortRequest) fSortRequest->Cancel();
  if (!fItemQueue || fFillRequest) {
    // The fill sorts its rows itself by the order wanted.
    if (!fItemQueue) {
      fSortedColumn = iColumn;
      fSortedOrder = iOrder;
      SetSortMark(iColumn, iOrder);
    }
    return;
  }
  // Makes any earlier sort result stale, even one that had already finished when it was cancelled.
  const uint64_t generation = ++fSortGeneration;
  std::shared_ptr<const TDBItemSource> source = fRows->Source;
  // The keys go in the order shown now. As the sort is stable, sorting by title and then by artist
  // leaves the titles of each artist in order.
  std::vector<uint32_t> keys = fRows->Order.Order;
  std::function<void()> onWorker = OnWorkerSort;
  // Position is indexed by key and also has places for deleted and replaced keys, so this can be
  // more than the number of rows.
  const size_t keyCount = fRows->Order.Position.size();
  // The selection's keys go along: unless it changes meanwhile, its rows in the new order come back.
  std::vector<uint32_t> selectedKeys;
  for (int row : SelectedRows()) selectedKeys.push_back(KeyOfRow(row));
  // Compared when the result arrives. If it is still the same, the rows the worker found for the
  // selection can be used as they are.
  const uint64_t selection = fSelectionChanges;
  // The order and the place of each key are made on the worker; the GUI thread only takes them.
  fSortRequest = fItemQueue->Post<TSortResult>(
      this,
      [source, keys = std::move(keys), keyCount, iColumn, ascending = iOrder == Qt::AscendingOrder, onWorker,
       selectedKeys = std::move(selectedKeys)](const TRef<IDBConnection>&, const TRef<IProgressIndicator>&) {
        if (onWorker) onWorker();
        TSortResult result;
        TDBItemOrder& order = result.Order;
        order.Order = SortItemKeys(*source, keys, iColumn, ascending);
        order.Position.assign(keyCount, kNoRow);
        // Turns the order round. Order {2, 0, 3} with four keys gives Position {1, kNoRow, 0, 2}:
        // key 0 is in row 1, key 1 is in no row.
        for (size_t row = 0; row < order.Order.size(); ++row) order.Position[order.Order[row]] = static_cast<uint32_t>(row);
        std::vector<int> rows;
        rows.reserve(selectedKeys.size());
        for (uint32_t key : selectedKeys)
          if (key < order.Position.size() && order.Position[key] != kNoRow) rows.push_back(static_cast<int>(order.Position[key]));
        result.Selected = RunsOfRows(std::move(rows));
        return result;
      },
      [this, generation, iColumn, iOrder, selection](TSortResult& ioResult) {
        if (generation != fSortGeneration) return;
        fSortRequest = nullptr;
        TDBItemOrder order = std::move(ioResult.Order);
        const bool sameSelection = selection == fSelectionChanges && order.Position.size() == fRows->Order.Position.size();
        // Callers index Position by key, so it needs a place for each key the rows have now. If
        // the sizes differ, it is made again from the order.
        if (order.Position.size() != fRows->Order.Position.size()) {
          order.Position.assign(fRows->Order.Position.size(), kNoRow);
          for (size_t row = 0; row < order.Order.size(); ++row) order.Position[order.Order[row]] = static_cast<uint32_t>(row);
        }
        // ByID depends on the IDs and keys alone, not on the order shown, so a sort can carry it
        // over instead of making it again.
        order.ByID = std::move(fRows->Order.ByID);
        ApplyOrder(std::move(order), sameSelection ? &ioResult.Selected : nullptr);
        fSortedColumn = iColumn;
        fSortedOrder = iOrder;
        SetSortMark(iColumn, iOrder);
        std::vector<std::function<void()>> after;
        // Swapped out before the calls, since a callback may ask for another sort and add to
        // fAfterSort while this list is walked.
        after.swap(fAfterSort);
        for (auto& call : after) call();
      });
}

void TDBItemTreeView::ApplyOrder(TDBItemOrder iOrder, const std::vector<std::pair<int, int>>* iSelected) {
  // The new order can move a row anywhere in the list, so the model must show all rows before
  // their indexes are moved.
  ShowAllRows();
  if (iSelected != nullptr) {
    // Cleared before the rows move: otherwise the selection model would break its ranges into
    // persistent indexes, and Reorder would have to move them one by one. The worker's runs bring
    // the selection back afterwards.
    selectionModel()->clearSelection();
    fItemModel->Reorder(std::move(iOrder));
    if (!iSelected->empty()) SelectRuns(*iSelected);
    return;
  }
  // The selection changed while the worker sorted: it goes by key, at a cost of its size, and comes
  // back as ranges.
  std::vector<uint32_t> selectedKeys;
  // Read before the selection is cleared and while the old order still tells which key a row has.
  for (int row : SelectedRows()) selectedKeys.push_back(KeyOfRow(row));
  selectionModel()->clearSelection();
  fItemModel->Reorder(std::move(iOrder));
  std::vector<int> rows;
  rows.reserve(selectedKeys.size());
  for (uint32_t key : selectedKeys)
    if (fRows->Order.Position[key] != kNoRow) rows.push_back(static_cast<int>(fRows->Order.Position[key]));
  if (!rows.empty()) SelectRows(rows);
}

// Sorts again by the order wanted, after rows changed.
void TDBItemTreeView::Resort(std::function<void()> iAfter) { RequestSort(fWantedColumn, fWantedOrder, std::move(iAfter)); }

// ---- single rows ---------------------------------------------------------------------------------

std::shared_ptr<TDBWrittenRow> TDBItemTreeView::FillItemRow(const TRef<IPlaylistItem>& iItem, uint32_t iOldKey) const {
  auto row = std::make_shared<TDBWrittenRow>();
  const TDBItemSource& source = *fRows->Source;
  auto text = [&](TItemSummaryText t) -> std::string& { return row->Texts[static_cast<size_t>(t)]; };
  // These texts are not taken from the item, so an edited row carries them over from the row it
  // replaces. For a new item there is no such row and they stay empty.
  if (iOldKey != kNoRow) {
    for (TItemSummaryText kept : {TItemSummaryText::Class, TItemSummaryText::Storage, TItemSummaryText::Filename,
                                  TItemSummaryText::LastUse, TItemSummaryText::NextUse})
      text(kept) = source.Text(iOldKey, kept);
    if (static_cast<int>(iOldKey) < source.ReplyCount)
      source.Reply->ForEachSummaryAttribute(static_cast<int>(iOldKey), [&](std::string_view n, std::string_view v) {
        row->Attributes.emplace_back(n, v);
      });
    else
      row->Attributes = source.Written[iOldKey - static_cast<uint32_t>(source.ReplyCount)]->Attributes;
  }
  text(TItemSummaryText::ID) = iItem->GetDatabaseID();
  text(TItemSummaryText::ExternalID) = iItem->GetExternalID();
  text(TItemSummaryText::Title) = iItem->GetTitle();
  text(TItemSummaryText::Artist) = iItem->GetArtist();
  text(TItemSummaryText::Type) = TEnum<TPlaylistItemType>::ToKey(iItem->GetItemType());
  text(TItemSummaryText::Color) = ColorToHTML(iItem->GetColor());
  row->Duration = iItem->GetEffectivePlaybackDuration();
  // Set for file items alone. Any other item leaves it empty.
  if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem)) row->FullFilename = source.DisplayFilename(file->GetFilename());
  if (TRef<IStrings> attributes = iItem->GetAttributes())
    for (int i = 0; i < attributes->GetCount(); ++i) {
      const std::string name = attributes->GetName(i);
      if (name.empty()) continue;
      // The binary search relies on the attributes being in order by name, and inserting at the
      // place found keeps them so: "Language" goes between "Genre" and "Mood". A value of the item
      // replaces the old one, while an attribute the item does not have stays as it was.
      auto it = std::lower_bound(row->Attributes.begin(), row->Attributes.end(), name,
                                 [](const auto& a, const std::string& n) { return a.first < n; });
      if (it != row->Attributes.end() && it->first == name)
        it->second = attributes->GetValueFromIndex(i);
      else
        row->Attributes.emplace(it, name, attributes->GetValueFromIndex(i));
    }
  return row;
}

uint32_t TDBItemTreeView::AddWrittenRow(std::shared_ptr<TDBWrittenRow> iRow) {
  // Copied instead of changed, as a sort on the worker may be reading the present source. The
  // reply and the earlier written rows are shared by pointer, not copied.
  auto source = std::make_shared<TDBItemSource>(*fRows->Source);
  source->Written.push_back(std::move(iRow));
  // With a ReplyCount of 1000 and two rows written before, the new one is Written[2] and gets key
  // 1002. Written only grows until the rows are replaced, so existing keys keep their meaning.
  const uint32_t key = static_cast<uint32_t>(source->ReplyCount) + static_cast<uint32_t>(source->Written.size() - 1);
  fRows->Source = source;
  // The new key has a place but no row yet. The caller must put it into Order and Position and
  // then call InsertID.
  fRows->Order.Position.resize(static_cast<size_t>(key) + 1, kNoRow);
  // A sort already under way does not know the new key, and its result would lose the row, so it
  // is made stale here.
  ++fSortGeneration;
  return key;
}

void TDBItemTreeView::EraseID(uint32_t iKey) {
  const std::string id(fRows->Source->Text(iKey, TItemSummaryText::ID));
  auto& byID = fRows->Order.ByID;
  // The place where this ID and key belong is where the key stands if it is listed. The test below
  // leaves the list alone if it is not.
  const size_t place = IDInsertPlace(*fRows->Source, fRows->Order, id, iKey);
  if (place < byID.size() && byID[place] == iKey) byID.erase(byID.begin() + static_cast<ptrdiff_t>(place));
}

// Reads the ID from the source, so the key must have been added by AddWrittenRow before.
void TDBItemTreeView::InsertID(uint32_t iKey) {
  const std::string id(fRows->Source->Text(iKey, TItemSummaryText::ID));
  auto& byID = fRows->Order.ByID;
  byID.insert(byID.begin() + static_cast<ptrdiff_t>(IDInsertPlace(*fRows->Source, fRows->Order, id, iKey)), iKey);
}

void TDBItemTreeView::DeleteRow(int iRow) {
  const uint32_t key = KeyOfRow(iRow);
  if (key == kNoRow) return;
  // The row may lie beyond those shown so far, and the model can only remove a row it has.
  ShowAllRows();
  fItemModel->BeginRemove(iRow);
  EraseID(key);
  TDBItemOrder& order = fRows->Order;
  order.Order.erase(order.Order.begin() + iRow);
  // Changed between the begin and end calls along with the order, so that rowCount() and the rows
  // agree when the model reports the removal.
  --fShownRows;
  order.Position[key] = kNoRow;
  // The rows below move up by one. Deleting row 0 from Order {4, 1, 7} leaves {1, 7}: key 1 is now
  // in row 0, key 7 in row 1, and key 4 has kNoRow. The text of key 4 stays in the source unused.
  for (size_t row = static_cast<size_t>(iRow); row < order.Order.size(); ++row)
    order.Position[order.Order[row]] = static_cast<uint32_t>(row);
  fItemModel->EndRemove();
  // A sort under way ordered the rows before the deletion.
  if (fSortRequest) Resort();
}

// Looks the ID up again after each deletion, as the row numbers have shifted. If several rows have
// the same ID all of them go, and an ID that is not in the list is passed over.
void TDBItemTreeView::DeleteRowsOfIDs(const std::vector<std::string>& iIDs) {
  for (const std::string& id : iIDs)
    for (QModelIndex row = NodeOfID(id); row.isValid(); row = NodeOfID(id)) DeleteRow(row.row());
}

void TDBItemTreeView::UpdateItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem || !fItemQueue) return;
  const std::string id = iItem->GetDatabaseID();
  // Covers items already in the list; a new one goes through AddItem.
  if (id.empty() || !NodeOfID(id).isValid() || URL().empty()) return;
  TRef<IStrings> parameters = NewStrings();
  parameters->Assign(Parameters());
  const uint64_t generation = fFillGeneration;
  // The list's path followed by the ID; a path without its closing "/" (the search's) gets one, as
  // the search route takes the item that narrows it only after a "/".
  std::string url = URL();
  if (url.back() != '/') url += '/';
  url += id;
  fItemQueue->Post<bool>(
      this,
      [url, parameters](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TRef<IPersistentStorage> reply = iDB->ProcessRequest("GET", url, nullptr, parameters, nullptr);
        // The list's own parameters go with the request for this one item, so an empty array means
        // that it no longer belongs in the list, and its row is deleted below.
        return reply && reply->GetType() == TPersistentType::ptArray && reply->AsArray()->GetCount() > 0;
      },
      [this, generation, id, item = iItem](bool iKept) {
        if (generation != fFillGeneration) return;
        ShowAllRows();
        // Looked up again, since rows may have been sorted or deleted while the request ran.
        const QModelIndex index = NodeOfID(id);
        if (!index.isValid()) return;
        if (!iKept) {
          DeleteRow(index.row());
          return;
        }
        const uint32_t oldKey = KeyOfRow(index.row());
        // Made before the old key is taken out, as it carries texts and attributes over from the
        // old row.
        std::shared_ptr<TDBWrittenRow> row = FillItemRow(item, oldKey);
        EraseID(oldKey);
        const uint32_t key = AddWrittenRow(std::move(row));
        // The new key takes over the row of the old one, so the number of rows stays the same and
        // a data change is enough for the model. If key 5 in row 2 is replaced by key 1002,
        // Order[2] is 1002, Position[1002] is 2 and Position[5] is kNoRow.
        fRows->Order.Order[static_cast<size_t>(index.row())] = key;
        fRows->Order.Position[key] = static_cast<uint32_t>(index.row());
        fRows->Order.Position[oldKey] = kNoRow;
        InsertID(key);
        fItemModel->RowChanged(index.row());
        // The change may have altered the sort value. The callback holds the key, not the row,
        // because the row is known only once the sort is done.
        Resort([this, key] {
          const uint32_t row = fRows->Order.Position.size() > key ? fRows->Order.Position[key] : kNoRow;
          if (row != kNoRow) scrollTo(RowIndex(static_cast<int>(row)));
        });
      });
}

void TDBItemTreeView::AddItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return;
  std::shared_ptr<TDBWrittenRow> row = FillItemRow(iItem, kNoRow);
  ShowAllRows();
  // The item is appended first and so is visible at once; the sort at the end moves it to its
  // proper place.
  const int place = fRows->Count();
  fItemModel->BeginInsert(place, place);
  // Order, Position, ByID and fShownRows must all know the new key before EndInsert, when the view
  // may ask for the row.
  const uint32_t key = AddWrittenRow(std::move(row));
  fRows->Order.Order.push_back(key);
  fRows->Order.Position[key] = static_cast<uint32_t>(place);
  InsertID(key);
  fShownRows = fRows->Count();
  fMostRowsShown = std::max(fMostRowsShown, fShownRows);
  fItemModel->EndInsert();
  const uint64_t generation = fFillGeneration;
  auto focus = [this, key, generation] {
    // After another fill the same key would mean a different item, so the generation is checked
    // before the key is used.
    if (generation != fFillGeneration || fRows->Order.Position.size() <= key) return;
    const uint32_t shown = fRows->Order.Position[key];
    if (shown == kNoRow) return;
    const QModelIndex index = RowIndex(static_cast<int>(shown));
    scrollTo(index);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  };
  if (fItemQueue)
    Resort(focus);
  else
    focus();
}

// ---- commands ------------------------------------------------------------------------------------

void TDBItemTreeView::GetSelectionAsync(bool iUseProgressIndicator, std::function<void(const TRef<IPlaylist>&)> iDone,
                                        TDBRequestQueue::TFailed iFailed) {
  if (!fItemQueue) throw EMessage(Tr("Not connected."));
  // The IDs are copied on the GUI thread, so the worker does not touch the view or its rows.
  std::vector<std::string> ids;
  for (int row : SelectedRows()) ids.emplace_back(fRows->Source->Text(KeyOfRow(row), TItemSummaryText::ID));
  fCommand = fItemQueue->Post<TRef<IPlaylist>>(
      this,
      [ids = std::move(ids), instance = fInstance](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>& iProgress) {
        TRef<IPlaylist> playlist(MakeRef<TTemporaryPlaylist>(instance, true).Get());
        iProgress->StartProgress();
        iProgress->SetTitle(Tr("Loading items..."));
        iProgress->SetMax(static_cast<int64_t>(ids.size()));
        // The progress display must end on every way out: on an error it is stopped here and the
        // exception goes on to the failure callback.
        try {
          for (const std::string& id : ids) {
            if (iProgress->WasCanceled()) break;
            iProgress->StepIt();
            TRef<IPlaylistItem> item = iDB->CreatePlaylistItemEx(id, false);
            iProgress->SetCurrentItem(item->GetTitle());
            playlist->Add(TRef<IInterface>(item.Get()));
          }
        } catch (...) {
          iProgress->StopProgress();
          throw;
        }
        iProgress->StopProgress();
        return playlist;
      },
      [done = std::move(iDone)](TRef<IPlaylist>& ioPlaylist) { done(ioPlaylist); }, std::move(iFailed),
      iUseProgressIndicator ? ProgressIndicator() : TRef<IProgressIndicator>());
}

TRef<IPlaylist> TDBItemTreeView::GetSelection(bool iUseProgressIndicator) {
  TRef<IPlaylist> result;
  std::exception_ptr error;
  // Waits in a loop of its own, so other events are handled meanwhile and the list may change
  // before this returns. The callbacks refer to the locals here.
  QEventLoop loop;
  bool ended = false;
  GetSelectionAsync(
      iUseProgressIndicator,
      [&](const TRef<IPlaylist>& iPlaylist) {
        result = iPlaylist;
        ended = true;
        loop.quit();
      },
      [&](std::exception_ptr iError) {
        error = iError;
        ended = true;
        loop.quit();
      });
  // Kept in a local handle, since another command started from the loop may overwrite fCommand.
  TDBRequestHandle request = fCommand;
  // A cancelled request delivers nothing: its end is noticed by its flag.
  WhenFinished(&loop, request, [&] {
    ended = true;
    loop.quit();
  });
  // quit() has no effect on a loop that is not running yet, so the loop is not entered if the
  // request has ended by now.
  if (!ended) loop.exec();
  if (error) std::rethrow_exception(error);
  // A cancelled request leaves neither result nor error. The caller then gets an empty playlist
  // instead of null.
  if (!result) result = TRef<IPlaylist>(MakeRef<TTemporaryPlaylist>(fInstance, true).Get());
  return result;
}

void TDBItemTreeView::CopyClick() {
  GetSelectionAsync(true, [](const TRef<IPlaylist>& iPlaylist) { CopyPlaylistToClipboard(iPlaylist); });
}

void TDBItemTreeView::MassEditClick() {
  GetSelectionAsync(true, [this](const TRef<IPlaylist>& iPlaylist) {
    TMassEditItemForm form(this, fInstance, iPlaylist, false);
    if (RunModalDialog(&form) != QDialog::Accepted) return;
    // The worker gets references to the items themselves, which the dialog has just edited.
    std::vector<TRef<IPlaylistItem>> items;
    for (int i = 0; i < iPlaylist->GetCount(); ++i) items.push_back(iPlaylist->GetItem(i));
    fCommand = fItemQueue->Post<bool>(
        this,
        [items = std::move(items)](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>& iProgress) {
          iProgress->StartProgress();
          iProgress->SetTitle(Tr("Saving items..."));
          iProgress->SetMax(static_cast<int64_t>(items.size()));
          try {
            for (const TRef<IPlaylistItem>& item : items) {
              // Items are saved one at a time, so those saved before a cancellation stay saved.
              // The reload afterwards shows which ones they were.
              if (iProgress->WasCanceled()) break;
              iProgress->StepIt();
              iProgress->SetCurrentItem(item->GetTitle());
              iDB->SavePlaylistItemEx(item, {}, "");
            }
          } catch (...) {
            iProgress->StopProgress();
            throw;
          }
          iProgress->StopProgress();
          return true;
        },
        [](bool) {}, nullptr, ProgressIndicator());
    // Reloaded however the saving ended.
    WhenFinished(this, fCommand, [this] { Reload(); });
  });
}

// Depends on its arguments alone. For a manager, one "File" row shows the properties, the exchange
// and the conversion, one "Dummy" row the properties and the upload. Lower levels get just the
// properties for a single row. Several rows show mass edit alone, and no row shows none of them.
TDBItemMenuVisibility ItemMenuVisibility(int iSelected, const std::string& iClass, TDBUserLevel iLevel) {
  const bool one = iSelected == 1;
  const bool manager = iLevel >= ulManager;
  return {one, iSelected > 1, manager && one && iClass == "Dummy", manager && one && iClass == "File",
          manager && one && iClass == "File"};
}

void TDBItemTreeView::UpdateMenu() {
  // The class counts for a single row only, so it is not read for more. Without a database the
  // level is read-only, which hides the manager's commands.
  const std::vector<int> rows = SelectedRows();
  const TDBItemMenuVisibility shown =
      ItemMenuVisibility(static_cast<int>(rows.size()), rows.size() == 1 ? RowClass(rows.front()) : std::string(),
                         fDatabase ? fDatabase->GetUserLevel() : ulReadOnly);
  fMIEditItem->setVisible(shown.Properties);
  fMIMassEditItem->setVisible(shown.MassEdit);
  fMIReplaceDummyByFile->setVisible(shown.UploadForDummy);
  fMIReplaceFileByFile->setVisible(shown.ExchangeFile);
  fMIReplaceFileByDummy->setVisible(shown.ConvertToDummy);
}

void TDBItemTreeView::contextMenuEvent(QContextMenuEvent* iEvent) {
  // Opening the menu sends aboutToShow, and with it UpdateMenu runs before the entries are seen.
  fMenu->exec(iEvent->globalPos());
  iEvent->accept();
}

// ---- dragging ------------------------------------------------------------------------------------

bool TDBItemTreeView::HasDragData(const TGUID& iGUID) { return iGUID == IPlaylist::IID; }

TRef<IPersistentList> TDBItemTreeView::GetDragData(const TGUID& iGUID) {
  if (!HasDragData(iGUID)) throw EMessage(Tr("Invalid data type"));
  // Blocks until the items are loaded, without a progress display.
  return TRef<IPersistentList>(GetSelection(false).Get());
}

void TDBItemTreeView::startDrag(Qt::DropActions) {
  if (SelectedRows().empty()) return;
  QMimeData* data = nullptr;
  // The items are loaded in full before the drag begins. If that fails, there is no data and the
  // drag does not start.
  if (!RunGuarded([&] { data = NewPlaylistMimeData(GetSelection(false)); }, this)) return;
  MarkOwnDrag(*data);
  auto* drag = new QDrag(this);
  // The drag takes ownership of the data, and Qt deletes the drag object itself after the drop, so
  // neither is deleted here.
  drag->setMimeData(data);
  drag->exec(Qt::CopyAction, Qt::CopyAction);
}

bool TDBItemTreeView::AcceptsShellDrop(QDropEvent* iEvent) const {
  // A drag from another application has no source widget, so the cast gives null. Drags from item
  // views of this program are turned down here even if they carry URLs and go to the base class.
  // Without a handler for files nothing is accepted.
  return fOnDropFiles && qobject_cast<QAbstractItemView*>(iEvent->source()) == nullptr && iEvent->mimeData() != nullptr &&
         iEvent->mimeData()->hasUrls();
}

void TDBItemTreeView::dragEnterEvent(QDragEnterEvent* iEvent) {
  if (!AcceptsShellDrop(iEvent)) return TDBQueryTreeView::dragEnterEvent(iEvent);
  // Set before accept(), so that the drop counts as a copy whatever action the source proposed.
  iEvent->setDropAction(Qt::CopyAction);
  iEvent->accept();
}

void TDBItemTreeView::dragMoveEvent(QDragMoveEvent* iEvent) {
  // The same test as on entering, since Qt asks again with each move.
  if (!AcceptsShellDrop(iEvent)) return TDBQueryTreeView::dragMoveEvent(iEvent);
  iEvent->setDropAction(Qt::CopyAction);
  iEvent->accept();
}

void TDBItemTreeView::dropEvent(QDropEvent* iEvent) {
  if (!AcceptsShellDrop(iEvent)) return TDBQueryTreeView::dropEvent(iEvent);
  iEvent->setDropAction(Qt::CopyAction);
  iEvent->accept();
  TRef<IStrings> names = GetDroppedFilenames(iEvent->mimeData());
  // An empty list of names does not reach the handler. Errors from the handler stay inside
  // RunGuarded and do not escape into Qt's event handling.
  if (names && names->GetCount() > 0) RunGuarded([&] { fOnDropFiles(this, names); }, this);
}

}  // namespace tarvok::gui
