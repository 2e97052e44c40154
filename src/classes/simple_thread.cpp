// The worker-thread base: a thread, its wake-up event and its error guard.
#include "classes/simple_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "classes/log_hooks.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"

namespace tarvok {

struct TSimpleThread::TState {
  std::mutex Mutex;
  std::condition_variable Wake;
  bool Signalled = false;
  bool Started = false;
  std::atomic<bool> Terminated{false};
  std::atomic<uint32_t> ThreadID{0};
  TThreadProc Proc;
};

namespace {

// Threads run at normal scheduling; priorities are niceness of the one thread. Raising priority
// needs rights the program usually lacks, so a refusal is only traced.
void ApplyPriority(TThreadPriority iPriority) {
  static const int kNice[] = {19, 10, 5, 0, -5, -10, -15};
  int nice = kNice[static_cast<int>(iPriority)];
  if (nice == 0) return;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadID()), nice) != 0)
    Trace("Thread priority %d not applied (errno %d)", static_cast<int>(iPriority), errno);
}


}  // namespace


void SetCurrentThreadName(const std::string& iName) { pthread_setname_np(pthread_self(), iName.substr(0, 15).c_str()); }

TSimpleThread::TSimpleThread(bool iCreateSuspended, TThreadProc iProc, const std::string& iName,
                             TThreadPriority iPriority)
    : fState(std::make_shared<TState>()), fName(iName), fPriority(iPriority) {
  fState->Proc = std::move(iProc);
  if (!iCreateSuspended) Start();
}

TSimpleThread::TSimpleThread(std::shared_ptr<TState> iState, const std::string& iName, TThreadPriority iPriority)
    : fState(std::move(iState)), fName(iName), fPriority(iPriority) {}

TSimpleThread::~TSimpleThread() { WaitFor(); }

void TSimpleThread::WaitFor() {
  Terminate();
  SignalEvent();
  if (!fThread.joinable()) return;
  if (fThread.get_id() == std::this_thread::get_id())
    fThread.detach();
  else
    fThread.join();
}

void TSimpleThread::Start() {
  {
    std::lock_guard lock(fState->Mutex);
    if (fState->Started) return;
    fState->Started = true;
  }
  // The thread keeps its own share of the state, so it may outlive this object (see destructor).
  std::shared_ptr<TState> state = fState;
  TThreadPriority priority = fPriority;
  // The procedure gets a view of the thread that lives on the thread's own stack and shares only the
  // state: when the owner is destroyed on this thread (its procedure dropped the last reference to
  // what owns it), the procedure still returns through a live object and then sees Terminated().
  fThread = std::thread([state, priority, name = fName] {
    state->ThreadID.store(CurrentThreadID());
    SetCurrentThreadName(name);  // also here: the procedure may run before the creator names it
    ApplyPriority(priority);
    TSimpleThread view(state, name, priority);
    int failures = 0;  // in a row
    while (!state->Terminated.load()) {
      try {
        state->Proc(view);
        failures = 0;
        continue;
      } catch (const EMessage& e) {
        SystemLog(lcError, e.what());
      } catch (const std::exception& e) {
        SystemLog(lcError, Format("Thread %s stopped by an exception: %s", name.c_str(), e.what()));
      } catch (...) {
        SystemLog(lcError, Format("Thread %s stopped by an exception", name.c_str()));
      }
      // A procedure that keeps raising is started again after a pause that grows with each failure
      // (0.1 s, doubled up to 10 s), so that it neither spins nor floods the log.
      const auto pause = std::chrono::milliseconds(100) * (1 << std::min(failures, 7));
      ++failures;
      std::unique_lock lock(state->Mutex);
      state->Wake.wait_for(lock, std::min<std::chrono::milliseconds>(pause, std::chrono::seconds(10)),
                           [&] { return state->Terminated.load(); });
    }
    // The procedure may hold the last references to what it served; drop them on this thread.
    state->Proc = nullptr;
  });
  // Named from here so that the name is in place before the constructor returns.
  pthread_setname_np(fThread.native_handle(), fName.substr(0, 15).c_str());
}

void TSimpleThread::Terminate() { fState->Terminated.store(true); }

bool TSimpleThread::Terminated() const { return fState->Terminated.load(); }

void TSimpleThread::WaitForEvent(uint32_t iTimeout) {
  std::unique_lock lock(fState->Mutex);
  if (fState->Terminated.load()) return;
  fState->Wake.wait_for(lock, std::chrono::milliseconds(iTimeout),
                        [&] { return fState->Signalled || fState->Terminated.load(); });
  fState->Signalled = false;
}

void TSimpleThread::SignalEvent() {
  {
    std::lock_guard lock(fState->Mutex);
    fState->Signalled = true;
  }
  fState->Wake.notify_all();
}

uint32_t TSimpleThread::ThreadID() const { return fState->ThreadID.load(); }

bool TSimpleThread::IsCurrentThread() const { return fState->ThreadID.load() == CurrentThreadID(); }

}  // namespace tarvok
