// Tests of the stream and live feed items: their checks and stored fields, the live feeds' device
// lookup and their finite relay rendered offline on a clock that follows the output, and the stream
// items against a local Icecast (duration, pause, URL templates, one listener per URL).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "classes/strings.h"
#include "classes/sxml.h"
#include "classes/test_instance.h"
#include "live_fixtures.h"
#include "platform/datetime_format.h"
#include "playlist/live_feed_items.h"
#include "playlist/silence_source.h"
#include "playlist/stream_items.h"
#include "sound/mixing_outputs.h"
#include "support/http_test_server.h"
#include "support/icecast_test_server.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::Frames;
using test::Lines;

// Puts each test on a hardware-free chain: a ramp signal feeds a record device registered under
// "TEST:ramp", and a mixer device plays into an output that moves when a test renders it. Items
// are given the mixer device when they build a source, and live feeds find their input by its ID.
// Tests with a duration also replace the source's tick source and run its clock by hand, so time
// passes as they dictate. The remaining tests check stored fields, XML and errors, and the last
// one connects to local servers.
struct LiveItems : ::testing::Test {
  // Declared first because the devices below are made from its data; members are destroyed in
  // reverse order, so it outlives them.
  test::TSourceWorld World;
  TRef<test::TRampInput> Physical = MakeRef<test::TRampInput>();
  TRef<TBassRecordDevice> Input;
  TRef<test::TRenderedOutput> Output = MakeRef<test::TRenderedOutput>(World.Data());
  TRef<TBassMixerPlaybackDevice> Device;

  void SetUp() override {
    TBassRecordDeviceSetup setup;
    setup.Parent = TRef<IAudioDeviceAccess>(Physical.Get());
    setup.DeviceClass = "TEST";
    setup.ID = "TEST:ramp";
    setup.DisplayName = "Ramp";
    Input = MakeRef<TBassRecordDevice>(World.Data(), setup);
    // Registering makes the ID resolvable: a live feed stores just a string and looks the device
    // up in this list when it builds its source.
    World.Instance->GetRecordDevices()->Add(TRef<IRecordDevice>(Input.Get()));
    Device = MakeRef<TBassMixerPlaybackDevice>(
        World.Data(), TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(Output.Get()), .DeviceClass = "TEST",
                                            .ID = "TEST:out", .DisplayName = "Out", .Summary = "", .SourceBufferMs = 0});
  }
  TRef<IPlaybackDevice> PlaybackDevice() { return TRef<IPlaybackDevice>(Device.Get()); }
};

TEST_F(LiveItems, NewItemsReportWhatTheyLack) {
  struct Case {
    const char* Name;
    TRef<IPlaylistItem> Item;
    std::vector<std::string> Problems;
  };
  const Case cases[] = {
      {"finite stream", TRef<IPlaylistItem>(MakeRef<TStreamPlaylistItem>(World.Data()).Get()),
       {"URL must not be empty.", "Duration should be greater than 0 seconds."}},
      {"endless stream", TRef<IPlaylistItem>(MakeRef<TInfiniteStreamPlaylistItem>(World.Data()).Get()),
       {"URL must not be empty."}},
      {"finite live feed", TRef<IPlaylistItem>(MakeRef<TFiniteLiveFeedPlaylistItem>(World.Data()).Get()),
       {"Duration should be greater than 0 seconds."}},
      {"endless live feed", TRef<IPlaylistItem>(MakeRef<TInfiniteLiveFeedPlaylistItem>(World.Data()).Get()), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Compares the whole list in order, so an additional message or a changed order fails too. A
    // live feed without a record device passes this check; that lack surfaces in BuildSource.
    EXPECT_EQ(Lines(c.Item->ConsistencyCheck()), c.Problems);
  }
}

// What is stored comes back, with the class; the finite kinds keep duration and cue positions.
TEST_F(LiveItems, FieldsSurviveXML) {
  auto stream = MakeRef<TStreamPlaylistItem>(World.Data());
  // The "&" must be escaped in the XML and come back plain, and "%Y" must be stored as the
  // template, not as a year.
  stream->SetURL("http://radio.example/live?a=1&b=%Y");
  stream->SetTimeout(5);
  stream->SetDuration(30);
  stream->SetCuePosition(ptFadeOut, 28);
  auto endless = MakeRef<TInfiniteStreamPlaylistItem>(World.Data());
  endless->SetURL("http://radio.example/other");
  endless->SetTimeout(7);
  auto feed = MakeRef<TFiniteLiveFeedPlaylistItem>(World.Data());
  feed->SetRecordDevice("BASS:1");
  feed->SetDelay(2.5);
  feed->SetDuration(120);
  auto silentFeed = MakeRef<TInfiniteLiveFeedPlaylistItem>(World.Data());
  EXPECT_THAT(silentFeed->GetFilteredXML(0), ::testing::Not(::testing::HasSubstr("RecordDevice")));
  EXPECT_EQ(silentFeed->GetTimeout(), 10) << "live feeds take the \"$TIMEOUT\" attribute";
  EXPECT_EQ(stream->GetTimeout(), 5) << "stream items their own field";

  // Pairs each filled item with a fresh one of the same class, so whatever the second shows after
  // loading came from the XML.
  const std::pair<TRef<IPlaylistItem>, TRef<IPlaylistItem>> pairs[] = {
      {TRef<IPlaylistItem>(stream.Get()), TRef<IPlaylistItem>(MakeRef<TStreamPlaylistItem>(World.Data()).Get())},
      {TRef<IPlaylistItem>(endless.Get()), TRef<IPlaylistItem>(MakeRef<TInfiniteStreamPlaylistItem>(World.Data()).Get())},
      {TRef<IPlaylistItem>(feed.Get()), TRef<IPlaylistItem>(MakeRef<TFiniteLiveFeedPlaylistItem>(World.Data()).Get())},
      {TRef<IPlaylistItem>(silentFeed.Get()),
       TRef<IPlaylistItem>(MakeRef<TInfiniteLiveFeedPlaylistItem>(World.Data()).Get())},
  };
  for (const auto& [original, loaded] : pairs) {
    const std::string xml = original->GetFilteredXML(0);
    SCOPED_TRACE(xml);
    loaded->LoadFromXML(CreateXMLDocFromXML(xml)->GetDocumentElement());
    // Comparing XML with XML catches a field lost in loading, but not one that was never written;
    // the explicit checks below cover that.
    EXPECT_EQ(loaded->GetFilteredXML(0), xml);
  }
  const std::string xml = stream->GetFilteredXML(0);
  EXPECT_THAT(xml, ::testing::StartsWith("<PlaylistItem Class=\"Stream\"><Timeout>5</Timeout><URL>"));
  // Element order differs between the stream classes: the finite one writes Timeout before URL,
  // while this one opens with URL although a timeout of 7 was set.
  EXPECT_THAT(endless->GetFilteredXML(0), ::testing::StartsWith("<PlaylistItem Class=\"InfiniteStream\"><URL>"));
  EXPECT_THAT(feed->GetFilteredXML(0), ::testing::HasSubstr("<RecordDevice>BASS:1</RecordDevice><RecordDelay>2.500"));
  auto back = MakeRef<TStreamPlaylistItem>(World.Data());
  back->LoadFromXML(CreateXMLDocFromXML(xml)->GetDocumentElement());
  EXPECT_EQ(back->GetDuration(), 30);
  EXPECT_EQ(back->GetCuePosition(ptFadeOut), 28);
  EXPECT_EQ(back->GetSummary(), "http://radio.example/live?a=1&b=%Y");
}

TEST_F(LiveItems, LiveFeedsNameTheirInput) {
  auto feed = MakeRef<TInfiniteLiveFeedPlaylistItem>(World.Data());
  EXPECT_THAT([&] { feed->BuildSource(PlaybackDevice(), nullptr); },
              ::testing::ThrowsMessage<EMessage>(::testing::StrEq("Record device is not set.")));
  // The setter accepts an unknown ID; the lookup, and so the error, comes with BuildSource.
  feed->SetRecordDevice("X");
  EXPECT_THAT([&] { feed->BuildSource(PlaybackDevice(), nullptr); },
              ::testing::ThrowsMessage<EMessage>(::testing::StrEq("Invalid record device: X")));
  // Neither failed build may leave a use of the input behind.
  EXPECT_EQ(Input->GetUseCount(), 0);
  feed->SetRecordDevice("TEST:ramp");
  TRef<IAudioSource> source = feed->BuildSource(PlaybackDevice(), nullptr);
  EXPECT_EQ(Input->GetUseCount(), 2) << "the source holds the input, not the item";
  // Drops the last reference to the source while the item still lives, so the count of 0 below
  // shows that the item keeps no use of its own.
  source = nullptr;
  EXPECT_EQ(Input->GetUseCount(), 0);
}

// The relay lasts exactly the item's duration of output time, whatever the input does; its delay
// shifts what is heard within it.
TEST_F(LiveItems, AFiniteLiveFeedRelaysExactlyItsDuration) {
  auto feed = MakeRef<TFiniteLiveFeedPlaylistItem>(World.Data());
  feed->SetRecordDevice("TEST:ramp");
  feed->SetDuration(4.0);
  feed->SetDelay(2.5);
  TRef<IAudioSource> source = feed->BuildSource(PlaybackDevice(), nullptr);
  auto* slave = dynamic_cast<TSilenceAudioSource*>(source.Get());
  ASSERT_NE(slave, nullptr);
  std::atomic<int64_t> rendered{0};  // the source's clock thread reads it
  // Converts frames to milliseconds, multiplying first so that the integer division loses less
  // than one: a block of 441 frames gives tick 10, and 176400 frames give 4000.
  slave->SetTickSource([&] { return uint64_t(rendered.load() * 1000 / 44100); });
  World.Observe(source.Get());
  source->Start();
  std::vector<float> heard;
  // The ten-second limit ends the loop even if the relay never stops; the length check below then
  // fails instead of the test hanging.
  while (source->GetIsPlaying() && rendered < Frames(10.0)) {
    const std::vector<float> block = Output->Render(0.01);
    heard.insert(heard.end(), block.begin(), block.end());
    rendered += Frames(0.01);
    // Runs after the block is rendered and counted, so the clock sees the time already output and
    // cannot end the relay ahead of its sound.
    slave->RunClock();
  }
  const std::vector<float> after = Output->Render(1.0);
  // The clock ends the relay at its first pass after the duration: within one 10 ms block here.
  EXPECT_GE(rendered.load(), Frames(4.0)) << "the relay's length in output frames";
  EXPECT_LE(rendered.load(), Frames(4.01));
  EXPECT_EQ(test::InputFrame(heard, Frames(2.5) - 10), -1) << "the delay holds the input back";
  EXPECT_GE(test::InputFrame(heard, Frames(2.5) + 10), 0);
  // The two output positions are 176399 and 110260, which lie 66139 frames apart, and 66150 - 11
  // is the same number. The input must have advanced by exactly that much, so no frame was dropped
  // or repeated in between.
  EXPECT_EQ(test::InputFrame(heard, Frames(4.0) - 1), test::InputFrame(heard, Frames(2.5) + 10) + Frames(1.5) - 11);
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return v == 0; })) << "and nothing after it";
  World.Settle();
  EXPECT_THAT(World.Take(), ::testing::Contains("EOF"));
}

// ---- stream items on a local Icecast -----------------------------------------------------------------

TEST_F(LiveItems, StreamItemsShareTheStreamAndExpandTheirURL) {
  test::TIcecastTestServer icecast("admin", "hackme");
  ASSERT_TRUE(icecast.Started()) << icecast.Error();
  // Openings get all the time a loaded machine (or a sanitizer) needs: the test is about sharing and
  // URLs, never about how quickly a stream opens.
  const DWORD openTimeout = BASS_GetConfig(BASS_CONFIG_NET_TIMEOUT);
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 60000);
  // The timeout is a setting of the whole BASS library, so it must not leak into other tests. A
  // destructor restores it even when an ASSERT below returns early.
  struct TRestoreOpenTimeout {
    DWORD Value;
    ~TRestoreOpenTimeout() { BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, Value); }
  } restoreOpenTimeout{openTimeout};
  // Takes the date from the same fake clock the items should expand with, so the mount matches
  // "/live-%Y-%M-%D" whatever the real date is.
  const std::string mount = "/live-" + FormatDateTime("yyyy-mm-dd", World.Instance->FakeNow());
  ASSERT_TRUE(icecast.Feed(mount)) << icecast.Error();
  auto finite = MakeRef<TStreamPlaylistItem>(World.Data());
  finite->SetURL(icecast.URL() + "/live-%Y-%M-%D");
  finite->SetDuration(2.0);
  finite->SetOptions({pioExpandVariables});
  auto endless = MakeRef<TInfiniteStreamPlaylistItem>(World.Data());
  // The same template as the finite item's: sharing depends on both expanding to one URL, though
  // their classes differ.
  endless->SetURL(icecast.URL() + "/live-%Y-%M-%D");
  endless->SetOptions({pioExpandVariables});
  TRef<IAudioSource> one = finite->BuildSource(PlaybackDevice(), nullptr);
  TRef<IAudioSource> two = endless->BuildSource(PlaybackDevice(), nullptr);
  EXPECT_TRUE(test::WaitFor([&] { return icecast.Listeners(mount) == 1; }, 60000)) << "one connection for both";
  EXPECT_TRUE(one->GetCapabilities().Contains(ascDynamicTitle)) << "the stream's title passes through";

  // Without the option a "%" goes out as it stands.
  test::THTTPTestServer web;
  auto raw = MakeRef<TInfiniteStreamPlaylistItem>(World.Data());
  raw->SetURL(web.URL("/plain?day=%D"));
  EXPECT_THROW(raw->BuildSource(PlaybackDevice(), nullptr), EBassAudio) << "no stream there";
  // An ASSERT, because back() on an empty list is undefined. The request is recorded even though
  // the build failed.
  ASSERT_FALSE(web.Requests().empty());
  // Not expanded: the server reads "%D" (FFmpeg writes a "%" that starts no escape as "%25").
  EXPECT_THAT(web.Requests().back().Path, ::testing::AnyOf("/plain?day=%D", "/plain?day=%25D"));

  // The finite item ends after its duration of playing time; a pause does not count.
  auto* slave = dynamic_cast<TSilenceAudioSource*>(one.Get());
  ASSERT_NE(slave, nullptr);
  // The source's own clock thread reads it too.
  std::atomic<uint64_t> now{0};
  // Set before Start, so that the playing time is measured on the test's ticks from the beginning.
  slave->SetTickSource([&] { return now.load(); });
  World.Observe(one.Get());
  one->Start();
  now += 1500;
  slave->RunClock();
  one->Pause();
  now += 5000;
  // A pass during the pause gives the clock the chance to count the 5000 ms. If it did, the total
  // would be 6500 and the item would be over before it resumes.
  slave->RunClock();
  one->Start();
  now += 400;
  slave->RunClock();
  // Played so far: 1500 + 400 = 1900 ms of the 2000. The next step makes it 2100, and that pass
  // must end the item.
  EXPECT_TRUE(one->GetIsPlaying());
  now += 200;
  slave->RunClock();
  EXPECT_FALSE(one->GetIsPlaying());
  World.Settle();
  EXPECT_THAT(World.Take(), ::testing::Contains("EOF"));
  EXPECT_THAT([&] {
    auto dead = MakeRef<TInfiniteStreamPlaylistItem>(World.Data());
    // The server is running but has no such mount, so the failure comes from opening the stream
    // and carries the name of the BASS call.
    dead->SetURL(icecast.URL() + "/nothing-here");
    dead->BuildSource(PlaybackDevice(), nullptr);
  }, ::testing::ThrowsMessage<EBassAudio>(::testing::StartsWith("BASS_StreamCreateURL: ")));
}

}  // namespace
}  // namespace tarvok
