// Compiler messages of a script: errors, warnings and hints with their source position.
#pragma once

#include <string>
#include <vector>

namespace tarvok::scriptlang {

enum class TMessageKind : uint8_t { Error, Warning, Hint };

struct TScriptMessage {
  TMessageKind kind = TMessageKind::Error;
  std::string file;  // empty for the main text; the include's resolved name otherwise
  uint32_t row = 0;
  uint32_t col = 0;
  std::string text;

  // "[Error] (row:col): text", or "[Error] name(row:col): text" for a message from an include.
  std::string Format() const;
};

// The messages of one compile, in the order they were found. Errors beyond the cap are dropped
// and the compile ends, so a broken file cannot flood the log.
class TMessageList {
 public:
  static constexpr int kMaxErrors = 100;

  void Add(TMessageKind iKind, std::string iFile, uint32_t iRow, uint32_t iCol, std::string iText);
  const std::vector<TScriptMessage>& Items() const { return fItems; }
  int ErrorCount() const { return fErrors; }
  bool Full() const { return fErrors >= kMaxErrors; }
  // All messages, each on its own line.
  std::string Text() const;

 private:
  std::vector<TScriptMessage> fItems;
  int fErrors = 0;
};

}  // namespace tarvok::scriptlang
