// Benchmark: opening "Template Assignments" over a local SQLite library with 65 sub-playlists (the
// master playlist and 64 more; 130 assignment requests), 10 hour and 5 music templates, every hour
// of the week assigned in both tables of every sub-playlist. The time per iteration runs from
// creating the window to the grid shown; "stall_ms" is the GUI thread's longest gap between two
// ticks of a 1 ms timer meanwhile (goals: at most 1 s to the grid, at most 30 ms stall).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>

#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/png_store.h"
#include "gui/database/db_request_queue.h"
#include "gui/database/db_template_admin_forms.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/db_music_template.h"
#include "scheduler/db_template.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"

namespace tarvok {
namespace {

// Builds one SQLite library for the whole run, then opens and closes the assignment window on it
// again and again. Templates go in through the connection's own requests, while the thousands of
// assignment rows are generated in bulk by SQL. One opening runs before the timing loop; after
// that, each iteration pairs an opening with a fresh stall watch living on the same thread. The
// window's event processing also drives the watch's timer, so a blocked GUI thread shows up as a
// long gap between ticks.
constexpr int kExtraSubPlaylists = 64;

// Ticks need a running event loop on the thread that made the watch. The clock starts in the
// constructor, so a block before the first tick counts too, but one after the last tick does not.
// Ticks at 1, 2 and 35 ms give a worst gap of 33 ms. The timer's callback holds this object's
// address, so a watch must not be moved.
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

// Members are destroyed in reverse order: the connection is released before the database file and
// the instance it was made from.
struct TAssignmentLibrary {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile file;
  TRef<test::TOpsConnection> connection;

  TAssignmentLibrary() {
    test::RegisterMusicDBItemClasses(env.Factory());
    env.Factory().RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
    env.Factory().RegisterClass(IDBMusicTemplate::IID, CreateAdapter<TDBMusicTemplate>(), 0);
    connection = MakeRef<test::TOpsConnection>(env.Data(), file.ConnectionString());
    connection->SetActiveSync();
    for (int i = 0; i < 10; ++i) {
      TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
      hour->SetName("Hour " + std::to_string(i));
      connection->ProcessRequest("POST", "/hourtemplates/", hour->Save(0), nullptr, nullptr);
    }
    for (int i = 0; i < 5; ++i) {
      TRef<TDBMusicTemplate> music = MakeRef<TDBMusicTemplate>(env.Data());
      music->SetField("Name", Variant("Music " + std::to_string(i)));
      connection->ProcessRequest("POST", "/musictemplates/", music->Save(0), nullptr, nullptr);
    }
    TRef<ISQLConnection> sql = file.Connect();
    // Numbers every hour slot of all sub-playlists: 65 * 168 = 10,920 rows, i from 0 to 10,919.
    // Integer division splits i into sub-playlist, weekday and hour: the last row gives 10,919 /
    // 168 = 64, weekday 1 + 167 / 24 = 7 and hour 23. Sub-playlist 0 is the master playlist. The
    // template is the lowest idx plus i % 10 (or i % 5), which relies on the templates saved above
    // having consecutive idx values.
    const std::string slotRows =
        "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM s WHERE i<" +
        std::to_string((kExtraSubPlaylists + 1) * 168 - 1) + ") ";
    // One transaction spares a commit per statement, and the commit makes the rows visible to the
    // other connection.
    sql->BeginTransaction();
    for (const std::string& statement : {
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                 std::to_string(kExtraSubPlaylists) +
                 ") INSERT INTO subplaylists (idx, name, groupname, target_duration) SELECT i, 'Sub ' || i, '', "
                 "3600 FROM n",
             slotRows + "INSERT INTO template_assignment (station, subplaylist, weekday, hour, template) SELECT "
                     "(SELECT min(idx) FROM stations), i / 168, 1 + (i % 168) / 24, i % 24, "
                     "(SELECT min(idx) FROM templates) + i % 10 FROM s",
             slotRows + "INSERT INTO musictemplate_assignment (station, subplaylist, weekday, hour, template) SELECT "
                     "(SELECT min(idx) FROM stations), i / 168, 1 + (i % 168) / 24, i % 24, "
                     "(SELECT min(idx) FROM musictemplates) + i % 5 FROM s",
         })
      sql->PrepareStatement(statement)->ExecuteUpdatePrepared();
    sql->CommitTransaction();
  }
};

void BM_OpenTemplateAssignments(benchmark::State& state) {
  test::EnsureGuiApplication();
  try {
    // Called only to see whether it throws: an EMessage leads to loading the images from the
    // executable's folder.
    gui::PNGStore();
  } catch (const EMessage&) {
    gui::InitGuiImages(GetExeFolder());
  }
  TAssignmentLibrary library;
  const TRef<IDBConnection> connection(static_cast<IDBConnection*>(library.connection.Get()));
  double worst = 0;
  int subPlaylists = 0;
  // One opening first, as in a running program whose fonts and styles are warm.
  auto open = [&] {
    // The form is destroyed when the lambda returns, so closing the window falls within the
    // iteration's time.
    std::unique_ptr<gui::TDBAdminTemplateGridForm> form(
        gui::MakeForm<gui::TDBAdminTemplateGridForm>(nullptr, connection, library.env.Data()));
    form->resize(900, 640);
    form->show();
    // Waiting here runs the event loop, which both the loading and the stall watch's timer depend
    // on.
    test::ProcessEventsUntil([&] { return form->Loaded() && form->sgGrid->isVisible(); }, 60000);
    QCoreApplication::processEvents();
    return form->SubPlaylistCount();
  };
  open();
  for (auto _ : state) {
    TStallWatch watch;
    subPlaylists = open();
    // Keeps the maximum over all iterations, not a mean, so a single bad opening decides the
    // figure.
    worst = std::max(worst, watch.WorstMs());
  }
  state.counters["stall_ms"] = worst;
  state.counters["sub_playlists"] = subPlaylists;
  // The request queue's worker may outlast the windows; it has to stop before the library and its
  // connection go away.
  test::ProcessEventsUntil([&] { return !gui::TDBRequestQueue::WorkerRunning(connection); }, 60000);
}
// Real time is needed because waiting for the worker uses little CPU time on this thread. The
// fixed count also avoids trial runs, each of which would build the library again.
BENCHMARK(BM_OpenTemplateAssignments)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
}  // namespace tarvok
