// The offline pass of a file chain: a 30-minute 48 kHz stereo take through [gain, a plug-in that
// measures the whole input first, gain], that is two stages each decoding and keeping 32-bit floats
// in memory. Reports the throughput in multiples of real time and the peak resident set of the
// process (VmHWM) against the goal: two stages' float data plus 64 MiB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "audio/devices.h"
#include "classes/factory.h"
#include "processing/dsp_plugin.h"
#include "processing/dsp_plugin_list.h"
#include "services/file_data.h"
#include "sound/sound_test_instance.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

constexpr double kSeconds = 30 * 60;
constexpr double kRate = 48000;
// 48000 frames of 2 channels at 4 bytes each make 384000 bytes for a second of 32-bit float audio.
constexpr double kFloatBytesPerSecond = kRate * 2 * 4;

class TBenchGainPlugin : public TBaseBassFXDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TBenchGainPlugin, ClassIDAttribute("BenchGain"), ClassDescriptionAttribute("Bench gain"))
  TARVOK_SERIALIZABLE(TBenchGainPlugin, TBaseBassFXDSPPlugin)
 public:
  using TBaseBassFXDSPPlugin::TBaseBassFXDSPPlugin;

 protected:
  void InitializeParameters() override {
    fFXType = BASS_FX_BFX_VOLUME;
    fChannelParamPos = 0;
    fParameterList = {{"Gain", "Gain (dB)", ptDBAsLinear, -60.0, 20.0, -3.0}};
  }
};

// Reads the whole input once, as a normaliser measures its peak.
class TBenchMeasurePlugin : public TBaseBassDSPPlugin {
  TARVOK_CLASS_ATTRIBUTES(TBenchMeasurePlugin, ClassIDAttribute("BenchMeasure"), ClassDescriptionAttribute("Bench measure"))
  TARVOK_SERIALIZABLE(TBenchMeasurePlugin, TBaseBassDSPPlugin)
 public:
  using TBaseBassDSPPlugin::TBaseBassDSPPlugin;
  TBassDSPPluginCapabilities GetCapabilities() override { return {pcHandleFile, pcNeedsPreprocessing}; }
  // Decodes to the end in blocks of 128 KiB and discards the data, so that the pass costs the
  // reading alone. Nothing here rewinds the channel, which is left where the reading stopped.
  void Preprocess(uint32_t iChannel, const TRef<IProgressIndicator>&) override {
    std::vector<char> buffer(131072);
    while (true) {
      const DWORD got = BASS_ChannelGetData(iChannel, buffer.data(), DWORD(buffer.size()));
      // BASS returns 0xFFFFFFFF on an error or at the end of a channel; stopping on 0 as well
      // keeps a source that gives no more data from looping forever.
      if (got == 0xFFFFFFFF || got == 0) break;
    }
  }
};

// The kernel gives VmHWM in kB, hence the division by 1024; stod skips the blanks after the colon
// and stops at the unit. The mark covers the whole process and does not fall when memory is freed.
// Without such a line the result is 0.
double PeakRSSMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

const std::filesystem::path& Folder() {
  static std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvok-bench-XXXXXX").string();
    std::filesystem::path d = ::mkdtemp(tmpl.data());
    // The result of sox is not looked at here; a missing take shows when the benchmark checks that
    // the file exists. At 16 bits the take needs about 330 MiB of temporary space.
    test::RunProgram({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", (d / "take.wav").string(), "synth",
                      std::to_string(kSeconds), "pinknoise", "vol", "0.3"});
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return d;
  }();
  return dir;
}

void BM_ProcessFile(benchmark::State& state) {
  const std::filesystem::path take = Folder() / "take.wav";
  if (!std::filesystem::exists(take)) {
    state.SkipWithError("no take (sox needed)");
    return;
  }
  TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(Folder().string());
  TRef<IInstanceData> data(instance.Get());
  // Device 0 is BASS's "no sound" device, so decoding needs no sound hardware.
  BASS_Init(0, 48000, 0);
  TRef<TBassFileDSPPluginList> chain = MakeRef<TBassFileDSPPluginList>(data);
  chain->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(MakeRef<TBenchGainPlugin>(data).Get())));
  // It stands between the gains because it must read the first gain's whole output before the
  // second can start, which splits the chain into two stages.
  chain->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(MakeRef<TBenchMeasurePlugin>(data).Get())));
  chain->Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(MakeRef<TBenchGainPlugin>(data).Get())));
  const double before = PeakRSSMiB();
  double audio = 0;
  for (auto _ : state) {
    TRef<IFileData> input(MakeRef<TLocalFileData>(take.string()).Get());
    TRef<IFileData> result = chain->ProcessFile(input, nullptr);
    benchmark::DoNotOptimize(result->GetSize());
    audio += kSeconds;
  }
  state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = PeakRSSMiB();
  state.counters["rss_before_MiB"] = before;
  // 2 * 1800 s * 384000 bytes is about 1318 MiB, so the goal is about 1382 MiB. It is only
  // reported beside the peak; exceeding it does not fail the run.
  state.counters["goal_MiB"] = 2 * kSeconds * kFloatBytesPerSecond / (1024.0 * 1024.0) + 64;
  // The plug-ins were made with this instance's data, so the chain is let go before the instance
  // is finalized.
  chain = nullptr;
  instance->Finalize();
}
// Real time makes the x_realtime rate count wall time: 1800 s of audio processed in 20 s gives 90.
BENCHMARK(BM_ProcessFile)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace tarvok
