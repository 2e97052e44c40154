// Tests of the playback control: its settings, the players and their shared lock, playback states,
// the rules that close players or refuse when entries are inserted, moved and deleted, the recycle
// list, where new material goes and the history operations.
#include "engine/playback_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "classes/configuration.h"
#include "source_control_fixtures.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using test::TFakeCueSource;
using test::TSourceItem;

// The list hooks seen on their own: the automation step, which would act on every change at the
// end of the update, stays out (its own tests drive it).
class TQuietPlaybackControl : public TPlaybackControl {
 public:
  using TPlaybackControl::TPlaybackControl;

 protected:
  void IncUpdateState() override { TBasePlaybackControl::IncUpdateState(); }
};

struct PlaybackControl : ::testing::Test {
  test::TControlWorld World;
  TRef<TPlaybackControl> List;
  std::vector<TRef<TSourceItem>> Items;
  std::deque<TRef<TFakeCueSource>> Sources;

  TRef<TPlaybackControl> Make(int iIndex = 0) {
    return TRef<TPlaybackControl>(MakeRef<TQuietPlaybackControl>(World.Data(), iIndex, false).Get());
  }
  TRef<TSourceItem> NewItem(const std::string& iTitle) {
    Sources.emplace_back();
    TRef<TSourceItem> item = World.FakeItem(200, Sources.back());
    item->SetTitle(iTitle);
    Items.push_back(item);
    return item;
  }
  // iCount entries of 200 s titled "0", "1", ...
  void Fill(int iCount) {
    if (!List) List = Make();
    for (int i = 0; i < iCount; ++i) List->Add(Entry(NewItem(std::to_string(i))));
  }
  static TRef<IInterface> Entry(const TRef<TSourceItem>& iItem) {
    return TRef<IInterface>(static_cast<IPlaylistItem*>(iItem.Get()));
  }
  TOrdinaryPlayerControl& Player(int iIndex) {
    return dynamic_cast<TOrdinaryPlayerControl&>(*List->GetPlayer(iIndex).Get());
  }
  // Player iPlayer loads entry iEntry at once.
  TOrdinaryPlayerControl& Load(int iPlayer, int iEntry) {
    TOrdinaryPlayerControl& player = Player(iPlayer);
    player.DoOpen(List->GetItem(iEntry), false, nullptr);
    EXPECT_EQ(player.GetState(), psLoaded);
    return player;
  }
  std::vector<std::string> Titles(const TRef<IPlaylist>& iList) {
    std::vector<std::string> titles;
    for (int i = 0; i < iList->GetCount(); ++i) titles.push_back(iList->GetItem(i)->GetTitle());
    return titles;
  }
  TPlaylistItemState State(int iIndex) { return List->GetMetadata(iIndex)->GetState(); }
  // Drives a loaded player into iState.
  void Drive(TOrdinaryPlayerControl& iPlayer, TPlayerState iState) {
    switch (iState) {
      case psPlaying: iPlayer.DoStart(); break;
      case psPaused: iPlayer.DoStart(); iPlayer.DoPause(); break;
      case psFading: iPlayer.DoStart(); iPlayer.DoFadeOut(); break;
      case psStopped: iPlayer.DoStart(); iPlayer.DoStop(); break;
      case psEOF:
        iPlayer.DoStart();
        InUpdate(iPlayer, [&] { iPlayer.GetOnAirSourceControl()->Play(); });
        dynamic_cast<TFakeCueSource&>(*iPlayer.GetSource().Get()).EndOfFile();
        // The items share the playlist's lock, which the playlist's own message thread takes for
        // the notifications of the start: the source's end that finds it taken comes back a few
        // milliseconds later (TItemLockedEvents), after a settle of the dispatcher may have ended.
        EXPECT_TRUE(test::WaitFor([&] { return iPlayer.GetState() == psEOF; }));
        World.SettleAll();
        break;
      default: break;
    }
    ASSERT_EQ(iPlayer.GetState(), iState);
  }
};

TEST_F(PlaybackControl, SettingsFromTheirSection) {
  List = Make(0);
  EXPECT_EQ(List->GetPlayerCount(), 2);
  EXPECT_EQ(List->GetPrebufferCount(), 5);
  EXPECT_EQ(List->GetOptions().ToMask(), 0x3CDu);
  EXPECT_EQ(List->GetMaxHistoryCount(), 0);
  EXPECT_EQ(List->GetGracePeriod(), 0);
  EXPECT_FALSE(List->GetAutomation());
  EXPECT_EQ(Player(1).GetCommandID(), "PLAYER 1-2");
  EXPECT_THROW(List->GetPlayer(2), ERangeError);
  EXPECT_THROW(List->GetPlayer(-1), ERangeError);

  TRef<IConfiguration> config = World.Instance->GetConfig();
  config->WriteInteger(ccMain, "Playlist1", "PlayerCount", 3);
  config->WriteInteger(ccMain, "Playlist1", "PrebufferCount", 0);
  config->WriteInteger(ccMain, "Playlist1", "MaxHistoryCount", 4);
  config->WriteInteger(ccMain, "Playlist1", "GracePeriod", 7);
  config->WriteOnOff(ccMain, "Playlist1", "UseRecycleBin", false);
  config->WriteOnOff(ccMain, "Playlist1", "LiveBacktiming", true);
  TRef<TPlaybackControl> second = Make(1);
  EXPECT_EQ(second->GetPlayerCount(), 3);
  EXPECT_EQ(second->GetPrebufferCount(), 0);
  EXPECT_EQ(second->GetMaxHistoryCount(), 4);
  EXPECT_EQ(second->GetGracePeriod(), 7);
  EXPECT_EQ(second->GetOptions().ToMask(), (0x3CDu & ~(1u << plcoUseRecycleBin)) | (1u << plcoLiveBacktiming));
  EXPECT_EQ(second->GetPlayer(2)->GetCommandID(), "PLAYER 2-3");
  EXPECT_EQ(List->GetPlayerCount(), 2);  // the first playlist read its own section
}

TEST_F(PlaybackControl, PlayersShrinkGrowAndShareTheLock) {
  Fill(2);
  Load(1, 1);
  List->SetPlayerCount(1);
  EXPECT_EQ(List->GetPlayerCount(), 1);
  EXPECT_EQ(List->GetPlayerOfItem(List->GetItem(1)), -1);
  List->SetPlayerCount(3);
  ASSERT_EQ(List->GetPlayerCount(), 3);
  EXPECT_EQ(Player(2).GetIndex(), 2);
  EXPECT_EQ(Player(2).GetState(), psEmpty);

  // Holding the playlist's update keeps every player, old and new, from another thread.
  TOrdinaryPlayerControl* players[] = {&Player(0), &Player(1), &Player(2)};
  List->BeginUpdate();
  auto tries = std::async(std::launch::async, [&] {
    std::vector<bool> got;
    for (TOrdinaryPlayerControl* player : players) {
      const bool locked = player->BeginUpdateWithTimeout(20);
      if (locked) player->EndUpdate();
      got.push_back(locked);
    }
    return got;
  });
  std::vector<bool> got = tries.get();
  List->EndUpdate();
  EXPECT_THAT(got, ElementsAre(false, false, false));
}

TEST_F(PlaybackControl, APlayerTakenOutByASmallerCountLivesWhileHeldAndReachesNoPlaylist) {
  Fill(2);
  Load(1, 1);
  TRef<IPlaylistPlayerControl> held = List->GetPlayer(1);
  held->GetTempData()->Add("held");  // something to read after the count shrank
  List->SetPlayerCount(1);
  // The holder's player is whole: its state reads, and a command finds no playlist to act on.
  EXPECT_EQ(held->GetTempData()->GetCount(), 1);
  EXPECT_FALSE(held->ExecutePlayerCommand(pcStart));
  EXPECT_EQ(held->GetState(), psLoaded);
  bool accepted = true;
  held->CanOpen(List->GetItem(0), accepted);
  EXPECT_TRUE(accepted) << "no handler: the answer stays as it was";
  // A command to all players reaches only those still in the list.
  static_cast<IPlaylistCommandTarget&>(*List).AllPlayersCommand(pcStart);
  EXPECT_EQ(held->GetState(), psLoaded);
  held = nullptr;  // the last reference closes and frees it
  EXPECT_EQ(List->GetPlayerCount(), 1);
}

TEST_F(PlaybackControl, PlaybackStateOfAnEntryFollowsItsPlayer) {
  struct Case {
    TPlayerState Player;
    TPlaybackState Expected;
  };
  const Case cases[] = {{psLoaded, pbsBuffered}, {psPlaying, pbsPlaying}, {psPaused, pbsPaused},
                        {psFading, pbsFading},   {psStopped, pbsBuffered}, {psEOF, pbsEOF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(TEnum<TPlayerState>::ToKey(c.Player));
    List = nullptr;
    Fill(3);
    TOrdinaryPlayerControl& player = Load(1, 2);
    Drive(player, c.Player);
    Sources.back()->SetPosition(12.5);
    TPlaybackState state;
    int index = 0;
    TTimeValue position = 0;
    List->GetItemPlaybackState(2, state, index, position);
    EXPECT_EQ(state, c.Expected);
    EXPECT_EQ(index, 1);
    EXPECT_DOUBLE_EQ(position, 12.5);
    List->GetItemPlaybackState(0, state, index, position);
    EXPECT_EQ(state, pbsNone);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(position, -1);
  }
  // A player whose open failed reports the error.
  Items[Items.size() - 3]->Builder = [](TSourceItem&, const TRef<IPlaybackDevice>&) -> TRef<IAudioSource> {
    throw EMessage("File not found");
  };
  Player(0).DoOpen(List->GetItem(0), false, nullptr);
  TPlaybackState state;
  int index = 0;
  TTimeValue position = 0;
  List->GetItemPlaybackState(0, state, index, position);
  EXPECT_EQ(state, pbsError);
  EXPECT_EQ(position, -1);
}

TEST_F(PlaybackControl, DeletingRefusesWhileAPlayerHoldsTheAirAndClosesIdlePlayers) {
  const TPlayerState refusing[] = {psPlaying, psFading, psStopped, psEOF};
  for (TPlayerState s : refusing) {
    SCOPED_TRACE(TEnum<TPlayerState>::ToKey(s));
    List = nullptr;
    Fill(2);
    TOrdinaryPlayerControl& player = Load(0, 1);
    Drive(player, s);
    EXPECT_FALSE(List->Delete(1));
    EXPECT_EQ(List->GetCount(), 2);
    EXPECT_EQ(player.GetState(), s);
    EXPECT_EQ(List->GetRecycleList()->GetCount(), 0);
  }
  const TPlayerState closing[] = {psLoaded, psPaused};
  for (TPlayerState s : closing) {
    SCOPED_TRACE(TEnum<TPlayerState>::ToKey(s));
    List = nullptr;
    Fill(2);
    TOrdinaryPlayerControl& player = Load(0, 1);
    Drive(player, s);
    EXPECT_TRUE(List->Delete(1));
    EXPECT_EQ(player.GetState(), psEmpty);
    EXPECT_FALSE(player.GetItem());
  }
}

TEST_F(PlaybackControl, SingleDeletionsWaitInTheRecycleListAClearingDoesNot) {
  Fill(4);
  List->Delete(1);
  List->Delete(2);
  EXPECT_THAT(Titles(List->GetRecycleList()), ElementsAre("1", "3"));
  // Putting an entry back takes it out of the recycle list again.
  List->Insert(0, Entry(Items[3]));
  EXPECT_THAT(Titles(List->GetRecycleList()), ElementsAre("1"));
  List->Clear();
  EXPECT_EQ(List->GetCount(), 0);
  EXPECT_THAT(Titles(List->GetRecycleList()), ElementsAre("1"));

  List->SetOptions(List->GetOptions() - TPlaybackControlOptions{plcoUseRecycleBin});
  List->Add(Entry(Items[0]));
  List->Delete(0);
  EXPECT_THAT(Titles(List->GetRecycleList()), ElementsAre("1"));
}

TEST_F(PlaybackControl, InAssistModeDeletingBelowALinkReloadsThePlayerOfTheNextEntry) {
  Fill(4);
  Items[0]->SetOptions({pioLinked});
  TOrdinaryPlayerControl& next = Load(1, 2);
  TOrdinaryPlayerControl& other = Load(0, 3);
  EXPECT_TRUE(List->Delete(1));
  EXPECT_EQ(next.GetState(), psEmpty);
  EXPECT_EQ(other.GetState(), psLoaded);

  // In automation the link rule is the step's business.
  List->SetAutomation(true);
  Load(1, 1);
  List->Insert(3, Entry(NewItem("4")));
  EXPECT_TRUE(List->Delete(2));
  EXPECT_EQ(next.GetState(), psLoaded);
}

TEST_F(PlaybackControl, InsertingOrMovingAboveAnAutoLoadedPlayerClosesIt) {
  Fill(5);
  TOrdinaryPlayerControl& low = Load(0, 3);
  TOrdinaryPlayerControl& high = Load(1, 1);
  List->Insert(2, Entry(NewItem("new")));  // above entry 3 (now 4), below entry 1
  EXPECT_EQ(low.GetState(), psEmpty);
  EXPECT_EQ(high.GetState(), psLoaded);

  // Playing, pre-listening and manual players stay.
  Load(0, 4);
  Drive(low, psPlaying);
  high.DoSetPFL(true);
  List->Insert(0, Entry(NewItem("top")));
  EXPECT_EQ(low.GetState(), psPlaying);
  EXPECT_EQ(high.GetState(), psLoaded);
  high.DoSetPFL(false);
  high.SetOptions(high.GetOptions() - TPlayerControlOptions{poAutoLoad});
  List->Insert(0, Entry(NewItem("top2")));
  EXPECT_EQ(high.GetState(), psLoaded);
  // ... until automation loads it.
  List->SetAutomation(true);
  List->Insert(0, Entry(NewItem("top3")));
  EXPECT_EQ(high.GetState(), psEmpty);
}

TEST_F(PlaybackControl, MovingAcrossAnAutoLoadedPlayerClosesIt) {
  struct Case {
    int From, To;
    bool LowCloses, HighCloses;  // players hold entries 1 and 3
  };
  const Case cases[] = {{0, 1, true, false}, {4, 3, false, true}, {0, 4, true, true}, {2, 4, false, true},
                        {4, 4, false, false}, {2, 2, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.From) + " to " + std::to_string(c.To));
    List = nullptr;
    Fill(5);
    TOrdinaryPlayerControl& low = Load(0, 1);
    TOrdinaryPlayerControl& high = Load(1, 3);
    List->Move(c.From, c.To);
    EXPECT_EQ(low.GetState() == psEmpty, c.LowCloses);
    EXPECT_EQ(high.GetState() == psEmpty, c.HighCloses);
  }
}

TEST_F(PlaybackControl, NextIndexAndPlayerOfItem) {
  Fill(6);
  List->GetMetadata(0)->SetState(pisHistory);
  List->GetMetadata(1)->SetState(pisHistory);
  EXPECT_EQ(List->GetNextIndex(), 2);
  Load(0, 4);
  EXPECT_EQ(List->GetNextIndex(), 5);
  Load(1, 3).SetIsNext(true);
  EXPECT_EQ(List->GetNextIndex(), 3);

  EXPECT_EQ(List->GetPlayerOfItem(List->GetItem(3)), 1);
  TRef<IPlaylistItem> clone = Supports<IPlaylistItem>(List->GetItem(3)->Clone());
  ASSERT_TRUE(clone);
  EXPECT_EQ(List->GetPlayerOfItem(clone), -1);
  EXPECT_EQ(List->GetPlayerOfItem(nullptr), -1);
}

TEST_F(PlaybackControl, HistoryOperations) {
  Fill(5);
  TOrdinaryPlayerControl& playing = Load(0, 1);
  Drive(playing, psPlaying);
  TOrdinaryPlayerControl& loaded = Load(1, 3);

  List->MoveToHistory(List->GetItem(1));  // refused: it plays
  EXPECT_EQ(State(1), pisNormal);
  List->MoveToHistory(List->GetItem(3));  // the loaded player lets go
  EXPECT_EQ(State(3), pisHistory);
  EXPECT_EQ(loaded.GetState(), psEmpty);

  Load(1, 4);
  List->RecycleFromHistory(List->GetItem(3));
  EXPECT_EQ(State(3), pisNormal);
  EXPECT_EQ(loaded.GetState(), psEmpty);  // it loads what follows the recycled entry again
  EXPECT_EQ(playing.GetState(), psPlaying);

  List->SkipTo(List->GetItem(3));
  EXPECT_EQ(State(0), pisHistory);
  EXPECT_EQ(State(1), pisNormal);  // still on air
  EXPECT_EQ(State(2), pisHistory);
  EXPECT_EQ(State(3), pisNormal);
  EXPECT_EQ(playing.GetState(), psPlaying);

}

TEST_F(PlaybackControl, OpensAheadOnlyWhatNoPlayerHolds) {
  Fill(3);
  Load(0, 0);
  while (List->PrebufferNext()) {
  }
  EXPECT_FALSE(List->GetSourceControl(0));
  EXPECT_TRUE(List->GetSourceControl(1));
  EXPECT_TRUE(List->GetSourceControl(2));
  EXPECT_EQ(Items[0]->Builds.load(), 1);

  // Background sources go at once when asked.
  TRef<ISourceControl> control = List->GetSourceControl(1);
  control->Play();
  List->GetLiquidator().AddSourceControl(control);
  EXPECT_EQ(List->GetLiquidator().GetCount(), 1);
  List->ReleaseBackgroundSources();
  EXPECT_EQ(List->GetLiquidator().GetCount(), 0);
}

}  // namespace
}  // namespace tarvok
