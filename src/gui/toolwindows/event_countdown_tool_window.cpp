// The event countdown and the talk timer.
#include "gui/toolwindows/event_countdown_tool_window.h"

#include <chrono>
#include <cmath>

#include "classes/factory.h"
#include "classes/text_functions.h"
#include "engine/event_list.h"
#include "engine/playlist_commands.h"
#include "platform/ascii_text.h"
#include "playlist/playback_control.h"
#include "services/services.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Turns the engine's event lists and a steady tick into the texts of two time windows. Both plug
// into the base class's update cycle: UpdateTime refreshes the panel, and the overrides supply the
// value or its text. The countdown keeps no state and searches the event lists afresh for each
// value. The talk timer keeps a start tick and two flags, and its commands and clicks end in the
// same few methods.
constexpr const char* kNoEventText = "----";

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- TEventCountdownToolWindowForm ----------------------------------------------------------------

TEventCountdownToolWindowForm::TEventCountdownToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTimeToolWindowForm(iOwner, iInstance) {
  SetTimeFormat("nn:ss");
  SetTextFormat("- %s");
}

// Takes the smallest time above -1, the mark for "none": from -1, 45000.5 and 45000.25 it returns
// 45000.25. Playback controls that are no command targets or have no event list are skipped.
TDateTime TEventCountdownToolWindowForm::NextEventTime() {
  const TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  const TRef<IEngine> engine = instance ? instance->GetEngine() : nullptr;
  TDateTime next = -1;
  if (!engine) return next;
  const int32_t count = engine->GetPlaybackControlCount();
  for (int32_t i = 0; i < count; ++i) {
    const TRef<IPlaybackControl> control = engine->GetPlaybackControl(i);
    auto* target = dynamic_cast<IPlaylistCommandTarget*>(control.Get());
    const TRef<IEventList> events = target ? target->GetEventList() : nullptr;
    if (!events) continue;
    const TDateTime time = events->GetNextExecution();
    if (time > -1 && (next <= -1 || time < next)) next = time;
  }
  return next;
}

TDateTime TEventCountdownToolWindowForm::GetTimeValue() {
  const TDateTime next = NextEventTime();
  if (next <= -1) return 0;
  // Whole milliseconds first, so that 90.2 s ahead is 91 s and not 92 by a rounding error; an event
  // the clock has passed (it was set forward, say) counts as due now.
  const int64_t ms = std::llround((next - CorrectedNow(fInstance)) * 86400000.0);
  // Adding 999 before the integer division rounds up: 90200 ms gives 91199 / 1000 = 91, while an
  // exact 90000 ms stays 90.
  const int64_t seconds = ms > 0 ? (ms + 999) / 1000 : 0;
  return SecondsToDateTime(double(seconds));
}

std::string TEventCountdownToolWindowForm::GetTimeText() {
  if (NextEventTime() <= -1) return kNoEventText;
  return TBaseTimeToolWindowForm::GetTimeText();
}

void TEventCountdownToolWindowForm::UpdateTime() {
  TBaseTimeToolWindowForm::UpdateTime();
  // Reads the panel's text, so the base update must come first. The window hides only when the
  // placeholder shows and auto-hide is on.
  ShowWhile(fPanel->Text() != kNoEventText || !AutoHide());
}

// ---- TTalkTimerToolWindowForm ---------------------------------------------------------------------

TTalkTimerToolWindowForm::TTalkTimerToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseTimeToolWindowForm(iOwner, iInstance), fTicks(&SteadyMilliseconds) {
  SetTimeFormat("hh:n!n:ss");
  SetTextFormat("%s");
  connect(fPanel, &TTextPanel::clicked, this, [this] { StartStop(); });
}

void TTalkTimerToolWindowForm::AfterConstruction() {
  TBaseTimeToolWindowForm::AfterConstruction();
  SetRemoteID("TALKTIMER");
}

TDateTime TTalkTimerToolWindowForm::GetTimeValue() {
  // Start tick 5000 and current tick 12500 give 7.5 seconds. The value keeps growing after Stop;
  // the display stands still only because UpdateTime no longer refreshes it.
  return fStarted ? SecondsToDateTime(double(fTicks() - fStartTime) / 1000.0) : 0;
}

std::string TTalkTimerToolWindowForm::FormatTime(const std::string& iTimeFormat, TDateTime iValue) {
  return FormatTimeValue(iTimeFormat, true, DateTimeToSeconds(iValue));
}

void TTalkTimerToolWindowForm::UpdateTime() {
  if (fRunning) TBaseTimeToolWindowForm::UpdateTime();
}

// Calls the base update directly and so passes by the running check; without that, Reset could not
// show zero on a stopped timer.
void TTalkTimerToolWindowForm::ShowTime() { TBaseTimeToolWindowForm::UpdateTime(); }

// Also restarts from zero when the timer is already running. The start tick is set before
// ShowTime, which reads it.
void TTalkTimerToolWindowForm::Start() {
  fStartTime = fTicks();
  fStarted = true;
  fRunning = true;
  ShowTime();
}

void TTalkTimerToolWindowForm::Stop() { fRunning = false; }

void TTalkTimerToolWindowForm::StartStop() {
  if (fRunning)
    Stop();
  else
    Start();
}

// Leaves fRunning alone: a running timer counts on from zero, a stopped one shows zero and waits.
void TTalkTimerToolWindowForm::Reset() {
  fStartTime = fTicks();
  fStarted = true;
  ShowTime();
}

void TTalkTimerToolWindowForm::DoExecuteCommand(const std::string& iCommand) {
  // Blanks around the word and its case do not matter, so " start " matches START; unknown words
  // are ignored.
  const std::string word = UpperAscii(std::string(TrimAsciiBlanks(iCommand)));
  if (word == "START")
    Start();
  else if (word == "STOP")
    Stop();
  else if (word == "START/STOP")
    StartStop();
  else if (word == "RESET")
    Reset();
}

void RegisterAdvancedCoreGUIClasses(IFactory& iFactory) {
  iFactory.RegisterClass(IToolWindow::IID, CreateAdapter<TEventCountdownToolWindowForm>(), 0);
  iFactory.RegisterClass(IToolWindow::IID, CreateAdapter<TTalkTimerToolWindowForm>(), 0);
}

}  // namespace tarvok::gui
