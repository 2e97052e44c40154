// The creators of the playout window's module windows and the seams of its prompts and modal dialogs.
#include "gui/base/playout_window_hooks.h"

#include <QDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>

#include <utility>

#include "platform/translate.h"

namespace tarvok::gui {

namespace {

// Holds the replaceable callbacks of the playout window and routes prompts and modal dialogs
// either to them or to Qt. Each holder is a function-local static made on first call, so
// registration works even while other globals are being initialised; an empty prompt or dialog
// hook means the real dialog.
TInputQueryHook& InputHook() {
  static TInputQueryHook hook;
  return hook;
}

TModalDialogHook& ModalHook() {
  static TModalDialogHook hook;
  return hook;
}

}  // namespace

TPlayoutWindowHooks& PlayoutWindowHooks() {
  static TPlayoutWindowHooks hooks;
  return hooks;
}

bool InputQuery(const std::string& iCaption, const std::string& iPrompt, std::string& ioValue, QWidget* iParent) {
  if (InputHook()) {
    // The hook is not given the current ioValue, and a cancelled prompt leaves ioValue as it was.
    std::optional<std::string> answer = InputHook()(iCaption, iPrompt);
    if (!answer) return false;
    ioValue = *answer;
    return true;
  }
  bool ok = false;
  const QString text = QInputDialog::getText(iParent, QString::fromStdString(iCaption), QString::fromStdString(iPrompt),
                                             QLineEdit::Normal, QString::fromStdString(ioValue), &ok);
  if (!ok) return false;
  ioValue = text.toStdString();
  return true;
}

void SetInputQueryHook(TInputQueryHook iHook) { InputHook() = std::move(iHook); }

int RunModalDialog(QDialog* iDialog) {
  // The hook's number is returned as it is, and exec() is not called.
  if (ModalHook()) return ModalHook()(iDialog);
  return iDialog->exec();
}

void SetModalDialogHook(TModalDialogHook iHook) { ModalHook() = std::move(iHook); }
bool ModalDialogHookSet() { return static_cast<bool>(ModalHook()); }

}  // namespace tarvok::gui
