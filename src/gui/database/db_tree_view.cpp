// The database tree views and the row model of the query views.
#include "gui/database/db_tree_view.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelection>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>

#include <algorithm>
#include <numeric>

#include "classes/configuration.h"
#include "classes/strings.h"
#include "gui/base/gui_types.h"
#include "gui/base/natural_compare.h"
#include "gui/base/skinned_button.h"
#include "gui/base/translated_text.h"
#include "platform/exceptions.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// The rows of a query view: the reply's objects, in the order shown. The view says what a cell
// shows and how two rows compare; the model sorts itself by them.
class TDBQueryModel : public QAbstractItemModel {
 public:
  // The view is the model's QObject parent and so owns it, and the model asks it back through
  // fView for the contents of each cell and the order of two rows.
  explicit TDBQueryModel(TDBQueryTreeView* iView) : QAbstractItemModel(iView), fView(iView) {}

  // Columns are only ever appended, so the number returned stays valid. The begin and end calls
  // make the header create its section, which lets the view set the width right after.
  int AddColumn(const QString& iCaption) {
    const int column = static_cast<int>(fCaptions.size());
    beginInsertColumns(QModelIndex(), column, column);
    fCaptions.push_back(iCaption);
    endInsertColumns();
    return column;
  }
  // The reset makes Qt drop the selection, the current cell and all persistent indexes. Whoever
  // wants them back must note the rows by something other than their position, as Reload does with
  // the database IDs.
  void SetRows(std::vector<TRef<IPersistentObject>> iRows) {
    beginResetModel();
    fRows = std::move(iRows);
    endResetModel();
  }
  // A row out of range, negative ones included, throws from at(); the callers here check the row
  // first.
  const TRef<IPersistentObject>& Row(int iRow) const { return fRows.at(static_cast<size_t>(iRow)); }
  int Count() const { return static_cast<int>(fRows.size()); }

  // The table is flat, so nothing lies below a valid parent. The index carries the position and no
  // pointer to the object, which is why sort has to renumber the persistent indexes when rows
  // move.
  QModelIndex index(int iRow, int iColumn, const QModelIndex& iParent) const override {
    if (iParent.isValid() || iRow < 0 || iRow >= Count() || iColumn < 0 || iColumn >= columnCount(iParent))
      return QModelIndex();
    return createIndex(iRow, iColumn);
  }
  QModelIndex parent(const QModelIndex&) const override { return QModelIndex(); }
  int rowCount(const QModelIndex& iParent) const override { return iParent.isValid() ? 0 : Count(); }
  int columnCount(const QModelIndex& iParent) const override {
    return iParent.isValid() ? 0 : static_cast<int>(fCaptions.size());
  }
  QVariant data(const QModelIndex& iIndex, int iRole) const override {
    // The row is checked against the count because an index kept from a longer reply may point
    // past the end of the present one.
    if (!iIndex.isValid() || iIndex.row() >= Count()) return QVariant();
    const TRef<IPersistentObject>& row = Row(iIndex.row());
    if (!row) return QVariant();
    return fView->CellData(row, iIndex.column(), iRole);
  }
  QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override {
    if (iOrientation != Qt::Horizontal || iSection < 0 || iSection >= static_cast<int>(fCaptions.size()))
      return QVariant();
    if (iRole == Qt::DisplayRole) return fCaptions[static_cast<size_t>(iSection)];
    // A column clicked for the first time sorts ascending.
    if (iRole == Qt::InitialSortOrderRole) return QVariant::fromValue(Qt::AscendingOrder);
    return QVariant();
  }
  Qt::ItemFlags flags(const QModelIndex& iIndex) const override {
    if (!iIndex.isValid()) return Qt::NoItemFlags;
    // Rows can be dragged out but not edited; there is no setData to take an edit.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  }
  // A stable sort, the persistent indexes (selection, focus) following their rows.
  void sort(int iColumn, Qt::SortOrder iOrder) override {
    // This also covers a header with no sort section, which is -1, and the sort Qt asks for while
    // the view is being built and has no columns yet. In each case the rows stay in the order they
    // came.
    if (iColumn < 0 || iColumn >= static_cast<int>(fCaptions.size()) || fRows.size() < 2) return;
    // Announced before anything moves, so that the views and the selection model can store what
    // they hold as persistent indexes, which are read and remapped below.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Row numbers are sorted instead of the rows themselves, because the permutation is needed
    // afterwards to tell where each old row went.
    std::vector<int> order(fRows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const TRef<IPersistentObject>& rowA = fRows[static_cast<size_t>(a)];
      const TRef<IPersistentObject>& rowB = fRows[static_cast<size_t>(b)];
      const int result = fView->CompareRows(rowA, rowB, iColumn);
      // Descending order turns the test round rather than the finished list. Equal rows then keep
      // their order in both directions, and the test is false for them, as std::stable_sort
      // requires.
      return iOrder == Qt::AscendingOrder ? result < 0 : result > 0;
    });
    std::vector<TRef<IPersistentObject>> rows;
    rows.reserve(fRows.size());
    // The inverse of order, from old row to new one. If order is {2, 0, 1}, old row 2 comes first,
    // and newRowOf becomes {1, 2, 0}: a selection on old row 0 moves to row 1.
    std::vector<int> newRowOf(fRows.size());
    for (size_t i = 0; i < order.size(); ++i) {
      rows.push_back(fRows[static_cast<size_t>(order[i])]);
      newRowOf[static_cast<size_t>(order[i])] = static_cast<int>(i);
    }
    fRows = std::move(rows);
    QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from)
      to.push_back(createIndex(newRowOf[static_cast<size_t>(index.row())], index.column()));
    // Has to come after the rows are replaced and before layoutChanged, on which the views read
    // their indexes again.
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  }

 private:
  TDBQueryTreeView* fView;
  std::vector<QString> fCaptions;
  // In the order shown, so that a row number of the view is a position here. Elements may be empty
  // references, for which data gives empty cells.
  std::vector<TRef<IPersistentObject>> fRows;
};

// ---- TDBViewContext ------------------------------------------------------------------------------

TDBViewContext::TDBViewContext(QAbstractItemView* iView, const TRef<IInstanceData>& iInstance,
                               const TRef<IDBConnection>& iDatabase)
    : fInstance(iInstance), fDatabase(iDatabase), fView(iView) {}

// Takes the two ends in either order and cuts them to the rows there are. With ten rows, 12 and 7
// select rows 7 to 9, while 12 and 15 lie wholly past the end and leave an empty range.
void TDBViewContext::SelectNodes(int iStartRow, int iEndRow, bool iAddOnly) {
  QAbstractItemModel* model = fView->model();
  if (model == nullptr) return;
  const int first = std::max(0, std::min(iStartRow, iEndRow));
  const int last = std::min(model->rowCount() - 1, std::max(iStartRow, iEndRow));
  QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
  // Clearing within the same select call swaps the old selection for the new one in one step,
  // without an empty selection being reported in between.
  if (!iAddOnly) flags |= QItemSelectionModel::Clear;
  if (first > last) {
    // A range that holds no row still replaces the selection unless it was only to be added, so
    // the old one goes. An empty model ends here too, its last row being -1.
    if (!iAddOnly) fView->selectionModel()->clearSelection();
    return;
  }
  // The range names column 0 only; the Rows flag widens it to the whole rows.
  fView->selectionModel()->select(QItemSelection(model->index(first, 0), model->index(last, 0)), flags);
}

// ---- TDBTreeView --------------------------------------------------------------------------------

TDBTreeView::TDBTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase)
    : QTreeView(iOwner), TDBViewContext(this, iInstance, iDatabase) {
  setRootIsDecorated(false);
  // Lets Qt measure one row and use its height for all, so every row must really be of the same
  // height.
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  // Rows can be dragged out of the view, but nothing can be dropped on it.
  setDragDropMode(QAbstractItemView::DragOnly);
}

// Gives the widget the skin's font and returns the height in pixels for its rows: the configured
// one, or else one derived from the font. Without a configuration the font is left alone and the
// derived height is returned.
int ApplyDBSkinFont(QWidget* ioWidget, const TRef<IInstanceData>& iInstance, const std::vector<std::string>& iSections) {
  TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(iInstance);
  TRef<IConfiguration> config = tarvok ? tarvok->GetConfig() : nullptr;
  if (config) {
    TFont current;
    const QFont font = ioWidget->font();
    current.Name = font.family().toStdString();
    current.Size = font.pointSize();
    current.Style = (font.bold() ? fsBold : 0) | (font.italic() ? fsItalic : 0);
    // Starts as a copy of the widget's own font and is compared with it afterwards. Setting an
    // equal font would still make it the widget's own, which would then no longer follow the font
    // of its parent.
    TFont skin = current;
    config->ReadFontEx(ccSkin, iSections, "", skin);
    if (!(skin == current)) ioWidget->setFont(SkinFont(skin));
  }
  // Measured after the font is set, so that it fits the skin's font: one 16 pixels high gives rows
  // of 23.
  const int defaultHeight = QFontMetrics(ioWidget->font()).height() + 7;
  return config ? config->ReadInteger(ccSkin, "Browser", "NodeHeight", defaultHeight) : defaultHeight;
}

// ---- TDBListView --------------------------------------------------------------------------------

namespace {
// Paints a cell without its own focus frame: the list draws one round the whole row. A cell of one
// line of text alone, as the lists' cells are, is drawn here as the style draws it (its background,
// then the text elided within the style's margins), without the style's general layout, which sets
// the text twice more to find where it goes: a page of a long list is redrawn at every page-down.
class TRowFocusDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    QStyleOptionViewItem option(iOption);
    initStyleOption(&option, iIndex);
    // Without this the style would frame the one cell that has the focus, inside the frame
    // TDBListView::paintEvent draws round the whole row.
    option.state &= ~QStyle::State_HasFocus;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    constexpr auto kOtherParts = QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator |
                                 QStyleOptionViewItem::WrapText;
    // Anything beyond a single line of text goes to the style's full drawing. Both line characters
    // are looked for because QStyledItemDelegate turns line feeds into line separators when it
    // prepares the text.
    if ((option.features & kOtherParts) || (option.state & QStyle::State_Editing) ||
        option.text.contains(QChar::LineFeed) || option.text.contains(QChar::LineSeparator)) {
      style->drawControl(QStyle::CE_ItemViewItem, &option, iPainter, widget);
      return;
    }
    iPainter->save();
    iPainter->setClipRect(option.rect);
    // The panel carries the cell's background and selection colour, so it has to be painted before
    // the text.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, iPainter, widget);
    if (!option.text.isEmpty()) {
      QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
      // An enabled cell in a window that is not active takes the inactive colours, so that its
      // text matches the paler selection some styles paint there.
      if (group == QPalette::Normal && !(option.state & QStyle::State_Active)) group = QPalette::Inactive;
      iPainter->setPen(option.palette.color(
          group, option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
      iPainter->setFont(option.font);
      // The margin is taken off both sides, and the text is elided to what is left: with a focus
      // margin of 2 a cell 100 pixels wide has 94 for its text.
      const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
      const QRect textRect = option.rect.adjusted(margin, 0, -margin, 0);
      const QString shown = option.fontMetrics.elidedText(option.text, option.textElideMode, textRect.width());
      // Swaps left and right for right-to-left layouts, as drawText takes the alignment literally.
      const Qt::Alignment alignment = QStyle::visualAlignment(option.direction, option.displayAlignment);
      iPainter->drawText(textRect, static_cast<int>(alignment) | Qt::TextSingleLine, shown);
    }
    iPainter->restore();
  }
};
}  // namespace

TDBListView::TDBListView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase)
    : QTableView(iOwner), TDBViewContext(this, iInstance, iDatabase) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setShowGrid(false);
  // Keeps the WrapText feature out of the cells' options, which would send each of them down the
  // delegate's slower path.
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  setCornerButtonEnabled(false);
  // Tab then leaves the list for the next widget instead of moving from cell to cell.
  setTabKeyNavigation(false);
  // setItemDelegate does not take ownership, so the view is given as parent to delete it.
  setItemDelegate(new TRowFocusDelegate(this));
  // Rows of one height: the table then keeps no layout per row.
  QHeaderView* rows = verticalHeader();
  rows->setVisible(false);
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // The style's minimum could otherwise be larger than the height asked for and override it; 1 is
  // also the least SetRowHeight passes on.
  rows->setMinimumSectionSize(1);
  rows->setDefaultSectionSize(TextRowHeight());
  // The column header of a list: left-aligned captions, movable columns but the first, the last one
  // stretched, no caption marked for the selection.
  QHeaderView* columns = horizontalHeader();
  columns->setHighlightSections(false);
  columns->setSectionsMovable(true);
  columns->setFirstSectionMovable(false);
  columns->setStretchLastSection(true);
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TDBListView::SetRowHeight(int iHeight) {
  // From here on the height is the caller's, and changeEvent no longer adapts it to the font.
  fRowHeightSet = true;
  verticalHeader()->setDefaultSectionSize(std::max(1, iHeight));
}

// What the item delegate asks for a line of text.
int TDBListView::TextRowHeight() const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // The style measures the text only when this flag is set. The sample has a capital and a
  // descender, so it stands for a full line.
  option.features |= QStyleOptionViewItem::HasDisplay;
  option.text = QStringLiteral("Xg");
  return style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height();
}

void TDBListView::changeEvent(QEvent* iEvent) {
  QTableView::changeEvent(iEvent);
  // The default height was measured with the old font or style, so it is taken again, unless
  // SetRowHeight has fixed it.
  if (!fRowHeightSet && (iEvent->type() == QEvent::FontChange || iEvent->type() == QEvent::StyleChange))
    verticalHeader()->setDefaultSectionSize(TextRowHeight());
}

// Home and End go to the first and the last row, as in a list, not along the row.
QModelIndex TDBListView::moveCursor(CursorAction iAction, Qt::KeyboardModifiers iModifiers) {
  if ((iAction == MoveHome || iAction == MoveEnd) && model() != nullptr && model()->rowCount() > 0) {
    // Staying in the current column keeps the jump from scrolling the list sideways.
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    return model()->index(iAction == MoveHome ? 0 : model()->rowCount() - 1, column);
  }
  return QTableView::moveCursor(iAction, iModifiers);
}

// The focus frame round the current row, drawn as a tree view draws it for all its columns.
void TDBListView::paintEvent(QPaintEvent* iEvent) {
  // The cells are painted first, as the frame lies over them and a second painter may not be
  // active on the viewport at the same time.
  QTableView::paintEvent(iEvent);
  const QModelIndex current = currentIndex();
  if (!current.isValid() || !(hasFocus() || viewport()->hasFocus())) return;
  const int y = rowViewportPosition(current.row());
  const int height = rowHeight(current.row());
  // Skips the frame when the current row is scrolled out of sight: a row 20 pixels high at -20
  // ends exactly at the upper edge and shows nothing.
  if (y + height <= 0 || y >= viewport()->height()) return;
  QStyleOptionFocusRect option;
  option.initFrom(this);
  // Some styles draw a focus frame only when the focus came by the keyboard; the flag makes them
  // draw it after a click as well.
  option.state |= QStyle::State_KeyboardFocusChange;
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Normal : QPalette::Disabled;
  option.backgroundColor =
      palette().color(group, selectionModel()->isSelected(current) ? QPalette::Highlight : QPalette::Window);
  // Spans all columns, not just the visible part. Scrolled 50 pixels to the right, with columns
  // 400 wide in all, the frame runs from -50 to 350, so its left side is out of view like the
  // first column's.
  const QRect row(-horizontalHeader()->offset(), y, horizontalHeader()->length(), height);
  option.rect = style()->visualRect(layoutDirection(), viewport()->rect(), row);
  QPainter painter(viewport());
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

// ---- TDBQueryTreeView ---------------------------------------------------------------------------

namespace {
// What the worker makes of a reply: the row objects up to the first element that is none, and the
// error that stopped it.
struct TQueryRows {
  std::vector<TRef<IPersistentObject>> Rows;
  // Travels with the rows instead of being thrown, so that the rows read before the failure can
  // still be shown.
  std::exception_ptr Error;
};
}  // namespace

TDBQueryTreeView::TDBQueryTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                   const TRef<IDBConnection>& iDatabase)
    : TDBListView(iOwner, iInstance, iDatabase),
      fModel(new TDBQueryModel(this)),
      fProgressIndicator(MakeRef<TDummyProgressIndicator>()) {
  // Without a connection there is no queue, and StartFill throws as soon as a URL is to be loaded.
  if (fDatabase) fQueue = TDBRequestQueue::Of(fDatabase);
  setModel(fModel);
  header()->setSortIndicator(0, Qt::AscendingOrder);
  // Qt sorts at once here. The model has no columns yet and returns early, so CompareRows is not
  // called on a view still under construction.
  setSortingEnabled(true);
}

TDBQueryTreeView::~TDBQueryTreeView() {
  // The callbacks of a request under way hold a plain pointer to this view, so it must not go on
  // once the view is gone.
  if (fPending) fPending->Cancel();
}

int TDBQueryTreeView::AddColumn(const QString& iCaption, int iWidth) {
  const int column = fModel->AddColumn(iCaption);
  header()->resizeSection(column, iWidth);
  return column;
}

void TDBQueryTreeView::SetProgressIndicator(const TRef<IProgressIndicator>& iIndicator) {
  // A dummy takes the place of none, so that the fill can report its progress without testing for
  // an indicator.
  fProgressIndicator = iIndicator ? iIndicator : TRef<IProgressIndicator>(MakeRef<TDummyProgressIndicator>().Get());
}

void TDBQueryTreeView::SetURL(const std::string& iURL) { SetURLAndParameters(iURL, nullptr); }

void TDBQueryTreeView::SetURLAndParameters(const std::string& iURL, const TRef<IStrings>& iParameters) {
  selectionModel()->clearSelection();
  fURL = iURL;
  // A new list each time, so parameters of the previous URL do not linger, and the caller's later
  // changes to its own list do not reach the next Reload.
  fParameters = NewStrings();
  if (iParameters) fParameters->Assign(iParameters);
  Refill();
  viewport()->update();
  // With a request under way the event fires when its rows are in.
  if (!Loading() && OnContentChange) OnContentChange();
}

// Empties the view at once and fills it when the reply is in. Reload is the counterpart that
// leaves the old rows on screen meanwhile and finds its place again.
void TDBQueryTreeView::Refill() {
  StartFill(false, [this] {
    if (OnContentChange) OnContentChange();
  });
}

void TDBQueryTreeView::Reload() {
  // The place is remembered by database ID, since the new reply may hold other rows in another
  // order and the reset drops every index. Of several selected rows only the first in this list is
  // selected again.
  const QModelIndexList selected = selectionModel()->selectedRows(0);
  const std::string selectedID = selected.isEmpty() ? std::string() : GetDatabaseID(selected.front());
  // A point just inside the upper left corner of the viewport finds the topmost row shown.
  const std::string topID = GetDatabaseID(indexAt(QPoint(1, 1)));
  const std::string focusedID = GetDatabaseID(currentIndex());
  selectionModel()->clearSelection();
  StartFill(true, [this, selectedID, topID, focusedID] {
    QModelIndex reselected;
    for (int row = 0; row < RowCount(); ++row) {
      const QModelIndex index = RowIndex(row);
      const std::string id = GetDatabaseID(index);
      // Also keeps an ID that was not there to remember, because nothing was selected or focused,
      // from matching a row that has none.
      if (id.empty()) continue;
      if (id == selectedID) {
        selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        reselected = index;
      }
      if (id == topID) scrollTo(index, QAbstractItemView::PositionAtTop);
      // NoUpdate moves the focus alone; the default would change the selection just restored.
      if (id == focusedID) selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    // Done after the loop so that it has the last word: the old top row is restored first, and the
    // view moves on only as far as the selected row needs to be visible.
    if (reselected.isValid()) scrollTo(reselected, QAbstractItemView::EnsureVisible);
    if (OnContentChange) OnContentChange();
  });
}

void TDBQueryTreeView::ClearRows() { fModel->SetRows({}); }

// Every load goes through here: the request is posted to the connection's queue, the worker turns
// the reply into row objects, and the view then takes them over, or shows the error. With
// iKeepRows the old rows stay until then. iAfterSwap runs once the new rows are in, but not after
// an error.
void TDBQueryTreeView::StartFill(bool iKeepRows, std::function<void()> iAfterSwap) {
  // A fill under way is superseded: its reply is dropped, whenever it comes.
  if (fPending) fPending->Cancel();
  fPending = nullptr;
  // Both callbacks carry the number of their fill and return if it is no longer the current one.
  // If fill 2 starts while 1 is under way, a late reply of 1 finds 2 here and changes nothing.
  const uint64_t generation = ++fGeneration;
  if (!iKeepRows || fURL.empty()) ClearRows();
  if (fURL.empty()) {
    // Reload relies on this call for its content event. After a Refill with no URL,
    // SetURLAndParameters raises the event itself, so calling it here as well would raise it
    // twice.
    if (iKeepRows && iAfterSwap) iAfterSwap();
    return;
  }
  if (!fQueue) throw EMessage(Tr("Not connected."));
  // The worker gets a list of its own, as the view may be given new parameters while the request
  // runs.
  TRef<IStrings> parameters = NewStrings();
  parameters->Assign(fParameters);
  // Held for this fill, so that the indicator it reports to is also the one it stops, even if
  // another is set in the meantime.
  TRef<IProgressIndicator> progress = fProgressIndicator;
  fPending = fQueue->Post<TQueryRows>(
      this,
      [url = fURL, parameters](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>& iProgress) {
        TRef<IPersistentStorage> reply = iDB->ProcessRequest("GET", url, nullptr, parameters, iProgress);
        if (!reply) throw EMessage(Tr("Invalid reply"));
        TRef<IPersistentArray> array = reply->AsArray();
        TQueryRows result;
        // Only failures while reading the elements are caught. If the third of five is not an
        // object, the first two rows are delivered together with the error; a failed request or an
        // invalid reply goes to the error callback instead.
        try {
          const int count = array->GetCount();
          result.Rows.reserve(static_cast<size_t>(count));
          for (int i = 0; i < count; ++i) result.Rows.push_back(array->GetItem(i)->AsObject());
        } catch (...) {
          result.Error = std::current_exception();
        }
        return result;
      },
      [this, generation, progress, after = std::move(iAfterSwap)](TQueryRows& ioResult) {
        if (generation != fGeneration) return;
        // Cleared before the events below are raised, so that a handler which starts another fill
        // does not find this finished one still pending.
        fPending = nullptr;
        progress->SetTitle(Tr("Loading..."));
        progress->SetMax(static_cast<int64_t>(ioResult.Rows.size()));
        std::vector<TRef<IPersistentObject>> rows;
        rows.reserve(ioResult.Rows.size());
        std::exception_ptr error = ioResult.Error;
        try {
          for (TRef<IPersistentObject>& row : ioResult.Rows) {
            RowLoaded(row);
            // Added only after RowLoaded has returned, so a row on which it throws is left out.
            // The loop ends there, and the rows before it are still shown.
            rows.push_back(std::move(row));
            progress->StepIt();
          }
        } catch (...) {
          error = std::current_exception();
        }
        progress->StopProgress();
        // Runs with an error as well, so that a partly read reply shows what it has. The error is
        // reported afterwards, and the content event is raised directly because iAfterSwap is
        // skipped.
        SwapRows(std::move(rows));
        if (error) {
          ShowRequestError(error, this);
          if (OnContentChange) OnContentChange();
          return;
        }
        if (after) after();
      },
      [this, generation, progress](std::exception_ptr iError) {
        if (generation != fGeneration) return;
        fPending = nullptr;
        progress->StopProgress();
        // A request that failed as a whole leaves the view empty, even on a Reload, which had kept
        // the old rows on screen until now.
        ClearRows();
        ShowRequestError(iError, this);
        if (OnContentChange) OnContentChange();
      },
      progress);
}

void TDBQueryTreeView::SwapRows(std::vector<TRef<IPersistentObject>> iRows) {
  fModel->SetRows(std::move(iRows));
  // A model reset does not sort, so the order shown in the header is applied anew. The sort being
  // stable, equal rows stay in the order of the reply.
  if (isSortingEnabled()) fModel->sort(header()->sortIndicatorSection(), header()->sortIndicatorOrder());
}

// Gives an empty string for an invalid index as well as for a row without an ID; Reload counts on
// both.
std::string TDBQueryTreeView::GetDatabaseID(const QModelIndex& iRow) const {
  TRef<IPersistentObject> row = GetObject(iRow);
  return row ? row->FindString("_id", "") : std::string();
}

TRef<IPersistentObject> TDBQueryTreeView::GetObject(const QModelIndex& iRow) const {
  // Refuses indexes of another model and those past the end of a shorter reply, so callers can
  // pass whatever indexAt or currentIndex returns.
  if (!iRow.isValid() || iRow.model() != fModel || iRow.row() >= fModel->Count()) return nullptr;
  return fModel->Row(iRow.row());
}

int TDBQueryTreeView::RowCount() const { return fModel->Count(); }

QModelIndex TDBQueryTreeView::RowIndex(int iRow, int iColumn) const { return fModel->index(iRow, iColumn, QModelIndex()); }

QVariant TDBQueryTreeView::CellData(const TRef<IPersistentObject>& iRow, int iColumn, int iRole) const {
  // With text as the only role answered, the cells have no image or check box and stay on the
  // delegate's short path.
  if (iRole == Qt::DisplayRole) return QString::fromStdString(CellText(iRow, iColumn));
  return QVariant();
}

int TDBQueryTreeView::CompareRows(const TRef<IPersistentObject>& iRow1, const TRef<IPersistentObject>& iRow2,
                                  int iColumn) const {
  // Rows are ordered by the text shown, so a column whose text does not sort by its meaning, such
  // as a formatted date, needs a comparison of its own.
  return NaturalCompareStr(QString::fromStdString(CellText(iRow1, iColumn)),
                           QString::fromStdString(CellText(iRow2, iColumn)), false);
}

// ---- TDBSelectItemTreeView ----------------------------------------------------------------------

TDBSelectItemTreeView::TDBSelectItemTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                             const TRef<IDBConnection>& iDatabase)
    : TDBQueryTreeView(iOwner, iInstance, iDatabase) {
  // The order of these calls fixes the column numbers CellText answers to: 0 for the ID, 1 for the
  // title.
  AddColumn(TrQ("ID"), 50);
  AddColumn(TrQ("Title"), 200);
  header()->setStretchLastSection(true);
  header()->setVisible(true);
}

std::string TDBSelectItemTreeView::CellText(const TRef<IPersistentObject>& iRow, int iColumn) const {
  // The model leaves empty rows out when painting, but its sort compares them too, so they need a
  // text here and sort as empty ones.
  if (!iRow) return {};
  if (iColumn == 0) return iRow->FindString("_id", "");
  if (iColumn == 1) return iRow->FindString("Title", "");
  return {};
}

}  // namespace tarvok::gui
