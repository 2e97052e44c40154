// Tests of the region container item: the laid-out content of every auto-fill method as one table,
// duration and start next, regions, the error check, the bad inputs, the stored forms and copying,
// and the sources built on devices with and without the multi-region capability.
#include "playlist/region_container_item.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "container_fixtures.h"
#include "platform/strformat.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::TToneItem;

// An instance with iRegions configured regions and the item classes registered by hand.
struct TRegionWorld {
  // Members are destroyed in reverse order, so the instance reference is released before the
  // temporary directory it was created on goes away.
  test::TempDir Root;
  TRef<test::TPlaylistTestInstance> Instance;

  // The configuration has to be on disk before the instance is created from the same root. Region
  // entries are numbered from 1; with iRegions 0 the section stays empty, which BadInput uses for
  // a container with no regions at all.
  explicit TRegionWorld(int iRegions) {
    std::filesystem::create_directories(Root / "config");
    std::ofstream ini(Root / "config" / "Tarvok.ini");
    ini << "[Regions]\n";
    for (int r = 1; r <= iRegions; ++r) ini << "Item" << r << "=Region " << r << "\n";
    // Closing flushes the stream. Without it the text could still sit in the buffer when Create
    // runs, and the configured regions would be missing.
    ini.close();
    Instance = test::TPlaylistTestInstance::Create(Root.Path().string(), "playout");
    Instance->SetOptions(0);
    IFactory* factory = Instance->GetFactory();
    // Stored items name their class, as in Class="Tone" further down, so the factory must know
    // these classes before a test loads a container from XML or from the value tree.
    factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TToneItem>(), 0);
    factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TRegionContainerPlaylistItem>(), 0);
    factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TBreakPlaylistItem>(), 0);
  }
  // Messages still under way are settled first, so that none is being delivered while Finalize
  // takes the instance down.
  ~TRegionWorld() {
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->Finalize();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
  TRef<IPlaylistItem> Tone(const std::string& iTitle, TTimeValue iDuration) {
    TRef<TToneItem> item = MakeRef<TToneItem>(Data());
    item->SetTitle(iTitle);
    item->SetDuration(iDuration);
    // The tone's source gets the same length as the item, so the two agree on how long it plays.
    item->SourceDuration = iDuration;
    return TRef<IPlaylistItem>(item.Get());
  }
  // Content per region as tones "A", "B", ... of the given durations.
  TRef<TRegionContainerPlaylistItem> Container(const std::map<int, std::vector<double>>& iContent) {
    // The map runs through the regions in ascending order and the title counter is not reset
    // between them: {1: 60, 90} and {2: 120} give A and B in region 1 and C in region 2.
    TRef<TRegionContainerPlaylistItem> container = MakeRef<TRegionContainerPlaylistItem>(Data());
    char title = 'A';
    for (const auto& [region, durations] : iContent) {
      TRef<IPlaylist> list = container->GetContent(uint8_t(region));
      for (double d : durations) list->Add(TRef<IInterface>(Tone(std::string(1, title++), d).Get()));
    }
    // Lets the dispatcher settle after the additions, so a test does not start with change
    // messages still pending.
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    return container;
  }
};

// %g drops trailing zeros, so 45.0 becomes "45", and keeps six significant digits, so tiny
// rounding differences in computed offsets do not break the comparison.
std::string Number(double iValue) { return Format("%g", iValue); }

// "<region> <title> @<offset>" and the cue positions set: ci, fi, fo.
std::vector<std::string> Layout(const TRef<IMultiPlaylist>& iMix) {
  std::vector<std::string> lines;
  for (int i = 0; i < iMix->GetCount(); ++i) {
    TRef<IPlaylistItem> item = iMix->GetItem(i);
    std::string line = std::to_string(iMix->GetMetadata(i)->GetRegion()) + " " + item->GetTitle() + " @" +
                       Number(iMix->GetMetadata(i)->GetOffset());
    // A position of 0 is left out just like one that is not set. A line without "ci" therefore
    // says that the cue-in is not above 0, not that it is missing.
    for (auto [type, key] : {std::pair{ptCueIn, "ci"}, std::pair{ptFadeIn, "fi"}, std::pair{ptFadeOut, "fo"}})
      if (item->GetCuePosition(type) > 0) line += std::string(" ") + key + "=" + Number(item->GetCuePosition(type));
    lines.push_back(line);
  }
  return lines;
}

// The longest region sets the length the others are brought up to. For silence, region 1 holds 30
// + 30 + 40 = 100 s against 130 s; the missing 30 s are split over the two gaps, 15 s each, which
// puts B at 45 and C at 90. A single item has no gap to widen, so its region simply ends early.
TEST(RegionContainer, TheAutoFillMethodsEvenTheRegionsOut) {
  struct Case {
    const char* Name;
    TAutoFillMethod Method;
    std::map<int, std::vector<double>> Content;
    double Filler;  // seconds; below 0: no filler
    // The order matters: lines go by region first, then by offset within the region.
    std::vector<std::string> Expected;
  };
  // Against 130 s, three 40 s fillers reach 120 and a fourth covers the last 10 s. Fading out, it
  // starts at 120 with its fade at position 10. Fading in, its final 10 s are played: the cue-in
  // is 40 - 10 = 30 and the offset 120 - 30 = 90, because offsets count from the item's position
  // 0, not its cue-in. The fade-in position lies 2 s after the cue-in, at 32, but not past the
  // item's end: in the 1 s gap 39 + 2 is cut to 40.
  const std::vector<Case> cases = {
      {"none", afmNone, {{1, {60, 90}}, {2, {120}}}, -1, {"1 A @0", "1 B @60", "2 C @0"}},
      {"silence between the items", afmSilence, {{1, {30, 30, 40}}, {2, {130}}}, -1,
       {"1 A @0", "1 B @45", "1 C @90", "2 D @0"}},
      {"silence: one item ends early", afmSilence, {{1, {100}}, {2, {130}}}, -1, {"1 A @0", "2 B @0"}},
      {"filler fading out", afmFillerFadeOut, {{1, {130}}}, 40,
       {"1 A @0", "2 F @0", "2 F @40", "2 F @80", "2 F @120 fo=10"}},
      {"filler fading in", afmFillerFadeIn, {{1, {130}}}, 40,
       {"1 A @0", "2 F @0", "2 F @40", "2 F @80", "2 F @90 ci=30 fi=32"}},
      {"filler fading in over a 1 s gap", afmFillerFadeIn, {{1, {121}}}, 40,
       {"1 A @0", "2 F @0", "2 F @40", "2 F @80", "2 F @81 ci=39 fi=40"}},
      {"filler of length 0", afmFillerFadeOut, {{1, {130}}}, 0, {"1 A @0", "2 F @0 fo=130"}},
      {"content in region 7 only", afmFillerFadeOut, {{7, {60}}}, 40,
       {"1 F @0", "1 F @40 fo=20", "2 F @0", "2 F @40 fo=20", "3 F @0", "3 F @40 fo=20", "4 F @0", "4 F @40 fo=20",
        "5 F @0", "5 F @40 fo=20", "6 F @0", "6 F @40 fo=20", "7 A @0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Two configured regions are a minimum for the layout, not a limit: content in region 7 makes
    // it cover regions 1 to 7, so six of them are filled.
    TRegionWorld world(2);
    TRef<TRegionContainerPlaylistItem> container = world.Container(c.Content);
    container->SetAutoFillMethod(c.Method);
    // The test is >= 0 because 0 is a real case: a filler of length 0 is placed once and spans the
    // whole 130 s instead of being repeated without end.
    if (c.Filler >= 0) container->SetFiller(world.Tone("F", c.Filler));
    EXPECT_THAT(Layout(container->CreateContentMultiPlaylist()), ::testing::ElementsAreArray(c.Expected));
  }
}

TEST(RegionContainer, DurationRegionsAndContentFollowTheLists) {
  TRegionWorld world(2);
  TRef<TRegionContainerPlaylistItem> container = world.Container({{1, {60, 90}}, {2, {120}}});
  // Items within a region add up and the longest region counts: 60 + 90 = 150 against 120. The
  // next item starts at that same point.
  EXPECT_DOUBLE_EQ(container->GetDuration(), 150);
  EXPECT_DOUBLE_EQ(container->GetCuePosition(ptStartNext), 150);

  // An existing empty list is walked when the content is laid out, and counts nowhere else.
  TRef<TRegionContainerPlaylistItem> sparse = world.Container({{2, {50}}, {3, {70}}});
  // Asking for the content of a region without any yields an empty list that stays in the
  // container, so these two calls set up the checks below, including the count of 12.
  TRef<IPlaylist> empty = sparse->GetContent(1);
  TRef<IPlaylist> beyond = sparse->GetContent(5);
  EXPECT_FALSE(sparse->HasContent(1));
  EXPECT_TRUE(sparse->HasContent(2));
  // Regions 1 and 5 have lists by now but no items, so they are not reported.
  EXPECT_EQ(SetOfByteToString(sparse->GetRegions(0)), "2-3");
  EXPECT_DOUBLE_EQ(sparse->GetDuration(), 70);
  sparse->SetAutoFillMethod(afmNone);
  EXPECT_THAT(Layout(sparse->CreateContentMultiPlaylist()), ElementsAre("2 A @0", "3 B @0"));
  EXPECT_EQ(sparse->GetFilteredXML(0).find("Region=\"1\""), std::string::npos);

  // Laying out never changes a content list: fillers go into lists of their own.
  sparse->SetAutoFillMethod(afmFillerFadeOut);
  sparse->SetFiller(world.Tone("F", 30));
  // The empty list of region 5 stretches the layout to five regions, each filled to 70 s. Regions
  // 1, 4 and 5 take three 30 s fillers each, region 2 its 50 s item plus one filler, region 3 just
  // its 70 s item: 9 + 2 + 1 = 12.
  EXPECT_EQ(Layout(sparse->CreateContentMultiPlaylist()).size(), 12u);
  EXPECT_EQ(empty->GetCount(), 0);
  EXPECT_EQ(beyond->GetCount(), 0);
  EXPECT_EQ(sparse->GetContent(2)->GetCount(), 1);

  // The error check: "<summary>: <error>" per failing item, joined with ", ".
  for (int r : {2, 3}) sparse->GetContent(uint8_t(r))->GetItem(0)->SetComment("broken");
  const std::string errors = sparse->ErrorCheck();
  EXPECT_THAT(errors, ::testing::MatchesRegex(".*\\(A\\): .*Cannot open the tone.*, .*\\(B\\): .*Cannot open the tone.*"));
}

TEST(RegionContainer, BadInput) {
  TRegionWorld world(2);
  TRef<TRegionContainerPlaylistItem> container = world.Container({{1, {60}}});
  // Region numbers start at 1, so 0 is refused by the query as well as by the access to the list.
  EXPECT_THROW(container->HasContent(0), ERangeError);
  EXPECT_THROW(container->GetContent(0), ERangeError);
  // Turns the outcome into text so that the messages can be compared directly; "no error" makes a
  // missing exception show up as a readable mismatch.
  auto layoutError = [&] {
    try {
      container->CreateContentMultiPlaylist();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  container->SetAutoFillMethod(afmFillerFadeIn);
  EXPECT_EQ(layoutError(), "Filler item is not set.");
  container->SetFiller(TRef<IPlaylistItem>(MakeRef<TBreakPlaylistItem>(world.Data()).Get()));
  EXPECT_EQ(layoutError(), "Invalid filler item (not a file).");
  // A 50 ms filler against an hour would clone tens of thousands of items.
  container->GetContent(1)->Add(TRef<IInterface>(world.Tone("Long", 3600).Get()));
  container->SetFiller(world.Tone("Tick", 0.05));
  test::Quiesce(world.Instance->GetMessageDispatcher().Get());
  EXPECT_THAT(layoutError(), HasSubstr("more than 10000 fillers"));

  TRegionWorld none(0);
  TRef<TRegionContainerPlaylistItem> empty = MakeRef<TRegionContainerPlaylistItem>(none.Data());
  TRef<test::TRecordingContainerDevice> device = MakeRef<test::TRecordingContainerDevice>(none.Data());
  EXPECT_THAT([&] { empty->BuildSource(TRef<IPlaybackDevice>(device.Get()), nullptr); },
              ::testing::ThrowsMessage<EMessage>(::testing::StrEq("Container is empty.")));

  // Regions are addressed by uint8_t, which ends at 255. With 256 configured the layout must fail
  // even without content, rather than wrap round to region 0.
  TRegionWorld many(256);
  TRef<TRegionContainerPlaylistItem> crowded = MakeRef<TRegionContainerPlaylistItem>(many.Data());
  EXPECT_THROW(crowded->CreateContentMultiPlaylist(), ERangeError);
}

TEST(RegionContainer, StoredFormsAndCopies) {
  TRegionWorld world(2);
  TRef<TRegionContainerPlaylistItem> container = world.Container({{1, {60}}, {3, {70, 80}}});
  container->SetAutoFillMethod(afmFillerFadeOut);
  TRef<IPlaylistItem> filler = world.Tone("F", 40);
  container->SetFiller(filler);

  const std::string xml = container->GetFilteredXML(0);
  EXPECT_THAT(xml, HasSubstr("<AutoFill>FillerFadeOut</AutoFill>"));
  EXPECT_THAT(xml, HasSubstr("Region=\"3\""));
  EXPECT_THAT(xml, HasSubstr("<Filler"));
  // The argument says what to leave out: 0 keeps everything, while pidContainerContent drops the
  // region lists and the filler together.
  const std::string bare = container->GetFilteredXML(pidContainerContent);
  EXPECT_EQ(bare.find("RegionContent"), std::string::npos);
  EXPECT_EQ(bare.find("<Filler"), std::string::npos);

  TRef<TRegionContainerPlaylistItem> loaded = MakeRef<TRegionContainerPlaylistItem>(world.Data());
  loaded->LoadFromXML(CreateXMLDocFromXML(xml)->GetDocumentElement());
  EXPECT_TRUE(loaded->Equals(TRef<ISerializable>(container.Get())));
  // Checked apart from Equals, so that a comparison overlooking the lists or the filler could not
  // hide a loss in loading.
  EXPECT_EQ(loaded->GetContent(3)->GetCount(), 2);
  EXPECT_EQ(loaded->GetFiller()->GetTitle(), "F");

  // Region "0" and "x" are skipped, "256" fails the load.
  for (const char* region : {"0", "x", "256"}) {
    SCOPED_TRACE(region);
    const std::string text = Format(
        "<PlaylistItem Class=\"RegionContainer\"><RegionContent Region=\"%s\"><PlaylistItem Class=\"Tone\"/>"
        "</RegionContent></PlaylistItem>",
        region);
    TRef<TRegionContainerPlaylistItem> item = MakeRef<TRegionContainerPlaylistItem>(world.Data());
    if (std::string(region) == "256") {
      EXPECT_THROW(item->LoadFromXML(CreateXMLDocFromXML(text)->GetDocumentElement()), ERangeError);
    } else {
      item->LoadFromXML(CreateXMLDocFromXML(text)->GetDocumentElement());
      // Skipping means the load itself succeeds and the item inside the unusable region is dropped
      // with it.
      EXPECT_TRUE(item->GetRegions(0).none());
    }
  }

  // The value tree: "Content" is always there.
  TRef<IPersistentObject> tree = container->Save(0)->AsObject();
  // The names under "Content" are the region numbers, and region 2, which has no content, gets no
  // entry.
  EXPECT_EQ(tree->FindValue("Content")->AsObject()->GetNames()->GetCommaText(), "1,3");
  TRef<TRegionContainerPlaylistItem> fromTree = MakeRef<TRegionContainerPlaylistItem>(world.Data());
  fromTree->Load(TRef<IPersistentStorage>(tree.Get()));
  EXPECT_TRUE(fromTree->Equals(TRef<ISerializable>(container.Get())));
  TRef<TRegionContainerPlaylistItem> blank = MakeRef<TRegionContainerPlaylistItem>(world.Data());
  EXPECT_EQ(blank->Save(0)->AsObject()->FindValue("Content")->AsObject()->GetCount(), 0);

  // Copies: AssignCopy clones the items, Assign shares them; the filler is a clone in both.
  TRef<IPlaylistItem> first = container->GetContent(1)->GetItem(0);
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "AssignCopy" : "Assign");
    TRef<TRegionContainerPlaylistItem> other = MakeRef<TRegionContainerPlaylistItem>(world.Data());
    // The source has nothing in region 2, so this item must be gone afterwards: both ways of
    // copying replace the old content instead of merging into it.
    other->GetContent(2)->Add(TRef<IInterface>(world.Tone("Old", 10).Get()));
    if (copy)
      other->AssignCopy(TRef<ISerializable>(container.Get()));
    else
      other->Assign(TRef<ISerializable>(container.Get()));
    EXPECT_FALSE(other->HasContent(2));
    // Compares identity, not equality: the same object is expected after Assign and a different
    // one after AssignCopy.
    EXPECT_EQ(other->GetContent(1)->GetItem(0).Get() == first.Get(), !copy);
    EXPECT_NE(other->GetFiller().Get(), filler.Get());
    EXPECT_EQ(other->GetFiller()->GetTitle(), "F");
  }
}

TEST(RegionContainer, OneMultiSourcePerRegionOnAPlainDevice) {
  TRegionWorld world(2);
  TRef<TRegionContainerPlaylistItem> container = world.Container({{1, {60}}, {2, {30}}});
  container->SetAutoFillMethod(afmNone);
  TRef<test::TRecordingContainerDevice> main = MakeRef<test::TRecordingContainerDevice>(world.Data());
  TRef<test::TRecordingContainerDevice> north = MakeRef<test::TRecordingContainerDevice>(world.Data());
  TRef<test::TRecordingContainerDevice> south = MakeRef<test::TRecordingContainerDevice>(world.Data());
  TRef<test::TRegionDevices> regionDevices = test::MakeRegionDevices(world.Data(), {north, south});
  // Without the multi-region capability the work goes to the region devices, north for region 1
  // and south for region 2, and the main device is not asked for a source.
  TRef<IAudioSource> source = container->BuildSource(TRef<IPlaybackDevice>(main.Get()),
                                                     TRef<IPlaybackDeviceList>(regionDevices.Get()));
  EXPECT_TRUE(main->Calls.empty());
  EXPECT_THAT(north->Calls, ElementsAre("multi 1 strict 2"));
  EXPECT_THAT(south->Calls, ElementsAre("multi 2 strict 2"));

  // The second argument switches the multi-region capability on. The device then takes all regions
  // in a single call, so no list of region devices is needed and nullptr will do.
  TRef<test::TRecordingContainerDevice> regional = MakeRef<test::TRecordingContainerDevice>(world.Data(), true);
  container->BuildSource(TRef<IPlaybackDevice>(regional.Get()), nullptr);
  EXPECT_THAT(regional->Calls, ElementsAre("multiregion strict 2"));
}

}  // namespace
}  // namespace tarvok
