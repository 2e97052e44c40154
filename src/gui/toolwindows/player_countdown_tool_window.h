// TPlayerCountdownToolWindowForm ("PlayerCountdown"): the remaining, elapsed or whole time, the ramp,
// the end warning or the time to the outro of the item on the engine's first active player (the one
// on air that started last); and its dialog TPlayerCountdownToolWindowConfigForm.
//
//   factory->RegisterClass(IToolWindow::IID, CreateAdapter<TPlayerCountdownToolWindowForm>(), 0);
//
// The text is the time alone, formatted by "TimeFormat" as a duration; the window keeps and edits a
// "TextFormat" like the other time windows but does not apply it. It shows nothing without a
// cueable source of a playable, cueable item, and hides itself then when auto-hiding. Keys: those of
// the time windows, "CountdownType" ("Remain", "Elapsed", "Duration", "Ramp", "EOF", "Outro"; any
// other word keeps the type), "NearestRamp" and "EOFWarningAfterEffectiveEnd" (on/off). The ramp
// separator is "RampSeparator" of section "General" in category "gui". GUI thread only.
#pragma once

#include "classes/enums.h"
#include "gui/toolwindows/time_tool_window.h"

class QComboBox;
class QListWidget;

namespace tarvok::gui {

TARVOK_ENUM(TPlayerCountdownType, "pct", (pctRemain, pctElapsed, pctDuration, pctRamp, pctEOF, pctOutro),
            "Remaining time", "Elapsed time", "Duration", "Remaining ramp", "EOF warning", "Remaining time to outro");
TARVOK_ENUM(TPlayerCountdownOption, "pco", (pcoNearestRamp, pcoEOFWarningAfterEffectiveEnd), "Show only nearest ramp",
            "Show EOF warning after effective end");
using TPlayerCountdownOptions = TSet<TPlayerCountdownOption>;

class TPlayerCountdownToolWindowForm : public TBaseTimeToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TPlayerCountdownToolWindowForm, ClassIDAttribute("PlayerCountdown"),
                          ClassDescriptionAttribute("Player countdown"))

 public:
  TPlayerCountdownToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  TToolWindowCapabilities GetCapabilities() const override { return {twcAutoHide}; }
  // "Player countdown (<type caption>)".
  std::string GetCaption() override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iConfig) override;

  TPlayerCountdownType CountdownType() const { return fCountdownType; }
  void SetCountdownType(TPlayerCountdownType iValue) { fCountdownType = iValue; }
  TPlayerCountdownOptions CountdownOptions() const { return fCountdownOptions; }
  void SetCountdownOptions(const TPlayerCountdownOptions& iValue) { fCountdownOptions = iValue; }
  const std::string& RampSeparator() const { return fRampSeparator; }

  // The countdown of the first active player; empty when there is nothing to count.
  std::string GetTimeText() override;
  // The text, then the window shown while active, unless the text is empty and it auto-hides.
  void UpdateTime() override;

 private:
  TPlayerCountdownType fCountdownType = pctRemain;
  TPlayerCountdownOptions fCountdownOptions{pcoEOFWarningAfterEffectiveEnd};
  std::string fRampSeparator = "/";
};

class TPlayerCountdownToolWindowConfigForm : public TBaseTimeToolWindowConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TPlayerCountdownToolWindowConfigForm, ClassIDAttribute("PlayerCountdownToolWindowConfigForm"))

 public:
  TPlayerCountdownToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm,
                                       const TRef<IInstanceData>& iInstance);
  TPlayerCountdownToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                       const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return SupportsToolWindowOfClass<TPlayerCountdownToolWindowForm>(iObject, 4);
  }

  QComboBox* TypeBox() const { return cbCountdownType; }
  QListWidget* OptionList() const { return clbOptions; }

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  void BuildControls();

  QComboBox* cbCountdownType;
  QListWidget* clbOptions;
};

}  // namespace tarvok::gui
