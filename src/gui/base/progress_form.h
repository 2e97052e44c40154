// TProgressForm: the window of TProgressFormWrapper (progress.h): a caption, an optional current-item
// line, the progress bar, the rate line (amount done, speed, time remaining), an optional message list
// and the Cancel button. Code that reports progress uses the wrapper; this header is for the wrapper
// and for tests that look at the window.
#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include <cstdint>
#include <string>

#include "classes/progress_indicator.h"
#include "gui/base/instance_form.h"

class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tarvok::gui {

class TProgressFormWrapper;

// The unit of a byte amount: "bytes" below 1024, "kB" below 1048576, else "MB".
struct TProgressUnit {
  std::string Word;
  int64_t Factor = 1;
  // The printf format of an amount in the unit.
  const char* Format = "%.0f";
};
TProgressUnit ChooseProgressUnit(int64_t iValue);

// The rate line of a mode for a maximum, a position and a rate in units per second (-1: not yet
// measured); empty in rmNone or with a maximum of 0. iUnit is the unit of the amounts in rmBytes.
std::string ProgressRateLine(TProgressRateMode iMode, int64_t iMax, int64_t iPosition, int64_t iRate,
                             const TProgressUnit& iUnit);

class TProgressForm : public TBaseInstanceDialog {
  Q_OBJECT

 public:
  // The rate is measured once a second.
  static constexpr int kRateIntervalMs = 1000;

  TProgressForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TProgressForm() override;

  void StopProgress();
  void SetRateMode(TProgressRateMode iMode);
  void SetMax(int64_t iMax);
  void SetPosition(int64_t iPosition);
  int64_t Position() const { return fPosition; }
  void SetTitle(const std::string& iTitle);
  void SetCurrentItem(const std::string& iItem);
  void AddMessage(const std::string& iMessage);
  void Cancel() { fCanceled = true; }
  bool Canceled() const { return fCanceled; }

  // The indicator was released without auto-close: the button becomes "Close", the window stops
  // being modal and waits for the user, and frees itself when closed.
  void Abandon();
  bool Abandoned() const { return fAbandoned; }

  // One tick of the rate timer: measures the rate since the last tick and updates the rate line.
  void RateTick();

  // What the window shows, for tests.
  int64_t Factor() const { return fFactor; }
  QString RateText() const;
  QProgressBar* Bar() const { return fBar; }
  QPushButton* CancelButton() const { return fCancelButton; }
  QLabel* CurrentItemLine() const { return fCurrentItem; }
  QPlainTextEdit* Messages() const { return fMessages; }

  // The live windows whose work is under way (not abandoned).
  static int RunningCount();

 protected:
  // Escape presses the button.
  void reject() override;
  // The title bar offers no close button; other ways of closing count as the button.
  void closeEvent(QCloseEvent* iEvent) override;

 private:
  friend class TProgressFormWrapper;

  void ButtonClick();
  void UpdateRate();
  // Lets the GUI process its pending events: always with iForce, else at most every 50 ms.
  void Pump(bool iForce);
  void SetRunning(bool iRunning);

  TProgressFormWrapper* fWrapper = nullptr;  // not counted; cleared when the wrapper goes
  bool fCanceled = false;
  bool fAbandoned = false;
  bool fRunning = false;
  bool fClosing = false;
  bool fCurrentItemShown = false;
  bool fMessagesShown = false;
  TProgressRateMode fRateMode = rmNone;
  int64_t fFactor = 1;
  int64_t fMax = 0;
  int64_t fPosition = 0;
  int64_t fLastTickPosition = 0;
  int64_t fCurrentRate = -1;
  TProgressUnit fRateUnit;
  QElapsedTimer fSincePump;

  QPlainTextEdit* fMessages;
  QLabel* fCurrentItem;
  QProgressBar* fBar;
  QLabel* fRate;
  QPushButton* fCancelButton;
  QTimer* fRateTimer;
};

}  // namespace tarvok::gui
