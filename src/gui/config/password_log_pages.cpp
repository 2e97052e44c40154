// The passwords page and the system log page.
#include "gui/config/password_log_pages.h"

#include <QAction>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "classes/configuration.h"
#include "classes/enums.h"
#include "classes/log_hooks.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/translated_text.h"
#include "platform/password_hash.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Builds two settings pages over the instance's configuration, one for two passwords and one for
// the system log file. Each constructor creates the widgets, and AfterConstruction then fills them
// from the stored values, so it has to run before anything is saved. The passwords page notes for
// each edit whether it was changed, writes just those entries in Save and then narrows the file's
// access rights. The log page writes its file name and categories in SavePermanently. Both find
// the configuration through one lookup and neither read nor write when there is none.
constexpr const char* kPasswordsSection = "Passwords";

// Null when the instance is no ITarvokInstance or has no configuration, so callers test the result
// first.
TRef<IConfiguration> ConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

}  // namespace

// ---- TPasswordsConfigPageForm ----------------------------------------------------------------------

TPasswordsConfigPageForm::TPasswordsConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* group = new QGroupBox(TrQ("Passwords"), pnlMain);
  group->setObjectName("gbPasswords");
  auto* layout = new QVBoxLayout(group);
  auto* note = new QLabel(TrQ("Note that passwords are stored as salted hashes, which cannot be turned back into the "
                              "passwords. Deleting the passwords.ini config file removes them. To protect your "
                              "installation, keep the passwords.ini file writable only by the user running the "
                              "software."),
                          group);
  note->setObjectName("lblNote");
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* form = new QFormLayout();
  edConfigPassword = new QLineEdit(group);
  edConfigPassword->setObjectName("edConfigPassword");
  edShutdownPassword = new QLineEdit(group);
  edShutdownPassword->setObjectName("edShutdownPassword");
  form->addRow(TrQ("Configuration password:"), edConfigPassword);
  form->addRow(TrQ("Shutdown password:"), edShutdownPassword);
  layout->addLayout(form);
  lytMain->addWidget(group);
  lytMain->addStretch(1);
  // Ties each edit to its key in the section. The key also ends the object name of the remove
  // action: "Config" gives "acRemoveConfig".
  fEdits[0].Key = "Config";
  fEdits[0].Edit = edConfigPassword;
  fEdits[1].Key = "Shutdown";
  fEdits[1].Edit = edShutdownPassword;
}

std::string TPasswordsConfigPageForm::GetPath() { return std::string(Tr("Miscellaneous")) + "\\" + Tr("Passwords"); }

void TPasswordsConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  TRef<IConfiguration> config = ConfigOf(fInstance);
  for (TPasswordEdit& e : fEdits) {
    // Has to come before SetupEdit, which picks the placeholder and the button's visibility from
    // Set. A missing key, an empty value and a missing configuration all count as no password.
    e.Set = config && !config->ReadString(ccPasswords, kPasswordsSection, e.Key, "").empty();
    SetupEdit(e);
  }
}

void TPasswordsConfigPageForm::SetupEdit(TPasswordEdit& ioEdit) {
  QLineEdit* edit = ioEdit.Edit;
  edit->setEchoMode(QLineEdit::Password);
  edit->setPlaceholderText(ioEdit.Set ? TrQ("(unchanged)") : QString());
  ioEdit.Remove = edit->addAction(style()->standardIcon(QStyle::SP_DialogResetButton), QLineEdit::TrailingPosition);
  ioEdit.Remove->setObjectName(QString("acRemove") + ioEdit.Key);
  ioEdit.Remove->setToolTip(TrQ("Remove password"));
  ioEdit.Remove->setVisible(ioEdit.Set);
  // The handlers keep this pointer, so it must point into fEdits, a member array whose entries
  // stay in place as long as the page lives. A copied entry would leave them with a dangling
  // pointer.
  TPasswordEdit* e = &ioEdit;
  connect(edit, &QLineEdit::textChanged, this, [e] { e->Changed = true; });
  connect(ioEdit.Remove, &QAction::triggered, this, [e] {
    e->Edit->clear();
    // clear() emits textChanged only if there was text. On an untouched edit it emits nothing, and
    // without this line Save would skip the entry and keep the old password.
    e->Changed = true;
    e->Edit->setPlaceholderText(TrQ("(no password)"));
    // Only the display changes here; the stored password stays until Save.
    e->Remove->setVisible(false);
  });
}

// Null for an edit that is not one of the two, and for both before AfterConstruction has created
// the actions.
QAction* TPasswordsConfigPageForm::RemoveAction(QLineEdit* iEdit) const {
  for (const TPasswordEdit& e : fEdits)
    if (e.Edit == iEdit) return e.Remove;
  return nullptr;
}

void TPasswordsConfigPageForm::Save() {
  TRef<IConfiguration> config = ConfigOf(fInstance);
  if (!config) return;
  bool wrote = false;
  for (TPasswordEdit& e : fEdits) {
    // An untouched edit is empty even when a password is stored, so writing it would wipe that
    // password.
    if (!e.Changed) continue;
    const std::string text = e.Edit->text().toStdString();
    // Empty text is stored as it is and not hashed, because a non-empty value is read back as a
    // set password.
    config->WriteString(ccPasswords, kPasswordsSection, e.Key, text.empty() ? std::string() : HashPassword(text));
    wrote = true;
  }
  if (!wrote) return;
  // A file made before the hashes may be readable by others; the rewrite keeps the mode it has.
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  // The instance needs no test here: a configuration was found above, which takes an
  // ITarvokInstance.
  const std::filesystem::path file =
      std::filesystem::path(instance->GetRootFolder()) / "config" / (std::string(ccPasswords) + ".ini");
  std::error_code error;
  // The error_code overloads report failures without throwing. A file that does not exist leaves
  // the code clear, so it causes no warning. Otherwise replace sets exactly 0600, dropping group
  // and other rights.
  if (std::filesystem::exists(file, error))
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, error);
  // Reached by a failed existence check as well as a failed change of rights. The passwords are
  // already written by then, so this is logged and Save still returns normally.
  if (error)
    SystemLog(lcWarning, Format(Tr("The access rights of %s could not be limited to its owner: %s"),
                                file.string().c_str(), error.message().c_str()));
}

// ---- TSystemLogConfigPageForm ----------------------------------------------------------------------

TSystemLogConfigPageForm::TSystemLogConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* tabs = new QTabWidget(pnlMain);
  tabs->setObjectName("pcSystemLog");
  auto* sheet = new QWidget(tabs);
  auto* layout = new QVBoxLayout(sheet);
  auto* fileGroup = new QGroupBox(TrQ("Filename"), sheet);
  auto* fileLayout = new QHBoxLayout(fileGroup);
  edFilename = new QLineEdit(fileGroup);
  edFilename->setObjectName("edFilename");
  btnSelectFile = new QPushButton("...", fileGroup);
  btnSelectFile->setObjectName("btnSelectFile");
  fileLayout->addWidget(edFilename, 1);
  fileLayout->addWidget(btnSelectFile);
  layout->addWidget(fileGroup);
  auto* categoryGroup = new QGroupBox(TrQ("Message Categories (check to include in System Log file)"), sheet);
  auto* categoryLayout = new QVBoxLayout(categoryGroup);
  clbLogFileCategories = new QListWidget(categoryGroup);
  clbLogFileCategories->setObjectName("clbLogFileCategories");
  categoryLayout->addWidget(clbLogFileCategories);
  layout->addWidget(categoryGroup, 1);
  tabs->addTab(sheet, TrQ("System Log File"));
  lytMain->addWidget(tabs);
  connect(btnSelectFile, &QPushButton::clicked, this, [this] { btnSelectFileClick(); });
}

std::string TSystemLogConfigPageForm::GetPath() { return std::string(Tr("Miscellaneous")) + "\\" + Tr("System Log"); }

void TSystemLogConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  TRef<IConfiguration> config = ConfigOf(fInstance);
  // Without a configuration the page shows all categories checked and an empty file name.
  TLogCategories categories = TLogCategories::All();
  std::string filename;
  if (config) {
    // All() is passed as the default here too, matching the value used without a configuration.
    categories = TEnumSet<TLogCategories>::FromConfig(config, ccMain, "SystemLogFile", "", "", TLogCategories::All());
    filename = config->ReadString(ccMain, "SystemLogFile", "Filename", "");
  }
  TGUIEnumSet<TLogCategories>::ToCheckListBox(clbLogFileCategories, categories);
  edFilename->setText(QString::fromStdString(filename));
}

void TSystemLogConfigPageForm::btnSelectFileClick() {
  TFileDialogRequest request;
  request.Title = Tr("Select File");
  request.Filters = {Tr("All Files") + std::string(" (*)")};
  const std::filesystem::path current(edFilename->text().toStdString());
  // Opens the dialog at the present choice: "/var/log/a.log" gives the directory "/var/log" and
  // the name "a.log". A bare "a.log" has an empty parent path, and with an empty edit both fields
  // keep their defaults.
  if (!current.empty()) {
    request.Directory = current.parent_path().string();
    request.Filename = current.filename().string();
  }
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  // A cancelled dialog leaves the edit as it was. The choice goes only into the edit and is stored
  // by SavePermanently.
  if (answer.Accepted && !answer.Files.empty()) edFilename->setText(QString::fromStdString(answer.Files.front()));
}

void TSystemLogConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = ConfigOf(fInstance);
  if (!config) return;
  // The section and the two arguments after it must stay the same as in AfterConstruction's
  // FromConfig, or the categories would not be read back.
  TEnumSet<TLogCategories>::ToConfig(config, ccMain, "SystemLogFile", "", "",
                                     TGUIEnumSet<TLogCategories>::FromCheckListBox(clbLogFileCategories));
  config->WriteString(ccMain, "SystemLogFile", "Filename", edFilename->text().toStdString());
}

}  // namespace tarvok::gui
