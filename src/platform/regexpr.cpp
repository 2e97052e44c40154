// TTarvokRegExpr over PCRE2 (8-bit code units, UTF mode).
#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/regexpr.h"

#include <pcre2.h>

namespace tarvok {

// Wraps PCRE2 in two forms: a stateful matcher that keeps pattern, flags, input and last match in
// the object, and a compiled pattern that is searched without changing it. In the stateful form
// the setters only mark the compiled code stale; Run compiles on demand and fills the match data,
// from which the group getters read byte offsets into fInput and ExecNext takes its next start.
// Split and Replace loop over Exec and ExecNext, so they overwrite the stored input and last
// match. The second form copies its groups out before it returns, so patterns on one thread can
// share match data.
struct TTarvokRegExpr::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_data* match = nullptr;
  ~Impl() { Reset(); }
  // The pointers are nulled because the destructor calls this as well and would free them twice
  // after a failed compile.
  void Reset() {
    if (match) pcre2_match_data_free(match);
    if (code) pcre2_code_free(code);
    match = nullptr;
    code = nullptr;
  }
};

TTarvokRegExpr::TTarvokRegExpr() : fImpl(std::make_unique<Impl>()) {}

TTarvokRegExpr::TTarvokRegExpr(std::string_view iPattern) : TTarvokRegExpr() { SetExpression(iPattern); }

// Defaulted here, where Impl is a complete type; unique_ptr cannot delete the struct the header
// only declares.
TTarvokRegExpr::~TTarvokRegExpr() = default;

// Only stores the text, so a syntax error shows at the next match, not here or in the constructor.
// Setting the same text again also marks it dirty, so a loop that sets its pattern compiles on
// each round.
void TTarvokRegExpr::SetExpression(std::string_view iPattern) {
  fPattern.assign(iPattern);
  fDirty = true;
  fMatched = false;
}

// The modifiers are compile options of PCRE2, not match options, so a change needs new code.
void TTarvokRegExpr::SetModifierI(bool v) { fCaseInsensitive = v; fDirty = true; }
void TTarvokRegExpr::SetModifierG(bool v) { fGreedy = v; fDirty = true; }
void TTarvokRegExpr::SetModifierS(bool v) { fDotAll = v; fDirty = true; }
void TTarvokRegExpr::SetModifierM(bool v) { fMultiLine = v; fDirty = true; }

// The offsets of the last match point into the old text and must stop counting as a match. The
// compiled code does not depend on the input and stays.
void TTarvokRegExpr::SetInputString(std::string iInput) {
  fInput = std::move(iInput);
  fMatched = false;
}

void TTarvokRegExpr::Compile() {
  if (!fDirty) return;
  fImpl->Reset();
  // With PCRE2_MATCH_INVALID_UTF, broken UTF-8 in the input is no error; a match just cannot
  // include the bad bytes. The pattern itself must still be valid UTF-8.
  uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (fCaseInsensitive) options |= PCRE2_CASELESS;
  // PCRE2_UNGREEDY swaps the two kinds of quantifier: "a+" turns lazy and "a+?" greedy.
  if (!fGreedy) options |= PCRE2_UNGREEDY;
  if (fDotAll) options |= PCRE2_DOTALL;
  if (fMultiLine) options |= PCRE2_MULTILINE;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  fImpl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(fPattern.data()), fPattern.size(), options, &error_code,
                              &error_offset, nullptr);
  // fDirty is still true on this way out, so the next run compiles, and raises, again.
  if (fImpl->code == nullptr) {
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(error_code, text, sizeof text);
    throw ERegExpr("Regular expression error at offset " + std::to_string(error_offset) + " in \"" + fPattern +
                   "\": " + reinterpret_cast<const char*>(text));
  }
  pcre2_jit_compile(fImpl->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is missing
  // Sized for the groups of this very pattern, hence made anew with each compile.
  fImpl->match = pcre2_match_data_create_from_pattern(fImpl->code, nullptr);
  fDirty = false;
}

// After an empty match the same spot must not give that match again, so a non-empty one is first
// tried exactly there, then an ordinary search starts one character on. With "a*" on "ba": empty
// at 0, nothing non-empty at 0, so the search from 1 finds "a"; the next run finds the empty match
// at 2.
bool TTarvokRegExpr::Run(size_t iStart, bool iNotEmptyAtStart) {
  Compile();
  uint32_t options = iNotEmptyAtStart ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
  int rc = pcre2_match(fImpl->code, reinterpret_cast<PCRE2_SPTR>(fInput.data()), fInput.size(), iStart, options,
                       fImpl->match, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH && iNotEmptyAtStart) {
    // An empty match at iStart: try again one character further on (a whole UTF-8 sequence).
    size_t next = iStart + 1;
    while (next < fInput.size() && (static_cast<unsigned char>(fInput[next]) & 0xC0) == 0x80) ++next;
    // next may equal the size, since an empty match at the very end still counts.
    if (next > fInput.size()) {
      fMatched = false;
      return false;
    }
    rc = pcre2_match(fImpl->code, reinterpret_cast<PCRE2_SPTR>(fInput.data()), fInput.size(), next, 0,
                     fImpl->match, nullptr);
  }
  if (rc >= 0) {
    fMatched = true;
    return true;
  }
  // Cleared before the throw below too, so no groups of an earlier match are readable after an
  // error.
  fMatched = false;
  if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return false;
  PCRE2_UCHAR text[256];
  pcre2_get_error_message(rc, text, sizeof text);
  throw ERegExpr(std::string("Regular expression match error: ") + reinterpret_cast<const char*>(text));
}

bool TTarvokRegExpr::Exec() { return Run(0, false); }

bool TTarvokRegExpr::Exec(std::string_view iInput) {
  SetInputString(std::string(iInput));
  return Exec();
}

bool TTarvokRegExpr::ExecNext() {
  if (!fMatched) return false;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(fImpl->match);
  size_t start = ov[1];
  bool was_empty = ov[0] == ov[1];
  // An empty match at the end leaves nowhere to go on; this ends the loops over ExecNext.
  if (was_empty && start >= fInput.size()) {
    fMatched = false;
    return false;
  }
  return Run(start, was_empty);
}

bool TTarvokRegExpr::Matches(std::string_view iPattern) {
  SetExpression(iPattern);
  return Exec();
}

bool TTarvokRegExpr::Matches(std::string_view iPattern, std::string_view iInput) {
  SetExpression(iPattern);
  SetInputString(std::string(iInput));
  return Exec();
}

// Gives the highest group number, not how many groups matched: "(a)|(b)" on "b" gives 2, although
// group 1 took no part.
int TTarvokRegExpr::SubExprMatchCount() const {
  if (!fMatched) return -1;
  uint32_t pairs = pcre2_get_ovector_count(fImpl->match);
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(fImpl->match);
  int highest = 0;
  uint32_t groups = 0;
  pcre2_pattern_info(fImpl->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  for (uint32_t i = 1; i <= groups && i < pairs; ++i)
    if (ov[2 * i] != PCRE2_UNSET) highest = static_cast<int>(i);
  return highest;
}

// PCRE2 keeps a start and an end for each group, at ov[2n] and ov[2n + 1], so n is checked against
// the number of pairs before the vector is read.
std::ptrdiff_t TTarvokRegExpr::GetMatchPos(int n) const {
  if (!fMatched || n < 0) return -1;
  uint32_t pairs = pcre2_get_ovector_count(fImpl->match);
  if (static_cast<uint32_t>(n) >= pairs) return -1;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(fImpl->match);
  if (ov[2 * n] == PCRE2_UNSET) return -1;
  return static_cast<std::ptrdiff_t>(ov[2 * n]);
}

// A valid position already proves that group n exists and took part. An empty group gives 0, not
// -1.
std::ptrdiff_t TTarvokRegExpr::GetMatchLen(int n) const {
  std::ptrdiff_t pos = GetMatchPos(n);
  if (pos < 0) return -1;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(fImpl->match);
  return static_cast<std::ptrdiff_t>(ov[2 * n + 1]) - pos;
}

std::string TTarvokRegExpr::GetMatch(int n) const {
  std::ptrdiff_t pos = GetMatchPos(n);
  if (pos < 0) return {};
  return fInput.substr(static_cast<size_t>(pos), static_cast<size_t>(GetMatchLen(n)));
}

// "," on "a,,b" gives "a", "", "b". An empty pattern on "abc" matches at 0, 1, 2 and 3; the
// matches at both ends are passed over, which leaves "a", "b", "c".
std::vector<std::string> TTarvokRegExpr::Split(std::string_view iInput) {
  std::vector<std::string> pieces;
  SetInputString(std::string(iInput));
  size_t last = 0;
  bool found = Exec();
  while (found) {
    size_t pos = static_cast<size_t>(GetMatchPos(0));
    size_t len = static_cast<size_t>(GetMatchLen(0));
    // An empty match at the very start or end splits nothing off.
    if (!(len == 0 && (pos == 0 || pos >= fInput.size()))) {
      pieces.push_back(fInput.substr(last, pos - last));
      last = pos + len;
    }
    found = ExecNext();
  }
  pieces.push_back(fInput.substr(last));
  return pieces;
}

// Copies the text between matches and puts the replacement in place of each match. Groups are read
// before ExecNext overwrites the offsets: "(\w+)=(\w+)" on "a=b" with "$2=$1" gives "b=a".
std::string TTarvokRegExpr::Replace(std::string_view iInput, std::string_view iReplacement, bool iUseSubstitution) {
  SetInputString(std::string(iInput));
  std::string out;
  size_t last = 0;
  bool found = Exec();
  while (found) {
    size_t pos = static_cast<size_t>(GetMatchPos(0));
    out.append(fInput, last, pos - last);
    if (!iUseSubstitution) {
      out.append(iReplacement);
    } else {
      for (size_t i = 0; i < iReplacement.size(); ++i) {
        char c = iReplacement[i];
        if (c == '$' && i + 1 < iReplacement.size()) {
          size_t j = i + 1;
          bool braced = iReplacement[j] == '{';
          if (braced) ++j;
          size_t digits_start = j;
          while (j < iReplacement.size() && iReplacement[j] >= '0' && iReplacement[j] <= '9') ++j;
          // All digits after the "$" belong to the number, so "$10" is group 10 and "${1}0" is
          // group 1 followed by "0". Without a digit or the closing brace the "$" is copied as it
          // stands.
          if (j > digits_start && (!braced || (j < iReplacement.size() && iReplacement[j] == '}'))) {
            int group = std::stoi(std::string(iReplacement.substr(digits_start, j - digits_start)));
            out += GetMatch(group);
            // Left on the last character used, as the loop's own ++i steps past it.
            i = braced ? j : j - 1;
            continue;
          }
        }
        out += c;
      }
    }
    last = pos + static_cast<size_t>(GetMatchLen(0));
    found = ExecNext();
  }
  out.append(fInput, last, std::string::npos);
  return out;
}

// ---- TRegExprPattern ------------------------------------------------------------------------------

namespace {

// The options equal the defaults of TTarvokRegExpr and must be kept in step with them, since the
// header promises the same behaviour.
pcre2_code* CompilePattern(const std::string& iPattern) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(iPattern.data()), iPattern.size(),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOTALL, &error_code, &error_offset,
                                   nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(error_code, text, sizeof text);
    throw ERegExpr("Regular expression error at offset " + std::to_string(error_offset) + " in \"" + iPattern +
                   "\": " + reinterpret_cast<const char*>(text));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

// Match data of the calling thread, large enough for every pattern of up to kPairs - 1 groups.
constexpr uint32_t kThreadMatchPairs = 32;

// One per thread, made at the thread's first search and freed when the thread ends.
struct TThreadMatchData {
  pcre2_match_data* Data = pcre2_match_data_create(kThreadMatchPairs, nullptr);
  ~TThreadMatchData() { pcre2_match_data_free(Data); }
};

}  // namespace

struct TRegExprPattern::Impl {
  pcre2_code* code = nullptr;
  uint32_t groups = 0;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

TRegExprPattern::TRegExprPattern() = default;
TRegExprPattern::TRegExprPattern(std::string_view iPattern) { Prepare(iPattern); }
TRegExprPattern::~TRegExprPattern() = default;
// Moving leaves the source without an Impl, so a Find on it raises as if it had never been
// prepared.
TRegExprPattern::TRegExprPattern(TRegExprPattern&&) noexcept = default;
TRegExprPattern& TRegExprPattern::operator=(TRegExprPattern&&) noexcept = default;

// The new code is complete before it replaces the old, so a syntax error leaves the earlier
// pattern usable. Not to be called while another thread searches with this object.
void TRegExprPattern::Prepare(std::string_view iPattern) {
  auto impl = std::make_unique<Impl>();
  std::string pattern(iPattern);
  impl->code = CompilePattern(pattern);
  pcre2_pattern_info(impl->code, PCRE2_INFO_CAPTURECOUNT, &impl->groups);
  fImpl = std::move(impl);
  fPattern = std::move(pattern);
}

int TRegExprPattern::GroupCount() const { return fImpl ? static_cast<int>(fImpl->groups) : 0; }

bool TRegExprPattern::Find(std::string_view iInput) const {
  std::vector<std::string> groups;
  return Find(iInput, groups);
}

// oGroups is left untouched when nothing matches. iInput must not be a view into oGroups, whose
// strings are overwritten while iInput is still being read.
bool TRegExprPattern::Find(std::string_view iInput, std::vector<std::string>& oGroups) const {
  if (!fImpl) throw ERegExpr("Regular expression not prepared");
  thread_local TThreadMatchData threadData;
  const uint32_t pairs = fImpl->groups + 1;
  // A pattern with more groups than the thread's match data holds gets match data of its own.
  pcre2_match_data* own = pairs > kThreadMatchPairs ? pcre2_match_data_create(pairs, nullptr) : nullptr;
  pcre2_match_data* match = own ? own : threadData.Data;
  const int rc = pcre2_match(fImpl->code, reinterpret_cast<PCRE2_SPTR>(iInput.data()), iInput.size(), 0, 0, match,
                             nullptr);
  if (rc >= 0) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match);
    oGroups.resize(pairs);
    for (uint32_t i = 0; i < pairs; ++i) {
      if (ov[2 * i] == PCRE2_UNSET)
        oGroups[i].clear();
      else
        oGroups[i].assign(iInput.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
  }
  // Released ahead of the error exit below, which throws.
  if (own) pcre2_match_data_free(own);
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return false;
  PCRE2_UCHAR text[256];
  pcre2_get_error_message(rc, text, sizeof text);
  throw ERegExpr(std::string("Regular expression match error: ") + reinterpret_cast<const char*>(text));
}

// A "\E" in the text closes the quoting, is written as an escaped backslash and an "E", and the
// quoting opens again: a\Eb becomes \Qa\E\\E\Qb\E.
std::string LiteralRegExprPattern(const std::string& iText) {
  std::string pattern = "\\Q";
  for (size_t i = 0; i < iText.size(); ++i) {
    if (iText.compare(i, 2, "\\E") == 0) {
      pattern += "\\E\\\\E\\Q";
      ++i;
    } else {
      pattern += iText[i];
    }
  }
  return pattern + "\\E";
}

}  // namespace tarvok
