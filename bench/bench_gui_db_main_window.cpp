// Benchmark: the start of the database window over the 1,000,000-item SQLite library of the listing
// benchmarks (listing_library.h), through a local connection, offscreen. The time per iteration runs
// from the window's creation to its first paint with the browser's root expanded (goal: 1.5 s);
// the counter "stall_ms" is the GUI thread's longest still moment meanwhile.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/png_store.h"
#include "gui/database/db_browser_tree_view.h"
#include "gui/database/db_main_form.h"
#include "gui/database/db_request_queue.h"
#include "listing_library.h"
#include "musicdb/local_db_connection.h"
#include "musicdb/sqlite_db_backend.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "test_util.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// Each iteration opens a new main window on one connection that outlives them all, pumps events
// until the browser tree has finished expanding, and reports the measured span by hand.
// TMainWindowLibrary builds or reopens the SQLite file, then activates a TBenchConnection on it,
// whose CreateBackend makes its SQL connection from the stored string. TStallWatch ticks on the
// same event loop as the window, so blocking work there shows up as a late tick.
class TBenchConnection : public TBaseLocalDBConnection {
 public:
  TBenchConnection(const TRef<IInstanceData>& iInstance, std::string iConnectionString)
      : TBaseLocalDBConnection(iInstance, 3600 * 1000), fConnectionString(std::move(iConnectionString)) {}
  TDBCapabilities GetDBCapabilities() override { return {dbcStorageRedirection}; }
  TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
    return TRef<IDBBackend>(
        MakeRef<TSQLiteDBBackend>(fInstance, CreateSQLConnection(fConnectionString), TDBBackendOptions{}).Get());
  }

 private:
  std::string fConnectionString;
};

// The longest gap between two ticks of a 1 ms timer on the GUI thread while it lives.
class TStallWatch {
 public:
  TStallWatch() {
    fClock.start();
    // The baseline is taken at construction, so work done before the event loop first runs counts
    // as a gap too.
    fLast = fClock.nsecsElapsed();
    // Readings of 3,000,000 and then 45,000,000 ns give a gap of 42 ms. The lambda captures this,
    // but the connection ends with fTimer, a member, so it cannot outlive the object.
    QObject::connect(&fTimer, &QTimer::timeout, [this] {
      const qint64 now = fClock.nsecsElapsed();
      fWorstMs = std::max(fWorstMs, (now - fLast) / 1e6);
      fLast = now;
    });
    fTimer.start(1);
  }
  // Covers gaps already closed by a tick; time since the last tick is not included.
  double WorstMs() const { return fWorstMs; }

 private:
  QTimer fTimer;
  QElapsedTimer fClock;
  qint64 fLast = 0;
  double fWorstMs = 0;
};

struct TMainWindowLibrary {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  std::unique_ptr<test::TMusicDBFile> file;
  std::string libraryFile;
  TRef<TBenchConnection> connection;

  TMainWindowLibrary() {
    test::RegisterMusicDBItemClasses(env.Factory());
    libraryFile = bench::KeptSQLiteLibrary();
    TRef<ISQLConnection> sql;
    bool fill = true;
    if (!libraryFile.empty()) {
      // Must be asked before connecting, because SQLite creates a missing file on opening. A kept
      // library that exists is reused as it is; a temporary one leaves fill at true.
      fill = !fs::exists(libraryFile);
      sql = CreateSQLConnection("DriverID=SQLite;Database=" + libraryFile);
      if (fill) test::CreateMusicDB22(sql, TSQLDialect::SQLite);
    } else {
      file = std::make_unique<test::TMusicDBFile>();
      libraryFile = file->File();
      sql = file->Connect();
    }
    if (fill) bench::FillListingLibrary(sql, false, bench::LibraryItems());
    // Gives SQLite's query planner its statistics, and runs for a reused library as well.
    sql->PrepareStatement("ANALYZE")->ExecuteUpdatePrepared();
    sql = nullptr;
    connection = MakeRef<TBenchConnection>(env.Data(), "DriverID=SQLite;Database=" + libraryFile);
    connection->SetActiveSync();
  }
  ~TMainWindowLibrary() {
    // Events are pumped until the request worker has stopped, for at most 60 s, so that the
    // connection is not closed under a running request.
    test::ProcessEventsUntil([this] { return !gui::TDBRequestQueue::WorkerRunning(Connection()); }, 60000);
    connection->SetActive(false);
  }
  TRef<IDBConnection> Connection() const { return TRef<IDBConnection>(static_cast<IDBConnection*>(connection.Get())); }
};

void BM_StartToFirstPaintWithRootExpanded(benchmark::State& state) {
  test::EnsureGuiApplication();
  try {
    gui::PNGStore();
  } catch (const EMessage&) {
    gui::InitGuiImages(GetExeFolder());
  }
  TMainWindowLibrary library;
  gui::SetMessageDialogHook([](const gui::TMessageDialogRequest&) { return 0; });
  double worstStall = 0;
  for (auto _ : state) {
    std::unique_ptr<gui::TDBMainForm> form;
    // Started before the window is made, so that its construction counts towards the longest gap.
    TStallWatch watch;
    const auto start = std::chrono::steady_clock::now();
    form.reset(gui::MakeForm<gui::TDBMainForm>(nullptr, library.env.Data(), library.Connection(), false));
    form->resize(1280, 800);
    form->show();
    test::ProcessEventsUntil([&] { return !form->Browser()->Expanding(); }, 60000);
    // Unlike update(), repaint() paints before it returns, which puts the painting inside the
    // measured time.
    form->repaint();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    worstStall = std::max(worstStall, watch.WorstMs());
    state.counters["root_children"] = form->Browser()->model()->rowCount(form->Browser()->DatabaseNode());
    // The hour page's first slot may still be on the worker: it goes before the window.
    test::ProcessEventsUntil([&] { return !form->PlaylistBusy(); }, 60000);
    form.reset();
  }
  gui::SetMessageDialogHook(nullptr);
  state.counters["stall_ms"] = worstStall;
}
// With a fixed count the function is not rerun to find one, which would set up the library again
// each time.
BENCHMARK(BM_StartToFirstPaintWithRootExpanded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tarvok
