// The script language's entry points: compile a text to a program, run programs in instances.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scriptlang/exec.h"
#include "scriptlang/parser.h"
#include "scriptlang/program.h"

namespace tarvok::scriptlang {

class TBindingRegistry;

struct TCompileOptions : TParseOptions {
  // Adds Write and WriteLn, writing to the instance's output (tests and the differential programs).
  bool testOutput = false;
  // The natives scripts may call (frozen, or built over a frozen one for this compile).
  std::shared_ptr<const TBindingRegistry> registry;
};

struct TCompileResult {
  std::shared_ptr<const TProgram> program;  // null when there were errors
  TMessageList messages;
  bool Ok() const { return program != nullptr; }
};

TCompileResult CompileScript(std::string_view iBytes, const TCompileOptions& iOptions);

}  // namespace tarvok::scriptlang
