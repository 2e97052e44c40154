// Tests of the cart and trigger dialogs: which dialog the cartwall module's registrations give each
// object, the cart's options and triggers through OK and Cancel (the saved page read back with
// xmllint), the trigger list's columns, the trigger dialog's other cart, action and additional
// actions, dialogs without configuration data, and screenshots.
#include "gui/cartwall/cartwall_config_forms.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QTabWidget>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cartwall_gui_fixtures.h"
#include "classes/run_tool.h"
#include "gui/events/action_list_editor.h"
#include "instance/cartwall_module.h"
#include "services/module.h"

namespace tarvok {
namespace {

using gui::TAudioCartwallItemConfigForm;
using gui::TCartwallConfigData;
using gui::TCartwallTriggerConfigForm;
using gui::TCartwallTriggerListTreeView;
using CartStrings = std::vector<std::string>;

// Runs iAct on the next modal dialog once it is open, on the GUI thread; gives up after a while.
void WhenModalOpens(std::function<void(QDialog*)> iAct) {
  // The timer has no parent, so its own callback has to end it. That happens on both ways out: a
  // dialog was found, or the tries are used up.
  auto* timer = new QTimer;
  // The count sits behind a shared pointer because the slot is a const lambda, which could not
  // change a plain int it had captured by value.
  auto tries = std::make_shared<int>(0);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, iAct] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // Only ticks without a dialog are counted. At 10 ms each, the 1000th such tick comes after
    // about ten seconds and falls through to the cleanup, where iAct is then not run. The test
    // sees this by the values iAct would have set.
    if (!dialog && ++*tries < 1000) return;
    // Stopped before iAct runs, so that events processed inside iAct cannot make the timer fire a
    // second time. The deletion is deferred because this code is still running inside the timer's
    // own signal.
    timer->stop();
    timer->deleteLater();
    if (dialog) iAct(dialog);
  });
  timer->start();
}

// Puts three carts on the base fixture's page and keeps references to them. The tests mostly edit
// cart A, so B ("Bed") and C ("Sting") are the other carts a dialog can offer, at entries 0 and 1.
class CartwallConfigForms : public test::TCartwallGuiTest {
 protected:
  void SetUp() override {
    TCartwallGuiTest::SetUp();
    A = AddCart("Opener", "a");
    B = AddCart("Bed", "b");
    C = AddCart("Sting", "c");
    // The configuration data names A as the cart being edited. This is why the tests expect only
    // "Bed" and "Sting" in the list of other carts and not "Opener".
    Config = {nullptr, TRef<ICartwallPageControl>(Page.Get()), A};
  }
  void TearDown() override {
    // The references to the page and the carts are let go before the base class takes down what
    // they belong to.
    Config = {};
    A = B = C = nullptr;
    TCartwallGuiTest::TearDown();
  }

  // Makes a dialog of the given type without a parent, so the returned pointer is its only owner.
  // It is shown and not executed: the test keeps control and can edit the fields and click the
  // buttons itself.
  template <class Form>
  std::unique_ptr<Form> Open(const TRef<IInterface>& iObject, void* iData) {
    std::unique_ptr<Form> form(gui::MakeForm<Form>(nullptr, iData, iObject, Data()));
    form->show();
    QApplication::processEvents();
    return form;
  }
  // Without data the dialog gets a null pointer and so knows neither the page nor the cart the
  // trigger belongs to.
  std::unique_ptr<TCartwallTriggerConfigForm> OpenTrigger(const TRef<ICartwallTrigger>& iTrigger, bool iWithData = true) {
    return Open<TCartwallTriggerConfigForm>(TRef<IInterface>(iTrigger.Get()), iWithData ? &Config : nullptr);
  }
  std::unique_ptr<TAudioCartwallItemConfigForm> OpenCart(const TRef<ICartwallItem>& iCart, void* iData) {
    return Open<TAudioCartwallItemConfigForm>(TRef<IInterface>(iCart.Get()), iData);
  }
  static CartStrings ComboTexts(QComboBox* iCombo) {
    CartStrings texts;
    for (int i = 0; i < iCombo->count(); ++i) texts.push_back(iCombo->itemText(i).toStdString());
    return texts;
  }
  // Reads one top-level row through the model, one string per column. In the trigger list, column
  // 0 is the condition, 1 the action and 2 the other cart.
  static CartStrings RowTexts(QAbstractItemView* iView, int iRow) {
    CartStrings texts;
    QAbstractItemModel* model = iView->model();
    for (int column = 0; column < model->columnCount(); ++column)
      texts.push_back(model->index(iRow, column).data().toString().toStdString());
    return texts;
  }
  // Gives row numbers and not texts, so the expected values depend on the order in which the list
  // shows the options.
  static std::vector<int> Checked(QListWidget* iList) {
    std::vector<int> rows;
    for (int i = 0; i < iList->count(); ++i)
      if (iList->item(i)->checkState() == Qt::Checked) rows.push_back(i);
    return rows;
  }

  TRef<ICartwallItem> A, B, C;
  TCartwallConfigData Config;
};

TEST_F(CartwallConfigForms, TheCartwallModuleRegistersTheDialogThatFitsEachObject) {
  gui::InstallCartwallConfigForms();
  TRef<TCartwallModule> module = MakeRef<TCartwallModule>(Data());
  module->Initialize();
  IFactory* factory = Instance->GetFactory();
  // Asks the factory for the adapter that fits the object and returns its class ID. An object
  // without a dialog gives "none", as the page does below.
  auto dialog = [&](const TRef<IInterface>& iObject) {
    TRef<gui::IConfigFormAdapter> adapter = gui::FindConfigFormAdapter(factory, iObject);
    return adapter ? adapter->GetClassID() : std::string("none");
  };
  TRef<TBaseCartwallItem> plain = MakeRef<TBaseCartwallItem>(Data());
  EXPECT_EQ(dialog(TRef<IInterface>(static_cast<ICartwallItem*>(plain.Get()))), "BaseCartwallItemConfigForm");
  EXPECT_EQ(dialog(TRef<IInterface>(A.Get())), "AudioCartwallItemConfigForm");
  EXPECT_EQ(dialog(TRef<IInterface>(NewTrigger(tcOnStart, taStartItem, "").Get())), "CartwallTriggerConfigForm");
  EXPECT_EQ(dialog(TRef<IInterface>(Page.Get())), "none");
  module->Finalize();
}

// Makes the same edits twice, once cancelled and once confirmed. The first check inside edit runs
// on both openings, so the second one also proves that the cancelled changes did not reach the
// cart.
TEST_F(CartwallConfigForms, CartDialogStoresOptionsAndTriggersOnlyOnOk) {
  A->SetOptions({cioLoop, cioNoIcon});
  A->GetTriggers()->Add(TRef<IInterface>(NewTrigger(tcOnStop, taStopItem, "b").Get()));
  auto edit = [&](TAudioCartwallItemConfigForm* iForm) {
    // Row 0 is the loop option and row 3 the one without an icon. The edit clears row 0 and ticks
    // row 2, which leaves {cioFadeOnStopCommand, cioNoIcon} after OK.
    EXPECT_EQ(Checked(iForm->OptionsList()), (std::vector<int>{0, 3}));
    iForm->OptionsList()->item(0)->setCheckState(Qt::Unchecked);
    iForm->OptionsList()->item(2)->setCheckState(Qt::Checked);
    // The additions go to the dialog's own list. The cart's list still has its one trigger until
    // OK is clicked.
    iForm->EditedTriggers()->Add(TRef<IInterface>(NewTrigger(tcOnStart, taStartItem, "c", {"lights"}).Get()));
    iForm->EditedTriggers()->Add(TRef<IInterface>(NewTrigger(tcOnStartNext, taNothing, "").Get()));
  };

  std::unique_ptr<TAudioCartwallItemConfigForm> form = OpenCart(A, &Config);
  edit(form.get());
  ClickButton(form.get(), "btnCancel");
  EXPECT_EQ(A->GetOptions(), (TCartwallItemOptions{cioLoop, cioNoIcon}));
  EXPECT_EQ(A->GetTriggers()->GetCount(), 1);

  form = OpenCart(A, &Config);
  edit(form.get());
  ClickButton(form.get(), "btnOk");
  // The dialog is destroyed before the cart is read, so what was stored must not depend on the
  // dialog still being there.
  form.reset();
  EXPECT_EQ(A->GetOptions(), (TCartwallItemOptions{cioFadeOnStopCommand, cioNoIcon}));
  // One trigger from the start plus the two added by edit. The additions come after the old one,
  // so index 1 is the trigger that starts cart "c".
  ASSERT_EQ(A->GetTriggers()->GetCount(), 3);
  EXPECT_EQ(Field(A->GetTriggers()->GetItem(1), "OtherItem"), "c");
  EXPECT_EQ(ActionTexts(A->GetTriggers()->GetItem(1)), CartStrings{"lights"});

  const std::filesystem::path file = fRoot.Path() / "Jingles.qzc";
  Page->SaveToFile(file.string());
  test::TToolResult count =
      test::RunTool({"xmllint", "--xpath", "count(//CartwallItem[@ID='a']/Triggers/CartwallTrigger)", file.string()});
  ASSERT_TRUE(count.started) << "xmllint is not installed";
  EXPECT_EQ(count.output, "3\n");
  test::TToolResult options =
      test::RunTool({"xmllint", "--xpath", "//CartwallItem[@ID='a']/Options/Option/@Name", file.string()});
  // xmllint prints each attribute found with a space before it and a line end after it. The
  // cleared loop option must be gone from the file as well.
  EXPECT_EQ(options.output, " Name=\"FadeOnStopCommand\"\n Name=\"NoIcon\"\n");
}

TEST_F(CartwallConfigForms, TriggersAddedOnTheTabGoThroughTheTriggerDialog) {
  // The Add and Configure actions find the trigger dialog through the factory, so its registration
  // has to come before they are triggered.
  gui::RegisterCartwallConfigForms(*Instance->GetFactory());
  std::unique_ptr<TAudioCartwallItemConfigForm> form = OpenCart(A, &Config);
  EXPECT_EQ(form->PageControl()->tabText(1).toStdString(), "Triggers");
  CartStrings offered;
  // Set up before the action is triggered, because trigger() comes back only after the modal
  // dialog has closed. The captured reference to offered is therefore still valid when the
  // callback runs.
  WhenModalOpens([&](QDialog* iDialog) {
    auto* trigger = qobject_cast<TCartwallTriggerConfigForm*>(iDialog);
    if (trigger) offered = ComboTexts(trigger->OtherItemList());
    ClickButton(iDialog, "btnOk");
  });
  form->TriggersPage()->AddAction()->trigger();
  ASSERT_EQ(form->EditedTriggers()->GetCount(), 1);
  // A new trigger starts another cart: the first of the others.
  EXPECT_EQ(offered, (CartStrings{"Bed", "Sting"}));
  // The list shows captions but the trigger keeps the ID: the entry "Bed" is stored as "b".
  EXPECT_EQ(Field(form->EditedTriggers()->GetItem(0), "OtherItem"), "b");
  // The view takes up the new trigger through the event loop, so its row is waited for, while the
  // list itself could be checked at once.
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return form->TriggersPage()->TriggerView()->model()->rowCount() == 1; }));
  EXPECT_EQ(RowTexts(form->TriggersPage()->TriggerView(), 0),
            (CartStrings{"When item is started", "Start another item", "Bed"}));
  // OK in the trigger dialog changes only the list edited by the cart dialog. The cart gets
  // nothing until the cart dialog itself is confirmed.
  EXPECT_EQ(A->GetTriggers()->GetCount(), 0);
}

TEST_F(CartwallConfigForms, CartDialogWithoutConfigurationDataOffersNoOtherCart) {
  gui::RegisterCartwallConfigForms(*Instance->GetFactory());
  A->GetTriggers()->Add(TRef<IInterface>(NewTrigger(tcOnStart, taFadeOutItem, "c").Get()));
  std::unique_ptr<TAudioCartwallItemConfigForm> form = OpenCart(A, nullptr);
  TCartwallTriggerListTreeView* view = form->TriggersPage()->TriggerView();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view->model()->rowCount() == 1; }));
  // The trigger does name a cart, but without a page its caption cannot be looked up, so a
  // question mark stands in for it.
  EXPECT_EQ(RowTexts(view, 0)[2], "?");
  view->setCurrentIndex(view->model()->index(0, 0));
  // Starts at -1 so that a callback that did not run cannot be taken for an empty list, which is
  // 0.
  int offered = -1;
  WhenModalOpens([&](QDialog* iDialog) {
    if (auto* trigger = qobject_cast<TCartwallTriggerConfigForm*>(iDialog)) offered = trigger->OtherItemList()->count();
    ClickButton(iDialog, "btnOk");
  });
  form->TriggersPage()->ConfigureAction()->trigger();
  EXPECT_EQ(offered, 0);
  // Confirming the dialog with an empty list must keep the stored cart and not overwrite it with
  // an empty ID.
  EXPECT_EQ(Field(form->EditedTriggers()->GetItem(0), "OtherItem"), "c");
}

TEST_F(CartwallConfigForms, TriggerListShowsConditionActionAndOtherCart) {
  // Holds the whole row expected with configuration data, but only the third column expected
  // without it.
  struct TCase {
    TCartwallTriggerCondition condition;
    TCartwallTriggerAction action;
    std::string other;
    CartStrings actions;
    CartStrings withData;
    std::string otherWithoutData;
  };
  // A star before the action marks additional actions. With data, the deleted cart "gone" gives an
  // empty third column; without data it gives "?". Actions on the whole page and Nothing leave
  // that column empty both times, even though "b" is stored.
  const TCase cases[] = {
      {tcOnStart, taStartItem, "b", {}, {"When item is started", "Start another item", "Bed"}, "?"},
      {tcOnStop, taStopItem, "c", {"x"}, {"When item is stopped", "* Stop another item", "Sting"}, "?"},
      {tcOnStartNext, taFadeOutItem, "gone", {}, {"When reaching START NEXT marker", "Fade out another item", ""}, "?"},
      {tcOnStart, taStopAllOnThisPage, "b", {}, {"When item is started", "Stop all other items on this page", ""}, ""},
      {tcOnStart, taFadeOutAllOnThisPage, "b", {}, {"When item is started", "Fade out all other items on this page", ""}, ""},
      {tcOnStop, taNothing, "b", {"x", "y"},
       {"When item is stopped", "* Do nothing (only perform additional actions)", ""}, ""},
  };
  TRef<ICartwallTriggerList> triggers = A->GetTriggers();
  for (const TCase& c : cases) triggers->Add(TRef<IInterface>(NewTrigger(c.condition, c.action, c.other, c.actions).Get()));
  auto view = std::make_unique<TCartwallTriggerListTreeView>(nullptr, Data());
  view->SetList(TRef<IBaseList>(triggers.Get()));
  ASSERT_EQ(view->model()->rowCount(), static_cast<int>(std::size(cases)));
  for (int row = 0; row < view->model()->rowCount(); ++row) EXPECT_EQ(RowTexts(view.get(), row)[2], cases[row].otherWithoutData);
  // The data is set on a view that is already filled, so the rows have to show the new captions
  // without the list being set again.
  view->SetConfigData(&Config);
  for (int row = 0; row < view->model()->rowCount(); ++row) EXPECT_EQ(RowTexts(view.get(), row), cases[row].withData);

  // A changed trigger shows its new values.
  triggers->GetItem(0)->SetField("Action", Variant(static_cast<int32_t>(taNothing)));
  // Row 0 showed "Bed" until now. With the action set to Nothing that column becomes empty, which
  // tells that the view has followed the change.
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return RowTexts(view.get(), 0)[2].empty(); }));
  EXPECT_EQ(RowTexts(view.get(), 0)[1], "Do nothing (only perform additional actions)");
}

TEST_F(CartwallConfigForms, TriggerDialogChoosesAndKeepsTheOtherCart) {
  // What the user does between opening the dialog and clicking OK.
  enum TUser { None, PickSting, ChooseNothing, ChooseStopItem };
  struct TCase {
    const char* what;
    TCartwallTriggerAction action;
    std::string stored;
    bool withData;
    TUser user;
    int shown;  // the selected entry; -1: none
    bool enabled;
    std::string saved;
  };
  // The entries are 0 for "Bed" (b) and 1 for "Sting" (c). A stored "c" selects 1, an empty ID
  // selects 0 if the action needs a cart, and the unknown "gone" selects nothing. "gone" is still
  // saved unless the user picks an entry.
  const TCase cases[] = {
      {"the stored cart", taStartItem, "c", true, None, 1, true, "c"},
      {"a new trigger", taStartItem, "", true, None, 0, true, "b"},
      {"a deleted cart stays unless another is picked", taStopItem, "gone", true, None, -1, true, "gone"},
      {"a deleted cart replaced by a pick", taStartItem, "gone", true, PickSting, 1, true, "c"},
      {"a deleted cart stays when the action changes", taNothing, "gone", true, ChooseStopItem, -1, true, "gone"},
      {"Nothing keeps the stored cart", taNothing, "c", true, None, 1, false, "c"},
      {"choosing Nothing keeps the selection", taStartItem, "b", true, ChooseNothing, 0, false, "b"},
      {"choosing an action on a cart selects the first", taNothing, "", true, ChooseStopItem, 0, true, "b"},
      {"no other cart for the whole page", taStopAllOnThisPage, "", true, None, -1, false, ""},
      {"without configuration data", taFadeOutItem, "c", false, None, -1, true, "c"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TRef<ICartwallTrigger> trigger = NewTrigger(tcOnStop, c.action, c.stored);
    std::unique_ptr<TCartwallTriggerConfigForm> form = OpenTrigger(trigger, c.withData);
    EXPECT_EQ(ComboTexts(form->OtherItemList()), c.withData ? (CartStrings{"Bed", "Sting"}) : CartStrings{});
    if (c.user == PickSting) {
      form->OtherItemList()->setCurrentIndex(1);
      // Qt sends activated only when the user chooses an entry, not when the index is set from
      // code, so the test sends it itself.
      emit form->OtherItemList()->activated(1);
    } else if (c.user != None) {
      // The entries of the action list stand in the order of the enum, so an action's value is
      // also its index.
      form->ActionList()->setCurrentIndex(static_cast<int>(c.user == ChooseNothing ? taNothing : taStopItem));
    }
    EXPECT_EQ(form->OtherItemList()->currentIndex(), c.shown);
    EXPECT_EQ(form->OtherItemList()->isEnabled(), c.enabled);
    ClickButton(form.get(), "btnOk");
    EXPECT_EQ(Field(trigger, "OtherItem"), c.saved);
  }
}

TEST_F(CartwallConfigForms, TriggerDialogStoresConditionActionAndAdditionalActionsOnlyOnOk) {
  TRef<ICartwallTrigger> trigger = NewTrigger(tcOnStart, taStartItem, "b", {"lights", "mic"});
  auto edit = [&](TCartwallTriggerConfigForm* iForm) {
    EXPECT_EQ(iForm->ConditionList()->currentText().toStdString(), "When item is started");
    EXPECT_EQ(iForm->ActionsEditor()->ActionList()->GetCount(), 2);
    iForm->ConditionList()->setCurrentIndex(static_cast<int>(tcOnStartNext));
    iForm->ActionList()->setCurrentIndex(static_cast<int>(taFadeOutItem));
    TRef<test::TCartNoteAction> action = MakeRef<test::TCartNoteAction>(Data());
    action->SetData("jingle");
    iForm->ActionsEditor()->ActionList()->Add(TRef<IInterface>(static_cast<IAction*>(action.Get())));
  };
  std::unique_ptr<TCartwallTriggerConfigForm> form = OpenTrigger(trigger);
  edit(form.get());
  ClickButton(form.get(), "btnCancel");
  EXPECT_EQ(trigger->GetField("Condition").AsInt32(), static_cast<int32_t>(tcOnStart));
  EXPECT_EQ(ActionTexts(trigger), (CartStrings{"lights", "mic"}));

  // The new dialog is made first and the assignment then destroys the cancelled one. The new one
  // must again show the old condition and two actions.
  form = OpenTrigger(trigger);
  edit(form.get());
  ClickButton(form.get(), "btnOk");
  EXPECT_EQ(trigger->GetField("Condition").AsInt32(), static_cast<int32_t>(tcOnStartNext));
  EXPECT_EQ(trigger->GetField("Action").AsInt32(), static_cast<int32_t>(taFadeOutItem));
  // The added action goes to the end, and the two that were there keep their order.
  EXPECT_EQ(ActionTexts(trigger), (CartStrings{"lights", "mic", "jingle"}));
  // The dialog's list is its own: editing it after OK leaves the trigger alone.
  form->ActionsEditor()->ActionList()->Clear();
  EXPECT_EQ(Actions(trigger)->GetCount(), 3);
}

TEST_F(CartwallConfigForms, Screenshots) {
  A->GetTriggers()->Add(TRef<IInterface>(NewTrigger(tcOnStop, taStartItem, "b", {"lights"}).Get()));
  A->GetTriggers()->Add(TRef<IInterface>(NewTrigger(tcOnStart, taFadeOutAllOnThisPage, "").Get()));
  std::unique_ptr<TCartwallTriggerConfigForm> trigger = OpenTrigger(A->GetTriggers()->GetItem(0));
  Screenshot(trigger.get(), "cartwall_trigger_form.png");
  std::unique_ptr<TAudioCartwallItemConfigForm> cart = OpenCart(A, &Config);
  // Tab 1 is the one with the triggers, so the picture shows the two rows added above.
  cart->PageControl()->setCurrentIndex(1);
  Screenshot(cart.get(), "cartwall_cart_form.png");
}

}  // namespace
}  // namespace tarvok
