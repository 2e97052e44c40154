// The fuzzing entry of the script language.
#include "scriptlang/fuzz.h"

#include <string>
#include <string_view>

#include "scriptlang/compiler.h"
#include "scriptlang/parser.h"

namespace tarvok::scriptlang {

// Drives arbitrary bytes through parsing, compiling and execution, stopping at the first stage
// that gives no usable result. Limits set on the executor before it runs keep a looping or greedy
// script from going on for ever, and script errors and stops are ordinary outcomes, swallowed at
// the end.
void FuzzScriptOnce(const uint8_t* iData, size_t iSize) {
  std::string_view bytes(reinterpret_cast<const char*>(iData), iSize);
  TParseOptions options;
  options.mainName = "fuzz.qzs";
  // every include resolves to a fixed small text, so include handling is exercised too
  options.resolver = [](const std::string& iName, const std::string&, std::string& oResolved,
                        std::string& oBytes, std::string& oReason) {
    // A lone "x" still resolves; "xa" does not, which exercises the failure path.
    if (iName.size() > 1 && iName[0] == 'x') {
      oReason = "File not found";
      return false;
    }
    oResolved = iName;
    oBytes = "const IncludedValue = 1; {$DEFINE INCLUDED}";
    return true;
  };
  TParseResult result = ParseScript(bytes, options);
  if (!result.Ok()) return;
  TCompileOptions compile;
  compile.testOutput = true;
  auto program = CompileTree(*result.tree, result.files, compile, result.messages);
  if (!program) return;
  TExec exec(program);
  exec.SetInstructionBudget(200000);
  exec.SetMemoryLimit(64u << 20);
  exec.SetMaxSleep(0);
  exec.SetOutput([](std::string_view) {});
  try {
    exec.Run();
  } catch (const EScriptError&) {
  } catch (const EScriptStopped&) {
  }
}

}  // namespace tarvok::scriptlang
