// Compiling and running small scripts in the tests.
#pragma once

#include <string>

#include "scriptlang/script.h"

namespace tarvok::scriptlang::test {

struct TRunResult {
  std::string messages;  // compiler messages
  std::string output;    // what WriteLn wrote
  std::string error;     // the text of an exception that left the script ("" when none)
  std::string errorClass;
  uint32_t row = 0, col = 0;
  bool stopped = false;
  std::exception_ptr nested;  // the native exception an uncaught script exception stood for
};

inline TRunResult RunScript(const std::string& iText, size_t iMemory = 512u << 20, int64_t iBudget = INT64_MAX,
                            std::shared_ptr<const TBindingRegistry> iRegistry = nullptr) {
  TRunResult r;
  TCompileOptions options;
  options.testOutput = true;
  options.registry = std::move(iRegistry);
  auto compiled = CompileScript(iText, options);
  r.messages = compiled.messages.Text();
  if (!compiled.Ok()) return r;
  TExec exec(compiled.program);
  exec.SetMemoryLimit(iMemory);
  exec.SetInstructionBudget(iBudget);
  exec.SetOutput([&](std::string_view s) { r.output += s; });
  try {
    exec.Run();
  } catch (const EScriptError& e) {
    r.error = e.Text();
    r.errorClass = e.ClassName();
    r.row = e.Row();
    r.col = e.Col();
    r.nested = e.Nested();
  } catch (const EScriptStopped&) {
    r.stopped = true;
  }
  return r;
}

}  // namespace tarvok::scriptlang::test
