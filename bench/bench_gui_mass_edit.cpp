// Benchmark: the mass edit dialog over a selection of 2,000 items with attributes: making and
// filling the dialog, one Apply of the title row and OK together (goal at most 200 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/strings.h"
#include "gui/base/gui_message_queue.h"
#include "gui/items/mass_edit_item.h"
#include "instance/instance.h"
#include "playlist/playlist.h"
#include "playlist/simple_items.h"
#include "test_util.h"

namespace {

using namespace tarvok;
namespace fs = std::filesystem;

constexpr int kMassEditItems = 2000;

// QApplication keeps references to argc and argv for as long as it lives, so they are static here
// and not locals. The application is made once and is not deleted; a later call finds the instance
// and makes no second one. The platform variable is set without overwriting, so a value from the
// environment wins over "offscreen".
void EnsureMassEditApplication() {
  static int argc = 1;
  static char name[] = "bench_gui_mass_edit";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QApplication(argc, argv);
  }
  gui::InstallGuiMessageQueue();
}

struct TMassEditWorld {
  test::TempDir Dir;
  TRef<TTarvokInstance> Instance;
  TRef<IPlaylist> Selection;

  // The application must exist before the dialogs, and both ini files before Create and
  // Initialize, so that the instance starts with this configuration.
  TMassEditWorld() {
    EnsureMassEditApplication();
    fs::create_directories(Dir.Path() / "config");
    test::WriteFile(Dir.Path() / "config" / "Tarvok.ini", "[General]\r\nPlaylistCount=1\r\n[Cartwall]\r\nEnabled=off\r\n");
    test::WriteFile(Dir.Path() / "config" / "devices.ini", "[Playback]\r\nDefault=NOAUDIO\r\n");
    Instance = TTarvokInstance::Create(Dir.Path().string() + "/", "playout");
    Instance->Initialize();
    TRef<IInstanceData> data(Instance.Get());
    Selection = data->GetFactory()->GetModelCreators()->CreatePlaylist(data);
    Selection->BeginUpdate();
    for (int i = 0; i < kMassEditItems; ++i) {
      TRef<IPlaylistItem> item(data->GetFactory()->GetModelCreators()->CreateDummyPlaylistItem(data).Get());
      item->SetTitle("Track " + std::to_string(i));
      // The remainders give the dialog both shared and differing values: titles are all different,
      // item 97 is "Artist 0" again like item 0, each of the 5 moods is on 400 items, and each of
      // the 50 attribute names is on 40.
      item->SetArtist("Artist " + std::to_string(i % 97));
      item->GetAttributes()->Add("Mood=" + std::to_string(i % 5));
      item->GetAttributes()->Add("Attribute" + std::to_string(i % 50) + "=x");
      Selection->Add(TRef<IInterface>(item.Get()));
    }
    Selection->EndUpdate();
  }
  ~TMassEditWorld() {
    // The items were made with this instance's data, so the selection lets go of them before the
    // instance is finalized.
    Selection = nullptr;
    Instance->Finalize();
  }
};

void BM_MassEditFillApplyOk(benchmark::State& state) {
  TMassEditWorld world;
  TRef<IInstanceData> data(world.Instance.Get());
  int round = 0;
  // The world is made outside the loop, so only the dialog's life is timed, its destruction at the
  // end of each pass included.
  for (auto _ : state) {
    gui::TMassEditItemForm dialog(nullptr, data, world.Selection, false);
    // The counter goes up before its use, so each pass enters a title that the pass before did
    // not: "Title 1", then "Title 2".
    dialog.TitleBox()->setText(QString::fromStdString("Title " + std::to_string(++round)));
    dialog.Apply(gui::TMassEditItemForm::arTitle);
    dialog.OkClick();
  }
}
BENCHMARK(BM_MassEditFillApplyOk)->Unit(benchmark::kMillisecond);

}  // namespace
