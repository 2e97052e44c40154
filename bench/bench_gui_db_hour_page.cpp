// Benchmark: the database window's "Playlist" page generating and showing one hour from a
// 15-position template (10 random positions, two fills, a hard-timed specific item, a sub-playlist
// container and the end-of-hour marker) over a library of 20,000 songs on SQLite. The time per
// iteration runs from the command to the generated hour shown in the view; the counter "stall_ms"
// is the GUI thread's longest gap between two ticks of a 1 ms timer meanwhile (goal: at most 30 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>

#include "gui/base/gui_fixture.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/png_store.h"
#include "gui/database/db_main_form.h"
#include "gui/database/db_request_queue.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "playlist/playlist_test_instance.h"
#include "scheduler/db_template.h"
#include "scheduler/db_template_library_items.h"
#include "scheduler/dummy_template_items.h"
#include "scheduler/playlist_generator.h"
#include "scheduler/sub_playlist_template_items.h"
#include "support/music_db_fixture.h"
#include "support/music_db_item_classes.h"
#include "support/music_db_ops_connection.h"

namespace tarvok {
namespace {

// Generates an hour through the real window, over a song library written straight into SQLite.
// THourPageLibrary registers the item classes, fills the tables, opens the connection and posts
// the template named "Hour". The benchmark opens the form on that connection, waits until the page
// is idle, loads a slot and then generates repeatedly while a TStallWatch ticks on the same
// thread. Before the library goes away, the form is freed and the connection's request worker has
// to have stopped.
constexpr int kSongs = 20000;

// The longest gap between two ticks of a 1 ms timer on the GUI thread while it lives.
class TStallWatch {
 public:
  // Ticks at 10 ms and 42 ms record a gap of 32. An idle thread shows about 1 ms, the timer's own
  // interval.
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

struct THourPageLibrary {
  test::TInstanceOnRoot<test::TPlaylistTestInstance> env;
  test::TMusicDBFile file;
  TRef<test::TOpsConnection> connection;

  THourPageLibrary() {
    test::RegisterMusicDBItemClasses(env.Factory());
    IFactory& f = env.Factory();
    f.RegisterClass(IDBTemplate::IID, CreateAdapter<TDBTemplate>(), 0);
    RegisterLibraryDBTemplateItems(f);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TEndOfHourDBTemplateItem>(), 0);
    f.RegisterClass(IDBTemplateItem::IID, CreateAdapter<TSubPlaylistContainerDBTemplateItem>(), 0);
    TRef<ISQLConnection> sql = file.Connect();
    // A recursive query that counts from 1 to kSongs; put before an INSERT, it creates the rows
    // inside SQLite with one statement.
    const std::string numbers =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(kSongs) + ") ";
    // One transaction around the inserts spares SQLite a commit for each statement.
    sql->BeginTransaction();
    // Lengths run from 200 to 240: song 10 gets 200 + 70 % 41 = 229. Each of the five folders gets
    // 4,000 songs, and each of the 5,000 artists gets four. The news item has number 30001, so
    // kSongs must stay below that, and it is in no folder. The subplaylists table is emptied first
    // so that number 1 is free for "Local".
    for (const std::string& statement : {
             std::string("INSERT INTO folders (idx, name) VALUES (1, 'Pop'), (2, 'Rock'), (3, 'Soul'), "
                         "(4, 'Oldies'), (5, 'Current')"),
             numbers + "INSERT INTO items (idx, xmltype, title, artist, type, totalduration) SELECT i, 'Silence', "
                       "'Song ' || i, 'Artist ' || (i % 5000), 'Music', 200 + (i * 7) % 41 FROM n",
             numbers + "INSERT INTO item_folders (item, folder) SELECT i, 1 + i % 5 FROM n",
             std::string("INSERT INTO items (idx, xmltype, title, artist, type, totalduration) VALUES "
                         "(30001, 'Silence', 'News', 'Desk', 'News', 120)"),
             std::string("DELETE FROM subplaylists"),
             std::string("INSERT INTO subplaylists (idx, name) VALUES (1, 'Local')"),
         })
      sql->PrepareStatement(statement)->ExecuteUpdatePrepared();
    sql->CommitTransaction();
    connection = MakeRef<test::TOpsConnection>(env.Data(), file.ConnectionString());
    connection->SetActiveSync();

    TRef<TDBTemplate> hour = MakeRef<TDBTemplate>(env.Data());
    hour->SetName("Hour");
    auto add = [&](auto iItem) { hour->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(iItem.Get()))); };
    auto random = [&](int iFolder) {
      TRef<TRandomDBTemplateItem> item = MakeRef<TRandomDBTemplateItem>(env.Data());
      item->SetFolder(std::to_string(iFolder));
      add(item);
    };
    auto fill = [&](int iFolder) {
      TRef<TRandomFillDBTemplateItem> item = MakeRef<TRandomFillDBTemplateItem>(env.Data());
      item->SetFolder(std::to_string(iFolder));
      add(item);
    };
    // One random position for each folder, 1 to 5. With the second round below, the two fills, the
    // news, the container and the end marker this makes 15 positions.
    for (int i = 0; i < 5; ++i) random(1 + i);
    fill(1);
    TRef<TSpecificDBTemplateItem> news = MakeRef<TSpecificDBTemplateItem>(env.Data());
    news->SetItem("30001");
    news->SetTiming(timHard);
    // Half past the hour, as a time of day counted from midnight.
    news->SetFixTime(EncodeTime(0, 30, 0, 0));
    add(news);
    for (int i = 0; i < 5; ++i) random(1 + i);
    TRef<TSubPlaylistContainerDBTemplateItem> local = MakeRef<TSubPlaylistContainerDBTemplateItem>(env.Data());
    local->SetSubPlaylist(1);
    add(local);
    fill(2);
    add(MakeRef<TEndOfHourDBTemplateItem>(env.Data()));
    // The template is stored through the connection's own request handling, so the form can find
    // it there.
    connection->ProcessRequest("POST", "/hourtemplates/", hour->Save(0), nullptr, nullptr);
  }
};

void BM_GenerateAndShowHour(benchmark::State& state) {
  test::EnsureGuiApplication();
  try {
    gui::PNGStore();
  } catch (const EMessage&) {
    gui::InitGuiImages(GetExeFolder());
  }
  THourPageLibrary library;
  // Leaving a generated hour: "No", drop it.
  gui::SetMessageDialogHook([](const gui::TMessageDialogRequest&) { return 1; });
  const TRef<IDBConnection> connection(static_cast<IDBConnection*>(library.connection.Get()));
  std::unique_ptr<gui::TDBMainForm> form(gui::MakeForm<gui::TDBMainForm>(nullptr, library.env.Data(), connection, false));
  form->resize(1000, 700);
  form->show();
  form->pcMain->setCurrentWidget(form->tsPlaylist);
  // Idle needs a loaded sub-playlist as well as a quiet page. The library's "Local" row satisfies
  // this; without one, each wait would run to its limit.
  auto idle = [&] { return !form->PlaylistBusy() && form->SubPlaylistCount() > 0; };
  test::ProcessEventsUntil(idle, 60000);
  // The slot is 4 March 2024, 6:00. It is loaded before the loop, so its loading is not timed.
  form->LoadSlot(true, gui::SlotOf(EncodeDate(2024, 3, 4) + EncodeTime(6, 0, 0, 0)));
  test::ProcessEventsUntil(idle, 60000);
  form->RefreshGenerateMenu();
  test::ProcessEventsUntil(idle, 60000);
  double worst = 0;
  int64_t entries = 0;
  for (auto _ : state) {
    // A new watch for each hour, so gaps from the setup or between iterations do not count.
    TStallWatch watch;
    form->GenerateFromTemplates(0, -1);
    test::ProcessEventsUntil(idle, 60000);
    // Handles what is still pending, such as paints and a late tick, before the worst gap is read.
    QCoreApplication::processEvents();
    worst = std::max(worst, watch.WorstMs());
    entries += form->PlaylistContent(0)->GetCount();
  }
  // The worst gap over all iterations, while the entry count below is a mean.
  state.counters["stall_ms"] = worst;
  state.counters["entries_per_hour"] = double(entries) / double(state.iterations());
  form.reset();
  // The worker may still use the connection after the form is gone, and the library that owns it
  // is destroyed when this function ends.
  test::ProcessEventsUntil([&] { return !gui::TDBRequestQueue::WorkerRunning(connection); }, 60000);
  gui::SetMessageDialogHook(nullptr);
}
// Wall time is reported because CPU time of this thread would miss what the worker does.
BENCHMARK(BM_GenerateAndShowHour)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
}  // namespace tarvok
