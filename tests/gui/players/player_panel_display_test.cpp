// Tests of what a player panel shows and how it answers: state words, time texts on a stopped clock,
// colours, enabled and active buttons, the buttons' commands, clicks on the time, drops from this
// program and from others, the drag source, the popup menu and the cue editor during PFL.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/playlist_drop_target.h"
#include "gui/base/progress_bar_fixtures.h"
#include "gui/base/skinned_button.h"
#include "gui/cueing/cue_editor.h"
#include "gui/cueing/graphical_cue_editor.h"
#include "gui/cueing/text_cue_editor.h"
#include "gui/players/player_drag_panel.h"
#include "platform/exceptions.h"
#include "player_panel_fixtures.h"
#include "playlist/file_item_fixtures.h"
#include "playlist/templates.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TPlayerButton;
using gui::TPlayerButtons;
using test::TTestPlayerForm;

// The model's instance on a stopped clock.
class TPanelClockInstance : public test::TFileTestInstance {
 public:
  // Makes the config folder before the constructor runs, so the instance finds it from the start.
  // The tests put their .ini files there.
  static TRef<TPanelClockInstance> Create(const std::string& iRoot) {
    fs::create_directories(fs::path(iRoot) / "config");
    return TRef<TPanelClockInstance>::Adopt(new TPanelClockInstance(iRoot));
  }
  TDateTime FakeNow() override { return Now; }
  // Clock texts are worked out from 07:08:09: an end 130 s ahead reads 07:10:19.
  TDateTime Now = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 0);

 protected:
  explicit TPanelClockInstance(const std::string& iRoot) : TFileTestInstance(iRoot) {}
};

// A cue editor that keeps what the panel gives it.
class TProbeCueEditor : public gui::TBaseInstanceForm, public gui::ICueEditor {
  TARVOK_CLASS_ATTRIBUTES(TProbeCueEditor, ClassIDAttribute("ProbeCueEditor"), ClassPriorityAttribute(1))
 public:
  TProbeCueEditor(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : gui::TBaseInstanceForm(iOwner, iInstance) {
    // The panel is expected to put "PFL " in front of this title.
    setWindowTitle("Cue Editor");
    // The height of 200 differs from the 333 and 280 used in the test, so a height that was
    // restored or saved cannot be mistaken for the form's own.
    resize(300, 200);
  }
  // The setters just store their argument, and the test reads the fields to see what the panel
  // passed on.
  void SetItem(const TRef<IPlaylistItem>& iItem) override { Item = iItem; }
  void SetSourceControl(const TRef<ISourceControl>& iControl) override { Control = iControl; }
  void SetExportButtons(bool iValue) override { ExportButtons = iValue; }
  void SetOnClose(std::function<void()> iHandler) override { OnClose = std::move(iHandler); }
  TRef<IPlaylistItem> Item;
  TRef<ISourceControl> Control;
  bool ExportButtons = false;
  // Kept so that a test can call it in the way an editor being closed would.
  std::function<void()> OnClose;
};

// A list view of this program in short: it offers a playlist.
class TProbeListSource : public QWidget, public TSemiInterfacedObject, public gui::IPersistentListDragSource {
 public:
  bool HasDragData(const TGUID& iGUID) override { return iGUID == IPlaylist::IID; }
  // Gives out List itself, without a copy and without looking at the type asked for; HasDragData
  // does that.
  TRef<IPersistentList> GetDragData(const TGUID&) override { return TRef<IPersistentList>(List.Get()); }
  int GetDragDataLevel(const TRef<IBaseList>&) override { return 0; }
  TRef<IPlaylist> List;
};

// A test sets the fields of Player, Item and the source by hand and then asks the panel for a text
// or colour. Labels and buttons do not follow such a change by themselves, so tests call
// UpdateDisplay or TimerTick before they read them.
class PlayerPanelDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  // The initializers rely on the order in which the members are declared: Root gives the folder
  // for Instance, and Instance the factory for Classes.
  PlayerPanelDisplay() : Instance(TPanelClockInstance::Create(Root.Path().string())), Classes(*Instance->GetFactory()) {
    Player = MakeRef<test::TPanelTestPlayer>(Data());
    Item = MakeRef<test::TBarItem>(Data());
    Item->SetTitle("Morning Song");
    Item->SetArtist("The Band");
    Item->Duration = 200;
    // Differs from the duration, so a text shows which of the two it was counted from: at position
    // 50, 150 s are left to the duration and 130 s to the display end.
    Item->DisplayEnd = 180;
  }
  // The panel was built on the instance, so it is destroyed before the instance is finalized.
  ~PlayerPanelDisplay() override {
    Panel.reset();
    Instance->Finalize();
  }
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(Instance.Get()); }
  // After the write the configuration has to let go of its files, so that the next read takes the
  // new text. The tests call this before MakePanel, so that the panel is built with these
  // settings.
  void WriteConfig(const std::string& iCategory, const std::string& iText) {
    test::WriteFile(Root.Path() / "config" / (iCategory + ".ini"), iText);
    Instance->GetConfig()->ReleaseAllFiles();
  }
  // A second call builds the new panel first and then destroys the one before, so references
  // returned earlier are dead from then on.
  TTestPlayerForm& MakePanel() {
    Panel.reset(gui::MakeForm<TTestPlayerForm>(nullptr, TRef<IPlayerControl>(Player.Get()), Data()));
    Panel->resize(520, Panel->OptimalHeight());
    Panel->show();
    // Without the timer the display changes when the test says so, and a slow run gives the same
    // texts as a fast one.
    Panel->DisplayTimer()->stop();
    return *Panel;
  }
  // The player holds the item, played by a source at iPosition (on air, or for PFL).
  TRef<test::TPanelSource> Load(TPlayerState iState, TTimeValue iPosition, bool iPFL = false) {
    // Sets just the control that iPFL names; the one on the other side keeps what an earlier call
    // put there. The source is returned so that a test can go on adjusting it.
    Player->State = iState;
    Player->Item = TRef<IPlaylistItem>(Item.Get());
    TRef<test::TPanelSource> source = MakeRef<test::TPanelSource>(Data(), TRef<IPlaylistItem>(Item.Get()));
    source->Position = iPosition;
    // The source runs while the player is playing or fading. In other states, such as psLoaded, it
    // stands still at iPosition, also for PFL.
    source->Playing = iState == psPlaying || iState == psFading;
    TRef<test::TPanelSourceControl> control = MakeRef<test::TPanelSourceControl>(Data(), source);
    Player->PFL = iPFL;
    (iPFL ? Player->PFLControl : Player->OnAir) = control;
    return source;
  }

  test::TempDir Root;
  TRef<TPanelClockInstance> Instance;
  test::TCoreItemClasses Classes;
  TRef<test::TPanelTestPlayer> Player;
  TRef<test::TBarItem> Item;
  std::unique_ptr<TTestPlayerForm> Panel;
};

// The words before the start are put together from parts that bring their own trailing space, so
// "NEXT CUE " ends in one and the expected texts include it. With the hook option on, a cue-in at
// 5 gives HOOK and not CUE.
TEST_F(PlayerPanelDisplay, StateWords) {
  struct TCase {
    const char* name;
    TPlayerState state;
    bool next, hookOption, hookMode, pfl;
    TTimeValue cueIn;
    std::string text;
  } cases[] = {
      {"empty", psEmpty, false, false, false, false, 0, ""},
      {"loading", psLoading, false, false, false, false, 0, "LOADING"},
      {"loaded", psLoaded, false, false, false, false, 0, ""},
      {"loaded and next", psLoaded, true, false, false, false, 0, "NEXT "},
      {"next with the hook option", psLoaded, true, true, false, false, 5, "NEXT HOOK "},
      {"cueable with a cue-in", psLoaded, false, false, false, false, 5, "CUE "},
      {"next and a cue-in", psLoaded, true, false, false, false, 5, "NEXT CUE "},
      {"playing", psPlaying, false, false, false, false, 0, "ON AIR"},
      {"playing in hook mode", psPlaying, false, true, true, false, 0, "HOOK ON AIR"},
      {"fading", psFading, false, false, false, false, 0, "FADE"},
      {"end", psEOF, false, false, false, false, 0, "EOF"},
      {"error", psError, false, false, false, false, 0, "ERROR"},
      {"paused", psPaused, false, false, false, false, 0, "PAUSE"},
      {"stopped shows nothing", psStopped, false, false, false, false, 0, ""},
      {"PFL before the loaded word", psLoaded, false, false, false, true, 5, "PFL CUE "},
      {"PFL while playing", psPlaying, false, false, false, true, 0, "PFL ON AIR"},
  };
  TTestPlayerForm& panel = MakePanel();
  for (const TCase& c : cases) {
    Player->State = c.state;
    // An empty player has no item, so the text must be found without one.
    Player->Item = c.state == psEmpty ? nullptr : TRef<IPlaylistItem>(Item.Get());
    Player->IsNext = c.next;
    Player->HookMode = c.hookMode;
    Player->PFL = c.pfl;
    // The options are reset in each row before the hook option is added, so a row does not inherit
    // it from the one before.
    Player->Options = kDefaultPlayerControlOptions;
    if (c.hookOption) Player->Options.Include(poHookMode);
    Item->Cues[ptCueIn] = c.cueIn;
    // Asked without an UpdateDisplay before it, so the text has to come from the player's fields
    // as they are now.
    EXPECT_EQ(panel.GetStateText(), c.text) << c.name;
  }
}

// Rows that name no duration use 200 s with a display end at 180. At position 50 the remaining
// time is 180 - 50 = 130 s, or 02:10, and Backtime adds these 130 s to the stopped clock. During
// PFL the count goes to the end of the source, 200 - 50 = 150 s, or 02:30.
TEST_F(PlayerPanelDisplay, TimeTextsPerDisplayModeOnAStoppedClock) {
  struct TCase {
    const char* name;
    gui::TPlayerDisplayMode mode;
    TPlayerState state;
    TTimeValue position;
    bool pfl = false, hookMode = false;
    // In hook mode the end is the earliest of hook-fade, hook-out and duration, with marks at 0
    // left out. For 100 and 120 it is 100, so 50 s remain; a hook-out of 250 lies beyond the
    // duration of 200, so 150 s remain.
    TTimeValue hookOut = 0, hookFade = 0, ramp = 0, duration = 200, displayEnd = 180;
    std::string text;
  } cases[] = {
      {.name = "elapsed", .mode = gui::dmElapsed, .state = psLoaded, .position = 50, .text = "+00:50"},
      {.name = "remaining to the display end", .mode = gui::dmRemain, .state = psLoaded, .position = 50, .text = "-02:10"},
      {.name = "both without signs", .mode = gui::dmBoth, .state = psLoaded, .position = 50, .text = "00:50 / 02:10"},
      {.name = "backtime as the clock time of the end", .mode = gui::dmBacktime, .state = psPlaying, .position = 50, .text = "07:10:19"},
      {.name = "backtime during PFL counts down to the source's end", .mode = gui::dmBacktime, .state = psLoaded, .position = 50, .pfl = true,
       .text = "-02:30"},
      {.name = "hook mode: hook-fade is earliest", .mode = gui::dmRemain, .state = psPlaying, .position = 50, .hookMode = true, .hookOut = 120,
       .hookFade = 100, .text = "-00:50"},
      {.name = "hook mode: a hook-out at 0 is unset", .mode = gui::dmRemain, .state = psPlaying, .position = 50, .hookMode = true, .hookFade = 90,
       .text = "-00:40"},
      {.name = "hook mode: hook-out below the duration", .mode = gui::dmRemain, .state = psPlaying, .position = 50, .hookMode = true, .hookOut = 150,
       .text = "-01:40"},
      {.name = "hook mode: marks beyond the duration", .mode = gui::dmRemain, .state = psPlaying, .position = 50, .hookMode = true, .hookOut = 250,
       .text = "-02:30"},
      {.name = "a ramp ahead while playing", .mode = gui::dmRemain, .state = psPlaying, .position = 50, .ramp = 60, .text = "R 10"},
      {.name = "a ramp ahead while loaded shows the time", .mode = gui::dmRemain, .state = psLoaded, .position = 50, .ramp = 60, .text = "-02:10"},
      {.name = "past the display end", .mode = gui::dmRemain, .state = psPlaying, .position = 190, .text = "-00:00"},
      {.name = "a duration of 0", .mode = gui::dmRemain, .state = psLoaded, .position = 0, .duration = 0, .displayEnd = 0, .text = "-00:00"},
  };
  TTestPlayerForm& panel = MakePanel();
  gui::TPlayerOptions options = panel.Options();
  // The expected texts are those without TruncateTime, which a panel has on by default.
  panel.SetOptions(options.Exclude(gui::poTruncateTime));
  for (const TCase& c : cases) {
    Load(c.state, c.position, c.pfl);
    // Load leaves an earlier PFL control in place, so the one from the PFL row is dropped here by
    // hand.
    if (!c.pfl) Player->PFLControl = nullptr;
    Player->HookMode = c.hookMode;
    Item->Duration = c.duration;
    Item->DisplayEnd = c.displayEnd;
    // Replaces the whole set of marks, so none stays over from the row before. Marks that a row
    // does not name are stored as 0 and have to be treated as unset.
    Item->Cues = {{ptHookOut, c.hookOut}, {ptHookFade, c.hookFade}, {ptRamp1, c.ramp}};
    panel.UseDisplayMode(c.mode);
    // A ramp at 60 seen from 50 gives "R 10", but not while the player is merely loaded. Past the
    // display end, at 190 of 180, the text stays at zero and does not count on.
    EXPECT_EQ(panel.GetTimeText(), c.text) << c.name;
  }

  // No time without a cueable source, or without an item.
  Load(psPlaying, 50)->Cueable = false;
  EXPECT_EQ(panel.GetTimeText(), "");
  Player->Item = nullptr;
  EXPECT_EQ(panel.GetTimeText(), "");
}

TEST_F(PlayerPanelDisplay, TitleTextsAndTheirDynamicTitle) {
  TTestPlayerForm& panel = MakePanel();
  EXPECT_EQ(panel.GetTitleText(), "");
  TRef<test::TPanelSource> source = Load(psPlaying, 10);
  source->DynamicTitle = "Live Now";
  // The fixture stopped the timer, so the test makes the tick itself. A dynamic title goes in
  // front and the item's own title follows in brackets.
  panel.TimerTick();
  EXPECT_EQ(panel.TitleLabel()->text().toStdString(), "Live Now [Morning Song]");
  source->DynamicTitle.clear();
  // Once the dynamic title is empty, the next tick has to bring back the plain title, without
  // brackets.
  panel.TimerTick();
  EXPECT_EQ(panel.TitleLabel()->text().toStdString(), "Morning Song");
  Player->State = psError;
  // In the error state the message takes the place of the title, while the artist label goes on
  // showing the item's artist.
  Player->ErrorMessage = "File not found";
  panel.UpdateDisplay();
  EXPECT_EQ(panel.TitleLabel()->text().toStdString(), "File not found");
  EXPECT_EQ(panel.ArtistLabel()->text().toStdString(), "The Band");
}

TEST_F(PlayerPanelDisplay, ColoursOfItemNextPFLAndTheEOFFlash) {
  // Each entry has a colour of its own, so a mix-up between two states shows. The file has to be
  // there before the panel is built.
  WriteConfig("skin", "[Player]\nLoadedColor=#101010\nNextColor=#202020\nPFLColor=#303030\nPlayingColor=#404040\n"
                      "FlashEOFColor=#505050\nPausedColor=#606060\n");
  TTestPlayerForm& panel = MakePanel();
  const TColor itemColor = 0x123456;
  // The rows fix the precedence. PFL comes first, then the item's colour, provided the option is
  // on, the item has a colour and the player is not playing, then Next, and last the colour of the
  // state itself.
  struct TCase {
    const char* name;
    TPlayerState state;
    bool next, pfl, itemColorOption;
    TColor item;
    // psEmpty serves as a mark here: the expected colour is then the item's own, given in the next
    // field, and not that of a state.
    TPlayerState shows;
    TColor own = 0;
  } cases[] = {
      {"loaded", psLoaded, false, false, false, clNone, psLoaded},
      {"next", psLoaded, true, false, false, clNone, psNext},
      {"the item colour wins over Next", psLoaded, true, false, true, itemColor, psEmpty, itemColor},
      {"an item without colour leaves Next", psLoaded, true, false, true, clNone, psNext},
      {"the item colour while paused", psPaused, false, false, true, itemColor, psEmpty, itemColor},
      {"no item colour while playing", psPlaying, false, false, true, itemColor, psPlaying},
      {"PFL wins over the item colour", psLoaded, true, true, true, itemColor, psPFL},
  };
  for (const TCase& c : cases) {
    Load(c.state, 0, c.pfl);
    Player->IsNext = c.next;
    Item->SetColor(c.item);
    gui::TPlayerOptions options = panel.Options();
    panel.SetOptions(c.itemColorOption ? options.Include(gui::poItemColor) : options.Exclude(gui::poItemColor));
    EXPECT_EQ(panel.GetBackgroundColor(), c.shows == psEmpty ? c.own : panel.StateColor(c.shows)) << c.name;
  }

  // The warning starts 10 s before the end at 20 s; the flash shows in the first half of each second.
  Item->SetColor(clNone);
  // DisplayEnd stays at 180, so a warning counted from there would not start at the positions
  // below; it is the duration that counts.
  Item->Duration = 20;
  // The last row left Next switched on, which would stay set for the checks that follow.
  Player->IsNext = false;
  // At 9.9 there are still 10.1 s left, which is too early. At 10.2 and 11.4 the fraction of the
  // second is below one half and the flash shows; at 10.7 it is above, and the playing colour
  // returns.
  for (auto [position, flash] : {std::pair{9.9, false}, {10.2, true}, {10.7, false}, {11.4, true}}) {
    Load(psPlaying, position);
    EXPECT_EQ(panel.GetBackgroundColor(), panel.StateColor(flash ? psFlashEOF : psPlaying)) << position;
  }
  // The player is only loaded here, and the position comes from the source on the PFL side.
  Load(psLoaded, 10.2, true);
  EXPECT_EQ(panel.GetBackgroundColor(), panel.StateColor(psFlashEOF)) << "PFL flashes too";
  gui::TPlayerOptions noFlash = panel.Options();
  panel.SetOptions(noFlash.Exclude(gui::poFlashEOFWarning));
  Load(psPlaying, 10.2);
  EXPECT_EQ(panel.GetBackgroundColor(), panel.StateColor(psPlaying)) << "without the option";

  // Up to here the colour was only computed. UpdateDisplay has to carry it over to the panel and
  // into the palette that the main panel is painted with.
  panel.UpdateDisplay();
  EXPECT_EQ(panel.PanelColor(), panel.StateColor(psPlaying));
  EXPECT_EQ(panel.MainPanel()->palette().color(QPalette::Window), gui::SkinColor(panel.StateColor(psPlaying)));
}

// PFL that is not independent locks the transport buttons and Reset, and leaves Close, PFL and the
// two modes. With independent PFL a loaded player keeps all buttons, and Stop and PFL are active
// together. While playing, Close and Reset are locked, and PFL too unless it is independent. An
// error leaves Close alone.
TEST_F(PlayerPanelDisplay, EnabledAndActiveButtons) {
  const TPlayerButtons transport{gui::btnStart, gui::btnStop, gui::btnFadeOut, gui::btnPause};
  const TPlayerButtons modes{gui::btnLoop, gui::btnHook};
  struct TCase {
    const char* name;
    TPlayerState state;
    bool independent, pfl;
    TPlayerButtons enabled, active;
  } cases[] = {
      {"empty", psEmpty, false, false, {}, {}},
      {"loaded", psLoaded, false, false, TPlayerButtons::All(), {gui::btnStop}},
      {"loaded in PFL", psLoaded, false, true, TPlayerButtons{gui::btnClose, gui::btnPFL} | modes, {gui::btnPFL}},
      {"loaded in independent PFL", psLoaded, true, true, TPlayerButtons::All(), {gui::btnStop, gui::btnPFL}},
      {"playing", psPlaying, false, false, transport | modes, {gui::btnStart}},
      {"playing with independent PFL", psPlaying, true, true, transport | modes | TPlayerButtons{gui::btnPFL},
       {gui::btnStart, gui::btnPFL}},
      {"fading", psFading, false, false, transport | modes, {gui::btnFadeOut}},
      {"paused", psPaused, false, false, TPlayerButtons::All(), {gui::btnPause}},
      {"paused in PFL", psPaused, false, true, TPlayerButtons{gui::btnClose, gui::btnPFL} | modes, {gui::btnPFL}},
      {"end of file", psEOF, false, false, TPlayerButtons::All(), {}},
      {"error", psError, false, false, {gui::btnClose}, {}},
      {"loading", psLoading, false, false, transport | modes | TPlayerButtons{gui::btnClose, gui::btnReset}, {}},
  };
  TTestPlayerForm& panel = MakePanel();
  for (const TCase& c : cases) {
    Player->State = c.state;
    Player->Item = c.state == psEmpty ? nullptr : TRef<IPlaylistItem>(Item.Get());
    Player->PFL = c.pfl;
    Player->Options = kDefaultPlayerControlOptions;
    if (c.independent) Player->Options.Include(poIndependentPFL);
    panel.UpdateDisplay();
    EXPECT_EQ(panel.EnabledButtons(), c.enabled) << c.name;
    EXPECT_EQ(panel.ActiveButtons(), c.active) << c.name;
    // Ties the set to the widget itself, with Start as the sample.
    EXPECT_EQ(panel.Button(gui::btnStart)->isEnabled(), c.enabled.Contains(gui::btnStart)) << c.name;
  }
  Player->State = psLoaded;
  Player->PFL = false;
  // Loop and hook become active through the options and stand next to the button of the state,
  // here Stop.
  Player->Options = TPlayerControlOptions{poLoopAudio, poHookMode};
  panel.UpdateDisplay();
  EXPECT_EQ(panel.ActiveButtons(), (TPlayerButtons{gui::btnStop, gui::btnLoop, gui::btnHook}));
  // Both options are still on at this point; it is the error state that turns the two buttons off.
  Player->State = psError;
  panel.UpdateDisplay();
  EXPECT_EQ(panel.ActiveButtons(), TPlayerButtons{}) << "loop and hook go dark in Error";
}

TEST_F(PlayerPanelDisplay, ButtonsActOnPress) {
  TTestPlayerForm& panel = MakePanel();
  Load(psLoaded, 0);
  Player->Options = kDefaultPlayerControlOptions;
  // The player was loaded after the panel was built, so the buttons are brought up to date first:
  // a disabled button does not react to a press.
  panel.UpdateDisplay();
  struct TCase {
    TPlayerButton button;
    std::vector<TPlayerCommand> commands;
  } cases[] = {
      {gui::btnStart, {pcStart}}, {gui::btnStop, {pcStop}},       {gui::btnPause, {pcPause}},
      {gui::btnClose, {pcClose}}, {gui::btnPFL, {pcPFLOnOff}},    {gui::btnFadeOut, {pcFadeOut}},
      {gui::btnReset, {pcReset}}, {gui::btnLoop, {}},             {gui::btnHook, {}},
  };
  // The list is cleared before each press and compared twice, so a command that is sent on
  // release, or sent again, would show. Loop and hook expect no command because they change the
  // player's options instead.
  for (const TCase& c : cases) {
    Player->Commands.clear();
    QTest::mousePress(panel.Button(c.button), Qt::LeftButton);
    EXPECT_EQ(Player->Commands, c.commands) << TEnum<TPlayerButton>::ToKey(c.button) << ": on the press";
    QTest::mouseRelease(panel.Button(c.button), Qt::LeftButton);
    EXPECT_EQ(Player->Commands, c.commands) << TEnum<TPlayerButton>::ToKey(c.button) << ": nothing on release";
  }
  // One press each in the loop above has switched the two options on.
  EXPECT_TRUE(Player->Options.Contains(poLoopAudio));
  EXPECT_TRUE(Player->Options.Contains(poHookMode));
  QTest::mousePress(panel.Button(gui::btnLoop), Qt::LeftButton);
  QTest::mouseRelease(panel.Button(gui::btnLoop), Qt::LeftButton);
  EXPECT_FALSE(Player->Options.Contains(poLoopAudio)) << "a second press toggles back";
  // The list is still empty from the last row of the table, and the loop button sends no command,
  // so an entry could come only from this press.
  QTest::mousePress(panel.Button(gui::btnStart), Qt::RightButton);
  EXPECT_TRUE(Player->Commands.empty()) << "only the left button";
}

TEST_F(PlayerPanelDisplay, VolumeSliderAndItsHint) {
  TTestPlayerForm& panel = MakePanel();
  // From 0 down to -20 dB the slider loses 2.5 steps per dB, and from there to -30 dB 2 steps per
  // dB: 100 - 50 = 50 and 50 - 20 = 30. For -6.5 dB the result is 83.75, shown as 84.
  struct TCase {
    float db;
    int position;
    const char* hint;
  } cases[] = {{0, 100, "0.0 dB"}, {-20, 50, "-20.0 dB"}, {-30, 30, "-30.0 dB"}, {-6.5f, 84, "-6.5 dB"}};
  for (const TCase& c : cases) {
    Player->Volume = c.db;
    panel.UpdateDisplay();
    EXPECT_EQ(panel.VolumeSlider()->value(), c.position) << c.db;
    EXPECT_EQ(panel.VolumeSlider()->toolTip().toStdString(), c.hint);
    // The position is rounded: 84 would read back as -6.4 dB. If showing the volume wrote it back
    // to the player, -6.5 dB would shift with each update.
    EXPECT_FLOAT_EQ(Player->Volume, c.db) << "showing the volume sets nothing";
  }
  // The slider stands at 84 from the last row, so 50 is a real change; QSlider sends no signal for
  // a value it already has.
  panel.VolumeSlider()->setValue(50);
  EXPECT_FLOAT_EQ(Player->Volume, -20.0f);
  EXPECT_EQ(panel.VolumeSlider()->toolTip().toStdString(), "-20.0 dB");
}

TEST_F(PlayerPanelDisplay, TimeClicksCycleTheModeAndPanelClicksRunTheCommand) {
  // The section name is made of the indices of playlist and player, both 0 for the test player.
  WriteConfig("gui", "[Player0_0]\nClickCommand=StartStop\n");
  TTestPlayerForm& panel = MakePanel();
  Load(psPlaying, 50);
  panel.UpdateDisplay();
  // The rectangle of the time is set by painting, and grab() forces a painting at once, without
  // waiting for the event loop.
  panel.grab();
  const QRect time = panel.TimeRect();
  ASSERT_TRUE(time.isValid()) << "the time was painted";
  // QRect::right() is the last pixel inside the rectangle. With a width of 100 it would be 95,
  // which leaves the four pixels 96 to 99 free at the edge; the same holds for the bottom.
  EXPECT_EQ(time.right(), panel.StatusLine()->width() - 5);
  EXPECT_EQ(time.bottom(), panel.StatusLine()->height() - 5);

  QTest::mouseClick(panel.StatusLine(), Qt::LeftButton, Qt::NoModifier, time.center());
  EXPECT_EQ(Player->Commands, std::vector<TPlayerCommand>{pcStartStop}) << "the click command wins without Shift";
  EXPECT_EQ(panel.DisplayMode(), gui::dmRemain);

  Player->Commands.clear();
  // The clicks lead from Remain to Elapsed, Both and back to Remain. Backtime is not part of this
  // round and is reached by the double click below.
  for (gui::TPlayerDisplayMode next : {gui::dmElapsed, gui::dmBoth, gui::dmRemain}) {
    QTest::mouseClick(panel.StatusLine(), Qt::LeftButton, Qt::ShiftModifier, time.center());
    EXPECT_EQ(panel.DisplayMode(), next);
  }
  EXPECT_TRUE(Player->Commands.empty()) << "a time click does not reach the panel";
  // A double click brings an ordinary press with it, which is a time click as well; the mode has
  // to end at Backtime all the same.
  QTest::mouseDClick(panel.StatusLine(), Qt::LeftButton, Qt::ShiftModifier, time.center());
  EXPECT_EQ(panel.DisplayMode(), gui::dmBacktime);
  QTest::mouseClick(panel.StatusLine(), Qt::LeftButton, Qt::ShiftModifier, time.center());
  EXPECT_EQ(panel.DisplayMode(), gui::dmRemain) << "Backtime goes back to Remain";
  // "unsaved" is the fallback of this read, so getting it back shows that the clicks wrote no mode
  // to the configuration.
  EXPECT_EQ(Instance->GetConfig()->ReadString(ccGUI, "Player0_0", "DisplayMode", "unsaved"), "unsaved");

  // Outside the time, Shift holds the click command back.
  QTest::mouseClick(panel.StatusLine(), Qt::LeftButton, Qt::ShiftModifier, QPoint(3, 3));
  QTest::mouseClick(panel.TitleLabel(), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_TRUE(Player->Commands.empty());
  EXPECT_EQ(panel.DisplayMode(), gui::dmRemain);
  // A click on a child widget such as the progress bar counts as a click on the panel.
  QTest::mouseClick(panel.ProgressBar(), Qt::LeftButton);
  EXPECT_EQ(Player->Commands, std::vector<TPlayerCommand>{pcStartStop});
}

TEST_F(PlayerPanelDisplay, TimeClicksWithoutClickCommandAndTinyFonts) {
  WriteConfig("skin", "[Player]\nTimeFontSize=0\n");
  TTestPlayerForm& panel = MakePanel();
  Load(psPlaying, 50);
  panel.UpdateDisplay();
  panel.grab();
  // This rectangle means that no time is shown. Its single pixel lies outside the status line, so
  // no click can land in it. isValid() would not tell the difference, because a QRect of one pixel
  // counts as valid.
  EXPECT_EQ(panel.TimeRect(), QRect(QPoint(-1, -1), QPoint(-1, -1))) << "a font below size 1 hides the time";
  EXPECT_EQ(panel.TimeLabel()->text(), "");

  WriteConfig("skin", "");
  // Building this panel destroys the first one, so the reference named panel must not be used past
  // this point.
  TTestPlayerForm& shown = MakePanel();
  shown.UpdateDisplay();
  shown.grab();
  // The mode goes from Remain, where a new panel starts, to Elapsed, the first step of the cycle.
  QTest::mouseClick(shown.StatusLine(), Qt::LeftButton, Qt::NoModifier, shown.TimeRect().center());
  EXPECT_EQ(shown.DisplayMode(), gui::dmElapsed) << "without click command a plain click is a time click";
  Player->Item = nullptr;
  // The panel is updated and painted again before the rectangle is read, since the old one still
  // belongs to the last painting.
  shown.UpdateDisplay();
  shown.grab();
  EXPECT_EQ(shown.TimeRect(), QRect(QPoint(-1, -1), QPoint(-1, -1))) << "no item, no time";
}

TEST_F(PlayerPanelDisplay, DropsFromOtherProgramsNeedOneItemThePlayerCanOpen) {
  TTestPlayerForm& panel = MakePanel();
  ASSERT_NE(panel.DropTarget(), nullptr) << "installed at the first show";
  gui::TPlaylistDropTarget* target = panel.DropTarget();
  // Sends the panel through a second show, with the pointer from the first one kept for
  // comparison.
  panel.hide();
  panel.show();
  EXPECT_EQ(panel.DropTarget(), target) << "a second show installs no second target";
  EXPECT_FALSE(Instance->Logged(lcError, "accepts drops already"));

  // Plays a drag from another program up to the point where the panel accepts or refuses it.
  // sendEvent() delivers at once and does not take over the event, so local objects will do. The
  // leave event ends the drag, and the next row starts afresh.
  const auto enter = [&](const std::string& iUris) {
    QMimeData data;
    data.setData("text/uri-list", QByteArray::fromStdString(iUris));
    QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&panel, &event);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&panel, &leave);
    return event.isAccepted();
  };
  struct TCase {
    const char* name;
    std::string uris;
    std::optional<bool> canOpen;
    bool accepted;
  } cases[] = {
      {"one item the player opens", "file:///srv/a.mp3\r\n", true, true},
      {"two items", "file:///srv/a.mp3\r\nfile:///srv/b.mp3\r\n", true, false},
      {"one item the player cannot open", "file:///srv/a.mp3\r\n", false, false},
  };
  for (const TCase& c : cases) {
    // In the second row the player would agree to open a file, so the refusal there comes from the
    // number of items.
    Player->CanOpenAnswer = c.canOpen;
    EXPECT_EQ(enter(c.uris), c.accepted) << c.name;
  }
}

TEST_F(PlayerPanelDisplay, DropsFromThisProgramLoadTheList) {
  TTestPlayerForm& panel = MakePanel();
  TProbeListSource source;
  source.List = TRef<IPlaylist>(MakeRef<TPlaylist>(Data()).Get());
  EXPECT_FALSE(panel.CanDropFrom(&source)) << "an empty list";
  source.List->Add(TRef<IInterface>(MakeRef<TDummyPlaylistItem>(Data()).Get()));
  source.List->Add(TRef<IInterface>(MakeRef<TDummyPlaylistItem>(Data()).Get()));
  Player->CanOpenAnswer = false;
  EXPECT_FALSE(panel.CanDropFrom(&source)) << "the player cannot open the first item";
  // Called in spite of the refusal: DropFrom has to hold back by itself and must not rely on the
  // caller having asked CanDropFrom.
  panel.DropFrom(&source);
  EXPECT_TRUE(panel.Loaded.empty());
  Player->CanOpenAnswer = true;
  EXPECT_TRUE(panel.CanDropFrom(&source)) << "several items are the descendant's to load";
  panel.DropFrom(&source);
  // The test form records what it is told to load. One drop gives one entry, with both items
  // together in its list.
  ASSERT_EQ(panel.Loaded.size(), 1u);
  EXPECT_EQ(panel.Loaded[0]->GetCount(), 2);

  // An item is loaded first, so the drag panel does have something to offer and the refusal
  // concerns where the drag comes from.
  Load(psLoaded, 0);
  EXPECT_FALSE(panel.CanDropFrom(panel.DragPanel())) << "never onto the panel its drag came from";
  // A plain widget does not implement the drag source interface, so there is nothing to take from
  // it.
  QWidget plain;
  EXPECT_FALSE(panel.CanDropFrom(&plain));
}

TEST_F(PlayerPanelDisplay, TheDragPanelOffersTheItem) {
  TTestPlayerForm& panel = MakePanel();
  gui::TPlayerDragPanel& drag = *panel.DragPanel();
  EXPECT_TRUE(drag.isHidden());
  EXPECT_FALSE(drag.HasDragData(IPlaylist::IID)) << "no item";
  // Without an item the answer is an empty list and not null, so GetCount() can be called on it.
  EXPECT_EQ(Supports<IPlaylist>(drag.GetDragData(IPlaylist::IID))->GetCount(), 0);
  Load(psLoaded, 0);
  EXPECT_TRUE(drag.HasDragData(IPlaylist::IID));
  EXPECT_FALSE(drag.HasDragData(IPlaylistItem::IID));
  TRef<IPlaylist> list = Supports<IPlaylist>(drag.GetDragData(IPlaylist::IID));
  ASSERT_EQ(list->GetCount(), 1);
  // The list has to hold the player's very item and not a copy. The cast selects the interface
  // part of the object, so that two pointers of the same type are compared.
  EXPECT_EQ(list->GetItem(0).Get(), static_cast<IPlaylistItem*>(Item.Get()));
  EXPECT_EQ(drag.GetDragDataLevel(TRef<IBaseList>(list.Get())), -1);
  // ADD_FAILURE() is reached only if the call does not throw. The handler then checks the text of
  // the error.
  try {
    drag.GetDragData(IPlaylistItem::IID);
    ADD_FAILURE() << "no error";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Invalid data type");
  }
}

TEST_F(PlayerPanelDisplay, PopupEntriesNeedAnItem) {
  TTestPlayerForm& panel = MakePanel();
  // The list is taken once. Updating the menu is expected to enable or disable these same actions,
  // so the first and last entry can be checked before and after.
  const QList<QAction*> entries = panel.PopupMenu()->actions();
  panel.UpdatePopupMenu();
  EXPECT_FALSE(entries.front()->isEnabled());
  EXPECT_FALSE(entries.back()->isEnabled());
  Load(psLoaded, 0);
  panel.UpdatePopupMenu();
  EXPECT_EQ(entries.front()->text(), "PFL");
  EXPECT_TRUE(entries.front()->isEnabled());
  EXPECT_EQ(entries.back()->text(), "Properties");
  EXPECT_TRUE(entries.back()->isEnabled());
}

TEST_F(PlayerPanelDisplay, TheCueEditorOpensDuringPFLAndKeepsItsHeight) {
  TTestPlayerForm& panel = MakePanel();
  Load(psLoaded, 0, true);
  // Load sets the fields without telling the panel, so the test sends the notification that the
  // panel acts on.
  Player->Notify("PLAYERCONTROL_PFLON");
  // The condition cannot come true, so this just runs the event loop for the whole time and gives
  // an editor the chance to appear.
  test::ProcessEventsUntil([] { return false; }, 200);
  EXPECT_EQ(panel.CueEditor(), nullptr) << "no cue editor class, nothing opens";

  Instance->GetFactory()->RegisterClass(gui::ICueEditor::IID, gui::InstanceFormAdapterOf<TProbeCueEditor>(), 0);
  // Stored before the editor opens, so the form has to take this height in place of its own.
  Instance->GetConfig()->WriteInteger(ccPreferences, "CueEditor", "Height", 333);
  Player->Notify("PLAYERCONTROL_PFLON");
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return panel.CueEditor() != nullptr; }));
  auto* editor = dynamic_cast<TProbeCueEditor*>(panel.CueEditor());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->windowTitle(), "PFL Cue Editor");
  // The editor works on the loaded item and on the control of the PFL side, and it gets no export
  // buttons.
  EXPECT_EQ(editor->Item.Get(), static_cast<IPlaylistItem*>(Item.Get()));
  EXPECT_EQ(editor->Control.Get(), static_cast<ISourceControl*>(Player->PFLControl.Get()));
  EXPECT_FALSE(editor->ExportButtons);
  EXPECT_EQ(editor->height(), 333);
  Player->Notify("PLAYERCONTROL_PFLON");
  test::ProcessEventsUntil([] { return false; }, 100);
  EXPECT_EQ(panel.CueEditor(), editor) << "one editor at a time";

  // Calling the handler ends PFL on the player, but the form lives on until the panel hears that
  // PFL is off. The test sends that notification itself below, so the editor can still be resized
  // in between.
  editor->OnClose();
  EXPECT_FALSE(Player->PFL) << "closing the editor ends PFL";
  // A height other than the stored 333, so the last check shows that the panel saved the size the
  // editor had at the end.
  editor->resize(300, 280);
  // A QPointer turns null when its widget is destroyed, so the test can wait for the deletion
  // without touching a dead pointer.
  QPointer<QWidget> gone(editor);
  Player->Notify("PLAYERCONTROL_PFLOFF");
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return gone.isNull(); }));
  EXPECT_EQ(panel.CueEditor(), nullptr);
  EXPECT_EQ(Instance->GetConfig()->ReadInteger(ccPreferences, "CueEditor", "Height", 0), 280);
}

TEST_F(PlayerPanelDisplay, PFLOpensTheGraphicalCueEditorWhenRegisteredElseThePlainOne) {
  TTestPlayerForm& panel = MakePanel();
  Load(psLoaded, 0, true);
  IFactory& factory = *Instance->GetFactory();
  factory.RegisterClass(gui::ICueEditor::IID, gui::InstanceFormAdapterOf<gui::TTextCueEditorForm>(), 0);
  // The plain editor has to come first, because a registration stays in force: in the second round
  // both classes are registered, and the graphical one has to win.
  for (const bool graphical : {false, true}) {
    SCOPED_TRACE(graphical ? "graphical" : "plain");
    // As the graphical cueing module registers it while it is loaded.
    if (graphical)
      factory.RegisterClass(gui::ICueEditor::IID, gui::InstanceFormAdapterOf<gui::TGraphicalCueEditorForm>(), 0);
    Player->Notify("PLAYERCONTROL_PFLON");
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return panel.CueEditor() != nullptr; }));
    QWidget* editor = panel.CueEditor();
    // The two checks are opposites, so exactly one of the editors must have opened in each round.
    EXPECT_EQ(dynamic_cast<gui::TGraphicalCueEditorForm*>(editor) != nullptr, graphical);
    EXPECT_EQ(dynamic_cast<gui::TTextCueEditorForm*>(editor) != nullptr, !graphical);
    // These editors show the item's artist and title in their window title, and the panel's "PFL "
    // goes in front of the whole text.
    EXPECT_EQ(editor->windowTitle().toStdString(), "PFL Cue Editor - " + FormatArtistTitle(TRef<IPlaylistItem>(Item.Get())));
    QPointer<QWidget> gone(editor);
    Player->Notify("PLAYERCONTROL_PFLOFF");
    // The old editor has to be gone before the next round, which would otherwise find it and take
    // it for the new one.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return gone.isNull(); }));
  }
}

}  // namespace
}  // namespace tarvok
