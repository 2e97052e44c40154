// The fuzzing entry of the script language.
#include "scriptlang/fuzz.h"

#include <string>
#include <string_view>

#include "scriptlang/parser.h"

namespace tarvok::scriptlang {

void FuzzScriptOnce(const uint8_t* iData, size_t iSize) {
  std::string_view bytes(reinterpret_cast<const char*>(iData), iSize);
  TParseOptions options;
  options.mainName = "fuzz.qzs";
  // every include resolves to a fixed small text, so include handling is exercised too
  options.resolver = [](const std::string& iName, const std::string&, std::string& oResolved,
                        std::string& oBytes, std::string& oReason) {
    if (iName.size() > 1 && iName[0] == 'x') {
      oReason = "File not found";
      return false;
    }
    oResolved = iName;
    oBytes = "const IncludedValue = 1; {$DEFINE INCLUDED}";
    return true;
  };
  TParseResult result = ParseScript(bytes, options);
  (void)result;
}

}  // namespace tarvok::scriptlang
