// Benchmark: the text playlist view over a playlist of 10,000 entries. Assigning the playlist (goal
// at most 150 ms), sorting it by Title (at most 100 ms), re-synchronising after one move (at most
// 5 ms) and painting one screen of rows with every cached time taken again (at most 5 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/instance_form.h"
#include "gui/items/text_playlist_view.h"
#include "instance/instance.h"
#include "playlist/item_metadata.h"
#include "playlist/playlist.h"
#include "playlist/simple_items.h"
#include "test_util.h"

namespace {

using namespace tarvok;
namespace fs = std::filesystem;

// Each benchmark builds its own instance, a temporary playlist filled with reproducible
// pseudo-random titles, and one text view without a parent. The view is given the list by
// AssignList, and the loops then pause the clock while they undo or disturb the state, so that
// only the operation in question is timed. The entry count also bounds the rows that are moved and
// picks the row scrolled to.
constexpr int kEntries = 10000;

void EnsureTextViewApplication() {
  // QApplication keeps references to argc and argv for its whole life, so they are static; the
  // application itself is never deleted.
  static int argc = 1;
  static char name[] = "bench_gui_text_playlist_view";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QApplication(argc, argv);
  }
  gui::InstallGuiMessageQueue();
}

// The configuration files are written before the instance initializes on that folder. Teardown
// runs the other way: the view goes before the list it shows, then the instance is finalized, and
// the folder, declared first, is removed last.
struct TTextViewWorld {
  test::TempDir Dir;
  TRef<TTarvokInstance> Instance;
  TRef<IPlaylist> List;
  gui::TTextPlaylistTreeView* View = nullptr;

  TTextViewWorld() {
    EnsureTextViewApplication();
    fs::create_directories(Dir.Path() / "config");
    test::WriteFile(Dir.Path() / "config" / "Tarvok.ini", "[General]\r\nPlaylistCount=1\r\n[Cartwall]\r\nEnabled=off\r\n");
    test::WriteFile(Dir.Path() / "config" / "devices.ini", "[Playback]\r\nDefault=NOAUDIO\r\n");
    Instance = TTarvokInstance::Create(Dir.Path().string() + "/", "playout");
    Instance->Initialize();
    TRef<IInstanceData> data(Instance.Get());
    // Titles that sort naturally ("Track 2" before "Track 10"), in an order far from sorted.
    List = TRef<IPlaylist>(MakeRef<TTemporaryPlaylist>(data).Get());
    // The fixed seed gives the same titles on every run. With 10,000 draws from 100,000 numbers
    // some titles repeat, so the sort also meets equal keys.
    std::mt19937 random(7);
    List->BeginUpdate();
    for (int i = 0; i < kEntries; ++i) {
      TRef<IPlaylistItem> item(data->GetFactory()->GetModelCreators()->CreateDummyPlaylistItem(data).Get());
      item->SetTitle("Track " + std::to_string(random() % 100000));
      item->SetArtist("Artist " + std::to_string(i % 97));
      item->SetDuration(60 + i % 240);
      List->Add(TRef<IInterface>(item.Get()));
      // The metadata is reached by index, so the entry must already be in the list. Start times
      // rise by 1/8640 per entry, from 0.25 through 1.0 at entry 6,480.
      List->GetMetadata(i)->SetStartTime(sttCalculated, 0.25 + i / 8640.0);
    }
    List->EndUpdate();
    View = gui::MakeForm<gui::TTextPlaylistTreeView>(nullptr, data, "", nullptr);
    View->resize(900, 700);
  }
  ~TTextViewWorld() {
    delete View;
    List = nullptr;
    Instance->Finalize();
  }
};

void BM_AssignTenThousandEntries(benchmark::State& state) {
  TTextViewWorld world;
  for (auto _ : state) {
    state.PauseTiming();
    // Detaching the list first makes every timed call a full assignment rather than a repeat with
    // the same list.
    world.View->AssignList(nullptr);
    state.ResumeTiming();
    world.View->AssignList(TRef<IBaseList>(world.List.Get()));
  }
}
BENCHMARK(BM_AssignTenThousandEntries)->Unit(benchmark::kMillisecond);

void BM_SortTenThousandByTitle(benchmark::State& state) {
  TTextViewWorld world;
  world.View->AssignList(TRef<IBaseList>(world.List.Get()));
  for (auto _ : state) {
    state.PauseTiming();
    // Column -1 takes the sorting away, so that the timed call does not start from rows already in
    // title order.
    world.View->sortByColumn(-1, Qt::AscendingOrder);
    state.ResumeTiming();
    world.View->sortByColumn(gui::TTextPlaylistTreeViewColumn::colTitle, Qt::AscendingOrder);
  }
}
BENCHMARK(BM_SortTenThousandByTitle)->Unit(benchmark::kMillisecond);

void BM_ResyncAfterOneMove(benchmark::State& state) {
  TTextViewWorld world;
  world.View->AssignList(TRef<IBaseList>(world.List.Get()));
  std::mt19937 random(11);
  // Both bounds are inclusive, so every drawn row is a valid index from 0 to 9,999.
  std::uniform_int_distribution<int> row(0, kEntries - 1);
  for (auto _ : state) {
    state.PauseTiming();
    // The two draws may be equal, which leaves the entry in place. Moves add up over the
    // iterations, as the list is not put back.
    world.List->Move(row(random), row(random));
    state.ResumeTiming();
    world.View->Resync();
  }
}
BENCHMARK(BM_ResyncAfterOneMove)->Unit(benchmark::kMillisecond);

void BM_PaintOneScreen(benchmark::State& state) {
  TTextViewWorld world;
  world.View->AssignList(TRef<IBaseList>(world.List.Get()));
  world.View->show();
  world.View->scrollTo(world.View->model()->index(kEntries / 2, 0));
  // The size is read after show(), once the viewport has its laid-out size.
  QImage image(world.View->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    state.PauseTiming();
    // Every row's time is taken again, as after a change of the playlist.
    world.View->SetOnGetTimeValue(nullptr);
    state.ResumeTiming();
    // An image takes one active painter at a time; this one ends with the iteration, before the
    // next is made.
    QPainter painter(&image);
    world.View->viewport()->render(&painter);
  }
}
BENCHMARK(BM_PaintOneScreen)->Unit(benchmark::kMillisecond);

}  // namespace
