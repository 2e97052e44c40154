// The internal clock dialog and the double-click that opens it.
#include "gui/playout/adjust_time_form.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>

#include <memory>

#include "gui/base/translated_text.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Lets the user set the instance's clock by storing an offset to the system clock. A timer calls
// RefreshTime, which writes system time plus correction into the pickers until an edit sets
// fEdited; from then on the pickers belong to the user. fRefreshing tells the dialog's own writes
// from the user's, as both raise the same signals. SetClick turns the picked time into a new
// offset and ResetClick clears it. An event filter opens the dialog from another widget.
constexpr int kAdjustTimeWidth = 328;
constexpr int kAdjustTimeHeight = 99;

QDateTime ToQDateTime(TDateTime iValue) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(iValue, year, month, day, hour, minute, second, msec);
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec));
}

// Opens the clock dialog on a double-click that reaches the watched widget.
class TAdjustTimeDoubleClick : public QObject {
 public:
  // The watched widget is the parent, so the filter lives exactly as long as that widget and
  // nobody else has to delete it.
  TAdjustTimeDoubleClick(QWidget* iWidget, const TRef<IInstanceData>& iInstance)
      : QObject(iWidget), fInstance(iInstance) {}

 protected:
  // A filter sees an event before the watched widget does. A child's double-click gets here when
  // the child ignored it, because Qt then passes it on to the parent.
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override {
    // The type is tested first, as the cast to QMouseEvent holds only for mouse events. Returning
    // false lets the event go its normal way.
    if (iEvent->type() != QEvent::MouseButtonDblClick ||
        static_cast<QMouseEvent*>(iEvent)->button() != Qt::LeftButton)
      return false;
    auto* widget = qobject_cast<QWidget*>(iWatched);
    // The top-level window becomes the owner, so the dialog is modal over the whole window and not
    // tied to a small child such as a label.
    std::unique_ptr<TAdjustTimeForm> form(new TAdjustTimeForm(widget ? widget->window() : nullptr, fInstance));
    form->exec();
    return true;
  }

 private:
  TRef<IInstanceData> fInstance;
};

}  // namespace

// fTarvok is null when the instance doesn't support ITarvokInstance. The pickers then show the
// plain system time, and "Set" and "Reset" just close the dialog. iSystemClock can be replaced to
// run the dialog on a clock of the caller's choice.
TAdjustTimeForm::TAdjustTimeForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance, TClock iSystemClock)
    : QDialog(iOwner),
      fInstance(iInstance),
      fTarvok(Supports<ITarvokInstance>(iInstance)),
      fSystemClock(iSystemClock ? std::move(iSystemClock) : TClock(&LocalClockNow)) {
  setObjectName(QStringLiteral("AdjustTimeForm"));
  setWindowTitle(TrQ("Adjust Internal Time"));
  setModal(true);

  auto* grid = new QGridLayout(this);
  lblTime = new QLabel(TrQ("Time:"), this);
  dtpTime = new QTimeEdit(this);
  dtpTime->setObjectName(QStringLiteral("dtpTime"));
  dtpTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  lblTime->setBuddy(dtpTime);
  lblDate = new QLabel(TrQ("Date:"), this);
  dtpDate = new QDateEdit(this);
  dtpDate->setObjectName(QStringLiteral("dtpDate"));
  dtpDate->setCalendarPopup(true);
  lblDate->setBuddy(dtpDate);
  grid->addWidget(lblTime, 0, 0);
  grid->addWidget(dtpTime, 0, 1);
  grid->addWidget(lblDate, 1, 0);
  grid->addWidget(dtpDate, 1, 1);
  grid->setColumnStretch(1, 1);

  auto* buttons = new QHBoxLayout();
  btnSet = new QPushButton(TrQ("Set"), this);
  btnSet->setObjectName(QStringLiteral("btnSet"));
  btnSet->setDefault(true);
  btnReset = new QPushButton(TrQ("Reset"), this);
  btnReset->setObjectName(QStringLiteral("btnReset"));
  btnCancel = new QPushButton(TrQ("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addStretch(1);
  buttons->addWidget(btnSet);
  buttons->addWidget(btnReset);
  buttons->addWidget(btnCancel);
  grid->addLayout(buttons, 2, 0, 1, 2);

  connect(btnSet, &QPushButton::clicked, this, &TAdjustTimeForm::SetClick);
  connect(btnReset, &QPushButton::clicked, this, &TAdjustTimeForm::ResetClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // A change that the refresh did not make is the user's: the pickers stop running.
  auto edited = [this] {
    if (!fRefreshing) fEdited = true;
  };
  // The signals fire on a change of value, so entering the time already shown doesn't count as an
  // edit.
  connect(dtpTime, &QTimeEdit::timeChanged, this, edited);
  connect(dtpDate, &QDateEdit::dateChanged, this, edited);

  // Fills the pickers at once; otherwise they would show their default values until the first
  // timeout. The signals are already connected, which is why fRefreshing matters from this first
  // call on.
  RefreshTime();
  resize(sizeHint().expandedTo(QSize(kAdjustTimeWidth, kAdjustTimeHeight)));
  fRefreshTimer = new QTimer(this);
  connect(fRefreshTimer, &QTimer::timeout, this, &TAdjustTimeForm::RefreshTime);
  fRefreshTimer->start(kRefreshIntervalMs);
}

TAdjustTimeForm::~TAdjustTimeForm() = default;

// Nothing resets fEdited, so after an edit the timer goes on but each call ends here.
void TAdjustTimeForm::RefreshTime() {
  if (fEdited) return;
  const TDateTime correction = fTarvok ? fTarvok->GetTimeCorrection() : 0;
  // The clock is read once for both pickers, so time and date belong to the same moment even at
  // midnight.
  const QDateTime now = ToQDateTime(fSystemClock() + correction);
  // The setters raise their change signals before they return, so the flag has to enclose both of
  // them.
  fRefreshing = true;
  dtpTime->setTime(now.time());
  dtpDate->setDate(now.date());
  fRefreshing = false;
}

void TAdjustTimeForm::SetClick() {
  // Untouched pickers only followed the corrected clock: the correction stays exactly as it is.
  if (fEdited && fTarvok) {
    const QDate date = dtpDate->date();
    const QTime time = dtpTime->time();
    // To the second: the pickers show no more, and the user set what they show.
    const TDateTime chosen = ComposeDateTime(EncodeDate(date.year(), date.month(), date.day()),
                                             EncodeTime(time.hour(), time.minute(), time.second(), 0));
    // The new correction replaces the old one, since fSystemClock() is uncorrected. With the
    // system at 12:00:00 and 12:05:00 picked, it becomes plus five minutes. The clock is read at
    // the click, so the picked time holds from that moment, not from the edit.
    fTarvok->SetTimeCorrection(chosen - fSystemClock());
  }
  accept();
}

void TAdjustTimeForm::ResetClick() {
  // Takes effect whether or not a picker was edited; the picked values are dropped.
  if (fTarvok) fTarvok->SetTimeCorrection(0);
  accept();
}

void InstallAdjustTimeOnDoubleClick(QWidget* iWidget, const TRef<IInstanceData>& iInstance) {
  iWidget->installEventFilter(new TAdjustTimeDoubleClick(iWidget, iInstance));
}

}  // namespace tarvok::gui
