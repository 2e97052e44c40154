// The module of the item sources without a database server.
#include "instance/misc_databases_module.h"

#include "classes/factory.h"
#include "platform/translate.h"
#include "scheduler/itunes_database.h"
#include "scheduler/on_the_fly_database.h"

namespace tarvok {

std::string TMiscDatabasesModule::GetDescription() { return Tr("Miscellaneous Database Connections"); }

void TMiscDatabasesModule::Initialize() {
  IFactory* factory = Factory();
  factory->RegisterClass(IDatabase::IID, CreateAdapter<TOnTheFlyDatabase>(), 0);
  factory->RegisterClass(IDatabase::IID, CreateAdapter<TiTunesDatabase>(), 0);
  RunModuleRegistrations(GetID(), *factory);
}

}  // namespace tarvok
