// Starts as a listener of the silent output hears them: a tap keeps every pull's frames, and the test
// notes the steady-clock time of each pull, so that the frame due at any moment follows from the
// pulls alone (a pull at T takes the frames due up to T; between pulls the frames go on at the
// nominal rate). A hard fixed entry's first frame is set against the frame due at its time, also
// when the instance's clock is stepped before it or the pulls stall; a long run of start-next
// transitions is set against the cue points.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "engine/playback_control.h"
#include "fixed_time_fixtures.h"
#include "services/logging.h"
#include "sound/mixing_outputs.h"
#include "sound/silent_devices.h"
#include "source_control_fixtures.h"
#include "support/sanitized_build.h"

namespace tarvok {
namespace heard_frames {

using namespace test::fixed_time;
using test::fixed_time::kChans;  // before any of the same name the unity build brings
using test::fixed_time::kRate;
using test::TSourceItem;
using test::WaitFor;

// The silent output, telling its frame only from TellsFromNs (steady clock) on.
class TSilentMixerTellingFrom : public TBassNoAudioMixer {
 public:
  using TBassNoAudioMixer::TBassNoAudioMixer;
  bool GetSoundingFrame(int iSubDevice, TSoundingFrame& oNow) override {
    return SteadyNs() >= TellsFromNs.load() && TBassNoAudioMixer::GetSoundingFrame(iSubDevice, oNow);
  }
  std::atomic<int64_t> TellsFromNs{0};
};

// The silent output pulled every iPullMs of the steady clock by a thread of the test, as its own
// thread would pull it, with each pull's time and frames kept.
class TListenedSilentOutput {
 public:
  struct TPull {
    int64_t Ns = 0;   // steady clock, right before the pull
    int64_t End = 0;  // frames taken by the end of the pull
  };

  TListenedSilentOutput(test::TControlWorld& iWorld, int iPullMs, double iSeconds)
      : fSamples(size_t(iSeconds * kRate) * kChans), fPulls(size_t(iSeconds * 1000 / iPullMs) + 1000), fPullMs(iPullMs) {
    fSilent = MakeRef<TSilentMixerTellingFrom>(iWorld.Data(), std::max(500, 5 * iPullMs), TBassNoAudioMixer::TClock([] {
                                                 return std::chrono::steady_clock::now().time_since_epoch();
                                               }));
    fDevice = test::AddSilentStereoOutput(*iWorld.Instance, iWorld.Data(), TRef<TBassNoAudioMixer>(fSilent.Get()));
    fMixer = fSilent->AcquireDevice(0);
    fTap = BASS_ChannelSetDSP(fMixer, &Tap, this, 0);
    EXPECT_NE(fTap, 0u);
    fThread = std::thread([this] { Run(); });
  }
  ~TListenedSilentOutput() { Stop(); }

  void Stop() {
    if (!fThread.joinable()) return;
    fStop = true;
    fThread.join();
    BASS_ChannelRemoveDSP(fMixer, fTap);
    fSilent->ReleaseDevice(0);
  }
  // No pulls from now for iMs (an output that stalls).
  void Stall(int iMs) { fStallMs = iMs; }

  int64_t Frames() const { return fFrames.load(); }
  TRecording Recording() const {
    const int64_t frames = std::min<int64_t>(fFrames.load(), int64_t(fSamples.size() / kChans));
    return TRecording{std::vector<float>(fSamples.begin(), fSamples.begin() + frames * kChans)};
  }
  // The frame due at iNs, from the latest pull at or before it.
  double DueAt(int64_t iNs) const {
    const size_t count = std::min(fPullCount.load(), fPulls.size());
    const TPull* latest = nullptr;
    for (size_t i = 0; i < count && fPulls[i].Ns <= iNs; ++i) latest = &fPulls[i];
    if (!latest) return 0;
    return double(latest->End) + double(iNs - latest->Ns) * kRate / 1e9;
  }
  // The first frame of the pull that holds iFrame.
  int64_t PullStartOf(int64_t iFrame) const {
    int64_t start = 0;
    const size_t count = std::min(fPullCount.load(), fPulls.size());
    for (size_t i = 0; i < count && fPulls[i].End <= iFrame; ++i) start = fPulls[i].End;
    return start;
  }
  TSilentMixerTellingFrom& Silent() const { return *fSilent; }

 private:
  // On the pull's thread: copies only.
  static void Tap(HDSP, DWORD, void* iBuffer, DWORD iLength, void* iUser) {
    auto& self = *static_cast<TListenedSilentOutput*>(iUser);
    const int64_t at = self.fFrames.load(std::memory_order_relaxed);
    const int64_t frames = int64_t(iLength / (sizeof(float) * kChans));
    const int64_t room = std::clamp<int64_t>(int64_t(self.fSamples.size() / kChans) - at, 0, frames);
    std::memcpy(self.fSamples.data() + at * kChans, iBuffer, size_t(room) * sizeof(float) * kChans);
    self.fFrames.store(at + frames, std::memory_order_release);
  }
  void Run() {
    using namespace std::chrono;
    auto deadline = steady_clock::now();
    while (!fStop.load()) {
      if (const int stall = fStallMs.exchange(0); stall > 0) {
        std::this_thread::sleep_for(milliseconds(stall));
        deadline = steady_clock::now();
      }
      const int64_t ns = SteadyNs();
      fSilent->Pass();
      const size_t n = fPullCount.load();
      if (n < fPulls.size()) fPulls[n] = {ns, fFrames.load()};
      fPullCount.store(n + 1);
      deadline = std::max(deadline + milliseconds(fPullMs), steady_clock::now());
      std::this_thread::sleep_until(deadline);
    }
  }

  std::vector<float> fSamples;
  std::atomic<int64_t> fFrames{0};
  std::vector<TPull> fPulls;
  std::atomic<size_t> fPullCount{0};
  const int fPullMs;
  std::atomic<int> fStallMs{0};
  std::atomic<bool> fStop{false};
  TRef<TSilentMixerTellingFrom> fSilent;
  TRef<TBassMixerPlaybackDevice> fDevice;
  DWORD fMixer = 0;
  HDSP fTap = 0;
  std::thread fThread;
};

// ---- hard fixed entries -----------------------------------------------------------------------------

enum class TDisturbance { None, ClockForward, ClockBack, Stall, ToldAtTheTime, NeverTold };

struct TFixedCase {
  const char* What;
  int PullMs;
  TDisturbance Disturbance = TDisturbance::None;
  double Ahead = 3.5;  // how long before the fixed time the clock steps or the pulls stall
};

struct TFixedOutcome {
  int64_t Error = INT64_MIN;  // first frame less the frame due at the fixed time
  int64_t IntoPull = -1;      // the due frame's place in its pull
  bool AtPullStart = false;
  std::vector<std::string> Warnings;
};

TFixedOutcome PlayFixed(const TFixedCase& iCase, const TTone& iBefore, const TTone& iFixed) {
  constexpr double kLead = 5.0, kCueIn = 0.2, kFade = 0.4;
  TFixedOutcome outcome;
  test::TControlWorld world;
  world.Instance->SetOptions(0);
  TListenedSilentOutput output(world, iCase.PullMs, kLead + 2 * 2 + 6);
  const bool neverTold = iCase.Disturbance == TDisturbance::NeverTold;
  const bool toldLate = iCase.Disturbance == TDisturbance::ToldAtTheTime || neverTold;
  // Nothing can be armed ahead: the start is placed when the jump takes it, or taken at once.
  if (toldLate) output.Silent().TellsFromNs = neverTold ? INT64_MAX : SteadyNs() + int64_t(kLead * 1e9);
  TDateTime fixedAt = 0;
  double fixedNs = 0;
  {
    const TFixedTimeList run = PlayBeforeAndFixed(*world.Instance, "NOAUDIO", iBefore, iFixed, kLead, kCueIn, kFade);
    fixedAt = run.FixedAt;
    auto ahead = [&] { return (fixedAt - world.Instance->FakeNow()) * SecsPerDay; };
    if (iCase.Disturbance != TDisturbance::None && !toldLate) {
      EXPECT_TRUE(WaitFor([&] { return ahead() <= iCase.Ahead; }, 60000));
      const double step = iCase.Disturbance == TDisturbance::ClockForward ? 2.0
                          : iCase.Disturbance == TDisturbance::ClockBack  ? -2.0
                                                                          : 0.0;
      if (step != 0)
        world.Instance->SetTimeCorrection(world.Instance->GetTimeCorrection() + step / SecsPerDay);
      else
        output.Stall(800);
    }
    EXPECT_TRUE(WaitFor([&] { return ahead() < -2.0; }, 60000));
    EXPECT_TRUE(WaitFor([&] { return run.FixedPlayedTo(kCueIn + 1.5); }, 60000)) << "the fixed entry never played";
    run.List->SetAutomation(false);
    TRef<ILogEntryList> entries = world.Instance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == lcWarning) outcome.Warnings.push_back(entries->GetItem(i)->GetMessage());
    // The two clocks read together: of a few tries, the one least spread by a preemption.
    int64_t spread = INT64_MAX;
    for (int i = 0; i < 5; ++i) {
      const int64_t before = SteadyNs();
      const double left = ahead();
      const int64_t after = SteadyNs();
      if (after - before < spread) {
        spread = after - before;
        fixedNs = double(before + after) / 2 + left * 1e9;
      }
    }
    world.SettleAll();
  }
  output.Stop();
  const TRecording heard = output.Recording();
  int64_t first = kNotFound;
  if (toldLate) {
    // What plays before fades from the jump on (its end could not be set ahead): only the start counts.
    const int64_t offset = Locate(heard, iFixed, Frames(kCueIn + 0.5), -Frames(kCueIn), heard.FrameCount());
    EXPECT_NE(offset, kNotFound) << "the fixed entry is not in what was heard";
    if (offset != kNotFound) first = offset + Frames(kCueIn);
  } else {
    first = CheckFadeEndsOnFixedStart(heard, iBefore, iFixed, kCueIn, kFade, 1.0);
  }
  if (first == kNotFound) return outcome;
  const double due = output.DueAt(int64_t(fixedNs));
  outcome.Error = first - std::llround(due);
  outcome.IntoPull = std::llround(due) - output.PullStartOf(std::llround(due));
  outcome.AtPullStart = first == output.PullStartOf(first);
  return outcome;
}

void CheckFixedCases(const std::vector<TFixedCase>& iCases) {
  test::TempDir dir;
  const TTone before = MakeTone(dir.Path(), 440.3, 9.0);
  const TTone fixedTone = MakeTone(dir.Path(), 1213.9, 3.0);
  if (::testing::Test::HasFailure()) return;
  for (const TFixedCase& c : iCases) {
    SCOPED_TRACE(c.What);
    const TFixedOutcome r = PlayFixed(c, before, fixedTone);
    const bool toldLate = std::any_of(r.Warnings.begin(), r.Warnings.end(), [](const std::string& iLine) {
      return iLine.find("\"fixed\" starts late: its output does not tell") != std::string::npos;
    });
    if (c.Disturbance == TDisturbance::NeverTold) {
      // Taken at once when the jump comes: the sound system's next block, wherever the time falls.
      EXPECT_TRUE(toldLate) << "no warning says why the start comes late";
      if (r.Error != INT64_MIN) std::cout << c.What << ": first frame " << r.Error << " frames from the frame due\n";
      continue;
    }
    const bool late = std::any_of(r.Warnings.begin(), r.Warnings.end(), [](const std::string& iLine) {
      return iLine.find("\"fixed\" starts late") != std::string::npos;
    });
    // Placed when the jump takes it, the start needs the jump before the pull that mixes its frame; a
    // machine too busy for that makes it late, and says so.
    if (!late || c.Disturbance != TDisturbance::ToldAtTheTime) {
      for (const std::string& line : r.Warnings) EXPECT_EQ(line.find("starts late"), std::string::npos) << line;
    }
    if (r.Error == INT64_MIN) continue;
    if (late && c.Disturbance == TDisturbance::ToldAtTheTime) {
      std::cout << c.What << ": the jump came after the pull that mixed the frame; the start is "
                << r.Error << " frames late\n";
      EXPECT_GE(r.Error, -kRate / 1000) << "a late start came early";
      continue;
    }
    std::cout << c.What << ": first frame " << r.Error << " frames from the frame due at the fixed time ("
              << r.IntoPull << " frames into its pull" << (r.AtPullStart ? ", at a pull's first frame" : "") << ")\n";
    // 1 ms: the test reads the two clocks apart; the frames themselves are exact. A sanitizer's
    // build preempts the readings further apart: a period there.
    EXPECT_LE(std::abs(r.Error), test::kSanitizedBuild ? kRate / 100 : kRate / 1000) << r.Error << " frames off";
  }
}

TEST(HeardFrames, AHardFixedEntryStartsOnTheFrameDueAtItsTimeOnTheSilentOutput) {
  CheckFixedCases({{"10 ms pulls", 10}, {"100 ms pulls", 100}});
}

TEST(HeardFrames, AHardFixedEntryKeepsItsFrameThroughAClockStepOrAStall) {
  CheckFixedCases({
      {"the instance's clock 2 s forward 3.5 s before the time", 100, TDisturbance::ClockForward},
      {"the instance's clock 2 s back 3.5 s before the time", 100, TDisturbance::ClockBack},
      // Longer than the output's buffer: the pull after it cannot take all that is due.
      {"no pull from 0.3 s before the time for 0.8 s", 100, TDisturbance::Stall, 0.3},
  });
}

TEST(HeardFrames, AFixedStartThatCouldNotBeArmedAheadIsPlacedOnItsFrameWithinThePull) {
  CheckFixedCases({{"the output told its frame from the time on, 10 ms pulls", 10, TDisturbance::ToldAtTheTime},
                   {"the output told its frame from the time on, 100 ms pulls", 100, TDisturbance::ToldAtTheTime}});
}

TEST(HeardFrames, AFixedStartOnAnOutputThatNeverTellsItsFrameIsLoggedAsLate) {
  CheckFixedCases({{"the output never told its frame", 100, TDisturbance::NeverTold}});
}

// ---- a long run of start-next transitions ----------------------------------------------------------

// With the tempo stage (the pitching option) the transitions' syncs sit on the item's own time line
// behind the stage, which the mixer pulls through it; files at another rate than the output's are
// pulled ahead through the mixer's rate converter: the syncs must still fall on their frames.
struct TStartNextCase {
  bool Staged;
  int Rate;
};
class HeardStartNext : public ::testing::TestWithParam<TStartNextCase> {};

TEST_P(HeardStartNext, ALongRunOfStartNextTransitionsLandsOnTheirFramesOnTheSilentOutput) {
  constexpr int kItems = 33;  // 32 transitions
  constexpr double kStartNext = 0.7;  // also the cue-out: each entry gives way to the next there
  const double kCueIns[] = {0.0, 0.05, 0.13};
  test::TempDir dir;
  std::vector<TTone> tones;
  for (double frequency : {440.3, 619.7, 881.1, 1213.9})
    tones.push_back(MakeTone(dir.Path(), frequency, 1.2, GetParam().Rate));
  if (HasFailure()) return;
  test::TControlWorld world;
  world.Instance->SetOptions(0);
  if (GetParam().Staged) world.Manager->Options = OptionBit(boPitching);
  TListenedSilentOutput output(world, 100, kItems * kStartNext + 6);
  {
    const TRef<IInstanceData> data = world.Data();
    TRef<TPlaybackControl> list = MakeRef<TPlaybackControl>(data, 0);
    for (const char* node : {"Player0_0", "Player0_1"})
      world.Instance->GetDeviceConfig()->SetSingleAssignment(TAudioDeviceType::adtPlayback, node, "NOAUDIO");
    for (int i = 0; i < kItems; ++i) {
      TRef<TSourceItem> item = MakeRef<TSourceItem>(data);
      item->SetTitle("tone " + std::to_string(i));
      item->SetDuration(1.2);
      if (kCueIns[i % 3] > 0) item->SetCuePosition(ptCueIn, kCueIns[i % 3]);
      item->SetCuePosition(ptStartNext, kStartNext);
      item->SetCuePosition(ptCueOut, kStartNext);
      item->Builder = [path = tones[size_t(i % 4)].Path.string()](TSourceItem& iItem, const TRef<IPlaybackDevice>& iOutput) {
        return iOutput->BuildFileSource(iItem.AsItem(), path);
      };
      list->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(item.Get())));
    }
    list->SetAutomation(true);
    list->AutomationPlay();
    EXPECT_TRUE(WaitFor([&] { return list->GetCount() == 0; }, int(kItems * kStartNext + 60) * 1000))
        << list->GetCount() << " entries left";
    list->SetAutomation(false);
    world.SettleAll();
  }
  output.Stop();
  const TRecording heard = output.Recording();
  int64_t offset = LocateAnywhere(heard, tones[0], 0.3);  // the place of the first file's frame 0
  ASSERT_NE(offset, kNotFound) << "the first entry is not in what was heard";
  int worst = 0, atPullStart = 0;
  // The sanitizers' builds run several times slower: an entry whose player was not ready in time
  // starts late there. They check that every entry is heard, in order, near its place; the frames
  // are checked in the plain build.
  const double window = test::kSanitizedBuild ? 1.0 : 0.3;
  for (int i = 1; i < kItems; ++i) {
    const double cueIn = kCueIns[i % 3];
    const int64_t planned = offset + Frames(kStartNext) - Frames(cueIn);
    const int64_t found = Locate(heard, tones[size_t(i % 4)], Frames(cueIn + 0.3), planned - Frames(window),
                                 planned + Frames(window));
    ASSERT_NE(found, kNotFound) << "entry " << i << " is not in what was heard near its place";
    const int64_t error = found - planned;
    const int64_t first = found + Frames(cueIn);
    if (first == output.PullStartOf(first)) ++atPullStart;
    worst = std::max(worst, int(std::abs(error)));
    if (!test::kSanitizedBuild) {
      EXPECT_LE(std::abs(error), 5) << "entry " << i << " started " << error << " frames from its start-next frame";
    }
    offset = found;
  }
  std::cout << kItems - 1 << " start-next transitions: the farthest " << worst << " frames from its frame; "
            << atPullStart << " began on a pull's first frame\n";
}

INSTANTIATE_TEST_SUITE_P(Sources, HeardStartNext,
                         ::testing::Values(TStartNextCase{false, kRate}, TStartNextCase{true, kRate},
                                           TStartNextCase{false, 48000}, TStartNextCase{true, 48000}),
                         [](const ::testing::TestParamInfo<TStartNextCase>& iInfo) {
                           const std::string at = iInfo.param.Rate != kRate ? "At48kHz" : "";
                           return iInfo.param.Staged ? at + "BehindATempoStage" : (at.empty() ? "Plain" : at);
                         });

}  // namespace heard_frames
}  // namespace tarvok
