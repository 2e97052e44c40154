// Aircheck recordings through the file encoder's recording encoders, the way the aircheck connection
// drives them: each file's encoder ends at its split and the next one is started from it when its
// end is reported.
// - Splits: 100 files of 1 s of 44.1 kHz stereo (16-bit WAV) from a counting ramp, pulled as fast as
//   the machine goes. "lost_per_split" compares the frames pulled with the frames in the files (goal
//   0); "lag_frames" is the largest distance between a file's planned first frame (k x the split)
//   and the frame it begins with (goal 0).
// - CPU: 60 s of a 44.1 kHz stereo tone recorded to 16-bit WAV and to MP3 128 kbps (lame); the CPU
//   time of this process and its encoder programs per second of audio, as a share of one core.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/bass.h"
#include "audio/encoder.h"
#include "processing/file_encoder.h"
#include "sound/sound_test_instance.h"

namespace tarvok {
namespace {

constexpr DWORD kAircheckRate = 44100;

// Sample i of both channels is (i % 30000) / 32768 exactly, so a 16-bit file tells which frame it holds.
DWORD AircheckRampProc(HSTREAM, void* buffer, DWORD length, void* user) {
  auto* at = static_cast<int64_t*>(user);
  float* out = static_cast<float*>(buffer);
  for (DWORD i = 0; i < length / 8; ++i, ++*at) out[2 * i] = out[2 * i + 1] = float(*at % 30000) / 32768.0f;
  return length;
}

DWORD AircheckToneProc(HSTREAM, void* buffer, DWORD length, void* user) {
  auto* phase = static_cast<double*>(user);
  float* out = static_cast<float*>(buffer);
  for (DWORD i = 0; i < length / 8; ++i, *phase += 0.0627) out[2 * i] = out[2 * i + 1] = float(0.4 * std::sin(*phase));
  return length;
}

double AircheckCpuSeconds() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

// The encoder chain of one recording: the next file starts from the ended one on its report.
struct TAircheckChain {
  TRef<IInstanceData> Data;
  TRef<TBassFileEncoderSettings> Settings;
  std::filesystem::path Folder;
  DWORD Channel = 0;
  double Split = 0;
  int Files = 0, Wanted = 0;
  std::vector<std::string> Names;
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<HENCODE> Ended;

  static void Notify(HENCODE handle, DWORD status, void* user) {
    if (status != BASS_ENCODE_NOTIFY_FREE) return;
    auto* self = static_cast<TAircheckChain*>(user);
    std::lock_guard guard(self->Lock);
    self->Ended.push_back(handle);
    self->Changed.notify_all();
  }
  HENCODE Start(HENCODE previous) {
    std::string name = (Folder / ("file" + std::to_string(Files++))).string();
    TRef<TBassFileEncoder> encoder = MakeRef<TBassFileEncoder>(Data);
    const HENCODE h = encoder->SetupRecordingEncoder(TRef<IFileEncoderSettings>(Settings.Get()), Channel, name, Split, previous);
    BASS_Encode_SetNotify(h, &Notify, this);
    Names.push_back(name);
    return h;
  }
  // Runs on its own thread until Wanted files have been started, then stops the last.
  void Run(HENCODE first) {
    HENCODE current = first;
    for (;;) {
      std::unique_lock guard(Lock);
      Changed.wait(guard, [&] { return !Ended.empty(); });
      Ended.clear();
      guard.unlock();
      if (Files >= Wanted) break;
      const HENCODE next = Start(current);
      BASS_Encode_Stop(current);
      current = next;
    }
    BASS_Encode_Stop(current);
  }
};

void BM_AircheckSplits(benchmark::State& state) {
  static const std::filesystem::path root = std::filesystem::temp_directory_path() / "tarvok-bench-aircheck";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.string());
  const int splits = 100;
  int64_t lost = 0, lag = 0;
  for (auto _ : state) {
    TAircheckChain chain;
    chain.Data = TRef<IInstanceData>(instance.Get());
    chain.Settings = MakeRef<TBassFileEncoderSettings>(chain.Data);
    chain.Settings->SetAudioFormat(effWAV16);
    chain.Folder = root;
    chain.Split = 1.0;
    chain.Wanted = splits;
    int64_t at = 0;
    chain.Channel = BASS_StreamCreate(kAircheckRate, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &AircheckRampProc, &at);
    const HENCODE first = chain.Start(0);
    std::thread runner([&] { chain.Run(first); });
    std::vector<float> buf(441 * 2);
    const int64_t frames = int64_t(splits) * kAircheckRate;
    for (int64_t done = 0; done < frames; done += 441) BASS_ChannelGetData(chain.Channel, buf.data(), DWORD(buf.size() * 4));
    runner.join();
    int64_t written = 0;
    for (size_t k = 0; k < chain.Names.size(); ++k) {
      std::ifstream in(chain.Names[k], std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.size() < 58 + 4) continue;
      const int64_t fileFrames = int64_t(bytes.size() - 58) / 4;
      written += fileFrames;
      int16_t firstSample;
      std::memcpy(&firstSample, bytes.data() + 58, 2);
      const int64_t planned = int64_t(k) * kAircheckRate;
      lag = std::max(lag, std::abs(int64_t(firstSample) - planned % 30000));
      std::filesystem::remove(chain.Names[k]);
    }
    lost += frames - written;
    BASS_StreamFree(chain.Channel);
  }
  state.counters["lost_per_split"] = double(lost) / double(splits * state.iterations());
  state.counters["lag_frames"] = double(lag);
  instance->Finalize();
}
BENCHMARK(BM_AircheckSplits)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AircheckCpu(benchmark::State& state) {
  static const std::filesystem::path root = std::filesystem::temp_directory_path() / "tarvok-bench-aircheck-cpu";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.string());
  TRef<IInstanceData> data(instance.Get());
  const double seconds = 60;
  double cpu = 0;
  for (auto _ : state) {
    TRef<TBassFileEncoderSettings> settings = MakeRef<TBassFileEncoderSettings>(data);
    settings->SetAudioFormat(state.range(0) == 0 ? effWAV16 : effMP3);
    double phase = 0;
    const HSTREAM tone = BASS_StreamCreate(kAircheckRate, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &AircheckToneProc, &phase);
    std::vector<float> buf(441 * 2);
    // The source's own cost is taken off: the same pull without an encoder.
    const double bare0 = AircheckCpuSeconds();
    for (int i = 0; i < int(seconds * 100); ++i) BASS_ChannelGetData(tone, buf.data(), DWORD(buf.size() * 4));
    const double bare = AircheckCpuSeconds() - bare0;
    const double start = AircheckCpuSeconds();
    std::string name = (root / "take").string();
    TRef<TBassFileEncoder> encoder = MakeRef<TBassFileEncoder>(data);
    const HENCODE h = encoder->SetupRecordingEncoder(TRef<IFileEncoderSettings>(settings.Get()), tone, name, 0, 0);
    for (int i = 0; i < int(seconds * 100); ++i) BASS_ChannelGetData(tone, buf.data(), DWORD(buf.size() * 4));
    BASS_Encode_Stop(h);
    cpu += AircheckCpuSeconds() - start - bare;
    std::filesystem::remove(name);
    BASS_StreamFree(tone);
  }
  state.counters["core_pct"] = 100.0 * cpu / (seconds * double(state.iterations()));
  instance->Finalize();
}
BENCHMARK(BM_AircheckCpu)->Arg(0)->Arg(1)->ArgNames({"mp3"})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarvok
