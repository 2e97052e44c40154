// Encoders on channels. The tap's cost on a device thread: one 10 ms period of 48 kHz stereo pulled
// from each of 1 or 20 channels, with and without an encoder on each (the program, "cat" into
// /dev/null, runs on other cores); the difference per stream is the tap's share of a core (goal: under
// 0.1 %). And the file encoder on a 60-minute 48 kHz stereo take, to 16-bit WAV and to MP3 at 128
// kbps: multiples of real time and the peak resident set before and after (it must not grow with the
// length).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "audio/channel.h"
#include "audio/device_thread.h"
#include "audio/devices.h"
#include "audio/encoder.h"
#include "processing/file_encoder.h"
#include "services/file_data.h"
#include "sound/sound_test_instance.h"

namespace tarvok {
namespace {

constexpr DWORD kRate = 48000;
constexpr int64_t kPeriod = kRate / 100;

DWORD SineProc(HSTREAM, void* buffer, DWORD length, void* user) {
  auto* phase = static_cast<double*>(user);
  float* out = static_cast<float*>(buffer);
  for (DWORD i = 0; i < length / 8; ++i, *phase += 0.0575)
    out[2 * i] = out[2 * i + 1] = float(0.3 * std::sin(*phase));
  return length;
}

void BM_DeviceTap(benchmark::State& state) {
  const int streams = int(state.range(0));
  const bool withEncoder = state.range(1) != 0;
  std::vector<double> phases(size_t(streams), 0.0);
  std::vector<HSTREAM> channels;
  std::vector<HENCODE> encoders;
  for (int i = 0; i < streams; ++i) {
    channels.push_back(BASS_StreamCreate(kRate, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &SineProc, &phases[size_t(i)]));
    if (withEncoder)
      encoders.push_back(BASS_Encode_Start(channels.back(), "sh -c 'exec cat >/dev/null'",
                                           BASS_ENCODE_NOHEAD | BASS_ENCODE_FP_16BIT, nullptr, nullptr));
  }
  std::vector<float> buf(size_t(kPeriod) * 2);
  std::vector<std::shared_ptr<audio::TChannel>> objects;
  for (HSTREAM h : channels) objects.push_back(audio::FindChannel(h));
  double seconds = 0;
  for (auto _ : state) {
    audio::TMixingScope mixing;
    audio::TDeviceThreadScope device;
    const auto start = std::chrono::steady_clock::now();
    for (auto& ch : objects) ch->GetData(buf.data(), kPeriod);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  QWORD dropped = 0;
  for (HENCODE e : encoders) {
    dropped += BASS_Encode_GetCount(e, BASS_ENCODE_COUNT_QUEUE_FAIL);
    BASS_Encode_Stop(e);
  }
  objects.clear();
  for (HSTREAM h : channels) BASS_StreamFree(h);
  // Share of one core per stream: time spent per period over the period's 10 ms.
  state.counters["core_pct_per_stream"] = 100.0 * seconds / (double(state.iterations()) * 0.01) / streams;
  state.counters["dropped_bytes"] = double(dropped);
}
BENCHMARK(BM_DeviceTap)->ArgsProduct({{1, 20}, {0, 1}})->ArgNames({"streams", "encoder"})->Iterations(3000);

double PeakRSSMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// A 16-bit 48 kHz stereo WAV of the given length made on the fly: no take on disk.
class TGeneratedTake : public TInterfacedObject, public IFileData {
 public:
  explicit TGeneratedTake(double iSeconds) : fFrames(int64_t(iSeconds * kRate)) {
    const uint32_t data = uint32_t(fFrames * 4);
    auto put32 = [&](uint32_t v) { fHeader.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { fHeader.append(reinterpret_cast<const char*>(&v), 2); };
    fHeader = "RIFF";
    put32(36 + data);
    fHeader += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(2);
    put32(kRate);
    put32(kRate * 4);
    put16(4);
    put16(16);
    fHeader += "data";
    put32(data);
  }
  int64_t GetSize() override { return int64_t(fHeader.size()) + fFrames * 4; }
  int64_t GetDownloadPosition() override { return GetSize(); }
  void WaitForPosition(int64_t) override {}
  bool IsIncomplete() override { return false; }
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override {
    if (iOffset < 0 || iCount <= 0 || iOffset >= GetSize()) return 0;
    const int32_t n = int32_t(std::min<int64_t>(iCount, GetSize() - iOffset));
    auto* out = static_cast<uint8_t*>(iBuffer);
    for (int32_t i = 0; i < n; ++i) {
      const int64_t at = iOffset + i;
      if (at < int64_t(fHeader.size())) {
        out[i] = uint8_t(fHeader[size_t(at)]);
        continue;
      }
      const int64_t sample = (at - int64_t(fHeader.size())) / 2;
      const int16_t v = int16_t((sample / 2 * 37) % 16000 - 8000);  // a cheap sawtooth
      out[i] = uint8_t((at - int64_t(fHeader.size())) % 2 == 0 ? (v & 0xFF) : ((v >> 8) & 0xFF));
    }
    return n;
  }

 private:
  const int64_t fFrames;
  std::string fHeader;
};

void BM_EncodeFile60Min(benchmark::State& state) {
  const auto format = TEncoderFileFormat(state.range(0));
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarvok-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(dir.string());
  TRef<IInstanceData> data(instance.Get());
  BASS_Init(0, 48000, 0);
  TRef<TBassFileEncoderSettings> settings = MakeRef<TBassFileEncoderSettings>(data);
  settings->SetAudioFormat(format);
  TRef<TBassFileEncoder> encoder = MakeRef<TBassFileEncoder>(data);
  const double seconds = 60 * 60;
  const double before = PeakRSSMiB();
  double audio = 0;
  for (auto _ : state) {
    std::string name = (dir / "take").string();
    encoder->EncodeFileData(TRef<IFileEncoderSettings>(settings.Get()),
                            TRef<IFileData>(MakeRef<TGeneratedTake>(seconds).Get()), name, nullptr);
    state.counters["file_MiB"] = double(std::filesystem::file_size(name)) / (1024.0 * 1024.0);
    audio += seconds;
  }
  state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
  state.counters["rss_before_MiB"] = before;
  state.counters["peak_rss_MiB"] = PeakRSSMiB();
  encoder = nullptr;
  settings = nullptr;
  instance->Finalize();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_EncodeFile60Min)->Arg(effWAV16)->Arg(effMP3)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace tarvok
