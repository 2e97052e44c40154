// The shell-quoting splitter of command texts.
#include "platform/shell_words.h"

#include "platform/exceptions.h"

namespace tarvok {

// Splits a command text into words in one pass and quotes single words for the way back. Quoted
// and plain pieces that touch build one word, so a'b c'd gives "ab cd"; only a separator outside
// quotes, or the end, closes it.
std::vector<std::string> SplitShellWords(const std::string& iText) {
  std::vector<std::string> words;
  std::string word;
  // Set by quotes even when they hold nothing, so '' gives an empty word while a run of blanks
  // gives none.
  bool inWord = false;
  auto unbalanced = [&] { throw EConvertError("Unbalanced quote in command line: " + iText); };
  for (size_t i = 0; i < iText.size(); ++i) {
    const char c = iText[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        if (inWord) words.push_back(std::move(word));
        word.clear();
        inWord = false;
        break;
      case '\'': {
        const size_t close = iText.find('\'', i + 1);
        if (close == std::string::npos) unbalanced();
        word.append(iText, i + 1, close - i - 1);
        i = close;
        inWord = true;
        break;
      }
      case '"': {
        size_t j = i + 1;
        for (;; ++j) {
          if (j >= iText.size()) unbalanced();
          if (iText[j] == '"') break;
          // Before other characters the backslash itself is kept: "a\n" stays a, backslash, n.
          if (iText[j] == '\\' && j + 1 < iText.size()) {
            const char n = iText[j + 1];
            if (n == '"' || n == '\\' || n == '$' || n == '`') {
              word += n;
              ++j;
              continue;
            }
          }
          word += iText[j];
        }
        i = j;
        inWord = true;
        break;
      }
      case '\\':
        if (i + 1 >= iText.size()) unbalanced();
        word += iText[++i];
        inWord = true;
        break;
      default:
        word += c;
        inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

// An empty word needs quotes or it would vanish. A single quote leaves the quoting, is escaped and
// enters it again: it's becomes 'it'\''s'.
std::string QuoteShellWord(const std::string& iWord) {
  if (!iWord.empty() && iWord.find_first_of(" \t\n\r'\"\\$`;|&<>*?()[]{}#~") == std::string::npos) return iWord;
  std::string quoted = "'";
  for (char c : iWord) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace tarvok
