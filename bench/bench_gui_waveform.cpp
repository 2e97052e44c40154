// Benchmark: the waveform painting on the GUI thread, offscreen. DrawWaveform of one item at
// 1920 x 200 with all fifteen cue markers, their labels and times, fades and a volume envelope of
// 10, 100 and 1,000 points (goal at 100 points: median at most 3 ms, p99 at most 5 ms; the three
// figures show whether the cost grows with the points linearly, not with points times columns), and
// the time ruler at 1920 px (goal: at most 1 ms). Counters: "median_ms" and "p99_ms" per case.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

#include "gui/waveform/waveform_paint.h"
#include "gui/waveform/waveform_timeline.h"
#include "gui_view_world.h"
#include "idle_item.h"

namespace {

using namespace tarvok;

constexpr int kWidth = 1920, kHeight = 200;

// An instance with one 200 s item carrying every cue position and an envelope of iPoints points.
struct TWaveformWorld {
  test::TempDir Dir;
  TRef<TTarvokInstance> Instance;
  TRef<IPlaylistItem> Item;

  explicit TWaveformWorld(int iPoints) {
    bench::EnsureViewApplication();
    std::filesystem::create_directories(Dir.Path() / "config");
    Instance = TTarvokInstance::Create(Dir.Path().string() + "/", "playout");
    Instance->Initialize();
    TRef<IInstanceData> data(Instance.Get());
    Item = TRef<IPlaylistItem>(MakeRef<bench::TIdleItem>(data).Get());
    Item->SetDuration(200);
    for (int t = 0; t < TEnum<TCuePositionType>::kCount; ++t)
      Item->SetCuePosition(static_cast<TCuePositionType>(t), 5 + 12.5 * t);
    Item->SetFadeDuration(3);
    TRef<IEnvelope> envelope = Item->GetVolumeEnvelope();
    envelope->BeginUpdate();
    for (int i = 0; i < iPoints; ++i) envelope->AddPoint(200.0 * i / iPoints, i % 2 == 0 ? -3.0f : -12.0f, "bench");
    envelope->EndUpdate();
  }
  ~TWaveformWorld() {
    Item = nullptr;
    Instance->Finalize();
  }
};

void Report(benchmark::State& iState, std::vector<double>& ioMs) {
  if (ioMs.empty()) return;
  std::sort(ioMs.begin(), ioMs.end());
  iState.counters["median_ms"] = ioMs[ioMs.size() / 2];
  iState.counters["p99_ms"] = ioMs[std::min(ioMs.size() - 1, static_cast<size_t>(0.99 * double(ioMs.size())))];
}

void BM_DrawWaveform(benchmark::State& state) {
  TWaveformWorld world(static_cast<int>(state.range(0)));
  const gui::TWaveformSkin skin;
  std::vector<float> peaks(kWidth);
  for (int x = 0; x < kWidth; ++x) peaks[x] = static_cast<float>(0.4 + 0.5 * std::fabs(std::sin(x * 0.37)));
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  const gui::TWaveformOptions options = gui::TWaveformOptions::All();
  TRef<IInstanceData> data(world.Instance.Get());
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    QPainter painter(&image);
    gui::DrawWaveform(data, painter, image.rect(), options, skin, world.Item, 0, kWidth / 200.0, 100, true, -1,
                      ptCueIn, nullptr, peaks);
    painter.end();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    ms.push_back(took.count());
    state.SetIterationTime(took.count() / 1000);
  }
  Report(state, ms);
}
BENCHMARK(BM_DrawWaveform)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DrawTimeline(benchmark::State& state) {
  bench::EnsureViewApplication();
  const gui::TWaveformSkin skin;
  gui::TWaveformTimelineBitmap ruler;
  ruler.SetWidth(kWidth);
  ruler.AdjustHeight(skin);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ruler.DrawTimeline(skin, 0, 0, 100, kWidth / 200.0);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    ms.push_back(took.count());
    state.SetIterationTime(took.count() / 1000);
  }
  Report(state, ms);
}
BENCHMARK(BM_DrawTimeline)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
