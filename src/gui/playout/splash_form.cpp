// The splash window: its layout, the status line fed by the system log, and its close timer.
#include "gui/playout/splash_form.h"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "gui/base/png_store.h"
#include "gui/base/translated_text.h"
#include "platform/strformat.h"
#include "platform/version.h"
#include "services/logging.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Builds one start window and keeps gSplash pointing at it while it shows. Splash replaces any
// earlier window, fills the status line from the newest status entry already logged and paints
// before it returns. After that, status text comes from SetStatus or from log messages on the
// window's own queue, and both paths end in ShowStatus. Whether Close, the timer or another owner
// ends the window, gSplash no longer points at it afterwards.
constexpr int kSplashMargin = 6;
constexpr const char* kSplashPicture = "oem__splash";

TSplashForm* gSplash = nullptr;

// The picture at most as wide as the window's inside, in its own proportions.
QPixmap SplashPicture() {
  TPNGStore* store = PNGStore();
  const QImage& natural = store->GetPNG(kSplashPicture);
  // 404 - 2 * 6 leaves 392 pixels.
  const int room = TSplashForm::kWidth - 2 * kSplashMargin;
  if (natural.width() <= room) return QPixmap::fromImage(natural);
  // Multiplying before dividing keeps the ratio in integer arithmetic: a 784 by 600 picture gives
  // 600 * 392 / 784 = 300 as the height. The divisor is over 392 here, so it cannot be zero.
  return QPixmap::fromImage(store->GetPNG(kSplashPicture, natural.height() * room / natural.width()));
}

}  // namespace

TSplashForm* TSplashForm::Splash(const TRef<IInstanceData>& iInstance, int iCloseIntervalMs) {
  // The old window must go before the new pointer is stored, otherwise this would delete the new
  // one.
  Close();
  auto* form = new TSplashForm(iInstance, iCloseIntervalMs);
  gSplash = form;
  form->fVersion->setText(TrQ("Version ") + QString::fromStdString(GetVersionString(true, true)));
  form->fStatus->setText(TrQ("Initializing..."));
  // A status entry logged before the window came shows from the start.
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance)) {
    if (TRef<ILogger> logger = instance->GetLogger()) {
      TRef<ILogEntryList> entries = logger->GetEntries();
      // Held for the whole walk, so the count and the items belong together while other threads
      // log.
      TReadLock lock(*entries);
      // Newest first: with info, status A, status B, error, the loop skips the error and stops at
      // B.
      for (int i = entries->GetCount() - 1; i >= 0; --i) {
        TRef<ILogEntry> entry = entries->GetItem(i);
        if (entry->GetCategory() != lcStatus) continue;
        form->fStatus->setText(QString::fromStdString(entry->GetMessage()));
        break;
      }
    }
  }
  form->show();
  // show() leaves painting to the event loop, which may not run yet; repaint() draws now.
  form->repaint();
  return form;
}

void TSplashForm::SetStatus(const std::string& iStatus) {
  if (gSplash) gSplash->ShowStatus(QString::fromStdString(iStatus));
}

TSplashForm* TSplashForm::Current() { return gSplash; }

// The destructor resets gSplash, so a second call deletes null and does nothing.
void TSplashForm::Close() { delete gSplash; }

TSplashForm::TSplashForm(const TRef<IInstanceData>& iInstance, int iCloseIntervalMs)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), fInstance(iInstance) {
  // Without this, closing the splash as the last visible window could end the program.
  setAttribute(Qt::WA_QuitOnClose, false);
  setFixedSize(kWidth, kHeight);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  colours.setColor(QPalette::WindowText, Qt::black);
  setPalette(colours);
  setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kSplashMargin, kSplashMargin, kSplashMargin, kSplashMargin);
  fPicture = new QLabel(this);
  fPicture->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // The picture is built in, but a replacement file can be broken: the start goes on without it.
  try {
    fPicture->setPixmap(SplashPicture());
  } catch (const std::exception& e) {
    SystemLog(lcWarning, Format(Tr("Cannot load the splash picture: %s"), e.what()));
  }
  layout->addWidget(fPicture);
  // The two lines stand in the middle of the room below the picture.
  layout->addStretch(1);
  fVersion = new QLabel(this);
  fStatus = new QLabel(this);
  for (QLabel* label : {fVersion, fStatus}) {
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
  }
  layout->addStretch(1);

  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());

  fCloseTimer = new QTimer(this);
  fCloseTimer->setSingleShot(true);
  // gSplash is cleared at once because deleteLater frees the window only later; the timer is a
  // child of the window and must not be destroyed inside its own signal.
  connect(fCloseTimer, &QTimer::timeout, this, [this] {
    if (gSplash == this) gSplash = nullptr;
    deleteLater();
  });
  fCloseTimer->start(iCloseIntervalMs);

  // Made last, when the labels that ProcessMessage writes to exist.
  fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, nullptr);
  fMessageQueue->SetCatchAll(true);
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });
}

TSplashForm::~TSplashForm() {
  // After a timeout a newer window may already be in gSplash; the test keeps that one.
  if (gSplash == this) gSplash = nullptr;
  if (fMessageQueue) fMessageQueue->SetOnMessage(nullptr);
  fMessageQueue.reset();
}

QString TSplashForm::VersionText() const { return fVersion->text(); }

QString TSplashForm::StatusText() const { return fStatus->text(); }

void TSplashForm::paintEvent(QPaintEvent* iEvent) {
  QWidget::paintEvent(iEvent);
  QPainter painter(this);
  painter.setPen(QColor(0x80, 0x80, 0x80));
  // A one-pixel outline reaches one pixel beyond the rectangle's size, hence the -1 to keep the
  // right and bottom edges visible.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TSplashForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "LOGGER_SYSTEMLOG" || iMessage->GetDataCount() < 2) return;
  if (iMessage->GetData(0).AsInt32() != static_cast<int32_t>(lcStatus)) return;
  ShowStatus(QString::fromStdString(iMessage->GetData(1).AsString()));
}

void TSplashForm::ShowStatus(const QString& iText) {
  fStatus->setText(iText);
  fStatus->repaint();
}

}  // namespace tarvok::gui
