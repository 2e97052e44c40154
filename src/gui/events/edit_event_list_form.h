// TEditEventListForm, the "Event Scheduler": New, Open, Save, Add, Edit, Delete and Run over the
// events of one event list, which it changes directly (nothing is undone when it closes).
//
//   auto* form = MakeForm<TEditEventListForm>(owner, instance, control->GetEventList(), playlistIndex);
//   form->exec();
//   delete form;
//
// Run executes a copy of the event's actions on a worker thread, so that a download, a database
// request or a script does not stop the window (or the on-air screen behind it); the window shows
// the run as busy and reports what failed when the run ends.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "engine/event_list.h"

class QAction;
class QToolBar;
class QWidget;

namespace tarvok::gui {

class TEventListView;

class TEditEventListForm : public QDialog {
  Q_OBJECT
 public:
  // iDefaultPlaylist: the playlist index the executed actions get (from 0).
  TEditEventListForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IEventList>& iEventList,
                     int iDefaultPlaylist);
  ~TEditEventListForm() override;

  TEventListView* EventListView() const { return lvEvents; }
  const TRef<IEventList>& EventList() const { return fEventList; }
  // The event added last.
  const TRef<IEventListItem>& FocusEvent() const { return fFocusEvent; }
  // Whether a run started by Run is still going.
  bool Running() const { return fRunning; }

  void acNewExecute();
  void acOpenExecute();
  void acSaveExecute();
  void acAddExecute();
  void acEditExecute();
  void acDeleteExecute();
  void acRunExecute();

  QToolBar* tbToolbar;
  QAction* acNew;
  QAction* acOpen;
  QAction* acSave;
  QAction* acAdd;
  QAction* acEdit;
  QAction* acDelete;
  QAction* acRun;

 private:
  void UpdateButtons();
  // The end of a run, on the GUI thread: what failed, empty when nothing did.
  void RunFinished(const std::vector<std::string>& iFailures);

  TRef<IInstanceData> fInstance;
  TRef<IEventList> fEventList;
  int fDefaultPlaylist;
  TRef<IEventListItem> fFocusEvent;
  TEventListView* lvEvents;
  bool fRunning = false;
  // Cleared when the window goes: a run that ends later finds nobody to report to.
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};

}  // namespace tarvok::gui
