// The cart dialogs, the trigger list page with its view, the trigger dialog and their registration.
#include "gui/cartwall/cartwall_config_forms.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "classes/factory.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/translated_text.h"
#include "gui/events/action_list_editor.h"
#include "services/module.h"

namespace tarvok::gui {

namespace {

QString CartwallText(const std::string& iText) { return QString::fromStdString(iText); }

// A layout without margins for iParent: what goes into it fills iParent.
QVBoxLayout* CartwallFillingLayout(QWidget* iParent) {
  // Giving the parent to the constructor also installs the layout on it, so iParent must not have
  // one yet.
  auto* layout = new QVBoxLayout(iParent);
  layout->setContentsMargins(0, 0, 0, 0);
  return layout;
}

// Null when the field holds no action list, so callers test the result.
TRef<IActionList> CartwallTriggerActions(const TRef<ISerializable>& iTrigger) {
  return Supports<IActionList>(iTrigger->GetField("AdditionalActions").AsInterface());
}

}  // namespace

// Takes the ordinal because both callers have only a number: a stored field or a combo box row.
// Just the three actions named here return false, so an action added to the enum counts as using
// another cart until it is listed.
bool CartwallTriggerActionUsesOtherItem(int iActionOrdinal) {
  return iActionOrdinal != static_cast<int>(taStopAllOnThisPage) &&
         iActionOrdinal != static_cast<int>(taFadeOutAllOnThisPage) && iActionOrdinal != static_cast<int>(taNothing);
}

// ---- TCartwallTriggerListTreeView -------------------------------------------------------------------

TCartwallTriggerListTreeView::TCartwallTriggerListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TPersistentListTreeView(iOwner, iInstance) {
  setObjectName("CartwallTriggerListTreeView");
  fListItemChangeMessage = "CARTWALLTRIGGERS_ITEMCHANGE";
  AddColumn(TrQ("Condition"), 150);
  AddColumn(TrQ("Action"), 150);
  AddColumn(TrQ("Other Item"), 120);
  header()->setStretchLastSection(true);
  setSortingEnabled(false);
}

// The pointer is kept, not the data, so the data has to outlive its use by the view. The repaint
// is needed because the "Other Item" column resolves its captions through this data.
void TCartwallTriggerListTreeView::SetConfigData(PCartwallConfigData iData) {
  fConfigData = iData;
  viewport()->update();
}

// Computes each cell from the trigger's fields at the time it is asked, with nothing cached. Roles
// other than the display text, and items that are not serializable triggers, give an empty value.
QVariant TCartwallTriggerListTreeView::ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const {
  if (iRole != Qt::DisplayRole) return QVariant();
  TRef<ISerializable> trigger = Supports<ISerializable>(Supports<ICartwallTrigger>(iItem));
  if (!trigger) return QVariant();
  const int action = trigger->GetField("Action").AsInt32();
  switch (iColumn) {
    case 0:
      return CartwallText(TEnum<TCartwallTriggerCondition>::ToCaption(
          TEnum<TCartwallTriggerCondition>::FromOrd(trigger->GetField("Condition").AsInt32())));
    case 1: {
      const TRef<IActionList> actions = CartwallTriggerActions(trigger);
      // The star tells that the trigger does more than its primary action: with one or more
      // additional actions, a caption "X" is shown as "* X".
      const std::string prefix = actions && actions->GetCount() > 0 ? "* " : "";
      return CartwallText(prefix + TEnum<TCartwallTriggerAction>::ToCaption(TEnum<TCartwallTriggerAction>::FromOrd(action)));
    }
    case 2: {
      if (!CartwallTriggerActionUsesOtherItem(action)) return QString();
      // The trigger stores only the ID of the other cart; without a page there is no list to look
      // it up in, and the question mark says so.
      if (!fConfigData || !fConfigData->PageControl) return QStringLiteral("?");
      const TRef<ICartwallItemList> carts = fConfigData->PageControl->GetItems();
      const TRef<ICartwallItem> other = carts ? carts->FindByUniqueID(trigger->GetField("OtherItem").AsString()) : nullptr;
      // An ID that no cart on the page carries leaves the cell blank, just like an action that
      // uses no other cart; the question mark is kept for the missing page.
      return other ? CartwallText(other->GetCaption()) : QString();
    }
    default:
      return QVariant();
  }
}

// ---- TEditCartwallTriggersForm ----------------------------------------------------------------------

TEditCartwallTriggersForm::TEditCartwallTriggersForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseListConfigPageForm(iOwner, false, iInstance) {
  setObjectName("EditCartwallTriggersForm");
  setWindowTitle(TrQ("Edit Triggers"));
  fHasClasses = true;
  fAddClassesGUID = ICartwallTrigger::IID;
  acConfigure->setText(TrQ("Edit"));
}

void TEditCartwallTriggersForm::FormCreate() {
  // Set before the base FormCreate runs, so that the base step already finds the trigger view in
  // fTreeView.
  fTreeView = new TCartwallTriggerListTreeView(pnlTreeView, fInstance);
  TBaseListConfigPageForm::FormCreate();
}

// The cast is unchecked and relies on FormCreate having put this class of view into fTreeView.
// Before that the result is null.
TCartwallTriggerListTreeView* TEditCartwallTriggersForm::TriggerView() const {
  return static_cast<TCartwallTriggerListTreeView*>(fTreeView);
}

void TEditCartwallTriggersForm::SetConfigData(void* iData) {
  TBaseListConfigPageForm::SetConfigData(iData);
  // Before FormCreate there is no view, and the data then goes to the base class only.
  if (fTreeView) TriggerView()->SetConfigData(static_cast<PCartwallConfigData>(iData));
}

// ---- TBaseCartwallItemConfigForm --------------------------------------------------------------------

TBaseCartwallItemConfigForm::TBaseCartwallItemConfigForm(QWidget* iOwner, void* iData,
                                                         const TRef<IInterface>& iObject,
                                                         const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iData, iObject, iInstance) {
  setWindowTitle(TrQ("Cart Settings"));
  resize(420, 360);
  // Derived dialogs add their own tabs to this control, as the audio cart dialog does with its
  // triggers.
  pcMain = new QTabWidget(pnlMain);
  pcMain->setObjectName("pcMain");
  lytMain->addWidget(pcMain, 1);
  tsGeneral = new QWidget(pcMain);
  tsGeneral->setObjectName("tsGeneral");
  pcMain->addTab(tsGeneral, TrQ("General"));
  auto* general = new QVBoxLayout(tsGeneral);
  gbOptions = new QGroupBox(TrQ("Options"), tsGeneral);
  gbOptions->setObjectName("gbOptions");
  general->addWidget(gbOptions, 1);
  clbOptions = new QListWidget(gbOptions);
  clbOptions->setObjectName("clbOptions");
  CartwallFillingLayout(gbOptions)->addWidget(clbOptions);
}

// Reads the options straight from the cart. If fObject is no cart the check list is left as it
// was, and DoSave likewise writes nothing.
void TBaseCartwallItemConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  if (TRef<ICartwallItem> cart = Supports<ICartwallItem>(fObject))
    TGUIEnumSet<TCartwallItemOptions>::ToCheckListBox(clbOptions, cart->GetOptions());
}

void TBaseCartwallItemConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  // Replaces the cart's whole option set with the ticked entries; it is not merged with what the
  // cart holds at that moment.
  if (TRef<ICartwallItem> cart = Supports<ICartwallItem>(fObject))
    cart->SetOptions(TGUIEnumSet<TCartwallItemOptions>::FromCheckListBox(clbOptions));
}

// ---- TAudioCartwallItemConfigForm -------------------------------------------------------------------

TAudioCartwallItemConfigForm::TAudioCartwallItemConfigForm(QWidget* iOwner, void* iData,
                                                           const TRef<IInterface>& iObject,
                                                           const TRef<IInstanceData>& iInstance)
    : TBaseCartwallItemConfigForm(iOwner, iData, iObject, iInstance) {
  resize(560, 400);
  tsTriggers = new QWidget(pcMain);
  tsTriggers->setObjectName("tsTriggers");
  pcMain->addTab(tsTriggers, TrQ("Triggers"));
  // Built on the tab with the dialog's instance, then placed in a layout without margins so that
  // the list page fills the tab.
  fTriggersPage = MakeForm<TEditCartwallTriggersForm>(tsTriggers, fInstance);
  CartwallFillingLayout(tsTriggers)->addWidget(fTriggersPage);
  // The page passes this on to its view, which needs the page control in it to show the names of
  // other carts.
  fTriggersPage->SetConfigData(iData);
}

void TAudioCartwallItemConfigForm::DoLoad() {
  TBaseCartwallItemConfigForm::DoLoad();
  TRef<ICartwallItem> cart = Supports<ICartwallItem>(fObject);
  TRef<ICartwallTriggerList> triggers = cart ? cart->GetTriggers() : nullptr;
  // The page works on a clone, so adding, removing or moving triggers there leaves the cart's list
  // alone until DoSave. Without a cart or a trigger list the working copy is null, and so is the
  // list given to the page.
  fTriggers = triggers ? Supports<ICartwallTriggerList>(triggers->Clone()) : nullptr;
  fTriggersPage->SetList(TRef<IBaseList>(fTriggers.Get()));
}

// Options are written first by the base class, then the triggers. The cart's list is fetched anew
// and filled in place, so the cart keeps its list object.
void TAudioCartwallItemConfigForm::DoSave() {
  TBaseCartwallItemConfigForm::DoSave();
  TRef<ICartwallItem> cart = Supports<ICartwallItem>(fObject);
  TRef<ICartwallTriggerList> triggers = cart ? cart->GetTriggers() : nullptr;
  // The cart's list copies the triggers: the working copy stays the dialog's.
  if (triggers && fTriggers) triggers->Assign(TRef<ISerializable>(fTriggers.Get()));
}

// ---- TCartwallTriggerConfigForm ---------------------------------------------------------------------

TCartwallTriggerConfigForm::TCartwallTriggerConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                                                       const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iData, iObject, iInstance) {
  setWindowTitle(TrQ("Edit Trigger"));
  resize(460, 480);
  // Stores the new group box in the member passed by reference. The returned layout may be
  // ignored, since its constructor has already installed it on the box.
  auto group = [this](QGroupBox*& oGroup, const char* iName, const char* iCaption) {
    oGroup = new QGroupBox(TrQ(iCaption), pnlMain);
    oGroup->setObjectName(iName);
    return new QVBoxLayout(oGroup);
  };
  // Relies on group having run for the same box: it adds the combo box to the layout that group
  // installed, and would otherwise follow a null pointer.
  auto list = [](QGroupBox* iGroup, const char* iName) {
    auto* combo = new QComboBox(iGroup);
    combo->setObjectName(iName);
    iGroup->layout()->addWidget(combo);
    return combo;
  };
  group(gbCondition, "gbCondition", "Condition");
  cbCondition = list(gbCondition, "cbCondition");
  // Rows are added in ordinal order, so row number and enum ordinal are the same. Sorting or
  // leaving out rows would break the link to the stored field.
  for (int i = 0; i < TEnum<TCartwallTriggerCondition>::kCount; ++i)
    cbCondition->addItem(CartwallText(TEnum<TCartwallTriggerCondition>::ToCaption(TEnum<TCartwallTriggerCondition>::FromOrd(i))));
  LinkTo(cbCondition, "Condition");
  group(gbAction, "gbAction", "Primary Action");
  cbAction = list(gbAction, "cbAction");
  // The same rule as for the conditions, and UpdateOtherItem depends on it too, because it passes
  // the row number on as the action's ordinal.
  for (int i = 0; i < TEnum<TCartwallTriggerAction>::kCount; ++i)
    cbAction->addItem(CartwallText(TEnum<TCartwallTriggerAction>::ToCaption(TEnum<TCartwallTriggerAction>::FromOrd(i))));
  LinkTo(cbAction, "Action");
  group(gbOtherItem, "gbOtherItem", "Other Item");
  // Not linked to a field like the two boxes above: the trigger stores a cart ID, not a row, so
  // DoLoad and DoSave translate between them.
  cbOtherItem = list(gbOtherItem, "cbOtherItem");
  group(gbAdditionalActions, "gbAdditionalActions", "Additional Actions");
  for (QGroupBox* box : {gbCondition, gbAction, gbOtherItem}) lytMain->addWidget(box);
  lytMain->addWidget(gbAdditionalActions, 1);

  // A list of the dialog's own, edited by the embedded editor. DoLoad copies the trigger's actions
  // into it and DoSave copies them back, so the editor does not touch the trigger directly.
  fActions = CreateActionList(fInstance);
  fActionsEditor = MakeForm<TEditActionListForm>(gbAdditionalActions, fInstance);
  gbAdditionalActions->layout()->addWidget(fActionsEditor);
  fActionsEditor->SetActionList(fActions);

  // The pointer arrives untyped, so whoever opens this dialog must pass a TCartwallConfigData or
  // null. Without a page the combo box stays empty and a stored ID is simply carried through.
  const auto* data = static_cast<const TCartwallConfigData*>(iData);
  if (data && data->PageControl) {
    const TRef<ICartwallPageControl>& page = data->PageControl;
    // Held until the end of this block, so that the page's carts stay put while IDs and captions
    // are collected.
    TReadLock lock(*page);
    const TRef<ICartwallItemList> others = page->GetItems()->GetOtherItems(data->Item);
    for (int i = 0; i < others->GetCount(); ++i) {
      const TRef<ICartwallItem> cart = others->GetItem(i);
      // IDs and rows are filled in step: row 2 of the combo box belongs to fOtherItemIDs[2]. Every
      // row needs its ID, in the same order.
      fOtherItemIDs.push_back(cart->GetField("ID").AsString());
      cbOtherItem->addItem(CartwallText(cart->GetCaption()));
    }
  }
  // A combo box selects its first row by itself when that is added. Clearing it keeps a cart that
  // nobody picked from looking like a choice.
  cbOtherItem->setCurrentIndex(-1);

  // Connected after the rows are in, so filling the box does not call it. During a load it is held
  // back, since the other cart and the unmatched ID may still be those from before; DoLoad makes
  // the call once at its end.
  connect(cbAction, &QComboBox::currentIndexChanged, this, [this] {
    if (!fLoading) UpdateOtherItem();
  });
  // A cart the user picks replaces a stored ID whose cart is gone.
  connect(cbOtherItem, &QComboBox::activated, this, [this] { fUnmatchedOtherItem.clear(); });
}

// Offers the first cart only when the action needs one, no row is selected and no unmatched ID is
// waiting. With three carts and nothing stored, row 0 is chosen; with the ID of a deleted cart
// stored, the box stays blank. Disabling the box keeps its selection, so switching the action back
// brings the earlier choice up again.
void TCartwallTriggerConfigForm::UpdateOtherItem() {
  const bool uses = CartwallTriggerActionUsesOtherItem(cbAction->currentIndex());
  cbOtherItem->setEnabled(uses);
  if (uses && cbOtherItem->currentIndex() < 0 && cbOtherItem->count() > 0 && fUnmatchedOtherItem.empty())
    cbOtherItem->setCurrentIndex(0);
}

void TCartwallTriggerConfigForm::DoLoad() {
  // Has to be cleared on both ways out: left set after an exception, it would stop later action
  // changes from updating the other cart box.
  fLoading = true;
  try {
    TBaseConfigForm::DoLoad();
    if (TRef<ISerializable> trigger = Supports<ISerializable>(Supports<ICartwallTrigger>(fObject))) {
      const std::string other = trigger->GetField("OtherItem").AsString();
      int index = -1;
      // Stops at the first match and leaves -1 when no row has the stored ID.
      for (size_t i = 0; i < fOtherItemIDs.size() && index < 0; ++i)
        if (fOtherItemIDs[i] == other) index = static_cast<int>(i);
      cbOtherItem->setCurrentIndex(index);
      // An ID whose cart was deleted (or that no page can show) is no reason to aim the trigger
      // at another cart: it stays until the user picks one.
      fUnmatchedOtherItem = index < 0 ? other : std::string();
      if (const TRef<IActionList> actions = CartwallTriggerActions(trigger))
        fActions->AssignCopy(TRef<ISerializable>(actions.Get()));
    }
  } catch (...) {
    fLoading = false;
    throw;
  }
  fLoading = false;
  // Runs after the flag is cleared and fUnmatchedOtherItem is set, because it reads that field to
  // decide whether it may preselect a cart.
  UpdateOtherItem();
}

void TCartwallTriggerConfigForm::DoSave() {
  // The base class goes first with the linked fields; the ID and the additional actions, which are
  // not linked, follow by hand.
  TBaseConfigForm::DoSave();
  TRef<ISerializable> trigger = Supports<ISerializable>(Supports<ICartwallTrigger>(fObject));
  if (!trigger) return;
  const int index = cbOtherItem->currentIndex();
  // The range test keeps the -1 of an empty selection out of the conversion to size_t below, where
  // it would become a huge index.
  const bool picked = index >= 0 && index < static_cast<int>(fOtherItemIDs.size());
  // Row 1 stores fOtherItemIDs[1], while a blank box writes the unmatched ID back unchanged. This
  // happens for every action, so an ID also survives under an action that does not use it.
  trigger->SetField("OtherItem", Variant(picked ? fOtherItemIDs[static_cast<size_t>(index)] : fUnmatchedOtherItem));
  if (const TRef<IActionList> actions = CartwallTriggerActions(trigger)) actions->AssignCopy(TRef<ISerializable>(fActions.Get()));
}

// ---- registration -----------------------------------------------------------------------------------

void RegisterCartwallConfigForms(IFactory& iFactory) {
  // The dialogs are all registered under the same adapter interface, each through an adapter made
  // for its class. A new dialog for cartwall objects needs its own entry here.
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TCartwallTriggerConfigForm>(), 0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TBaseCartwallItemConfigForm>(), 0);
  iFactory.RegisterClass(IConfigFormAdapter::IID, ConfigFormAdapterOf<TAudioCartwallItemConfigForm>(), 0);
}

// Only hands over the address of the function above; the dialogs reach a factory when that
// function is called with one.
void InstallCartwallConfigForms() { AddModuleRegistration("Cartwall", &RegisterCartwallConfigForms); }

}  // namespace tarvok::gui
