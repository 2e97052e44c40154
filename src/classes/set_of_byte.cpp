// The text form of sets of the numbers 0 to 255.
#include "classes/set_of_byte.h"

#include <algorithm>
#include <optional>

#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

namespace {

// A decimal number of ASCII digits (any length) up to 255; none for other text.
std::optional<int> ParseByte(std::string_view iText) {
  if (iText.empty()) return std::nullopt;
  int value = 0;
  for (char c : iText) {
    if (c < '0' || c > '9') return std::nullopt;
    // The cap keeps a long run of digits from overflowing the int: once at 1000, the next digit
    // gives at most 10009 and is cut back to 1000, still above 255. Leading zeros are accepted, so
    // "007" is 7.
    value = std::min(value * 10 + (c - '0'), 1000);
  }
  if (value > 255) return std::nullopt;
  return value;
}

[[noreturn]] void RaiseSetIsEmpty() { throw ERangeError("Set is empty"); }

}  // namespace

// Bounds outside 0 to 255 are clipped, and iFirst above iLast gives an empty set.
TSetOfByte SetOfByteRange(int iFirst, int iLast) {
  TSetOfByte set;
  for (int i = std::max(iFirst, 0); i <= std::min(iLast, 255); ++i) set.set(static_cast<size_t>(i));
  return set;
}

// Each run of neighbouring members becomes one part: {1, 2, 3, 7} gives "1-3, 7", and an empty set
// gives empty text.
std::string SetOfByteToString(const TSetOfByte& iSet) {
  std::string text;
  int i = 0;
  while (i < 256) {
    if (!iSet.test(static_cast<size_t>(i))) {
      ++i;
      continue;
    }
    int last = i;
    while (last < 255 && iSet.test(static_cast<size_t>(last + 1))) ++last;
    if (!text.empty()) text += ", ";
    text += std::to_string(i);
    if (last > i) text += "-" + std::to_string(last);
    i = last + 1;
  }
  return text;
}

bool TryStringToSetOfByte(std::string_view iText, const TSetOfByte& iAllowed, TSetOfByte& oSet) {
  std::string text;
  // Spaces go before splitting, so "1 2" reads as 12.
  for (char c : iText)
    if (c != ' ') text += c;
  TSetOfByte set;
  bool valid = true;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view part = rest.substr(0, comma);
    // A trailing comma leaves nothing to read and is accepted, while an empty part before a comma
    // fails in ParseByte.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (std::optional<int> number = ParseByte(part)) {
      set.set(static_cast<size_t>(*number));
      continue;
    }
    size_t dash = part.find('-');
    if (dash != std::string_view::npos) {
      std::optional<int> from = ParseByte(part.substr(0, dash));
      std::optional<int> to = ParseByte(part.substr(dash + 1));
      // A range must ascend strictly: "5-5" and "7-3" count as invalid parts.
      if (from && to && *from < *to) {
        for (int n = *from; n <= *to; ++n) set.set(static_cast<size_t>(n));
        continue;
      }
    }
    // Drops what earlier parts gave, but the loop goes on: "1,x,5" ends as {5} with a false
    // result.
    set.reset();
    valid = false;
  }
  // Numbers outside iAllowed are removed silently and don't affect the result.
  oSet = set & iAllowed;
  return valid;
}

TSetOfByte StringToSetOfByte(std::string_view iText, const TSetOfByte& iAllowed) {
  TSetOfByte set;
  if (!TryStringToSetOfByte(iText, iAllowed, set))
    SystemLog(lcWarning, Format("Invalid part in number set \"%.*s\"", static_cast<int>(iText.size()), iText.data()));
  return set;
}

int SetOfByteFirst(const TSetOfByte& iSet) {
  for (int i = 0; i < 256; ++i)
    if (iSet.test(static_cast<size_t>(i))) return i;
  RaiseSetIsEmpty();
}

int SetOfByteLast(const TSetOfByte& iSet) {
  for (int i = 255; i >= 0; --i)
    if (iSet.test(static_cast<size_t>(i))) return i;
  RaiseSetIsEmpty();
}

// The search includes iStart itself. 0 is returned when no member follows, even if 0 isn't in the
// set.
int SetOfByteNext(const TSetOfByte& iSet, int iStart) {
  if (iSet.none()) RaiseSetIsEmpty();
  for (int i = std::max(iStart, 0); i < 256; ++i)
    if (iSet.test(static_cast<size_t>(i))) return i;
  return 0;
}

}  // namespace tarvok
