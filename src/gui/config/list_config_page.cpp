// The list configuration page and the configuration object list page.
#include "gui/config/list_config_page.h"

#include <QAction>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>


#include "classes/factory.h"
#include "gui/base/gui_tools.h"
#include "gui/base/list_view.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "platform/translate.h"

namespace tarvok::gui {

namespace {

// The toolbar images, shared by every list page: add, remove, configure.
const std::vector<QIcon>& ToolbarImages(QStyle* iStyle) {
  // Filled on the first call only, so the style passed then supplies the fallback icons for all
  // later pages and iStyle is ignored from there on. FormCreate reads the images by fixed index, 0
  // to 2, so their order must stay.
  static const std::vector<QIcon> images = {
      QIcon::fromTheme("list-add", iStyle->standardIcon(QStyle::SP_FileDialogNewFolder)),
      QIcon::fromTheme("list-remove", iStyle->standardIcon(QStyle::SP_DialogDiscardButton)),
      QIcon::fromTheme("document-properties", iStyle->standardIcon(QStyle::SP_FileDialogDetailedView)),
  };
  return images;
}

}  // namespace

// ---- TBaseListConfigPageForm ---------------------------------------------------------------------

TBaseListConfigPageForm::TBaseListConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  // Builds only what does not depend on a descendant's settings. The list view is left to
  // FormCreate, because fHasClasses, fReadOnly and a descendant's own view are not settled until
  // all constructors have run.
  tbToolbar = new QToolBar(pnlMain);
  tbToolbar->setObjectName("tbToolbar");
  tbToolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  lytMain->addWidget(tbToolbar);
  pnlTreeView = new QWidget(pnlMain);
  pnlTreeView->setObjectName("pnlTreeView");
  auto* treeLayout = new QVBoxLayout(pnlTreeView);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  lytMain->addWidget(pnlTreeView, 1);

  acAdd = new QAction(TrQ("Add..."), this);
  acAdd->setObjectName("acAdd");
  acRemove = new QAction(TrQ("Remove"), this);
  acRemove->setObjectName("acRemove");
  acConfigure = new QAction(TrQ("Configure"), this);
  acConfigure->setObjectName("acConfigure");
  connect(acAdd, &QAction::triggered, this, [this] { acAddExecute(); });
  connect(acRemove, &QAction::triggered, this, [this] { acRemoveExecute(); });
  connect(acConfigure, &QAction::triggered, this, [this] { acConfigureExecute(); });

  mnuAdd = new QMenu(this);
  mnuAdd->setObjectName("mnuAdd");
  auto addButton = [this](QAction* iAction, const char* iName) {
    auto* button = new QToolButton(tbToolbar);
    button->setObjectName(iName);
    // The button takes its text, icon and enabled state from the action, which is why
    // alToolbarUpdate and FormCreate set these on the actions alone.
    button->setDefaultAction(iAction);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tbToolbar->addWidget(button);
    return button;
  };
  tbAdd = addButton(acAdd, "tbAdd");
  tbRemove = addButton(acRemove, "tbRemove");
  tbEdit = addButton(acConfigure, "tbEdit");
}

TBaseListConfigPageForm::~TBaseListConfigPageForm() = default;

// FormCreate is virtual. Called from the constructor it would run this class's version, so it
// waits until the whole object exists.
void TBaseListConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  FormCreate();
}

IFactory* TBaseListConfigPageForm::Factory() const { return fInstance ? fInstance->GetFactory() : nullptr; }

void TBaseListConfigPageForm::FormCreate() {
  // A view the descendant has already created is kept; only a missing one is replaced by the plain
  // list view. The classes are loaded here because UpdateAddMenu counts them at the end.
  if (fHasClasses) {
    if (!fTreeView) fTreeView = new TPersistentListTreeView(pnlTreeView, fInstance);
    LoadAddClasses(fAddClassesGUID);
  }
  // Without a view the page shows only its toolbar, GetList returns null and the actions stay
  // disabled.
  if (fTreeView) {
    fTreeView->setParent(pnlTreeView);
    pnlTreeView->layout()->addWidget(fTreeView);
    fTreeView->SetDeleteConfirmation(true);
    fTreeView->SetReadOnly(fReadOnly);
    connect(fTreeView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& iIndex) { TreeViewColumnDblClick(iIndex); });
    // These connections belong to the view's present model and selection model. A model set on the
    // view later would need them made again, or the toolbar would no longer follow it.
    connect(fTreeView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { alToolbarUpdate(); });
    QAbstractItemModel* model = fTreeView->model();
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
      connect(model, signal, this, [this] { alToolbarUpdate(); });
    // A reset clears the selection without a selectionChanged signal, so it needs its own
    // connection to disable Configure and Remove.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { alToolbarUpdate(); });
  }
  const std::vector<QIcon>& images = ToolbarImages(style());
  acAdd->setIcon(images[0]);
  acRemove->setIcon(images[1]);
  acConfigure->setIcon(images[2]);
  UpdateAddMenu();
}

// The view holds the list and the page keeps no reference of its own, so a list given to SetList
// before the view exists is not remembered.
TRef<IBaseList> TBaseListConfigPageForm::GetList() const { return fTreeView ? fTreeView->GetList() : nullptr; }

void TBaseListConfigPageForm::SetList(const TRef<IBaseList>& iList) {
  if (fTreeView) fTreeView->SetList(iList);
  alToolbarUpdate();
}

void TBaseListConfigPageForm::SetReadOnly(bool iValue) {
  fReadOnly = iValue;
  if (fTreeView) fTreeView->SetReadOnly(iValue);
  alToolbarUpdate();
}

// Clears first, so a page without a factory ends up with no classes. The Add button is not
// touched: follow this with UpdateAddMenu, since the menu entries carry indexes into fAddClasses.
void TBaseListConfigPageForm::LoadAddClasses(const TGUID& iGUID) {
  fAddClasses.clear();
  if (IFactory* factory = Factory()) fAddClasses = factory->GetClasses(iGUID);
}

void TBaseListConfigPageForm::UpdateAddMenu() {
  mnuAdd->clear();
  // With one class or none the button must lose its menu and popup mode, left from a longer class
  // list, so that a click triggers acAdd again. With two or more, InstantPopup opens the menu and
  // the button no longer triggers the action.
  if (fAddClasses.size() <= 1) {
    tbAdd->setMenu(nullptr);
    tbAdd->setPopupMode(QToolButton::DelayedPopup);
    alToolbarUpdate();
    return;
  }
  FillClassMenu(mnuAdd, fAddClasses, [this](int iIndex) { AddClass(iIndex); });
  tbAdd->setMenu(mnuAdd);
  tbAdd->setPopupMode(QToolButton::InstantPopup);
  alToolbarUpdate();
}

void TBaseListConfigPageForm::alToolbarUpdate() {
  // A non-null list implies a view, so the short-circuit on editable also guards the use of
  // fTreeView below. In a read-only page with a selected row, editable is false and all three
  // actions are disabled.
  const bool editable = !fReadOnly && GetList();
  const bool selected = editable && fTreeView->selectionModel()->hasSelection();
  acAdd->setEnabled(editable && !fAddClasses.empty());
  acConfigure->setEnabled(selected);
  acRemove->setEnabled(selected);
}

void TBaseListConfigPageForm::AddClass(int iIndex) {
  if (iIndex < 0 || iIndex >= static_cast<int>(fAddClasses.size())) return;
  // Creation and AddItem run inside one guard, so an exception that AddItem rethrows after its
  // cleanup ends up here.
  RunGuarded([&] { AddItem(fAddClasses[static_cast<size_t>(iIndex)]->CreateInstance(fInstance)); }, this);
}

void TBaseListConfigPageForm::AddItem(const TRef<IInterface>& iObject) {
  TRef<IBaseList> list = GetList();
  if (!list || !iObject) return;
  IFactory* factory = Factory();
  TRef<IConfigFormAdapter> adapter = factory ? FindConfigFormAdapter(factory, iObject) : nullptr;
  // An object without a dialog is added as it is. With one, PreConfigureObject can refuse, and
  // then the object is dropped without its dialog opening.
  if (!adapter) {
    list->Add(iObject);
  } else if (adapter->PreConfigureObject(fInstance, iObject, fConfigData)) {
    if (fAddImmediately) {
      // The object is in the list while the dialog is open, so both other ways out, a cancelled
      // dialog and an exception, have to remove it again.
      list->Add(iObject);
      bool confirmed = false;
      try {
        confirmed = adapter->ConfigureObject(fInstance, iObject, fConfigData);
      } catch (...) {
        list->Remove(iObject);
        throw;
      }
      if (!confirmed) list->Remove(iObject);
    } else if (adapter->ConfigureObject(fInstance, iObject, fConfigData)) {
      list->Add(iObject);
    }
  }
  if (fTreeView) fTreeView->Resync();
}

void TBaseListConfigPageForm::ConfigureFocusedItem() {
  if (!fTreeView) return;
  const QModelIndex focused = fTreeView->currentIndex();
  TRef<IInterface> item = fTreeView->FocusedListItem();
  IFactory* factory = Factory();
  // The focused row need not be selected: a Ctrl+click can deselect it and leave the focus there.
  // Such a row is not configured.
  if (!item || !factory || !fTreeView->selectionModel()->isRowSelected(focused.row(), focused.parent())) return;
  if (TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(factory, item))
    adapter->ConfigureObject(fInstance, item, fConfigData);
}

void TBaseListConfigPageForm::TreeViewColumnDblClick(const QModelIndex&) {
  // A double-click does not pass through acConfigure, so its disabled state does not help here and
  // read-only is checked again.
  if (!fReadOnly) RunGuarded([this] { ConfigureFocusedItem(); }, this);
}

void TBaseListConfigPageForm::acAddExecute() {
  if (fAddClasses.size() == 1)
    AddClass(0);
  else if (fAddClasses.size() > 1)
    tbAdd->showMenu();
}

void TBaseListConfigPageForm::acConfigureExecute() {
  RunGuarded([this] { ConfigureFocusedItem(); }, this);
}

void TBaseListConfigPageForm::acRemoveExecute() {
  if (!fTreeView || !ConfirmYesNo(Tr("Remove selected items?"), false, this)) return;
  RunGuarded([this] { fTreeView->DeleteSelected(); }, this);
}

// ---- TConfigObjectListConfigPageForm -------------------------------------------------------------

void TConfigObjectListConfigPageForm::FormCreate() {
  // The classes and the view have to be in place before the inherited FormCreate, which connects
  // the view and builds the Add button from them. With no list yet, the view starts without one
  // and SetList supplies it later.
  if (fConfigObjectList) LoadAddClasses(fConfigObjectList->GetItemGUID());
  TConfigObjectListTreeView* view = CreateTreeView();
  fTreeView = view;
  view->SetList(TRef<IBaseList>(fConfigObjectList.Get()));
  TBaseListConfigPageForm::FormCreate();
}

TConfigObjectListTreeView* TConfigObjectListConfigPageForm::CreateTreeView() {
  return new TConfigObjectListTreeView(pnlTreeView, fInstance, fRuntime);
}

void TConfigObjectListConfigPageForm::SetList(const TRef<IBaseList>& iList) {
  // The inherited call refreshes the toolbar while fAddClasses still belongs to the previous list;
  // UpdateAddMenu at the end corrects this. A list that is no IConfigObjectList is still passed to
  // the view, but Add is disabled for it.
  TBaseListConfigPageForm::SetList(iList);
  fConfigObjectList = Supports<IConfigObjectList>(iList);
  if (fConfigObjectList)
    LoadAddClasses(fConfigObjectList->GetItemGUID());
  else
    fAddClasses.clear();
  UpdateAddMenu();
}

}  // namespace tarvok::gui
