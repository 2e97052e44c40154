// The dialog of the local database file: creating and opening files, the version check and upgrade
// on files of versions 20 to 23 with and without a backup, the maintenance tasks on rows on either
// side of their dates, and the conversion of an old file, each checked by reading the file with
// sqlite3; screenshots of the "Upgrade" and "Maintenance" tabs and of the converter.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/database/db_setup_forms_fixture.h"
#include "gui/database/lite_unicode_converter_form.h"
#include "gui/database/local_db_config_forms.h"
#include "musicdb/lite_db_connection.h"
#include "platform/datetime.h"
#include "platform/datetime_format.h"
#include "support/legacy_lite_file.h"
#include "support/music_db_fixture.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;
using gui::TDBLiteConfigForm;
using gui::TDBLiteUnicodeConverterForm;

// The tests press the dialog's buttons and then read the file itself, so they do not depend on
// what the form claims. Connection is kept as a member because the form receives it only as an
// interface.
class LocalDBConfigForms : public test::DBSetupFormsTest {
 protected:
  // Each call replaces Connection with a new one on iFile; an empty name stands for a setup
  // without a file. The cast goes through IDBConnection to name the base from which the plain
  // interface is taken.
  std::unique_ptr<TDBLiteConfigForm> Open(const std::string& iFile) {
    Connection = MakeRef<TDBConnectionLite>(Host.Data());
    Connection->SetFilename(iFile);
    return std::unique_ptr<TDBLiteConfigForm>(gui::MakeForm<TDBLiteConfigForm>(
        nullptr, nullptr, TRef<IInterface>(static_cast<IDBConnection*>(Connection.Get())), Host.Data()));
  }
  // A file at iVersion: the schema-22 file without the tables of the later steps.
  std::string FileAt(int iVersion, const std::string& iName) {
    const std::string file = Host.Path(iName);
    fs::copy_file(Library.File(), file, fs::copy_options::overwrite_existing);
    // The version is stored as text in the config table. For 23 nothing but this number changes,
    // which is enough to make the file look too new.
    std::string sql = "UPDATE config SET value='" + std::to_string(iVersion) + "' WHERE name='schemaversion';";
    // The conditions add up: a file at 21 loses the transition tables, one at 20 loses these and
    // the second group, and 22 and 23 keep everything. The upgrade steps can then create the
    // tables without meeting existing ones.
    if (iVersion < 22) sql += "DROP TABLE transitiontemplate_assignment; DROP TABLE transitiontemplates;";
    if (iVersion < 21)
      sql +=
          "DROP TABLE item_campaign_entries; DROP TABLE item_campaign_regions; DROP TABLE item_campaign_stations;"
          "DROP TABLE item_campaigns; DROP TABLE musictemplate_assignment; DROP TABLE musictemplates;"
          "DROP TABLE station_config;";
    Sql(file, sql);
    return file;
  }
  // Writes a time in the text form used for slots and start times. With fixed widths from year
  // down to milliseconds, text order is also time order.
  static std::string Stamp(TDateTime iTime) { return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", iTime); }

  TRef<TDBConnectionLite> Connection;
};

TEST_F(LocalDBConfigForms, CreateMakesAFreshFileOverAnOldOneAndOpenReadsTheIDOfTheChosenFile) {
  const std::string chosen = Host.Path("chosen.qzdb");
  test::WriteFile(chosen, "not a database");
  // SQLite finds a journal by the name of its database, so a leftover "-wal" file would be met by
  // the new database if creation did not deal with it.
  test::WriteFile(chosen + "-wal", "an old journal");
  auto form = Open("");
  EXPECT_FALSE(Ok(form.get())->isEnabled());
  // The path that the next file dialog of the form answers with.
  Chosen = chosen;
  form->btnCreateFile->click();

  ASSERT_EQ(FileRequests.size(), 1u);
  EXPECT_TRUE(FileRequests[0].Save);
  EXPECT_EQ(FileRequests[0].Title, "Create New Database Instance");
  EXPECT_EQ(FileRequests[0].Filename, "database.qzdb");
  EXPECT_EQ(FileRequests[0].Directory, Host.Instance->GetRootFolder());
  const std::string id = form->edDatabaseID->text().toStdString();
  EXPECT_EQ(id.size(), 32u);
  // The dialog must show the very ID that was written to the file. The sqlite3 output ends each
  // row with a line break, hence the added "\n".
  EXPECT_EQ(Sql(chosen, "SELECT value FROM config WHERE name='dbid'"), id + "\n");
  EXPECT_EQ(Sql(chosen, "SELECT value FROM config WHERE name='schemaversion'"), "22\n");
  EXPECT_EQ(form->edFile->text().toStdString(), chosen);
  EXPECT_TRUE(Ok(form.get())->isEnabled());
  // Texts() hands out the messages since its last call, so the empty result at the end of the test
  // speaks for the opening alone.
  EXPECT_EQ(Texts(), std::vector<std::string>{"Setup completed successfully."});

  // The library of the fixture has no ID of its own; with this one, opening can be told apart from
  // the ID of the file just created.
  Sql(Library.File(), "INSERT INTO config VALUES ('dbid', 'LIBRARY-ID')");
  Chosen = Library.File();
  form->btnOpenFile->click();
  EXPECT_EQ(FileRequests.back().Title, "Select Database File");
  EXPECT_EQ(FileRequests.back().Filters.size(), 4u);
  EXPECT_EQ(form->edDatabaseID->text().toStdString(), "LIBRARY-ID");
  EXPECT_EQ(form->edFile->text().toStdString(), Library.File());
  EXPECT_TRUE(Texts().empty());
}

TEST_F(LocalDBConfigForms, NoFileOrAFileWithoutIDIsRefusedWithTheReason) {
  auto form = Open("");
  form->btnUpgradeCheck->click();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Please select a database file first."});
  // The library of the fixture has no "dbid".
  Chosen = Library.File();
  form->btnOpenFile->click();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Database ID not found in config table."});
  // A refused file must not leave half of its data in the dialog: neither the ID nor the name is
  // taken over.
  EXPECT_TRUE(form->edDatabaseID->text().isEmpty());
  EXPECT_TRUE(form->edFile->text().isEmpty());
}

TEST_F(LocalDBConfigForms, CheckAndUpgradeFollowTheFileVersionWithABackupWhenAsked) {
  struct TCase {
    int Version;
    const char* Text;
    bool CanUpgrade;
    int Backup;  // 0 Yes, 1 No
    // The versions expected from CurrentVersionShown during the upgrade, one for each step: 20
    // gives 21 and then 22.
    std::vector<int> Shown;
  };
  const TCase cases[] = {
      {22, "Your database schema is up to date.", false, 0, {}},
      {23, "This software version is too old for database schema. Please upgrade the J&T BRENLO software.", false, 0,
       {}},
      {21, "Your database schema needs to be upgraded.", true, 0, {22}},
      {20, "Your database schema needs to be upgraded.", true, 1, {21, 22}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Version);
    const std::string file = FileAt(c.Version, "v" + std::to_string(c.Version) + ".qzdb");
    auto form = Open(file);
    EXPECT_EQ(form->lblRequiredVersion->text(), "22");
    // The upgrade button stays off until a check has read the version of the file, and the check
    // then turns it on only for an older file.
    EXPECT_FALSE(form->btnUpgradeUpgrade->isEnabled());
    form->btnUpgradeCheck->click();
    EXPECT_EQ(form->lblCurrentVersion->text().toInt(), c.Version);
    EXPECT_EQ(form->btnUpgradeUpgrade->isEnabled(), c.CanUpgrade);
    EXPECT_EQ(Texts(), std::vector<std::string>{c.Text});
    if (c.Version == 22) Screenshot(form.get(), form->pcMain, form->tsUpgrade, "db_lite_upgrade.png");
    // Files at 22 or 23 end here, since their upgrade button is disabled.
    if (!c.CanUpgrade) continue;

    // The key is the start of the question's text, and the value is the index of the button to
    // answer with.
    Answers["Create a backup copy"] = {c.Backup};
    std::vector<int> shown;
    // Connected after the check, so that the list holds only the versions shown by the upgrade
    // itself.
    QObject::connect(form.get(), &gui::TBaseLocalDBConfigForm::CurrentVersionShown,
                     [&](int iVersion) { shown.push_back(iVersion); });
    form->btnUpgradeUpgrade->click();
    // The backup lies beside the file with the old version appended: "v21.qzdb" becomes
    // "v21.qzdb.21".
    const std::string backup = file + "." + std::to_string(c.Version);
    std::vector<std::string> expected{"Create a backup copy of the database file before upgrade?"};
    if (c.Backup == 0) expected.push_back("Database file backup saved to \"" + backup + "\".");
    expected.push_back("Upgrade completed successfully.");
    EXPECT_EQ(Texts(), expected);
    EXPECT_EQ(fs::exists(backup), c.Backup == 0);
    if (c.Backup == 0) {
      // The copy still has the old version, which proves that it was made before the first upgrade
      // step.
      EXPECT_EQ(Sql(backup, "SELECT value FROM config WHERE name='schemaversion'"), std::to_string(c.Version) + "\n");
    }
    EXPECT_EQ(shown, c.Shown);
    EXPECT_EQ(form->lblCurrentVersion->text(), "22");
    EXPECT_FALSE(form->btnUpgradeUpgrade->isEnabled());
    EXPECT_EQ(Sql(file, "SELECT value FROM config WHERE name='schemaversion'"), "22\n");
  }
}

TEST_F(LocalDBConfigForms, MaintenanceDeletesByEachGroupsOwnAgeFromMidnightAndVacuumShrinksTheFile) {
  // Noon, so that the whole test runs on one day of the corrected clock.
  Host.Instance->SetClock(EncodeDate(2026, 6, 15) + EncodeTime(12, 0, 0, 0));
  // The ages count back from midnight, not from the current time. Counted from noon, 180 days
  // would also delete the playlist one second after midnight, which has to stay. Whole numbers in
  // a TDateTime are days.
  const TDateTime midnight = EncodeDate(2026, 6, 15);
  const TDateTime second = EncodeTime(0, 0, 1, 0);
  const std::string file = Library.File();
  Sql(file, "INSERT INTO items (idx, title) VALUES (1, 'a');"
            "INSERT INTO item_icons VALUES (1, 'a.png', 'data');");
  // The hex text of 2000 bytes has 4000 characters, so the 2000 rows below add about 8 million
  // characters to the file.
  const std::string padding = "hex(zeroblob(2000))";
  std::string rows;
  // Numbers the three single playlists 0 to 2. The bulk rows start at 101, so positions do not
  // collide.
  int pos = 0;
  // Playlists just before and just after midnight 180 days ago, and one 30 days ago that the
  // history's setting must not reach; many old ones, so that VACUUM has something to give back.
  for (TDateTime slot : {midnight - 180 - second, midnight - 180 + second, midnight - 30 - second})
    rows += "INSERT INTO playlist (station, slot, pos, xmldata) VALUES (1, '" + Stamp(slot) + "', " +
            std::to_string(pos++) + ", 'x');";
  // The recursive query counts from 1 to 2000 and inserts one padded playlist for each number, 400
  // days back and so well past the limit.
  rows += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
          "INSERT INTO playlist (station, slot, pos, xmldata) SELECT 1, '" +
          Stamp(midnight - 400) + "', i + 100, " + padding + " FROM n;";
  for (TDateTime start : {midnight - 30 - second, midnight - 30 + second})
    rows += "INSERT INTO playlistlog (starttime, station, item) VALUES ('" + Stamp(start) + "', 1, 1);";
  Sql(file, rows);

  auto form = Open(file);
  // The two ages differ on purpose. If the playlist task used the history's 30 days, the playlist
  // from just over 30 days ago would vanish as well.
  form->sePlaylistAge->setValue(180);
  form->seHistoryAge->setValue(30);
  Answers["Perform maintenance task?"] = {0};
  form->btnDeletePlaylists->click();
  // Left are the playlist one second inside the 180 days and the recent one; the one a second too
  // old and the 2000 bulk rows are gone.
  EXPECT_EQ(Sql(file, "SELECT slot FROM playlist ORDER BY slot"),
            Stamp(midnight - 180 + second) + "\n" + Stamp(midnight - 30 - second) + "\n");
  form->btnCleanupHistory->click();
  EXPECT_EQ(Sql(file, "SELECT starttime FROM playlistlog"), Stamp(midnight - 30 + second) + "\n");
  form->btnDeleteIcons->click();
  EXPECT_EQ(Sql(file, "SELECT count(*) FROM item_icons"), "0\n");
  const std::string question = "Perform maintenance task? This may take a few minutes.";
  EXPECT_EQ(Texts(), (std::vector<std::string>{question, "Task completed.", question, "Task completed.", question,
                                               "Task completed."}));
  // Deleted rows leave free pages behind in an SQLite file. The size is taken after the deletions,
  // so the drop measured below is the work of VACUUM.
  const auto before = fs::file_size(file);
  form->btnVacuum->click();
  EXPECT_LT(fs::file_size(file), before / 2);

  // No: nothing runs.
  Sql(file, "INSERT INTO item_icons VALUES (1, 'b.png', 'data')");
  // Index 1 is No. The icon inserted just before must survive the click.
  Answers["Perform maintenance task?"] = {1};
  form->btnDeleteIcons->click();
  EXPECT_EQ(Sql(file, "SELECT count(*) FROM item_icons"), "1\n");
  Screenshot(form.get(), form->pcMain, form->tsMaintenance, "db_lite_maintenance.png");
}

TEST_F(LocalDBConfigForms, AFailingMaintenanceStatementShowsItsErrorAndEarlierTasksStayDone) {
  const std::string file = Library.File();
  // One playlist that is old by any setting, and no icon table, so that the first task succeeds
  // and the second fails inside SQLite.
  Sql(file, "INSERT INTO playlist (station, slot, pos) VALUES (1, '2001-01-01 00:00:00.000', 0);"
            "DROP TABLE item_icons;");
  auto form = Open(file);
  Answers["Perform maintenance task?"] = {0};
  form->btnDeletePlaylists->click();
  form->btnDeleteIcons->click();
  const std::vector<std::string> texts = Texts();
  // Each of the two tasks asks a question and then reports, so index 1 is the result of the first
  // and index 3 the error of the second.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1], "Task completed.");
  EXPECT_NE(texts[3].find("no such table: item_icons"), std::string::npos) << texts[3];
  // The failure of the second task must not roll back the deletion made by the first.
  EXPECT_EQ(Sql(file, "SELECT count(*) FROM playlist"), "0\n");
  EXPECT_TRUE(form->pcMain->isEnabled());
}

// A conversion in the dialog, through the converter, with a name a shell would run.
TEST_F(LocalDBConfigForms, AnOldFileIsConvertedAndTheEditNamesTheNewFile) {
  // A temporary folder of its own lets the test see at the end whether the conversion left files
  // behind.
  const fs::path temp = Host.Path("tmp");
  fs::create_directory(temp);
  const char* oldTemp = std::getenv("TMPDIR");
  // Copied, because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  const std::string savedTemp = oldTemp ? oldTemp : "";
  ::setenv("TMPDIR", temp.c_str(), 1);
  const fs::path folder = Host.Path("data");
  fs::create_directory(folder);
  // If the name reached a shell unquoted, it would run "touch x". The checks below look for that
  // file in the data folder and in the current folder.
  const std::string input = (folder / "$(touch x)\";.db").string();
  const std::string output = (folder / "$(touch x)\";.qzdb").string();
  test::MakeLegacyLiteFile(input);

  auto form = Open(input);
  // The warning comes on opening the dialog, before any button is pressed.
  EXPECT_EQ(Texts(), std::vector<std::string>{"Warning: Please perform a Unicode conversion on the Upgrade tab in "
                                              "order to use this database file with this program version."});
  EXPECT_TRUE(form->btnConvert->isEnabled());
  std::string proposed, log;
  // The hook runs in place of the modal loop: it presses the button, reads what it needs while the
  // converter still exists, and returns the result to the waiting form. Other dialogs are
  // rejected.
  gui::SetModalDialogHook([&](QDialog* iDialog) {
    auto* converter = dynamic_cast<TDBLiteUnicodeConverterForm*>(iDialog);
    if (!converter) return int(QDialog::Rejected);
    proposed = converter->edOutput->text().toStdString();
    converter->btnConvert->click();
    log = converter->mmLog->toPlainText().toStdString();
    Screenshot(converter, nullptr, nullptr, "db_lite_unicode_converter.png");
    return converter->result();
  });
  form->btnConvert->click();
  // An unset variable was saved as an empty string, so it is removed again rather than set to
  // nothing.
  if (savedTemp.empty()) ::unsetenv("TMPDIR");
  else ::setenv("TMPDIR", savedTemp.c_str(), 1);

  EXPECT_EQ(proposed, output);
  EXPECT_EQ(form->edFile->text().toStdString(), output);
  EXPECT_FALSE(form->btnConvert->isEnabled());
  // The title must arrive as UTF-8, where the accented e takes the two bytes C3 A9.
  EXPECT_EQ(Sql(output, "SELECT title FROM items WHERE idx=1"), "Caf\xC3\xA9\n");
  EXPECT_EQ(Sql(output, "SELECT count(*) FROM sqlite_master WHERE type='view'"), "0\n");
  EXPECT_EQ(Sql(output, "SELECT slot FROM playlist"), "2008-05-01 10:00:00.000\n");
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_FALSE(fs::exists(folder / "x"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
  EXPECT_NE(log.find("Conversion process started"), std::string::npos) << log;
  EXPECT_NE(log.find("Finished"), std::string::npos) << log;
  EXPECT_TRUE(Has(Texts(), "Conversion completed successfully."));
}

TEST_F(LocalDBConfigForms, AConversionFailingAfterTheDumpKeepsTheConverterOpenWithItsLog) {
  const fs::path temp = Host.Path("tmp");
  const fs::path bin = Host.Path("bin");
  fs::create_directory(temp);
  fs::create_directory(bin);
  // A stand-in for sqlite3 that dumps and then fails to load, as a full disk would.
  test::WriteFile(bin / "sqlite3",
                  "#!/bin/sh\n"
                  "for a; do last=\"$a\"; done\n"
                  "if [ \"$last\" = .dump ]; then echo 'CREATE TABLE t(a);'; exit 0; fi\n"
                  "cat >/dev/null; echo 'database or disk is full' >&2; exit 13\n");
  ::chmod((bin / "sqlite3").c_str(), 0700);
  const std::string input = Host.Path("old.db");
  test::MakeLegacyLiteFile(input);
  const std::string savedPath = std::getenv("PATH");
  const char* oldTemp = std::getenv("TMPDIR");
  const std::string savedTemp = oldTemp ? oldTemp : "";
  ::setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
  ::setenv("TMPDIR", temp.c_str(), 1);
  auto form = Open(input);
  std::string log;
  bool open = false;
  gui::SetModalDialogHook([&](QDialog* iDialog) {
    auto* converter = dynamic_cast<TDBLiteUnicodeConverterForm*>(iDialog);
    if (!converter) return int(QDialog::Rejected);
    // The hook replaces the modal loop that would show the dialog, so it is shown by hand;
    // otherwise isVisible() could not tell whether the failure closed it.
    converter->show();
    converter->btnConvert->click();
    open = converter->isVisible();
    log = converter->mmLog->toPlainText().toStdString();
    return int(QDialog::Rejected);
  });
  form->btnConvert->click();
  ::setenv("PATH", savedPath.c_str(), 1);
  if (savedTemp.empty()) ::unsetenv("TMPDIR");
  else ::setenv("TMPDIR", savedTemp.c_str(), 1);

  EXPECT_TRUE(open);
  EXPECT_NE(log.find("database or disk is full"), std::string::npos) << log;
  EXPECT_NE(log.find("Error executing " + (bin / "sqlite3").string()), std::string::npos) << log;
  EXPECT_NE(log.find("Exit code 13"), std::string::npos) << log;
  EXPECT_EQ(form->edFile->text().toStdString(), input);
  // The failed load must leave no half-filled database under the final name, and the form must
  // keep pointing to the old file.
  EXPECT_FALSE(fs::exists(Host.Path("old.qzdb")));
  EXPECT_TRUE(fs::is_empty(temp));
}

}  // namespace
}  // namespace tarvok
