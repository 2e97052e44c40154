// The splash window of the playout start: a frameless, stay-on-top window of 404 by 348 pixels with
// the "oem__splash" picture, the version line and a status line that follows the system log's
// status entries, gone a few seconds after it appeared.
//
//   TSplashForm::Splash(instance);           // shows it, repainted at once
//   TSplashForm::SetStatus("Loading...");    // the status line of the one that shows, if any
//
// The window is a plain widget of the GUI thread, not an instance form.
#pragma once

#include <memory>
#include <string>

#include <QWidget>

#include "classes/instance_data.h"
#include "classes/messages.h"

class QLabel;
class QTimer;

namespace tarvok {
class TVCLMessageQueue;
}

namespace tarvok::gui {

class TSplashForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 404;
  static constexpr int kHeight = 348;
  static constexpr int kCloseIntervalMs = 3000;

  // Makes, fills and shows the window and keeps it as the program's splash window (a window that
  // showed before is freed). It frees itself iCloseIntervalMs after it was made, once the event
  // loop runs.
  static TSplashForm* Splash(const TRef<IInstanceData>& iInstance, int iCloseIntervalMs = kCloseIntervalMs);
  // Sets the status line of the splash window and repaints it at once; nothing without one.
  static void SetStatus(const std::string& iStatus);
  // The splash window while it shows; null before and after.
  static TSplashForm* Current();
  // Frees the splash window now, if there is one.
  static void Close();

  ~TSplashForm() override;

  QString VersionText() const;
  QString StatusText() const;

 protected:
  void paintEvent(QPaintEvent* iEvent) override;

 private:
  TSplashForm(const TRef<IInstanceData>& iInstance, int iCloseIntervalMs);
  void ProcessMessage(const TRef<IBaseMessage>& iMessage);
  void ShowStatus(const QString& iText);

  TRef<IInstanceData> fInstance;
  QLabel* fPicture = nullptr;
  QLabel* fVersion = nullptr;
  QLabel* fStatus = nullptr;
  QTimer* fCloseTimer = nullptr;
  std::unique_ptr<TVCLMessageQueue> fMessageQueue;
};

}  // namespace tarvok::gui
