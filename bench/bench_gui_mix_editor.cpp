// Benchmark: the mix editor's history, offscreen. Three items, the middle one a "ram:" take holding
// 60 s of stereo float audio (made by sox): the growth of the resident memory over 200 recorded
// operations on the take ("rss_growth_mib", goal at most 16: a snapshot costs the items' metadata,
// not their audio), and one undo and one redo step ("median_ms" and "p99_ms" per step, goal at
// most 20 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "gui/base/instance_form.h"
#include "gui/cueing/mix_editor_form.h"
#include "gui/waveform/multi_waveform_editor.h"
#include "gui_view_world.h"
#include "playlist/file_playlist_item.h"
#include "playlist/playlist.h"
#include "services/file_data.h"
#include "support/run_program.h"

namespace {

using namespace tarvok;

// The first two fields of statm are the total and the resident size, both counted in pages, so the
// second is multiplied by the page size: 25,600 pages of 4,096 bytes give 100 MiB.
double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct TMixWorld {
  test::TempDir Dir;
  TRef<TTarvokInstance> Instance;
  std::vector<TRef<IPlaylistItem>> Items;
  gui::TMixEditorForm* Form = nullptr;

  // Builds the instance, the audio file, the three items and the form, in that order, as each
  // needs the one before. The same file serves all three items; only the middle one gets it as RAM
  // data.
  TMixWorld() {
    bench::EnsureViewApplication();
    std::filesystem::create_directories(Dir.Path() / "config");
    Instance = TTarvokInstance::Create(Dir.Path().string() + "/", "playout");
    Instance->Initialize();
    TRef<IInstanceData> data(Instance.Get());
    const std::filesystem::path take = Dir.Path() / "take.wav";
    // 60 s at 44,100 frames, 2 channels and 4 bytes a sample are 21,168,000 bytes, about 20 MiB.
    // One extra copy of the audio is therefore already more than the 16 MiB the history may grow
    // by.
    test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32", take.string(),
                      "synth", "60", "sine", "440"},
                     {.env = {}, .mergeStderr = true});
    // Returns the concrete item type, not the interface, because SetRAMFileData is called on the
    // take below. The duration is set by hand and has to agree with the 60 s that sox is asked
    // for.
    auto song = [&](const std::string& iTitle, const std::string& iFile) {
      auto item = MakeRef<TFilePlaylistItem>(data);
      item->SetFilename(iFile);
      item->SetTitle(iTitle);
      item->SetDuration(60);
      return item;
    };
    auto ram = song("Take", "ram:take");
    ram->SetRAMFileData(TRef<IFileData>(MakeRef<TLocalFileData>(take.string()).Get()));
    Items = {TRef<IPlaylistItem>(song("A", take.string()).Get()), TRef<IPlaylistItem>(ram.Get()),
             TRef<IPlaylistItem>(song("C", take.string()).Get())};
    Items[0]->SetCuePosition(ptStartNext, 50);
    TRef<TPlaylist> playlist = MakeRef<TPlaylist>(data);
    for (const TRef<IPlaylistItem>& item : Items) playlist->Add(TRef<IInterface>(item.Get()));
    Form = gui::MakeForm<gui::TMixEditorForm>(nullptr, data);
    Form->resize(1200, 600);
    Form->show();
    Form->SetPlaylist(TRef<IPlaylist>(playlist.Get()));
    // Lets the events of showing and filling the form run now, so that they do not fall into a
    // measurement.
    bench::PumpView(50);
  }
  ~TMixWorld() {
    // The form goes first, while the items and the instance it works with still exist; the
    // instance is finalized last.
    delete Form;
    Items.clear();
    Instance->Finalize();
  }
  // One operation on the take, as the editor reports an effect.
  void Operate(int iStep) {
    // The fade-out point moves in steps of 0.1 s from 30.0 to 39.9 and then starts over: step 37
    // and step 137 both give 33.7. Two steps in a row never set the same value, so each operation
    // has a real change to record.
    Items[1]->SetCuePosition(ptFadeOut, 30 + (iStep % 100) * 0.1);
    gui::TMultiWaveformEditor& editor = *Form->WaveformEditor();
    editor.OnAfterOperation(editor, "Effect", 1);
  }
};

// Sorts the caller's vector in place, so call it only when the order of the samples no longer
// matters. With 400 samples the median is the one at index 200 and the 99th percentile the one at
// index 396. Without samples no counter is set.
void Report(benchmark::State& iState, std::vector<double>& ioMs) {
  if (ioMs.empty()) return;
  std::sort(ioMs.begin(), ioMs.end());
  iState.counters["median_ms"] = ioMs[ioMs.size() / 2];
  iState.counters["p99_ms"] = ioMs[std::min(ioMs.size() - 1, static_cast<size_t>(0.99 * double(ioMs.size())))];
  iState.counters["goal_ms"] = 20;
}

void BM_MixEditorHistoryMemory(benchmark::State& state) {
  for (auto _ : state) {
    TMixWorld world;
    // One operation before the baseline keeps what only the first one allocates out of the growth,
    // which then covers steps 1 to 200.
    world.Operate(0);
    const double before = ResidentMiB();
    for (int i = 1; i <= 200; ++i) world.Operate(i);
    bench::PumpView(20);
    state.counters["rss_growth_mib"] = ResidentMiB() - before;
    state.counters["goal_rss_growth_mib"] = 16;
    // Shows how many steps the form really holds, so that the growth can be read against it.
    state.counters["undo_steps"] = world.Form->UndoCount();
  }
}
BENCHMARK(BM_MixEditorHistoryMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MixEditorUndoRedo(benchmark::State& state) {
  TMixWorld world;
  // The undo in the loop needs recorded operations to go back over. Each pass undoes one step and
  // redoes it, so every pass starts from the same place in the history.
  world.Operate(0);
  world.Operate(1);
  std::vector<double> ms;
  for (auto _ : state) {
    for (bool undo : {true, false}) {
      const auto start = std::chrono::steady_clock::now();
      undo ? world.Form->UndoClick() : world.Form->RedoClick();
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      ms.push_back(took.count());
    }
    // The last two samples are this pass's undo and redo. The benchmark wants seconds: 6 ms and 4
    // ms become 0.010.
    state.SetIterationTime(ms[ms.size() - 1] / 1000 + ms[ms.size() - 2] / 1000);
  }
  // Only after the loop, since the sort would break the "last two samples" rule that the iteration
  // time relies on.
  Report(state, ms);
}
BENCHMARK(BM_MixEditorUndoRedo)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
