// Benchmark: opening a 10,000-item playlist file through the open dialog's loading (OpenPlaylistFiles,
// the dialog answered by a provider) with the progress window against a do-nothing indicator. Goal:
// the window costs at most 10 % over the dummy.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <string>
#include <vector>

#include "gui/base/file_dialogs.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/playlist_file_dialogs.h"
#include "gui/base/progress.h"
#include "playlist/file_item_fixtures.h"
#include "test_util.h"

namespace {

using namespace tarvok;

constexpr int kItems = 10000;

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "bench_gui_playlist_open";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    new QApplication(argc, argv);
  }
  gui::InstallGuiMessageQueue();
}

// Shared body of both benchmarks; iWindow changes only the progress indicator, so the difference
// between their times is the cost of the window.
void OpenPlaylist(benchmark::State& state, bool iWindow) {
  EnsureApplication();
  test::TempDir root;
  TRef<test::TFileTestInstance> instance = test::TFileTestInstance::Create(root.Path().string());
  const TRef<IInstanceData> data(instance.Get());
  {
    // The block ends the life of the item classes before the instance is finalized below.
    test::TCoreItemClasses classes(*instance->GetFactory());
    const std::string file = (root.Path() / "day.qzp").string();
    {
      // The source playlist lives only in this inner block, so it is released before timing starts
      // and only the saved file remains.
      TRef<TPlaylist> playlist = MakeRef<TPlaylist>(data);
      for (int i = 0; i < kItems; ++i) {
        auto item = MakeRef<TFilePlaylistItem>(data);
        item->SetFilename("/srv/music/track " + std::to_string(i) + ".mp3");
        item->SetTitle("Track " + std::to_string(i));
        playlist->Add(TRef<IInterface>(item.Get()));
      }
      playlist->SaveToFile(file);
    }
    // The provider answers at once with the saved file, so no dialog waits for a user. It holds
    // file by reference and must be removed before file goes out of scope.
    gui::SetFileDialogProvider([&](const gui::TFileDialogRequest&) {
      return gui::TFileDialogAnswer{true, {file}, 1};
    });
    for (auto _ : state) {
      std::vector<TRef<IPlaylist>> playlists;
      TRef<IProgressIndicator> progress =
          iWindow ? TRef<IProgressIndicator>(MakeRef<gui::TProgressFormWrapper>(data, true).Get())
                  : TRef<IProgressIndicator>(MakeRef<TDummyProgressIndicator>().Get());
      // The checks run left to right, so playlists[0] is read only when the call succeeded and the
      // list is not empty. A count other than 10,000 also marks the run as failed.
      if (!gui::OpenPlaylistFiles(data, playlists, "Open Playlist", nullptr, nullptr, progress, false) ||
          playlists.empty() || playlists[0]->GetCount() != kItems)
        state.SkipWithError("the playlist did not load");
      // Both releases lie inside the timed loop, so giving up the indicator and the loaded
      // playlist counts towards each iteration.
      progress = nullptr;
      playlists.clear();
    }
    gui::SetFileDialogProvider(nullptr);
  }
  instance->Finalize();
}

void BM_OpenPlaylistFilesDummyIndicator(benchmark::State& state) { OpenPlaylist(state, false); }
BENCHMARK(BM_OpenPlaylistFilesDummyIndicator)->Unit(benchmark::kMillisecond);

void BM_OpenPlaylistFilesProgressWindow(benchmark::State& state) { OpenPlaylist(state, true); }
BENCHMARK(BM_OpenPlaylistFilesProgressWindow)->Unit(benchmark::kMillisecond);

}  // namespace
