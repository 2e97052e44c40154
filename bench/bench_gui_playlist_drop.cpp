// Benchmark: dropping files on a playlist window. Drag-enter of 500 and 5,000 file names, as the drop
// target takes them (the uri-list parsed, items made from the names; goal under 20 ms at 5,000), and
// the drop of 500 tagged MP3 files read with every import task (files per second).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMimeData>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "classes/configuration.h"
#include "classes/progress_indicator.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/playlist_drop_target.h"
#include "instance/instance.h"
#include "playlist/item_creation.h"
#include "support/run_program.h"
#include "test_util.h"

namespace {

using namespace tarvok;
namespace fs = std::filesystem;

// QApplication keeps references to argc and argv for as long as it lives, so they are static. The
// application is created once per process and never deleted, as every world built later calls this
// again.
void EnsureDropApplication() {
  static int argc = 1;
  static char name[] = "bench_gui_playlist_drop";
  static char* argv[] = {name, nullptr};
  // The last argument 0 makes setenv keep a QT_QPA_PLATFORM already in the environment, so the
  // offscreen platform is only the default. It has to be set before QApplication is constructed,
  // which picks the platform.
  if (QApplication::instance() == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QApplication(argc, argv);
  }
  gui::InstallGuiMessageQueue();
}

// Dir is declared before Instance, so it is destroyed after it, and the folder outlasts the
// instance that works in it.
struct TDropWorld {
  test::TempDir Dir;
  TRef<TTarvokInstance> Instance;

  // The order matters: the application first, then both configuration files, and only then the
  // instance, so that the files are in place when it initializes.
  TDropWorld() {
    EnsureDropApplication();
    fs::create_directories(Dir.Path() / "config");
    test::WriteFile(Dir.Path() / "config" / "Tarvok.ini", "[General]\r\nPlaylistCount=1\r\n[Cartwall]\r\nEnabled=off\r\n");
    test::WriteFile(Dir.Path() / "config" / "devices.ini", "[Playback]\r\nDefault=NOAUDIO\r\n");
    Instance = TTarvokInstance::Create(Dir.Path().string() + "/", "playout");
    Instance->Initialize();
  }
  ~TDropWorld() {
    Instance->Finalize();
    Instance = nullptr;
  }
  TRef<IInstanceData> Data() const { return TRef<IInstanceData>(Instance.Get()); }
};

void BM_DragEnterOfFileNames(benchmark::State& state) {
  TDropWorld world;
  QWidget widget;
  gui::TPlaylistDropTarget target(world.Data(), &widget);
  target.OnCanDrop = [](gui::TPlaylistDropTarget*, const TRef<IPlaylist>& iItems, bool& oAccept) {
    oAccept = iItems->GetCount() > 0;
  };
  std::string list;
  // Each entry is one CRLF-ended line, with %20 for a space: i = 7 gives the file name "Artist 7 -
  // Title 7.mp3" once decoded.
  for (int i = 0; i < state.range(0); ++i)
    list += "file:///srv/music/Artist%20" + std::to_string(i) + "%20-%20Title%20" + std::to_string(i) + ".mp3\r\n";
  QMimeData data;
  data.setData("text/uri-list", QByteArray::fromStdString(list));
  for (auto _ : state) {
    benchmark::DoNotOptimize(target.DragEnter(&data));
    // Leaving ends the drag outside the measured time, so each iteration times a fresh enter.
    state.PauseTiming();
    target.DragLeave();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DragEnterOfFileNames)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_DropOfTaggedFiles(benchmark::State& state) {
  TDropWorld world;
  constexpr int kFiles = 500;
  const fs::path wav = world.Dir.Path() / "tone.wav", mp3 = world.Dir.Path() / "tone.mp3";
  // Each step needs the file of the one before: sox writes the tone, lame encodes it, mid3v2 tags
  // the MP3. The first failure ends the benchmark before its timed loop.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "2", "sine",
                                 "440"},
        std::vector<std::string>{"lame", "--quiet", "-b", "128", wav.string(), mp3.string()},
        std::vector<std::string>{"mid3v2", "-t", "Tone", "-a", "Bench", mp3.string()}}) {
    const test::TProgramResult result = test::RunProgram(args);
    if (!result.started || result.exitCode != 0) {
      state.SkipWithError((args[0] + " is needed (scripts/install-deps installs it)").c_str());
      return;
    }
  }
  std::vector<std::string> files;
  // Encoding and tagging happen once; the 500 files are copies that differ only in name.
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file = world.Dir.Path() / ("track " + std::to_string(i) + ".mp3");
    fs::copy_file(mp3, file);
    files.push_back(file.string());
  }
  for (auto _ : state) {
    TRef<IPlaylist> playlist;
    gui::PlaylistFromDroppedFiles(world.Data(), files, AllFileImportTasks(), playlist,
                                  TRef<IProgressIndicator>(MakeRef<TDummyProgressIndicator>().Get()));
    benchmark::DoNotOptimize(playlist->GetCount());
  }
  // kIsRate divides the total by the measured time: 3 iterations make 1,500 files, so 6 seconds
  // would report 250 per second.
  state.counters["files_per_second"] = benchmark::Counter(double(kFiles) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DropOfTaggedFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

