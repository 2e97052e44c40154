// "Import Files" over a schema-22 SQLite library with a storage in a temporary folder: WAVs made by
// sox are copied into the storage and registered in the chosen folder on the connection's worker;
// the rows show how each entry ended.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "classes/configuration.h"
#include "database_gui_fixture.h"
#include "gui/base/instance_form.h"
#include "gui/database/db_import_files_form.h"
#include "gui/database/db_routines.h"
#include "musicdb/import_files_playlist.h"
#include "processing/file_encoder.h"
#include "playlist/simple_items.h"
#include "services/tarvok_instance.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// Shared ground for the import tests: Source holds the WAVs to import, StorageID names the storage
// in request texts, and Form is a QPointer because a closed form deletes itself; tests wait for it
// to turn null.
class DBImportFilesForm : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    Source = Host.Path("source/");
    fs::create_directories(Source);
    // The peer's output ends in a line break, which has to go before the id can be joined into a
    // request text such as "GET /storages/" plus the id.
    StorageID = Trim(Peer("SELECT idx FROM storages WHERE name='Music'"));
  }
  void TearDown() override {
    // A test that closed its form has left the pointer null. A form still open is deleted before
    // the base tears down the host and connection it was built on, with its release callback
    // emptied first so that nothing is called during the delete.
    if (Form) {
      Form->fOnRelease = nullptr;
      delete Form.data();
    }
    DatabaseGuiTest::TearDown();
  }
  // A short WAV made by sox; its file item with that title and type.
  TRef<IPlaylistItem> Wav(const std::string& iName, TPlaylistItemType iType = pitMusic) {
    const std::string path = Source + iName + ".wav";
    test::TProgramResult r = test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", path, "synth", "0.3", "sine", "440"});
    // EXPECT is used because gtest's fatal ASSERT macros need a function returning void; a missing
    // sox is reported here and the item is returned all the same.
    EXPECT_TRUE(r.started) << "sox is missing (scripts/install-deps installs it)";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    TRef<IFilePlaylistItem> item(MakeRef<TFilePlaylistItem>(Host.Data()).Get());
    item->SetFilename(path);
    item->SetTitle(iName);
    item->SetItemType(iType);
    return TRef<IPlaylistItem>(item.Get());
  }
  TRef<IPlaylist> ListOf(const std::vector<TRef<IPlaylistItem>>& iItems) {
    TRef<IPlaylist> list(MakeRef<TTemporaryPlaylist>(TRef<IInstanceData>(Host.Data()), true).Get());
    for (const TRef<IPlaylistItem>& item : iItems) list->Add(TRef<IInterface>(item.Get()));
    return list;
  }
  // Form is simply overwritten, so a test that opens twice must close the first form and wait for
  // it to go; otherwise TearDown would delete only the last one. A failed ASSERT in here leaves
  // this helper, not the calling test.
  void Open(const TRef<IPlaylist>& iList, bool iReplace = false, const std::string& iFolder = "",
            const std::string& iSuffix = "") {
    Form = gui::MakeForm<gui::TDBImportFilesForm>(nullptr, TRef<IInstanceData>(Host.Data()), Connection(), iList, iReplace,
                                                 iFolder, iSuffix);
    Form->resize(760, 520);
    Form->show();
    ASSERT_TRUE(WaitUntil([this] { return Form->Loaded(); }));
  }
  // One click starts the run. The wait relies on Running() being true as soon as the click
  // returns, since it ends once Running() is false.
  void Run() {
    Form->btnStartStop->click();
    ASSERT_TRUE(WaitUntil([this] { return !Form->Running(); }));
  }
  TRef<IDBImportFilesPlaylistItemMetadata> Row(int iIndex) {
    return Supports<IDBImportFilesPlaylistItemMetadata>(Form->Playlist()->GetMetadata(iIndex));
  }
  // Joins the row's state and error message into the text the tests compare: "done", "Error: ..."
  // or, for an entry not imported yet, an empty text.
  std::string Status(int iIndex) {
    TRef<IDBImportFilesPlaylistItemMetadata> md = Row(iIndex);
    return gui::ImportStatusText(int(md->GetImportState()), md->GetErrorMessage());
  }
  static std::string Trim(std::string iText) {
    while (!iText.empty() && (iText.back() == '\n' || iText.back() == '\r')) iText.pop_back();
    return iText;
  }

  std::string Source, StorageID;
  QPointer<gui::TDBImportFilesForm> Form;
};

TEST_F(DBImportFilesForm, ThreeWavsAreStoredAndRegisteredAndASecondRunImportsNothing) {
  // The peer query below joins this id into its SQL, and the form gets it as the folder to
  // preselect.
  const std::string rock = DB->CreateFolder("Rock", "");
  const std::string knownID = AddItem("Known");
  TRef<IPlaylistItem> known = DB->CreatePlaylistItem(knownID);
  TRef<IPlaylistItem> dummy(MakeRef<TDummyPlaylistItem>(TRef<IInstanceData>(Host.Data())).Get());
  Open(ListOf({Wav("One"), Wav("Two"), dummy, known, Wav("Three")}), false, rock);
  ASSERT_EQ(gui::FolderComboID(Form->cbeFolder, Form->cbeFolder->currentIndex()), rock);
  Run();

  // One expected result per row of the list above, in the same order; the table is checked again
  // after the second run.
  struct Case {
    int Row;
    std::string Status;
  } cases[] = {{0, "done"},
               {1, "done"},
               {2, "Error: Item is not a file."},
               {3, "Error: Item is already registered in this database"},
               {4, "done"}};
  for (const Case& c : cases) EXPECT_EQ(Status(c.Row), c.Status) << c.Row;
  EXPECT_TRUE(Form->fDidAddSomething);
  for (const std::string name : {"One", "Two", "Three"}) {
    EXPECT_TRUE(fs::exists(Music + name + ".wav")) << name;
    EXPECT_TRUE(fs::exists(Source + name + ".wav")) << name;  // the original stays
    // A count of 1 shows three things at once: the item exists once, it lies in the chosen folder,
    // and its filename is stored relative to the storage ("One.wav") rather than as a full path.
    EXPECT_EQ(Trim(Peer("SELECT COUNT(*) FROM items i JOIN item_folders f ON f.item=i.idx WHERE i.title='" + name +
                        "' AND f.folder=" + rock + " AND i.filename='" + name + ".wav'")),
              "1")
        << name;
  }
  // The rows now stand for the stored items (the connection names their files as this computer sees them).
  TRef<IFilePlaylistItem> first = Supports<IFilePlaylistItem>(Form->Playlist()->GetItem(0));
  EXPECT_EQ(first->GetFilename(), Music + "One.wav");
  EXPECT_EQ(first->GetDatabase(), DB->GetUniqueID());
  EXPECT_FALSE(first->GetDatabaseID().empty());
  EXPECT_TRUE(test::SaveScreenshot(Form.data(), "db_import_files.png"));

  // Both counts keep their line break, so they compare as they are. An equal count with equal
  // states means that neither the finished nor the failed rows were tried again.
  const std::string count = Peer("SELECT COUNT(*) FROM items");
  Run();
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), count);
  for (const Case& c : cases) EXPECT_EQ(Status(c.Row), c.Status) << c.Row;
}

TEST_F(DBImportFilesForm, SetTypeToKeepsEachOwnTypeAtItsFirstEntryOrGivesTheChosenOne) {
  // Index 0 leaves each item its own type. From there on the combo index equals the type's
  // ordinal, which is why ToOrd gives the index directly.
  struct Case {
    int TypeIndex;
    std::string Expected;
  } cases[] = {{0, "Music,Voice"}, {int(TEnum<TPlaylistItemType>::ToOrd(pitJingle)), "Jingle,Jingle"}};
  // The round number makes titles and files differ ("A0", "B0", then "A1", "B1"), so the second
  // query can't pick up the first round's items.
  int round = 0;
  for (const Case& c : cases) {
    const std::string a = "A" + std::to_string(round), b = "B" + std::to_string(round);
    ++round;
    Open(ListOf({Wav(a, pitMusic), Wav(b, pitVoice)}));
    Form->cbItemType->setCurrentIndex(c.TypeIndex);
    Run();
    // The inner query sorts by title before the types are joined, so the text always reads A's
    // type first: "Music,Voice" when both keep their own.
    EXPECT_EQ(Trim(Peer("SELECT group_concat(type) FROM (SELECT type FROM items WHERE title IN ('" + a + "','" + b +
                        "') ORDER BY title)")),
              c.Expected);
    Form->fOnRelease = nullptr;
    Form->close();
    // The next round's Open overwrites the pointer, so this form has to be gone first.
    ASSERT_TRUE(WaitUntil([this] { return Form.isNull(); }));
  }
}

TEST_F(DBImportFilesForm, AFailingUploadKeepsItsRowWithTheErrorAndTheRunGoesOn) {
  // The recorder answers this one request with the given error, which the row must then show word
  // for word. An empty message lifts the failure again.
  DB->Recorder()->FailOn("GET /storages/" + StorageID, "Disk on fire");
  Open(ListOf({Wav("Bad")}));
  Run();
  EXPECT_EQ(Status(0), "Error: Disk on fire");
  EXPECT_FALSE(Form->fDidAddSomething);
  EXPECT_TRUE(test::SaveScreenshot(Form.data(), "db_import_files_error.png"));
  // A failed row is skipped by the next run.
  DB->Recorder()->FailOn("GET /storages/" + StorageID, "");
  // The failure is lifted by now, so a retry would end in "done" and leave one item; the old error
  // and the count of 0 show that the row was passed over.
  Run();
  EXPECT_EQ(Status(0), "Error: Disk on fire");
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "0\n");
}

TEST_F(DBImportFilesForm, ReplaceModeKeepsTheItemsIDAndAnItemOfAnotherDatabaseImportsAsNew) {
  const std::string id = AddItem("Old");
  TRef<IPlaylistItem> own = Wav("NewFile");
  // Both the database's unique id and the item id must match for an entry to replace a stored
  // item; here they point at "Old".
  own->SetDatabase(DB->GetUniqueID());
  own->SetDatabaseID(id);
  TRef<IPlaylistItem> foreign = Wav("Foreign");
  // The id 77 belongs to another database and must not be used as a key in this one.
  foreign->SetDatabase("TarvokDB:someone-else");
  foreign->SetDatabaseID("77");
  Open(ListOf({own, foreign}), true, "", "Replace");
  EXPECT_FALSE(Form->cbItemType->isEnabled());
  Run();
  EXPECT_EQ(Status(0), "done");
  EXPECT_EQ(Status(1), "done");
  EXPECT_EQ(Trim(Peer("SELECT filename FROM items WHERE idx=" + id)), "NewFile.wav");
  // "Old" was replaced and "Foreign" added, which makes 2; had the first entry been added as new
  // there would be 3.
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "2\n");
  EXPECT_NE(Supports<IPlaylistItem>(Form->Playlist()->GetItem(1))->GetDatabaseID(), "77");
}

TEST_F(DBImportFilesForm, EachSuffixKeepsItsOwnSettings) {
  EXPECT_EQ(gui::DBImportFilesSection("TarvokDB:x", ""), "DBImportFiles TarvokDB:x");
  // The suffix follows the database id after a space, and an empty suffix adds nothing, so the
  // three kinds of form write to separate sections.
  EXPECT_EQ(gui::DBImportFilesSection("TarvokDB:x", "VT"), "DBImportFiles TarvokDB:x VT");
  const int jingle = TEnum<TPlaylistItemType>::ToOrd(pitJingle);
  Open(ListOf({}), false, "", "VT");
  // Never run, only closed: closing alone must store the choice under "VT". The "Replace" form
  // opened next must still show index 0.
  Form->cbItemType->setCurrentIndex(jingle);
  Form->close();
  ASSERT_TRUE(WaitUntil([this] { return Form.isNull(); }));
  Open(ListOf({}), true, "", "Replace");
  EXPECT_EQ(Form->cbItemType->currentIndex(), 0);
  Form->close();
  ASSERT_TRUE(WaitUntil([this] { return Form.isNull(); }));
  Open(ListOf({}), false, "", "VT");
  EXPECT_EQ(Form->cbItemType->currentIndex(), jingle);
}

TEST_F(DBImportFilesForm, WithoutAStorageStartSaysSoAndNeverRuns) {
  // The storage has to go before the form opens, because the form already reports the lack while
  // it loads.
  Peer("DELETE FROM storages");
  Open(ListOf({Wav("Lonely")}));
  ASSERT_FALSE(Dialogs.empty());
  EXPECT_EQ(Dialogs.back().Text, "There aren't any storages available for import.");
  // Drops the message from loading, so the single dialog counted below can only come from the
  // click.
  Dialogs.clear();
  Form->btnStartStop->click();
  // Checked without waiting: the refusal has to happen within the click itself.
  EXPECT_FALSE(Form->Running());
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text, "There aren't any storages available for import.");
  EXPECT_EQ(Status(0), "");
}

// Sets an environment variable for the test's life.
class TEnvOverride {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object, as a string literal
  // does. The old value is copied, because setenv may invalidate what getenv returned.
  TEnvOverride(const char* iName, const std::string& iValue) : fName(iName) {
    if (const char* old = std::getenv(iName)) fOld = old;
    ::setenv(iName, iValue.c_str(), 1);
  }
  ~TEnvOverride() {
    if (fOld) ::setenv(fName, fOld->c_str(), 1);
    else ::unsetenv(fName);
  }

 private:
  const char* fName;
  // Empty when the variable was not set before, which differs from set to an empty text: the
  // destructor then removes it instead of restoring it.
  std::optional<std::string> fOld;
};

// Adds the encoder classes that make conversion available, and a TMPDIR of its own, so that
// anything a conversion leaves behind shows up in TempIsEmpty.
class DBImportFilesConversion : public DBImportFilesForm {
 protected:
  void SetUp() override {
    DBImportFilesForm::SetUp();
    IFactory& factory = *Host.Instance->GetFactory();
    factory.RegisterClass(IFileEncoder::IID, CreateAdapter<TBassFileEncoder>(), 0);
    factory.RegisterClass(IFileEncoderSettings::IID, CreateAdapter<TBassFileEncoderSettings>(), 0);
    Temp = Host.Path("tmp/");
    fs::create_directories(Temp);
    // Held by pointer so the override can begin here and end in TearDown; the folder is created
    // first because TempIsEmpty fails on a missing one.
    TempDir = std::make_unique<TEnvOverride>("TMPDIR", Temp);
  }
  void TearDown() override {
    TempDir.reset();
    DBImportFilesForm::TearDown();
  }
  bool TempIsEmpty() const { return fs::is_empty(Temp); }

  std::string Temp;
  std::unique_ptr<TEnvOverride> TempDir;
};

TEST_F(DBImportFilesConversion, Mp3At128IsStoredAndNoTemporaryFolderStaysAfterSuccessOrFailure) {
  Open(ListOf({Wav("Conv")}));
  ASSERT_TRUE(Form->cbConvert->isEnabled());
  // A find result of 0 means the label begins with "MP3", whatever follows it.
  EXPECT_EQ(Form->lblConvert->text().toStdString().find("MP3"), 0u) << Form->lblConvert->text().toStdString();
  Form->cbConvert->setChecked(true);
  Run();
  EXPECT_EQ(Status(0), "done");
  // Asks the stored file itself rather than the form: ffprobe prints the rate in bits per second,
  // so 128 kbit/s reads as 128000.
  test::TProgramResult probe = test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,bit_rate",
                                                 "-of", "default=nw=1", Music + "Conv.mp3"});
  ASSERT_TRUE(probe.started) << "ffprobe is missing (scripts/install-deps installs it)";
  EXPECT_NE(probe.out.find("codec_name=mp3"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("bit_rate=128000"), std::string::npos) << probe.out;
  EXPECT_TRUE(TempIsEmpty());
  Form->close();
  ASSERT_TRUE(WaitUntil([this] { return Form.isNull(); }));

  // The choice is remembered; with no encoder to be found the entry fails.
  Open(ListOf({Wav("Fails")}));
  EXPECT_TRUE(Form->cbConvert->isChecked());
  {
    const std::string empty = Host.Path("nobin/");
    fs::create_directories(empty);
    // With an empty folder as PATH no program is found by name. The WAV was made above because sox
    // needs the real PATH, which returns at the end of this block.
    TEnvOverride path("PATH", empty);
    Run();
  }
  EXPECT_EQ(Status(0).rfind("Error: ", 0), 0u) << Status(0);
  EXPECT_FALSE(fs::exists(Music + "Fails.mp3"));
  // The failed row still stands for its source file and was not switched to a path in the storage.
  EXPECT_EQ(Supports<IFilePlaylistItem>(Form->Playlist()->GetItem(0))->GetFilename(), Source + "Fails.wav");
  EXPECT_TRUE(TempIsEmpty());
}

TEST_F(DBImportFilesConversion, StopCancelsTheEntryUnderWayWhichStaysNew) {
  Open(ListOf({Wav("Held")}));
  Form->cbConvert->setChecked(true);
  Form->btnStartStop->click();
  // Both clicks come from the test without a wait between them, so the stop reaches the run before
  // the entry can be reported as done.
  Form->btnStartStop->click();  // "Stop import" at once
  ASSERT_TRUE(WaitUntil([this] { return !Form->Running(); }));
  // A stopped entry is new, not failed. The difference matters because a later run skips failed
  // rows but takes new ones, as the end of this test shows.
  EXPECT_EQ(Row(0)->GetImportState(), TImportState::isNew);
  EXPECT_EQ(Status(0), "");
  EXPECT_FALSE(Form->fDidAddSomething);
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "0\n");
  EXPECT_TRUE(TempIsEmpty());
  // A later run imports it.
  Run();
  EXPECT_EQ(Status(0), "done");
  EXPECT_TRUE(fs::exists(Music + "Held.mp3"));
}

}  // namespace
}  // namespace tarvok
