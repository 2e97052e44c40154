// Work on a thread of its own under a progress window of the GUI thread.
#include "gui/waveform/worker_progress.h"

#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace tarvok::gui {

namespace {
constexpr int kForwardInterval = 20;  // ms
}  // namespace

// Here and in the setters below, the flag and not the value tells Forward that there is something
// to pass on, so setting the same value again is forwarded too. Between two Forwards a later value
// replaces an earlier one.
void TWorkerProgress::SetRateMode(TProgressRateMode iMode) {
  const std::lock_guard lock(fLock);
  fRateMode = iMode;
  fRateModeSet = true;
}

void TWorkerProgress::SetMax(int64_t iMax) {
  const std::lock_guard lock(fLock);
  fMax = iMax;
  fMaxSet = true;
}

void TWorkerProgress::SetPosition(int64_t iPosition) {
  const std::lock_guard lock(fLock);
  fPosition = iPosition;
  fPositionSet = true;
  // An absolute position overrides the steps counted before it. Two steps, SetPosition(10) and one
  // more step reach the window as position 10 and a single step.
  fSteps = 0;
}

void TWorkerProgress::StepIt() {
  const std::lock_guard lock(fLock);
  ++fSteps;
}

void TWorkerProgress::SetTitle(const std::string& iTitle) {
  const std::lock_guard lock(fLock);
  fTitle = iTitle;
  fTitleSet = true;
}

void TWorkerProgress::SetCurrentItem(const std::string& iItem) {
  const std::lock_guard lock(fLock);
  fItem = iItem;
  fItemSet = true;
}

void TWorkerProgress::AddMessage(const std::string& iMessage) {
  const std::lock_guard lock(fLock);
  // Messages queue up in order instead of replacing each other as titles and items do.
  fMessages.push_back(iMessage);
}

TSkipRetryAbort TWorkerProgress::SkipRetryAbort(const std::string& iMessage) {
  AddMessage(iMessage);
  return WasCanceled() ? srtAbort : srtSkip;
}

void TWorkerProgress::Forward(IProgressIndicator& iWindow) {
  // A window call below may pump events and let the timer fire again; the nested call returns
  // here, and what has arrived meanwhile waits for the next Forward.
  if (fForwarding) return;
  fForwarding = true;
  try {
    bool rateModeSet, maxSet, positionSet, titleSet, itemSet;
    TProgressRateMode rateMode;
    int64_t max, position, steps;
    std::string title, item;
    std::vector<std::string> messages;
    {
      // The lock covers just the copying. The window is updated without it, so slow painting does
      // not hold up the worker, and taking each flag together with its value loses no report made
      // in between.
      const std::lock_guard lock(fLock);
      rateModeSet = std::exchange(fRateModeSet, false);
      maxSet = std::exchange(fMaxSet, false);
      positionSet = std::exchange(fPositionSet, false);
      titleSet = std::exchange(fTitleSet, false);
      itemSet = std::exchange(fItemSet, false);
      rateMode = fRateMode;
      max = fMax;
      position = fPosition;
      steps = std::exchange(fSteps, 0);
      title = fTitle;
      item = fItem;
      messages = std::exchange(fMessages, {});
    }
    // The maximum goes before the position so that the position is set within the new range, and
    // the steps go last because they were counted after that position.
    if (rateModeSet) iWindow.SetRateMode(rateMode);
    if (titleSet) iWindow.SetTitle(title);
    if (maxSet) iWindow.SetMax(max);
    if (itemSet) iWindow.SetCurrentItem(item);
    for (const std::string& message : messages) iWindow.AddMessage(message);
    if (positionSet) iWindow.SetPosition(position);
    for (int64_t i = 0; i < steps; ++i) iWindow.StepIt();
    // Asked after the updates, so that a cancel the user gave while they pumped events counts in
    // this same call.
    if (iWindow.WasCanceled()) Cancel();
  } catch (...) {
    // Without this reset, each later Forward would return at its first line and the window would
    // stand still.
    fForwarding = false;
    throw;
  }
  fForwarding = false;
}

void RunOnWorker(const std::function<void(const TRef<IProgressIndicator>&)>& iWork,
                 const TRef<IProgressIndicator>& iWindow) {
  const TRef<TWorkerProgress> relay = MakeRef<TWorkerProgress>();
  // Runs before the thread exists, so an exception from the window can simply leave, with nothing
  // to join.
  if (iWindow) relay->Forward(*iWindow);
  struct TOutcome {
    std::atomic<bool> Done{false};
    std::exception_ptr Error;
  };
  auto outcome = std::make_shared<TOutcome>();
  const TRef<IProgressIndicator> progress(relay.Get());
  // iWork is captured by reference, which holds because the thread is joined before this function
  // returns.
  std::thread worker([&iWork, progress, outcome] {
    // Nothing leaves the thread: the error is raised again on the GUI thread.
    try {
      iWork(progress);
    } catch (...) {
      outcome->Error = std::current_exception();
    }
    // Set last, after any error is stored, as it tells the GUI thread that the work is over.
    outcome->Done.store(true);
  });
  {
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(kForwardInterval);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
      if (iWindow) {
        // Qt does not support exceptions passing through its event loop, so they have to be caught
        // inside the slot.
        try {
          relay->Forward(*iWindow);
        } catch (...) {
          relay->Cancel();  // a window that fails cannot show the run: stop it
        }
      }
      if (outcome->Done.load()) loop.quit();
    });
    timer.start();
    // Skips the loop when the work is already over. If it ends just after this test, the next
    // timer tick quits the loop.
    if (!outcome->Done.load()) loop.exec();
  }
  worker.join();
  // Delivers what the work reported after the last tick; with the thread joined, nothing more can
  // arrive.
  if (iWindow) {
    try {
      relay->Forward(*iWindow);
    } catch (...) {
      if (!outcome->Error) throw;  // the work's own error says more
    }
  }
  if (outcome->Error) std::rethrow_exception(outcome->Error);
}

}  // namespace tarvok::gui
