// The standard layer under every binding: math, text, date and variant routines and the standard
// classes, which a host declaration of the same name overrides.
#pragma once

#include <memory>

#include "scriptlang/bindings.h"

namespace tarvok::scriptlang {

// Built once, frozen, shared by every compile.
const std::shared_ptr<const TBindingRegistry>& StandardRegistry();

}  // namespace tarvok::scriptlang
