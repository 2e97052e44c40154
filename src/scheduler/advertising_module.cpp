// The advertising module's registrations.
#include "scheduler/advertising_module.h"

#include "classes/factory.h"
#include "classes/factory_class.h"
#include "platform/translate.h"
#include "scheduler/advertising_item.h"

namespace tarvok {

// Names the module and registers its template item. Initialize runs the base class first, then
// registers the item, and last runs the registrations kept under the module's ID.
std::string TDBAdvertisingModule::GetDescription() { return Tr("Advertising/Traffic Scheduling"); }

void TDBAdvertisingModule::Initialize() {
  TBaseModule::Initialize();
  IFactory* factory = Factory();
  factory->RegisterClass(IDBTemplateItem::IID, CreateAdapter<TAdvertisingDBTemplateItem>(), 0);
  RunModuleRegistrations(GetID(), *factory);
}

}  // namespace tarvok
