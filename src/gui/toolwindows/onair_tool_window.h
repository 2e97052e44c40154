// The on-air tool windows: TOnAirStatusToolWindowForm shows "ON AIR" or "OFF AIR" as the instance's
// on-air state is, following "INSTANCE_ONAIRCHANGE" through the window's message queue;
// TOnAirSwitchToolWindowForm also switches the state on a click (the panel changes only when the
// notification arrives). Their dialog TOnAirStatusToolWindowConfigForm edits both panels.
//
//   factory->RegisterClass(IToolWindow::IID, CreateAdapter<TOnAirStatusToolWindowForm>(), 0);   // "OnAirStatus"
//   factory->RegisterClass(IToolWindow::IID, CreateAdapter<TOnAirSwitchToolWindowForm>(), 0);   // "OnAirSwitch"
//
// Keys: the on-air panel's look under "OnAir" and "OnAirCaption", the off-air panel's under "OffAir"
// and "OffAirCaption". GUI thread only.
#pragma once

#include "gui/toolwindows/text_tool_window.h"

class QStackedLayout;

namespace tarvok::gui {

class TOnAirStatusToolWindowForm : public TBaseTextToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TOnAirStatusToolWindowForm, ClassIDAttribute("OnAirStatus"),
                          ClassDescriptionAttribute("On Air Status"))

 public:
  TOnAirStatusToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // The create step: observes the instance and shows the panel of its state.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  TTextPanel* OnAirPanel() const { return fPanel; }
  TTextPanel* OffAirPanel() const { return fOffAirPanel; }
  // The panel shown now.
  TTextPanel* ShownPanel() const;

  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iConfig) override;

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // Shows the on-air panel when the instance is on air, else the off-air panel.
  void ShowState();

  QStackedLayout* fStack;
  TTextPanel* fOffAirPanel;

 private:
  TRef<IObservable> fObservedInstance;
};

class TOnAirSwitchToolWindowForm : public TOnAirStatusToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TOnAirSwitchToolWindowForm, ClassIDAttribute("OnAirSwitch"),
                          ClassDescriptionAttribute("On Air Switch"))

 public:
  TOnAirSwitchToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
};

class TOnAirStatusToolWindowConfigForm : public TBaseTextToolWindowConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TOnAirStatusToolWindowConfigForm, ClassIDAttribute("OnAirStatusToolWindowConfigForm"))

 public:
  TOnAirStatusToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm, const TRef<IInstanceData>& iInstance);
  TOnAirStatusToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                   const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return SupportsToolWindowOfClass<TOnAirStatusToolWindowForm>(iObject, 3);
  }

  TTextPropertiesGroup* OffAirProperties() const { return fOffAir; }

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  void BuildControls();

  TTextPropertiesGroup* fOnAir;
  TTextPropertiesGroup* fOffAir;
};

}  // namespace tarvok::gui
