// The generator's advertising positions over campaigns stored through the library's routes on
// SQLite: which campaigns a break takes, their order and reminders, how a break is wrapped, regions
// that hear different spots, breaks from traffic files, the day's campaigns requested once, and the
// errors that end a position. A fixed seed; the slot is Monday 2024-03-04 14:00.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "classes/factory.h"
#include "classes/strings.h"
#include "platform/datetime.h"
#include "playlist/container_item.h"
#include "playlist/m3u_filters.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/region_container_item.h"
#include "scheduler/advertising_campaign.h"
#include "scheduler/advertising_config.h"
#include "scheduler/advertising_item.h"
#include "scheduler/db_template.h"
#include "scheduler/db_template_library_items.h"
#include "scheduler/playlist_generator.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"
#include "support/run_program.h"

namespace tarvok {
namespace generator_advertising_test {
namespace {

namespace fs = std::filesystem;

using TAdInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
using TLines = std::vector<std::string>;

// Dates count in days with the time as a fraction, so date and time are simply added, and the
// steps below are parts of a day.
const TDateTime kMonday14 = EncodeDate(2024, 3, 4) + EncodeTime(14, 0, 0, 0);
constexpr TDateTime kOneHour = 1.0 / 24;
constexpr TDateTime kOneSecond = 1.0 / 86400;

// One entry as a line: a container as "title[entries]", a region container as "{1:[..] 2:[..]}",
// an error entry as "ERROR: title".
std::string Describe(const TRef<IPlaylistItem>& iItem);
// Calls Describe for each entry, which calls back here for the content of a container, so nested
// containers are written out to any depth.
std::string DescribeList(const TRef<IPlaylist>& iList) {
  std::string text;
  for (int i = 0; i < iList->GetCount(); ++i) text += (i ? "," : "") + Describe(iList->GetItem(i));
  return text;
}
std::string Describe(const TRef<IPlaylistItem>& iItem) {
  // Tested before the plain container, so an item that offers both interfaces is written out by
  // region.
  if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
    std::string text = iItem->GetTitle() + "{";
    // Regions count from 1, and the fixtures configure at most three. A region without content is
    // left out, and each one shown ends with a space, which expected lines must repeat: "{1:[A]
    // }".
    for (int r = 1; r <= 3; ++r)
      if (regions->HasContent(uint8_t(r)))
        text += std::to_string(r) + ":[" + DescribeList(regions->GetContent(uint8_t(r))) + "] ";
    return text + "}";
  }
  if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem))
    return iItem->GetTitle() + "[" + DescribeList(container->GetPlaylist()) + "]";
  // An error entry is told apart by its artist, "ERROR"; its title carries the message.
  return (iItem->GetArtist() == "ERROR" ? "ERROR: " : "") + iItem->GetTitle();
}
TLines Lines(const TRef<IPlaylist>& iList) {
  TLines lines;
  for (int i = 0; i < iList->GetCount(); ++i) lines.push_back(Describe(iList->GetItem(i)));
  return lines;
}

// A campaign of one item, booked for Monday 14:00, block 2, unless told otherwise.
struct TBooking {
  // The ID of a row in the items table, as text. As the first member it lets TBooking{"3"} book
  // item 3 with all defaults.
  std::string Item;
  // Monday is 1, matching kMonday14; the tests use 2 for Tuesday.
  int Weekday = 1;
  int Hour = 14;
  int Block = 2;
  TDBCampaignPosition Position = cpAnywhere;
  int Priority = 0;
  // The ID of the item to play as reminder; empty for none.
  std::string Reminder{};
  // The start of the validity is inclusive and NotAfter is exclusive. Zero leaves that side open.
  TDateTime NotBefore = 0;
  TDateTime NotAfter = 0;
  bool Enabled = true;
  std::vector<int> Regions{};
};

// Spots 1..6 titled A..F (30 s), reminders 11 "R1" and 12 "R2", the block opener 201 and closer 202.
class GeneratorAdvertisingTest : public ::testing::Test {
 protected:
  // The configuration text goes in through the constructor because env is built from it before
  // SetUp runs.
  explicit GeneratorAdvertisingTest(const char* iConfig = "") : env(iConfig) {}

  void SetUp() override {
    test::RegisterMusicDBItemClasses(env.Factory());
    IFactory& f = env.Factory();
    f.RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TAdvertisingDBTemplateItem>(), 0);
    RegisterLibraryDBTemplateItems(f);
    RegisterM3UFilters(f);
    // The items are written by the sqlite3 program, outside the library's own connection, which is
    // opened after this.
    Peer("INSERT INTO items (idx, xmltype, title, artist, type, totalduration) VALUES "
         "(1, 'Silence', 'A', 'Shop A', 'Jingle', 30), (2, 'Silence', 'B', 'Shop B', 'Jingle', 30), "
         "(3, 'Silence', 'C', 'Shop C', 'Jingle', 30), (4, 'Silence', 'D', 'Shop D', 'Jingle', 30), "
         "(5, 'Silence', 'E', 'Shop E', 'Jingle', 30), (6, 'Silence', 'F', 'Shop F', 'Jingle', 30), "
         "(11, 'Silence', 'R1', 'Shop A', 'Jingle', 5), (12, 'Silence', 'R2', 'Shop B', 'Jingle', 5), "
         "(201, 'Silence', 'Opener', '', 'Jingle', 5), (202, 'Silence', 'Closer', '', 'Jingle', 5)");
    db = MakeRef<test::TOpsConnection>(env.Data(), file.ConnectionString());
    db->SetActiveSync();
    // Blocks 1 to 4 exist, so the failure test can use 5 and 0 as undefined blocks. Containers are
    // switched off so that the spots of a break show up as separate entries; tests about
    // containers switch them on.
    config.SetBlockCount(4);
    for (int b = 1; b <= 4; ++b) config.Block(b).AlwaysContainer = false;
    folder = env.root.Path() / "traffic";
    fs::create_directories(folder);
  }

  // Runs SQL in a separate sqlite3 process, which lets a test change rows behind the connection's
  // back. A failed ASSERT returns from this helper only, so the caller goes on with the test
  // already marked as failed.
  void Peer(const std::string& iSQL) {
    test::TProgramResult r = test::RunProgram({"sqlite3", file.File(), iSQL});
    ASSERT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  }

  // Each item's campaigns replaced by its bookings.
  void Book(const std::vector<TBooking>& iBookings) {
    // Bookings are gathered per item first, because the request below replaces the item's whole
    // list: two bookings of one item sent one by one would leave just the second.
    std::map<std::string, TRef<IPersistentArray>> byItem;
    for (const TBooking& b : iBookings) {
      TDBCampaign campaign;
      campaign.Position = b.Position;
      campaign.Priority = b.Priority;
      campaign.Reminder = b.Reminder;
      campaign.NotBefore = b.NotBefore;
      campaign.NotAfter = b.NotAfter;
      campaign.Enabled = b.Enabled;
      campaign.Stations->Add("1");
      // Regions is a set of bits indexed by region number, so region 1 sets bit 1.
      for (int r : b.Regions) campaign.Regions.set(size_t(r));
      campaign.SetEntry(b.Weekday, b.Hour, b.Block, true);
      // The reference points into the map, where a new item starts with a null list; assigning
      // through it stores the new array.
      TRef<IPersistentArray>& list = byItem[b.Item];
      if (!list) list = MakeRef<TPersistentArray>();
      list->Add(TRef<IPersistentStorage>(campaign.Save(false).Get()));
    }
    // Items that are not named keep the campaigns they had. Tests that book several times
    // therefore empty the campaign tables first.
    for (const auto& [item, list] : byItem)
      db->ProcessRequest("PUT", "/items/" + item + "/campaigns", TRef<IPersistentStorage>(list.Get()), nullptr,
                         nullptr);
  }

  // An hour of advertising positions of these blocks, stored; its ID.
  std::string Hour(const std::vector<int>& iBlocks) {
    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
    hour->SetName("Ad hour");
    for (int block : iBlocks) {
      TRef<TAdvertisingDBTemplateItem> item = MakeRef<TAdvertisingDBTemplateItem>(env.Data());
      item->SetBlock(block);
      hour->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(item.Get())));
    }
    // The answer to the POST carries the new template's ID under "_id", and the generator is later
    // given that ID to find the hour.
    return db->ProcessRequest("POST", "/hourtemplates/", hour->Save(0), nullptr, nullptr)
        ->AsObject()
        ->FindString("_id", "");
  }

  // A generator reading the configuration as it stands now.
  std::unique_ptr<TDBPlaylistGenerator> Make(uint32_t iSeed = 1) {
    // The configuration reaches the generator through this stored JSON alone, so changes to config
    // must be made before Make or Break is called.
    db->SetStationConfigValue("AdvertisingConfig", config.Save()->AsJSon(false, false));
    // The seed function returns the same number at each call, which makes the drawn order of spots
    // repeatable.
    return std::make_unique<TDBPlaylistGenerator>(env.Data(), TRef<IDBConnection>(db.Get()), kMonday14, "",
                                                  [iSeed] { return iSeed; });
  }
  TRef<IPlaylist> Generate(TDBPlaylistGenerator& ioGenerator, const std::string& iHour, TDateTime iSlot = kMonday14) {
    TRef<IStrings> warnings;
    // The slot decides the date, weekday and hour that bookings are matched against. 3600 is the
    // length of the hour in seconds. Warnings are dropped, since problems are checked through the
    // entries of the list.
    return ioGenerator.GenerateSinglePlaylist(iHour, "", iSlot, 3600, warnings);
  }
  // The hour of one position of block 2.
  TRef<IPlaylist> Break(uint32_t iSeed = 1) {
    // Each call stores the configuration again and starts a new generator, so campaigns and
    // settings changed since the last call take effect and no campaigns of an earlier run are
    // reused.
    std::unique_ptr<TDBPlaylistGenerator> generator = Make(iSeed);
    return Generate(*generator, Hour({2}));
  }

  // The environment comes first because the connection and the traffic folder are set up from it,
  // and it is destroyed last.
  TAdInstance env;
  test::TMusicDBFile file;
  TRef<test::TOpsConnection> db;
  // The test's working copy, edited directly by the tests.
  TDBAdvertisingConfig config;
  fs::path folder;
};

class GeneratorAdvertisingThreeRegionsTest : public GeneratorAdvertisingTest {
 protected:
  GeneratorAdvertisingThreeRegionsTest() : GeneratorAdvertisingTest("[Regions]\nItem1=North\nItem2=South\nItem3=West\n") {}
};

class GeneratorAdvertisingTwoRegionsTest : public GeneratorAdvertisingTest {
 protected:
  GeneratorAdvertisingTwoRegionsTest() : GeneratorAdvertisingTest("[Regions]\nItem1=North\nItem2=South\n") {}
};

// ---- which campaigns a break takes ---------------------------------------------------------------

TEST_F(GeneratorAdvertisingTest, ABreakTakesTheEnabledCampaignsValidAndBookedAtItsSlot) {
  struct TCase {
    TBooking Booking;
    bool In;
  };
  // Each of these starts as a default booking, which would be taken, and then changes in its
  // block, day, validity or enabled flag alone, so a wrong result points to that one rule.
  TBooking disabled{"2"}, endsAtSlot{"3"}, startsAtSlot{"4"}, block3{"5"}, tuesday{"6"};
  disabled.Enabled = false;
  // Valid for the week that ends exactly at 14:00. The end is exclusive, so the 14:00 break leaves
  // it out.
  endsAtSlot.NotBefore = kMonday14 - 7;
  endsAtSlot.NotAfter = kMonday14;
  // Valid from 14:00 for one second. The start is inclusive and only the slot time counts, so the
  // break takes it although the spot itself lasts 30 seconds.
  startsAtSlot.NotBefore = kMonday14;
  startsAtSlot.NotAfter = kMonday14 + kOneSecond;
  block3.Block = 3;
  tuesday.Weekday = 2;
  const TCase cases[] = {{{"1"}, true},         {disabled, false}, {endsAtSlot, false},
                         {startsAtSlot, true}, {block3, false},   {tuesday, false}};
  std::vector<TBooking> bookings;
  for (const TCase& c : cases) bookings.push_back(c.Booking);
  Book(bookings);
  TLines titles = Lines(Break());
  // Spots of equal position and priority come in a drawn order, so the titles are sorted before
  // they are compared.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (TLines{"A", "D"}));
}

// ---- order ---------------------------------------------------------------------------------------

TEST_F(GeneratorAdvertisingTest, SpotsAreOrderedByPositionThenPriority) {
  struct TCase {
    const char* Name;
    std::vector<TBooking> Bookings;
    TLines Expected;
  };
  auto at = [](const char* iItem, TDBCampaignPosition iPosition, int iPriority) {
    TBooking b{iItem};
    b.Position = iPosition;
    b.Priority = iPriority;
    return b;
  };
  // Position outranks priority, and a lower priority number goes first. In the second case item 4
  // leads with priority 9 because of its position; the three at cpEnd follow as 1, 2, 3, which
  // gives B, C, A.
  const TCase cases[] = {
      {"positions", {at("1", cpEnd, 0), at("2", cpAnywhere, 0), at("3", cpBeginning, 0)}, {"B", "C", "A"}},
      {"priorities", {at("1", cpEnd, 3), at("2", cpEnd, 1), at("3", cpEnd, 2), at("4", cpAnywhere, 9)},
       {"D", "B", "C", "A"}},
  };
  for (const TCase& c : cases) {
    // The second case books item 4 as well, and a campaign left from another case would add a spot
    // to the break.
    Peer("DELETE FROM item_campaigns; DELETE FROM item_campaign_entries; DELETE FROM item_campaign_stations");
    Book(c.Bookings);
    // Within a case no two spots share both position and priority, so nothing is left to the draw
    // and three different seeds must give the same list.
    for (uint32_t seed : {1u, 77u, 4096u}) EXPECT_EQ(Lines(Break(seed)), c.Expected) << c.Name << " seed " << seed;
  }
}

TEST_F(GeneratorAdvertisingTest, RemindersFollowAllSpotsInTheSpotsOrder) {
  TBooking a{"1"}, b{"2"};
  a.Reminder = "11";
  b.Reminder = "12";
  // C has no reminder, so the break has five entries: three spots, then two reminders.
  Book({a, b, TBooking{"3"}});
  std::set<TLines> orders;
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    // The product wraps around in 32 bits, which is well defined for unsigned numbers, and turns
    // the small values 1 to 16 into seeds that lie far apart.
    const TLines lines = Lines(Break(seed * 2654435761u));
    ASSERT_EQ(lines.size(), 5u);
    TLines spots(lines.begin(), lines.begin() + 3), reminders(lines.begin() + 3, lines.end());
    // With C taken out, the order of A and B remains, and the reminders must repeat it: spots B,
    // C, A call for R2, R1.
    std::erase(spots, "C");
    EXPECT_EQ(reminders, (spots == TLines{"A", "B"} ? TLines{"R1", "R2"} : TLines{"R2", "R1"}))
        << ::testing::PrintToString(lines);
    orders.insert(spots);
  }
  // Without both orders among the 16 seeds, a fixed order of reminders could pass the check above
  // unnoticed.
  EXPECT_EQ(orders.size(), 2u) << "both orders of A and B are drawn";
}

TEST_F(GeneratorAdvertisingTest, TwoPositionsOfOneBlockDrawTheirOrdersIndependently) {
  Book({{"1"}, {"2"}, {"3"}, {"4"}});
  // The same block twice in one hour gives two breaks of four spots, so entries 0 to 3 are the
  // first break and 4 to 7 the second.
  const std::string hour = Hour({2, 2});
  bool differ = false;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    std::unique_ptr<TDBPlaylistGenerator> generator = Make(seed * 7919);
    const TLines lines = Lines(Generate(*generator, hour));
    ASSERT_EQ(lines.size(), 8u);
    TLines first(lines.begin(), lines.begin() + 4), second(lines.begin() + 4, lines.end());
    // Two independent draws may agree for a single seed, so it is enough that they differ for one
    // of the eight.
    differ = differ || first != second;
    // Sorting removes the drawn order; what remains must be the same four spots in both breaks,
    // with none lost or doubled.
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, (TLines{"A", "B", "C", "D"}));
  }
  EXPECT_TRUE(differ);
  // One seed gives one hour, whatever the run.
  EXPECT_EQ(Lines(Generate(*Make(5), hour)), Lines(Generate(*Make(5), hour)));
}

// ---- wrapping ------------------------------------------------------------------------------------

TEST_F(GeneratorAdvertisingTest, ABlockWrapsItsBreakAsConfigured) {
  struct TCase {
    const char* Name;
    bool Booked;
    bool AlwaysContainer;
    std::string Name2;  // the block's name
    std::string ContainerTitle;
    bool OpenerCloser;
    TLines Expected;
  };
  // The container's title is ContainerTitle, else the block's name, else "Block " and its number.
  // With nothing booked, opener and closer are left out too: an enforced container stays empty,
  // and without one the position yields no entry.
  const TCase cases[] = {
      {"titled container", true, true, "Noon", "Spots", false, {"Spots[A]"}},
      {"named block", true, true, "Noon", "", false, {"Noon[A]"}},
      {"unnamed block", true, true, "", "", false, {"Block 2[A]"}},
      {"one by one", true, false, "", "", false, {"A"}},
      {"nothing booked, container", false, true, "", "", true, {"Block 2[]"}},
      {"nothing booked", false, false, "", "", true, {}},
      {"opener and closer", true, false, "", "", true, {"Opener", "A", "Closer"}},
      {"opener and closer inside", true, true, "", "", true, {"Block 2[Opener,A,Closer]"}},
  };
  for (const TCase& c : cases) {
    // Cases with nothing booked follow cases that booked item 1, whose campaign would otherwise
    // still be stored.
    Peer("DELETE FROM item_campaigns; DELETE FROM item_campaign_entries; DELETE FROM item_campaign_stations");
    if (c.Booked) Book({{"1"}});
    // The block is shared by all cases, so each pass sets every field it varies, with empty texts
    // to undo the case before.
    TAdBlockInfo& block = config.Block(2);
    block.AlwaysContainer = c.AlwaysContainer;
    block.Name = c.Name2;
    block.ContainerTitle = c.ContainerTitle;
    block.Opener = c.OpenerCloser ? "201" : "";
    block.Closer = c.OpenerCloser ? "202" : "";
    EXPECT_EQ(Lines(Break()), c.Expected) << c.Name;
  }
}

TEST_F(GeneratorAdvertisingTest, TheContainerTakesTheBlocksArtistTypeAndColour) {
  Book({{"1"}, {"2"}});
  TAdBlockInfo& block = config.Block(2);
  block.AlwaysContainer = true;
  block.ContainerArtist = "Traffic";
  block.ContainerItemType = pitNews;
  block.ContainerColor = 0x123456;
  TRef<IPlaylist> hour = Break();
  // Both spots of 30 seconds sit inside the one container, hence a single entry and the duration
  // of 60 below.
  ASSERT_EQ(hour->GetCount(), 1);
  TRef<IPlaylistItem> container = hour->GetItem(0);
  EXPECT_EQ(container->GetArtist(), "Traffic");
  EXPECT_EQ(container->GetItemType(), pitNews);
  EXPECT_EQ(container->GetColor(), TColor(0x123456));
  EXPECT_DOUBLE_EQ(container->GetDuration(), 60);  // known at once, for the hour's timing
}

// ---- regions -------------------------------------------------------------------------------------

TEST_F(GeneratorAdvertisingThreeRegionsTest, RegionsThatHearTheSameSpotsShareOneBreak) {
  // Regions 1 and 3 hear A and C, region 2 hears B and C. The spots differ between regions, so the
  // position becomes a region container.
  TBooking a{"1"}, b{"2"}, c{"3"};
  a.Regions = {1, 3};
  b.Regions = {2};
  c.Regions = {1, 2, 3};
  Book({a, b, c});
  TRef<IPlaylist> hour = Break();
  ASSERT_EQ(hour->GetCount(), 1);
  TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(hour->GetItem(0));
  ASSERT_TRUE(regions) << Describe(hour->GetItem(0));
  EXPECT_EQ(regions->GetTitle(), "Block 2");
  TLines north = Lines(regions->GetContent(1)), south = Lines(regions->GetContent(2));
  // Compared before sorting: region 3 must have the spots of region 1 in the same drawn order, not
  // just the same set.
  EXPECT_EQ(Lines(regions->GetContent(3)), north);
  std::sort(north.begin(), north.end());
  std::sort(south.begin(), south.end());
  EXPECT_EQ(north, (TLines{"A", "C"}));
  EXPECT_EQ(south, (TLines{"B", "C"}));
  // Each region plays its own copy.
  TRef<IPlaylistItem> first1 = regions->GetContent(1)->GetItem(0), first3 = regions->GetContent(3)->GetItem(0);
  EXPECT_NE(first1.Get(), first3.Get());
  // Different pointers alone do not show that the content is separate, so a change in region 1
  // must also stay out of region 3.
  first1->SetTitle("changed");
  EXPECT_NE(first3->GetTitle(), "changed");
  // Each region plays two spots of 30 seconds, so the container lasts 60 and not the sum over the
  // regions.
  EXPECT_DOUBLE_EQ(regions->GetDuration(), 60);
}

TEST_F(GeneratorAdvertisingThreeRegionsTest, RegionsThatAllHearTheSameSpotsGetAPlainBreak) {
  TBooking a{"1"}, b{"2"};
  a.Regions = {1, 2, 3};
  b.Regions = {1, 2, 3, 4};  // a region that is not configured changes nothing
  Book({a, b});
  // Makes the break a single entry, so the test can see that its container is a plain one.
  config.Block(2).AlwaysContainer = true;
  TRef<IPlaylist> hour = Break();
  ASSERT_EQ(hour->GetCount(), 1);
  EXPECT_FALSE(Supports<IRegionContainerPlaylistItem>(hour->GetItem(0)));
  const std::string line = Describe(hour->GetItem(0));
  // Both spots have equal position and priority, so either order is right.
  EXPECT_TRUE(line == "Block 2[A,B]" || line == "Block 2[B,A]") << line;
}

// ---- traffic files -------------------------------------------------------------------------------

TEST_F(GeneratorAdvertisingTest, AnAliasNumberNamesTheTrafficFile) {
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // generator reads it.
  std::ofstream(folder / "ads-7-07-007.m3u") << "#Tarvok SILENCE 30 T1\n#Tarvok SILENCE 30 T2\n";
  TAdBlockImportSource& source = config.ImportSource(1);
  source.FileFormat = "M3U";
  source.SourceFolder = folder.string();
  // %B gives the block's number, and a digit before the B pads it with zeros to that width. With
  // alias 7 for block 2 the name becomes "ads-7-07-007.m3u".
  source.FilenameFormat = "ads-%B-%2B-%3B.m3u";
  // With both splits off, the whole file is the content of the break, so T1 and T2 are both
  // expected.
  source.HourSplitMode = smNone;
  source.BlockSplitMode = smNone;
  config.Block(2).Source = 1;
  config.Block(2).AliasNumber = 7;
  // The opener also goes before a break that comes from a file.
  config.Block(2).Opener = "201";
  EXPECT_EQ(Lines(Break()), (TLines{"Opener", "T1", "T2"}));
}

TEST_F(GeneratorAdvertisingTwoRegionsTest, ARegionalizedSourceFillsEachRegionFromItsFile) {
  std::ofstream(folder / "north-2.m3u") << "#Tarvok SILENCE 30 N1\n#Tarvok SILENCE 30 N2\n";
  std::ofstream(folder / "south-2.m3u") << "#Tarvok SILENCE 30 S1\n";
  TAdBlockImportSource& source = config.ImportSource(2);
  source.FileFormat = "M3U";
  source.SourceFolder = folder.string();
  // %N stands for the region number and %B for the block, so region 2 of block 2 reads "2-2.m3u".
  source.FilenameFormat = "%N-%B.m3u";
  source.Regionalized = true;
  source.HourSplitMode = smNone;
  source.BlockSplitMode = smNone;
  config.Block(2).Source = 2;
  // The region number of the file name: region 1 reads "1-2.m3u".
  fs::rename(folder / "north-2.m3u", folder / "1-2.m3u");
  fs::rename(folder / "south-2.m3u", folder / "2-2.m3u");
  // The two files differ, so the position gives one region container with N1 and N2 for region 1
  // and S1 for region 2.
  EXPECT_EQ(Lines(Break()), (TLines{"Block 2{1:[N1,N2] 2:[S1] }"}));
}

// ---- requests ------------------------------------------------------------------------------------

TEST_F(GeneratorAdvertisingTest, TheCampaignsAreRequestedOncePerDay) {
  Book({{"1"}});
  const std::string hour = Hour({2, 3});
  std::unique_ptr<TDBPlaylistGenerator> generator = Make();
  // Booking, storing the hour and storing the configuration have already sent requests; clearing
  // here leaves those of the generator.
  db->Recorder()->Clear();
  // Block 3 has no bookings and its position adds nothing, but it still needs the day's campaigns,
  // which the first position has already fetched.
  EXPECT_EQ(Lines(Generate(*generator, hour)), (TLines{"A"}));
  // 15:00 of the same day is served from the campaigns already fetched. The call after it moves to
  // the next day and needs a second request.
  Generate(*generator, hour, kMonday14 + kOneHour);
  Generate(*generator, hour, kMonday14 + 24 * kOneHour);
  TLines requests;
  for (const std::string& call : db->Recorder()->Calls())
    if (call.starts_with("GET /campaigns/")) requests.push_back(call);
  // Four positions on the first day and two on the second lead to just one request for each date.
  EXPECT_EQ(requests, (TLines{"GET /campaigns/ date=2024-03-04", "GET /campaigns/ date=2024-03-05"}));
}

// ---- failures ------------------------------------------------------------------------------------

TEST_F(GeneratorAdvertisingTest, ProblemsEndThePositionWithAnErrorEntry) {
  Book({{"1"}, {"3"}});
  // No import source 5 is set up, so the position fails when it looks up its source.
  config.Block(3).Source = 5;
  config.Block(4).Source = 1;  // the default source: a day file that is not there
  config.ImportSource(1).FileFormat = "M3U";
  config.ImportSource(1).SourceFolder = (folder / "nowhere").string();
  config.ImportSource(1).HourSplitMode = smNone;
  config.ImportSource(1).BlockSplitMode = smNone;
  // One position for each problem. Getting all four entries, in order, shows that a failed
  // position does not stop those after it.
  const TLines lines = Lines(Generate(*Make(), Hour({5, 3, 4, 0})));
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "ERROR: Advertising block 5 is not defined");
  EXPECT_EQ(lines[1], "ERROR: Import source 5 does not exist");
  // Just the start is compared, because the rest of the message depends on the temporary folder.
  EXPECT_TRUE(lines[2].starts_with("ERROR: Error loading ")) << lines[2];
  EXPECT_EQ(lines[3], "ERROR: Advertising block 0 is not defined");
}

TEST_F(GeneratorAdvertisingTest, ASpotWhoseItemIsGoneIsAnErrorInItsPlace) {
  TBooking gone{"3"};
  // The end position fixes the missing spot behind A, so the expected order does not depend on the
  // draw.
  gone.Position = cpEnd;
  Book({{"1"}, gone});
  // The row is deleted directly in the table. The campaign that names item 3 remains, and the
  // break finds out when it tries to create the item.
  Peer("DELETE FROM items WHERE idx = 3");
  EXPECT_EQ(Lines(Break()), (TLines{"A", "ERROR: Invalid ID: 3"}));
  // A container cannot hold the error: it stands after the container, the break plays.
  config.Block(2).AlwaysContainer = true;
  EXPECT_EQ(Lines(Break()), (TLines{"Block 2[A]", "ERROR: Invalid ID: 3"}));
}

TEST_F(GeneratorAdvertisingThreeRegionsTest, AGoneSpotInARegionalBreakStandsAfterTheContainer) {
  TBooking a{"1"}, gone{"3"};
  a.Regions = {1};
  // The missing item is booked in both regions yet is reported once. Region 2 has no other spot,
  // so it ends up without content and is absent from the line.
  gone.Regions = {1, 2};
  Book({a, gone});
  Peer("DELETE FROM items WHERE idx = 3");
  EXPECT_EQ(Lines(Break()), (TLines{"Block 2{1:[A] }", "ERROR: Invalid ID: 3"}));
}

TEST_F(GeneratorAdvertisingTest, ACampaignThatFailsToLoadEndsThePositionOnly) {
  Book({{"1"}});
  const std::string hour = Hour({2, 2});
  std::unique_ptr<TDBPlaylistGenerator> generator = Make();
  // The prepared answer has a text where the priority must be a number, so reading the campaign
  // fails. Both positions of the hour ask for the campaigns and each gets its own error entry.
  db->Recorder()->AnswerWith("GET /campaigns/", R"([{"Item": "1", "Priority": "high"}])");
  const TLines failed = Lines(Generate(*generator, hour));
  ASSERT_EQ(failed.size(), 2u);
  for (const std::string& line : failed) EXPECT_TRUE(line.starts_with("ERROR: ")) << line;
  // Nothing of the failed day is kept: the next hour asks again and gets its break.
  db->Recorder()->AnswerWith("GET /campaigns/",
                             R"([{"Item": "2", "Entries": [{"Weekday": 1, "Hour": 15, "Block": 2}]}])");
  // The same generator goes on with the 15:00 slot, which the prepared entry matches with hour 15,
  // so both positions give item 2, titled B.
  EXPECT_EQ(Lines(Generate(*generator, hour, kMonday14 + kOneHour)), (TLines{"B", "B"}));
  db->Recorder()->FailOn("GET /campaigns/", "The database is gone");
  // A new generator is needed here: the one above already holds this day's campaigns and would not
  // send the request that is set to fail.
  EXPECT_EQ(Lines(Generate(*Make(), Hour({2}))), (TLines{"ERROR: The database is gone"}));
}

}  // namespace
}  // namespace generator_advertising_test
}  // namespace tarvok
