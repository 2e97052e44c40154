// The music database's client of a database server: registers the client connection as a database
// class, then what the GUI adds for this module (its configuration dialog).
#pragma once

#include "services/module.h"

namespace tarvok {

class TDBClientModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  // "BRENLO DB (Internet Client)".
  std::string GetDescription() override;
  void Initialize() override;
};

}  // namespace tarvok
