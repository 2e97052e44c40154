// Small text helpers that look only at ASCII letters and blanks, for keywords, commands, file
// extensions and protocol tokens; bytes from 0x80 up (UTF-8 sequences) pass through unchanged.
#pragma once

#include <string>
#include <string_view>
#include <strings.h>

namespace tarvok {

inline std::string UpperAscii(std::string iText) {
  for (char& c : iText)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return iText;
}

// Equal but for the case of ASCII letters.
inline bool SameTextAscii(std::string_view iA, std::string_view iB) {
  return iA.size() == iB.size() && ::strncasecmp(iA.data(), iB.data(), iA.size()) == 0;
}

// Space, tab, carriage return and line feed.
inline bool IsAsciiBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline std::string_view TrimAsciiBlanks(std::string_view iText) {
  while (!iText.empty() && IsAsciiBlank(iText.front())) iText.remove_prefix(1);
  while (!iText.empty() && IsAsciiBlank(iText.back())) iText.remove_suffix(1);
  return iText;
}

}  // namespace tarvok
