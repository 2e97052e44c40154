// TAttributeKind: the kind of field in which the value of a free attribute is edited and shown.
#pragma once

#include "classes/enums.h"

namespace tarvok {

// Stored by the member key without its "ak" prefix ("SingleLine", "DropDown", ...).
TARVOK_ENUM(TAttributeKind, "ak",
            (akSingleLine, akDropDown, akDropDownList, akMultiLine, akCheck, akDate, akTime, akDateTime),
            "Single-line text field", "Text field with drop-down option list", "Option list",
            "Multi-line text field", "Checkbox", "Date", "Time", "Date and time");

}  // namespace tarvok
