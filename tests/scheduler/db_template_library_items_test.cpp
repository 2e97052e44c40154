// The hour-template items that pick from the library: what each kind writes when new or after one
// change, what old documents and bad values load as, the fields reached only by key, the filter
// list that changes nothing, the fill in the hour's timeline, and a template of every kind through
// the music database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/factory_class.h"
#include "classes/list_fixtures.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "musicdb/sql_db_backend.h"
#include "musicdb/sqlite_db_backend.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/db_template.h"
#include "scheduler/db_template_library_items.h"
#include "scheduler/template_test_kinds.h"
#include "support/music_db_fixture.h"

namespace tarvok {
namespace {

using TLibraryItemsInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
using ::testing::ElementsAre;

// The order matters: EveryKind adds its items in this order, and the database test compares item i
// of the reloaded template with entry i here. The registration test expects the same sequence from
// the factory.
const char* const kKinds[] = {"Random", "RandomFill", "Specific", "MusicOneSong", "MusicBlock", "MusicFill"};

class DBTemplateLibraryItemsTest : public ::testing::Test {
 protected:
  // Registration has to come before a test creates or loads an item, because both go through the
  // class IDs known to env's factory. The two hour markers are needed by the timeline test, whose
  // document names StartOfHour and EndOfHour.
  void SetUp() override {
    env.Factory().RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
    RegisterLibraryDBTemplateItems(env.Factory());
    // The hour markers come from the scheduler tests' stand-ins.
    env.Factory().RegisterClass(IDBTemplateItem::IID, CreateAdapter<test::TTestStartOfHourItem>(), 0);
    env.Factory().RegisterClass(IDBTemplateItem::IID, CreateAdapter<test::TTestEndOfHourItem>(), 0);
  }

  // The item belongs to no template yet and holds the kind's starting values, such as Folder
  // "unsorted" for Random. An item from LoadOne differs: there, a key missing from the element
  // gets the key's default.
  TRef<IDBTemplateItem> New(const std::string& iClassID) {
    return Supports<IDBTemplateItem>(env.Factory().CreateObjectByClassID(IDBTemplateItem::IID, iClassID));
  }
  TRef<TDBTemplate> FromXML(const std::string& iXML) {
    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
    hour->LoadFromXML(CreateXMLDocFromXML(iXML)->GetDocumentElement());
    return hour;
  }
  // Wraps the single element in a template so that it takes the same load path as a whole
  // document. The count is checked with EXPECT_EQ because GoogleTest's ASSERT macros only work in
  // functions that return void.
  TRef<IDBTemplateItem> LoadOne(const std::string& iElement) {
    TRef<TDBTemplate> hour = FromXML("<DBTemplate>" + iElement + "</DBTemplate>");
    EXPECT_EQ(hour->GetCount(), 1);
    return hour->GetItem(0);
  }
  IMessageDispatcher* Dispatcher() { return env.Data()->GetMessageDispatcher().Get(); }

  // GoogleTest builds a new fixture object for each test, so env is constructed anew and SetUp
  // registers the classes again every time.
  TLibraryItemsInstance env;
};

// An element written by the item, split into its name, its attributes as a set and its content.
struct TWrittenElement {
  std::string Name;
  // A map makes the comparison independent of the order in which the attributes were written,
  // while a missing or extra attribute still makes two elements differ.
  std::map<std::string, std::string> Attributes;
  std::string Content;
  bool operator==(const TWrittenElement&) const = default;
};
// GoogleTest finds this operator through the type's namespace and uses it to print a failed
// comparison. The attributes appear sorted by name, not in the order they were written.
std::ostream& operator<<(std::ostream& ioOut, const TWrittenElement& iElement) {
  ioOut << "<" << iElement.Name;
  for (const auto& [name, value] : iElement.Attributes) ioOut << " " << name << "=\"" << value << "\"";
  return ioOut << ">" << iElement.Content;
}
TWrittenElement Split(const std::string& iXML) {
  // Group 1 is the name, group 2 the whole run of attributes and group 3 the content; \1 demands a
  // closing tag of the same name. For <A B="1" C="2">x</A> the groups are A, the text with B and
  // C, and x. Group 2 encloses the repetition because a repeated group would keep only its last
  // match.
  static const std::regex kElement(R"(^<(\w+)((?: \w+="[^"]*")*)\s*(?:/>|>(.*)</\1>)$)");
  // The backslash before the last quote keeps a closing parenthesis and a quote from standing side
  // by side, which would end the raw string early. The regex reads the pair as a plain quote.
  static const std::regex kAttribute(R"( (\w+)="([^"]*)\")");
  std::smatch m;
  // The text goes into Name, so the comparison with "DBTemplateItem" fails and the message shows
  // what was written.
  if (!std::regex_match(iXML, m, kElement)) return {"unreadable: " + iXML, {}, {}};
  // In the self-closing form group 3 takes no part in the match and converts to an empty string,
  // so <A/> and <A></A> give the same content.
  TWrittenElement result{m[1], {}, m[3]};
  // The regex iterator keeps iterators into the string it walks, so the attributes need a named
  // copy that outlives the loop.
  const std::string attributes = m[2];
  for (auto it = std::sregex_iterator(attributes.begin(), attributes.end(), kAttribute); it != std::sregex_iterator();
       ++it)
    result.Attributes[(*it)[1]] = (*it)[2];
  return result;
}

TEST_F(DBTemplateLibraryItemsTest, ANewItemWritesItsStartingValuesAndOneChange) {
  using TChange = std::function<void(IDBTemplateItem&)>;
  // A case without a change still needs something callable, since the loop calls Apply every time
  // and an empty std::function would throw.
  const auto none = [](IDBTemplateItem&) {};
  struct TCase {
    const char* Kind;
    const char* Change;
    TChange Apply;
    // This is the complete expected set, not a selection: a key that holds its default must be
    // absent, as Folder is after it was set to "".
    std::map<std::string, std::string> Attributes;
    std::string Content;
  };
  const TCase cases[] = {
      {"Random", "", none, {{"Class", "Random"}, {"Folder", "unsorted"}}, ""},
      {"Random", "empty folder", [](IDBTemplateItem& i) { Supports<IBaseRandomDBTemplateItem>(&i)->SetFolder(""); },
       {{"Class", "Random"}}, ""},
      {"RandomFill", "", none, {{"Class", "RandomFill"}, {"Folder", "unsorted"}, {"Infinite", "true"}}, ""},
      {"Random", "music with filters",
       [](IDBTemplateItem& i) {
         TRef<IBaseRandomDBTemplateItem> random = Supports<IBaseRandomDBTemplateItem>(&i);
         random->SetItemType(pitMusic);
         random->GetAttributes()->SetValue("Mood", "calm");
         random->GetAttributes()->SetValue("Language", "de");
         // An entry with an empty name. The expected content lists only Mood and Language, so this
         // one must be left out when the item is written.
         random->GetAttributes()->Add("=nameless");
       },
       {{"Class", "Random"}, {"Folder", "unsorted"}, {"ItemType", "Music"}},
       "<Attributes><Item><Name>Mood</Name><Value>calm</Value></Item>"
       "<Item><Name>Language</Name><Value>de</Value></Item></Attributes>"},
      {"Random", "recursive", [](IDBTemplateItem& i) { i.SetField("Recursive", Variant(true)); },
       {{"Class", "Random"}, {"Folder", "unsorted"}, {"Recursive", "true"}}, ""},
      {"Specific", "", none, {{"Class", "Specific"}}, ""},
      {"Specific", "item 42", [](IDBTemplateItem& i) { Supports<ISpecificDBTemplateItem>(&i)->SetItem("42"); },
       {{"Class", "Specific"}, {"Item", "42"}}, ""},
      {"MusicOneSong", "", none, {{"Class", "MusicOneSong"}, {"Duration", "210.000"}}, ""},
      {"MusicOneSong", "block 3", [](IDBTemplateItem& i) { i.SetField("Block", Variant(int32_t(3))); },
       {{"Class", "MusicOneSong"}, {"Duration", "210.000"}, {"Block", "3"}}, ""},
      {"MusicOneSong", "no duration", [](IDBTemplateItem& i) { i.SetDuration(0); }, {{"Class", "MusicOneSong"}}, ""},
      {"MusicBlock", "", none, {{"Class", "MusicBlock"}}, ""},
      {"MusicFill", "", none, {{"Class", "MusicFill"}, {"Infinite", "true"}}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + " " + c.Change);
    TRef<IDBTemplateItem> item = New(c.Kind);
    ASSERT_TRUE(item);
    c.Apply(*item);
    const std::string text = item->GetXML(false);
    EXPECT_EQ(Split(text), (TWrittenElement{"DBTemplateItem", c.Attributes, c.Content}));
    // A load sets what the element lacks to the key's default, whatever the kind starts with.
    TRef<IDBTemplateItem> loaded = LoadOne(text);
    EXPECT_EQ(loaded->GetObjectClassID(), c.Kind);
    // Here the raw text is compared, so the order of the attributes counts too, unlike in the
    // check through Split.
    EXPECT_EQ(loaded->GetXML(false), text);
  }
  // A new Random starts in folder "unsorted" and a new MusicOneSong with 210 seconds, yet an
  // element without these keys loads as "" and 0. Otherwise an emptied folder would come back as
  // "unsorted" after saving and loading.
  EXPECT_EQ(LoadOne(R"(<DBTemplateItem Class="Random"/>)")->GetField("Folder").AsString(), "");
  EXPECT_EQ(LoadOne(R"(<DBTemplateItem Class="MusicOneSong"/>)")->GetDuration(), 0);
}

TEST_F(DBTemplateLibraryItemsTest, OldDocumentsHoldFolderAndTypeAsElementsThatWin) {
  struct TCase {
    const char* Element;
    const char* Folder;
    TPlaylistItemType Type;
  };
  // The second case shows that even an unreadable Type element beats a valid ItemType attribute
  // and gives pitUnknown. In the third, element 9 beats attribute 3. In the fourth, a Folder
  // element with a child but no text leaves the attribute's 3 in force, and the lower-case "news"
  // is still recognised.
  const TCase cases[] = {
      {"<DBTemplateItem><Folder>7</Folder><Type>Jingle</Type></DBTemplateItem>", "7", pitJingle},
      {R"(<DBTemplateItem Class="Random" ItemType="Music"><Type>Bogus</Type></DBTemplateItem>)", "", pitUnknown},
      {R"(<DBTemplateItem Class="RandomFill" Folder="3" ItemType="News"><Folder>9</Folder></DBTemplateItem>)", "9",
       pitNews},
      {R"(<DBTemplateItem Class="Random" Folder="3"><Folder><Sub/></Folder><Type>news</Type></DBTemplateItem>)", "3",
       pitNews},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Element);
    TRef<IBaseRandomDBTemplateItem> item = Supports<IBaseRandomDBTemplateItem>(LoadOne(c.Element));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetFolder(), c.Folder);
    EXPECT_EQ(item->GetItemType(), c.Type);
  }
  // Written back, folder and type are attributes.
  TRef<IDBTemplateItem> old = LoadOne("<DBTemplateItem><Folder>7</Folder><Type>Jingle</Type></DBTemplateItem>");
  // The element names no class, so this also pins down that such an element loads as Random.
  EXPECT_TRUE(Supports<IRandomDBTemplateItem>(old));
  EXPECT_EQ(Split(old->GetXML(false)),
            (TWrittenElement{"DBTemplateItem", {{"Class", "Random"}, {"Folder", "7"}, {"ItemType", "Jingle"}}, ""}));
}

TEST_F(DBTemplateLibraryItemsTest, BadValuesReadAsTheirDefaults) {
  TRef<IDBTemplateItem> music =
      LoadOne(R"(<DBTemplateItem Class="MusicBlock" Block="three"/>)");
  // "three" is not a number, so the block falls back to 1, the same value an absent key gives.
  EXPECT_EQ(music->GetField("Block").AsInt32(), 1);
  TRef<IDBTemplateItem> random = LoadOne(
      R"(<DBTemplateItem Class="Random" Recursive="maybe"><Attributes>)"
      R"(<Item><Value>no name</Value></Item><Item><Name/><Value>empty name</Value></Item>)"
      R"(<Item><Name>Mood</Name><Value>calm</Value></Item><Item><Name>Mood</Name><Value>loud</Value></Item>)"
      R"(</Attributes></DBTemplateItem>)");
  EXPECT_EQ(random->GetField("Recursive").AsBoolean(), false);
  TRef<IStrings> filter = Supports<IBaseRandomDBTemplateItem>(random)->GetAttributes();
  // Four entries go in and one stays: the one without a name and the one with an empty name are
  // dropped, and of the two for Mood the later value wins.
  ASSERT_EQ(filter->GetCount(), 1);
  EXPECT_EQ(filter->GetValue("Mood"), "loud");

  // The same rules are checked for loading from a value tree, which goes through Load on an item
  // that already exists rather than through an XML element.
  TRef<IDBTemplateItem> fromTree = New("MusicOneSong");
  fromTree->Load(PersistentFromJSON(R"({"Block":"three","Recursive":1})"));
  EXPECT_EQ(fromTree->GetField("Block").AsInt32(), 1);
  TRef<IDBTemplateItem> randomFromTree = New("Random");
  randomFromTree->Load(PersistentFromJSON(R"({"Recursive":"maybe","Attributes":{"":"empty name","Mood":"calm"}})"));
  EXPECT_EQ(randomFromTree->GetField("Recursive").AsBoolean(), false);
  filter = Supports<IBaseRandomDBTemplateItem>(randomFromTree)->GetAttributes();
  ASSERT_EQ(filter->GetCount(), 1);
  EXPECT_EQ(filter->GetValue("Mood"), "calm");
  filter->Add("=nameless");
  // Folder is missing because the loaded tree had none, which replaced the starting "unsorted" by
  // the empty default. Recursive is missing because it is false, and the entry just added is
  // skipped because it has no name.
  EXPECT_EQ(randomFromTree->Save(0)->AsJSon(false, true), R"({"Attributes":{"Mood":"calm"},"Class":"Random"})");
}

TEST_F(DBTemplateLibraryItemsTest, TheBlockIsReachedByKeyAndNotifies) {
  test::TCollector seen(Dispatcher());
  TRef<IDBTemplateItem> item = LoadOne(R"(<DBTemplateItem Class="MusicFill" Infinite="true"/>)");
  item->AddObserver(seen.Handle());
  // The element has no Block attribute, so this is the default.
  EXPECT_EQ(item->GetField("Block").AsInt32(), 1);
  item->SetField("Block", Variant(int32_t(3)));
  // Setting a new value yields exactly one notice. Take also empties the collector, so the next
  // call sees only what came after this one.
  EXPECT_EQ(seen.Take(), std::vector<std::string>{"CHANGE " + std::to_string(0xFFFFFFFFu)});
  EXPECT_EQ(item->GetField("Block").AsInt32(), 3);
  // Setting the value the block already has must stay silent.
  item->SetField("Block", Variant(int32_t(3)));
  EXPECT_TRUE(seen.Take().empty());
  item->RemoveObserver(seen.Handle());
}

TEST_F(DBTemplateLibraryItemsTest, EditingTheFilterListChangesNothingInTheItemOrTheTemplate) {
  test::TCollector seen(Dispatcher());
  TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
  TRef<IDBTemplateItem> item = New("Random");
  hour->Add(TRef<IInterface>(item.Get()));
  item->AddObserver(seen.Handle());
  // Read after the item was added, so that the addition itself is not mistaken for an effect of
  // the filter edits below.
  const int updates = hour->GetUpdateState();

  TRef<IStrings> filter = Supports<IBaseRandomDBTemplateItem>(item)->GetAttributes();
  // The first call creates the entry and the second changes it, so both ways of editing the list
  // are covered.
  filter->SetValue("Mood", "calm");
  filter->SetValue("Mood", "loud");
  // Pending messages have to be delivered first; without this, an empty collector could just mean
  // that a notice was still under way.
  test::Quiesce(Dispatcher());
  EXPECT_TRUE(seen.Take().empty());
  EXPECT_EQ(hour->GetUpdateState(), updates);
  // The list is the item's own: the edit is what the template saves.
  EXPECT_NE(hour->GetXML(false).find("<Name>Mood</Name><Value>loud</Value>"), std::string::npos);
  // A setter of the same item does reach the template.
  Supports<IBaseRandomDBTemplateItem>(item)->SetFolder("5");
  // The template's state may change only some time after the setter returns, hence the wait
  // instead of a direct comparison.
  ASSERT_TRUE(test::WaitFor([&] { return hour->GetUpdateState() != updates; }));
  item->RemoveObserver(seen.Handle());
}

TEST_F(DBTemplateLibraryItemsTest, EveryKindDeclaresItselfAndComesOutOfTheFactoryInOrder) {
  // A separate factory is used because the one in env also holds the two hour markers, which would
  // show up in the list. ElementsAre then checks the number of kinds as well as their order.
  TFactory factory(env.Data().Get());
  RegisterLibraryDBTemplateItems(factory);
  std::vector<std::string> order;
  for (const TRef<IFactoryClass>& c : factory.GetClasses(IDBTemplateItem::IID)) order.push_back(c->GetClassID());
  EXPECT_THAT(order, ElementsAre("Random", "RandomFill", "Specific", "MusicOneSong", "MusicBlock", "MusicFill"));

  struct TCase {
    const char* Kind;
    const char* Description;
    TColor Color;
  };
  const TCase cases[] = {
      {"Random", "Random item from folder", 0x7CE5B0},     {"RandomFill", "Fill with random items", 0x7CE5B0},
      {"Specific", "Specific item", 0xAEAEFF},             {"MusicOneSong", "Music (one song)", 0xAAF0FF},
      {"MusicBlock", "Music block", 0xAAF0FF},             {"MusicFill", "Fill with music", 0xAAF0FF},
  };
  // The kind interfaces, in the order of the cases.
  using TIs = bool (*)(const TRef<IInterface>&);
  // Entry i must test for the interface of cases[i], because the loop compares the two indexes.
  // The lambdas capture nothing, which is what lets them convert to plain function pointers.
  const TIs kindIs[] = {
      [](const TRef<IInterface>& o) { return Supports<IRandomDBTemplateItem>(o) != nullptr; },
      [](const TRef<IInterface>& o) { return Supports<IRandomFillDBTemplateItem>(o) != nullptr; },
      [](const TRef<IInterface>& o) { return Supports<ISpecificDBTemplateItem>(o) != nullptr; },
      [](const TRef<IInterface>& o) { return Supports<IMusicOneSongDBTemplateItem>(o) != nullptr; },
      [](const TRef<IInterface>& o) { return Supports<IMusicBlockDBTemplateItem>(o) != nullptr; },
      [](const TRef<IInterface>& o) { return Supports<IMusicFillDBTemplateItem>(o) != nullptr; },
  };
  // The bound of 6 here and in the inner loop has to match the length of both tables; a new kind
  // needs an entry in each.
  for (int index = 0; index < 6; ++index) {
    const TCase& c = cases[index];
    SCOPED_TRACE(c.Kind);
    TRef<IFactoryClass> kind;
    // The class is looked up by its ID rather than by position, so these checks do not depend on
    // the registration order tested above.
    for (const TRef<IFactoryClass>& k : factory.GetClasses(IDBTemplateItem::IID))
      if (k->GetClassID() == c.Kind) kind = k;
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->GetClassDescription(), c.Description);
    EXPECT_EQ(kind->GetClassColor(), c.Color);
    EXPECT_EQ(kind->GetClassTypeDescription(), "Hour template item");
    TRef<IInterface> object = kind->CreateInstance(env.Data());
    // Exactly its own kind interface, and the family's base where it has one.
    for (int other = 0; other < 6; ++other) EXPECT_EQ(kindIs[other](object), other == index) << cases[other].Kind;
    // The prefix covers Random and RandomFill, as "Music" below covers the three music kinds.
    // Specific matches neither and must therefore support neither family base.
    const bool random = std::string(c.Kind).starts_with("Random");
    EXPECT_EQ(Supports<IBaseRandomDBTemplateItem>(object) != nullptr, random);
    EXPECT_EQ(Supports<IMusicDBTemplateItem>(object) != nullptr, std::string(c.Kind).starts_with("Music"));
    EXPECT_EQ(Supports<IDBTemplateItem>(object)->GetCapabilities(),
              (TDBTemplateItemCapabilities{ticTiming, ticOpenerCloser}));
  }
}

TEST_F(DBTemplateLibraryItemsTest, AMusicFillBetweenTheMarkersFillsTheHour) {
  // The document holds start marker, song and end marker at indexes 0 to 2. Inserting the fill at
  // index 2 puts it after the song and moves the end marker to 3.
  TRef<TDBTemplate> hour = FromXML(
      R"(<DBTemplate><DBTemplateItem Class="StartOfHour" Timing="Hard"/>)"
      R"(<DBTemplateItem Class="MusicOneSong" Duration="210.000"/>)"
      R"(<DBTemplateItem Class="EndOfHour" Timing="Hard" FixTime="01:00:00"/></DBTemplate>)");
  // The fill is added as the editor adds a new kind.
  hour->Insert(2, TRef<IInterface>(New("MusicFill").Get()));
  ASSERT_EQ(hour->GetCount(), 4);
  // The song starts the hour and lasts 210 seconds, so the fill begins at 210.
  EXPECT_EQ(hour->GetMetadata(2)->GetCalculatedDuration(tidtOffset), 210);
  // The end marker is fixed at 01:00:00, which is 3600 seconds, so the fill has to stretch over
  // the remaining 3390. That leaves no gap before the marker, and its underrun is 0.
  EXPECT_EQ(hour->GetMetadata(2)->GetCalculatedDuration(tidtDuration), 3600 - 210);
  EXPECT_EQ(hour->GetMetadata(3)->GetCalculatedDuration(tidtOffset), 3600);
  EXPECT_EQ(hour->GetMetadata(3)->GetCalculatedDuration(tidtUnderrun), 0);
}

// A template that holds one item of each kind with its own fields set.
TRef<TDBTemplate> EveryKind(TLibraryItemsInstance& ioEnv, const std::function<TRef<IDBTemplateItem>(const char*)>& iNew) {
  TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(ioEnv.Data());
  // All edits, from the name to the last item, run inside one update of the template.
  InUpdate(*hour, [&] {
    hour->SetName("Every kind");
    for (const char* kind : kKinds) {
      TRef<IDBTemplateItem> item = iNew(kind);
      // The branches ask for interfaces, not names, so Random and RandomFill both pass here and
      // all three music kinds get a block below. Specific takes only the branch that sets its
      // item.
      if (TRef<IBaseRandomDBTemplateItem> random = Supports<IBaseRandomDBTemplateItem>(item)) {
        random->SetFolder("12");
        random->SetItemType(pitJingle);
        // Recursive is set by key, as is Block further down, which brings the key access into the
        // round trips too.
        random->SetField("Recursive", Variant(true));
        random->GetAttributes()->SetValue("Mood", "calm");
      }
      if (TRef<ISpecificDBTemplateItem> specific = Supports<ISpecificDBTemplateItem>(item)) specific->SetItem("4711");
      if (Supports<IMusicDBTemplateItem>(item)) item->SetField("Block", Variant(int32_t(4)));
      item->SetTiming(timSoft);
      item->SetOpener("17");
      hour->Add(TRef<IInterface>(item.Get()));
    }
  });
  return hour;
}

TEST_F(DBTemplateLibraryItemsTest, TheValueTreeCarriesTheSameFields) {
  TRef<TDBTemplate> hour = EveryKind(env, [&](const char* iKind) { return New(iKind); });
  TRef<IPersistentStorage> tree = hour->Save(0);
  // Index 0 is the Random item, following kKinds. Folder and Opener stay text although they look
  // like numbers, while Recursive is a real boolean.
  EXPECT_EQ(tree->AsObject()->GetValue("Items")->AsArray()->GetItem(0)->AsJSon(false, true),
            R"({"Attributes":{"Mood":"calm"},"Class":"Random","Folder":"12","ItemType":"Jingle","Opener":"17",)"
            R"("Recursive":true,"Timing":"Soft"})");
  // Duration was not set by EveryKind; it is the kind's starting value, a plain number 210 here
  // where the XML has "210.000".
  EXPECT_EQ(tree->AsObject()->GetValue("Items")->AsArray()->GetItem(3)->AsJSon(false, true),
            R"({"Block":4,"Class":"MusicOneSong","Duration":210,"Opener":"17","Timing":"Soft"})");
  TRef<TDBTemplate> copy = MakeRef<TDBTemplate>(env.Data());
  copy->Load(tree);
  // Comparing the XML of both templates covers all fields that are written, for each of the six
  // items at once.
  EXPECT_EQ(copy->GetXML(false), hour->GetXML(false));
}

TEST_F(DBTemplateLibraryItemsTest, ATemplateOfEveryKindSurvivesTheDatabase) {
  test::TMusicDBFile file;
  // The temporary reference from MakeRef lasts until the end of this statement, by which time
  // backend holds its own to the same object.
  TRef<TSQLDBBackend> backend(MakeRef<TSQLiteDBBackend>(env.Data(), file.Connect(), TDBBackendOptions{}).Get());
  // Fixes the arguments that are the same for all requests here; only POST and PUT pass a
  // document, so it defaults to null for GET.
  const auto request = [&](const std::string& iMethod, const std::string& iURL,
                           const TRef<IPersistentStorage>& iDocument = nullptr) {
    return backend->ProcessRequest(iMethod, iURL, "1", ulManager, nullptr, iDocument, NewStrings({}), nullptr);
  };
  TRef<TDBTemplate> hour = EveryKind(env, [&](const char* iKind) { return New(iKind); });
  // The record is created with just a name to obtain its ID, and the items follow with the PUT.
  // The full template thus has to replace a stored one.
  TRef<TDBTemplate> placeholder = MakeRef<TDBTemplate>(env.Data());
  placeholder->SetName("Every kind");
  // An answer without "_id" gives the empty default, which the next check turns into a clear
  // failure before a URL is built from it.
  const std::string id = request("POST", "/hourtemplates/", placeholder->Save(0))->AsObject()->FindString("_id", "");
  ASSERT_NE(id, "");
  request("PUT", "/hourtemplates/" + id, hour->Save(0));
  // Loading into a fresh template makes sure that the items compared below came from the database
  // and not from hour.
  TRef<TDBTemplate> read = MakeRef<TDBTemplate>(env.Data());
  read->Load(request("GET", "/hourtemplates/" + id));
  EXPECT_EQ(read->GetXML(false), hour->GetXML(false));
  // This must stop the test on a mismatch, because the loop below reads six items by index.
  ASSERT_EQ(read->GetCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(read->GetItem(i)->GetObjectClassID(), kKinds[i]);
}

}  // namespace
}  // namespace tarvok
