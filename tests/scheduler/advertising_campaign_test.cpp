// Advertising campaigns: the booking grid and its edges, the stored object and what a stored object
// of each shape loads as, and whether a campaign counts for a block of an hour.
#include <gtest/gtest.h>

#include <string>

#include "classes/persistent_storage.h"
#include "classes/text_functions.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "scheduler/advertising_campaign.h"

namespace tarvok {
namespace {

TRef<IPersistentObject> Object(const std::string& iJSON) { return PersistentFromJSON(iJSON)->AsObject(); }

TEST(AdvertisingCampaignTest, ANewCampaignSavesExactlyItsAlwaysWrittenMembers) {
  TDBCampaign campaign;
  // The value tree keeps members in name order.
  EXPECT_EQ(campaign.Save(false)->AsJSon(false, false),
            R"({"Description":"","Enabled":true,"Entries":[],"Position":"Anywhere","Priority":0,"Regions":[],)"
            R"("Stations":[]})");
  // The fallback tells a missing member from an empty one: "absent" would come back if Save(true)
  // left out Item.
  EXPECT_EQ(campaign.Save(true)->FindString("Item", "absent"), "");
}

TEST(AdvertisingCampaignTest, BookingsOutsideTheGridAreSkippedOnLoadAndRaiseOnAccess) {
  struct TCase {
    int Weekday, Hour, Block;
  };
  // The grid runs over weekdays 1 to 7, hours 0 to 23 and blocks 1 to 128. Each triple but the
  // last is one step past a single edge, with its other two values valid.
  const TCase outside[] = {{1, 0, 129}, {1, 24, 1}, {0, 0, 1}, {8, 0, 1}, {1, -1, 1}, {1, 0, 0}, {-1, -1, -1}};
  // The first entry is the last cell of the grid and must survive. The others lack a member, are
  // no object, hold the weekday as a string, or hold a number far beyond any integer.
  std::string entries = R"({"Weekday":7,"Hour":23,"Block":128},{"Weekday":1,"Hour":0},"booking",)"
                        R"({"Weekday":"1","Hour":0,"Block":1},{"Weekday":1e300,"Hour":0,"Block":1})";
  for (const TCase& c : outside)
    entries += "," + Format(R"({"Weekday":%d,"Hour":%d,"Block":%d})", c.Weekday, c.Hour, c.Block);
  TDBCampaign campaign;
  campaign.Load(Object(R"({"Entries":[)" + entries + "]}"));
  EXPECT_EQ(campaign.Save(false)->GetValue("Entries")->AsJSon(false, false), R"([{"Block":128,"Hour":23,"Weekday":7}])");
  for (const TCase& c : outside) {
    SCOPED_TRACE(Format("%d %d %d", c.Weekday, c.Hour, c.Block));
    EXPECT_THROW(campaign.GetEntry(c.Weekday, c.Hour, c.Block), ERangeError);
    EXPECT_THROW(campaign.SetEntry(c.Weekday, c.Hour, c.Block, true), ERangeError);
    // Unlike GetEntry and SetEntry, HasEntry answers false outside the grid and does not raise.
    EXPECT_FALSE(campaign.HasEntry(c.Weekday, c.Hour, c.Block));
  }
  EXPECT_TRUE(campaign.GetEntry(7, 23, 128));
  // This cell would be booked if the weekday "1" in the list above had been converted from its
  // string.
  EXPECT_FALSE(campaign.GetEntry(1, 0, 1));
}

TEST(AdvertisingCampaignTest, OnlyWholeRegionNumbersFromOneTo255AreMembers) {
  TDBCampaign campaign;
  // Forcing these values into a byte would add wrong regions: 300 would become 44, -4 would become
  // 252 and 2.5 would become 2. Comparing the whole set shows any such extra member.
  campaign.Load(Object(R"({"Regions":[0, 3, 300, 255, 2.5, -4, "7"]})"));
  TSetOfByte expected;
  expected.set(3).set(255);
  EXPECT_EQ(campaign.Regions, expected);
}

TEST(AdvertisingCampaignTest, DatesLoadOnlyInTheStoredForm) {
  struct TCase {
    const char* Value;  // JSON
    TDateTime Expected;
  };
  const TDateTime afternoon = EncodeDate(2015, 2, 20) + EncodeTime(14, 0, 5, 0);
  // Only a full date and time joined by "T" loads. A missing time or seconds, a zone suffix, a day
  // or hour that doesn't exist, or another kind of value gives 0 without an error, and 0 means no
  // limit.
  const TCase cases[] = {
      {R"("2015-02-20T14:00:05")", afternoon},  {R"("2015-02-20")", 0},
      {R"("2015-02-20 14:00:05")", 0},          {R"("2015-02-20T14:00")", 0},
      {R"("2015-02-20T14:00:05Z")", 0},         {R"("2015-02-30T14:00:00")", 0},
      {R"("2015-02-20T24:00:00")", 0},          {R"("20.02.2015 14:00:05")", 0},
      {R"(42081.5)", 0},                        {R"(null)", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    TDBCampaign campaign;
    // Value is a piece of JSON that brings its own quotes, so numbers and null fit in as well.
    // Both members get it, because they must follow the same rule.
    campaign.Load(Object(std::string(R"({"NotBefore":)") + c.Value + R"(,"NotAfter":)" + c.Value + "}"));
    EXPECT_EQ(campaign.NotBefore, c.Expected);
    EXPECT_EQ(campaign.NotAfter, c.Expected);
  }
}

TEST(AdvertisingCampaignTest, ACampaignCountsFromItsFirstMomentUpToItsEnd) {
  // A Monday, the hour from 07:00, block 2.
  const TDateTime slot = EncodeDate(2026, 12, 14) + EncodeTime(7, 0, 0, 0);
  // A TDateTime counts in days, so this is 1/86400. In the cases below, adding 1.0 / 24 moves the
  // slot by an hour and adding 7 by a week.
  const TDateTime second = EncodeTime(0, 0, 1, 0);
  struct TCase {
    const char* Name;
    TDateTime NotBefore, NotAfter;
    bool Enabled;
    TDateTime Slot;
    int Block;
    bool Counts;
  };
  // The period includes its first moment and excludes its end: NotBefore equal to the slot counts,
  // NotAfter equal to it does not. A block past the grid gives false here and raises nothing.
  const TCase cases[] = {
      {"no limits", 0, 0, true, slot, 2, true},
      {"ends at the slot", 0, slot, true, slot, 2, false},
      {"ends a second later", 0, slot + second, true, slot, 2, true},
      {"begins at the slot", slot, 0, true, slot, 2, true},
      {"begins a second later", slot + second, 0, true, slot, 2, false},
      {"disabled", 0, 0, false, slot, 2, false},
      {"another block", 0, 0, true, slot, 3, false},
      {"the next hour", 0, 0, true, slot + 1.0 / 24, 2, false},
      {"Tuesday", 0, 0, true, slot + 1, 2, false},
      {"the same hour a week later", 0, 0, true, slot + 7, 2, true},
      {"a block past the grid", 0, 0, true, slot, 129, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDBCampaign campaign;
    // Weekday 1 is Monday, so this booking matches the slot's day and hour. It names no date,
    // which is why the same hour a week later counts too.
    campaign.SetEntry(1, 7, 2, true);
    campaign.NotBefore = c.NotBefore;
    campaign.NotAfter = c.NotAfter;
    campaign.Enabled = c.Enabled;
    EXPECT_EQ(campaign.CountsAt(c.Slot, c.Block), c.Counts);
  }
}

TEST(AdvertisingCampaignTest, EverySetMemberIsSavedAndLoadsBackAndBookingsAreOrdered) {
  TDBCampaign campaign;
  campaign.Item = "412";
  campaign.Description = "Spring sale – Frühling";
  campaign.Position = cpEnd;
  campaign.Priority = -3;
  campaign.Reminder = "413";
  campaign.NotBefore = EncodeDate(2015, 2, 20) + EncodeTime(14, 0, 0, 0);
  campaign.NotAfter = EncodeDate(2015, 3, 1);
  campaign.Enabled = false;
  campaign.Stations->Add("2");
  campaign.Stations->Add("1");
  // Set in descending order, yet saved as [1,9]: regions come out by number, whereas the stations
  // keep the order in which they were added.
  campaign.Regions.set(9).set(1);
  // Set out of order: the stored list is by weekday, then hour, then block.
  campaign.SetEntry(2, 0, 1, true);
  campaign.SetEntry(1, 23, 5, true);
  campaign.SetEntry(1, 7, 128, true);
  campaign.SetEntry(1, 7, 3, true);

  TRef<IPersistentObject> saved = campaign.Save(true);
  EXPECT_EQ(saved->AsJSon(false, false),
            R"({"Description":"Spring sale – Frühling","Enabled":false,"Entries":[{"Block":3,"Hour":7,"Weekday":1},)"
            R"({"Block":128,"Hour":7,"Weekday":1},{"Block":5,"Hour":23,"Weekday":1},{"Block":1,"Hour":0,"Weekday":2}],)"
            R"("Item":"412","NotAfter":"2015-03-01T00:00:00","NotBefore":"2015-02-20T14:00:00","Position":"End",)"
            R"("Priority":-3,"Regions":[1,9],"Reminder":"413","Stations":["2","1"]})");
  // Item is written only when Save is called with true.
  EXPECT_FALSE(campaign.Save(false)->FindValue("Item"));

  // Load replaces everything the campaign held.
  TDBCampaign read;
  // The booking, station and region set here are not in the saved object. If Load merged instead
  // of replacing, they would turn up in the comparison below.
  read.SetEntry(5, 5, 5, true);
  read.Stations->Add("7");
  read.Regions.set(200);
  read.Load(saved);
  EXPECT_EQ(read.Save(true)->AsJSon(false, false), saved->AsJSon(false, false));
}

TEST(AdvertisingCampaignTest, MissingAndUnknownMembersTakeTheDefaultsAndWrongKindsChangeNothing) {
  TDBCampaign campaign;
  campaign.Load(Object(R"({"Position":"Middle","Stations":["1",2,"3"],"Unknown":true})"));
  EXPECT_EQ(campaign.Position, cpAnywhere);
  EXPECT_TRUE(campaign.Enabled);
  // The number 2 is no string and is dropped from the list, while "1" and "3" stay.
  EXPECT_EQ(campaign.Stations->GetCount(), 2);
  // The stored names are capitalised, as in "End", so this shows that reading them ignores case.
  campaign.Load(Object(R"({"Position":"beginning"})"));
  EXPECT_EQ(campaign.Position, cpBeginning);

  campaign.Description = "kept";
  // Each object has one member of the wrong kind, or a number too large for a 32-bit integer,
  // whose maximum is 2147483647.
  for (const char* bad : {R"({"Priority":"high"})", R"({"Enabled":1})", R"({"Description":["a"]})",
                          R"({"Priority":3000000000})", R"({"Item":12})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(campaign.Load(Object(bad)), EConvertError);
    // A load that succeeds would reset these two, as most of the objects name neither. Finding
    // both unchanged shows that the error comes before anything is assigned to them.
    EXPECT_EQ(campaign.Description, "kept");
    EXPECT_EQ(campaign.Position, cpBeginning);
  }
}

}  // namespace
}  // namespace tarvok
