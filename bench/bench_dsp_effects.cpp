// The effect plug-ins on a 48 kHz stereo channel: the time of one 10 ms period (480 frames pulled
// through the plug-in) for each effect and for the chain [Compressor, AdvancedCompressor,
// Amplification, EchoDelay, StereoToMono], whose goal is under 2 % of a core per stereo stream
// (0.2 ms per period); the SWH amplifier hosted as an LV2 plug-in, whose goal is under 1 % of a core
// (0.1 ms per period) as the effects; and normalisation's measuring pass in multiples of real time (goal 200×).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "audio/devices.h"
#include "processing/downmix_plugins.h"
#include "processing/dsp_plugin_list.h"
#include "processing/effect_plugins.h"
#include "processing/hosted_plugins.h"
#include "services/file_data.h"
#include "sound/sound_test_instance.h"
#include "support/run_program.h"

namespace tarvok {
namespace {

constexpr int kMeasureSeconds = 600;

const std::filesystem::path& Folder() {
  static std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvok-bench-XXXXXX").string();
    std::filesystem::path d = ::mkdtemp(tmpl.data());
    test::RunProgram({"sox", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32",
                      (d / "take.wav").string(), "synth", std::to_string(kMeasureSeconds), "pinknoise", "vol", "0.3"});
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return d;
  }();
  return dir;
}

struct TBenchSetup {
  TRef<test::TSoundTestInstance> Instance = test::TSoundTestInstance::Create(Folder().string());
  TRef<IInstanceData> Data{Instance.Get()};
  ~TBenchSetup() { Instance->Finalize(); }
};

using TMaker = std::function<void(TBassStreamDSPPluginList&, const TRef<IInstanceData>&)>;

template <class T>
void AddPlugin(TBassStreamDSPPluginList& iChain, const TRef<IInstanceData>& iData) {
  iChain.Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(MakeRef<T>(iData).Get())));
}

// Pulls 10 ms periods of a looping decode of the take through the chain.
void BM_Period(benchmark::State& state, TMaker iMake) {
  TBenchSetup setup;
  BASS_Init(0, 48000, 0);
  const std::string take = (Folder() / "take.wav").string();
  HSTREAM channel = BASS_StreamCreateFile(false, take.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  if (!channel) {
    state.SkipWithError("no take (sox needed)");
    return;
  }
  TRef<TBassStreamDSPPluginList> chain = MakeRef<TBassStreamDSPPluginList>(setup.Data);
  iMake(*chain, setup.Data);
  chain->Attach(channel);
  std::vector<float> buffer(480 * 2);
  for (auto _ : state) {
    if (BASS_ChannelGetData(channel, buffer.data(), DWORD(buffer.size() * 4)) == 0xFFFFFFFF)
      BASS_ChannelSetPosition(channel, 0, BASS_POS_BYTE);
    benchmark::DoNotOptimize(buffer.data());
  }
  chain->Detach();
  BASS_StreamFree(channel);
}

BENCHMARK_CAPTURE(BM_Period, none, [](TBassStreamDSPPluginList&, const TRef<IInstanceData>&) {})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Period, Amplification, &AddPlugin<TAmplificationDSPPlugin>)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Period, DynamicAmplification, &AddPlugin<TDynamicAmplificationDSPPlugin>)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Period, Compressor, &AddPlugin<TCompressorDSPPlugin>)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Period, AdvancedCompressor, &AddPlugin<TAdvancedCompressorDSPPlugin>)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Period, EchoDelay, &AddPlugin<TEchoDelayDSPPlugin>)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Period, StereoToMono, &AddPlugin<TStereoToMonoDSPPlugin>)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Period, LV2Amplifier, [](TBassStreamDSPPluginList& iChain, const TRef<IInstanceData>& iData) {
  TRef<TLV2Plugin> amp = MakeRef<TLV2Plugin>(iData);
  amp->SetFilename("http://plugin.org.uk/swh-plugins/amp");
  if (!amp->GetParameterList().empty()) amp->SetParameter(0, -6.0);
  iChain.Add(TRef<IInterface>(static_cast<IBassDSPPlugin*>(amp.Get())));
})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Period, CustomDownmix, &AddPlugin<TCustomDownmixDSPPlugin>)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Period, Chain, [](TBassStreamDSPPluginList& iChain, const TRef<IInstanceData>& iData) {
  AddPlugin<TCompressorDSPPlugin>(iChain, iData);
  AddPlugin<TAdvancedCompressorDSPPlugin>(iChain, iData);
  AddPlugin<TAmplificationDSPPlugin>(iChain, iData);
  AddPlugin<TEchoDelayDSPPlugin>(iChain, iData);
  AddPlugin<TStereoToMonoDSPPlugin>(iChain, iData);
})->Unit(benchmark::kMicrosecond);

// Normalisation's measuring pass over the whole take.
void BM_NormalizeMeasure(benchmark::State& state) {
  TBenchSetup setup;
  BASS_Init(0, 48000, 0);
  const std::string take = (Folder() / "take.wav").string();
  TRef<TNormalizeDSPPlugin> plugin = MakeRef<TNormalizeDSPPlugin>(setup.Data);
  double audio = 0;
  for (auto _ : state) {
    HSTREAM channel = BASS_StreamCreateFile(false, take.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    if (!channel) {
      state.SkipWithError("no take (sox needed)");
      return;
    }
    plugin->Preprocess(channel, nullptr);
    BASS_StreamFree(channel);
    audio += kMeasureSeconds;
  }
  state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NormalizeMeasure)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarvok
