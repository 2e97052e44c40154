// The file extensions page.
#include "gui/config/file_extensions_page.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

#include "classes/log_hooks.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/config/file_type_registration.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok::gui {

// Turns two button clicks into writing or removing the program's file type registration on the
// user's desktop. The constructor builds the group and connects both buttons. Registering collects
// the types the user agrees to and hands them over in one call, while unregistering takes
// everything away and reports what failed. Both handlers build a fresh TDesktopFileTypes from
// fProgram, so the environment is read again at each click.
TFileExtensionsConfigPageForm::TFileExtensionsConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                             const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* group = new QGroupBox(TrQ("File Extensions"), pnlMain);
  auto* layout = new QVBoxLayout(group);
  auto* note = new QLabel(TrQ("Register the program's file types (desktops, templates, playlists, event lists, cart "
                              "sets, metadata, scripts and action lists) with the desktop of this user."),
                          group);
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* buttons = new QHBoxLayout();
  btnRegisterExtensions = new QPushButton(TrQ("Register"), group);
  btnRegisterExtensions->setObjectName("btnRegisterExtensions");
  btnUnregisterExtensions = new QPushButton(TrQ("Unregister"), group);
  btnUnregisterExtensions->setObjectName("btnUnregisterExtensions");
  buttons->addWidget(btnRegisterExtensions);
  buttons->addWidget(btnUnregisterExtensions);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  lytMain->addWidget(group);
  lytMain->addStretch(1);
  // The lambda drops the checked flag that clicked carries, as the handler takes no argument.
  connect(btnRegisterExtensions, &QPushButton::clicked, this, [this] { btnRegisterExtensionsClick(); });
  connect(btnUnregisterExtensions, &QPushButton::clicked, this, [this] { btnUnregisterExtensionsClick(); });
}

std::string TFileExtensionsConfigPageForm::GetPath() {
  return std::string(Tr("Miscellaneous")) + "\\" + Tr("File Extensions");
}

void TFileExtensionsConfigPageForm::btnRegisterExtensionsClick() {
  // One object serves the whole loop, because it keeps the foreign globs after the first question
  // and the packages are not parsed again for each type.
  const TDesktopFileTypes desktop(fProgram);
  std::vector<TProgramFileType> accepted;
  for (const TProgramFileType& type : ProgramFileTypes()) {
    // A refusal ends the loop instead of skipping one type: "No" at ".qzp", the third type, leaves
    // ".qzd" and ".qzt" to be registered.
    if (desktop.ClaimedByOthers(type.Extension) &&
        !ConfirmYesNo(Format(Tr("The file extension %s is already registered on this computer. Continue anyway?"),
                             type.Extension),
                      false, this))
      break;
    accepted.push_back(type);
  }
  // With "No" at the first type nothing is written, so an earlier registration stays as it was.
  if (accepted.empty()) return;
  const bool written = RunGuarded([&] { desktop.Register(accepted); }, this);
  // Two accepted types out of eight are written without this message, since the user stopped the
  // run.
  if (written && accepted.size() == ProgramFileTypes().size())
    MessageDialogEx(Tr("File extensions registered successfully."), TMsgDlgType::Information, Tr("Information"), 0, 0,
                    {Tr("OK")}, this);
}

void TFileExtensionsConfigPageForm::btnUnregisterExtensionsClick() {
  const std::vector<std::string> errors = TDesktopFileTypes(fProgram).Unregister();
  for (const std::string& error : errors) {
    // Each failure goes to the log before its dialog opens, so it is recorded while the dialog
    // waits.
    SystemLog(lcError, error);
    MessageDialogEx(error, TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, this);
  }
  if (errors.empty())
    MessageDialogEx(Tr("File extensions unregistered successfully."), TMsgDlgType::Information, Tr("Information"), 0,
                    0, {Tr("OK")}, this);
}

}  // namespace tarvok::gui
