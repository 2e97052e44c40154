// The edits, meter panels and device requests of the audio device pages.
#include "gui/config/audio_page_tools.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include <thread>

#include "audio/bass_tools.h"
#include "classes/log_hooks.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/peakmeter.h"
#include "gui/base/translated_text.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "playlist/audio_source.h"

namespace tarvok::gui {

// Surrounding blanks are accepted and the base is fixed at 10, so "010" is 10 and "0x10" fails.
// Empty text and numbers too large for an int fail too. On failure oValue keeps its value, which
// TakeAudioPageUpDownText relies on.
bool AudioPageInteger(const QString& iText, int32_t& oValue) {
  bool ok = false;
  const int value = iText.trimmed().toInt(&ok, 10);
  if (ok) oValue = value;
  return ok;
}

// The edit handed out is the up-down's own child: it lives and dies with the up-down and must not
// be deleted separately.
QSpinBox* NewAudioPageUpDown(QWidget* iParent, int iMax, int iStep, const char* iUpDownName, const char* iEditName,
                             QLineEdit*& oEdit) {
  auto* upDown = new QSpinBox(iParent);
  upDown->setObjectName(iUpDownName);
  upDown->setRange(0, iMax);
  upDown->setSingleStep(iStep);
  // The page reads the text as typed; the up-down only follows it.
  upDown->setKeyboardTracking(true);
  oEdit = upDown->findChild<QLineEdit*>();
  oEdit->setObjectName(iEditName);
  return upDown;
}

// The typed text wins over the up-down's value: with a range of 0 to 100, "42" gives 42 and "250"
// gives 100. Text that is not a number gives the up-down's current value.
int32_t TakeAudioPageUpDownText(QSpinBox* iUpDown, QLineEdit* iEdit) {
  int32_t value = iUpDown->value();
  if (AudioPageInteger(iEdit->text(), value)) {
    // Without the blocker setValue would emit valueChanged and run the connected handlers from
    // inside this call.
    const QSignalBlocker quiet(iUpDown);
    iUpDown->setValue(value);
    value = iUpDown->value();  // clamped to the up-down's range
  }
  return value;
}

// Caption and meter share the panel, and the caption shows first; ShowDeviceMeter switches between
// them. Both outputs are children of the panel and go with it.
QWidget* NewDeviceMeterPanel(QWidget* iParent, const TRef<IInstanceData>& iInstance, const char* iName,
                             QLabel*& oCaption, TPeakmeter*& oMeter) {
  auto* panel = new QWidget(iParent);
  panel->setObjectName(iName);
  panel->setMinimumHeight(28);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  oCaption = new QLabel(TrQ("Peakmeter is only available when the device is active."), panel);
  oCaption->setAlignment(Qt::AlignCenter);
  layout->addWidget(oCaption);
  oMeter = new TPeakmeter(panel, iInstance);
  oMeter->setObjectName(QString::fromUtf8(iName) + "Meter");
  oMeter->SetOrientation(poHorizontal);
  oMeter->setMinimumHeight(20);
  oMeter->setVisible(false);
  layout->addWidget(oMeter);
  return panel;
}

void ShowDeviceMeter(TPeakmeter* iMeter, QLabel* iCaption, const TRef<ILevelInfo>& iLevels) {
  // The source is set only when it differs, so repeated calls with the same levels leave the meter
  // as it is. A null source is passed on as well, which takes the old one away from the meter.
  if (iMeter->LevelInfo().Get() != iLevels.Get()) iMeter->SetLevelInfo(iLevels);
  iMeter->setVisible(bool(iLevels));
  iCaption->setVisible(!iLevels);
}

// iAsk runs on the worker, so it must not touch widgets. A pending request is not refused here;
// testing ioPending is up to the caller. The page must set *iAlive to false on the GUI thread
// before it goes.
void AskDeviceOnWorker(QWidget* iPage, const std::shared_ptr<bool>& iAlive, const std::shared_ptr<bool>& ioPending,
                       std::function<std::string()> iAsk, const std::string& iWhat) {
  *ioPending = true;
  // A device may take long to answer (a server that hangs): the GUI thread never waits for it.
  std::thread([iPage, alive = iAlive, pending = ioPending, ask = std::move(iAsk), what = iWhat] {
    std::string text;
    // Tells a failed request from an empty answer, which is still shown.
    bool answered = false;
    try {
      text = ask();
      answered = true;
    } catch (const std::exception& e) {
      SystemLog(lcError, Format("%s: %s", what.c_str(), e.what()));
    } catch (...) {
      // An exception leaving the thread function would end the program.
      SystemLog(lcError, what);
    }
    RunOnGuiThread([iPage, alive, pending, text, answered] {
      // Tested on the GUI thread, before iPage is used. The shared flag outlives the page, so
      // reading it is valid even after the page is gone.
      if (!*alive) return;
      *pending = false;
      // A failed request has been logged and opens no dialog, but pending is cleared either way.
      if (answered) MessageDialogEx(text, TMsgDlgType::Information, "", 0, 0, {Tr("OK")}, iPage);
    });
  }).detach();
}

}  // namespace tarvok::gui
