// Tests of the playlist's command lines and notification handler: which lines reach which playlist,
// the automation words, swaps and options from outside, the error check, the file commands with
// their texts and failures, and a failing command that is logged instead of ending the thread.
#include "engine/playlist_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "classes/factory.h"
#include "platform/exceptions.h"
#include "playlist/playlist_filters.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/simple_items.h"
#include "services/logging.h"
#include "test_util.h"

namespace tarvok {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Feeds command lines and messages to TPlaylistCommands and checks what reaches its target. The
// target owns a real playlist on a test instance but notes the automation, swap and player calls
// as short texts in Calls. A test builds a target, wraps it in TPlaylistCommands, sends lines
// through Execute or messages through HandleMessage, and then compares Calls, Options, the
// playlist's titles or the log. The log and Calls grow for as long as a target lives, so tests
// either take a new target per case or compare sizes before and after.
class TCommandTarget : public IPlaylistCommandTarget {
 public:
  explicit TCommandTarget(int32_t iIndex = 0) : Index(iIndex) {
    std::filesystem::create_directories(Root / "config");
    Instance = test::TPlaylistTestInstance::Create(Root.Path().string());
    // The file commands write and read .qzp files of dummy entries, so the factory gets the
    // playlist filters and the dummy item class before the playlist is used.
    RegisterPlaylistFilters(*Instance->GetFactory());
    Instance->GetFactory()->RegisterClass(IPlaylistItem::IID, CreateAdapter<TDummyPlaylistItem>(), 0);
    Playlist = MakeRef<TPlaylist>(TRef<IInstanceData>(Instance.Get()));
  }
  ~TCommandTarget() override {
    // The playlist is built on the instance's data, so it is let go before Finalize. Left to the
    // member destructors, it would go only after this body, with the instance already finalized.
    Playlist = nullptr;
    Instance->Finalize();
  }

  TPlaylist& GetCommandPlaylist() override { return *Playlist; }
  // Counts from zero while the command lines count from one: a target with Index 1 answers to
  // "PLAYLIST 2".
  int32_t GetCommandIndex() override { return Index; }
  bool GetAutomation() override { return Automation; }
  // Stores the value as well as noting it, because ON/OFF has to read the present state back
  // through GetAutomation.
  void SetAutomation(bool iValue) override {
    Calls.push_back(iValue ? "automation on" : "automation off");
    Automation = iValue;
  }
  void AutomationPlay() override { Calls.push_back("play"); }
  void AutomationNext() override { Calls.push_back("next"); }
  void AutomationForceNext() override { Calls.push_back("force next"); }
  void AutomationStop() override { Calls.push_back("stop"); }
  void AutomationBreak() override { Calls.push_back("break"); }
  // Throws before noting the call, so a failed command leaves nothing in Calls.
  void AssistNext() override {
    if (!Failure.empty()) throw EMessage(Failure);
    Calls.push_back("assist next");
  }
  // The upper bound for swaps from outside: "SWAP 1 3" is still allowed, "SWAP 1 4" is not.
  int GetPlayerCount() override { return 3; }
  // Receives indexes from zero, so the line "SWAP 1 3" is noted as "swap 0 2".
  void SwapPlayers(int iPlayer1, int iPlayer2) override {
    Calls.push_back("swap " + std::to_string(iPlayer1) + " " + std::to_string(iPlayer2));
  }
  TPlaybackControlOptions GetOptions() override { return Options; }
  // Leaves no note in Calls; tests compare Options itself.
  void SetOptions(const TPlaybackControlOptions& iValue) override { Options = iValue; }
  int GetNextIndex() override { return NextIndex; }
  void InvalidateTimes() override { Calls.push_back("invalidate"); }
  void AllPlayersCommand(TPlayerCommand iCommand) override {
    Calls.push_back("all players " + PlayerCommandToString(iCommand));
  }

  // Returns the entry that is now in the playlist, so a test can still change it, as the error
  // check does with its options.
  TRef<IPlaylistItem> Add(const std::string& iTitle) {
    TRef<IPlaylistItem> item(CreateDummyPlaylistItem(TRef<IInstanceData>(Instance.Get())).Get());
    item->SetTitle(iTitle);
    Playlist->Add(TRef<IInterface>(item.Get()));
    return item;
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (int i = 0; i < Playlist->GetCount(); ++i) titles.push_back(Playlist->GetItem(i)->GetTitle());
    return titles;
  }
  // Returns the lines of one category since the instance was made, oldest first, and removes none
  // of them.
  std::vector<std::string> Log(TLogCategory iCategory) {
    std::vector<std::string> lines;
    TRef<ILogEntryList> entries = Instance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == iCategory) lines.push_back(entries->GetItem(i)->GetMessage());
    return lines;
  }

  test::TempDir Root;
  TRef<test::TPlaylistTestInstance> Instance;
  TRef<TPlaylist> Playlist;
  int32_t Index;
  bool Automation = false;
  // Holds AllowAutomation, so that a refused attempt to switch it off can be seen, and lacks
  // LiveBacktiming, so that ON/OFF first adds it.
  TPlaybackControlOptions Options = {plcoAllowAutomation, plcoCleanUpHistory, plcoHandleFixedTime};
  // Where INSERT and INSERTFILE put their material: with 1, inserting x, y into x, y gives x, x,
  // y, y.
  int NextIndex = 1;
  // The text AssistNext throws; while it is empty, the call succeeds.
  std::string Failure;
  std::vector<std::string> Calls;
};

TEST(PlaylistCommands, LinesReachOnlyTheirPlaylist) {
  struct Case {
    int32_t Index;
    const char* Line;
    std::vector<std::string> Calls;
  };
  // The automation word must be in capitals and the playlist number must match whole, so neither
  // "on" nor playlist 12 reaches playlist 1. In a line of several parts, the parts meant for
  // others are passed over.
  const Case cases[] = {
      {0, "AUTOMATION 1 ON", {"automation on"}},
      {0, "PLAYER 1-1 START; AUTOMATION 1 ON", {"automation on"}},
      {0, "AUTOMATION 1 ON/OFF", {"automation on"}},
      {0, "AUTOMATION 1 FORCENEXT", {"force next"}},
      {0, "AUTOMATION 1 BREAK", {"break"}},
      {0, "AUTOMATION 1 on", {}},
      {0, "AUTOMATION 1 DANCE", {}},
      {0, "AUTOMATION 12 ON", {}},
      {1, "PLAYLIST 2 NEXT", {"assist next"}},
      {0, "PLAYLIST 2 NEXT", {}},
      {0, "PLAYLIST 12 NEXT", {}},
      {0, "PLAYLIST 1 SWAP 1 3", {"swap 0 2"}},
      {0, "ALL PLAYERS STOP", {"all players STOP"}},
      {0, "ALL PLAYERS PFL ON/OFF", {"all players PFL ON/OFF"}},
      {0, "ALL PLAYERS DANCE", {}},
      {0, "PLAYER 1-1 START", {}},
  };
  for (const Case& c : cases) {
    // A new target per case starts with automation off and no calls; otherwise the result of
    // ON/OFF would hang on the cases before it.
    TCommandTarget target(c.Index);
    TPlaylistCommands(target).Execute(c.Line);
    EXPECT_EQ(target.Calls, c.Calls) << c.Line;
  }
}

TEST(PlaylistCommands, SwapsAndOptionsFromOutsideAreChecked) {
  TCommandTarget target;
  TPlaylistCommands commands(target);
  // The same player twice, a player past the third and a player below the first. Execute still
  // returns true, because the line was meant for this playlist even though the swap is refused
  // with a warning.
  for (const char* line : {"PLAYLIST 1 SWAP 2 2", "PLAYLIST 1 SWAP 1 4", "PLAYLIST 1 SWAP 0 1"})
    EXPECT_TRUE(commands.Execute(line)) << line;
  EXPECT_TRUE(target.Calls.empty());
  EXPECT_EQ(target.Log(lcWarning).size(), 3u);
  EXPECT_THAT(target.Log(lcWarning)[0], HasSubstr("SWAP 2 2"));

  struct Case {
    const char* Line;
    TPlaybackControlOptions Options;
  };
  const TPlaybackControlOptions start = target.Options;
  // The cases share one target and build on each other: history clean-up stays off after the
  // second, and LiveBacktiming is switched in by the third and out by the fourth. Switching
  // AllowAutomation off is refused, and an unknown option changes nothing.
  const Case cases[] = {
      {"PLAYLIST 1 OPTION AllowAutomation OFF", start},
      {"PLAYLIST 1 OPTION cleanuphistory off", {plcoAllowAutomation, plcoHandleFixedTime}},
      {"PLAYLIST 1 OPTION LiveBacktiming ON/OFF", {plcoAllowAutomation, plcoHandleFixedTime, plcoLiveBacktiming}},
      {"PLAYLIST 1 OPTION LiveBacktiming on/off", {plcoAllowAutomation, plcoHandleFixedTime}},
      {"PLAYLIST 1 OPTION Turbo ON", {plcoAllowAutomation, plcoHandleFixedTime}},
  };
  for (const Case& c : cases) {
    commands.Execute(c.Line);
    EXPECT_EQ(target.Options, c.Options) << c.Line;
  }
}

TEST(PlaylistCommands, TheErrorCheckSaysWhatItFound) {
  TCommandTarget target;
  target.Add("fine");
  TPlaylistCommands(target).Execute("PLAYLIST 1 CHECK");
  // The second check runs on the same log, so exactly one error line at the end also shows that
  // the first check logged none.
  target.Add("bad")->SetOptions({pioErrorCheckError});
  TPlaylistCommands(target).Execute("PLAYLIST 1 CHECK");
  EXPECT_THAT(target.Log(lcInfo), ::testing::Contains("Error check completed, no errors found"));
  EXPECT_THAT(target.Log(lcError), ElementsAre("Error check completed, 1 errors found"));
}

TEST(PlaylistCommands, FileCommandsLoadInsertAndAddOrLeaveThePlaylistAsItWas) {
  TCommandTarget target;
  const std::string saved = (target.Root / "two.qzp").string();
  target.Add("x");
  target.Add("y");
  // The saved file holds x, y; clearing the playlist afterwards makes sure that LOAD has to bring
  // them back.
  target.Playlist->SaveToFile(saved);
  target.Playlist->Clear();
  const std::string text = (target.Root / "Traffic.txt").string();
  // An empty file is enough here, since the test looks at the title alone, which is the file name
  // without its extension.
  test::WriteFile(text, "");
  const std::string missing = (target.Root / "gone.qzp").string();
  struct Case {
    std::string Line;
    std::vector<std::string> Titles;
    std::string Info, Error;  // the log line, "" for none
  };
  // The playlist carries over from case to case, growing from two titles to eight. The three
  // failing cases at the end must leave those eight as they are.
  const std::vector<Case> cases = {
      {"PLAYLIST 1 LOAD " + saved, {"x", "y"}, "Loaded " + saved, ""},
      {"PLAYLIST 1 INSERT " + saved, {"x", "x", "y", "y"}, "Inserted " + saved, ""},
      {"PLAYLIST 1 APPEND " + saved, {"x", "x", "y", "y", "x", "y"}, "Appended " + saved, ""},
      {"PLAYLIST 1 ADDFILE " + text, {"x", "x", "y", "y", "x", "y", "Traffic"}, "Added " + text, ""},
      {"PLAYLIST 1 INSERTFILE " + text, {"x", "Traffic", "x", "y", "y", "x", "y", "Traffic"}, "Inserted " + text, ""},
      {"PLAYLIST 1 LOAD " + missing, {"x", "Traffic", "x", "y", "y", "x", "y", "Traffic"}, "", "Error loading " + missing},
      {"PLAYLIST 1 INSERT " + missing, {"x", "Traffic", "x", "y", "y", "x", "y", "Traffic"}, "",
       "Error inserting " + missing},
      {"PLAYLIST 1 APPEND " + missing, {"x", "Traffic", "x", "y", "y", "x", "y", "Traffic"}, "",
       "Error appending " + missing},
  };
  TPlaylistCommands commands(target);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    // The log keeps the lines of earlier cases, so the sizes before the command tell which lines
    // are new.
    const size_t infos = target.Log(lcInfo).size(), errors = target.Log(lcError).size();
    EXPECT_TRUE(commands.Execute(c.Line));
    EXPECT_EQ(target.Titles(), c.Titles);
    // Stops the test on a mismatch, because the failing cases go on to read the last error line.
    ASSERT_EQ(target.Log(lcError).size(), errors + (c.Error.empty() ? 0 : 1));
    if (c.Error.empty()) {
      EXPECT_THAT(target.Log(lcInfo), ::testing::Contains(c.Info));
      EXPECT_GT(target.Log(lcInfo).size(), infos);
    } else {
      // After the colon comes the reason given by the failure itself, which the test leaves open.
      EXPECT_THAT(target.Log(lcError).back(), ::testing::StartsWith(c.Error + ": "));
    }
  }
  const std::string gone = (target.Root / "gone.txt").string();
  commands.Execute("PLAYLIST 1 ADDFILE " + gone);
  EXPECT_THAT(target.Log(lcError).back(), ::testing::StartsWith("Error adding " + gone + ": "));
  EXPECT_EQ(target.Titles().size(), 8u);
}

TEST(PlaylistCommands, TheHandlerTakesChangesAndLinesAndNeverRaises) {
  TCommandTarget target;
  TPlaylistCommands commands(target);
  auto message = [](const char* iType, TVariantArray iData) { return NewMessage(iType, 0, std::move(iData)); };
  EXPECT_TRUE(commands.HandleMessage(message("PLAYERCONTROL_CHANGE", {Variant(int32_t(0)), Variant(int32_t(0))})));
  EXPECT_FALSE(commands.HandleMessage(message("PLAYERCONTROL_CHANGE", {Variant(int32_t(2))})))
      << "the error check's player changes no times";
  EXPECT_TRUE(commands.HandleMessage(message("EXECUTE", {Variant(std::string("AUTOMATION 1 PLAY"))})));
  EXPECT_FALSE(commands.HandleMessage(message("LIST_CHANGE", {})));
  // Exactly two of the four messages lead to a call, in the order they were handled.
  EXPECT_EQ(target.Calls, (std::vector<std::string>{"invalidate", "play"}));

  target.Failure = "Fatal error: Did not find a player!";
  // AssistNext throws here; the handler turns that into one error line that names the playlist,
  // counted from one, and the command.
  EXPECT_NO_THROW(commands.HandleMessage(message("EXECUTE", {Variant(std::string("PLAYLIST 1 NEXT"))})));
  EXPECT_THAT(target.Log(lcError),
              ElementsAre("Playlist 1: the command \"PLAYLIST 1 NEXT\" failed: Fatal error: Did not find a player!"));
}

}  // namespace
}  // namespace tarvok
