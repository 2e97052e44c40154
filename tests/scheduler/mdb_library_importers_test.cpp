// The Access-file library imports: the mapping of both tables with rows fed through the reader
// interface, and libmdb's reader on files that are no usable database.
#include "scheduler/mdb_library_importers.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "classes/strings.h"
#include "classes/text_functions.h"
#include "jet_file_fixture.h"
#include "library_file_fixture.h"
#include "platform/exceptions.h"

namespace tarvok {
namespace {

using TRow = std::map<std::string, std::optional<std::string>>;

// Rows as a table would give them: a column missing from a row is NULL.
class TRowsReader : public IMDBTableReader {
 public:
  // The reader keeps a reference to oTable, which is the Table member of the importer that creates
  // it, so it must not outlive that importer.
  TRowsReader(std::vector<TRow> iRows, std::string& oTable) : fRows(std::move(iRows)), fTable(oTable) {}
  // Does nothing with the path, so the imports fed this way can name files that do not exist.
  void Open(const std::string&) override {}
  void OpenTable(const std::string& iTable) override { fTable = iTable; }
  int64_t GetRowCount() override { return static_cast<int64_t>(fRows.size()); }
  // The row number starts at -1, so the first call moves to row 0 and two rows give true, true,
  // false. GetText uses the number unchecked and needs a call that returned true. The size is cast
  // to int so that the comparison stays signed.
  bool Next() override { return ++fRow < static_cast<int>(fRows.size()); }
  // An empty text counts as NULL too: {"Genre", ""}, a nullopt and an absent column look the same
  // to the importer.
  bool IsNull(const std::string& iColumn) override { return GetText(iColumn).empty(); }
  std::string GetText(const std::string& iColumn) override {
    const auto it = fRows[static_cast<size_t>(fRow)].find(iColumn);
    return it == fRows[static_cast<size_t>(fRow)].end() || !it->second ? std::string() : *it->second;
  }
  // A text that is no number, such as "1,2,3", throws EConvertError here;
  // AnErrorKeepsTheRowsReadBeforeIt uses this to break an import in the middle.
  double GetNumber(const std::string& iColumn) override { return StrToFloatAnySeparator(GetText(iColumn)); }

 private:
  std::vector<TRow> fRows;
  std::string& fTable;
  int fRow = -1;
};

// An importer of the table whose rows come from the test.
template <class TImporter>
class TFedImporter : public TImporter {
 public:
  TFedImporter(const TRef<IInstanceData>& iInstance, std::vector<TRow> iRows)
      : TImporter(iInstance), fRows(std::move(iRows)) {}
  // The table the last import opened.
  std::string Table;

 protected:
  // Replaces the libmdb reader of the importer, so the mapping runs without a database file. The
  // rows are copied into the reader, which leaves fRows complete for another import.
  std::unique_ptr<IMDBTableReader> CreateTableReader() override { return std::make_unique<TRowsReader>(fRows, Table); }

 private:
  std::vector<TRow> fRows;
};

// Gives the tests one stored song with known cues and attributes, and a helper that runs an
// importer on rows and checks what holds for a successful import.
class MDBLibraryImport : public test::LibraryFileTest {
 protected:
  void SetUp() override {
    LibraryFileTest::SetUp();
    // The library's length of 180 s counts for positions measured from the end, not the half
    // second of the WAV: an outro of 4 s is expected at 176.
    song = AddFile("song.wav", "Old title", 180);
    TRef<IPlaylistItem> prepared = db->CreatePlaylistItem(song->GetDatabaseID());
    // These values differ from what the rows write, so a test can tell a cue that was set from one
    // that was left alone. Tempo is there to be replaced, and Genre to be removed by an empty
    // text.
    prepared->SetCuePosition(ptRamp1, 7);
    prepared->SetCuePosition(ptOutro, 170);
    prepared->SetCuePosition(ptFadeOut, 175);
    prepared->SetCuePosition(ptCueIn, 0.5);
    prepared->GetAttributes()->SetValue("Tempo", "slow");
    prepared->GetAttributes()->SetValue("Genre", "Rock");
    db->SavePlaylistItem(prepared);
    // The rows name the song by this path, the same full path under which AddFile stored it.
    path = music + "song.wav";
  }

  struct TResult {
    TRef<IPlaylist> Modified, New;
    std::vector<std::string> Captions;
    std::string Table;
  };
  // Runs one import of the rows and hands back its lists, captions and table name. The table name
  // is copied out because the importer ends with this call. The checks in here apply to each
  // import made through it: progress started and stopped once, and no new items, even for a row
  // whose file the library lacks.
  template <class TImporter>
  TResult Import(std::vector<TRow> iRows) {
    TResult result{Playlist(), Playlist(), {}, {}};
    TRef<test::TCountingProgress> progress = MakeRef<test::TCountingProgress>();
    TRef<TFedImporter<TImporter>> importer = MakeRef<TFedImporter<TImporter>>(env.Data(), std::move(iRows));
    importer->ImportFile(Connection(), "/import/library.mdb", result.Modified, result.New,
                         TRef<IProgressIndicator>(progress.Get()));
    EXPECT_EQ(progress->Started, 1);
    EXPECT_EQ(progress->Stopped, 1);
    EXPECT_EQ(result.New->GetCount(), 0);
    result.Captions = progress->Captions;
    result.Table = importer->Table;
    return result;
  }

  TRef<IPlaylistItem> song;
  std::string path;
};

// Covers the columns of the music table in one row. Its times are milliseconds, and the two end
// positions count back from the length: Outtro 4000 gives 180 - 4 = 176, and OuttroMix 2500 gives
// 180 - 2.5 = 177.5.
TEST_F(MDBLibraryImport, AMusicRowSetsTextsCuesAndAttributes) {
  const TResult r = Import<TCarmenDigitalDBImporter>(
      {{{"path", path}, {"Artiest", "Band"}, {"Titel", "Song"}, {"Intro", "12000"}, {"StartPos", "1500"},
        {"Outtro", "4000"}, {"OuttroMix", "2500"}, {"TrackID", "T-17"}, {"Componist", "Writer"}, {"Jaartal", "1999"},
        {"Taal", "NL"}, {"Tempo", "fast"}, {"Genre", ""}}});
  EXPECT_EQ(r.Table, "audio");
  ASSERT_EQ(r.Modified->GetCount(), 1);
  TRef<IPlaylistItem> item = r.Modified->GetItem(0);
  EXPECT_EQ(item->GetArtist(), "Band");
  EXPECT_EQ(item->GetTitle(), "Song");
  EXPECT_EQ(item->GetExternalID(), "T-17");
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 12);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), 1.5);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptOutro), 176);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 177.5);
  TRef<IStrings> attributes = item->GetAttributes();
  EXPECT_EQ(attributes->GetValue("Composer"), "Writer");
  EXPECT_EQ(attributes->GetValue("Year"), "1999");
  EXPECT_EQ(attributes->GetValue("Language"), "NL");
  EXPECT_EQ(attributes->GetValue("Tempo"), "fast");
  // An empty text removes the attribute.
  EXPECT_EQ(attributes->IndexOfName("Genre"), -1);
  // The caption equals the summary of the item with its new texts, so it is set after the row's
  // artist and title are applied.
  EXPECT_EQ(r.Captions, std::vector<std::string>{item->GetSummary()});
}

// Compares how the two tables treat 0 and NULL. In the music table a 0 means that no cue is given;
// in the jingles table it is a real position, so Intro 0 moves Ramp1 from 7 to 0 and Outtro 0 puts
// the outro at the end, 180.
TEST_F(MDBLibraryImport, CueColumnsCountByTable) {
  // What the item had: Ramp1 7, CueIn 0.5, Outro 170, FadeOut 175 on 180 s.
  const struct {
    const char* What;
    bool Jingles;
    // The row without its path, which the loop adds.
    TRow Values;
    // The cues expected after the import, in seconds. CueIn stays at 0.5 throughout, because the
    // one row that gives a StartPos has 0 there in the music table.
    double Ramp1, CueIn, Outro, FadeOut;
  } cases[] = {
      {"music: 0 and NULL leave the cues", false, {{"Intro", "0"}, {"StartPos", "0"}, {"Outtro", "0"}}, 7, 0.5, 170,
       175},
      {"jingles: 0 counts", true, {{"Intro", "0"}, {"Outtro", "0"}, {"Mix", "0"}}, 0, 0.5, 180, 180},
      {"jingles: from the end", true, {{"Intro", "1500"}, {"Outtro", "2000"}, {"Mix", "500"}}, 1.5, 0.5, 178, 179.5},
      // An empty number of a jingle leaves its position as it was, and the row goes on.
      {"jingles: NULL leaves the cue", true, {{"Intro", std::nullopt}, {"Outtro", "2000"}}, 7, 0.5, 178, 175},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // A copy, since the case is const and the row still needs the path.
    TRow row = c.Values;
    row["path"] = path;
    const TResult r = c.Jingles ? Import<TCarmenJinglesDBImporter>({row}) : Import<TCarmenDigitalDBImporter>({row});
    EXPECT_EQ(r.Table, c.Jingles ? "Jingles" : "audio");
    ASSERT_EQ(r.Modified->GetCount(), 1);
    TRef<IPlaylistItem> item = r.Modified->GetItem(0);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), c.Ramp1);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), c.CueIn);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptOutro), c.Outro);
    EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), c.FadeOut);
  }
}

// In the jingles table Titel becomes the artist and Omschrijving the title, unlike the music
// table, where Titel is the title. The row in the middle names a file that the library lacks; it
// is passed over without an error and the third row is still imported.
TEST_F(MDBLibraryImport, AJingleRowAndTheRowsAfterABadOne) {
  TRef<IPlaylistItem> jingle = AddFile("id.wav", "Jingle", 10);
  const TResult r = Import<TCarmenJinglesDBImporter>({
      // A NULL number first: every later row is still read.
      {{"path", path}, {"Titel", "Station"}, {"Omschrijving", "Song ID"}, {"Intro", std::nullopt}},
      {{"path", music + "unknown.wav"}, {"Titel", "Nobody"}},
      {{"path", music + "id.wav"}, {"Titel", "Station"}, {"Omschrijving", "ID 1"}, {"IDtext", "J1"},
       {"Tempo", ""}, {"Categorie", "Top of hour"}, {"Intro", "1000"}, {"Outtro", "2000"}, {"Mix", "500"}},
  });
  EXPECT_EQ(Titles(r.Modified), (std::vector<std::string>{"Song ID", "ID 1"}));
  ASSERT_EQ(r.Modified->GetCount(), 2);
  TRef<IPlaylistItem> item = r.Modified->GetItem(1);
  EXPECT_EQ(item->GetArtist(), "Station");
  EXPECT_EQ(item->GetExternalID(), "J1");
  EXPECT_EQ(item->GetAttributes()->GetValue("Carmen Jingle Category"), "Top of hour");
  EXPECT_EQ(item->GetAttributes()->IndexOfName("Tempo"), -1);
  // The jingle is 10 s long in the library, so Outtro 2000 gives 10 - 2 = 8 and Mix 500 gives 10 -
  // 0.5 = 9.5.
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptOutro), 8);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 9.5);
  // The unknown file's row shows no caption.
  EXPECT_EQ(r.Captions, (std::vector<std::string>{r.Modified->GetItem(0)->GetSummary(), item->GetSummary()}));
}

// A row that is no good ends the import; the rows read before it keep their changes.
TEST_F(MDBLibraryImport, AnErrorKeepsTheRowsReadBeforeIt) {
  // Set up by hand and not through Import, because the playlist and the progress must still be at
  // hand after the exception.
  TRef<test::TCountingProgress> progress = MakeRef<test::TCountingProgress>();
  TRef<IPlaylist> modified = Playlist();
  TRef<TFedImporter<TCarmenJinglesDBImporter>> importer = MakeRef<TFedImporter<TCarmenJinglesDBImporter>>(
      env.Data(), std::vector<TRow>{{{"path", path}, {"Omschrijving", "Song ID"}}, {{"path", path}, {"Intro", "1,2,3"}}});
  EXPECT_THROW(importer->ImportFile(Connection(), "/import/jingles.mdb", modified, Playlist(),
                                    TRef<IProgressIndicator>(progress.Get())),
               EConvertError);
  EXPECT_EQ(Titles(modified), std::vector<std::string>{"Song ID"});
  // The progress must be stopped on the way out of a failed import too, not just at its normal
  // end.
  EXPECT_EQ(progress->Stopped, 1);
}

TEST_F(MDBLibraryImport, ARowThatChangesNothingIsInNoList) {
  // The artist and title are read back from the database, so the row repeats exactly what is
  // stored. The row has no cue columns, which count as NULL and leave the cues alone.
  TRef<IPlaylistItem> stored = Stored(song);
  const TResult r = Import<TCarmenDigitalDBImporter>(
      {{{"path", path}, {"Artiest", stored->GetArtist()}, {"Titel", stored->GetTitle()}, {"Tempo", "slow"},
        {"Genre", "Rock"}}});
  EXPECT_EQ(r.Modified->GetCount(), 0);
}

// libmdb's reader on files the test makes: each failure names the file or the table, and the import
// ends with it, its progress stopped.
TEST_F(MDBLibraryImport, TheReaderNamesWhatItCannotOpen) {
  const std::string missing = Out("missing.mdb");
  const std::string foreign = Out("notes.mdb");
  test::WriteFile(foreign, std::string(8192, 'x'));
  const std::string tiny = Out("tiny.mdb");
  // The length is given because the text starts with a zero byte, at which a C string would end: 4
  // bytes and the 15 letters and spaces of the name make 19. The file starts like a Jet database
  // but breaks off there.
  test::WriteFile(tiny, std::string("\x00\x01\x00\x00Standard Jet DB", 19));
  // A real database whose only table is the music's.
  const std::string music = Out("digital.mdb");
  // This file can be opened, and the failure comes from asking for a table it does not have. The
  // local name hides the fixture's music folder for the rest of the test.
  test::WriteFile(music, test::JetFile({"audio", {{"path", test::kJetText}}, {{std::string("/a.wav")}}}));
  const struct {
    std::string File;
    std::string Message;
  } cases[] = {
      {missing, "The database file " + missing + " does not exist."},
      {music, "The database file " + music + " has no table \"Jingles\"."},
      {foreign, "The file " + foreign + " is not a database of the Access format."},
      {tiny, "The file " + tiny + " is not a database of the Access format."},
  };
  // Each file is tried twice, with the reader alone and through a whole import, and the message
  // must be the same: the importer passes it on without a text of its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    std::unique_ptr<IMDBTableReader> reader = CreateLibMDBTableReader();
    try {
      reader->Open(c.File);
      // One try covers Open and OpenTable, so a case need not say which of the two calls reports
      // the problem.
      reader->OpenTable("Jingles");
      ADD_FAILURE() << "opened";
    } catch (const EMessage& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    TRef<test::TCountingProgress> progress = MakeRef<test::TCountingProgress>();
    TRef<IPlaylist> modified = Playlist();
    try {
      MakeRef<TCarmenJinglesDBImporter>(env.Data())
          ->ImportFile(Connection(), c.File, modified, Playlist(), TRef<IProgressIndicator>(progress.Get()));
      ADD_FAILURE() << "imported";
    } catch (const EMessage& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    // Compares the two counts with each other and not with 1, which also allows an import that
    // fails before its progress starts.
    EXPECT_EQ(progress->Started, progress->Stopped);
  }
}

// The jingles of a real file through libmdb: texts, numbers, a NULL number, a file the library lacks.
TEST_F(MDBLibraryImport, AJinglesFileIsReadThroughLibMDB) {
  TRef<IPlaylistItem> jingle = AddFile("id.wav", "Jingle", 10);
  using test::kJetLong;
  using test::kJetText;
  // Holds the columns first and then the rows, whose values stand in column order. The column
  // names must be the ones the importer asks for.
  test::TJetTable table{"Jingles",
                        {{"path", kJetText},
                         {"Titel", kJetText},
                         {"Omschrijving", kJetText},
                         {"Intro", kJetLong},
                         {"Outtro", kJetLong},
                         {"Mix", kJetLong},
                         {"IDtext", kJetText},
                         {"Tempo", kJetText},
                         {"Categorie", kJetText}},
                        {}};
  // Five values for nine columns: the row ends after Outtro. The nullopt is its Intro.
  table.Rows.push_back({path, std::string("Station"), std::string("Song ID"), std::nullopt, int32_t{2000}});
  table.Rows.push_back({music + "unknown.wav", std::string("Nobody")});
  table.Rows.push_back({music + "id.wav", std::string("Station"), std::string("ID 1"), int32_t{1000}, int32_t{2000},
                        int32_t{500}, std::string("J1"), std::nullopt, std::string("Top of hour")});
  const std::string file = Out("jingles.mdb");
  test::WriteFile(file, test::JetFile(table));

  TRef<test::TCountingProgress> progress = MakeRef<test::TCountingProgress>();
  TRef<IPlaylist> modified = Playlist(), added = Playlist();
  // The plain importer, without the rows fed by the test, so the values pass through the file and
  // libmdb's reader. The expected results match those of the fed rows above.
  MakeRef<TCarmenJinglesDBImporter>(env.Data())
      ->ImportFile(Connection(), file, modified, added, TRef<IProgressIndicator>(progress.Get()));
  EXPECT_EQ(progress->Started, 1);
  EXPECT_EQ(progress->Stopped, 1);
  EXPECT_EQ(added->GetCount(), 0);
  // An assertion, because the items are taken by index below.
  ASSERT_EQ(Titles(modified), (std::vector<std::string>{"Song ID", "ID 1"}));
  TRef<IPlaylistItem> song = modified->GetItem(0);
  // The NULL Intro leaves Ramp1 as it was.
  EXPECT_DOUBLE_EQ(song->GetCuePosition(ptRamp1), 7);
  // The song's length of 180 s less the Outtro of 2000 ms.
  EXPECT_DOUBLE_EQ(song->GetCuePosition(ptOutro), 178);
  TRef<IPlaylistItem> item = modified->GetItem(1);
  EXPECT_EQ(item->GetArtist(), "Station");
  EXPECT_EQ(item->GetExternalID(), "J1");
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 1);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptOutro), 8);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 9.5);
  EXPECT_EQ(item->GetAttributes()->GetValue("Carmen Jingle Category"), "Top of hour");
  // Two captions for three rows: the row of the unknown file sets none here either.
  EXPECT_EQ(progress->Captions, (std::vector<std::string>{song->GetSummary(), item->GetSummary()}));
}

}  // namespace
}  // namespace tarvok
