// The natural sort key orders texts as NaturalCompare does, by a plain byte comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gui/base/natural_compare.h"

namespace tarvok::gui {
namespace {

// Each pair of texts is ordered twice, by comparing the bytes of the two sort keys and by
// NaturalCompare, which serves as the reference. Both results must be equal as numbers, so Sign
// reduces what memcmp returns, of which only the sign is defined, to -1, 0 or 1. One test uses
// chosen edge cases, the other random texts.
int Sign(int iValue) { return iValue < 0 ? -1 : iValue > 0 ? 1 : 0; }

int KeyCompare(const std::string& iA, const std::string& iB, bool iCaseSensitive) {
  std::string a, b;
  AppendNaturalSortKey(iA, iCaseSensitive, a);
  AppendNaturalSortKey(iB, iCaseSensitive, b);
  const int bytes = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  // When one key is the start of the other, the shorter sorts first.
  return bytes != 0 ? Sign(bytes) : a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int Natural(const std::string& iA, const std::string& iB, bool iCaseSensitive) {
  // The bytes are read as UTF-8; Qt turns an invalid one such as "\xff" into a replacement
  // character.
  return NaturalCompare(QString::fromStdString(iA), QString::fromStdString(iB), iCaseSensitive);
}

TEST(NaturalSortKey, OrdersAsNaturalCompareOnTrickyPairs) {
  // The 300 digit number is the larger although 7 is below 9, and neither fits a built-in integer.
  const std::string longSevens(300, '7'), longNines(299, '9');
  const std::pair<const char*, const char*> pairs[] = {
      {"item9", "item10"}, {"track 007", "track7"}, {"x01", "x010"}, {"x0", "x00"},  {"12a", "012a"},
      {"1.05", "1.5"},     {"a 1", "a1"},           {"1 2", "12"},   {"05z", "050"}, {"05.", "050"},
      {"abc", "ABC"},      {"\xC3\xA4", "\xC3\x84"}, {"a", "a "},    {"9", "/"},     {"9", ":"},
      {"0", "/"},          {"0", ":"},              {"a", "ab"},    {"", " "},       {"\xF0\x9F\x98\x80", "\xEF\xBC\xA1"},
      {longSevens.c_str(), longNines.c_str()},
      {"x\xE2\x82\xAC", "x~"}, {"zz", "\xC3\xA9"}, {"\xff", "a"},
  };
  for (bool caseSensitive : {false, true})
    for (const auto& [a, b] : pairs) {
      EXPECT_EQ(KeyCompare(a, b, caseSensitive), Natural(a, b, caseSensitive)) << a << " / " << b;
      // The swapped order must agree as well.
      EXPECT_EQ(KeyCompare(b, a, caseSensitive), Natural(b, a, caseSensitive)) << b << " / " << a;
    }
  // A NUL ends the comparison, and the key with it.
  EXPECT_EQ(KeyCompare(std::string("ab\0c", 4), "ab", false), 0);
}

TEST(NaturalSortKey, OrdersAsNaturalCompareOnRandomTexts) {
  const char* pieces[] = {"a", "B", "b", " ", "1", "0", "00", "2", "9", "10", "\xC3\xA4", "\xC3\x84", "x", "X", "\t",
                          "-", ".", "~", "\xC3\x9F", "\xF0\x9F\x98\x80", "\xE2\x82\xAC"};
  // The fixed seed gives the same texts on each run, so a mismatch can be reproduced.
  std::mt19937 random(5);
  std::vector<std::string> texts;
  for (int i = 0; i < 600; ++i) {
    std::string text;
    for (int n = static_cast<int>(random() % 10); n > 0; --n) text += pieces[random() % std::size(pieces)];
    texts.push_back(text);
  }
  int mismatches = 0;
  // b starts at a, so each text also meets itself: 600 * 601 / 2 = 180300 pairs. All mismatches
  // are counted, but only the first five are printed.
  for (size_t a = 0; a < texts.size(); ++a)
    for (size_t b = a; b < texts.size(); ++b)
      if (KeyCompare(texts[a], texts[b], false) != Natural(texts[a], texts[b], false) && ++mismatches <= 5)
        ADD_FAILURE() << "\"" << texts[a] << "\" / \"" << texts[b] << "\"";
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tarvok::gui
