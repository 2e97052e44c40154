// Tests of the message dispatcher: order, threads, delayed posts, queue deletion and bad handles.
#include "classes/message_dispatcher.h"
#include "platform/system_utils.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "classes/simple_thread.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "test_instance.h"

namespace tarvok {
namespace {

using test::TLogCapture;
using test::WaitFor;

// Collects the first data value of every message it receives, and the threads it ran on.
struct TValueCollector {
  // Guards both containers below, since the callback may run on the dispatch thread while the test
  // thread polls.
  std::mutex Mutex;
  std::vector<int32_t> Values;
  std::set<uint32_t> Threads;

  // The callback keeps a bare pointer to this collector, so the collector must stay at its address
  // for as long as a queue can still call it.
  TMessageProc Proc() {
    return [this](const TRef<IBaseMessage>& m) {
      std::lock_guard lock(Mutex);
      Values.push_back(m->GetData(0).AsInt32());
      Threads.insert(CurrentThreadID());
    };
  }
  // Takes the lock so that it can be polled during delivery. Once it returns the final total, the
  // tests read Values and Threads without locking, because nothing more is due to be written.
  size_t Count() {
    std::lock_guard lock(Mutex);
    return Values.size();
  }
};

// Puts the number at data index 0, where the collector's callback reads it back.
TRef<IBaseMessage> Numbered(int32_t i) { return NewMessage("N", 0, {Variant(i)}); }

TEST(Dispatcher, DefaultReceiversGetTenThousandMessagesInOrderOnTheDispatchThread) {
  TMessageDispatcher dispatcher;
  TValueCollector a, b;
  TMessageHandle ha = dispatcher.CreateQueue(a.Proc(), false);
  TMessageHandle hb = dispatcher.CreateQueue(b.Proc(), false);
  EXPECT_NE(ha, hb);
  // The bound lies one below 0x7FFFFFFF, which BadHandlesAreIgnored uses as a handle that names no
  // queue.
  EXPECT_LE(ha, 0x7FFFFFFEu);
  for (int32_t i = 0; i < 10000; ++i) dispatcher.PostMessage(i % 2 ? hb : ha, Numbered(i));
  // Must be an ASSERT: after a timeout the loops below would read vectors that are still being
  // filled.
  ASSERT_TRUE(WaitFor([&] { return a.Count() + b.Count() == 10000; }));
  // Even numbers went to ha and odd ones to hb, so index 3 must hold 6 here and 7 in the other
  // queue. A lost, repeated or swapped message breaks the match at its index.
  for (size_t i = 0; i < a.Values.size(); ++i) ASSERT_EQ(a.Values[i], static_cast<int32_t>(2 * i));
  for (size_t i = 0; i < b.Values.size(); ++i) ASSERT_EQ(b.Values[i], static_cast<int32_t>(2 * i + 1));
  EXPECT_EQ(a.Threads, std::set<uint32_t>{dispatcher.DispatchThreadID()});
}

TEST(Dispatcher, DirectReceiversRunInThePostingThread) {
  TMessageDispatcher dispatcher;
  TValueCollector c;
  TMessageHandle h = dispatcher.CreateQueue(c.Proc(), true);
  dispatcher.PostMessage(h, Numbered(1));
  // Checked without waiting, because a direct receiver has to finish inside PostMessage.
  EXPECT_EQ(c.Count(), 1u) << "delivered before PostMessage returned";
  uint32_t other = 0;
  // The join makes both the new thread's ID and its delivery visible before they are compared
  // below.
  std::thread([&] {
    other = CurrentThreadID();
    dispatcher.PostMessage(h, Numbered(2));
  }).join();
  EXPECT_EQ(c.Threads, (std::set<uint32_t>{CurrentThreadID(), other}));

  // An error of a direct receiver reaches the poster, and the dispatcher lock is free again.
  TMessageHandle failing = dispatcher.CreateQueue([](const TRef<IBaseMessage>&) { throw EMessage("refused"); }, true);
  EXPECT_THROW(dispatcher.PostMessage(failing, Numbered(3)), EMessage);
  // Posting from another thread matters: a lock that its owner may take again would hide a missed
  // unlock from the thread that caught the error.
  std::thread([&] { dispatcher.PostMessage(h, Numbered(4)); }).join();
  EXPECT_EQ(c.Count(), 3u);
}

TEST(Dispatcher, DelayedPostsKeepDueOrderAndPostingOrder) {
  TMessageDispatcher dispatcher;
  TValueCollector c;
  TMessageHandle h = dispatcher.CreateQueue(c.Proc(), false);
  // Posted first but due last, so its place at the end shows that due time decides, not posting
  // time.
  dispatcher.PostMessageDelayed(h, 200, Numbered(1000));
  // Equal delays make these fall due almost together, so only a stable order for ties keeps them
  // in sequence.
  for (int32_t i = 0; i < 50; ++i) dispatcher.PostMessageDelayed(h, 30, Numbered(i));
  // Due at once, so posted before the entries above whatever the delay thread is doing.
  dispatcher.PostMessageDelayed(h, -50, Numbered(-2));
  dispatcher.PostMessageDelayed(h, 0, Numbered(-1));
  // 53 is the one long delay, the 50 equal ones and the two that are due at once.
  ASSERT_TRUE(WaitFor([&] { return c.Count() == 53; }));
  std::vector<int32_t> expected = {-2, -1};
  for (int32_t i = 0; i < 50; ++i) expected.push_back(i);
  expected.push_back(1000);
  EXPECT_EQ(c.Values, expected);
}

TEST(Dispatcher, BadHandlesAreIgnored) {
  TMessageDispatcher dispatcher;
  TValueCollector c;
  // A direct queue would show a wrong delivery in the count without any wait for the dispatch
  // thread.
  TMessageHandle h = dispatcher.CreateQueue(c.Proc(), true);
  dispatcher.DeleteQueue(h);
  EXPECT_NO_THROW(dispatcher.PostMessage(h, Numbered(1)));
  EXPECT_NO_THROW(dispatcher.PostMessage(0x7FFFFFFF, Numbered(2)));
  EXPECT_NO_THROW(dispatcher.PostMessageDelayed(h, 0, Numbered(3)));
  EXPECT_NO_THROW(dispatcher.DeleteQueue(h));
  dispatcher.SetCatchAll(h, true);  // unregistered: ignored
  EXPECT_NO_THROW(dispatcher.BroadcastMessage(Numbered(4)));
  // There is no event to wait for when nothing should arrive, so a fixed pause gives a stray
  // delivery time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(c.Count(), 0u);
}

TEST(Dispatcher, MessageForAQueueDeletedBeforeDeliveryIsDropped) {
  TMessageDispatcher dispatcher;
  std::atomic<bool> release{false};
  TValueCollector blocker, dropped;
  // Keeps the dispatch thread busy until release is set, so the message for hd is still queued
  // behind this one when hd is deleted.
  TMessageHandle hb = dispatcher.CreateQueue(
      [&](const TRef<IBaseMessage>&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      false);
  TMessageHandle hd = dispatcher.CreateQueue(dropped.Proc(), false);
  dispatcher.PostMessage(hb, Numbered(0));
  dispatcher.PostMessage(hd, Numbered(1));
  // Has to come before the release, and must return although the callback of another queue is
  // still running.
  dispatcher.DeleteQueue(hd);
  release = true;
  EXPECT_TRUE(dispatcher.DrainQueue(hb, 10000));
  // Draining the deleted handle must also succeed. Only after both drains does a count of zero
  // mean dropped and not merely late.
  EXPECT_TRUE(dispatcher.DrainQueue(hd, 10000));
  EXPECT_EQ(dropped.Count(), 0u);
}

TEST(Dispatcher, BroadcastReachesCatchAllReceiversInOrder) {
  TMessageDispatcher dispatcher;
  // Needs no lock, as both receivers are direct and run in this thread.
  std::vector<int> order;
  TMessageHandle h1 = dispatcher.CreateQueue([&](const TRef<IBaseMessage>&) { order.push_back(1); }, true);
  TMessageHandle h2 = dispatcher.CreateQueue([&](const TRef<IBaseMessage>&) { order.push_back(2); }, true);
  dispatcher.BroadcastMessage(Numbered(0));
  EXPECT_TRUE(order.empty());
  dispatcher.SetCatchAll(h2, true);
  dispatcher.SetCatchAll(h1, true);
  // A repeated registration must neither add a second entry nor move the first, so the next
  // broadcast gives 2, 1: the order of registration, not of creation.
  dispatcher.SetCatchAll(h2, true);  // already there
  dispatcher.BroadcastMessage(Numbered(0));
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  dispatcher.SetCatchAll(h2, false);
  dispatcher.BroadcastMessage(Numbered(0));
  EXPECT_EQ(order, (std::vector<int>{2, 1, 1}));
}

TEST(Dispatcher, DeleteQueueWaitsForARunningCallback) {
  TLogCapture log;
  TMessageDispatcher dispatcher;
  std::atomic<bool> started{false}, finished{false};
  TMessageHandle h = dispatcher.CreateQueue(
      [&](const TRef<IBaseMessage>&) {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        finished = true;
      },
      false);
  dispatcher.PostMessage(h, Numbered(0));
  // Deleting before the callback has begun would just drop the message and never reach the waiting
  // path.
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  dispatcher.DeleteQueue(h);
  // Set as the callback's last step, so seeing it right after DeleteQueue proves that the call
  // waited for the end.
  EXPECT_TRUE(finished);
  auto traces = log.Traces();
  EXPECT_NE(std::find(traces.begin(), traces.end(), "Callback active resolved"), traces.end());
  // Searching backwards from position 0 is a prefix test. The text between the two fragments is
  // left open.
  EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const std::string& t) {
    return t.rfind("Callback active: this thread ", 0) == 0 && t.find(", wait 0") != std::string::npos;
  }));
}

TEST(Dispatcher, DeleteQueueFromItsOwnCallbackReturnsAtOnce) {
  TLogCapture log;
  TMessageDispatcher dispatcher;
  std::atomic<bool> returned{false};
  TMessageHandle h = 0;
  std::mutex handleLock;
  // Held until h is assigned, so the callback cannot read the initial 0 instead of its own handle.
  std::unique_lock lock(handleLock);
  h = dispatcher.CreateQueue(
      [&](const TRef<IBaseMessage>&) {
        TMessageHandle self;
        {
          std::lock_guard l(handleLock);
          self = h;
        }
        // Waiting for the running callback here would mean waiting for itself, which could never
        // end.
        dispatcher.DeleteQueue(self);
        returned = true;
      },
      false);
  lock.unlock();
  dispatcher.PostMessage(h, Numbered(0));
  dispatcher.PostMessage(h, Numbered(1));  // dropped: the queue is gone by then
  ASSERT_TRUE(WaitFor([&] { return returned.load(); }));
  for (const std::string& t : log.Traces()) EXPECT_EQ(t.find("Callback active"), std::string::npos) << t;
}

TEST(Dispatcher, ReceiverErrorIsTracedAndDeliveryGoesOn) {
  TLogCapture log;
  TMessageDispatcher dispatcher;
  TValueCollector c;
  TMessageHandle failing =
      dispatcher.CreateQueue([](const TRef<IBaseMessage>&) { throw std::runtime_error("broken"); }, false);
  TMessageHandle h = dispatcher.CreateQueue(c.Proc(), false);
  dispatcher.PostMessage(failing, NewMessage("BAD", 1));
  dispatcher.PostMessage(h, Numbered(7));
  // The failing message was queued first on the same dispatch thread, so its trace has been
  // written once this one arrives.
  ASSERT_TRUE(WaitFor([&] { return c.Count() == 1; }));
  auto traces = log.Traces();
  // The number is expected as 16 digits and the handle as 8 upper-case hex digits, so a handle of
  // 10 would read 0000000A.
  std::string expected = "Exception in passing BAD 0000000000000001 to " + Format("%.8X", failing) + ": broken";
  EXPECT_NE(std::find(traces.begin(), traces.end(), expected), traces.end());
}

// Linux lists each thread of the process as a directory here, with the thread's name in its comm
// file. The result is empty if the listing cannot be opened.
std::set<std::string> ThreadNames() {
  std::set<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    // If a thread ends before its file is read, the name stays empty and adds only a harmless
    // empty entry.
    std::getline(comm, name);
    names.insert(name);
  }
  closedir(dir);
  return names;
}

TEST(Dispatcher, ThreadsCarryTheirNames) {
  TMessageDispatcher dispatcher;
  // Read with no wait, so both threads must be running and named by the time the constructor
  // returns.
  auto names = ThreadNames();
  EXPECT_TRUE(names.count("DispatchThread"));
  EXPECT_TRUE(names.count("DelayThread"));
}

TEST(Dispatcher, DrainWaitsForQueuedMessages) {
  TMessageDispatcher dispatcher;
  std::atomic<int> handled{0};
  TMessageHandle h = dispatcher.CreateQueue(
      [&](const TRef<IBaseMessage>&) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++handled;
      },
      false);
  for (int i = 0; i < 200; ++i) dispatcher.PostMessage(h, Numbered(i));
  // The callbacks sleep for at least 40 ms in total (200 times 200 microseconds), so an early
  // return would leave the count short.
  EXPECT_TRUE(dispatcher.DrainQueue(h, 20000));
  EXPECT_EQ(handled.load(), 200);

  // A message taken from the FIFO together with slower ones before it is still waiting.
  TValueCollector last;
  TMessageHandle hl = dispatcher.CreateQueue(last.Proc(), false);
  for (int i = 0; i < 20; ++i) dispatcher.PostMessage(h, Numbered(i));
  dispatcher.PostMessage(hl, Numbered(7));
  EXPECT_TRUE(dispatcher.DrainQueue(hl, 20000));
  EXPECT_EQ(last.Count(), 1u);
  // The 20 slow messages were posted ahead of the one for hl, so draining hl alone already implies
  // 200 + 20 handled.
  EXPECT_EQ(handled.load(), 220);

  std::atomic<bool> release{false};
  TMessageHandle stuck = dispatcher.CreateQueue(
      [&](const TRef<IBaseMessage>&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      false);
  dispatcher.PostMessage(stuck, Numbered(0));
  EXPECT_FALSE(dispatcher.DrainQueue(stuck, 50)) << "bounded wait";
  // Nothing else ends the callback's loop, so the dispatch thread would stay in it without this.
  release = true;
}

}  // namespace
}  // namespace tarvok
