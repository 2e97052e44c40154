// Tests of the line-based imports of other systems: the four ID-based scheduler formats, the TPI
// text format with its timing letters and block headers, and the module that registers them.
#include "playlist/scheduler_imports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/module.h"
#include "playlist/import_fixtures.h"
#include "playlist/scheduler_exports.h"

namespace tarvok {
namespace {

using test::Artists;
using test::ErrorOf;
using test::Titles;

// "title@hh:mm:ss" for a hard fixed item, "title~hh:mm:ss" for a soft one, the title alone else.
std::vector<std::string> Plan(const TRef<IPlaylist>& iPlaylist) {
  std::vector<std::string> plan;
  for (int i = 0; i < iPlaylist->GetCount(); ++i) {
    TRef<IPlaylistItem> item = iPlaylist->GetItem(i);
    std::string entry = item->GetTitle();
    // Items with other timings show their title alone, so an expected entry without a time also
    // asserts that the item is not fixed.
    if (item->GetTiming() == timHard || item->GetTiming() == timSoft) {
      int h = 0, m = 0, s = 0, ms = 0;
      // The fix time is a fraction of a day, and 86400000 is the number of milliseconds in a day.
      // Half a millisecond is added because 8/24 may be stored a trace too low and would then
      // decode as 07:59:59.
      DecodeTime(item->GetFixTime() + 0.5 / 86400000.0, h, m, s, ms);
      entry += Format("%c%02d:%02d:%02d", item->GetTiming() == timHard ? '@' : '~', h, m, s);
    }
    plan.push_back(entry);
  }
  return plan;
}

// Exposes the line import with a block, which only filters with a block marker are asked for.
class TUkimediaProbe : public TUkimediaPlaylistImporter {
 public:
  using TUkimediaPlaylistImporter::TUkimediaPlaylistImporter;
  using TUkimediaPlaylistImporter::ImportFile;
};

// Gives the import tests an in-memory database and a way to load text through any importer class.
// Load writes the text to plan.txt under the test's root folder, and LineError builds the title
// expected for a line of that same file that cannot be read.
struct SchedulerImports : test::TImportTest {
  TRef<test::TMemoryDBConnection> Database;
  void SetUp() override {
    TImportTest::SetUp();
    Database = MakeRef<test::TMemoryDBConnection>(Data());
    // The title is S plus the ID, so a title such as S1001 in a result proves that the item came
    // from the database and not from the text of the line.
    for (const char* id : {"1001", "1002", "1003", "1004", "1005", "4711"}) Database->AddItem(id, std::string("S") + id);
    // This entry has different database and external IDs, so EXT-1 can be found only by an
    // external lookup.
    Database->AddItem("1006", "By external ID", "", 0, "EXT-1");
  }
  TRef<IDatabase> DB() { return TRef<IDatabase>(static_cast<IDatabase*>(Database.Get())); }
  template <class T>
  TRef<IPlaylist> Load(const std::string& iText, int iHour = -1) {
    // Every call overwrites plan.txt. A test that reads the file again afterwards gets the text of
    // the latest call.
    const std::string file = Write("plan.txt", iText);
    TRef<T> importer = MakeRef<T>(Data());
    // An hour of -1 stands for the whole file; any other value goes through LoadPlaylistHour.
    return iHour == -1 ? importer->LoadPlaylist(file, DB(), nullptr)
                       : importer->LoadPlaylistHour(file, iHour, smAutomatic, "", DB(), nullptr);
  }
  std::string LineError(int iLine, const std::string& iLineText, const std::string& iMessage = "") {
    return (Root / "plan.txt").string() + Format(", line %d: Invalid input: %s - ", iLine, iMessage.c_str()) + iLineText;
  }
};

// ---- ID-based formats ----------------------------------------------------------------------------------

TEST_F(SchedulerImports, PowergoldFindsTimeAndIDAnywhereInALine) {
  // The first item of each hour is fixed to the full hour, not to its own time: 4711 stands at
  // 09:58:30 and is expected at 09:00:00. The later item 1003 of that hour gets no fix time.
  const std::string text = "08:00:00 1001 Morning\n08:03:00  1002\nlead 09:58:30 4711 trail\n09:59:00 1003\n";
  EXPECT_EQ(Plan(Load<TPowergoldPlaylistImporter>(text)),
            (std::vector<std::string>{"S1001@08:00:00", "S1002", "S4711@09:00:00", "S1003"}));
  EXPECT_EQ(Plan(Load<TPowergoldPlaylistImporter>(text, 9)), (std::vector<std::string>{"S4711", "S1003"}))
      << "an hour alone has no fixed times";
}

TEST_F(SchedulerImports, MusicMasterSplitsAtCommasBlanksAndTabs) {
  // Quotes around values are dropped. A line without an ID and a line with an unknown ID both stay
  // in the playlist as error items, so nothing disappears silently, and the unknown ID still takes
  // the fix time of its new hour.
  const std::string text = "07:00,1001\n07:05 1002\n07:10\t1003\n\"08:00\",\"1004\"\n08:30\n09:00,999\n";
  TRef<TMusicMasterPlaylistImporter> importer = MakeRef<TMusicMasterPlaylistImporter>(Data());
  TRef<IPlaylist> playlist = importer->LoadPlaylist(Write("plan.txt", text), DB(), nullptr);
  EXPECT_EQ(Plan(playlist), (std::vector<std::string>{"S1001@07:00:00", "S1002", "S1003", "S1004@08:00:00",
                                                       LineError(4, "08:30"), "Invalid item ID: 999@09:00:00"}));
  // The spelling tells the two failures apart: ERROR marks a line that could not be split into
  // time and ID, Error an ID the database does not know.
  EXPECT_EQ(Artists(playlist)[4], "ERROR");
  EXPECT_EQ(Artists(playlist)[5], "Error");
  EXPECT_EQ(importer->GetWarnings()->GetText(), "Invalid item ID: 999\r\n");

  // The option is set on the connection that Load uses, so the same importer class now looks up
  // external IDs. The recorded request confirms the kind of lookup, not just the title found.
  Database->SetOptions({dboUseExternalIDs});
  EXPECT_EQ(Titles(Load<TMusicMasterPlaylistImporter>("07:00,EXT-1\n")), std::vector<std::string>{"By external ID"});
  EXPECT_EQ(Database->Requests().back(), "external EXT-1");
}

TEST_F(SchedulerImports, MusicGenReadsBothTimeForms) {
  // The time may be written with colons or with blanks. The first line at 07:58:30 is fixed to
  // 07:00:00, and 1003 at 08:10:00 stays unfixed because 1002 already opened hour 8.
  const std::string text = "1001  07:58:30\n1002 08 00 00\n1003  08:10:00   rest\n1004 09:00:00\nno ID here\n";
  EXPECT_EQ(Plan(Load<TMusicGenPlaylistImporter>(text)),
            (std::vector<std::string>{"S1001@07:00:00", "S1002@08:00:00", "S1003", "S1004@09:00:00",
                                      LineError(4, "no ID here")}));
  EXPECT_EQ(Plan(Load<TMusicGenPlaylistImporter>(text, 9)), (std::vector<std::string>{"S1004", LineError(4, "no ID here")}))
      << "other hours are skipped; a line of no form is an error in any hour";
}

TEST_F(SchedulerImports, UkimediaFixesEveryNewMinute) {
  // The hour counts as well as the minute: 07:15 and 08:15 share minute 15, yet both items are
  // fixed. The last two lines are errors, one for having too few values and one for a single-digit
  // hour.
  const std::string text =
      "07:00,x,1001,a,b,c\n07:00,x,1002,a,b,c\n07:15,x,1003,a,b,c\n08:15,x,1004,a,b,c\n07:15,x,1005\n7:15,x,1005,a,b,c\n";
  EXPECT_EQ(Plan(Load<TUkimediaPlaylistImporter>(text)),
            (std::vector<std::string>{"S1001@07:00:00", "S1002", "S1003@07:15:00", "S1004@08:15:00",
                                      LineError(4, "07:15,x,1005"), LineError(5, "7:15,x,1005,a,b,c")}));
  TRef<TUkimediaProbe> probe = MakeRef<TUkimediaProbe>(Data());
  // This reads the plan.txt that the Load call above has written, so that call must come first.
  // Hour 7 with block 15 keeps 1003 without a fix time and leaves out 1004 at 08:15, while the
  // unreadable lines are reported here too.
  EXPECT_EQ(Plan(probe->ImportFile((Root / "plan.txt").string(), 7, 15, DB(), nullptr)),
            (std::vector<std::string>{"S1003", LineError(4, "07:15,x,1005"), LineError(5, "7:15,x,1005,a,b,c")}))
      << "a block is a minute";
}

TEST_F(SchedulerImports, IDFormatsNeedADatabase) {
  const std::string file = Write("plan.txt", "07:00,1001\n");
  for (TRef<IPlaylistImporter> importer :
       {TRef<IPlaylistImporter>(MakeRef<TPowergoldPlaylistImporter>(Data()).Get()),
        TRef<IPlaylistImporter>(MakeRef<TMusicMasterPlaylistImporter>(Data()).Get()),
        TRef<IPlaylistImporter>(MakeRef<TMusicGenPlaylistImporter>(Data()).Get()),
        TRef<IPlaylistImporter>(MakeRef<TUkimediaPlaylistImporter>(Data()).Get())})
    EXPECT_EQ(ErrorOf([&] { importer->LoadPlaylist(file, nullptr, nullptr); }),
              "This import filter needs a working database connection.");
}

// ---- TPI -----------------------------------------------------------------------------------------------

TEST_F(SchedulerImports, TPIBlockHeadersWithoutNumbersCountUp) {
  // Block 1 takes the lines before the first header as well as those after it. The second header
  // without a number starts block 2, and the 7 in the last header replaces the running count.
  const std::string file = Write("blocks.tpi", "07:00,N,D,a1\n,,D,a2\n,,B,\n,,D,b1\n,,D,b2\n,,B,\n,,D,c1\n,,B,7\n,,D,d1\n");
  auto block = [&](int iHour, int iBlock) {
    // An hour of -1 asks for no particular hour. No database is needed because the file has only D
    // and B lines.
    return Titles(MakeRef<TTPIPlaylistImporter>(Data())->LoadPlaylistBlock(file, iHour, iBlock, smAutomatic, "",
                                                                          smAutomatic, "", nullptr, nullptr));
  };
  EXPECT_EQ(block(-1, 1), (std::vector<std::string>{"a1", "a2", "b1", "b2"}));
  EXPECT_EQ(block(-1, 2), (std::vector<std::string>{"c1"}));
  EXPECT_EQ(block(-1, 7), (std::vector<std::string>{"d1"})) << "a numbered header";

  // Counted over the whole file, the 08:00 header would be the second and block 2 would hold y1.
  // Counting within hour 8 makes the 08:10 header the second, which gives y2.
  const std::string hours = Write("hours.tpi",
                                  "07:00,N,D,x1\n07:05,,B,\n07:10,,D,x2\n08:00,,B,\n08:05,,D,y1\n"
                                  "08:10,,B,\n08:15,,D,y2\n09:00,,B,\n09:05,,D,z1\n");
  auto hourBlock = [&](int iBlock) {
    return Titles(MakeRef<TTPIPlaylistImporter>(Data())->LoadPlaylistBlock(hours, 8, iBlock, smAutomatic, "",
                                                                          smAutomatic, "", nullptr, nullptr));
  };
  EXPECT_EQ(hourBlock(2), std::vector<std::string>{"y2"}) << "headers of other hours do not count";
  EXPECT_EQ(hourBlock(1), std::vector<std::string>{"y1"});
}

TEST_F(SchedulerImports, TPILinesSetTimingAndFailClearly) {
  // Most lines here cover a case of their own. H and S take the line's exact time as a hard or
  // soft fix, while N gets one only when a new hour starts. A line with tabs is split at the tabs,
  // so the comma stays in its title. Unreadable lines become error items and the load goes on, up
  // to the last line, which is fixed although its timing letter is empty.
  const std::string text =
      ",H,D,no time\n"
      "07:00,N,D,first\n"
      "07:30:15,H,D,fixed\n"
      "07:31\tS\tD\tTab, beats comma\n"
      "07:32,N,D,Two words\n"
      "07:33,h,D,lower\n"
      ",,I,1001\n"
      ",,X,what\n"
      ",,D,\xD0\x96\xD0\xB0\xD1\x80\xD0\xB0\n"
      "08:00,,D,next hour\n";
  const std::string file = Write("plan.txt", text);
  TRef<IPlaylist> playlist = MakeRef<TTPIPlaylistImporter>(Data())->LoadPlaylist(file, nullptr, nullptr);
  EXPECT_EQ(Plan(playlist), (std::vector<std::string>{
                                LineError(0, ",H,D,no time", "Start time must be given if timing is H or S"),
                                "first@07:00:00", "fixed@07:30:15", "Tab, beats comma~07:31:00", "Two words", "lower",
                                LineError(6, ",,I,1001", "Line type I needs a working database connection"),
                                LineError(7, ",,X,what", "Unsupported line type: X"),
                                "\xD0\x96\xD0\xB0\xD1\x80\xD0\xB0", "next hour@08:00:00"}));
  // The indexes include the error item at 0, so 4 is "Two words" and 5 is "lower". N counts as a
  // recognised letter although it sets no fix time.
  EXPECT_TRUE(playlist->GetItem(4)->GetCustomized()) << "a recognised timing letter customizes";
  EXPECT_FALSE(playlist->GetItem(5)->GetCustomized()) << "lower-case letters are no timing";

  TRef<IPlaylist> withDatabase =
      MakeRef<TTPIPlaylistImporter>(Data())->LoadPlaylist(Write("plan.txt", ",,I,1001\n,,I,999\n"), DB(), nullptr);
  // TPI puts the file and line number in front of the message for an unknown ID, whereas the
  // MusicMaster import uses the bare message as the title.
  EXPECT_EQ(Titles(withDatabase),
            (std::vector<std::string>{"S1001", (Root / "plan.txt").string() + ", line 1: Invalid item ID: 999"}));
}

TEST_F(SchedulerImports, ATextFileWithoutChosenFilterGoesToTPI) {
  TRef<IPlaylist> playlist = Factory().GetModelCreators()->CreatePlaylist(Data());
  // No database is passed either, so the title can come only from a filter that understands a D
  // line without one.
  playlist->LoadFromFileEx(Write("hand made.txt", "07:00,N,D,Hello\n"), nullptr, nullptr);
  EXPECT_EQ(Titles(playlist), std::vector<std::string>{"Hello"});
}

TEST_F(SchedulerImports, TheFiltersRegisterInTheModulesOrder) {
  // Returns the class IDs in the order in which the factory lists them, since that order is what
  // the test compares.
  auto ids = [&](const TGUID& iGUID) {
    std::vector<std::string> result;
    for (const TRef<IFactoryClass>& c : Factory().GetClasses(iGUID)) result.push_back(c->GetClassID());
    return result;
  };
  // The comparison covers the full list, so adding, removing or moving a filter in a module means
  // changing it here too.
  EXPECT_EQ(ids(IPlaylistImporter::IID),
            (std::vector<std::string>{"QZP", "QZD", "CSV", "TPI", "Powergold", "MusicMaster", "MusicGen", "Ukimedia",
                                      "Zillenbiller", "DigASImport", "CarmenCommercial"}));
  EXPECT_EQ(ids(IDBExporter::IID), (std::vector<std::string>{"Powergold", "MusicMaster", "MusicGen"}));
}

}  // namespace
}  // namespace tarvok
