// TDBAdvertisingModule: the advertising and traffic scheduling of the music database. While it is in
// the instance, connections made after it offer the advertising functions, and hour templates can
// hold advertising items.
#pragma once

#include <string>

#include "musicdb/db_connection.h"
#include "services/module.h"

namespace tarvok {

class TDBAdvertisingModule : public TBaseModule, public virtual IDBAdvertisingModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  // Registers the advertising template item, then what the layers above add for "DBAdvertising"
  // (the item's editor page).
  void Initialize() override;
};

}  // namespace tarvok
