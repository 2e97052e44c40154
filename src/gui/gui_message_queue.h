// Installs the Qt side of the GUI-thread message queue (TVCLMessageQueue) in the core.
#pragma once

namespace tarvok::gui {

// Lets TVCLMessageQueue deliver on the Qt main thread (posted events, and a timer when polling).
// Call once on the main thread after the QCoreApplication exists.
void InstallGuiMessageQueue();

}  // namespace tarvok::gui
