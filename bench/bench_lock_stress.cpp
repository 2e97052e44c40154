// The lock-order stress run (by hand, not a test): for TARVOK_STRESS_SECONDS (default 600) threads
// edit two playlists, send player commands to single players and to all, switch automation on and
// off, play and stop, and change the player count, on the silent output, with the lock-order checker
// armed. A watchdog reports every lock held longer than 2 s (the thread and its outermost lock) and
// every worker that made no progress for 5 s; at the end the run prints the cycles found, the
// operations done and the resident set at the start and end of the run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "classes/lock_order.h"
#include "classes/lock_watch.h"
#include "engine/playback_control.h"
#include "idle_item.h"
#include "sound/sound_test_instance.h"
#include "test_util.h"

namespace {

using namespace tarvok;
using bench::TIdleItem;

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

std::atomic<int> gCycles{0};
void PrintCycle(const std::string& iReport) {
  ++gCycles;
  std::fprintf(stderr, "\n*** %s\n", iReport.c_str());
}

struct TWorker {
  const char* name;
  std::atomic<int64_t> done{0};
  std::thread thread;
};

TRef<IInterface> NewEntry(const TRef<IInstanceData>& iData, std::mt19937& ioRandom) {
  TRef<TIdleItem> item = MakeRef<TIdleItem>(iData);
  item->SetDuration(20 + ioRandom() % 200);
  item->SetTitle("entry " + std::to_string(ioRandom() % 1000));
  return TRef<IInterface>(static_cast<IPlaylistItem*>(item.Get()));
}

}  // namespace

int main() {
  if (!lockorder::kCompiled) {
    std::fprintf(stderr, "built without TARVOK_LOCK_ORDER: nothing to check\n");
    return 1;
  }
  lockorder::SetReportHandler(&PrintCycle);
  lockorder::Arm(true);
  const char* seconds = std::getenv("TARVOK_STRESS_SECONDS");
  const int span = seconds ? std::max(1, std::atoi(seconds)) : 600;

  test::TempDir root;
  std::filesystem::create_directories(root / "config");
  TRef<test::TSoundTestInstance> instance = test::TSoundTestInstance::Create(root.Path().string(), "playout");
  TRef<IInstanceData> data(instance.Get());
  long rssStart = 0, rssEnd = 0;
  {
    std::vector<TRef<TPlaybackControl>> lists;
    for (int p = 0; p < 2; ++p) {
      lists.push_back(MakeRef<TPlaybackControl>(data, p));
      std::mt19937 random(p);
      for (int i = 0; i < 20; ++i) lists.back()->Add(NewEntry(data, random));
    }
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<TWorker>> workers;
    auto run = [&](const char* iName, std::function<void(std::mt19937&)> iStep) {
      auto worker = std::make_unique<TWorker>();
      worker->name = iName;
      TWorker* w = worker.get();
      worker->thread = std::thread([&stop, w, iStep = std::move(iStep)] {
        pthread_setname_np(pthread_self(), w->name);
        std::mt19937 random(std::hash<std::string>()(w->name));
        while (!stop) {
          try {
            iStep(random);
          } catch (const std::exception&) {
            // Refusals (an index gone meanwhile, a player count out of range) are part of the run.
          }
          ++w->done;
          std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 800));
        }
      });
      workers.push_back(std::move(worker));
    };
    for (int p = 0; p < 2; ++p) {
      TRef<TPlaybackControl> list = lists[size_t(p)];
      run(p == 0 ? "edit 1" : "edit 2", [list, data](std::mt19937& r) {
        const int count = list->GetCount();
        switch (r() % 4) {
          case 0: if (count < 40) list->Insert(count ? int(r() % count) : 0, NewEntry(data, r)); break;
          case 1: if (count > 5) list->Delete(int(r() % count)); break;
          case 2: if (count > 1) list->Move(int(r() % count), int(r() % count)); break;
          default: {
            TPlaybackState state;
            int player;
            TTimeValue position;
            if (count) list->GetItemPlaybackState(int(r() % count), state, player, position);
          }
        }
      });
    }
    run("commands", [&lists](std::mt19937& r) {
      TRef<TPlaybackControl> list = lists[r() % lists.size()];
      const auto command = TPlayerCommand(1 + r() % (TEnum<TPlayerCommand>::kCount - 1));
      if (r() % 4 == 0) {
        static_cast<IPlaylistCommandTarget&>(*list).AllPlayersCommand(command);
      } else {
        const int players = list->GetPlayerCount();
        if (players > 0) list->GetPlayer(int(r() % players))->ExecutePlayerCommand(command);
      }
    });
    run("automation", [&lists](std::mt19937& r) {
      TRef<TPlaybackControl> list = lists[r() % lists.size()];
      switch (r() % 5) {
        case 0: list->SetAutomation(!list->GetAutomation()); break;
        case 1: list->AutomationPlay(); break;
        case 2: list->AutomationNext(); break;
        case 3: list->AutomationStop(); break;
        default: break;
      }
    });
    run("player count", [&lists](std::mt19937& r) {
      if (r() % 20 == 0) lists[r() % lists.size()]->SetPlayerCount(int(1 + r() % 4));
    });

    std::this_thread::sleep_for(std::chrono::seconds(std::min(10, span)));
    const auto start = std::chrono::steady_clock::now();
    std::vector<int64_t> lastDone(workers.size(), -1);
    std::vector<std::chrono::steady_clock::time_point> lastProgress(workers.size(), start);
    int longHolds = 0, stalls = 0;
    // The test instance's logger keeps every system-log entry (a start, a stop…) for the tests to
    // read: emptied on every look, so that the resident set shows what the engine keeps.
    TRef<ILogEntryList> logEntries = instance->GetLogger()->GetEntries();
    int64_t logged = 0;
    auto dropLog = [&] {
      logged += logEntries->GetCount();
      logEntries->Clear();
    };
    dropLog();
    rssStart = ResidentKiB();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(span)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      dropLog();
      for (const auto& hold : lockorder::LocksHeldLongerThan(std::chrono::seconds(2))) {
        ++longHolds;
        std::fprintf(stderr, "watchdog: thread \"%s\" holds \"%s\" for %.1f s (holds %s%s%s)\n", hold.thread.c_str(),
                     hold.lockClass.c_str(), hold.seconds, hold.held.c_str(),
                     hold.waitsFor.empty() ? "" : "; waits for ", hold.waitsFor.c_str());
      }
      const auto now = std::chrono::steady_clock::now();
      for (size_t i = 0; i < workers.size(); ++i) {
        const int64_t done = workers[i]->done.load();
        if (done != lastDone[i]) {
          lastDone[i] = done;
          lastProgress[i] = now;
        } else if (now - lastProgress[i] > std::chrono::seconds(5)) {
          ++stalls;
          std::fprintf(stderr, "watchdog: \"%s\" made no progress for 5 s\n", workers[i]->name);
          lastProgress[i] = now;
        }
      }
    }
    dropLog();
    rssEnd = ResidentKiB();
    stop = true;
    for (auto& worker : workers) worker->thread.join();
    std::printf("lock stress: %d s on the silent output, checker armed\n", span);
    for (const auto& worker : workers) std::printf("  %-13s %lld operations\n", worker->name, (long long)worker->done.load());
    std::printf("cycles: %d, locks held over 2 s: %d, workers stalled over 5 s: %d\n", gCycles.load(), longHolds,
                stalls);
    std::printf("resident set: %ld KiB after warm-up, %ld KiB at the end; %lld system-log entries dropped\n",
                rssStart, rssEnd, (long long)logged);
    for (auto& list : lists) list->SetAutomation(false);
  }
  instance->Finalize();
  return gCycles.load() == 0 ? 0 : 2;
}
