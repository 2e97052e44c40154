// Tests of playable and cueable items: the effective ends and durations, the stored cue positions
// in their current and older forms, change notifications, copies, the embedded cue markers and the
// operations such items refuse.
#include "playlist/playable_item.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/list_fixtures.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"
#include "playlist/playlist_test_instance.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::TCollector;

// A cueable item whose lock the tests can reach.
class TToneItemWithMutex : public TCueablePlaylistItem {
  // The ID is what the stored forms carry as Class, so the expected XML and JSON below depend on
  // it.
  TARVOK_CLASS_ATTRIBUTES(TToneItemWithMutex, ClassIDAttribute("Tone"), ClassDescriptionAttribute("Test Tone"))
  TARVOK_SERIALIZABLE(TToneItemWithMutex, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;
  // Refers to the member itself, so a call after SetSharedLock gives the new lock.
  const TRef<IMutex>& Mutex() const { return fMutex; }
};

// Stands in for the endless items: playable, not cueable.
class THumItem : public TPlayablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(THumItem, ClassIDAttribute("Hum"), ClassDescriptionAttribute("Endless Hum"))
  TARVOK_SERIALIZABLE(THumItem, TPlayablePlaylistItem)
 public:
  using TPlayablePlaylistItem::TPlayablePlaylistItem;
};

// Marks expected values that a case leaves out. It is not a number, since 0 and any other time are
// possible results.
constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();
using TPositions = std::map<TCuePositionType, TTimeValue>;

struct CueableItems : ::testing::Test {
  test::TempDir Root;
  TRef<test::TPlaylistTestInstance> Instance;
  std::unique_ptr<TCollector> Collector;

  CueableItems() {
    // The folder has to exist before the instance is created on top of it.
    std::filesystem::create_directories(Root / "config");
    Instance = test::TPlaylistTestInstance::Create(Root.Path().string(), "playout");
    // Known values for the two global settings the ends depend on: no options, and a fade of 3 s
    // for items without their own.
    Instance->SetOptions(0);
    Instance->SetDefaultFadeDuration(3);
    // Lets the marker lists create their tracks by class name when they are loaded; a class that
    // is not registered fails the load.
    Instance->GetFactory()->RegisterClass(ICueDataItem::IID, CreateAdapter<TTrackCueDataItem>(), 0);
    Collector = std::make_unique<TCollector>(Instance->GetMessageDispatcher().Get());
  }
  void TearDown() override {
    // The order matters: first the notices under way are delivered, then the collector that
    // receives them goes, and last the instance whose dispatcher it uses.
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Collector.reset();
    Instance->Finalize();
  }

  TRef<TToneItemWithMutex> Tone(TTimeValue iDuration = 180, const TPositions& iPositions = {}) {
    TRef<TToneItemWithMutex> item = MakeRef<TToneItemWithMutex>(Instance);
    item->SetDuration(iDuration);
    for (const auto& [type, value] : iPositions) item->SetCuePosition(type, value);
    return item;
  }
  TRef<TToneItemWithMutex> Loaded(const std::string& iXML) {
    TRef<TToneItemWithMutex> item = Tone();
    item->LoadFromXML(CreateXMLDocFromXML(iXML)->GetDocumentElement());
    return item;
  }
  static TPositions PositionsOf(IPlaylistItem& iItem) {
    TPositions set;
    // Walks the position types as consecutive numbers from ptCueIn to ptAnchor, so a type added
    // outside that range would be missed. A position of 0 means unset and is left out; negative
    // ones are kept.
    for (int t = ptCueIn; t <= ptAnchor; ++t)
      if (TTimeValue p = iItem.GetCuePosition(static_cast<TCuePositionType>(t)); p != 0)
        set[static_cast<TCuePositionType>(t)] = p;
    return set;
  }
  TRef<TTrackCueDataItem> Track(TTimeValue iPosition, const std::string& iTitle) {
    TRef<TTrackCueDataItem> track = MakeRef<TTrackCueDataItem>(Instance, iPosition);
    track->SetTitle(iTitle);
    return track;
  }
  std::vector<std::string> Observe(const TRef<TToneItemWithMutex>& iItem) {
    // Notices of the item's setup must be delivered before the collector joins, or they would mix
    // with those a test is about. The final Take empties the collector, so the next one returns
    // only what came later.
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    iItem->AddObserver(Collector->Handle());
    return Collector->Take();
  }
};

// The text the collector keeps for a change: the name of the event and the detail bits as a
// decimal number.
std::string Notified(uint32_t iDetails) { return "PLAYLISTITEM_CHANGE " + std::to_string(iDetails); }

// ---- effective ends and durations ----------------------------------------------------------------

TEST_F(CueableItems, EffectiveEndsAndDurationsFollowCuePositionsAndGlobalOptions) {
  // The first two options choose what counts as the end on display; the third lets a fade run up
  // to the cue-out.
  const TGlobalOptions none = 0, startNext = Bit(goStartNextEffectiveEnd), fadeOut = Bit(goFadeOutEffectiveEnd),
                       both = startNext | fadeOut, toCueOut = Bit(goFadeOutToCueOut);
  struct Case {
    const char* Name;
    TTimeValue Duration;
    TPositions Positions;
    TTimeValue FadeDuration;  // the item's; the instance's default is 3
    TGlobalOptions Options;
    // Durations are the ends minus the cue-in and never fall below 0: with a cue-in of 190 and an
    // end of 180 the result is 0, not -10.
    TTimeValue PlaybackEnd, PlaybackDuration, DisplayEnd, DisplayDuration, FadeEnd, Hearable;  // kUnset: not looked at
  };
  // Take cue-in 5, start next 160, fade out 165 and cue-out 170 without options. Playback ends at
  // the start next, 160, after 155 s. The display ignores both inner positions and ends at the
  // cue-out, after 165 s. The fade starts at 165 and takes the default 3 s, so it ends at 168 and
  // 163 s are heard. A fade that would pass the cue-out is cut there: 165 + 3 gives 166 when the
  // cue-out is 166.
  const Case cases[] = {
      {"no positions", 180, {}, 0, both, 180, 180, 180, 180, 180, 180},
      {"cue-in and cue-out", 180, {{ptCueIn, 5}, {ptCueOut, 170}}, 0, none, 170, 165, 170, 165, 170, 165},
      {"start next wins over fade out, no display options", 180,
       {{ptCueIn, 5}, {ptStartNext, 160}, {ptFadeOut, 165}, {ptCueOut, 170}}, 0, none, 160, 155, 170, 165, 168, 163},
      {"display end at start next", 180, {{ptCueIn, 5}, {ptStartNext, 160}, {ptFadeOut, 165}, {ptCueOut, 170}}, 0,
       startNext, 160, 155, 160, 155, 168, 163},
      {"display end at fade out", 180, {{ptCueIn, 5}, {ptStartNext, 160}, {ptFadeOut, 165}, {ptCueOut, 170}}, 0,
       fadeOut, 160, 155, 165, 160, 168, 163},
      {"display start next before fade out when both options are on", 180,
       {{ptCueIn, 5}, {ptStartNext, 160}, {ptFadeOut, 165}}, 0, both, 160, 155, 160, 155, 168, 163},
      {"display fade out when start next is unset", 180, {{ptFadeOut, 165}}, 0, startNext | fadeOut, 165, 165, 165,
       165, 168, 168},
      {"start next before the cue-in is ignored by the playback end only", 180,
       {{ptCueIn, 10}, {ptStartNext, 5}, {ptFadeOut, 165}}, 0, startNext, 165, 155, 5, 0, 168, 158},
      {"cue-out beyond the duration", 180, {{ptCueOut, 200}}, 0, both, 180, 180, 180, 180, kUnset, kUnset},
      {"cue-out before the cue-in is ignored by the playback end", 180, {{ptCueIn, 30}, {ptCueOut, 20}}, 0, none, 180,
       150, 20, 0, 20, 0},
      {"negative start next and cue-out count as unset", 180,
       {{ptStartNext, -4}, {ptFadeOut, 100}, {ptCueOut, -1}}, 2, fadeOut, 100, 100, 100, 100, 102, 102},
      {"default fade duration when the item has none", 180, {{ptCueIn, 2}, {ptFadeOut, 165}}, 0, none, 165, 163, 180,
       178, 168, 166},
      {"the fade stops at the duration", 180, {{ptFadeOut, 179}}, 0, none, 179, 179, 180, 180, 180, 180},
      {"the fade stops at the cue-out", 180, {{ptFadeOut, 165}, {ptCueOut, 166}}, 3, none, 165, 165, 166, 166, 166,
       166},
      {"faded to the cue-out by option", 180, {{ptFadeOut, 165}, {ptCueOut, 166}}, 3, toCueOut, 165, 165, 166, 166,
       166, 166},
      {"fade out to a far cue-out by option", 180, {{ptFadeOut, 100}, {ptCueOut, 150}}, 3, toCueOut, 100, 100, 150,
       150, 150, 150},
      {"fade out after the cue-out", 180, {{ptFadeOut, 170}, {ptCueOut, 166}}, 3, none, 166, 166, 166, 166, 170, 170},
      {"a cue-in after every end gives durations of 0", 180, {{ptCueIn, 190}}, 0, none, 180, 0, 180, 0, 180, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The instance is shared by all cases, so the options are set each time, even when they are
    // none.
    Instance->SetOptions(c.Options);
    TRef<TToneItemWithMutex> item = Tone(c.Duration, c.Positions);
    item->SetFadeDuration(c.FadeDuration);
    auto expect = [](const char* iWhat, TTimeValue iExpected, TTimeValue iGot) {
      // A comparison with NaN fails whatever the other side is, so values left out have to be
      // skipped.
      if (!std::isnan(iExpected)) {
        EXPECT_DOUBLE_EQ(iGot, iExpected) << iWhat;
      }
    };
    expect("playback end", c.PlaybackEnd, item->GetEffectivePlaybackEnd());
    expect("playback duration", c.PlaybackDuration, item->GetEffectivePlaybackDuration());
    expect("display end", c.DisplayEnd, item->GetEffectiveDisplayEnd());
    expect("display duration", c.DisplayDuration, item->GetEffectiveDisplayDuration());
    expect("fade end", c.FadeEnd, item->GetFadeEnd());
    expect("hearable duration", c.Hearable, item->GetHearableDuration());
  }
}

TEST_F(CueableItems, WithoutAFullInstanceThereAreNoGlobalOptionsAndNoDefaultFade) {
  TRef<test::TListInstance> bare = MakeRef<test::TListInstance>();
  {
    // The item lives in a block of its own, so that it is gone before the dispatcher of its
    // instance is stopped.
    TRef<TToneItemWithMutex> item = MakeRef<TToneItemWithMutex>(bare);
    item->SetDuration(180);
    item->SetCuePosition(ptStartNext, 150);
    item->SetCuePosition(ptFadeOut, 160);
    // Both inner positions are set, yet the display end stays at the duration, because no option
    // asks for them.
    EXPECT_DOUBLE_EQ(item->GetEffectiveDisplayEnd(), 180);
    // The fade ends where it starts: 160 plus a default of 0, where the full instance would give
    // 163.
    EXPECT_DOUBLE_EQ(item->GetFadeEnd(), 160);
  }
  test::Quiesce(bare->GetMessageDispatcher().Get());
  bare->StopDispatcher();
}

// A kind that ends earlier than its positions say: the durations follow the redefined end.
class TShortToneItem : public TToneItemWithMutex {
  TARVOK_CLASS_ATTRIBUTES(TShortToneItem, ClassIDAttribute("ShortTone"))
  TARVOK_SERIALIZABLE(TShortToneItem, TToneItemWithMutex)
 public:
  using TToneItemWithMutex::TToneItemWithMutex;
  // Both ends are fixed, whatever the duration and positions of the item are.
  TTimeValue GetEffectivePlaybackEnd() override { return 50; }
  TTimeValue GetFadeEnd() override { return 60; }
};

TEST_F(CueableItems, DurationsAreTakenFromTheEndsAKindRedefines) {
  TRef<TShortToneItem> item = MakeRef<TShortToneItem>(Instance);
  item->SetDuration(180);
  item->SetCuePosition(ptCueIn, 10);
  // 50 - 10 and 60 - 10. Computed from the item's 180 s instead of the redefined ends, both would
  // be 170.
  EXPECT_DOUBLE_EQ(item->GetEffectivePlaybackDuration(), 40);
  EXPECT_DOUBLE_EQ(item->GetHearableDuration(), 50);
}

TEST_F(CueableItems, PlayableItemsAnswerWithTheirDurationAndRefuseCueing) {
  TRef<THumItem> hum = MakeRef<THumItem>(Instance);
  hum->SetDuration(42);
  EXPECT_EQ(hum->GetCapabilities(), TPlaylistItemCapabilities{picPlayable});
  EXPECT_EQ(Tone()->GetCapabilities(), (TPlaylistItemCapabilities{picPlayable, picCueable}));
  for (TTimeValue value : {hum->GetEffectivePlaybackEnd(), hum->GetEffectivePlaybackDuration(),
                           hum->GetEffectiveDisplayEnd(), hum->GetEffectiveDisplayDuration(),
                           hum->GetHearableDuration()})
    EXPECT_DOUBLE_EQ(value, 42);
  // An item without regions of its own answers with just the region it is asked about.
  EXPECT_EQ(hum->GetRegions(7), TSetOfByte().set(7));

  // Taken before the refused calls and compared after them, to show that a refusal leaves the item
  // as it was.
  const std::string before = hum->GetFilteredXML(0);
  // The operations are only stored here and run one by one in the loop below, so each exception is
  // caught on its own.
  const std::pair<std::function<void()>, const char*> refused[] = {
      {[&] { hum->GetFadeEnd(); }, "Item is not cueable"},
      {[&] { hum->GetCuePosition(ptCueIn); }, "Item is not cueable"},
      {[&] { hum->SetCuePosition(ptCueIn, 1); }, "Item is not cueable"},
      {[&] { hum->GetCueData(); }, "Item is not cueable"},
      {[&] { hum->SetTempo(5); }, "Item is not cueable"},
      {[&] { hum->GetPitch(); }, "Item is not cueable"},
      // No kind replaces the envelope object: it is edited in place.
      {[&] { Tone()->SetVolumeEnvelope(hum->GetVolumeEnvelope()); }, "Item is not cueable"},
      {[&] { Tone()->AutoSearchPosition(ptCueIn); }, "Item does not support auto cue"},
  };
  for (const auto& [operation, message] : refused) {
    SCOPED_TRACE(message);
    try {
      operation();
      // Records the failure without leaving the test, so the remaining operations are still tried.
      ADD_FAILURE() << "no error";
    } catch (const EMessage& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  EXPECT_EQ(hum->GetFilteredXML(0), before);
  // Numbers outside the position types must be refused on reading and writing alike, above the
  // last type as well as below the first.
  EXPECT_THROW(Tone()->GetCuePosition(static_cast<TCuePositionType>(15)), ERangeError);
  EXPECT_THROW(Tone()->SetCuePosition(static_cast<TCuePositionType>(-1), 1), ERangeError);
}

// ---- stored forms --------------------------------------------------------------------------------

TEST_F(CueableItems, FieldsAndMarkersAreWrittenAfterTheBaseAndLeftOutByTheirBits) {
  // A duration of 0 and an empty title keep the item at its defaults, so that the text below holds
  // only what this test sets.
  TRef<TToneItemWithMutex> item = Tone(0);
  item->SetTitle("");
  EXPECT_EQ(item->GetFilteredXML(0), "<PlaylistItem Class=\"Tone\"/>") << "defaults write nothing";

  item->SetTempo(2.5f);
  item->SetPitch(-1.5f);
  item->GetCueData()->Add(Track(60, "Second"));
  item->SetFadeDuration(1.5);
  item->SetAmplification(-6);
  item->SetTiming(timHard);
  item->SetFixTime(EncodeTime(14, 30, 0, 0));
  item->SetCuePosition(ptCueOut, 175.25);
  item->SetCuePosition(ptCueIn, 1.5);
  item->SetCuePosition(ptFadeOut, -3);   // negative: kept, not written
  item->SetCuePosition(ptAnchor, 0.0004);  // not above the change tolerance: stays 0
  // Markers follow the order of the position types and not the order of the calls: the cue-out was
  // set first but is written second. Positions have three decimals.
  const std::string markers =
      "<Markers><Marker Type=\"CueIn\" Position=\"1.500\"/><Marker Type=\"CueOut\" Position=\"175.250\"/></Markers>";
  // The order of the elements is fixed by the writer as well: tempo, pitch and cue data come
  // before the fade duration, although the tempo was set first and the cue data later. The markers
  // close the item.
  EXPECT_EQ(item->GetFilteredXML(0),
            "<PlaylistItem Class=\"Tone\"><Tempo>2.5</Tempo><Pitch>-1.5</Pitch>"
            "<CueData><CueDataItem Class=\"Track\" Position=\"60.000\"><Title>Second</Title></CueDataItem></CueData>"
            "<FadeDuration>1.5</FadeDuration><Amplification>-6</Amplification><Timing>Hard</Timing>"
            "<FixTime>14:30:00</FixTime>" +
                markers + "</PlaylistItem>");
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), -3);

  const std::pair<uint32_t, const char*> filters[] = {{pidCueMarkers, "<Markers>"},
                                                       {pidCueData, "<CueData>"},
                                                       {pidFadeDuration, "<FadeDuration>"},
                                                       {pidAmplification, "<Amplification>"}};
  for (const auto& [bit, element] : filters) {
    // One bit at a time, so each is shown to leave out its own element.
    const std::string filtered = item->GetFilteredXML(bit);
    EXPECT_EQ(filtered.find(element), std::string::npos) << filtered;
  }
  const std::string everything = item->GetFilteredXML(0xFFFFFFFF);
  EXPECT_EQ(everything, "<PlaylistItem Class=\"Tone\"><Tempo>2.5</Tempo><Pitch>-1.5</Pitch></PlaylistItem>")
      << "tempo and pitch carry no property bit";

  TRef<TToneItemWithMutex> reloaded = Loaded(item->GetFilteredXML(0));
  EXPECT_EQ(reloaded->GetFilteredXML(0), item->GetFilteredXML(0));
  // The fade out of -3 was not written, so it is lost on the way through the file.
  EXPECT_EQ(PositionsOf(*reloaded), (TPositions{{ptCueIn, 1.5}, {ptCueOut, 175.25}}));
}

TEST_F(CueableItems, PositionsLoadFromEveryFormOlderFilesHoldAndAreWrittenOnlyAsMarkers) {
  struct Case {
    const char* Name;
    std::string Content;  // inside the item element
    TPositions Expected;
  };
  // Among the forms read here: a decimal comma, so "12,5" is 12.5; minutes and seconds, so
  // "2:50.500" is 2 * 60 + 50.5 = 170.5; and a large whole number with ten million units to the
  // second, so 1650000000 is 165. Type names match in any case. A position that cannot be read
  // becomes 0 and therefore counts as unset. Where several values are given for one position, the
  // last one wins.
  const Case cases[] = {
      {"markers, whatever the entries are called",
       "<Markers><Marker Type=\"CueIn\" Position=\"1.500\"/><Cue Type=\"StartNext\" Position=\"160\"/>"
       "<Marker Type=\"fadeout\" Position=\"165.5\"/></Markers>",
       {{ptCueIn, 1.5}, {ptStartNext, 160}, {ptFadeOut, 165.5}}},
      {"unknown types are skipped, unreadable positions are 0",
       "<Markers><Marker Type=\"Bogus\" Position=\"3\"/><Marker Type=\"Outro\" Position=\"soon\"/>"
       "<Marker Position=\"4\"/><Marker Type=\"HookIn\" Position=\"12,5\"/></Markers>",
       {{ptHookIn, 12.5}}},
      {"written in other time forms",
       "<Markers><Marker Type=\"CueOut\" Position=\"2:50.500\"/><Marker Type=\"LoopIn\" Position=\"1650000000\"/>"
       "</Markers>",
       {{ptCueOut, 170.5}, {ptLoopIn, 165}}},
      {"among the cue data",
       "<CueData><CueDataItem Class=\"Marker\" Type=\"FadeOut\" Position=\"165.000\"/>"
       "<CueDataItem Class=\"Track\" Position=\"30.000\"><Title>Two</Title></CueDataItem>"
       "<CueDataItem Class=\"Marker\" Type=\"Anchor\" Position=\"20.000\"/></CueData>",
       {{ptFadeOut, 165}, {ptAnchor, 20}}},
      {"one element per position",
       "<Ramp><Value>12.5</Value></Ramp><CueOut><Value>100</Value><Value>170</Value></CueOut>"
       "<Ramp3><Other>9</Other></Ramp3>",
       {{ptRamp1, 12.5}, {ptCueOut, 170}}},
      {"every form in document order, the last one counts",
       "<CueIn><Value>1</Value></CueIn><Markers><Marker Type=\"CueIn\" Position=\"2\"/></Markers>"
       "<CueData><CueDataItem Class=\"Marker\" Type=\"CueIn\" Position=\"3\"/></CueData>",
       {{ptCueIn, 3}}},
      {"an item without any clears what the item held", "<Title>t</Title>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The item already holds a second ramp that no case expects, so each case also shows that
    // loading clears the positions the document does not mention.
    TRef<TToneItemWithMutex> item = Tone(180, {{ptRamp2, 44}});
    item->LoadFromXML(CreateXMLDocFromXML("<PlaylistItem>" + c.Content + "</PlaylistItem>")->GetDocumentElement());
    EXPECT_EQ(PositionsOf(*item), c.Expected);
    const std::string saved = item->GetFilteredXML(0);
    // Whichever form was read, none of the older ones may appear in what is saved.
    for (const char* old : {"Class=\"Marker\"", "<Value>", "<Ramp>", "<CueIn>", "<CueOut>"})
      EXPECT_EQ(saved.find(old), std::string::npos) << saved;
    // A second round through the current form must not change the positions.
    EXPECT_EQ(PositionsOf(*Loaded(saved)), c.Expected);
  }

  // The markers that older files stored beside their positions stay markers.
  TRef<TToneItemWithMutex> item = Loaded(
      "<PlaylistItem><CueData><CueDataItem Class=\"Marker\" Type=\"FadeOut\" Position=\"165\"/>"
      "<CueDataItem Class=\"Track\" Position=\"30\"><Title>Two</Title></CueDataItem></CueData></PlaylistItem>");
  TRef<ICueData> cueData = item->GetCueData();
  // The FadeOut entry became a position of the item while loading and left the list; only the
  // track remains in it.
  ASSERT_EQ(cueData->GetCount(), 1);
  EXPECT_EQ(cueData->GetItem(0)->GetParameters(), "Two");
}

// Unlike a marker with an unknown type, which is skipped, cue data of an unknown class ends the
// load with an error.
TEST_F(CueableItems, AMarkerOfAnUnknownClassFailsTheLoad) {
  TRef<TToneItemWithMutex> item = Tone();
  EXPECT_THROW(item->LoadFromXML(CreateXMLDocFromXML("<PlaylistItem><CueData><CueDataItem Class=\"Laser\"/>"
                                                     "</CueData></PlaylistItem>")
                                     ->GetDocumentElement()),
               EMessage);
}

TEST_F(CueableItems, ValueTreeCarriesPositionsAsNumbersByKey) {
  TRef<TToneItemWithMutex> item = Tone(0, {{ptCueIn, 1.5}, {ptCueOut, 170}, {ptFadeOut, -2}});
  item->SetTitle("");
  item->SetTempo(4);
  // Positions are numbers under the name of their type, without the fixed decimals of the XML
  // form. The negative fade out is left out here too.
  EXPECT_EQ(item->Save(0)->AsJSon(false, true),
            "{\"Class\":\"Tone\",\"Markers\":{\"CueIn\":1.5,\"CueOut\":170},\"Tempo\":4}");
  // The bit removes the whole Markers object and nothing else.
  EXPECT_EQ(item->Save(pidCueMarkers)->AsJSon(false, true), "{\"Class\":\"Tone\",\"Tempo\":4}");
  EXPECT_EQ(Tone(0)->Save(0)->AsJSon(false, true).find("Markers"), std::string::npos);

  // Starts with an anchor that the tree does not contain, to show that loading replaces the
  // positions instead of merging them.
  TRef<TToneItemWithMutex> loaded = Tone(180, {{ptAnchor, 9}});
  loaded->Load(item->Save(0));
  EXPECT_EQ(PositionsOf(*loaded), (TPositions{{ptCueIn, 1.5}, {ptCueOut, 170}}));
  // Both count as equal although only the source still holds the fade out of -2, which the tree
  // did not carry.
  EXPECT_TRUE(loaded->Equals(TRef<ISerializable>(item.Get())));

  TRef<IPersistentObject> text = MakeRef<TPersistentObject>();
  // A number given as text is not converted, so the position stays unset.
  text->CreateObject("Markers")->SetString("CueIn", "5");
  loaded->Load(text);
  EXPECT_TRUE(PositionsOf(*loaded).empty()) << "positions are numbers";
  // Set again so that the next load has something to clear: a tree without Markers empties the
  // positions as well.
  loaded->SetCuePosition(ptCueIn, 5);
  loaded->Load(TRef<IPersistentObject>(MakeRef<TPersistentObject>().Get()));
  EXPECT_TRUE(PositionsOf(*loaded).empty());
}

// ---- changes -------------------------------------------------------------------------------------

TEST_F(CueableItems, EachSetterMarksItsDetailAndUnchangedValuesNotifyNothing) {
  struct Case {
    const char* Name;
    std::function<void(TToneItemWithMutex&)> Set;
    uint32_t Details;  // 0: no notification
  };
  // Positions are compared with a tolerance of one millisecond: a change from 0 to 0.001 is
  // ignored, one to 0.0011 is told. The fade duration has no such tolerance, so even 1e-9 is a
  // change. Loading a cue sheet has to give a single notice, however many tracks it adds.
  const Case cases[] = {
      {"fade duration", [](auto& i) { i.SetFadeDuration(2); }, cdPIItemData},
      {"same fade duration", [](auto& i) { i.SetFadeDuration(0); }, 0},
      {"fade duration compared exactly", [](auto& i) { i.SetFadeDuration(1e-9); }, cdPIItemData},
      {"amplification", [](auto& i) { i.SetAmplification(-3); }, cdPIItemData},
      {"tempo", [](auto& i) { i.SetTempo(1); }, cdPITempo},
      {"same tempo", [](auto& i) { i.SetTempo(0); }, 0},
      {"pitch", [](auto& i) { i.SetPitch(-2); }, cdPIPitch},
      {"position", [](auto& i) { i.SetCuePosition(ptHookOut, 12); }, cdPIPositionValue},
      {"position within a millisecond", [](auto& i) { i.SetCuePosition(ptCueIn, 0.001); }, 0},
      {"position just beyond a millisecond", [](auto& i) { i.SetCuePosition(ptCueIn, 0.0011); }, cdPIPositionValue},
      {"marker added", [this](auto& i) { i.GetCueData()->Add(Track(5, "a")); }, cdPICueData},
      {"markers from a cue sheet",
       [](auto& i) { i.GetCueData()->LoadFromCueSheet(TARVOK_TEST_DATA "/playlist/ripper.cue"); }, cdPICueData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TToneItemWithMutex> item = Tone();
    // The observer joins after the item has its duration, so only the call under test is recorded.
    Observe(item);
    c.Set(*item);
    // Notices arrive on the dispatch thread. Without the wait, a case that expects none would pass
    // merely by looking too early.
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    const std::vector<std::string> expected =
        c.Details ? std::vector<std::string>{Notified(c.Details)} : std::vector<std::string>{};
    // Compares the whole list, so a repeated notice fails as much as a missing or wrong one.
    EXPECT_EQ(Collector->Take(), expected);
  }
}

TEST_F(CueableItems, AChangedMarkerIsAChangeOfItsItem) {
  TRef<TToneItemWithMutex> item = Tone();
  TRef<TTrackCueDataItem> track = Track(10, "a");
  item->GetCueData()->Add(track);
  Observe(item);
  track->SetTitle("b");
  // The notice goes from the track to the list and from there to the item, so it may take more
  // than one round of the dispatcher. Waiting for the first arrival and then for quiet also
  // catches a second, unwanted notice.
  ASSERT_TRUE(test::WaitFor([&] { return Collector->Count() > 0; }));
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  EXPECT_EQ(Collector->Take(), std::vector<std::string>{Notified(cdPICueData)});
}

TEST_F(CueableItems, MarkersShareTheItemsLockAndFollowItWhenItChanges) {
  TRef<TToneItemWithMutex> item = Tone();
  // The lock is not part of the list's interface, so it is reached through the implementing class.
  auto lockOf = [](const TRef<ICueData>& iList) { return dynamic_cast<TPersistentList*>(iList.Get())->ListMutex(); };
  EXPECT_EQ(lockOf(item->GetCueData()), item->Mutex());
  TRef<IMutex> playlistLock = MakeRef<TMutex>("playlist");
  item->SetSharedLock(playlistLock);
  EXPECT_EQ(item->Mutex(), playlistLock);
  // The list has to change over together with its item; with the old lock it would no longer be
  // guarded by the lock that the item uses.
  EXPECT_EQ(lockOf(item->GetCueData()), playlistLock);
}

// A playlist gives its items its lock as they join, while the notices of their markers may still be
// on their way to the markers' list on the dispatch thread.
TEST_F(CueableItems, MarkersTakeANewLockWhileTheirNoticesAreOnTheirWay) {
  // Starts before any work is done: an exception on the dispatch thread does not reach the test
  // and shows only in the traces.
  test::TLogCapture log;
  TRef<IMutex> playlistLock = MakeRef<TMutex>("playlist");
  std::vector<TRef<TToneItemWithMutex>> items;
  // Whether a notice meets the change of lock depends on timing, so many rounds are run to make it
  // likely.
  for (int n = 0; n < 500; ++n) {
    TRef<TToneItemWithMutex> item = Tone();
    TRef<TTrackCueDataItem> track = Track(n, "a");
    item->GetCueData()->Add(track);
    // Puts a notice on its way, and the lock is replaced right after it without waiting.
    track->SetTitle("b");
    item->SetSharedLock(playlistLock);
    // Keeps the items alive until their notices have been delivered.
    items.push_back(item);
  }
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  for (const std::string& line : log.Traces()) EXPECT_EQ(line.find("Exception"), std::string::npos) << line;
  // The lock must be free at the end; if the dispatch thread had kept it, the test would hang
  // here.
  playlistLock->Lock();
  playlistLock->Unlock();
}

TEST_F(CueableItems, MarkersKeptBeyondTheirItemStillWork) {
  TRef<ICueData> cueData;
  {
    TRef<TToneItemWithMutex> item = Tone();
    // From the end of this block on, only this reference keeps the list alive.
    cueData = item->GetCueData();
  }
  // Adding normally tells the item of the change. With the item gone, the list must still take the
  // entry and not reach for its former owner.
  cueData->Add(Track(1, "after"));
  EXPECT_EQ(cueData->GetCount(), 1);
}

// ---- copies --------------------------------------------------------------------------------------

TEST_F(CueableItems, ClonesAndAssignmentsCarryEverythingButTheirOwnMarkerList) {
  TRef<TToneItemWithMutex> item = Tone(180, {{ptCueIn, 2}, {ptStartNext, 150}, {ptAnchor, 7}});
  item->SetTempo(3);
  item->SetPitch(-1);
  item->SetFadeDuration(4);
  item->SetAmplification(2);
  item->GetCueData()->Add(Track(30, "t"));

  TRef<TToneItemWithMutex> clone(dynamic_cast<TToneItemWithMutex*>(item->Clone().Get()));
  ASSERT_TRUE(clone);
  // Equal stored forms cover all the written fields at once, cue data and positions included.
  EXPECT_EQ(clone->GetFilteredXML(0), item->GetFilteredXML(0));
  // Only the content is copied: a list or track shared by both items would let a change of one
  // show up in the other.
  EXPECT_NE(clone->GetCueData(), item->GetCueData());
  EXPECT_NE(clone->GetCueData()->GetItem(0), item->GetCueData()->GetItem(0)) << "markers are copied";

  // The copy's markers report to the copy only.
  Observe(item);
  clone->GetCueData()->Add(Track(40, "u"));
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  EXPECT_TRUE(Collector->Take().empty());
  EXPECT_EQ(item->GetCueData()->GetCount(), 1);

  TRef<IPersistentList> listCopy = item->GetCueData()->CloneList();
  // The list inside an item is a kind of its own that is tied to that item. A copy has no item to
  // report to, so it must not be of that kind.
  EXPECT_EQ(dynamic_cast<TEmbeddedCueData*>(listCopy.Get()), nullptr) << "a copy of the list is a plain list";

  // From an item that is not cueable, the positions stay; the playable fields come along.
  TRef<THumItem> hum = MakeRef<THumItem>(Instance);
  hum->SetFadeDuration(9);
  TRef<TToneItemWithMutex> target = Tone(180, {{ptCueOut, 99}});
  target->Assign(TRef<ISerializable>(hum.Get()));
  EXPECT_DOUBLE_EQ(target->GetFadeDuration(), 9);
  // The source has no positions to give, so the cue-out of the target survives the assignment.
  EXPECT_EQ(PositionsOf(*target), (TPositions{{ptCueOut, 99}}));
  target->Assign(TRef<ISerializable>(item.Get()));
  // From a cueable item the positions are taken over as a whole: the target's cue-out of 99, which
  // the source does not have, is gone.
  EXPECT_EQ(PositionsOf(*target), PositionsOf(*item));
  EXPECT_FLOAT_EQ(target->GetTempo(), 3);
}

}  // namespace
}  // namespace tarvok
