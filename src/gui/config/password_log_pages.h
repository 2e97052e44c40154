// Two pages of "Miscellaneous": "Passwords", the configuration and shutdown passwords, and "System
// Log", the file the system log is written to and the categories it takes.
//
// The passwords are kept as salted hashes in the "passwords" configuration file (mode 0600), so the
// page cannot show them: an edit starts empty, with "(unchanged)" as its placeholder while a password
// is set, and an edit left alone keeps the stored value. Typing sets a new password; the edit's
// "Remove password" button, or emptying what was typed, stores an empty one, which turns the prompt
// off. A value from before hashing ("base64:...") is still accepted by the prompt.
#pragma once

#include <string>

#include "gui/base/config_dialog.h"

class QAction;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tarvok::gui {

class TPasswordsConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TPasswordsConfigPageForm, ClassIDAttribute("PasswordsConfigPageForm"))

 public:
  TPasswordsConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;

  static std::string GetPath();
  // Writes the changed passwords: a hash of the edit's text, or empty for an emptied edit.
  void Save() override;

  QLineEdit* ConfigPassword() const { return edConfigPassword; }
  QLineEdit* ShutdownPassword() const { return edShutdownPassword; }
  // The edit's "Remove password" button.
  QAction* RemoveAction(QLineEdit* iEdit) const;

 private:
  struct TPasswordEdit {
    const char* Key;
    QLineEdit* Edit = nullptr;
    QAction* Remove = nullptr;
    bool Set = false;      // a password is stored
    bool Changed = false;  // the edit holds what is to be stored
  };
  void SetupEdit(TPasswordEdit& ioEdit);

  QLineEdit* edConfigPassword = nullptr;
  QLineEdit* edShutdownPassword = nullptr;
  TPasswordEdit fEdits[2];
};

class TSystemLogConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TSystemLogConfigPageForm, ClassIDAttribute("SystemLogConfigPageForm"))

 public:
  TSystemLogConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;

  static std::string GetPath();
  // "Tarvok"/"SystemLogFile": one on/off key per category, and "Filename".
  void SavePermanently() override;

  QLineEdit* Filename() const { return edFilename; }
  QListWidget* Categories() const { return clbLogFileCategories; }
  QPushButton* SelectFileButton() const { return btnSelectFile; }
  void btnSelectFileClick();

 private:
  QLineEdit* edFilename = nullptr;
  QPushButton* btnSelectFile = nullptr;
  QListWidget* clbLogFileCategories = nullptr;
};

}  // namespace tarvok::gui
