// Conversion between value trees and nlohmann-json values, for code that reads or writes JSON itself.
// Only such code includes this header; it needs nothing of nlohmann-json but its forward declarations.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "classes/persistent_storage.h"

namespace tarvok {

// The value tree of a JSON value: null, Boolean, number (as a double), string, array in order,
// object member by member. EMessage "Invalid data type" for binary or discarded values, "Not a valid
// JSON object" for nesting deeper than 1000 levels.
TRef<IPersistentStorage> JsonValueToPersistent(const nlohmann::json& iValue);

// The JSON value of a tree: numbers with an integral value within ±2^53 become JSON integers, other
// numbers doubles (NaN and infinities have no JSON form and become null). EMessage "Value tree nested
// too deeply" beyond 1000 levels (which also stops a tree that contains itself).
nlohmann::json PersistentToJsonValue(const TRef<IPersistentStorage>& iValue);

}  // namespace tarvok
