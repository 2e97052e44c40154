// Conversion between value trees and nlohmann-json values, and pieces of a tree's JSON text, for code
// that reads or writes JSON itself. Only such code includes this header; it needs nothing of
// nlohmann-json but its forward declarations.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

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

// Pieces of JSON text exactly as AsJSon writes them, for values that write their own text without
// building a tree first: a string value with its quotes (iEscape as in AsJSon), and a number value.
void AppendJSonString(std::string& ioText, std::string_view iValue, bool iEscape);
void AppendJSonNumber(std::string& ioText, double iValue);

}  // namespace tarvok
