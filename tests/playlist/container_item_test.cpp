// Tests of container items: the stored form and its reload, duration and start next following the
// inner playlist, what the inner playlist refuses, the error check, building the source on devices
// with and without the multi-region capability, and the container helpers of the instance.
#include "playlist/container_item.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "classes/sxml.h"
#include "container_fixtures.h"
#include "playlist/container_item.h"
#include "playlist/silence_source.h"

namespace tarvok {
namespace {

using test::AsItem;
using test::TRecordingContainerDevice;
using test::TRegionDevices;
using test::TRegionsItem;
using test::TToneItem;

// Stands in for the playlist's time calculation: its duration and effective duration are whatever
// the test sets when the content changes next.
class TTimedContent : public TContainerPlaylist {
 public:
  using TContainerPlaylist::TContainerPlaylist;
  // Setting this changes nothing the container reports. The value counts only once the content
  // changes and IncUpdateState copies it into fDuration, so a test sets it first and then triggers
  // a change.
  std::atomic<double> NextDuration{0};
  std::atomic<double> NextEffectiveDuration{0};

 protected:
  // The base call runs first so that the figures written afterwards are the ones left standing. In
  // the reverse order, a calculation in the base could overwrite them.
  void IncUpdateState() override {
    TContainerPlaylist::IncUpdateState();
    fDuration = NextDuration;
    fEffectiveDuration = NextEffectiveDuration;
  }
};

// Puts a TTimedContent inside a real container item, so the container's own reaction to its
// playlist is tested with durations the test picks.
class TTimedContainer : public TContainerPlaylistItem {
 public:
  // iContent is copied into the base, not moved, because Content is initialised afterwards from
  // the same reference. A move would leave nothing to take the pointer from. Content is a plain
  // pointer and holds no reference, so use it only while the container is alive.
  TTimedContainer(const TRef<IInstanceData>& iInstance, TRef<TTimedContent> iContent)
      : TContainerPlaylistItem(iInstance, iContent), Content(iContent.Get()) {}
  TTimedContent* Content;
};

struct Containers : test::ContainerInstance {
  // Entries go in through the inner playlist's own Add, so they pass the same admission check as
  // any other item, and a refused one raises here. Without arguments the container stays empty.
  TRef<IContainerPlaylistItem> Container(const std::vector<TRef<IPlaylistItem>>& iItems = {}) {
    TRef<IContainerPlaylistItem> container = CreateContainerPlaylistItem(Data());
    for (const TRef<IPlaylistItem>& item : iItems) container->GetPlaylist()->Add(TRef<IInterface>(item.Get()));
    return container;
  }
  // Turns the outcome into text, so that success and failure can be compared with the same
  // EXPECT_EQ. Only exceptions derived from std::exception are caught; anything else leaves the
  // helper and fails the test.
  static std::string ErrorOf(const std::function<void()>& iCall) {
    try {
      iCall();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
};

TEST_F(Containers, NewContainerIsAnEmptyCueableItemWithTitleAndTypeOnly) {
  TRef<IContainerPlaylistItem> container = Container();
  EXPECT_EQ(container->GetDuration(), 0);
  EXPECT_EQ(container->GetCuePosition(ptStartNext), 0);
  EXPECT_EQ(container->GetInnerFadeDuration(), 2.0);
  EXPECT_EQ(container->GetSummary(), "Container (Container)");
  EXPECT_TRUE(container->IsPlayable());
  EXPECT_TRUE(container->IsCueable());
  EXPECT_TRUE(Supports<IAddablePlaylistItem>(container));
  // The stored form leaves out what is still at its default: the zero duration, the inner fade of
  // 2.0 seconds and the empty playlist write no element.
  EXPECT_EQ(container->GetFilteredXML(0),
            "<PlaylistItem Class=\"Container\"><Title>Container</Title><Type>Container</Type></PlaylistItem>");
}

TEST_F(Containers, ContentAndInnerFadeAreStoredAndReadBack) {
  TRef<IContainerPlaylistItem> container = Container({AsItem(Tone("one", 100).Get()), AsItem(Tone("two", 50).Get())});
  container->SetInnerFadeDuration(3.5);
  const std::string xml = container->GetFilteredXML(0);
  EXPECT_NE(xml.find("<Playlist><PlaylistItem Class=\"Tone\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<InnerFadeDuration>3.500</InnerFadeDuration>"), std::string::npos) << xml;
  // The argument names properties to leave out. With 0 the content is written, with
  // pidContainerContent the Playlist element is missing.
  EXPECT_EQ(container->GetFilteredXML(pidContainerContent).find("<Playlist>"), std::string::npos);

  TRef<IContainerPlaylistItem> loaded = Container();
  loaded->LoadFromXML(CreateXMLDocFromXML(xml)->GetDocumentElement());
  ASSERT_EQ(loaded->GetPlaylist()->GetCount(), 2);
  EXPECT_EQ(loaded->GetPlaylist()->GetItem(1)->GetTitle(), "two");
  EXPECT_EQ(loaded->GetInnerFadeDuration(), 3.5);
  // Comparing the whole text covers every property the container writes, not only the ones checked
  // singly above.
  EXPECT_EQ(loaded->GetFilteredXML(0), xml);

  // Inside a playlist file's element too: the outer playlist makes the container, which reads its content.
  TRef<IPlaylist> outer = PlaylistOf({AsItem(container.Get())});
  // Reading back creates the items from their Class attributes, which works because the fixture
  // registered the container and tone classes with the instance's factory.
  TRef<TPlaylist> reread = MakeRef<TPlaylist>(Data());
  reread->LoadFromXML(CreateXMLDocFromXML(outer->GetXML(false))->GetDocumentElement());
  ASSERT_EQ(reread->GetCount(), 1);
  TRef<IContainerPlaylistItem> inFile = Supports<IContainerPlaylistItem>(reread->GetItem(0));
  ASSERT_TRUE(inFile);
  EXPECT_EQ(inFile->GetPlaylist()->GetCount(), 2);

  // A clone holds copies: editing them leaves the original's content alone.
  TRef<IContainerPlaylistItem> clone = Supports<IContainerPlaylistItem>(container->Clone());
  ASSERT_TRUE(clone);
  clone->GetPlaylist()->GetItem(0)->SetTitle("changed");
  EXPECT_EQ(container->GetPlaylist()->GetItem(0)->GetTitle(), "one");
}

// A playlist file whose containers nest deeper than any real schedule (damaged or crafted) is an
// error of the file, not a stack overflow of the station; real nesting still loads.
TEST_F(Containers, NestingInAStoredPlaylistIsBounded) {
  // Wraps one tone in iLevels containers. With 2 the result is a playlist holding a container,
  // whose playlist holds a container, whose playlist holds the tone. The two loops must run
  // equally often, or the elements do not close.
  auto nested = [](int iLevels) {
    std::string xml = "<Playlist>";
    for (int i = 0; i < iLevels; ++i) xml += "<PlaylistItem Class=\"Container\"><Playlist>";
    xml += "<PlaylistItem Class=\"Tone\"><Title>deepest</Title></PlaylistItem>";
    for (int i = 0; i < iLevels; ++i) xml += "</Playlist></PlaylistItem>";
    return xml + "</Playlist>";
  };
  TRef<TPlaylist> playlist = MakeRef<TPlaylist>(Data());
  playlist->LoadFromXML(CreateXMLDocFromXML(nested(20))->GetDocumentElement());
  TRef<IPlaylistItem> item = playlist->GetItem(0);
  // Each step goes one container down. Item 0 of the file is the first container, so 20 steps from
  // there end at the tone.
  for (int i = 0; i < 20; ++i) item = Supports<IContainerPlaylistItem>(item)->GetPlaylist()->GetItem(0);
  EXPECT_EQ(item->GetTitle(), "deepest");

  TRef<TPlaylist> target = MakeRef<TPlaylist>(Data());
  // The text is parsed into a document before any container is loaded, so the XML reader has to
  // get through 200000 levels as well before the limit can be reported.
  EXPECT_EQ(ErrorOf([&] { target->LoadFromXML(CreateXMLDocFromXML(nested(200000))->GetDocumentElement()); }),
            "Containers nested too deeply (more than 100 levels)");
  // A refused file leaves no count behind: the next load is judged on its own.
  EXPECT_EQ(ErrorOf([&] { target->LoadFromXML(CreateXMLDocFromXML(nested(101))->GetDocumentElement()); }),
            "Containers nested too deeply (more than 100 levels)");
  // The limit is inclusive: 101 levels are refused and 100 still load. Using the same target after
  // two refusals matters, because any levels still counted from them would push this load over the
  // limit.
  EXPECT_EQ(ErrorOf([&] { target->LoadFromXML(CreateXMLDocFromXML(nested(100))->GetDocumentElement()); }),
            "no error");
}

TEST_F(Containers, DurationAndStartNextFollowTheInnerPlaylist) {
  TRef<TTimedContainer> container = MakeRef<TTimedContainer>(Data(), MakeRef<TTimedContent>(Data()));
  TRef<IPlaylist> content = container->GetPlaylist();
  struct Case {
    double Duration, Effective;
    double ExpectedStartNext;
  };
  // Start next is the effective duration where that is shorter than the duration, as with 300 and
  // 280. Where both are equal, as with 240 and 240, it is 0, meaning not set. That case stands
  // second so that it must also clear the 280 left by the first.
  for (const Case& c : {Case{300, 280, 280}, Case{240, 240, 0}, Case{310, 290, 290}}) {
    SCOPED_TRACE(c.Duration);
    // Both figures have to be in place before the Add below, since that change is what makes the
    // content take them over.
    container->Content->NextDuration = c.Duration;
    container->Content->NextEffectiveDuration = c.Effective;
    content->Add(TRef<IInterface>(Tone("t", 10).Get()));
    // The container follows its content through messages, not within the Add call, so the test
    // waits for both values together instead of reading them at once.
    EXPECT_TRUE(test::WaitFor([&] {
      return container->GetDuration() == c.Duration && container->GetCuePosition(ptStartNext) == c.ExpectedStartNext;
    })) << container->GetDuration() << " " << container->GetCuePosition(ptStartNext);
  }

  // A change of the container alone leaves the content's figures as they were taken.
  container->Content->NextDuration = 999;
  container->SetTitle("renamed");
  // Waiting for a condition cannot show that nothing happened. The dispatcher is drained first, so
  // an update wrongly set off by the new title would have arrived before the duration is read.
  test::Quiesce(Instance->GetMessageDispatcher().Get());
  EXPECT_EQ(container->GetDuration(), 310);

  // A change inside an entry reaches the container too.
  content->GetItem(0)->SetTitle("edited");
  EXPECT_TRUE(test::WaitFor([&] { return container->GetDuration() == 999; }));
}

// An item that held its own container would make every walk through the content endless, so the
// check has to look through nested containers and not just compare the item with the container
// itself.
TEST_F(Containers, InnerPlaylistRefusesItemsThatAreNotCueableOrHoldTheContainer) {
  TRef<IContainerPlaylistItem> outer = Container({AsItem(Tone("keep", 10).Get())});
  TRef<IContainerPlaylistItem> inner = Container();
  // Makes outer the holder of inner, which the last case needs: adding outer to inner would close
  // a circle over two levels.
  outer->GetPlaylist()->Add(TRef<IInterface>(inner.Get()));
  struct Case {
    const char* Name;
    TRef<IPlaylistItem> Item;
    TRef<IContainerPlaylistItem> Into;
    std::string Error;
  };
  const Case cases[] = {
      {"break", AsItem(CreateBreakPlaylistItem(Data()).Get()), outer,
       "The item 'Automation Break Point (BREAK)' has an invalid type and cannot be added to this playlist."},
      {"command", AsItem(CreateCommandPlaylistItem(Data()).Get()), outer,
       "The item 'Command (COMMAND)' has an invalid type and cannot be added to this playlist."},
      {"dummy", AsItem(CreateDummyPlaylistItem(Data()).Get()), outer,
       "The item 'Dummy (Dummy)' has an invalid type and cannot be added to this playlist."},
      {"itself", AsItem(outer.Get()), outer,
       "The item 'Container (Container)' holds this container and cannot be added to its content."},
      {"its holder", AsItem(outer.Get()), inner,
       "The item 'Container (Container)' holds this container and cannot be added to its content."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The count is taken per target: outer starts with two entries, inner with none. A refusal
    // must leave it as it was, so the item may not be inserted first and rejected afterwards.
    const int before = c.Into->GetPlaylist()->GetCount();
    EXPECT_EQ(ErrorOf([&] { c.Into->GetPlaylist()->Add(TRef<IInterface>(c.Item.Get())); }), c.Error);
    EXPECT_EQ(c.Into->GetPlaylist()->GetCount(), before);
  }
}

TEST_F(Containers, ErrorCheckReportsEveryFailingEntryWithoutRaising) {
  TRef<TToneItem> marked = Tone("marked", 10);
  // This tone could be built without trouble; the option alone makes the check report it. The
  // broken tone is the opposite case: it has no option set and fails in BuildSource, whose
  // exception text becomes the report.
  marked->SetOptions({pioErrorCheckError});
  TRef<TToneItem> broken = Tone("broken", 10);
  broken->SetComment("broken");
  TRef<IContainerPlaylistItem> container = Container({AsItem(Tone("good", 10).Get()), AsItem(marked.Get())});
  EXPECT_EQ(container->ErrorCheck(), "Tone (marked): Item marked as erroneous in options");

  container->GetPlaylist()->Add(TRef<IInterface>(broken.Get()));
  // Reports are joined with a comma in content order, and a failing entry does not stop the check
  // of those after it.
  EXPECT_EQ(container->ErrorCheck(),
            "Tone (marked): Item marked as erroneous in options, Tone (broken): Cannot open the tone");
  // An empty container has no failing entry and so reports nothing here, although BuildSource
  // refuses it with "Container is empty."
  EXPECT_EQ(Container()->ErrorCheck(), "");
}

TEST_F(Containers, BuildSourceMeasuresEveryEntryThenAsksTheDeviceForOneSourcePerRegion) {
  // Content: a tone in region 0 and a region container with tones in regions 1 and 3; two region
  // devices, so region 3 has none.
  TRef<TToneItem> a = Tone("a", 10), b = Tone("b", 10), c = Tone("c", 10);
  // The tones claim 10 seconds but their sources measure 42, so a duration of 42 after the build
  // can only come from the measurement being written back to the item.
  for (TToneItem* tone : {a.Get(), b.Get(), c.Get()}) tone->SourceDuration = 42;
  TRef<TRegionsItem> regions = MakeRef<TRegionsItem>(Data());
  regions->SetContent(1, PlaylistOf({AsItem(b.Get())}));
  regions->SetContent(3, PlaylistOf({AsItem(c.Get())}));
  TRef<IContainerPlaylistItem> container = Container({AsItem(a.Get()), AsItem(regions.Get())});

  TRef<TRecordingContainerDevice> device = MakeRef<TRecordingContainerDevice>(Data());
  // Region 0 plays on the main device and region n on entry n - 1 of this list. Region 1 therefore
  // gets Devices[0], while region 3 would need index 2, which a list of two does not have.
  TRef<TRegionDevices> regionDevices = test::MakeRegionDevices(
      Data(), {MakeRef<TRecordingContainerDevice>(Data()), MakeRef<TRecordingContainerDevice>(Data())});
  TRef<IAudioSource> source = container->BuildSource(TRef<IPlaybackDevice>(device.Get()), regionDevices);

  for (TToneItem* tone : {a.Get(), b.Get(), c.Get()}) {
    SCOPED_TRACE(tone->GetTitle());
    EXPECT_EQ(tone->Builds, 2) << "once to measure, once held while the container's source is built";
    EXPECT_EQ(tone->GetDuration(), 42);
  }
  // Both devices are handed a list of three entries. What differs is the region set, 0 here and 1
  // on the region device, and that tells each device which part is its own.
  EXPECT_EQ(device->Calls, std::vector<std::string>{"multi 0 strict 3"});
  EXPECT_EQ(regionDevices->Devices[0]->Calls, std::vector<std::string>{"multi 1 strict 3"});
  EXPECT_TRUE(regionDevices->Devices[1]->Calls.empty());
  // The fake source is constructed without a region, so the region read here was assigned by the
  // container after the device returned the source.
  EXPECT_EQ(device->Built.at(0)->GetRegion(), 0);
  EXPECT_EQ(regionDevices->Devices[0]->Built.at(0)->GetRegion(), 1);
  auto* slave = dynamic_cast<TSlaveAudioSource*>(source.Get());
  ASSERT_NE(slave, nullptr) << "two regions are driven by one slave source";
  EXPECT_EQ(slave->GetItem().Get(), static_cast<IPlaylistItem*>(container.Get()));
}

TEST_F(Containers, BuildSourceOnOneDeviceFollowsItsCapabilityAndTheFailsafeOption) {
  struct Case {
    const char* Name;
    bool MultiRegion;
    TGlobalOptions Options;
    std::string Call;
  };
  // The first case sets the failsafe option and still expects "strict": on a device with the
  // multi-region capability the option has no effect. The other two differ only in the option,
  // which switches a plain device from strict to failsafe.
  const Case cases[] = {
      {"multi-region device", true, Bit(goFailsafeContainers), "multiregion strict 2"},
      {"plain device", false, 0, "multi 0 strict 2"},
      {"plain device, failsafe containers", false, Bit(goFailsafeContainers), "multi 0 failsafe 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Set before the build and replaced for each case, so the failsafe bit of the first case does
    // not carry over into the second.
    Instance->SetOptions(c.Options);
    TRef<IContainerPlaylistItem> container = Container({AsItem(Tone("a", 10).Get()), AsItem(Tone("b", 10).Get())});
    TRef<TRecordingContainerDevice> device = MakeRef<TRecordingContainerDevice>(Data(), c.MultiRegion);
    // The list of region devices may be null when all content is in region 0.
    TRef<IAudioSource> source = container->BuildSource(TRef<IPlaybackDevice>(device.Get()), nullptr);
    EXPECT_EQ(device->Calls, std::vector<std::string>{c.Call});
    ASSERT_EQ(device->Built.size(), 1u);
    EXPECT_EQ(source.Get(), device->Built[0].Get()) << "the device's source itself, not a slave source";
  }
}

TEST_F(Containers, BuildSourceErrors) {
  TRef<TRecordingContainerDevice> device = MakeRef<TRecordingContainerDevice>(Data());
  TRef<TToneItem> broken = Tone("broken", 10);
  broken->SetComment("broken");
  struct Case {
    const char* Name;
    TRef<IContainerPlaylistItem> Container;
    TRef<IPlaybackDevice> Device;
    std::string Error;
  };
  // The failing entry comes second, after a good one, so the build has to give up halfway through
  // the entries. Unlike ErrorCheck, it raises the entry's own message without naming the item.
  const Case cases[] = {
      {"empty", Container(), TRef<IPlaybackDevice>(device.Get()), "Container is empty."},
      {"entry fails", Container({AsItem(Tone("a", 10).Get()), AsItem(broken.Get())}),
       TRef<IPlaybackDevice>(device.Get()), "Cannot open the tone"},
      {"no device", Container({AsItem(Tone("a", 10).Get())}), nullptr, "No playback device to build the container on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ErrorOf([&] { c.Container->BuildSource(c.Device, nullptr); }), c.Error);
  }
  // The device is asked only after every entry has been measured, so neither the empty container
  // nor the failing entry may leave a call on it.
  EXPECT_TRUE(device->Calls.empty());
}

TEST_F(Containers, GlobalHelpersMakeContainersAndWalkNestedContent) {
  TRef<TToneItem> a = Tone("a", 10), b = Tone("b", 10);
  TRef<IPlaylist> source = PlaylistOf({AsItem(a.Get()), AsItem(b.Get())});

  // The last argument chooses between copies and the same objects. With true, entry 0 is a
  // different object with the same title; with false, the container holds the very item that is in
  // the source playlist, so an edit shows in both.
  TRef<IContainerPlaylistItem> copied = CreateContainerFromPlaylist(Data(), source, true);
  EXPECT_EQ(copied->GetTitle(), "Container");
  ASSERT_EQ(copied->GetPlaylist()->GetCount(), 2);
  EXPECT_NE(copied->GetPlaylist()->GetItem(0).Get(), static_cast<IPlaylistItem*>(a.Get()));
  EXPECT_EQ(copied->GetPlaylist()->GetItem(0)->GetTitle(), "a");
  TRef<IContainerPlaylistItem> shared = CreateContainerFromPlaylist(Data(), source, false);
  EXPECT_EQ(shared->GetPlaylist()->GetItem(1).Get(), static_cast<IPlaylistItem*>(b.Get()));

  // [c, container [d, regions {2: [e]}]], walked depth first.
  TRef<TRegionsItem> regions = MakeRef<TRegionsItem>(Data());
  regions->SetTitle("regions");
  regions->SetContent(2, PlaylistOf({AsItem(Tone("e", 10).Get())}));
  TRef<IContainerPlaylistItem> nested = Container({AsItem(Tone("d", 10).Get()), AsItem(regions.Get())});
  nested->SetTitle("nested");
  TRef<IPlaylist> top = PlaylistOf({AsItem(Tone("c", 10).Get()), AsItem(nested.Get())});
  std::vector<std::string> visited;
  ForEachPlaylistItemNested(top, [&](const TRef<IPlaylistItem>& iItem) { visited.push_back(iItem->GetTitle()); });
  // A holder is visited before what it holds, and the walk enters the playlists of a region
  // container as well as those of a container item, which is how "e" is reached.
  EXPECT_EQ(visited, (std::vector<std::string>{"c", "nested", "d", "regions", "e"}));
}

}  // namespace
}  // namespace tarvok
