// Benchmark: opening "Select Playlist" on a filled week (168 hours of 12 entries, each hour with two
// attributes) of a local SQLite library. The time per iteration runs from creating the dialog to the
// last of its replies; the counters: "paint_ms", until the grid shows the week's summary (goal: at
// most 150 ms); "all_ms", until every reply arrived (goal: at most 500 ms); "stall_ms", the GUI
// thread's longest gap between two ticks of a 1 ms timer meanwhile (goal: at most 30 ms); and
// "requests", the requests one opening makes.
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
#include "gui/database/db_select_playlist_form.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "playlist/playlist.h"
#include "playlist/playlist_test_instance.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"

namespace tarvok {
namespace {

constexpr int kEntriesPerHour = 12;
const TDateTime kWeek = EncodeDate(2024, 3, 4);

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

struct TFilledWeek {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile file;
  TRef<test::TOpsConnection> connection;

  TFilledWeek() {
    test::RegisterMusicDBItemClasses(env.Factory());
    TRef<ISQLConnection> sql = file.Connect();
    sql->PrepareStatement(
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<500) INSERT INTO items (idx, xmltype, "
           "title, artist, type, totalduration) SELECT i, 'Silence', 'Song ' || i, 'Artist ' || i, 'Music', 300 FROM n")
        ->ExecuteUpdatePrepared();
    connection = MakeRef<test::TOpsConnection>(env.Data(), file.ConnectionString());
    connection->SetActiveSync();
    for (int hour = 0; hour < 168; ++hour) {
      const TDateTime slot = kWeek + hour / 24.0;
      TRef<IPlaylist> playlist = MakeRef<TPlaylist>(env.Data());
      for (int i = 0; i < kEntriesPerHour; ++i)
        playlist->Add(TRef<IInterface>(connection->CreatePlaylistItem(std::to_string(1 + (hour * 7 + i) % 500)).Get()));
      connection->SavePlaylist(slot, 0, playlist);
      connection->SavePlaylistAttributes(
          slot, NewStrings()->AddValue("Show", "Show " + std::to_string(hour % 24))->AddValue("Host", "Ann"));
    }
  }
};

void BM_OpenSelectPlaylistOnAFilledWeek(benchmark::State& state) {
  test::EnsureGuiApplication();
  try {
    gui::PNGStore();
  } catch (const EMessage&) {
    gui::InitGuiImages(GetExeFolder());
  }
  TFilledWeek week;
  gui::SetMessageDialogHook([](const gui::TMessageDialogRequest&) { return 0; });
  const TRef<IDBConnection> connection(static_cast<IDBConnection*>(week.connection.Get()));
  double paint = 0, all = 0, worst = 0;
  size_t requests = 0;
  // One opening first, so that styles, fonts and pictures are loaded before the clock runs.
  auto open = [&](double& oPainted, double& oDone, double& oStall) {
    week.connection->Recorder()->Clear();
    TStallWatch watch;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<gui::TDBSelectPlaylistForm> form(gui::MakeForm<gui::TDBSelectPlaylistForm>(
        nullptr, week.env.Data(), connection, 0, kWeek + 14 / 24.0));
    form->show();
    oPainted = -1;
    // The grid repaints from the summary in the same event that stores it.
    QObject::connect(form->vstGrid->model(), &QAbstractItemModel::dataChanged, [&] {
      if (oPainted < 0 && form->Data(7, 23).Count > 0) oPainted = clock.nsecsElapsed() / 1e6;
    });
    test::ProcessEventsUntil([&] { return form->Loaded(); }, 60000);
    oDone = clock.nsecsElapsed() / 1e6;
    QCoreApplication::processEvents();
    oStall = watch.WorstMs();
    requests = week.connection->Recorder()->Calls().size();
    form.reset();
  };
  double painted = 0, done = 0, stall = 0;
  open(painted, done, stall);
  for (auto _ : state) {
    open(painted, done, stall);
    paint = std::max(paint, painted);
    all = std::max(all, done);
    worst = std::max(worst, stall);
  }
  // The worst of the iterations.
  state.counters["paint_ms"] = paint;
  state.counters["all_ms"] = all;
  state.counters["stall_ms"] = worst;
  state.counters["requests"] = double(requests);
  test::ProcessEventsUntil([&] { return !gui::TDBRequestQueue::WorkerRunning(connection); }, 60000);
  gui::SetMessageDialogHook(nullptr);
}
BENCHMARK(BM_OpenSelectPlaylistOnAFilledWeek)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
}  // namespace tarvok
