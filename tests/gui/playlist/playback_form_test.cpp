// The playlist window part over the engine's playlist on the silent output, on a clock the test
// can stop: which buttons the options and the mode show, the blinking AUTO button, the duration and
// event boxes, the clicks, the edit bar (filling, writing, typing), the moves, settings and skin,
// and screenshots in assist and automation mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "engine/event_list.h"
#include "engine/ordinary_player_control.h"
#include "engine/playback_control.h"
#include "engine/playback_engine.h"
#include "gui/base/playout_fixtures.h"
#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"
#include "gui/events/edit_event_list_form.h"
#include "gui/playlist/playback_form.h"
#include "gui/waveform/waveform_display.h"
#include "gui/playlist/playback_tree_view.h"
#include "instance/instance.h"
#include "platform/datetime_format.h"
#include "platform/system_utils.h"
#include "playlist/container_item.h"
#include "playlist/infinite_silence.h"
#include "playlist/playback_control.h"
#include "playlist/simple_items.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TControlBarButton;
using gui::TPlaybackForm;

// The program's instance on a clock the test may stop (NaN: the running clock).
class TStoppableClockInstance : public TTarvokInstance {
 public:
  // The constructor is protected, so outside code gets an instance through here, already held by a
  // TRef.
  static TRef<TStoppableClockInstance> Create(const std::string& iRoot) {
    return TRef<TStoppableClockInstance>::Adopt(new TStoppableClockInstance(iRoot));
  }
  TDateTime FakeNow() override {
    // Read once into a local: with two reads, a write in between could let the check see a time
    // and the return deliver NaN.
    const double stopped = Stopped.load();
    return std::isnan(stopped) ? TTarvokInstance::FakeNow() : stopped;
  }
  // NaN marks the running clock because it can't be mistaken for a time, while 0 would be a valid
  // one. The value is atomic so that other threads may ask for the time while the test sets it.
  std::atomic<double> Stopped{std::numeric_limits<double>::quiet_NaN()};

 protected:
  explicit TStoppableClockInstance(const std::string& iRoot) : TTarvokInstance(iRoot, "playout") {}
};

// The engine's playlist with the Next commands recorded instead of run.
class TNextSpyControl : public TPlaybackControl {
 public:
  using TPlaybackControl::TPlaybackControl;
  // The three overrides note their name and do not call the base class, so a click can be checked
  // without the playlist moving on.
  void AssistNext() override { Calls.push_back("AssistNext"); }
  void AutomationNext() override { Calls.push_back("AutomationNext"); }
  void AutomationForceNext() override { Calls.push_back("AutomationForceNext"); }
  // With the flag set the control looks like a playlist that has no event list; otherwise the base
  // class answers.
  TRef<IEventList> GetEventList() override { return WithoutEvents ? nullptr : TPlaybackControl::GetEventList(); }
  std::vector<std::string> Calls;
  bool WithoutEvents = false;
};

// Start makes the instance, Make adds the engine and its first playlist, and MakeForm builds the
// form over whatever Control then is. Settings and skin are read while the form is built, so a
// test writes them first and calls MakeForm again after a change. The engine's notifications
// arrive through the event loop, which is why many checks wait with Until.
class PlaybackForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureGuiApplication();
    gui::InitGuiImages(GetExeFolder());
  }
  ~PlaybackForm() override {
    // Taken down from the top: the form uses the control, the control comes from the engine, and
    // the engine runs on the instance. The checks for null serve tests that never made an engine.
    delete Form;
    Form = nullptr;
    Control = nullptr;
    if (Engine) Engine->Finalize();
    Engine = nullptr;
    if (Instance) Instance->Finalize();
  }
  void Start() {
    Instance = TStoppableClockInstance::Create(Root.Root());
    Instance->Initialize();
  }
  // The instance, the engine and a form over playlist 1.
  void Make() {
    Start();
    Engine = TPlaybackEngine::Create(Data());
    Engine->Initialize();
    // The index counts from 0, so this is the playlist that the settings address as ControlBar0
    // and the skin as Playlist0.
    Control = Engine->GetPlaybackControl(0);
    MakeForm();
  }
  void MakeForm() {
    // The fixture owns the form, which has no parent, so the old one is deleted here; on the first
    // call this is a delete of null and does nothing. Releasing the files lets the new form read
    // what the test has just written.
    delete Form;
    Instance->GetConfig()->ReleaseAllFiles();
    Form = new TPlaybackForm(nullptr, Control, Data());
    Form->resize(900, 360);
    Form->show();
  }
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(Instance.Get()); }
  IModelCreators& Creators() { return *Data()->GetFactory()->GetModelCreators(); }
  TRef<IPlaylistItem> Silence(const std::string& iTitle, TTimeValue iDuration = 60) {
    TRef<IPlaylistItem> item(Creators().CreateSilencePlaylistItem(Data()).Get());
    item->SetTitle(iTitle);
    // Set after creation, so an item lasts 60 seconds unless the test says otherwise; two of them
    // make the two minutes of the duration test.
    item->SetDuration(iDuration);
    return item;
  }
  std::vector<TRef<IPlaylistItem>> AddItems(int iCount) {
    std::vector<TRef<IPlaylistItem>> items;
    for (int i = 0; i < iCount; ++i) {
      items.push_back(Silence("Item " + std::to_string(i + 1)));
      Control->Add(TRef<IInterface>(items.back().Get()));
    }
    // Waits for exactly iCount rows at the top level, so the playlist must be empty before the
    // call; an entry already there would let the wait run out.
    EXPECT_TRUE(Until([&] { return int(View()->RootNode()->Children.size()) == iCount; }));
    return items;
  }
  gui::TPlaybackTreeView* View() const { return Form->TreeView(); }
  gui::TALGraphicButton* Button(TControlBarButton iButton) const { return Form->Button(iButton); }
  // Gives up after 10000 ms and returns whether the condition came true, so a missing notification
  // fails the check instead of hanging the test.
  bool Until(const std::function<bool()>& iDone) { return test::ProcessEventsUntil(iDone, 10000); }
  // The condition is never true, so events run for the whole time. Tests use it where nothing is
  // expected to change and there is no condition to wait for.
  void Settle(int iMs = 150) { test::ProcessEventsUntil([] { return false; }, iMs); }
  // Selects the rows of the items (none: no selection).
  void Select(const std::vector<TRef<IPlaylistItem>>& iItems) {
    View()->clearSelection();
    for (const auto& item : iItems) {
      gui::TListTreeNode* node = View()->NodeOfItem(item);
      // A fatal failure here leaves this helper only; the test itself goes on with its next line.
      ASSERT_NE(node, nullptr);
      // The range from a node to itself is a single row, and the last argument keeps the rows
      // selected before it. That is how two items end up selected together.
      View()->SelectNodes(node, node, true);
    }
    Settle(50);
  }
  void ShowEditBar() {
    // The button toggles, so it is clicked only while the bar is hidden; a click on an open bar
    // would close it.
    if (!Form->pnlEditBar->isVisibleTo(Form)) Button(gui::cbbEditBar)->click();
    ASSERT_TRUE(Form->pnlEditBar->isVisibleTo(Form));
  }
  // The keys of the control bar's buttons shown, in bar order, and "|MoveUpDown" with the panel.
  std::string ShownButtons() const {
    std::string shown;
    // The list fixes the order of the result, which the tests compare as one string, such as
    // "Assist Auto Next". isVisibleTo asks whether a button would show with the form, whatever the
    // state of the window itself.
    for (TControlBarButton b : {gui::cbbAssistAuto, gui::cbbAssist, gui::cbbAuto, gui::cbbStop, gui::cbbPlay,
                                gui::cbbNext, gui::cbbEvent, gui::cbbEndTime, gui::cbbHidePlayedItems, gui::cbbEditBar})
      if (Button(b)->isVisibleTo(Form)) shown += (shown.empty() ? "" : " ") + TEnum<TControlBarButton>::ToKey(b);
    if (Form->pnlMoveUpDown->isVisibleTo(Form)) shown += " |MoveUpDown";
    return shown;
  }
  // The colour in the middle of the button's left edge strip, past the border.
  QColor FaceColor(TControlBarButton iButton) const {
    return Button(iButton)->grab().toImage().pixelColor(3, Button(iButton)->height() / 2);
  }
  void StopClock(int iHour, int iMinute, int iSecond, int iMs) {
    // A TDateTime counts days, with the time of day as its fraction: the floor is today's
    // midnight, and 12:00 adds 0.5. On a clock already stopped the day stays the same.
    Instance->Stopped = std::floor(Instance->FakeNow()) + EncodeTime(iHour, iMinute, iSecond, iMs);
  }

  // Declared first and so destroyed last: the instance and the engine work in this folder until
  // the destructor has finalized them.
  test::TPlayoutRoot Root{1, 2};
  TRef<TStoppableClockInstance> Instance;
  TRef<TPlaybackEngine> Engine;
  TRef<IPlaybackControl> Control;
  TPlaybackForm* Form = nullptr;
};

// ---- control bar ------------------------------------------------------------------------------------

TEST_F(PlaybackForm, ControlBarButtonsFollowTheOptionsTheModeAndTheAutomationRight) {
  struct Case {
    const char* settings;
    bool allowAutomation;
    bool automation;
    const char* shown;
  };
  // The columns are settings, automation right, mode and expected buttons. Without the right the
  // mode buttons go; Stop and Play belong to automation mode. AssistNextButton=off hides Next in
  // assist mode only, so the same settings show it again in automation.
  const Case cases[] = {
      {"", true, false, "Assist Auto Next Event EndTime HidePlayedItems EditBar"},
      {"", true, true, "Assist Auto Stop Play Next Event EndTime HidePlayedItems EditBar"},
      {"", false, false, "Next Event EndTime HidePlayedItems EditBar"},
      {"SeparateAutomationButtons=off\r\nAssistNextButton=off\r\n", true, false,
       "AssistAuto Event EndTime HidePlayedItems EditBar"},
      {"SeparateAutomationButtons=off\r\n", true, false, "AssistAuto Next Event EndTime HidePlayedItems EditBar"},
      {"SeparateAutomationButtons=off\r\nAssistNextButton=off\r\n", true, true,
       "AssistAuto Stop Play Next Event EndTime HidePlayedItems EditBar"},
      {"AssistNextButton=off\r\nShowEvents=off\r\nShowDuration=off\r\n", false, false, "HidePlayedItems EditBar"},
      {"ShowPlayedItemsButton=off\r\nShowEditButton=off\r\nUpDownButtons=on\r\n", true, false,
       "Assist Auto Next Event EndTime |MoveUpDown"},
  };
  Make();
  // A playlist without an event list hides the event box, and then the cases below that expect
  // Event would fail for another reason than the options.
  ASSERT_TRUE(dynamic_cast<TPlaybackControl&>(*Control).GetEventList()) << "the events module gives each playlist a list";
  for (const Case& c : cases) {
    Root.Write("gui", std::string("[ControlBar0]\r\n") + c.settings);
    TPlaybackControlOptions options = Control->GetOptions();
    if (c.allowAutomation)
      options.Include(plcoAllowAutomation);
    else
      options.Exclude(plcoAllowAutomation);
    // Each case starts in assist mode and switches after the form is built, so the automation rows
    // test the update of an existing form, not just its first state.
    Control->SetAutomation(false);
    Control->SetOptions(options);
    MakeForm();
    // The notification of the change updates a form that is already there.
    Control->SetAutomation(c.automation);
    EXPECT_TRUE(Until([&] { return ShownButtons() == c.shown; }))
        << c.settings << " allow " << c.allowAutomation << " automation " << c.automation << ": " << ShownButtons();
    const bool upDown = Form->ControlBarOptions().Contains(gui::cboUpDownButtons);
    // The move buttons exist in two places, and the option decides which are offered. isHidden
    // looks at the button's own flag, because the edit bar around it is hidden here.
    EXPECT_EQ(!Button(gui::cbbEditMoveUp)->isHidden(), !upDown) << c.settings;
    EXPECT_EQ(!Button(gui::cbbEditMoveDown)->isHidden(), !upDown) << c.settings;
  }
  // The one toggle button names the mode.
  Root.Write("gui", "[ControlBar0]\r\nSeparateAutomationButtons=off\r\n");
  Control->SetOptions(TPlaybackControlOptions(Control->GetOptions()).Include(plcoAllowAutomation));
  MakeForm();
  // The mode is assist before the loop, so true and then false are both real changes and each has
  // to be announced.
  for (bool automation : {true, false}) {
    Control->SetAutomation(automation);
    EXPECT_TRUE(Until([&] { return Button(gui::cbbAssistAuto)->text() == (automation ? "AUTO" : "ASSIST"); }));
    EXPECT_EQ(Form->IsButtonActive(gui::cbbAssistAuto), automation);
  }
}

TEST_F(PlaybackForm, SettingsComeFromTheNumberedControlBarSectionAndBottomPutsTheBarBelow) {
  Start();
  // The settings file as another tool writes it.
  const test::TProgramResult written = test::RunProgram(
      {"python3", "-c",
       "import configparser,sys\nc=configparser.ConfigParser()\nc.optionxform=str\n"
       "c['ControlBar0']={'Bottom':'on','ShowDuration':'off','AutomationFlash':'off'}\n"
       "c['ControlBar1']={'Visible':'off'}\n"
       "f=open(sys.argv[1],'w',encoding='utf-8')\nc.write(f)\nf.close()",
       Root.Path("config/gui.ini").string()});
  // Python's configparser puts spaces around the equals sign, as in "Bottom = on", so this also
  // checks a spelling that Root.Write does not use here. Its optionxform is replaced because the
  // default would turn the keys to lower case.
  ASSERT_TRUE(written.started) << "python3 is missing (scripts/install-deps installs it)";
  ASSERT_EQ(written.exitCode, 0) << written.err;
  // Started after the file is in place, so that neither the engine nor the form sees earlier
  // settings.
  Engine = TPlaybackEngine::Create(Data());
  Engine->Initialize();
  Control = Engine->GetPlaybackControl(0);
  MakeForm();
  gui::TControlBarOptions expected = gui::kDefaultControlBarOptions;
  expected.Include(gui::cboBottom).Exclude(gui::cboShowDuration).Exclude(gui::cboAutomationFlash);
  EXPECT_EQ(Form->ControlBarOptions(), expected);
  // The file hides the bar of ControlBar1. This playlist reads ControlBar0, so its own bar must
  // stay.
  EXPECT_TRUE(Form->pnlControlBar->isVisibleTo(Form));
  EXPECT_FALSE(Button(gui::cbbEndTime)->isVisibleTo(Form));
  // The layout is applied by the event loop, so the position is waited for and not read at once.
  ASSERT_TRUE(Until([&] { return Form->pnlControlBar->geometry().top() >= Form->pnlMain->geometry().bottom(); }))
      << "the bar sits below the playlist";

  // Without a section every option but Bottom and UpDownButtons.
  Root.Write("gui", "");
  MakeForm();
  EXPECT_EQ(Form->ControlBarOptions(), gui::kDefaultControlBarOptions);
  EXPECT_FALSE(Form->ControlBarOptions().Contains(gui::cboBottom));
  EXPECT_FALSE(Form->ControlBarOptions().Contains(gui::cboUpDownButtons));
  EXPECT_TRUE(Until([&] { return Form->pnlControlBar->geometry().bottom() <= Form->pnlMain->geometry().top(); }));
}

TEST_F(PlaybackForm, TheNumberedSkinSectionWinsForTheColourAndTheButtons) {
  Root.Write("skin",
             "[Playlist]\r\nToolbarBackgroundColor=#102030\r\nButtonBorderColor=#0000AA\r\n"
             "ButtonActiveColor=#00AA00\r\nAutoButtonActiveColor=#AA0000\r\n"
             "[Playlist0]\r\nToolbarBackgroundColor=#405060\r\nAutoButtonActiveColor=#CC00CC\r\n");
  Make();
  // Both sections give a toolbar colour; #405060 from Playlist0 wins over #102030 from the shared
  // section.
  EXPECT_EQ(Form->palette().color(QPalette::Window), QColor(0x40, 0x50, 0x60));
  const gui::TALButtonSkin& autoSkin = Form->ButtonSkin(gui::cbbAuto);
  EXPECT_EQ(gui::SkinColor(autoSkin.GetColor(gui::bsActive)), QColor(0xCC, 0x00, 0xCC)) << "numbered, own key";
  EXPECT_EQ(gui::SkinColor(autoSkin.GetBorderColor(gui::bsInactive)), QColor(0, 0, 0xAA)) << "shared, common key";
  EXPECT_EQ(gui::SkinColor(Form->ButtonSkin(gui::cbbPlay).GetColor(gui::bsActive)), QColor(0, 0xAA, 0))
      << "the common key where a button has none of its own";
  // A playlist without skin keys keeps the designed colours: red AUTO, lime ASSIST, yellow event box.
  Root.Write("skin", "");
  MakeForm();
  EXPECT_EQ(gui::SkinColor(Form->ButtonSkin(gui::cbbAuto).GetColor(gui::bsActive)), QColor(Qt::red));
  EXPECT_EQ(gui::SkinColor(Form->ButtonSkin(gui::cbbAssist).GetColor(gui::bsActive)), QColor(Qt::green));
  EXPECT_EQ(gui::SkinColor(Form->ButtonSkin(gui::cbbEvent).GetColor(gui::bsInactive)), QColor(Qt::yellow));
}

TEST_F(PlaybackForm, TheAutoButtonBlinksOnTheHalfSecondsWhileTheAutomationPlays) {
  Make();
  AddItems(2);
  Control->SetAutomation(true);
  Control->AutomationPlay();
  // Starting is not finished when AutomationPlay returns, and the button blinks only while the
  // automation plays, so the test waits for that state.
  ASSERT_TRUE(Until([&] { return dynamic_cast<TPlaybackControl&>(*Control).GetAutomationPlaying(); }));
  struct Case {
    bool flash;
    int ms;
    bool active;
  };
  // 200 ms lies in the first half of the second, when the button is lit, and 700 ms in the second
  // half, when it is dark. With flashing off it stays lit at 700 too.
  for (const Case& c : {Case{true, 200, true}, Case{true, 700, false}, Case{false, 700, true}}) {
    Root.Write("gui", std::string("[ControlBar0]\r\nAutomationFlash=") + (c.flash ? "on" : "off") + "\r\n");
    MakeForm();
    // The clock is stopped after the form is built, and the tick is then called by hand, so the
    // phase does not depend on when a timer fires.
    StopClock(12, 0, 0, c.ms);
    Form->TimerTick();
    EXPECT_EQ(Form->IsButtonActive(gui::cbbAuto), c.active) << c.flash << " " << c.ms;
    // Checks the painted button as well as the form's answer; red is the active colour of AUTO
    // when the skin sets none.
    EXPECT_EQ(FaceColor(gui::cbbAuto) == QColor(Qt::red), c.active) << c.flash << " " << c.ms;
  }
  // The clock runs again before the automation is stopped, so that the wait for the stop does not
  // happen on frozen time.
  Instance->Stopped = std::numeric_limits<double>::quiet_NaN();
  // Stopped, the AUTO button stays lit.
  Control->AutomationStop();
  ASSERT_TRUE(Until([&] { return !dynamic_cast<TPlaybackControl&>(*Control).GetAutomationPlaying(); }));
  StopClock(12, 0, 0, 700);
  EXPECT_TRUE(Form->IsButtonActive(gui::cbbAuto));
  EXPECT_TRUE(Form->IsButtonActive(gui::cbbStop));
  EXPECT_FALSE(Form->IsButtonActive(gui::cbbPlay));
}

TEST_F(PlaybackForm, DurationAndEventBoxesShowTimesOrDashes) {
  Make();
  gui::TALGraphicButton* duration = Button(gui::cbbEndTime);
  // Endless silence has no end of its own: after it the end of playback is unknown in both time modes.
  auto endless = MakeRef<TInfiniteSilencePlaylistItem>(Data());
  endless->SetTitle("Until further notice");
  Control->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(endless.Get())));
  // -1 stands for an unknown end, which the box has to show as dashes and not as a time.
  ASSERT_TRUE(Until([&] { return Control->GetEndTime() == -1; }));
  Form->UpdateDurationButton();
  EXPECT_EQ(duration->text(), "1 / --:--:--");
  EXPECT_EQ(duration->toolTip(), "1 items remaining, end of playback unknown");
  // A click goes from end time to remaining time, the next to total time and the third back to end
  // time. The two clicks further down therefore close the circle.
  duration->click();
  EXPECT_EQ(Form->DurationButtonType(), gui::dbtRemainingTime);
  EXPECT_EQ(duration->text(), "1 / --:--:--");
  EXPECT_EQ(duration->toolTip(), "1 items remaining, remaining duration unknown");
  duration->click();
  duration->click();
  EXPECT_EQ(Form->DurationButtonType(), gui::dbtEndTime);
  // Removes the endless entry, since AddItems waits for exactly two rows and an endless item would
  // also leave the total unknown.
  Control->Delete(0);

  AddItems(2);
  Form->UpdateDurationButton();
  duration->click();
  duration->click();
  EXPECT_EQ(Form->DurationButtonType(), gui::dbtTotalTime);
  // Two items of 60 seconds make 00:02:00. The total needs no start time, so it is known before
  // anything plays.
  EXPECT_EQ(duration->text(), "2 / 00:02:00");
  EXPECT_EQ(duration->toolTip(), "2 items, total duration 00:02:00");
  duration->click();
  // Playing: the end is known, shown as a time of day, then as what is left of the two minutes.
  Control->SetAutomation(true);
  Control->AutomationPlay();
  // The times become real ones once the automation has started the first entry.
  ASSERT_TRUE(Until([&] { return Control->GetEndTime() > 1; }));
  // Both sides are read anew in each round: count and end time may change while the automation
  // plays, and a value saved earlier could miss the text.
  EXPECT_TRUE(Until([&] {
    Form->TimerTick();
    return duration->text().toStdString() ==
           std::to_string(Control->GetRemainingCount()) + " / " + FormatDateTime("tt", Control->GetEndTime());
  })) << duration->text().toStdString();
  duration->click();
  // The remaining time runs down while the test reads it, so the pattern accepts whatever starts
  // with 00:01 or 00:02 and leaves the seconds open.
  EXPECT_THAT(duration->text().toStdString(), ::testing::MatchesRegex("[0-9]+ / 00:0[12]:[0-9][0-9]"));
  EXPECT_THAT(duration->toolTip().toStdString(), ::testing::HasSubstr("items remaining, remaining duration 00:0"));

  // The event box: the next event of the mode, or dashes.
  gui::TALGraphicButton* event = Button(gui::cbbEvent);
  TRef<IEventList> events = dynamic_cast<TPlaybackControl&>(*Control).GetEventList();
  ASSERT_TRUE(events);
  EXPECT_TRUE(Until([&] { return event->text() == "E  --:--:--"; })) << event->text().toStdString();
  EXPECT_EQ(event->toolTip(), "No event");
  // An event for assist mode only: the automation's box stays empty until the mode changes.
  TRef<IEventListItem> news = CreateEventListItem(Data());
  news->SetDescription("News");
  // The ranges cover each day, month and weekday, so the event falls due daily at 23:59:58 and
  // there is a next time on whatever date the test runs.
  news->SetDay("1-31");
  news->SetMonth("1-12");
  news->SetWeekday("1-7");
  news->SetHour("23");
  news->SetMinute("59");
  news->SetSecond("58");
  news->SetRunInAssist(true);
  news->SetRunInAutomation(false);
  events->Add(TRef<IInterface>(news.Get()));
  // Nothing may change here, so there is no condition to wait for; the pause gives a wrong update
  // time to show itself.
  Settle();
  EXPECT_EQ(event->text(), "E  --:--:--");
  Control->SetAutomation(false);
  EXPECT_TRUE(Until([&] { return event->text() == "E  23:59:58"; })) << event->text().toStdString();
  EXPECT_EQ(event->toolTip(), "Next event: 23:59:58");
  // The list's own change reaches the box.
  events->Delete(0);
  EXPECT_TRUE(Until([&] { return event->text() == "E  --:--:--"; })) << event->text().toStdString();
}

// ---- clicks ---------------------------------------------------------------------------------------

TEST_F(PlaybackForm, ButtonsDriveTheAutomationAndNextDependsOnModeAndShift) {
  Start();
  // The control is made directly, without an engine, so that the overrides stand in for the real
  // commands. Control refers to the same object as spy.
  TRef<TNextSpyControl> spy = MakeRef<TNextSpyControl>(Data(), 0, false);
  Control = TRef<IPlaybackControl>(spy.Get());
  MakeForm();
  Button(gui::cbbAuto)->click();
  EXPECT_TRUE(Control->GetAutomation());
  Button(gui::cbbAssist)->click();
  EXPECT_FALSE(Control->GetAutomation());
  Root.Write("gui", "[ControlBar0]\r\nSeparateAutomationButtons=off\r\n");
  MakeForm();
  Button(gui::cbbAssistAuto)->click();
  EXPECT_TRUE(Control->GetAutomation());
  Button(gui::cbbAssistAuto)->click();
  EXPECT_FALSE(Control->GetAutomation());

  struct Case {
    bool automation;
    Qt::KeyboardModifiers modifiers;
    const char* call;
  };
  // Shift makes a difference in automation mode only, where it forces the next item; in assist
  // mode both clicks must give AssistNext.
  for (const Case& c : {Case{false, Qt::NoModifier, "AssistNext"}, Case{false, Qt::ShiftModifier, "AssistNext"},
                        Case{true, Qt::ShiftModifier, "AutomationForceNext"},
                        Case{true, Qt::NoModifier, "AutomationNext"}}) {
    Control->SetAutomation(c.automation);
    ASSERT_TRUE(Until([&] { return Button(gui::cbbNext)->isVisible(); }));
    // Cleared for each case, so ElementsAre proves that the click gave one call and no second one.
    spy->Calls.clear();
    QTest::mouseClick(Button(gui::cbbNext), Qt::LeftButton, c.modifiers);
    EXPECT_THAT(spy->Calls, ::testing::ElementsAre(c.call)) << c.automation << " " << int(c.modifiers);
  }

  // The mix-editor request goes out with the form as sender; without a handler nothing happens.
  Form->DoMixEditor(Control, true);
  QObject* sender = nullptr;
  IPlaylist* items = nullptr;
  bool zoom = false;
  // The handler writes to local variables, so the connection must not outlive them; deleting the
  // form ends it.
  QObject::connect(Form, &TPlaybackForm::OnMixEditor, [&](QObject* iSender, IPlaylist* iItems, bool iZoom) {
    sender = iSender;
    items = iItems;
    zoom = iZoom;
  });
  Form->DoMixEditor(Control, true);
  EXPECT_EQ(sender, Form);
  EXPECT_EQ(items, static_cast<IPlaylist*>(Control.Get()));
  EXPECT_TRUE(zoom);

  // Without an event list the event box stays hidden.
  spy->WithoutEvents = true;
  MakeForm();
  Form->UpdateControlBar();
  EXPECT_FALSE(Button(gui::cbbEvent)->isVisibleTo(Form));
  EXPECT_EQ(Button(gui::cbbEvent)->text(), "");
  // The form is deleted before the last references to the control go, because it was built over
  // that control. The destructor then finds null and has nothing left to delete.
  delete Form;
  Form = nullptr;
  Control = nullptr;
  spy = nullptr;
}

TEST_F(PlaybackForm, TheEventButtonOpensTheSchedulerForThisPlaylist) {
  Make();
  TRef<IEventList> expected = dynamic_cast<TPlaybackControl&>(*Control).GetEventList();
  ASSERT_TRUE(expected);
  TRef<IEventList> shown;
  bool modal = false;
  // Looks for the dialog once the event loop of its modal run turns.
  std::function<void()> look = [&] {
    if (auto* scheduler = qobject_cast<gui::TEditEventListForm*>(QApplication::activeModalWidget())) {
      shown = scheduler->EventList();
      modal = scheduler->isModal();
      scheduler->reject();
      return;
    }
    QTimer::singleShot(20, look);
  };
  // Must be armed before the click; a line after the click would run once the dialog is closed.
  QTimer::singleShot(0, look);
  Button(gui::cbbEvent)->click();
  EXPECT_EQ(shown.Get(), expected.Get());
  EXPECT_TRUE(modal);
}

// ---- edit bar -------------------------------------------------------------------------------------

TEST_F(PlaybackForm, TheWaveformFollowsTheEditBarAndShowsTheEditItem) {
  Make();
  gui::TWaveformDisplay* display = Form->WaveformDisplay();
  ASSERT_NE(display, nullptr) << "the program's instance loads the graphical cueing module";
  EXPECT_FALSE(Form->pnlWaveform->isVisibleTo(Form)) << "hidden at the start, as the edit bar";
  std::vector<TRef<IPlaylistItem>> items = AddItems(2);
  Select({items[0]});
  // An item is selected, but the waveform follows the edit item, and with the edit bar hidden
  // there is none.
  EXPECT_FALSE(display->Item());

  ShowEditBar();
  EXPECT_TRUE(Form->pnlWaveform->isVisibleTo(Form));
  Settle(50);
  EXPECT_EQ(Form->pnlWaveform->height(), 100);
  EXPECT_GT(Form->pnlWaveform->y(), Form->pnlEditBar->y()) << "below the edit bar";
  EXPECT_LT(Form->pnlWaveform->y(), View()->y()) << "above the list";
  EXPECT_EQ(display->Item().Get(), items[0].Get());
  Select({items[1]});
  EXPECT_EQ(display->Item().Get(), items[1].Get());
  Select({items[0], items[1]});
  EXPECT_FALSE(display->Item()) << "two items: none to edit";

  // One item is selected again first, so that the empty display below is the effect of hiding the
  // bar and not left over from the two items.
  Select({items[1]});
  Button(gui::cbbEditBar)->click();
  EXPECT_FALSE(Form->pnlWaveform->isVisibleTo(Form)) << "gone with the edit bar";
  EXPECT_FALSE(display->Item());
}

TEST_F(PlaybackForm, TheEditBarShowsOneSelectedItemAndEmptiesForTwo) {
  Make();
  // 3723 seconds are 1 hour, 2 minutes and 3 seconds, which gives each field of the duration box a
  // different number.
  std::vector<TRef<IPlaylistItem>> items = {Silence("Item 1"), Silence("Item 2", 3723), Silence("Item 3")};
  items[1]->SetComment("Read the weather");
  items[1]->SetEndType("F");
  for (const auto& item : items) Control->Add(TRef<IInterface>(item.Get()));
  ASSERT_TRUE(Until([&] { return View()->RootNode()->Children.size() == 3u; }));
  // Hidden, the edit bar shows nothing but the move buttons still follow the selection.
  Select({items[0]});
  // The edit item depends on the bar being open, the item to move does not: the first row can go
  // down but not up, even while the bar is hidden.
  EXPECT_EQ(Form->EditItem().Get(), nullptr);
  EXPECT_FALSE(Button(gui::cbbMoveUp)->isEnabled());
  EXPECT_TRUE(Button(gui::cbbMoveDown)->isEnabled());
  ShowEditBar();
  EXPECT_EQ(Form->EditItem().Get(), items[0].Get());
  EXPECT_FALSE(Button(gui::cbbEditMoveUp)->isEnabled());

  Select({items[1]});
  EXPECT_EQ(Form->EditItem().Get(), items[1].Get());
  EXPECT_EQ(Form->memEditComment->toPlainText(), "Read the weather");
  EXPECT_EQ(Form->edEditEndType->text(), "F");
  EXPECT_EQ(Form->dtpEditDuration->time(), QTime(1, 2, 3));
  EXPECT_TRUE(Form->memEditComment->isEnabled());
  EXPECT_TRUE(Button(gui::cbbEditTiming)->isEnabled());
  EXPECT_FALSE(Form->dtpEditFixTime->isEnabled()) << "normal timing has no fixed time";
  for (TControlBarButton b : {gui::cbbMoveUp, gui::cbbMoveDown, gui::cbbEditMoveUp, gui::cbbEditMoveDown})
    EXPECT_TRUE(Button(b)->isEnabled()) << TEnum<TControlBarButton>::ToKey(b);

  // With two rows neither the edit bar nor the move buttons can know which item is meant, so both
  // lose their item and the fields are emptied as well as disabled.
  Select({items[0], items[2]});
  EXPECT_EQ(Form->EditItem().Get(), nullptr);
  EXPECT_EQ(Form->MoveItem().Get(), nullptr);
  for (TControlBarButton b : {gui::cbbMoveUp, gui::cbbMoveDown, gui::cbbEditMoveUp, gui::cbbEditMoveDown,
                              gui::cbbEditTiming, gui::cbbEditHourlyFixTime})
    EXPECT_FALSE(Button(b)->isEnabled()) << TEnum<TControlBarButton>::ToKey(b);
  EXPECT_EQ(Form->memEditComment->toPlainText(), "");
  EXPECT_FALSE(Form->memEditComment->isEnabled());
  EXPECT_EQ(Form->edEditEndType->text(), "");
  EXPECT_FALSE(Form->edEditEndType->isEnabled());
  EXPECT_FALSE(Form->dtpEditDuration->isEnabled());

  // Hiding the bar empties it.
  Select({items[1]});
  Button(gui::cbbEditBar)->click();
  EXPECT_EQ(Form->EditItem().Get(), nullptr);
  // The move buttons outside the edit bar keep their item when the bar is closed.
  EXPECT_TRUE(Button(gui::cbbMoveUp)->isEnabled());
}

TEST_F(PlaybackForm, EditsReachTheItemAndItsTimingDecidesTheFixedTime) {
  Make();
  std::vector<TRef<IPlaylistItem>> items = AddItems(2);
  ShowEditBar();
  Select({items[1]});
  ASSERT_EQ(Form->EditItem().Get(), items[1].Get());

  // Setting the text emits the field's change signal directly, so the item has the comment by the
  // next line, without waiting. The way back from the item runs through the event loop and needs
  // Until.
  Form->memEditComment->setPlainText("Jingle first");
  EXPECT_EQ(items[1]->GetComment(), "Jingle first");
  Form->edEditEndType->setText("C");
  EXPECT_EQ(items[1]->GetEndType(), "C");
  Form->dtpEditDuration->setTime(QTime(0, 3, 30));
  // 3 minutes and 30 seconds are 210 seconds, the unit the item counts in.
  EXPECT_DOUBLE_EQ(items[1]->GetDuration(), 210.0);

  // The timing menu ticks the item's timing and sets the one chosen.
  QMenu* menu = Form->mnuEditTiming;
  // One action per timing, in the order of the enumeration, is what lets the lines below use a
  // timing as index.
  ASSERT_EQ(menu->actions().size(), TEnum<TTiming>::kCount);
  // The ticks are set when the menu is about to open. Emitting the signal does that without
  // opening a menu that would wait for the user.
  emit menu->aboutToShow();
  EXPECT_TRUE(menu->actions()[timNormal]->isChecked());
  menu->actions()[timHard]->trigger();
  EXPECT_EQ(items[1]->GetTiming(), timHard);
  ASSERT_TRUE(Until([&] { return Form->dtpEditFixTime->isEnabled(); })) << "hard timing takes a fixed time";
  EXPECT_EQ(Button(gui::cbbEditTiming)->GlyphIndex, int(timHard));
  EXPECT_TRUE(Button(gui::cbbEditHourlyFixTime)->isEnabled());
  emit menu->aboutToShow();
  EXPECT_TRUE(menu->actions()[timHard]->isChecked());
  EXPECT_FALSE(menu->actions()[timNormal]->isChecked());

  Form->dtpEditFixTime->setTime(QTime(14, 30, 15));
  // The fixed time may carry a date, so only the fraction of the day is compared. A tolerance of
  // 1e-9 days is about 0.09 ms.
  EXPECT_NEAR(items[1]->GetFixTime() - std::floor(items[1]->GetFixTime()), EncodeTime(14, 30, 15, 0), 1e-9);
  Button(gui::cbbEditHourlyFixTime)->click();
  EXPECT_TRUE(items[1]->GetOptions().Contains(pioHourlyFixTime));
  EXPECT_TRUE(Form->IsButtonActive(gui::cbbEditHourlyFixTime));
  Button(gui::cbbEditHourlyFixTime)->click();
  EXPECT_FALSE(items[1]->GetOptions().Contains(pioHourlyFixTime));

  // A change made elsewhere comes back into the bar.
  items[1]->SetComment("Changed in the editor");
  EXPECT_TRUE(Until([&] { return Form->memEditComment->toPlainText() == "Changed in the editor"; }));
  items[1]->SetTiming(timNormal);
  EXPECT_TRUE(Until([&] { return !Form->dtpEditFixTime->isEnabled(); }));
  EXPECT_FALSE(Button(gui::cbbEditHourlyFixTime)->isEnabled());
}

TEST_F(PlaybackForm, AnItemInsideAContainerTakesACommentButNoTiming) {
  Make();
  TRef<IContainerPlaylistItem> container = Creators().CreateContainerPlaylistItem(Data());
  container->SetTitle("Block");
  TRef<IPlaylistItem> inner = Silence("Inner");
  // Hard timing would allow a fixed time for an item at the top level. So the disabled fields
  // below come from the container, not from normal timing.
  inner->SetTiming(timHard);
  container->GetPlaylist()->Add(TRef<IInterface>(inner.Get()));
  container->GetPlaylist()->Add(TRef<IInterface>(Silence("Inner 2").Get()));
  Control->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(container.Get())));
  gui::TListTreeNode* block = nullptr;
  // The container and its two children reach the tree through events. The lambda also stores the
  // node found, which the selection below needs.
  ASSERT_TRUE(Until([&] {
    block = View()->NodeOfItem(TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(container.Get())));
    return block && block->Children.size() == 2u;
  }));
  ShowEditBar();
  View()->clearSelection();
  View()->SelectNodes(block->Children[0].get(), block->Children[0].get(), true);
  Settle(50);
  ASSERT_EQ(Form->EditItem().Get(), inner.Get());
  EXPECT_TRUE(Form->memEditComment->isEnabled());
  EXPECT_TRUE(Form->edEditEndType->isEnabled());
  EXPECT_FALSE(Button(gui::cbbEditTiming)->isEnabled());
  EXPECT_FALSE(Form->dtpEditFixTime->isEnabled());
  EXPECT_FALSE(Button(gui::cbbEditHourlyFixTime)->isEnabled());
  // Inner is the first of two in the container, so it can go down but not up, although the
  // container holds the whole of the playlist's top level.
  EXPECT_FALSE(Button(gui::cbbEditMoveUp)->isEnabled());
  EXPECT_TRUE(Button(gui::cbbEditMoveDown)->isEnabled()) << "moves stay inside the container";
  Form->memEditComment->setPlainText("Inside");
  Form->edEditEndType->setText("S");
  EXPECT_EQ(inner->GetComment(), "Inside");
  EXPECT_EQ(inner->GetEndType(), "S");
}

TEST_F(PlaybackForm, TypingIntoTheCommentKeepsTheCaretWhileTheItemAnswers) {
  Make();
  std::vector<TRef<IPlaylistItem>> items = AddItems(2);
  ShowEditBar();
  Select({items[0]});
  Form->activateWindow();
  Form->memEditComment->setFocus();
  const std::string sentence = "Back in two.";
  std::string typed;
  for (char c : sentence) {
    QTest::keyClick(Form->memEditComment, c);
    typed += c;
    // Each keystroke comes back from the item before the next one.
    ASSERT_TRUE(Until([&] { return items[0]->GetComment() == typed; }));
    Settle(20);
  }
  EXPECT_EQ(Form->memEditComment->toPlainText().toStdString(), sentence);
  // The sentence has 12 characters, so the caret must stand at 12, behind the last one.
  EXPECT_EQ(Form->memEditComment->textCursor().position(), int(sentence.size()));
  // Replacing the whole text of a QPlainTextEdit clears its undo history, so an available undo
  // shows that the typed text was not written over.
  EXPECT_TRUE(Form->memEditComment->document()->isUndoAvailable());

  // Another item's change leaves the bar and its caret alone.
  Form->memEditComment->selectAll();
  items[1]->SetComment("Other");
  Settle();
  EXPECT_EQ(Form->memEditComment->toPlainText().toStdString(), sentence);
  EXPECT_TRUE(Form->memEditComment->textCursor().hasSelection());
  EXPECT_EQ(Form->EditItem().Get(), items[0].Get());
}

TEST_F(PlaybackForm, AnItemRemovedFromTheEditBarEmptiesIt) {
  Make();
  std::vector<TRef<IPlaylistItem>> items = AddItems(3);
  items[1]->SetComment("Going");
  ShowEditBar();
  Select({items[1]});
  ASSERT_EQ(Form->memEditComment->toPlainText(), "Going");
  Control->Delete(1);
  EXPECT_TRUE(Until([&] { return Form->EditItem().Get() == nullptr; }));
  EXPECT_EQ(Form->MoveItem().Get(), nullptr);
  EXPECT_EQ(Form->memEditComment->toPlainText(), "");
  EXPECT_FALSE(Form->memEditComment->isEnabled());
  // Its later changes reach nobody.
  items[1]->SetComment("Gone");
  Settle();
  EXPECT_EQ(Form->memEditComment->toPlainText(), "");
}

// ---- moves ----------------------------------------------------------------------------------------

TEST_F(PlaybackForm, MovesStopAtTheEndsAndKeepTheMovedRowInView) {
  // The option is read when the form is built, so it is written before Make. It brings the move
  // buttons outside the edit bar, which stays closed in this test.
  Root.Write("gui", "[ControlBar0]\r\nUpDownButtons=on\r\n");
  Make();
  // Thirty rows are more than fit into a form 360 pixels high, so row 25 lies outside the view
  // when the list is at its top.
  std::vector<TRef<IPlaylistItem>> items = AddItems(30);
  const auto indexOf = [&](const TRef<IPlaylistItem>& iItem) { return Control->IndexOf(TRef<IInterface>(iItem.Get())); };

  Select({items[0]});
  EXPECT_FALSE(Button(gui::cbbMoveUp)->isEnabled());
  Button(gui::cbbMoveUp)->click();  // a disabled button's click does nothing either way
  EXPECT_EQ(indexOf(items[0]), 0);
  Select({items[29]});
  EXPECT_FALSE(Button(gui::cbbMoveDown)->isEnabled());
  Button(gui::cbbMoveDown)->click();
  EXPECT_EQ(indexOf(items[29]), 29);

  // A middle item, out of view at the bottom of the list, moves up and is scrolled to.
  View()->scrollToTop();
  Select({items[25]});
  ASSERT_TRUE(Button(gui::cbbMoveUp)->isEnabled());
  Button(gui::cbbMoveUp)->click();
  // A move swaps neighbours: 25 becomes 24, and the item that was at 24 takes its place.
  EXPECT_EQ(indexOf(items[25]), 24);
  EXPECT_EQ(indexOf(items[24]), 25);
  gui::TListTreeNode* node = View()->NodeOfItem(items[25]);
  ASSERT_NE(node, nullptr);
  const QModelIndex row = static_cast<gui::TListTreeModel*>(View()->model())->IndexOf(node);
  // Asks for an overlap and not for the full row, so a row cut off at the edge still counts as in
  // view.
  EXPECT_TRUE(View()->viewport()->rect().intersects(View()->visualRect(row))) << "the moved row is in view";
  // It stays the item to move: a second click moves it further.
  EXPECT_EQ(Form->MoveItem().Get(), items[25].Get());
  // The item is not selected again in between. From 24 the two clicks lead to 25 and 26, which
  // works only if the form keeps following the same item.
  Button(gui::cbbMoveDown)->click();
  Button(gui::cbbMoveDown)->click();
  EXPECT_EQ(indexOf(items[25]), 26);
}

// ---- screenshots ----------------------------------------------------------------------------------

TEST_F(PlaybackForm, ScreenshotsInAssistAndAutomationMode) {
  // Holds a fixed font while the test runs, so that the pictures do not depend on the font set on
  // the machine.
  test::TFixedFont font;
  Make();
  std::vector<TRef<IPlaylistItem>> items = AddItems(4);
  items[1]->SetComment("Station ID before the news");
  items[1]->SetEndType("F");
  ShowEditBar();
  Select({items[1]});
  const fs::path folder = fs::path(TARVOK_BUILD_DIR) / "screenshots";
  fs::create_directories(folder);
  for (bool automation : {false, true}) {
    Control->SetAutomation(automation);
    // Stop is shown in automation mode only, so its visibility tells when the bar has caught up
    // with the change of mode.
    ASSERT_TRUE(Until([&] { return Button(gui::cbbStop)->isVisibleTo(Form) == automation; }));
    Form->UpdateDurationButton();
    Settle(100);
    const QImage shot = Form->grab().toImage();
    // grab() measures in device pixels, so the sizes agree at a scale factor of 1.
    EXPECT_EQ(shot.size(), Form->size());
    const std::string name = automation ? "playback_form_automation.png" : "playback_form_assist.png";
    EXPECT_TRUE(shot.save(QString::fromStdString((folder / name).string()), "PNG")) << name;
  }
}

}  // namespace
}  // namespace tarvok
