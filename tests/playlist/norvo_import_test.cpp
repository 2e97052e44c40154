// Tests of the Norvo library import: which lines change which item of an in-memory database, the
// switches, the storage and the reading of a whole file.
#include "playlist/norvo_import.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "classes/configuration.h"
#include "playlist/file_playlist_item.h"
#include "playlist/import_fixtures.h"

namespace tarvok {
namespace {

// The line whose values equal the stored item's.
const std::string kSameLine = "Artist,Title,x,Rock,pop/a.mp3,Best,1999,x,Fade,0:00:12,x,x,0:03:20,x,Note";

struct NorvoImport : test::TImportTest {
  TRef<test::TMemoryDBConnection> Connection;
  TRef<TNorvov3DBImporter> Importer;
  TRef<IPlaylist> Modified;
  TRef<IPlaylist> Added;
  std::string Music;

  void SetUp() override {
    TImportTest::SetUp();
    // The trailing slash belongs to the folder, because StoreFile forms full names by plain
    // joining: Music + "pop/a.mp3".
    Music = (Root / "music").string() + "/";
    Connection = MakeRef<test::TMemoryDBConnection>(Data());
    Connection->AddStorage("1", "Music", Music);
    // A second storage beside the music one, so that the lines have to find their files with more
    // than one folder present.
    Connection->AddStorage("2", "Jingles", "/srv/jingles/");
    StoreFile("7", "pop/a.mp3");
    StoreFile("8", "pop/my song.mp3");
    Importer = MakeRef<TNorvov3DBImporter>(Data());
    // ImportLine is called directly by most tests, so the switches have to be read here once.
    Importer->ReadSettings();
    Modified = MakeRef<TPlaylist>(Data());
    Added = MakeRef<TPlaylist>(Data());
  }

  // A file item of the music storage with the data of kSameLine.
  void StoreFile(const std::string& iID, const std::string& iName) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Data());
    item->SetFilename(Music + iName);
    item->SetTitle("Title");
    item->SetArtist("Artist");
    item->SetComment("Note");
    item->SetEndType("Fade");
    item->SetDuration(240);
    // The times match those of kSameLine: 0:00:12 is 12 s and 0:03:20 is 200 s. If one of them is
    // changed here, the line has to change with it, or the equal line counts as a modification.
    item->SetCuePosition(ptRamp1, 12);
    item->SetCuePosition(ptFadeOut, 200);
    item->GetAttributes()->SetValue("Norvo Category", "Rock");
    item->GetAttributes()->SetValue("Album", "Best");
    item->GetAttributes()->SetValue("Year", "1999");
    // The item is stored under its ID and the full file name is linked to that ID separately; a
    // line carries only the file name, so both entries are needed to get from a line to the item.
    Connection->AddItem(iID, TRef<IPlaylistItem>(item.Get()));
    Connection->AddFile(Music + iName, iID);
  }
  std::string Import(const std::string& iLine) {
    return Importer->ImportLine(TRef<IDBConnection>(Connection.Get()), iLine, Modified, Added);
  }
  void Switch(const char* iKey, bool iOn) {
    // Writing the configuration alone does not reach an importer that has read its switches, so
    // they are read again at once.
    Instance->GetConfig()->WriteOnOff(ccMain, "NorvoImport", iKey, iOn);
    Importer->ReadSettings();
  }
};

TEST_F(NorvoImport, LinesChangeOnlyTheirItemsFields) {
  // kSameLine with the values of these positions replaced.
  auto with = [](std::initializer_list<std::pair<int, std::string>> iChanges) {
    // Splitting at commas works because kSameLine holds no quoted values. A replacement goes in as
    // it is, so one with blanks has to bring its own quotes. The first value must not be empty,
    // since an empty line so far is taken as the sign that no comma is due.
    std::vector<std::string> values = SplitDelimitedList(kSameLine, ',');
    for (const auto& [index, value] : iChanges) values[index] = value;
    std::string line;
    for (const std::string& value : values) line += (line.empty() ? "" : ",") + value;
    return line;
  };
  using TCheck = std::function<void(const TRef<IPlaylistItem>&)>;
  struct Case {
    std::string Name;
    std::string Line;
    // Key of the switch turned off for this case, or null to leave all of them on.
    const char* SwitchedOff;
    // What ImportLine returns: "?" for a line that does not have 15 values, an empty string for a
    // file the database does not know, and otherwise the title as the line gives it, even when
    // nothing is modified.
    std::string Caption;
    TCheck Check;  // null: nothing modified
  };
  // The positions used below, counted from 0: 0 artist, 1 title, 3 category, 4 file, 5 album, 6
  // year, 8 end type, 9 ramp, 12 fade-out and 14 comment. An unquoted blank separates like a
  // comma, so New Artist without quotes makes 16 values and the line is refused.
  const Case cases[] = {
      {"14 values", "Artist,Title,x,Rock,pop/a.mp3,Best,1999,x,Fade,0:00:12,x,x,0:03:20,x", nullptr, "?", nullptr},
      {"16 values", kSameLine + ",more", nullptr, "?", nullptr},
      {"an unquoted blank separates", with({{0, "New Artist"}}), nullptr, "?", nullptr},
      {"equal data", kSameLine, nullptr, "Title", nullptr},
      {"unknown file", with({{4, "pop/b.mp3"}}), nullptr, "", nullptr},
      {"changed title", with({{1, "Other"}}), nullptr, "Other",
       [](const TRef<IPlaylistItem>& i) {
         EXPECT_EQ(i->GetTitle(), "Other");
         // The modified item carries the ID of the stored one, which ties the change to its
         // database entry.
         EXPECT_EQ(i->GetDatabaseID(), "7");
       }},
      {"title switched off", with({{1, "Other"}}), "ImportTitle", "Other", nullptr},
      {"artist, comment and end type", with({{0, "\"New Artist\""}, {8, "Cold"}, {14, "\"New note\""}}), nullptr, "Title",
       [](const TRef<IPlaylistItem>& i) {
         EXPECT_EQ(i->GetArtist(), "New Artist");
         EXPECT_EQ(i->GetEndType(), "Cold");
         EXPECT_EQ(i->GetComment(), "New note");
       }},
      {"ramp as a time", with({{9, "0:00:15"}}), nullptr, "Title",
       [](const TRef<IPlaylistItem>& i) { EXPECT_DOUBLE_EQ(i->GetCuePosition(ptRamp1), 15); }},
      {"ramp that is no time", with({{9, "abc"}}), nullptr, "Title",
       [](const TRef<IPlaylistItem>& i) { EXPECT_DOUBLE_EQ(i->GetCuePosition(ptRamp1), 0); }},
      {"ramp switched off", with({{9, "abc"}}), "ImportRamp", "Title", nullptr},
      {"fade-out", with({{12, "0:04:01"}}), nullptr, "Title",
       [](const TRef<IPlaylistItem>& i) { EXPECT_DOUBLE_EQ(i->GetCuePosition(ptFadeOut), 241); }},
      {"attributes replaced", with({{3, "Jazz"}, {5, "Live"}, {6, "2001"}}), nullptr, "Title",
       [](const TRef<IPlaylistItem>& i) {
         TRef<IStrings> attributes = i->GetAttributes();
         // Still three attributes: new values replace the old ones under their names instead of
         // being added beside them.
         EXPECT_EQ(attributes->GetCount(), 3);
         EXPECT_EQ(attributes->GetValue("Norvo Category"), "Jazz");
         EXPECT_EQ(attributes->GetValue("Album"), "Live");
         EXPECT_EQ(attributes->GetValue("Year"), "2001");
       }},
      {"category switched off", with({{3, "Jazz"}}), "ImportCategory", "Title", nullptr},
      {"quoted values with commas and blanks",
       "\"Smith, John\",\"A Song, Slow\",x,Rock,\"pop/my song.mp3\",Best,1999,x,Fade,0:00:12,x,x,0:03:20,x,Note",
       nullptr, "A Song, Slow",
       [](const TRef<IPlaylistItem>& i) {
         EXPECT_EQ(i->GetArtist(), "Smith, John");
         EXPECT_EQ(i->GetTitle(), "A Song, Slow");
         // The ID shows that the quoted file name with its blank led to the second stored file.
         EXPECT_EQ(i->GetDatabaseID(), "8");
       }},
  };
  // The cases share the stored items, so an import must leave these untouched and put its changes
  // into Modified. Otherwise the new artist of an earlier case would count as a difference in a
  // later one that expects nothing modified.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Modified->Clear();
    if (c.SwitchedOff) Switch(c.SwitchedOff, false);
    EXPECT_EQ(Import(c.Line), c.Caption);
    // Back on before the checks, so that the next case starts with all switches on.
    if (c.SwitchedOff) Switch(c.SwitchedOff, true);
    EXPECT_EQ(Added->GetCount(), 0);
    if (!c.Check) {
      EXPECT_EQ(Modified->GetCount(), 0);
      continue;
    }
    // Ends the test if the item is missing, as the check below reads entry 0.
    ASSERT_EQ(Modified->GetCount(), 1);
    c.Check(Modified->GetItem(0));
  }
}

TEST_F(NorvoImport, ALineFailsWithoutAStorageFolder) {
  for (bool hasStorage : {false, true}) {
    SCOPED_TRACE(hasStorage);
    Connection = MakeRef<test::TMemoryDBConnection>(Data());
    // A storage whose folder is empty is as useless as none at all: both rounds have to end in the
    // same error.
    if (hasStorage) Connection->AddStorage("1", "Music", "");
    EXPECT_EQ(test::ErrorOf([&] { Import(kSameLine); }), "Cannot determine storage.");
  }
}

// The whole file: UTF-8 with its mark, the switches read at the start, the progress told each
// line's caption and stopped also when a line fails.
TEST_F(NorvoImport, ImportFileReadsUTF8AndTheSwitchesOfTheMoment) {
  // Adds the captions and steps to the calls that the base class records, so that their order can
  // be compared as one list.
  struct TCaptions : test::TRecordingProgress {
    void SetCurrentItem(const std::string& iItem) override { Calls.push_back("item " + iItem); }
    void StepIt() override { Calls.push_back("step"); }
  };
  // The header has too few values and passes as an ordinary line with the caption "?". It still
  // counts for the maximum, hence "max 2" for one line of data.
  const std::string file =
      Write("HRDat.txt", "\xEF\xBB\xBFHeader line\r\n\"Neue K\xC3\xBCnstler\",Caf\xC3\xA9,x,Rock,pop/a.mp3,Best,1999,x,Fade,"
                         "0:00:12,x,x,0:03:20,x,Note\r\n");
  // Written without ReadSettings, so the importer still holds the switch as on. Only if ImportFile
  // reads the settings itself does the artist stay as stored, although the line names another one.
  Instance->GetConfig()->WriteOnOff(ccMain, "NorvoImport", "ImportArtist", false);
  auto progress = MakeRef<TCaptions>();
  Importer->ImportFile(TRef<IDBConnection>(Connection.Get()), file, Modified, Added,
                       TRef<IProgressIndicator>(progress.Get()));
  EXPECT_EQ(progress->Calls,
            (std::vector<std::string>{"max 2", "start", "step", "item ?", "step", "item Café", "stop"}));
  ASSERT_EQ(Modified->GetCount(), 1);
  EXPECT_EQ(Modified->GetItem(0)->GetTitle(), "Café");
  EXPECT_EQ(Modified->GetItem(0)->GetArtist(), "Artist");

  progress->Calls.clear();
  auto noStorage = MakeRef<test::TMemoryDBConnection>(Data());
  EXPECT_EQ(test::ErrorOf([&] {
              Importer->ImportFile(TRef<IDBConnection>(noStorage.Get()), file, Modified, Added,
                                   TRef<IProgressIndicator>(progress.Get()));
            }),
            "Cannot determine storage.");
  // The first line, the header, already fails: its step is told but no caption follows. The stop
  // still comes, so the progress display is not left running after an error.
  EXPECT_EQ(progress->Calls, (std::vector<std::string>{"max 2", "start", "step", "stop"}));
}

}  // namespace
}  // namespace tarvok
