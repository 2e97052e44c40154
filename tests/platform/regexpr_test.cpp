// The regular-expression wrapper: default modifiers, groups, iteration, split and errors.
#include "platform/regexpr.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tarvok {
namespace {

TEST(RegExpr, DefaultModifiers) {
  TTarvokRegExpr re;
  EXPECT_FALSE(re.Matches("abc", "xABCx"));          // case-sensitive
  EXPECT_TRUE(re.Matches("b", "abc"));               // unanchored
  EXPECT_FALSE(re.Matches("^b", "abc"));             // "^" anchors at the start
  EXPECT_TRUE(re.Matches("a.b", "a\nb"));            // "." matches a line break
  EXPECT_FALSE(re.Matches("^b$", "a\nb"));           // "^"/"$" are not per line
  ASSERT_TRUE(re.Matches("<(.+)>", "<a><b>"));       // greedy
  EXPECT_EQ(re.GetMatch(1), "a><b");
  // This setting outlasts the call and applies to the patterns that follow. With it off, ".+"
  // stops at the first ">", so group 1 is "a" instead of "a><b".
  re.SetModifierG(false);
  ASSERT_TRUE(re.Matches("<(.+)>", "<a><b>"));
  EXPECT_EQ(re.GetMatch(1), "a");
  EXPECT_TRUE(re.Matches("(?i)abc", "xABCx"));       // inline modifier
}

TEST(RegExpr, GroupsThatTookNoPart) {
  TTarvokRegExpr re;
  // "02:03" has neither hours nor milliseconds, so groups 1, 2, 5 and 6 take no part. The count is
  // then 4, the highest group that matched, not the six in the pattern.
  ASSERT_TRUE(re.Matches(R"(^((\d+):)?(\d+):(\d\d)(\.(\d\d\d))?$)", "02:03"));
  EXPECT_EQ(re.GetMatch(0), "02:03");
  EXPECT_EQ(re.GetMatch(1), "");
  // The position tells an absent group from one that matched an empty text, since GetMatch gives
  // "" for both.
  EXPECT_EQ(re.GetMatchPos(1), -1);
  EXPECT_EQ(re.GetMatch(3), "02");
  EXPECT_EQ(re.GetMatch(4), "03");
  EXPECT_EQ(re.SubExprMatchCount(), 4);
  EXPECT_EQ(re.GetMatch(99), "");
  // Exec searches with the pattern left by Matches. The later "2:3" fails because seconds need two
  // digits, and the count of -1 shows that the earlier groups are gone.
  ASSERT_TRUE(re.Exec("1:02:03.004"));
  EXPECT_EQ(re.SubExprMatchCount(), 6);
  EXPECT_EQ(re.GetMatch(6), "004");
  EXPECT_FALSE(re.Exec("2:3"));
  EXPECT_EQ(re.SubExprMatchCount(), -1);
}

TEST(RegExpr, ExecNextWalksAllMatchesIncludingEmptyOnes) {
  TTarvokRegExpr re("x*");
  std::vector<std::string> found;
  // In "axxb" the matches are empty at 0, "xx" at 1, empty at 3 before the "b" and empty at 4, the
  // end. ExecNext has to move on after an empty match, or this loop would not end.
  for (bool ok = re.Exec("axxb"); ok; ok = re.ExecNext()) found.push_back(re.GetMatch(0));
  EXPECT_EQ(found, (std::vector<std::string>{"", "xx", "", ""}));
}

TEST(RegExpr, SplitTable) {
  struct Case {
    const char* pattern;
    const char* input;
    std::vector<std::string> pieces;
  };
  // Empty pieces are kept between, before and after separators, and an empty input gives one empty
  // piece, not none.
  const Case cases[] = {
      {",", "a,,b", {"a", "", "b"}},
      {",", "abc", {"abc"}},
      {",", "", {""}},
      {",", ",a,", {"", "a", ""}},
      {"\\s*;\\s*", "PLAY ; STOP;NEXT", {"PLAY", "STOP", "NEXT"}},
      {"é", "aébéc", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    TTarvokRegExpr re(c.pattern);
    EXPECT_EQ(re.Split(c.input), c.pieces) << c.pattern << " on " << c.input;
  }
}

TEST(RegExpr, ReplaceWithGroups) {
  TTarvokRegExpr re(R"((\w+)=(\w+))");
  EXPECT_EQ(re.Replace("a=1 b=2", "$2:${1}", true), "1:a 2:b");
  // With the last argument false the replacement is literal, so "$2" is inserted as it stands.
  EXPECT_EQ(re.Replace("a=1", "$2", false), "$2");
}

TEST(RegExpr, SyntaxErrorRaises) {
  TTarvokRegExpr re;
  EXPECT_THROW(re.Matches("(unclosed", "x"), ERegExpr);
  EXPECT_THROW(re.Matches("a{2,1}", "x"), ERegExpr);
}

TEST(RegExpr, InvalidUtf8InputDoesNotRaise) {
  TTarvokRegExpr re("b");
  EXPECT_TRUE(re.Exec(std::string("a\xff" "b")));
}

// A prepared pattern is shared by threads that search at once, each getting its own groups.
TEST(RegExprPattern, ThreadsSearchOnePatternAtOnce) {
  const TRegExprPattern pattern(R"(^/items/(\d+)(/(\w+))?$)");
  EXPECT_EQ(pattern.GroupCount(), 3);
  std::vector<std::string> groups;
  ASSERT_TRUE(pattern.Find("/items/5", groups));
  // The result holds the whole match plus all three groups, with "" for those that took no part,
  // so indexing up to 3 is valid after a match.
  EXPECT_EQ(groups, (std::vector<std::string>{"/items/5", "5", "", ""}));
  EXPECT_FALSE(pattern.Find("/items/x"));
  EXPECT_THROW(TRegExprPattern("(unclosed"), ERegExpr);
  EXPECT_THROW(TRegExprPattern().Find("x"), ERegExpr);

  std::vector<std::thread> threads;
  // Each thread counts only in its own element, so no lock is needed, and the totals are read
  // after the joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::string> mine;
      for (int i = 0; i < 2000; ++i) {
        // The id ranges do not overlap (0 to 1999, 10000 to 11999 and so on), so groups leaking
        // from another thread's search would show as a wrong id.
        const std::string id = std::to_string(t * 10000 + i);
        if (!pattern.Find("/items/" + id + "/folders", mine) || mine[1] != id || mine[3] != "folders") ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tarvok
