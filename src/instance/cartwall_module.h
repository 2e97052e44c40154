// The cartwall module: its own cartwall, the cartwall's output slots in the device assignment, the
// trigger class, and the cartwall's remote commands.
//
//   TRef<ICartwallModule> module = FindModule<ICartwallModule>(instance, false);
//   module->GetCartwallControl()->GetPlayerCount();   // the grid of section "Cartwall"
//
// Its cartwall is not the playback engine's, which makes one of its own.
#pragma once

#include "services/module.h"

namespace tarvok {

class ICartwallControl;

class ICartwallModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{EBD60199-C060-43D0-8C94-2AB842B47C70}");
  // Null before Initialize and after Finalize.
  virtual TRef<ICartwallControl> GetCartwallControl() = 0;
};

class TCartwallModule : public TBaseModule, public virtual ICartwallModule {
 public:
  using TBaseModule::TBaseModule;
  ~TCartwallModule() override;
  std::string GetDescription() override;
  // The module's cartwall, the output slots for its grid, the trigger class, then what the GUI adds
  // for this module (the cart and trigger dialogs).
  void Initialize() override;
  void Finalize() override;
  // The mode commands and "CARTWALL NEXT"; the numbered forms come with the instance's list.
  TRef<IStrings> GetCommandList() override;
  TRef<ICartwallControl> GetCartwallControl() override;

 private:
  TRef<ICartwallControl> fCartwallControl;
};

}  // namespace tarvok
