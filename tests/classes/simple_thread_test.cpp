// Tests of the worker-thread base: its error guard and its wake-up event.
#include "classes/simple_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/exceptions.h"
#include "test_instance.h"

namespace tarvok {
namespace {

using test::TLogCapture;
using test::WaitFor;

// Runs real worker threads and watches them from the test thread through shared atomics and a
// captured log. The procedures count their own runs and raise, or sit in WaitForEvent until
// Terminated() is true. A thread constructed with true is set going by Start(), one with false
// runs without that call. Whatever a procedure captures is declared before its thread, so it
// outlives it.
TEST(SimpleThread, ErrorsAreReportedAndTheThreadGoesOn) {
  TLogCapture log;
  std::atomic<int> runs{0};
  std::unique_ptr<TSimpleThread> thread;
  thread = std::make_unique<TSimpleThread>(
      true,
      [&](TSimpleThread& self) {
        // The run number picks the path: 1 and 2 raise, 3 stays in the wait loop, so the count
        // settles at exactly 3.
        int run = ++runs;
        if (run == 1) throw EMessage("first run failed");
        if (run == 2) throw std::runtime_error("second run failed");
        while (!self.Terminated()) self.WaitForEvent(1000);
      },
      "GuardTest");
  thread->Start();
  ASSERT_TRUE(WaitFor([&] { return runs.load() == 3; }));
  thread.reset();
  auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, lcError);
  EXPECT_EQ(entries[0].second, "first run failed");
  EXPECT_EQ(entries[1].first, lcError);
  // An EMessage is logged with its bare text, any other exception here with the thread's name in
  // front.
  EXPECT_EQ(entries[1].second, "Thread GuardTest stopped by an exception: second run failed");
}

// A procedure that raises every time is started again after growing pauses, each failure logged:
// it neither spins nor floods the log.
TEST(SimpleThread, AProcedureThatKeepsRaisingIsNotRerunAtOnce) {
  TLogCapture log;
  std::atomic<int> runs{0};
  {
    // The inner block ends the thread before the counts are compared; a run in between would make
    // them differ.
    TSimpleThread thread(
        false,
        [&](TSimpleThread&) {
          ++runs;
          throw std::runtime_error("broken");
        },
        "RaisingTest");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_GE(runs.load(), 2);
  // Ten runs in 500 ms still means pauses of about 50 ms on average.
  EXPECT_LE(runs.load(), 10) << "re-run without a pause";
  EXPECT_EQ(log.Entries().size(), size_t(runs.load()));
}

TEST(SimpleThread, SignalGivenBeforeTheWaitEndsItAtOnce) {
  std::atomic<bool> ready{false}, waited{false};
  std::atomic<long long> waitMs{0};
  std::unique_ptr<TSimpleThread> thread;
  thread = std::make_unique<TSimpleThread>(
      true,
      [&](TSimpleThread& self) {
        while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto start = std::chrono::steady_clock::now();
        self.WaitForEvent(10000);
        waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        waited = true;
        while (!self.Terminated()) self.WaitForEvent(10000);
      },
      "SignalTest");
  thread->Start();
  thread->SignalEvent();  // while the thread is not waiting
  ready = true;
  ASSERT_TRUE(WaitFor([&] { return waited.load(); }));
  // A lost signal would cost the full 10000 ms, so half of that tells the two cases apart.
  EXPECT_LT(waitMs.load(), 5000);
  auto start = std::chrono::steady_clock::now();
  thread.reset();  // terminating ends the idle wait
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tarvok
