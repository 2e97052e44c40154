// The program's own modal message dialogs, with a hook that answers them without a window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui/base/message_request.h"

class QWidget;

namespace tarvok::gui {

// While set, every dialog goes to the hook instead of the screen (tests, headless runs); null
// restores the real dialogs.
using TMessageDialogHook = std::function<int(const TMessageDialogRequest&)>;
void SetMessageDialogHook(TMessageDialogHook iHook);
bool MessageDialogHookSet();

// Shows the text with the given (already translated) button captions, iDefaultButton as the default
// button (none when it names no button). The index of the button pressed; Escape and the close box
// answer iCancelButton, or -1 when it names no button, which callers treat as cancel. An empty button
// list raises EMessage.
int MessageDialogEx(const std::string& iText, TMsgDlgType iType, const std::string& iCaption, int iCancelButton,
                    int iDefaultButton, const std::vector<std::string>& iButtons, QWidget* iParent = nullptr);

// "Confirmation" with "Yes" and "No"; Escape answers No; iYesDefault makes Yes the default button.
bool ConfirmYesNo(const std::string& iQuestion, bool iYesDefault, QWidget* iParent = nullptr);

// Runs iWork; an error is shown in an error dialog (EAbort silently) instead of leaving the event
// handler, where Qt cannot take it. False when iWork raised.
bool RunGuarded(const std::function<void()>& iWork, QWidget* iParent = nullptr);

}  // namespace tarvok::gui
