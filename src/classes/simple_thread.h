// TSimpleThread: the worker-thread base with a wake-up event, used by the dispatcher, the queues and
// every later worker.
//
//   TSimpleThread t(false, [](TSimpleThread& self) {
//     while (!self.Terminated()) { DoWork(); self.WaitForEvent(1000); }
//   }, "MyWorker");
//
// The procedure runs on the thread and loops until Terminated(); it reaches its thread through the
// argument (not through the owner's pointer, which may already be cleared while the thread is being
// stopped). No exception leaves the thread:
// an EMessage goes to the system log as an error, anything else is traced, and the procedure is
// started again unless the thread is terminated.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tarvok {

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TSimpleThread {
 public:
  using TThreadProc = std::function<void(TSimpleThread& iThread)>;

  // iName is the thread's system name (cut to its first 15 characters, the Linux limit).
  TSimpleThread(bool iCreateSuspended, TThreadProc iProc, const std::string& iName,
                TThreadPriority iPriority = TThreadPriority::tpNormal);
  // Terminates, signals and waits for the thread to end. Destroyed on its own thread (its procedure
  // freed the object that owns it), it does not wait: the thread ends when its procedure returns.
  ~TSimpleThread();
  TSimpleThread(const TSimpleThread&) = delete;
  TSimpleThread& operator=(const TSimpleThread&) = delete;

  void Start();
  void Terminate();
  // Terminates, signals and waits for the thread to end (at once when called on the thread itself).
  void WaitFor();
  bool Terminated() const;
  // Waits up to iTimeout ms for the event and leaves it reset; returns at once when terminated. A
  // signal given while the thread was not waiting ends the next wait at once.
  void WaitForEvent(uint32_t iTimeout);
  void SignalEvent();
  // The kernel thread identifier (0 before the thread runs).
  uint32_t ThreadID() const;
  bool IsCurrentThread() const;
  // The thread's handle once Start made it (for its maker to set its scheduling class and name
  // before it gets far); a default handle before.
  std::thread::native_handle_type NativeHandle() { return fThread.native_handle(); }

 private:
  struct TState;
  // The procedure's view of a running thread: shares the state, owns no thread.
  TSimpleThread(std::shared_ptr<TState> iState, const std::string& iName, TThreadPriority iPriority);

  std::shared_ptr<TState> fState;
  std::thread fThread;
  std::string fName;
  TThreadPriority fPriority;
};

// Sets the calling thread's system name (first 15 characters).
void SetCurrentThreadName(const std::string& iName);

}  // namespace tarvok
