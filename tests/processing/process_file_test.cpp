// Tests of the offline pass of file chains over a sox tone: the processed samples, the stages and
// their measuring pass, cancelling, and input that is no audio.
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/bass_tools.h"
#include "classes/text_functions.h"
#include "dsp_fixtures.h"
#include "platform/byte_stream.h"
#include "playlist/stream_file_data.h"
#include "processing/dsp_plugin_list.h"

namespace tarvok {
namespace {

using test::gDSPEvents;
using test::TDSPFixture;
using test::TTestGainPlugin;
using test::TTestMeasurePlugin;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// 20·log10(0.5): the gain that halves every sample.
constexpr double kHalfGainDB = -6.020599913279624;
// 240000 frames, the length of the tone that the fixture makes for 5 s.
constexpr int64_t kToneFrames = 5 * 48000;

// Counts the progress it is shown; raises EAbort at a position, or cancels there, when told to.
class TTestProgress : public TDummyProgressIndicator {
 public:
  // pmRaise throws out of SetPosition itself, while pmCancel calls Cancel() on the indicator, so
  // the two modes try two ways of ending a pass.
  enum TMode { pmNone, pmRaise, pmCancel };
  explicit TTestProgress(TMode iMode = pmNone) : fMode(iMode) {}
  void StartProgress() override { ++Starts; }
  void StopProgress() override { ++Stops; }
  void SetPosition(int64_t iPosition) override {
    // Noted before the throw, so that an aborted pass still shows how far it came.
    Last = iPosition;
    // The scale ends at 1000. Stopping from 300 on means that the pass is under way and has a
    // channel to free.
    if (iPosition < 300) return;
    if (fMode == pmRaise) throw EAbort();
    if (fMode == pmCancel) Cancel();
  }
  int Starts = 0;
  int Stops = 0;
  int64_t Last = -1;

 private:
  TMode fMode;
};

struct TProcessFileTest : TDSPFixture {
  TRef<TBassFileDSPPluginList> Chain = MakeRef<TBassFileDSPPluginList>(Data());
  TRef<IFileData> Tone = TRef<IFileData>(MakeRef<TLocalFileData>(test::MakeTone(Root, 5).string()).Get());

  void AddGain(double iDB, bool iEnabled = true) {
    Chain->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(Plugin<TTestGainPlugin>(iDB, iEnabled).Get())));
  }
  void AddMeasure(bool iEnabled = true) {
    Chain->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(Plugin<TTestMeasurePlugin>(0, iEnabled).Get())));
  }
  // The channels that the events name ("attach ... <channel> <priority>", "preprocess <channel> ...").
  static std::vector<DWORD> ChannelsOf(const std::vector<std::string>& iEvents) {
    // One entry for each event in the same order, so channels[i] belongs to events[i].
    std::vector<DWORD> channels;
    for (const std::string& e : iEvents) {
      std::istringstream in(e);
      std::string word, gain;
      DWORD channel = 0;
      in >> word >> gain;
      // The channel is the third word of an "attach" event but the second of a "preprocess" event,
      // where it has already been read into gain: "attach -6 5 0" gives 5, and "preprocess 7
      // 1920000" gives 7.
      if (word == "preprocess") channel = DWORD(std::stoul(gain));
      else in >> channel;
      channels.push_back(channel);
    }
    return channels;
  }
};

// The expected peak of 0.5 rests on a tone of full scale, halved by the gain. The output is read
// back by sox, independently of the audio layer.
TEST_F(TProcessFileTest, AGainHalvesTheSamplesAndKeepsTheLength) {
  AddGain(kHalfGainDB);
  TRef<TTestProgress> progress = MakeRef<TTestProgress>();
  TRef<IFileData> result = Chain->ProcessFile(Tone, TRef<IProgressIndicator>(progress.Get()));
  const std::filesystem::path wav = test::SaveAsWav(result, Root / "out.wav");
  EXPECT_NEAR(test::MaximumAmplitude(wav), 0.5, 1e-6);
  EXPECT_EQ(test::RunRequiredTool({"sox", "--i", "-s", wav.string()}), Format("%lld\n", (long long)kToneFrames));
  EXPECT_THAT(test::RunRequiredTool({"sox", "--i", "-e", wav.string()}), HasSubstr("Floating Point"));
  EXPECT_THAT(test::RunRequiredTool({"sox", "--i", "-b", wav.string()}), StartsWith("32"));
  // The last position shown is the end of the scale, and the indicator is started and stopped once
  // for the whole pass.
  EXPECT_EQ(progress->Last, 1000);
  EXPECT_EQ(progress->Starts, 1);
  EXPECT_EQ(progress->Stops, 1);
}

// The chain is gain, measure, gain. The measuring plugin has to see the finished output of what
// stands before it, so the chain is split there: the first gain makes one stage, the measuring
// plugin and the second gain the next.
TEST_F(TProcessFileTest, APluginThatMeasuresStartsAStageOfItsOwn) {
  struct Case {
    const char* What;
    bool MeasureEnabled;
    int Preprocesses;
  };
  for (const Case& c : {Case{"enabled: it measures the first stage's output", true, 1},
                        Case{"disabled: its stage runs without the measuring pass", false, 0}}) {
    SCOPED_TRACE(c.What);
    Chain->Clear();
    AddGain(-6.0);
    AddMeasure(c.MeasureEnabled);
    AddGain(kHalfGainDB);
    // Drops what was logged before, so that the events counted below come from this pass alone.
    gDSPEvents.Take();
    TRef<IFileData> result = Chain->ProcessFile(Tone, nullptr);
    const std::vector<std::string> events = gDSPEvents.Take();
    const std::vector<DWORD> channels = ChannelsOf(events);
    // Enabled, the pass logs three attachments and one measuring pass; disabled, just the two
    // gains. The indexes below rely on this count.
    ASSERT_EQ(events.size(), c.MeasureEnabled ? 4u : 2u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0], Format("attach -6 %u 0", channels[0])) << "the first stage: the gain over the input";
    if (c.MeasureEnabled) {
      // Float samples of the whole first result: frames × 2 channels × 4 bytes.
      EXPECT_EQ(events[1], Format("preprocess %u %lld", channels[1], (long long)(kToneFrames * 8)));
      // The channel that was measured is also the one processed, so it has to be back at its start
      // before the stage runs. The frame count at the end would come out short otherwise.
      EXPECT_EQ(events[2], Format("attach measure %u 0", channels[1]));
      // BASS calls DSPs of higher priority first, so -3 after 0 keeps the order of the chain
      // within the stage.
      EXPECT_EQ(events[3], Format("attach %g %u -3", kHalfGainDB, channels[1]));
    } else {
      // With the measuring plugin left out, the gain is the first of its stage and takes priority
      // 0.
      EXPECT_EQ(events[1], Format("attach %g %u 0", kHalfGainDB, channels[1]));
    }
    EXPECT_NE(channels[0], channels[1]) << "a stage of its own";
    const std::filesystem::path wav = test::SaveAsWav(result, Root / "out.wav");
    // Both gains apply: 0.5 × 0.501 is about 0.251.
    EXPECT_NEAR(test::MaximumAmplitude(wav), 0.5 * DBToGain(-6.0f), 1e-6);
    EXPECT_EQ(test::RunRequiredTool({"sox", "--i", "-s", wav.string()}), Format("%lld\n", (long long)kToneFrames))
        << "the measuring pass does not cost the stage its start";
  }
}

TEST_F(TProcessFileTest, WithNothingEnabledTheInputComesBack) {
  AddGain(-6, false);
  AddMeasure(false);
  // Pointers are compared: the caller gets the very object it passed in, not a decoded copy.
  EXPECT_EQ(Chain->ProcessFile(Tone, nullptr).Get(), Tone.Get());
  Chain->Clear();
  EXPECT_EQ(Chain->ProcessFile(Tone, nullptr).Get(), Tone.Get()) << "an empty chain";
}

TEST_F(TProcessFileTest, ACancelRaisesTheAbortAndLeavesNoChannel) {
  for (TTestProgress::TMode mode : {TTestProgress::pmRaise, TTestProgress::pmCancel}) {
    SCOPED_TRACE(mode == TTestProgress::pmRaise ? "raised by the indicator" : "cancelled on the indicator");
    Chain->Clear();
    AddGain(-6);
    // The measuring plugin forces a second stage, so a pass that went on after the abort would log
    // more than the one attachment of the first gain.
    AddMeasure();
    AddGain(-3);
    gDSPEvents.Take();
    TRef<TTestProgress> progress = MakeRef<TTestProgress>(mode);
    EXPECT_THROW(Chain->ProcessFile(Tone, TRef<IProgressIndicator>(progress.Get())), EAbort);
    const std::vector<std::string> events = gDSPEvents.Take();
    ASSERT_EQ(events.size(), 1u) << "the second stage never starts: " << ::testing::PrintToString(events);
    BASS_CHANNELINFO info{};
    // BASS knows no information for a handle that has been freed, so the failing call shows that
    // the first stage's channel is gone.
    EXPECT_FALSE(BASS_ChannelGetInfo(ChannelsOf(events)[0], &info)) << "the channel is freed";
    // Holds on the way out through the exception too: each start has its stop.
    EXPECT_EQ(progress->Starts, progress->Stops) << "the progress is stopped";
    EXPECT_LT(progress->Last, 1000);
  }
}

TEST_F(TProcessFileTest, InputThatIsNoAudioRaisesTheAudioError) {
  AddGain(-6);
  auto text = std::make_unique<TMemoryStream>();
  const std::string words(100000, 'x');
  text->Append(words.data(), words.size());
  // The stream's ownership passes to the file data, and text is null from here on.
  TRef<IFileData> notAudio = TRef<IFileData>(MakeRef<TStreamFileData>(std::move(text)).Get());
  try {
    Chain->ProcessFile(notAudio, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const EBassAudio& e) {
    // The message starts with the name of the BASS call that failed, here the opening of the
    // stream.
    EXPECT_THAT(e.what(), StartsWith("BASS_StreamCreateFileUser: "));
  }
  // The input is refused before a plugin is attached, although the chain has an enabled gain.
  EXPECT_THAT(gDSPEvents.Take(), IsEmpty());
}

}  // namespace
}  // namespace tarvok
