// IActionList: an ordered, persistent list of actions (element "ActionList"), as the standard
// action lists and the items that own start and stop actions keep them.
#pragma once

#include "classes/persistent_list.h"

namespace tarvok {

class IActionList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{FAD87D2D-108D-4C0F-87EA-B949DB7DB0A6}");
};

}  // namespace tarvok
