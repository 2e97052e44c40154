// Tests of the automation step over a real playlist and stand-in players: start-next and preloading,
// breaks, commands and dummies, overlap, fixed starts (the endless silence, the wake-up that replaces
// sleeping under the lock, forced next), single-player hand-over, the history clean-up, the empty
// report, erroneous items and the fatal case without a player.
#include "engine/automation_step.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automation_fixtures.h"
#include "platform/exceptions.h"
#include "playlist/infinite_silence.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;

using test::kSecond;
using test::TStepHost;

// Each test fills a host's playlist, runs a first step that loads and starts what it can, then
// changes what a player reports or moves the clock and steps again. The results are read from the
// entries' states, the players and the host's records of what it was asked. Calls such as Play,
// Break, ForceNext, Jump and SetAutomation are made on a separate TAutomationStep between steps;
// they work through the host's shared state, so the next step sees their effect. The first step
// has to come before AfterStartNext or psEOF is set, because it is what puts an entry into the
// player.
TEST(AutomationStep, EntriesStartAtTheStartNextPointAndPlayedOnesGoToTheRecycleBin) {
  TStepHost host(2);
  host.Add("a");
  host.Add("b");
  host.Add("c");
  host.Step();
  EXPECT_EQ(host.Player(0).Title(), "a");
  EXPECT_EQ(host.Player(0).State, psPlaying);
  EXPECT_EQ(host.Player(1).Title(), "b") << "the next entry is preloaded";
  EXPECT_TRUE(host.Player(1).IsNext);
  EXPECT_THAT(host.Entries(), ElementsAre("a:p", "b:-", "c:-"));

  host.Step();  // nothing is due: the step acts on nothing
  EXPECT_EQ(host.Player(1).State, psLoaded);

  // The player stays in psPlaying but is no longer active, which is what lets b start beside it.
  host.Player(0).AfterStartNext = true;
  host.Step();
  EXPECT_EQ(host.Player(1).State, psPlaying) << "b starts at a's start-next point";
  EXPECT_EQ(host.Player(0).State, psPlaying) << "a sounds on";
  EXPECT_THAT(host.Entries(), ElementsAre("a:p", "b:p", "c:-"));

  // All within one step, a becomes history, leaves the list and is flushed to the bin, and its
  // player becomes free for c.
  host.Player(0).State = psEOF;
  host.Step();
  EXPECT_THAT(host.Entries(), ElementsAre("b:p", "c:-"));
  EXPECT_THAT(host.Bin, ElementsAre("a")) << "MaxHistoryCount 0 leaves no history";
  EXPECT_EQ(host.Player(0).Title(), "c") << "the freed player preloads the next one";
}

// Each calculation of the times walks the whole list: a pass that moved nothing keeps its own, and
// every pass after a change calculates again.
TEST(AutomationStep, TheTimesAreCalculatedAgainOnlyAfterSomethingMoved) {
  // With three players b and c are both preloaded behind a, while d has to wait until a player is
  // free.
  TStepHost host(3);
  for (const char* title : {"a", "b", "c", "d"}) host.Add(title);
  host.Step();
  ASSERT_EQ(host.Player(0).State, psPlaying);
  ASSERT_EQ(host.Player(1).Title(), "b");
  ASSERT_EQ(host.Player(2).Title(), "c");

  const auto countedStep = [&] {
    // Set back before each step, so the result covers that step alone.
    host.Recalculations = 0;
    host.Step();
    return host.Recalculations;
  };
  EXPECT_EQ(countedStep(), 1) << "an idle step: one pass and no change";

  host.Player(0).AfterStartNext = true;
  EXPECT_EQ(countedStep(), 2) << "the pass that starts b, then one that finds nothing";
  EXPECT_EQ(host.Player(1).State, psPlaying);

  // Player 1 is playing b and player 2 holds c, so only the freed player 0 can take d.
  host.Player(0).State = psEOF;
  // a goes, its player takes d; the pass that preloads calculates again at the end.
  EXPECT_EQ(countedStep(), 3);
  EXPECT_EQ(host.Player(0).Title(), "d");
  EXPECT_THAT(host.Entries(), ElementsAre("b:p", "c:-", "d:-"));
}

TEST(AutomationStep, WithoutAutomationPlayersOrWhileStoppedNothingStarts) {
  // Both runs must end alike: in one Break has stopped playing before the entry is added, in the
  // other playing goes on but no player has poUseInAutomation.
  for (const bool stopped : {false, true}) {
    TStepHost host(2);
    if (stopped)
      TAutomationStep(host).Break();
    else
      for (auto& player : host.Players) player->Options = {};
    host.Add("a");
    host.Step();
    // The starts of both players are added up, since either one could have taken the entry.
    EXPECT_EQ(host.Player(0).Starts + host.Player(1).Starts, 0) << stopped;
  }
}

TEST(AutomationStep, BreaksCommandsAndDummies) {
  TStepHost host(2);
  host.Add("a");
  auto command = CreateCommandPlaylistItem(host.Data());
  command->SetCommand("PLAYER 1-1 STOP");
  host.Append(TRef<IPlaylistItem>(command.Get()), "cmd");
  host.Append(TRef<IPlaylistItem>(CreateDummyPlaylistItem(host.Data()).Get()), "dummy");
  host.Add("b");
  host.Append(TRef<IPlaylistItem>(CreateBreakPlaylistItem(host.Data()).Get()), "break");
  host.Add("c");
  host.Step();
  // The command and the dummy need no player, so the one step that follows runs them in list order
  // and goes on to start b.
  host.Player(0).AfterStartNext = true;
  host.Step();
  EXPECT_THAT(host.Commands, ElementsAre("PLAYER 1-1 STOP")) << "the command runs once";
  EXPECT_THAT(host.ActionsRun, ElementsAre("cmd", "dummy"));
  EXPECT_EQ(host.Player(1).Title(), "b");
  EXPECT_EQ(host.Player(1).State, psPlaying);

  // Now the break is next in the list. It clears Playing, so c behind it must stay untouched.
  host.Player(1).AfterStartNext = true;
  host.Step();
  EXPECT_FALSE(host.State.Playing) << "the break ends automation playing";
  EXPECT_EQ(host.Player(1).State, psPlaying) << "and the sound goes on";
  EXPECT_THAT(host.Commands, ElementsAre("PLAYER 1-1 STOP"));
  // Only the history at the top goes: a still plays.
  EXPECT_THAT(host.Entries(), ElementsAre("a:p", "cmd:h", "dummy:h", "b:p", "break:h", "c:-"));
  // Player 0 is past its start-next point and could be reused, so a still being in it shows that a
  // stopped automation does not even preload c.
  host.Step();
  EXPECT_EQ(host.Player(0).Title(), "a") << "nothing further starts";
  // With playing on again, the next step gives player 0 to c, although a had not ended there.
  TAutomationStep(host).Play();
  host.Step();
  EXPECT_EQ(host.Player(0).Title(), "c");
  EXPECT_EQ(host.Player(0).State, psPlaying);
}

TEST(AutomationStep, NoOverlapWaitsUntilThePreviousEntryIsSilent) {
  TStepHost host(2);
  host.Add("a");
  host.Add("b", {pioNoOverlap});
  host.Step();
  // Without the option this would be enough to start b, as in the first test; here player 0 also
  // has to leave psPlaying.
  host.Player(0).AfterStartNext = true;
  host.Step();
  EXPECT_EQ(host.Player(1).State, psLoaded) << "past start-next, a still sounds";
  host.Player(0).State = psEOF;
  host.Step();
  EXPECT_EQ(host.Player(1).State, psPlaying);
}

TEST(AutomationStep, FixedStartsWaitBehindASilenceOrForAWakeUp) {
  // Wakes is the number of wake-ups asked for; where it is 1, the test goes on to the requested
  // time and expects the start there.
  struct Case {
    const char* Name;
    double DueInSeconds;
    bool Force;
    std::vector<std::string> Entries;  // after the step at a's start-next point
    size_t Wakes;
  };
  // A distant start is bridged by an endless silence, one 0.3 s ahead by a wake-up, and a due one
  // begins at once. Forcing next starts the entry although its time is still 600 s off.
  const Case cases[] = {
      // The silence takes a's player; a runs out in the liquidator and leaves the list.
      {"ten minutes ahead", 600, false, {"Silence:p", "news:-"}, 0},
      {"0.3 s ahead", 0.3, false, {"a:p", "news:-"}, 1},
      {"due", 0, false, {"a:p", "news:p"}, 0},
      {"forced next", 600, true, {"a:p", "news:p"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TStepHost host(2);
    host.Add("a");
    TRef<IPlaylistItem> news = host.Add("news");
    // Index 1 is news, the second entry added.
    TRef<IPlaylistItemMetadata> metadata = host.Playlist->GetMetadata(1);
    metadata->SetStatusFlags({pisfFixedStart, pisfFixedStartWait});
    // Written by hand because this playlist calculates no times; 0.3 s ahead becomes Now + 0.3 *
    // kSecond.
    metadata->SetStartTime(sttCalculated, host.Now + c.DueInSeconds * kSecond);
    host.Step();
    host.Player(0).AfterStartNext = true;
    // Called after a has started, so that the request is used up by the next step, the one under
    // test.
    if (c.Force) TAutomationStep(host).ForceNext();
    host.Step();
    std::vector<std::string> entries = host.Entries();
    // The step creates the silence itself, so it is recognised by its interface and not by its
    // title. Only the part before the colon is replaced, and the state after it is still compared.
    if (host.Playlist->GetCount() > 0 && Supports<IInfiniteSilencePlaylistItem>(host.Playlist->GetItem(0)))
      entries[0] = "Silence" + entries[0].substr(entries[0].find(':'));
    EXPECT_EQ(entries, c.Entries);
    // An ASSERT, because the lines below read the first wake-up.
    ASSERT_EQ(host.Wakes.size(), c.Wakes);
    if (c.Wakes) {
      EXPECT_EQ(host.Wakes[0], host.Now + 0.3 * kSecond) << "a wake-up at the start, no sleep";
      // Moves the clock exactly to the requested time, with no margin, so a wake-up that came too
      // early for the entry would show.
      host.Now = host.Wakes[0];
      host.Step();
      EXPECT_EQ(host.Entries(), (std::vector<std::string>{"a:p", "news:p"})) << "started when due";
    }
    EXPECT_FALSE(host.State.ForceNext) << "force next lives for one step";
  }
}

// What plays before a hard fixed entry ends on the fixed frame, and the step that hears of its end
// can come just before the jump. An entry moved above the loaded fixed one is then the next in the
// list: it must not start for the moment left, or it sounds beside the fixed entry's armed start.
TEST(AutomationStep, AnEntryAboveAHardFixedStartThatIsAboutToComeIsSkipped) {
  struct Case {
    const char* Name;
    double DueInSeconds;
    TTiming Timing;
    bool Force;
    std::vector<std::string> Entries;  // after the step that hears a's end
  };
  // Only a hard start that is due or 0.04 s away passes over the moved entry, which then leaves
  // the list together with a. With ten seconds left, a soft time or a forced next, the moved entry
  // plays and news goes on waiting.
  const Case cases[] = {
      {"0.04 s ahead", 0.04, timHard, false, {"news:-"}},
      {"due", 0, timHard, false, {"news:p"}},
      {"ten seconds ahead: time enough", 10, timHard, false, {"moved:p", "news:-"}},
      {"a soft fixed time", 0.04, timSoft, false, {"moved:p", "news:-"}},
      {"forced next", 0.04, timHard, true, {"moved:p", "news:-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TStepHost host(2);
    host.Add("a");
    TRef<IPlaylistItem> news = host.Add("news");
    news->SetTiming(c.Timing);
    TRef<IPlaylistItemMetadata> metadata = host.Playlist->GetMetadata(1);
    metadata->SetStatusFlags({pisfFixedStart, pisfFixedStartWait});
    // Far enough ahead that the first step loads news into player 1 without starting it, which the
    // ASSERT below confirms.
    const TDateTime fixedAt = host.Now + 600 * kSecond;
    metadata->SetStartTime(sttCalculated, fixedAt);
    host.Step();
    ASSERT_EQ(host.Player(1).Item.Get(), news.Get());
    // Leaves just the case's remaining time: for 0.04 s the clock goes 599.96 s past the first
    // step.
    host.Now = fixedAt - c.DueInSeconds * kSecond;
    TRef<IPlaylistItem> moved(CreateSilencePlaylistItem(host.Data()).Get());
    moved->SetTitle("moved");
    // Inserted only after news was loaded, so player 1 keeps news while the moved entry stands
    // between a and it in the list.
    host.Playlist->Insert(1, TRef<IInterface>(moved.Get()));
    host.Player(0).State = psEOF;
    if (c.Force) TAutomationStep(host).ForceNext();
    host.Step();
    EXPECT_EQ(host.Entries(), c.Entries);
    EXPECT_EQ(host.Player(1).Item.Get(), news.Get()) << "the fixed entry stays loaded for its start";
    // Among the cases this is only the one 0.04 s ahead. Contains is used because other wake-ups
    // may have been asked for as well.
    if (c.Entries[0] == "news:-") {
      EXPECT_THAT(host.Wakes, ::testing::Contains(fixedAt)) << "the fixed start is waited for";
    }
  }
}

TEST(AutomationStep, ASinglePlayerHandsTheTailToTheLiquidator) {
  TStepHost host(2);
  host.State.Options.Include(plcoAutomationSinglePlayer);
  // Player 1 and not 0, so the test would fail if the step simply took the first free player.
  host.State.AutomationPlayer = 1;
  host.Add("a");
  host.Add("b");
  host.Step();
  EXPECT_EQ(host.Player(1).Title(), "a");
  EXPECT_EQ(host.Player(0).State, psEmpty) << "only the automation player loads";
  // The only usable player still sounds a, so the step has to pass a to SucceedPlayer before it
  // can use the player for b.
  host.Player(1).AfterStartNext = true;
  host.Step();
  EXPECT_THAT(host.Liquidated, ElementsAre("a"));
  EXPECT_EQ(host.Player(1).Title(), "b");
  EXPECT_EQ(host.Player(1).State, psPlaying);
  // The entry leaves the list at once, although its sound was not at its end, because no player
  // holds it any more.
  EXPECT_THAT(host.Bin, ElementsAre("a"));
}

TEST(AutomationStep, HistoryIsTrimmedToMaxHistoryCountFromTheTop) {
  // Of five history entries, keeping 3 removes the two at the top and keeping 0 removes all five.
  for (const int keep : {3, 0}) {
    SCOPED_TRACE(keep);
    TStepHost host(2);
    host.State.MaxHistoryCount = keep;
    for (const char* title : {"h1", "h2", "h3", "h4", "h5", "x"}) host.Add(title);
    // Marks h1 to h5 as played and leaves x as an entry still to come.
    for (int i = 0; i < 5; ++i) host.Playlist->GetMetadata(i)->SetState(pisHistory);
    // Keeps x from starting, so the history count changes through the clean-up alone; the clean-up
    // must also run while automation is stopped.
    host.State.Playing = false;
    host.Step();
    EXPECT_EQ(host.Playlist->GetTotalHistoryCount(), keep);
    if (keep == 3)
      EXPECT_THAT(host.Bin, ElementsAre("h1", "h2")) << "the oldest, at the step's end";
    else
      EXPECT_EQ(host.Bin.size(), 5u);
  }
}

TEST(AutomationStep, AnEmptyPlaylistIsReportedOnce) {
  TStepHost host(2);
  host.Step();
  // The list is still empty here, and this second step must not report it again.
  host.Step();
  EXPECT_EQ(host.EmptyReports, 1);
  // The number in the message is the index the host gives for its playlist, which is 0.
  EXPECT_THAT(host.LogLines(lcWarning), ElementsAre("Playlist 0 ran empty."));
}

TEST(AutomationStep, ErroneousItemsAreSkippedAndAMissingPlayerIsFatal) {
  TStepHost host(2);
  host.Add("broken one");
  host.Add("a");
  // One step covers the failed open, the warning with the player's error text, the removal of the
  // entry and the start of a in the same player.
  host.Step();
  EXPECT_THAT(host.LogLines(lcWarning), ElementsAre("Skipping erroneous item \"broken one\": cannot open"));
  EXPECT_EQ(host.Player(0).Title(), "a");
  EXPECT_EQ(host.Player(0).State, psPlaying);
  EXPECT_THAT(host.Bin, ElementsAre("broken one"));

  // With a single player and single-player mode off, there is no other player for b and no
  // hand-over to the liquidator.
  TStepHost alone(1);
  alone.Add("a");
  alone.Add("b");
  alone.Step();
  alone.Player(0).AfterStartNext = true;
  alone.Player(0).Active = true;  // past start-next but still on air, and no other player
  // Step ends the playlist's update and throws the exception on, so its message reaches the
  // matcher.
  EXPECT_THAT([&] { alone.Step(); }, ::testing::ThrowsMessage<EMessage>(
                                         ::testing::StrEq("Fatal error: Did not find a player!")));
}

TEST(AutomationStep, LinkChainsAndTheFinder) {
  TStepHost host(2);
  // No step is run in this test; marking and finding are called directly on a list whose states
  // are set by hand.
  host.State.Automation = false;
  host.Add("a", {pioLinked});
  host.Add("b");
  host.Add("c", {pioSkipInAutomation});
  host.Add("d");
  // Puts a history entry between the linked a and c, so the chain has to reach across it.
  host.Playlist->GetMetadata(1)->SetState(pisHistory);
  TAutomationStep step(host);
  step.MarkLinkChains();
  std::vector<bool> chained;
  for (int i = 0; i < 4; ++i) chained.push_back(host.Playlist->GetMetadata(i)->GetStatusFlags().Contains(pisfInLinkChain));
  // The head a is not itself in the chain, b is history, c follows the linked a, and d is free
  // because c is not linked.
  EXPECT_EQ(chained, (std::vector<bool>{false, false, true, false})) << "a history entry breaks nothing and joins nothing";
  struct Case {
    const char* Name;
    TNextItemCriteria Criteria;
    int Entry;
  };
  TNextItemCriteria links;
  links.RespectLinks = true;
  TNextItemCriteria skip;
  skip.IncludeHistory = true;
  skip.ExcludedOptions = {pioLinked};
  TNextItemCriteria required;
  required.RequiredOptions = {pioSkipInAutomation};
  // Plain and links both give a, which heads its chain. Excluding linked entries but allowing
  // history gives b, and requiring pioSkipInAutomation gives c, the only entry that has it.
  const Case cases[] = {{"plain", {}, 0}, {"links", links, 0}, {"history, not linked", skip, 1}, {"required", required, 2}};
  for (const Case& c : cases) EXPECT_EQ(step.FindNextEntry(c.Criteria), c.Entry) << c.Name;
  // Puts a into a player by hand, so the finder has to pass over it: b is history and c is in the
  // chain, which leaves d at index 3.
  host.Player(0).Item = host.Playlist->GetItem(0);
  host.Player(0).State = psLoaded;
  EXPECT_EQ(step.FindNextEntry(links), 3) << "a is held; c follows the linked a";
}

TEST(AutomationStep, TheSilenceBeforeAFixedEntryEndsAtTheHardJump) {
  TStepHost host(2);
  host.Add("a");
  TRef<IPlaylistItem> news = host.Add("news");
  TRef<IPlaylistItemMetadata> metadata = host.Playlist->GetMetadata(1);
  metadata->SetStatusFlags({pisfFixedStart, pisfFixedStartWait});
  metadata->SetStartTime(sttCalculated, host.Now + 600 * kSecond);
  host.Step();
  host.Player(0).AfterStartNext = true;
  host.Step();
  // Either player may have got the silence. The other branch merely assumes player 1, so the
  // ASSERT below checks the choice.
  const int silence = Supports<IInfiniteSilencePlaylistItem>(host.Player(0).Item) ? 0 : 1;
  ASSERT_TRUE(Supports<IInfiniteSilencePlaylistItem>(host.Player(silence).Item));
  ASSERT_EQ(host.Player(silence).State, psPlaying);
  // The fixed time has come.
  metadata->SetStatusFlags({pisfFixedStart});
  // The false asks for the hard jump. In the jump test below it leaves an ordinary entry fading,
  // but the silence has to be stopped at once.
  TAutomationStep(host).Jump(news, false);
  EXPECT_EQ(host.Player(silence).State, psStopped) << "not fading on for the fade's length";
  host.Step();
  EXPECT_EQ(host.Entries(), (std::vector<std::string>{"news:p"}));
}

TEST(AutomationStep, JumpsMarkWhatIsAboveAsHistoryAndOnlyTheHardOneFades) {
  struct Case {
    const char* Name;
    bool Automation, Soft;
    std::vector<std::string> Entries;  // right after the jump, before the next step
    TPlayerState OnAir;                // the state of the player of "a"
  };
  // Jumping to d turns b and c into history, while a keeps its playing state because it is still
  // on air. The jump leaves d unstarted, and e below the target is not touched.
  const Case cases[] = {
      {"hard", true, false, {"a:p", "b:h", "c:h", "d:-", "e:-"}, psFading},
      {"soft", true, true, {"a:p", "b:h", "c:h", "d:-", "e:-"}, psPlaying},
      {"assist mode never jumps", false, false, {"a:p", "b:-", "c:-", "d:-", "e:-"}, psPlaying},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TStepHost host(2);
    for (const char* title : {"a", "b", "c", "d", "e"}) host.Add(title);
    host.Step();  // a plays, b is loaded
    host.State.Automation = c.Automation;
    // Index 3 is d. The mode is set just before, so that all three cases start from the same first
    // step made with automation on.
    TAutomationStep(host).Jump(host.Playlist->GetItem(3), c.Soft);
    EXPECT_EQ(host.Entries(), c.Entries);
    EXPECT_EQ(host.Player(0).State, c.OnAir);
    // Player 1 held the preloaded b, which the jump passes over; without a jump it has to stay
    // loaded.
    EXPECT_EQ(host.Player(1).State, c.Automation ? psEmpty : psLoaded) << "an idle player of a passed entry closes";
  }
  TStepHost host(2);
  host.Add("a");
  // Never added to the playlist, so the jump has no entry to go to and must throw.
  TRef<IPlaylistItem> stranger(CreateSilencePlaylistItem(host.Data()).Get());
  EXPECT_THAT([&] { TAutomationStep(host).Jump(stranger, false); },
              ::testing::ThrowsMessage<EMessage>(::testing::StrEq("AutomationJump: Invalid item")));
}

TEST(AutomationStep, SwitchingTheModeTidiesThePlayers) {
  TStepHost host(3);
  // The mode must start as off, otherwise the call below would be no change and would do nothing.
  host.State.Automation = false;
  host.State.Options.Include(plcoAutomationSinglePlayer);
  TRef<IPlaylistItem> a = host.Add("a"), b = host.Add("b"), c = host.Add("c"), d = host.Add("d");
  // Sets only the player and not the entry's metadata, which is why b still shows "-" later
  // although its player is playing.
  auto load = [&](int iPlayer, const TRef<IPlaylistItem>& iItem, TPlayerState iState) {
    host.Player(iPlayer).Item = iItem;
    host.Player(iPlayer).State = iState;
  };
  // One player each in error, playing and loaded, as each is treated differently: a becomes
  // history and its player closes, b plays on, and c is closed but stays in the list.
  load(0, a, psError);
  load(1, b, psPlaying);
  load(2, c, psLoaded);
  host.Player(1).PFL = true;
  host.Player(2).PFL = true;
  // Both players have PFL on, and only this one may keep it after the switch.
  host.Player(2).Options.Include(poIndependentPFL);
  TAutomationStep(host).SetAutomation(true);
  EXPECT_TRUE(host.State.Automation);
  EXPECT_TRUE(host.State.Playing) << "a playing player keeps automation playing";
  // Single-player mode takes the player that is already playing, so the sound on air and the next
  // entries share one player.
  EXPECT_EQ(host.State.AutomationPlayer, 1);
  EXPECT_THAT(host.Entries(), ElementsAre("a:h", "b:-", "c:-", "d:-"));
  EXPECT_EQ(host.Player(0).State, psEmpty);
  EXPECT_EQ(host.Player(2).State, psEmpty) << "a loaded player is closed";
  EXPECT_FALSE(host.Player(1).PFL);
  EXPECT_TRUE(host.Player(2).PFL) << "independent PFL stays";
  EXPECT_TRUE(host.Player(0).AutoFadeOut);
  EXPECT_THAT(host.LogLines(lcWarning), ElementsAre(::testing::StartsWith("Skipping erroneous item \"")));
  EXPECT_THAT(host.ModeChanges, ElementsAre(true));
  TAutomationStep(host).SetAutomation(true);
  EXPECT_EQ(host.ModeChanges.size(), 1u) << "no change, nothing happens";
  // From here a change of mode is not allowed, so the call to switch off must leave Automation as
  // it is.
  host.State.Options.Exclude(plcoAllowAutomation);
  TAutomationStep(host).SetAutomation(false);
  EXPECT_TRUE(host.State.Automation) << "without AllowAutomation the mode stays";
}

}  // namespace
}  // namespace tarvok
