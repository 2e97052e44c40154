// TProgressFormWrapper: IProgressIndicator in a small progress window, for work that runs on the GUI
// thread (loading and saving playlists, error checks, imports).
//
//   TRef<IProgressIndicator> progress = MakeRef<gui::TProgressFormWrapper>(instance, true, count, "Loading");
//   for (...) { DoStep(); progress->StepIt(); if (progress->WasCanceled()) break; }
//   progress = nullptr;                     // the window closes (auto-close, or cancelled)
//
// While the work runs, the window takes the input of the whole program, except that its Cancel button
// (and Escape) stays live: each update lets the GUI process its pending events, at most every 50 ms
// for position changes and always after a title, message, current-item or maximum change.
// ProgressTaskRunning tells the main window that closing must wait. Released without auto-close and
// not cancelled, the window stays open with its messages and a Close button, no longer modal.
//
// GUI thread only: every operation raises EAssertionFailed on another thread.
#pragma once

#include <cstdint>
#include <string>

#include "classes/instance_data.h"
#include "classes/progress_indicator.h"

class QWidget;

namespace tarvok::gui {

class TProgressForm;

class TProgressFormWrapper : public TInterfacedObject, public IProgressIndicator {
 public:
  // Shows a new progress window for the instance. iAutoClose: the window closes when the indicator is
  // released; else it waits for its Close button unless cancelled. iOwner, the window of an outer
  // indicator, keeps the new one above it and makes it not modal, so both Cancel buttons work.
  TProgressFormWrapper(const TRef<IInstanceData>& iInstance, bool iAutoClose, QWidget* iOwner = nullptr);
  // The same, then SetTitle(iTitle) and SetMax(iMax).
  TProgressFormWrapper(const TRef<IInstanceData>& iInstance, bool iAutoClose, int64_t iMax, const std::string& iTitle);
  ~TProgressFormWrapper() override;

  void StartProgress() override {}
  void StopProgress() override;
  void SetRateMode(TProgressRateMode iMode) override;
  void SetMax(int64_t iMax) override;
  void SetPosition(int64_t iPosition) override;
  void StepIt() override;
  void SetTitle(const std::string& iTitle) override;
  void SetCurrentItem(const std::string& iItem) override;
  void AddMessage(const std::string& iMessage) override;
  // Asks "Skip", "Retry" or "Abort" in the program's message dialog; closing it answers Abort.
  TSkipRetryAbort SkipRetryAbort(const std::string& iMessage) override;
  void Cancel() override;
  bool WasCanceled() override;
  // A self-closing indicator whose window lies 64 pixels right of this one's and 8 below its bottom.
  TRef<IProgressIndicator> CreateSubIndicator() override;

  // The window; null once it was closed by the user after abandonment (never while this lives and the
  // work runs).
  TProgressForm* Form() const { return fForm; }

 private:
  friend class TProgressForm;
  TProgressForm& CheckedForm();

  TRef<IInstanceData> fInstance;
  TProgressForm* fForm = nullptr;  // owned until released; the form clears it when it goes first
  bool fAutoClose;
};

// Whether a progress window's work is under way (created and not yet released): the main window
// refuses to close meanwhile, since the work would lose the objects it runs on.
bool ProgressTaskRunning();

}  // namespace tarvok::gui
