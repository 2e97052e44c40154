// Configuration value lists: typed text forms, numbered keys, sub-sections, value-list lists and the
// enumeration and set keys by run-time type description.
#include "classes/config_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "test_instance.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using test::Lines;
using test::Values;

TEST(ConfigValues, TypedReadsOfStoredTexts) {
  // The texts in got are worked out while the table is built, and the loop only compares them.
  struct Case {
    const char* stored;  // nullptr: key missing
    const char* what;
    std::string got;
    const char* want;
  };
  // Stores under "k" and reads "K", so each row also checks that key names ignore case. A null
  // pointer gives an empty list, and -7 is the default that marks a failed read.
  auto integer = [](const char* s) {
    return std::to_string((s ? Values({std::string("k=") + s}) : Values({}))->ReadInteger("K", -7));
  };
  // Six significant digits are enough to tell the rows apart. 1e300 is a valid number but does not
  // fit a float, so it gives the default.
  auto real = [](const char* s) {
    char buf[32];
    snprintf(buf, sizeof buf, "%g", (s ? Values({std::string("k=") + s}) : Values({}))->ReadFloat("k", -7.0f));
    return std::string(buf);
  };
  // Where a text is stored, the default passed in is the opposite of the expected result, so the
  // answer can only come from the text. A text that is neither on nor true reads as false even if
  // the default is true.
  auto onoff = [](const char* s, bool d) {
    return (s ? Values({std::string("k=") + s}) : Values({}))->ReadOnOff("k", d) ? std::string("true") : "false";
  };
  // The text has red first, the number has red in the low byte: "#0080ff" becomes 0xFF8000, which
  // is 16744448.
  auto color = [](const char* s) {
    return std::to_string((s ? Values({std::string("k=") + s}) : Values({}))->ReadColor("k", -7));
  };
  const Case cases[] = {
      {"42", "integer", integer("42"), "42"},
      {"-0x10", "integer 0x", integer("-0x10"), "-16"},
      {"$1F", "integer $", integer("$1F"), "31"},
      {"0X1f", "integer 0X", integer("0X1f"), "31"},
      {"12ab", "integer with letters", integer("12ab"), "-7"},
      {"", "integer empty", integer(""), "-7"},
      {nullptr, "integer missing", integer(nullptr), "-7"},
      {"1,5", "float comma", real("1,5"), "1.5"},
      {"1.5", "float dot", real("1.5"), "1.5"},
      {"1E-5", "float exponent", real("1E-5"), "1e-05"},
      {"1e300", "float beyond single", real("1e300"), "-7"},
      {"x", "float bad", real("x"), "-7"},
      {"on", "on", onoff("on", false), "true"},
      {"true", "true", onoff("true", false), "true"},
      {"ON", "ON", onoff("ON", true), "false"},
      {"1", "1", onoff("1", true), "false"},
      {"yes", "yes", onoff("yes", true), "false"},
      {nullptr, "on/off missing", onoff(nullptr, true), "true"},
      {"#FF0000", "colour red", color("#FF0000"), "255"},
      {"#0080ff", "colour lower case", color("#0080ff"), "16744448"},
      {"#12", "colour too short", color("#12"), "-7"},
      {"", "colour empty", color(""), "-7"},
      {"$FF", "colour integer", color("$FF"), "255"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(ConfigValues, WrittenTextForms) {
  TRef<IConfigValues> v = NewConfigValues();
  v->WriteInteger("Int", -5);
  v->WriteFloat("Half", 1.5f);
  // 0.1f is not exactly 0.1. Fifteen digits are written, enough for the read further down to
  // return the identical float.
  v->WriteFloat("Tenth", 0.1f);
  v->WriteOnOff("Flag", true);
  v->WriteColor("Red", 255);
  // clNone is stored as empty text, which is no colour, so a later read returns the caller's
  // default, 42 below.
  v->WriteColor("None", clNone);
  v->WritePassword("Pw", "caf\xC3\xA9");
  EXPECT_THAT(Lines(v), ElementsAre("Int=-5", "Half=1.5", "Tenth=0.100000001490116", "Flag=on", "Red=#FF0000",
                                    "None=", "Pw=base64:Y2Fm6Q=="));
  EXPECT_EQ(v->ReadPassword("pw", ""), "caf\xC3\xA9");
  EXPECT_EQ(v->ReadColor("None", 42), 42);
  EXPECT_EQ(v->ReadFloat("Tenth", 0), 0.1f);

  // An empty value moves the key to the end; it reads as empty text, not as the default.
  v->WriteString("Int", "");
  EXPECT_EQ(v->GetItem(v->GetCount() - 1), "Int=");
  EXPECT_EQ(v->ReadString("Int", "dflt"), "");
  EXPECT_EQ(v->ReadString("Missing", "dflt"), "dflt");
  // Unlike an empty value, a deleted key does give the default afterwards.
  v->DeleteKey("INT");
  EXPECT_EQ(v->ReadString("Int", "dflt"), "dflt");
  EXPECT_EQ(Values({"p=plain"})->ReadPassword("p", ""), "plain");  // typed in plain: taken as it is
}

TEST(ConfigValues, Fonts) {
  TRef<IConfigValues> v = NewConfigValues();
  // Each property has its own key, made of the given name and a fixed ending. Bold and italic
  // together make style 3, and the colour 0x0000FF is red, written as #FF0000.
  v->WriteFont("Title", TFont{"DejaVu Sans", 12, fsBold | fsItalic, 0x0000FF});
  EXPECT_THAT(Lines(v), ElementsAre("TitleFontName=DejaVu Sans", "TitleFontSize=12", "TitleFontStyle=3",
                                    "TitleFontColor=#FF0000"));
  // Differs from the stored font in every property, so each one must have been read for the
  // comparison to hold.
  TFont font{"Other", 8, 0, 0};
  v->ReadFont("title", font);
  EXPECT_EQ(font, (TFont{"DejaVu Sans", 12, fsBold | fsItalic, 0x0000FF}));
  TFont untouched{"Keep", 9, fsUnderline, 7};
  v->ReadFont("Body", untouched);  // missing keys leave every property as it was
  EXPECT_EQ(untouched, (TFont{"Keep", 9, fsUnderline, 7}));
}

TEST(ConfigValues, NumberedLists) {
  TRef<IConfigValues> v = NewConfigValues();
  // Fills File0 to File4. The second write replaces only File0 to File2, so "d" and "e" remain and
  // the read returns five entries.
  v->WriteList("File", NewStrings({"a", "b", "", "d", "e"}));
  v->WriteList("File", NewStrings({"x", "y", "z"}));  // keys beyond the new end stay
  EXPECT_THAT(Lines(v->ReadList("file")), ElementsAre("x", "y", "z", "d", "e"));
  v->WriteList("Gap", NewStrings({"one", "", "three"}));
  EXPECT_THAT(Lines(v->ReadList("Gap")), ElementsAre("one", "", "three"));  // empty values do not stop it

  TRef<IConfigValues> pairs =
      Values({"Name0=Host", "Value0=studio", "Name1=Port", "Value1=", "Name2=User", "Value2=me", "Name4=Late",
              "Value4=x"});
  // A pair with an empty value is not added; the missing index 3 ends the list.
  EXPECT_THAT(Lines(pairs->ReadNameValueList("Name", "Value")), ElementsAre("Host=studio", "User=me"));
  // An empty name ends the list at once, even though a complete pair follows. An empty value only
  // skips its own pair.
  EXPECT_THAT(Lines(Values({"Name0=", "Name1=a", "Value1=b"})->ReadNameValueList("Name", "Value")), ElementsAre());

  TRef<IConfigValues> written = NewConfigValues();
  // Each entry is split at the equals sign: "a=1" becomes N0=a and V0=1.
  written->WriteNameValueList("N", "V", NewStrings({"a=1", "b=2"}));
  EXPECT_THAT(Lines(written), ElementsAre("N0=a", "V0=1", "N1=b", "V1=2"));
  EXPECT_THAT(Lines(written->ReadNameValueList("n", "v")), ElementsAre("a=1", "b=2"));
}

TEST(ConfigValues, SubSections) {
  // The prefix is compared with its case, so enc1_A does not count as index 1. That index is then
  // empty, and Enc2_A behind the gap is not reached.
  TRef<IConfigValues> v = Values({"Enc0_A=1", "Other=x", "Enc0_B=2", "Enc2_A=3", "enc1_A=case counts"});
  TRef<IConfigValuesList> subs = v->ReadSubSection("Enc");
  ASSERT_EQ(subs->GetCount(), 1);  // the empty index 1 ends the result
  EXPECT_THAT(Lines(subs->GetItem(0)), ElementsAre("A=1", "B=2"));

  TRef<IConfigValuesList> sets = NewConfigValuesList();
  sets->Add(Values({"Host=a", "Port=1"}));
  sets->Add(Values({"Host=b"}));
  TRef<IConfigValues> out = Values({"Srv1_Port=old"});
  // Only keys found in the sets are written, so the old Srv1_Port survives beside the new
  // Srv1_Host.
  out->WriteSubSection("Srv", sets);
  EXPECT_THAT(Lines(out), ElementsAre("Srv1_Port=old", "Srv0_Host=a", "Srv0_Port=1", "Srv1_Host=b"));
  TRef<IConfigValuesList> remove = NewConfigValuesList();
  // The empty first set leaves the Srv0 keys alone and only serves to give the next set index 1.
  remove->Add(NewConfigValues());
  remove->Add(Values({"Port="}));
  out->WriteSubSection("Srv", remove);  // an empty value removes the key
  EXPECT_EQ(out->ReadString("Srv1_Port", "gone"), "gone");
  TRef<IConfigValuesList> back = out->ReadSubSection("Srv");
  ASSERT_EQ(back->GetCount(), 2);
  EXPECT_THAT(Lines(back->GetItem(1)), ElementsAre("Host=b"));
}

TEST(ConfigValuesList, InterfaceListOperations) {
  TRef<IConfigValuesList> list = NewConfigValuesList();
  TRef<IConfigValues> a = Values({"n=a"}), b = Values({"n=b"});
  EXPECT_EQ(list->Add(a), 0);
  list->Insert(0, b);
  // Inserting b at 0 moved a to 1; the exchange below puts a back at 0 and b at 1.
  EXPECT_EQ(list->IndexOf(a), 1);
  list->Exchange(0, 1);
  EXPECT_EQ(list->GetItem(0)->ReadString("n", ""), "a");
  list->Add(NewStrings());  // an entry that is no value list
  // An entry of the wrong kind gives an empty reference, while an index outside the list raises an
  // error.
  EXPECT_FALSE(list->GetItem(2));
  // Returns the index at which the entry was found.
  EXPECT_EQ(list->Remove(b), 1);
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_THROW(list->GetItem(5), ERangeError);
  list->Clear();
  EXPECT_FALSE(list->First());
}

const TTypeInfo kActionKind = TTypeInfo::Enumeration("TActionKind", "ak", {"akCheck", "akPlay", "akStop"});
// Built from kActionKind, which must stand above it: objects at namespace level are initialised in
// the order of their definition within a file.
const TTypeInfo kActionKinds = TTypeInfo::Set("TActionKinds", kActionKind);
// With an empty prefix the identifiers themselves are the keys.
const TTypeInfo kPlain = TTypeInfo::Enumeration("TPlain", "", {"Red", "Green"});
// Gives wM0 to wM33, two more members than a 32-bit set can hold.
std::vector<std::string> WideIdentifiers() {
  std::vector<std::string> ids;
  for (int i = 0; i < 34; ++i) ids.push_back("wM" + std::to_string(i));
  return ids;
}
const TTypeInfo kWide = TTypeInfo::Enumeration("TWide", "w", WideIdentifiers());
const TTypeInfo kWideSet = TTypeInfo::Set("TWideSet", kWide);

TEST(RunTimeTypeConversions, EnumerationKeys) {
  EXPECT_EQ(EnumValueToKey(kActionKind, 0), "Check");
  EXPECT_EQ(EnumValueToKey(kPlain, 1), "Green");
  EXPECT_EQ(GetEnumPrefix(kActionKind), "ak");
  int value = -1;
  EXPECT_TRUE(EnumKeyToValue(kActionKind, "check", value));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(EnumKeyToValue(kActionKind, "STOP", value));
  EXPECT_EQ(value, 2);
  // Only the part after the prefix is a key; the full identifier is not accepted.
  EXPECT_FALSE(EnumKeyToValue(kActionKind, "akCheck", value));
  // The whole key must match: too short, too long, a trailing blank or a differing last letter all
  // fail.
  for (const char* key : {"", "Chec", "Checks", "Check ", "Pla\xC3\xBD"}) EXPECT_FALSE(EnumKeyToValue(kActionKind, key, value)) << key;
  // Keys beyond ASCII compare with their letters folded as names are.
  const TTypeInfo wide = TTypeInfo::Enumeration("TWords", "w", {"wOk", "w\xC3\x84rger"});
  EXPECT_TRUE(EnumKeyToValue(wide, "\xC3\xA4RGER", value));
  EXPECT_EQ(value, 1);
  // Folding ignores case but keeps the accent, so a plain A does not match.
  EXPECT_FALSE(EnumKeyToValue(wide, "Arger", value));
  EXPECT_TRUE(EnumKeyToValue(wide, "OK", value));
  EXPECT_EQ(value, 0);
  // The last ordinal is 2. A value out of range and a type of the wrong kind raise different
  // errors.
  EXPECT_THROW(EnumValueToKey(kActionKind, 3), ERangeError);
  EXPECT_THROW(EnumValueToKey(kActionKinds, 0), EConvertError);
  EXPECT_THROW(GetEnumPrefix(TTypeInfo::Other("Integer")), EConvertError);
  EXPECT_THROW(SetToListText(kActionKind, 0), EConvertError);
}

TEST(RunTimeTypeConversions, SetTexts) {
  struct Case {
    uint32_t set;
    const char* text;
  };
  // Bit n stands for ordinal n, so 5 is Check (1) plus Stop (4). Each row is checked in both
  // directions, and the default 99 would show up if a text were not understood.
  for (const Case& c : {Case{0, "-"}, Case{7, "All"}, Case{5, "Check,Stop"}, Case{2, "Play"}}) {
    EXPECT_EQ(SetToListText(kActionKinds, c.set), c.text);
    EXPECT_EQ(ListTextToSet(kActionKinds, c.text, 99), c.set) << c.text;
  }
  // Empty text means that nothing is stored and gives the default; "-" is the text of the empty
  // set.
  EXPECT_EQ(ListTextToSet(kActionKinds, "", 6), 6u);
  EXPECT_EQ(ListTextToSet(kActionKinds, "all", 6), 0u);  // only exactly "All" means every member
  // Case and blanks after a comma do not matter and the unknown key is skipped, which leaves 4 + 1
  // = 5.
  EXPECT_EQ(ListTextToSet(kActionKinds, "stop, CHECK,unknown", 0), 5u);

  // Starts as true so that the false below must have been written by the call.
  bool all = true;
  EXPECT_THAT(Lines(SetToKeyList(kActionKinds, 6, all)), ElementsAre("Play", "Stop"));
  EXPECT_FALSE(all);
  EXPECT_EQ(KeyListToSet(kActionKinds, NewStrings({"PLAY", "x"})), 2u);

  // Members above ordinal 31 never count as present.
  SetToKeyList(kWideSet, 0xFFFFFFFF, all);
  EXPECT_FALSE(all);
  EXPECT_NE(SetToListText(kWideSet, 0xFFFFFFFF), "All");
  // Reading "All" fills the 32 bits there are, although writing those bits does not give "All".
  EXPECT_EQ(ListTextToSet(kWideSet, "All", 0), 0xFFFFFFFFu);
  EXPECT_EQ(ListTextToSet(kWideSet, "M33", 0), 0u);
}

TEST(RunTimeTypeConversions, SetsAsOnOffValues) {
  TRef<IConfigValues> v = NewConfigValues();
  // Members that are not in the set are written as off, so a later read does not depend on its
  // default.
  SetToConfigValues(kActionKinds, 5, v);
  EXPECT_THAT(Lines(v), ElementsAre("Check=on", "Play=off", "Stop=on"));
  EXPECT_EQ(SetFromConfigValues(kActionKinds, v, 0), 5u);
  // A missing key takes the member's presence in the default.
  EXPECT_EQ(SetFromConfigValues(kActionKinds, Values({"Check=off"}), 7), 6u);
  TRef<IConfigValues> wide = NewConfigValues();
  SetToConfigValues(kWideSet, 0xFFFFFFFF, wide);
  EXPECT_EQ(wide->ReadString("M33", ""), "off");
  EXPECT_EQ(SetFromConfigValues(kWideSet, Values({"M33=on"}), 0), 0u);
}

}  // namespace
}  // namespace tarvok
