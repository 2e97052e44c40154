// Benchmark: the browser host. Loading a desktop element of 30 folder browsers into the pane host
// until its first paint (goal at most 300 ms; counter "ms"), and one "BROWSER NEXT" from the command
// text to the next page shown (goal at most 1 ms per round trip).
#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "classes/factory.h"
#include "classes/sxml.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/browsers/browser_host_forms.h"
#include "gui/browsers/directory_browser.h"

namespace {

using namespace tarvok;
namespace fs = std::filesystem;

std::unique_ptr<test::TPlaylistGuiHost> NewBrowserHostWorld() {
  test::EnsureGuiApplication();
  auto host = std::make_unique<test::TPlaylistGuiHost>();
  host->Instance->AddSupportedFileExtension(".mp3");
  IFactory& factory = *host->Instance->GetFactory();
  factory.RegisterClass(gui::IBrowser::IID, CreateAdapter<gui::TDirectoryBrowserForm>(), 0);
  factory.RegisterClass(gui::IBrowser::IID, CreateAdapter<gui::TDirectoryTreeBrowserForm>(), 0);
  host->Config().WriteString("gui", "Browser", "FileDuration", "off");
  host->Config().WriteString("gui", "Browser", "AlwaysShowRecycleBin", "off");
  return host;
}

// 30 browsers over 30 folders of 50 files each, the last one active.
TRef<ISXMLNode> ThirtyBrowsers(const test::TPlaylistGuiHost& iHost) {
  std::string xml = "<Browsers ActivePage=\"29\">";
  for (int b = 0; b < 30; ++b) {
    const fs::path folder = iHost.Path("folder" + std::to_string(b));
    fs::create_directories(folder);
    for (int i = 0; i < 50; ++i) std::ofstream(folder / ("f" + std::to_string(i) + ".mp3")) << "x";
    xml += std::string(b % 2 ? "<DirectoryTreeBrowser" : "<DirectoryBrowser") + " Directory=\"" + folder.string() + "\"/>";
  }
  xml += "</Browsers>";
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  doc->SetXML(xml);
  return doc->GetDocumentElement();
}

void BM_LoadThirtyBrowsersUntilFirstPaint(benchmark::State& state) {
  auto world = NewBrowserHostWorld();
  const TRef<ISXMLNode> element = ThirtyBrowsers(*world);
  double ms = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<gui::TNewBrowserHostForm> host(gui::MakeForm<gui::TNewBrowserHostForm>(nullptr, world->Data()));
    host->resize(280, 600);
    host->LoadFromXML(element);
    host->show();
    host->grab();
    ms += timer.nsecsElapsed() / 1e6;
    if (host->GetCount() != 30) state.SkipWithError("not every browser loaded");
  }
  // The mean up to the first paint; freeing the host after it is not part of the goal.
  state.counters["ms"] = ms / double(state.iterations());
}
BENCHMARK(BM_LoadThirtyBrowsersUntilFirstPaint)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_BrowserNextRoundTrip(benchmark::State& state) {
  auto world = NewBrowserHostWorld();
  const TRef<ISXMLNode> element = ThirtyBrowsers(*world);
  std::unique_ptr<gui::TNewBrowserHostForm> host(gui::MakeForm<gui::TNewBrowserHostForm>(nullptr, world->Data()));
  host->resize(280, 600);
  host->LoadFromXML(element);
  host->show();
  int expected = host->GetIndex();
  for (auto _ : state) {
    host->ExecuteCommandText("BROWSER NEXT");
    expected = (expected + 1) % 30;
    if (host->GetIndex() != expected) state.SkipWithError("the next page did not show");
  }
}
BENCHMARK(BM_BrowserNextRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
