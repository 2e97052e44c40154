// The file repository page and the default directories page.
#include "gui/config/repository_directories_pages.h"

#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "classes/config_path.h"
#include "classes/configuration.h"
#include "classes/enums.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/translated_text.h"
#include "playlist/item_creation.h"
#include "services/default_directories.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Loads the paths of two settings pages from the configuration, lets the user type or browse for
// them, and writes them back on saving. The cells are the working copy: AfterConstruction fills
// them once the constructor has made the widgets, and SavePermanently reads them, the row number
// standing for the enumeration value both ways. In the folder tree a delegate opens an editor with
// a browse button; its EditingDone signal leads to EndEdit, which commits the text to the cell. An
// open edit has to end before the cells are read.
constexpr const char* kRepositoryPageSection = "Repository";
constexpr const char* kDirectoriesPageSection = "DefaultDirectories";

// Gives null when the instance does not offer ITarvokInstance, so callers test the result before
// they read or write.
TRef<IConfiguration> RepositoryPageConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

QString RepositoryQ(const std::string& iText) { return QString::fromStdString(iText); }

}  // namespace

// ---- TRepositoryConfigPageForm ----------------------------------------------------------------------

TRepositoryConfigPageForm::TRepositoryConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                     const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* group = new QGroupBox(TrQ("File Repository"), pnlMain);
  auto* layout = new QVBoxLayout(group);
  // The row number is the ordinal of the item. Loading, saving and the button handlers rely on
  // that, so rows must not be sorted or removed.
  vleRepository = new QTableWidget(TEnum<TRepositoryItem>::kCount, 3, group);
  vleRepository->setObjectName("vleRepository");
  vleRepository->setHorizontalHeaderLabels({TrQ("Item"), TrQ("File"), QString()});
  vleRepository->verticalHeader()->setVisible(false);
  vleRepository->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  vleRepository->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  vleRepository->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
  vleRepository->setColumnWidth(2, 28);
  vleRepository->setEditTriggers(QAbstractItemView::AllEditTriggers);
  for (int row = 0; row < TEnum<TRepositoryItem>::kCount; ++row) {
    auto* caption =
        new QTableWidgetItem(RepositoryQ(TEnum<TRepositoryItem>::ToCaption(TEnum<TRepositoryItem>::FromOrd(row))));
    // Leaving out ItemIsEditable matters because AllEditTriggers would otherwise open an editor on
    // the caption as soon as it is selected.
    caption->setFlags(Qt::ItemIsEnabled);
    vleRepository->setItem(row, 0, caption);
    // The empty item has to exist: AfterConstruction and SavePermanently use item(row, 1) without
    // a null test.
    vleRepository->setItem(row, 1, new QTableWidgetItem());
    auto* filler = new QTableWidgetItem();
    filler->setFlags(Qt::ItemIsEnabled);
    vleRepository->setItem(row, 2, filler);
    auto* button = new QToolButton(vleRepository);
    button->setObjectName(QString("btnSelectFile%1").arg(row));
    button->setText("...");
    vleRepository->setCellWidget(row, 2, button);
    connect(button, &QToolButton::clicked, this, [this, row] { vleRepositoryEditButtonClick(row); });
  }
  layout->addWidget(vleRepository);
  lytMain->addWidget(group, 1);
}

std::string TRepositoryConfigPageForm::GetPath() {
  return std::string(Tr("Miscellaneous")) + "\\" + Tr("File Repository");
}

// Without a configuration the cells stay empty. A key that is absent reads as the empty default
// and leaves its cell blank too.
void TRepositoryConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  TRef<IConfiguration> config = RepositoryPageConfigOf(fInstance);
  if (!config) return;
  for (int row = 0; row < TEnum<TRepositoryItem>::kCount; ++row)
    vleRepository->item(row, 1)->setText(RepositoryQ(DecodeConfigPath(config->ReadString(
        ccMain, kRepositoryPageSection, TEnum<TRepositoryItem>::ToKey(TEnum<TRepositoryItem>::FromOrd(row)), ""))));
}

void TRepositoryConfigPageForm::vleRepositoryEditButtonClick(int iRow) {
  QTableWidgetItem* cell = vleRepository->item(iRow, 1);
  if (!cell) return;
  TFileDialogRequest request;
  request.Title = Tr("Select File");
  request.Filters = {Tr("All Files") + std::string(" (*)")};
  const std::filesystem::path current(cell->text().toStdString());
  // The cell text is split so that the dialog opens where the file lies: "/hooks/start.sh" gives
  // the directory "/hooks" and the name "start.sh". An empty cell leaves both request fields at
  // their defaults.
  if (!current.empty()) {
    request.Directory = current.parent_path().string();
    request.Filename = current.filename().string();
  }
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (answer.Accepted && !answer.Files.empty()) cell->setText(RepositoryQ(answer.Files.front()));
}

void TRepositoryConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = RepositoryPageConfigOf(fInstance);
  if (!config) return;
  // An open cell edit ends with its text kept.
  vleRepository->setCurrentItem(nullptr);
  // Erasing first drops keys that belong to no current item. It comes after the configuration test
  // and after the open edit has ended; a blank row is still written under its key.
  config->EraseSection(ccMain, kRepositoryPageSection);
  for (int row = 0; row < TEnum<TRepositoryItem>::kCount; ++row)
    config->WriteString(ccMain, kRepositoryPageSection,
                        TEnum<TRepositoryItem>::ToKey(TEnum<TRepositoryItem>::FromOrd(row)),
                        EncodeConfigPath(vleRepository->item(row, 1)->text().toStdString()));
}

// ---- TFolderEditLink ---------------------------------------------------------------------------------

TFolderEditLink::TFolderEditLink(QWidget* iParent, const QString& iCaption) : QWidget(iParent), fCaption(iCaption) {
  setObjectName("FolderEditLink");
  // The editor lies over the painted cell; without its own background the old cell text would show
  // through.
  setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  fEdit = new QLineEdit(this);
  fEdit->setObjectName("edFolder");
  fEdit->setFrame(false);
  fButton = new QToolButton(this);
  fButton->setObjectName("btnSelectFolder");
  fButton->setText("...");
  fButton->setFixedWidth(24);
  // A click on the button leaves the focus in the edit, so no FocusOut ends the edit before
  // ButtonClick runs.
  fButton->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(fEdit, 1);
  layout->addWidget(fButton);
  // The view gives the focus to the editor widget as a whole; the proxy passes it on to the line
  // edit, where typing and the watched FocusOut take place.
  setFocusProxy(fEdit);
  fEdit->installEventFilter(this);
  connect(fButton, &QToolButton::clicked, this, [this] { ButtonClick(); });
}

// Watches the line edit for loss of focus. By the time FocusOut arrives, focusWidget already names
// the new holder, so a move within this editor can be told from one that leaves it. No holder at
// all counts as leaving. The event still goes on to the edit.
bool TFolderEditLink::eventFilter(QObject* iObject, QEvent* iEvent) {
  if (iObject == fEdit && iEvent->type() == QEvent::FocusOut && !fInDialog) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || (focus != this && !isAncestorOf(focus))) emit EditingDone();
  }
  return QWidget::eventFilter(iObject, iEvent);
}

void TFolderEditLink::ButtonClick() {
  TFileDialogRequest request;
  request.Folder = true;
  request.Title = fCaption.toStdString();
  request.Directory = fEdit->text().toStdString();
  // The dialog takes the focus from the edit. Without this flag that would emit EditingDone, and
  // the editor would be closed while this method still waits to put the chosen folder into it.
  fInDialog = true;
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  fInDialog = false;
  if (answer.Accepted && !answer.Files.empty()) fEdit->setText(RepositoryQ(answer.Files.front()));
  // With the focus back in the edit, the next move outside raises FocusOut and commits the chosen
  // folder.
  fEdit->setFocus();
}

// ---- TFolderEditDelegate -----------------------------------------------------------------------------

QWidget* TFolderEditDelegate::createEditor(QWidget* iParent, const QStyleOptionViewItem&,
                                           const QModelIndex& iIndex) const {
  // The editable flag of a tree item covers its whole row, so the key column is kept read-only
  // here by giving no editor.
  if (iIndex.column() != 1) return nullptr;
  auto* editor = new TFolderEditLink(iParent, iIndex.siblingAtColumn(0).data().toString());
  // createEditor is const but EndEdit is not, hence the cast. As context object the delegate also
  // ends the connection when it is destroyed.
  auto* self = const_cast<TFolderEditDelegate*>(this);
  connect(editor, &TFolderEditLink::EditingDone, self, [self, editor] {
    // A late signal from an earlier editor must not close the one opened since.
    if (self->fEditor == editor) self->EndEdit();
  });
  fEditor = editor;
  return editor;
}

void TFolderEditDelegate::setEditorData(QWidget* iEditor, const QModelIndex& iIndex) const {
  if (auto* link = qobject_cast<TFolderEditLink*>(iEditor)) link->Edit()->setText(iIndex.data().toString());
}

// The view calls this in answer to commitData, so EndEdit reaches the cell through here.
void TFolderEditDelegate::setModelData(QWidget* iEditor, QAbstractItemModel* iModel, const QModelIndex& iIndex) const {
  if (auto* link = qobject_cast<TFolderEditLink*>(iEditor)) iModel->setData(iIndex, link->Edit()->text());
}

void TFolderEditDelegate::updateEditorGeometry(QWidget* iEditor, const QStyleOptionViewItem& iOption,
                                               const QModelIndex&) const {
  iEditor->setGeometry(iOption.rect);
}

void TFolderEditDelegate::destroyEditor(QWidget* iEditor, const QModelIndex& iIndex) const {
  // The view closes editors itself too (another row focused); such an editor is done.
  if (fEditor == iEditor) fEditor = nullptr;
  QStyledItemDelegate::destroyEditor(iEditor, iIndex);
}

void TFolderEditDelegate::EndEdit() {
  if (!fEditor) return;
  TFolderEditLink* editor = fEditor;
  // Cleared before the signals go out: closing the editor can move the focus, which emits
  // EditingDone and enters EndEdit again; that second call finds null and returns.
  fEditor = nullptr;
  // The commit has to precede the close, or the typed text would be lost with the editor.
  emit commitData(editor);
  emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// ---- TDefaultDirectoriesConfigPageForm ---------------------------------------------------------------

TDefaultDirectoriesConfigPageForm::TDefaultDirectoriesConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                                     const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  vstDirectories = new QTreeWidget(pnlMain);
  vstDirectories->setObjectName("vstDirectories");
  vstDirectories->setHeaderLabels({TrQ("Action"), TrQ("Directory")});
  vstDirectories->setRootIsDecorated(false);
  vstDirectories->setUniformRowHeights(true);
  vstDirectories->setAllColumnsShowFocus(false);
  vstDirectories->setEditTriggers(QAbstractItemView::AllEditTriggers);
  vstDirectories->header()->setStretchLastSection(true);
  vstDirectories->setColumnWidth(0, 180);
  fDelegate = new TFolderEditDelegate(vstDirectories);
  vstDirectories->setItemDelegate(fDelegate);
  lytMain->addWidget(vstDirectories, 1);
  // The newly focused row starts editing its folder once the change is through.
  connect(vstDirectories, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* iItem) {
    if (!iItem) return;
    QMetaObject::invokeMethod(
        this,
        [this, row = vstDirectories->indexOfTopLevelItem(iItem)] {
          QTreeWidgetItem* item = vstDirectories->topLevelItem(row);
          // Several changes may be queued before the event loop runs. Going from row 2 through 3
          // to 4, the calls for 2 and 3 find row 4 current and do nothing, so one editor opens.
          // Keeping the row number instead of the pointer means a removed item is looked up as
          // null.
          if (item && item == vstDirectories->currentItem()) vstDirectories->editItem(item, 1);
        },
        Qt::QueuedConnection);
  });
}

std::string TDefaultDirectoriesConfigPageForm::GetPath() {
  return std::string(Tr("Miscellaneous")) + "\\" + Tr("Default Directories");
}

void TDefaultDirectoriesConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  TRef<IConfiguration> config = RepositoryPageConfigOf(fInstance);
  // The rows are made even without a configuration, with empty folders, in ordinal order, which
  // SavePermanently counts on.
  for (int i = 0; i < TEnum<TDefaultDirectory>::kCount; ++i) {
    const TDefaultDirectory directory = TEnum<TDefaultDirectory>::FromOrd(i);
    const std::string folder = config ? ReadDefaultDirectory(config, directory, "") : std::string();
    auto* row = new QTreeWidgetItem(QStringList{RepositoryQ(TEnum<TDefaultDirectory>::ToKey(directory)), RepositoryQ(folder)});
    row->setFlags(row->flags() | Qt::ItemIsEditable);
    vstDirectories->addTopLevelItem(row);
  }
}

void TDefaultDirectoriesConfigPageForm::SavePermanently() {
  // Text still in the open editor is not yet in the cell that the loop reads. Without an open
  // editor the call does nothing.
  fDelegate->EndEdit();
  TRef<IConfiguration> config = RepositoryPageConfigOf(fInstance);
  if (!config) return;
  // The row count bounds the loop as well, so a page whose rows were never filled writes nothing.
  for (int i = 0; i < vstDirectories->topLevelItemCount() && i < TEnum<TDefaultDirectory>::kCount; ++i)
    config->WriteString(ccDefaultDirectories, kDirectoriesPageSection,
                        TEnum<TDefaultDirectory>::ToKey(TEnum<TDefaultDirectory>::FromOrd(i)),
                        EncodeConfigPath(vstDirectories->topLevelItem(i)->text(1).toStdString()));
}

}  // namespace tarvok::gui
