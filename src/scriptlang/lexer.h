// Tokens of the script language and the lexer that cuts one decoded source text into them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scriptlang/ast.h"

namespace tarvok::scriptlang {

enum class TTok : uint8_t {
  Eof, Ident, Int, Float, String, Directive,
  Plus, Minus, Star, Slash, Eq, Ne, Lt, Gt, Le, Ge,
  LParen, RParen, LBrack, RBrack, Dot, DotDot, Comma, Semi, Colon, Assign, At, Caret,
  PlusAssign, MinusAssign, StarAssign, SlashAssign,  // +=, -=, *=, /=
  // reserved words
  KwAnd, KwArray, KwAs, KwAsm, KwBegin, KwCase, KwClass, KwConst, KwConstructor, KwDestructor,
  KwDiv, KwDo, KwDownto, KwElse, KwEnd, KwExcept, KwFile, KwFinally, KwFor, KwFunction, KwGoto,
  KwIf, KwImplementation, KwIn, KwInherited, KwInterface, KwIs, KwLabel, KwMod, KwNil, KwNot,
  KwObject, KwOf, KwOr, KwPacked, KwProcedure, KwProgram, KwProperty, KwRaise, KwRecord,
  KwRepeat, KwSet, KwShl, KwShr, KwString, KwThen, KwTo, KwTry, KwType, KwUnit, KwUntil, KwUses,
  KwVar, KwWhile, KwWith, KwXor,
  Invalid,
};

const char* TokText(TTok iTok);

struct TToken {
  TTok kind = TTok::Eof;
  TPos pos;
  std::string text;    // identifier as written; directive body; invalid character
  uint64_t ival = 0;   // Int
  bool overflow = false;
  double fval = 0;     // Float
  std::u16string sval; // String
};

// Reports a lexical error at a position; the lexer goes on after it.
class TLexErrorSink {
 public:
  virtual ~TLexErrorSink() = default;
  virtual void LexError(TPos iPos, const std::string& iText) = 0;
};

// Cuts one UTF-8 text into tokens. Comments vanish; "{$...}" and "(*$...*)" come back as
// Directive tokens for the preprocessor.
class TLexer {
 public:
  TLexer(std::string_view iText, uint32_t iFile, TLexErrorSink& iSink);
  TToken Next();
  // While set, lexical errors are not reported (text skipped by a conditional).
  void SetQuiet(bool iQuiet) { fQuiet = iQuiet; }

 private:
  char Peek(size_t iAhead = 0) const { return fAt + iAhead < fText.size() ? fText[fAt + iAhead] : '\0'; }
  bool AtEnd() const { return fAt >= fText.size(); }
  void Advance();
  TPos Here() const { return {fFile, fRow, fCol}; }
  void Error(TPos iPos, const std::string& iText);
  bool SkipBlanksAndComments(TToken& oDirective);
  void LexNumber(TToken& ioTok);
  void LexString(TToken& ioTok);
  uint64_t LexCharCode(bool& oOk);

  std::string_view fText;
  size_t fAt = 0;
  uint32_t fFile;
  uint32_t fRow = 1;
  uint32_t fCol = 1;
  TLexErrorSink& fSink;
  bool fQuiet = false;
};

TTok KeywordOf(std::string_view iLowerName);
std::string LowerAscii(std::string_view iText);

}  // namespace tarvok::scriptlang
