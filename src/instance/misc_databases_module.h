// TMiscDatabasesModule: the item sources that need no database server, a folder tree scanned on the
// fly and a media player's exported music library.
#pragma once

#include <string>

#include "services/module.h"

namespace tarvok {

class TMiscDatabasesModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  // "Miscellaneous Database Connections".
  std::string GetDescription() override;
  // Registers the folder source, then the library source, under IDatabase, then what the GUI adds
  // for "MiscDatabases" (their dialogs).
  void Initialize() override;
};

}  // namespace tarvok
