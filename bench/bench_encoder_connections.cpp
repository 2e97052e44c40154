// One 10 ms period of the encoder's master at 48 kHz stereo (1 or 3 regions) with 0, 1, 5 and 20
// connections, each with its slave split and its own mixer, pulled the way the silent output pulls
// them (offline, as fast as the machine goes). The connections' cost is the time above the run
// without connections; the counter gives it per connection as a share of a core (goal: under 0.5 %).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "audio/bass.h"
#include "audio/devices.h"
#include "processing/encoder_connection.h"
#include "sound/mixer_channel.h"
#include "sound/sound_test_instance.h"

namespace tarvok {
namespace {

constexpr DWORD kRate = 48000;
constexpr int64_t kPeriod = kRate / 100;

DWORD BenchToneProc(HSTREAM, void* buffer, DWORD length, void* user) {
  auto* phase = static_cast<double*>(user);
  float* out = static_cast<float*>(buffer);
  for (DWORD i = 0; i < length / 8; ++i, *phase += 0.0575) out[2 * i] = out[2 * i + 1] = float(0.3 * std::sin(*phase));
  return length;
}

void BM_ConnectionsPeriod(benchmark::State& state) {
  const int connections = int(state.range(0));
  const int regions = int(state.range(1));
  static std::filesystem::path root = std::filesystem::temp_directory_path();
  TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.string());
  TRef<IInstanceData> data(instance.Get());
  BASS_Init(0, kRate, 0);
  // The master: one tone per region; the pulling mixer stands for the silent output.
  const DWORD master = BASS_Mixer_StreamCreate(kRate, DWORD(2 * regions), BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  std::vector<double> phases(size_t(regions), 0.0);
  for (int r = 0; r < regions; ++r) {
    HSTREAM tone = BASS_StreamCreate(kRate, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &BenchToneProc, &phases[size_t(r)]);
    BASS_Mixer_StreamAddChannel(master, tone, BASS_MIXER_MATRIX);
    TFloatArray m(size_t(2 * regions) * 2, 0.0f);
    m[size_t((2 * r) * 2)] = m[size_t((2 * r + 1) * 2 + 1)] = 1.0f;
    BASS_Mixer_ChannelSetMatrix(tone, m);
  }
  const DWORD output = BASS_Mixer_StreamCreate(kRate, 2, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  const DWORD pull = BASS_Split_StreamCreate(master, BASS_STREAM_DECODE, nullptr);
  BASS_Mixer_StreamAddChannel(output, pull, 0);
  BASS_ChannelSetAttribute(pull, BASS_ATTRIB_VOL, 0);
  TRef<IBassMixer> masterMixer(MakeRef<TBassMixer>(data, TBassMixerSetup{.Channel = master, .RegionCount = regions, .OnRelease = {}, .MixerID = 0}).Get());
  TRef<IBassMixer> outputMixer(MakeRef<TBassMixer>(data, TBassMixerSetup{.Channel = output, .RegionCount = 1, .OnRelease = {}, .MixerID = 0}).Get());
  std::vector<TRef<TBaseEncoderConnection>> list;
  for (int i = 0; i < connections; ++i) {
    TRef<TBaseEncoderConnection> c = MakeRef<TBaseEncoderConnection>(data);
    c->SetPlaybackMixer(outputMixer);
    TSetOfByte used;
    used.set(size_t(i % regions));
    c->SetRegions(used);
    c->SetEncoderStream(masterMixer);
    list.push_back(c);
  }
  std::vector<float> buf(size_t(kPeriod) * 2);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    BASS_ChannelGetData(output, buf.data(), DWORD(buf.size() * 4));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["period_us"] = 1e6 * seconds / double(state.iterations());
  state.counters["core_pct_of_period"] = 100.0 * seconds / (double(state.iterations()) * 0.01);
  list.clear();
  masterMixer = nullptr;
  outputMixer = nullptr;
  BASS_StreamFree(output);
  BASS_StreamFree(pull);
  BASS_StreamFree(master);
  instance->Finalize();
}
BENCHMARK(BM_ConnectionsPeriod)->ArgsProduct({{0, 1, 5, 20}, {1, 3}})->ArgNames({"connections", "regions"})->Iterations(3000);

}  // namespace
}  // namespace tarvok
