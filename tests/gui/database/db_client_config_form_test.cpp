// The database server client's dialog, offscreen: its fields load and save, a port that is no
// number keeps the old one, and the database ID is fetched from the address the fields make, over
// https when ticked (from an HTTPS server of our own with a test certificate).
#include "gui/database/db_client_config_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "classes/configuration.h"
#include "gui/database/database_gui_fixture.h"
#include "musicdb/db_client_connection.h"
#include "platform/http_server.h"
#include "support/http_server_peers.h"

namespace tarvok {
namespace {

using gui::TDBClientDatabaseConfigForm;

// Both tests go the same way: make a client with known fields, open the dialog on it, change the
// widgets, press the real OK button and read the client back. No database server stands behind the
// client's first address.
class DBClientConfigForm : public test::DatabaseGuiTest {
 protected:
  // The cast picks the IDBClientDatabase side of the client, so the conversion to IInterface has
  // one path. The returned pointer owns the form, which keeps its widgets readable after OK.
  std::unique_ptr<TDBClientDatabaseConfigForm> Open(const TRef<TDBClientDatabase>& iClient) {
    return std::unique_ptr<TDBClientDatabaseConfigForm>(gui::MakeForm<TDBClientDatabaseConfigForm>(
        nullptr, nullptr, TRef<IInterface>(static_cast<IDBClientDatabase*>(iClient.Get())), Host.Data()));
  }
  TRef<TDBClientDatabase> Client() {
    TRef<TDBClientDatabase> db = MakeRef<TDBClientDatabase>(Host.Data());
    db->SetHost("studio-db");
    db->SetPort(8841);
    db->SetUser("dj");
    db->SetPassword("pw");
    db->SetDatabaseID("lib-1");
    return db;
  }
  static void Ok(QWidget* iForm) { iForm->findChild<QPushButton*>("btnOk")->click(); }
  static void Screenshot(QWidget* iForm, const std::string& iName) {
    iForm->show();
    // Pending layout and paint events must run before the grab, or the picture could show an
    // unfinished form.
    QApplication::processEvents();
    const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG")) << iName;
  }
};

TEST_F(DBClientConfigForm, FieldsLoadAndSaveAndAPortOfLettersKeepsTheOldOne) {
  TRef<TDBClientDatabase> db = Client();
  db->SetUseSSL(true);
  auto form = Open(db);
  EXPECT_EQ(form->gbServer->title().toStdString(), "Database Server");
  EXPECT_EQ(form->edHost->text().toStdString(), "studio-db");
  EXPECT_EQ(form->edPort->text().toStdString(), "8841");
  EXPECT_TRUE(form->cbUseSSL->isChecked());
  // This form is not shown here, so isVisible would be false; isVisibleTo asks whether the group
  // would appear with its form.
  EXPECT_TRUE(form->gbDefaultLogin->isVisibleTo(form.get()));

  struct TCase {
    const char* Port;
    int32_t Saved;
  };
  // The cases share one client, so their order matters: 8841 becomes 9000, then "90x0" and the
  // empty text leave that 9000, and " 9100 " is saved without its spaces.
  for (const TCase& c : {TCase{"9000", 9000}, TCase{"90x0", 9000}, TCase{"", 9000}, TCase{" 9100 ", 9100}}) {
    SCOPED_TRACE(c.Port);
    auto edit = Open(db);
    edit->edHost->setText("10.0.0.9");
    edit->edPort->setText(c.Port);
    edit->cbUseSSL->setChecked(false);
    Ok(edit.get());
    EXPECT_EQ(db->GetPort(), c.Saved);
    EXPECT_EQ(db->GetHost(), "10.0.0.9");
    EXPECT_FALSE(db->GetUseSSL());
    // Ticked again in the client, so that the next pass has a true value to turn false.
    db->SetUseSSL(true);
  }
}

TEST_F(DBClientConfigForm, TheDatabaseIDIsFetchedOverHTTPSWhenTicked) {
  test::TTestCertificate cert(Host.Path(""));
  // The server's own certificate is named as the CA file, so the client can verify it; this must
  // precede the fetch.
  Host.Instance->GetConfig()->WriteString(ccMain, "Options", "HTTPSCAFile", cert.Certificate);
  // The handler fills the list and the test body reads it, so both take this lock.
  std::mutex lock;
  std::vector<std::string> seen;
  THTTPServer server([&](THTTPRequest& ioRequest, THTTPReply& oReply) {
    {
      std::lock_guard<std::mutex> guard(lock);
      seen.push_back(ioRequest.Path + " " + ioRequest.Header("Authorization"));
    }
    oReply.ContentType = "application/json";
    oReply.Headers.emplace_back("X-TarvokDB-ProtocolVersion", "11");
    oReply.Body = "\"srv-42\"";
  });
  THTTPServerSettings settings;
  // Port 0 lets the system choose a free port, which Ports() tells after Start.
  settings.Listeners = {{0, true}};
  settings.CertificateFile = cert.Certificate;
  settings.KeyFile = cert.Key;
  server.Start(settings);

  TRef<TDBClientDatabase> db = Client();
  auto form = Open(db);
  // The client still holds studio-db, 8841 and dj here; the request must use the edited fields.
  form->edHost->setText("127.0.0.1");
  form->edPort->setText(QString::number(server.Ports().at(0)));
  form->cbUseSSL->setChecked(true);
  form->edUser->setText("admin");
  form->edPassword->setText("secret");
  form->edDatabaseID->clear();
  form->pcMain->setCurrentWidget(form->tsConnection);
  form->resize(520, 560);
  Screenshot(form.get(), "db_client_config.png");
  Ok(form.get());  // the question's first answer: fetch it
  server.Stop();
  EXPECT_EQ(db->GetDatabaseID(), "srv-42");
  EXPECT_EQ(form->edDatabaseID->text().toStdString(), "srv-42");
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "/db/config/dbid Basic YWRtaW46c2VjcmV0");
}

}  // namespace
}  // namespace tarvok
