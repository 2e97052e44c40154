// Tests of the whole-show imports: the Zillenbiller day file with its spot blocks, the DigAS show
// XML and the Carmen commercial log with its break mapping. The fixtures are written from the
// formats' descriptions.
#include "playlist/show_imports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/sxml.h"
#include "platform/text_encoding.h"
#include "playlist/container_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/import_fixtures.h"
#include "playlist/model_creators.h"

namespace tarvok {
namespace {

using test::Artists;
using test::ErrorOf;
using test::Titles;
using test::TRecordingProgress;

// Loads small hand-written fixtures through three importers that read whole shows and compares the
// resulting playlists item by item. Tests write settings through Configure before they load,
// because the importers take folders, durations and break mappings from the main configuration.
// IDs are resolved against an in-memory database whose titles are S plus the ID. The commercial
// log tests build on the same fixture with a log file and mappings of their own, and a recording
// progress object shows that loads report start and stop, even when one fails.
struct ShowImports : test::TImportTest {
  TRef<test::TMemoryDBConnection> Database;
  void SetUp() override {
    TImportTest::SetUp();
    Database = MakeRef<test::TMemoryDBConnection>(Data());
    for (const char* id : {"1001", "1002", "1003", "1004", "1005"}) Database->AddItem(id, std::string("S") + id);
  }
  TRef<IDatabase> DB() { return TRef<IDatabase>(static_cast<IDatabase*>(Database.Get())); }
  void Configure(const std::string& iSection, const std::string& iKey, const std::string& iValue) {
    Instance->GetConfig()->WriteString(ccMain, iSection, iKey, iValue);
  }
};

// ---- Zillenbiller ----------------------------------------------------------------------------------------

std::string MusicLine(const std::string& iStart, const std::string& iNumber, const std::string& iTitle) {
  // The number goes into the file code, the artist and nothing else, so one argument identifies
  // the line. Length, ramp and the pair of cue times are the same in all music lines.
  return iStart + "D-M-0001-" + iNumber + "\t<05:00>\t12\t(00:01:50 - 04:50:25)\tArtist " + iNumber + "\t" + iTitle;
}

TEST_F(ShowImports, ZillenbillerReadsTheDayAndItsSpotBlocks) {
  // Both settings must be in place before the load. The folder becomes the start of the music file
  // names, and the duration is the length in seconds of the item at the top of the hour.
  Configure("Zillenbiller", "MusicFolder", "/srv/music");
  Configure("Zillenbiller", "TOHDuration", "200");
  // The day has a top-of-hour line, four music lines, a jingle with its own path and one line of
  // no known form, seven in all.
  const std::string day = "10:00:00M---\r\n" + MusicLine("10:03:30", "01", "Title A") + "\r\n" +
                          "10:08:30D-B\t<03:00>\t08\t(00:00:00 - 02:59:00)\tC:\\jingles\\id.mp3\r\n" +
                          MusicLine("10:11:30", "02", "Title B") + "\r\n" + MusicLine("10:16:30", "03", "Title C") +
                          "\r\n" + MusicLine("10:21:30", "04", "Title D") + "\r\nsomething else\r\n";
  std::u16string wide = Utf8ToUtf16(day);
  // The two bytes are the UTF-16 little-endian byte order mark, so the loop below writes the low
  // byte of each character first.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : wide) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  const std::string file = Write("day.pl1", bytes);
  // Windows-1252 side file: title in characters 11 to 25, the file from character 37.
  Write("day.sa1",
        "10:20 Werbung 1     01:00\r\n"
        "0001      Caf\xE9 Spot      00:30      /srv/spots/one.mp3\r\n"
        "\r\n"
        "23:59 Nachtblock    00:30\r\n"
        "0002      Spot Two       00:30      /srv/spots/two.mp3\r\n");

  TRef<TRecordingProgress> progress = MakeRef<TRecordingProgress>();
  TRef<IPlaylist> playlist = MakeRef<TZillenbillerPlaylistImporter>(Data())->LoadPlaylist(
      file, nullptr, TRef<IProgressIndicator>(progress.Get()));
  // Spot blocks from day.sa1, which shares the base name of the day file, are merged by time.
  // Werbung 1 at 10:20 goes between Title C at 10:16:30 and Title D at 10:21:30. Nachtblock at
  // 23:59 is later than every line of the day and ends up last, even behind the unreadable line.
  EXPECT_EQ(Titles(playlist), (std::vector<std::string>{"Top of the hour", "Title A", "id", "Title B", "Title C",
                                                         "Werbung 1", "Title D", "something else", "Nachtblock"}));
  // The maximum is the number of lines in the day file; the spot blocks of the side file are not
  // counted.
  EXPECT_EQ(progress->Calls, (std::vector<std::string>{"max 7", "start", "stop"}));

  TRef<IPlaylistItem> top = playlist->GetItem(0);
  EXPECT_EQ(top->GetArtist(), "10:00:00");
  EXPECT_DOUBLE_EQ(top->GetDuration(), 200);
  EXPECT_EQ(top->GetTiming(), timHard);
  // Fix times are fractions of a day, so ten o'clock is 10/24.
  EXPECT_NEAR(top->GetFixTime(), 10 / 24.0, 1e-9);
  EXPECT_EQ(top->GetColor(), 0x00FF00);

  TRef<IFilePlaylistItem> music = playlist->GetItem(1)->AsFile();
  ASSERT_TRUE(music);
  // The name is put together from the configured folder and the code in the line: D-M-0001-01
  // gives the subfolder 0001 and the file 01.mp3.
  EXPECT_EQ(music->GetFilename(), "/srv/music/0001/01.mp3");
  EXPECT_EQ(music->GetArtist(), "Artist 01");
  EXPECT_DOUBLE_EQ(music->GetDuration(), 300);
  EXPECT_DOUBLE_EQ(music->GetCuePosition(ptRamp1), 12);
  // The cue times are minutes, seconds and hundredths. 00:01:50 is 1.5 s, and 04:50:25 is 4 * 60 +
  // 50 + 0.25 = 290.25 s.
  EXPECT_DOUBLE_EQ(music->GetCuePosition(ptCueIn), 1.5);
  EXPECT_DOUBLE_EQ(music->GetCuePosition(ptFadeOut), 290.25);

  TRef<IFilePlaylistItem> jingle = playlist->GetItem(2)->AsFile();
  ASSERT_TRUE(jingle);
  EXPECT_EQ(jingle->GetFilename(), "C:\\jingles\\id.mp3") << "stored as the file names it";
  EXPECT_DOUBLE_EQ(jingle->GetDuration(), 180);
  EXPECT_DOUBLE_EQ(jingle->GetCuePosition(ptFadeOut), 179);
  EXPECT_EQ(jingle->GetColor(), 0x00FFFF);
  // A line of no known form is kept as an item with its text as the title and a question mark as
  // the artist.
  EXPECT_EQ(playlist->GetItem(7)->GetArtist(), "?");

  // A spot block is one container item in the day, with its spots in a playlist of their own. Its
  // time comes from the block's heading and is a soft fix, unlike the hard one at the top of the
  // hour.
  TRef<IContainerPlaylistItem> spots = Supports<IContainerPlaylistItem>(playlist->GetItem(5));
  ASSERT_TRUE(spots);
  EXPECT_EQ(spots->GetTiming(), timSoft);
  EXPECT_NEAR(spots->GetFixTime(), (10 + 20 / 60.0) / 24.0, 1e-9);
  EXPECT_EQ(spots->GetColor(), 0x0000FF);
  // The single byte E9 of the side file must arrive as two UTF-8 bytes, and the blanks that fill
  // the title column must be gone.
  EXPECT_EQ(Titles(spots->GetPlaylist()), std::vector<std::string>{"Caf\xC3\xA9 Spot"});
  EXPECT_EQ(spots->GetPlaylist()->GetItem(0)->AsFile()->GetFilename(), "/srv/spots/one.mp3");
}

// ---- DigAS -----------------------------------------------------------------------------------------------

TEST_F(ShowImports, DigASShowsBecomePlaylists) {
  // The fixture mixes start types 0 and 1, an item with neither flags nor audio, and an element
  // that is not an ITEM and must be skipped.
  const std::string file = Write("show.xml",
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SHOW>\n"
                                 "<ITEM><AUDIO><FILENAME>/srv/a.mp3</FILENAME></AUDIO><TITLE>First</TITLE>"
                                 "<AUTHOR>Anna</AUTHOR><FLAGS><STARTTYPE>0</STARTTYPE></FLAGS></ITEM>\n"
                                 "<ITEM><AUDIO><FILENAME>/srv/b.mp3</FILENAME></AUDIO><TITLE>Second</TITLE>"
                                 "<FLAGS><STARTTYPE>1</STARTTYPE></FLAGS></ITEM>\n"
                                 "<NOTE>not an item</NOTE>\n"
                                 "<ITEM><TITLE>Empty</TITLE></ITEM>\n</SHOW>\n");
  TRef<IPlaylist> playlist = MakeRef<TDigASPlaylistImporter>(Data())->LoadPlaylist(file, nullptr, nullptr);
  EXPECT_EQ(Titles(playlist), (std::vector<std::string>{"First", "Second", "Empty"}));
  EXPECT_EQ(Artists(playlist)[0], "Anna");
  EXPECT_EQ(playlist->GetItem(0)->AsFile()->GetFilename(), "/srv/a.mp3");
  // Only start type 0 links an item. Type 1 and a missing type both leave it unlinked.
  const std::vector<bool> linked = {true, false, false};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(playlist->GetItem(i)->GetOptions().Contains(pioLinked), linked[i]) << i;
  TRef<IContainerPlaylistItem> empty = Supports<IContainerPlaylistItem>(playlist->GetItem(2));
  ASSERT_TRUE(empty) << "an item without audio is an empty container";
  EXPECT_EQ(empty->GetPlaylist()->GetCount(), 0);

  TRef<TDigASPlaylistImporter> importer = MakeRef<TDigASPlaylistImporter>(Data());
  EXPECT_EQ(ErrorOf([&] { importer->LoadPlaylist(Write("foo.xml", "<FOO><ITEM/></FOO>"), nullptr, nullptr); }),
            "Not a valid DigAS Show file. Invalid start tag \"FOO\"");
  // The expected text is taken from the XML reader itself, so the test demands that its error
  // comes through unchanged without fixing the wording.
  const std::string broken = Write("broken.xml", "<SHOW><ITEM>");
  EXPECT_EQ(ErrorOf([&] { importer->LoadPlaylist(broken, nullptr, nullptr); }),
            ErrorOf([&] { CreateXMLDocFromFile(broken); }));
}

// ---- Carmen ----------------------------------------------------------------------------------------------

struct CarmenLog : ShowImports {
  std::string File;
  void SetUp() override {
    // The base fixture comes first, since Configure needs the instance and the imports need the
    // database.
    ShowImports::SetUp();
    // The key is the name of a break and the value its hour and block, so Break A belongs to hour
    // 7, block 2. The value for Break D is not such a pair, and Break C has no entry at all; both
    // are therefore absent from the hour and block loads.
    Configure("CarmenCommercialImport", "Break A", "7-2");
    Configure("CarmenCommercialImport", "Break B", "8-1");
    Configure("CarmenCommercialImport", "Break D", "seven");
    // IDs are separated by semicolons. The 0 and the empty entry in Break B are skipped, and so is
    // the line without an equals sign.
    File = Write("log.rec", "Break A=1001;1002\nBreak B=1003; 0;;1004\nBreak C=1005\nno break here\nBreak D=1001\n");
  }
  std::vector<std::string> Part(int iHour, int iBlock) {
    TRef<TCarmenCommercialPlaylistImporter> importer = MakeRef<TCarmenCommercialPlaylistImporter>(Data());
    // A block of -1 selects the hour load. Other values, including 0, go to LoadPlaylistBlock, so
    // Part(7, 0) tests how that method treats block 0.
    if (iBlock == -1) return Titles(importer->LoadPlaylistHour(File, iHour, smAutomatic, "", DB(), nullptr));
    return Titles(importer->LoadPlaylistBlock(File, iHour, iBlock, smAutomatic, "", smAutomatic, "", DB(), nullptr));
  }
};

TEST_F(CarmenLog, MappedBreaksComeForTheirHourAndBlock) {
  // A full load ignores the mapping and takes the breaks in file order, including the unmapped C
  // and the wrongly mapped D.
  EXPECT_EQ(Titles(MakeRef<TCarmenCommercialPlaylistImporter>(Data())->LoadPlaylist(File, DB(), nullptr)),
            (std::vector<std::string>{"S1001", "S1002", "S1003", "S1004", "S1005", "S1001"}));
  EXPECT_EQ(Part(7, -1), (std::vector<std::string>{"S1001", "S1002"}));
  EXPECT_EQ(Part(7, 2), (std::vector<std::string>{"S1001", "S1002"}));
  EXPECT_EQ(Part(7, 0), (std::vector<std::string>{"S1001", "S1002"})) << "block 0 asks for no block";
  // Break A is in the right hour but in block 2, so asking for block 1 gives an empty playlist and
  // no error.
  EXPECT_EQ(Part(7, 1), std::vector<std::string>{});
  EXPECT_EQ(Part(8, -1), (std::vector<std::string>{"S1003", "S1004"}));
  // An hour of -1 matches any hour, so the block alone decides and Break B, mapped to 8-1, is
  // found.
  EXPECT_EQ(Part(-1, 1), (std::vector<std::string>{"S1003", "S1004"}));
}

TEST_F(CarmenLog, UnknownIDsWarnAndDatabasesAreRequired) {
  TRef<TCarmenCommercialPlaylistImporter> importer = MakeRef<TCarmenCommercialPlaylistImporter>(Data());
  // The name Break has no mapping, which does not matter for a full load.
  TRef<IPlaylist> playlist = importer->LoadPlaylist(Write("bad.rec", "Break=1001;999\n"), DB(), nullptr);
  EXPECT_EQ(Titles(playlist), (std::vector<std::string>{"S1001", "Invalid item ID: 999"}));
  EXPECT_EQ(Artists(playlist)[1], "Error");
  EXPECT_EQ(importer->GetWarnings()->GetCount(), 1);
  EXPECT_EQ(ErrorOf([&] { importer->LoadPlaylist(File, nullptr, nullptr); }),
            "This import filter needs a working database connection.");
  // The hour load is checked separately, so that the database is required on this way in as well.
  EXPECT_EQ(ErrorOf([&] { importer->LoadPlaylistHour(File, 7, smAutomatic, "", nullptr, nullptr); }),
            "This import filter needs a working database connection.");
}

// Entries of unknown IDs cannot be made: the failure ends the load, and the progress still stops.
class TNoDummies : public TPlaylistModelCreators {
 public:
  // Replaces the creation of the error entry for an unknown ID by an exception, which makes a load
  // fail halfway, after the progress has started.
  TRef<IDummyPlaylistItem> CreateDummyPlaylistItem(const TRef<IInstanceData>&) override {
    throw EMessage("out of dummies");
  }
};

TEST_F(CarmenLog, TheProgressStopsWhenALoadFails) {
  // The creators must be swapped before the load. ID 1001 is found as usual, and the failure comes
  // with 999.
  Factory().SetModelCreators(MakeRef<TNoDummies>());
  TRef<TRecordingProgress> progress = MakeRef<TRecordingProgress>();
  EXPECT_EQ(ErrorOf([&] {
              MakeRef<TCarmenCommercialPlaylistImporter>(Data())->LoadPlaylist(
                  Write("bad.rec", "Break=1001;999\n"), DB(), TRef<IProgressIndicator>(progress.Get()));
            }),
            "out of dummies");
  // The stop after the start is the point of the test: it must be reported although the exception
  // leaves the importer.
  EXPECT_EQ(progress->Calls, (std::vector<std::string>{"max 1", "start", "stop"}));
  // Puts the standard creators back. The EXPECT checks above do not end the test when they fail,
  // so this line is still reached.
  Factory().SetModelCreators(MakeRef<TPlaylistModelCreators>());
}

}  // namespace
}  // namespace tarvok
