// The button tool windows: TButtonToolWindowForm, a push button that runs one action list, and
// TALButtonToolWindowForm, a skinned button that clicks or toggles, with a caption per visual state,
// separate actions for activating and deactivating, and remote commands that switch it.
//
//   factory->RegisterClass(IToolWindow::IID, CreateAdapter<TButtonToolWindowForm>(), 0);     // "Button"
//   factory->RegisterClass(IToolWindow::IID, CreateAdapter<TALButtonToolWindowForm>(), 0);   // "ExtendedButton"
//
// Action lists are stored as unindented XML text, an empty list as an empty value. A stored text that
// does not load (not XML, too large, a document type declaration) is kept as it stands and written
// back unchanged, so a faulty setting never costs the user the actions; the window runs nothing for it
// and logs one warning when it reads it. GUI thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "gui/base/button_skin.h"
#include "gui/toolwindows/base_tool_window.h"
#include "playlist/action_list.h"

class QPushButton;

namespace tarvok {
class TTarvokRegExpr;
}

namespace tarvok::gui {

class TALGraphicButton;

// bsButton: every click runs the activate actions; bsToggle: a click flips the active flag.
TARVOK_ENUM(TButtonStyle, "bs", (bsButton, bsToggle));

// An action list as a button window stores it, with the stored text that did not load.
class TStoredActionList {
 public:
  explicit TStoredActionList(const TRef<IInstanceData>& iInstance);

  const TRef<IActionList>& List() const { return fList; }
  // Replaces the actions with a copy of iList's (null: none); a kept unreadable text is dropped.
  void Assign(const TRef<IActionList>& iList);
  // The stored form: the kept text, else "" for an empty list, else the list's unindented XML.
  std::string Text() const;
  // Loads iText; a text that does not load empties the list, is kept and logged once as a warning
  // naming iWhat.
  void SetText(const std::string& iText, const std::string& iWhat);
  bool HasUnreadableText() const { return fUnreadable; }
  // Starts the actions asynchronously (playlist 0, no offset); failures go to the system log.
  void Run(const std::string& iWhat);

 private:
  TRef<IInstanceData> fInstance;
  TRef<IActionList> fList;
  std::string fKeptText;
  bool fUnreadable = false;
};

// Stored action texts above this size are not parsed.
inline constexpr size_t kMaxStoredActionListSize = 4 * 1024 * 1024;

class TButtonToolWindowForm;

// The simple button's own dialog lives in a library above this one, which installs its maker here;
// without one the window offers the framework's dialog.
using TButtonConfigFormMaker = TBaseConfigForm* (*)(QWidget* iOwner, TButtonToolWindowForm* iForm,
                                                    const TRef<IInstanceData>& iInstance);
void SetButtonToolWindowConfigFormMaker(TButtonConfigFormMaker iMaker);

class TButtonToolWindowForm : public TBaseToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TButtonToolWindowForm, ClassIDAttribute("Button"), ClassDescriptionAttribute("Simple Button"))

 public:
  TButtonToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TButtonToolWindowForm() override;

  TToolWindowCapabilities GetCapabilities() const override { return {twcExecuteCommand}; }
  // "Simple Button (<caption>)".
  std::string GetCaption() override;
  // The font's pixel height + 14, plus the border above and below.
  int GetPreferredHeight() override;
  // The installed maker's dialog, else the framework's.
  TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  TRef<IConfigValues> GetConfig() override;
  void SetConfig(const TRef<IConfigValues>& iConfig) override;

  QPushButton* Button() const { return btnButton; }
  std::string ButtonCaption() const;
  void SetButtonCaption(const std::string& iValue);
  const TFont& ButtonFont() const { return fFont; }
  void SetButtonFont(const TFont& iValue);
  TStoredActionList& Actions() { return fActions; }

 protected:
  // PRESS, ENABLE, DISABLE, ENABLE/DISABLE, then TEXT, FONTNAME, FONTSIZE, FONTSTYLE, FONTCOLOR.
  void DoExecuteCommand(const std::string& iCommand) override;

 private:
  QPushButton* btnButton;
  TFont fFont;
  TStoredActionList fActions;
  // The patterns, compiled once for the window's life.
  std::array<std::unique_ptr<TTarvokRegExpr>, 5> fPatterns;
};

class TALButtonToolWindowForm : public TBaseToolWindowForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TALButtonToolWindowForm, ClassIDAttribute("ExtendedButton"),
                          ClassDescriptionAttribute("Extended Button"))

 public:
  TALButtonToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TALButtonToolWindowForm() override;

  TToolWindowCapabilities GetCapabilities() const override { return {twcExecuteCommand}; }
  // "Extended Button (<default caption>)".
  std::string GetCaption() override;
  // The skin's largest font height + 14, plus the border above and below.
  int GetPreferredHeight() override;
  TRef<IConfigValues> GetConfig() override;
  // Reads every key, then the active flag becomes DefaultActive.
  void SetConfig(const TRef<IConfigValues>& iConfig) override;

  TALGraphicButton* Button() const { return btnButton; }
  TButtonStyle Style() const { return fStyle; }
  // bsButton also makes the button inactive.
  void SetStyle(TButtonStyle iValue);
  bool DefaultActive() const { return fDefaultActive; }
  void SetDefaultActive(bool iValue) { fDefaultActive = iValue; }
  bool ExecuteActions() const { return fExecuteActions; }
  void SetExecuteActions(bool iValue) { fExecuteActions = iValue; }
  const std::string& DefaultCaption() const { return fDefaultCaption; }
  void SetDefaultCaption(const std::string& iValue);
  std::string GetStateCaption(TButtonState iState) const { return fStateCaptions[iState]; }
  void SetStateCaption(TButtonState iState, const std::string& iValue);
  bool IsActive() const { return fIsActive; }
  void SetIsActive(bool iValue);
  TALButtonSkin& Skin() { return fSkin; }
  TStoredActionList& ActivateActions() { return fActivateActions; }
  TStoredActionList& DeactivateActions() { return fDeactivateActions; }
  // The caption the button shows now: the state's own, else the default caption.
  std::string ShownCaption() const;

 protected:
  void DoExecuteCommand(const std::string& iCommand) override;

 private:
  void Click();
  // Runs the actions of the state just entered.
  void RunStateActions();
  // Repaints, or shows the caption at once where the button is not on screen.
  void Refresh();

  TALGraphicButton* btnButton;
  TButtonStyle fStyle = bsButton;
  bool fDefaultActive = false;
  bool fExecuteActions = false;
  bool fIsActive = false;
  std::string fDefaultCaption = "Button";
  std::array<std::string, TALButtonSkin::kStateCount> fStateCaptions;
  TALButtonSkin fSkin;
  TStoredActionList fActivateActions;
  TStoredActionList fDeactivateActions;
  // TEXT, the five state TEXT commands, then FONTNAME, FONTSIZE, FONTSTYLE, FONTCOLOR.
  std::array<std::unique_ptr<TTarvokRegExpr>, 10> fPatterns;
};

}  // namespace tarvok::gui
