// List configuration pages: TBaseListConfigPageForm shows a list in a list view under a toolbar to
// add, configure and remove entries, and TConfigObjectListConfigPageForm is that page for a list of
// configuration objects.
//
// A page for the remotes of the system:
//
//   class TRemotesConfigPageForm : public TConfigObjectListConfigPageForm {
//     TARVOK_CLASS_ATTRIBUTES(TRemotesConfigPageForm, ClassIDAttribute("RemotesConfigPage"))
//    public:
//     TRemotesConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
//         : TConfigObjectListConfigPageForm(iOwner, iRuntime, iInstance) {
//       fAddImmediately = true;          // the new remote is in the list while its dialog is open
//     }
//     static std::string GetPath() { return Tr("Remote Control"); }
//   };
//   auto* page = MakeForm<TRemotesConfigPageForm>(owner, true, instance);
//   page->SetList(remotes);              // the Add menu offers the classes registered for its items
//
// Add offers the factory's classes, grouped by their category; each new object and each configured
// one goes through the best configuration dialog for it (FindConfigFormAdapter).
#pragma once

#include <QModelIndex>

#include <string>
#include <vector>

#include "classes/config_object.h"
#include "classes/factory_class.h"
#include "gui/base/config_dialog.h"

class QAction;
class QMenu;
class QToolBar;
class QToolButton;

namespace tarvok::gui {

class TBaseListTreeView;
class TConfigObjectListTreeView;

class TBaseListConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseListConfigPageForm, ClassIDAttribute("BaseListConfigPageForm"))

 public:
  TBaseListConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  ~TBaseListConfigPageForm() override;
  // Run by MakeForm once the page's constructors are done: the create step, then FormCreate.
  void AfterConstruction() override;

  TRef<IBaseList> GetList() const;
  // Shows iList (null: none).
  virtual void SetList(const TRef<IBaseList>& iList);
  // Caller data handed to the configuration dialogs.
  virtual void SetConfigData(void* iData) { fConfigData = iData; }
  // Read-only: the page and its view change nothing.
  void SetReadOnly(bool iValue);
  bool ReadOnly() const { return fReadOnly; }

  // Adds a new object to the list through its configuration dialog, when it has one.
  virtual void AddItem(const TRef<IInterface>& iObject);
  // Opens the configuration dialog of the focused item, when it is selected and has one.
  virtual void ConfigureFocusedItem();
  // Creates an object of the addable class at iIndex and adds it (the Add menu's items).
  void AddClass(int iIndex);

  TBaseListTreeView* TreeView() const { return fTreeView; }
  const std::vector<TRef<IFactoryClass>>& AddClasses() const { return fAddClasses; }
  QAction* AddAction() const { return acAdd; }
  QAction* ConfigureAction() const { return acConfigure; }
  QAction* RemoveAction() const { return acRemove; }
  QToolButton* AddButton() const { return tbAdd; }
  QMenu* AddMenu() const { return mnuAdd; }

 protected:
  // Creates a plain list view when the page offers the classes of fAddClassesGUID, then places the
  // view, connects it and builds the Add button.
  virtual void FormCreate();
  // A double-click on a row: configures the focused item.
  virtual void TreeViewColumnDblClick(const QModelIndex& iIndex);
  // Rebuilds the Add button: a plain button for one class or none, a drop-down menu of the classes
  // grouped by category for several.
  void UpdateAddMenu();
  // Enables the actions by the read-only state, the list, the classes and the selection.
  void alToolbarUpdate();
  // The classes registered under iGUID become the addable ones.
  void LoadAddClasses(const TGUID& iGUID);

  void acAddExecute();
  void acConfigureExecute();
  void acRemoveExecute();

  // The list view; a descendant may create its own before FormCreate.
  TBaseListTreeView* fTreeView = nullptr;
  std::vector<TRef<IFactoryClass>> fAddClasses;
  // Set by a descendant before FormCreate to offer the classes registered under the GUID.
  TGUID fAddClassesGUID;
  bool fHasClasses = false;
  // The new object joins the list before its dialog opens and leaves it again when the dialog is
  // cancelled.
  bool fAddImmediately = false;
  void* fConfigData = nullptr;
  bool fReadOnly = false;

  QToolBar* tbToolbar;
  QToolButton* tbAdd;
  QToolButton* tbRemove;
  QToolButton* tbEdit;
  QMenu* mnuAdd;
  QAction* acAdd;
  QAction* acRemove;
  QAction* acConfigure;
  QWidget* pnlTreeView;

 private:
  IFactory* Factory() const;
};

class TConfigObjectListConfigPageForm : public TBaseListConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TConfigObjectListConfigPageForm, ClassIDAttribute("ConfigObjectListConfigPageForm"))

 public:
  using TBaseListConfigPageForm::TBaseListConfigPageForm;

  // Also offers the classes registered for the list's items (none without a list).
  void SetList(const TRef<IBaseList>& iList) override;
  const TRef<IConfigObjectList>& ConfigObjectList() const { return fConfigObjectList; }

 protected:
  void FormCreate() override;
  // The page's list view: a configuration object list view with the page's runtime flag.
  virtual TConfigObjectListTreeView* CreateTreeView();

  TRef<IConfigObjectList> fConfigObjectList;
};

}  // namespace tarvok::gui
