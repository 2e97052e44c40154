// The voice-track recorder's costs while it records.
// - HandleStreamData: one 20 ms block of 48 kHz stereo floats into the live waveform of a 600-pixel
//   panel (goal: at most 20 us a block).
// - Memory: one minute of 48 kHz stereo floats appended in 20 ms blocks to the take's memory data;
//   "MB_per_minute" is the data's size (goal about 23 MB: 48000 x 2 x 4 x 60 bytes, nothing more) and
//   "peak_columns" shows that the live waveform keeps one value per pixel however long it runs.
// - Repaint: the live waveform of a full 600 x 80 panel painted into an image (goal: at most 2 ms).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <vector>

#include "gui/voicetrack/vt_recorder_form.h"
#include "processing/vt_recording.h"

namespace tarvok {
namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kBlockFrames = kRate / 50;  // 20 ms
constexpr int kColumns = 600;

std::vector<float> Block() {
  std::vector<float> block(size_t(kBlockFrames * kChannels));
  for (size_t i = 0; i < block.size(); ++i) block[i] = float(0.5 * std::sin(double(i) * 0.01));
  return block;
}

void BM_HandleStreamDataPerBlock(benchmark::State& state) {
  TVTLivePeaks peaks;
  peaks.Resize(kColumns, kRate, kChannels, sfFloat);
  const std::vector<float> block = Block();
  for (auto _ : state) peaks.HandleStreamData(block.data(), int32_t(block.size() * sizeof(float)));
  state.counters["columns"] = double(peaks.Values().size());
}
BENCHMARK(BM_HandleStreamDataPerBlock)->Unit(benchmark::kMicrosecond);

void BM_MemoryPerMinute(benchmark::State& state) {
  const std::vector<float> block = Block();
  double megabytes = 0;
  size_t columns = 0;
  for (auto _ : state) {
    TVTLivePeaks peaks;
    peaks.Resize(kColumns, kRate, kChannels, sfFloat);
    TRef<TVTMemoryStreamAdapter> data = MakeRef<TVTMemoryStreamAdapter>(&peaks);
    for (int i = 0; i < 60 * 50; ++i) data->Append(block.data(), int32_t(block.size() * sizeof(float)));
    megabytes = double(data->GetSize()) / 1048576.0;
    columns = peaks.Values().size();
  }
  state.counters["MB_per_minute"] = megabytes;
  state.counters["peak_columns"] = double(columns);
}
BENCHMARK(BM_MemoryPerMinute)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LiveWaveformRepaint(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "bench_vt_recorder";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
  TVTLivePeaks peaks;
  peaks.Resize(kColumns, kRate, kChannels, sfFloat);
  const std::vector<float> block = Block();
  for (int i = 0; i < 10 * 50; ++i) peaks.HandleStreamData(block.data(), int32_t(block.size() * sizeof(float)));
  QImage image(kColumns, 80, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter painter(&image);
    gui::PaintVTLivePeaks(painter, image.size(), peaks, 0x000000, 0x00C000);
  }
  state.counters["columns"] = double(peaks.Values().size());
}
BENCHMARK(BM_LiveWaveformRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvok
