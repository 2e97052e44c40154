// The audio module's two settings pages: TBassAudioConfigPageForm ("Audio Settings\General"), the
// library-wide performance values, the module's options and the versions of the audio layer's
// parts; and TBassNativeConfigPageForm ("Audio Settings\DirectSound"), the settings of every
// sound-card output and input. Both write configuration category "bass", from which the module and
// its devices read them at the next start; Save hands the values to the running objects at once.
// InstallAudioConfigPages registers them with the audio module ("BassAudio").
//
// The sound-card page works on a copy of every device's settings, taken when it is made: devices
// that appear later show only on a new page, and a device that has gone since is still written
// under its own number. GUI thread only; "Info..." asks the output on a worker.
#pragma once

#include <QString>

#include <cstdint>
#include <thread>
#include <vector>

#include "gui/base/config_dialog.h"
#include "sound/audio_module.h"
#include "sound/portaudio_input.h"
#include "sound/portaudio_output.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace tarvok::gui {

class TDeviceMeterPanel;

class TBassAudioConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBassAudioConfigPageForm, ClassIDAttribute("BassAudioConfigPage"))
 public:
  TBassAudioConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);

  static std::string GetPath();
  // The library values in their order, then the module's prebuffer length and options.
  void Save() override;
  // "bass"/"General": what the library now holds and the module's prebuffer length; "bass"/"Options".
  void SavePermanently() override;

  // "%s Version a.b.c.d" with the first four numbers of iVersion, missing ones as 0.
  static std::string VersionLine(const std::string& iName, const std::string& iVersion);

  QSpinBox* UpdatePeriod() const { return udBassUpdatePeriod; }
  QSpinBox* NetworkBuffer() const { return udNetworkBuffer; }
  QSpinBox* PreBufferAmount() const { return udPreBufferAmount; }
  QSpinBox* NetworkConnectionTimeout() const { return udNetworkConnectionTimeout; }
  QSpinBox* NetworkReadTimeout() const { return udNetworkReadTimeout; }
  QSpinBox* AsyncFileBuffer() const { return udAsyncFileBuffer; }
  QSpinBox* DefaultRecordPrebufferLength() const { return udDefaultRecordPrebufferLength; }
  QListWidget* Options() const { return clbOptions; }
  QListWidget* Info() const { return lbInfo; }
  QTabWidget* Tabs() const { return pcMain; }

 private:
  TRef<IBassAudioModule> fModule;
  QTabWidget* pcMain = nullptr;
  QSpinBox* udBassUpdatePeriod = nullptr;
  QSpinBox* udNetworkBuffer = nullptr;
  QSpinBox* udPreBufferAmount = nullptr;
  QSpinBox* udNetworkConnectionTimeout = nullptr;
  QSpinBox* udNetworkReadTimeout = nullptr;
  QSpinBox* udAsyncFileBuffer = nullptr;
  QSpinBox* udDefaultRecordPrebufferLength = nullptr;
  QListWidget* clbOptions = nullptr;
  QListWidget* lbInfo = nullptr;
};

class TBassNativeConfigPageForm : public TBaseConfigPageForm {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TBassNativeConfigPageForm, ClassIDAttribute("BassNativeConfigPage"))
 public:
  // The working copy of one output (entry i is the module's output i, from 1; entry 0 stays empty).
  struct TPlaybackDeviceInfo {
    TBassNativePlaybackDeviceMode Mode = bndmHardwareMixing;
    TBassNativePlaybackDeviceOptions Options = 0;
    int32_t Samplerate = 0;
    int32_t BufferSize = 0;
    int32_t MixerBufferSize = 0;
    TRef<IBassNativePhysicalPlaybackDevice> Device;
  };
  // The working copy of one input (entry j is the module's input j, from 0).
  struct TRecordDeviceInfo {
    int32_t Samplerate = 0;
    TBassNativeRecordDeviceOptions Options;
    TRef<IBassNativeRecordDevice> Device;
  };

  TBassNativeConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance);
  // Waits for an "Info..." request that is still asking the output.
  ~TBassNativeConfigPageForm() override;

  static std::string GetPath();
  // The working copy to every device.
  void Save() override;
  // "bass"/"Device n" (n: the output's own number) and "bass"/"Record Device j", inside one update
  // of the module.
  void SavePermanently() override;

  // Opens the selected output on a worker and shows what it reports when the answer arrives; an
  // output that cannot be opened is logged and shows nothing.
  void PlaybackDeviceInfoClick();
  // Whether an "Info..." request is still asking its output.
  bool InfoPending() const { return fInfoPending; }

  const std::vector<TPlaybackDeviceInfo>& PlaybackDeviceInfo() const { return fPlaybackDeviceInfo; }
  const std::vector<TRecordDeviceInfo>& RecordDeviceInfo() const { return fRecordDeviceInfo; }
  QTabWidget* Tabs() const { return pcMain; }
  QComboBox* PlaybackDevice() const { return cbPlaybackDevice; }
  QPushButton* PlaybackDeviceInfoButton() const { return btnPlaybackDeviceInfo; }
  QLineEdit* PlaybackSampleRate() const { return edPlaybackDeviceSampleRate; }
  QSpinBox* PlaybackBufferSize() const { return udPlaybackDeviceBufferSize; }
  QSpinBox* PlaybackMixerBufferSize() const { return udPlaybackDeviceMixerBufferSize; }
  QComboBox* Mode() const { return cbMode; }
  QListWidget* PlaybackOptions() const { return clbPlaybackDeviceOptions; }
  TDeviceMeterPanel* PlaybackMeter() const { return fPlaybackMeter; }
  QComboBox* RecordDevice() const { return cbRecordDevice; }
  QLineEdit* RecordSampleRate() const { return edRecordDeviceSampleRate; }
  QListWidget* RecordOptions() const { return clbRecordDeviceOptions; }
  TDeviceMeterPanel* RecordMeter() const { return fRecordMeter; }

 private:
  void BuildPlaybackTab();
  void BuildRecordTab();
  void ShowPlaybackDevice();
  void ShowRecordDevice();
  // The working copy of entry iIndex; null for none.
  TPlaybackDeviceInfo* PlaybackEntry(int iIndex);
  TRecordDeviceInfo* RecordEntry(int iIndex);
  TPlaybackDeviceInfo* SelectedPlayback();
  void PlaybackEdited();
  void RecordEdited();
  void ShowInfo(const std::string& iText);

  TRef<IBassAudioModule> fModule;
  std::vector<TPlaybackDeviceInfo> fPlaybackDeviceInfo;
  std::vector<TRecordDeviceInfo> fRecordDeviceInfo;
  bool fShowing = false;  // the controls are being filled from the working copy
  int fShownPlayback = 0;  // the entries the controls show
  int fShownRecord = -1;
  std::thread fInfoWorker;
  bool fInfoPending = false;

  QTabWidget* pcMain = nullptr;
  QComboBox* cbPlaybackDevice = nullptr;
  QPushButton* btnPlaybackDeviceInfo = nullptr;
  QLineEdit* edPlaybackDeviceSampleRate = nullptr;
  QSpinBox* udPlaybackDeviceBufferSize = nullptr;
  QSpinBox* udPlaybackDeviceMixerBufferSize = nullptr;
  QComboBox* cbMode = nullptr;
  QListWidget* clbPlaybackDeviceOptions = nullptr;
  TDeviceMeterPanel* fPlaybackMeter = nullptr;
  QComboBox* cbRecordDevice = nullptr;
  QPushButton* btnRecordDeviceInfo = nullptr;
  QLineEdit* edRecordDeviceSampleRate = nullptr;
  QListWidget* clbRecordDeviceOptions = nullptr;
  TDeviceMeterPanel* fRecordMeter = nullptr;
};

namespace audio_config_detail {
// The audio module of the page's instance; null when it has none.
TRef<IBassAudioModule> FindAudioModule(const TRef<IInstanceData>& iInstance);
// Check list items: line k is bit k of the option mask.
void AddChecks(QListWidget* iList, const TRef<IStrings>& iCaptions, uint32_t iChecked);
void SetChecks(QListWidget* iList, uint32_t iChecked);
uint32_t Checks(QListWidget* iList);
}  // namespace audio_config_detail

// Registers both pages with the audio module.
void InstallAudioConfigPages();

}  // namespace tarvok::gui
