// TBassASIOConfigPageForm, the control panel's page "Audio Settings\ASIO": the settings of the JACK
// devices (the role the configuration calls ASIO) with their channel groups, shown as ticked stereo
// pairs where the group text is a list of pairs and as the text itself otherwise, and the level
// meters of both sides while the device's client runs. The JACK module registers it
// (InstallJackConfigPage).
//
//   group text "1,2;5,6" on 8 outputs  ->  stereo view, pairs 1 and 3 ticked
//   group text "" / "-"                ->  stereo view, all / none ticked
//   group text "2,3" or "1;a"          ->  manual view showing the text
//
// The page edits working copies; Save hands them to the device objects and SavePermanently writes
// "bass"/"ASIO Device <n>" from those objects. "Info..." asks the server on a worker and shows the
// answer when it arrives. The server's own dialog has no counterpart on Linux, so "Config..." stays
// hidden. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/base/config_dialog.h"
#include "sound/jack_module.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QComboBox;

namespace tarvok::gui {

class TPeakmeter;

// The page's working copy of one device's settings.
struct TASIOConfig {
  TBassASIODeviceOptions Options;
  int32_t Samplerate = 0;
  int32_t BufferSize = 0;
  TRef<IStrings> OutputChannelNames;
  std::string OutputChannelGroups;
  TRef<IStrings> InputChannelNames;
  std::string InputChannelGroups;
  TRef<IBassASIOPhysicalDevice> Device;
};

class TBassASIOConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBassASIOConfigPageForm, ClassIDAttribute("BassASIOConfigPage"))
 public:
  TBassASIOConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  ~TBassASIOConfigPageForm() override;

  static std::string GetPath();
  // Hands every working copy to its device.
  void Save() override;
  // Writes every device's settings to "bass"/"ASIO Device <n>", taken from the device objects.
  void SavePermanently() override;

  // Shows the selected device's working copy.
  void cbDeviceChange();
  // Builds the side's group text from the ticked pairs (stereo view only).
  void ChannelsClickCheck(bool iInput);
  // Stores the side's edit as it stands (manual view only).
  void ChannelGroupsChange(bool iInput);
  // Asks the server about the selected device on a worker; the answer comes as a message box. An
  // acquisition that fails is logged and shows nothing.
  void btnDeviceInfoClick();
  // Shows or hides the meters as the selected device's client runs or not.
  void UpdateMeters();

  // The working copies, in the module's device order.
  const std::vector<TASIOConfig>& Config() const { return fConfig; }
  // Whether an "Info..." request is still out.
  bool InfoPending() const { return *fInfoPending; }

  QComboBox* DeviceBox() const { return cbDevice; }
  QPushButton* DeviceInfoButton() const { return btnDeviceInfo; }
  QPushButton* ControlPanelButton() const { return btnControlPanel; }
  QLabel* VersionLabel() const { return lblVersion; }
  QTabWidget* Tabs() const { return tcDeviceOptions; }
  QLineEdit* SampleRateEdit() const { return edDeviceSampleRate; }
  QLineEdit* BufferSizeEdit() const { return edDeviceBufferSize; }
  QSpinBox* BufferSizeUpDown() const { return udDeviceBufferSize; }
  QListWidget* OptionList() const { return clbDeviceOptions; }
  QRadioButton* StereoRadio(bool iInput) const { return fSides[iInput].Stereo; }
  QRadioButton* ManualRadio(bool iInput) const { return fSides[iInput].Manual; }
  QListWidget* ChannelList(bool iInput) const { return fSides[iInput].Channels; }
  QLineEdit* GroupEdit(bool iInput) const { return fSides[iInput].Groups; }
  TPeakmeter* Peakmeter(bool iInput) const { return fSides[iInput].Meter; }
  QLabel* MeterCaption(bool iInput) const { return fSides[iInput].Caption; }

 private:
  // The controls of one side; the output side's are rbOutputChannelsStereo, clbOutputChannels,
  // rbOutputChannelsManual, edOutputChannelGroups and pnlOutputPeakmeter, the input side's alike.
  struct TSide {
    QRadioButton* Stereo = nullptr;
    QListWidget* Channels = nullptr;
    QRadioButton* Manual = nullptr;
    QLineEdit* Groups = nullptr;
    QWidget* Panel = nullptr;
    QLabel* Caption = nullptr;
    TPeakmeter* Meter = nullptr;
  };

  QWidget* BuildSide(bool iInput);
  TASIOConfig* Selected();
  void ShowSide(bool iInput, const TASIOConfig& iConfig);
  void SampleRateChange();
  void BufferSizeChange();
  void OptionsClickCheck();
  void InfoArrived(const std::string& iText);

  TRef<IBassASIOModule> fModule;
  std::vector<TASIOConfig> fConfig;
  // Set while the page fills its controls, so that the change handlers store nothing.
  bool fShowing = false;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
  std::shared_ptr<bool> fInfoPending = std::make_shared<bool>(false);

  QComboBox* cbDevice = nullptr;
  QPushButton* btnDeviceInfo = nullptr;
  QPushButton* btnControlPanel = nullptr;
  QLabel* lblVersion = nullptr;
  QTabWidget* tcDeviceOptions = nullptr;
  QLineEdit* edDeviceSampleRate = nullptr;
  QSpinBox* udDeviceBufferSize = nullptr;
  QLineEdit* edDeviceBufferSize = nullptr;
  QListWidget* clbDeviceOptions = nullptr;
  std::array<TSide, 2> fSides;
  QTimer* fMeterTimer = nullptr;
};

// Registers the page with the JACK module.
void InstallJackConfigPage();

}  // namespace tarvok::gui
