// The lexer of the script language.
#include "scriptlang/lexer.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/text_encoding.h"

namespace tarvok::scriptlang {

namespace {

// Turns UTF-8 source text into tokens, one per call of Next, until an end-of-file token comes
// back. Next first skips blanks and comments, then picks a branch by the first character: words go
// through the keyword table, numbers and strings to their own routines, the rest to a switch. They
// all move one shared cursor of byte offset, row and column, so a token's position is taken before
// its characters are consumed.
struct TKeyword {
  const char* text;
  TTok tok;
};

// Spellings are in lower case because KeywordOf is given lower-case text. TokText reads the table
// the other way, from token to spelling.
constexpr TKeyword kKeywords[] = {
    {"and", TTok::KwAnd}, {"array", TTok::KwArray}, {"as", TTok::KwAs}, {"asm", TTok::KwAsm},
    {"begin", TTok::KwBegin}, {"case", TTok::KwCase}, {"class", TTok::KwClass},
    {"const", TTok::KwConst}, {"constructor", TTok::KwConstructor},
    {"destructor", TTok::KwDestructor}, {"div", TTok::KwDiv}, {"do", TTok::KwDo},
    {"downto", TTok::KwDownto}, {"else", TTok::KwElse}, {"end", TTok::KwEnd},
    {"except", TTok::KwExcept}, {"file", TTok::KwFile}, {"finally", TTok::KwFinally},
    {"for", TTok::KwFor}, {"function", TTok::KwFunction}, {"goto", TTok::KwGoto},
    {"if", TTok::KwIf}, {"implementation", TTok::KwImplementation}, {"in", TTok::KwIn},
    {"inherited", TTok::KwInherited}, {"interface", TTok::KwInterface}, {"is", TTok::KwIs},
    {"label", TTok::KwLabel}, {"mod", TTok::KwMod}, {"nil", TTok::KwNil}, {"not", TTok::KwNot},
    {"object", TTok::KwObject}, {"of", TTok::KwOf}, {"or", TTok::KwOr},
    {"packed", TTok::KwPacked}, {"procedure", TTok::KwProcedure}, {"program", TTok::KwProgram},
    {"property", TTok::KwProperty}, {"raise", TTok::KwRaise}, {"record", TTok::KwRecord},
    {"repeat", TTok::KwRepeat}, {"set", TTok::KwSet}, {"shl", TTok::KwShl}, {"shr", TTok::KwShr},
    {"string", TTok::KwString}, {"then", TTok::KwThen}, {"to", TTok::KwTo}, {"try", TTok::KwTry},
    {"type", TTok::KwType}, {"unit", TTok::KwUnit}, {"until", TTok::KwUntil},
    {"uses", TTok::KwUses}, {"var", TTok::KwVar}, {"while", TTok::KwWhile},
    {"with", TTok::KwWith}, {"xor", TTok::KwXor},
};

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string LowerAscii(std::string_view iText) {
  std::string r(iText);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Expects lower-case text: "begin" gives KwBegin, "Begin" gives Ident. The map is built on the
// first call, and its keys may be views because they point at string literals.
TTok KeywordOf(std::string_view iLowerName) {
  static const std::unordered_map<std::string_view, TTok> map = [] {
    std::unordered_map<std::string_view, TTok> m;
    for (const auto& k : kKeywords) m.emplace(k.text, k.tok);
    return m;
  }();
  auto it = map.find(iLowerName);
  return it == map.end() ? TTok::Ident : it->second;
}

const char* TokText(TTok iTok) {
  switch (iTok) {
    case TTok::Eof: return "end of file";
    case TTok::Ident: return "identifier";
    case TTok::Int: return "integer";
    case TTok::Float: return "number";
    case TTok::String: return "string";
    case TTok::Directive: return "directive";
    case TTok::Plus: return "'+'";
    case TTok::Minus: return "'-'";
    case TTok::Star: return "'*'";
    case TTok::Slash: return "'/'";
    case TTok::PlusAssign: return "'+='";
    case TTok::MinusAssign: return "'-='";
    case TTok::StarAssign: return "'*='";
    case TTok::SlashAssign: return "'/='";
    case TTok::Eq: return "'='";
    case TTok::Ne: return "'<>'";
    case TTok::Lt: return "'<'";
    case TTok::Gt: return "'>'";
    case TTok::Le: return "'<='";
    case TTok::Ge: return "'>='";
    case TTok::LParen: return "'('";
    case TTok::RParen: return "')'";
    case TTok::LBrack: return "'['";
    case TTok::RBrack: return "']'";
    case TTok::Dot: return "'.'";
    case TTok::DotDot: return "'..'";
    case TTok::Comma: return "','";
    case TTok::Semi: return "';'";
    case TTok::Colon: return "':'";
    case TTok::Assign: return "':='";
    case TTok::At: return "'@'";
    case TTok::Caret: return "'^'";
    case TTok::Invalid: return "invalid character";
    default:
      for (const auto& k : kKeywords)
        if (k.tok == iTok) return k.text;
      return "?";
  }
}

// Neither the text nor the sink is copied, so both must outlive the lexer.
TLexer::TLexer(std::string_view iText, uint32_t iFile, TLexErrorSink& iSink)
    : fText(iText), fFile(iFile), fSink(iSink) {}

// Needs at least one byte left, since it reads without a check. Moves over one whole character:
// for a two-byte letter fAt grows by 2 and fCol by 1.
void TLexer::Advance() {
  char c = fText[fAt++];
  if (c == '\n') {
    ++fRow;
    fCol = 1;
  } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
    // continuation bytes of a UTF-8 sequence belong to the character before them
    if (fAt < fText.size() && (static_cast<unsigned char>(fText[fAt]) & 0xC0) == 0x80) {
      while (fAt < fText.size() && (static_cast<unsigned char>(fText[fAt]) & 0xC0) == 0x80) ++fAt;
    }
    ++fCol;
  } else {
    ++fCol;
  }
}

void TLexer::Error(TPos iPos, const std::string& iText) {
  if (!fQuiet) fSink.LexError(iPos, iText);
}

// Skips blanks and comments; stops at a directive, which it returns in oDirective (true).
bool TLexer::SkipBlanksAndComments(TToken& oDirective) {
  for (;;) {
    while (!AtEnd() && static_cast<unsigned char>(Peek()) <= ' ') Advance();
    // Tells the real end from a zero byte in the text, which Peek shows the same way and the loop
    // above takes as a blank.
    if (AtEnd()) return false;
    char c = Peek();
    if (c == '/' && Peek(1) == '/') {
      while (!AtEnd() && Peek() != '\n') Advance();
      continue;
    }
    bool brace = c == '{';
    bool paren = c == '(' && Peek(1) == '*';
    if (!brace && !paren) return false;
    TPos start = Here();
    Advance();
    // Both opener characters are passed before the search, so the star in "(*)" cannot close the
    // comment.
    if (paren) Advance();
    bool directive = Peek() == '$';
    size_t bodyStart = fAt;
    bool closed = false;
    // Only the closer of the same style ends the body, so "{ *) }" is one comment. Nothing nests:
    // the first "}" ends a brace comment.
    while (!AtEnd()) {
      if (brace && Peek() == '}') {
        closed = true;
        break;
      }
      if (paren && Peek() == '*' && Peek(1) == ')') {
        closed = true;
        break;
      }
      Advance();
    }
    size_t bodyEnd = fAt;
    if (!closed) {
      Error(start, directive ? "Unterminated directive" : "Unterminated comment");
      return false;
    }
    Advance();
    if (paren) Advance();
    if (directive) {
      oDirective.kind = TTok::Directive;
      oDirective.pos = start;
      // "{$DEFINE A}" gives "DEFINE A": bodyStart is at the dollar sign, bodyEnd at the closer.
      oDirective.text = std::string(fText.substr(bodyStart + 1, bodyEnd - bodyStart - 1));
      return true;
    }
  }
}

TToken TLexer::Next() {
  TToken t;
  if (SkipBlanksAndComments(t)) return t;
  t.pos = Here();
  if (AtEnd()) {
    t.kind = TTok::Eof;
    return t;
  }
  char c = Peek();
  if (IsIdentStart(c)) {
    size_t start = fAt;
    while (!AtEnd() && IsIdentChar(Peek())) Advance();
    t.text = std::string(fText.substr(start, fAt - start));
    t.kind = KeywordOf(LowerAscii(t.text));
    return t;
  }
  // A percent sign starts a number only before 0 or 1; otherwise it falls to the switch and is
  // illegal. A lone dollar sign is reported by LexNumber.
  if ((c >= '0' && c <= '9') || c == '$' || (c == '%' && (Peek(1) == '0' || Peek(1) == '1'))) {
    LexNumber(t);
    return t;
  }
  if (c == '\'' || c == '#') {
    LexString(t);
    return t;
  }
  Advance();
  switch (c) {
    case '+':
    case '-':
    case '*':
    case '/': {
      // "x += y" and its kin, as Delphi-mode compilers take them
      bool assign = Peek() == '=';
      if (assign) Advance();
      t.kind = c == '+' ? (assign ? TTok::PlusAssign : TTok::Plus)
               : c == '-' ? (assign ? TTok::MinusAssign : TTok::Minus)
               : c == '*' ? (assign ? TTok::StarAssign : TTok::Star)
                          : (assign ? TTok::SlashAssign : TTok::Slash);
      break;
    }
    case '=': t.kind = TTok::Eq; break;
    case '(': t.kind = TTok::LParen; break;
    case ')': t.kind = TTok::RParen; break;
    case '[': t.kind = TTok::LBrack; break;
    case ']': t.kind = TTok::RBrack; break;
    case ',': t.kind = TTok::Comma; break;
    case ';': t.kind = TTok::Semi; break;
    case '@': t.kind = TTok::At; break;
    case '^': t.kind = TTok::Caret; break;
    case '<':
      if (Peek() == '>') {
        Advance();
        t.kind = TTok::Ne;
      } else if (Peek() == '=') {
        Advance();
        t.kind = TTok::Le;
      } else {
        t.kind = TTok::Lt;
      }
      break;
    case '>':
      if (Peek() == '=') {
        Advance();
        t.kind = TTok::Ge;
      } else {
        t.kind = TTok::Gt;
      }
      break;
    case '.':
      if (Peek() == '.') {
        Advance();
        t.kind = TTok::DotDot;
      } else {
        t.kind = TTok::Dot;
      }
      break;
    case ':':
      if (Peek() == '=') {
        Advance();
        t.kind = TTok::Assign;
      } else {
        t.kind = TTok::Colon;
      }
      break;
    default:
      // Advance has passed the whole UTF-8 character, so it costs one error, not one per byte.
      t.kind = TTok::Invalid;
      t.text = std::string(1, c);
      Error(t.pos, "Illegal character in input");
      break;
  }
  return t;
}

void TLexer::LexNumber(TToken& ioTok) {
  ioTok.kind = TTok::Int;
  char c = Peek();
  int base = 10;
  if (c == '$') {
    base = 16;
    Advance();
  } else if (c == '%') {
    base = 2;
    Advance();
  }
  size_t digitsStart = fAt;
  uint64_t value = 0;
  bool overflow = false;
  while (!AtEnd()) {
    int d = base == 16 ? HexValue(Peek()) : (Peek() >= '0' && Peek() <= '9' ? Peek() - '0' : -1);
    if (d < 0 || d >= base) break;
    // Tests whether value * base + d would pass UINT64_MAX without computing it. In base 10,
    // 1844674407370955161 may take a 5 (the limit is 18446744073709551615) but not a 6. The loop
    // runs on so that the remaining digits are consumed.
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) overflow = true;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    Advance();
  }
  // Reached by a dollar sign with no hex digit after it; the token stays an integer of value 0.
  if (fAt == digitsStart) {
    Error(ioTok.pos, "Invalid number");
    return;
  }
  if (base == 10) {
    bool isFloat = false;
    // "1..5" is a range, not a real number
    if (Peek() == '.' && Peek(1) >= '0' && Peek(1) <= '9') {
      isFloat = true;
      Advance();
      while (!AtEnd() && Peek() >= '0' && Peek() <= '9') Advance();
    }
    // An exponent counts only if a digit follows, with or without a sign, so "2end" is the integer
    // 2 and the word "end".
    if ((Peek() == 'e' || Peek() == 'E') &&
        ((Peek(1) >= '0' && Peek(1) <= '9') ||
         ((Peek(1) == '+' || Peek(1) == '-') && Peek(2) >= '0' && Peek(2) <= '9'))) {
      isFloat = true;
      Advance();
      if (Peek() == '+' || Peek() == '-') Advance();
      while (!AtEnd() && Peek() >= '0' && Peek() <= '9') Advance();
    }
    if (isFloat) {
      ioTok.kind = TTok::Float;
      std::string text(fText.substr(digitsStart, fAt - digitsStart));
      ioTok.fval = std::strtod(text.c_str(), nullptr);
      if (std::isinf(ioTok.fval)) Error(ioTok.pos, "Number out of range");
      return;
    }
  }
  // Reported after the float branch, because a long row of digits is no error in a real number.
  if (overflow) Error(ioTok.pos, "Integer constant out of range");
  ioTok.ival = value;
  // Set also for values that fit 64 bits unsigned but not signed: $8000000000000000 gets the flag
  // without an error.
  ioTok.overflow = overflow || value > static_cast<uint64_t>(INT64_MAX);
}

// Reads "#65" or "#$41", both 65 (4 * 16 + 1). oOk is false when no digit follows; the caller
// checks the range.
uint64_t TLexer::LexCharCode(bool& oOk) {
  Advance();  // '#'
  int base = 10;
  if (Peek() == '$') {
    base = 16;
    Advance();
  }
  uint64_t v = 0;
  size_t start = fAt;
  while (!AtEnd()) {
    int d = base == 16 ? HexValue(Peek()) : (Peek() >= '0' && Peek() <= '9' ? Peek() - '0' : -1);
    if (d < 0) break;
    // Stops growing at 0x1000000 so that a long code cannot wrap round to a small one; the digits
    // are still consumed, and the value stays above the caller's limit of 0xFFFF.
    if (v < 0x1000000) v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    Advance();
  }
  oOk = fAt != start;
  return v;
}

// Joins quoted parts and character codes that touch into one token: 'a'#66'c' gives aBc. Quoted
// bytes gather in utf8 and are converted together, as a single byte may be just part of a
// character.
void TLexer::LexString(TToken& ioTok) {
  ioTok.kind = TTok::String;
  std::string utf8;
  for (;;) {
    if (Peek() == '\'') {
      TPos quote = Here();
      Advance();
      for (;;) {
        // A line break ends the string without being consumed, so lexing resumes from there; what
        // was read so far is kept.
        if (AtEnd() || Peek() == '\n' || Peek() == '\r') {
          Error(quote, "Unterminated string");
          ioTok.sval += Utf8ToUtf16(utf8);
          return;
        }
        if (Peek() == '\'') {
          if (Peek(1) == '\'') {
            utf8 += '\'';
            Advance();
            Advance();
            continue;
          }
          Advance();
          break;
        }
        // Bytes are taken one at a time because Advance would step over a whole character. The row
        // needs no care, as line breaks have left the loop above.
        utf8 += Peek();
        ++fAt;  // bytes of one character: the column moves once, below
        if ((static_cast<unsigned char>(utf8.back()) & 0xC0) != 0x80) ++fCol;
      }
    } else if (Peek() == '#') {
      TPos at = Here();
      bool ok = false;
      uint64_t code = LexCharCode(ok);
      ioTok.sval += Utf8ToUtf16(utf8);
      utf8.clear();
      if (!ok || code > 0xFFFF) {
        Error(at, "Invalid character code");
        continue;
      }
      ioTok.sval += static_cast<char16_t>(code);
    } else {
      break;
    }
  }
  ioTok.sval += Utf8ToUtf16(utf8);
}

}  // namespace tarvok::scriptlang
