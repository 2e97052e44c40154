// TMessageDispatcher: the instance's table of message receivers and its dispatch and delay threads.
//
// Delivery: a direct receiver runs in the posting thread; the others are appended to one
// program-wide FIFO that the "DispatchThread" delivers in order; delayed posts wait in a list sorted
// by due time that the "DelayThread" posts from. No receiver ever runs under a lock of the
// dispatcher, so a slow or blocked receiver holds up no one but its own caller. Lock order: the
// delay list's monitor is never held while posting; the receiver table's lock is held only to look
// up, add or remove; the FIFO monitor is innermost. Posting allocates nothing per message once the
// FIFO has grown to its working size.
#pragma once

#include <cstdint>
#include <memory>

#include "classes/messages.h"
#include "classes/simple_thread.h"

namespace tarvok {

class TMessageDispatcher : public TSemiInterfacedObject, public IMessageDispatcher {
 public:
  // Starts "DispatchThread" at iPriority and "DelayThread" at normal priority.
  explicit TMessageDispatcher(TThreadPriority iPriority = TThreadPriority::tpLower);
  // Stops the delay thread, then the dispatch thread (each finishes the delivery in hand); messages
  // still waiting are dropped.
  ~TMessageDispatcher() override;

  TMessageHandle CreateQueue(TMessageProc iProc, bool iDirect) override;
  void DeleteQueue(TMessageHandle iHandle) override;
  void PostMessage(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage) override;
  void PostMessageDelayed(TMessageHandle iHandle, int32_t iDelay, const TRef<IBaseMessage>& iMessage) override;
  void BroadcastMessage(const TRef<IBaseMessage>& iMessage) override;
  void SetCatchAll(TMessageHandle iHandle, bool iValue) override;
  bool DrainQueue(TMessageHandle iHandle, uint32_t iTimeout) override;
  bool HasCatchAll() override;

  // The kernel identifier of the dispatch thread.
  uint32_t DispatchThreadID() const;
  // Delayed messages posted so far, and those of them not yet handed to the FIFO: a caller that
  // waits for everything to settle sees a retry that the FIFO does not hold yet.
  uint64_t DelayedPosted() const;
  uint64_t DelayedWaiting() const;

 private:
  struct TImpl;
  // Shared with the two loops: a dispatcher freed by a receiver on its own dispatch thread leaves
  // the loop's state alive until the loop has returned.
  std::shared_ptr<TImpl> fImpl;
};

// Whether the calling thread is the dispatch thread inside a receiver callback of any dispatcher.
bool InDispatcherDelivery();
// Whether the calling thread is the dispatch thread of any dispatcher, in a callback or not (a
// message it drops after the callback may hold an object's last reference). Every queued message
// of the program waits for it, so nothing it runs may wait long.
bool OnDispatchThread();

}  // namespace tarvok
