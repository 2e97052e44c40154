// Benchmark: the folder browser. The first paint of a folder of 5,000 supported files with durations
// off (goal at most 200 ms; counter "ms"), and with durations on, the time until all 1,000 durations
// of a folder show and the longest stall of the GUI thread meanwhile (goal at most 16 ms; counters
// "seconds" and "max_stall_ms"; "shown_after_limit" when not all showed within 120 s). Every wait has
// a limit.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "classes/factory.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/browsers/directory_browser.h"
#include "playlist/audio_file_type_handler.h"
#include "support/run_program.h"

namespace {

using namespace tarvok;
namespace fs = std::filesystem;

std::unique_ptr<test::TPlaylistGuiHost> NewHost() {
  test::EnsureGuiApplication();
  auto host = std::make_unique<test::TPlaylistGuiHost>();
  host->Instance->AddSupportedFileExtension(".mp3");
  host->Instance->AddSupportedFileExtension(".wav");
  host->Instance->GetFactory()->RegisterClass(IFileTypeHandler::IID, CreateAdapter<TBassFileTypeHandler>(), 0);
  return host;
}

void BM_FirstPaintOf5000Files(benchmark::State& state) {
  auto host = NewHost();
  const fs::path folder = host->Path("many");
  fs::create_directories(folder);
  for (int i = 0; i < 5000; ++i) std::ofstream(folder / ("f" + std::to_string(10000 + i) + ".mp3")) << "x";
  host->Config().WriteString("gui", "Browser", "FileDuration", "off");
  double ms = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<gui::TDirectoryBrowserForm> form(
        gui::MakeForm<gui::TDirectoryBrowserForm>(nullptr, folder.string(), std::string(), host->Data()));
    form->resize(300, 600);
    form->show();
    QAbstractItemModel* model = form->View()->model();
    if (!test::ProcessEventsUntil([&] { return model->rowCount(form->View()->rootIndex()) == 5000; }, 30000))
      state.SkipWithError("the folder did not fill");
    form->grab();
    ms = timer.nsecsElapsed() / 1e6;
  }
  state.counters["ms"] = ms;
}
BENCHMARK(BM_FirstPaintOf5000Files)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ThousandDurations(benchmark::State& state) {
  auto host = NewHost();
  const fs::path folder = host->Path("tones");
  fs::create_directories(folder);
  const fs::path tone = host->Path("tone.wav");
  const test::TProgramResult sox =
      test::RunProgram({"sox", "-n", "-r", "8000", "-c", "1", tone.string(), "synth", "65", "sine", "440"});
  if (!sox.started || sox.exitCode != 0) {
    state.SkipWithError("sox is missing or failed");
    return;
  }
  for (int i = 0; i < 1000; ++i) fs::copy_file(tone, folder / ("t" + std::to_string(10000 + i) + ".wav"));
  host->Config().WriteString("gui", "Browser", "FileDuration", "on");
  double seconds = 0, maxStall = 0;
  for (auto _ : state) {
    std::unique_ptr<gui::TDirectoryBrowserForm> form(
        gui::MakeForm<gui::TDirectoryBrowserForm>(nullptr, folder.string(), std::string(), host->Data()));
    form->resize(300, 600);
    form->show();
    QAbstractItemModel* model = form->View()->model();
    // The proxy's indexes do not outlive its changes: the root is read afresh at every look.
    test::ProcessEventsUntil([&] { return model->rowCount(form->View()->rootIndex()) == 1000; }, 30000);
    QElapsedTimer timer, tick;
    timer.start();
    tick.start();
    qint64 stall = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { stall = std::max(stall, tick.restart()); });
    beat.start(0);
    // Every row is painted again and again, as a scrolled view would.
    int count = 0;
    auto shown = [&] {
      count = 0;
      const QModelIndex root = form->View()->rootIndex();
      for (int r = 0; r < 1000; ++r)
        if (!model->index(r, 1, root).data().toString().isEmpty()) ++count;
      return count == 1000;
    };
    if (!test::ProcessEventsUntil(shown, 120000)) state.counters["shown_after_limit"] = count;
    seconds = timer.nsecsElapsed() / 1e9;
    maxStall = static_cast<double>(stall);
  }
  state.counters["seconds"] = seconds;
  state.counters["max_stall_ms"] = maxStall;
}
BENCHMARK(BM_ThousandDurations)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
