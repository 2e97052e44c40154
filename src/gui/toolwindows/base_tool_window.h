// TBaseToolWindowForm: the base of tool windows (screen objects), the small borderless panels a
// presenter adds to the playout window, with their border, position, remote ID and settings; and the
// text form of the alignment setting of the windows that show text.
//
// A concrete window puts its content into MainPanel(), adds its capabilities, its own keys and its
// commands, and is registered under IToolWindow::IID:
//
//   class TClockToolWindowForm : public TBaseToolWindowForm {
//     Q_OBJECT
//     TARVOK_CLASS_ATTRIBUTES(TClockToolWindowForm, ClassIDAttribute("Clock"), ClassDescriptionAttribute("Clock"))
//    public:
//     using TBaseToolWindowForm::TBaseToolWindowForm;
//     TToolWindowCapabilities GetCapabilities() const override { return {twcExecuteCommand}; }
//     TRef<IConfigValues> GetConfig() override {
//       TRef<IConfigValues> values = TBaseToolWindowForm::GetConfig();
//       values->WriteString("Format", fFormat);
//       return values;
//     }
//    protected:
//     void DoExecuteCommand(const std::string& iCommand) override { ... }   // "CLOCK RESET" gives "RESET"
//   };
//   factory->RegisterClass(IToolWindow::IID, CreateAdapter<TClockToolWindowForm>(), 0);
//
// A window observes the instance's remote controller from its create step to its destruction; an
// "EXECUTE" line that begins with its remote ID and a blank reaches DoExecuteCommand without the ID.
// GUI thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "classes/class_attributes.h"
#include "classes/config_values.h"
#include "gui/base/instance_form.h"
#include "gui/toolwindows/tool_window.h"
#include "gui/toolwindows/tool_window_list.h"

class QVBoxLayout;

namespace tarvok::gui {

class TBaseConfigForm;

// "Left", "Right" and "Center" for the horizontal alignment; anything else gives "Left".
std::string AlignmentToString(Qt::Alignment iAlignment);
// The alignment the text names, compared case-sensitively with "Left", "Right", "Center" in that
// order; iDefault for any other text.
Qt::Alignment StringToAlignment(std::string_view iText, Qt::Alignment iDefault);

// The rest of a command line addressed to iRemoteID, blanks around it removed: the line must begin
// with the ID and a blank, the ASCII letters of both compared without regard to case. Nothing when
// the ID is empty or the line is addressed elsewhere. Copies only the line's first ID-length + 1
// characters.
std::optional<std::string_view> RemoteCommandArgument(std::string_view iRemoteID, std::string_view iCommand);

class TBaseToolWindowForm : public TBaseInstanceForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseToolWindowForm, ClassIDAttribute("BaseToolWindow"),
                          ClassDescriptionAttribute("Screen Object"))

 public:
  using TRunControlPanelEvent = std::function<void(QWidget* iSender, const TGUID& iDefaultPage)>;

  TBaseToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBaseToolWindowForm() override;

  // The create step: inactive, no remote ID, aligned to the top, observing the remote controller.
  void AfterConstruction() override;
  // Stops observing the remote controller, then frees the queue.
  void BeforeDestruction() override;

  // The factory class of form class T (what CreateAdapter<T>() returns for tool windows).
  template <class T>
  static TRef<IFactoryClass> CreateClassAdapter() {
    TToolWindowAdapter::TCreateToolWindow create = [](QWidget* iOwner,
                                                      const TRef<IInstanceData>& iInstance) -> TBaseToolWindowForm* {
      return MakeForm<T>(iOwner, iInstance);
    };
    return TRef<IFactoryClass>(MakeRef<TToolWindowAdapter>(typeid(T), &ClassAttributesOf<T>, create).Get());
  }

  // Set by the host when it shows the window; concrete windows show themselves only while active.
  bool Active() const { return fActive; }
  virtual void SetActive(bool iValue) { fActive = iValue; }
  // Meaningful only with twcAutoHide.
  bool AutoHide() const { return fAutoHide; }
  void SetAutoHide(bool iValue) { fAutoHide = iValue; }
  // Meaningful only with twcExecuteCommand; kept as typed.
  const std::string& RemoteID() const { return fRemoteID; }
  void SetRemoteID(const std::string& iValue) { fRemoteID = iValue; }
  // Where the concrete window puts its content.
  QWidget* MainPanel() const { return pnlMain; }
  int BorderWidth() const { return fBorderWidth; }
  // Stores the width (a negative one as 0) and sets it as the four margins of MainPanel.
  virtual void SetBorderWidth(int iValue);
  // The form's own colour, which shows as the border around MainPanel.
  TColor Color() const { return fColor; }
  void SetColor(TColor iValue);
  // Qt::AlignTop or Qt::AlignBottom in a column of the host; no alignment where the host places the
  // window freely.
  Qt::Alignment Align() const { return fAlign; }
  void SetAlign(Qt::Alignment iValue) { fAlign = iValue; }
  // The host's number for the window: its place in the list of tool windows.
  int Tag() const { return fTag; }
  void SetTag(int iValue) { fTag = iValue; }
  void SetOnRunControlPanel(TRunControlPanelEvent iHandler) { fOnRunControlPanel = std::move(iHandler); }
  // Asks the host to open its configuration dialog at the page of iDefaultPage (a concrete window
  // calls it on a double-click, say); nothing without a handler.
  void RunControlPanel(const TGUID& iDefaultPage);

  // The class description of the window's class.
  virtual std::string GetCaption();
  // What the window's class can do; the same for every object of a class.
  virtual TToolWindowCapabilities GetCapabilities() const { return {}; }
  // The height the window would like in a column; the base gives its current height.
  virtual int GetPreferredHeight();
  // A new dialog for this window, not shown; freed by iOwner or the caller.
  virtual TBaseConfigForm* GetConfigForm(QWidget* iOwner);
  // "Align", "BorderWidth", "BorderColor", then "AutoHide" and "RemoteID" with their capabilities.
  virtual TRef<IConfigValues> GetConfig();
  // The keys of GetConfig; a missing or unreadable value keeps the current one, an "Align" other
  // than exactly "Top" or "Bottom" keeps the alignment.
  virtual void SetConfig(const TRef<IConfigValues>& iConfig);

  // The attributes of the object's own class.
  const TClassAttributes& FormClassAttributes() const;

 protected:
  // Routes "EXECUTE" lines addressed to the remote ID (see RemoteCommandArgument).
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  // A command addressed to this window, without its remote ID; the base does nothing.
  virtual void DoExecuteCommand(const std::string& iCommand) {}

 private:
  bool fActive = false;
  bool fAutoHide = false;
  std::string fRemoteID;
  int fBorderWidth = 0;
  TColor fColor = 0;
  Qt::Alignment fAlign = Qt::AlignTop;
  int fTag = 0;
  TRunControlPanelEvent fOnRunControlPanel;
  QWidget* pnlMain = nullptr;
  QVBoxLayout* fLayout = nullptr;
  // The controller observed, so that the end of the observation reaches the same object.
  TRef<IObservable> fObserved;
};

}  // namespace tarvok::gui
