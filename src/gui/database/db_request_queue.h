// TDBRequestQueue: how the database windows talk to a connection without the GUI thread ever waiting
// for it. Each connection gets one worker thread that runs the calls of every window in the order
// they were posted; each result (or error) comes back to the GUI thread as a queued call on a context
// object, and is dropped when that object is gone by then.
//
//   auto queue = TDBRequestQueue::Of(connection);
//   TDBRequestHandle request = queue->Post<TRef<IPersistentStorage>>(
//       view,                                                    // the reply goes nowhere once it is deleted
//       [](const TRef<IDBConnection>& iDB, const TRef<IProgressIndicator>& iProgress) {
//         return iDB->ProcessRequest("GET", "/folders/", nullptr, nullptr, iProgress);   // on the worker
//       },
//       [view](TRef<IPersistentStorage>& iReply) { view->Show(iReply); },              // on the GUI thread
//       nullptr,                                                 // errors: the error dialog, as RunGuarded shows them
//       progressWindow);                                         // the worker's progress reaches it through queued calls
//   request->Cancel();                                           // the worker's indicator reports cancelled from now on
//
// The queue and its handles belong to the GUI thread. The worker owns nothing of the GUI: a progress
// target is released on the GUI thread, whichever thread lets it go last.
#pragma once

#include <QPointer>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "classes/progress_indicator.h"
#include "playlist/db_connection.h"

class QObject;
class QWidget;

namespace tarvok::gui {

// One posted call as its poster sees it.
class TDBRequest {
 public:
  // From now on the worker's progress indicator answers WasCanceled with true, and the result, when
  // it comes, is not delivered.
  void Cancel() { fCanceled.store(true); }
  bool Canceled() const { return fCanceled.load(); }
  // Whether the call ended (delivered, failed or dropped).
  bool Finished() const { return fFinished.load(); }

 private:
  friend class TDBRequestQueue;
  std::atomic<bool> fCanceled{false};
  std::atomic<bool> fFinished{false};
};
using TDBRequestHandle = std::shared_ptr<TDBRequest>;

class TDBRequestQueue {
 public:
  using TWork = std::function<void(const TRef<IDBConnection>& iConnection, const TRef<IProgressIndicator>& iProgress)>;
  using TFailed = std::function<void(std::exception_ptr iError)>;

  // A queue over the connection's worker, which every queue of that connection in the process shares;
  // it starts when there is none. The worker runs as long as a queue of it exists or a call waits.
  static std::shared_ptr<TDBRequestQueue> Of(const TRef<IDBConnection>& iConnection);
  explicit TDBRequestQueue(const TRef<IDBConnection>& iConnection);
  // Never waits for the database: the calls posted go on (a call whose poster cancelled it, or whose
  // context is gone, is skipped or its result dropped).
  ~TDBRequestQueue();
  TDBRequestQueue(const TDBRequestQueue&) = delete;
  TDBRequestQueue& operator=(const TDBRequestQueue&) = delete;

  const TRef<IDBConnection>& Connection() const { return fConnection; }

  // Runs iWork on the worker and hands its result to iDone on the GUI thread while iContext lives
  // and the request was not cancelled. An error goes to iFailed instead (null: the error dialog of
  // RunGuarded; EAbort silently). iProgress (null: none) receives the worker's progress.
  template <class R, class W, class D>
  TDBRequestHandle Post(QObject* iContext, W&& iWork, D&& iDone, TFailed iFailed = nullptr,
                        const TRef<IProgressIndicator>& iProgress = nullptr) {
    auto result = std::make_shared<std::optional<R>>();
    return Enqueue(
        iContext,
        [result, work = std::forward<W>(iWork)](const TRef<IDBConnection>& iConnection,
                                               const TRef<IProgressIndicator>& iIndicator) {
          result->emplace(work(iConnection, iIndicator));
        },
        [result, done = std::forward<D>(iDone)]() mutable {
          done(**result);
          result->reset();
        },
        std::move(iFailed), iProgress);
  }

  // Whether no call is waiting or running (for tests that must not end while the worker reads).
  bool Idle() const;
  // Whether the connection has a worker now; it ends a moment after its last queue and call.
  static bool WorkerRunning(const TRef<IDBConnection>& iConnection);

  struct TState;

 private:
  TDBRequestHandle Enqueue(QObject* iContext, TWork iWork, std::function<void()> iDone, TFailed iFailed,
                           const TRef<IProgressIndicator>& iProgress);
  static void Run(const std::shared_ptr<TState>& iState);

  TRef<IDBConnection> fConnection;
  std::shared_ptr<TState> fState;
};

// Shows an error as RunGuarded does (EAbort: nothing).
void ShowRequestError(std::exception_ptr iError, QWidget* iParent);

}  // namespace tarvok::gui
