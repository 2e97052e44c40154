// Message dialogs in the program's own dialog window, and the hook that replaces them.
#include "gui/base/message_dialogs.h"

#include <exception>

#include "gui/base/message_form.h"
#include "platform/exceptions.h"
#include "platform/translate.h"

namespace tarvok::gui {

namespace {

// Puts a question to the user and returns the index of the chosen button, through one function
// that the yes/no question and the error report also use. That function packs its arguments into a
// request and gives it to the hook if one is set, else to a modal form. The hook is a single
// function-local static shared by the whole program, so setting it replaces the previous one for
// every caller.
TMessageDialogHook& Hook() {
  static TMessageDialogHook hook;
  return hook;
}

}  // namespace

void SetMessageDialogHook(TMessageDialogHook iHook) { Hook() = std::move(iHook); }
bool MessageDialogHookSet() { return static_cast<bool>(Hook()); }

int MessageDialogEx(const std::string& iText, TMsgDlgType iType, const std::string& iCaption, int iCancelButton,
                    int iDefaultButton, const std::vector<std::string>& iButtons, QWidget* iParent) {
  const TMessageDialogRequest request{iText, iType, iCaption, iCancelButton, iDefaultButton, iButtons};
  // Checked before the hook is asked, so a hook never receives a request without buttons.
  if (iButtons.empty()) throw EMessage("A message dialog needs at least one button");
  // The hook's number is returned unchecked, and iParent plays no part.
  if (Hook()) return Hook()(request);
  TMessageForm form(request, iParent);
  form.exec();
  return form.ResultButton();
}

bool ConfirmYesNo(const std::string& iQuestion, bool iYesDefault, QWidget* iParent) {
  // Yes is index 0 and No is index 1, also the cancel index. Any answer but 0, -1 included, counts
  // as No.
  return MessageDialogEx(iQuestion, TMsgDlgType::Confirmation, Tr("Confirmation"), 1, iYesDefault ? 0 : 1,
                         {Tr("Yes"), Tr("No")}, iParent) == 0;
}

bool RunGuarded(const std::function<void()>& iWork, QWidget* iParent) {
  try {
    iWork();
    return true;
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    MessageDialogEx(e.what(), TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, iParent);
  }
  return false;
}

}  // namespace tarvok::gui
