// The storage and attribute views and dialogs of "Database Configuration": TDBStorageTreeView, the database's
// storages with their item counts; TAdminStoragesEditForm, "Edit Storage" of one storage object;
// and TEditStandardAttributesForm, the list page of a standard attribute list with "Auto Setup...".
//
//   auto* storages = new TDBStorageTreeView(page, instance, connection);   // GET "/storages/" at once
//   std::unique_ptr<TAdminStoragesEditForm> form(
//       MakeForm<TAdminStoragesEditForm>(this, storages->GetObject(row), connection, instance));
//   if (RunDBDialog(form.get()) == QDialog::Accepted && form->Saved()) Send(form->Data());   // OK saved
//
//   auto* attributes = MakeForm<TEditStandardAttributesForm>(page, true, instance);
//   attributes->SetList(TRef<IBaseList>(list.Get()));
//
// Storage folders are kept as the database holds them; the import folder is relative to the storage's
// location, its levels joined with "\" as the database's other relative paths are, so that Windows
// workstations sharing the database read it too.
#pragma once

#include <string>

#include "classes/standard_attributes.h"
#include "gui/config/list_config_page.h"
#include "gui/base/list_view.h"
#include "gui/database/db_forms.h"
#include "gui/database/db_tree_view.h"

class QAction;
class QBoxLayout;
class QDialog;
class QLineEdit;
class QPushButton;

namespace tarvok {
class IPersistentObject;
}

namespace tarvok::gui {

// The OK (default) and Cancel buttons at the foot of iDialog's iLayout, named "btnOk" and
// "btnCancel", accepting and rejecting the dialog.
void AddOkCancelButtons(QDialog* iDialog, QBoxLayout* iLayout, QPushButton*& oOk, QPushButton*& oCancel);

// The storages of "/storages/": "ID", "Name" (the rest of the width), "Default Location" and
// "Items" (right aligned, compared as numbers).
class TDBStorageTreeView : public TDBQueryTreeView {
  Q_OBJECT
 public:
  enum TColumn { colID, colName, colDefaultLocation, colItems };

  TDBStorageTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase);

  QVariant CellData(const TRef<IPersistentObject>& iRow, int iColumn, int iRole) const override;
  std::string CellText(const TRef<IPersistentObject>& iRow, int iColumn) const override;
  int CompareRows(const TRef<IPersistentObject>& iRow1, const TRef<IPersistentObject>& iRow2,
                  int iColumn) const override;
};

// Where the import folder iChosen lies below the storage folder iBase, whole path components
// compared ("/" and "\" both separate them): the levels below iBase joined with "\", "" for iBase
// itself; false when iChosen is not inside iBase.
bool ImportFolderBelow(const std::string& iBase, const std::string& iChosen, std::string& oRelative);

// "Edit Storage". Only an administrator edits the name, description, default location and import
// folder; the redirect and backup locations of this computer are shown read-only. OK is enabled
// while the default location is not empty.
class TAdminStoragesEditForm : public TBaseDBDialog {
  Q_OBJECT
 public:
  // iStorage: the storage object as "/storages/" lists it; Save writes into it.
  TAdminStoragesEditForm(QWidget* iOwner, const TRef<IPersistentObject>& iStorage,
                         const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>& iInstance);

  void SetOverrideLocation(const std::string& iValue);
  void SetBackupLocation(const std::string& iValue);
  // "..." of the default location: the chosen folder becomes it, and the name while that is empty.
  void BrowseDefaultLocation();
  // "..." of the import folder, below the redirect (else the default location). A folder outside it
  // is refused with a message and the field keeps its value.
  void BrowseImportFolder();
  // Writes "Name", "Description", "DefaultLocation" and "ImportFolder" into the object.
  void Save();
  // Whether OK wrote the fields into the object.
  bool Saved() const { return fSaved; }
  const TRef<IPersistentObject>& Data() const { return fData; }

  QLineEdit* edName;
  QLineEdit* edDescription;
  QLineEdit* edDefaultLocation;
  QPushButton* btnDefaultLocation;
  QLineEdit* edOverrideLocation;
  QLineEdit* edImportFolder;
  QPushButton* btnImportFolder;
  QLineEdit* edBackupLocation;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 protected:
  // OK saves before the dialog closes.
  void accept() override;

 private:
  void UpdateOk();
  TRef<IPersistentObject> fData;
  bool fSaved = false;
};

// The attribute list: "Name" (the rest of the width) and the caption of the kind ("Kind", 300),
// with grid lines.
class TStandardAttributeListTreeView : public TPersistentListTreeView {
  Q_OBJECT
 public:
  TStandardAttributeListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

 protected:
  QVariant ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const override;
};

// The list page of a standard attribute list: Add offers the registered attribute classes, and
// "Auto Setup..." adds the commonly used attributes the list lacks.
class TEditStandardAttributesForm : public TBaseListConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TEditStandardAttributesForm, ClassIDAttribute("EditStandardAttributesForm"))
 public:
  TEditStandardAttributesForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);

  // The page's read-only state, "Auto Setup..." included.
  void SetReadOnly(bool iValue);
  void SetAutoSetupVisible(bool iValue);
  // The ten commonly used attributes, names translated, in their order.
  static TRef<IStandardAttributeList> CommonAttributes(const TRef<IInstanceData>& iInstance);
  // Asks, then appends the common attributes whose names the list lacks.
  void AutoSetup();

  QAction* AutoSetupAction() const { return acAutoSetup; }

 private:
  QAction* acAutoSetup;
  QAction* fAutoSetupSeparator;
};

}  // namespace tarvok::gui
