// The GUI-thread message queue's wake-up target: a QObject on the main thread that receives a posted
// event per wake-up and, when polling, a timer tick.
#include "gui/gui_message_queue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimerEvent>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

#include "classes/log_hooks.h"
#include "classes/message_queue.h"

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
    QCoreApplication::postEvent(this, new QEvent(kWakeupEvent));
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

}  // namespace

void InstallGuiMessageQueue() {
  SetGuiWakeupFactory([](std::function<void()> iProc, uint32_t iTimerInterval) -> std::unique_ptr<IGuiWakeupTarget> {
    return std::make_unique<TQtWakeupTarget>(std::move(iProc), iTimerInterval);
  });
}

}  // namespace tarvok::gui
