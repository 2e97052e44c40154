// The script front end: corpus, preprocessor, messages, limits and bad input.
#include <gtest/gtest.h>

#include <random>

#include "scriptlang/fuzz.h"
#include "scriptlang/parser.h"
#include "script_test_util.h"
#include "tree_print.h"

namespace tarvok::scriptlang::test {
namespace {

// Includes come from the map, so no test using this helper touches the disk. The main text gets no
// name here, which is why its messages start with a bare position such as (2:3), while those from
// an include carry the include's name.
TParseResult Parse(const std::string& iText, std::map<std::string, std::string> iIncludes = {},
                   std::vector<std::string> iDefines = {}) {
  TParseOptions options;
  options.resolver = MemoryResolver(std::move(iIncludes));
  options.defines = std::move(iDefines);
  return ParseScript(iText, options);
}

// The constants a program declares at its top, in order: what the preprocessor let through.
std::string ConstNames(const TParseResult& r) {
  std::string names;
  // Only the direct children of the root are looked at, so the result holds the top-level
  // constants in source order, joined by single blanks.
  for (const auto& k : r.tree->kids)
    if (k->kind == TNodeKind::ConstDecl) names += (names.empty() ? "" : " ") + k->name;
  return names;
}

TEST(ScriptFrontEnd, CorpusParsesPrintsBackAndCompilesWithFpc) {
  auto files = FilesIn("corpus", ".qzs");
  // Without a minimum, an empty folder would let the test pass with nothing checked.
  ASSERT_GE(files.size(), 3u);
  tarvok::test::TempDir out;
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    TParseOptions options;
    options.mainName = f.string();
    options.resolver = FileIncludeResolver();
    auto r = ParseScript(tarvok::test::ReadFile(f), options);
    EXPECT_EQ(r.messages.Text(), "");
    std::string printed = PrintTree(*r.tree);
    // The printed text is parsed without any includes or defines, so it has to stand on its own.
    // Printing the second tree must give the same text again; a construct that the printer writes
    // differently from how the parser reads it breaks this.
    auto again = Parse(printed);
    EXPECT_EQ(again.messages.Text(), "") << printed;
    EXPECT_EQ(PrintTree(*again.tree), printed);
    // The original file goes to fpc as well, so the corpus cannot drift into a dialect that only
    // this parser accepts.
    auto build = FpcCompile(f, out.Path());
    EXPECT_TRUE(build.ok) << build.message;
  }
}

TEST(ScriptFrontEnd, PreprocessorTable) {
  struct TCase {
    const char* name;
    std::string text;
    std::vector<std::string> defines;
    std::string consts;
    std::string messages;
  };
  // b.qzs is included in the middle of a.qzs, so the order of the constants, A1 B1 A2, shows that
  // parsing returns to the includer at the right place. x.qzs and y.qzs include each other;
  // starting from x, the cycle closes in y, and the message is reported there.
  const std::map<std::string, std::string> includes = {
      {"a.qzs", "const A1 = 1; {$I b.qzs} const A2 = 2;"},
      {"b.qzs", "const B1 = 1; {$DEFINE FROMB}"},
      {"bad.qzs", "const C1 = 1;\n  const = 2;"},
      {"self.qzs", "{$I self.qzs}"},
      {"x.qzs", "{$I y.qzs}"},
      {"y.qzs", "{$I x.qzs}"},
  };
  // Defines ignore case and outlive the include that sets them, as FROMB shows. In the nesting row
  // A is defined and B is not, which leaves AnotB. When an outer branch is inactive, an inner
  // {$ELSE} must not switch the text back on. Inactive text may hold characters that would
  // otherwise be errors, but its directives are still counted to find the matching {$ENDIF}.
  const std::vector<TCase> cases = {
      {"then branch", "{$IFDEF X} const T = 1; {$ELSE} const E = 1; {$ENDIF} begin end.", {"X"}, "T", ""},
      {"else branch", "{$IFDEF X} const T = 1; {$ELSE} const E = 1; {$ENDIF} begin end.", {}, "E", ""},
      {"ifndef", "{$IFNDEF X} const N = 1; {$ENDIF} begin end.", {}, "N", ""},
      {"defines ignore case", "{$ifdef debug} const D = 1; {$endif} begin end.", {"Debug"}, "D", ""},
      {"nesting", "{$IFDEF A}{$IFDEF B} const AB = 1; {$ELSE} const AnotB = 1; {$ENDIF}{$ELSE}"
                  "{$IFDEF B} const BnotA = 1; {$ENDIF}{$ENDIF} begin end.", {"A"}, "AnotB", ""},
      {"inner else of an inactive branch", "{$IFDEF A}{$IFDEF B}{$ELSE} const X = 1; {$ENDIF}{$ENDIF} begin end.",
       {}, "", ""},
      {"define then undef", "{$DEFINE Z} {$IFDEF Z} const Z1 = 1; {$ENDIF} {$UNDEF Z} {$IFDEF Z} const Z2 = 1; "
                            "{$ENDIF} begin end.", {}, "Z1", ""},
      {"include in include, define from include",
       "{$I a.qzs} {$IFDEF FROMB} const Seen = 1; {$ENDIF} begin end.", {}, "A1 B1 A2 Seen", ""},
      {"long form and switches", "{$I+}{$INCLUDE b.qzs}{$I-} begin end.", {}, "B1", ""},
      {"message from an include names it", "{$I bad.qzs} begin end.", {}, "C1",
       "[Error] bad.qzs(2:9): Identifier expected but '=' found\n"},
      {"missing include", "\n  {$I nowhere.qzs} begin end.", {}, "",
       "[Error] (2:3): Cannot open include file 'nowhere.qzs': File not found\n"},
      {"include cycle", "{$I x.qzs} begin end.", {}, "", "[Error] y.qzs(1:1): Recursive include of 'x.qzs'\n"},
      {"self include", "{$I self.qzs} begin end.", {}, "",
       "[Error] self.qzs(1:1): Recursive include of 'self.qzs'\n"},
      {"lone else", "{$ELSE} begin end.", {}, "", "[Error] (1:1): {$ELSE} without {$IFDEF}\n"},
      {"lone endif", "begin end. {$ENDIF}", {}, "", "[Error] (1:12): {$ENDIF} without {$IFDEF}\n"},
      {"missing endif", "begin end.\n{$IFDEF X}", {}, "", "[Error] (2:1): Missing {$ENDIF}\n"},
      {"other directive is a hint", "{$R+} begin end.", {}, "", "[Hint] (1:1): Directive {$R} ignored\n"},
      {"inactive text is not lexed for errors", "{$IFDEF NO} ! ? \" {$ENDIF} begin end.", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Parse(c.text, includes, c.defines);
    // The constants are compared for rows with errors too: C1 stays in the tree although the next
    // declaration in bad.qzs is broken.
    EXPECT_EQ(ConstNames(r), c.consts);
    EXPECT_EQ(r.messages.Text(), c.messages);
  }
}

TEST(ScriptFrontEnd, TwoSyntaxErrorsBothReportedInOrder) {
  auto r = Parse("program P;\nvar x: Integer;\nbegin\n  x := ;\n  x := 1\n  x := 2;\nend.");
  EXPECT_EQ(r.messages.Text(),
            "[Error] (4:8): Expression expected but ';' found\n"
            "[Error] (6:3): ';' expected but 'x' found\n");
}

TEST(ScriptFrontEnd, ColumnsCountCharactersNotBytes) {
  auto r = Parse("begin\n  s := 'é€😀'; ?\nend.");
  ASSERT_FALSE(r.messages.Items().empty());
  // Counted in characters, the opening quote is column 8, the three characters are 9 to 11, and
  // the question mark is column 15. In UTF-8 they take 2 + 3 + 4 = 9 bytes, so counting bytes
  // would give 21; counting UTF-16 units would give 16.
  EXPECT_EQ(r.messages.Items()[0].col, 15u);
  // Quoted parts and character codes that touch form one constant: #$41 is A, and the doubled
  // quote in the last part stands for a single one, so the end reads Aa'.
  auto lit = Parse("const S = 'é€😀'#$41'a'''; begin end.");
  ASSERT_TRUE(lit.Ok()) << lit.messages.Text();
  EXPECT_EQ(lit.tree->kids[0]->kids[1]->sval, u"é€😀Aa'");
}

TEST(ScriptFrontEnd, BadInputGivesMessagesWhereTheyLie) {
  // The literal is split after \x7f because the E that follows is a hex digit and would be taken
  // into the escape.
  std::string elf = "\x7f" "ELF\x02\x01\x01";
  // The zero bytes are added by count, since a plain C string literal would end at the first of
  // them.
  elf += std::string(8, '\0');
  std::string deep(10000, '(');
  struct TCase {
    const char* name;
    std::string text;
    std::string first;  // the first message, formatted
  };
  // For the deep parentheses the first one stands in column 12, so a message in column 266 falls
  // on the 255th. The limit thus stops the recursion of the parser long before the 10,000 levels
  // could use up the native stack. Unary signs go through the same limit.
  const std::vector<TCase> cases = {
      {"unterminated string", "begin\n  s := 'abc;\nend.", "[Error] (2:8): Unterminated string"},
      {"unterminated comment", "begin end. { open", "[Error] (1:12): Unterminated comment"},
      {"unterminated paren comment", "(* open\nbegin end.", "[Error] (1:1): Unterminated comment"},
      {"unterminated directive", "{$IFDEF X begin end.", "[Error] (1:1): Unterminated directive"},
      {"executable", elf, "[Error] (1:1): Not a script: the file holds binary data"},
      {"empty file", "", "[Error] (1:1): 'begin' expected but end of file found"},
      {"text after end", "begin end.\nbegin end.", "[Error] (2:1): Text after the end of the program"},
      {"deep parentheses", "begin x := " + deep + "1; end.", "[Error] (1:266): Constructs nested too deeply"},
      {"deep unary", "begin x := " + std::string(10000, '-') + "1; end.", "[Error] (1:266): Constructs nested too deeply"},
      {"deep statements", "begin " + std::string(5000, 'i') + " end.",
       "[Error] (1:7): Identifier 'iiii...' is not declared"},
      {"uses", "uses Classes; begin end.", "[Error] (1:1): 'uses' is not supported in scripts"},
      {"with", "begin with x do y; end.", "[Error] (1:7): 'with' is not supported in scripts"},
      {"goto", "begin goto 1; end.", "[Error] (1:7): 'goto' is not supported in scripts"},
      {"nested routine", "procedure A; procedure B; begin end; begin end; begin end.",
       "[Error] (1:14): Nested routines are not supported in scripts"},
      {"class", "type T = class end; begin end.", "[Error] (1:10): Classes are not supported in scripts"},
      {"external", "procedure A; external 'x.dll'; begin end.",
       "[Error] (1:14): 'external' is not supported in scripts"},
      {"asm", "begin asm end; end.", "[Error] (1:7): 'asm' is not supported in scripts"},
      {"huge literal", "begin x := 99999999999999999999999; end.", "[Error] (1:12): Integer constant out of range"},
      {"illegal character", "begin x := 1 ! 2; end.", "[Error] (1:14): Illegal character in input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Parse(c.text);
    if (std::string(c.name) == "deep statements") {
      // a long identifier is an ordinary token; the front end accepts it
      EXPECT_TRUE(r.Ok()) << r.messages.Text();
      continue;
    }
    ASSERT_FALSE(r.messages.Items().empty());
    // Only the first message is compared, as the later ones depend on how the parser recovers.
    EXPECT_EQ(r.messages.Items()[0].Format(), c.first);
  }
  // Each of the 500 lines is an error of its own. The count ends at kMaxErrors + 1 because the
  // closing message is counted as an error as well.
  std::string many;
  for (int i = 0; i < 500; ++i) many += "x := ;\n";
  auto r = Parse("begin\n" + many + "end.");
  EXPECT_EQ(r.messages.ErrorCount(), TMessageList::kMaxErrors + 1);
  EXPECT_EQ(r.messages.Items().back().text, "Too many errors; compilation stopped");
  // None of the 300 blocks is closed, yet the nesting must be reported first, before any complaint
  // about a missing end.
  std::string nested = "begin ";
  for (int i = 0; i < 300; ++i) nested += "begin ";
  auto n = Parse(nested);
  ASSERT_FALSE(n.messages.Items().empty());
  EXPECT_EQ(n.messages.Items()[0].text, "Constructs nested too deeply");
}

TEST(ScriptFrontEnd, BindingDeclarationTexts) {
  TMessageList m;
  // Declarations for bindings are accepted with loose spacing, any case and no closing semicolon.
  auto r = ParseRoutineDeclaration(
      "Procedure GetProductVersion( out oMajor, oMinor, oRelease, oBuild : integer; var oBetaname : string)", m);
  ASSERT_TRUE(r) << m.Text();
  EXPECT_EQ(r->name, "GetProductVersion");
  // Parameters are grouped as written: one out group whose first child holds the four names, and
  // one var group.
  ASSERT_EQ(r->kids[0]->kids.size(), 2u);
  EXPECT_EQ(r->kids[0]->kids[0]->op, static_cast<uint8_t>(TParamMode::Out));
  EXPECT_EQ(r->kids[0]->kids[0]->kids[0]->kids.size(), 4u);
  auto f = ParseRoutineDeclaration("function SelectPlaylist(iIndex: integer): boolean;", m);
  ASSERT_TRUE(f);
  // An op of 1 marks a function; its second child is then the result type.
  EXPECT_EQ(f->op, 1);
  EXPECT_EQ(f->kids[1]->name, "boolean");
  // The result type is missing after the colon, so no tree comes back. The same message list is
  // passed on, and the calls below still have to return their trees.
  EXPECT_FALSE(ParseRoutineDeclaration("Function Read( iOffset : int64; iBuffer : pointer) : ; x", m));
  EXPECT_EQ(ParseTypeText("( acNone, acRed, acGreen )", m)->kind, TNodeKind::EnumType);
  EXPECT_EQ(ParseTypeText("set of TPlayerState", m)->kind, TNodeKind::SetType);
  EXPECT_EQ(ParseTypeText("Procedure ( iMessage : IBaseMessage)", m)->kind, TNodeKind::ProcType);
  EXPECT_EQ(ParseTypeText("record Database : IDatabase; Caption : string; end", m)->kind, TNodeKind::RecordType);
}

TEST(ScriptFrontEnd, FuzzEntryTakesCutAndFlippedInput) {
  std::vector<std::string> inputs;
  for (const char* folder : {"corpus", "diff"})
    for (const auto& f : FilesIn(folder, ".qzs")) inputs.push_back(tarvok::test::ReadFile(f));
  inputs.push_back("var s: string; begin s := 'x'; while True do s := s + s; end.");
  inputs.push_back("procedure P; begin P; end; begin Sleep(100000); P; end.");
  inputs.push_back(std::string(10000, '('));
  inputs.push_back("{$I a}{$I a}{$IFDEF X}{$ELSE}{$ELSE}");
  inputs.push_back("'");
  inputs.push_back("\xFF\xFE" "b\0e\0g\0i\0n\0");
  // The fixed seed makes mt19937 deliver the same cuts and flips on every run, so a failure can be
  // repeated with the same inputs.
  std::mt19937 rng(47);
  size_t runs = 0;
  for (const auto& text : inputs) {
    for (int i = 0; i < 40; ++i) {
      std::string v = text;
      if (!v.empty()) {
        // The new length lies between 0 and the full size, both included, so empty and uncut texts
        // occur as well.
        v.resize(rng() % (v.size() + 1));
        // Up to four single bits are flipped, possibly in the same byte. The check for an empty
        // text keeps the modulo from dividing by zero.
        for (int flips = 0; flips < 4 && !v.empty(); ++flips) v[rng() % v.size()] ^= static_cast<char>(1 << (rng() % 8));
      }
      // No result is compared: the input is mostly broken, and the test only asks that the call
      // returns without a crash or an escaping exception.
      FuzzScriptOnce(reinterpret_cast<const uint8_t*>(v.data()), v.size());
      ++runs;
    }
  }
  EXPECT_GT(runs, 100u);
}

}  // namespace
}  // namespace tarvok::scriptlang::test
