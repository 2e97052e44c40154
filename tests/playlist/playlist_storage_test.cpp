// Tests of the filter framework: class attributes and the factory adapter, splitting playlists, the
// hour and block caches of one importer, slots of file names, the preparation of loads, the
// line-by-line import with its error entries, encodings and progress, and delimited lists.
#include "playlist/playlist_storage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "classes/factory.h"
#include "platform/datetime.h"
#include "playlist/import_fixtures.h"
#include "playlist/simple_items.h"

namespace tarvok {
namespace {

using test::ErrorOf;
using test::Titles;
using test::TRecordingProgress;

// ---- filters of the tests ------------------------------------------------------------------------------

class TTwoExtensionFilter : public TBasePlaylistImporter {
  // The order of the extensions counts: qzd comes first and is the default extension the adapter
  // reports. The description "Desktop" becomes the label of each filter line, as in "Desktop
  // (*.qzd)=*.qzd".
  TARVOK_CLASS_ATTRIBUTES(TTwoExtensionFilter, ClassIDAttribute("Two"), ClassDescriptionAttribute("Desktop"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TTwoExtensionFilter, SupportsExtensionAttribute("qzd"),
                                 SupportsExtensionAttribute("qzt"))
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;

 protected:
  TRef<IPlaylist> DoLoadPlaylist(const std::string&, const TRef<IDatabase>&,
                                 const TRef<IProgressIndicator>&) override {
    // The tests ask this class for its attributes and load nothing through it, so no playlist is
    // needed here.
    return nullptr;
  }
};

// Declares nothing of its own, so it has neither extensions nor markers.
class TInheritingFilter : public TTwoExtensionFilter {
 public:
  using TTwoExtensionFilter::TTwoExtensionFilter;
};

// An entry of a table file.
struct TTableEntry {
  std::string Title;
  // With the default, an entry given by its title alone opens no new part when splitting by fixed
  // times.
  TTiming Timing = timNormal;
  // In seconds: the split parameter "5:00" stands for 300 of these.
  double Duration = 60;
};

// Playlists of "files" kept in memory; counts how often each is read and keeps what each load was
// prepared with.
class TTableImporter : public TBasePlaylistImporter {
  // Neither hour nor block filtering is declared here, so this importer has to refuse smAutomatic,
  // which AFailedLoadCachesNothing relies on.
  TARVOK_CLASS_ATTRIBUTES(TTableImporter, ClassIDAttribute("Table"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TTableImporter, SupportsExtensionAttribute("tab"))
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;
  // Shared by all instances and by the derived TRequiringImporter, so an importer created in the
  // middle of a test finds the same files. The contents outlive a test; the fixture's SetUp writes
  // "day" and "short" anew each time.
  static inline std::map<std::string, std::vector<TTableEntry>> Files;

  // Counts per instance and file name. A load answered from the importer's cache does not reach
  // DoLoadPlaylist and leaves the count as it was, which is how the cache tests tell the two
  // apart.
  std::map<std::string, int> Reads;
  TRef<IDatabase> Database;
  bool HadConnection = false;
  bool ExternalIDs = false;

 protected:
  TRef<IPlaylist> DoLoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                                 const TRef<IProgressIndicator>&) override {
    // Counted before the lookup below, so a load that fails later, for instance while splitting,
    // still shows up as a read.
    ++Reads[iFilename];
    Database = iReferenceDatabase;
    // The base class has set fDBConnection and fUseExternalIDs by the time this method runs. They
    // are copied into public members because the tests cannot reach the protected ones.
    HadConnection = fDBConnection.Get() != nullptr;
    ExternalIDs = fUseExternalIDs;
    TRef<IPlaylist> playlist = Creators()->CreatePlaylist(fInstance);
    // at() throws for a name that is not in the table, so a mistyped file name fails the test
    // instead of passing as an empty playlist.
    for (const TTableEntry& e : Files.at(iFilename)) {
      TRef<ISilencePlaylistItem> item = CreateSilencePlaylistItem(fInstance);
      item->SetTitle(e.Title);
      item->SetTiming(e.Timing);
      item->SetDuration(e.Duration);
      playlist->Add(TRef<IInterface>(item.Get()));
    }
    return playlist;
  }
};

// Loading and the table are inherited; the attributes have to be declared again because a class
// answers from its own alone. RequiresDatabase is the difference under test.
class TRequiringImporter : public TTableImporter {
  TARVOK_CLASS_ATTRIBUTES(TRequiringImporter, ClassIDAttribute("Requiring"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TRequiringImporter, SupportsExtensionAttribute("req"), RequiresDatabaseAttribute())
 public:
  using TTableImporter::TTableImporter;
};

// One dummy per line titled with it; "bad" lines do not belong, "boom" lines fail, "throw" lines
// raise something that is no exception class.
class TLineImporter : public TLineBasedPlaylistImporter {
  // Declaring both filter attributes makes smAutomatic acceptable: the hour and block asked for
  // are then handed to ImportLine instead of being cut out of a full playlist.
  TARVOK_CLASS_ATTRIBUTES(TLineImporter, ClassIDAttribute("Lines"))
  TARVOK_FILE_STORAGE_ATTRIBUTES(TLineImporter, SupportsExtensionAttribute("lin"), SupportsHourFilterAttribute(),
                                 SupportsBlockFilterAttribute())
 public:
  using TLineBasedPlaylistImporter::TLineBasedPlaylistImporter;
  // One pair of hour and block for each line handed over, where -1 stands for no restriction. Its
  // size also tells how many lines were reached before a cancel.
  std::vector<std::pair<int, int>> Asked;

 protected:
  void ImportLine(const std::string& iLine, const TRef<IPlaylist>& iPlaylist, int32_t iHour, int32_t iBlock,
                  const TRef<IDatabase>&, const TRef<IProgressIndicator>&) override {
    // Recorded before any of the throws below, so failing lines are counted too.
    Asked.emplace_back(iHour, iBlock);
    if (iLine == "bad") throw EInvalidLine();
    if (iLine == "boom") throw EMessage("exploded");
    // An int is not caught by the handling that turns bad lines into error entries, so it leaves
    // the whole load.
    if (iLine == "throw") throw 42;
    iPlaylist->Add(TRef<IInterface>(CreateDummy(iLine, "").Get()));
  }
};

// Saves the tests from spelling out MakeRef with an instance; each call gives a new object, and
// for importers that means empty caches.
template <class T>
TRef<T> New(const TRef<IInstanceData>& iInstance) {
  return MakeRef<T>(iInstance);
}

// Copies the lines into a vector so that one EXPECT_EQ can compare and print them all. The class
// must support IFileStorageClass, as the result of the query is used unchecked.
std::vector<std::string> FilterLines(const TRef<IFactoryClass>& iClass) {
  TRef<IStrings> lines = Supports<IFileStorageClass>(iClass)->GetFileFilter();
  std::vector<std::string> result;
  for (int i = 0; i < lines->GetCount(); ++i) result.push_back(lines->GetItem(i));
  return result;
}

// GoogleTest builds a new fixture for each test, so Importer starts with empty caches and zero
// read counts, while the table of files is static and has to be refilled in SetUp.
struct ImportFramework : test::TImportTest {
  void SetUp() override {
    TImportTest::SetUp();
    // Four hours, each opened by a hard fixed entry; blocks open at every title with "Block".
    TTableImporter::Files["day"] = {{"H0 Block", timHard}, {"h0 x"}, {"h0 Block"}, {"h0 y"},
                                    {"H1 Block", timHard}, {"h1 z"}, {"H2", timHard},     {"H3", timHard}};
    // Has two parts when split at fixed times: A in part 0 and B in part 1.
    TTableImporter::Files["short"] = {{"A"}, {"B", timHard}};
  }
  // Created with the fixture, before SetUp fills the table. That is harmless because the table is
  // not looked up until a load.
  TRef<TTableImporter> Importer = New<TTableImporter>(Data());

  // Goes through the shared Importer, so repeated calls within a test exercise its cache. The
  // defaults cut "day" at its four hard entries into parts 0 to 3.
  TRef<IPlaylist> Hour(int iHour, TPlaylistSplitMode iMode = smFixedTime, const std::string& iParameter = "",
                       const std::string& iFile = "day") {
    return Importer->LoadPlaylistHour(iFile, iHour, iMode, iParameter, nullptr, nullptr);
  }
  // The hour split stays at fixed times and the block title at "Block", so a test varies just the
  // hour, the block and the block mode. An hour of -1 takes the whole file.
  TRef<IPlaylist> Block(int iHour, int iBlock, TPlaylistSplitMode iBlockMode = smTitle) {
    return Importer->LoadPlaylistBlock("day", iHour, iBlock, smFixedTime, "", iBlockMode, "Block", nullptr, nullptr);
  }
  // Overwrites the one entry "list" and reads it with an importer of its own, so neither a cached
  // earlier list nor the counts of Importer get in the way.
  TRef<IPlaylist> Playlist(const std::vector<TTableEntry>& iEntries) {
    TTableImporter::Files["list"] = iEntries;
    return New<TTableImporter>(Data())->LoadPlaylist("list", nullptr, nullptr);
  }
};

// ---- attributes and adapter ----------------------------------------------------------------------------

TEST_F(ImportFramework, TheAdapterAnswersFromTheClassOwnAttributes) {
  TRef<IFactoryClass> two = CreateAdapter<TTwoExtensionFilter>();
  EXPECT_EQ(FilterLines(two), (std::vector<std::string>{"Desktop (*.qzd)=*.qzd", "Desktop (*.qzt)=*.qzt"}));
  TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(two);
  EXPECT_EQ(storage->GetDefaultExtension(), "qzd");
  // Extensions compare without regard to case, whereas an empty extension matches nothing, not
  // even a class that declares none.
  EXPECT_TRUE(storage->SupportsExtension("QZT"));
  EXPECT_FALSE(storage->SupportsExtension("qzp"));
  EXPECT_FALSE(storage->SupportsExtension(""));
  EXPECT_EQ(two->GetClassTypeDescription(), "Playlist import filter");

  TRef<IFileStorageClass> inheriting = Supports<IFileStorageClass>(CreateAdapter<TInheritingFilter>());
  EXPECT_FALSE(inheriting->SupportsExtension("qzd")) << "attributes are not inherited";
  EXPECT_EQ(inheriting->GetDefaultExtension(), "");
  // The instance must give the same answer as the adapter above: nothing is taken over from the
  // base class.
  EXPECT_TRUE(New<TInheritingFilter>(Data())->GetFileStorageAttributes().Extensions.empty());
  EXPECT_EQ(New<TRequiringImporter>(Data())->GetFileStorageAttributes().RequiresDatabase, true);

  // The own playlist file as the core module registers it.
  TRef<IFileStorageClass> qzp;
  for (const TRef<IFactoryClass>& c : Factory().GetClasses(IPlaylistImporter::IID))
    if (c->GetClassID() == "QZP") qzp = Supports<IFileStorageClass>(c);
  // An ASSERT, since the next line would use a null reference if no registered class had this ID.
  ASSERT_TRUE(qzp);
  EXPECT_TRUE(qzp->SupportsExtension("QZP"));
}

// ---- splitting -----------------------------------------------------------------------------------------

TEST_F(ImportFramework, SplittingCutsAtTheModesPoints) {
  struct Case {
    std::string Name;
    TPlaylistSplitMode Mode;
    std::string Parameter;
    std::vector<TTableEntry> Entries;
    // Part number to the titles expected in it, so both the numbering and the order of items are
    // compared.
    std::map<int, std::vector<std::string>> Parts;
  };
  // In the first case A is hard but opens nothing because part 0 is still empty; C and E open
  // parts 1 and 2, while the backtimed D stays with C. In the 5:00 case A and B reach 400 of the
  // 300 seconds needed and close part 0; C and D follow in part 1. For the title News, "News
  // intro" stands first and so stays in part 0, "The News" opens part 1, and "news" does not
  // match.
  const Case cases[] = {
      {"a hard first item stays in part 0; later hard or soft ones open parts", smFixedTime, "",
       {{"A", timHard}, {"B"}, {"C", timSoft}, {"D", timBacktimed}, {"E", timHard}},
       {{0, {"A", "B"}}, {1, {"C", "D"}}, {2, {"E"}}}},
      {"by duration: a part closes once it is long enough", smDuration, "5:00",
       {{"A", timNormal, 200}, {"B", timNormal, 200}, {"C", timNormal, 200}, {"D", timNormal, 100}},
       {{0, {"A", "B"}}, {1, {"C", "D"}}}},
      {"a duration shorter than the first item still keeps two items in part 0", smDuration, "1:00",
       {{"A", timNormal, 200}, {"B", timNormal, 200}, {"C", timNormal, 200}},
       {{0, {"A", "B"}}, {1, {"C"}}}},
      {"title: contains, case counts", smTitle, "News",
       {{"News intro"}, {"Song"}, {"The News"}, {"news"}, {"Weather"}},
       {{0, {"News intro", "Song"}}, {1, {"The News", "news", "Weather"}}}},
      {"exact title", smExactTitle, "News", {{"Song"}, {"News"}, {"The News"}, {"News"}},
       {{0, {"Song"}}, {1, {"News", "The News"}}, {2, {"News"}}}},
      {"no split", smNone, "", {{"A", timHard}, {"B", timHard}}, {{0, {"A", "B"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<IPlaylist> source = Playlist(c.Entries);
    TPlaylistParts parts;
    // The 0 is the number of the first part, as hours use it.
    SplitPlaylist(Data(), source, c.Mode, 0, parts, c.Parameter);
    std::map<int, std::vector<std::string>> titles;
    for (const auto& [number, part] : parts) titles[number] = Titles(part);
    EXPECT_EQ(titles, c.Parts);
    // Parts hold copies: the source keeps its items, and no item sits in two playlists.
    EXPECT_EQ(source->GetCount(), static_cast<int>(c.Entries.size()));
    // Compares object identity, not titles: equal pointers would mean that the part holds the
    // source's own item.
    EXPECT_NE(parts.begin()->second->GetItem(0).Get(), source->GetItem(0).Get());
  }
  TPlaylistParts blocks;
  // The same cut as for hours, with 1 as first number: A lands in part 1, and the hard B opens the
  // next.
  SplitPlaylist(Data(), Playlist({{"A"}, {"B", timHard}}), smFixedTime, 1, blocks, "");
  EXPECT_EQ(blocks.begin()->first, 1) << "blocks count from 1";
}

TEST_F(ImportFramework, SplittingRefusesAMissingDurationOrTitle) {
  TRef<IPlaylist> source = Playlist({{"A"}, {"B"}});
  struct Case {
    TPlaylistSplitMode Mode;
    std::string Parameter, Error;
  };
  // "0" can be read as a duration but is not usable, and "soon" cannot be read at all; both must
  // end in the same message.
  const Case cases[] = {
      {smDuration, "0", "When splitting by duration, a valid duration must be specified."},
      {smDuration, "soon", "When splitting by duration, a valid duration must be specified."},
      {smTitle, "", "Title was not specified."},
      {smExactTitle, "", "Title was not specified."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Parameter);
    // Starts with a leftover part 7 so that the check below can tell that a refused split empties
    // the map instead of leaving old parts behind.
    TPlaylistParts parts{{7, source}};
    EXPECT_EQ(ErrorOf([&] { SplitPlaylist(Data(), source, c.Mode, 0, parts, c.Parameter); }), c.Error);
    EXPECT_TRUE(parts.empty());
  }
}

// ---- the caches of one importer ------------------------------------------------------------------------

TEST_F(ImportFramework, AnHourThenItsBlockComeFromOneRead) {
  EXPECT_EQ(Titles(Hour(0)), (std::vector<std::string>{"H0 Block", "h0 x", "h0 Block", "h0 y"}));
  // Hour 0 holds four entries. "H0 Block" matches but comes first, so it starts block 1 without
  // opening another; "h0 Block" then opens block 2.
  EXPECT_EQ(Titles(Block(0, 1)), (std::vector<std::string>{"H0 Block", "h0 x"}));
  EXPECT_EQ(Titles(Block(0, 2)), (std::vector<std::string>{"h0 Block", "h0 y"}));
  EXPECT_EQ(Titles(Hour(1)), (std::vector<std::string>{"H1 Block", "h1 z"}));
  EXPECT_EQ(Importer->Reads["day"], 1) << "the same file is not read again";
  EXPECT_EQ(Hour(9)->GetCount(), 0) << "beyond the last part: an empty playlist";
  // Part 3 does not exist in "short". Its read is counted under its own name, so the count for
  // "day" must still be 1 afterwards.
  EXPECT_EQ(Hour(3, smFixedTime, "", "short")->GetCount(), 0);
  EXPECT_EQ(Importer->Reads["day"], 1);
}

TEST_F(ImportFramework, BlocksOfTheWholeFileDoNotCountAsHours) {
  // Across all eight entries the title matches three times, which gives blocks of 2, 2 and 4
  // entries. The last one runs over the hard starts of H2 and H3, because hours play no part here.
  EXPECT_EQ(Titles(Block(-1, 1)), (std::vector<std::string>{"H0 Block", "h0 x"}));
  // Needs a second read: if the three blocks cached above were mistaken for hours, part 3 would be
  // the block starting with "H1 Block" instead of H3.
  EXPECT_EQ(Titles(Hour(3)), (std::vector<std::string>{"H3"}));
  EXPECT_EQ(Importer->Reads["day"], 2);
  // Served without a read, so the hour load in between has not displaced the cached blocks of the
  // whole file.
  EXPECT_EQ(Titles(Block(-1, 3)), (std::vector<std::string>{"H1 Block", "h1 z", "H2", "H3"}));
  EXPECT_EQ(Importer->Reads["day"], 2);
  // The result does not matter, just the read it causes: the cached hours were cut at fixed times
  // and cannot answer for a split by duration.
  Hour(0, smDuration, "10:00");
  EXPECT_EQ(Importer->Reads["day"], 3) << "another split of the same file is built anew";
}

TEST_F(ImportFramework, AnswersAreCopiesOfTheCache) {
  TRef<IPlaylist> first = Hour(0);
  // Changes a title, removes an item and adds one, so a cache that shared either its items or its
  // list with the caller would show in the second answer.
  first->GetItem(0)->SetTitle("changed");
  first->Delete(1);
  first->Add(TRef<IInterface>(CreateDummyPlaylistItem(Data()).Get()));
  TRef<IPlaylist> second = Hour(0);
  EXPECT_EQ(Titles(second), (std::vector<std::string>{"H0 Block", "h0 x", "h0 Block", "h0 y"}));
  // Index 1 against index 2 is intended: after Delete(1) the item "h0 Block" has moved up by one
  // in the first playlist, so both sides are the same entry.
  EXPECT_NE(second->GetItem(2).Get(), first->GetItem(1).Get());
  // The block cache is kept apart from the hour cache and needs the same check.
  TRef<IPlaylist> block = Block(0, 1);
  block->GetItem(0)->SetTitle("changed too");
  EXPECT_EQ(Titles(Block(0, 1)), (std::vector<std::string>{"H0 Block", "h0 x"}));
}

TEST_F(ImportFramework, AFailedLoadCachesNothing) {
  EXPECT_EQ(ErrorOf([&] { Hour(0, smDuration, "0"); }),
            "When splitting by duration, a valid duration must be specified.");
  EXPECT_EQ(ErrorOf([&] { Hour(0, smAutomatic); }), "Automatic splitting of hours is not supported for this file type.");
  EXPECT_EQ(ErrorOf([&] { Block(0, 1, smAutomatic); }),
            "Automatic splitting of blocks is not supported for this file type.");
  EXPECT_EQ(ErrorOf([&] { Importer->LoadPlaylistBlock("day", 0, 1, smDuration, "", smTitle, "B", nullptr, nullptr); }),
            "When splitting by duration, a valid duration must be specified.");
  // Four calls failed, but the count is 2: an invalid duration shows up when the loaded playlist
  // is split, while an unsupported automatic mode is turned down without a read.
  EXPECT_EQ(Importer->Reads["day"], 2) << "the files were read, but nothing was kept";
  Hour(0, smDuration, "0:30");
  // The repeat comes from the cache, so the two valid loads add a single read: 2 + 1 = 3.
  Hour(0, smDuration, "0:30");
  EXPECT_EQ(Importer->Reads["day"], 3);
}

// ---- file names ----------------------------------------------------------------------------------------

TEST_F(ImportFramework, FileNamesNameSlots) {
  struct Case {
    std::string Name;
    TPlaylistImportStyle Style;
    bool Matches;
    // Days as a floating-point number with the hour as a fraction, so 23:00 adds 23/24. The
    // divisor is written 24.0 because an integer division would give 0.
    TDateTime Slot;
    int Block;
  };
  // Folder and extension are ignored, the dashes may be left out, and a year of two digits such as
  // 15 means 2015. The style fixes which parts must be present: "15-02-20" is a day but not an
  // hour, and a block needs a number after the hour.
  const Case cases[] = {
      {"15-02-20-23", isHour, true, EncodeDate(2015, 2, 20) + 23 / 24.0, 0},
      {"15-02-20", isHour, false, 0, 0},
      {"15-02-20", isDay, true, EncodeDate(2015, 2, 20), 0},
      {"/srv/import/2015-02-20-07-3.txt", isBlock, true, EncodeDate(2015, 2, 20) + 7 / 24.0, 3},
      {"150220.log", isDay, true, EncodeDate(2015, 2, 20), 0},
      {"2015022007", isHour, true, EncodeDate(2015, 2, 20) + 7 / 24.0, 0},
      {"15-02-20x", isDay, false, 0, 0},
      // Right form, but no such day or hour: not a slot, and no error that would stop a batch.
      {"15-02-30", isDay, false, 0, 0},
      {"15-13-01", isDay, false, 0, 0},
      {"15-02-20-24", isHour, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Start values that no slot here has: a name that does not match must leave both outputs
    // untouched, and a match without a block must set the block to 0.
    TDateTime slot = -5;
    int32_t block = -5;
    EXPECT_EQ(Importer->FilenameToSlot(c.Name, c.Style, slot, block), c.Matches);
    // The hour fractions are not exact in binary, hence a tolerance; 1e-9 of a day is less than a
    // tenth of a millisecond.
    EXPECT_NEAR(slot, c.Matches ? c.Slot : -5, 1e-9);
    EXPECT_EQ(block, c.Matches ? c.Block : -5);
  }
}

// ---- preparation ---------------------------------------------------------------------------------------

TEST_F(ImportFramework, LoadsTakeTheInstanceFirstDatabaseAndItsOptions) {
  TRef<TRequiringImporter> requiring = New<TRequiringImporter>(Data());
  // Must run before AddConnection, while the instance has no database to fall back on. Whole-file
  // and hour loads are both checked, as they are separate entry points.
  EXPECT_EQ(ErrorOf([&] { requiring->LoadPlaylist("short", nullptr, nullptr); }),
            "This import filter needs a working database connection.");
  EXPECT_EQ(ErrorOf([&] { requiring->LoadPlaylistHour("short", 0, smNone, "", nullptr, nullptr); }),
            "This import filter needs a working database connection.");
  Importer->LoadPlaylist("short", nullptr, nullptr);
  EXPECT_FALSE(Importer->Database) << "no database anywhere is fine for a filter that needs none";

  // The order of these two calls matters: a load without a database of its own takes the first one
  // added.
  TRef<test::TMemoryDBConnection> first = AddConnection();
  TRef<test::TMemoryDBConnection> second = AddConnection();
  requiring->LoadPlaylist("short", nullptr, nullptr);
  // The cast makes both sides pointers to the IDatabase part of the object, so the comparison is
  // about the same object and interface.
  EXPECT_EQ(requiring->Database.Get(), static_cast<IDatabase*>(first.Get()));
  EXPECT_TRUE(requiring->HadConnection);
  EXPECT_FALSE(requiring->ExternalIDs);

  // Set on the second connection alone, so seeing the option in the load proves that it came from
  // the database passed in and not from the instance's first one.
  second->SetOptions({dboUseExternalIDs});
  requiring->LoadPlaylist("short", TRef<IDatabase>(static_cast<IDatabase*>(second.Get())), nullptr);
  EXPECT_EQ(requiring->Database.Get(), static_cast<IDatabase*>(second.Get()));
  EXPECT_TRUE(requiring->ExternalIDs);

  // A database that is no connection. It still satisfies RequiresDatabase, as the load goes
  // through, but both values left by the previous load must be reset.
  TRef<test::TMemoryDatabase> plain = MakeRef<test::TMemoryDatabase>(Data());
  requiring->LoadPlaylist("short", TRef<IDatabase>(static_cast<IDatabase*>(plain.Get())), nullptr);
  EXPECT_FALSE(requiring->HadConnection);
  EXPECT_FALSE(requiring->ExternalIDs) << "set again by every load";
}

// ---- line-based import ---------------------------------------------------------------------------------

TEST_F(ImportFramework, BadLinesBecomeErrorEntriesAndTheImportGoesOn) {
  // Mixes all three line ends: CR LF, LF and a lone CR. They give five lines, and the final LF
  // does not start a sixth.
  const std::string file = Write("plan.lin", "first\r\nsecond\nbad\rboom\r\nlast\n");
  TRef<TRecordingProgress> progress = MakeRef<test::TRecordingProgress>();
  TRef<IPlaylist> playlist = New<TLineImporter>(Data())->LoadPlaylist(file, nullptr, TRef<IProgressIndicator>(progress.Get()));
  ASSERT_TRUE(playlist);
  EXPECT_EQ(Titles(playlist), (std::vector<std::string>{"first", "second", file + ", line 2: Invalid input:  - bad",
                                                         file + ", line 3: exploded", "last"}));
  EXPECT_EQ(test::Artists(playlist), (std::vector<std::string>{"", "", "ERROR", "ERROR", ""}));
  EXPECT_EQ(progress->Calls, (std::vector<std::string>{"max 5", "start", "stop"}));
  // Lines that fail advance the progress as well, so the steps add up to the announced maximum.
  EXPECT_EQ(progress->Steps, 5);
}

TEST_F(ImportFramework, TheProgressStopsOnCancelAndOnFailure) {
  TRef<TRecordingProgress> cancelling = MakeRef<test::TRecordingProgress>();
  // The cancel comes at the second step, so lines a and b are handed over and c is not.
  cancelling->CancelAtStep = 2;
  TRef<TLineImporter> importer = New<TLineImporter>(Data());
  EXPECT_FALSE(importer->LoadPlaylist(Write("a.lin", "a\nb\nc\n"), nullptr, TRef<IProgressIndicator>(cancelling.Get())));
  EXPECT_EQ(cancelling->Calls.back(), "stop");
  EXPECT_EQ(importer->Asked.size(), 2u) << "no line after the cancel";
  EXPECT_FALSE(importer->LoadPlaylistHour(Write("b.lin", "a\nb\n"), 0, smNone, "", nullptr,
                                          TRef<IProgressIndicator>(cancelling.Get())))
      << "a cancelled hour load answers nothing";

  TRef<TRecordingProgress> failing = MakeRef<test::TRecordingProgress>();
  EXPECT_THROW(importer->LoadPlaylist(Write("c.lin", "a\nthrow\nb\n"), nullptr, TRef<IProgressIndicator>(failing.Get())),
               int);
  EXPECT_EQ(failing->Calls, (std::vector<std::string>{"max 3", "start", "stop"}));
  // A file that cannot be opened raises an error; a null playlist is the answer to a cancel.
  EXPECT_THROW(importer->LoadPlaylist((Root / "missing.lin").string(), nullptr, nullptr), EOSError);
}

TEST_F(ImportFramework, TheFilterReadsTheHoursAndBlocksItWasAskedFor) {
  TRef<TLineImporter> importer = New<TLineImporter>(Data());
  // One line, so each load below adds exactly one pair to Asked.
  const std::string file = Write("x.lin", "a\n");
  importer->LoadPlaylistHour(file, 7, smAutomatic, "", nullptr, nullptr);
  // Hour 7 was loaded just before, yet the filter must be asked again, since with automatic
  // splitting it selects the block itself.
  importer->LoadPlaylistBlock(file, 7, 2, smAutomatic, "", smAutomatic, "", nullptr, nullptr);
  importer->LoadPlaylist(file, nullptr, nullptr);
  EXPECT_EQ(importer->Asked, (std::vector<std::pair<int, int>>{{7, -1}, {7, 2}, {-1, -1}}));
}

TEST_F(ImportFramework, AByteOrderMarkDecidesTheEncoding) {
  struct Case {
    std::string Name, Bytes;
  };
  // The literals are split after the marks because a hex escape would otherwise swallow the
  // following "c" and "a" as digits. UTF-16 needs the explicit length, as the text contains zero
  // bytes: 2 for the mark and 5 characters of 2 make 12. Without a mark, the bytes are taken as
  // UTF-8 if they are valid; E9 before a line end is not, so that text is read as Windows-1252.
  const Case cases[] = {
      {"UTF-8 with mark", "\xEF\xBB\xBF" "caf\xC3\xA9\n"},
      {"UTF-8 without mark", "caf\xC3\xA9\n"},
      {"Windows-1252", "caf\xE9\n"},
      {"UTF-16 LE", std::string("\xFF\xFE" "c\0a\0f\0\xE9\0\n\0", 12)},
      {"UTF-16 BE", std::string("\xFE\xFF\0c\0a\0f\0\xE9\0\n", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<IPlaylist> playlist = New<TLineImporter>(Data())->LoadPlaylist(Write("enc.lin", c.Bytes), nullptr, nullptr);
    // Titles are UTF-8 inside the program whatever the file used, so every case ends in the same
    // five bytes.
    EXPECT_EQ(Titles(playlist), std::vector<std::string>{"caf\xC3\xA9"});
  }
}

// ---- delimited lists -----------------------------------------------------------------------------------

TEST(DelimitedLists, SplitAsPeersWriteThem) {
  struct Case {
    std::string Text;
    char Separator;
    // When false, blanks and tabs outside quotes also end a value; when true, the separator alone
    // does. Quotes protect a separator in both modes.
    bool Strict;
    std::vector<std::string> Values;
  };
  // A doubled quote inside quotes stands for one, and an unclosed quote runs to the end of the
  // text. Empty or blank text gives no values at all, but a separator promises one after it: "a,"
  // gives two values and a strict "a,," three. Blanks around a value are dropped in the loose
  // mode, so "; 3" gives 3.
  const Case cases[] = {
      {R"(a, "b c",d e)", ',', false, {"a", "b c", "d", "e"}},
      {"a,,b", ',', false, {"a", "", "b"}},
      {R"("p""q")", ',', false, {"p\"q"}},
      {"", ',', false, {}},
      {"   ", ',', false, {}},
      {"a,", ',', false, {"a", ""}},
      {"  a  ,  b  ", ',', false, {"a", "b"}},
      {"07:00\t1234", ',', false, {"07:00", "1234"}},
      {R"("unclosed, still)", ',', false, {"unclosed, still"}},
      {"1;2; 3;;0", ';', false, {"1", "2", "3", "", "0"}},
      {"a b,c", ',', true, {"a b", "c"}},
      {R"("x,y",z)", ',', true, {"x,y", "z"}},
      {"a,,", ',', true, {"a", "", ""}},
      {"07:00\tN\tF\tmy file, with comma", '\t', true, {"07:00", "N", "F", "my file, with comma"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(SplitDelimitedList(c.Text, c.Separator, c.Strict), c.Values);
  }
}

}  // namespace
}  // namespace tarvok
