// Tests of voice tracking without a window: the module's settings, devices, counter and "NOVT "
// lines; the volume commands, the fader, the simplification of rides and the live waveform; and the
// recorder on the silent output and input: construction, recording with B's start from the audio
// clock, A's fade and stop, the take and its data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "peak_fixtures.h"
#include "playlist/infinite_silence.h"
#include "processing/vt_recording.h"
#include "support/execute_recorder.h"
#include "vt_fixtures.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using test::TVTWorld;

// ---- the module ----------------------------------------------------------------------------------

TEST(VTModule, DefaultsCommandsAndTheFourDevices) {
  // The world is built without the audio module and with no stored settings, so the values below
  // are the module's own defaults.
  TVTWorld world({}, false);
  TVTModule& module = *world.Module;
  EXPECT_EQ(module.GetID(), "VT");
  EXPECT_EQ(module.GetDescription(), "Voice Tracking");
  EXPECT_EQ(module.GetOptions(), (TVTOptions{vtoShowTitle, vtoAdjustPlayerVolume}));
  EXPECT_EQ(module.GetOutputFolder(), (world.Root / "VoiceTracks").string());
  EXPECT_EQ(module.GetProgressBarOptions(), (TProgressBarOptions{pboEnabled, pboRamp, pboSplit}));
  ASSERT_TRUE(module.GetFileEncoderSettings());
  EXPECT_EQ(module.GetFileEncoderSettings()->GetExtension(), "wav");
  EXPECT_EQ(module.GetDefaultEffects()->GetCount(), 0);
  const TRef<IStrings> commands = module.GetCommandList();
  // The count and the spot checks at 0, 11 and 14 fix the order of the list as well as its
  // content; inserting a command in the middle shifts the later indices and fails here.
  ASSERT_EQ(commands->GetCount(), 15);
  EXPECT_EQ(commands->GetItem(0), "VT PLAYER A START");
  EXPECT_EQ(commands->GetItem(11), "VT OPEN");
  EXPECT_EQ(commands->GetItem(14), "VT EDIT");

  std::vector<std::string> nodes;
  const TRef<IAudioDeviceConfig> devices = world.Instance->GetDeviceConfig();
  for (int i = 0; i < devices->GetNodeCount(); ++i) {
    const TAudioDeviceNodeInfo node = devices->GetNode(i);
    // Searching backwards from position 0 can match only at the start of the string, so this keeps
    // the nodes whose ID begins with "VT_" and skips those of the rest of the program.
    if (node.ID.rfind("VT_", 0) != 0) continue;
    nodes.push_back(std::string(node.DeviceType == TAudioDeviceType::adtRecording ? "rec " : "play ") + node.ID + " " +
                    node.DefaultID + " " + node.ReadablePath);
  }
  // "VT_Mic" appears twice, as the recording input and as the playback monitor. The ID alone
  // doesn't tell them apart, which is why each line is prefixed with the device type. The order of
  // the nodes is checked too.
  EXPECT_THAT(nodes, ElementsAre("play VT_PlayerA Default Voice Tracking\\Player A",
                                 "play VT_PlayerB Default Voice Tracking\\Player B",
                                 "rec VT_Mic Default Voice Tracking\\Mic Input",
                                 "play VT_Mic Default Voice Tracking\\Mic Monitor"));
  // The module must also be found through its interface. The cast picks the IVTModule base, so
  // both sides are pointers of the same type to the same object.
  EXPECT_EQ(FindModule<IVTModule>(TRef<ITarvokInstance>(world.Instance.Get()), false).Get(),
            static_cast<IVTModule*>(world.Module.Get()));
}

// Both folder names resolve to the root of the instance, with the backslash turned into a real
// path separator; a path without such a name comes back as it was stored.
TEST(VTModule, StoredSettingsAndBothNamesOfTheDataFolder) {
  struct TCase {
    std::string Stored, Expected;
  };
  // A directory outside the world's root, so that a result wrongly placed under the root would
  // differ from the stored path.
  const test::TempDir elsewhere;
  for (const TCase& c : {TCase{"$DATAFOLDER\\Tracks", "Tracks"}, TCase{"$ROOTFOLDER\\Old", "Old"},
                         TCase{elsewhere.Path().string(), ""}}) {
    // The options are overridden in both directions: ShowTitle is on by default and switched off,
    // AutoFadeOutPlayerA is off by default and switched on. Nothing is stored for the player
    // volume option, which must keep its default.
    TVTWorld world({{"Output", "Folder", c.Stored},
                    {"Options", "ShowTitle", "off"},
                    {"Options", "AutoFadeOutPlayerA", "on"},
                    {"ProgressBar", "NearestRamp", "on"},
                    {"ProgressBar", "AutoHide", "on"}},
                   false);
    EXPECT_EQ(world.Module->GetOutputFolder(),
              c.Expected.empty() ? c.Stored : (world.Root / c.Expected).string())
        << c.Stored;
    EXPECT_EQ(world.Module->GetOptions(), (TVTOptions{vtoAdjustPlayerVolume, vtoAutoFadeOutPlayerA}));
    // AutoHide is no member the module keeps.
    EXPECT_EQ(world.Module->GetProgressBarOptions(), (TProgressBarOptions{pboEnabled, pboRamp, pboSplit, pboNearestRamp}));
  }
}

TEST(VTModule, StartAndStopArePostedOnlyWhenTheCountLeavesOrReachesZero) {
  TVTWorld world({}, false);
  // Created before the first VTStarted, so that no notification is missed.
  test::TNotificationCount seen(*world.Instance->GetMessageDispatcher(), *world.Module);
  TVTModule& module = *world.Module;
  EXPECT_FALSE(module.IsStarted());
  // The count runs 0, 1, 2, 1, 0, stays at 0 for the surplus stop, then goes to 1. Only 0 to 1
  // posts VT_START, which happens twice, and only 1 to 0 posts VT_STOP, which happens once.
  module.VTStarted();
  module.VTStarted();
  EXPECT_TRUE(module.IsStarted());
  module.VTStopped();
  EXPECT_TRUE(module.IsStarted());
  module.VTStopped();
  EXPECT_FALSE(module.IsStarted());
  // A stop too many neither goes below zero nor posts.
  module.VTStopped();
  // This start also proves that the surplus stop was dropped: from a count of -1 it would only
  // reach 0, and IsStarted would be false at the end.
  module.VTStarted();
  // The notifications travel through the dispatcher, so they are counted only after it has come to
  // rest.
  world.Settle();
  EXPECT_EQ(seen.Of("VT_START"), 2);
  EXPECT_EQ(seen.Of("VT_STOP"), 1);
  EXPECT_TRUE(module.IsStarted());
}

TEST(VTModule, NoVTLinesRunOnlyWhileNoRecorderIsOpen) {
  TVTWorld world({}, false);
  test::TExecuteRecorder executed(*world.Instance);
  const TRef<IRemoteController> remotes = world.Instance->GetRemoteController();
  remotes->ExecuteCommand("NOVT PLAYER 1-1 START");
  // Settled twice because one line leads to another: the first round handles the "NOVT " line, and
  // the command it issues without the prefix gets a round of its own.
  world.Settle();
  world.Settle();
  // The recorder sees the original line as well as the stripped one. Their order is left open.
  EXPECT_THAT(executed.Take(), ::testing::UnorderedElementsAre("NOVT PLAYER 1-1 START", "PLAYER 1-1 START"));
  // An open recorder is imitated by raising the module's count; no TVTRecorder is needed for the
  // check.
  world.Module->VTStarted();
  remotes->ExecuteCommand("NOVT PLAYER 1-1 START");
  remotes->ExecuteCommand("NOVT");
  world.Settle();
  world.Settle();
  // Both lines still pass through the dispatcher as they are, but no stripped command follows. A
  // bare "NOVT" has nothing to pass on and is harmless.
  EXPECT_THAT(executed.Take(), ElementsAre("NOVT PLAYER 1-1 START", "NOVT"));
}

// ---- volume, rides and the live waveform --------------------------------------------------------

TEST(VTVolume, CommandsGiveTheLevelOrAreIgnored) {
  struct TCase {
    const char* Line;
    bool Matches;
    TVTSlot Slot;
    float Level;
  };
  // A plain number is taken as decibels. A fraction is a fader position put through the fader
  // curve: 30/100 is 0.3 and gives -30 dB, 1/2 gives -20 dB. A decimal comma, a zero denominator,
  // an unknown player, a missing value and trailing text are all rejected.
  const TCase cases[] = {
      {"VT PLAYER A VOLUME -6", true, slotA, -6.0f},     {"VT PLAYER B VOLUME 2.5", true, slotB, 2.5f},
      {"VT PLAYER A VOLUME   -12.25", true, slotA, -12.25f}, {"VT PLAYER A VOLUME 30/100", true, slotA, -30.0f},
      {"VT PLAYER B VOLUME 1/2", true, slotB, -20.0f},   {"VT PLAYER B VOLUME 100/100", true, slotB, 0.0f},
      {"VT PLAYER A VOLUME -6,5", false, slotA, 0},      {"VT PLAYER A VOLUME 3/0", false, slotA, 0},
      {"VT PLAYER C VOLUME 1", false, slotA, 0},         {"VT PLAYER A VOLUME", false, slotA, 0},
      {"VT PLAYER A VOLUME 6 dB", false, slotA, 0},
  };
  for (const TCase& c : cases) {
    // Start values that the slot A cases do not expect, and a level no case expects, so that a
    // match which leaves its results unwritten is noticed.
    TVTSlot slot = slotB;
    float level = 99;
    ASSERT_EQ(ParseVTVolumeCommand(c.Line, slot, level), c.Matches) << c.Line;
    // For a rejected line only the return value counts; the slot and level in its table row are
    // fillers.
    if (!c.Matches) continue;
    EXPECT_EQ(slot, c.Slot) << c.Line;
    EXPECT_NEAR(level, c.Level, 1e-4) << c.Line;
  }
}

TEST(VTVolume, TheFaderCurveIsPiecewiseLinear) {
  // These points pin the segments of the curve. From 1.0 to 0.5 it falls 20 dB, so 0.75 lies
  // halfway at -10; from 0.15 to 0.03 it falls another 20 dB over a much shorter way. The bottom
  // of the fader is -200 dB.
  const std::pair<double, float> table[] = {{1.0, 0.0f}, {0.75, -10.0f}, {0.5, -20.0f}, {0.3, -30.0f},
                                            {0.15, -40.0f}, {0.03, -60.0f}, {0.0, -200.0f}};
  for (const auto& [position, db] : table) {
    float level = 1;
    // The fader works in whole steps, here 1000. Rounding keeps a product that lands just under a
    // whole number from being cut to the step below.
    ASSERT_TRUE(VTFaderLevel(int64_t(std::lround(position * 1000)), 1000, level));
    EXPECT_NEAR(level, db, 1e-3) << position;
    // DBToScale is the inverse of the curve, so a level set by command puts the fader back at the
    // position that would give it.
    EXPECT_NEAR(DBToScale(db), position, 1e-4) << db;
  }
}

TEST(VTEnvelope, SimplificationRemovesPointsEqualToBothNeighbours) {
  struct TCase {
    std::vector<float> In, Out;
  };
  // The results fit a rule where a missing neighbour counts as 0 dB. In -3 -3 -3 0 0 0 the middle
  // -3 goes, the first 0 stays because it follows a -3, and the last two zeros go. For the same
  // reason an envelope of nothing but zeros ends up empty, while -6 -6 -6 keeps both ends.
  const TCase cases[] = {
      {{0, 0, 0, 0}, {}},
      {{-6, -6, -6}, {-6, -6}},
      {{0, -6, -6, -6, 0}, {0, -6, -6, 0}},
      {{-3, -3, -3, 0, 0, 0}, {-3, -3, 0}},
      {{}, {}},
  };
  TRef<test::TTestInstance> instance = MakeRef<test::TTestInstance>();
  for (const TCase& c : cases) {
    TRef<TEnvelope> envelope = MakeRef<TEnvelope>(TRef<IInstanceData>(instance.Get()));
    // The index serves as the position, so the points stay in the order of the table.
    for (size_t i = 0; i < c.In.size(); ++i) envelope->AddPoint(double(i), c.In[i], "VT_END");
    SimplifyVTEnvelope(*envelope);
    std::vector<float> left;
    for (int i = 0; i < envelope->GetCount(); ++i) left.push_back(envelope->GetItem(i)->GetValue());
    EXPECT_EQ(left, c.Out) << ::testing::PrintToString(c.In);
  }
}

TEST(VTLivePeaks, NegativeSignalsShowTheirLevelInBothFormats) {
  TVTLivePeaks peaks;
  // 100 columns over 10 s of mono at 100 Hz: 10 samples a column.
  peaks.Resize(100, 100, 1, sfFloat);
  // 25 samples fill two columns of 10; the remaining 5 belong to an unfinished column, which
  // Values does not show.
  std::vector<float> floats(25, -0.5f);
  // The length is given in bytes, as for a stream callback, hence 4 per float here and 2 per
  // 16-bit sample below.
  peaks.HandleStreamData(floats.data(), int32_t(floats.size() * 4));
  EXPECT_THAT(peaks.Values(), ElementsAre(0.5f, 0.5f));
  // Resizing also changes the format and drops the finished columns: the 20 samples that follow
  // give two values, not four.
  peaks.Resize(100, 100, 1, sf16bit);
  std::vector<int16_t> ints(20, -16384);
  // One positive sample of 0.25 among values of -0.5. A peak taken as the largest signed value
  // would give 0.25 for this column; the magnitude, 16384 / 32768, gives 0.5.
  ints[3] = 8192;
  peaks.HandleStreamData(ints.data(), int32_t(ints.size() * 2));
  EXPECT_THAT(peaks.Values(), ElementsAre(0.5f, 0.5f));
}

TEST(VTLivePeaks, TheNewestValuesStayAtTheRightEnd) {
  TVTLivePeaks peaks;
  // 4 columns over 10 s of mono at 1 Hz: 2 samples a column, peaks 1, 2, 3 ... by column.
  peaks.Resize(4, 1, 1, sfFloat);
  // Takes the samples by value because HandleStreamData wants a pointer to a buffer, which a
  // braced list doesn't offer.
  auto feed = [&](std::vector<float> iSamples) {
    peaks.HandleStreamData(iSamples.data(), int32_t(iSamples.size() * 4));
  };
  feed({0.1f, 0.1f, 0.2f, 0.2f, 0.3f});  // two columns and half of the third
  EXPECT_THAT(peaks.Values(), ElementsAre(0.1f, 0.2f));
  // The first sample completes the half column left by the previous call, so a column may span two
  // blocks. Five columns are now finished and there is room for four, so 0.1 drops out.
  feed({0.3f, 0.4f, 0.4f, 0.5f, 0.5f});  // three more: the oldest moves out
  EXPECT_THAT(peaks.Values(), ElementsAre(0.2f, 0.3f, 0.4f, 0.5f));
  std::vector<float> many;
  // Two equal samples for each value from 0.06 to 0.20 make 15 full columns in a single block,
  // which must not run past the four that are kept.
  for (int i = 6; i <= 20; ++i) many.insert(many.end(), {i / 100.0f, i / 100.0f});
  feed(many);  // more than the columns at once: the last four
  EXPECT_THAT(peaks.Values(), ElementsAre(0.17f, 0.18f, 0.19f, 0.20f));
  // A new width empties the waveform at once; the old columns are not stretched to fit, as each of
  // them stood for a different length of time.
  peaks.Resize(8, 1, 1, sfFloat);
  EXPECT_TRUE(peaks.Values().empty());
  EXPECT_EQ(peaks.Columns(), 8);
}

// Under the tsan preset this shows whether the recording thread and the resizing share state unlocked.
TEST(VTLivePeaks, ResizingWhileTheRecordingThreadRunsIsSafe) {
  TVTLivePeaks peaks;
  // At 300 columns a column covers 1600 frames, more than the 960 of one block below, so
  // unfinished columns are carried between calls while Resize cuts in.
  peaks.Resize(300, 48000, 2, sfFloat);
  std::atomic<bool> stop{false};
  std::thread recording([&] {
    std::vector<float> block(1920, -0.25f);  // 20 ms of stereo at 48 kHz
    while (!stop) peaks.HandleStreamData(block.data(), int32_t(block.size() * 4));
  });
  for (int i = 0; i < 200; ++i) {
    // Widths run from 100 to 299, so the storage changes size on every pass while the other thread
    // is writing to it.
    peaks.Resize(100 + i % 400, 48000, 2, sfFloat);
    (void)peaks.Values();
  }
  stop = true;
  // Joined before the last look, so the values checked below can no longer change. The whole
  // signal is -0.25, so any other value would come from mixed-up state.
  recording.join();
  for (float v : peaks.Values()) EXPECT_FLOAT_EQ(v, 0.25f);
}

// ---- the recorder ------------------------------------------------------------------------------------

struct TRecorderTest : ::testing::Test {
  TVTWorld World;
  std::vector<std::string> Errors;
  // The hook writes into the fixture's Errors. A recorder is a local of the test body and is
  // destroyed before the fixture, so the captured pointer stays valid for its whole life.
  TVTRecorder::THooks Hooks() {
    TVTRecorder::THooks hooks;
    hooks.ShowError = [this](const std::string& iText) { Errors.push_back(iText); };
    return hooks;
  }
};

TEST_F(TRecorderTest, EarlierRidesAreRemovedAndAIsCuedBeforeItsEnd) {
  TRef<IPlaylistItem> a = World.Song("A", 30), b = World.Song("B", 30);
  // Each item gets one point with the tag that its slot clears and one that must survive: for A,
  // "VT_END" is cleared, for B "VT_BEGIN". A's "VT_BEGIN" point belongs to the transition before
  // it and must be left alone.
  a->GetVolumeEnvelope()->AddPoint(20, -6, "VT_END");
  a->GetVolumeEnvelope()->AddPoint(21, -3, "VT_BEGIN");
  b->GetVolumeEnvelope()->AddPoint(1, -6, "VT_BEGIN");
  b->GetVolumeEnvelope()->AddPoint(2, -3, "other");
  a->SetCuePosition(ptCueIn, 1);
  {
    // The inner scope ends the recorder's life before the check after it: destroying the recorder
    // lowers the module's count again.
    TVTRecorder recorder(World.Data(), a, b);
    recorder.Open(Hooks(), 0);
    EXPECT_TRUE(World.Module->IsStarted());
    ASSERT_TRUE(recorder.HasPlayer(slotA) && recorder.HasPlayer(slotB)) << ::testing::PrintToString(Errors);
    EXPECT_EQ(recorder.Slot(slotA).Item->GetVolumeEnvelope()->GetCount(), 1);
    EXPECT_EQ(recorder.Slot(slotA).Item->GetVolumeEnvelope()->GetItem(0)->GetTag(), "VT_BEGIN");
    EXPECT_EQ(recorder.Slot(slotB).Item->GetVolumeEnvelope()->GetCount(), 1);
    EXPECT_EQ(recorder.Slot(slotB).Item->GetVolumeEnvelope()->GetItem(0)->GetTag(), "other");
    // The given items keep theirs.
    EXPECT_EQ(a->GetVolumeEnvelope()->GetCount(), 2);
    // 30 s less the preroll of 10 s is 20 s, which lies after the cue-in at 1 s and is therefore
    // used.
    EXPECT_NEAR(recorder.Slot(slotA).SourceControl->GetPosition(), 20.0, 0.01);
    EXPECT_NEAR(recorder.Slot(slotB).SourceControl->GetPosition(), 0.0, 0.01);
    EXPECT_EQ(recorder.Slot(slotA).SourceControl->GetObjectClassID(), "VTPlayerSourceControl");
  }
  EXPECT_FALSE(World.Module->IsStarted());
  // A short item: cued at its cue-in.
  TRef<IPlaylistItem> shortA = World.Song("S", 8);
  // 8 s less 10 s would lie before the item, so the cue-in at 1.5 s is the limit.
  shortA->SetCuePosition(ptCueIn, 1.5);
  TVTRecorder recorder(World.Data(), shortA, nullptr);
  recorder.Open(Hooks(), 0);
  EXPECT_NEAR(recorder.Slot(slotA).SourceControl->GetPosition(), 1.5, 0.01);
  EXPECT_FALSE(recorder.HasPlayer(slotB));
}

TEST_F(TRecorderTest, ARecordingTakesBsStartAndAsFadeAndStopFromTheCapturedFrames) {
  TRef<IPlaylistItem> a = World.Song("A", 30), b = World.Song("B", 30);
  TVTRecorder recorder(World.Data(), a, b);
  recorder.Open(Hooks(), 0);
  ASSERT_TRUE(recorder.RecordDeviceAcquired()) << ::testing::PrintToString(Errors);
  EXPECT_TRUE(Errors.empty()) << ::testing::PrintToString(Errors);
  recorder.ExecuteCommand("VT RECORD START");
  ASSERT_TRUE(recorder.IsRecording());
  EXPECT_TRUE(recorder.IsRecordingWithPlayback());
  EXPECT_TRUE(recorder.IsPlaying(slotA));
  const double startPos = recorder.RecordStartPos();
  EXPECT_NEAR(startPos, 20.0, 0.05);
  // Time is taken from the captured frames, not from a wall clock, so a slow machine only makes
  // the wait longer.
  ASSERT_TRUE(test::WaitFor([&] { return recorder.RecordedSeconds() >= 1.2; }));
  recorder.ExecuteCommand("VT PLAYER B START");
  const int64_t bFrame = recorder.BStartFrame();
  EXPECT_GT(bFrame, 0);
  EXPECT_TRUE(recorder.IsPlaying(slotB));
  // Lets the capture move on by 4410 frames, 0.1 s at 44.1 kHz. Otherwise a repeated start that
  // was wrongly accepted could store the same frame and go unnoticed.
  ASSERT_TRUE(test::WaitFor([&] { return recorder.CapturedFrames() > bFrame + 4410; }));
  recorder.ExecuteCommand("VT PLAYER B START");
  EXPECT_EQ(recorder.BStartFrame(), bFrame);
  recorder.ExecuteCommand("VT PLAYER A FADEOUT");
  const int64_t fadeFrame = recorder.FadeOutFrame();
  recorder.ExecuteCommand("VT PLAYER A FADEOUT");  // fading now: nothing
  EXPECT_EQ(recorder.FadeOutFrame(), fadeFrame);
  ASSERT_TRUE(test::WaitFor([&] { return recorder.CapturedFrames() > fadeFrame + 4410; }));
  recorder.ExecuteCommand("VT PLAYER A STOP");
  const int64_t stopFrame = recorder.StopFrame();
  EXPECT_GT(stopFrame, fadeFrame);
  ASSERT_TRUE(test::WaitFor([&] { return recorder.RecordedSeconds() >= 2.0; }));
  // Stopping the recording also stops B, which is still playing, and adds the take to the list.
  recorder.ExecuteCommand("VT RECORD STOP");
  EXPECT_FALSE(recorder.IsRecording());
  EXPECT_FALSE(recorder.IsPlaying(slotB));
  ASSERT_EQ(recorder.Takes().size(), 1u);
  const TVTTake& take = *recorder.Takes()[0];
  EXPECT_EQ(take.TakeNo, 1);
  ASSERT_TRUE(take.ItemA && take.ItemB && take.ItemMic);
  // To the sample: the captured frame over the input's rate.
  const double rate = recorder.RecordDevice()->GetSamplerate();
  // On the voice item, B's start counts from the beginning of the recording: frame 52920 at 44100
  // Hz would be 1.2 s.
  EXPECT_DOUBLE_EQ(take.ItemMic->GetCuePosition(ptStartNext), double(bFrame) / rate);
  // On A the same kind of cue marks where the voice begins, in A's own time. Fade and stop are
  // moved into that time by adding the start: frame 66150 at 44100 Hz with a start at 20 s gives
  // 21.5 s.
  EXPECT_DOUBLE_EQ(take.ItemA->GetCuePosition(ptStartNext), startPos);
  EXPECT_DOUBLE_EQ(take.ItemA->GetCuePosition(ptFadeOut), double(fadeFrame) / rate + startPos);
  EXPECT_DOUBLE_EQ(take.ItemA->GetCuePosition(ptCueOut), double(stopFrame) / rate + startPos);
  EXPECT_EQ(take.ItemMic->GetItemType(), pitVoice);
  EXPECT_EQ(take.ItemMic->GetTitle(), "Voice Track");
  EXPECT_THAT(take.ItemMic->GetFilename(), ::testing::MatchesRegex(R"(ram:VoiceTrack-\{[0-9A-F-]{36}\}\.wav)"));
  EXPECT_GE(take.ItemMic->GetDuration(), 2.0);
  // A is back where the recording began, ready for another take.
  EXPECT_NEAR(recorder.Slot(slotA).SourceControl->GetPosition(), startPos, 0.05);

  // The take's data has the input's format and length.
  const TRef<IFileData> data = take.ItemMic->GetRAMFileData();
  ASSERT_TRUE(data);
  std::string bytes(size_t(data->GetSize()), '\0');
  ASSERT_EQ(data->Read(0, bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  // The take exists only in memory; it is written out because sox reads it as a file.
  const std::filesystem::path file = World.Root / "take.wav";
  std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  const std::string info = test::RunRequiredTool({"sox", "--i", file.string()});
  EXPECT_THAT(info, ::testing::HasSubstr(Format("Channels       : %d", recorder.RecordDevice()->GetChannelCount())));
  EXPECT_THAT(info, ::testing::HasSubstr(Format("Sample Rate    : %d", int(rate))));
  const size_t samples = info.find(" samples");
  ASSERT_NE(samples, std::string::npos) << info;
  // sox prints the length as "= N samples", so the number is found between " samples" and the last
  // equals sign before it.
  const int64_t frames = std::stoll(info.substr(info.rfind('=', samples) + 1));
  EXPECT_NEAR(double(frames) / rate, take.ItemMic->GetDuration(), 0.001) << info;

  // A second take on the same recorder, with neither B's start nor a fade, shows that the frames
  // noted for the first one are not carried over.
  recorder.ExecuteCommand("VT RECORD START");
  recorder.ExecuteCommand("VT RECORD STOP");
  ASSERT_EQ(recorder.Takes().size(), 2u);
  EXPECT_EQ(recorder.Takes()[1]->TakeNo, 2);
  // Without B's start the voice item has no start-next position; without a fade A's is cleared.
  EXPECT_EQ(recorder.Takes()[1]->ItemMic->GetCuePosition(ptStartNext), 0);
  EXPECT_EQ(recorder.Takes()[1]->ItemA->GetCuePosition(ptFadeOut), 0);
}

TEST_F(TRecorderTest, VolumeRidesBecomeTaggedPointsAndAreBroadcast) {
  test::TVolumeBroadcasts broadcasts(*World.Instance->GetMessageDispatcher());
  TRef<IPlaylistItem> a = World.Song("A", 30), b = World.Song("B", 30);
  TVTRecorder recorder(World.Data(), a, b);
  std::vector<std::pair<TVTSlot, float>> moved;
  TVTRecorder::THooks hooks = Hooks();
  // Called for levels that arrive by command, so that a window can move its fader. The level set
  // as "GUI" below is broadcast but not reported here, as the fader is where it came from.
  hooks.VolumeMoved = [&](TVTSlot iSlot, float iLevel) { moved.emplace_back(iSlot, iLevel); };
  recorder.Open(std::move(hooks), 0);
  recorder.ExecuteCommand("VT PLAYER A VOLUME -6");
  recorder.ExecuteCommand("VT PLAYER B VOLUME 30/100");
  // Neither of these two lines parses, so they change no level and send no broadcast.
  recorder.ExecuteCommand("VT PLAYER A VOLUME -6,5");
  recorder.ExecuteCommand("VT PLAYER A VOLUME 1/0");
  recorder.SetVolume(slotB, "GUI", -3);
  World.Settle();
  EXPECT_THAT(broadcasts.Take(), ElementsAre(std::make_tuple("A", -6.0, "REMOTE"), std::make_tuple("B", -30.0, "REMOTE"),
                                             std::make_tuple("B", -3.0, "GUI")));
  EXPECT_THAT(moved, ElementsAre(std::make_pair(slotA, -6.0f), std::make_pair(slotB, -30.0f)));
  EXPECT_FLOAT_EQ(recorder.Slot(slotA).SourceControl->GetVolume(), -6.0f);
  EXPECT_FLOAT_EQ(recorder.Slot(slotA).Volume, -6.0f);

  recorder.ExecuteCommand("VT RECORD START");
  const double start = recorder.RecordStartPos();
  recorder.ExecuteCommand("VT PLAYER B START");
  // The ticks are driven by hand. Three at an unchanged level give the simplification equal points
  // to thin out.
  for (int i = 0; i < 3; ++i) recorder.EnvelopeTick();
  recorder.ExecuteCommand("VT PLAYER A VOLUME 0");
  // A level enters the ride at a tick, so the return to 0 dB needs one more before the recording
  // stops.
  recorder.EnvelopeTick();
  recorder.ExecuteCommand("VT RECORD STOP");
  ASSERT_EQ(recorder.Takes().size(), 1u);
  // A: the ramp down at the start, the rides (equal ones thinned), back to 0; every point tagged.
  std::vector<std::pair<std::string, float>> points;
  const TRef<IEnvelope> envelope = recorder.Takes()[0]->ItemA->GetVolumeEnvelope();
  for (int i = 0; i < envelope->GetCount(); ++i)
    points.emplace_back(envelope->GetItem(i)->GetTag(), envelope->GetItem(i)->GetValue());
  ASSERT_GE(points.size(), 3u) << ::testing::PrintToString(points);
  // The ride opens with a point at 0 dB where the recording starts and reaches the fader's -6 dB
  // 10 ms later, which makes the change a short ramp instead of a jump.
  EXPECT_EQ(points[0], std::make_pair(std::string("VT_END"), 0.0f));
  EXPECT_EQ(points[1], std::make_pair(std::string("VT_END"), -6.0f));
  EXPECT_NEAR(envelope->GetItem(1)->GetPosition() - envelope->GetItem(0)->GetPosition(), 0.01, 1e-9);
  EXPECT_NEAR(envelope->GetItem(0)->GetPosition(), start, 1e-9);
  for (const auto& [tag, value] : points) EXPECT_EQ(tag, "VT_END");
  // Equal neighbours are gone: never three equal values in a row.
  for (size_t i = 1; i + 1 < points.size(); ++i)
    EXPECT_FALSE(points[i - 1].second == points[i].second && points[i].second == points[i + 1].second);
  // B: at -30 from its start, back to 0 where the voice ended.
  const TRef<IEnvelope> envelopeB = recorder.Takes()[0]->ItemB->GetVolumeEnvelope();
  ASSERT_GE(envelopeB->GetCount(), 2);
  EXPECT_EQ(envelopeB->GetItem(0)->GetTag(), "VT_BEGIN");
  // The level in force when B started: the -3 dB set last, which replaced the -30 dB of the
  // earlier command.
  EXPECT_FLOAT_EQ(envelopeB->GetItem(0)->GetValue(), -3.0f);
  EXPECT_FLOAT_EQ(envelopeB->GetItem(envelopeB->GetCount() - 1)->GetValue(), 0.0f);
}

TEST_F(TRecorderTest, WithoutAItRecordsWithoutPlaybackAndAStartPositionOfZeroGivesAMillisecond) {
  {
    TVTRecorder recorder(World.Data(), nullptr, World.Song("B", 30));
    recorder.Open(Hooks(), 0);
    recorder.ExecuteCommand("VT RECORD START");
    EXPECT_TRUE(recorder.IsRecording());
    EXPECT_FALSE(recorder.IsRecordingWithPlayback());
    // With no A playing there is no position in A to start from, and -1 stands for that. 0 can't
    // be used, as it is a valid start, seen further down.
    EXPECT_EQ(recorder.RecordStartPos(), -1.0);
    recorder.ExecuteCommand("VT RECORD STOP");
    ASSERT_EQ(recorder.Takes().size(), 1u);
    EXPECT_FALSE(recorder.Takes()[0]->ItemA);
    EXPECT_TRUE(recorder.Takes()[0]->ItemB);
  }
  // An item of 8 s with a preroll of 10 s starts at 0.
  TVTRecorder recorder(World.Data(), World.Song("S", 8), nullptr);
  recorder.Open(Hooks(), 0);
  recorder.ExecuteCommand("VT RECORD START");
  EXPECT_EQ(recorder.RecordStartPos(), 0.0);
  recorder.ExecuteCommand("VT RECORD STOP");
  ASSERT_EQ(recorder.Takes().size(), 1u);
  // A cue position of 0 reads as not set, so a start at the very beginning of A is stored as one
  // millisecond.
  EXPECT_DOUBLE_EQ(recorder.Takes()[0]->ItemA->GetCuePosition(ptStartNext), 0.001);
  // Cancel leaves no take.
  recorder.ExecuteCommand("VT RECORD START");
  // Cancel ends the recording like a stop but throws the audio away, so the number of takes stays
  // at one.
  recorder.ExecuteCommand("VT RECORD CANCEL");
  EXPECT_FALSE(recorder.IsRecording());
  EXPECT_EQ(recorder.Takes().size(), 1u);
}

// An effect whose measuring pass fails.
class TRaisingMeasurePlugin : public TBaseBassDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TRaisingMeasurePlugin, ClassIDAttribute("TestRaisingMeasure"))
  TARVOK_SERIALIZABLE(TRaisingMeasurePlugin, TBaseBassDSPPlugin)
 public:
  using TBaseBassDSPPlugin::TBaseBassDSPPlugin;
  // The added capability announces that the effect wants a measuring pass over the whole take,
  // which is the pass that throws below.
  TBassDSPPluginCapabilities GetCapabilities() override {
    return TBaseBassDSPPlugin::GetCapabilities() | TBassDSPPluginCapabilities{pcNeedsPreprocessing};
  }
  void Preprocess(uint32_t, const TRef<IProgressIndicator>&) override { throw EMessage("cannot measure"); }
};

TEST_F(TRecorderTest, AFailingDefaultEffectKeepsTheUnprocessedTakeWithTheError) {
  const TRef<IBassFileDSPPluginList> effects = World.Module->GetDefaultEffects();
  auto failing = MakeRef<TRaisingMeasurePlugin>(World.Data());
  // The module's default effects are applied to a take when it is finished, so the list is filled
  // before the recording.
  effects->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(failing.Get())));
  TVTRecorder recorder(World.Data(), nullptr, World.Song("B", 30));
  recorder.Open(Hooks(), 0);
  recorder.ExecuteCommand("VT RECORD START");
  ASSERT_TRUE(test::WaitFor([&] { return recorder.RecordedSeconds() >= 0.5; }));
  recorder.ExecuteCommand("VT RECORD STOP");
  ASSERT_EQ(recorder.Takes().size(), 1u);
  const TRef<IFileData> data = recorder.Takes()[0]->ItemMic->GetRAMFileData();
  ASSERT_TRUE(data);
  // Half a second at 44.1 kHz takes 44100 bytes even as 16-bit mono, so the take must hold the
  // recorded audio and not just a header.
  EXPECT_GT(data->GetSize(), 84 + 44100);
  // The text of the exception reaches the error hook once, unchanged, and the take is kept all the
  // same.
  EXPECT_THAT(Errors, ElementsAre("cannot measure"));
  EXPECT_GE(recorder.Takes()[0]->ItemMic->GetDuration(), 0.5);
}

TEST_F(TRecorderTest, AMinusSixDecibelDefaultEffectHalvesTheTakesPeak) {
  // Assigned before the recorder opens, since opening is when the input is acquired. The known
  // amplitude makes the peak of the take predictable.
  World.UseToneInput(0.5);
  auto gain = MakeRef<test::TTestGainPlugin>(World.Data());
  // -6.0206 dB is a factor of 0.5, so the tone's 0.5 must come out as 0.25.
  gain->SetParameter(0, -6.0206);
  World.Module->GetDefaultEffects()->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(gain.Get())));
  TVTRecorder recorder(World.Data(), nullptr, nullptr);
  recorder.Open(Hooks(), 0);
  ASSERT_TRUE(recorder.RecordDeviceAcquired()) << ::testing::PrintToString(Errors);
  recorder.ExecuteCommand("VT RECORD START");
  ASSERT_TRUE(test::WaitFor([&] { return recorder.RecordedSeconds() >= 1.0; }));
  // The live waveform follows the tone's level.
  const std::vector<float> live = recorder.Peaks().Values();
  recorder.ExecuteCommand("VT RECORD STOP");
  ASSERT_EQ(recorder.Takes().size(), 1u);
  EXPECT_TRUE(Errors.empty()) << ::testing::PrintToString(Errors);
  const TRef<IFileData> data = recorder.Takes()[0]->ItemMic->GetRAMFileData();
  std::string bytes(size_t(data->GetSize()), '\0');
  ASSERT_EQ(data->Read(0, bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  const std::filesystem::path file = World.Root / "take.wav";
  std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  // sox writes the result of stat to its error stream, so that is the one searched; the 18 skipped
  // characters are the label itself.
  const test::TProgramResult stat = test::RunProgram({"sox", file.string(), "-n", "stat"});
  const size_t at = stat.err.find("Maximum amplitude:");
  ASSERT_NE(at, std::string::npos) << stat.err;
  EXPECT_NEAR(std::stod(stat.err.substr(at + 18)), 0.25, 0.01) << stat.err;
}

TEST_F(TRecorderTest, AnInputThatCannotBeOpenedIsReportedOnceAndThePlayersStillWork) {
  // Acquiring this input throws, which stands in for a device held by another program.
  World.UseToneInput(0.5, "device is busy");
  TVTRecorder recorder(World.Data(), World.Song("A", 30), World.Song("B", 30));
  recorder.Open(Hooks(), 0);
  EXPECT_FALSE(recorder.RecordDeviceAcquired());
  EXPECT_THAT(Errors, ElementsAre("Error opening record device TONE1: device is busy"));
  // Starting without an input does nothing and reports nothing more: the error was shown at Open,
  // and the count at the end is still one.
  recorder.ExecuteCommand("VT RECORD START");
  EXPECT_FALSE(recorder.IsRecording());
  recorder.ExecuteCommand("VT PLAYER A START");
  EXPECT_TRUE(recorder.IsPlaying(slotA));
  EXPECT_EQ(Errors.size(), 1u);
}

TEST_F(TRecorderTest, ANotCueableAIsAnEmptySlotAndTheRecordingRunsWithoutPlayback) {
  // Endless silence has no end to cue before, so it cannot serve as A. The slot is left empty
  // without an error, and the recorder then behaves as if no A had been given.
  TRef<TInfiniteSilencePlaylistItem> silence = MakeRef<TInfiniteSilencePlaylistItem>(World.Data());
  TVTRecorder recorder(World.Data(), TRef<IPlaylistItem>(silence.Get()), World.Song("B", 30));
  recorder.Open(Hooks(), 0);
  EXPECT_FALSE(recorder.Slot(slotA).Item);
  EXPECT_FALSE(recorder.HasPlayer(slotA));
  EXPECT_TRUE(Errors.empty()) << ::testing::PrintToString(Errors);
  recorder.ExecuteCommand("VT RECORD START");
  EXPECT_TRUE(recorder.IsRecording());
  EXPECT_FALSE(recorder.IsRecordingWithPlayback());
  recorder.ExecuteCommand("VT RECORD STOP");
  ASSERT_EQ(recorder.Takes().size(), 1u);
  EXPECT_FALSE(recorder.Takes()[0]->ItemA);
}

}  // namespace
}  // namespace tarvok
