// The application object of a GUI mode and what the GUI thread keeps doing while the mode runs.
//
//   TGuiApplication app(GetExeFolder());          // makes the QApplication unless one exists
//   app.WaitFor([&] { databases->ConnectAllSync(); });   // a worker connects, the GUI paints
//   app.Exec(form);                                // shows the form, runs until it closes
//
// Without a display (neither DISPLAY nor WAYLAND_DISPLAY set, and no QT_QPA_PLATFORM chosen) the
// application runs on Qt's offscreen platform: the windows exist and work, nobody sees them, and
// playback is the same. SIGINT and SIGTERM end the event loop as closing the main window does, so a
// program without a screen can be stopped in order.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class QApplication;
class QSocketNotifier;
class QTimer;
class QWidget;

namespace tarvok::gui {

// Chooses the offscreen platform when there is no display and none is chosen; the first time it does
// so in the process it sends the system log to standard error as well and Qt's own messages into
// the system log (debug), then logs "No display found: running on the offscreen platform" (info).
// Whether the offscreen platform was chosen now.
bool ChooseDisplayPlatform();

// Runs iWork on a worker thread while the calling GUI thread handles its events in a local event
// loop; returns when iWork has ended and raises what it raised.
void WaitForWork(const std::function<void()>& iWork);

class TGuiApplication {
 public:
  // Makes the application object when there is none (the platform chosen first), installs the
  // GUI-thread message queue, keeps the crash reporter's heartbeat going and makes the image store
  // over iImagesFolder when there is none. The application title is "J&T BRENLO".
  explicit TGuiApplication(const std::string& iImagesFolder);
  // Undoes what the constructor made, last first (an application object that existed stays).
  ~TGuiApplication();
  TGuiApplication(const TGuiApplication&) = delete;
  TGuiApplication& operator=(const TGuiApplication&) = delete;

  // Runs iWork on a worker thread while the GUI thread handles its events (the splash repaints, the
  // heartbeat goes on); returns when iWork has ended and raises what it raised.
  void WaitFor(const std::function<void()>& iWork);
  // Shows iForm and runs the event loop until iForm is closed or a stop was asked (then at once).
  void Exec(QWidget* iForm);
  // Whether SIGINT or SIGTERM asked the mode to end.
  bool StopRequested() const { return fStopRequested.load(); }
  // From now on the first stop signal goes to iHandler (with its name, "SIGTERM"), which closes the
  // mode's window its own way, instead of ending the event loop; later signals are ignored. Null
  // restores ending the loop.
  void SetStopHandler(std::function<void(const std::string& iSignal)> iHandler) { fStopHandler = std::move(iHandler); }

 private:
  std::unique_ptr<QApplication> fOwnApplication;
  std::unique_ptr<QTimer> fHeartbeat;
  std::unique_ptr<QSocketNotifier> fSignalNotifier;
  bool fOwnImages = false;
  std::atomic<bool> fStopRequested{false};
  std::function<void(const std::string& iSignal)> fStopHandler;
};

}  // namespace tarvok::gui
