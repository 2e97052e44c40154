// RunOnWorker: long work (an effect over a recording) on a thread of its own while the GUI stays
// live. The work reports to a TWorkerProgress, which only stores what it is told; the GUI thread
// passes that on to the progress window every 20 ms and takes the window's Cancel back to the work.
//
//   TRef<IFileData> result;
//   RunOnWorker([&](const TRef<IProgressIndicator>& iProgress) { result = list->ProcessFile(data, iProgress); },
//               window);                // the work's exception (EAbort when cancelled) passes on here
//
// A window already cancelled when the call begins cancels the work before its first step.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "classes/progress_indicator.h"

namespace tarvok::gui {

class TWorkerProgress : public TInterfacedObject, public IProgressIndicator {
 public:
  // Worker side: stored until the next Forward.
  void StartProgress() override {}
  void StopProgress() override {}
  void SetRateMode(TProgressRateMode iMode) override;
  void SetMax(int64_t iMax) override;
  void SetPosition(int64_t iPosition) override;
  void StepIt() override;
  void SetTitle(const std::string& iTitle) override;
  void SetCurrentItem(const std::string& iItem) override;
  void AddMessage(const std::string& iMessage) override;
  // The worker cannot wait for the user: a failing step is skipped unless the run was cancelled.
  TSkipRetryAbort SkipRetryAbort(const std::string& iMessage) override;
  void Cancel() override { fCanceled.store(true); }
  bool WasCanceled() override { return fCanceled.load(); }
  TRef<IProgressIndicator> CreateSubIndicator() override { return MakeRef<TDummyProgressIndicator>(); }

  // GUI thread: shows on iWindow what changed since the last call; a cancelled window cancels the work.
  void Forward(IProgressIndicator& iWindow);

 private:
  std::mutex fLock;
  bool fRateModeSet = false, fMaxSet = false, fPositionSet = false, fTitleSet = false, fItemSet = false;
  TProgressRateMode fRateMode = rmNone;
  int64_t fMax = 0, fPosition = 0, fSteps = 0;
  std::string fTitle, fItem;
  std::vector<std::string> fMessages;
  std::atomic<bool> fCanceled{false};
  bool fForwarding = false;  // the window's updates pump events, our timer among them
};

// Runs iWork on a new thread with a TWorkerProgress forwarded to iWindow (null: none), pumping the
// GUI's events until it ends; then raises what the work raised.
void RunOnWorker(const std::function<void(const TRef<IProgressIndicator>&)>& iWork,
                 const TRef<IProgressIndicator>& iWindow);

}  // namespace tarvok::gui
