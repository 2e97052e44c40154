// The hour-template editor: its tree with the underrun rows and the in-place folder and sub-playlist
// editors, the new-item buttons, the item page with import and export, and the dialog.
#include "gui/database/db_template_editor.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDrag>
#include <QEventLoop>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/text_functions.h"
#include "gui/base/combo_box_edit_link.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"
#include "gui/base/translated_text.h"
#include "gui/database/database_icons.h"
#include "gui/database/db_request_queue.h"
#include "gui/database/db_routines.h"
#include "musicdb/db_functions.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "scheduler/advertising_config.h"
#include "scheduler/advertising_item.h"
#include "services/default_directories.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Import and Export offer these two filters together with the extensions ".xml" and "" in the same
// order, so a filter added here needs its extension in both methods. The texts go through Tr where
// they are used.
constexpr const char* kHourTemplateFilters[] = {"XML file (*.xml)", "All files (*)"};
// Below this wait for the worker's lists the cursor stays as it is.
constexpr int kBusyCursorDelayMs = 300;
// The MIME data holds the button's index as text. TDBTemplateTreeView does not read it on a drop:
// it recognises the source widget and asks that for the class.
const char* const kNewItemMimeType = "application/x-tarvok-templateitemclass";

// Carried in the Data of underrun rows only. Stale is meaningful just during RebuildUnderrunRows,
// which marks every such row, clears the mark on rows it can reuse and removes the rest.
struct TUnderrunNodeData : TListTreeNodeData {
  bool Stale = false;
};

QString HMS(TTimeValue iSeconds) { return QString::fromStdString(FormatTimeValue("hh:nn:ss", false, iSeconds)); }

// Rows grow with time, one pixel per ten seconds with the fraction cut off, and never fall below
// the default height. An item of 1805 seconds gives 180.5, so 180 pixels if that exceeds the
// default.
int RowHeightFor(TTimeValue iSeconds) {
  return std::max(TDBTemplateTreeView::kDefaultRowHeight, static_cast<int>(std::trunc(iSeconds / 10)));
}

// The shared timing icons; none before the program's images exist.
const TPngImageList* TimingImages() {
  try {
    return &SharedImageLists().Timing16;
  } catch (const EMessage&) {
    return nullptr;
  }
}

void ShowTemplateEditorError(const std::string& iText, QWidget* iParent) {
  MessageDialogEx(iText, TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, iParent);
}

}  // namespace

// Runs on the request worker, so it must not touch widgets. A read that throws a standard
// exception costs only its own list: the result still has non-null Folders, SubPlaylists and
// AdConfig, which the tree and the item editors then share.
TDBTemplateEditorLists ReadTemplateEditorLists(const TRef<IDBConnection>& iConnection) {
  TDBTemplateEditorLists lists;
  // Each read gets its own try block, so failing folders do not stop the sub-playlists from being
  // read. The failure is only logged, since no caller on the worker could show a message.
  auto guarded = [](const char* iWhat, const std::function<void()>& iRead) {
    try {
      iRead();
    } catch (const std::exception& e) {
      SystemLog(lcWarning, Format("Hour template editor: %s: %s", iWhat, e.what()));
    }
  };
  guarded("folders", [&] { lists.Folders = iConnection->GetFolders(true); });
  guarded("sub-playlists", [&] { lists.SubPlaylists = iConnection->GetSubPlaylists(); });
  std::string adConfig;
  std::string station;
  guarded("advertising configuration", [&] {
    station = iConnection->GetStation();
    adConfig = iConnection->GetStationConfigValue("AdvertisingConfig", "");
  });
  // Built after the guarded reads and outside them, so a configuration exists even when reading it
  // failed. If only the second read throws, the station already fetched is still passed on.
  lists.AdConfig = std::make_shared<const TDBAdvertisingConfig>(adConfig, station);
  if (!lists.Folders) lists.Folders = NewStrings();
  if (!lists.SubPlaylists) lists.SubPlaylists = NewStrings();
  return lists;
}

// ---- the in-place editor of "Folder/Item/Block" ------------------------------------------------------

// A drop-down list over the cell: the folders for a random item, the sub-playlists for a sub-playlist
// item. Only an entry the user picked is written: passing through the cell changes nothing.
class TDBTemplateItemEditLink : public QStyledItemDelegate {
 public:
  explicit TDBTemplateItemEditLink(TDBTemplateTreeView* iTree) : QStyledItemDelegate(iTree), fTree(iTree) {}

  // Returning null refuses the edit. The node kind has to be checked because an underrun row holds
  // the same Item as the row below it, so testing the item's interfaces alone would also open a
  // box on the red row.
  QWidget* createEditor(QWidget* iParent, const QStyleOptionViewItem&, const QModelIndex& iIndex) const override {
    TListTreeNode* node = fTree->NodeOf(iIndex);
    if (!node || node->Kind != kListItemNodeKind || iIndex.column() != TDBTemplateTreeView::colFolderCategory || !fTree->Editable())
      return nullptr;
    TRef<IBaseRandomDBTemplateItem> random = Supports<IBaseRandomDBTemplateItem>(node->Item);
    TRef<ISubPlaylistDBTemplateItem> sub = Supports<ISubPlaylistDBTemplateItem>(node->Item);
    if (!random && !sub) return nullptr;
    auto* box = new TEditLinkComboBox(iParent);
    box->setObjectName("fComboBox");
    if (random)
      FillFolderCombo(fTree->fLists.Folders, box, random->GetFolder());
    else
      FillComboFromStrings(fTree->fLists.SubPlaylists, box, sub->GetSubPlaylist());
    // QComboBox emits activated only for a choice made by the user, not when the code selects an
    // entry. The flag therefore stays false while the box is filled and preselected, and
    // setModelData writes nothing until something was picked.
    box->setProperty("picked", false);
    connect(box, &QComboBox::activated, box, [box] { box->setProperty("picked", true); });
    // createEditor is const by Qt's interface, but emitting the delegate's signals and remembering
    // the box in fEditor need a non-const object.
    auto* self = const_cast<TDBTemplateItemEditLink*>(this);
    connect(box, &TEditLinkComboBox::EnterPressed, self, [self, box] {
      emit self->commitData(box);
      emit self->closeEditor(box);
    });
    // Escape closes without commitData, so even a picked entry is dropped. Enter commits first and
    // closes afterwards; the reverse order would leave nothing to read from.
    connect(box, &TEditLinkComboBox::EscapePressed, self, [self, box] { emit self->closeEditor(box); });
    self->fEditor = box;
    return box;
  }
  // The box was filled when it was made; the cell's text selects nothing.
  void setEditorData(QWidget*, const QModelIndex&) const override {}
  // Writes straight into the template item and bypasses the model passed in. Folders are stored by
  // the ID behind the entry, sub-playlists by their position in the list, the same number
  // ItemCellText uses to look the name up again.
  void setModelData(QWidget* iEditor, QAbstractItemModel*, const QModelIndex& iIndex) const override {
    auto* box = qobject_cast<QComboBox*>(iEditor);
    TListTreeNode* node = fTree->NodeOf(iIndex);
    if (!box || !node || !box->property("picked").toBool()) return;
    // Cleared before the write, so a second commit of the same box, for example on losing focus
    // after Enter, does not set the value again.
    box->setProperty("picked", false);
    if (TRef<IBaseRandomDBTemplateItem> random = Supports<IBaseRandomDBTemplateItem>(node->Item)) {
      if (box->currentIndex() >= 0) random->SetFolder(FolderComboID(box, box->currentIndex()));
    } else if (TRef<ISubPlaylistDBTemplateItem> sub = Supports<ISubPlaylistDBTemplateItem>(node->Item)) {
      sub->SetSubPlaylist(box->currentIndex());
    }
  }
  void updateEditorGeometry(QWidget* iEditor, const QStyleOptionViewItem& iOption, const QModelIndex&) const override {
    iEditor->setGeometry(iOption.rect);
  }
  void paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    QStyledItemDelegate::paint(iPainter, iOption, iIndex);
    PaintGrid(iPainter, iOption.rect);
  }
  // Draws only the bottom and right edge of a cell. The neighbours above and to the left supply
  // the other two, so lines are not doubled. It is static so that TGridDelegate can draw the same
  // grid.
  static void PaintGrid(QPainter* iPainter, const QRect& iRect) {
    iPainter->save();
    iPainter->setPen(QColor(0xD0, 0xD0, 0xD0));
    iPainter->drawLine(iRect.bottomLeft(), iRect.bottomRight());
    iPainter->drawLine(iRect.topRight(), iRect.bottomRight());
    iPainter->restore();
  }

  // The QPointer turns null when the view deletes the box. Until then it can still point to a box
  // that has been closed, which is why CellEditor also checks the view's state.
  QComboBox* Editor() const { return fEditor; }

 private:
  TDBTemplateTreeView* fTree;
  QPointer<QComboBox> fEditor;
};

namespace {

// The other columns: their cells with the grid lines.
class TGridDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    QStyledItemDelegate::paint(iPainter, iOption, iIndex);
    TDBTemplateItemEditLink::PaintGrid(iPainter, iOption.rect);
  }
};

}  // namespace

// ---- TDBTemplateTreeView ------------------------------------------------------------------------------

TDBTemplateTreeView::TDBTemplateTreeView(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                         const TRef<IInstanceData>& iInstance)
    : TPersistentListTreeView(iOwner, iInstance), fDatabase(iDatabase) {
  setObjectName("vstTemplate");
  // Without a connection the view takes the lowest footing, ulReadOnly. The level is read once
  // here, so a later change on the connection does not reach an open editor.
  fUserLevel = fDatabase ? fDatabase->GetUserLevel() : ulReadOnly;
  // The order of these calls gives the columns their numbers. It must stay in step with the col
  // constants that ItemCellText, NodeData and the delegates switch on.
  AddColumn(TrQ("#"), 30);
  AddColumn(TrQ("Time"), 100);
  AddColumn(TrQ("Duration"), 80);
  AddColumn(TrQ("Type"), 150);
  AddColumn(TrQ("Folder/Item/Block"), 200);
  AddColumn(TrQ("Filter"), 150);
  // Row heights follow the durations, see RowHeightFor. With uniform heights Qt would measure one
  // row and use its height for all of them.
  setUniformRowHeights(false);
  // The rows stand in the order of the template's timeline, so sorting and clickable headers are
  // switched off.
  setSortingEnabled(false);
  setAllColumnsShowFocus(false);
  header()->setSectionsClickable(false);
  header()->setSortIndicatorShown(false);
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(colFolderCategory, QHeaderView::Stretch);
  setIconSize(QSize(16, 16));
  setItemDelegate(new TGridDelegate(this));
  // The delegate set for a column takes precedence over the general one, so the folder column gets
  // the editing delegate and the others only the grid. Views do not own their delegates; the
  // parent passed here deletes them.
  fEditLink = new TDBTemplateItemEditLink(this);
  setItemDelegateForColumn(colFolderCategory, fEditLink);

  // Without a connection the lists are complete at once, and ListsArrived is not emitted because
  // nobody can be connected during construction. Owners therefore have to ask ListsLoaded first,
  // as TEditDBTemplateForm does.
  if (!fDatabase) {
    fLists = TDBTemplateEditorLists{NewStrings(), NewStrings(), std::make_shared<const TDBAdvertisingConfig>()};
    fListsLoaded = true;
    return;
  }
  // Used for success and failure alike. The lists and the flag are set before the signal goes out,
  // because the slots read them at once. The repaint replaces the "?" shown for folders and
  // sub-playlists while the lists were missing.
  auto arrived = [this](TDBTemplateEditorLists& iLists) {
    fLists = std::move(iLists);
    fListsLoaded = true;
    viewport()->update();
    emit ListsArrived();
  };
  // Reads the lists in the background so that the window can open straight away. If the whole
  // request fails, empty lists are delivered through the same path; otherwise
  // TEditDBTemplateForm::WaitForLists would keep waiting for a signal that does not come.
  TDBRequestQueue::Of(fDatabase)->Post<TDBTemplateEditorLists>(
      this, [](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) { return ReadTemplateEditorLists(iDB); },
      arrived, [this, arrived](std::exception_ptr) {
        TDBTemplateEditorLists empty{NewStrings(), NewStrings(), std::make_shared<const TDBAdvertisingConfig>()};
        arrived(empty);
      });
}

TDBTemplateTreeView::~TDBTemplateTreeView() = default;

// Accepts an index of the tree model or of a sort/filter proxy over it. An invalid index, one the
// proxy cannot map or one of a foreign model gives null, which every caller here has to check.
TListTreeNode* TDBTemplateTreeView::NodeOf(const QModelIndex& iRow) const {
  if (!iRow.isValid()) return nullptr;
  QModelIndex source = iRow;
  if (auto* proxy = qobject_cast<const QSortFilterProxyModel*>(iRow.model())) source = proxy->mapToSource(iRow);
  if (!source.isValid() || source.model() != TreeModel()) return nullptr;
  return TreeModel()->Node(source);
}

TRef<IDBTemplateItem> TDBTemplateTreeView::GetItemOfNode(const QModelIndex& iRow) const {
  TListTreeNode* node = NodeOf(iRow);
  return node ? Supports<IDBTemplateItem>(node->Item) : nullptr;
}

bool TDBTemplateTreeView::IsUnderrunRow(const QModelIndex& iRow) const {
  TListTreeNode* node = NodeOf(iRow);
  return node && node->Kind == kUnderrunNodeKind;
}

QString TDBTemplateTreeView::CellText(const QModelIndex& iRow, int iColumn) const {
  return iRow.sibling(iRow.row(), iColumn).data(Qt::DisplayRole).toString();
}

// Called while painting, so it must not wait for the database. The first call for an ID posts a
// request and returns the ID itself; when the caption arrives it is cached and the viewport
// repainted, and the next call finds it in the cache.
QString TDBTemplateTreeView::SpecificCaption(const std::string& iID) const {
  if (iID.empty()) return {};
  auto cached = fIDAndTitleCache.find(iID);
  if (cached != fIDAndTitleCache.end()) return cached->second;
  // Each ID is requested once per view. Without this mark every repaint before the answer would
  // post another request. The mark also stays after a failure, so the cell then keeps the ID for
  // good.
  if (fDatabase && !fAsked[iID]) {
    fAsked[iID] = true;
    auto* self = const_cast<TDBTemplateTreeView*>(this);
    TDBRequestQueue::Of(fDatabase)->Post<std::string>(
        self,
        [iID](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) { return FormatDBItemCaption(iDB, iID); },
        [self, iID](std::string& iCaption) {
          self->fIDAndTitleCache[iID] = QString::fromStdString(iCaption);
          self->viewport()->update();
        },
        // Without a caption the cell keeps the ID.
        [](std::exception_ptr) {});
  }
  return QString::fromStdString(iID);
}

QString TDBTemplateTreeView::ItemCellText(const TRef<IDBTemplateItem>& iItem,
                                          const TRef<IDBTemplateItemMetadata>& iMetadata, int iIndex,
                                          int iColumn) const {
  switch (iColumn) {
    case colNumber:
      return QString::number(iIndex + 1);
    case colTime:
      if (!iMetadata) return {};
      // An item flagged as overflowing shows "-" in place of a start time. Its duration is still
      // shown.
      if (iMetadata->GetStatusFlags().Contains(tisfOverflow)) return QStringLiteral("-");
      return HMS(iMetadata->GetCalculatedDuration(tidtOffset));
    case colDuration:
      return iMetadata ? HMS(iMetadata->GetCalculatedDuration(tidtDuration)) : QString();
    case colType:
      return QString::fromStdString(iItem->GetObjectClassDescription());
    case colFolderCategory: {
      if (TRef<IBaseRandomDBTemplateItem> random = Supports<IBaseRandomDBTemplateItem>(iItem)) {
        // The template stores the folder's ID, and Folders is a name=value list with the ID as the
        // name. An unknown ID, or lists that have not arrived yet, show as "?".
        const int index = fLists.Folders ? fLists.Folders->IndexOfName(random->GetFolder()) : -1;
        return index >= 0 ? QString::fromStdString(fLists.Folders->GetValueFromIndex(index)) : QStringLiteral("?");
      }
      if (TRef<ISubPlaylistDBTemplateItem> sub = Supports<ISubPlaylistDBTemplateItem>(iItem)) {
        const int index = sub->GetSubPlaylist();
        // The item stores a position, so it is checked against the list's length: with three
        // sub-playlists, 0 to 2 give a name, while -1 or 3 give "?".
        const int count = fLists.SubPlaylists ? fLists.SubPlaylists->GetCount() : 0;
        return index >= 0 && index < count ? QString::fromStdString(fLists.SubPlaylists->GetItem(index))
                                           : QStringLiteral("?");
      }
      if (Supports<IDummyDBTemplateItem>(iItem)) return QString::fromStdString(iItem->GetField("ItemTitle").AsString());
      if (TRef<ISpecificDBTemplateItem> specific = Supports<ISpecificDBTemplateItem>(iItem))
        return SpecificCaption(specific->GetItem());
      if (Supports<IMusicDBTemplateItem>(iItem))
        return QString::fromStdString(Format(Tr("Block %d"), iItem->GetField("Block").AsInt32()));
      if (Supports<IAdvertisingDBTemplateItem>(iItem)) {
        const int block = iItem->GetField("Block").AsInt32();
        if (fLists.AdConfig) return QString::fromStdString(fLists.AdConfig->GetBlockName(block, true));
        return QString::number(block);
      }
      return {};
    }
    case colFilters: {
      TRef<IBaseRandomDBTemplateItem> random = Supports<IBaseRandomDBTemplateItem>(iItem);
      if (!random) return {};
      // Joins the item type and the attributes with commas. A type with caption X and attributes A
      // and B give "Type=X, A, B"; with pitUnknown only "A, B" remains, and with neither the cell
      // is empty.
      std::string text;
      if (random->GetItemType() != pitUnknown)
        text = "Type=" + TEnum<TPlaylistItemType>::ToCaption(random->GetItemType());
      TRef<IStrings> filters = random->GetAttributes();
      const std::string joined = filters ? filters->Join(", ") : std::string();
      if (!joined.empty()) text += (text.empty() ? "" : ", ") + joined;
      return QString::fromStdString(text);
    }
    default:
      return {};
  }
}

// Supplies every role for both kinds of row. An underrun row shares Item and Metadata with the
// item row below it, so the node's Kind alone decides which of the two is being drawn.
QVariant TDBTemplateTreeView::NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const {
  TRef<IDBTemplateItem> item = Supports<IDBTemplateItem>(iNode.Item);
  TRef<IDBTemplateItemMetadata> metadata = Supports<IDBTemplateItemMetadata>(iNode.Metadata);
  if (!item) return {};
  const bool underrun = iNode.Kind == kUnderrunNodeKind;
  switch (iRole) {
    case Qt::DisplayRole:
      if (underrun) {
        if (!metadata) return {};
        const TTimeValue gap = metadata->GetCalculatedDuration(tidtUnderrun);
        // The gap ends where the item starts, so its own start is the item's offset minus its
        // length. An item at 600 seconds with an underrun of 120 gets a row above it reading
        // 00:08:00 and lasting 00:02:00.
        if (iColumn == colTime) return HMS(metadata->GetCalculatedDuration(tidtOffset) - gap);
        if (iColumn == colDuration) return HMS(gap);
        if (iColumn == colType) return TrQ("Underrun");
        return {};
      }
      // The number comes from the position in the template, because the node's row also counts the
      // underrun rows: an item in row 3 with one such row above it has index 2 and shows 3. The
      // row serves only while no template is set.
      return ItemCellText(item, metadata, fTemplate ? fTemplate->IndexOf(iNode.Item) : iNode.Row, iColumn);
    case Qt::BackgroundRole: {
      if (underrun) return QColor(Qt::red);
      const TColor color = item->GetObjectClassColor();
      // An empty value leaves the background to the view's own palette.
      if (color == clNone) return {};
      return SkinColor(color);
    }
    case Qt::DecorationRole:
      if (iColumn != colTime) return {};
      if (underrun) return DatabaseIcon(diUnderrun);
      if (const TPngImageList* timing = TimingImages()) {
        // The cast turns a negative timing into a very large index, so the one comparison below
        // covers both ends of the range.
        const auto index = static_cast<size_t>(item->GetTiming());
        if (index < timing->Images.size()) return timing->Images[index];
      }
      return {};
    case Qt::TextAlignmentRole:
      if (iColumn == colNumber) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case Qt::SizeHintRole: {
      if (!metadata) return QSize(0, kDefaultRowHeight);
      // An underrun row is as tall as its gap, an item row as tall as its duration, which makes
      // the tree readable as a timeline.
      return QSize(0, RowHeightFor(metadata->GetCalculatedDuration(underrun ? tidtUnderrun : tidtDuration)));
    }
    default:
      return {};
  }
}

// Users who may not edit get disabled cells. For the others only random and sub-playlist items are
// editable in the folder column. The underrun row is not told apart here, as only the item is
// passed in; EditCell and createEditor refuse it.
Qt::ItemFlags TDBTemplateTreeView::ItemFlags(const TRef<IInterface>& iItem, int iColumn) const {
  Qt::ItemFlags flags = TPersistentListTreeView::ItemFlags(iItem, iColumn);
  if (!Editable()) return flags & ~Qt::ItemIsEnabled;
  if (iColumn == colFolderCategory &&
      (Supports<IBaseRandomDBTemplateItem>(iItem) || Supports<ISubPlaylistDBTemplateItem>(iItem)))
    flags |= Qt::ItemIsEditable;
  return flags;
}

void TDBTemplateTreeView::EndSync() {
  // Set before the underrun rows are rebuilt, because their change notifications can make the view
  // ask NodeData for item numbers, which are looked up in fTemplate.
  fTemplate = Supports<IDBTemplate>(GetList());
  RebuildUnderrunRows();
  TPersistentListTreeView::EndSync();
}

// Places one underrun row directly above each item whose underrun is greater than zero. It reuses
// rows that already stand in the right place instead of removing and inserting them all, in three
// passes: mark as stale, match or insert, remove what stayed stale.
void TDBTemplateTreeView::RebuildUnderrunRows() {
  TListTreeModel* tree = TreeModel();
  TListTreeNode* root = tree->Root();
  auto& rows = root->Children;
  for (auto& row : rows)
    if (row->Kind == kUnderrunNodeKind) static_cast<TUnderrunNodeData*>(row->Data.get())->Stale = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    TListTreeNode* node = rows[i].get();
    if (node->Kind != kListItemNodeKind) continue;
    TRef<IDBTemplateItemMetadata> metadata = Supports<IDBTemplateItemMetadata>(node->Metadata);
    if (!metadata || metadata->GetCalculatedDuration(tidtUnderrun) <= 0) continue;
    TListTreeNode* above = i > 0 ? rows[i - 1].get() : nullptr;
    // Only the row directly above can be reused. If a deleted item leaves two underrun rows one
    // after the other, the item below takes the nearer one and the farther stays stale. Item and
    // Metadata are replaced because the row may have belonged to another item.
    if (above && above->Kind == kUnderrunNodeKind) {
      above->Item = node->Item;
      above->Metadata = node->Metadata;
      static_cast<TUnderrunNodeData*>(above->Data.get())->Stale = false;
      continue;
    }
    TRef<IInterface> item = node->Item;
    TRef<IInterface> data = node->Metadata;
    tree->InsertNodes(root, static_cast<int>(i), 1, [&](TListTreeNode& iRow, int) {
      iRow.Kind = kUnderrunNodeKind;
      iRow.Item = item;
      iRow.Metadata = data;
      iRow.Data = std::make_unique<TUnderrunNodeData>();
    });
    // With an insertion at index 2 the item now stands at 3. This step and the loop's own move on
    // to 4; without it the same item would be visited twice.
    ++i;  // the item row moved one down
  }
  // Runs from the end so that a removal does not shift the rows still to be checked.
  for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i) {
    TListTreeNode* node = rows[static_cast<size_t>(i)].get();
    if (node->Kind == kUnderrunNodeKind && static_cast<TUnderrunNodeData*>(node->Data.get())->Stale)
      tree->RemoveNodes(root, i, 1);
  }
  // Texts, colours and heights follow the new timeline.
  for (auto& row : rows) tree->NodeChanged(row.get());
  // Changed durations mean changed size hints, and the view needs a new layout to apply them.
  scheduleDelayedItemsLayout();
}

void TDBTemplateTreeView::ItemChanged(const TRef<IInterface>& iItem) {
  TPersistentListTreeView::ItemChanged(iItem);
  Resync();
}

void TDBTemplateTreeView::ItemMetadataChanged(const TRef<IInterface>& iItem) {
  ItemRowsChanged(iItem);
  Resync();
}

void TDBTemplateTreeView::currentChanged(const QModelIndex& iCurrent, const QModelIndex& iPrevious) {
  TPersistentListTreeView::currentChanged(iCurrent, iPrevious);
  if (iCurrent.column() != colFolderCategory || !Editable()) return;
  // The box opens as soon as the cell is selected, once the selection's own work is done.
  QPersistentModelIndex cell(iCurrent);
  QMetaObject::invokeMethod(
      this,
      [this, cell] {
        // By the time this queued call runs, the row may have been removed, which makes the
        // persistent index invalid, or the user may have moved on. In both cases no box opens.
        if (cell.isValid() && currentIndex() == QModelIndex(cell)) EditCell(cell);
      },
      Qt::QueuedConnection);
}

bool TDBTemplateTreeView::EditCell(const QModelIndex& iIndex) {
  TListTreeNode* node = NodeOf(iIndex);
  if (!node || node->Kind != kListItemNodeKind || iIndex.column() != colFolderCategory || !Editable()) return false;
  // A box that is already open is left alone and counts as success; calling edit again while
  // editing would be refused by Qt.
  if (CellEditor()) return true;
  return edit(iIndex, QAbstractItemView::AllEditTriggers, nullptr);
}

// Both conditions are needed: the view deletes a closed editor with a delay, so for a moment the
// box can still exist although editing has ended.
QWidget* TDBTemplateTreeView::CellEditor() const {
  QComboBox* box = fEditLink->Editor();
  return box && state() == QAbstractItemView::EditingState ? box : nullptr;
}

// Commits before closing, like Enter. The dialog calls this on OK so that an entry picked in a box
// that is still open reaches the item; without a pick the commit changes nothing.
void TDBTemplateTreeView::EndCellEdit() {
  if (QWidget* box = CellEditor()) {
    emit fEditLink->commitData(box);
    emit fEditLink->closeEditor(box);
  }
}

bool TDBTemplateTreeView::DragOver(QObject* iSource, const QModelIndex& iRow) {
  // Buttons are recognised by the widget the drag came from. Their drops need a list and a user
  // who may edit; drags from elsewhere follow the base class's rules.
  if (fNewItemSource && iSource == fNewItemSource) return !ReadOnly() && Editable() && GetList();
  return TPersistentListTreeView::DragOver(iSource, iRow);
}

// A drop from the buttons creates a new item of the dragged class and puts it at the drop
// position; other drops go to the base class. The new item is selected after Resync, since it has
// no row before that.
void TDBTemplateTreeView::DragDrop(QObject* iSource, const QModelIndex& iRow, TDropMode iMode) {
  if (!fNewItemSource || iSource != fNewItemSource) {
    TPersistentListTreeView::DragDrop(iSource, iRow, iMode);
    return;
  }
  int index = -1;
  const TRef<IFactoryClass>& cls = fNewItemSource->DragClass();
  // The rule from DragOver is checked again here, so a drop is refused even if the state changed
  // during the drag. GetInsertionPoint fills index; a negative one means the item goes to the end.
  if (!DragOver(iSource, iRow) || !cls || !GetInsertionPoint(iRow, iMode, index)) return;
  TRef<IInterface> item = cls->CreateInstance(fInstance);
  TRef<IBaseList> list = GetList();
  if (index < 0)
    list->Add(item);
  else
    list->Insert(index, item);
  Resync();
  SelectItems({item});
}

// ---- TDBTemplateNewItemButtons ---------------------------------------------------------------------------

TDBTemplateNewItemButtons::TDBTemplateNewItemButtons(QWidget* iOwner, const std::vector<TRef<IFactoryClass>>& iClasses)
    : QWidget(iOwner), fClasses(iClasses) {
  setObjectName("bgNewItem");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  for (const TRef<IFactoryClass>& cls : fClasses) {
    auto* button = new QPushButton(QString::fromStdString(cls->GetClassDescription()), this);
    button->setObjectName(QString::fromStdString("btn" + cls->GetClassID()));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const TColor color = cls->GetClassColor();
    if (color != clNone) {
      const QColor fill = SkinColor(color);
      button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: black; border: 1px solid gray;"
                                           " padding: 3px; }")
                                .arg(fill.name()));
    }
    // The filter lets this widget see the mouse before the button does, which is how a press
    // becomes the start of a drag.
    button->installEventFilter(this);
    fButtons.push_back(button);
    layout->addWidget(button);
  }
  layout->addStretch(1);
}

const TRef<IFactoryClass>& TDBTemplateNewItemButtons::DragClass() const {
  // The method returns a reference, so the empty answer has to be an object that outlives the
  // call. It is given before the first press and for an index outside the class list.
  static const TRef<IFactoryClass> kNone;
  return fDragIndex >= 0 && fDragIndex < static_cast<int>(fClasses.size()) ? fClasses[static_cast<size_t>(fDragIndex)]
                                                                          : kNone;
}

// Turns the buttons into drag sources. A left press records the button and position, and a move
// far enough starts the drag. Press and release are swallowed, so the button neither sinks nor
// emits clicked from the left mouse button.
bool TDBTemplateNewItemButtons::eventFilter(QObject* iWatched, QEvent* iEvent) {
  auto found = std::find(fButtons.begin(), fButtons.end(), iWatched);
  if (found == fButtons.end()) return QWidget::eventFilter(iWatched, iEvent);
  auto* mouse = dynamic_cast<QMouseEvent*>(iEvent);
  if (!mouse) return QWidget::eventFilter(iWatched, iEvent);
  if (iEvent->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
    fDragIndex = static_cast<int>(found - fButtons.begin());
    fPressPos = mouse->position().toPoint();
    return true;
  }
  // The distance is the sum of both axes, compared with the platform's setting. At a setting of
  // 10, a move of 4 across and 7 down makes 11 and starts the drag, while 4 and 5 do not.
  if (iEvent->type() == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton) && fDragIndex >= 0 &&
      (mouse->position().toPoint() - fPressPos).manhattanLength() >= QApplication::startDragDistance()) {
    auto* drag = new QDrag(this);
    auto* data = new QMimeData();
    data->setData(kNewItemMimeType, QByteArray::number(fDragIndex));
    drag->setMimeData(data);
    drag->setPixmap((*found)->grab());
    // exec returns only when the drag is over. The drop is handled within it, so fDragIndex still
    // names the pressed button when the tree asks for DragClass.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    return true;
  }
  // A click alone adds nothing.
  if (iEvent->type() == QEvent::MouseButtonRelease) return true;
  return QWidget::eventFilter(iWatched, iEvent);
}

// ---- TEditDBTemplateForm ------------------------------------------------------------------------------------

TEditDBTemplateForm::TEditDBTemplateForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                         const TRef<IInstanceData>& iInstance)
    : TBaseListConfigPageForm(iOwner, false, iInstance), fDatabase(iDatabase) {
  setObjectName("EditDBTemplateForm");
  fTemplateView = new TDBTemplateTreeView(pnlTreeView, iDatabase, iInstance);
  fTreeView = fTemplateView;
  fHasClasses = true;
  fAddClassesGUID = IDBTemplateItem::IID;
  fEditData.Database = iDatabase;
  // The base class gets the address of a member, so lists filled in later by takeLists are seen
  // through the same pointer. fEditData must not be replaced by a temporary.
  SetConfigData(&fEditData);
  auto takeLists = [this] {
    const TDBTemplateEditorLists& lists = fTemplateView->Lists();
    fEditData.Folders = lists.Folders;
    fEditData.SubPlaylists = lists.SubPlaylists;
    fEditData.AdConfig = lists.AdConfig;
    fEditData.Loaded = true;
  };
  if (fTemplateView->ListsLoaded()) takeLists();
  // Connected in the constructor and thus before any connection WaitForLists makes. Qt calls slots
  // in the order they were connected, so Loaded is already true when the waiting loop is told to
  // quit.
  connect(fTemplateView, &TDBTemplateTreeView::ListsArrived, this, takeLists);

  acImport = new QAction(TrQ("Import"), this);
  acImport->setObjectName("acImport");
  acExport = new QAction(TrQ("Export"), this);
  acExport->setObjectName("acExport");
  connect(acImport, &QAction::triggered, this, [this] { Import(); });
  connect(acExport, &QAction::triggered, this, [this] { Export(); });
  tbToolbar->addSeparator();
  tbToolbar->addAction(acImport);
  tbToolbar->addAction(acExport);
  // The toolbar creates the button for an action when the action is added, so this lookup has to
  // come after addAction.
  tbLoad = qobject_cast<QToolButton*>(tbToolbar->widgetForAction(acImport));
  tbLoad->setObjectName("tbLoad");
  tbSave = qobject_cast<QToolButton*>(tbToolbar->widgetForAction(acExport));
  tbSave->setObjectName("tbSave");
  acImport->setIcon(QIcon::fromTheme("document-open", style()->standardIcon(QStyle::SP_DialogOpenButton)));
  acExport->setIcon(QIcon::fromTheme("document-save", style()->standardIcon(QStyle::SP_DialogSaveButton)));
}

void TEditDBTemplateForm::FormCreate() {
  TBaseListConfigPageForm::FormCreate();
  // The buttons stand left of the tree.
  bgNewItem = new TDBTemplateNewItemButtons(pnlMain, fAddClasses);
  bgNewItem->setFixedWidth(170);
  fTemplateView->SetNewItemSource(bgNewItem);
  auto* row = new QWidget(pnlMain);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  // The tree's panel moves from the main layout into a row beside the buttons. It is taken out of
  // the old layout first, because a widget can belong to one layout only.
  lytMain->removeWidget(pnlTreeView);
  pnlTreeView->setParent(row);
  rowLayout->addWidget(bgNewItem);
  rowLayout->addWidget(pnlTreeView, 1);
  lytMain->addWidget(row, 1);
  // A user below ulManager looks only.
  if (!fTemplateView->Editable()) SetReadOnly(true);
  UpdateFileActions();
}

void TEditDBTemplateForm::SetList(const TRef<IBaseList>& iList) {
  TBaseListConfigPageForm::SetList(iList);
  UpdateFileActions();
}

void TEditDBTemplateForm::UpdateFileActions() {
  const bool shown = Supports<IDBTemplate>(GetList()) != nullptr;
  // Export only reads, so any user with a template on show may use it; Import replaces the items
  // and also needs edit rights. Import and Export check the template again themselves.
  acImport->setEnabled(shown && fTemplateView->Editable());
  acExport->setEnabled(shown);
}

// Keeps the caller waiting until the lists are there, while the window goes on handling events.
// False means the form was destroyed meanwhile or has no lists; callers must then return without
// touching a member.
bool TEditDBTemplateForm::WaitForLists() {
  if (fEditData.Loaded) return true;
  QPointer<TEditDBTemplateForm> self(this);
  QEventLoop loop;
  connect(fTemplateView, &TDBTemplateTreeView::ListsArrived, &loop, &QEventLoop::quit);
  connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
  bool busy = false;
  // The timer is bound to the local loop, so it cannot fire after this method has returned. Short
  // waits end before it and leave the cursor unchanged.
  QTimer::singleShot(kBusyCursorDelayMs, &loop, [&busy] {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    busy = true;
  });
  loop.exec();
  // Override cursors form a stack, so one is taken off only if the timer really put one on.
  if (busy) QApplication::restoreOverrideCursor();
  // The pointer is tested first: if the form was destroyed in the loop, reading fEditData would
  // touch freed memory.
  return self && fEditData.Loaded;
}

void TEditDBTemplateForm::AddItem(const TRef<IInterface>& iObject) {
  if (!fTemplateView->Editable() || !WaitForLists()) return;
  // A new item was not reached by a double click, so the column of an earlier one must not carry
  // over into its editor.
  fEditData.ClickedColumn = 0;
  TBaseListConfigPageForm::AddItem(iObject);
}

void TEditDBTemplateForm::ConfigureFocusedItem() {
  if (!fTemplateView->Editable()) return;
  // The column is taken and reset before the wait, because WaitForLists runs an event loop in
  // which another double click could overwrite it. Opened in any other way, the editor gets column
  // 0.
  const int column = fDblClickColumn;
  fDblClickColumn = 0;
  if (!WaitForLists()) return;
  fEditData.ClickedColumn = column;
  TBaseListConfigPageForm::ConfigureFocusedItem();
}

// The column is held only for the duration of the base call, so that ConfigureFocusedItem can pick
// it up if it runs inside. The reset afterwards covers the case where it did not run.
void TEditDBTemplateForm::TreeViewColumnDblClick(const QModelIndex& iIndex) {
  fDblClickColumn = iIndex.column();
  TBaseListConfigPageForm::TreeViewColumnDblClick(iIndex);
  fDblClickColumn = 0;
}

void TEditDBTemplateForm::Import() {
  TRef<IDBTemplate> shown = Supports<IDBTemplate>(GetList());
  if (!shown || !fTemplateView->Editable()) return;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TFileDialogRequest request;
  request.Title = Tr("Load Hour Template");
  request.Filters = {Tr(kHourTemplateFilters[0]), Tr(kHourTemplateFilters[1])};
  request.Extensions = {".xml", ""};
  if (instance) request.Directory = GetDefaultDirectory(instance, ddLoadHourTemplate);
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return;
  const std::string& file = answer.Files.front();
  try {
    // The file loads whole into a new template first: a file that fails half-way leaves the shown
    // one as it was.
    TRef<IDBTemplate> loaded = Supports<IDBTemplate>(shown->CreateEmpty());
    loaded->LoadFromFile(file);
    // Copy brings in the file's template, but only its items are wanted: the shown template keeps
    // its own name and description, which are put back after the copy.
    const std::string name = shown->GetName();
    const std::string description = shown->GetDescription();
    shown->BeginUpdate();
    try {
      shown->Copy(TRef<IPersistentList>(loaded.Get()));
      shown->SetName(name);
      shown->SetDescription(description);
    } catch (...) {
      // BeginUpdate and EndUpdate must stay paired. On an error the update is closed here and the
      // exception passed on to the outer handler, which shows the message.
      shown->EndUpdate();
      throw;
    }
    shown->EndUpdate();
    fTemplateView->Resync();
  } catch (const std::exception& e) {
    ShowTemplateEditorError(Format(Tr("Error loading %s: %s"), file.c_str(), e.what()), this);
  }
}

void TEditDBTemplateForm::Export() {
  TRef<IDBTemplate> shown = Supports<IDBTemplate>(GetList());
  if (!shown) return;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Tr("Save Hour Template");
  request.Filters = {Tr(kHourTemplateFilters[0]), Tr(kHourTemplateFilters[1])};
  request.Extensions = {".xml", ""};
  if (instance) request.Directory = GetDefaultDirectory(instance, ddSaveHourTemplate);
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return;
  const std::string& file = answer.Files.front();
  // Writes the template as it stands, including item changes not yet confirmed with OK. Name and
  // description are those stored in it, not the text in the dialog's fields.
  try {
    shown->SaveToFile(file);
  } catch (const std::exception& e) {
    ShowTemplateEditorError(Format(Tr("Error writing %s: %s"), file.c_str(), e.what()), this);
  }
}

// ---- TDBAdminTemplateEditForm -------------------------------------------------------------------------------

TDBAdminTemplateEditForm::TDBAdminTemplateEditForm(QWidget* iOwner, const TRef<IDBTemplate>& iTemplate,
                                                   const TRef<IDBConnection>& iDatabase,
                                                   const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance), fTemplate(iTemplate), fDatabase(iDatabase) {
  setObjectName("DBAdminTemplateEditForm");
  setWindowTitle(QStringLiteral("Edit Hour Template"));
  resize(900, 600);
  auto* layout = new QVBoxLayout(this);
  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  layout->addWidget(pcMain, 1);

  auto* general = new QWidget(pcMain);
  general->setObjectName("tsGeneral");
  auto* generalLayout = new QVBoxLayout(general);
  auto* group = new QGroupBox(QStringLiteral("General"), general);
  auto* form = new QFormLayout(group);
  edName = new QLineEdit(group);
  edName->setObjectName("edName");
  memDescription = new QPlainTextEdit(group);
  memDescription->setObjectName("memDescription");
  form->addRow(QStringLiteral("Name:"), edName);
  form->addRow(QStringLiteral("Description:"), memDescription);
  generalLayout->addWidget(group, 1);
  pcMain->addTab(general, QStringLiteral("General"));

  auto* items = new QWidget(pcMain);
  items->setObjectName("tsItems");
  // The Items page gets only an empty layout here. AfterConstruction creates the item form and
  // adds it.
  new QVBoxLayout(items);
  items->layout()->setContentsMargins(0, 0, 0, 0);
  pcMain->addTab(items, QStringLiteral("Items"));

  auto* buttons = new QDialogButtonBox(this);
  btnOk = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  btnCancel->setObjectName("btnCancel");
  // OK goes through OkClick, not straight to accept, so that a missing name can keep the dialog
  // open.
  connect(btnOk, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void TDBAdminTemplateEditForm::AfterConstruction() {
  // The texts are translated here, by the create step.
  TBaseInstanceDialog::AfterConstruction();
  // Page 1 is the Items tab, by the order of the addTab calls in the constructor. A tab inserted
  // before it would change this index and the one at the end of this method.
  QWidget* items = pcMain->widget(1);
  fEditForm = MakeForm<TEditDBTemplateForm>(items, fDatabase, fInstance);
  items->layout()->addWidget(fEditForm);
  fEditForm->show();
  // The item form is handed fTemplate itself, not a copy made here. Name and description, by
  // contrast, stay in their fields until OkClick writes them.
  fEditForm->SetList(TRef<IBaseList>(fTemplate.Get()));
  const std::string name = fTemplate ? fTemplate->GetName() : std::string();
  edName->setText(QString::fromStdString(name));
  memDescription->setPlainText(QString::fromStdString(fTemplate ? fTemplate->GetDescription() : std::string()));
  if (!name.empty()) setWindowTitle(QString::fromStdString(Format(Tr("Edit Hour Template - %s"), name.c_str())));
  const bool editable = fEditForm->TemplateTreeView()->Editable();
  btnOk->setEnabled(editable);
  edName->setEnabled(editable);
  memDescription->setEnabled(editable);
  pcMain->setCurrentIndex(1);
}

void TDBAdminTemplateEditForm::OkClick() {
  // The button is disabled for users who may not edit, so a direct call to this method changes
  // nothing for them either.
  if (!btnOk->isEnabled()) return;
  // Done first, while the box is still open. If the name then turns out to be empty, the picked
  // entry has already been written and the dialog stays open.
  fEditForm->TemplateTreeView()->EndCellEdit();
  const std::string name = edName->text().toStdString();
  if (name.empty()) {
    ShowTemplateEditorError(Tr("You must enter a name."), this);
    return;
  }
  // Name and description are set within one update, so that they count as a single change to the
  // template.
  fTemplate->BeginUpdate();
  fTemplate->SetName(name);
  fTemplate->SetDescription(memDescription->toPlainText().toStdString());
  fTemplate->EndUpdate();
  accept();
}

}  // namespace tarvok::gui
