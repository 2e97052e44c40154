// The dialogs of the item sources that are no music database: an SQL item source (driver, host,
// database and login), a folder tree scanned on the fly and a media player's exported music library.
// Each keeps the "Advanced" page (custom caption) of every database dialog.
//
//   Protocol PG, Host "srv", Database "radio"  ->  the source reads "SAM Broadcaster v4 (srv)"
//   hourly pattern "Hour-%h" at 14:05          ->  "Resolves to: Hour-14"
//
// The SQL source's password is shown masked and reaches no log or error text; the configuration
// store keeps it as it keeps every password it must send (a 0600 file).
#pragma once

#include "gui/database/db_config_forms.h"
#include "scheduler/itunes_database.h"
#include "scheduler/on_the_fly_database.h"
#include "scheduler/sql_item_database.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarvok::gui {

class TBaseConfigurableZeosDatabaseConfigForm : public TBaseDatabaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseConfigurableZeosDatabaseConfigForm,
                          ClassIDAttribute("BaseConfigurableZeosDatabaseConfigForm"))
 public:
  // 2 for its own sources, 0 for every other object (a database of another kind included).
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return config_detail::SupportsAny<IConfigurableZeosDatabase>(iObject.Get()) ? 2 : 0;
  }

 public:
  TBaseConfigurableZeosDatabaseConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                          const TRef<IInstanceData>& iInstance);

  QWidget* tsConnection;
  QGroupBox* gbConnectionParameters;
  // The SQL layer's driver identifiers; a stored one the layer does not list is added, so that
  // saving keeps it.
  QComboBox* cbProtocol;
  QLineEdit* edHost;
  QLineEdit* edDatabase;
  QLineEdit* edUser;
  QLineEdit* edPassword;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

class TOnTheFlyDatabaseConfigForm : public TBaseDatabaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TOnTheFlyDatabaseConfigForm, ClassIDAttribute("OnTheFlyDatabaseConfigForm"))
 public:
  // 2 for its own sources, 0 for every other object (a database of another kind included).
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return config_detail::SupportsAny<IOnTheFlyDatabase>(iObject.Get()) ? 2 : 0;
  }

 public:
  TOnTheFlyDatabaseConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                              const TRef<IInstanceData>& iInstance);

  // "...": the folder chooser "Select folder", starting at the field's folder.
  void SelectFolder();

  QWidget* tsSettings;
  QGroupBox* gbFolder;
  QLineEdit* edFolder;
  QPushButton* btnFolder;
  QGroupBox* gbOptions;
  QCheckBox* cbCached;
  QCheckBox* cbAutoRescan;

 protected:
  void DoLoad() override;
  // The folder is saved as typed: the source reports a missing one when it connects.
  void DoSave() override;
};

class TiTunesDatabaseConfigForm : public TBaseDatabaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TiTunesDatabaseConfigForm, ClassIDAttribute("iTunesDatabaseConfigForm"))
 public:
  // 2 for its own sources, 0 for every other object (a database of another kind included).
  static int SupportsObject(const TRef<IInterface>& iObject) {
    return config_detail::SupportsAny<IiTunesDatabase>(iObject.Get()) ? 2 : 0;
  }

 public:
  TiTunesDatabaseConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                            const TRef<IInstanceData>& iInstance);

  // "...": the file dialog "Select File" for the library file.
  void SelectFile();
  // "Resolves to:" with the pattern expanded at the instance's corrected clock; empty for an empty
  // pattern.
  void UpdatePatternPreview();

  QWidget* tsSettings;
  QGroupBox* gbLibraryFile;
  QLineEdit* edFilename;
  QPushButton* btnFilename;
  QGroupBox* gbPathSubstitution;
  QLineEdit* edSubstPathFrom;
  QLineEdit* edSubstPathTo;
  QGroupBox* gbPlaylistPattern;
  QLineEdit* edPlaylistPattern;
  QLabel* lblResolvesTo;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// Registers the SQL source's dialog for "SQLDatabases" and the folder and library dialogs for
// "MiscDatabases".
void InstallItemSourceConfigForms();

}  // namespace tarvok::gui
