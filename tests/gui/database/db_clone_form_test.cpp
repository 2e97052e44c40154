// "Clone Database" over a local library file: the controls that follow each other, the missing file
// name, the open database's own file refused, and a clone into a new file with its success message,
// limited history and new database ID.
#include "gui/database/db_clone_form.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <memory>

#include "database_gui_fixture.h"
#include "gui/base/instance_form.h"
#include "musicdb/lite_db_connection.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

// A connected library file is the source, and the clone runs on a worker after OK. RunOK therefore
// waits for the form, and TearDown waits for the worker, before anything they use goes away.
class DBCloneForm : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    Lite = MakeRef<TDBConnectionLite>(Host.Data());
    Lite->SetFilename(Library.File());
    Lite->SetActiveSync();
    // Set after the base SetUp, so this hook is the one in force. It notes the requests in order:
    // the question is at index 0, the outcome at index 1.
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Dialogs.push_back(iRequest);
      return 0;  // Yes to the question, OK to the rest
    });
    Form.reset(gui::MakeForm<gui::TDBAdminDumpForm>(nullptr, TRef<IInstanceData>(Host.Data()),
                                                   TRef<IDBConnection>(static_cast<IDBConnection*>(Lite.Get()))));
    Form->show();
  }
  void TearDown() override {
    // The order matters: the form goes first, then the connection's worker is waited for, and the
    // connection is closed when nothing works on it any more.
    Form.reset();
    const TRef<IDBConnection> lite(static_cast<IDBConnection*>(Lite.Get()));
    EXPECT_TRUE(WaitUntil([&lite] { return !gui::TDBRequestQueue::WorkerRunning(lite); }));
    Lite->SetActive(false);
    DatabaseGuiTest::TearDown();
  }
  std::string Sqlite(const std::string& iFile, const std::string& iSQL) {
    // A separate sqlite3 process reads what is really in the file, past the open connection. Its
    // output ends in a newline, hence the "1\n" in the tests.
    test::TProgramResult r = test::RunProgram({"sqlite3", iFile, iSQL});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  void RunOK() {
    Form->OkClick();
    // A failed ASSERT leaves this helper but not the test that called it, so the test's own checks
    // still run.
    ASSERT_TRUE(WaitUntil([this] { return !Form->Busy(); }));
  }

  TRef<TDBConnectionLite> Lite;
  std::unique_ptr<gui::TDBAdminDumpForm> Form;
};

TEST_F(DBCloneForm, ControlsFollowEachOtherAndTheScreenshotIsTaken) {
  EXPECT_EQ(Form->windowTitle().toStdString(), "Clone Database");
  EXPECT_TRUE(Form->rbLite->isChecked());
  EXPECT_TRUE(Form->cbPlaylists->isChecked() && Form->cbHistory->isChecked() && Form->cbIcons->isChecked());
  EXPECT_FALSE(Form->cbChangeID->isChecked() || Form->cbPlaylistsLimit->isChecked() || Form->cbHistoryLimit->isChecked());
  EXPECT_EQ(Form->edNewID->text().size(), 32);
  EXPECT_EQ(Form->edPassword->echoMode(), QLineEdit::Password);
  // The other target is chosen first, so that the typed letter has something to switch back.
  Form->rbPG->setChecked(true);
  QTest::keyClicks(Form->edFilename, "x");
  EXPECT_TRUE(Form->rbLite->isChecked());
  QTest::keyClicks(Form->edNewID, "0");
  EXPECT_TRUE(Form->cbChangeID->isChecked());
  // Setting the date is enough to tick its limit. The playlist limit stays off, and so its option
  // stays empty.
  Form->dtpHistory->setDate(QDate(2026, 11, 16));
  EXPECT_TRUE(Form->cbHistoryLimit->isChecked());
  EXPECT_FALSE(Form->cbPlaylistsLimit->isChecked());
  EXPECT_EQ(Form->Options().HistorySince, "2026-11-16");
  EXPECT_TRUE(Form->Options().PlaylistsSince.empty());
  EXPECT_TRUE(test::SaveScreenshot(Form.get(), "db_clone_database.png"));
}

TEST_F(DBCloneForm, BadTargetsAreSaidAndTheDialogStaysOpen) {
  // With no file name, the question still comes first and the refusal second. Both are there when
  // OkClick returns, so nothing is waited for.
  Form->OkClick();
  ASSERT_EQ(Dialogs.size(), 2u);
  EXPECT_EQ(Dialogs[0].Text, "This will override all data in the target database. Do you really want to continue?");
  // The hook's answer 0 is Yes, so a default of 1 means that Enter alone does not confirm the
  // overwriting.
  EXPECT_EQ(Dialogs[0].DefaultButton, 1);
  EXPECT_EQ(Dialogs[1].Text, "Please select an output file first.");
  EXPECT_TRUE(Form->isVisible());

  // The open database's own file: refused, the library untouched.
  Dialogs.clear();
  Form->edFilename->setText(QString::fromStdString(Library.File()));
  RunOK();
  ASSERT_EQ(Dialogs.size(), 2u);
  EXPECT_NE(Dialogs[1].Text.find("is the open database itself"), std::string::npos) << Dialogs[1].Text;
  EXPECT_EQ(Sqlite(Library.File(), "SELECT COUNT(*) FROM stations"), "1\n");
  EXPECT_TRUE(Form->isVisible());
  EXPECT_EQ(Form->result(), 0);
}

TEST_F(DBCloneForm, ACloneIntoANewFileReportsItsRowsAndTakesTheNewID) {
  // The two plays lie on either side of the limit of 16 November: the one of the 1st is left out,
  // the one of the 20th is copied.
  Peer("INSERT INTO config VALUES ('dbid', 'SOURCEID');"
       "INSERT INTO items (idx, title) VALUES (1, 'One');"
       "INSERT INTO playlistlog (starttime, station, item) VALUES ('2026-11-01 08:00:00', 1, 1), ('2026-11-20 08:00:00', 1, 1)");
  const std::string target = Library.Folder() + "/copy.qzdb";
  Form->edFilename->setText(QString::fromStdString(target));
  Form->dtpHistory->setDate(QDate(2026, 11, 16));
  Form->cbChangeID->setChecked(true);
  // Read before the run, to be compared with the target's dbid; the source must keep SOURCEID.
  const std::string id = Form->edNewID->text().toStdString();
  RunOK();
  // config (dbid, schemaversion), one station, one storage, one item, one play: 6 rows.
  ASSERT_EQ(Dialogs.size(), 2u);
  EXPECT_EQ(Dialogs[1].Text, "Dump successful, 6 rows exported");
  EXPECT_EQ(Form->RowsCopied(), 6);
  EXPECT_EQ(Form->result(), int(QDialog::Accepted));
  EXPECT_EQ(Sqlite(target, "SELECT value FROM config WHERE name='dbid'"), id + "\n");
  EXPECT_EQ(Sqlite(target, "SELECT COUNT(*) FROM playlistlog"), "1\n");
  EXPECT_EQ(Sqlite(Library.File(), "SELECT value FROM config WHERE name='dbid'"), "SOURCEID\n");
}

}  // namespace
}  // namespace tarvok
