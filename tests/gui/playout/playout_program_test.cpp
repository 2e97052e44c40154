// The playout program end to end, headless: three tones loaded and played in automation by the
// start-up actions on the silent output, written to the as-run log, and an orderly end on SIGTERM
// or on the window's close request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classes/factory.h"
#include "engine/actions.h"
#include "gui/base/playout_fixtures.h"
#include "main_window_fixtures.h"
#include "playlist/action_list.h"
#include "playlist/item_creation.h"
#include "support/headless_program.h"

extern char** environ;

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

using TPlayoutProgram = test::THeadlessProgram;

class PlayoutProgram : public ::testing::Test {
 protected:
  PlayoutProgram() : Root(1, 2) {
    const std::vector<fs::path> tones = {Root.Path("one.wav"), Root.Path("two.wav"), Root.Path("three.wav")};
    test::MakeToneFile(tones[0], 440);
    test::MakeToneFile(tones[1], 550);
    test::MakeToneFile(tones[2], 660);
    Root.Write("Tarvok", "[SystemLogFile]\r\nFilename=" + SystemLog().string() + "\r\n", true);
    Root.Write("Tarvok", "[Options]\r\nOnlyOneInstance=off\r\nSplashScreen=off\r\n", true);
    test::WriteFile(Root.Path("config/StartupActions.qza"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ActionList>"
                    "<Action Class=\"LoadPlaylist\"><Filename>" + Root.Path("show.qzp").string() + "</Filename></Action>"
                    "<Action Class=\"AutomationOn\"/><Action Class=\"AutomationPlay\"/></ActionList>\n");
    // The playlist file and a check of the action file, by the program's own classes.
    test::TPlayoutInstance scratch(Root);
    test::WriteTonePlaylist(scratch.Get(), tones, 2.5, Root.Path("show.qzp"));
    EXPECT_EQ(LoadStandardActionList(scratch.Get(), salStartup)->GetCount(), 3);
  }

  fs::path SystemLog() const { return Root.Path("system.log"); }
  std::string Output() const { return fs::exists(Root.Path("out.txt")) ? test::ReadFile(Root.Path("out.txt")) : std::string(); }
  std::string Log() const { return fs::exists(SystemLog()) ? test::ReadFile(SystemLog()) : std::string(); }
  // The as-run log of today (or of whichever day the run wrote).
  std::string AsRun() const {
    std::string text;
    if (!fs::exists(Root.Path("Logs"))) return text;
    for (const auto& entry : fs::directory_iterator(Root.Path("Logs"))) text += test::ReadFile(entry.path());
    return text;
  }
  static int Count(const std::string& iText, const std::string& iWhat) {
    int n = 0;
    for (size_t at = iText.find(iWhat); at != std::string::npos; at = iText.find(iWhat, at + 1)) ++n;
    return n;
  }
  bool WaitFor(const std::function<bool()>& iDone, int iSeconds = 90) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
    while (!iDone()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  std::vector<std::string> Command() const { return {TARVOK_EXE, "-rootfolder", Root.Root(), "-mode", "playout"}; }

  test::TPlayoutRoot Root;
};

TEST_F(PlayoutProgram, PlaysThreeItemsInAutomationIntoTheAsRunLogAndStopsOnSigterm) {
  TPlayoutProgram program(Command(), Root.Path("out.txt"));
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(WaitFor([&] { return Count(AsRun(), "stopped after") >= 3; })) << Log() << AsRun();
  const std::string asRun = AsRun();
  EXPECT_EQ(Count(asRun, "next:"), 3) << asRun;
  // Item 2 starts at 2.5 s into item 1, before item 1 stops.
  const size_t secondStart = asRun.find("- two");
  const size_t firstStop = asRun.find("stopped after");
  EXPECT_LT(secondStart, firstStop) << asRun;
  EXPECT_EQ(Count(Log(), "No display found: running on the offscreen platform"), 1);

  // After the run: nothing plays, and the signal ends the program in order.
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(), 0) << "The program's output:\n" << Output();
  EXPECT_EQ(Count(Log(), "Closing on signal SIGTERM"), 1);
  EXPECT_FALSE(fs::exists(Root.Path("bugreport.txt")));
  EXPECT_TRUE(fs::exists(Root.Path("config/position.ini")));
  EXPECT_THAT(test::ReadFile(Root.Path("config/logging.ini")), HasSubstr("Type=File"))
      << "the as-run log shows in the configuration";
}

TEST_F(PlayoutProgram, SigtermWhilePlayingStopsTheItemAndWritesThePosition) {
  TPlayoutProgram program(Command(), Root.Path("out.txt"));
  ASSERT_TRUE(program.Started());
  // The second entry on air: the window has long been shown (the first one goes on air while the
  // window is still being made, and a window never shown has no placement to store).
  ASSERT_TRUE(WaitFor([&] { return Count(AsRun(), "next:") >= 2; })) << Log();
  program.Signal(SIGTERM);
  // A second signal while closing changes nothing.
  program.Signal(SIGINT);
  EXPECT_EQ(program.WaitForExit(), 0) << Log() << "\nThe program's output:\n" << Output();
  EXPECT_EQ(Count(Log(), "Closing on signal"), 1) << Log();
  EXPECT_GE(Count(AsRun(), "stopped after"), 1) << "the playing item's stop line";
  EXPECT_TRUE(fs::exists(Root.Path("config/position.ini")));
  EXPECT_FALSE(fs::exists(Root.Path("bugreport.txt")));
  EXPECT_THAT(Log(), Not(HasSubstr("INSTANCE_STARTUP")));
}

// Two players, four tones over and over in automation: what each as-run line names as next against
// what the system log says started next, headless, with its system log on standard error.
struct TAsRunCase {
  const char* Name;
  double StartNext;  // 0: none, the next entry starts at the end (files without cue points)
  bool HidePlayed;   // the view hides played entries and the automation removes them
  bool Insert;       // one entry's start inserts another tone, which then plays next
};

class AsRunProgram : public PlayoutProgram, public ::testing::WithParamInterface<TAsRunCase> {
 protected:
  static constexpr int kRounds = 12;
  static constexpr int kInsertingEntry = 5;

  void SetUp() override {
    const std::vector<std::string> names = {"A440", "E550", "K660", "X770"};
    std::vector<fs::path> tones;
    for (size_t i = 0; i < names.size(); ++i) {
      tones.push_back(Root.Path(names[i] + ".wav"));
      test::MakeToneFile(tones.back(), 440 + 110 * int(i), 1.0);
    }
    test::MakeToneFile(Root.Path("Z880.wav"), 880, 1.0);
    if (GetParam().HidePlayed) {
      Root.Write("gui", "[Playlist0]\r\nHidePlayedItems=on\r\n", true);
      test::WriteFile(Root.Path("config/StartupActions.qza"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ActionList>"
                      "<Action Class=\"ExecuteCommand\"><Data>PLAYLIST 1 OPTION CleanUpHistory ON</Data></Action>"
                      "<Action Class=\"LoadPlaylist\"><Filename>" + Root.Path("show.qzp").string() + "</Filename></Action>"
                      "<Action Class=\"AutomationOn\"/><Action Class=\"AutomationPlay\"/></ActionList>\n");
    }
    test::TPlayoutInstance scratch(Root);
    TRef<IInstanceData> data(scratch.Get().Get());
    TRef<IPlaylist> playlist = data->GetFactory()->GetModelCreators()->CreatePlaylist(data);
    for (int round = 0; round < kRounds; ++round)
      for (const fs::path& tone : tones) {
        TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(data, tone.string(), TFileImportTasks{});
        ASSERT_TRUE(item) << tone;
        if (GetParam().StartNext > 0) item->SetCuePosition(ptStartNext, GetParam().StartNext);
        if (GetParam().Insert && playlist->GetCount() == kInsertingEntry) {
          TRef<IAction> insert =
              Supports<IAction>(data->GetFactory()->CreateObjectByClassID(IAction::IID, "InsertFile"));
          ASSERT_TRUE(insert);
          Supports<IBaseStringAction>(insert)->SetData(Root.Path("Z880.wav").string());
          item->GetStartActions()->Add(TRef<IInterface>(insert.Get()));
        }
        playlist->Add(TRef<IInterface>(item.Get()));
      }
    playlist->SaveToFile(Root.Path("show.qzp").string());
  }

  // The tones named by the system log's "Start:" lines, in order.
  std::vector<std::string> Started() const {
    std::vector<std::string> names;
    const std::regex start("\tStart: .*/([A-Z][0-9]+)\\.wav\r?$");
    std::istringstream lines(Log());
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
      if (std::regex_search(line, m, start)) names.push_back(m[1]);
    return names;
  }
  // Each as-run start line: the title and what it names as next.
  std::vector<std::pair<std::string, std::string>> AsRunStarts() const {
    std::vector<std::pair<std::string, std::string>> lines;
    const std::regex entry("\t ?- ([A-Z][0-9]+)\tnext: ([A-Z0-9]*)\r?$");
    std::istringstream text(AsRun());
    std::smatch m;
    for (std::string line; std::getline(text, line);)
      if (std::regex_search(line, m, entry)) lines.emplace_back(m[1], m[2]);
    return lines;
  }
};

TEST_P(AsRunProgram, EveryNextNamesTheEntryThatStartedNext) {
  const bool insert = GetParam().Insert;
  const size_t wanted = insert ? 25 : 41;
  TPlayoutProgram program(Command(), Root.Path("out.txt"), Root.Path("errors.txt"));
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(WaitFor([&] { return Count(AsRun(), "next:") >= 1; })) << Log();
  EXPECT_THAT(test::ReadFile(Root.Path("config/logging.ini")), HasSubstr("Type=File"))
      << "written at the first start, not at the end of the run";
  ASSERT_TRUE(WaitFor([&] { return AsRunStarts().size() >= wanted && Started().size() >= wanted; }, 150))
      << Log() << AsRun();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(), 0) << Output();

  const std::vector<std::string> started = Started();
  const std::vector<std::pair<std::string, std::string>> asRun = AsRunStarts();
  ASSERT_GE(asRun.size(), wanted);
  ASSERT_GE(started.size(), asRun.size());
  int inserted = 0;
  for (size_t i = 0; i + 1 < asRun.size(); ++i) {
    EXPECT_EQ(asRun[i].first, started[i]) << "line " << i << "\n" << AsRun();
    if (started[i + 1] == "Z880") {
      // Inserted by an earlier entry's start action, which runs apart from the starts (on a loaded
      // machine after the next start, too): the line before it names what was next when it was
      // written, the insertion when that came first, else the entry after the insertion.
      ++inserted;
      ASSERT_LT(i + 2, started.size());
      EXPECT_THAT(asRun[i].second, AnyOf(started[i + 1], started[i + 2])) << "line " << i << "\n" << AsRun();
      continue;
    }
    EXPECT_EQ(asRun[i].second, started[i + 1]) << "line " << i << "\n" << AsRun() << Log();
  }
  EXPECT_EQ(inserted, insert ? 1 : 0);

  // Headless: standard error holds the system log's lines, and nothing of Qt's own.
  const std::string errors = test::ReadFile(Root.Path("errors.txt"));
  EXPECT_EQ(Count(errors, "No display found: running on the offscreen platform"), 1) << errors;
  EXPECT_EQ(Count(errors, "\tStart: "), Count(Log(), "\tStart: ")) << errors;
  const std::regex ours("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\t(Information|Error|Warning|Status|Playlist|Unknown)\\t.*");
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(std::regex_match(line, ours)) << "not a system-log line: " << line;
  EXPECT_THAT(Log(), Not(HasSubstr("assigned to Default is missing"))) << "NOAUDIO is a choice";
}

INSTANTIATE_TEST_SUITE_P(, AsRunProgram,
                         ::testing::Values(TAsRunCase{"Plain", 0, false, false},
                                           TAsRunCase{"PlayedHiddenAndAnInsertion", 0.6, true, true}),
                         [](const ::testing::TestParamInfo<TAsRunCase>& iInfo) { return iInfo.param.Name; });

}  // namespace
}  // namespace tarvok
