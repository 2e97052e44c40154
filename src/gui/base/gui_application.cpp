// The application object of a GUI mode: the display platform, the GUI-thread queue, the heartbeat,
// the stop signals, the worker wait and the event loop.
#include "gui/base/gui_application.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "classes/log_hooks.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/png_store.h"
#include "instance/crash_reporter.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "platform/version.h"

namespace tarvok::gui {

namespace {

// The crash reporter counts the main thread as frozen after a second without a beat at the least.
constexpr int kHeartbeatIntervalMs = 500;

bool DisplayVariableSet(const char* iName) {
  const char* value = std::getenv(iName);
  return value != nullptr && *value != '\0';
}

// The stop signals reach the GUI thread through a pipe: a signal handler may do no more than write.
int gStopPipe[2] = {-1, -1};
constexpr int kStopSignals[] = {SIGINT, SIGTERM};
struct sigaction gPreviousStopActions[std::size(kStopSignals)];

extern "C" void OnStopSignal(int iSignal) {
  const int saved = errno;
  const char number = static_cast<char>(iSignal);
  [[maybe_unused]] ssize_t written = ::write(gStopPipe[1], &number, 1);
  errno = saved;
}

void RestoreStopSignals() {
  if (gStopPipe[0] < 0) return;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &gPreviousStopActions[i], nullptr);
  ::close(gStopPipe[0]);
  ::close(gStopPipe[1]);
  gStopPipe[0] = gStopPipe[1] = -1;
}

// Ends the event loop once the form has closed (and not merely been asked to).
class TCloseWatcher : public QObject {
 public:
  explicit TCloseWatcher(QWidget* iForm) : fForm(iForm) { iForm->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override {
    if (iWatched == fForm && iEvent->type() == QEvent::Close) {
      QPointer<QWidget> form = fForm;
      QTimer::singleShot(0, this, [form] {
        if (!form || !form->isVisible()) QCoreApplication::exit(0);
      });
    }
    return false;
  }

 private:
  QPointer<QWidget> fForm;
};

// Without a display Qt's own remarks ("This plugin does not support ...") are for the system log's
// debug entries, not for the terminal that shows the station's log. A fatal message still ends the
// process as Qt's own handler would.
QtMessageHandler gQtHandlerBefore = nullptr;

void QtMessageToSystemLog(QtMsgType iType, const QMessageLogContext& iContext, const QString& iText) {
  if (iType == QtFatalMsg) {
    if (gQtHandlerBefore) gQtHandlerBefore(iType, iContext, iText);
    std::fprintf(stderr, "%s\n", iText.toLocal8Bit().constData());
    std::abort();
  }
  SystemLog(lcDebug, "Qt: " + iText.toStdString());
}

}  // namespace

bool ChooseDisplayPlatform() {
  if (DisplayVariableSet("DISPLAY") || DisplayVariableSet("WAYLAND_DISPLAY") || DisplayVariableSet("QT_QPA_PLATFORM")) return false;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) {
    // No window can show the system log: the terminal does.
    SetSystemLogToStandardError(true);
    gQtHandlerBefore = qInstallMessageHandler(QtMessageToSystemLog);
    SystemLog(lcInfo, Tr("No display found: running on the offscreen platform"));
  }
  return true;
}

TGuiApplication::TGuiApplication(const std::string& iImagesFolder) {
  // The stop signals are caught first: one that comes while the application object is being made
  // waits in the pipe.
  const bool stopPipe = ::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) == 0;
  if (stopPipe) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &action, &gPreviousStopActions[i]);
  }

  if (QCoreApplication::instance() == nullptr) {
    ChooseDisplayPlatform();
    // Qt keeps references to these for the application's life; the program's own options stay
    // with its start-up.
    static int argc = 1;
    static char name[] = "tarvok";
    static char* argv[] = {name, nullptr};
    fOwnApplication = std::make_unique<QApplication>(argc, argv);
  } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    RestoreStopSignals();
    throw EMessage("The GUI needs a widget application object");
  }
  QGuiApplication::setApplicationDisplayName(QString::fromUtf8(kProductName));
  InstallGuiMessageQueue();

  fHeartbeat = std::make_unique<QTimer>();
  QObject::connect(fHeartbeat.get(), &QTimer::timeout, [] { CrashReporterHeartbeat(); });
  fHeartbeat->start(kHeartbeatIntervalMs);

  if (stopPipe) {
    fSignalNotifier = std::make_unique<QSocketNotifier>(gStopPipe[0], QSocketNotifier::Read);
    QObject::connect(fSignalNotifier.get(), &QSocketNotifier::activated, [this] {
      char number = 0;
      bool first = false;
      std::string name;
      while (::read(gStopPipe[0], &number, 1) == 1) {
        if (!fStopRequested.exchange(true)) {
          first = true;
          name = std::string("SIG") + (sigabbrev_np(number) ? sigabbrev_np(number) : "?");
        }
      }
      if (fStopHandler) {
        // The window closes itself in order; a second signal changes nothing.
        if (first) fStopHandler(name);
        return;
      }
      if (first) SystemLog(lcInfo, Format(Tr("Closing on signal %s"), name.c_str()));
      QCoreApplication::exit(0);
    });
  }

  try {
    PNGStore();
  } catch (const EMessage&) {
    InitGuiImages(iImagesFolder);
    fOwnImages = true;
  }
}

TGuiApplication::~TGuiApplication() {
  if (fOwnImages) FinalizeGuiImages();
  fSignalNotifier.reset();
  RestoreStopSignals();
  fHeartbeat.reset();
  if (fOwnApplication) {
    // Windows and objects freed with deleteLater go before the application does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fOwnApplication.reset();
  }
}

void TGuiApplication::WaitFor(const std::function<void()>& iWork) { WaitForWork(iWork); }

void WaitForWork(const std::function<void()>& iWork) {
  QEventLoop loop;
  // Read and written on this thread only; the worker's wake-up may run after this call has returned.
  auto waiting = std::make_shared<QEventLoop*>(&loop);
  std::atomic<bool> done{false};
  std::exception_ptr error;
  std::thread worker([&, waiting] {
    try {
      iWork();
    } catch (...) {
      error = std::current_exception();
    }
    done.store(true);
    RunOnGuiThread([waiting] {
      if (*waiting) (*waiting)->quit();
    });
  });
  // A stop signal ends every event loop; the work is still waited for.
  while (!done.load()) loop.exec();
  *waiting = nullptr;
  worker.join();
  if (error) std::rethrow_exception(error);
}

void TGuiApplication::Exec(QWidget* iForm) {
  if (StopRequested()) return;
  TCloseWatcher watcher(iForm);
  iForm->show();
  QApplication::exec();
}

}  // namespace tarvok::gui
