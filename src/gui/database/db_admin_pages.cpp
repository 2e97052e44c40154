// The storage list, "Edit Storage" and the standard attribute page of "Database Configuration".
#include "gui/database/db_admin_pages.h"

#include <QAction>
#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QVBoxLayout>

#include <vector>

#include "classes/enums.h"
#include "classes/persistent_storage.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok::gui {

// Builds the widgets with which a database's storages and standard attributes are administered: a
// list of storages, a dialog for one of them, and an attribute list page. A storage object goes
// from a list row into the dialog, whose constructor copies its fields into edits; accept runs
// Save, which writes them back into an object that the caller then sends. Both browse actions feed
// the same edits, and the import folder passes through ImportFolderBelow, so that it is kept
// relative to the storage's location. The attribute page shows a list owned elsewhere and lets
// AutoSetup merge a ready-made list into it.
void AddOkCancelButtons(QDialog* iDialog, QBoxLayout* iLayout, QPushButton*& oOk, QPushButton*& oCancel) {
  auto* buttons = new QDialogButtonBox(iDialog);
  oOk = buttons->addButton(TrQ("OK"), QDialogButtonBox::AcceptRole);
  oOk->setObjectName("btnOk");
  oOk->setDefault(true);
  oCancel = buttons->addButton(TrQ("Cancel"), QDialogButtonBox::RejectRole);
  oCancel->setObjectName("btnCancel");
  QObject::connect(buttons, &QDialogButtonBox::accepted, iDialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, iDialog, &QDialog::reject);
  iLayout->addWidget(buttons);
}

namespace {

// Cells with their grid lines on the right and at the bottom.
class TGridLinesDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The base class paints first, so the lines lie on top of the cell's background and selection.
  // Saving and restoring the painter keeps the changed pen from leaking into the cells painted
  // after this one.
  void paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    QStyledItemDelegate::paint(iPainter, iOption, iIndex);
    iPainter->save();
    iPainter->setPen(iOption.palette.color(QPalette::Midlight));
    iPainter->drawLine(iOption.rect.topRight(), iOption.rect.bottomRight());
    iPainter->drawLine(iOption.rect.bottomLeft(), iOption.rect.bottomRight());
    iPainter->restore();
  }
};

// The non-empty components of a path, "/" and "\" both separating them.
std::vector<std::string> PathComponents(const std::string& iPath) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : iPath) {
    if (c == '/' || c == '\\') {
      // Empty parts are dropped, so doubled, leading and trailing separators vanish:
      // "/srv//music/" gives "srv" and "music". The leading separator is lost this way, which is
      // why ImportFolderBelow asks IsRooted separately.
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  // The last component has no separator behind it, so the loop leaves it in part.
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// A path with a drive letter such as "C:\Music" is not rooted in this sense; its "C:" is simply
// the first component and is compared like the others.
bool IsRooted(const std::string& iPath) { return !iPath.empty() && (iPath[0] == '/' || iPath[0] == '\\'); }

}  // namespace

// ---- TDBStorageTreeView --------------------------------------------------------------------------

TDBStorageTreeView::TDBStorageTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                       const TRef<IDBConnection>& iDatabase)
    : TDBQueryTreeView(iOwner, iInstance, iDatabase) {
  setObjectName("vstStorages");
  // The columns must be added in the order of TColumn, because CellText and CompareRows pick the
  // field by column index.
  AddColumn(TrQ("ID"), 50);
  AddColumn(TrQ("Name"), 100);
  AddColumn(TrQ("Default Location"), 200);
  AddColumn(TrQ("Items"), 80);
  header()->setVisible(true);
  header()->setSectionsClickable(true);
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(colName, QHeaderView::Stretch);
  // The URL comes last, since setting it requests the rows and the columns should exist by then.
  SetURL("/storages/");
}

QVariant TDBStorageTreeView::CellData(const TRef<IPersistentObject>& iRow, int iColumn, int iRole) const {
  if (iRole == Qt::TextAlignmentRole && iColumn == colItems)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return TDBQueryTreeView::CellData(iRow, iColumn, iRole);
}

// A field the row lacks gives an empty text, a missing item count "0", and a null row an empty
// text in each column.
std::string TDBStorageTreeView::CellText(const TRef<IPersistentObject>& iRow, int iColumn) const {
  if (!iRow) return {};
  switch (iColumn) {
    case colID:
      return iRow->FindString("_id", "");
    case colName:
      return iRow->FindString("Name", "");
    case colDefaultLocation:
      return iRow->FindString("DefaultLocation", "");
    case colItems:
      return std::to_string(iRow->FindInteger("ItemCount", 0));
    default:
      return {};
  }
}

int TDBStorageTreeView::CompareRows(const TRef<IPersistentObject>& iRow1, const TRef<IPersistentObject>& iRow2,
                                    int iColumn) const {
  // Only the item count needs its own order: compared as text, "10" would come before "9".
  if (iColumn != colItems) return TDBQueryTreeView::CompareRows(iRow1, iRow2, iColumn);
  const int64_t a = iRow1 ? iRow1->FindInteger("ItemCount", 0) : 0;
  const int64_t b = iRow2 ? iRow2->FindInteger("ItemCount", 0) : 0;
  // Comparing instead of subtracting avoids squeezing a 64-bit difference into the int result,
  // where it could change its sign.
  return a < b ? -1 : a > b ? 1 : 0;
}

// ---- import folder -------------------------------------------------------------------------------

bool ImportFolderBelow(const std::string& iBase, const std::string& iChosen, std::string& oRelative) {
  // Splitting into components loses a leading separator, so "srv/music" and "/srv/music" would
  // look alike without this check. An empty base has nothing below it and is refused. oRelative is
  // written only on success, so a caller's value survives a refusal.
  if (iBase.empty() || IsRooted(iBase) != IsRooted(iChosen)) return false;
  const std::vector<std::string> base = PathComponents(iBase);
  const std::vector<std::string> chosen = PathComponents(iChosen);
  // Besides rejecting a folder above the base, this keeps the loop below from reading past the end
  // of chosen.
  if (chosen.size() < base.size()) return false;
  // Whole components are compared, with case: for the base "/srv/music", "/srv/music2" fails at
  // the second component, whereas a plain text prefix test would accept it.
  for (size_t i = 0; i < base.size(); ++i)
    if (base[i] != chosen[i]) return false;
  std::string relative;
  // What remains after the base is the result: "/srv/music" and "/srv/music/new/jingles" give
  // "new\jingles". When both paths are equal the loop does not run and the result is empty.
  for (size_t i = base.size(); i < chosen.size(); ++i) {
    if (!relative.empty()) relative += '\\';
    relative += chosen[i];
  }
  oRelative = relative;
  return true;
}

// ---- TAdminStoragesEditForm ----------------------------------------------------------------------

TAdminStoragesEditForm::TAdminStoragesEditForm(QWidget* iOwner, const TRef<IPersistentObject>& iStorage,
                                               const TRef<IDBConnection>& iDatabase,
                                               const TRef<IInstanceData>& iInstance)
    : TBaseDBDialog(iOwner, iInstance, iDatabase), fData(iStorage) {
  setObjectName("AdminStoragesEditForm");
  setWindowTitle("Edit Storage");
  auto* layout = new QVBoxLayout(this);
  auto* fields = new QFormLayout();
  layout->addLayout(fields);
  // Adds one labelled row to the form and returns its edit. With oButton null the edit fills the
  // row alone; otherwise a "..." button is created beside it and handed back through oButton.
  const auto addEdit = [&](const char* iLabel, const char* iName, QPushButton** oButton, const char* iButton) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(iName);
    if (!oButton) {
      fields->addRow(TrQ(iLabel), edit);
      return edit;
    }
    auto* row = new QHBoxLayout();
    *oButton = new QPushButton("...", this);
    (*oButton)->setObjectName(iButton);
    (*oButton)->setFixedWidth((*oButton)->fontMetrics().horizontalAdvance("....") + 16);
    row->addWidget(edit, 1);
    row->addWidget(*oButton);
    fields->addRow(TrQ(iLabel), row);
    return edit;
  };
  edName = addEdit("Name:", "edName", nullptr, nullptr);
  edDescription = addEdit("Description:", "edDescription", nullptr, nullptr);
  edDefaultLocation = addEdit("Default location:", "edDefaultLocation", &btnDefaultLocation, "btnDefaultLocation");
  edOverrideLocation = addEdit("Redirect to:", "edOverrideLocation", nullptr, nullptr);
  edImportFolder = addEdit("Import Folder:", "edImportFolder", &btnImportFolder, "btnImportFolder");
  edBackupLocation = addEdit("Backup location:", "edBackupLocation", nullptr, nullptr);
  // These two stay disabled for administrators as well: they are missing from the list enabled
  // below and from Save, and get their text only through SetOverrideLocation and
  // SetBackupLocation.
  edOverrideLocation->setEnabled(false);
  edBackupLocation->setEnabled(false);

  AddOkCancelButtons(this, layout, btnOk, btnCancel);
  btnOk->setEnabled(false);

  // Without a connection nobody counts as administrator, so the fields stay locked.
  const bool admin = iDatabase && iDatabase->GetUserLevel() == ulAdmin;
  for (QWidget* w : std::initializer_list<QWidget*>{edName, edDescription, edDefaultLocation, edImportFolder,
                                                    btnDefaultLocation, btnImportFolder})
    w->setEnabled(admin);
  // A null storage is allowed and means a new one: the edits stay empty and Save creates the
  // object.
  if (fData) {
    edName->setText(QString::fromStdString(fData->FindString("Name", "")));
    edDescription->setText(QString::fromStdString(fData->FindString("Description", "")));
    edDefaultLocation->setText(QString::fromStdString(fData->FindString("DefaultLocation", "")));
    edImportFolder->setText(QString::fromStdString(fData->FindString("ImportFolder", "")));
  }
  for (QLineEdit* edit : {edDefaultLocation, edOverrideLocation, edImportFolder, edBackupLocation})
    connect(edit, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
  connect(btnDefaultLocation, &QPushButton::clicked, this, [this] { BrowseDefaultLocation(); });
  connect(btnImportFolder, &QPushButton::clicked, this, [this] { BrowseImportFolder(); });
  // The edits were filled before their signals were connected, so the state of OK has to be worked
  // out once by hand.
  UpdateOk();
  resize(520, sizeHint().height());
}

void TAdminStoragesEditForm::SetOverrideLocation(const std::string& iValue) {
  edOverrideLocation->setText(QString::fromStdString(iValue));
}

void TAdminStoragesEditForm::SetBackupLocation(const std::string& iValue) {
  edBackupLocation->setText(QString::fromStdString(iValue));
}

void TAdminStoragesEditForm::UpdateOk() { btnOk->setEnabled(!edDefaultLocation->text().isEmpty()); }

void TAdminStoragesEditForm::BrowseDefaultLocation() {
  TFileDialogRequest request;
  request.Folder = true;
  request.Title = Tr("Default location");
  request.Directory = edDefaultLocation->text().toStdString();
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  // A cancelled dialog and an empty answer both leave the edits as they are.
  if (!answer.Accepted || answer.Files.empty() || answer.Files.front().empty()) return;
  const QString chosen = QString::fromStdString(answer.Files.front());
  // Setting the text fires textChanged, which runs UpdateOk, so picking a folder is enough to
  // enable OK.
  edDefaultLocation->setText(chosen);
  if (edName->text().isEmpty()) edName->setText(chosen);
}

void TAdminStoragesEditForm::BrowseImportFolder() {
  // The redirect takes precedence because it is where this computer reaches the storage; the
  // chosen folder has to be compared with the same base the dialog starts from.
  std::string base = edOverrideLocation->text().toStdString();
  if (base.empty()) base = edDefaultLocation->text().toStdString();
  if (base.empty()) {
    MessageDialogEx(Tr("Please select a default location first."), TMsgDlgType::Information, Tr("Information"), 0, 0,
                    {Tr("OK")}, this);
    return;
  }
  // The stored levels are joined with "\"; the dialog of this system wants "/".
  std::string start = base;
  // back() is valid here because an empty base has already returned. With the base "/srv/music"
  // and the field "new\jingles" the dialog opens at "/srv/music/new/jingles".
  if (start.back() != '/' && start.back() != '\\') start += '/';
  for (char c : edImportFolder->text().toStdString()) start += c == '\\' ? '/' : c;
  TFileDialogRequest request;
  request.Folder = true;
  request.Title = Tr("Import folder");
  request.Directory = start;
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return;
  std::string relative;
  if (!ImportFolderBelow(base, answer.Files.front(), relative)) {
    MessageDialogEx(Format(Tr("Please select a folder inside %s."), base.c_str()), TMsgDlgType::Warning,
                    Tr("Warning"), 0, 0, {Tr("OK")}, this);
    return;
  }
  // Choosing the base folder itself succeeds with an empty relative path, which clears the field.
  edImportFolder->setText(QString::fromStdString(relative));
}

void TAdminStoragesEditForm::Save() {
  // An object passed to the constructor is changed in place, so whoever holds a reference to it
  // sees the new values; only a new storage gets an object here. Nothing is sent to the database,
  // which is left to the caller.
  if (!fData) fData = MakeRef<TPersistentObject>();
  fData->SetString("Name", edName->text().toStdString());
  fData->SetString("Description", edDescription->text().toStdString());
  fData->SetString("DefaultLocation", edDefaultLocation->text().toStdString());
  fData->SetString("ImportFolder", edImportFolder->text().toStdString());
  fSaved = true;
}

void TAdminStoragesEditForm::accept() {
  // accept can be reached without a click on the button, so the rule that a default location is
  // needed is checked again here.
  if (!btnOk->isEnabled()) return;
  // Saving precedes the base call, so Saved and Data are already valid when the dialog's run
  // returns to its caller.
  Save();
  TBaseDBDialog::accept();
}

// ---- TStandardAttributeListTreeView --------------------------------------------------------------

TStandardAttributeListTreeView::TStandardAttributeListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TPersistentListTreeView(iOwner, iInstance) {
  setObjectName("vstAttributes");
  AddColumn(TrQ("Name"), 200);
  AddColumn(TrQ("Kind"), 300);
  header()->setVisible(true);
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(0, QHeaderView::Stretch);
  setItemDelegate(new TGridLinesDelegate(this));
  setAllColumnsShowFocus(false);
}

QVariant TStandardAttributeListTreeView::ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const {
  // An item that does not support the attribute interface shows as an empty row instead of
  // failing. Roles other than the display text get no value here.
  TRef<IStandardAttribute> attribute = Supports<IStandardAttribute>(iItem);
  if (!attribute || iRole != Qt::DisplayRole) return {};
  if (iColumn == 0) return QString::fromStdString(attribute->GetName());
  if (iColumn == 1) return QString::fromStdString(TEnum<TAttributeKind>::ToCaption(attribute->GetKind()));
  return {};
}

// ---- TEditStandardAttributesForm -----------------------------------------------------------------

TEditStandardAttributesForm::TEditStandardAttributesForm(QWidget* iOwner, bool iRuntime,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseListConfigPageForm(iOwner, iRuntime, iInstance) {
  fTreeView = new TStandardAttributeListTreeView(pnlTreeView, iInstance);
  fHasClasses = true;
  // Tells the base page which interface the classes offered by Add must implement.
  fAddClassesGUID = IStandardAttribute::IID;
  // The separator is kept in a field so that SetAutoSetupVisible can hide it along with the
  // action; otherwise a stray line would remain at the end of the toolbar.
  fAutoSetupSeparator = tbToolbar->addSeparator();
  acAutoSetup = new QAction(TrQ("Auto Setup..."), this);
  acAutoSetup->setObjectName("acAutoSetup");
  tbToolbar->addAction(acAutoSetup);
  connect(acAutoSetup, &QAction::triggered, this, [this] { RunGuarded([this] { AutoSetup(); }, this); });
}

void TEditStandardAttributesForm::SetReadOnly(bool iValue) {
  TBaseListConfigPageForm::SetReadOnly(iValue);
  acAutoSetup->setEnabled(!iValue);
}

void TEditStandardAttributesForm::SetAutoSetupVisible(bool iValue) {
  acAutoSetup->setVisible(iValue);
  fAutoSetupSeparator->setVisible(iValue);
}

TRef<IStandardAttributeList> TEditStandardAttributesForm::CommonAttributes(const TRef<IInstanceData>& iInstance) {
  static const struct {
    const char* Name;
    TAttributeKind Kind;
  } kCommon[] = {
      {"Year", akSingleLine},   {"Album", akSingleLine}, {"Track", akSingleLine},    {"Genre", akDropDown},
      {"Composer", akSingleLine}, {"Label", akDropDown}, {"Labelcode", akDropDown}, {"ISRC", akSingleLine},
      {"Language", akDropDown}, {"Speed", akDropDown},
  };
  TRef<TStandardAttributeList> list = MakeRef<TStandardAttributeList>(iInstance);
  for (const auto& common : kCommon) {
    TRef<IStandardAttribute> attribute = list->NewAttribute();
    // The names are stored translated, so the list built here depends on the language in use at
    // the time.
    attribute->SetName(Tr(common.Name));
    attribute->SetKind(common.Kind);
    // The test uses the untranslated table name, so it holds in each language. Speed is the only
    // entry given values here; the other drop-down attributes are added without any.
    if (std::string(common.Name) == "Speed")
      for (const char* value : {"Slow", "Medium", "Fast"}) attribute->GetValues()->Add(Tr(value));
    list->Add(TRef<IInterface>(attribute.Get()));
  }
  return TRef<IStandardAttributeList>(list.Get());
}

void TEditStandardAttributesForm::AutoSetup() {
  TRef<IStandardAttributeList> shown = Supports<IStandardAttributeList>(GetList());
  // The action is disabled while the page is read-only, but AutoSetup is public and can be called
  // directly, so it checks for itself. A page without an attribute list has nothing to merge into.
  if (ReadOnly() || !shown) return;
  TRef<IStandardAttributeList> common = CommonAttributes(fInstance);
  std::string names;
  for (int i = 0; i < common->GetCount(); ++i) {
    if (i > 0) names += ", ";
    names += common->GetItem(i)->GetName();
  }
  const std::string question =
      std::string(Tr("The following commonly used fields will be added to the attribute list:")) + "\r\r" + names +
      "\r\r" + Tr("You can delete or rearrange the fields at any time.");
  if (!ConfirmYesNo(question, true, this)) return;
  shown->Merge(common);
  // Merge changes the list without the view taking part, so the view has to be brought in line
  // afterwards.
  if (fTreeView) fTreeView->Resync();
}

}  // namespace tarvok::gui
