// Tests of the cart player over fake sources and real files on the silent output: commands by state,
// the on-air modes of a fake cartwall, loops, fades and ends, device moves, failed loads and the
// shared load workers.
#include "engine/cartwall/cart_player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <map>
#include <thread>

#include "audio/bass.h"
#include "classes/mutex.h"
#include "engine/cartwall/cartwall_control.h"
#include "engine/cartwall/cartwall_fixtures.h"
#include "engine/source_control_fixtures.h"
#include "sound/device_fixtures.h"
#include "sound/silent_devices.h"

namespace tarvok {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A page that only knows its cartwall: the players reach the on-air mode through it.
class TStubPage : public TPersistentListItem, public virtual ICartwallPageControl {
 public:
  TStubPage(const TRef<IInstanceData>& iInstance, ICartwallControl* iCartwall)
      : TPersistentListItem(iInstance), fCartwall(iCartwall) {}
  TRef<ICartwallControl> GetCartwallControl() override { return TRef<ICartwallControl>(fCartwall); }
  std::string GetCaption() override { return {}; }
  void SetCaption(const std::string&) override {}
  std::string GetFilename() override { return {}; }
  void SetFilename(const std::string&) override {}
  bool GetModified() override { return false; }
  void SetModified(bool) override {}
  TRef<ICartwallItemList> GetItems() override { return nullptr; }
  TRef<IStrings> GetSequence() override { return NewStrings(); }
  void SetSequence(const TRef<IStrings>&) override {}
  TRef<ICartPlayerControl> GetPlayerControl(int) override { return nullptr; }
  TRef<ICartPlayerControl> GetPlayerControlOfItem(const TRef<ICartwallItem>&) override { return nullptr; }
  TRef<ICartwallItem> GetCurrentItem() override { return nullptr; }
  void GetCurrentItemEx(TRef<ICartwallItem>& oItem, int64_t& oStartTickCount) override {
    oItem = nullptr;
    oStartTickCount = 0;
  }
  bool PositionItem(const TRef<ICartwallItem>&, const TRect&) override { return false; }
  TRef<ICartwallItem> GetItemAtPos(const TPoint&) override { return nullptr; }
  bool GetFirstFreeSpot(const TPoint&, TPoint&) override { return false; }
  bool AddPlaylistItems(const TRef<IPlaylist>&, const TPoint&, bool) override { return false; }
  int32_t GetActiveItemCount() override { return 0; }
  TRef<ICartwallItem> GetCurrentInSequence() override { return nullptr; }
  TRef<ICartwallItem> GetNextInSequence() override { return nullptr; }
  void StartNext() override {}
  bool CanCloseItem(const TRef<ICartwallItem>&) override { return true; }
  void LoadFromFile(const std::string&) override {}
  void LoadFromV4XML(const TRef<ISXMLNode>&) override {}

 private:
  ICartwallControl* fCartwall;
};

// A fake source that knows the device it plays on and moves (or refuses, or fails) as told.
class TMovableSource : public test::TFakeCueSource {
 public:
  TMovableSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, std::string iDevice)
      : TFakeCueSource(iInstance, iItem, 10), Device(std::move(iDevice)) {}
  bool CanChangeDevice(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override { return CanMove; }
  void ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>&) override {
    if (!MoveError.empty()) throw EMessage(MoveError);
    Device = test::IDOf(iDevice);
  }
  std::string Device;
  bool CanMove = true;
  std::string MoveError;
};

struct TCart {
  TRef<TAudioCartwallItem> Cart;
  TRef<TCartPlayerControl> Player;
  // The sources in the order they were built: on air, then PFL.
  std::vector<TRef<TMovableSource>> Sources;
  TRef<TMovableSource> OnAir() const { return Sources.at(0); }
  TRef<TMovableSource> PFL() const { return Sources.at(1); }
};

// Outputs "A" .. "D", the cartwall's slots for four numbered carts, the common on-air slot on A and
// the common PFL slot on B.
struct CartPlayer : ::testing::Test, test::TControlWorld {
  TRef<IMutex> Lock = MakeRef<TMutex>();
  TRef<test::TFakeCartwall> Cartwall = MakeRef<test::TFakeCartwall>(Data(), Lock);
  TRef<TStubPage> Page = MakeRef<TStubPage>(Data(), static_cast<ICartwallControl*>(Cartwall.Get()));
  TRef<IAudioDeviceConfig> Devices = Instance->GetDeviceConfig();
  std::vector<std::unique_ptr<TCart>> Carts;

  CartPlayer() {
    for (const char* id : {"A", "B", "C", "D"}) Instance->GetPlaybackDevices()->Add(test::MakeFakeOutput(Data(), id));
    AddCartwallDeviceNodes(*Devices, 4);
    Devices->UpdateDevices();
    Assign("Cartwall_OnAir", "A");
    Assign("Cartwall_PFL", "B");
  }
  ~CartPlayer() override {
    Carts.clear();
    SettleAll();
  }
  void Assign(const std::string& iNode, const std::string& iDevice) {
    Devices->SetSingleAssignment(TAudioDeviceType::adtPlayback, iNode, iDevice);
  }

  // A cart numbered iNumber over a fake item, its player loaded (or failed).
  TCart& Cart(int32_t iNumber = 1, TCartwallItemOptions iOptions = {}, bool iWaitForLoad = true) {
    auto cart = std::make_unique<TCart>();
    TRef<test::TSourceItem> item = SourceItem("Cart " + std::to_string(iNumber));
    item->SetDuration(10);
    TCart* out = cart.get();
    item->Builder = [this, out](test::TSourceItem& iItem, const TRef<IPlaybackDevice>& iDevice) {
      auto source = MakeRef<TMovableSource>(Data(), iItem.AsItem(), test::IDOf(iDevice));
      out->Sources.push_back(source);
      return TRef<IAudioSource>(source.Get());
    };
    return Add(std::move(cart), item->AsItem(), iNumber, iOptions, iWaitForLoad);
  }
  TCart& Add(std::unique_ptr<TCart> iCart, const TRef<IPlaylistItem>& iItem, int32_t iNumber,
             TCartwallItemOptions iOptions, bool iWaitForLoad) {
    iCart->Cart = iItem ? MakeRef<TAudioCartwallItem>(Data(), iItem) : MakeRef<TAudioCartwallItem>(Data());
    iCart->Cart->SetIndex(iNumber);
    iCart->Cart->SetOptions(iOptions);
    iCart->Player = MakeRef<TCartPlayerControl>(Data(), TRef<IAudioCartwallItem>(iCart->Cart.Get()), Lock,
                                                static_cast<ICartwallPageControl*>(Page.Get()));
    Controls.Observe(*iCart->Player);
    if (iWaitForLoad) WaitLoaded(*iCart->Player);
    Carts.push_back(std::move(iCart));
    return *Carts.back();
  }
  static void WaitLoaded(TCartPlayerControl& iPlayer) {
    ASSERT_TRUE(test::WaitFor([&] { return iPlayer.GetState() != psLoading; })) << "the load never ended";
  }
  // The trigger conditions posted since the last call, as keys ("OnStart", ...).
  std::vector<std::string> Triggers() {
    std::vector<std::string> keys;
    for (const std::string& line : TakeControls()) {
      if (!line.starts_with("CARTPLAYER_TRIGGERS ")) continue;
      keys.push_back(TEnum<TCartwallTriggerCondition>::ToKey(
          TEnum<TCartwallTriggerCondition>::FromOrd(std::stoi(line.substr(line.rfind(' ') + 1)))));
    }
    return keys;
  }
  void SetMode(TCartwallOnAirMode iMode) {
    Cartwall->SetOnAirMode(iMode);
    SettleAll();
  }
};

std::string StateKey(TPlayerState iState) { return TEnum<TPlayerState>::ToKey(iState); }

TEST_F(CartPlayer, EachCommandWordActsByTheStateItFinds) {
  // Per word, what it leaves from Stopped, Playing, Fading and Paused, with the triggers it posts:
  // "+" OnStart, "-" OnStop.
  struct Row {
    const char* Word;
    std::array<const char*, 4> Results;
  };
  const Row rows[] = {
      {"CLICK", {"Playing+", "Stopped-", "Stopped-", "Playing+"}},
      {"START", {"Playing+", "Playing", "Fading", "Playing+"}},
      {"PAUSE", {"Stopped", "Paused-", "Paused-", "Paused"}},
      {"STOP", {"Stopped", "Stopped-", "Stopped-", "Stopped-"}},
      {"FADEOUT", {"Stopped", "Fading", "Fading", "Paused"}},
      {"START/PAUSE", {"Playing+", "Paused-", "Paused-", "Playing+"}},
      {"PAUSE/STOP", {"Stopped", "Paused-", "Paused-", "Stopped-"}},
      {"START/PAUSE/STOP", {"Playing+", "Paused-", "Paused-", "Stopped-"}},
      {"START/STOP", {"Playing+", "Stopped-", "Stopped-", "Playing+"}},
      {"START/FADEOUT", {"Playing+", "Fading", "Fading", "Playing+"}},
      {"RESET", {"Stopped", "Playing", "Fading", "Stopped-"}},
      {"CLOSE", {"Stopped", "Playing", "Fading", "Paused"}},
      {"start", {"Stopped", "Playing", "Fading", "Paused"}},
      {"STOP ", {"Stopped", "Playing", "Fading", "Paused"}},
  };
  const TPlayerState from[] = {psStopped, psPlaying, psFading, psPaused};
  for (const Row& row : rows) {
    for (int s = 0; s < 4; ++s) {
      SCOPED_TRACE(std::string(row.Word) + " from " + StateKey(from[s]));
      TCart& cart = Cart();
      ASSERT_EQ(cart.Player->GetState(), psStopped);
      if (from[s] != psStopped) cart.Player->Play();
      if (from[s] == psFading) cart.Player->FadeOut();
      if (from[s] == psPaused) cart.Player->Pause();
      ASSERT_EQ(cart.Player->GetState(), from[s]);
      Triggers();

      cart.Player->ExecuteCommand(row.Word);
      std::string result = StateKey(cart.Player->GetState());
      for (const std::string& trigger : Triggers()) result += trigger == "OnStart" ? "+" : "-";
      EXPECT_EQ(result, row.Results[s]);
      Carts.clear();
    }
  }
}

TEST_F(CartPlayer, ClicksWhileLoadingLoopsAndFadeOnStop) {
  // A click on a loading cart does nothing; once loaded the same click starts it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto blocked = std::make_unique<TCart>();
  TCart* out = blocked.get();
  TRef<test::TSourceItem> item = SourceItem("Slow");
  item->Builder = [&, out, released](test::TSourceItem& iItem, const TRef<IPlaybackDevice>& iDevice) {
    released.wait();
    auto source = MakeRef<TMovableSource>(Data(), iItem.AsItem(), test::IDOf(iDevice));
    out->Sources.push_back(source);
    return TRef<IAudioSource>(source.Get());
  };
  TCart& slow = Add(std::move(blocked), item->AsItem(), 1, {}, false);
  EXPECT_EQ(slow.Player->GetState(), psLoading);
  slow.Player->Click();
  EXPECT_EQ(slow.Player->GetState(), psLoading);
  release.set_value();
  WaitLoaded(*slow.Player);
  EXPECT_EQ(slow.Player->GetState(), psStopped);
  slow.Player->Click();
  EXPECT_EQ(slow.Player->GetState(), psPlaying);
  EXPECT_EQ(slow.OnAir()->Starts, 1);

  // Loop with exit on click: the first click lets it play to its end, the second stops at once.
  TCart& loop = Cart(2, {cioLoop, cioExitLoop});
  loop.Player->Click();
  EXPECT_TRUE(loop.Player->GetCurrentSourceControl()->GetOptions().Contains(scoLoop));
  loop.Player->Click();
  EXPECT_EQ(loop.Player->GetState(), psPlaying);
  EXPECT_FALSE(loop.Player->GetCurrentSourceControl()->GetOptions().Contains(scoLoop));
  loop.OnAir()->EndOfFile();
  SettleAll();
  EXPECT_EQ(loop.Player->GetState(), psStopped);
  loop.Player->Click();
  loop.Player->Click();
  loop.Player->Click();
  EXPECT_EQ(loop.Player->GetState(), psStopped);
  // The same with fading on stop: the second click fades.
  TCart& loopFade = Cart(3, {cioLoop, cioExitLoop, cioFadeOnStopCommand});
  loopFade.Player->Click();
  loopFade.Player->Click();
  loopFade.Player->Click();
  EXPECT_EQ(loopFade.Player->GetState(), psFading);

  // Fade on stop: "STOP" fades, Stop stops.
  TCart& fade = Cart(4, {cioFadeOnStopCommand});
  fade.Player->Play();
  fade.Player->ExecuteCommand("STOP");
  EXPECT_EQ(fade.Player->GetState(), psFading);
  EXPECT_EQ(fade.OnAir()->Fades.size(), 1u);
  fade.Player->Play();
  fade.Player->Stop();
  EXPECT_EQ(fade.Player->GetState(), psStopped);
  EXPECT_EQ(fade.OnAir()->Stops, 1);
}

TEST_F(CartPlayer, TheOnAirModeChoosesTheOutputAndAChangeStopsEveryCart) {
  // OFF AIR: nothing starts, but a cart started ON AIR still stops.
  TCart& onAir = Cart(1);
  onAir.Player->Play();
  Cartwall->BeginUpdate();  // the mode's notice, which stops every cart, waits for the update's end
  Cartwall->SetOnAirMode(oamOffAir);
  onAir.Player->ExecuteCommand("START");
  EXPECT_EQ(onAir.Player->GetState(), psPlaying);
  onAir.Player->ExecuteCommand("STOP");
  EXPECT_EQ(onAir.Player->GetState(), psStopped);
  Cartwall->EndUpdate();
  SettleAll();
  EXPECT_THAT(Triggers(), ElementsAre("OnStart", "OnStop"));
  onAir.Player->ExecuteCommand("START");
  EXPECT_EQ(onAir.Player->GetState(), psStopped);
  SetMode(oamOnAir);

  // ON AIR -> PFL: playing, fading and paused carts stop with one OnStop each; stopped carts post nothing.
  TCart& playing = Cart(2);
  TCart& fading = Cart(3);
  TCart& paused = Cart(4);
  TCart& stopped = Cart(0);
  playing.Player->Play();
  fading.Player->Play();
  fading.Player->FadeOut();
  paused.Player->Play();
  paused.Player->Pause();
  Triggers();
  SetMode(oamPFL);
  for (TCart* cart : {&playing, &fading, &paused, &stopped}) EXPECT_EQ(cart->Player->GetState(), psStopped);
  EXPECT_THAT(Triggers(), ElementsAre("OnStop", "OnStop", "OnStop"));

  // In PFL a click plays the PFL source on the PFL output.
  stopped.Player->Click();
  EXPECT_EQ(stopped.Player->GetState(), psPlaying);
  EXPECT_EQ(stopped.PFL()->Starts, 1);
  EXPECT_EQ(stopped.OnAir()->Starts, 0);
  EXPECT_EQ(stopped.PFL()->Device, "B");
  EXPECT_EQ(stopped.OnAir()->Device, "A");
  EXPECT_EQ(stopped.Player->GetCurrentSourceControl()->GetSource().Get(),
            static_cast<IAudioSource*>(stopped.PFL().Get()));
}

TEST_F(CartPlayer, SourceMessagesWhilePlayingOrFading) {
  TCart& cart = Cart(1);
  // A start-next marker of a stopped cart posts nothing.
  cart.OnAir()->Reach(ptStartNext);
  SettleAll();
  EXPECT_THAT(Triggers(), ElementsAre());
  cart.Player->Play();
  cart.OnAir()->Reach(ptStartNext);
  SettleAll();
  cart.Player->FadeOut();
  cart.OnAir()->Reach(ptStartNext);
  SettleAll();
  EXPECT_THAT(Triggers(), ElementsAre("OnStart", "OnStartNext", "OnStartNext"));
  cart.Player->Pause();
  cart.OnAir()->Reach(ptStartNext);
  SettleAll();
  EXPECT_THAT(Triggers(), ElementsAre("OnStop"));

  // A fade the source begins by itself, then the end of its sound.
  cart.Player->Stop();
  TRef<ISourceControl> control = cart.Player->GetCurrentSourceControl();
  control->SetOptions(control->GetOptions().Include(scoAutoFadeOut));
  cart.Player->Play();
  Triggers();
  cart.OnAir()->Reach(ptFadeOut);
  SettleAll();
  EXPECT_EQ(cart.Player->GetState(), psFading);
  cart.OnAir()->EndOfFade();
  SettleAll();
  EXPECT_EQ(cart.Player->GetState(), psStopped);
  EXPECT_THAT(Triggers(), ElementsAre("OnStop"));
  // The sound's end while playing stops the cart as well, and it starts again from the top.
  cart.Player->Play();
  cart.OnAir()->EndOfFile();
  SettleAll();
  EXPECT_EQ(cart.Player->GetState(), psStopped);
  EXPECT_THAT(Triggers(), ElementsAre("OnStart", "OnStop"));
  EXPECT_EQ(control->GetState(), scsStopped);
}

TEST_F(CartPlayer, RenumberingAndAssignmentMoveTheSourcesWhenTheDevicesDiffer) {
  test::TLogCapture log;
  const auto warnings = [&] {
    std::vector<std::string> lines;
    for (const auto& [category, text] : log.Entries())
      if (category == lcWarning && text.starts_with("Unable")) lines.push_back(text);
    return lines;
  };
  Assign("Cartwall_3_OnAir", "C");
  Assign("Cartwall_3_PFL", "D");
  SettleAll();
  TCart& cart = Cart(2);
  TCart& same = Cart(4);
  EXPECT_EQ(cart.OnAir()->Device, "A");
  EXPECT_EQ(cart.PFL()->Device, "B");
  cart.Player->Play();

  // 2 -> 3: other devices, both sources move, the cart plays on.
  cart.Cart->SetIndex(3);
  SettleAll();
  EXPECT_EQ(cart.OnAir()->Device, "C");
  EXPECT_EQ(cart.PFL()->Device, "D");
  EXPECT_EQ(cart.Player->GetState(), psPlaying);
  // 4 -> 1: the same devices, nothing moves (a move would now raise).
  same.OnAir()->MoveError = same.PFL()->MoveError = "would move";
  same.Cart->SetIndex(1);
  SettleAll();
  EXPECT_EQ(same.OnAir()->Device, "A");
  EXPECT_THAT(warnings(), ElementsAre());

  // A refused move and a raising one are logged, and the next check tries again.
  cart.OnAir()->CanMove = false;
  cart.PFL()->MoveError = "busy";
  InUpdate(*Devices, [&] {
    Assign("Cartwall_3_OnAir", "A");
    Assign("Cartwall_3_PFL", "B");
  });
  SettleAll();
  EXPECT_THAT(warnings(), ElementsAre("Unable to change cart player device, devices are not compatible",
                                      "Unable to change cart player device: busy"));
  EXPECT_EQ(cart.OnAir()->Device, "C");
  EXPECT_EQ(cart.PFL()->Device, "D");
  cart.OnAir()->CanMove = true;
  cart.PFL()->MoveError.clear();
  Devices->UpdateDevices();  // an unchanged assignment, checked again
  Assign("Cartwall_4_OnAir", "D");
  SettleAll();
  EXPECT_EQ(cart.OnAir()->Device, "A");
  EXPECT_EQ(cart.PFL()->Device, "B");
  EXPECT_EQ(warnings().size(), 2u);
}

// Files on two outputs over the silent output's mixer, "NA:OnAir" and "NA:PFL", whose clock the test moves.
struct CartPlayerOnTheSilentOutput : CartPlayer {
  std::atomic<int64_t> NowNs{0};
  TRef<TBassNoAudioMixer> Silent =
      MakeRef<TBassNoAudioMixer>(Data(), 500, [this] { return std::chrono::nanoseconds(NowNs.load()); });
  TRef<TBassMixerPlaybackDevice> OnAirOutput = Output("NA:OnAir");
  TRef<TBassMixerPlaybackDevice> PFLOutput = Output("NA:PFL");

  CartPlayerOnTheSilentOutput() {
    Assign("Cartwall_OnAir", "NA:OnAir");
    Assign("Cartwall_PFL", "NA:PFL");
  }
  TRef<TBassMixerPlaybackDevice> Output(const std::string& iID) {
    auto device = MakeRef<TBassMixerPlaybackDevice>(
        Data(), TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(Silent.Get()),
                                      .ChannelOffset = 0,
                                      .ChannelCount = 2,
                                      .RegionCount = 1,
                                      .DeviceClass = "NA",
                                      .ID = iID,
                                      .DisplayName = iID,
                                      .Summary = "",
                                      .SourceBufferMs = 0});
    Instance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(device.Get())));
    return device;
  }
  TCart& FileCart(int32_t iNumber, const std::string& iPath) {
    TRef<test::TSourceItem> item = SourceItem("Jingle");
    item->Builder = [iPath](test::TSourceItem& iItem, const TRef<IPlaybackDevice>& iDevice) {
      if (!iDevice) throw EMessage("no device");
      return iDevice->BuildFileSource(iItem.AsItem(), iPath);
    };
    return Add(std::make_unique<TCart>(), item->AsItem(), iNumber, {}, true);
  }
  // Moves the clock by iMs and lets the output pull what is due.
  void Advance(int iMs) {
    NowNs += int64_t(iMs) * 1000000;
    Silent->Pass();
    SettleAll();
  }
  static float Level(const TRef<ILevelInfo>& iMeter) {
    TLevelArray levels;
    return iMeter->GetLevels(levels) && !levels.empty() ? levels[0] : -1.0f;
  }
};

TEST_F(CartPlayerOnTheSilentOutput, InPFLTheCartSoundsOnThePFLOutputUntilItsEnd) {
  test::WriteConstantWav(Root / "half.wav", 0.5, 0.5f);
  TCart& cart = FileCart(1, (Root / "half.wav").string());
  ASSERT_EQ(cart.Player->GetState(), psStopped) << cart.Player->GetErrorMessage();
  SetMode(oamPFL);
  cart.Player->Click();
  // Both outputs hold a source of the cart; only the PFL one sounds.
  TRef<ILevelInfo> pflMeter = PFLOutput->GetLevelInfo(0), onAirMeter = OnAirOutput->GetLevelInfo(0);
  ASSERT_TRUE(pflMeter && onAirMeter);
  Advance(100);
  EXPECT_FLOAT_EQ(Level(pflMeter), 0.5f);
  EXPECT_FLOAT_EQ(Level(onAirMeter), 0.0f);
  EXPECT_THAT(Triggers(), ElementsAre("OnStart"));
  for (int i = 0; i < 20 && cart.Player->GetState() == psPlaying; ++i) Advance(100);
  EXPECT_EQ(cart.Player->GetState(), psStopped);
  EXPECT_THAT(Triggers(), ElementsAre("OnStop"));
  // Ready again from the top.
  cart.Player->Click();
  EXPECT_EQ(cart.Player->GetState(), psPlaying);
}

TEST_F(CartPlayerOnTheSilentOutput, AFailedLoadEndsInErrorWithItsMessageAndOneWarning) {
  test::TLogCapture log;
  TCart& none = Add(std::make_unique<TCart>(), nullptr, 1, {}, true);
  EXPECT_EQ(none.Player->GetState(), psError);
  EXPECT_EQ(none.Player->GetErrorMessage(), "The cart has no playlist item");
  TCart& missing = FileCart(3, (Root / "missing.wav").string());
  EXPECT_EQ(missing.Player->GetState(), psError);
  EXPECT_FALSE(missing.Player->GetErrorMessage().empty());
  EXPECT_FALSE(missing.Player->GetCurrentSourceControl());
  EXPECT_EQ(OnAirOutput->GetUseCount(), 0);
  // It stays there: commands and renumbering leave it alone.
  missing.Player->Click();
  missing.Cart->SetIndex(4);
  SettleAll();
  EXPECT_EQ(missing.Player->GetState(), psError);

  std::vector<std::string> warnings;
  for (const auto& [category, text] : log.Entries())
    if (category == lcWarning && text.starts_with("Cart ")) warnings.push_back(text);
  EXPECT_THAT(warnings, ElementsAre("Cart 1 (?) could not be loaded: The cart has no playlist item",
                                    "Cart 3 (Jingle) could not be loaded: " + missing.Player->GetErrorMessage()));
}

TEST_F(CartPlayer, LoadsShareAFewWorkersAndAPlayerGoingAwayWaitsForItsOwn) {
  TCartLoadPool& pool = TCartLoadPool::Shared();
  ASSERT_TRUE(test::WaitFor([&] { return pool.GetThreadCount() == 0; }));
  pool.ResetPeak();
  std::atomic<int> running{0}, most{0};
  std::vector<TRef<test::TSourceItem>> items;
  for (int i = 0; i < 48; ++i) {
    TRef<test::TSourceItem> item = SourceItem("Cart");
    item->Builder = [&](test::TSourceItem& iItem, const TRef<IPlaybackDevice>&) {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(2ms);
      --running;
      return TRef<IAudioSource>(MakeRef<test::TFakeCueSource>(Data(), iItem.AsItem(), 10).Get());
    };
    items.push_back(item);
    Add(std::make_unique<TCart>(), item->AsItem(), i % 4, {}, false);
  }
  for (auto& cart : Carts) WaitLoaded(*cart->Player);
  for (auto& cart : Carts) EXPECT_EQ(cart->Player->GetState(), psStopped);
  EXPECT_LE(most.load(), pool.GetMaxThreads());
  EXPECT_LE(pool.GetPeakThreads(), pool.GetMaxThreads());
  Carts.clear();

  // Destroying a player during its load waits for the load; the sources it built go with it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> built{0};
  std::atomic<bool> entered{false};
  TRef<test::TSourceItem> slow = SourceItem("Slow");
  slow->Builder = [&, released](test::TSourceItem& iItem, const TRef<IPlaybackDevice>&) {
    entered = true;
    released.wait();
    ++built;
    return TRef<IAudioSource>(MakeRef<test::TFakeCueSource>(Data(), iItem.AsItem(), 10).Get());
  };
  Add(std::make_unique<TCart>(), slow->AsItem(), 1, {}, false);
  TRef<TCartPlayerControl> player = Carts.back()->Player;
  Carts.clear();
  ASSERT_TRUE(test::WaitFor([&] { return entered.load(); }));
  std::atomic<bool> gone{false};
  std::thread destroyer([&] {
    player = nullptr;
    gone = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(gone.load());
  release.set_value();
  destroyer.join();
  EXPECT_EQ(built.load(), 2);
}

}  // namespace
}  // namespace tarvok
