// The server database dialogs: which dialog edits which connection, the setup login's preferences
// as Python's configparser reads them, and on the test PostgreSQL server the initial setup, the
// setup login's test, the security roles, the two questions for the database ID and the reminder
// after an upgrade; a screenshot of the "Setup" tab.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/database/db_setup_forms_fixture.h"
#include "gui/database/server_db_config_forms.h"
#include "musicdb/lite_db_connection.h"
#include "musicdb/server_db_connection.h"
#include "platform/base64.h"
#include "support/ini_by_configparser.h"
#include "support/music_db_fixture.h"
#include "support/pg_server.h"

namespace tarvok {
namespace {

using gui::TDBProConfigForm;
using gui::TDBProPGConfigForm;

// Tests take a connection from PG, hand it to Open, press the dialog's buttons and read the
// outcome from the message texts, the connection object, the preferences file under Host or the
// server itself. Nothing reaches the preferences before OK is clicked, so the order of those steps
// matters.
class ServerDBConfigForms : public test::DBSetupFormsTest {
 protected:
  std::unique_ptr<TDBProPGConfigForm> Open(const TRef<TDBConnectionProPG>& iConnection) {
    // The connection is cast to IDBConnection first, so the IInterface handed to the form is
    // reached through that base. The unique_ptr owns the form, and closing the scope destroys it.
    return std::unique_ptr<TDBProPGConfigForm>(gui::MakeForm<TDBProPGConfigForm>(
        nullptr, nullptr, TRef<IInterface>(static_cast<IDBConnection*>(iConnection.Get())), Host.Data()));
  }
  // A connection to iDatabase on the test server whose default login is refused, so that only the
  // setup login can do the work.
  // iServer false: a host nobody answers on, for what needs no server.
  TRef<TDBConnectionProPG> PG(const std::string& iDatabase, bool iServer = true) {
    TRef<TDBConnectionProPG> db = MakeRef<TDBConnectionProPG>(Host.Data());
    // Host and port travel in one string, and the port is asked of the running test server instead
    // of being fixed here.
    db->SetHost(iServer ? "127.0.0.1:" + std::to_string(test::TPostgresServer::Shared().Port()) : "127.0.0.1:1");
    db->SetDatabase(iDatabase);
    db->SetUser(test::TPostgresServer::User());
    db->SetPassword("wrong-password");
    return db;
  }
  // The box is cleared first because the login fields are disabled while it is checked. The login
  // stays in the form's fields, and the setup buttons use it from there without an OK in between.
  static void UseSetupLogin(TDBProConfigForm* iForm) {
    iForm->cbUseDefaultLogin->setChecked(false);
    iForm->edSetupUser->setText(QString::fromStdString(test::TPostgresServer::User()));
    iForm->edSetupPassword->setText(QString::fromStdString(test::TPostgresServer::Password()));
  }
  // "preferences.ini" as configparser reads it: "section/key" -> value.
  std::map<std::string, std::string> Preferences() {
    // The file is parsed at the time of the call, so a map fetched before an OK click does not
    // show what that click wrote.
    return test::ReadIniByConfigParser(Host.Path("config/preferences.ini"));
  }
};

// This has to be a macro: FAIL() returns from the function it stands in, which must be the test
// body itself. A missing server therefore fails the test and does not skip it.
#define REQUIRE_PG()                                                                   \
  if (!test::TPostgresServer::Shared().Running()) {                                    \
    FAIL() << "the test PostgreSQL server: " << test::TPostgresServer::Shared().Error(); \
  }

TEST_F(ServerDBConfigForms, EachDialogScoresTheConnectionsItEdits) {
  const TRef<IInterface> lite(static_cast<IDBConnection*>(MakeRef<TDBConnectionLite>(Host.Data()).Get()));
  const TRef<IInterface> pg(static_cast<IDBConnection*>(MakeRef<TDBConnectionProPG>(Host.Data()).Get()));
  const TRef<IInterface> mssql(static_cast<IDBConnection*>(MakeRef<TDBConnectionProMSSQL>(Host.Data()).Get()));
  struct TCase {
    const char* Name;
    // SupportsObject is static, so a plain function pointer is enough and scoring needs no dialog
    // instance.
    int (*Score)(const TRef<IInterface>&);
    int Lite, PG, MSSQL;
  };
  // Read down the PG column, a PostgreSQL connection scores 0, 2, 3 and 0: the general "pro"
  // dialog accepts both server kinds with 2, and the specific dialog outranks it with 3. The two
  // specific dialogs must give 0 for each other's connection.
  for (const TCase& c : {TCase{"lite", &gui::TDBLiteConfigForm::SupportsObject, 2, 0, 0},
                         TCase{"pro", &TDBProConfigForm::SupportsObject, 0, 2, 2},
                         TCase{"pg", &TDBProPGConfigForm::SupportsObject, 0, 3, 0},
                         TCase{"mssql", &gui::TDBProMSSQLConfigForm::SupportsObject, 0, 0, 3}}) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Score(lite), c.Lite);
    EXPECT_EQ(c.Score(pg), c.PG);
    EXPECT_EQ(c.Score(mssql), c.MSSQL);
  }
}

// No server is needed, since only OK and the preferences file are involved. The three cases write
// the same section one after another, so each must replace what the case before it left.
TEST_F(ServerDBConfigForms, TheSetupLoginIsStoredPerDatabaseIDByTheWritingRules) {
  TRef<TDBConnectionProPG> db = PG("nowhere", false);
  // The ID becomes part of the section name, here "DBSetup ID-1", which the checks below look up.
  db->SetDatabaseID("ID-1");
  struct TCase {
    const char* Name;
    bool UseDefault, SavePassword;
    const char* User;
    std::string Password;
  };
  // The password holds characters that could be taken for INI syntax. Its 10 characters encode to
  // 16 in base64, ending in "==", so the semicolon, the quote and the brace do not appear in the
  // file as such.
  const std::string password = "se;cr\"et=}";
  const TCase cases[] = {
      {"default login", true, true, "", ""},
      {"own login, password kept", false, true, "admin", "base64:" + Base64Encode(password)},
      {"own login, password not kept", false, false, "admin", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      // The block ends this form's life before the file is read, so the second dialog starts from
      // what was stored and not from these fields.
      auto form = Open(db);
      form->cbUseDefaultLogin->setChecked(false);
      form->edSetupUser->setText("admin");
      form->edSetupPassword->setText(QString::fromStdString(password));
      form->cbSavePassword->setChecked(c.SavePassword);
      // The default box is set last, after a user and a password were typed. In the first case
      // both must be dropped, even though "Save password" is checked.
      form->cbUseDefaultLogin->setChecked(c.UseDefault);
      EXPECT_EQ(form->edSetupUser->isEnabled(), !c.UseDefault);
      EXPECT_EQ(form->cbSavePassword->isEnabled(), !c.UseDefault);
      Ok(form.get())->click();
    }
    // The map is a non-const copy because operator[] inserts missing keys. A key that is absent
    // thus reads as "", the same as a key stored empty.
    std::map<std::string, std::string> stored = Preferences();
    EXPECT_EQ(stored["DBSetup ID-1/UseDefaultLogin"], c.UseDefault ? "on" : "off");
    EXPECT_EQ(stored["DBSetup ID-1/SetupUser"], c.User);
    EXPECT_EQ(stored["DBSetup ID-1/SetupPassword"], c.Password);
    struct stat info {};
    ASSERT_EQ(::stat(Host.Path("config/preferences.ini").c_str(), &info), 0);
    // The mask removes the file type bits, so 0100600 becomes 0600: the owner may read and write,
    // nobody else. Base64 is an encoding and not encryption, so these permissions are what keeps
    // the password private.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Read back: the password, and "Save password" exactly when there is one.
    auto again = Open(db);
    EXPECT_EQ(again->cbUseDefaultLogin->isChecked(), c.UseDefault);
    EXPECT_EQ(again->edSetupUser->text().toStdString(), c.User);
    EXPECT_EQ(again->edSetupPassword->text().toStdString(), c.Password.empty() ? "" : password);
    EXPECT_EQ(again->cbSavePassword->isChecked(), !c.Password.empty());
  }

  auto form = Open(db);
  // Changing the ID in the dialog moves the login to a new section and gives the connection the
  // new ID. The section of ID-1 keeps "admin" from the last case above.
  form->edDatabaseID->setText("ID-2");
  form->cbUseDefaultLogin->setChecked(false);
  form->edSetupUser->setText("other");
  Ok(form.get())->click();
  std::map<std::string, std::string> stored = Preferences();
  EXPECT_EQ(stored["DBSetup ID-2/SetupUser"], "other");
  EXPECT_EQ(stored["DBSetup ID-1/SetupUser"], "admin");
  EXPECT_EQ(db->GetDatabaseID(), "ID-2");
}

TEST_F(ServerDBConfigForms, TheSetupLoginSetsUpAnEmptyDatabaseAndItsRoles) {
  REQUIRE_PG();
  test::TPostgresServer& server = test::TPostgresServer::Shared();
  const std::string name = "musicdb_setup_form";
  // The fixed name may be left from an earlier run, and FORCE ends sessions still connected to it.
  // The result is not checked here, as a failed drop shows up in the CREATE that follows.
  server.Psql("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  ASSERT_EQ(server.Psql("CREATE DATABASE " + name).exitCode, 0);
  TRef<TDBConnectionProPG> db = PG(name);
  auto form = Open(db);

  // The default login is refused, and its password shows nowhere.
  form->btnTestSetupLogin->click();
  // Texts() hands out the messages gathered since its last call, so each check sees those of the
  // click before it.
  std::vector<std::string> texts = Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("password authentication failed"), std::string::npos) << texts[0];
  EXPECT_EQ(texts[0].find("wrong-password"), std::string::npos);

  UseSetupLogin(form.get());
  form->btnTestSetupLogin->click();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Setup login OK."});
  form->btnInitialSetup->click();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Setup completed successfully."});
  const test::TProgramResult id = server.Psql("SELECT value FROM config WHERE name='dbid'", name);
  EXPECT_NE(id.out.find(form->edDatabaseID->text().toStdString()), std::string::npos) << id.out;
  // An empty field would pass the search above, because an empty string is found at position 0.
  // The length rules that out.
  EXPECT_EQ(form->edDatabaseID->text().size(), 32);

  form->btnCreateRoles->click();
  texts = Texts();
  ASSERT_EQ(texts.size(), 1u);
  // Roles belong to the whole PostgreSQL server and outlive the dropped database, so a role from
  // an earlier run is reported as existing and both answers count.
  for (const char* role : test::kMusicDBRoles) {
    const bool created = texts[0].find(std::string(role) + ": created\n") != std::string::npos;
    const bool existed = texts[0].find(std::string(role) + ": already exists\n") != std::string::npos;
    EXPECT_TRUE(created || existed) << role << " in " << texts[0];
  }
  form->btnSetPermissions->click();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Role permissions set successfully."});
  // The server is asked for the effective privilege, so the success message alone does not decide.
  const std::string granted = server.Psql("SELECT has_table_privilege('tarvok_dj', 'playlistlog', 'INSERT')", name).out;
  EXPECT_EQ(granted, "t\n");
  Screenshot(form.get(), form->pcMain, form->tsSetup, "db_pg_setup.png");
}

TEST_F(ServerDBConfigForms, NoThenYesToTheIDQuestionsFetchesTheIDWithTheSetupLoginAndAnUpgradeReminds) {
  test::TMusicDBOnServer server("id_questions");
  if (!server.Ready()) FAIL() << "the test PostgreSQL server: " << server.Error();
  // Turns the database into one of schema version 21: two tables removed, the version row set back
  // and a known ID put in for the retrieval below. The upgrade to 22 then has work to do.
  ASSERT_EQ(server.Psql("INSERT INTO config VALUES ('dbid', 'SERVER-ID');"
                        "DROP TABLE transitiontemplate_assignment; DROP TABLE transitiontemplates;"
                        "UPDATE config SET value='21' WHERE name='schemaversion'")
                .exitCode,
            0);
  TRef<TDBConnectionProPG> db = PG(server.Name());
  auto form = Open(db);
  UseSetupLogin(form.get());
  form->btnUpgradeCheck->click();
  form->btnUpgradeUpgrade->click();
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{
                "Your database schema needs to be upgraded.", "Upgrade completed successfully.",
                "If you are using the multi-user security features, remember to update the role permissions."}));
  EXPECT_EQ(form->lblCurrentVersion->text(), "22");

  // The numbers are button indices, used up in order: 1 is No, then 0 is Yes. A single OK click
  // meets the question twice, which is why its text is expected two times.
  Answers["Database ID has not yet been retrieved"] = {1, 0};
  Ok(form.get())->click();
  const std::string question = "Database ID has not yet been retrieved. Do you want to retrieve it now?";
  EXPECT_EQ(Texts(), (std::vector<std::string>{question, question, "Database ID retrieved successfully."}));
  EXPECT_EQ(db->GetDatabaseID(), "SERVER-ID");
  // The section already carries the fetched ID, so the ID has to arrive before the login is
  // written.
  EXPECT_EQ(Preferences()["DBSetup SERVER-ID/UseDefaultLogin"], "off");
}

}  // namespace
}  // namespace tarvok
