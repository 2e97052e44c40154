// TBaseToolWindowConfigForm: the dialog that edits one tool window's position, auto-hide, remote ID
// and border on its page "Advanced"; the dialogs of the concrete windows derive from it, add their
// pages and score higher for their own window class:
//
//   class TClockToolWindowConfigForm : public TBaseToolWindowConfigForm {
//     TARVOK_CLASS_ATTRIBUTES(TClockToolWindowConfigForm, ClassIDAttribute("ClockToolWindowConfigForm"))
//    public:
//     using TBaseToolWindowConfigForm::TBaseToolWindowConfigForm;
//     static int SupportsObject(const TRef<IInterface>& iObject) {
//       return SupportsToolWindowOfClass<TClockToolWindowForm>(iObject, 2);
//     }
//   };
//   factory->RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TClockToolWindowConfigForm>(), 0);
//
// The base dialog itself is not registered: it is reached through GetConfigForm of the windows and
// through the dialogs derived from it.
#pragma once

#include "gui/base/config_dialog.h"
#include "gui/toolwindows/base_tool_window.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QSpinBox;
class QTabWidget;

namespace tarvok::gui {

class TBaseToolWindowConfigForm : public TBaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseToolWindowConfigForm, ClassIDAttribute("BaseToolWindowConfigForm"))

 public:
  // Edits iForm (not embedded).
  TBaseToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm, const TRef<IInstanceData>& iInstance);
  // Edits the form of iObject, an IToolWindow (what the factory's dialog classes are made with).
  TBaseToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                            const TRef<IInstanceData>& iInstance);
  // The create step, then the caption: the class description of the edited window's class.
  void AfterConstruction() override;

  // iScore when iObject is a tool window whose form is a TFormClass (or derives from it), else 0.
  template <class TFormClass>
  static int SupportsToolWindowOfClass(const TRef<IInterface>& iObject, int iScore) {
    return dynamic_cast<TFormClass*>(ToolWindowFormOf(iObject)) ? iScore : 0;
  }
  // 1 for every tool window.
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return SupportsToolWindowOfClass<TBaseToolWindowForm>(iObject, 1);
  }
  // The window's own dialog (GetConfigForm), modal; true when it closed with OK. Freed in any case.
  static bool ConfigureExistingObject(const TRef<IInstanceData>& iInstance, const TRef<IInterface>& iObject,
                                      void* iData);

  TBaseToolWindowForm* EditedForm() const { return fForm; }

 protected:
  void DoLoad() override;
  void DoSave() override;

  TBaseToolWindowForm* fForm;
  QTabWidget* pcMain;
  QWidget* tsAdvanced;
  QGroupBox* gbPosition;
  QComboBox* cbPosition;
  QCheckBox* cbAutoHide;
  QGroupBox* gbRemoteControl;
  QLineEdit* edRemoteID;
  QGroupBox* gbBorder;
  QSpinBox* udBorderWidth;
  QFrame* shpBorderColor;
  QPushButton* btnSelectBorderColor;

 private:
  void BuildControls();
  void SelectBorderColor();
  void ShowBorderColor(TColor iColor);
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

  TColor fBorderColor = 0;
};

}  // namespace tarvok::gui
