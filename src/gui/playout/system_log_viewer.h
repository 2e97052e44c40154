// The system log viewer: a list view of the logger's in-memory entries (newest first, filtered by
// category, copied to the clipboard as text) and the window that hosts it.
//
//   auto* form = new TSystemLogViewerForm(mainWindow, instance);   // freed with mainWindow
//   form->show();                                                  // or form->exec() for modal
//
// The view follows the entry list of the instance's logger: entries logged by any thread show up
// once the GUI thread's message queue (gui::InstallGuiMessageQueue) delivers the list's change.
// The window keeps its column layout in "preferences", section "SystemLog".
#pragma once

#include <QDialog>
#include <QIcon>

#include <functional>

#include "classes/log_hooks.h"
#include "gui/base/base_list_view.h"

class QAction;
class QMenu;
class QPushButton;
class QToolBar;
class QToolButton;

namespace tarvok {
class ITarvokInstance;
}

namespace tarvok::gui {

// The 16 x 16 icon of a category ("logicon_" and the category key in lower case), made once and
// shared by every view.
QIcon LogCategoryIcon(TLogCategory iCategory);

// One row per system-log entry: the time with the category icon, and the message.
class TSystemLogTreeView : public TBaseListTreeView {
  Q_OBJECT
 public:
  // What a new view shows: all but Playlist and Debug.
  static TLogCategories InitialFilter() { return {lcInfo, lcError, lcWarning, lcStatus, lcUnknown}; }

  // Shows the entry list of the instance's logger, sorted by time, newest first.
  TSystemLogTreeView(QWidget* iOwner, const TRef<ITarvokInstance>& iInstance);

  TLogCategories Filter() const { return fFilter; }
  // Shows exactly the rows of these categories.
  void SetFilter(TLogCategories iValue);

  // The "Copy" command (Ctrl+C): the selected entries as text on the clipboard.
  QAction* CopyItem() const { return fMICopy; }
  void CopySelection();
  // One line per selected entry, the last entry of the log first: the time, the category caption
  // left-aligned in 12 characters and the message, separated by blanks.
  QString SelectionText() const;

 protected:
  QVariant ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const override;
  bool IsItemVisible(const TRef<IInterface>& iItem) const override;
  // By time: the serial numbers; by message: natural order without regard to case.
  int CompareItems(const TRef<IInterface>& iItem1, const TRef<IInterface>& iItem2, int iColumn) const override;
  // "Copy" is enabled exactly when a row is selected.
  void UpdatePopupMenu() override;

 private:
  TLogCategories fFilter;
  QAction* fMICopy;
};

// The window of the system log: "Clear" and the "Filter" menu on its tool bar, the view, and a
// "Close" button that is shown only when the window runs modally. It has no owner window (its own
// task-bar button); when given an owner it is freed with it.
class TSystemLogViewerForm : public QDialog {
  Q_OBJECT
 public:
  // Asks a yes/no question; iYesDefault makes "Yes" the default button, else "No". True for Yes.
  using TConfirmYesNo = std::function<bool(QWidget* iParent, const QString& iQuestion, bool iYesDefault)>;

  // Restores the column layout.
  TSystemLogViewerForm(QWidget* iOwner, const TRef<ITarvokInstance>& iInstance);
  // Saves the column layout.
  ~TSystemLogViewerForm() override;

  TSystemLogTreeView* TreeView() const { return fTreeView; }
  QAction* ClearAction() const { return acClear; }
  QMenu* ViewMenu() const { return mnuView; }
  // The question "Clear" asks; a modal message box unless replaced.
  void SetConfirmYesNo(TConfirmYesNo iConfirm) { fConfirmYesNo = std::move(iConfirm); }

  // Asks, then empties the logger's entry list (every open viewer, not the log file).
  void Clear();

 protected:
  void showEvent(QShowEvent* iEvent) override;

 private:
  void UpdateViewMenu();

  TRef<ITarvokInstance> fInstance;
  TConfirmYesNo fConfirmYesNo;
  QToolBar* tbMain;
  QAction* acClear;
  QToolButton* tbView;
  QMenu* mnuView;
  QWidget* pnlTreeView;
  QWidget* pnlModalButtons;
  QPushButton* btnClose;
  TSystemLogTreeView* fTreeView;
};

// The errors of the start-up, as the main windows show them at their first show: when the system
// log holds entries of category error, the message "%d error(s) occured during initialization."
// with their number, then this window, modal, over iOwner. A modal-dialog hook (tests) gets the
// window; on the offscreen platform without one it is not shown.
void ShowStartupErrors(QWidget* iOwner, const TRef<ITarvokInstance>& iInstance);

}  // namespace tarvok::gui
