// "Synchronize Storage" over a schema-22 SQLite library whose storage is a temporary folder: the
// scan of a fixture tree, importing new files (with the folder structure), deleting missing items,
// joining a renamed file to its item, and stopping with Escape.
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "database_gui_fixture.h"
#include "gui/base/instance_form.h"
#include "gui/database/db_routines.h"
#include "gui/database/db_sync_form.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// Compares a temporary storage folder with the item rows of a library through the synchronize
// form, then imports, deletes or joins what differs. Touch makes files and Stored makes rows; both
// come before Open, which creates the form and waits for its scan. After that a test selects rows,
// clicks a button and waits until the form is no longer busy, because the work goes on after the
// click returns. Results are read from the form's lists and message and, through Peer, from the
// database itself.
class DBSyncForm : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    Host.Instance->AddSupportedFileExtension(".mp3");
    Host.Instance->AddSupportedFileExtension(".wav");
    // Peer's output ends with a line break, which has to go because the ID is built into SQL text
    // and compared with IDs in the form.
    StorageID = Trim(Peer("SELECT idx FROM storages WHERE name='Music'"));
  }
  void TearDown() override {
    // The form goes before the base fixture is torn down, since it was created with that fixture's
    // host data and connection. The QPointer is null if the form is already gone, and deleting
    // null does nothing.
    delete Form.data();
    DatabaseGuiTest::TearDown();
  }
  void Touch(const std::string& iRelative) {
    const fs::path path = fs::path(Music) / iRelative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  // An item of the storage with that stored (relative) name; its ID.
  std::string Stored(const std::string& iName) {
    // last_insert_rowid() belongs to one database connection, so the insert and the query for its
    // ID have to travel in the same call.
    return Trim(Peer("INSERT INTO items (title, type, storage, filename, xmltype) VALUES ('t', 'Music', " + StorageID + ", '" +
                     iName + "', 'File'); SELECT last_insert_rowid();"));
  }
  void Open() {
    Form = gui::MakeForm<gui::TDBSyncForm>(nullptr, TRef<IInstanceData>(Host.Data()), Connection(), StorageID);
    Form->show();
    ASSERT_TRUE(WaitUntil([this] { return !Form->Scanning(); }));
  }
  static std::vector<std::string> Rows(QListWidget* iList) {
    std::vector<std::string> rows;
    for (int i = 0; i < iList->count(); ++i) rows.push_back(iList->item(i)->text().toStdString());
    return rows;
  }
  // Replaces the selection by exact row text. A text that is not in the list is passed over
  // silently, so the backslashes of the displayed names must be right.
  static void Select(QListWidget* iList, const std::vector<std::string>& iRows) {
    iList->clearSelection();
    for (int i = 0; i < iList->count(); ++i)
      for (const std::string& r : iRows)
        if (iList->item(i)->text().toStdString() == r) iList->item(i)->setSelected(true);
  }
  void SelectFolder(const std::string& iID) {
    for (int i = 0; i < Form->cbeFolder->count(); ++i)
      if (gui::FolderComboID(Form->cbeFolder, i) == iID) Form->cbeFolder->setCurrentIndex(i);
  }
  void Import() {
    Form->btnImport->click();
    ASSERT_TRUE(WaitUntil([this] { return !Form->Busy(); }));
  }
  static std::string Trim(std::string iText) {
    while (!iText.empty() && (iText.back() == '\n' || iText.back() == '\r')) iText.pop_back();
    return iText;
  }

  std::string StorageID;
  QPointer<gui::TDBSyncForm> Form;
};

TEST_F(DBSyncForm, TheScanFindsTenNewAndFiveMissingFilesOffTheGuiThread) {
  // Ten of these are new: n1 to n10. a.mp3 and B.mp3 have rows, the latter despite its letter
  // case, and ._x.mp3, notes.txt and .AppleDouble are passed over. Tarvok-exclude.txt shuts out
  // its folder with the subfolders (skip/deep/z.mp3), while Tarvok-exclude-this.txt shuts out only
  // the files beside it: own/o.mp3 is left out, own/kid/n4.mp3 counts.
  for (const char* f : {"a.mp3", "B.mp3", "n1.mp3", "n2.wav", "n3.mp3", "._x.mp3", "notes.txt", ".AppleDouble/y.mp3",
                        "skip/Tarvok-exclude.txt", "skip/s.mp3", "skip/deep/z.mp3", "own/Tarvok-exclude-this.txt",
                        "own/o.mp3", "own/kid/n4.mp3", "own/kid/n5.mp3", "sub/n6.mp3", "sub/n7.mp3", "sub/n8.mp3",
                        "sub/n9.mp3", "sub/n10.mp3"})
    Touch(f);
  // Five are missing: the four "gone" names and skip\s.mp3, whose file exists but lies in an
  // excluded folder.
  for (const char* s : {"a.mp3", "b.mp3", "skip\\s.mp3", "gone1.mp3", "gone2.mp3", "sub\\gone3.mp3", "sub\\gone4.mp3"})
    Stored(s);
  Open();
  EXPECT_EQ(Form->MainText(), "Scan complete, 10 files are new, 5 are missing.");
  EXPECT_EQ(Rows(Form->lstMissing),
            (std::vector<std::string>{"gone1.mp3", "gone2.mp3", "skip\\s.mp3", "sub\\gone3.mp3", "sub\\gone4.mp3"}));
  EXPECT_EQ(Rows(Form->lstNew).front(), "n1.mp3");
  EXPECT_FALSE(Form->GuiThreadWalked());
  // The new files start out selected, so Import can be used at once. Fix stays off here; the
  // rename test selects one row in each list before it expects the button to be on.
  EXPECT_EQ(Form->cbSelectAllNew->checkState(), Qt::Checked);
  EXPECT_TRUE(Form->btnImport->isEnabled());
  EXPECT_FALSE(Form->btnFix->isEnabled());
  EXPECT_EQ(Form->windowTitle().toStdString(), "Synchronize Storage - Music");
  EXPECT_TRUE(test::SaveScreenshot(Form.data(), "db_sync_storage.png"));
}

TEST_F(DBSyncForm, PreservingTheFolderStructureMakesEachSubFolderOnceAndNeverReusesAnotherLetterCase) {
  for (const char* f : {"x/deep/a.mp3", "x/b.mp3", "c.mp3", "d.mp3"}) Touch(f);
  // An "X" is already there under the target, so the import of "x" shows whether folder names are
  // matched by exact letter case.
  const std::string target = DB->CreateFolder("Target", "");
  DB->CreateFolder("X", target);
  Open();
  Form->cbPreserveFolders->setChecked(true);

  // "Unsorted" cannot hold a structure: nothing happens.
  SelectFolder("unsorted");
  Import();
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text,
            "Preserving the folder structure does not work with the \"Unsorted\" folder. Please select a different one.");
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "0\n");
  EXPECT_TRUE(Form->btnImport->isEnabled());

  SelectFolder(target);
  // Two rounds, because the second must find the folder "x" that the first one made. Afterwards
  // "deep" holds a.mp3, "x" holds only b.mp3, and the target itself holds c.mp3 and d.mp3.
  for (const std::vector<std::string>& round : {std::vector<std::string>{"x\\deep\\a.mp3", "c.mp3"},
                                                std::vector<std::string>{"x\\b.mp3", "d.mp3"}}) {
    Select(Form->lstNew, round);
    Import();
  }
  EXPECT_EQ(Trim(Peer("SELECT COUNT(*) FROM folders WHERE name='x' AND parent=" + target)), "1");
  EXPECT_EQ(Trim(Peer("SELECT COUNT(*) FROM folders WHERE name='X' AND parent=" + target)), "1");
  EXPECT_EQ(Trim(Peer("SELECT COUNT(*) FROM folders WHERE name='deep'")), "1");
  const std::string x = Trim(Peer("SELECT idx FROM folders WHERE name='x'"));
  EXPECT_EQ(Trim(Peer("SELECT COUNT(*) FROM item_folders WHERE folder=" + x)), "1");
  EXPECT_EQ(Trim(Peer("SELECT COUNT(*) FROM item_folders WHERE folder=" + target)), "2");  // c and d
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "4\n");
  EXPECT_TRUE(Rows(Form->lstNew).empty());
  // The message counts the last round only, hence 2 and not 4. The comparison checks just the
  // beginning and stops before the seconds, which vary.
  EXPECT_EQ(Form->MainText().rfind("Import complete. 2 files were imported (0 errors) in 00:00:", 0), 0u)
      << Form->MainText();
}

TEST_F(DBSyncForm, DeletingMissingItemsAndFixingARenamedFileChangeTheDatabase) {
  Touch("moved/new-name.mp3");
  const std::string renamed = Stored("old-name.mp3");
  const std::string gone1 = Stored("gone1.mp3");
  const std::string gone2 = Stored("gone2.mp3");
  Open();
  Select(Form->lstNew, {"moved\\new-name.mp3"});
  Select(Form->lstMissing, {"old-name.mp3"});
  ASSERT_TRUE(Form->btnFix->isEnabled());
  Form->btnFix->click();
  ASSERT_TRUE(WaitUntil([this] { return !Form->Busy(); }));
  EXPECT_EQ(Trim(Peer("SELECT filename FROM items WHERE idx=" + renamed)), "moved/new-name.mp3");  // as the connection stores it
  EXPECT_TRUE(Rows(Form->lstNew).empty());
  EXPECT_EQ(Rows(Form->lstMissing), (std::vector<std::string>{"gone1.mp3", "gone2.mp3"}));

  // The fix has already taken old-name.mp3 off this list, so selecting the whole list marks just
  // the two items that are really gone.
  Form->lstMissing->selectAll();
  Form->btnDelete->click();  // the hook answers "Yes"
  ASSERT_TRUE(WaitUntil([this] { return !Form->Busy(); }));
  EXPECT_EQ(Dialogs.back().Text, "Delete selected items? This cannot be undone.");
  EXPECT_EQ(Form->MainText(), "2 items deleted");
  EXPECT_EQ(Trim(Peer("SELECT COUNT(*) FROM items WHERE idx IN (" + gone1 + "," + gone2 + ")")), "0");
  EXPECT_EQ(Trim(Peer("SELECT COUNT(*) FROM items")), "1");
}

TEST_F(DBSyncForm, AFailingImportKeepsItsRowAndEscapeStopsAfterTheCurrentFile) {
  for (const char* f : {"a.mp3", "b.mp3", "c.mp3"}) Touch(f);
  Open();
  const std::vector<std::string> before = Requests();
  // The first save fails, the second is held while Escape comes.
  int saves = 0;
  // Holds the second save in the thread that runs it, while the test's own thread goes on handling
  // events and can send the key.
  DB->Recorder()->Before("POST /items/", [&saves, this] {
    if (++saves == 2) {
      Holding = true;
      while (!Release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      Holding = false;
    }
  });
  DB->Recorder()->FailOn("POST /items/", "");
  Form->btnImport->click();
  // Also ends when the import finishes without being held, so that case is reported by the next
  // line instead of by a timeout.
  ASSERT_TRUE(WaitUntil([this] { return Holding.load() || !Form->Busy(); }));
  ASSERT_TRUE(Holding.load()) << "the import never reached its second file";
  // Escape has to arrive before Release is set; otherwise the import could move on to c.mp3 first.
  QTest::keyClick(Form.data(), Qt::Key_Escape);
  Release = true;
  ASSERT_TRUE(WaitUntil([this] { return !Form->Busy(); }));
  EXPECT_EQ(saves, 2);
  // The file in progress is completed: b.mp3 was held when Escape came and still counts as
  // imported, and only c.mp3 is left in the list.
  EXPECT_EQ(Form->MainText().rfind("Import canceled. 2 files were imported (0 errors)", 0), 0u) << Form->MainText();
  EXPECT_EQ(Rows(Form->lstNew), (std::vector<std::string>{"c.mp3"}));
  EXPECT_TRUE(Form->isVisible());

  // A failing import keeps its row with the error, shown on a double-click.
  DB->Recorder()->Before("POST /items/", nullptr);
  DB->Recorder()->FailOn("POST /items/", "Disk on fire");
  Form->lstNew->selectAll();
  Import();
  EXPECT_EQ(Rows(Form->lstNew), (std::vector<std::string>{"c.mp3"}));
  EXPECT_EQ(Form->NewFileError(0), "Disk on fire");
  EXPECT_EQ(Dialogs.back().Text,
            "1 errors were found during import. Double-click a file which caused errors to see the error message.");
  Form->ShowNewFileError(0);
  EXPECT_EQ(Dialogs.back().Text, "c.mp3: Disk on fire");
}

}  // namespace
}  // namespace tarvok
