// Command texts split as the shell's quoting splits them, without expanding anything.
#include "platform/shell_words.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"

namespace tarvok {
namespace {

using TWords = std::vector<std::string>;

TEST(ShellWordsTest, SplitsByQuotingRulesOnly) {
  // Inside double quotes a backslash escapes a quote, "$" or another backslash, while "\n" stays
  // two characters. Adjacent parts join into one word, as in 'it'\''s'. A quoted empty text is a
  // word, but blanks alone give none.
  const struct {
    const char* text;
    TWords words;
  } cases[] = {
      {"lame -m j -r --bitwidth 16 -s 48 -b 192  - \"x.mp3\"",
       {"lame", "-m", "j", "-r", "--bitwidth", "16", "-s", "48", "-b", "192", "-", "x.mp3"}},
      {"  --tt \"A B\"\t--ta 'C  D' ", {"--tt", "A B", "--ta", "C  D"}},
      {"\"$(touch pwned); rm -rf ~\" `id` *", {"$(touch pwned); rm -rf ~", "`id`", "*"}},
      {R"("say \"hi\" \$HOME \\ \n")", {R"(say "hi" $HOME \ \n)"}},
      {R"(a\ b 'it'\''s' "" '')", {"a b", "it's", "", ""}},
      {"x\"y z\"w", {"xy zw"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitShellWords(c.text), c.words) << c.text;
}

TEST(ShellWordsTest, UnbalancedQuotesAreRefused) {
  // In the last text the backslash escapes the final quote, so the opening one is never closed. A
  // backslash at the very end has nothing to escape and counts as unbalanced too.
  for (const char* text : {"--tt \"A B", "--tt 'A", "trailing \\", "\"a\\\""}) {
    try {
      SplitShellWords(text);
      ADD_FAILURE() << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unbalanced quote in command line: ") + text);
    }
  }
}

TEST(ShellWordsTest, QuotedWordsComeBackWhole) {
  // The empty word must be quoted visibly, or splitting would return no word at all.
  for (const std::string word : {"plain", "A B", "it's", "$(touch pwned)", "\"; ls", ""})
    EXPECT_EQ(SplitShellWords(QuoteShellWord(word)), TWords{word}) << word;
}

}  // namespace
}  // namespace tarvok
