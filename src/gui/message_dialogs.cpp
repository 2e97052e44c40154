// Message dialogs over QMessageBox, and the hook that replaces them.
#include "gui/message_dialogs.h"

#include <QMessageBox>
#include <QPushButton>

#include <exception>

#include "platform/exceptions.h"
#include "platform/translate.h"

namespace tarvok::gui {

namespace {

// The static lives inside the function, so it is built on first use and a hook may be set even
// from another file's static initialization.
TMessageDialogHook& Hook() {
  static TMessageDialogHook hook;
  return hook;
}

QMessageBox::Icon IconOf(TMsgDlgType iType) {
  switch (iType) {
    case TMsgDlgType::Warning: return QMessageBox::Warning;
    case TMsgDlgType::Error: return QMessageBox::Critical;
    case TMsgDlgType::Information: return QMessageBox::Information;
    case TMsgDlgType::Confirmation: return QMessageBox::Question;
    case TMsgDlgType::Custom: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

// An empty hook brings the QMessageBox dialogs back, since MessageDialogEx tests it on each call.
void SetMessageDialogHook(TMessageDialogHook iHook) { Hook() = std::move(iHook); }

int MessageDialogEx(const std::string& iText, TMsgDlgType iType, const std::string& iCaption, int iCancelButton,
                    int iDefaultButton, const std::vector<std::string>& iButtons, QWidget* iParent) {
  // The hook's result is returned as the button index. The request has no parent widget in it.
  if (Hook()) return Hook()(TMessageDialogRequest{iText, iType, iCaption, iCancelButton, iDefaultButton, iButtons});
  QMessageBox box(IconOf(iType), QString::fromStdString(iCaption), QString::fromStdString(iText),
                  QMessageBox::NoButton, iParent);
  std::vector<QPushButton*> buttons;
  for (const std::string& caption : iButtons)
    buttons.push_back(box.addButton(QString::fromStdString(caption), QMessageBox::AcceptRole));
  // An index outside iButtons, such as -1, leaves the choice of default or escape button to Qt.
  auto valid = [&](int i) { return i >= 0 && i < static_cast<int>(buttons.size()); };
  if (valid(iDefaultButton)) box.setDefaultButton(buttons[iDefaultButton]);
  if (valid(iCancelButton)) box.setEscapeButton(buttons[iCancelButton]);
  box.exec();
  for (size_t i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
  // Reached when the clicked button is none of iButtons, as with an empty list, where Qt adds an
  // OK button of its own.
  return iCancelButton;
}

bool ConfirmYesNo(const std::string& iQuestion, bool iYesDefault, QWidget* iParent) {
  // Button 1, "No", is also the cancel button, so closing the dialog with Escape counts as a
  // refusal.
  return MessageDialogEx(iQuestion, TMsgDlgType::Confirmation, Tr("Confirmation"), 1, iYesDefault ? 0 : 1,
                         {Tr("Yes"), Tr("No")}, iParent) == 0;
}

bool RunGuarded(const std::function<void()>& iWork, QWidget* iParent) {
  try {
    iWork();
    // True only when iWork ran to its end. An EAbort gives false without a dialog, and an
    // exception not derived from std::exception passes on to the caller.
    return true;
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    MessageDialogEx(e.what(), TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, iParent);
  }
  return false;
}

}  // namespace tarvok::gui
