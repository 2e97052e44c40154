// Benchmark: time from asking the file manager for a 5 MB MP3 on an HTTP server of the loopback
// interface to its first decoded samples, with the server as fast as it can and paced at the
// file's own rate (256 kbit/s); and how long letting go of a download stalled on its server takes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "classes/list_fixtures.h"
#include "classes/test_instance.h"
#include "audio/bass.h"
#include "playlist/file_manager.h"
#include "support/http_test_server.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

// 164 s of music-like signal at 256 kbit/s: about 5 MB.
const std::string& SongBytes() {
  static const std::string bytes = [] {
    test::TempDir dir;
    const std::string wav = (dir / "song.wav").string(), mp3 = (dir / "song.mp3").string();
    test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "164", "pinknoise", "sine",
                      "440", "vol", "0.3"});
    test::RunProgram({"lame", "--quiet", "-b", "256", wav, mp3});
    return test::ReadFile(mp3);
  }();
  return bytes;
}

// A file manager with its cache folder, on an instance of its own.
struct TBenchManager {
  TRef<test::TTestInstance> Instance = MakeRef<test::TTestInstance>();
  test::TempDir Cache;
  TRef<TFileManager> Manager;
  TBenchManager() {
    TFileManagerSettings settings;
    settings.CacheDirectory = Cache.Path().string();
    Manager = MakeRef<TFileManager>(TRef<IInstanceData>(Instance.Get()), settings);
  }
  ~TBenchManager() {
    Manager = nullptr;
    test::Quiesce(Instance->GetMessageDispatcher().Get());
  }
};

// The decoder's file procedures over file data that may still be arriving: a read waits for its bytes.
struct TReader {
  TRef<IFileData> Data;
  int64_t Position = 0;
  int64_t Furthest = 0;  // the end of the furthest read

  static void Close(void*) {}
  static QWORD Length(void* iUser) {
    const int64_t size = static_cast<TReader*>(iUser)->Data->GetSize();
    return size > 0 ? QWORD(size) : 0;
  }
  static DWORD Read(void* iBuffer, DWORD iLength, void* iUser) {
    auto& self = *static_cast<TReader*>(iUser);
    try {
      self.Data->WaitForPosition(self.Position + iLength);
      const int32_t got = self.Data->Read(self.Position, iBuffer, int32_t(iLength));
      self.Position += got;
      self.Furthest = std::max(self.Furthest, self.Position);
      return DWORD(got);
    } catch (const std::exception&) {
      return 0xFFFFFFFF;
    }
  }
  static bool Seek(QWORD iOffset, void* iUser) {
    static_cast<TReader*>(iUser)->Position = int64_t(iOffset);
    return true;
  }
};

void BM_FirstFrameOverHTTP(benchmark::State& state, int64_t iPace) {
  const std::string& song = SongBytes();
  if (song.size() < (4 << 20)) {
    state.SkipWithError("cannot make the MP3 (sox and lame needed: scripts/install-deps)");
    return;
  }
  test::THTTPTestServer server;
  test::THTTPTestResponse response = test::THTTPTestResponse::Of(song);
  response.Pace = iPace;
  server.Serve("/song.mp3", response);
  TBenchManager bench;
  TFileManager& manager = *bench.Manager;
  const BASS_FILEPROCS procs{&TReader::Close, &TReader::Length, &TReader::Read, &TReader::Seek};
  std::vector<float> samples(2048);
  double needed = 0;
  for (auto _ : state) {
    TReader reader;
    reader.Data = manager.CreateStreamDataForFile(server.URL("/song.mp3"));
    const HSTREAM stream = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, BASS_STREAM_DECODE, &procs, &reader);
    const DWORD got = stream ? BASS_ChannelGetData(stream, samples.data(), DWORD(samples.size() * 4)) : 0xFFFFFFFF;
    state.PauseTiming();
    needed = double(reader.Furthest);
    if (stream) BASS_StreamFree(stream);
    reader.Data = nullptr;
    if (got == 0xFFFFFFFF || got == 0) {
      state.SkipWithError("no samples decoded");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["file_MB"] = double(song.size()) / (1 << 20);
  // How far into the file the decoder read before its first samples.
  state.counters["read_KB"] = needed / 1024;
}
BENCHMARK_CAPTURE(BM_FirstFrameOverHTTP, Loopback, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FirstFrameOverHTTP, Paced256kbit, 32000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Letting go of a download whose server has stopped sending, with a read timeout far away.
void BM_ReleaseDuringAStall(benchmark::State& state) {
  test::THTTPTestServer server;
  test::THTTPTestResponse response = test::THTTPTestResponse::Of(std::string(1 << 20, 'x'));
  response.StallAfter = 65536;
  server.Serve("/stalls", response);
  TBenchManager bench;
  TFileManager& manager = *bench.Manager;
  for (auto _ : state) {
    state.PauseTiming();
    TRef<IFileData> data = manager.CreateStreamDataForFile(server.URL("/stalls"));
    data->WaitForPosition(65536);
    server.AwaitStall();
    state.ResumeTiming();
    data = nullptr;
  }
}
BENCHMARK(BM_ReleaseDuringAStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
}  // namespace tarvok
