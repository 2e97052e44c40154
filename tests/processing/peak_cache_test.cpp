// Tests of the peak-data cache through the graphical cueing module on a temporary root: its schema,
// blocks byte for byte, which blocks the analyzer stores, validity against the file's date, the
// purge, a moved or damaged cache file, and the module's place, node and commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <random>

#include "peak_fixtures.h"
#include "services/file_data.h"

namespace tarvok {
namespace {

using test::TPeakFixture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using test::WaitFor;

using TPeakCacheTest = TPeakFixture;

// The seed alone decides the block, so a test can call Pattern(2) again to compare instead of
// keeping a copy, and different seeds tell blocks apart.
TPeakData Pattern(uint32_t iSeed) {
  TPeakData block;
  std::mt19937 random(iSeed);
  for (float& v : block) {
    const uint32_t bits = random();
    std::memcpy(&v, &bits, 4);  // any bit pattern, NaNs and values above 1.0 included
  }
  return block;
}

// The bytes are compared because Pattern makes NaNs, and a NaN is unequal to itself: comparing the
// floats would report a difference between identical blocks.
bool SameBytes(const TPeakData& iA, const TPeakData& iB) { return std::memcmp(iA.data(), iB.data(), sizeof(TPeakData)) == 0; }

TEST_F(TPeakCacheTest, TheModuleWithItsNodeAndCommands) {
  EXPECT_EQ(Module->GetID(), "GraphicalCueing");
  EXPECT_EQ(Module->GetDescription(), "Graphical Cueing");
  EXPECT_EQ(FindModule<IGraphicalCueingModule>(TRef<ITarvokInstance>(Instance.Get()), false).Get(),
            static_cast<IGraphicalCueingModule*>(Module.Get()));
  EXPECT_EQ(Module->GetCacheThreshold(), 120.0);
  TRef<IStrings> commands = Module->GetCommandList();
  // An assertion, because the last command is read by index 13 below.
  ASSERT_EQ(commands->GetCount(), 14);
  EXPECT_EQ(commands->GetItem(0), "CUEEDITOR ZOOM IN");
  EXPECT_EQ(commands->GetItem(13), "MIXEDITOR CANCEL");
  // Stays false both when no "MixEditor" node exists and when its default is another node than
  // "DefaultPFL", so the one check at the end covers both.
  bool node = false;
  TRef<IAudioDeviceConfig> devices = Instance->GetDeviceConfig();
  for (int i = 0; i < devices->GetNodeCount(); ++i)
    if (devices->GetNode(i).ID == "MixEditor") node = devices->GetNode(i).DefaultID == "DefaultPFL";
  EXPECT_TRUE(node);
}

// The old table is made by the sqlite3 program before the module's first store, which then has to
// open a file that already holds "peakdata" but no "peakdata2".
TEST_F(TPeakCacheTest, TheSchemaReplacesTheOldTableAndBlocksComeBackByteForByte) {
  const std::filesystem::path file = Root / "peakdata.db";
  test::RunRequiredTool({"sqlite3", file.string(), "CREATE TABLE peakdata (url VARCHAR, data BLOB)"});
  const TPeakData block = Pattern(1);
  Module->SetPeakData("file:///a.wav", 0, 0, block);
  const std::string schema = test::RunRequiredTool({"sqlite3", file.string(), ".schema"});
  EXPECT_THAT(schema, HasSubstr("CREATE TABLE peakdata2"));
  EXPECT_THAT(schema, HasSubstr("CREATE INDEX peakdata2_lastaccess ON peakdata2(lastaccess)"));
  // The space after "peakdata" matters: without it the text would also match "TABLE peakdata2",
  // and the check would fail on the new schema.
  EXPECT_THAT(schema, ::testing::Not(HasSubstr("TABLE peakdata ")));

  TPeakData back{};
  // The fourth argument is the date of the audio file. 0 lies before any stamp the cache writes,
  // so the row cannot be stale here and only its key and data count.
  ASSERT_TRUE(Module->GetPeakData("file:///a.wav", 0, 0, 0, back));
  EXPECT_TRUE(SameBytes(back, block));
  Module->SetPeakData("file:///a.wav", 0, 0, Pattern(2));
  ASSERT_TRUE(Module->GetPeakData("file:///a.wav", 0, 0, 0, back));
  EXPECT_TRUE(SameBytes(back, Pattern(2))) << "replaced";
  // Two stores under one key leave one row. Its size is 4096 values of 4 bytes, 16384.
  EXPECT_THAT(Rows(), ElementsAre("file:///a.wav 0 0 16384"));
  EXPECT_FALSE(Module->GetPeakData("file:///a.wav", 0, 1, 0, back));
  Module->DeletePeakData("file:///a.wav");
  EXPECT_THAT(Rows(), IsEmpty());
}

TEST_F(TPeakCacheTest, BlocksOfTheWrongSizeAreWarnedAboutAndNotUsed) {
  // The INSERTs below need the table peakdata2, which this store brings into being.
  Module->SetPeakData("seed", 0, 0, Pattern(1));  // creates the file
  const std::filesystem::path file = Root / "peakdata.db";
  // Each SQL expression serves twice: quoted as the row's url, so that each bad row has its own
  // key, and bare as its data. The sizes miss 16384 by one byte on either side, and NULL counts as
  // size 0.
  for (const char* value : {"zeroblob(16383)", "zeroblob(16385)", "NULL"})
    test::RunRequiredTool({"sqlite3", file.string(),
                           Format("INSERT INTO peakdata2 VALUES ('%s', 0, 0, '2026-12-01 12:00:00.000', %s)", value, value)});
  struct Case {
    const char* Key;
    int Size;
  };
  for (const Case& c : {Case{"zeroblob(16383)", 16383}, Case{"zeroblob(16385)", 16385}, Case{"NULL", 0}}) {
    TPeakData block{};
    EXPECT_FALSE(Module->GetPeakData(c.Key, 0, 0, 0, block)) << c.Key;
    EXPECT_TRUE(Instance->Logged(
        lcWarning, Format("Error reading peak data for %s: Invalid peak data size: %d", c.Key, c.Size)))
        << c.Key;
  }
}

TEST_F(TPeakCacheTest, TheAnalyzerStoresLevelZeroAndLevelsThatCoverTheThreshold) {
  // 10 s: with a threshold of 4 s, level 1 (5 s a chunk) is stored, level 2 (2.5 s) is not.
  Module->SetCacheThreshold(4.0);
  const std::filesystem::path file = Sox("tone.wav", {"synth", "10", "sine", "440"});
  TRef<IPeakAnalyzer> analyzer = Analyzer(Item(file.string()));
  TSingleArray values(16384);
  // Over 10 s these resolutions make 4096, 8192 and 16384 values, which is one, two and four
  // blocks, so the requests fall on levels 0, 1 and 2.
  for (double resolution : {409.6, 819.2, 1638.4}) {
    values.resize(size_t(resolution * 10));
    ASSERT_TRUE(Complete(*analyzer, 0, resolution, values));
  }
  const std::string url = "file://" + file.string();
  // The analyzer's thread stores a block just after it hands it out.
  const std::vector<std::string> stored = {url + " 0 0 16384", url + " 1 0 16384", url + " 1 1 16384"};
  // The result is not checked here: after a timeout the expectation below fails and prints the
  // rows that are there.
  WaitFor([&] { return Rows() == stored; }, 10000);
  EXPECT_THAT(Rows(), ElementsAreArray(stored));

  // "ram:" items are never cached: nothing is read or written.
  TRef<TFilePlaylistItem> ram = Item("ram:tone", 10);
  // The item got its duration of 10 s explicitly, since Item() would otherwise run sox on the name
  // "ram:tone", which is no file.
  ram->SetRAMFileData(TRef<IFileData>(MakeRef<TLocalFileData>(file.string()).Get()));
  TRef<IPeakAnalyzer> fromMemory = Analyzer(ram);
  // The array still has 16384 elements from the last round of the loop. At 409.6 values a second
  // the first 4096 cover the 10 s, and the rest lie past the end.
  ASSERT_TRUE(Complete(*fromMemory, 0, 409.6, values));
  EXPECT_EQ(Rows().size(), 3u);

  // A second analyzer of the file takes the stored blocks: complete at once, nothing decoded.
  TRef<IPeakAnalyzer> again = Analyzer(Item(file.string()));
  values.resize(8192);
  // Asked once and without Complete(), so the answer has to be whole before a worker could have
  // computed anything.
  EXPECT_TRUE(again->GetData(0, 819.2, values));
  EXPECT_EQ(again->GetState(), pasUninitialized);
}

TEST_F(TPeakCacheTest, BlocksOfAFileChangedSinceAreIgnoredAndReplaced) {
  const std::filesystem::path file = Sox("tone.wav", {"synth", "10", "sine", "440", "vol", "0.25"});
  const std::string url = "file://" + file.string();
  auto touch = [&](TDateTime iUTC) {
    // A TDateTime counts days, and 25569 is 1970-01-01 in that count. The difference times the
    // seconds of a day is Unix time, cut to whole seconds below.
    const double unixSeconds = (iUTC - 25569.0) * SecsPerDay;
    const timespec times[2] = {{time_t(unixSeconds), 0}, {time_t(unixSeconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  // The stopped clock runs a day ahead, so this is about the real time. The block gets the stamp
  // Now, a day after the file's date, and is valid.
  touch(Now - 1.0);
  TSingleArray values(4096);
  ASSERT_TRUE(Complete(*Analyzer(Item(file.string())), 0, 409.6, values));
  EXPECT_NEAR(values[100], 0.25, 0.01);
  // The file must not change before its first block is stored, or there would be no stale row to
  // ignore.
  WaitFor([&] { return Rows().size() == 1; }, 10000);
  ASSERT_THAT(Rows(), ElementsAre(url + " 0 0 16384"));

  // Louder now, and written after the block was stored.
  Sox("tone.wav", {"synth", "10", "sine", "440", "vol", "0.75"});
  // Sox has just given the file the real time, a day before the row's stamp, so the old row would
  // still pass as valid. The date is moved to one hour after that stamp.
  touch(Now + 1.0 / 24);
  // The fresh block is stamped an hour after the file's new date. With the clock left alone it
  // would be stamped before that date and be stale at once.
  Now += 2.0 / 24;
  TRef<IPeakAnalyzer> analyzer = Analyzer(Item(file.string()));
  EXPECT_FALSE(analyzer->GetData(0, 409.6, values)) << "the stored block is not taken";
  ASSERT_TRUE(Complete(*analyzer, 0, 409.6, values));
  EXPECT_NEAR(values[100], 0.75, 0.01);
  TPeakData stored{};
  // Asking with Now as the file's date accepts only a row stamped at the current clock. The old
  // row is two hours older, so the wait cannot end on it.
  ASSERT_TRUE(WaitFor([&] { return Module->GetPeakData(url, 0, 0, Now, stored); }, 10000))
      << "replaced with the fresh block";
  EXPECT_NEAR(stored[100], 0.75, 0.01);
}

// An analyzer that only notes the blocks the cache hands it.
class TCollector : public TUpdateObject, public virtual IPeakAnalyzer {
 public:
  using TUpdateObject::TUpdateObject;
  void Initialize(const TRef<IPlaylistItem>&) override {}
  TPeakAnalyzerState GetState() override { return pasUninitialized; }
  bool GetData(double, double, TSingleArray&) override { return false; }
  // Level and index are enough to name a block: "1/0" is the first one of level 1.
  void SetCacheData(int32_t iLevel, int32_t iIndex, const TPeakData&) override {
    Delivered.push_back(Format("%d/%d", iLevel, iIndex));
  }
  void ClearCache() override {}
  std::vector<std::string> Delivered;
};

// A row has a single date, lastaccess, which a hit renews and which is also held against the
// file's date. Renewing a stale row would therefore make it look valid. The stamps here are t0 for
// level 0 and t0 + 2 h for level 1, with the file changed at t0 + 1 h.
TEST_F(TPeakCacheTest, AHitRefreshesOnlyTheRowsThatAreStillValid) {
  const TDateTime t0 = Now;
  Module->SetPeakData("key", 0, 0, Pattern(1));  // stored before the file changed at t0 + 1 h
  Now = t0 + 2.0 / 24;
  Module->SetPeakData("key", 1, 0, Pattern(2));
  const TDateTime changed = t0 + 1.0 / 24;
  TPeakData block{};
  Now = t0 + 3.0 / 24;
  EXPECT_TRUE(Module->GetPeakData("key", 1, 0, changed, block));
  EXPECT_FALSE(Module->GetPeakData("key", 0, 0, changed, block)) << "the stale row stays stale";

  TRef<TCollector> collector = MakeRef<TCollector>(Data());
  // Had the lookups above renewed the level 0 row to t0 + 3 h, it would be delivered here too.
  Module->FillCache("key", TRef<IPeakAnalyzer>(collector.Get()), changed);
  EXPECT_THAT(collector->Delivered, ElementsAre("1/0"));
  collector->Delivered.clear();
  // A file date of t0 + 4 h is later than every stamp, as the clock stands at t0 + 3 h.
  Module->FillCache("key", TRef<IPeakAnalyzer>(collector.Get()), t0 + 4.0 / 24);
  EXPECT_THAT(collector->Delivered, IsEmpty());
}

TEST_F(TPeakCacheTest, ThePurgeRunsAtMostOnceAnHourAndRemovesRowsOlderThan14Days) {
  // A fixed date instead of the fixture's clock, because the stamp is compared as text at the end.
  const TDateTime t0 = Now = EncodeDate(2026, 12, 1) + EncodeTime(12, 0, 0, 0);
  const double minute = 1.0 / 1440;
  Module->SetPeakData("a", 0, 0, Pattern(1));  // the first store purges (nothing yet)
  Now = t0 + 10 * minute;
  Module->SetPeakData("b", 0, 0, Pattern(2));
  // Rows from before t0 + 5 min are now older than 14 days: "a" from t0 is, "b" from t0 + 10 min
  // is not.
  Now = t0 + 14 + 5 * minute;
  Module->SetPeakData("x", 0, 0, Pattern(3));  // more than an hour since the last purge: "a" goes
  EXPECT_THAT(Rows(), ElementsAre("b 0 0 16384", "x 0 0 16384"));
  Now = t0 + 14 + 20 * minute;
  Module->SetPeakData("y", 0, 0, Pattern(4));  // within the hour: "b", older than 14 days now, stays
  EXPECT_THAT(Rows(), ElementsAre("b 0 0 16384", "x 0 0 16384", "y 0 0 16384"));
  // 61 minutes after the purge at 14 days + 5 min, so the next store purges again and "b" goes.
  Now = t0 + 14 + 66 * minute;
  Module->SetPeakData("z", 0, 0, Pattern(5));
  EXPECT_THAT(Rows(), ElementsAre("x 0 0 16384", "y 0 0 16384", "z 0 0 16384"));
  // Stamps are UTC text.
  EXPECT_EQ(test::RunRequiredTool({"sqlite3", (Root / "peakdata.db").string(),
                                   "SELECT lastaccess FROM peakdata2 WHERE url='z'"}),
            "2026-12-15 13:06:00.000\n");
}

TEST_F(TPeakCacheTest, PeakdataFileMovesTheCache) {
  const std::filesystem::path moved = Root / "elsewhere" / "peaks.db";
  std::filesystem::create_directories(moved.parent_path());
  // Set before the first store, so that nothing has been written to the default place yet.
  Instance->GetConfig()->WriteString("Tarvok", "Options", "PeakdataFile", moved.string());
  Module->SetPeakData("a", 0, 0, Pattern(1));
  EXPECT_FALSE(std::filesystem::exists(Root / "peakdata.db"));
  EXPECT_THAT(Rows(moved), ElementsAre("a 0 0 16384"));
}

TEST_F(TPeakCacheTest, ADamagedCacheFileIsMadeAfreshWithOneWarning) {
  std::string noise(65536, '\0');
  // A fixed seed gives the same noise in each run. It does not begin with the SQLite header, so
  // SQLite does not accept the file as a database.
  std::mt19937 random(7);
  for (char& c : noise) c = char(random());
  test::WriteFile(Root / "peakdata.db", noise);
  TPeakData block{};
  // The damage shows as a plain miss to the caller, not as an exception.
  EXPECT_FALSE(Module->GetPeakData("a", 0, 0, 0, block));
  Module->SetPeakData("a", 0, 0, Pattern(1));
  EXPECT_TRUE(Module->GetPeakData("a", 0, 0, 0, block));
  EXPECT_TRUE(SameBytes(block, Pattern(1)));
  // One warning for all three calls: once the file is made afresh, the store and the second lookup
  // find a working database.
  EXPECT_EQ(Instance->LogTexts(lcWarning).size(), 1u) << ::testing::PrintToString(Instance->LogTexts(lcWarning));
  EXPECT_THAT(Instance->LogTexts(lcWarning).at(0), HasSubstr("created afresh"));
}

}  // namespace
}  // namespace tarvok
