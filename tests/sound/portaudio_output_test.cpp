// Tests of the sound-card outputs over ALSA file PCMs paced by a dummy JACK server: settings, the
// logical outputs they publish, a tone on a whole output and on a channel pair measured by sox,
// opening and closing by use count, the buffer length of what opens next, the meter, bad outputs.
#include "sound/portaudio_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "sound_card_outputs_fixture.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test gives the fixture's Start one settings string per card number, then looks at the
// result from two sides: through the physical card from Card, with its getters and use counts, and
// through the published logical outputs, whose IDs Build turns into playing sources. IsOpen and
// the BASS_* calls check what the audio layer itself holds, independently of the card's own
// counters. That layer's configuration and open devices outlive a single object, so the tests set
// the periods they depend on and free a device that was left open.
TEST_F(SoundCardOutputs, SettingsAndTheLogicalOutputsTheyPublish) {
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
  // The rows separate a zero from an absent key. Samplerate=0 and BufferSize=0 end up as 44100 and
  // 500, just as when the keys are missing, but MixerBufferSize=0 stays 0 while a missing one
  // becomes 100. SampleFloat is on unless switched off, which is why the second row expects
  // KeepOpen alone.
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
  // With more than two channels, software mixing publishes the whole output first and then one
  // entry per channel pair, so six channels give 1 + 3 = 4 entries sharing the same settings text.
  EXPECT_THAT(Published(Six()),
              ElementsAre(Format("BASS:%d|DirectSound: tarvok_six (multichannel)", Six()) + six,
                          Format("BASS:%d:1/2|DirectSound: tarvok_six (1/2)", Six()) + six,
                          Format("BASS:%d:3/4|DirectSound: tarvok_six (3/4)", Six()) + six,
                          Format("BASS:%d:5/6|DirectSound: tarvok_six (5/6)", Six()) + six));
  // An unknown mode is direct access: one output per speaker pair, pair 0 the default assignment.
  const std::string spare = "|tarvok_spare, SampleRate=44100, BufferSize=250, MixerBufferSize=100, Options=SampleFloat";
  EXPECT_THAT(Published(Spare()), ElementsAre(Format("BASS:%d:0|DirectSound: tarvok_spare - default", Spare()) + spare,
                                              Format("BASS:%d:1|DirectSound: tarvok_spare - front (1/2)", Spare()) +
                                                  spare));
}

TEST_F(SoundCardOutputs, AToneSoundsOnTheWholeOutputAndOnlyOnItsPair) {
  Start({{Two(), "Mode=SoftwareMixing"}, {Six(), "Mode=SoftwareMixing"}});
  const std::string& tone = fTone;
  for (const std::string& id : {Format("BASS:%d", Two()), Format("BASS:%d:3/4", Six())}) {
    TRef<IAudioSource> source = Build(id, tone);
    PlayToTheEnd(source);
  }
  fInstance->Finalize();  // closes the outputs, and with them the files
  fInstance = nullptr;
  // The captures are read only after both outputs report closed; before that the end of a file
  // could still be missing.
  EXPECT_TRUE(test::WaitFor([] { return !IsOpen(Two()) && !IsOpen(Six()); }, 10000));

  struct Case {
    const char* Name;
    int Chans;
    std::vector<int> Sounding, Silent;
  };
  // Channel indices count from 0 while the IDs count from 1, so pair 3/4 of the six-channel output
  // is expected on indices 2 and 3.
  const Case cases[] = {{"tarvok_two", 2, {0, 1}, {}}, {"tarvok_six", 6, {2, 3}, {0, 1, 4, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<float> capture = sCards->Capture(c.Name);
    // The capture may begin with silence from before the source started, so measuring begins at
    // the first frame that sounds.
    const int64_t from = test::FirstSoundingFrame(capture, c.Chans, c.Sounding[0]);
    ASSERT_GE(from, 0) << "nothing sounded";
    // Samples divided by channels gives frames, and 0.9 s at 44100 Hz is 39690 frames. A shorter
    // remainder would make the statistics below unreliable.
    ASSERT_GE(int64_t(capture.size()) / c.Chans - from, 39690) << "less than 0.9 s sounded";
    for (int channel : c.Sounding) {
      const std::string report = ChannelStat(c.Name, c.Chans, channel, from);
      EXPECT_NEAR(SoxStat(report, "Rough   frequency"), 440, 10) << report;
      EXPECT_NEAR(SoxStat(report, "Maximum amplitude"), 0.5, 0.01) << report;
      // A sine's RMS is its peak divided by the square root of 2, here about 0.354. Checking it
      // beside the peak catches gaps or distortion that leave the maximum intact.
      EXPECT_NEAR(SoxStat(report, "RMS     amplitude"), 0.5 / std::sqrt(2.0), 0.01) << report;
    }
    // The silent channels are searched from the start of the capture, not from the tone's first
    // frame, so an early leak into another pair fails too.
    for (int channel : c.Silent)
      EXPECT_EQ(test::FirstSoundingFrame(capture, c.Chans, channel, 0.0f), -1) << "channel " << channel + 1;
  }
}

TEST_F(SoundCardOutputs, SourcesOpenTheOutputOnceAndTheLastOneClosesIt) {
  Start({{Two(), "Mode=SoftwareMixing"}, {Six(), "Mode=SoftwareMixing\r\nKeepOpen=on"}});
  const std::string& tone = fTone;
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
    // The second source still needs the mixer, so dropping the first must not close the output.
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
  // This relies on the loop's last round: KeepOpen left the six-channel output initialised with a
  // use count of 0, the state an opening from elsewhere would produce.
  ASSERT_TRUE(IsOpen(Six()));
  ASSERT_EQ(six->GetUseCount(), 0);
  EXPECT_NO_THROW(six->Acquire(0));
  EXPECT_EQ(six->GetUseCount(), 1);
  {
    // The locker holds one use for as long as it lives, so the count goes from 1 to 2 and back to
    // 1 when the scope ends.
    TRef<IInterface> locker = six->CreateLocker(0);
    EXPECT_EQ(six->GetUseCount(), 2);
  }
  EXPECT_EQ(six->GetUseCount(), 1);
  six->Release();
  // BASS_Free acts on the calling thread's current device, so the device has to be selected first.
  // KeepOpen means Release does not close it, and it would otherwise stay initialised for later
  // tests.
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
  // A size no larger than the period halves into the new period and leaves the buffer at 300: 8
  // gives 4, and 10, equal to the period, gives 5. Size 1 would halve to 0 and is held at 1. A
  // size above the period, such as 100, becomes the buffer length and the period stays.
  const Case cases[] = {
      {10, 8, 300, 4, true},
      {10, 100, 100, 10, false},
      {10, 10, 300, 5, true},
      {10, 1, 300, 1, true},   // never below 1 ms
      {10, 0, 300, 10, false}, // "MixerBufferSize" 0: the settings stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    // Both values are global to the layer, so each row sets them again; otherwise the period
    // lowered by one row would carry into the next.
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, c.Period);
    BASS_SetConfig(BASS_CONFIG_BUFFER, 300);
    const size_t before = Log(lcWarning).size();
    card->UseBufferSize(c.Size);
    EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_BUFFER), c.Buffer);
    EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_UPDATEPERIOD), c.NewPeriod);
    const auto warnings = Log(lcWarning);
    // This must be an ASSERT, because back() below needs at least one entry. Comparing with the
    // earlier count also shows that the last entry is the new one.
    ASSERT_EQ(warnings.size(), before + (c.Warns ? 1 : 0));
    if (c.Warns) {
      EXPECT_EQ(warnings.back(), Format("BASS update period (%u) is too large for buffer size (%u) for device (%d) - "
                                        "decreasing",
                                        c.Period, c.Size, Two()));
    }
  }
}

TEST_F(SoundCardOutputs, AZeroMixerBufferLeavesThePeriodAndTheOutputPlays) {
  Start({{Two(), "Mode=SoftwareMixing\r\nMixerBufferSize=0"}});
  // The period is set before the build, so a change made while the output opens would show in the
  // check after it.
  BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 10);
  TRef<IAudioSource> source = Build(Format("BASS:%d", Two()), fTone);
  EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_UPDATEPERIOD), 10u);
  PlayToTheEnd(source);
}

TEST_F(SoundCardOutputs, TheMeterExistsWhileTheMixerIsOpen) {
  Start({{Two(), "Mode=SoftwareMixing"}});
  TRef<TBassNativePhysicalPlaybackDevice> card = Card(Two());
  EXPECT_FALSE(card->GetLevelInfo(0));
  const DWORD mixer = card->AcquireDevice(0);
  EXPECT_EQ(card->GetMixerChannel(), mixer);
  TRef<ILevelInfo> meter = card->GetLevelInfo(0);
  ASSERT_TRUE(meter);
  EXPECT_EQ(meter->GetLevelChannelCount(), 2);
  // Repeated requests return the same meter object while the mixer stays open.
  EXPECT_EQ(card->GetLevelInfo(0).Get(), meter.Get());
  card->ReleaseDevice(0);
  EXPECT_FALSE(card->GetLevelInfo(0));
  EXPECT_THROW(card->GetMixerChannel(), EAssertionFailed);
  // Device 0 is accepted above, while 1 is refused by an assertion rather than mapped to another
  // channel.
  EXPECT_THROW(card->AcquireDevice(1), EAssertionFailed);
}

TEST_F(SoundCardOutputs, AnOutputThatCannotOpenIsReportedAndTriedAgain) {
  // The dummy server runs at 44.1 kHz, so an output asked for 48 kHz cannot open.
  Start({{Two(), "Mode=SoftwareMixing"}, {Six(), "Mode=SoftwareMixing\r\nSamplerate=48000"}});
  EXPECT_THAT(Log(lcError), ElementsAre(HasSubstr(Format("Initializing audio device %d failed: BASS_Init: ", Six()))));
  EXPECT_TRUE(Published(Six()).empty());
  EXPECT_EQ(Published(Two()).size(), 1u) << "the other outputs still appear";

  TRef<TBassNativePhysicalPlaybackDevice> card = Card(Two());
  // The card opened during Start, so changing only the rate makes the next opening fail and leaves
  // the card published for the retry.
  card->SetSampleRate(48000);
  const std::string& tone = fTone;
  try {
    Build(Format("BASS:%d", Two()), tone);
    ADD_FAILURE() << "the build did not fail";
  } catch (const EBassAudio& e) {
    EXPECT_THAT(e.what(), HasSubstr(Format("BASS_Init(%d,48000): ", Two())));
  }
  // A failed opening has to give back both counts. A leftover use would make the next build take
  // the output for open and skip opening it.
  EXPECT_EQ(card->GetUseCount(), 0);
  EXPECT_EQ(card->GetMixerUseCount(), 0);
  card->SetSampleRate(44100);
  TRef<IAudioSource> source = Build(Format("BASS:%d", Two()), tone);
  EXPECT_EQ(card->GetUseCount(), 1) << "the next build opens it";
}

}  // namespace
}  // namespace tarvok
