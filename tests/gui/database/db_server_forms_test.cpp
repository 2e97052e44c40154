// The database server window over a library met by curl: enabling and its locked settings, the
// fields, the log tab's limit, accounts through their dialog with the saved file read back, closing,
// bad settings and a failing start.
#include "gui/database/db_server_forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "dbserver/db_server_user.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_fixture.h"
#include "gui/config/list_config_page.h"
#include "gui/database/database_gui_fixture.h"
#include "support/http_server_peers.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TDBServerMainForm;
using gui::TDBServerUserConfigForm;

// The section is built from the database ID that SetUp() gives the connection, "lib1". Settings
// written under another name would not reach the window.
constexpr const char* kSection = "Database TarvokDB:lib1";

// Runs the real server inside the window and talks to it with curl as a separate client.
// Settings() has to come before Open(), as the window reads them while being made; AddAccount()
// has to come after it, as it needs the window's slot.
class DBServerWindow : public test::DatabaseGuiTest {
 protected:
  void SetUp() override {
    DatabaseGuiTest::SetUp();
    IFactory& factory = *Host.Instance->GetFactory();
    // The window and its account dialog find their classes through the factory, so these are
    // registered before the first window is made.
    factory.RegisterClass(IDBServerUser::IID, CreateAdapter<TDBServerUser>(), 0);
    factory.RegisterClass(IDBServerSlot::IID, CreateAdapter<TDBServerSlot>(), 0);
    gui::RegisterDBServerGuiClasses(factory);
    DB->SetDatabaseID("lib1");
    // Appears in the window's title.
    DB->SetCustomCaption("Studio Library");
    // A port free at this moment, so that a refused connection means that our server is not
    // listening.
    Port = test::FreePort();
    gui::SetMessageDialogHook([this](const gui::TMessageDialogRequest& iRequest) {
      Dialogs.push_back(iRequest);
      // A negative Answer presses whatever the dialog offers as its default, which lets a test see
      // what a careless Enter would do.
      return Answer < 0 ? iRequest.DefaultButton : Answer;
    });
    SetSystemLogHook([this](TLogCategory iCategory, const std::string& iText) {
      // Log lines may come from the server's threads, so the list is guarded. Only warnings are
      // kept.
      std::lock_guard lock(fLogLock);
      if (iCategory == lcWarning) Warnings.push_back(iText);
    });
  }
  void TearDown() override {
    // The form is destroyed before the hooks are removed, so whatever it logs or asks while
    // shutting down still meets them.
    Form.reset();
    SetSystemLogHook(nullptr);
    gui::SetFileDialogProvider(nullptr);
    DatabaseGuiTest::TearDown();
  }

  void Settings(const std::string& iKey, const std::string& iValue) {
    Host.Config().WriteString(gui::kDBServerConfigCategory, kSection, iKey, iValue);
  }
  void Open() {
    Form.reset(gui::MakeForm<TDBServerMainForm>(nullptr, Host.Data(), Connection()));
    Form->show();
  }
  // Adds the account straight to the slot's list, past the dialog. A server that is already
  // running accepts it without a restart.
  TRef<IDBServerUser> AddAccount(const std::string& iLogin, const std::string& iPassword, TDBUserLevel iLevel) {
    TRef<TDBServerUser> user = MakeRef<TDBServerUser>(Host.Data());
    user->SetLogin(iLogin);
    user->SetPassword(iPassword);
    user->SetUserLevel(iLevel);
    Form->Slot()->GetUsers()->Add(TRef<IInterface>(static_cast<IDBServerUser*>(user.Get())));
    return TRef<IDBServerUser>(user.Get());
  }
  // curl's exit code (7: refused) and the reply's status.
  static test::TCurlResult Get(int iPort, const std::string& iLogin, const std::string& iPath = "/db/ping") {
    // iLogin is "name:password", as curl's -u takes it.
    return test::Curl({"-u", iLogin, test::LocalURL(iPort, iPath)});
  }
  // Runs iStep on the next account dialog, then presses its OK.
  void OnNextDialog(std::function<void(TDBServerUserConfigForm&)> iStep) {
    // A modal dialog blocks the test inside its own event loop, but timers still fire there. So
    // this is called before the dialog is opened, and looks every 20 ms whether it is up yet.
    auto* timer = new QTimer(Form.get());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step = std::move(iStep)] {
      auto* dialog = qobject_cast<TDBServerUserConfigForm*>(QApplication::activeModalWidget());
      if (!dialog) return;
      // Stopped before the step, since a step that runs events itself, such as a screenshot, would
      // let the timer fire into it again.
      timer->stop();
      step(*dialog);
      dialog->findChild<QPushButton*>("btnOk")->click();
      // The timer is in the middle of its own signal here, so it must not be deleted directly.
      timer->deleteLater();
    });
    timer->start(20);
  }
  std::vector<std::string> LogLines() {
    // Lines wait while the log tab is hidden. Flushing first makes the result independent of the
    // tab shown.
    Form->FlushLog();
    std::vector<std::string> lines;
    for (QTextBlock b = Form->mmLog->document()->begin(); b.isValid(); b = b.next())
      lines.push_back(b.text().toStdString());
    return lines;
  }
  bool LogHas(const std::string& iText) {
    for (const std::string& line : LogLines())
      if (line.find(iText) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> TakeWarnings() {
    std::lock_guard lock(fLogLock);
    // Hands over the list and leaves an empty one, so a second call returns only what came later.
    return std::exchange(Warnings, {});
  }
  std::string SettingsFile() const { return Host.Path("config/dbserver.ini"); }

  std::unique_ptr<TDBServerMainForm> Form;
  int Port = 0;
  int Answer = -1;  // below 0: the dialog's default button
  // Guarded by fLogLock; tests read it through TakeWarnings().
  std::vector<std::string> Warnings;

 private:
  std::mutex fLogLock;
};

// Follows the server through off, on, moved to another port and off again, asking curl at each
// stage whether the port answers.
TEST_F(DBServerWindow, EnablingServesLocksTheSettingsAndAPortChangeRestarts) {
  Settings("Port", std::to_string(Port));
  Open();
  EXPECT_EQ(Form->windowTitle().toStdString(), "BRENLO DB Server - Studio Library");
  // A database served for the first time waits for the operator.
  EXPECT_FALSE(Form->cbEnabled->isChecked());
  // The port is set but nothing listens there, as a stored port alone does not enable the server.
  EXPECT_EQ(Get(Port, "admin:pw").ExitCode, 7);
  AddAccount("admin", "pw", ulAdmin);

  Form->cbEnabled->click();
  // The request follows the click without a wait, so the server has to be listening by the time
  // click() returns.
  EXPECT_EQ(Get(Port, "admin:pw").Status, 200);
  EXPECT_FALSE(Form->gbServerSettings->isEnabled());
  EXPECT_FALSE(Form->gbCertificates->isEnabled());
  EXPECT_TRUE(test::SaveScreenshot(Form.get(), "dbserver_settings.png"));

  const int moved = test::FreePort();
  Form->edPort->setText(QString::number(moved));
  // Setting the text from code does not emit editingFinished, which is what makes the window take
  // the value over.
  emit Form->edPort->editingFinished();
  EXPECT_EQ(Get(moved, "admin:pw").Status, 200);
  // The old port must be given up, not served alongside the new one.
  EXPECT_EQ(Get(Port, "admin:pw").ExitCode, 7);

  Form->cbEnabled->click();
  EXPECT_TRUE(Form->gbServerSettings->isEnabled());
  EXPECT_TRUE(Form->gbCertificates->isEnabled());
  EXPECT_EQ(Get(moved, "admin:pw").ExitCode, 7);
  EXPECT_TRUE(Dialogs.empty());
}

// Changes the fields as a user would and compares the slot's settings. The server stays off
// throughout.
TEST_F(DBServerWindow, TheFieldsWriteTheSlotsSettings) {
  Open();
  struct TCase {
    const char* Text;
    int Port;
  };
  // The cases build on each other: "abc" and "" leave the default 8840, " 9001 " is accepted
  // without its blanks, and "12x" is refused as a whole, so 9001 stays and not 12.
  for (const TCase& c : {TCase{"abc", 8840}, TCase{"", 8840}, TCase{" 9001 ", 9001}, TCase{"12x", 9001}}) {
    SCOPED_TRACE(c.Text);
    Form->edPort->setText(c.Text);
    emit Form->edPort->editingFinished();
    EXPECT_EQ(Form->Slot()->GetPort(), c.Port);
    // A refused text does not stay in the field; the port in force is put back.
    EXPECT_EQ(Form->edPort->text().toInt(), c.Port);
  }
  Form->edSSLPort->setText("9443");
  emit Form->edSSLPort->editingFinished();
  EXPECT_EQ(Form->Slot()->GetSSLPort(), 9443);

  Form->cbServerMode->setCurrentIndex(2);
  // The mode is stored by its key, not by the position in the list.
  EXPECT_EQ(Form->Slot()->GetConfig()->ReadString("ServerMode", ""), TEnum<TDBServerMode>::ToKey(smBoth));

  std::vector<gui::TFileDialogRequest> asked;
  // Answers in place of the system's file dialog and notes what it was asked for. The file itself
  // does not have to exist.
  gui::SetFileDialogProvider([&](const gui::TFileDialogRequest& iRequest) {
    asked.push_back(iRequest);
    return gui::TFileDialogAnswer{true, {"/etc/tarvok/new.pem"}, 1};
  });
  Form->edKeyFile->setText("/etc/tarvok/old.key");
  Form->btnKeyFile->click();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Title, "Select Certificate/Key File");
  // The dialog starts in the folder of the path already in the field, here that of old.key.
  EXPECT_EQ(asked[0].Directory, "/etc/tarvok");
  EXPECT_EQ(asked[0].Filters.size(), 2u);
  EXPECT_EQ(Form->edKeyFile->text().toStdString(), "/etc/tarvok/new.pem");
  EXPECT_EQ(Form->Slot()->GetSSLKeyFile(), "/etc/tarvok/new.pem");
  Form->btnCertificateFile->click();
  EXPECT_EQ(Form->Slot()->GetSSLCertificateFile(), "/etc/tarvok/new.pem");
  // The two buttons pressed wrote their own settings and left the third alone.
  EXPECT_EQ(Form->Slot()->GetSSLRootCertificateFile(), "");
}

TEST_F(DBServerWindow, TheLogTabKeepsTheLastThousandLines) {
  Open();
  for (int i = 0; i <= 1000; ++i)
    Form->Slot()->NotifyWithData(kDBServerSlotLogMessage, TVariantArray{Variant("line " + std::to_string(i))});
  Form->Slot()->NotifyWithData("OTHER", TVariantArray{Variant("not for the log")});
  // The lines wait while the tab is hidden and are written once it shows.
  Form->pcMain->setCurrentWidget(Form->tsLog);
  ASSERT_TRUE(WaitUntil([this] { return Form->mmLog->document()->lastBlock().text() == "line 1000"; }));
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.front(), "line 1");
  EXPECT_EQ(lines.back(), "line 1000");
  EXPECT_TRUE(test::SaveScreenshot(Form.get(), "dbserver_log.png"));
  QScrollBar* bar = Form->mmLog->verticalScrollBar();
  // The view follows the newest line.
  EXPECT_EQ(bar->value(), bar->maximum());
}

// Creates a "dj" and an "admin" through the dialog, tries both against the running server, edits
// one again and finally reads the settings file. Plain passwords exist only in the dialog and in
// the test; the account and the file hold hashes.
TEST_F(DBServerWindow, AccountsAreEditedThroughTheirDialogAndSavedAsHashes) {
  Settings("Port", std::to_string(Port));
  Open();
  Form->cbEnabled->click();
  Form->pcMain->setCurrentWidget(Form->tsUsers);
  ASSERT_TRUE(Form->fUsersPage);
  // Only one kind of entry can be added, so index 0 below always means a database user.
  ASSERT_EQ(Form->fUsersPage->AddClasses().size(), 1u);

  std::string generated;
  // Queued before AddClass(), which does not return until the dialog is closed.
  OnNextDialog([&](TDBServerUserConfigForm& iDialog) {
    EXPECT_EQ(iDialog.windowTitle().toStdString(), "Configure Database User");
    EXPECT_EQ(iDialog.cbUserLevel->count(), 6);
    EXPECT_TRUE(iDialog.edPassword->text().isEmpty());
    iDialog.btnGenerate->click();
    // The clear text has to be taken here, as the account gives back only its hash later on.
    generated = iDialog.edPassword->text().toStdString();
    iDialog.edLogin->setText("dj");
    iDialog.edDescription->setText("Night shift");
    // The entries of the box stand in the order of the enum, so its ordinal serves as the index.
    iDialog.cbUserLevel->setCurrentIndex(TEnum<TDBUserLevel>::ToOrd(ulDJ));
    EXPECT_TRUE(test::SaveScreenshot(&iDialog, "dbserver_user_dialog.png"));
  });
  Form->fUsersPage->AddClass(0);
  EXPECT_EQ(generated.size(), 12u);
  OnNextDialog([](TDBServerUserConfigForm& iDialog) {
    iDialog.edLogin->setText("admin");
    iDialog.edPassword->setText("admin-secret");
  });
  Form->fUsersPage->AddClass(0);

  TRef<IDBServerUserList> users = Form->Slot()->GetUsers();
  ASSERT_EQ(users->GetCount(), 2);
  TRef<IDBServerUser> dj = users->GetItem(0);
  EXPECT_EQ(dj->GetUserLevel(), ulDJ);
  // The second dialog left the level untouched, so administrator is what a new account starts
  // with.
  EXPECT_EQ(users->GetItem(1)->GetUserLevel(), ulAdmin);
  EXPECT_TRUE(test::SaveScreenshot(Form.get(), "dbserver_users.png"));

  test::WriteFile(Host.Path("upload.mp3"), "data");
  const test::TCurlResult upload = test::Curl({"-u", "dj:" + generated, "-F", "file=@" + Host.Path("upload.mp3"), "-F",
                                              "storage=1", test::LocalURL(Port, "/db/files/")});
  // 403 and not 401: the login is accepted, but a DJ may not upload files.
  EXPECT_EQ(upload.Status, 403) << upload.Body;
  EXPECT_EQ(Get(Port, "admin:admin-secret").Status, 200);

  // The dialog opened again: the password field starts empty and, left so, keeps the stored hash.
  const std::string hash = dj->GetPassword();
  OnNextDialog([](TDBServerUserConfigForm& iDialog) {
    // The stored hash cannot be turned back into a password, so there is nothing to show. An empty
    // field on OK means "unchanged", not "no password".
    EXPECT_TRUE(iDialog.edPassword->text().isEmpty());
    EXPECT_EQ(iDialog.edLogin->text().toStdString(), "dj");
    EXPECT_EQ(iDialog.cbUserLevel->currentIndex(), TEnum<TDBUserLevel>::ToOrd(ulDJ));
  });
  TRef<gui::IConfigFormAdapter> adapter = gui::FindConfigFormAdapter(Host.Instance->GetFactory(), TRef<IInterface>(dj.Get()));
  ASSERT_TRUE(adapter);
  EXPECT_TRUE(adapter->ConfigureObject(Host.Data(), TRef<IInterface>(dj.Get()), nullptr));
  EXPECT_EQ(dj->GetPassword(), hash);
  // The server still accepts the password from the first dialog.
  EXPECT_EQ(Get(Port, "dj:" + generated).Status, 200);

  // A settings file left readable to others becomes the owner's alone when it is written.
  Host.Config().Flush();
  // The file has to exist with open rights before the form is destroyed, since that is when it is
  // written again.
  ASSERT_EQ(::chmod(SettingsFile().c_str(), 0644), 0);
  Form.reset();
  const std::string saved = test::ReadFile(SettingsFile());
  // The hash proves that the accounts did reach the file. Without it the two checks for missing
  // passwords would pass on an empty file as well.
  EXPECT_NE(saved.find(hash), std::string::npos) << saved;
  EXPECT_EQ(saved.find(generated), std::string::npos);
  EXPECT_EQ(saved.find("admin-secret"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(SettingsFile().c_str(), &st), 0);
  // The mask includes the special bits too, so the mode has to be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(DBServerWindow, ClosingAsksAndOnlyYesStopsTheServer) {
  Settings("Port", std::to_string(Port));
  // Stored as enabled, the server starts along with the window, without a click.
  Settings("Enabled", "on");
  Open();
  AddAccount("admin", "pw", ulAdmin);
  ASSERT_EQ(Get(Port, "admin:pw").Status, 200);

  // The default button is pressed here, so a close confirmed without looking keeps the server
  // running.
  EXPECT_FALSE(Form->close());
  ASSERT_EQ(Dialogs.size(), 1u);
  EXPECT_EQ(Dialogs[0].Text, "Exit database server?");
  EXPECT_EQ(Dialogs[0].Buttons.at(size_t(Dialogs[0].DefaultButton)), "No");
  EXPECT_TRUE(Form->isVisible());
  EXPECT_EQ(Get(Port, "admin:pw").Status, 200);

  Answer = 0;  // Yes
  EXPECT_TRUE(Form->close());
  Form.reset();
  EXPECT_EQ(Get(Port, "admin:pw").ExitCode, 7);
  Host.Config().ReleaseAllFiles();
  TRef<IConfigValues> section = Host.Config().ReadSectionValues(gui::kDBServerConfigCategory, kSection);
  EXPECT_EQ(section->ReadInteger("Port", 0), Port);
  // Stopping by closing the window is not the same as switching off: the setting stays on, so the
  // next start serves again.
  EXPECT_TRUE(section->ReadOnOff("Enabled", false));
}

// Two values are bad and one is good. The bad ones fall back to their defaults one by one, so the
// good SSL port survives next to them.
TEST_F(DBServerWindow, UnreadableSettingsGiveTheDefaultsWithOneWarning) {
  Settings("Port", "abc");
  Settings("ServerMode", "Boss");
  Settings("SSLPort", "9441");
  Open();
  EXPECT_EQ(Form->Slot()->GetPort(), 8840);
  EXPECT_EQ(Form->Slot()->GetServerMode(), smHTTP);
  EXPECT_EQ(Form->Slot()->GetSSLPort(), 9441);
  EXPECT_EQ(Form->edPort->text().toStdString(), "8840");
  const std::vector<std::string> warnings = TakeWarnings();
  // Both bad values are named in a single warning, not in one each.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Port=abc"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("ServerMode=Boss"), std::string::npos) << warnings[0];
}

// Enabled by its settings, the server tries to start while the window opens. With nobody
// necessarily at the screen, the failure must not wait behind a dialog.
TEST_F(DBServerWindow, AStartErrorGoesToTheLogTabWithoutADialog) {
  Settings("Port", std::to_string(Port));
  Settings("ServerMode", TEnum<TDBServerMode>::ToKey(smHTTPS));
  Settings("SSLPort", std::to_string(Port));
  // Neither this file nor the key is ever created, so HTTPS cannot start.
  Settings("SSLCertificateFile", Host.Path("missing.pem"));
  Settings("SSLKeyFile", Host.Path("missing.key"));
  Settings("Enabled", "on");
  Open();
  // LogHas() flushes the waiting lines, so the error is found although the log tab is never shown.
  ASSERT_TRUE(WaitUntil([this] { return LogHas("Error starting server: "); }));
  EXPECT_TRUE(Dialogs.empty());
  EXPECT_TRUE(Form->isVisible());
}

}  // namespace
}  // namespace tarvok
