// Installs the Qt side of the GUI-thread message queue (TVCLMessageQueue) in the core.
#pragma once

#include <functional>

class QObject;
class QThreadPool;

namespace tarvok::gui {

// Lets TVCLMessageQueue deliver on the Qt main thread (posted events, and a timer when polling).
// Call once on the main thread after the QCoreApplication exists.
void InstallGuiMessageQueue();

// Runs iCall on the Qt main thread, in the order of the calls, when its event loop next comes by;
// callable from any thread once the QCoreApplication exists. The hand-over goes through a lock of
// our own, so whatever the caller wrote before is seen by the call (and by the thread checker).
void RunOnGuiThread(std::function<void()> iCall);

// The same, for a call that belongs to iContext (a window, a view; it lives on the main thread and is
// alive when this is called): the call is dropped when iContext is destroyed before it runs. Worker
// threads hand their results to a window this way rather than through a queued Qt call, whose
// hand-over the thread checker cannot see.
void RunOnGuiThread(QObject* iContext, std::function<void()> iCall);

// Runs iTask on a thread of iPool (Qt's global pool when null). Whatever the caller wrote before is
// seen by the task, and the thread checker, which cannot see the pool's own hand-over, is told so.
void RunOnWorker(std::function<void()> iTask, QThreadPool* iPool = nullptr);

}  // namespace tarvok::gui
