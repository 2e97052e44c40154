// The generator building whole hours from templates stored in a SQLite library: the fill up to the
// end of the hour, positions with their openers, closers, containers and timing, sub-playlists and
// region containers, restrictions, failing positions, hours in a row and the connection's generate
// operation. A fixed seed; the slot is Monday 2024-03-04 14:00.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classes/factory.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "playlist/container_item.h"
#include "playlist/m3u_filters.h"
#include "playlist/playlist_filters.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/region_container_item.h"
#include "playlist/simple_items.h"
#include "scheduler/db_template.h"
#include "scheduler/db_template_library_items.h"
#include "scheduler/dummy_template_items.h"
#include "scheduler/playlist_generator.h"
#include "scheduler/region_container_template_item.h"
#include "scheduler/sub_playlist_template_items.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using TGeneratorInstance = test::TInstanceOnRoot<test::TPlaylistTestInstance>;
using THourLines = std::vector<std::string>;

// A TDateTime counts days, with the time of day as the fraction, so a date and a time add up to
// one slot. Half past the hour is this value plus 30/1440.
const TDateTime kMonday14 = EncodeDate(2024, 3, 4) + EncodeTime(14, 0, 0, 0);  // a Monday
constexpr TDateTime kOneHour = 1.0 / 24;

// The using declarations make the caches, the folder loader and the penalty calculation public, so
// that a test can check the state one hour leaves behind for the next.
class THourProbe : public TDBPlaylistGenerator {
 public:
  using TDBPlaylistGenerator::TDBPlaylistGenerator;
  using TDBPlaylistGenerator::CalculatePenalty;
  using TDBPlaylistGenerator::DoLoadFolder;
  using TDBPlaylistGenerator::fArtistCache;
  using TDBPlaylistGenerator::fItemCache;
  using TDBPlaylistGenerator::fTitleCache;
};

// A kind the generator has no action for.
class TUnheardKindItem : public TBaseDBTemplateItem {
  // SetUp registers this class with the factory, so a stored template holding it loads normally.
  // The failure then comes from the generator's walk, and the name "Unheard" turns up in the error
  // entry.
  TARVOK_CLASS_ATTRIBUTES(TUnheardKindItem, ClassIDAttribute("Unheard"), ClassDescriptionAttribute("Unheard"))
  TARVOK_SERIALIZABLE(TUnheardKindItem, TBaseDBTemplateItem)
 public:
  using TBaseDBTemplateItem::TBaseDBTemplateItem;
};

// ---- how a test writes a template position --------------------------------------------------------

using THourItemRef = TRef<IDBTemplateItem>;

template <class T>
THourItemRef Made(const TRef<IInstanceData>& iInstance) {
  // The temporary reference from MakeRef lives until the end of the full expression, so the
  // interface reference is built while the object is still held.
  return THourItemRef(MakeRef<T>(iInstance).Get());
}

// Hard or soft timing at iFixTime from the top of the hour.
THourItemRef Timed(THourItemRef iItem, TTiming iTiming, TDateTime iFixTime = 0, int32_t iFrame = 0) {
  // Changes the item that was passed in and returns the same reference, so calls can be nested:
  // Timed(Framed(...), timSoft, half, 20). The backtimed and excluded cases leave the fix time at
  // 0.
  iItem->SetTiming(iTiming);
  iItem->SetFixTime(iFixTime);
  iItem->SetFixTimeFrame(iFrame);
  return iItem;
}

// Opener and closer are item IDs written as text. Both "" and "0" stand for none: the case with
// "0" expects a bare "News".
THourItemRef Framed(THourItemRef iItem, const std::string& iOpener, const std::string& iCloser,
                TDBTemplateItemOptions iOptions = {}) {
  iItem->SetOpener(iOpener);
  iItem->SetCloser(iCloser);
  iItem->SetOptions(iOptions);
  return iItem;
}

// ---- how a test reads an hour ---------------------------------------------------------------------

std::string FixTimeText(TDateTime iTime) {
  // Fractions of a day are rarely exact in binary, so the value is rounded to whole milliseconds
  // before it is split up. 14:30 is 0.604166... of a day, which gives 52200000 ms and the text
  // 14:30:00.000. Hours are not wrapped at 24, so a value with a date in it would show up as a
  // huge hour.
  const int64_t ms = std::llround(iTime * MSecsPerDay);
  return Format("%02d:%02d:%02d.%03d", int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60), int(ms % 1000));
}

// An entry as "title", library songs as "song", jingles as "jingle", error entries as "ERROR: title",
// containers as "[entries]", a timing other than normal after "@".
std::string DescribeHour(const TRef<IPlaylistItem>& iItem) {
  // The error prefix goes on before the song and jingle checks. An error whose title begins with
  // "Song " therefore keeps its text and cannot vanish into a run of songs.
  std::string text = iItem->GetTitle();
  if (iItem->GetArtist() == "ERROR") text = "ERROR: " + text;
  if (text.starts_with("Song ")) text = "song";
  if (text.starts_with("Jingle ")) text = "jingle";
  // The content is described by calling this function again, so containers inside containers come
  // out nested. Songs inside a container stay separate, because runs are merged only in the
  // overload for playlists.
  if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem)) {
    text += " [";
    TRef<IPlaylist> content = container->GetPlaylist();
    for (int i = 0; i < content->GetCount(); ++i) text += (i ? ", " : "") + DescribeHour(content->GetItem(i));
    text += "]";
  }
  // The timing is added after the closing bracket, so a container's own timing can be told from
  // that of its entries: "Container [Opener, News]@soft 14:30:00.000/20".
  switch (iItem->GetTiming()) {
    case timHard:
    case timSoft:
      text += Format("@%s %s/%d", iItem->GetTiming() == timHard ? "hard" : "soft",
                     FixTimeText(iItem->GetFixTime()).c_str(), iItem->GetFixTimeFrame());
      break;
    case timBacktimed:
      text += "@backtimed";
      break;
    case timExcluded:
      text += "@excluded";
      break;
    default:
      break;
  }
  return text;
}

// Runs of songs collapse into one "songs".
THourLines DescribeHour(const TRef<IPlaylist>& iPlaylist) {
  THourLines lines;
  for (int i = 0; i < iPlaylist->GetCount(); ++i) {
    std::string line = DescribeHour(iPlaylist->GetItem(i));
    if (line == "song") {
      // How many songs a fill picks depends on their lengths, so the count is dropped here and
      // tests check the duration instead. Song 4, Song 9, News, Song 2 becomes "songs", "News",
      // "songs". A song with a timing reads "song@..." and keeps its own line.
      if (!lines.empty() && lines.back() == "songs") continue;
      line = "songs";
    }
    lines.push_back(line);
  }
  return lines;
}

// Plain titles, with no merging and no error prefix, for tests that must tell one song from
// another.
THourLines HourTitles(const TRef<IPlaylist>& iPlaylist) {
  THourLines titles;
  for (int i = 0; i < iPlaylist->GetCount(); ++i) titles.push_back(iPlaylist->GetItem(i)->GetTitle());
  return titles;
}

// ---- the fixture -----------------------------------------------------------------------------------

// Folder 1 "Music": 60 songs (ids 1..60) of 200 to 240 s. Folder 2 "Jingles": three jingles of 10 s
// (ids 101..103) with the opener (201) and closer (202). Folder 3 "Empty". Items 301 "News" and 302
// "Weather" of 120 s in no folder. Four sub-playlists. Two regions.
class GeneratorHourTest : public ::testing::Test {
 protected:
  // Regions are numbered from 1 in the order of this list, so region 1 is North and region 2 is
  // South. The region container test relies on there being no region 3.
  GeneratorHourTest() : env("[Regions]\nItem1=North\nItem2=South\n") {}

  void SetUp() override {
    // The classes are registered before a test stores or loads anything, because templates and
    // items are rebuilt from their stored form through this factory.
    test::RegisterMusicDBItemClasses(env.Factory());
    IFactory& f = env.Factory();
    f.RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
    RegisterLibraryDBTemplateItems(f);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TDummyDBTemplateItem>(), 0);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TStartOfHourDBTemplateItem>(), 0);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TEndOfHourDBTemplateItem>(), 0);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TSubPlaylistContainerDBTemplateItem>(), 0);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TNextFromSubPlaylistDBTemplateItem>(), 0);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TAllFromSubPlaylistDBTemplateItem>(), 0);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TRegionContainerDBTemplateItem>(), 0);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TUnheardKindItem>(), 0);

    Peer("INSERT INTO folders (idx, parent, name) VALUES (1, NULL, 'Music'), (2, NULL, 'Jingles'), "
         "(3, NULL, 'Empty')");
    // The length is 200 + (i * 7) % 41: song 1 gets 207 s, song 6 gets 200 + 42 % 41 = 201 s, and
    // 240 s is the upper limit. At 200 s or more, 18 songs are enough for an hour, so 60 songs let
    // a fill finish without a repeat. The artists differ too.
    Peer("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<60) "
         "INSERT INTO items (idx, xmltype, title, artist, type, totalduration) "
         "SELECT i, 'Silence', 'Song ' || i, 'Artist ' || i, 'Music', 200 + (i * 7) % 41 FROM n");
    // At this point the table holds just the songs. The items inserted below stay out of folder 1,
    // so a fill from it cannot pick a jingle or the news.
    Peer("INSERT INTO item_folders (item, folder) SELECT idx, 1 FROM items WHERE idx <= 60");
    Peer("INSERT INTO items (idx, xmltype, title, artist, type, totalduration) VALUES "
         "(101, 'Silence', 'Jingle 1', '', 'Jingle', 10), (102, 'Silence', 'Jingle 2', '', 'Jingle', 10), "
         "(103, 'Silence', 'Jingle 3', '', 'Jingle', 10), (201, 'Silence', 'Opener', '', 'Jingle', 5), "
         "(202, 'Silence', 'Closer', '', 'Jingle', 5), (301, 'Silence', 'News', 'Desk', 'News', 120), "
         "(302, 'Silence', 'Weather', 'Desk', 'News', 120)");
    Peer("INSERT INTO item_folders (item, folder) VALUES (101, 2), (102, 2), (103, 2)");
    // The values are item IDs. Because of these two rows a random position on folder 2 gives three
    // entries, while one on folder 1 gives a single song.
    Peer("INSERT INTO folder_config (folder, station, name, value) VALUES (2, NULL, 'Opener', '201'), "
         "(2, NULL, 'Closer', '202')");
    // Clears rows that are already in the table, so that ids 1 to 4 are free and the names are the
    // ones the tests expect.
    Peer("DELETE FROM subplaylists");
    Peer("INSERT INTO subplaylists (idx, name) VALUES (1, 'Morning'), (2, 'Traffic'), (3, 'Weather'), (4, 'Extra')");
    // The connection is made after the sqlite3 process has written its rows to the same file.
    db = MakeRef<test::TOpsConnection>(env.Data(), file.ConnectionString());
    db->SetActiveSync();
  }

  std::string Peer(const std::string& iSQL) {
    // Runs the sqlite3 program as a separate process on the database file. The checks are EXPECT,
    // since ASSERT cannot be used in a function that returns a value, so a test runs on after a
    // failed statement.
    test::TProgramResult r = test::RunProgram({"sqlite3", file.File(), iSQL});
    EXPECT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    return r.out;
  }

  // The template stored in the library; its ID.
  std::string Store(const std::vector<THourItemRef>& iItems) {
    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
    hour->SetName("Test hour");
    for (const THourItemRef& item : iItems) hour->Add(TRef<IInterface>(item.Get()));
    // The template goes through the connection's own request path, so each position is saved and
    // loaded again before the generator sees it. A reply without "_id" gives an empty ID.
    return db->ProcessRequest("POST", "/hourtemplates/", hour->Save(0), nullptr, nullptr)
        ->AsObject()
        ->FindString("_id", "");
  }

  // Silence entries of these titles, 60 s each, stored as sub-playlist iNumber of the hour.
  void StoreSubPlaylist(int iNumber, const THourLines& iTitles, TDateTime iSlot = kMonday14) {
    TRef<IPlaylist> playlist = env.Factory().GetModelCreators()->CreatePlaylist(env.Data());
    for (const std::string& title : iTitles) {
      TRef<ISilencePlaylistItem> item = env.Factory().GetModelCreators()->CreateSilencePlaylistItem(env.Data());
      item->SetTitle(title);
      item->SetDuration(60);
      playlist->Add(TRef<IInterface>(item.Get()));
    }
    // The list is stored under both slot and number. A generator working on another hour does not
    // find it.
    db->SavePlaylist(iSlot, iNumber, playlist);
  }

  std::unique_ptr<THourProbe> Make(const std::string& iLog = "") {
    // The seed function returns 1 each time, so two generators made here start with the same
    // random sequence. An empty iLog is the default; the restriction test passes a path and reads
    // the log back.
    return std::make_unique<THourProbe>(env.Data(), TRef<IDBConnection>(db.Get()), kMonday14, iLog, [] { return 1u; });
  }
  TRef<IPlaylist> Generate(TDBPlaylistGenerator& ioGenerator, const std::string& iTemplate,
                           TDateTime iSlot = kMonday14) {
    // The list starts with a leftover line to show that the generator hands back an empty one and
    // does not add to what it was given.
    TRef<IStrings> warnings = NewStrings({"stale"});
    // The 1234 does not set the end of a fill: hours generated through here still reach 3600 s.
    TRef<IPlaylist> hour = ioGenerator.GenerateSinglePlaylist(iTemplate, "", iSlot, 1234, warnings);
    EXPECT_TRUE(warnings && warnings->GetCount() == 0);
    return hour;
  }
  TRef<IPlaylist> Generate(const std::string& iTemplate, TDateTime iSlot = kMonday14) {
    // A new generator for each call means empty caches and the same seed. Tests about several
    // hours in a row must use the other overload and keep one generator.
    std::unique_ptr<THourProbe> generator = Make();
    return Generate(*generator, iTemplate, iSlot);
  }

  // The template a new one starts with, filling from iFolder.
  std::vector<THourItemRef> NewTemplate(const std::string& iFolder = "1") {
    TRef<TRandomFillDBTemplateItem> fill = MakeRef<TRandomFillDBTemplateItem>(env.Data());
    fill->SetFolder(iFolder);
    return {Made<TStartOfHourDBTemplateItem>(env.Data()), THourItemRef(fill.Get()),
            Made<TEndOfHourDBTemplateItem>(env.Data())};
  }
  // One pick from the folder, where Fill below goes on picking until the hour is full.
  THourItemRef Random(const std::string& iFolder) {
    TRef<TRandomDBTemplateItem> item = MakeRef<TRandomDBTemplateItem>(env.Data());
    item->SetFolder(iFolder);
    return THourItemRef(item.Get());
  }
  THourItemRef Fill(const std::string& iFolder) {
    TRef<TRandomFillDBTemplateItem> item = MakeRef<TRandomFillDBTemplateItem>(env.Data());
    item->SetFolder(iFolder);
    return THourItemRef(item.Get());
  }
  THourItemRef Specific(const std::string& iID) {
    TRef<TSpecificDBTemplateItem> item = MakeRef<TSpecificDBTemplateItem>(env.Data());
    item->SetItem(iID);
    return THourItemRef(item.Get());
  }
  // An empty title lets the generator choose one, and pitUnknown leaves the container's own item
  // type in place.
  THourItemRef Container(int iNumber, const std::string& iTitle = "", TPlaylistItemType iType = pitUnknown) {
    TRef<TSubPlaylistContainerDBTemplateItem> item = MakeRef<TSubPlaylistContainerDBTemplateItem>(env.Data());
    item->SetSubPlaylist(iNumber);
    item->SetTitle(iTitle);
    item->SetArtist("Desk");
    item->SetItemType(iType);
    return THourItemRef(item.Get());
  }
  THourItemRef Next(int iNumber) {
    TRef<TNextFromSubPlaylistDBTemplateItem> item = MakeRef<TNextFromSubPlaylistDBTemplateItem>(env.Data());
    item->SetSubPlaylist(iNumber);
    return THourItemRef(item.Get());
  }
  THourItemRef All(int iNumber) {
    TRef<TAllFromSubPlaylistDBTemplateItem> item = MakeRef<TAllFromSubPlaylistDBTemplateItem>(env.Data());
    item->SetSubPlaylist(iNumber);
    return THourItemRef(item.Get());
  }

  // Members are destroyed in reverse order, so the connection goes first, while the database file
  // and the environment still exist. Keep db last.
  TGeneratorInstance env;
  test::TMusicDBFile file;
  TRef<test::TOpsConnection> db;
};

// ---- the main road -------------------------------------------------------------------------------

TEST_F(GeneratorHourTest, TheNewTemplateFillsTheHourWithDistinctSongsOfTheFolder) {
  TRef<IPlaylist> hour = Generate(Store(NewTemplate()));
  const THourLines titles = HourTitles(hour);
  ASSERT_GE(titles.size(), 3u);
  EXPECT_EQ(titles.front(), "Start of hour");
  EXPECT_EQ(titles.back(), "End of hour");
  std::set<std::string> seen;
  TTimeValue songs = 0;
  // Skips the first and last entries, which are the start and end markers.
  for (size_t i = 1; i + 1 < titles.size(); ++i) {
    EXPECT_TRUE(std::regex_match(titles[i], std::regex("Song [0-9]+"))) << titles[i];
    EXPECT_TRUE(seen.insert(titles[i]).second) << titles[i] << " repeats";
    songs += hour->GetItem(static_cast<int>(i))->GetDuration();
  }
  // Filled until the material reaches the end of the hour; the last song may reach past it.
  EXPECT_GE(songs, 3600);
  // The fill stops once 3600 s is reached, so the last song begins before that point and can
  // overshoot by less than its own length, at most 240 s.
  EXPECT_LT(songs, 3600 + 240);
  // The markers add nothing to the duration, so the songs alone make up the total.
  EXPECT_DOUBLE_EQ(hour->GetEffectiveDuration(), songs);
  // Both ends are the template's own markers: no generator marker is left.
  for (int i = 0; i < hour->GetCount(); ++i) EXPECT_NE(hour->GetItem(i)->GetTitle(), "") << i;
}

TEST_F(GeneratorHourTest, PositionsTakeTheirEntriesOpenersContainersAndTiming) {
  const TDateTime half = EncodeTime(0, 30, 0, 0);
  struct TCase {
    std::string Name;
    std::vector<THourItemRef> Template;
    THourLines Expected;
  };
  // Some rules behind the expected lines: a fill with a normal entry after it adds nothing, and of
  // two fills in a row the later one does the work. "Container if many" needs at least two
  // entries, so an opener plus News is wrapped and News alone is not. A container carries the
  // timing itself, while backtimed and excluded go on each loose entry.
  const TCase cases[] = {
      {"single random position", {Random("2")}, {"Opener", "jingle", "Closer"}},
      {"random position of a folder without opener", {Random("1")}, {"songs"}},
      {"final fill after normal positions", {Specific("301"), Fill("1")}, {"News", "songs"}},
      {"fill before a normal entry", {Fill("1"), Specific("301")}, {"News"}},
      {"two fills before the end marker",
       {Made<TStartOfHourDBTemplateItem>(env.Data()), Fill("2"), Fill("1"), Made<TEndOfHourDBTemplateItem>(env.Data())},
       {"Start of hour@hard 14:00:00.000/0", "songs", "End of hour@hard 15:00:00.000/0"}},
      {"hard timing at 00:30", {Timed(Specific("301"), timHard, half, 5)}, {"News@hard 14:30:00.000/5"}},
      {"soft timing on a container of two",
       {Timed(Framed(Specific("301"), "201", "", {tioContainerIfMany}), timSoft, half, 20)},
       {"Container [Opener, News]@soft 14:30:00.000/20"}},
      {"container if many with one entry", {Framed(Specific("301"), "", "", {tioContainerIfMany})}, {"News"}},
      {"opener and closer 0", {Framed(Specific("301"), "0", "0")}, {"News"}},
      {"opener and closer on a specific item", {Framed(Specific("301"), "201", "202")}, {"Opener", "News", "Closer"}},
      {"container always with one entry",
       {Framed(Specific("301"), "", "", {tioContainerAlways})},
       {"Container [News]"}},
      {"backtimed", {Timed(Random("2"), timBacktimed)}, {"Opener@backtimed", "jingle@backtimed", "Closer@backtimed"}},
      {"excluded", {Timed(Random("2"), timExcluded)}, {"Opener@excluded", "jingle@excluded", "Closer@excluded"}},
  };
  for (const TCase& c : cases) {
    // Each case gets its own template and a new generator, so songs used in one case do not
    // influence the next.
    TRef<IPlaylist> hour = Generate(Store(c.Template));
    EXPECT_EQ(DescribeHour(hour), c.Expected) << c.Name;
    // News takes 120 s, so the songs have to cover the remaining 3480 s. DescribeHour hides their
    // number, which is why the length is checked here.
    if (c.Name == "final fill after normal positions") {
      // The fill reaches the start of the next hour and ends the result.
      EXPECT_GE(hour->GetEffectiveDuration(), 3600) << c.Name;
      EXPECT_LT(hour->GetEffectiveDuration(), 3600 + 240) << c.Name;
    }
  }
}

TEST_F(GeneratorHourTest, TheLastHourOfTheDayFillsUpToMidnight) {
  // The following hour starts at 00:00 of the next day, so its time of day is smaller than that of
  // this slot. The fill must still see a full hour ahead.
  const TDateTime lastHour = EncodeDate(2024, 3, 4) + EncodeTime(23, 0, 0, 0);
  TRef<IPlaylist> hour = Generate(Store({Specific("301"), Fill("1")}), lastHour);
  ASSERT_EQ(DescribeHour(hour), (THourLines{"News", "songs"}));
  EXPECT_GE(hour->GetEffectiveDuration(), 3600);
  EXPECT_LT(hour->GetEffectiveDuration(), 3600 + 240);
}

// ---- sub-playlists and region containers -----------------------------------------------------------

TEST_F(GeneratorHourTest, SubPlaylistPositionsConsumeTheHoursListsInTemplateOrder) {
  StoreSubPlaylist(1, {"M1", "M2"});
  StoreSubPlaylist(2, {"T1", "T2", "T3"});
  StoreSubPlaylist(3, {"W1", "W2"});
  StoreSubPlaylist(4, {"A1", "A2"});
  TRef<IPlaylist> hour = Generate(Store({
      Container(2),                    // no title: the name of sub-playlist 2
      Container(5),                    // no name that far, nothing stored: the container's own title
      Next(3), Next(3), Next(3),       // the third finds the list used up
      All(4), Next(4),                 // all leaves the list as it was
      Container(1, "Morning news", pitNews), All(1),  // the container uses the list up
  }));
  // Next on a used-up list gives an error entry, but All on a used-up list adds nothing at all:
  // the final All(1) leaves no line here. Next(4) gives A1 because All(4) did not use up the list.
  EXPECT_EQ(DescribeHour(hour), (THourLines{"Traffic [T1, T2, T3]", "Container []", "W1", "W2",
                                    "ERROR: Sub-playlist 3 is empty.", "A1", "A2", "A1", "Morning news [M1, M2]"}));
  TRef<IPlaylistItem> first = hour->GetItem(0);
  EXPECT_EQ(first->GetArtist(), "Desk");
  EXPECT_EQ(first->GetItemType(), pitContainer);  // pitUnknown keeps the container's type
  EXPECT_EQ(hour->GetItem(8)->GetItemType(), pitNews);
  // A container is as long as its content at once.
  EXPECT_DOUBLE_EQ(first->GetDuration(), 180);
}

TEST_F(GeneratorHourTest, ARegionContainerTakesOneSubPlaylistPerConfiguredRegion) {
  StoreSubPlaylist(1, {"North 1", "North 2"});
  StoreSubPlaylist(2, {"South 1"});
  TRef<TRegionContainerDBTemplateItem> item = MakeRef<TRegionContainerDBTemplateItem>(env.Data());
  // The first argument is the region, the second the number of the sub-playlist that fills it.
  item->SetSubPlaylist(1, 1);
  item->SetSubPlaylist(2, 2);
  item->SetSubPlaylist(3, 3);  // no such region is configured
  item->SetTitle("Local block");
  item->SetItemType(pitNews);
  item->SetAutoFillMethod(afmFillerFadeOut);
  TRef<IPlaylist> hour = Generate(Store({THourItemRef(item.Get()), Next(1)}));
  ASSERT_EQ(hour->GetCount(), 2);
  // Supports gives an empty reference if the entry is not a region container, so the test has to
  // stop here before using it.
  TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(hour->GetItem(0));
  ASSERT_TRUE(regions);
  EXPECT_EQ(regions->GetTitle(), "Local block");
  EXPECT_EQ(regions->GetItemType(), pitNews);
  EXPECT_EQ(regions->GetAutoFillMethod(), afmFillerFadeOut);
  EXPECT_EQ(HourTitles(regions->GetContent(1)), (THourLines{"North 1", "North 2"}));
  EXPECT_EQ(HourTitles(regions->GetContent(2)), (THourLines{"South 1"}));
  EXPECT_FALSE(regions->HasContent(3));
  // North holds 2 * 60 = 120 s and South 60 s. The regions run side by side, so the durations are
  // not added up.
  EXPECT_DOUBLE_EQ(regions->GetDuration(), 120);  // the longer region, at once
  // The sub-playlists stay as they are.
  EXPECT_EQ(hour->GetItem(1)->GetTitle(), "North 1");
}

// ---- restrictions, failures, limits ----------------------------------------------------------------

TEST_F(GeneratorHourTest, ARestrictedPositionAddsNothingAndSlotZeroIgnoresRestrictions) {
  // One character per hour of the week, Monday first: the index is weekday * 24 + hour, and '0'
  // blocks the hour. Monday 14:00 is 14, Saturday 0:00 is 5 * 24 = 120.
  std::string mask(168, '1');
  mask[14] = '0';           // Monday 14:00
  mask[5 * 24] = '0';       // Saturday 0:00, the weekday of day 0
  THourItemRef restricted = Specific("302");
  restricted->SetHourRestrictions(mask);
  const std::string id = Store({Specific("301"), restricted});
  const std::string log = (env.root.Path() / "MiniSchedulerLog.txt").string();
  {
    // The inner block destroys the generator before the log is read, so the file is finished by
    // then.
    std::unique_ptr<THourProbe> generator = Make(log);
    EXPECT_EQ(HourTitles(Generate(*generator, id)), (THourLines{"News"}));
  }
  const std::string text = test::ReadFile(log);
  const size_t position = text.find("Template position 2\r\n\r\n");
  ASSERT_NE(position, std::string::npos) << text;
  // Positions are numbered from 1 in the log. The comparison runs to the end of the text, so it
  // also shows that nothing is logged after the skipped position.
  EXPECT_EQ(text.substr(position), "Template position 2\r\n\r\nItem skipped due to weekday/hour restrictions\r\n");
  // Slot 0 is no hour of any weekday.
  EXPECT_EQ(HourTitles(Generate(id, 0)), (THourLines{"News", "Weather"}));
}

TEST_F(GeneratorHourTest, FailingPositionsBecomeErrorEntriesAndTheWalkGoesOn) {
  TRef<IPlaylist> hour =
      Generate(Store({Specific("301"), Made<TUnheardKindItem>(env.Data()), Next(9), Specific("999"), Random("3"),
                      Specific("302")}));
  // Each failure takes the place of its own position, and Weather at the end shows that the walk
  // carried on.
  EXPECT_EQ(DescribeHour(hour), (THourLines{"News", "ERROR: Invalid template item type: Unheard",
                                    "ERROR: Sub-playlist 9 is empty.", "ERROR: Invalid ID: 999",
                                    "ERROR: Folder \"Empty\" (3) is empty.", "Weather"}));
  TRef<IPlaylistItem> error = hour->GetItem(1);
  // The message is kept in the "$ERROR" attribute as well as in the title.
  EXPECT_EQ(error->GetAttributes()->GetValue("$ERROR"), "Invalid template item type: Unheard");

  // An unknown template leaves the call with the load's exception.
  std::unique_ptr<THourProbe> generator = Make();
  TRef<IStrings> warnings;
  // With no template there are no positions to put an error entry in, so the failure reaches the
  // caller as an exception.
  EXPECT_THROW(generator->GenerateSinglePlaylist("9999", "", kMonday14, 3600, warnings), std::exception);
}

TEST_F(GeneratorHourTest, AFillFromAnEmptyFolderGivesUpAfter240Picks) {
  TRef<IPlaylist> hour = Generate(Store(NewTemplate("3")));
  const THourLines lines = DescribeHour(hour);
  // 243 is the start marker, 240 failed picks, the message about the limit and the end marker.
  // Error entries bring the fill no closer to the end of the hour, so the count is what stops it.
  ASSERT_EQ(lines.size(), 243u);
  EXPECT_EQ(lines.front(), "Start of hour@hard 14:00:00.000/0");
  for (size_t i = 1; i <= 240; ++i) ASSERT_EQ(lines[i], "ERROR: Folder \"Empty\" (3) is empty.") << i;
  EXPECT_EQ(lines[241], "ERROR: Fill limit reached, giving up");
  EXPECT_EQ(lines.back(), "End of hour@hard 15:00:00.000/0");
}

TEST_F(GeneratorHourTest, ContainersRefuseErrorEntriesAndThePositionSaysWhy) {
  TRef<IPlaylist> hour = Generate(Store({Framed(Specific("999"), "", "", {tioContainerAlways}), Specific("301")}));
  const THourLines lines = DescribeHour(hour);
  // The failed item, the container's refusal and News. The refused container itself leaves no
  // entry behind.
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "ERROR: Invalid ID: 999");
  EXPECT_TRUE(lines[1].starts_with("ERROR: ")) << lines[1];
  EXPECT_EQ(lines[2], "News");
}

// ---- hours in a row and repeatability --------------------------------------------------------------

TEST_F(GeneratorHourTest, WhatAnHourUsesCountsAsUsedInTheNextHour) {
  StoreSubPlaylist(1, {"Local 1"});
  // Gives five entries: opener, jingle and closer from folder 2, then News, then the container.
  // The picked jingle is therefore at index 1.
  const std::string id = Store({Random("2"), Specific("301"), Container(1)});
  std::unique_ptr<THourProbe> generator = Make();
  TRef<IPlaylist> first = Generate(*generator, id);
  ASSERT_EQ(first->GetCount(), 5);
  // Artists (upper-case), titles and items count as used at the hour's start, inside containers too.
  EXPECT_EQ(generator->fArtistCache.at("DESK"), kMonday14);
  EXPECT_EQ(generator->fTitleCache.at("News"), kMonday14);
  EXPECT_EQ(generator->fTitleCache.at("Local 1"), kMonday14);
  const std::string picked = first->GetItem(1)->GetDatabaseID();
  // A plain pointer into the generator's cache, which still owns the entry. It is compared by
  // address with the folder's last item below.
  TItemCacheEntry* entry = generator->fItemCache.at(picked).get();
  EXPECT_EQ(entry->LastUse, kMonday14);
  // The used item went to the end of its folder.
  EXPECT_EQ(generator->DoLoadFolder("2", false)->Items.back(), entry);
  int32_t penalty = 0, track = 0;
  generator->CalculatePenalty(*entry, kMonday14 + kOneHour, penalty, track);
  EXPECT_EQ(track, (3 - 1) * 2);  // track separation 3 h, penalty 2 per hour short
  // So the next hour picks another jingle.
  TRef<IPlaylist> second = Generate(*generator, id, kMonday14 + kOneHour);
  ASSERT_EQ(second->GetCount(), 5);
  EXPECT_NE(second->GetItem(1)->GetDatabaseID(), picked);
}

TEST_F(GeneratorHourTest, TheSameSeedGivesTheSameHourAndItSurvivesTheFileFormats) {
  // The filters have to be registered before saving, so that the playlist can be written and read
  // in both formats.
  RegisterPlaylistFilters(env.Factory());
  RegisterM3UFilters(env.Factory());
  const std::string id = Store(NewTemplate());
  const THourLines first = HourTitles(Generate(id));
  TRef<IPlaylist> hour = Generate(id);
  // Both hours come from separate generators with the same seed and empty caches, so equal titles
  // show that the result depends on nothing else.
  EXPECT_EQ(HourTitles(hour), first);
  for (const char* name : {"hour.qzp", "hour.m3u"}) {
    const std::string path = (env.root.Path() / name).string();
    hour->SaveToFile(path);
    TRef<IPlaylist> back = env.Factory().GetModelCreators()->CreatePlaylist(env.Data());
    back->LoadFromFile(path);
    EXPECT_EQ(HourTitles(back), first) << name;
    ASSERT_EQ(back->GetCount(), hour->GetCount()) << name;
    for (int i = 0; i < hour->GetCount(); ++i) {
      EXPECT_DOUBLE_EQ(back->GetItem(i)->GetDuration(), hour->GetItem(i)->GetDuration()) << name << " " << i;
      // The M3U directives carry no timing for entries without a file.
      if (std::string(name).ends_with(".qzp")) {
        EXPECT_EQ(back->GetItem(i)->GetTiming(), hour->GetItem(i)->GetTiming()) << name << " " << i;
      }
    }
  }
}

// ---- the connection's generate operation -------------------------------------------------------------

TEST_F(GeneratorHourTest, TheConnectionGeneratesUnderItsUpdateLock) {
  // GeneratePlaylist runs on the connection, not on the probe, and needs a registered generator
  // class to create one.
  env.Factory().RegisterClass(IDBPlaylistGenerator::IID, CreateAdapter<TDBPlaylistGeneratorAdapter>(), 0);
  const std::string id = Store({Specific("301"), Fill("1")});
  std::mutex lock;
  std::vector<std::string> finished;
  // Declared after the mutex and the list, so it is destroyed first. The destructor of a future
  // from std::async waits for its thread, which still uses both.
  std::future<void> other;
  // The hook runs when the template is requested, which is in the middle of the generation.
  db->Recorder()->Before("GET /hourtemplates/" + id, [&] {
    // A second request for the template must not start another thread.
    if (other.valid()) return;
    // Another thread's operation under the update lock has to wait for the generation.
    other = std::async(std::launch::async, [&] {
      db->CreatePlaylistItemEx("302", false);
      std::lock_guard guard(lock);
      finished.push_back("other");
    });
    // Gives the other thread time to finish first if nothing held it back. The hook must not wait
    // for that thread, since it cannot go on until the generation is over.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard guard(lock);
    finished.push_back("generating");
  });
  TRef<IPlaylist> hour = db->GeneratePlaylist(id, "", 3600);
  ASSERT_TRUE(other.valid());
  // Waits for the thread and passes on an exception from it. After this the list can be read
  // without the mutex.
  other.get();
  EXPECT_EQ(finished, (THourLines{"generating", "other"}));
  ASSERT_TRUE(hour);
  // Slot 0: the hour from midnight, filled up to 01:00.
  EXPECT_EQ(DescribeHour(hour), (THourLines{"News", "songs"}));
  EXPECT_GE(hour->GetEffectiveDuration(), 3600);
}

}  // namespace
}  // namespace tarvok
