// The streaming encoder's whole graph at 48 kHz (five mixers, the pull splits, 1 or 3 regions) with 1,
// 5 and 20 connections, a player tone on "Encoder", rendered offline one 10 ms pass of the silent
// output at a time. core_pct is the share of a core (thread CPU time) the graph takes in real time
// (goal: under 10 % with 20 connections); latency_periods is how many 10 ms periods a player's first sample takes to reach a
// connection's mixer (goal: at most 2).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "classes/factory.h"
#include "processing/offline_streaming.h"
#include "playlist/playable_item.h"
#include "sound/sound_test_instance.h"

namespace tarvok {
namespace {

class TBenchStreamingItem : public TCueablePlaylistItem {
  TARVOK_CLASS_ATTRIBUTES(TBenchStreamingItem, ClassIDAttribute("BenchStreamingItem"))
  TARVOK_SERIALIZABLE(TBenchStreamingItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;
};

// What a connection's mixer delivered: the frames so far and the first one that was not silent.
struct TTap {
  std::mutex Lock;
  int64_t Frames = 0;
  int64_t FirstSound = -1;
  int Chans = 2;
  static void Proc(HDSP, DWORD, void* buffer, DWORD length, void* user) {
    auto* t = static_cast<TTap*>(user);
    std::lock_guard guard(t->Lock);
    const float* f = static_cast<const float*>(buffer);
    const int64_t frames = int64_t(length) / 4 / t->Chans;
    for (int64_t i = 0; i < frames && t->FirstSound < 0; ++i)
      if (f[i * t->Chans] != 0.0f) t->FirstSound = t->Frames + i;
    t->Frames += frames;
  }
};

// 30 s of a constant 0.5 on both channels, as 48 kHz float WAV.
std::string ConstantWav(const std::filesystem::path& iDir) {
  const std::filesystem::path path = iDir / "bench-streaming-dc.wav";
  if (std::filesystem::exists(path)) return path.string();
  const uint32_t frames = 48000 * 30, bytes = frames * 8;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);
  u16(2);
  u32(48000);
  u32(48000 * 8);
  u16(8);
  u16(32);
  out.write("data", 4);
  u32(bytes);
  std::vector<float> samples(size_t(frames) * 2, 0.5f);
  out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(bytes));
  return path.string();
}

void BM_StreamingGraph(benchmark::State& state) {
  const int connections = int(state.range(0));
  const int regions = int(state.range(1));
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "tarvok-bench-streaming";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "config");
  std::string encoder = "[General]\nSampleRate=48000\n";
  for (int i = 0; i < connections; ++i)
    encoder += "[Connection" + std::to_string(i) + "]\nType=BaseEncoderConnection\nRegions=" +
               std::to_string(i % regions) + "\n";
  std::ofstream(root / "config" / "encoder.ini") << encoder;
  std::string regionNames = "[Regions]\n";
  for (int r = 1; r < regions; ++r) regionNames += "Item" + std::to_string(r) + "=R" + std::to_string(r) + "\n";
  std::ofstream(root / "config" / "Tarvok.ini") << regionNames;

  TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.string());
  TRef<IInstanceData> data(instance.Get());
  instance->GetFactory()->RegisterClass(IEncoderConnection::IID, CreateAdapter<TBaseEncoderConnection>(), 0);
  auto audio = MakeRef<test::TOfflineAudioModule>(data);
  auto streaming = MakeRef<test::TOfflineStreamingModule>(data);
  instance->AddModule(TRef<IModule>(static_cast<IBassAudioModule*>(audio.Get())));
  instance->AddModule(TRef<IModule>(static_cast<IBassStreamingModule*>(streaming.Get())));
  TRef<TBassNoAudioMixer> silent = audio->GetNoAudioMixer();
  auto pass = [&] {
    audio->Now += 10'000'000;
    silent->Pass();
  };

  TRef<IEncoderConnectionList> list = streaming->GetEncoder()->GetConnections();
  TRef<TBaseEncoderConnection> first(dynamic_cast<TBaseEncoderConnection*>(list->GetItem(0).Get()));
  TTap tap;
  BASS_ChannelSetDSP(first->GetDownmixChannel(), &TTap::Proc, &tap, INT_MIN);
  for (int i = 0; i < 20; ++i) pass();
  TRef<IPlaybackDevice> device = Supports<IPlaybackDevice>(FindAudioDevice(*instance->GetPlaybackDevices(), "Encoder"));
  auto item = MakeRef<TBenchStreamingItem>(data);
  item->SetDuration(30);
  int64_t before = 0;
  {
    std::lock_guard guard(tap.Lock);
    before = tap.Frames;
  }
  TRef<IAudioSource> source = device->BuildFileSource(TRef<IPlaylistItem>(item.Get()), ConstantWav(root));
  source->Start();
  for (int i = 0; i < 10; ++i) pass();
  {
    std::lock_guard guard(tap.Lock);
    state.counters["latency_periods"] = tap.FirstSound < 0 ? -1.0 : double(tap.FirstSound - before) / 480.0;
  }

  // The whole graph runs on this thread (the silent output is pulled here): its CPU time is the cost,
  // whatever else loads the machine.
  auto cpu = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  };
  double seconds = 0;
  for (auto _ : state) {
    const double start = cpu();
    pass();
    seconds += cpu() - start;
  }
  state.counters["period_cpu_us"] = 1e6 * seconds / double(state.iterations());
  state.counters["core_pct"] = 100.0 * seconds / (double(state.iterations()) * 0.01);
  state.counters["realtime_factor"] = double(state.iterations()) * 0.01 / seconds;
  source = nullptr;
  first = nullptr;
  list = nullptr;
  silent = nullptr;
  instance->Finalize();
}
BENCHMARK(BM_StreamingGraph)->ArgsProduct({{1, 5, 20}, {1, 3}})->ArgNames({"connections", "regions"})->Iterations(2000);

}  // namespace
}  // namespace tarvok
