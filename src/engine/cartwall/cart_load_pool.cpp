// The cart players' load workers: a queue of jobs, workers started on demand, withdrawal that drops
// or waits.
#include "engine/cartwall/cart_load_pool.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "classes/log_hooks.h"
#include "platform/strformat.h"

namespace tarvok {

// Runs queued jobs on detached worker threads, with one lock and one condition variable guarding
// the state they share. A job goes from Queued to Running to Done, or straight to Done when it is
// withdrawn or the pool is destroyed first. Workers take jobs from the front and leave once the
// queue is empty. Each end of a job or worker wakes the waiters, which then recheck their own
// condition.
struct TCartLoadPool::TJob {
  enum class TState { Queued, Running, Done };
  std::function<void()> Work;
  TState State = TState::Queued;  // guarded by the core's lock
  uint64_t Number = 0;
};

// Zero or a negative count becomes 1; otherwise Queue would never start a worker.
TCartLoadPool::TCartLoadPool(int iMaxThreads) : fMaxThreads(std::max(1, iMaxThreads)) {}

TCartLoadPool::~TCartLoadPool() {
  std::unique_lock lock(fCore->Lock);
  for (const TTicket& job : fCore->Queue) {
    job->State = TJob::TState::Done;
    fCore->Pending.erase(job->Number);
  }
  // With the queue empty, each worker leaves after the job it is running; the wait below releases
  // the lock so that it can.
  fCore->Queue.clear();
  fCore->Changed.notify_all();
  fCore->Changed.wait(lock, [this] { return fCore->Threads == 0; });
}

TCartLoadPool& TCartLoadPool::Shared() {
  // hardware_concurrency may return 0 when the count is unknown, which gives 2 workers; 16 cores
  // give 4.
  static TCartLoadPool* pool =
      new TCartLoadPool(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 4));
  return *pool;
}

TCartLoadPool::TTicket TCartLoadPool::Queue(std::function<void()> iWork) {
  auto job = std::make_shared<TJob>();
  job->Work = std::move(iWork);
  std::lock_guard lock(fCore->Lock);
  job->Number = fCore->NextNumber++;
  fCore->Pending.insert(job->Number);
  fCore->Queue.push_back(job);
  // No check for an idle worker is needed, since workers end instead of waiting for jobs.
  if (fCore->Threads < fMaxThreads) {
    ++fCore->Threads;
    fCore->PeakThreads = std::max(fCore->PeakThreads, fCore->Threads);
    try {
      std::thread([core = fCore] { WorkerLoop(core); }).detach();
    } catch (const std::exception& e) {
      // A worker that is already running takes the job; without any, the next Queue starts one.
      --fCore->Threads;
      SystemLog(lcError, Format("Cart load thread could not be started: %s", e.what()));
    }
  }
  return job;
}

void TCartLoadPool::Withdraw(const TTicket& iTicket) {
  if (!iTicket) return;
  std::unique_lock lock(fCore->Lock);
  if (DropQueued(*fCore, iTicket)) return;
  fCore->Changed.wait(lock, [&] { return iTicket->State == TJob::TState::Done; });
}

bool TCartLoadPool::TryWithdraw(const TTicket& iTicket) {
  if (!iTicket) return true;
  std::lock_guard lock(fCore->Lock);
  // The result is not needed: Done covers both a job dropped here and one that had already
  // finished.
  DropQueued(*fCore, iTicket);
  return iTicket->State == TJob::TState::Done;
}

bool TCartLoadPool::DropQueued(TCore& ioCore, const TTicket& iTicket) {
  if (iTicket->State != TJob::TState::Queued) return false;
  std::erase(ioCore.Queue, iTicket);
  iTicket->State = TJob::TState::Done;
  iTicket->Work = nullptr;
  ioCore.Pending.erase(iTicket->Number);
  ioCore.Changed.notify_all();
  return true;
}

bool TCartLoadPool::WaitIdle(int64_t iTimeout) {
  std::unique_lock lock(fCore->Lock);
  return fCore->Changed.wait_for(lock, std::chrono::milliseconds(iTimeout),
                                 [this] { return fCore->Queue.empty() && fCore->Threads == 0; });
}

bool TCartLoadPool::WaitQueuedSoFar(int64_t iTimeout) {
  std::unique_lock lock(fCore->Lock);
  // With NextNumber at 7 and 5 and 6 pending, the wait ends once the lowest pending number is 7 or
  // more, or none is left.
  const uint64_t fence = fCore->NextNumber;
  return fCore->Changed.wait_for(lock, std::chrono::milliseconds(iTimeout), [&] {
    return fCore->Pending.empty() || *fCore->Pending.begin() >= fence;
  });
}

int TCartLoadPool::GetPeakThreads() {
  std::lock_guard lock(fCore->Lock);
  return fCore->PeakThreads;
}

int TCartLoadPool::GetThreadCount() {
  std::lock_guard lock(fCore->Lock);
  return fCore->Threads;
}

void TCartLoadPool::ResetPeak() {
  std::lock_guard lock(fCore->Lock);
  // Not zero, because workers still running count towards the new peak.
  fCore->PeakThreads = fCore->Threads;
}

void TCartLoadPool::WorkerLoop(const std::shared_ptr<TCore>& iCore) {
  // Linux allows 15 characters at most here; a longer name would be refused.
  pthread_setname_np(pthread_self(), "CartPlayerContr");
  std::unique_lock lock(iCore->Lock);
  while (!iCore->Queue.empty()) {
    TTicket job = std::move(iCore->Queue.front());
    iCore->Queue.pop_front();
    job->State = TJob::TState::Running;
    std::function<void()> work = std::move(job->Work);
    lock.unlock();
    try {
      work();
    } catch (const std::exception& e) {
      SystemLog(lcError, Format("Cart load: %s", e.what()));
    } catch (...) {
      SystemLog(lcError, "Cart load: unknown error");
    }
    // What the work held goes before anyone waiting is told it has ended.
    work = nullptr;
    lock.lock();
    job->State = TJob::TState::Done;
    iCore->Pending.erase(job->Number);
    iCore->Changed.notify_all();
  }
  // Still under the lock that saw the queue empty, so Queue cannot add a job in between and count
  // on this worker.
  --iCore->Threads;
  iCore->Changed.notify_all();
}

}  // namespace tarvok
