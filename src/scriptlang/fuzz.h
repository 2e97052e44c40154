// One run of the script front end over arbitrary bytes, for the fuzzer and the tests that replay it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvok::scriptlang {

// Parses (and, where it compiles, runs within a budget) the bytes as a script. Never raises; any
// crash or sanitizer report is a fault.
void FuzzScriptOnce(const uint8_t* iData, size_t iSize);

}  // namespace tarvok::scriptlang
