// The action list editor: TEditActionListForm, an embeddable page that edits one action list with
// Add (every registered action class), Configure, Remove, Load and Save, over TActionListTreeView,
// the one-column list of the actions (Copy, Cut, Paste and dragging as XML come with the view).
//
//   auto* page = MakeForm<TEditActionListForm>(tabActions, instance);
//   page->SetActionList(event->GetActions());   // edits this list directly; null shows none
//
// The page edits the list it is given; whoever embeds it decides whether that is the real list or a
// working copy that OK copies back.
#pragma once

#include "gui/base/list_view.h"
#include "gui/config/list_config_page.h"
#include "playlist/action_list.h"

namespace tarvok::gui {

class TActionListTreeView : public TPersistentListTreeView {
  Q_OBJECT
 public:
  TActionListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // Shows iList (null: none).
  void SetActionList(const TRef<IActionList>& iList);
  const TRef<IActionList>& ActionList() const { return fActionList; }

 protected:
  // The action's title, else its caption.
  QVariant ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const override;
  // An edited row text becomes the action's title.
  bool SetItemData(const TRef<IInterface>& iItem, int iColumn, const QVariant& iValue, int iRole) override;
  Qt::ItemFlags ItemFlags(const TRef<IInterface>& iItem, int iColumn) const override;

 private:
  TRef<IActionList> fActionList;
};

class TEditActionListForm : public TBaseListConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TEditActionListForm, ClassIDAttribute("EditActionListForm"))

 public:
  TEditActionListForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // The page is only ever embedded: EMessage "Invalid call".
  static std::string GetPath();

  const TRef<IActionList>& ActionList() const { return fActionList; }
  // Keeps the list and shows it (null: none).
  void SetActionList(const TRef<IActionList>& iList);
  void SetList(const TRef<IBaseList>& iList) override;

  // Replaces the shown list's actions with those of a chosen file; a file that does not load shows
  // its error and leaves the list as it was.
  void acLoadExecute();
  // Writes the shown list to a chosen file, atomically.
  void acSaveExecute();

  TActionListTreeView* ActionListView() const;
  QAction* LoadAction() const { return acLoad; }
  QAction* SaveAction() const { return acSave; }

 protected:
  void FormCreate() override;

 private:
  void UpdateLoadSave();

  TRef<IActionList> fActionList;
  QAction* acLoad = nullptr;
  QAction* acSave = nullptr;
};

}  // namespace tarvok::gui
