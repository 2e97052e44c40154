// TLEDClockToolWindowForm ("LEDClock"): one LED clock filling the window; and its dialog
// TLEDClockToolWindowConfigForm with a live preview clock and the two colours.
//
//   factory->RegisterClass(IToolWindow::IID, CreateAdapter<TLEDClockToolWindowForm>(), 0);
//
// Keys: "DotColor" and "BackgroundColor" ("#RRGGBB"; missing or unreadable keeps the colour).
// Preferred height 150. GUI thread only.
#pragma once

#include "gui/toolwindows/base_tool_window.h"
#include "gui/toolwindows/base_tool_window_config.h"

class QFrame;
class QPushButton;

namespace tarvok::gui {

class TLEDClock;

class TLEDClockToolWindowForm : public TBaseToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TLEDClockToolWindowForm, ClassIDAttribute("LEDClock"), ClassDescriptionAttribute("LED Clock"))

 public:
  TLEDClockToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  TLEDClock* Clock() const { return fClock; }
  int GetPreferredHeight() override { return 150; }
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iConfig) override;

 private:
  TLEDClock* fClock;
};

class TLEDClockToolWindowConfigForm : public TBaseToolWindowConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TLEDClockToolWindowConfigForm, ClassIDAttribute("LEDClockToolWindowConfigForm"))

 public:
  TLEDClockToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm, const TRef<IInstanceData>& iInstance);
  TLEDClockToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return SupportsToolWindowOfClass<TLEDClockToolWindowForm>(iObject, 2);
  }

  TLEDClock* Preview() const { return fPreview; }

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  void BuildControls();
  void ShowColors();
  void SelectColor(TColor& ioColor);

  TLEDClock* fPreview;
  QFrame* shpDotColor;
  QFrame* shpBackgroundColor;
  TColor fDotColor = 0x0000FF;
  TColor fBackgroundColor = 0x000000;
};

}  // namespace tarvok::gui
