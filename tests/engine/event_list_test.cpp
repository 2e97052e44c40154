// Tests of scheduled events on an injected clock: the next moment of a pattern over its edge cases,
// clock changes and jumps, the choice of the next events, every due event fired in one pass, the
// ".qze" file and its bad input, a playlist's event list at creation, and the run of a fired event.
#include "engine/event_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/list_fixtures.h"
#include "classes/run_tool.h"
#include "classes/text_functions.h"
#include "engine/action_lists.h"
#include "engine/actions.h"
#include "engine/playback_control.h"
#include "engine/playlist_commands.h"
#include "platform/exceptions.h"
#include "playlist/template_fixtures.h"
#include "sound/source_fixtures.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The time parts default to zero, so a date alone means its midnight.
TDateTime At(int iYear, int iMonth, int iDay, int iHour = 0, int iMinute = 0, int iSecond = 0, int iMSec = 0) {
  return EncodeDate(iYear, iMonth, iDay) + EncodeTime(iHour, iMinute, iSecond, iMSec);
}
// A negative moment stands for "no next execution", which the events report as -1. Comparing texts
// makes a failed check print readable moments instead of day counts.
std::string Text(TDateTime iValue) { return iValue < 0 ? "none" : DateTimeToISO(iValue); }

// What the actions of fired events did, in order.
std::mutex gFiredMutex;
// Shared by the worlds of the whole process, which is why TEventWorld empties it when it is built.
// The actions write it on the instance's queue thread while the test reads it, so each access
// holds gFiredMutex.
std::vector<std::string> gFired;

class TFiredAction : public TBaseStringAction {
  TARVOK_CLASS_ATTRIBUTES(TFiredAction, ClassIDAttribute("Record"), ClassDescriptionAttribute("Record"))
  TARVOK_SERIALIZABLE(TFiredAction, TBaseStringAction)
 public:
  using TBaseStringAction::TBaseStringAction;

 protected:
  // Records the action's data and the playlist it was run for, as in "first@2"; the second
  // argument plays no part in these tests.
  void DoExecute(int32_t iDefaultPlaylist, int32_t) override {
    std::lock_guard lock(gFiredMutex);
    gFired.push_back(GetData() + "@" + std::to_string(iDefaultPlaylist));
  }
};

// An instance whose clock the test sets, with the action classes registered (iRunnable: the action
// list that runs; else the list that stores actions and refuses to run them).
struct TEventWorld {
  explicit TEventWorld(bool iRunnable = true) {
    IFactory& factory = *Instance->GetFactory();
    // Without this registration the event's action list is the one that only stores, which the
    // test of a raising list relies on.
    if (iRunnable) factory.RegisterClass(IActionList::IID, CreateAdapter<TActionList>(), 0);
    factory.RegisterClass(IAction::IID, CreateAdapter<TFiredAction>(), 0);
    // Created only after the action classes are registered. The collector is attached before the
    // list holds an event, so no firing is missed.
    Events = CreateEventList(Data());
    Events->AddObserver(Fired.Handle());
    std::lock_guard lock(gFiredMutex);
    gFired.clear();
  }
  // The order matters: the collector stops first, then the list is released, then the dispatcher
  // is quiesced, and the instance is finalized only when nothing here still uses it.
  ~TEventWorld() {
    Fired.Stop();
    Events = nullptr;
    test::Quiesce(Instance->GetMessageDispatcher().Get());
    Instance->Finalize();
  }
  // Runs as the initializer of Instance, so it may use Root, declared before it, but not Fired or
  // Events, which do not exist yet. The config folder is there before the instance is constructed.
  TRef<test::TClockInstance> MakeInstance() {
    fs::create_directories(Root / "config");
    return TRef<test::TClockInstance>::Adopt(new test::TClockInstance(Root.Path().string()));
  }
  TRef<IInstanceData> Data() { return TRef<IInstanceData>(Instance.Get()); }
  // Gives access to ExecuteDue, with which a test makes a scheduler pass on its own thread at a
  // moment it chose. The list also fires by itself from its scheduler thread, so the checks look
  // at what fired and not at which pass did it. The cast throws if the list is of another class.
  TEventList& List() { return dynamic_cast<TEventList&>(*Events.Get()); }

  // An event at iHour:iMinute:00 every day, made at the current clock, with one recording action.
  TRef<IEventListItem> Event(const std::string& iName, const std::string& iHour, const std::string& iMinute = "0") {
    // Set the clock before calling this: the next execution is computed from the clock as the
    // event changes, and it lies strictly later. An event for 12:00 made at 11:59:59 is due one
    // second on; made at 12:00:00 it would wait until the next day.
    TRef<IEventListItem> event = CreateEventListItem(Data());
    InUpdate(*event, [&] {
      event->SetDescription(iName);
      event->SetHour(iHour);
      event->SetMinute(iMinute);
      TRef<TFiredAction> action = MakeRef<TFiredAction>(Data());
      // The action carries the event's name, so a recorded run tells which event it came from.
      action->SetData(iName);
      event->GetActions()->Add(TRef<IInterface>(static_cast<IAction*>(action.Get())));
    });
    return event;
  }
  TRef<IEventListItem> Add(const TRef<IEventListItem>& iEvent) {
    Events->Add(TRef<IInterface>(iEvent.Get()));
    return iEvent;
  }
  // The events the scheduler fired so far, in order; each notification says it is not forced.
  std::vector<TObjectID> TakeFiredIDs() {
    // Take empties the collector, so each firing is reported once, and messages of other kinds are
    // dropped along the way.
    std::vector<TObjectID> ids;
    for (const std::string& line : Fired.Take()) {
      if (!line.starts_with("EVENTLIST_EVENT ")) continue;
      // The prefix with its space is 16 characters long; stoll reads the digits after it and stops
      // at the next space, so "EVENTLIST_EVENT 7 False" gives 7.
      ids.push_back(std::stoll(line.substr(16)));
      EXPECT_THAT(line, testing::EndsWith(" False"));
    }
    return ids;
  }
  // Their descriptions.
  std::vector<std::string> TakeFired() {
    std::vector<std::string> names;
    for (TObjectID id : TakeFiredIDs()) {
      TRef<IEventListItem> event = Supports<IEventListItem>(Events->FindByID(id));
      // An ID the list no longer knows becomes "?", which fails the caller's comparison instead of
      // dereferencing null.
      names.push_back(event ? event->GetDescription() : "?");
    }
    return names;
  }
  // The runs so far, once there are iCount of them (or after 5 s): they happen on the instance's
  // queue thread.
  std::vector<std::string> TakeRuns(size_t iCount) {
    // 500 waits of 10 ms make the 5 s. On a timeout the loop simply ends, and the caller's
    // comparison shows what is absent.
    for (int wait = 0; wait < 500; ++wait) {
      {
        // Held only for the look at the size: kept during the sleep, it would keep the queue
        // thread from recording the very run awaited.
        std::lock_guard lock(gFiredMutex);
        if (gFired.size() >= iCount) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(gFiredMutex);
    // Hands over whatever is there and leaves the record empty. That can be more than iCount, so a
    // run too many fails the caller's check as well.
    return std::exchange(gFired, {});
  }
  std::vector<std::string> Log(TLogCategory iCategory) {
    std::vector<std::string> lines;
    TRef<ILogEntryList> entries = Instance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == iCategory) lines.push_back(entries->GetItem(i)->GetMessage());
    return lines;
  }

  // The order of these members is needed: the instance is created in the folder of Root, and the
  // collector takes the dispatcher of the instance.
  test::TempDir Root;
  TRef<test::TClockInstance> Instance = MakeInstance();
  test::TCollector Fired{Instance->GetMessageDispatcher().Get()};
  TRef<IEventList> Events;
};

// ---- the next moment of a pattern -----------------------------------------------------------------

TEST(EventSchedule, NextExecutionOverThePatternsEdges) {
  struct Case {
    const char* Name;
    TDateTime Now;
    std::vector<std::pair<const char*, const char*>> Fields;  // key, text (Year as a number)
    TDateTime Expected;
  };
  const TDateTime tuesday = At(2024, 3, 5);
  // The next moment is strictly later than now: at 12:30:00 sharp "0,30" gives 13:00, and
  // 12:10:20.700 gives 12:10:21. In a list, a bad part discards the values before it: "1-3,x,5"
  // keeps only 5, so 00:10 leads to 05:00 and not 01:00. "5" is May, but "5-5" matches nothing. 29
  // February waits from March 2024 for 2028, while a date that cannot come gives -1. An expiration
  // equal to now already counts as expired.
  const Case cases[] = {
      {"defaults", tuesday + EncodeTime(10, 0, 0, 0), {}, At(2024, 3, 6)},
      {"half hours", tuesday + EncodeTime(12, 10, 20, 0), {{"Hour", "0-23"}, {"Minute", "0,30"}}, At(2024, 3, 5, 12, 30)},
      {"half hours, on one", tuesday + EncodeTime(12, 30, 0, 0), {{"Hour", "0-23"}, {"Minute", "0,30"}},
       At(2024, 3, 5, 13, 0)},
      {"every second", tuesday + EncodeTime(12, 10, 20, 700), {{"Hour", "0-23"}, {"Minute", "0-59"}, {"Second", "0-59"}},
       At(2024, 3, 5, 12, 10, 21)},
      {"every second, at midnight", tuesday + EncodeTime(23, 59, 59, 0),
       {{"Hour", "0-23"}, {"Minute", "0-59"}, {"Second", "0-59"}}, At(2024, 3, 6)},
      {"weekend evening on a Friday night", At(2024, 3, 8, 23), {{"Weekday", "6-7"}, {"Hour", "22"}},
       At(2024, 3, 9, 22)},
      {"29 February", tuesday, {{"Day", "29"}, {"Month", "2"}}, At(2028, 2, 29)},
      {"29 February of a leap year", tuesday, {{"Day", "29"}, {"Month", "2"}, {"Year", "2028"}}, At(2028, 2, 29)},
      {"29 February of a common year", tuesday, {{"Day", "29"}, {"Month", "2"}, {"Year", "2027"}}, -1},
      {"31 February", tuesday, {{"Day", "31"}, {"Month", "2"}}, -1},
      {"a past year", tuesday, {{"Year", "2023"}}, -1},
      {"a range with equal ends", tuesday, {{"Month", "5-5"}}, -1},
      {"May", tuesday, {{"Month", "5"}}, At(2024, 5, 1)},
      {"an invalid part empties what came before", tuesday + EncodeTime(0, 10, 0, 0), {{"Hour", "1-3,x,5"}},
       At(2024, 3, 5, 5)},
      {"letters", tuesday, {{"Hour", "abc"}}, -1},
      {"a number above 255", tuesday, {{"Minute", "300"}}, -1},
      {"an hour the field does not have", tuesday, {{"Hour", "24"}}, -1},
      {"expired", tuesday + 0.5, {{"Expiration", "2024-03-05T12:00:00"}}, -1},
      {"expiring later", tuesday + 0.5, {{"Expiration", "2024-03-07T00:00:00"}}, At(2024, 3, 6)},
      {"disabled", tuesday, {{"Enabled", "off"}}, -1},
  };
  // The events are not added to the list, so its scheduler leaves them alone and only their own
  // computation is tested.
  TEventWorld world;
  for (const Case& c : cases) {
    // Has to come before the change below, because the next execution is computed from this clock.
    world.Instance->Now = c.Now;
    TRef<IEventListItem> event = CreateEventListItem(world.Data());
    EXPECT_EQ(event->GetNextExecution(), -1) << "a new event has none until its first change";
    InUpdate(*event, [&] {
      for (const auto& [key, text] : c.Fields) {
        // Year, Expiration and Enabled are not text patterns and go through setters of their own;
        // the other keys reach the event as text by their field name.
        if (std::string(key) == "Year")
          event->SetYear(std::atoi(text));
        else if (std::string(key) == "Expiration")
          event->SetExpiration(ISOToDateTime(text, 0));
        else if (std::string(key) == "Enabled")
          event->SetEnabled(false);
        else
          event->SetField(key, Variant(std::string(text)));
      }
      // The "defaults" case sets no field, so without this the event would see no change and keep
      // its initial -1.
      event->Invalidate();
    });
    EXPECT_EQ(Text(event->GetNextExecution()), Text(c.Expected)) << c.Name;
  }
}

// Naive local time, as the corrected clock gives it, at a UTC moment under the zone in TZ.
TDateTime LocalAt(time_t iUTC) {
  // localtime_r converts by the zone of the process, so TZ has to be set and tzset called first.
  // tm counts years from 1900 and months from 0, hence the two additions.
  tm local;
  localtime_r(&iUTC, &local);
  return At(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

TEST(EventSchedule, FiresOnceOnEachClockChangeDay) {
  // Checked before TZ is touched: with an unknown zone the C library falls back to UTC, and the
  // test would pass without a clock change. A return from here also leaves the zone as it was.
  ASSERT_TRUE(fs::exists("/usr/share/zoneinfo/Europe/Berlin")) << "the zone data (package tzdata) is missing";
  const char* saved = std::getenv("TZ");
  // Copied, because the pointer from getenv may not survive the setenv below.
  const std::string old = saved ? saved : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // In March the local clock goes from 02:00 to 03:00, so 02:30 never shows and the event fires in
  // the first pass after the gap. In October the clock goes from 03:00 back to 02:00 and 02:30
  // comes twice; by the second time the next execution already lies on the following day.
  struct Case {
    const char* Name;
    time_t FromUTC;  // local midnight of the change day
  } cases[] = {{"summer time begins", 1711839600 /* 2024-03-30 23:00 UTC */},
               {"summer time ends", 1729980000 /* 2024-10-26 22:00 UTC */}};
  for (const Case& c : cases) {
    TEventWorld world;
    world.Instance->Now = LocalAt(c.FromUTC);
    world.Add(world.Event("half past two", "2", "30"));
    // Five hours of the machine's clock in passes 10 s apart.
    for (time_t t = c.FromUTC; t < c.FromUTC + 5 * 3600; t += 10) {
      world.Instance->Now = LocalAt(t);
      world.List().ExecuteDue();
    }
    EXPECT_THAT(world.TakeFired(), ElementsAre("half past two")) << c.Name;
    EXPECT_EQ(Text(world.Events->GetNextExecution()), Text(DateOf(LocalAt(c.FromUTC)) + 1 + EncodeTime(2, 30, 0, 0)))
        << c.Name;
  }
  // The zone belongs to the whole process, so later tests need the old state back, including the
  // state of TZ not being set. The checks above are EXPECTs, so a failed one still reaches this
  // point.
  if (saved)
    setenv("TZ", old.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// The jump from 11:50 to 14:10 passes 12:00, 13:00 and 14:00. The event fires once for the three,
// records 14:10 as its last execution, and counts on from the clock to 15:00 and not from the
// missed 12:00. The second pass at 14:10 therefore finds nothing due.
TEST(EventSchedule, ACorrectionJumpingPastAnEventFiresItOnceThenAtItsNextMoment) {
  TEventWorld world;
  world.Instance->Now = At(2024, 3, 5, 11, 50);
  world.Add(world.Event("hourly", "0-23"));
  EXPECT_EQ(Text(world.Events->GetNextExecution()), Text(At(2024, 3, 5, 12)));
  world.Instance->Now = At(2024, 3, 5, 14, 10);
  world.List().ExecuteDue();
  world.List().ExecuteDue();
  EXPECT_THAT(world.TakeFired(), ElementsAre("hourly"));
  EXPECT_EQ(Text(world.Events->GetItem(0)->GetLastExecution()), Text(At(2024, 3, 5, 14, 10)));
  EXPECT_EQ(Text(world.Events->GetNextExecution()), Text(At(2024, 3, 5, 15)));
  // A moment is due as soon as the clock equals it.
  world.Instance->Now = At(2024, 3, 5, 15);
  world.List().ExecuteDue();
  EXPECT_THAT(world.TakeFired(), ElementsAre("hourly"));
}

// ---- the list -----------------------------------------------------------------------------------

TEST(EventList, NextItemsAreTheEarliestWithTheirSwitchTiesInListOrder) {
  TEventWorld world;
  world.Instance->Now = At(2024, 3, 5, 10);
  // An empty list answers with -1 and null items, so callers have to test for both.
  EXPECT_EQ(world.Events->GetNextExecution(), -1);
  EXPECT_FALSE(world.Events->GetNextItem());
  EXPECT_FALSE(world.Events->GetNextItemAssist());
  EXPECT_FALSE(world.Events->GetNextItemAutomation());

  auto make = [&](const char* iName, const char* iHour, const char* iMinute, bool iAutomation, bool iAssist) {
    TRef<IEventListItem> event = world.Event(iName, iHour, iMinute);
    event->SetRunInAutomation(iAutomation);
    event->SetRunInAssist(iAssist);
    return world.Add(event);
  };
  // The expected answers follow from this order. "assist at 12:30" stands before "both at 12:30"
  // and wins their tie for assist. "neither at 11" is earliest overall, though neither mode would
  // run it. The event at 10:30 would beat them all were it not disabled.
  make("automation at 13", "13", "0", true, false);
  TRef<IEventListItem> assist = make("assist at 12:30", "12", "30", false, true);
  make("both at 12:30", "12", "30", true, true);
  TRef<IEventListItem> off = make("neither at 11", "11", "0", false, false);
  TRef<IEventListItem> disabled = make("disabled at 10:30", "10", "30", true, true);
  disabled->SetEnabled(false);
  world.Events->Invalidate();
  auto name = [](const TRef<IEventListItem>& iEvent) { return iEvent ? iEvent->GetDescription() : "none"; };
  // The plain next item looks at the time alone and ignores the two mode switches.
  EXPECT_EQ(name(world.Events->GetNextItem()), "neither at 11");
  EXPECT_EQ(Text(world.Events->GetNextExecution()), Text(At(2024, 3, 5, 11)));
  EXPECT_EQ(name(world.Events->GetNextItemAssist()), "assist at 12:30");
  EXPECT_EQ(name(world.Events->GetNextItemAutomation()), "both at 12:30");

  // With the earliest event and the winner of the tie gone, the answers have to move on to the
  // next candidates.
  world.Events->Remove(TRef<IInterface>(off.Get()));
  world.Events->Remove(TRef<IInterface>(assist.Get()));
  EXPECT_EQ(name(world.Events->GetNextItem()), "both at 12:30");
  EXPECT_EQ(name(world.Events->GetNextItemAssist()), "both at 12:30");
}

// Twenty events of one second used to fire one per pass, the last two seconds late.
TEST(EventList, EveryEventDueInAPassFiresInThatPassInListOrder) {
  TEventWorld world;
  // One second early, so the events get 12:00 of the same day as their next moment and the first
  // pass finds nothing due.
  world.Instance->Now = At(2024, 3, 5, 11, 59, 59);
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back("news " + std::to_string(i));
    world.Add(world.Event(names.back(), "12"));
  }
  world.List().ExecuteDue();
  EXPECT_THAT(world.TakeFired(), ElementsAre());
  world.Instance->Now = At(2024, 3, 5, 12);
  world.List().ExecuteDue();
  // Compared in order: events due at the same moment fire in the order of the list.
  EXPECT_THAT(world.TakeFired(), ElementsAreArray(names));
  // A second pass at the same clock must stay empty, because each fired event has already moved on
  // to the next day.
  world.List().ExecuteDue();
  EXPECT_THAT(world.TakeFired(), ElementsAre());
  EXPECT_EQ(Text(world.Events->GetNextExecution()), Text(At(2024, 3, 6, 12)));
}

TEST(EventList, TheSchedulerThreadFiresWhateverTheListsSwitchSays) {
  TEventWorld world;
  world.Instance->Now = At(2024, 3, 5, 11, 59, 59);
  world.Add(world.Event("noon", "12"));
  // Switches off the list as a whole, which is separate from the switch of each event.
  world.Events->SetEnabled(false);
  world.Instance->Now = At(2024, 3, 5, 12);
  std::vector<std::string> fired;
  // ExecuteDue is not called here, so only the list's own thread can fire the event. The wait is
  // at most 100 times 50 ms, 5 s, and ends with the first firing.
  for (int wait = 0; wait < 100 && fired.empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fired = world.TakeFired();
  }
  EXPECT_THAT(fired, ElementsAre("noon"));
}

// ---- the file --------------------------------------------------------------------------------------

TEST(EventListFile, SavedLoadedAndSavedAgainIsTheSameValidFile) {
  TEventWorld world;
  world.Instance->Now = At(2024, 3, 5, 10);
  // The characters & and < in the name make the writer prove its escaping, here and to xmllint
  // below.
  TRef<IEventListItem> news = world.Add(world.Event("News & <weather>", "6-22", "0"));
  news->SetRunInAssist(true);
  news->SetExpiration(At(2025, 1, 1, 6, 30));
  // The second event has no actions and has switches turned off, so the file covers both states of
  // them.
  TRef<IEventListItem> quiet = world.Add(CreateEventListItem(world.Data()));
  InUpdate(*quiet, [&] {
    quiet->SetDescription("quiet");
    quiet->SetEnabled(false);
    quiet->SetRunInAutomation(false);
    quiet->SetWeekday("1-5");
  });
  const std::string first = (world.Root / "first.qze").string(), second = (world.Root / "second.qze").string();
  world.Events->SaveToFile(first);

  TRef<IEventList> loaded = CreateEventList(world.Data());
  loaded->LoadFromFile(first);
  loaded->SaveToFile(second);
  // Equal bytes show that loading lost nothing the writer puts out, and that saving depends only
  // on the events.
  EXPECT_EQ(test::ReadFile(first), test::ReadFile(second));
  // An independent parser: the program reading its own file back would not notice XML that only it
  // accepts.
  const test::TToolResult lint = test::RunTool({"xmllint", "--noout", first});
  ASSERT_TRUE(lint.started) << "xmllint is missing (package libxml2-utils)";
  EXPECT_EQ(lint.exit_code, 0) << lint.output;

  const std::string text = test::ReadFile(first);
  EXPECT_THAT(text, Not(HasSubstr("<Event Class")));
  // Fixes the layout too: CRLF line ends, two spaces per level, and the hour as the event's first
  // element.
  EXPECT_THAT(text, HasSubstr("<EventList>\r\n  <Event>\r\n    <Hour>6-22</Hour>"));
  EXPECT_THAT(text, HasSubstr("<Event Enabled=\"off\">"));
  EXPECT_THAT(text, HasSubstr("<Expiration>2025-01-01T06:30:00</Expiration>"));
  // Written although true is what a new event has, because a file without this element loads as
  // false.
  EXPECT_THAT(text, HasSubstr("<RunInAutomation>true</RunInAutomation>"));
  ASSERT_EQ(loaded->GetCount(), 2);
  EXPECT_EQ(loaded->GetItem(0)->GetDescription(), "News & <weather>");
  // The action came back through the factory, which works only because the world registered
  // TFiredAction.
  EXPECT_EQ(loaded->GetItem(0)->GetActions()->GetCount(), 1);
  EXPECT_TRUE(loaded->GetItem(0)->GetRunInAutomation());
  EXPECT_FALSE(loaded->GetItem(1)->GetRunInAutomation());
  EXPECT_FALSE(loaded->GetItem(1)->GetEnabled());
  EXPECT_EQ(loaded->GetItem(1)->GetActions()->GetCount(), 0);
}

TEST(EventListFile, AnEventWithoutRunInAutomationDoesNotRunInAutomation) {
  TEventWorld world;
  // A new event and a loaded one differ here: created, it runs in automation; loaded without the
  // element, it does not. A changed default for new events must not leak into the loading of
  // files.
  EXPECT_TRUE(CreateEventListItem(world.Data())->GetRunInAutomation());
  // The child is not named Event and still becomes an event: the name of the element does not
  // matter inside the list.
  test::WriteFile(world.Root / "old.qze", "<EventList><Anything><Hour>5</Hour></Anything></EventList>");
  world.Events->LoadFromFile((world.Root / "old.qze").string());
  ASSERT_EQ(world.Events->GetCount(), 1);
  EXPECT_FALSE(world.Events->GetItem(0)->GetRunInAutomation());
  EXPECT_EQ(world.Events->GetItem(0)->GetHour(), "5");
  // A pattern field absent from the file keeps its default, unlike RunInAutomation.
  EXPECT_EQ(world.Events->GetItem(0)->GetMonth(), "1-12");
}

TEST(EventListFile, OtherRootsLoadOnlyADirectChildAndBadFilesKeepTheEvents) {
  struct Case {
    const char* Name;
    const char* Content;
    std::vector<std::string> Expected;  // the descriptions after loading; empty: it raises
  } cases[] = {
      {"a direct child of another root",
       "<Desktop><EventList><Event><Description>A</Description></Event></EventList>"
       "<PlaybackControl><EventList><Event><Description>B</Description></Event></EventList></PlaybackControl>"
       "</Desktop>",
       {"A"}},
      {"the last of two direct children",
       "<Desktop><EventList><Event><Description>A</Description></Event></EventList>"
       "<EventList><Event><Description>C</Description></Event></EventList></Desktop>",
       {"C"}},
      {"only deeper, as in a desktop file",
       "<Desktop><PlaybackControl><EventList><Event><Description>B</Description></Event></EventList>"
       "</PlaybackControl></Desktop>",
       {"old"}},
      {"malformed", "<EventList><Event><Description>A</Description></Event>", {}},
      {"an action of an unknown class",
       "<EventList><Event><Description>A</Description><ActionList><Action Class=\"NoSuch\"/></ActionList></Event>"
       "</EventList>",
       {}},
  };
  TEventWorld world;
  for (const Case& c : cases) {
    // Each case starts from the single event "old", which shows whether the load replaced the
    // events or left them.
    world.Events->Clear();
    TRef<IEventListItem> old = world.Add(CreateEventListItem(world.Data()));
    old->SetDescription("old");
    const fs::path file = world.Root / "case.qze";
    test::WriteFile(file, c.Content);
    if (c.Expected.empty())
      EXPECT_ANY_THROW(world.Events->LoadFromFile(file.string())) << c.Name;
    else
      world.Events->LoadFromFile(file.string());
    std::vector<std::string> names;
    for (int i = 0; i < world.Events->GetCount(); ++i) names.push_back(world.Events->GetItem(i)->GetDescription());
    // After a raise "old" must still be the only event, so a load may not clear the list before
    // the file has proved good.
    EXPECT_EQ(names, c.Expected.empty() ? std::vector<std::string>{"old"} : c.Expected) << c.Name;
  }
}

// ---- a playlist's event list -----------------------------------------------------------------------

TEST(PlaylistEventList, CreationLoadsTheConfiguredThenTheStandardFile) {
  struct Case {
    const char* Name;
    bool Module;
    std::vector<const char*> Files;  // in the root folder, each holding one event named after it
    const char* Default;             // "DefaultEventList", relative to the root
    const char* Expected;            // the loaded event; "" an empty list; nullptr no list
    const char* Error = nullptr;
  } cases[] = {
      {"no events module", false, {"standard.qze"}, nullptr, nullptr},
      {"no file", true, {}, nullptr, ""},
      {"the common standard file", true, {"standard.qze", "standard1.qze"}, nullptr, "standard.qze"},
      {"the playlist's own standard file", true, {"standard.qze", "standard0.qze"}, nullptr, "standard0.qze"},
      {"the configured file", true, {"standard0.qze", "mine.qze"}, "mine.qze", "mine.qze"},
      {"a broken configured file", true, {"standard0.qze", "broken.qze"}, "broken.qze", "", "Error loading event list: "},
  };
  for (const Case& c : cases) {
    test::TSourceWorld world;
    const fs::path root = world.Root.Path();
    if (c.Module) world.Instance->AddModule(TRef<IModule>(MakeRef<TEventsModule>(world.Data()).Get()));
    // The description is the name of the file, so the loaded event tells which file was chosen.
    // The broken one lacks its closing tags.
    for (const char* file : c.Files)
      test::WriteFile(root / file, std::string(file) == "broken.qze"
                                       ? "<EventList><Event>"
                                       : "<EventList><Event><Description>" + std::string(file) +
                                             "</Description></Event></EventList>");
    if (c.Default) world.Instance->GetConfig()->WriteString(ccMain, "Playlist0", "DefaultEventList", (root / c.Default).string());
    // The list is loaded during this construction, so the module, the files and the setting have
    // to be in place before it. The 0 is the playlist number behind "Playlist0" and
    // "standard0.qze".
    TRef<TPlaybackControl> playlist = MakeRef<TPlaybackControl>(world.Data(), 0, false);
    TRef<IEventList> events = playlist->GetEventList();
    if (!c.Expected) {
      EXPECT_FALSE(events) << c.Name;
    } else {
      ASSERT_TRUE(events) << c.Name;
      // An empty list compares as "", which keeps it apart from no list at all, checked above.
      EXPECT_EQ(events->GetCount() ? events->GetItem(0)->GetDescription() : "", c.Expected) << c.Name;
    }
    std::vector<std::string> errors;
    TRef<ILogEntryList> entries = world.Instance->GetLogger()->GetEntries();
    for (int i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == lcError) errors.push_back(entries->GetItem(i)->GetMessage());
    // The cases without an expected error must log none, so an absent standard file counts as
    // normal.
    if (c.Error)
      EXPECT_THAT(errors, ElementsAre(HasSubstr(c.Error))) << c.Name;
    else
      EXPECT_THAT(errors, ElementsAre()) << c.Name;
    playlist = nullptr;
  }
}

// A playlist as the fired events reach it: its mode, its number and its event list.
class TEventTarget : public IPlaylistCommandTarget {
 public:
  // Keeps only a reference to the world, so the world has to be declared first and outlive the
  // target.
  explicit TEventTarget(TEventWorld& iWorld) : World(iWorld), Playlist(MakeRef<TPlaylist>(iWorld.Data())) {}
  TPlaylist& GetCommandPlaylist() override { return *Playlist; }
  // The number the runs are recorded with, hence the "@2" in the expected texts.
  int32_t GetCommandIndex() override { return 2; }
  bool GetAutomation() override { return Automation; }
  void SetAutomation(bool iValue) override { Automation = iValue; }
  void AutomationPlay() override {}
  void AutomationNext() override {}
  void AutomationForceNext() override {}
  void AutomationStop() override {}
  void AutomationBreak() override {}
  void AssistNext() override {}
  int GetPlayerCount() override { return 2; }
  void SwapPlayers(int, int) override {}
  TPlaybackControlOptions GetOptions() override { return {}; }
  void SetOptions(const TPlaybackControlOptions&) override {}
  int GetNextIndex() override { return 0; }
  void InvalidateTimes() override {}
  void AllPlayersCommand(TPlayerCommand) override {}
  TRef<IEventList> GetEventList() override { return World.Events; }

  // Fires what is due now and hands the notifications to the playlist's handler.
  void Pass(TPlaylistCommands& ioCommands) {
    // ExecuteDue only notifies and runs no action. Each collected ID is passed on as a message
    // from the event list with False for "forced", so the playlist's handler decides by the mode
    // whether the actions run.
    World.List().ExecuteDue();
    for (TObjectID id : World.TakeFiredIDs()) {
      EXPECT_TRUE(ioCommands.HandleMessage(NewMessage("EVENTLIST_EVENT", World.Events->GetObjectID(),
                                                      {Variant(static_cast<int64_t>(id)), Variant(false)})));
    }
  }

  TEventWorld& World;
  TRef<TPlaylist> Playlist;
  // The tests switch it directly between passes; true is automation, false the assisted mode.
  bool Automation = true;
};

TEST(PlaylistEventList, FiredEventsRunByThePlaylistsMode) {
  TEventWorld world;
  TEventTarget target(world);
  TPlaylistCommands commands(target);
  world.Instance->Now = At(2024, 3, 5, 11, 59, 59);
  world.Add(world.Event("first", "12"));
  world.Add(world.Event("second", "12"));
  // Needs no setter: a new event may run in automation and not in assist.
  TRef<IEventListItem> automationOnly = world.Add(world.Event("automation only", "13"));
  TRef<IEventListItem> neither = world.Add(world.Event("neither", "14"));
  neither->SetRunInAutomation(false);

  world.Instance->Now = At(2024, 3, 5, 12);
  target.Pass(commands);
  // Waits for both runs, which come from the queue thread in the order of firing. Each run also
  // leaves one info line in the log.
  EXPECT_THAT(world.TakeRuns(2), ElementsAre("first@2", "second@2"));
  EXPECT_THAT(world.Log(lcInfo), ElementsAre("Executing event first", "Executing event second"));

  // Due in assisted mode: nothing runs (checked at the end), yet it counts as executed and moves on.
  target.Automation = false;
  world.Instance->Now = At(2024, 3, 5, 13);
  target.Pass(commands);
  // The firing alone sets the last and next execution, whether or not the mode lets the actions
  // run.
  EXPECT_EQ(Text(automationOnly->GetLastExecution()), Text(At(2024, 3, 5, 13)));
  EXPECT_EQ(Text(automationOnly->GetNextExecution()), Text(At(2024, 3, 6, 13)));

  // Forced, it runs in any mode; from the schedule an event allowed in neither mode never runs.
  world.Instance->Now = At(2024, 3, 5, 14);
  target.Pass(commands);
  target.Automation = true;
  // Automation is on again, yet an unforced run is refused because the event is allowed in neither
  // mode.
  commands.RunEvent(neither->GetObjectID(), false);
  // An ID the list does not hold: even forced, it must pass without a run or an exception.
  commands.RunEvent(12345, true);
  commands.RunEvent(automationOnly->GetObjectID(), true);
  // The queue runs in order: a run of the events not allowed would stand before the forced one.
  EXPECT_THAT(world.TakeRuns(1), ElementsAre("automation only@2"));
}

TEST(PlaylistEventList, AnActionListThatRaisesIsLoggedAsAnError) {
  // Without the running list, the event's actions are stored but raise as soon as they are to run.
  TEventWorld world(false);
  TEventTarget target(world);
  TPlaylistCommands commands(target);
  world.Instance->Now = At(2024, 3, 5, 11, 59, 59);
  TRef<IEventListItem> noon = world.Add(world.Event("noon", "12"));
  // Forced, so neither the clock nor the mode matters. The log is read right after the call with
  // no wait, so the exception has to be caught and logged before RunEvent returns.
  commands.RunEvent(noon->GetObjectID(), true);
  EXPECT_THAT(world.Log(lcError), ElementsAre("Actions cannot run without the engine"));
}

}  // namespace
}  // namespace tarvok
