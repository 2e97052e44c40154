// Compiler messages of a script.
#include "scriptlang/messages.h"

namespace tarvok::scriptlang {

// Renders script messages as text and keeps them in the order they were added, counting errors so
// that the compile can end when there are too many.
std::string TScriptMessage::Format() const {
  const char* label = kind == TMessageKind::Error ? "[Error] " : kind == TMessageKind::Warning ? "[Warning] " : "[Hint] ";
  return label + file + "(" + std::to_string(row) + ":" + std::to_string(col) + "): " + text;
}

void TMessageList::Add(TMessageKind iKind, std::string iFile, uint32_t iRow, uint32_t iCol, std::string iText) {
  if (iKind == TMessageKind::Error) {
    if (fErrors > kMaxErrors) return;
    ++fErrors;
  }
  // Warnings and hints get here without being counted.
  fItems.push_back({iKind, std::move(iFile), iRow, iCol, std::move(iText)});
}

std::string TMessageList::Text() const {
  std::string r;
  for (const auto& m : fItems) r += m.Format() + "\n";
  return r;
}

}  // namespace tarvok::scriptlang
