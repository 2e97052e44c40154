// IModule: one loaded module of the system, as the module list holds it.
#pragma once

#include <string>

#include "classes/update_object.h"

namespace tarvok {

class IModule : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TGUID::Parse("{41A1FA3D-E334-484B-BD7D-CFDCE75AE31D}");
  virtual std::string GetID() = 0;
  virtual std::string GetDescription() = 0;
  virtual std::string GetAuthor() = 0;
  virtual std::string GetVersion() = 0;
};

}  // namespace tarvok
