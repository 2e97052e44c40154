// Tests of the interface list's comparison: the longest common subsequence of two lists, entries
// compared by identity.
#include "classes/interface_list.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace tarvok {
namespace {

// ---- Longest common subsequence

// The plain table walk: the reference the shared implementation must agree with.
std::vector<int> ReferenceLCS(const std::vector<int>& a, const std::vector<int>& b) {
  // Row 0 and column 0 stand for an empty prefix and stay zero, so the lookups at i - 1 and j - 1
  // need no bounds check and an empty list gives an empty result.
  std::vector<std::vector<int>> c(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      c[i][j] = a[i - 1] == b[j - 1] ? c[i - 1][j - 1] + 1 : std::max(c[i - 1][j], c[i][j - 1]);
  std::vector<int> result;
  size_t i = a.size(), j = b.size();
  // The walk goes from the far corner back and steps through b on a tie. For {x, y} and {y, x},
  // the last entries differ and both neighbours are 1, so j drops; then y meets y and the result
  // is {y}.
  while (i >= 1 && j >= 1) {
    if (a[i - 1] == b[j - 1]) {
      result.insert(result.begin(), a[i - 1]);
      --i, --j;
    } else if (c[i][j - 1] < c[i - 1][j]) {
      --i;
    } else {
      --j;
    }
  }
  return result;
}

class GlobalLCSTest : public ::testing::Test {
 protected:
  GlobalLCSTest() {
    // Ten separate objects, since the comparison goes by identity: an index stands for one object,
    // and a repeated index repeats the same one.
    for (int i = 0; i < 10; ++i) items.push_back(TRef<IInterface>(MakeRef<TInterfaceList>().Get()));
  }
  TRef<IInterfaceList> List(const std::vector<int>& iIndexes) {
    auto list = MakeRef<TInterfaceList>();
    for (int i : iIndexes) list->Add(items[i]);
    return TRef<IInterfaceList>(list.Get());
  }
  std::vector<int> Run(const std::vector<int>& a, const std::vector<int>& b) {
    // No test uses index 9 as an input, so an entry left over from before the call would show up
    // in the result.
    TRef<IInterfaceList> result = List({9});  // cleared first
    LongestCommonSubsequence(List(a), List(b), result);
    std::vector<int> indexes;
    // An object that is not among the items would come out as 10, which matches no expected index.
    for (int k = 0; k < result->GetCount(); ++k)
      indexes.push_back(static_cast<int>(std::find(items.begin(), items.end(), result->Get(k)) - items.begin()));
    return indexes;
  }
  std::vector<TRef<IInterface>> items;
};

TEST_F(GlobalLCSTest, Cases) {
  const int x = 0, y = 1, z = 2;
  struct TCase {
    std::vector<int> A, B, Result;
  };
  // Several common subsequences can share the greatest length: {0, 1, 2, 5} would fit the sixth
  // case as well, but the tie rule settles on {0, 3, 4, 5}.
  const TCase cases[] = {
      {{x, y, z}, {x, z}, {x, z}},
      {{x}, {}, {}},
      {{}, {x}, {}},
      {{x, y}, {y, x}, {y}},  // a tie steps through B
      {{x, y, z}, {z, y, x}, {z}},
      {{0, 1, 2, 3, 4, 5}, {0, 3, 1, 4, 2, 5}, {0, 3, 4, 5}},
      {{3, 4}, {5, 6}, {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Run(c.A, c.B), c.Result);
}

TEST_F(GlobalLCSTest, AgreesWithThePlainTableWalk) {
  // The fixed seed repeats the same inputs on each run, so the round number printed on failure is
  // enough to find the pair again.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 8 and values from 0 to 4, so empty lists, repeated entries and ties
    // come up often.
    std::vector<int> a(random() % 9), b(random() % 9);
    for (int& v : a) v = static_cast<int>(random() % 5);
    for (int& v : b) v = static_cast<int>(random() % 5);
    ASSERT_EQ(Run(a, b), ReferenceLCS(a, b)) << round;
  }
}

}  // namespace
}  // namespace tarvok
