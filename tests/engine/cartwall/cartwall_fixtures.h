// Fixtures of the cartwall model's tests: an instance with the item, action and cart classes the
// core modules register, a string action that does nothing, and a collector of the notifications of
// the objects a test observes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "classes/list_fixtures.h"
#include "engine/action_lists.h"
#include "engine/actions.h"
#include "engine/cartwall/cartwall_items.h"
#include "playlist/file_item_fixtures.h"
#include "test_util.h"

namespace tarvok::test {

class TNoteAction : public TBaseStringAction {
  TARVOK_CLASS_ATTRIBUTES(TNoteAction, ClassIDAttribute("Note"), ClassDescriptionAttribute("Note"))
  TARVOK_SERIALIZABLE(TNoteAction, TBaseStringAction)
 public:
  using TBaseStringAction::TBaseStringAction;

 protected:
  void DoExecute(int32_t, int32_t) override {}
};

struct TCartwallFixture {
  TCartwallFixture() {
    IFactory& factory = *Instance->GetFactory();
    Classes = std::make_unique<TCoreItemClasses>(factory);
    factory.RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
    factory.RegisterClass(IAction::IID, CreateAdapter<TNoteAction>(), 0);
    factory.RegisterClass(ICartwallItem::IID, CreateAdapter<TAudioCartwallItem>(), 0);
  }
  ~TCartwallFixture() {
    Collector.Stop();
    Quiesce(Instance->GetMessageDispatcher().Get());
    Classes.reset();
    Instance->Finalize();
  }
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(Instance.Get()); }
  // Lets every notification climb as far as it goes.
  void Settle() {
    for (int i = 0; i < 6; ++i) Quiesce(Instance->GetMessageDispatcher().Get());
  }

  static TRef<TPlaylistTestInstance> MakeInstance(const TempDir& iRoot) {
    std::filesystem::create_directories(iRoot / "config");
    return TPlaylistTestInstance::Create(iRoot.Path().string());
  }

  TempDir Root;
  TRef<TPlaylistTestInstance> Instance = MakeInstance(Root);
  std::unique_ptr<TCoreItemClasses> Classes;
  TCollector Collector{Instance->GetMessageDispatcher().Get()};
};

}  // namespace tarvok::test
