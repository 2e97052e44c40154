// The text playlist views of the database windows.
#include "gui/database/db_text_playlist_view.h"

#include <QAction>
#include <QFont>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "classes/standard_attributes.h"
#include "classes/text_functions.h"
#include "classes/configuration.h"
#include "gui/base/gui_types.h"
#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"
#include "gui/base/translated_text.h"
#include "gui/database/database_icons.h"
#include "gui/database/db_tree_view.h"
#include "playlist/database.h"
#include "playlist/playlist_item.h"
#include "services/mix_editor_module.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// The view's column and option names, in the functions that use them.
#define TARVOK_DB_TPV_NAMES using namespace text_playlist_view

namespace {

// The height in pixels that NodeData gives as the size hint of every row of these views, whatever
// kind of node the row holds.
constexpr int kRowHeight = 24;

// An index outside the list gives an empty QVariant, which the view draws as no image. An enum
// value with no picture of its own therefore leaves the cell bare instead of reading past the end
// of the list.
QVariant ImageAt(const TPngImageList& iList, int iIndex) {
  if (iIndex < 0 || iIndex >= static_cast<int>(iList.Images.size())) return QVariant();
  return iList.Images[static_cast<size_t>(iIndex)];
}

QVariant DatabaseImage(TDatabaseIcon iIcon) { return DatabaseIcon(iIcon); }

}  // namespace

// ---- TDBTextPlaylistTreeView --------------------------------------------------------------------

TDBTextPlaylistTreeView::TDBTextPlaylistTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                 const std::string& iColumnConfigSection,
                                                 const TRef<IDBConnection>& iDatabase)
    : TTextPlaylistTreeView(iOwner, iInstance, iColumnConfigSection), fDatabase(iDatabase) {
  // Read once and kept, so that IsOwnItem, which runs whenever the number column of a top-level
  // row is painted, compares two strings without going to the connection.
  if (fDatabase) fDatabaseUniqueID = fDatabase->GetUniqueID();
  if (fMIProperties) fMIProperties->setText(TrQ("Customize Properties..."));
  setIconSize(QSize(16, 16));
}

void TDBTextPlaylistTreeView::AfterConstruction() {
  TARVOK_DB_TPV_NAMES;
  // The base goes first, so that the font, widths and options set below come on top of whatever it
  // has set up.
  TTextPlaylistTreeView::AfterConstruction();
  // The skin's font of database playlists; without one the view keeps the application's.
  ApplyDBSkinFont(this, fInstance, {"Database", "DatabasePlaylist"});
  header()->resizeSection(colNumber, 48);
  header()->resizeSection(colTime, 82);
  // The method is virtual: in the main view this call reaches the override there, which takes
  // poSorting out before the base sees the set.
  SetPlaylistOptions({poDragSource, poDragDestination, poEditItem, poUnderruns, poExpandContainers});
}

// An empty reference counts as foreign. NodeData picks the image of the number column by this
// test, and ItemCreated decides by it whether an entry can be customized at all.
bool TDBTextPlaylistTreeView::IsOwnItem(const TRef<IPlaylistItem>& iItem) const {
  return iItem && iItem->GetDatabase() == fDatabaseUniqueID;
}

// Size, image and font are answered here and every other role goes to the base, so the base's own
// images and fonts do not show in these views. An empty QVariant leaves the cell with the view's
// defaults.
QVariant TDBTextPlaylistTreeView::NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const {
  TARVOK_DB_TPV_NAMES;
  // Answered before the node is looked at, so that underrun rows and rows without an item get the
  // same height as the entries. The zero width asks for no room sideways.
  if (iRole == Qt::SizeHintRole) return QSize(0, kRowHeight);
  if (iRole != Qt::DecorationRole && iRole != Qt::FontRole) return TTextPlaylistTreeView::NodeData(iNode, iColumn, iRole);
  TTextPlaylistNodeData* data = TextNodeData(&iNode);
  // An underrun row holds no playlist item, so it has to be dealt with before the item is read
  // below. It has images in two columns and keeps the normal font.
  if (iNode.Kind == kTextUnderrunNodeKind) {
    if (iRole != Qt::DecorationRole) return QVariant();
    if (iColumn == colTime) return DatabaseImage(diUnderrun);
    if (iColumn == colTitle) return DatabaseImage(diEmpty);
    return QVariant();
  }
  if (iNode.Kind != kListItemNodeKind || data == nullptr || !data->Item) return QVariant();
  const TRef<IPlaylistItem>& item = data->Item;
  // Rows inside an expanded container have another parent than the root. They get the diEmpty
  // image in the number and time columns, so origin and timing are marked on the top-level entries
  // alone; the item-type image is shown at every level.
  const bool topLevel = iNode.Parent == RootNode();
  if (iRole == Qt::FontRole) {
    if (iColumn != colTime) return QVariant();
    const TTiming timing = item->GetTiming();
    if (timing != timHard && timing != timSoft) return QVariant();
    // Starts from the view's current font, so that a skin font set in AfterConstruction keeps its
    // family and size and only the weight changes.
    QFont bold = font();
    bold.setBold(true);
    return bold;
  }
  switch (iColumn) {
    case colNumber:
      if (!topLevel) return DatabaseImage(diEmpty);
      // Tested before the customized flag: an item of another database shows as foreign even if
      // its flag is set.
      if (!IsOwnItem(item)) return DatabaseImage(diForeignItem);
      return DatabaseImage(item->GetCustomized() ? diCustomizedItem : diOriginalItem);
    case colTime:
      if (!topLevel) return DatabaseImage(diEmpty);
      // The ordinal of the timing is the position in the image list, so the order of the images
      // must follow that of the enum. The same holds for the item types below.
      return ImageAt(SharedImageLists().Timing16, TEnum<TTiming>::ToOrd(item->GetTiming()));
    case colTitle:
      return ImageAt(SharedImageLists().ItemType16, TEnum<TPlaylistItemType>::ToOrd(item->GetItemType()));
    default:
      return QVariant();
  }
}

void TDBTextPlaylistTreeView::ItemCreated(const TRef<IPlaylistItem>& iItem, int iModalResult) {
  TTextPlaylistTreeView::ItemCreated(iItem, iModalResult);
  // A change of a library item is a customisation of it; an item of another database has no
  // library record here to differ from.
  if (iModalResult == 1 && IsOwnItem(iItem)) iItem->SetCustomized(true);
}

void TDBTextPlaylistTreeView::commitData(QWidget* iEditor) {
  // Taken before the base stores the edit, so that the entry marked below is the one that was
  // current at that moment, even if storing it moves the current cell.
  const QModelIndex edited = currentIndex();
  TTextPlaylistTreeView::commitData(iEditor);
  // Climbs from the edited row to the entry directly below the root. For a row two levels deep in
  // a container the loop steps up twice, and the outermost container is marked rather than the
  // inner item.
  TListTreeNode* node = NodeOfRow(edited);
  while (node != nullptr && node->Parent != nullptr && node->Parent != RootNode()) node = node->Parent;
  if (TRef<IPlaylistItem> item = PlaylistItemOfNode(node)) item->SetCustomized(true);
}

void TDBTextPlaylistTreeView::mouseDoubleClickEvent(QMouseEvent* iEvent) {
  if (!OnColumnDblClick) {
    TTextPlaylistTreeView::mouseDoubleClickEvent(iEvent);
    return;
  }
  // Calls QTreeView directly and so passes over TTextPlaylistTreeView, whose own answer to a
  // double-click must not run beside the handler. Qt's handling comes first, then the handler is
  // told the column, for the left button on a cell only.
  QTreeView::mouseDoubleClickEvent(iEvent);
  const QModelIndex cell = indexAt(iEvent->position().toPoint());
  if (iEvent->button() == Qt::LeftButton && cell.isValid()) OnColumnDblClick(this, cell.column());
}

void TDBTextPlaylistTreeView::drawRow(QPainter* iPainter, const QStyleOptionViewItem& iOption,
                                      const QModelIndex& iIndex) const {
  // The row is painted first and the line after it, along the row's last pixel line, as a
  // background painted later would cover it. The pen is put back because the same painter goes on
  // to the next rows.
  TTextPlaylistTreeView::drawRow(iPainter, iOption, iIndex);
  iPainter->save();
  iPainter->setPen(palette().color(QPalette::Midlight));
  iPainter->drawLine(iOption.rect.bottomLeft(), iOption.rect.bottomRight());
  iPainter->restore();
}

// ---- TDBMainTextPlaylistTreeView ----------------------------------------------------------------

TDBMainTextPlaylistTreeView::TDBMainTextPlaylistTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                         const std::string& iColumnConfigSection,
                                                         const TRef<IDBConnection>& iDatabase)
    : TDBTextPlaylistTreeView(iOwner, iInstance, iColumnConfigSection, iDatabase) {
  TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(iInstance);
  // CreateColumns makes one column for each of these attributes, so the list has to be there
  // before it runs. Without a Tarvok instance it stays empty, no attribute columns are added, and
  // NodeData leaves every cell to the base class.
  if (tarvok) fAttributes = GetAllStandardAttributes(tarvok);
  // As the playlist window finds it.
  TRef<IModule> mixEditor;
  if (tarvok) mixEditor = TRef<IModule>(FindModule<IMixEditorModule>(tarvok, false).Get());
  SetMixEditorModule(TRef<IInterface>(mixEditor.Get()));
}

void TDBMainTextPlaylistTreeView::CreateColumns() {
  TARVOK_DB_TPV_NAMES;
  TDBTextPlaylistTreeView::CreateColumns();
  // The attribute columns are taken to follow the enumerated ones without a gap, and NodeData
  // finds an attribute by subtraction: if the first one is column 20, column 23 shows attribute 3.
  // A column added in between would shift every value under the wrong caption.
  fFirstAttributeColumn = TEnum<TTextPlaylistTreeViewColumn>::kCount;
  const int count = fAttributes ? fAttributes->GetCount() : 0;
  for (int i = 0; i < count; ++i) {
    const int column = AddColumn(QString::fromStdString(fAttributes->GetItem(i)->GetName()), 120);
    header()->setSectionHidden(column, true);
  }
  // The arrow shows the order the rows really have, that of the playlist; SetPlaylistOptions keeps
  // sorting by any other column out.
  header()->setSortIndicator(colNumber, Qt::AscendingOrder);
}

TTextPlaylistTreeViewColumns TDBMainTextPlaylistTreeView::GetDefaultVisibleColumns() const {
  TARVOK_DB_TPV_NAMES;
  TTextPlaylistTreeViewColumns columns = TDBTextPlaylistTreeView::GetDefaultVisibleColumns();
  columns.Include(colID);
  columns.Include(colExternalID);
  return columns;
}

void TDBMainTextPlaylistTreeView::SetPlaylistOptions(const TTextPlaylistTreeViewOptions& iValue) {
  TARVOK_DB_TPV_NAMES;
  TTextPlaylistTreeViewOptions options = iValue;
  options.Exclude(poSorting);
  TDBTextPlaylistTreeView::SetPlaylistOptions(options);
}

QVariant TDBMainTextPlaylistTreeView::NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const {
  const int attribute = iColumn - fFirstAttributeColumn;
  if (attribute < 0 || !fAttributes || attribute >= fAttributes->GetCount())
    return TDBTextPlaylistTreeView::NodeData(iNode, iColumn, iRole);
  // Passed on so that attribute cells ask for the same fixed height as the others; the test below
  // would answer it with nothing.
  if (iRole == Qt::SizeHintRole) return TDBTextPlaylistTreeView::NodeData(iNode, iColumn, iRole);
  // Attribute cells have text and a tooltip only. With no image, font or edit value of their own,
  // they never take on the bold of a fixed time.
  if (iRole != Qt::DisplayRole && iRole != Qt::ToolTipRole) return QVariant();
  TTextPlaylistNodeData* data = TextNodeData(&iNode);
  if (iNode.Kind != kListItemNodeKind || data == nullptr || !data->Item) return QString();
  TRef<IStandardAttribute> definition = fAttributes->GetItem(attribute);
  // The value is looked up by the attribute's name, the same that captions the column, and the
  // attribute's kind then decides how it is written out.
  const std::string value = data->Item->GetAttributes()->GetValue(definition->GetName());
  return QString::fromStdString(FormatAttributeValue(definition->GetKind(), value));
}

// Rebuilds the menu entries from nothing on each call, so that setting a module twice does not
// double them, and setting none just removes them.
void TDBMainTextPlaylistTreeView::SetMixEditorModule(const TRef<IInterface>& iModule) {
  fMixEditorModule = iModule;
  for (QAction** item : {&fMIMixEditorThisAndPrevious, &fMIMixEditorSelection, &fMIMixEditorThisAndNext,
                         &fMIMixEditorSeparator}) {
    // Deleting a QAction also takes it out of the menu. The pointer is cleared at once because
    // UpdatePopupMenu tells by it whether the entries exist; on the first call it is still null,
    // which delete accepts.
    delete *item;
    *item = nullptr;
  }
  if (!fMixEditorModule) return;
  // Read after the old entries are gone, as one of them could have been the first. Each new entry
  // is inserted before this same action, so they stand at the top in the order added, with the
  // separator last. In an empty menu it is null and Qt appends instead.
  QAction* first = fPopupMenu->actions().isEmpty() ? nullptr : fPopupMenu->actions().front();
  auto add = [&](const char* iCaption) {
    auto* item = new QAction(TrQ(iCaption), fPopupMenu);
    fPopupMenu->insertAction(first, item);
    // The entry itself is passed along, since MixEditorClick tells the three apart by their
    // pointers.
    connect(item, &QAction::triggered, this, [this, item] { MixEditorClick(item); });
    return item;
  };
  fMIMixEditorThisAndPrevious = add("Mix Editor (this and previous)");
  fMIMixEditorSelection = add("Mix Editor (selection)");
  fMIMixEditorThisAndNext = add("Mix Editor (this and next)");
  fMIMixEditorSeparator = fPopupMenu->insertSeparator(first);
  UpdatePopupMenu();
}

void TDBMainTextPlaylistTreeView::UpdatePopupMenu() {
  TDBTextPlaylistTreeView::UpdatePopupMenu();
  // The four entries are made and removed together, so testing one of them answers for all.
  if (!fMIMixEditorSelection) return;
  fMIMixEditorSelection->setVisible(selectionModel() && selectionModel()->hasSelection());
  // The playlist is tested first, so the neighbours of the focused entry are asked for only while
  // there is a playlist.
  fMIMixEditorThisAndPrevious->setVisible(GetPlaylist() && GetFocusedAndPrevious()->GetCount() > 0);
  fMIMixEditorThisAndNext->setVisible(GetPlaylist() && GetFocusedAndNext()->GetCount() > 0);
}

// Hands the chosen items to OnMixEditor. A selection is opened without the zoom, while the focused
// entry with its neighbour is opened zoomed to the first mix point. Without a handler the click
// does nothing.
void TDBMainTextPlaylistTreeView::MixEditorClick(QAction* iItem) {
  if (!OnMixEditor) return;
  if (iItem == fMIMixEditorSelection) {
    TRef<IPlaylist> selection = Supports<IPlaylist>(GetSelection());
    if (selection) OnMixEditor(this, selection, false);
    return;
  }
  TRef<IPlaylist> pair = iItem == fMIMixEditorThisAndPrevious ? GetFocusedAndPrevious() : GetFocusedAndNext();
  // Tested again although the entry is hidden for an empty pair, because that was decided when the
  // menu was last updated and the focus may have moved since.
  if (pair && pair->GetCount() > 0) OnMixEditor(this, pair, true);
}

}  // namespace tarvok::gui
