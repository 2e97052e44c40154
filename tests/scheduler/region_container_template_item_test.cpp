// The region-container template item: the per-region sub-playlist numbers in the XML document (and
// the form of old versions), in the value tree and in copies, its container fields, and bad input.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/test_instance.h"
#include "platform/exceptions.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/db_template.h"
#include "scheduler/dummy_template_items.h"
#include "scheduler/region_container_template_item.h"
#include "test_util.h"

namespace tarvok {
namespace {

using TRegionInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
using TMapping = std::map<int, int>;  // the regions whose number is not 0

class RegionContainerItemTest : public ::testing::Test {
 protected:
  // The hour template creates its items through the factory by their Class attribute, so the item
  // class must be registered before FromXML can work.
  void SetUp() override {
    env.Factory().RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
    env.Factory().RegisterClass(IDBTemplateItem::IID, CreateAdapter<TRegionContainerDBTemplateItem>(), 0);
  }
  TRef<TRegionContainerDBTemplateItem> New() { return MakeRef<TRegionContainerDBTemplateItem>(env.Data()); }
  // Regions must be 1 to 255. The cast would wrap 256 to 0, which the item refuses with an
  // exception.
  TRef<TRegionContainerDBTemplateItem> Mapped(const TMapping& iMapping) {
    TRef<TRegionContainerDBTemplateItem> item = New();
    for (const auto& [region, number] : iMapping) item->SetSubPlaylist(uint8_t(region), number);
    return item;
  }
  // Loads the item as part of a whole hour, so the factory must pick the class from the document.
  // The result is empty if the item is of another kind. It is held by its own reference and stays
  // usable after the hour is released on return.
  TRef<IRegionContainerDBTemplateItem> FromXML(const std::string& iInner) {
    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
    hour->LoadFromXML(CreateXMLDocFromXML(R"(<DBTemplate><DBTemplateItem Class="RegionContainer">)" + iInner +
                                          "</DBTemplateItem></DBTemplate>")
                          ->GetDocumentElement());
    return Supports<IRegionContainerDBTemplateItem>(hour->GetItem(0));
  }
  // The members follow the Class entry directly, so they must start with a comma or be empty for
  // the JSON to stay valid.
  TRef<IRegionContainerDBTemplateItem> FromTree(const std::string& iMembers) {
    TRef<TRegionContainerDBTemplateItem> item = New();
    item->Load(PersistentFromJSON(R"({"Class":"RegionContainer")" + iMembers + "}"));
    return TRef<IRegionContainerDBTemplateItem>(item.Get());
  }
  // Asks for each valid region and leaves out those with 0, so a region that was never set and one
  // set to 0 look alike. The counter is an int because a uint8_t would wrap from 255 to 0 and the
  // loop would not end.
  static TMapping MappingOf(IRegionContainerDBTemplateItem& iItem) {
    TMapping mapping;
    for (int r = 1; r <= 255; ++r)
      if (int number = iItem.GetSubPlaylist(uint8_t(r)); number != 0) mapping[r] = number;
    return mapping;
  }

  TRegionInstance env;
};

TEST_F(RegionContainerItemTest, NumbersPerRegionInEveryFormAndInCopies) {
  struct TCase {
    const char* Name;
    // A function, so each item is built only when its case is run, with the case's name in the
    // trace.
    std::function<TRef<IRegionContainerDBTemplateItem>()> Make;
    TMapping Expected;
  };
  // A region outside the range is moved to the nearest end: 300 becomes 255 and -3 becomes 1. A
  // missing or unreadable region counts as 1. An unreadable sub-playlist number counts as 0 and so
  // drops out of the mapping, while a negative one such as -1 is kept. One element of the new form
  // is enough to make all old ones ignored.
  const TCase cases[] = {
      {"written and read back",
       [&] {
         TRef<TRegionContainerDBTemplateItem> back = New();
         back->LoadFromXML(CreateXMLDocFromXML(Mapped({{7, 1}, {2, 5}})->GetXML(false))->GetDocumentElement());
         return TRef<IRegionContainerDBTemplateItem>(back.Get());
       },
       {{2, 5}, {7, 1}}},
      {"old form", [&] { return FromXML(R"(<CategoryMapping Region="2" Category="3"/>)"); }, {{2, 3}}},
      {"old form, region no number",
       [&] { return FromXML(R"(<CategoryMapping Region="x" Category="3"/>)"); },
       {{1, 3}}},
      {"old form ignored beside the new",
       [&] { return FromXML(R"(<CategoryMapping Region="4" Category="3"/><Mapping Region="2" SubPlaylist="6"/>)"); },
       {{2, 6}}},
      {"region clamped up", [&] { return FromXML(R"(<Mapping Region="300" SubPlaylist="4"/>)"); }, {{255, 4}}},
      {"region clamped down", [&] { return FromXML(R"(<Mapping Region="-3" SubPlaylist="4"/>)"); }, {{1, 4}}},
      {"region missing", [&] { return FromXML(R"(<Mapping SubPlaylist="8"/>)"); }, {{1, 8}}},
      {"number no number", [&] { return FromXML(R"(<Mapping Region="3" SubPlaylist="many"/>)"); }, {}},
      {"value tree", [&] { return FromTree(R"(,"Mapping":{"2":5})"); }, {{2, 5}}},
      {"value tree without mapping", [&] { return FromTree(""); }, {}},
      {"assigned",
       [&] {
         // The target starts with a number for region 9, which must be gone afterwards: assigning
         // replaces the whole mapping and does not merge into it.
         TRef<TRegionContainerDBTemplateItem> target = Mapped({{9, 9}});
         target->Assign(TRef<ISerializable>(Mapped({{1, 2}, {255, 3}}).Get()));
         return TRef<IRegionContainerDBTemplateItem>(target.Get());
       },
       {{1, 2}, {255, 3}}},
      {"cloned", [&] { return Supports<IRegionContainerDBTemplateItem>(Mapped({{100, -1}})->Clone()); }, {{100, -1}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<IRegionContainerDBTemplateItem> item = c.Make();
    // An empty reference must stop the test here, as the next step dereferences it.
    ASSERT_TRUE(item);
    EXPECT_EQ(MappingOf(*item), c.Expected);
  }
}

TEST_F(RegionContainerItemTest, WritesMappingsInRegionOrderBesideItsFields) {
  // Set with region 7 named first, though both outputs list region 2 first.
  TRef<TRegionContainerDBTemplateItem> item = Mapped({{7, 1}, {2, 5}});
  item->SetTitle("Local block");
  item->SetArtist("Studio");
  item->SetItemType(pitNews);
  item->SetAutoFillMethod(afmFillerFadeOut);
  const std::string xml = item->GetXML(false);
  EXPECT_EQ(xml, R"(<DBTemplateItem Class="RegionContainer" Title="Local block" Artist="Studio" ItemType="News">)"
                 R"(<AutoFill>FillerFadeOut</AutoFill>)"
                 R"(<Mapping Region="2" SubPlaylist="5"/><Mapping Region="7" SubPlaylist="1"/></DBTemplateItem>)");
  // The value tree prints its members by name, so Mapping stands between ItemType and Title, while
  // the XML puts it last. JSON member names are text, hence the regions appear as "2" and "7".
  const std::string tree = item->Save(0)->AsJSon(false, false);
  EXPECT_EQ(tree, R"({"Artist":"Studio","AutoFill":"FillerFadeOut","Class":"RegionContainer","ItemType":"News",)"
                  R"("Mapping":{"2":5,"7":1},"Title":"Local block"})");
  // Fields at their defaults are not written. The two forms differ for an empty mapping: the XML
  // has no element for it, the tree keeps an empty object.
  EXPECT_EQ(New()->GetXML(false), R"(<DBTemplateItem Class="RegionContainer"/>)");
  EXPECT_EQ(New()->Save(0)->AsJSon(false, false), R"({"Class":"RegionContainer","Mapping":{}})");

  // Both outputs are read into new items, so any field found below must have come through the
  // text.
  TRef<TRegionContainerDBTemplateItem> fromXML = New();
  fromXML->LoadFromXML(CreateXMLDocFromXML(xml)->GetDocumentElement());
  TRef<TRegionContainerDBTemplateItem> fromTree = New();
  fromTree->Load(PersistentFromJSON(tree));
  for (TRegionContainerDBTemplateItem* back : {fromXML.Get(), fromTree.Get()}) {
    EXPECT_EQ(back->GetTitle(), "Local block");
    EXPECT_EQ(back->GetArtist(), "Studio");
    EXPECT_EQ(back->GetItemType(), pitNews);
    EXPECT_EQ(back->GetAutoFillMethod(), afmFillerFadeOut);
    EXPECT_EQ(MappingOf(*back), (TMapping{{2, 5}, {7, 1}}));
  }
}

TEST_F(RegionContainerItemTest, RegionZeroAndSourcesOfAnotherKindAreRefused) {
  TRef<TRegionContainerDBTemplateItem> item = Mapped({{3, 4}});
  EXPECT_THROW(item->GetSubPlaylist(0), ERangeError);
  EXPECT_THROW(item->SetSubPlaylist(0, 1), ERangeError);
  TRef<TDummyDBTemplateItem> dummy = MakeRef<TDummyDBTemplateItem>(env.Data());
  // Gives the source a value of its own, so it is not just an empty item.
  dummy->SetDuration(30);
  // Taken before the refused assignment, to show below that the source's kind is checked before
  // anything in the target changes: region 3 must still have its 4.
  const std::string before = item->GetXML(false);
  EXPECT_THROW(item->Assign(TRef<ISerializable>(static_cast<IDBTemplateItem*>(dummy.Get()))), EIntfCastError);
  EXPECT_EQ(item->GetXML(false), before);
}

}  // namespace
}  // namespace tarvok
