// The configuration dialog of music-database connections and its small dialogs, on a library file
// and on the test PostgreSQL server: what each kind of connection shows, loading and saving, the
// requests of the form (stations, storages, database ID, login test) on a worker, and screenshots
// for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/db_backend.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/database/database_gui_fixture.h"
#include "gui/database/db_config_dialogs.h"
#include "gui/database/db_config_forms.h"
#include "musicdb/lite_db_connection.h"
#include "musicdb/server_db_connection.h"
#include "support/music_db_fixture.h"
#include "support/pg_server.h"

namespace tarvok {
namespace {

using gui::TBaseDBConfigForm;
using gui::TDBDBStorageOverrideEditForm;
using gui::TSelectSingleItemForm;

// A PostgreSQL connection that notes the order in which the form sets its properties.
class TNotingPG : public TDBConnectionProPG {
 public:
  using TDBConnectionProPG::TDBConnectionProPG;
  // The property names in the order of the calls. Setters called by a test are noted as well, so
  // the list must be cleared just before the step to be watched.
  std::vector<std::string> Set;
  // The comma runs Note first and the real setter second, so the order is noted and the value is
  // still stored and can be read back. The overrides below work the same way.
  void SetUser(const std::string& v) override { Note("User"), TDBConnectionProPG::SetUser(v); }
  void SetPassword(const std::string& v) override { Note("Password"), TDBConnectionProPG::SetPassword(v); }
  void SetDatabaseID(const std::string& v) override { Note("DatabaseID"), TDBConnectionProPG::SetDatabaseID(v); }
  void SetStation(const std::string& v) override { Note("Station"), TDBConnectionProPG::SetStation(v); }
  void SetPlaylistCacheHours(int32_t v) override { Note("CacheHours"), TDBConnectionProPG::SetPlaylistCacheHours(v); }
  void SetPlaylistCacheInterval(int32_t v) override {
    Note("CacheInterval"), TDBConnectionProPG::SetPlaylistCacheInterval(v);
  }
  void SetOptions(TDBOptions v) override { Note("Options"), TDBConnectionProPG::SetOptions(v); }
  void SetOverrideLocations(const TRef<IStrings>& v) override {
    Note("Overrides"), TDBConnectionProPG::SetOverrideLocations(v);
  }
  void SetBackupLocations(const TRef<IStrings>& v) override {
    Note("Backups"), TDBConnectionProPG::SetBackupLocations(v);
  }

 private:
  int Note(const char* iName) { return Set.push_back(iName), 0; }
};

// The form as a connection's own dialog makes it: the back end of the edited connection with the
// login of the form, optionally slowed down, counting the back ends it makes.
class TTestDBConfigForm : public TBaseDBConfigForm {
 public:
  using TBaseDBConfigForm::TBaseDBConfigForm;
  // Copied into the maker when a request starts, so it must be set before the button is pressed; a
  // later change does not reach a running request.
  std::chrono::milliseconds Delay{0};
  // The maker counts on the worker while the test reads on the GUI thread, so the counter is
  // atomic. It is shared because a maker can still run after its form has been closed, and must
  // not count into a dead form.
  std::shared_ptr<std::atomic<int>> Made = std::make_shared<std::atomic<int>>(0);

 protected:
  // The edits are read here, when the maker is created, and the returned function holds copies of
  // them and a reference to the connection. It touches neither the form nor a widget, so it can
  // run on the worker and outlive the form.
  TBackendMaker CreateFormBackend() override {
    TRef<IDBConnection> connection = Supports<IDBConnection>(fObject);
    return [connection, user = edUser->text().toStdString(), password = edPassword->text().toStdString(),
            delay = Delay, made = Made] {
      // Counted before the sleep, so a slow request shows in Made as soon as its maker starts.
      ++*made;
      std::this_thread::sleep_for(delay);
      return connection->CreateBackend(user, password);
    };
  }
};

// The tests open a form on a connection that is built but, with few exceptions, not connected.
// Message boxes, modal dialogs and file choosers are answered by hooks, so a button's click can
// run through to its result without a person. Dialogs keeps the message boxes, Answers says which
// button is pressed.
class DBConfigForms : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    // Answers by the dialog's text; what is not named answers its first button.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Dialogs.push_back(iRequest);
      // The map is walked in the order of its keys, so if two keys occur in the same text, the one
      // that sorts first gives the answer.
      for (const auto& [text, answer] : Answers)
        if (iRequest.Text.find(text) != std::string::npos) return answer;
      return 0;
    });
  }
  void TearDown() override {
    // The tests' hooks capture local variables by reference. Those are gone when the test body
    // ends, so the hooks must not stay in place for the next test.
    gui::SetModalDialogHook(nullptr);
    gui::SetFileDialogProvider(nullptr);
    DatabaseGuiTest::TearDown();
  }

  // Makes a new, unconnected object over the file. Several may be made for the same library, as
  // the loops do, and each starts with its own properties.
  TRef<TDBConnectionLite> Lite(const std::string& iFile) {
    TRef<TDBConnectionLite> db = MakeRef<TDBConnectionLite>(Host.Data());
    db->SetFilename(iFile);
    return db;
  }
  TRef<TNotingPG> PG(const test::TMusicDBOnServer& iDB, const std::string& iPassword) {
    test::TPostgresServer& pg = test::TPostgresServer::Shared();
    TRef<TNotingPG> db = MakeRef<TNotingPG>(Host.Data());
    db->SetHost("127.0.0.1:" + std::to_string(pg.Port()));
    db->SetDatabase(iDB.Name());
    db->SetUser(pg.User());
    db->SetPassword(iPassword);
    return db;
  }
  // Takes either kind of connection; the cast to IDBConnection settles which IInterface of the
  // object the form receives.
  template <class T>
  std::unique_ptr<TTestDBConfigForm> Open(const TRef<T>& iConnection) {
    return std::unique_ptr<TTestDBConfigForm>(gui::MakeForm<TTestDBConfigForm>(
        nullptr, nullptr, TRef<IInterface>(static_cast<IDBConnection*>(iConnection.Get())), Host.Data()));
  }
  // Reads what the list really shows, top to bottom. The first column is a storage's number before
  // a fetch and its name after one, the second the redirect.
  static std::vector<std::pair<std::string, std::string>> Rows(QTreeWidget* iList) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < iList->topLevelItemCount(); ++i)
      rows.emplace_back(iList->topLevelItem(i)->text(0).toStdString(), iList->topLevelItem(i)->text(1).toStdString());
    return rows;
  }
  static TRef<IStrings> Lines(std::initializer_list<const char*> iLines) {
    TRef<IStrings> lines = NewStrings();
    for (const char* line : iLines) lines->Add(line);
    return lines;
  }
  static void Screenshot(QWidget* iForm, const std::string& iName) {
    iForm->show();
    // Lets the shown form lay itself out and paint before it is grabbed.
    QApplication::processEvents();
    const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
  }
  // The lines joined by "\n".
  static std::string Text(const TRef<IStrings>& iLines) {
    std::string text;
    // The last line gets its newline too: the lines "a" and "b" give "a\nb\n", and an empty list
    // gives an empty text.
    for (int i = 0; i < iLines->GetCount(); ++i) text += iLines->GetItem(i) + "\n";
    return text;
  }
  static void Ok(QWidget* iForm) { iForm->findChild<QPushButton*>("btnOk")->click(); }
  // Comparing the whole list checks the number, the order and the wording of the message boxes in
  // one step, and a failure prints them.
  std::vector<std::string> DialogTexts() const {
    std::vector<std::string> texts;
    for (const auto& dialog : Dialogs) texts.push_back(dialog.Text);
    return texts;
  }

  // From a part of a message's text to the index of the button to press, counted from 0. While it
  // is empty, the first button is pressed each time.
  std::map<std::string, int> Answers;
};

// A macro and not a function, because FAIL returns from the function it stands in: here it ends
// the test itself, before a connection to a server that is not ready is tried.
#define REQUIRE_PG(db)                                   \
  if (!(db).Ready()) {                                   \
    FAIL() << "the test PostgreSQL server: " << (db).Error(); \
  }

TEST_F(DBConfigForms, EachKindOfConnectionShowsItsGroupsAndTheStationOnlyWhileDisconnected) {
  test::TMusicDBOnServer server("cfg_visible");
  REQUIRE_PG(server);
  struct TCase {
    const char* Name;
    bool Server, Connected;
    bool Login, Cache, Storage, Station;
  };
  // Being a server decides the login and the cache group, being connected decides the station, and
  // the storage tab shows in all four cases. The flags stand in the order of the fields of TCase.
  for (const TCase& c : {TCase{"file", false, false, false, false, true, true},
                         TCase{"file, connected", false, true, false, false, true, false},
                         TCase{"server", true, false, true, true, true, true},
                         TCase{"server, connected", true, true, true, true, true, false}}) {
    SCOPED_TRACE(c.Name);
    // The two helpers return different reference types, so each branch is turned into the
    // interface's type to give the conditional one common type.
    TRef<IDBConnection> db = c.Server ? TRef<IDBConnection>(PG(server, test::TPostgresServer::Password()).Get())
                                      : TRef<IDBConnection>(Lite(Library.File()).Get());
    if (c.Connected) db->SetActiveSync();
    auto form = Open(db);
    form->show();
    // isHidden tells whether the group itself was hidden. isVisible would also be false for a
    // group on a tab that is not in front.
    EXPECT_EQ(!form->gbDefaultLogin->isHidden(), c.Login);
    EXPECT_EQ(!form->gbPlaylistCache->isHidden(), c.Cache);
    EXPECT_EQ(form->pcMain->isTabVisible(form->pcMain->indexOf(form->tsStorage)), c.Storage);
    EXPECT_EQ(form->edStation->isEnabled(), c.Station);
    EXPECT_EQ(form->btnSelectStation->isEnabled(), c.Station);
    // The form goes before the connection is closed, so it does not see its connection change
    // under it.
    form.reset();
    db->SetActive(false);
  }
}

TEST_F(DBConfigForms, EveryControlLoadsItsPropertyAndOkSavesThemInOrder) {
  test::TMusicDBOnServer server("cfg_roundtrip");
  REQUIRE_PG(server);
  TRef<TNotingPG> db = PG(server, "secret-1");
  db->SetCustomCaption("Studio library");
  db->SetUser("dj1");
  db->SetDatabaseID("abc-123");
  db->SetStation("2");
  db->SetPlaylistCacheHours(12);
  db->SetPlaylistCacheInterval(5);
  db->SetOptions({dboDBServerLogin, dboImportVoiceTracks});
  db->SetOverrideLocations(Lines({"1=/mnt/music/", "3=/mnt/jingles/"}));
  db->SetBackupLocations(Lines({"1=/backup/music/"}));

  auto form = Open(db);
  EXPECT_EQ(form->windowTitle().toStdString(), db->GetObjectClassDescription() + " Configuration");
  EXPECT_EQ(form->edCustomCaption->text(), "Studio library");
  EXPECT_EQ(form->edUser->text(), "dj1");
  EXPECT_EQ(form->edPassword->text(), "secret-1");
  EXPECT_EQ(form->edPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form->edDatabaseID->text(), "abc-123");
  EXPECT_EQ(form->edStation->text(), "2");
  EXPECT_EQ(form->seCacheHours->value(), 12);
  EXPECT_EQ(form->seCacheInterval->value(), 5);
  // The position of a caption stands for its option, so a changed order here would tick and save
  // other options than the text says.
  const char* const captions[] = {"Management software requires login",
                                  "Internet Server requires login",
                                  "Show Database button in playout window",
                                  "Use external IDs for import and export",
                                  "Disable internal logging",
                                  "Import new voice tracks recorded in the playlist editor",
                                  "Import new voice tracks recorded in the playout window"};
  ASSERT_EQ(form->clbOptions->count(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(form->clbOptions->item(i)->text().toStdString(), captions[i]);
    EXPECT_EQ(form->clbOptions->item(i)->checkState() == Qt::Checked, i == 1 || i == 5) << i;
  }
  // Nothing has been fetched yet, so the rows are the overrides under their numbers. The backup
  // location has no column here.
  EXPECT_EQ(Rows(form->lvStorages),
            (std::vector<std::pair<std::string, std::string>>{{"1", "/mnt/music/"}, {"3", "/mnt/jingles/"}}));
  // The ranges hold whatever is typed.
  EXPECT_EQ(form->seCacheHours->minimum(), 0);
  EXPECT_EQ(form->seCacheHours->maximum(), 32767);
  EXPECT_EQ(form->seCacheInterval->minimum(), 1);
  EXPECT_EQ(form->seCacheInterval->maximum(), 32767);
  // Below the minimum of 1, so the box takes 1.
  form->seCacheInterval->setValue(0);
  EXPECT_EQ(form->seCacheInterval->value(), 1);
  // Above the maximum, so the box takes 32767. The hours are not set again, and that value, not
  // the loaded 12, is what OK saves.
  form->seCacheHours->setValue(40000);
  EXPECT_EQ(form->seCacheHours->value(), 32767);

  form->edCustomCaption->setText("Archive");
  form->edUser->setText("dj2");
  form->edPassword->setText("secret-2");
  form->edDatabaseID->setText("def-456");
  form->edStation->setText("3");
  form->seCacheInterval->setValue(30);
  form->clbOptions->item(0)->setCheckState(Qt::Checked);
  form->clbOptions->item(1)->setCheckState(Qt::Unchecked);
  // The setters called at the start of the test were noted too; from here on the list holds the
  // form's own calls.
  db->Set.clear();
  Ok(form.get());
  EXPECT_EQ(form->result(), QDialog::Accepted);
  // Each property is set once and in this order. The caption is saved as well but is missing here,
  // because TNotingPG does not note it.
  EXPECT_EQ(db->Set, (std::vector<std::string>{"User", "Password", "DatabaseID", "Station", "CacheHours",
                                               "CacheInterval", "Options", "Overrides", "Backups"}));
  EXPECT_EQ(db->GetCustomCaption(), "Archive");
  EXPECT_EQ(db->GetUser(), "dj2");
  EXPECT_EQ(db->GetPassword(), "secret-2");
  EXPECT_EQ(db->GetDatabaseID(), "def-456");
  EXPECT_EQ(db->GetStation(), "3");
  EXPECT_EQ(db->GetPlaylistCacheHours(), 32767);
  EXPECT_EQ(db->GetPlaylistCacheInterval(), 30);
  EXPECT_EQ(db->GetOptions(), (TDBOptions{dboManagementLogin, dboImportVoiceTracks}));
  // Both lists were not edited, yet OK writes them back, so they must come through unchanged.
  EXPECT_EQ(Text(db->GetOverrideLocations()), "1=/mnt/music/\n3=/mnt/jingles/\n");
  EXPECT_EQ(Text(db->GetBackupLocations()), "1=/backup/music/\n");
  // The database ID was filled, so there is no question about it. The saved login is not the
  // server's either, and still no error appears: saving does not try it.
  EXPECT_TRUE(Dialogs.empty());
}

TEST_F(DBConfigForms, SelectOnADatabaseWithoutStationsOffersToMakeOneThenListsIt) {
  // As a database made without stations: the next one made is number 1.
  Peer("DELETE FROM stations; DELETE FROM sqlite_sequence WHERE name='stations'");
  TRef<TDBConnectionLite> db = Lite(Library.File());
  auto form = Open(db);
  std::vector<std::string> offered;
  int shown = -1;
  // Called in place of showing a modal dialog, while the click below is still running; the
  // returned number is the dialog's result. An unexpected dialog is rejected, which leaves the
  // list of offered stations empty and fails the test.
  gui::SetModalDialogHook([&](QDialog* iDialog) {
    auto* select = dynamic_cast<TSelectSingleItemForm*>(iDialog);
    if (!select) return int(QDialog::Rejected);
    EXPECT_EQ(select->windowTitle(), "Select Station");
    for (int i = 0; i < select->lbItems->count(); ++i) offered.push_back(select->lbItems->item(i)->text().toStdString());
    shown = select->GetItemIndex();
    EXPECT_TRUE(select->btnOk->isEnabled());
    return int(QDialog::Accepted);
  });
  // No station has the number 7, so the 1 found in the field afterwards must come from the chosen
  // line "1=Default".
  form->edStation->setText("7");
  form->btnSelectStation->click();
  ASSERT_EQ(DialogTexts(), std::vector<std::string>{"There are currently no stations defined. Do you want to create one?"});
  EXPECT_EQ(Dialogs[0].DefaultButton, 0) << "Yes is the default";
  EXPECT_EQ(offered, std::vector<std::string>{"1=Default"});
  // Although the field's 7 matches nothing, the first line is already selected, and so OK can be
  // pressed.
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(form->edStation->text(), "1");
  // Asks the library itself: the station was really created there, not just listed in the dialog.
  EXPECT_EQ(Peer("SELECT idx || '=' || name FROM stations"), "1=Default\n");
}

TEST_F(DBConfigForms, AnEmptyDatabaseIDIsFetchedOrSavedEmptyOrNotSavedByTheAnswer) {
  Peer("INSERT INTO config (name, value) VALUES ('dbid', 'lib-42')");
  struct TCase {
    int Answer;  // Yes, No, Cancel
    bool Saved;
    const char* StoredID;
  };
  // Yes fetches lib-42 from the library and saves, No saves the ID empty, Cancel saves nothing and
  // leaves old-id.
  for (const TCase& c : {TCase{0, true, "lib-42"}, TCase{1, true, ""}, TCase{2, false, "old-id"}}) {
    SCOPED_TRACE(c.Answer);
    // Dialogs[0] must be the question of this pass, not of the one before.
    Dialogs.clear();
    Answers = {{"Database ID has not yet been retrieved", c.Answer}};
    // A new connection for each pass, so nothing saved by the previous answer remains. Its old-id
    // differs from both saved results and so shows a pass that stored nothing.
    TRef<TDBConnectionLite> db = Lite(Library.File());
    db->SetDatabaseID("old-id");
    auto form = Open(db);
    form->edDatabaseID->clear();
    form->edCustomCaption->setText("changed");
    Ok(form.get());
    ASSERT_FALSE(Dialogs.empty());
    EXPECT_EQ(Dialogs[0].Caption, "Confirmation");
    EXPECT_EQ(Dialogs[0].Buttons, (std::vector<std::string>{"Yes", "No", "Cancel"}));
    EXPECT_EQ(form->result() == QDialog::Accepted, c.Saved);
    EXPECT_EQ(db->GetDatabaseID(), c.StoredID);
    // The caption goes the way of the whole form: a Cancel at the ID question must not leave some
    // properties saved.
    EXPECT_EQ(db->GetCustomCaption(), c.Saved ? "changed" : "");
    if (c.Answer == 0) {
      EXPECT_EQ(form->edDatabaseID->text(), "lib-42");
    }
    // A saved empty ID does not switch the comparison off: connecting still checks it against the
    // library's lib-42 and throws.
    if (c.Answer == 1) {
      try {
        db->SetActiveSync();
        // Notes a failure but throws nothing, so the catch block is not entered by it.
        ADD_FAILURE() << "connected with the empty ID";
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Database ID does not match. Expected: . Found: lib-42");
      }
    }
  }
}

TEST_F(DBConfigForms, AStationThatIsNoNumberShowsTheConversionErrorAndSavesNothing) {
  TRef<TDBConnectionLite> db = Lite(Library.File());
  auto form = Open(db);
  // The empty ID brings up its question first, answered with Yes by default. That is why two
  // dialogs are expected and the conversion error is the second.
  form->edDatabaseID->clear();
  form->edStation->setText("north");
  Ok(form.get());
  ASSERT_EQ(Dialogs.size(), 2u);
  EXPECT_EQ(Dialogs[1].Type, gui::TMsgDlgType::Error);
  EXPECT_EQ(Dialogs[1].Text, "'north' is not a valid integer value");
  EXPECT_NE(form->result(), QDialog::Accepted);
  // The connection keeps the station it had before the form was opened.
  EXPECT_EQ(db->GetStation(), "1");
  EXPECT_EQ(form->edStation->text(), "north") << "the form keeps its edits";
}

TEST_F(DBConfigForms, RetrieveListsTheStoragesAndFallsBackToTheOverridesWhenTheServerIsDown) {
  TRef<TDBConnectionLite> db = Lite(Library.File());
  // Storage 9 has a redirect but does not exist in the library, which tells the two lists apart: a
  // fetched list leaves it out, the fallback shows it.
  db->SetOverrideLocations(Lines({"1=/mnt/music/", "9=/mnt/old/"}));
  auto form = Open(db);
  form->btnRetrieveStorages->click();
  EXPECT_TRUE(Dialogs.empty());
  // After the fetch the row carries the storage's name, Music, and the redirect that is stored
  // under its number 1.
  EXPECT_EQ(Rows(form->lvStorages), (std::vector<std::pair<std::string, std::string>>{{"Music", "/mnt/music/"}}));
  EXPECT_EQ(form->lvStorages->headerItem()->text(0), "Storage");
  EXPECT_EQ(form->lvStorages->headerItem()->text(1), "Redirect to");
  form->pcMain->setCurrentWidget(form->tsStorage);
  Screenshot(form.get(), "db_config_storage_redirection.png");

  test::TMusicDBOnServer server("cfg_down");
  REQUIRE_PG(server);
  TRef<TNotingPG> down = PG(server, test::TPostgresServer::Password());
  // Replaces the address that PG() set with a port where no server is expected, so the fetch fails
  // on connecting.
  down->SetHost("127.0.0.1:1");
  down->SetOverrideLocations(Lines({"1=/mnt/music/", "9=/mnt/old/"}));
  auto downForm = Open(down);
  downForm->btnRetrieveStorages->click();
  // The successful fetch above showed no message, so this one belongs to the failed fetch.
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Type, gui::TMsgDlgType::Error);
  EXPECT_NE(Dialogs[0].Text.find("127.0.0.1"), std::string::npos) << Dialogs[0].Text;
  // The fallback lists both redirects under their numbers, since no names could be fetched.
  EXPECT_EQ(Rows(downForm->lvStorages),
            (std::vector<std::pair<std::string, std::string>>{{"1", "/mnt/music/"}, {"9", "/mnt/old/"}}));
}

TEST_F(DBConfigForms, EditStorageRemovesAClearedRedirectAndStoresTheBackupUnderItsNumber) {
  TRef<TDBConnectionLite> db = Lite(Library.File());
  db->SetOverrideLocations(Lines({"1=/mnt/music/", "9=/mnt/old/"}));
  auto form = Open(db);
  std::vector<gui::TFileDialogRequest> asked;
  // Notes what the chooser was asked and accepts the same folder whatever the request.
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
    asked.push_back(iRequest);
    gui::TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = {"/srv/backups/old/"};
    return answer;
  });
  // Runs inside EditStorage, in place of the person: it checks the dialog, changes it and accepts
  // it.
  gui::SetModalDialogHook([&](QDialog* iDialog) {
    auto* edit = dynamic_cast<TDBDBStorageOverrideEditForm*>(iDialog);
    if (!edit) return int(QDialog::Rejected);
    EXPECT_EQ(edit->windowTitle(), "Edit Storage");
    EXPECT_EQ(edit->GetOverrideLocation(), "/mnt/old/");
    EXPECT_TRUE(edit->edName->isReadOnly());
    // The chooser starts from the redirect that is in the field at this moment, so the button is
    // pressed before the field is cleared.
    edit->btnBrowseBackup->click();
    edit->edOverride->clear();
    return int(QDialog::Accepted);
  });
  // The argument is a row and not a storage number: row 1 is the second line, storage 9.
  form->EditStorage(1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].Folder);
  EXPECT_EQ(asked[0].Title, "Backup location");
  EXPECT_EQ(asked[0].Directory, "/mnt/old/") << "no backup yet: the redirect";
  // The cleared redirect takes its whole line with it; no "9=" remains.
  EXPECT_EQ(Text(form->OverrideLocations()), "1=/mnt/music/\n");
  // Kept under the storage's number 9, not under its row 1.
  EXPECT_EQ(Text(form->BackupLocations()), "9=/srv/backups/old/\n");
  // Without a fetch the list is made of redirects, so storage 9 leaves it although it now has a
  // backup location.
  EXPECT_EQ(Rows(form->lvStorages), (std::vector<std::pair<std::string, std::string>>{{"1", "/mnt/music/"}}));
  // With an ID in the field, OK saves without the question about fetching one.
  form->edDatabaseID->setText("x");
  Ok(form.get());
  EXPECT_EQ(Text(db->GetOverrideLocations()), "1=/mnt/music/\n");
  EXPECT_EQ(Text(db->GetBackupLocations()), "9=/srv/backups/old/\n");
}

TEST_F(DBConfigForms, EditStorageShowsTheFetchedStorageAndStartsItsChoosersInTheRightFolder) {
  // Built by hand in place of a fetched storage, so this dialog is tested without a connection.
  TRef<IPersistentObject> storage = MakeRef<TPersistentObject>();
  storage->SetString("_id", "2")->SetString("Name", "Jingles")->SetString("Description", "Station sounds");
  storage->SetString("DefaultLocation", "/srv/jingles/")->SetString("ImportFolder", "%y");
  std::unique_ptr<TDBDBStorageOverrideEditForm> form(
      gui::MakeForm<TDBDBStorageOverrideEditForm>(nullptr, storage, Host.Data()));
  EXPECT_EQ(form->edName->text(), "Jingles");
  EXPECT_EQ(form->edDescription->text(), "Station sounds");
  EXPECT_EQ(form->edDefaultLocation->text(), "/srv/jingles/");
  EXPECT_EQ(form->edImportFolder->text(), "%y");
  std::vector<std::pair<std::string, std::string>> asked;
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
    asked.emplace_back(iRequest.Title, iRequest.Directory);
    // An answer with nothing set counts as a cancelled chooser, so the four clicks below leave the
    // fields alone.
    return gui::TFileDialogAnswer{};
  });
  // A chooser starts in its own field's folder if there is one. With both fields empty the two
  // start in the default location, /srv/jingles/; after /mnt/j/ and /b/ are set, they start there.
  form->btnBrowseOverride->click();
  form->btnBrowseBackup->click();
  form->SetOverrideLocation("/mnt/j/");
  form->btnBrowseOverride->click();
  form->SetBackupLocation("/b/");
  form->btnBrowseBackup->click();
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"Local folder", "/srv/jingles/"},
                                                                     {"Backup location", "/srv/jingles/"},
                                                                     {"Local folder", "/mnt/j/"},
                                                                     {"Backup location", "/b/"}}));
  EXPECT_EQ(form->GetOverrideLocation(), "/mnt/j/") << "a cancelled chooser changes nothing";
}

TEST_F(DBConfigForms, SelectItemTakesOkOnlyWithASelectedLineAndADoubleClickAnswersIt) {
  std::unique_ptr<TSelectSingleItemForm> form(gui::MakeForm<TSelectSingleItemForm>(nullptr, Host.Data()));
  form->SetItems(Lines({"1=Default", "2=North"}));
  // Filling the list selects nothing: the index is -1 and there is nothing for OK to answer.
  EXPECT_EQ(form->GetItemIndex(), -1);
  EXPECT_FALSE(form->btnOk->isEnabled());
  form->SetItemIndex(1);
  EXPECT_EQ(form->GetItemIndex(), 1);
  EXPECT_TRUE(form->btnOk->isEnabled());
  // OK must follow the selection both ways, so taking the selection away switches it off again.
  form->lbItems->clearSelection();
  EXPECT_FALSE(form->btnOk->isEnabled());
  form->show();
  // The list must be laid out before the rectangle of its first row is a place that can be
  // clicked.
  QApplication::processEvents();
  const QRect row = form->lbItems->visualItemRect(form->lbItems->item(0));
  // Mouse events of an item view go to its viewport. The selection was cleared above, so the final
  // index 0 comes from the mouse.
  QTest::mouseClick(form->lbItems->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseDClick(form->lbItems->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(form->GetItemIndex(), 0);
}

TEST_F(DBConfigForms, TestLoginSaysOkOrShowsTheErrorWithoutThePassword) {
  test::TMusicDBOnServer server("cfg_login");
  REQUIRE_PG(server);
  // Distinctive enough that finding it in the error text could not be chance.
  const std::string wrong = "Wr0ng-Pass!word";
  TRef<TNotingPG> db = PG(server, test::TPostgresServer::Password());
  auto form = Open(db);
  form->btnTestLogin->click();
  ASSERT_EQ(DialogTexts(), std::vector<std::string>{"Login OK."});
  Dialogs.clear();
  // Changed in the form alone: the login test takes the edits, and the connection keeps the
  // password that works.
  form->edPassword->setText(QString::fromStdString(wrong));
  form->btnTestLogin->click();
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Type, gui::TMsgDlgType::Error);
  EXPECT_NE(Dialogs[0].Text.find("password authentication failed"), std::string::npos) << Dialogs[0].Text;
  EXPECT_EQ(Dialogs[0].Text.find(wrong), std::string::npos);
  EXPECT_EQ(db->GetPassword(), test::TPostgresServer::Password()) << "a failed test saves nothing";
}

TEST_F(DBConfigForms, ASlowRequestKeepsTheGuiThreadRunningIgnoresASecondPressAndDropsALateResult) {
  TRef<TDBConnectionLite> db = Lite(Library.File());
  auto form = Open(db);
  form->show();
  // Long against the 200 ms after which the timers below strike, so they do so in the middle of
  // the request.
  form->Delay = std::chrono::milliseconds(2000);
  int ticks = 0;
  QTimer timer;
  // The ticks come through the GUI thread's event loop, so they count how long it kept running. At
  // one per 10 ms, the 2000 ms allow about 200; asking for 50 leaves room for a slow machine.
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  bool busyMeanwhile = false;
  // Has to be set up before the click, because the click does not return until its request is
  // over. Both presses then fall into the running request.
  QTimer::singleShot(200, form.get(), [&] {
    busyMeanwhile = form->Busy();
    form->btnTestLogin->click();
    form->btnRetrieveStorages->click();
  });
  form->btnTestLogin->click();
  // Also proves that the timer fired during the request, without which the count of back ends
  // below would say nothing about a second press.
  EXPECT_TRUE(busyMeanwhile);
  EXPECT_GE(ticks, 50) << "the GUI thread stood still";
  EXPECT_EQ(form->Made->load(), 1) << "the second press was ignored";
  EXPECT_EQ(DialogTexts(), std::vector<std::string>{"Login OK."});

  Dialogs.clear();
  // Closes the form 200 ms into the second request, while its maker still sleeps. The "Login OK."
  // of that request must not appear.
  QTimer::singleShot(200, form.get(), [&] { static_cast<QDialog*>(form.get())->reject(); });
  form->btnTestLogin->click();
  EXPECT_TRUE(Dialogs.empty()) << "the answer came after the form was closed";
  // Closing must also end the busy state, although the request was not answered.
  EXPECT_FALSE(form->Busy());
}

// Makes a picture for a person. The one thing checked is that the PNG can be saved, so the
// connection is not opened and its password can be invented.
TEST_F(DBConfigForms, TheSettingsPageAsAPersonSeesIt) {
  test::TMusicDBOnServer server("cfg_shot");
  REQUIRE_PG(server);
  TRef<TNotingPG> db = PG(server, "x");
  db->SetDatabaseID("6f1c2a9e-0b7d-4c55-9e21-3a8d4f0b7c11");
  db->SetOptions({dboManagementLogin, dboDBServerLogin, dboDatabaseButtonInPlayoutWindow});
  auto form = Open(db);
  form->pcMain->setCurrentWidget(form->tsSettings);
  form->resize(560, 640);
  Screenshot(form.get(), "db_config_settings.png");
}

}  // namespace
}  // namespace tarvok
