// The playout main window in process, on a root whose players play on the silent output: the
// arrangement of the standard window, the start (desktop, clock, status bar, errors), the close query
// with its password and the shut-down order, the stand-in panels, the progress panel and the docked or
// own window of the cartwall.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "classes/configuration.h"
#include "classes/remote_controller.h"
#include "classes/text_functions.h"
#include "engine/cartwall/cart_player.h"
#include "engine/cartwall/cartwall_control.h"
#include "engine/cartwall/cartwall_page.h"
#include "engine/ordinary_player_control.h"
#include "engine/playback_engine.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_fixtures.h"
#include "gui/base/png_store.h"
#include "gui/base/progress.h"
#include "gui/base/skinned_button.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/players/base_player_form.h"
#include "gui/playlist/playback_form.h"
#include "gui/playlist/playback_tree_view.h"
#include "gui/playout/auto_main_form.h"
#include "gui/playout/config_form.h"
#include "gui/playout/option_sets.h"
#include "gui/playout/password_check.h"
#include "gui/playout/progress_panel.h"
#include "instance/logger.h"
#include "platform/datetime_format.h"
#include "platform/password_hash.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "playlist/database.h"
#include "playlist/playback_control.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The playback engine, with its desktop loads and its finalization written down; a desktop whose
// name holds "bad" does not load.
class TSpyEngine : public TPlaybackEngine {
 public:
  // iSteps is borrowed and written to as late as the engine's first Finalize, so the list must
  // outlive the engine. MainForm passes its member Steps and deletes the window in its destructor
  // body, before any member goes.
  TSpyEngine(const TRef<IInstanceData>& iInstance, std::vector<std::string>* iSteps)
      : TPlaybackEngine(iInstance), fSteps(iSteps) {}
  // Replaces the base load completely: no file is read and the base engine learns no new desktop
  // file name. The step is written before the throw, so a load that fails is recorded too.
  void LoadDesktop(const std::string& iFilename) override {
    fSteps->push_back("load " + fs::path(iFilename).filename().string());
    if (iFilename.find("bad") != std::string::npos) throw EMessage("Error opening " + iFilename + ": broken");
  }
  void Finalize() override {
    // The engine's own release finalizes again, which does nothing.
    if (!fFinalized) fSteps->push_back("engine finalize");
    // Set before the base call, so the step stands in the list at most once however often Finalize
    // runs. The base is still called each time.
    fFinalized = true;
    TPlaybackEngine::Finalize();
  }

 private:
  std::vector<std::string>* fSteps;
  bool fFinalized = false;
};

// What the dialogs were asked, each answered by Answer (default: the default button).
struct TAskedDialogs {
  TAskedDialogs() {
    // Both hooks capture this, so the object must stay where it was made. The text is noted before
    // Answer runs, and an empty Answer falls back to the default button of the request.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Texts.push_back(iRequest.Text);
      return Answer ? Answer(iRequest) : iRequest.DefaultButton;
    });
    // The prompt's own text is dropped and the fixed word "password?" goes into the same list as
    // the message boxes, so a test can check the order of boxes and prompts together.
    gui::SetPasswordPromptHook([this](const std::string&) -> std::optional<std::string> {
      Texts.push_back("password?");
      if (Passwords.empty()) return std::nullopt;
      // An entry can itself be nullopt, which cancels the prompt at that point of the sequence. It
      // is copied out before the erase, which would otherwise invalidate it.
      std::optional<std::string> next = Passwords.front();
      Passwords.erase(Passwords.begin());
      return next;
    });
  }
  // The hooks must not survive the object they point to. This does not bring back the hook that
  // the MainForm constructor set: after a TAskedDialogs has gone, no message hook is installed for
  // the rest of the test.
  ~TAskedDialogs() {
    gui::SetMessageDialogHook(nullptr);
    gui::SetPasswordPromptHook(nullptr);
    gui::SetFileDialogProvider(nullptr);
  }
  // Every question in the order asked: the text of each message box, and "password?" for each
  // prompt. Tests clear it between steps to look at one close attempt alone.
  std::vector<std::string> Texts;
  // Returns the position of the button to press. In the close questions 0 is Yes, 1 is No and,
  // where there are three buttons, 2 is Cancel.
  std::function<int(const gui::TMessageDialogRequest&)> Answer;
  // Entered in turn; when none is left the prompt is cancelled.
  std::vector<std::optional<std::string>> Passwords;
};

// Configuration files are written to Root before Make, because the instance is started over them
// there. Steps receives entries from both the spy engine and the window's step trace, which is
// what makes the order between the two testable. A test may make several windows in turn, but must
// delete Form before it resets World.
class MainForm : public ::testing::Test {
 protected:
  // The program loads its pictures before any window; the player panels' buttons need them.
  static void SetUpTestSuite() {
    // The application object has to exist before Qt can make pixmaps or widgets.
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  // A message box that a test does not ask for (an error a loaded machine logs at the start, say)
  // is answered and printed instead of waiting modally for a click that never comes.
  MainForm() {
    test::EnsureGuiApplication();
    // Only one message hook is held at a time, so a TAskedDialogs made in a test takes the place
    // of this one.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      std::cerr << "unasked message box: " << iRequest.Text << "\n";
      // The hook is in place before Make, so World can still be empty here; the null list then
      // ends the loop at once.
      TRef<ILogEntryList> entries = World ? World->Instance->GetLogger()->GetEntries() : nullptr;
      for (int i = 0; entries && i < entries->GetCount(); ++i)
        if (entries->GetItem(i)->GetCategory() == lcError) std::cerr << "  " << entries->GetItem(i)->GetMessage() << "\n";
      return iRequest.DefaultButton;
    });
  }
  ~MainForm() override {
    // The window goes first, by hand. Members are destroyed in reverse order, Steps before World,
    // and the window's shut-down still writes to Steps and uses the instance. Deleting a null
    // Form, after a test has freed it itself, does nothing.
    delete Form;
    Form = nullptr;
    gui::SetMessageDialogHook(nullptr);
  }

  // Starts the instance over the root and makes the standard window with the spy engine.
  void Make(std::vector<std::string> iParameters = {}) {
    // emplace destroys an instance that is still held, so an earlier window must already be
    // deleted when Make is called again.
    World.emplace(Root);
    TRef<IStrings> parameters = NewStrings();
    for (const auto& p : iParameters) parameters->Add(p);
    Form = gui::TAutoMainForm::Create(
        World->Get(),
        [this](const TRef<ITarvokInstance>& iInstance) {
          return TRef<IEngine>(MakeRef<TSpyEngine>(TRef<IInstanceData>(iInstance.Get()), &Steps).Get());
        },
        parameters);
    // The trace is connected only after Create has returned, so steps taken while the window is
    // being made are not recorded through it.
    Form->SetStepTrace([this](const std::string& iStep) { Steps.push_back(iStep); });
  }
  // Shows the window and waits for its first show to end.
  void Show() {
    // Steps is not cleared here. An old "started" from an earlier window would satisfy the wait at
    // once, so a test that depends on the wait for its second window clears Steps first. A failed
    // ASSERT leaves only this helper, not the calling test.
    Form->show();
    ASSERT_TRUE(test::ProcessEventsUntil([this] { return Contains(Steps, "started"); }));
  }
  // Compares whole entries, so "load b.qzd" has to be given in full.
  static bool Contains(const std::vector<std::string>& iList, const std::string& iText) {
    return std::find(iList.begin(), iList.end(), iText) != iList.end();
  }
  TRef<IConfiguration> Config() { return World->Instance->GetConfig(); }
  // The index counts from 0: Playlist(0) is the one that the comments call playlist 1.
  IPlaybackControl& Playlist(int iIndex) { return *Form->Engine()->GetPlaybackControl(iIndex); }
  // Plays iFile in automation on playlist 1 and waits until player 1 plays.
  void PlayTone(const fs::path& iFile) {
    // The file is inserted before automation is started, so that there is an item to play. The
    // wait at the end runs the event loop until the player really reports psPlaying.
    IPlaybackControl& list = Playlist(0);
    list.InsertFile(0, iFile.string(), TFileImportTasks{});
    list.SetAutomation(true);
    list.AutomationPlay();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return list.GetPlayer(0)->GetState() == psPlaying; }));
  }

  // Declared first and therefore destroyed last, after the instance that runs over it.
  test::TPlayoutRoot Root;
  std::optional<test::TPlayoutInstance> World;
  // Owned by the fixture. Whoever deletes it early sets it back to null, or the destructor would
  // delete it a second time.
  gui::TAutoMainForm* Form = nullptr;
  std::vector<std::string> Steps;
};

// ---- arrangement ------------------------------------------------------------------------------------

TEST_F(MainForm, TwoPlaylistsOfTwoPlayersTakeEqualColumnsAndEqualHeights) {
  test::TFixedFont font;
  Make();
  Show();
  // Two playlists of two players each, which the root configures when a test writes nothing else.
  ASSERT_EQ(Form->PlayerCount(), 4);
  Form->resize(1000, 700);
  // The predicate never holds, so this simply runs the event loop until the time limit, giving the
  // layout time to settle. The same form is used below wherever there is no event to wait for.
  test::ProcessEventsUntil([] { return false; }, 300);

  std::vector<int> widths;
  for (const auto& players : Form->PlayerForms())
    for (const auto* player : players) widths.push_back(player->width());
  ASSERT_EQ(widths.size(), 4u);
  // contentsRect leaves out the frame and margins, which belong to no column. With an inner width
  // of 1000 each of the four panels should be 250 wide, and 248 to 252 is accepted for rounding.
  const int row = Form->PlayerRow()->contentsRect().width();
  for (int w : widths) EXPECT_NEAR(w, row / 4, 2) << "each player column takes a quarter";

  // The splitter moved by hand; the next resize shares the height equally again.
  QSplitter* splitter = Form->PlaylistArea();
  // Sets a clearly unequal split of one to four. The height then changes from 700 to 760, because
  // resizing to the same size would cause no resize event and nothing would be shared again.
  splitter->setSizes({100, 400});
  Form->resize(1000, 760);
  test::ProcessEventsUntil([] { return false; }, 300);
  const QList<int> sizes = splitter->sizes();
  ASSERT_EQ(sizes.size(), 2);
  EXPECT_NEAR(sizes[0], sizes[1], 3);
  // Two collapsed parts would also be equal, so the height itself is checked as well.
  EXPECT_GT(sizes[0], 50);

  const fs::path shot = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui" / "playout_window.png";
  // Saving the picture does not create folders, so the path has to exist first.
  fs::create_directories(shot.parent_path());
  EXPECT_TRUE(Form->grab().save(QString::fromStdString(shot.string()), "PNG"));
}

TEST_F(MainForm, WithoutPlaylistsThePlaylistPartAndThePlayerRowAreHidden) {
  Root.Write("Tarvok", "[General]\r\nPlaylistCount=0\r\n[Options]\r\nSplashScreen=off\r\n");
  Make();
  Show();
  EXPECT_TRUE(Form->PlaybackForms().empty());
  // The window itself is on screen after Show, so false here means that the part is hidden, not
  // merely that its parent is not shown yet.
  EXPECT_FALSE(Form->PlaylistArea()->isVisible());
  EXPECT_FALSE(Form->PlayerRow()->isVisible());
}

// ---- caption and start ------------------------------------------------------------------------------

TEST(MainFormCaption, NamesTheDesktopFileOrTheFullCaption) {
  struct Case {
    const char* full;
    const char* desktop;
    const char* caption;
  };
  // A full caption wins even when a desktop is open. Without one, the program name is followed by
  // the file name with its folder cut off, or by "(untitled)" when there is no file.
  for (const Case& c : {Case{"", "/srv/desks/x.qzd", "J&T BRENLO - x.qzd"}, Case{"", "", "J&T BRENLO - (untitled)"},
                        Case{"Studio B on air", "/srv/desks/x.qzd", "Studio B on air"}})
    EXPECT_EQ(gui::MainWindowCaption(c.full, c.desktop), c.caption) << c.full << "|" << c.desktop;
}

TEST(MainFormStart, TheDesktopIsTheFileAfterTheLastDashO) {
  struct Case {
    std::vector<std::string> args;
    const char* file;
  };
  // With two "-o" the second file wins, and words before the switch are passed over. A "-o" at the
  // very end has no file after it and counts as no desktop, like an empty command line.
  for (const Case& c : {Case{{"-o", "a.qzd", "-o", "b.qzd"}, "b.qzd"}, Case{{"x", "-o", "a.qzd"}, "a.qzd"},
                        Case{{}, ""}, Case{{"-o"}, ""}}) {
    TRef<IStrings> parameters = NewStrings();
    for (const auto& a : c.args) parameters->Add(a);
    EXPECT_EQ(gui::DesktopFileFromParameters(parameters), c.file);
  }
}

TEST_F(MainForm, FirstShowLoadsTheLastDesktopOfTheCommandLineElseTheStandardTemplate) {
  // The template exists in both halves of the test, so the first half shows that a desktop on the
  // command line is preferred to it. Its content does not matter, since the spy engine never reads
  // it.
  test::WriteFile(Root.Path("standard.qzt"), "<Tarvok/>");
  {
    Make({"-o", "a.qzd", "-o", "b.qzd"});
    Show();
    EXPECT_TRUE(Contains(Steps, "load b.qzd"));
    EXPECT_FALSE(Contains(Steps, "load a.qzd"));
    EXPECT_FALSE(Contains(Steps, "load standard.qzt"));
    delete Form;
    Form = nullptr;
    World.reset();
  }
  // Without this, the "started" of the first window would end the second wait and its load steps
  // would mix with the new ones.
  Steps.clear();
  Make();
  Show();
  EXPECT_TRUE(Contains(Steps, "load standard.qzt"));
  EXPECT_EQ(Form->windowTitle().toStdString(), "J&T BRENLO - (untitled)");
}

TEST_F(MainForm, ADesktopThatFailsToLoadShowsItsErrorAndKeepsThePreviousOne) {
  TAskedDialogs asked;
  Make();
  Show();
  const std::string good = Root.Path("good.qzd").string();
  // Saving goes through to the real engine and gives it a desktop file name, which the spy's
  // LoadDesktop never does. That name is what must survive the failed load.
  Form->Engine()->SaveDesktopAs(good);
  // The save went directly to the engine and not through the window, so the caption is brought up
  // to date by hand.
  Form->UpdateCaption();
  Form->LoadDesktop(Root.Path("bad.qzd").string());
  // The dialogs are recorded from before Make, so the single entry also shows that the start asked
  // nothing.
  ASSERT_EQ(asked.Texts.size(), 1u);
  EXPECT_THAT(asked.Texts[0], HasSubstr("broken"));
  EXPECT_EQ(Form->Engine()->GetDesktopFilename(), good);
  EXPECT_EQ(Form->windowTitle().toStdString(), "J&T BRENLO - good.qzd");
}

TEST_F(MainForm, ClockFollowsTheInstanceClockAndABadFormatLeavesIt) {
  // A format of the year alone makes the clock text a plain number that can be compared.
  Root.Write("gui", "[General]\r\nClockFormat=yyyy\r\n");
  Make();
  const int year = std::stoi(FormatDateTime("yyyy", World->Instance->FakeNow()));
  // The correction counts in days. 3650 days fall a few leap days short of ten years: from 1
  // January 2025 they lead to 30 December 2034, only nine calendar years on. That is why the check
  // below asks for year + 9.
  World->Instance->SetTimeCorrection(3650);
  Form->ClockTick();
  const std::string shown = Form->StatusPanel(1)->text().toStdString();
  EXPECT_GE(std::stoi(shown), year + 9) << "ten years ahead";

  delete Form;
  Form = nullptr;
  World.reset();
  // A format that gives no text at all.
  Root.Write("gui", "[General]\r\nClockFormat=''\r\n");
  Make();
  // A known text is put in first, so that a tick which writes nothing can be told from one that
  // writes an empty text.
  Form->StatusPanel(1)->setText("12:00:00");
  Form->ClockTick();
  EXPECT_EQ(Form->StatusPanel(1)->text(), "12:00:00");
}

TEST_F(MainForm, TheStatusBarEchoesErrorsButNotStatusLines) {
  Make();
  TRef<ILogger> logger = World->Instance->GetLogger();
  logger->SystemLog(lcStatus, "loading something");
  logger->SystemLog(lcError, "output lost");
  // The echo reaches the status bar through the event loop, so the test waits for it instead of
  // reading the panel at once.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Form->StatusPanel(0)->text().contains("output lost"); }));
  logger->SystemLog(lcStatus, "loading more");
  // That a line does not appear cannot be waited for. The loop runs for a while, and then the
  // error must still be there.
  test::ProcessEventsUntil([] { return false; }, 200);
  EXPECT_THAT(Form->StatusPanel(0)->text().toStdString(), HasSubstr(": output lost"));
}

// What the configuration utility writes, the playout reads back into the same sets: every member the
// utility shows turned from its default, read by the engine's playlist and players and by the panels.
TEST_F(MainForm, ThePlayoutReadsBackWhatTheConfigurationUtilityWrites) {
  // The exclusive or turns the members the utility shows and leaves the others at their default;
  // iAll cuts off bits that are no member. With Default 0101 and Shown 0011 the result is 0110:
  // the two low bits are turned, the two high ones stay.
  auto flipped = [](gui::TOptionSetID iID, uint32_t iAll) {
    const gui::TOptionSetStorage& s = gui::OptionSetStorage(iID);
    return (s.Default ^ s.Shown) & iAll;
  };
  // Used to mask the comparisons of some panel sets below, so that only members the utility shows
  // have to agree there.
  auto shown = [](gui::TOptionSetID iID) { return gui::OptionSetStorage(iID).Shown; };
  gui::TPlaylistConfig playlist;
  gui::TPlayerConfig player;
  {
    // A separate instance over the same root, gone at the end of this block. The playout can
    // therefore get the values only from the files, not from shared memory.
    test::TPlayoutInstance utility(Root);
    TRef<IConfiguration> config = utility.Instance->GetConfig();
    // Loaded first and then changed, so fields that the test does not set keep their configured
    // values. Index 1 is the second playlist, which would expose code that reads the first one's
    // section.
    playlist = gui::LoadPlaylistConfig(config, 1);
    playlist.ControlOptions = TPlaybackControlOptions::FromMask(
        flipped(gui::osPlaybackControl, TPlaybackControlOptions::All().ToMask()));
    playlist.GUIOptions = gui::TPlaylistGUIOptions::FromMask(flipped(gui::osPlaylistGUI, gui::TPlaylistGUIOptions::All().ToMask()));
    playlist.ControlBarOptions =
        gui::TControlBarOptions::FromMask(flipped(gui::osControlBar, gui::TControlBarOptions::All().ToMask()));
    gui::SavePlaylistConfig(config, 1, playlist);
    player = gui::LoadPlayerConfig(config, 1, 1);
    // Quotation marks, a semicolon and a letter outside ASCII must all survive the trip through
    // the INI file.
    player.Name = "Studio \"B\"; ä";
    player.Color = 0x123456;
    player.EOFWarning = 7;
    player.FadeDuration = 1500;
    player.ControlOptions =
        TPlayerControlOptions::FromMask(flipped(gui::osPlayerControl, TPlayerControlOptions::All().ToMask()));
    player.GUIOptions = gui::TPlayerOptions::FromMask(flipped(gui::osPlayerGUI, gui::TPlayerOptions::All().ToMask()));
    player.Buttons = gui::TPlayerButtons::FromMask(flipped(gui::osPlayerButtons, gui::TPlayerButtons::All().ToMask()));
    player.ProgressBarOptions =
        gui::TProgressBarOptions::FromMask(flipped(gui::osPlayerProgressBar, gui::TProgressBarOptions::All().ToMask()));
    player.WaveformOptions =
        gui::TWaveformOptions::FromMask(flipped(gui::osPlayerWaveform, gui::TWaveformOptions::All().ToMask()));
    player.PeakmeterOptions =
        gui::TPeakmeterOptions::FromMask(flipped(gui::osPlayerPeakmeter, gui::TPeakmeterOptions::All().ToMask()));
    player.DisplayMode = gui::dmElapsed;
    player.AutoLoadItemTypes = TPlaylistItemTypes({pitMusic, pitJingle});
    gui::SavePlayerConfig(config, 1, 1, player);
    // Written out before the second instance reads the files.
    config->Flush();
  }
  Make();
  Show();
  IPlaybackControl& list = Playlist(1);
  EXPECT_EQ(list.GetOptions().ToMask(), playlist.ControlOptions.ToMask());
  TRef<IPlaylistPlayerControl> control = list.GetPlayer(1);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->GetCaption(), player.Name);
  EXPECT_EQ(control->GetColor(), player.Color);
  EXPECT_EQ(control->GetEOFWarning(), 7);
  // The configuration holds milliseconds and the control reports seconds: 1500 becomes 1.5.
  EXPECT_EQ(control->GetFadeDuration(), 1.5);
  EXPECT_EQ(control->GetOptions().ToMask(), player.ControlOptions.ToMask());
  EXPECT_EQ(control->GetAutoLoadItemTypes(), player.AutoLoadItemTypes);

  const gui::TPlaybackForm* view = nullptr;
  // The window is found by the identity of its playlist object, not by its place in the list of
  // children.
  for (gui::TPlaybackForm* f : Form->findChildren<gui::TPlaybackForm*>())
    if (f->PlaybackControl().Get() == &list) view = f;
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->ControlBarOptions().ToMask(), playlist.ControlBarOptions.ToMask());
  EXPECT_EQ(view->TreeView()->Options().ToMask() & shown(gui::osPlaylistGUI),
            playlist.GUIOptions.ToMask() & shown(gui::osPlaylistGUI));
  const gui::TBasePlayerForm* panel = nullptr;
  // The section name holds the playlist and player index, both counted from 0, so "Player1_1" is
  // the second player of the second playlist.
  for (gui::TBasePlayerForm* f : Form->findChildren<gui::TBasePlayerForm*>())
    if (f->ConfigSection() == "Player1_1") panel = f;
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->Options().ToMask() & shown(gui::osPlayerGUI), player.GUIOptions.ToMask() & shown(gui::osPlayerGUI));
  EXPECT_EQ(panel->UsedButtons().ToMask(), player.Buttons.ToMask());
  EXPECT_EQ(panel->ProgressBarOptions().ToMask() & shown(gui::osPlayerProgressBar),
            player.ProgressBarOptions.ToMask() & shown(gui::osPlayerProgressBar));
  EXPECT_EQ(panel->WaveformOptions().ToMask() & shown(gui::osPlayerWaveform),
            player.WaveformOptions.ToMask() & shown(gui::osPlayerWaveform));
  EXPECT_EQ(panel->PeakmeterOptions().ToMask(), player.PeakmeterOptions.ToMask());
  EXPECT_EQ(panel->DisplayMode(), gui::dmElapsed);
}

TEST_F(MainForm, ErrorsDuringTheStartAreSummedUpInOneMessage) {
  TAskedDialogs asked;
  Make();
  // Errors from making the window count in the summary too, so they are taken before the two
  // logged here. With none before, the message has to name 2.
  const int before = World->Instance->GetLogger()->GetEntries()->GetEntryCount(lcError);
  World->Instance->GetLogger()->SystemLog(lcError, "first");
  World->Instance->GetLogger()->SystemLog(lcError, "second");
  Show();
  EXPECT_THAT(asked.Texts,
              ElementsAre(Format("%d error(s) occured during initialization.", before + 2)));
  EXPECT_EQ(before, 0) << "the fixture itself starts cleanly";
}

TEST(MainFormMonitor, TheMonitorNumberIsClampedToTheScreens) {
  struct Case {
    int configured, screens, monitor;
  };
  // A number above the count becomes the last screen, so 5 of 2 gives 2. A negative one becomes 0,
  // and 0 itself stays as it is, meaning that no monitor is chosen.
  for (const Case& c : {Case{5, 2, 2}, Case{2, 2, 2}, Case{1, 1, 1}, Case{0, 2, 0}, Case{-1, 2, 0}, Case{99, 3, 3}})
    EXPECT_EQ(gui::ClampMonitorNumber(c.configured, c.screens), c.monitor) << c.configured << " of " << c.screens;
}

TEST_F(MainForm, AMonitorBeyondTheScreensMaximisesOnTheLastOneAndJunkRestoresThePosition) {
  Root.Write("gui", "[MainWindow]\r\nMonitor=99\r\n");
  Make();
  Show();
  EXPECT_TRUE(Form->isMaximized());
  delete Form;
  Form = nullptr;
  World.reset();
  Steps.clear();
  // A value that is no number counts as no monitor, so the window takes its saved position instead
  // of being maximised.
  Root.Write("gui", "[MainWindow]\r\nMonitor=x\r\n");
  Root.Write("position", "[MainWindow]\r\nLeft=10\r\nTop=20\r\nWidth=900\r\nHeight=640\r\nMaximized=off\r\n");
  Make();
  Show();
  EXPECT_FALSE(Form->isMaximized());
  EXPECT_EQ(Form->width(), 900);
}

// ---- closing ----------------------------------------------------------------------------------------

TEST_F(MainForm, ClosingAsksAboutPlayersOnAirThenSavingThenThePassword) {
  TAskedDialogs asked;
  const fs::path tone = Root.Path("tone.wav");
  test::MakeToneFile(tone, 440, 20);
  Root.Write("passwords", "[Passwords]\r\nShutdown=" + EncodePasswordValue("s3cret") + "\r\n");
  Make();
  Show();
  PlayTone(tone);
  const std::string desktop = Root.Path("studio.qzd").string();
  // The save gives the desktop the file name that the question shows. The modified mark is set
  // after it, so the save cannot leave the desktop unmodified.
  Form->Engine()->SaveDesktopAs(desktop);
  Form->Engine()->SetModified(true);

  // Yes to closing, No to saving, then a wrong password and a cancel: the window stays.
  asked.Answer = [](const gui::TMessageDialogRequest& r) { return r.Buttons.size() == 3 ? 1 : 0; };
  // Only one entry: the first prompt gets "wrong", the message about it is answered, and the
  // second prompt finds the list empty and is cancelled. That gives the five texts expected below.
  asked.Passwords = {std::string("wrong")};
  EXPECT_FALSE(Form->close());
  EXPECT_THAT(asked.Texts, ElementsAre("At least one player is playing. Exit anyway?",
                                       "Save changes to " + desktop + "?", "password?",
                                       "Invalid password. Try again.", "password?"));
  // No to closing ends the question there.
  asked.Texts.clear();
  // Button 1 is No for the first question, so neither saving nor the password comes up.
  asked.Answer = [](const gui::TMessageDialogRequest&) { return 1; };
  EXPECT_FALSE(Form->close());
  EXPECT_THAT(asked.Texts, ElementsAre("At least one player is playing. Exit anyway?"));

  // The right password closes, and the stored text becomes a hash.
  asked.Texts.clear();
  // The save question is the one with three buttons and gets No; the question about the players
  // gets Yes.
  asked.Answer = [](const gui::TMessageDialogRequest& r) { return r.Buttons.size() == 3 ? 1 : 0; };
  asked.Passwords = {std::string("s3cret")};
  EXPECT_TRUE(Form->close());
  const std::string stored = Config()->ReadString(ccPasswords, "Passwords", "Shutdown", "");
  EXPECT_THAT(stored, StartsWith(kPasswordHashPrefix));
  // The hash is checked by verifying the password against it, not by comparing it with a fixed
  // text.
  EXPECT_TRUE(VerifyPasswordHash(stored, "s3cret"));
}

TEST_F(MainForm, AStoredHashIsCheckedAndAnUnreadableOneRefuses) {
  TAskedDialogs asked;
  struct Case {
    std::string stored;
    std::vector<std::optional<std::string>> entered;
    bool closes;
  };
  const std::string hash = HashPassword("on air", 1000);
  // The cases are a hash with the right password, the same hash with a wrong one, a value that has
  // the hash prefix but cannot be read, and plain text, which is still accepted. After the wrong
  // password the next prompt is cancelled, so the window stays open.
  for (const Case& c : {Case{hash, {std::string("on air")}, true}, Case{hash, {std::string("off air")}, false},
                        Case{std::string(kPasswordHashPrefix) + "1000$$", {std::string("on air")}, false},
                        Case{"plain", {std::string("plain")}, true}}) {
    Root.Write("passwords", "[Passwords]\r\nShutdown=" + c.stored + "\r\n");
    // Both other questions are switched off, so the password alone decides whether the window
    // closes.
    Root.Write("gui", "[MainWindow]\r\nCloseConfirmation=off\r\nSaveConfirmation=off\r\n");
    Make();
    Show();
    // Cleared after the start, so that only questions of the close attempt count.
    asked.Texts.clear();
    asked.Passwords = c.entered;
    EXPECT_EQ(Form->close(), c.closes) << c.stored;
    if (c.stored.ends_with("$$")) {
      EXPECT_TRUE(asked.Texts.empty()) << "nobody is asked for a password that cannot be checked";
      bool logged = false;
      TRef<ILogEntryList> entries = World->Instance->GetLogger()->GetEntries();
      for (int i = 0; i < entries->GetCount(); ++i)
        logged |= entries->GetItem(i)->GetMessage().find("The Shutdown password cannot be checked") != std::string::npos;
      EXPECT_TRUE(logged);
    }
    delete Form;
    Form = nullptr;
    World.reset();
  }
}

TEST_F(MainForm, ClosingWaitsForAProgressTaskAndASignalClosesWithoutQuestions) {
  TAskedDialogs asked;
  Root.Write("passwords", "[Passwords]\r\nShutdown=" + HashPassword("x", 1000) + "\r\n");
  Make();
  Show();
  // A changed desktop and a stored password would each bring up a question on an ordinary close.
  // Only then does the empty list at the end show that the signal skips them.
  Form->Engine()->SetModified(true);
  {
    // The task lasts as long as this reference. It is released at the end of the block, which is
    // what lets the waiting close go on.
    TRef<IProgressIndicator> task =
        MakeRef<gui::TProgressFormWrapper>(TRef<IInstanceData>(World->Instance.Get()), true, 10, "Loading");
    EXPECT_FALSE(Form->close()) << "the task would lose the engine";
    Form->CloseOnSignal("SIGTERM");
    test::ProcessEventsUntil([] { return false; }, 300);
    EXPECT_TRUE(Form->isVisible()) << "the signal waits for the task too";
  }
  // Nothing asks for the close again: the one that the signal requested is carried out once the
  // task has ended.
  ASSERT_TRUE(test::ProcessEventsUntil([this] { return !Form->isVisible(); }));
  EXPECT_TRUE(asked.Texts.empty()) << "neither the save question nor the password";
  bool logged = false;
  TRef<ILogEntryList> entries = World->Instance->GetLogger()->GetEntries();
  for (int i = 0; i < entries->GetCount(); ++i)
    logged |= entries->GetItem(i)->GetMessage() == "Closing on signal SIGTERM";
  EXPECT_TRUE(logged);
}

TEST_F(MainForm, ShutsDownInOrderWithTheEngineFinalizedLast) {
  Root.Write("position", "[MainWindow]\r\nLeft=10\r\nTop=20\r\nWidth=1000\r\nHeight=700\r\nMaximized=off\r\n");
  Make();
  Show();
  // Read back from the window and not taken from the file, since the window system may give
  // another size than the one asked for.
  const QRect placed = Form->geometry();
  // Drops the steps of the start, so that the exact list below holds the shut-down alone.
  Steps.clear();
  delete Form;
  Form = nullptr;
  EXPECT_THAT(Steps, ElementsAre("unobserved", "shutdown actions", "instance shutdown", "positions", "windows",
                                 "panels", "engine finalize"));
  // The saved position reads with Python's INI reader.
  const test::TProgramResult read = test::RunProgram(
      {"python3", "-c",
       "import configparser,sys\nc=configparser.ConfigParser()\nc.read(sys.argv[1],encoding='utf-8-sig')\n"
       "print(c['MainWindow']['Width'],c['MainWindow']['Height'])",
       Root.Path("config/position.ini").string()});
  ASSERT_TRUE(read.started) << "python3 is missing";
  // A missing section or key raises an error in Python and ends it with a non-zero code, and its
  // message is then printed here.
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(read.out, std::to_string(placed.width()) + " " + std::to_string(placed.height()) + "\n");
}

// ---- stand-ins and progress panel ---------------------------------------------------------------------

TEST_F(MainForm, PlaylistWindowsShowTheirPlaylistsAndDriveTheAutomation) {
  const std::vector<fs::path> tones = {Root.Path("a.wav"), Root.Path("b.wav")};
  test::MakeToneFile(tones[0], 440, 20);
  test::MakeToneFile(tones[1], 660, 20);
  Make();
  Show();
  ASSERT_EQ(Form->PlaybackForms().size(), 2u);
  // Writing the playlist takes the running instance, so it comes after Make.
  test::WriteTonePlaylist(World->Get(), tones, 0, Root.Path("two.qzp"));

  gui::TPlaybackForm* panel = Form->PlaybackForms()[0];
  EXPECT_EQ(panel->PlaybackControl().Get(), &Playlist(0));
  EXPECT_EQ(Form->PlaybackForms()[1]->PlaybackControl().Get(), &Playlist(1));
  Playlist(0).LoadFromFileEx(Root.Path("two.qzp").string(), nullptr, nullptr);
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return int(panel->TreeView()->RootNode()->Children.size()) == 2; }));

  // Each click is followed by a wait for its effect. The play button is clicked only when it has
  // become visible, after the change to automation.
  panel->Button(gui::cbbAssistAuto)->click();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Playlist(0).GetAutomation(); }));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return panel->Button(gui::cbbPlay)->isVisible(); }));
  panel->Button(gui::cbbPlay)->click();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Playlist(0).GetPlayer(0)->GetState() == psPlaying; }));
  gui::TBasePlayerForm* player = Form->PlayerForms()[0][0];
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return player->StateLabel()->text() == "ON AIR"; }));
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return player->TitleLabel()->text().contains("a"); }));
  panel->Button(gui::cbbStop)->click();
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return !Playlist(0).IsPlaying(); }));
}

TEST_F(MainForm, TheProgressPanelDrawsIdleAndHidesWithoutPlayersOnAir) {
  struct Case {
    const char* config;
    bool exists;
    bool autoHide;
    int interval;
  };
  // A configured interval of 0 is raised to 1, and a missing one gives 100. In the last case there
  // is no panel, so its other two values are not looked at.
  for (const Case& c : {Case{"Enabled=on\r\nUpdateInterval=0\r\n", true, false, 1},
                        Case{"Enabled=on\r\nAutoHide=on\r\n", true, true, 100},
                        Case{"Enabled=off\r\n", false, false, 0}}) {
    Root.Write("gui", std::string("[ProgressBar]\r\n") + c.config);
    Root.Write("skin", "[ProgressBar]\r\nProgressBarIdleColor=#203040\r\n");
    Make();
    Show();
    gui::TProgressPanel* panel = Form->ProgressPanel();
    ASSERT_EQ(panel != nullptr, c.exists) << c.config;
    if (panel) {
      EXPECT_EQ(panel->Interval(), c.interval);
      // Called directly, so that the test does not depend on the timer. No player is on air, which
      // is the state in which AutoHide hides the panel.
      panel->Tick();
      EXPECT_EQ(panel->isVisible(), !c.autoHide) << c.config;
      if (!c.autoHide) {
        const QImage image = panel->grab().toImage();
        EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 0, 0)) << "the border";
        // The centre lies well inside the border and shows the idle colour from the skin, #203040.
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(0x20, 0x30, 0x40)) << "idle";
      }
    }
    delete Form;
    Form = nullptr;
    World.reset();
    Steps.clear();
  }
}

// ---- the cartwall in the standard window ------------------------------------------------------------

TEST_F(MainForm, TheCartwallIsDockedOrGetsAWindowAndIsAskedBeforeClosing) {
  struct TCase {
    const char* settings;
    bool ownWindow;
  } cases[] = {{"", false}, {"OwnWindow=on\r\nAlwaysOnTop=on\r\n", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.settings);
    // This test uses its own root, without playlists, and its own instance for each case; the
    // fixture's World and Form stay empty.
    test::TPlayoutRoot root{0, 0};
    root.Write("Tarvok", "[General]\r\nPlaylistCount=0\r\n[Options]\r\nSplashScreen=off\r\nOnlyOneInstance=off\r\n"
                         "[Cartwall]\r\nPlayerCountX=4\r\nPlayerCountY=2\r\n");
    root.Write("gui", std::string("[Cartwall]\r\n") + c.settings);
    test::TPlayoutInstance world(root);
    // Declared after world, so the window is destroyed before the instance even when an ASSERT
    // leaves the test early. No engine maker is passed, so the spy is not used here.
    std::unique_ptr<gui::TAutoMainForm> window(gui::TAutoMainForm::Create(world.Get()));
    gui::TCartwallForm* cartwall = window->CartwallForm();
    ASSERT_NE(cartwall, nullptr);
    EXPECT_EQ(cartwall->isWindow(), c.ownWindow);
    EXPECT_EQ(window->CartwallHasOwnWindow(), c.ownWindow);
    if (c.ownWindow) {
      EXPECT_TRUE(cartwall->windowFlags() & Qt::WindowStaysOnTopHint);
    } else {
      window->resize(900, 700);
      window->show();
      test::ProcessEventsUntil([] { return false; }, 300);
      EXPECT_TRUE(cartwall->isVisible());
      EXPECT_GT(cartwall->height(), 500) << "without playlists the cartwall takes their place";
    }
    {
      // The close query asks the cartwall first; its Cancel keeps the window open.
      TAskedDialogs asked;
      // Button 2 is the third one, Cancel. The query must end there, with a single question in the
      // list.
      asked.Answer = [](const gui::TMessageDialogRequest&) { return 2; };
      window->Engine()->GetCartwallControl()->GetPages()->GetItem(0)->SetModified(true);
      EXPECT_FALSE(window->ConfirmSaveDesktop());
      EXPECT_THAT(asked.Texts, ::testing::ElementsAre("Cartwall page has been modified. Save it?"));
    }
    // The mark is taken back before the window goes, so no unsaved page is left. The hook of asked
    // has already been removed, and a real message box would wait for a click.
    window->Engine()->GetCartwallControl()->GetPages()->GetItem(0)->SetModified(false);
    window.reset();
    // Waits for cart loads that are still running before world, declared outside the window, is
    // destroyed at the end of the round.
    TCartPlayerControl::WaitForLoads(30000);
  }
}

}  // namespace
}  // namespace tarvok
