// Offline mixing throughput of the audio layer: a list of audio files played one after the other
// with crossfades at fixed frames, rendered as fast as the machine goes, beside the layer's own
// decode-only cost of the same files measured in the same run (render_vs_decode: the render's speed
// as a share of decoding alone), and the cost of mixing 64 and 256 sources.
//
// Command line (kept stable: it is how the engine is compared with other playout engines):
//   bench_audio_mix [benchmark options] [--crossfade=SECONDS] [--output=FILE.wav] [INPUT ...]
// Without inputs, three 30 s files (MP3, FLAC, Ogg Vorbis at 44.1 kHz) are made with sox, lame,
// flac and oggenc. The crossfade defaults to 5 s. With --output the render is written there once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "audio/channel.h"
#include "audio/mixer.h"
#include "audio/resampler.h"
#include "support/run_program.h"


namespace {

using namespace tarvok;

constexpr DWORD kRate = 48000;
constexpr DWORD kChans = 2;

struct TOptions {
  double crossfade = 5;
  std::string output;
  std::vector<std::string> inputs;
};
TOptions gOptions;

int Run(const std::vector<std::string>& args) {
  tarvok::test::TProgramResult r = tarvok::test::RunProgram(args);
  return r.started ? r.exitCode : -1;
}

std::vector<std::string> DefaultInputs() {
  static std::filesystem::path dir;
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarvok-mixbench-XXXXXX").string();
  dir = ::mkdtemp(tmpl.data());
  std::atexit([] { std::filesystem::remove_all(dir); });
  std::vector<std::string> files;
  const char* tones[] = {"440", "554", "659"};
  for (int i = 0; i < 3; ++i) {
    const std::string wav = (dir / ("src" + std::to_string(i) + ".wav")).string();
    Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "30", "pinknoise", "sine", tones[i], "vol",
         "0.3"});
    const std::string base = (dir / ("item" + std::to_string(i))).string();
    if (i == 0 && Run({"lame", "--quiet", "-V", "2", wav, base + ".mp3"}) == 0) files.push_back(base + ".mp3");
    if (i == 1 && Run({"flac", "-s", "-f", "-o", base + ".flac", wav}) == 0) files.push_back(base + ".flac");
    if (i == 2 && Run({"oggenc", "-Q", "-q", "5", "-o", base + ".ogg", wav}) == 0) files.push_back(base + ".ogg");
  }
  return files;
}

// Fades the item out over the crossfade; runs on the mixing thread at the exact frame.
void FadeOut(HSYNC, DWORD, DWORD, void* user) {
  BASS_ChannelSlideAttribute(DWORD(reinterpret_cast<uintptr_t>(user)), BASS_ATTRIB_VOL, 0.0f,
                             DWORD(std::lround(gOptions.crossfade * 1000)));
}

// Builds the playlist mixer: item i+1 starts crossfade seconds before item i ends, fading in by its
// envelope while item i slides out. Returns the mixer and the frames it will render.
DWORD BuildPlaylist(int64_t& totalFrames, double& inputSeconds) {
  const DWORD mixer = BASS_Mixer_StreamCreate(kRate, kChans, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_END);
  const auto xfade = int64_t(std::llround(gOptions.crossfade * kRate));
  int64_t at = 0;
  inputSeconds = 0;
  for (size_t i = 0; i < gOptions.inputs.size(); ++i) {
    const DWORD ch = BASS_StreamCreateFile(false, gOptions.inputs[i].c_str(), 0, 0,
                                           BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_STREAM_PRESCAN);
    if (!ch) {
      std::fprintf(stderr, "cannot open %s (error %d)\n", gOptions.inputs[i].c_str(), BASS_ErrorGetCode());
      continue;
    }
    BASS_CHANNELINFO info;
    BASS_ChannelGetInfo(ch, &info);
    const double seconds = BASS_ChannelBytes2Seconds(ch, BASS_ChannelGetLength(ch, BASS_POS_BYTE));
    inputSeconds += seconds;
    const auto frames = int64_t(seconds * kRate);  // the item's length at the mixer's rate
    BASS_Mixer_StreamAddChannelEx(mixer, ch, BASS_STREAM_AUTOFREE, QWORD(at) * kChans * 4, 0);
    if (i > 0 && xfade > 0) {
      const BASS_MIXER_NODE fadeIn[] = {{0, 0.0f}, {QWORD(xfade) * kChans * 4, 1.0f}};
      BASS_Mixer_ChannelSetEnvelope(ch, BASS_MIXER_ENV_VOL, fadeIn, 2);
    }
    const int64_t next = std::max<int64_t>(at, at + frames - xfade);
    if (i + 1 < gOptions.inputs.size() && xfade > 0)
      BASS_ChannelSetSync(mixer, BASS_SYNC_POS | BASS_SYNC_MIXTIME, QWORD(next) * kChans * 4, &FadeOut,
                          reinterpret_cast<void*>(uintptr_t(ch)));
    totalFrames = at + frames;
    at = next;
  }
  return mixer;
}

// The layer's decode-only pass over the inputs: each opened as the playlist opens it and pulled to
// its end at its own rate. Returns the seconds of audio decoded.
double DecodeAll() {
  double input = 0;
  std::vector<float> block(size_t(1024) * 8);
  for (const std::string& file : gOptions.inputs) {
    const DWORD ch = BASS_StreamCreateFile(false, file.c_str(), 0, 0,
                                           BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_STREAM_PRESCAN);
    if (!ch) continue;
    BASS_CHANNELINFO info;
    BASS_ChannelGetInfo(ch, &info);
    const DWORD bytes = std::min<DWORD>(1024, DWORD(block.size()) / info.chans) * info.chans * 4;
    QWORD total = 0;
    for (DWORD got; (got = BASS_ChannelGetData(ch, block.data(), bytes)) != 0xFFFFFFFF;) total += got;
    input += double(total) / (info.chans * 4) / info.freq;
    BASS_StreamFree(ch);
  }
  return input;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The render as a device would pull it: 1024 frames at a time into one block, the dropped sources
// collected between pulls. Each iteration also times a decode-only pass (not counted in the
// benchmark's time), so that the two are compared on the same machine at the same moment.
void BM_RenderPlaylist(benchmark::State& state) {
  double audio = 0, input = 0, renderTime = 0, decodeTime = 0;
  std::vector<float> block(size_t(1024) * kChans);
  for (auto _ : state) {
    state.PauseTiming();
    const double decodeStart = Now();
    benchmark::DoNotOptimize(DecodeAll());
    decodeTime += Now() - decodeStart;
    state.ResumeTiming();
    const double renderStart = Now();
    int64_t frames = 0;
    double inputSeconds = 0;
    const DWORD mixer = BuildPlaylist(frames, inputSeconds);
    for (int64_t done = 0; done < frames + kRate;) {
      const DWORD got = BASS_ChannelGetData(mixer, block.data(), DWORD(block.size() * 4));
      audio::CollectEndedSources();
      if (got == 0xFFFFFFFF || got == 0) break;
      done += got / (kChans * 4);
      audio += double(got) / (kChans * 4) / kRate;
    }
    benchmark::DoNotOptimize(block.data());
    input += inputSeconds;
    BASS_StreamFree(mixer);
    renderTime += Now() - renderStart;
  }
  state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
  state.counters["input_x_realtime"] = benchmark::Counter(input, benchmark::Counter::kIsRate);
  state.counters["render_vs_decode"] = renderTime > 0 ? decodeTime / renderTime : 0;
  state.counters["items"] = double(gOptions.inputs.size());
}

// The decode-only pass alone.
void BM_DecodeOnly(benchmark::State& state) {
  double input = 0;
  for (auto _ : state) input += DecodeAll();
  state.counters["input_x_realtime"] = benchmark::Counter(input, benchmark::Counter::kIsRate);
}

// An endless stereo tone whose pull is a copy, so that the mixing itself is measured.
class TToneChannel final : public audio::TChannel {
 public:
  explicit TToneChannel(DWORD rate) : fTable(size_t(rate) * 2) {
    for (size_t f = 0; f < rate; ++f) fTable[2 * f] = fTable[2 * f + 1] = float(0.01 * std::sin(0.01 * double(f)));
    SetFormat(rate, 2, BASS_STREAM_DECODE, BASS_CTYPE_UNKNOWN);
  }

 protected:
  int64_t DoRead(float* out, int64_t frames) override {
    const int64_t rate = int64_t(fTable.size() / 2);
    for (int64_t done = 0; done < frames;) {
      const int64_t n = std::min(frames - done, rate - fAt);
      std::memcpy(out + done * 2, fTable.data() + fAt * 2, size_t(n) * 8);
      done += n;
      fAt = (fAt + n) % rate;
    }
    return frames;
  }
  bool DoSeek(int64_t& frame) override {
    fAt = frame % int64_t(fTable.size() / 2);
    return true;
  }

 private:
  std::vector<float> fTable;
  int64_t fAt = 0;
};

// n endless tones at 48 kHz (or 44.1 kHz, resampled), each with a volume and buffered for its
// level, mixed 10 ms at a time.
void BM_MixCost(benchmark::State& state) {
  const int n = int(state.range(0));
  const DWORD srcRate = state.range(1) != 0 ? 44100 : kRate;
  const DWORD mixer = BASS_Mixer_StreamCreate(kRate, kChans, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT | BASS_MIXER_NONSTOP);
  std::vector<DWORD> sources;
  for (int i = 0; i < n; ++i) {
    DWORD h = audio::RegisterChannel(std::make_shared<TToneChannel>(srcRate));
    BASS_Mixer_StreamAddChannel(mixer, h, BASS_MIXER_BUFFER);
    BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f);
    sources.push_back(h);
  }
  std::vector<float> block(kRate / 100 * kChans);
  for (auto _ : state) BASS_ChannelGetData(mixer, block.data(), DWORD(block.size() * 4));
  state.counters["x_realtime"] =
      benchmark::Counter(double(state.iterations()) * 0.01, benchmark::Counter::kIsRate);
  state.counters["us_per_source_per_10ms"] = benchmark::Counter(
      double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
  for (DWORD h : sources) BASS_StreamFree(h);
  BASS_StreamFree(mixer);
}

// The rate converter alone, 44.1 to 48 kHz stereo, 1024 input frames pushed at a time as the mixer
// pushes them: the kernel's share of a resampled source.
void BM_Resample(benchmark::State& state) {
  audio::TResampler rs(44100, kRate, kChans, 1024);
  std::vector<float> in(size_t(1024) * kChans), out(size_t(2048) * kChans);
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(0.3 * std::sin(0.01 * double(i)));
  int64_t produced = 0;
  for (auto _ : state) {
    rs.Push(in.data(), 1024);
    for (int64_t n; (n = rs.Produce(out.data(), 2048)) > 0;) produced += n;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_frame"] = benchmark::Counter(double(produced), benchmark::Counter::kIsRate |
                                                                          benchmark::Counter::kInvert,
                                                      benchmark::Counter::kIs1000);
}

void Render(const std::string& path) {
  int64_t frames = 0;
  double inputSeconds = 0;
  const DWORD mixer = BuildPlaylist(frames, inputSeconds);
  const int64_t written = audio::RenderToWav(mixer, path, frames + kRate, 1024);
  std::fprintf(stderr, "wrote %s: %.2f s\n", path.c_str(), double(written) / kRate);
  BASS_StreamFree(mixer);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--crossfade=", 0) == 0) {
      gOptions.crossfade = std::atof(a.c_str() + 12);
    } else if (a.rfind("--output=", 0) == 0) {
      gOptions.output = a.substr(9);
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "unknown option %s\nusage: %s [benchmark options] [--crossfade=SECONDS] "
                   "[--output=FILE.wav] [INPUT ...]\n", a.c_str(), argv[0]);
      return 2;
    } else {
      gOptions.inputs.push_back(a);
    }
  }
  if (!(gOptions.crossfade >= 0)) gOptions.crossfade = 0;
  if (gOptions.inputs.empty()) gOptions.inputs = DefaultInputs();
  if (gOptions.inputs.empty()) {
    std::fprintf(stderr, "no inputs (sox, lame, flac and oggenc make the default ones)\n");
    return 1;
  }
  benchmark::RegisterBenchmark("BM_DecodeOnly", BM_DecodeOnly)->Unit(benchmark::kMillisecond);
  // The render and the rate converter once with each kernel the CPU offers; the first named is the
  // default.
  for (const audio::TResamplerKernel kernel : audio::OfferedResamplerKernels()) {
    const std::string name = audio::ResamplerKernelName(kernel);
    auto withKernel = [kernel](void (*iBody)(benchmark::State&)) {
      return [kernel, iBody](benchmark::State& state) {
        const audio::TResamplerKernel before = audio::GetResamplerKernel();
        audio::SetResamplerKernel(kernel);
        iBody(state);
        audio::SetResamplerKernel(before);
      };
    };
    benchmark::RegisterBenchmark(("BM_RenderPlaylist/" + name).c_str(), withKernel(BM_RenderPlaylist))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Resample/" + name).c_str(), withKernel(BM_Resample))
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("BM_MixCost", BM_MixCost)
      ->ArgsProduct({{64, 256}, {0, 1}})
      ->ArgNames({"sources", "resampled"})
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!gOptions.output.empty()) Render(gOptions.output);
  return 0;
}
