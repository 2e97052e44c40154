// The three kinds of message queue and the GUI library's wake-up hook.
#include "classes/message_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "classes/instance_data.h"
#include "classes/instance_object.h"
#include "classes/log_hooks.h"
#include "classes/message_dispatcher.h"
#include "classes/ring_fifo.h"
#include "classes/wake_batch.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"

namespace tarvok {

// The worker queues one broadcast reached while they waited; whoever is awake takes the next to wake.
// The queues are held weakly: a queue keeps the chain it is to help with, which must not keep it.
struct TWakeChain {
  std::vector<std::weak_ptr<TMessageQueue::TCore>> Cores;
  std::atomic<size_t> Next{0};
  // Wakes up to iMax of the queues nobody has woken yet.
  void Help(size_t iMax);
};

struct TMessageQueue::TCore {
  std::mutex Mutex;
  std::condition_variable Wake;     // the worker: a message came or the queue ends
  std::condition_variable Changed;  // drains: a message was handled
  std::shared_ptr<const TMessageEvent> OnMessage;
  // Counts the changes of OnMessage, so that the GUI thread reads it again only when it changed.
  std::atomic<uint64_t> OnMessageSerial{0};
  TRingFifo<TRef<IBaseMessage>> Fifo;
  // Read without the lock by the GUI thread between two messages; set under it.
  std::atomic<bool> Deleting{false};
  bool Terminated = false;
  bool Busy = false;     // a message taken from Fifo is being handled
  bool Waiting = false;  // the worker waits for Wake
  IGuiWakeupTarget* Window = nullptr;
  // GUI queues: a wake-up is posted whose run has not begun (one stands for any number of messages).
  bool WakeupPosted = false;
  // GUI queues, on the GUI thread alone: the messages taken out of Fifo in one hold of the lock,
  // delivered one by one, in order, before the next ones are taken.
  TRingFifo<TRef<IBaseMessage>> InHand;
  // The wake-ups to help with once the worker is awake.
  std::shared_ptr<TWakeChain> Chain;

  std::shared_ptr<const TMessageEvent> Handler() {
    std::lock_guard lock(Mutex);
    return OnMessage;
  }
};

namespace {

std::mutex gGuiFactoryLock;
TGuiWakeupFactory gGuiFactory;

using TCore = TMessageQueue::TCore;

// A worker woken by a broadcast wakes this many others before it handles its message.
constexpr size_t kWakesPerWorker = 4;

// The worker queues to wake at the end of the batch under way on this thread; kept between batches,
// so that a broadcast allocates nothing here once the thread has made one of its size.
thread_local bool tBatching = false;
thread_local std::vector<std::weak_ptr<TCore>> tBatch;
// The last chain this thread shared out, used again once no worker holds it any more: a stream of
// broadcasts then allocates nothing for its wake-ups.
thread_local std::shared_ptr<TWakeChain> tChain;

// Appends to the queue's own FIFO and wakes the worker when it waits (at the end of the thread's
// batch when one is under way).
void Append(const std::shared_ptr<TCore>& core, const TRef<IBaseMessage>& iMessage) {
  bool wake = false;
  {
    std::lock_guard lock(core->Mutex);
    if (core->Deleting) return;
    core->Fifo.Push(iMessage);
    wake = core->Waiting;
  }
  if (!wake) return;
  if (tBatching) {
    try {
      tBatch.push_back(core);
      return;
    } catch (...) {
      // No room in the batch: woken now.
    }
  }
  core->Wake.notify_one();
}

void WakeAll(std::vector<std::weak_ptr<TCore>>& ioCores) {
  if (ioCores.size() == 1) {
    if (std::shared_ptr<TCore> core = ioCores.front().lock()) core->Wake.notify_one();
    return;
  }
  std::shared_ptr<TWakeChain> chain;
  if (tChain && tChain.use_count() == 1) {
    // The workers' last use of it happened before they let it go.
    std::atomic_thread_fence(std::memory_order_acquire);
    chain = tChain;
    chain->Next.store(0, std::memory_order_relaxed);
  } else {
    chain = std::make_shared<TWakeChain>();
    tChain = chain;
  }
  // The caller clears what it gets back and keeps its room.
  chain->Cores.swap(ioCores);
  // Every queue learns of the chain before anyone wakes: a woken worker finds it at once.
  for (const std::weak_ptr<TCore>& weak : chain->Cores)
    if (std::shared_ptr<TCore> core = weak.lock()) {
      std::lock_guard lock(core->Mutex);
      core->Chain = chain;
    }
  chain->Help(chain->Cores.size());
}

void ThreadWorker(const std::shared_ptr<TCore>& core) {
  for (;;) {
    TRef<IBaseMessage> message;
    std::shared_ptr<TWakeChain> chain;
    {
      std::unique_lock lock(core->Mutex);
      if (core->Terminated) return;
      if (core->Fifo.Empty()) {
        core->Waiting = true;
        core->Wake.wait_for(lock, std::chrono::milliseconds(10000),
                            [&] { return core->Terminated || !core->Fifo.Empty(); });
        core->Waiting = false;
        continue;
      }
      message = core->Fifo.Pop();
      core->Busy = true;
      chain = std::move(core->Chain);
    }
    if (chain) {
      chain->Help(kWakesPerWorker);
      chain = nullptr;
    }
    if (auto handler = core->Handler()) {
      try {
        (*handler)(message);
      } catch (const EMessage& e) {
        SystemLog(lcError, e.what());
      } catch (const std::exception& e) {
        Trace("ThreadMessageQueue: Exception in %s: %s", message->GetInfo().c_str(), e.what());
      } catch (...) {
        Trace("ThreadMessageQueue: Exception in %s: %s", message->GetInfo().c_str(), "unknown error");
      }
    }
    message = nullptr;
    {
      std::lock_guard lock(core->Mutex);
      core->Busy = false;
    }
    core->Changed.notify_all();
  }
}

// How long the GUI thread hands out one queue's messages before the event loop answers what else
// waits; the rest follows on the wake-up that stands while messages are left.
constexpr auto kGuiSlice = std::chrono::milliseconds(10);

// Under core.Mutex: asks the GUI thread to run the queue unless a wake-up waits already.
void PostGuiWakeup(TCore& core) {
  if (core.WakeupPosted || core.Deleting || !core.Window) return;
  core.WakeupPosted = true;
  core.Window->PostWakeup();
}

// GUI thread: delivers the queue's messages in order until none is left (true) or iDeadline has
// passed after a message (false). Messages are taken from the shared FIFO all at once, in one hold of
// the lock, so that threads posting meanwhile seldom find it held; while some are in hand a wake-up
// stands, so that a nested event loop of a handler, or the next pass of the event loop after a
// handler raised or the time was up, delivers the rest. A handler may free the queue: what is left
// then is dropped.
bool GuiDeliver(TCore& core, std::chrono::steady_clock::time_point iDeadline) {
  struct TLeftOver {
    TCore& Core;
    ~TLeftOver() {
      std::lock_guard lock(Core.Mutex);
      if (!Core.InHand.Empty() || !Core.Fifo.Empty()) PostGuiWakeup(Core);
    }
  } leftOver{core};
  std::shared_ptr<const TMessageEvent> handler;
  uint64_t serial = 0;
  for (;;) {
    if (core.Deleting.load(std::memory_order_acquire)) {
      core.InHand.Clear();
      return true;
    }
    if (core.InHand.Empty()) {
      std::lock_guard lock(core.Mutex);
      if (core.Deleting) {
        core.Fifo.Clear();
        return true;
      }
      std::swap(core.Fifo, core.InHand);
      if (core.InHand.Empty()) return true;
      if (core.InHand.Size() > 1) PostGuiWakeup(core);
      serial = core.OnMessageSerial.load(std::memory_order_relaxed);
      handler = core.OnMessage;
    } else if (!handler || serial != core.OnMessageSerial.load(std::memory_order_acquire)) {
      std::lock_guard lock(core.Mutex);
      serial = core.OnMessageSerial.load(std::memory_order_relaxed);
      handler = core.OnMessage;
    }
    TRef<IBaseMessage> message = core.InHand.Pop();
    if (handler) {
      try {
        (*handler)(message);
      } catch (const EMessage& e) {
        SystemLog(lcError, e.what());
      }
    }
    message = nullptr;
    if (std::chrono::steady_clock::now() >= iDeadline) return core.InHand.Empty() && !core.Deleting.load();
  }
}

void GuiWindowProc(const std::shared_ptr<TCore>& core) {
  {
    // This run takes over from the wake-up that started it.
    std::lock_guard lock(core->Mutex);
    core->WakeupPosted = false;
  }
  GuiDeliver(*core, std::chrono::steady_clock::now() + kGuiSlice);
}

}  // namespace

void TWakeChain::Help(size_t iMax) {
  for (size_t woken = 0; woken < iMax; ++woken) {
    const size_t next = Next.fetch_add(1, std::memory_order_relaxed);
    if (next >= Cores.size()) return;
    if (std::shared_ptr<TCore> core = Cores[next].lock()) core->Wake.notify_one();
  }
}

TWakeBatch::TWakeBatch() : fOuter(!tBatching) { tBatching = true; }

TWakeBatch::~TWakeBatch() {
  if (!fOuter) return;
  tBatching = false;
  if (tBatch.empty()) return;
  try {
    WakeAll(tBatch);
  } catch (...) {
    // No memory for the chain: each one woken here, in a row.
    for (const std::weak_ptr<TCore>& weak : tBatch)
      if (std::shared_ptr<TCore> core = weak.lock()) core->Wake.notify_one();
  }
  tBatch.clear();
}

void SetGuiWakeupFactory(TGuiWakeupFactory iFactory) {
  std::lock_guard lock(gGuiFactoryLock);
  gGuiFactory = std::move(iFactory);
}

// ---- TMessageQueue

TMessageQueue::TMessageQueue(const TRef<IInstanceData>& iInstance, TInstanceObject* iOwner)
    : fInstance(iInstance), fOwner(iOwner), fCore(std::make_shared<TCore>()) {
  if (!fInstance) throw EAssertionFailed("A message queue needs an instance");
  fDispatcher = fInstance->GetMessageDispatcher();
  if (!fDispatcher) throw EAssertionFailed("A message queue needs the instance's message dispatcher");
}

TMessageQueue::~TMessageQueue() {
  MarkDeleting();
  if (fRegistered) fDispatcher->DeleteQueue(fHandle);
}

void TMessageQueue::MarkDeleting() {
  std::lock_guard lock(fCore->Mutex);
  fCore->Deleting = true;
}

void TMessageQueue::BeginObserve(IObservable* iObject) {
  if (iObject) iObject->AddObserver(fHandle);
}

void TMessageQueue::EndObserve(IObservable* iObject) {
  if (iObject) iObject->RemoveObserver(fHandle);
}

void TMessageQueue::SetCatchAll(bool iValue) { fDispatcher->SetCatchAll(fHandle, iValue); }

void TMessageQueue::SetOnMessage(TMessageEvent iHandler) {
  auto handler = iHandler ? std::make_shared<const TMessageEvent>(std::move(iHandler)) : nullptr;
  std::lock_guard lock(fCore->Mutex);
  fCore->OnMessage = std::move(handler);
  fCore->OnMessageSerial.fetch_add(1, std::memory_order_release);
}

// ---- TDefaultMessageQueue

TDefaultMessageQueue::TDefaultMessageQueue(const TRef<IInstanceData>& iInstance, TInstanceObject* iOwner)
    : TMessageQueue(iInstance, iOwner) {
  std::shared_ptr<TCore> core = fCore;
  fHandle = fDispatcher->CreateQueue(
      [core](const TRef<IBaseMessage>& iMessage) {
        std::shared_ptr<const TMessageEvent> handler;
        {
          std::lock_guard lock(core->Mutex);
          if (core->Deleting) return;
          handler = core->OnMessage;
        }
        if (!handler) return;
        if (!InDispatcherDelivery())
          throw EAssertionFailed(Format("A default queue's handler runs outside the dispatch thread (%s, line %d)",
                                        __FILE__, __LINE__));
        try {
          (*handler)(iMessage);
        } catch (const EMessage& e) {
          SystemLog(lcError, e.what());
        }
      },
      false);
  fRegistered = true;
}

bool TDefaultMessageQueue::Drain(uint32_t iTimeout) { return fDispatcher->DrainQueue(fHandle, iTimeout); }

// ---- TThreadMessageQueue

TThreadMessageQueue::TThreadMessageQueue(const TRef<IInstanceData>& iInstance, TThreadPriority iPriority,
                                         TInstanceObject* iOwner)
    : TMessageQueue(iInstance, iOwner) {
  std::shared_ptr<TCore> core = fCore;
  fHandle = fDispatcher->CreateQueue([core](const TRef<IBaseMessage>& iMessage) { Append(core, iMessage); }, true);
  fRegistered = true;
  std::string owner = iOwner ? iOwner->ClassName() : std::string();
  fThread = std::make_unique<TSimpleThread>(true, [core](TSimpleThread&) { ThreadWorker(core); },
                                            Format("MessageThread %s", owner.c_str()), iPriority);
  fThread->Start();
}

TThreadMessageQueue::~TThreadMessageQueue() {
  {
    std::lock_guard lock(fCore->Mutex);
    fCore->Deleting = true;
    fCore->Terminated = true;
  }
  fCore->Wake.notify_all();
  fThread.reset();
}

bool TThreadMessageQueue::Drain(uint32_t iTimeout) {
  std::unique_lock lock(fCore->Mutex);
  // The worker cannot wait for the message it is handling itself.
  if (fThread && fThread->IsCurrentThread()) return fCore->Fifo.Empty();
  return fCore->Changed.wait_for(lock, std::chrono::milliseconds(iTimeout),
                                 [&] { return fCore->Fifo.Empty() && !fCore->Busy; });
}

// ---- TVCLMessageQueue

TVCLMessageQueue::TVCLMessageQueue(const TRef<IInstanceData>& iInstance, TInstanceObject* iOwner, bool iPolling)
    : TMessageQueue(iInstance, iOwner) {
  TGuiWakeupFactory factory;
  {
    std::lock_guard lock(gGuiFactoryLock);
    factory = gGuiFactory;
  }
  if (!factory) throw Exception("A GUI message queue needs the GUI library");
  std::shared_ptr<TCore> core = fCore;
  fWindow = factory([core] { GuiWindowProc(core); }, iPolling ? 1000 : 0);
  {
    std::lock_guard lock(fCore->Mutex);
    fCore->Window = fWindow.get();
  }
  fHandle = fDispatcher->CreateQueue(
      [core](const TRef<IBaseMessage>& iMessage) {
        std::lock_guard lock(core->Mutex);
        if (core->Deleting || !core->Window) return;
        core->Fifo.Push(iMessage);
        PostGuiWakeup(*core);
      },
      true);
  fRegistered = true;
}

TVCLMessageQueue::~TVCLMessageQueue() {
  {
    // After this no Receive can reach the window any more.
    std::lock_guard lock(fCore->Mutex);
    fCore->Deleting = true;
    fCore->Window = nullptr;
  }
  fWindow.reset();
}

bool TVCLMessageQueue::Drain(uint32_t iTimeout) {
  if (!GuiDeliver(*fCore, std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeout))) return false;
  std::lock_guard lock(fCore->Mutex);
  return fCore->Fifo.Empty();
}

}  // namespace tarvok
