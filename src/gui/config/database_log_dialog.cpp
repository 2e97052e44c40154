// The dialog of the database logging target.
#include "gui/config/database_log_dialog.h"

#include <QVBoxLayout>

#include "classes/factory.h"
#include "platform/translate.h"

namespace tarvok::gui {

namespace {

// The text is shown as it stands, without translation, since it is a literal connection string.
// iGroup must already have a layout; labels are appended, so the order of the calls is the order
// on screen.
QLabel* AddExample(QWidget* iGroup, const char* iText, const char* iName) {
  auto* label = new QLabel(QString::fromUtf8(iText), iGroup);
  label->setObjectName(iName);
  // So that the example can be copied into the edit below.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  iGroup->layout()->addWidget(label);
  return label;
}

}  // namespace

// Only lays out the controls. No value is loaded or saved in this class: each edit is made by the
// base class's AddLinkedEdit, which gets the name it is linked under ("URL", "StartStatement",
// "StopStatement").
TDatabaseLogInterfaceConfigForm::TDatabaseLogInterfaceConfigForm(QWidget* iOwner, void* iData,
                                                                 const TRef<IInterface>& iObject,
                                                                 const TRef<IInstanceData>& iInstance)
    : TBaseLogInterfaceConfigForm(iOwner, iData, iObject, iInstance) {
  tsGeneral = AddPage("General", 0);
  pcMain->setCurrentWidget(tsGeneral);

  gbURL = AddGroup(tsGeneral, "Database Connection String", "gbURL");
  lblExamples = new QLabel(QString::fromUtf8(Tr("Examples:")), gbURL);
  lblExamples->setObjectName("lblExamples");
  gbURL->layout()->addWidget(lblExamples);
  lblExampleSQLite = AddExample(gbURL, "DriverID=SQLite;Database=/var/lib/tarvok/logging.db", "lblExampleSQLite");
  lblExamplePG = AddExample(gbURL, "DriverID=PG;Server=db;Database=radio;User_Name=tarvok;Password=secret",
                            "lblExamplePG");
  edtURL = AddLinkedEdit(gbURL, "edtURL", "URL");

  gbStartStatement = AddGroup(tsGeneral, "SQL Statement on Item Start", "gbStartStatement");
  edtStartStatement = AddLinkedEdit(gbStartStatement, "edtStartStatement", "StartStatement");
  gbStopStatement = AddGroup(tsGeneral, "SQL Statement on Item Stop", "gbStopStatement");
  edtStopStatement = AddLinkedEdit(gbStopStatement, "edtStopStatement", "StopStatement");
  // addStretch belongs to the box layouts and not to QLayout, so the cast needs the page to have a
  // QVBoxLayout. The stretch comes last and keeps the groups at the top.
  static_cast<QVBoxLayout*>(tsGeneral->layout())->addStretch(1);
}

void RegisterDatabaseLogForms(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TDatabaseLogInterfaceConfigForm>(), 0);
}

}  // namespace tarvok::gui
