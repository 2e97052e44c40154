// "Synchronize Storage" (TDBSyncForm): compares the files below a storage's folder with the items the
// database holds for it. "New Files" lists the files the database does not know, "Missing Files" the
// items whose file is gone. New files are imported as library items, missing items deleted, and a
// moved file joined to its item again ("Fix Renamed File").
//
//   auto* form = MakeForm<TDBSyncForm>(owner, instance, connection, storageID);
//   form->show();   // scans at once; frees itself when closed, calling fOnRelease first
//
// The scan walks the disk on a thread of its own (TStorageScan), never waiting for the GUI thread;
// imports, deletions and the fix go through the connection's worker one file at a time. Escape
// during an import or deletion stops it once the current file is done.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/database/db_forms.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace tarvok::gui {

class TDBRequestQueue;

class TDBSyncForm : public TBaseDBForm {
  Q_OBJECT
 public:
  TDBSyncForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
              const std::string& iStorageID);
  ~TDBSyncForm() override;

  void AfterConstruction() override;
  void BeforeDestruction() override;

  void ImportSelectedFiles();
  void DeleteSelectedItems();
  void FixRenamedFile();
  // Asks a running import or deletion to stop after the current file.
  void Stop() { fStop = true; }

  bool Scanning() const { return fScanning; }
  bool Busy() const { return fScanning || fImporting || fDeleting; }
  // Whether the GUI thread ever ran inside the walk (it never should).
  bool GuiThreadWalked() const { return fGuiThreadWalked.load(); }
  const std::string& PreferencesSection() const { return fPreferencesSection; }
  const std::string& StorageDir() const { return fStorageDir; }
  std::string MainText() const;
  std::string DetailText() const;
  // The error text of a row of "New Files".
  std::string NewFileError(int iRow) const;
  void ShowNewFileError(int iRow);

  std::function<void(TDBSyncForm*)> fOnRelease;

  QListWidget* lstNew;
  QListWidget* lstMissing;
  QCheckBox* cbSelectAllNew;
  QCheckBox* cbSelectAllMissing;
  QComboBox* cbItemType;
  QComboBox* cbeFolder;
  QCheckBox* cbDisableAutoCue;
  QCheckBox* cbPreserveFolders;
  QPushButton* btnImport;
  QPushButton* btnDelete;
  QPushButton* btnFix;
  QProgressBar* pbProgress;

  // One folder of the library's tree.
  struct TFolderNode {
    std::string ID, Name;
    std::vector<std::unique_ptr<TFolderNode>> Subfolders;
  };

 protected:
  void showEvent(QShowEvent* iEvent) override;
  void closeEvent(QCloseEvent* iEvent) override;
  void keyPressEvent(QKeyEvent* iEvent) override;

 private:
  void StartScan();
  void ScanDone(std::vector<std::string> iNew, std::vector<std::pair<std::string, std::string>> iMissing, bool iFailed,
                const std::string& iError);
  void ImportNext();
  void ImportFinished();
  void DeleteNext();
  void DeleteFinished();
  void UpdateControls();
  void SetMain(const std::string& iText);
  void SetDetail(const std::string& iText);
  // The library's folder tree as the run knows it, the import target in it and the folders found or
  // made per relative directory; while an import runs only the worker touches it.
  struct TFolderState {
    std::unique_ptr<TFolderNode> Root;
    TFolderNode* Selected = nullptr;
    std::map<std::string, std::string> Cache;
  };
  // The folder for a relative directory, made where missing (worker only).
  static std::string FolderFor(TFolderState& ioState, const TRef<IDBConnection>& iDB, const std::string& iDirectory);

  std::string fStorageID, fStorageDir, fStorageName, fPreferencesSection;
  std::shared_ptr<TDBRequestQueue> fQueue;
  std::thread fScanThread;
  std::atomic<bool> fScanStop{false}, fGuiThreadWalked{false};
  bool fScanning = false, fImporting = false, fDeleting = false, fShown = false, fEnableControls = false;
  std::atomic<bool> fStop{false};
  TRef<IStrings> fFolders;
  std::shared_ptr<TFolderState> fFolderState = std::make_shared<TFolderState>();
  // The run under way: the rows still to do (new-file paths or missing IDs), counters, start time.
  std::vector<std::string> fPending;
  int fDone = 0, fErrors = 0, fTotal = 0, fOrdinal = 0;
  std::string fTargetFolder;
  int fRunType = 0;
  bool fRunPreserve = false, fRunNoAutoCue = false, fCloseAfterRun = false;
  double fStart = 0;
  QLabel* lblMain;
  QLabel* lblDetail;
};

// "hh:nn:ss" of a count of seconds.
std::string SyncElapsedText(double iSeconds);

}  // namespace tarvok::gui
