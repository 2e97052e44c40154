// The one-pass rewriter of SQL texts: macros, parameter markers and SQLite column types.
#include "db/sql_preprocessor.h"


#include <algorithm>
#include <cctype>
#include <charconv>

#include "db/sql_errors.h"
#include "platform/ascii_text.h"

namespace tarvok {

namespace {

// Bytes with the high bit set count as letters, so UTF-8 names stay in one piece. The cast matters
// because isalpha is undefined for negative values.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80) != 0; }
bool IsIdentChar(char c) { return IsIdentStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// Scan hands each special character to a handler, which gets its position and returns the position
// after what it consumed. Text in a skipped {IF} branch still goes through the handlers, so quotes
// and nested macros are recognized there, but it adds nothing to the result.
class TScanner {
 public:
  TScanner(TSQLDialect iDialect, TPreprocessedSQL& oResult) : fDialect(iDialect), fOut(oResult) {}

  void Scan(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
      // Plain text up to the next character that may start something, copied in one piece.
      std::size_t run = i;
      while (run < n && !IsSpecial(s[run])) ++run;
      Emit(s.substr(i, run - i));
      i = run;
      if (i >= n) break;
      const char c = s[i];
      switch (c) {
        case '\'': i = CopyString(s, i); break;
        case '"': i = Identifier(s, i); break;
        case '[':
          // Brackets quote names on MSSQL only; elsewhere they may be an array subscript, whose
          // content must still be scanned for parameters.
          i = fDialect == TSQLDialect::MSSQL ? CopyDelimited(s, i, ']') : CopyOne(s, i);
          break;
        case '-':
          if (i + 1 < n && s[i + 1] == '-') {
            std::size_t end = s.find('\n', i);
            end = end == std::string_view::npos ? n : end;
            // The comment is copied unscanned, so an apostrophe or ":name" in it starts nothing.
            // The newline is left for the next round.
            Emit(s.substr(i, end - i));
            i = end;
          } else {
            i = CopyOne(s, i);
          }
          break;
        case '/': i = i + 1 < n && s[i + 1] == '*' ? BlockComment(s, i) : CopyOne(s, i); break;
        case '$': i = fDialect == TSQLDialect::PostgreSQL ? DollarQuote(s, i) : CopyOne(s, i); break;
        case '{': i = Macro(s, i); break;
        case ':': i = Parameter(s, i); break;
        default: i = CopyOne(s, i); break;
      }
    }
  }

  // Kept apart from Scan because Scan also runs on the chosen argument of an {IIF}, where an outer
  // {IF} may rightly still be open.
  void Finish() {
    if (!fIfStack.empty()) throw ESQLError("Invalid SQL: {IF} without {FI}");
  }

 private:
  static bool IsSpecial(char c) {
    switch (c) {
      case '\'': case '"': case '[': case '-': case '/': case '$': case '{': case ':': return true;
      default: return false;
    }
  }

  bool Active() const { return fSkipping == 0; }
  void Emit(std::string_view iText) {
    if (Active()) fOut.Text.append(iText);
  }
  std::size_t CopyOne(std::string_view s, std::size_t i) {
    Emit(s.substr(i, 1));
    return i + 1;
  }

  // '...' with '' inside; on PostgreSQL an E'...' string also escapes with backslashes.
  std::size_t CopyString(std::string_view s, std::size_t i) {
    // The E has already been copied as plain text, so the scanner looks back for it. The character
    // before it must not belong to a name, or the E would merely be that name's last letter.
    bool backslashes = fDialect == TSQLDialect::PostgreSQL && i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') &&
                       (i < 2 || !IsIdentChar(s[i - 2]));
    return CopyDelimited(s, i, '\'', backslashes);
  }

  // From the opening character to iClose (doubled iClose stays inside, and so does a character after
  // a backslash when iBackslashes).
  std::size_t CopyDelimited(std::string_view s, std::size_t i, char iClose, bool iBackslashes = false) {
    std::size_t j = i + 1;
    while (j < s.size()) {
      if (iBackslashes && s[j] == '\\') {
        j += 2;
        continue;
      }
      if (s[j] == iClose) {
        if (j + 1 < s.size() && s[j + 1] == iClose) {
          j += 2;
          continue;
        }
        break;
      }
      ++j;
    }
    // The scan can end past the text when it is unterminated or ends in a backslash, so the end is
    // clamped and the rest is copied as it stands.
    std::size_t end = std::min(j + 1, s.size());
    Emit(s.substr(i, end - i));
    return end;
  }

  // "name::TYPE" on SQLite becomes "name" and records the column's type; other identifiers pass.
  std::size_t Identifier(std::string_view s, std::size_t i) {
    std::size_t close = s.find('"', i + 1);
    if (fDialect == TSQLDialect::SQLite && close != std::string_view::npos &&
        (close + 1 >= s.size() || s[close + 1] != '"')) {
      std::string_view inner = s.substr(i + 1, close - i - 1);
      std::size_t cast = inner.find("::");
      // Both sides of the "::" must be non-empty: "Total::REAL" in quotes becomes "Total" and
      // records the type REAL, while "::REAL" passes unchanged.
      if (cast != std::string_view::npos && cast > 0 && cast + 2 < inner.size()) {
        std::string_view name = inner.substr(0, cast);
        if (Active()) {
          fOut.Text += '"';
          fOut.Text.append(name);
          fOut.Text += '"';
          fOut.ColumnTypes.emplace_back(std::string(name), std::string(TrimAsciiBlanks(inner.substr(cast + 2))));
        }
        return close + 1;
      }
    }
    return CopyDelimited(s, i, '"');
  }

  // /* ... */; PostgreSQL nests them.
  std::size_t BlockComment(std::string_view s, std::size_t i) {
    const bool nests = fDialect == TSQLDialect::PostgreSQL;
    int depth = 1;
    std::size_t j = i + 2;
    while (j < s.size() && depth > 0) {
      if (s[j] == '*' && j + 1 < s.size() && s[j + 1] == '/') {
        --depth;
        j += 2;
      } else if (nests && s[j] == '/' && j + 1 < s.size() && s[j + 1] == '*') {
        ++depth;
        j += 2;
      } else {
        ++j;
      }
    }
    Emit(s.substr(i, j - i));
    return j;
  }

  // $tag$ ... $tag$ (PostgreSQL); "$1" and a "$" inside an identifier are plain text.
  std::size_t DollarQuote(std::string_view s, std::size_t i) {
    if (i > 0 && IsIdentChar(s[i - 1])) return CopyOne(s, i);
    std::size_t j = i + 1;
    if (j < s.size() && s[j] != '$') {
      if (!IsIdentStart(s[j])) return CopyOne(s, i);
      while (j < s.size() && IsIdentChar(s[j])) ++j;
      if (j >= s.size() || s[j] != '$') return CopyOne(s, i);
    }
    if (j >= s.size()) return CopyOne(s, i);
    // The tag includes both dollar signs, as in "$fn$", or is just "$$". The body up to its next
    // occurrence is copied unscanned, so a ":name" inside a function body stays.
    std::string_view tag = s.substr(i, j - i + 1);
    std::size_t close = s.find(tag, j + 1);
    std::size_t end = close == std::string_view::npos ? s.size() : close + tag.size();
    Emit(s.substr(i, end - i));
    return end;
  }

  // ":name" becomes a marker; "::" is a cast and stays.
  std::size_t Parameter(std::string_view s, std::size_t i) {
    // Both colons are consumed at once; otherwise the second one in "x::int" would start a
    // parameter named int.
    if (i + 1 < s.size() && s[i + 1] == ':') {
      Emit("::");
      return i + 2;
    }
    // A colon without a name after it, as in the slice "[1:2]", is plain text.
    if (i + 1 >= s.size() || !IsIdentStart(s[i + 1])) return CopyOne(s, i);
    std::size_t j = i + 1;
    while (j < s.size() && IsIdentChar(s[j])) ++j;
    if (Active()) AddMarker(s.substr(i + 1, j - i - 1));
    return j;
  }

  // Names are matched without regard to case and listed once, while Markers gets an entry per
  // occurrence. ":a, :B, :A" gives the names a and B and the markers 0, 1, 0; the text becomes
  // "$1, $2, $1" on PostgreSQL, "?1, ?2, ?1" on SQLite and "?, ?, ?" elsewhere.
  void AddMarker(std::string_view iName) {
    int index = -1;
    for (std::size_t k = 0; k < fOut.ParamNames.size(); ++k)
      if (SameTextAscii(fOut.ParamNames[k], iName)) {
        index = static_cast<int>(k);
        break;
      }
    if (index < 0) {
      index = static_cast<int>(fOut.ParamNames.size());
      fOut.ParamNames.emplace_back(iName);
    }
    fOut.Markers.push_back(index);
    char digits[16];
    switch (fDialect) {
      case TSQLDialect::SQLite:
      case TSQLDialect::PostgreSQL: {
        fOut.Text += fDialect == TSQLDialect::SQLite ? '?' : '$';
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index + 1);
        fOut.Text.append(digits, end);
        break;
      }
      default: fOut.Text += '?'; break;
    }
  }

  bool IsOurs(std::string_view iName) const { return SameTextAscii(TrimAsciiBlanks(iName), DialectMacroName(fDialect)); }

  // "{IF d}", "{FI}" and "{IIF (...)}"; any other "{" is plain text.
  std::size_t Macro(std::string_view s, std::size_t i) {
    std::size_t k = i + 1;
    while (k < s.size() && IsAsciiBlank(s[k])) ++k;
    std::size_t wordEnd = k;
    while (wordEnd < s.size() && std::isalpha(static_cast<unsigned char>(s[wordEnd]))) ++wordEnd;
    std::string_view word = s.substr(k, wordEnd - k);
    if (SameTextAscii(word, "FI")) {
      std::size_t close = wordEnd;
      while (close < s.size() && IsAsciiBlank(s[close])) ++close;
      if (close >= s.size() || s[close] != '}') return CopyOne(s, i);
      if (fIfStack.empty()) throw ESQLError("Invalid SQL: {FI} without {IF}");
      // Undoes the increment made by the matching {IF}, which happened only if that one named
      // another dialect.
      if (!fIfStack.back()) --fSkipping;
      fIfStack.pop_back();
      return close + 1;
    }
    if (SameTextAscii(word, "IF") && wordEnd < s.size() && IsAsciiBlank(s[wordEnd])) {
      std::size_t close = s.find('}', wordEnd);
      if (close == std::string_view::npos) return CopyOne(s, i);
      bool ours = IsOurs(s.substr(wordEnd, close - wordEnd));
      // Pushed even inside a skipped branch, so that each {FI} closes its own {IF}. Text is
      // emitted again only when fSkipping is back at 0.
      fIfStack.push_back(ours);
      if (!ours) ++fSkipping;
      return close + 1;
    }
    if (SameTextAscii(word, "IIF")) {
      std::size_t open = wordEnd;
      while (open < s.size() && IsAsciiBlank(s[open])) ++open;
      if (open >= s.size() || s[open] != '(') return CopyOne(s, i);
      std::vector<std::string_view> args;
      std::size_t close = SplitArguments(s, open, args);
      std::size_t brace = close;
      while (brace < s.size() && IsAsciiBlank(s[brace])) ++brace;
      // An unclosed list returns npos, which also keeps the loop above from reading the text.
      if (close == std::string_view::npos || brace >= s.size() || s[brace] != '}')
        throw ESQLError("Invalid SQL: malformed {IIF} macro");
      std::string_view chosen;
      std::size_t a = 0;
      // The arguments are pairs of dialect and text, with an optional default at the end. For
      // "(PG, now(), SQLite, date('now'), 0)" PostgreSQL takes "now()" at a = 0; on MSSQL nothing
      // matches, a stops at 4, and the fifth argument, "0", is used.
      for (; a + 1 < args.size(); a += 2)
        if (IsOurs(args[a])) {
          chosen = args[a + 1];
          break;
        }
      // After a match a + 1 is still below the size, so the default cannot replace it. Without a
      // match or a default the macro yields nothing.
      if (a + 1 >= args.size() && args.size() % 2 == 1) chosen = args.back();
      // The chosen text is scanned in turn, so parameters and macros in it work. Those in the
      // other arguments are not scanned and add no parameter names.
      if (Active()) Scan(TrimAsciiBlanks(chosen));
      return brace + 1;
    }
    return CopyOne(s, i);
  }

  // The arguments between "(" at iOpen and its ")" split at top-level commas; the position after
  // the ")" (npos when it does not close).
  static std::size_t SplitArguments(std::string_view s, std::size_t iOpen, std::vector<std::string_view>& oArgs) {
    int depth = 0;
    std::size_t start = iOpen + 1;
    for (std::size_t j = iOpen + 1; j < s.size(); ++j) {
      char c = s[j];
      if (c == '\'' || c == '"') {
        // Commas and parentheses in quotes must not split or close the list. A doubled quote, as
        // in 'it''s', reads as two adjacent strings, with the same effect.
        std::size_t close = s.find(c, j + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        j = close;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        // At depth 0 this closes the macro's own list; deeper ones belong to calls such as now()
        // within an argument.
        if (depth == 0) {
          oArgs.push_back(s.substr(start, j - start));
          return j + 1;
        }
        --depth;
      } else if (c == ',' && depth == 0) {
        oArgs.push_back(s.substr(start, j - start));
        start = j + 1;
      }
    }
    return std::string_view::npos;
  }

  TSQLDialect fDialect;
  TPreprocessedSQL& fOut;
  std::vector<bool> fIfStack;  // per open {IF}: whether it names this driver
  int fSkipping = 0;           // open {IF}s that do not
};

}  // namespace

// These are the names {IF} and {IIF} are compared with, ignoring case and surrounding blanks, so
// "{IF pg}" selects PostgreSQL.
const char* DialectMacroName(TSQLDialect iDialect) {
  switch (iDialect) {
    case TSQLDialect::SQLite: return "SQLite";
    case TSQLDialect::PostgreSQL: return "PG";
    case TSQLDialect::MSSQL: return "MSSQL";
    case TSQLDialect::ODBC: return "ODBC";
  }
  return "";
}

TPreprocessedSQL PreprocessSQL(std::string_view iSQL, TSQLDialect iDialect) {
  TPreprocessedSQL result;
  result.Text.reserve(iSQL.size() + 16);
  TScanner scanner(iDialect, result);
  scanner.Scan(iSQL);
  scanner.Finish();
  return result;
}

}  // namespace tarvok
