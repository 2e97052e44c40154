// The start-up choice and connection of the music database.
#include "gui/database/select_database.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include <exception>
#include <memory>
#include <vector>

#include "classes/log_hooks.h"
#include "gui/base/gui_application.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/png_store.h"
#include "gui/database/db_config_dialogs.h"
#include "musicdb/server_db_connection.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Picks one of the instance's databases and connects it before handing it to the caller. The
// enabled databases that pass the filter are collected first; a single one that needs no login is
// connected directly, otherwise the login dialog runs in a loop until a connect succeeds or the
// user cancels. Both ways use one helper that connects on a worker and turns an exception into a
// text, so an empty text means success. The output connection is cleared at the start and set only
// after such a success.
void ShowError(const std::string& iText) {
  MessageDialogEx(iText, TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")});
}

// Connects on a worker while the GUI thread goes on; the error text, empty on success.
std::string Connect(const TRef<IDatabase>& iDatabase, const TRef<IDBConnectionPro>& iServer,
                    const std::string& iUser, const std::string& iPassword) {
  try {
    WaitForWork([&] {
      // A null iServer selects the plain activation, which ignores user and password; the path
      // without a dialog relies on that and passes them empty.
      if (iServer)
        iServer->ConnectWithLogin(iUser, iPassword);
      else
        iDatabase->SetActiveSync();
    });
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

void SetLoginIcon(QWidget* iForm) {
  // The icon is only decoration: an EMessage from loading it is logged and the dialog opens
  // without it.
  try {
    iForm->setWindowIcon(QIcon(QPixmap::fromImage(PNGStore()->GetPNG("mainicon_02"))));
  } catch (const EMessage& e) {
    SystemLog(lcDebug, Format("Database Login: no window icon: %s", e.what()));
  }
}

}  // namespace

bool SelectAndConnectDatabase(const TRef<IInstanceData>& iInstance,
                              const std::function<bool(const TRef<IDatabase>&)>& iSupports, int iOption,
                              TRef<IDBConnection>& oConnection) {
  oConnection = nullptr;
  std::vector<TRef<IDatabase>> databases;
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  if (TRef<IDatabaseList> list = instance ? instance->GetDatabases() : nullptr) {
    for (int i = 0; i < list->GetCount(); ++i) {
      TRef<IDatabase> database = list->GetItem(i);
      // The caller's filter is asked last, so it sees only enabled, non-null music databases.
      if (database && database->GetEnabled() && Supports<IDBConnection>(database) && iSupports(database))
        databases.push_back(database);
    }
  }
  if (databases.empty()) {
    ShowError(Tr("No database connections found."));
    return false;
  }

  const auto failed = [](const std::string& iError) {
    ShowError(Format(Tr("Connection to database failed: %s"), iError.c_str()));
  };
  TRef<IDBConnection> first = Supports<IDBConnection>(databases.front());
  // The range is tested before the cast, so a negative number or kCount itself also counts as not
  // set.
  const bool optionSet = iOption >= 0 && iOption < static_cast<int>(TDBOptions::kCount) &&
                         first->GetOptions().Contains(static_cast<TDBOption>(iOption));
  if (databases.size() == 1 && !optionSet) {
    const std::string error = Connect(databases.front(), nullptr, {}, {});
    if (!error.empty()) {
      failed(error);
      return false;
    }
    oConnection = first;
    return true;
  }

  // Without a display nobody can correct a failed login: the dialog is answered once.
  const bool unattended =
      !ModalDialogHookSet() && QGuiApplication::platformName() == QLatin1String("offscreen");
  // The form is created outside the loop, so a failed attempt shows the same form again.
  std::unique_ptr<TDBLoginForm> form(MakeForm<TDBLoginForm>(nullptr, databases, iInstance));
  SetLoginIcon(form.get());
  for (;;) {
    if (RunDBDialog(form.get()) != QDialog::Accepted) return false;
    const int index = form->GetSelectedIndex();
    // Without a valid selection there is nothing to connect, and the dialog comes back.
    if (index < 0 || index >= static_cast<int>(databases.size())) continue;
    const TRef<IDatabase>& chosen = databases[static_cast<size_t>(index)];
    TRef<IDBConnectionPro> server = Supports<IDBConnectionPro>(chosen);
    const std::string error = Connect(chosen, server, form->GetUser(), form->GetPassword());
    if (error.empty()) {
      oConnection = Supports<IDBConnection>(chosen);
      return true;
    }
    failed(error);
    if (unattended) return false;
  }
}

}  // namespace tarvok::gui
