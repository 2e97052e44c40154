// The worker of each database connection and the hand-off of its results to the GUI thread.
#include "gui/database/db_request_queue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "gui/base/gui_message_queue.h"
#include "gui/base/message_dialogs.h"
#include "platform/exceptions.h"
#include "classes/log_hooks.h"

namespace tarvok::gui {

// The queue's own types; named, since the queue's state (declared in the header) holds them.
namespace db_request_queue_parts {

bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// Runs iCode on the GUI thread, later; at once when there is no application (the end of the run).
void OnGui(std::function<void()> iCode) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  RunOnGuiThread(std::move(iCode));
}

// What the GUI side of one call keeps: its context, its progress target and its handle. Made and
// read on the GUI thread; when the worker lets it go last, it is deleted on the GUI thread.
struct TGuiSide {
  QPointer<QObject> Context;
  TRef<IProgressIndicator> Progress;
  TDBRequestHandle Request;
};
std::shared_ptr<TGuiSide> NewGuiSide() {
  return std::shared_ptr<TGuiSide>(new TGuiSide, [](TGuiSide* iSide) {
    if (OnGuiThread() || QCoreApplication::instance() == nullptr)
      delete iSide;
    else
      OnGui([iSide] { delete iSide; });
  });
}

// The worker's indicator: every report is passed to the GUI's indicator by a queued call; the
// cancel flag is the request's, which the GUI side also sets when its own indicator was cancelled.
class TQueuedProgressIndicator : public TInterfacedObject, public IProgressIndicator {
 public:
  explicit TQueuedProgressIndicator(std::shared_ptr<TGuiSide> iSide) : fSide(std::move(iSide)), fRequest(fSide->Request) {}

  void StartProgress() override { Pass([](IProgressIndicator& p) { p.StartProgress(); }); }
  void StopProgress() override { Pass([](IProgressIndicator& p) { p.StopProgress(); }); }
  void SetRateMode(TProgressRateMode iMode) override { Pass([iMode](IProgressIndicator& p) { p.SetRateMode(iMode); }); }
  void SetMax(int64_t iMax) override { Pass([iMax](IProgressIndicator& p) { p.SetMax(iMax); }); }
  void SetPosition(int64_t iPosition) override {
    Pass([iPosition](IProgressIndicator& p) { p.SetPosition(iPosition); });
  }
  void StepIt() override { Pass([](IProgressIndicator& p) { p.StepIt(); }); }
  void SetTitle(const std::string& iTitle) override { Pass([iTitle](IProgressIndicator& p) { p.SetTitle(iTitle); }); }
  void SetCurrentItem(const std::string& iItem) override {
    Pass([iItem](IProgressIndicator& p) { p.SetCurrentItem(iItem); });
  }
  void AddMessage(const std::string& iMessage) override {
    Pass([iMessage](IProgressIndicator& p) { p.AddMessage(iMessage); });
  }
  // The worker cannot wait for the user: a failing step is skipped, as without a window.
  TSkipRetryAbort SkipRetryAbort(const std::string& iMessage) override {
    AddMessage(iMessage);
    return fRequest->Canceled() ? srtAbort : srtSkip;
  }
  void Cancel() override { fRequest->Cancel(); }
  bool WasCanceled() override { return fRequest->Canceled(); }
  TRef<IProgressIndicator> CreateSubIndicator() override { return MakeRef<TDummyProgressIndicator>(); }

 private:
  template <class F>
  void Pass(F iCall) {
    OnGui([side = fSide, iCall] {
      if (!side->Progress) return;
      iCall(*side->Progress);
      if (side->Progress->WasCanceled()) side->Request->Cancel();
    });
  }

  std::shared_ptr<TGuiSide> fSide;
  TDBRequestHandle fRequest;
};

struct TCall {
  TDBRequestQueue::TWork Work;
  std::function<void()> Done;
  TDBRequestQueue::TFailed Failed;
  std::shared_ptr<TGuiSide> Side;
  TDBRequestHandle Request;
};

}  // namespace db_request_queue_parts

using namespace db_request_queue_parts;

struct TDBRequestQueue::TState {
  TRef<IDBConnection> Connection;
  mutable std::mutex Mutex;
  std::condition_variable Wake;
  std::deque<TCall> Calls;
  // The queue objects over this state; the worker ends once there is none and no call waits.
  int Handles = 0;
  bool Running = false;
  bool Ended = false;
};

namespace {
// The worker of each connection, while it runs. GUI thread only, like the windows that ask.
std::map<IDBConnection*, std::weak_ptr<TDBRequestQueue::TState>>& Workers() {
  static std::map<IDBConnection*, std::weak_ptr<TDBRequestQueue::TState>> workers;
  return workers;
}
}  // namespace

void ShowRequestError(std::exception_ptr iError, QWidget* iParent) {
  if (!iError) return;
  RunGuarded([&] { std::rethrow_exception(iError); }, iParent);
}

std::shared_ptr<TDBRequestQueue> TDBRequestQueue::Of(const TRef<IDBConnection>& iConnection) {
  return std::make_shared<TDBRequestQueue>(iConnection);
}

bool TDBRequestQueue::WorkerRunning(const TRef<IDBConnection>& iConnection) {
  auto it = Workers().find(iConnection.Get());
  return it != Workers().end() && !it->second.expired();
}

TDBRequestQueue::TDBRequestQueue(const TRef<IDBConnection>& iConnection) : fConnection(iConnection) {
  auto& workers = Workers();
  for (auto it = workers.begin(); it != workers.end();) it = it->second.expired() ? workers.erase(it) : std::next(it);
  std::weak_ptr<TState>& slot = workers[iConnection.Get()];
  if (std::shared_ptr<TState> state = slot.lock()) {
    std::lock_guard lock(state->Mutex);
    if (!state->Ended) {
      ++state->Handles;
      fState = state;
      return;
    }
  }
  fState = std::make_shared<TState>();
  fState->Connection = iConnection;
  fState->Handles = 1;
  slot = fState;
  std::thread([state = fState] { Run(state); }).detach();
}

TDBRequestQueue::~TDBRequestQueue() {
  {
    std::lock_guard lock(fState->Mutex);
    --fState->Handles;
  }
  fState->Wake.notify_all();
}

bool TDBRequestQueue::Idle() const {
  std::lock_guard lock(fState->Mutex);
  return fState->Calls.empty() && !fState->Running;
}

TDBRequestHandle TDBRequestQueue::Enqueue(QObject* iContext, TWork iWork, std::function<void()> iDone, TFailed iFailed,
                                          const TRef<IProgressIndicator>& iProgress) {
  TCall call;
  call.Request = std::make_shared<TDBRequest>();
  call.Side = NewGuiSide();
  call.Side->Context = iContext;
  call.Side->Progress = iProgress;
  call.Side->Request = call.Request;
  call.Work = std::move(iWork);
  call.Done = std::move(iDone);
  call.Failed = std::move(iFailed);
  TDBRequestHandle handle = call.Request;
  {
    std::lock_guard lock(fState->Mutex);
    fState->Calls.push_back(std::move(call));
  }
  fState->Wake.notify_all();
  return handle;
}

void TDBRequestQueue::Run(const std::shared_ptr<TState>& iState) {
  TRef<IDBConnection> last;
  for (;;) {
    TCall call;
    TRef<IDBConnection> connection;
    {
      std::unique_lock lock(iState->Mutex);
      iState->Wake.wait(lock, [&] { return iState->Handles == 0 || !iState->Calls.empty(); });
      if (iState->Calls.empty()) {
        iState->Ended = true;
        last = std::move(iState->Connection);
        break;
      }
      call = std::move(iState->Calls.front());
      iState->Calls.pop_front();
      iState->Running = true;
      connection = iState->Connection;
    }
    std::exception_ptr error;
    if (!call.Request->Canceled()) {
      try {
        TRef<IProgressIndicator> progress = MakeRef<TQueuedProgressIndicator>(call.Side);
        call.Work(connection, progress);
      } catch (...) {
        error = std::current_exception();
      }
    }
    // The GUI thread decides whether the result is still wanted; the worker keeps nothing of it, the
    // error neither: it is read and freed there.
    try {
      OnGui([side = std::move(call.Side), done = std::move(call.Done), failed = std::move(call.Failed),
             error = std::move(error)]() mutable {
        const bool wanted = side->Context && !side->Request->Canceled();
        side->Request->fFinished.store(true);
        if (!wanted) return;
        if (!error) {
          RunGuarded(done, qobject_cast<QWidget*>(side->Context.data()));
        } else if (failed) {
          failed(error);
        } else {
          ShowRequestError(error, qobject_cast<QWidget*>(side->Context.data()));
        }
      });
    } catch (const std::exception& e) {
      SystemLog(lcError, std::string("Database request: ") + e.what());
    }
    call = TCall();
    connection = nullptr;
    std::lock_guard lock(iState->Mutex);
    iState->Running = false;
  }
  // The connection may be the last reference: it goes on the GUI thread, as the windows let it go.
  if (last && QCoreApplication::instance() != nullptr) OnGui([last] {});
}

}  // namespace tarvok::gui
