// The database server's module: the server's account and slot classes, then what the GUI adds for
// it (the account dialog and the "dbserver" mode's main-window class).
//
//   FindModule<IDBServerModule>(instance, false);   // null when the module is not loaded
#pragma once

#include "services/module.h"

namespace tarvok {

// The product name of the music database, which its modules and its server carry.
inline constexpr const char* kDBProductName = "BRENLO DB";

class IDBServerModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TGUID::Parse("{0E3C58A4-7B61-4F2D-9C85-D6A1F2B43E97}");
};

class TDBServerModule : public TBaseModule, public virtual IDBServerModule {
 public:
  using TBaseModule::TBaseModule;
  // "BRENLO DB Internet Server".
  std::string GetDescription() override;
  // TDBServerUser under IDBServerUser and TDBServerSlot under IDBServerSlot, then the GUI's rows.
  void Initialize() override;
};

}  // namespace tarvok
