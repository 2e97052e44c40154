// What the playout window's actions and commands do: the "EXECUTE" commands, editing and inserting at
// the cursor of the focused playlist view, the item editor with Previous and Next, the browser's
// insert request, the events, cartwall, mix editor, voice tracking and browser buttons, the database
// windows, scripts, menu actions, the control panel and the About menu.
#include <QApplication>
#include <QMenu>
#include <QToolButton>

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "classes/factory.h"
#include "classes/factory_class.h"
#include "classes/strings.h"
#include "engine/event_list.h"
#include "engine/playlist_commands.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/gui_tools.h"
#include "gui/base/instance_form.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/playlist_file_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/config/control_panel.h"
#include "gui/events/edit_event_list_form.h"
#include "gui/items/edit_item_form.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playback_tree_view.h"
#include "gui/playout/about_form.h"
#include "gui/playout/main_form.h"
#include "gui/playout/main_form_actions.h"
#include "gui/playout/password_check.h"
#include "gui/playout/system_log_viewer.h"
#include "instance/crash_reporter.h"
#include "instance/logger.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"
#include "playlist/action_list.h"
#include "playlist/container_item.h"
#include "playlist/database.h"
#include "playlist/db_connection.h"
#include "playlist/file_dialog_filters.h"
#include "playlist/file_playlist_item.h"
#include "playlist/item_creation.h"
#include "playlist/playback_control.h"
#include "playlist/playlist_item.h"
#include "services/default_directories.h"
#include "services/scripting_module.h"

namespace tarvok::gui {

namespace {

void ShowCommandError(const std::string& iText, QWidget* iParent) {
  MessageDialogEx(iText, TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, iParent);
}

void ShowCommandInformation(const std::string& iText, QWidget* iParent) {
  MessageDialogEx(iText, TMsgDlgType::Information, kProductName, 0, 0, {Tr("OK")}, iParent);
}

// The files chosen in the "Insert Files" dialog; empty when cancelled.
TRef<IStrings> AskInsertFiles(const TRef<ITarvokInstance>& iInstance, QWidget* iParent) {
  TFileDialogRequest request;
  request.Title = Tr("Insert Files");
  request.MultiSelect = true;
  request.Filters = SplitFileFilter(GetAudioFileFilter(iInstance));
  request.Directory = GetDefaultDirectory(iInstance, ddInsertFiles);
  const TFileDialogAnswer answer = RunFileDialog(request, iParent);
  // Null stands for both a cancelled dialog and an empty choice, so the callers have one test to
  // make.
  if (!answer.Accepted) return nullptr;
  return answer.Files.empty() ? nullptr : NewStrings(answer.Files);
}

// The item row of the item, at any depth.
TListTreeNode* ItemRowOf(TPlaybackTreeView& iView, TListTreeNode* iNode, IPlaylistItem* iItem) {
  // Goes depth first, each row before the rows below it, and compares items by identity, not by
  // content. An item that stands in several rows gives the first of them.
  for (const auto& child : iNode->Children) {
    TPlaylistNodeData* data = iView.GetPlaylistNodeData(child.get());
    if (data && data->NodeType == TPlaylistNodeType::ntItem && data->Item.Get() == iItem) return child.get();
    if (TListTreeNode* found = ItemRowOf(iView, child.get(), iItem)) return found;
  }
  return nullptr;
}

}  // namespace

// ---- commands ---------------------------------------------------------------------------------------

bool TMainForm::ExecuteCommand(const std::string& iCommand) {
  // True means the command is known here, not that it had an effect: a browser command without a
  // browser returns true as well. The match is exact, capitals included, and SHOWMESSAGE needs the
  // blank after it to be recognised.
  static const std::string kShowMessage = "SHOWMESSAGE ";
  if (iCommand == "BUGREPORT") {
    GenerateBugReport();
  } else if (iCommand == "BROWSER SHOW" || iCommand == "BROWSER HIDE" || iCommand == "BROWSER SHOW/HIDE") {
    if (!fBrowserShowHideControl) return true;
    // SHOW/HIDE turns the present state round. For the other two the comparison itself is the
    // value: true for BROWSER SHOW, false for BROWSER HIDE.
    fBrowserShowHideControl->setVisible(iCommand == "BROWSER SHOW/HIDE" ? !fBrowserShowHideControl->isVisible()
                                                                         : iCommand == "BROWSER SHOW");
    UpdateActionStates();
  } else if (iCommand == "VT OPEN") {
    // Commands do not come through RunAction, so this branch brings its own guard, and the browser
    // branch refreshes the states itself.
    RunGuarded([this] { VoiceTracking(); }, this);
  } else if (iCommand == "LAME_MISSING_NOTIFY") {
    LameMissingNotify();
  } else if (iCommand.starts_with(kShowMessage)) {
    // A message without text shows nothing.
    const std::string text = iCommand.substr(kShowMessage.size());
    if (!text.empty()) RunGuarded([&] { ShowCommandInformation(text, this); }, this);
  } else {
    return false;
  }
  return true;
}

void TMainForm::LameMissingNotify() {
  TMainFormActions& a = *fActions;
  if (a.LameNotified) return;
  // Set before the box opens, so a second notice arriving while it is on screen adds no second
  // box. Nothing here resets it, so the window shows the text once.
  a.LameNotified = true;
  const std::string text = std::string(Tr("Error: LAME MP3 encoder (lame) not found.")) + "\n\n" +
                           Tr("This software does not ship with any code protected by the MP3 patents.") + "\n\n" +
                           Tr("In order to create files or streams in MP3 format, you must install the program "
                              "lame (Debian package \"lame\", for example with \"apt install lame\").") +
                           "\n\n" +
                           Tr("Do so at your own risk. Please check the legal requirements of using the MP3 format "
                              "in your country.");
  RunGuarded([&] { MessageDialogEx(text, TMsgDlgType::Warning, Tr("Warning"), 0, 0, {Tr("OK")}, this); }, this);
}

void TMainForm::GenerateBugReport() {
  const std::string file =
      SaveBugReportNow(Tr("A bug report containing details about the current system state has been generated. Use "
                          "this function only if instructed by the support team."));
  if (file.empty()) {
    ShowCommandError(Tr("No bug report was saved: the bug-report file is not set."), this);
    return;
  }
  SystemLog(lcInfo, Format(Tr("Bug report saved as %s"), file.c_str()));
  ShowCommandInformation(Format(Tr("Bug report saved as %s"), file.c_str()), this);
}

// ---- editing at the cursor --------------------------------------------------------------------------

void TMainForm::DeleteItems() {
  if (TPlaybackTreeView* view = FocusedPlaylistView()) view->DeleteSelectedItems();
}

void TMainForm::EditFocusedItem() {
  TPlaybackTreeView* view = FocusedPlaylistView();
  if (!view) return;
  TRef<IPlaylistItem> item = view->GetFocusedItem();
  if (!item) return;
  OpenItemEditor(item, view->PlaybackControl()->GetMetadataOfItem(item), view);
}

void TMainForm::OpenItemEditor(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata,
                               TPlaybackTreeView* iView) {
  if (!iItem) return;
  // With goSinglePropertiesDialog one open editor is the limit: a further request is dropped, even
  // for another item.
  if ((fInstance->GetOptions() & Bit(goSinglePropertiesDialog)) != 0 && !OpenItemEditors().empty()) return;
  auto* editor = MakeForm<TEditPlaylistItemForm>(this, TRef<IInstanceData>(fInstance.Get()), iItem,
                                                 Supports<ISerializable>(iMetadata), omDefault, false, false, true);
  // The editor stays open after this method returns and can outlive the playlist view. The
  // QPointer turns null when the view goes, and LoadEditorNeighbour then does nothing.
  QPointer<TPlaybackTreeView> view(iView);
  editor->OnLoadPrevious = [this, view](TEditPlaylistItemForm& iEditor) { LoadEditorNeighbour(iEditor, view, -1); };
  editor->OnLoadNext = [this, view](TEditPlaylistItemForm& iEditor) { LoadEditorNeighbour(iEditor, view, 1); };
  try {
    editor->Show();
  } catch (const std::exception& e) {
    delete editor;
    SystemLog(lcError, e.what());
  }
}

// The next (iStep 1) or previous (-1) item row among the edited row's siblings, wrapping around; rows
// that hold no item (underrun and region rows) are passed over.
void TMainForm::LoadEditorNeighbour(TEditPlaylistItemForm& iEditor, TPlaybackTreeView* iView, int iStep) {
  if (!iView) return;
  // The row is looked up anew on each step, since rows can have moved or gone since the editor was
  // opened.
  TListTreeNode* node = ItemRowOf(*iView, iView->RootNode(), iEditor.Item().Get());
  if (!node || !node->Parent) return;
  const auto& siblings = node->Parent->Children;
  const int count = int(siblings.size());
  // Adding count keeps the remainder from going negative. Among four siblings, step -1 from row 0
  // gives (0 - 1 + 4) % 4 = 3, and step 1 from row 3 gives 8 % 4 = 0. The walk ends on coming back
  // to the starting row, so without another item row the editor keeps its item, and a lone row
  // starts no pass at all.
  for (int row = (node->Row + iStep + count) % count; row != node->Row; row = (row + iStep + count) % count) {
    TListTreeNode* sibling = siblings[size_t(row)].get();
    TPlaylistNodeData* data = iView->GetPlaylistNodeData(sibling);
    if (!data || data->NodeType != TPlaylistNodeType::ntItem || !data->Item) continue;
    iView->SetFocusedNode(sibling);
    iView->SelectNodes(sibling, sibling, false);
    iEditor.LoadItem(data->Item, Supports<ISerializable>(data->Metadata));
    return;
  }
}

void TMainForm::InsertFilesAtCursor() {
  TPlaybackTreeView* view = FocusedPlaylistView();
  TRef<IPlaylist> list;
  int index = 0;
  // The insertion point is taken before the dialog opens, because the dialog draws the focus away
  // from the view. The list is held by reference meanwhile, and guard tells afterwards whether the
  // view still exists; if not, nothing is inserted.
  if (!view || !view->GetCurrentInsertionPoint(list, index)) return;
  QPointer<TPlaybackTreeView> guard(view);
  TRef<IStrings> files = AskInsertFiles(fInstance, this);
  if (!files || !guard) return;
  list->InsertFiles(index, files, AllFileImportTasks());
}

void TMainForm::InsertPlaylistAtCursor() {
  TPlaybackTreeView* view = FocusedPlaylistView();
  TRef<IPlaylist> list;
  int index = 0;
  if (!view || !view->GetCurrentInsertionPoint(list, index)) return;
  const TRef<IInstanceData> data(fInstance.Get());
  TRef<IPlaylist> loaded = data->GetFactory()->GetModelCreators()->CreatePlaylist(data);
  // The file is read into a list of its own first, so a load that does not succeed leaves the
  // playlist untouched.
  if (!OpenPlaylistIntoWithProgress(data, loaded, Tr("Insert Playlist"), nullptr, nullptr, true)) return;
  // The playlist can shrink while the file loads. An index of 10 taken before is cut to 6 if only
  // six items are left, which appends.
  list->InsertList(std::clamp(index, 0, list->GetCount()), TRef<IBaseList>(loaded.Get()), true);
}

void TMainForm::InsertRemoteFileAtCursor() {
  if (!FocusedPlaylistView()) return;
  std::string url;
  // Only the presence of a view is checked before asking. InsertNewItem looks up the insertion
  // point after the question and inserts the item once its editor is accepted.
  if (!InputQuery(Tr("Insert remote file"), Tr("URL"), url, this) || url.empty()) return;
  const TRef<IInstanceData> data(fInstance.Get());
  TRef<IFilePlaylistItem> item = data->GetFactory()->GetModelCreators()->CreateFilePlaylistItem(data, url, {});
  InsertNewItem(Supports<IPlaylistItem>(item));
}

void TMainForm::InsertContainerAtCursor() {
  if (!FocusedPlaylistView()) return;
  TRef<IStrings> files = AskInsertFiles(fInstance, this);
  if (!files) return;
  const TRef<IInstanceData> data(fInstance.Get());
  TRef<IContainerPlaylistItem> container = data->GetFactory()->GetModelCreators()->CreateContainerPlaylistItem(data);
  TRef<IPlaylistItem> item = Supports<IPlaylistItem>(container);
  item->SetTitle(Tr("Container"));
  // The container receives its files before InsertNewItem opens the editor on it and before it has
  // a place in the playlist.
  container->GetPlaylist()->InsertFiles(0, files, AllFileImportTasks());
  InsertNewItem(item);
}

void TMainForm::InsertAddableItem(int iClassIndex) {
  const auto& classes = fActions->AddableItemClasses;
  if (iClassIndex < 0 || iClassIndex >= int(classes.size())) return;
  TRef<IPlaylistItem> item = Supports<IPlaylistItem>(classes[size_t(iClassIndex)]->CreateInstance(TRef<IInstanceData>(fInstance.Get())));
  // When the class makes no playlist item or EditStreamURL returns false, the new item is dropped
  // and the playlist stays as it was.
  if (!item || !EditStreamURL(item, this)) return;
  InsertNewItem(item);
}

bool TMainForm::InsertNewItem(const TRef<IPlaylistItem>& iItem) {
  TPlaybackTreeView* view = FocusedPlaylistView();
  TRef<IPlaylist> list;
  int index = 0;
  // The insertion point is fixed before the editor opens, so focus changes during editing do not
  // move it. The index is cut to the length of the list on insertion, as the list may have changed
  // meanwhile. The item joins the playlist only when the editor is accepted.
  if (!iItem || !view || !view->GetCurrentInsertionPoint(list, index)) return false;
  auto* editor = MakeForm<TEditPlaylistItemForm>(this, TRef<IInstanceData>(fInstance.Get()), iItem, nullptr, omFirst,
                                                 false, false, false);
  int result = QDialog::Rejected;
  try {
    result = RunModalDialog(editor);
  } catch (...) {
    // The dialog is deleted on both ways out: here before the exception goes on, and below after a
    // normal end. The result is kept in its own variable because the editor is gone when it is
    // tested.
    delete editor;
    throw;
  }
  delete editor;
  if (result != QDialog::Accepted) return false;
  list->Insert(std::clamp(index, 0, list->GetCount()), TRef<IInterface>(iItem.Get()));
  return true;
}

// ---- the browser's insert request -------------------------------------------------------------------

void TMainForm::BrowserInsert(const TRef<IPlaylist>& iSelection, int iMode, Qt::KeyboardModifiers iModifiers) {
  // Modifiers count only in mode 0. Mode 1, or mode 0 with Shift, inserts at the first playlist's
  // next index; mode 0 with Control makes a container at the cursor; modes 0 and 2 otherwise
  // insert at the cursor. Without an insertion point these cursor cases append to the first
  // playlist, as other modes do. Shift wins when both keys are held.
  if (!iSelection || iSelection->GetCount() == 0 || fEngine->GetPlaybackControlCount() == 0) return;
  const TRef<IInstanceData> data(fInstance.Get());
  TRef<IPlaylist> target(fEngine->GetPlaybackControl(0).Get());
  TRef<IPlaylist> list;
  int index = 0;
  // The cursor is that of the first playlist's view, whichever view has the focus. The values in
  // list and index are used only when atCursor is true.
  TPlaybackTreeView* view = fPlaybackForm.empty() || !fPlaybackForm[0] ? nullptr : fPlaybackForm[0]->TreeView();
  const bool atCursor = view && view->GetCurrentInsertionPoint(list, index);
  const bool shift = iModifiers.testFlag(Qt::ShiftModifier), control = iModifiers.testFlag(Qt::ControlModifier);
  // Copies go in: the selection may hold a browser's own items.
  if ((iMode == 0 && shift) || iMode == 1) {
    InsertDroppedCopies(data, target, fEngine->GetPlaybackControl(0)->GetNextIndex(), iSelection, false);
  } else if (iMode == 0 && control && atCursor) {
    // One container made from the selection, as a drop with Shift makes.
    InsertDroppedCopies(data, list, index, iSelection, true);
  } else if ((iMode == 0 || iMode == 2) && atCursor) {
    InsertDroppedCopies(data, list, index, iSelection, false);
  } else {
    InsertDroppedCopies(data, target, target->GetCount(), iSelection, false);
  }
}

// ---- events, cartwall, mix editor, voice tracking, browser ------------------------------------------

void TMainForm::ShowEvents(int iPlaylist) {
  if (iPlaylist < 0 || iPlaylist >= fEngine->GetPlaybackControlCount()) return;
  // The event list is reached through the IPlaylistCommandTarget side of the playback control. A
  // control without that side, or without a list, opens nothing.
  auto* target = dynamic_cast<IPlaylistCommandTarget*>(fEngine->GetPlaybackControl(iPlaylist).Get());
  TRef<IEventList> events = target ? target->GetEventList() : nullptr;
  if (!events) return;
  auto* editor = MakeForm<TEditEventListForm>(this, TRef<IInstanceData>(fInstance.Get()), events, iPlaylist);
  editor->setWindowTitle(QString::fromStdString(Tr("Event Scheduler")));
  try {
    RunModalDialog(editor);
  } catch (...) {
    delete editor;
    throw;
  }
  delete editor;
}

void TMainForm::ToggleCartwall() {
  if (!fCartWallForm) return;
  // With fCartWallWindow set the click only brings the cartwall to the front and does not hide it.
  // Otherwise it switches between shown and hidden.
  if (fCartWallWindow) {
    fCartWallForm->show();
    fCartWallForm->raise();
    fCartWallForm->activateWindow();
  } else {
    fCartWallForm->setVisible(!fCartWallForm->isVisible());
  }
}

void TMainForm::ToggleMixEditor() {
  TMainFormActions& a = *fActions;
  TRef<IPlaylist> selection;
  if (TPlaybackTreeView* view = FocusedPlaylistView()) selection = view->GetSelection();
  // MixEditor is null before the first use and again after the window was destroyed, and a new one
  // is then made. A visible editor is only hidden and keeps its items; when it is shown again, an
  // empty selection leaves those items in place.
  if (!a.MixEditor) {
    OpenMixEditor(selection, false);
  } else if (a.MixEditor->isVisible()) {
    a.MixEditor->hide();
  } else {
    a.MixEditor->show();
    if (selection && selection->GetCount() > 0 && PlayoutWindowHooks().SetMixEditorItems)
      PlayoutWindowHooks().SetMixEditorItems(a.MixEditor, selection, false);
  }
}

void TMainForm::OpenMixEditor(const TRef<IPlaylist>& iItems, bool iZoomToFirstMixpoint) {
  TPlayoutWindowHooks& hooks = PlayoutWindowHooks();
  if (!hooks.CreateMixEditor) return;
  TMainFormActions& a = *fActions;
  // The one editor is reused by later calls, which only hand it new items. A hook that returns
  // null ends the call without an editor.
  if (!a.MixEditor) a.MixEditor = hooks.CreateMixEditor(this);
  if (!a.MixEditor) return;
  a.MixEditor->show();
  if (hooks.SetMixEditorItems) hooks.SetMixEditorItems(a.MixEditor, iItems, iZoomToFirstMixpoint);
}

void TMainForm::VoiceTracking() {
  TPlayoutWindowHooks& hooks = PlayoutWindowHooks();
  TPlaybackTreeView* view = FocusedPlaylistView();
  // The VT OPEN command gets here without the button, so the enabled state is tested again.
  if (!hooks.RecordVoiceTrack || !view || !fActions->acVoiceTracking->isEnabled()) return;
  TRef<IPlaylist> selection = view->GetSelection();
  TRef<IPlaylist> parent = view->GetSelectionParent();
  TRef<IPlaylistItem> before, after;
  // before and after are the neighbours of the new voice track. With A, B and C selected they are
  // A and B, and C is not looked at; with A alone, after is the item that follows A in its
  // playlist. An item that is not cueable is left out, and if that is the first one, both stay
  // empty.
  if (parent) {
    const int count = selection ? selection->GetCount() : 0;
    if (count > 0 && selection->GetItem(0)->IsCueable()) {
      before = selection->GetItem(0);
      if (count == 1) {
        // The lock is held only for the look at the next item and is released before the recording
        // starts.
        TListReadLock lock(parent.Get());
        TRef<IPlaylistItem> next = parent->GetNext(before);
        if (next && next->IsCueable()) after = next;
      } else if (selection->GetItem(1)->IsCueable()) {
        after = selection->GetItem(1);
      }
    }
  } else {
    // Without a parent of the selection, the recorder is given the whole playback control and no
    // neighbours.
    parent = TRef<IPlaylist>(view->PlaybackControl().Get());
  }
  TRef<IPlaylistItem> recorded;
  if (!hooks.RecordVoiceTrack(fInstance, parent, before, after, recorded) || !recorded) return;

  // A new voice track goes to the first connected database that imports those of the playout window.
  TRef<IDBConnection> database;
  if (TRef<IDatabaseList> list = fInstance->GetDatabases()) {
    TListReadLock lock(list.Get());
    for (int i = 0; i < list->GetCount() && !database; ++i) {
      TRef<IDBConnection> connection = Supports<IDBConnection>(list->GetItem(i));
      if (connection && connection->GetState() == dsConnected &&
          connection->GetOptions().Contains(dboImportVoiceTracksPlayout))
        database = connection;
    }
  }
  if (!database || !hooks.ImportFiles) return;
  const TRef<IInstanceData> data(fInstance.Get());
  TRef<IPlaylist> playlist = data->GetFactory()->GetModelCreators()->CreatePlaylist(data);
  playlist->Add(TRef<IInterface>(recorded.Get()));
  hooks.ImportFiles(this, "VT", playlist, TRef<IDatabase>(database.Get()));
}

void TMainForm::ToggleBrowser() {
  if (fBrowserShowHideControl) fBrowserShowHideControl->setVisible(!fBrowserShowHideControl->isVisible());
}

// ---- databases --------------------------------------------------------------------------------------

void TMainForm::DatabaseClick() {
  TMainFormActions& a = *fActions;
  // The count matches the set-up in UpdateDatabaseMenu, which gives the button a menu for two or
  // more databases, so showMenu has one to open.
  if (a.ActiveDatabases.size() == 1)
    OpenDatabase(0);
  else if (!a.ActiveDatabases.empty())
    a.tbDatabase->showMenu();
}

void TMainForm::OpenDatabase(int iIndex) {
  TMainFormActions& a = *fActions;
  if (iIndex < 0 || iIndex >= int(a.ActiveDatabases.size())) return;
  TRef<IDBConnection> connection = a.ActiveDatabases[size_t(iIndex)];
  // An open window is looked for before the connection state is tested, so it comes to the front
  // even after its database was disconnected. An entry whose window is gone is passed over here
  // and removed by the next UpdateDatabaseMenu.
  for (const auto& open : a.DBMainForms)
    if (open.Connection.Get() == connection.Get() && open.Window) {
      open.Window->show();
      open.Window->raise();
      open.Window->activateWindow();
      return;
    }
  if (connection->GetState() != dsConnected) {
    ShowCommandError(Tr("The database is not connected."), this);
    return;
  }
  if (!PlayoutWindowHooks().CreateDatabaseWindow) return;
  QWidget* window = PlayoutWindowHooks().CreateDatabaseWindow(this, connection);
  if (!window) return;
  a.DBMainForms.push_back({connection, window});
  window->show();
  window->raise();
  window->activateWindow();
}

// ---- scripts and menu actions -----------------------------------------------------------------------

void TMainForm::RunScript() {
  TFileDialogRequest request;
  request.Title = Tr("Run Script");
  request.Filters = SplitFileFilter(GetScriptFileFilter());
  request.Directory = GetDefaultDirectory(fInstance, ddRunScript);
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return;
  RunScriptAsync(answer.Files.front());
}

// An exception leaving a thread function ends the program, which is why the worker has both
// handlers. The worker holds its own reference to the instance and does not capture the window,
// which may close while the script runs.
void TMainForm::RunScriptAsync(const std::string& iFilename) {
  // The script runs to its end on a worker; the window goes on and hears of an error when it comes.
  std::thread([instance = fInstance, iFilename] {
    try {
      RunScriptFile(instance, iFilename);
    } catch (const std::exception& e) {
      const std::string text = Format(Tr("Error running script: %s"), e.what());
      SystemLog(lcError, text);
      // Widgets belong to the GUI thread, so the box is handed over to it with a copy of the text.
      // It gets no parent, since the main window may be gone by then.
      RunOnGuiThread([text] { RunGuarded([&] { ShowCommandError(text, nullptr); }); });
    } catch (...) {
      SystemLog(lcError, Format(Tr("Error running script: %s"), "unknown error"));
    }
  }).detach();
}

void TMainForm::ExecuteMenuAction(int iIndex) {
  TMainFormActions& a = *fActions;
  // The menu entry is connected without RunAction, so exceptions are caught and shown here. The
  // index counts separators too, as CreateToolbar numbers the entries by their place in the list.
  try {
    TRef<IAction> action = a.MenuActions ? Supports<IAction>(a.MenuActions->GetListItem(iIndex)) : nullptr;
    if (action) action->Execute(0, 0);
  } catch (const std::exception& e) {
    ShowCommandError(Format(Tr("Error executing action: %s"), e.what()), this);
  }
}

// ---- control panel and the About menu ---------------------------------------------------------------

void TMainForm::OpenControlPanel(const TGUID& iPage) {
  // A locked panel asks for the password first, and a failed check ends the call. Passing it
  // clears the lock before the dialog runs, and the lock stays off until LockControlPanel sets it
  // again.
  if (fControlPanelLocked && !CheckStoredPassword(TRef<IInstanceData>(fInstance.Get()), "Config", this)) return;
  fControlPanelLocked = false;
  auto* panel = new TControlPanelForm(this, fInstance);
  panel->SetDefaultPage(iPage);
  try {
    RunModalDialog(panel);
  } catch (...) {
    delete panel;
    throw;
  }
  delete panel;
  UpdateActionStates();
}

void TMainForm::LockControlPanel() {
  // Without a password the flag stays as it is, in line with UpdateActionStates, which hides the
  // entry in that case.
  if (!fConfigPassword.empty()) fControlPanelLocked = true;
  UpdateActionStates();
}

void TMainForm::ShowSystemLog() {
  if (!fLogViewerForm) return;
  fLogViewerForm->show();
  fLogViewerForm->raise();
}

void TMainForm::ShowAbout() {
  auto* about = new TAboutForm(this, TRef<IInstanceData>(fInstance.Get()));
  // Rethrowing after the delete leaves the error to the guard in RunAction, through which both
  // About actions come.
  try {
    RunModalDialog(about);
  } catch (...) {
    delete about;
    throw;
  }
  delete about;
}

}  // namespace tarvok::gui
