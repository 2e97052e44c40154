// The configuration dialogs of the music databases this workstation opens itself:
// TBaseLocalDBConfigForm adds the pages "Upgrade" (version check and upgrade) and "Maintenance"
// (old playlists, old play history, item icons) to the connection dialog, and TDBLiteConfigForm is
// the dialog of the local SQLite file (its file, synchronous mode, creation, opening, backup before
// upgrade, VACUUM and the conversion of old files).
//
//   class TDBProPGConfigForm : public TBaseLocalDBConfigForm {
//     TConnectionMaker CreateFormConnection(bool iUseSetupLogin) override {
//       return [host = edHost->text().toStdString(), ...] { return TDBConnectionProPG::CreateConnection(...); };
//     }
//   };
//
// Threads: every database action (setup, check, upgrade, maintenance, opening a file) opens the
// form's own connection on a worker through the maker CreateFormConnection answers on the GUI
// thread; the form's controls are disabled meanwhile and closing it is refused. "Current version:"
// follows each committed upgrade step through calls posted to the GUI thread; texts and errors are
// shown on the GUI thread.
#pragma once

#include <functional>
#include <string>

#include "gui/database/db_config_forms.h"

class QComboBox;
class QLabel;

namespace tarvok {
class ISQLConnection;
}

namespace tarvok::gui {

// Small builders of the database dialogs' pages: a wrapped text and a push button, each added at
// the end of iParent's layout.
QLabel* AddPageText(QWidget* iParent, const char* iText);
QPushButton* AddPageButton(QWidget* iParent, const char* iCaption, const char* iName);

class TBaseLocalDBConfigForm : public TBaseDBConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseLocalDBConfigForm, ClassIDAttribute("BaseLocalDBConfigForm"))

 public:
  // Opens the form's connection; runs on a worker thread, so it reads no control.
  using TConnectionMaker = std::function<TRef<ISQLConnection>()>;

  TBaseLocalDBConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                         const TRef<IInstanceData>& iInstance);

  // "Check now": the stored schema version, its text, and "Upgrade" enabled when it is older.
  void btnUpgradeCheckClick();
  // "Upgrade": BeforeUpgrade, then one step per version with the label following, then AfterUpgrade.
  void btnUpgradeUpgradeClick();
  // The creation sequence on the connection iMaker opens: the new ID into the edit, OK enabled,
  // "Setup completed successfully.". False when it failed (the error shown).
  bool PerformInitialSetup(const TConnectionMaker& iMaker);
  // "Perform now" of a maintenance group: asks, then runs the statement (with the date of its age
  // setting where it has one) on the setup connection, and shows "Task completed.".
  void PerformMaintenance(const std::string& iStatement, QSpinBox* iMaxAge);
  // Whether a database action is under way.
  bool Working() const { return fWorking; }

  QWidget* tsUpgrade;
  QGroupBox* gbSchema;
  QLabel* lblRequiredVersion;
  QLabel* lblCurrentVersion;
  QPushButton* btnUpgradeCheck;
  QPushButton* btnUpgradeUpgrade;
  QWidget* tsMaintenance;
  QGroupBox* gbDeletePlaylists;
  QSpinBox* sePlaylistAge;
  QPushButton* btnDeletePlaylists;
  QGroupBox* gbCleanupHistory;
  QSpinBox* seHistoryAge;
  QPushButton* btnCleanupHistory;
  QGroupBox* gbDeleteIcons;
  QPushButton* btnDeleteIcons;
  QLabel* lblMaintenanceNote;

 signals:
  // A committed upgrade step, as "Current version:" shows it.
  void CurrentVersionShown(int iVersion);

 protected:
  // The form's connection from its fields: with iUseSetupLogin the setup login where the dialog has
  // one. Called on the GUI thread; raises EMessage for fields that name no database.
  virtual TConnectionMaker CreateFormConnection(bool iUseSetupLogin) = 0;
  // Before an upgrade; false ends it.
  virtual bool BeforeUpgrade() { return true; }
  // After an upgrade that completed.
  virtual void AfterUpgrade() {}

  // The form's connection with the setup login into oMaker; false when the fields name no database
  // (the reason shown).
  bool SetupConnection(TConnectionMaker& oMaker);
  // The "dbid" of the config table; EMessage "Database ID not found in config table." without one.
  static std::string ReadDatabaseID(const TRef<ISQLConnection>& iConnection);

  // Runs iWork on a worker while the GUI thread handles its events, the form's controls disabled
  // and the busy cursor shown. False when iWork raised (the error shown) or the form went away.
  bool RunWork(const std::function<void()>& iWork);
  void ShowInformation(const std::string& iText);
  void ShowWarning(const std::string& iText);
  // A new group of the "Maintenance" page, above its closing note.
  QGroupBox* AddMaintenanceGroup(const char* iCaption, const char* iName, const char* iText);

  void CanSave(bool& ioAllowed) override;
  void reject() override;

  std::string fDialectKey;
  std::string fFamilyKey;
  // The version the last check found; -1 before.
  int fCheckedVersion = -1;

 private:
  bool fWorking = false;
};

class TDBLiteConfigForm : public TBaseLocalDBConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TDBLiteConfigForm, ClassIDAttribute("DBLiteConfigForm"))

 public:
  TDBLiteConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                    const TRef<IInstanceData>& iInstance);
  // 2 for a local file connection, else 0.
  static int SupportsObject(const TRef<IInterface>& iObject);

  // "Open existing database...": the chosen file's database ID and name into the edits.
  void OpenDatabase();
  // "Create new database...": a new file with the creation sequence (an existing one is replaced).
  void CreateDatabase();
  // "Convert to Unicode (*.qzdb)": the converter on the current file; its output becomes the file.
  void ConvertToUnicode();
  // "Perform now" of "VACUUM".
  void Vacuum();

  QGroupBox* gbFile;
  QLineEdit* edFile;
  QPushButton* btnOpenFile;
  QPushButton* btnCreateFile;
  QGroupBox* gbPerformance;
  QComboBox* cbSynchronous;
  QGroupBox* gbUnicode;
  QPushButton* btnConvert;
  QGroupBox* gbVacuum;
  QPushButton* btnVacuum;

 protected:
  // The file of the edit (it must exist), synchronous mode "FULL", foreign keys off.
  TConnectionMaker CreateFormConnection(bool iUseSetupLogin) override;
  TBackendMaker CreateFormBackend() override;
  // The backup question and copy.
  bool BeforeUpgrade() override;
  void DoLoad() override;
  void DoSave() override;

 private:
  // The warnings of a file name: on a network share, and of the old encoding.
  void WarnNetworkShare(const std::string& iFilename);
  void WarnOldFile(const std::string& iFilename);
  void FilenameChanged();
};

// Registers the local and server database dialogs with their modules ("DBLite", "DBPro"), the music
// database actions' dialogs and the other item sources' dialogs.
void InstallDatabaseConfigForms();

}  // namespace tarvok::gui
