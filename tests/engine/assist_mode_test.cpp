// Tests of assist mode over a real playlist and stand-in players: auto-loading (one at a time with
// AutoLoadSingle), linked entries played on in the same player, links set and removed, players that
// finished, non-playables at the top, assist next, swapping and opening dropped items.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automation_fixtures.h"
#include "platform/exceptions.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using test::TStepHost;

// An assist-mode playlist whose players auto-load.
struct TAssist : TStepHost {
  // The playlist runs outside automation but is allowed to enter it. The options given replace
  // each player's whole set, so a test passing {} gets players that load nothing by themselves.
  explicit TAssist(int iPlayers, TPlayerControlOptions iOptions = {poAutoLoad}) : TStepHost(iPlayers) {
    State.Automation = false;
    State.Options = {plcoAllowAutomation};
    for (auto& player : Players) player->Options = iOptions;
  }
  // One title per player, in player order; an empty player gives "", so a comparison also shows
  // which player is free.
  std::vector<std::string> Loaded() {
    std::vector<std::string> titles;
    for (auto& player : Players) titles.push_back(player->Title());
    return titles;
  }
};

// With three players and four entries, one step fills all the players from the top and leaves "d"
// waiting in the playlist.
TEST(AssistMode, AutoLoadFillsEmptyPlayersAndAutoLoadSingleWaits) {
  TAssist host(3);
  for (const char* title : {"a", "b", "c", "d"}) host.Add(title);
  host.Step();
  EXPECT_EQ(host.Loaded(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(host.Player(2).State, psLoading) << "auto-loading opens asynchronously";

  TAssist single(2, {poAutoLoad, poAutoLoadSingle});
  for (const char* title : {"a", "b"}) single.Add(title);
  single.Step();
  EXPECT_EQ(single.Loaded(), (std::vector<std::string>{"a", ""}));
  // Loading is completed by hand here, so the next step meets a player that is loaded but not
  // playing. That shows the second player waits for a start, not just for the end of the loading.
  single.FinishLoading();
  single.Step();
  EXPECT_EQ(single.Loaded(), (std::vector<std::string>{"a", ""})) << "a loaded player holds the second back";
  single.Player(0).DoStart();
  single.Step();
  EXPECT_EQ(single.Loaded(), (std::vector<std::string>{"a", "b"}));
}

TEST(AssistMode, ALinkedEntryPlaysOnInTheSamePlayer) {
  TAssist host(2);
  // The link sits on the earlier entry and binds the one after it: linking "a" reserves "b" for
  // the player of "a", and the second player skips on to "c".
  host.Add("a", {pioLinked});
  host.Add("b");
  host.Add("c");
  host.Step();
  EXPECT_EQ(host.Loaded(), (std::vector<std::string>{"a", "c"})) << "b follows a, so nobody loads it";
  host.FinishLoading();
  host.Player(0).DoStart();
  host.Step();
  // Stands in for "a" passing its start-next point. The next step must hand "a" over and start "b"
  // in player 0 at once, without another FinishLoading or DoStart, and leave "c" where it is.
  host.Player(0).AfterStartNext = true;
  host.Step();
  EXPECT_THAT(host.Liquidated, ElementsAre("a")) << "a runs out from the liquidator";
  EXPECT_EQ(host.Player(0).Title(), "b");
  EXPECT_EQ(host.Player(0).State, psPlaying);
  EXPECT_EQ(host.Player(1).Title(), "c");
}

TEST(AssistMode, SettingOrRemovingALinkUnloadsThePlayersItConcerns) {
  TAssist host(2);
  TRef<IPlaylistItem> a = host.Add("a");
  host.Add("b");
  host.Add("c");
  host.Step();
  host.FinishLoading();
  EXPECT_EQ(host.Loaded(), (std::vector<std::string>{"a", "b"}));
  // Player 1 already holds "b" when the link appears, so the step has to take it out and load the
  // next unlinked entry, "c".
  a->SetOptions({pioLinked});
  host.Step();
  host.FinishLoading();
  EXPECT_EQ(host.Loaded(), (std::vector<std::string>{"a", "c"})) << "b now follows a";
  // With the link gone "b" is again the second entry, so "c" gives way although it was fully
  // loaded. No FinishLoading is needed before the check, as the title shows while a player is
  // still loading.
  a->SetOptions({});
  host.Step();
  EXPECT_EQ(host.Loaded(), (std::vector<std::string>{"a", "b"})) << "the player below reloads";
}

TEST(AssistMode, FinishedPlayersAreTidiedByTheirOptions) {
  struct Case {
    const char* Name;
    TPlayerState State;
    TPlayerControlOptions Options;
    bool OtherPlays;
    TPlayerState After;
    bool History;
  };
  // Unloading wins over stopping when both EOF options are set. Without options the two ends
  // differ: a player at EOF stays there, while a stopped one rewinds to loaded. Only the rows that
  // end empty send the entry to history.
  const Case cases[] = {
      {"EOF, unload", psEOF, {poAutoUnloadEOF, poAutoStopOnEOF}, false, psEmpty, true},
      {"EOF, rewind", psEOF, {poAutoStopOnEOF}, false, psLoaded, false},
      {"EOF, stays", psEOF, {}, false, psEOF, false},
      {"stopped, unload", psStopped, {poAutoUnloadSTOP}, false, psEmpty, true},
      {"stopped, rewind", psStopped, {}, false, psLoaded, false},
      {"paused, released while another plays", psPaused, {poAutoReleasePause}, true, psLoaded, false},
      {"paused, alone", psPaused, {poAutoReleasePause}, false, psPaused, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // No player auto-loads, so a player the step has emptied stays empty instead of taking "b",
    // and After shows the tidying alone.
    TAssist host(2, {});
    TRef<IPlaylistItem> a = host.Add("a");
    TRef<IPlaylistItem> b = host.Add("b");
    host.Player(0).Item = a;
    host.Player(0).State = c.State;
    host.Player(0).Options = c.Options;
    if (c.OtherPlays) {
      host.Player(1).Item = b;
      host.Player(1).State = psPlaying;
    }
    host.Step();
    EXPECT_EQ(host.Player(0).State, c.After);
    // A finished entry is marked as history but keeps its place in the playlist, so index 0 is
    // still "a".
    EXPECT_EQ(host.Playlist->GetMetadata(0)->GetState() == pisHistory, c.History);
  }
}

TEST(AssistMode, NonPlayablesAtTheTopBecomeHistory) {
  TAssist host(1, {});
  host.State.Options.Include(plcoCleanUpNonPlayables);
  host.Append(TRef<IPlaylistItem>(CreateDummyPlaylistItem(host.Data()).Get()), "note");
  // This entry keeps its state but does not end the sweep: "note 2" below it still becomes
  // history. The first playable entry, "a", does end it, which is why "later" is left alone.
  host.Append(TRef<IPlaylistItem>(CreateDummyPlaylistItem(host.Data()).Get()), "keep", {pioDontMoveToHistory});
  host.Append(TRef<IPlaylistItem>(CreateDummyPlaylistItem(host.Data()).Get()), "note 2");
  host.Add("a");
  host.Append(TRef<IPlaylistItem>(CreateDummyPlaylistItem(host.Data()).Get()), "later");
  host.Step();
  EXPECT_THAT(host.Entries(), ElementsAre("note:h", "keep:-", "note 2:h", "a:-", "later:-"));
}

TEST(AssistMode, NextSwapAndOpeningDroppedItems) {
  TAssist host(3, {});
  TRef<IPlaylistItem> a = host.Add("a"), b = host.Add("b"), c = host.Add("c");
  // The arguments are the player, then the entry's index: player 0 gets "b" and player 1 gets "a",
  // crossed on purpose so that the swap below has an order to put right.
  host.OpenPlayer(0, 1, false);
  host.OpenPlayer(1, 0, false);
  host.Player(2).Item = c;
  host.Player(2).State = psPlaying;
  TAutomationStep step(host);
  step.SwapPlayers(0, 2);
  EXPECT_EQ(host.Loaded(), (std::vector<std::string>{"b", "a", "c"})) << "refused while one plays";
  step.SwapPlayers(0, 1);
  EXPECT_EQ(host.Loaded(), (std::vector<std::string>{"a", "b", "c"}));
  // After the swap the first entry, "a", is in player 0, so that player starts, and player 2,
  // which was playing "c", fades out.
  step.AssistNext();
  EXPECT_EQ(host.Player(0).State, psPlaying) << "the player of the first entry";
  EXPECT_EQ(host.Player(2).State, psFading);

  // Dropping: the entry loaded elsewhere moves; a foreign item is cloned in at the next index.
  host.Player(2).DoClose();
  // Player 1 has held "b" since the swap. Opening it in player 2 empties player 1, so an entry is
  // never in two players.
  step.PlayerOpen(2, b);
  EXPECT_EQ(host.Player(1).State, psEmpty);
  EXPECT_EQ(host.Player(2).Title(), "b");
  TRef<IPlaylistItem> foreign(CreateSilencePlaylistItem(host.Data()).Get());
  foreign->SetTitle("jingle");
  // Index 1 puts the clone between "a" and "b".
  host.NextIndex = 1;
  step.PlayerOpen(1, foreign);
  EXPECT_THAT(host.Entries(), ElementsAre("a:p", "jingle:-", "b:-", "c:-"));
  EXPECT_NE(host.Player(1).Item.Get(), foreign.Get()) << "the clone plays, not the dropped item";
  struct Refusal {
    const char* Name;
    int Player;
    TRef<IPlaylistItem> Item;
  };
  // These rows rely on the steps above: player 2 holds "b", player 0 is playing "a", and player 1
  // holds the clone without playing, so its row is refused for the item alone.
  const Refusal refusals[] = {{"its own entry", 2, b},
                              {"a playing player", 0, c},
                              {"not playable", 1, TRef<IPlaylistItem>(CreateDummyPlaylistItem(host.Data()).Get())}};
  for (const Refusal& r : refusals)
    EXPECT_THAT([&] { step.PlayerOpen(r.Player, r.Item); },
                ::testing::ThrowsMessage<EMessage>(::testing::StrEq("Cannot open item.")))
        << r.Name;
  // Stays set to the end of the test, so the detached playing below runs in automation.
  host.State.Automation = true;
  EXPECT_FALSE(step.PlayerCanOpen(1, c)) << "never in automation";

  // Detached: played outside players and entries, in either mode.
  step.PlayItemDetached(foreign, nullptr);
  EXPECT_THAT(host.Detached, ElementsAre("jingle"));
  EXPECT_THAT([&] { step.PlayItemDetached(TRef<IPlaylistItem>(CreateDummyPlaylistItem(host.Data()).Get()), nullptr); },
              ::testing::ThrowsMessage<EMessage>(::testing::StrEq("Item is not playable.")));
}

TEST(AssistMode, PlayerCommandsFollowTheModeAndTheOptions) {
  struct Case {
    const char* Name;
    bool Automation;
    TPlayerState State;
    TPlayerControlOptions Options;
    TPlaylistItemOptions ItemOptions;
    double Played;
    TPlayerCommand Command;
    bool Acted;
    TPlayerState After;
    TPlaylistItemState Entry;
    bool PFL;
  };
  // Played counts against the grace period of 5 set below: 2 is within it and STOP rewinds to
  // loaded, 10 is past it and the player ends stopped. poHistoryOnClose covers a paused player but
  // not one merely loaded, which needs poHistoryOnCloseLoaded. A refused command leaves the player
  // as it was.
  const Case cases[] = {
      {"START in automation", true, psLoaded, {}, {}, 0, pcStart, false, psLoaded, pisNormal, false},
      {"PFL in automation", true, psLoaded, {}, {}, 0, pcPFLOn, false, psLoaded, pisNormal, false},
      {"independent PFL in automation", true, psLoaded, {poIndependentPFL}, {}, 0, pcPFLOn, true, psLoaded,
       pisNormal, true},
      {"START", false, psLoaded, {}, {}, 0, pcStart, true, psPlaying, pisPlaying, false},
      {"START on demand", false, psEmpty, {poAutoLoadOnDemand}, {}, 0, pcStart, true, psPlaying, pisPlaying, false},
      {"STOP within the grace period", false, psPlaying, {}, {}, 2, pcStop, true, psLoaded, pisNormal, false},
      {"STOP after it", false, psPlaying, {}, {}, 10, pcStop, true, psStopped, pisNormal, false},
      {"STOP of a FadeOnStop item", false, psPlaying, {}, {pioFadeOnStop}, 10, pcStop, true, psFading, pisNormal,
       false},
      {"PAUSE", false, psPlaying, {}, {}, 10, pcPause, true, psPaused, pisNormal, false},
      {"CLOSE paused, history on close", false, psPaused, {poHistoryOnClose}, {}, 0, pcClose, true, psEmpty,
       pisHistory, false},
      {"CLOSE loaded, history on close", false, psLoaded, {poHistoryOnClose}, {}, 0, pcClose, true, psEmpty,
       pisNormal, false},
      {"CLOSE loaded, history on close loaded", false, psLoaded, {poHistoryOnCloseLoaded}, {}, 0, pcClose, true,
       psEmpty, pisHistory, false},
      {"CLOSE while playing", false, psPlaying, {poHistoryOnClose}, {}, 0, pcClose, false, psPlaying, pisNormal,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TAssist host(1, c.Options);
    host.State.Automation = c.Automation;
    host.State.GracePeriod = 5;
    host.Add("a", c.ItemOptions);
    // The psEmpty row gets no item, so its START has to load the entry itself before playing it.
    if (c.State != psEmpty) {
      host.Player(0).Item = host.Playlist->GetItem(0);
      host.Player(0).State = c.State;
    }
    host.Player(0).Played = c.Played;
    // No Step follows, so the checks see what the command alone did.
    EXPECT_EQ(TAutomationStep(host).PlayerCommand(0, c.Command), c.Acted);
    EXPECT_EQ(host.Player(0).State, c.After);
    EXPECT_EQ(host.Playlist->GetMetadata(0)->GetState(), c.Entry);
    EXPECT_EQ(host.Player(0).PFL, c.PFL);
  }
}

}  // namespace
}  // namespace tarvok
