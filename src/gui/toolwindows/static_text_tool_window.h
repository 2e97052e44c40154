// TStaticTextToolWindowForm: a fixed text that hands its command line to the instance's remote
// controller when clicked, and takes remote commands that change its text and look; its dialog
// TStaticTextToolWindowConfigForm.
//
//   factory->RegisterClass(IToolWindow::IID, CreateAdapter<TStaticTextToolWindowForm>(), 0);   // "StaticText"
//
// Commands, after the remote ID: "TEXT <text>" (TEXT "" empties it), "BACKGROUNDCOLOR #RRGGBB",
// "FONTNAME <name>", "FONTSIZE <points>", "FONTSTYLE <bits>", "FONTCOLOR #RRGGBB"; a malformed value
// changes nothing. Keys: the panel's look without prefix, "Text", and "ClickCommand" when not empty.
// GUI thread only.
#pragma once

#include <array>
#include <memory>

#include "gui/toolwindows/text_tool_window.h"

class QComboBox;

namespace tarvok {
class TTarvokRegExpr;
}

namespace tarvok::gui {

class TStaticTextToolWindowForm : public TBaseTextToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TStaticTextToolWindowForm, ClassIDAttribute("StaticText"),
                          ClassDescriptionAttribute("Static Text"))

 public:
  TStaticTextToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TStaticTextToolWindowForm() override;

  TToolWindowCapabilities GetCapabilities() const override { return {twcExecuteCommand}; }
  // "Static Text (<text>)".
  std::string GetCaption() override;
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iConfig) override;

  const std::string& ClickCommand() const { return fClickCommand; }
  void SetClickCommand(const std::string& iValue) { fClickCommand = iValue; }
  // What a click does: the click command to the remote controller, when there is one.
  void Click();

 protected:
  void DoExecuteCommand(const std::string& iCommand) override;

 private:
  std::string fClickCommand;
  // TEXT, BACKGROUNDCOLOR, FONTNAME, FONTSIZE, FONTSTYLE, FONTCOLOR; compiled once.
  std::array<std::unique_ptr<TTarvokRegExpr>, 6> fPatterns;
};

class TStaticTextToolWindowConfigForm : public TBaseTextToolWindowConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TStaticTextToolWindowConfigForm, ClassIDAttribute("StaticTextToolWindowConfigForm"))

 public:
  TStaticTextToolWindowConfigForm(QWidget* iOwner, TBaseToolWindowForm* iForm, const TRef<IInstanceData>& iInstance);
  TStaticTextToolWindowConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                  const TRef<IInstanceData>& iInstance);
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return SupportsToolWindowOfClass<TStaticTextToolWindowForm>(iObject, 3);
  }

  QComboBox* CommandBox() const { return cbCommand; }

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  void BuildControls();

  QComboBox* cbCommand;
};

}  // namespace tarvok::gui
