// Tests of the player: its transition table with the notifications of every row, the STOP and
// START reports, threaded opening (also overtaken by a close and a new open), taking over a
// prebuffered control, IsActive, the settings its source control gets, moving to another output,
// and its errors. Items are sox files on mix devices of offline outputs.
#include "engine/player_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "sound/device_fixtures.h"
#include "sound/mixing_outputs.h"
#include "source_control_fixtures.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::Frames;
using test::TFakeCueSource;
using test::TSourceItem;

// A player of the tests: its nodes are "Player0_<index>" and "..._PFL", and its commands are passed
// through as they come.
class TTestPlayer : public TPlayerControl {
 public:
  // The command id counts from 1, so the player with index 0 is "PLAYER 1-1".
  TTestPlayer(const TRef<IInstanceData>& iInstance, int32_t iIndex) : TPlayerControl(iInstance, iIndex) {
    fCommandID = "PLAYER 1-" + std::to_string(iIndex + 1);
  }
  int32_t GetPlaybackControlIndex() override { return 0; }
  // Sets the flag directly inside an update, so a test can have PFL on without a PFL source or
  // output.
  void SetPFLForTest(bool iValue) {
    InUpdate(*this, [&] { fPFL = iValue; });
  }

 protected:
  // The tests assign outputs by this id, for example "Player0_0" for the player with index 0, so
  // the two spellings must stay the same.
  std::string DoGetDeviceConfigID() override { return "Player0_" + std::to_string(fIndex); }
  // The PFL node refers to the main node by its id and extends its path, so the main node is added
  // first.
  void RegisterDeviceNodes() override {
    TRef<IAudioDeviceConfig> config = Supports<ITarvokInstance>(fInstance)->GetDeviceConfig();
    const std::string id = DoGetDeviceConfigID();
    config->AddNode(TAudioDeviceType::adtPlayback, id, "", "Playlist 1\\" + id, IPlaybackDevice::IID, true);
    config->AddNode(TAudioDeviceType::adtPlayback, id + "_PFL", id, "Playlist 1\\" + id + "\\PFL",
                    IPlaybackDevice::IID, true);
  }
};

// The members build on each other in this order: the world's data, an output of four channels,
// then two devices on it. The first device starts at channel 0 and the second at channel 2, so a
// rendering shows which of them a sound went to.
struct Players : ::testing::Test {
  test::TControlWorld World;
  TRef<test::TOfflineOutput> Output = MakeRef<test::TOfflineOutput>(World.Data(), 4);
  TRef<TBassMixerPlaybackDevice> First = Device(0), Second = Device(2);

  // The devices have to be in the instance's list before UpdateDevices runs, and both before a
  // test makes its player, so that the player's nodes find an output.
  Players() {
    World.Instance->SetOptions(0);
    World.Instance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(First.Get())));
    World.Instance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(Second.Get())));
    World.Instance->GetDeviceConfig()->UpdateDevices();
  }
  // Runs before the members are destroyed, so the instance's list lets go of the devices while the
  // output and the world still exist.
  ~Players() override { World.Instance->GetPlaybackDevices()->Clear(); }

  TRef<TBassMixerPlaybackDevice> Device(int iOffset) { return test::MakeTestMixDevice(World.Data(), Output, iOffset); }
  // Without a command handler the player ignores its commands, so each test player gets the one
  // that passes them through. Observing it puts its notifications into what Take returns.
  TOwned<TTestPlayer> Player(int iIndex = 0) {
    TOwned<TTestPlayer> player = MakeOwned<TTestPlayer>(World.Data(), iIndex);
    player->SetPlayerCommandHandler(test::PassPlayerCommands);
    World.Controls.Observe(*player);
    return player;
  }
  TRef<TSourceItem> FileItem(const std::string& iSoxFile,
                             std::initializer_list<std::pair<TCuePositionType, TTimeValue>> iCues = {}) {
    TRef<TSourceItem> item = World.SourceItem();
    for (const auto& [type, position] : iCues) item->SetCuePosition(type, position);
    const std::string path = test::SoxPath(iSoxFile);
    // The path is captured by value because the builder runs long after this function has
    // returned, possibly on a loading thread.
    item->Builder = [path](TSourceItem& iItem, const TRef<IPlaybackDevice>& iDevice) {
      return iDevice->BuildFileSource(iItem.AsItem(), path);
    };
    return item;
  }
  // The notifications of the players and controls so far, without the CHANGE ones.
  std::vector<std::string> Take() { return World.TakeControls(); }
};

// The summed magnitude of one channel of a 4-channel rendering.
double Energy(const std::vector<float>& iOut, int iChannel) {
  double sum = 0;
  // The samples are interleaved, so channel 2 is found at 2, 6, 10 and so on. Magnitudes are
  // summed because the positive and negative halves of a wave would cancel out; a silent channel
  // gives exactly 0.
  for (size_t i = size_t(iChannel); i < iOut.size(); i += 4) sum += std::fabs(iOut[i]);
  return sum;
}

// The states appear as their enum numbers, so the expected text follows the enum if its order
// changes.
std::string StateChange(TPlayerState iOld, TPlayerState iNew) {
  return "PLAYERCONTROL_STATECHANGE 0 0 0 " + std::to_string(int(iOld)) + " " + std::to_string(int(iNew));
}

// Arrange brings a new player to the From state and Act does the one step under test. The row
// holds if the step reports exactly that change of state, whatever else it reports.
TEST_F(Players, EveryRowOfTheTransitionTable) {
  struct Row {
    const char* Name;
    std::function<void(Players&, TTestPlayer&, TRef<TSourceItem>&)> Arrange, Act;
    TPlayerState From, To;
  };
  // With false as the second argument the source is built within the call, so the player has left
  // psEmpty when it returns.
  auto open = [](Players&, TTestPlayer& p, TRef<TSourceItem>& i) { p.DoOpen(i->AsItem(), false, nullptr); };
  auto play = [open](Players& t, TTestPlayer& p, TRef<TSourceItem>& i) {
    open(t, p, i);
    p.Start();
  };
  auto none = [](Players&, TTestPlayer&, TRef<TSourceItem>&) {};
  // Opens an item of its own that has no builder, which fails. The row's item stays untouched, so
  // the row that opens after an error can still load it.
  auto failedOpen = [](Players&, TTestPlayer& p, TRef<TSourceItem>&) {
    TRef<TSourceItem> broken = MakeRef<TSourceItem>(p.Instance());
    p.DoOpen(broken->AsItem(), false, nullptr);
  };
  // Rendering 3.2 s carries short.wav past its end, and settling afterwards lets the player
  // process the end and reach psEOF.
  auto toEnd = [play](Players& t, TTestPlayer& p, TRef<TSourceItem>& i) {
    play(t, p, i);
    t.Output->Render(3.2);
    t.World.SettleAll();
  };
  auto asyncOpen = [](Players&, TTestPlayer& p, TRef<TSourceItem>& i) { p.DoOpen(i->AsItem(), true, nullptr); };
  const Row rows[] = {
      {"open", none, open, psEmpty, psLoaded},
      {"open after an error", failedOpen, open, psError, psLoaded},
      {"open on a thread", none, asyncOpen, psEmpty, psLoading},
      {"a failing open", none, failedOpen, psEmpty, psError},
      {"start", open, [](Players&, TTestPlayer& p, TRef<TSourceItem>&) { p.Start(); }, psLoaded, psPlaying},
      {"fade by hand", play, [](Players&, TTestPlayer& p, TRef<TSourceItem>&) { p.FadeOut(); }, psPlaying, psFading},
      {"pause", play, [](Players&, TTestPlayer& p, TRef<TSourceItem>&) { p.Pause(); }, psPlaying, psPaused},
      {"resume", [play](Players& t, TTestPlayer& p, TRef<TSourceItem>& i) { play(t, p, i); p.Pause(); },
       [](Players&, TTestPlayer& p, TRef<TSourceItem>&) { p.Start(); }, psPaused, psPlaying},
      {"pause while fading", [play](Players& t, TTestPlayer& p, TRef<TSourceItem>& i) { play(t, p, i); p.FadeOut(); },
       [](Players&, TTestPlayer& p, TRef<TSourceItem>&) { p.Pause(); }, psFading, psPaused},
      {"the end", play, [](Players& t, TTestPlayer&, TRef<TSourceItem>&) { t.Output->Render(3.2); t.World.SettleAll(); },
       psPlaying, psEOF},
      {"stop", play, [](Players&, TTestPlayer& p, TRef<TSourceItem>&) { p.Stop(); }, psPlaying, psStopped},
      {"stop at the end", toEnd, [](Players&, TTestPlayer& p, TRef<TSourceItem>&) { p.Stop(); }, psEOF, psStopped},
      {"reset at the end", toEnd, [](Players&, TTestPlayer& p, TRef<TSourceItem>&) { p.Reset(); }, psEOF, psLoaded},
      {"reset when stopped", [play](Players& t, TTestPlayer& p, TRef<TSourceItem>& i) { play(t, p, i); p.Stop(); },
       [](Players&, TTestPlayer& p, TRef<TSourceItem>&) { p.Reset(); }, psStopped, psLoaded},
      {"close", play, [](Players&, TTestPlayer& p, TRef<TSourceItem>&) { p.Close(); }, psPlaying, psEmpty},
  };
  // Player and item are made anew for every row, so no state carries over from one row to the
  // next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TOwned<TTestPlayer> player = Player();
    TRef<TSourceItem> item = FileItem("short.wav");
    row.Arrange(*this, *player, item);
    World.SettleAll();
    // An assertion rather than an expectation: from a wrong starting state the step would prove
    // nothing, so the whole test ends here.
    ASSERT_EQ(player->GetState(), row.From);
    // Drops the notifications of the arranging steps. Otherwise a change made on the way to the
    // From state could be taken for the one under test.
    Take();
    row.Act(*this, *player, item);
    std::vector<std::string> lines = Take();
    // psLoading passes by itself, and the build may be ready before the state could be read. This
    // row is therefore judged by its reported changes and not by GetState.
    if (row.To == psLoading) {
      // The build ready row follows on its own.
      test::WaitFor([&] {
        World.SettleAll();
        return player->GetState() == psLoaded;
      });
      // The change to psLoaded may have been reported before or after the first Take, so both
      // batches are joined before looking for it.
      std::vector<std::string> more = Take();
      lines.insert(lines.end(), more.begin(), more.end());
      EXPECT_THAT(lines, testing::Contains(StateChange(psLoading, psLoaded)));
    } else {
      EXPECT_EQ(player->GetState(), row.To);
    }
    EXPECT_THAT(lines, testing::Contains(StateChange(row.From, row.To)));
  }
}

TEST_F(Players, StopReportsOnceWithThePlayedTime) {
  TOwned<TTestPlayer> player = Player();
  TRef<TSourceItem> item = FileItem("short.wav");
  player->DoOpen(item->AsItem(), false, nullptr);
  // Puts the played time on the test's counter instead of the real clock. It comes after DoOpen
  // because the control exists only from then on, and the control keeps the counter through Stop
  // and Reset.
  dynamic_cast<TBaseSourceControl*>(player->GetOnAirSourceControl().Get())->SetTickSource([this] { return World.Ticks.load(); });
  auto only = [](std::vector<std::string> iLines) {
    std::erase_if(iLines, [](const std::string& s) {
      return !s.starts_with("PLAYERCONTROL_START") && !s.starts_with("PLAYERCONTROL_STOP");
    });
    return iLines;
  };
  player->Start();
  // The counter is in milliseconds and stood at 1000 when the player started, so a pause at 2500
  // reports 1.5 seconds.
  World.Ticks = 2500;
  player->Pause();
  EXPECT_THAT(only(Take()), ElementsAre("PLAYERCONTROL_START 0 0 0 <item>", "PLAYERCONTROL_STOP 0 0 0 1.5 <item>"));
  EXPECT_FALSE(player->Pause()) << "not from psPaused";
  player->Stop();  // paused: no second report
  EXPECT_THAT(only(Take()), IsEmpty());
  // Leads from psStopped back to psLoaded, from where a new start gives a new pair of reports.
  player->Reset();
  World.Ticks = 3000;
  EXPECT_TRUE(player->Start());
  EXPECT_FALSE(player->Start());
  // Moved before rendering, because the end is reached inside Render and the report reads the
  // counter at that moment. From 3000 to 6000 gives 3 seconds, although 3.2 s are rendered.
  World.Ticks = 6000;
  Output->Render(3.2);
  EXPECT_THAT(only(Take()), ElementsAre("PLAYERCONTROL_START 0 0 0 <item>", "PLAYERCONTROL_STOP 0 0 0 3 <item>"));
  EXPECT_EQ(player->GetState(), psEOF);
  player->Stop();  // at EOF: no second report
  EXPECT_THAT(only(Take()), IsEmpty());
}

TEST_F(Players, AThreadedOpenLoadsOnlyTheNewestItem) {
  TOwned<TTestPlayer> player = Player();
  // Every source control on the device adds one use to this count, which is how the test later
  // tells whether a discarded control was really released.
  const int base = First->GetUseCount();  // the player's lockers
  // Atomic because the loading thread sets it while the test polls it.
  std::atomic<bool> slowBuilt{false};
  // The first build waits until the test lets it go.
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  TRef<TSourceItem> slow = FileItem("short.wav");
  slow->SetTitle("Slow");
  auto inner = slow->Builder;
  // The builder refers to locals of this test from another thread. They must outlive the build,
  // and the test waits for slowBuilt before it goes on.
  slow->Builder = [&, inner](TSourceItem& iItem, const TRef<IPlaybackDevice>& iDevice) {
    std::unique_lock guard(lock);
    // The predicate is checked before waiting, so a release given before the build gets here is
    // not missed.
    changed.wait(guard, [&] { return release; });
    TRef<IAudioSource> source = inner(iItem, iDevice);
    slowBuilt = true;
    return source;
  };
  player->DoOpen(slow->AsItem(), true, nullptr);
  EXPECT_EQ(player->GetState(), psLoading);
  player->Close();  // as the insert rule does while loading
  TRef<TSourceItem> fast = FileItem("tone.wav");
  fast->SetTitle("Fast");
  // The first build is still held back, which gives the newer item the chance to load before it.
  player->DoOpen(fast->AsItem(), true, nullptr);
  test::WaitFor([&] {
    World.SettleAll();
    return player->GetState() == psLoaded;
  });
  {
    std::lock_guard guard(lock);
    // Set under the mutex so that the waiting build cannot check the old value and then miss the
    // notification.
    release = true;
  }
  changed.notify_all();
  EXPECT_TRUE(test::WaitFor([&] {
    World.SettleAll();
    // The count alone would not do: it is already base + 1 with only the newer item loaded.
    // Together with slowBuilt it means that the late build has finished and its control is gone
    // again.
    return slowBuilt.load() && First->GetUseCount() == base + 1;
  })) << "the stale build's control is released";
  EXPECT_EQ(player->GetState(), psLoaded);
  // Both the player's item and the item of its control must be the newer one, so the late result
  // has replaced neither.
  EXPECT_EQ(player->GetItem().Get(), fast->AsItem().Get());
  EXPECT_EQ(player->GetOnAirSourceControl()->GetItem().Get(), fast->AsItem().Get());

  // A build that finishes after a close is dropped.
  player->Close();
  player->DoOpen(fast->AsItem(), true, nullptr);
  player->Close();
  World.SettleAll();
  test::WaitFor([&] {
    World.SettleAll();
    return First->GetUseCount() == base;
  });
  EXPECT_EQ(player->GetState(), psEmpty);

  // A build that raises gives psError with its text.
  TRef<TSourceItem> broken = World.SourceItem();
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit a builder that returns a source.
  broken->Builder = [](TSourceItem&, const TRef<IPlaybackDevice>&) -> TRef<IAudioSource> {
    throw EMessage("Cannot decode x.mp3");
  };
  // The error is raised on the loading thread, so it cannot reach this caller as an exception; it
  // arrives as a state and a message.
  player->DoOpen(broken->AsItem(), true, nullptr);
  test::WaitFor([&] {
    World.SettleAll();
    return player->GetState() == psError;
  });
  EXPECT_EQ(player->GetErrorMessage(), "Cannot decode x.mp3");
}

TEST_F(Players, APrebufferedControlIsTakenOverOrBuiltAgain) {
  TOwned<TTestPlayer> player = Player();
  // The player now belongs to the second output while the control below is built on the first, so
  // taking it over requires a move.
  World.Instance->GetDeviceConfig()->SetSingleAssignment(TAudioDeviceType::adtPlayback, "Player0_0", "TEST:2");
  World.SettleAll();
  // Counted after the assignment has settled, because the player's own uses move to the second
  // device with it.
  const int firstBase = First->GetUseCount(), secondBase = Second->GetUseCount();
  // Prebuffered on the first output and played a little: moved, rewound and kept.
  TRef<TSourceItem> item = FileItem("short.wav");
  TRef<TOnAirSourceControl> prebuffered = MakeSourceControl<TOnAirSourceControl>(
      World.Data(), item->AsItem(), TRef<IPlaybackDevice>(First.Get()), nullptr);
  // Stands for a control that has already played a little; taking it over has to bring it back to
  // 0.
  prebuffered->SetPosition(1.0);
  player->DoOpen(item->AsItem(), false, TRef<ISourceControl>(prebuffered.Get()));
  EXPECT_EQ(player->GetState(), psLoaded);
  // The same object is still in use, and the count of one build below confirms that it was moved
  // and not built again.
  EXPECT_EQ(player->GetOnAirSourceControl().Get(), static_cast<ISourceControl*>(prebuffered.Get()));
  EXPECT_EQ(prebuffered->GetPosition(), 0);
  EXPECT_EQ(item->Builds.load(), 1);
  // The base was taken before the control was prebuffered here, so being back at it means the move
  // left no use behind on the first device.
  EXPECT_EQ(First->GetUseCount(), firstBase);
  EXPECT_EQ(Second->GetUseCount(), secondBase + 1);
  player->Start();
  const std::vector<float> out = Output->Render(0.1);
  // Channel 0 belongs to the first device and channel 2 to the second, so the sound comes out only
  // where the player is assigned.
  EXPECT_EQ(Energy(out, 0), 0);
  EXPECT_GT(Energy(out, 2), 0);
  player->Close();

  // A source that cannot move: a fresh build.
  TRef<TFakeCueSource> fake;
  TRef<TSourceItem> other = World.FakeItem(20, fake);
  TRef<TOnAirSourceControl> unmovable = World.Control<TOnAirSourceControl>(other);
  // Replaced only after the unmovable control was built from the fake source. The second build
  // thus gives a real file source, and the item counts two builds.
  other->Builder = [inner = other->Builder, path = test::SoxPath("short.wav")](TSourceItem& iItem,
                                                                                const TRef<IPlaybackDevice>& iDevice) {
    return iDevice->BuildFileSource(iItem.AsItem(), path);
  };
  player->DoOpen(other->AsItem(), false, TRef<ISourceControl>(unmovable.Get()));
  EXPECT_EQ(player->GetState(), psLoaded);
  EXPECT_NE(player->GetOnAirSourceControl().Get(), static_cast<ISourceControl*>(unmovable.Get()));
  EXPECT_EQ(other->Builds.load(), 2);
}

TEST_F(Players, IsActiveUntilStartNextUnlessFadedByHand) {
  struct Case {
    const char* Name;
    bool StartNextPoint, FadeAtPoint, FadeByHand, PassStartNext;
    bool Expected;
  };
  // With a start-next point a player fading at its fade-out point stays active until that point is
  // passed. Without one it stops being active as soon as it fades, and fading by hand has the same
  // effect even when the point is still to come.
  const Case cases[] = {
      {"playing", true, false, false, false, true},
      {"playing after start-next", true, false, false, true, false},
      {"fading at the fade-out point, before start-next", true, true, false, false, true},
      {"fading at the fade-out point, after start-next", true, true, false, true, false},
      {"fading at the fade-out point without start-next", false, true, false, false, false},
      {"faded by hand", true, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TTestPlayer> player = Player();
    TRef<TFakeCueSource> source;
    // A start-next position of 0 stands for no such point. Otherwise it lies at 150, behind the
    // fade-out point at 140, so there is a stretch in which the player fades but is still active.
    TRef<TSourceItem> item = World.FakeItem(200, source, {{ptStartNext, c.StartNextPoint ? 150 : 0}, {ptFadeOut, 140}});
    // Needed for the rows that reach the fade-out point: they expect the player to go to psFading
    // by itself.
    player->SetAutoFadeOut(true);
    player->DoOpen(item->AsItem(), false, nullptr);
    player->Start();
    // The points are reached in the order of their positions, 140 before 150, as in real playing.
    if (c.FadeAtPoint) source->Reach(ptFadeOut);
    if (c.FadeByHand) player->FadeOut();
    if (c.PassStartNext) source->Reach(ptStartNext);
    World.SettleAll();
    EXPECT_EQ(player->GetState(), c.FadeAtPoint || c.FadeByHand ? psFading : psPlaying);
    EXPECT_EQ(player->IsActive(), c.Expected);
  }
}

TEST_F(Players, SettingsReachTheSourceControl) {
  struct Case {
    const char* Name;
    std::function<void(TTestPlayer&)> Set;
    std::function<bool(ISourceControl&)> Check;
  };
  const Case cases[] = {
      {"volume", [](TTestPlayer& p) { p.SetVolume(-6); }, [](ISourceControl& c) { return c.GetVolume() == -6; }},
      {"end warning", [](TTestPlayer& p) { p.SetEOFWarning(7); }, [](ISourceControl& c) { return c.GetEOFWarning() == 7; }},
      {"hook mode", [](TTestPlayer& p) { p.SetOptions(p.GetOptions() | TPlayerControlOptions{poHookMode}); },
       [](ISourceControl& c) { return c.GetOptions().Contains(scoHookMode); }},
      {"no logging", [](TTestPlayer& p) { p.SetOptions({}); },
       [](ISourceControl& c) { return !c.GetOptions().Contains(scoLogging); }},
      {"logging", [](TTestPlayer& p) { p.SetOptions({poLogging}); },
       [](ISourceControl& c) { return c.GetOptions().Contains(scoLogging); }},
      {"auto fade-out flag", [](TTestPlayer& p) { p.SetAutoFadeOut(true); },
       [](ISourceControl& c) { return c.GetOptions().Contains(scoAutoFadeOut); }},
      {"auto fade-out option", [](TTestPlayer& p) { p.SetOptions({poAutoFadeOut}); },
       [](ISourceControl& c) { return c.GetOptions().Contains(scoAutoFadeOut); }},
      {"loop", [](TTestPlayer& p) { p.SetOptions({poLoopAudio}); },
       [](ISourceControl& c) { return c.GetOptions().Contains(scoLoop); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both orders matter: a setting made before opening has to be kept by the player and handed to
    // the new control, one made afterwards has to reach the control already there.
    for (bool beforeOpen : {true, false}) {
      TOwned<TTestPlayer> player = Player();
      TRef<TFakeCueSource> source;
      if (beforeOpen) c.Set(*player);
      player->DoOpen(World.FakeItem(200, source)->AsItem(), false, nullptr);
      if (!beforeOpen) c.Set(*player);
      EXPECT_TRUE(c.Check(*player->GetOnAirSourceControl())) << (beforeOpen ? "before opening" : "after opening");
      // Setting the player's options, even to an empty set, must not wipe out an option the
      // control has apart from them.
      EXPECT_TRUE(player->GetOnAirSourceControl()->GetOptions().Contains(scoAutoCueOut)) << "kept";
    }
  }
  // Hook mode: in psLoaded the option, later the flag of the current play.
  TOwned<TTestPlayer> player = Player();
  TRef<TFakeCueSource> source;
  player->DoOpen(World.FakeItem(200, source)->AsItem(), false, nullptr);
  player->SetOptions({poHookMode});
  EXPECT_TRUE(player->GetHookMode());
  player->Start();
  // Changing the option during a play leaves that play as it is, so hook mode stays on here. It
  // goes off after Stop and Reset, when the player is back in psLoaded and follows the option
  // again.
  player->SetOptions({});
  EXPECT_TRUE(player->GetHookMode());
  EXPECT_TRUE(player->GetOnAirSourceControl()->GetOptions().Contains(scoHookMode));
  player->Stop();
  player->Reset();
  EXPECT_FALSE(player->GetHookMode());
}

TEST_F(Players, AssigningAnotherOutputMovesThePlayingSound) {
  TOwned<TTestPlayer> player = Player();
  player->DoOpen(FileItem("sweep.wav")->AsItem(), false, nullptr);
  player->Start();
  std::vector<float> out = Output->Render(0.5);
  EXPECT_GT(Energy(out, 0), 0);
  EXPECT_EQ(Energy(out, 2), 0);
  // Assigned while the sound is playing: it must go on from the same position on the other
  // channels, not start again.
  World.Instance->GetDeviceConfig()->SetSingleAssignment(TAudioDeviceType::adtPlayback, "Player0_0", "TEST:2");
  World.SettleAll();
  EXPECT_NEAR(player->GetPosition(), 0.5, 0.01);
  out = Output->Render(0.2);
  EXPECT_EQ(Energy(out, 0), 0);
  EXPECT_GT(Energy(out, 2), 0);
  // The 0.5 s played on the first output and the 0.2 s on the second add up, so the move neither
  // lost nor repeated any sound.
  EXPECT_NEAR(player->GetPosition(), 0.7, 0.01);
  EXPECT_EQ(First->GetUseCount(), 0) << "lockers and source moved";
}

TEST_F(Players, NotificationsOfItemAndSourceAndTheEndOfAPlayer) {
  TOwned<TTestPlayer> player = Player();
  TRef<TFakeCueSource> source;
  TRef<TSourceItem> item = World.FakeItem(200, source);
  // With a warning of 5 s and a length of 200 s the marker is expected at 195.
  player->SetEOFWarning(5);
  player->DoOpen(item->AsItem(), false, nullptr);
  EXPECT_THAT(Take(), testing::Contains("LEVELINFO_CHANGE"));
  player->Start();
  // Asserted because the next lines use the marker and would otherwise go through a null
  // reference.
  ASSERT_TRUE(source->WarningMarker());
  EXPECT_DOUBLE_EQ(source->WarningMarker()->GetPosition(), 195);
  // The fake source does not run, so the test reports the marker as reached itself.
  InUpdate(*source, [&] { source->CueDataItemReached(source->WarningMarker()); });
  item->SetTitle("Edited");
  std::vector<std::string> lines = Take();
  EXPECT_THAT(lines, testing::Contains("PLAYERCONTROL_EOFWARNING 0 0 0"));
  EXPECT_THAT(lines, testing::Contains("PLAYERCONTROL_ITEMCHANGE"));
  // Opening while PFL is on does nothing.
  player->Close();
  // Set after Close, so the player is empty and an ignored open is visible by its staying in
  // psEmpty.
  player->SetPFLForTest(true);
  player->DoOpen(item->AsItem(), false, nullptr);
  EXPECT_EQ(player->GetState(), psEmpty);
  // Destruction removes the player's nodes.
  const int nodes = World.Instance->GetDeviceConfig()->GetNodeCount();
  // Index 1 gives this player node ids of its own; with index 0 they would be those of the first
  // player.
  TOwned<TTestPlayer> second = Player(1);
  EXPECT_GT(World.Instance->GetDeviceConfig()->GetNodeCount(), nodes);
  second.reset();
  EXPECT_EQ(World.Instance->GetDeviceConfig()->GetNodeCount(), nodes);
}

TEST_F(Players, CommandsThatDoNotApplyDoNothing) {
  TOwned<TTestPlayer> player = Player();
  EXPECT_FALSE(player->Start()) << "empty";
  EXPECT_FALSE(player->Pause());
  player->FadeOut();
  player->Stop();
  player->Reset();
  EXPECT_EQ(player->GetState(), psEmpty);
  TRef<TFakeCueSource> source;
  player->DoOpen(World.FakeItem(200, source)->AsItem(), false, nullptr);
  EXPECT_FALSE(player->Pause()) << "loaded";
  player->FadeOut();
  player->Stop();
  EXPECT_EQ(player->GetState(), psLoaded);
  // Neither the refused commands nor the opening itself may have started the source.
  EXPECT_EQ(source->Starts, 0);
  // Without a handler no command acts.
  player->SetPlayerCommandHandler(nullptr);
  EXPECT_FALSE(player->Start());
  EXPECT_EQ(player->GetState(), psLoaded);
}

}  // namespace
}  // namespace tarvok
