// Benchmark: the library item list over the 1,000,000-item SQLite library of the listing benchmarks
// (listing_library.h), through a local connection, offscreen. Goals: the first rows painted 150 ms
// after a folder of 10,000 items was chosen, and 4 s after the listing of all items was asked
// (reply included); the GUI thread never still for more than 30 ms meanwhile (a 5 ms heartbeat,
// counter "max_stall_ms"); a page-down repaint anywhere under 8 ms; the re-sort of the million rows
// by "Title" on the worker under 2 s; the row store under 32 bytes a row beyond the reply's text
// (counter "store_bytes_per_row"), with the growth of the process's peak memory ("peak_rss_growth_mb").
// The library is made in a temporary file for each run, or once in TARVOK_BENCH_SQLITE_LIBRARY and
// read from there by later runs; either way it is on the disk before the first measurement.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "classes/configuration.h"
#include "classes/strings.h"
#include "gui/base/gui_message_queue.h"
#include "gui/database/db_item_tree_view.h"
#include "instance/instance.h"
#include "listing_library.h"
#include "musicdb/local_db_connection.h"
#include "musicdb/sqlite_db_backend.h"
#include "platform/memory_policy.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "test_util.h"

namespace {

using namespace tarvok;
namespace fs = std::filesystem;

double PeakMemoryMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

class TBenchConnection : public TBaseLocalDBConnection {
 public:
  TBenchConnection(const TRef<IInstanceData>& iInstance, std::string iConnectionString)
      : TBaseLocalDBConnection(iInstance, 3600 * 1000), fConnectionString(std::move(iConnectionString)) {}
  TDBCapabilities GetDBCapabilities() override { return {dbcStorageRedirection}; }
  TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
    TRef<TSQLiteDBBackend> backend =
        MakeRef<TSQLiteDBBackend>(fInstance, CreateSQLConnection(fConnectionString), TDBBackendOptions{});
    // As the program's SQLite connection: its reads on connections of their own.
    backend->DeferReaderConnections([connection = fConnectionString] { return CreateSQLConnection(connection); });
    return TRef<IDBBackend>(backend.Get());
  }

 private:
  std::string fConnectionString;
};

// Runs the GUI thread's events until iDone, for at most 120 s. Between events the thread sleeps in
// the event loop, as it does in the program (a loop that kept asking for events would take a core
// from the workers it waits for); a 1 ms tick wakes it to look at iDone.
template <class F>
bool PumpUntil(F iDone) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.start(1);
  while (!iDone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The instance, the library, the connection and the view, made once for every benchmark.
// The GUI thread's longest stall while it runs: a 5 ms timer that notes the longest gap between
// two of its beats, less its own period.
struct THeartbeat {
  QElapsedTimer Beat;
  QTimer Timer;
  double Longest = 0;
  THeartbeat() {
    Timer.setInterval(5);
    QObject::connect(&Timer, &QTimer::timeout, [this] {
      Longest = std::max(Longest, Beat.nsecsElapsed() / 1e6);
      Beat.restart();
    });
  }
  void Start() {
    Beat.start();
    Timer.start();
  }
  // The longest stall in ms, the time since the last beat included: a stall just before the end
  // (the view laying out the rows it was just given) has no beat after it.
  double Stop() {
    Timer.stop();
    Longest = std::max(Longest, Beat.nsecsElapsed() / 1e6);
    return std::max(0.0, Longest - 5);
  }
};

struct TItemListWorld {
  test::TempDir Dir;
  TRef<TTarvokInstance> Instance;
  std::unique_ptr<test::TMusicDBFile> File;
  std::string LibraryFile;
  TRef<TBenchConnection> Connection;
  std::unique_ptr<gui::TDBItemTreeView> View;
  std::string Error;

  TItemListWorld() {
    static int argc = 1;
    static char name[] = "bench_gui_item_list";
    static char* argv[] = {name, nullptr};
    // The program's own allocator settings, which decide how freed listings are handed back.
    SetProcessMemoryPolicy();
    if (QApplication::instance() == nullptr) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
      new QApplication(argc, argv);
    }
    gui::InstallGuiMessageQueue();
    fs::create_directories(Dir.Path() / "config");
    test::WriteFile(Dir.Path() / "config" / "Tarvok.ini", "[General]\r\nPlaylistCount=1\r\n[Cartwall]\r\nEnabled=off\r\n");
    test::WriteFile(Dir.Path() / "config" / "devices.ini", "[Playback]\r\nDefault=NOAUDIO\r\n");
    Instance = TTarvokInstance::Create(Dir.Path().string() + "/", "playout");
    Instance->Initialize();
    TRef<IInstanceData> data(Instance.Get());
    test::RegisterMusicDBItemClasses(*data->GetFactory());
    LibraryFile = bench::KeptSQLiteLibrary();
    TRef<ISQLConnection> sql;
    bool fill = true;
    if (!LibraryFile.empty()) {
      fill = !fs::exists(LibraryFile);
      sql = CreateSQLConnection("DriverID=SQLite;Database=" + LibraryFile);
      if (fill) test::CreateMusicDB22(sql, TSQLDialect::SQLite);
    } else {
      File = std::make_unique<test::TMusicDBFile>();
      LibraryFile = File->File();
      sql = File->Connect();
    }
    if (fill) bench::FillListingLibrary(sql, false, bench::LibraryItems());
    // The statistics once per file: a kept file has them from when it was made, and reading the
    // whole file again for them would change what the first listing finds in the page cache.
    TRef<ISQLResultSet> statistics =
        sql->PrepareStatement("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'")->ExecuteQueryPrepared();
    if (fill || !statistics->First() || statistics->GetValue(1).AsInt64() == 0)
      sql->PrepareStatement("ANALYZE")->ExecuteUpdatePrepared();
    statistics = nullptr;
    sql = nullptr;
    // What was written reaches the disk before anything is measured.
    bench::SyncLibraryFile(LibraryFile);
    Connection = MakeRef<TBenchConnection>(data, "DriverID=SQLite;Database=" + LibraryFile);
    Connection->SetActiveSync();
    View = std::make_unique<gui::TDBItemTreeView>(nullptr, data, TRef<IDBConnection>(Connection.Get()));
    View->resize(1920, 1000);
    View->show();
    // The window's first exposure (its backing store, the first paint of every child, fonts) is
    // settled here, before any measurement: it belongs to showing the window, not to a fill.
    PumpUntil([this] { return View->windowHandle() != nullptr && View->windowHandle()->isExposed(); });
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ~TItemListWorld() {
    View.reset();
    PumpUntil([this] { return !gui::TDBRequestQueue::WorkerRunning(TRef<IDBConnection>(Connection.Get())); });
    Connection = nullptr;
    Instance->Finalize();
  }

  bool Ready() const { return !View->Loading() && !View->Sorting(); }
  // Fills and paints; the seconds until the first rows were painted, the longest stall of a 5 ms
  // heartbeat meanwhile in oStall.
  double FillAndPaint(const std::string& iURL, const TRef<IStrings>& iParameters, double& oStall) {
    THeartbeat heartbeat;
    const auto start = std::chrono::steady_clock::now();
    heartbeat.Start();
    View->SetURLAndParameters(iURL, iParameters);
    PumpUntil([this] { return Ready(); });
    View->viewport()->repaint();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    oStall = heartbeat.Stop();
    return seconds;
  }
};

TItemListWorld& World() {
  static TItemListWorld world;
  return world;
}

void BM_FolderOf10000FirstRowsPainted(benchmark::State& state) {
  TItemListWorld& world = World();
  TRef<IStrings> folder = NewStrings();
  folder->AddValue("folder", "1");
  double worstStall = 0;
  for (auto _ : state) {
    double stall = 0;
    state.SetIterationTime(world.FillAndPaint("/items/", folder, stall));
    worstStall = std::max(worstStall, stall);
  }
  state.counters["rows"] = world.View->RowCount();
  state.counters["max_stall_ms"] = worstStall;
}
BENCHMARK(BM_FolderOf10000FirstRowsPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_AllItemsFirstRowsPainted(benchmark::State& state) {
  TItemListWorld& world = World();
  world.View->SetURL("");
  const double peakBefore = PeakMemoryMB();
  double worstStall = 0, replySeconds = 0, totalSeconds = 0;
  // When the worker has the reply in the store and starts to sort it.
  std::atomic<int64_t> sortStart{0};
  world.View->OnWorkerSort = [&] { sortStart = std::chrono::steady_clock::now().time_since_epoch().count(); };
  for (auto _ : state) {
    double stall = 0;
    const auto start = std::chrono::steady_clock::now();
    const double seconds = world.FillAndPaint("/items/", nullptr, stall);
    state.SetIterationTime(seconds);
    totalSeconds += seconds;
    replySeconds += std::chrono::duration<double>(std::chrono::steady_clock::duration(sortStart.load()) -
                                                  start.time_since_epoch()).count();
    worstStall = std::max(worstStall, stall);
  }
  world.View->OnWorkerSort = nullptr;
  // The request and the reading of its reply, and the sort, the index and the hand-over after it.
  state.counters["reply_s"] = replySeconds / static_cast<double>(state.iterations());
  state.counters["sort_and_show_s"] = (totalSeconds - replySeconds) / static_cast<double>(state.iterations());
  const int rows = world.View->RowCount();
  state.counters["rows"] = rows;
  state.counters["max_stall_ms"] = worstStall;
  state.counters["store_bytes_per_row"] = rows > 0 ? static_cast<double>(world.View->RowStoreBytes()) / rows : 0;
  state.counters["peak_rss_growth_mb"] = PeakMemoryMB() - peakBefore;
}
BENCHMARK(BM_AllItemsFirstRowsPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PageDownRepaint(benchmark::State& state) {
  TItemListWorld& world = World();
  if (world.View->RowCount() < 1000) world.View->SetURL("/items/");
  PumpUntil([&] { return world.Ready(); });
  QScrollBar* bar = world.View->verticalScrollBar();
  std::mt19937 random(7);
  for (auto _ : state) {
    bar->setValue(static_cast<int>(random() % static_cast<unsigned>(std::max(1, bar->maximum()))));
    const auto start = std::chrono::steady_clock::now();
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    world.View->viewport()->repaint();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["rows"] = world.View->RowCount();
}
BENCHMARK(BM_PageDownRepaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_ResortByTitleOnTheWorker(benchmark::State& state) {
  TItemListWorld& world = World();
  if (world.View->RowCount() < 1000) world.View->SetURL("/items/");
  PumpUntil([&] { return world.Ready(); });
  double worstStall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world.View->sortByColumn(gui::TDBItemTreeView::colArtist, Qt::AscendingOrder);
    PumpUntil([&] { return world.Ready(); });
    state.ResumeTiming();
    THeartbeat heartbeat;
    const auto start = std::chrono::steady_clock::now();
    heartbeat.Start();
    world.View->sortByColumn(gui::TDBItemTreeView::colTitle, Qt::AscendingOrder);
    PumpUntil([&] { return world.Ready(); });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    worstStall = std::max(worstStall, heartbeat.Stop());
  }
  state.counters["rows"] = world.View->RowCount();
  state.counters["max_stall_ms"] = worstStall;
}
BENCHMARK(BM_ResortByTitleOnTheWorker)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
