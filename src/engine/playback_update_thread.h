// The update thread of a playlist with players: ten passes a second under the playlist's lock that
// follow the clock correction, jump to a due fixed-time entry in automation, let what is armed on an
// output's frames follow that output's clock, refresh live backtiming once a second, and run the
// automation step again at a moment the step asked for. A fixed-time
// entry still to come makes the pass due at its time, so the jump is not a pass interval late.
//
//   class TPlaybackControl : ..., public IPlaybackUpdateTarget {   // implements the questions below
//     std::unique_ptr<TPlaybackUpdateThread> fUpdateThread;
//   };
//   // Once the owner has stored all that a pass reads, the pointer included:
//   fUpdateThread = std::make_unique<TPlaybackUpdateThread>(*this, index);  // "TPlaybackControl UpdateThread 0"
//   fUpdateThread->Start();
//   // In the automation step, instead of sleeping under the lock until a fixed start is due:
//   fUpdateThread->WakeAt(startTime);    // a pass at that moment invalidates the times: the step runs
//
// No exception leaves a pass: a failing pass (the automation step that runs when the pass leaves the
// lock included) is logged and the next pass comes as usual; a failing fixed-time jump is logged once
// per entry and tried again at every pass while the entry is still due.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "classes/simple_thread.h"
#include "classes/update_object.h"
#include "platform/datetime.h"
#include "playlist/control_options.h"
#include "playlist/playlist.h"

namespace tarvok {

// What the update thread asks of its playlist. Called on the update thread, inside the playlist's
// update (GetUpdateLock's BeginUpdate), except GetUpdateLock itself.
class IPlaybackUpdateTarget {
 public:
  virtual ~IPlaybackUpdateTarget() = default;
  // The lock shared with the players; leaving its outermost update runs the automation step.
  virtual IUpdateObject& GetUpdateLock() = 0;
  // The instance's clock correction and its corrected now.
  virtual TDateTime GetTimeCorrection() = 0;
  virtual TDateTime FakeNow() = 0;
  virtual bool GetAutomation() = 0;
  virtual TPlaybackControlOptions GetPlaybackOptions() = 0;
  // The next fixed-time entry of the time calculation and its time; null and -1 when there is none.
  virtual TRef<IPlaylistItem> GetFixedTimeItem(TDateTime& oFixedTime) = 0;
  virtual void SetLastFixedTimeCheck(TDateTime iValue) = 0;
  // The hard jump; raises "AutomationJump: Invalid item" for an item that is not in the list.
  virtual void AutomationJump(const TRef<IPlaylistItem>& iItem) = 0;
  // Makes the end of the update recalculate the times, which runs the automation step.
  virtual void InvalidateTimes() = 0;
  // At every pass: what is armed on an output's frames follows that output's clock. Nothing here.
  virtual void FollowOutputClock() {}
};

// The backtiming options the time calculation gets from a playlist with these options.
TBacktimingOptions BacktimingOptionsFor(const TPlaybackControlOptions& iOptions);
// The base time it plans from: iNow with live backtiming, else 0 (the playlist's own base time).
TDateTime BacktimingBaseTimeFor(const TPlaybackControlOptions& iOptions, TDateTime iNow);

class TPlaybackUpdateThread {
 public:
  static constexpr uint32_t kPassIntervalMs = 100;
  // Live backtiming refreshes the times at every tenth pass: once a second.
  static constexpr int kBacktimingPasses = 10;

  // Makes the thread "TPlaybackControl UpdateThread <iIndex>" without running it: its first pass
  // reads the owner, so the owner calls Start once it has stored everything. iTarget outlives it.
  // Without iMakeThread the caller runs the passes (tests, offline runs).
  TPlaybackUpdateThread(IPlaybackUpdateTarget& iTarget, int32_t iIndex, bool iMakeThread = true);
  // Stops and joins the thread.
  ~TPlaybackUpdateThread();
  // Runs the thread's passes; nothing without a thread or once running.
  void Start() {
    if (fThread) fThread->Start();
  }
  TPlaybackUpdateThread(const TPlaybackUpdateThread&) = delete;
  TPlaybackUpdateThread& operator=(const TPlaybackUpdateThread&) = delete;

  // One pass; returns the milliseconds until the next one is due (at most kPassIntervalMs, less when
  // a wake-up comes sooner). Never raises.
  uint32_t Pass();
  // A pass at iDue (on the corrected clock) invalidates the times, so the automation step runs then.
  // A later request replaces an earlier one only when it is sooner; any thread may call it.
  void WakeAt(TDateTime iDue);
  // A pass at once, whose update's end runs the step; any thread may call it. Without a thread of
  // its own, nothing.
  void Wake() {
    if (fThread) fThread->SignalEvent();
  }
  bool Running() const { return fThread != nullptr; }
  // Whether the caller is the thread of the passes.
  bool IsCurrentThread() const { return fThread && fThread->IsCurrentThread(); }
  // Passes run so far.
  int64_t GetPassCount() const { return fPasses.load(std::memory_order_relaxed); }

 private:
  void DoPass(TDateTime& oNow);
  // Stores the wake-up when it is sooner than the one kept, without waking the thread.
  void KeepWakeAt(TDateTime iDue);

  IPlaybackUpdateTarget& fTarget;
  const int32_t fIndex;
  TDateTime fCorrection = 0;
  int fBacktimingCounter = 0;
  // The entry whose jump failed last, so that its failure is logged once.
  TRef<IPlaylistItem> fFailedJumpItem;
  // A requested pass, as a corrected time; 0 when none.
  std::atomic<TDateTime> fWakeAt{0};
  std::atomic<int64_t> fPasses{0};
  std::unique_ptr<TSimpleThread> fThread;
};

}  // namespace tarvok
