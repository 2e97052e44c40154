// The dummy, hour-marker and sub-playlist template items: what a new item writes, the markers on the
// timeline of a new template and in another language, and the forms they read, bad ones included.
#include <gtest/gtest.h>

#include <string>

#include "classes/german_catalogue.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/test_instance.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/dummy_template_items.h"
#include "scheduler/sub_playlist_template_items.h"
#include "scheduler/template_test_kinds.h"
#include "test_util.h"

namespace tarvok {
namespace {

using TTemplateInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

// The kinds under test, and a fill item to stand between the markers.
void RegisterMarkerKinds(IFactory& ioFactory) {
  // The template has an interface of its own, while the item kinds share IDBTemplateItem and are
  // told apart by class ID. A kind that is missing here makes a document that names it fail to
  // load.
  ioFactory.RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<test::TTestRandomFillItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TDummyDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TStartOfHourDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TEndOfHourDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TSubPlaylistContainerDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TNextFromSubPlaylistDBTemplateItem>(), 0);
  ioFactory.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TAllFromSubPlaylistDBTemplateItem>(), 0);
}

// Items are tested through a template that holds them, because its loader is what turns a class
// name into the right item type.
class MarkerItemsTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterMarkerKinds(env.Factory()); }

  // Takes just the item elements and puts the root element around them.
  TRef<TDBTemplate> FromXML(const std::string& iItems) {
    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
    hour->LoadFromXML(CreateXMLDocFromXML("<DBTemplate>" + iItems + "</DBTemplate>")->GetDocumentElement());
    return hour;
  }
  // The count is checked with EXPECT because ASSERT needs a function that returns void. The
  // template is local and goes at the end; the item lives on through the returned reference.
  TRef<IDBTemplateItem> FirstFromXML(const std::string& iItem) {
    TRef<TDBTemplate> hour = FromXML(iItem);
    EXPECT_EQ(hour->GetCount(), 1);
    return hour->GetItem(0);
  }
  // The same way in for the value tree: iItem is a single JSON object, placed into the Items
  // array.
  TRef<IDBTemplateItem> FirstFromTree(const std::string& iItem) {
    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
    hour->Load(PersistentFromJSON(R"({"Items":[)" + iItem + "]}"));
    EXPECT_EQ(hour->GetCount(), 1);
    return hour->GetItem(0);
  }

  TTemplateInstance env;
};

TEST_F(MarkerItemsTest, NewItemsWriteTheirStartingValuesAndChangedFieldsOnly) {
  struct TCase {
    const char* Name;
    TRef<IDBTemplateItem> Item;
    const char* Expected;
  };
  TRef<IDBTemplateItem> colored = test::NewTemplateItem<TDummyDBTemplateItem>(env.Data());
  // Red is the lowest byte, then green, then blue: 86, 186 and 236 are 56, BA and EC in hex, so
  // the value is 0xECBA56 while the text reads #56BAEC.
  colored->SetField("ItemColor", Variant(int32_t{86 | 186 << 8 | 236 << 16}));
  TRef<IDBTemplateItem> typed = test::NewTemplateItem<TDummyDBTemplateItem>(env.Data());
  // Through SetField the type goes in as its ordinal; in the document it appears by name, "News".
  typed->SetField("ItemType", Variant(static_cast<int32_t>(pitNews)));
  typed->SetField("ItemTitle", Variant(std::string("Headlines")));
  typed->SetField("ItemArtist", Variant(std::string("Newsroom")));
  TRef<IDBTemplateItem> normalStart = test::NewTemplateItem<TStartOfHourDBTemplateItem>(env.Data());
  // Normal is the value that is left out when writing, so this marker's document has no Timing at
  // all. The end of the test checks what such a document reads as.
  normalStart->SetTiming(timNormal);
  const TCase cases[] = {
      {"end marker", test::NewTemplateItem<TEndOfHourDBTemplateItem>(env.Data()),
       R"(<DBTemplateItem Class="EndOfHour" ItemTitle="End of hour" Timing="Hard" FixTime="01:00:00"/>)"},
      {"start marker", test::NewTemplateItem<TStartOfHourDBTemplateItem>(env.Data()),
       R"(<DBTemplateItem Class="StartOfHour" ItemTitle="Start of hour" Timing="Hard"/>)"},
      {"start marker made normal", normalStart, R"(<DBTemplateItem Class="StartOfHour" ItemTitle="Start of hour"/>)"},
      {"dummy with the defaults", test::NewTemplateItem<TDummyDBTemplateItem>(env.Data()),
       R"(<DBTemplateItem Class="Dummy"/>)"},
      {"dummy with a colour", colored, R"(<DBTemplateItem Class="Dummy" ItemColor="#56BAEC"/>)"},
      {"dummy with every field", typed,
       R"(<DBTemplateItem Class="Dummy" ItemTitle="Headlines" ItemArtist="Newsroom" ItemType="News"/>)"},
      {"sub-playlist container", test::NewTemplateItem<TSubPlaylistContainerDBTemplateItem>(env.Data()),
       R"(<DBTemplateItem Class="SubPlaylistContainer"/>)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // These items stand in no template, so GetXML gives the bare element.
    EXPECT_EQ(c.Item->GetXML(false), c.Expected);
    // What is written comes back as the same kind with the same fields.
    TRef<IDBTemplateItem> back = FirstFromXML(c.Expected);
    EXPECT_EQ(back->GetObjectClassID(), c.Item->GetObjectClassID());
    // Compared with the expected text rather than with the item, so a fault in the writer cannot
    // cancel one in the reader.
    EXPECT_EQ(back->GetXML(false), c.Expected);
    EXPECT_TRUE(back->GetCapabilities().Contains(ticTiming) && back->GetCapabilities().Contains(ticOpenerCloser));
  }
  // The fields reached by key: the type as its ordinal, the colour as its value.
  EXPECT_EQ(typed->GetField("ItemType").AsInt32(), static_cast<int>(pitNews));
  EXPECT_EQ(colored->GetField("ItemColor").AsInt32(), 0xECBA56);
  // A new dummy has no colour, and clNone is not written, which is why the default dummy is an
  // element with just its class.
  EXPECT_EQ(test::NewTemplateItem<TDummyDBTemplateItem>(env.Data())->GetField("ItemColor").AsInt32(), clNone);

  TRef<IDBTemplateItem> start = FirstFromXML(normalStart->GetXML(false));
  EXPECT_TRUE(Supports<IStartOfHourDBTemplateItem>(start));
  // A new start marker is hard, but one loaded without Timing must be normal. If the starting
  // value survived the load, a marker that the user made normal would turn hard again.
  EXPECT_EQ(start->GetTiming(), timNormal);
}

// The start is fixed at 0 and the end at 3600, so the fill between them stretches over the whole
// hour: 3600 - 0.
TEST_F(MarkerItemsTest, TheMarkersOfANewTemplateSitAtTheTopAndTheEndOfTheHour) {
  TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
  InUpdate(*hour, [&] {
    hour->Add(TRef<IInterface>(test::NewTemplateItem<TStartOfHourDBTemplateItem>(env.Data()).Get()));
    hour->Add(TRef<IInterface>(test::NewTemplateItem<test::TTestRandomFillItem>(env.Data()).Get()));
    hour->Add(TRef<IInterface>(test::NewTemplateItem<TEndOfHourDBTemplateItem>(env.Data()).Get()));
  });
  EXPECT_EQ(hour->GetMetadata(0)->GetCalculatedDuration(tidtOffset), 0);
  EXPECT_EQ(hour->GetMetadata(1)->GetCalculatedDuration(tidtDuration), 3600);
  EXPECT_EQ(hour->GetMetadata(2)->GetCalculatedDuration(tidtOffset), 3600);
  EXPECT_TRUE(hour->GetMetadata(2)->GetStatusFlags().Contains(tisfFixedStart));
}

class MarkerTitlesInGerman : public test::TGermanCatalogue {
 protected:
  // The path is set in the constructor because that runs before SetUp, so the base class finds it
  // in place.
  MarkerTitlesInGerman() { fPoFile = std::string(TARVOK_TEST_DATA) + "/scheduler/hour_markers_de.po"; }
  void SetUp() override {
    // An override hides the base version, so it has to be called by hand, and first, before any
    // marker is made.
    test::TGermanCatalogue::SetUp();
    RegisterMarkerKinds(env.Factory());
  }
  TTemplateInstance env;
};

TEST_F(MarkerTitlesInGerman, NewMarkersAreTitledAndSavedInTheUsersLanguage) {
  TRef<IDBTemplateItem> start = test::NewTemplateItem<TStartOfHourDBTemplateItem>(env.Data());
  // A new marker takes its title from the language in use when it is created.
  EXPECT_EQ(start->GetField("ItemTitle").AsString(), "Stundenbeginn");
  // The translated title goes into the document as ordinary text, while the class name stays as it
  // is, so the item is still recognised under another language.
  EXPECT_EQ(start->GetXML(false), R"(<DBTemplateItem Class="StartOfHour" ItemTitle="Stundenbeginn" Timing="Hard"/>)");
  EXPECT_EQ(test::NewTemplateItem<TEndOfHourDBTemplateItem>(env.Data())->GetField("ItemTitle").AsString(),
            "Stundenende");
}

// A colour has to be "#" and exactly six hex digits, in either case. A digit too few or too many,
// a missing "#", a letter outside the hex range or an empty text gives clNone, with no error.
TEST_F(MarkerItemsTest, DummyFieldsReadFromBothFormsAndBadColoursAreNoColour) {
  struct TCase {
    const char* Color;
    TColor Expected;
  };
  const TCase cases[] = {{"#56BAEC", 0xECBA56}, {"#56baec", 0xECBA56}, {"#56BAE", clNone},   {"#56BAEC00", clNone},
                         {"56BAEC", clNone},    {"12345", clNone},     {"#GGBAEC", clNone}, {"", clNone}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Color);
    TRef<IDBTemplateItem> fromXML = FirstFromXML(std::string(R"(<DBTemplateItem Class="Dummy" ItemColor=")") +
                                                 c.Color + R"("/>)");
    EXPECT_EQ(fromXML->GetField("ItemColor").AsInt32(), c.Expected);
    // The same text goes through the value tree, so the two readers cannot drift apart in what
    // they accept.
    TRef<IDBTemplateItem> fromTree = FirstFromTree(std::string(R"({"Class":"Dummy","ItemColor":")") + c.Color + "\"}");
    EXPECT_EQ(fromTree->GetField("ItemColor").AsInt32(), c.Expected);
  }

  // Unknown child elements and attributes are passed over; a type that names none is unknown.
  TRef<IDBTemplateItem> item = FirstFromXML(
      R"(<DBTemplateItem Class="EndOfHour" ItemTitle="Top" ItemType="Gossip" Colour="#FFFFFF">)"
      R"(<Mapping Region="2" SubPlaylist="5"/><Extra>text</Extra></DBTemplateItem>)");
  // The element gave neither Timing nor FixTime, and neither comes back: the hard start at
  // 01:00:00 that a new end marker has is not filled in for a loaded one. The unknown type is not
  // written either.
  EXPECT_EQ(item->GetXML(false), R"(<DBTemplateItem Class="EndOfHour" ItemTitle="Top"/>)");
  EXPECT_EQ(item->GetField("ItemType").AsInt32(), static_cast<int>(pitUnknown));
}

// The old names speak of a category where the new ones say sub-playlist. They are accepted when
// reading XML, and the item reports its new class ID.
TEST_F(MarkerItemsTest, SubPlaylistItemsReadOldNamesAndKeepTheirFieldsInBothForms) {
  struct TCase {
    const char* Element;
    const char* ClassID;
    int SubPlaylist;
  };
  // A missing number and one that is not a number, "three", both give sub-playlist 0. In the last
  // row the attribute counts, and the old Category child with its 9 is passed over.
  const TCase cases[] = {
      {R"(<DBTemplateItem Class="NextFromCategory"/>)", "NextFromSubPlaylist", 0},
      {R"(<DBTemplateItem Class="AllFromCategory" SubPlaylist="3"/>)", "AllFromSubPlaylist", 3},
      {R"(<DBTemplateItem Class="NextFromSubPlaylist" SubPlaylist="three"/>)", "NextFromSubPlaylist", 0},
      {R"(<DBTemplateItem Class="CategoryContainer" SubPlaylist="2"><Category>9</Category></DBTemplateItem>)",
       "SubPlaylistContainer", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Element);
    // Supports gives an empty reference when the item lacks the interface, hence the ASSERT before
    // the item is used.
    TRef<ISubPlaylistDBTemplateItem> item = Supports<ISubPlaylistDBTemplateItem>(FirstFromXML(c.Element));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetObjectClassID(), c.ClassID);
    EXPECT_EQ(item->GetSubPlaylist(), c.SubPlaylist);
  }

  // Made directly rather than through NewTemplateItem, because the test needs the setters of the
  // concrete class.
  TRef<TSubPlaylistContainerDBTemplateItem> container = MakeRef<TSubPlaylistContainerDBTemplateItem>(env.Data());
  container->SetSubPlaylist(4);
  container->SetTitle("Local news");
  container->SetArtist("Newsroom");
  container->SetItemType(pitNews);
  const std::string xml = container->GetXML(false);
  // The container writes Title and Artist, where a dummy writes ItemTitle and ItemArtist, so the
  // two kinds cannot share one list of attribute names.
  EXPECT_EQ(xml, R"(<DBTemplateItem Class="SubPlaylistContainer" Title="Local news" Artist="Newsroom" ItemType="News" )"
                 R"(SubPlaylist="4"/>)");
  const std::string tree = container->Save(0)->AsJSon(false, false);
  // The same checks run on the item read from XML and on the one read from the tree, so a field
  // dropped by either form is caught.
  for (const TRef<IDBTemplateItem>& back : {FirstFromXML(xml), FirstFromTree(tree)}) {
    TRef<ISubPlaylistContainerDBTemplateItem> read = Supports<ISubPlaylistContainerDBTemplateItem>(back);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->GetSubPlaylist(), 4);
    EXPECT_EQ(read->GetTitle(), "Local news");
    EXPECT_EQ(read->GetArtist(), "Newsroom");
    EXPECT_EQ(read->GetItemType(), pitNews);
  }
}

}  // namespace
}  // namespace tarvok
