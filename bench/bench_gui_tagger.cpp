// Benchmark: the file tagger's start. From the instance's start over a root folder whose
// "TarvokTag.qzb" holds 10 folder browsers, each on a folder of 2,000 files, to the tagger window's
// first paint, offscreen (goal at most 1.5 s; counter "ms"; "window_ms" is the window's share).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "classes/factory.h"
#include "gui/base/playout_fixtures.h"
#include "gui/browsers/browser_host.h"
#include "gui/playout/core_gui_registrations.h"
#include "gui/playout/tag_files_form.h"

namespace {

using namespace tarvok;
namespace fs = std::filesystem;

void BM_TaggerStartUntilFirstPaint(benchmark::State& state) {
  test::EnsureGuiApplication();
  test::TPlayoutRoot root(1, 1);
  root.Write("gui", "[Browser]\r\nFileDuration=off\r\n");
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Browsers ActivePage=\"9\">";
  for (int b = 0; b < 10; ++b) {
    const fs::path folder = root.Path("folder" + std::to_string(b));
    fs::create_directories(folder);
    for (int i = 0; i < 2000; ++i) std::ofstream(folder / ("song" + std::to_string(i) + ".mp3")) << "x";
    xml += "<DirectoryBrowser Directory=\"" + folder.string() + "\"/>";
  }
  xml += "</Browsers>\n";
  std::ofstream(root.Path(gui::kTagBrowserFileName)) << xml;

  double ms = 0, windowMs = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    test::TPlayoutInstance world(root);
    IFactory& factory = *world.Instance->GetFactory();
    if (factory.GetClasses(gui::IBrowser::IID).empty()) gui::RegisterCoreGUIClasses(factory);
    const qint64 windowStart = timer.nsecsElapsed();
    std::unique_ptr<gui::TTagFilesForm> form(new gui::TTagFilesForm(world.Get()));
    form->show();
    form->grab();
    ms += timer.nsecsElapsed() / 1e6;
    windowMs += (timer.nsecsElapsed() - windowStart) / 1e6;
    if (form->BrowserHost()->GetCount() != 10) state.SkipWithError("not every browser loaded");
  }
  // The means up to the first paint; closing the window and the instance is not part of the goal.
  state.counters["ms"] = ms / double(state.iterations());
  state.counters["window_ms"] = windowMs / double(state.iterations());
}
BENCHMARK(BM_TaggerStartUntilFirstPaint)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
