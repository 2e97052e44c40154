// "Import Files".
#include "gui/database/db_import_files_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/progress_indicator.h"
#include "classes/text_functions.h"
#include "gui/base/config_dialog.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/gui_tools.h"
#include "classes/persistent_storage.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_request_queue.h"
#include "gui/database/db_routines.h"
#include "musicdb/import_files_playlist.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "playlist/file_playlist_item.h"
#include "processing/file_encoder.h"
#include "services/path_functions.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Imports a list of audio files into a database storage, one entry at a time, converting each
// first when asked. The window works on clones of the caller's items; AfterConstruction restores
// the settings and asks the worker for folders and storages, and until they arrive no run can
// start. StartStop fixes the choices and calls ImportNext, which posts one entry to the request
// queue; its outcome returns through EntryDone, which calls ImportNext again until the list ends
// or a stop was requested, and then FinishRun unlocks the window. Each entry's state lives in its
// import metadata, which the "Status" column reads. BeforeDestruction writes the settings back.
TRef<IConfiguration> ImportConfig(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// The folders and storages read on the worker when the window opens.
struct TOpeningData {
  TRef<IStrings> Folders;
  // Pairs of "_id" and "Name".
  std::vector<std::pair<std::string, std::string>> Storages;
};

// A fresh folder of our own for one conversion: named by a new GUID, mode 0700, never one that
// exists already.
std::string MakeConversionFolder() {
  // The GUID is appended without a separator, so the temporary folder's path has to end with one.
  std::string folder = GetTempFolder() + CreateGUIDString();
  // mkdir fails when the path exists, so success proves that this call created the folder. That
  // matters because the whole folder is removed after the upload.
  if (::mkdir(folder.c_str(), 0700) != 0)
    throw EMessage(Format(Tr("Unable to create temporary directory %s"), folder.c_str()));
  return folder;
}

}  // namespace

// The state is passed as an int, so the header needs no definition of the enum. isNew falls to the
// default and gives an empty text; iError counts only for isError, where "disk full" becomes
// "Error: disk full".
std::string ImportStatusText(int iState, const std::string& iError) {
  switch (static_cast<TImportState>(iState)) {
    case TImportState::isConverting: return Tr("Converting...");
    case TImportState::isUploading: return Tr("Uploading...");
    case TImportState::isOK: return Tr("done");
    case TImportState::isError: return Format(Tr("Error: %s"), iError.c_str());
    default: return {};
  }
}

// The unique ID keeps the settings of different databases apart, and the suffix those of different
// uses of one database: "ab12" with "Jingles" gives "DBImportFiles ab12 Jingles".
std::string DBImportFilesSection(const std::string& iUniqueID, const std::string& iSuffix) {
  std::string section = Format("DBImportFiles %s", iUniqueID.c_str());
  if (!iSuffix.empty()) section += " " + iSuffix;
  return section;
}

// ---- the list ---------------------------------------------------------------------------------------------

void TDBImportFilesTextPlaylistTreeView::CreateColumns() {
  TTextPlaylistTreeView::CreateColumns();
  // The index is known only once the base columns exist, so it is kept for NodeData to compare
  // with.
  fStatusColumn = AddColumn(TrQ("Status"), 200);
}

TTextPlaylistTreeViewColumns TDBImportFilesTextPlaylistTreeView::GetDefaultVisibleColumns() const {
  using enum TTextPlaylistTreeViewColumn;
  return {colNumber, colTitle, colArtist, colDuration};
}

QVariant TDBImportFilesTextPlaylistTreeView::NodeData(const TListTreeNode& iNode, int iColumn, int iRole) const {
  // fStatusColumn is -1 until CreateColumns has run, and the second test keeps a column of -1 from
  // matching it. Size hints also come from the base, so a status cell is measured like the others.
  if (iColumn != fStatusColumn || fStatusColumn < 0 || iRole == Qt::SizeHintRole)
    return TTextPlaylistTreeView::NodeData(iNode, iColumn, iRole);
  TTextPlaylistNodeData* data = TextNodeData(&iNode);
  TRef<IDBImportFilesPlaylistItemMetadata> metadata =
      data ? Supports<IDBImportFilesPlaylistItemMetadata>(data->Metadata) : nullptr;
  if (!metadata) return QVariant();
  const TImportState state = metadata->GetImportState();
  // The tooltip repeats the text because a long error message may not fit the column.
  if (iRole == Qt::DisplayRole || iRole == Qt::ToolTipRole)
    return QString::fromStdString(ImportStatusText(static_cast<int>(state), metadata->GetErrorMessage()));
  if (iRole == Qt::DecorationRole) {
    QStyle* s = style();
    switch (state) {
      case TImportState::isConverting: return s->standardIcon(QStyle::SP_BrowserReload);
      case TImportState::isUploading: return s->standardIcon(QStyle::SP_ArrowUp);
      case TImportState::isOK: return s->standardIcon(QStyle::SP_DialogApplyButton);
      case TImportState::isError: return s->standardIcon(QStyle::SP_MessageBoxCritical);
      default: return QVariant();
    }
  }
  return QVariant();
}

void TDBImportFilesTextPlaylistTreeView::ItemMetadataChanged(const TRef<IInterface>& iItem) {
  TTextPlaylistTreeView::ItemMetadataChanged(iItem);
  // NodeData reads the state afresh on each paint, so a repaint is enough to show a change.
  // update() only schedules the paint, and several changes in a row can share one.
  viewport()->update();
}

// ---- the window -------------------------------------------------------------------------------------------

struct TDBImportFilesForm::TEntryResult {
  bool Canceled = false;
  std::string Error;
  TRef<IFilePlaylistItem> Stored;
};

// iDatabase must not be null, since its unique ID names the preferences section and its queue is
// fetched here. iPlaylist may be null and then gives an empty list. The combo boxes stay empty
// until AfterConstruction and the worker's answer fill them.
TDBImportFilesForm::TDBImportFilesForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                       const TRef<IDBConnection>& iDatabase, const TRef<IPlaylist>& iPlaylist,
                                       bool iReplaceMode, const std::string& iDefaultFolder,
                                       const std::string& iConfigSuffix)
    : TBaseDBDialog(iOwner, iInstance, iDatabase),
      fPlaylist(MakeRef<TDBImportFilesPlaylist>(iInstance)),
      fReplaceMode(iReplaceMode),
      fDefaultFolder(iDefaultFolder),
      fConfigSuffix(iConfigSuffix),
      fPreferencesSection(DBImportFilesSection(iDatabase->GetUniqueID(), iConfigSuffix)),
      fQueue(TDBRequestQueue::Of(iDatabase)) {
  setObjectName("DBImportFiles");
  setWindowTitle(TrQ("Import Files"));
  resize(760, 520);
  // Clones keep the caller's items unchanged when EntryDone writes new file names and IDs. Items
  // that cannot be cloned are left out, so positions may shift: of three items with the second
  // unsupported, the third becomes entry 1.
  for (int i = 0; iPlaylist && i < iPlaylist->GetCount(); ++i)
    if (TRef<ISerializable> item = Supports<ISerializable>(iPlaylist->GetItem(i)))
      fPlaylist->Add(TRef<IInterface>(item->Clone().Get()));

  auto* main = new QVBoxLayout(this);
  auto* files = new QGroupBox(TrQ("Files to import"), this);
  auto* filesLayout = new QVBoxLayout(files);
  fTreeview = MakeForm<TDBImportFilesTextPlaylistTreeView>(files, fInstance);
  fTreeview->setObjectName("fTreeview");
  filesLayout->addWidget(fTreeview);
  main->addWidget(files, 1);

  auto* options = new QGroupBox(TrQ("Import Options"), this);
  auto* form = new QFormLayout(options);
  cbItemType = new QComboBox(options);
  cbItemType->setObjectName("cbItemType");
  cbeFolder = new QComboBox(options);
  cbeFolder->setObjectName("cbeFolder");
  cbStorage = new QComboBox(options);
  cbStorage->setObjectName("cbStorage");
  form->addRow(TrQ("Set type to:"), cbItemType);
  form->addRow(TrQ("Add to folder:"), cbeFolder);
  form->addRow(TrQ("Copy into storage:"), cbStorage);
  auto* convert = new QHBoxLayout;
  cbConvert = new QCheckBox(TrQ("Convert to:"), options);
  lblConvert = new QLabel(options);
  btnChange = new QPushButton(TrQ("Change..."), options);
  convert->addWidget(cbConvert);
  convert->addWidget(lblConvert, 1);
  convert->addWidget(btnChange);
  form->addRow(convert);
  main->addWidget(options);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnStartStop = new QPushButton(TrQ("Start import"), this);
  btnStartStop->setDefault(true);
  btnClose = new QPushButton(TrQ("Close"), this);
  buttons->addWidget(btnStartStop);
  buttons->addWidget(btnClose);
  main->addLayout(buttons);
  connect(btnStartStop, &QPushButton::clicked, this, [this] { RunGuarded([this] { StartStop(); }, this); });
  // reject() ends in done(), as do Escape and the title bar's close button, so the refusal there
  // during a run covers all three.
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnChange, &QPushButton::clicked, this, [this] { RunGuarded([this] { ChangeEncoderSettings(); }, this); });
}

TDBImportFilesForm::~TDBImportFilesForm() = default;

TRef<IPlaylist> TDBImportFilesForm::Playlist() const { return TRef<IPlaylist>(fPlaylist.Get()); }

void TDBImportFilesForm::AfterConstruction() {
  TBaseDBDialog::AfterConstruction();
  // The encoder comes with the processing module; without it there is nothing to convert with.
  try {
    fFileEncoderSettings = CreateFactoryObject<IFileEncoderSettings>(fInstance->GetFactory());
    fFileEncoder = CreateFactoryObject<IFileEncoder>(fInstance->GetFactory());
  } catch (const std::exception&) {
    // A failure on either object clears both, so no settings remain without an encoder to use
    // them.
    fFileEncoderSettings = nullptr;
    fFileEncoder = nullptr;
  }
  fTreeview->AssignList(TRef<IBaseList>(fPlaylist.Get()));
  fTreeview->SetPlaylistOptions({TTextPlaylistTreeViewOption::poEditItem});

  FillItemTypeComboBox(cbItemType);
  std::string type;
  bool convert = false;
  if (TRef<IConfiguration> config = ImportConfig(fInstance)) {
    type = config->ReadString(ccPreferences, fPreferencesSection, "ItemType", "");
    // A folder given by the opener wins over the stored one.
    if (fDefaultFolder.empty()) fDefaultFolder = config->ReadString(ccPreferences, fPreferencesSection, "DefaultFolder", "");
    fDefaultStorage = config->ReadString(ccPreferences, fPreferencesSection, "DefaultStorage", "");
    convert = config->ReadOnOff(ccPreferences, fPreferencesSection, "Convert", false);
    // The encoder shares the section with the window's own keys and is handed all of its values.
    if (fFileEncoderSettings) fFileEncoderSettings->SetConfig(config->ReadSectionValues(ccPreferences, fPreferencesSection));
  }
  // An empty or unknown key selects pitUnknown, which means that the type of the items is left
  // alone.
  cbItemType->setCurrentIndex(TEnum<TPlaylistItemType>::ToOrd(TEnum<TPlaylistItemType>::FromKey(type, pitUnknown)));
  // A stored "Convert" has no effect when there is no encoder.
  cbConvert->setChecked(convert && fFileEncoderSettings);
  if (fFileEncoderSettings) lblConvert->setText(QString::fromStdString(fFileEncoderSettings->GetSummary()));

  // The folders and storages come from the worker; the window waits for them disabled.
  fQueue->Post<TOpeningData>(
      this,
      [](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>& iProgress) {
        // This part runs on the worker and uses only the connection it is given; widgets are
        // touched in the second callback alone.
        TOpeningData data;
        data.Folders = iDB->GetFolders(true);
        TRef<IPersistentArray> storages = iDB->ProcessRequest("GET", "/storages/", nullptr, nullptr, iProgress)->AsArray();
        for (int i = 0; storages && i < storages->GetCount(); ++i)
          if (TRef<IPersistentObject> s = Supports<IPersistentObject>(storages->GetItem(i)))
            data.Storages.emplace_back(s->FindString("_id", ""), s->FindString("Name", ""));
        return data;
      },
      [this](TOpeningData& iData) {
        fFolders = iData.Folders;
        fStorages = std::move(iData.Storages);
        FillFolderCombo(fFolders, cbeFolder, fDefaultFolder);
        cbStorage->clear();
        int selected = 0;
        // Row i of the combo box is fStorages[i], and StartStop and BeforeDestruction rely on
        // that. With the IDs s1, s2, s3 and the default s2, row 1 is selected; a default that no
        // longer exists leaves row 0.
        for (size_t i = 0; i < fStorages.size(); ++i) {
          cbStorage->addItem(QString::fromStdString(fStorages[i].second));
          if (fStorages[i].first == fDefaultStorage) selected = int(i);
        }
        if (!fStorages.empty()) cbStorage->setCurrentIndex(selected);
        // Set before UpdateControls, which enables the start button and the combo boxes by it.
        fLoaded = true;
        UpdateControls();
        // If the answer comes before the window is shown, showEvent gives this warning instead.
        // Whichever comes second does it, so it appears once.
        if (fShown && fStorages.empty())
          MessageDialogEx(Tr("There aren't any storages available for import."), TMsgDlgType::Warning, Tr("Warning"),
                          0, 0, {Tr("OK")}, this);
      });
  UpdateControls();
}

void TDBImportFilesForm::BeforeDestruction() {
  if (TRef<IConfiguration> config = ImportConfig(fInstance)) {
    // The encoder's values first: writing them replaces the section.
    if (TRef<IBassFileEncoderSettings> bass = Supports<IBassFileEncoderSettings>(fFileEncoderSettings))
      config->WriteSectionValues(ccPreferences, fPreferencesSection, TRef<IStrings>(bass->GetEmbeddedConfig().Get()));
    // Row 0 and an index out of range are stored as an empty key, which AfterConstruction reads
    // back as pitUnknown.
    const int index = cbItemType->currentIndex();
    config->WriteString(ccPreferences, fPreferencesSection, "ItemType",
                        index <= 0 || index >= TEnum<TPlaylistItemType>::kCount
                            ? ""
                            : TEnum<TPlaylistItemType>::ToKey(TEnum<TPlaylistItemType>::FromOrd(index)));
    // Before the answer arrives the combo boxes hold no choice of the user, so nothing is taken
    // from them.
    if (fLoaded) {
      config->WriteString(ccPreferences, fPreferencesSection, "DefaultFolder",
                          FolderComboID(cbeFolder, cbeFolder->currentIndex()));
      // The index is used on fStorages directly, so an empty list or no selection (-1) must be
      // ruled out first.
      if (!fStorages.empty() && cbStorage->currentIndex() >= 0)
        config->WriteString(ccPreferences, fPreferencesSection, "DefaultStorage",
                            fStorages[size_t(cbStorage->currentIndex())].first);
    }
    config->WriteOnOff(ccPreferences, fPreferencesSection, "Convert", cbConvert->isChecked());
  }
  TBaseDBDialog::BeforeDestruction();
}

void TDBImportFilesForm::showEvent(QShowEvent* iEvent) {
  TBaseDBDialog::showEvent(iEvent);
  // A window can be shown more than once, for instance after being hidden; only the first time
  // counts.
  if (fShown) return;
  fShown = true;
  if (fLoaded && fStorages.empty())
    MessageDialogEx(Tr("There aren't any storages available for import."), TMsgDlgType::Warning, Tr("Warning"), 0, 0,
                    {Tr("OK")}, this);
}

// Derives the enabled states from fRunning, fReplaceMode, fLoaded and the encoder settings, so it
// must be called after a change to one of them. Type and folder are locked in replace mode, where
// an entry that already belongs to this database keeps its own.
void TDBImportFilesForm::UpdateControls() {
  cbItemType->setEnabled(!fRunning && !fReplaceMode);
  cbeFolder->setEnabled(!fRunning && !fReplaceMode && fLoaded);
  cbStorage->setEnabled(!fRunning && fLoaded);
  cbConvert->setEnabled(!fRunning && fFileEncoderSettings);
  btnChange->setEnabled(!fRunning && fFileEncoderSettings);
  // Not tied to fRunning, because during a run the same button stops it.
  btnStartStop->setEnabled(fLoaded);
  btnStartStop->setText(fRunning ? TrQ("Stop import") : TrQ("Start import"));
  btnClose->setEnabled(!fRunning);
}

void TDBImportFilesForm::ChangeEncoderSettings() {
  if (!fFileEncoderSettings) return;
  TRef<IInterface> settings(static_cast<IFileEncoderSettings*>(fFileEncoderSettings.Get()));
  TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance->GetFactory(), settings);
  // The adapter works on the settings object the window already holds, so after a confirmed change
  // only the summary needs refreshing.
  if (!adapter || !adapter->ConfigureObject(fInstance, settings, nullptr)) return;
  lblConvert->setText(QString::fromStdString(fFileEncoderSettings->GetSummary()));
}

void TDBImportFilesForm::StartStop() {
  if (fRunning) {
    // The entry under way is cancelled; no other starts.
    fStopRequested = true;
    // fRunning stays true here. The run ends when the worker's answer reaches EntryDone and
    // ImportNext then finds fStopRequested set.
    if (fCancel) fCancel->Cancel();
    return;
  }
  // The method is public, so the button being disabled is not enough to keep a run from starting
  // early.
  if (!fLoaded) return;
  if (fStorages.empty() || cbStorage->currentIndex() < 0) {
    MessageDialogEx(Tr("There aren't any storages available for import."), TMsgDlgType::Warning, Tr("Warning"), 0, 0,
                    {Tr("OK")}, this);
    return;
  }
  fRunning = true;
  fStopRequested = false;
  // Storage, folder and type are taken once, so that every entry of the run gets the same ones.
  fRunStorage = fStorages[size_t(cbStorage->currentIndex())].first;
  fRunFolder = FolderComboID(cbeFolder, cbeFolder->currentIndex());
  fRunType = cbItemType->currentIndex();
  // Without poEditItem the items cannot be edited while the callbacks refer to them by index.
  fTreeview->SetPlaylistOptions({});
  // Each run scans from the top, and ImportNext passes over entries that are no longer isNew. If
  // entries 0 and 1 are done and 2 was cancelled, the next run resumes at 2; entries that failed
  // are not tried again.
  fNext = 0;
  UpdateControls();
  ImportNext();
}

// Belongs on the GUI thread; the worker goes through RunOnGuiThread to call it. The error text is
// set before the state, so that a reader of the new state finds the matching text.
void TDBImportFilesForm::SetState(int iIndex, int iState, const std::string& iError) {
  TRef<IDBImportFilesPlaylistItemMetadata> metadata = fPlaylist->GetImportMetadata(iIndex);
  metadata->SetErrorMessage(iError);
  metadata->SetImportState(static_cast<TImportState>(iState));
}

// Posts at most one entry and returns; the loop goes round only for entries that need no worker.
void TDBImportFilesForm::ImportNext() {
  const std::string uniqueID = fDatabase->GetUniqueID();
  while (!fStopRequested && fNext < fPlaylist->GetCount()) {
    // fNext moves on before the work starts, so the call from EntryDone continues with the
    // following entry.
    const int index = fNext++;
    if (fPlaylist->GetImportMetadata(index)->GetImportState() != TImportState::isNew) continue;
    TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(fPlaylist->GetItem(index));
    if (!file) {
      SetState(index, int(TImportState::isError), Tr("Item is not a file."));
      continue;
    }
    // The worker gets a copy, so the list stays untouched while it runs and the path of a
    // temporary converted file never shows up in a row.
    TRef<IFilePlaylistItem> clone = Supports<IFilePlaylistItem>(Supports<ISerializable>(file)->Clone());
    std::string replacesID, folder;
    // An ID means something only in its own database. In replace mode an item of another database,
    // or a plain file, is therefore added as a new item to the chosen folder.
    if (fReplaceMode && clone->GetDatabase() == uniqueID) {
      replacesID = clone->GetDatabaseID();
    } else {
      folder = fRunFolder;
      // Row 0 stands for no change, so the clone keeps its type.
      if (fRunType > 0 && fRunType < TEnum<TPlaylistItemType>::kCount)
        clone->SetItemType(TEnum<TPlaylistItemType>::FromOrd(fRunType));
    }
    // Cleared only now, because the replace test above needs both values. The clone goes to the
    // upload as a plain file, and the item to replace is named by replacesID alone.
    clone->SetDatabase("");
    clone->SetDatabaseID("");
    // The rows follow the list one to one (containers are not expanded here).
    if (QAbstractItemModel* model = fTreeview->model(); model && index < model->rowCount())
      fTreeview->scrollTo(model->index(index, 0));
    // Read for each entry, yet constant over a run, since UpdateControls disables the check box
    // meanwhile.
    const bool convert = cbConvert->isChecked() && fFileEncoder && fFileEncoderSettings;
    SetState(index, int(convert ? TImportState::isConverting : TImportState::isUploading), "");
    // Each entry needs its own indicator, because one that was cancelled would cancel the next
    // entry too. The worker's reference keeps it alive after EntryDone has cleared fCancel.
    fCancel = MakeRef<TDummyProgressIndicator>();
    TRef<IProgressIndicator> cancel(fCancel.Get());
    TRef<IFileEncoder> encoder = convert ? fFileEncoder : nullptr;
    TRef<IFileEncoderSettings> settings = fFileEncoderSettings;
    const std::string storage = fRunStorage;
    QPointer<TDBImportFilesForm> self(this);
    // The worker's function captures its own copies and references but not this, so it does not
    // depend on the window still existing. Only the two callbacks use this.
    fQueue->Post<TEntryResult>(
        this,
        [clone, encoder, settings, cancel, storage, folder, replacesID, self, index](
            const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
          TEntryResult result;
          // Declared outside the try block so that the cleanup below sees it whichever way the
          // block is left.
          std::string temporary;
          try {
            // "Stop import" may come before the worker reaches this entry.
            const auto checkCanceled = [&cancel] {
              if (cancel->WasCanceled()) throw EAbort();
            };
            if (encoder) {
              temporary = MakeConversionFolder();
              checkCanceled();
              // The converted file keeps the base name of the source, so "song.wav" is written as
              // "song" in the new folder.
              std::string target = temporary + "/" + ExtractFileNameWithoutExt(clone->GetFilename());
              encoder->EncodeFileData(settings, clone->CreateFileData(), target, cancel);
              // From here on the clone names the converted file, which is the one the upload
              // sends.
              clone->SetFilename(target);
              // Checked on the GUI thread: the window may be gone by then.
              RunOnGuiThread([self, index] {
                if (self) self->SetState(index, int(TImportState::isUploading), "");
              });
            }
            // Catches a stop that came during the conversion, or before the upload when nothing is
            // converted.
            checkCanceled();
            result.Stored = iDB->UploadFile(clone, storage, folder, replacesID, cancel);
          } catch (const EAbort&) {
            result.Canceled = true;
          } catch (const std::exception& e) {
            // An interrupted conversion or upload may fail with some other exception. After a stop
            // that counts as cancelled, so the row does not show an error.
            if (cancel->WasCanceled()) result.Canceled = true;
            else result.Error = e.what();
          }
          // Runs after success, cancellation and failure alike, but not before the upload has
          // finished with the file. A folder that cannot be removed does not turn a stored entry
          // into a failed one.
          if (!temporary.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(temporary, ignored);
          }
          return result;
        },
        [this, index](TEntryResult& iResult) { EntryDone(index, iResult); },
        [this, index](std::exception_ptr iError) {
          // A failure that did not pass through the worker's own catch blocks becomes an ordinary
          // error result, so the run still goes on to the next entry.
          TEntryResult result;
          try {
            std::rethrow_exception(iError);
          } catch (const std::exception& e) {
            result.Error = e.what();
          }
          EntryDone(index, result);
        });
    // The entry is under way; EntryDone continues the loop from here.
    return;
  }
  // Reached when no entry is left or a stop was requested, also when the list had nothing to
  // import.
  FinishRun();
}

void TDBImportFilesForm::EntryDone(int iIndex, const TEntryResult& iResult) {
  fCancel = nullptr;
  if (iResult.Canceled) {
    // Back to isNew, so that the next start takes the entry up again.
    SetState(iIndex, int(TImportState::isNew), "");
  } else if (!iResult.Error.empty() || !iResult.Stored) {
    // A missing Stored counts as a failure even when no error text came with it.
    SetState(iIndex, int(TImportState::isError), iResult.Error);
  } else {
    if (TRef<IFilePlaylistItem> entry = Supports<IFilePlaylistItem>(fPlaylist->GetItem(iIndex))) {
      // The row now refers to the library item: the file name, database and ID are those of the
      // stored copy, not of the source.
      entry->SetFilename(iResult.Stored->GetFilename());
      entry->SetDatabase(iResult.Stored->GetDatabase());
      entry->SetDatabaseID(iResult.Stored->GetDatabaseID());
    }
    // Stays set for the life of the window, even if later entries fail, because the opener uses it
    // to decide whether to reload.
    fDidAddSomething = true;
    SetState(iIndex, int(TImportState::isOK), "");
  }
  ImportNext();
}

// Leaves the states of the entries alone, so those still isNew can be imported by another start.
void TDBImportFilesForm::FinishRun() {
  fRunning = false;
  fStopRequested = false;
  fTreeview->SetPlaylistOptions({TTextPlaylistTreeViewOption::poEditItem});
  UpdateControls();
}

void TDBImportFilesForm::done(int iResult) {
  // A run must end first.
  if (fRunning) return;
  // The base closes the dialog and sets its result before the release handler is called.
  TBaseDBDialog::done(iResult);
  Release();
}

void TDBImportFilesForm::Release() {
  // done() can be called again before the deferred deletion happens; the handler must still run
  // only once.
  if (fReleased) return;
  fReleased = true;
  // The form is still complete at this point, so the handler may read its members.
  if (fOnRelease) fOnRelease(this);
  // Deferred, so that a modal opener still reads fDidAddSomething.
  deleteLater();
}

// The form deletes itself after closing, so no caller owns it. A modal call returns whether
// something was stored and does not use iOnStored; otherwise the result is false at once and
// iOnStored reports later, if at least one entry was stored.
bool OpenDBImportFilesWindow(QWidget& iOwner, const TRef<IInstanceData>& iInstance,
                             const TRef<IDBConnection>& iDatabase, const TRef<IPlaylist>& iPlaylist,
                             const std::string& iDefaultFolder, const std::string& iConfigSuffix, bool iReplaceMode,
                             bool iModal, std::function<void()> iOnStored) {
  auto* form = MakeForm<TDBImportFilesForm>(&iOwner, iInstance, iDatabase, iPlaylist, iReplaceMode, iDefaultFolder,
                                            iConfigSuffix);
  form->setWindowFlag(Qt::Window, true);
  if (iModal) {
    form->exec();
    return form->fDidAddSomething;
  }
  // iOnStored is copied into the handler because this function returns long before the window
  // closes.
  form->fOnRelease = [iOnStored](TDBImportFilesForm* iForm) {
    if (iForm->fDidAddSomething && iOnStored) iOnStored();
  };
  form->show();
  return false;
}

}  // namespace tarvok::gui
