// The upgrade and maintenance pages of the databases this workstation opens, and the dialog of the
// local SQLite file.
#include "gui/database/local_db_config_forms.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>

#include "classes/factory.h"
#include "db/sql_connection.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_application.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_action_config_forms.h"
#include "gui/database/db_config_dialogs.h"
#include "gui/database/item_source_config_forms.h"
#include "gui/database/lite_unicode_converter_form.h"
#include "gui/database/server_db_config_forms.h"
#include "musicdb/lite_db_connection.h"
#include "musicdb/lite_file_tools.h"
#include "musicdb/schema_setup.h"
#include "musicdb/schema_upgrade.h"
#include "musicdb/sqlite_db_backend.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/file_system.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "services/module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Options of every connection the local dialog opens: the file must exist (opening never makes
// one), and the upgrade steps rebuild tables that others refer to.
constexpr const char* kExistingFileOptions = "ForeignKeys=Off;OpenMode=ReadWrite;";
// Has no OpenMode entry, because CreateDatabase removes the chosen file first and the connection
// then has to make it.
constexpr const char* kNewFileOptions = "ForeignKeys=Off;";
// Used for the connections this dialog opens itself, whatever cbSynchronous shows; that choice is
// only stored in the edited object.
constexpr const char* kSynchronousFull = "FULL";

// True for a regular file or a link to one; a folder, or a path that stat cannot reach, gives
// false.
bool IsExistingFile(const std::string& iFilename) {
  struct stat info {};
  return ::stat(iFilename.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Opens nothing yet: the name is copied into the closure, and both the existence test and the
// opening happen when the maker is called, usually on the worker inside RunWork, which reports the
// exception.
TBaseLocalDBConfigForm::TConnectionMaker ExistingFileConnection(const std::string& iFilename) {
  return [iFilename] {
    if (!IsExistingFile(iFilename)) throw EMessage(Tr("File not found."));
    return TDBConnectionLite::CreateConnection(iFilename, kSynchronousFull, kExistingFileOptions);
  };
}

// Lowers ASCII letters only, enough to compare with ".db" and ".qzdb": "Music.QZDB" gives ".qzdb",
// and a name without an extension gives an empty string.
std::string LowerExtension(const std::string& iFilename) {
  std::string extension = std::filesystem::path(iFilename).extension().string();
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

// The group must already have a QVBoxLayout, as the cast is unchecked; the same holds for AddRow.
QSpinBox* AddAgeSetting(QGroupBox* iGroup, const char* iName, int iMax) {
  auto* row = new QFormLayout();
  static_cast<QVBoxLayout*>(iGroup->layout())->addLayout(row);
  auto* spin = new QSpinBox(iGroup);
  spin->setObjectName(iName);
  // The range has to be set before the value: a new QSpinBox stops at 99 and would cut 180 down to
  // that.
  spin->setRange(0, iMax);
  spin->setValue(180);
  row->addRow(TrQ("Maximum age (days):"), spin);
  return spin;
}

QHBoxLayout* AddRow(QWidget* iParent) {
  auto* row = new QHBoxLayout();
  static_cast<QVBoxLayout*>(iParent->layout())->addLayout(row);
  return row;
}

}  // namespace

QLabel* AddPageText(QWidget* iParent, const char* iText) {
  auto* label = new QLabel(TrQ(iText), iParent);
  label->setWordWrap(true);
  iParent->layout()->addWidget(label);
  return label;
}

// The click is left for the caller to connect. The stretch after the button keeps it at its
// natural width on the left.
QPushButton* AddPageButton(QWidget* iParent, const char* iCaption, const char* iName) {
  auto* button = new QPushButton(TrQ(iCaption), iParent);
  button->setObjectName(iName);
  auto* row = new QHBoxLayout();
  row->addWidget(button);
  row->addStretch(1);
  static_cast<QBoxLayout*>(iParent->layout())->addLayout(row);
  return button;
}

// ---- TBaseLocalDBConfigForm ---------------------------------------------------------------------

TBaseLocalDBConfigForm::TBaseLocalDBConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                               const TRef<IInstanceData>& iInstance)
    : TBaseDBConfigForm(iOwner, iData, iObject, iInstance) {
  // The position of tsAdvanced is asked for again when the Maintenance page is added, because this
  // page has moved it by one. The order becomes Upgrade, Maintenance, Advanced.
  tsUpgrade = AddPage("Upgrade", "tsUpgrade", pcMain->indexOf(tsAdvanced));
  gbSchema = AddGroup(tsUpgrade, "Database Schema", "gbSchema");
  auto* versions = new QFormLayout();
  static_cast<QVBoxLayout*>(gbSchema->layout())->addLayout(versions);
  lblRequiredVersion = new QLabel(QString::number(DBSchemaVersion), gbSchema);
  lblRequiredVersion->setObjectName("lblRequiredVersion");
  versions->addRow(TrQ("Required version:"), lblRequiredVersion);
  lblCurrentVersion = new QLabel(gbSchema);
  lblCurrentVersion->setObjectName("lblCurrentVersion");
  versions->addRow(TrQ("Current version:"), lblCurrentVersion);
  auto* buttons = AddRow(gbSchema);
  btnUpgradeCheck = new QPushButton(TrQ("Check now"), gbSchema);
  btnUpgradeCheck->setObjectName("btnUpgradeCheck");
  btnUpgradeUpgrade = new QPushButton(TrQ("Upgrade"), gbSchema);
  btnUpgradeUpgrade->setObjectName("btnUpgradeUpgrade");
  // Stays off until a version check reports that the schema needs an upgrade.
  btnUpgradeUpgrade->setEnabled(false);
  buttons->addWidget(btnUpgradeCheck);
  buttons->addWidget(btnUpgradeUpgrade);
  buttons->addStretch(1);
  static_cast<QVBoxLayout*>(tsUpgrade->layout())->addStretch(1);

  tsMaintenance = AddPage("Maintenance", "tsMaintenance", pcMain->indexOf(tsAdvanced));
  // Created before the groups because AddMaintenanceGroup uses it as the insertion mark. Its text
  // speaks of the tasks "above", so it has to remain below them.
  lblMaintenanceNote = AddPageText(
      tsMaintenance,
      "We strongly recommend that you make a backup of your database before peforming any of the above tasks.");
  static_cast<QVBoxLayout*>(tsMaintenance->layout())->addStretch(1);
  gbDeletePlaylists = AddMaintenanceGroup("Delete old playlists", "gbDeletePlaylists",
                                          "Delete playlists older than the specified number of days.");
  sePlaylistAge = AddAgeSetting(gbDeletePlaylists, "sePlaylistAge", 3600);
  btnDeletePlaylists = AddPageButton(gbDeletePlaylists, "Perform now", "btnDeletePlaylists");
  gbCleanupHistory = AddMaintenanceGroup("Clean up playback history", "gbCleanupHistory",
                                         "Delete playback history older than the specified number of days.");
  seHistoryAge = AddAgeSetting(gbCleanupHistory, "seHistoryAge", 36000);
  btnCleanupHistory = AddPageButton(gbCleanupHistory, "Perform now", "btnCleanupHistory");
  gbDeleteIcons = AddMaintenanceGroup("Delete playlist item icons", "gbDeleteIcons",
                                      "Delete the icons of all playlist items in the library.");
  btnDeleteIcons = AddPageButton(gbDeleteIcons, "Perform now", "btnDeleteIcons");

  connect(btnUpgradeCheck, &QPushButton::clicked, this, [this] { btnUpgradeCheckClick(); });
  connect(btnUpgradeUpgrade, &QPushButton::clicked, this, [this] { btnUpgradeUpgradeClick(); });
  // PerformMaintenance binds :date by name. The comparison is strict, so a row exactly at the
  // limit is kept.
  connect(btnDeletePlaylists, &QPushButton::clicked, this,
          [this] { PerformMaintenance("DELETE FROM playlist WHERE slot<:date", sePlaylistAge); });
  connect(btnCleanupHistory, &QPushButton::clicked, this,
          [this] { PerformMaintenance("DELETE FROM playlistlog WHERE starttime<:date", seHistoryAge); });
  // The statement has no :date, so no age box is passed and nothing is bound.
  connect(btnDeleteIcons, &QPushButton::clicked, this,
          [this] { PerformMaintenance("DELETE FROM item_icons", nullptr); });
}

// Inserts the group just before the note, so groups appear in the order of the calls. A derived
// constructor can add its own later, as TDBLiteConfigForm does with gbVacuum, and it still lands
// above the note.
QGroupBox* TBaseLocalDBConfigForm::AddMaintenanceGroup(const char* iCaption, const char* iName, const char* iText) {
  auto* group = new QGroupBox(TrQ(iCaption), tsMaintenance);
  group->setObjectName(iName);
  // Passing the group installs the layout on it; AddPageText, AddPageButton and AddAgeSetting rely
  // on finding it there.
  new QVBoxLayout(group);
  auto* layout = static_cast<QVBoxLayout*>(tsMaintenance->layout());
  layout->insertWidget(layout->indexOf(lblMaintenanceNote), group);
  AddPageText(group, iText);
  return group;
}

void TBaseLocalDBConfigForm::ShowInformation(const std::string& iText) {
  MessageDialogEx(iText, TMsgDlgType::Information, Tr("Information"), 0, 0, {Tr("OK")}, this);
}

void TBaseLocalDBConfigForm::ShowWarning(const std::string& iText) {
  MessageDialogEx(iText, TMsgDlgType::Warning, Tr("Warning"), 0, 0, {Tr("OK")}, this);
}

// Runs iWork through WaitForWork with the pages and buttons locked, and returns true only if it
// ended without an exception and the form still exists. Errors have been shown by the time it
// returns false. iWork should use values copied beforehand rather than widgets, which belong to
// the GUI thread.
bool TBaseLocalDBConfigForm::RunWork(const std::function<void()>& iWork) {
  // A second job is refused silently: the caller just sees false and stops.
  if (fWorking || Busy()) return false;
  QPointer<TBaseLocalDBConfigForm> self(this);
  fWorking = true;
  pcMain->setEnabled(false);
  pnlButtons->setEnabled(false);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  std::exception_ptr error;
  try {
    WaitForWork(iWork);
  } catch (...) {
    // Carried out of the handler so that the form is unlocked before the error is shown.
    error = std::current_exception();
  }
  QApplication::restoreOverrideCursor();
  // The form can be gone after the wait, so no member is used past this point then. The override
  // cursor is application-wide and had to be restored first.
  if (!self) return false;
  // What the worker posted (the version label) is shown before the outcome.
  QCoreApplication::sendPostedEvents();
  fWorking = false;
  pcMain->setEnabled(true);
  pnlButtons->setEnabled(true);
  if (!error) return true;
  // Thrown again only to let RunGuarded present it with this form as the parent.
  RunGuarded([&] { std::rethrow_exception(error); }, this);
  return false;
}

// While work runs, saving is refused without asking the base class; otherwise the base class
// decides.
void TBaseLocalDBConfigForm::CanSave(bool& ioAllowed) {
  if (fWorking) {
    ioAllowed = false;
    return;
  }
  TBaseDBConfigForm::CanSave(ioAllowed);
}

// Covers Escape and the window's close button as well, which disabling pnlButtons alone would not
// stop.
void TBaseLocalDBConfigForm::reject() {
  if (!fWorking) TBaseDBConfigForm::reject();
}

// Builds the maker on the GUI thread, because CreateFormConnection reads the input fields; the
// maker can then be called on the worker. False means the input was refused and the user has been
// told.
bool TBaseLocalDBConfigForm::SetupConnection(TConnectionMaker& oMaker) {
  return RunGuarded([&] { oMaker = CreateFormConnection(true); }, this);
}

// Throws if the config table has no "dbid" row, and a failing query throws too, so OpenDatabase
// can use it as a test that the file really is a database of this program. Result columns count
// from 1.
std::string TBaseLocalDBConfigForm::ReadDatabaseID(const TRef<ISQLConnection>& iConnection) {
  TRef<ISQLResultSet> rows =
      iConnection->PrepareStatement("SELECT value FROM config WHERE name='dbid'")->ExecuteQueryPrepared();
  if (!rows->Next()) throw EMessage(Tr("Database ID not found in config table."));
  return rows->GetString(1);
}

// Creates the schema through iMaker and shows the new database ID. The worker writes id, and the
// GUI thread reads it only after RunWork has returned true. A failure leaves the ID field and the
// OK button as they were.
bool TBaseLocalDBConfigForm::PerformInitialSetup(const TConnectionMaker& iMaker) {
  std::string id;
  const std::string dialect = fDialectKey;
  // The namespace qualifier is needed: inside this class the plain name would mean this method,
  // not the free function.
  if (!RunWork([&] { id = tarvok::PerformInitialSetup(iMaker(), dialect); })) return false;
  edDatabaseID->setText(QString::fromStdString(id));
  btnOk->setEnabled(true);
  ShowInformation(Tr("Setup completed successfully."));
  return true;
}

void TBaseLocalDBConfigForm::btnUpgradeCheckClick() {
  TConnectionMaker maker;
  if (!SetupConnection(maker)) return;
  // Stays if the check fails, so a number from an earlier check is not taken for the result of
  // this one.
  lblCurrentVersion->setText("?");
  TSchemaVersionCheck check;
  if (!RunWork([&] { check = CheckSchemaVersion(maker()); })) return;
  // Remembered for BeforeUpgrade, which passes it to the backup.
  fCheckedVersion = check.Version;
  lblCurrentVersion->setText(QString::number(check.Version));
  // Any other state switches the button off again, even if an earlier check had enabled it. The
  // text of the check is shown in each case.
  btnUpgradeUpgrade->setEnabled(check.State == TSchemaVersionState::NeedsUpgrade);
  ShowInformation(check.Text);
}

// Upgrades the schema in the order connection, optional backup, upgrade. The connection comes
// first so that missing input is reported before the user is asked about a backup.
void TBaseLocalDBConfigForm::btnUpgradeUpgradeClick() {
  TConnectionMaker maker;
  if (!SetupConnection(maker)) return;
  if (!BeforeUpgrade()) return;
  lblCurrentVersion->setText("?");
  // Not enabled again here, whatever the outcome: another upgrade needs a new check first.
  btnUpgradeUpgrade->setEnabled(false);
  // Each committed step reaches the label through the GUI thread's queue.
  QPointer<TBaseLocalDBConfigForm> self(this);
  // Last committed version, written by the worker and read by the GUI thread; -1 means that no
  // step was reported. If steps 7 and 8 commit and the next one fails, the label ends at 8 and no
  // success message appears.
  auto committed = std::make_shared<std::atomic<int>>(-1);
  const TSchemaUpgradeProgress progress = [self, committed](int iVersion) {
    committed->store(iVersion);
    RunOnGuiThread([self, iVersion] {
      // The posted call may run after the form has been destroyed.
      if (!self) return;
      self->lblCurrentVersion->setText(QString::number(iVersion));
      emit self->CurrentVersionShown(iVersion);
    });
  };
  // Copies, so that the worker does not read members of the form.
  const TRef<IInstanceData> instance = fInstance;
  const std::string dialect = fDialectKey, family = fFamilyKey;
  const bool done = RunWork([&] { UpgradeSchema(maker(), instance, dialect, family, progress); });
  const int reached = committed->load();
  lblCurrentVersion->setText(reached < 0 ? QString("?") : QString::number(reached));
  if (!done) return;
  // An upgrade that reported no step keeps the version found by the check.
  fCheckedVersion = reached < 0 ? fCheckedVersion : reached;
  ShowInformation(Tr("Upgrade completed successfully."));
  AfterUpgrade();
}

// Runs one statement on the worker after a confirmation. iMaxAge must be given exactly when the
// statement contains :date; with null, no date is computed or bound.
void TBaseLocalDBConfigForm::PerformMaintenance(const std::string& iStatement, QSpinBox* iMaxAge) {
  if (!ConfirmYesNo(Tr("Perform maintenance task? This may take a few minutes."), true, this)) return;
  TConnectionMaker maker;
  if (!SetupConnection(maker)) return;
  // Midnight today by the instance's corrected clock, less the group's days; bound as a date-time,
  // which is how the slots and start times are stored.
  TDateTime date = 0;
  if (iMaxAge) {
    // An instance that does not offer ITarvokInstance falls back to the local clock.
    const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance);
    // A TDateTime counts days, with the time of day as the fraction, so floor gives midnight:
    // 45000.75 with an age of 180 gives 44820. An age of 0 selects everything before today.
    date = std::floor(tarvok ? tarvok->FakeNow() : LocalClockNow()) - iMaxAge->value();
  }
  // Decided here, together with the date, so that the worker does not touch the spin box.
  const bool dated = iMaxAge != nullptr;
  if (!RunWork([&] {
        TRef<ISQLPreparedStatement> statement = maker()->PrepareStatement(iStatement);
        if (dated) statement->SetTimestampByName("date", date);
        statement->ExecuteUpdatePrepared();
      }))
    return;
  ShowInformation(Tr("Task completed."));
}

// ---- TDBLiteConfigForm --------------------------------------------------------------------------

TDBLiteConfigForm::TDBLiteConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                     const TRef<IInstanceData>& iInstance)
    : TBaseLocalDBConfigForm(iOwner, iData, iObject, iInstance) {
  // Both keys are handed on by the base class: the dialect to the initial setup, and both to the
  // schema upgrade.
  fDialectKey = "lite";
  fFamilyKey = "";
  auto* connection = static_cast<QVBoxLayout*>(tsConnection->layout());
  gbFile = new QGroupBox(TrQ("Database File"), tsConnection);
  gbFile->setObjectName("gbFile");
  new QVBoxLayout(gbFile);
  // Positions 0 and 1 put the file and performance groups above whatever the base class has placed
  // on this page.
  connection->insertWidget(0, gbFile);
  AddPageText(gbFile,
              "In local mode, all data is saved in a single file. You can either choose an existing database file "
              "or create a new one.");
  auto* fileRow = new QFormLayout();
  static_cast<QVBoxLayout*>(gbFile->layout())->addLayout(fileRow);
  edFile = new QLineEdit(gbFile);
  edFile->setObjectName("edFile");
  fileRow->addRow(TrQ("Filename:"), edFile);
  auto* fileButtons = AddRow(gbFile);
  btnOpenFile = new QPushButton(TrQ("Open existing database..."), gbFile);
  btnOpenFile->setObjectName("btnOpenFile");
  btnCreateFile = new QPushButton(TrQ("Create new database..."), gbFile);
  btnCreateFile->setObjectName("btnCreateFile");
  fileButtons->addWidget(btnOpenFile);
  fileButtons->addWidget(btnCreateFile);
  fileButtons->addStretch(1);

  gbPerformance = new QGroupBox(TrQ("Performance"), tsConnection);
  gbPerformance->setObjectName("gbPerformance");
  new QVBoxLayout(gbPerformance);
  connection->insertWidget(1, gbPerformance);
  auto* modeRow = new QFormLayout();
  static_cast<QVBoxLayout*>(gbPerformance->layout())->addLayout(modeRow);
  cbSynchronous = new QComboBox(gbPerformance);
  cbSynchronous->setObjectName("cbSynchronous");
  // The empty entry stands for a connection without a stored mode, so that loading and saving it
  // changes nothing.
  cbSynchronous->addItems({"", "OFF", "NORMAL", "FULL"});
  modeRow->addRow(TrQ("Synchronous Mode:"), cbSynchronous);

  gbUnicode = AddGroup(tsUpgrade, "Unicode Conversion", "gbUnicode");
  // Position 1 moves the group up above the stretch that the base constructor added at the end of
  // the page.
  static_cast<QVBoxLayout*>(tsUpgrade->layout())->insertWidget(1, gbUnicode);
  AddPageText(gbUnicode,
              "Database files created with version 4.3 or below (*.db) must be converted to Unicode format (*.qzdb) "
              "in order to be used with this program version.");
  btnConvert = AddPageButton(gbUnicode, "Convert to Unicode (*.qzdb)", "btnConvert");
  btnConvert->setEnabled(false);

  gbVacuum = AddMaintenanceGroup("VACUUM", "gbVacuum", "Free up space occupied by deleted records.");
  btnVacuum = AddPageButton(gbVacuum, "Perform now", "btnVacuum");

  connect(btnOpenFile, &QPushButton::clicked, this, [this] { OpenDatabase(); });
  connect(btnCreateFile, &QPushButton::clicked, this, [this] { CreateDatabase(); });
  connect(btnConvert, &QPushButton::clicked, this, [this] { ConvertToUnicode(); });
  connect(btnVacuum, &QPushButton::clicked, this, [this] { Vacuum(); });
  // textChanged also fires when code sets a different text, so loading, opening, creating and
  // converting all update btnConvert without calling FilenameChanged themselves.
  connect(edFile, &QLineEdit::textChanged, this, [this] { FilenameChanged(); });
}

// A null object gives 0 too, because dynamic_cast of a null pointer yields null.
int TDBLiteConfigForm::SupportsObject(const TRef<IInterface>& iObject) {
  return dynamic_cast<IDBConnectionLite*>(iObject.Get()) ? 2 : 0;
}

// The flag makes no difference for a local file. An empty name is refused at once; whether the
// file exists is tested later, when the maker is called.
TBaseLocalDBConfigForm::TConnectionMaker TDBLiteConfigForm::CreateFormConnection(bool) {
  const std::string file = edFile->text().toStdString();
  if (file.empty()) throw EMessage(Tr("Please select a database file first."));
  return ExistingFileConnection(file);
}

// The filename is read now, while the connection and the backend are made only when the returned
// function is called. It captures by value, so it does not depend on the form.
TBaseDBConfigForm::TBackendMaker TDBLiteConfigForm::CreateFormBackend() {
  TConnectionMaker connection = CreateFormConnection(false);
  return [connection, instance = fInstance] {
    return TRef<IDBBackend>(MakeRef<TSQLiteDBBackend>(instance, connection(), TDBBackendOptions{}).Get());
  };
}

void TDBLiteConfigForm::DoLoad() {
  TBaseLocalDBConfigForm::DoLoad();
  TRef<IDBConnectionLite> connection = Supports<IDBConnectionLite>(fObject);
  if (!connection) return;
  const std::string file = connection->GetFilename();
  edFile->setText(QString::fromStdString(file));
  const QString mode = QString::fromStdString(connection->GetSynchronousMode());
  int index = cbSynchronous->findText(mode);
  // The search is exact and case-sensitive. A mode missing from the list, such as "EXTRA", is
  // appended as the fifth entry with index 4, so that saving writes it back unchanged instead of
  // replacing it.
  if (index < 0) {
    cbSynchronous->addItem(mode);
    index = cbSynchronous->count() - 1;
  }
  cbSynchronous->setCurrentIndex(index);
  // Without a file there is nothing to save; OpenDatabase or a completed setup enables the button
  // later.
  btnOk->setEnabled(!file.empty());
  WarnOldFile(file);
}

void TDBLiteConfigForm::DoSave() {
  TBaseLocalDBConfigForm::DoSave();
  TRef<IDBConnectionLite> connection = Supports<IDBConnectionLite>(fObject);
  if (!connection) return;
  connection->SetFilename(edFile->text().toStdString());
  connection->SetSynchronousMode(cbSynchronous->currentText().toStdString());
}

// A ".qzdb" name must not reach the converter: it would derive the same name for the output and
// remove that file, its own input, before converting. Other non-empty names are let through, with
// or without an extension, and the file need not exist.
void TDBLiteConfigForm::FilenameChanged() {
  const std::string file = edFile->text().toStdString();
  btnConvert->setEnabled(!file.empty() && LowerExtension(file) != ".qzdb");
}

// Narrower than the test for btnConvert: only ".db" in any letter case brings the message, while
// other extensions pass silently.
void TDBLiteConfigForm::WarnOldFile(const std::string& iFilename) {
  if (LowerExtension(iFilename) == ".db")
    ShowWarning(Tr("Warning: Please perform a Unicode conversion on the Upgrade tab in order to use this database "
                   "file with this program version."));
}

// Only warns; the chosen file is kept either way.
void TDBLiteConfigForm::WarnNetworkShare(const std::string& iFilename) {
  // A file about to be made is judged by its folder.
  const std::string existing =
      IsExistingFile(iFilename) ? iFilename : std::filesystem::path(iFilename).parent_path().string();
  // The UNC test looks at the name alone. The file system test needs a path, and a bare filename
  // that does not exist yet has an empty parent, so it is skipped.
  if (IsUNCPath(iFilename) || (!existing.empty() && IsNetworkFileSystem(existing)))
    ShowWarning(Tr("The database file appears to be located on a network share. This may lead to data corruption. "
                   "It is generally recommended to store the database file on the local hard drive."));
}

// Takes over a chosen file only after its database ID could be read. If that fails, the filename
// and ID fields keep their values and the error has already been shown.
void TDBLiteConfigForm::OpenDatabase() {
  TFileDialogRequest request;
  request.Title = Tr("Select Database File");
  request.Filters = {std::string(Tr("All supported files")) + " (*.qzdb *.db)",
                     std::string(Tr("Database Files")) + " (*.qzdb)",
                     std::string(Tr("Database Files (v4.3 and below)")) + " (*.db)",
                     std::string(Tr("Any file")) + " (*)"};
  const std::string current = edFile->text().toStdString();
  request.Directory = current.empty() ? std::string() : std::filesystem::path(current).parent_path().string();
  request.Filename = current;
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return;
  const std::string chosen = answer.Files.front();
  // Built from the chosen name and not by CreateFormConnection, because edFile still holds the
  // previous file at this point.
  const TConnectionMaker maker = ExistingFileConnection(chosen);
  std::string id;
  if (!RunWork([&] { id = ReadDatabaseID(maker()); })) return;
  edDatabaseID->setText(QString::fromStdString(id));
  edFile->setText(QString::fromStdString(chosen));
  btnOk->setEnabled(true);
  // Both warnings come last, since they do not undo the choice; a ".db" file on a share brings
  // both.
  WarnNetworkShare(chosen);
  WarnOldFile(chosen);
}

// Replaces or creates the chosen file and sets up an empty database in it. The removal has to
// succeed first, or the setup would run on the old contents.
void TDBLiteConfigForm::CreateDatabase() {
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Tr("Create New Database Instance");
  request.Filters = {std::string(Tr("Database Files")) + " (*.qzdb)"};
  request.Extensions = {".qzdb"};
  if (const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance))
    request.Directory = tarvok->GetRootFolder();
  request.Filename = "database.qzdb";
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return;
  const std::string chosen = answer.Files.front();
  // The dialog asked before replacing it; its old journal files go with it.
  if (!RunGuarded([&] { RemoveLiteDatabaseFile(chosen); }, this)) return;
  edFile->setText(QString::fromStdString(chosen));
  WarnNetworkShare(chosen);
  // CreateFormConnection would not do here: its maker refuses a file that does not exist, and this
  // one has just been removed.
  PerformInitialSetup(
      [chosen] { return TDBConnectionLite::CreateConnection(chosen, kSynchronousFull, kNewFileOptions); });
}

// Declining the backup returns true and the upgrade goes on. False comes only from a backup that
// was wanted but failed, and it stops the upgrade before the schema is touched.
bool TDBLiteConfigForm::BeforeUpgrade() {
  if (!ConfirmYesNo(Tr("Create a backup copy of the database file before upgrade?"), true, this)) return true;
  // Read on the GUI thread; the worker gets the copies.
  const std::string file = edFile->text().toStdString();
  const int version = fCheckedVersion;
  std::string target;
  if (!RunWork([&] { target = BackupDatabaseFile(file, version); })) return false;
  ShowInformation(Format(Tr("Database file backup saved to \"%s\"."), target.c_str()));
  return true;
}

void TDBLiteConfigForm::ConvertToUnicode() {
  std::unique_ptr<TDBLiteUnicodeConverterForm> form(MakeForm<TDBLiteUnicodeConverterForm>(this, fInstance));
  form->SetInputFilename(edFile->text().toStdString());
  // Without a display the dialog answers OK without converting: only a made file counts.
  if (RunDBDialog(form.get()) != QDialog::Accepted || !IsExistingFile(form->GetOutputFilename())) return;
  // The new name ends in ".qzdb", so the change signal also switches btnConvert off.
  edFile->setText(QString::fromStdString(form->GetOutputFilename()));
}

void TDBLiteConfigForm::Vacuum() {
  // Null because the statement has no :date; the confirmation, locking and error display are those
  // of the other maintenance tasks.
  PerformMaintenance("VACUUM", nullptr);
}

// ---- registration -------------------------------------------------------------------------------

namespace {

// Handed to AddModuleRegistration as a function pointer; the form class enters a factory only when
// this is called with one.
void RegisterLiteForms(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TDBLiteConfigForm>(), 0);
}

void RegisterProForms(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TDBProPGConfigForm>(), 0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TDBProMSSQLConfigForm>(), 0);
}

}  // namespace

// Ties each set of forms to its module name and then installs the action and item source forms.
// The two functions above are only passed on here, not called.
void InstallDatabaseConfigForms() {
  AddModuleRegistration("DBLite", &RegisterLiteForms);
  AddModuleRegistration("DBPro", &RegisterProForms);
  InstallDBActionConfigForms();
  InstallItemSourceConfigForms();
}

}  // namespace tarvok::gui
