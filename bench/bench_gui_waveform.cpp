// Benchmark: the waveform painting on the GUI thread, offscreen. DrawWaveform of one item at
// 1920 x 200 with all fifteen cue markers, their labels and times, fades and a volume envelope of
// 10, 100 and 1,000 points (goal at 100 points: median at most 3 ms, p99 at most 5 ms; the three
// figures show whether the cost grows with the points linearly, not with points times columns), and
// the time ruler at 1920 px (goal: at most 1 ms). Counters: "median_ms" and "p99_ms" per case.
//
// The waveform display at 1920 x 200 over a one-hour MP3 (made here with ffmpeg, this sox writing no
// MP3) whose peaks the program's analyzer put into the cache once before any timing, so that the
// figures are the display's: the first complete paint after SetItem (goal: at most 200 ms), a full
// repaint with the peaks valid (at most 8 ms), a zoom step at zooms 2 .. 4096 (median at most 16 ms,
// p99 at most 33 ms), a scroll by one page and a 20-pixel drag (each at most 16 ms), the position
// ticks of 8 playing displays ("core_percent", goal under 5) and the growth of the resident memory
// over zoom 4096 across the hour ("rss_growth_mib", goal at most 32).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollBar>

#include <fstream>
#include <memory>
#include <thread>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

#include "gui/waveform/multi_waveform_editor.h"
#include "gui/waveform/waveform_display.h"
#include "gui/waveform/waveform_paint.h"
#include "gui/waveform/waveform_timeline.h"
#include "gui_view_world.h"
#include "idle_item.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "processing/dummy_peak_analyzer.h"
#include "support/run_program.h"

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

// ---- the display over an hour ---------------------------------------------------------------------

constexpr double kHour = 60 * 60;

// The program's instance (with its graphical cueing module and peak analyzer) on a folder of its
// own, and the hour's MP3 there, analysed into the cache once.
struct THourWorld {
  test::TempDir Dir;
  TRef<TTarvokInstance> Instance;
  std::filesystem::path File;
  bool Ready = false;

  THourWorld() {
    bench::EnsureViewApplication();
    std::filesystem::create_directories(Dir.Path() / "config");
    File = Dir.Path() / "hour.mp3";
    const test::TProgramResult made =
        test::RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                          "anoisesrc=d=" + std::to_string(int(kHour)) + ":c=pink:a=0.3:r=44100", "-ac", "2", "-c:a",
                          "libmp3lame", "-b:a", "128k", File.string()});
    if (!made.started || made.exitCode != 0) return;
    Instance = TTarvokInstance::Create(Dir.Path().string() + "/", "playout");
    Instance->Initialize();
    // Once through the zooms the benchmarks visit, so that the cache and the analyzer's levels are warm.
    std::unique_ptr<gui::TWaveformDisplay> display = Display();
    Complete(*display);
    // The figures are worth nothing over the full-scale stand-in of items without peaks.
    if (dynamic_cast<TDummyPeakAnalyzer*>(display->PeakAnalyzer().Get()) != nullptr) return;
    for (int z = 2; z <= gui::TWaveformDisplay::kMaxZoom; z *= 2) {
      display->ZoomIn(-1);
      Complete(*display);
    }
    Ready = true;
  }
  ~THourWorld() {
    if (Instance) Instance->Finalize();
  }
  TRef<IPlaylistItem> Item() {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(TRef<IInstanceData>(Instance.Get()));
    item->SetFilename(File.string());
    item->SetDuration(kHour);
    return TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(item.Get()));
  }
  std::unique_ptr<gui::TWaveformDisplay> Display() {
    auto display = std::make_unique<gui::TWaveformDisplay>(nullptr, TRef<IInstanceData>(Instance.Get()));
    display->resize(kWidth, kHeight);
    display->SetItem(Item());
    return display;
  }
  // Paints until the peaks are complete, taking the analyzer's "DATA_READY" as they come.
  static bool Complete(gui::TWaveformDisplay& iDisplay) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    for (;;) {
      iDisplay.UpdateImage();
      if (!iDisplay.IncompleteData()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
};

THourWorld& Hour() {
  static THourWorld world;
  return world;
}

double Ms(std::chrono::steady_clock::time_point iStart) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - iStart).count();
}

void BM_DisplayFirstCompletePaint(benchmark::State& state) {
  if (!Hour().Ready) return state.SkipWithError("no hour MP3 (ffmpeg with lame needed)");
  std::vector<double> ms;
  for (auto _ : state) {
    auto display = std::make_unique<gui::TWaveformDisplay>(nullptr, TRef<IInstanceData>(Hour().Instance.Get()));
    display->resize(kWidth, kHeight);
    const auto start = std::chrono::steady_clock::now();
    display->SetItem(Hour().Item());
    if (!THourWorld::Complete(*display)) state.SkipWithError("not complete");
    ms.push_back(Ms(start));
    state.SetIterationTime(ms.back() / 1000);
  }
  Report(state, ms);
  state.counters["goal_ms"] = 200;
}
BENCHMARK(BM_DisplayFirstCompletePaint)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DisplayRepaintWithDataValid(benchmark::State& state) {
  if (!Hour().Ready) return state.SkipWithError("no hour MP3 (ffmpeg with lame needed)");
  std::unique_ptr<gui::TWaveformDisplay> display = Hour().Display();
  THourWorld::Complete(*display);
  double position = 0;
  display->OnGetPosition = [&](gui::TWaveformDisplay&) { return position; };
  std::vector<double> ms;
  for (auto _ : state) {
    position += 3;  // two pixels on at 0.53 px/s: the tick invalidates the image alone
    display->PositionTick();
    const auto start = std::chrono::steady_clock::now();
    display->UpdateImage();
    ms.push_back(Ms(start));
    state.SetIterationTime(ms.back() / 1000);
  }
  Report(state, ms);
  state.counters["goal_ms"] = 8;
}
BENCHMARK(BM_DisplayRepaintWithDataValid)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DisplayZoomStep(benchmark::State& state) {
  if (!Hour().Ready) return state.SkipWithError("no hour MP3 (ffmpeg with lame needed)");
  std::unique_ptr<gui::TWaveformDisplay> display = Hour().Display();
  THourWorld::Complete(*display);
  std::vector<double> ms;
  for (auto _ : state) {
    if (display->ZoomLevel() == gui::TWaveformDisplay::kMaxZoom) {
      display->ZoomOutFull();
      display->UpdateImage();
    }
    const auto start = std::chrono::steady_clock::now();
    display->ZoomIn(kWidth / 3);
    display->UpdateImage();
    ms.push_back(Ms(start));
    state.SetIterationTime(ms.back() / 1000);
  }
  Report(state, ms);
  state.counters["goal_median_ms"] = 16;
  state.counters["goal_p99_ms"] = 33;
}
BENCHMARK(BM_DisplayZoomStep)->Iterations(12 * 20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Arg 0: a page of the scroll bar; arg 1: a 20-pixel drag of the waveform with the mouse.
void BM_DisplayScroll(benchmark::State& state) {
  if (!Hour().Ready) return state.SkipWithError("no hour MP3 (ffmpeg with lame needed)");
  std::unique_ptr<gui::TWaveformDisplay> display = Hour().Display();
  gui::TWaveformOptions options = display->Options();
  display->SetOptions(options.Include(gui::woMouseNavigation));
  for (int i = 0; i < 6; ++i) display->ZoomIn(0);
  THourWorld::Complete(*display);
  const bool drag = state.range(0) == 1;
  const auto send = [&](QEvent::Type iType, int iX) {
    QMouseEvent event(iType, QPointF(iX, 50), QPointF(iX, 50), Qt::LeftButton,
                      iType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(display.get(), &event);
  };
  std::vector<double> ms;
  int x = 0;
  for (auto _ : state) {
    if (drag && x == 0) {
      display->SetOffset(kWidth * 40);
      x = kWidth - 1;
      send(QEvent::MouseButtonPress, x);
    }
    const int offset = display->Offset();
    const auto start = std::chrono::steady_clock::now();
    if (drag) {
      x -= 20;
      send(QEvent::MouseMove, x);
    } else {
      QScrollBar* bar = display->ScrollBar();
      bar->setValue(bar->value() + bar->pageStep() > bar->maximum() ? 0 : bar->value() + bar->pageStep());
    }
    display->UpdateImage();
    ms.push_back(Ms(start));
    state.SetIterationTime(ms.back() / 1000);
    if (drag && (x < 40 || display->Offset() == offset)) {
      send(QEvent::MouseButtonRelease, x);
      x = 0;
    }
  }
  if (drag && x != 0) send(QEvent::MouseButtonRelease, x);
  Report(state, ms);
  state.counters["goal_ms"] = 16;
}
BENCHMARK(BM_DisplayScroll)->Arg(0)->Arg(1)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_DisplayPositionTicksOfEight(benchmark::State& state) {
  if (!Hour().Ready) return state.SkipWithError("no hour MP3 (ffmpeg with lame needed)");
  std::vector<std::unique_ptr<gui::TWaveformDisplay>> displays;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i) {
    displays.push_back(Hour().Display());
    THourWorld::Complete(*displays.back());
    // Each plays from its own point of the hour, in real time.
    displays.back()->OnGetPosition = [started, i](gui::TWaveformDisplay&) {
      return 300.0 * i + std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
  }
  double percent = 0;
  for (auto _ : state) {
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      for (auto& display : displays) {
        display->PositionTick();
        display->UpdateImage();
      }
      next += std::chrono::milliseconds(50);
      std::this_thread::sleep_until(next);
    }
    percent = 100 * (CpuSeconds() - cpu) / (Ms(start) / 1000);
  }
  state.counters["core_percent"] = percent;
  state.counters["goal_core_percent"] = 5;
}
BENCHMARK(BM_DisplayPositionTicksOfEight)->Iterations(1)->Unit(benchmark::kSecond);

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_DisplayMemoryAtZoom4096(benchmark::State& state) {
  if (!Hour().Ready) return state.SkipWithError("no hour MP3 (ffmpeg with lame needed)");
  double growth = 0;
  for (auto _ : state) {
    const double before = ResidentMiB();
    std::unique_ptr<gui::TWaveformDisplay> display = Hour().Display();
    while (display->ZoomLevel() < gui::TWaveformDisplay::kMaxZoom) display->ZoomIn(0);
    // Sixteen windows spread over the hour, each with its peaks complete.
    for (int i = 0; i < 16; ++i) {
      display->SetOffset(int(double(kWidth) * (gui::TWaveformDisplay::kMaxZoom - 1) * i / 16));
      display->ScrollBar()->setValue(display->Offset());
      THourWorld::Complete(*display);
    }
    growth = ResidentMiB() - before;
  }
  state.counters["rss_growth_mib"] = growth;
  state.counters["goal_rss_growth_mib"] = 32;
}
BENCHMARK(BM_DisplayMemoryAtZoom4096)->Iterations(1)->Unit(benchmark::kSecond);

// ---- the multi-item editor: three lanes of the hour at 1920 x 600 ------------------------------------
// Goals: a full repaint with the peaks valid at most 12 ms; one mouse move of a mix-point drag
// (offsets, three lanes rendered again) at most 16 ms; a zoom step at most 25 ms.

std::unique_ptr<gui::TMultiWaveformEditor> HourEditor() {
  auto editor = std::make_unique<gui::TMultiWaveformEditor>(nullptr, TRef<IInstanceData>(Hour().Instance.Get()));
  editor->resize(1920, 600);
  editor->show();
  TRef<TPlaylist> playlist = MakeRef<TPlaylist>(TRef<IInstanceData>(Hour().Instance.Get()));
  for (int i = 0; i < 3; ++i) {
    TRef<IPlaylistItem> item = Hour().Item();
    item->SetCuePosition(ptStartNext, kHour - 20);
    playlist->Add(TRef<IInterface>(item.Get()));
  }
  editor->SetPlaylist(TRef<IPlaylist>(playlist.Get()));
  return editor;
}

bool CompleteEditor(gui::TMultiWaveformEditor& iEditor) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  for (;;) {
    iEditor.UpdateImages();
    bool incomplete = false;
    for (const auto& info : iEditor.Info()) incomplete = incomplete || (info->Shown() && info->IncompleteData);
    if (!incomplete) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void BM_EditorRepaintWithDataValid(benchmark::State& state) {
  if (!Hour().Ready) return state.SkipWithError("no hour MP3 (ffmpeg with lame needed)");
  std::unique_ptr<gui::TMultiWaveformEditor> editor = HourEditor();
  CompleteEditor(*editor);
  double position = 0;
  editor->OnGetPosition = [&](gui::TMultiWaveformEditor&) { return position; };
  std::vector<double> ms;
  for (auto _ : state) {
    position += 10;  // a pixel or more on: every image is drawn again, the peaks stay
    editor->PositionTick();
    const auto start = std::chrono::steady_clock::now();
    editor->UpdateImages();
    ms.push_back(Ms(start));
    state.SetIterationTime(ms.back() / 1000);
  }
  Report(state, ms);
  state.counters["goal_ms"] = 12;
}
BENCHMARK(BM_EditorRepaintWithDataValid)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EditorMixPointDragMove(benchmark::State& state) {
  if (!Hour().Ready) return state.SkipWithError("no hour MP3 (ffmpeg with lame needed)");
  std::unique_ptr<gui::TMultiWaveformEditor> editor = HourEditor();
  CompleteEditor(*editor);
  const auto& lane = *editor->Info()[1];
  const QPoint at(lane.WaveformRect.left() + 40, lane.DrawRect.center().y());
  auto send = [&](QEvent::Type iType, QPoint iAt, Qt::MouseButton iButton, Qt::MouseButtons iButtons) {
    QMouseEvent event(iType, QPointF(iAt), QPointF(iAt), iButton, iButtons, Qt::NoModifier);
    QCoreApplication::sendEvent(editor.get(), &event);
  };
  send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  std::vector<double> ms;
  int step = 0;
  for (auto _ : state) {
    step = (step + 1) % 20;
    const auto start = std::chrono::steady_clock::now();
    send(QEvent::MouseMove, at + QPoint(step - 10, 0), Qt::NoButton, Qt::LeftButton);
    CompleteEditor(*editor);
    ms.push_back(Ms(start));
    state.SetIterationTime(ms.back() / 1000);
  }
  send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  Report(state, ms);
  state.counters["goal_ms"] = 16;
}
BENCHMARK(BM_EditorMixPointDragMove)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EditorZoomStep(benchmark::State& state) {
  if (!Hour().Ready) return state.SkipWithError("no hour MP3 (ffmpeg with lame needed)");
  std::unique_ptr<gui::TMultiWaveformEditor> editor = HourEditor();
  CompleteEditor(*editor);
  std::vector<double> ms;
  bool in = true;
  for (auto _ : state) {
    const double before = editor->Resolution();
    const auto start = std::chrono::steady_clock::now();
    if (in)
      editor->ZoomIn(-1);
    else
      editor->ZoomOut(-1);
    CompleteEditor(*editor);
    ms.push_back(Ms(start));
    state.SetIterationTime(ms.back() / 1000);
    if (editor->Resolution() == before || editor->Resolution() > 64) in = !in;
  }
  Report(state, ms);
  state.counters["goal_ms"] = 25;
}
BENCHMARK(BM_EditorZoomStep)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
