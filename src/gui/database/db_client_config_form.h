// The configuration dialog of a database server's client connection: the server's address in group
// "Database Server" on the "Connection" page, beside what every music database connection has.
// The database client module registers it (InstallDBClientConfigForm).
//
//   The port field takes decimal text; a text that is no number keeps the port the connection had.
#pragma once

#include "gui/database/db_config_forms.h"

class QCheckBox;

namespace tarvok::gui {

class TDBClientDatabaseConfigForm : public TBaseDBConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDBClientDatabaseConfigForm, ClassIDAttribute("DBClientDatabaseConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseDBConfigForm, IDBClientDatabase)

 public:
  TDBClientDatabaseConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                              const TRef<IInstanceData>& iInstance);

  QGroupBox* gbServer;
  QLineEdit* edHost;
  QLineEdit* edPort;
  QCheckBox* cbUseSSL;

 protected:
  // A client back end on "https://host:port/db" when "Use SSL/HTTPS" is ticked, else "http://...",
  // with the host and port fields as typed and the login of the form.
  TBackendMaker CreateFormBackend() override;
  void DoLoad() override;
  void DoSave() override;
};

// Registers the dialog for the module "DBClient".
void InstallDBClientConfigForm();

}  // namespace tarvok::gui
