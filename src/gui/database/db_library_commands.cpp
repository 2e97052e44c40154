// The library commands of the database window: new items, deleting items and their files, giving a
// dummy a file, archiving, turning a file item into a dummy and exchanging its file, exporting and
// importing the library through the registered filters, and cloning the database.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/strings.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/progress.h"
#include "gui/base/translated_text.h"
#include "gui/database/db_browser_nodes.h"
#include "gui/database/db_browser_tree_view.h"
#include "gui/database/db_clone_form.h"
#include "gui/database/db_config_dialogs.h"
#include "gui/database/db_import_files_form.h"
#include "gui/database/db_import_preview_form.h"
#include "gui/database/db_item_tree_view.h"
#include "gui/database/db_main_form.h"
#include "gui/database/db_request_queue.h"
#include "gui/database/db_sync_form.h"
#include "gui/items/edit_item_form.h"
#include "musicdb/local_db_connection.h"
#include "musicdb/sql_db_backend.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "playlist/file_dialog_filters.h"
#include "playlist/item_creation.h"
#include "playlist/simple_items.h"
#include "playlist/stream_items.h"
#include "services/default_directories.h"
#include "services/path_functions.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The slot is a function-local static, so it is built on first use and the setter below works
// whatever the initialization order. Until a caller replaces it, it opens the standard import
// window. That window can outlive the form when it is not modal, so its reload callback holds a
// QPointer, which turns null when the form is destroyed, instead of a plain reference.
TDBImportFilesWindow& ImportFilesWindowSlot() {
  static TDBImportFilesWindow window = [](TDBMainForm& iOwner, const TDBImportFilesRequest& iRequest) {
    QPointer<TDBMainForm> owner(&iOwner);
    return OpenDBImportFilesWindow(iOwner, iOwner.Instance(), iOwner.Database(), iRequest.Playlist,
                                   iRequest.DefaultFolder, iRequest.ConfigSuffix, iRequest.ReplaceMode, iRequest.Modal,
                                   [owner] {
                                     if (owner && owner->ItemList()) owner->ItemList()->Reload();
                                   });
  };
  return window;
}

// Null when the instance does not support ITarvokInstance; callers test for this and then work
// with defaults and remember nothing.
TRef<IConfiguration> LibraryConfig(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// An empty string stands for "no remembered folder", which is the result for an instance without
// ITarvokInstance.
std::string RememberedFolder(const TRef<IInstanceData>& iInstance, TDefaultDirectory iDirectory) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? GetDefaultDirectory(instance, iDirectory) : std::string();
}

void ShowLibraryMessage(const std::string& iText, TMsgDlgType iType, QWidget* iParent) {
  MessageDialogEx(iText, iType, iType == TMsgDlgType::Error ? Tr("Error") : Tr("Information"), 0, 0, {Tr("OK")},
                  iParent);
}

// One entry of a filter choice: its class and its mask.
struct TFilterEntry {
  TRef<IFactoryClass> Class;
  std::string Description;
  std::string Mask;
};

// The entries of every class registered under iIID, each with its file filter lines.
std::vector<TFilterEntry> FilterEntries(const TRef<IInstanceData>& iInstance, const TGUID& iIID) {
  // One class can give several entries, one per line of its file filter, and they all share the
  // same class reference. A class that is no IFileStorageClass, or that returns no filter, gives
  // none and so cannot be chosen in the dialog.
  std::vector<TFilterEntry> entries;
  for (const TRef<IFactoryClass>& c : iInstance->GetFactory()->GetClasses(iIID)) {
    TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(c);
    TRef<IStrings> filter = storage ? storage->GetFileFilter() : nullptr;
    for (int i = 0; filter && i < filter->GetCount(); ++i)
      entries.push_back({c, filter->GetName(i), filter->GetValueFromIndex(i)});
  }
  return entries;
}

// "Description (*.a *.b)": a description that ends in its own pattern list keeps only its text.
std::string QtFilterLineOf(const TFilterEntry& iEntry) {
  // The cut happens only if the text ends in ")" and a "*" follows the last " (". With the mask
  // "*.wav;*.aif", "Wave (*.wav)" becomes "Wave (*.wav *.aif)", while "Text (old)" with "*.txt"
  // keeps its bracket and becomes "Text (old) (*.txt)".
  std::string description = iEntry.Description;
  const size_t open = description.rfind(" (");
  if (!description.empty() && description.back() == ')' && open != std::string::npos &&
      description.find('*', open) != std::string::npos)
    description.erase(open);
  // The registered masks separate patterns with semicolons, whereas a Qt filter line wants spaces
  // between them.
  std::string patterns = iEntry.Mask;
  for (char& c : patterns)
    if (c == ';') c = ' ';
  return description + " (" + patterns + ")";
}

// The extension of the mask's first pattern, with its dot (".csv"); empty for "*" or "*.*".
std::string MaskExtension(const std::string& iMask) {
  // For "*.csv;*.txt" the first pattern is "*.csv" and the result ".csv". In "*.*" a star follows
  // the dot, so there is no fixed extension to append and the result is empty. Only the part from
  // the last dot counts: "*.tar.gz" gives ".gz".
  const std::string first = iMask.substr(0, iMask.find_first_of("; "));
  const size_t dot = first.rfind('.');
  if (dot == std::string::npos || first.find('*', dot) != std::string::npos) return {};
  return first.substr(dot);
}

// Runs the filter choice: the dialog, the remembered index, the class of the chosen entry.
TRef<IInterface> ChooseFilter(const TRef<IInstanceData>& iInstance, const TGUID& iIID, bool iSave,
                              const std::string& iTitle, const char* iSection, TDefaultDirectory iDirectory,
                              const char* iNoneMessage, std::string& oFilename, QWidget* iParent) {
  // Cleared first, so that a cancelled dialog leaves no name from an earlier call behind. The
  // result is null on a cancel, and a missing filter is reported by throwing iNoneMessage before
  // any dialog opens.
  oFilename.clear();
  const std::vector<TFilterEntry> entries = FilterEntries(iInstance, iIID);
  if (entries.empty()) throw EMessage(Tr(iNoneMessage));
  TRef<IConfiguration> config = LibraryConfig(iInstance);
  TFileDialogRequest request;
  request.Save = iSave;
  request.Title = iTitle;
  request.Directory = RememberedFolder(iInstance, iDirectory);
  // Filters and Extensions are filled in step with the entries, so the same position means the
  // same entry in all three lists.
  for (const TFilterEntry& e : entries) {
    request.Filters.push_back(QtFilterLineOf(e));
    request.Extensions.push_back(MaskExtension(e.Mask));
  }
  // Filter indexes count from 1, both in the dialog and in the configuration. A stored index can
  // be out of range once fewer filters are registered: a remembered 5 with three entries falls
  // back to 1.
  int index = config ? config->ReadInteger(ccPreferences, iSection, "FilterIndex", 1) : 1;
  if (index < 1 || index > static_cast<int>(entries.size())) index = 1;
  request.FilterIndex = index;
  TFileDialogAnswer answer = RunFileDialog(request, iParent);
  if (!answer.Accepted || answer.Files.empty()) return nullptr;
  // The dialog's answer gets the same range check, because it is used below to index the entries.
  // It is stored only after an accepted dialog, so a cancel keeps the earlier choice.
  index = answer.FilterIndex;
  if (index < 1 || index > static_cast<int>(entries.size())) index = 1;
  if (config) config->WriteInteger(ccPreferences, iSection, "FilterIndex", index);
  oFilename = answer.Files.front();
  // Index 1 is entries[0]. Just the class is taken from the entry; the new object is not told
  // which of its filter lines was picked, so the file name is all the caller can pass on.
  return entries[size_t(index - 1)].Class->CreateInstance(iInstance);
}

// Whether the file lies below the location (letters compared without case).
bool LiesBelow(const std::string& iFile, const std::string& iLocation) {
  // An empty location would otherwise match every file, since the loop below would compare
  // nothing. The length test also keeps iFile[i] within the string.
  if (iLocation.empty() || iFile.size() < iLocation.size()) return false;
  for (size_t i = 0; i < iLocation.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(iFile[i])) != std::tolower(static_cast<unsigned char>(iLocation[i])))
      return false;
  return true;
}

// Empty for items that are not file items, such as dummies.
std::string FilenameOf(const TRef<IPlaylistItem>& iItem) {
  TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem);
  return file ? file->GetFilename() : std::string();
}

// The item's properties onto iTarget, which keeps its own file name and duration.
void TakeOverProperties(const TRef<IPlaylistItem>& iSource, const TRef<IPlaylistItem>& iTarget) {
  // Assign overwrites the target's members with those of the source, so the two values that
  // describe the new audio file are read before it and written back after it. With the steps in
  // another order the new item would point at the old file, or at none when the source is a dummy.
  const std::string filename = FilenameOf(iTarget);
  const TTimeValue duration = iTarget->GetDuration();
  Supports<ISerializable>(iTarget)->Assign(Supports<ISerializable>(iSource));
  if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iTarget)) file->SetFilename(filename);
  iTarget->SetDuration(duration);
}

}  // namespace

// BuildLibraryCommands reads the slot once to decide whether "Import Files..." is visible, so a
// window set or cleared later does not change the menu of a form already built. An empty function
// is allowed and turns the import window off.
void SetDBImportFilesWindow(TDBImportFilesWindow iWindow) { ImportFilesWindowSlot() = std::move(iWindow); }
const TDBImportFilesWindow& DBImportFilesWindow() { return ImportFilesWindowSlot(); }

// ---- building -----------------------------------------------------------------------------------------

void TDBMainForm::BuildLibraryCommands() {
  // Meant to run once per form: a second call would connect every action again, and each click
  // would then run its command twice. The tool bar, both trees and the actions must exist by now.
  // The commands report errors and cancels by throwing, and Qt does not support exceptions that
  // leave a slot, hence the RunGuarded around each one.
  mnuNewItem = new QMenu(this);
  mnuNewItem->setObjectName("mnuNewItem");
  std::vector<TRef<IFactoryClass>> classes = fInstance->GetFactory()->GetClasses(IDBAddablePlaylistItem::IID);
  // The lambda keeps its own copy of the class list, so the menu's index still fits after this
  // method returns. The class is handed on by ID, and NewItemOfClass looks it up again.
  FillClassMenu(mnuNewItem, classes, [this, classes](int iIndex) {
    const std::string id = classes[size_t(iIndex)]->GetClassID();
    RunGuarded([this, id] { NewItemOfClass(id); }, this);
  });
  mnuNewItem->addSeparator();
  acNewRemoteFile = mnuNewItem->addAction(TrQ("File on HTTP/FTP server..."));
  acImportFiles = mnuNewItem->addAction(TrQ("Import Files..."));
  // The import window comes with the storage tools.
  acImportFiles->setVisible(static_cast<bool>(DBImportFilesWindow()));
  connect(acNewRemoteFile, &QAction::triggered, this, [this] { RunGuarded([this] { NewRemoteFileItem(); }, this); });
  connect(acImportFiles, &QAction::triggered, this, [this] {
    RunGuarded([this] {
      TFileDialogRequest request;
      request.MultiSelect = true;
      request.Title = Tr("Import Files");
      TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
      request.Filters = SplitFileFilter(GetAudioFileFilter(instance));
      request.Directory = RememberedFolder(fInstance, ddInsertFiles);
      TFileDialogAnswer answer = RunFileDialog(request, this);
      if (!answer.Accepted || answer.Files.empty()) return;
      TRef<IStrings> files = NewStrings();
      for (const std::string& f : answer.Files) files->Add(f);
      // The folder is the node focused when the files have been chosen, not when the menu opened.
      ImportFilesIntoFolder(files, fLibraryBrowserTree->FocusedID());
    }, this);
  });
  acNewItem->setMenu(mnuNewItem);
  // With InstantPopup a click on the button opens the menu at once; the action itself has no
  // handler here. The cast gives null when the action has no tool button on this bar, and then
  // nothing needs setting.
  if (auto* button = qobject_cast<QToolButton*>(tbLibrary->widgetForAction(acNewItem)))
    button->setPopupMode(QToolButton::InstantPopup);
  acNewItem->setVisible(true);
  acDeleteItem->setVisible(true);
  connect(acDeleteItem, &QAction::triggered, this, [this] { RunGuarded([this] { DeleteSelectedItems(); }, this); });

  // The three handlers work on the first selected item only. GetSelection waits while the event
  // loop runs and gives an empty playlist when cancelled, so the count is tested before item 0 is
  // read. The list is reloaded only if the command reports a change.
  fLibraryItemTreeView->fOnReplaceDummyByFile = [this] {
    RunGuarded([this] {
      TRef<IPlaylist> selection = fLibraryItemTreeView->GetSelection(true);
      if (!selection || selection->GetCount() == 0) return;
      if (ReplaceDummyByFile(Supports<IPlaylistItem>(selection->GetItem(0)))) fLibraryItemTreeView->Reload();
    }, this);
  };
  fLibraryItemTreeView->fOnReplaceFileByDummy = [this] {
    RunGuarded([this] {
      // Supports gives null for a selected row that is no file item, and the command then does
      // nothing.
      TRef<IPlaylist> selection = fLibraryItemTreeView->GetSelection(true);
      TRef<IFilePlaylistItem> item = selection && selection->GetCount() > 0
                                         ? Supports<IFilePlaylistItem>(selection->GetItem(0))
                                         : nullptr;
      if (item && ConvertFileToDummy(item)) fLibraryItemTreeView->Reload();
    }, this);
  };
  fLibraryItemTreeView->fOnReplaceFileByFile = [this] {
    RunGuarded([this] {
      TRef<IPlaylist> selection = fLibraryItemTreeView->GetSelection(true);
      TRef<IFilePlaylistItem> item = selection && selection->GetCount() > 0
                                         ? Supports<IFilePlaylistItem>(selection->GetItem(0))
                                         : nullptr;
      if (item && ExchangeAudioFile(item)) fLibraryItemTreeView->Reload();
    }, this);
  };

  connect(acExportEntire, &QAction::triggered, this, [this] { RunGuarded([this] { ExportLibrary(TDBExportScope::Library); }, this); });
  connect(acExportCurrentView, &QAction::triggered, this, [this] { RunGuarded([this] { ExportLibrary(TDBExportScope::View); }, this); });
  connect(acExportSelection, &QAction::triggered, this, [this] { RunGuarded([this] { ExportLibrary(TDBExportScope::Selection); }, this); });
  connect(acLibraryImport, &QAction::triggered, this, [this] { RunGuarded([this] { ImportLibrary(); }, this); });
  connect(acClone, &QAction::triggered, this, [this] { RunGuarded([this] { CloneDatabase(); }, this); });
  for (QAction* a : {acExportEntire, acExportCurrentView, acExportSelection, acLibraryImport}) a->setVisible(true);
  // Only an SQL database can be cloned.
  acClone->setVisible(Supports<ILocalDBConnection>(fDatabase) != nullptr);
  // The submenu's own entry has a visibility separate from that of the actions in it, so it has to
  // be shown as well.
  if (QMenu* exportMenu = qobject_cast<QMenu*>(acExportEntire->parent())) exportMenu->menuAction()->setVisible(true);
}

// Runs iWork on the connection's worker and returns only when it has ended, so callers may let the
// lambda write to their local variables by reference. The results may be read once this returns
// normally. An error on the worker is thrown again here, and a cancel becomes EAbort, so code
// after a call runs only if the work was completed. Events are handled meanwhile: the user can
// start other commands, and values read from widgets before the call may be out of date after it.
void TDBMainForm::RunOnWorker(
    const std::function<void(const TRef<IDBConnection>&, const TRef<IProgressIndicator>&)>& iWork,
    const TRef<IProgressIndicator>& iProgress) {
  // The queue is fetched at the first command and kept for the later ones.
  if (!fQueue) fQueue = TDBRequestQueue::Of(fDatabase);
  std::exception_ptr error;
  bool done = false;
  // A counter and not a flag, because calls can nest: the event loop below may start another
  // command before this one has ended, and the inner call must not mark the form as idle.
  ++fLibraryBusy;
  TDBRequestHandle request = fQueue->Post<int>(
      this,
      [iWork](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>& iIndicator) {
        iWork(iDB, iIndicator);
        // Post delivers a value of a type, so work without a result returns a dummy 0. The arrival
        // of that value is what sets done.
        return 0;
      },
      [&done](int&) { done = true; }, [&error](std::exception_ptr iError) { error = iError; }, iProgress);
  // The window's events go on; the call ends with a delivery, an error or a cancel.
  if (!request->Finished()) {
    QEventLoop loop;
    QTimer check;
    // The handle is polled every 10 ms, because a cancelled request ends without calling either
    // callback; a loop that waited for one of them would never quit.
    check.setInterval(10);
    connect(&check, &QTimer::timeout, &loop, [&loop, &request] {
      if (request->Finished()) loop.quit();
    });
    check.start();
    loop.exec();
  }
  --fLibraryBusy;
  // Checked before done, since a failed run leaves done false too and would otherwise be reported
  // as a mere cancel, losing its message.
  if (error) std::rethrow_exception(error);
  if (!done) throw EAbort();
}

// ---- new items -----------------------------------------------------------------------------------------

bool TDBMainForm::EditNewItem(const TRef<IPlaylistItem>& iItem) {
  // The editor works on iItem itself, so after OK the same object carries the user's input and is
  // what gets saved. Nothing is stored before that, and a rejected dialog leaves the database as
  // it was.
  std::unique_ptr<TEditPlaylistItemForm> editor(
      MakeForm<TEditPlaylistItemForm>(this, fInstance, iItem, nullptr, omDefault, false, false, false));
  if (RunModalDialog(editor.get()) != QDialog::Accepted) return false;
  // Read here because the lambda runs on the worker thread, where widgets must not be touched.
  const std::string folder = fLibraryBrowserTree->FocusedID();
  TRef<IPlaylistItem> saved;
  RunOnWorker([&](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
    saved = iDB->SavePlaylistItemEx(iItem, {soAddItem}, folder);
  });
  // The row is written from the item the connection returned, not from the one that was edited.
  // Adding the single row spares a reload of the whole list.
  if (saved) fLibraryItemTreeView->AddItem(saved);
  UpdateStatusText();
  return true;
}

// An ID that no registered class has ends the command silently. A stream needs its URL before the
// editor opens, and a cancel of that question drops the item.
void TDBMainForm::NewItemOfClass(const std::string& iClassID) {
  TRef<IPlaylistItem> item;
  for (const TRef<IFactoryClass>& c : fInstance->GetFactory()->GetClasses(IDBAddablePlaylistItem::IID))
    if (c->GetClassID() == iClassID) item = Supports<IPlaylistItem>(c->CreateInstance(fInstance));
  if (!item) return;
  if (Supports<IStreamPlaylistItem>(item) && !EditStreamURL(item, this)) return;
  EditNewItem(item);
}

void TDBMainForm::NewRemoteFileItem() {
  std::string url;
  if (!InputQuery(Tr("Insert remote file"), Tr("URL"), url, this) || url.empty()) return;
  // The URL takes the place of a file name. No import tasks are requested, unlike for files chosen
  // from disk, which get all of them.
  TRef<IFilePlaylistItem> item = FactoryOf(fInstance).GetModelCreators()->CreateFilePlaylistItem(fInstance, url, {});
  if (item) EditNewItem(TRef<IPlaylistItem>(item.Get()));
}

// Builds one item per file, then hands the playlist and the default folder to the import window.
// The items exist only in memory until then, so a cancel while they are being made just drops
// them. Empty input or a missing import window ends the call without a message.
void TDBMainForm::ImportFilesIntoFolder(const TRef<IStrings>& iFiles, const std::string& iDefaultFolder) {
  const TDBImportFilesWindow& window = DBImportFilesWindow();
  if (!window || !iFiles || iFiles->GetCount() == 0) return;
  TRef<IPlaylist> playlist = FactoryOf(fInstance).GetModelCreators()->CreatePlaylist(fInstance);
  TRef<IProgressIndicator> progress(
      MakeRef<TProgressFormWrapper>(fInstance, true, iFiles->GetCount(), Tr("Importing files...")).Get());
  for (int i = 0; i < iFiles->GetCount(); ++i) {
    if (progress->WasCanceled()) return;
    progress->SetCurrentItem(iFiles->GetItem(i));
    playlist->Add(TRef<IInterface>(CreateFilePlaylistItem(fInstance, iFiles->GetItem(i), AllFileImportTasks()).Get()));
    progress->StepIt();
  }
  // Lets go of the progress before the import window opens, so that the two do not overlap.
  progress = nullptr;
  TDBImportFilesRequest request;
  request.Playlist = playlist;
  request.DefaultFolder = iDefaultFolder;
  if (window(*this, request)) fLibraryItemTreeView->Reload();
}

// True means that the synchronization window was opened, not that anything was synchronized: the
// window is not modal and the call returns at once. A storage whose location is not a local path
// is refused with a message, and a connection that is no ILocalDBConnection gives a plain false.
bool TDBMainForm::SynchronizeStorage(const std::string& iStorageID) {
  std::string location;
  RunOnWorker([&location, iStorageID](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
    location = iDB->GetStorageLocation(iStorageID);
  });
  if (GetFilenameKind(location) != fltLocal) {
    ShowLibraryMessage(Format(Tr("The storage %s is not a directory and cannot be synchronized."), location.c_str()),
                       TMsgDlgType::Error, this);
    return false;
  }
  if (!Supports<ILocalDBConnection>(fDatabase)) return false;
  auto* form = MakeForm<TDBSyncForm>(nullptr, fInstance, fDatabase, iStorageID);
  form->show();
  return true;
}

// In the storage list the name part is the ID and the value part is the text to show. A single
// storage needs no choice and starts directly; with several, a menu opens at the mouse pointer.
void TDBMainForm::ChooseStorageToSynchronize() {
  TRef<IStrings> storages = fDatabase->GetStorages();
  if (!storages || storages->GetCount() == 0) return;
  if (storages->GetCount() == 1) {
    SynchronizeStorage(storages->GetName(0));
    return;
  }
  QMenu menu(this);
  for (int i = 0; i < storages->GetCount(); ++i) {
    // Copied for each entry, since the lambda runs after the loop has moved on.
    const std::string id = storages->GetName(i);
    menu.addAction(QString::fromStdString(storages->GetValueFromIndex(i)), this,
                   [this, id] { RunGuarded([this, id] { SynchronizeStorage(id); }, this); });
  }
  menu.exec(QCursor::pos());
}

// ---- deleting --------------------------------------------------------------------------------------------

void TDBMainForm::DeleteSelectedItems() {
  // IDs are enough for deleting, and reading them does not require making items on the worker as
  // GetSelection does.
  TRef<IStrings> ids = fLibraryItemTreeView->GetSelectedIDs();
  if (!ids || ids->GetCount() == 0 || LibraryBusy()) return;
  // Only in a folder is there a difference between taking an item out of the folder and deleting
  // it, so only there are three answers offered. Cancel, or any answer other than 0 and 1, falls
  // through to the return and changes nothing.
  if (fLibraryBrowserTree->FocusedNodeType() == bntFolder) {
    const int answer = MessageDialogEx(
        Tr("Do you want to delete the selected items from the database or remove them from this folder only?"),
        TMsgDlgType::Confirmation, Tr("Confirmation"), 2, 1,
        {Tr("Delete from database"), Tr("Remove from folder"), Tr("Cancel")}, this);
    if (answer == 0) {
      DeleteItemsFromDatabase(ids);
    } else if (answer == 1) {
      const std::string folder = fLibraryBrowserTree->FocusedID();
      TRef<IPersistentArray> body = MakeRef<TPersistentArray>();
      for (int i = 0; i < ids->GetCount(); ++i) body->AddString(ids->GetItem(i));
      // Sends the IDs as an array to the folder's delete path; the items themselves stay in the
      // database. The form serves as the progress indicator.
      RunOnWorker([folder, body](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>& iProgress) {
        iDB->ProcessRequest("POST", "/delete/folders/" + folder + "/items/", TRef<IPersistentStorage>(body.Get()),
                            nullptr, iProgress);
      }, TRef<IProgressIndicator>(this));
      // Reached only after the request succeeded, because RunOnWorker throws otherwise. The rows
      // therefore stay in the list when the server still has them in the folder.
      std::vector<std::string> gone;
      for (int i = 0; i < ids->GetCount(); ++i) gone.push_back(ids->GetItem(i));
      fLibraryItemTreeView->DeleteRowsOfIDs(gone);
      UpdateStatusText();
    }
    return;
  }
  if (ConfirmYesNo(Tr("Delete selected items from database? This cannot be undone."), false, this))
    DeleteItemsFromDatabase(ids);
}

// Deletes the items first and offers their files afterwards. The connection fills filenames during
// the deletion, as the names could not be asked for once the items are gone. It may stay null,
// which the loop below allows for.
void TDBMainForm::DeleteItemsFromDatabase(const TRef<IStrings>& iIDs) {
  TRef<IStrings> filenames;
  RunOnWorker([iIDs, &filenames](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
    iDB->DeleteItemsByID(iIDs, filenames);
  });
  std::vector<std::string> gone;
  for (int i = 0; i < iIDs->GetCount(); ++i) gone.push_back(iIDs->GetItem(i));
  fLibraryItemTreeView->DeleteRowsOfIDs(gone);
  UpdateStatusText();
  // Then the files, each asked for unless "Yes to All" or "No to All" answered for the rest. Network
  // and database-server names are never offered.
  bool all = false;
  for (int i = 0; filenames && i < filenames->GetCount(); ++i) {
    const std::string file = filenames->GetItem(i);
    // A name the connection could not map to a folder of this computer is no local file either.
    if (GetFilenameKind(file) != fltLocal || file.rfind("storage:", 0) == 0) continue;
    // The answers are 0 Yes, 1 Yes to All, 2 No and 3 No to All. With four files and the answers
    // Yes, No, Yes to All, the first is deleted, the second kept, and the third and fourth
    // deleted, the fourth without a question. A dialog closed without an answer gives a negative
    // number and counts as No to All.
    if (!all) {
      const int answer = MessageDialogEx(Format(Tr("Delete file \"%s\" from disk?"), file.c_str()),
                                         TMsgDlgType::Confirmation, Tr("Confirmation"), 3, 2,
                                         {Tr("Yes"), Tr("Yes to All"), Tr("No"), Tr("No to All")}, this);
      if (answer == 3 || answer < 0) break;
      if (answer == 2) continue;
      all = answer == 1;
    }
    // The text is made on the worker directly after unlink, because errno belongs to that thread
    // and a later call may change it. A failure is shown and the loop goes on with the next file.
    std::string failure;
    RunOnWorker([file, &failure](const TRef<IDBConnection>&, const TRef<IProgressIndicator>&) {
      if (::unlink(file.c_str()) != 0) failure = std::strerror(errno);
    });
    if (!failure.empty())
      ShowLibraryMessage(Format(Tr("Error deleting \"%s\": %s"), file.c_str(), failure.c_str()), TMsgDlgType::Error, this);
  }
}

// ---- files of items ----------------------------------------------------------------------------------------

TRef<IPlaylistItem> TDBMainForm::ChooseAudioFileItem() {
  // Lets the user pick one audio file and returns it as a new, unsaved item. Null means that the
  // dialog was cancelled, that no item could be made, or that the file already belongs to this
  // library; only the last case shows a message here.
  TFileDialogRequest request;
  request.Title = Tr("Open");
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  request.Filters = SplitFileFilter(GetAudioFileFilter(instance));
  TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return nullptr;
  // The import tasks read the file and ask the databases whether they know it: on the worker.
  TRef<IPlaylistItem> item;
  const std::string file = answer.Files.front();
  RunOnWorker([this, file, &item](const TRef<IDBConnection>&, const TRef<IProgressIndicator>&) {
    item = TRef<IPlaylistItem>(CreateFilePlaylistItem(fInstance, file, AllFileImportTasks()).Get());
  });
  // The import tasks fill in the database of a file they recognize. Only a match with this
  // connection's own ID is refused; a file known to another database may be used.
  if (item && !item->GetDatabase().empty() && item->GetDatabase() == fDatabase->GetUniqueID()) {
    ShowLibraryMessage(Format(Tr("This file cannot be used because it is already contained in the datababase (ID: %s)."),
                              item->GetDatabaseID().c_str()),
                       TMsgDlgType::Error, this);
    return nullptr;
  }
  return item;
}

// Saves iNewItem and tells how. InPlace: the chosen file is already in a storage, so the item is
// saved with the file where it is. Imported: the import window took it over. None: nothing was
// stored, and callers must then leave the old file alone. The properties have to be on iNewItem
// before this call, as it is what gets saved.
TDBMainForm::TStoredFile TDBMainForm::StoreReplacementFile(const TRef<IPlaylistItem>& iNewItem,
                                                           const std::string& iChosenFile) {
  bool stored = false;
  RunOnWorker([&](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
    TRef<IStrings> storages = iDB->GetStorages();
    // Stops at the first storage that holds the file, so that storages lying inside each other do
    // not save the item twice.
    for (int i = 0; storages && i < storages->GetCount() && !stored; ++i)
      if (LiesBelow(iChosenFile, iDB->GetStorageLocation(storages->GetName(i)))) {
        Supports<IDatabase>(iDB)->SavePlaylistItem(iNewItem);
        stored = true;
      }
  });
  if (stored) return TStoredFile::InPlace;
  const TDBImportFilesWindow& window = DBImportFilesWindow();
  if (!window) {
    ShowLibraryMessage(Format(Tr("Cannot find this file in any Storage: %s"), iChosenFile.c_str()), TMsgDlgType::Error,
                       this);
    return TStoredFile::None;
  }
  TDBImportFilesRequest request;
  request.Playlist = FactoryOf(fInstance).GetModelCreators()->CreatePlaylist(fInstance);
  request.Playlist->Add(TRef<IInterface>(iNewItem.Get()));
  request.ConfigSuffix = "Replace";
  request.ReplaceMode = true;
  // Modal, because the callers decide from the result whether a file may be deleted and so cannot
  // go on while the window is still open.
  request.Modal = true;
  return window(*this, request) ? TStoredFile::Imported : TStoredFile::None;
}

// True once the new item is stored, also when the user then keeps the original file.
bool TDBMainForm::ReplaceDummyByFile(const TRef<IPlaylistItem>& iOldItem) {
  if (!iOldItem) return false;
  TRef<IPlaylistItem> item = ChooseAudioFileItem();
  if (!item) return false;
  // The path the user picked is kept apart from the item, since this is the file to offer for
  // deletion, whatever name the item has after it was stored.
  const std::string chosen = FilenameOf(item);
  TakeOverProperties(iOldItem, item);
  // After InPlace the chosen file is the library's own file, so the question about deleting the
  // original is asked only for Imported.
  const TStoredFile stored = StoreReplacementFile(item, chosen);
  if (stored == TStoredFile::None) return false;
  // Uploaded through the import window: the original may go.
  if (stored == TStoredFile::Imported &&
      ConfirmYesNo(Format(Tr("File was uploaded sucessfully. Do you want to delete the original file %s now?"), chosen.c_str()),
                   false, this)) {
    std::string failure;
    RunOnWorker([chosen, &failure](const TRef<IDBConnection>&, const TRef<IProgressIndicator>&) {
      if (::unlink(chosen.c_str()) != 0) failure = std::strerror(errno);
    });
    if (!failure.empty()) throw EMessage(Format(Tr("Error deleting %s: %s"), chosen.c_str(), failure.c_str()));
  }
  return true;
}

// True only when the copy exists, and the callers delete the original on the strength of that. A
// remote file, a cancelled dialog and a failed copy all give false and so stop the whole command.
bool TDBMainForm::SaveArchiveCopy(const TRef<IFilePlaylistItem>& iItem) {
  const std::string file = iItem->GetFilename();
  if (GetFilenameKind(file) != fltLocal) {
    ShowLibraryMessage(Tr("Operation only supported for local files."), TMsgDlgType::Error, this);
    return false;
  }
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Tr("Save As");
  request.Filters = {std::string(Tr("All files")) + " (*)"};
  request.Directory = RememberedFolder(fInstance, ddArchiveDBFiles);
  request.Filename = ExtractFileName(file);
  TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return false;
  const std::string copy = answer.Files.front();
  std::string attribute;
  try {
    // The copy comes first and the setting second, in one run on the worker, which keeps the
    // window alive while a large file is copied.
    RunOnWorker([&](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
      CopyFileChecked(file, copy, true);
      attribute = iDB->GetConfigValue("ArchivedFilenamesAttribute", "");
    });
  } catch (const EAbort&) {
    // A cancel is passed on as it is; the handler below would show it as a copying error.
    throw;
  } catch (const std::exception& e) {
    ShowLibraryMessage(Format(Tr("Error copying file: %s"), e.what()), TMsgDlgType::Error, this);
    return false;
  }
  // Without a configured attribute the copy is made but not recorded. Otherwise the newest path
  // goes in front, separated by a carriage return: "/a/1.wav" followed by a copy to "/b/2.wav"
  // gives "/b/2.wav\r/a/1.wav". Only the item in memory changes here; the callers carry its
  // attributes over to the item they save.
  if (!attribute.empty()) {
    TRef<IStrings> attributes = iItem->GetAttributes();
    const std::string before = attributes->GetValue(attribute);
    attributes->SetValue(attribute, before.empty() ? copy : copy + "\r" + before);
  }
  return true;
}

// True means that the original may be deleted. Asking for a copy makes the answer depend on that
// copy, so cancelling the save dialog also calls off the deletion. Declining the copy leads to a
// second question that names the file.
bool TDBMainForm::AskArchiveBeforeDelete(const TRef<IFilePlaylistItem>& iItem) {
  if (ConfirmYesNo(Tr("This will delete the original audio file from disk. Do you want to save a copy before doing so?"),
                   true, this))
    return SaveArchiveCopy(iItem);
  return ConfirmYesNo(Format(Tr("Really delete %s without saving a copy first?"), iItem->GetFilename().c_str()), false,
                      this);
}

// Returns the saved dummy, or null when the user declined. The archive question comes before
// Assign, so a path recorded by SaveArchiveCopy is among the attributes the dummy takes over.
TRef<IPlaylistItem> TDBMainForm::ConvertFileToDummy(const TRef<IFilePlaylistItem>& iItem) {
  if (!iItem || !AskArchiveBeforeDelete(iItem)) return nullptr;
  TRef<IPlaylistItem> dummy = Supports<IPlaylistItem>(FactoryOf(fInstance).GetModelCreators()->CreateDummyPlaylistItem(fInstance));
  Supports<ISerializable>(dummy)->Assign(Supports<ISerializable>(iItem));
  const std::string file = iItem->GetFilename();
  // The dummy is saved first: should that fail, the item still has its file.
  RunOnWorker([dummy, file](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) {
    Supports<IDatabase>(iDB)->SavePlaylistItem(dummy);
    iDB->DeleteFile(file);
  });
  return dummy;
}

bool TDBMainForm::ExchangeAudioFile(const TRef<IFilePlaylistItem>& iItem) {
  if (!iItem || !AskArchiveBeforeDelete(iItem)) return false;
  // The new file is chosen and stored on the item first; until then nothing has changed.
  TRef<IPlaylistItem> item = ChooseAudioFileItem();
  if (!item) return false;
  // Both names are read before the properties are taken over and the item is stored, because the
  // comparison and the deletion below depend on the old one.
  const std::string oldFile = iItem->GetFilename();
  const std::string chosen = FilenameOf(item);
  TakeOverProperties(TRef<IPlaylistItem>(iItem.Get()), item);
  if (StoreReplacementFile(item, chosen) == TStoredFile::None) return false;
  const std::string newFile = FilenameOf(item);
  // When the new file was stored under the old name, the old path now holds the new audio, and
  // deleting it would leave the item without a file.
  if (newFile != oldFile)
    RunOnWorker([oldFile](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>&) { iDB->DeleteFile(oldFile); });
  return true;
}

// ---- export and import ---------------------------------------------------------------------------------------

TRef<IDBExporter> TDBMainForm::ChooseExportFilter(const std::string& iTitle, std::string& oFilename) {
  // Null when the dialog was cancelled; without any registered export filter the call throws
  // instead. The section name keeps the remembered filter index apart from that of the import.
  return Supports<IDBExporter>(ChooseFilter(fInstance, IDBExporter::IID, true, iTitle, "ExportDatabase", ddExportDatabase,
                                            "There aren't any database export filters available.", oFilename, this));
}

TRef<IDBImporter> TDBMainForm::ChooseImportFilter(const std::string& iTitle, std::string& oFilename) {
  return Supports<IDBImporter>(ChooseFilter(fInstance, IDBImporter::IID, false, iTitle, "ImportDatabase", ddImportDatabase,
                                            "There aren't any database import filters available.", oFilename, this));
}

// Gathers the IDs for the scope, asks for filter and file, then lets the exporter write on the
// worker. The IDs are fixed before the dialog opens, so a list that changes meanwhile does not
// alter what is exported. For the whole library the ID list stays empty and is not used.
void TDBMainForm::ExportLibrary(TDBExportScope iScope) {
  if (LibraryBusy()) return;
  TRef<IStrings> ids = NewStrings();
  if (iScope == TDBExportScope::View) {
    if (fLibraryItemTreeView->RowCount() == 0) {
      ShowLibraryMessage(Tr("There are no items in the current view."), TMsgDlgType::Information, this);
      return;
    }
    for (int row = 0; row < fLibraryItemTreeView->RowCount(); ++row)
      ids->Add(fLibraryItemTreeView->GetDatabaseID(fLibraryItemTreeView->RowIndex(row)));
  } else if (iScope == TDBExportScope::Selection) {
    std::vector<int> rows = fLibraryItemTreeView->SelectedRows();
    if (rows.empty()) {
      ShowLibraryMessage(Tr("There are no selected items in the current view."), TMsgDlgType::Information, this);
      return;
    }
    // In the order the list shows them.
    std::sort(rows.begin(), rows.end());
    for (int row : rows) ids->Add(fLibraryItemTreeView->GetDatabaseID(fLibraryItemTreeView->RowIndex(row)));
  }
  const char* title = iScope == TDBExportScope::Library ? "Export Library"
                      : iScope == TDBExportScope::View  ? "Export View"
                                                        : "Export Selection";
  std::string file;
  TRef<IDBExporter> exporter = ChooseExportFilter(Tr(title), file);
  if (!exporter) return;
  TRef<IProgressIndicator> progress(MakeRef<TProgressFormWrapper>(fInstance, true, 0, Tr(title)).Get());
  // Everything is captured by value, and the exporter runs entirely on the worker with its own
  // cancellable progress.
  RunOnWorker([iScope, exporter, ids, file](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>& iProgress) {
    if (iScope == TDBExportScope::Library)
      exporter->ExportAll(iDB, file, iProgress);
    else
      exporter->ExportIDs(iDB, ids, file, iProgress);
  }, progress);
}

// Works in two runs with the preview between them: the importer first sorts the file's items into
// modified and added, then the user decides, then the items are saved. Rejecting the preview skips
// the saving.
void TDBMainForm::ImportLibrary() {
  if (LibraryBusy()) return;
  std::string file;
  TRef<IDBImporter> importer = ChooseImportFilter(Tr("Import Files"), file);
  if (!importer) return;
  TRef<IPlaylist> modified = FactoryOf(fInstance).GetModelCreators()->CreatePlaylist(fInstance);
  TRef<IPlaylist> added = FactoryOf(fInstance).GetModelCreators()->CreatePlaylist(fInstance);
  TRef<IStrings> folders;
  RunOnWorker([&](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>& iProgress) {
    importer->ImportFile(iDB, file, modified, added, iProgress);
    // Fetched in the same run, so that the preview has its folder list ready when it opens.
    folders = iDB->GetFolders(true);
  }, TRef<IProgressIndicator>(this));
  bool addNew = false;
  std::string folder;
  TPlaylistItemType type = pitUnknown;
  {
    // The block destroys the preview before the saving starts, so the three choices are copied out
    // of it first.
    std::unique_ptr<TDBImportPreviewForm> preview(
        MakeForm<TDBImportPreviewForm>(this, fInstance, fDatabase, modified, added, folders));
    if (RunDBDialog(preview.get()) != QDialog::Accepted) return;
    addNew = preview->GetAddNew();
    folder = preview->GetAddFolder();
    type = preview->GetAddType();
  }
  const int64_t total = modified->GetCount() + added->GetCount();
  TRef<IProgressIndicator> progress(MakeRef<TProgressFormWrapper>(fInstance, true, total, Tr("Saving items...")).Get());
  try {
    RunOnWorker([=](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>& iProgress) {
      iProgress->StartProgress();
      for (int i = 0; i < modified->GetCount(); ++i) {
        // Asked before each item, so a cancel stops between two saves; the items saved up to then
        // stay in the database.
        if (iProgress->WasCanceled()) return;
        TRef<IPlaylistItem> item = Supports<IPlaylistItem>(modified->GetItem(i));
        iProgress->StepIt();
        iProgress->SetCurrentItem(item->GetTitle());
        iDB->SavePlaylistItemEx(item, {}, "");
      }
      // New items are saved only if the user asked for them in the preview. They carry soAddItem
      // and the chosen folder, while the modified ones above are saved without that option.
      for (int i = 0; addNew && i < added->GetCount(); ++i) {
        if (iProgress->WasCanceled()) return;
        // A clone is saved, so that setting the type leaves the item in the added list as it was
        // imported. pitUnknown means that no type was chosen, and each item keeps its own.
        TRef<IPlaylistItem> item = Supports<IPlaylistItem>(Supports<ISerializable>(added->GetItem(i))->Clone());
        if (type != pitUnknown) item->SetItemType(type);
        iProgress->StepIt();
        iProgress->SetCurrentItem(item->GetTitle());
        iDB->SavePlaylistItemEx(item, {soAddItem}, folder);
      }
      iProgress->StopProgress();
    }, progress);
  } catch (...) {
    // Released before the reload, so that the saving window does not stand over a list that is
    // loading again. The exception then goes on to the caller, which still has to learn of the
    // failure or the cancel.
    progress = nullptr;
    // The list shows what was saved, also after a failure or a cancel.
    fLibraryItemTreeView->Reload();
    throw;
  }
  progress = nullptr;
  fLibraryItemTreeView->Reload();
}

void TDBMainForm::CloneDatabase() {
  // The dialog does all the work, and its result is not needed here: cloning leaves the list as it
  // is, so there is no reload. The pointer destroys the form when the modal run ends.
  std::unique_ptr<TDBAdminDumpForm> form(MakeForm<TDBAdminDumpForm>(this, fInstance, fDatabase));
  RunDBDialog(form.get());
}

}  // namespace tarvok::gui
