// The clock and countdown tool windows on an instance whose corrected clock the test sets: the text
// and time formats, the hour countdown, the player countdown on a fake player, the event countdown
// over fake event lists, the talk timer on a fake tick, the LED clock's dots and redraws, their keys
// and their dialogs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "classes/interface_list.h"
#include "engine/event_list.h"
#include "engine/player_control.h"
#include "engine/playlist_commands.h"
#include "gui/base/button_skin.h"
#include "gui/base/color_dialog.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/playout_fixtures.h"
#include "gui/base/progress_bar_fixtures.h"
#include "gui/toolwindows/event_countdown_tool_window.h"
#include "gui/toolwindows/led_clock.h"
#include "gui/toolwindows/led_clock_tool_window.h"
#include "gui/toolwindows/player_countdown_tool_window.h"
#include "gui/toolwindows/time_tool_window.h"
#include "platform/datetime_format.h"
#include "playlist/template_fixtures.h"
#include "test_util.h"

namespace tarvok {
namespace clock_tool_windows_test {

namespace fs = std::filesystem;
using namespace gui;

// TDateTime counts in days, so a second is 1/86400 of one. The tests build offsets by multiplying
// it, for example 90 * kOneSecond for a minute and a half.
constexpr TDateTime kOneSecond = 1.0 / 86400;

// The corrected clock is Now plus the instance's correction.
class TSetClockInstance : public test::TPlaylistTestInstance {
 public:
  // The config directory is created before the constructor runs. create_directories accepts a
  // directory that is already there.
  static TRef<TSetClockInstance> Create(const std::string& iRoot) {
    fs::create_directories(fs::path(iRoot) / "config");
    return TRef<TSetClockInstance>::Adopt(new TSetClockInstance(iRoot));
  }
  // The sum is formed anew on each call, so a test can change Now or the correction between two
  // refreshes and the next refresh sees it.
  TDateTime FakeNow() override { return Now.load() + GetTimeCorrection(); }
  // The default is noon on 5 March 2024. Tests that never assign Now rely on it when they expect
  // "12:00:00", so changing it changes their expected texts. It is atomic so that a read on
  // another thread gets a whole value.
  std::atomic<TDateTime> Now{EncodeDate(2024, 3, 5) + EncodeTime(12, 0, 0, 0)};

 private:
  explicit TSetClockInstance(const std::string& iRoot) : TPlaylistTestInstance(iRoot, "playout") {}
};

// A cueable source at a position the test sets.
class TCountdownSource : public TBaseAudioSource {
 public:
  using TBaseAudioSource::TBaseAudioSource;
  TAudioSourceCapabilities GetCapabilities() override { return {ascCueable}; }
  bool GetIsPlaying() override { return true; }
  // Seconds from the start of the source. TCountdownPlayer::GetPosition reads this field directly,
  // so an assignment counts from the next refresh on.
  TTimeValue Position = 0;

 protected:
  TTimeValue DoGetPosition() override { return Position; }
  // Deliberately different from the 55 s of the item in the player countdown test: the expected
  // "00:55" for pctDuration shows that the length comes from the item and not from here.
  TTimeValue DoGetDuration() override { return 300; }
};

// A player that holds what the test sets and does nothing.
class TCountdownPlayer : public TUpdateObject, public virtual IPlayerControl {
 public:
  using TUpdateObject::TUpdateObject;
  TPlayerState GetState() override { return State; }
  // The item is the one the source was made with, so the two cannot disagree. Without a source the
  // player has no item, and GetPosition answers 0.
  TRef<IPlaylistItem> GetItem() override { return Source ? Source->GetItem() : nullptr; }
  std::string GetCaption() override { return "Player 1"; }
  void SetCaption(const std::string&) override {}
  TColor GetColor() override { return 0; }
  void SetColor(TColor) override {}
  bool GetPFL() override { return false; }
  void SetPFL(bool) override {}
  TTimeValue GetPosition() override { return Source ? Source->Position : 0; }
  bool GetIsNext() override { return false; }
  void SetIsNext(bool) override {}
  bool GetAutoFadeOut() override { return false; }
  void SetAutoFadeOut(bool) override {}
  bool GetHookMode() override { return false; }
  int32_t GetIndex() override { return 0; }
  int32_t GetPlaybackControlIndex() override { return 0; }
  std::string GetCommandID() override { return "PLAYER 1-1"; }
  std::string GetDeviceConfigID() override { return "Player0_0"; }
  TRef<IAudioSource> GetSource() override { return TRef<IAudioSource>(Source.Get()); }
  TRef<ISourceControl> GetOnAirSourceControl() override { return nullptr; }
  TRef<ISourceControl> GetPFLSourceControl() override { return nullptr; }
  TRef<IAudioSource> GetPFLSource() override { return nullptr; }
  TTimeValue GetEOFWarning() override { return EOFWarning; }
  void SetEOFWarning(TTimeValue iValue) override { EOFWarning = iValue; }
  TTimeValue GetFadeDuration() override { return 2; }
  void SetFadeDuration(TTimeValue) override {}
  float GetVolume() override { return 0; }
  void SetVolume(float) override {}
  TPlayerControlOptions GetOptions() override { return kDefaultPlayerControlOptions; }
  void SetOptions(const TPlayerControlOptions&) override {}
  bool IsActive() override { return true; }
  bool IsAfterStartNext() override { return false; }
  // Constant, so the differing pctEOF texts in the test follow from the position, the state, the
  // options and EOFWarning, not from this flag.
  bool IsAfterEOFWarning() override { return false; }
  void Open(const TRef<IPlaylistItem>&, const TRef<ISourceControl>&) override {}
  void Close() override {}
  void ReleaseItem() override {}
  bool Start() override { return false; }
  void Stop() override {}
  bool Pause() override { return false; }
  void Reset() override {}
  void FadeOut() override {}
  void CanOpen(const TRef<IPlaylistItem>&, bool&) override {}
  std::string GetErrorMessage() override { return ""; }
  bool ExecutePlayerCommand(TPlayerCommand) override { return false; }

  TPlayerState State = psPlaying;
  TRef<TCountdownSource> Source;
  // Seconds before the end at which the end warning begins. With an end at 60 the default of 10
  // leaves position 45 without a text and gives position 55 the text "00:05".
  TTimeValue EOFWarning = 10;
};

// An event list whose next execution the test sets (its scheduler runs over no events).
class TFixedEventList : public TEventList {
 public:
  using TEventList::TEventList;
  TDateTime GetNextExecution() override { return Next.load(); }
  // A negative value means that no event is pending. The default -1 therefore gives "----" until a
  // test sets a time.
  std::atomic<TDateTime> Next{-1};
};

// A playlist of the engine with an event list.
class TEventPlaybackControl : public test::TTestPlaybackControl, public IPlaylistCommandTarget {
 public:
  using test::TTestPlaybackControl::TTestPlaybackControl;
  // Events is empty until MakeEngine fills it, so a playlist made elsewhere has to set it before a
  // countdown asks for it.
  TRef<IEventList> GetEventList() override { return TRef<IEventList>(Events.Get()); }
  TPlaylist& GetCommandPlaylist() override { return *this; }
  int32_t GetCommandIndex() override { return 0; }
  bool GetAutomation() override { return false; }
  void SetAutomation(bool) override {}
  void AutomationPlay() override {}
  void AutomationNext() override {}
  void AutomationForceNext() override {}
  void AutomationStop() override {}
  void AutomationBreak() override {}
  void AssistNext() override {}
  int GetPlayerCount() override { return 0; }
  void SwapPlayers(int, int) override {}
  TPlaybackControlOptions GetOptions() override { return {}; }
  void SetOptions(const TPlaybackControlOptions&) override {}
  int GetNextIndex() override { return 0; }
  void InvalidateTimes() override {}
  void AllPlayersCommand(TPlayerCommand) override {}

  TRef<TFixedEventList> Events;
};

// The countdown windows reach their data through this engine: the event countdown through the
// playlists and their event lists, the player countdown through the active players. Both
// containers are open to the tests, which change them while the engine is registered.
class TCountdownEngine : public test::TStubEngine {
 public:
  // The count follows the vector, so pushing a playlist is enough to make it known. The valid
  // indexes are 0 to count - 1; at() throws for others.
  int32_t GetPlaybackControlCount() override { return static_cast<int32_t>(Playlists.size()); }
  TRef<IPlaybackControl> GetPlaybackControl(int32_t iIndex) override {
    return TRef<IPlaybackControl>(Playlists.at(size_t(iIndex)).Get());
  }
  TRef<IInterfaceList> GetActivePlayers() override { return TRef<IInterfaceList>(Active.Get()); }
  std::vector<TRef<TEventPlaybackControl>> Playlists;
  // Created with the engine, so "no active player" is an empty list and not a null one.
  TRef<TInterfaceList> Active = MakeRef<TInterfaceList>();
};

// Never instantiated. The using-declaration only makes DoProcessMessage accessible, so that Send
// can take its address. The resulting member pointer belongs to the base class that declares the
// method, which is why it can be called on a form that is no TTextRouting.
struct TTextRouting : TBaseToolWindowForm {
  using TBaseToolWindowForm::DoProcessMessage;
};

// Delivers a text command as the single argument of an EXECUTE message. The handler is called
// directly and not through a queue, so its effect can be checked on the next line.
void Send(TBaseToolWindowForm* iForm, const std::string& iLine) {
  TRef<IBaseMessage> message = MakeRef<TBaseMessage>("EXECUTE", TObjectID(0), TVariantArray{Variant(iLine)});
  (iForm->*(&TTextRouting::DoProcessMessage))(message);
}

// Builds stored settings from "Key=Value" lines, the form in which the tests hand them to
// SetConfig.
TRef<IConfigValues> Values(const std::vector<std::string>& iLines) {
  TRef<IConfigValues> values = NewConfigValues();
  for (const std::string& line : iLines) values->Add(line);
  return values;
}

// Uses the same date as the default of Now, so two times from here differ by their time of day
// alone and can be subtracted without a day in between.
TDateTime At(int iHour, int iMinute, int iSecond, int iMSec = 0) {
  return EncodeDate(2024, 3, 5) + EncodeTime(iHour, iMinute, iSecond, iMSec);
}

// Holds what the tests share: a temporary directory, the instance on it, an optional engine and
// the forms. A test makes forms with Make, sets the clock or the engine, and reads the result
// through Shown. The destructor takes these apart in the reverse order of their dependence: forms,
// then engine, then instance.
class ClockToolWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  // Reads Root, which works because Root is declared before Instance and so is constructed first.
  ClockToolWindows() : Instance(TSetClockInstance::Create(Root.Path().string())) {}
  ~ClockToolWindows() override {
    // The provider is set through a free function and outlives the fixture, so it is reset here.
    // Otherwise a later test would get the colour chosen by this one.
    SetColorDialogProvider(nullptr);
    // The forms were given the instance's data and read the engine when they refresh, so they go
    // while both are still complete.
    Forms.clear();
    // Engine is set only in tests that called MakeEngine. It is first taken out of the clients,
    // under the same interface pointer that was added, and then drops its players and playlists,
    // which were built on the instance's data, before the instance is finalized.
    if (Engine) {
      Instance->GetClients()->Remove(static_cast<IEngine*>(Engine.Get()));
      Engine->Active->Clear();
      Engine->Playlists.clear();
    }
    Instance->Finalize();
  }
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(Instance.Get()); }
  template <class T>
  T* Make() {
    // Made without a parent widget, so that the unique_ptr in Forms is the sole owner. The
    // returned pointer stays valid until the fixture's destructor clears Forms.
    T* form = MakeForm<T>(nullptr, Data());
    Forms.emplace_back(form);
    return form;
  }
  // An engine of iPlaylists playlists with event lists, registered with the instance.
  TCountdownEngine& MakeEngine(int iPlaylists) {
    // To be called at most once per test: Engine keeps the last engine alone, and the destructor
    // unregisters just that one.
    Engine = MakeRef<TCountdownEngine>();
    for (int i = 0; i < iPlaylists; ++i) {
      TRef<TEventPlaybackControl> list = MakeRef<TEventPlaybackControl>(Data());
      list->Events = MakeRef<TFixedEventList>(Data());
      Engine->Playlists.push_back(list);
    }
    // Registered after the loop, so the instance never sees an engine with part of its playlists.
    // The cast to IEngine names the interface that the destructor later removes.
    Instance->GetClients()->AddStrong(TRef<IInterface>(static_cast<IEngine*>(Engine.Get())));
    return *Engine;
  }
  // Refreshes at once instead of waiting for the form's timer, which keeps the tests independent
  // of real time. It returns the panel's whole text, not the part that fits the width.
  std::string Shown(TBaseTimeToolWindowForm* iForm) {
    iForm->UpdateTime();
    return iForm->TextPanel()->Text();
  }

  // The order of these members matters: the directory must exist before the instance is
  // constructed, and members are destroyed from the last to the first, so the directory goes last.
  test::TempDir Root;
  TRef<TSetClockInstance> Instance;
  TRef<TCountdownEngine> Engine;
  std::vector<std::unique_ptr<QWidget>> Forms;
};

// ---- time texts -------------------------------------------------------------------------------------

TEST_F(ClockToolWindows, TheTextFormatKnowsOnlyOnePlaceholderAndThePercentSign) {
  auto* form = Make<TTimeToolWindowForm>();
  // A fixed format keeps the expected texts independent of the user's regional settings, from
  // which the default comes.
  form->SetTimeFormat("hh:nn:ss");
  const std::string error = "Format '%1' invalid or incompatible with argument";
  struct TCase {
    const char* Format;
    std::string Text;  // "%1" stands for the format itself
  } cases[] = {
      {"%s", "12:00:00"},
      {"Now: %s", "Now: 12:00:00"},
      {"no placeholder", "no placeholder"},
      {"100%% %s", "100% 12:00:00"},
      {"", ""},
      {"%s %s", error},
      {"%n", error},
      {"%", error},
      {"%d %s", error},
      {"%s%", error},
      {"%.9999s", error},
  };
  // A format counts as valid with at most one "%s" and any number of "%%". "100%% %s" gives "100%
  // 12:00:00", while "%s %s" asks for a second argument and gives the error text. A format without
  // a placeholder is shown as it stands.
  for (const TCase& c : cases) {
    form->SetTextFormat(c.Format);
    std::string expected = c.Text;
    // Puts the tested format into the error text: for "%n" the result is "Format '%n' invalid or
    // incompatible with argument". Texts without "%1" stay as they are; "100% 12:00:00" has a
    // space after the percent sign and so does not match.
    if (const size_t at = expected.find("%1"); at != std::string::npos) expected.replace(at, 2, c.Format);
    EXPECT_EQ(Shown(form), expected) << c.Format;
  }
  // Read from the stored keys as well.
  form->SetConfig(Values({"TextFormat=%"}));
  EXPECT_EQ(Shown(form), "Format '%' invalid or incompatible with argument");
}

TEST_F(ClockToolWindows, TheTimeFormatKnowsTenthsAndHundredths) {
  // 345 ms tells cutting from rounding: hundredths are expected as "34", where rounding would give
  // "35".
  Instance->Now = At(12, 0, 0, 345);
  auto* form = Make<TTimeToolWindowForm>();
  const struct {
    const char* Format;
    const char* Text;
  } cases[] = {{"u", "3"}, {"v", "34"}, {"hh:nn:ss.v", "12:00:00.34"}, {"ss.zzz", "00.345"}};
  for (const auto& c : cases) {
    form->SetTimeFormat(c.Format);
    EXPECT_EQ(Shown(form), c.Text) << c.Format;
  }
  // The caption carries the time format, here the last one the loop has set.
  EXPECT_EQ(form->GetCaption(), "Date or time (ss.zzz)");
}

TEST_F(ClockToolWindows, ALongTimeFormatShowsCutWithoutAStall) {
  auto* form = Make<TTimeToolWindowForm>();
  form->resize(252, 72);
  // Each repeat adds 9 characters, so the loop ends at 1138 repeats or 10242 characters, just over
  // 10 KB.
  std::string format;
  while (format.size() < 10 * 1024) format += "hh:nn:ss ";
  form->SetTimeFormat(format);
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < 10; ++i) form->UpdateTime();
  // Ten refreshes in well under a second each (a generous bound: the point is no stall).
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_GT(form->TextPanel()->Text().size(), 4096u);
  // The panel keeps the long text but prepares only a short piece of it for drawing, since 252
  // pixels hold few characters. Laying out the whole text on each refresh is the cost this test
  // guards against.
  EXPECT_LT(form->TextPanel()->ShownText().size(), 200);
}

// Counts the paint events of the object it filters.
class TPaintCounter : public QObject {
 public:
  int Paints = 0;

 protected:
  bool eventFilter(QObject* iObject, QEvent* iEvent) override {
    if (iEvent->type() == QEvent::Paint) ++Paints;
    // The base class returns false, so the event still reaches the panel and the filter counts
    // without changing what is painted.
    return QObject::eventFilter(iObject, iEvent);
  }
};

TEST_F(ClockToolWindows, TheRefreshRepaintsOnlyWhenTheTextChanged) {
  auto* form = Make<TTimeToolWindowForm>();
  // With the timer stopped, only the UpdateTime calls below refresh the text, so each paint can be
  // traced to one of them.
  form->Timer()->stop();
  form->SetTimeFormat("hh:nn:ss");
  form->resize(252, 72);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  // The first text and the paints caused by showing the window are dealt with before the filter is
  // installed. Otherwise they would be counted as repaints.
  form->UpdateTime();
  QApplication::processEvents();
  TPaintCounter counter;
  form->TextPanel()->installEventFilter(&counter);
  for (int i = 0; i < 5; ++i) {
    // Runs through 0, 100, 200, 300 and 400 ms, all within the second 12:00:00, so "hh:nn:ss"
    // yields the same text five times.
    Instance->Now = At(12, 0, 0, 100 * i);
    form->UpdateTime();
    QApplication::processEvents();
  }
  EXPECT_EQ(counter.Paints, 0) << "the same second five times";
  Instance->Now = At(12, 0, 1);
  form->UpdateTime();
  // Qt delivers a requested repaint through the event loop, so the test polls for it for up to 5
  // seconds instead of expecting it right after UpdateTime.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return counter.Paints > 0; }, 5000));
  EXPECT_EQ(form->TextPanel()->Text(), "12:00:01");
}

TEST_F(ClockToolWindows, ADoubleClickOnTheTimeOpensTheClockAdjustment) {
  auto* form = Make<TTimeToolWindowForm>();
  form->resize(252, 72);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  QTest::mouseDClick(form->TextPanel(), Qt::LeftButton);  // no dialog installed: nothing
  std::vector<QWidget*> parents;
  // The runner takes the place of the dialog and records the parent it is given. It captures a
  // local vector by reference, so it must be uninstalled before the test ends.
  SetAdjustTimeDialogRunner([&parents](QWidget* iParent, const TRef<IInstanceData>&) { parents.push_back(iParent); });
  QTest::mouseDClick(form->TextPanel(), Qt::LeftButton);
  SetAdjustTimeDialogRunner(nullptr);
  // Exactly one entry: the double click before the runner was installed left nothing behind that
  // is delivered later, and the parent passed is the form, not the panel that was clicked.
  EXPECT_EQ(parents, std::vector<QWidget*>{form});
}

TEST_F(ClockToolWindows, TheHourCountdownRoundsUpAndFollowsTheCorrection) {
  auto* form = Make<THourCountdownToolWindowForm>();
  // The remaining time is counted in whole seconds and rounded up. At 10:59:59.200 there are 0.8 s
  // left, shown as "00:01". A correction of five minutes turns 10:30 into 10:35 and leaves 25:00.
  // One of minus an hour gives 9:30, which again is 30 minutes before the hour.
  const struct {
    TDateTime Now;
    TDateTime Correction;
    const char* Text;
  } cases[] = {
      {At(10, 59, 59, 200), 0, "- 00:01"},
      {At(10, 30, 0), 0, "- 30:00"},
      {At(10, 30, 0), 5 * 60 * kOneSecond, "- 25:00"},
      {At(10, 59, 59, 999), 0, "- 00:01"},
      {At(11, 0, 0, 1), 0, "- 00:00"},  // 3600 s: a whole hour, shown as minutes and seconds
      {At(10, 30, 0), -3600 * kOneSecond, "- 30:00"},
  };
  for (const auto& c : cases) {
    Instance->Now = c.Now;
    Instance->SetTimeCorrection(c.Correction);
    EXPECT_EQ(Shown(form), c.Text) << FormatDateTime("hh:nn:ss.zzz", c.Now) << " + " << c.Correction;
  }
  EXPECT_EQ(SecondsToNextHour(At(10, 59, 59, 200)), 1);
  // Exactly on the hour the count is a full hour and not 0, because the next hour is meant.
  EXPECT_EQ(SecondsToNextHour(At(11, 0, 0, 0)), 3600);
}

// ---- player countdown -------------------------------------------------------------------------------

TEST_F(ClockToolWindows, ThePlayerCountdownCountsTheFirstActivePlayer) {
  TCountdownEngine& engine = MakeEngine(1);
  auto* form = Make<TPlayerCountdownToolWindowForm>();
  form->SetActive(true);
  form->SetAutoHide(true);
  // The test never calls show() itself, so the changes of isHidden() below come from the form's
  // own refreshes.
  EXPECT_EQ(Shown(form), "") << "no active player";
  EXPECT_TRUE(form->isHidden()) << "auto-hiding while empty";
  form->SetAutoHide(false);
  form->UpdateTime();
  EXPECT_FALSE(form->isHidden());

  // The values are chosen so that each countdown type has its own result: cue-in at 5, ramps at 12
  // and 25, outro at 40, end at 60. The duration of 55 is the span from cue-in to end.
  TRef<test::TBarItem> item = MakeRef<test::TBarItem>(Data());
  item->Duration = 55;
  item->DisplayEnd = 60;
  item->Cues = {{ptCueIn, 5}, {ptOutro, 40}, {ptRamp1, 12}, {ptRamp2, 25}};
  TRef<TCountdownPlayer> player = MakeRef<TCountdownPlayer>(Data());
  player->Source = MakeRef<TCountdownSource>(Data(), TRef<IPlaylistItem>(item.Get()));
  // The cast selects the IPlayerControl part of the object, from which the conversion to
  // IInterface is made.
  engine.Active->Add(TRef<IInterface>(static_cast<IPlayerControl*>(player.Get())));

  // Worked from the item above: at 20, remaining is 60 - 20 = 40 and elapsed is 20 - 5 = 15. At 10
  // the ramps are 2 and 15 s away, and pcoNearestRamp keeps the first. Values below zero are shown
  // as "00:00" for the remaining time, but a passed outro shows nothing. While paused, ramp and
  // end warning are empty, whereas elapsed still shows its value.
  struct TCase {
    TPlayerCountdownType Type;
    TPlayerCountdownOptions Options;
    TTimeValue Position;
    TPlayerState State;
    std::string Text;
  } cases[] = {
      {pctRemain, {}, 20, psPlaying, "00:40"},
      {pctRemain, {}, 70, psPlaying, "00:00"},
      {pctElapsed, {}, 5, psPlaying, "00:00"},
      {pctElapsed, {}, 20, psPaused, "00:15"},
      {pctDuration, {}, 20, psPlaying, "00:55"},
      {pctRamp, {}, 10, psPlaying, "00:02/00:15"},
      {pctRamp, {pcoNearestRamp}, 10, psPlaying, "00:02"},
      {pctRamp, {}, 10, psPaused, ""},
      {pctEOF, {}, 45, psPlaying, ""},
      {pctEOF, {}, 55, psPlaying, "00:05"},
      {pctEOF, {}, 55, psPaused, ""},
      {pctEOF, {pcoEOFWarningAfterEffectiveEnd}, 61, psFading, "EOF"},
      {pctEOF, {}, 61, psPlaying, ""},
      {pctOutro, {}, 30, psPlaying, "00:10"},
      {pctOutro, {}, 45, psPlaying, ""},
  };
  // Type, options, position and state are all set before the refresh, so no case depends on the
  // one before it.
  for (const TCase& c : cases) {
    form->SetCountdownType(c.Type);
    form->SetCountdownOptions(c.Options);
    player->Source->Position = c.Position;
    player->State = c.State;
    EXPECT_EQ(Shown(form), c.Text) << TEnum<TPlayerCountdownType>::ToKey(c.Type) << " at " << c.Position;
  }
  // An end warning of 0 shows nothing, and an auto-hiding window hides then.
  form->SetCountdownType(pctEOF);
  // The same position gave "00:05" in the table with a warning of 10 s, so the empty text below is
  // due to the warning of 0 alone.
  player->Source->Position = 55;
  player->EOFWarning = 0;
  form->SetAutoHide(true);
  EXPECT_EQ(Shown(form), "");
  EXPECT_TRUE(form->isHidden());
  // The text format is kept but not applied.
  form->SetCountdownType(pctRemain);
  form->SetTextFormat("- %s");
  // The position is still 55, so 5 s remain of the 60. The non-empty text also brings back the
  // window that auto-hide had hidden.
  EXPECT_EQ(Shown(form), "00:05");
  EXPECT_FALSE(form->isHidden());
}

TEST_F(ClockToolWindows, ThePlayerCountdownTakesTheRampSeparatorFromTheSettings) {
  // The order matters: the file is written, the files the configuration holds are released, and
  // only then is the form made, since the separator is checked right after its creation.
  test::WriteFile(Root.Path() / "config" / "gui.ini", "[General]\nRampSeparator=|\n");
  Instance->GetConfig()->ReleaseAllFiles();
  auto* form = Make<TPlayerCountdownToolWindowForm>();
  EXPECT_EQ(form->RampSeparator(), "|");
}

// ---- event countdown --------------------------------------------------------------------------------

TEST_F(ClockToolWindows, TheEventCountdownCountsToTheEarliestEvent) {
  // Made before the engine on purpose. The counts that follow show that the form looks for the
  // engine when it refreshes and not only when it is created.
  auto* form = Make<TEventCountdownToolWindowForm>();
  form->SetActive(true);
  EXPECT_EQ(Shown(form), "----") << "no engine";
  TCountdownEngine& engine = MakeEngine(2);
  // Read once, so that the events in the table are offsets from the same moment the form sees. Now
  // stays unchanged during the test.
  const TDateTime now = Instance->Now.load();
  // The earliest time that is not negative wins: of 300 s and 180 s the text shows 03:00. Part
  // seconds round up, so 90.2 s become 91 and show as 01:31. Any negative value counts as no
  // event, and if both lists have none the text is "----".
  struct TCase {
    TDateTime First, Second;
    const char* Text;
  } cases[] = {
      {now + 90.2 * kOneSecond, -1, "- 01:31"},
      {now + 300 * kOneSecond, now + 180 * kOneSecond, "- 03:00"},
      {-1, now + 59 * kOneSecond, "- 00:59"},
      {-1, -1, "----"},
      {-2, -5, "----"},
      {now - 3600 * kOneSecond, -1, "- 00:00"},  // the clock passed it: due now, never negative
  };
  for (const TCase& c : cases) {
    engine.Playlists[0]->Events->Next = c.First;
    engine.Playlists[1]->Events->Next = c.Second;
    EXPECT_EQ(Shown(form), c.Text) << c.First << " " << c.Second;
  }
  // A correction that sets the clock back by an hour makes the event an hour further away.
  engine.Playlists[0]->Events->Next = now + 90 * kOneSecond;
  // The corrected clock now lies an hour earlier, so 90 s become 3690 s, or 1:01:30, of which
  // nn:ss shows 01:30.
  Instance->SetTimeCorrection(-3600 * kOneSecond);
  EXPECT_EQ(Shown(form), "- 01:30") << "as a time of day: the hour is not shown by nn:ss";
  // Now the corrected clock is an hour ahead and the event lies 3510 s in the past, which shows as
  // zero like any event that is overdue.
  Instance->SetTimeCorrection(3600 * kOneSecond);
  EXPECT_EQ(Shown(form), "- 00:00");
  Instance->SetTimeCorrection(0);

  // Without an event: shown without auto-hide, hidden with it.
  engine.Playlists[0]->Events->Next = -1;
  // The second list still holds the -1 or lower from the last table rows or has none pending, so
  // neither list has an event here.
  form->SetAutoHide(false);
  EXPECT_EQ(Shown(form), "----");
  EXPECT_FALSE(form->isHidden());
  form->SetAutoHide(true);
  form->UpdateTime();
  EXPECT_TRUE(form->isHidden());
  // An event in either list is enough to bring the hidden window back on the next refresh.
  engine.Playlists[1]->Events->Next = now + 10 * kOneSecond;
  EXPECT_EQ(Shown(form), "- 00:10");
  EXPECT_FALSE(form->isHidden());
}

// ---- talk timer -------------------------------------------------------------------------------------

TEST_F(ClockToolWindows, TheTalkTimerCountsAndTakesItsCommands) {
  auto* form = Make<TTalkTimerToolWindowForm>();
  int64_t tick = 1000000;
  // Replaces the timer's clock with a local counter in milliseconds, so the test moves time on by
  // adding to tick. The starting value is arbitrary, because the timer shows differences.
  form->SetTickSource([&tick] { return tick; });
  EXPECT_EQ(form->RemoteID(), "TALKTIMER");
  EXPECT_EQ(Shown(form), "") << "nothing before the first start";

  Send(form, "talktimer start");
  ASSERT_TRUE(form->Running()) << "the ID and the word in any case";
  EXPECT_EQ(form->TextPanel()->Text(), "0:00");
  // Each START begins again at zero even while the timer runs: 5 s after the second START the text
  // is "0:05", not "1:10". The hour part appears once it is needed, so 3725 s give "1:02:05".
  for (const auto& [seconds, text] : {std::pair{65, "1:05"}, std::pair{5, "0:05"}, std::pair{3725, "1:02:05"}}) {
    Send(form, "TALKTIMER START");
    tick += seconds * 1000;
    EXPECT_EQ(Shown(form), text) << seconds;
  }
  // RESET while running counts on from zero.
  Send(form, "TALKTIMER RESET");
  EXPECT_EQ(form->TextPanel()->Text(), "0:00");
  tick += 7000;
  EXPECT_EQ(Shown(form), "0:07");
  EXPECT_TRUE(form->Running());
  // STOP keeps the shown time; the timer changes nothing while stopped.
  Send(form, "TALKTIMER STOP");
  // A minute passes while the timer is stopped, and the refresh must still show the 7 s reached
  // before STOP.
  tick += 60000;
  EXPECT_EQ(Shown(form), "0:07");
  // RESET while stopped shows zero and stays stopped.
  Send(form, "TALKTIMER RESET");
  EXPECT_EQ(form->TextPanel()->Text(), "0:00");
  tick += 5000;
  EXPECT_EQ(Shown(form), "0:00");
  EXPECT_FALSE(form->Running());
  // STOP then START starts from zero: there is no resume.
  Send(form, "TALKTIMER START");
  // These 3 s would still be seen if START resumed the old count.
  tick += 3000;
  Send(form, "TALKTIMER STOP");
  Send(form, "TALKTIMER START");
  EXPECT_EQ(form->TextPanel()->Text(), "0:00");
  // START/STOP toggles; a click does the same.
  Send(form, "TALKTIMER START/STOP");
  EXPECT_FALSE(form->Running());
  Send(form, "TALKTIMER START/STOP");
  EXPECT_TRUE(form->Running());
  Send(form, "TALKTIMER JUMP");
  Send(form, "OTHER STOP");
  EXPECT_TRUE(form->Running()) << "unknown words and other IDs change nothing";
  // The mouse click goes through the panel's real widget geometry, so the form gets a size and is
  // shown first.
  form->resize(252, 72);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  QTest::mouseClick(form->TextPanel(), Qt::LeftButton);
  EXPECT_FALSE(form->Running());
  QTest::mouseClick(form->TextPanel(), Qt::LeftButton);
  EXPECT_TRUE(form->Running());
  EXPECT_EQ(form->TextPanel()->Text(), "0:00");
}

TEST_F(ClockToolWindows, TheTalkTimerRunsOnTheSteadyClockByDefault) {
  auto* form = Make<TTalkTimerToolWindowForm>();
  // No tick source is set and UpdateTime is never called here, so the text can advance only
  // through the form's own timer and its default clock.
  form->Start();
  EXPECT_EQ(form->TextPanel()->Text(), "0:00");
  // The window's own 100 ms timer moves it on.
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return form->TextPanel()->Text() == "0:01"; }, 10000));
}

// ---- LED clock --------------------------------------------------------------------------------------

// The connected areas of iColor (four-neighbour connectivity).
int CountBlobs(const QImage& iImage, QRgb iColor) {
  const int w = iImage.width(), h = iImage.height();
  // One flag per pixel, row by row. A pixel is marked when it is pushed and not when it is popped,
  // so none enters the stack twice.
  std::vector<char> seen(size_t(w) * size_t(h), 0);
  int blobs = 0;
  std::vector<std::pair<int, int>> stack;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The mask drops the top byte, the alpha channel, so that just red, green and blue are
      // compared. An unseen pixel of the colour starts a new area.
      if (seen[size_t(y) * w + x] || (iImage.pixel(x, y) & 0xFFFFFF) != (iColor & 0xFFFFFF)) continue;
      ++blobs;
      stack.push_back({x, y});
      seen[size_t(y) * w + x] = 1;
      // Fills the whole area before the scan goes on. The explicit stack keeps a large area from
      // causing deep recursion. Pixels that touch only at a corner are not neighbours, so such
      // dots count separately.
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
          const int nx = px + dx, ny = py + dy;
          // The bounds are tested first, because the index into seen is only valid for a pixel
          // inside the image.
          if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[size_t(ny) * w + nx]) continue;
          if ((iImage.pixel(nx, ny) & 0xFFFFFF) != (iColor & 0xFFFFFF)) continue;
          seen[size_t(ny) * w + nx] = 1;
          stack.push_back({nx, ny});
        }
      }
    }
  return blobs;
}

// Dots of a digit by the segment table: every lit segment is four dots. (In the digits that light
// both the middle and the lower-left segment, 2, 6 and 8, the first dots of the two overlap by the
// geometry, so the cases keep to digits whose dots stand apart.)
int DigitDots(int iDigit) {
  // Lit segments of the digits 0 to 9, indexed by the digit, which must lie in that range. A 1
  // lights two segments and so gives 8 dots, an 8 lights seven.
  const int segments[] = {6, 2, 5, 5, 4, 5, 6, 3, 7, 6};
  return 4 * segments[iDigit];
}

TEST_F(ClockToolWindows, TheLEDClockDrawsMarkersSecondsColonAndDigitsAsSeparateDots) {
  // QRgb keeps red in its high colour byte, while the TColor passed to DrawLEDClock keeps it in
  // the low byte. The red of 0x0000FF there is the same as qRgb(255, 0, 0) here.
  const QRgb red = qRgb(255, 0, 0);
  QImage image(300, 300, QImage::Format_RGB32);
  // The sum is 12 markers, one dot for each second including second 0, two for the colon, and the
  // digits. 09:05:00 gives 12 + 1 + 2 + 24 + 24 + 24 + 20 = 107, and 17:01:07 gives 12 + 8 + 2 + 8
  // + 12 + 24 + 8 = 74.
  struct TCase {
    int Hour, Minute, Second;
    int Dots;
  } cases[] = {
      {9, 5, 0, 12 + 1 + 2 + DigitDots(0) + DigitDots(9) + DigitDots(0) + DigitDots(5)},
      {9, 5, 59, 12 + 60 + 2 + DigitDots(0) + DigitDots(9) + DigitDots(0) + DigitDots(5)},
      {17, 1, 7, 12 + 8 + 2 + DigitDots(1) + DigitDots(7) + DigitDots(0) + DigitDots(1)},
  };
  for (const TCase& c : cases) {
    // The same image is reused, so each drawing must cover the one before. Dots left from second
    // 59 would raise the count for second 7.
    DrawLEDClock(image, c.Hour, c.Minute, c.Second, 0x0000FF, 0x000000);
    EXPECT_EQ(CountBlobs(image, red), c.Dots) << c.Hour << ":" << c.Minute << ":" << c.Second;
  }
  // The first second dot sits at the top, above the centre.
  DrawLEDClock(image, 9, 5, 0, 0x0000FF, 0x000000);
  // The centre of a 300-pixel image is 150 and the seconds ring lies 132 pixels out, so the pixel
  // tested is in row 17.
  EXPECT_EQ(image.pixel(149, 150 - 132 - 1) & 0xFFFFFF, red & 0xFFFFFF);
  // A 53-pixel side draws no dot; 54 draws dots of one pixel's size, which are none either.
  for (const int side : {53, 54}) {
    // The shorter side decides the size, so a height of 200 does not help. QImage leaves its
    // pixels uninitialised, and the count of 0 therefore also needs DrawLEDClock to fill the
    // background when it draws no dots.
    QImage small(side, 200, QImage::Format_RGB32);
    DrawLEDClock(small, 9, 5, 0, 0x0000FF, 0x000000);
    EXPECT_EQ(CountBlobs(small, red), 0) << side;
  }
  QImage wide(100, 100, QImage::Format_RGB32);
  DrawLEDClock(wide, 9, 5, 0, 0x0000FF, 0x000000);
  EXPECT_GT(CountBlobs(wide, red), 0);
}

TEST_F(ClockToolWindows, TheLEDClockRedrawsOncePerSecondAndAtOnceForAColour) {
  Instance->Now = At(9, 5, 0, 100);
  auto* form = Make<TLEDClockToolWindowForm>();
  TLEDClock* clock = form->Clock();
  // From here on the clock moves only when the test calls Tick, so DrawCount can be compared
  // exactly.
  clock->Timer()->stop();
  form->resize(300, 300);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  ASSERT_EQ(clock->size(), QSize(300, 300));
  // Brings the image up to 9:05:00 before the count is taken, so that the first step below does
  // not add a redraw for an outdated picture.
  clock->Tick();
  const int64_t start = clock->DrawCount();
  EXPECT_GT(CountBlobs(clock->Image(), qRgb(255, 0, 0)), 0);
  // 3 s of fake time in the timer's steps: three redraws.
  for (int step = 1; step <= 15; ++step) {
    // The steps run from 0.3 to 3.1 s past the minute and cross the whole seconds 1, 2 and 3,
    // hence three redraws. The starting offset of 0.1 s keeps each step a tenth away from a whole
    // second, where rounding of the day fraction could tip the result.
    Instance->Now = At(9, 5, 0, 100) + step * 0.2 * kOneSecond;
    clock->Tick();
  }
  EXPECT_EQ(clock->DrawCount() - start, 3);
  clock->SetDotColor(0x00FF00);
  EXPECT_EQ(clock->DrawCount() - start, 4) << "a colour repaints at once";
  EXPECT_GT(CountBlobs(clock->Image(), qRgb(0, 255, 0)), 0);
  // No red is left, so the dots were redrawn in the new colour on a fresh background and not on
  // top of the old ones.
  EXPECT_EQ(CountBlobs(clock->Image(), qRgb(255, 0, 0)), 0);

  // Keys: "#zz" keeps the colour.
  form->SetConfig(Values({"DotColor=#zz", "BackgroundColor=#102030"}));
  EXPECT_EQ(clock->DotColor(), TColor(0x00FF00));
  // The text form is red, green, blue, whereas TColor has red in the low byte, so "#102030"
  // becomes 0x302010. GetConfig turns it back into the same text below.
  EXPECT_EQ(clock->BackgroundColor(), TColor(0x302010));
  const TRef<IConfigValues> values = form->GetConfig();
  EXPECT_EQ(values->ReadString("DotColor", ""), "#00FF00");
  EXPECT_EQ(values->ReadString("BackgroundColor", ""), "#102030");
  EXPECT_EQ(form->GetPreferredHeight(), 150);
  EXPECT_EQ(form->GetCaption(), "LED Clock");

  form->SetConfig(Values({"DotColor=#FF0000", "BackgroundColor=#000000"}));
  Instance->Now = At(9, 5, 42);
  clock->Tick();
  EXPECT_TRUE(test::SaveScreenshot(form, "led_clock.png"));
}

// ---- keys and dialogs -------------------------------------------------------------------------------

TEST_F(ClockToolWindows, KeysReadBackAndUnknownWordsKeepTheValues) {
  auto* form = Make<TPlayerCountdownToolWindowForm>();
  EXPECT_EQ(form->TimeFormat(), "nn:ss");
  EXPECT_EQ(form->CountdownType(), pctRemain);
  // The end warning past the effective end is on by default, so a configuration has to switch it
  // off explicitly, as the next one does.
  EXPECT_EQ(form->CountdownOptions(), TPlayerCountdownOptions{pcoEOFWarningAfterEffectiveEnd});
  EXPECT_EQ(form->GetCaption(), "Player countdown (Remaining time)");
  form->SetConfig(Values({"CountdownType=Ramp", "NearestRamp=on", "EOFWarningAfterEffectiveEnd=off",
                          "TimeFormat=ss", "TextFormat=[%s]", "AutoHide=on"}));
  EXPECT_EQ(form->CountdownType(), pctRamp);
  EXPECT_EQ(form->CountdownOptions(), TPlayerCountdownOptions{pcoNearestRamp});
  form->SetConfig(Values({"CountdownType=Sideways"}));
  // A word that names no type leaves the type as it was instead of falling back to the default
  // pctRemain.
  EXPECT_EQ(form->CountdownType(), pctRamp);
  form->SetConfig(Values({"CountdownType=ramp"}));
  EXPECT_EQ(form->CountdownType(), pctRamp);
  auto* copy = Make<TPlayerCountdownToolWindowForm>();
  // Passes the settings of one form to a fresh one. The values differ from the defaults, so a key
  // missing from GetConfig would show up as a default in the copy.
  copy->SetConfig(form->GetConfig());
  EXPECT_EQ(copy->CountdownType(), pctRamp);
  EXPECT_EQ(copy->CountdownOptions(), TPlayerCountdownOptions{pcoNearestRamp});
  EXPECT_EQ(copy->TimeFormat(), "ss");
  EXPECT_EQ(copy->TextFormat(), "[%s]");
  EXPECT_TRUE(copy->AutoHide());
  EXPECT_EQ(copy->GetConfig()->ReadString("CountdownType", ""), "Ramp");

  auto* hour = Make<THourCountdownToolWindowForm>();
  EXPECT_EQ(hour->TextFormat(), "- %s");
  EXPECT_EQ(hour->GetCaption(), "Countdown to top of the hour");
  auto* time = Make<TTimeToolWindowForm>();
  EXPECT_EQ(time->TextFormat(), "%s");
  EXPECT_EQ(time->TimeFormat(), UserFormatSettings().LongTimeFormat);
  time->SetConfig(Values({"FontSize=24", "BorderWidth=2"}));
  // The height is that of the font plus the border above and below: 2 * 2 = 4 pixels.
  EXPECT_EQ(time->GetPreferredHeight(), FontPixelHeight(24) + 4);
  auto* events = Make<TEventCountdownToolWindowForm>();
  EXPECT_EQ(events->TimeFormat(), "nn:ss");
  EXPECT_EQ(events->TextFormat(), "- %s");
  auto* talk = Make<TTalkTimerToolWindowForm>();
  // The talk timer test runs with this default format; its texts "0:05" and "1:02:05" show what it
  // yields below and above an hour.
  EXPECT_EQ(talk->TimeFormat(), "hh:n!n:ss");
  talk->SetConfig(Values({"RemoteID=STUDIO2"}));
  EXPECT_EQ(talk->RemoteID(), "STUDIO2");
}

TEST_F(ClockToolWindows, TheTimeDialogPreviewsAndSavesTheFormats) {
  test::TFixedFont font;
  auto* form = Make<TTimeToolWindowForm>();
  form->SetTimeFormat("hh:nn:ss");
  // Created without a parent, so the unique_ptr owns the dialog and closes it with the test.
  std::unique_ptr<TBaseConfigForm> dialog(form->GetConfigForm(nullptr));
  auto* time = dynamic_cast<TBaseTimeToolWindowConfigForm*>(dialog.get());
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->TimeFormatBox()->currentText(), "hh:nn:ss");
  EXPECT_EQ(time->TimeFormatBox()->count(), 9);
  EXPECT_EQ(time->TextFormatEdit()->text(), "%s");
  auto* preview = time->TextProperties()->Preview();
  EXPECT_EQ(preview->Text(), "12:00:00");
  time->TextFormatEdit()->setText("Time %s");
  // Called directly so that the preview can be checked at once, whatever else triggers it in use.
  time->UpdatePreview();
  EXPECT_EQ(preview->Text(), "Time 12:00:00");
  time->TextFormatEdit()->setText("%s %s");
  time->UpdatePreview();
  EXPECT_EQ(preview->Text(), "Format '%s %s' invalid or incompatible with argument");
  time->TextFormatEdit()->setText("It is %s");
  time->TimeFormatBox()->setEditText("hh:nn");
  time->UpdatePreview();
  dialog->resize(460, 480);
  EXPECT_TRUE(test::SaveScreenshot(dialog.get(), "time_tool_window_dialog.png"));
  EXPECT_EQ(form->TextFormat(), "%s") << "the window changes only on saving";
  // The button is found by its object name, so renaming it in the dialog breaks this test. The
  // click writes the edited formats to the form.
  dialog->findChild<QPushButton*>("btnOk")->click();
  EXPECT_EQ(form->TimeFormat(), "hh:nn");
  EXPECT_EQ(form->TextFormat(), "It is %s");
  // No refresh is requested here: the window already shows the new formats after saving.
  EXPECT_EQ(form->TextPanel()->Text(), "It is 12:00");
  form->resize(252, 72);
  EXPECT_TRUE(test::SaveScreenshot(form, "time_tool_window.png"));

  auto* hour = Make<THourCountdownToolWindowForm>();
  std::unique_ptr<TBaseConfigForm> hourDialog(hour->GetConfigForm(nullptr));
  EXPECT_NE(dynamic_cast<TBaseTimeToolWindowConfigForm*>(hourDialog.get()), nullptr);
}

TEST_F(ClockToolWindows, TheDialogPreviewFormatsAsTheWindowDoes) {
  auto* talk = Make<TTalkTimerToolWindowForm>();
  int64_t tick = 5000;
  talk->SetTickSource([&tick] { return tick; });
  talk->Start();
  // 65 s after the start, so the timer stands at 1:05 when the dialog is opened and the preview
  // takes its value.
  tick += 65000;
  std::unique_ptr<TBaseConfigForm> talkDialog(talk->GetConfigForm(nullptr));
  auto* preview = dynamic_cast<TBaseTimeToolWindowConfigForm*>(talkDialog.get())->TextProperties()->Preview();
  EXPECT_EQ(preview->Text(), "1:05") << "a truncated duration, not a time of day";

  TCountdownEngine& engine = MakeEngine(1);
  // The fraction checks that the preview rounds up as the window does: 90.2 s become 91, or 01:31.
  engine.Playlists[0]->Events->Next = Instance->Now.load() + 90.2 * kOneSecond;
  auto* events = Make<TEventCountdownToolWindowForm>();
  std::unique_ptr<TBaseConfigForm> eventDialog(events->GetConfigForm(nullptr));
  EXPECT_EQ(dynamic_cast<TBaseTimeToolWindowConfigForm*>(eventDialog.get())->TextProperties()->Preview()->Text(),
            "- 01:31");
}

TEST_F(ClockToolWindows, ThePlayerCountdownDialogEditsTypeAndOptions) {
  auto* form = Make<TPlayerCountdownToolWindowForm>();
  std::unique_ptr<TBaseConfigForm> dialog(form->GetConfigForm(nullptr));
  auto* countdown = dynamic_cast<TPlayerCountdownToolWindowConfigForm*>(dialog.get());
  ASSERT_NE(countdown, nullptr);
  EXPECT_EQ(countdown->TimeFormatBox()->count(), 4);
  EXPECT_EQ(countdown->TypeBox()->count(), 6);
  EXPECT_EQ(countdown->TypeBox()->itemText(5), "Remaining time to outro");
  EXPECT_EQ(countdown->OptionList()->item(1)->checkState(), Qt::Checked);
  // The row number stands for the countdown type: row 4 is saved as pctEOF, checked below.
  // Reordering the list would change what is stored.
  countdown->TypeBox()->setCurrentIndex(4);
  countdown->OptionList()->item(0)->setCheckState(Qt::Checked);
  countdown->OptionList()->item(1)->setCheckState(Qt::Unchecked);
  countdown->TimeFormatBox()->setEditText("ss");
  dialog->findChild<QPushButton*>("btnOk")->click();
  EXPECT_EQ(form->CountdownType(), pctEOF);
  EXPECT_EQ(form->CountdownOptions(), TPlayerCountdownOptions{pcoNearestRamp});
  EXPECT_EQ(form->TimeFormat(), "ss");

  // The most specific dialog wins.
  IFactory* factory = Instance->GetFactory();
  // The classes must be registered first, since the factory creates the two windows below by their
  // class IDs.
  factory->RegisterClass(IToolWindow::IID, CreateAdapter<TPlayerCountdownToolWindowForm>(), 0);
  factory->RegisterClass(IToolWindow::IID, CreateAdapter<THourCountdownToolWindowForm>(), 0);
  const TRef<IInterface> player = factory->CreateObjectByClassID(IToolWindow::IID, "PlayerCountdown");
  const TRef<IInterface> hour = factory->CreateObjectByClassID(IToolWindow::IID, "HourCountdown");
  // SupportsObject gives a rank: the closer a dialog is to the object's class, the higher the
  // number, and 0 means it does not fit. For the player countdown the ranks are 4, 3 and 2; the
  // hour countdown gets 0 from the player dialog, so the general time dialog with 3 is its best
  // match.
  EXPECT_EQ(TPlayerCountdownToolWindowConfigForm::SupportsObject(player), 4);
  EXPECT_EQ(TBaseTimeToolWindowConfigForm::SupportsObject(player), 3);
  EXPECT_EQ(TBaseTextToolWindowConfigForm::SupportsObject(player), 2);
  EXPECT_EQ(TPlayerCountdownToolWindowConfigForm::SupportsObject(hour), 0);
  EXPECT_EQ(TBaseTimeToolWindowConfigForm::SupportsObject(hour), 3);
  EXPECT_EQ(TLEDClockToolWindowConfigForm::SupportsObject(hour), 0);
}

TEST_F(ClockToolWindows, TheLEDClockDialogPreviewsTheColoursAtOnce) {
  test::TFixedFont font;
  auto* form = Make<TLEDClockToolWindowForm>();
  std::unique_ptr<TBaseConfigForm> dialog(form->GetConfigForm(nullptr));
  auto* led = dynamic_cast<TLEDClockToolWindowConfigForm*>(dialog.get());
  ASSERT_NE(led, nullptr);
  EXPECT_EQ(led->Preview()->DotColor(), TColor(0x0000FF));
  // Stands in for the modal colour dialog, which would otherwise wait for a user. The colour
  // returned is yellow, as red and green are the two low bytes.
  SetColorDialogProvider([](TColor) -> std::optional<TColor> { return TColor(0x00FFFF); });
  dialog->findChild<QPushButton*>("btnSelectDotColor")->click();
  EXPECT_EQ(led->Preview()->DotColor(), TColor(0x00FFFF)) << "the preview at once";
  EXPECT_EQ(form->Clock()->DotColor(), TColor(0x0000FF)) << "the window on saving";
  // An empty optional means that the user cancelled, and the colour must then stay as it was.
  SetColorDialogProvider([](TColor) -> std::optional<TColor> { return std::nullopt; });
  dialog->findChild<QPushButton*>("btnSelectBackgroundColor")->click();
  EXPECT_EQ(led->Preview()->BackgroundColor(), TColor(0x000000)) << "cancelled";
  dialog->resize(420, 460);
  EXPECT_TRUE(test::SaveScreenshot(dialog.get(), "led_clock_dialog.png"));
  dialog->findChild<QPushButton*>("btnOk")->click();
  EXPECT_EQ(form->Clock()->DotColor(), TColor(0x00FFFF));
}

}  // namespace clock_tool_windows_test
}  // namespace tarvok
