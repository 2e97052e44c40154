// The cart and trigger dialogs: TBaseCartwallItemConfigForm edits a cart's options,
// TAudioCartwallItemConfigForm adds the "Triggers" tab for audio carts, TEditCartwallTriggersForm is
// that tab's list page over TCartwallTriggerListTreeView, and TCartwallTriggerConfigForm edits one
// trigger. The cartwall module registers the three dialogs (InstallCartwallConfigForms).
//
//   TCartwallConfigData data{cartwall, page, cart};   // the cart's page names the other carts
//   ConfigureObjectInteractive(instance, TRef<IInterface>(cart.Get()), &data);   // "Cart Settings"
//
// The dialogs work on copies: the triggers tab edits a clone of the cart's triggers and the trigger
// dialog its own action list; OK copies them back, Cancel leaves the cart as it was. Without
// configuration data the dialogs still open; the trigger dialog then offers no other cart.
#pragma once

#include <string>
#include <vector>

#include "engine/cartwall/cartwall_interfaces.h"
#include "gui/base/config_dialog.h"
#include "gui/base/list_view.h"
#include "gui/config/list_config_page.h"

class QComboBox;
class QGroupBox;
class QListWidget;
class QTabWidget;

namespace tarvok {
class IFactory;
}

namespace tarvok::gui {

class TEditActionListForm;

// What the cart and trigger dialogs get as their data pointer: the cartwall, the page of the cart
// and the cart being edited. The caller keeps it alive while the dialog is open.
struct TCartwallConfigData {
  TRef<ICartwallControl> CartwallControl;
  TRef<ICartwallPageControl> PageControl;
  TRef<ICartwallItem> Item;
};
using PCartwallConfigData = TCartwallConfigData*;

// The triggers of a cart: condition, action ("* " before it with additional actions) and the
// caption of the other cart on the configuration data's page.
class TCartwallTriggerListTreeView : public TPersistentListTreeView {
  Q_OBJECT
 public:
  TCartwallTriggerListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // The data whose page names the other carts; null shows "?" as other cart.
  void SetConfigData(PCartwallConfigData iData);
  PCartwallConfigData ConfigData() const { return fConfigData; }

 protected:
  QVariant ItemData(const TRef<IInterface>& iItem, int iColumn, int iRole) const override;

 private:
  PCartwallConfigData fConfigData = nullptr;
};

// The embedded page that lists a trigger list with Add, Remove and Edit; Add offers the trigger
// classes the factory holds, Edit opens the trigger dialog with the page's configuration data.
class TEditCartwallTriggersForm : public TBaseListConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TEditCartwallTriggersForm, ClassIDAttribute("EditCartwallTriggersForm"))

 public:
  TEditCartwallTriggersForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // Passed on to the list view and to every trigger dialog the page opens.
  void SetConfigData(void* iData) override;
  TCartwallTriggerListTreeView* TriggerView() const;

 protected:
  void FormCreate() override;
};

class TBaseCartwallItemConfigForm : public TBaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBaseCartwallItemConfigForm, ClassIDAttribute("BaseCartwallItemConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseConfigForm, ICartwallItem)

 public:
  // iData: a PCartwallConfigData or null.
  TBaseCartwallItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                              const TRef<IInstanceData>& iInstance);

  QTabWidget* PageControl() const { return pcMain; }
  QListWidget* OptionsList() const { return clbOptions; }

 protected:
  // Checks the cart's options.
  void DoLoad() override;
  // The cart's options become the checked ones.
  void DoSave() override;

  PCartwallConfigData ConfigData() const { return static_cast<PCartwallConfigData>(fData); }

  QTabWidget* pcMain;
  QWidget* tsGeneral;
  QGroupBox* gbOptions;
  QListWidget* clbOptions;
};

class TAudioCartwallItemConfigForm : public TBaseCartwallItemConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TAudioCartwallItemConfigForm, ClassIDAttribute("AudioCartwallItemConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseCartwallItemConfigForm, IAudioCartwallItem)

 public:
  TAudioCartwallItemConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                               const TRef<IInstanceData>& iInstance);

  TEditCartwallTriggersForm* TriggersPage() const { return fTriggersPage; }
  // The working copy the tab edits; null before the first load.
  const TRef<ICartwallTriggerList>& EditedTriggers() const { return fTriggers; }

 protected:
  // The base's step, then a clone of the cart's triggers goes to the tab.
  void DoLoad() override;
  // The base's step, then the cart's triggers take the clone's.
  void DoSave() override;

 private:
  QWidget* tsTriggers;
  TEditCartwallTriggersForm* fTriggersPage;
  TRef<ICartwallTriggerList> fTriggers;
};

class TCartwallTriggerConfigForm : public TBaseConfigForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TCartwallTriggerConfigForm, ClassIDAttribute("CartwallTriggerConfigForm"))
  TARVOK_SUPPORTS_OBJECTS(TBaseConfigForm, ICartwallTrigger)

 public:
  // iData: a PCartwallConfigData or null; its page's carts but its own are the other carts offered.
  TCartwallTriggerConfigForm(QWidget* iOwner, void* iData, const TRef<IInterface>& iObject,
                             const TRef<IInstanceData>& iInstance);

  QComboBox* ConditionList() const { return cbCondition; }
  QComboBox* ActionList() const { return cbAction; }
  QComboBox* OtherItemList() const { return cbOtherItem; }
  TEditActionListForm* ActionsEditor() const { return fActionsEditor; }
  // The IDs of the other carts, in the order of the other-item list.
  const std::vector<std::string>& OtherItemIDs() const { return fOtherItemIDs; }

 protected:
  // The condition and action, the other cart (none selected for an ID that names no other cart)
  // and a copy of the additional actions.
  void DoLoad() override;
  // The condition and action, the selected cart's ID (a stored ID that names no other cart stays
  // while the user picks none) and the additional actions.
  void DoSave() override;

 private:
  // Disables the other-item list for the actions without another cart; otherwise enables it and
  // selects the first cart when none is selected and no stored ID waits for its cart.
  void UpdateOtherItem();

  QGroupBox* gbCondition;
  QComboBox* cbCondition;
  QGroupBox* gbAction;
  QComboBox* cbAction;
  QGroupBox* gbOtherItem;
  QComboBox* cbOtherItem;
  QGroupBox* gbAdditionalActions;
  TEditActionListForm* fActionsEditor;
  TRef<IActionList> fActions;
  std::vector<std::string> fOtherItemIDs;
  // The stored other item when it names none of the other carts: kept until the user picks one.
  std::string fUnmatchedOtherItem;
  bool fLoading = false;
};

// Whether a trigger action works on another cart (not StopAllOnThisPage, FadeOutAllOnThisPage or
// Nothing).
bool CartwallTriggerActionUsesOtherItem(int iActionOrdinal);

// Registers the three dialogs with the factory under IConfigFormAdapter.
void RegisterCartwallConfigForms(IFactory& iFactory);
// Makes the cartwall module register the dialogs when it initialises; before the modules load.
void InstallCartwallConfigForms();

}  // namespace tarvok::gui
