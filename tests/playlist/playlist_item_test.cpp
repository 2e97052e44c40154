// Tests of the playlist item base: the stored fields and their filters, the forms of older files,
// change notifications, the error check, the value-tree form, a corpus that must survive save and
// load unchanged, and bad input.
#include "playlist/playlist_item.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "classes/list_fixtures.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "playlist/action_list.h"
#include "playlist/audio_source.h"
#include "playlist/envelope.h"
#include "playlist/file_playlist_item.h"
#include "test_util.h"

namespace tarvok {
namespace {

using test::TCollector;
using test::TListInstance;

// Adds nothing to the base but a class identifier and a description, so that what the tests see of
// it is the behaviour of TPlaylistItem itself. A new one carries its description, "Plain Item", as
// title.
class TPlainItem : public TPlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TPlainItem, ClassIDAttribute("Plain"), ClassDescriptionAttribute("Plain Item"))
  TARVOK_SERIALIZABLE(TPlainItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
};

// Stands in for the break item: a title and a type of its own.
class TBreakItem : public TPlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TBreakItem, ClassIDAttribute("Break"), ClassDescriptionAttribute("Automation Break Point"))
  TARVOK_SERIALIZABLE(TBreakItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
  // The base runs first because a new item gets a title there; called afterwards, it could replace
  // "BREAK". The fields are written directly, without the setters and their notifications, as the
  // item is still being made.
  void AfterConstruction() override {
    TPlaylistItem::AfterConstruction();
    fTitle = "BREAK";
    fItemType = pitBreak;
  }
};

// A source without audio behind it: it reports the duration and the cueable capability it was made
// with, which is what the error check looks at.
class TFakeSource : public TBaseAudioSource {
 public:
  TFakeSource(const TRef<IInstanceData>& iInstance, TTimeValue iDuration, bool iCueable)
      : TBaseAudioSource(iInstance, nullptr), fDuration(iDuration), fCueable(iCueable) {}
  TAudioSourceCapabilities GetCapabilities() override {
    return fCueable ? TAudioSourceCapabilities{ascCueable} : TAudioSourceCapabilities{};
  }

 protected:
  TTimeValue DoGetDuration() override { return fDuration; }

 private:
  TTimeValue fDuration;
  bool fCueable;
};

// A playable item whose source is scripted by the test.
class TPlayableItem : public TPlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TPlayableItem, ClassIDAttribute("Playable"), ClassDescriptionAttribute("Playable Item"))
  TARVOK_SERIALIZABLE(TPlayableItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
  // Makes the item playable, which the base class is not; the error check builds a source only for
  // playable items.
  TPlaylistItemCapabilities GetCapabilities() override { return {picPlayable}; }
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override {
    // Counted before the failure is raised, so failed attempts are included.
    ++Builds;
    // An empty Failure means that the source can be built. Any other text becomes the message of
    // the exception, and the error check has to return it word for word.
    if (!Failure.empty()) throw EMessage(Failure);
    return TRef<IAudioSource>(MakeRef<TFakeSource>(fInstance, SourceDuration, SourceCueable).Get());
  }
  std::string Failure;
  TTimeValue SourceDuration = 0;
  bool SourceCueable = true;
  int Builds = 0;
};

// The least action, so that action lists have something to store.
class TNoAction : public TPersistentListItem, public virtual IAction {
  // Only the title is kept. The other setters take their value and drop it, and their getters
  // answer fixed values such as -1 for the playlist, so a stored action holds its class and at
  // most a title.
  TARVOK_CLASS_ATTRIBUTES(TNoAction, ClassIDAttribute("NoAction"))
  TARVOK_SERIALIZABLE(TNoAction, TPersistentListItem)
 public:
  using TPersistentListItem::TPersistentListItem;
  std::string GetCaption() override { return "No action"; }
  void Execute(int32_t, int32_t) override {}
  std::string GetTitle() override { return GetValue(fTitle); }
  void SetTitle(const std::string& iValue) override { SetValue(fTitle, iValue); }
  int32_t GetTimeOffset() override { return 0; }
  void SetTimeOffset(int32_t) override {}
  bool GetUseVariables() override { return false; }
  void SetUseVariables(bool) override {}
  int32_t GetPlaylist() override { return -1; }
  void SetPlaylist(int32_t) override {}
  // Clone returns the general serializable interface, so the copy is asked for its action
  // interface.
  TRef<IAction> CloneAsAction() override { return Supports<IAction>(Clone()); }

 private:
  // The node name gives the Action element seen in the stored lists. An empty title is left out as
  // a default, which leaves just the element with its Class attribute.
  static void DeclareFields(TFieldDeclarations<TNoAction>& f) {
    f.NodeName("Action");
    f.String("Title", &TNoAction::fTitle);
  }
  std::string fTitle;
};

// An interface for the test list, with an identifier of its own to declare the list under; it adds
// no methods.
class IItemList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5D0B8E2A-94C1-4F37-8A6E-2C71D3B9F046}");
};

// A list of playlist items without the rest of a real playlist, enough to store items of several
// classes in one file and to hand them its lock.
class TItemList : public TPersistentList, public virtual IItemList {
  TARVOK_CLASS_ATTRIBUTES(TItemList, ClassIDAttribute("ItemList"))
  TARVOK_SERIALIZABLE(TItemList, TPersistentList)
  TARVOK_PERSISTENT_LIST_GUIDS(IItemList::IID, IPlaylistItem::IID)
 public:
  explicit TItemList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance, true) {}

 private:
  // Names the root element of the saved list, and so also of the recorded corpus file that the
  // last test compares with.
  static void DeclareFields(TFieldDeclarations<TItemList>& f) { f.NodeName("Playlist"); }
};

// The tests set this text as icon data and look for the same text in the XML and in the value
// tree, so it has to be in the exact form that the item writes.
constexpr const char* kGif = "R0lGODlhAQABAAAAACw=";

// Instance comes before Collector because the collector is attached to its message dispatcher. The
// tests run with that dispatcher's own thread, so notices can arrive after the call that caused
// them has returned.
struct PlaylistItems : ::testing::Test {
  TRef<TListInstance> Instance = MakeRef<TListInstance>();
  TCollector Collector{Instance->GetMessageDispatcher().Get()};

  // Make creates its items directly and needs no registration. Loading a list or an action list
  // does, since there the class is found by the identifier in the file.
  PlaylistItems() {
    TFactory& factory = Instance->Factory();
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TPlainItem>(), 0);
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TBreakItem>(), 0);
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TPlayableItem>(), 0);
    factory.RegisterClass(IAction::IID, CreateAdapter<TNoAction>(), 0);
  }
  // The order matters: the collector stops first, then the messages still under way are worked
  // off, and only then is the dispatcher stopped, so that no notice is left pending when the
  // members are destroyed.
  void TearDown() override {
    Collector.Stop();
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->StopDispatcher();
  }

  template <class T = TPlainItem>
  TRef<T> Make() {
    return MakeRef<T>(Instance);
  }
  // A plain item whose every field holds its default, title included.
  TRef<TPlainItem> Blank() {
    // A new plain item has its class description as title and would write it. Without the title
    // nothing differs from the defaults, and the stored form is the bare element.
    TRef<TPlainItem> item = Make();
    item->SetTitle("");
    return item;
  }
  static TRef<ISXMLNode> Parse(const std::string& iXML) { return CreateXMLDocFromXML(iXML)->GetDocumentElement(); }
  // Loads into a new item, which starts with the title "Plain Item". When the XML has no Title,
  // the loaded item must end up without one, so comparing its stored form also shows that loading
  // resets absent fields.
  TRef<TPlainItem> Reloaded(const std::string& iXML) {
    TRef<TPlainItem> item = Make();
    item->LoadFromXML(Parse(iXML));
    return item;
  }
  // Take empties the collector, so what a test counts afterwards comes from its own steps and not
  // from setting up the item.
  std::vector<std::string> Observe(const TRef<TPlaylistItem>& iItem) {
    iItem->AddObserver(Collector.Handle());
    return Collector.Take();
  }
};

// A time is the fraction of a day, so noon is 0.5 and midnight 0. A date is the whole part in
// front of it.
TDateTime Time(int iHour, int iMinute, int iSecond, int iMSec = 0) {
  return EncodeTime(iHour, iMinute, iSecond, iMSec);
}

// ---- the stored fields -------------------------------------------------------------------------------

TEST_F(PlaylistItems, EveryStoredFieldIsLeftOutAtItsDefaultWrittenOtherwiseFilteredByItsBitAndReadBack) {
  // The base line for the table below: with each field at its default only the class is written.
  EXPECT_EQ(Blank()->GetFilteredXML(0), "<PlaylistItem Class=\"Plain\"/>");

  // One stored field: how to set it, the exact fragment it must write, and the property bit that
  // leaves it out of the filtered form.
  struct Field {
    const char* Key;
    std::function<void(TPlaylistItem&)> Set;
    std::string Written;  // a fragment of the element
    uint32_t Bit;         // 0: no property bit leaves it out
  };
  // Several values are chosen to differ from their written form. The duration 183.4567 is rounded
  // to milliseconds, giving 183.457. The colour 0x0080FF keeps red in its lowest byte and is
  // written red first as #FF8000. The fixed time with day 45000 in front keeps only the time of
  // day. Database and DatabaseID share one bit, as do timing and fixed time, and icon file name
  // and icon data.
  const Field fields[] = {
      {"Title", [](auto& i) { i.SetTitle("Intro <live> & \"more\""); },
       "<Title>Intro &lt;live&gt; &amp; \"more\"</Title>", pidTitle},
      {"Artist", [](auto& i) { i.SetArtist("Ärzte"); }, "<Artist>Ärzte</Artist>", pidArtist},
      {"Type", [](auto& i) { i.SetItemType(pitStationID); }, "<Type>StationID</Type>", pidItemType},
      {"Duration", [](auto& i) { i.SetDuration(183.4567); }, "<Duration>183.457</Duration>", pidDuration},
      {"EndType", [](auto& i) { i.SetEndType("Cold"); }, "<EndType>Cold</EndType>", pidEndType},
      {"Comment", [](auto& i) { i.SetComment("line 1\nline 2"); }, "<Comment>line 1\nline 2</Comment>", pidComment},
      {"Database", [](auto& i) { i.SetDatabase("{DB}"); }, "<Database>{DB}</Database>", pidDatabaseLink},
      {"DatabaseID", [](auto& i) { i.SetDatabaseID("4711"); }, "<DatabaseID>4711</DatabaseID>", pidDatabaseLink},
      {"ExternalID", [](auto& i) { i.SetExternalID("TX-9"); }, "<ExternalID>TX-9</ExternalID>", pidExternalID},
      {"Timing", [](auto& i) { i.SetTiming(timBacktimed); }, "<Timing>Backtimed</Timing>", pidTiming},
      {"IconFilename", [](auto& i) { i.SetIconFilename("C:\\Icons\\a.png"); },
       "<IconFilename>C:\\Icons\\a.png</IconFilename>", pidIcon},
      {"Attributes", [](auto& i) { i.GetAttributes()->SetValue("Mood", "calm"); },
       "<Attributes><Item><Name>Mood</Name><Value>calm</Value></Item></Attributes>", pidAttributes},
      {"VolumeEnvelope", [](auto& i) { i.GetVolumeEnvelope()->AddPoint(1.5, -6, "fade"); },
       "<VolumeEnvelope><EnvelopePoint Position=\"1.500\" Value=\"-6\" Tag=\"fade\"/></VolumeEnvelope>", 0},
      {"StartActions", [](auto& i) { i.GetStartActions()->Add(MakeRef<TNoAction>(i.Instance())); },
       "<StartActions><Action Class=\"NoAction\"/></StartActions>", 0},
      {"StopActions", [](auto& i) { i.GetStopActions()->Add(MakeRef<TNoAction>(i.Instance())); },
       "<StopActions><Action Class=\"NoAction\"/></StopActions>", 0},
      {"Options",
       [](auto& i) {
         // Set in one order and expected in the other: options are a set and are written in their
         // own fixed order, whatever order they were given in.
         i.SetOptions({pioLinked, pioNoLogging});
       },
       "<Options><NoLogging/><Linked/></Options>", 0},
      {"Customized", [](auto& i) { i.SetCustomized(true); }, "<Customized>true</Customized>", pidCustomizationFlag},
      {"Color", [](auto& i) { i.SetColor(0x0080FF); }, "<Color>#FF8000</Color>", 0},
      {"FixTimeFrame", [](auto& i) { i.SetFixTimeFrame(90); }, "<FixTimeFrame>90</FixTimeFrame>", 0},
      {"IconData", [](auto& i) { i.GetIconData()->SetBase64String(kGif); },
       std::string("<IconData>") + kGif + "</IconData>", pidIcon},
      {"FixTime", [](auto& i) { i.SetTiming(timHard), i.SetFixTime(45000.0 + Time(14, 30, 0)); },
       "<Timing>Hard</Timing><FixTime>14:30:00</FixTime>", pidTiming},
      {"FixTime of a soft item", [](auto& i) { i.SetTiming(timSoft), i.SetFixTime(Time(6, 5, 4)); },
       "<Timing>Soft</Timing><FixTime>06:05:04</FixTime>", pidTiming},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.Key);
    TRef<TPlainItem> item = Blank();
    f.Set(*item);
    const std::string written = item->GetFilteredXML(0);
    EXPECT_NE(written.find(f.Written), std::string::npos) << written;
    // With its own bit the field must vanish completely and leave the bare element, so for the
    // fixed time both Timing and FixTime have to go. A field without a bit must come through even
    // when all bits are set.
    if (f.Bit != 0)
      EXPECT_EQ(item->GetFilteredXML(f.Bit), "<PlaylistItem Class=\"Plain\"/>");
    else
      EXPECT_EQ(item->GetFilteredXML(0xFFFFFFFF), written) << "no property bit leaves it out";
    // The reloaded item is compared by its stored form, which covers the field under test and
    // shows that no other field was changed by loading.
    EXPECT_EQ(Reloaded(written)->GetFilteredXML(0), written);
  }
}

TEST_F(PlaylistItems, NewItemsCarryTheirClassAndWriteOnlyWhatDiffersFromTheDefaults) {
  TRef<TBreakItem> item = Make<TBreakItem>();
  // The title and type that the class sets at construction count as differences from the defaults
  // of the base, so they are written although no caller touched them.
  EXPECT_EQ(item->GetFilteredXML(0),
            "<PlaylistItem Class=\"Break\"><Title>BREAK</Title><Type>Break</Type></PlaylistItem>");
  // The summary is the class description followed by the title in brackets.
  EXPECT_EQ(item->GetSummary(), "Automation Break Point (BREAK)");
  EXPECT_EQ(Make()->GetTitle(), "Plain Item");
  EXPECT_EQ(item->GetColor(), clNone);
  EXPECT_TRUE(item->GetStartActions()->IsEmpty());
  // Both lists are made on first use and must be two objects; an action added to the start list
  // may not turn up in the stop list.
  EXPECT_NE(item->GetStartActions(), item->GetStopActions());

  // Subclass fields come first, then the base's; the class-written elements follow them.
  item->SetTiming(timHard);
  item->SetFixTime(Time(23, 59, 59));
  item->GetIconData()->SetBase64String(kGif);
  // Timing is a declared field and keeps its place among the others, while IconData and FixTime
  // are appended after them. The fixed time was set before the icon and still comes last, so the
  // order of the setters has no influence.
  EXPECT_EQ(item->GetFilteredXML(0),
            std::string("<PlaylistItem Class=\"Break\"><Title>BREAK</Title><Type>Break</Type><Timing>Hard</Timing>"
                        "<IconData>") +
                kGif + "</IconData><FixTime>23:59:59</FixTime></PlaylistItem>");
}

// ---- older files ---------------------------------------------------------------------------------------

TEST_F(PlaylistItems, LegacyElementsLoadToTheFieldsTheyMeant) {
  // Has to exist before the first item is loaded, because the warnings checked at the end are
  // logged during loading.
  test::TLogCapture log;
  TRef<ISXMLDocument> corpus = CreateXMLDocFromFile(TARVOK_TEST_DATA "/playlist/items/legacy_items.xml");
  TRef<ISXMLNodeList> elements = corpus->GetDocumentElement()->SelectNodes("PlaylistItem");
  // Decodes the reference picture through an item of its own, so that the checks below can compare
  // picture bytes and not base64 text.
  TRef<TPlainItem> gif = Make();
  gif->GetIconData()->SetBase64String(kGif);
  const std::string gifBytes = gif->GetIconData()->AsString();

  // Belongs to the corpus element at the same position. The title is compared too, so an element
  // inserted or moved in the corpus shows up as a wrong title.
  struct Expected {
    const char* Title;
    std::function<void(TPlaylistItem&)> Check;
  };
  const Expected expected[] = {
      {"No backtiming",
       [](TPlaylistItem& i) {
         EXPECT_EQ(i.GetTiming(), timExcluded);
         EXPECT_TRUE(i.GetOptions().Empty());
       }},
      {"Soft by option",
       [](TPlaylistItem& i) {
         EXPECT_EQ(i.GetTiming(), timSoft);
         EXPECT_EQ(i.GetOptions(), (TPlaylistItemOptions{pioNoLogging, pioLinked}));
         EXPECT_DOUBLE_EQ(i.GetFixTime(), Time(7, 15, 30));
       }},
      {"Hard by fixed time",
       [](TPlaylistItem& i) {
         EXPECT_EQ(i.GetTiming(), timHard);
         EXPECT_DOUBLE_EQ(i.GetFixTime(), Time(14, 30, 0));
       }},
      {"Soft by timing",
       [](TPlaylistItem& i) {
         EXPECT_EQ(i.GetTiming(), timSoft);
         EXPECT_EQ(i.GetFixTimeFrame(), 120);
       }},
      {"Dotted fixed time", [](TPlaylistItem& i) { EXPECT_DOUBLE_EQ(i.GetFixTime(), Time(18, 5, 9)); }},
      {"Duet", [](TPlaylistItem& i) { EXPECT_EQ(i.GetArtist(), "A, B, C"); }},
      {"User data",
       [](TPlaylistItem& i) {
         EXPECT_EQ(StringsToVector(i.GetAttributes()), (std::vector<std::string>{"Mood=calm", "$TIMEOUT=25"}));
         // The timeout is not stored by itself but read from the $TIMEOUT attribute, so it shows
         // that the converted user data is really in use.
         EXPECT_EQ(i.GetTimeout(), 25);
       }},
      {"Picture file",
       [](TPlaylistItem& i) {
         EXPECT_EQ(i.GetIconFilename(), "C:\\Art\\logo.png");
         EXPECT_FALSE(i.GetIconData()->HasData());
       }},
      {"Picture data",
       [&](TPlaylistItem& i) {
         // A picture that came as data gets a file name as well; with a picture that came as a
         // file name the icon data stays empty.
         EXPECT_EQ(i.GetIconFilename(), "unknown.gif");
         EXPECT_EQ(i.GetIconData()->AsString(), gifBytes);
       }},
      {"Damaged picture",
       [&](TPlaylistItem& i) {
         EXPECT_EQ(i.GetIconFilename(), "unknown.gif");
         EXPECT_EQ(i.GetIconData()->AsString(), gifBytes);
       }},
      {"Unusable pictures",
       [](TPlaylistItem& i) {
         EXPECT_EQ(i.GetIconFilename(), "");
         EXPECT_FALSE(i.GetIconData()->HasData());
       }},
      {"Broken time",
       [&](TPlaylistItem& i) {
         // A time that cannot be read does not end the loading: the picture is taken over, and the
         // item stays hard with midnight as its time.
         EXPECT_EQ(i.GetIconData()->AsString(), gifBytes);
         EXPECT_EQ(i.GetTiming(), timHard);
         EXPECT_DOUBLE_EQ(i.GetFixTime(), 0);
       }},
  };
  // Must stop the test, since the loop runs over the corpus and uses its index for this table; a
  // longer corpus would read past the end of the array.
  ASSERT_EQ(elements->GetCount(), static_cast<int>(std::size(expected)));
  for (int k = 0; k < elements->GetCount(); ++k) {
    SCOPED_TRACE(expected[k].Title);
    TRef<TPlainItem> item = Make();
    item->LoadFromXML(elements->GetItem(k));
    EXPECT_EQ(item->GetTitle(), expected[k].Title);
    expected[k].Check(*item);
    // The older forms are read, never written.
    const std::string saved = item->GetFilteredXML(0);
    // The last pattern stands for several artists in separate elements; after loading they are one
    // joined text and are saved as one element.
    for (const char* old : {"<UserData", "<Picture", "<NoBacktiming", "<SoftFixedTime", "</Artist><Artist>"})
      EXPECT_EQ(saved.find(old), std::string::npos) << saved;
  }
  std::vector<std::string> warnings;
  // Only warnings are compared, and the list must match completely: the one unreadable time warns,
  // while the damaged and the unusable pictures log no warning.
  for (const auto& [category, text] : log.Entries())
    if (category == lcWarning) warnings.push_back(text);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "Item \"Broken time\": the fixed time \"half past two\" is no time of day, midnight is used"}));
}

TEST_F(PlaylistItems, FixedTimesAreReadInEveryFormTheyWereWritten) {
  // Readable tells whether the text is a time of day. If it is not, the item gets midnight, the
  // same value as for "00:00:00", and only the log entry tells the two apart.
  struct Case {
    const char* Text;
    bool Readable;
    TDateTime Expected;
  };
  // Points are accepted in place of colons, seconds and surrounding blanks are optional, and a
  // fraction counts as milliseconds. With AM or PM the hour runs from 1 to 12: 2:30 PM is 14:30,
  // 12:00 am is 0:00, and 13:00 PM is refused. Hour 24, minute 60, an hour alone, an empty text
  // and trailing words are refused too.
  const Case cases[] = {
      {"14:30:00", true, Time(14, 30, 0)},
      {"14.30.00", true, Time(14, 30, 0)},
      {"9:05", true, Time(9, 5, 0)},
      {" 07:08:09 ", true, Time(7, 8, 9)},
      {"14:30:00.250", true, Time(14, 30, 0, 250)},
      {"2:30:00 PM", true, Time(14, 30, 0)},
      {"12:00:00 am", true, Time(0, 0, 0)},
      {"00:00:00", true, 0},
      {"24:00:00", false, 0},
      {"12:60:00", false, 0},
      {"13:00:00 PM", false, 0},
      {"14", false, 0},
      {"", false, 0},
      {"14:30:00 tomorrow", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // Made anew in each round, so that the entries counted below belong to this text alone.
    test::TLogCapture log;
    TRef<TPlainItem> item =
        Reloaded(std::string("<PlaylistItem><Title>T</Title><FixTime>") + c.Text + "</FixTime></PlaylistItem>");
    EXPECT_DOUBLE_EQ(item->GetFixTime(), c.Expected);
    // The element holds no Timing, so a FixTime alone makes the item hard, even when its text
    // cannot be read.
    EXPECT_EQ(item->GetTiming(), timHard);
    EXPECT_EQ(log.Entries().size(), c.Readable ? 0u : 1u);
  }
}

// ---- change notifications -------------------------------------------------------------------------

TEST_F(PlaylistItems, EachSetterMarksItsDetailAndAnUnchangedValueNotifiesNothing) {
  // Details is the exact bit mask expected in the single notification, not just a bit that must be
  // among others.
  struct Case {
    const char* Name;
    std::function<void(TPlaylistItem&)> Set;
    uint32_t Details;  // 0: no notification
  };
  // The "same" rows set the value that a new item already has, such as the class description for
  // the title or clNone for the colour. A duration of 0.0009 counts as unchanged against 0, as it
  // is less than a millisecond away. The fixed time, its frame and a load report all details at
  // once.
  const Case cases[] = {
      {"title", [](auto& i) { i.SetTitle("x"); }, cdPIItemData},
      {"same title", [](auto& i) { i.SetTitle("Plain Item"); }, 0},
      {"artist", [](auto& i) { i.SetArtist("x"); }, cdPIItemData},
      {"type", [](auto& i) { i.SetItemType(pitNews); }, cdPIItemData},
      {"end type", [](auto& i) { i.SetEndType("Fade"); }, cdPIItemData},
      {"database", [](auto& i) { i.SetDatabase("d"); }, cdPIItemData},
      {"database ID", [](auto& i) { i.SetDatabaseID("1"); }, cdPIItemData},
      {"external ID", [](auto& i) { i.SetExternalID("e"); }, cdPIItemData},
      {"options", [](auto& i) { i.SetOptions({pioVBR}); }, cdPIItemData},
      {"same options", [](auto& i) { i.SetOptions({}); }, 0},
      {"timing", [](auto& i) { i.SetTiming(timSoft); }, cdPIItemData},
      {"comment", [](auto& i) { i.SetComment("c"); }, cdPIComment},
      {"colour", [](auto& i) { i.SetColor(0); }, cdPIColor},
      {"same colour", [](auto& i) { i.SetColor(clNone); }, 0},
      {"customized", [](auto& i) { i.SetCustomized(true); }, cdPIOther},
      {"icon file name", [](auto& i) { i.SetIconFilename("a.png"); }, cdPIIcon},
      {"icon data", [](auto& i) { i.GetIconData()->SetBase64String(kGif); }, cdPIIcon},
      {"attribute", [](auto& i) { i.GetAttributes()->SetValue("A", "1"); }, cdPIItemData},
      {"fix time", [](auto& i) { i.SetFixTime(0.5); }, AllPlaylistItemChangedDetails},
      {"same fix time", [](auto& i) { i.SetFixTime(0); }, 0},
      {"fix time frame", [](auto& i) { i.SetFixTimeFrame(5); }, AllPlaylistItemChangedDetails},
      {"duration", [](auto& i) { i.SetDuration(10.0); }, cdPIDuration},
      {"duration within a millisecond", [](auto& i) { i.SetDuration(0.0009); }, 0},
      {"loading", [](auto& i) { i.LoadFromXML(Parse("<PlaylistItem/>")); }, AllPlaylistItemChangedDetails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TPlainItem> item = Make();
    Observe(item);
    c.Set(*item);
    // Icon data and attributes are objects of their own whose changes may take the dispatcher to
    // arrive. Waiting until it is idle also gives a wrong extra notification the time to show up.
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    // The message is compared as text with the mask as a decimal number, and as a whole list, so a
    // second notification fails the case as well.
    const std::vector<std::string> expected =
        c.Details ? std::vector<std::string>{"PLAYLISTITEM_CHANGE " + std::to_string(c.Details)}
                  : std::vector<std::string>{};
    EXPECT_EQ(Collector.Take(), expected);
  }
}

TEST_F(PlaylistItems, OneNotificationPerOutermostUpdateAndTheDurationToleranceOfAMillisecond) {
  TRef<TPlainItem> item = Make();
  Observe(item);
  item->BeginUpdate();
  item->SetTitle("a");
  item->SetComment("b");
  // A nested update: its EndUpdate must send nothing, because the outer one is still open. The
  // count of 0 that follows checks this.
  item->BeginUpdate();
  item->SetColor(1);
  item->EndUpdate();
  EXPECT_EQ(Collector.Count(), 0u);
  item->EndUpdate();
  // The details of the three setters are joined with a bitwise or into a single notification.
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"PLAYLISTITEM_CHANGE " +
                                                        std::to_string(cdPIItemData | cdPIComment | cdPIColor)}));

  item->SetDuration(10.0);
  Collector.Take();
  // Half a millisecond away from the stored value counts as no change: the old 10.0 stays and
  // nothing is sent.
  item->SetDuration(10.0005);
  EXPECT_DOUBLE_EQ(item->GetDuration(), 10.0);
  EXPECT_EQ(Collector.Count(), 0u);
  // Two milliseconds away from the stored 10.0, so the value is taken over and reported, here with
  // the duration bit written out as 1.
  item->SetDuration(10.002);
  EXPECT_DOUBLE_EQ(item->GetDuration(), 10.002);
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"PLAYLISTITEM_CHANGE 1"}));
}

TEST_F(PlaylistItems, AChangedEnvelopeIsAChangeOfTheItem) {
  TRef<TPlainItem> item = Make();
  Observe(item);
  item->GetVolumeEnvelope()->AddPoint(2.0, -3.0f, "");
  // The envelope reports its change to the item on the dispatch thread, so the notification may
  // come after AddPoint has returned. Taking the messages at once would sometimes find none.
  ASSERT_TRUE(test::WaitFor([&] { return Collector.Count() > 0; }));
  EXPECT_EQ(Collector.Take(), (std::vector<std::string>{"PLAYLISTITEM_CHANGE " + std::to_string(cdPIVolumeEnvelope)}));
}

TEST_F(PlaylistItems, TimeoutComesFromTheTimeoutAttribute) {
  // A null value means that the attribute is not there at all. Only a whole number is taken; a
  // missing, empty or other text such as "2.5" gives the default of 10 and is not cut down to 2.
  const std::pair<const char*, int> cases[] = {{nullptr, 10}, {"soon", 10}, {"25", 25}, {"", 10}, {"2.5", 10}};
  for (const auto& [value, timeout] : cases) {
    SCOPED_TRACE(value ? value : "(missing)");
    TRef<TPlainItem> item = Make();
    // Add puts the line in as it is, so the empty case is an attribute that is present without a
    // value and differs from the missing one.
    if (value) item->GetAttributes()->Add(std::string("$TIMEOUT=") + value);
    EXPECT_EQ(item->GetTimeout(), timeout);
  }
}

// ---- operations of other item kinds ----------------------------------------------------------------

TEST_F(PlaylistItems, OperationsTheItemLacksRaiseTheirMessagesAndChangeNothing) {
  TRef<TPlainItem> item = Make();
  const std::string before = item->GetFilteredXML(0);
  // The messages fall into three groups: what needs a playable item, what needs a cueable one, and
  // the search for cue positions. The envelope itself can be had from any item, but replacing it
  // is refused on one that is not cueable.
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { item->GetFadeDuration(); }, "Item is not playable"},
      {[&] { item->SetFadeDuration(1); }, "Item is not playable"},
      {[&] { item->GetAmplification(); }, "Item is not playable"},
      {[&] { item->SetAmplification(1); }, "Item is not playable"},
      {[&] { item->BuildSource(nullptr, nullptr); }, "Item is not playable"},
      {[&] { item->GetCuePosition(ptCueIn); }, "Item is not cueable"},
      {[&] { item->SetCuePosition(ptCueIn, 1); }, "Item is not cueable"},
      {[&] { item->GetCueData(); }, "Item is not cueable"},
      {[&] { item->GetPitch(); }, "Item is not cueable"},
      {[&] { item->SetPitch(1); }, "Item is not cueable"},
      {[&] { item->GetTempo(); }, "Item is not cueable"},
      {[&] { item->SetTempo(1); }, "Item is not cueable"},
      {[&] { item->SetVolumeEnvelope(item->GetVolumeEnvelope()); }, "Item is not cueable"},
      {[&] { item->GetFadeEnd(); }, "Item is not cueable"},
      {[&] { item->AutoSearchPosition(ptCueIn); }, "Item does not support auto cue"},
  };
  for (const auto& [operation, message] : cases) {
    try {
      operation();
      ADD_FAILURE() << "no error for " << message;
    } catch (const EMessage& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  // Compares the stored form after all refused calls with the one before, so a setter that stored
  // its value before raising the error would be noticed.
  EXPECT_EQ(item->GetFilteredXML(0), before);
  EXPECT_FALSE(item->IsPlayable());
  EXPECT_FALSE(item->IsCueable());
  EXPECT_FALSE(item->IsFile());
  EXPECT_EQ(item->AsFile(), nullptr);
  EXPECT_TRUE(item->GetRegions(1).none());
  EXPECT_EQ(item->ConsistencyCheck()->GetCount(), 0);
}

// ---- error check -----------------------------------------------------------------------------------

TEST_F(PlaylistItems, ErrorCheckFollowsTheOptionsThenTheSourceAndTakesOverItsDuration) {
  // Failure, Cueable and the fixed 12.5 script the source; Result and Duration are what the check
  // must return and leave behind. The item starts with a duration of 10.
  struct Case {
    const char* Name;
    TPlaylistItemOptions Options;
    std::string Failure;
    bool Cueable;
    std::string Result;
    TTimeValue Duration;
  };
  // The order of the decisions shows in the first two rows. "Ignore" returns no error although the
  // source would fail, and "marked" returns its own text and keeps 10 although the source is fine
  // and offers 12.5. Only after both options does the source count, and its duration is taken over
  // if it is cueable and no option forbids it.
  const Case cases[] = {
      {"ignored even when the source fails", {pioErrorCheckIgnore}, "File not found", true, "", 10},
      {"marked even when the source is fine",
       {pioErrorCheckError},
       "",
       true,
       "Item marked as erroneous in options",
       10},
      {"the source's error is the result", {}, "File not found", true, "File not found", 10},
      {"a cueable source gives its duration", {}, "", true, "", 12.5},
      {"unless the option keeps it", {pioDontUpdateDuration}, "", true, "", 10},
      {"a source that is not cueable keeps it", {}, "", false, "", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TPlayableItem> item = Make<TPlayableItem>();
    item->SetDuration(10);
    item->SetOptions(c.Options);
    item->Failure = c.Failure;
    item->SourceDuration = 12.5;
    item->SourceCueable = c.Cueable;
    // Observing starts after the item is set up, so that only notifications caused by the error
    // check are counted.
    Observe(item);
    EXPECT_EQ(item->ErrorCheck(), c.Result);
    EXPECT_DOUBLE_EQ(item->GetDuration(), c.Duration);
    // A check that takes over 12.5 reports one change; one that leaves the duration at 10 must
    // stay silent.
    const size_t notifications = c.Duration != 10 ? 1 : 0;
    EXPECT_EQ(Collector.Take().size(), notifications);
  }
  EXPECT_EQ(Make()->ErrorCheck(), "") << "an item that is not playable has nothing to check";
}

// ---- value tree, copies ------------------------------------------------------------------------------

TEST_F(PlaylistItems, ValueTreeFormCarriesFixTimeIconAndFieldsBothWays) {
  TRef<TPlainItem> item = Make();
  item->SetArtist("A");
  item->SetTiming(timSoft);
  item->SetFixTime(Time(8, 0, 30));
  item->SetFixTimeFrame(60);
  item->GetIconData()->SetBase64String(kGif);
  item->GetAttributes()->SetValue("Mood", "calm");
  item->SetOptions({pioNoLogging});
  // Members in key order, as the compact form writes them.
  EXPECT_EQ(
      item->Save(0)->AsJSon(false, true),
      std::string("{\"Artist\":\"A\",\"Attributes\":{\"Mood\":\"calm\"},\"Class\":\"Plain\",\"FixTime\":\"08:00:30\","
                  "\"FixTimeFrame\":60,\"IconData\":\"") +
          kGif + "\",\"Options\":[\"NoLogging\"],\"Timing\":\"Soft\",\"Title\":\"Plain Item\"}");
  // The timing bit leaves out both Timing and FixTime, but not FixTimeFrame, which has no bit,
  // just as in the XML form.
  EXPECT_EQ(item->Save(pidTiming | pidIcon)->AsJSon(false, true),
            "{\"Artist\":\"A\",\"Attributes\":{\"Mood\":\"calm\"},\"Class\":\"Plain\",\"FixTimeFrame\":60,"
            "\"Options\":[\"NoLogging\"],\"Title\":\"Plain Item\"}");

  TRef<TPlainItem> loaded = Make();
  // The target starts with another icon and another time, so the checks after Load show that both
  // were replaced and not merely filled in where empty.
  loaded->GetIconData()->SetBase64String("AAAA");
  loaded->SetFixTime(0.75);
  loaded->Load(item->Save(0));
  EXPECT_TRUE(loaded->Equals(TRef<ISerializable>(item.Get())));
  EXPECT_DOUBLE_EQ(loaded->GetFixTime(), Time(8, 0, 30));
  EXPECT_EQ(loaded->GetIconData()->GetBase64String(), kGif);

  // Members that are absent or no time clear what the item held.
  test::TLogCapture log;
  // Holds a single member, a fixed time that is no time of day. Loading it must clear the icon and
  // the time frame set before, set the time to midnight and log that once.
  TRef<IPersistentObject> bare = MakeRef<TPersistentObject>();
  bare->SetString("FixTime", "noon");
  loaded->Load(bare);
  EXPECT_DOUBLE_EQ(loaded->GetFixTime(), 0);
  EXPECT_FALSE(loaded->GetIconData()->HasData());
  EXPECT_EQ(loaded->GetFixTimeFrame(), 0);
  EXPECT_EQ(log.Entries().size(), 1u);
}

TEST_F(PlaylistItems, ClonesAndAssignmentsCarryFixTimeAndIconAndRefuseNonItems) {
  TRef<TBreakItem> item = Make<TBreakItem>();
  item->SetTiming(timHard);
  item->SetFixTime(Time(10, 0, 0));
  item->GetIconData()->SetBase64String(kGif);
  item->GetAttributes()->SetValue("x", "1");
  TRef<IPlaylistItem> clone = Supports<IPlaylistItem>(item->Clone());
  // The clone is used through its pointer below, so a missing item interface has to stop the test
  // here.
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->GetFilteredXML(0), item->GetFilteredXML(0));
  // The clone has equal content but parts of its own. A shared icon or attribute list would let a
  // change of the copy reach the original.
  EXPECT_NE(clone->GetIconData(), item->GetIconData());
  EXPECT_NE(clone->GetAttributes(), item->GetAttributes());

  // A plain item takes over from a break item: assignment works between different item classes.
  TRef<TPlainItem> target = Make();
  target->Assign(TRef<ISerializable>(item.Get()));
  EXPECT_DOUBLE_EQ(target->GetFixTime(), Time(10, 0, 0));
  EXPECT_EQ(target->GetIconData()->GetBase64String(), kGif);

  // The envelope's own notice of the copy reaches the item on the dispatch thread.
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  // Observing begins only now, after the late notice of the first assignment has passed, so the
  // count of 0 below speaks for the refused one alone.
  Observe(target);
  const std::string before = target->GetFilteredXML(0);
  TRef<TEnvelope> notAnItem = MakeRef<TEnvelope>(Instance);
  // An envelope can be serialized but is no playlist item. The refusal must come before anything
  // is changed, so neither the stored form nor the observers may notice the attempt.
  EXPECT_THROW(target->Assign(TRef<ISerializable>(notAnItem.Get())), EIntfCastError);
  EXPECT_EQ(target->GetFilteredXML(0), before);
  EXPECT_EQ(Collector.Count(), 0u);
}

TEST_F(PlaylistItems, AttributeReferencesOutliveTheirItem) {
  TRef<IStrings> attributes;
  {
    TRef<TPlainItem> item = Make();
    item->GetAttributes()->SetValue("a", "1");
    // Keeps only the attributes; the block then releases the item. Writing to them afterwards must
    // not reach for the item that changes used to be reported to.
    attributes = item->GetAttributes();
  }
  attributes->SetValue("b", "2");
  EXPECT_EQ(StringsToVector(attributes), (std::vector<std::string>{"a=1", "b=2"}));
}

// The parts an item makes on first use (envelope, action lists, icon) are made once when
// several threads ask for them at once, and every thread gets that one part; a change through it
// reaches the item's stored form.
TEST_F(PlaylistItems, PartsAskedForFromSeveralThreadsAtOnceAreMadeOnce) {
  constexpr int kThreads = 4;
  // The moment in which two threads can both find a part missing is short, so many rounds are run.
  // Each needs a new item, because a part is made only once in an item's life.
  for (int round = 0; round < 200; ++round) {
    TRef<TPlainItem> item = Make();
    // Used as a starting gate: each thread adds one and waits until all four are there, so that
    // they ask for the parts as nearly together as possible.
    std::atomic<int> ready{0};
    std::vector<std::vector<const void*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        // Each thread writes only its own element of a vector that was sized beforehand, so no
        // lock is needed. Plain pointers are enough, as the item owns the parts and outlives the
        // threads.
        seen[t] = {item->GetVolumeEnvelope().Get(), item->GetStartActions().Get(), item->GetStopActions().Get(),
                   item->GetIconData().Get()};
      });
    for (std::thread& thread : threads) thread.join();
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t], seen[0]) << "round " << round << ", thread " << t;
    ASSERT_EQ(seen[0][0], item->GetVolumeEnvelope().Get());
    // Done in one round only. It shows that the part handed out is the one that is stored, and not
    // a second one lost in the race.
    if (round == 0) {
      item->GetVolumeEnvelope()->AddPoint(1, -2, "");
      EXPECT_NE(item->GetXML(false).find("<VolumeEnvelope>"), std::string::npos) << item->GetXML(false);
    }
  }
}

// A writer of the attributes reports to the item after it let go of the item's lock, while a load
// holds that lock and writes the attributes too; the two once met in a second lock.
TEST_F(PlaylistItems, AttributeWritesOnOneThreadAndLoadsOnAnotherDoNotLockEachOtherOut) {
  TRef<TPlainItem> item = Make();
  TRef<IStrings> attributes = item->GetAttributes();
  TRef<ISXMLNode> stored =
      Parse("<PlaylistItem><Attributes><Item><Name>a</Name><Value>1</Value></Item></Attributes></PlaylistItem>");
  // The race runs in a thread of its own so that the test can wait for it with a limit; run
  // directly, a deadlock would hang the test program.
  auto race = std::async(std::launch::async, [&] {
    std::thread writer([&] {
      for (int n = 0; n < 50000; ++n) attributes->SetValue("w", std::to_string(n));
    });
    // Loads while the writer is at work. Each load replaces the attributes by the stored single
    // one, and the writer adds its own again.
    for (int n = 0; n < 50000; ++n) item->LoadFromXML(stored);
    writer.join();
  });
  if (race.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "writer and loader locked each other out";
    std::fflush(nullptr);
    // Leaving normally would hang, because the future of std::async waits for its thread when it
    // is destroyed. _Exit skips destructors and does not write out buffers, hence the flush before
    // it.
    std::_Exit(1);  // the locked threads cannot be joined
  }
  // Holds whichever thread finished last: each load sets "a" again, and the writer touches only
  // "w".
  EXPECT_EQ(attributes->GetValue("a"), "1");
}

// A list gives its items its lock as they join, while the notices of their envelopes may still be
// on their way to them on the dispatch thread.
TEST_F(PlaylistItems, ItemsTakeTheirListsLockWhileTheirOwnNoticesAreOnTheirWay) {
  test::TLogCapture log;
  TRef<TItemList> list = MakeRef<TItemList>(Instance);
  for (int n = 0; n < 500; ++n) {
    TRef<TPlainItem> item = Make();
    // Sends a notice on its way just before the item joins the list, so that the change of lock
    // and the arrival of the notice can meet.
    item->GetVolumeEnvelope()->AddPoint(n, -1, "");
    list->Add(TRef<IInterface>(item.Get()));
  }
  // Waits until the notices are delivered. Exceptions on the dispatch thread do not reach the test
  // and are looked for in the trace log.
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  for (const std::string& line : log.Traces()) EXPECT_EQ(line.find("Exception"), std::string::npos) << line;
}

TEST_F(PlaylistItems, WithoutAnEngineActionListsStoreActionsButDoNotRunThem) {
  TRef<TPlainItem> item = Make();
  TRef<IActionList> actions = item->GetStartActions();
  // An empty list has nothing to run and raises no error even without an engine; with one action
  // in it the same call must throw.
  EXPECT_NO_THROW(actions->ExecuteAsync(0, 0));
  actions->Add(MakeRef<TNoAction>(Instance));
  EXPECT_EQ(actions->GetItem(0)->GetCaption(), "No action");
  EXPECT_THROW(actions->ExecuteAsync(0, 0), EMessage);
}

// ---- a corpus that must survive ----------------------------------------------------------------------

TEST_F(PlaylistItems, SaveLoadSaveOfTwoHundredItemsIsByteIdentical) {
  // The seed is fixed, and for a given seed mt19937 gives the same numbers on every standard
  // library.
  std::mt19937 random(20240611);
  // A plain remainder is used because the results of the standard distributions may differ between
  // libraries. The draws are also consumed in sequence: adding, removing or moving one pick
  // changes the items after it, which then no longer match the recorded file.
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  TRef<TItemList> list = MakeRef<TItemList>(Instance);
  // Markup characters, quotes, letters outside ASCII, no text at all and blanks at the ends. The
  // number is appended after a blank, so the empty title becomes for example " 17", whose leading
  // blank must survive.
  const char* titles[] = {"Morning Show", "Jingle <ID> & \"Sweeper\"", "Café Ölçü", "Nachrichten", "", "  spaced  "};
  for (int n = 0; n < 200; ++n) {
    TRef<TPlaylistItem> item;
    switch (pick(3)) {
      case 0:
        item = Make<TPlainItem>();
        break;
      case 1:
        item = Make<TBreakItem>();
        break;
      default:
        item = Make<TPlayableItem>();
    }
    if (pick(2)) item->SetTitle(std::string(titles[pick(6)]) + " " + std::to_string(n));
    if (pick(2)) item->SetArtist("Artist " + std::to_string(pick(50)));
    item->SetItemType(static_cast<TPlaylistItemType>(pick(31)));
    // Whole milliseconds, as the file keeps three decimals; finer values would be rounded when
    // saved. The fixed times below are whole seconds for a similar reason.
    if (pick(3)) item->SetDuration(pick(600000) / 1000.0);
    if (pick(4) == 0) item->SetEndType(pick(2) ? "Cold" : "Fade");
    if (pick(4) == 0) item->SetComment("Note\nsecond line " + std::to_string(n));
    if (pick(3) == 0) {
      item->SetDatabase("{4F3C}");
      item->SetDatabaseID(std::to_string(pick(100000)));
    }
    if (pick(5) == 0) item->SetExternalID("EXT" + std::to_string(n));
    item->SetTiming(static_cast<TTiming>(pick(5)));
    if (pick(2)) item->SetFixTime(Time(pick(24), pick(60), pick(60)));
    if (pick(4) == 0) item->SetFixTimeFrame(pick(600));
    if (pick(5) == 0) item->SetIconFilename("icons/" + std::to_string(n) + ".png");
    if (pick(6) == 0) item->GetIconData()->SetBase64String(kGif);
    for (int a = pick(4); a > 0; --a)
      item->GetAttributes()->SetValue("Key" + std::to_string(a), "v" + std::to_string(pick(9)));
    // Zero to two points, counted down: the one with p = 1 gets a tag, the one with p = 2 an empty
    // one, so both written forms occur.
    for (int p = pick(3); p > 0; --p)
      item->GetVolumeEnvelope()->AddPoint(pick(30000) / 1000.0, -pick(60), p % 2 ? "t" : "");
    if (pick(8) == 0) item->GetStopActions()->Add(MakeRef<TNoAction>(Instance));
    // The mask keeps the lowest 18 bits, so any mixture of those options can occur; about half of
    // the items get none. The number is drawn in both cases.
    item->SetOptions(TPlaylistItemOptions::FromMask(static_cast<uint32_t>(random()) & (pick(2) ? 0x3FFFF : 0)));
    if (pick(5) == 0) item->SetCustomized(true);
    if (pick(4) == 0) item->SetColor(pick(0x1000000));
    list->Add(TRef<IInterface>(item.Get()));
  }

  test::TempDir dir;
  const std::string first = (dir.Path() / "first.qzp").string(), second = (dir.Path() / "second.qzp").string();
  list->SaveToFile(first);
  // A second, empty list, so that the second file can only hold what was read from the first.
  TRef<TItemList> loaded = MakeRef<TItemList>(Instance);
  loaded->LoadFromFile(first);
  ASSERT_EQ(loaded->GetCount(), 200);
  loaded->SaveToFile(second);
  // Equal files show that loading loses nothing that was written. What both saves might leave out
  // is caught by the recorded file below.
  EXPECT_EQ(test::ReadFile(second), test::ReadFile(first));
  // The form stations have on disk, recorded once: items written now must match it byte for byte.
  const std::string recorded = TARVOK_TEST_DATA "/playlist/corpus/items200.qzp";
  // Wrapped in EXPECT_TRUE so that a difference gives the short message and not both files. A
  // deliberate change of the stored form needs the file recorded again.
  EXPECT_TRUE(test::ReadFile(first) == test::ReadFile(recorded)) << "the items are no longer written as recorded";

  // The same round trip through the value tree, compared as compact JSON, whose members come in
  // key order.
  const std::string json = list->Save(0)->AsJSon(false, true);
  TRef<TItemList> fromTree = MakeRef<TItemList>(Instance);
  fromTree->Load(list->Save(0));
  EXPECT_EQ(fromTree->Save(0)->AsJSon(false, true), json);
}

}  // namespace
}  // namespace tarvok
