// Shared by the tool-window tests: a tool-window class with both capabilities that records its
// commands and its activation, one without any, a dialog of its own for the first, and their
// registration with an instance's factory.
#pragma once

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/messages.h"
#include "gui/base/config_dialog.h"
#include "gui/toolwindows/base_tool_window.h"
#include "gui/toolwindows/base_tool_window_config.h"
#include "gui/toolwindows/tool_window_list.h"

namespace tarvok::test {

// The page the test window asks for on a double-click.
inline constexpr TGUID kTestToolWindowPage = TGUID::Parse("{5D1F0E44-8B2A-4C6E-9F31-7A0B2C4D6E81}");

// What the test windows did, in order: "active <tag>" when shown by a host, "command <text>" for a
// command that reached them, "seen <type>" for every notification.
inline std::vector<std::string>& ToolWindowEvents() {
  static std::vector<std::string> events;
  return events;
}

class TTestToolWindowForm : public gui::TBaseToolWindowForm {
  TARVOK_CLASS_ATTRIBUTES(TTestToolWindowForm, ClassIDAttribute("TestToolWindow"),
                          ClassDescriptionAttribute("Test Screen Object"))
 public:
  static constexpr int kPreferredHeight = 40;
  TTestToolWindowForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
      : gui::TBaseToolWindowForm(iOwner, iInstance) {
    auto* layout = new QVBoxLayout(MainPanel());
    layout->setContentsMargins(4, 2, 4, 2);
    fText = new QLabel(MainPanel());
    fText->setObjectName("lblText");
    layout->addWidget(fText);
  }
  gui::TToolWindowCapabilities GetCapabilities() const override {
    return {gui::twcAutoHide, gui::twcExecuteCommand};
  }
  int GetPreferredHeight() override { return kPreferredHeight; }
  gui::TBaseConfigForm* GetConfigForm(QWidget* iOwner) override;
  void SetActive(bool iValue) override {
    gui::TBaseToolWindowForm::SetActive(iValue);
    if (iValue) ToolWindowEvents().push_back("active " + std::to_string(Tag()));
  }
  void SetText(const QString& iText) { fText->setText(iText); }
  // Hands a notification to the window as its queue would.
  void Deliver(const TRef<IBaseMessage>& iMessage) { DoProcessMessage(iMessage); }

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override {
    ToolWindowEvents().push_back("seen " + iMessage->GetMessageType());
    gui::TBaseToolWindowForm::DoProcessMessage(iMessage);
  }
  void DoExecuteCommand(const std::string& iCommand) override { ToolWindowEvents().push_back("command " + iCommand); }
  void mouseDoubleClickEvent(QMouseEvent*) override { RunControlPanel(kTestToolWindowPage); }

 private:
  QLabel* fText;
};

// Without capabilities: "AutoHide" and "RemoteID" are none of its settings.
class TPlainToolWindowForm : public gui::TBaseToolWindowForm {
  TARVOK_CLASS_ATTRIBUTES(TPlainToolWindowForm, ClassIDAttribute("PlainToolWindow"),
                          ClassDescriptionAttribute("Plain Screen Object"))
 public:
  using gui::TBaseToolWindowForm::TBaseToolWindowForm;
  void Deliver(const TRef<IBaseMessage>& iMessage) { DoProcessMessage(iMessage); }

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override {
    ToolWindowEvents().push_back("plain seen " + iMessage->GetMessageType());
    gui::TBaseToolWindowForm::DoProcessMessage(iMessage);
  }
  void DoExecuteCommand(const std::string& iCommand) override {
    ToolWindowEvents().push_back("plain command " + iCommand);
  }
};

class TTestToolWindowConfigForm : public gui::TBaseToolWindowConfigForm {
  TARVOK_CLASS_ATTRIBUTES(TTestToolWindowConfigForm, ClassIDAttribute("TestToolWindowConfigForm"))
 public:
  using gui::TBaseToolWindowConfigForm::TBaseToolWindowConfigForm;
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return SupportsToolWindowOfClass<TTestToolWindowForm>(iObject, 2);
  }
};

inline gui::TBaseConfigForm* TTestToolWindowForm::GetConfigForm(QWidget* iOwner) {
  return gui::MakeForm<TTestToolWindowConfigForm>(iOwner, this, fInstance);
}

// The two window classes under the tool-window GUID of the instance's factory.
inline void RegisterTestToolWindows(IFactory* iFactory) {
  iFactory->RegisterClass(gui::IToolWindow::IID, CreateAdapter<TTestToolWindowForm>(), 0);
  iFactory->RegisterClass(gui::IToolWindow::IID, CreateAdapter<TPlainToolWindowForm>(), 0);
}

}  // namespace tarvok::test
