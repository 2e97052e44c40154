// The "Edit Storage", "Select Item" and "Database Login" dialogs.
#include "gui/database/db_config_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "classes/log_hooks.h"
#include "classes/persistent_storage.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/translated_text.h"
#include "musicdb/server_db_connection.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"

namespace tarvok::gui {

namespace {

// Builds three small dialogs for storage folders, picking one item from a list and a database
// login, plus the function that runs them. A caller constructs a dialog, presets it through the
// setters, runs it and reads the getters; nothing here writes back to the storage object or the
// databases. Two helpers give the dialogs the same buttons and labelled edits. The item list keeps
// OK enabled only while something is selected, and the login dialog refills its fields whenever
// another database becomes current.
QDialogButtonBox* AddOkCancel(QDialog* iDialog, QPushButton*& oOk, QPushButton*& oCancel) {
  auto* buttons = new QDialogButtonBox(iDialog);
  oOk = buttons->addButton(TrQ("OK"), QDialogButtonBox::AcceptRole);
  oOk->setObjectName("btnOk");
  oOk->setDefault(true);
  oCancel = buttons->addButton(TrQ("Cancel"), QDialogButtonBox::RejectRole);
  oCancel->setObjectName("btnCancel");
  QObject::connect(buttons, &QDialogButtonBox::accepted, iDialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, iDialog, &QDialog::reject);
  return buttons;
}

// Translates the label itself, so callers pass the English text. The object name is set
// untranslated and stays the same in every language.
QLineEdit* AddEdit(QFormLayout* iLayout, QWidget* iParent, const char* iLabel, const char* iName, bool iReadOnly) {
  auto* edit = new QLineEdit(iParent);
  edit->setObjectName(iName);
  edit->setReadOnly(iReadOnly);
  iLayout->addRow(TrQ(iLabel), edit);
  return edit;
}

}  // namespace

// On Qt's offscreen platform nobody could close a modal dialog, so without a hook the call logs
// and returns Accepted at once. The dialog is neither shown nor accepted, so its OK handlers do
// not run and its getters return the preset values. With a hook set, the dialog takes the normal
// path even offscreen.
int RunDBDialog(QDialog* iDialog) {
  if (!ModalDialogHookSet() && QGuiApplication::platformName() == QLatin1String("offscreen")) {
    SystemLog(lcInfo, Format(Tr("Dialog without a display: \"%s\" answered \"%s\""),
                             iDialog->windowTitle().toStdString().c_str(), Tr("OK")));
    return QDialog::Accepted;
  }
  return RunModalDialog(iDialog);
}

// ---- TDBDBStorageOverrideEditForm ---------------------------------------------------------------

TDBDBStorageOverrideEditForm::TDBDBStorageOverrideEditForm(QWidget* iOwner, const TRef<IPersistentObject>& iStorage,
                                                           const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance) {
  setWindowTitle("Edit Storage");
  auto* layout = new QVBoxLayout(this);
  auto* fields = new QFormLayout();
  layout->addLayout(fields);
  edName = AddEdit(fields, this, "Name:", "edName", true);
  edDescription = AddEdit(fields, this, "Description:", "edDescription", true);
  edDefaultLocation = AddEdit(fields, this, "Default location:", "edDefaultLocation", true);
  edImportFolder = AddEdit(fields, this, "Import Folder:", "edImportFolder", true);
  // Makes an edit with a browse button beside it and stores both in the members passed by
  // reference. Capturing by reference is fine because the lambda is used only inside this
  // constructor.
  const auto addBrowsed = [&](const char* iLabel, const char* iName, const char* iButton, QLineEdit*& oEdit,
                              QPushButton*& oButton) {
    auto* row = new QHBoxLayout();
    oEdit = new QLineEdit(this);
    oEdit->setObjectName(iName);
    oButton = new QPushButton("...", this);
    oButton->setObjectName(iButton);
    // The width follows the font: four dots plus 16 pixels, so dots measuring 12 pixels in total
    // give a button of 28.
    oButton->setFixedWidth(oButton->fontMetrics().horizontalAdvance("....") + 16);
    row->addWidget(oEdit, 1);
    row->addWidget(oButton);
    fields->addRow(TrQ(iLabel), row);
  };
  addBrowsed("Redirect to:", "edOverride", "btnBrowseOverride", edOverride, btnBrowseOverride);
  addBrowsed("Backup location:", "edBackup", "btnBrowseBackup", edBackup, btnBrowseBackup);
  layout->addWidget(AddOkCancel(this, btnOk, btnCancel));
  connect(btnBrowseOverride, &QPushButton::clicked, this, [this] { BrowseOverride(); });
  connect(btnBrowseBackup, &QPushButton::clicked, this, [this] { BrowseBackup(); });

  // Without a storage object the read-only fields and fDefaultLocation stay empty. The redirect
  // and backup folders are not read from it; they come in through their setters.
  if (iStorage) {
    edName->setText(QString::fromStdString(iStorage->FindString("Name", "")));
    edDescription->setText(QString::fromStdString(iStorage->FindString("Description", "")));
    fDefaultLocation = iStorage->FindString("DefaultLocation", "");
    edDefaultLocation->setText(QString::fromStdString(fDefaultLocation));
    edImportFolder->setText(QString::fromStdString(iStorage->FindString("ImportFolder", "")));
  }
  // The height is taken last, when the rows are in place; only the width is fixed.
  resize(520, sizeHint().height());
}

std::string TDBDBStorageOverrideEditForm::GetOverrideLocation() const { return edOverride->text().toStdString(); }
void TDBDBStorageOverrideEditForm::SetOverrideLocation(const std::string& iValue) {
  edOverride->setText(QString::fromStdString(iValue));
}
std::string TDBDBStorageOverrideEditForm::GetBackupLocation() const { return edBackup->text().toStdString(); }
void TDBDBStorageOverrideEditForm::SetBackupLocation(const std::string& iValue) {
  edBackup->setText(QString::fromStdString(iValue));
}

// Returns an empty string when the user cancels or no folder comes back. Both callers take that as
// "keep the present text", so browsing cannot clear a field.
std::string TDBDBStorageOverrideEditForm::ChooseFolder(const char* iTitle, const std::string& iStart) {
  TFileDialogRequest request;
  request.Folder = true;
  request.Title = Tr(iTitle);
  request.Directory = iStart;
  TFileDialogAnswer answer = RunFileDialog(request, this);
  return answer.Accepted && !answer.Files.empty() ? answer.Files.front() : std::string();
}

void TDBDBStorageOverrideEditForm::BrowseOverride() {
  const std::string current = GetOverrideLocation();
  const std::string chosen = ChooseFolder("Local folder", !current.empty() ? current : fDefaultLocation);
  if (!chosen.empty()) SetOverrideLocation(chosen);
}

void TDBDBStorageOverrideEditForm::BrowseBackup() {
  // The dialog opens at the first folder that is set: backup, then redirect, then default. With no
  // backup, redirect "D:/music" and default "C:/music", it starts in "D:/music".
  std::string start = GetBackupLocation();
  if (start.empty()) start = GetOverrideLocation();
  if (start.empty()) start = fDefaultLocation;
  const std::string chosen = ChooseFolder("Backup location", start);
  if (!chosen.empty()) SetBackupLocation(chosen);
}

// ---- TSelectSingleItemForm ----------------------------------------------------------------------

TSelectSingleItemForm::TSelectSingleItemForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance) {
  setWindowTitle("Select Item");
  auto* layout = new QVBoxLayout(this);
  lbItems = new QListWidget(this);
  lbItems->setObjectName("lbItems");
  layout->addWidget(lbItems);
  layout->addWidget(AddOkCancel(this, btnOk, btnCancel));
  btnOk->setEnabled(false);
  // Both signals are needed because the current row and the selection can change separately:
  // clearSelection, for one, empties the selection but leaves the current row.
  connect(lbItems, &QListWidget::currentRowChanged, this,
          [this] { btnOk->setEnabled(!lbItems->selectedItems().isEmpty()); });
  connect(lbItems, &QListWidget::itemSelectionChanged, this,
          [this] { btnOk->setEnabled(!lbItems->selectedItems().isEmpty()); });
  // A Ctrl+click can deselect an item that stays current, so a double click accepts only a
  // selected one. This keeps to the same rule as the OK button.
  connect(lbItems, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* iItem) {
    if (iItem && iItem->isSelected()) accept();
  });
  resize(320, 360);
}

// Replaces the whole list; a null list just empties it. No choice carries over, so OK is off until
// an item is selected.
void TSelectSingleItemForm::SetItems(const TRef<IStrings>& iItems) {
  lbItems->clear();
  const int count = iItems ? iItems->GetCount() : 0;
  for (int i = 0; i < count; ++i) lbItems->addItem(QString::fromStdString(iItems->GetItem(i)));
  btnOk->setEnabled(false);
}

// Reads the selection, not the current row, which may remain after the selection is gone. The
// result is -1 when nothing is selected.
int TSelectSingleItemForm::GetItemIndex() const {
  const QList<QListWidgetItem*> selected = lbItems->selectedItems();
  return selected.isEmpty() ? -1 : lbItems->row(selected.front());
}

// An index out of range clears the choice: with 5 items, 5 or -1 leaves nothing selected,
// GetItemIndex returns -1 and OK is disabled.
void TSelectSingleItemForm::SetItemIndex(int iIndex) {
  lbItems->clearSelection();
  if (iIndex >= 0 && iIndex < lbItems->count()) {
    lbItems->setCurrentRow(iIndex);
    lbItems->item(iIndex)->setSelected(true);
  }
  // Set directly, as the list sends no signal when its state does not change.
  btnOk->setEnabled(!lbItems->selectedItems().isEmpty());
}

// ---- TDBLoginForm -------------------------------------------------------------------------------

TDBLoginForm::TDBLoginForm(QWidget* iOwner, const std::vector<TRef<IDatabase>>& iDatabases,
                           const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance), fDatabases(iDatabases) {
  setWindowTitle(QString::fromUtf8(kProductName) + " " + TrQ("Database Login"));
  auto* layout = new QVBoxLayout(this);
  lbDatabases = new QListWidget(this);
  lbDatabases->setObjectName("lbDatabases");
  layout->addWidget(lbDatabases);
  auto* fields = new QFormLayout();
  layout->addLayout(fields);
  edUser = AddEdit(fields, this, "User:", "edUser", false);
  edPassword = AddEdit(fields, this, "Password:", "edPassword", false);
  edPassword->setEchoMode(QLineEdit::Password);
  layout->addWidget(AddOkCancel(this, btnOk, btnCancel));

  // A null entry still gets a row, with a blank caption. Row numbers must match positions in
  // fDatabases, because DatabaseSelected uses the row as an index into it.
  for (const TRef<IDatabase>& database : fDatabases)
    lbDatabases->addItem(QString::fromStdString(database ? database->GetCaption() : std::string()));
  connect(lbDatabases, &QListWidget::currentRowChanged, this, [this](int iRow) { DatabaseSelected(iRow); });
  connect(lbDatabases, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
  // The first database is preselected. With no databases, -1 goes through the same path and
  // disables both login fields.
  SetSelectedIndex(fDatabases.empty() ? -1 : 0);
  resize(360, 320);
}

int TDBLoginForm::GetSelectedIndex() const { return lbDatabases->currentRow(); }

// When the row does change, the signal has already called DatabaseSelected; the second call puts
// in the same values. Calling this replaces any login typed so far.
void TDBLoginForm::SetSelectedIndex(int iIndex) {
  lbDatabases->setCurrentRow(iIndex);
  // Row 0 of a fresh list is current without a change signal.
  DatabaseSelected(iIndex);
}

std::string TDBLoginForm::GetUser() const { return edUser->text().toStdString(); }
std::string TDBLoginForm::GetPassword() const { return edPassword->text().toStdString(); }

void TDBLoginForm::DatabaseSelected(int iIndex) {
  TRef<IDBConnectionPro> server;
  // The range check comes before the cast to size_t, since -1 is the row of a list without a
  // current item.
  if (iIndex >= 0 && iIndex < static_cast<int>(fDatabases.size()))
    server = Supports<IDBConnectionPro>(fDatabases[static_cast<size_t>(iIndex)]);
  // Only server connections take a login here. For other databases the fields are disabled and
  // their text is left alone.
  edUser->setEnabled(server != nullptr);
  edPassword->setEnabled(server != nullptr);
  if (!server) return;
  // With dboManagementLogin among the options, the fields are blanked for the user to fill in;
  // otherwise they show the connection's own user and password.
  const bool ownLogin = server->GetOptions().Contains(dboManagementLogin);
  edUser->setText(ownLogin ? QString() : QString::fromStdString(server->GetUser()));
  edPassword->setText(ownLogin ? QString() : QString::fromStdString(server->GetPassword()));
}

}  // namespace tarvok::gui
