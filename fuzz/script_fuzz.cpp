// libFuzzer entry for the script language: every input is one script.
#include <cstddef>
#include <cstdint>

#include "scriptlang/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarvok::scriptlang::FuzzScriptOnce(data, size);
  return 0;
}
