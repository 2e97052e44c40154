// The streaming encoder and its module on the silent output rendered offline: tones played on its
// devices and inputs are measured where the graph hands them on (the master, a connection's mixer,
// the local output), and its switches are driven by commands, options and the device assignment.
#include "processing/streaming_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/action_lists.h"
#include "processing/encoder_actions.h"
#include "processing/streaming_module.h"
#include "sound/device_fixtures.h"
#include "streaming_fixtures.h"

namespace tarvok {
namespace {

using test::Amplitude;
using test::TCapture;
using test::Tail;
using test::TStreamingWorld;

constexpr auto kPlayback = TAudioDeviceType::adtPlayback;
constexpr auto kRecording = TAudioDeviceType::adtRecording;

// 200 ms at 44.1 kHz: what the measures look at, once a change has settled.
constexpr size_t kMeasureFrames = 8820;

// The text ends in a line break so that a test can append further sections. The numbering starts
// at 0, which the encoder needs to find the section.
std::string ConnectionIni() { return "[Connection0]\r\nType=TestConnection\r\nCustomCaption=A\r\n"; }

// Two tones of different pitch go to two devices at once, so one capture can tell by frequency
// which path each took and what level it arrived with.
TEST(StreamingEncoder, PlayersReachTheMasterAndTheConnectionsThroughTheirChains) {
  TStreamingWorld world({{"encoder.ini", ConnectionIni() +
                                             "[Options]\r\nNoDSPDevice=on\r\n"
                                             "[PlayerDSPPlugin0]\r\nType=TestGain\r\nGain=-6\r\n"}});
  world.Start();
  world.Play("Encoder", world.Tone(440));
  world.Play("Encoder_NoDSP", world.Tone(1000));
  TCapture master, tap;
  // BASS runs DSPs from high to low priority, so INT_MIN puts the capture behind the processing
  // already on the channel. With a higher priority it could record the signal before a gain was
  // applied.
  BASS_ChannelSetDSP(world.Mixer(smMaster), &TCapture::Proc, &master, INT_MIN);
  BASS_ChannelSetDSP(world.Connection(0)->GetDownmixChannel(), &TCapture::Proc, &tap, INT_MIN);
  world.Render(500);
  // 500 ms are 22050 frames, so the last 8820 leave the start-up out. The window also holds whole
  // cycles of the tones used here (440 Hz gives 88 in 200 ms, 1000 Hz gives 200), which keeps one
  // tone from leaking into the measure of the other.
  const std::vector<float> atMaster = Tail(master.Take(), 2, kMeasureFrames);
  const std::vector<float> atTap = Tail(tap.Take(), 2, kMeasureFrames);
  // Tail returns fewer samples when fewer were captured, so the size has to be checked before the
  // amplitudes mean anything.
  ASSERT_EQ(atTap.size(), kMeasureFrames * 2) << "the connection's mixer runs with the graph";
  for (const auto* samples : {&atMaster, &atTap})
    for (int ch = 0; ch < 2; ++ch) {
      // Tone() has amplitude 0.5, and -6 dB is a factor of about 0.501, which makes 0.25.
      EXPECT_NEAR(Amplitude(*samples, 2, ch, 440), 0.25, 0.01) << "the player chain's -6 dB halves the player";
      EXPECT_NEAR(Amplitude(*samples, 2, ch, 1000), 0.5, 0.02) << "the DSP bypass device is untouched";
    }
}

TEST(StreamingEncoder, RegionDevicesFeedTheirOwnChannels) {
  TStreamingWorld world({{"Tarvok.ini", "[Regions]\r\nItem1=North\r\nItem2=South\r\n"}});
  world.Start();
  // The two listed items come on top of the main region, hence three. With two channels each, the
  // master carries six interleaved channels.
  ASSERT_EQ(world.Encoder().GetEffectiveRegionCount(), 3);
  // A region's first channel is its number times the two channels of a region: region 1 plays on 2
  // and 3, region 2 on 4 and 5.
  const struct {
    const char* device;
    int tone;
    int firstChannel;  // the two channels that carry it
  } cases[] = {{"Encoder_Region1", 700, 2}, {"Encoder_Region2", 1100, 4}};
  for (const auto& c : cases) world.Play(c.device, world.Tone(c.tone));
  TCapture master;
  BASS_ChannelSetDSP(world.Mixer(smMaster), &TCapture::Proc, &master, INT_MIN);
  world.Render(400);
  const std::vector<float> out = Tail(master.Take(), 6, kMeasureFrames);
  ASSERT_EQ(out.size(), kMeasureFrames * 6);
  for (const auto& c : cases)
    for (int ch = 0; ch < 6; ++ch) {
      // Each tone is looked for on all six channels, so a tone that spills into another region or
      // into the main pair 0 and 1 fails as surely as one that is missing.
      const bool own = ch == c.firstChannel || ch == c.firstChannel + 1;
      EXPECT_NEAR(Amplitude(out, 6, ch, c.tone), own ? 0.5 : 0.0, 0.02) << c.device << " on channel " << ch;
    }
}

// The players slide to the duck level within the duck speed; inputs keep their level.
TEST(StreamingEncoder, TheMicrophoneDucksThePlayersOnly) {
  TStreamingWorld world({{"encoder.ini", "[General]\r\nDuckLevel=-12\r\nDuckSpeed=200\r\n"
                                         "[Options]\r\nDuckPlayerVolumeMic=on\r\n"}});
  // The test inputs are added between the two modules, so they are already in the device list when
  // the encoder starts and when the assignments below name them.
  world.StartAudio();
  world.AddInput("mic", 2000);
  world.AddInput("line", 3000);
  world.StartStreaming();
  world.Assign(kRecording, "Encoder_Mic", "TEST:mic");
  world.Assign(kRecording, "Encoder_Line", "TEST:line");
  // The source exists as soon as the device is assigned, while the microphone is still switched
  // off. The switch decides only whether it is heard and whether the players duck.
  ASSERT_TRUE(world.Encoder().GetMicInputSource());
  // The line input is on before the microphone, so its 3000 Hz tone runs through the ducking and
  // can be shown to keep its level.
  world.Command("ENCODER LINE ON");
  world.Play("Encoder", world.Tone(440));
  TCapture master;
  BASS_ChannelSetDSP(world.Mixer(smMaster), &TCapture::Proc, &master, INT_MIN);
  // Reads the volume as it stands at this moment, part-way values of a running slide included. The
  // -1 is not a level the mixer can have, so a read that fails does not pass for one.
  auto volume = [&](TBassStreamingMixer iMixer) {
    float value = -1;
    BASS_ChannelGetAttribute(world.Mixer(iMixer), BASS_ATTRIB_VOL, &value);
    return value;
  };
  const float duck = DuckGain(-12);
  // Pins DuckGain to a number, 10^(-12/20) = 0.2512. The checks below compare the mixers with
  // DuckGain itself and would not notice if the formula were wrong.
  EXPECT_NEAR(duck, 0.2512, 0.0001);

  world.Render(300);
  world.Command("ENCODER MIC ON");
  // Half of the 200 ms slide. The bounds, about 0.30 and 0.95, are wide on purpose: they prove
  // that the volume is under way without fixing the curve or the exact block in which the slide
  // began.
  world.Render(100);
  EXPECT_GT(volume(smPlayer), duck + 0.05) << "half-way through the slide";
  EXPECT_LT(volume(smPlayer), 0.95);
  world.Render(110);  // the slide's 200 ms and one block
  for (TBassStreamingMixer m : {smPlayer, smPlayerNoDSP}) EXPECT_FLOAT_EQ(volume(m), duck) << m;
  master.Take();
  // The measured 200 ms lie wholly within these 300 ms, after the slide has ended, so no part of
  // the slide blurs the result.
  world.Render(300);
  std::vector<float> out = Tail(master.Take(), 2, kMeasureFrames);
  // 0.5 * 0.2512 gives about 0.126 for the player's tone.
  EXPECT_NEAR(Amplitude(out, 2, 0, 440), 0.5 * duck, 0.01);
  EXPECT_NEAR(Amplitude(out, 2, 0, 2000), 0.5, 0.02) << "the microphone is never ducked";
  EXPECT_NEAR(Amplitude(out, 2, 0, 3000), 0.5, 0.02) << "nor the line input";

  // One pass of 10 ms is a twentieth of the duck speed. If the new level were reached by a slide,
  // the volume would still be close to 0.25 here and not at 0.5012.
  world.Encoder().SetDuckLevel(-6);
  world.Render(10);
  EXPECT_FLOAT_EQ(volume(smPlayer), DuckGain(-6)) << "a new level while ducked applies at once";

  world.Command("ENCODER MIC OFF");
  // The way back up takes the same 200 ms, plus one block. Both player mixers must then stand at
  // exactly 1, since a remainder would leave the players a little too quiet for good.
  world.Render(210);
  for (TBassStreamingMixer m : {smPlayer, smPlayerNoDSP}) EXPECT_FLOAT_EQ(volume(m), 1.0f) << m;
  master.Take();
  world.Render(300);
  out = Tail(master.Take(), 2, kMeasureFrames);
  EXPECT_NEAR(Amplitude(out, 2, 0, 440), 0.5, 0.02);
  EXPECT_NEAR(Amplitude(out, 2, 0, 2000), 0.0, 0.01) << "the microphone is off";
}

// Ducking hangs on the switch alone: a studio whose microphone does not run through the encoder
// can still use it to lower the players.
TEST(StreamingEncoder, DuckingFollowsTheSwitchWithoutAMicrophone) {
  TStreamingWorld world({{"encoder.ini", "[Options]\r\nDuckPlayerVolumeMic=on\r\n"}});
  world.Start();
  EXPECT_FALSE(world.Encoder().GetMicInputSource());
  world.Command("ENCODER MIC ON");
  // The ini sets neither level nor speed, so this also checks the defaults: -12 dB, reached within
  // 300 ms.
  world.Render(300);
  float value = -1;
  BASS_ChannelGetAttribute(world.Mixer(smPlayer), BASS_ATTRIB_VOL, &value);
  EXPECT_FLOAT_EQ(value, DuckGain(-12));
  // Nothing is rendered between this call and the next read, so the volume has to be set directly.
  // A slide would not have moved yet.
  world.Encoder().SetOptions({});
  BASS_ChannelGetAttribute(world.Mixer(smPlayer), BASS_ATTRIB_VOL, &value);
  EXPECT_FLOAT_EQ(value, 1.0f) << "clearing the option while ducked restores at once";
}

// The local output on a test output; the master chain takes 6 dB off.
TEST(StreamingEncoder, LocalOutputTakesTheSignalItsOptionsName) {
  TStreamingWorld world({{"encoder.ini", "[MasterDSPPlugin0]\r\nType=TestGain\r\nGain=-6\r\n"},
                         {"devices.ini", "[Playback]\r\nEncoder=TEST:local\r\n[Recording]\r\nEncoder_Mic=TEST:mic\r\n"}});
  // devices.ini already names TEST:local and TEST:mic, so both must be in the device lists before
  // the streaming module starts and resolves its assignments.
  world.StartAudio();
  TRef<TBassMixerPlaybackDevice> local = world.AddOutput("local");
  world.AddInput("mic", 2000);
  world.StartStreaming();
  world.Command("ENCODER MIC ON");
  world.Play("Encoder", world.Tone(440));
  world.Render(100);
  ASSERT_NE(local->GetMixerChannel(), 0u) << "the local output holds its device";
  TCapture heard;
  BASS_ChannelSetDSP(local->GetMixerChannel(), &TCapture::Proc, &heard, INT_MIN);
  // Expected levels of the two tones, each 0.5 at its source. Behind the master chain both are
  // halved. In front of it they keep 0.5. Without the microphone the player also stands at 0.5,
  // with or without eoPreDSPPlayback, so that signal is taken before the master chain too. The
  // last row repeats the first to show that the options can be undone.
  const struct {
    TEncoderOptions options;
    double player, mic;
  } cases[] = {
      {{}, 0.25, 0.25},
      {{eoPreDSPPlayback}, 0.5, 0.5},
      {{eoNoMicPlayback}, 0.5, 0.0},
      {{eoNoMicPlayback, eoPreDSPPlayback}, 0.5, 0.0},
      {{}, 0.25, 0.25},
  };
  for (const auto& c : cases) {
    // The options change while the output runs. The capture was attached once, before the loop, so
    // this also relies on the device's mixer channel surviving the change. If it were replaced,
    // nothing would be captured and the size check would fail.
    world.Encoder().SetOptions(c.options);
    world.Render(200);
    heard.Take();
    world.Render(300);
    const std::vector<float> out = Tail(heard.Take(), 2, kMeasureFrames);
    ASSERT_EQ(out.size(), kMeasureFrames * 2) << TEnumSet<TEncoderOptions>::ToString(c.options);
    EXPECT_NEAR(Amplitude(out, 2, 0, 440), c.player, 0.02) << TEnumSet<TEncoderOptions>::ToString(c.options);
    EXPECT_NEAR(Amplitude(out, 2, 0, 2000), c.mic, 0.02) << TEnumSet<TEncoderOptions>::ToString(c.options);
  }

  // Switched off, the output stays silent when it is rebuilt on another device.
  world.Command("ENCODER LOCALOUTPUT OFF");
  TRef<TBassMixerPlaybackDevice> other = world.AddOutput("other");
  world.Assign(kPlayback, "Encoder", "TEST:other");
  // Proves that the output has moved to the new device before its silence is measured. Otherwise
  // the zeros below could simply come from an output that was not connected.
  ASSERT_EQ(world.Encoder().GetPlaybackMixer()->GetChannel(), other->GetMixerChannel());
  TCapture otherHeard;
  BASS_ChannelSetDSP(other->GetMixerChannel(), &TCapture::Proc, &otherHeard, INT_MIN);
  world.Encoder().SetOptions({eoPreDSPPlayback});  // a new split as well
  world.Render(300);
  std::vector<float> out = otherHeard.Take();
  // Each() is satisfied by an empty vector, so the test must first make sure that something was
  // rendered.
  ASSERT_FALSE(out.empty());
  // Exact zeros, with no tolerance: the switched-off state must carry over to the new output and
  // the new split from their first sample, without a short burst of sound.
  EXPECT_THAT(out, ::testing::Each(0.0f));
  world.Command("ENCODER LOCALOUTPUT ON");
  world.Render(300);
  // 0.5 and not 0.25, because eoPreDSPPlayback is still set from above.
  EXPECT_NEAR(Amplitude(Tail(otherHeard.Take(), 2, kMeasureFrames), 2, 0, 440), 0.5, 0.02);
}

TEST(StreamingEncoder, CommandsAndTheOnAirLink) {
  TStreamingWorld world({{"encoder.ini", ConnectionIni()}});
  world.Start();
  TBassStreamingEncoder& encoder = world.Encoder();
  TRef<test::TTestConnection> connection = world.Connection(0);
  // The rows run in order on one encoder and each starts from the state the previous one left.
  // Each row checks every switch, so a command that moves a neighbour's switch fails as well. A
  // second CONNECT must not raise the connect count. The last three rows, in lower case, with an
  // extra word and without a verb, must change nothing.
  const struct {
    const char* command;
    bool connected, mic, line, local;
    int connects;
  } steps[] = {
      {"ENCODER CONNECT", true, false, false, true, 1},
      {"ENCODER CONNECT", true, false, false, true, 1},
      {"ENCODER CONNECT/DISCONNECT", false, false, false, true, 1},
      {"ENCODER CONNECT/DISCONNECT", true, false, false, true, 2},
      {"ENCODER DISCONNECT", false, false, false, true, 2},
      {"ENCODER MIC ON", false, true, false, true, 2},
      {"ENCODER MIC ON/OFF", false, false, false, true, 2},
      {"ENCODER LINE ON/OFF", false, false, true, true, 2},
      {"ENCODER LINE OFF", false, false, false, true, 2},
      {"ENCODER LOCALOUTPUT OFF", false, false, false, false, 2},
      {"ENCODER LOCALOUTPUT ON/OFF", false, false, false, true, 2},
      {"ENCODER LINE ON", false, false, true, true, 2},
      {"encoder connect", false, false, true, true, 2},
      {"ENCODER CONNECT NOW", false, false, true, true, 2},
      {"ENCODER", false, false, true, true, 2},
  };
  for (const auto& s : steps) {
    world.Command(s.command);
    EXPECT_EQ(encoder.GetState(), s.connected ? esConnected : esDisconnected) << s.command;
    EXPECT_EQ(encoder.GetMicInputEnabled(), s.mic) << s.command;
    EXPECT_EQ(encoder.GetLineInputEnabled(), s.line) << s.command;
    EXPECT_EQ(encoder.GetLocalOutputEnabled(), s.local) << s.command;
    EXPECT_EQ(connection->Connects, s.connects) << s.command;
  }
  // Four things to switch (connection, microphone, line, local output) with three commands each:
  // on, off and toggle.
  EXPECT_EQ(world.Streaming->GetCommandList()->GetCount(), 12);
  // Item starts reach the connections for their titles.
  world.Instance->GetLogger()->StartLog(TRef<IInterface>(MakeRef<test::TCueItem>(world.Data()).Get()), 0, "id");
  // The start travels to the connections as a message, so the log is read only after the
  // dispatcher has come to rest.
  world.Settle();
  EXPECT_THAT(test::gConnectionLog, ::testing::Contains("item A 0"));

  // The on-air switch connects; connecting switches on air; both at once do not loop.
  const struct {
    TEncoderOptions options;
    std::function<void()> act;
    bool connected, onAir;
  } links[] = {
      {{eoLinkOnAir}, [&] { world.Instance->SetOnAir(true); }, true, true},
      {{eoLinkOnAir}, [&] { world.Instance->SetOnAir(false); }, false, false},
      {{eoLinkOnAirReverse}, [&] { world.Command("ENCODER CONNECT"); }, true, true},
      {{eoLinkOnAirReverse}, [&] { world.Command("ENCODER DISCONNECT"); }, false, false},
      {{}, [&] { world.Instance->SetOnAir(true); }, false, true},
      {{eoLinkOnAir, eoLinkOnAirReverse}, [&] { world.Instance->SetOnAir(false); }, false, false},
      {{eoLinkOnAir, eoLinkOnAirReverse}, [&] { world.Command("ENCODER CONNECT"); }, true, true},
      {{eoLinkOnAir, eoLinkOnAirReverse}, [&] { world.Instance->SetOnAir(false); }, false, false},
  };
  // These rows build on each other too: the state one row ends in is the state the next starts
  // from. The row without options goes on air and stays disconnected, and the row after it takes
  // the instance off air again.
  for (const auto& l : links) {
    encoder.SetOptions(l.options);
    // Connects counts over the whole test, so only the difference made by this row can be judged.
    const int before = connection->Connects;
    l.act();
    // Settled twice because one reaction can set off another: a connect switches on air, and that
    // change is broadcast and comes back to the encoder. A loop would show up as further connects.
    // An on-air value that is already set is not broadcast again, which ends the echo.
    world.Settle();
    world.Settle();
    EXPECT_EQ(encoder.GetState(), l.connected ? esConnected : esDisconnected);
    EXPECT_EQ(world.Instance->GetOnAir(), l.onAir);
    EXPECT_LE(connection->Connects, before + 1) << "connected once";
  }
}

TEST(StreamingEncoder, OnlyAChangedDeviceIsRebuilt) {
  TStreamingWorld world;
  world.StartAudio();
  world.AddOutput("local");
  world.AddInput("mic", 2000);
  world.StartStreaming();
  TBassStreamingEncoder& encoder = world.Encoder();
  // The handle is kept next to the counter: a graph that was torn down and built again would
  // normally get a new handle, even if the counter had missed it.
  const DWORD split = encoder.GetPlaybackChannel();
  int rebuilds = encoder.GetRebuildCount();
  world.Assign(kPlayback, "Default", "NOAUDIO");  // changes nothing the encoder uses
  // Resolves the assignments once more, although nothing has changed, and this must leave the
  // running output alone too.
  world.Devices().UpdateDevices();
  world.Settle();
  EXPECT_EQ(encoder.GetRebuildCount(), rebuilds);
  EXPECT_EQ(encoder.GetPlaybackChannel(), split);
  const struct {
    TAudioDeviceType type;
    const char* node;
    const char* device;
  } changes[] = {{kPlayback, "Encoder", "TEST:local"}, {kRecording, "Encoder_Mic", "TEST:mic"}};
  for (const auto& c : changes) {
    world.Assign(c.type, c.node, c.device);
    // Exactly one rebuild per assignment. The expected count grows with each row, so a superfluous
    // rebuild fails at once.
    EXPECT_EQ(encoder.GetRebuildCount(), ++rebuilds) << c.node;
  }
  EXPECT_TRUE(encoder.GetMicInputSource());
}

// Three ways to close a loop: the local output playing into the encoder's own player device, and
// each input recording one of the encoder's master signals. All of them fall back to NOAUDIO, and
// the inputs then get no source at all.
TEST(StreamingEncoder, AssignmentsThatFeedTheEncoderIntoItselfAreRefused) {
  TStreamingWorld world({{"devices.ini", "[Playback]\r\nEncoder=Encoder\r\n"
                                         "[Recording]\r\nEncoder_Mic=Encoder_Master\r\nEncoder_Line=Encoder_MasterPreDSP\r\n"}});
  world.Start();
  TBassStreamingEncoder& encoder = world.Encoder();
  IAudioDeviceConfig& devices = world.Devices();
  EXPECT_EQ(test::IDOf(devices.GetPlaybackDevice("Encoder")), "NOAUDIO");
  EXPECT_EQ(test::IDOf(devices.GetRecordDevice("Encoder_Mic")), "NOAUDIO");
  EXPECT_EQ(test::IDOf(devices.GetRecordDevice("Encoder_Line")), "NOAUDIO");
  EXPECT_FALSE(encoder.GetMicInputSource());
  EXPECT_FALSE(encoder.GetLineInputSource());
  // The assignments are resolved a second time, which must not log the refusals again.
  devices.UpdateDevices();
  world.Settle();
  std::vector<std::string> warnings;
  for (const std::string& w : world.Instance->LogTexts(lcWarning))
    if (w.find("cannot be assigned") != std::string::npos) warnings.push_back(w);
  // The matcher fixes the number of warnings at three as well as their texts, so a repeated one
  // fails the test.
  EXPECT_THAT(warnings, ::testing::UnorderedElementsAre(
                            "The audio device \"Encoder\" cannot be assigned to Encoder: it would feed itself; "
                            "\"NOAUDIO\" is used instead",
                            ::testing::HasSubstr("\"Encoder_Master\" cannot be assigned to Encoder_Mic"),
                            ::testing::HasSubstr("\"Encoder_MasterPreDSP\" cannot be assigned to Encoder_Line")))
      << "one warning each, however often the assignment is resolved";
  // The refused devices do exist, so they must not also be reported as missing.
  EXPECT_THAT(world.Instance->LogTexts(lcWarning), ::testing::Not(::testing::Contains(::testing::HasSubstr("missing"))));
}

TEST(StreamingEncoder, FailingDevicesAreLoggedAndRetriedAtTheNextChange) {
  TStreamingWorld world({{"devices.ini", "[Playback]\r\nEncoder=TEST:bad\r\n[Recording]\r\nEncoder_Mic=TEST:badmic\r\n"}});
  world.StartAudio();
  // The card refuses to open as long as OpenError holds a text. Clearing it further down is how
  // the device becomes usable again.
  auto card = MakeRef<test::TOfflineOutput>(world.Data(), 2);
  card->OpenError = "BASS_Init: the device is busy";
  world.AddOutput("bad", TRef<IAudioDeviceAccess>(card.Get()));
  // With an error text, the input access throws from AcquireDevice, so recording fails at the
  // moment the device is opened and not when it is assigned.
  world.AddInput("badmic", 2000, "BASS_RecordInit: no such device");
  world.StartStreaming();
  TBassStreamingEncoder& encoder = world.Encoder();
  world.Command("ENCODER MIC ON");
  EXPECT_TRUE(world.Instance->Logged(lcError, "Error starting encoder output on TEST:bad: BASS_Init: the device is busy"));
  EXPECT_TRUE(world.Instance->Logged(lcError, "Unable to start recording on TEST:badmic: "));
  EXPECT_TRUE(encoder.GetMicInputEnabled()) << "the switch keeps its value";
  EXPECT_FALSE(encoder.GetMicInputSource());
  // The silent device is the one the encoder falls back to. Its mixer channel is compared here and
  // again after the retry, to tell which device the output really plays on.
  TRef<IBassMixPlaybackDevice> silent = Supports<IBassMixPlaybackDevice>(GetBassManager(world.Data())->GetNoPlaybackDevice());
  EXPECT_EQ(encoder.GetPlaybackMixer()->GetChannel(), Supports<TBassMixerPlaybackDevice>(silent)->GetMixerChannel())
      << "the output plays on the silent device";
  // The graph has to keep running on the silent device while the real one is out of order.
  world.Render(100);

  card->OpenError.clear();
  // The encoder does not use the Default node, and on a healthy output this same assignment
  // rebuilds nothing. Here it is enough, because an output that failed to open is tried again at
  // each change.
  world.Assign(kPlayback, "Default", "NOAUDIO");  // any change of the assignment
  EXPECT_NE(encoder.GetPlaybackMixer()->GetChannel(), Supports<TBassMixerPlaybackDevice>(silent)->GetMixerChannel());
  EXPECT_EQ(encoder.GetPlaybackMixer()->GetChannel(),
            Supports<TBassMixerPlaybackDevice>(FindAudioDevice(*world.Instance->GetPlaybackDevices(), "TEST:bad"))
                ->GetMixerChannel());
}

TEST(StreamingEncoder, BadSettingsWarnAndTakeTheDefaults) {
  // The refused counts 0 and 9 lie just outside the range, and 8 is still taken. In the last row
  // the rate is bad and the channel count good: only the bad setting falls back to its default.
  const struct {
    const char* general;
    int rate, channels;
    const char* warning;  // "" for none
  } cases[] = {
      {"", 44100, 2, ""},
      {"SampleRate=48000\r\nChannelCount=1", 48000, 1, ""},
      {"ChannelCount=two", 44100, 2, "ChannelCount=two"},
      {"ChannelCount=0", 44100, 2, "ChannelCount=0"},
      {"ChannelCount=9", 44100, 2, "ChannelCount=9"},
      {"SampleRate=7999", 44100, 2, "SampleRate=7999"},
      {"SampleRate=192001\r\nChannelCount=8", 44100, 8, "SampleRate=192001"},
  };
  for (const auto& c : cases) {
    // A fresh world for each row, so that a warning logged by one row cannot be found by the next.
    TStreamingWorld world({{"encoder.ini", std::string("[General]\r\n") + c.general + "\r\n"}});
    world.Start();
    EXPECT_EQ(world.Encoder().GetSamplerate(), c.rate) << c.general;
    EXPECT_EQ(world.Encoder().GetEffectiveChannelCount(), c.channels) << c.general;
    BASS_CHANNELINFO info;
    // The mixer itself is asked too, since the getters could report a value that the graph was not
    // built with.
    ASSERT_TRUE(BASS_ChannelGetInfo(world.Mixer(smMaster), &info));
    EXPECT_EQ(info.freq, DWORD(c.rate));
    EXPECT_EQ(info.chans, DWORD(c.channels));
    const bool warned = world.Instance->Logged(lcWarning, "Encoder setting ");
    // Checked in both directions: a bad value must warn, and a good one must stay quiet.
    EXPECT_EQ(warned, *c.warning != 0) << c.general;
    if (*c.warning) {
      EXPECT_TRUE(world.Instance->Logged(lcWarning, c.warning)) << c.general;
    }
  }
}

TEST(StreamingEncoder, AnUnknownKindAndAGapInTheNumbersAreLoggedAndTheOthersRun) {
  // Section 0 has an unknown type and is skipped without ending the search. Section 2 is missing,
  // which does end it, so 3 and 12 are not read. Connection1DSPPlugin0 begins like a connection's
  // name but belongs to connection 1 and must not be taken for a gap.
  TStreamingWorld world({{"encoder.ini", "[Connection0]\r\nType=Bogus\r\n"
                                         "[Connection1]\r\nType=TestConnection\r\nCustomCaption=B\r\n"
                                         "[Connection3]\r\nType=TestConnection\r\nCustomCaption=D\r\n"
                                         "[Connection12]\r\nType=TestConnection\r\n"
                                         "[Connection1DSPPlugin0]\r\nType=TestGain\r\n"}});
  world.Start();
  EXPECT_TRUE(world.Instance->Logged(lcError, "Error creating object Bogus: "));
  ASSERT_EQ(world.Encoder().GetConnections()->GetCount(), 1);
  // The list holds only the connections that could be created, so index 0 is the one from section
  // Connection1.
  EXPECT_EQ(world.Connection(0)->GetCaption(), "B");
  int warnings = 0;
  // Only the first section behind the gap is reported. Connection12 gets no warning of its own,
  // which the count of one below makes sure of.
  for (const std::string& text : world.Instance->LogTexts(lcWarning))
    if (text.find("encoder.ini") != std::string::npos) {
      ++warnings;
      EXPECT_EQ(text, "Section \"Connection3\" of encoder.ini is not read: connections are numbered from 0 without "
                      "gaps, and \"Connection2\" is missing");
    }
  EXPECT_EQ(warnings, 1);

  // The connection that was read runs with the graph.
  world.Play("Encoder", world.Tone(440));
  TCapture tap;
  BASS_ChannelSetDSP(world.Connection(0)->GetDownmixChannel(), &TCapture::Proc, &tap, INT_MIN);
  world.Render(500);
  const std::vector<float> heard = Tail(tap.Take(), 2, kMeasureFrames);
  ASSERT_EQ(heard.size(), kMeasureFrames * 2);
  EXPECT_NEAR(Amplitude(heard, 2, 0, 440), 0.5, 0.02);
}

TEST(StreamingModule, DevicesFollowTheRegionsAndGoWithTheModule) {
  TStreamingWorld world({{"Tarvok.ini", "[Regions]\r\nItem1=North\r\nItem2=South\r\n"},
                         {"encoder.ini", "[General]\r\nChannelCount=1\r\n[Options]\r\nNoDSPDevice=on\r\n"}});
  world.Start();
  // Lists only the encoder's own devices, in list order. NOAUDIO and others would otherwise make
  // the exact comparisons depend on what else is registered.
  auto devices = [&](IAudioDeviceList& iList) {
    std::vector<std::string> lines;
    for (int i = 0; i < iList.GetCount(); ++i) {
      TRef<IAudioDevice> d = iList.GetAudioDevice(i);
      if (d->GetDeviceClass() == kEncoderDeviceClass) lines.push_back(d->GetID() + " | " + d->GetDisplayName());
    }
    return lines;
  };
  // ElementsAre fixes the order as well: first the normal devices by region, then the DSP bypass
  // ones. The main region has no suffix in its ID, and assignments store these IDs.
  EXPECT_THAT(devices(*world.Instance->GetPlaybackDevices()),
              ::testing::ElementsAre("Encoder | Encoder", "Encoder_Region1 | Encoder - North",
                                     "Encoder_Region2 | Encoder - South", "Encoder_NoDSP | Encoder (DSP bypass)",
                                     "Encoder_NoDSP_Region1 | Encoder - North (DSP bypass)",
                                     "Encoder_NoDSP_Region2 | Encoder - South (DSP bypass)"));
  EXPECT_THAT(devices(*world.Instance->GetRecordDevices()),
              ::testing::ElementsAre("Encoder_Master | Encoder - Master signal",
                                     "Encoder_MasterPreDSP | Encoder - Master signal, pre-DSP"));
  TRef<IAudioDevice> region2 = FindAudioDevice(*world.Instance->GetPlaybackDevices(), "Encoder_Region2");
  EXPECT_TRUE(Supports<IBassEncoderPlaybackDevice>(region2));
  EXPECT_EQ(test::IDOf(world.Devices().GetDefaultDevice(kPlayback)), "NOAUDIO") << "never the system default";
  EXPECT_EQ(test::IDOf(world.Devices().GetDefaultDevice(kRecording)), "NOAUDIO");
  TRef<IRecordDevice> master = Supports<IRecordDevice>(FindAudioDevice(*world.Instance->GetRecordDevices(), "Encoder_Master"));
  // One channel, as ChannelCount says, although the graph carries three regions.
  EXPECT_EQ(master->GetChannelCount(), 1);

  // The master as an input: a recorder's stream reads what the graph made, here a mono tone.
  world.Play("Encoder", world.Tone(440));
  world.Render(200);
  TRef<IBassRecordDevice> input = Supports<IBassRecordDevice>(master);
  // The stream is created on a running graph, and the 300 ms rendered next are more than the 100
  // ms read below, so the read does not run short.
  const HSTREAM stream = input->CreateClientStream(0);
  world.Render(300);
  std::vector<float> got(4410);
  // BASS counts in bytes: 4410 mono floats are 17640 bytes. An error comes back as 0xFFFFFFFF and
  // has to be ruled out before the result is used as a size.
  const DWORD bytes = BASS_ChannelGetData(stream, got.data(), DWORD(got.size() * 4));
  ASSERT_NE(bytes, 0xFFFFFFFFu);
  got.resize(bytes / 4);
  EXPECT_GE(got.size(), 4410u) << "a slave stream reads what the graph has made";
  EXPECT_GT(Amplitude(got, 1, 0, 440), 0.3);
  input->FreeClientStream(stream);

  // Everything in the test that could keep the encoder alive is let go first. A single source or
  // device left over would hold the encoder, and its graph would outlast the module.
  world.Sources.clear();
  region2 = nullptr;
  master = nullptr;
  input = nullptr;
  // The handle has to be fetched now, as Mixer() goes through the encoder, which is gone after
  // Finalize.
  const DWORD graph = world.Mixer(smMaster);
  world.Streaming->Finalize();
  // A source's message handler holds the source for its run, so the last reference to a device, and
  // through it to the encoder, may drop on the dispatch thread a moment after the module let go.
  BASS_CHANNELINFO info;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // BASS_ChannelGetInfo fails once the handle has been freed, which makes it a probe for the end
  // of the graph. The deadline turns a leaked reference into a failed test instead of a hang.
  while (BASS_ChannelGetInfo(graph, &info) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(BASS_ChannelGetInfo(graph, &info)) << "the encoder went, and its graph with it";
  EXPECT_TRUE(devices(*world.Instance->GetPlaybackDevices()).empty());
  EXPECT_TRUE(devices(*world.Instance->GetRecordDevices()).empty());
  EXPECT_FALSE(world.Streaming->GetEncoder());
}

TEST(EncoderActions, AStoredListSwitchesTheEncoderAndNeedsTheModule) {
  TStreamingWorld world;
  world.Instance->GetFactory()->RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
  const std::string file = (world.Root / "encoder.qza").string();
  // These class names are the keys by which the list finds its actions. Note that the second
  // begins with Encode, not Encoder.
  test::WriteFile(file,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ActionList><Action Class=\"EncoderMicInputEnable\"/>"
                  "<Action Class=\"EncodeLocalOutputEnable\"/></ActionList>\r\n");
  // Run before the world is started, so there is no streaming module to find. The action must then
  // throw and not pass silently.
  TRef<TEncoderLocalOutputEnableAction> alone = MakeRef<TEncoderLocalOutputEnableAction>(world.Data());
  try {
    alone->Execute(0, 0);
    ADD_FAILURE() << "no streaming module";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "BassStreaming module not found.");
  }

  world.Start();
  // The local output is on by default and must be switched off first, or the list's effect on it
  // could not be seen. The microphone starts switched off.
  world.Encoder().SetLocalOutputEnabled(false);
  TRef<IActionList> list = CreateActionList(world.Data());
  list->LoadFromFile(file);
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItem(1)->GetCaption(), "Enable local output");
  // The switches are read right after this call, without a Settle, so the actions must have taken
  // effect by the time Execute returns.
  list->Execute(0, 0);
  EXPECT_TRUE(world.Encoder().GetLocalOutputEnabled());
  EXPECT_TRUE(world.Encoder().GetMicInputEnabled());
}

}  // namespace
}  // namespace tarvok
