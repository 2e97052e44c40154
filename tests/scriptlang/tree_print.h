// Test-only printer of a syntax tree as script source; a tree printed, parsed again and printed
// again must read the same.
#pragma once

#include <string>

#include "scriptlang/ast.h"

namespace tarvok::scriptlang::test {

std::string PrintTree(const TNode& iNode);

}  // namespace tarvok::scriptlang::test
