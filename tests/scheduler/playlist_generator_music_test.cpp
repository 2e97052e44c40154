// The generator's music positions over music templates stored in a SQLite library: the block modes
// of one song and whole-block positions, the music fill's passes in block order, block entries with
// their own openers and closers, transition rules, external templates read from M3U files, and the
// used flags of a new hour. A fixed seed; the slot is Monday 2024-03-04 14:00.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "classes/factory.h"
#include "classes/strings.h"
#include "platform/datetime.h"
#include "playlist/m3u_filters.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/db_music_template.h"
#include "scheduler/db_template.h"
#include "scheduler/db_template_library_items.h"
#include "scheduler/db_transition_template.h"
#include "scheduler/playlist_generator.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"
#include "support/run_program.h"

namespace tarvok {
namespace generator_music_test {
namespace {

namespace fs = std::filesystem;

using TMusicInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
using TLines = std::vector<std::string>;
using TItemRef = TRef<IDBTemplateItem>;

// Runs the generator from stored templates to a finished hour and compares the titles with a
// literal list. A test builds a music template and a list of hour items in memory; Store posts
// both over the connection and returns their IDs, and GenerateSinglePlaylist is given those IDs,
// so the templates are saved and loaded again on the way. Database rows are written with the
// sqlite3 program before the connection is opened. The external tests add an M3U file below the
// instance root. A template must be complete before it is stored, since a later change would not
// reach the generator.
const TDateTime kMonday14 = EncodeDate(2024, 3, 4) + EncodeTime(14, 0, 0, 0);
constexpr TDateTime kOneHour = 1.0 / 24;
// The leading "ERROR: " is put there by Titles and is not part of the entry's own title. The
// template name has to match the one set in Music and in External.
const std::string kNoItemsLeft = "ERROR: Music template \"Test music\", block 1, has no items left.";

// Titles, error entries as "ERROR: title".
TLines Titles(const TRef<IPlaylist>& iPlaylist) {
  // An error entry is told from a normal one by its artist "ERROR". Putting that into the string
  // lets one list comparison check the order, the titles and which entries failed.
  TLines titles;
  for (int i = 0; i < iPlaylist->GetCount(); ++i) {
    TRef<IPlaylistItem> item = iPlaylist->GetItem(i);
    titles.push_back((item->GetArtist() == "ERROR" ? "ERROR: " : "") + item->GetTitle());
  }
  return titles;
}

// One block entry: a folder, or with iSpecific an item ID.
struct TEntry {
  // Not explicit, so that a braced string such as {"1"} in a test becomes a folder entry, while
  // {"10", false, "203", ""} sets an opener as well.
  TEntry(std::string iSource, bool iSpecific = false, std::string iOpener = "", std::string iCloser = "")
      : Source(std::move(iSource)), Specific(iSpecific), Opener(std::move(iOpener)), Closer(std::move(iCloser)) {}
  std::string Source;
  bool Specific;
  std::string Opener;
  std::string Closer;
};
TEntry Item(const std::string& iID) { return {iID, true, "", ""}; }

// Folders 1..5 each hold one song of 200 s titled A..E, items 1..5. Items 11..15 are songs M1..M5 in
// no folder (M1 and M3 with a Mood, M5 with "loud"). Folder 10 "Jingles" holds the jingle 101 and
// has the opener 201 and closer 202; item 203 is another opener; folder 11 "Sweepers" holds the
// sweeper 111; folder 12 is empty. Item 301 is the news.
class GeneratorMusicTest : public ::testing::Test {
 protected:
  // The classes must be registered before templates or items are read from the library, and the
  // rows are in place before the last step opens the connection.
  void SetUp() override {
    test::RegisterMusicDBItemClasses(env.Factory());
    IFactory& f = env.Factory();
    f.RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
    f.RegisterClass(IDBMusicTemplate::IID, CreateAdapter<TDBMusicTemplate>(), 0);
    RegisterLibraryDBTemplateItems(f);
    RegisterM3UFilters(f);

    Peer("INSERT INTO folders (idx, parent, name) VALUES (1, NULL, 'A'), (2, NULL, 'B'), (3, NULL, 'C'), "
         "(4, NULL, 'D'), (5, NULL, 'E'), (10, NULL, 'Jingles'), (11, NULL, 'Sweepers'), (12, NULL, 'Empty')");
    // The equal length of 200 s lets the fill tests work out how many songs a gap takes.
    Peer("INSERT INTO items (idx, xmltype, title, artist, type, totalduration) VALUES "
         "(1, 'Silence', 'A', 'Artist A', 'Music', 200), (2, 'Silence', 'B', 'Artist B', 'Music', 200), "
         "(3, 'Silence', 'C', 'Artist C', 'Music', 200), (4, 'Silence', 'D', 'Artist D', 'Music', 200), "
         "(5, 'Silence', 'E', 'Artist E', 'Music', 200), "
         "(11, 'Silence', 'M1', 'One', 'Music', 200), (12, 'Silence', 'M2', 'Two', 'Music', 200), "
         "(13, 'Silence', 'M3', 'Three', 'Music', 200), (14, 'Silence', 'M4', 'Four', 'Music', 200), "
         "(15, 'Silence', 'M5', 'Five', 'Music', 200), "
         "(101, 'Silence', 'Jingle', '', 'Jingle', 10), (111, 'Silence', 'Sweeper', '', 'Jingle', 5), "
         "(201, 'Silence', 'Opener', '', 'Jingle', 5), (202, 'Silence', 'Closer', '', 'Jingle', 5), "
         "(203, 'Silence', 'Entry opener', '', 'Jingle', 5), (301, 'Silence', 'News', 'Desk', 'News', 120)");
    // Songs 11 to 15, the openers, the closer and the news get no folder, so a test reaches them
    // by item ID.
    Peer("INSERT INTO item_folders (item, folder) VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 5), (101, 10), "
         "(111, 11)");
    // 'Loud' and 'loud' differ in case alone: a rule that asks for 'loud' must act before M5 and
    // not before M3.
    Peer("INSERT INTO item_attributes (item, name, value) VALUES (11, 'Mood', 'calm'), (13, 'Mood', 'Loud'), "
         "(15, 'Mood', 'loud')");
    // These are the folder's defaults. A block entry that names its own opener replaces 201 and
    // still gets the closer 202.
    Peer("INSERT INTO folder_config (folder, station, name, value) VALUES (10, NULL, 'Opener', '201'), "
         "(10, NULL, 'Closer', '202')");
    db = MakeRef<test::TOpsConnection>(env.Data(), file.ConnectionString());
    db->SetActiveSync();
  }

  // ASSERT_* leaves the function with a plain return, so Peer has to return void.
  void Peer(const std::string& iSQL) {
    test::TProgramResult r = test::RunProgram({"sqlite3", file.File(), iSQL});
    ASSERT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  }

  // ---- music templates

  TRef<TDBMusicTemplate> Music(TDBMusicBlockMode iMode, const std::vector<TEntry>& iEntries, int iBlock = 1) {
    // The name appears in the generator's messages. Only block iBlock gets a mode and entries; a
    // position that asks for another block finds nothing in it.
    TRef<TDBMusicTemplate> music = MakeRef<TDBMusicTemplate>(env.Data());
    music->SetField("Name", Variant("Test music"));
    SetBlock(music, iBlock, iMode, iEntries);
    return music;
  }
  // Shorthand for plain folder entries: the lines "1" and "2" become two entries with neither
  // opener nor closer.
  TRef<TDBMusicTemplate> Music(TDBMusicBlockMode iMode, const TLines& iFolders) {
    std::vector<TEntry> entries;
    for (const std::string& folder : iFolders) entries.push_back({folder});
    return Music(iMode, entries);
  }
  void SetBlock(const TRef<TDBMusicTemplate>& iMusic, int iBlock, TDBMusicBlockMode iMode,
                const std::vector<TEntry>& iEntries) {
    TRef<IDBMusicBlockConfig> block = iMusic->GetBlockConfig(iBlock);
    // Modes are stored as integers, hence the casts from the enum values here and below.
    block->SetField("Mode", Variant(int64_t(iMode)));
    for (const TEntry& e : iEntries) {
      TRef<TDBMusicBlockConfigItem> entry = MakeRef<TDBMusicBlockConfigItem>(env.Data());
      // A specific entry has to set Mode as well as Item. A folder entry keeps the Mode a new
      // entry starts with and sets Folder.
      if (e.Specific) {
        entry->SetField("Mode", Variant(int64_t(imSpecificItem)));
        entry->SetField("Item", Variant(e.Source));
      } else {
        entry->SetField("Folder", Variant(e.Source));
      }
      entry->SetField("Opener", Variant(e.Opener));
      entry->SetField("Closer", Variant(e.Closer));
      block->Add(TRef<IInterface>(static_cast<IDBMusicBlockConfigItem*>(entry.Get())));
    }
  }
  struct TRule {
    // With a count alone the rule has no attribute condition; a name without a value accepts any
    // value, as {1, "Mood"} shows. The default folder holds just the sweeper, so a placed element
    // shows up as "Sweeper".
    TRule(int iCount, std::string iItem1Name = "", std::string iItem1Value = "", std::string iItem2Name = "",
          std::string iItem2Value = "", std::string iFolder = "11")
        : Count(iCount),
          Item1Name(std::move(iItem1Name)),
          Item1Value(std::move(iItem1Value)),
          Item2Name(std::move(iItem2Name)),
          Item2Value(std::move(iItem2Value)),
          Folder(std::move(iFolder)) {}
    int Count;
    std::string Item1Name, Item1Value, Item2Name, Item2Value;
    std::string Folder;
  };
  // Appends to the list that the template hands out as its TransitionRules field, so the template
  // itself holds the rule. Call it before Generate, which saves the template as it is at that
  // moment.
  void AddRule(const TRef<TDBMusicTemplate>& iMusic, const TRule& iRule) {
    TRef<TDBTransitionRule> rule = MakeRef<TDBTransitionRule>(env.Data());
    rule->SetField("MusicItemCount", Variant(iRule.Count));
    rule->SetField("Item1AttributeName", Variant(iRule.Item1Name));
    rule->SetField("Item1AttributeValue", Variant(iRule.Item1Value));
    rule->SetField("Item2AttributeName", Variant(iRule.Item2Name));
    rule->SetField("Item2AttributeValue", Variant(iRule.Item2Value));
    rule->SetField("Folder", Variant(iRule.Folder));
    Supports<IBaseList>(iMusic->GetField("TransitionRules").AsInterface())
        ->Add(TRef<IInterface>(static_cast<IDBTransitionRule*>(rule.Get())));
  }
  // Returns the ID the library gave the new template, or an empty string if the answer has no _id.
  std::string Store(const TRef<TDBMusicTemplate>& iMusic) {
    return db->ProcessRequest("POST", "/musictemplates/", iMusic->Save(0), nullptr, nullptr)
        ->AsObject()
        ->FindString("_id", "");
  }

  // ---- hour templates

  std::string Store(const std::vector<TItemRef>& iItems) {
    // The order of iItems becomes the order of the positions in the hour, and the expected title
    // lists depend on it.
    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
    hour->SetName("Test hour");
    for (const TItemRef& item : iItems) hour->Add(TRef<IInterface>(item.Get()));
    return db->ProcessRequest("POST", "/hourtemplates/", hour->Save(0), nullptr, nullptr)
        ->AsObject()
        ->FindString("_id", "");
  }
  // The block number is passed on unchecked, so a test can ask for block 0 or 17 and see the
  // generator's own message.
  template <class T>
  TItemRef MusicItem(int iBlock) {
    TRef<T> item = MakeRef<T>(env.Data());
    item->SetField("Block", Variant(iBlock));
    return TItemRef(item.Get());
  }
  TItemRef OneSong(int iBlock = 1) { return MusicItem<TMusicOneSongDBTemplateItem>(iBlock); }
  TItemRef Block(int iBlock = 1) { return MusicItem<TMusicBlockDBTemplateItem>(iBlock); }
  TItemRef MusicFill(int iBlock = 1) { return MusicItem<TMusicFillDBTemplateItem>(iBlock); }
  // iMinute counts from the start of the hour: NewsAt(25) in the 14:00 slot means 14:25. The hard
  // timing gives a fill in front of it a fixed end.
  TItemRef NewsAt(int iMinute) {
    TRef<TSpecificDBTemplateItem> item = MakeRef<TSpecificDBTemplateItem>(env.Data());
    item->SetItem("301");
    item->SetTiming(timHard);
    item->SetFixTime(EncodeTime(0, iMinute, 0, 0));
    return TItemRef(item.Get());
  }

  // The lambda returns the same seed whenever it is called, so a run can be repeated exactly; a
  // test that wants variety has to pass different seeds.
  std::unique_ptr<TDBPlaylistGenerator> Make(uint32_t iSeed = 1) {
    return std::make_unique<TDBPlaylistGenerator>(env.Data(), TRef<IDBConnection>(db.Get()), kMonday14, "",
                                                  [iSeed] { return iSeed; });
  }
  // Works on a generator owned by the caller, so one generator can make several hours. The
  // warnings are dropped: what a test checks has to show up as a playlist entry.
  TRef<IPlaylist> Generate(TDBPlaylistGenerator& ioGenerator, const std::string& iHour, const std::string& iMusic,
                           TDateTime iSlot = kMonday14) {
    TRef<IStrings> warnings;
    return ioGenerator.GenerateSinglePlaylist(iHour, iMusic, iSlot, 3600, warnings);
  }
  // Makes a new generator per call, which keeps the used flags and random state of one case out of
  // the next. A null iMusic is passed on as an empty ID, which stands for an hour without a music
  // template.
  TLines Generate(const std::vector<TItemRef>& iHour, const TRef<TDBMusicTemplate>& iMusic) {
    std::unique_ptr<TDBPlaylistGenerator> generator = Make();
    return Titles(Generate(*generator, Store(iHour), iMusic ? Store(iMusic) : ""));
  }

  // Members are destroyed in reverse order: the connection reference goes first, then the database
  // file, and last the instance with which the connection was made.
  TMusicInstance env;
  test::TMusicDBFile file;
  TRef<test::TOpsConnection> db;
};

// ---- the used flags of a block --------------------------------------------------------------------

TEST(MusicTemplateBlockInfo, UnusedEntriesAreCountedAndDrawnInAscendingOrder) {
  TMusicTemplateBlockInfo info;
  // Entries 1, 3 and 4 are unused. A draw of 0 therefore gives 1, and a draw of 2, the highest
  // below the range of 3, gives 4.
  info.UsedItems = {true, false, true, false, false};
  EXPECT_EQ(info.UsedItemCount(), 2);
  EXPECT_EQ(info.GetNextUnused(), 1);
  uint32_t range = 0;
  // The draw is asked for a number below the unused count and picks among the unused in order.
  EXPECT_EQ(info.GetRandomUnused([&](uint32_t iRange) { range = iRange; return 2u; }), 4);
  EXPECT_EQ(range, 3u);
  EXPECT_EQ(info.GetRandomUnused([](uint32_t) { return 0u; }), 1);
  EXPECT_FALSE(info.IsUsedUp());
  info.UsedItems.assign(5, true);
  EXPECT_TRUE(info.IsUsedUp());
  // The inner catch checks the text and throws again, because EXPECT_THROW looks at the type alone
  // and needs the exception to reach it.
  EXPECT_THROW(
      {
        try {
          info.GetNextUnused();
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "No unused item");
          throw;
        }
      },
      std::exception);
  // With no unused entry there is no number below the count to draw, so the random variant has to
  // throw too, whatever the callback returns.
  EXPECT_THROW(info.GetRandomUnused([](uint32_t) { return 0u; }), std::exception);
  // A block without entries is always used up.
  info.ResetUsedItems();
  // This info was not given a block with entries, so the reset drops the five old flags and
  // creates no new ones.
  EXPECT_TRUE(info.UsedItems.empty());
  EXPECT_TRUE(info.IsUsedUp());
}

// ---- block modes ---------------------------------------------------------------------------------

TEST_F(GeneratorMusicTest, BlockModesDecideWhatEachMusicPositionTakes) {
  // Folders 1 to 3 hold one song apiece, so a title tells which entry was taken.
  const TLines abc = {"1", "2", "3"};
  struct TCase {
    const char* Name;
    TRef<TDBMusicTemplate> Music;
    std::vector<TItemRef> Hour;
    TLines Expected;
  };
  // Exact goes through the entries once and then reports the block as used up, while exact repeat
  // returns to A for the fourth position. A block after one order-random song takes the remaining
  // entries in order, B to E. A block position with nothing left adds no entry, not even an error,
  // whereas a one-song position adds the message; that is why the empty block has two positions
  // and one line.
  const TCase cases[] = {
      {"exact", Music(mbmExact, abc), {OneSong(), OneSong(), OneSong(), OneSong()}, {"A", "B", "C", kNoItemsLeft}},
      {"exact repeat", Music(mbmExactRepeat, abc), {OneSong(), OneSong(), OneSong(), OneSong()}, {"A", "B", "C", "A"}},
      {"block after one song on order-random",
       Music(mbmOrderRandom, {"1", "2", "3", "4", "5"}),
       {OneSong(), Block()},
       {"A", "B", "C", "D", "E"}},
      {"block on random",
       Music(mbmRandom, abc),
       {Block()},
       {"ERROR: Mode \"Random\" and \"Music block\" are not compatible. Use \"Fill with music\" instead."}},
      {"block 17", Music(mbmExact, abc), {OneSong(17), Block(0)}, {"ERROR: Invalid block number: 17",
                                                                  "ERROR: Invalid block number: 0"}},
      {"no music template",
       nullptr,
       {OneSong(), Block(), NewsAt(30)},
       {"ERROR: No music template was specified", "ERROR: No music template was specified", "News"}},
      {"block used up by one-song positions",
       Music(mbmExact, abc),
       {OneSong(), OneSong(), OneSong(), Block(), NewsAt(30)},
       {"A", "B", "C", "News"}},
      {"an empty block", Music(mbmExact, abc), {Block(2), OneSong(2)}, {"ERROR: Music template \"Test music\", block 2, "
                                                                         "has no items left."}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Generate(c.Hour, c.Music), c.Expected) << c.Name;
}

// Flags carried over from the first hour would give C and then the no-items message in the second,
// since an exact block of three does not repeat. Both hours must come from one generator, because
// a new one would start with fresh flags anyway.
TEST_F(GeneratorMusicTest, TheUsedFlagsStartAfreshInTheNextHour) {
  const std::string hour = Store({OneSong(), OneSong()});
  const std::string music = Store(Music(mbmExact, {"1", "2", "3"}));
  std::unique_ptr<TDBPlaylistGenerator> generator = Make();
  EXPECT_EQ(Titles(Generate(*generator, hour, music)), (TLines{"A", "B"}));
  EXPECT_EQ(Titles(Generate(*generator, hour, music, kMonday14 + kOneHour)), (TLines{"A", "B"}));
}

// ---- the music fill ------------------------------------------------------------------------------

TEST_F(GeneratorMusicTest, AFillReadsEachPassInBlockOrderAndLeavesNoSpacers) {
  // The one-song position takes A; the fill has 25 min - 200 s = 1300 s to fill with songs of 200 s:
  // B..E end the first pass, three of the five begin the second.
  const std::string hour = Store({OneSong(), MusicFill(), NewsAt(25)});
  // Six songs cover 1200 of the 1300 s, so a seventh is needed and runs past the mark. With A in
  // front and the news behind, that makes 9 entries.
  const std::string music = Store(Music(mbmOrderRandomRepeat, {"1", "2", "3", "4", "5"}));
  // Gathers the distinct second passes. Three of five songs in block order leave ten possible
  // triples.
  std::set<TLines> secondPasses;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::unique_ptr<TDBPlaylistGenerator> generator = Make(seed * 7919);
    TRef<IPlaylist> playlist = Generate(*generator, hour, music);
    const TLines titles = Titles(playlist);
    ASSERT_EQ(titles.size(), 9u) << ::testing::PrintToString(titles);
    EXPECT_EQ(TLines(titles.begin(), titles.begin() + 5), (TLines{"A", "B", "C", "D", "E"}));
    // Entries 5 to 7 are the second pass. The titles A to E follow the block order, so a sorted
    // range means that the songs kept it.
    const TLines second(titles.begin() + 5, titles.begin() + 8);
    EXPECT_TRUE(std::is_sorted(second.begin(), second.end())) << ::testing::PrintToString(titles);
    // In a sorted range equal titles stand side by side, so this is enough to show that no song
    // comes twice within the pass.
    EXPECT_EQ(std::adjacent_find(second.begin(), second.end()), second.end()) << ::testing::PrintToString(titles);
    EXPECT_EQ(titles[8], "News");
    // An item that supports IAutoRemovePlaylistItem counts as a spacer here, and none may be left
    // in the finished hour.
    for (int i = 0; i < playlist->GetCount(); ++i)
      EXPECT_FALSE(Supports<IAutoRemovePlaylistItem>(playlist->GetItem(i))) << i;
    secondPasses.insert(second);
  }
  // The picks inside a pass are random.
  EXPECT_GT(secondPasses.size(), 1u);
}

// ---- block entries -------------------------------------------------------------------------------

TEST_F(GeneratorMusicTest, EntriesGiveTheirItemsOpenersAndErrorsInTheirPlace) {
  // The entry's own opener 203 stands in for the folder's 201, while its empty closer falls back
  // to the folder's 202. Item 0 and folder 99 do not exist and must not stop the entries after
  // them.
  TRef<TDBMusicTemplate> music = Music(mbmExact, {{"1"}, Item("0"), {"10", false, "203", ""}, {"99"}, Item("12")});
  const TLines titles = Generate({Block(), OneSong()}, music);
  // One entry for A, one for the bad ID, three for the jingle with opener and closer, one for
  // folder 99, one for M2 and one for the one-song position. An ASSERT, because the lines below
  // index into the list.
  ASSERT_EQ(titles.size(), 8u) << ::testing::PrintToString(titles);
  EXPECT_EQ(TLines(titles.begin(), titles.begin() + 5),
            (TLines{"A", "ERROR: Invalid ID: 0", "Entry opener", "Jingle", "Closer"}));
  // A folder that does not exist gives the pick's error in its place.
  EXPECT_TRUE(titles[5].starts_with("ERROR: ")) << titles[5];
  EXPECT_EQ(titles[6], "M2");
  // Every entry, the failed ones too, counts as used.
  EXPECT_EQ(titles[7], kNoItemsLeft);
}

// ---- transition rules ----------------------------------------------------------------------------

TEST_F(GeneratorMusicTest, TransitionRulesPlaceTheirElementsBeforeMusicEntries) {
  const TLines m1to5 = {"11", "12", "13", "14", "15"};
  struct TCase {
    const char* Name;
    TLines Entries;  // item IDs of one music block, in order
    TRule Rule;
    TLines Expected;
  };
  // The count is of music entries in a row. With count 2, M1 and M2 complete the run, the sweeper
  // goes before M3 and the run starts again, so the next one stands before M5. A jingle in the
  // block also restarts it; an error entry leaves it at 2, so the sweeper comes right after the
  // error. With count 1 and "Mood", M1 and M3 have the attribute, which puts sweepers before M2
  // and M4. A rule without a folder places nothing and reports nothing.
  const TCase cases[] = {
      {"count 2", m1to5, {2}, {"M1", "M2", "Sweeper", "M3", "M4", "Sweeper", "M5"}},
      {"a jingle resets the run",
       {"11", "12", "101", "13", "14", "15"},
       {2},
       {"M1", "M2", "Jingle", "M3", "M4", "Sweeper", "M5"}},
      {"an error entry does not",
       {"11", "12", "999", "13", "14", "15"},
       {2},
       {"M1", "M2", "ERROR: Invalid ID: 999", "Sweeper", "M3", "M4", "Sweeper", "M5"}},
      {"any value of the previous entry",
       {"11", "12", "13", "14"},
       {1, "Mood"},
       {"M1", "Sweeper", "M2", "M3", "Sweeper", "M4"}},
      {"the exact value of the next entry, case counting",
       m1to5,
       {1, "", "", "Mood", "loud"},
       {"M1", "M2", "M3", "M4", "Sweeper", "M5"}},
      {"an empty folder", m1to5, {1, "", "", "", "", ""}, {"M1", "M2", "M3", "M4", "M5"}},
  };
  for (const TCase& c : cases) {
    std::vector<TEntry> entries;
    for (const std::string& id : c.Entries) entries.push_back(Item(id));
    // Exact mode keeps the entries in the listed order, so where a sweeper lands depends on the
    // rule alone.
    TRef<TDBMusicTemplate> music = Music(mbmExact, entries);
    AddRule(music, c.Rule);
    EXPECT_EQ(Generate({Block()}, music), c.Expected) << c.Name;
  }
}

// Three songs and a sweeper last 605 s, far less than the 1800 s before the news. The block runs
// out and the fill ends without an error entry.
TEST_F(GeneratorMusicTest, TransitionRulesApplyToAMusicFill) {
  TRef<TDBMusicTemplate> music = Music(mbmExact, {Item("11"), Item("12"), Item("13")});
  AddRule(music, {2});
  EXPECT_EQ(Generate({MusicFill(), NewsAt(30)}, music), (TLines{"M1", "M2", "Sweeper", "M3", "News"}));
}

// ---- external templates --------------------------------------------------------------------------

class GeneratorExternalMusicTest : public GeneratorMusicTest {
 protected:
  // The base goes first: it registers the M3U filters and item classes that reading the file
  // needs.
  void SetUp() override {
    GeneratorMusicTest::SetUp();
    folder = env.root.Path() / "scheduler";
    fs::create_directories(folder);
    // The file is named after the slot's date and hour, which is how the generator finds it. The
    // FIXTIME line leaves X1 and X2 in block 1 and puts Y1 and Y2 in block 2. The temporary stream
    // closes at the end of the statement, so the file is complete before a test reads it.
    std::ofstream(folder / "2024-03-04-14.m3u") << "#Tarvok SILENCE 200 X1\n#Tarvok SILENCE 200 X2\n"
                                                   "#Tarvok FIXTIME 14:30:00\n#Tarvok SILENCE 200 Y1\n"
                                                   "#Tarvok SILENCE 200 Y2\n";
  }
  // No block gets entries here, as they come from the file. iFormat is looked up as a class name,
  // so a wrong one fails in a different way from a missing file.
  TRef<TDBMusicTemplate> External(const std::string& iFormat, const fs::path& iFolder) {
    TRef<TDBMusicTemplate> music = MakeRef<TDBMusicTemplate>(env.Data());
    music->SetField("Name", Variant("Test music"));
    music->SetField("Kind", Variant(int64_t(tkExternal)));
    music->SetField("FileFormat", Variant(iFormat));
    music->SetField("SourceFolder", Variant(iFolder.string()));
    music->SetField("HourSplitMode", Variant(int64_t(smNone)));
    // Without the split at fixed times the FIXTIME line would not start block 2, on which the
    // tests below rely.
    music->SetField("BlockSplitMode", Variant(int64_t(smFixedTime)));
    return music;
  }

  fs::path folder;
};

// Block 2 keeps its place while block 1 is read in between: Y1, later Y2, then the message. The
// last position finds block 1 used up by the whole-block position, so both kinds of position share
// the used flags.
TEST_F(GeneratorExternalMusicTest, BlocksComeFromTheHoursFileInImportOrder) {
  const TLines titles = Generate({OneSong(2), Block(1), OneSong(2), OneSong(2), OneSong(1)}, External("M3U", folder));
  EXPECT_EQ(titles, (TLines{"Y1", "X1", "X2", "Y2", "ERROR: Music template \"Test music\", block 2, has no items left.",
                            kNoItemsLeft}));
}

// X1 and X2 cover 400 of the 1800 s. The fill neither repeats them nor goes on into block 2, and
// the news comes next.
TEST_F(GeneratorExternalMusicTest, AFillTakesTheBlockInImportOrder) {
  EXPECT_EQ(Generate({MusicFill(1), NewsAt(30)}, External("M3U", folder)), (TLines{"X1", "X2", "News"}));
}

// The second position has to report the failed load again; one message for the whole hour would
// not do.
TEST_F(GeneratorExternalMusicTest, AFileOrFormatThatFailsGivesAnErrorEntryAtEachPosition) {
  const TLines missing = Generate({OneSong(1), OneSong(1)}, External("M3U", folder / "nowhere"));
  ASSERT_EQ(missing.size(), 2u);
  // The message contains a path that depends on the instance root, so its start and the file name
  // are checked instead of the whole text.
  for (const std::string& line : missing) {
    EXPECT_TRUE(line.starts_with("ERROR: Error loading ")) << line;
    EXPECT_NE(line.find("2024-03-04-14.m3u"), std::string::npos) << line;
  }
  EXPECT_EQ(Generate({OneSong(1)}, External("XYZ", folder)), (TLines{"ERROR: Unknown class: XYZ"}));
}

}  // namespace
}  // namespace generator_music_test
}  // namespace tarvok
