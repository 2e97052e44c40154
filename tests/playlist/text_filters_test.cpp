// Tests of the CSV day plan import, the printable HTML page (checked by xmllint and iconv as
// outside readers) and the custom text export.
#include "playlist/text_filters.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "platform/datetime.h"
#include "platform/datetime_format.h"
#include "playlist/file_playlist_item.h"
#include "playlist/import_fixtures.h"
#include "playlist/simple_items.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

using test::Artists;
using test::ErrorOf;
using test::Titles;

// Adds an in-memory database to the import fixture, with items that can be found by ID or external
// ID, and helpers that build playlists and export them. The database notes the requests it
// receives, which lets a test check what an importer asked for and in which order.
struct TextFilters : test::TImportTest {
  TRef<test::TMemoryDBConnection> Database;
  void SetUp() override {
    TImportTest::SetUp();
    Database = MakeRef<test::TMemoryDBConnection>(Data());
    Database->AddItem("1234", "Morning Song", "The Band", 185);
    Database->AddItem("1235", "Second Song");
    Database->AddItem("1236", "From the library");
    // Its ID and its external ID differ, so finding it through EXT-9 proves that the lookup went
    // by the external one.
    Database->AddItem("77", "By external ID", "", 0, "EXT-9");
    Database->SetOptions({dboUseExternalIDs});
  }
  TRef<IDatabase> AsDatabase(IDatabase* iDatabase) { return TRef<IDatabase>(iDatabase); }
  // Silence serves as the sample item for the exporters, because it carries a title and a duration
  // without needing a file.
  TRef<IPlaylistItem> Silence(const std::string& iTitle, double iDuration) {
    TRef<ISilencePlaylistItem> item = CreateSilencePlaylistItem(Data());
    item->SetTitle(iTitle);
    item->SetDuration(iDuration);
    return TRef<IPlaylistItem>(item.Get());
  }
  TRef<IPlaylist> NewPlaylist(const std::vector<TRef<IPlaylistItem>>& iItems) {
    TRef<IPlaylist> playlist = Factory().GetModelCreators()->CreatePlaylist(Data());
    for (const auto& item : iItems) playlist->Add(TRef<IInterface>(item.Get()));
    return playlist;
  }
  // Returns the written bytes without converting them, so the expected texts below hold
  // Windows-1252 bytes such as \xE9 and explicit \r\n line ends.
  std::string Export(const TRef<IPlaylistExporter>& iExporter, const TRef<IPlaylist>& iPlaylist,
                     const std::string& iName) {
    const std::string path = (Root / iName).string();
    iExporter->SavePlaylist(iPlaylist, path, nullptr);
    return test::ReadFile(path);
  }
};

// What the importer decides about the timing of one item, gathered so that a whole playlist can be
// compared in a loop.
struct TFixed {
  std::string Title;
  TTiming Timing;
  TDateTime FixTime;
  bool Customized;
};

std::vector<TFixed> Fixes(const TRef<IPlaylist>& iPlaylist) {
  std::vector<TFixed> result;
  for (int i = 0; i < iPlaylist->GetCount(); ++i) {
    TRef<IPlaylistItem> item = iPlaylist->GetItem(i);
    // The fix time is read only from items with hard timing. The others report 0, which is also
    // what the tables expect for them.
    result.push_back({item->GetTitle(), item->GetTiming(), item->GetTiming() == timHard ? item->GetFixTime() : 0,
                      item->GetCustomized()});
  }
  return result;
}

// ---- CSV -------------------------------------------------------------------------------------------------

TEST_F(TextFilters, ACSVDayPlanFixesTheFirstItemOfEveryHour) {
  // The database knows hit.mp3, which is not written to disk, while x.mp3 exists on disk and is
  // unknown to the database. The two cover both ways in which a file name becomes an item.
  Database->AddFile((Root / "hit.mp3").string(), "1236");
  Write("x.mp3", "not really audio");
  const std::string file = Write("day.csv",
                                 "07:00,1234\r\n"
                                 "07:15,1235\r\n"
                                 "08:00,,,x.mp3\r\n"
                                 "08:10,,EXT-9\r\n"
                                 "9:00,1\r\n"
                                 "09:00\r\n"
                                 "09:05,999\r\n"
                                 "10:00,,,hit.mp3\r\n"
                                 "11:00,,,my file.mp3\r\n");
  TRef<TCSVPlaylistImporter> importer = MakeRef<TCSVPlaylistImporter>(Data());
  TRef<IPlaylist> playlist = importer->LoadPlaylist(file, AsDatabase(Database.Get()), nullptr);
  ASSERT_TRUE(playlist);
  const std::vector<std::string> titles = {"Morning Song",
                                           "Second Song",
                                           "x",
                                           "By external ID",
                                           file + ", line 4: Invalid input:  - 9:00,1",
                                           file + ", line 5: Invalid input:  - 09:00",
                                           "Invalid item ID: 999",
                                           "From the library",
                                           "my"};
  EXPECT_EQ(Titles(playlist), titles);
  // The artist tells the two kinds of failure apart: ERROR for a line that could not be read,
  // Error for an ID that was not found.
  EXPECT_EQ(Artists(playlist),
            (std::vector<std::string>{"The Band", "", "", "", "ERROR", "ERROR", "Error", "", ""}));
  // The fixed time is the full hour and not the time of the line. Hour 9 shows it: its two
  // unreadable lines do not count, so the item of 09:05 is the first one and is fixed to 9:00,
  // even though it stands for an unknown ID.
  const std::vector<std::pair<TTiming, int>> fixes = {{timHard, 7},   {timNormal, 0}, {timHard, 8},
                                                      {timNormal, 0}, {timNormal, 0}, {timNormal, 0},
                                                      {timHard, 9},   {timHard, 10},  {timHard, 11}};
  for (size_t i = 0; i < fixes.size(); ++i) {
    SCOPED_TRACE(titles[i]);
    const TFixed fixed = Fixes(playlist)[i];
    EXPECT_EQ(fixed.Timing, fixes[i].first);
    // Times are fractions of a day, so 7 o'clock is 7 / 24. The tolerance allows for rounding.
    EXPECT_NEAR(fixed.FixTime, fixes[i].second / 24.0, 1e-9);
    EXPECT_EQ(fixed.Customized, fixes[i].first == timHard);
  }
  EXPECT_EQ(playlist->GetItem(0)->GetDatabaseID(), "1234");
  // Must hold before AsFile is used on the item below.
  ASSERT_TRUE(playlist->GetItem(2)->IsFile());
  EXPECT_EQ(playlist->GetItem(2)->AsFile()->GetFilename(), (Root / "x.mp3").string())
      << "a relative name is read from the plan's folder";
  // An unquoted blank separates values, so "my file.mp3" names the file "my" (as peers expect).
  EXPECT_EQ(playlist->GetItem(8)->AsFile()->GetFilename(), (Root / "my").string());
  // One request for each readable line, in the order of the plan, and none for the two unreadable
  // ones. Files are looked up by their full path, and the database is asked about x.mp3 before the
  // file itself is used.
  EXPECT_EQ(Database->Requests(), (std::vector<std::string>{"id 1234", "id 1235", "file " + (Root / "x.mp3").string(),
                                                            "external EXT-9", "id 999",
                                                            "file " + (Root / "hit.mp3").string(),
                                                            "file " + (Root / "my").string()}));
  // The unknown ID appears as a warning too, whereas the unreadable lines show up in the playlist
  // alone.
  EXPECT_EQ(importer->GetWarnings()->GetText(), "Invalid item ID: 999\r\n");
}

TEST_F(TextFilters, ACSVHourHasNoFixedTimes) {
  // 06:59 and 08:00 lie just outside hour 7 on either side. The first entry, at 07:00, would get a
  // hard time in a day plan but stays normal here.
  const std::string file = Write("day.csv", "06:59,1236\n07:00,1234\n07:15,1235\n08:00,1236\n");
  TRef<IPlaylist> hour = MakeRef<TCSVPlaylistImporter>(Data())->LoadPlaylistHour(
      file, 7, smAutomatic, "", AsDatabase(Database.Get()), nullptr);
  EXPECT_EQ(Titles(hour), (std::vector<std::string>{"Morning Song", "Second Song"}));
  for (const TFixed& f : Fixes(hour)) EXPECT_EQ(f.Timing, timNormal) << f.Title;
}

TEST_F(TextFilters, ExternalIDsNeedAConnection) {
  const std::string file = Write("day.csv", "08:10,,EXT-9\n");
  // A plain database, not a connection. The failed lookup becomes an error item and a warning, and
  // the import still returns a playlist.
  TRef<test::TMemoryDatabase> plain = MakeRef<test::TMemoryDatabase>(Data());
  TRef<TCSVPlaylistImporter> importer = MakeRef<TCSVPlaylistImporter>(Data());
  TRef<IPlaylist> playlist = importer->LoadPlaylist(file, AsDatabase(plain.Get()), nullptr);
  EXPECT_EQ(Titles(playlist), std::vector<std::string>{"Invalid database type for import by external ID"});
  EXPECT_EQ(Artists(playlist), std::vector<std::string>{"Error"});
  EXPECT_EQ(importer->GetWarnings()->GetCount(), 1);
  // Having no database at all is treated differently: the import raises before it returns
  // anything.
  EXPECT_EQ(ErrorOf([&] { MakeRef<TCSVPlaylistImporter>(Data())->LoadPlaylist(file, nullptr, nullptr); }),
            "This import filter needs a working database connection.");
}

// ---- printable HTML --------------------------------------------------------------------------------------

TEST(HTMLEscaping, NamedEntitiesAndBlankRuns) {
  struct Case {
    std::string Text, Escaped;
  };
  // In a run of blanks every second one becomes &nbsp;, so four blanks give a plain one, &nbsp;, a
  // plain one and &nbsp; again. The literal with \xA0 is split before the b, because b is a
  // hexadecimal digit and would otherwise be read as part of the escape.
  const Case cases[] = {
      {"Rock & Roll  Part", "Rock &amp; Roll &nbsp;Part"},
      {"<b>", "&lt;b&gt;"},
      {"\"quoted\"", "&quot;quoted&quot;"},
      {"it's", "it&apos;s"},
      {"a\xC2\xA0" "b", "a&nbsp;b"},
      {"5 \xE2\x82\xAC", "5 &euro;"},
      {"caf\xC3\xA9", "caf&eacute;"},
      {"\xCE\xA9 \xE2\x80\x94 \xE2\x84\xA2", "&Omega; &mdash; &trade;"},
      {"a   b", "a &nbsp; b"},
      {"    x", " &nbsp; &nbsp;x"},
      {"\xC5\xBD\xD0\x96", "\xC5\xBD\xD0\x96"},  // no named entities: unchanged
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeHTML(c.Text), c.Escaped) << c.Text;
  // Three outcomes for characters outside ASCII: one that the code page lacks becomes a decimal
  // reference (U+0416 is 1046), while the other two become their single bytes 8E and E9.
  EXPECT_EQ(HTMLToWindows1252("\xD0\x96 \xC5\xBD \xC3\xA9"), "&#1046; \x8E \xE9");
}

TEST_F(TextFilters, ThePageListsEveryItemWithItsCells) {
  TRef<IPlaylistItem> song = Silence("Rock & Roll  Part", 185);
  song->SetArtist("Band <live>");
  // Markup in a field that users can fill must arrive on the page as text; the expected row shows
  // it escaped.
  song->SetEndType("<script>alert(1)</script>");
  TRef<TFilePlaylistItem> file = MakeRef<TFilePlaylistItem>(Data());
  file->SetTitle("\xD0\x96\xD0\xB0\xD1\x80\xD0\xB0 \xC5\xBD");  // "Жара Ž"
  file->SetDuration(200);
  // 12.5 s appears in the ramp cell as 0:12, without the half second.
  file->SetCuePosition(ptRamp1, 12.5);
  file->SetCuePosition(ptRamp2, 30);
  TRef<IPlaylist> playlist = NewPlaylist({song, TRef<IPlaylistItem>(file.Get())});
  playlist->SetTitle("Morning & more");
  const std::string page = Export(MakeRef<THTMLPlaylistExporter>(Data()), playlist, "plan.html");

  EXPECT_NE(page.find("<title>Morning &amp; more</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Morning &amp; more</h1>"), std::string::npos);
  // The block runs from the first row to the end of the table, so a missing, additional or
  // reordered row breaks the match. The first item has no ramps and the second no artist or
  // ending, and their cells stay in place, empty.
  const std::string rows =
      "<tr class=\"item\">\r\n"
      "<td class=\"itemposition\">1</td>\r\n"
      "<td>\r\n"
      "<span class=\"itemtitle\">Rock &amp; Roll &nbsp;Part</span><br />\r\n"
      "<span class=\"itemartist\">Band &lt;live&gt;</span><br />\r\n"
      "</td>\r\n"
      "<td class=\"itemduration\">0:03:05</td>\r\n"
      "<td class=\"itemramp\"></td>\r\n"
      "<td class=\"itemending\">&lt;script&gt;alert(1)&lt;/script&gt;</td>\r\n"
      "</tr>\r\n"
      "<tr class=\"item\">\r\n"
      "<td class=\"itemposition\">2</td>\r\n"
      "<td>\r\n"
      "<span class=\"itemtitle\">&#1046;&#1072;&#1088;&#1072; \x8E</span><br />\r\n"
      "<span class=\"itemartist\"></span><br />\r\n"
      "</td>\r\n"
      "<td class=\"itemduration\">0:03:20</td>\r\n"
      "<td class=\"itemramp\">0:12/0:30</td>\r\n"
      "<td class=\"itemending\"></td>\r\n"
      "</tr>\r\n"
      "</table>\r\n";
  EXPECT_NE(page.find(rows), std::string::npos) << page;

  // Outside readers: the HTML parser and the code page converter take the page as it is.
  const std::string path = (Root / "plan.html").string();
  test::TProgramResult lint = test::RunProgram({"xmllint", "--html", "--noout", path});
  ASSERT_TRUE(lint.started) << "xmllint is missing: scripts/install-deps installs libxml2-utils";
  EXPECT_EQ(lint.exitCode, 0) << lint.err;
  // Checked besides the exit code, so that a mere warning from the parser fails the test as well.
  EXPECT_EQ(lint.err, "");
  test::TProgramResult text = test::RunProgram({"iconv", "-f", "WINDOWS-1252", "-t", "UTF-8", path});
  ASSERT_TRUE(text.started) << "iconv is missing";
  EXPECT_EQ(text.exitCode, 0) << text.err;
  // Decoded as Windows-1252, the byte 8E is the letter again, while the numeric reference is plain
  // ASCII and passes through unchanged.
  EXPECT_NE(text.out.find("&#1072; \xC5\xBD</span>"), std::string::npos);
}

TEST_F(TextFilters, AnUntitledPageIsNamedByItsBaseTime) {
  TRef<THTMLPlaylistExporter> exporter = MakeRef<THTMLPlaylistExporter>(Data());
  TRef<IPlaylist> playlist = NewPlaylist({});
  EXPECT_NE(Export(exporter, playlist, "a.html").find("<title>Untitled</title>"), std::string::npos);
  // 7.5 / 24 of a day is half past seven. The expected title is formed with the same
  // FormatDateTime call, so the test does not depend on how the date format looks.
  const TDateTime base = EncodeDate(2015, 2, 20) + 7.5 / 24;
  playlist->SetBaseTime(base);
  EXPECT_NE(Export(exporter, playlist, "b.html").find("<title>" + EscapeHTML(FormatDateTime("ddddd t", base)) + "</title>"),
            std::string::npos);
}

TEST_F(TextFilters, AnUnwritableTargetRaisesAndKeepsWhatWasThere) {
  TRef<THTMLPlaylistExporter> exporter = MakeRef<THTMLPlaylistExporter>(Data());
  TRef<IPlaylist> playlist = NewPlaylist({Silence("A", 1)});
  // A folder in the place of the target cannot be replaced by a page, whichever user runs the
  // test.
  std::filesystem::create_directory(Root / "folder");
  EXPECT_THROW(exporter->SavePlaylist(playlist, (Root / "folder").string(), nullptr), EOSError);
  EXPECT_TRUE(std::filesystem::is_directory(Root / "folder"));
  // Permission bits do not hold back root, so the export would succeed there and this part is
  // skipped.
  if (::geteuid() != 0) {
    std::filesystem::create_directory(Root / "locked");
    // Written before the folder is locked, since mode 0500 allows nothing new in it. The old page
    // itself remains writable, so the expected error relies on the exporter needing to create
    // something in the folder and not overwriting the page in place.
    const std::string old = Write("locked/plan.html", "old page");
    ::chmod((Root / "locked").c_str(), 0500);
    EXPECT_THROW(exporter->SavePlaylist(playlist, old, nullptr), EOSError);
    EXPECT_EQ(test::ReadFile(old), "old page");
  }
}

// ---- custom text -----------------------------------------------------------------------------------------

TEST_F(TextFilters, CustomTextExpandsTheTemplatePerItem) {
  // Set before the exporter is created, so the test does not depend on when the exporter reads its
  // format.
  Instance->GetConfig()->WriteString(ccMain, "CustomTextExport", "Format", "%b|%h:%m:%s|%e");
  TRef<IPlaylist> playlist = NewPlaylist({Silence("Jingle", 60), Silence("Caf\xC3\xA9 \xD0\x96\xD0\xB0", 90.5)});
  playlist->SetBaseTime(EncodeTime(7, 0, 0, 0));
  TRef<TCustomTextPlaylistExporter> exporter = MakeRef<TCustomTextPlaylistExporter>(Data());
  // The second item starts 60 s after the base time, at 07:01:00, because the time letters follow
  // the running start of each item. The accented letter has a Windows-1252 byte; the two Cyrillic
  // letters have none and become question marks.
  EXPECT_EQ(Export(exporter, playlist, "plan.txt"), "Jingle|07:00:00|60\r\nCaf\xE9 ??|07:01:00|90.5\r\n");
  // A single warning covers the export and names the number of replaced characters, here 2.
  EXPECT_EQ(exporter->GetWarnings()->GetCount(), 1);
  EXPECT_NE(exporter->GetWarnings()->GetItem(0).find("2 characters"), std::string::npos);

  Instance->GetConfig()->WriteString(ccMain, "CustomTextExport", "Format", "");
  TRef<TCustomTextPlaylistExporter> plain = MakeRef<TCustomTextPlaylistExporter>(Data());
  // Two items give two line ends, so an empty template still writes one line per item.
  EXPECT_EQ(Export(plain, playlist, "empty.txt"), "\r\n\r\n") << "an empty template gives empty lines";
  EXPECT_EQ(plain->GetWarnings()->GetCount(), 0);
}

TEST_F(TextFilters, TheCoreModuleRegistersTheFiltersInOrder) {
  auto ids = [&](const TGUID& iGUID) {
    std::vector<std::string> result;
    for (const TRef<IFactoryClass>& c : Factory().GetClasses(iGUID)) result.push_back(c->GetClassID());
    return result;
  };
  const std::vector<std::string> importers = ids(IPlaylistImporter::IID);
  const std::vector<std::string> exporters = ids(IPlaylistExporter::IID);
  // The ranges below reach three entries past the start, which a shorter list does not have.
  ASSERT_GE(importers.size(), 3u);
  ASSERT_GE(exporters.size(), 3u);
  // Only the first three are compared, so further filters may be registered after them without
  // breaking the test.
  EXPECT_EQ(std::vector<std::string>(importers.begin(), importers.begin() + 3),
            (std::vector<std::string>{"QZP", "QZD", "CSV"}));
  EXPECT_EQ(std::vector<std::string>(exporters.begin(), exporters.begin() + 3),
            (std::vector<std::string>{"QZP", "HTML", "CustomText"}));
}

}  // namespace
}  // namespace tarvok
