// Installs the Qt side of the GUI-thread message queue (TVCLMessageQueue) in the core.
#pragma once

#include <functional>

namespace tarvok::gui {

// Lets TVCLMessageQueue deliver on the Qt main thread (posted events, and a timer when polling).
// Call once on the main thread after the QCoreApplication exists.
void InstallGuiMessageQueue();

// Runs iCall on the Qt main thread, in the order of the calls, when its event loop next comes by;
// callable from any thread once the QCoreApplication exists. The hand-over goes through a lock of
// our own, so whatever the caller wrote before is seen by the call (and by the thread checker).
void RunOnGuiThread(std::function<void()> iCall);

}  // namespace tarvok::gui
