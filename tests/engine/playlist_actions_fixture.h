// The world of the tests of actions that fill playlists: an engine of two playback controls on an
// instance whose clock the test sets, entries that play on fake sources, and a record of the
// automation starts the actions ask for.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/action_lists.h"
#include "engine/actions.h"
#include "engine/playback_control.h"
#include "playlist/simple_items.h"
#include "source_control_fixtures.h"
#include "support/stub_engine.h"

namespace tarvok::test {

class TClockEngineInstance : public TSoundTestInstance {
 public:
  static TRef<TClockEngineInstance> Create(const std::string& iRoot) {
    return TRef<TClockEngineInstance>::Adopt(new TClockEngineInstance(iRoot));
  }
  TDateTime FakeNow() override { return Now.load(); }
  std::atomic<TDateTime> Now{EncodeDate(2024, 3, 5) + EncodeTime(13, 20, 0, 0)};

 private:
  explicit TClockEngineInstance(const std::string& iRoot) : TSoundTestInstance(iRoot, "playout") {}
};

// A playback control that records the automation starts asked of it ("play", "next") and carries
// them out only when told to: what an inserted stream or database entry then does on a player is
// the automation's own business.
class TRecordingPlaybackControl : public TPlaybackControl {
 public:
  using TPlaybackControl::TPlaybackControl;
  void AutomationPlay() override {
    Record("play");
    if (Forward) TPlaybackControl::AutomationPlay();
  }
  void AutomationNext() override {
    Record("next");
    if (Forward) TPlaybackControl::AutomationNext();
  }
  std::vector<std::string> TakeStarts() {
    std::lock_guard guard(fLock);
    return std::exchange(fStarts, {});
  }
  std::atomic<bool> Forward{false};

 private:
  void Record(const std::string& iWhat) {
    std::lock_guard guard(fLock);
    fStarts.push_back(iWhat + (IsLocked() ? " locked" : " unlocked"));
  }
  // Whether another thread finds the playlist's lock taken now.
  bool IsLocked() {
    bool taken = false;
    std::thread probe([&] {
      taken = !BeginUpdateWithTimeout(0);
      if (!taken) EndUpdate();
    });
    probe.join();
    return taken;
  }
  std::mutex fLock;
  std::vector<std::string> fStarts;
};

class TActionEngine : public TStubEngine {
 public:
  int32_t GetPlaybackControlCount() override { return static_cast<int32_t>(Playlists.size()); }
  TRef<IPlaybackControl> GetPlaybackControl(int32_t iIndex) override {
    return TRef<IPlaybackControl>(Playlists.at(size_t(iIndex)).Get());
  }
  std::vector<TRef<TRecordingPlaybackControl>> Playlists;
};

// Records its parameter; the list runs it only after a failure.
class TEmergencyRecordAction : public TBaseStringAction, public virtual IEmergencyAction {
  TARVOK_CLASS_ATTRIBUTES(TEmergencyRecordAction, ClassIDAttribute("EmergencyRecord"),
                          ClassDescriptionAttribute("Emergency record"))
  TARVOK_SERIALIZABLE(TEmergencyRecordAction, TBaseStringAction)
 public:
  using TBaseStringAction::TBaseStringAction;
  static inline std::atomic<int> Runs{0};

 protected:
  void DoExecute(int32_t, int32_t) override { ++Runs; }
};

struct TPlaylistActionWorld {
  TempDir Root;
  TRef<TClockEngineInstance> Instance;
  TRef<TTestBassManager> Manager = MakeRef<TTestBassManager>();
  TRef<TActionEngine> Engine = MakeRef<TActionEngine>();
  // The fake sources of the entries that play; players build on their own threads too.
  struct TSources {
    std::mutex Lock;
    std::vector<TRef<TFakeCueSource>> Made;
  };
  std::shared_ptr<TSources> Sources = std::make_shared<TSources>();

  TPlaylistActionWorld() {
    std::filesystem::create_directories(Root / "config");
    Instance = TClockEngineInstance::Create(Root.Path().string());
    Instance->GetClients()->Add(static_cast<IBassManager*>(Manager.Get()));
    for (int i = 0; i < 2; ++i) {
      Engine->Playlists.push_back(MakeRef<TRecordingPlaybackControl>(Data(), i, false));
      Engine->Playlists.back()->SetAutomation(true);
    }
    Instance->GetClients()->AddStrong(TRef<IInterface>(static_cast<IEngine*>(Engine.Get())));
    Instance->GetFactory()->RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
  }
  ~TPlaylistActionWorld() {
    for (auto& list : Engine->Playlists) list->SetAutomation(false);
    Instance->GetClients()->Remove(static_cast<IEngine*>(Engine.Get()));
    Engine->Playlists.clear();
    audio::WaitForDeliveredSyncs();
    Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->GetClients()->Remove(static_cast<IBassManager*>(Manager.Get()));
    Instance->Finalize();
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
  TRecordingPlaybackControl& List(int iIndex) { return *Engine->Playlists.at(size_t(iIndex)); }

  // An entry of 200 s that plays on a fake source.
  TRef<IPlaylistItem> Entry(const std::string& iTitle) {
    TRef<TSourceItem> item = MakeRef<TSourceItem>(Data());
    item->SetTitle(iTitle);
    item->SetDuration(200);
    item->Builder = [data = Data(), sources = Sources](TSourceItem& iItem, const TRef<IPlaybackDevice>&) {
      TRef<TFakeCueSource> source = MakeRef<TFakeCueSource>(data, iItem.AsItem(), 200);
      std::lock_guard guard(sources->Lock);
      sources->Made.push_back(source);
      return TRef<IAudioSource>(source.Get());
    };
    return item->AsItem();
  }
  void Fill(int iList, std::initializer_list<const char*> iTitles) {
    for (const char* title : iTitles) List(iList).Add(TRef<IInterface>(Entry(title).Get()));
  }
  // The first entry plays, the second waits loaded as the next.
  void Play(int iList) {
    List(iList).TPlaybackControl::AutomationPlay();
    ASSERT_TRUE(List(iList).IsPlaying());
  }
  static std::vector<std::string> Titles(IPlaylist& iList) {
    std::vector<std::string> titles;
    for (int i = 0; i < iList.GetCount(); ++i) titles.push_back(iList.GetItem(i)->GetTitle());
    return titles;
  }
  // Runs the actions as one list does, on default playlist iDefault; the error lines it logged.
  std::vector<std::string> Run(std::initializer_list<TRef<IAction>> iActions, int32_t iDefault = 0,
                               int32_t iOffset = 0) {
    TRef<IActionList> list = CreateActionList(Data());
    for (const TRef<IAction>& action : iActions) list->Add(TRef<IInterface>(action.Get()));
    const size_t before = Instance->LogTexts(lcError).size();
    list->Execute(iDefault, iOffset);
    const std::vector<std::string> errors = Instance->LogTexts(lcError);
    return std::vector<std::string>(errors.begin() + std::ptrdiff_t(before), errors.end());
  }
  template <class T>
  TRef<T> Make() {
    return MakeRef<T>(Data());
  }
};

inline TRef<IAction> AsAction(IAction* iAction) { return TRef<IAction>(iAction); }

}  // namespace tarvok::test
