// Picks from database folders: folders, items, attributes and restrictions made by the test on
// SQLite behind a connection that records every request; a fixed seed; the log read back for what
// the search examined.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "classes/strings.h"
#include "classes/text_functions.h"
#include "platform/datetime.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/playlist_generator.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using TGeneratorInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;

// Makes the generator's pick functions and caches public, so that a single pick can be tested
// without building an hour. A test writes folders, items and history with the sqlite3 program,
// calls Connect, makes a probe and calls Pick. PickFromFolder then loads the folder into a cache,
// examines its items from the least recently used on and chooses among the best. Tests check the
// returned items, the requests the connection recorded, or the log file. LogOf closes the log
// before reading it, so it comes after the last pick.
class TPickProbe : public TDBPlaylistGenerator {
 public:
  using TDBPlaylistGenerator::TDBPlaylistGenerator;
  using TDBPlaylistGenerator::CalculatePenalty;
  using TDBPlaylistGenerator::DoLoadFolder;
  using TDBPlaylistGenerator::fArtistCache;
  using TDBPlaylistGenerator::fTitleCache;
  using TDBPlaylistGenerator::PickFromFolder;

  // When Ok is false, Item still holds an entry, the one that carries the error text, while Opener
  // and Closer stay empty.
  struct TPick {
    bool Ok = false;
    TRef<IPlaylistItem> Item, Opener, Closer;
  };
  // The defaults leave the filters off: slot 0 skips the date and hour restrictions, an empty
  // attribute vector is passed as a null list, and pitUnknown asks for no particular type.
  TPick Pick(const std::string& iFolder, TDateTime iSlot = 0, const std::vector<std::string>& iAttributes = {},
             TPlaylistItemType iType = pitUnknown, bool iRecursive = false) {
    TPick pick;
    TRef<IStrings> attributes = iAttributes.empty() ? TRef<IStrings>() : NewStrings();
    for (const std::string& line : iAttributes) attributes->Add(line);
    pick.Ok = PickFromFolder(iFolder, iRecursive, iType, attributes, iSlot, pick.Item, pick.Opener, pick.Closer);
    return pick;
  }
  // The place of the item of this ID in the folder's list.
  int IndexIn(const std::string& iFolder, const std::string& iID) {
    // Loads with the same key as a non-recursive Pick and so searches the very list the pick used.
    // The result is -1 if the item is not in it.
    const std::vector<TItemCacheEntry*>& items = DoLoadFolder(iFolder, false)->Items;
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i]->ID == iID) return static_cast<int>(i);
    return -1;
  }
  // Returns the overall penalty first and the track's share of it second.
  std::pair<int32_t, int32_t> Penalty(const TItemCacheEntry& iEntry, TDateTime iSlot) {
    int32_t penalty = 0, track = 0;
    CalculatePenalty(iEntry, iSlot, penalty, track);
    return {penalty, track};
  }
};

const TDateTime kSlot = EncodeDate(2024, 3, 4) + EncodeTime(14, 0, 0, 0);  // a Monday

class GeneratorPickTest : public ::testing::Test {
 protected:
  // The connection is made here but not opened: a test adds its rows first and then calls Connect.
  void SetUp() override {
    test::RegisterMusicDBItemClasses(env.Factory());
    db = MakeRef<test::TOpsConnection>(env.Data(), file.ConnectionString());
  }
  // Clearing the recorder drops the requests made on opening, so a test counts only what comes
  // later.
  void Connect() {
    db->SetActiveSync();
    db->Recorder()->Clear();
  }
  // Uses EXPECT_* because ASSERT_* cannot stand in a function that returns a value.
  std::string Peer(const std::string& iSQL) {
    test::TProgramResult r = test::RunProgram({"sqlite3", file.File(), iSQL});
    EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    return r.out;
  }
  // Folder iFolder (under iParent, 0: top) holding iCount music items numbered from iFirst.
  void AddFolder(int iFolder, const std::string& iName, int iFirst, int iCount, int iParent = 0) {
    // Parent 0 is written as NULL, which makes the folder a top one.
    Peer("INSERT INTO folders (idx, parent, name) VALUES (" + std::to_string(iFolder) + ", " +
         (iParent ? std::to_string(iParent) : "NULL") + ", '" + iName + "')");
    // The recursive query yields its first row before it tests the limit, so without this return a
    // count of 0 would still add one item.
    if (iCount == 0) return;
    const std::string first = std::to_string(iFirst), last = std::to_string(iFirst + iCount - 1);
    // Item IDs form one series across the folders, so callers must pass ranges that do not
    // overlap. AddFolder(2, "Child", 4, 2, 1) makes items 4 and 5, titled "Title 4" and "Title 5";
    // the number in the title leads a test back to the ID.
    Peer("WITH RECURSIVE n(i) AS (SELECT " + first + " UNION ALL SELECT i+1 FROM n WHERE i<" + last +
         ") INSERT INTO items (idx, xmltype, title, artist, type) SELECT i, 'Dummy', 'Title ' || i, 'Artist ' || i, "
         "'Music' FROM n");
    Peer("WITH RECURSIVE n(i) AS (SELECT " + first + " UNION ALL SELECT i+1 FROM n WHERE i<" + last +
         ") INSERT INTO item_folders (item, folder) SELECT i, " + std::to_string(iFolder) + " FROM n");
  }
  // The seed is fixed at 1, so two probes on the same data make the same picks. The tests with
  // playlist history pass kSlot as the reference time.
  std::unique_ptr<TPickProbe> Make(TDateTime iReference = 0, bool iLog = false) {
    return std::make_unique<TPickProbe>(env.Data(), TRef<IDBConnection>(db.Get()), iReference,
                                        iLog ? LogFile() : std::string(), [] { return 1u; });
  }
  std::string LogFile() const { return (env.root.Path() / "MiniSchedulerLog.txt").string(); }
  std::string LogOf(TPickProbe& iGenerator) {
    iGenerator.CloseLog();
    return test::ReadFile(LogFile());
  }
  // The log ends its lines with \r\n and getline takes off just the \n, so the line is cut at the
  // \r. An empty result means that no line starts this way.
  static std::string LineWith(const std::string& iLog, const std::string& iStart) {
    std::istringstream lines(iLog);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with(iStart)) return line.substr(0, line.find('\r'));
    return "";
  }

  TGeneratorInstance env;
  test::TMusicDBFile file;
  TRef<test::TOpsConnection> db;
};

// ---- check count and the final walk ---------------------------------------------------------------

TEST_F(GeneratorPickTest, CheckCountAndWalkFollowTheFolderSize) {
  struct TCase {
    int Items;
    int CheckCount;
    int Examined;
  };
  // The expected check counts fit min(items, 128) / 4 + 1 in whole numbers: 3 gives 1, 127 gives
  // 32, 128 gives 33, and 200 stays at 33. No item was ever used, so nothing has a penalty and the
  // walk ends exactly at the check count.
  const TCase cases[] = {{3, 1, 1}, {127, 32, 32}, {128, 33, 33}, {200, 33, 33}};
  // The item ranges follow one another: the four folders start at items 1, 4, 131 and 259.
  int folder = 1, first = 1;
  for (const TCase& c : cases) {
    AddFolder(folder, "F" + std::to_string(folder), first, c.Items);
    Connect();
    {
      // A new probe per case, since the log of the previous one is closed. Its log goes to the
      // same path.
      std::unique_ptr<TPickProbe> g = Make(0, true);
      TPickProbe::TPick pick = g->Pick(std::to_string(folder));
      ASSERT_TRUE(pick.Ok) << pick.Item->GetTitle();
      const std::string log = LogOf(*g);
      EXPECT_NE(LineWith(log, "Pick random item").find("item count: " + std::to_string(c.Items) +
                                                        ", check count: " + std::to_string(c.CheckCount)),
                std::string::npos)
          << log;
      // minPenaltyListCount equals the check count because the items examined all tie at penalty
      // 0.
      EXPECT_EQ(LineWith(log, "End of search"),
                "End of search, i=" + std::to_string(c.Examined) + ", Count=" + std::to_string(c.Items) +
                    ", minPenalty=0, minPenaltyListCount=" + std::to_string(c.CheckCount));
    }
    ++folder;
    first += c.Items;
  }
}

TEST_F(GeneratorPickTest, ThePickFavoursTheLeastRecentlyUsedCandidatesByHalves) {
  AddFolder(1, "Big", 1, 200);
  Connect();
  std::unique_ptr<TPickProbe> g = Make();
  // Enough picks for a narrow tolerance: at 10000 the standard deviation of a share is at most
  // 0.005, so 0.02 leaves four of them.
  constexpr int kPicks = 10000;
  std::vector<int> counts(200);
  for (int p = 0; p < kPicks; ++p) {
    TPickProbe::TPick pick = g->Pick("1");
    ASSERT_TRUE(pick.Ok);
    // "Title <id>"
    const int index = g->IndexIn("1", pick.Item->GetTitle().substr(6));
    ASSERT_GE(index, 0);
    ++counts[index];
  }
  // 33 candidates: m = 8; candidate k < 8 with 2^-(k+1), candidate 8 with 2^-8, none after.
  for (int k = 0; k < 200; ++k) {
    // The shares add up to 1: candidates 0 to 7 take 1/2, 1/4 and so on down to 1/256, together
    // 255/256, and candidate 8 takes the last 1/256.
    const double expected = k < 8 ? std::ldexp(1.0, -(k + 1)) : k == 8 ? std::ldexp(1.0, -8) : 0.0;
    EXPECT_NEAR(counts[k] / double(kPicks), expected, 0.02) << "candidate " << k;
    // The tolerance alone would let a few stray picks through, so the candidates after 8 are also
    // checked for exactly none.
    if (k > 8) {
      EXPECT_EQ(counts[k], 0) << k;
    }
  }
}

// ---- filters --------------------------------------------------------------------------------------

// One item per folder: the pick succeeds exactly when the item passes the filters.
TEST_F(GeneratorPickTest, AttributeConditionsNegateContainExpandAndIgnoreTheNameCase) {
  // An empty value and a missing attribute are separate cases: the fourth item has a row with an
  // empty value, the fifth has no row. "2024" is there for the %Y condition, which expands to the
  // slot's year.
  const std::vector<std::string> moods = {"calm", "Very calm", "CALM", "", "(missing)", "2024"};
  for (size_t i = 0; i < moods.size(); ++i) {
    AddFolder(int(i) + 1, "Mood " + std::to_string(i), int(i) + 1, 1);
    if (moods[i] != "(missing)")
      Peer("INSERT INTO item_attributes (item, name, value) VALUES (" + std::to_string(i + 1) + ", 'Mood', '" +
           moods[i] + "')");
  }
  Connect();
  struct TCase {
    std::string Condition;
    std::string Accepted;  // per mood, "1" accepted
  };
  // A digit stands for each mood in the order above. Case counts in the value but not in the name:
  // "mood=~calm" takes "calm" and "Very calm" and leaves "CALM". "Mood=" takes the empty and the
  // missing one alike, and "Mood=!" takes the other four. "Mood=~" matches nothing, so its
  // negation "Mood=!~" matches everything.
  const TCase cases[] = {
      {"Mood=calm", "100000"},     {"Mood=!~calm", "001111"}, {"Mood=!", "111001"}, {"Mood=~", "000000"},
      {"Mood=!~", "111111"},       {"mood=~calm", "110000"},  {"Mood=%Y", "000001"}, {"Mood=", "000110"},
      {"MOOD=!CALM", "110111"},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TPickProbe> g = Make();
    std::string accepted;
    for (size_t i = 0; i < moods.size(); ++i)
      accepted += g->Pick(std::to_string(i + 1), kSlot, {c.Condition}).Ok ? "1" : "0";
    EXPECT_EQ(accepted, c.Accepted) << c.Condition;
  }
  // All lines must hold.
  std::unique_ptr<TPickProbe> g = Make();
  // "Very calm" contains the word but does not equal it, so the second line fails; "calm" meets
  // both.
  EXPECT_FALSE(g->Pick("2", kSlot, {"Mood=~calm", "Mood=calm"}).Ok);
  EXPECT_TRUE(g->Pick("1", kSlot, {"Mood=~calm", "Mood=calm"}).Ok);
}

TEST_F(GeneratorPickTest, RestrictionsApplyOnlyToARealSlot) {
  // Item 1 valid until the slot, 2 from the slot, 3 not in the slot's hour (Monday 14:00), 4 a voice track.
  std::string hours(168, '1');
  // The string has one character per hour of the week, 7 * 24 = 168, starting on Monday at
  // midnight, so index 14 is Monday 14:00. A '0' bars the item in that hour.
  hours[14] = '0';
  for (int i = 1; i <= 4; ++i) AddFolder(i, "R" + std::to_string(i), i, 1);
  // Both limits lie exactly on the slot to test the edges: not_after at the slot already bars item
  // 1, while not_before at the slot admits item 2.
  Peer("INSERT INTO item_restrictions (item, station, hours, not_before, not_after) VALUES "
       "(1, 1, NULL, NULL, '2024-03-04 14:00:00.000'), (2, 1, NULL, '2024-03-04 14:00:00.000', NULL), "
       "(3, 1, '" + hours + "', NULL, NULL)");
  Peer("UPDATE items SET type='Voice' WHERE idx=4");
  Connect();
  std::unique_ptr<TPickProbe> g = Make(0, true);
  EXPECT_FALSE(g->Pick("1", kSlot).Ok);
  EXPECT_TRUE(g->Pick("2", kSlot).Ok);
  EXPECT_FALSE(g->Pick("3", kSlot).Ok);
  // One hour later the lookup falls on index 15, which is still '1'.
  EXPECT_TRUE(g->Pick("3", kSlot + 1.0 / 24).Ok);
  EXPECT_FALSE(g->Pick("4", kSlot, {}, pitMusic).Ok);
  EXPECT_TRUE(g->Pick("4", kSlot, {}, pitVoice).Ok);
  // With slot 0 the three restricted items pass, the same ones that depended on the time above.
  for (const char* folder : {"1", "2", "3"}) EXPECT_TRUE(g->Pick(folder, 0).Ok) << folder;
  const std::string log = LogOf(*g);
  EXPECT_NE(log.find("Before/after restrictions are not satisifed\r\n"), std::string::npos);
  EXPECT_NE(log.find("Hour restrictions are not satisifed\r\n"), std::string::npos);
  EXPECT_NE(log.find("Item type does not match: Music vs. Voice Track\r\n"), std::string::npos);
}

// ---- penalties ------------------------------------------------------------------------------------

TEST_F(GeneratorPickTest, PenaltiesFollowTheSeparationSettings) {
  Connect();
  std::unique_ptr<TPickProbe> g = Make();
  const TDateTime hour = 1.0 / 24;
  struct TCase {
    std::string Name;
    TDateTime Slot;
    TDateTime LastUse;
    std::vector<std::pair<std::string, TDateTime>> Artists;  // name, last use
    TDateTime TitleUse;
    int32_t Penalty;
    int32_t Track;
  };
  // The track figures fit 2 * (3 - hours since the last use), not below 0, with halves rounded to
  // the even hour: 2.5 h becomes 2 and gives 2, 3.5 h becomes 4 and gives 0. A use 2 h after the
  // slot counts as -2 hours and gives 2 * 5 = 10. An artist listed twice is charged twice, 1 + 1 =
  // 2.
  const TCase cases[] = {
      {"never used", kSlot, 0, {{"A", 0}}, 0, 0, 0},
      {"never used, slot 0", 0, 0, {{"A", 0}, {"B", 0}}, 0, 0, 0},
      {"artist 1 h before", kSlot, 0, {{"A", kSlot - hour}}, 0, 1, 0},
      {"artist 3 h before", kSlot, 0, {{"A", kSlot - 3 * hour}}, 0, 0, 0},
      {"artist twice", kSlot, 0, {{"A", kSlot - hour}, {"A", kSlot - hour}}, 0, 2, 0},
      {"inserted at the slot", kSlot, kSlot, {}, 0, 6, 6},
      {"title 2 h before", kSlot, 0, {}, kSlot - 2 * hour, 1, 0},
      {"track 2.5 h before rounds to 2", kSlot, kSlot - 2.5 * hour, {}, 0, 2, 2},
      {"track 3.5 h before rounds to 4", kSlot, kSlot - 3.5 * hour, {}, 0, 0, 0},
      {"track after the slot", kSlot, kSlot + 2 * hour, {}, 0, 10, 10},
  };
  for (const TCase& c : cases) {
    // The probe is shared by the cases, so artists and titles of the previous case must go first.
    g->fArtistCache.clear();
    g->fTitleCache.clear();
    TItemCacheEntry entry;
    entry.Title = "T";
    entry.LastUse = c.LastUse;
    auto names = std::make_shared<TArtistNames>();
    for (const auto& [name, time] : c.Artists) {
      names->push_back(name);
      // A time of 0 stands for never used and is left out of the cache instead of being stored as
      // a date.
      if (time != 0) g->fArtistCache[name] = time;
    }
    entry.ArtistGroups = names;
    if (c.TitleUse != 0) g->fTitleCache["T"] = c.TitleUse;
    EXPECT_EQ(g->Penalty(entry, c.Slot), std::make_pair(c.Penalty, c.Track)) << c.Name;
  }
}

TEST_F(GeneratorPickTest, SlotZeroStopsAtTheCheckCountWithManyArtists) {
  AddFolder(1, "Zero", 1, 40);
  // Half of the items get three artists, so the search meets entries with several artist groups.
  // They must not raise a penalty when there is no slot.
  Peer("UPDATE items SET artist='A & B & C' WHERE idx % 2 = 0");
  Connect();
  std::unique_ptr<TPickProbe> g = Make(0, true);
  ASSERT_TRUE(g->Pick("1").Ok);
  const std::string log = LogOf(*g);
  // 40 items give a check count of 40 / 4 + 1 = 11, and the search ends there.
  EXPECT_EQ(LineWith(log, "End of search"), "End of search, i=11, Count=40, minPenalty=0, minPenaltyListCount=11");
  EXPECT_NE(log.find("Check count reached"), std::string::npos);
}

TEST_F(GeneratorPickTest, TheSearchStopsAtTheFirstTrackPenaltyAboveTheBest) {
  // Items 1..8; item 1 used 10 h before the slot, item 2 two hours, the rest one hour before.
  AddFolder(1, "Used", 1, 8);
  // The first two rows put items 1 and 2 ahead of the others in the order of last use, so the
  // search meets them in that sequence.
  std::string rows = "(1, 0, '2024-03-04 04:00:00.000', 0, 1), (1, 0, '2024-03-04 12:00:00.000', 0, 2)";
  for (int i = 3; i <= 8; ++i)
    rows += ", (1, 0, '2024-03-04 13:00:00.000', " + std::to_string(i) + ", " + std::to_string(i) + ")";
  Peer("INSERT INTO playlist (station, subplaylist, slot, pos, item) VALUES " + rows);
  Connect();
  std::unique_ptr<TPickProbe> g = Make(kSlot, true);
  TPickProbe::TPick pick = g->Pick("1", kSlot);
  ASSERT_TRUE(pick.Ok);
  EXPECT_EQ(pick.Item->GetTitle(), "Title 1");
  const std::string log = LogOf(*g);
  // Item 2's track penalty 2 passes the best 0: the search ends there.
  EXPECT_EQ(LineWith(log, "End of search"), "End of search, i=2, Count=8, minPenalty=0, minPenaltyListCount=1");
}

// ---- requests -------------------------------------------------------------------------------------

TEST_F(GeneratorPickTest, FoldersAndAttributesAreLoadedOncePerKey) {
  // Folder 1 with its descendants has 3 + 2 + 1 = 6 items; folder 4 lies outside the tree and must
  // not be asked for.
  AddFolder(1, "Top", 1, 3);
  AddFolder(2, "Child", 4, 2, 1);
  AddFolder(3, "Grandchild", 6, 1, 2);
  AddFolder(4, "Sibling", 7, 1);
  Connect();
  std::unique_ptr<TPickProbe> g = Make();
  // Cleared again because the probe may have made requests when it was created.
  db->Recorder()->Clear();
  // Counts by prefix. The slash after the ID in the folder prefixes keeps folder 1 apart from a
  // folder 10.
  auto count = [&](const std::string& iStart) {
    const std::vector<std::string> calls = db->Recorder()->Calls();
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(iStart); });
  };
  // None of the items has a Mood, so this condition lets them all pass, yet it forces the
  // attributes to be looked up.
  ASSERT_TRUE(g->Pick("1", kSlot, {"Mood=!~x"}, pitUnknown, true).Ok);
  EXPECT_EQ(count("GET /folders/1/items/"), 1);
  EXPECT_EQ(count("GET /folders/2/items/"), 1);
  EXPECT_EQ(count("GET /folders/3/items/"), 1);
  EXPECT_EQ(count("GET /folders/4/items/"), 0);
  EXPECT_EQ(count("GET /folders/1/config/"), 1);
  EXPECT_EQ(g->DoLoadFolder("1", true)->Items.size(), 6u);
  // Six items, check count 2: the search ends after two entries, each asked for once.
  EXPECT_EQ(count("GET /items/"), 2 + 1) << ::testing::PrintToString(db->Recorder()->Calls()) << " and the item made";
  // From here on the same pick must come from the caches alone, without a single folder or item
  // request.
  db->Recorder()->Clear();
  ASSERT_TRUE(g->Pick("1", kSlot, {"Mood=!~x"}, pitUnknown, true).Ok);
  for (const std::string& call : db->Recorder()->Calls()) EXPECT_FALSE(call.starts_with("GET /folders/")) << call;
  EXPECT_EQ(count("GET /items/") , 0) << ::testing::PrintToString(db->Recorder()->Calls());
  // The same folder without its descendants is another key, sharing the item entries.
  ASSERT_TRUE(g->Pick("1").Ok);
  // One request since the last clearing: the list without descendants is loaded on its own,
  // although the recursive one is already there.
  EXPECT_EQ(count("GET /folders/1/items/"), 1);
  EXPECT_EQ(g->DoLoadFolder("1", false)->Items.size(), 3u);
  // The item now lies in two folder entries, the recursive and the plain one of folder 1, which
  // shows that both point to the same item entry.
  EXPECT_EQ(g->DoLoadFolder("1", false)->Items.front()->InFolders.size(), 2u);
}

// ---- the log --------------------------------------------------------------------------------------

TEST_F(GeneratorPickTest, TheLogOfAPickMatchesItsGoldenText) {
  AddFolder(1, "Rock", 1, 3);
  // The one use puts item 2 last in the list, after the two items that were never used.
  Peer("INSERT INTO playlist (station, subplaylist, slot, pos, item) VALUES (1, 0, '2024-03-04 09:00:00.000', 0, 2)");
  Connect();
  std::unique_ptr<TPickProbe> g = Make(kSlot, true);
  ASSERT_TRUE(g->Pick("1", kSlot).Ok);
  // The order of the two never-used items is the shuffle's for seed 1 (computed apart: 1, 3).
  const std::string expected =
      "Loading folder \"Rock\" (1), recursive=False\r\n"
      "\r\n"
      "Items in this folder:\r\n"
      "\r\n"
      "1           Title 1                                   Last use: never\r\n"
      "3           Title 3                                   Last use: never\r\n"
      "2           Title 2                                   Last use: 2024-03-04 09:00:00\r\n"
      "\r\n"
      "Pick random item from folder \"Rock\" (1), item count: 3, check count: 1\r\n"
      "\r\n"
      "1/3: ID 1, artist \"Artist 1\", title \"Title 1\"\r\n"
      "Last use: never\r\n"
      "Track separation is 1088534\r\n"
      "Artist separation for \"ARTIST 1\" is 1088534\r\n"
      "Title separation for \"Title 1\" is 1088534\r\n"
      "Overall penalty is 0\r\n"
      "\r\n"
      "Check count reached\r\n"
      "\r\n"
      "End of search, i=1, Count=3, minPenalty=0, minPenaltyListCount=1\r\n"
      "\r\n"
      "picked: ID 1, artist \"Artist 1\", title \"Title 1\"\r\n"
      "\r\n";
  // Compares the complete file, line ends included, so a change in wording, spacing or order of
  // the log has to be made here as well.
  EXPECT_EQ(LogOf(*g), expected);
}

// ---- bad input ------------------------------------------------------------------------------------

TEST_F(GeneratorPickTest, FailuresBecomeErrorEntriesAndNeverRaise) {
  AddFolder(1, "Empty", 0, 0);
  AddFolder(2, "Music", 1, 2);
  AddFolder(3, "With opener", 3, 1);
  // The opener names an item that does not exist and the closer an ordinary song, so one pick
  // shows both outcomes.
  Peer("INSERT INTO folder_config (folder, station, name, value) VALUES (3, NULL, 'Opener', '999999'), "
       "(3, NULL, 'Closer', '1')");
  Connect();
  // Makes the recorder fail this one request with the given text, which must then arrive as the
  // title of the error entry.
  db->Recorder()->FailOn("GET /folders/77/items/", "Folder not found");
  std::unique_ptr<TPickProbe> g = Make();
  struct TCase {
    std::string Folder;
    TPlaylistItemType Type;
    std::string Message;
  };
  // An empty folder, a folder where the type filter leaves nothing, and a failing request. One
  // probe serves them all, so an error must not upset the picks that follow.
  const TCase cases[] = {
      {"1", pitUnknown, "Folder \"Empty\" (1) is empty."},
      {"2", pitJingle, "Did not find any item that matches all filters."},
      {"77", pitUnknown, "Folder not found"},
  };
  for (const TCase& c : cases) {
    // Declared outside the macro so that the result can still be read after EXPECT_NO_THROW.
    TPickProbe::TPick pick;
    EXPECT_NO_THROW(pick = g->Pick(c.Folder, kSlot, {}, c.Type)) << c.Folder;
    EXPECT_FALSE(pick.Ok) << c.Folder;
    ASSERT_TRUE(pick.Item) << c.Folder;
    EXPECT_EQ(pick.Item->GetArtist(), "ERROR");
    EXPECT_EQ(pick.Item->GetTitle(), c.Message);
    EXPECT_FALSE(pick.Opener || pick.Closer);
  }
  // The unresolved opener is an error entry on every pick; opener and closer are fresh copies.
  TPickProbe::TPick first = g->Pick("3", kSlot);
  TPickProbe::TPick second = g->Pick("3", kSlot);
  ASSERT_TRUE(first.Ok && second.Ok);
  for (const TPickProbe::TPick* pick : {&first, &second}) {
    // A missing opener does not make the pick fail: Ok stays true and an error entry takes the
    // opener's place.
    ASSERT_TRUE(pick->Opener && pick->Closer);
    EXPECT_EQ(pick->Opener->GetTitle(), "Invalid ID: 999999");
    EXPECT_EQ(pick->Closer->GetTitle(), "Title 1");
    EXPECT_EQ(pick->Item->GetTitle(), "Title 3");
  }
  // Separate objects for the two picks, so a change to one playlist's item cannot show up in
  // another.
  EXPECT_NE(first.Opener.Get(), second.Opener.Get());
  EXPECT_NE(first.Item.Get(), second.Item.Get());
}

// A load that fails part-way keeps nothing: no folder entry, and no item entry that points at it.
TEST_F(GeneratorPickTest, AFolderLoadThatFailsPartWayLeavesNoTrace) {
  AddFolder(1, "Top", 1, 2);
  AddFolder(2, "Child", 3, 1, 1);
  Connect();
  // The failure hits the child folder, so the recursive load breaks off after it has begun with
  // folder 1.
  db->Recorder()->FailOn("GET /folders/2/items/", "server gone");
  std::unique_ptr<TPickProbe> g = Make();
  TPickProbe::TPick pick = g->Pick("1", kSlot, {}, pitUnknown, true);
  EXPECT_FALSE(pick.Ok);
  EXPECT_EQ(pick.Item->GetTitle(), "server gone");
  ASSERT_TRUE(g->Pick("1", kSlot).Ok);
  // Each item may point only to the plain entry of folder 1. A pointer left over from the failed
  // recursive load would make InFolders longer.
  for (const TItemCacheEntry* item : g->DoLoadFolder("1", false)->Items)
    EXPECT_EQ(item->InFolders, std::vector<TFolderCacheEntry*>{g->DoLoadFolder("1", false)}) << item->ID;
  // Lifts the failure. The recursive pick now has to load again and finds 2 + 1 = 3 items, so the
  // failed attempt was not kept under its key.
  db->Recorder()->FailOn("GET /folders/2/items/", "");
  ASSERT_TRUE(g->Pick("1", kSlot, {}, pitUnknown, true).Ok);
  EXPECT_EQ(g->DoLoadFolder("1", true)->Items.size(), 3u);
}

}  // namespace
}  // namespace tarvok
