// The database window's library commands over a schema-22 SQLite library, the answers given through
// the message, input, file and modal dialog hooks: deleting items and their files, new items, a
// dummy given a file, archiving, turning a file item into a dummy and exchanging its file, and
// exporting and importing the library through the CSV filters with the "Import Preview".
#include <QCheckBox>
#include <QComboBox>
#include <QTabBar>
#include <QTest>

#include <deque>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "classes/configuration.h"
#include "database_gui_fixture.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/instance_form.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/database/db_browser_tree_view.h"
#include "gui/database/db_import_preview_form.h"
#include "gui/database/db_item_tree_view.h"
#include "gui/database/db_main_form.h"
#include "gui/database/db_routines.h"
#include "scheduler/csv_library_filters.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// Fixture that drives the main form without a user. Each hook records the request it gets and
// answers it from a queue that the test fills beforehand, in the order the questions will come.
// Tests seed the database first, then call Open() and ShowNode(), run one command and compare the
// recorded dialogs, the tables read through Peer() and the files on disk.
class DBLibraryCommands : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    IFactory& factory = *Host.Instance->GetFactory();
    factory.RegisterClass(IDBAddablePlaylistItem::IID, CreateAdapter<TDummyPlaylistItem>(), 0);
    factory.RegisterClass(IDBAddablePlaylistItem::IID, CreateAdapter<TStreamPlaylistItem>(), 0);
    RegisterCSVLibraryFilters(factory);
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Dialogs.push_back(iRequest);
      // With the queue empty, a question with two buttons gets its first button and others get
      // their default. The four-button file question, whose default is 2, would thus be answered
      // "No".
      if (Answers.empty()) return iRequest.Buttons.size() == 2 ? 0 : iRequest.DefaultButton;
      const int answer = Answers.front();
      Answers.pop_front();
      return answer;
    });
    gui::SetFileDialogProvider([this](const gui::TFileDialogRequest& iRequest) {
      FileRequests.push_back(iRequest);
      gui::TFileDialogAnswer answer;
      // The untouched answer counts as a cancelled file dialog, so a test cancels by queueing
      // nothing.
      if (FileAnswers.empty()) return answer;
      answer = FileAnswers.front();
      FileAnswers.pop_front();
      return answer;
    });
    // The returned number stands for the dialog's result. Without an OnModal, modal dialogs are
    // accepted at once with the values they were built with.
    gui::SetModalDialogHook([this](QDialog* iDialog) { return OnModal ? OnModal(iDialog) : int(QDialog::Accepted); });
  }
  void TearDown() override {
    // The form was built on Host and the connection, so it has to go before the base class tears
    // down.
    Form.reset();
    gui::SetFileDialogProvider(nullptr);
    gui::SetModalDialogHook(nullptr);
    gui::SetInputQueryHook(nullptr);
    // A test's import hook may capture its local variables by reference. Clearing it here also
    // covers a test that an ASSERT ended early, so the hook cannot be called later with dead
    // references.
    gui::SetDBImportFilesWindow(nullptr);
    DatabaseGuiTest::TearDown();
  }
  // Kept apart from SetUp() so that a test can put items, folders and storages into the database
  // before the form reads it. A failed ASSERT in here returns from Open() alone; the calling test
  // runs on.
  void Open() {
    Form.reset(gui::MakeForm<gui::TDBMainForm>(nullptr, TRef<IInstanceData>(Host.Data()), Connection(), false));
    Form->resize(1000, 650);
    Form->show();
    // The form fills itself asynchronously. The folder root is expanded once the browser and
    // playlist are idle and a sub-playlist exists, and the second wait makes sure its children are
    // there for ShowNode() to find.
    ASSERT_TRUE(WaitUntil([this] {
      return !Form->Browser()->Expanding() && !Form->PlaylistBusy() && Form->SubPlaylistCount() > 0;
    }));
    Form->Browser()->expand(Form->Browser()->FolderRootNode());
    ASSERT_TRUE(WaitUntil([this] { return !Form->Browser()->Expanding(); }));
  }
  // Shows the node of the folder root's child of that caption ("Unsorted" or a folder).
  void ShowNode(const std::string& iCaption) {
    Form->Browser()->setCurrentIndex(Form->Browser()->FindChild(Form->Browser()->FolderRootNode(), iCaption));
    // Row numbers mean something only once loading and sorting have both ended, so callers may use
    // RowCount() and SelectRows() right after this.
    ASSERT_TRUE(WaitUntil([this] { return !Form->ItemList()->Loading() && !Form->ItemList()->Sorting(); }));
  }
  void SelectAll() {
    std::vector<int> rows;
    for (int i = 0; i < Form->ItemList()->RowCount(); ++i) rows.push_back(i);
    Form->ItemList()->SelectRows(rows);
  }
  // A registered item whose file exists (with these bytes).
  std::string AddFileItem(const std::string& iTitle) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // item is registered. Its name is the title plus ".mp3", which the tests use again when they
    // look for it.
    std::ofstream(Music + iTitle + ".mp3") << "audio";
    return AddItem(iTitle);
  }
  // Builds an accepted answer with one file. The filter index counts from 1, so 2 picks the second
  // filter of the dialog.
  gui::TFileDialogAnswer Choose(const std::string& iFile, int iFilterIndex = 1) {
    gui::TFileDialogAnswer a;
    a.Accepted = true;
    a.Files = {iFile};
    a.FilterIndex = iFilterIndex;
    return a;
  }
  std::vector<std::string> DialogTexts() {
    std::vector<std::string> texts;
    for (const auto& d : Dialogs) texts.push_back(d.Text);
    return texts;
  }

  std::unique_ptr<gui::TDBMainForm> Form;
  // Button indexes into the request's Buttons, used up from the front. For "Yes", "Yes to All",
  // "No", "No to All" a 1 means "Yes to All".
  std::deque<int> Answers;
  std::deque<gui::TFileDialogAnswer> FileAnswers;
  // What the file dialogs were opened with, the latest at the back; it shows the proposed name and
  // the preselected filter.
  std::vector<gui::TFileDialogRequest> FileRequests;
  // Plays the user in a modal dialog: it may read and set the controls and returns the result
  // code.
  std::function<int(QDialog*)> OnModal;
};

// ---- deleting ---------------------------------------------------------------------------------------

TEST_F(DBLibraryCommands, FileQuestionsAfterDeletingFollowYesToAllAndNoToAllAndSkipRemoteNames) {
  // One round of the test: the answers to the file questions and what must be left on disk
  // afterwards.
  struct TCase {
    const char* Name;
    // These are button indexes for message dialogs, unlike the fixture's member of the same name,
    // which holds answers to file dialogs.
    std::vector<int> FileAnswers;  // 0 Yes, 1 Yes to All, 2 No, 3 No to All
    // Per file in the order asked: deleted.
    std::vector<bool> Deleted;
    // Counts the file questions without the confirmation that precedes them. It drops below the
    // number of local files once a "to All" answer settles the rest.
    size_t Questions;
  };
  // In the first case file a is asked and kept, b is answered with "Yes to All" and deleted, and c
  // is deleted without a question. That makes two questions for three files.
  const TCase cases[] = {
      {"No, then Yes to All", {2, 1}, {false, true, true}, 2},
      {"No to All at once", {3}, {false, false, false}, 1},
      {"Yes, No, Yes", {0, 2, 0}, {true, false, true}, 3},
  };
  // Two storages whose locations are not local directories. Items on them must lose their rows
  // like the others, but no question about a file may come up for them.
  Peer("INSERT INTO storages (idx, name, defaultLocation) VALUES (20, 'Net', 'http://example.invalid/music/'),"
       " (21, 'Served', 'dbserver://studio/1/')");
  // The connection learns the storages when it connects.
  DB->SetActive(false);
  DB->SetActiveSync();
  int round = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Files kept in one round stay in the music folder, so each round uses its own names, such as
    // r0_a.mp3 and r1_a.mp3.
    const std::string prefix = "r" + std::to_string(round++) + "_";
    for (const char* t : {"a", "b", "c"}) AddFileItem(prefix + t);
    Peer("INSERT INTO items (title, type, storage, filename) VALUES ('" + prefix + "net', 'File', 20, 'n.mp3'),"
         " ('" + prefix + "served', 'File', 21, 's.mp3')");
    Open();
    ShowNode("Unsorted");
    SelectAll();
    Dialogs.clear();
    // The confirmation takes the first answer, so it must be queued ahead of those for the files.
    Answers = {0};  // "Delete selected items from database?" Yes
    for (int a : c.FileAnswers) Answers.push_back(a);
    Form->DeleteSelectedItems();
    ASSERT_FALSE(Dialogs.empty());
    EXPECT_EQ(Dialogs.front().Text, "Delete selected items from database? This cannot be undone.");
    ASSERT_EQ(Dialogs.size(), 1 + c.Questions) << ::testing::PrintToString(DialogTexts());
    // All five rows are gone, the two remote ones included, whatever was answered about the files.
    EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "0\n");
    EXPECT_EQ(Form->ItemList()->RowCount(), 0);
    // The local files in the order asked; the remote ones never.
    std::vector<std::string> asked;
    for (size_t i = 1; i < Dialogs.size(); ++i) {
      EXPECT_EQ(Dialogs[i].Buttons, (std::vector<std::string>{"Yes", "Yes to All", "No", "No to All"}));
      // Index 2 is "No", so the preselected button is one that keeps the file.
      EXPECT_EQ(Dialogs[i].DefaultButton, 2);
      EXPECT_EQ(Dialogs[i].Text.find("example.invalid"), std::string::npos);
      EXPECT_EQ(Dialogs[i].Text.find("dbserver"), std::string::npos);
    }
    std::vector<std::string> files;
    for (const char* t : {"a", "b", "c"}) files.push_back(Music + prefix + t + ".mp3");
    // Deleted follows the order a, b, c, so this also checks that the questions came in that
    // order: an answer applied to another file would show here.
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(!fs::exists(files[i]), c.Deleted[i]) << files[i];
    // The old form must be gone before the next round inserts rows and opens a new one on the same
    // connection.
    Form.reset();
  }
}

TEST_F(DBLibraryCommands, AStorageOnADatabaseServerCannotBeSynchronized) {
  Peer("INSERT INTO storages (idx, name, defaultLocation) VALUES (21, 'Served', 'dbserver://studio/1/')");
  DB->SetActive(false);
  DB->SetActiveSync();
  Open();
  // The storage is named by its idx as text. The refusal shows in two ways, the false result and a
  // single message.
  EXPECT_FALSE(Form->SynchronizeStorage("21"));
  EXPECT_EQ(DialogTexts(), (std::vector<std::string>{"The storage dbserver://studio/1/ is not a directory and cannot be synchronized."}));
}

TEST_F(DBLibraryCommands, AFileThatCannotBeDeletedIsReportedAndTheOthersStillGo) {
  const std::string a = AddFileItem("gone");
  AddFileItem("kept");
  // The row stays while its file vanishes, so deleting the file has to fail for this one item.
  fs::remove(Music + "gone.mp3");
  Open();
  ShowNode("Unsorted");
  SelectAll();
  Answers = {0, 1};  // Yes, then Yes to All
  Form->DeleteSelectedItems();
  const std::vector<std::string> texts = DialogTexts();
  ASSERT_EQ(texts.size(), 3u) << ::testing::PrintToString(texts);
  // Texts 0 and 1 are the confirmation and the single file question; "Yes to All" covers both
  // files. The error is compared by its beginning, since the reason after the colon comes from the
  // system.
  EXPECT_EQ(texts[2].rfind("Error deleting \"" + Music + "gone.mp3\": ", 0), 0u) << texts[2];
  EXPECT_FALSE(fs::exists(Music + "kept.mp3"));
}

TEST_F(DBLibraryCommands, InAFolderItemsAreRemovedFromItOrDeletedFromTheDatabase) {
  const std::string rock = DB->CreateFolder("Rock", "");
  const std::string pop = DB->CreateFolder("Pop", "");
  const std::string id = AddFileItem("Song");
  // The item is put into both folders, so that removing it from one can be told apart from
  // deleting it.
  for (const std::string& folder : {rock, pop}) {
    TRef<IPersistentArray> ids = MakeRef<TPersistentArray>();
    ids->AddString(id);
    DB->ProcessRequest("POST", "/folders/" + folder + "/items/", TRef<IPersistentStorage>(ids.Get()), nullptr, nullptr);
  }
  Open();
  ShowNode("Rock");
  ASSERT_EQ(Form->ItemList()->RowCount(), 1);
  SelectAll();
  Answers = {1};  // "Remove from folder"
  Form->DeleteSelectedItems();
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Buttons, (std::vector<std::string>{"Delete from database", "Remove from folder", "Cancel"}));
  EXPECT_EQ(Dialogs[0].DefaultButton, 1);
  // Only the link to Rock is gone. The link to Pop and the item itself remain, and no question
  // about the file was asked.
  EXPECT_EQ(Peer("SELECT folder FROM item_folders"), pop + "\n");
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "1\n");
  EXPECT_EQ(Form->ItemList()->RowCount(), 0);

  ShowNode("Pop");
  SelectAll();
  Dialogs.clear();
  // The 3 answers the file question with "No to All", so the row goes and Song.mp3 stays.
  Answers = {0, 3};  // "Delete from database", then keep the file
  Form->DeleteSelectedItems();
  EXPECT_EQ(Dialogs.size(), 2u);
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "0\n");
  EXPECT_TRUE(fs::exists(Music + "Song.mp3"));
}

// ---- new items ---------------------------------------------------------------------------------------

TEST_F(DBLibraryCommands, NewItemsLandInTheFocusedFolderAndARefusedStreamMakesNone) {
  const std::string rock = DB->CreateFolder("Rock", "");
  Open();
  ShowNode("Rock");
  Form->NewItemOfClass("Dummy");
  // The NULL check is needed because in SQL a comparison of NULL with 'File' is not true, and a
  // row without a type would be missed. Peer() ends each row with a line break, which id therefore
  // carries.
  const std::string id = Peer("SELECT idx FROM items WHERE type <> 'File' OR type IS NULL");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Peer("SELECT folder FROM item_folders"), rock + "\n");
  // The new row is sorted into the list, so its selection is read after sorting has ended.
  ASSERT_TRUE(WaitUntil([this] { return !Form->ItemList()->Sorting(); }));
  const std::vector<int> selected = Form->ItemList()->SelectedRows();
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(Form->ItemList()->GetDatabaseID(Form->ItemList()->RowIndex(selected[0])) + "\n", id);

  gui::SetInputQueryHook([](const std::string& iCaption, const std::string&) -> std::optional<std::string> {
    if (iCaption == "Insert remote file") return std::string("http://example.invalid/remote.mp3");
    return std::nullopt;  // every other prompt (the stream's address) is refused
  });
  Form->NewRemoteFileItem();
  // The pattern leaves open how much of the address the filename column keeps.
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items WHERE filename LIKE '%remote.mp3'"), "1\n");
  const std::string before = Peer("SELECT COUNT(*) FROM items");
  Form->NewItemOfClass("Stream");
  // Refusing the address must leave no half-made row, so the count is compared with the one taken
  // just before.
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), before);
}

// ---- files of items -------------------------------------------------------------------------------------

TEST_F(DBLibraryCommands, ADummyGetsAFileInPlaceThroughImportFilesOrNotAtAllWhenTheDatabaseHasIt) {
  TRef<IPlaylistItem> dummy(MakeRef<TDummyPlaylistItem>(Host.Data()).Get());
  dummy->SetTitle("Placeholder");
  // The saved item that comes back replaces the local one, because the later steps need its
  // database ID.
  dummy = DB->SavePlaylistItemEx(dummy, {soAddItem}, "");
  const std::string id = dummy->GetDatabaseID();
  Open();

  // Below the storage: saved in place, the same item.
  std::ofstream(Music + "new.mp3") << "audio";
  FileAnswers = {Choose(Music + "new.mp3")};
  EXPECT_TRUE(Form->ReplaceDummyByFile(dummy));
  // The ID and title of the dummy survive, and the filename is stored relative to the storage.
  EXPECT_EQ(Peer("SELECT idx, title, filename FROM items"), id + "|Placeholder|new.mp3\n");

  // Elsewhere: the import window in replace mode gets it.
  const std::string outside = Library.Folder() + "/outside.mp3";
  std::ofstream(outside) << "audio";
  std::vector<gui::TDBImportFilesRequest> imports;
  // Stands in for the import window and records its request. Returning false means that nothing
  // was stored, and ReplaceDummyByFile() must pass that on.
  gui::SetDBImportFilesWindow([&imports](gui::TDBMainForm&, const gui::TDBImportFilesRequest& iRequest) {
    imports.push_back(iRequest);
    return false;
  });
  FileAnswers = {Choose(outside)};
  EXPECT_FALSE(Form->ReplaceDummyByFile(dummy));
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_TRUE(imports[0].ReplaceMode && imports[0].Modal);
  EXPECT_EQ(imports[0].ConfigSuffix, "Replace");
  EXPECT_TRUE(imports[0].DefaultFolder.empty());
  ASSERT_EQ(imports[0].Playlist->GetCount(), 1);
  // The request carries a file item with the chosen path and the dummy's ID, which ties the import
  // to the existing row.
  TRef<IFilePlaylistItem> carried = Supports<IFilePlaylistItem>(imports[0].Playlist->GetItem(0));
  EXPECT_EQ(carried->GetFilename(), outside);
  EXPECT_EQ(carried->GetDatabaseID(), id);
  // Stored by the window: the original may be deleted.
  gui::SetDBImportFilesWindow([](gui::TDBMainForm&, const gui::TDBImportFilesRequest&) { return true; });
  Dialogs.clear();
  // Yes to deleting the original. The question may follow only a successful import, as the file
  // would otherwise be lost.
  Answers = {0};
  FileAnswers = {Choose(outside)};
  EXPECT_TRUE(Form->ReplaceDummyByFile(dummy));
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text, "File was uploaded sucessfully. Do you want to delete the original file " + outside + " now?");
  EXPECT_FALSE(fs::exists(outside));

  // A file of the database: refused with its ID.
  const std::string known = AddFileItem("Known");
  Dialogs.clear();
  FileAnswers = {Choose(Music + "Known.mp3")};
  // The import hook set above would still report success, so the false result shows that the file
  // was refused before the import window was reached.
  EXPECT_FALSE(Form->ReplaceDummyByFile(dummy));
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text, "This file cannot be used because it is already contained in the datababase (ID: " + known + ").");
}

TEST_F(DBLibraryCommands, ArchiveCopiesRecordEachNameFirstAndRefuseURLsAndFailedCopies) {
  const std::string id = AddFileItem("Tape");
  // Names the item attribute in which archive copies are recorded; the test reads the same
  // attribute back below.
  DB->SetConfigValue("ArchivedFilenamesAttribute", "Archive");
  Open();
  TRef<IFilePlaylistItem> item = Supports<IFilePlaylistItem>(DB->CreatePlaylistItem(id));
  const std::string first = Library.Folder() + "/copy1.mp3", second = Library.Folder() + "/copy2.mp3";
  FileAnswers = {Choose(first), Choose(second)};
  EXPECT_TRUE(Form->SaveArchiveCopy(item));
  EXPECT_TRUE(Form->SaveArchiveCopy(item));
  EXPECT_TRUE(fs::exists(first) && fs::exists(second));
  // The newest copy stands first and a carriage return separates the names, so the second call
  // must put its name before the one already there.
  EXPECT_EQ(item->GetAttributes()->GetValue("Archive"), second + "\r" + first);
  EXPECT_EQ(FileRequests.back().Filename, "Tape.mp3");

  // The missing directory makes the copy itself fail after the dialog was accepted.
  FileAnswers = {Choose(Library.Folder() + "/no/such/folder/copy.mp3")};
  EXPECT_FALSE(Form->SaveArchiveCopy(item));
  ASSERT_FALSE(Dialogs.empty());
  EXPECT_EQ(Dialogs.back().Text.rfind("Error copying file: ", 0), 0u) << Dialogs.back().Text;

  // Changed on the object alone and not saved, which is enough as SaveArchiveCopy() works on the
  // item it is given.
  item->SetFilename("http://example.invalid/a.mp3");
  EXPECT_FALSE(Form->SaveArchiveCopy(item));
  EXPECT_EQ(Dialogs.back().Text, "Operation only supported for local files.");
}

TEST_F(DBLibraryCommands, ConvertKeepsTheIDAndACancelledExchangeChangesNothing) {
  const std::string id = AddFileItem("Old");
  Open();
  ShowNode("Unsorted");

  // Exchange, the file choice cancelled: item, file and row as before.
  Answers = {1, 0};  // no copy first; really delete without one
  // An empty queue cancels the file dialog, although the user has already agreed to delete the old
  // file. Nothing may have been deleted by then.
  FileAnswers = {};
  TRef<IFilePlaylistItem> item = Supports<IFilePlaylistItem>(DB->CreatePlaylistItem(id));
  EXPECT_FALSE(Form->ExchangeAudioFile(item));
  EXPECT_EQ(Peer("SELECT idx, filename FROM items"), id + "|Old.mp3\n");
  EXPECT_TRUE(fs::exists(Music + "Old.mp3"));
  EXPECT_EQ(Form->ItemList()->RowCount(), 1);

  // Exchanged for a file below the storage: same ID, new file, the old one gone.
  std::ofstream(Music + "Fresh.mp3") << "audio";
  Answers = {1, 0};
  FileAnswers = {Choose(Music + "Fresh.mp3")};
  // The item object is the one from the cancelled attempt, so this also shows that cancelling left
  // it usable.
  EXPECT_TRUE(Form->ExchangeAudioFile(item));
  EXPECT_EQ(Peer("SELECT idx, filename FROM items"), id + "|Fresh.mp3\n");
  EXPECT_FALSE(fs::exists(Music + "Old.mp3"));
  EXPECT_TRUE(fs::exists(Music + "Fresh.mp3"));

  // Into a dummy: the ID stays, the file goes.
  item = Supports<IFilePlaylistItem>(DB->CreatePlaylistItem(id));
  Answers = {1, 0};
  TRef<IPlaylistItem> dummy = Form->ConvertFileToDummy(item);
  ASSERT_TRUE(dummy);
  // Read back from the database instead of checking the returned object: the stored row itself
  // must now yield a dummy under the old ID.
  EXPECT_TRUE(Supports<IDummyPlaylistItem>(DB->CreatePlaylistItem(id)));
  EXPECT_EQ(Peer("SELECT COUNT(*) FROM items"), "1\n");
  EXPECT_FALSE(fs::exists(Music + "Fresh.mp3"));
}

TEST_F(DBLibraryCommands, AConversionWhoseSaveFailsKeepsTheFileAndTheItem) {
  const std::string id = AddFileItem("Precious");
  Open();
  TRef<IFilePlaylistItem> item = Supports<IFilePlaylistItem>(DB->CreatePlaylistItem(id));
  // Makes the request that saves this item fail, after the user has agreed to go without a copy.
  DB->Recorder()->FailOn("PUT /items/" + id, "disk full");
  Answers = {1, 0};  // no copy first; really delete without one
  // The error must reach the caller, and the file may be deleted only after the save has
  // succeeded. Deleting it first would lose the audio while the row still names it.
  EXPECT_THROW(Form->ConvertFileToDummy(item), std::exception);
  EXPECT_TRUE(fs::exists(Music + "Precious.mp3"));
  EXPECT_EQ(Peer("SELECT filename FROM items WHERE idx = " + id), "Precious.mp3\n");
}

// ---- export and import ----------------------------------------------------------------------------------

TEST_F(DBLibraryCommands, ExportsWriteTheViewInDisplayedOrderOrTheSelectionAndRememberTheFilter) {
  // Added in an order that is not alphabetical, so the order of the IDs and the order of the
  // titles differ.
  const std::string b = AddItem("Bravo"), a = AddItem("Alpha"), c = AddItem("Charlie");
  Open();
  // Empty view and empty selection are said.
  Form->ExportLibrary(gui::TDBExportScope::View);
  Form->ExportLibrary(gui::TDBExportScope::Selection);
  EXPECT_EQ(DialogTexts(), (std::vector<std::string>{"There are no items in the current view.",
                                                     "There are no selected items in the current view."}));
  ShowNode("Unsorted");
  ASSERT_EQ(Form->ItemList()->RowCount(), 3);
  // The expected order is read from the list itself, so the test does not depend on how the view
  // happens to sort.
  std::vector<std::string> shown;
  for (int r = 0; r < 3; ++r) shown.push_back(Form->ItemList()->CellText(r, gui::TDBItemTreeView::colTitle));
  // The titles of the file's records in order.
  auto titlesOf = [](const std::string& iFile) {
    std::ifstream in(iFile);
    std::vector<std::string> titles;
    std::string line;
    std::getline(in, line);
    size_t column = 0;
    // Steps from comma to comma in the header. For "ID,Filename,Title" the position goes 0, 3, 12
    // and the column ends as 2, so the loop below reads three fields and keeps the third.
    for (size_t at = 0; line.substr(at, 5) != "Title" && at != std::string::npos; at = line.find(',', at) + 1) ++column;
    while (std::getline(in, line)) {
      if (line.empty() || line == "\r") continue;
      std::stringstream fields(line);
      std::string field;
      for (size_t i = 0; i <= column; ++i) std::getline(fields, field, ',');
      titles.push_back(field);
    }
    return titles;
  };
  const std::string view = Library.Folder() + "/view.csv", selection = Library.Folder() + "/selection.csv";
  // The second filter (without IDs) chosen for the view, remembered for the next export.
  FileAnswers = {Choose(view, 2)};
  Form->ExportLibrary(gui::TDBExportScope::View);
  EXPECT_EQ(titlesOf(view), shown);
  ASSERT_FALSE(FileRequests.empty());
  // The request still offers filter 1, as nothing was remembered when it was made; the chosen 2
  // goes to the configuration.
  EXPECT_EQ(FileRequests.back().FilterIndex, 1);
  EXPECT_TRUE(FileRequests.back().Save);
  EXPECT_EQ(Host.Config().ReadInteger(ccPreferences, "ExportDatabase", "FilterIndex", 0), 2);

  // Selected in reverse on purpose: the file must follow the displayed order, row 0 before row 2,
  // not the order of selection.
  Form->ItemList()->SelectRows({2, 0});
  FileAnswers = {Choose(selection, 1)};
  Form->ExportLibrary(gui::TDBExportScope::Selection);
  // This dialog opens with the filter remembered from the view export, although 1 is then chosen
  // in it.
  EXPECT_EQ(FileRequests.back().FilterIndex, 2);
  EXPECT_EQ(titlesOf(selection), (std::vector<std::string>{shown[0], shown[2]}));
  (void)a, (void)b, (void)c;
}

TEST_F(DBLibraryCommands, ImportPreviewsModifiedAndUnidentifiedItemsAndOKSavesAndAddsThem) {
  const std::string one = AddItem("One"), two = AddItem("Two");
  const std::string rock = DB->CreateFolder("Rock", "");
  const std::string file = Library.Folder() + "/import.csv";
  // Two records name existing IDs and change the titles; the third has no ID and a path that is
  // not registered, which makes it unidentified. No file is created at that path.
  std::ofstream(file) << "ID,Filename,Title,Artist\r\n"
                      << one << ",-,One Changed,-\r\n"
                      << two << ",-,Two Changed,-\r\n"
                      << "," << Music << "brand_new.mp3,Brand New,Someone\r\n";
  Open();
  std::vector<std::string> tabs;
  int startTab = -1;
  // Runs while ImportLibrary() waits for the dialog's result. It notes the tabs, makes the choices
  // for new items and accepts; a dialog of another kind is rejected.
  OnModal = [&](QDialog* iDialog) {
    auto* preview = dynamic_cast<gui::TDBImportPreviewForm*>(iDialog);
    if (!preview) return int(QDialog::Rejected);
    for (int i = 0; i < preview->tcLists->count(); ++i) tabs.push_back(preview->tcLists->tabText(i).toStdString());
    startTab = preview->tcLists->currentIndex();
    EXPECT_TRUE(test::SaveScreenshot(preview, "db_import_preview.png"));
    preview->cbAddNew->setChecked(true);
    // The folder is looked up by its ID, as its position in the box depends on the other entries.
    for (int i = 0; i < preview->cbFolder->count(); ++i)
      if (gui::FolderComboID(preview->cbFolder, i) == rock) preview->cbFolder->setCurrentIndex(i);
    // The box lists the types in the order of the enumeration, so the ordinal serves as the index.
    preview->cbType->setCurrentIndex(TEnum<TPlaylistItemType>::ToOrd(pitJingle));
    return int(QDialog::Accepted);
  };
  FileAnswers = {Choose(file)};
  Form->ImportLibrary();
  EXPECT_EQ(tabs, (std::vector<std::string>{"Modified Items (2)", "Unidentified Items (1)"}));
  EXPECT_EQ(startTab, 0);
  // Sorted by idx, the changed items keep their places and the added one comes last, so the
  // records with IDs updated their rows instead of adding new ones.
  EXPECT_EQ(Peer("SELECT title FROM items ORDER BY idx"), "One Changed\nTwo Changed\nBrand New\n");
  EXPECT_EQ(Peer("SELECT i.type, f.folder FROM items i JOIN item_folders f ON f.item = i.idx WHERE i.title = 'Brand New'"),
            "Jingle|" + rock + "\n");
  // The choices stay for the database.
  const std::string section = "DBImportPreview " + DB->GetUniqueID();
  EXPECT_EQ(Host.Config().ReadString(ccPreferences, section, "AddFolder", ""), rock);
  EXPECT_EQ(Host.Config().ReadString(ccPreferences, section, "AddType", ""), "Jingle");
}

TEST_F(DBLibraryCommands, ThePreviewStartsOnUnidentifiedItemsWhenOnlyTheyExistAndKeepsChoicesOnCancel) {
  Open();
  TRef<IPlaylist> none = FactoryOf(Host.Data()).GetModelCreators()->CreatePlaylist(Host.Data());
  TRef<IPlaylist> added = FactoryOf(Host.Data()).GetModelCreators()->CreatePlaylist(Host.Data());
  added->Add(TRef<IInterface>(MakeRef<TDummyPlaylistItem>(Host.Data()).Get()));
  {
    // Built directly with an empty list of modified items and one added item, so neither a CSV
    // file nor the modal hook plays a part.
    std::unique_ptr<gui::TDBImportPreviewForm> preview(
        gui::MakeForm<gui::TDBImportPreviewForm>(nullptr, TRef<IInstanceData>(Host.Data()), Connection(), none, added));
    EXPECT_EQ(preview->tcLists->currentIndex(), 1);
    EXPECT_TRUE(preview->GetAddNew());
    // No type has been stored for this database yet, so the form starts with the unknown type.
    EXPECT_EQ(preview->GetAddType(), pitUnknown);
    preview->cbAddNew->setChecked(false);
    EXPECT_FALSE(preview->cbFolder->isEnabled());
    // Cancelling still stores the choices. The preview is destroyed at the end of the block,
    // before the configuration is read.
    preview->reject();
  }
  EXPECT_EQ(Host.Config().ReadString(ccPreferences, "DBImportPreview " + DB->GetUniqueID(), "AddNew", ""), "off");
}

}  // namespace
}  // namespace tarvok
