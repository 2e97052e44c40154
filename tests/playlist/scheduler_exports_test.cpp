// Tests of the lines the music scheduler exports write per item: Powergold comma lists,
// MusicMaster tab lists and MusicGen fixed columns (measured by awk on the Windows-1252 text).
#include "playlist/scheduler_exports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playlist/file_playlist_item.h"
#include "playlist/import_fixtures.h"
#include "playlist/simple_items.h"
#include "playlist/text_filters.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

// Checks the text that three exporters write for a playlist item, comparing whole lines character
// by character. The helpers build dummy, silence and file items with known values, and each test
// hands them to an exporter together with one of two connections. The connections differ in a
// single option, which decides whether the line carries the item's database ID or its external ID.
// The fixed-column test also collects a header and two item lines, converts them to the ANSI code
// page and lets awk measure them in bytes.
struct SchedulerExports : test::TImportTest {
  TRef<test::TMemoryDBConnection> Connection;
  TRef<test::TMemoryDBConnection> ExternalConnection;
  void SetUp() override {
    TImportTest::SetUp();
    Connection = MakeRef<test::TMemoryDBConnection>(Data());
    ExternalConnection = MakeRef<test::TMemoryDBConnection>(Data());
    // Only this connection asks for external IDs, so a Dummy with the default IDs exports as 42
    // through Plain() and as PG-7 through External().
    ExternalConnection->SetOptions({dboUseExternalIDs});
  }
  TRef<IDBConnection> Plain() { return TRef<IDBConnection>(Connection.Get()); }
  TRef<IDBConnection> External() { return TRef<IDBConnection>(ExternalConnection.Get()); }

  TRef<IPlaylistItem> Dummy(const std::string& iTitle, const std::string& iArtist, double iDuration,
                            const std::string& iID = "42", const std::string& iExternalID = "PG-7") {
    TRef<IDummyPlaylistItem> item = CreateDummyPlaylistItem(Data());
    item->SetTitle(iTitle);
    item->SetArtist(iArtist);
    item->SetDuration(iDuration);
    item->SetDatabaseID(iID);
    item->SetExternalID(iExternalID);
    return TRef<IPlaylistItem>(item.Get());
  }
  // Artist and external ID stay unset, which gives the exporters an item with an empty artist
  // field.
  TRef<IPlaylistItem> Silence(double iDuration) {
    TRef<ISilencePlaylistItem> item = CreateSilencePlaylistItem(Data());
    item->SetTitle("Pause");
    item->SetDuration(iDuration);
    item->SetDatabaseID("5");
    return TRef<IPlaylistItem>(item.Get());
  }
  // A cueable file item of 3:25.5 whose playback ends at 3:20.
  TRef<IPlaylistItem> File(const std::string& iTitle = "Song") {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(Data());
    item->SetTitle(iTitle);
    item->SetArtist("Artist");
    item->SetFilename("/srv/music/song.mp3");
    item->SetDuration(205.5);
    // The end of playback differs from the duration on purpose: 200 s against 205.5 s shows which
    // of the two a column takes. Ramp 2 is left out, so its column must stay empty between two
    // filled ones.
    item->SetCuePosition(ptCueOut, 200);
    item->SetCuePosition(ptRamp1, 12.7);
    item->SetCuePosition(ptRamp3, 75);
    item->SetDatabaseID("1234");
    return TRef<IPlaylistItem>(item.Get());
  }
};

TEST_F(SchedulerExports, PowergoldWritesCommaLists) {
  TRef<TPowergoldDBExporter> exporter = MakeRef<TPowergoldDBExporter>(Data());
  struct Case {
    std::string Name;
    TRef<IPlaylistItem> Item;
    bool External;
    std::string Line;
  };
  // A database ID is padded with zeros to eight digits, an external ID is not. Milliseconds are
  // cut, not rounded: 1.0009 s is 1000.9 ms and gives 1000. A duration of 0 leaves the field
  // empty, and the file item exports its full 205500 ms although playback ends at 200 s.
  const Case cases[] = {
      {"database ID padded, duration in ms", Dummy("Title", "Artist", 205.5), false, "00000042,Title,Artist,,205500"},
      {"external ID unchanged", Dummy("Title", "Artist", 205.5), true, "PG-7,Title,Artist,,205500"},
      {"no duration, no ID", Dummy("Title", "Artist", 0, ""), false, "00000000,Title,Artist,,"},
      {"quoting", Dummy("Rock, Roll", "The \"Band\"", 1.0009), false,
       "00000042,\"Rock, Roll\",\"The \"\"Band\"\"\",,1000"},
      {"file item", File(), false, "00001234,Song,Artist,/srv/music/song.mp3,205500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(exporter->ExportItem(c.External ? External() : Plain(), c.Item), c.Line);
  }
}

TEST_F(SchedulerExports, MusicMasterWritesNineTabbedValues) {
  TRef<TMusicMasterDBExporter> exporter = MakeRef<TMusicMasterDBExporter>(Data());
  struct Case {
    std::string Name;
    TRef<IPlaylistItem> Item;
    bool External;
    std::string Line;
  };
  // The order is ID, artist, title, duration, end of playback, three ramps, file name. Fractions
  // are dropped, so 12.7 s gives 00:12, and minutes run past 59: 3900.5 s gives 65:00. Empty
  // values keep their tabs, and a tab inside a title becomes a blank, since it would otherwise
  // shift the later values.
  const Case cases[] = {
      {"cueable file", File(), false, "1234\tArtist\tSong\t03:25\t03:20\t00:12\t\t01:15\t/srv/music/song.mp3"},
      {"silence: no ramps, no file", Silence(65 * 60 + 0.5), false, "5\t\tPause\t65:00\t65:00\t\t\t\t"},
      {"external ID, a tab in a title", Dummy("A\tB", "X", 3), true, "PG-7\tX\tA B\t00:03\t00:03\t\t\t\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(exporter->ExportItem(c.External ? External() : Plain(), c.Item), c.Line);
  }
}

TEST_F(SchedulerExports, MusicGenWritesFixedColumns) {
  TRef<TMusicGenDBExporter> exporter = MakeRef<TMusicGenDBExporter>(Data());
  TRef<IStrings> lines = NewStrings();
  // BeginExport adds the header itself, so the item lines added below stand at index 1 and 2.
  exporter->BeginExport(3, lines);
  ASSERT_EQ(lines->GetCount(), 1);
  const std::string header = "IDENT_____ TITEL___________________________________ "
                             "INTERPRET_______________________________ KATEGORIE___________ RAMP_ IC-EOM__ FILENAME" +
                             std::string(247, '_') +
                             " TT______ EOM_MS__ CHAR I-CH O-CH SP PR AUX_____________________";
  EXPECT_EQ(lines->GetItem(0), header);
  EXPECT_EQ(header.size(), 448u);

  // Columns are cut and padded by characters, not UTF-8 bytes: the accented letter takes two bytes
  // and the euro sign three, yet the title must fill exactly 40 places.
  const std::string fortyOne = "Caf\xC3\xA9 \xE2\x82\xAC" + std::string(35, 'x');  // 41 characters
  const std::string line = exporter->ExportItem(Plain(), File(fortyOne));
  lines->Add(line);
  lines->Add(exporter->ExportItem(External(), Dummy("Short", "Artist", 61)));
  // The ramp is cut to whole seconds before it is written in milliseconds, so 12.7 s gives 12000.
  // The last 46 blanks cover the columns from CHAR to AUX.
  const std::string expected = "1234       " + Utf8Left(fortyOne, 40) + " " + "Artist" + std::string(35, ' ') +
                               std::string(21, ' ') + "12000 " + "00:03:20 " + "/srv/music/song.mp3" +
                               std::string(256 - 19, ' ') + "00:03:25 " + "00200000 " + std::string(4 * 3 + 3 + 3 * 2 + 25, ' ');
  EXPECT_EQ(line, expected);
  EXPECT_NE(lines->GetItem(2).find("PG-7       Short"), std::string::npos);
  EXPECT_NE(lines->GetItem(2).find(" 00:01:01 " + std::string(256, ' ') + "00:01:01 00061000 "), std::string::npos)
      << "a dummy has no ramp and no file";

  // Every item line is 449 bytes once written in the ANSI code page.
  int lost = 0;
  const std::string path = Write("musicgen.txt", TextToWindows1252(lines->GetText(), lost));
  EXPECT_EQ(lost, 0);
  // LC_ALL=C makes awk count bytes, which matters because the file is not UTF-8. The carriage
  // return is removed first, or each length would be one too high.
  test::TProgramResult awk =
      test::RunProgram({"awk", "{ sub(/\\r$/, \"\"); print length($0) }", path}, {{"LC_ALL=C", "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(awk.started) << "awk is missing";
  EXPECT_EQ(awk.out, "448\n449\n449\n");
}

}  // namespace
}  // namespace tarvok
