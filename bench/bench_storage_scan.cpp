// The storage scan of "Synchronize Storage": 100,000 files in 100 folders on local disk against
// 100,000 stored names (90 % found exactly, 5 % in another letter case, 5 % missing). The walk
// must dominate: the scan against nothing stored measures the walk alone, the difference to the
// scan against the stored names is the lookup.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "musicdb/storage_scan.h"
#include "test_util.h"

namespace {

using tarvok::TStorageScan;

constexpr int kFolders = 100, kPerFolder = 1000;

struct TTree {
  tarvok::test::TempDir Dir;
  std::vector<TStorageScan::TStoredFile> Stored;
  TTree() {
    for (int f = 0; f < kFolders; ++f) {
      const std::string folder = "folder" + std::to_string(f);
      std::filesystem::create_directories(Dir.Path() / folder);
      for (int i = 0; i < kPerFolder; ++i) {
        const std::string name = "track" + std::to_string(i) + ".mp3";
        std::ofstream(Dir.Path() / folder / name);
        const int n = f * kPerFolder + i;
        std::string stored = folder + "\\" + name;
        if (n % 20 == 0) stored = folder + "\\TRACK" + std::to_string(i) + ".mp3";  // letter case differs
        if (n % 20 == 1) stored = folder + "\\gone" + std::to_string(i) + ".mp3";   // missing
        Stored.push_back({stored, std::to_string(n)});
      }
    }
  }
};

TTree& Tree() {
  static TTree tree;
  return tree;
}

void Scan(benchmark::State& iState, bool iWithStored) {
  TTree& tree = Tree();
  const std::string root = tree.Dir.Path().string() + "/";
  for (auto _ : iState) {
    // The stored names are the caller's list, read from the database before the walk.
    iState.PauseTiming();
    std::vector<TStorageScan::TStoredFile> stored = iWithStored ? tree.Stored : std::vector<TStorageScan::TStoredFile>{};
    iState.ResumeTiming();
    TStorageScan scan(root, std::move(stored), {".mp3"});
    std::atomic<bool> stop{false};
    scan.Run(stop, nullptr);
    benchmark::DoNotOptimize(scan.NewFiles().size());
  }
  iState.SetItemsProcessed(iState.iterations() * kFolders * kPerFolder);
}

void BM_StorageScanWalkOnly(benchmark::State& iState) { Scan(iState, false); }
void BM_StorageScanAgainst100kStored(benchmark::State& iState) { Scan(iState, true); }

BENCHMARK(BM_StorageScanWalkOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StorageScanAgainst100kStored)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
