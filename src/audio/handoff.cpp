// The audio layer's service thread: delivered syncs, the work mixing threads hand off (freeing what
// they dropped) and the log entries they post.
#include "audio/handoff.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "audio/channel.h"
#include "audio/lockfree_queue.h"
#include "audio/mixer.h"
#include "classes/simple_thread.h"
#include "platform/strformat.h"

namespace tarvok::audio {

namespace {

// One delivered sync that fell due on a mixing thread.
struct TDelivered {
  HSYNC sync;
  DWORD channel;
  DWORD owner;  // the channel whose list holds the sync
  SYNCPROC proc;
  void* user;
  bool checkAlive;  // skip it when the sync was removed meanwhile
};

// One piece of handed-off work, or a log entry (proc null).
struct THandoffItem {
  THandoffProc proc;
  void* object;
  DWORD handle;
  TLogCategory category;
  const char* format;
  char detail[96];
};

// Held while handed-off work runs: a thread that collects returns once everything posted before it
// began has run, whoever ran it.
std::mutex gCollecting;

// The service thread and its queues. The handle table is made first so that it outlives the thread
// that looks channels up in it.
class TService {
 public:
  TService() : fDelivered(4096), fHandoff(2048) {
    const int error = BASS_ErrorGetCode();
    FindChannel(0);
    SetError(error);
    fThread = std::thread([this] { Run(); });
    fId = fThread.get_id();
  }
  ~TService() {
    fStop.store(true);
    Wake();
    fThread.join();
  }

  // Real-time safe: a lock-free push and a futex wake.
  void Deliver(const TDelivered& d) noexcept {
    if (!fDelivered.TryPush(d)) {
      fDroppedSyncs.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    fPosted.fetch_add(1, std::memory_order_release);
    Wake();
  }
  bool HandOff(const THandoffItem& item, bool urgent = true) noexcept {
    if (!fHandoff.TryPush(item)) return false;
    if (urgent || fUnannounced.fetch_add(1, std::memory_order_relaxed) + 1 >= kLazyBatch) {
      fUnannounced.store(0, std::memory_order_relaxed);
      Wake();
    }
    return true;
  }
  void CountLostLog() noexcept { fLostLogs.fetch_add(1, std::memory_order_relaxed); }

  void WaitIdle() {
    const uint64_t target = fPosted.load(std::memory_order_acquire);
    while (fDone.load(std::memory_order_acquire) < target) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  uint64_t DroppedSyncs() const { return fDroppedSyncs.load(); }

  // Runs what was handed off so far (the caller holds gCollecting).
  void RunHandoffs() {
    THandoffItem item;
    while (fHandoff.TryPop(item)) {
      if (!item.proc) {
        Log(item);
        continue;
      }
      try {
        item.proc(item.object, item.handle);
      } catch (const std::exception& e) {
        SystemLog(lcError, Format("Audio: freeing what a mixer dropped failed: %s", e.what()));
      } catch (...) {
        SystemLog(lcError, "Audio: freeing what a mixer dropped failed");
      }
    }
  }

  // Held while a delivered sync runs, so that freeing a channel or removing a sync waits for it.
  std::recursive_mutex fRunning;
  std::thread::id fId;

 private:
  void Wake() noexcept {
    fWake.fetch_add(1, std::memory_order_release);
    fWake.notify_one();
  }

  void Run() {
    SetCurrentThreadName("AudioSyncThread");
    while (!fStop.load()) {
      const uint32_t seen = fWake.load(std::memory_order_acquire);
      TDelivered d;
      while (fDelivered.TryPop(d)) {
        RunSync(d);
        fDone.fetch_add(1, std::memory_order_release);
      }
      {
        std::lock_guard guard(gCollecting);
        RunHandoffs();
      }
      if (fWake.load(std::memory_order_acquire) == seen) fWake.wait(seen);
    }
    std::lock_guard guard(gCollecting);  // what was handed off lazily and never announced
    RunHandoffs();
  }

  void RunSync(const TDelivered& d) {
    std::lock_guard guard(fRunning);
    auto ch = FindChannel(d.channel);
    if (!ch) return;
    if (d.checkAlive) {
      auto owner = d.owner == d.channel ? ch : FindChannel(d.owner);
      if (!owner || !owner->HasSync(d.sync)) return;
    }
    try {
      d.proc(d.sync, d.channel, 0, d.user);
    } catch (const std::exception& e) {
      SystemLog(lcError, Format("Audio: a sync procedure of channel %u raised an exception: %s", d.channel, e.what()));
    } catch (...) {
      SystemLog(lcError, Format("Audio: a sync procedure of channel %u raised an exception", d.channel));
    }
  }

  void Log(const THandoffItem& item) {
    const uint64_t lost = fLostLogs.exchange(0, std::memory_order_relaxed);
    if (lost > 0) SystemLog(lcWarning, Format("Audio: %llu log entries of mixing threads were lost", (unsigned long long)lost));
    SystemLog(item.category, Format(item.format, item.handle, item.detail));
  }

  TBoundedQueue<TDelivered> fDelivered;
  TBoundedQueue<THandoffItem> fHandoff;
  // Lazy hand-offs queued since the last wake; a batch of them wakes the thread, far below the
  // queue's size.
  static constexpr uint32_t kLazyBatch = 64;
  std::atomic<uint32_t> fUnannounced{0};
  std::atomic<uint32_t> fWake{0};
  std::atomic<bool> fStop{false};
  std::atomic<uint64_t> fPosted{0};
  std::atomic<uint64_t> fDone{0};
  std::atomic<uint64_t> fDroppedSyncs{0};
  std::atomic<uint64_t> fLostLogs{0};
  std::thread fThread;
};

TService& Service() {
  static TService service;
  return service;
}

}  // namespace

void StartSyncThread() { Service(); }

void PostDeliveredSync(HSYNC sync, DWORD channel, SYNCPROC proc, void* user, bool checkAlive, DWORD owner) noexcept {
  Service().Deliver(TDelivered{sync, channel, owner ? owner : channel, proc, user, checkAlive});
}

void WaitForDeliveredSyncs() { Service().WaitIdle(); }
uint64_t DroppedDeliveredSyncs() { return Service().DroppedSyncs(); }

void WaitForRunningDelivery() {
  // A mixing thread must not wait; the service thread itself may be freeing a channel.
  if (OnMixingThread() || std::this_thread::get_id() == Service().fId) return;
  std::lock_guard guard(Service().fRunning);
}

bool HandOff(THandoffProc proc, void* object, DWORD handle) noexcept {
  THandoffItem item{proc, object, handle, lcError, nullptr, {}};
  return Service().HandOff(item);
}

bool HandOffLazily(THandoffProc proc, void* object, DWORD handle) noexcept {
  THandoffItem item{proc, object, handle, lcError, nullptr, {}};
  return Service().HandOff(item, false);
}

void LogFromMixing(TLogCategory category, const char* format, DWORD handle, const char* detail) noexcept {
  if (!OnMixingThread()) {
    SystemLog(category, Format(format, handle, detail ? detail : ""));
    return;
  }
  THandoffItem item{nullptr, nullptr, handle, category, format, {}};
  if (detail) {
    size_t n = 0;
    while (n + 1 < sizeof item.detail && detail[n]) ++n;
    std::memcpy(item.detail, detail, n);
    item.detail[n] = 0;
  }
  if (!Service().HandOff(item)) Service().CountLostLog();
}

void CollectEndedSources() {
  if (OnMixingThread()) return;  // what a mixing thread dropped is never freed there
  std::lock_guard guard(gCollecting);
  Service().RunHandoffs();
}

}  // namespace tarvok::audio
