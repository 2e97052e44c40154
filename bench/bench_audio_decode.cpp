// Decoding throughput of the audio layer in multiples of real time for MP3, FLAC and Ogg Vorbis, side
// by side with FFmpeg's own command-line decoder (`ffmpeg -f null`) on the same files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/bass.h"
#include "support/run_program.h"

namespace {

constexpr double kSeconds = 60;

// Runs a program (no shell); returns its exit code and its standard error output.
int Run(const std::vector<std::string>& args, std::string* err = nullptr) {
  tarvok::test::TProgramResult r = tarvok::test::RunProgram(args);
  if (err) *err = r.err;
  return r.started ? r.exitCode : -1;
}

// A minute of stereo music-like signal (tones over pink noise), encoded once per run.
const std::filesystem::path& Folder() {
  static std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvok-bench-XXXXXX").string();
    std::filesystem::path d = ::mkdtemp(tmpl.data());
    const std::string wav = (d / "src.wav").string();
    Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", std::to_string(kSeconds), "pinknoise",
         "sine", "440", "vol", "0.3"});
    Run({"lame", "--quiet", "-V", "2", wav, (d / "a.mp3").string()});
    Run({"flac", "-s", "-f", "-o", (d / "a.flac").string(), wav});
    Run({"oggenc", "-Q", "-q", "5", "-o", (d / "a.ogg").string(), wav});
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return d;
  }();
  return dir;
}

void BM_Layer(benchmark::State& state, const char* file) {
  const std::string path = (Folder() / file).string();
  std::vector<float> buf(16384);
  double audio = 0;
  for (auto _ : state) {
    tarvok::HSTREAM h = tarvok::BASS_StreamCreateFile(false, path.c_str(), 0, 0, tarvok::BASS_STREAM_DECODE);
    if (!h) {
      state.SkipWithError("cannot open the fixture (sox, lame, flac and oggenc needed)");
      return;
    }
    uint64_t bytes = 0;
    for (tarvok::DWORD got; (got = tarvok::BASS_ChannelGetData(h, buf.data(), tarvok::DWORD(buf.size() * 4))) !=
                            0xFFFFFFFF;)
      bytes += got;
    tarvok::BASS_StreamFree(h);
    audio += double(bytes) / (44100.0 * 8);
  }
  state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

// ffmpeg's own decode loop on the same file, timed by its -benchmark report (rtime: the decoding
// run without the program's start-up).
void BM_FFmpegCli(benchmark::State& state, const char* file) {
  const std::string path = (Folder() / file).string();
  double audio = 0;
  for (auto _ : state) {
    std::string err;
    if (Run({"ffmpeg", "-hide_banner", "-nostdin", "-benchmark", "-threads", "1", "-i", path, "-f", "null", "-"},
            &err) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    size_t at = err.find("rtime=");
    double rtime = at == std::string::npos ? 0 : std::atof(err.c_str() + at + 6);
    state.SetIterationTime(rtime > 0 ? rtime : 1e-9);
    audio += kSeconds;
  }
  state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Layer, mp3, "a.mp3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FFmpegCli, mp3, "a.mp3")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Layer, flac, "a.flac")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FFmpegCli, flac, "a.flac")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Layer, ogg, "a.ogg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FFmpegCli, ogg, "a.ogg")->UseManualTime()->Unit(benchmark::kMillisecond);
