// The server database dialogs: server parameters, setup login, initial setup and security roles.
#include "gui/database/server_db_config_forms.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "classes/configuration.h"
#include "db/sql_connection.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "musicdb/db_roles.h"
#include "musicdb/mssql_db_backend.h"
#include "musicdb/postgresql_db_backend.h"
#include "musicdb/schema_setup.h"
#include "musicdb/server_db_connection.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Edits the connection to a database server and runs the actions that prepare the database:
// initial setup, login test, reading the ID, roles and permissions. A concrete dialog binds its
// dialect, connection opener and backend factory in its constructor. Each action then gets a
// connection maker, which has copied the edits' texts on the GUI thread, and the maker opens the
// connection on a worker. Host and database are kept in the connection object, while the setup
// login goes to the preferences in a section named after the database ID, so the ID edit must be
// filled before that section is formed.
constexpr const char* kPreferences = "preferences";

std::string SetupSection(const QString& iDatabaseID) { return Format("DBSetup %s", iDatabaseID.toStdString().c_str()); }

QLineEdit* AddEdit(QFormLayout* iLayout, QWidget* iParent, const char* iLabel, const char* iName) {
  auto* edit = new QLineEdit(iParent);
  edit->setObjectName(iName);
  iLayout->addRow(TrQ(iLabel), edit);
  return edit;
}

QCheckBox* AddCheck(QWidget* iParent, const char* iCaption, const char* iName) {
  auto* check = new QCheckBox(TrQ(iCaption), iParent);
  check->setObjectName(iName);
  iParent->layout()->addWidget(check);
  return check;
}

// Nests the label and field rows in the group's vertical layout, so that buttons and check boxes
// added later line up below them. The group must have a QVBoxLayout, because the cast does not
// check it.
QFormLayout* AddForm(QGroupBox* iGroup) {
  auto* form = new QFormLayout();
  static_cast<QVBoxLayout*>(iGroup->layout())->addLayout(form);
  return form;
}

// One instantiation per backend class gives plain functions of the same signature, whose address
// BindDialect can keep in fBackend.
template <class TBackend>
TRef<IDBBackend> MakeBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection) {
  return TRef<IDBBackend>(MakeRef<TBackend>(iInstance, iConnection, TDBBackendOptions{}).Get());
}

}  // namespace

// ---- TDBProConfigForm ---------------------------------------------------------------------------

TRef<IConfiguration> TDBProConfigForm::Preferences() const {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// The concrete dialog calls BindDialect only after this constructor has finished, so nothing in
// here may use fDialect, fOpen or fBackend.
TDBProConfigForm::TDBProConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                   const TRef<IInstanceData>& iInstance)
    : TBaseLocalDBConfigForm(iOwner, iData, iObject, iInstance) {
  gbServer = new QGroupBox(TrQ("Server Parameters"), tsConnection);
  gbServer->setObjectName("gbServer");
  new QVBoxLayout(gbServer);
  static_cast<QVBoxLayout*>(tsConnection->layout())->insertWidget(0, gbServer);
  QFormLayout* server = AddForm(gbServer);
  edHost = AddEdit(server, gbServer, "Host name:", "edHost");
  edDatabase = AddEdit(server, gbServer, "Database:", "edDatabase");

  // The index is taken before the pages are inserted. With "Upgrade" at 1, "Setup" takes 1 and
  // "Security" 2, which moves "Upgrade" to 3.
  const int before = pcMain->indexOf(tsUpgrade);
  tsSetup = AddPage("Setup", "tsSetup", before);
  gbInitialSetup = AddGroup(tsSetup, "Initial Setup", "gbInitialSetup");
  AddPageText(gbInitialSetup,
              "Before you can use the database, it must be populated with the required table structures. Press the "
              "button below to do this now.");
  btnInitialSetup = AddPageButton(gbInitialSetup, "Perform Initial Setup", "btnInitialSetup");
  gbSetupLogin = AddGroup(tsSetup, "Setup Login", "gbSetupLogin");
  QFormLayout* login = AddForm(gbSetupLogin);
  edSetupUser = AddEdit(login, gbSetupLogin, "User:", "edSetupUser");
  edSetupPassword = AddEdit(login, gbSetupLogin, "Password:", "edSetupPassword");
  edSetupPassword->setEchoMode(QLineEdit::Password);
  edSetupPassword->setStyleSheet("lineedit-password-character: 42");
  btnTestSetupLogin = AddPageButton(gbSetupLogin, "Test login", "btnTestSetupLogin");
  cbSavePassword = AddCheck(gbSetupLogin, "Save password", "cbSavePassword");
  cbUseDefaultLogin = AddCheck(gbSetupLogin, "Use default login data", "cbUseDefaultLogin");
  // Ticked before the toggled signal is connected, so no handler runs for it; the call at the end
  // of the constructor sets the enabled state instead.
  cbUseDefaultLogin->setChecked(true);
  static_cast<QVBoxLayout*>(tsSetup->layout())->addStretch(1);

  tsSecurity = AddPage("Security", "tsSecurity", before + 1);
  gbRoles = AddGroup(tsSecurity, "Security Roles", "gbRoles");
  AddPageText(gbRoles,
              "In order to enable the security features, a number of group roles must be created. The account used "
              "for the setup login must be a superuser account or have role creation privileges.");
  btnCreateRoles = AddPageButton(gbRoles, "Create/Upgrade Security Roles", "btnCreateRoles");
  gbPermissions = AddGroup(tsSecurity, "Role Permissions", "gbPermissions");
  AddPageText(gbPermissions,
              "Click the button below to set or update the table permissions for the security roles. This must be "
              "done after the initial setup as well as after every schema upgrade.");
  btnSetPermissions = AddPageButton(gbPermissions, "Set/Update Role Permissions", "btnSetPermissions");
  static_cast<QVBoxLayout*>(tsSecurity->layout())->addStretch(1);

  connect(btnInitialSetup, &QPushButton::clicked, this, [this] { InitialSetup(); });
  connect(btnTestSetupLogin, &QPushButton::clicked, this, [this] { TestSetupLogin(); });
  connect(btnCreateRoles, &QPushButton::clicked, this, [this] { CreateRoles(); });
  connect(btnSetPermissions, &QPushButton::clicked, this, [this] { SetPermissions(); });
  connect(cbUseDefaultLogin, &QCheckBox::toggled, this, [this] { UseDefaultLoginChanged(); });
  UseDefaultLoginChanged();
}

int TDBProConfigForm::SupportsObject(const TRef<IInterface>& iObject) {
  return dynamic_cast<IDBConnectionPro*>(iObject.Get()) ? 2 : 0;
}

// iDialectKey must be one that FindDBDialect knows, as the result is used at once. The form keeps
// only a pointer to the dialect, which therefore has to outlive it. The two keys go into fields of
// the base dialog.
void TDBProConfigForm::BindDialect(const char* iDialectKey, TOpenConnection iOpen, TMakeBackend iBackend) {
  fDialect = FindDBDialect(iDialectKey);
  fDialectKey = fDialect->Key;
  fFamilyKey = fDialect->FamilyKey;
  fOpen = iOpen;
  fBackend = iBackend;
}

// Only the enabled state changes; texts typed earlier stay in the edits. Code that needs the setup
// login must therefore test the check box and not whether the edits are empty.
void TDBProConfigForm::UseDefaultLoginChanged() {
  const bool own = !cbUseDefaultLogin->isChecked();
  edSetupUser->setEnabled(own);
  edSetupPassword->setEnabled(own);
  cbSavePassword->setEnabled(own);
}

TBaseLocalDBConfigForm::TConnectionMaker TDBProConfigForm::CreateFormConnection(bool iUseSetupLogin) {
  // Raised here on the GUI thread, before any worker starts, when no dialect has been bound.
  if (!fOpen) throw EMessage(Tr("No database server chosen."));
  // The setup edits count only when the caller asks for them and the box is not ticked. With the
  // box ticked, a setup action logs in with edUser and edPassword.
  const bool setup = iUseSetupLogin && !cbUseDefaultLogin->isChecked();
  // The texts are copied into the maker now, because it runs on a worker that may not read
  // controls. It holds no pointer to the form, so later edits do not change a maker already made.
  return [open = fOpen, host = edHost->text().toStdString(), database = edDatabase->text().toStdString(),
          user = (setup ? edSetupUser : edUser)->text().toStdString(),
          password = (setup ? edSetupPassword : edPassword)->text().toStdString()] {
    return open(host, database, user, password);
  };
}

TBaseDBConfigForm::TBackendMaker TDBProConfigForm::CreateFormBackend() {
  // The backend works with the default login, hence false. The edits are read here, but the
  // connection is opened only when the returned maker is called.
  TConnectionMaker connection = CreateFormConnection(false);
  return [connection, backend = fBackend, instance = fInstance] { return backend(instance, connection()); };
}

void TDBProConfigForm::DoLoad() {
  // The base part comes first, because the preferences section below is formed from the ID edit,
  // which belongs to the base dialog.
  TBaseLocalDBConfigForm::DoLoad();
  TRef<IDBConnectionPro> connection = Supports<IDBConnectionPro>(fObject);
  if (!connection) return;
  edHost->setText(QString::fromStdString(connection->GetHost()));
  edDatabase->setText(QString::fromStdString(connection->GetDatabase()));
  if (TRef<IConfiguration> config = Preferences()) {
    const std::string section = SetupSection(edDatabaseID->text());
    // A database without a stored setting counts as using the default login.
    cbUseDefaultLogin->setChecked(config->ReadOnOff(kPreferences, section, "UseDefaultLogin", true));
    if (!cbUseDefaultLogin->isChecked()) {
      edSetupUser->setText(QString::fromStdString(config->ReadString(kPreferences, section, "SetupUser", "")));
      const std::string password = config->ReadPassword(kPreferences, section, "SetupPassword", "");
      edSetupPassword->setText(QString::fromStdString(password));
      // The state of "Save password" is not stored itself: it follows from whether a password was
      // found, so one saved as empty loads with the box unticked.
      cbSavePassword->setChecked(!password.empty());
    }
  }
  // setChecked emits toggled only on a change, so the enabled state is brought in line explicitly.
  UseDefaultLoginChanged();
}

void TDBProConfigForm::DoSave() {
  TBaseLocalDBConfigForm::DoSave();
  TRef<IDBConnectionPro> connection = Supports<IDBConnectionPro>(fObject);
  if (!connection) return;
  connection->SetHost(edHost->text().toStdString());
  connection->SetDatabase(edDatabase->text().toStdString());
  TRef<IConfiguration> config = Preferences();
  if (!config) return;
  // The section follows the ID as it stands at saving, so an ID retrieved in this session decides
  // where the login goes.
  const std::string section = SetupSection(edDatabaseID->text());
  const bool useDefault = cbUseDefaultLogin->isChecked();
  config->WriteOnOff(kPreferences, section, "UseDefaultLogin", useDefault);
  // Going back to the default login overwrites the stored user with an empty text, and the
  // password below likewise.
  config->WriteString(kPreferences, section, "SetupUser", useDefault ? "" : edSetupUser->text().toStdString());
  // Without the tick an empty text is written instead of nothing, so that a password saved earlier
  // does not stay in the preferences.
  if (!useDefault && cbSavePassword->isChecked())
    config->WritePassword(kPreferences, section, "SetupPassword", edSetupPassword->text().toStdString());
  else
    config->WriteString(kPreferences, section, "SetupPassword", "");
  config->Flush();
}

void TDBProConfigForm::CanSave(bool& ioAllowed) {
  TBaseLocalDBConfigForm::CanSave(ioAllowed);
  // During a database action, or once the ID is known, the base's answer stands.
  if (Working() || Busy() || !edDatabaseID->text().isEmpty()) return;
  // The answer is the button's index. Yes (0) allows saving only if the ID could be read, No (1)
  // saves with an empty ID, and any other value keeps the dialog open. This replaces what the base
  // answered.
  const int answer =
      MessageDialogEx(Tr("Database ID has not yet been retrieved. Do you want to retrieve it now?"),
                      TMsgDlgType::Confirmation, Tr("Confirmation"), 2, 0, {Tr("Yes"), Tr("No"), Tr("Cancel")}, this);
  if (answer == 0)
    ioAllowed = RetrieveDatabaseID();
  else
    ioAllowed = answer == 1;
}

void TDBProConfigForm::InitialSetup() {
  TConnectionMaker maker;
  // SetupConnection has already shown the reason when it answers false, so this and the other
  // actions just return.
  if (!SetupConnection(maker)) return;
  PerformInitialSetup(maker);
}

void TDBProConfigForm::TestSetupLogin() {
  TConnectionMaker maker;
  if (!SetupConnection(maker)) return;
  // Opening the connection is the whole test: the maker raises when the login fails, and the
  // connection it returns is dropped at once.
  if (RunWork([&] { maker(); })) ShowInformation(Tr("Setup login OK."));
}

bool TDBProConfigForm::RetrieveDatabaseID() {
  TConnectionMaker maker;
  if (!SetupConnection(maker)) return false;
  std::string id;
  // The worker only fills the local text. The edit is set afterwards on the GUI thread, and a
  // failed read leaves its former content.
  if (!RunWork([&] { id = ReadDatabaseID(maker()); })) return false;
  edDatabaseID->setText(QString::fromStdString(id));
  ShowInformation(Tr("Database ID retrieved successfully."));
  return true;
}

void TDBProConfigForm::CreateRoles() {
  TConnectionMaker maker;
  if (!SetupConnection(maker)) return;
  if (!fDialect) return;
  // The worker gets the dialect itself and does not reach through the form's field.
  const TDBDialect& dialect = *fDialect;
  std::string report;
  if (RunWork([&] { report = CreateSecurityRoles(maker(), dialect); })) ShowInformation(report);
}

void TDBProConfigForm::SetPermissions() {
  TConnectionMaker maker;
  if (!SetupConnection(maker)) return;
  if (!fDialect) return;
  const TDBDialect& dialect = *fDialect;
  if (RunWork([&] { SetRolePermissions(maker(), dialect); })) ShowInformation(Tr("Role permissions set successfully."));
}

void TDBProConfigForm::AfterUpgrade() {
  ShowInformation(Tr("If you are using the multi-user security features, remember to update the role permissions."));
}

// ---- the two servers ----------------------------------------------------------------------------

TDBProPGConfigForm::TDBProPGConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                       const TRef<IInstanceData>& iInstance)
    : TDBProConfigForm(iOwner, iData, iObject, iInstance) {
  // Bound in the constructor, so the opener and the backend factory are in place before anything
  // is loaded or connected.
  BindDialect("pro_pg", &TDBConnectionProPG::CreateConnection, &MakeBackend<TPostgreSQLDBBackend>);
}

int TDBProPGConfigForm::SupportsObject(const TRef<IInterface>& iObject) {
  return dynamic_cast<IDBConnectionProPG*>(iObject.Get()) ? 3 : 0;
}

TDBProMSSQLConfigForm::TDBProMSSQLConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                             const TRef<IInstanceData>& iInstance)
    : TDBProConfigForm(iOwner, iData, iObject, iInstance) {
  BindDialect("pro_mssql", &TDBConnectionProMSSQL::CreateConnection, &MakeBackend<TMSSQLDBBackend>);
  // Empty edits reach the connection opener as empty texts; the title tells the user what that
  // means for this server.
  gbDefaultLogin->setTitle(TrQ("Default Login (leave empty to use Windows authentication)"));
}

int TDBProMSSQLConfigForm::SupportsObject(const TRef<IInterface>& iObject) {
  return dynamic_cast<IDBConnectionProMSSQL*>(iObject.Get()) ? 3 : 0;
}

}  // namespace tarvok::gui
