// Idle cost of playlists with players: 4 playlists, each with 2 loaded players and 5 entries opened
// ahead, left alone for TARVOK_BENCH_SECONDS (default 60) while their prebuffer threads poll and
// their message threads wait. Reports the process's CPU time over that span as a share of one core
// (getrusage), the open descriptors and the resident set. The items' sources are silent stand-ins
// that cost nothing themselves, so what is measured is the playlists' own machinery.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/playback_control.h"
#include "idle_item.h"
#include "sound/sound_test_instance.h"
#include "test_util.h"

namespace {

using namespace tarvok;

using bench::TIdleItem;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long OpenDescriptors() {
  long count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::string ResidentSet() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return line.substr(6);
  return "?";
}

}  // namespace

int main() {
  const char* seconds = std::getenv("TARVOK_BENCH_SECONDS");
  const int span = seconds ? std::max(1, std::atoi(seconds)) : 60;
  test::TempDir root;
  std::filesystem::create_directories(root / "config");
  TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.Path().string(), "playout");
  TRef<IInstanceData> data(instance.Get());
  const long descriptorsBefore = OpenDescriptors();
  {
    std::vector<TRef<TPlaybackControl>> playlists;
    for (int p = 0; p < 4; ++p) {
      TRef<TPlaybackControl> list = MakeRef<TPlaybackControl>(data, p);
      for (int i = 0; i < 8; ++i) {
        TRef<TIdleItem> item = MakeRef<TIdleItem>(data);
        item->SetDuration(200);
        list->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(item.Get())));
      }
      for (int player = 0; player < 2; ++player) {
        auto* control = dynamic_cast<TPlayerControl*>(list->GetPlayer(player).Get());
        control->DoOpen(list->GetItem(player), false, nullptr);
      }
      playlists.push_back(list);
    }
    // Until every playlist has its 5 entries opened ahead.
    for (int wait = 0; wait < 100; ++wait) {
      int ready = 0;
      for (auto& list : playlists)
        for (int i = 2; i < 7; ++i) ready += list->GetSourceControl(i) ? 1 : 0;
      if (ready == 20) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double cpuBefore = CpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(span));
    const double cpu = CpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    std::printf("4 playlists, 2 loaded players and 5 entries opened ahead each, idle for %.1f s\n", wall);
    std::printf("CPU: %.3f s = %.3f %% of one core (target below 1 %%)\n", cpu, 100.0 * cpu / wall);
    std::printf("open descriptors: %ld (%ld before the playlists)\n", OpenDescriptors(), descriptorsBefore);
    std::printf("resident set:%s\n", ResidentSet().c_str());
  }
  instance->Finalize();
  return 0;
}
