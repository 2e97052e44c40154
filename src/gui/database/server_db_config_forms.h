// The configuration dialogs of a music database on a PostgreSQL or MS SQL server: TDBProConfigForm
// with the server parameters, the setup login kept per database ID in the preferences ("DBSetup
// %s"), the initial setup and the security roles; TDBProPGConfigForm and TDBProMSSQLConfigForm bind
// it to one server.
//
// The setup login's password is kept readable ("base64:") only when "Save password" is ticked,
// because it must be sent to the server; the preferences file has mode 0600, and the password
// reaches neither a log, an error text nor any control but its masked edit.
#pragma once

#include <string>

#include "gui/database/local_db_config_forms.h"

class QCheckBox;

namespace tarvok {
class IConfiguration;
class IDBBackend;
class ISQLConnection;
struct TDBDialect;
}  // namespace tarvok

namespace tarvok::gui {

class TDBProConfigForm : public TBaseLocalDBConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDBProConfigForm, ClassIDAttribute("DBProConfigForm"))

 public:
  TDBProConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                   const TRef<IInstanceData>& iInstance);
  // 2 for a server connection, else 0.
  static int SupportsObject(const TRef<IInterface>& iObject);

  // "Perform Initial Setup" with the setup login.
  void InitialSetup();
  // "Test login" of the setup login: "Setup login OK." or the error.
  void TestSetupLogin();
  // The database ID read with the setup login into its edit; "Database ID retrieved successfully.".
  bool RetrieveDatabaseID();
  // "Create/Upgrade Security Roles": the report of each role.
  void CreateRoles();
  // "Set/Update Role Permissions".
  void SetPermissions();

  QGroupBox* gbServer;
  QLineEdit* edHost;
  QLineEdit* edDatabase;
  QWidget* tsSetup;
  QGroupBox* gbInitialSetup;
  QPushButton* btnInitialSetup;
  QGroupBox* gbSetupLogin;
  QLineEdit* edSetupUser;
  QLineEdit* edSetupPassword;
  QPushButton* btnTestSetupLogin;
  QCheckBox* cbSavePassword;
  QCheckBox* cbUseDefaultLogin;
  QWidget* tsSecurity;
  QGroupBox* gbRoles;
  QPushButton* btnCreateRoles;
  QGroupBox* gbPermissions;
  QPushButton* btnSetPermissions;

 protected:
  using TOpenConnection = TRef<ISQLConnection> (*)(const std::string& iHost, const std::string& iDatabase,
                                                   const std::string& iUser, const std::string& iPassword);
  using TMakeBackend = TRef<IDBBackend> (*)(const TRef<IInstanceData>& iInstance,
                                           const TRef<ISQLConnection>& iConnection);
  // What the concrete dialog binds, before anything is loaded.
  void BindDialect(const char* iDialectKey, TOpenConnection iOpen, TMakeBackend iBackend);

  // Host and database of the edits; the setup login when asked and "Use default login data" is not
  // ticked, else the default login.
  TConnectionMaker CreateFormConnection(bool iUseSetupLogin) override;
  TBackendMaker CreateFormBackend() override;
  // The reminder about the role permissions.
  void AfterUpgrade() override;
  void DoLoad() override;
  void DoSave() override;
  // After the connection dialog's question, a second one while the ID is still empty, which decides.
  void CanSave(bool& ioAllowed) override;

 private:
  void UseDefaultLoginChanged();
  TRef<IConfiguration> Preferences() const;
  const TDBDialect* fDialect = nullptr;
  TOpenConnection fOpen = nullptr;
  TMakeBackend fBackend = nullptr;
};

class TDBProPGConfigForm : public TDBProConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDBProPGConfigForm, ClassIDAttribute("DBProPGConfigForm"))

 public:
  TDBProPGConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                     const TRef<IInstanceData>& iInstance);
  // 3 for a PostgreSQL connection, else 0.
  static int SupportsObject(const TRef<IInterface>& iObject);
};

class TDBProMSSQLConfigForm : public TDBProConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDBProMSSQLConfigForm, ClassIDAttribute("DBProMSSQLConfigForm"))

 public:
  TDBProMSSQLConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                        const TRef<IInstanceData>& iInstance);
  // 3 for an MS SQL connection, else 0.
  static int SupportsObject(const TRef<IInterface>& iObject);
};

}  // namespace tarvok::gui
