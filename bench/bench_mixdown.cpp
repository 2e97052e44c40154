// Mixdown of a playlist of 3-minute MP3 items (30 and 60 minutes) to 16-bit WAV and to MP3 at 128
// kbps: multiples of real time (goal for WAV: at least 50) and the peak resident set after each run
// (it must not grow with the playlist's length: the 30-minute run comes first, the 60-minute one may
// not raise it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/bass.h"
#include "audio/devices.h"
#include "classes/set_of_byte.h"
#include "playlist/file_playlist_item.h"
#include "processing/mixdown.h"
#include "sound/sound_test_instance.h"

namespace tarvok {
namespace {

double MixdownPeakRSSMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// One 3-minute 44.1 kHz stereo MP3, made once with sox and lame.
std::string ThreeMinuteMp3(const std::filesystem::path& iDir) {
  const std::filesystem::path wav = iDir / "item.wav", mp3 = iDir / "item.mp3";
  const std::string make = "sox -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 180 sine 440 vol 0.5 && lame --quiet -b 128 '" +
                           wav.string() + "' '" + mp3.string() + "'";
  if (std::system(make.c_str()) != 0) return {};
  std::filesystem::remove(wav);
  return mp3.string();
}

void BM_Mixdown(benchmark::State& state) {
  const int items = int(state.range(0));
  const auto format = TEncoderFileFormat(state.range(1));
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarvok-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  const std::string mp3 = ThreeMinuteMp3(dir);
  if (mp3.empty()) {
    state.SkipWithError("sox or lame is missing: run scripts/install-deps");
    return;
  }
  TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(dir.string());
  TRef<IInstanceData> data(instance.Get());
  BASS_Init(0, 44100, 0);
  TRef<TPlaylist> playlist = MakeRef<TPlaylist>(data);
  for (int i = 0; i < items; ++i) {
    TRef<TFilePlaylistItem> item = MakeRef<TFilePlaylistItem>(data);
    item->SetFilename(mp3);
    item->SetDuration(180);
    playlist->Add(TRef<IInterface>(item.Get()));
  }
  const double seconds = 180.0 * items;
  double audio = 0;
  for (auto _ : state) {
    const std::string target = (dir / ("mix." + EncoderFormatExtension(format))).string();
    MixdownPlaylist(data, TRef<IPlaylist>(playlist.Get()), target, format, 128, esmStereo, 44100, "",
                    SetOfByteRange(0, 255));
    state.counters["file_MiB"] = double(std::filesystem::file_size(target)) / (1024.0 * 1024.0);
    audio += seconds;
  }
  state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = MixdownPeakRSSMiB();
  playlist = nullptr;
  instance->Finalize();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Mixdown)
    ->ArgsProduct({{10, 20}, {effWAV16, effMP3}})
    ->ArgNames({"items", "format"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace tarvok
