// The level meter panel of a device on a settings page.
#include "gui/config/device_meter_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include "classes/log_hooks.h"
#include "gui/base/peakmeter.h"
#include "platform/strformat.h"
#include "sound/device_access.h"

namespace tarvok::gui {

// Starts with the caption showing and the meter hidden, and polls from the start, even before
// SetDevice; Refresh treats a missing device like one without a meter. The timer is a child of the
// panel and ends with it.
TDeviceMeterPanel::TDeviceMeterPanel(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const QString& iCaption)
    : QWidget(iOwner) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  fCaption = new QLabel(iCaption, this);
  fCaption->setObjectName("lblPeakmeter");
  fCaption->setWordWrap(true);
  fCaption->setAlignment(Qt::AlignCenter);
  layout->addWidget(fCaption);
  fMeter = new TPeakmeter(this, iInstance);
  fMeter->setObjectName("pmDevice");
  fMeter->SetOrientation(poHorizontal);
  fMeter->setMinimumHeight(16);
  fMeter->hide();
  layout->addWidget(fMeter);
  setMinimumHeight(40);
  fTimer = new QTimer(this);
  fTimer->setInterval(kPollMs);
  connect(fTimer, &QTimer::timeout, this, [this] { Refresh(); });
  fTimer->start();
}

TDeviceMeterPanel::~TDeviceMeterPanel() = default;

void TDeviceMeterPanel::SetDevice(const TRef<IAudioDeviceAccess>& iDevice) {
  fDevice = iDevice;
  // Updates at once instead of leaving the old device's meter up until the next poll.
  Refresh();
}

void TDeviceMeterPanel::Refresh() {
  TRef<ILevelInfo> levels;
  if (fDevice) {
    try {
      levels = fDevice->GetLevelInfo(0);
    } catch (const std::exception& e) {
      // Asked every poll: said once, not four times a second.
      if (!fFailed) SystemLog(lcError, Format("The level meter of the device cannot be read: %s", e.what()));
      fFailed = true;
    }
  }
  // The meter is given a source only when it differs from the last one, so a device that returns
  // the same object poll after poll does not set it anew. No device, a closed one and a failed
  // query all arrive here as null and bring back the caption.
  if (levels != fShown) {
    fShown = levels;
    fMeter->SetLevelInfo(levels);
  }
  fMeter->setVisible(levels != nullptr);
  fCaption->setVisible(levels == nullptr);
}

}  // namespace tarvok::gui
