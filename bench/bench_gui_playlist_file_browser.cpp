// Benchmark: the playlist-file browser. Opening an ".m3u" of 10,000 local WAV files in the browser
// until its first rows show (goal at most 500 ms; counter "first_ms") and until all rows show
// (counter "all_ms"). The file is read on the browser's worker, so the two are close together: the
// loaded playlist is handed to the view in one piece. And the longest stall of the event loop while a ".qzp"
// of 100,000 entries loads (goal under 50 ms; counter "worst_gap_ms").
#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gui/base/gui_fixture.h"
#include "gui/base/playlist_gui_fixtures.h"
#include "gui/browsers/playlist_browsers.h"
#include "playlist/playlist.h"
#include "gui/items/text_playlist_view.h"

namespace {

using namespace tarvok;
namespace fs = std::filesystem;

constexpr int kFiles = 10000;

// One second of 8 kHz 8-bit mono silence as a WAV file.
void WriteWav(const fs::path& iPath) {
  const uint32_t samples = 8000;
  std::ofstream out(iPath, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + samples);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(8000);
  u16(1);
  u16(8);
  out.write("data", 4);
  u32(samples);
  for (uint32_t i = 0; i < samples; ++i) out.put(char(0x80));
}

void BM_OpenM3UOfTenThousandFiles(benchmark::State& state) {
  test::EnsureGuiApplication();
  auto world = std::make_unique<test::TPlaylistGuiHost>();
  world->Instance->AddSupportedFileExtension(".wav");
  const fs::path folder = world->Path("music");
  fs::create_directories(folder);
  WriteWav(folder / "f0.wav");
  std::ofstream list(world->Path("big.m3u"));
  list << "#EXTM3U\n";
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file = folder / ("f" + std::to_string(i) + ".wav");
    if (i > 0) fs::copy_file(folder / "f0.wav", file);
    list << file.string() << "\n";
  }
  list.close();
  double first = 0, all = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<gui::TPlaylistFileBrowserForm> form(
        gui::MakeForm<gui::TPlaylistFileBrowserForm>(nullptr, world->Path("big.m3u"), std::string(), world->Data()));
    form->resize(400, 600);
    form->show();
    QAbstractItemModel* model = form->PlaylistView()->model();
    test::ProcessEventsUntil([&] { return model->rowCount() > 0; }, 60000);
    form->grab();
    first += timer.nsecsElapsed() / 1e6;
    test::ProcessEventsUntil([&] { return model->rowCount() >= kFiles; }, 60000);
    form->grab();
    all += timer.nsecsElapsed() / 1e6;
    if (model->rowCount() != kFiles) state.SkipWithError("not every row shows");
  }
  state.counters["first_ms"] = first / double(state.iterations());
  state.counters["all_ms"] = all / double(state.iterations());
}
BENCHMARK(BM_OpenM3UOfTenThousandFiles)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_EventLoopWhileALargePlaylistLoads(benchmark::State& state) {
  test::EnsureGuiApplication();
  auto world = std::make_unique<test::TPlaylistGuiHost>();
  const std::string file = world->Path("large.qzp");
  {
    TRef<IPlaylist> playlist = world->NewPlaylist();
    playlist->BeginUpdate();
    for (int i = 0; i < 100000; ++i) playlist->Add(TRef<IInterface>(world->Dummy("Entry " + std::to_string(i)).Get()));
    playlist->EndUpdate();
    playlist->SaveToFile(file);
  }
  double worstGap = 0;
  for (auto _ : state) {
    std::unique_ptr<gui::TPlaylistFileBrowserForm> form(
        gui::MakeForm<gui::TPlaylistFileBrowserForm>(nullptr, file, std::string(), world->Data()));
    form->resize(400, 600);
    form->show();
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer ticker;
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      worst = std::max(worst, now - last);
      last = now;
    });
    ticker.start();
    test::ProcessEventsUntil([&] { return !form->Loading(); }, 120000);
    // The content reaches the view in the queued call that ends the load; one more turn shows it.
    QCoreApplication::processEvents();
    worstGap = std::max(worstGap, double(std::max(worst, clock.elapsed() - last)));
    if (form->PlaylistView()->GetPlaylist()->GetCount() != 100000) state.SkipWithError("not every entry loaded");
  }
  state.counters["worst_gap_ms"] = worstGap;
}
BENCHMARK(BM_EventLoopWhileALargePlaylistLoads)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
