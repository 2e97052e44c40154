// TDeviceMeterPanel: the level meter of one physical output or input on a settings page. It shows a
// horizontal meter of the device's sub-device 0 while the device gives one (open, and for a card
// output in software mixing), and otherwise its caption ("Peakmeter is only available when ...").
//
//   auto* panel = new TDeviceMeterPanel(tab, instance, TrQ("Peakmeter is only available when the device is active."));
//   panel->SetDevice(Supports<IAudioDeviceAccess>(input));   // null: the caption
//
// The device is asked again every 250 ms, as it opens and closes without telling the page. GUI
// thread only.
#pragma once

#include <QWidget>

#include "classes/interfaces.h"

class QLabel;
class QTimer;

namespace tarvok {
class IAudioDeviceAccess;
class IInstanceData;
class ILevelInfo;
}  // namespace tarvok

namespace tarvok::gui {

class TPeakmeter;

class TDeviceMeterPanel : public QWidget {
 public:
  static constexpr int kPollMs = 250;

  TDeviceMeterPanel(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const QString& iCaption);
  ~TDeviceMeterPanel() override;

  void SetDevice(const TRef<IAudioDeviceAccess>& iDevice);
  // Asks the device for its meter now.
  void Refresh();

  TPeakmeter* Meter() const { return fMeter; }
  QLabel* Caption() const { return fCaption; }

 private:
  TRef<IAudioDeviceAccess> fDevice;
  TRef<ILevelInfo> fShown;
  TPeakmeter* fMeter;
  QLabel* fCaption;
  QTimer* fTimer;
  bool fFailed = false;
};

}  // namespace tarvok::gui
