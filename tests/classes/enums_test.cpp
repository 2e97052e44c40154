// Tests of enumeration keys, captions and sets: the member table, translation and the text forms.
#include "classes/enums.h"

#include <gtest/gtest.h>

#include <utility>

#include "classes/command_words.h"
#include "classes/config_values.h"
#include "classes/configuration.h"
#include "classes/strings.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "german_catalogue.h"
#include "test_util.h"

namespace tarvok {
namespace {

// Fewer captions than members: the last two show their keys.
TARVOK_ENUM(TTestShade, "ts", (tsRed, tsGreen, tsBlue, tsDarkBlue), "Red", "Green");
using TTestShades = TSet<TTestShade>;

// Keys here are the whole identifiers: BareTwo has the key "BareTwo". The member names therefore
// double as the texts that FromKey looks up.
TARVOK_ENUM(TTestBare, "", (BareOne, BareTwo));

// A table added to a type declared on its own.
enum TTestLegacy : int { lgFirst, lgSecond, lgThird };
// The macro adds the table to the enumeration above, which stays as declared. Stripping "lg" gives
// the keys "First", "Second" and "Third".
TARVOK_ENUM_TABLE(TTestLegacy, "lg", (lgFirst, lgSecond, lgThird));

// A plain enumeration without a table, there to be refused by the check below.
enum TTestNoTable { ntA };
// Both checks run at compile time: an enumeration counts as usable only once it has a table, and a
// type such as int is not taken for a set. A regression stops the build instead of failing a test.
static_assert(!TarvokEnumeration<TTestNoTable>);
static_assert(!TarvokSet<int>);

// More members than one 64-bit word holds.
TARVOK_ENUM(TTestWide, "w",
            (w00, w01, w02, w03, w04, w05, w06, w07, w08, w09, w10, w11, w12, w13, w14, w15, w16,
             w17, w18, w19, w20, w21, w22, w23, w24, w25, w26, w27, w28, w29, w30, w31, w32, w33,
             w34, w35, w36, w37, w38, w39, w40, w41, w42, w43, w44, w45, w46, w47, w48, w49, w50,
             w51, w52, w53, w54, w55, w56, w57, w58, w59, w60, w61, w62, w63, w64, w65));
using TTestWides = TSet<TTestWide>;

// A key is the member's identifier with the table's prefix cut off, so ptCueIn becomes "CueIn".
// The cases cover tables of this test as well as those of the library.
TEST(Enum, KeysFromTheTable) {
  using E = TEnum<TCuePositionType>;
  // Fifteen members have the ordinals 0 to 14, so 15 is the first ordinal that FromOrd has to
  // refuse further down.
  EXPECT_EQ(E::kCount, 15);
  EXPECT_EQ(E::ToKey(ptCueIn), "CueIn");
  EXPECT_EQ(E::ToKey(ptFadeOut), "FadeOut");
  EXPECT_EQ(E::ToKey(ptAnchor), "Anchor");
  EXPECT_EQ(TEnum<TTestBare>::ToKey(BareTwo), "BareTwo");
  EXPECT_EQ(TEnum<TTestLegacy>::ToKey(lgThird), "Third");
  // Cutting "w" from w65 leaves "65": a key need not be a valid identifier itself.
  EXPECT_EQ(TEnum<TTestWide>::ToKey(w65), "65");
  EXPECT_EQ(TEnum<TPlayerCommand>::ToKey(pcPFLOnOff), "PFLOnOff");
  EXPECT_EQ(TEnum<TCartwallItemCommand>::ToKey(cicStartFadeOut), "StartFadeOut");
}

// Reading a key compares without regard to case but otherwise exactly. A text that matches no key
// gives the caller's default and raises nothing.
TEST(Enum, FromKeyIgnoresCaseAndFallsBackToTheDefault) {
  struct TCase {
    const char* Key;
    TCuePositionType Expected;
  } cases[] = {
      {"FadeOut", ptFadeOut}, {"fadeout", ptFadeOut}, {"STARTNEXT", ptStartNext}, {"CueIn", ptCueIn},
      {"", ptAnchor},         {"Bogus", ptAnchor},    {"ptFadeOut", ptAnchor},    {"FadeOut ", ptAnchor},
  };
  // None of the texts is "Anchor", so a result of ptAnchor can come from the default alone.
  // "ptFadeOut" fails because the prefix is not part of the key, and "FadeOut " because blanks at
  // the end are not trimmed.
  for (const TCase& c : cases)
    EXPECT_EQ(TEnum<TCuePositionType>::FromKey(c.Key, ptAnchor), c.Expected) << '"' << c.Key << '"';
  // The default differs from the expected member here, so a lookup that failed on the case of the
  // letters would show up as BareOne.
  EXPECT_EQ(TEnum<TTestBare>::FromKey("baretwo", BareOne), BareTwo);
  EXPECT_EQ(TEnum<TTestLegacy>::FromKey("SECOND", lgFirst), lgSecond);
}

TEST(Enum, CaptionsAndTheirFallback) {
  // The caption is a text of its own and not the key: "Start Next" has a blank where the key is
  // "StartNext".
  EXPECT_EQ(TEnum<TCuePositionType>::ToCaption(ptStartNext), "Start Next");
  EXPECT_EQ(TEnum<TCuePositionType>::ToCaption(ptAnchor), "Anchor");
  EXPECT_EQ(TEnum<TTestShade>::ToCaption(tsGreen), "Green");
  // Beyond the caption list the key serves.
  EXPECT_EQ(TEnum<TTestShade>::ToCaption(tsBlue), "Blue");
  // tsDarkBlue has ordinal 3, while the caption list ends at index 1. The key is shown as it is,
  // without a blank put between its words.
  EXPECT_EQ(TEnum<TTestShade>::ToCaption(tsDarkBlue), "DarkBlue");
  EXPECT_EQ(TEnum<TPlayerCommand>::ToCaption(pcStart), "Start");
}

// The conversions between ordinals and members check the range, and the run-time description must
// agree with the compile-time table it is taken from.
TEST(Enum, OrdinalsAndTheRunTimeDescription) {
  EXPECT_EQ(TEnum<TCuePositionType>::ToOrd(ptHookFade), 6);
  EXPECT_EQ(TEnum<TCuePositionType>::FromOrd(12), ptFadeOut);
  // Both ends are tested: 15 is one past the last ordinal, -1 one before the first.
  EXPECT_THROW(TEnum<TCuePositionType>::FromOrd(15), ERangeError);
  EXPECT_THROW(TEnum<TCuePositionType>::FromOrd(-1), ERangeError);
  // A cast can produce a value that names no member. ToKey raises for it, where FromKey would fall
  // back to a default.
  EXPECT_THROW(TEnum<TCuePositionType>::ToKey(static_cast<TCuePositionType>(40)), ERangeError);

  // The table as run-time description, for the conversions of types known only at run time.
  const TTypeInfo& info = EnumTypeInfoOf<TTestShade>();
  EXPECT_EQ(info.Kind, TTypeKind::tkEnumeration);
  EXPECT_EQ(info.Name, "TTestShade");
  EXPECT_EQ(info.Prefix, "ts");
  EXPECT_EQ(info.Identifiers, (std::vector<std::string>{"tsRed", "tsGreen", "tsBlue", "tsDarkBlue"}));
  // The description holds just the two captions that were given. The fallback to the key is
  // applied when a caption is asked for and is not stored here.
  EXPECT_EQ(info.Captions, (std::vector<std::string>{"Red", "Green"}));
  // Starts at a value that is no ordinal, so a lookup that reports success without setting it is
  // noticed.
  int ordinal = -1;
  EXPECT_TRUE(EnumKeyToValue(info, "darkblue", ordinal));
  EXPECT_EQ(ordinal, 3);
  // The addresses are compared: the set's description refers to the same element description
  // object that EnumTypeInfoOf returns, not to an equal copy.
  EXPECT_EQ(SetTypeInfoOf<TTestShades>().ElementType, &info);
  // The set is built with tsBlue first, yet the text names Red first: members are listed by
  // ordinal, not in the order they were given.
  EXPECT_EQ(SetToListText(SetTypeInfoOf<TTestShades>(), TTestShades{tsBlue, tsRed}.ToMask()), "Red,Blue");
}

// The same table is used in both directions, so each text written must also read back as the set
// it came from. The full set is shortened to "All"; with ptAnchor missing, the other 14 keys are
// spelled out.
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
    // No row holds exactly {ptHookIn}, so a text that was not understood and gave the default
    // would fail the comparison.
    EXPECT_EQ(S::FromString(c.Text, {ptHookIn}), c.Set) << c.Text;
  }
}

TEST(EnumSet, FromStringReadsListsLoosely) {
  using S = TEnumSet<TCuePositionTypes>;
  // No expected list result equals this default. That tells a list without known members, which
  // gives the empty set, apart from a text that falls back to the default.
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
  // Blanks are skipped in front of a name but not behind it: "CueIn, Ramp1" gives both members,
  // while in "CueIn ,Outro" the name "CueIn " matches no key and is dropped. Unknown names are
  // passed over without spoiling the rest, and a repeated one counts once.
  for (const TCase& c : cases) EXPECT_EQ(S::FromString(c.Text, kDefault), c.Expected) << '"' << c.Text << '"';
}

// Sets of more than 32 members exist in memory only: their text and configuration forms do not
// compile, so no member is ever lost on the way to a file.
TEST(EnumSet, MembersBeyondOneWordKeepTheirPlace) {
  // The members lie on both sides of the places where 32-bit and 64-bit words end: 31 and 32, then
  // 63 and 64.
  TTestWides set{w00, w31, w32, w63, w64, w65};
  EXPECT_EQ(set.Size(), 6);
  for (TTestWide m : {w00, w31, w32, w63, w64, w65}) EXPECT_TRUE(set.Contains(m));
  // Had positions wrapped at 32, w33 and w65 would share one place (33 and 65 both leave 1), and
  // w33 would seem to be in the set.
  EXPECT_FALSE(set.Contains(w33));
  EXPECT_EQ(TTestWides::All().Size(), 66);
  TTestWides rest = TTestWides::All() - set;
  // 66 members less the 6 in the set leave 60.
  EXPECT_EQ(rest.Size(), 60);
  EXPECT_TRUE(rest.Contains(w33));
  EXPECT_FALSE(rest.Contains(w64));
  EXPECT_EQ(rest | set, TTestWides::All());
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
  // Ordinal 9 lies beyond the four members. Contains answers false for it instead of raising as
  // ToKey does.
  EXPECT_FALSE(a.Contains(static_cast<TTestShade>(9)));
  // Including a value outside the enumeration changes nothing, and the call still returns the set
  // so that Exclude can follow. From {tsRed, tsBlue} only tsBlue remains.
  a.Include(static_cast<TTestShade>(9)).Exclude(tsRed);
  EXPECT_EQ(a, TTestShades{tsBlue});
}

TEST(EnumSet, CaptionsPairWithTheirMembers) {
  // The old line must disappear: the captions replace the content of the list and are not appended
  // to it.
  TRef<IStrings> lines = NewStrings({"stale"});
  TEnumSet<TTestShades>::CaptionsToStrings(lines);
  EXPECT_EQ(lines->Join("|"), "Red|Green|Blue|DarkBlue");
  // A filter without the first members still gives each member its own caption.
  TEnumSet<TTestShades>::CaptionsToStringsFiltered(lines, {tsGreen, tsDarkBlue});
  EXPECT_EQ(lines->Join("|"), "Green|DarkBlue");
  // The filter names its members out of order; the lines come by ordinal, that is 3 (Ramp 2), 10
  // (Outro) and 14 (Anchor).
  TEnumSet<TCuePositionTypes>::CaptionsToStringsFiltered(lines, {ptRamp2, ptAnchor, ptOutro});
  EXPECT_EQ(lines->Join("|"), "Ramp 2|Outro|Anchor");
  TEnumSet<TCuePositionTypes>::CaptionsToStringsFiltered(lines, {});
  // An empty filter empties the list, which still held three lines from the call before.
  EXPECT_EQ(lines->GetCount(), 0);
}

// Every line of one section of an INI file (without the header), CR LF removed.
std::vector<std::string> SectionLines(const std::string& iFileText, const std::string& iSection) {
  std::vector<std::string> lines;
  bool inside = false;
  size_t start = 0;
  while (start < iFileText.size()) {
    size_t end = iFileText.find('\n', start);
    // The last line may lack its line feed. Taking the end of the text instead lets substr return
    // the remainder, and the start computed below then ends the loop.
    if (end == std::string::npos) end = iFileText.size();
    std::string line = iFileText.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (!line.empty() && line.front() == '[') {
      // Every header decides anew, so the next section's header ends the collecting. The name must
      // match exactly, including case.
      inside = line == "[" + iSection + "]";
    } else if (inside && !line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

// Each test gets its own fixture object and with it its own folder, so no test sees a file another
// one wrote.
class EnumSetConfig : public ::testing::Test {
 protected:
  // Each call opens a new store over the same folder. Reading through a second store shows what
  // reached the file, not what the first one still holds in memory.
  TRef<IConfiguration> Store() { return MakeRef<TIniFileConfiguration>(fDir.Path().string()); }
  std::string FileText() { return test::ReadFile(fDir / "gui.ini"); }

  test::TempDir fDir;
};

TEST_F(EnumSetConfig, RoundTripThroughAnIniFile) {
  using S = TEnumSet<TCuePositionTypes>;
  const TCuePositionTypes cases[] = {{}, TCuePositionTypes::All(), {ptCueIn, ptAnchor}, {ptFadeIn, ptStartNext}};
  for (const TCuePositionTypes& value : cases) {
    SCOPED_TRACE(S::ToString(value));
    // One foreign key that must survive, and one member key with an unusable value that must be
    // overwritten where it stands.
    test::WriteFile(fDir / "gui.ini", "[Player]\r\nOther=1\r\nShowFadeInButton=garbage\r\n");
    {
      TRef<IConfiguration> config = Store();
      S::ToConfig(config, "gui", "Player", "Show", "Button", value);
      // The file is read directly below, so the values have to be written out before the store
      // goes away.
      config->Flush();
    }
    // One on/off key per member in ordinal order; the section's other keys stay.
    std::vector<std::string> expected{"Other=1"};
    for (int i = 0; i < TEnum<TCuePositionType>::kCount; ++i) {
      TCuePositionType m = TEnum<TCuePositionType>::FromOrd(i);
      // For {ptCueIn, ptAnchor} this gives "ShowCueInButton=on" first and "ShowFadeInButton=off"
      // second. Members outside the set are written too.
      expected.push_back("Show" + TEnum<TCuePositionType>::ToKey(m) + "Button=" + (value.Contains(m) ? "on" : "off"));
    }
    // The key that was there already keeps its place; the new ones are appended.
    std::swap(expected[1], expected[2]);
    EXPECT_EQ(SectionLines(FileText(), "Player"), expected);
    // A fresh store reads the file; the default must not leak in.
    TCuePositionTypes otherDefault = TCuePositionTypes::All() - value;
    // The default is the exact opposite of the value, so a single key that was not found or not
    // understood turns its member around and fails the comparison.
    EXPECT_EQ(S::FromConfig(Store(), "gui", "Player", "Show", "Button", otherDefault), value);
  }
}

TEST_F(EnumSetConfig, FiltersLimitWhatIsWrittenAndRead) {
  using S = TEnumSet<TTestShades>;
  {
    TRef<IConfiguration> config = Store();
    // The filter comes before the value here: {tsRed, tsBlue} picks the keys to write, and {tsRed,
    // tsGreen} is the set. Blue is thus written as off, and Green, though in the set, gets no key.
    S::ToConfigFiltered(config, "gui", "Shades", "", "", {tsRed, tsBlue}, {tsRed, tsGreen});
    config->Flush();
  }
  EXPECT_EQ(SectionLines(FileText(), "Shades"), (std::vector<std::string>{"Red=on", "Blue=off"}));

  TRef<IConfiguration> config = Store();
  // Members outside the filter never come back, even when the default holds them; members without
  // a key take their presence in the default.
  EXPECT_EQ(S::FromConfigFiltered(config, "gui", "Shades", "", "", {tsRed, tsDarkBlue}, TTestShades::All()),
            (TTestShades{tsRed, tsDarkBlue}));
  // Blue has a key that says off; Green has none and is absent from the default. Both ways lead to
  // the empty set.
  EXPECT_EQ(S::FromConfigFiltered(config, "gui", "Shades", "", "", {tsBlue, tsGreen}, {}), TTestShades{});
  // Without the section no member has a key, so the default comes back whole.
  EXPECT_EQ(S::FromConfig(config, "gui", "Missing", "", "", {tsGreen}), TTestShades{tsGreen});
}

TEST(EnumSetConfigValues, PrefixAndPostfixFormTheKeys) {
  using S = TEnumSet<TTestShades>;
  TRef<IConfigValues> values = NewConfigValues();
  S::ToConfigValues(values, {tsGreen, tsDarkBlue}, "Waveform", "");
  EXPECT_EQ(values->Join("|"), "WaveformRed=off|WaveformGreen=on|WaveformBlue=off|WaveformDarkBlue=on");
  EXPECT_EQ(S::FromConfigValues(values, {}, "Waveform", ""), (TTestShades{tsGreen, tsDarkBlue}));
  // Keys built with this prefix and postfix do not exist in the list, so each member takes its
  // state from the default.
  EXPECT_EQ(S::FromConfigValues(values, {tsRed}, "Other", "x"), TTestShades{tsRed});
  values->WriteString("WaveformBlue", "On");  // only "on" and "true" read as on
  values->WriteString("WaveformGreen", "true");
  // Unlike in FromConfigFiltered, the default comes first and the filter last. Blue is off
  // although the default holds it, since an existing key with another text counts as off, not as
  // missing. DarkBlue is still on in the list but outside the filter.
  EXPECT_EQ(S::FromConfigValuesFiltered(values, TTestShades::All(), "Waveform", "", {tsGreen, tsBlue}),
            TTestShades{tsGreen});
}

using GermanCatalogue = test::TGermanCatalogue;

TEST_F(GermanCatalogue, CaptionsAndWordsComeBackTranslated) {
  EXPECT_EQ(TEnum<TCuePositionType>::ToCaption(ptFadeIn), "Einblenden");
  EXPECT_EQ(TEnum<TCuePositionType>::ToCaption(ptStartNext), "Nächsten starten");
  // Untranslated captions and keys stay as they are.
  EXPECT_EQ(TEnum<TCuePositionType>::ToCaption(ptCueIn), "Cue In");
  // Keys must not follow the language: they form the names of configuration entries, which would
  // no longer be found after a change of language.
  EXPECT_EQ(TEnum<TCuePositionType>::ToKey(ptFadeIn), "FadeIn");
  TRef<IStrings> lines = NewStrings();
  TEnumSet<TCuePositionTypes>::CaptionsToStringsFiltered(lines, {ptCueIn, ptFadeIn});
  EXPECT_EQ(lines->Join("|"), "Cue In|Einblenden");
  EXPECT_EQ(PlayerCommandToString(pcNone), "(keine)");
  // The command's word is a text separate from its caption, which is "Start".
  EXPECT_EQ(PlayerCommandToString(pcStart), "START");
}

}  // namespace
}  // namespace tarvok
