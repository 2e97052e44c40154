// The password check of the playout window: a modal prompt that asks until the right password is
// entered or the prompt is cancelled, and the stored shutdown password, kept as a salted hash.
//
//   if (!CheckStoredPassword(instance, "Shutdown", this)) return;   // closing refused
//
// A stored value that is not a hash yet ("base64:..." or plain text typed into the file) is compared
// as text; once the right password was entered it is replaced by its hash. A hash that cannot be read
// refuses every entry and the system log says why.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "classes/instance_data.h"

class QWidget;

namespace tarvok::gui {

// What a prompt got: the entered text, or nothing when it was cancelled.
using TPasswordPromptHook = std::function<std::optional<std::string>(const std::string& iCaption)>;
// While set, prompts go to the hook instead of the screen (tests, headless runs); null restores the
// real prompt. On the offscreen platform without a hook a prompt counts as cancelled and is logged.
void SetPasswordPromptHook(TPasswordPromptHook iHook);

class TPasswordCheckForm {
 public:
  // True at once for an empty password; otherwise asks until the entry equals it (true) or the
  // prompt is cancelled (false), showing "Invalid password. Try again." after each wrong entry.
  static bool CheckPassword(const std::string& iPassword, QWidget* iParent = nullptr);
  // The same with any test of the entered text.
  static bool CheckPasswordWith(const std::function<bool(const std::string&)>& iAccepts, QWidget* iParent = nullptr);
};

// The password of "passwords"/"Passwords"/iKey, checked as above; an empty one passes.
bool CheckStoredPassword(const TRef<IInstanceData>& iInstance, const std::string& iKey, QWidget* iParent = nullptr);

}  // namespace tarvok::gui
