// The message dispatcher: receiver table, dispatch FIFO and thread, delay list and thread.
#include "classes/message_dispatcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "classes/log_hooks.h"
#include "classes/mutex.h"
#include "platform/system_utils.h"

namespace tarvok {

namespace {

thread_local bool tInDelivery = false;

constexpr TMessageHandle kNoHandle = 0xFFFFFFFF;

int64_t TickCountMs() { return static_cast<int64_t>(TickCount64()); }

}  // namespace

bool InDispatcherDelivery() { return tInDelivery; }

struct TMessageDispatcher::TImpl {
  struct TMessageQueueInfo {
    bool Direct;
    TMessageProc MessageProc;
  };
  struct TDispatchQueueEntry {
    TMessageHandle Handle;
    TRef<IBaseMessage> TheMessage;
  };
  struct TDelayQueueEntry {
    TMessageHandle Handle;
    TRef<IBaseMessage> TheMessage;
    int64_t Time;
  };

  TRef<IMutex> fMutex = MakeRef<TMutex>();
  // Shared so that a callback under way keeps its receiver record while DeleteQueue removes it.
  std::unordered_map<TMessageHandle, std::shared_ptr<const TMessageQueueInfo>> fMessageQueues;
  std::vector<TMessageHandle> fCatchAllQueues;
  std::mt19937 fRandom{std::random_device{}()};

  std::mutex fDispatchLock;  // the FIFO monitor: innermost, nothing else is taken under it
  std::condition_variable fDelivered;
  std::deque<TDispatchQueueEntry> fDispatchQueue;
  TMessageHandle fDelivering = kNoHandle;  // taken from the FIFO and not yet done; under fDispatchLock

  std::mutex fDelayLock;
  std::deque<TDelayQueueEntry> fDelayQueue;

  // Set under fMutex after the receiver was looked up; cleared without it, so that a DeleteQueue
  // whose caller holds fMutex more than once still sees the end of the callback.
  std::atomic<bool> fCallbackActive{false};
  std::atomic<TMessageHandle> fCallbackHandle{kNoHandle};
  std::atomic<uint32_t> fDispatchThreadID{0};

  std::unique_ptr<TSimpleThread> fDispatchThread;
  std::unique_ptr<TSimpleThread> fDelayThread;

  void Post(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage) {
    fMutex->Lock();
    auto it = fMessageQueues.find(iHandle);
    if (it == fMessageQueues.end()) {
      fMutex->Unlock();
      return;
    }
    if (it->second->Direct) {
      std::shared_ptr<const TMessageQueueInfo> info = it->second;
      try {
        info->MessageProc(iMessage);
      } catch (...) {
        fMutex->Unlock();
        throw;
      }
      fMutex->Unlock();
      return;
    }
    fMutex->Unlock();
    {
      std::lock_guard lock(fDispatchLock);
      fDispatchQueue.push_back({iHandle, iMessage});
    }
    fDispatchThread->SignalEvent();
  }

  void DispatchLoop(TSimpleThread& iThread) {
    fDispatchThreadID.store(CurrentThreadID());
    Trace("Dispatch thread id: %u", fDispatchThreadID.load());
    while (!iThread.Terminated()) {
      TDispatchQueueEntry entry{kNoHandle, nullptr};
      {
        std::lock_guard lock(fDispatchLock);
        if (!fDispatchQueue.empty()) {
          entry = std::move(fDispatchQueue.front());
          fDispatchQueue.pop_front();
          fDelivering = entry.Handle;
        }
      }
      if (!entry.TheMessage) {
        iThread.WaitForEvent(10000);
        continue;
      }
      std::shared_ptr<const TMessageQueueInfo> info;
      fMutex->Lock();
      auto it = fMessageQueues.find(entry.Handle);
      if (it != fMessageQueues.end()) {
        info = it->second;
        fCallbackHandle.store(entry.Handle);
        fCallbackActive.store(true);
      }
      fMutex->Unlock();
      if (info) {
        tInDelivery = true;
        try {
          info->MessageProc(entry.TheMessage);
        } catch (const std::exception& e) {
          Trace("Exception in passing %s to %.8X: %s", entry.TheMessage->GetInfo().c_str(), entry.Handle, e.what());
        } catch (...) {
          Trace("Exception in passing %s to %.8X: %s", entry.TheMessage->GetInfo().c_str(), entry.Handle, "unknown error");
        }
        tInDelivery = false;
        fCallbackActive.store(false);
        info.reset();
      }
      entry.TheMessage = nullptr;
      {
        std::lock_guard lock(fDispatchLock);
        fDelivering = kNoHandle;
      }
      fDelivered.notify_all();
    }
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
      // Posted outside the delay list's monitor, in due order, so that the monitor never nests with
      // the dispatcher lock (a direct receiver may post delayed messages itself).
      for (TDelayQueueEntry& e : due) {
        try {
          Post(e.Handle, e.TheMessage);
        } catch (const std::exception& ex) {
          Trace("Exception in passing %s to %.8X: %s", e.TheMessage->GetInfo().c_str(), e.Handle, ex.what());
        } catch (...) {
          Trace("Exception in passing %s to %.8X: %s", e.TheMessage->GetInfo().c_str(), e.Handle, "unknown error");
        }
      }
      if (!due.empty()) continue;
      iThread.WaitForEvent(wait);
    }
  }
};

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
  TMutexLock lock(fImpl->fMutex.Get());
  std::uniform_int_distribution<TMessageHandle> draw(0, 0x7FFFFFFE);
  TMessageHandle handle;
  do {
    handle = draw(fImpl->fRandom);
  } while (fImpl->fMessageQueues.count(handle));
  fImpl->fMessageQueues.emplace(handle,
                                std::make_shared<const TImpl::TMessageQueueInfo>(TImpl::TMessageQueueInfo{iDirect, std::move(iProc)}));
  return handle;
}

void TMessageDispatcher::DeleteQueue(TMessageHandle iHandle) {
  TImpl& d = *fImpl;
  std::shared_ptr<const TImpl::TMessageQueueInfo> removed;
  d.fMutex->Lock();
  std::erase(d.fCatchAllQueues, iHandle);
  auto it = d.fMessageQueues.find(iHandle);
  if (it != d.fMessageQueues.end()) {
    removed = std::move(it->second);
    d.fMessageQueues.erase(it);
  }
  uint32_t self = CurrentThreadID();
  if (d.fCallbackActive.load() && d.fCallbackHandle.load() == iHandle && self != d.fDispatchThreadID.load()) {
    int pass = 0;
    while (d.fCallbackActive.load() && d.fCallbackHandle.load() == iHandle) {
      if (pass % 100 == 0)
        Trace("Callback active: this thread %u, other thread %u, wait %d", self, d.fDispatchThreadID.load(), pass);
      d.fMutex->Unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      d.fMutex->Lock();
      ++pass;
    }
    Trace("Callback active resolved");
  }
  d.fMutex->Unlock();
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
  }
  fImpl->fDelayThread->SignalEvent();
}

void TMessageDispatcher::BroadcastMessage(const TRef<IBaseMessage>& iMessage) {
  TMutexLock lock(fImpl->fMutex.Get());
  // A copy: a direct receiver may change the list while we post.
  std::vector<TMessageHandle> targets = fImpl->fCatchAllQueues;
  for (TMessageHandle h : targets) fImpl->Post(h, iMessage);
}

void TMessageDispatcher::SetCatchAll(TMessageHandle iHandle, bool iValue) {
  TMutexLock lock(fImpl->fMutex.Get());
  auto& list = fImpl->fCatchAllQueues;
  if (!iValue) {
    std::erase(list, iHandle);
    return;
  }
  if (fImpl->fMessageQueues.count(iHandle) && std::find(list.begin(), list.end(), iHandle) == list.end())
    list.push_back(iHandle);
}

bool TMessageDispatcher::DrainQueue(TMessageHandle iHandle, uint32_t iTimeout) {
  TImpl& d = *fImpl;
  auto pending = [&] {
    if (d.fDelivering == iHandle) return true;
    return std::any_of(d.fDispatchQueue.begin(), d.fDispatchQueue.end(),
                       [&](const TImpl::TDispatchQueueEntry& e) { return e.Handle == iHandle; });
  };
  std::unique_lock lock(d.fDispatchLock);
  // The dispatch thread cannot wait for its own deliveries.
  if (CurrentThreadID() == d.fDispatchThreadID.load()) return !pending();
  return d.fDelivered.wait_for(lock, std::chrono::milliseconds(iTimeout), [&] { return !pending(); });
}

uint32_t TMessageDispatcher::DispatchThreadID() const { return fImpl->fDispatchThreadID.load(); }

}  // namespace tarvok
