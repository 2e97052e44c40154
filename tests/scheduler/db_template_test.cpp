// The hour template: the timeline of the hour for every kind of block, what it reports and when it
// runs, the stored forms (XML and value tree) with the forms of other writers, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "classes/message_dispatcher.h"
#include "classes/persistent_storage.h"
#include "classes/sxml.h"
#include "classes/test_instance.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/template_test_kinds.h"
#include "services/tarvok_instance.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using TTemplateInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
using TFlags = TDBTemplateItemStatusFlags;

// The empty set stands for an item that simply follows the one before it.
const TFlags kNone;
// Expected for hard and soft items, and also for backtimed items that hang on such a time.
const TFlags kFixed{tisfFixedStart};
// Expected for items that get no playing time because a fixed time or a fill comes in their way.
const TFlags kOver{tisfOverflow};

// Notifications of one object as "TYPE data data", received in the posting thread.
class TNotifications {
 public:
  // The queue has to exist before AddObserver, which needs its handle. Changes made to the object
  // before this point are not recorded.
  TNotifications(IMessageDispatcher* iDispatcher, IObservable& iObject) : fDispatcher(iDispatcher), fObject(iObject) {
    fHandle = fDispatcher->CreateQueue(
        [this](const TRef<IBaseMessage>& iMessage) {
          // The line is built before the lock is taken, so the mutex is held just for the push.
          std::string line = iMessage->GetMessageType();
          for (int i = 0; i < iMessage->GetDataCount(); ++i) line += " " + iMessage->GetData(i).AsString();
          std::lock_guard lock(fMutex);
          fLines.push_back(line);
        },
        true);
    fObject.AddObserver(fHandle);
  }
  // The observer is removed before its queue is deleted, so the object does not go on posting to a
  // dead handle. The object must outlive this recorder.
  ~TNotifications() {
    fObject.RemoveObserver(fHandle);
    fDispatcher->DeleteQueue(fHandle);
  }
  // Returns the lines gathered so far and empties the list in the same step, so each check sees
  // just what came after the previous one.
  std::vector<std::string> Take() {
    std::lock_guard lock(fMutex);
    return std::exchange(fLines, {});
  }

 private:
  IMessageDispatcher* fDispatcher;
  IObservable& fObject;
  TMessageHandle fHandle = 0;
  // Lines can arrive from another thread while the test calls Take, for instance when a template
  // handles an item's change from its queue.
  std::mutex fMutex;
  std::vector<std::string> fLines;
};

class DBTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override { test::RegisterTemplateTestKinds(env.Factory()); }

  TRef<TDBTemplate> NewTemplate() { return MakeRef<TDBTemplate>(env.Data()); }
  // Parses the text and loads its root element into a fresh template, so nothing from an earlier
  // load can colour the result.
  TRef<TDBTemplate> FromXML(const std::string& iXML) {
    TRef<TDBTemplate> hour = NewTemplate();
    hour->LoadFromXML(CreateXMLDocFromXML(iXML)->GetDocumentElement());
    return hour;
  }
  // Makes a random item with all the timing inputs set by hand, so a test can build any kind of
  // block from one item class.
  TRef<IDBTemplateItem> Random(TTiming iTiming, double iDuration, double iFixSeconds = 0, int iFrame = 0,
                               bool iInfinite = false) {
    TRef<IDBTemplateItem> item = test::NewTemplateItem<test::TTestRandomItem>(env.Data());
    item->SetTiming(iTiming);
    item->SetDuration(iDuration);
    // The fixed time is stored as a fraction of a day: 900 seconds become 900 / 86400, about
    // 0.0104.
    item->SetFixTime(iFixSeconds / 86400);
    item->SetFixTimeFrame(iFrame);
    item->SetInfinite(iInfinite);
    return item;
  }
  IMessageDispatcher* Dispatcher() { return env.Data()->GetMessageDispatcher().Get(); }

  TTemplateInstance env;
};

// ---- the timeline ---------------------------------------------------------------------------------

struct TItemSpec {
  // The fields stand in the order of Random's parameters, so {timSoft, 0, 900, 60} is a soft start
  // at 900 seconds with no length and a frame of 60 seconds.
  TTiming Timing = timNormal;
  double Duration = 0;
  double FixSeconds = 0;
  int Frame = 0;
  bool Infinite = false;
};
struct TTimelineEntry {
  // All in seconds. Duration is what is left after cutting or stretching, not what the item asked
  // for, and Underrun is the silent gap in front of the entry. An offset of -1 means that no start
  // could be worked out.
  double Offset, Duration, Underrun;
  TFlags Flags;
};
// Entries are compared as text, so a failure prints the whole entry. The flags are tried in a
// fixed order, which makes equal sets give equal text.
std::string Describe(const TTimelineEntry& e) {
  std::string flags;
  for (TDBTemplateItemStatusFlag f : {tisfFixedStart, tisfInfinite, tisfOverflow})
    if (e.Flags.Contains(f)) flags += " " + TEnum<TDBTemplateItemStatusFlag>::ToKey(f);
  return FloatToStrGeneral(e.Offset) + "/" + FloatToStrGeneral(e.Duration) + "/" + FloatToStrGeneral(e.Underrun) +
         flags;
}

// A normal item starts where the one before ends. A hard time wins over it: 600 seconds of music
// before 900 leave a gap of 300, while 1000 seconds are cut to 900. A soft time lets the item run
// on for its frame, so 900 with a frame of 60 starts at 960, and without a frame it waits for the
// full 1000. With items of 1000 and 200 before 900, the second would start at 1000, past the fixed
// time, so it gets no length and the overflow flag.
TEST_F(DBTemplateTest, TheTimelinePlacesEveryKindOfBlock) {
  const TItemSpec hardAt0{timHard, 0, 0};
  const TItemSpec hard15{timHard, 0, 900};
  struct TCase {
    const char* Name;
    std::vector<TItemSpec> Items;
    // One entry per item, in list order; items that get no playing time still have theirs.
    std::vector<TTimelineEntry> Expected;
  };
  // Backtimed items are counted back from the fixed time: 120 seconds before 900 start at 780, and
  // the gap of 180 after the 600 seconds of music is booked on them. The start may even fall
  // before the hour, as 300 - 600 = -300 shows. A fill takes all the time up to the next fixed
  // time, here 600 instead of its own 30, so an item between the two overflows at -1. With no
  // fixed time after it the fill keeps its 30, yet the items behind it still overflow.
  const TCase cases[] = {
      {"empty template", {}, {}},
      {"start marker alone", {hardAt0}, {{0, 0, 0, kFixed}}},
      {"the new template",
       {hardAt0, {timNormal, 0, 0, 0, true}, {timHard, 0, 3600}},
       {{0, 0, 0, kFixed}, {0, 3600, 0, kNone}, {3600, 0, 0, kFixed}}},
      {"a gap before a hard time", {{timNormal, 600}, hard15}, {{0, 600, 0, kNone}, {900, 0, 300, kFixed}}},
      {"a hard time cuts the item before", {{timNormal, 1000}, hard15}, {{0, 900, 0, kNone}, {900, 0, 0, kFixed}}},
      {"a soft time waits up to its frame",
       {{timNormal, 1000}, {timSoft, 0, 900, 60}},
       {{0, 960, 0, kNone}, {960, 0, 0, kFixed}}},
      {"a soft time without frame waits for the end",
       {{timNormal, 1000}, {timSoft, 0, 900, 0}},
       {{0, 1000, 0, kNone}, {1000, 0, 0, kFixed}}},
      {"an item after the hard time overflows",
       {{timNormal, 1000}, {timNormal, 200}, hard15},
       {{0, 900, 0, kNone}, {1000, 0, 0, kOver}, {900, 0, 0, kFixed}}},
      {"a backtimed item joins the block and carries its gap",
       {{timNormal, 600}, {timBacktimed, 120}, hard15},
       {{0, 600, 0, kNone}, {780, 120, 180, kFixed}, {900, 0, 0, kFixed}}},
      {"backtimed items longer than the time before an early fixed time",
       {{timBacktimed, 600}, {timHard, 0, 300}},
       {{-300, 600, 0, kFixed}, {300, 0, 0, kFixed}}},
      {"items after a fill without a fixed time",
       {{timNormal, 30, 0, 0, true}, {timNormal, 100}, {timNormal, 50}},
       {{0, 30, 0, kNone}, {-1, 0, 0, kOver}, {-1, 0, 0, kOver}}},
      {"items after a fill before a fixed time",
       {{timNormal, 30, 0, 0, true}, {timNormal, 100}, {timHard, 10, 600}, {timNormal, 20}},
       {{0, 600, 0, kNone}, {-1, 0, 0, kOver}, {600, 10, 0, kFixed}, {610, 20, 0, kNone}}},
      {"items past the end of the hour are not marked",
       {{timNormal, 4000}, {timNormal, 100}},
       {{0, 4000, 0, kNone}, {4000, 100, 0, kNone}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TDBTemplate> hour = NewTemplate();
    InUpdate(*hour, [&] {
      for (const TItemSpec& s : c.Items)
        hour->Add(TRef<IInterface>(Random(s.Timing, s.Duration, s.FixSeconds, s.Frame, s.Infinite).Get()));
    });
    // The loop below uses the item index on the expected entries, so a wrong count has to stop the
    // test here.
    ASSERT_EQ(hour->GetCount(), static_cast<int>(c.Expected.size()));
    for (int i = 0; i < hour->GetCount(); ++i) {
      TRef<IDBTemplateItemMetadata> m = hour->GetMetadata(i);
      const TTimelineEntry got{m->GetCalculatedDuration(tidtOffset), m->GetCalculatedDuration(tidtDuration),
                               m->GetCalculatedDuration(tidtUnderrun), m->GetStatusFlags()};
      // The case name comes from the trace above, and the index tells which entry of the case is
      // wrong.
      EXPECT_EQ(Describe(got), Describe(c.Expected[i])) << "item " << i;
    }
  }
}

// The hard time at 900 holds the backtimed item at 780 with the fixed flag. Once it is gone there
// is nothing to count back from, so the item must drop to offset 0 and give up the flag; a
// recalculation that just adds flags would leave it behind.
TEST_F(DBTemplateTest, AnItemThatLeavesItsBlockLosesTheBlocksFlag) {
  TRef<TDBTemplate> hour = NewTemplate();
  InUpdate(*hour, [&] {
    hour->Add(TRef<IInterface>(Random(timBacktimed, 120).Get()));
    hour->Add(TRef<IInterface>(Random(timHard, 0, 900).Get()));
  });
  ASSERT_TRUE(hour->GetMetadata(0)->GetStatusFlags().Contains(tisfFixedStart));
  // Called outside InUpdate, so Delete has to bring the timeline up to date by itself.
  hour->Delete(1);
  EXPECT_EQ(hour->GetMetadata(0)->GetStatusFlags(), kNone);
  EXPECT_EQ(hour->GetMetadata(0)->GetCalculatedDuration(tidtOffset), 0);
}

// ---- changes ----------------------------------------------------------------------------------------

TEST_F(DBTemplateTest, SetTimingReportsItsOwnBitOnlyWhenTheValueChanges) {
  TRef<IDBTemplateItem> item = Random(timNormal, 60);
  // Observing starts after Random has used the setters, so the list begins empty.
  TNotifications seen(Dispatcher(), *item);
  item->SetTiming(timNormal);
  EXPECT_TRUE(seen.Take().empty());
  item->SetTiming(timSoft);
  // The timing has a change bit of its own, 32, so an observer can tell it from other changes; the
  // duration below reports all bits set.
  EXPECT_EQ(seen.Take(), std::vector<std::string>{"CHANGE 32"});
  item->SetDuration(61);
  EXPECT_EQ(seen.Take(), std::vector<std::string>{"CHANGE " + std::to_string(0xFFFFFFFFu)});
}

TEST_F(DBTemplateTest, TheTimelineRunsOncePerOuterUpdateAndReportsOnlyWhatMoved) {
  TRef<TDBTemplate> hour = NewTemplate();
  std::vector<TRef<IDBTemplateItem>> items{Random(timNormal, 600), Random(timNormal, 100), Random(timHard, 0, 900)};
  // The update state is a counter, so the difference gives the number of finished outer updates.
  const int before = hour->GetUpdateState();
  InUpdate(*hour, [&] {
    for (const auto& item : items) hour->Add(TRef<IInterface>(item.Get()));
    hour->SetName("Morning");
    // A move to the same place, inside the update: neither it nor the adds and the rename may
    // count as an update of their own.
    hour->Move(2, 2);
  });
  EXPECT_EQ(hour->GetUpdateState(), before + 1);

  TNotifications seen(Dispatcher(), *hour);
  // A change of the hour that moves nothing on the timeline reports no timeline entry.
  hour->SetDescription("weekdays");
  // Taken straight after the setter, without waiting. The one line must be the change of the list
  // itself; an entry line here would mean that unmoved items are reported.
  EXPECT_EQ(seen.Take(), std::vector<std::string>{"LIST_CHANGE " + std::to_string(0xFFFFFFFFu)});

  // An item's own change reaches the template through its queue; only the entries that moved report.
  items[1]->SetDuration(150);
  // The change is handled later, from the queue, so the test polls for its effect. The music grows
  // from 600 + 100 to 600 + 150, and the gap before 900 shrinks from 200 to 150.
  ASSERT_TRUE(test::WaitFor([&] { return hour->GetMetadata(2)->GetCalculatedDuration(tidtUnderrun) == 150; }));
  const std::vector<std::string> lines = seen.Take();
  // This entry changes in its duration, from 100 to 150, and the one for the hard item in its
  // underrun. Both are reported with the same bits, 64, under the item's object ID.
  const std::string moved1 = "LIST_METADATACHANGE " + std::to_string(items[1]->GetObjectID()) + " 64";
  const std::string moved2 = "LIST_METADATACHANGE " + std::to_string(items[2]->GetObjectID()) + " 64";
  EXPECT_NE(std::find(lines.begin(), lines.end(), moved1), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), moved2), lines.end());
  // The first item stays at offset 0 with 600 seconds, so its ID must not turn up in any line.
  for (const std::string& line : lines)
    EXPECT_EQ(line.find(std::to_string(items[0]->GetObjectID())), std::string::npos) << line;
}

// ---- stored forms -------------------------------------------------------------------------------------

// The document the template administration makes for "New", as this program writes it.
const char* const kNewTemplate =
    R"(<DBTemplate Name="New template">)"
    R"(<DBTemplateItem Class="StartOfHour" ItemTitle="Start of hour" Timing="Hard"/>)"
    R"(<DBTemplateItem Class="RandomFill" Infinite="true"/>)"
    R"(<DBTemplateItem Class="EndOfHour" ItemTitle="End of hour" Timing="Hard" FixTime="01:00:00"/>)"
    R"(</DBTemplate>)";

// Pins the exact text, so attribute order, left-out default values and the form of the time are
// all part of the check.
TEST_F(DBTemplateTest, TheWritersDocumentComesBackByteForByteAndIsWellFormed) {
  TRef<TDBTemplate> made = NewTemplate();
  InUpdate(*made, [&] {
    made->SetName("New template");
    // No field of these items is set by the test; the titles, timings and the fixed time in the
    // expected text are what new items start with.
    made->Add(TRef<IInterface>(test::NewTemplateItem<test::TTestStartOfHourItem>(env.Data()).Get()));
    made->Add(TRef<IInterface>(test::NewTemplateItem<test::TTestRandomFillItem>(env.Data()).Get()));
    made->Add(TRef<IInterface>(test::NewTemplateItem<test::TTestEndOfHourItem>(env.Data()).Get()));
  });
  const std::string text = made->GetXML(false);
  EXPECT_EQ(text, kNewTemplate);
  // Reading and writing again must change nothing, or a template would drift with every save.
  EXPECT_EQ(FromXML(text)->GetXML(false), text);

  test::TempDir folder;
  const std::filesystem::path file = folder / "hour.xml";
  made->SaveToFile(file.string());
  test::TProgramResult lint = test::RunProgram({"xmllint", "--noout", file.string()});
  // Exit code 127 is the usual sign of a command that was not found. It is told apart here from a
  // document that xmllint rejects.
  ASSERT_NE(lint.exitCode, 127) << "xmllint is missing (package libxml2-utils)";
  EXPECT_EQ(lint.exitCode, 0) << lint.err;
  TRef<TDBTemplate> reloaded = NewTemplate();
  reloaded->LoadFromFile(file.string());
  // The file is judged by what it loads to, not by its bytes, so its layout may differ from the
  // compact text.
  EXPECT_EQ(reloaded->GetXML(false), text);
}

// No form in this table makes the load fail; a value that cannot be read falls back to a default
// instead.
TEST_F(DBTemplateTest, ItemElementsReadTheFormsOfEveryWriter) {
  struct TCase {
    const char* Element;
    // The class ID after loading, which can differ from the text: a missing or empty class becomes
    // Random, and the old name CategoryContainer becomes SubPlaylistContainer.
    const char* ClassID;
    TTiming Timing;
    bool Infinite;
    double Duration;
    int Frame;
  };
  // Timing is read without regard to case, and an unknown word gives normal. "1" and "on" switch
  // Infinite on, "off" and "yes" do not. A duration may be seconds (5.000), a clock time (0:03:30
  // is 210 seconds) or a count of 100 nanoseconds (2100000000 is 210 seconds); "long" gives 0. A
  // frame that is not a plain number, such as "1m", gives 0 as a whole, not 1.
  const TCase cases[] = {
      {R"(<DBTemplateItem Duration="5.000" Class="Random" Timing="Soft"/>)", "Random", timSoft, false, 5, 0},
      {R"(<DBTemplateItem Timing="hard" Infinite="1"/>)", "Random", timHard, true, 0, 0},
      {R"(<DBTemplateItem Class="" Timing="Sometimes" Infinite="on"/>)", "Random", timNormal, true, 0, 0},
      {R"(<DBTemplateItem Class="RandomFill" Infinite="off"/>)", "RandomFill", timNormal, false, 0, 0},
      {R"(<DBTemplateItem Class="Random" Infinite="yes"/>)", "Random", timNormal, false, 0, 0},
      {R"(<DBTemplateItem Class="CategoryContainer" Duration="2100000000"/>)", "SubPlaylistContainer", timNormal,
       false, 210, 0},
      {R"(<DBTemplateItem Class="Random" Duration="long" FixTimeFrame="1m"/>)", "Random", timNormal, false, 0, 0},
      {R"(<DBTemplateItem Class="Random" Duration="0:03:30" FixTimeFrame="45"/>)", "Random", timNormal, false, 210,
       45},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Element);
    // The element is loaded inside a template because the template's loader is what picks the
    // class and creates the item.
    TRef<TDBTemplate> hour = FromXML(std::string("<DBTemplate>") + c.Element + "</DBTemplate>");
    ASSERT_EQ(hour->GetCount(), 1);
    TRef<IDBTemplateItem> item = hour->GetItem(0);
    EXPECT_EQ(item->GetObjectClassID(), c.ClassID);
    EXPECT_EQ(item->GetTiming(), c.Timing);
    EXPECT_EQ(item->GetInfinite(), c.Infinite);
    EXPECT_DOUBLE_EQ(item->GetDuration(), c.Duration);
    EXPECT_EQ(item->GetFixTimeFrame(), c.Frame);
  }
}

TEST_F(DBTemplateTest, FixedTimesAreWrittenLocaleFreeAndReadInEveryForm) {
  // Capturing starts before the first load, so that a warning from any of the forms below is seen.
  test::TLogCapture log;
  struct TCase {
    const char* Text;
    double Seconds;
  };
  // Twelve o'clock is the awkward one: 12:15:00 AM is a quarter past midnight, 900 seconds, not
  // 44100. 1:30:00 PM is 13.5 hours, 48600 seconds.
  const TCase cases[] = {{"01:00:00", 3600}, {"1:00:00 AM", 3600}, {"12:15:00 AM", 900},
                         {"1:30:00 PM", 48600}, {"0.15.00", 900}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TRef<TDBTemplate> hour = FromXML(std::string(R"(<DBTemplate><DBTemplateItem Class="Random" Timing="Hard" FixTime=")") +
                                     c.Text + R"("/></DBTemplate>)");
    // The item is hard and alone, so its offset is the fixed time in seconds.
    EXPECT_DOUBLE_EQ(hour->GetMetadata(0)->GetCalculatedDuration(tidtOffset), c.Seconds);
  }
  EXPECT_TRUE(log.Entries().empty());
  TRef<TDBTemplate> hour = FromXML(R"(<DBTemplate><DBTemplateItem Class="Random" FixTime="1:00:00 AM"/></DBTemplate>)");
  // The time was read in twelve-hour form and goes out as hh:mm:ss in 24-hour form, which does not
  // depend on the locale.
  EXPECT_EQ(hour->GetXML(false), R"(<DBTemplate><DBTemplateItem Class="Random" FixTime="01:00:00"/></DBTemplate>)");

  TRef<TDBTemplate> unreadable =
      FromXML(R"(<DBTemplate><DBTemplateItem Class="Random" FixTime="quarter past"/></DBTemplate>)");
  // An unreadable time does not fail the load: the item is kept, with its fixed time at 0.
  EXPECT_EQ(unreadable->GetItem(0)->GetFixTime(), 0);
  const auto entries = log.Entries();
  // The log was empty after the readable forms, so this single entry belongs to the bad text. The
  // size is asserted because the entry is indexed next.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, lcWarning);
  // The message has to quote the text as it stood in the document, so a user can search for it.
  EXPECT_NE(entries[0].second.find("\"quarter past\""), std::string::npos) << entries[0].second;
}

TEST_F(DBTemplateTest, OptionsAndMasksHaveTheirForms) {
  TRef<IDBTemplateItem> item = Random(timNormal, 210);
  item->SetOptions({tioContainerAlways});
  // One character per hour of the week, 7 * 24 = 168, starting with Monday at midnight: here all
  // of Monday is allowed and the other six days are not.
  item->SetHourRestrictions(std::string(24, '1') + std::string(144, '0'));
  TRef<TDBTemplate> hour = NewTemplate();
  hour->Add(TRef<IInterface>(item.Get()));
  const std::string text = hour->GetXML(false);
  // The settings that do not fit an attribute follow as child elements, the options before the
  // hour mask.
  EXPECT_EQ(text, R"(<DBTemplate><DBTemplateItem Class="Random" Duration="210.000">)"
                  R"(<Options><Option Name="ContainerAlways" Value="on"/></Options>)"
                  "<HourRestrictions>" + std::string(24, '1') + std::string(144, '0') +
                      "</HourRestrictions></DBTemplateItem></DBTemplate>");
  EXPECT_EQ(FromXML(text)->GetItem(0)->GetOptions(), TDBTemplateItemOptions{tioContainerAlways});

  // Old versions read only counts of 100 nanoseconds.
  env.instance->SetOptions(Bit(goCompat3x));
  // 210 seconds are 210 * 10,000,000 = 2,100,000,000 units of 100 nanoseconds.
  EXPECT_NE(hour->GetXML(false).find(R"(Duration="2100000000")"), std::string::npos);
  // The reader still gets 210 seconds from the count, so a document written for old versions loses
  // nothing here.
  EXPECT_EQ(FromXML(hour->GetXML(false))->GetItem(0)->GetDuration(), 210);
}

// A "1" allows the hour and an "x" blocks it like a "0". Hours beyond the end of a short mask are
// allowed, so ten zeros block Monday from 0 to 9 and leave 14 hours that day and all 144 others;
// an empty mask allows the whole week.
TEST_F(DBTemplateTest, TheWeekHourMaskAllowsWhatItSays) {
  struct TCase {
    std::string Mask;
    int AllowedMondayHours, AllowedOtherHours;
  };
  const TCase cases[] = {
      {std::string(24, '1') + std::string(144, '0'), 24, 0},
      {std::string(10, '0'), 14, 144},
      {std::string(168, 'x'), 0, 0},
      {"", 24, 144},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mask);
    TRef<TDBTemplate> hour = FromXML(R"(<DBTemplate><DBTemplateItem Class="Random"><HourRestrictions>)" + c.Mask +
                                     "</HourRestrictions></DBTemplateItem></DBTemplate>");
    TWeekHours grid;
    StrToWeekHours(hour->GetItem(0)->GetHourRestrictions(), true, grid);
    int monday = 0, others = 0;
    // Day 0 is Monday. It is counted apart from the rest, so a mask applied to the wrong day
    // changes both sums.
    for (int d = 0; d < 7; ++d)
      for (int h = 0; h < 24; ++h) (d == 0 ? monday : others) += grid[d][h] ? 1 : 0;
    EXPECT_EQ(monday, c.AllowedMondayHours);
    EXPECT_EQ(others, c.AllowedOtherHours);
    if (c.Mask == std::string(10, '0')) {
      // The counts cannot show which hours are blocked. This checks the edge itself: hour 9 is the
      // last one blocked and hour 10 the first one free.
      EXPECT_TRUE(grid[0][10] && !grid[0][9]);
    }
  }
}

TEST_F(DBTemplateTest, TheValueTreeCarriesItemsAndMapsNoClassNames) {
  // An empty template still has its Items array, while an empty name is left out.
  EXPECT_EQ(NewTemplate()->Save(0)->AsJSon(false, false), R"({"Items":[]})");
  TRef<TDBTemplate> hour = FromXML(kNewTemplate);
  // The ID belongs to the stored row and not to the document: it is absent from the tree, and the
  // loaded copy ends up with an empty one.
  hour->SetID("7");
  const std::string tree = hour->Save(0)->AsJSon(false, false);
  // Keys come in alphabetical order here, so FixTime stands before Timing, unlike in the XML.
  // Infinite is a real boolean and not text.
  EXPECT_EQ(tree, R"({"Items":[{"Class":"StartOfHour","ItemTitle":"Start of hour","Timing":"Hard"},)"
                  R"({"Class":"RandomFill","Infinite":true},)"
                  R"({"Class":"EndOfHour","FixTime":"01:00:00","ItemTitle":"End of hour","Timing":"Hard"}],)"
                  R"("Name":"New template"})");
  TRef<TDBTemplate> copy = NewTemplate();
  copy->Load(PersistentFromJSON(tree));
  // Both forms carry the same fields, so a template that came in through the tree writes the very
  // same XML.
  EXPECT_EQ(copy->GetXML(false), kNewTemplate);
  EXPECT_EQ(copy->GetMetadata(2)->GetCalculatedDuration(tidtOffset), 3600);
  EXPECT_EQ(copy->GetID(), "");

  // The XML reader accepts both of these, as Random and as SubPlaylistContainer. The value tree
  // has no such mapping, so here they are errors, and the message repeats the name as given.
  for (const char* cls : {"", "CategoryContainer"}) {
    SCOPED_TRACE(cls);
    EXPECT_EQ(test::ErrorOf([&] {
                copy->Load(PersistentFromJSON(std::string(R"({"Name":"x","Items":[{"Class":")") + cls + "\"}]}"));
              }),
              std::string("Unknown class: ") + cls);
  }
}

// ---- bad input ------------------------------------------------------------------------------------------

TEST_F(DBTemplateTest, AFailedLoadLeavesTheTemplateAsItWas) {
  // The template starts with a name and three items, so any leftover of a half-done load shows in
  // the comparison.
  TRef<TDBTemplate> hour = FromXML(kNewTemplate);
  const std::string before = hour->GetXML(false);
  // The name and the first item are fine, and the failure comes at the second item. A loader that
  // filled the template as it read would by then have changed the name and replaced the items.
  EXPECT_EQ(test::ErrorOf([&] {
              hour->LoadFromXML(CreateXMLDocFromXML(R"(<DBTemplate Name="Broken"><DBTemplateItem Class="Random"/>)"
                                                    R"(<DBTemplateItem Class="Jingle"/></DBTemplate>)")
                                    ->GetDocumentElement());
            }),
            "Unknown class: Jingle");
  EXPECT_EQ(hour->GetXML(false), before);
  // The value tree has its own way in and must keep the same all-or-nothing rule.
  EXPECT_EQ(test::ErrorOf([&] {
              hour->Load(PersistentFromJSON(R"({"Name":"Broken","Items":[{"Class":"Random"},{"Class":"Jingle"}]})"));
            }),
            "Unknown class: Jingle");
  EXPECT_EQ(hour->GetXML(false), before);

  // Broken XML is refused by the XML layer, which says where.
  test::TempDir folder;
  // The item element is never closed, so the parser meets the wrong end tag before any template
  // code sees a document.
  test::WriteFile(folder / "broken.xml", R"(<DBTemplate><DBTemplateItem Class="Random"></DBTemplate>)");
  const std::string error = test::ErrorOf([&] { hour->LoadFromFile((folder / "broken.xml").string()); });
  // The position matters more than the wording, so the test looks for just the word that
  // introduces it.
  EXPECT_NE(error.find("offset"), std::string::npos) << error;
  EXPECT_EQ(hour->GetXML(false), before);
}

}  // namespace
}  // namespace tarvok
