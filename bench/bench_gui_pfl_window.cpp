// Benchmark of the PFL player window: from the drop of a local MP3 to its first audible frame on the
// real-time silent output, and the longest stall of the GUI thread meanwhile. Goals: at most 150 ms
// to the first audible frame, no stall over 16 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <filesystem>
#include <string>

#include "gui/base/gui_fixture.h"
#include "gui/toolwindows/pfl_window.h"
#include "playlist/file_playlist_item.h"
#include "playlist/mpeg_file_type_handlers.h"
#include "sound/mixing_outputs.h"
#include "sound/silent_devices.h"
#include "sound/source_fixtures.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

namespace fs = std::filesystem;

// The window on "NA:PFL" of the real-time silent output, and a 70-second MP3 tone.
struct TPFLBench {
  // Declared first and so destroyed last: the folder with the audio files outlives every other
  // member.
  test::TempDir Root;
  TRef<test::TSoundTestInstance> Instance;
  TRef<test::TTestBassManager> Manager = MakeRef<test::TTestBassManager>();
  TRef<TBassNoAudioMixer> Silent;
  TRef<TBassMixerPlaybackDevice> PFL;
  // Owned by this struct through the delete in the destructor. It stays null when the setup ends
  // early, which the delete allows.
  gui::TPFLToolWindowForm* Form = nullptr;
  TRef<IPlaylistItem> Tone;
  // Empty when the setup went through. Otherwise Form and Tone are null and the benchmark must not
  // use them.
  std::string Error;

  TPFLBench() {
    test::EnsureGuiApplication();
    fs::create_directories(Root / "config");
    Instance = test::TSoundTestInstance::Create(Root.Path().string(), "playout");
    Instance->GetClients()->Add(static_cast<IBassManager*>(Manager.Get()));
    const TRef<IInstanceData> data(Instance.Get());
    // Registered before the item is made, because the item is asked for its file type handler
    // further down.
    Instance->GetFactory()->RegisterClass(IFileTypeHandler::IID,
                                          TBaseFileTypeHandler::CreateClassAdapter<TMP3FileTypeHandler>(), 0);
    Silent = MakeRef<TBassNoAudioMixer>(data, 500, 10);
    // The mixer device has the silent output as its parent, so what is played on "NA:PFL" ends
    // there and no sound card is needed.
    PFL = MakeRef<TBassMixerPlaybackDevice>(
        data, TBassMixerDeviceSetup{.Parent = TRef<IAudioDeviceAccess>(Silent.Get()), .DeviceClass = "NA",
                                    .ID = "NA:PFL", .DisplayName = "NA:PFL", .Summary = ""});
    Instance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(PFL.Get())));
    // The order matters: the device is in the instance's list before the configuration updates its
    // devices, and the output's node exists before it is assigned. The "NA:PFL" assigned here has
    // to match the ID given to the device above.
    TRef<IAudioDeviceConfig> config = Instance->GetDeviceConfig();
    config->UpdateDevices();
    config->AddNode(TAudioDeviceType::adtPlayback, gui::kPFLToolWindowOutput, "DefaultPFL", "PFL\\PFL Player",
                    IPlaybackDevice::IID, true);
    config->SetSingleAssignment(TAudioDeviceType::adtPlayback, gui::kPFLToolWindowOutput, "NA:PFL");

    const fs::path wav = Root / "tone.wav", mp3 = Root / "tone.mp3";
    const test::TProgramResult sox =
        test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", wav.string(), "synth", "70", "sine", "440"});
    const test::TProgramResult lame = test::RunProgram({"lame", "--silent", "-b", "128", wav.string(), mp3.string()});
    // Returns before the item and the window are made; the benchmark reads Error and skips itself.
    if (!sox.started || !lame.started || lame.exitCode != 0) {
      Error = "sox and lame are needed";
      return;
    }
    auto item = MakeRef<TFilePlaylistItem>(data);
    item->SetFilename(mp3.string());
    // The duration is read during the setup, before any clock runs.
    item->GetFileTypeHandler()->ReadDuration();
    Tone = TRef<IPlaylistItem>(item.Get());
    Form = gui::MakeForm<gui::TPFLToolWindowForm>(nullptr, data);
    Form->show();
  }
  ~TPFLBench() {
    delete Form;
    // Runs what the closing window left in the queue while the devices are still there. After that
    // the list lets go of the device, and the mixer is released before its parent output.
    QCoreApplication::processEvents();
    Instance->GetPlaybackDevices()->Clear();
    PFL = nullptr;
    Silent = nullptr;
    Instance->GetClients()->Remove(static_cast<IBassManager*>(Manager.Get()));
    Instance->Finalize();
  }

  // Looks at the first channel's level only. No meter, a failed reading and an empty array all
  // count as silence, and the test for empty has to come before levels[0].
  bool Audible() {
    TRef<ILevelInfo> meter = PFL->GetLevelInfo(0);
    TLevelArray levels;
    return meter && meter->GetLevels(levels) && !levels.empty() && levels[0] > 0;
  }
};

void BM_PFLDropToFirstAudibleFrame(benchmark::State& state) {
  TPFLBench bench;
  if (!bench.Error.empty()) {
    state.SkipWithError(bench.Error.c_str());
    return;
  }
  double worstMs = 0, worstStallMs = 0, totalMs = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    bench.Form->LoadItem(bench.Tone);
    int64_t last = clock.nsecsElapsed();
    double stallMs = 0;
    // The loop polls without sleeping, so the first audible frame is noticed soon after the meter
    // shows it. The 5 s limit ends a run that stays silent.
    while (!bench.Audible() && clock.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      const int64_t now = clock.nsecsElapsed();
      // Time between two passes is time in which the loop did not come round: from 5.1 ms to 23.4
      // ms is a stall of 18.3 ms, over the goal of 16. Each pass handles events for about 1 ms, so
      // a larger gap points to one long event.
      stallMs = std::max(stallMs, (now - last) / 1e6);
      last = now;
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    // The manual time is in seconds, the counters in milliseconds.
    state.SetIterationTime(ms / 1000);
    worstMs = std::max(worstMs, ms);
    worstStallMs = std::max(worstStallMs, stallMs);
    totalMs += ms;
    ++runs;
    state.PauseTiming();
    // The run's time is already taken, so closing the window does not count towards it.
    bench.Form->CloseClick();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["mean_ms"] = runs ? totalMs / runs : 0;
  state.counters["worst_ms"] = worstMs;
  state.counters["worst_gui_stall_ms"] = worstStallMs;
}
BENCHMARK(BM_PFLDropToFirstAudibleFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
