// The database server client's configuration dialog.
#include "gui/database/db_client_config_form.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "classes/factory.h"
#include "gui/base/translated_text.h"
#include "musicdb/db_client_connection.h"
#include "musicdb/db_server_protocol.h"
#include "platform/strformat.h"
#include "services/module.h"

namespace tarvok::gui {

// Adds host, port and SSL fields to the shared connection dialog and carries them between the
// screen and the edited IDBClientDatabase. The constructor builds the group and moves it to the
// top of the connection page, so the fields exist before any load or save. DoLoad and DoSave run
// the base step first, then copy the three values if the object supports the interface.
// CreateFormBackend works from the fields on screen instead, so edits that are not yet saved
// count.
TDBClientDatabaseConfigForm::TDBClientDatabaseConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseDBConfigForm(iOwner, iData, iObject, iInstance) {
  gbServer = AddGroup(tsConnection, "Database Server", "gbServer");
  // Above the default login.
  auto* page = static_cast<QVBoxLayout*>(tsConnection->layout());
  page->removeWidget(gbServer);
  page->insertWidget(0, gbServer);
  auto* rows = new QFormLayout();
  static_cast<QVBoxLayout*>(gbServer->layout())->addLayout(rows);
  edHost = new QLineEdit(gbServer);
  edHost->setObjectName("edHost");
  rows->addRow(TrQ("Host name or IP:"), edHost);
  edPort = new QLineEdit(gbServer);
  edPort->setObjectName("edPort");
  rows->addRow(TrQ("Port:"), edPort);
  cbUseSSL = new QCheckBox(TrQ("Use SSL/HTTPS"), gbServer);
  cbUseSSL->setObjectName("cbUseSSL");
  gbServer->layout()->addWidget(cbUseSSL);
}

void TDBClientDatabaseConfigForm::DoLoad() {
  TBaseDBConfigForm::DoLoad();
  // An object without this interface leaves the three fields as they were; the base part is loaded
  // by then.
  TRef<IDBClientDatabase> client = Supports<IDBClientDatabase>(fObject);
  if (!client) return;
  edHost->setText(QString::fromStdString(client->GetHost()));
  edPort->setText(QString::number(client->GetPort()));
  cbUseSSL->setChecked(client->GetUseSSL());
}

void TDBClientDatabaseConfigForm::DoSave() {
  TBaseDBConfigForm::DoSave();
  TRef<IDBClientDatabase> client = Supports<IDBClientDatabase>(fObject);
  if (!client) return;
  client->SetHost(edHost->text().toStdString());
  bool isNumber = false;
  // " 8080 " is trimmed and stored as 8080; "80a" clears isNumber, so SetPort is skipped while
  // host and SSL are still written.
  const int port = edPort->text().trimmed().toInt(&isNumber);
  if (isNumber) client->SetPort(port);
  client->SetUseSSL(cbUseSSL->isChecked());
}

TBaseDBConfigForm::TBackendMaker TDBClientDatabaseConfigForm::CreateFormBackend() {
  // The widgets are read now, not in the returned maker, which holds plain copies and needs no
  // field when it runs.
  const std::string host = edHost->text().toStdString();
  const std::string portText = edPort->text().toStdString();
  const bool tls = cbUseSSL->isChecked();
  bool isNumber = false;
  const int port = edPort->text().toInt(&isNumber);
  // A port that is no number makes an address the request refuses with its own error.
  const std::string url = isNumber ? DBServerBaseURL(host, port, tls)
                                   : Format("%s://%s:%s/db", tls ? "https" : "http", host.c_str(), portText.c_str());
  return [url, user = edUser->text().toStdString(), password = edPassword->text().toStdString(),
          instance = fInstance] {
    return TRef<IDBBackend>(
        MakeRef<TDBClientBackend>(instance, url, user, password, TDBBackendOptions{}, DBClientTransportOf(instance)).Get());
  };
}

namespace {
void RegisterDBClientConfigForm(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TDBClientDatabaseConfigForm>(), 0);
}
}  // namespace

void InstallDBClientConfigForm() { AddModuleRegistration("DBClient", &RegisterDBClientConfigForm); }

}  // namespace tarvok::gui
