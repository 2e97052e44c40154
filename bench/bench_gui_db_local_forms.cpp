// The local database dialog's long actions: the conversion of an old database file of about 100 MB
// through the converter (goal: at most 60 s) and an upgrade of a library with 500,000 hour-playlist
// rows, each with the GUI thread's longest stall meanwhile (goal: at most 50 ms), measured by a
// timer on the GUI thread that notes the longest gap between two of its ticks.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "db/sql_connection.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/database/lite_unicode_converter_form.h"
#include "gui/database/local_db_config_forms.h"
#include "musicdb/lite_db_connection.h"
#include "musicdb/schema_setup.h"
#include "playlist/playlist_test_instance.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// The longest gap between two ticks of a 1 ms timer on the GUI thread while it lives.
class TStallWatch {
 public:
  TStallWatch() {
    fClock.start();
    fLast = fClock.nsecsElapsed();
    QObject::connect(&fTimer, &QTimer::timeout, [this] {
      const qint64 now = fClock.nsecsElapsed();
      fWorstMs = std::max(fWorstMs, (now - fLast) / 1e6);
      fLast = now;
    });
    fTimer.start(1);
  }
  double WorstMs() const { return fWorstMs; }

 private:
  QTimer fTimer;
  QElapsedTimer fClock;
  qint64 fLast = 0;
  double fWorstMs = 0;
};

bool Sqlite3(const std::string& iFile, const std::string& iSQL) {
  const test::TProgramResult r = test::RunProgram({"sqlite3", iFile, iSQL});
  return r.started && r.exitCode == 0;
}

void BM_ConvertOldFileOf100MB(benchmark::State& state) {
  test::EnsureGuiApplication();
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  const std::string input = (env.root / "old.db").string();
  // About 100 MB: a million items with a Windows-1252 title each, and a day of old playlist slots.
  if (!Sqlite3(input,
               "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
               "CREATE TABLE items (idx INTEGER PRIMARY KEY, title TEXT, comment TEXT);"
               "CREATE TABLE playlist (slot DATETIME, pos INT);"
               "CREATE TABLE playlist_attributes (slot DATETIME, name TEXT, value TEXT);"
               "CREATE VIEW v_items AS SELECT idx,\n title\n FROM items;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
               "INSERT INTO items SELECT i, CAST(X'436166E9' AS TEXT) || ' ' || i, hex(randomblob(40)) FROM n;"
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 23999) "
               "INSERT INTO playlist SELECT datetime('2008-01-01', '+' || (i / 20) || ' hours'), i % 20 FROM n;"))
    return state.SkipWithError("sqlite3 is needed");
  const double sizeMB = static_cast<double>(fs::file_size(input)) / 1e6;
  gui::SetMessageDialogHook([](const gui::TMessageDialogRequest&) { return 0; });
  double seconds = 0, worstStall = 0;
  for (auto _ : state) {
    fs::remove(env.root / "old.qzdb");
    std::unique_ptr<gui::TDBLiteUnicodeConverterForm> form(
        gui::MakeForm<gui::TDBLiteUnicodeConverterForm>(nullptr, env.Data()));
    form->SetInputFilename(input);
    // Shown and painted, as when the user presses "Convert".
    form->show();
    QApplication::processEvents();
    TStallWatch watch;
    QElapsedTimer clock;
    clock.start();
    form->Convert();
    seconds = clock.nsecsElapsed() / 1e9;
    worstStall = watch.WorstMs();
    state.SetIterationTime(seconds);
    if (form->result() != QDialog::Accepted) state.SkipWithError("the conversion failed");
  }
  gui::SetMessageDialogHook(nullptr);
  state.counters["input_MB"] = sizeMB;
  state.counters["seconds"] = seconds;
  state.counters["worst_gui_stall_ms"] = worstStall;
}
BENCHMARK(BM_ConvertOldFileOf100MB)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_UpgradeStallOfTheGuiThread(benchmark::State& state) {
  test::EnsureGuiApplication();
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  const std::string file = (env.root / "library.qzdb").string();
  PerformInitialSetup(CreateSQLConnection("DriverID=SQLite;Database=" + file), "lite");
  // Version 20 with 500,000 hour-playlist rows, which the index script runs over after each step.
  if (!Sqlite3(file,
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 499999) "
               "INSERT INTO playlist (station, slot, pos) "
               "SELECT 1, strftime('%Y-%m-%d %H:%M:%f', '2020-01-01', '+' || (i / 20) || ' hours'), i % 20 FROM n;"))
    return state.SkipWithError("sqlite3 is needed");
  gui::SetMessageDialogHook([](const gui::TMessageDialogRequest& iRequest) {
    // No backup: the copy is not what is measured here.
    return iRequest.Text.find("backup") != std::string::npos ? 1 : 0;
  });
  double worstStall = 0, seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Sqlite3(file,
            "DROP TABLE IF EXISTS transitiontemplate_assignment; DROP TABLE IF EXISTS transitiontemplates;"
            "DROP TABLE IF EXISTS item_campaign_entries; DROP TABLE IF EXISTS item_campaign_regions;"
            "DROP TABLE IF EXISTS item_campaign_stations; DROP TABLE IF EXISTS item_campaigns;"
            "DROP TABLE IF EXISTS musictemplate_assignment; DROP TABLE IF EXISTS musictemplates;"
            "DROP TABLE IF EXISTS station_config; UPDATE config SET value='20' WHERE name='schemaversion';");
    TRef<TDBConnectionLite> connection = MakeRef<TDBConnectionLite>(env.Data());
    connection->SetFilename(file);
    std::unique_ptr<gui::TDBLiteConfigForm> form(gui::MakeForm<gui::TDBLiteConfigForm>(
        nullptr, nullptr, TRef<IInterface>(static_cast<IDBConnection*>(connection.Get())), env.Data()));
    form->show();
    form->btnUpgradeCheckClick();
    QApplication::processEvents();
    state.ResumeTiming();
    TStallWatch watch;
    QElapsedTimer clock;
    clock.start();
    form->btnUpgradeUpgradeClick();
    seconds = clock.nsecsElapsed() / 1e9;
    worstStall = std::max(worstStall, watch.WorstMs());
    state.SetIterationTime(seconds);
    if (form->lblCurrentVersion->text() != "22") state.SkipWithError("the upgrade failed");
  }
  gui::SetMessageDialogHook(nullptr);
  state.counters["seconds"] = seconds;
  state.counters["worst_gui_stall_ms"] = worstStall;
}
BENCHMARK(BM_UpgradeStallOfTheGuiThread)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
