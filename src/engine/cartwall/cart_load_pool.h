// The few worker threads that load the cart players' sources, so that a wall of many carts opens its
// files on a handful of threads instead of one thread per cart.
//
//   TCartLoadPool::TTicket ticket = TCartLoadPool::Shared().Queue([this] { Load(); });
//   ...
//   TCartLoadPool::Shared().Withdraw(ticket);   // before the owner goes: drops it or waits for it
//
// Workers start when work is queued, at most GetMaxThreads() at a time, and end when the queue is
// empty. No exception leaves a job: it is logged and the worker goes on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace tarvok {

class TCartLoadPool {
 public:
  struct TJob;
  using TTicket = std::shared_ptr<TJob>;

  explicit TCartLoadPool(int iMaxThreads);
  // Waits for its workers to end.
  ~TCartLoadPool();
  TCartLoadPool(const TCartLoadPool&) = delete;
  TCartLoadPool& operator=(const TCartLoadPool&) = delete;

  // The process's pool: as many workers as the machine has cores, at least 2 and at most 4. Never
  // destroyed, so that a worker ending late at exit finds it still there.
  static TCartLoadPool& Shared();

  // Queues iWork; it runs once on a worker unless withdrawn before it starts.
  TTicket Queue(std::function<void()> iWork);
  // Removes a job that has not started; waits for one that runs. Must not be called from the job
  // itself. Nothing for a null ticket or a finished job.
  void Withdraw(const TTicket& iTicket);
  // Withdraw without the wait: false, and nothing done, while the job runs.
  bool TryWithdraw(const TTicket& iTicket);

  // Waits up to iTimeout ms until no job is queued or running; whether that came.
  bool WaitIdle(int64_t iTimeout);
  // Waits up to iTimeout ms until every job queued before the call has run or been withdrawn; jobs
  // queued meanwhile are not waited for, so a steady stream of loads elsewhere cannot keep the caller
  // waiting. Whether that came.
  bool WaitQueuedSoFar(int64_t iTimeout);

  int GetMaxThreads() const { return fMaxThreads; }
  // The most workers that ran at once since the last ResetPeak, and how many run now.
  int GetPeakThreads();
  int GetThreadCount();
  void ResetPeak();

 private:
  // Shared with the workers, so that a worker still leaving finds it after the pool has gone.
  struct TCore {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TTicket> Queue;
    // The numbers of the jobs queued or running; a job's number is its place in the order queued.
    std::set<uint64_t> Pending;
    uint64_t NextNumber = 0;
    int Threads = 0;
    int PeakThreads = 0;
  };
  static void WorkerLoop(const std::shared_ptr<TCore>& iCore);
  // Removes a job that has not started (under the core's lock); whether it did.
  static bool DropQueued(TCore& ioCore, const TTicket& iTicket);

  const int fMaxThreads;
  const std::shared_ptr<TCore> fCore = std::make_shared<TCore>();
};

}  // namespace tarvok
