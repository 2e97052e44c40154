// Tests of the queue kinds as instance objects use them: handler threads, errors, self-freeing.
#include "classes/message_queue.h"
#include "platform/system_utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "classes/instance_object.h"
#include "classes/simple_thread.h"
#include "platform/exceptions.h"
#include "test_instance.h"

namespace tarvok {
namespace {

using test::TLogCapture;
using test::TTestInstance;
using test::WaitFor;

enum class TKind { Default, Thread };

// An object with its own queue; records what it handled and where; raises on request.
class TReceiver : public TInstanceObject {
 public:
  // With iCounted false the object reports that it is not reference counted, and its creator must
  // hold it in a TOwned rather than a TRef.
  TReceiver(const TRef<IInstanceData>& iInstance, TKind iKind, bool iCounted = true)
      : TInstanceObject(iInstance), fKind(iKind), fCounted(iCounted) {}
  // The hook runs at the start of destruction, while the members of this class are still intact.
  ~TReceiver() override {
    if (OnDestroy) OnDestroy();
  }
  bool IsRefCounted() const override { return fCounted; }

  // Guards Handled and Threads only. The two hooks are read without it, so a test sets them before
  // it posts the first message.
  std::mutex Mutex;
  std::vector<std::string> Handled;
  std::set<uint32_t> Threads;
  std::function<void(const TRef<IBaseMessage>&)> OnHandle;
  std::function<void()> OnDestroy;

  size_t Count() {
    std::lock_guard lock(Mutex);
    return Handled.size();
  }

 protected:
  // The default kind is handled on the dispatcher's own thread, the other on a worker thread of
  // its own; the first test below checks both.
  void CreateMessageQueue() override {
    if (fKind == TKind::Default)
      fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, this);
    else
      fMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, TThreadPriority::tpNormal, this);
  }
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override {
    // Before the record, so that a test seeing the count also sees what the hook did.
    if (OnHandle) OnHandle(iMessage);
    {
      // Held for the record alone and not during the hook, so Count() can be called while a hook
      // sleeps or is stuck.
      std::lock_guard lock(Mutex);
      Handled.push_back(iMessage->GetMessageType());
      Threads.insert(CurrentThreadID());
    }
    // The exceptions come after the record, so a message whose handler fails is counted like any
    // other.
    const std::string& type = iMessage->GetMessageType();
    if (type == "FAIL_MESSAGE") throw EMessage("Handler refused " + type);
    if (type == "FAIL_OTHER") throw std::runtime_error("broken handler");
  }

 private:
  TKind fKind;
  bool fCounted;
};

TEST(MessageQueue, EachKindDeliversOnItsThreadAndLogsEMessageOnce) {
  for (TKind kind : {TKind::Default, TKind::Thread}) {
    SCOPED_TRACE(kind == TKind::Default ? "default queue" : "thread queue");
    TLogCapture log;
    TRef<TTestInstance> instance = MakeRef<TTestInstance>();
    TRef<TReceiver> receiver = MakeRef<TReceiver>(instance, kind);
    TMessageHandle h = receiver->GetMessageHandle();
    auto& dispatcher = instance->Dispatcher();
    dispatcher.PostMessage(h, NewMessage("FAIL_MESSAGE", 1));
    dispatcher.PostMessage(h, NewMessage("FAIL_OTHER", 1));
    dispatcher.PostMessage(h, NewMessage("NEXT", 1));
    // Reaching three shows that a throwing handler stops neither the queue nor its thread: both
    // failures are counted and NEXT still arrives.
    ASSERT_TRUE(WaitFor([&] { return receiver->Count() == 3; }));
    EXPECT_EQ(receiver->Handled.back(), "NEXT");

    ASSERT_EQ(receiver->Threads.size(), 1u);
    uint32_t thread = *receiver->Threads.begin();
    EXPECT_NE(thread, CurrentThreadID());
    if (kind == TKind::Default) EXPECT_EQ(thread, dispatcher.DispatchThreadID());
    else EXPECT_NE(thread, dispatcher.DispatchThreadID());

    // One thread handles the messages in order, so by the time NEXT is counted both failures have
    // been dealt with and the log can be read without a further wait.
    auto entries = log.Entries();
    // The EMessage makes the single log entry. The std::runtime_error makes none; for the worker
    // kind it is looked for among the traces.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, lcError);
    EXPECT_EQ(entries[0].second, "Handler refused FAIL_MESSAGE");
    if (kind == TKind::Thread) {
      auto traces = log.Traces();
      EXPECT_NE(std::find(traces.begin(), traces.end(),
                          "ThreadMessageQueue: Exception in FAIL_OTHER 0000000000000001: broken handler"),
                traces.end());
    }
    receiver = nullptr;
  }
}

// The wake-ups of a broadcast are shared out among the workers it wakes: each of them must still be
// woken, at once, while one of them is stuck in its handler. A missed one would sleep until its wait's
// ten-second limit, past the time given here.
TEST(MessageQueue, BroadcastsWakeEveryWaitingWorkerWhileOneIsStuck) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  std::atomic<bool> stuck{true};
  std::vector<TRef<TReceiver>> receivers;
  for (int i = 0; i < 24; ++i) {
    receivers.push_back(MakeRef<TReceiver>(instance, TKind::Thread));
    receivers.back()->MessageQueue()->SetCatchAll(true);
  }
  // The hook runs before the message is recorded, so the stuck receiver's count stays at 0 until
  // it is released.
  receivers[0]->OnHandle = [&](const TRef<IBaseMessage>&) {
    while (stuck.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  constexpr size_t kBroadcasts = 20;
  for (size_t n = 1; n <= kBroadcasts; ++n) {
    instance->Dispatcher().BroadcastMessage(NewMessage("PING", 1));
    // Starts at 1 to leave out the stuck receiver. Waiting for all the others before the next
    // broadcast lets them go back to sleep, so that each round has to wake them anew.
    for (size_t i = 1; i < receivers.size(); ++i)
      ASSERT_TRUE(WaitFor([&] { return receivers[i]->Count() == n; }, 5000)) << "receiver " << i << ", broadcast " << n;
  }
  EXPECT_EQ(receivers[0]->Count(), 0u);
  stuck = false;
  // One broadcast was held in the hook and the other 19 waited in the queue; all 20 must be
  // handled after the release.
  EXPECT_TRUE(WaitFor([&] { return receivers[0]->Count() == kBroadcasts; }, 5000));
  receivers.clear();
}

// Broadcasts from several threads at once reach every worker queue whole and in each sender's
// order, while other worker queues are freed in the middle of them; a freed queue's handler never
// runs again.
TEST(MessageQueue, ConcurrentBroadcastsKeepOrderAndLoseNothingWhileQueuesGo) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  constexpr int kKept = 12, kFreed = 6, kSenders = 3, kEach = 300;
  std::vector<TRef<TReceiver>> kept, freed;
  // Indexed by receiver, then sender. Each receiver's row is written by its own worker alone, so
  // it needs no lock; the test reads it only after Count() has seen the last message, and the
  // mutex in Count() makes those writes visible.
  std::vector<std::vector<std::vector<int32_t>>> seen(kKept, std::vector<std::vector<int32_t>>(kSenders));
  std::atomic<int> lateRuns{0};
  auto makeReceiver = [&] {
    TRef<TReceiver> r = MakeRef<TReceiver>(instance, TKind::Thread);
    r->MessageQueue()->SetCatchAll(true);
    return r;
  };
  for (int i = 0; i < kKept; ++i) {
    kept.push_back(makeReceiver());
    // The index is captured by value because the loop variable is gone by the time the handler
    // runs.
    kept.back()->OnHandle = [&seen, i](const TRef<IBaseMessage>& m) {
      seen[i][m->GetData(0).AsInt32()].push_back(m->GetData(1).AsInt32());
    };
  }
  // Shared with the handlers, which outlive nothing: a run after the receiver went is counted here.
  auto gone = std::make_shared<std::vector<std::atomic<bool>>>(kFreed);
  for (int i = 0; i < kFreed; ++i) {
    freed.push_back(makeReceiver());
    freed.back()->OnHandle = [gone, i, &lateRuns](const TRef<IBaseMessage>&) {
      if ((*gone)[i].load()) ++lateRuns;
    };
    // Set from the destructor, so any handler run that starts later finds the flag and adds to
    // lateRuns.
    freed.back()->OnDestroy = [gone, i] { (*gone)[i].store(true); };
  }
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) instance->Dispatcher().BroadcastMessage(NewMessage("B", 1, {Variant(s), Variant(i)}));
    });
  // The short pauses spread the six releases out, so that they fall among the broadcasts and not
  // all before them.
  std::thread freer([&] {
    for (TRef<TReceiver>& r : freed) {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      r = nullptr;
    }
  });
  // Both joins come before the checks: after them every broadcast has been made and each of the
  // six references has been let go.
  for (std::thread& t : senders) t.join();
  freer.join();
  for (int i = 0; i < kKept; ++i)
    ASSERT_TRUE(WaitFor([&] { return kept[i]->Count() == size_t{kSenders * kEach}; }, 10000)) << "receiver " << i;
  for (int i = 0; i < kKept; ++i)
    for (int s = 0; s < kSenders; ++s) {
      // Exactly 300 entries with value n at position n rule out loss, repeats and reordering
      // within one sender. How the senders interleave is left open.
      ASSERT_EQ(seen[i][s].size(), size_t{kEach});
      for (int n = 0; n < kEach; ++n) ASSERT_EQ(seen[i][s][n], n) << "receiver " << i << ", sender " << s;
    }
  EXPECT_EQ(lateRuns.load(), 0);
  kept.clear();
}

TEST(MessageQueue, WorkerThreadIsNamedAfterItsOwner) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  TRef<TReceiver> receiver = MakeRef<TReceiver>(instance, TKind::Thread);
  std::string name;
  receiver->OnHandle = [&](const TRef<IBaseMessage>&) {
    // Linux limits a thread name to 15 characters and a closing null, so the buffer has room to
    // spare. "MessageThread " takes 14 of them, which leaves one for the class name.
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
  };
  instance->Dispatcher().PostMessage(receiver->GetMessageHandle(), NewMessage("NAME", 0));
  ASSERT_TRUE(WaitFor([&] { return receiver->Count() == 1; }));
  EXPECT_EQ(name, "MessageThread T") << "\"MessageThread TReceiver\" cut to 15 characters";
}

TEST(MessageQueue, ObjectMayDropItsLastReferenceInItsOwnHandler) {
  for (TKind kind : {TKind::Default, TKind::Thread}) {
    TRef<TTestInstance> instance = MakeRef<TTestInstance>();
    TRef<TReceiver> receiver = MakeRef<TReceiver>(instance, kind);
    std::atomic<bool> done{false};
    // The reference is moved into the holder below, so the hook has to be set through a plain
    // pointer. That is valid as long as the holder keeps the object.
    TReceiver* raw = receiver.Get();
    TMessageHandle h = receiver->GetMessageHandle();
    // The handler holds the only reference left and lets it go.
    auto holder = std::make_shared<TRef<TReceiver>>(std::move(receiver));
    // When the hook returns, DoProcessMessage still locks Mutex and writes Handled, so the object
    // has to outlive the release of its last reference until the handler is through.
    raw->OnHandle = [holder, &done](const TRef<IBaseMessage>&) {
      *holder = nullptr;
      done = true;
    };
    instance->Dispatcher().PostMessage(h, NewMessage("GO", 0));
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    instance->Dispatcher().PostMessage(h, NewMessage("LATE", 0));  // handle gone: dropped
    // Gives a wrong delivery time to happen while the instance is still there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(MessageQueue, ObjectsGoOnlyAfterTheirRunningHandler) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  for (TKind kind : {TKind::Default, TKind::Thread}) {
    for (bool counted : {true, false}) {
      SCOPED_TRACE(counted ? "counted: the last reference goes" : "owner-freed: Free");
      std::atomic<bool> started{false}, finished{false}, destroyed{false}, destroyedBeforeFinish{false};
      // Each round fills only one of the two owners, so both can be released below without asking
      // which kind it is; the empty one does nothing.
      TOwned<TReceiver> owned;
      TRef<TReceiver> counted_ref;
      TReceiver* receiver;
      if (counted) {
        counted_ref = MakeRef<TReceiver>(instance, kind);
        receiver = counted_ref.Get();
      } else {
        owned = MakeOwned<TReceiver>(instance, kind, false);
        receiver = owned.get();
      }
      // The sleep is far longer than the test needs to notice the start, so the release falls in
      // the middle of the running handler.
      receiver->OnHandle = [&](const TRef<IBaseMessage>&) {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
      };
      // The verdict is stored before destroyed is set, so a test that sees destroyed also sees the
      // right verdict.
      receiver->OnDestroy = [&] {
        destroyedBeforeFinish = !finished.load();
        destroyed = true;
      };
      instance->Dispatcher().PostMessage(receiver->GetMessageHandle(), NewMessage("SLOW", 0));
      ASSERT_TRUE(WaitFor([&] { return started.load(); }));
      counted_ref = nullptr;
      owned.reset();
      // Waits on the flag and does not assume that the object is gone as soon as the release
      // returns.
      ASSERT_TRUE(WaitFor([&] { return destroyed.load(); }));
      EXPECT_FALSE(destroyedBeforeFinish);
    }
  }
}

TEST(MessageQueue, DrainKeepsQueuedMessagesOfAWorkerQueue) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  TRef<TReceiver> receiver = MakeRef<TReceiver>(instance, TKind::Thread);
  receiver->OnHandle = [](const TRef<IBaseMessage>&) { std::this_thread::sleep_for(std::chrono::microseconds(300)); };
  for (int i = 0; i < 100; ++i) instance->Dispatcher().PostMessage(receiver->GetMessageHandle(), NewMessage("ITEM", i));
  // At 300 microseconds each, the hundred messages take at least 30 milliseconds, so most are
  // still queued when Drain is called. The count is checked straight after, with no wait: Drain
  // may return true only once all are handled.
  EXPECT_TRUE(receiver->MessageQueue()->Drain(20000));
  EXPECT_EQ(receiver->Count(), 100u);
}

TEST(MessageQueue, GuiQueueNeedsTheGuiLibrary) {
  TRef<TTestInstance> instance = MakeRef<TTestInstance>();
  // The constructor itself has to throw, so no queue object is left behind to be used or freed.
  EXPECT_THROW(TVCLMessageQueue(instance, nullptr), Exception);
}

}  // namespace
}  // namespace tarvok
