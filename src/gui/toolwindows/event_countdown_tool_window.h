// Two time windows of the playout window that the "AdvancedCoreGUI" module registers:
// TEventCountdownToolWindowForm ("EventCountdown") counts down to the next scheduled event of any
// playlist; TTalkTimerToolWindowForm ("TalkTimer") is the presenter's stopwatch for talk breaks,
// started, stopped and reset by a click or by remote command.
//
//   RegisterAdvancedCoreGUIClasses(*factory);   // both under IToolWindow::IID, priority 0
//
// Event countdown: the earliest next execution of the playlists' event lists against the corrected
// clock, rounded up to whole seconds and never below 0, through "TimeFormat" ("nn:ss") as a time of
// day and "TextFormat" ("- %s"); "----" without an engine or an event, and then hidden when
// auto-hiding.
//
// Talk timer (remote ID "TALKTIMER"): "START" runs from zero, "STOP" keeps the shown time,
// "START/STOP" toggles (starting from zero), "RESET" sets zero and keeps running or stopped; the
// command words and the ID take any case. A click toggles as "START/STOP". The time counts on a
// monotonic millisecond tick and shows through "TimeFormat" ("hh:n!n:ss", truncated) and
// "TextFormat" ("%s"); nothing shows before the first start or reset. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "gui/toolwindows/time_tool_window.h"

namespace tarvok {
class IFactory;
}

namespace tarvok::gui {

class TEventCountdownToolWindowForm : public TBaseTimeToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TEventCountdownToolWindowForm, ClassIDAttribute("EventCountdown"),
                          ClassDescriptionAttribute("Event countdown"))

 public:
  TEventCountdownToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  TToolWindowCapabilities GetCapabilities() const override { return {twcAutoHide}; }
  // The whole seconds to the next event as a date-time; 0 without one.
  TDateTime GetTimeValue() override;
  // The countdown, or "----" when there is nothing to count down to.
  std::string GetTimeText() override;
  // The text, then the window shown while active, unless there is no event and it auto-hides.
  void UpdateTime() override;
  // The earliest next execution over the engine's playlists; -1 when none (or no engine).
  TDateTime NextEventTime();
};

class TTalkTimerToolWindowForm : public TBaseTimeToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TTalkTimerToolWindowForm, ClassIDAttribute("TalkTimer"),
                          ClassDescriptionAttribute("Talk timer"))

 public:
  // Milliseconds of a monotonic clock.
  using TTickSource = std::function<int64_t()>;

  TTalkTimerToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // The create step, then the remote ID "TALKTIMER".
  void AfterConstruction() override;

  TToolWindowCapabilities GetCapabilities() const override { return {twcExecuteCommand}; }
  // Replaces the steady clock (tests).
  void SetTickSource(TTickSource iSource) { fTicks = std::move(iSource); }

  bool Running() const { return fRunning; }
  void Start();
  void Stop();
  void StartStop();
  void Reset();
  // The time since the start (0 before the first start or reset), as a date-time.
  TDateTime GetTimeValue() override;
  // A duration, truncated as "!" in the format says (FormatTimeValue).
  std::string FormatTime(const std::string& iTimeFormat, TDateTime iValue) override;
  // Refreshes the text while running; a stopped timer keeps its text.
  void UpdateTime() override;

 protected:
  void DoExecuteCommand(const std::string& iCommand) override;

 private:
  void ShowTime();

  TTickSource fTicks;
  bool fRunning = false;
  bool fStarted = false;
  int64_t fStartTime = 0;
};

// Registers the event countdown and the talk timer as tool windows with priority 0.
void RegisterAdvancedCoreGUIClasses(IFactory& iFactory);

}  // namespace tarvok::gui
