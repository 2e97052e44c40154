// The dialogs of the SQL, folder and library item sources.
#include "gui/database/item_source_config_forms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <string>

#include "classes/factory.h"
#include "classes/serializable.h"
#include "db/sql_connection.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/translated_text.h"
#include "playlist/templates.h"
#include "scheduler/itunes_database.h"
#include "scheduler/on_the_fly_database.h"
#include "scheduler/sql_item_database.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The parent widget owns the new field, so the caller neither deletes it nor needs to keep the
// pointer. Placing it in a layout is left to the caller.
QLineEdit* NewEdit(QWidget* iParent, const char* iName) {
  auto* edit = new QLineEdit(iParent);
  edit->setObjectName(iName);
  return edit;
}

// The fixed width stops a layout from stretching the button, so the spare width of a browse row
// goes to the field beside it.
QPushButton* NewBrowseButton(QWidget* iParent, const char* iName) {
  auto* button = new QPushButton("...", iParent);
  button->setObjectName(iName);
  button->setFixedWidth(32);
  return button;
}

// A row of the field and its "..." button at the end of iGroup.
void AddBrowseRow(QGroupBox* iGroup, QLineEdit* iEdit, QPushButton* iButton) {
  // The row is created without a parent; addLayout below hands it to the group's layout, which
  // then owns it. The cast there is unchecked, so the group must have been given a QVBoxLayout, as
  // the groups from AddGroup are expected to have.
  auto* row = new QHBoxLayout();
  row->addWidget(iEdit, 1);
  row->addWidget(iButton);
  static_cast<QVBoxLayout*>(iGroup->layout())->addLayout(row);
}

// Appends the box to the end of the group, so the order of the calls is the order on screen. The
// caption goes through translation, the object name does not.
QCheckBox* NewCheck(QGroupBox* iGroup, const char* iCaption, const char* iName) {
  auto* check = new QCheckBox(TrQ(iCaption), iGroup);
  check->setObjectName(iName);
  iGroup->layout()->addWidget(check);
  return check;
}

std::string Text(const QLineEdit* iEdit) { return iEdit->text().toStdString(); }
// Setting a different text emits textChanged just as typing does, which matters for a field with a
// connected slot, such as the playlist pattern.
void SetText(QLineEdit* iEdit, const std::string& iText) { iEdit->setText(QString::fromStdString(iText)); }

// The field's folder, or the nearest one above it that exists; empty when none does.
std::string ExistingFolderOf(const std::string& iPath) {
  // With an error code is_directory does not throw for a path it cannot examine; it answers false
  // and the search moves on to the parent.
  std::error_code error;
  // If only "/music" exists, "/music/new/rock" is tried first, then "/music/new", then "/music",
  // which is returned. A relative "a/b" ends with an empty parent after "a", and an empty path
  // skips the loop altogether.
  for (std::filesystem::path p(iPath); !p.empty(); p = p.parent_path()) {
    if (std::filesystem::is_directory(p, error)) return p.string();
    // The parent of a root is the root itself, so without this check a root that is no accessible
    // folder would keep the loop running forever.
    if (p == p.parent_path()) break;
  }
  return std::string();
}

}  // namespace

// ---- TBaseConfigurableZeosDatabaseConfigForm ----------------------------------------------------

TBaseConfigurableZeosDatabaseConfigForm::TBaseConfigurableZeosDatabaseConfigForm(QWidget* iOwner, void* iData,
                                                                                 const TRef<IInterface>& iObject,
                                                                                 const TRef<IInstanceData>& iInstance)
    : TBaseDatabaseConfigForm(iOwner, iData, iObject, iInstance) {
  tsConnection = AddPage("Database Connection", "tsConnection", 0);
  // A tab widget that already has pages keeps its current one when another is inserted, so the new
  // page has to be selected explicitly.
  pcMain->setCurrentWidget(tsConnection);
  gbConnectionParameters = AddGroup(tsConnection, "Connection Parameters", "gbConnectionParameters");
  auto* form = new QFormLayout();
  static_cast<QVBoxLayout*>(gbConnectionParameters->layout())->addLayout(form);
  cbProtocol = new QComboBox(gbConnectionParameters);
  cbProtocol->setObjectName("cbProtocol");
  // The combo box is not editable, so the choice is limited to the drivers listed here and a
  // stored protocol that DoLoad may append.
  TRef<IStrings> drivers = NewStrings();
  GetSQLDriverList(drivers);
  for (int i = 0; i < drivers->GetCount(); ++i) cbProtocol->addItem(QString::fromStdString(drivers->GetItem(i)));
  form->addRow(TrQ("Protocol:"), cbProtocol);
  edHost = NewEdit(gbConnectionParameters, "edHost");
  // The four text fields are tied to their properties by name through LinkTo. This class's own
  // DoLoad and DoSave carry just the protocol, which sits in a combo box.
  LinkTo(edHost, "Host");
  form->addRow(TrQ("Host name:"), edHost);
  edDatabase = NewEdit(gbConnectionParameters, "edDatabase");
  LinkTo(edDatabase, "Database");
  form->addRow(TrQ("Database:"), edDatabase);
  edUser = NewEdit(gbConnectionParameters, "edUser");
  LinkTo(edUser, "User");
  form->addRow(TrQ("User:"), edUser);
  edPassword = NewEdit(gbConnectionParameters, "edPassword");
  // The echo mode changes what is painted, not what the field holds: text() still returns the real
  // password.
  edPassword->setEchoMode(QLineEdit::Password);
  LinkTo(edPassword, "Password");
  form->addRow(TrQ("Password:"), edPassword);
  // The stretch takes the spare height, which keeps the group at the top of the page.
  static_cast<QVBoxLayout*>(tsConnection->layout())->addStretch(1);
}

// The protocol is a driver name: the list is matched by its text, not by its position.
void TBaseConfigurableZeosDatabaseConfigForm::DoLoad() {
  TBaseDatabaseConfigForm::DoLoad();
  TRef<ISerializable> object = Supports<ISerializable>(fObject);
  // An object without this interface leaves the combo box as the constructor filled it, and DoSave
  // then writes no protocol either.
  if (!object) return;
  const QString protocol = QString::fromStdString(object->GetField("Protocol").AsString());
  // MatchFixedString ignores case: a stored "pg" selects a listed "PG", and the next save writes
  // the list's spelling.
  int index = cbProtocol->findText(protocol, Qt::MatchFixedString);
  // With five drivers listed, an unknown protocol is appended as the sixth entry and gets index 6
  // - 1 = 5. An empty protocol is not appended; if the list has no empty entry the index stays -1,
  // the box shows no selection, and saving writes an empty text back unless the user picks a
  // driver.
  if (index < 0 && !protocol.isEmpty()) {
    cbProtocol->addItem(protocol);
    index = cbProtocol->count() - 1;
  }
  cbProtocol->setCurrentIndex(index);
}

void TBaseConfigurableZeosDatabaseConfigForm::DoSave() {
  TBaseDatabaseConfigForm::DoSave();
  if (TRef<ISerializable> object = Supports<ISerializable>(fObject))
    object->SetField("Protocol", Variant(cbProtocol->currentText().toStdString()));
}

// ---- TOnTheFlyDatabaseConfigForm ----------------------------------------------------------------

TOnTheFlyDatabaseConfigForm::TOnTheFlyDatabaseConfigForm(QWidget* iOwner, void* iData,
                                                         const TRef<IInterface>& iObject,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseDatabaseConfigForm(iOwner, iData, iObject, iInstance) {
  tsSettings = AddPage("Settings", "tsSettings", 0);
  pcMain->setCurrentWidget(tsSettings);
  gbFolder = AddGroup(tsSettings, "Folder", "gbFolder");
  edFolder = NewEdit(gbFolder, "edFolder");
  btnFolder = NewBrowseButton(gbFolder, "btnFolder");
  AddBrowseRow(gbFolder, edFolder, btnFolder);
  gbOptions = AddGroup(tsSettings, "Options", "gbOptions");
  cbCached = NewCheck(gbOptions, "Use cache file", "cbCached");
  cbAutoRescan = NewCheck(gbOptions, "Automatically re-scan at startup", "cbAutoRescan");
  static_cast<QVBoxLayout*>(tsSettings->layout())->addStretch(1);
  // The button changes just the text of the field; the source sees the new folder when DoSave
  // runs.
  connect(btnFolder, &QPushButton::clicked, this, &TOnTheFlyDatabaseConfigForm::SelectFolder);
}

void TOnTheFlyDatabaseConfigForm::SelectFolder() {
  TFileDialogRequest request;
  request.Folder = true;
  request.Title = Tr("Select folder");
  // The field may name a folder that is gone or only half typed, so the dialog starts at the
  // nearest existing one above it.
  request.Directory = ExistingFolderOf(Text(edFolder));
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  // A cancelled dialog leaves the field as it was, and the check for an empty list guards the
  // front() call.
  if (answer.Accepted && !answer.Files.empty()) SetText(edFolder, answer.Files.front());
}

void TOnTheFlyDatabaseConfigForm::DoLoad() {
  TBaseDatabaseConfigForm::DoLoad();
  TRef<IOnTheFlyDatabase> database = Supports<IOnTheFlyDatabase>(fObject);
  // For any other kind of object the fields keep their initial state, and DoSave returns at the
  // same test.
  if (!database) return;
  SetText(edFolder, database->GetDirectory());
  cbCached->setChecked(database->GetCached());
  cbAutoRescan->setChecked(database->GetAutoRescan());
}

void TOnTheFlyDatabaseConfigForm::DoSave() {
  TBaseDatabaseConfigForm::DoSave();
  TRef<IOnTheFlyDatabase> database = Supports<IOnTheFlyDatabase>(fObject);
  if (!database) return;
  // Both options are written on each save, while the folder is set only if its text differs.
  // Changing just a check box therefore does not go through SetDirectory.
  database->SetCached(cbCached->isChecked());
  database->SetAutoRescan(cbAutoRescan->isChecked());
  // Last: a running source reconnects with the new folder and the options above.
  if (database->GetDirectory() != Text(edFolder)) database->SetDirectory(Text(edFolder));
}

// ---- TiTunesDatabaseConfigForm ------------------------------------------------------------------

TiTunesDatabaseConfigForm::TiTunesDatabaseConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                     const TRef<IInstanceData>& iInstance)
    : TBaseDatabaseConfigForm(iOwner, iData, iObject, iInstance) {
  tsSettings = AddPage("Settings", "tsSettings", 0);
  pcMain->setCurrentWidget(tsSettings);
  gbLibraryFile = AddGroup(tsSettings, "iTunes Music Library.xml File", "gbLibraryFile");
  edFilename = NewEdit(gbLibraryFile, "edFilename");
  btnFilename = NewBrowseButton(gbLibraryFile, "btnFilename");
  AddBrowseRow(gbLibraryFile, edFilename, btnFilename);

  gbPathSubstitution = AddGroup(tsSettings, "Path Substitution", "gbPathSubstitution");
  auto* substitution = new QFormLayout();
  static_cast<QVBoxLayout*>(gbPathSubstitution->layout())->addLayout(substitution);
  edSubstPathFrom = NewEdit(gbPathSubstitution, "edSubstPathFrom");
  substitution->addRow(TrQ("Replace..."), edSubstPathFrom);
  edSubstPathTo = NewEdit(gbPathSubstitution, "edSubstPathTo");
  substitution->addRow(TrQ("With..."), edSubstPathTo);

  gbPlaylistPattern = AddGroup(tsSettings, "Hourly Playlist Pattern", "gbPlaylistPattern");
  edPlaylistPattern = NewEdit(gbPlaylistPattern, "edPlaylistPattern");
  gbPlaylistPattern->layout()->addWidget(edPlaylistPattern);
  auto* preview = new QHBoxLayout();
  auto* lblResolvesCaption = new QLabel(TrQ("Resolves to:"), gbPlaylistPattern);
  lblResolvesCaption->setObjectName("lblResolvesCaption");
  lblResolvesTo = new QLabel(gbPlaylistPattern);
  lblResolvesTo->setObjectName("lblResolvesTo");
  // A label guesses by default whether its text is rich text. Plain text shows a pattern
  // containing something like "<b>" literally.
  lblResolvesTo->setTextFormat(Qt::PlainText);
  preview->addWidget(lblResolvesCaption);
  preview->addWidget(lblResolvesTo, 1);
  static_cast<QVBoxLayout*>(gbPlaylistPattern->layout())->addLayout(preview);
  static_cast<QVBoxLayout*>(tsSettings->layout())->addStretch(1);

  connect(btnFilename, &QPushButton::clicked, this, &TiTunesDatabaseConfigForm::SelectFile);
  // The preview follows each change of the text, not the clock: it keeps the hour of the last
  // change until the pattern is edited or loaded again.
  connect(edPlaylistPattern, &QLineEdit::textChanged, this, &TiTunesDatabaseConfigForm::UpdatePatternPreview);
}

void TiTunesDatabaseConfigForm::SelectFile() {
  TFileDialogRequest request;
  request.Title = Tr("Select File");
  // The file masks stay outside the translated texts, so a translation cannot alter which files
  // are listed.
  request.Filters = {std::string(Tr("XML Files")) + " (*.xml)", std::string(Tr("All Files")) + " (*)"};
  const std::string current = Text(edFilename);
  // For "/music/lib/Library.xml" the search starts at "/music/lib" and climbs if that is missing.
  // With an empty field the request keeps its default directory.
  if (!current.empty()) request.Directory = ExistingFolderOf(std::filesystem::path(current).parent_path().string());
  request.Filename = current;
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (answer.Accepted && !answer.Files.empty()) SetText(edFilename, answer.Files.front());
}

void TiTunesDatabaseConfigForm::UpdatePatternPreview() {
  const std::string pattern = Text(edPlaylistPattern);
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // ExpandTemplate is reached only with a pattern and an instance that offers ITarvokInstance;
  // otherwise the label is cleared, so no earlier result stays in view.
  const std::string resolved = pattern.empty() || !instance
                                   ? std::string()
                                   : ExpandTemplate(pattern, instance, nullptr, "", instance->FakeNow(), 0);
  lblResolvesTo->setText(QString::fromStdString(resolved));
}

void TiTunesDatabaseConfigForm::DoLoad() {
  TBaseDatabaseConfigForm::DoLoad();
  if (TRef<IiTunesDatabase> database = Supports<IiTunesDatabase>(fObject)) {
    SetText(edFilename, database->GetFilename());
    SetText(edSubstPathFrom, database->GetSubstPathFrom());
    SetText(edSubstPathTo, database->GetSubstPathTo());
    // Blocks textChanged until the end of this block; otherwise setting the pattern would expand
    // it here and once more in the call below.
    const QSignalBlocker quiet(edPlaylistPattern);
    SetText(edPlaylistPattern, database->GetPlaylistPattern());
  }
  // Runs for an unsupported object too, and also covers a pattern equal to the field's text, for
  // which no change signal would come.
  UpdatePatternPreview();
}

void TiTunesDatabaseConfigForm::DoSave() {
  TBaseDatabaseConfigForm::DoSave();
  TRef<IiTunesDatabase> database = Supports<IiTunesDatabase>(fObject);
  if (!database) return;
  // The four texts are passed on as typed, without a comparison with the old values or a check
  // that the file exists.
  database->SetFilename(Text(edFilename));
  database->SetSubstPathFrom(Text(edSubstPathFrom));
  database->SetSubstPathTo(Text(edSubstPathTo));
  database->SetPlaylistPattern(Text(edPlaylistPattern));
}

// ---- registration -------------------------------------------------------------------------------

namespace {

void RegisterSQLSourceForm(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TBaseConfigurableZeosDatabaseConfigForm>(), 0);
}

// Both adapters are registered under the same interface id. The SupportsObject of each form tells
// them apart, answering 2 for its own kind of source and 0 for others.
void RegisterMiscSourceForms(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TOnTheFlyDatabaseConfigForm>(), 0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TiTunesDatabaseConfigForm>(), 0);
}

}  // namespace

// Hands over function pointers under a module name instead of registering the adapters directly,
// so the SQL dialog and the two others belong to separate modules.
void InstallItemSourceConfigForms() {
  AddModuleRegistration("SQLDatabases", &RegisterSQLSourceForm);
  AddModuleRegistration("MiscDatabases", &RegisterMiscSourceForms);
}

}  // namespace tarvok::gui
