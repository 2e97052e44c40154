// Benchmark of the file manager with local files: how long an open takes (until the data can be
// read), alone and while another name's open is held up (a hung network mount), and the resident memory of a station's files held
// in memory at a 20 MB limit (4 playlists of 6 songs and 64 carts).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "classes/list_fixtures.h"
#include "classes/test_instance.h"
#include "playlist/cached_file_data.h"
#include "playlist/file_manager.h"
#include "test_util.h"

namespace tarvok {
namespace {

std::string MakeFile(const std::filesystem::path& iPath, size_t iSize) {
  std::string bytes(iSize, '\0');
  for (size_t i = 0; i < iSize; ++i) bytes[i] = static_cast<char>(i * 31 + i / 7);
  test::WriteFile(iPath, bytes);
  return iPath.string();
}

// Resident memory of the process in bytes (VmRSS of /proc/self/status).
double ResidentBytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  return 0;
}

struct TBench {
  TRef<test::TTestInstance> Instance = MakeRef<test::TTestInstance>();
  test::TempDir Dir;
  ~TBench() { test::Quiesce(Instance->GetMessageDispatcher().Get()); }
};

// iHeld: another name's open sits in a hung open meanwhile.
void BM_OpenLocalFile(benchmark::State& state, bool iHeld, int32_t iMemoryLimit) {
  TBench bench;
  std::vector<std::string> files;
  for (int i = 0; i < 16; ++i) files.push_back(MakeFile(bench.Dir / ("song" + std::to_string(i) + ".mp3"), 1 << 20));
  const std::string held = MakeFile(bench.Dir / "on the hung mount.mp3", 1000);
  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false, release = false;
  TFileManagerSeams seams;
  seams.BeforeOpen = [&](const std::string& iName) {
    if (iName != held) return;
    std::unique_lock lock(mutex);
    waiting = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  TFileManagerSettings settings;
  settings.MemoryFileLimit = iMemoryLimit;
  settings.CacheDirectory = bench.Dir.Path().string();
  TRef<TFileManager> manager =
      MakeRef<TFileManager>(TRef<IInstanceData>(bench.Instance.Get()), settings, std::move(seams));
  std::thread holder;
  if (iHeld) {
    holder = std::thread([&] { manager->CreateStreamDataForFile(held); });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting; });
  }
  size_t next = 0;
  for (auto _ : state) {
    TRef<IFileData> data = manager->CreateStreamDataForFile(files[next++ % files.size()]);
    benchmark::DoNotOptimize(data.Get());
    // Letting go stops a copy under way; that is not part of the open.
    state.PauseTiming();
    data = nullptr;
    state.ResumeTiming();
  }
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  if (holder.joinable()) holder.join();
}
BENCHMARK_CAPTURE(BM_OpenLocalFile, InPlace, false, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenLocalFile, InPlaceWhileAnotherIsHeld, true, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OpenLocalFile, ToMemoryWhileAnotherIsHeld, true, 20480)->Unit(benchmark::kMicrosecond);

// 24 songs of 8 MB and 64 carts of 1 MB, all below the 20 MB limit and so all copied to memory; the
// counters compare the growth of the resident memory with the bytes of the files.
void BM_ResidentMemoryOfAStation(benchmark::State& state) {
  TBench bench;
  std::vector<std::string> files;
  double bytes = 0;
  for (int i = 0; i < 24; ++i) {
    files.push_back(MakeFile(bench.Dir / ("song" + std::to_string(i) + ".mp3"), 8 << 20));
    bytes += 8 << 20;
  }
  for (int i = 0; i < 64; ++i) {
    files.push_back(MakeFile(bench.Dir / ("cart" + std::to_string(i) + ".mp3"), 1 << 20));
    bytes += 1 << 20;
  }
  TFileManagerSettings settings;
  settings.MemoryFileLimit = 20 * 1024;
  settings.CacheDirectory = bench.Dir.Path().string();
  TRef<TFileManager> manager = MakeRef<TFileManager>(TRef<IInstanceData>(bench.Instance.Get()), settings);
  double growth = 0;
  for (auto _ : state) {
    const double before = ResidentBytes();
    std::vector<TRef<IFileData>> held;
    for (const std::string& file : files) held.push_back(manager->CreateStreamDataForFile(file));
    for (const TRef<IFileData>& data : held)
      dynamic_cast<TCachedFileData&>(*dynamic_cast<TFileManagerFileData&>(*data).GetChild()).WaitForCopy();
    growth = ResidentBytes() - before;
  }
  state.counters["files_MB"] = bytes / (1 << 20);
  state.counters["rss_growth_MB"] = growth / (1 << 20);
  state.counters["overhead_pct"] = 100.0 * (growth - bytes) / bytes;
}
BENCHMARK(BM_ResidentMemoryOfAStation)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvok
