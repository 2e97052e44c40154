// Standard attributes: the attribute-kind table, the "StandardAttributes.xml" form and its round
// trip, the older "gui" section, merging, and a file that fails to load.
#include "classes/standard_attributes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/list_fixtures.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/test_instance.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Checks the standard attribute list against real files in a temporary folder. ListOf builds a
// list from plain TAttributeView values, a test saves, loads, clones or merges it, and View
// flattens the result so that one equality covers names, kinds, values and order. The fixture owns
// the instance the lists are made with and the paths into the folder. LoadAtStart follows the
// start-up path, where the XML file comes before the "gui" section. An existing file that fails to
// load leaves a mark on the list, which blocks saving over that file until the mark is accepted or
// a complete load clears it.
struct TAttributeView {
  std::string Name;
  TAttributeKind Kind;
  std::vector<std::string> Values;
  friend bool operator==(const TAttributeView&, const TAttributeView&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. The quotes
// keep empty values visible: Mood with the values x and "" prints as Mood:DropDown['x'''].
void PrintTo(const TAttributeView& iView, std::ostream* oStream) {
  *oStream << iView.Name << ":" << TEnum<TAttributeKind>::ToKey(iView.Kind) << "[";
  for (const std::string& v : iView.Values) *oStream << "'" << v << "'";
  *oStream << "]";
}

// Copies everything into plain strings, so a view taken earlier does not follow later edits of the
// list.
std::vector<TAttributeView> View(const TRef<IStandardAttributeList>& iList) {
  std::vector<TAttributeView> result;
  for (int i = 0; i < iList->GetCount(); ++i) {
    TRef<IStandardAttribute> a = iList->GetItem(i);
    TAttributeView view{a->GetName(), a->GetKind(), {}};
    for (int k = 0; k < a->GetValues()->GetCount(); ++k) view.Values.push_back(a->GetValues()->GetItem(k));
    result.push_back(std::move(view));
  }
  return result;
}

struct StandardAttributes : ::testing::Test {
  TRef<test::TListInstance> Instance = MakeRef<test::TListInstance>();
  TempDir Dir;
  // Members are initialised in the order they are declared: Dir has to stand above the two paths
  // derived from it.
  std::string ConfigFolder = Dir.Path().string();
  std::string File = (Dir / kStandardAttributesFileName).string();

  StandardAttributes() {
    // Ties the interface id to its implementing class in this instance's factory. The fixture is
    // built anew for every test, so the registration is repeated each time.
    Instance->Factory().RegisterClass(IStandardAttribute::IID, CreateAdapter<TStandardAttribute>(), 0);
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the dispatcher is settled and
    // then stopped while the instance still exists.
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->StopDispatcher();
  }

  TRef<TStandardAttributeList> NewList() { return MakeRef<TStandardAttributeList>(Instance); }
  TRef<TStandardAttributeList> ListOf(const std::vector<TAttributeView>& iAttributes) {
    TRef<TStandardAttributeList> list = NewList();
    for (const TAttributeView& v : iAttributes) {
      // The list makes the attribute but does not hold it yet; it joins the list with Add, after
      // its name, kind and values are set.
      TRef<IStandardAttribute> a = list->NewAttribute();
      a->SetName(v.Name);
      a->SetKind(v.Kind);
      for (const std::string& value : v.Values) a->GetValues()->Add(value);
      list->Add(TRef<IInterface>(a.Get()));
    }
    return list;
  }
  // Loads at start with a "gui" store on the folder holding iGuiIni as "gui.ini".
  TRef<TStandardAttributeList> LoadAtStart(const std::string& iGuiIni) {
    // The ini file is written before the configuration is opened on the folder. A test that also
    // wants the XML file has to write it before calling this.
    WriteFile(Dir / "gui.ini", iGuiIni);
    TRef<IConfiguration> config = MakeRef<TIniFileConfiguration>(ConfigFolder);
    TRef<TStandardAttributeList> list = NewList();
    list->LoadAtStart(ConfigFolder, config);
    return list;
  }
};

TEST(AttributeKind, KeysAndCaptionsAsStoredAndShown) {
  const struct {
    TAttributeKind Kind;
    const char* Key;
    const char* Caption;
  } kCases[] = {
      {akSingleLine, "SingleLine", "Single-line text field"},
      {akDropDown, "DropDown", "Text field with drop-down option list"},
      {akDropDownList, "DropDownList", "Option list"},
      {akMultiLine, "MultiLine", "Multi-line text field"},
      {akCheck, "Check", "Checkbox"},
      {akDate, "Date", "Date"},
      {akTime, "Time", "Time"},
      {akDateTime, "DateTime", "Date and time"},
  };
  // Ties the table to the enum: a kind added without a row here fails the test.
  ASSERT_EQ(TEnum<TAttributeKind>::kCount, 8);
  for (const auto& c : kCases) {
    EXPECT_EQ(TEnum<TAttributeKind>::ToKey(c.Kind), c.Key);
    EXPECT_EQ(TEnum<TAttributeKind>::ToCaption(c.Kind), c.Caption);
    EXPECT_EQ(TEnum<TAttributeKind>::FromKey(c.Key, akSingleLine), c.Kind);
  }
}

TEST_F(StandardAttributes, FileRoundTripInTheStoredForm) {
  TRef<TStandardAttributeList> list = ListOf({
      {"Genre", akSingleLine, {}},
      {"Mood", akDropDownList, {"a", "b", "", "c & d"}},
      {"Live", akCheck, {}},
      {"Aired", akDate, {}},
  });
  list->SaveToFile(File);

  // The single-line kind is the default and is left out, as for Genre, and an attribute without
  // values gets no Values element. The empty third value of Mood is still written, as an empty
  // element, so that "c & d" stays the fourth value after loading.
  EXPECT_EQ(ReadFile(File),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<StandardAttributes>\r\n"
            "  <StandardAttribute Name=\"Genre\"/>\r\n"
            "  <StandardAttribute Name=\"Mood\" Kind=\"DropDownList\">\r\n"
            "    <Values>\r\n"
            "      <Value>a</Value>\r\n"
            "      <Value>b</Value>\r\n"
            "      <Value/>\r\n"
            "      <Value>c &amp; d</Value>\r\n"
            "    </Values>\r\n"
            "  </StandardAttribute>\r\n"
            "  <StandardAttribute Name=\"Live\" Kind=\"Check\"/>\r\n"
            "  <StandardAttribute Name=\"Aired\" Kind=\"Date\"/>\r\n"
            "</StandardAttributes>\r\n");
  // A second, independent parser confirms that the file is well-formed, which a round trip through
  // the same code could not show. A missing tool is reported apart from a rejected file.
  test::TProgramResult lint = test::RunProgram({"xmllint", "--noout", File}, {.env = {}, .mergeStderr = true});
  ASSERT_TRUE(lint.started) << "xmllint is missing (scripts/install-deps installs libxml2-utils)";
  EXPECT_EQ(lint.exitCode, 0) << lint.out;

  TRef<TStandardAttributeList> loaded = NewList();
  loaded->LoadFromFile(File);
  EXPECT_EQ(View(loaded), View(list));
  EXPECT_FALSE(loaded->IsPartial());
  // Saved again, the file is the same to the byte.
  const std::string first = ReadFile(File);
  loaded->SaveToFile(File);
  EXPECT_EQ(ReadFile(File), first);
}

TEST_F(StandardAttributes, EveryChildElementIsAnAttributeWhateverItsNameAndClass) {
  WriteFile(File,
            "<StandardAttributes>\n"
            "  <!-- edited by hand -->\n"
            "  <Field Class=\"Bogus\" Name=\"Tempo\" Kind=\"dropdown\"><Values><Value>fast</Value></Values></Field>\n"
            "  <StandardAttribute Name=\"Note\" Kind=\"NoSuchKind\"/>\n"
            "  <StandardAttribute Kind=\"MultiLine\"/>\n"
            "</StandardAttributes>\n");
  TRef<TStandardAttributeList> list = NewList();
  list->LoadFromFile(File);
  // The kind's key is matched without regard to case, so "dropdown" gives akDropDown. An unknown
  // key falls back to akSingleLine, and a missing Name gives an empty name rather than dropping
  // the element. The comment in the file adds no entry.
  EXPECT_EQ(View(list), (std::vector<TAttributeView>{
                            {"Tempo", akDropDown, {"fast"}},
                            {"Note", akSingleLine, {}},
                            {"", akMultiLine, {}},
                        }));
}

TEST_F(StandardAttributes, ValueTreeAndClonesKeepEveryField) {
  TRef<TStandardAttributeList> list = ListOf({{"Mood", akDropDown, {"x", ""}}, {"When", akDateTime, {}}});
  TRef<TStandardAttributeList> loaded = NewList();
  // Goes through the value tree alone, with no file involved. The empty second value of Mood has
  // to survive this way too.
  loaded->Load(list->Save(0));
  EXPECT_EQ(View(loaded), View(list));

  TRef<IStandardAttributeList> clone = Supports<IStandardAttributeList>(list->Clone());
  ASSERT_TRUE(clone);
  EXPECT_EQ(View(clone), View(list));
  // The clone's value lists are its own.
  clone->GetItem(0)->GetValues()->Add("y");
  // The original still has "x" and the empty value; a value list shared with the clone would now
  // count 3.
  EXPECT_EQ(list->GetItem(0)->GetValues()->GetCount(), 2);
}

TEST_F(StandardAttributes, ValuesAreEditedInPlaceAndSettersAnnounceRealChangesOnly) {
  TRef<TStandardAttributeList> list = ListOf({{"Genre", akSingleLine, {}}});
  TRef<IStandardAttribute> genre = list->FindByName("Genre");
  ASSERT_TRUE(genre);
  genre->GetValues()->Add("Jazz");
  EXPECT_EQ(View(list)[0].Values, std::vector<std::string>{"Jazz"});

  // Attached after "Jazz" was added, so what it collects comes from the setter calls below.
  test::TCollector collector(Instance->GetMessageDispatcher().Get());
  genre->AddObserver(collector.Handle());
  genre->SetName("Genre");
  genre->SetKind(akSingleLine);
  EXPECT_TRUE(collector.Take().empty());
  genre->SetKind(akDropDown);
  // Two calls with the values already held gave nothing; the one real change gives a single
  // message, whose number is 4294967295 in decimal.
  EXPECT_EQ(collector.Take(), std::vector<std::string>{"CHANGE " + std::to_string(0xFFFFFFFFu)});
  genre->RemoveObserver(collector.Handle());
}

TEST_F(StandardAttributes, OlderGuiSectionForms) {
  TRef<TStandardAttributeList> list = LoadAtStart(
      "[Attributes]\n"
      "Mood=select:a;b;;c\n"
      "Only=select:\n"
      "Live=check:\n"
      "Cap=Check:\n"
      "Genre=Rock;Pop\n"
      "Plain=Text\n"
      "Note=\n");
  // The text before the colon picks the kind: "select:" gives an option list, split at semicolons
  // with empty parts kept, so "a;b;;c" makes four values and a bare "select:" one empty value.
  // "check:" gives a checkbox. These prefixes are case-sensitive, so "Check:" counts as plain
  // text. Plain text becomes a drop-down with its parts as values, and an empty entry a
  // single-line field.
  EXPECT_EQ(View(list), (std::vector<TAttributeView>{
                            {"Mood", akDropDownList, {"a", "b", "", "c"}},
                            {"Only", akDropDownList, {""}},
                            {"Live", akCheck, {}},
                            {"Cap", akDropDown, {"Check:"}},
                            {"Genre", akDropDown, {"Rock", "Pop"}},
                            {"Plain", akDropDown, {"Text"}},
                            {"Note", akSingleLine, {}},
                        }));
  EXPECT_FALSE(list->IsPartial());
}

TEST_F(StandardAttributes, TheFileWinsOverTheOlderSection) {
  WriteFile(File, "<StandardAttributes><StandardAttribute Name=\"FromFile\"/></StandardAttributes>");
  TRef<TStandardAttributeList> list = LoadAtStart("[Attributes]\nFromIni=check:\n");
  // The two sources are not combined: once the file has loaded, FromIni does not appear.
  EXPECT_EQ(View(list), (std::vector<TAttributeView>{{"FromFile", akSingleLine, {}}}));
}

TEST_F(StandardAttributes, MergeIgnoresCaseAndTheFirstOfEqualNamesWins) {
  TRef<TStandardAttributeList> list = ListOf({{"genre", akSingleLine, {}}});
  TRef<TStandardAttributeList> other = ListOf({
      {"Genre", akDropDown, {"Rock"}},
      {"Mood", akDropDownList, {"up"}},
      {"MOOD", akCheck, {}},
      {"Tempo", akSingleLine, {}},
  });
  test::TCollector collector(Instance->GetMessageDispatcher().Get());
  list->AddObserver(collector.Handle());
  list->Merge(other);
  list->RemoveObserver(collector.Handle());

  // "Genre" meets the existing "genre" and is skipped, its kind and values with it. "Mood" is
  // added, "MOOD" then meets that new entry and is skipped, and "Tempo" is added: 1 + 2 = 3
  // entries.
  EXPECT_EQ(View(list), (std::vector<TAttributeView>{
                            {"genre", akSingleLine, {}},
                            {"Mood", akDropDownList, {"up"}},
                            {"Tempo", akSingleLine, {}},
                        }));
  EXPECT_EQ(collector.Take(), std::vector<std::string>{"LIST_CHANGE 1"});  // one update
  // Merging ignores case but FindByName does not, so a name has to be looked up in the spelling
  // the list kept.
  EXPECT_FALSE(list->FindByName("Genre"));
  EXPECT_TRUE(list->FindByName("genre"));
  // Clones were added: the other list's attributes stay its own.
  EXPECT_NE(list->GetItem(1).Get(), other->GetItem(1).Get());
  // Index 1 is Mood in both lists. The source now has two values, the merged clone still one.
  other->GetItem(1)->GetValues()->Add("down");
  EXPECT_EQ(list->GetItem(1)->GetValues()->GetCount(), 1);
  // Merging a list into itself adds nothing.
  list->Merge(list);
  EXPECT_EQ(list->GetCount(), 3);
}

TEST_F(StandardAttributes, AFileThatFailsToLoadIsMarkedPartialAndNotSavedOverUnasked) {
  const std::string broken =
      "<StandardAttributes>\n"
      "  <StandardAttribute Name=\"Genre\"/>\n"
      "  <StandardAttribute Name=\"Mood\" Kind=\"DropDownList\">\n";  // cut off
  WriteFile(File, broken);
  // Has to exist before the load, which logs its warning during LoadAtStart.
  test::TLogCapture log;
  TRef<TStandardAttributeList> list = LoadAtStart("[Attributes]\nFromIni=check:\n");

  // The error is logged, the start goes on, and the older section is not read.
  EXPECT_EQ(list->GetCount(), 0);
  // No exception leaves LoadAtStart: the failure shows as one warning, and the complete Genre
  // element ahead of the break is not kept either.
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].first, lcWarning);
  EXPECT_NE(log.Entries()[0].second.find("Error loading standard attributes from " + File), std::string::npos);
  EXPECT_TRUE(list->IsPartial());
  EXPECT_NE(list->GetPartialLoadError().find("XML parse error"), std::string::npos);

  // Saving over that file (by any spelling of its path) is refused and leaves it as it was; other
  // files may be written.
  list->Add(TRef<IInterface>(list->NewAttribute().Get()));
  EXPECT_THROW(list->SaveToFile(File), EMessage);
  // The extra "/./" makes the string differ from the path that was loaded, so comparing the texts
  // of the two paths would not be enough.
  EXPECT_THROW(list->SaveToFile(ConfigFolder + "/./" + kStandardAttributesFileName), EMessage);
  EXPECT_EQ(ReadFile(File), broken);
  list->SaveToFile((Dir / "Copy.xml").string());

  // Once the user agreed, the list replaces the file.
  list->AcceptPartial();
  // Accepting lifts the refusal without loading anything; the next save writes what the list holds
  // now, the one attribute added above.
  EXPECT_FALSE(list->IsPartial());
  list->SaveToFile(File);
  EXPECT_NE(ReadFile(File), broken);
}

TEST_F(StandardAttributes, AFailedLoadLeavesTheListAndACompleteOneClearsTheMark) {
  TRef<TStandardAttributeList> list = ListOf({{"Kept", akTime, {}}});
  WriteFile(File, "<StandardAttributes><StandardAttribute Name=\"A\"/><StandardAttribute");
  // Unlike LoadAtStart, a direct load passes the error on to the caller.
  EXPECT_THROW(list->LoadFromFile(File), EXMLError);
  // The file's first element was complete, yet "A" is not taken over: a load replaces the list as
  // a whole or not at all.
  EXPECT_EQ(View(list), (std::vector<TAttributeView>{{"Kept", akTime, {}}}));
  EXPECT_TRUE(list->IsPartial());

  // A missing file holds nothing to lose.
  TRef<TStandardAttributeList> other = NewList();
  EXPECT_ANY_THROW(other->LoadFromFile((Dir / "missing.xml").string()));
  // The load still raises, but with no file there is no content that a later save could destroy,
  // so no mark is set.
  EXPECT_FALSE(other->IsPartial());

  WriteFile(File, "<StandardAttributes><StandardAttribute Name=\"A\"/></StandardAttributes>");
  list->LoadFromFile(File);
  EXPECT_FALSE(list->IsPartial());
  EXPECT_EQ(list->GetPartialLoadError(), "");
  // A complete load replaces the entries instead of adding to them: "Kept" is gone, along with the
  // mark and its error text.
  EXPECT_EQ(View(list), (std::vector<TAttributeView>{{"A", akSingleLine, {}}}));
}

}  // namespace
}  // namespace tarvok
