// Fixtures of the cartwall dialog tests: a page of the engine with audio carts whose items have a
// title and no sound (their players end in the error state at once), triggers built by field, and
// the instance, fonts and screenshots of the action dialog tests.
#pragma once

#include <QPushButton>
#include <QWidget>

#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/mutex.h"
#include "engine/action_lists.h"
#include "engine/actions.h"
#include "engine/cartwall/cart_player.h"
#include "engine/cartwall/cartwall_page.h"
#include "gui/base/action_gui_fixtures.h"
#include "platform/exceptions.h"
#include "playlist/playable_item.h"

namespace tarvok::test {

// An item that gives a cart its caption; it has no sound to build.
class TCaptionCartItem : public TCueablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TCaptionCartItem, ClassIDAttribute("CaptionCart"), ClassDescriptionAttribute("Caption"))
  TARVOK_SERIALIZABLE(TCaptionCartItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override {
    throw EMessage("No sound in this test");
  }
};

// An action that only carries its text.
class TCartNoteAction : public TBaseStringAction {
  TARVOK_CLASS_ATTRIBUTES(TCartNoteAction, ClassIDAttribute("CartNote"), ClassDescriptionAttribute("Note"))
  TARVOK_SERIALIZABLE(TCartNoteAction, TBaseStringAction)
 public:
  using TBaseStringAction::TBaseStringAction;

 protected:
  void DoExecute(int32_t, int32_t) override {}
};

class TCartwallGuiTest : public TActionGuiTest {
 protected:
  void SetUp() override {
    TActionGuiTest::SetUp();
    IFactory* factory = Instance->GetFactory();
    factory->RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
    factory->RegisterClass(IAction::IID, CreateAdapter<TCartNoteAction>(), 0);
    factory->RegisterClass(IPlaylistItem::IID, CreateAdapter<TCaptionCartItem>(), 0);
    factory->RegisterClass(ICartwallItem::IID, CreateAdapter<TAudioCartwallItem>(), 0);
    factory->RegisterClass(ICartwallTrigger::IID, CreateAdapter<TCartwallTrigger>(), 0);
    Page = TCartwallPageControl::CreateWithCartwallControl(Data(), MakeRef<TMutex>(), nullptr);
  }
  void TearDown() override {
    Page = nullptr;
    TCartPlayerControl::WaitForLoads(30000);
    TActionGuiTest::TearDown();
  }

  // A new audio cart with the caption and ID, in the next cell of the page's first row.
  TRef<ICartwallItem> AddCart(const std::string& iCaption, const std::string& iID) {
    TRef<TCaptionCartItem> item = MakeRef<TCaptionCartItem>(Data());
    item->SetTitle(iCaption);
    TRef<TAudioCartwallItem> cart = MakeRef<TAudioCartwallItem>(Data(), TRef<IPlaylistItem>(item.Get()));
    cart->SetField("ID", Variant(iID));
    const int32_t column = Page->GetItems()->GetCount();
    cart->SetRect({column, 0, column + 1, 1});
    Page->GetItems()->Add(TRef<IInterface>(static_cast<ICartwallItem*>(cart.Get())));
    return TRef<ICartwallItem>(cart.Get());
  }
  TRef<ICartwallTrigger> NewTrigger(TCartwallTriggerCondition iCondition, TCartwallTriggerAction iAction,
                                    const std::string& iOther, const std::vector<std::string>& iActions = {}) {
    TRef<TCartwallTrigger> trigger = MakeRef<TCartwallTrigger>(Data());
    trigger->SetField("Condition", Variant(static_cast<int32_t>(iCondition)));
    trigger->SetField("Action", Variant(static_cast<int32_t>(iAction)));
    trigger->SetField("OtherItem", Variant(iOther));
    for (const std::string& text : iActions) {
      TRef<TCartNoteAction> action = MakeRef<TCartNoteAction>(Data());
      action->SetData(text);
      Actions(TRef<ICartwallTrigger>(trigger.Get()))->Add(TRef<IInterface>(static_cast<IAction*>(action.Get())));
    }
    return TRef<ICartwallTrigger>(trigger.Get());
  }
  static TRef<IActionList> Actions(const TRef<ICartwallTrigger>& iTrigger) {
    return Supports<IActionList>(iTrigger->GetField("AdditionalActions").AsInterface());
  }
  static std::vector<std::string> ActionTexts(const TRef<ICartwallTrigger>& iTrigger) {
    std::vector<std::string> texts;
    TRef<IActionList> actions = Actions(iTrigger);
    for (int i = 0; i < actions->GetCount(); ++i)
      texts.push_back(Supports<IBaseStringAction>(actions->GetItem(i))->GetData());
    return texts;
  }
  static std::string Field(const TRef<ICartwallTrigger>& iTrigger, const char* iKey) {
    return iTrigger->GetField(iKey).AsString();
  }
  static void ClickButton(QWidget* iForm, const char* iName) { iForm->findChild<QPushButton*>(iName)->click(); }

  TRef<TCartwallPageControl> Page;
};

}  // namespace tarvok::test
