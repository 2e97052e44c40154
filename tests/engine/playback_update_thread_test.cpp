// Tests of the playlist's update thread on an injected clock: the clock correction, due fixed-time
// entries in automation, live backtiming once a second, wake-ups that replace sleeping under the
// lock, failing jumps logged once, and passes that fail without ending the thread.
#include "engine/playback_update_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "classes/log_hooks.h"
#include "classes/test_instance.h"
#include "platform/exceptions.h"
#include "playlist/simple_items.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;

// TDateTime counts in days, so one millisecond is 1 / MSecsPerDay; 300 * kMs is then 300 ms and 5
// * kMs * 1000 is five seconds.
constexpr TDateTime kMs = 1.0 / MSecsPerDay;

// The playlist's lock; its end of update raises while StepError is set, as a failing automation step.
class TStepLock : public TUpdateObject {
 public:
  using TUpdateObject::TUpdateObject;
  // Read on whichever thread ends the update, so a test may change it only while no pass can run
  // or while it holds this lock.
  std::string StepError;

 protected:
  void DoEndUpdate() override {
    if (!StepError.empty()) throw EMessage(StepError);
  }
};

// The tests steer the passes by writing the fields between them. Only the clock and the two
// counters are atomic, so the other fields must not change while a started thread may be reading
// them.
class TFakePlaylist : public IPlaybackUpdateTarget {
 public:
  explicit TFakePlaylist(const TRef<IInstanceData>& iInstance)
      : Instance(iInstance), Lock(MakeRef<TStepLock>(iInstance)) {}
  IUpdateObject& GetUpdateLock() override { return *Lock; }
  TDateTime GetTimeCorrection() override { return Correction; }
  TDateTime FakeNow() override { return Now.load(); }
  bool GetAutomation() override { return Automation; }
  TPlaybackControlOptions GetPlaybackOptions() override { return Options; }
  // The item decides whether there is an entry: with FixedItem null the time still comes back, by
  // default as -1, which would look long overdue.
  TRef<IPlaylistItem> GetFixedTimeItem(TDateTime& oFixedTime) override {
    if (!FixedTimeError.empty()) throw EMessage(FixedTimeError);
    oFixedTime = FixedTime;
    return FixedItem;
  }
  void SetLastFixedTimeCheck(TDateTime iValue) override { LastCheck = iValue; }
  // The count goes up before the raise, so failed jumps are counted too; the test of failing jumps
  // relies on that.
  void AutomationJump(const TRef<IPlaylistItem>&) override {
    ++Jumps;
    if (!JumpError.empty()) throw EMessage(JumpError);
  }
  void InvalidateTimes() override { ++Invalidations; }

  // Each call makes a new item, so two calls give two different entries for the thread, even with
  // equal titles.
  TRef<IPlaylistItem> Item(const std::string& iTitle) {
    auto item = MakeRef<TDummyPlaylistItem>(Instance);
    item->SetTitle(iTitle);
    return TRef<IPlaylistItem>(item.Get());
  }

  TRef<IInstanceData> Instance;
  TRef<TStepLock> Lock;
  TDateTime Correction = 0;
  std::atomic<TDateTime> Now{46000.5};
  bool Automation = true;
  TPlaybackControlOptions Options = {plcoHandleFixedTime};
  TRef<IPlaylistItem> FixedItem;
  TDateTime FixedTime = -1;
  TDateTime LastCheck = 0;
  std::string JumpError, FixedTimeError;
  std::atomic<int> Jumps{0}, Invalidations{0};
};

// The order of the members matters: the playlist is built from the instance and destroyed before
// it, and the log capture, being first, covers the lifetime of both.
struct TUpdateWorld {
  test::TLogCapture Log;
  TRef<test::TTestInstance> Instance = MakeRef<test::TTestInstance>();
  TFakePlaylist Playlist{TRef<IInstanceData>(Instance.Get())};
  std::vector<std::string> Errors() {
    std::vector<std::string> lines;
    for (const auto& [category, text] : Log.Entries())
      if (category == lcError) lines.push_back(text);
    return lines;
  }
};

TEST(PlaybackUpdateThread, FixedTimeEntriesAreJumpedToInAutomationWhenDue) {
  struct Case {
    const char* Name;
    bool Automation;
    TPlaybackControlOptions Options;
    double DueInMs;  // the fixed time relative to now; NaN: no fixed-time entry
    int Jumps;
    uint32_t NextPassInMs;  // a fixed time still to come brings the next pass forward to it
  };
  // The expected wait is the smaller of the 100 ms interval and the time left to the entry: 40 ms
  // ahead gives 40, 900 ms ahead stays at 100. A pass that has just jumped goes back to the full
  // interval.
  const Case cases[] = {
      {"due now", true, {plcoHandleFixedTime}, 0, 1, 100},
      {"overdue", true, {plcoHandleFixedTime}, -250, 1, 100},
      {"not yet due", true, {plcoHandleFixedTime}, 40, 0, 40},
      {"due after the next pass", true, {plcoHandleFixedTime}, 900, 0, 100},
      {"assist mode never jumps", false, {plcoHandleFixedTime}, -10, 0, 100},
      {"fixed times not handled", true, {}, -10, 0, 100},
      {"no fixed-time entry", true, {plcoHandleFixedTime}, NAN, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TUpdateWorld world;
    TFakePlaylist& playlist = world.Playlist;
    playlist.Automation = c.Automation;
    playlist.Options = c.Options;
    // NaN compares unequal even to itself, so only isnan can find it; such a row leaves FixedItem
    // null.
    if (!std::isnan(c.DueInMs)) {
      playlist.FixedItem = playlist.Item("News");
      // Near 46000 days a double still resolves less than a microsecond, so an offset of 40 ms
      // survives the sum up to rounding.
      playlist.FixedTime = playlist.Now + c.DueInMs * kMs;
    }
    // The thread is never started here. The test calls Pass itself, so the clock stands still
    // during a pass and the result is exact.
    TPlaybackUpdateThread thread(playlist, 0, false);
    EXPECT_EQ(thread.Pass(), c.NextPassInMs);
    EXPECT_EQ(playlist.Jumps.load(), c.Jumps);
    EXPECT_EQ(playlist.Invalidations.load(), c.Jumps) << "a jump recalculates the times";
    // Expected in every row, so the check time is recorded even in assist mode and when fixed
    // times are not handled.
    EXPECT_EQ(playlist.LastCheck, playlist.Now.load());
  }
}

TEST(PlaybackUpdateThread, AClockCorrectionMovesTheTimesAtTheNextPass) {
  TUpdateWorld world;
  TFakePlaylist& playlist = world.Playlist;
  playlist.FixedItem = playlist.Item("News");
  playlist.FixedTime = playlist.Now;
  TPlaybackUpdateThread thread(playlist, 0, false);
  // Set after the thread was constructed with a correction of 0, so the first pass sees a change
  // of five seconds while an entry is due as well.
  playlist.Correction = 5 * kMs * 1000;
  thread.Pass();
  EXPECT_EQ(playlist.Invalidations.load(), 1);
  EXPECT_EQ(playlist.Jumps.load(), 0) << "a pass that follows the correction does nothing else";
  thread.Pass();
  EXPECT_EQ(playlist.Jumps.load(), 1) << "the next one jumps";
  // One recalculation comes from the correction and one from the jump; an unchanged correction
  // does not count again.
  EXPECT_EQ(playlist.Invalidations.load(), 2);
}

TEST(PlaybackUpdateThread, LiveBacktimingRefreshesOnceASecond) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live);
    TUpdateWorld world;
    TFakePlaylist& playlist = world.Playlist;
    if (live) playlist.Options.Include(plcoLiveBacktiming);
    TPlaybackUpdateThread thread(playlist, 0, false);
    // The fake clock stands still here, so the second is measured in passes: at ten to a second,
    // 35 passes hold three full seconds and the last five do not reach a fourth.
    for (int i = 0; i < 35; ++i) thread.Pass();  // 3.5 s of passes
    EXPECT_EQ(playlist.Invalidations.load(), live ? 3 : 0);
  }
  const TPlaybackControlOptions live = {plcoLiveBacktiming, plcoFixedTimeWaitHard};
  EXPECT_EQ(BacktimingOptionsFor(live), (TBacktimingOptions{btoWaitHard, btoLiveRemaining}));
  EXPECT_EQ(BacktimingOptionsFor({plcoFixedTimeWaitSoft}), (TBacktimingOptions{btoWaitSoft}));
  // With live backtiming the calculation starts from the time passed in; without it the base time
  // is 0.
  EXPECT_EQ(BacktimingBaseTimeFor(live, 46000.25), 46000.25);
  EXPECT_EQ(BacktimingBaseTimeFor({plcoFixedTimeWaitHard}, 46000.25), 0.0);
}

TEST(PlaybackUpdateThread, AWakeUpRunsTheStepAtTheMomentAskedFor) {
  TUpdateWorld world;
  TFakePlaylist& playlist = world.Playlist;
  TPlaybackUpdateThread thread(playlist, 0, false);
  EXPECT_EQ(thread.Pass(), TPlaybackUpdateThread::kPassIntervalMs);
  const TDateTime start = playlist.Now;
  thread.WakeAt(start + 300 * kMs);
  // Only one moment is kept, and this request does not replace the sooner one.
  thread.WakeAt(start + 450 * kMs);  // later: the sooner one stays
  struct Step {
    double AtMs;
    uint32_t NextPassInMs;
    int Invalidations;
  };
  // At 230 ms the wake-up is 70 ms away, nearer than the interval, so 70 is returned. At 300 ms it
  // is due and recalculates once. At 400 ms the answer is 100 and not 50, because the request for
  // 450 ms was dropped rather than queued.
  const Step steps[] = {{0, 100, 0}, {100, 100, 0}, {230, 70, 0}, {300, 100, 1}, {400, 100, 1}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.AtMs);
    // The time is computed with the same expression as the wake-up, so at 300 ms both are the
    // identical double and rounding cannot leave the step just short of due.
    playlist.Now = start + s.AtMs * kMs;
    EXPECT_EQ(thread.Pass(), s.NextPassInMs);
    EXPECT_EQ(playlist.Invalidations.load(), s.Invalidations);
  }
}

TEST(PlaybackUpdateThread, AFailingJumpIsLoggedOncePerEntryAndTriedAtEveryPass) {
  TUpdateWorld world;
  TFakePlaylist& playlist = world.Playlist;
  playlist.FixedItem = playlist.Item("News");
  playlist.FixedTime = playlist.Now;
  playlist.JumpError = "AutomationJump: Invalid item";
  // The index counts from 0 and the log from 1, hence "Playlist 3" in the expected lines.
  TPlaybackUpdateThread thread(playlist, 2, false);
  for (int i = 0; i < 5; ++i) thread.Pass();
  // A different entry is reported anew although its error text is the same. Five passes before and
  // two after make the seven tries.
  playlist.FixedItem = playlist.Item("Traffic");
  thread.Pass();
  thread.Pass();
  EXPECT_EQ(playlist.Jumps.load(), 7);
  EXPECT_THAT(world.Errors(),
              ElementsAre("Playlist 3: the jump to the fixed-time item \"News\" failed: AutomationJump: Invalid item",
                          "Playlist 3: the jump to the fixed-time item \"Traffic\" failed: AutomationJump: Invalid "
                          "item"));
  // The successful pass makes the thread forget the reported failure, so the same "Traffic" entry
  // gives a third line afterwards.
  playlist.JumpError.clear();
  thread.Pass();
  playlist.JumpError = "AutomationJump: Invalid item";
  thread.Pass();
  EXPECT_EQ(world.Errors().size(), 3u) << "after a success the next failure is news again";
}

TEST(PlaybackUpdateThread, AFailingPassIsLoggedAndTheThreadGoesOn) {
  TUpdateWorld world;
  TFakePlaylist& playlist = world.Playlist;
  playlist.Options.Include(plcoLiveBacktiming);
  {
    // The inner scope ends this thread object before a second one is made for the same playlist.
    TPlaybackUpdateThread thread(playlist, 0, false);
    playlist.Lock->StepError = "Fatal error: Did not find a player!";
    thread.Pass();
    // Cleared before the next error is set, so the two failures come from different places: first
    // the end of the update, then the query for the fixed-time item.
    playlist.Lock->StepError.clear();
    playlist.FixedTimeError = "lost the time calculation";
    thread.Pass();
    playlist.FixedTimeError.clear();
    thread.Pass();
    EXPECT_THAT(world.Errors(), ElementsAre("Playlist 1: the update failed: Fatal error: Did not find a player!",
                                            "Playlist 1: the update failed: lost the time calculation"));
    // Failed passes count as well: two failed and one went through.
    EXPECT_EQ(thread.GetPassCount(), 3);
  }
  // On its own thread, with the step failing at every pass, it keeps its pace.
  playlist.Lock->StepError = "Fatal error: Did not find a player!";
  TPlaybackUpdateThread thread(playlist, 0);
  thread.Start();
  EXPECT_TRUE(test::WaitFor([&] { return thread.GetPassCount() >= 5; }, 10000));
  playlist.Lock->BeginUpdate();  // the passes take the playlist's lock
  // Read once the lock is held. At 100 ms a pass, the 250 ms below would fit two more passes,
  // while the one allowed covers a pass that was just finishing as the lock was taken.
  const int64_t held = thread.GetPassCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_LE(thread.GetPassCount(), held + 1);
  // Has to come before EndUpdate, which would otherwise raise in the test itself, and inside the
  // lock because the other thread reads the string too.
  playlist.Lock->StepError.clear();
  playlist.Lock->EndUpdate();
  EXPECT_TRUE(test::WaitFor([&] { return thread.GetPassCount() >= held + 3; }, 10000));
}

}  // namespace
}  // namespace tarvok
