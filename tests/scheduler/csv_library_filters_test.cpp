// The CSV library file against a SQLite library: what the export writes (read again by Python's
// csv module), how the import matches and changes items, the round trip of a whole library, and
// exports that are cancelled or fail part-way, which leave no file.
#include "scheduler/csv_library_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "classes/random_numbers.h"
#include "classes/strings.h"
#include "classes/text_functions.h"
#include "platform/exceptions.h"
#include "playlist/audio_file_type_handler.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "playlist/playlist_test_instance.h"
#include "playlist/simple_items.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"
#include "support/peer_tools.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// These are 23 columns. Each attribute name found in the exported items adds one after them, so a
// library with just Genre has 24.
constexpr const char* kFixedHeader =
    "ID,ExternalID,Filename,Title,Artist,Comment,EndType,Duration,CueIn,FadeIn,Ramp1,Ramp2,Ramp3,HookIn,HookFade,"
    "HookOut,LoopIn,LoopOut,Outro,StartNext,FadeOut,CueOut,Anchor";

// Keeps empty parts, so a text that ends in the separator yields an empty last part: "a\r\nb\r\n"
// gives "a", "b" and "". The tests use that part to prove that the last line is terminated. The
// separator must not be empty, or the search would not move on.
std::vector<std::string> Split(const std::string& iText, const std::string& iSeparator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = iText.find(iSeparator); at != std::string::npos; at = iText.find(iSeparator, start)) {
    parts.push_back(iText.substr(start, at - start));
    start = at + iSeparator.size();
  }
  parts.push_back(iText.substr(start));
  return parts;
}

std::vector<std::string> Titles(const TRef<IPlaylist>& iPlaylist) {
  std::vector<std::string> titles;
  for (int i = 0; i < iPlaylist->GetCount(); ++i) titles.push_back(iPlaylist->GetItem(i)->GetTitle());
  return titles;
}

// Cancels once the export stepped past the item given.
class TCancellingProgress : public TDummyProgressIndicator {
 public:
  explicit TCancellingProgress(int iAtStep) : fAtStep(iAtStep) {}
  void StepIt() override {
    // Steps are counted from 1 and compared for equality, so Cancel is called once, at that step.
    // A value of -1 is not reached and means that the export is not cancelled.
    if (++fSteps == fAtStep) Cancel();
  }
  void StartProgress() override { ++Started; }
  void StopProgress() override { ++Stopped; }
  int Started = 0;
  int Stopped = 0;

 private:
  int fAtStep;
  int fSteps = 0;
};

// A shuffled form of a landed line format.
class TShuffledPowergold : public TPowergoldDBExporter {
 public:
  using TPowergoldDBExporter::TPowergoldDBExporter;
  // Just the order of the lines changes; their format and encoding stay those of the base class.
  bool IsShuffled() override { return true; }
};

// A library whose first item gets ID 12, with one storage on a folder of the test; items are
// registered through the connection, audio is made by sox.
class CSVLibrary : public ::testing::Test {
 protected:
  // The item classes and the file type handler are registered and the storage row is written
  // before the connection is opened, so that the connection finds them in place.
  void SetUp() override {
    test::RegisterMusicDBItemClasses(env.Factory());
    env.Factory().RegisterClass(IFileTypeHandler::IID, CreateAdapter<TBassFileTypeHandler>(), 0);
    music = env.root.Path().string() + "/music/";
    fs::create_directories(music);
    Peer("INSERT INTO storages (name, defaultLocation, importfolder) VALUES ('Music', '" + music + "', '')");
    // SQLite gives an AUTOINCREMENT table the recorded number plus one, so 11 makes the first item
    // 12. The tests spell out IDs from there on.
    Peer("INSERT INTO sqlite_sequence (name, seq) VALUES ('items', 11)");
    db = MakeRef<test::TOpsConnection>(env.Data(), lib.ConnectionString());
    db->SetActiveSync();
  }

  // An ASSERT here ends this helper but not the test that called it.
  void Peer(const std::string& iSQL) {
    test::TProgramResult r = test::RunProgram({"sqlite3", lib.File(), iSQL});
    ASSERT_TRUE(r.started) << "sqlite3 is missing (scripts/install-deps installs it)";
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  TRef<IDBConnection> Connection() { return TRef<IDBConnection>(db.Get()); }

  // A WAV file of the music folder.
  std::string Wav(const std::string& iName, double iSeconds) {
    const std::string file = music + iName;
    // Makes a mono sine tone of the given length, a real audio file, since the import reads the
    // duration of a new file from its audio.
    test::Tool({"sox", "-n", "-r", "44100", "-c", "1", file, "synth", std::to_string(iSeconds), "sine", "440"});
    return file;
  }
  TRef<IPlaylistItem> FileItem(const std::string& iFilename, const std::string& iArtist, const std::string& iTitle) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(env.Data());
    item->SetFilename(iFilename);
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    return TRef<IPlaylistItem>(item.Get());
  }
  TRef<IPlaylistItem> Dummy(const std::string& iArtist, const std::string& iTitle) {
    TRef<IPlaylistItem> item(MakeRef<TDummyPlaylistItem>(env.Data()).Get());
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    return item;
  }
  // The stored copy, with its database ID.
  TRef<IPlaylistItem> Register(const TRef<IPlaylistItem>& iItem) {
    // The item passed in is not the stored one: tests take the ID from the returned copy.
    return db->SavePlaylistItemEx(iItem, {soAddItem}, "");
  }

  struct TImported {
    TRef<IPlaylist> Modified, New;
  };
  TImported Import(const std::string& iFile) {
    // Each import starts with two empty playlists. Changed library items arrive in Modified and
    // items the library lacks in New; a line that matches an item and changes nothing appears in
    // neither.
    TImported result{Playlist(), Playlist()};
    MakeRef<TCSVDBImporter>(env.Data())->ImportFile(Connection(), iFile, result.Modified, result.New, nullptr);
    return result;
  }
  TImported ImportText(const std::string& iBytes) {
    const std::string file = env.root.Path().string() + "/import.csv";
    test::WriteFile(file, iBytes);
    return Import(file);
  }
  TRef<IPlaylist> Playlist() { return env.Factory().GetModelCreators()->CreatePlaylist(env.Data()); }
  std::string Out(const std::string& iName) { return env.root.Path().string() + "/" + iName; }

  // The environment is declared first and so destroyed last, after the connection that was created
  // from its data.
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile lib;
  std::string music;
  TRef<test::TOpsConnection> db;
};

TEST_F(CSVLibrary, ExportWritesTheFixedColumnsThenTheAttributes) {
  TRef<IPlaylistItem> song = FileItem(Wav("song.wav", 0.5), "Band", "Song, \"live\"");
  // The audio lasts 0.5 seconds while the duration is set to 187.25, so the exported 187.250 can
  // only come from the item and not from the file.
  song->SetDuration(187.25);
  song->SetCuePosition(ptFadeOut, 180.5);
  song->GetAttributes()->SetValue("Genre", "Pop");
  ASSERT_EQ(Register(song)->GetDatabaseID(), "12");
  ASSERT_EQ(Register(Dummy("Announcer", "Jingle"))->GetDatabaseID(), "13");
  const std::string header = std::string(kFixedHeader) + ",Genre";
  // By artist: the jingle's announcer before the band.
  const std::string jingle = "00000013,,,Jingle,Announcer" + std::string(19, ',');
  // The ID is padded to eight digits, and the title is quoted with its inner quotes doubled.
  // Duration is column 8. The twelve commas after it leave columns 9 to 20 empty, so 180.500 lands
  // in column 21, FadeOut. CueOut and Anchor stay empty before Genre in column 24.
  const std::string songLine = "00000012,," + music + "song.wav,\"Song, \"\"live\"\"\",Band,,,187.250" +
                               std::string(12, ',') + ",180.500,,,Pop";

  struct Case {
    TRef<TBaseCSVDBExporter> Exporter;
    std::string File;
    std::vector<std::string> Lines;
  };
  // The exporter without IDs keeps the header and the column. Cutting the first eight characters
  // removes the digits but leaves the comma, so its lines start with an empty ID field.
  const Case cases[] = {
      {MakeRef<TCSVDBExporter>(env.Data()), Out("ids.csv"), {header, jingle, songLine}},
      {MakeRef<TCSVNoIDsDBExporter>(env.Data()), Out("noids.csv"), {header, jingle.substr(8), songLine.substr(8)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    // Registering the items made requests of its own. Clearing the record makes the first call
    // seen below the first of this export.
    db->Recorder()->Clear();
    c.Exporter->ExportAll(Connection(), c.File, nullptr);
    EXPECT_EQ(db->Recorder()->Calls().front(), "GET /items/");
    const std::string bytes = test::ReadFile(c.File);
    // The file starts with the UTF-8 byte order mark, which must come off before the first header
    // name can be compared.
    ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    // CR LF after every line, the last one too, and no other line end.
    std::vector<std::string> lines = Split(bytes.substr(3), "\r\n");
    EXPECT_EQ(lines.back(), "");
    lines.pop_back();
    EXPECT_EQ(lines, c.Lines);
    // Another reader of CSV sees 24 fields in every line and the quoted title whole.
    const std::string counts = test::Tool(
        {"python3", "-c",
         "import csv,sys\nrows=list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline='')))\n"
         "print(' '.join(str(len(r)) for r in rows), rows[2][3])",
         c.File});
    EXPECT_EQ(counts, "24 24 24 Song, \"live\"\n");
  }
}

TEST_F(CSVLibrary, ValuesAreQuotedOnlyWhenTheyMustBe) {
  TRef<TCSVDBExporter> exporter = MakeRef<TCSVDBExporter>(env.Data());
  // ExportItem is called directly here, so the test has to make the BeginExport call itself. No
  // attribute names are passed, which leaves just the fixed columns.
  exporter->BeginExport(1, NewStrings());
  // A comma, a blank or a quote inside a value makes the writer quote it. Letters outside ASCII do
  // not, and an empty value is written as nothing at all.
  const struct {
    std::string Title, Written;
  } cases[] = {
      {"Plain", "Plain"},
      {"Rock, Roll", "\"Rock, Roll\""},
      {"Two words", "\"Two words\""},
      {"12\" mix", "\"12\"\" mix\""},
      {"", ""},
      {"Ünïcødé", "Ünïcødé"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    // The item was never stored, so its ID is written as eight zeros. The comma after the title
    // belongs to the comparison: without it a longer title would match too.
    const std::string expected = "00000000,,," + c.Written + ",";
    EXPECT_EQ(exporter->ExportItem(Connection(), Dummy("", c.Title)).substr(0, expected.size()), expected);
  }
  // The comma text the writer uses keeps a line of one empty value apart from no value at all.
  EXPECT_EQ(NewStrings({""})->GetCommaText(), "\"\"");
}

TEST_F(CSVLibrary, ImportMatchesByIDThenFileThenExternalID) {
  TRef<IPlaylistItem> jingle = Dummy("Station", "Jingle");
  jingle->SetExternalID("EXT-12");
  ASSERT_EQ(Register(jingle)->GetDatabaseID(), "12");
  const std::string known = Wav("known.wav", 0.5);
  ASSERT_EQ(Register(FileItem(known, "Band", "Known"))->GetDatabaseID(), "13");
  // This file is on disk but not in the library, so a line that names it must make a new file
  // item.
  const std::string fresh = Wav("fresh.wav", 1.5);

  struct Case {
    std::string Name, Line;
    std::vector<std::string> Modified, New;
    std::string ChangedID;  // the database ID of the changed item
  };
  // A "-" leaves a value alone and does not match anything: the item found by ID 12 keeps its
  // external ID EXT-12. An unknown ID is not an error, the search goes on: 99 misses, the file
  // name then finds item 13. The TAB line stands under a header with commas, so the separator is
  // determined for each line, and with TAB the commas and double blanks of a title need no quotes.
  const Case cases[] = {
      {"by ID", "00000012,-,-,Jingle A", {"Jingle A"}, {}, "12"},
      {"nothing changes", "00000012,-,-,Jingle", {}, {}, ""},
      {"TAB keeps commas and blanks", "00000012\t-\t-\tRock, Roll  and more", {"Rock, Roll  and more"}, {}, "12"},
      {"unknown ID, known file", "00000099,-," + known + ",Found by file", {"Found by file"}, {}, "13"},
      {"by external ID", "-,EXT-12,-,Found by external ID", {"Found by external ID"}, {}, "12"},
      {"new file", "00000098,EXT-N," + fresh + ",New file", {}, {"New file"}, ""},
      {"new dummy", "00000097,,,Just text", {}, {"Just text"}, ""},
  };
  // The cases do not build on each other, because the import fills the playlists without saving to
  // the library. After "Jingle A" in the first case, the title "Jingle" in the second is still no
  // change.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TImported result = ImportText("ID,ExternalID,Filename,Title\r\n" + c.Line + "\r\n");
    EXPECT_EQ(Titles(result.Modified), c.Modified);
    EXPECT_EQ(Titles(result.New), c.New);
    // The count is checked again so that a case which failed above does not read an item from an
    // empty playlist.
    if (!c.ChangedID.empty() && result.Modified->GetCount() == 1) {
      EXPECT_EQ(result.Modified->GetItem(0)->GetDatabaseID(), c.ChangedID);
    }
    if (c.ChangedID == "12" && result.Modified->GetCount() == 1) {
      EXPECT_EQ(result.Modified->GetItem(0)->GetExternalID(), "EXT-12");
    }
  }

  // The new file item is made as a file import makes it; it belongs to no database yet.
  TRef<IPlaylistItem> added =
      ImportText("ID,ExternalID,Filename,Title\r\n,EXT-N," + fresh + ",New\r\n").New->GetItem(0);
  ASSERT_TRUE(added->IsFile());
  EXPECT_EQ(added->AsFile()->GetFilename(), fresh);
  // The text has no Duration column, so the 1.5 seconds come from the audio itself, within a
  // millisecond.
  EXPECT_NEAR(added->GetDuration(), 1.5, 0.001);
  EXPECT_EQ(added->GetDatabase(), "");
  EXPECT_EQ(added->GetDatabaseID(), "");
  EXPECT_EQ(added->GetExternalID(), "EXT-N");
}

TEST_F(CSVLibrary, ImportOfBadInput) {
  ASSERT_EQ(Register(Dummy("Station", "Jingle"))->GetDatabaseID(), "12");
  const std::string header = "ID,Title,Duration,Genre\r\n";

  // A missing file is the file's error, and nothing is placed.
  TRef<IPlaylist> modified = Playlist(), added = Playlist();
  EXPECT_THROW(MakeRef<TCSVDBImporter>(env.Data())->ImportFile(Connection(), Out("missing.csv"), modified, added,
                                                                  nullptr),
               EOSError);
  // The sum is zero only if both playlists are still empty.
  EXPECT_EQ(modified->GetCount() + added->GetCount(), 0);

  struct Case {
    std::string Name, Bytes, Title;
    double Duration;
    std::string Genre;
  };
  // The byte E9 followed by a comma is not valid UTF-8, so a text without a mark that contains it
  // is read as Windows-1252, while valid UTF-8 is kept as such. The decimal comma stands in a TAB
  // line, where it cannot separate values. A quote that is never closed does not swallow the rest
  // of the file: the line after it is still read as its own item.
  const Case cases[] = {
      {"extra values are ignored", header + "00000012,Jingle,2.5,Rock,surplus,more\r\n", "Jingle", 2.5, "Rock"},
      {"a bad number is 0", header + "00000012,Jingle,abc,Rock\r\n", "Jingle", 0, "Rock"},
      {"a decimal comma is read", header + "00000012\tJingle\t2,5\tRock\r\n", "Jingle", 2.5, "Rock"},
      {"empty lines make no items", header + "\r\n00000012,Jingle,3,Rock\r\n\r\n", "Jingle", 3, "Rock"},
      {"a line of blanks is empty", header + "00000012,Jingle,3,Rock\r\n   \r\n", "Jingle", 3, "Rock"},
      {"Windows-1252 without mark", header + "00000012,Caf\xE9,1,Rock\r\n", "Café", 1, "Rock"},
      {"UTF-8 without mark", header + "00000012,Café,1,Rock\r\n", "Café", 1, "Rock"},
      {"a line break inside quotes", header + "00000012,\"Two\r\nlines\",1,\"Rock\nPop\"\r\n", "Two\r\nlines", 1,
       "Rock\nPop"},
      {"a quote never closed", header + "00000012,\"Open,1,Rock\r\n00000012,Jingle,1,Pop\r\n", "Jingle", 1, "Pop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TImported result = ImportText(c.Bytes);
    EXPECT_EQ(result.New->GetCount(), 0);
    ASSERT_GE(result.Modified->GetCount(), 1);
    // Text with an unclosed quote can change more than one item, so the last one is examined. In
    // the other cases it is the single item of the file.
    TRef<IPlaylistItem> item = result.Modified->GetItem(result.Modified->GetCount() - 1);
    EXPECT_EQ(item->GetTitle(), c.Title);
    EXPECT_DOUBLE_EQ(item->GetDuration(), c.Duration);
    EXPECT_EQ(item->GetAttributes()->GetValue("Genre"), c.Genre);
  }

  // An empty value removes the attribute.
  TRef<IPlaylistItem> tagged = Dummy("Station", "Tagged");
  tagged->GetAttributes()->SetValue("Genre", "Rock");
  const std::string id = Register(tagged)->GetDatabaseID();
  // The line repeats the title and leaves Duration and Genre empty. The ID is used as the database
  // returns it, without leading zeros, and still has to match.
  TImported cleared = ImportText(header + id + ",Tagged,,\r\n");
  ASSERT_EQ(cleared.Modified->GetCount(), 1);
  EXPECT_EQ(cleared.Modified->GetItem(0)->GetAttributes()->IndexOfName("Genre"), -1);
}

TEST_F(CSVLibrary, AnExportedLibraryReadsBackUnchanged) {
  TRef<IPlaylistItem> song = FileItem(Wav("song.wav", 0.5), "Band", "Song, \"live\"");
  // The export writes three decimals, so this becomes 187.253 and the cue position 0.1234 becomes
  // 0.123. The import must not take the lost digits for a change, or every exported library would
  // come back as modified.
  song->SetDuration(187.2534693877551);
  song->SetCuePosition(ptCueIn, 0.1234);
  song->SetCuePosition(ptFadeOut, 180.5);
  // The comment holds a line break and a TAB, so it survives only if the field is quoted and the
  // reader does not split the line inside the quotes.
  song->SetComment("Two\r\nlines\tand a tab");
  song->GetAttributes()->SetValue("Genre", "Pop");
  Register(song);
  TRef<IPlaylistItem> jingle = Dummy("Announcer", "Ünïcødé jingle");
  jingle->SetExternalID("EXT 1");
  jingle->SetDuration(4);
  // Not cueable: its attribute of a cue column's name stays an attribute.
  jingle->GetAttributes()->SetValue("FadeOut", "late");
  jingle->GetAttributes()->SetValue("Mood", "bright");
  Register(jingle);
  // An item without artist and title leaves a line with little more than its ID, which must still
  // be read as a line and matched.
  Register(Dummy("", ""));

  const std::string file = Out("library.csv");
  MakeRef<TCSVDBExporter>(env.Data())->ExportAll(Connection(), file, nullptr);
  TImported result = Import(file);
  // Every line must find its item and agree with it. The file's text is added to the message
  // because the counts alone do not show which column differed.
  EXPECT_EQ(result.Modified->GetCount(), 0) << test::ReadFile(file);
  EXPECT_EQ(result.New->GetCount(), 0) << test::ReadFile(file);
}

TEST_F(CSVLibrary, ExportAndImportReadTheirItemsInBatches) {
  for (const char* title : {"A", "B", "C"}) Register(Dummy("Band", title));
  const std::string file = Out("library.csv");
  db->Recorder()->Clear();
  MakeRef<TCSVDBExporter>(env.Data())->ExportAll(Connection(), file, nullptr);
  // Exactly two requests serve three items: one for the list and one batch for their data. A
  // request per item would make the list of calls longer and fail here.
  EXPECT_EQ(db->Recorder()->Calls(), (std::vector<std::string>{"GET /items/", "GET /batch/items/"}));

  // An ID the library lacks is no match: the line makes a new item.
  test::WriteFile(file, test::ReadFile(file) + "00000099,,,Unknown\r\n");
  db->Recorder()->Clear();
  TImported result = Import(file);
  // The import looks up all IDs of the file in one batch, the unknown 99 among them, and does not
  // ask for the list of items.
  EXPECT_EQ(db->Recorder()->Calls(), (std::vector<std::string>{"GET /batch/items/"}));
  EXPECT_EQ(result.Modified->GetCount(), 0);
  EXPECT_EQ(Titles(result.New), (std::vector<std::string>{"Unknown"}));
}

TEST_F(CSVLibrary, AnExportThatDoesNotFinishWritesNoFile) {
  // The three items get the IDs 12, 13 and 14, so a failure on item 13 comes after one item has
  // been handled.
  for (int i = 0; i < 3; ++i) Register(Dummy("Artist", "Item " + std::to_string(i)));
  struct Case {
    std::string Name;
    int CancelAtStep;
    std::string FailingRequest;
  };
  const Case cases[] = {
      {"cancelled at the second item", 2, ""},
      {"the second item fails", -1, "GET /items/13"},
      {"the list fails", -1, "GET /items/"},
  };
  for (const Case& c : cases) {
    // Each case runs once without a file at the target and once over an old one. The first must
    // leave nothing behind, the second must leave the old content as it was.
    for (bool existing : {false, true}) {
      SCOPED_TRACE(c.Name + (existing ? ", over a file" : ""));
      const std::string file = Out("export.csv");
      fs::remove(file);
      if (existing) test::WriteFile(file, "old");
      if (!c.FailingRequest.empty()) db->Recorder()->FailOn(c.FailingRequest, "disk failure");
      // The indicator is held by its own class as well as by the interface that ExportAll takes,
      // so that its counters can be read afterwards.
      TRef<TCancellingProgress> progress = MakeRef<TCancellingProgress>(c.CancelAtStep);
      TRef<IProgressIndicator> indicator(progress.Get());
      // Cancelling is a normal end and ExportAll returns, while a failed request comes out as an
      // exception. In both cases the target must stay untouched.
      if (c.FailingRequest.empty())
        MakeRef<TCSVDBExporter>(env.Data())->ExportAll(Connection(), file, indicator);
      else
        EXPECT_THROW(MakeRef<TCSVDBExporter>(env.Data())->ExportAll(Connection(), file, indicator), Exception);
      if (!c.FailingRequest.empty()) db->Recorder()->FailOn(c.FailingRequest, "");
      EXPECT_EQ(fs::exists(file), existing);
      if (existing) {
        EXPECT_EQ(test::ReadFile(file), "old");
      }
      // The progress display is closed exactly once, also when the export leaves by an exception;
      // otherwise it would stay open for the user.
      EXPECT_EQ(progress->Stopped, 1);
      // No temporary file is left beside it.
      for (const fs::directory_entry& entry : fs::directory_iterator(env.root.Path()))
        EXPECT_TRUE(entry.is_directory() || entry.path() == file) << entry.path();
    }
  }
}

TEST_F(CSVLibrary, AShuffledExportHoldsEveryItemOnce) {
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    const std::string id = Register(Dummy("Artist", "Café " + std::to_string(i)))->GetDatabaseID();
    // The IDs are padded to eight digits here because that is how they stand at the start of each
    // exported line, where they are cut out below.
    ids.insert(IntToStrZeroPad(8, StrToInt64Safe(id)));
  }
  // The fixed seed makes the shuffle give the same order in every run, so the check that the lines
  // are not sorted cannot fail by chance.
  SetProcessRandomSeed(1);
  const std::string file = Out("shuffled.txt");
  MakeRef<TShuffledPowergold>(env.Data())->ExportAll(Connection(), file, nullptr);
  const std::string bytes = test::ReadFile(file);
  std::vector<std::string> lines = Split(bytes, "\r\n");
  ASSERT_EQ(lines.back(), "");
  lines.pop_back();
  std::vector<std::string> written;
  for (const std::string& line : lines) written.push_back(line.substr(0, 8));
  EXPECT_EQ(std::set<std::string>(written.begin(), written.end()), ids);
  // The sets being equal rules out missing and foreign items but hides repeats. The equal number
  // of lines rules those out as well.
  EXPECT_EQ(written.size(), ids.size());
  // All IDs have the same width, so comparing them as text gives their numeric order.
  EXPECT_FALSE(std::is_sorted(written.begin(), written.end()));
  // The landed formats stay in the ANSI code page.
  EXPECT_NE(bytes.find("Caf\xE9 "), std::string::npos);
}

}  // namespace
}  // namespace tarvok
