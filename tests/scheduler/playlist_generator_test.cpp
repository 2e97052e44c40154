// The playlist generator as it is made and before it builds an hour, against a library of schema 22
// behind a connection that records every request: what it loads and in which order, separation
// settings, artist groups and names, last uses cross-checked by SQL (on SQLite and PostgreSQL),
// cached items and error entries, its random draws and its log file against a golden text.
#include "scheduler/playlist_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "classes/strings.h"
#include "classes/text_functions.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "playlist/playlist_test_instance.h"
#include "services/bug_report.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

using TGeneratorInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
using TNames = std::vector<std::string>;

// The generator with its internal operations and state open to the tests.
class TGeneratorProbe : public TDBPlaylistGenerator {
 public:
  using TDBPlaylistGenerator::TDBPlaylistGenerator;
  using TDBPlaylistGenerator::CreateErrorItem;
  using TDBPlaylistGenerator::ExpandArtistGroups;
  using TDBPlaylistGenerator::fArtistCache;
  using TDBPlaylistGenerator::fArtistGroups;
  using TDBPlaylistGenerator::fTitleCache;
  using TDBPlaylistGenerator::GetPlaylistItem;
  using TDBPlaylistGenerator::Log;
  using TDBPlaylistGenerator::LogDateText;
  using TDBPlaylistGenerator::LogHourStart;
  using TDBPlaylistGenerator::LogTemplatePosition;
  using TDBPlaylistGenerator::Random;
  using TDBPlaylistGenerator::Reseed;
  using TDBPlaylistGenerator::SplitArtist;
  using TDBPlaylistGenerator::TryGetPlaylistItem;

  // Runs the same two steps that turn an artist text into the names the caches are keyed by: cut
  // at the separators, then replace each name by its group. "Delta & Gamma" with Gamma grouped
  // with Alpha gives DELTA, ALPHA, GAMMA.
  TNames Expand(const std::string& iArtist) { return ExpandArtistGroups(SplitArtist(iArtist)); }
};

enum class TGeneratorDialect { SQLite, PostgreSQL };

// A library with three stations and one storage; the connection is made by each test.
class GeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(TGeneratorDialect::SQLite); }

  // Sets exactly one of file and server; Peer and the last-use test look at file to tell which
  // dialect is in use. The connection is made here but not opened, so a test can put rows into the
  // library first and then call Connect.
  void Open(TGeneratorDialect iDialect) {
    test::RegisterMusicDBItemClasses(env.Factory());
    if (iDialect == TGeneratorDialect::PostgreSQL) {
      server = std::make_unique<test::TMusicDBOnServer>("generator");
      ASSERT_TRUE(server->Ready()) << server->Error();
    } else {
      file = std::make_unique<test::TMusicDBFile>();
    }
    // These two rows join the station the new library already has, whose id the tests use as 1.
    Peer("INSERT INTO stations (name) VALUES ('Second'), ('Third')");
    db = MakeRef<test::TOpsConnection>(env.Data(), file ? file->ConnectionString() : server->ConnectionString());
  }
  // Clears the recorder after connecting, so that requests made by the connecting itself do not
  // count and the indexes used by the tests start at the generator's first request.
  void Connect() {
    db->SetActiveSync();
    db->Recorder()->Clear();
  }
  // Runs SQL through the database's own command line program, past the connection under test, so
  // nothing done here shows up in the recorder. A failing statement marks the test as failed but
  // does not stop it, and what was printed is still returned.
  std::string Peer(const std::string& iSQL) {
    test::TProgramResult r = file ? test::RunProgram({"sqlite3", file->File(), iSQL}) : server->Psql(iSQL);
    EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    return r.out;
  }
  // Dummy items of the library, by id, title and artist.
  void AddItems(const std::vector<std::tuple<int, std::string, std::string>>& iItems) {
    // Title and artist go into the statement as they are, so they must not contain an apostrophe.
    for (const auto& [id, title, artist] : iItems)
      Peer("INSERT INTO items (idx, xmltype, title, artist, type) VALUES (" + std::to_string(id) + ", 'Dummy', '" +
           title + "', '" + artist + "', 'Music')");
  }
  // The default seed source gives 1 each time, so the draws repeat from run to run. The caller
  // owns the generator and decides when it ends, which matters for the log: the file gets its text
  // only when the generator is destroyed.
  std::unique_ptr<TGeneratorProbe> Make(TDateTime iReference = 0, const std::string& iLog = "",
                                        TDBPlaylistGenerator::TSeedSource iSeed = [] { return 1u; }) {
    return std::make_unique<TGeneratorProbe>(env.Data(), TRef<IDBConnection>(db.Get()), iReference, iLog, iSeed);
  }
  std::string LogFile() const { return (env.root.Path() / "MiniSchedulerLog.txt").string(); }

  // The order of these members counts: they are destroyed from last to first, so the connection
  // goes before the database it talks to, and env, whose data the connection was made with, goes
  // last.
  TGeneratorInstance env;
  std::unique_ptr<test::TMusicDBFile> file;
  std::unique_ptr<test::TMusicDBOnServer> server;
  TRef<test::TOpsConnection> db;
};

// ---- construction --------------------------------------------------------------------------------

TEST_F(GeneratorTest, LoadsInOrderAndSendsAnEmptyReferenceForSlotZero) {
  Connect();
  // The generator is dropped at once, so the recorded calls are those of its construction and not
  // of any later lookup.
  Make(0);
  const std::vector<std::string> calls = db->Recorder()->Calls();
  // Folders, six database-wide settings, the station's advertising configuration, sub-playlists,
  // artist groups, then the last uses.
  ASSERT_EQ(calls.size(), 12u) << ::testing::PrintToString(calls);
  EXPECT_TRUE(calls[0].starts_with("GET /folders/")) << calls[0];
  for (int i = 1; i <= 6; ++i) EXPECT_TRUE(calls[i].starts_with("GET /config/")) << calls[i];
  EXPECT_NE(calls[7].find("AdvertisingConfig"), std::string::npos) << calls[7];
  EXPECT_TRUE(calls[8].starts_with("GET /subplaylists/")) << calls[8];
  EXPECT_EQ(calls[9], "GET /artistgroups/");
  EXPECT_EQ(calls[10], "GET /artists/ get=lastuse reference=");
  EXPECT_EQ(calls[11], "GET /titles/ get=lastuse reference=");

  // Starts counting afresh, so index 11 below is again the twelfth request. It exists only if the
  // second generator loads everything anew and takes over nothing from the first.
  db->Recorder()->Clear();
  Make(EncodeDate(2015, 2, 20) + EncodeTime(14, 0, 0, 0));
  // The reference is sent as ISO text with a T, without milliseconds or a time zone.
  EXPECT_EQ(db->Recorder()->Calls()[11], "GET /titles/ get=lastuse reference=2015-02-20T14:00:00");
}

TEST_F(GeneratorTest, SeparationSettingsComeFromTheDatabaseConfiguration) {
  struct TCase {
    std::vector<std::pair<std::string, std::string>> Values;
    std::vector<int32_t> Expected;  // artist, penalty, title, penalty, track, penalty
  };
  // An absent key gives the default, and so does a value that is no whole number: "x", the empty
  // text and "1.5" leave title separation at 3, artist penalty at 1 and track separation at 3. The
  // last case also shows that each key is read on its own, as its two good values still take
  // effect.
  const TCase cases[] = {
      {{}, {2, 1, 3, 1, 3, 2}},
      {{{"TitleSeparation", "x"}}, {2, 1, 3, 1, 3, 2}},
      {{{"TitleSeparation", "7"}}, {2, 1, 7, 1, 3, 2}},
      {{{"ArtistSeparation", "5"}, {"ArtistSeparationPenalty", ""}, {"TrackSeparationPenalty", "4"},
        {"TrackSeparation", "1.5"}},
       {5, 1, 3, 1, 3, 4}},
  };
  Connect();
  // A station's own value of the key is not the setting.
  Peer("INSERT INTO station_config (station, name, value) VALUES (1, 'TitleSeparation', '9')");
  for (const TCase& c : cases) {
    // Clears only the database-wide table. The station's row with 9 stays for all cases, so a
    // generator that preferred it would show 9 in the third place every time.
    Peer("DELETE FROM config WHERE name LIKE '%Separation%'");
    for (const auto& [key, value] : c.Values)
      Peer("INSERT INTO config (name, value) VALUES ('" + key + "', '" + value + "')");
    // The settings are requested during construction, so each case needs a new generator to see
    // its rows.
    std::unique_ptr<TGeneratorProbe> g = Make();
    // The outer parentheses keep the preprocessor from cutting the braced list into several macro
    // arguments at its commas.
    EXPECT_EQ((std::vector<int32_t>{g->ArtistSeparation(), g->ArtistSeparationPenalty(), g->TitleSeparation(),
                                    g->TitleSeparationPenalty(), g->TrackSeparation(), g->TrackSeparationPenalty()}),
              c.Expected)
        << ::testing::PrintToString(c.Values);
  }
}

// ---- artists -------------------------------------------------------------------------------------

TEST_F(GeneratorTest, ArtistGroupsShareOneListAndWarnOnceForANameInTwoGroups) {
  // 'alpha' differs from 'Alpha' only in case, so after upper-casing the same name stands in group
  // 0 and in group 1.
  Peer("INSERT INTO artistgroups (idx, artist) VALUES (0, 'Alpha'), (0, 'Beta'), (1, 'alpha'), (1, 'Gamma')");
  Connect();
  {
    std::unique_ptr<TGeneratorProbe> g = Make(0, LogFile());
    // The second group is appended to the list Alpha already has: ALPHA, BETA and then ALPHA,
    // GAMMA. The repeated name is kept. Beta holds the same list, not a copy, and so gains Gamma
    // as well.
    EXPECT_EQ(g->Expand("Alpha"), (TNames{"ALPHA", "BETA", "ALPHA", "GAMMA"}));
    EXPECT_EQ(g->Expand("beta"), (TNames{"ALPHA", "BETA", "ALPHA", "GAMMA"}));
    EXPECT_EQ(g->fArtistGroups.at("ALPHA").get(), g->fArtistGroups.at("BETA").get());
    // Gamma had no earlier group and keeps the plain list of group 1. The relation is therefore
    // one-sided: Beta expands to Gamma, but Gamma does not expand to Beta.
    EXPECT_EQ(g->Expand("Gamma"), (TNames{"ALPHA", "GAMMA"}));
    // A name without a group stands for itself, and the result keeps the order in which the names
    // were split.
    EXPECT_EQ(g->Expand("Delta & Gamma"), (TNames{"DELTA", "ALPHA", "GAMMA"}));
  }
  // Read after the block has ended the generator. The warning belongs to loading the groups, so
  // the four expansions above add no further lines.
  EXPECT_EQ(test::ReadFile(LogFile()), "Warning: Artist ALPHA appears in multiple artist groups\r\n");
}

TEST_F(GeneratorTest, AGroupThatIsNoListOfNamesIsSkippedWithALogLine) {
  Connect();
  // The answer replaces what the library would send, as its rows could not give such shapes: a
  // group with a number in it, a bare number, a good group and a group with an empty name.
  db->Recorder()->AnswerWith("GET /artistgroups/", R"([["Alpha", 3], 5, ["Beta", "Gamma"], ["", "Delta"]])");
  {
    std::unique_ptr<TGeneratorProbe> g = Make(0, LogFile());
    // One member that is no text discards the whole group, so Alpha is left standing for itself.
    EXPECT_EQ(g->Expand("Alpha"), (TNames{"ALPHA"}));
    EXPECT_EQ(g->Expand("Gamma"), (TNames{"BETA", "GAMMA"}));
    // An empty name joins no group: an item without artist has no artists.
    EXPECT_EQ(g->Expand(""), TNames{});
    // The empty name is left out of the list as well. Otherwise a use of Delta would also count
    // for every item without an artist.
    EXPECT_EQ(g->Expand("Delta"), (TNames{"DELTA"}));
  }
  // The log counts groups from 1: the entries at positions 0 and 1 of the answer are reported as 1
  // and 2.
  EXPECT_EQ(test::ReadFile(LogFile()),
            "Warning: Artist group 1 is not a list of artist names and is ignored\r\n"
            "Warning: Artist group 2 is not a list of artist names and is ignored\r\n");
}

TEST_F(GeneratorTest, SplitArtistCutsAtEverySeparatorAndUpperCasesASCIIOnly) {
  Connect();
  std::unique_ptr<TGeneratorProbe> g = Make();
  // Separators are found in either case, as "FEAT." and "AND" show. Letters outside ASCII keep
  // their bytes, so "Ändi" and "ändi" end up as two different names, ÄNDI and äNDI. A separator at
  // the very start leaves an empty first name.
  const std::pair<std::string, TNames> cases[] = {
      {"Alpha feat. Beta & Gamma", {"ALPHA", "BETA", "GAMMA"}},
      {"Alpha and the Band", {"ALPHA", "THE BAND"}},
      {"Alpha; Beta/Gamma", {"ALPHA", "BETA", "GAMMA"}},
      {"Alpha FEAT. Beta AND Gamma", {"ALPHA", "BETA", "GAMMA"}},
      {"Alpha/Beta", {"ALPHA", "BETA"}},
      {"Alphaand Beta&Gamma", {"ALPHAAND BETA&GAMMA"}},  // the words need blanks around them
      {"Ändi und Öl", {"ÄNDI UND ÖL"}},
      {"ändi", {"äNDI"}},
      {"/Alpha", {"", "ALPHA"}},
  };
  for (const auto& [artist, names] : cases) EXPECT_EQ(g->SplitArtist(artist), names) << artist;
  // Splitting may return empty names, but expansion drops them, so they never reach the result:
  // "/Alpha" splits into two names and expands to one.
  EXPECT_EQ(g->Expand(""), TNames{});
  EXPECT_EQ(g->Expand("/Alpha"), (TNames{"ALPHA"}));
}

// ---- last uses -----------------------------------------------------------------------------------

class GeneratorLastUseTest : public GeneratorTest, public ::testing::WithParamInterface<TGeneratorDialect> {
 protected:
  // Replaces the SQLite default of the base class, so the same test body runs once per dialect.
  void SetUp() override { Open(GetParam()); }
};

// The lambda names each run after its dialect in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Dialects, GeneratorLastUseTest,
                         ::testing::Values(TGeneratorDialect::SQLite, TGeneratorDialect::PostgreSQL),
                         [](const auto& iInfo) { return iInfo.param == TGeneratorDialect::SQLite ? "SQLite" : "PostgreSQL"; });

// The caches hold, per name, the latest slot before the reference of the station's playlists, as
// SQL groups the playlist rows; artists split and expanded, titles as stored.
TEST_P(GeneratorLastUseTest, CachesEqualTheStationsHistoryBeforeTheReference) {
  // Chosen to overlap: Beta occurs alone and inside a split text, Gamma likewise, and the titles
  // "One" and "one" differ only in case. "Never" is played only by another station.
  AddItems({{1, "One", "Alpha feat. Beta"},
            {2, "Two", "Beta"},
            {3, "one", "Gamma"},
            {4, "Four", "Delta"},
            {5, "Five", "Epsilon & Gamma"},
            {6, "Never", "Zeta"}});
  // No item is by Eta, so any last use it gets can come only from Delta through the group.
  Peer("INSERT INTO artistgroups (idx, artist) VALUES (0, 'Delta'), (0, 'Eta')");
  // Slots as the program stores them: SQLite's text with milliseconds.
  const std::string ms = file ? ".000" : "";
  std::string rows;
  // Each row has a task. Sub-playlist 1 holds Beta's latest use, March 3 at 9:00. Item 4 is played
  // at 12:00 and again at 14:00, exactly the reference, which must not count. Item 2 on March 5
  // lies after it. Item 5 at station 2 must not hide its older use at station 1 on February 1.
  for (const auto& [station, subplaylist, slot, item] : std::vector<std::tuple<int, int, std::string, int>>{
           {1, 0, "2024-03-01 10:00:00", 1}, {1, 0, "2024-03-02 08:00:00", 2}, {1, 1, "2024-03-03 09:00:00", 1},
           {1, 0, "2024-03-04 13:00:00", 3}, {1, 0, "2024-03-04 14:00:00", 4}, {1, 0, "2024-03-04 12:00:00", 4},
           {1, 0, "2024-03-05 10:00:00", 2}, {2, 0, "2024-03-04 12:00:00", 5}, {1, 0, "2024-02-01 10:00:00", 5},
           {3, 0, "2024-03-04 11:00:00", 6}})
    rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(station) + ", " +
            std::to_string(subplaylist) + ", '" + slot + ms + "', 0, " + std::to_string(item) + ")";
  Peer("INSERT INTO playlist (station, subplaylist, slot, pos, item) VALUES " + rows);
  Connect();
  const TDateTime reference = EncodeDate(2024, 3, 4) + EncodeTime(14, 0, 0, 0);
  std::unique_ptr<TGeneratorProbe> g = Make(reference);

  // Works out the expected times with a grouped query, independently of the generator's own
  // request. SQLite compares slots as text, where "14:00:00.000" is longer than and so not less
  // than "14:00:00"; the row at the reference is left out there too.
  auto byName = [&](const std::string& iColumn) {
    std::map<std::string, TDateTime> rows;
    const std::string printed =
        Peer("SELECT i." + iColumn + ", MAX(p.slot) FROM items i JOIN playlist p ON p.item=i.idx WHERE p.station=1 "
             "AND p.slot<'2024-03-04 14:00:00' GROUP BY i." + iColumn);
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
      // The programs print name and time with a bar between them, so a name in this test must not
      // contain one.
      const size_t bar = line.find('|');
      // Nineteen characters are the date and time to the second, which cuts off SQLite's
      // milliseconds. The blank at index 10 becomes the T that the ISO form has there.
      std::string time = line.substr(bar + 1, 19);
      time[10] = 'T';
      rows[line.substr(0, bar)] = ISOToDateTime(time, -1);
    }
    return rows;
  };
  // SQL groups by the unsplit artist text, so one name can come from several rows and the latest
  // time must be picked again. Gamma gets February 1 from "Epsilon & Gamma" and March 4 at 13:00
  // from "Gamma"; the latter stays. The names come from the generator's own Expand, so this
  // compares the times, not the splitting.
  std::map<std::string, TDateTime> artists;
  for (const auto& [artist, time] : byName("artist"))
    for (const std::string& name : g->Expand(artist)) artists[name] = std::max(artists[name], time);
  std::map<std::string, TDateTime> titles = byName("title");

  // Both sides become an ordered map, so the comparison does not depend on the order in which the
  // cache keeps its entries.
  EXPECT_EQ((std::map<std::string, TDateTime>(g->fArtistCache.begin(), g->fArtistCache.end())), artists);
  EXPECT_EQ((std::map<std::string, TDateTime>(g->fTitleCache.begin(), g->fTitleCache.end())), titles);
  // What the SQL must show for the comparison to mean anything.
  EXPECT_EQ(artists.at("BETA"), EncodeDate(2024, 3, 3) + EncodeTime(9, 0, 0, 0));
  EXPECT_EQ(artists.at("ETA"), EncodeDate(2024, 3, 4) + EncodeTime(12, 0, 0, 0)) << "Delta's group, not at the reference";
  // Titles are not upper-cased, so "one" has an entry of its own beside "One".
  EXPECT_EQ(titles.count("one"), 1u);
  // A name the station has not used before the reference has no entry at all, not one with time 0.
  EXPECT_EQ(artists.count("ZETA"), 0u);
}

TEST_F(GeneratorTest, AnUnreadableLastUseCountsAsNeverUsed) {
  Connect();
  // Text that is no date, a missing member and a number all give time 0, and the name still gets
  // its entry. "Four" comes twice, and its second, unreadable time must not overwrite the good
  // one.
  db->Recorder()->AnswerWith("GET /titles/",
                             R"([{"Name":"One","LastUse":"yesterday"},{"Name":"Two"},{"Name":"Three","LastUse":7},)"
                             R"({"Name":"Four","LastUse":"2024-03-04T10:00:00"},{"Name":"Four","LastUse":""}])");
  std::unique_ptr<TGeneratorProbe> g = Make(EncodeDate(2024, 3, 5));
  EXPECT_EQ((std::map<std::string, TDateTime>(g->fTitleCache.begin(), g->fTitleCache.end())),
            (std::map<std::string, TDateTime>{
                {"One", 0}, {"Two", 0}, {"Three", 0}, {"Four", EncodeDate(2024, 3, 4) + EncodeTime(10, 0, 0, 0)}}));
}

// ---- items and error entries ---------------------------------------------------------------------

TEST_F(GeneratorTest, ItemsAreCachedAndHandedOutAsClones) {
  AddItems({{1, "One", "Alpha"}});
  Connect();
  std::unique_ptr<TGeneratorProbe> g = Make();
  // Drops the requests of construction, so the single call counted at the end is the one load of
  // the item.
  db->Recorder()->Clear();
  TRef<IPlaylistItem> first = g->GetPlaylistItem("1");
  TRef<IPlaylistItem> second = g->GetPlaylistItem("1");
  ASSERT_TRUE(first && second);
  // Two objects with equal content: a caller may change the item it got without touching the
  // cached one or another caller's.
  EXPECT_NE(first.Get(), second.Get());
  EXPECT_EQ(first->GetTitle(), "One");
  EXPECT_TRUE(first->Equals(TRef<ISerializable>(second.Get())));
  EXPECT_EQ(db->Recorder()->Calls().size(), 1u) << ::testing::PrintToString(db->Recorder()->Calls());
}

TEST_F(GeneratorTest, AnUnknownIDGivesAnErrorEntryEachTimeAndABugReportInDebugMode) {
  Connect();
  int reports = 0;
  // Counts the reports in place of writing any, and returns a made-up file name as the writer's
  // result.
  SetBugReportWriter([&] {
    ++reports;
    return std::string("/tmp/bugreport.txt");
  });
  std::unique_ptr<TGeneratorProbe> g = Make();
  for (bool debug : {false, true}) {
    env.instance->SetOptions(debug ? env.instance->GetOptions() | Bit(goDebugMode)
                                   : env.instance->GetOptions() & ~Bit(goDebugMode));
    db->Recorder()->Clear();
    TRef<IPlaylistItem> item;
    // False tells the caller that the lookup failed, yet the item is filled in, so there is always
    // an entry to put into the playlist.
    EXPECT_FALSE(g->TryGetPlaylistItem("999999", item));
    ASSERT_TRUE(item);
    EXPECT_TRUE(Supports<IDummyPlaylistItem>(item));
    EXPECT_EQ(item->GetArtist(), "ERROR");
    EXPECT_EQ(item->GetTitle(), "Invalid ID: 999999");
    EXPECT_EQ(item->GetAttributes()->GetValue("$ERROR"), "Invalid ID: 999999");
    EXPECT_FALSE(item->GetComment().empty());
    // Only the repeated request matters here: two calls in the recorder show that a failed id is
    // asked for again.
    g->GetPlaylistItem("999999");
    EXPECT_EQ(db->Recorder()->Calls().size(), 2u) << "not cached";
    // The counter is not reset between the rounds. The figures hold because the round without
    // debug mode comes first and adds nothing; with it, both lookups report.
    EXPECT_EQ(reports, debug ? 2 : 0);
  }
  // The writer refers to the local counter and must not outlive it.
  SetBugReportWriter(nullptr);
}

// ---- random draws --------------------------------------------------------------------------------

TEST_F(GeneratorTest, DrawsFollowTheLinearCongruentialFormula) {
  Connect();
  // Computed apart with Python: s = (s * 134775813 + 1) % 2**32; (s * n) >> 32, from s = 1.
  const std::pair<uint32_t, std::vector<uint32_t>> cases[] = {
      {1, {0, 0, 0, 0, 0, 0}},
      {2, {0, 1, 0, 0, 1, 0}},
      {10, {0, 8, 2, 2, 6, 3}},
      {1000, {31, 861, 202, 272, 671, 318}},
  };
  std::unique_ptr<TGeneratorProbe> g = Make();
  for (const auto& [range, draws] : cases) {
    // The seed source gives 1 again, so each range starts from the same state. Without this, the
    // second range would go on where the first one stopped.
    g->Reseed();
    std::vector<uint32_t> drawn;
    // From s = 1 the first step gives s = 134775814. For range 1000 the product is 134775814000,
    // and its part above 32 bits is 31, the first expected draw; for range 10 it is 0. A draw is
    // thus at least 0 and below the range.
    for (size_t i = 0; i < draws.size(); ++i) drawn.push_back(g->Random(range));
    EXPECT_EQ(drawn, draws) << range;
  }
  // Two generators of one seed source draw alike, each from its own seed.
  uint32_t next = 77;
  // Gives 77 to the construction of the first generator and 78 to its Reseed, so the comparisons
  // hold only if each of them takes exactly one seed.
  auto source = [&next] { return next++; };
  std::unique_ptr<TGeneratorProbe> a = Make(0, "", source);
  std::unique_ptr<TGeneratorProbe> b = Make(0, "", [] { return 77u; });
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a->Random(1000), b->Random(1000)) << i;
  a->Reseed();
  // With a range of 2^31 the draw is the state shifted right by one bit, so nearly the whole state
  // is compared, not just its top digits.
  EXPECT_EQ(a->Random(1u << 31), Make(0, "", [] { return 78u; })->Random(1u << 31));
}

// ---- log file ------------------------------------------------------------------------------------

TEST_F(GeneratorTest, TheLogMatchesItsGoldenTextAndAppearsWhole) {
  AddItems({{1, "One", "Alpha"}});
  Connect();
  {
    // The temporary stream is closed at the end of this statement, so the old text is on disk
    // before the generator starts. Binary mode keeps the line ends as given.
    std::ofstream(LogFile(), std::ios::binary) << "the log of an earlier run\r\n";
    std::unique_ptr<TGeneratorProbe> g = Make(0, LogFile());
    g->LogHourStart(EncodeDate(2024, 3, 4) + EncodeTime(14, 0, 0, 0), "Weekday Morning");
    g->LogTemplatePosition(1);
    g->CreateErrorItem("Folder \"Rock\" (7) is empty.", "");
    g->LogTemplatePosition(2);
    g->GetPlaylistItem("1");
    // The failure gets a fixed message here, so the test does not hang on the library's own
    // wording.
    db->Recorder()->FailOn("GET /items/999999", "Item not found");
    g->GetPlaylistItem("999999");
    g->Log("Last use: " + g->LogDateText(EncodeDate(2024, 3, 1) + EncodeTime(9, 5, 7, 0)) + ", " + g->LogDateText(0));
    g->Log("Ünïcode stays UTF-8");
    // Until the generator is done, the earlier run's log stands as it was.
    EXPECT_EQ(test::ReadFile(LogFile()), "the log of an earlier run\r\n");
  }
  // The block has ended the generator, so the new text is in place. The comparison covers the
  // whole file, which also shows that the earlier run's line is gone and not appended to.
  EXPECT_EQ(test::ReadFile(LogFile()), test::ReadFile(fs::path(TARVOK_TEST_DATA) / "scheduler" / "playlist_generator_log.txt"));
  for (const fs::directory_entry& entry : fs::directory_iterator(env.root.Path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// ---- bad input -----------------------------------------------------------------------------------

TEST_F(GeneratorTest, FailuresOfConstructionReachTheCallerAndLeaveNoLog) {
  // Not connected.
  EXPECT_EQ(test::ErrorOf([&] { Make(0, LogFile()); }), "Not connected.");
  Connect();
  // The titles are the last request of construction, so this failure comes when everything before
  // it has already been loaded.
  db->Recorder()->FailOn("GET /titles/", "server gone");
  EXPECT_EQ(test::ErrorOf([&] { Make(0, LogFile()); }), "server gone");
  db->Recorder()->FailOn("GET /titles/", "");
  // Covers both failed attempts above: neither the log nor a temporary file beside it may remain.
  EXPECT_FALSE(fs::exists(LogFile()));
  for (const fs::directory_entry& entry : fs::directory_iterator(env.root.Path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

  const std::string missing = (env.root.Path() / "no such folder" / "log.txt").string();
  // The message has to name the path, so the exception is caught and looked at. The line after
  // Make is reached only if nothing was thrown.
  try {
    Make(0, missing);
    ADD_FAILURE() << "a log in a missing folder";
  } catch (const EOSError& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tarvok
