// Shared by the GUI tests: the application object on the offscreen platform with the GUI message
// queue installed, and waiting for the event loop.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>

#include "gui/base/gui_message_queue.h"

namespace tarvok::test {

inline void EnsureGuiApplication() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "test_gui";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QApplication(argc, argv);
  gui::InstallGuiMessageQueue();
}

// Runs the event loop until iDone holds; false after a generous time.
inline bool ProcessEventsUntil(const std::function<bool()>& iDone, int iTimeoutMs = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!iDone()) {
    if (timer.elapsed() > iTimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

#ifdef TARVOK_BUILD_DIR
// Shows iForm and writes it as the PNG iName under the build folder's "screenshots"; whether it was
// written.
inline bool SaveScreenshot(QWidget* iForm, const std::string& iName) {
  iForm->show();
  QApplication::processEvents();
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  return iForm->grab().save(QString::fromStdString((folder / iName).string()), "PNG");
}
#endif

}  // namespace tarvok::test
