// The dialogs of the button tool windows: TButtonToolWindowConfigForm (font, caption and the action
// list of the simple button) and TALButtonToolWindowConfigForm (captions, colours and fonts per state,
// style and flags, and the two action lists of the extended button). They live here rather than with
// the windows because they embed the action-list editor, which sits above the tool-window library.
//
//   factory->RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TALButtonToolWindowConfigForm>(), 0);
//   InstallButtonToolWindowDialogs();   // the simple button's GetConfigForm gives its own dialog
//
// Both work on copies of the window's settings and write them back in DoSave. GUI thread only.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "gui/toolwindows/base_tool_window_config.h"
#include "gui/toolwindows/button_tool_window.h"

class QTabBar;

namespace tarvok::gui {

class TEditActionListForm;

using TButtonStates = TSet<TButtonState>;

// What the "Select..." and "Change Font..." buttons ask; the default asks Qt's font dialog. Tests
// put their own answer here; null restores the default.
using TButtonFontDialogProvider = std::function<std::optional<TFont>(const TFont& iStart)>;
void SetButtonFontDialogProvider(TButtonFontDialogProvider iProvider);

// Makes the simple button's GetConfigForm give TButtonToolWindowConfigForm.
void InstallButtonToolWindowDialogs();

class TButtonToolWindowConfigForm : public TBaseToolWindowConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TButtonToolWindowConfigForm, ClassIDAttribute("ButtonToolWindowConfigForm"))

 public:
  TButtonToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm, const TRef<IInstanceData>& iInstance);
  TButtonToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                              const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return SupportsToolWindowOfClass<TButtonToolWindowForm>(iObject, 2);
  }

  QPushButton* Preview() const { return btnPreview; }
  TEditActionListForm* ActionsEditor() const { return fActionsEditor; }

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  void BuildControls();
  void ShowFont();

  QWidget* tsAppearance;
  QGroupBox* gbButton;
  QPushButton* btnPreview;
  QPushButton* btnChangeFont;
  QLineEdit* edText;
  QWidget* tsActions;
  TEditActionListForm* fActionsEditor;
  TFont fFont;
  TRef<IActionList> fActions;
};

class TALButtonToolWindowConfigForm : public TBaseToolWindowConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TALButtonToolWindowConfigForm, ClassIDAttribute("ALButtonToolWindowConfigForm"))

 public:
  TALButtonToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm, const TRef<IInstanceData>& iInstance);
  TALButtonToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return SupportsToolWindowOfClass<TALButtonToolWindowForm>(iObject, 2);
  }

  TALGraphicButton* Preview() const { return btnPreview; }
  QTabBar* StateTabs() const { return tcStates; }

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  void BuildControls();
  TButtonState SelectedState() const;
  // Shows the selected state's caption, colours and font, and the preview.
  void ShowState();
  // The caption of the selected state, else the default caption.
  QString PreviewCaption() const;
  void RefreshPreview();
  void SelectColor(bool iBorder);
  void SelectFont();
  void UpdateStyleControls();

  QWidget* tsAppearance;
  TALGraphicButton* btnPreview;
  QTabBar* tcStates;
  QLineEdit* edCaption;
  QFrame* shpColor;
  QPushButton* btnSelectColor;
  QFrame* shpStateBorderColor;
  QPushButton* btnSelectStateBorderColor;
  QPushButton* btnSelectFont;
  QGroupBox* gbGeneral;
  QLineEdit* edDefaultCaption;
  QComboBox* cbStyle;
  QCheckBox* cbDefaultActive;
  QCheckBox* cbExecuteActions;
  QWidget* tsActions;
  TEditActionListForm* fActivateEditor;
  TEditActionListForm* fDeactivateEditor;

  TALButtonSkin fSkin;
  std::array<std::string, TALButtonSkin::kStateCount> fCaptions;
  TRef<IActionList> fActivateActions;
  TRef<IActionList> fDeactivateActions;
};

}  // namespace tarvok::gui
