// Message queues: the receiving end an object owns, in three kinds by the thread its handler runs on.
//
//   TDefaultMessageQueue  handler runs on the dispatcher's "DispatchThread" (one message at a time,
//                         program-wide FIFO order);
//   TThreadMessageQueue   handler runs on the queue's own "MessageThread <owner class>";
//   TVCLMessageQueue      handler runs on the GUI (main) thread; needs the GUI library's wake-up
//                         factory (SetGuiWakeupFactory, installed by tarvok_gui).
//
// A queue is created and freed by the object it serves (TInstanceObject::CreateMessageQueue); its
// OnMessage handler is that object's ProcessMessage. An EMessage raised by a handler goes to the
// system log as an error; other errors are traced (the dispatch and worker threads keep running).
// Freeing a queue unregisters its handle and waits for a handler under way on another thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "classes/messages.h"
#include "classes/simple_thread.h"

namespace tarvok {

class IInstanceData;
class TInstanceObject;

class TMessageQueue : public TSemiInterfacedObject {
 public:
  ~TMessageQueue() override;
  TMessageQueue(const TMessageQueue&) = delete;
  TMessageQueue& operator=(const TMessageQueue&) = delete;

  TMessageHandle GetHandle() const { return fHandle; }
  // Subscribes the queue's handle to iObject (nothing when null); EndObserve unsubscribes.
  void BeginObserve(IObservable* iObject);
  void EndObserve(IObservable* iObject);
  void SetCatchAll(bool iValue);
  // A queue without a handler drops its messages.
  void SetOnMessage(TMessageEvent iHandler);
  // Waits up to iTimeout ms until every message received so far has been handled; whether it was.
  virtual bool Drain(uint32_t iTimeout) = 0;

  // State shared with the dispatcher's callback and the delivering thread, so that a handler may
  // free its own queue.
  struct TCore;

 protected:
  TMessageQueue(const TRef<IInstanceData>& iInstance, TInstanceObject* iOwner);
  // Marks the queue deleting (Receive ignores messages from then on).
  void MarkDeleting();

  TRef<IInstanceData> fInstance;
  TRef<IMessageDispatcher> fDispatcher;
  TInstanceObject* fOwner;
  TMessageHandle fHandle = 0;
  bool fRegistered = false;
  std::shared_ptr<TCore> fCore;
};

class TDefaultMessageQueue : public TMessageQueue {
 public:
  TDefaultMessageQueue(const TRef<IInstanceData>& iInstance, TInstanceObject* iOwner);
  bool Drain(uint32_t iTimeout) override;
};

class TThreadMessageQueue : public TMessageQueue {
 public:
  TThreadMessageQueue(const TRef<IInstanceData>& iInstance, TThreadPriority iPriority, TInstanceObject* iOwner);
  // Stops the worker after the message in hand; messages still queued are dropped (Drain first to
  // keep them).
  ~TThreadMessageQueue() override;
  bool Drain(uint32_t iTimeout) override;

 private:
  std::unique_ptr<TSimpleThread> fThread;
};

// The GUI library's stand-in for a hidden window on the GUI thread.
class IGuiWakeupTarget {
 public:
  virtual ~IGuiWakeupTarget() = default;
  // Any thread: asks the GUI thread to run the procedure.
  virtual void PostWakeup() = 0;
  // GUI thread: a posted wake-up has not yet run.
  virtual bool WakeupPending() const = 0;
};
// Makes a wake-up target on the calling (GUI) thread that runs iProc there for every wake-up and,
// when iTimerInterval is not 0, every iTimerInterval ms.
using TGuiWakeupFactory =
    std::function<std::unique_ptr<IGuiWakeupTarget>(std::function<void()> iProc, uint32_t iTimerInterval)>;
void SetGuiWakeupFactory(TGuiWakeupFactory iFactory);

class TVCLMessageQueue : public TMessageQueue {
 public:
  // Created on the GUI thread. iPolling (the "MessageQueuePolling" option) adds a 1,000 ms timer
  // that also delivers messages whose wake-up was lost. Raises when no GUI library is installed.
  TVCLMessageQueue(const TRef<IInstanceData>& iInstance, TInstanceObject* iOwner, bool iPolling = false);
  ~TVCLMessageQueue() override;
  // Only on the GUI thread: delivers what is queued, for at most iTimeout ms.
  bool Drain(uint32_t iTimeout) override;

 private:
  std::unique_ptr<IGuiWakeupTarget> fWindow;
};

}  // namespace tarvok
