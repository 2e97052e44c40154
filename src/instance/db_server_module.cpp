// The database server's module.
#include "instance/db_server_module.h"

#include "classes/factory.h"
#include "dbserver/db_server_slot.h"
#include "dbserver/db_server_user.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok {

// Builds the server module's description from the shared product name and, on Initialize,
// registers the user and slot classes, each under its own interface, before the registrations
// under the module's ID are run.
std::string TDBServerModule::GetDescription() { return Format(Tr("%s Internet Server"), kDBProductName); }

void TDBServerModule::Initialize() {
  TBaseModule::Initialize();
  IFactory* factory = Factory();
  factory->RegisterClass(IDBServerUser::IID, CreateAdapter<TDBServerUser>(), 0);
  factory->RegisterClass(IDBServerSlot::IID, CreateAdapter<TDBServerSlot>(), 0);
  RunModuleRegistrations(GetID(), *factory);
}

}  // namespace tarvok
