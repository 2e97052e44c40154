// Fixtures of the cartwall model's tests: an instance with the item, action and cart classes the
// core modules register, a string action that does nothing, a collector of the notifications of
// the objects a test observes, an item that plays a fake source, and a cartwall whose grid and modes
// the test sets.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "classes/list_fixtures.h"
#include "engine/action_lists.h"
#include "engine/actions.h"
#include "engine/cartwall/cartwall_interfaces.h"
#include "engine/cartwall/cartwall_items.h"
#include "engine/source_control_fixtures.h"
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

// A cueable item of 10 seconds whose source is a fake, also when the item is read from a file.
class TFakeSoundItem : public TCueItem {
  TARVOK_CLASS_ATTRIBUTES(TFakeSoundItem, ClassIDAttribute("FakeSound"), ClassDescriptionAttribute("Fake Sound"))
  TARVOK_SERIALIZABLE(TFakeSoundItem, TCueItem)
 public:
  using TCueItem::TCueItem;
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override {
    return TRef<IAudioSource>(
        MakeRef<TFakeCueSource>(fInstance, TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(this)), 10).Get());
  }
};

// A cartwall of a fixed grid whose modes and sizes the test sets; it has no pages of its own.
class TFakeCartwall : public TUpdateObject, public virtual ICartwallControl {
 public:
  TFakeCartwall(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iMutex, int32_t iWidth = 3,
                int32_t iHeight = 1)
      : TUpdateObject(iInstance), fWidth(iWidth), fHeight(iHeight) {
    fChangeMessage = "CARTWALLCONTROL_CHANGE";
    fDefaultChangedDetails = cdOther;
    if (iMutex) SetSharedLock(iMutex);
  }
  TRef<ICartwallPageControlList> GetPages() override { return nullptr; }
  int32_t GetGridWidth() override { return fWidth; }
  int32_t GetGridHeight() override { return fHeight; }
  int32_t GetPlayerCount() override { return fWidth * fHeight; }
  int32_t GetPadding() override { return 4; }
  void SetPadding(int32_t) override {}
  int32_t GetDefaultWidth() override { return GetValue(fDefaultWidth); }
  void SetDefaultWidth(int32_t iValue) override { SetValue(fDefaultWidth, iValue); }
  int32_t GetDefaultHeight() override { return GetValue(fDefaultHeight); }
  void SetDefaultHeight(int32_t iValue) override { SetValue(fDefaultHeight, iValue); }
  TCartwallOptions GetOptions() override { return {}; }
  void SetOptions(const TCartwallOptions&) override {}
  TCartwallNumbering GetNumbering() override { return GetValue(fNumbering); }
  void SetNumbering(TCartwallNumbering iValue) override { SetValueDetails(fNumbering, iValue, cdNumbering); }
  TCartwallOnAirMode GetOnAirMode() override { return GetValue(fOnAirMode); }
  void SetOnAirMode(TCartwallOnAirMode iValue) override { SetValueDetails(fOnAirMode, iValue, cdOnAirMode); }
  TRef<ICartwallPageControl> GetActivePage() override { return nullptr; }
  void SetActivePage(const TRef<ICartwallPageControl>&) override {}
  void GetActivePagePlayerStates(TPlayerStateArray& oStates) override { oStates.clear(); }
  TRef<ICartwallPageControl> CreatePage() override { return nullptr; }
  void LoadPageListFromXML(const TRef<ISXMLNode>&) override {}
  TRef<ISXMLNode> SavePageListAsXML(const TRef<ISXMLDocument>&) override { return nullptr; }

 private:
  const int32_t fWidth, fHeight;
  int32_t fDefaultWidth = 1, fDefaultHeight = 1;
  TCartwallNumbering fNumbering = cnLeftToRight;
  TCartwallOnAirMode fOnAirMode = oamOnAir;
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
