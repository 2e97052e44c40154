// Message throughput through a default queue, and delivery latency to 100 worker-thread receivers
// while one of them is stuck in its handler.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "classes/instance_data.h"
#include "classes/instance_object.h"
#include "classes/message_dispatcher.h"
#include "classes/message_queue.h"

namespace tarvok {
namespace {

// The dispatcher is a plain member, so the benchmarks post to it directly while a receiver given
// this instance gets the very same one from GetMessageDispatcher.
class TBenchInstance : public TInterfacedObject, public IInstanceData {
 public:
  TRef<IMessageDispatcher> GetMessageDispatcher() override { return TRef<IMessageDispatcher>(&fDispatcher); }
  TMessageDispatcher fDispatcher;
};

// The clock is the steady one because a latency is the difference of two readings on different
// threads; a wall clock set in between would spoil it.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class TCountingReceiver : public TInstanceObject {
 public:
  using TInstanceObject::TInstanceObject;
  std::atomic<int64_t> Received{0};

 protected:
  void CreateMessageQueue() override { fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this); }
  // The release here pairs with the acquire load in the benchmark's waiting loop.
  void DoProcessMessage(const TRef<IBaseMessage>&) override { Received.fetch_add(1, std::memory_order_release); }
};

// Messages per second from one posting thread to one object's default queue, delivered.
void BM_DefaultQueueThroughput(benchmark::State& state) {
  TRef<TBenchInstance> instance = MakeRef<TBenchInstance>();
  TRef<TCountingReceiver> receiver = MakeRef<TCountingReceiver>(instance);
  TMessageHandle h = receiver->GetMessageHandle();
  const int64_t batch = state.range(0);
  int64_t posted = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) instance->fDispatcher.PostMessage(h, NewMessage("CHANGE", 1, {Variant(uint32_t{1})}));
    // Received is not reset between passes, so the target is a running total: with batches of 1000
    // the second pass waits for 2000.
    posted += batch;
    while (receiver->Received.load(std::memory_order_acquire) < posted) std::this_thread::yield();
  }
  state.SetItemsProcessed(posted);
  receiver = nullptr;
}
BENCHMARK(BM_DefaultQueueThroughput)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

class TLatencyReceiver : public TInstanceObject {
 public:
  // A null iBlock makes a receiver that measures; a non-null one makes the receiver that hangs
  // until the flag turns false.
  TLatencyReceiver(const TRef<IInstanceData>& iInstance, std::atomic<bool>* iBlock)
      : TInstanceObject(iInstance), fBlock(iBlock) {}
  std::mutex Mutex;
  std::vector<int64_t> Latencies;
  // Has to be set before the first broadcast, since a measuring receiver's handler uses it
  // unchecked.
  std::atomic<int>* Delivered = nullptr;

 protected:
  void CreateMessageQueue() override {
    fMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, TThreadPriority::tpNormal, this);
    fMessageQueue->SetCatchAll(true);
  }
  // The blocked receiver leaves without recording or counting anything, so it adds nothing to the
  // latencies or to the expected total.
  void DoProcessMessage(const TRef<IBaseMessage>& m) override {
    if (fBlock) {
      while (fBlock->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    // Item 0 of the message is the time the sender read just before the broadcast.
    int64_t latency = NowNs() - m->GetData(0).AsInt64();
    {
      std::lock_guard lock(Mutex);
      Latencies.push_back(latency);
    }
    // Counted only after the latency is stored, so once the total is reached all the values are in
    // the vectors.
    Delivered->fetch_add(1, std::memory_order_release);
  }

 private:
  std::atomic<bool>* fBlock;
};

// One broadcast per iteration to 100 worker-thread receivers, one of which never returns from its
// handler; latency is measured from posting to the start of each of the other 99 handlers.
void BM_BroadcastLatencyOneBlocked(benchmark::State& state) {
  TRef<TBenchInstance> instance = MakeRef<TBenchInstance>();
  std::atomic<bool> block{true};
  std::atomic<int> delivered{0};
  std::vector<TRef<TLatencyReceiver>> receivers;
  for (int i = 0; i < 100; ++i) {
    receivers.push_back(MakeRef<TLatencyReceiver>(instance, i == 0 ? &block : nullptr));
    receivers.back()->Delivered = &delivered;
  }
  int expected = 0;
  for (auto _ : state) {
    instance->fDispatcher.BroadcastMessage(NewMessage("PING", 1, {Variant(NowNs())}));
    // Only 99 of the 100 receivers count a message, so after the second pass the total is 198.
    expected += 99;
    while (delivered.load(std::memory_order_acquire) < expected) std::this_thread::yield();
  }
  std::vector<int64_t> all;
  for (auto& r : receivers) {
    std::lock_guard lock(r->Mutex);
    all.insert(all.end(), r->Latencies.begin(), r->Latencies.end());
  }
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    // With 198,000 sorted samples p50 is the one at index 99,000 and p99 the one at index 196,020;
    // dividing by 1000 turns ns into µs.
    state.counters["p50_us"] = all[all.size() / 2] / 1000.0;
    state.counters["p99_us"] = all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000.0;
    state.counters["max_us"] = all.back() / 1000.0;
  }
  // Receiver 0 must be let out of its polling loop before the receivers are released, while the
  // flag its handler reads still exists.
  block = false;
  receivers.clear();
}
// The fixed count also limits how many messages can pile up for the blocked receiver.
BENCHMARK(BM_BroadcastLatencyOneBlocked)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

}  // namespace
}  // namespace tarvok
