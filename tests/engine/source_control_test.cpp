// Tests of the source controls: the end-of-file warning marker, fade lengths, ends at cue-out and
// hook-out, loops of sources that cannot loop, end monitoring, the PFL counts, the on-air log and
// clock correction, item edits while playing, and commands in states where they do not apply. Long
// items play on fake sources; what must happen at a frame plays a sox file rendered offline.
#include "engine/source_control.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "playlist/multi_playlist.h"
#include "playlist/simple_items.h"
#include "sound/device_fixtures.h"
#include "sound/mix_source.h"
#include "sound/mixing_outputs.h"
#include "source_control_fixtures.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::Frames;
using test::TFakeCueSource;
using test::TSourceItem;

struct SourceControls : ::testing::Test {
  test::TControlWorld World;

  SourceControls() {
    World.Instance->SetOptions(0);
    World.Instance->SetDefaultFadeDuration(5);
    World.Instance->SetEndMonDuration(10);
  }

  // A source control over a sox file on a mix device of an offline output.
  TRef<test::TOfflineOutput> Output = MakeRef<test::TOfflineOutput>(World.Data(), 2);
  TRef<TBassMixerPlaybackDevice> Device = test::MakeTestMixDevice(World.Data(), Output, 0);
  TRef<TSourceItem> FileItem(const std::string& iSoxFile, TTimeValue iStatedDuration = 40,
                             std::initializer_list<std::pair<TCuePositionType, TTimeValue>> iCues = {}) {
    TRef<TSourceItem> item = World.SourceItem();
    item->SetDuration(iStatedDuration);
    for (const auto& [type, position] : iCues) item->SetCuePosition(type, position);
    const std::string path = test::SoxPath(iSoxFile);
    item->Builder = [path](TSourceItem& iItem, const TRef<IPlaybackDevice>& iDevice) {
      return iDevice->BuildFileSource(iItem.AsItem(), path);
    };
    return item;
  }
  TRef<IPlaybackDevice> PlaybackDevice() { return TRef<IPlaybackDevice>(Device.Get()); }
};

TEST_F(SourceControls, TheEOFWarningMarkerStandsBeforeTheEndOrTheOutro) {
  struct Case {
    const char* Name;
    TTimeValue Warning, Outro;
    bool OutroOption;
    TTimeValue Expected;  // < 0: no marker
  };
  const Case cases[] = {
      {"before the end", 10, 0, false, 190},
      {"before the outro", 10, 150, true, 140},
      {"outro without the option", 10, 150, false, 190},
      {"option without an outro", 10, 0, true, 190},
      {"longer than the end", 250, 0, false, 0},
      {"none", 0, 0, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    World.Instance->SetOptions(c.OutroOption ? Bit(goOutroEOFWarning) : 0);
    TRef<TFakeCueSource> source;
    TRef<TSourceItem> item = World.FakeItem(200, source, {{ptOutro, c.Outro}});
    TRef<TOnAirSourceControl> control = World.Control<TOnAirSourceControl>(item);
    control->SetEOFWarning(c.Warning);
    TRef<ICueDataItem> marker = source->WarningMarker();
    if (c.Expected < 0) {
      EXPECT_FALSE(marker);
    } else {
      ASSERT_TRUE(marker);
      EXPECT_DOUBLE_EQ(marker->GetPosition(), c.Expected);
    }
  }
  // Item edits move it: a cue-out brings the effective end forward.
  TRef<TFakeCueSource> source;
  TRef<TSourceItem> item = World.FakeItem(200, source);
  TRef<TOnAirSourceControl> control = World.Control<TOnAirSourceControl>(item);
  control->SetEOFWarning(10);
  item->SetCuePosition(ptCueOut, 120);
  World.SettleAll();
  ASSERT_TRUE(source->WarningMarker());
  EXPECT_DOUBLE_EQ(source->WarningMarker()->GetPosition(), 110);
}

TEST_F(SourceControls, TheEOFWarningArrivesAtItsFrame) {
  TRef<TOnAirSourceControl> control = World.Control<TOnAirSourceControl>(FileItem("short.wav"), PlaybackDevice());
  control->SetEOFWarning(1.0);
  control->Play();
  Output->Render(Frames(2.0));
  EXPECT_THAT(World.TakeControls(), IsEmpty());
  Output->Render(int64_t(1));
  EXPECT_THAT(World.TakeControls(), ElementsAre("SOURCECONTROL_EOFWARNING"));
}

TEST_F(SourceControls, FadeLengths) {
  struct Case {
    const char* Name;
    TTimeValue ItemFade, ControlFade, Position, CueOut;
    TCuePositionType Reached;  // ptCueIn: a manual fade
    TSourceControlOptions Options;
    bool FadeToCueOut;
    TTimeValue Expected;
  };
  const TSourceControlOptions autoFade{scoAutoFadeOut, scoAutoCueOut};
  const TSourceControlOptions hook{scoAutoFadeOut, scoAutoCueOut, scoHookMode};
  const Case cases[] = {
      {"instance default", 0, 0, 50, 0, ptCueIn, {}, false, 5},
      {"control's", 0, 4, 50, 0, ptCueIn, {}, false, 4},
      {"item's before control's", 6, 4, 50, 0, ptCueIn, {}, false, 6},
      {"3 s before the end", 0, 0, 197, 0, ptCueIn, {}, false, 3},
      {"a loop is not cut at the end", 0, 0, 197, 0, ptCueIn, {scoLoop}, false, 5},
      {"a manual fade ignores the cue-out", 8, 0, 100, 105, ptCueIn, autoFade, false, 8},
      {"automatic, cue-out 5 s ahead", 8, 0, 100, 105, ptFadeOut, autoFade, false, 5},
      {"automatic, to the cue-out", 2, 0, 100, 105, ptFadeOut, autoFade, true, 5},
      {"automatic, cue-out behind", 8, 0, 100, 90, ptFadeOut, autoFade, false, 8},
      {"hook mode fades to the hook-out", 8, 0, 100, 0, ptHookFade, hook, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    World.Instance->SetOptions(c.FadeToCueOut ? Bit(goFadeOutToCueOut) : 0);
    TRef<TFakeCueSource> source;
    TRef<TSourceItem> item = World.FakeItem(200, source, {{ptCueOut, c.CueOut}, {ptHookOut, 103}});
    item->SetFadeDuration(c.ItemFade);
    TRef<TBaseSourceControl> control = World.Control<TBaseSourceControl>(item);
    control->SetOptions(c.Options);
    control->SetFadeDuration(c.ControlFade);
    control->SetPosition(c.Position);
    control->Play();
    if (c.Reached == ptCueIn)
      control->FadeOut();
    else
      source->Reach(c.Reached);
    EXPECT_THAT(World.TakeControls(), ElementsAre("SOURCECONTROL_FADE"));
    EXPECT_EQ(control->GetState(), scsFading);
    EXPECT_THAT(source->Fades, ElementsAre(c.Expected));
  }
}

TEST_F(SourceControls, AtTheCueOutItPausesThereReportsOnceAndPlaysOnAfterAMove) {
  TRef<TSourceItem> item = FileItem("sweep.wav", 40, {{ptCueOut, 2.0}});
  TRef<TOnAirSourceControl> control = World.Control<TOnAirSourceControl>(item, PlaybackDevice());
  control->Play();
  Output->Render(Frames(2.0));
  World.Ticks = 3500;  // the clock's 2.5 s do not count: the 2 s that sounded do
  Output->Render(int64_t(1));
  EXPECT_THAT(World.TakeControls(), ElementsAre("SOURCECONTROL_EOF 2"));
  EXPECT_EQ(control->GetState(), scsEOF);
  EXPECT_NEAR(control->GetPosition(), 2.0, 1.5 / 44100);
  Output->Render(0.5);  // paused: the position stays
  EXPECT_NEAR(control->GetPosition(), 2.0, 1.5 / 44100);
  EXPECT_THAT(World.TakeControls(), IsEmpty());

  control->Play();  // not from scsEOF
  EXPECT_EQ(control->GetState(), scsEOF);
  control->SetPosition(1.0);
  EXPECT_EQ(control->GetState(), scsPaused);
  control->Play();
  EXPECT_EQ(control->GetState(), scsPlaying);
  Output->Render(0.5);
  EXPECT_NEAR(control->GetPosition(), 1.5, 1.0 / 44100);

  // With scoAutoRewind the end stops and rewinds.
  control->SetOptions({scoAutoCueOut, scoAutoRewind});
  Output->Render(0.5 + 1.0 / 44100);
  EXPECT_THAT(World.TakeControls(), ElementsAre("SOURCECONTROL_EOF 1"));
  EXPECT_EQ(control->GetState(), scsStopped);
  EXPECT_EQ(control->GetPosition(), 0);
}

TEST_F(SourceControls, ALoopOnASourceThatCannotLoopJumpsBackWithoutAnEnd) {
  struct Case {
    const char* Name;
    TTimeValue LoopIn, CueIn;
    bool EndOfFile;
    TTimeValue Expected;
  };
  const Case cases[] = {
      {"cue-out to loop-in", 30, 10, false, 30},
      {"cue-out to cue-in", 0, 10, false, 10},
      {"end of file to loop-in", 30, 10, true, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TFakeCueSource> source;
    TRef<TSourceItem> item = World.FakeItem(200, source, {{ptLoopIn, c.LoopIn}, {ptCueIn, c.CueIn}, {ptCueOut, 150}});
    TRef<TOnAirSourceControl> control = World.Control<TOnAirSourceControl>(item);
    control->SetOptions({scoAutoCueOut, scoLoop});
    control->Play();
    control->SetPosition(150);
    if (c.EndOfFile)
      source->EndOfFile();
    else
      source->Reach(ptCueOut);
    EXPECT_THAT(World.TakeControls(), IsEmpty());
    EXPECT_EQ(control->GetState(), scsPlaying);
    EXPECT_DOUBLE_EQ(source->GetPosition(), c.Expected);
    EXPECT_TRUE(source->GetIsPlaying());
  }
  // A source that loops by itself gets asoLoop; in hook mode nothing loops.
  TRef<TFakeCueSource> source;
  TRef<TOnAirSourceControl> control = World.Control<TOnAirSourceControl>(World.FakeItem(200, source));
  control->SetOptions({scoLoop});
  EXPECT_TRUE(source->GetOptions().Contains(asoLoop));
  control->SetOptions({scoLoop, scoHookMode});
  EXPECT_FALSE(source->GetOptions().Contains(asoLoop));
}

TEST_F(SourceControls, HookModeFollowsTheHookPointsOnly) {
  TRef<TFakeCueSource> source;
  TRef<TSourceItem> item =
      World.FakeItem(200, source, {{ptHookIn, 20}, {ptHookFade, 40}, {ptHookOut, 45}, {ptFadeOut, 150}, {ptCueOut, 160}});
  TRef<TBaseSourceControl> control = World.Control<TBaseSourceControl>(item);
  control->SetOptions({scoAutoFadeOut, scoAutoCueOut, scoHookMode});
  EXPECT_DOUBLE_EQ(source->GetPosition(), 20) << "a stopped control stands at the hook-in";
  control->Play();
  source->Reach(ptFadeOut);
  source->Reach(ptCueOut);
  EXPECT_THAT(World.TakeControls(), IsEmpty());
  EXPECT_EQ(control->GetState(), scsPlaying);
  source->Reach(ptHookFade);
  source->SetPosition(45);  // 25 s of the item from the hook-in
  source->Reach(ptHookOut);
  EXPECT_THAT(World.TakeControls(), ElementsAre("SOURCECONTROL_FADE", "SOURCECONTROL_EOF 25"));
  EXPECT_EQ(control->GetState(), scsEOF);
  // Start-next acts in any mode.
  control->Stop();
  control->Play();
  EXPECT_FALSE(control->IsAfterStartNext());
  source->Reach(ptStartNext);
  EXPECT_THAT(World.TakeControls(), ElementsAre("SOURCECONTROL_STARTNEXT"));
  EXPECT_TRUE(control->IsAfterStartNext());
}

TEST_F(SourceControls, PFLCountsStayBalanced) {
  TRef<TFakeCueSource> source;
  TRef<TExtPFLSourceControl> control = World.Control<TExtPFLSourceControl>(World.FakeItem(200, source));
  control->Play();
  control->Pause();
  control->Play();
  control->Stop();
  EXPECT_THAT(World.TakeControls(),
              ElementsAre("PFLSOURCECONTROL_START <item> 1", "EXTPFLSOURCECONTROL_START <item> 1",
                          "PFLSOURCECONTROL_STOP <item> 0", "EXTPFLSOURCECONTROL_STOP <item> 0",
                          "PFLSOURCECONTROL_START <item> 1", "EXTPFLSOURCECONTROL_START <item> 1",
                          "PFLSOURCECONTROL_STOP <item> 0", "EXTPFLSOURCECONTROL_STOP <item> 0"));
  // Stopping a paused control counts nothing; destroying a playing one counts its stop once.
  control->Play();
  control->Pause();
  control->Stop();
  World.TakeControls();
  TRef<TPFLSourceControl> other = World.Control<TPFLSourceControl>(World.FakeItem(200, source));
  control->Play();
  other->Play();
  World.TakeControls();
  other = nullptr;
  EXPECT_THAT(World.TakeControls(), ElementsAre("PFLSOURCECONTROL_STOP <item> 1"));
  control->Stop();
  EXPECT_THAT(World.TakeControls(),
              ElementsAre("PFLSOURCECONTROL_STOP <item> 0", "EXTPFLSOURCECONTROL_STOP <item> 0"));
  // A PFL control rewinds at its end, counting the stop.
  control->Play();
  source = nullptr;
  World.TakeControls();
  dynamic_cast<TFakeCueSource*>(control->GetSource().Get())->EndOfFile();
  EXPECT_THAT(World.TakeControls(), ElementsAre("SOURCECONTROL_EOF 0", "PFLSOURCECONTROL_STOP <item> 0",
                                                "EXTPFLSOURCECONTROL_STOP <item> 0"));
  EXPECT_EQ(control->GetState(), scsStopped);
}

TEST_F(SourceControls, EndMonitoringPlaysFromBeforeTheEffectiveEnd) {
  struct Case {
    const char* Name;
    TSourceControlState From;
    TTimeValue Duration, Expected;
  };
  const Case cases[] = {
      {"stopped, the instance's duration", scsStopped, -1, 170},
      {"stopped, given", scsStopped, 30, 150},
      {"paused", scsPaused, -1, 170},
      {"ended", scsEOF, -1, 170},
      {"longer than the item", scsStopped, 500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TFakeCueSource> source;
    TRef<TOnAirSourceControl> control = World.Control<TOnAirSourceControl>(World.FakeItem(200, source, {{ptCueOut, 180}}));
    if (c.From != scsStopped) control->Play();
    if (c.From == scsPaused) control->Pause();
    if (c.From == scsEOF) source->Reach(ptCueOut);
    World.SettleAll();
    ASSERT_EQ(control->GetState(), c.From);
    control->EndMon(c.Duration);
    EXPECT_EQ(control->GetState(), scsPlaying);
    EXPECT_TRUE(source->GetIsPlaying());
    EXPECT_DOUBLE_EQ(source->GetPosition(), c.Expected);
  }
}

TEST_F(SourceControls, OnAirControlsLogStartAndStop) {
  TRef<TFakeCueSource> source;
  TRef<TSourceItem> item = World.FakeItem(200, source, {{ptCueOut, 180}});
  TRef<TOnAirSourceControl> control = World.Control<TOnAirSourceControl>(item);
  // The seconds are those the item's time line moved on (whole ones, cut off), not the clock's.
  control->Play();
  source->SetPosition(7.7);
  World.Ticks = 60000;
  control->Stop();
  // An item that ends by itself is logged as stopped then, once.
  control->Play();
  source->SetPosition(3.4);
  World.Ticks = 90000;
  source->Reach(ptCueOut);
  World.SettleAll();
  control->Stop();
  EXPECT_THAT(World.Instance->LogTexts(lcPlaylist),
              ElementsAre("Start: Source Item (Jingle)", "Stop: Source Item (Jingle) (7 seconds)",
                          "Start: Source Item (Jingle)", "Stop: Source Item (Jingle) (3 seconds)"));
}

// The played time that the on-air log and the end's notification report is counted in the frames
// that sounded, from the frame the playback began to the one it ended at: a file shorter than its
// header says, a cut at the cue-out, a pause (not counted), a start that its trigger made before the
// engine's start came. The tick count, pushed a minute ahead each time, plays no part.
TEST_F(SourceControls, PlayedTimeIsCountedInTheFramesThatSounded) {
  test::TempDir dir;
  // A float WAV whose header states iStated seconds, cut off after iKept seconds of data.
  auto cutShort = [&](const std::string& iName, double iStated, double iKept) {
    const std::filesystem::path path = dir / iName;
    test::WriteConstantWav(path, iStated, 0.25f);
    std::filesystem::resize_file(path, 44 + uintmax_t(Frames(iKept)) * 2 * sizeof(float));
    return path.string();
  };
  auto fileItem = [&](const std::string& iTitle, const std::string& iPath, TTimeValue iCueOut = 0) {
    TRef<TSourceItem> item = World.SourceItem(iTitle);
    item->SetDuration(4);
    if (iCueOut > 0) item->SetCuePosition(ptCueOut, iCueOut);
    item->Builder = [iPath](TSourceItem& iItem, const TRef<IPlaybackDevice>& iDevice) {
      return iDevice->BuildFileSource(iItem.AsItem(), iPath);
    };
    return item;
  };
  auto takeEnds = [&] {
    std::vector<double> ends;
    for (const std::string& line : World.TakeControls())
      if (line.starts_with("SOURCECONTROL_EOF ")) ends.push_back(std::stod(line.substr(18)));
    return ends;
  };
  size_t logged = 0;
  auto newLines = [&] {
    std::vector<std::string> lines = World.Instance->LogTexts(lcPlaylist);
    lines.erase(lines.begin(), lines.begin() + std::ptrdiff_t(std::min(logged, lines.size())));
    logged += lines.size();
    return lines;
  };
  const double frame = 1.0 / 44100;

  struct Case {
    const char* Name;
    std::string Title, Path;
    TTimeValue CueOut;
    double Played;
    const char* Line;
  };
  const Case cases[] = {
      {"cut short to 3.5 s of 4 s", "a", cutShort("a.wav", 4, 3.5), 0, 3.5, "Stop: Source Item (a) (3 seconds)"},
      {"cut short to 0.85 s of 3 s", "b", cutShort("b.wav", 3, 0.85), 0, 0.85, "Stop: Source Item (b) (0 seconds)"},
      {"cut at the cue-out", "c", cutShort("c.wav", 4, 4), 2.5, 2.5, "Stop: Source Item (c) (2 seconds)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TOnAirSourceControl> control = World.Control<TOnAirSourceControl>(fileItem(c.Title, c.Path, c.CueOut), PlaybackDevice());
    control->Play();
    World.Ticks += 60000;
    Output->Render(4.5);
    EXPECT_THAT(takeEnds(), ElementsAre(::testing::DoubleNear(c.Played, frame)));
    EXPECT_EQ(control->GetState(), scsEOF);
    EXPECT_THAT(newLines(), ElementsAre("Start: Source Item (" + c.Title + ")", c.Line));
  }

  // Paused after 1.5 s for a minute, then played to the end: 2.5 s more.
  TRef<TOnAirSourceControl> paused = World.Control<TOnAirSourceControl>(fileItem("p", cutShort("p.wav", 4, 4)), PlaybackDevice());
  paused->Play();
  Output->Render(1.5);
  paused->Pause();
  World.Ticks += 60000;
  Output->Render(1.0);
  paused->Play();
  Output->Render(3.0);
  EXPECT_THAT(takeEnds(), ElementsAre(::testing::DoubleNear(2.5, frame)));
  EXPECT_THAT(newLines(),
              ElementsAre("Start: Source Item (p)", "Stop: Source Item (p) (1 seconds)", "Start: Source Item (p)",
                          "Stop: Source Item (p) (2 seconds)"));

  // The next item armed in the mixer sounds from the first one's 1.0 s; the engine starts it 1.5 s
  // later. It played its whole 3.5 s, not the 2 s since the engine's start.
  TRef<TOnAirSourceControl> first = World.Control<TOnAirSourceControl>(fileItem("f", cutShort("f.wav", 4, 4)), PlaybackDevice());
  TRef<TOnAirSourceControl> next = World.Control<TOnAirSourceControl>(fileItem("n", cutShort("n.wav", 4, 3.5)), PlaybackDevice());
  TRef<IBassMixTransitions> from = Supports<IBassMixTransitions>(first->GetSource());
  TRef<IBassMixTransitions> to = Supports<IBassMixTransitions>(next->GetSource());
  ASSERT_TRUE(from && to);
  ASSERT_TRUE(to->ArmStart());
  from->SetStartTrigger(1.0, to->GetArmedChannel());
  first->Play();
  Output->Render(2.5);
  ASSERT_TRUE(to->StartedByTrigger());
  next->Play();
  World.Ticks += 60000;
  Output->Render(3.0);
  EXPECT_THAT(takeEnds(), ElementsAre(::testing::DoubleNear(4.0, frame), ::testing::DoubleNear(3.5, frame)));
  EXPECT_THAT(newLines(),
              ElementsAre("Start: Source Item (f)", "Start: Source Item (n)", "Stop: Source Item (f) (4 seconds)",
                          "Stop: Source Item (n) (3 seconds)"));
}

TEST_F(SourceControls, FixedTimeItemsPullTheClockByLessThanHalfADay) {
  struct Case {
    int FixH, FixM, FixS, NowH, NowM, NowS;
    double ExpectedSeconds;
  };
  const Case cases[] = {
      {23, 59, 59, 0, 0, 1, -2},
      {10, 0, 0, 9, 59, 58, 2},
      {0, 0, 1, 23, 59, 59, 2},
      {12, 0, 0, 0, 0, 0, 12 * 3600},
      {0, 0, 0, 12, 0, 0, 12 * 3600},
      {6, 0, 0, 6, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const TDateTime now = EncodeDate(2026, 3, 1) + EncodeTime(c.NowH, c.NowM, c.NowS, 0);
    EXPECT_NEAR(FixedTimeCorrection(EncodeTime(c.FixH, c.FixM, c.FixS, 0), now) * SecsPerDay, c.ExpectedSeconds, 1e-3)
        << c.FixH << ":" << c.FixM << ":" << c.FixS << " at " << c.NowH << ":" << c.NowM << ":" << c.NowS;
  }
  // A hard fixed item with the option, started now, pulls the clock to its time; without it, nothing.
  for (bool adjust : {false, true}) {
    World.Instance->SetTimeCorrection(0);
    TRef<TFakeCueSource> source;
    TRef<TSourceItem> item = World.FakeItem(200, source);
    item->SetTiming(timHard);
    item->SetFixTime(TimeOf(World.Instance->FakeNow() + 60.0 / SecsPerDay));
    if (adjust) item->SetOptions({pioAdjustTime});
    TRef<TOnAirSourceControl> control = World.Control<TOnAirSourceControl>(item);
    World.Instance->SetTimeCorrection(-1.0 / 24);
    control->Play();
    EXPECT_NEAR(World.Instance->GetTimeCorrection() * SecsPerDay, adjust ? 60 : -3600, 1.0);
  }
}

TEST_F(SourceControls, ItemEditsVolumeAndTheDecodedLength) {
  // The decoded length replaces the stated one.
  TRef<TSourceItem> item = FileItem("short.wav", 40, {{ptCueOut, 2.5}});
  TRef<TOnAirSourceControl> control = World.Control<TOnAirSourceControl>(item, PlaybackDevice());
  EXPECT_DOUBLE_EQ(control->GetDuration(), 3.0);
  EXPECT_DOUBLE_EQ(item->GetDuration(), 3.0);
  // A cue-out moved while playing moves the end.
  control->Play();
  Output->Render(1.0);
  item->SetCuePosition(ptCueOut, 1.5);
  World.SettleAll();
  Output->Render(Frames(0.5) + 1);
  EXPECT_THAT(World.TakeControls(), ElementsAre("SOURCECONTROL_EOF 1.5"));
  EXPECT_EQ(control->GetState(), scsEOF);

  // A volume change during a fade leaves the fade alone; it counts from the next start.
  TRef<TFakeCueSource> source;
  TRef<TBaseSourceControl> faded = World.Control<TBaseSourceControl>(World.FakeItem(200, source));
  test::TChangeRecorder changes(*World.Instance->GetMessageDispatcher(), *faded, "SOURCECONTROL_CHANGE");
  faded->SetVolume(-3);
  EXPECT_EQ(source->GetVolume(), -3);
  EXPECT_THAT(changes.Take(), ElementsAre(cdSCVolume));
  faded->Play();
  faded->FadeOut();
  faded->SetVolume(-6);
  EXPECT_EQ(source->GetVolume(), -3);
  EXPECT_EQ(faded->GetVolume(), -6);
  // The source's meter is the control's.
  TLevelArray levels;
  EXPECT_EQ(faded->GetLevelChannelCount(), 2);
  EXPECT_TRUE(faded->GetLevels(levels));
  EXPECT_THAT(levels, ElementsAre(0.25f, 0.5f));
}

TEST_F(SourceControls, CommandsInStatesWhereTheyDoNotApplyAreIgnored) {
  enum TCommand { cPlay, cPause, cStop, cFadeOut, cSetPosition };
  const char* names[] = {"Play", "Pause", "Stop", "FadeOut", "SetPosition"};
  // The state after each command, by the state it came in.
  const TSourceControlState expected[5][5] = {
      /* stopped */ {scsPlaying, scsStopped, scsStopped, scsStopped, scsStopped},
      /* playing */ {scsPlaying, scsPaused, scsStopped, scsFading, scsPlaying},
      /* paused  */ {scsPlaying, scsPaused, scsStopped, scsPaused, scsPaused},
      /* fading  */ {scsFading, scsPaused, scsStopped, scsFading, scsFading},
      /* ended   */ {scsEOF, scsEOF, scsStopped, scsEOF, scsPaused},
  };
  for (int from = scsStopped; from <= scsEOF; ++from) {
    for (int command = cPlay; command <= cSetPosition; ++command) {
      SCOPED_TRACE(std::string(TEnum<TSourceControlState>::ToKey(TSourceControlState(from))) + " " + names[command]);
      TRef<TFakeCueSource> source;
      TRef<TOnAirSourceControl> control = World.Control<TOnAirSourceControl>(World.FakeItem(200, source, {{ptCueOut, 180}}));
      if (from != scsStopped) control->Play();
      if (from == scsPaused) control->Pause();
      if (from == scsFading) control->FadeOut();
      if (from == scsEOF) source->Reach(ptCueOut);
      World.SettleAll();
      ASSERT_EQ(control->GetState(), from);
      const int starts = source->Starts, fades = int(source->Fades.size());
      switch (command) {
        case cPlay: control->Play(); break;
        case cPause: control->Pause(); break;
        case cStop: control->Stop(); break;
        case cFadeOut: control->FadeOut(); break;
        case cSetPosition: control->SetPosition(20); break;
      }
      EXPECT_EQ(control->GetState(), expected[from][command]);
      if (expected[from][command] == from && command != cSetPosition && command != cStop) {
        EXPECT_EQ(source->Starts, starts);
        EXPECT_EQ(int(source->Fades.size()), fades);
      }
    }
  }
}

TEST_F(SourceControls, ABuildThatFailsLeavesNoControl) {
  TRef<TSourceItem> item = World.SourceItem();
  item->Builder = [](TSourceItem&, const TRef<IPlaybackDevice>&) -> TRef<IAudioSource> {
    throw EMessage("File not found: x.mp3");
  };
  try {
    World.Control<TOnAirSourceControl>(item);
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "File not found: x.mp3");
  }
  // A file the layer cannot open, on a real device.
  TRef<TSourceItem> missing = World.SourceItem();
  missing->Builder = [](TSourceItem& iItem, const TRef<IPlaybackDevice>& iDevice) {
    return iDevice->BuildFileSource(iItem.AsItem(), "/nonexistent/missing.wav");
  };
  EXPECT_THROW(World.Control<TOnAirSourceControl>(missing, PlaybackDevice()), EBassAudio);
  EXPECT_EQ(Device->GetUseCount(), 0);
}

// A device that builds multi sources as fakes, remembering what it was asked.
class TMultiDevice : public test::TFakeOutput {
 public:
  using TFakeOutput::TFakeOutput;
  TRef<IMultiAudioSource> BuildMultiSource(const TRef<IPlaylistItem>& iItem, const TRef<IMultiPlaylist>& iItems,
                                           const TSetOfByte& iRegions, bool iFailsafe) override {
    Item = iItem;
    Items = iItems;
    Regions = iRegions;
    Failsafe = iFailsafe;
    return MakeRef<TSource>(fInstance, iItem);
  }
  TRef<IPlaylistItem> Item;
  TRef<IMultiPlaylist> Items;
  TSetOfByte Regions;
  bool Failsafe = true;

 private:
  class TSource : public test::TFakeCueSource, public virtual IMultiAudioSource {
   public:
    TSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem)
        : TFakeCueSource(iInstance, iItem, 60) {}
    TTimeValue GetMinCueIn() override { return 0; }
    TTimeValue FindPreviousOffset(TTimeValue, TTimeValue) override { return 0; }
    TTimeValue FindNextOffset(TTimeValue, TTimeValue) override { return 0; }
    TTimeValue GetItemOffset(int) override { return 0; }
    void SyncPlaylist(const TRef<IMultiPlaylist>&) override {}
  };
};

TEST_F(SourceControls, AMultiControlPlaysItsEntriesAsOneSourceForASilenceItem) {
  TRef<TMultiDevice> device = MakeRef<TMultiDevice>(World.Data(), "MULTI");
  TRef<TSourceItem> item = World.SourceItem();
  TRef<IMultiPlaylist> entries(MakeRef<TMultiPlaylist>(World.Data()).Get());
  TSetOfByte regions;
  regions.set(0).set(3);
  TRef<TPFLSourceControl> control = MakeMultiSourceControl<TPFLSourceControl>(
      World.Data(), item->AsItem(), entries, regions, TRef<IPlaybackDevice>(device.Get()), nullptr);
  EXPECT_TRUE(Supports<ISilencePlaylistItem>(control->GetItem()));
  EXPECT_EQ(device->Item.Get(), item->AsItem().Get());
  EXPECT_EQ(device->Items.Get(), entries.Get());
  EXPECT_EQ(device->Regions, regions);
  EXPECT_FALSE(device->Failsafe);
  EXPECT_EQ(control->GetOptions(), (TSourceControlOptions{scoAutoCueOut, scoAutoRewind}));
  EXPECT_DOUBLE_EQ(control->GetDuration(), 60);
  EXPECT_DOUBLE_EQ(control->GetItem()->GetDuration(), 60);
}


// Tells when its message handler has started, and counts the item messages it took in (those that
// left a change to announce).
class TWatchedSourceControl : public TBaseSourceControl {
 public:
  using TBaseSourceControl::TBaseSourceControl;
  std::atomic<bool> Handling{false};
  std::atomic<int> ItemChangesApplied{0};

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override {
    Handling = true;
    TBaseSourceControl::DoProcessMessage(iMessage);
    if (iMessage->GetSender() == GetItem()->GetObjectID() && fChanged != 0) ++ItemChangesApplied;
  }
};

// The playlist holds its lock (the item's) while it plays a control: a control taking in a change of
// its item meanwhile must not sit on its own lock waiting for the item, and takes the change in later.
TEST_F(SourceControls, ItemChangeWhileThePlaylistIsBusyLeavesTheControlFreeAndIsAppliedLater) {
  TRef<TFakeCueSource> source;
  TRef<TSourceItem> item = World.FakeItem(200, source, {{ptCueOut, 150}});
  TRef<TWatchedSourceControl> control = World.Control<TWatchedSourceControl>(item);
  World.SettleAll();
  test::TChangeRecorder changes(*World.Instance->GetMessageDispatcher(), *control, "SOURCECONTROL_CHANGE");
  control->Handling = false;

  item->BeginUpdate();  // the playlist's lock, held on this thread; nothing changes, nothing is announced
  World.Instance->GetMessageDispatcher()->PostMessage(
      control->GetMessageHandle(), NewMessage("PLAYLISTITEM_CHANGE", item->GetObjectID(), {Variant(1u)}));
  ASSERT_TRUE(test::WaitFor([&] { return control->Handling.load(); }));
  const bool controlTaken = control->BeginUpdateWithTimeout(2000);
  if (controlTaken) control->EndUpdate();
  const int appliedWhileBusy = control->ItemChangesApplied;
  item->EndUpdate();  // before any assertion can end the test: a waiting handler would hang it
  ASSERT_TRUE(controlTaken) << "the control's lock stayed held while it waited for the item";
  EXPECT_EQ(appliedWhileBusy, 0);

  EXPECT_TRUE(test::WaitFor([&] { return control->ItemChangesApplied.load() > 0; }));
  World.SettleAll();
  EXPECT_EQ(control->ItemChangesApplied, 1);
  EXPECT_THAT(changes.Take(), ElementsAre(0xFFFFFFFFu));
}

// An on-air control whose handler says when it has started.
class TWatchedOnAirControl : public TOnAirSourceControl {
 public:
  using TOnAirSourceControl::TOnAirSourceControl;
  std::atomic<bool> Handling{false};

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override {
    Handling = true;
    TOnAirSourceControl::DoProcessMessage(iMessage);
  }
};

// The source's events reach an on-air control while the playlist holds its lock (the automation
// asking the control where it stands): ending logs the item's summary, so the control must not sit on
// its own lock waiting for the item; the events are taken in, in order, once the item is free.
TEST_F(SourceControls, SourceEventsWhileThePlaylistIsBusyLeaveTheControlFreeAndFollowInOrder) {
  struct Case {
    const char* Name;
    std::vector<std::pair<const char*, TVariantArray>> Events;
    TSourceControlState Expected;
  };
  const Case cases[] = {
      {"the end of the file", {{"AUDIOSOURCE_EOF", {}}}, scsEOF},
      {"cue-out reached", {{"AUDIOSOURCE_MARKER", {Variant(static_cast<int32_t>(ptCueOut))}}}, scsEOF},
      {"start-next, then the end", {{"AUDIOSOURCE_MARKER", {Variant(static_cast<int32_t>(ptStartNext))}}, {"AUDIOSOURCE_EOF", {}}},
       scsEOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TFakeCueSource> source;
    TRef<TSourceItem> item = World.FakeItem(200, source, {{ptCueOut, 150}, {ptStartNext, 140}});
    TRef<TWatchedOnAirControl> control = World.Control<TWatchedOnAirControl>(item);
    control->Play();
    World.SettleAll();
    World.TakeControls();
    control->Handling = false;

    item->BeginUpdate();  // the playlist's lock, held on this thread
    for (const auto& [type, data] : c.Events)
      World.Instance->GetMessageDispatcher()->PostMessage(control->GetMessageHandle(),
                                                          NewMessage(type, source->GetObjectID(), data));
    ASSERT_TRUE(test::WaitFor([&] { return control->Handling.load(); }));
    const bool controlTaken = control->BeginUpdateWithTimeout(2000);
    const TSourceControlState whileBusy = controlTaken ? control->GetState() : scsStopped;
    if (controlTaken) control->EndUpdate();
    item->EndUpdate();  // before any assertion can end the test: a waiting handler would hang it
    ASSERT_TRUE(controlTaken) << "the control's lock stayed held while it waited for the item";
    EXPECT_EQ(whileBusy, scsPlaying);

    EXPECT_TRUE(test::WaitFor([&] { return control->GetState() == c.Expected; }));
    World.SettleAll();
    EXPECT_EQ(control->GetState(), c.Expected);
    const std::vector<std::string> notes = World.TakeControls();
    const auto has = [&](const std::string& iText) {
      return std::find_if(notes.begin(), notes.end(), [&](const std::string& n) { return n.rfind(iText, 0) == 0; }) !=
             notes.end();
    };
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(), [](const std::string& n) { return n.rfind("SOURCECONTROL_EOF", 0) == 0; }),
              1);
    if (c.Events.size() > 1) {
      EXPECT_TRUE(has("SOURCECONTROL_STARTNEXT"));
      EXPECT_TRUE(control->IsAfterStartNext());
    }
  }
}

// A source's own end logs the played item and runs its stop actions: with the playlist's lock held
// elsewhere it waits for the item without holding its own lock, and ends once the item is free.
TEST_F(SourceControls, ASourcesOwnEndWhileThePlaylistIsBusyLeavesTheSourceFree) {
  TRef<TFakeCueSource> source;
  TRef<TSourceItem> item = World.FakeItem(200, source, {{ptCueOut, 150}});
  TRef<TOnAirSourceControl> control = World.Control<TOnAirSourceControl>(item);
  control->Play();
  World.SettleAll();

  item->BeginUpdate();
  source->PostEndOfFile();
  ASSERT_TRUE(test::WaitFor([&] { return source->EndPosted.load(); }));
  const bool sourceTaken = source->BeginUpdateWithTimeout(2000);
  const int stopsWhileBusy = sourceTaken ? source->Stops : -1;
  if (sourceTaken) source->EndUpdate();
  item->EndUpdate();
  ASSERT_TRUE(sourceTaken) << "the source's lock stayed held while it waited for the item";
  EXPECT_EQ(stopsWhileBusy, 0);

  EXPECT_TRUE(test::WaitFor([&] { return control->GetState() == scsEOF; }));
  World.SettleAll();
  EXPECT_EQ(source->Stops, 1);
}

}  // namespace
}  // namespace tarvok
