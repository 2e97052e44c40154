// The update thread's passes, its wake-ups and the values a playlist with players hands to its time
// calculation.
#include "engine/playback_update_thread.h"

#include <algorithm>
#include <cmath>

#include "classes/log_hooks.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/playlist_item.h"

namespace tarvok {

TBacktimingOptions BacktimingOptionsFor(const TPlaybackControlOptions& iOptions) {
  TBacktimingOptions result;
  if (iOptions.Contains(plcoFixedTimeWaitHard)) result.Include(btoWaitHard);
  if (iOptions.Contains(plcoFixedTimeWaitSoft)) result.Include(btoWaitSoft);
  if (iOptions.Contains(plcoLiveBacktiming)) result.Include(btoLiveRemaining);
  return result;
}

TDateTime BacktimingBaseTimeFor(const TPlaybackControlOptions& iOptions, TDateTime iNow) {
  return iOptions.Contains(plcoLiveBacktiming) ? iNow : 0;
}

TPlaybackUpdateThread::TPlaybackUpdateThread(IPlaybackUpdateTarget& iTarget, int32_t iIndex, bool iMakeThread)
    : fTarget(iTarget), fIndex(iIndex) {
  fCorrection = fTarget.GetTimeCorrection();
  if (!iMakeThread) return;
  fThread = std::make_unique<TSimpleThread>(
      true,
      [this](TSimpleThread& self) {
        while (!self.Terminated()) self.WaitForEvent(Pass());
      },
      Format("TPlaybackControl UpdateThread %d", fIndex));
}

TPlaybackUpdateThread::~TPlaybackUpdateThread() { fThread.reset(); }

void TPlaybackUpdateThread::WakeAt(TDateTime iDue) {
  KeepWakeAt(iDue);
  if (fThread) fThread->SignalEvent();
}

void TPlaybackUpdateThread::KeepWakeAt(TDateTime iDue) {
  TDateTime current = fWakeAt.load();
  while ((current == 0 || iDue < current) && !fWakeAt.compare_exchange_weak(current, iDue)) {
  }
}

uint32_t TPlaybackUpdateThread::Pass() {
  TDateTime now = 0;
  try {
    DoPass(now);
  } catch (const std::exception& e) {
    SystemLog(lcError, Format(Tr("Playlist %d: the update failed: %s"), fIndex + 1, e.what()));
  } catch (...) {
    SystemLog(lcError, Format(Tr("Playlist %d: the update failed"), fIndex + 1));
  }
  fPasses.fetch_add(1, std::memory_order_relaxed);
  const TDateTime wake = fWakeAt.load();
  if (wake == 0 || now == 0) return kPassIntervalMs;
  const double ms = std::round((wake - now) * MSecsPerDay);
  return uint32_t(std::clamp(ms, 0.0, double(kPassIntervalMs)));
}

void TPlaybackUpdateThread::DoPass(TDateTime& oNow) {
  IUpdateObject& lock = fTarget.GetUpdateLock();
  lock.BeginUpdate();
  try {
    oNow = fTarget.FakeNow();
    const TPlaybackControlOptions options = fTarget.GetPlaybackOptions();
    const TDateTime correction = fTarget.GetTimeCorrection();
    if (correction != fCorrection) {
      fTarget.InvalidateTimes();
      fCorrection = correction;
    } else {
      TDateTime fixedTime = -1;
      TRef<IPlaylistItem> fixed;
      if (fTarget.GetAutomation() && options.Contains(plcoHandleFixedTime)) fixed = fTarget.GetFixedTimeItem(fixedTime);
      if (fixed && fixedTime >= 0 && oNow >= fixedTime) {
        try {
          fTarget.AutomationJump(fixed);
          fFailedJumpItem = nullptr;
        } catch (const std::exception& e) {
          // Tried again at every pass while the entry is due: one line per entry, not ten a second.
          if (fFailedJumpItem.Get() != fixed.Get())
            SystemLog(lcError, Format(Tr("Playlist %d: the jump to the fixed-time item \"%s\" failed: %s"), fIndex + 1,
                                      fixed->GetTitle().c_str(), e.what()));
          fFailedJumpItem = fixed;
        }
        fTarget.InvalidateTimes();
      } else if (fixed && fixedTime > oNow) {
        // The pass comes at the fixed time itself, not up to a pass interval after it. The pass in
        // hand computes its wait from it; a signal would only end that wait at once.
        KeepWakeAt(fixedTime);
      }
      fTarget.SetLastFixedTimeCheck(oNow);
    }
    if (fTarget.GetAutomation()) fTarget.FollowOutputClock();
    if (options.Contains(plcoLiveBacktiming)) {
      fBacktimingCounter = (fBacktimingCounter + 1) % kBacktimingPasses;
      if (fBacktimingCounter == 0) fTarget.InvalidateTimes();
    }
    const TDateTime wake = fWakeAt.load();
    if (wake != 0 && oNow >= wake) {
      TDateTime expected = wake;
      fWakeAt.compare_exchange_strong(expected, 0);
      fTarget.InvalidateTimes();
    }
  } catch (...) {
    lock.EndUpdate();
    throw;
  }
  lock.EndUpdate();  // the automation step runs here when the pass changed anything
}

}  // namespace tarvok
