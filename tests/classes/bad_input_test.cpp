// Damaged input against the stores and text forms: what the XML writer writes loads back as the same
// tree, what the INI store writes reads back as written in either encoding, numbered sections match
// their prefix as plain text, floats read back bit for bit, and text from files keeps what saved
// files cannot carry visible.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

#include "classes/configuration.h"
#include "classes/sxml.h"
#include "classes/text_functions.h"
#include "platform/text_encoding.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// ---- the XML writer ----------------------------------------------------------------------------------

struct TXMLCase {
  const char* Name;
  std::string Input;
};

// Each input parses; control characters sit beside the end markers of comments, CDATA sections and
// processing instructions, and in references that name characters XML cannot carry.
const TXMLCase kXMLCases[] = {
    {"control character inside a comment end", "<r><!--a--\x06>b--></r>"},
    {"control character between the dashes of a comment end", "<r><!---\x06->x--></r>"},
    {"comment ending in a dash", "<r><!--a---></r>"},
    {"control character inside a CDATA end", std::string("<r><![CDATA[x]]\x01>y]]></r>")},
    {"CDATA end split by a control character at the start", "<r><![CDATA[]\x02]>]]></r>"},
    {"control character inside a processing instruction end", "<r><?pi a?\x03>b?></r>"},
    {"NUL and control references in attributes and text", "<r a=\"x&#0;y&#2;z\">t&#1;u&#x1F;v</r>"},
    {"raw control characters in text and attributes", "<r a=\"p\x05q\">s\x07t\x1b</r>"},
    {"references to characters of the markup", "<r a=\"&lt;&amp;&quot;&#9;&#10;&#13;\">&lt;!--&gt;]]&gt;&#13;</r>"},
    {"broken UTF-8 and a non-character", "<r a=\"\xC3(\">\xEF\xBF\xBE\xED\xA0\x80</r>"},
    {"text of nothing but unwritable characters beside an element", "<r>&#1;<x/>&#x1F;<y>&#2;</y></r>"},
    {"a non-character alone in an element", "<r><c>\xEF\xBF\xBE</c><d>\xEF\xBF\xBE<e/></d></r>"},
};

class XMLWriterRoundTrip : public ::testing::TestWithParam<TXMLCase> {};

TEST_P(XMLWriterRoundTrip, WhatIsWrittenLoadsBackAsTheSameTree) {
  TRef<ISXMLDocument> parsed = CreateXMLDoc();
  ASSERT_NO_THROW(parsed->SetXMLUTF8(GetParam().Input)) << "the input itself must parse";
  for (bool indent : {false, true}) {
    const std::string written = parsed->GetXMLUTF8(indent);
    TRef<ISXMLDocument> loaded = CreateXMLDoc();
    ASSERT_NO_THROW(loaded->SetXMLUTF8(written)) << "the writer saved what the reader refuses:\n" << written;
    EXPECT_EQ(loaded->GetXMLUTF8(indent), written);
  }
}

INSTANTIATE_TEST_SUITE_P(DamagedInput, XMLWriterRoundTrip, ::testing::ValuesIn(kXMLCases),
                         [](const auto& iInfo) { return "Case" + std::to_string(iInfo.index); });

TEST(XMLWriter, ValuesSetInCodeWithUnwritableCharactersStillLoad) {
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  TRef<ISXMLNode> root = doc->CreateElement("r");
  doc->SetDocumentElement(root);
  root->SetAttribute("a", "-\x06->]]\x01>?\x03>");
  root->AddChild("c", "]]\x02>--\x06>");
  root->AddChild("d", "\x01");
  root->AddChild("e", "\xEF\xBF\xBE")->AddChild("f", "");
  TRef<ISXMLDocument> loaded = CreateXMLDoc();
  ASSERT_NO_THROW(loaded->SetXMLUTF8(doc->GetXMLUTF8(true)));
  EXPECT_EQ(loaded->GetDocumentElement()->GetAttribute("a"), "-->]]>?>");
  EXPECT_EQ(loaded->GetXMLUTF8(true), doc->GetXMLUTF8(true));
}

// ---- the INI store -----------------------------------------------------------------------------------

struct TIniCase {
  const char* Name;
  std::string FileBytes;  // as found on disk
  std::string Value;      // written over "[S] k"
};

// Windows-1252 files whose rewritten bytes could pass for UTF-8, and values of every kind.
const TIniCase kIniCases[] = {
    {"Windows-1252 file, value that reads as UTF-8 when taken for it", "[S]\r\nk=\xE9t\xE9\r\n", "Ã©tÃ©"},
    {"Windows-1252 file losing its last non-UTF-8 byte", "[S]\r\nk=\xE9\r\nA=\xC3\xA9t\xC3\xA9\r\n", "plain"},
    {"Windows-1252 file, value outside the code page", "[S]\r\nk=\xE9\r\n", "€ ĳ 漢"},
    {"UTF-8 file, accented value", "[S]\r\nk=été\r\n", "Ã©"},
    {"UTF-8 file with BOM", "\xEF\xBB\xBF[S]\r\nk=x\r\n", "\xC2\xA0quoted\xC2\xA0"},
    {"value with outer blanks and quotes", "[S]\r\nk=\xE9\r\n", " \"x\" "},
    {"empty file, empty value", "", ""},
};

// A value given in code with broken UTF-8 is stored with U+FFFD, in memory and on disk alike:
// written raw it would make the next read take the whole file for Windows-1252.
TEST(IniStore, BrokenUtf8FromCodeIsStoredAsReplacementCharacters) {
  test::TempDir dir;
  test::WriteFile(dir / "t.ini", "[S]\r\nother=été\r\n");
  {
    TRef<IConfiguration> store = MakeRef<TIniFileConfiguration>(dir.Path().string());
    store->WriteString("t", "S", "k", "a\xED\xA0\x80" "b\xC3");
    EXPECT_EQ(store->ReadString("t", "S", "k", ""), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  }
  TRef<IConfiguration> store = MakeRef<TIniFileConfiguration>(dir.Path().string());
  EXPECT_EQ(store->ReadString("t", "S", "k", ""), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(store->ReadString("t", "S", "other", ""), "été");
}

class IniRoundTrip : public ::testing::TestWithParam<TIniCase> {};

// Every value of the file, and the written one, reads back unchanged after a save, by a new store
// (the file read again) and after a second save and read.
TEST_P(IniRoundTrip, WhatIsWrittenReadsBackEqual) {
  test::TempDir dir;
  test::WriteFile(dir / "t.ini", GetParam().FileBytes);
  TRef<IConfigValues> before;
  {
    TRef<IConfiguration> store = MakeRef<TIniFileConfiguration>(dir.Path().string());
    before = store->ReadSectionValues("t", "S");
    const int at = before->IndexOfName("k");
    if (at >= 0)
      before->SetItem(at, "k=" + GetParam().Value);
    else
      before->Add("k=" + GetParam().Value);
    store->WriteString("t", "S", "k", GetParam().Value);
    store->Flush();
  }
  for (int round = 0; round < 2; ++round) {
    TRef<IConfiguration> store = MakeRef<TIniFileConfiguration>(dir.Path().string());
    EXPECT_EQ(store->ReadString("t", "S", "k", "<missing>"), GetParam().Value) << "round " << round;
    EXPECT_EQ(store->ReadSectionValues("t", "S")->GetText(), before->GetText()) << "round " << round;
    store->WriteString("t", "S", "touched", std::to_string(round));
    store->DeleteKey("t", "S", "touched");
    store->Flush();
  }
  EXPECT_EQ(DecodeText(test::ReadFile(dir / "t.ini")).text.find("touched"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothEncodings, IniRoundTrip, ::testing::ValuesIn(kIniCases),
                         [](const auto& iInfo) { return "Case" + std::to_string(iInfo.index); });

struct TPrefixCase {
  const char* Prefix;
  const char* Sections;                    // the file's sections, each with one entry
  const char* SectionsAfterWritingOneSet;  // GetSections after writing one set
};

// The prefix is plain text (no pattern) compared without case, as section names are.
const TPrefixCase kPrefixCases[] = {
    {"Deck(", "[Deck(0]\r\na=1\r\n[Deck(1]\r\na=2\r\n[Deck0]\r\na=3\r\n", "Deck0,Deck(0"},
    {"A.B", "[AxB0]\r\na=1\r\n[A.B0]\r\na=2\r\n[A.B1]\r\na=3\r\n", "AxB0,A.B0"},
    {"Player", "[Player0]\r\na=1\r\n[player1]\r\na=2\r\n[PLAYER2]\r\na=3\r\n[Players3]\r\na=4\r\n", "Players3,Player0"},
    {"Deck1", "[Deck10]\r\na=1\r\n[Deck1]\r\na=2\r\n[Deck2]\r\na=3\r\n", "Deck1,Deck2,Deck10"},
    {"R+", "[R+0]\r\na=1\r\n[RR0]\r\na=2\r\n[R0]\r\na=3\r\n", "RR0,R0,R+0"},
};

class MultiSectionPrefix : public ::testing::TestWithParam<TPrefixCase> {};

TEST_P(MultiSectionPrefix, OnlyThePrefixFollowedByDigitsIsReplaced) {
  test::TempDir dir;
  test::WriteFile(dir / "t.ini", GetParam().Sections);
  TRef<IConfiguration> store = MakeRef<TIniFileConfiguration>(dir.Path().string());
  TRef<IConfigValuesList> sets = NewConfigValuesList();
  TRef<IConfigValues> set = NewConfigValues();
  set->Add("Type=New");
  sets->Add(TRef<IInterface>(set.Get()));
  ASSERT_NO_THROW(store->WriteMultiSectionValues("t", GetParam().Prefix, sets));
  EXPECT_EQ(store->GetSections("t")->GetCommaText(), GetParam().SectionsAfterWritingOneSet);
  store->Flush();
  TRef<IConfiguration> reread = MakeRef<TIniFileConfiguration>(dir.Path().string());
  TRef<IConfigValuesList> back = reread->ReadMultiSectionValues("t", GetParam().Prefix);
  ASSERT_EQ(back->GetCount(), 1) << "one written set reads back as one";
  EXPECT_EQ(back->GetItem(0)->GetText(), "Type=New\r\n");
}

INSTANTIATE_TEST_SUITE_P(Prefixes, MultiSectionPrefix, ::testing::ValuesIn(kPrefixCases),
                         [](const auto& iInfo) { return "Case" + std::to_string(iInfo.index); });

// ---- numbers and texts -------------------------------------------------------------------------------

TEST(FloatText, EdgeValuesReadBackBitForBit) {
  const double values[] = {0.0,
                           -0.0,
                           0.1,
                           -0.1,
                           1.0 / 3.0,
                           DBL_MAX,
                           -DBL_MAX,
                           DBL_MIN,
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min(),
                           DBL_MIN / 3,
                           123456789012345.67,
                           9007199254740993.0,
                           1e-5,
                           0.30000000000000004,
                           static_cast<double>(0.1f)};
  for (double value : values) {
    const std::string text = FloatToStrGeneral(value);
    const double back = StrToFloatDefAnySeparator(text, 42.0);
    EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(value)) << text;
  }
  // Values that fifteen digits give back keep the form files hold today.
  EXPECT_EQ(FloatToStrGeneral(0.1), "0.1");
  EXPECT_EQ(FloatToStrGeneral(static_cast<double>(0.1f)), "0.10000000149011612");
  // Single-precision fields and settings keep fifteen digits: those always give the float back.
  EXPECT_EQ(SingleToStrGeneral(0.1f), "0.100000001490116");
  for (float value : {0.1f, -3.3f, FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(), -0.0f})
    EXPECT_EQ(std::bit_cast<uint32_t>(static_cast<float>(StrToFloatDefAnySeparator(SingleToStrGeneral(value), 42))),
              std::bit_cast<uint32_t>(value))
        << SingleToStrGeneral(value);
  EXPECT_EQ(FloatToStrGeneral(1e20), "1E20");
  EXPECT_EQ(FloatToStrGeneral(DBL_MAX), "1.7976931348623157E308");
}

TEST(URLEncodeText, EncodesEveryControlCharacterDelToo) {
  EXPECT_EQ(URLEncode(std::string("a\x7F" "b\x01 \x1F", 6)), "a%7Fb%01%20%1F");
  EXPECT_EQ(URLEncode("~!az"), "~!az");
}

TEST(StorableText, ControlCharactersBecomeVisibleAndStayDistinct) {
  EXPECT_EQ(StorableText(std::string("ab\0cd", 5)), "ab\xE2\x90\x80" "cd");
  EXPECT_EQ(StorableText("{A\x02}"), "{A\xE2\x90\x82}");
  EXPECT_EQ(StorableText("\x1F"), "\xE2\x90\x9F");
  EXPECT_EQ(StorableText("tab\there\r\nline é"), "tab\there\r\nline é");
  EXPECT_NE(StorableText("{A\x02}"), StorableText("{A\x03}"));
}

// Longer texts are scanned a word at a time: a control character counts wherever it lies, and no
// byte from 0x20 up (UTF-8 sequences among them) ever does.
TEST(StorableText, FindsControlCharactersAtEveryPosition) {
  const std::string plain = "0123456789 \x7F\xC3\xA9\xFF~ABCDEFG\t\r\n";
  EXPECT_TRUE(IsStorableText(plain));
  EXPECT_EQ(StorableText(plain), plain);
  for (size_t i = 0; i < plain.size(); ++i) {
    for (char c : {'\0', '\x01', '\x1F'}) {
      std::string text = plain;
      text[i] = c;
      EXPECT_FALSE(IsStorableText(text)) << i;
      EXPECT_EQ(StorableText(text), plain.substr(0, i) + "\xE2\x90" + static_cast<char>(0x80 + c) + plain.substr(i + 1)) << i;
    }
  }
}

}  // namespace
}  // namespace tarvok
