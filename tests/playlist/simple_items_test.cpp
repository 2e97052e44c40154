// Tests of the silence, break, command and dummy items: their stored form and its reload, what
// each kind can and refuses to do, the silence source and check, and the command's notification.
#include "playlist/simple_items.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "classes/list_fixtures.h"
#include "classes/sxml.h"
#include "platform/exceptions.h"
#include "playlist/virtual_wav.h"
#include "services/file_data.h"

namespace tarvok {
namespace {

using test::TCollector;
using test::TListInstance;

// Records what the silence item asks of its device; the source itself belongs to the audio layer.
class TSilenceItemDevice : public TInterfacedObject, public virtual IPlaybackDevice {
 public:
  // The arguments are kept for the test to inspect, and null is returned because the test looks at
  // the request and not at a source. BuildFileSource records nothing, so a silence item that asked
  // for a file by name would leave Item and Data empty.
  TRef<IAudioSource> BuildFileDataSource(const TRef<IPlaylistItem>& iItem, const TRef<IFileData>& iData) override {
    Item = iItem;
    Data = iData;
    return nullptr;
  }
  TRef<IAudioSource> BuildFileSource(const TRef<IPlaylistItem>&, const std::string&) override { return nullptr; }
  TRef<IPlaylistItem> Item;
  TRef<IFileData> Data;
};

// Registers the four item classes with the instance's factory, which is what lets the reload test
// create an item from nothing but the Class attribute of its XML.
struct SimpleItems : ::testing::Test {
  TRef<TListInstance> Instance = MakeRef<TListInstance>();
  // Built from the instance's dispatcher, so it has to be declared after Instance: members are
  // initialized in the order of declaration.
  TCollector Collector{Instance->GetMessageDispatcher().Get()};

  SimpleItems() {
    TFactory& factory = Instance->Factory();
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TDummyPlaylistItem>(), 0);
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TBreakPlaylistItem>(), 0);
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TCommandPlaylistItem>(), 0);
    factory.RegisterClass(IPlaylistItem::IID, CreateAdapter<TSilencePlaylistItem>(), 0);
  }
  // The order matters: the collector stops first, Quiesce then runs on a dispatcher that still
  // works, and the dispatcher itself is stopped last.
  void TearDown() override {
    Collector.Stop();
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->StopDispatcher();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
};

TEST_F(SimpleItems, EachKindWritesWhatDiffersFromTheDefaultsAndReadsItBack) {
  struct Case {
    const char* Name;
    // A function rather than a finished item, so each item is made inside the loop, under the
    // trace that names its case.
    std::function<TRef<IPlaylistItem>()> Make;
    std::string XML;
    std::string Summary;
  };
  // The stored form leaves out what equals the default. A new dummy has no Duration element, while
  // one set to 60 writes 60.000 with three decimals; the command alone writes a Timing, because
  // its items start as Excluded.
  const Case cases[] = {
      {"new break", [&] { return TRef<IPlaylistItem>(CreateBreakPlaylistItem(Data()).Get()); },
       "<PlaylistItem Class=\"Break\"><Title>BREAK</Title><Type>Break</Type></PlaylistItem>",
       "Automation Break Point (BREAK)"},
      {"command with a text",
       [&] {
         TRef<ICommandPlaylistItem> item = CreateCommandPlaylistItem(Data());
         item->SetCommand("PLAYER 1-1 START;PLAYER 1-2 STOP");
         return TRef<IPlaylistItem>(item.Get());
       },
       "<PlaylistItem Class=\"Command\"><Command>PLAYER 1-1 START;PLAYER 1-2 STOP</Command><Title>COMMAND</Title>"
       "<Type>Command</Type><Timing>Excluded</Timing></PlaylistItem>",
       "Command (COMMAND)"},
      {"new dummy", [&] { return TRef<IPlaylistItem>(CreateDummyPlaylistItem(Data()).Get()); },
       "<PlaylistItem Class=\"Dummy\"><Title>Dummy</Title><Type>Dummy</Type></PlaylistItem>", "Dummy (Dummy)"},
      {"dummy of a minute",
       [&] {
         TRef<IPlaylistItem> item(CreateDummyPlaylistItem(Data()).Get());
         item->SetDuration(60);
         return item;
       },
       "<PlaylistItem Class=\"Dummy\"><Title>Dummy</Title><Type>Dummy</Type><Duration>60.000</Duration>"
       "</PlaylistItem>",
       "Dummy (Dummy)"},
      {"silence of 5 s",
       [&] {
         TRef<IPlaylistItem> item(CreateSilencePlaylistItem(Data()).Get());
         item->SetDuration(5);
         return item;
       },
       "<PlaylistItem Class=\"Silence\"><Title>Silence</Title><Type>Silence</Type><Duration>5.000</Duration>"
       "</PlaylistItem>",
       "Silence (Silence)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<IPlaylistItem> item = c.Make();
    // The whole text is compared, so the order of the elements counts as much as their values.
    EXPECT_EQ(item->GetFilteredXML(0), c.XML);
    EXPECT_EQ(item->GetSummary(), c.Summary);

    // Loading goes by the class identifier, as a playlist file is read.
    TRef<ISXMLNode> element = CreateXMLDocFromXML(c.XML)->GetDocumentElement();
    TRef<IPlaylistItem> loaded = Supports<IPlaylistItem>(
        Instance->Factory().CreateObjectByClassID(IPlaylistItem::IID, element->GetAttribute("Class")));
    // Stops here if the class was not found, since the next line uses the pointer.
    ASSERT_TRUE(loaded);
    loaded->LoadFromXML(element);
    // Comparing against the same text closes the circle: a value lost on loading, or a default
    // that became explicit, would change the output.
    EXPECT_EQ(loaded->GetFilteredXML(0), c.XML);
  }
}

TEST_F(SimpleItems, OnlySilenceIsPlayableAndCueableTheOthersRefuseAndPassTheErrorCheck) {
  struct Case {
    const char* Name;
    TRef<IPlaylistItem> Item;
    TPlaylistItemCapabilities Capabilities;
  };
  const Case cases[] = {
      {"silence", TRef<IPlaylistItem>(CreateSilencePlaylistItem(Data()).Get()),
       {picPlayable, picCueable, picEditDuration}},
      {"break", TRef<IPlaylistItem>(CreateBreakPlaylistItem(Data()).Get()), {}},
      {"command", TRef<IPlaylistItem>(CreateCommandPlaylistItem(Data()).Get()), {}},
      {"dummy", TRef<IPlaylistItem>(CreateDummyPlaylistItem(Data()).Get()), {picEditDuration}},
  };
  // The capability sets are compared as bit masks, so an extra capability fails the test just as a
  // missing one does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Item->GetCapabilities().ToMask(), c.Capabilities.ToMask());
    EXPECT_TRUE(Supports<IAddablePlaylistItem>(c.Item));
    EXPECT_TRUE(Supports<IDBAddablePlaylistItem>(c.Item));
    // Silence leaves the loop here, because the refusals below apply to the kinds that cannot
    // play; its source has a test of its own.
    if (c.Item->IsPlayable()) continue;
    EXPECT_FALSE(c.Item->IsCueable());
    // The first pair is spelled out with its type so that the list has an element type; the second
    // can then be given in bare braces.
    for (const auto& [operation, message] :
         {std::pair<std::function<void()>, const char*>{[&] { c.Item->GetCueData(); }, "Item is not cueable"},
          {[&] { c.Item->BuildSource(nullptr, nullptr); }, "Item is not playable"}}) {
      try {
        operation();
        // Records the failure without leaving the loop, so the second refusal and the remaining
        // kinds are still tried.
        ADD_FAILURE() << "no error for " << message;
      } catch (const EMessage& e) {
        EXPECT_STREQ(e.what(), message);
      }
    }
    EXPECT_EQ(c.Item->ErrorCheck(), "");
    // The error check passes by default and fails once this option is set, which shows that the
    // empty result above is not simply fixed.
    c.Item->SetOptions({pioErrorCheckError});
    EXPECT_EQ(c.Item->ErrorCheck(), "Item marked as erroneous in options");
  }
}

TEST_F(SimpleItems, SilenceAsksTheDeviceToPlaySilenceOfItsDurationInWholeFrames) {
  TRef<ISilencePlaylistItem> item = CreateSilencePlaylistItem(Data());
  item->SetDuration(2.5);
  TRef<TSilenceItemDevice> device = MakeRef<TSilenceItemDevice>();
  item->BuildSource(TRef<IPlaybackDevice>(device.Get()), nullptr);
  // Identity is checked, not equality: the device must be handed this very item. The cast brings
  // both sides to the same interface pointer type before they are compared.
  EXPECT_EQ(device->Item.Get(), static_cast<IPlaylistItem*>(item.Get()));
  auto* silence = dynamic_cast<TSilenceFileData*>(device->Data.Get());
  ASSERT_NE(silence, nullptr);
  // 2.5 s are 110250 frames, and at 4 bytes a frame that makes 441000 bytes.
  EXPECT_EQ(silence->GetSampleDataSize(), 441000) << "2.5 s of 16-bit stereo at 44100 Hz";

  try {
    // A missing device is reported as an error of its own and not as "not playable", since the
    // item can play.
    item->BuildSource(nullptr, nullptr);
    FAIL() << "no error without a device";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "No playback device to build the silence on");
  }
}

TEST_F(SimpleItems, SilenceOfNoDurationIsTheOneInconsistency) {
  // Exactly zero gives the message; both 5 and -1 give an empty list.
  const std::pair<TTimeValue, std::vector<std::string>> cases[] = {
      {5, {}},
      {0, {"Duration should be greater than 0 seconds."}},
      {-1, {}},
  };
  for (const auto& [duration, problems] : cases) {
    SCOPED_TRACE(duration);
    TRef<ISilencePlaylistItem> item = CreateSilencePlaylistItem(Data());
    item->SetDuration(duration);
    TRef<IStrings> check = item->ConsistencyCheck();
    std::vector<std::string> lines;
    // Copied line by line so that the whole result is compared, including that nothing follows the
    // expected message.
    for (int i = 0; i < check->GetCount(); ++i) lines.push_back(check->GetItem(i));
    EXPECT_EQ(lines, problems);
  }
}

TEST_F(SimpleItems, ANewCommandTextIsOneItemDataChange) {
  TRef<TCommandPlaylistItem> item = MakeRef<TCommandPlaylistItem>(Data());
  item->AddObserver(Collector.Handle());
  // Empties the collector, so that anything reported while the observer was added is not counted
  // below.
  Collector.Take();
  item->SetCommand("AUTOMATION ON");
  // Setting the same text again must not notify: the expected list holds one entry for two calls.
  item->SetCommand("AUTOMATION ON");
  EXPECT_EQ(Collector.Take(), std::vector<std::string>{"PLAYLISTITEM_CHANGE " + std::to_string(cdPIItemData)});
  EXPECT_EQ(item->GetCommand(), "AUTOMATION ON");
}

}  // namespace
}  // namespace tarvok
