// Tests of enumeration keys, captions and sets: the member table, translation and the text forms.
#include "classes/enums.h"

#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <optional>

#include "classes/command_words.h"
#include "classes/exceptions.h"
#include "platform/translate.h"
#include "run_tool.h"
#include "test_util.h"

namespace tarvok {
namespace {

// Fewer captions than members: the last two show their keys.
TARVOK_ENUM(TTestShade, "ts", (tsRed, tsGreen, tsBlue, tsDarkBlue), "Red", "Green");
using TTestShades = TSet<TTestShade>;

TARVOK_ENUM(TTestBare, "", (BareOne, BareTwo));

// A table added to a type declared on its own.
enum TTestLegacy : int { lgFirst, lgSecond, lgThird };
TARVOK_ENUM_TABLE(TTestLegacy, "lg", (lgFirst, lgSecond, lgThird));

enum TTestNoTable { ntA };
static_assert(!TarvokEnumeration<TTestNoTable>);
static_assert(!TarvokSet<int>);

// More members than one 64-bit word holds.
TARVOK_ENUM(TTestWide, "w",
            (w00, w01, w02, w03, w04, w05, w06, w07, w08, w09, w10, w11, w12, w13, w14, w15, w16,
             w17, w18, w19, w20, w21, w22, w23, w24, w25, w26, w27, w28, w29, w30, w31, w32, w33,
             w34, w35, w36, w37, w38, w39, w40, w41, w42, w43, w44, w45, w46, w47, w48, w49, w50,
             w51, w52, w53, w54, w55, w56, w57, w58, w59, w60, w61, w62, w63, w64, w65));
using TTestWides = TSet<TTestWide>;

TEST(Enum, KeysFromTheTable) {
  using E = TEnum<TCuePositionType>;
  EXPECT_EQ(E::kCount, 15);
  EXPECT_EQ(E::ToKey(ptCueIn), "CueIn");
  EXPECT_EQ(E::ToKey(ptFadeOut), "FadeOut");
  EXPECT_EQ(E::ToKey(ptAnchor), "Anchor");
  EXPECT_EQ(TEnum<TTestBare>::ToKey(BareTwo), "BareTwo");
  EXPECT_EQ(TEnum<TTestLegacy>::ToKey(lgThird), "Third");
  EXPECT_EQ(TEnum<TTestWide>::ToKey(w65), "65");
  EXPECT_EQ(TEnum<TPlayerCommand>::ToKey(pcPFLOnOff), "PFLOnOff");
  EXPECT_EQ(TEnum<TCartwallItemCommand>::ToKey(cicStartFadeOut), "StartFadeOut");
}

TEST(Enum, FromKeyIgnoresCaseAndFallsBackToTheDefault) {
  struct TCase {
    const char* Key;
    TCuePositionType Expected;
  } cases[] = {
      {"FadeOut", ptFadeOut}, {"fadeout", ptFadeOut}, {"STARTNEXT", ptStartNext}, {"CueIn", ptCueIn},
      {"", ptAnchor},         {"Bogus", ptAnchor},    {"ptFadeOut", ptAnchor},    {"FadeOut ", ptAnchor},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TEnum<TCuePositionType>::FromKey(c.Key, ptAnchor), c.Expected) << '"' << c.Key << '"';
  EXPECT_EQ(TEnum<TTestBare>::FromKey("baretwo", BareOne), BareTwo);
  EXPECT_EQ(TEnum<TTestLegacy>::FromKey("SECOND", lgFirst), lgSecond);
}

TEST(Enum, CaptionsAndTheirFallback) {
  EXPECT_EQ(TEnum<TCuePositionType>::ToCaption(ptStartNext), "Start Next");
  EXPECT_EQ(TEnum<TCuePositionType>::ToCaption(ptAnchor), "Anchor");
  EXPECT_EQ(TEnum<TTestShade>::ToCaption(tsGreen), "Green");
  // Beyond the caption list the key serves.
  EXPECT_EQ(TEnum<TTestShade>::ToCaption(tsBlue), "Blue");
  EXPECT_EQ(TEnum<TTestShade>::ToCaption(tsDarkBlue), "DarkBlue");
  EXPECT_EQ(TEnum<TPlayerCommand>::ToCaption(pcStart), "Start");
}

TEST(Enum, OrdinalsAndTheRunTimeDescription) {
  EXPECT_EQ(TEnum<TCuePositionType>::ToOrd(ptHookFade), 6);
  EXPECT_EQ(TEnum<TCuePositionType>::FromOrd(12), ptFadeOut);
  EXPECT_THROW(TEnum<TCuePositionType>::FromOrd(15), ERangeError);
  EXPECT_THROW(TEnum<TCuePositionType>::FromOrd(-1), ERangeError);
  EXPECT_THROW(TEnum<TCuePositionType>::ToKey(static_cast<TCuePositionType>(40)), ERangeError);

  const TEnumTypeInfo& info = EnumTypeInfoOf<TTestShade>();
  EXPECT_EQ(info.Name, "TTestShade");
  EXPECT_EQ(info.Prefix, "ts");
  ASSERT_EQ(info.Count(), 4);
  EXPECT_EQ(info.Members[3], "tsDarkBlue");
  EXPECT_EQ(info.Captions.size(), 2u);
  EXPECT_EQ(info.FindKey("darkblue"), 3);
  EXPECT_EQ(info.FindKey(""), -1);
}

TEST(EnumSet, TextForms) {
  using S = TEnumSet<TCuePositionTypes>;
  struct TCase {
    TCuePositionTypes Set;
    const char* Text;
  } cases[] = {
      {{}, "-"},
      {TCuePositionTypes::All(), "All"},
      {{ptCueIn, ptRamp1}, "CueIn,Ramp1"},
      {{ptAnchor, ptCueIn, ptFadeOut}, "CueIn,FadeOut,Anchor"},
      {TCuePositionTypes::All() - TCuePositionTypes{ptAnchor}, "CueIn,FadeIn,Ramp1,Ramp2,Ramp3,HookIn,HookFade,"
                                                              "HookOut,LoopIn,LoopOut,Outro,StartNext,FadeOut,CueOut"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(S::ToString(c.Set), c.Text);
    EXPECT_EQ(S::FromString(c.Text, {ptHookIn}), c.Set) << c.Text;
  }
}

TEST(EnumSet, FromStringReadsListsLoosely) {
  using S = TEnumSet<TCuePositionTypes>;
  const TCuePositionTypes kDefault{ptHookIn};
  struct TCase {
    const char* Text;
    TCuePositionTypes Expected;
  } cases[] = {
      {"", kDefault},
      {"CueIn, Ramp1", {ptCueIn, ptRamp1}},
      {"cuein,RAMP1,   outro", {ptCueIn, ptRamp1, ptOutro}},
      {"Outro,Bogus,,CueIn", {ptCueIn, ptOutro}},
      {"Outro,Outro", {ptOutro}},
      // Only the exact "All" means every member; "all" is a list naming no member.
      {"all", {}},
      {"All,CueIn", {ptCueIn}},
      {"CueIn ,Outro", {ptOutro}},
  };
  for (const TCase& c : cases) EXPECT_EQ(S::FromString(c.Text, kDefault), c.Expected) << '"' << c.Text << '"';
}

TEST(EnumSet, MembersBeyondOneWordKeepTheirPlace) {
  using S = TEnumSet<TTestWides>;
  TTestWides set{w00, w31, w32, w63, w64, w65};
  EXPECT_EQ(S::ToString(set), "00,31,32,63,64,65");
  EXPECT_EQ(S::FromString("65, 32,64", {}), (TTestWides{w32, w64, w65}));
  EXPECT_EQ(S::ToString(TTestWides::All()), "All");
  EXPECT_EQ(TTestWides::All().Size(), 66);
  EXPECT_EQ(S::FromString("All", {}), TTestWides::All());
}

TEST(EnumSet, SetOperations) {
  TTestShades a{tsRed, tsBlue};
  TTestShades b{tsBlue, tsDarkBlue};
  EXPECT_EQ(a | b, (TTestShades{tsRed, tsBlue, tsDarkBlue}));
  EXPECT_EQ(a & b, TTestShades{tsBlue});
  EXPECT_EQ(a - b, TTestShades{tsRed});
  EXPECT_TRUE((a - a).Empty());
  EXPECT_TRUE(a.Contains(tsBlue));
  EXPECT_FALSE(a.Contains(tsGreen));
  EXPECT_FALSE(a.Contains(static_cast<TTestShade>(9)));
  a.Include(static_cast<TTestShade>(9)).Exclude(tsRed);
  EXPECT_EQ(a, TTestShades{tsBlue});
}

TEST(EnumSet, CaptionsPairWithTheirMembers) {
  std::vector<std::string> lines{"stale"};
  TEnumSet<TTestShades>::CaptionsToStrings(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"Red", "Green", "Blue", "DarkBlue"}));
  // A filter without the first members still gives each member its own caption.
  TEnumSet<TTestShades>::CaptionsToStringsFiltered(lines, {tsGreen, tsDarkBlue});
  EXPECT_EQ(lines, (std::vector<std::string>{"Green", "DarkBlue"}));
  TEnumSet<TCuePositionTypes>::CaptionsToStringsFiltered(lines, {ptRamp2, ptAnchor, ptOutro});
  EXPECT_EQ(lines, (std::vector<std::string>{"Ramp 2", "Outro", "Anchor"}));
  TEnumSet<TCuePositionTypes>::CaptionsToStringsFiltered(lines, {});
  EXPECT_TRUE(lines.empty());
}

// Switches gettext to a German catalogue built from the fixture, and back at the end.
class GermanCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path folder = fDir / "de" / "LC_MESSAGES";
    std::filesystem::create_directories(folder);
    test::TToolResult r = test::RunTool({"msgfmt", "-o", (folder / "Tarvok.mo").string(),
                                         std::string(TARVOK_TEST_DATA) + "/classes/captions_de.po"});
    ASSERT_TRUE(r.started) << "msgfmt is not installed";
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const char* bound = bindtextdomain(kTextDomain, nullptr);
    fOldBinding = bound ? bound : "";
    const char* language = std::getenv("LANGUAGE");
    fOldLanguage = language ? std::optional<std::string>(language) : std::nullopt;
    fOldLocale = std::setlocale(LC_MESSAGES, nullptr);
    // gettext ignores LANGUAGE under the "C" locale; C.UTF-8 is enough.
    ASSERT_NE(std::setlocale(LC_MESSAGES, "C.UTF-8"), nullptr);
    setenv("LANGUAGE", "de", 1);
    InitTranslation(fDir.Path().string());
  }
  void TearDown() override {
    if (fOldLanguage)
      setenv("LANGUAGE", fOldLanguage->c_str(), 1);
    else
      unsetenv("LANGUAGE");
    std::setlocale(LC_MESSAGES, fOldLocale.c_str());
    if (!fOldBinding.empty()) bindtextdomain(kTextDomain, fOldBinding.c_str());
  }

  test::TempDir fDir;
  std::string fOldBinding;
  std::optional<std::string> fOldLanguage;
  std::string fOldLocale;
};

TEST_F(GermanCatalogue, CaptionsAndWordsComeBackTranslated) {
  EXPECT_EQ(TEnum<TCuePositionType>::ToCaption(ptFadeIn), "Einblenden");
  EXPECT_EQ(TEnum<TCuePositionType>::ToCaption(ptStartNext), "Nächsten starten");
  // Untranslated captions and keys stay as they are.
  EXPECT_EQ(TEnum<TCuePositionType>::ToCaption(ptCueIn), "Cue In");
  EXPECT_EQ(TEnum<TCuePositionType>::ToKey(ptFadeIn), "FadeIn");
  std::vector<std::string> lines;
  TEnumSet<TCuePositionTypes>::CaptionsToStringsFiltered(lines, {ptCueIn, ptFadeIn});
  EXPECT_EQ(lines, (std::vector<std::string>{"Cue In", "Einblenden"}));
  EXPECT_EQ(PlayerCommandToString(pcNone), "(keine)");
  EXPECT_EQ(PlayerCommandToString(pcStart), "START");
}

}  // namespace
}  // namespace tarvok
