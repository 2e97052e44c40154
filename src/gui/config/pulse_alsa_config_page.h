// TBassWASAPIConfigPageForm, the control panel's page "Audio Settings\WASAPI": the settings of the
// endpoint outputs and inputs (PulseAudio sinks and sources, ALSA PCMs; the role the configuration
// calls WASAPI), one tab per kind, with the level meter of the selected endpoint while it is open.
// The endpoint module registers it (InstallPulseAlsaConfigPage).
//
// In shared mode the rate and channel fields show the endpoint's own mix format and cannot be
// edited; the working values stay and come back with exclusive mode. The page edits working
// copies; Save hands them to the device objects and SavePermanently writes each endpoint's section
// of "bass" from those objects (shared mode deletes "SampleRate" and "Channels"). GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/base/config_dialog.h"
#include "sound/pulse_alsa_module.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabBar;
class QTimer;

namespace tarvok::gui {

class TPeakmeter;

// The page's working copy of one endpoint's settings.
struct TWASAPIDeviceSettings {
  TWASAPIMode Mode = wmShared;
  int32_t SampleRate = 0;
  int32_t Channels = 0;
  int32_t BufferSize = 0;    // ms
  int32_t UpdatePeriod = 0;  // ms
  TWASAPIOptions Options;
  TRef<IBassWASAPIPhysicalDevice> Device;
};

enum TDeviceCategory { dcPlayback, dcRecord };

class TBassWASAPIConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBassWASAPIConfigPageForm, ClassIDAttribute("BassWASAPIConfigPage"))
 public:
  TBassWASAPIConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  ~TBassWASAPIConfigPageForm() override;

  static std::string GetPath();
  void Save() override;
  void SavePermanently() override;

  // Lists the devices of the tab's category and shows the first.
  void tcMainChange();
  // Shows the selected device's working copy.
  void cbDeviceChange();
  // Takes the checked mode into the working copy and shows its rate and channels.
  void rbModeSharedClick();
  // Asks the endpoint about its format on a worker; the answer comes as a message box. An opening
  // that fails is logged and shows nothing.
  void btnDeviceInfoClick();
  // Shows or hides the meter as the selected endpoint is open or not.
  void UpdateMeter();

  const std::vector<TWASAPIDeviceSettings>& Settings(TDeviceCategory iCategory) const { return fSettings[iCategory]; }
  TDeviceCategory CurrentCategory() const { return fCurrentDeviceCategory; }
  int CurrentIndex() const { return fCurrentIndex; }
  bool InfoPending() const { return *fInfoPending; }

  QTabBar* Tabs() const { return tcMain; }
  QComboBox* DeviceBox() const { return cbDevice; }
  QPushButton* DeviceInfoButton() const { return btnDeviceInfo; }
  QLineEdit* SampleRateEdit() const { return edSampleRate; }
  QRadioButton* SharedRadio() const { return rbModeShared; }
  QRadioButton* ExclusiveRadio() const { return rbModeExclusive; }
  QLineEdit* ChannelsEdit() const { return edChannels; }
  QSpinBox* ChannelsUpDown() const { return udChannels; }
  QLineEdit* BufferSizeEdit() const { return edBufferSize; }
  QSpinBox* BufferSizeUpDown() const { return udBufferSize; }
  QLineEdit* UpdatePeriodEdit() const { return edUpdatePeriod; }
  QSpinBox* UpdatePeriodUpDown() const { return udUpdatePeriod; }
  QListWidget* OptionList() const { return clbOptions; }
  TPeakmeter* Peakmeter() const { return fPeakmeter; }
  QLabel* MeterCaption() const { return fMeterCaption; }

 private:
  TWASAPIDeviceSettings* Selected();
  void ShowModeFields();
  void SampleRateChange();
  void UpDownChange(QSpinBox* iUpDown, QLineEdit* iEdit, int32_t TWASAPIDeviceSettings::*iField);
  void OptionsClickCheck();

  TRef<IBassWASAPIModule> fModule;
  std::array<std::vector<TWASAPIDeviceSettings>, 2> fSettings;
  TDeviceCategory fCurrentDeviceCategory = dcPlayback;
  int fCurrentIndex = -1;
  // Set while the page fills its controls, so that the change handlers store nothing.
  bool fShowing = false;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
  std::shared_ptr<bool> fInfoPending = std::make_shared<bool>(false);

  QTabBar* tcMain = nullptr;
  QComboBox* cbDevice = nullptr;
  QPushButton* btnDeviceInfo = nullptr;
  QLineEdit* edSampleRate = nullptr;
  QRadioButton* rbModeShared = nullptr;
  QRadioButton* rbModeExclusive = nullptr;
  QSpinBox* udChannels = nullptr;
  QLineEdit* edChannels = nullptr;
  QSpinBox* udBufferSize = nullptr;
  QLineEdit* edBufferSize = nullptr;
  QSpinBox* udUpdatePeriod = nullptr;
  QLineEdit* edUpdatePeriod = nullptr;
  QListWidget* clbOptions = nullptr;
  QWidget* pnlPeakmeter = nullptr;
  QLabel* fMeterCaption = nullptr;
  TPeakmeter* fPeakmeter = nullptr;
  QTimer* fMeterTimer = nullptr;
};

// Registers the page with the endpoint module.
void InstallPulseAlsaConfigPage();

}  // namespace tarvok::gui
