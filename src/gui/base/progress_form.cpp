// The progress window and the indicator over it: the rate line, the throttled event pumping, the
// modal state while the work runs, and abandonment.
#include "gui/base/progress_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "gui/base/message_dialogs.h"
#include "gui/base/progress.h"
#include "gui/base/translated_text.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/translate.h"

namespace tarvok::gui {

namespace {

// Position changes let the GUI process its events at most this often.
constexpr qint64 kPumpIntervalMs = 50;
// Both growths are added once, when the part first shows: from its initial 100 pixels the window
// reaches 249 with the current item and the messages.
constexpr int kCurrentItemGrowth = 25;
constexpr int kMessagesGrowth = 124;
constexpr int kSubIndicatorRight = 64;
constexpr int kSubIndicatorBelow = 8;

// Changed by SetRunning alone and read through RunningCount; a plain int, so it belongs to the GUI
// thread.
int& RunningProgressForms() {
  static int count = 0;
  return count;
}

// Raises without an application object too, as there is no GUI thread to compare with then.
void AssertProgressOnGuiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread())
    throw EAssertionFailed("A progress window is used from a thread other than the GUI thread");
}

// "hh:nn:ss" of a number of seconds; hours beyond a day keep counting.
std::string FormatRemainingTime(double iSeconds) {
  // The fraction is dropped: 3725.9 gives "01:02:05", and 90000 gives "25:00:00".
  const int64_t total = static_cast<int64_t>(iSeconds);
  return Format("%02lld:%02lld:%02lld", static_cast<long long>(total / 3600), static_cast<long long>(total / 60 % 60),
                static_cast<long long>(total % 60));
}

std::string ProgressStateText(int64_t iMax, int64_t iPosition, int64_t iRate) {
  // This test comes first, so a complete task reads as finished even while its rate is 0 or not
  // yet measured.
  if (iPosition == iMax) return Tr("finished");
  if (iRate == 0) return Tr("stalled");
  // SetRateMode sets -1 until the next tick has measured a rate; a position that moved back gives
  // a negative rate as well.
  if (iRate < 0) return Tr("wait");
  // 600 left at 25 a second gives 24 seconds. A position beyond iMax counts as nothing left. The
  // choice of form is made before rounding, so 59.7 still reads as 60 seconds and not as
  // "00:00:59".
  const double seconds = std::max(0.0, static_cast<double>(iMax - iPosition) / static_cast<double>(iRate));
  const std::string remaining =
      seconds >= 60 ? FormatRemainingTime(seconds)
                    : Format(Tr("%d seconds"), static_cast<int>(std::nearbyint(seconds)));  // halves to even
  return Format(Tr("%s remaining"), remaining.c_str());
}

std::string FormatAmount(int64_t iValue, const TProgressUnit& iUnit) {
  // The unit's format takes a double and sets the decimals: 1572864 in MB gives "1.5".
  return Format(iUnit.Format, static_cast<double>(iValue) / static_cast<double>(iUnit.Factor));
}

}  // namespace

TProgressUnit ChooseProgressUnit(int64_t iValue) {
  // 1023 is the last value shown in bytes, and a negative one stays in bytes too. 1048575 is still
  // kB and rounds to 1024.
  if (iValue < 1024) return {Tr("bytes"), 1, "%.0f"};
  if (iValue < 1048576) return {Tr("kB"), 1024, "%.0f"};
  return {Tr("MB"), 1048576, "%.1f"};
}

std::string ProgressRateLine(TProgressRateMode iMode, int64_t iMax, int64_t iPosition, int64_t iRate,
                             const TProgressUnit& iUnit) {
  // An iMax of 0 gives an empty line, which also keeps the percentage below from dividing by zero.
  if (iMode == rmNone || iMax == 0) return {};
  const std::string state = ProgressStateText(iMax, iPosition, iRate);
  switch (iMode) {
    case rmNone:
    case rmNormal: return state;
    case rmPercent:
      return Format(Tr("%.1f%% done"), static_cast<double>(iPosition) / static_cast<double>(iMax) * 100) + ", " +
             state;
    case rmNumber:
      return Format(Tr("%lld of %lld"), static_cast<long long>(iPosition), static_cast<long long>(iMax)) + ", " +
             state;
    case rmBytes: {
      // Position and maximum share the unit chosen for the maximum, so that they compare at a
      // glance: 524288 of 2097152 reads "0.5 of 2.0 MB". The rate picks a unit of its own.
      std::string line = Format(Tr("%s of %s %s"), FormatAmount(iPosition, iUnit).c_str(),
                                FormatAmount(iMax, iUnit).c_str(), iUnit.Word.c_str());
      if (iPosition < iMax && iRate > 0) {
        const TProgressUnit rateUnit = ChooseProgressUnit(iRate);
        line += ", " + Format(Tr("%s %s/sec"), FormatAmount(iRate, rateUnit).c_str(), rateUnit.Word.c_str());
      }
      return line + ", " + state;
    }
  }
  return state;
}

// ---- TProgressForm -------------------------------------------------------------------------------

TProgressForm::TProgressForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance) {
  // CustomizeWindowHint with just the title hint gives a title bar without a close button.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setObjectName("ProgressForm");

  fMessages = new QPlainTextEdit(this);
  fMessages->setObjectName("Messages");
  fMessages->setReadOnly(true);
  fMessages->setVisible(false);
  fCurrentItem = new QLabel(this);
  fCurrentItem->setObjectName("CurrentItem");
  // Plain text keeps a name with "<" or "&" in it from being read as markup.
  fCurrentItem->setTextFormat(Qt::PlainText);
  // The ignored width lets a long name be cut off instead of widening the window.
  fCurrentItem->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  fCurrentItem->setVisible(false);
  fBar = new QProgressBar(this);
  fBar->setObjectName("Bar");
  fBar->setTextVisible(false);
  fBar->setRange(0, 100);
  fRate = new QLabel(this);
  fRate->setObjectName("Rate");
  fRate->setTextFormat(Qt::PlainText);
  fRate->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  fCancelButton = new QPushButton("Cancel", this);
  fCancelButton->setObjectName("CancelButton");
  // Otherwise Enter would press the button and cancel the work.
  fCancelButton->setAutoDefault(false);
  connect(fCancelButton, &QPushButton::clicked, this, [this] { ButtonClick(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(4);
  layout->addStretch(0);  // takes the room while the message list is hidden
  layout->addWidget(fMessages, 1);
  layout->addWidget(fCurrentItem);
  layout->addWidget(fBar);
  layout->addWidget(fRate);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(fCancelButton);
  layout->addLayout(buttons);

  // While the work holds the GUI thread, the timer can fire only when Pump processes events.
  fRateTimer = new QTimer(this);
  fRateTimer->setInterval(kRateIntervalMs);
  connect(fRateTimer, &QTimer::timeout, this, [this] { RateTick(); });
  fRateTimer->start();

  setMinimumSize(400, 100);
  resize(461, 100);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
  // From here ProgressTaskRunning is true, until Abandon or the destructor takes the window out of
  // the count.
  SetRunning(true);
}

TProgressForm::~TProgressForm() {
  // Does nothing after Abandon, so the window is not counted down twice.
  SetRunning(false);
  // An owner that goes first frees this window with it; the wrapper then finds null, and
  // CheckedForm raises instead of using a freed window.
  if (fWrapper != nullptr) fWrapper->fForm = nullptr;
}

int TProgressForm::RunningCount() { return RunningProgressForms(); }

void TProgressForm::SetRunning(bool iRunning) {
  if (fRunning == iRunning) return;
  fRunning = iRunning;
  RunningProgressForms() += iRunning ? 1 : -1;
}

void TProgressForm::Pump(bool iForce) {
  if (!iForce && fSincePump.isValid() && fSincePump.elapsed() < kPumpIntervalMs) return;
  // Runs other handlers in the middle of the work, the Cancel click and the rate tick among them,
  // so the setters store their state and update the widgets before they pump.
  QCoreApplication::processEvents();
  // Restarted after the events, so the interval counts from the end of the last round, however
  // long that took.
  fSincePump.start();
}

// Just empties the current-item line; the window and its rate timer go on until the indicator is
// released.
void TProgressForm::StopProgress() { fCurrentItem->clear(); }

void TProgressForm::SetRateMode(TProgressRateMode iMode) {
  fRateMode = iMode;
  fCurrentRate = -1;
  UpdateRate();
}

void TProgressForm::SetMax(int64_t iMax) {
  // The bar counts in 32 bits: larger maxima are divided down.
  fFactor = iMax / std::numeric_limits<int32_t>::max() + 1;
  fMax = iMax;
  // A maximum of 5000000000 gives factor 3 and a bar maximum of 1666666666. With a maximum of 0 Qt
  // shows its busy animation instead of a level.
  fBar->setMaximum(static_cast<int>(std::max<int64_t>(iMax / fFactor, 0)));
  fRateUnit = ChooseProgressUnit(iMax);
  UpdateRate();
  Pump(true);
}

void TProgressForm::SetPosition(int64_t iPosition) {
  fPosition = iPosition;
  // Qt ignores a value outside the bar's range, so the clamp is what moves the bar to its end when
  // the position overshoots; fPosition keeps the true value.
  fBar->setValue(static_cast<int>(std::clamp<int64_t>(iPosition / fFactor, 0, fBar->maximum())));
  UpdateRate();
  Pump(false);
}

void TProgressForm::SetTitle(const std::string& iTitle) {
  setWindowTitle(QString::fromStdString(iTitle));
  Pump(true);
}

void TProgressForm::SetCurrentItem(const std::string& iItem) {
  // The flag lets the window grow once; later items only replace the text.
  if (!fCurrentItemShown) {
    fCurrentItemShown = true;
    fCurrentItem->setVisible(true);
    resize(width(), height() + kCurrentItemGrowth);
  }
  fCurrentItem->setText(QString::fromStdString(iItem));
  Pump(true);
}

void TProgressForm::AddMessage(const std::string& iMessage) {
  if (!fMessagesShown) {
    fMessagesShown = true;
    fMessages->setVisible(true);
    resize(width(), height() + kMessagesGrowth);
  }
  fMessages->appendPlainText(QString::fromStdString(iMessage));
  fMessages->verticalScrollBar()->setValue(fMessages->verticalScrollBar()->maximum());
  Pump(true);
}

void TProgressForm::RateTick() {
  // The gain since the last tick, scaled to one second: 300 more in half a second would be 600. No
  // gain gives 0, shown as stalled.
  const double rate = static_cast<double>(fPosition - fLastTickPosition) / (kRateIntervalMs / 1000.0);
  fCurrentRate = static_cast<int64_t>(std::nearbyint(rate));  // halves to even
  fLastTickPosition = fPosition;
  UpdateRate();
}

void TProgressForm::UpdateRate() {
  fRate->setText(QString::fromStdString(ProgressRateLine(fRateMode, fMax, fPosition, fCurrentRate, fRateUnit)));
}

QString TProgressForm::RateText() const { return fRate->text(); }

void TProgressForm::Abandon() {
  fWrapper = nullptr;
  fAbandoned = true;
  // The work is over, so a window left open for reading no longer stops the main window from
  // closing.
  SetRunning(false);
  // A further tick would measure no gain and turn the line into "stalled".
  fRateTimer->stop();
  fCancelButton->setText(TrQ("Close"));
  // With the wrapper gone nobody else deletes the window, so closing it has to.
  setAttribute(Qt::WA_DeleteOnClose);
  // Qt takes a new modality only while the window is hidden.
  if (windowModality() != Qt::NonModal) {
    // Hiding and showing again may move the window, so its place is put back.
    const QRect placed = geometry();
    const bool shown = isVisible();
    hide();
    setWindowModality(Qt::NonModal);
    setGeometry(placed);
    if (shown) show();
  }
}

void TProgressForm::ButtonClick() {
  if (fAbandoned) {
    fClosing = true;
    close();  // frees the window
  } else {
    // Only a flag: the window stays, and the work stops when it next asks WasCanceled.
    fCanceled = true;
  }
}

// Escape arrives here; QDialog's own version would hide the window while the work goes on.
void TProgressForm::reject() { ButtonClick(); }

void TProgressForm::closeEvent(QCloseEvent* iEvent) {
  // Not QDialog's handler: it would reject, which here presses the button again. An abandoned
  // window may be closed any way the desktop offers.
  if (fClosing || fAbandoned) {
    iEvent->accept();
    return;
  }
  // Closing the window during the work counts as a press of Cancel.
  iEvent->ignore();
  ButtonClick();
}

// ---- TProgressFormWrapper ------------------------------------------------------------------------

TProgressFormWrapper::TProgressFormWrapper(const TRef<IInstanceData>& iInstance, bool iAutoClose, QWidget* iOwner)
    : fInstance(iInstance), fAutoClose(iAutoClose) {
  // Checked before the window is made, since Qt allows widgets on the GUI thread only.
  AssertProgressOnGuiThread();
  fForm = MakeForm<TProgressForm>(iOwner, iInstance);
  fForm->fWrapper = this;
  // A tool window of its own either way (an owner only keeps it above itself and frees it with
  // itself). The outermost window takes the program's input; an inner one must not, or it would
  // lock the outer Cancel button.
  if (iOwner == nullptr) fForm->setWindowModality(Qt::ApplicationModal);
  fForm->show();
}

TProgressFormWrapper::TProgressFormWrapper(const TRef<IInstanceData>& iInstance, bool iAutoClose, int64_t iMax,
                                           const std::string& iTitle)
    : TProgressFormWrapper(iInstance, iAutoClose) {
  // Both calls process pending events, so the title is in place before the maximum is.
  SetTitle(iTitle);
  SetMax(iMax);
}

TProgressFormWrapper::~TProgressFormWrapper() {
  TProgressForm* form = fForm;
  if (form == nullptr) return;
  // Unlinked first, so that the window's destructor does not write into this object while it is
  // being destroyed.
  form->fWrapper = nullptr;
  if (fAutoClose || form->Canceled()) {
    // Lets closeEvent accept; without it the close would be refused and taken for a Cancel.
    form->fClosing = true;
    form->close();
    delete form;
  } else {
    form->Abandon();
  }
}

TProgressForm& TProgressFormWrapper::CheckedForm() {
  AssertProgressOnGuiThread();
  if (fForm == nullptr) throw EAssertionFailed("The progress window is gone");
  return *fForm;
}

void TProgressFormWrapper::StopProgress() { CheckedForm().StopProgress(); }
void TProgressFormWrapper::SetRateMode(TProgressRateMode iMode) { CheckedForm().SetRateMode(iMode); }
void TProgressFormWrapper::SetMax(int64_t iMax) { CheckedForm().SetMax(iMax); }
void TProgressFormWrapper::SetPosition(int64_t iPosition) { CheckedForm().SetPosition(iPosition); }
void TProgressFormWrapper::StepIt() {
  TProgressForm& form = CheckedForm();
  // Goes through SetPosition, so a tight loop of steps falls under the same limit on event
  // processing.
  form.SetPosition(form.Position() + 1);
}
void TProgressFormWrapper::SetTitle(const std::string& iTitle) { CheckedForm().SetTitle(iTitle); }
void TProgressFormWrapper::SetCurrentItem(const std::string& iItem) { CheckedForm().SetCurrentItem(iItem); }
void TProgressFormWrapper::AddMessage(const std::string& iMessage) { CheckedForm().AddMessage(iMessage); }
void TProgressFormWrapper::Cancel() { CheckedForm().Cancel(); }
bool TProgressFormWrapper::WasCanceled() { return CheckedForm().Canceled(); }

TSkipRetryAbort TProgressFormWrapper::SkipRetryAbort(const std::string& iMessage) {
  TProgressForm& form = CheckedForm();
  // The answer is the index of the caption, so the order of the captions and the cases below
  // belong together.
  const int answer = MessageDialogEx(iMessage, TMsgDlgType::Confirmation, Tr("Error"), 2, 1,
                                     {Tr("Skip"), Tr("Retry"), Tr("Abort")}, &form);
  switch (answer) {
    case 0: return srtSkip;
    case 1: return srtRetry;
    default: return srtAbort;
  }
}

TRef<IProgressIndicator> TProgressFormWrapper::CreateSubIndicator() {
  const QRect parent = CheckedForm().frameGeometry();
  TRef<TProgressFormWrapper> sub = MakeRef<TProgressFormWrapper>(fInstance, true, fForm);
  // Replaces the centred place the constructor chose. An outer window at 100, 200 with a height of
  // 140 including its title bar puts this one at 164, 348.
  sub->fForm->move(parent.x() + kSubIndicatorRight, parent.y() + parent.height() + kSubIndicatorBelow);
  return TRef<IProgressIndicator>(sub.Get());
}

// Windows that stay open after their indicator was released do not count.
bool ProgressTaskRunning() { return TProgressForm::RunningCount() > 0; }

}  // namespace tarvok::gui
