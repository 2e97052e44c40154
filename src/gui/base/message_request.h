// What a message dialog asks: its kind, text, caption and buttons. The dialogs (message_dialogs.h)
// and the form that shows them (message_form.h) both speak it.
#pragma once

#include <string>
#include <vector>

namespace tarvok::gui {

enum class TMsgDlgType { Warning, Error, Information, Confirmation, Custom };

// What a message dialog asks; the answer is the index of the button pressed.
struct TMessageDialogRequest {
  std::string Text;
  TMsgDlgType Type = TMsgDlgType::Custom;
  std::string Caption;
  int CancelButton = -1;
  int DefaultButton = 0;
  std::vector<std::string> Buttons;
};

}  // namespace tarvok::gui
