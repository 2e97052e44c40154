// TAttributeKind: the kind of field in which the value of a free attribute is edited and shown.
#pragma once

namespace tarvok {

// Stored by the member name without its "ak" prefix ("SingleLine", "DropDown", ...).
enum TAttributeKind : int {
  akSingleLine,
  akDropDown,
  akDropDownList,
  akMultiLine,
  akCheck,
  akDate,
  akTime,
  akDateTime,
};

}  // namespace tarvok
