// "Miscellaneous\File Extensions": registers the program's file types with the desktop ("Register")
// or takes them away ("Unregister"), through the shared-MIME package and the desktop entry of
// file_type_registration.h. Nothing is saved to the configuration.
#pragma once

#include <string>

#include "gui/base/config_dialog.h"

class QPushButton;

namespace tarvok::gui {

class TFileExtensionsConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TFileExtensionsConfigPageForm, ClassIDAttribute("FileExtensionsConfigPageForm"))

 public:
  TFileExtensionsConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  static std::string GetPath();

  // The file types in their order; one that another MIME package claims asks first, and "No" leaves
  // it and the ones after it out. The types accepted so far are written; the success message comes
  // only when all went through.
  void btnRegisterExtensionsClick();
  // Removes the package and the desktop entry; each failure is shown, the success message only
  // when nothing failed.
  void btnUnregisterExtensionsClick();

  // The program the desktop entry starts (tests); empty: the running program.
  void SetProgram(const std::string& iProgram) { fProgram = iProgram; }

  QPushButton* RegisterButton() const { return btnRegisterExtensions; }
  QPushButton* UnregisterButton() const { return btnUnregisterExtensions; }

 private:
  QPushButton* btnRegisterExtensions;
  QPushButton* btnUnregisterExtensions;
  std::string fProgram;
};

}  // namespace tarvok::gui
