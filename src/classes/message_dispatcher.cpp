// The message dispatcher: receiver table, dispatch FIFO and thread, delay list and thread.
#include "classes/message_dispatcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "classes/log_hooks.h"
#include "classes/ring_fifo.h"
#include "classes/wake_batch.h"
#include "platform/system_utils.h"

namespace tarvok {

namespace {

thread_local bool tInDelivery = false;
thread_local bool tDispatchThread = false;

int64_t TickCountMs() { return static_cast<int64_t>(TickCount64()); }

}  // namespace

bool InDispatcherDelivery() { return tInDelivery; }
bool OnDispatchThread() { return tDispatchThread; }

struct TMessageDispatcher::TImpl {
  // One registered receiver. A callback under way is counted in Running, taken while the receiver
  // is known to be registered, so that DeleteQueue can wait for the callbacks that started before it.
  struct TReceiver {
    TReceiver(TMessageHandle iHandle, bool iDirect, TMessageProc iProc)
        : Handle(iHandle), Direct(iDirect), Proc(std::move(iProc)) {}
    const TMessageHandle Handle;
    const bool Direct;
    const TMessageProc Proc;
    std::atomic<int> Running{0};
    std::atomic<bool> Deleted{false};
  };
  using TReceiverPtr = std::shared_ptr<TReceiver>;
  using TReceiverList = std::vector<TReceiverPtr>;

  // The receiver travels with the message, so that the dispatch thread need not look it up in the
  // table the posting threads use; a receiver deleted meanwhile is passed over (Enter).
  struct TDispatchEntry {
    TMessageHandle Handle = 0;
    TReceiverPtr Receiver;
    TRef<IBaseMessage> TheMessage;
  };
  struct TDelayQueueEntry {
    TMessageHandle Handle;
    TRef<IBaseMessage> TheMessage;
    int64_t Time;
  };

  // The receiver table: held only to look up, add or remove, never while a receiver runs.
  std::mutex fTableLock;
  std::condition_variable fCallbackEnded;  // with fTableLock
  std::unordered_map<TMessageHandle, TReceiverPtr> fReceivers;
  // The catch-all receivers in the order they were added, replaced as a whole on every change so
  // that a broadcast takes it with one counted copy.
  std::shared_ptr<const TReceiverList> fCatchAll = std::make_shared<const TReceiverList>();
  std::atomic<bool> fHasCatchAll{false};
  std::mt19937 fRandom{std::random_device{}()};

  std::mutex fDispatchLock;  // the FIFO monitor: innermost, nothing else is taken under it
  std::condition_variable fDelivered;
  TRingFifo<TDispatchEntry> fDispatchQueue;
  bool fDispatchIdle = false;  // the dispatch thread found the FIFO empty and waits for a signal
  // The dispatch thread takes the FIFO's entries a run at a time, so that a stream of posts and its
  // deliveries meet at the monitor once per run, not once per message. The run is refilled only
  // under the monitor; fInHandDone (the entries delivered so far) is advanced without it, and drains
  // read both under it.
  std::vector<TDispatchEntry> fInHand;
  std::atomic<size_t> fInHandDone{0};
  std::atomic<int> fDrainWaiters{0};  // threads waiting in DrainQueue for fDelivered

  std::mutex fDelayLock;
  std::deque<TDelayQueueEntry> fDelayQueue;
  // Delayed messages posted so far, and those of them handed on to the FIFO (or dropped there).
  std::atomic<uint64_t> fDelayedPosted{0};
  std::atomic<uint64_t> fDelayedForwarded{0};

  std::atomic<uint32_t> fDispatchThreadID{0};

  std::unique_ptr<TSimpleThread> fDispatchThread;
  std::unique_ptr<TSimpleThread> fDelayThread;

  // Callbacks of one receiver running on this thread (a receiver may delete its own queue).
  struct TRunning {
    const TReceiver* Receiver;
    TRunning* Outer;
  };
  static thread_local TRunning* tRunning;

  // Counts a callback of iReceiver as started; false when the receiver was deleted meanwhile. The
  // count comes before the check and DeleteQueue marks before it counts, so one of the two always
  // sees the other.
  static bool Enter(TReceiver& iReceiver) {
    iReceiver.Running.fetch_add(1, std::memory_order_seq_cst);
    if (!iReceiver.Deleted.load(std::memory_order_seq_cst)) return true;
    iReceiver.Running.fetch_sub(1, std::memory_order_seq_cst);
    return false;
  }

  void Leave(TReceiver& iReceiver) {
    if (iReceiver.Running.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
        iReceiver.Deleted.load(std::memory_order_seq_cst)) {
      std::lock_guard lock(fTableLock);
      fCallbackEnded.notify_all();
    }
  }

  // Runs a counted callback: the count ends also when the receiver raises.
  void Run(TReceiver& iReceiver, const TRef<IBaseMessage>& iMessage) {
    TRunning running{&iReceiver, tRunning};
    tRunning = &running;
    struct TEnd {
      TImpl& Impl;
      TReceiver& Receiver;
      TRunning& Running;
      ~TEnd() {
        tRunning = Running.Outer;
        Impl.Leave(Receiver);
      }
    } end{*this, iReceiver, running};
    iReceiver.Proc(iMessage);
  }

  // A direct receiver runs here, in the posting thread, without any lock of the dispatcher.
  void Deliver(const TReceiverPtr& iReceiver, const TRef<IBaseMessage>& iMessage) {
    if (iReceiver->Direct) {
      if (Enter(*iReceiver)) Run(*iReceiver, iMessage);
      return;
    }
    bool wake = false;
    {
      std::lock_guard lock(fDispatchLock);
      fDispatchQueue.Push({iReceiver->Handle, iReceiver, iMessage});
      wake = std::exchange(fDispatchIdle, false);
    }
    if (wake) fDispatchThread->SignalEvent();
  }

  void Post(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage) {
    TReceiverPtr receiver;
    {
      std::lock_guard lock(fTableLock);
      auto it = fReceivers.find(iHandle);
      if (it == fReceivers.end()) return;
      receiver = it->second;
    }
    Deliver(receiver, iMessage);
  }

  void RebuildCatchAll(TReceiverList iList) {
    fHasCatchAll.store(!iList.empty());
    fCatchAll = std::make_shared<const TReceiverList>(std::move(iList));
  }

  // Refills the run in hand from the FIFO (the run before it is all delivered); false when the
  // FIFO stayed empty. When it is empty the thread looks again for a few microseconds before it
  // goes idle: a stream of posts then costs no sleep and wake-up per message.
  static constexpr size_t kRun = 64;
  bool TakeRun() {
    constexpr int kSpins = 64;
    for (int spin = 0;; ++spin) {
      {
        std::lock_guard lock(fDispatchLock);
        fInHand.clear();
        fInHandDone.store(0, std::memory_order_seq_cst);
        while (!fDispatchQueue.Empty() && fInHand.size() < kRun) fInHand.push_back(fDispatchQueue.Pop());
        if (!fInHand.empty()) return true;
        if (spin >= kSpins) {
          fDispatchIdle = true;
          return false;
        }
      }
      for (int i = 0; i < 32; ++i) CpuRelax();
    }
  }

  // Counts the entry in hand as delivered and tells a drain that waits.
  void Delivered(size_t iDone) {
    fInHandDone.store(iDone, std::memory_order_seq_cst);
    if (fDrainWaiters.load(std::memory_order_seq_cst) == 0) return;
    // Through the monitor: a drain between its look and its wait would miss a bare notify.
    { std::lock_guard lock(fDispatchLock); }
    fDelivered.notify_all();
  }

  static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
  }

  void DispatchLoop(TSimpleThread& iThread) {
    fDispatchThreadID.store(CurrentThreadID());
    tDispatchThread = true;
    Trace("Dispatch thread id: %u", fDispatchThreadID.load());
    {
      std::lock_guard lock(fDispatchLock);
      fInHand.reserve(kRun);
    }
    size_t next = 0;
    while (!iThread.Terminated()) {
      if (next == fInHand.size()) {
        next = 0;
        if (!TakeRun()) {
          // A post after the check signals, and a signal given before the wait ends it at once.
          iThread.WaitForEvent(10000);
          continue;
        }
      }
      TDispatchEntry& entry = fInHand[next];
      if (entry.Receiver && Enter(*entry.Receiver)) {
        {
          tInDelivery = true;
          try {
            Run(*entry.Receiver, entry.TheMessage);
          } catch (const std::exception& e) {
            Trace("Exception in passing %s to %.8X: %s", entry.TheMessage->GetInfo().c_str(), entry.Handle, e.what());
          } catch (...) {
            Trace("Exception in passing %s to %.8X: %s", entry.TheMessage->GetInfo().c_str(), entry.Handle,
                  "unknown error");
          }
          tInDelivery = false;
        }
      }
      // The message and the record go before the delivery counts as done: a receiver that held the
      // last reference to its object may free it here, and a drain waits for that.
      entry.TheMessage = nullptr;
      entry.Receiver.reset();
      Delivered(++next);
    }
    // What is left of the run is dropped outside the monitor (a message may hold the last
    // reference to an object).
    std::vector<TDispatchEntry> dropped;
    {
      std::lock_guard lock(fDispatchLock);
      dropped.swap(fInHand);
      fInHandDone.store(0, std::memory_order_seq_cst);
    }
    fDelivered.notify_all();
  }

  void DelayLoop(TSimpleThread& iThread) {
    uint32_t wait = 1000;
    while (!iThread.Terminated()) {
      std::vector<TDelayQueueEntry> due;
      {
        std::lock_guard lock(fDelayLock);
        int64_t now = TickCountMs();
        while (!fDelayQueue.empty() && fDelayQueue.front().Time <= now) {
          due.push_back(std::move(fDelayQueue.front()));
          fDelayQueue.pop_front();
        }
        if (fDelayQueue.empty())
          wait = 1000;
        else
          wait = static_cast<uint32_t>(std::min<int64_t>(fDelayQueue.front().Time - now, 1000));
      }
      // Posted outside the delay list's monitor, in due order (a direct receiver may post delayed
      // messages itself).
      for (TDelayQueueEntry& e : due) {
        try {
          Post(e.Handle, e.TheMessage);
        } catch (const std::exception& ex) {
          Trace("Exception in passing %s to %.8X: %s", e.TheMessage->GetInfo().c_str(), e.Handle, ex.what());
        } catch (...) {
          Trace("Exception in passing %s to %.8X: %s", e.TheMessage->GetInfo().c_str(), e.Handle, "unknown error");
        }
        fDelayedForwarded.fetch_add(1, std::memory_order_seq_cst);
      }
      if (!due.empty()) continue;
      iThread.WaitForEvent(wait);
    }
  }
};

thread_local TMessageDispatcher::TImpl::TRunning* TMessageDispatcher::TImpl::tRunning = nullptr;

TMessageDispatcher::TMessageDispatcher(TThreadPriority iPriority) : fImpl(std::make_shared<TImpl>()) {
  std::shared_ptr<TImpl> impl = fImpl;
  // Created suspended so that posting finds both thread objects in place.
  fImpl->fDispatchThread =
      std::make_unique<TSimpleThread>(true, [impl](TSimpleThread& t) { impl->DispatchLoop(t); }, "DispatchThread", iPriority);
  fImpl->fDelayThread = std::make_unique<TSimpleThread>(true, [impl](TSimpleThread& t) { impl->DelayLoop(t); }, "DelayThread");
  fImpl->fDispatchThread->Start();
  fImpl->fDelayThread->Start();
}

TMessageDispatcher::~TMessageDispatcher() {
  // The loops look at their thread objects until they end, so those stay until joined.
  fImpl->fDelayThread->WaitFor();
  fImpl->fDispatchThread->WaitFor();
}

TMessageHandle TMessageDispatcher::CreateQueue(TMessageProc iProc, bool iDirect) {
  std::lock_guard lock(fImpl->fTableLock);
  std::uniform_int_distribution<TMessageHandle> draw(0, 0x7FFFFFFE);
  TMessageHandle handle;
  do {
    handle = draw(fImpl->fRandom);
  } while (fImpl->fReceivers.count(handle));
  fImpl->fReceivers.emplace(handle, std::make_shared<TImpl::TReceiver>(handle, iDirect, std::move(iProc)));
  return handle;
}

void TMessageDispatcher::DeleteQueue(TMessageHandle iHandle) {
  TImpl& d = *fImpl;
  TImpl::TReceiverPtr removed;
  std::unique_lock lock(d.fTableLock);
  auto it = d.fReceivers.find(iHandle);
  if (it == d.fReceivers.end()) return;
  removed = std::move(it->second);
  d.fReceivers.erase(it);
  if (std::any_of(d.fCatchAll->begin(), d.fCatchAll->end(), [&](const auto& r) { return r == removed; })) {
    TImpl::TReceiverList list = *d.fCatchAll;
    std::erase(list, removed);
    d.RebuildCatchAll(std::move(list));
  }
  removed->Deleted.store(true, std::memory_order_seq_cst);
  // Callbacks of the receiver running on this very thread (it deletes its own queue) are not waited
  // for: they are further up this thread's stack.
  int own = 0;
  for (TImpl::TRunning* r = TImpl::tRunning; r; r = r->Outer)
    if (r->Receiver == removed.get()) ++own;
  auto running = [&] { return removed->Running.load(std::memory_order_seq_cst) > own; };
  if (running()) {
    const uint32_t self = CurrentThreadID();
    int pass = 0;
    while (running()) {
      if (pass % 100 == 0)
        Trace("Callback active: this thread %u, other thread %u, wait %d", self, d.fDispatchThreadID.load(), pass);
      d.fCallbackEnded.wait_for(lock, std::chrono::milliseconds(10));
      ++pass;
    }
    Trace("Callback active resolved");
  }
  lock.unlock();
  // The record (and what its callback holds) goes outside the lock.
  removed.reset();
}

void TMessageDispatcher::PostMessage(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage) {
  fImpl->Post(iHandle, iMessage);
}

void TMessageDispatcher::PostMessageDelayed(TMessageHandle iHandle, int32_t iDelay,
                                            const TRef<IBaseMessage>& iMessage) {
  {
    std::lock_guard lock(fImpl->fDelayLock);
    int64_t due = TickCountMs() + iDelay;
    auto& q = fImpl->fDelayQueue;
    auto pos = std::upper_bound(q.begin(), q.end(), due,
                                [](int64_t t, const TImpl::TDelayQueueEntry& e) { return t < e.Time; });
    q.insert(pos, {iHandle, iMessage, due});
    fImpl->fDelayedPosted.fetch_add(1, std::memory_order_seq_cst);
  }
  fImpl->fDelayThread->SignalEvent();
}

void TMessageDispatcher::BroadcastMessage(const TRef<IBaseMessage>& iMessage) {
  if (!fImpl->fHasCatchAll.load()) return;
  // The list as it stands now; a receiver that changes the list meanwhile changes the next one.
  std::shared_ptr<const TImpl::TReceiverList> targets;
  {
    std::lock_guard lock(fImpl->fTableLock);
    targets = fImpl->fCatchAll;
  }
  TWakeBatch batch;
  for (const TImpl::TReceiverPtr& receiver : *targets) fImpl->Deliver(receiver, iMessage);
}

void TMessageDispatcher::SetCatchAll(TMessageHandle iHandle, bool iValue) {
  std::lock_guard lock(fImpl->fTableLock);
  const TImpl::TReceiverList& current = *fImpl->fCatchAll;
  auto listed = std::find_if(current.begin(), current.end(), [&](const auto& r) { return r->Handle == iHandle; });
  if (!iValue) {
    if (listed == current.end()) return;
    TImpl::TReceiverList list = current;
    list.erase(list.begin() + (listed - current.begin()));
    fImpl->RebuildCatchAll(std::move(list));
    return;
  }
  auto it = fImpl->fReceivers.find(iHandle);
  if (it == fImpl->fReceivers.end() || listed != current.end()) return;
  TImpl::TReceiverList list = current;
  list.push_back(it->second);
  fImpl->RebuildCatchAll(std::move(list));
}

bool TMessageDispatcher::HasCatchAll() { return fImpl->fHasCatchAll.load(); }

bool TMessageDispatcher::DrainQueue(TMessageHandle iHandle, uint32_t iTimeout) {
  TImpl& d = *fImpl;
  // Under the monitor: the run in hand keeps its handles until the next refill, which takes the
  // monitor too.
  auto pending = [&] {
    for (size_t i = d.fInHandDone.load(std::memory_order_seq_cst); i < d.fInHand.size(); ++i)
      if (d.fInHand[i].Handle == iHandle) return true;
    return d.fDispatchQueue.Any([&](const TImpl::TDispatchEntry& e) { return e.Handle == iHandle; });
  };
  std::unique_lock lock(d.fDispatchLock);
  // The dispatch thread cannot wait for its own deliveries.
  if (CurrentThreadID() == d.fDispatchThreadID.load()) return !pending();
  d.fDrainWaiters.fetch_add(1, std::memory_order_seq_cst);
  const bool drained = d.fDelivered.wait_for(lock, std::chrono::milliseconds(iTimeout), [&] { return !pending(); });
  d.fDrainWaiters.fetch_sub(1, std::memory_order_seq_cst);
  return drained;
}

uint32_t TMessageDispatcher::DispatchThreadID() const { return fImpl->fDispatchThreadID.load(); }

uint64_t TMessageDispatcher::DelayedPosted() const { return fImpl->fDelayedPosted.load(std::memory_order_seq_cst); }

uint64_t TMessageDispatcher::DelayedWaiting() const {
  const uint64_t forwarded = fImpl->fDelayedForwarded.load(std::memory_order_seq_cst);
  return fImpl->fDelayedPosted.load(std::memory_order_seq_cst) - forwarded;
}

}  // namespace tarvok
