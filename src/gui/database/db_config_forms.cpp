// The configuration dialogs' layers for databases and music-database connections.
#include "gui/database/db_config_forms.h"

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>
#include <memory>

#include "classes/instance_object.h"
#include "classes/persistent_storage.h"
#include "classes/progress_indicator.h"
#include "db/db_backend.h"
#include "gui/base/gui_application.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_config_dialogs.h"
#include "platform/translate.h"

namespace tarvok::gui {

namespace {

// Adds through the parent's own layout, so iParent must already have one; AddPage and AddGroup
// install it. Hints stack in call order. Word wrap lets a long text break instead of forcing the
// dialog wide.
QLabel* AddHint(QWidget* iParent, const char* iText) {
  auto* label = new QLabel(TrQ(iText), iParent);
  label->setWordWrap(true);
  iParent->layout()->addWidget(label);
  return label;
}

// The range is set before any value, because QSpinBox clamps what it is given and by default stops
// at 99. Clamping also applies to loaded values: with iMin 1, a stored interval of 0 shows as 1,
// and the next save writes 1.
QSpinBox* AddSpin(QFormLayout* iLayout, QWidget* iParent, const char* iLabel, const char* iName, int iMin) {
  auto* spin = new QSpinBox(iParent);
  spin->setObjectName(iName);
  spin->setRange(iMin, 32767);
  spin->setValue(iMin);
  iLayout->addRow(TrQ(iLabel), spin);
  return spin;
}

// Answers a separate list and never null: a null source gives an empty list. SetEntry, EntryOf and
// FillStorageList therefore use the form's lists without a null check.
TRef<IStrings> CopyOf(const TRef<IStrings>& iLines) {
  TRef<IStrings> copy = NewStrings();
  if (iLines) copy->Assign(iLines);
  return copy;
}

// Sets or (with an empty folder) removes the entry of a storage.
void SetEntry(const TRef<IStrings>& iLines, const std::string& iStorage, const std::string& iFolder) {
  // Looks the storage up by the part before "=", so each call replaces the line found instead of
  // adding a second one. For storage "3" and folder "D:/audio" the line becomes "3=D:/audio"; an
  // empty folder then deletes that line, and does nothing when there is none.
  const int index = iLines->IndexOfName(iStorage);
  if (iFolder.empty()) {
    if (index >= 0) iLines->Delete(index);
  } else if (index >= 0) {
    iLines->SetItem(index, iStorage + "=" + iFolder);
  } else {
    iLines->Add(iStorage + "=" + iFolder);
  }
}

// An empty answer means "no entry", the same convention SetEntry uses for removing one. A storage
// without an entry that is edited and left empty therefore stays without one.
std::string EntryOf(const TRef<IStrings>& iLines, const std::string& iStorage) {
  const int index = iLines->IndexOfName(iStorage);
  return index < 0 ? std::string() : iLines->GetValueFromIndex(index);
}

}  // namespace

// ---- TBaseDatabaseConfigForm --------------------------------------------------------------------

TBaseDatabaseConfigForm::TBaseDatabaseConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                 const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iData, iObject, iInstance) {
  setWindowTitle("Configure Database");
  // The tab widget has to exist before the first AddPage, which inserts into it.
  pcMain = new QTabWidget(pnlMain);
  pcMain->setObjectName("pcMain");
  lytMain->addWidget(pcMain);
  // Added without an index, so it goes to the end. The derived layer later inserts its pages at 0,
  // 1 and 2, which leaves "Advanced" last.
  tsAdvanced = AddPage("Advanced", "tsAdvanced");
  gbCustomCaption = AddGroup(tsAdvanced, "Custom Caption", "gbCustomCaption");
  edCustomCaption = new QLineEdit(gbCustomCaption);
  edCustomCaption->setObjectName("edCustomCaption");
  gbCustomCaption->layout()->addWidget(edCustomCaption);
  // The stretch takes the spare height and keeps the group at the top. It must follow the page's
  // last group. The cast holds because AddPage gives each page a QVBoxLayout; a plain QLayout has
  // no addStretch.
  static_cast<QVBoxLayout*>(tsAdvanced->layout())->addStretch(1);
}

// The layout needs no variable: constructed with the page, it installs itself there and belongs to
// it, and callers reach it through layout(). An index of -1 makes insertTab append.
QWidget* TBaseDatabaseConfigForm::AddPage(const char* iCaption, const char* iName, int iIndex) {
  auto* page = new QWidget(pcMain);
  page->setObjectName(iName);
  new QVBoxLayout(page);
  pcMain->insertTab(iIndex, page, TrQ(iCaption));
  return page;
}

// Groups appear in the order of the calls. The vertical layout installed here is what callers cast
// to when they nest a form or row layout in the group.
QGroupBox* TBaseDatabaseConfigForm::AddGroup(QWidget* iPage, const char* iCaption, const char* iName) {
  auto* group = new QGroupBox(TrQ(iCaption), iPage);
  group->setObjectName(iName);
  new QVBoxLayout(group);
  iPage->layout()->addWidget(group);
  return group;
}

// The base layer loads first. An object that is no IDatabase leaves the caption edit as it is, and
// DoSave skips it by the same test.
void TBaseDatabaseConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  if (TRef<IDatabase> database = Supports<IDatabase>(fObject))
    edCustomCaption->setText(QString::fromStdString(database->GetCustomCaption()));
}

void TBaseDatabaseConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  if (TRef<IDatabase> database = Supports<IDatabase>(fObject))
    database->SetCustomCaption(edCustomCaption->text().toStdString());
}

// ---- TBaseDBConfigForm --------------------------------------------------------------------------

TBaseDBConfigForm::TBaseDBConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                     const TRef<IInstanceData>& iInstance)
    : TBaseDatabaseConfigForm(iOwner, iData, iObject, iInstance),
      fOverrideLocations(NewStrings()),
      fBackupLocations(NewStrings()) {
  // "Connection": the default login.
  tsConnection = AddPage("Connection", "tsConnection", 0);
  gbDefaultLogin = AddGroup(tsConnection, "Default Login", "gbDefaultLogin");
  auto* login = new QFormLayout();
  // The form layout is nested in the group's vertical layout, so that the test button can follow
  // below the rows at full width.
  static_cast<QVBoxLayout*>(gbDefaultLogin->layout())->addLayout(login);
  edUser = new QLineEdit(gbDefaultLogin);
  edUser->setObjectName("edUser");
  login->addRow(TrQ("User:"), edUser);
  edPassword = new QLineEdit(gbDefaultLogin);
  edPassword->setObjectName("edPassword");
  edPassword->setEchoMode(QLineEdit::Password);
  // Shown as "*" whatever the style's own mask character.
  edPassword->setStyleSheet("lineedit-password-character: 42");
  login->addRow(TrQ("Password:"), edPassword);
  btnTestLogin = new QPushButton(TrQ("Test login"), gbDefaultLogin);
  btnTestLogin->setObjectName("btnTestLogin");
  gbDefaultLogin->layout()->addWidget(btnTestLogin);
  static_cast<QVBoxLayout*>(tsConnection->layout())->addStretch(1);

  // "Settings": playlist cache, database ID, default station, options.
  tsSettings = AddPage("Settings", "tsSettings", 1);
  gbPlaylistCache = AddGroup(tsSettings, "Playlist Cache", "gbPlaylistCache");
  auto* cache = new QFormLayout();
  static_cast<QVBoxLayout*>(gbPlaylistCache->layout())->addLayout(cache);
  // Zero is allowed here, while the interval below starts at 1, so the form cannot save an
  // interval of 0 minutes.
  seCacheHours =
      AddSpin(cache, gbPlaylistCache, "Number of future playlists to keep in local cache:", "seCacheHours", 0);
  seCacheInterval =
      AddSpin(cache, gbPlaylistCache, "Playlist cache update interval (minutes):", "seCacheInterval", 1);

  gbDatabaseID = AddGroup(tsSettings, "Database ID", "gbDatabaseID");
  auto* idRow = new QFormLayout();
  static_cast<QVBoxLayout*>(gbDatabaseID->layout())->addLayout(idRow);
  edDatabaseID = new QLineEdit(gbDatabaseID);
  edDatabaseID->setObjectName("edDatabaseID");
  idRow->addRow(TrQ("Database ID:"), edDatabaseID);
  AddHint(gbDatabaseID,
          "The database ID is created automatically when you set up the database. It should not be changed "
          "manually.");

  gbStation = AddGroup(tsSettings, "Default Station", "gbStation");
  auto* stationRow = new QHBoxLayout();
  static_cast<QVBoxLayout*>(gbStation->layout())->addLayout(stationRow);
  stationRow->addWidget(new QLabel(TrQ("Station ID:"), gbStation));
  edStation = new QLineEdit(gbStation);
  edStation->setObjectName("edStation");
  stationRow->addWidget(edStation, 1);
  btnSelectStation = new QPushButton(TrQ("Select..."), gbStation);
  btnSelectStation->setObjectName("btnSelectStation");
  stationRow->addWidget(btnSelectStation);
  AddHint(gbStation,
          "If you have configured multiple stations, enter the ID of the station that should be the default "
          "station. The default station will also be used by the playout module when loading playlists etc.");

  gbOptions = AddGroup(tsSettings, "Options", "gbOptions");
  // Stays empty until DoLoad fills it from the connection's options; DoSave reads the set back
  // from the same list.
  clbOptions = new QListWidget(gbOptions);
  clbOptions->setObjectName("clbOptions");
  gbOptions->layout()->addWidget(clbOptions);

  // "Storage Redirection": the storages and where this computer finds them.
  tsStorage = AddPage("Storage Redirection", "tsStorage", 2);
  AddHint(tsStorage,
          "If the storage locations of the database cannot be reached from this computer under their "
          "default location, you can redirect them to a local folder here.");
  AddHint(tsStorage, "Double-click a storage to edit its redirection and backup location.");
  btnRetrieveStorages = new QPushButton(TrQ("Retrieve storage names"), tsStorage);
  btnRetrieveStorages->setObjectName("btnRetrieveStorages");
  tsStorage->layout()->addWidget(btnRetrieveStorages);
  lvStorages = new QTreeWidget(tsStorage);
  lvStorages->setObjectName("lvStorages");
  lvStorages->setRootIsDecorated(false);
  lvStorages->setHeaderLabels({TrQ("Storage"), TrQ("Redirect to")});
  lvStorages->header()->setStretchLastSection(true);
  lvStorages->setColumnWidth(0, 160);
  tsStorage->layout()->addWidget(lvStorages);
  // Inserting pages in front of "Advanced" keeps that page current, merely at a higher index.
  // Without this line the dialog would open on its last page.
  pcMain->setCurrentIndex(0);

  connect(btnTestLogin, &QPushButton::clicked, this, [this] { TestLogin(); });
  connect(btnSelectStation, &QPushButton::clicked, this, [this] { SelectStation(); });
  connect(btnRetrieveStorages, &QPushButton::clicked, this, [this] { RetrieveStorages(); });
  // The row number is the only link between an item and its storage. An item that is not at the
  // top level gives -1, which EditStorage ignores.
  connect(lvStorages, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* iItem) { EditStorage(lvStorages->indexOfTopLevelItem(iItem)); });
  resize(520, 560);
}

// Defined here, where IPersistentObject is a complete type; the header only forward-declares it,
// although fStorages holds references to it.
TBaseDBConfigForm::~TBaseDBConfigForm() = default;

std::string TBaseDBConfigForm::StationText() const { return edStation->text().toStdString(); }

// Fills the controls from the connection and resets the storage list to the connection's own
// override entries. An object that is no IDBConnection gets only the base layer's loading.
void TBaseDBConfigForm::DoLoad() {
  TBaseDatabaseConfigForm::DoLoad();
  TRef<IDBConnection> connection = Supports<IDBConnection>(fObject);
  if (!connection) return;
  std::string description;
  if (auto* object = dynamic_cast<TInstanceObject*>(fObject.Get())) description = object->GetObjectClassDescription();
  setWindowTitle(QString::fromStdString(description + " " + Tr("Configuration")));

  edUser->setText(QString::fromStdString(connection->GetUser()));
  edPassword->setText(QString::fromStdString(connection->GetPassword()));
  seCacheHours->setValue(connection->GetPlaylistCacheHours());
  seCacheInterval->setValue(connection->GetPlaylistCacheInterval());
  edDatabaseID->setText(QString::fromStdString(connection->GetDatabaseID()));
  edStation->setText(QString::fromStdString(connection->GetStation()));
  TGUIEnumSet<TDBOptions>::ToCheckListBox(clbOptions, connection->GetOptions());
  // The station of a live connection is what its requests use: changed only while disconnected.
  const bool disconnected = connection->GetState() == dsDisconnected;
  edStation->setEnabled(disconnected);
  btnSelectStation->setEnabled(disconnected);

  // Capabilities only hide the page or group. The hidden controls are still loaded above and
  // written back by DoSave, so their values survive. A hidden tab also keeps its index.
  const TDBCapabilities capabilities = connection->GetDBCapabilities();
  pcMain->setTabVisible(pcMain->indexOf(tsStorage), capabilities.Contains(dbcStorageRedirection));
  gbDefaultLogin->setVisible(capabilities.Contains(dbcLoginCredentials));
  gbPlaylistCache->setVisible(capabilities.Contains(dbcPlaylistCaching));

  // Working copies: EditStorage changes these, and the connection sees nothing of it until DoSave.
  // Cancel thus needs no undo.
  fOverrideLocations = CopyOf(connection->GetOverrideLocations());
  fBackupLocations = CopyOf(connection->GetBackupLocations());
  // Storages fetched earlier are dropped, so the list shows override entries until they are
  // retrieved again.
  fStorages.clear();
  FillStorageList();
}

// Writes all fields back, including those in hidden groups and a disabled station edit, which
// still holds the text it was loaded with.
void TBaseDBConfigForm::DoSave() {
  TBaseDatabaseConfigForm::DoSave();
  TRef<IDBConnection> connection = Supports<IDBConnection>(fObject);
  if (!connection) return;
  connection->SetUser(edUser->text().toStdString());
  connection->SetPassword(edPassword->text().toStdString());
  connection->SetDatabaseID(edDatabaseID->text().toStdString());
  connection->SetStation(StationText());
  connection->SetPlaylistCacheHours(seCacheHours->value());
  connection->SetPlaylistCacheInterval(seCacheInterval->value());
  connection->SetOptions(TGUIEnumSet<TDBOptions>::FromCheckListBox(clbOptions));
  // Fresh copies again, so the lists the form goes on editing are not shared with the connection.
  connection->SetOverrideLocations(CopyOf(fOverrideLocations));
  connection->SetBackupLocations(CopyOf(fBackupLocations));
}

// Leaves ioAllowed alone when saving may go on and only ever sets it to false, so a refusal made
// elsewhere stands. While a request is under way saving is refused, since its reply is still to be
// handled by this form.
void TBaseDBConfigForm::CanSave(bool& ioAllowed) {
  if (fBusy) {
    ioAllowed = false;
    return;
  }
  if (!edDatabaseID->text().isEmpty()) return;
  const int answer =
      MessageDialogEx(Tr("Database ID has not yet been retrieved. Do you want to retrieve it now?"),
                      TMsgDlgType::Confirmation, Tr("Confirmation"), 2, 0, {Tr("Yes"), Tr("No"), Tr("Cancel")}, this);
  // The answer is the index of the button: 0 is Yes, 1 is No, 2 is Cancel. No returns with
  // ioAllowed untouched and saves with an empty ID; anything but 0 after that refuses.
  if (answer == 1) return;
  if (answer != 0) {
    ioAllowed = false;
    return;
  }
  TRef<IPersistentStorage> reply;
  // A failed fetch refuses the save, so the user can correct the login or choose No next time.
  // Request has already shown the error.
  if (!Request("GET", "/config/dbid", StationText(), nullptr, &reply)) {
    ioAllowed = false;
    return;
  }
  // Goes into the edit and not into the connection, because DoSave takes the ID from there.
  edDatabaseID->setText(QString::fromStdString(reply->AsString()->GetValue()));
}

void TBaseDBConfigForm::TestLogin() {
  if (fBusy) return;
  // Sends the fixed station "1" and not the form's text: the back ends refuse a station that is no
  // number, and an empty station field would make a good login look bad. No reply is wanted, only
  // success.
  if (Request("GET", "/ping", "1", nullptr, nullptr))
    MessageDialogEx(Tr("Login OK."), TMsgDlgType::Information, Tr("Information"), 0, 0, {Tr("OK")}, this);
}

// Each pass lists the stations and either ends or creates one and lists again. After creating a
// station the user therefore still picks it from the list, with the ID the database reports for
// it. Only the edit changes; the connection gets the station in DoSave.
void TBaseDBConfigForm::SelectStation() {
  if (fBusy) return;
  for (;;) {
    TRef<IPersistentStorage> reply;
    if (!Request("GET", "/stations/", StationText(), nullptr, &reply)) return;
    TRef<IPersistentArray> stations = reply->AsArray();
    TRef<IStrings> entries = NewStrings();
    std::vector<std::string> ids;
    // The first line is preselected unless the current station is found. With the IDs "1" and "3"
    // and "3" in the edit, selected becomes 1.
    int selected = 0;
    for (int i = 0; i < stations->GetCount(); ++i) {
      TRef<IPersistentObject> station = stations->GetItem(i)->AsObject();
      ids.push_back(station->FindString("_id", ""));
      // The entries and ids grow together, so the index chosen in the dialog is also the index
      // into ids.
      entries->Add(ids.back() + "=" + station->FindString("Name", ""));
      if (ids.back() == StationText()) selected = i;
    }
    if (!ids.empty()) {
      std::unique_ptr<TSelectSingleItemForm> form(MakeForm<TSelectSingleItemForm>(this, fInstance));
      form->setWindowTitle(TrQ("Select Station"));
      form->SetItems(entries);
      form->SetItemIndex(selected);
      if (RunDBDialog(form.get()) != QDialog::Accepted) return;
      const int chosen = form->GetItemIndex();
      // The index can be -1 for no selection, which would become a huge number in the size_t cast.
      if (chosen >= 0 && chosen < static_cast<int>(ids.size()))
        edStation->setText(QString::fromStdString(ids[static_cast<size_t>(chosen)]));
      return;
    }
    if (!ConfirmYesNo(Tr("There are currently no stations defined. Do you want to create one?"), true, this)) return;
    TRef<IPersistentObject> station = MakeRef<TPersistentObject>();
    station->SetString("Name", Tr("Default"));
    // Sent with the form's station like every other request: the back ends refuse a request whose
    // station is no number, and this one has just listed the stations with it.
    if (!Request("POST", "/stations/", StationText(), TRef<IPersistentStorage>(station.Get()), nullptr)) return;
  }
}

void TBaseDBConfigForm::RetrieveStorages() {
  if (fBusy) return;
  // Emptied before the request, so that a failure leaves nothing fetched and FillStorageList shows
  // the override entries.
  fStorages.clear();
  TRef<IPersistentStorage> reply;
  // The list falls back to the override entries before the error is shown.
  const bool fetched = Request("GET", "/storages/", StationText(), nullptr, &reply);
  if (fetched) {
    TRef<IPersistentArray> storages = reply->AsArray();
    for (int i = 0; i < storages->GetCount(); ++i) fStorages.push_back(storages->GetItem(i)->AsObject());
  }
  FillStorageList();
}

// Keeps the rule EditStorage relies on: row i is fStorages[i] when storages were fetched, else
// override entry i. With "3=D:/audio" and nothing fetched the row reads "3", "D:/audio"; once
// storage 3 is fetched as "Music" it reads "Music", "D:/audio". A database that answers no
// storages also gets the override rows.
void TBaseDBConfigForm::FillStorageList() {
  lvStorages->clear();
  if (!fStorages.empty()) {
    for (const TRef<IPersistentObject>& storage : fStorages) {
      const std::string id = storage->FindString("_id", "");
      // The tree takes ownership of an item constructed with it as parent, and clear() deletes it.
      new QTreeWidgetItem(lvStorages, {QString::fromStdString(storage->FindString("Name", "")),
                                       QString::fromStdString(EntryOf(fOverrideLocations, id))});
    }
    return;
  }
  for (int i = 0; i < fOverrideLocations->GetCount(); ++i)
    new QTreeWidgetItem(lvStorages, {QString::fromStdString(fOverrideLocations->GetName(i)),
                                     QString::fromStdString(fOverrideLocations->GetValueFromIndex(i))});
}

void TBaseDBConfigForm::EditStorage(int iRow) {
  // While a retrieval runs, fStorages is already empty but the old rows still show, so a row could
  // be matched to the wrong entry; a busy form therefore ignores the double-click.
  if (fBusy || iRow < 0 || iRow >= lvStorages->topLevelItemCount()) return;
  TRef<IPersistentObject> storage;
  if (!fStorages.empty()) {
    if (iRow >= static_cast<int>(fStorages.size())) return;
    storage = fStorages[static_cast<size_t>(iRow)];
  } else {
    // Without fetched storages only the number is known, so the dialog gets an object that has
    // just "_id".
    storage = MakeRef<TPersistentObject>();
    storage->SetString("_id", fOverrideLocations->GetName(iRow));
  }
  const std::string id = storage->FindString("_id", "");
  std::unique_ptr<TDBDBStorageOverrideEditForm> form(
      MakeForm<TDBDBStorageOverrideEditForm>(this, storage, fInstance));
  form->SetOverrideLocation(EntryOf(fOverrideLocations, id));
  form->SetBackupLocation(EntryOf(fBackupLocations, id));
  if (RunDBDialog(form.get()) != QDialog::Accepted) return;
  // Both lists are keyed by the storage's ID, never by its name or row. In the fallback view,
  // clearing a redirection deletes the entry and with it the row.
  SetEntry(fOverrideLocations, id, form->GetOverrideLocation());
  SetEntry(fBackupLocations, id, form->GetBackupLocation());
  FillStorageList();
}

// Reads the controls on the GUI thread through CreateFormBackend, then has the maker and the
// request run as one piece of work while events go on. Callers may use the form's members after
// true; *oReply is set only then.
bool TBaseDBConfigForm::Request(const std::string& iMethod, const std::string& iURL, const std::string& iStation,
                                const TRef<IPersistentStorage>& iUpload, TRef<IPersistentStorage>* oReply) {
  if (fBusy) return false;
  TBackendMaker maker;
  // Done before fBusy is set, so an exception while reading the fields is reported and leaves the
  // form free for the next request.
  if (!RunGuarded([&] { maker = CreateFormBackend(); }, this)) return false;

  // Events handled during the wait can destroy the form. The QPointer turns null then, and it is a
  // local, so it can still be tested.
  QPointer<TBaseDBConfigForm> self(this);
  // Set before the wait, because a button press can arrive during it and must find the form busy.
  fBusy = true;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  TRef<IPersistentStorage> reply;
  std::exception_ptr error;
  try {
    WaitForWork([&] {
      // The back end lives only for this request; the reply is kept outside the work.
      TRef<IDBBackend> backend = maker();
      reply = backend->ProcessRequest(iMethod, iURL, iStation, ulAdmin, nullptr, iUpload, nullptr, nullptr);
    });
  } catch (...) {
    // Kept instead of shown here, so that the cursor is restored and the form checked before any
    // message opens.
    error = std::current_exception();
  }
  // Override cursors stack for the whole application, so this one has to be taken off on every
  // path, even when the form is gone.
  QApplication::restoreOverrideCursor();
  // Gone or closed meanwhile: the result is for nobody.
  if (!self) return false;
  // Cleared before the test for a closed form; otherwise a form shown again later would stay busy
  // for good.
  fBusy = false;
  if (fClosed) return false;
  if (error) {
    // Thrown again inside RunGuarded, so errors of the work are shown the same way as those of
    // CreateFormBackend.
    RunGuarded([&] { std::rethrow_exception(error); }, this);
    return false;
  }
  if (oReply) *oReply = reply;
  return true;
}

// QDialog ends accept and reject here alike, so one override notices both. The flag makes a
// Request still waiting drop its result and its error.
void TBaseDBConfigForm::done(int iResult) {
  fClosed = true;
  TBaseDatabaseConfigForm::done(iResult);
}

// A form shown again accepts replies again; with the flag left set, each Request would run and
// then answer false.
void TBaseDBConfigForm::showEvent(QShowEvent* iEvent) {
  fClosed = false;
  TBaseDatabaseConfigForm::showEvent(iEvent);
}

}  // namespace tarvok::gui
