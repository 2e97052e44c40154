// Tests of the remote-command vocabulary: the lines of a station layout and of the modules.
#include "instance/command_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <vector>

#include "../classes/test_instance.h"
#include "classes/configuration.h"
#include "instance/instance.h"
#include "instance/modules.h"
#include "services/service_lists.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// Runs a full instance on a temporary root folder. The ini file is written before Create and
// Initialize, and the lines are copied into plain strings before Finalize, so callers can use them
// after the instance is gone.
std::vector<std::string> InstanceCommands(const std::string& iMainIni) {
  test::TempDir dir;
  fs::create_directories(dir / "config");
  // Empty text writes no file at all, so the default test covers a missing configuration rather
  // than an empty one.
  if (!iMainIni.empty()) test::WriteFile(dir / "config" / "Tarvok.ini", iMainIni);
  TRef<TTarvokInstance> instance = TTarvokInstance::Create(dir.Path().string(), "playout");
  instance->Initialize();
  std::vector<std::string> lines = StringsToVector(instance->GetCommandList());
  instance->Finalize();
  return lines;
}

// Compares whole lines with their letter case, so "on air" does not count as "ON AIR".
bool Has(const std::vector<std::string>& iLines, const std::string& iLine) {
  return std::find(iLines.begin(), iLines.end(), iLine) != iLines.end();
}

// No configuration: one playlist of two players and a 3 x 2 cartwall.
TEST(CommandList, DefaultConfiguration) {
  const std::vector<std::string> lines = InstanceCommands("");
  // Most absent lines lie just past a limit: player 3 of 2, playlist 2 of 1, cart 7 of 3 x 2 = 6.
  // A swap is listed once, with the lower player first.
  struct TCase {
    const char* line;
    bool present;
  } cases[] = {
      {"PLAYER 1-1 START", true},         {"PLAYER 1-2 CLOSE", true},
      {"PLAYER 1-3 START", false},        {"PLAYER 2-1 START", false},
      {"PLAYER 1-2 START/PAUSE/STOP", true}, {"PLAYER 1-1 PFL ON/OFF", true},
      {"PLAYER 1-1 (none)", false},       {"PLAYER 1-2 VOLUME", true},
      {"PLAYER 1-1 OPTION AutoUnloadSTOP ON/OFF", true}, {"PLAYER 1-2 OPTION ResetHook OFF", true},
      {"PLAYLIST 1 SWAP 1 2", true},      {"PLAYLIST 1 SWAP 2 1", false},
      {"PLAYLIST 1 OPTION LiveBacktiming ON", true}, {"PLAYLIST 1 OPTION AllowAutomation ON", false},
      {"PLAYLIST 1 MIXEDITOR SELECTION", true}, {"PLAYLIST 2 NEXT", false},
      {"AUTOMATION 1 FORCENEXT", true},   {"AUTOMATION 2 PLAY", false},
      {"CARTWALL 6 CLICK", true},         {"CARTWALL 7 CLICK", false},
      {"CARTWALL MODE OFF AIR IF PFL", true}, {"CARTWALL 1 START/FADEOUT", true},
      {"CARTWALL NEXT", true},
      {"PFL STARTNEXT TEST", true},       {"PFL ANCHOR DELETE", true},
      {"EXTRAPFL SAVE MMD", true},        {"ALL PLAYERS STOP", true},
      {"ON/OFF AIR", true},               {"CUEEDITOR ZOOM OUT FULL", true},
      {"MIXEDITOR CANCEL", true},         {"ENCODER CONNECT/DISCONNECT", true},
  };
  for (const TCase& c : cases) EXPECT_EQ(Has(lines, c.line), c.present) << c.line;
  // Players 2 x (14 commands + volume + 21 x 3 options), 2 + 8 + 79 + 5 once-lines, a cartwall
  // of 8 + 6 x 12, a playlist of 11 + 1 swap + 8 + 11 x 3 options, 3 on-air lines, the cartwall
  // module's "CARTWALL NEXT", the graphical cueing module's 14 cue and mix editor lines, the
  // streaming module's 12 encoder lines and the voice-tracking module's 15 "VT ..." lines.
  EXPECT_EQ(lines.size(), 428u);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can have.
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  // Equal neighbours also pass as sorted, so a repeated line would show up only in the exact count
  // above.
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end(),
                             [&](const std::string& a, const std::string& b) { return lower(a) < lower(b); }));
}

// Sections count from zero and commands from one: [Playlist1] configures the second playlist, so
// "PLAYER 2-3" exists, while the first playlist keeps its two default players and has no "PLAYER
// 1-3".
TEST(CommandList, FollowsTheConfiguredLayout) {
  const std::vector<std::string> lines = InstanceCommands(
      "[General]\r\nPlaylistCount=2\r\n[Playlist1]\r\nPlayerCount=3\r\n[Cartwall]\r\nEnabled=off\r\n");
  EXPECT_TRUE(Has(lines, "PLAYER 2-3 CLOSE"));
  EXPECT_TRUE(Has(lines, "PLAYLIST 2 SWAP 2 3"));
  EXPECT_TRUE(Has(lines, "PLAYER 1-2 CLOSE"));
  EXPECT_FALSE(Has(lines, "PLAYER 1-3 CLOSE"));
  // Without a cartwall in the layout only the cartwall module's own lines stay.
  std::vector<std::string> cartwall;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(cartwall),
               [](const std::string& l) { return l.starts_with("CARTWALL"); });
  // The matcher also fails on extra elements, so this proves that no numbered line such as
  // "CARTWALL 1 CLICK" is left.
  EXPECT_THAT(cartwall, ::testing::UnorderedElementsAre("CARTWALL MODE ON AIR", "CARTWALL MODE OFF AIR",
                                                        "CARTWALL MODE PFL", "CARTWALL MODE PFL IF OFF AIR",
                                                        "CARTWALL MODE OFF AIR IF PFL", "CARTWALL NEXT"));
}

// The smallest useful layout, one playlist with one player and no carts, lets BuildCommandList run
// without a configuration.
class TFixedLayout : public TInterfacedObject, public IEngineInfo {
 public:
  int32_t GetPlaybackControlCount() override { return 1; }
  int32_t GetPlayerCount(int32_t) override { return 1; }
  int32_t GetCartPlayerCount() override { return 0; }
  void SetCartPlayerCount(int32_t) override {}
};

class TCommandModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  // Two spellings of a line the builder already makes, and one line that is new.
  TRef<IStrings> GetCommandList() override {
    return NewStrings({"ON AIR", "on air", "TOOLWINDOW CLOCK SHOW"});
  }
};

TEST(CommandList, ModuleLinesJoinWithoutDuplicates) {
  auto instance = MakeRef<test::TTestInstance>();
  auto modules = MakeRef<TModuleList>();
  modules->Add(TRef<IModule>(MakeRef<TCommandModule>(TRef<IInstanceData>(instance.Get())).Get()));
  auto layout = MakeRef<TFixedLayout>();
  // Null stands for no modules and gives the base count for the comparison.
  const std::vector<std::string> without = StringsToVector(BuildCommandList(*layout, nullptr));
  const std::vector<std::string> with = StringsToVector(BuildCommandList(*layout, modules.Get()));
  // Three module lines add just one: "ON AIR" is already there, and "on air" counts as the same
  // line because duplicates are found regardless of case.
  EXPECT_EQ(with.size(), without.size() + 1);
  EXPECT_TRUE(Has(with, "TOOLWINDOW CLOCK SHOW"));
  EXPECT_EQ(std::count(with.begin(), with.end(), "ON AIR"), 1);
  // The list holds a module built on the instance, so it is released before the dispatcher stops.
  modules = nullptr;
  instance->StopDispatcher();
}

}  // namespace
}  // namespace tarvok
