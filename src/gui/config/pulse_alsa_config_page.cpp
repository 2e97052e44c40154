// The page of the endpoint outputs' and inputs' settings.
#include "gui/config/pulse_alsa_config_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/peakmeter.h"
#include "gui/base/translated_text.h"
#include "gui/config/audio_page_tools.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/module.h"
#include "services/tarvok_instance.h"
#include "sound/device_access.h"

namespace tarvok::gui {

namespace {

// Lets the user edit the settings of playback and record endpoints on working copies, one list per
// tab. The constructor copies the settings from the device objects, and a change of tab leads to a
// change of device, which fills the controls from the selected copy. Edits flow back into that
// copy through the change handlers, which store nothing while fShowing is set. Save passes the
// copies to the devices, and SavePermanently then writes what the devices hold, so edits reach the
// configuration only in that order. A timer refreshes the level meter, and the device information
// is asked for on a worker.
constexpr int kEndpointMeterPollMs = 250;

// Also keeps a reference to the device, through which Save later returns the values. Until then
// edits touch the copy alone.
TWASAPIDeviceSettings WorkingCopyOf(const TRef<IBassWASAPIPhysicalDevice>& iDevice) {
  TWASAPIDeviceSettings settings;
  settings.Mode = iDevice->GetMode();
  settings.SampleRate = iDevice->GetSampleRate();
  settings.Channels = iDevice->GetChannels();
  settings.BufferSize = iDevice->GetBufferSize();
  settings.UpdatePeriod = iDevice->GetUpdatePeriod();
  settings.Options = iDevice->GetOptions();
  settings.Device = iDevice;
  return settings;
}

}  // namespace

TBassWASAPIConfigPageForm::TBassWASAPIConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                     const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  tcMain = new QTabBar(pnlMain);
  tcMain->setObjectName("tcMain");
  tcMain->setExpanding(false);
  // The tabs must be added in the order of TDeviceCategory, because the enum values are used as
  // tab indexes.
  tcMain->addTab(TrQ("Playback Devices"));
  tcMain->addTab(TrQ("Record Devices"));
  lytMain->addWidget(tcMain);

  auto* deviceLine = new QHBoxLayout();
  deviceLine->addWidget(new QLabel(TrQ("Device:"), pnlMain));
  cbDevice = new QComboBox(pnlMain);
  cbDevice->setObjectName("cbDevice");
  deviceLine->addWidget(cbDevice, 1);
  btnDeviceInfo = new QPushButton(TrQ("Info..."), pnlMain);
  btnDeviceInfo->setObjectName("btnDeviceInfo");
  deviceLine->addWidget(btnDeviceInfo);
  lytMain->addLayout(deviceLine);

  auto* settings = new QGroupBox(TrQ("Settings"), pnlMain);
  auto* grid = new QGridLayout(settings);
  grid->addWidget(new QLabel(TrQ("Sample rate:"), settings), 0, 0);
  edSampleRate = new QLineEdit(settings);
  edSampleRate->setObjectName("edSampleRate");
  grid->addWidget(edSampleRate, 0, 1);
  grid->addWidget(new QLabel(TrQ("Mode:"), settings), 1, 0);
  auto* modes = new QHBoxLayout();
  rbModeShared = new QRadioButton(TrQ("shared"), settings);
  rbModeShared->setObjectName("rbModeShared");
  rbModeExclusive = new QRadioButton(TrQ("exclusive"), settings);
  rbModeExclusive->setObjectName("rbModeExclusive");
  modes->addWidget(rbModeShared);
  modes->addWidget(rbModeExclusive);
  modes->addStretch(1);
  grid->addLayout(modes, 1, 1, 1, 2);
  grid->addWidget(new QLabel(TrQ("Channel count:"), settings), 2, 0);
  // The last argument receives the line edit of the spin box; the connections below listen to that
  // edit.
  udChannels = NewAudioPageUpDown(settings, 64, 2, "udChannels", "edChannels", edChannels);
  grid->addWidget(udChannels, 2, 1);
  grid->addWidget(new QLabel(TrQ("Buffer size:"), settings), 3, 0);
  udBufferSize = NewAudioPageUpDown(settings, 32767, 10, "udBufferSize", "edBufferSize", edBufferSize);
  grid->addWidget(udBufferSize, 3, 1);
  grid->addWidget(new QLabel(TrQ("ms"), settings), 3, 2);
  grid->addWidget(new QLabel(TrQ("Update period:"), settings), 4, 0);
  udUpdatePeriod = NewAudioPageUpDown(settings, 32767, 100, "udUpdatePeriod", "edUpdatePeriod", edUpdatePeriod);
  grid->addWidget(udUpdatePeriod, 4, 1);
  grid->addWidget(new QLabel(TrQ("ms (0 = default)"), settings), 4, 2);
  grid->setColumnStretch(2, 1);
  lytMain->addWidget(settings);

  auto* options = new QGroupBox(TrQ("Options"), pnlMain);
  auto* optionsLayout = new QVBoxLayout(options);
  clbOptions = new QListWidget(options);
  clbOptions->setObjectName("clbOptions");
  TGUIEnumSet<TWASAPIOptions>::ToCheckListBox(clbOptions, {});
  optionsLayout->addWidget(clbOptions);
  lytMain->addWidget(options, 1);
  pnlPeakmeter = NewDeviceMeterPanel(pnlMain, fInstance, "pnlPeakmeter", fMeterCaption, fPeakmeter);
  lytMain->addWidget(pnlPeakmeter);

  // Connected after the controls are built, so that filling them during construction calls no
  // handler.
  connect(tcMain, &QTabBar::currentChanged, this, [this] { tcMainChange(); });
  connect(cbDevice, &QComboBox::currentIndexChanged, this, [this] { cbDeviceChange(); });
  connect(btnDeviceInfo, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnDeviceInfoClick(); }, this); });
  // Both buttons share one handler, which reads the mode from rbModeExclusive. clicked comes from
  // the user and not from setChecked, so cbDeviceChange has to call the handler itself.
  connect(rbModeShared, &QRadioButton::clicked, this, [this] { rbModeSharedClick(); });
  connect(rbModeExclusive, &QRadioButton::clicked, this, [this] { rbModeSharedClick(); });
  // textChanged also fires when the page sets the text, which is why the handlers test fShowing.
  connect(edSampleRate, &QLineEdit::textChanged, this, [this] { SampleRateChange(); });
  connect(edChannels, &QLineEdit::textChanged, this,
          [this] { UpDownChange(udChannels, edChannels, &TWASAPIDeviceSettings::Channels); });
  connect(edBufferSize, &QLineEdit::textChanged, this,
          [this] { UpDownChange(udBufferSize, edBufferSize, &TWASAPIDeviceSettings::BufferSize); });
  connect(edUpdatePeriod, &QLineEdit::textChanged, this,
          [this] { UpDownChange(udUpdatePeriod, edUpdatePeriod, &TWASAPIDeviceSettings::UpdatePeriod); });
  connect(clbOptions, &QListWidget::itemChanged, this, [this] { OptionsClickCheck(); });

  // fModule may stay null. Both lists are then empty and the page shows its state for no device.
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    fModule = FindModule<IBassWASAPIModule>(instance, false);
  if (fModule) {
    // The vectors are filled only here. Selected hands out pointers into them, which adding or
    // removing entries later could invalidate.
    for (int i = 0; i < fModule->GetPhysicalPlaybackDeviceCount(); ++i)
      fSettings[dcPlayback].push_back(WorkingCopyOf(fModule->GetPhysicalPlaybackDevice(i)));
    for (int i = 0; i < fModule->GetPhysicalRecordDeviceCount(); ++i)
      fSettings[dcRecord].push_back(WorkingCopyOf(fModule->GetPhysicalRecordDevice(i)));
  }
  {
    // Keeps the tab change from running tcMainChange, which is called once by hand below, after
    // the lists are filled.
    const QSignalBlocker quiet(tcMain);
    tcMain->setCurrentIndex(dcPlayback);
  }
  tcMainChange();

  // Started last, when everything UpdateMeter uses exists. The page is its parent, so the timer
  // goes when the page does.
  fMeterTimer = new QTimer(this);
  fMeterTimer->setInterval(kEndpointMeterPollMs);
  connect(fMeterTimer, &QTimer::timeout, this, [this] { UpdateMeter(); });
  fMeterTimer->start();
}

// The flag is shared, so whoever holds a copy of the pointer can still read it after the page is
// gone.
TBassWASAPIConfigPageForm::~TBassWASAPIConfigPageForm() { *fAlive = false; }

std::string TBassWASAPIConfigPageForm::GetPath() { return std::string(Tr("Audio Settings")) + "\\" + "WASAPI"; }

// Null when the category has no devices or the combo box has no selection (index -1), so callers
// test it.
TWASAPIDeviceSettings* TBassWASAPIConfigPageForm::Selected() {
  std::vector<TWASAPIDeviceSettings>& list = fSettings[fCurrentDeviceCategory];
  return fCurrentIndex >= 0 && fCurrentIndex < int(list.size()) ? &list[size_t(fCurrentIndex)] : nullptr;
}

void TBassWASAPIConfigPageForm::tcMainChange() {
  // Any index other than dcRecord, -1 included, counts as playback, which keeps the index into
  // fSettings valid.
  fCurrentDeviceCategory = tcMain->currentIndex() == dcRecord ? dcRecord : dcPlayback;
  {
    // clear() and addItem() change the current index while the list is half filled. With the
    // signal blocked, cbDeviceChange runs just once, at the end.
    const QSignalBlocker quiet(cbDevice);
    cbDevice->clear();
    for (const TWASAPIDeviceSettings& settings : fSettings[fCurrentDeviceCategory])
      cbDevice->addItem(QString::fromStdString(settings.Device->GetDeviceName()));
    cbDevice->setCurrentIndex(cbDevice->count() > 0 ? 0 : -1);
  }
  cbDeviceChange();
}

void TBassWASAPIConfigPageForm::cbDeviceChange() {
  // Must be set before Selected is called, which looks the device up by it.
  fCurrentIndex = cbDevice->currentIndex();
  TWASAPIDeviceSettings* settings = Selected();
  // Covers the filling below. Otherwise setting one field would fire its handler and write into
  // the working copy while other controls still show the previous device.
  fShowing = true;
  for (QWidget* control : std::initializer_list<QWidget*>{btnDeviceInfo, rbModeShared, rbModeExclusive, edSampleRate,
                                                          udChannels, udBufferSize, udUpdatePeriod, clbOptions})
    control->setEnabled(settings != nullptr);
  if (settings) {
    (settings->Mode == wmExclusive ? rbModeExclusive : rbModeShared)->setChecked(true);
    udBufferSize->setValue(settings->BufferSize);
    udUpdatePeriod->setValue(settings->UpdatePeriod);
    TGUIEnumSet<TWASAPIOptions>::ToCheckListBox(clbOptions, settings->Options);
  } else {
    // No device: empty fields, neither mode.
    rbModeShared->setAutoExclusive(false);
    // Qt does not let the checked button of an auto-exclusive group be unchecked. With the shared
    // button taken out of the group, neither button is bound by it and both can be cleared.
    rbModeShared->setChecked(false);
    rbModeExclusive->setChecked(false);
    // Restored after both are cleared, so that the user's next choice is exclusive again.
    rbModeShared->setAutoExclusive(true);
    edSampleRate->clear();
    udChannels->setValue(0);
    udBufferSize->setValue(0);
    udUpdatePeriod->setValue(0);
    TGUIEnumSet<TWASAPIOptions>::ToCheckListBox(clbOptions, {});
  }
  fShowing = false;
  UpdateMeter();
  // Fills the rate and channel fields, which depend on the mode, and disables them again for
  // shared mode after the loop above enabled them. It comes after fShowing is reset because
  // ShowModeFields sets and resets the flag itself.
  if (settings) rbModeSharedClick();
}

void TBassWASAPIConfigPageForm::rbModeSharedClick() {
  TWASAPIDeviceSettings* settings = Selected();
  if (!settings) return;
  settings->Mode = rbModeExclusive->isChecked() ? wmExclusive : wmShared;
  ShowModeFields();
}

// Shows the rate and channels without changing the working copy. If 96000 was typed in exclusive
// mode and the endpoint mixes at 48000, a click on shared shows 48000 while SampleRate stays
// 96000, and a click on exclusive brings 96000 back.
void TBassWASAPIConfigPageForm::ShowModeFields() {
  TWASAPIDeviceSettings* settings = Selected();
  const bool exclusive = settings && settings->Mode == wmExclusive;
  edSampleRate->setEnabled(exclusive);
  udChannels->setEnabled(exclusive);
  if (!settings) return;
  fShowing = true;
  if (exclusive) {
    edSampleRate->setText(QString::number(settings->SampleRate));
    udChannels->setValue(settings->Channels);
  } else {
    edSampleRate->setText(QString::number(settings->Device->GetSharedSampleRate()));
    udChannels->setValue(settings->Device->GetSharedChannels());
  }
  fShowing = false;
}

void TBassWASAPIConfigPageForm::SampleRateChange() {
  TWASAPIDeviceSettings* settings = Selected();
  // In shared mode the field shows the endpoint's rate, which must not replace the working value.
  if (fShowing || !settings || settings->Mode != wmExclusive) return;
  AudioPageInteger(edSampleRate->text(), settings->SampleRate);
}

// One handler for three fields; the member pointer says which one to store. Buffer size and update
// period are taken in both modes, channels only in exclusive mode.
void TBassWASAPIConfigPageForm::UpDownChange(QSpinBox* iUpDown, QLineEdit* iEdit,
                                             int32_t TWASAPIDeviceSettings::*iField) {
  TWASAPIDeviceSettings* settings = Selected();
  if (fShowing || !settings) return;
  // The channel field shows the endpoint's mix format in shared mode, which is no working value.
  if (iField == &TWASAPIDeviceSettings::Channels && settings->Mode != wmExclusive) return;
  settings->*iField = TakeAudioPageUpDownText(iUpDown, iEdit);
}

void TBassWASAPIConfigPageForm::OptionsClickCheck() {
  TWASAPIDeviceSettings* settings = Selected();
  if (fShowing || !settings) return;
  // Reads the whole set again instead of the one changed item, so the copy always matches the
  // list.
  settings->Options = TGUIEnumSet<TWASAPIOptions>::FromCheckListBox(clbOptions);
}

void TBassWASAPIConfigPageForm::UpdateMeter() {
  TWASAPIDeviceSettings* settings = Selected();
  // Stays null without a device, without access to its levels, or when reading them fails, and
  // ShowDeviceMeter gets that null.
  TRef<ILevelInfo> levels;
  if (TRef<IAudioDeviceAccess> access = settings ? Supports<IAudioDeviceAccess>(settings->Device) : nullptr) {
    try {
      levels = access->GetLevelInfo(0);
    } catch (const std::exception&) {
      levels = nullptr;
    }
  }
  ShowDeviceMeter(fPeakmeter, fMeterCaption, levels);
}

void TBassWASAPIConfigPageForm::btnDeviceInfoClick() {
  TWASAPIDeviceSettings* settings = Selected();
  // One request at a time: a click while an answer is pending does nothing.
  if (!settings || *fInfoPending) return;
  // The worker captures this reference and nothing of the page, so the device stays alive and the
  // page may close meanwhile.
  TRef<IBassWASAPIPhysicalDevice> device = settings->Device;
  AskDeviceOnWorker(
      this, fAlive, fInfoPending,
      [device] {
        TRef<IAudioDeviceAccess> access = Supports<IAudioDeviceAccess>(device);
        if (!access) throw EBassAudio("BASS_WASAPI_Init: " + BassErrorText(beDevice));
        // Outside the try block: if acquiring throws, there is nothing to release. After it, both
        // ways out release exactly once.
        access->AcquireDevice(0);
        BASS_WASAPI_INFO info;
        bool ok = false;
        int error = 0;
        try {
          // BASS_WASAPI_SetDevice selects the device for the calling thread, so it has to run on
          // this worker, right before the query.
          ok = BASS_WASAPI_SetDevice(DWORD(device->GetDeviceIndex())) && BASS_WASAPI_GetInfo(&info);
          // Read before the device is released, since a later BASS call could replace the error
          // code.
          if (!ok) error = BASS_ErrorGetCode();
        } catch (...) {
          access->ReleaseDevice(0);
          throw;
        }
        access->ReleaseDevice(0);
        if (!ok) throw EBassAudio(Format("BASS_WASAPI_GetInfo: %s", BassErrorText(error).c_str()));
        // Turns the buffer length from bytes into milliseconds, with float samples of 4 bytes. At
        // 48000 Hz and 2 channels that is 384000 bytes per second, so 38400 bytes give 100 ms. The
        // 64-bit product below keeps large buffers from overflowing, and a rate of zero gives 0
        // instead of a division by zero.
        const DWORD bytesPerSecond = info.freq * info.chans * DWORD(sizeof(float));
        // The mode comes from the device object, so a change on the page that has not been saved
        // does not show here.
        const std::vector<std::string> lines = {
            Format(Tr("Device name: %s"), device->GetDeviceName().c_str()),
            Format(Tr("Endpoint: %s"), device->GetDeviceID().c_str()),
            Format(Tr("Mode: %s"), TEnum<TWASAPIMode>::ToKey(device->GetMode()).c_str()),
            Format(Tr("Sample rate: %d Hz"), int(info.freq)),
            Format(Tr("Channels: %d"), int(info.chans)),
            Format(Tr("Buffer length: %d ms"), bytesPerSecond ? int(uint64_t(info.buflen) * 1000 / bytesPerSecond) : 0),
        };
        std::string text;
        for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
        return text;
      },
      Format(Tr("Error reading the information of %s"), device->GetDeviceName().c_str()));
}

// Covers every endpoint of both tabs, not just the selected one. Rate and channels are handed over
// in shared mode too, so the device keeps them for a return to exclusive mode.
void TBassWASAPIConfigPageForm::Save() {
  TBaseConfigPageForm::Save();
  for (const std::vector<TWASAPIDeviceSettings>& category : fSettings)
    for (const TWASAPIDeviceSettings& settings : category) {
      settings.Device->SetMode(settings.Mode);
      settings.Device->SetSampleRate(settings.SampleRate);
      settings.Device->SetChannels(settings.Channels);
      settings.Device->SetBufferSize(settings.BufferSize);
      settings.Device->SetUpdatePeriod(settings.UpdatePeriod);
      settings.Device->SetOptions(settings.Options);
    }
}

void TBassWASAPIConfigPageForm::SavePermanently() {
  TBaseConfigPageForm::SavePermanently();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (!instance) return;
  TRef<IConfiguration> store = instance->GetConfig();
  for (const std::vector<TWASAPIDeviceSettings>& category : fSettings)
    for (const TWASAPIDeviceSettings& settings : category) {
      // All values below are read from the device and not from the working copy.
      const TRef<IBassWASAPIPhysicalDevice>& device = settings.Device;
      const std::string section = device->GetConfigSectionName();
      const TWASAPIMode mode = device->GetMode();
      store->WriteString(ccBASS, section, "Mode", TEnum<TWASAPIMode>::ToKey(mode));
      if (mode == wmExclusive) {
        store->WriteInteger(ccBASS, section, "SampleRate", device->GetSampleRate());
        store->WriteInteger(ccBASS, section, "Channels", device->GetChannels());
      } else {
        // Removes values left from an earlier exclusive mode, so the section has these two keys
        // only while the mode is exclusive.
        store->DeleteKey(ccBASS, section, "SampleRate");
        store->DeleteKey(ccBASS, section, "Channels");
      }
      store->WriteInteger(ccBASS, section, "BufferSize", device->GetBufferSize());
      store->WriteInteger(ccBASS, section, "UpdatePeriod", device->GetUpdatePeriod());
      TEnumSet<TWASAPIOptions>::ToConfig(store, ccBASS, section, "", "", device->GetOptions());
    }
}

// ---- registration ---------------------------------------------------------------------------------

namespace {
// Registers the same page under two identifiers, the adapter interface's and the control panel's,
// so it can be found through either.
void RegisterPulseAlsaConfigPage(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigPageAdapter::IID, ConfigPageAdapterOf<TBassWASAPIConfigPageForm>(), 0);
  iFactory.RegisterClass(kControlPanelPageGUID, ConfigPageAdapterOf<TBassWASAPIConfigPageForm>(), 0);
}
}  // namespace

// Passes the function on without calling it, as no factory is at hand here.
void InstallPulseAlsaConfigPage() { AddModuleRegistration("BassWASAPI", &RegisterPulseAlsaConfigPage); }

}  // namespace tarvok::gui
