// The advertising configuration: its defaults, what a stored text of each shape loads as, text it
// cannot read, the stored form (checked by jq), block names and the import file names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/persistent_storage.h"
#include "classes/test_instance.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "scheduler/advertising_config.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

// Empty text counts as no configuration yet, not as a failed load. LoadFailed stays false, nothing
// is logged, and the blocks come out as new ones would.
TEST(AdvertisingConfigTest, NoStoredTextGivesFourNamedBlocksAndDayFileSources) {
  test::TLogCapture log;
  TDBAdvertisingConfig config("", "Radio One");
  EXPECT_FALSE(config.LoadFailed());
  ASSERT_EQ(config.GetBlockCount(), 4);
  // Blocks holds one element more than GetBlockCount reports, so that block numbers from 1 index
  // it directly: 4 blocks take 5 elements. The loop below relies on this, which is why the size is
  // asserted first.
  ASSERT_EQ(config.Blocks.size(), 5u);
  for (int b = 1; b <= 4; ++b) {
    SCOPED_TRACE(b);
    const TAdBlockInfo& block = config.Blocks[b];
    EXPECT_EQ(config.GetBlockName(b, false), "Block " + std::to_string(b));
    EXPECT_TRUE(block.AlwaysContainer);
    EXPECT_EQ(block.ContainerArtist, "Advertising");
    EXPECT_EQ(block.ContainerItemType, pitAdvertising);
    EXPECT_EQ(block.ContainerColor, clNone);
    EXPECT_EQ(block.Source, 0);
  }
  for (int s = 1; s <= 4; ++s) EXPECT_EQ(config.ImportSource(s), TAdBlockImportSource{});
  EXPECT_EQ(config.ImportSource(1).ImportStyle, isDay);
  // Sources and blocks are both numbered 1 to 4 here, so 5 is the first number past the end. The
  // accessors check the number and throw, rather than growing the list or returning a default.
  EXPECT_THROW(config.ImportSource(5), ERangeError);
  EXPECT_THROW(config.Block(5), ERangeError);
  EXPECT_TRUE(log.Entries().empty());
}

TEST(AdvertisingConfigTest, AnEmptyObjectHasNoBlocksAndNewBlocksTakeTheNewBlockDefaults) {
  // An object without "Blocks" is a valid configuration with zero blocks, unlike the empty text,
  // which gives four. The import sources do not differ between the two: there are always four, at
  // their defaults.
  TDBAdvertisingConfig config("{}", "Radio One");
  EXPECT_FALSE(config.LoadFailed());
  EXPECT_EQ(config.GetBlockCount(), 0);
  for (int s = 1; s <= 4; ++s) EXPECT_EQ(config.ImportSource(s), TAdBlockImportSource{});
  config.SetBlockCount(2);
  ASSERT_EQ(config.GetBlockCount(), 2);
  EXPECT_EQ(config.Block(1), NewAdBlock());
  EXPECT_EQ(config.Block(2).ContainerArtist, "Advertising");
  // A negative count is refused with the same exception as a block number out of range.
  EXPECT_THROW(config.SetBlockCount(-1), ERangeError);
}

TEST(AdvertisingConfigTest, ShrinkingDropsBlocksSoThatGrowingBackGivesNewOnes) {
  TDBAdvertisingConfig config;
  config.SetBlockCount(6);
  for (int b = 1; b <= 6; ++b) config.Block(b).Name = "Break " + std::to_string(b);
  config.Block(5).Source = 2;
  // Going from 6 to 4 discards blocks 5 and 6 with their contents. Were they merely hidden, block
  // 5 would come back with its name "Break 5" and Source 2; instead it equals a new block, while
  // block 4 keeps its name.
  config.SetBlockCount(4);
  config.SetBlockCount(6);
  EXPECT_EQ(config.Block(4).Name, "Break 4");
  EXPECT_EQ(config.Block(5), NewAdBlock());
  EXPECT_EQ(config.Block(6), NewAdBlock());
}

// A member the stored block lacks takes the value of an absent key, not the one of a new block; an
// enumeration key or colour text that reads as nothing takes the default.
TEST(AdvertisingConfigTest, StoredBlocksReadEachMemberWithTheDefaultsOfAbsentKeys) {
  struct TCase {
    const char* Block;  // one element of "Blocks"
    TAdBlockInfo Expected;
  };
  // Builds an expected block from the defaults of absent keys and applies the change to it, so
  // that each case names just the members its text sets. The comparison below still covers the
  // whole block.
  auto with = [](auto iChange) {
    TAdBlockInfo block;
    iChange(block);
    return block;
  };
  // Colours are stored as #RRGGBB but held with red in the lowest byte, so "#FF8000" loads as
  // 0x0080FF. A decimal number is taken as it is, in quotes or without. Five or seven hex digits
  // do not match the form and give the default colour, not a failed load. Enumeration keys match
  // without regard to case, and members with unknown names are skipped.
  const TCase cases[] = {
      {R"({})", TAdBlockInfo{}},
      {R"({"Name":"Morning","Source":2,"AliasNumber":12})", with([](TAdBlockInfo& b) {
         b.Name = "Morning";
         b.Source = 2;
         b.AliasNumber = 12;
       })},
      {R"({"ContainerItemType":"Jingle"})", with([](TAdBlockInfo& b) { b.ContainerItemType = pitJingle; })},
      {R"({"ContainerItemType":"jingle"})", with([](TAdBlockInfo& b) { b.ContainerItemType = pitJingle; })},
      {R"({"ContainerItemType":"Spot"})", TAdBlockInfo{}},
      {R"({"ContainerItemType":""})", TAdBlockInfo{}},
      {R"({"ContainerColor":"#FF8000"})", with([](TAdBlockInfo& b) { b.ContainerColor = 0x0080FF; })},
      {R"({"ContainerColor":"32768"})", with([](TAdBlockInfo& b) { b.ContainerColor = 32768; })},
      {R"({"ContainerColor":255})", with([](TAdBlockInfo& b) { b.ContainerColor = 255; })},
      {R"({"ContainerColor":"#FF80"})", TAdBlockInfo{}},
      {R"({"ContainerColor":"#FF80001"})", TAdBlockInfo{}},
      {R"({"ContainerColor":"red"})", TAdBlockInfo{}},
      {R"({"ContainerColor":""})", TAdBlockInfo{}},
      {R"({"AlwaysContainer":false,"Unknown":[1,2]})", with([](TAdBlockInfo& b) { b.AlwaysContainer = false; })},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Block);
    // The case's text becomes the sole element of the array, so it must load as block 1.
    TDBAdvertisingConfig config(std::string(R"({"Blocks":[)") + c.Block + "]}", "Radio One");
    EXPECT_FALSE(config.LoadFailed());
    ASSERT_EQ(config.GetBlockCount(), 1);
    EXPECT_EQ(config.Block(1), c.Expected);
  }
  // "Blocks" that is no array is no block at all.
  EXPECT_EQ(TDBAdvertisingConfig(R"({"Blocks":"four"})", "Radio One").GetBlockCount(), 0);
}

TEST(AdvertisingConfigTest, TheFirstFourImportSourcesAreReadAndTheRestIgnored) {
  // Six elements for four sources. The fifth would set a style and the sixth is a plain string,
  // yet neither makes the load fail, because elements past the fourth are not read. The fourth has
  // an unknown split mode, which falls back to the default and leaves that source equal to an
  // untouched one.
  const std::string text =
      R"({"ImportSources":[{"ImportStyle":"Hour","FileFormat":"CSV"},{"ImportStyle":"Block","Regionalized":true},)"
      R"({"HourSplitMode":"FixedTime","HourSplitParameter":"00:00"},{"BlockSplitMode":"Nonsense"},)"
      R"({"ImportStyle":"Hour"},"not even an object"]})";
  TDBAdvertisingConfig config(text, "Radio One");
  EXPECT_FALSE(config.LoadFailed());
  EXPECT_EQ(config.ImportSource(1).ImportStyle, isHour);
  EXPECT_EQ(config.ImportSource(1).FileFormat, "CSV");
  EXPECT_EQ(config.ImportSource(2).ImportStyle, isBlock);
  EXPECT_TRUE(config.ImportSource(2).Regionalized);
  EXPECT_EQ(config.ImportSource(3).HourSplitMode, smFixedTime);
  EXPECT_EQ(config.ImportSource(3).HourSplitParameter, "00:00");
  EXPECT_EQ(config.ImportSource(4), TAdBlockImportSource{});
}

TEST(AdvertisingConfigTest, TextThatCannotBeReadGivesTheDefaultsAndOneWarningNamingTheStation) {
  // These texts have a wrong JSON type, a number out of range or a broken structure. That is
  // stricter than an unknown enumeration key or colour text, which merely takes the default. In
  // several of them a good block comes before the bad part, so a load that kept what it had read
  // so far would show up in the comparison with the defaults.
  const char* texts[] = {
      R"({"Blocks":[{"Name":"Morning"})",                      // broken JSON
      R"({"Blocks":[{"Name":"Morning"},{"Source":"1"}]})",     // a text where a number belongs
      R"({"Blocks":[{"AlwaysContainer":"on"}]})",              // a text where a Boolean belongs
      R"({"Blocks":[{"Name":7}]})",                            // a number where a text belongs
      R"({"Blocks":[{"AliasNumber":4294967296}]})",            // past 32 bits
      R"({"Blocks":[{"ContainerColor":"#FF8000"},12]})",       // a block that is no object
      R"({"Blocks":[],"ImportSources":[{"ImportStyle":1}]})",  // an enumeration as a number
      R"(["Blocks"])",                                         // no object at all
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The capture is made anew for each text and before the configuration, since loading happens
    // in the constructor. The count of one entry therefore belongs to this text alone.
    test::TLogCapture log;
    TDBAdvertisingConfig config(text, "Radio One");
    EXPECT_TRUE(config.LoadFailed());
    TDBAdvertisingConfig defaults;
    EXPECT_EQ(config.Blocks, defaults.Blocks);
    EXPECT_EQ(config.ImportSources, defaults.ImportSources);
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, lcWarning);
    EXPECT_NE(entries[0].second.find("\"Radio One\""), std::string::npos) << entries[0].second;
  }
}

TEST(AdvertisingConfigTest, LoadOfAnObjectItCannotReadChangesNothing) {
  TDBAdvertisingConfig config;
  config.Block(2).Name = "Noon";
  config.ImportSource(1).SourceFolder = "/srv/traffic";
  // The first block and the first source are readable; the fault is in the second source, where a
  // number stands for a Boolean. Load must therefore read everything before it changes any member,
  // or block 2 and the folder of source 1 would already be overwritten when it throws.
  TRef<IPersistentObject> bad =
      PersistentFromJSON(R"({"Blocks":[{"Name":"x"}],"ImportSources":[{"SourceFolder":"/y"},{"Regionalized":1}]})")
          ->AsObject();
  EXPECT_THROW(config.Load(bad), EConvertError);
  EXPECT_EQ(config.GetBlockCount(), 4);
  EXPECT_EQ(config.Block(2).Name, "Noon");
  EXPECT_EQ(config.ImportSource(1).SourceFolder, "/srv/traffic");
}

TEST(AdvertisingConfigTest, SaveWritesEveryMemberAndLoadsBackEqual) {
  TDBAdvertisingConfig config;
  config.SetBlockCount(130);
  // The reference is taken after SetBlockCount, so that it refers to a block of the final set.
  TAdBlockInfo& morning = config.Block(3);
  // The colour 0xE7D8B4 has B4 in its lowest byte, the red one, and is therefore expected in the
  // file as "#B4D8E7". The name holds quotes and letters outside ASCII to exercise the escaping.
  morning = {"Morning \"drive\" – Früh", 2, "101", "102", false, "Ads", "Spots", pitPromo, 0xE7D8B4, 12};
  config.Block(130).Name = "Import only";
  config.ImportSource(2) = {isBlock, true,       smTitle, "News",         smDuration, "00:03:00",
                            "CSV",   "C:\\Ads\\", "%Y%M%D-%2B.csv"};

  test::TempDir dir;
  const std::string file = (dir.Path() / "config.json").string();
  test::WriteFile(file, config.Save()->AsJSon(true, false));
  // jq counts from 0, so .[2] is block 3. A length of 130 shows that the unused element 0 of
  // Blocks is not written. Block 1 was left alone and still has all ten keys, with "no colour"
  // written as an empty text.
  const std::string jq =
      R"(.Blocks | length == 130 and (.[0] | keys | length) == 10 and .[2].ContainerColor == "#B4D8E7" )"
      R"(and .[2].ContainerItemType == "Promo" and .[0].ContainerColor == "" and .[2].Source == 2)";
  // With -e, jq turns the result of the expression into its exit code: true gives 0, false or null
  // gives 1.
  test::TProgramResult check = test::RunProgram({"jq", "-e", jq, file});
  ASSERT_TRUE(check.started) << "jq is missing (scripts/install-deps installs it)";
  EXPECT_EQ(check.exitCode, 0) << check.err << check.out;
  // -c prints the object on one line and keeps the order of its members, so this comparison fixes
  // the stored order as well as the values. The backslashes of the folder appear doubled, as JSON
  // escapes them.
  test::TProgramResult sources = test::RunProgram({"jq", "-c", ".ImportSources[1]", file});
  EXPECT_EQ(sources.out,
            R"({"BlockSplitMode":"Duration","BlockSplitParameter":"00:03:00","FileFormat":"CSV",)"
            R"("FilenameFormat":"%Y%M%D-%2B.csv","HourSplitMode":"Title","HourSplitParameter":"News",)"
            R"("ImportStyle":"Block","Regionalized":true,"SourceFolder":"C:\\Ads\\"})"
            "\n");

  TDBAdvertisingConfig read(test::ReadFile(file), "Radio One");
  EXPECT_FALSE(read.LoadFailed());
  EXPECT_EQ(read.Blocks, config.Blocks);
  EXPECT_EQ(read.ImportSources, config.ImportSources);
}

TEST(AdvertisingConfigTest, BlockNamesNeverFail) {
  TDBAdvertisingConfig config;
  config.Block(3).Name = "Morning";
  struct TCase {
    int Block;
    bool Prefix;
    const char* Name;
  };
  // A block without a name, and a number outside 1 to 4, both get "Block" and the number. Unlike
  // Block(), GetBlockName does not throw for 5, 0 or -1. The prefix is put before whichever name
  // results, giving "2: Block 2".
  const TCase cases[] = {{3, true, "3: Morning"}, {3, false, "Morning"},   {2, true, "2: Block 2"},
                         {5, false, "Block 5"},   {0, false, "Block 0"},   {-1, true, "-1: Block -1"},
                         {1000000, false, "Block 1000000"}};
  for (const TCase& c : cases) EXPECT_EQ(config.GetBlockName(c.Block, c.Prefix), c.Name) << c.Block;
}

TEST(AdvertisingConfigTest, ImportFileNamesReplaceBlockAndRegionBeforeTheTimeOfTheSlot) {
  const TDateTime slot = EncodeDate(2026, 12, 16) + EncodeTime(14, 0, 0, 0);
  struct TCase {
    const char* Folder;
    const char* Template;
    int Block;
    int Region;
    const char* Path;
  };
  // %B and %N give the plain number, and a digit before the letter is the least width, filled with
  // zeros: %3B turns 12 into 012, while %B leaves 130 as it is. The folder is expanded too, so
  // /srv/%Y becomes /srv/2026. A slash is put between folder and name unless the folder already
  // ends in a slash or backslash, which also makes an empty folder yield "/05.txt".
  const TCase cases[] = {
      {"/srv/traffic/", "Break%2B-%N-%h.txt", 3, 2, "/srv/traffic/Break03-2-14.txt"},
      {"/srv/traffic", "Break%2B-%N-%h.txt", 12, 2, "/srv/traffic/Break12-2-14.txt"},
      {"/srv/traffic", "Break%3B.txt", 12, 0, "/srv/traffic/Break012.txt"},
      {"/srv/traffic", "%B_%B-%3N-%2N.txt", 7, 4, "/srv/traffic/7_7-004-04.txt"},
      {"/srv/traffic", "%Y%M%D/%h%m-%B.log", 130, 0, "/srv/traffic/20261216/1400-130.log"},
      {"/srv/%Y", "b%B", 1, 0, "/srv/2026/b1"},
      {"C:\\Traffic\\", "%2B.txt", 5, 0, "C:\\Traffic\\05.txt"},
      {"", "%2B.txt", 5, 0, "/05.txt"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(BuildAdvertisingFileName(c.Folder, c.Template, c.Block, c.Region, slot), c.Path) << c.Template;
}

}  // namespace
}  // namespace tarvok
