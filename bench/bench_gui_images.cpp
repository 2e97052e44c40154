// Benchmark: the GUI's pictures on the offscreen platform: a 300x28 item progress bar painted
// double-buffered (goal at most 50 us), a kept image fetched from the image store (at most 1 us), and
// the bilinear resize of a 256-pixel picture to 48 pixels (at most 1 ms).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <cstdlib>

#include "gui/base/png_store.h"
#include "gui/base/progress_bar.h"
#include "gui/base/progress_bar_fixtures.h"
#include "services/test_tarvok_instance.h"
#include "test_util.h"

namespace {

using namespace tarvok;

// Times three picture operations, each with its setup kept outside the measured loop. Every
// benchmark calls EnsureApplication first, which makes the one QGuiApplication if none exists yet
// and leaves it alive until the process ends.
void EnsureApplication() {
  // Static because QGuiApplication refers to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "bench_gui_images";
  static char* argv[] = {name, nullptr};
  // The platform has to be set before the constructor reads it; the final 0 keeps a value already
  // in the environment.
  if (QGuiApplication::instance() == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QGuiApplication(argc, argv);
  }
}

void BM_DrawProgressBarDoubleBuffered(benchmark::State& state) {
  EnsureApplication();
  test::TInstanceOnRoot<test::TServicesTestInstance> host;
  TRef<test::TBarItem> item = MakeRef<test::TBarItem>(host.Data());
  item->Cues = {{ptCueIn, 2}, {ptRamp1, 12}, {ptRamp2, 20}, {ptOutro, 180}};
  TRef<test::TBarSource> source = MakeRef<test::TBarSource>(host.Data(), true, 15.0);
  const gui::TProgressBarColors colors{0xC0C0C0, 0, 0x808080, 0xC06030, 0xE0E0E0, 0x4040E0, 0x40C040,
                                       0x40C0E0, 0x4080E0, 0x206020};
  // Holds the whole bar: the rectangle covers x 10 to 309 and y 6 to 33.
  QImage target(320, 40, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&target);
  for (auto _ : state)
    gui::DrawProgressBar(TRef<IPlaylistItem>(item.Get()), host.Data(), TRef<IAudioSource>(source.Get()), painter,
                         QRect(10, 6, 300, 28), colors, {gui::pboRamp, gui::pboSplit}, false, true);
}
BENCHMARK(BM_DrawProgressBarDoubleBuffered)->Unit(benchmark::kMicrosecond);

void BM_GetPNGHit(benchmark::State& state) {
  EnsureApplication();
  test::TempDir folder;
  gui::TPNGStore store(folder.Path().string());
  // Fetched once beforehand with the same name and size, so the loop measures only repeated
  // fetches.
  store.GetPNG("button_start", 22);
  for (auto _ : state) benchmark::DoNotOptimize(&store.GetPNG("button_start", 22));
}
BENCHMARK(BM_GetPNGHit)->Unit(benchmark::kNanosecond);

void BM_SmoothResize256To48(benchmark::State& state) {
  EnsureApplication();
  QImage source(256, 256, QImage::Format_ARGB32);
  // Gradients in all four channels: x=200, y=100 gives red 200, green 100, blue 150 and alpha 155.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) source.setPixel(x, y, qRgba(x, y, (x + y) / 2, 255 - x / 2));
  for (auto _ : state) {
    // A fresh copy each time, since the resize changes its argument; source stays at 256 pixels
    // for the next pass.
    QImage image = source;
    gui::SmoothResizePNG(image, 48, 48);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_SmoothResize256To48)->Unit(benchmark::kMicrosecond);

}  // namespace
