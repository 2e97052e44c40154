// The small dialogs of the database configuration: "Edit Storage" (where this computer finds a
// storage and keeps its backups), "Select Item" (one line of a list) and "Database Login" (the
// database and the login at start-up), and how they are run modally.
//
//   std::unique_ptr<TSelectSingleItemForm> form(MakeForm<TSelectSingleItemForm>(this, fInstance));
//   form->SetItems(lines);
//   form->SetItemIndex(0);
//   if (RunDBDialog(form.get()) == QDialog::Accepted) Use(form->GetItemIndex());
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "classes/strings.h"
#include "gui/base/instance_form.h"
#include "playlist/database.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace tarvok {
class IPersistentObject;
}

namespace tarvok::gui {

// Runs a dialog of these forms modally: through the modal-dialog hook while one is set; without a
// display (and without a hook) no window opens, the answer is OK and it is logged.
int RunDBDialog(QDialog* iDialog);

// "Edit Storage": the storage's name, description, default location and import folder (read-only)
// and where this computer redirects it and keeps its backups.
class TDBDBStorageOverrideEditForm : public TBaseInstanceDialog {
  Q_OBJECT
 public:
  // iStorage: the storage's object as the database lists it ("_id", "Name", "Description",
  // "DefaultLocation", "ImportFolder").
  TDBDBStorageOverrideEditForm(QWidget* iOwner, const TRef<IPersistentObject>& iStorage,
                               const TRef<IInstanceData>& iInstance);

  std::string GetOverrideLocation() const;
  void SetOverrideLocation(const std::string& iValue);
  std::string GetBackupLocation() const;
  void SetBackupLocation(const std::string& iValue);
  // The "..." buttons: the folder dialog, started at the current folder of the edit (else the next
  // one of the chain redirect, default location); a chosen folder replaces the edit's text.
  void BrowseOverride();
  void BrowseBackup();

  QLineEdit* edName;
  QLineEdit* edDescription;
  QLineEdit* edDefaultLocation;
  QLineEdit* edImportFolder;
  QLineEdit* edOverride;
  QLineEdit* edBackup;
  QPushButton* btnBrowseOverride;
  QPushButton* btnBrowseBackup;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 private:
  std::string ChooseFolder(const char* iTitle, const std::string& iStart);
  std::string fDefaultLocation;
};

// "Select Item": one line of a list. OK is enabled only while a line is selected; a double-click
// on a line answers OK.
class TSelectSingleItemForm : public TBaseInstanceDialog {
  Q_OBJECT
 public:
  TSelectSingleItemForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  void SetItems(const TRef<IStrings>& iItems);
  // -1: none.
  int GetItemIndex() const;
  void SetItemIndex(int iIndex);

  QListWidget* lbItems;
  QPushButton* btnOk;
  QPushButton* btnCancel;
};

// "Database Login": the databases to choose from, and the login a server connection uses. Selecting
// a server connection fills the login with its default one (nothing when it asks the management
// software for a login); another kind of database disables the login.
class TDBLoginForm : public TBaseInstanceDialog {
  Q_OBJECT
 public:
  TDBLoginForm(QWidget* iOwner, const std::vector<TRef<IDatabase>>& iDatabases, const TRef<IInstanceData>& iInstance);

  int GetSelectedIndex() const;
  void SetSelectedIndex(int iIndex);
  std::string GetUser() const;
  std::string GetPassword() const;

  QListWidget* lbDatabases;
  QLineEdit* edUser;
  QLineEdit* edPassword;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 private:
  void DatabaseSelected(int iIndex);
  std::vector<TRef<IDatabase>> fDatabases;
};

}  // namespace tarvok::gui
