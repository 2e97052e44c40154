// The tool windows that show a time as text, refreshed every 100 ms: TBaseTimeToolWindowForm with
// its two formats, the clock TTimeToolWindowForm ("Time"), the countdown to the top of the hour
// THourCountdownToolWindowForm ("HourCountdown"), and their dialog TBaseTimeToolWindowConfigForm.
//
//   factory->RegisterClass(IToolWindow::IID, CreateAdapter<TTimeToolWindowForm>(), 0);
//
// The shown text is "TextFormat" filled with the time formatted by "TimeFormat" (FormatDateTimeEx,
// which knows "u" and "v" for tenths and hundredths). The text format is filled by FillTextFormat,
// which knows only "%s" (the time, at most once) and "%%"; any other directive shows the error text
// in the window. Every time the windows read is the instance's corrected clock. Keys: the panel's
// look without prefix, "TimeFormat", "TextFormat". GUI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/toolwindows/text_tool_window.h"
#include "platform/datetime.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace tarvok::gui {

// iFormat with "%s" replaced by iValue and "%%" by "%"; nothing when iFormat holds another directive,
// a "%" at its end or a second "%s". A text without directives comes back as it is.
std::optional<std::string> FillTextFormat(std::string_view iFormat, std::string_view iValue);
// "Format '<iFormat>' invalid or incompatible with argument" (translated).
std::string TextFormatErrorText(std::string_view iFormat);
// FillTextFormat, or the error text.
std::string FillTextFormatOrError(std::string_view iFormat, std::string_view iValue);

// The instance's corrected time; the system clock without an instance.
TDateTime CorrectedNow(const TRef<IInstanceData>& iInstance);

// What a double-click on the time window opens (the clock adjustment dialog of the playout
// program, installed by it); nothing while none is installed.
using TAdjustTimeDialogRunner = std::function<void(QWidget* iParent, const TRef<IInstanceData>& iInstance)>;
void SetAdjustTimeDialogRunner(TAdjustTimeDialogRunner iRunner);

class TBaseTimeToolWindowForm : public TBaseTextToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseTimeToolWindowForm, ClassIDAttribute("BaseTimeToolWindow"),
                          ClassDescriptionAttribute("Time"))

 public:
  static constexpr int kIntervalMs = 100;

  TBaseTimeToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  const std::string& TimeFormat() const { return fTimeFormat; }
  void SetTimeFormat(const std::string& iValue) { fTimeFormat = iValue; }
  const std::string& TextFormat() const { return fTextFormat; }
  void SetTextFormat(const std::string& iValue) { fTextFormat = iValue; }

  // The time to show; 0 in the base.
  virtual TDateTime GetTimeValue() { return 0; }
  // iValue through iTimeFormat: FormatDateTimeEx in the base (the dialog's preview uses it too).
  virtual std::string FormatTime(const std::string& iTimeFormat, TDateTime iValue);
  // The text format filled with the time value through the time format.
  virtual std::string GetTimeText();
  // What the timer runs: the panel shows GetTimeText (an exception's message when it raises); the
  // panel repaints only when the text changed.
  virtual void UpdateTime();
  QTimer* Timer() const { return fTimer; }

  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iConfig) override;

 protected:
  // Shows or hides the window: shown while active and iShow.
  void ShowWhile(bool iShow);

 private:
  std::string fTimeFormat;
  std::string fTextFormat = "%s";
  QTimer* fTimer;
};

class TTimeToolWindowForm : public TBaseTimeToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TTimeToolWindowForm, ClassIDAttribute("Time"), ClassDescriptionAttribute("Date or time"))

 public:
  // The time format is the locale's long time format.
  TTimeToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // "Date or time (<time format>)".
  std::string GetCaption() override;
  TDateTime GetTimeValue() override { return CorrectedNow(fInstance); }

 protected:
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;
};

class THourCountdownToolWindowForm : public TBaseTimeToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(THourCountdownToolWindowForm, ClassIDAttribute("HourCountdown"),
                          ClassDescriptionAttribute("Countdown to top of the hour"))

 public:
  // "nn:ss" and "- %s".
  THourCountdownToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // The time left to the next full hour, rounded up to whole seconds.
  TDateTime GetTimeValue() override;
};

// Seconds from iNow to the next full hour, rounded up on whole milliseconds (10:59:59.2 gives 1).
int64_t SecondsToNextHour(TDateTime iNow);

class TBaseTimeToolWindowConfigForm : public TBaseTextToolWindowConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseTimeToolWindowConfigForm, ClassIDAttribute("BaseTimeToolWindowConfigForm"))

 public:
  TBaseTimeToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm, const TRef<IInstanceData>& iInstance);
  TBaseTimeToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return SupportsToolWindowOfClass<TBaseTimeToolWindowForm>(iObject, 3);
  }

  QComboBox* TimeFormatBox() const { return cbTimeFormat; }
  QLineEdit* TextFormatEdit() const { return edTextFormat; }
  // What the preview timer runs: the preview shows the window's time through the edited formats.
  void UpdatePreview();

 protected:
  void DoLoad() override;
  void DoSave() override;
  // Replaces the offered time formats.
  void SetTimeFormats(const QStringList& iFormats);

 private:
  void BuildControls();

  QComboBox* cbTimeFormat;
  QLineEdit* edTextFormat;
  QTimer* fPreviewTimer;
};

}  // namespace tarvok::gui
