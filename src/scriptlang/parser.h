// The parser: script text (through the preprocessor) to a syntax tree with positions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scriptlang/ast.h"
#include "scriptlang/messages.h"
#include "scriptlang/preprocessor.h"

namespace tarvok::scriptlang {

struct TParseOptions {
  std::string mainName;                // resolved name of the main text, for its includes
  TIncludeResolver resolver;           // none: every include is a missing file
  std::vector<std::string> defines;    // nothing is predefined
};

struct TParseResult {
  TNodePtr tree;                       // a Program node, also when there were errors
  std::vector<std::string> files;      // file table of the positions; 0 is the main text
  TMessageList messages;
  bool Ok() const { return messages.ErrorCount() == 0; }
  ~TParseResult() { FreeTree(tree); }
  TParseResult() = default;
  TParseResult(TParseResult&&) = default;
  TParseResult& operator=(TParseResult&&) = default;
};

TParseResult ParseScript(std::string_view iBytes, const TParseOptions& iOptions);

// A native routine's declaration as bindings write it ("Function GetPort : string",
// "procedure SystemLog(iMessage: string);"): a Routine node without body, or null with messages.
TNodePtr ParseRoutineDeclaration(std::string_view iText, TMessageList& ioMessages);
// A type as bindings write it ("( acNone, acRed )", "set of TPlayerState", "array of single",
// "record ... end", "Procedure ( iMessage : IBaseMessage)"): a type node, or null with messages.
TNodePtr ParseTypeText(std::string_view iText, TMessageList& ioMessages);

}  // namespace tarvok::scriptlang
