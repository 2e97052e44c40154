// Tests of the event scheduler windows on the engine's event lists and an injected clock (Tuesday
// 2024-03-05 07:08:09): which modes the event editor opens in, what OK writes back and how the
// boxes follow a change of mode, the warnings on patterns that cannot fire, the expiration, the
// list view's cells, order and check boxes, the scheduler's commands, ".qze" files read back with
// xmllint, runs on a worker (failures reported, the window responsive), and screenshots.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolBar>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "classes/factory.h"
#include "classes/run_tool.h"
#include "engine/action_lists.h"
#include "engine/actions.h"
#include "engine/event_list.h"
#include "gui/base/action_gui_fixtures.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/instance_form.h"
#include "gui/events/action_list_editor.h"
#include "gui/events/edit_event_form.h"
#include "gui/events/edit_event_list_form.h"
#include "gui/events/event_list_view.h"
#include "platform/datetime_format.h"
#include "platform/exceptions.h"

namespace tarvok {
namespace {

using gui::TEditEventForm;
using gui::TEditEventListForm;
using gui::TEventListView;
using Strings = std::vector<std::string>;

// Counts finished runs. It is atomic because the scheduler executes actions on a worker thread
// while the test reads the number, and it outlives a single test, so a test that uses it sets it
// to 0 first.
std::atomic<int> gSchedulerActionRuns{0};

// Its text says what a run does: "fail" raises, "slow" takes two seconds, anything else just counts.
class TSchedulerTestAction : public TBaseStringAction {
  TARVOK_CLASS_ATTRIBUTES(TSchedulerTestAction, ClassIDAttribute("SchedulerTest"), ClassDescriptionAttribute("Test step"))
  TARVOK_SERIALIZABLE(TSchedulerTestAction, TBaseStringAction)
 public:
  using TBaseStringAction::TBaseStringAction;

 protected:
  // The order matters for the counter: "fail" throws before the increment and is not counted,
  // while "slow" is counted after its sleep.
  void DoExecute(int32_t, int32_t) override {
    if (GetData() == "fail") throw EMessage("the server did not answer");
    if (GetData() == "slow") std::this_thread::sleep_for(std::chrono::seconds(2));
    ++gSchedulerActionRuns;
  }
};

TDateTime At(int iYear, int iMonth, int iDay, int iHour = 0, int iMinute = 0, int iSecond = 0) {
  // A TDateTime holds days, with the time of day as the fraction, so date and time are simply
  // added: 07:30 contributes 7.5 / 24 = 0.3125.
  return EncodeDate(iYear, iMonth, iDay) + EncodeTime(iHour, iMinute, iSecond, 0);
}

// The defaults mean midnight on every day, and year 0 means no particular year. Cases name just
// the fields that differ, and designated initializers must follow the order of declaration, so
// Weekday comes before Hour and Year comes last.
struct TPatterns {
  std::string Day = "1-31", Month = "1-12", Weekday = "1-7", Hour = "0", Minute = "0", Second = "0";
  int32_t Year = 0;
};

// Events is the one list behind both the tests and the scheduler window, so a change made on
// either side shows on the other. Editor and Scheduler create the windows and keep them owned
// here.
class EventScheduler : public test::TActionGuiTest {
 protected:
  // The base sets up Instance, so it goes first. The action list and the test action are
  // registered with the factory before the event list is created, since events hold action lists
  // and a loaded file names its actions by class.
  void SetUp() override {
    TActionGuiTest::SetUp();
    IFactory* factory = Instance->GetFactory();
    factory->RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
    factory->RegisterClass(IAction::IID, CreateAdapter<TSchedulerTestAction>(), 0);
    Events = CreateEventList(Data());
  }
  // Undone in reverse: the file dialog provider is global and must not leak into the next test,
  // the windows go before the list they show, and the base goes last because the objects above use
  // its instance.
  void TearDown() override {
    gui::SetFileDialogProvider(nullptr);
    fEditor.reset();
    fScheduler.reset();
    Events = nullptr;
    TActionGuiTest::TearDown();
  }

  TRef<IEventListItem> NewEvent(const std::string& iDescription, const TPatterns& iPatterns = {}) {
    TRef<IEventListItem> event = CreateEventListItem(Data());
    // The setters are bracketed as one update, so the event is not judged on half-set patterns.
    // The event belongs to no list yet; AddEvent does that.
    event->BeginUpdate();
    event->SetDescription(iDescription);
    event->SetDay(iPatterns.Day);
    event->SetMonth(iPatterns.Month);
    event->SetWeekday(iPatterns.Weekday);
    event->SetHour(iPatterns.Hour);
    event->SetMinute(iPatterns.Minute);
    event->SetSecond(iPatterns.Second);
    event->SetYear(iPatterns.Year);
    event->EndUpdate();
    return event;
  }
  TRef<IEventListItem> AddEvent(const std::string& iDescription, const TPatterns& iPatterns = {}) {
    TRef<IEventListItem> event = NewEvent(iDescription, iPatterns);
    Events->Add(TRef<IInterface>(event.Get()));
    return event;
  }
  // An empty title is a case of its own: summaries then fall back to a caption made of the class
  // description and the text, such as "Test step (y)".
  TRef<IAction> Step(const std::string& iData, const std::string& iTitle = "") {
    TRef<TSchedulerTestAction> action = MakeRef<TSchedulerTestAction>(Data());
    action->SetData(iData);
    action->SetTitle(iTitle);
    return TRef<IAction>(action.Get());
  }
  static void AddStep(const TRef<IActionList>& iList, const TRef<IAction>& iAction) {
    iList->Add(TRef<IInterface>(iAction.Get()));
  }

  // Every call replaces the previous window, so a pointer from an earlier call is dead afterwards.
  // The new form reads the event afresh, which the tests use to look at what was stored.
  TEditEventForm* Editor(const TRef<IEventListItem>& iEvent) {
    fEditor.reset(gui::MakeForm<TEditEventForm>(nullptr, Data()));
    fEditor->SetItem(iEvent);
    return fEditor.get();
  }
  TEditEventListForm* Scheduler() {
    // The window is created on first use and then kept, also when it is reached through View(), so
    // later calls see the same selection and state.
    if (!fScheduler) fScheduler.reset(gui::MakeForm<TEditEventListForm>(nullptr, Data(), Events, 2));
    return fScheduler.get();
  }
  TEventListView* View() { return Scheduler()->EventListView(); }
  // Waits until the view shows as many rows as the list holds.
  void WaitForRows() {
    // The view catches up through the event loop, hence the wait. An ASSERT in a helper leaves the
    // helper and not the calling test, which goes on after a failure here.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return View()->model()->rowCount() == Events->GetCount(); }));
  }
  QString Cell(int iRow, int iColumn, int iRole = Qt::DisplayRole) {
    return View()->model()->index(iRow, iColumn).data(iRole).toString();
  }
  // Walks the model's rows from the top, so the result also shows the sort order.
  Strings Descriptions() {
    Strings rows;
    for (int row = 0; row < View()->model()->rowCount(); ++row)
      rows.push_back(Cell(row, TEventListView::colDescription).toStdString());
    return rows;
  }
  void Select(const std::vector<int>& iRows) {
    // The old selection is cleared once, then each row is added to the new one as a whole row.
    // Without the clearing, rows from an earlier call would stay selected.
    View()->selectionModel()->clearSelection();
    for (int row : iRows)
      View()->selectionModel()->select(View()->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Runs iAnswer on the next modal window (the event editor) the code under test opens.
  static void OnNextEditor(std::function<void(TEditEventForm&)> iAnswer) {
    // Call this before the action that opens the editor: that action blocks in the modal window's
    // own event loop, and the zero timer fires inside it. The answer is captured by value because
    // this function has returned by then. It has to close the form, or the blocked action never
    // comes back.
    QTimer::singleShot(0, [iAnswer] {
      auto* form = qobject_cast<TEditEventForm*>(QApplication::activeModalWidget());
      ASSERT_NE(form, nullptr) << "no event editor opened";
      iAnswer(*form);
    });
  }
  static void AnswerFileDialogs(const std::string& iFile, std::vector<gui::TFileDialogRequest>* oAsked = nullptr) {
    // The provider stays installed until it is replaced or TearDown removes it. The file name is
    // copied into it, but oAsked is kept as a pointer, so that vector must outlive the last
    // dialog.
    gui::SetFileDialogProvider([iFile, oAsked](const gui::TFileDialogRequest& iRequest) {
      if (oAsked) oAsked->push_back(iRequest);
      gui::TFileDialogAnswer answer;
      answer.Accepted = true;
      answer.Files = {iFile};
      return answer;
    });
  }
  // The XML text serves as a snapshot: comparing two strings shows whether anything that is
  // serialised has changed, without naming the properties.
  std::string ListXML() { return TRef<ISerializable>(Events.Get())->GetXML(true); }
  static std::string EventXML(const TRef<IEventListItem>& iEvent) { return TRef<ISerializable>(iEvent.Get())->GetXML(true); }

  TRef<IEventList> Events;
  std::unique_ptr<TEditEventForm> fEditor;
  std::unique_ptr<TEditEventListForm> fScheduler;
};

// ---- the event editor ------------------------------------------------------------------------------

TEST_F(EventScheduler, EditorPicksTheModesThatFitThePatterns) {
  // An event stores patterns and no mode, so the editor has to infer the mode when it opens. Each
  // row pairs the stored patterns with the modes, pickers and box texts that should follow from
  // them.
  struct TCase {
    const char* Name;
    TPatterns Patterns;
    const char* DateMode;  // "day", "weekday", "once", "user"
    const char* Weekdays;  // the checked weekday boxes, Monday first
    const char* Date;      // the "only once, on" picker, when that mode is chosen
    const char* TimeMode;  // "hour", "once", "user"
    const char* Time;      // the "only once, at" picker, when that mode is chosen
    Strings Boxes;         // days, months, weekdays, hours, minutes, seconds as shown
  };
  // A date mode needs an exact fit. A restricted weekday alone gives "weekday", but 24 December
  // needs a year to be "once", and 30 February 2026 stays "user" because no such day exists. For
  // the time, three single values give "once", hours 0-23 give "hour", and 8-10 gives "user". The
  // boxes show a tidied form: "3,1,2" becomes "1-3", "6 , 7" becomes "6-7", and the out-of-range
  // minute 99 leaves an empty box.
  const TCase cases[] = {
      {"weekdays", {.Weekday = "1-5"}, "weekday", "1111100", "", "once", "00:00:00", {"1-31", "1-12", "1-5", "0", "0", "0"}},
      {"date without a year", {.Day = "24", .Month = "12"}, "user", "1111111", "", "once", "00:00:00",
       {"24", "12", "1-7", "0", "0", "0"}},
      {"single date", {.Day = "24", .Month = "12", .Year = 2026}, "once", "1111111", "2026-12-24", "once", "00:00:00",
       {"24", "12", "1-7", "0", "0", "0"}},
      {"impossible date", {.Day = "30", .Month = "2", .Year = 2026}, "user", "1111111", "", "once", "00:00:00",
       {"30", "2", "1-7", "0", "0", "0"}},
      {"once a day", {.Hour = "8", .Minute = "0", .Second = "0"}, "day", "1111111", "", "once", "08:00:00",
       {"1-31", "1-12", "1-7", "8", "0", "0"}},
      {"hour range", {.Hour = "8-10"}, "day", "1111111", "", "user", "", {"1-31", "1-12", "1-7", "8-10", "0", "0"}},
      {"whole patterns", {.Hour = "0-23", .Minute = "0,30", .Second = "0"}, "day", "1111111", "", "hour", "",
       {"1-31", "1-12", "1-7", "0-23", "0, 30", "0"}},
      {"written back normalised", {.Day = "3,1,2", .Month = "1-12", .Hour = "6 , 7", .Minute = "99"}, "user", "1111111", "",
       "user", "", {"1-3", "1-12", "1-7", "6-7", "", "0"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TEditEventForm* form = Editor(NewEvent("Case", c.Patterns));
    // The four radio buttons are turned into one word, so a failure prints the mode that was
    // found. "none" covers a form with no button checked.
    const std::string dateMode = form->rbEachDay->isChecked()       ? "day"
                                 : form->rbEachWeekday->isChecked() ? "weekday"
                                 : form->rbOnceDate->isChecked()    ? "once"
                                 : form->rbUserDate->isChecked()    ? "user"
                                                                    : "none";
    EXPECT_EQ(dateMode, c.DateMode);
    std::string weekdays;
    for (QCheckBox* box : form->cbWeekdays) weekdays += box->isChecked() ? "1" : "0";
    EXPECT_EQ(weekdays, c.Weekdays);
    // An empty expectation means the mode is not chosen, and the picker's value is then left
    // unchecked.
    if (*c.Date) {
      EXPECT_EQ(form->dtpDate->date().toString("yyyy-MM-dd").toStdString(), c.Date);
    }
    const std::string timeMode = form->rbEachHour->isChecked()   ? "hour"
                                 : form->rbOnceTime->isChecked() ? "once"
                                 : form->rbUserTime->isChecked() ? "user"
                                                                 : "none";
    EXPECT_EQ(timeMode, c.TimeMode);
    if (*c.Time) {
      EXPECT_EQ(form->dtpTime->time().toString("HH:mm:ss").toStdString(), c.Time);
    }
    Strings boxes;
    for (QLineEdit* box : {form->edDays, form->edMonths, form->edWeekdays, form->edHours, form->edMinutes, form->edSeconds})
      boxes.push_back(box->text().toStdString());
    EXPECT_EQ(boxes, c.Boxes);
    // Only the chosen mode's controls take input.
    EXPECT_EQ(form->edDays->isEnabled(), dateMode == "user");
    // The first weekday box stands for all seven here.
    EXPECT_EQ(form->cbWeekdays[0]->isEnabled(), dateMode == "weekday");
    EXPECT_EQ(form->dtpDate->isEnabled(), dateMode == "once");
    EXPECT_EQ(form->edEachHourMinutes->isEnabled(), timeMode == "hour");
    EXPECT_EQ(form->dtpTime->isEnabled(), timeMode == "once");
  }
}

TEST_F(EventScheduler, SwitchingModesRewritesTheBoxes) {
  // One form goes through all the steps, and each step starts from what the step before it left. A
  // step moved or removed changes what the later ones should expect. With a day and a month but no
  // year, the form opens as user defined.
  TEditEventForm* form = Editor(NewEvent("Switch", {.Day = "24", .Month = "12", .Hour = "8-10", .Minute = "5", .Second = "7"}));
  auto boxes = [form] {
    Strings texts;
    for (QLineEdit* box : {form->edDays, form->edMonths, form->edWeekdays, form->edHours, form->edMinutes, form->edSeconds,
                           form->edEachHourMinutes, form->edEachHourSeconds})
      texts.push_back(box->text().toStdString());
    return texts;
  };
  struct TStep {
    const char* Name;
    std::function<void()> Do;
    Strings Boxes;  // days, months, weekdays, hours, minutes, seconds, each-hour minutes and seconds
  };
  // The last two texts belong to the "each hour" boxes, which mirror the ordinary minutes and
  // seconds in every step. The hours keep "8-10" until a time mode is chosen, so changing the date
  // mode must not touch the time.
  const TStep steps[] = {
      {"user defined shows the patterns", [] {}, {"24", "12", "1-7", "8-10", "5", "7", "5", "7"}},
      {"each day", [&] { form->rbEachDay->click(); }, {"1-31", "1-12", "1-7", "8-10", "5", "7", "5", "7"}},
      {"each Tuesday and Thursday",
       [&] {
         form->rbEachWeekday->click();
         // All boxes are cleared first, so the two clicks alone decide the result. Index 1 is
         // Tuesday and index 3 Thursday, and as patterns count Monday as 1, the text is "2, 4".
         for (QCheckBox* box : form->cbWeekdays) box->setChecked(false);
         form->cbWeekdays[1]->click();
         form->cbWeekdays[3]->click();
       },
       {"1-31", "1-12", "2, 4", "8-10", "5", "7", "5", "7"}},
      {"only once, on 4 July",
       [&] {
         // The picked date fills days and months with 4 and 7, and the weekdays go back from "2,
         // 4" to "1-7", so that no weekday restriction is left to clash with the date.
         form->rbOnceDate->click();
         form->dtpDate->setDate(QDate(2026, 7, 4));
       },
       {"4", "7", "1-7", "8-10", "5", "7", "5", "7"}},
      {"user defined keeps what stands and what is typed",
       [&] {
         // Going to user defined changes no box by itself: month 7 stays from the date before. The
         // days are typed by key clicks, which reach the form as a user's typing does and emit
         // textEdited, unlike setText.
         form->rbUserDate->click();
         form->edDays->clear();
         QTest::keyClicks(form->edDays, "1,15");
       },
       {"1,15", "7", "1-7", "8-10", "5", "7", "5", "7"}},
      {"each hour, at 15:30",
       [&] {
         // This mode takes over all three time boxes: the hours become "0-23", and minutes and
         // seconds follow the two boxes typed here.
         form->rbEachHour->click();
         form->edEachHourMinutes->clear();
         QTest::keyClicks(form->edEachHourMinutes, "15");
         form->edEachHourSeconds->clear();
         QTest::keyClicks(form->edEachHourSeconds, "30");
       },
       {"1,15", "7", "1-7", "0-23", "15", "30", "15", "30"}},
      {"only once, at 13:45:20",
       [&] {
         // The time splits into the three boxes as 13, 45 and 20, and the "each hour" boxes follow
         // with 45 and 20.
         form->rbOnceTime->click();
         form->dtpTime->setTime(QTime(13, 45, 20));
       },
       {"1,15", "7", "1-7", "13", "45", "20", "45", "20"}},
      {"user defined minutes reach the each-hour box",
       [&] {
         // The mirroring works in this direction too: a pattern typed into the ordinary minutes
         // box appears in the "each hour" box.
         form->rbUserTime->click();
         form->edMinutes->clear();
         QTest::keyClicks(form->edMinutes, "0-10");
       },
       {"1,15", "7", "1-7", "13", "0-10", "20", "0-10", "20"}},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Do();
    EXPECT_EQ(boxes(), step.Boxes);
  }
}

TEST_F(EventScheduler, OkWritesTheBoxesAsTypedAndTheYearOnlyForASingleDate) {
  test::TDialogAnswers answers;
  // The year 2020 stands beside unrestricted days and months, so it is no single date. OK in user
  // defined mode must bring it back to 0.
  TRef<IEventListItem> event = NewEvent("Old", {.Year = 2020});
  TEditEventForm* form = Editor(event);
  form->rbUserDate->click();
  // The uneven spacing is deliberate. Opening the editor tidies patterns for display, but OK has
  // to store this text exactly as it was typed.
  form->edDays->setText("1,3 , 5");
  form->edMonths->setText("2-4");
  form->rbUserTime->click();
  form->edHours->setText("6-22");
  form->edMinutes->setText("0, 30");
  form->edDescription->setText("Top of the hour");
  form->cbAssist->setChecked(true);
  form->cbAutomation->setChecked(false);
  form->btnOk->click();
  EXPECT_TRUE(answers.Asked.empty());
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(event->GetDay(), "1,3 , 5");
  EXPECT_EQ(event->GetMonth(), "2-4");
  EXPECT_EQ(event->GetWeekday(), "1-7");
  EXPECT_EQ(event->GetHour(), "6-22");
  EXPECT_EQ(event->GetMinute(), "0, 30");
  EXPECT_EQ(event->GetSecond(), "0");
  EXPECT_EQ(event->GetYear(), 0) << "only \"only once, on\" writes a year";
  EXPECT_EQ(event->GetDescription(), "Top of the hour");
  EXPECT_TRUE(event->GetRunInAssist());
  EXPECT_FALSE(event->GetRunInAutomation());
  EXPECT_EQ(event->GetNextExecution(), At(2024, 3, 5, 7, 30, 0)) << "the list reads what was stored: 5 March, 07:30";

  form = Editor(event);
  form->rbOnceDate->click();
  // The date mode supplies day 15, month 1 and year 2027, while the time patterns come from the
  // event as stored before. The earliest match that day is the first hour of 6-22 at minute 0, so
  // 06:00:00.
  form->dtpDate->setDate(QDate(2027, 1, 15));
  form->btnOk->click();
  EXPECT_EQ(event->GetYear(), 2027);
  EXPECT_EQ(event->GetDay(), "15");
  EXPECT_EQ(event->GetMonth(), "1");
  EXPECT_EQ(event->GetWeekday(), "1-7");
  EXPECT_EQ(event->GetNextExecution(), At(2027, 1, 15, 6, 0, 0));
}

TEST_F(EventScheduler, PatternsThatCannotFireWarnBeforeOk) {
  test::TDialogAnswers answers;
  struct TCase {
    const char* Name;
    std::function<void(TEditEventForm&)> Type;
    const char* Named;  // the box the warning names
    std::function<std::string(const TRef<IEventListItem>&)> Stored;
    const char* Ignored;  // what is stored on Ignore: the user's own text
  };
  // Each case spoils one box in a different way: a list with one good and one impossible value, a
  // text that is no number, an empty pattern and a range that runs backwards. The good 1 in "1,
  // 32" does not spare the user the warning.
  const TCase cases[] = {
      {"day 32",
       [](TEditEventForm& f) {
         f.rbUserDate->click();
         f.edDays->setText("1, 32");
       },
       "days", [](const TRef<IEventListItem>& e) { return e->GetDay(); }, "1, 32"},
      {"minute a",
       [](TEditEventForm& f) {
         f.rbUserTime->click();
         f.edMinutes->setText("a");
       },
       "minutes", [](const TRef<IEventListItem>& e) { return e->GetMinute(); }, "a"},
      {"no weekday checked",
       [](TEditEventForm& f) {
         f.rbEachWeekday->click();
         for (QCheckBox* box : f.cbWeekdays) box->setChecked(false);
       },
       "weekdays", [](const TRef<IEventListItem>& e) { return e->GetWeekday(); }, ""},
      {"reversed range",
       [](TEditEventForm& f) {
         f.rbEachHour->click();
         f.edEachHourSeconds->setText("30-10");
         // setText does not emit textEdited as typing would, so the form is told to update its
         // time boxes by hand. After that the ordinary seconds box holds "30-10" as well.
         f.UpdateTimeControls();
       },
       "seconds", [](const TRef<IEventListItem>& e) { return e->GetSecond(); }, "30-10"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<IEventListItem> event = NewEvent("Checked");
    // Taken before the form is opened, so that the comparison after Cancel covers the whole event
    // and not just the spoiled pattern.
    const std::string before = EventXML(event);
    // Cancel (the default) goes back to the editor and changes nothing.
    answers.Reset(1);
    TEditEventForm* form = Editor(event);
    // open() shows the dialog and returns at once, where exec() would block. The test can go on
    // clicking, and the form's visibility after Cancel means something.
    form->open();
    c.Type(*form);
    form->btnOk->click();
    ASSERT_EQ(answers.Asked.size(), 1u);
    // This refers to an element of Asked and must not be used after the next Reset, which empties
    // that list.
    const gui::TMessageDialogRequest& warning = answers.Asked[0];
    EXPECT_EQ(warning.Type, gui::TMsgDlgType::Warning);
    EXPECT_NE(warning.Text.find(c.Named), std::string::npos) << warning.Text;
    // The positions in this list are the button numbers used with Reset: 0 is Ignore and 1 is
    // Cancel.
    EXPECT_EQ(warning.Buttons, Strings({"Ignore", "Cancel"}));
    EXPECT_EQ(warning.DefaultButton, 1);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(EventXML(event), before);

    // Ignore stores the text as typed.
    answers.Reset(0);
    // The same form is clicked again without retyping, so the spoiled text must have survived the
    // Cancel.
    form->btnOk->click();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(c.Stored(event), c.Ignored);
  }
}

TEST_F(EventScheduler, ExpirationShowsNowWhenUnsetAndRoundTripsADateAndTime) {
  TRef<IEventListItem> event = NewEvent("Expiry");
  TEditEventForm* form = Editor(event);
  EXPECT_FALSE(form->cbExpires->isChecked());
  EXPECT_FALSE(form->dtpExpirationDate->isEnabled());
  EXPECT_FALSE(form->dtpExpirationTime->isEnabled());
  EXPECT_EQ(form->dtpExpirationDate->date(), QDate(2024, 3, 5)) << "the instance's clock, not the system's";
  EXPECT_EQ(form->dtpExpirationTime->time(), QTime(7, 8, 9));
  // The pickers show the current time although the event has no expiration. With the box
  // unchecked, OK must store 0 and not the time on display.
  form->btnOk->click();
  EXPECT_EQ(event->GetExpiration(), 0);

  event->SetExpiration(At(2025, 6, 1, 18, 30, 15));
  form = Editor(event);
  EXPECT_TRUE(form->cbExpires->isChecked());
  EXPECT_TRUE(form->dtpExpirationTime->isEnabled());
  EXPECT_EQ(form->dtpExpirationDate->date(), QDate(2025, 6, 1));
  EXPECT_EQ(form->dtpExpirationTime->time(), QTime(18, 30, 15));
  // The event is cleared behind the form's back, so the value found after OK can only come from
  // the pickers and not from an untouched event.
  event->SetExpiration(0);
  form->btnOk->click();
  // The form puts the value together again from a date and a time, so it is compared with a
  // tolerance for floating point.
  EXPECT_DOUBLE_EQ(event->GetExpiration(), At(2025, 6, 1, 18, 30, 15));

  // The pickers still hold the old date here. Unchecking the box is enough to write 0.
  form = Editor(event);
  form->cbExpires->setChecked(false);
  form->btnOk->click();
  EXPECT_EQ(event->GetExpiration(), 0);
}

TEST_F(EventScheduler, EditorActionsStayACopyUntilOk) {
  TRef<IEventListItem> event = NewEvent("Actions");
  AddStep(event->GetActions(), Step("a", "First"));
  TEditEventForm* form = Editor(event);
  // The form edits a list of its own. The checks after this one show that the copy is deep:
  // renaming the copied first action leaves the event's action as "First".
  ASSERT_NE(form->EditedActions().Get(), event->GetActions().Get());
  AddStep(form->EditedActions(), Step("b", "Second"));
  form->EditedActions()->GetItem(0)->SetTitle("Renamed");
  EXPECT_EQ(gui::ActionListSummary(event->GetActions()), "First");
  form->btnCancel->click();
  EXPECT_EQ(gui::ActionListSummary(event->GetActions()), "First");

  // The new editor copies the event's list again, so the "Renamed" and "Second" of the cancelled
  // form are gone. After OK the summary shows the one step added now.
  form = Editor(event);
  AddStep(form->EditedActions(), Step("b", "Second"));
  form->btnOk->click();
  EXPECT_EQ(gui::ActionListSummary(event->GetActions()), "First, Second");
}

// ---- the list view -----------------------------------------------------------------------------------

TEST_F(EventScheduler, ListViewCellsSortingAndCheckBoxes) {
  // With the clock at 07:08:09, "Event 10" is due at 09:00 and "Event 1" at 07:30, while the
  // disabled "event 2" has no next time. The order of creation differs from each sorted order
  // checked below.
  TRef<IEventListItem> news = AddEvent("Event 10", {.Hour = "9"});
  news->SetLastExecution(At(2024, 3, 4, 9, 0, 0));
  TRef<IEventListItem> off = AddEvent("event 2", {.Hour = "8"});
  off->SetEnabled(false);
  TRef<IEventListItem> soon = AddEvent("Event 1", {.Hour = "7", .Minute = "30"});
  AddStep(soon->GetActions(), Step("x", "Jingle"));
  AddStep(soon->GetActions(), Step("y"));
  WaitForRows();
  EXPECT_EQ(View()->header()->sectionSize(0), 144);
  EXPECT_EQ(View()->header()->sectionSize(1), 120);
  EXPECT_EQ(View()->header()->sectionSize(2), 150);

  // By next execution: none first, then ascending.
  EXPECT_EQ(Descriptions(), Strings({"event 2", "Event 1", "Event 10"}));
  EXPECT_EQ(Cell(0, 0), "") << "no next execution";
  EXPECT_EQ(Cell(1, 0).toStdString(), FormatDateTime("ddddd, tt", At(2024, 3, 5, 7, 30, 0)));
  EXPECT_EQ(Cell(1, 1), "") << "never run";
  EXPECT_EQ(Cell(2, 1).toStdString(), FormatDateTime("ddddd, tt", At(2024, 3, 4, 9, 0, 0)));
  EXPECT_EQ(Cell(1, 3), QString("Jingle, Test step (y)")) << "the caption stands in for an empty title";

  View()->sortByColumn(TEventListView::colLastExecution, Qt::AscendingOrder);
  // Just the last row is checked: the other two events have never run, so they tie and their order
  // is left open.
  EXPECT_EQ(Descriptions()[2], "Event 10") << "never-run events first";
  View()->sortByColumn(TEventListView::colDescription, Qt::AscendingOrder);
  // Case is ignored and numbers count by value. A plain comparison of characters would put "Event
  // 10" before "event 2".
  EXPECT_EQ(Descriptions(), Strings({"Event 1", "event 2", "Event 10"}));

  // The order follows a changed event.
  View()->sortByColumn(TEventListView::colNextExecution, Qt::AscendingOrder);
  // Both setters belong to one update. With the hour alone changed, the event would be due at
  // 07:00, which has already passed today, and would move to tomorrow. Together they give 07:10,
  // just ahead of "Event 1" at 07:30.
  news->BeginUpdate();
  news->SetHour("7");
  news->SetMinute("10");
  news->EndUpdate();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Descriptions() == Strings({"event 2", "Event 10", "Event 1"}); }))
      << Descriptions()[1];

  // Check box → Enabled, and Enabled → check box.
  EXPECT_EQ(Cell(0, 0, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  // Writing the check state through the model is the way a click on the box takes. Once enabled,
  // "event 2" is due at 08:00, falls behind 07:10 and 07:30 and leaves the top row.
  ASSERT_TRUE(View()->model()->setData(View()->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_TRUE(off->GetEnabled());
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Descriptions()[0] != "event 2"; })) << "enabled, it has a next time";
  news->SetEnabled(false);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Descriptions()[0] == "Event 10"; }));
  EXPECT_EQ(Cell(0, 0, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(Cell(0, 0), "");
}

// ---- the scheduler window ------------------------------------------------------------------------------

TEST_F(EventScheduler, NewAndDeleteAskFirst) {
  // Button 1 is No in the questions below, so the first round must leave the list alone.
  test::TDialogAnswers answers(1);
  // Due at 00:00, 01:00 and 02:00 of the next day, the events stand in the rows as A, B, C.
  // Selecting rows 0 and 2 therefore marks A and C, and B is the one left after the deletion.
  AddEvent("A");
  AddEvent("B", {.Hour = "1"});
  AddEvent("C", {.Hour = "2"});
  WaitForRows();
  // With no event selected there is nothing to delete or edit, so both commands are off.
  EXPECT_FALSE(Scheduler()->acDelete->isEnabled());
  EXPECT_FALSE(Scheduler()->acEdit->isEnabled());

  Select({0, 2});
  EXPECT_TRUE(Scheduler()->acDelete->isEnabled());
  Scheduler()->acDelete->trigger();
  ASSERT_EQ(answers.Asked.size(), 1u);
  EXPECT_EQ(answers.Asked[0].Text, "Delete selected events?");
  EXPECT_EQ(answers.Asked[0].DefaultButton, 1) << "No is the default";
  EXPECT_EQ(Events->GetCount(), 3);
  // The view's own Delete (its popup and the Del key) asks the same.
  View()->DeleteItem()->trigger();
  ASSERT_EQ(answers.Asked.size(), 2u);
  EXPECT_EQ(answers.Asked[1].Text, "Delete selected events?");
  EXPECT_EQ(Events->GetCount(), 3);
  answers.Reset(0);
  Scheduler()->acDelete->trigger();
  EXPECT_EQ(Events->GetCount(), 1);
  EXPECT_EQ(Events->GetItem(0)->GetDescription(), "B");

  answers.Reset(1);
  // The question names the whole list this time, and No again keeps the remaining event.
  Scheduler()->acNew->trigger();
  ASSERT_EQ(answers.Asked.size(), 1u);
  EXPECT_EQ(answers.Asked[0].Text, "Clear event list?");
  EXPECT_EQ(answers.Asked[0].DefaultButton, 1);
  EXPECT_EQ(Events->GetCount(), 1);
  answers.Reset(0);
  Scheduler()->acNew->trigger();
  EXPECT_EQ(Events->GetCount(), 0);
  // An empty list is cleared without a question.
  answers.Reset(0);
  Scheduler()->acNew->trigger();
  EXPECT_TRUE(answers.Asked.empty());
}

// The scheduler opens its editor modally, so every answer is queued before the command that needs
// it. "Existing" holds index 0, which puts an added event at index 1.
TEST_F(EventScheduler, AddPutsTheEventInFocusedAndEditCancelTouchesNothing) {
  AddEvent("Existing", {.Hour = "1"});
  WaitForRows();
  OnNextEditor([](TEditEventForm& form) {
    form.edDescription->setText("Added");
    form.btnCancel->click();
  });
  Scheduler()->acAdd->trigger();
  EXPECT_EQ(Events->GetCount(), 1) << "Cancel drops the new event";

  OnNextEditor([](TEditEventForm& form) {
    form.edDescription->setText("Added");
    form.btnOk->click();
  });
  Scheduler()->acAdd->trigger();
  ASSERT_EQ(Events->GetCount(), 2);
  TRef<IEventListItem> added = Events->GetItem(1);
  EXPECT_EQ(added->GetDescription(), "Added");
  // The window, the view's focus and the view's selection must all point at the event just added,
  // because the Edit command below relies on it.
  EXPECT_EQ(Scheduler()->FocusEvent().Get(), added.Get());
  // The event is converted to IInterface before the comparison, as the pointers to two interfaces
  // of one object can differ.
  EXPECT_EQ(View()->FocusedListItem().Get(), TRef<IInterface>(added.Get()).Get());
  ASSERT_EQ(View()->SelectedEvents().size(), 1u);
  EXPECT_EQ(View()->SelectedEvents()[0].Get(), added.Get());

  // Edit, change everything, Cancel.
  AddStep(added->GetActions(), Step("a", "Kept"));
  // Taken after the step was added, so "Kept" is part of what Cancel has to preserve.
  const std::string before = EventXML(added);
  // The form is changed in each part that could leak: a plain field, the time mode, a new action
  // and the title of an action the event already had.
  OnNextEditor([this](TEditEventForm& form) {
    form.edDescription->setText("Changed");
    form.rbEachHour->click();
    AddStep(form.EditedActions(), Step("b", "Dropped"));
    form.EditedActions()->GetItem(0)->SetTitle("Renamed");
    form.btnCancel->click();
  });
  Scheduler()->acEdit->trigger();
  EXPECT_EQ(EventXML(added), before);

  // A double-click edits too; OK changes the event in place.
  OnNextEditor([](TEditEventForm& form) {
    form.edDescription->setText("Changed");
    form.btnOk->click();
  });
  const QModelIndex row = View()->currentIndex();
  // The view's signal is emitted directly for the current row, which saves computing a mouse
  // position. The editor still opens modally, so the queued answer above closes it.
  emit View()->doubleClicked(row);
  EXPECT_EQ(added->GetDescription(), "Changed");
  EXPECT_EQ(Events->GetCount(), 2);
}

TEST_F(EventScheduler, SavedListsAreReadableXmlAndLoadBackEqual) {
  test::TDialogAnswers answers;
  TRef<IEventListItem> morning = AddEvent("Morning show", {.Weekday = "1-5", .Hour = "6"});
  AddStep(morning->GetActions(), Step("x", "Jingle"));
  AddEvent("Christmas", {.Day = "24", .Month = "12", .Hour = "18", .Year = 2026});
  const std::filesystem::path saveFolder = fRoot.Path() / "saved";
  const std::filesystem::path loadFolder = fRoot.Path() / "loaded";
  std::filesystem::create_directories(saveFolder);
  std::filesystem::create_directories(loadFolder);
  // Saving and loading each have a setting of their own. Two different folders make it visible
  // which one a dialog started in.
  Instance->GetConfig()->WriteString(ccDefaultDirectories, "DefaultDirectories", "SchedulerSaveList", saveFolder.string());
  Instance->GetConfig()->WriteString(ccDefaultDirectories, "DefaultDirectories", "SchedulerLoadList", loadFolder.string());

  const std::filesystem::path file = saveFolder / "week.qze";
  std::vector<gui::TFileDialogRequest> asked;
  // One path answers both dialogs. The load therefore reads the file from the "saved" folder,
  // although its dialog is expected to start in "loaded".
  AnswerFileDialogs(file.string(), &asked);
  Scheduler()->acSave->trigger();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].Save);
  EXPECT_EQ(asked[0].Title, "Save Event List");
  EXPECT_EQ(asked[0].Directory, saveFolder.string());
  EXPECT_EQ(asked[0].Filters, Strings({"Event List (*.qze)", "All files (*)"}));
  ASSERT_TRUE(std::filesystem::exists(file));
  // An outside tool reads the file, so the check does not depend on the program's own reader
  // accepting its own output.
  test::TToolResult descriptions = test::RunTool({"xmllint", "--xpath", "/EventList/Event/Description/text()", file.string()});
  ASSERT_TRUE(descriptions.started) << "xmllint is not installed";
  EXPECT_EQ(descriptions.output, "Morning show\nChristmas\n");
  // concat joins three values into one line, "1-5|24|2026". XPath counts from 1, so Event[1] is
  // the morning show and Event[2] the Christmas event.
  test::TToolResult patterns = test::RunTool(
      {"xmllint", "--xpath", "concat(/EventList/Event[1]/Weekday, '|', /EventList/Event[2]/Day, '|', /EventList/Event[2]/Year)",
       file.string()});
  EXPECT_EQ(patterns.output, "1-5|24|2026\n");
  EXPECT_TRUE(answers.Asked.empty());

  const std::string saved = ListXML();
  // The list is emptied first, so that the equal text after loading can only come from the file.
  Events->Clear();
  asked.clear();
  Scheduler()->acOpen->trigger();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].Save);
  EXPECT_EQ(asked[0].Title, "Load Event List");
  EXPECT_EQ(asked[0].Directory, loadFolder.string());
  EXPECT_EQ(ListXML(), saved);
  WaitForRows();
  EXPECT_EQ(Scheduler()->windowTitle(), "Event Scheduler");
}

TEST_F(EventScheduler, AFileThatDoesNotLoadIsReportedAndChangesNothing) {
  test::TDialogAnswers answers;
  AddEvent("Kept");
  const std::string before = ListXML();
  const std::filesystem::path broken = fRoot.Path() / "broken.qze";
  // The first event is complete and the second is cut off in the middle of a tag. A reader that
  // added events as it went would leave "Half" in the list. The temporary stream closes at the end
  // of the statement, so the text is on disk before the file is opened.
  std::ofstream(broken) << "<EventList><Event><Description>Half</Description></Event><Event Enabled=\"off\"><Desc";
  const std::filesystem::path unknownAction = fRoot.Path() / "unknown.qze";
  // This file is well-formed XML. It fails later, when its action names a class that the factory
  // does not know.
  std::ofstream(unknownAction) << "<EventList><Event><Description>New</Description><ActionList>"
                                  "<Action Class=\"NoSuchAction\"/></ActionList></Event></EventList>";
  // The third path is never created, so the list covers a broken file, an unknown class and a file
  // that is not there.
  for (const std::filesystem::path& file : {broken, unknownAction, fRoot.Path() / "missing.qze"}) {
    SCOPED_TRACE(file.filename().string());
    answers.Reset(0);
    AnswerFileDialogs(file.string());
    Scheduler()->acOpen->trigger();
    ASSERT_EQ(answers.Asked.size(), 1u);
    EXPECT_EQ(answers.Asked[0].Type, gui::TMsgDlgType::Error);
    // rfind with position 0 tests for the start of the text. What follows the prefix depends on
    // the cause and is left open.
    EXPECT_EQ(answers.Asked[0].Text.rfind("Error loading event list: ", 0), 0u) << answers.Asked[0].Text;
    EXPECT_EQ(ListXML(), before);
  }

  // A save into a folder that is not there is reported too.
  answers.Reset(0);
  AnswerFileDialogs((fRoot.Path() / "no-such-folder" / "x.qze").string());
  Scheduler()->acSave->trigger();
  ASSERT_EQ(answers.Asked.size(), 1u);
  EXPECT_EQ(answers.Asked[0].Text.rfind("Error writing event list: ", 0), 0u) << answers.Asked[0].Text;
}

TEST_F(EventScheduler, RunAsksThenRunsOnAWorkerAndReportsFailures) {
  test::TDialogAnswers answers(1);
  gSchedulerActionRuns = 0;
  TRef<IEventListItem> event = AddEvent("Download news");
  // The good step comes first. A count of 1 at the end then shows that it ran and that the failing
  // step raised before it was counted.
  AddStep(event->GetActions(), Step("ok"));
  AddStep(event->GetActions(), Step("fail", "Fetch"));
  WaitForRows();
  Select({0});
  EXPECT_TRUE(Scheduler()->acRun->isEnabled());

  // No: nothing runs.
  Scheduler()->acRun->trigger();
  ASSERT_EQ(answers.Asked.size(), 1u);
  EXPECT_EQ(answers.Asked[0].Text, "Run event 'Download news'?");
  EXPECT_EQ(answers.Asked[0].DefaultButton, 0) << "Yes is the default";
  EXPECT_FALSE(Scheduler()->Running());

  const std::string before = ListXML();
  answers.Reset(0);
  // The trigger returns while the worker is still busy, so the results are read after Running()
  // has turned false.
  Scheduler()->acRun->trigger();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !Scheduler()->Running(); }));
  EXPECT_EQ(gSchedulerActionRuns, 1);
  // The first entry is the question, the second the error from the worker, which reaches the user
  // as a message box like any other.
  ASSERT_EQ(answers.Asked.size(), 2u);
  EXPECT_EQ(answers.Asked[1].Type, gui::TMsgDlgType::Error);
  // The step is named by its caption "Test step (fail)", although it has the title "Fetch".
  EXPECT_EQ(answers.Asked[1].Text, "Error executing event: Test step (fail): the server did not answer") << answers.Asked[1].Text;
  EXPECT_EQ(ListXML(), before);
  EXPECT_EQ(event->GetLastExecution(), 0) << "a run by hand is not a scheduled execution";
}

TEST_F(EventScheduler, ASlowRunLeavesTheWindowResponsive) {
  test::TDialogAnswers answers(0);
  gSchedulerActionRuns = 0;
  TRef<IEventListItem> event = AddEvent("Slow");
  // The two seconds of this step have to be longer than everything checked while Running() is
  // true, above all the 50 ms timer below.
  AddStep(event->GetActions(), Step("slow"));
  WaitForRows();
  Select({0});
  Scheduler()->show();
  Scheduler()->acRun->trigger();
  // The trigger came back at once; the window is busy but handles its events meanwhile.
  EXPECT_TRUE(Scheduler()->Running());
  EXPECT_FALSE(Scheduler()->acRun->isEnabled());
  EXPECT_EQ(Scheduler()->cursor().shape(), Qt::BusyCursor);
  bool timerFired = false;
  // If the run blocked the window's thread, this timer would fire after the run had ended, and the
  // check for Running() after it would fail.
  QTimer::singleShot(50, [&] { timerFired = true; });
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return timerFired; }));
  EXPECT_TRUE(Scheduler()->Running()) << "the two seconds are not over yet";
  // The list stays free for the scheduler and the view while the actions run.
  Events->BeginUpdate();
  event->SetDescription("Still slow");
  Events->EndUpdate();
  // The limit is far above the two seconds of the step, so a slow machine does not fail the test.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !Scheduler()->Running(); }, 30000));
  EXPECT_EQ(gSchedulerActionRuns, 1);
  // The one entry is the question before the run. An error message would make it two.
  EXPECT_EQ(answers.Asked.size(), 1u) << "nothing failed";
  EXPECT_TRUE(Scheduler()->acRun->isEnabled());
  EXPECT_NE(Scheduler()->cursor().shape(), Qt::BusyCursor);
}

TEST_F(EventScheduler, Screenshots) {
  TRef<IEventListItem> morning = AddEvent("Morning show", {.Weekday = "1-5", .Hour = "6"});
  AddStep(morning->GetActions(), Step("x", "Load morning playlist"));
  AddStep(morning->GetActions(), Step("y", "Start automation"));
  TRef<IEventListItem> news = AddEvent("News on the hour", {.Hour = "0-23", .Minute = "0", .Second = "0"});
  news->SetLastExecution(At(2024, 3, 5, 7, 0, 0));
  AddStep(news->GetActions(), Step("z", "Play news"));
  TRef<IEventListItem> off = AddEvent("Christmas special", {.Day = "24", .Month = "12", .Hour = "18", .Year = 2024});
  // Disabled, this event has no next time and stands in row 0. The news, due at 08:00, take row 1,
  // which is selected below, and the morning show follows with 06:00 on the next day.
  off->SetEnabled(false);
  WaitForRows();
  Scheduler()->resize(720, 300);
  Select({1});
  Screenshot(Scheduler(), "event_scheduler.png");

  // These patterns open the editor with "each weekday" and "only once, at" chosen, so the picture
  // shows Monday to Friday checked.
  TEditEventForm* form = Editor(morning);
  Screenshot(form, "event_editor.png");
}

}  // namespace
}  // namespace tarvok
