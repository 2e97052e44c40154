// TTarvokRegExpr: the regular-expression class used throughout the system, over PCRE2 in UTF mode.
//
// Defaults: case-sensitive, greedy, "." also matches line breaks, unanchored unless the pattern
// holds "^" or "$" ("^" and "$" match at the ends of the input only). Inline modifiers such as
// "(?i)" work inside a pattern. Syntax errors raise ERegExpr.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"

namespace tarvok {

class ERegExpr : public Exception {
 public:
  using Exception::Exception;
};

class TTarvokRegExpr {
 public:
  TTarvokRegExpr();
  explicit TTarvokRegExpr(std::string_view iPattern);
  ~TTarvokRegExpr();
  TTarvokRegExpr(const TTarvokRegExpr&) = delete;
  TTarvokRegExpr& operator=(const TTarvokRegExpr&) = delete;

  // Pattern and modifiers; changing either recompiles lazily on the next match.
  void SetExpression(std::string_view iPattern);
  const std::string& GetExpression() const { return fPattern; }
  void SetModifierI(bool iCaseInsensitive);  // default false
  void SetModifierG(bool iGreedy);           // default true
  void SetModifierS(bool iDotAll);           // default true
  void SetModifierM(bool iMultiLine);        // default false: "^"/"$" only at the input's ends
  bool GetModifierI() const { return fCaseInsensitive; }
  bool GetModifierG() const { return fGreedy; }

  void SetInputString(std::string iInput);
  const std::string& GetInputString() const { return fInput; }

  // Runs the pattern on the current input from its start; true on a match.
  bool Exec();
  // Sets the input, then runs.
  bool Exec(std::string_view iInput);
  // Continues after the previous match (an empty match advances by one character).
  bool ExecNext();

  // Sets the pattern and runs it on the current input.
  bool Matches(std::string_view iPattern);
  // Sets the pattern and the input, then runs; the groups are readable afterwards.
  bool Matches(std::string_view iPattern, std::string_view iInput);

  // Highest group number that took part in the last match (0 for the whole match only);
  // -1 when the last run did not match.
  int SubExprMatchCount() const;
  // Text of group n of the last match (0: the whole match); "" for a group that took no part or
  // a number beyond the pattern's groups.
  std::string GetMatch(int n) const;
  // Byte offset and length of group n in the input; -1 when it took no part.
  std::ptrdiff_t GetMatchPos(int n) const;
  std::ptrdiff_t GetMatchLen(int n) const;

  // Pieces of iInput between the matches, in order, empty pieces included; no match gives one
  // piece, the text itself.
  std::vector<std::string> Split(std::string_view iInput);
  // Replaces every match; with iUseSubstitution, "$n" and "${n}" in iReplacement stand for groups.
  std::string Replace(std::string_view iInput, std::string_view iReplacement, bool iUseSubstitution = false);

 private:
  void Compile();
  bool Run(size_t iStart, bool iNotEmptyAtStart);

  struct Impl;
  std::unique_ptr<Impl> fImpl;
  std::string fPattern;
  std::string fInput;
  bool fCaseInsensitive = false;
  bool fGreedy = true;
  bool fDotAll = true;
  bool fMultiLine = false;
  bool fDirty = true;
  bool fMatched = false;
};

// A pattern that matches iText literally ("\Q...\E", with a "\E" inside the text kept from ending
// the quoting early): for searching a user's text as it is typed.
std::string LiteralRegExprPattern(const std::string& iText);

// A pattern compiled once (Prepare) and then searched for (Find) any number of times, by any number
// of threads at once: the compiled code is read-only, and each search uses match data of its own
// thread. Same defaults as TTarvokRegExpr; the groups come back as text.
//
//   static const TRegExprPattern kHour(R"(^/playlists/(\d+)/(\d+)$)");
//   std::vector<std::string> groups;
//   if (kHour.Find(path, groups)) use(groups[1], groups[2]);
class TRegExprPattern {
 public:
  TRegExprPattern();
  explicit TRegExprPattern(std::string_view iPattern);
  ~TRegExprPattern();
  TRegExprPattern(TRegExprPattern&& iOther) noexcept;
  TRegExprPattern& operator=(TRegExprPattern&& iOther) noexcept;
  TRegExprPattern(const TRegExprPattern&) = delete;
  TRegExprPattern& operator=(const TRegExprPattern&) = delete;

  // Compiles the pattern (replacing any earlier one); ERegExpr on a syntax error.
  void Prepare(std::string_view iPattern);
  const std::string& GetExpression() const { return fPattern; }
  // The number of capturing groups.
  int GroupCount() const;

  // Searches iInput from its start. On a match oGroups holds GroupCount() + 1 texts: the whole match,
  // then each group ("" for a group that took no part). Raises ERegExpr when nothing was prepared.
  bool Find(std::string_view iInput, std::vector<std::string>& oGroups) const;
  bool Find(std::string_view iInput) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> fImpl;
  std::string fPattern;
};

}  // namespace tarvok
