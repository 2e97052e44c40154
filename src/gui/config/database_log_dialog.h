// The dialog of the database logging target: the connection string, with examples, and the SQL
// statements run at item starts and stops.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "gui/config/log_config_dialogs.h"
#include "instance/database_log.h"

namespace tarvok::gui {

class TDatabaseLogInterfaceConfigForm : public TBaseLogInterfaceConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDatabaseLogInterfaceConfigForm, ClassIDAttribute("DatabaseLogInterfaceConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseLogInterfaceConfigForm, IDatabaseLogInterface)

 public:
  TDatabaseLogInterfaceConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                  const TRef<IInstanceData>& iInstance);

  QWidget* tsGeneral;
  QGroupBox* gbURL;
  QLabel* lblExamples;
  QLabel* lblExampleSQLite;
  QLabel* lblExamplePG;
  QLineEdit* edtURL;
  QGroupBox* gbStartStatement;
  QLineEdit* edtStartStatement;
  QGroupBox* gbStopStatement;
  QLineEdit* edtStopStatement;
};

// Registers TDatabaseLogInterfaceConfigForm under IConfigFormAdapter (the SQLDatabases module runs
// it; see InstallLogConfigForms).
void RegisterDatabaseLogForms(IFactory& iFactory);

}  // namespace tarvok::gui
