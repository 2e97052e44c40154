// The action list editor page and its list view.
#include "gui/events/action_list_editor.h"

#include <QAction>
#include <QHeaderView>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

#include "gui/base/file_dialogs.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "platform/exceptions.h"
#include "platform/translate.h"
#include "playlist/file_dialog_filters.h"

namespace tarvok::gui {

// ---- TActionListTreeView ----------------------------------------------------------------------------

TActionListTreeView::TActionListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TPersistentListTreeView(iOwner, iInstance) {
  setObjectName("ActionListTreeView");
  AddColumn(TrQ("Action"), 120);
  // There is just one column, so its header would tell nothing; stretching the last section lets
  // it fill the view beyond the initial 120.
  setHeaderHidden(true);
  header()->setStretchLastSection(true);
  // The rows must show the order in which the list holds its actions, which a sorted view would
  // hide.
  setSortingEnabled(false);
}

// Keeps the typed reference and gives the same object to the base view as a plain list; both have
// to change together.
void TActionListTreeView::SetActionList(const TRef<IActionList>& iList) {
  fActionList = iList;
  SetList(TRef<IBaseList>(iList.Get()));
}

// The display and edit roles return the same text, so the inline editor opens with what the row
// shows. An action with an empty title falls back to its caption: title "" and caption "Stop" show
// "Stop".
QVariant TActionListTreeView::ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const {
  if (iColumn != 0 || (iRole != Qt::DisplayRole && iRole != Qt::EditRole)) return QVariant();
  TRef<IAction> action = Supports<IAction>(iItem);
  if (!action) return QVariant();
  const std::string title = action->GetTitle();
  return QString::fromStdString(title.empty() ? action->GetCaption() : title);
}

// Renaming a row sets the action's title directly. Clearing the text empties the title, and
// ItemData then shows the caption again; false tells that nothing was changed.
bool TActionListTreeView::SetItemData(const TRef<IInterface>& iItem, int iColumn, const QVariant& iValue, int iRole) {
  TRef<IAction> action = Supports<IAction>(iItem);
  if (!action || iColumn != 0 || iRole != Qt::EditRole) return false;
  action->SetTitle(iValue.toString().toStdString());
  return true;
}

// Without this flag Qt opens no inline editor and SetItemData would get no text from it.
Qt::ItemFlags TActionListTreeView::ItemFlags(const TRef<IInterface>& iItem, int iColumn) const {
  return TPersistentListTreeView::ItemFlags(iItem, iColumn) | Qt::ItemIsEditable;
}

// ---- TEditActionListForm ----------------------------------------------------------------------------

TEditActionListForm::TEditActionListForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseListConfigPageForm(iOwner, false, iInstance) {
  setObjectName("EditActionListForm");
  fHasClasses = true;
  fAddClassesGUID = IAction::IID;
}

// The form works on a list handed to it through SetActionList and has no configuration path of its
// own, so asking for one is an error of the caller.
std::string TEditActionListForm::GetPath() { throw EMessage("Invalid call"); }

void TEditActionListForm::FormCreate() {
  // Set before the base's FormCreate so that the base finds this view in place. ActionListView
  // casts fTreeView without a check and depends on this assignment.
  fTreeView = new TActionListTreeView(pnlTreeView, fInstance);
  TBaseListConfigPageForm::FormCreate();

  tbToolbar->addSeparator();
  acLoad = new QAction(TrQ("Load"), this);
  acLoad->setObjectName("acLoad");
  acLoad->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  acSave = new QAction(TrQ("Save"), this);
  acSave->setObjectName("acSave");
  acSave->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  // A tool button takes text, icon and enabled state from its default action, so UpdateLoadSave
  // has to deal with the actions alone.
  for (QAction* action : {acLoad, acSave}) {
    auto* button = new QToolButton(tbToolbar);
    button->setObjectName(action == acLoad ? "tbLoad" : "tbSave");
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tbToolbar->addWidget(button);
  }
  connect(acLoad, &QAction::triggered, this, [this] { acLoadExecute(); });
  connect(acSave, &QAction::triggered, this, [this] { acSaveExecute(); });
  UpdateLoadSave();
}

TActionListTreeView* TEditActionListForm::ActionListView() const { return static_cast<TActionListTreeView*>(fTreeView); }

// May run before FormCreate, when there is no view or toolbar action yet. The base's SetList is
// named explicitly because this class's own SetList calls back here, and a virtual call would
// recurse without end.
void TEditActionListForm::SetActionList(const TRef<IActionList>& iList) {
  fActionList = iList;
  if (fTreeView) ActionListView()->SetActionList(iList);
  TBaseListConfigPageForm::SetList(TRef<IBaseList>(iList.Get()));
  UpdateLoadSave();
}

// A list of another kind turns into null here, which clears the form and disables both Load and
// Save.
void TEditActionListForm::SetList(const TRef<IBaseList>& iList) { SetActionList(Supports<IActionList>(iList)); }

void TEditActionListForm::UpdateLoadSave() {
  // Both actions are created together in FormCreate, so testing one covers the other.
  if (!acLoad) return;
  // Loading changes the list and is therefore barred when read-only; saving only reads it.
  acLoad->setEnabled(fActionList != nullptr && !fReadOnly);
  acSave->setEnabled(fActionList != nullptr);
}

// Loads into the list being edited. Inside the action list dialog that is the working copy, so the
// action itself sees the loaded entries only after OK.
void TEditActionListForm::acLoadExecute() {
  if (!fActionList) return;
  TFileDialogRequest request;
  request.Title = Tr("Load Action List");
  request.Filters = SplitFileFilter(GetActionListFileFilter());
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return;
  // The list's load is all or nothing: a file that fails leaves the shown actions as they were.
  RunGuarded([&] { fActionList->LoadFromFile(answer.Files.front()); }, this);
}

void TEditActionListForm::acSaveExecute() {
  if (!fActionList) return;
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Tr("Save Action List");
  request.Filters = SplitFileFilter(GetActionListFileFilter());
  request.Extensions = {".qza"};
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (!answer.Accepted || answer.Files.empty()) return;
  // Writes the list as it is being edited, so the file also holds changes that have not been
  // confirmed with OK.
  RunGuarded([&] { fActionList->SaveToFile(answer.Files.front()); }, this);
}

}  // namespace tarvok::gui
