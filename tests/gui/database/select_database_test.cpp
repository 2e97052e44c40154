// The start-up choice of the database and the "Database Login" dialog, on library files and the test
// PostgreSQL server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/base/playout_window_hooks.h"
#include "gui/database/database_gui_fixture.h"
#include "gui/database/db_config_dialogs.h"
#include "gui/database/select_database.h"
#include "musicdb/lite_db_connection.h"
#include "musicdb/server_db_connection.h"
#include "support/music_db_fixture.h"
#include "support/pg_server.h"

namespace tarvok {
namespace {

using gui::TDBLoginForm;

// Added keeps the databases of a case in the order of the host's list, so a position in the login
// dialog is also an index into Added.
class SelectDatabase : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    // Only the databases a case adds.
    Host.Instance->GetDatabases()->Clear();
  }
  void TearDown() override {
    // The hook set by AnswerLogins captures this fixture, so it is removed before anything else
    // goes. The databases are then switched off while the host still exists.
    gui::SetModalDialogHook(nullptr);
    for (const TRef<IDatabase>& db : Added) db->SetActive(false);
    DatabaseGuiTest::TearDown();
  }

  TRef<IDatabase> AddLite(const std::string& iFile, const std::string& iCaption, TDBOptions iOptions = {}) {
    TRef<TDBConnectionLite> db = MakeRef<TDBConnectionLite>(Host.Data());
    db->SetFilename(iFile);
    db->SetCustomCaption(iCaption);
    db->SetOptions(iOptions);
    return Add(TRef<IDatabase>(static_cast<IDatabase*>(db.Get())));
  }
  // The default login is deliberately not the server's real one, so a connection can succeed only
  // with what a test types into the dialog.
  TRef<IDatabase> AddPG(const test::TMusicDBOnServer& iDB, const std::string& iCaption, TDBOptions iOptions,
                        const std::string& iUser = "stored", const std::string& iPassword = "stored-pw") {
    TRef<TDBConnectionProPG> db = MakeRef<TDBConnectionProPG>(Host.Data());
    db->SetHost("127.0.0.1:" + std::to_string(test::TPostgresServer::Shared().Port()));
    db->SetDatabase(iDB.Name());
    db->SetUser(iUser);
    db->SetPassword(iPassword);
    db->SetCustomCaption(iCaption);
    db->SetOptions(iOptions);
    return Add(TRef<IDatabase>(static_cast<IDatabase*>(db.Get())));
  }
  // Both lists get the same object. Adding to one alone would break the match between dialog rows
  // and Added.
  TRef<IDatabase> Add(const TRef<IDatabase>& iDatabase) {
    Host.Instance->GetDatabases()->Add(TRef<IInterface>(iDatabase.Get()));
    Added.push_back(iDatabase);
    return iDatabase;
  }
  // Answers each "Database Login" with the next step (true: OK, false: Cancel) after letting the step
  // fill the dialog; counts how often it was shown.
  void AnswerLogins(std::vector<std::function<bool(TDBLoginForm&)>> iSteps) {
    // Once the steps are used up, further dialogs are cancelled, so a selection that keeps asking
    // comes to an end while Logins still shows the extra round.
    Logins = 0;
    gui::SetModalDialogHook([this, steps = std::move(iSteps)](QDialog* iDialog) {
      auto* form = dynamic_cast<TDBLoginForm*>(iDialog);
      if (!form) return int(QDialog::Rejected);
      // Counted before the check, so a dialog beyond the last step is included in the number.
      const size_t step = static_cast<size_t>(Logins++);
      if (step >= steps.size()) return int(QDialog::Rejected);
      return steps[step](*form) ? int(QDialog::Accepted) : int(QDialog::Rejected);
    });
  }
  static std::function<bool(TDBLoginForm&)> Login(int iIndex, const std::string& iUser, const std::string& iPassword) {
    // Captures by value, because the step runs later, when the arguments of Login are gone.
    return [=](TDBLoginForm& iForm) {
      iForm.SetSelectedIndex(iIndex);
      iForm.edUser->setText(QString::fromStdString(iUser));
      iForm.edPassword->setText(QString::fromStdString(iPassword));
      return true;
    };
  }
  bool Select(int iOption, TRef<IDBConnection>& oConnection) {
    return gui::SelectAndConnectDatabase<IDBConnection>(Host.Data(), iOption, oConnection);
  }
  std::vector<std::string> DialogTexts() const {
    std::vector<std::string> texts;
    for (const auto& dialog : Dialogs) texts.push_back(dialog.Text);
    return texts;
  }

  std::vector<TRef<IDatabase>> Added;
  int Logins = 0;
};

TEST_F(SelectDatabase, TheDialogIsShownWhenTheOptionOrTheNumberOfDatabasesAsksForIt) {
  // A second library file, so that two databases can be offered without sharing one file.
  test::TMusicDBFile second;
  struct TCase {
    const char* Name;
    std::vector<TDBOptions> Databases;  // one library each
    // The option asked for. The dialog is due if there is more than one database or the single one
    // has this option; other options do not count.
    int Option;
    bool Cancel;
    int Logins;
    bool Result;
    const char* Dialog;
  };
  // In the case with 8, the single database has an option set, but not one that this index can
  // match, so it is connected without a dialog.
  const TCase cases[] = {
      {"none", {}, dboManagementLogin, false, 0, false, "No database connections found."},
      {"one without the option", {{}}, dboManagementLogin, false, 0, true, ""},
      {"one with another option", {{dboDBServerLogin}}, dboManagementLogin, false, 0, true, ""},
      {"an index past the options", {{dboManagementLogin}}, 8, false, 0, true, ""},
      {"one with the option", {{dboManagementLogin}}, dboManagementLogin, false, 1, true, ""},
      {"two without it", {{}, {}}, dboManagementLogin, false, 1, true, ""},
      {"cancelled", {{}, {}}, dboManagementLogin, true, 1, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from nothing: the connections of the case before are closed and its
    // messages dropped, or they would count here too.
    Host.Instance->GetDatabases()->Clear();
    for (const TRef<IDatabase>& db : Added) db->SetActive(false);
    Added.clear();
    Dialogs.clear();
    for (size_t i = 0; i < c.Databases.size(); ++i)
      AddLite(i == 0 ? Library.File() : second.File(), "Library " + std::to_string(i + 1), c.Databases[i]);
    // Picks the last row, not the one selected at first, so that with two databases the result
    // shows whether the choice was followed.
    AnswerLogins({[&](TDBLoginForm& iForm) {
      iForm.SetSelectedIndex(static_cast<int>(c.Databases.size()) - 1);
      return !c.Cancel;
    }});
    TRef<IDBConnection> chosen;
    EXPECT_EQ(Select(c.Option, chosen), c.Result);
    EXPECT_EQ(Logins, c.Logins);
    EXPECT_EQ(DialogTexts(), std::string(c.Dialog).empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{c.Dialog});
    if (c.Result) {
      ASSERT_TRUE(chosen);
      // Both sides are compared as IDatabase, because pointers to different interfaces of one
      // object need not be equal.
      EXPECT_EQ(TRef<IDatabase>(chosen.Get()).Get(), Added.back().Get()) << "the last one was chosen";
      EXPECT_EQ(chosen->GetState(), dsConnected);
    } else {
      EXPECT_FALSE(chosen);
    }
  }
}

// With a single database and no login option there is no dialog to return to, so the error is
// shown once and the selection gives up.
TEST_F(SelectDatabase, AFailedConnectIsShownAndTheSingleDatabaseAnswersFalse) {
  AddLite(Library.Folder() + "/missing.qzdb", "Gone");
  TRef<IDBConnection> chosen;
  EXPECT_FALSE(Select(dboManagementLogin, chosen));
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text, "Connection to database failed: File not found.");
}

TEST_F(SelectDatabase, AWrongServerPasswordIsShownAndTheDialogComesAgain) {
  test::TMusicDBOnServer server("select_login");
  // A missing server makes the test fail rather than be skipped, so a broken setup is noticed.
  if (!server.Ready()) FAIL() << server.Error();
  TRef<IDatabase> pg = AddPG(server, "Studio server", {dboManagementLogin});
  const std::string wrong = "N0t-the-Passw0rd";
  // The first step logs in with the wrong password and the second with the right one; two shown
  // dialogs and one error prove that the failure led back to the dialog.
  AnswerLogins({Login(0, test::TPostgresServer::User(), wrong),
                Login(0, test::TPostgresServer::User(), test::TPostgresServer::Password())});
  TRef<IDBConnection> chosen;
  EXPECT_TRUE(Select(dboManagementLogin, chosen));
  EXPECT_EQ(Logins, 2);
  ASSERT_EQ(Dialogs.size(), 1u);
  // Searching backwards from position 0 finds the text only at the very start, so this checks a
  // prefix; what the server adds after it may vary.
  EXPECT_EQ(Dialogs[0].Text.rfind("Connection to database failed: ", 0), 0u) << Dialogs[0].Text;
  // The message is shown on screen, so the typed password must not appear in it.
  EXPECT_EQ(Dialogs[0].Text.find(wrong), std::string::npos);
  EXPECT_EQ(chosen.Get(), Supports<IDBConnection>(pg).Get());
  EXPECT_EQ(chosen->GetState(), dsConnected);
  EXPECT_EQ(chosen->GetPassword(), "stored-pw") << "the login of the dialog is not stored";
}

TEST_F(SelectDatabase, TheLoginDialogFillsEnablesOrEmptiesTheLoginByTheDatabase) {
  test::TMusicDBOnServer server("select_dialog");
  if (!server.Ready()) FAIL() << server.Error();
  // The three databases cover the three behaviours: the stored login is filled in, the login is
  // left for the user to type because of the option, or it is disabled for a file.
  TRef<IDatabase> plain = AddPG(server, "Studio server", {}, "dj1", "pw1");
  TRef<IDatabase> own = AddPG(server, "Office server", {dboManagementLogin}, "dj2", "pw2");
  TRef<IDatabase> file = AddLite(Library.File(), "Local library");
  std::unique_ptr<TDBLoginForm> form(gui::MakeForm<TDBLoginForm>(nullptr, Added, Host.Data()));
  EXPECT_EQ(form->windowTitle(), "J&T BRENLO Database Login");
  ASSERT_EQ(form->lbDatabases->count(), 3);
  EXPECT_EQ(form->lbDatabases->item(2)->text(), "Local library");
  struct TCase {
    int Index;
    bool Enabled;
    const char* User;
    const char* Password;
  };
  // The first is selected at once.
  EXPECT_EQ(form->GetSelectedIndex(), 0);
  // Returns to the first row at the end, to prove that the stored login comes back after the
  // fields were emptied and disabled.
  for (const TCase& c : {TCase{0, true, "dj1", "pw1"}, TCase{1, true, "", ""}, TCase{2, false, "", ""},
                         TCase{0, true, "dj1", "pw1"}}) {
    SCOPED_TRACE(c.Index);
    form->lbDatabases->setCurrentRow(c.Index);
    EXPECT_EQ(form->edUser->isEnabled(), c.Enabled);
    EXPECT_EQ(form->edPassword->isEnabled(), c.Enabled);
    // For the file the contents of the disabled fields are not compared.
    if (c.Enabled) {
      EXPECT_EQ(form->GetUser(), c.User);
      EXPECT_EQ(form->GetPassword(), c.Password);
    }
  }
  EXPECT_EQ(form->edPassword->echoMode(), QLineEdit::Password);

  // Two databases, as a person sees the dialog.
  std::unique_ptr<TDBLoginForm> two(gui::MakeForm<TDBLoginForm>(nullptr, std::vector<TRef<IDatabase>>{plain, file},
                                                                Host.Data()));
  two->show();
  // Lets pending layout and paint events run, so that the picture shows the finished dialog.
  QApplication::processEvents();
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(two->grab().save(QString::fromStdString((folder / "db_login.png").string()), "PNG"));

  // A double-click answers OK.
  QListWidgetItem* item = two->lbDatabases->item(1);
  const QRect rect = two->lbDatabases->visualItemRect(item);
  // The click selects the second row, and the double-click accepts; index 1 then shows that the
  // clicked row is chosen, not the one selected at the start.
  QTest::mouseClick(two->lbDatabases->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(two->lbDatabases->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_EQ(two->result(), QDialog::Accepted);
  EXPECT_EQ(two->GetSelectedIndex(), 1);
}

}  // namespace
}  // namespace tarvok
