// The password prompt and the check of stored passwords against their salted hashes.
#include "gui/playout/password_check.h"

#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>

#include <exception>
#include <utility>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "classes/text_functions.h"
#include "gui/base/message_dialogs.h"
#include "platform/password_hash.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The function-local static is built on first use, so a hook can be set during static
// initialisation too.
TPasswordPromptHook& PromptHook() {
  static TPasswordPromptHook hook;
  return hook;
}

std::optional<std::string> Prompt(QWidget* iParent) {
  const std::string caption = Tr("Password");
  // The hook is asked before the platform test, so a hooked prompt also works offscreen.
  if (PromptHook()) return PromptHook()(caption);
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    SystemLog(lcWarning, Tr("A password was asked for without a display; the request counts as cancelled"));
    return std::nullopt;
  }
  // Tells a cancelled dialog from an empty entry, since getText returns an empty string for both.
  bool ok = false;
  const QString text = QInputDialog::getText(iParent, QString::fromStdString(caption),
                                             QString::fromStdString(Tr("Enter password:")), QLineEdit::Password,
                                             QString(), &ok);
  if (!ok) return std::nullopt;
  return text.toStdString();
}

}  // namespace

void SetPasswordPromptHook(TPasswordPromptHook iHook) { PromptHook() = std::move(iHook); }

bool TPasswordCheckForm::CheckPassword(const std::string& iPassword, QWidget* iParent) {
  if (iPassword.empty()) return true;
  return CheckPasswordWith([&iPassword](const std::string& iEntered) { return iEntered == iPassword; }, iParent);
}

// The loop ends only on an accepted entry or a cancelled prompt, so a hook that answers must at
// some point give the right text or nothing. An exception from iAccepts passes through to the
// caller.
bool TPasswordCheckForm::CheckPasswordWith(const std::function<bool(const std::string&)>& iAccepts,
                                           QWidget* iParent) {
  for (;;) {
    const std::optional<std::string> entered = Prompt(iParent);
    if (!entered) return false;
    if (iAccepts(*entered)) return true;
    MessageDialogEx(Tr("Invalid password. Try again."), TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, iParent);
  }
}

bool CheckStoredPassword(const TRef<IInstanceData>& iInstance, const std::string& iKey, QWidget* iParent) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  TRef<IConfiguration> config = instance ? instance->GetConfig() : nullptr;
  if (!config) return true;
  const std::string stored = config->ReadString(ccPasswords, "Passwords", iKey, "");
  if (stored.empty()) return true;
  if (IsPasswordHash(stored)) {
    // A trial run with an empty entry whose result is ignored: it only brings out the exception
    // for an unreadable hash before the user is asked. Without it the exception would come out of
    // the prompt loop, after the user had typed something.
    try {
      VerifyPasswordHash(stored, "");
    } catch (const std::exception& e) {
      SystemLog(lcError, Format(Tr("The %s password cannot be checked: %s"), iKey.c_str(), e.what()));
      return false;
    }
    return TPasswordCheckForm::CheckPasswordWith(
        [&stored](const std::string& iEntered) { return VerifyPasswordHash(stored, iEntered); }, iParent);
  }
  // A value from before hashing: compared as text once, then stored as a hash.
  const std::string plain = DecodePasswordValue(stored);
  // The conversion below must stay behind this check, so that a cancelled prompt leaves the stored
  // value alone.
  if (!TPasswordCheckForm::CheckPassword(plain, iParent)) return false;
  try {
    // Hashes the decoded text, not the stored form: hashing a "base64:..." value as it stands
    // would make the password itself fail at the next check.
    config->WriteString(ccPasswords, "Passwords", iKey, HashPassword(plain));
    SystemLog(lcInfo, Format(Tr("The %s password is now stored as a hash"), iKey.c_str()));
  } catch (const std::exception& e) {
    // A failed conversion is only logged. The password was already accepted, so the caller still
    // gets true.
    SystemLog(lcWarning, Format(Tr("The %s password could not be stored as a hash: %s"), iKey.c_str(), e.what()));
  }
  return true;
}

}  // namespace tarvok::gui
