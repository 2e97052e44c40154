// Tests of the GUI-thread message queue on the main thread of a QCoreApplication.
#include "gui/base/gui_message_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "classes/instance_data.h"
#include "classes/instance_object.h"
#include "classes/log_hooks.h"
#include "classes/message_dispatcher.h"
#include "classes/message_queue.h"
#include "classes/simple_thread.h"
#include "platform/exceptions.h"
#include "platform/system_utils.h"
#include "support/sanitized_build.h"

namespace tarvok {
namespace {

// Drives the GUI message queue through a real Qt event loop and checks order, thread, wake-ups and
// teardown. A test makes an instance that owns a dispatcher, makes a receiver whose queue is a
// TVCLMessageQueue, and posts to the receiver's handle. Messages then wait until the main thread
// processes events or drains the queue, and DoProcessMessage records each value and thread for the
// checks. The suite setup has to come first, because it creates the QCoreApplication and installs
// the GUI queue support that the receivers depend on.
class TInstance : public TInterfacedObject, public IInstanceData {
 public:
  // Hands out the member itself, so receivers made on this instance share the dispatcher that the
  // tests post to directly as fDispatcher.
  TRef<IMessageDispatcher> GetMessageDispatcher() override { return TRef<IMessageDispatcher>(&fDispatcher); }
  TMessageDispatcher fDispatcher;
};

class TGuiReceiver : public TInstanceObject {
 public:
  TGuiReceiver(const TRef<IInstanceData>& iInstance, bool iPolling) : TInstanceObject(iInstance), fPolling(iPolling) {}
  std::vector<int32_t> Values;
  std::vector<uint32_t> Threads;
  // Runs in the handler after a message's value is recorded.
  std::function<void(int32_t)> OnValue;

 protected:
  void CreateMessageQueue() override { fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, this, fPolling); }
  // The value is recorded before OnValue and before the throw. A nested loop started in OnValue
  // therefore already counts its own message, and a FAIL message still appears in Values.
  void DoProcessMessage(const TRef<IBaseMessage>& m) override {
    Values.push_back(m->GetData(0).AsInt32());
    Threads.push_back(CurrentThreadID());
    if (OnValue) OnValue(m->GetData(0).AsInt32());
    // After OnValue only m is read, no member of the receiver, since one test's handler gives up
    // its reference to the receiver there.
    if (m->GetMessageType() == "FAIL") throw EMessage("GUI handler refused");
  }

 private:
  // CreateMessageQueue reads this, so the queue must not be created before the constructor has set
  // it.
  bool fPolling;
};

// The condition is tested before each slice of events, so one that already holds returns true
// without processing anything. False means the time ran out first.
bool ProcessEventsUntil(const std::function<bool()>& iDone, int iTimeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!iDone()) {
    if (timer.elapsed() > iTimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Counts the queue's wake-up events the main thread handles.
class TWakeupCounter : public QObject {
 public:
  // A filter on the application object sees the events of the objects living in the main thread,
  // so the counter needs no access to the queue's own receiver object.
  TWakeupCounter() { QCoreApplication::instance()->installEventFilter(this); }
  ~TWakeupCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  int Count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == static_cast<QEvent::Type>(QEvent::User + 1)) ++Count;
    // False passes the event on; true would swallow the wake-up and the messages behind it would
    // not be delivered by it.
    return false;
  }
};

class GuiMessageQueue : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static because QCoreApplication keeps a reference to argc and the argv pointer for as long
    // as it lives.
    static int argc = 1;
    static char name[] = "test_gui_queue";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    gui::InstallGuiMessageQueue();
  }
};

// Message 10 has type FAIL and throws in the handler. The queue must log that one error and go on,
// so all 500 values arrive, 10 among them.
TEST_F(GuiMessageQueue, DeliversOnTheMainThreadInOrder) {
  std::vector<std::pair<TLogCategory, std::string>> log;
  SetSystemLogHook([&](TLogCategory c, const std::string& t) { log.emplace_back(c, t); });
  TRef<TInstance> instance = MakeRef<TInstance>();
  TRef<TGuiReceiver> receiver = MakeRef<TGuiReceiver>(instance, false);
  TMessageHandle h = receiver->GetMessageHandle();
  std::thread poster([&] {
    for (int32_t i = 0; i < 500; ++i) instance->fDispatcher.PostMessage(h, NewMessage(i == 10 ? "FAIL" : "N", 0, {Variant(i)}));
  });
  // Joining first means everything is queued while the main thread has yet to run its event loop,
  // which is what the empty check relies on.
  poster.join();
  EXPECT_TRUE(receiver->Values.empty()) << "nothing runs before the event loop does";
  ASSERT_TRUE(ProcessEventsUntil([&] { return receiver->Values.size() == 500; }));
  for (int32_t i = 0; i < 500; ++i) ASSERT_EQ(receiver->Values[i], i);
  for (uint32_t t : receiver->Threads) ASSERT_EQ(t, CurrentThreadID());
  SetSystemLogHook(nullptr);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].first, lcError);
  EXPECT_EQ(log[0].second, "GUI handler refused");
}

TEST_F(GuiMessageQueue, FreeingTheQueueWithWakeupsPendingIsSafe) {
  TRef<TInstance> instance = MakeRef<TInstance>();
  TRef<TGuiReceiver> receiver = MakeRef<TGuiReceiver>(instance, true);
  for (int32_t i = 0; i < 5; ++i) instance->fDispatcher.PostMessage(receiver->GetMessageHandle(), NewMessage("N", 0, {Variant(i)}));
  // Gives up the receiver with five messages posted and no event processed yet.
  receiver = nullptr;
  QCoreApplication::processEvents();
  // Deferred deletions are flushed explicitly, because processEvents called outside a running loop
  // need not carry them out.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The stale wake-ups went nowhere (ASan would report it) and delivery still works for others.
  TRef<TGuiReceiver> next = MakeRef<TGuiReceiver>(instance, false);
  instance->fDispatcher.PostMessage(next->GetMessageHandle(), NewMessage("N", 0, {Variant(7)}));
  ASSERT_TRUE(ProcessEventsUntil([&] { return next->Values.size() == 1; }, 5000));
  EXPECT_EQ(next->Values[0], 7);
}

TEST_F(GuiMessageQueue, PollingDeliversWhenWakeupsAreLost) {
  TRef<TInstance> instance = MakeRef<TInstance>();
  TRef<TGuiReceiver> receiver = MakeRef<TGuiReceiver>(instance, true);
  for (int32_t i = 0; i < 3; ++i) instance->fDispatcher.PostMessage(receiver->GetMessageHandle(), NewMessage("N", 0, {Variant(i)}));
  // A null receiver removes events of this type for all objects. With the wake-ups gone, only the
  // receiver's polling, switched on by the true above, can still deliver.
  QCoreApplication::removePostedEvents(nullptr, static_cast<QEvent::Type>(QEvent::User + 1));
  ASSERT_TRUE(ProcessEventsUntil([&] { return receiver->Values.size() == 3; }, 5000));
  EXPECT_EQ(receiver->Values, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(GuiMessageQueue, DrainDeliversWhatIsQueued) {
  TRef<TInstance> instance = MakeRef<TInstance>();
  TRef<TGuiReceiver> receiver = MakeRef<TGuiReceiver>(instance, false);
  for (int32_t i = 0; i < 20; ++i) instance->fDispatcher.PostMessage(receiver->GetMessageHandle(), NewMessage("N", 0, {Variant(i)}));
  // No event loop has run since the posting, so the 20 values must come from Drain itself.
  EXPECT_TRUE(receiver->MessageQueue()->Drain(5000));
  EXPECT_EQ(receiver->Values.size(), 20u);
  QCoreApplication::processEvents();  // the wake-ups find nothing left
  EXPECT_EQ(receiver->Values.size(), 20u);
}

TEST_F(GuiMessageQueue, ABurstTakesAFewWakeupsNotOnePerMessage) {
  TRef<TInstance> instance = MakeRef<TInstance>();
  TRef<TGuiReceiver> receiver = MakeRef<TGuiReceiver>(instance, false);
  // Installed before the posting, so the first wake-up is counted too.
  TWakeupCounter wakeups;
  TMessageHandle h = receiver->GetMessageHandle();
  std::thread poster([&] {
    for (int32_t i = 0; i < 2000; ++i) instance->fDispatcher.PostMessage(h, NewMessage("N", 0, {Variant(i)}));
  });
  poster.join();
  ASSERT_TRUE(ProcessEventsUntil([&] { return receiver->Values.size() == 2000; }));
  for (int32_t i = 0; i < 2000; ++i) ASSERT_EQ(receiver->Values[size_t(i)], i);
  // Handles wake-ups still pending after the last message, so that they count as well.
  QCoreApplication::processEvents();
  // One to start, one standing while messages are in hand. A sanitizer's build delivers slowly
  // enough for the queue to run dry now and then, each time a wake-up more: still far from one each.
  EXPECT_LE(wakeups.Count, test::kSanitizedBuild ? 40 : 3);
}

TEST_F(GuiMessageQueue, OtherEventsAreAnsweredBetweenSlowMessages) {
  TRef<TInstance> instance = MakeRef<TInstance>();
  TRef<TGuiReceiver> receiver = MakeRef<TGuiReceiver>(instance, false);
  // At 2 ms each, 100 messages take at least 200 ms, long enough for a queue that delivers them
  // all in one go to be noticed.
  receiver->OnValue = [](int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  for (int32_t i = 0; i < 100; ++i) instance->fDispatcher.PostMessage(receiver->GetMessageHandle(), NewMessage("N", 0, {Variant(i)}));
  // Posted behind the messages' wake-up.
  size_t deliveredWhenAnswered = 0;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { deliveredWhenAnswered = receiver->Values.size(); }, Qt::QueuedConnection);
  ASSERT_TRUE(ProcessEventsUntil([&] { return receiver->Values.size() == 100; }));
  // Zero would mean the call overtook the messages, 100 that it had to wait for all of them;
  // anything between shows the queue giving way.
  EXPECT_GT(deliveredWhenAnswered, 0u);
  EXPECT_LT(deliveredWhenAnswered, 100u);
  for (int32_t i = 0; i < 100; ++i) ASSERT_EQ(receiver->Values[size_t(i)], i);
}

TEST_F(GuiMessageQueue, ANestedEventLoopDeliversTheRestInOrder) {
  TRef<TInstance> instance = MakeRef<TInstance>();
  TRef<TGuiReceiver> receiver = MakeRef<TGuiReceiver>(instance, false);
  size_t seenInside = 0;
  receiver->OnValue = [&](int32_t iValue) {
    // Only the first message opens a nested loop; the others just get recorded.
    if (iValue != 0) return;
    // A modal dialog's loop, say: the messages taken with this one arrive meanwhile.
    ProcessEventsUntil([&] { return receiver->Values.size() == 10; }, 5000);
    seenInside = receiver->Values.size();
  };
  for (int32_t i = 0; i < 10; ++i) instance->fDispatcher.PostMessage(receiver->GetMessageHandle(), NewMessage("N", 0, {Variant(i)}));
  ASSERT_TRUE(ProcessEventsUntil([&] { return receiver->Values.size() == 10; }));
  // Value 0 was recorded before the nested loop began, so 10 means the other nine were delivered
  // inside it.
  EXPECT_EQ(seenInside, 10u);
  EXPECT_EQ(receiver->Values, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(GuiMessageQueue, AHandlerMayFreeItsQueueWithMessagesInHand) {
  TRef<TInstance> instance = MakeRef<TInstance>();
  TRef<TGuiReceiver> receiver = MakeRef<TGuiReceiver>(instance, false);
  TGuiReceiver* raw = receiver.Get();
  // Kept outside the receiver, whose own Values cannot be read once it is gone.
  std::vector<int32_t> seen;
  raw->OnValue = [&](int32_t iValue) {
    seen.push_back(iValue);
    if (iValue == 3) receiver = nullptr;
  };
  for (int32_t i = 0; i < 10; ++i) instance->fDispatcher.PostMessage(raw->GetMessageHandle(), NewMessage("N", 0, {Variant(i)}));
  ProcessEventsUntil([&] { return !receiver; }, 5000);
  // Gives leftover wake-ups and deferred deletions a chance to run, so a message delivered after
  // the release would show up in seen.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Message 3 releases the receiver, so 4 to 9 must be dropped, not delivered.
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace tarvok
