// The database server client's module.
#include "instance/db_client_module.h"

#include "classes/factory.h"
#include "classes/factory_class.h"
#include "musicdb/db_client_connection.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/database.h"

namespace tarvok {

// Names the client module and, on Initialize, registers TDBClientDatabase as a class for
// IDatabase, after the base class has initialized and before the registrations under this module's
// ID are run.
std::string TDBClientModule::GetDescription() { return Format(Tr("%s (Internet Client)"), "BRENLO DB"); }

void TDBClientModule::Initialize() {
  TBaseModule::Initialize();
  IFactory* factory = Factory();
  factory->RegisterClass(IDatabase::IID, CreateAdapter<TDBClientDatabase>(), 0);
  RunModuleRegistrations(GetID(), *factory);
}

}  // namespace tarvok
