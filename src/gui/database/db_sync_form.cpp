// "Synchronize Storage".
#include "gui/database/db_sync_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <set>

#include "classes/configuration.h"
#include "classes/persistent_storage.h"
#include "classes/strings.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_request_queue.h"
#include "gui/database/db_routines.h"
#include "musicdb/db_functions.h"
#include "musicdb/local_db_connection.h"
#include "musicdb/storage_scan.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_creation.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Rows carry their own data, so no parallel list has to follow the widgets: kIDRole holds the
// database ID of a row in lstMissing, kErrorRole the error text of a row in lstNew whose import
// failed. A new file has no ID yet, so its row is found again by its text, the path relative to
// the storage.
constexpr int kIDRole = Qt::UserRole;
constexpr int kErrorRole = Qt::UserRole + 1;

// Null when the instance does not support ITarvokInstance; the callers then keep their defaults
// and write nothing back.
TRef<IConfiguration> SyncConfig(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// Taken from the steady clock, so a change of the system time during a run cannot distort the
// elapsed or remaining time. Only the difference of two values has a meaning.
double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Copies the nested "Subfolders" arrays into plain nodes by recursion, so that later searches and
// additions need no request. A null array gives a node without children, which ends the recursion;
// array entries that are no persistent objects are skipped.
std::unique_ptr<TDBSyncForm::TFolderNode> FolderTree(const TRef<IPersistentArray>& iArray, const std::string& iID,
                                                     const std::string& iName) {
  auto node = std::make_unique<TDBSyncForm::TFolderNode>();
  node->ID = iID;
  node->Name = iName;
  for (int i = 0; iArray && i < iArray->GetCount(); ++i) {
    TRef<IPersistentObject> folder = Supports<IPersistentObject>(iArray->GetItem(i));
    if (!folder) continue;
    TRef<IPersistentArray> sub;
    folder->FindArray("Subfolders", sub);
    node->Subfolders.push_back(FolderTree(sub, folder->FindString("_id", ""), folder->FindString("Name", "")));
  }
  return node;
}

// Depth-first search that tests the node itself before its children. The pointer points into the
// tree and stays usable while folders are added, because each node is held by its own unique_ptr
// and does not move when a Subfolders vector grows.
TDBSyncForm::TFolderNode* FindFolder(TDBSyncForm::TFolderNode* iNode, const std::string& iID) {
  if (!iNode) return nullptr;
  if (iNode->ID == iID) return iNode;
  for (auto& sub : iNode->Subfolders)
    if (TDBSyncForm::TFolderNode* found = FindFolder(sub.get(), iID)) return found;
  return nullptr;
}

// Row numbers in ascending order, valid only until a row is removed. The runs therefore turn them
// into texts or IDs before they start.
std::vector<int> SelectedRows(QListWidget* iList) {
  std::vector<int> rows;
  for (int i = 0; i < iList->count(); ++i)
    if (iList->item(i)->isSelected()) rows.push_back(i);
  return rows;
}

// The first row whose text matches exactly, or null. Callers may delete the result directly:
// deleting null does nothing, and deleting an item takes it out of its list.
QListWidgetItem* RowOfText(QListWidget* iList, const std::string& iText) {
  for (int i = 0; i < iList->count(); ++i)
    if (iList->item(i)->text().toStdString() == iText) return iList->item(i);
  return nullptr;
}

QListWidgetItem* RowOfID(QListWidget* iList, const std::string& iID) {
  for (int i = 0; i < iList->count(); ++i)
    if (iList->item(i)->data(kIDRole).toString().toStdString() == iID) return iList->item(i);
  return nullptr;
}

}  // namespace

// Rounds to the nearest second and shows negative times as zero. 59.6 becomes 60 and gives
// "00:01:00"; 3661.4 becomes 3661 and gives "01:01:01". Hours are not wrapped at 24.
std::string SyncElapsedText(double iSeconds) {
  const int64_t total = std::max<int64_t>(0, int64_t(iSeconds + 0.5));
  return Format("%.2d:%.2d:%.2d", int(total / 3600), int(total / 60 % 60), int(total % 60));
}

// Builds the widgets and connects them, but sends no request; AfterConstruction does that. The
// preferences section is made of the database's unique ID and the storage ID, so each storage of
// each database remembers its own import options.
TDBSyncForm::TDBSyncForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase,
                         const std::string& iStorageID)
    : TBaseDBForm(iOwner, iInstance, iDatabase),
      fStorageID(iStorageID),
      fPreferencesSection(Format("DBSync %s %s", iDatabase->GetUniqueID().c_str(), iStorageID.c_str())),
      fQueue(TDBRequestQueue::Of(iDatabase)) {
  setObjectName("DBSync");
  setWindowFlag(Qt::Window, true);
  setWindowTitle(TrQ("Synchronize Storage"));
  resize(900, 600);
  auto* main = new QVBoxLayout(this);
  auto* sides = new QHBoxLayout;
  main->addLayout(sides, 1);

  auto* newGroup = new QGroupBox(TrQ("New Files"), this);
  auto* newLayout = new QVBoxLayout(newGroup);
  lstNew = new QListWidget(newGroup);
  lstNew->setObjectName("lstNew");
  lstNew->setSelectionMode(QAbstractItemView::ExtendedSelection);
  newLayout->addWidget(lstNew, 1);
  cbSelectAllNew = new QCheckBox(TrQ("Select all"), newGroup);
  cbSelectAllNew->setTristate(true);
  newLayout->addWidget(cbSelectAllNew);
  auto* options = new QGroupBox(TrQ("Import Options"), newGroup);
  auto* form = new QFormLayout(options);
  cbItemType = new QComboBox(options);
  cbeFolder = new QComboBox(options);
  form->addRow(TrQ("Set type to:"), cbItemType);
  form->addRow(TrQ("Add to folder:"), cbeFolder);
  cbDisableAutoCue = new QCheckBox(TrQ("Disable Auto Cue"), options);
  cbPreserveFolders = new QCheckBox(TrQ("Preserve folder structure"), options);
  form->addRow(cbDisableAutoCue);
  form->addRow(cbPreserveFolders);
  newLayout->addWidget(options);
  btnImport = new QPushButton(TrQ("Import Selected Files"), newGroup);
  newLayout->addWidget(btnImport);
  sides->addWidget(newGroup, 1);

  auto* missingGroup = new QGroupBox(TrQ("Missing Files"), this);
  auto* missingLayout = new QVBoxLayout(missingGroup);
  lstMissing = new QListWidget(missingGroup);
  lstMissing->setObjectName("lstMissing");
  lstMissing->setSelectionMode(QAbstractItemView::ExtendedSelection);
  missingLayout->addWidget(lstMissing, 1);
  cbSelectAllMissing = new QCheckBox(TrQ("Select all"), missingGroup);
  cbSelectAllMissing->setTristate(true);
  missingLayout->addWidget(cbSelectAllMissing);
  btnDelete = new QPushButton(TrQ("Delete Selected Items"), missingGroup);
  missingLayout->addWidget(btnDelete);
  auto* fix = new QGroupBox(TrQ("Fix Renamed File"), missingGroup);
  auto* fixLayout = new QVBoxLayout(fix);
  auto* fixText = new QLabel(
      TrQ("In the lists above, select the old and new file names of a moved/renamed file, then click the button below:"),
      fix);
  fixText->setWordWrap(true);
  fixLayout->addWidget(fixText);
  btnFix = new QPushButton(TrQ("Fix Renamed File"), fix);
  fixLayout->addWidget(btnFix);
  missingLayout->addWidget(fix);
  sides->addWidget(missingGroup, 1);

  auto* status = new QStatusBar(this);
  status->setSizeGripEnabled(false);
  lblMain = new QLabel(status);
  lblDetail = new QLabel(status);
  lblDetail->setFixedWidth(300);
  pbProgress = new QProgressBar(status);
  pbProgress->setFixedWidth(105);
  pbProgress->setVisible(false);
  status->addWidget(lblMain, 1);
  status->addWidget(lblDetail);
  status->addPermanentWidget(pbProgress);
  main->addWidget(status);

  connect(lstNew, &QListWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
  connect(lstMissing, &QListWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
  // A double-click shows the stored error of a row; rows without one do nothing.
  connect(lstNew, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* iItem) { ShowNewFileError(lstNew->row(iItem)); });
  for (auto [box, list] : {std::pair{cbSelectAllNew, lstNew}, std::pair{cbSelectAllMissing, lstMissing}}) {
    // A click on a tristate box steps from unchecked to partially checked to checked and back to
    // unchecked. Whatever is not unchecked selects the whole list, so one click on an empty box is
    // enough: UpdateControls then turns the partial mark into a full one. Clicking a checked box
    // clears the selection.
    connect(box, &QCheckBox::clicked, this, [this, box, list] {
      if (fEnableControls) return;
      if (box->checkState() == Qt::Unchecked) list->clearSelection();
      else list->selectAll();
      UpdateControls();
    });
  }
  // The three actions can throw, for example when the target folder is not found, and an exception
  // must not travel through Qt's signal delivery; hence RunGuarded around each.
  connect(btnImport, &QPushButton::clicked, this, [this] { RunGuarded([this] { ImportSelectedFiles(); }, this); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { RunGuarded([this] { DeleteSelectedItems(); }, this); });
  connect(btnFix, &QPushButton::clicked, this, [this] { RunGuarded([this] { FixRenamedFile(); }, this); });
}

// The scan thread holds plain pointers to fScanStop and fGuiThreadWalked, so it has to end before
// these members go. Destroying a std::thread that is still joinable would also terminate the
// program.
TDBSyncForm::~TDBSyncForm() {
  // A running scan ends first.
  fScanStop = true;
  if (fScanThread.joinable()) fScanThread.join();
}

// Restores the saved options, then starts a chain: a queued request reads the folders and the
// storage's name and location, its result callback fills the controls and calls StartScan, and the
// scan ends in ScanDone. A failed request goes straight to ScanDone with the error text.
void TDBSyncForm::AfterConstruction() {
  TBaseDBForm::AfterConstruction();
  FillItemTypeComboBox(cbItemType);
  std::string type, folder = "0";
  bool preserve = false;
  if (TRef<IConfiguration> config = SyncConfig(fInstance)) {
    type = config->ReadString(ccPreferences, fPreferencesSection, "ItemType", "");
    folder = config->ReadString(ccPreferences, fPreferencesSection, "DefaultFolder", "0");
    preserve = config->ReadOnOff(ccPreferences, fPreferencesSection, "PreserveFolderStructure", false);
  }
  // The combo box index is used as the ordinal of the item type. An empty or unknown key falls
  // back to pitUnknown.
  cbItemType->setCurrentIndex(TEnum<TPlaylistItemType>::ToOrd(TEnum<TPlaylistItemType>::FromKey(type, pitUnknown)));
  cbPreserveFolders->setChecked(preserve);
  // Set before the request is posted and cleared in ScanDone, so it covers both the database read
  // and the walk through the files.
  fScanning = true;
  SetMain(Tr("Reading current file names from database..."));
  struct TOpening {
    TRef<IPersistentArray> Folders;
    std::string Name, Location;
  };
  fQueue->Post<TOpening>(
      this,
      [storage = fStorageID](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>& iProgress) {
        TOpening data;
        data.Folders = iDB->ProcessRequest("GET", "/folders/", nullptr, nullptr, iProgress)->AsArray();
        TRef<IStrings> storages = iDB->GetStorages();
        for (int i = 0; storages && i < storages->GetCount(); ++i)
          if (storages->GetName(i) == storage) data.Name = storages->GetValueFromIndex(i);
        data.Location = iDB->GetStorageLocation(storage);
        return data;
      },
      [this, folder](TOpening& iData) {
        fFolderState->Root = FolderTree(iData.Folders, "", "");
        fFolders = FolderArrayToStrings(iData.Folders, true);
        FillFolderCombo(fFolders, cbeFolder, folder);
        fStorageName = iData.Name;
        fStorageDir = iData.Location;
        // The location gets a closing slash, so that relative names can follow it directly:
        // "/music" becomes "/music/". An empty location stays empty.
        if (!fStorageDir.empty() && fStorageDir.back() != '/') fStorageDir += '/';
        setWindowTitle(QString::fromStdString(std::string(Tr("Synchronize Storage")) + " - " + fStorageName));
        StartScan();
      },
      [this](std::exception_ptr iError) {
        std::string text;
        // Rethrowing is the way to reach the message inside an exception_ptr.
        try {
          std::rethrow_exception(iError);
        } catch (const std::exception& e) {
          text = e.what();
        }
        ScanDone({}, {}, true, text);
      });
  UpdateControls();
}

// Saves the options while the widgets still exist, then lets the base class finish.
void TDBSyncForm::BeforeDestruction() {
  if (TRef<IConfiguration> config = SyncConfig(fInstance)) {
    // Index 0 and anything outside the enum are stored as an empty key, in line with the import,
    // which sets a type only for ordinals above 0.
    const int index = cbItemType->currentIndex();
    config->WriteString(ccPreferences, fPreferencesSection, "ItemType",
                        index <= 0 || index >= TEnum<TPlaylistItemType>::kCount
                            ? ""
                            : TEnum<TPlaylistItemType>::ToKey(TEnum<TPlaylistItemType>::FromOrd(index)));
    // The folder box has no current entry until the opening request has answered. A window closed
    // before that keeps the folder stored earlier.
    if (cbeFolder->currentIndex() >= 0)
      config->WriteString(ccPreferences, fPreferencesSection, "DefaultFolder",
                          FolderComboID(cbeFolder, cbeFolder->currentIndex()));
    config->WriteOnOff(ccPreferences, fPreferencesSection, "PreserveFolderStructure", cbPreserveFolders->isChecked());
  }
  TBaseDBForm::BeforeDestruction();
}

void TDBSyncForm::showEvent(QShowEvent* iEvent) {
  TBaseDBForm::showEvent(iEvent);
  fShown = true;
}

// While a run is active the close request is only noted: the event is refused, and the finishing
// method of the run calls close() again once its flag is cleared. On a real close fOnRelease is
// called once and then emptied, and deletion is left to the event loop because this event is still
// being handled.
void TDBSyncForm::closeEvent(QCloseEvent* iEvent) {
  // An import or deletion ends its current file first; the window closes then.
  if (fImporting || fDeleting) {
    Stop();
    fCloseAfterRun = true;
    iEvent->ignore();
    return;
  }
  TBaseDBForm::closeEvent(iEvent);
  // The base class may refuse the close; the form then stays alive and keeps its callback.
  if (!iEvent->isAccepted()) return;
  if (fOnRelease) fOnRelease(this);
  fOnRelease = nullptr;
  deleteLater();
}

// Escape during a run stops the run but leaves the window open, unlike closing the window, which
// also sets fCloseAfterRun. With no import or deletion running it closes the window.
void TDBSyncForm::keyPressEvent(QKeyEvent* iEvent) {
  if (iEvent->key() == Qt::Key_Escape) {
    if (fImporting || fDeleting) Stop();
    else close();
    return;
  }
  TBaseDBForm::keyPressEvent(iEvent);
}

std::string TDBSyncForm::MainText() const { return lblMain->text().toStdString(); }
std::string TDBSyncForm::DetailText() const { return lblDetail->text().toStdString(); }
void TDBSyncForm::SetMain(const std::string& iText) { lblMain->setText(QString::fromStdString(iText)); }
void TDBSyncForm::SetDetail(const std::string& iText) { lblDetail->setText(QString::fromStdString(iText)); }

// Empty for a row that does not exist and for a row without an error. ShowNewFileError relies on
// this: after its check for an empty text the row is known to exist.
std::string TDBSyncForm::NewFileError(int iRow) const {
  QListWidgetItem* item = lstNew->item(iRow);
  return item ? item->data(kErrorRole).toString().toStdString() : std::string();
}

void TDBSyncForm::ShowNewFileError(int iRow) {
  const std::string error = NewFileError(iRow);
  if (error.empty()) return;
  MessageDialogEx(lstNew->item(iRow)->text().toStdString() + ": " + error, TMsgDlgType::Error, Tr("Error"), 0, 0,
                  {Tr("OK")}, this);
}

// ---- the scan -----------------------------------------------------------------------------------------------

void TDBSyncForm::StartScan() {
  TRef<ILocalDBConnection> local = Supports<ILocalDBConnection>(fDatabase);
  if (!local) {
    ScanDone({}, {}, true, Tr("This connection cannot list the files of a storage."));
    return;
  }
  std::set<std::string> extensions;
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    if (TRef<IStrings> list = instance->GetSupportedFileExtensions())
      for (int i = 0; i < list->GetCount(); ++i) {
        std::string e = list->GetItem(i);
        // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
        // behaviour is undefined.
        for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
        extensions.insert(e);
      }
  // Calls sent to the GUI thread may arrive after the form has gone. The QPointer is null then,
  // and they return without touching it.
  QPointer<TDBSyncForm> self(this);
  const std::thread::id gui = std::this_thread::get_id();
  fScanThread = std::thread([self, local, storage = fStorageID, root = fStorageDir, extensions, gui,
                             stop = &fScanStop, walked = &fGuiThreadWalked] {
    std::vector<std::string> added;
    std::vector<std::pair<std::string, std::string>> missing;
    std::string failure;
    // An exception leaving the thread function would terminate the program, so it is turned into a
    // text for ScanDone. The result lists are filled only after the walk, so a failed scan
    // delivers them empty.
    try {
      TRef<IStrings> names, ids;
      local->GetFilenamesForStorage(storage, names, ids);
      std::vector<TStorageScan::TStoredFile> stored;
      // names and ids are parallel lists: entry i of one belongs to entry i of the other.
      for (int i = 0; names && i < names->GetCount(); ++i) stored.push_back({names->GetItem(i), ids->GetItem(i)});
      TStorageScan scan(root, std::move(stored), extensions);
      scan.Run(*stop, [&](const std::string& iDir, int iNew) {
        // Records a walk that runs on the GUI thread; the thread ID to compare with was taken
        // before the thread started.
        if (std::this_thread::get_id() == gui) *walked = true;
        RunOnGuiThread([self, iDir, iNew] {
          if (!self) return;
          self->SetMain(Format(Tr("Scanning... (%d new files)"), iNew));
          self->SetDetail(iDir);
        });
      });
      added = scan.NewFiles();
      for (const auto& m : scan.Missing()) missing.emplace_back(m.Name, m.ID);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    RunOnGuiThread([self, added = std::move(added), missing = std::move(missing), failure]() mutable {
      if (self) self->ScanDone(std::move(added), std::move(missing), !failure.empty(), failure);
    });
  });
}

// The common end of the opening phase: after a completed scan, a failed scan, a failed opening
// request or a connection that is not local. In the last two cases no thread was started, which is
// why joinable() is asked first.
void TDBSyncForm::ScanDone(std::vector<std::string> iNew, std::vector<std::pair<std::string, std::string>> iMissing,
                           bool iFailed, const std::string& iError) {
  if (fScanThread.joinable()) fScanThread.join();
  fScanning = false;
  lstNew->clear();
  lstMissing->clear();
  for (const std::string& f : iNew) lstNew->addItem(QString::fromStdString(f));
  for (const auto& [name, id] : iMissing) {
    auto* item = new QListWidgetItem(QString::fromStdString(name), lstMissing);
    item->setData(kIDRole, QString::fromStdString(id));
  }
  // Everything starts out selected, so "Import Selected Files" and "Delete Selected Items" apply
  // to the full lists unless the user narrows the selection.
  lstNew->selectAll();
  lstMissing->selectAll();
  if (iFailed) SetMain(iError);
  else SetMain(Format(Tr("Scan complete, %d files are new, %d are missing."), int(iNew.size()), int(iMissing.size())));
  SetDetail("");
  UpdateControls();
}

// ---- controls ------------------------------------------------------------------------------------------------

void TDBSyncForm::UpdateControls() {
  fEnableControls = true;
  const bool busy = Busy();
  for (auto [box, list] : {std::pair{cbSelectAllNew, lstNew}, std::pair{cbSelectAllMissing, lstMissing}}) {
    const int selected = int(SelectedRows(list).size());
    // With 5 rows, 0 selected gives unchecked, 2 partially checked and 5 checked. Zero is tested
    // first, so an empty list shows an unchecked box although 0 also equals its row count.
    box->setCheckState(selected == 0 ? Qt::Unchecked : selected == list->count() ? Qt::Checked : Qt::PartiallyChecked);
    box->setEnabled(!busy);
    list->setEnabled(!busy);
  }
  const int newSelected = int(SelectedRows(lstNew).size()), missingSelected = int(SelectedRows(lstMissing).size());
  btnImport->setEnabled(!busy && newSelected > 0);
  btnDelete->setEnabled(!busy && missingSelected > 0);
  // A renamed file is a pair: exactly one new name and one missing item.
  btnFix->setEnabled(!busy && newSelected == 1 && missingSelected == 1);
  fEnableControls = false;
}

// ---- importing -----------------------------------------------------------------------------------------------

void TDBSyncForm::ImportSelectedFiles() {
  if (Busy()) return;
  const std::vector<int> rows = SelectedRows(lstNew);
  if (rows.empty()) return;
  fTargetFolder = FolderComboID(cbeFolder, cbeFolder->currentIndex());
  fRunPreserve = cbPreserveFolders->isChecked();
  if (fRunPreserve) {
    if (fTargetFolder == "unsorted" || fTargetFolder.empty()) {
      MessageDialogEx(Tr("Preserving the folder structure does not work with the \"Unsorted\" folder. Please select a different one."),
                      TMsgDlgType::Warning, Tr("Warning"), 0, 0, {Tr("OK")}, this);
      return;
    }
    fFolderState->Selected = FindFolder(fFolderState->Root.get(), fTargetFolder);
    if (!fFolderState->Selected) throw EMessage(Format(Tr("Folder %s not found."), fTargetFolder.c_str()));
    // The cache maps directories to folders below the selected one, so entries from a run with
    // another target would be wrong.
    fFolderState->Cache.clear();
  }
  fImporting = true;
  fStop = false;
  fDone = fErrors = fOrdinal = 0;
  fStart = NowSeconds();
  fRunType = cbItemType->currentIndex();
  fRunNoAutoCue = cbDisableAutoCue->isChecked();
  fPending.clear();
  // Names are kept instead of row numbers, because each imported file removes its row and shifts
  // those below it.
  for (int row : rows) fPending.push_back(lstNew->item(row)->text().toStdString());
  fTotal = int(fPending.size());
  pbProgress->setMaximum(fTotal);
  pbProgress->setValue(0);
  pbProgress->setVisible(true);
  UpdateControls();
  ImportNext();
}

// Finds or creates the folder for a directory, one name at a time below the selected folder. For
// "Rock\Live\" it looks for Rock, then for Live inside Rock, and creates whichever is missing. An
// empty directory gives the selected folder itself. It works only on its arguments, because the
// worker's lambda that calls it does not capture the form.
std::string TDBSyncForm::FolderFor(TFolderState& ioState, const TRef<IDBConnection>& iDB,
                                   const std::string& iDirectory) {
  if (auto hit = ioState.Cache.find(iDirectory); hit != ioState.Cache.end()) return hit->second;
  TFolderNode* node = ioState.Selected;
  size_t start = 0;
  while (start < iDirectory.size()) {
    const size_t end = iDirectory.find('\\', start);
    const std::string name = iDirectory.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? iDirectory.size() : end + 1;
    if (name.empty()) continue;
    TFolderNode* next = nullptr;
    for (auto& sub : node->Subfolders)
      if (sub->Name == name) next = sub.get();  // letter case counts
    if (!next) {
      auto made = std::make_unique<TFolderNode>();
      // The node joins the tree only after the database has created the folder. If a deeper folder
      // then fails, the ones already made stay in the tree and the next file finds them instead of
      // creating them twice.
      made->ID = iDB->CreateFolder(name, node->ID);
      made->Name = name;
      // Taken before the move; the node stays at the same address when its ownership passes to the
      // vector.
      next = made.get();
      node->Subfolders.push_back(std::move(made));
    }
    node = next;
  }
  // Stored only once the whole path exists, so a directory that failed is tried again for its next
  // file.
  ioState.Cache[iDirectory] = node->ID;
  return node->ID;
}

// Handles one file per request; its success or error callback calls this method again. fStop is
// tested only here, between files, so a file that has begun is finished.
void TDBSyncForm::ImportNext() {
  if (fStop || fPending.empty()) {
    ImportFinished();
    return;
  }
  const std::string relative = fPending.front();
  fPending.erase(fPending.begin());
  ++fOrdinal;
  const double elapsed = NowSeconds() - fStart;
  // The average time of the finished files times the files left, counting the one about to start.
  // At file 3 of 10 after 8 seconds, 8 / 2 * 8 gives 32 seconds. The first file has no average yet
  // and shows zero.
  const double remaining = fOrdinal > 1 ? elapsed / (fOrdinal - 1) * (fTotal - fOrdinal + 1) : 0;
  SetMain(Format(Tr("Importing file %d of %d (%d errors). Estimated time remaining: %s"), fOrdinal, fTotal, fErrors,
                 SyncElapsedText(remaining).c_str()));
  const size_t slash = relative.rfind('\\');
  SetDetail(slash == std::string::npos ? relative : relative.substr(slash + 1));
  TFileImportTasks tasks = AllFileImportTasks();
  tasks.Exclude(fitDatabaseLookup);
  if (fRunNoAutoCue) tasks.Exclude(fitAutoCue);
  const std::string path = StoragePathOnDisk(fStorageDir, relative);
  // The directory keeps its closing backslash: "Rock\Live\a.mp3" gives "Rock\Live\", and a file
  // directly in the storage gives an empty string.
  const std::string directory = slash == std::string::npos ? std::string() : relative.substr(0, slash + 1);
  const int type = fRunType;
  const bool preserve = fRunPreserve;
  const std::string target = fTargetFolder;
  fQueue->Post<bool>(
      this,
      [state = fFolderState, path, directory, tasks, type, preserve, target, instance = fInstance](
          const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TRef<IFilePlaylistItem> item = CreateFilePlaylistItem(instance, path, tasks);
        if (!item) throw EMessage(Format(Tr("Cannot read %s"), path.c_str()));
        item->SetDatabase("");
        item->SetDatabaseID("");
        if (type > 0 && type < TEnum<TPlaylistItemType>::kCount) item->SetItemType(TEnum<TPlaylistItemType>::FromOrd(type));
        // The folder tree and its cache belong to the run, which only the worker touches now.
        const std::string folder = preserve ? FolderFor(*state, iDB, directory) : target;
        iDB->SavePlaylistItemEx(TRef<IPlaylistItem>(item.Get()), {soAddItem}, folder);
        return true;
      },
      [this, relative](bool&) {
        delete RowOfText(lstNew, relative);
        ++fDone;
        pbProgress->setValue(pbProgress->value() + 1);
        ImportNext();
      },
      [this, relative](std::exception_ptr iError) {
        std::string text;
        try {
          std::rethrow_exception(iError);
        } catch (const std::exception& e) {
          text = e.what();
        }
        if (QListWidgetItem* row = RowOfText(lstNew, relative)) {
          row->setData(kErrorRole, QString::fromStdString(text));
          row->setIcon(style()->standardIcon(QStyle::SP_MessageBoxCritical));
        }
        ++fErrors;
        pbProgress->setValue(pbProgress->value() + 1);
        ImportNext();
      });
}

void TDBSyncForm::ImportFinished() {
  // Has to be read before fPending is cleared. A stop during the last file leaves nothing pending,
  // so that run counts as complete.
  const bool stopped = fStop && !fPending.empty();
  fImporting = false;
  fPending.clear();
  UpdateControls();
  const std::string elapsed = SyncElapsedText(NowSeconds() - fStart);
  SetMain(Format(stopped ? Tr("Import canceled. %d files were imported (%d errors) in %s.")
                         : Tr("Import complete. %d files were imported (%d errors) in %s."),
                 fDone, fErrors, elapsed.c_str()));
  SetDetail("");
  pbProgress->setVisible(false);
  // fImporting is already false here; otherwise closeEvent would refuse the close again. The error
  // summary is skipped when the window goes.
  if (fCloseAfterRun) {
    close();
    return;
  }
  if (fErrors > 0)
    MessageDialogEx(Format(Tr("%d errors were found during import. Double-click a file which caused errors to see the error message."),
                           fErrors),
                    TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, this);
}

// ---- deleting and fixing --------------------------------------------------------------------------------------

void TDBSyncForm::DeleteSelectedItems() {
  if (Busy()) return;
  const std::vector<int> rows = SelectedRows(lstMissing);
  if (rows.empty() || !ConfirmYesNo(Tr("Delete selected items? This cannot be undone."), false, this)) return;
  fDeleting = true;
  fStop = false;
  fDone = 0;
  fPending.clear();
  for (int row : rows) fPending.push_back(lstMissing->item(row)->data(kIDRole).toString().toStdString());
  UpdateControls();
  SetMain(Tr("Deleting..."));
  pbProgress->setMaximum(int(fPending.size()));
  pbProgress->setValue(0);
  pbProgress->setVisible(true);
  DeleteNext();
}

// The same chain as ImportNext, except that an error ends the run instead of moving on to the next
// item. Items deleted before it stay deleted.
void TDBSyncForm::DeleteNext() {
  if (fStop || fPending.empty()) {
    DeleteFinished();
    return;
  }
  const std::string id = fPending.front();
  fPending.erase(fPending.begin());
  fQueue->Post<bool>(
      this,
      [id](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        iDB->DeleteItemByID(id);
        return true;
      },
      [this, id](bool&) {
        delete RowOfID(lstMissing, id);
        ++fDone;
        pbProgress->setValue(pbProgress->value() + 1);
        DeleteNext();
      },
      [this](std::exception_ptr iError) {
        // The run ends; its error shows as the application shows errors.
        fPending.clear();
        DeleteFinished();
        ShowRequestError(iError, this);
      });
}

// Reached when the list is done, after a stop and after an error; fDone counts only the items
// really deleted. The flag is cleared before close(), which closeEvent would refuse otherwise.
void TDBSyncForm::DeleteFinished() {
  fDeleting = false;
  fPending.clear();
  UpdateControls();
  SetMain(Format(Tr("%d items deleted"), fDone));
  pbProgress->setVisible(false);
  if (fCloseAfterRun) close();
}

// Points the existing database item at the new file name and saves it, instead of importing the
// file as a new item and deleting the old one.
void TDBSyncForm::FixRenamedFile() {
  if (Busy()) return;
  const std::vector<int> newRows = SelectedRows(lstNew), missingRows = SelectedRows(lstMissing);
  if (newRows.size() != 1 || missingRows.size() != 1) return;
  const std::string relative = lstNew->item(newRows[0])->text().toStdString();
  const std::string id = lstMissing->item(missingRows[0])->data(kIDRole).toString().toStdString();
  const std::string path = StoragePathOnDisk(fStorageDir, relative);
  // The import flag also serves for this single request, so closeEvent waits for it. No file chain
  // runs, so both callbacks must clear the flag themselves and carry out a delayed close.
  fImporting = true;
  UpdateControls();
  fQueue->Post<bool>(
      this,
      [id, path](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
        TRef<IPlaylistItem> item = iDB->CreatePlaylistItem(id);
        TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(item);
        if (!file) throw EMessage(Tr("Item is not a file."));
        file->SetFilename(path);
        iDB->SavePlaylistItem(item);
        return true;
      },
      [this, relative, id](bool&) {
        fImporting = false;
        delete RowOfText(lstNew, relative);
        delete RowOfID(lstMissing, id);
        UpdateControls();
        if (fCloseAfterRun) close();
      },
      [this](std::exception_ptr iError) {
        fImporting = false;
        UpdateControls();
        ShowRequestError(iError, this);
        if (fCloseAfterRun) close();
      });
}

}  // namespace tarvok::gui
