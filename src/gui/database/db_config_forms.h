// The two shared layers of the music database's configuration dialogs: TBaseDatabaseConfigForm for
// every database (its custom caption) and TBaseDBConfigForm for every connection to the music
// database (default login, playlist cache, database ID, default station, options, storage
// redirection).
//
//   class TDBLiteConfigForm : public TBaseDBConfigForm {
//    protected:
//     TBackendMaker CreateFormBackend() override {
//       const std::string file = edFile->text().toStdString();      // read here, on the GUI thread
//       return [file, instance = fInstance] {                       // run on a worker
//         return TRef<IDBBackend>(MakeRef<TSQLiteDBBackend>(
//             instance, TDBConnectionLite::CreateConnection(file, "", ""), TDBBackendOptions{}));
//       };
//     }
//   };
//
// Threads: every request of the form (Test login, Select..., Retrieve storage names, the database ID
// on OK) runs on a worker while the GUI thread goes on with its events; the form shows the busy
// cursor meanwhile and ignores a second press. The reply comes back through the GUI message queue;
// a form closed before it arrives drops it. The password never reaches a log or an error text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui/base/config_dialog.h"
#include "playlist/db_connection.h"

class QGroupBox;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTabWidget;
class QTreeWidget;

namespace tarvok {
class IDBBackend;
class IPersistentObject;
class IPersistentStorage;
}  // namespace tarvok

namespace tarvok::gui {

// "Configure Database": the "Advanced" page with the database's custom caption.
class TBaseDatabaseConfigForm : public TBaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseDatabaseConfigForm, ClassIDAttribute("BaseDatabaseConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseConfigForm, IDatabase)

 public:
  TBaseDatabaseConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                          const TRef<IInstanceData>& iInstance);

  QTabWidget* pcMain;
  QWidget* tsAdvanced;
  QGroupBox* gbCustomCaption;
  QLineEdit* edCustomCaption;

 protected:
  void DoLoad() override;
  void DoSave() override;
  // A new page with a vertical layout, before iIndex (at the end for -1).
  QWidget* AddPage(const char* iCaption, const char* iName, int iIndex = -1);
  // A group with a vertical layout at the end of iPage.
  static QGroupBox* AddGroup(QWidget* iPage, const char* iCaption, const char* iName);
};

class TBaseDBConfigForm : public TBaseDatabaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseDBConfigForm, ClassIDAttribute("BaseDBConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseDatabaseConfigForm, IDBConnection)

 public:
  // Makes the back end of one request; runs on a worker thread, so it reads no control.
  using TBackendMaker = std::function<TRef<IDBBackend>()>;

  TBaseDBConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                    const TRef<IInstanceData>& iInstance);
  ~TBaseDBConfigForm() override;

  // "Test login": GET "/ping"; "Login OK." or the error.
  void TestLogin();
  // "Select...": the stations of the database to pick from; offers to make one when there is none.
  void SelectStation();
  // "Retrieve storage names": the storages of the database in the list; on failure the override
  // entries, and the error.
  void RetrieveStorages();
  // A double-click on a row of the storage list: "Edit Storage" for that storage.
  void EditStorage(int iRow);
  // Whether a request is under way.
  bool Busy() const { return fBusy; }
  // The copies the form edits, as "storage number=folder" lines.
  TRef<IStrings> OverrideLocations() const { return fOverrideLocations; }
  TRef<IStrings> BackupLocations() const { return fBackupLocations; }

  QWidget* tsConnection;
  QGroupBox* gbDefaultLogin;
  QLineEdit* edUser;
  QLineEdit* edPassword;
  QPushButton* btnTestLogin;
  QWidget* tsSettings;
  QGroupBox* gbPlaylistCache;
  QSpinBox* seCacheHours;
  QSpinBox* seCacheInterval;
  QGroupBox* gbDatabaseID;
  QLineEdit* edDatabaseID;
  QGroupBox* gbStation;
  QLineEdit* edStation;
  QPushButton* btnSelectStation;
  QGroupBox* gbOptions;
  QListWidget* clbOptions;
  QWidget* tsStorage;
  QPushButton* btnRetrieveStorages;
  QTreeWidget* lvStorages;

 protected:
  // The back end of the form's current fields with the default login (not the stored connection).
  // Called on the GUI thread: it reads the controls it needs and answers what makes the back end.
  virtual TBackendMaker CreateFormBackend() = 0;

  void DoLoad() override;
  void DoSave() override;
  // An empty database ID: asks whether to fetch it (Yes fetches and saves, No saves without, Cancel
  // saves nothing).
  void CanSave(bool& ioAllowed) override;
  void done(int iResult) override;
  void showEvent(QShowEvent* iEvent) override;

 private:
  // One request through CreateFormBackend with the user level ulAdmin, on a worker. False when it
  // failed (the error shown), when another one is under way, or when the form closed meanwhile.
  bool Request(const std::string& iMethod, const std::string& iURL, const std::string& iStation,
               const TRef<IPersistentStorage>& iUpload, TRef<IPersistentStorage>* oReply);
  // The storage list: the fetched storages when there are, else one row per override entry.
  void FillStorageList();
  std::string StationText() const;

  TRef<IStrings> fOverrideLocations;
  TRef<IStrings> fBackupLocations;
  // The storages fetched by "Retrieve storage names"; empty before.
  std::vector<TRef<IPersistentObject>> fStorages;
  bool fBusy = false;
  bool fClosed = false;
};

}  // namespace tarvok::gui
