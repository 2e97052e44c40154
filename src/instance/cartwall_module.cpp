// The cartwall module's start and end, and its commands.
#include "instance/cartwall_module.h"

#include "classes/factory.h"
#include "engine/cartwall/cartwall_control.h"
#include "engine/cartwall/cartwall_triggers.h"
#include "instance/modules.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok {

TCartwallModule::~TCartwallModule() = default;

std::string TCartwallModule::GetDescription() { return Tr("Cartwall"); }

void TCartwallModule::Initialize() {
  TBaseModule::Initialize();
  // Kept as the concrete class, because the player count is asked of it below, while the field
  // holds it by its interface.
  TRef<TCartwallControl> cartwall = MakeRef<TCartwallControl>(fInstance);
  SetValue(fCartwallControl, TRef<ICartwallControl>(cartwall.Get()));
  // Without an instance or a device configuration the device nodes are left out, and the module
  // starts all the same.
  if (const TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(fInstance))
    if (const TRef<IAudioDeviceConfig> devices = tarvok->GetDeviceConfig())
      AddCartwallDeviceNodes(*devices, cartwall->GetPlayerCount());
  IFactory* factory = Factory();
  factory->RegisterClass(ICartwallTrigger::IID, CreateAdapter<TCartwallTrigger>(), 0);
  RunModuleRegistrations(GetID(), *factory);
}

void TCartwallModule::Finalize() {
  // The cartwall goes outside the module's lock: its pages take their own on the way out.
  TRef<ICartwallControl> cartwall;
  BeginUpdate();
  // Moving leaves the field null, so the module no longer refers to the cartwall before its
  // release begins.
  cartwall = std::move(fCartwallControl);
  EndUpdate();
  // Released before the base class finalizes, so that the pages close while the module's base is
  // still up. A caller that still holds a reference from GetCartwallControl keeps the object alive
  // beyond this point.
  cartwall = nullptr;
  TBaseModule::Finalize();
}

TRef<ICartwallControl> TCartwallModule::GetCartwallControl() { return GetValue(fCartwallControl); }

TRef<IStrings> TCartwallModule::GetCommandList() {
  return NewStrings({"CARTWALL MODE ON AIR", "CARTWALL MODE OFF AIR", "CARTWALL MODE PFL",
                     "CARTWALL MODE PFL IF OFF AIR", "CARTWALL MODE OFF AIR IF PFL", "CARTWALL NEXT"});
}

}  // namespace tarvok
