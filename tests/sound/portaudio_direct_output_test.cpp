// Tests of the direct outputs of sound-card outputs over ALSA file PCMs: names and refusals, tones
// that sound only on their speaker pair (measured by sox, with the real-time path allocating
// nothing), playing sources moved between pairs and outputs, the tempo stage, the pair's mixers and
// the output held by whatever was built on it.
#include "sound/portaudio_direct_output.h"

#include <chrono>
#include <thread>

#include "audio/channel.h"
#include "device_fixtures.h"
#include "live_fixtures.h"
#include "playlist/file_playlist_item.h"
#include "playlist/multi_playlist.h"
#include "sound/multi_item_source.h"
#include "sound_card_outputs_fixture.h"
#include "support/alloc_guard.h"
#include "support/http_test_server.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class DirectOutputs : public SoundCardOutputs {
 protected:
  // A tone made by sox: iChannels channels, each with its own frequency (one frequency for all when
  // only one is given), iSeconds long, at half scale.
  std::string Tone(const std::string& iName, int iChannels, std::vector<int> iHz, double iSeconds = 1) {
    const std::string path = (fRoot / (iName + ".wav")).string();
    std::vector<std::string> args = {"sox", "-n", "-r", "44100", "-c", std::to_string(iChannels), "-e",
                                     "floating-point", "-b", "32", path, "synth", std::to_string(iSeconds)};
    for (int hz : iHz) args.insert(args.end(), {"sine", std::to_string(hz)});
    args.insert(args.end(), {"vol", "0.5"});
    const test::TProgramResult r = test::RunProgram(args, {.env = {}, .mergeStderr = true});
    EXPECT_TRUE(r.started && r.exitCode == 0) << "sox cannot make the tone (scripts/install-deps installs sox): "
                                              << r.out;
    return path;
  }
  TRef<IBassNativeDirectPlaybackDevice> Direct(int iNumber, int iPair) {
    return Supports<IBassNativeDirectPlaybackDevice>(Output(Format("BASS:%d:%d", iNumber, iPair)));
  }
  TRef<IPlaylistItem> Item() {
    return TRef<IPlaylistItem>(MakeRef<TSilencePlaylistItem>(TRef<IInstanceData>(fInstance.Get())).Get());
  }
  // Starts the sources together and waits until each has played to its end.
  void PlayAllToTheEnd(const std::vector<TRef<IAudioSource>>& iSources) {
    std::atomic<int> ended{0};
    IMessageDispatcher* dispatcher = fInstance->GetMessageDispatcher().Get();
    const TMessageHandle watcher = dispatcher->CreateQueue(
        [&](const TRef<IBaseMessage>& iMessage) {
          if (iMessage->GetMessageType() == "AUDIOSOURCE_EOF") ++ended;
        },
        true);
    for (const auto& source : iSources) source->AddObserver(watcher);
    for (const auto& source : iSources) source->Start();
    EXPECT_TRUE(test::WaitFor([&] { return ended.load() >= int(iSources.size()); }, 15000));
    for (const auto& source : iSources) source->RemoveObserver(watcher);
    dispatcher->DeleteQueue(watcher);
  }
  void CloseAll() {
    fInstance->Finalize();  // closes the outputs, and with them the files
    fInstance = nullptr;
    EXPECT_TRUE(test::WaitFor([] { return !IsOpen(Two()) && !IsOpen(Six()) && !IsOpen(Spare()); }, 10000));
  }
};

TEST_F(DirectOutputs, NamesPerPairAndWhatTheyRefuse) {
  Start({{Six(), ""}});
  TRef<TBassNativePhysicalPlaybackDevice> card = Card(Six());
  const std::string summary = "|" + card->GetSummary();
  EXPECT_THAT(Published(Six()), ElementsAre(Format("BASS:%d:0|DirectSound: tarvok_six - default", Six()) + summary,
                                            Format("BASS:%d:1|DirectSound: tarvok_six - front (1/2)", Six()) + summary,
                                            Format("BASS:%d:2|DirectSound: tarvok_six - rear (3/4)", Six()) + summary,
                                            Format("BASS:%d:3|DirectSound: tarvok_six - sub/center (5/6)", Six()) +
                                                summary));
  TRef<IPlaybackDevice> fourth(MakeRef<TBassNativeDirectPlaybackDevice>(
                                   TRef<IInstanceData>(fInstance.Get()),
                                   TRef<IBassNativePhysicalPlaybackDevice>(card.Get()), 4)
                                   .Get());
  EXPECT_THAT(Supports<IAudioDevice>(fourth)->GetDisplayName(), ::testing::EndsWith(" - 7/8"));

  TRef<IPlaybackDevice> front = Output(Format("BASS:%d:1", Six()));
  ASSERT_TRUE(front);
  EXPECT_TRUE(front->GetCapabilities().Empty());
  EXPECT_THAT([&] { front->BuildMultiRegionSource(Item(), CreateMultiPlaylist(fInstance.Get()), false); },
              ::testing::ThrowsMessage<EMessage>(::testing::StrEq("Not supported.")));

  // A network file whose length neither the server nor the file tells (an MP3 without its frame count).
  const std::string mp3 = (fRoot / "song.mp3").string();
  const test::TProgramResult made = test::RunProgram(
      {"ffmpeg", "-v", "error", "-y", "-i", fTone, "-write_xing", "0", "-c:a", "libmp3lame", mp3},
      {.env = {}, .mergeStderr = true});
  ASSERT_TRUE(made.started && made.exitCode == 0) << "ffmpeg (scripts/install-deps) could not make an MP3: " << made.out;
  test::THTTPTestServer server;
  test::THTTPTestResponse response = test::THTTPTestResponse::Of(test::ReadFile(mp3), test::THTTPTestResponse::fmClose);
  response.Ranges = false;
  server.Serve("/song.mp3", response);
  TRef<IRecordDevice> foreign(MakeRef<test::TFakeInput>(TRef<IInstanceData>(fInstance.Get()), "FAKE:1").Get());

  // Each fails whole: the output is idle afterwards. The foreign input is refused as such on an
  // idle output too, not as an output that cannot be selected.
  struct Case {
    const char* What;
    std::function<void()> Build;
    std::string Message;
  };
  const Case cases[] = {
      {"dbserver", [&] { front->BuildFileSource(Item(), "dbserver:17"); }, "Invalid file location type"},
      {"unknown length", [&] { front->BuildFileSource(Item(), server.URL("/song.mp3")); }, "BASS_ChannelGetLength: error "},
      {"foreign input", [&] { front->BuildRecordDeviceSource(Item(), foreign, 0); },
       "The record device is not compatible with this output device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      c.Build();
      ADD_FAILURE() << "the build did not fail";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), StartsWith(c.Message));
    }
    EXPECT_EQ(card->GetUseCount(), 0);
    EXPECT_FALSE(IsOpen(Six()));
  }

  // An output that cannot open: the builder raises the output's error and holds nothing.
  card->SetSampleRate(48000);
  EXPECT_THAT([&] { front->BuildFileSource(Item(), fTone); },
              ::testing::ThrowsMessage<EBassAudio>(HasSubstr(Format("BASS_Init(%d,48000): ", Six()))));
  EXPECT_EQ(card->GetUseCount(), 0);
  card->SetSampleRate(44100);

  // An output closed behind the device's back cannot be selected for the new stream.
  {
    TRef<IInterface> locker = card->CreateLocker(0);
    ASSERT_TRUE(BASS_SetDevice(DWORD(Six())));
    ASSERT_TRUE(BASS_Free());
    EXPECT_THAT([&] { front->BuildFileSource(Item(), fTone); },
                ::testing::ThrowsMessage<EBassAudio>(::testing::StrEq(
                    Format("BASS_SetDevice: error %d (device %d)", int(beInit), Six()))));
    EXPECT_EQ(card->GetUseCount(), 1) << "only the test's own locker";
  }
}

TEST_F(DirectOutputs, EachSourceSoundsOnlyOnItsSpeakerPairAndTheCallbackAllocatesNothing) {
  Start({{Two(), ""}, {Six(), ""}, {Spare(), ""}});
  const std::string a = Tone("a", 2, {440}), b = Tone("b", 2, {550}), c = Tone("c", 2, {660});
  const std::string leftRight = Tone("lr", 2, {440, 660}), mono = Tone("mono", 1, {550});
  auto build = [&](int iNumber, int iPair, const std::string& iFile) {
    return Output(Format("BASS:%d:%d", iNumber, iPair))->BuildFileSource(Item(), iFile);
  };
  // Pair 3 plays a container of one entry: the multi-item source's own mixer on the output.
  TRef<TFilePlaylistItem> entry = MakeRef<TFilePlaylistItem>(TRef<IInstanceData>(fInstance.Get()));
  entry->SetFilename(c);
  TRef<IMultiPlaylist> container = CreateMultiPlaylist(fInstance.Get());
  container->AddItem(TRef<IPlaylistItem>(entry.Get()), 0, false, 0, 0);
  TSetOfByte regions;
  regions.set(0);
  std::vector<TRef<IAudioSource>> sources = {build(Six(), 1, a), build(Six(), 2, b), build(Two(), 0, leftRight),
                                             build(Spare(), 1, mono)};
  test::SetAllocationWatch(&audio::OnMixingThread);
  {
    test::TAllocationGuard guard;
    PlayAllToTheEnd(sources);
    EXPECT_EQ(guard.Count(), 0) << guard.Report();
  }
  test::SetAllocationWatch(nullptr);
  // Not under the guard: the container's read-ahead worker pulls its mixer, and with it the
  // entries' decoders, as a mixing thread of its own.
  PlayAllToTheEnd(
      {TRef<IAudioSource>(Output(Format("BASS:%d:3", Six()))->BuildMultiSource(Item(), container, regions, false).Get())});
  sources.clear();
  CloseAll();

  struct Case {
    const char* Name;
    int Chans;
    std::vector<int> Hz;  // per channel; 0 silent
  };
  const Case cases[] = {{"tarvok_six", 6, {440, 440, 550, 550, 660, 660}},
                        {"tarvok_two", 2, {440, 660}},  // pair 0: channel for channel
                        {"tarvok_spare", 2, {550, 550}}};  // mono: both of its pair's
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::vector<float> capture = sCards->Capture(k.Name);
    for (int channel = 0; channel < k.Chans; ++channel) {
      SCOPED_TRACE(channel + 1);
      const int64_t from = test::FirstSoundingFrame(capture, k.Chans, channel);
      ASSERT_GE(from, 0) << "nothing sounded";
      const std::string report = ChannelStat(k.Name, k.Chans, channel, from);
      EXPECT_NEAR(SoxStat(report, "Rough   frequency"), k.Hz[size_t(channel)], 10) << report;
      EXPECT_NEAR(SoxStat(report, "Maximum amplitude"), 0.5, 0.01) << report;
    }
  }
}

TEST_F(DirectOutputs, APlayingSourceMovesBetweenPairsAndOutputsAndARefusedMoveLeavesItAlone) {
  Start({{Two(), ""}, {Six(), ""}, {Spare(), ""}});
  TRef<TBassNativePhysicalPlaybackDevice> six = Card(Six()), two = Card(Two()), spare = Card(Spare());
  TRef<IAudioSource> source =
      Output(Format("BASS:%d:1", Six()))->BuildFileSource(Item(), Tone("long", 2, {440}, 4));
  auto* direct = dynamic_cast<TBassNativeDirectCueableSource*>(source.Get());
  ASSERT_NE(direct, nullptr);
  source->Start();
  // 600 ms of playing between the moves: the position where it began and ended, and the clock. A
  // move's own time (opening and closing outputs) varies with the machine's load, so the position
  // is compared with it only as a bound.
  struct TSpan {
    double from, to, start, end;
  };
  std::vector<TSpan> spans;
  const auto started = std::chrono::steady_clock::now();
  auto now = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
  auto playOn = [&] {
    TSpan span{source->GetPosition(), 0, now(), 0};
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    span.to = source->GetPosition();
    span.end = now();
    spans.push_back(span);
  };
  playOn();
  source->ChangeDevice(Output(Format("BASS:%d:2", Six())), nullptr);
  EXPECT_EQ(direct->GetSpeakers(), 2);
  EXPECT_EQ(six->GetUseCount(), 1);
  playOn();
  source->ChangeDevice(Output(Format("BASS:%d:1", Two())), nullptr);
  EXPECT_EQ(direct->GetPhysicalDevice().Get(), static_cast<IBassNativePhysicalPlaybackDevice*>(two.Get()));
  EXPECT_EQ(two->GetUseCount(), 1);
  EXPECT_EQ(six->GetUseCount(), 0) << "the old output is released after the move";
  EXPECT_TRUE(test::WaitFor([] { return !IsOpen(Six()); }, 5000));
  playOn();

  // Refused moves leave it playing where it was, holding nothing of the target.
  TRef<IPlaybackDevice> fake(MakeRef<test::TFakeOutput>(TRef<IInstanceData>(fInstance.Get()), "FAKE:1").Get());
  EXPECT_FALSE(source->CanChangeDevice(fake, nullptr));
  EXPECT_THAT([&] { source->ChangeDevice(fake, nullptr); },
              ::testing::ThrowsMessage<EMessage>(::testing::StrEq("ChangeDevice: not supported")));
  spare->SetSampleRate(48000);  // the dummy server runs at 44.1 kHz: it cannot open
  EXPECT_THROW(source->ChangeDevice(Output(Format("BASS:%d:1", Spare())), nullptr), EBassAudio);
  EXPECT_EQ(spare->GetUseCount(), 0);
  EXPECT_EQ(direct->GetPhysicalDevice().Get(), static_cast<IBassNativePhysicalPlaybackDevice*>(two.Get()));
  EXPECT_TRUE(source->GetIsPlaying());
  playOn();
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_NEAR(spans[i].to - spans[i].from, 0.6, 0.2) << "it plays on after move " << i;
    if (i == 0) continue;
    const double across = spans[i].from - spans[i - 1].to;
    EXPECT_GE(across, -0.05) << "the position goes on from where it was across move " << i;
    EXPECT_LE(across, spans[i].start - spans[i - 1].end + 0.2) << "the position does not jump at move " << i;
  }
  // Paused it keeps its place; started again it goes on from there.
  source->Pause();
  const double paused = source->GetPosition();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NEAR(source->GetPosition(), paused, 0.01);
  source->Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NEAR(source->GetPosition() - paused, 0.3, 0.15);
  source->Stop();
  source = nullptr;
  EXPECT_TRUE(test::WaitFor([&] { return two->GetUseCount() == 0; }, 5000));
  CloseAll();

  // On output six the tone left pair 1 for pair 2 and never reached 5/6; output two got the rest.
  const std::vector<float> sixCapture = sCards->Capture("tarvok_six");
  const int64_t front = test::FirstSoundingFrame(sixCapture, 6, 0), rear = test::FirstSoundingFrame(sixCapture, 6, 2);
  ASSERT_GE(front, 0);
  ASSERT_GE(rear, 0);
  EXPECT_GT(rear - front, 44100 / 2);
  EXPECT_EQ(test::FirstSoundingFrame(sixCapture, 6, 4, 0.0f), -1);
  EXPECT_GE(test::FirstSoundingFrame(sCards->Capture("tarvok_two"), 2, 1), 0);
}

TEST_F(DirectOutputs, LiveDataPlaysOnItsPairSilentUntilStarted) {
  Start({{Six(), ""}});
  TRef<TBassNativePhysicalPlaybackDevice> card = Card(Six());
  TRef<IInstanceData> data(fInstance.Get());
  auto provider = MakeRef<test::TPushProvider>(data, true);
  auto streamData = MakeRef<TBassStreamData>(data, TRef<IBassStreamDataProvider>(provider.Get()), 0);
  TRef<IAudioSource> source(MakeRef<TBassNativeStreamDataSource>(data, Item(), TRef<IBassStreamData>(streamData.Get()),
                                                                 0, BASS_SAMPLE_FLOAT, 2,
                                                                 TRef<IBassNativePhysicalPlaybackDevice>(card.Get()))
                                .Get());
  EXPECT_EQ(card->GetUseCount(), 1);
  auto push = [&](double iHz, double iSeconds) {
    std::vector<float> samples(size_t(iSeconds * 44100) * 2);
    for (size_t f = 0; f < samples.size() / 2; ++f)
      samples[2 * f] = samples[2 * f + 1] = 0.5f * float(std::sin(2 * M_PI * iHz * double(f) / 44100));
    BASS_StreamPutData(provider->Stream, samples.data(), DWORD(samples.size() * sizeof(float)));
  };
  push(440, 0.3);  // taken in while the source waits: never heard
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  source->Start();
  push(550, 1.2);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  source->Stop();
  source = nullptr;
  EXPECT_TRUE(test::WaitFor([&] { return card->GetUseCount() == 0; }, 10000));
  CloseAll();
  const std::vector<float> capture = sCards->Capture("tarvok_six");
  for (int channel = 0; channel < 6; ++channel) {
    SCOPED_TRACE(channel + 1);
    const int64_t from = test::FirstSoundingFrame(capture, 6, channel);
    if (channel != 2 && channel != 3) {
      EXPECT_EQ(from, -1);
      continue;
    }
    ASSERT_GE(from, 0);
    const std::string report = ChannelStat("tarvok_six", 6, channel, from);
    EXPECT_NEAR(SoxStat(report, "Rough   frequency"), 550, 10) << report;
  }
}

TEST_F(DirectOutputs, PitchingWrapsStereoInTheTempoStageAndLeavesSixChannelsAlone) {
  Start({{Six(), ""}});
  fModule->SetOptions(OptionBit(boPitching));
  struct Case {
    int Channels;
    bool Stage;
  };
  for (const Case& c : {Case{2, true}, Case{6, false}}) {
    SCOPED_TRACE(c.Channels);
    TRef<IAudioSource> source = Output(Format("BASS:%d:0", Six()))
                                    ->BuildFileSource(Item(), Tone("t" + std::to_string(c.Channels), c.Channels, {440}));
    auto* fx = dynamic_cast<TBassNativeDirectFXCueableSource*>(source.Get());
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->HasTempoStage(), c.Stage);
    PlayAllToTheEnd({source});
  }
  CloseAll();
  const std::vector<float> capture = sCards->Capture("tarvok_six");
  for (int channel = 0; channel < 6; ++channel)
    EXPECT_GE(test::FirstSoundingFrame(capture, 6, channel), 0) << "channel " << channel + 1;
}

TEST_F(DirectOutputs, MixersAndSourcesHoldTheOutputWhileTheyLive) {
  Start({{Six(), ""}});
  TRef<TBassNativePhysicalPlaybackDevice> card = Card(Six());
  TRef<IBassMixPlaybackDevice> rear = Supports<IBassMixPlaybackDevice>(Output(Format("BASS:%d:2", Six())));
  ASSERT_TRUE(rear);
  TRef<IBassMixer> first = rear->GetMixer(), second = rear->GetMixer();
  EXPECT_NE(first->GetChannel(), second->GetChannel());
  for (const auto& mixer : {first, second}) {
    EXPECT_EQ(mixer->GetChannelCount(), 2);
    EXPECT_EQ(mixer->GetSamplerate(), 44100);
  }
  EXPECT_EQ(card->GetUseCount(), 2) << "each mixer holds its own locker";
  TRef<IAudioSource> source = rear->BuildFileSource(Item(), Tone("long", 2, {440}, 4));
  EXPECT_EQ(card->GetUseCount(), 3);
  first = nullptr;
  EXPECT_EQ(card->GetUseCount(), 2);

  // A source dropped while it plays goes silent with its channel, though the output plays on.
  source->Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  source = nullptr;
  EXPECT_TRUE(test::WaitFor([&] { return card->GetUseCount() == 1; }, 10000));
  // What the output took in reaches its file after the output's latency (500 ms by default).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  size_t mark = sCards->Capture("tarvok_six").size();
  mark -= mark % 6;
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const std::vector<float> capture = sCards->Capture("tarvok_six");
  ASSERT_GT(capture.size(), mark + 6 * 4410) << "the output plays on";
  EXPECT_GE(test::FirstSoundingFrame(std::vector<float>(capture.begin(), capture.begin() + long(mark)), 6, 2), 0);
  EXPECT_EQ(test::FirstSoundingFrame(std::vector<float>(capture.begin() + long(mark), capture.end()), 6, 2, 0.0f), -1);

  EXPECT_TRUE(IsOpen(Six()));
  second = nullptr;
  EXPECT_EQ(card->GetUseCount(), 0);
  EXPECT_FALSE(IsOpen(Six())) << "closed after the last holder (KeepOpen off)";
}

}  // namespace
}  // namespace tarvok
