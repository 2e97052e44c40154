// The music-template editor: the import-settings rules, the block and transition-rule trees and pages,
// their entry dialogs, the dialog and the registrations.
#include "gui/database/db_music_template_editor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "classes/factory.h"
#include "classes/persistent_storage.h"
#include "classes/standard_attributes.h"
#include "gui/base/combo_box_edit_link.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_tools.h"
#include "gui/base/linked_controls.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_request_queue.h"
#include "gui/database/db_routines.h"
#include "gui/database/db_template_item_dialogs.h"
#include "musicdb/db_functions.h"
#include "platform/strformat.h"
#include "playlist/database.h"
#include "playlist/playlist_item.h"
#include "scheduler/db_music_template.h"
#include "scheduler/db_transition_template.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The dialog edits this many music blocks per template, and the constant sizes the tab bar, the
// loading loop and the saving loop alike. Blocks count from 1 in GetBlockConfig and in the tab
// captions, while fBlockConfig and the tab index count from 0, so block 1 sits in slot 0 and block
// 16 in slot 15. The loops index fBlockConfig up to this value, so that member has to hold at
// least as many slots.
constexpr int kBlockCount = 16;

// The position of the extension's dot in iFormat; npos when it has none.
size_t ExtensionDot(const std::string& iFormat) {
  // Only a dot after the last path separator starts an extension. In "dir/list.m3u" the dot at 8
  // lies behind the slash at 3 and is returned; in "a.b/list" the slash at 3 lies behind the dot
  // at 1, so the result is npos.
  const size_t dot = iFormat.rfind('.');
  if (dot == std::string::npos) return dot;
  const size_t slash = iFormat.find_last_of("/\\");
  // The npos test has to come first: npos is the largest size_t, so a format without any slash
  // would otherwise compare as "slash behind the dot" and lose its extension.
  return slash != std::string::npos && slash > dot ? std::string::npos : dot;
}

// Captions are added in enum order starting at 0, so a combo index equals the enum value. The mode
// handler and BlockTabChanged rely on this when they store the index as a field and set it back.
template <class E>
void FillEnumCombo(QComboBox* iBox) {
  for (int i = 0; i < TEnum<E>::kCount; ++i)
    iBox->addItem(QString::fromStdString(TEnum<E>::ToCaption(static_cast<E>(i))));
}

QComboBox* NewCombo(QWidget* iParent, const char* iName) {
  auto* box = new QComboBox(iParent);
  box->setObjectName(iName);
  box->setMaxVisibleItems(24);
  return box;
}

QLineEdit* NewLineEdit(QWidget* iParent, const char* iName) {
  auto* edit = new QLineEdit(iParent);
  edit->setObjectName(iName);
  return edit;
}

QGroupBox* NewGroup(QWidget* iParent, const char* iCaption, const char* iName) {
  auto* group = new QGroupBox(TrQ(iCaption), iParent);
  group->setObjectName(iName);
  return group;
}

// The folder box's entry when it differs from what loading showed, or the folder shows in the list;
// empty when the loaded folder is missing from the list and no other entry was chosen, so that an
// unknown folder is never replaced by the fallback entry unasked.
bool FolderChosen(QComboBox* iBox, const std::string& iLoaded) {
  // An empty box has index -1 and yields false, so the callers leave the stored folder alone and
  // never ask for the ID of a missing entry.
  const int index = iBox->currentIndex();
  if (index < 0) return false;
  const int shown = iBox->property("shownIndex").toInt();
  const bool known = iBox->property("folderKnown").toBool();
  // Suppose the entry holds a folder that is not in the list and the box fell back to row 0. Then
  // known is false and shown is 0: saving untouched gives 0 == 0 and a different ID, so the stored
  // folder stays. Picking row 2 makes index differ from shown, and the new folder is saved.
  return known || index != shown || FolderComboID(iBox, index) == iLoaded;
}

void FillFolderBox(const TRef<IStrings>& iFolders, QComboBox* iBox, const std::string& iFolder) {
  FillFolderCombo(iFolders, iBox, iFolder);
  // The index has to be recorded right after the fill, before the user can change it, because
  // FolderChosen compares against it on saving. The state is kept in dynamic properties of the box
  // itself, so both entry dialogs can share these helpers without extra members.
  iBox->setProperty("shownIndex", iBox->currentIndex());
  // A null folder list counts as "unknown", so a dialog opened before the folders are there does
  // not overwrite the stored folder on saving.
  iBox->setProperty("folderKnown", iFolders && iFolders->IndexOfName(iFolder) >= 0);
}

}  // namespace

// ---- the import-settings rules ----------------------------------------------------------------------

TImportStyleRules ImportStyleRules(TPlaylistImportStyle iStyle, const std::string& iOldFormat, bool iFirstImporter,
                                   const std::string& iImporterExtension) {
  // The style decides the base name and which split controls make sense; the extension is added
  // afterwards. isDay changes neither flag, isHour turns off the hour split, and isBlock turns off
  // both splits.
  TImportStyleRules rules;
  switch (iStyle) {
    case isDay:
      rules.FilenameFormat = "%Y-%M-%D";
      break;
    case isHour:
      rules.HourSplitEnabled = false;
      rules.FilenameFormat = "%Y-%M-%D-%h";
      break;
    case isBlock:
      rules.HourSplitEnabled = false;
      rules.BlockSplitEnabled = false;
      rules.FilenameFormat = "%Y-%M-%D-%h-%2B";
      break;
  }
  // An extension the user already has wins over the importer's default. With isHour and the old
  // format "%Y-%M-%D.txt" the result is "%Y-%M-%D-%h.txt". A non-empty old format without an
  // extension stays without one.
  if (!iOldFormat.empty()) {
    const size_t dot = ExtensionDot(iOldFormat);
    if (dot != std::string::npos) rules.FilenameFormat += iOldFormat.substr(dot);
  } else if (!iFirstImporter && !iImporterExtension.empty()) {
    // Reached only with an empty old format and an importer that is not the first in the list. For
    // isDay and the extension "m3u" this gives "%Y-%M-%D.m3u"; the extension is expected without
    // its dot.
    rules.FilenameFormat += "." + iImporterExtension;
  }
  return rules;
}

std::string ReplaceFormatExtension(const std::string& iFormat, const std::string& iExtension) {
  // An importer that names no default extension leaves the format as it is, rather than leaving a
  // bare dot at its end.
  if (iExtension.empty()) return iFormat;
  const size_t dot = ExtensionDot(iFormat);
  // "%Y-%M.txt" with "m3u" becomes "%Y-%M.m3u"; "%Y-%M" has nothing to cut and gets ".m3u"
  // appended. Folder parts containing dots are untouched because ExtensionDot ignores them.
  return (dot == std::string::npos ? iFormat : iFormat.substr(0, dot)) + "." + iExtension;
}

std::string FolderListLine(const std::string& iName, int iDepth) {
  // Each level adds one "-- ", so "Jazz" at depth 2 reads "-- -- Jazz". A depth of zero or less
  // gives the plain name.
  std::string line;
  for (int i = 0; i < iDepth; ++i) line += "-- ";
  return line + iName;
}

std::string FolderCellText(const TRef<IStrings>& iFolders, const std::string& iFolderID, bool iRecursive) {
  // The folder lines pair an ID as the name with the caption as the value, so the lookup goes by
  // name. An ID that is not found, or a null list, shows as "?", which is also what the trees show
  // until the folders have been loaded.
  const int index = iFolders ? iFolders->IndexOfName(iFolderID) : -1;
  const std::string name = index >= 0 ? iFolders->GetValueFromIndex(index) : "?";
  return iRecursive ? Format("%s (+ %s)", name.c_str(), Tr("subfolders")) : name;
}

// ---- TDBMusicBlockTreeView ----------------------------------------------------------------------------

TDBMusicBlockTreeView::TDBMusicBlockTreeView(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                             const TRef<IInstanceData>& iInstance)
    : TPersistentListTreeView(iOwner, iInstance), fDatabase(iDatabase), fFolders(NewStrings()) {
  setObjectName("vstMusicBlock");
  // The order of these calls fixes the column indexes, and ItemData switches on them as colNumber,
  // colFolderItem and colFilter. Inserting or moving a column means changing those constants as
  // well.
  AddColumn(TrQ("#"), 30);
  AddColumn(TrQ("Folder/Item"), 200);
  AddColumn(TrQ("Filter"), 150);
  // Rows have to stay in list order, because the "#" cell shows the position in the list and drops
  // insert at a position. Sorting by a header click would break that relation.
  setSortingEnabled(false);
  header()->setSectionsClickable(false);
  header()->setSortIndicatorShown(false);
  // The folder column takes up the spare width instead of the last one, so the stretch of the last
  // section has to be off.
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(colFolderItem, QHeaderView::Stretch);
}

void TDBMusicBlockTreeView::SetFolders(const TRef<IStrings>& iFolders) {
  // fFolders is kept non-null by falling back to an empty list. The repaint is needed because cell
  // texts are worked out from the folder list while drawing.
  fFolders = iFolders ? iFolders : NewStrings();
  viewport()->update();
}

void TDBMusicBlockTreeView::SetDragSource(QListWidget* iListBox, const TRef<IStrings>& iFolders) {
  // The list box and the folder list belong together: a row number of the box is used directly as
  // a line number in iFolders, so both must keep the same order and length.
  fDragSourceListBox = iListBox;
  fDragFolders = iFolders;
}

QString TDBMusicBlockTreeView::CellText(int iRow, int iColumn) const {
  return model()->index(iRow, iColumn).data(Qt::DisplayRole).toString();
}

// This is called while cells are drawn, so it does not wait for the database. The first call
// stores a placeholder and posts a request; later calls for the same ID find the cache entry and
// post nothing. Without a connection the bare ID remains as the caption. An empty ID gives an
// empty cell.
QString TDBMusicBlockTreeView::ItemCaption(const std::string& iID) const {
  if (iID.empty()) return {};
  auto cached = fIDAndTitleCache.find(iID);
  if (cached != fIDAndTitleCache.end()) return cached->second;
  // The ID until the caption arrives; "?" stays for an item the database cannot read.
  fIDAndTitleCache[iID] = QString::fromStdString(iID);
  if (fDatabase) {
    // The method is const because ItemData is, yet the callbacks change the cache and repaint the
    // view, so they need a non-const pointer.
    auto* self = const_cast<TDBMusicBlockTreeView*>(this);
    TDBRequestQueue::Of(fDatabase)->Post<std::string>(
        self,
        [iID](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) { return FormatDBItemCaption(iDB, iID); },
        [self, iID](std::string& iCaption) {
          self->fIDAndTitleCache[iID] = QString::fromStdString(iCaption);
          // The cell was already drawn with the placeholder; the repaint makes the view ask
          // ItemData again, which then finds the caption in the cache.
          self->viewport()->update();
        },
        [self, iID](std::exception_ptr) {
          // The failure is cached like a result, so a broken item shows for instance "42: ?" and
          // is not requested again at the next repaint.
          self->fIDAndTitleCache[iID] = QString::fromStdString(iID + ": ?");
          self->viewport()->update();
        });
  }
  return fIDAndTitleCache[iID];
}

QVariant TDBMusicBlockTreeView::ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const {
  TRef<IDBMusicBlockConfigItem> entry = Supports<IDBMusicBlockConfigItem>(iItem);
  // An item of another kind yields an invalid QVariant, which the view draws as an empty cell.
  if (!entry) return {};
  if (iRole == Qt::TextAlignmentRole && iColumn == colNumber) return int(Qt::AlignRight | Qt::AlignVCenter);
  if (iRole != Qt::DisplayRole) return {};
  const bool folderMode = entry->GetField("Mode").AsInt32() == imFolder;
  switch (iColumn) {
    case colNumber: {
      TRef<IBaseList> list = GetList();
      // IndexOf counts from 0, so the first entry shows 1. The number is worked out on each draw
      // and therefore follows moves and deletions without any stored counter.
      return QString::number((list ? list->IndexOf(iItem) : 0) + 1);
    }
    case colFolderItem:
      if (!folderMode) return ItemCaption(entry->GetField("Item").AsString());
      return QString::fromStdString(
          FolderCellText(fFolders, entry->GetField("Folder").AsString(), entry->GetField("Recursive").AsBoolean()));
    case colFilter: {
      // The type and attribute filters narrow down a random choice from a folder, so an entry with
      // a specific item shows none, even if its fields still hold some.
      if (!folderMode) return {};
      std::vector<std::string> parts;
      const auto type = static_cast<TPlaylistItemType>(entry->GetField("ItemType").AsInt32());
      // pitUnknown stands for no type filter and adds no part. A type captioned "Music" plus the
      // attribute line "Speed=Fast" reads "Type=Music, Speed=Fast"; with neither, the cell is
      // empty.
      if (type != pitUnknown) parts.push_back(Format("Type=%s", TEnum<TPlaylistItemType>::ToCaption(type).c_str()));
      TRef<IStrings> attributes = entry->GetAttributes();
      for (int i = 0; attributes && i < attributes->GetCount(); ++i) parts.push_back(attributes->GetItem(i));
      std::string text;
      for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
      return QString::fromStdString(text);
    }
    default:
      return {};
  }
}

void TDBMusicBlockTreeView::AddFolderEntry(int iLine, int iIndex) {
  TRef<IBaseList> list = GetList();
  // Both the drop and the double click end here, so this is the common guard against a read-only
  // tree, a missing list and a line outside the folder list. A line of -1, as a list box without a
  // current row gives, is refused too.
  if (!list || ReadOnly() || !fDragFolders || iLine < 0 || iLine >= fDragFolders->GetCount()) return;
  TRef<TDBMusicBlockConfigItem> entry = MakeRef<TDBMusicBlockConfigItem>(fInstance);
  // The line's name part is the folder ID; the caption in its value part is not stored. The other
  // fields keep the defaults of a new entry.
  entry->SetField("Folder", Variant(fDragFolders->GetName(iLine)));
  TRef<IInterface> item(static_cast<IDBMusicBlockConfigItem*>(entry.Get()));
  // An index of -1, or one at or past the end, appends. With 3 entries, index 1 inserts before the
  // second one, while 3 and -1 both add a fourth.
  if (iIndex < 0 || iIndex >= list->GetCount())
    list->Add(item);
  else
    list->Insert(iIndex, item);
  // The tree is brought in line with the list first, so that there is a row for the new entry when
  // it is selected.
  Resync();
  SelectItems({item});
}

bool TDBMusicBlockTreeView::DragOver(QObject* iSource, const QModelIndex& iRow) {
  // Folders from the linked list box are accepted over any row as long as a list is set and the
  // tree is writable. Every other source, such as a move within the tree, is judged by the base
  // class.
  if (fDragSourceListBox && iSource == fDragSourceListBox) return !ReadOnly() && GetList();
  return TPersistentListTreeView::DragOver(iSource, iRow);
}

void TDBMusicBlockTreeView::DragDrop(QObject* iSource, const QModelIndex& iRow, TDropMode iMode) {
  if (!fDragSourceListBox || iSource != fDragSourceListBox) {
    TPersistentListTreeView::DragDrop(iSource, iRow, iMode);
    return;
  }
  int index = -1;
  // The acceptance test is repeated at the drop itself, and GetInsertionPoint turns the row and
  // drop mode into a list index. If either refuses, nothing is added.
  if (!DragOver(iSource, iRow) || !GetInsertionPoint(iRow, iMode, index)) return;
  // The dragged folder is taken from the list box's current row, not from the drag's data, so the
  // box must allow only one folder to be dragged at a time.
  AddFolderEntry(fDragSourceListBox->currentRow(), index);
}

// ---- TDBTransitionRuleListTreeView ------------------------------------------------------------------------

TDBTransitionRuleListTreeView::TDBTransitionRuleListTreeView(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                                             const TRef<IInstanceData>& iInstance)
    : TPersistentListTreeView(iOwner, iInstance), fDatabase(iDatabase), fFolders(NewStrings()) {
  setObjectName("vstTransitionRules");
  AddColumn(TrQ("#"), 30);
  AddColumn(TrQ("Item 1"), 150);
  AddColumn(TrQ("Item 2"), 150);
  AddColumn(TrQ("Folder"), 200);
  // The order of the rules carries meaning, since the first matching rule determines the
  // transition, so the view must show the list order and offer no sorting.
  setSortingEnabled(false);
  header()->setSectionsClickable(false);
  header()->setStretchLastSection(true);
}

void TDBTransitionRuleListTreeView::SetFolders(const TRef<IStrings>& iFolders) {
  fFolders = iFolders ? iFolders : NewStrings();
  viewport()->update();
}

QString TDBTransitionRuleListTreeView::CellText(int iRow, int iColumn) const {
  return model()->index(iRow, iColumn).data(Qt::DisplayRole).toString();
}

QVariant TDBTransitionRuleListTreeView::ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const {
  TRef<IDBTransitionRule> rule = Supports<IDBTransitionRule>(iItem);
  if (!rule) return {};
  if (iRole == Qt::TextAlignmentRole && iColumn == colNumber) return int(Qt::AlignRight | Qt::AlignVCenter);
  if (iRole != Qt::DisplayRole) return {};
  // Builds the text of one condition. The name "Speed" with the value "Fast" gives "Speed=Fast";
  // an empty value means any value and gives "Speed" alone. An empty name disables the condition,
  // so the cell stays blank even if a value is still stored.
  auto condition = [&rule](const char* iName, const char* iValue) {
    const std::string name = rule->GetField(iName).AsString();
    const std::string value = rule->GetField(iValue).AsString();
    if (name.empty()) return QString();
    return QString::fromStdString(value.empty() ? name : name + "=" + value);
  };
  switch (iColumn) {
    case colNumber:
      // Unlike in the block tree, "#" is not the row position here but the number of music items
      // in a row after which the rule applies.
      return QString::number(rule->GetField("MusicItemCount").AsInt32());
    case colItem1:
      return condition("Item1AttributeName", "Item1AttributeValue");
    case colItem2:
      return condition("Item2AttributeName", "Item2AttributeValue");
    case colFolder:
      return QString::fromStdString(
          FolderCellText(fFolders, rule->GetField("Folder").AsString(), rule->GetField("Recursive").AsBoolean()));
    default:
      return {};
  }
}

// ---- the pages -------------------------------------------------------------------------------------------

TEditDBMusicBlockConfigForm::TEditDBMusicBlockConfigForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseListConfigPageForm(iOwner, false, iInstance) {
  setObjectName("EditDBMusicBlockConfigForm");
  fBlockView = new TDBMusicBlockTreeView(pnlTreeView, iDatabase, iInstance);
  // The base class works through fTreeView, while fBlockView points to the same widget with its
  // concrete type, which SetFolders and the drag source setup need.
  fTreeView = fBlockView;
  fHasClasses = true;
  fAddClassesGUID = IDBMusicBlockConfigItem::IID;
  fData.Database = iDatabase;
  fData.Folders = NewStrings();
  // fData carries the connection and folder list that the entry dialog reads through its data
  // pointer. Only the address is handed over, so fData has to live as long as the page, and
  // SetFolders can change it in place without calling this again.
  SetConfigData(&fData);
}

void TEditDBMusicBlockConfigForm::SetFolders(const TRef<IStrings>& iFolders) {
  // Two users need the list: the entry dialog takes it from fData for its folder box, and the tree
  // uses it for the cell texts. Updating only one would make them disagree about a folder's name.
  fData.Folders = iFolders;
  fBlockView->SetFolders(iFolders);
}

TEditDBTransitionRuleListForm::TEditDBTransitionRuleListForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                                             const TRef<IInstanceData>& iInstance)
    : TBaseListConfigPageForm(iOwner, false, iInstance) {
  setObjectName("EditDBTransitionRuleListForm");
  fRuleView = new TDBTransitionRuleListTreeView(pnlTreeView, iDatabase, iInstance);
  fTreeView = fRuleView;
  fHasClasses = true;
  fAddClassesGUID = IDBTransitionRule::IID;
  fData.Database = iDatabase;
  fData.Folders = NewStrings();
  SetConfigData(&fData);
}

void TEditDBTransitionRuleListForm::SetFolders(const TRef<IStrings>& iFolders) {
  // As on the block page, the entry dialog's data and the tree have to receive the same list.
  fData.Folders = iFolders;
  fRuleView->SetFolders(iFolders);
}

// ---- TDBMusicBlockConfigItemConfigForm --------------------------------------------------------------------

TDBMusicBlockConfigItemConfigForm::TDBMusicBlockConfigItemConfigForm(QWidget* iOwner, void* iData,
                                                                     const TRef<IInterface>& iObject,
                                                                     const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iData, iObject, iInstance),
      fConfig(static_cast<TEditDBMusicBlockConfigData*>(iData)),
      fDatabase(fConfig ? fConfig->Database : nullptr),
      fAttributeNames(NewStrings()),
      fAttributeValues(NewStrings()) {
  setWindowTitle(TrQ("Configure Music Block Item"));
  resize(520, 480);
  pcMain = new QTabWidget(pnlMain);
  pcMain->setObjectName("pcMain");
  lytMain->addWidget(pcMain, 1);

  auto* general = new QWidget(pcMain);
  general->setObjectName("tsGeneral");
  auto* generalLayout = new QVBoxLayout(general);
  pcMain->addTab(general, TrQ("General"));
  QGroupBox* source = NewGroup(general, "Source", "gbSource");
  auto* sourceLayout = new QVBoxLayout(source);
  rbFolder = new QRadioButton(TrQ("Random item from the following folder:"), source);
  rbFolder->setObjectName("rbFolder");
  sourceLayout->addWidget(rbFolder);
  cbFolder = NewCombo(source, "cbFolder");
  sourceLayout->addWidget(cbFolder);
  cbRecursive = new QCheckBox(TrQ("Include subfolders"), source);
  cbRecursive->setObjectName("cbRecursive");
  // Linked controls are moved to and from the named field by the shared load and save code. The
  // folder, the mode, the attribute filters and the three item IDs have no such link here; DoLoad
  // and DoSave carry them by hand.
  LinkTo(cbRecursive, "Recursive");
  sourceLayout->addWidget(cbRecursive);
  rbItem = new QRadioButton(TrQ("Specific item:"), source);
  rbItem->setObjectName("rbItem");
  sourceLayout->addWidget(rbItem);
  edItem = NewItemEdit(source, "edItem", fItemID);
  sourceLayout->addWidget(edItem);
  generalLayout->addWidget(source);
  QGroupBox* openerCloser = NewGroup(general, "Opener and Closer", "gbOpenerCloser");
  auto* openerForm = new QFormLayout(openerCloser);
  edOpener = NewItemEdit(openerCloser, "edOpener", fOpenerID);
  openerForm->addRow(TrQ("Opener:"), edOpener);
  edCloser = NewItemEdit(openerCloser, "edCloser", fCloserID);
  openerForm->addRow(TrQ("Closer:"), edCloser);
  generalLayout->addWidget(openerCloser);
  generalLayout->addStretch(1);
  // QComboBox emits activated only for a choice made by the user. Filling the box in DoLoad
  // therefore does not switch an entry with a specific item over to folder mode.
  connect(cbFolder, &QComboBox::activated, this, [this] { rbFolder->setChecked(true); });

  auto* filters = new QWidget(pcMain);
  filters->setObjectName("tsFilters");
  auto* filtersLayout = new QVBoxLayout(filters);
  pcMain->addTab(filters, TrQ("Filters"));
  QGroupBox* typeFilter = NewGroup(filters, "Type Filter", "gbTypeFilter");
  new QVBoxLayout(typeFilter);
  cbItemType = NewCombo(typeFilter, "cbItemType");
  FillItemTypeComboBox(cbItemType);
  // The first entry is renamed for this use as a filter, where it means no restriction. The count
  // is checked in case the fill left the box empty.
  if (cbItemType->count() > 0) cbItemType->setItemText(0, TrQ("(any)"));
  LinkTo(cbItemType, "ItemType");
  typeFilter->layout()->addWidget(cbItemType);
  filtersLayout->addWidget(typeFilter);
  QGroupBox* attributeFilter = NewGroup(filters, "Attribute Filter", "gbAttributeFilter");
  new QVBoxLayout(attributeFilter);
  vstAttributes = new QTreeWidget(attributeFilter);
  vstAttributes->setObjectName("vstAttributes");
  vstAttributes->setRootIsDecorated(false);
  vstAttributes->setColumnCount(2);
  vstAttributes->setHeaderLabels({TrQ("Attribute"), TrQ("Filter")});
  vstAttributes->setColumnWidth(0, 150);
  // The view itself never starts an edit; editing begins only through EditFilterOfRow. That keeps
  // the attribute names in column 0 from being edited.
  vstAttributes->setEditTriggers(QAbstractItemView::NoEditTriggers);
  attributeFilter->layout()->addWidget(vstAttributes);
  filtersLayout->addWidget(attributeFilter, 1);
  // A click into a "Filter" cell edits it at once.
  connect(vstAttributes, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* iItem, int iColumn) {
    if (iColumn == 1) EditFilterOfRow(vstAttributes->indexOfTopLevelItem(iItem));
  });
  connect(vstAttributes, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* iItem, int iColumn) {
    // Filling the grid also raises itemChanged, and without the flag those signals would write
    // values back while the rows are still being built. Changes in the name column are ignored.
    if (fFilling || iColumn != 1) return;
    SetFilterOfRow(vstAttributes->indexOfTopLevelItem(iItem), iItem->text(1).toStdString());
  });

  // The standard attributes give the grid its basic rows. If the instance offers none, the list
  // stays empty and DoLoad adds just the names used in the entry's own filters.
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    if (TRef<IStandardAttributeList> attributes = GetAllStandardAttributes(instance))
      if (TRef<IStrings> names = attributes->GetNames()) fAttributeNames->AddStrings(names);
}

QLineEdit* TDBMusicBlockConfigItemConfigForm::NewItemEdit(QWidget* iParent, const char* iName, std::string& ioID) {
  QLineEdit* edit = NewSelectItemEdit(iParent, iName, this, fDatabase, ioID);
  // The map keeps the address of the ID string, so that eventFilter can store a pick without
  // knowing which edit was clicked. ioID must therefore be a member that lives as long as the
  // edit, as fItemID, fOpenerID and fCloserID do.
  fItemEdits[edit] = &ioID;
  return edit;
}

bool TDBMusicBlockConfigItemConfigForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iEvent->type() == QEvent::MouseButtonRelease) {
    // The pointer serves only as a key for the lookup; objects that are not one of the item edits
    // are not found and go on to the base class. Without a connection there is nothing to pick
    // from, and the click is handled normally.
    auto found = fItemEdits.find(static_cast<QLineEdit*>(iWatched));
    if (found != fItemEdits.end() && fDatabase) {
      // The pick writes the new ID straight into the mapped string. Only a completed pick in
      // edItem switches the mode to the specific item; a cancelled dialog, or a pick for the
      // opener or closer, leaves the radio buttons alone.
      if (PickItemIntoEdit(fInstance, fDatabase, found->first, *found->second) && found->first == edItem)
        rbItem->setChecked(true);
      // The release is consumed whether or not an item was picked, so the edit does not react to
      // the same click again.
      return true;
    }
  }
  return TBaseConfigForm::eventFilter(iWatched, iEvent);
}

void TDBMusicBlockConfigItemConfigForm::ItemPicked(const std::string& iID) {
  // Does the same as a pick by mouse, for an ID that is already known: it stores the ID, shows its
  // caption and switches to the specific item.
  fItemID = iID;
  ShowItemInEdit(fDatabase, edItem, fItemID);
  rbItem->setChecked(true);
}

void TDBMusicBlockConfigItemConfigForm::FillAttributeGrid() {
  fFilling = true;
  vstAttributes->clear();
  // Rows are made in the order of fAttributeNames, so a row index is also an index into that list.
  // SetFilterOfRow and EditFilterOfRow depend on this, so the grid must not be sorted or filtered.
  for (int i = 0; i < fAttributeNames->GetCount(); ++i) {
    const std::string name = fAttributeNames->GetItem(i);
    auto* row = new QTreeWidgetItem(vstAttributes, {QString::fromStdString(name),
                                                    QString::fromStdString(fAttributeValues->GetValue(name))});
    // Tree widget items are not editable by default, and without this flag a cell editor would not
    // open even when asked for by code.
    row->setFlags(row->flags() | Qt::ItemIsEditable);
  }
  fFilling = false;
}

void TDBMusicBlockConfigItemConfigForm::SetFilterOfRow(int iRow, const std::string& iText) {
  // The change goes into the dialog's own fAttributeValues, not into the entry, which gets the
  // filters only in DoSave. The range check also covers -1 from an item that is not at the top
  // level.
  if (iRow < 0 || iRow >= fAttributeNames->GetCount()) return;
  // SetValue with an empty value removes the line.
  fAttributeValues->SetValue(fAttributeNames->GetItem(iRow), iText);
}

void TDBMusicBlockConfigItemConfigForm::EditFilterOfRow(int iRow) {
  QTreeWidgetItem* row = vstAttributes->topLevelItem(iRow);
  // topLevelItem returns null for an index out of range, so past this check iRow is also valid for
  // fAttributeNames.
  if (!row) return;
  vstAttributes->setCurrentItem(row);
  EditAttributeFilterCell(this, vstAttributes, row, fAttributeNames->GetItem(iRow), fDatabase);
}

void TDBMusicBlockConfigItemConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IDBMusicBlockConfigItem> entry = Supports<IDBMusicBlockConfigItem>(fObject);
  if (!entry) return;
  FillFolderBox(fConfig ? fConfig->Folders : nullptr, cbFolder, entry->GetField("Folder").AsString());
  (entry->GetField("Mode").AsInt32() == imSpecificItem ? rbItem : rbFolder)->setChecked(true);
  // A fresh list is filled with a copy of the entry's filters, so that editing the grid does not
  // touch the entry before it is saved.
  fAttributeValues = NewStrings();
  if (TRef<IStrings> filters = entry->GetAttributes()) fAttributeValues->Assign(filters);
  // A filter on an attribute outside the standard list still needs a row, or it could be neither
  // seen nor removed. With the standard name "Speed" and the filters "Speed=Fast" and "Mood=Calm",
  // "Mood" is added. The IndexOf check keeps a repeated load from adding it twice.
  for (int i = 0; i < fAttributeValues->GetCount(); ++i) {
    const std::string name = fAttributeValues->GetName(i);
    if (fAttributeNames->IndexOf(name) < 0) fAttributeNames->Add(name);
  }
  FillAttributeGrid();
  fItemID = entry->GetField("Item").AsString();
  fOpenerID = entry->GetField("Opener").AsString();
  fCloserID = entry->GetField("Closer").AsString();
  ShowItemInEdit(fDatabase, edItem, fItemID);
  ShowItemInEdit(fDatabase, edOpener, fOpenerID);
  ShowItemInEdit(fDatabase, edCloser, fCloserID);
}

void TDBMusicBlockConfigItemConfigForm::DoSave() {
  // An open cell edit is written first.
  if (QWidget* editor = vstAttributes->focusWidget(); editor && editor != vstAttributes) vstAttributes->setFocus();
  TBaseConfigForm::DoSave();
  TRef<IDBMusicBlockConfigItem> entry = Supports<IDBMusicBlockConfigItem>(fObject);
  if (!entry) return;
  // The fields are written as one group between BeginUpdate and EndUpdate. The two calls must stay
  // paired, hence the second EndUpdate in the catch block before the exception goes on.
  entry->BeginUpdate();
  try {
    if (FolderChosen(cbFolder, entry->GetField("Folder").AsString()))
      entry->SetField("Folder", Variant(FolderComboID(cbFolder, cbFolder->currentIndex())));
    if (TRef<IStrings> filters = entry->GetAttributes()) filters->Assign(fAttributeValues);
    entry->SetField("Mode", Variant(int64_t(rbFolder->isChecked() ? imFolder : imSpecificItem)));
    // The item ID is saved in folder mode too, and the folder in item mode, so switching an entry
    // back later finds the earlier choice again.
    entry->SetField("Item", Variant(fItemID));
    entry->SetField("Opener", Variant(fOpenerID));
    entry->SetField("Closer", Variant(fCloserID));
  } catch (...) {
    entry->EndUpdate();
    throw;
  }
  entry->EndUpdate();
}

// ---- TDBTransitionRuleConfigForm ----------------------------------------------------------------------

TDBTransitionRuleConfigForm::TDBTransitionRuleConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iData, iObject, iInstance),
      fConfig(static_cast<TEditDBTransitionRuleListConfigData*>(iData)) {
  setWindowTitle(TrQ("Configure Transition"));
  resize(460, 420);
  if (fConfig && fConfig->Database) fAttributes = fConfig->Database->GetStandardAttributes();
  // Without a connection or attribute list the names are an empty list rather than null, so the
  // loops below need no check, and the editable boxes still accept typed names.
  TRef<IStrings> names = fAttributes ? fAttributes->GetNames() : NewStrings();

  QGroupBox* general = NewGroup(pnlMain, "General", "gbGeneral");
  auto* generalForm = new QFormLayout(general);
  udMusicItemCount = new QSpinBox(general);
  udMusicItemCount->setObjectName("udMusicItemCount");
  udMusicItemCount->setRange(0, 100);
  LinkTo(udMusicItemCount, "MusicItemCount");
  generalForm->addRow(TrQ("Number of subsequent music items:"), udMusicItemCount);
  generalForm->addRow(new QLabel(TrQ("Rule will be applied when the specified number of songs are played in a row."),
                                 general));
  lytMain->addWidget(general);

  // Both conditions are built alike and differ only in the number, which goes into the captions,
  // object names and fields: 1 gives "Item1AttributeName" and "Item1AttributeValue". The combo
  // members are filled through the reference parameters. The capture of names by reference is
  // valid because the lambda is used only within this constructor.
  auto condition = [this, &names](int iItem, QComboBox*& oName, QComboBox*& oValue) {
    const std::string n = std::to_string(iItem);
    QGroupBox* group = NewGroup(pnlMain, ("Item " + n + " Condition").c_str(), ("gbItem" + n).c_str());
    auto* form = new QFormLayout(group);
    oName = NewCombo(group, ("cbItem" + n + "AttributeName").c_str());
    oName->setEditable(true);
    for (int i = 0; i < names->GetCount(); ++i) oName->addItem(QString::fromStdString(names->GetItem(i)));
    LinkTo(oName, "Item" + n + "AttributeName");
    form->addRow(TrQ("Attribute (leave empty to disable):"), oName);
    oValue = NewCombo(group, ("cbItem" + n + "AttributeValue").c_str());
    oValue->setEditable(true);
    // Lets eventFilter see the mouse press on the box, so the values can be refilled for the
    // attribute name that is set at that moment.
    oValue->installEventFilter(this);
    LinkTo(oValue, "Item" + n + "AttributeValue");
    form->addRow(TrQ("Value (leave empty for any value):"), oValue);
    lytMain->addWidget(group);
  };
  condition(1, cbItem1AttributeName, cbItem1AttributeValue);
  condition(2, cbItem2AttributeName, cbItem2AttributeValue);

  QGroupBox* folder = NewGroup(pnlMain, "Folder", "gbFolder");
  auto* folderLayout = new QVBoxLayout(folder);
  cbFolder = NewCombo(folder, "cbFolder");
  folderLayout->addWidget(cbFolder);
  cbRecursive = new QCheckBox(TrQ("Include subfolders"), folder);
  cbRecursive->setObjectName("cbRecursive");
  LinkTo(cbRecursive, "Recursive");
  folderLayout->addWidget(cbRecursive);
  lytMain->addWidget(folder);
  lytMain->addStretch(1);
}

bool TDBTransitionRuleConfigForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  // The value list is refilled as it drops down (the popup opens on a press).
  if (iEvent->type() == QEvent::MouseButtonPress) {
    // The refill comes before the base class handles the event, and the press is not consumed, so
    // the box then opens its list with the new values.
    if (iWatched == cbItem1AttributeValue) RefillValues(1);
    if (iWatched == cbItem2AttributeValue) RefillValues(2);
  }
  return TBaseConfigForm::eventFilter(iWatched, iEvent);
}

void TDBTransitionRuleConfigForm::RefillValues(int iItem) {
  QComboBox* name = iItem == 1 ? cbItem1AttributeName : cbItem2AttributeName;
  QComboBox* value = iItem == 1 ? cbItem1AttributeValue : cbItem2AttributeValue;
  // Clearing the box also wipes the edit text, so the text is saved first and put back at the end.
  // A typed value that is not among the attribute's known values survives this way.
  const QString text = value->currentText();
  // Emptying and refilling is no change by the user, so the box sends no signals until the method
  // returns.
  const QSignalBlocker blocker(value);
  value->clear();
  // A name that is no standard attribute, or an empty one, leaves the list without entries; the
  // value can still be typed.
  if (TRef<IStandardAttribute> attribute = fAttributes ? fAttributes->FindByName(name->currentText().toStdString()) : nullptr)
    if (TRef<IStrings> values = attribute->GetValues())
      for (int i = 0; i < values->GetCount(); ++i) value->addItem(QString::fromStdString(values->GetItem(i)));
  value->setEditText(text);
}

void TDBTransitionRuleConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  if (TRef<IDBTransitionRule> rule = Supports<IDBTransitionRule>(fObject))
    FillFolderBox(fConfig ? fConfig->Folders : nullptr, cbFolder, rule->GetField("Folder").AsString());
}

void TDBTransitionRuleConfigForm::DoSave() {
  // The base class saves the linked controls first. The folder is handled separately because the
  // box may show a fallback entry, and FolderChosen has to decide against the stored ID whether it
  // may be written.
  TBaseConfigForm::DoSave();
  TRef<IDBTransitionRule> rule = Supports<IDBTransitionRule>(fObject);
  if (rule && FolderChosen(cbFolder, rule->GetField("Folder").AsString()))
    rule->SetField("Folder", Variant(FolderComboID(cbFolder, cbFolder->currentIndex())));
}

// ---- TDBAdminMusicTemplateEditForm --------------------------------------------------------------------

TDBAdminMusicTemplateEditForm::TDBAdminMusicTemplateEditForm(QWidget* iOwner, const TRef<IDBMusicTemplate>& iTemplate,
                                                             const TRef<IDBConnection>& iDatabase,
                                                             const TRef<IInstanceData>& iInstance)
    : TBaseDBDialog(iOwner, iInstance, iDatabase), fTemplate(iTemplate), fFolders(NewStrings()) {
  // The constructor only builds the widgets and connects them. The two embedded pages and the
  // template's values follow in AfterConstruction, so handlers must cope with a null page or block
  // until then.
  setObjectName("DBAdminMusicTemplateEditForm");
  setWindowTitle(TrQ("Edit Music Template"));
  resize(760, 600);
  auto* layout = new QVBoxLayout(this);
  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  layout->addWidget(pcMain, 1);

  // "General"
  auto* general = new QWidget(pcMain);
  general->setObjectName("tsGeneral");
  auto* generalLayout = new QVBoxLayout(general);
  QGroupBox* group = NewGroup(general, "General", "gbGeneral");
  auto* form = new QFormLayout(group);
  edName = NewLineEdit(group, "edName");
  LinkTo(edName, "Name");
  memDescription = new QPlainTextEdit(group);
  memDescription->setObjectName("memDescription");
  LinkTo(memDescription, "Description");
  form->addRow(TrQ("Name:"), edName);
  form->addRow(TrQ("Description:"), memDescription);
  generalLayout->addWidget(group, 1);
  rgKind = NewGroup(general, "Template Kind", "rgKind");
  auto* kindLayout = new QVBoxLayout(rgKind);
  // The buttons are added in enum order, so a button's position in the group equals the value of
  // its kind.
  for (int i = 0; i < TEnum<TDBMusicTemplateKind>::kCount; ++i) {
    auto* button = new QRadioButton(
        QString::fromStdString(TEnum<TDBMusicTemplateKind>::ToCaption(static_cast<TDBMusicTemplateKind>(i))), rgKind);
    kindLayout->addWidget(button);
  }
  LinkTo(rgKind, "Kind");
  generalLayout->addWidget(rgKind);
  pcMain->addTab(general, TrQ("General"));

  // "Block Definition"
  auto* blocks = new QWidget(pcMain);
  blocks->setObjectName("tsBlocks");
  auto* blocksLayout = new QVBoxLayout(blocks);
  tcBlocks = new QTabBar(blocks);
  tcBlocks->setObjectName("tcBlocks");
  tcBlocks->setExpanding(false);
  tcBlocks->setUsesScrollButtons(true);
  // The tab at index 0 is "Block 1"; ShownBlock adds the 1 back when a block is looked up.
  for (int block = 1; block <= kBlockCount; ++block) tcBlocks->addTab(QString::fromStdString(Format(Tr("Block %d"), block)));
  blocksLayout->addWidget(tcBlocks);
  QGroupBox* mode = NewGroup(blocks, "Mode", "gbMode");
  auto* modeLayout = new QVBoxLayout(mode);
  cbFolderMode = NewCombo(mode, "cbFolderMode");
  FillEnumCombo<TDBMusicBlockMode>(cbFolderMode);
  modeLayout->addWidget(cbFolderMode);
  pnlBlock = new QWidget(mode);
  pnlBlock->setObjectName("pnlBlock");
  new QVBoxLayout(pnlBlock);
  pnlBlock->layout()->setContentsMargins(0, 0, 0, 0);
  modeLayout->addWidget(pnlBlock, 1);
  blocksLayout->addWidget(mode, 2);
  QGroupBox* available = NewGroup(blocks, "Available Folders", "gbAvailableFolders");
  auto* availableLayout = new QVBoxLayout(available);
  lbAvailableFolders = new QListWidget(available);
  lbAvailableFolders->setObjectName("lbAvailableFolders");
  lbAvailableFolders->setDragEnabled(true);
  // The list only hands out folders and takes no drops, so its rows keep the order of fFolders.
  lbAvailableFolders->setDragDropMode(QAbstractItemView::DragOnly);
  availableLayout->addWidget(lbAvailableFolders);
  blocksLayout->addWidget(available, 1);
  pcMain->addTab(blocks, TrQ("Block Definition"));

  // "Import Settings"
  auto* import = new QWidget(pcMain);
  import->setObjectName("tsImport");
  auto* importLayout = new QVBoxLayout(import);
  QGroupBox* style = NewGroup(import, "File Style and Format", "gbFileStyle");
  auto* styleForm = new QFormLayout(style);
  cbFileFormat = NewCombo(style, "cbFileFormat");
  styleForm->addRow(TrQ("File format:"), cbFileFormat);
  cbImportStyle = NewCombo(style, "cbImportStyle");
  FillEnumCombo<TPlaylistImportStyle>(cbImportStyle);
  LinkTo(cbImportStyle, "ImportStyle");
  styleForm->addRow(TrQ("File style:"), cbImportStyle);
  // Creates the mode box and parameter edit of one split row and stores them in the members passed
  // by reference. The LinkTo calls for these members therefore have to come after both rows are
  // built.
  auto splitRow = [style](QComboBox*& oMode, QLineEdit*& oParameter, const char* iMode, const char* iParameter) {
    auto* row = new QHBoxLayout();
    oMode = NewCombo(style, iMode);
    FillEnumCombo<TPlaylistSplitMode>(oMode);
    oParameter = NewLineEdit(style, iParameter);
    row->addWidget(oMode, 1);
    row->addWidget(oParameter, 1);
    return row;
  };
  styleForm->addRow(TrQ("Split hour by:"),
                    splitRow(cbHourSplitMode, edHourSplitParameter, "cbHourSplitMode", "edHourSplitParameter"));
  styleForm->addRow(TrQ("Split block by:"),
                    splitRow(cbBlockSplitMode, edBlockSplitParameter, "cbBlockSplitMode", "edBlockSplitParameter"));
  LinkTo(cbHourSplitMode, "HourSplitMode");
  LinkTo(edHourSplitParameter, "HourSplitParameter");
  LinkTo(cbBlockSplitMode, "BlockSplitMode");
  LinkTo(edBlockSplitParameter, "BlockSplitParameter");
  importLayout->addWidget(style);
  QGroupBox* location = NewGroup(import, "File Location", "gbFileLocation");
  auto* locationForm = new QFormLayout(location);
  auto* folderRow = new QHBoxLayout();
  edSourceFolder = NewLineEdit(location, "edSourceFolder");
  LinkTo(edSourceFolder, "SourceFolder");
  btnSourceFolder = new QPushButton(QStringLiteral("..."), location);
  btnSourceFolder->setObjectName("btnSourceFolder");
  folderRow->addWidget(edSourceFolder, 1);
  folderRow->addWidget(btnSourceFolder);
  locationForm->addRow(TrQ("Source folder:"), folderRow);
  edFilenameFormat = NewLineEdit(location, "edFilenameFormat");
  LinkTo(edFilenameFormat, "FilenameFormat");
  locationForm->addRow(TrQ("Filename Format:"), edFilenameFormat);
  importLayout->addWidget(location);
  importLayout->addStretch(1);
  pcMain->addTab(import, TrQ("Import Settings"));

  // "Transitions"
  auto* transitions = new QWidget(pcMain);
  transitions->setObjectName("tsTransitions");
  auto* transitionsLayout = new QVBoxLayout(transitions);
  pnlTransitions = new QWidget(transitions);
  pnlTransitions->setObjectName("pnlTransitions");
  new QVBoxLayout(pnlTransitions);
  pnlTransitions->layout()->setContentsMargins(0, 0, 0, 0);
  transitionsLayout->addWidget(pnlTransitions, 1);
  auto* note = new QLabel(
      TrQ("The scheduler can automatically insert transition jingles between songs when added via \"Music block\" or "
          "\"Fill with music\". You can add one or more rules based on the attributes (e.g. speed) of the music "
          "items. The first matching rule will determine the transition."),
      transitions);
  note->setWordWrap(true);
  transitionsLayout->addWidget(note);
  pcMain->addTab(transitions, TrQ("Transitions"));

  auto* buttons = new QDialogButtonBox(this);
  btnOk = buttons->addButton(TrQ("OK"), QDialogButtonBox::AcceptRole);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = buttons->addButton(TrQ("Cancel"), QDialogButtonBox::RejectRole);
  btnCancel->setObjectName("btnCancel");
  connect(btnOk, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(buttons);

  // The connections are made after the tabs and enum boxes are filled, so filling them runs no
  // handler. The file format box is filled only later, in AfterConstruction, where fLoading holds
  // its handler back.
  connect(tcBlocks, &QTabBar::currentChanged, this, [this] { BlockTabChanged(); });
  // activated comes only from the user, so setting the index when another tab is shown does not
  // write the mode back. The choice goes into the dialog's copy of the block, with the index
  // serving as the enum value.
  connect(cbFolderMode, &QComboBox::activated, this, [this](int iIndex) {
    if (const TRef<IDBMusicBlockConfig>& block = fBlockConfig[static_cast<size_t>(ShownBlock() - 1)])
      block->SetField("Mode", Variant(int64_t(iIndex)));
  });
  connect(lbAvailableFolders, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* iItem) { AvailableFolderDblClick(lbAvailableFolders->row(iItem)); });
  connect(cbImportStyle, &QComboBox::currentIndexChanged, this, [this] { ImportStyleChanged(); });
  connect(cbHourSplitMode, &QComboBox::currentIndexChanged, this, [this] { UpdateSplitEnabling(); });
  connect(cbBlockSplitMode, &QComboBox::currentIndexChanged, this, [this] { UpdateSplitEnabling(); });
  connect(cbFileFormat, &QComboBox::currentIndexChanged, this, [this] { FileFormatChanged(); });
  connect(btnSourceFolder, &QPushButton::clicked, this, [this] { BrowseSourceFolder(); });
}

void TDBAdminMusicTemplateEditForm::AfterConstruction() {
  TBaseDBDialog::AfterConstruction();
  // Loading sets the import style and file format boxes, and their handlers would replace the
  // stored filename format with a derived one. The flag holds them back until all values are in
  // place.
  fLoading = true;
  fMusicBlockConfigForm = MakeForm<TEditDBMusicBlockConfigForm>(pnlBlock, fDatabase, fInstance);
  pnlBlock->layout()->addWidget(fMusicBlockConfigForm);
  // fFolders is still empty here. The tree keeps a reference to this very object, and ShowFolders
  // later fills it in place, so the drag source needs no second call.
  fMusicBlockConfigForm->BlockTreeView()->SetDragSource(lbAvailableFolders, fFolders);
  fTransitionsConfigForm = MakeForm<TEditDBTransitionRuleListForm>(pnlTransitions, fDatabase, fInstance);
  pnlTransitions->layout()->addWidget(fTransitionsConfigForm);
  fTransitionsConfigForm->SetList(Supports<IBaseList>(fTemplate->GetField("TransitionRules").AsInterface()));

  LoadLinkedControls(this, TRef<ISerializable>(fTemplate.Get()));

  fFileFormats = FactoryOf(fInstance).GetClasses(IPlaylistImporter::IID);
  const std::string current = fTemplate->GetField("FileFormat").AsString();
  int selected = 0;
  for (size_t i = 0; i < fFileFormats.size(); ++i) {
    cbFileFormat->addItem(QString::fromStdString(fFileFormats[i]->GetClassDescription()));
    // The first entry is the fallback and needs no test. The search keeps the first match after
    // it; if the stored class ID is not found, selected stays 0.
    if (i > 0 && selected == 0 && fFileFormats[i]->GetClassID() == current) selected = static_cast<int>(i);
  }
  cbFileFormat->setCurrentIndex(fFileFormats.empty() ? -1 : selected);

  // The pages edit clones of the blocks. The template's own block lists change only when OkClick
  // copies the clones back, so cancelling leaves them as they were.
  for (int block = 1; block <= kBlockCount; ++block)
    fBlockConfig[static_cast<size_t>(block - 1)] =
        Supports<IDBMusicBlockConfig>(fTemplate->GetBlockConfig(block)->CloneList());
  // The tab bar chose its first tab before any block was loaded, so the shown block has to be put
  // into the page by hand once.
  BlockTabChanged();
  UpdateSplitEnabling();
  fLoading = false;

  // A user below ulManager looks only.
  const bool editable = !fDatabase || fDatabase->GetUserLevel() >= ulManager;
  // The disabled OK button also serves as the read-only mark: OkClick and AvailableFolderDblClick
  // check it before they do anything. Without a connection there is no user level to test, and the
  // dialog is editable.
  if (!editable) {
    btnOk->setEnabled(false);
    fMusicBlockConfigForm->SetReadOnly(true);
    fTransitionsConfigForm->SetReadOnly(true);
  }

  if (!fDatabase) {
    fFoldersLoaded = true;
    return;
  }
  // The folders are fetched through the request queue, so the dialog can open before they arrive.
  // Until then the trees show "?" for folder names.
  TDBRequestQueue::Of(fDatabase)->Post<TRef<IStrings>>(
      this, [](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) { return iDB->GetFolders(true); },
      [this](TRef<IStrings>& iFolders) { ShowFolders(iFolders); },
      [this](std::exception_ptr iError) {
        // The failure is treated as an empty folder list first, which also sets fFoldersLoaded,
        // and only then reported to the user.
        ShowFolders(nullptr);
        ShowRequestError(iError, this);
      });
}

void TDBAdminMusicTemplateEditForm::ShowFolders(const TRef<IStrings>& iFolders) {
  // The list object stays: the tree and the pages hold it.
  fFolders->Clear();
  if (iFolders)
    for (int i = 0; i < iFolders->GetCount(); ++i) fFolders->AddObject(iFolders->GetItem(i), iFolders->GetData(i));
  // The box gets one row per line of fFolders in the same order, since the row number is later
  // used as a line number in AddFolderEntry. The object data of a line is its depth, which gives
  // the indentation.
  lbAvailableFolders->clear();
  for (int i = 0; i < fFolders->GetCount(); ++i)
    lbAvailableFolders->addItem(QString::fromStdString(
        FolderListLine(fFolders->GetValueFromIndex(i), static_cast<int>(fFolders->GetData(i)))));
  // The list is the same object as before but its content is new, so the pages are told again;
  // this also repaints the trees with the real folder names.
  fMusicBlockConfigForm->SetFolders(fFolders);
  fTransitionsConfigForm->SetFolders(fFolders);
  fFoldersLoaded = true;
}

// Without a current tab the index is -1 and is raised to 0, so the result is always from 1 to 16:
// index -1 or 0 gives block 1, index 15 gives block 16.
int TDBAdminMusicTemplateEditForm::ShownBlock() const { return std::clamp(tcBlocks->currentIndex(), 0, kBlockCount - 1) + 1; }

void TDBAdminMusicTemplateEditForm::BlockTabChanged() {
  const TRef<IDBMusicBlockConfig>& block = fBlockConfig[static_cast<size_t>(ShownBlock() - 1)];
  // The block is still null if this runs before the clones are made, and then there is nothing to
  // show.
  if (!block || !fMusicBlockConfigForm) return;
  fMusicBlockConfigForm->SetList(TRef<IBaseList>(block.Get()));
  const QSignalBlocker blocker(cbFolderMode);
  cbFolderMode->setCurrentIndex(block->GetField("Mode").AsInt32());
}

void TDBAdminMusicTemplateEditForm::AvailableFolderDblClick(int iLine) {
  if (!btnOk->isEnabled()) return;
  // A double click names no position, so -1 appends the folder to the block that is shown.
  fMusicBlockConfigForm->BlockTreeView()->AddFolderEntry(iLine, -1);
}

void TDBAdminMusicTemplateEditForm::UpdateSplitEnabling() {
  // Only the two enabling flags are used here, so the format arguments are dummies. An index of -1
  // in the style box is taken as the first style.
  const TImportStyleRules rules =
      ImportStyleRules(static_cast<TPlaylistImportStyle>(std::max(cbImportStyle->currentIndex(), 0)), "", true, "");
  for (QWidget* w : {static_cast<QWidget*>(cbHourSplitMode), static_cast<QWidget*>(edHourSplitParameter)})
    w->setEnabled(rules.HourSplitEnabled);
  for (QWidget* w : {static_cast<QWidget*>(cbBlockSplitMode), static_cast<QWidget*>(edBlockSplitParameter)})
    w->setEnabled(rules.BlockSplitEnabled);
}

void TDBAdminMusicTemplateEditForm::ImportStyleChanged() {
  // The enabling has to follow the style during loading too, so it comes before the fLoading
  // check; only the filename format must stay untouched then.
  UpdateSplitEnabling();
  if (fLoading) return;
  const int format = cbFileFormat->currentIndex();
  std::string extension;
  if (format >= 0 && format < static_cast<int>(fFileFormats.size()))
    if (TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(fFileFormats[static_cast<size_t>(format)]))
      extension = storage->GetDefaultExtension();
  // The new base name replaces the user's, but an extension already in the edit is carried over.
  // The importer's extension counts only if the edit is empty and a format other than the first is
  // chosen; no selection is treated like the first.
  const TImportStyleRules rules =
      ImportStyleRules(static_cast<TPlaylistImportStyle>(std::max(cbImportStyle->currentIndex(), 0)),
                       edFilenameFormat->text().toStdString(), format <= 0, extension);
  edFilenameFormat->setText(QString::fromStdString(rules.FilenameFormat));
}

void TDBAdminMusicTemplateEditForm::FileFormatChanged() {
  if (fLoading) return;
  const int format = cbFileFormat->currentIndex();
  if (format < 0 || format >= static_cast<int>(fFileFormats.size())) return;
  // Not every importer class has to describe a file storage; without that interface there is no
  // extension to apply, and the filename format stays as it is.
  TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(fFileFormats[static_cast<size_t>(format)]);
  if (!storage) return;
  // In contrast to a change of style, only the extension is exchanged here, and the rest of the
  // user's format is kept.
  edFilenameFormat->setText(
      QString::fromStdString(ReplaceFormatExtension(edFilenameFormat->text().toStdString(), storage->GetDefaultExtension())));
}

void TDBAdminMusicTemplateEditForm::BrowseSourceFolder() {
  TFileDialogRequest request;
  request.Folder = true;
  request.Title = Tr("Source folder");
  request.Directory = edSourceFolder->text().toStdString();
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  // A cancelled dialog or an empty answer keeps the folder already entered.
  if (answer.Accepted && !answer.Files.empty()) edSourceFolder->setText(QString::fromStdString(answer.Files.front()));
}

void TDBAdminMusicTemplateEditForm::OkClick() {
  if (!btnOk->isEnabled()) return;
  // All changes to the template are grouped into one update, and EndUpdate must be reached on
  // failure as well, so the catch block calls it before passing the exception on.
  fTemplate->BeginUpdate();
  try {
    SaveLinkedControls(this, TRef<ISerializable>(fTemplate.Get()));
    const int format = cbFileFormat->currentIndex();
    if (format >= 0 && format < static_cast<int>(fFileFormats.size()))
      fTemplate->SetField("FileFormat", Variant(fFileFormats[static_cast<size_t>(format)]->GetClassID()));
    // The content of each clone is copied into the template's existing block list, so the list
    // objects the template owns stay the same.
    for (int block = 1; block <= kBlockCount; ++block)
      fTemplate->GetBlockConfig(block)->Copy(TRef<IPersistentList>(fBlockConfig[static_cast<size_t>(block - 1)].Get()));
  } catch (...) {
    fTemplate->EndUpdate();
    throw;
  }
  fTemplate->EndUpdate();
  // The dialog closes only after everything was written; an exception leaves the method earlier
  // and the dialog stays open.
  accept();
}

// ---- registrations -----------------------------------------------------------------------------------------

namespace {

void RegisterMusicTemplateDialogs(IFactory& iFactory) {
  // Both entry dialogs are registered under the same interface, as adapters by which a
  // configuration form can be found for an object. A further entry dialog needs its own line here.
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TDBMusicBlockConfigItemConfigForm>(), 0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TDBTransitionRuleConfigForm>(), 0);
}

}  // namespace

// Ties the registration to the "DBLite" module. Without this call neither entry dialog is made
// known to the factory.
void InstallDBMusicTemplateDialogs() { AddModuleRegistration("DBLite", &RegisterMusicTemplateDialogs); }

}  // namespace tarvok::gui
