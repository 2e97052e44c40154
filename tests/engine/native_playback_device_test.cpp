// Tests of the sound-card outputs over ALSA file PCMs paced by a dummy JACK server: settings, the
// logical outputs they publish, a tone on a whole output and on a channel pair measured by sox,
// opening and closing by use count, the buffer length of what opens next, the meter, bad outputs.
#include "engine/native_playback_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "classes/test_instance.h"
#include "engine/bass_audio_module.h"
#include "engine/engine_test_instance.h"
#include "services/logging.h"
#include "playlist/simple_items.h"
#include "sound_card_fixtures.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The value after a label in sox's "stat" report, NaN when missing.
double SoxStat(const std::string& iReport, const std::string& iLabel) {
  // Takes the number after the first colon that follows the label; strtod skips the blanks before
  // it and stops at the line's end. The label has to match sox's spacing exactly, as in "RMS
  // amplitude". A missing label gives NaN, and since a comparison with NaN is false, EXPECT_NEAR
  // then fails instead of passing on a made-up 0.
  const size_t at = iReport.find(iLabel);
  if (at == std::string::npos) return NAN;
  const size_t colon = iReport.find(':', at);
  return colon == std::string::npos ? NAN : std::strtod(iReport.c_str() + colon + 1, nullptr);
}

// The cards are shared by the whole suite, while the directory, the instance and the module are
// made anew for each test. A test calls Start first: Card, Output, Published, Log and Build all
// read the instance or module that it sets. Outputs are named by their BASS device number, which
// Two, Six and Spare look up from the PCM name.
class SoundCardOutputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sCards = new test::TSoundCards({{"tarvok_two", 2}, {"tarvok_six", 6}, {"tarvok_spare", 2}});
  }
  static void TearDownTestSuite() {
    delete sCards;
    sCards = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp skips the test's body, but TearDown still runs, then without an
    // instance.
    ASSERT_EQ(sCards->Error(), "");
    std::filesystem::create_directories(fRoot / "config");
    fTone = (fRoot / "tone440.wav").string();
    // Without an input file (-n) sox synthesizes the tone itself. One second at 44100 Hz is 44100
    // frames, a little more than the 39690 that ChannelStat measures, and the peak of 0.5 is what
    // the amplitude checks expect.
    const test::TProgramResult r = test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-e", "floating-point",
                                                     "-b", "32", fTone, "synth", "1", "sine", "440", "vol", "0.5"},
                                                    {.env = {}, .mergeStderr = true});
    ASSERT_TRUE(r.started && r.exitCode == 0) << "sox cannot make the tone (scripts/install-deps installs sox): "
                                              << r.out;
  }
  void TearDown() override {
    // The instance is null when SetUp failed, and also when a test has finalized and dropped it
    // itself to close the outputs.
    if (fInstance) fInstance->Finalize();
    // BASS settings hold for the whole process, so a period changed by one test would carry over
    // into the next.
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 10);
  }

  // Whether the layer has the output open.
  static bool IsOpen(int iNumber) {
    // BASS sets this flag on a device while it is initialized, whoever did that, so this looks
    // past the module's own use counts. A number BASS doesn't know counts as not open.
    BASS_DEVICEINFO info;
    return BASS_GetDeviceInfo(DWORD(iNumber), &info) && (info.flags & BASS_DEVICE_INIT) != 0;
  }
  static int Two() { return sCards->Number("tarvok_two"); }
  static int Six() { return sCards->Number("tarvok_six"); }
  static int Spare() { return sCards->Number("tarvok_spare"); }

  // Starts the audio module with "bass.ini" holding these "Device n" sections.
  void Start(const std::map<int, std::string>& iDevices) {
    // The settings are written before the module is created, so they are in place whenever it
    // reads them. The keys of one section come as a single string, separated by "\r\n".
    std::string ini;
    for (const auto& [n, keys] : iDevices) ini += "[Device " + std::to_string(n) + "]\r\n" + keys + "\r\n";
    test::WriteFile(fRoot / "config" / "bass.ini", ini);
    fInstance = test::TEngineTestInstance::Create(fRoot.Path().string(), "playout");
    fModule = MakeRef<TBassAudioModule>(TRef<IInstanceData>(fInstance.Get()));
    fInstance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(fModule.Get())));
  }
  TRef<TBassNativePhysicalPlaybackDevice> Card(int iNumber) {
    // The module counts its outputs from 1 in its own list, and that position need not be the BASS
    // device number, so the number is compared. If none matches, the test is marked failed but
    // goes on with a null reference.
    for (int i = 1; i <= fModule->GetPlaybackDeviceCount(); ++i) {
      TRef<IBassNativePhysicalPlaybackDevice> card = fModule->GetPlaybackDevice(i);
      if (card->GetDeviceIndex() == iNumber) return TRef<TBassNativePhysicalPlaybackDevice>(
          dynamic_cast<TBassNativePhysicalPlaybackDevice*>(card.Get()));
    }
    ADD_FAILURE() << "no output " << iNumber;
    return nullptr;
  }
  TRef<IPlaybackDevice> Output(const std::string& iID) {
    TRef<IPlaybackDeviceList> list = fInstance->GetPlaybackDevices();
    const int index = list->IndexOfID(iID);
    return index < 0 ? nullptr : list->GetItem(index);
  }
  // "ID|display name|summary" of the devices of class "BASS" of one output.
  std::vector<std::string> Published(int iNumber) {
    std::vector<std::string> lines;
    TRef<IPlaybackDeviceList> list = fInstance->GetPlaybackDevices();
    // The colon after the prefix keeps output 1 apart from output 12: for 1, "BASS:1" and
    // "BASS:1:3/4" match, while "BASS:12" does not.
    const std::string prefix = "BASS:" + std::to_string(iNumber);
    for (int i = 0; i < list->GetCount(); ++i) {
      TRef<IAudioDevice> device = list->GetAudioDevice(i);
      const std::string id = device->GetID();
      if (device->GetDeviceClass() == "BASS" && (id == prefix || id.rfind(prefix + ":", 0) == 0))
        lines.push_back(id + "|" + device->GetDisplayName() + "|" + device->GetSummary());
    }
    return lines;
  }
  // Gives the messages of one category in the logger's order, from the instance's start. Tests
  // that look for a new message compare the size before and after.
  std::vector<std::string> Log(TLogCategory iCategory) {
    std::vector<std::string> lines;
    TRef<ILogEntryList> entries = fInstance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == iCategory) lines.push_back(entries->GetItem(i)->GetMessage());
    return lines;
  }
  TRef<IAudioSource> Build(const std::string& iID, const std::string& iFile) {
    // An unknown ID throws here, so the test ends with the ID in its message rather than on a null
    // output. The silence item merely fills the playlist item that the call asks for; what sounds
    // is the file.
    TRef<IPlaybackDevice> output = Output(iID);
    if (!output) throw EMessage("no device " + iID);
    return output->BuildFileSource(
        TRef<IPlaylistItem>(MakeRef<TSilencePlaylistItem>(TRef<IInstanceData>(fInstance.Get())).Get()), iFile);
  }
  // Starts the source and waits until it has played to its end.
  void PlayToTheEnd(const TRef<IAudioSource>& iSource) {
    // Atomic because the handler may set it on another thread than the one that waits here.
    std::atomic<bool> ended{false};
    IMessageDispatcher* dispatcher = fInstance->GetMessageDispatcher().Get();
    const TMessageHandle watcher = dispatcher->CreateQueue(
        [&](const TRef<IBaseMessage>& iMessage) {
          if (iMessage->GetMessageType() == "AUDIOSOURCE_EOF") ended = true;
        },
        true);
    // The observer is in place before the start, so the end of even a very short source can't be
    // missed. Afterwards it is removed and its queue deleted before this method returns, because
    // the handler refers to a local variable.
    iSource->AddObserver(watcher);
    iSource->Start();
    EXPECT_TRUE(test::WaitFor([&] { return ended.load(); }, 10000));
    iSource->RemoveObserver(watcher);
    dispatcher->DeleteQueue(watcher);
  }
  // sox's "stat" of one channel of a capture, from the frame where the tone starts, for 0.9 s.
  static std::string ChannelStat(const std::string& iName, int iChans, int iChannel, int64_t iFrom) {
    // A raw capture has no header, so its rate, format and channel count are spelled out. The "s"
    // makes trim count in frames, and 39690 of them are 0.9 s at 44100 Hz. remix counts channels
    // from 1, so index 2 becomes "3". sox prints "stat" on stderr, which is why that is merged
    // into the output.
    const test::TProgramResult r = test::RunProgram(
        {"sox", "-t", "raw", "-r", "44100", "-e", "floating-point", "-b", "32", "-c", std::to_string(iChans), "-L",
         sCards->RawPath(iName), "-n", "trim", std::to_string(iFrom) + "s", "39690s", "remix",
         std::to_string(iChannel + 1), "stat"},
        {.env = {}, .mergeStderr = true});
    if (!r.started) ADD_FAILURE() << "sox is missing (scripts/install-deps installs it)";
    return r.out;
  }

  static test::TSoundCards* sCards;
  // Declared before the instance and the module, so it is destroyed after the references to them.
  test::TempDir fRoot;
  std::string fTone;  // 1 s of 440 Hz at half scale, stereo
  TRef<test::TEngineTestInstance> fInstance;
  TRef<TBassAudioModule> fModule;
};

test::TSoundCards* SoundCardOutputs::sCards = nullptr;

TEST_F(SoundCardOutputs, SettingsAndTheLogicalOutputsTheyPublish) {
  // Device 0 is BASS's "no sound" device, so a real output has a number from 1 up.
  ASSERT_GT(Two(), 0);
  ASSERT_GT(Six(), 0);
  ASSERT_GT(Spare(), 0);
  Start({{Two(), "Samplerate=0\r\nBufferSize=0\r\nMixerBufferSize=0\r\nMode=SoftwareMixing"},
         {Six(), "Mode=softwaremixing\r\nKeepOpen=on\r\nSampleFloat=off"},
         {Spare(), "Mode=Quadraphonic\r\nBufferSize=250"}});
  struct Case {
    int Number;
    int SampleRate, BufferSize, MixerBufferSize;
    TBassNativePlaybackDeviceMode Mode;
    TBassNativePlaybackDeviceOptions Options;
  };
  // Samplerate=0 and BufferSize=0 give the defaults 44100 and 500, but MixerBufferSize=0 stays 0;
  // left out, it is 100. The mode's name is read in any case, and an unknown one such as
  // "Quadraphonic" gives hardware mixing. SampleFloat is on unless switched off.
  const Case cases[] = {
      {Two(), 44100, 500, 0, bndmSoftwareMixing, OptionBit(bnpdoSampleFloat)},
      {Six(), 44100, 500, 100, bndmSoftwareMixing, OptionBit(bnpdoKeepOpen)},
      {Spare(), 44100, 250, 100, bndmHardwareMixing, OptionBit(bnpdoSampleFloat)},
  };
  for (const Case& c : cases) {
    TRef<TBassNativePhysicalPlaybackDevice> card = Card(c.Number);
    ASSERT_TRUE(card) << c.Number;
    EXPECT_EQ(card->GetSampleRate(), c.SampleRate) << c.Number;
    EXPECT_EQ(card->GetBufferSize(), c.BufferSize) << c.Number;
    EXPECT_EQ(card->GetMixerBufferSize(), c.MixerBufferSize) << c.Number;
    EXPECT_EQ(card->GetMode(), c.Mode) << c.Number;
    EXPECT_EQ(card->GetOptions(), c.Options) << c.Number;
    EXPECT_EQ(card->GetUseCount(), 0) << "opened only to be asked, then closed again";
  }
  EXPECT_EQ(Card(Six())->GetDriverName(), "ALSA:tarvok_six");
  EXPECT_THAT(Published(Two()), ElementsAre(Format("BASS:%d|DirectSound: tarvok_two|tarvok_two, SampleRate=44100, "
                                                   "BufferSize=500, MixerBufferSize=0, Options=SampleFloat",
                                                   Two())));
  const std::string six = "|tarvok_six, SampleRate=44100, BufferSize=500, MixerBufferSize=100, Options=KeepOpen";
  // An output with more than two channels is published whole and then once for each pair, counted
  // from 1: six channels give 1/2, 3/4 and 5/6. The two-channel output above has just the whole
  // one.
  EXPECT_THAT(Published(Six()),
              ElementsAre(Format("BASS:%d|DirectSound: tarvok_six (multichannel)", Six()) + six,
                          Format("BASS:%d:1/2|DirectSound: tarvok_six (1/2)", Six()) + six,
                          Format("BASS:%d:3/4|DirectSound: tarvok_six (3/4)", Six()) + six,
                          Format("BASS:%d:5/6|DirectSound: tarvok_six (5/6)", Six()) + six));
  EXPECT_TRUE(Published(Spare()).empty()) << "direct access publishes nothing yet";
  // Counted after Published has fetched the device list three times, so a warning repeated at each
  // fetch would show.
  int saying = 0;
  for (const std::string& line : Log(lcWarning))
    if (line.find(Format("Audio device %d (tarvok_spare)", Spare())) == 0) ++saying;
  EXPECT_EQ(saying, 1) << "it says so once";
}

TEST_F(SoundCardOutputs, AToneSoundsOnTheWholeOutputAndOnlyOnItsPair) {
  Start({{Two(), "Mode=SoftwareMixing"}, {Six(), "Mode=SoftwareMixing"}});
  const std::string& tone = fTone;
  for (const std::string& id : {Format("BASS:%d", Two()), Format("BASS:%d:3/4", Six())}) {
    TRef<IAudioSource> source = Build(id, tone);
    PlayToTheEnd(source);
  }
  fInstance->Finalize();  // closes the outputs, and with them the files
  // Dropping the instance keeps TearDown from finalizing it a second time. The captures are read
  // after both outputs have closed, when nothing more is written to them.
  fInstance = nullptr;
  EXPECT_TRUE(test::WaitFor([] { return !IsOpen(Two()) && !IsOpen(Six()); }, 10000));

  struct Case {
    const char* Name;
    int Chans;
    std::vector<int> Sounding, Silent;
  };
  // Channels are indexed from 0 here, so the pair 3/4 of the ID is 2 and 3.
  const Case cases[] = {{"tarvok_two", 2, {0, 1}, {}}, {"tarvok_six", 6, {2, 3}, {0, 1, 4, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<float> capture = sCards->Capture(c.Name);
    const int64_t from = test::FirstSoundingFrame(capture, c.Chans, c.Sounding[0]);
    ASSERT_GE(from, 0) << "nothing sounded";
    // The capture holds interleaved samples, so its size is divided by the channels to get frames.
    // Fewer than 39690 after the tone's start would leave sox a shorter stretch than the checks
    // assume.
    ASSERT_GE(int64_t(capture.size()) / c.Chans - from, 39690) << "less than 0.9 s sounded";
    for (int channel : c.Sounding) {
      const std::string report = ChannelStat(c.Name, c.Chans, channel, from);
      EXPECT_NEAR(SoxStat(report, "Rough   frequency"), 440, 10) << report;
      EXPECT_NEAR(SoxStat(report, "Maximum amplitude"), 0.5, 0.01) << report;
      // The RMS of a sine is its peak divided by the square root of 2: 0.5 gives about 0.354. Gaps
      // in the tone would lower this while the maximum stayed at 0.5.
      EXPECT_NEAR(SoxStat(report, "RMS     amplitude"), 0.5 / std::sqrt(2.0), 0.01) << report;
    }
    // The search covers the whole capture, not just the 0.9 s measured above, so a stray sound
    // before or after the tone counts too.
    for (int channel : c.Silent)
      EXPECT_EQ(test::FirstSoundingFrame(capture, c.Chans, channel, 0.0f), -1) << "channel " << channel + 1;
  }
}

TEST_F(SoundCardOutputs, SourcesOpenTheOutputOnceAndTheLastOneClosesIt) {
  Start({{Two(), "Mode=SoftwareMixing"}, {Six(), "Mode=SoftwareMixing\r\nKeepOpen=on"}});
  const std::string& tone = fTone;
  // Both outputs go through the same steps and differ in KeepOpen alone, so the last check of the
  // loop shows what that option changes.
  for (int number : {Two(), Six()}) {
    SCOPED_TRACE(number);
    TRef<TBassNativePhysicalPlaybackDevice> card = Card(number);
    EXPECT_FALSE(IsOpen(number));
    TRef<IAudioSource> first = Build(Format("BASS:%d", number), tone);
    EXPECT_TRUE(IsOpen(number));
    TRef<IAudioSource> second = Build(Format("BASS:%d", number), tone);
    // The logical output holds the mixer once, the mixer holds the output once.
    EXPECT_EQ(card->GetMixerUseCount(), 1);
    EXPECT_EQ(card->GetUseCount(), 1);
    first = nullptr;
    EXPECT_TRUE(IsOpen(number));
    second = nullptr;
    // A source's last reference may go on one of its own threads a moment later.
    EXPECT_TRUE(test::WaitFor([&] { return card->GetUseCount() == 0; }, 10000));
    EXPECT_EQ(card->GetMixerUseCount(), 0);
    EXPECT_EQ(IsOpen(number), number == Six()) << "only KeepOpen keeps it open";
  }
  // An output that something else opened already counts as opened.
  TRef<TBassNativePhysicalPlaybackDevice> six = Card(Six());
  // KeepOpen has left this output initialized with a use count of 0, which to Acquire looks the
  // same as an output opened elsewhere. A second BASS_Init on it would be refused, yet Acquire
  // must succeed and count from 0 to 1.
  ASSERT_TRUE(IsOpen(Six()));
  ASSERT_EQ(six->GetUseCount(), 0);
  EXPECT_NO_THROW(six->Acquire(0));
  EXPECT_EQ(six->GetUseCount(), 1);
  {
    // The locker holds one use for as long as it lives: the count goes from 1 to 2 and falls back
    // to 1 at the end of the block.
    TRef<IInterface> locker = six->CreateLocker(0);
    EXPECT_EQ(six->GetUseCount(), 2);
  }
  EXPECT_EQ(six->GetUseCount(), 1);
  six->Release();
  // Releasing doesn't close an output with KeepOpen, so it is freed by hand, or it would still be
  // open for the next test. BASS_Free works on the thread's current device, hence the selection
  // first.
  BASS_SetDevice(DWORD(Six()));
  BASS_Free();
}

TEST_F(SoundCardOutputs, BufferSizeSetsTheLengthOrLowersThePeriod) {
  Start({{Two(), "Mode=SoftwareMixing"}});
  TRef<TBassNativePhysicalPlaybackDevice> card = Card(Two());
  struct Case {
    DWORD Period, Size;
    DWORD Buffer, NewPeriod;  // what the layer holds afterwards
    bool Warns;
  };
  // A size above the period becomes the buffer length and the period stays. A size equal to or
  // below the period leaves the buffer at 300 and sets the period to half the size: 8 gives 4, 10
  // gives 5, and 1 would give 0 but is held at 1.
  const Case cases[] = {
      {10, 8, 300, 4, true},
      {10, 100, 100, 10, false},
      {10, 10, 300, 5, true},
      {10, 1, 300, 1, true},   // never below 1 ms
      {10, 0, 300, 10, false}, // "MixerBufferSize" 0: the settings stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    // Both settings are put back for each case, since the case before may have changed them.
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, c.Period);
    BASS_SetConfig(BASS_CONFIG_BUFFER, 300);
    const size_t before = Log(lcWarning).size();
    card->UseBufferSize(c.Size);
    EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_BUFFER), c.Buffer);
    EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_UPDATEPERIOD), c.NewPeriod);
    const auto warnings = Log(lcWarning);
    // Fatal on a wrong count, because the check below reads the last warning and needs it to come
    // from this case.
    ASSERT_EQ(warnings.size(), before + (c.Warns ? 1 : 0));
    if (c.Warns) {
      // The warning names the period as it was before the change, along with the size asked for.
      EXPECT_EQ(warnings.back(), Format("BASS update period (%u) is too large for buffer size (%u) for device (%d) - "
                                        "decreasing",
                                        c.Period, c.Size, Two()));
    }
  }
}

TEST_F(SoundCardOutputs, AZeroMixerBufferLeavesThePeriodAndTheOutputPlays) {
  Start({{Two(), "Mode=SoftwareMixing\r\nMixerBufferSize=0"}});
  BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 10);
  TRef<IAudioSource> source = Build(Format("BASS:%d", Two()), fTone);
  // Read after the build, which is what opens the output. A zero treated as a real size would have
  // lowered the period.
  EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_UPDATEPERIOD), 10u);
  PlayToTheEnd(source);
}

TEST_F(SoundCardOutputs, TheMeterExistsWhileTheMixerIsOpen) {
  Start({{Two(), "Mode=SoftwareMixing"}});
  TRef<TBassNativePhysicalPlaybackDevice> card = Card(Two());
  EXPECT_FALSE(card->GetLevelInfo(0));
  // The meter comes and goes with the mixer: null before this call, one and the same object on
  // repeated requests while it is held, and null again after the release. Asking for the mixer's
  // channel without a mixer is an assertion failure, not a 0.
  const DWORD mixer = card->AcquireDevice(0);
  EXPECT_EQ(card->GetMixerChannel(), mixer);
  TRef<ILevelInfo> meter = card->GetLevelInfo(0);
  ASSERT_TRUE(meter);
  EXPECT_EQ(meter->GetLevelChannelCount(), 2);
  EXPECT_EQ(card->GetLevelInfo(0).Get(), meter.Get());
  card->ReleaseDevice(0);
  EXPECT_FALSE(card->GetLevelInfo(0));
  EXPECT_THROW(card->GetMixerChannel(), EAssertionFailed);
  EXPECT_THROW(card->AcquireDevice(1), EAssertionFailed);
}

TEST_F(SoundCardOutputs, AnOutputThatCannotOpenIsReportedAndTriedAgain) {
  // The dummy server runs at 44.1 kHz, so an output asked for 48 kHz cannot open.
  Start({{Two(), "Mode=SoftwareMixing"}, {Six(), "Mode=SoftwareMixing\r\nSamplerate=48000"}});
  // Starting the module already opens each output once to ask about it, so the refusal is logged
  // before any source is built.
  EXPECT_THAT(Log(lcError), ElementsAre(HasSubstr(Format("Initializing audio device %d failed: BASS_Init: ", Six()))));
  EXPECT_TRUE(Published(Six()).empty());
  EXPECT_EQ(Published(Two()).size(), 1u) << "the other outputs still appear";

  TRef<TBassNativePhysicalPlaybackDevice> card = Card(Two());
  // This output opened well at the start, so the wrong rate makes the failure happen in the build
  // instead, where it reaches the caller as an exception.
  card->SetSampleRate(48000);
  const std::string& tone = fTone;
  try {
    Build(Format("BASS:%d", Two()), tone);
    ADD_FAILURE() << "the build did not fail";
  } catch (const EBassAudio& e) {
    EXPECT_THAT(e.what(), HasSubstr(Format("BASS_Init(%d,48000): ", Two())));
  }
  // A failed open must leave both counts at 0. A use left over would make the next build take the
  // output for open and skip initializing it.
  EXPECT_EQ(card->GetUseCount(), 0);
  EXPECT_EQ(card->GetMixerUseCount(), 0);
  card->SetSampleRate(44100);
  TRef<IAudioSource> source = Build(Format("BASS:%d", Two()), tone);
  EXPECT_EQ(card->GetUseCount(), 1) << "the next build opens it";
}

}  // namespace
}  // namespace tarvok
