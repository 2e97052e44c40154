// The GUI-thread message queue's wake-up target: a QObject on the main thread that receives a posted
// event per wake-up and, when polling, a timer tick. Qt's event queue hands an event to the main
// thread out of ThreadSanitizer's sight, so each post declares the hand-over (on the receiver's
// address) once its event is built.
#include "gui/base/gui_message_queue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimerEvent>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "platform/sync_annotations.h"

namespace tarvok::gui {

namespace {

const QEvent::Type kWakeupEvent = static_cast<QEvent::Type>(QEvent::User + 1);

class TWakeupObject : public QObject {
 public:
  TWakeupObject(std::function<void()> iProc, uint32_t iTimerInterval) : fProc(std::move(iProc)) {
    if (iTimerInterval) startTimer(static_cast<int>(iTimerInterval));
  }

  void Post() {
    fPending.fetch_add(1);
    auto* wakeup = new QEvent(kWakeupEvent);
    PublishHandOver(this);
    QCoreApplication::postEvent(this, wakeup);
  }
  bool Pending() const { return fPending.load() > 0; }
  // The queue is gone: run nothing more, and go when the event loop next comes by (this may be
  // called from inside our own event).
  void Release() {
    fProc = nullptr;
    deleteLater();
  }

 protected:
  bool event(QEvent* e) override {
    ReceiveHandOver(this);
    if (e->type() == kWakeupEvent) {
      int pending = fPending.load();
      while (pending > 0 && !fPending.compare_exchange_weak(pending, pending - 1)) {
      }
      Run();
      return true;
    }
    return QObject::event(e);
  }
  // The polling tick stands in for wake-ups that were lost, so the count of those starts afresh.
  void timerEvent(QTimerEvent*) override {
    fPending.store(0);
    Run();
  }

 private:
  void Run() {
    if (!fProc) return;
    // The procedure may free the queue, and with it clear fProc; keep a copy for the call.
    std::function<void()> proc = fProc;
    try {
      proc();
    } catch (const std::exception& err) {
      Trace("Exception in GUI message handler: %s", err.what());
    } catch (...) {
      Trace("Exception in GUI message handler");
    }
  }

  std::function<void()> fProc;
  std::atomic<int> fPending{0};
};

class TQtWakeupTarget : public IGuiWakeupTarget {
 public:
  TQtWakeupTarget(std::function<void()> iProc, uint32_t iTimerInterval)
      : fObject(new TWakeupObject(std::move(iProc), iTimerInterval)) {}
  ~TQtWakeupTarget() override { fObject->Release(); }
  void PostWakeup() override { fObject->Post(); }
  bool WakeupPending() const override { return fObject->Pending(); }

 private:
  TWakeupObject* fObject;
};

const QEvent::Type kGuiCallEvent = static_cast<QEvent::Type>(QEvent::User + 2);

class TGuiCallQueue : public QObject {
 public:
  TGuiCallQueue() { moveToThread(QCoreApplication::instance()->thread()); }

  void Add(std::function<void()> iCall) {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      fCalls.push_back(std::move(iCall));
    }
    auto* wakeup = new QEvent(kGuiCallEvent);
    PublishHandOver(this);
    QCoreApplication::postEvent(this, wakeup);
  }

 protected:
  bool event(QEvent* e) override {
    ReceiveHandOver(this);
    if (e->type() != kGuiCallEvent) return QObject::event(e);
    std::deque<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> lock(fMutex);
      calls.swap(fCalls);
    }
    for (auto& call : calls) {
      try {
        call();
      } catch (const std::exception& err) {
        Trace("Exception in GUI thread call: %s", err.what());
      } catch (...) {
        Trace("Exception in GUI thread call");
      }
    }
    return true;
  }

 private:
  std::mutex fMutex;
  std::deque<std::function<void()>> fCalls;
};

}  // namespace

void RunOnGuiThread(std::function<void()> iCall) {
  // Lives as long as the process: posted calls must find it whatever thread asks first.
  static TGuiCallQueue* const sQueue = new TGuiCallQueue;
  sQueue->Add(std::move(iCall));
}

void RunOnGuiThread(QObject* iContext, std::function<void()> iCall) {
  RunOnGuiThread([context = QPointer<QObject>(iContext), call = std::move(iCall)] {
    if (context) call();
  });
}

void RunOnWorker(std::function<void()> iTask, QThreadPool* iPool) {
  // A fixed address as the token: every task sees what was written before any start.
  static const char sToWorker = 0;
  // Made before the hand-over is declared: the task reads this object too.
  std::function<void()> run = [task = std::move(iTask)] {
    ReceiveHandOver(&sToWorker);
    task();
  };
  PublishHandOver(&sToWorker);
  (iPool ? iPool : QThreadPool::globalInstance())->start(std::move(run));
}

void InstallGuiMessageQueue() {
  SetGuiWakeupFactory([](std::function<void()> iProc, uint32_t iTimerInterval) -> std::unique_ptr<IGuiWakeupTarget> {
    return std::make_unique<TQtWakeupTarget>(std::move(iProc), iTimerInterval);
  });
}

}  // namespace tarvok::gui
