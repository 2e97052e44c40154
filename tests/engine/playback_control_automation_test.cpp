// Tests of the playback control with its automation wired in: the step at the end of its updates on
// its real players, the handlers on every player, command lines arriving through the remote
// controller, detached play, and what it hands to the time calculation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "classes/remote_controller.h"
#include "engine/playback_control.h"
#include "playlist/recycle_bin.h"
#include "playlist/simple_items.h"
#include "source_control_fixtures.h"

namespace tarvok {
namespace {

using test::TFakeCueSource;
using test::TSourceItem;
using test::WaitFor;

// Opens the time calculation's questions to the test.
class TOpenPlaybackControl : public TPlaybackControl {
 public:
  using TPlaybackControl::TPlaybackControl;
  using TPlaybackControl::DoGetBacktimingOptions;
  using TPlaybackControl::DoGetBaseTime;
  using TPlaybackControl::GetActiveItemInfo;
};

struct WiredPlaybackControl : ::testing::Test {
  test::TControlWorld World;
  // The source built last per item. Players build on threads of their own, which may outlive the
  // test by a moment: they share the store.
  struct TSources {
    std::mutex Lock;
    std::map<int, TRef<TFakeCueSource>> Made;
  };
  std::shared_ptr<TSources> Sources = std::make_shared<TSources>();
  // Last: the playlists (and their build threads) go first.
  std::vector<TRef<TOpenPlaybackControl>> Lists;

  ~WiredPlaybackControl() override {
    for (auto& list : Lists) list->SetAutomation(false);
  }
  TOpenPlaybackControl& Make(int iIndex = 0) {
    Lists.push_back(MakeRef<TOpenPlaybackControl>(World.Data(), iIndex, false));
    return *Lists.back();
  }
  // An entry of iSeconds whose start-next point lies 0.5 s before its end; the n-th made has the
  // sources Source(n).
  TRef<IPlaylistItem> NewItem(const std::string& iTitle, TTimeValue iSeconds = 3) {
    TRef<TSourceItem> item = World.SourceItem(iTitle);
    item->SetDuration(iSeconds);
    item->SetCuePosition(ptStartNext, iSeconds - 0.5);
    const int slot = fMade++;
    item->Builder = [data = World.Data(), sources = Sources, iSeconds, slot](TSourceItem& iItem,
                                                                              const TRef<IPlaybackDevice>&) {
      TRef<TFakeCueSource> source = MakeRef<TFakeCueSource>(data, iItem.AsItem(), iSeconds);
      TRef<TFakeCueSource> old;
      std::lock_guard guard(sources->Lock);
      old = std::exchange(sources->Made[slot], source);
      return TRef<IAudioSource>(source.Get());
    };
    return item->AsItem();
  }
  // An entry "slow" of 3 s whose builds wait for iReleased (up to 5 s): the first only, or every
  // one. *ioOpened counts the builds; the list's threads may build after the test's body, so the
  // count is shared.
  TRef<TSourceItem> HeldItem(std::shared_future<void> iReleased, std::shared_ptr<std::atomic<int>> ioOpened,
                             bool iHoldEvery) {
    TRef<TSourceItem> slow = World.SourceItem("slow");
    slow->SetDuration(3);
    slow->Builder = [data = World.Data(), iReleased, ioOpened, iHoldEvery](TSourceItem& iItem,
                                                                            const TRef<IPlaybackDevice>&) {
      if (++*ioOpened == 1 || iHoldEvery) iReleased.wait_for(std::chrono::seconds(5));
      return TRef<IAudioSource>(MakeRef<TFakeCueSource>(data, iItem.AsItem(), 3).Get());
    };
    return slow;
  }
  // Whether the playlist's lock can be had within 3 s (a try, so a held lock only delays the answer).
  static bool LockFreeSoon(TOpenPlaybackControl& iList) {
    return WaitFor(
        [&] {
          if (!iList.TryBeginRead()) return false;
          iList.EndRead();
          return true;
        },
        3000);
  }
  void Fill(TOpenPlaybackControl& iList, int iCount) {
    for (int i = 0; i < iCount; ++i) iList.Add(TRef<IInterface>(NewItem(std::to_string(i)).Get()));
  }
  TRef<TFakeCueSource> Source(int iItem) {
    std::lock_guard guard(Sources->Lock);
    return Sources->Made.at(iItem);
  }
  static TOrdinaryPlayerControl& Player(TOpenPlaybackControl& iList, int iIndex) {
    return dynamic_cast<TOrdinaryPlayerControl&>(*iList.GetPlayer(iIndex).Get());
  }
  static std::string Holds(TOpenPlaybackControl& iList, int iPlayer) {
    TRef<IPlaylistItem> item = Player(iList, iPlayer).GetItem();
    return std::string(TEnum<TPlayerState>::ToKey(Player(iList, iPlayer).GetState())) + " " +
           (item ? item->GetTitle() : "-");
  }
  static std::vector<std::string> Titles(const TRef<IPlaylist>& iList) {
    std::vector<std::string> titles;
    for (int i = 0; i < iList->GetCount(); ++i) titles.push_back(iList->GetItem(i)->GetTitle());
    return titles;
  }
  // Waits until iCheck holds (the step runs on the playlist's queue thread after player changes).
  static void Expect(const std::function<bool()>& iCheck, const std::string& iWhat) {
    EXPECT_TRUE(WaitFor(iCheck, 5000)) << iWhat;
  }

 private:
  int fMade = 0;
};

TEST_F(WiredPlaybackControl, AutomationPlaysTheListOnItsPlayersAndRecyclesWhatPlayed) {
  TOpenPlaybackControl& list = Make();
  list.SetAutomation(true);
  Fill(list, 3);
  list.AutomationPlay();
  EXPECT_EQ(Holds(list, 0), "Playing 0");  // automation opens synchronously
  EXPECT_EQ(Holds(list, 1), "Loaded 1");
  EXPECT_EQ(list.GetMetadata(0)->GetState(), pisPlaying);

  // The first entry's start-next point starts the second in the other player.
  Source(0)->Reach(ptStartNext);
  Expect([&] { return Holds(list, 1) == "Playing 1"; }, "the second entry starts at the first's start-next");
  // At its end the first goes to the instance's recycle bin and its player takes the third.
  Source(0)->PostEndOfFile();
  Expect([&] { return list.GetCount() == 2 && Holds(list, 0) == "Loaded 2"; }, "the played entry leaves");
  EXPECT_THAT(Titles(TRef<IPlaylist>(World.Instance->GetRecycleBin().Get())), ::testing::ElementsAre("0"));
  EXPECT_EQ(list.GetItem(0)->GetTitle(), "1");
}

// The recycle bin comes before the playlists in the lock order: a playlist only tries it, so an entry
// deleted while another thread holds the bin waits in the playlist, with no wait for the bin, and
// goes at the next step.
TEST_F(WiredPlaybackControl, EntriesDeletedWhileTheBinIsBusyGoToItAtTheNextStep) {
  TOpenPlaybackControl& list = Make();
  Fill(list, 4);
  TRef<IPlaylist> bin(World.Instance->GetRecycleBin().Get());
  std::promise<void> held, release;
  std::thread holder([&, go = release.get_future()] {
    bin->BeginUpdate();
    held.set_value();
    go.wait();
    bin->EndUpdate();
  });
  held.get_future().wait();
  list.Delete(3);  // would wait for the holder, which waits for this thread, if the bin were taken
  EXPECT_EQ(list.GetCount(), 3);
  release.set_value();
  holder.join();

  list.Delete(2);
  EXPECT_THAT(Titles(bin), ::testing::UnorderedElementsAre("2", "3"));
}

// At the end of an edit's update the step opens the next entry ahead in a free player. Opening a
// file and reading ahead take long: that runs with the playlist's lock let go, and the source is
// handed over only while the player still waits for it and its entry is still the one planned.
TEST_F(WiredPlaybackControl, TheNextEntryOpensAheadWithThePlaylistFreeAndAnEditMeanwhileDropsIt) {
  TOpenPlaybackControl& list = Make();
  list.SetAutomation(true);
  Fill(list, 1);
  ASSERT_TRUE(WaitFor([&] { return Holds(list, 0) == "Loaded 0"; }));
  const int sources = TFakeCueSource::Live;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto opened = std::make_shared<std::atomic<int>>(0);
  TRef<TSourceItem> slow = HeldItem(released, opened, false);

  std::thread editor([&] { list.Add(TRef<IInterface>(slow->AsItem().Get())); });
  const bool opening = WaitFor([&] { return opened->load() == 1; });
  const bool free = LockFreeSoon(list);
  std::string whileOpening;
  bool betweenTaken = false;
  if (free) {
    whileOpening = Holds(list, 1);
    // An entry above closes the loading player, which takes the new entry instead.
    list.Insert(1, TRef<IInterface>(NewItem("between").Get()));
    betweenTaken = WaitFor([&] { return Holds(list, 1) == "Loaded between"; });
  }
  const bool stillOpening = opened->load() == 1;  // the slow open is still held
  release.set_value();
  editor.join();
  EXPECT_TRUE(opening);
  EXPECT_TRUE(free) << "the playlist's lock is free while the next entry opens";
  EXPECT_EQ(whileOpening, "Loading slow");
  EXPECT_TRUE(betweenTaken && stillOpening) << "the edit is not held up by the open";
  Expect([&] { return TFakeCueSource::Live == sources + 1; }, "what the overtaken open made goes with it");
  EXPECT_EQ(Holds(list, 1), "Loaded between") << "the open overtaken by the edit is not taken";

  // Undisturbed, the prepared source is taken over.
  list.Delete(1);
  Expect([&] { return Holds(list, 1) == "Loaded slow"; }, "the prepared source is taken over");
  EXPECT_EQ(opened->load(), 2);
}

// A player's command holds the lock the players share with their playlist for the whole command, and
// the step it runs may plan an open ahead: the playlist's update thread prepares that once the
// command lets the lock go, not the command's thread under it.
TEST_F(WiredPlaybackControl, AnOpenPlannedInsideAPlayersUpdateIsPreparedWithTheLockFree) {
  Lists.push_back(MakeRef<TOpenPlaybackControl>(World.Data(), 0, true));
  TOpenPlaybackControl& list = *Lists.back();
  list.SetAutomation(true);
  Fill(list, 1);
  ASSERT_TRUE(WaitFor([&] { return Holds(list, 0) == "Loaded 0"; }));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Every build of it waits: the prebuffering thread may build it too.
  auto opened = std::make_shared<std::atomic<int>>(0);
  TRef<TSourceItem> slow = HeldItem(released, opened, true);

  std::atomic<bool> commandDone{false};
  std::thread command([&] {
    InUpdate(Player(list, 1), [&] { list.Add(TRef<IInterface>(slow->AsItem().Get())); });
    commandDone = true;
  });
  const bool opening = WaitFor([&] { return opened->load() >= 1; });
  const bool free = LockFreeSoon(list);
  const bool doneWhileOpening = WaitFor([&] { return commandDone.load(); }, 3000);
  release.set_value();
  command.join();
  EXPECT_TRUE(opening);
  EXPECT_TRUE(free) << "the playlist's lock is free while the next entry opens";
  EXPECT_TRUE(doneWhileOpening) << "the command does not wait for the open";
  Expect([&] { return Holds(list, 1) == "Loaded slow"; }, "the prepared source is handed over");
}

TEST_F(WiredPlaybackControl, EveryPlayerGetsTheHandlersAndAssistModeLoadsThemOneByOne) {
  TOpenPlaybackControl& list = Make();
  list.SetPlayerCount(3);  // the third player comes after the playlist was made
  Fill(list, 4);
  Expect([&] { return Holds(list, 0) == "Loaded 0" && Holds(list, 1) == "Loaded 1" && Holds(list, 2) == "Loaded 2"; },
         "auto-load fills every empty player");
  // The new player's START reaches the playlist's rules: in assist mode it starts.
  EXPECT_TRUE(Player(list, 2).Start());
  EXPECT_EQ(Holds(list, 2), "Playing 2");
  EXPECT_EQ(list.GetMetadata(2)->GetState(), pisPlaying);
  // CLOSE of a loaded player sends its entry to the history only with poHistoryOnCloseLoaded.
  Player(list, 1).ExecutePlayerCommand(pcClose);
  EXPECT_EQ(list.GetMetadata(1)->GetState(), pisNormal);

  // In automation a player's own START does nothing.
  list.SetAutomation(true);
  Expect([&] { return Player(list, 1).GetState() != psLoading; }, "automation settles");
  const TPlayerState before = Player(list, 1).GetState();
  EXPECT_FALSE(Player(list, 1).Start());
  EXPECT_EQ(Player(list, 1).GetState(), before);
}

TEST_F(WiredPlaybackControl, InAssistModeALinkedEntryFollowsInTheSamePlayerWhileTheFirstRunsOut) {
  TOpenPlaybackControl& list = Make();
  TRef<IPlaylistItem> linked = NewItem("0");
  linked->SetOptions({pioLinked});
  list.Add(TRef<IInterface>(linked.Get()));
  for (const char* title : {"1", "2"}) list.Add(TRef<IInterface>(NewItem(title).Get()));
  // The link keeps the second entry out of the other player: it follows in the first.
  Expect([&] { return Holds(list, 0) == "Loaded 0" && Holds(list, 1) == "Loaded 2"; }, "auto-load skips the link");
  EXPECT_TRUE(Player(list, 0).Start());
  Source(0)->Reach(ptStartNext);
  Expect([&] { return Holds(list, 0) == "Playing 1"; }, "the linked entry starts at the first's start-next");
  EXPECT_EQ(list.GetLiquidator().GetCount(), 1) << "the first runs out from the liquidator";
  EXPECT_EQ(list.GetItem(0)->GetTitle(), "1") << "the first went to the history and was cleaned up";
  Source(0)->PostEndOfFile();
  Expect([&] { return list.GetLiquidator().GetCount() == 0; }, "its end frees it");
}

TEST_F(WiredPlaybackControl, CommandLinesArriveThroughTheRemoteControllerAtTheirPlaylistOnly) {
  TOpenPlaybackControl& first = Make(0);
  TOpenPlaybackControl& second = Make(1);
  TRef<IRemoteController> remotes = World.Instance->GetRemoteController();
  remotes->ExecuteCommand("PLAYLIST 2 OPTION cleanuphistory off");
  remotes->ExecuteCommand("AUTOMATION 1 ON");
  Expect([&] { return !second.GetOptions().Contains(plcoCleanUpHistory) && first.GetAutomation(); },
         "both lines reach their playlist");
  EXPECT_TRUE(first.GetOptions().Contains(plcoCleanUpHistory));
  EXPECT_FALSE(second.GetAutomation());
}

TEST_F(WiredPlaybackControl, DroppedItemsAreClonedInOrRefused) {
  TOpenPlaybackControl& list = Make();
  for (int p = 0; p < 2; ++p) {
    TOrdinaryPlayerControl& player = Player(list, p);
    player.SetOptions(player.GetOptions() - TPlayerControlOptions{poAutoLoad});
  }
  Fill(list, 2);
  TRef<IPlaylistItem> foreign = NewItem("dropped");
  Player(list, 1).Open(foreign, nullptr);
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetItem(0)->GetTitle(), "dropped");  // at the next index: the top here
  EXPECT_NE(list.GetItem(0).Get(), foreign.Get());    // a clone
  EXPECT_EQ(Player(list, 1).GetItem().Get(), list.GetItem(0).Get());

  TRef<IPlaylistItem> last = list.GetItem(2);
  list.SetAutomation(true);
  EXPECT_THROW(
      {
        try {
          Player(list, 0).Open(last, nullptr);
        } catch (const EMessage& e) {
          EXPECT_STREQ(e.what(), "Cannot open item.");
          throw;
        }
      },
      EMessage);
}

TEST_F(WiredPlaybackControl, ADetachedItemPlaysInTheLiquidatorUntilItsEnd) {
  TOpenPlaybackControl& list = Make();
  TRef<IPlaylistItem> item = NewItem("detached");
  list.PlayItemDetached(item, nullptr);
  EXPECT_EQ(list.GetLiquidator().GetCount(), 1);
  EXPECT_EQ(list.GetCount(), 0);
  Source(0)->PostEndOfFile();
  Expect([&] { return list.GetLiquidator().GetCount() == 0; }, "the liquidator frees it at its end");

  TRef<IPlaylistItem> dummy(CreateDummyPlaylistItem(World.Data()).Get());
  EXPECT_THROW(list.PlayItemDetached(dummy, nullptr), EMessage);
}

TEST_F(WiredPlaybackControl, TheTimeCalculationLearnsWhatPlaysAndHowToPlan) {
  TOpenPlaybackControl& list = Make();
  for (int p = 0; p < 2; ++p) {
    TOrdinaryPlayerControl& player = Player(list, p);
    player.SetOptions(player.GetOptions() - TPlayerControlOptions{poAutoLoad});
  }
  Fill(list, 2);
  TOrdinaryPlayerControl& player = Player(list, 0);
  player.DoOpen(list.GetItem(1), false, nullptr);
  TDateTime start = -5;
  TTimeValue from = -5, at = -5;
  {
    TReadLock lock(list);
    EXPECT_FALSE(list.GetActiveItemInfo(1, start, from, at));  // loaded is not active
    EXPECT_FALSE(list.GetActiveItemInfo(0, start, from, at));
  }
  EXPECT_EQ(start, -5);  // untouched
  player.DoStart();
  Source(1)->SetPosition(1.25);
  {
    TReadLock lock(list);
    EXPECT_TRUE(list.GetActiveItemInfo(1, start, from, at));
  }
  EXPECT_GT(start, 0);
  EXPECT_DOUBLE_EQ(from, 0);
  EXPECT_DOUBLE_EQ(at, 1.25);

  struct Case {
    TPlaybackControlOptions Options;
    TBacktimingOptions Backtiming;
    bool LiveBase;
  };
  const Case cases[] = {
      {{plcoFixedTimeWaitHard}, {btoWaitHard}, false},
      {{plcoFixedTimeWaitSoft}, {btoWaitSoft}, false},
      {{plcoLiveBacktiming, plcoFixedTimeWaitHard}, {btoWaitHard, btoLiveRemaining}, true},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    list.SetOptions(c.Options);
    TReadLock lock(list);
    EXPECT_EQ(list.DoGetBacktimingOptions(), c.Backtiming);
    const TDateTime now = World.Instance->FakeNow();
    if (c.LiveBase)
      EXPECT_NEAR(list.DoGetBaseTime(), now, 2.0 / SecsPerDay);
    else
      EXPECT_EQ(list.DoGetBaseTime(), 0);
  }
}

}  // namespace
}  // namespace tarvok
