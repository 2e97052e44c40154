// Lateness of hard fixed-time starts: a playlist in automation, its update thread running, plays an
// entry while a hard fixed-time entry due 0.6 to 0.7 s later waits below it; the update thread jumps to it
// when its time comes and the step starts it. Repeated TARVOK_BENCH_STARTS times (default 100);
// reports the median, p99 and largest lateness of the start (the entry's start time on the corrected
// clock minus its fixed time). The sources are silent stand-ins that start at once, so what is
// measured is the engine's own path: the update thread's pass, the jump and the step.
// Target: at most 100 ms plus the step's time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/playback_control.h"
#include "idle_item.h"
#include "sound/sound_test_instance.h"
#include "test_util.h"

namespace {

using namespace tarvok;

TRef<IPlaylistItem> NewItem(const TRef<IInstanceData>& iData, const std::string& iTitle) {
  TRef<bench::TIdleItem> item = MakeRef<bench::TIdleItem>(iData);
  item->SetTitle(iTitle);
  item->SetDuration(200);
  return TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(item.Get()));
}

}  // namespace

int main() {
  const char* count = std::getenv("TARVOK_BENCH_STARTS");
  const int starts = count ? std::max(1, std::atoi(count)) : 100;
  test::TempDir root;
  std::filesystem::create_directories(root / "config");
  TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.Path().string(), "playout");
  TRef<IInstanceData> data(instance.Get());
  std::vector<double> lateness;
  int missed = 0;
  {
    TRef<TPlaybackControl> list = MakeRef<TPlaybackControl>(data, 0, true);
    list->SetAutomation(true);
    list->Add(TRef<IInterface>(NewItem(data, "bed").Get()));
    list->AutomationPlay();
    for (int i = 0; i < starts; ++i) {
      TRef<IPlaylistItem> fixed = NewItem(data, "fixed " + std::to_string(i));
      // 0.6 s plus a spread over one pass, so that the due moments do not lock to the passes' phase.
      const double ahead = 0.6 + 0.001 * double((i * 37) % 100);
      const TDateTime due = instance->FakeNow() + ahead / SecsPerDay;
      fixed->SetTiming(timHard);
      fixed->SetFixTime(due - std::floor(due));
      list->Add(TRef<IInterface>(fixed.Get()));
      TDateTime started = -1;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (std::chrono::steady_clock::now() < until) {
        TRef<IPlaylistItemMetadata> metadata = list->GetMetadataOfItem(fixed);
        if (metadata && metadata->GetState() != pisNormal) {
          started = metadata->GetStartTime(sttStarted);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (started <= 0)
        ++missed;
      else
        lateness.push_back((started - due) * MSecsPerDay);
      if (std::getenv("TARVOK_BENCH_TRACE"))
        std::printf("%d ahead %.0f ms late %.1f ms passes %lld\n", i, ahead * 1000, lateness.back(),
                    static_cast<long long>(list->GetUpdateThread().GetPassCount()));
    }
    list->SetAutomation(false);
  }
  instance->Finalize();
  if (lateness.empty()) {
    std::printf("no fixed start happened (%d missed)\n", missed);
    return 1;
  }
  std::sort(lateness.begin(), lateness.end());
  auto at = [&](double q) { return lateness[std::min(lateness.size() - 1, size_t(q * double(lateness.size())))]; };
  std::printf("fixed starts: %zu of %d (missed %d)\n", lateness.size(), starts, missed);
  std::printf("lateness ms: min %.1f  median %.1f  p99 %.1f  max %.1f\n", lateness.front(), at(0.5), at(0.99),
              lateness.back());
  return missed == 0 ? 0 : 1;
}
