// Tests of the prebuffering playlist: which entries are opened ahead and how many, skipped and
// failing entries, history, entries deleted while they are opened, and a prebuffer thread that
// survives an error of its own pass.
#include "engine/prebuffering_playlist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "engine/ordinary_player_control.h"
#include "source_control_fixtures.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using test::TFakeCueSource;
using test::TSourceItem;

// Opens entries on no device (the items make fake sources); the test says which entries a player
// holds, and may make one pass of the walk raise.
class TTestPlaybackControl : public TBasePlaybackControl {
 public:
  using TBasePlaybackControl::TBasePlaybackControl;
  std::map<IPlaylistItem*, TPlaybackState> Held;  // guarded by the playlist's lock
  std::atomic<int> FailingPasses{0};

 protected:
  TRef<ISourceControl> CreateSourceControl(const TRef<IPlaylistItem>& iItem) override {
    return TRef<ISourceControl>(MakeSourceControl<TOnAirSourceControl>(fInstance, iItem, nullptr, nullptr).Get());
  }
  TPlaybackState GetEntryPlaybackState(int iIndex) override {
    if (FailingPasses > 0) {
      --FailingPasses;
      throw EMessage("Player list is being rebuilt");
    }
    auto found = Held.find(DoGetPlaylistItem(iIndex).Get());
    return found == Held.end() ? pbsNone : found->second;
  }
};

struct Prebuffering : ::testing::Test {
  test::TControlWorld World;
  TRef<TTestPlaybackControl> List = MakeRef<TTestPlaybackControl>(World.Data(), false);
  std::vector<TRef<TSourceItem>> Items;
  // The fakes the items build; a deque, so that each builder's slot stays where it is.
  std::deque<TRef<TFakeCueSource>> Sources;

  TRef<TSourceItem> NewItem() {
    Sources.emplace_back();
    TRef<TSourceItem> item = World.FakeItem(200, Sources.back());
    Items.push_back(item);
    return item;
  }

  // iCount entries of 200 s, titled "0", "1", ...
  void Fill(int iCount) {
    for (int i = 0; i < iCount; ++i) {
      TRef<TSourceItem> item = NewItem();
      item->SetTitle(std::to_string(i));
      List->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(item.Get())));
    }
  }
  // Passes until nothing is left to open.
  void Walk() {
    for (int guard = 0; guard < 50 && List->PrebufferNext(); ++guard) {
    }
  }
  // The titles of the entries that hold a control.
  std::vector<std::string> Opened() {
    std::vector<std::string> titles;
    for (int i = 0; i < List->GetCount(); ++i)
      if (List->GetSourceControl(i)) titles.push_back(List->GetItem(i)->GetTitle());
    return titles;
  }
  TPlaylistItemStatusFlags Flags(int iIndex) { return List->GetMetadata(iIndex)->GetStatusFlags(); }
};

TEST_F(Prebuffering, OpensTheNextPlayableEntriesUpToTheCount) {
  Fill(8);
  List->SetPrebufferCount(0);
  EXPECT_FALSE(List->PrebufferNext());
  List->SetPrebufferCount(5);
  Walk();
  EXPECT_THAT(Opened(), ElementsAre("0", "1", "2", "3", "4"));
  EXPECT_EQ(List->GetSourceControl(0)->GetState(), scsStopped);

  // A control that plays is passed over without counting; so is an entry a player holds.
  List->GetSourceControl(0)->Play();
  InUpdate(*List, [&] { List->Held[Items[1].Get()] = pbsBuffered; });
  Walk();
  EXPECT_THAT(Opened(), ElementsAre("0", "1", "2", "3", "4", "5", "6"));

  // Entries that turn history lose their control as the walk passes them.
  List->GetMetadata(2)->SetState(pisHistory);
  List->GetMetadata(3)->SetState(pisHistory);
  Walk();
  EXPECT_THAT(Opened(), ElementsAre("0", "1", "4", "5", "6", "7"));
}

TEST_F(Prebuffering, SkippedEntriesLeaveTheWalkGoingOn) {
  Fill(8);
  // (Overflow flags are the time calculation's; the walk tests them the same way.)
  Items[1]->SetOptions({pioNoPrebuffering});
  Items[2]->SetOptions({pioNoPrebuffering});
  Walk();
  EXPECT_THAT(Opened(), ElementsAre("0", "3", "4", "5", "6"));
  EXPECT_EQ(Items[1]->Builds.load(), 0);
}

TEST_F(Prebuffering, AFailingEntryIsLoggedOnceAndNotTriedAgain) {
  Fill(3);
  Items[1]->Builder = [](TSourceItem&, const TRef<IPlaybackDevice>&) -> TRef<IAudioSource> {
    throw EMessage("File not found");
  };
  List->GetMetadata(1)->SetStatusFlags({pisfError});
  Walk();
  Walk();
  EXPECT_THAT(Opened(), ElementsAre("0", "2"));
  EXPECT_EQ(Items[1]->Builds.load(), 1);
  EXPECT_TRUE(Flags(1).Contains(pisfPrebufferError));
  EXPECT_FALSE(Flags(1).Contains(pisfPrebuffering));
  EXPECT_THAT(World.Instance->LogTexts(lcWarning), ElementsAre("Error prebuffering item \"1\": File not found"));
  EXPECT_FALSE(Flags(0).Contains(pisfError));

  // A player can still open it.
  TRef<TFakeCueSource> source;
  Items[1]->Builder = World.FakeItem(200, source)->Builder;
  TRef<TOrdinaryPlayerControl> player =
      MakeRef<TOrdinaryPlayerControl>(World.Data(), TRef<IMutex>(MakeRef<TMutex>("playlist").Get()), 0, 0);
  player->DoOpen(Items[1]->AsItem(), false, nullptr);
  EXPECT_EQ(player->GetState(), psLoaded);
}

TEST_F(Prebuffering, AnEntryDeletedWhileItOpensDoesNotGetTheControl) {
  Fill(2);
  std::mutex lock;
  std::condition_variable changed;
  bool inBuild = false, release = false;
  auto inner = Items[0]->Builder;
  Items[0]->Builder = [&, inner](TSourceItem& iItem, const TRef<IPlaybackDevice>& iDevice) {
    std::unique_lock guard(lock);
    inBuild = true;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
    return inner(iItem, iDevice);
  };
  std::thread pass([&] { List->PrebufferNext(); });
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return inBuild; });
  }
  EXPECT_TRUE(Flags(0).Contains(pisfPrebuffering));
  List->Delete(0);
  {
    std::lock_guard guard(lock);
    release = true;
  }
  changed.notify_all();
  pass.join();
  EXPECT_EQ(List->GetCount(), 1);
  EXPECT_FALSE(List->GetSourceControl(0));
  Walk();
  EXPECT_THAT(Opened(), ElementsAre("1"));
}

TEST_F(Prebuffering, TheThreadOpensAheadAndSurvivesAFailingPass) {
  TRef<TTestPlaybackControl> list = MakeRef<TTestPlaybackControl>(World.Data(), true);
  list->FailingPasses = 2;
  for (int i = 0; i < 3; ++i) {
    TRef<TSourceItem> item = NewItem();
    list->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(item.Get())));
  }
  EXPECT_TRUE(test::WaitFor([&] { return list->GetSourceControl(2) != nullptr; }));
  EXPECT_EQ(list->FailingPasses.load(), 0);
  EXPECT_TRUE(World.Instance->Logged(lcError, "Player list is being rebuilt"));
  list = nullptr;  // the thread is stopped before the list goes
}

}  // namespace
}  // namespace tarvok
