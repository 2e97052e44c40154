// Benchmarks of the clock tool windows on the offscreen platform:
// - one LED clock drawn at 1080 x 1080 at a minute with many dots lit (goal at most 5 ms);
// - one 100 ms refresh of 20 time windows whose text changes every time ("hh:nn:ss.u"), painting
//   included; the counter "core_percent" is the share of one core the 10 Hz refresh takes (goal
//   under 5 %).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "gui/base/gui_message_queue.h"
#include "gui/toolwindows/led_clock.h"
#include "gui/toolwindows/time_tool_window.h"
#include "services/test_tarvok_instance.h"
#include "test_util.h"

namespace {

using namespace tarvok;

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "bench_gui_clocks";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QApplication(argc, argv);
    gui::InstallGuiMessageQueue();
  }
}

// The corrected clock is what the benchmark sets.
class TBenchClockInstance : public test::TServicesTestInstance {
 public:
  static TRef<TBenchClockInstance> Create(const std::string& iRoot, const std::string&) {
    return TRef<TBenchClockInstance>::Adopt(new TBenchClockInstance(iRoot));
  }
  TDateTime FakeNow() override { return Now; }
  TDateTime Now = EncodeDate(2024, 3, 5) + EncodeTime(8, 58, 0, 0);

 private:
  explicit TBenchClockInstance(const std::string& iRoot) : TServicesTestInstance(iRoot, "playout") {}
};

void BM_LEDClockDraw1080(benchmark::State& state) {
  EnsureApplication();
  QImage image(1080, 1080, QImage::Format_RGB32);
  int second = 0;
  for (auto _ : state) {
    gui::DrawLEDClock(image, 8, 58, 30 + second, 0x0000FF, 0x000000);
    second = (second + 1) % 30;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LEDClockDraw1080)->Unit(benchmark::kMillisecond);

void BM_TwentyTimeWindowsRefresh(benchmark::State& state) {
  EnsureApplication();
  test::TInstanceOnRoot<TBenchClockInstance> host;
  std::vector<std::unique_ptr<gui::TTimeToolWindowForm>> forms;
  for (int i = 0; i < 20; ++i) {
    forms.emplace_back(gui::MakeForm<gui::TTimeToolWindowForm>(nullptr, host.Data()));
    gui::TTimeToolWindowForm& form = *forms.back();
    form.Timer()->stop();
    form.SetTimeFormat("hh:nn:ss.u");
    form.resize(252, 72);
    form.show();
  }
  QApplication::processEvents();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    host.instance->Now += 0.1 / 86400;
    for (auto& form : forms) form->UpdateTime();
    QApplication::processEvents();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double perRefresh = state.iterations() > 0 ? seconds / double(state.iterations()) : 0;
  state.counters["core_percent"] = perRefresh / 0.1 * 100;
}
BENCHMARK(BM_TwentyTimeWindowsRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace
