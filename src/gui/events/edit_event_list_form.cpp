// The event scheduler window: its toolbar commands over the event list and the run of an event's
// actions on a worker thread.
#include "gui/events/edit_event_list_form.h"

#include <QAction>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <memory>
#include <thread>

#include "classes/log_hooks.h"
#include "engine/action_lists.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/instance_form.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/events/edit_event_form.h"
#include "gui/events/event_list_view.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "services/default_directories.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// The open and save dialogs of event lists, starting in the folder remembered for iDirectory.
TFileDialogRequest EventListFileRequest(const TRef<IInstanceData>& iInstance, bool iSave, TDefaultDirectory iDirectory) {
  TFileDialogRequest request;
  request.Save = iSave;
  request.Title = iSave ? Tr("Save Event List") : Tr("Load Event List");
  request.Filters = {std::string(Tr("Event List")) + " (*.qze)", std::string(Tr("All files")) + " (*)"};
  request.Extensions = {".qze"};
  // Only an instance that supports ITarvokInstance gives a starting folder; for another one
  // request.Directory keeps its default.
  if (TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(iInstance))
    request.Directory = GetDefaultDirectory(tarvok, iDirectory);
  return request;
}

// Puts the line break before each failure that follows earlier text, so {"a", "b"} gives "a\nb"
// with no break at the end, and an empty vector gives an empty text.
std::string JoinEventFailures(const std::vector<std::string>& iFailures) {
  std::string text;
  for (const std::string& failure : iFailures) text += (text.empty() ? "" : "\n") + failure;
  return text;
}

void ShowEventListError(QWidget* iParent, const std::string& iText) {
  MessageDialogEx(iText, TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, iParent);
}

}  // namespace

TEditEventListForm::TEditEventListForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                       const TRef<IEventList>& iEventList, int iDefaultPlaylist)
    : QDialog(iOwner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      fInstance(iInstance),
      fEventList(iEventList),
      fDefaultPlaylist(iDefaultPlaylist) {
  setObjectName("EditEventListForm");
  setWindowTitle(TrQ("Event Scheduler"));
  resize(640, 400);

  tbToolbar = new QToolBar(this);
  tbToolbar->setObjectName("tbToolbar");
  tbToolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // iCaption is the untranslated text and goes through TrQ here, while iName becomes the object
  // name and stays the same in every language. The slots are plain member functions, so callers
  // can also invoke them directly, without the enabled state of the action in between; the methods
  // therefore check their own preconditions.
  auto addAction = [this](const char* iCaption, const char* iName, QStyle::StandardPixmap iIcon, void (TEditEventListForm::*iSlot)()) {
    QAction* action = tbToolbar->addAction(style()->standardIcon(iIcon), TrQ(iCaption));
    action->setObjectName(iName);
    connect(action, &QAction::triggered, this, iSlot);
    return action;
  };
  acNew = addAction("New", "acNew", QStyle::SP_FileIcon, &TEditEventListForm::acNewExecute);
  acOpen = addAction("Open", "acOpen", QStyle::SP_DialogOpenButton, &TEditEventListForm::acOpenExecute);
  acSave = addAction("Save", "acSave", QStyle::SP_DialogSaveButton, &TEditEventListForm::acSaveExecute);
  tbToolbar->addSeparator();
  acAdd = addAction("Add", "acAdd", QStyle::SP_FileDialogNewFolder, &TEditEventListForm::acAddExecute);
  acEdit = addAction("Edit", "acEdit", QStyle::SP_FileDialogDetailedView, &TEditEventListForm::acEditExecute);
  acDelete = addAction("Delete", "acDelete", QStyle::SP_TrashIcon, &TEditEventListForm::acDeleteExecute);
  acRun = addAction("Run", "acRun", QStyle::SP_MediaPlay, &TEditEventListForm::acRunExecute);

  lvEvents = new TEventListView(this, iInstance);
  lvEvents->SetEventList(iEventList);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tbToolbar);
  auto* listPanel = new QVBoxLayout();
  listPanel->setContentsMargins(4, 4, 4, 4);
  listPanel->addWidget(lvEvents);
  layout->addLayout(listPanel, 1);

  connect(lvEvents, &QAbstractItemView::doubleClicked, this, [this] { acEditExecute(); });
  // This binds to the selection model the view has at this moment. Qt gives a view a new selection
  // model when its model is replaced, so a later setModel would need this connection made again.
  connect(lvEvents->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateButtons(); });
  // No selection signal has arrived yet, so the first state of Edit, Delete and Run has to be set
  // by hand.
  UpdateButtons();
}

// The flag is shared with the closure of a run still under way. The worker only passes the pointer
// on and the flag is read in the closure queued for the GUI thread, where widgets are also
// destroyed, so a plain bool is enough.
TEditEventListForm::~TEditEventListForm() { *fAlive = false; }

// Run depends on two things, the selection and fRunning, so this must be called after a change of
// either one: the selection signal, the start of a run and its end all do so.
void TEditEventListForm::UpdateButtons() {
  const bool selected = lvEvents->selectionModel() && lvEvents->selectionModel()->hasSelection();
  acEdit->setEnabled(selected);
  acDelete->setEnabled(selected);
  acRun->setEnabled(selected && !fRunning);
}

void TEditEventListForm::acNewExecute() {
  if (!fEventList || fEventList->GetCount() == 0) return;
  if (!ConfirmYesNo(Tr("Clear event list?"), false, this)) return;
  RunGuarded([this] { fEventList->Clear(); }, this);
}

void TEditEventListForm::acOpenExecute() {
  if (!fEventList) return;
  const TFileDialogAnswer answer = RunFileDialog(EventListFileRequest(fInstance, false, ddSchedulerLoadList), this);
  // An accepted answer without a file counts as cancelled, which keeps front() below from being
  // called on an empty vector.
  if (!answer.Accepted || answer.Files.empty()) return;
  // The list's load is all or nothing: a file that fails leaves the events as they were.
  try {
    fEventList->LoadFromFile(answer.Files.front());
  } catch (const std::exception& e) {
    ShowEventListError(this, Format(Tr("Error loading event list: %s"), e.what()));
  }
  setWindowTitle(TrQ("Event Scheduler"));
}

void TEditEventListForm::acSaveExecute() {
  if (!fEventList) return;
  const TFileDialogAnswer answer = RunFileDialog(EventListFileRequest(fInstance, true, ddSchedulerSaveList), this);
  if (!answer.Accepted || answer.Files.empty()) return;
  try {
    fEventList->SaveToFile(answer.Files.front());
  } catch (const std::exception& e) {
    ShowEventListError(this, Format(Tr("Error writing event list: %s"), e.what()));
  }
}

// The new event stays outside the list while it is edited and joins it only after OK, so Cancel
// simply drops the last reference to it. The unique_ptr deletes the dialog at the end of the
// lambda; being destroyed, it leaves its Qt parent's child list, so this window does not delete it
// a second time.
void TEditEventListForm::acAddExecute() {
  if (!fEventList) return;
  RunGuarded(
      [this] {
        TRef<IEventListItem> event = CreateEventListItem(fInstance);
        std::unique_ptr<TEditEventForm> form(MakeForm<TEditEventForm>(this, fInstance));
        form->SetItem(event);
        if (form->exec() != QDialog::Accepted) return;
        // Set ahead of Add, so code that reacts to the list change within that call already finds
        // the new event through FocusEvent().
        fFocusEvent = event;
        fEventList->Add(TRef<IInterface>(event.Get()));
        lvEvents->FocusEvent(event);
      },
      this);
}

// With several rows selected only the first in list order is edited. SelectedEvents has released
// the list's lock by the time it returns, so the list is not held locked by it while the dialog is
// open; the references in the vector keep the event alive. The result of exec() is not needed,
// because the dialog writes the event itself on OK.
void TEditEventListForm::acEditExecute() {
  const std::vector<TRef<IEventListItem>> selected = lvEvents->SelectedEvents();
  if (selected.empty()) return;
  RunGuarded(
      [&] {
        std::unique_ptr<TEditEventForm> form(MakeForm<TEditEventForm>(this, fInstance));
        form->SetItem(selected.front());
        form->exec();
      },
      this);
}

// The view asks for confirmation, so no question is put here; the popup's Delete takes the same
// route.
void TEditEventListForm::acDeleteExecute() { lvEvents->DeleteSelectedEvents(); }

void TEditEventListForm::acRunExecute() {
  const std::vector<TRef<IEventListItem>> selected = lvEvents->SelectedEvents();
  if (selected.empty() || fRunning) return;
  const TRef<IEventListItem>& event = selected.front();
  if (!ConfirmYesNo(Format(Tr("Run event '%s'?"), event->GetDescription().c_str()), true, this)) return;
  // The run works on a copy with a lock of its own: the event list's lock, which the scheduler and
  // this window need, stays free however long the actions take.
  TRef<IActionList> actions = CreateActionList(fInstance);
  // The copy is made before fRunning is set: when it fails, the method returns with the window
  // still idle and Run still enabled.
  if (!RunGuarded([&] { actions->Copy(TRef<IPersistentList>(event->GetActions().Get())); }, this)) return;
  fRunning = true;
  setCursor(Qt::BusyCursor);
  UpdateButtons();
  // The thread is detached and may outlive this window, so it owns what it uses: the copied
  // actions, the playlist index and a share of fAlive. The form pointer is only carried along and
  // must not be dereferenced on the worker; the closure queued below does so after checking the
  // flag. The lambda is mutable because it resets its own actions reference.
  std::thread([actions = std::move(actions), playlist = fDefaultPlaylist, alive = fAlive, form = this]() mutable {
    std::vector<std::string> failures = ExecuteReportingFailures(actions, playlist, 0);
    // Let go of the copy here, not in whichever thread drops the last reference later.
    actions = nullptr;
    RunOnGuiThread([alive, form, failures = std::move(failures)] {
      if (*alive) {
        form->RunFinished(failures);
      } else if (!failures.empty()) {
        // With the window gone there is no parent for a message box, so failures go to the system
        // log; a run without failures ends silently.
        SystemLog(lcError, Format(Tr("Error executing event: %s"), JoinEventFailures(failures).c_str()));
      }
    });
  }).detach();
}

void TEditEventListForm::RunFinished(const std::vector<std::string>& iFailures) {
  // The busy state is undone before the error box opens, so the window does not look busy while
  // the message waits for an answer. fRunning has to be cleared ahead of UpdateButtons, which
  // reads it.
  fRunning = false;
  unsetCursor();
  UpdateButtons();
  if (!iFailures.empty())
    ShowEventListError(this, Format(Tr("Error executing event: %s"), JoinEventFailures(iFailures).c_str()));
}

}  // namespace tarvok::gui
