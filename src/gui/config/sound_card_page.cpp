// The sound-card settings page ("Audio Settings\DirectSound"): the working copy of every output's
// and input's settings, their meters, the outputs' "Info..." and the write-out to "bass".
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "classes/configuration.h"
#include "classes/log_hooks.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "gui/config/audio_config_pages.h"
#include "gui/config/device_meter_panel.h"
#include "platform/strformat.h"
#include "services/tarvok_instance.h"
#include "sound/audio_module.h"

namespace tarvok::gui {

namespace {

// Lets the user edit the settings of sound outputs and inputs in a working copy. The constructor
// copies the settings from the devices into one record per device, and the controls show one
// output and one input at a time. ShowPlaybackDevice and ShowRecordDevice first store what the
// controls hold for the device shown so far, then load the new one; fShowing keeps that loading
// from counting as an edit. Save pushes the records into the devices, while SavePermanently writes
// them to the configuration. Device information is fetched on a worker thread and shown on the GUI
// thread.
QSpinBox* NewBufferSpin(QWidget* iOwner, const char* iName) {
  auto* spin = new QSpinBox(iOwner);
  spin->setObjectName(iName);
  // setValue clamps to this range, so a size of 40000 would show as 32767, and the next
  // PlaybackEdited would take that into the record.
  spin->setRange(0, 32767);
  spin->setSingleStep(10);
  spin->setSuffix(" ms");
  return spin;
}

QLineEdit* NewRateEdit(QWidget* iOwner, const char* iName) {
  auto* edit = new QLineEdit(iOwner);
  edit->setObjectName(iName);
  return edit;
}

// The typed sample rate when the text is a number; else iPrevious.
int32_t TypedRate(const QString& iText, int32_t iPrevious) {
  bool ok = false;
  // " 44100 " gives 44100; "44k", an empty text and a number too large for int leave ok false and
  // keep the previous rate.
  const int value = iText.trimmed().toInt(&ok);
  return ok ? value : iPrevious;
}

// The lines of the "Info..." box.
std::string OutputInfoText(const BASS_INFO& iInfo) {
  // The masked flags arrive as a bool, so a set bit reads as "yes" whatever its position.
  auto yesNo = [](bool iValue) { return Tr(iValue ? "yes" : "no"); };
  return Format(Tr("Emulated: %s"), yesNo(iInfo.flags & DSCAPS_EMULDRIVER)) + "\n" +
         Format(Tr("Speakers: %d"), int(iInfo.speakers)) + "\n" +
         Format(Tr("Minimum sample rate: %d"), int(iInfo.minrate)) + "\n" +
         Format(Tr("Maximum sample rate: %d"), int(iInfo.maxrate)) + "\n" +
         Format(Tr("Continuous sample rate: %s"), yesNo(iInfo.flags & DSCAPS_CONTINUOUSRATE)) + "\n" +
         Format(Tr("Minimum recommended buffer size: %d ms"), int(iInfo.minbuf)) + "\n" +
         Format(Tr("Latency: %d ms"), int(iInfo.latency));
}

}  // namespace

TBassNativeConfigPageForm::TBassNativeConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                     const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance), fModule(audio_config_detail::FindAudioModule(iInstance)) {
  pcMain = new QTabWidget(pnlMain);
  pcMain->setObjectName("pcMain");
  lytMain->addWidget(pcMain);
  // Both tabs have to be built before the loops below, which add the device names to their combo
  // boxes.
  BuildPlaybackTab();
  BuildRecordTab();

  fShowing = true;
  // Slot 0 stays an empty placeholder because the module numbers its outputs from 1. Combo index 0
  // thus belongs to entry 1, and loops over this vector start at 1.
  fPlaybackDeviceInfo.resize(1);
  const int outputs = fModule ? fModule->GetPlaybackDeviceCount() : 0;
  for (int i = 1; i <= outputs; ++i) {
    TPlaybackDeviceInfo entry;
    entry.Device = fModule->GetPlaybackDevice(i);
    entry.Mode = entry.Device->GetMode();
    entry.Options = entry.Device->GetOptions();
    entry.Samplerate = entry.Device->GetSampleRate();
    entry.BufferSize = entry.Device->GetBufferSize();
    entry.MixerBufferSize = entry.Device->GetMixerBufferSize();
    cbPlaybackDevice->addItem(QString::fromStdString(entry.Device->GetDeviceName()));
    fPlaybackDeviceInfo.push_back(std::move(entry));
  }
  const int inputs = fModule ? fModule->GetRecordDeviceCount() : 0;
  // Inputs are numbered from 0, so combo index, vector index and module index agree without a
  // shift.
  for (int j = 0; j < inputs; ++j) {
    TRecordDeviceInfo entry;
    entry.Device = fModule->GetRecordDevice(j);
    entry.Samplerate = entry.Device->GetSampleRate();
    entry.Options = entry.Device->GetOptions();
    cbRecordDevice->addItem(QString::fromStdString(entry.Device->GetDeviceName()));
    fRecordDeviceInfo.push_back(std::move(entry));
  }
  // Without devices the index is -1. For outputs that becomes entry 0, which PlaybackEntry
  // refuses, so the controls are shown disabled.
  cbPlaybackDevice->setCurrentIndex(cbPlaybackDevice->count() > 0 ? 0 : -1);
  cbRecordDevice->setCurrentIndex(cbRecordDevice->count() > 0 ? 0 : -1);
  fShowing = false;
  // Called directly because the signals are not connected yet, and after fShowing is cleared
  // because both methods return at once while it is set.
  ShowPlaybackDevice();
  ShowRecordDevice();

  connect(cbPlaybackDevice, &QComboBox::currentIndexChanged, this, [this] { ShowPlaybackDevice(); });
  connect(cbRecordDevice, &QComboBox::currentIndexChanged, this, [this] { ShowRecordDevice(); });
  // Ending the typing runs the full show: the rate is stored, then the text is written anew from
  // the record. Text that is no number is thereby replaced by the previous rate.
  connect(edPlaybackDeviceSampleRate, &QLineEdit::editingFinished, this, [this] { ShowPlaybackDevice(); });
  connect(udPlaybackDeviceBufferSize, &QSpinBox::valueChanged, this, [this] { PlaybackEdited(); });
  connect(udPlaybackDeviceMixerBufferSize, &QSpinBox::valueChanged, this, [this] { PlaybackEdited(); });
  connect(cbMode, &QComboBox::currentIndexChanged, this, [this] { PlaybackEdited(); });
  connect(clbPlaybackDeviceOptions, &QListWidget::itemChanged, this, [this] { PlaybackEdited(); });
  connect(btnPlaybackDeviceInfo, &QPushButton::clicked, this, [this] { PlaybackDeviceInfoClick(); });
  connect(edRecordDeviceSampleRate, &QLineEdit::editingFinished, this, [this] { ShowRecordDevice(); });
  connect(clbRecordDeviceOptions, &QListWidget::itemChanged, this, [this] { RecordEdited(); });
}

TBassNativeConfigPageForm::~TBassNativeConfigPageForm() {
  // Destroying a joinable std::thread would terminate the program. The join can wait as long as a
  // device query still takes.
  if (fInfoWorker.joinable()) fInfoWorker.join();
}

std::string TBassNativeConfigPageForm::GetPath() { return std::string(Tr("Audio Settings")) + "\\" + "DirectSound"; }

void TBassNativeConfigPageForm::BuildPlaybackTab() {
  auto* tab = new QWidget(pcMain);
  auto* layout = new QVBoxLayout(tab);
  pcMain->addTab(tab, TrQ("Playback Devices"));
  auto* top = new QHBoxLayout;
  layout->addLayout(top);
  cbPlaybackDevice = new QComboBox(tab);
  cbPlaybackDevice->setObjectName("cbPlaybackDevice");
  top->addWidget(cbPlaybackDevice, 1);
  btnPlaybackDeviceInfo = new QPushButton(TrQ("Info..."), tab);
  btnPlaybackDeviceInfo->setObjectName("btnPlaybackDeviceInfo");
  top->addWidget(btnPlaybackDeviceInfo);

  auto* settings = new QGroupBox(TrQ("Settings"), tab);
  auto* form = new QFormLayout(settings);
  layout->addWidget(settings);
  edPlaybackDeviceSampleRate = NewRateEdit(settings, "edPlaybackDeviceSampleRate");
  form->addRow(TrQ("Sample rate:"), edPlaybackDeviceSampleRate);
  udPlaybackDeviceBufferSize = NewBufferSpin(settings, "udPlaybackDeviceBufferSize");
  form->addRow(TrQ("Hardware buffer size:"), udPlaybackDeviceBufferSize);
  udPlaybackDeviceMixerBufferSize = NewBufferSpin(settings, "udPlaybackDeviceMixerBufferSize");
  form->addRow(TrQ("Mixer buffer size:"), udPlaybackDeviceMixerBufferSize);
  cbMode = new QComboBox(settings);
  cbMode->setObjectName("cbMode");
  // The items follow the enumeration's order from 0, so the combo index and the mode convert into
  // each other by a cast.
  for (int m = 0; m < TEnum<TBassNativePlaybackDeviceMode>::kCount; ++m)
    cbMode->addItem(QString::fromStdString(TEnum<TBassNativePlaybackDeviceMode>::ToCaption(TBassNativePlaybackDeviceMode(m))));
  form->addRow(TrQ("Mode:"), cbMode);

  auto* options = new QGroupBox(TrQ("Options"), tab);
  auto* optionsLayout = new QVBoxLayout(options);
  layout->addWidget(options, 1);
  clbPlaybackDeviceOptions = new QListWidget(options);
  clbPlaybackDeviceOptions->setObjectName("clbPlaybackDeviceOptions");
  optionsLayout->addWidget(clbPlaybackDeviceOptions);
  TRef<IStrings> captions = NewStrings();
  // The captions come from the same option set that SavePermanently uses to turn the mask into
  // configuration values.
  TEnumSet<TBassNativePlaybackDeviceOptionSet>::CaptionsToStrings(captions);
  audio_config_detail::AddChecks(clbPlaybackDeviceOptions, captions, 0);

  // The panel has no device yet; ShowPlaybackDevice hands it the selected one, or null when there
  // is none.
  fPlaybackMeter = new TDeviceMeterPanel(
      tab, fInstance, TrQ("Peakmeter is only available when the device is active in software mixing mode."));
  fPlaybackMeter->setObjectName("pnlPlaybackPeakmeter");
  layout->addWidget(fPlaybackMeter);
}

void TBassNativeConfigPageForm::BuildRecordTab() {
  auto* tab = new QWidget(pcMain);
  auto* layout = new QVBoxLayout(tab);
  pcMain->addTab(tab, TrQ("Record Devices"));
  auto* top = new QHBoxLayout;
  layout->addLayout(top);
  cbRecordDevice = new QComboBox(tab);
  cbRecordDevice->setObjectName("cbRecordDevice");
  top->addWidget(cbRecordDevice, 1);
  btnRecordDeviceInfo = new QPushButton(TrQ("Info..."), tab);
  btnRecordDeviceInfo->setObjectName("btnRecordDeviceInfo");
  btnRecordDeviceInfo->hide();
  top->addWidget(btnRecordDeviceInfo);

  auto* settings = new QGroupBox(TrQ("Settings"), tab);
  auto* form = new QFormLayout(settings);
  layout->addWidget(settings);
  edRecordDeviceSampleRate = NewRateEdit(settings, "edRecordDeviceSampleRate");
  form->addRow(TrQ("Sample rate:"), edRecordDeviceSampleRate);

  auto* options = new QGroupBox(TrQ("Options"), tab);
  auto* optionsLayout = new QVBoxLayout(options);
  layout->addWidget(options, 1);
  clbRecordDeviceOptions = new QListWidget(options);
  clbRecordDeviceOptions->setObjectName("clbRecordDeviceOptions");
  optionsLayout->addWidget(clbRecordDeviceOptions);
  TRef<IStrings> captions = NewStrings();
  TEnumSet<TBassNativeRecordDeviceOptions>::CaptionsToStrings(captions);
  audio_config_detail::AddChecks(clbRecordDeviceOptions, captions, 0);

  // As with the outputs, the device follows later, from ShowRecordDevice.
  fRecordMeter = new TDeviceMeterPanel(tab, fInstance, TrQ("Peakmeter is only available when the device is active."));
  fRecordMeter->setObjectName("pnlRecordPeakmeter");
  layout->addWidget(fRecordMeter);
}

TBassNativeConfigPageForm::TPlaybackDeviceInfo* TBassNativeConfigPageForm::PlaybackEntry(int iIndex) {
  // With two outputs the vector holds three slots and the indexes 1 and 2 are accepted. The
  // pointer stays valid after construction, since the vector is filled in the constructor alone.
  return iIndex >= 1 && iIndex < int(fPlaybackDeviceInfo.size()) ? &fPlaybackDeviceInfo[size_t(iIndex)] : nullptr;
}

TBassNativeConfigPageForm::TRecordDeviceInfo* TBassNativeConfigPageForm::RecordEntry(int iIndex) {
  return iIndex >= 0 && iIndex < int(fRecordDeviceInfo.size()) ? &fRecordDeviceInfo[size_t(iIndex)] : nullptr;
}

TBassNativeConfigPageForm::TPlaybackDeviceInfo* TBassNativeConfigPageForm::SelectedPlayback() {
  // Follows the combo box, which during a change already names the new device, while
  // PlaybackEdited goes by fShownPlayback, the device the controls still describe.
  return PlaybackEntry(cbPlaybackDevice->currentIndex() + 1);
}

void TBassNativeConfigPageForm::ShowPlaybackDevice() {
  if (fShowing) return;
  PlaybackEdited();  // a sample rate still being typed belongs to the device shown so far
  // Setting the controls fires their change signals. Without the flag the first of them would
  // store the new device's rate together with the old device's mode and options into the new
  // record.
  fShowing = true;
  // Must come after PlaybackEdited. When the combo goes from 0 to 1, the controls are first stored
  // in entry 1, and then entry 2 becomes the shown one.
  fShownPlayback = cbPlaybackDevice->currentIndex() + 1;
  const TPlaybackDeviceInfo* selected = PlaybackEntry(fShownPlayback);
  for (QWidget* control : std::initializer_list<QWidget*>{btnPlaybackDeviceInfo, edPlaybackDeviceSampleRate,
                                                          udPlaybackDeviceBufferSize, udPlaybackDeviceMixerBufferSize,
                                                          cbMode, clbPlaybackDeviceOptions})
    control->setEnabled(selected != nullptr);
  edPlaybackDeviceSampleRate->setText(selected ? QString::number(selected->Samplerate) : QString());
  udPlaybackDeviceBufferSize->setValue(selected ? selected->BufferSize : 0);
  udPlaybackDeviceMixerBufferSize->setValue(selected ? selected->MixerBufferSize : 0);
  // -1 leaves the mode box without a choice.
  cbMode->setCurrentIndex(selected ? int(selected->Mode) : -1);
  audio_config_detail::SetChecks(clbPlaybackDeviceOptions, selected ? selected->Options : 0);
  fPlaybackMeter->SetDevice(selected ? Supports<IAudioDeviceAccess>(selected->Device) : nullptr);
  fShowing = false;
}

void TBassNativeConfigPageForm::ShowRecordDevice() {
  if (fShowing) return;
  // Stores the controls into the input shown so far, before fShownRecord moves on to the new one.
  RecordEdited();
  fShowing = true;
  fShownRecord = cbRecordDevice->currentIndex();
  const TRecordDeviceInfo* selected = RecordEntry(fShownRecord);
  for (QWidget* control : std::initializer_list<QWidget*>{edRecordDeviceSampleRate, clbRecordDeviceOptions})
    control->setEnabled(selected != nullptr);
  edRecordDeviceSampleRate->setText(selected ? QString::number(selected->Samplerate) : QString());
  // The record keeps a typed option set here, while outputs keep a plain mask, hence the
  // conversion on this side.
  audio_config_detail::SetChecks(clbRecordDeviceOptions, selected ? selected->Options.ToMask() : 0);
  fRecordMeter->SetDevice(selected ? Supports<IAudioDeviceAccess>(selected->Device) : nullptr);
  fShowing = false;
}

// The controls show the working copy of the shown device; an edit changes only that copy. The
// sample rate is taken when its typing ends (or the page is saved): a text that is not a number
// keeps the previous rate.
void TBassNativeConfigPageForm::PlaybackEdited() {
  TPlaybackDeviceInfo* shown = PlaybackEntry(fShownPlayback);
  // Returns while the controls are being loaded, when they hold a mix of two devices, and when no
  // device is shown.
  if (fShowing || !shown) return;
  shown->Samplerate = TypedRate(edPlaybackDeviceSampleRate->text(), shown->Samplerate);
  shown->BufferSize = udPlaybackDeviceBufferSize->value();
  shown->MixerBufferSize = udPlaybackDeviceMixerBufferSize->value();
  // An index of -1 stands for no mode, and a cast would make an invalid one of it; the record
  // keeps its mode instead.
  if (cbMode->currentIndex() >= 0) shown->Mode = TBassNativePlaybackDeviceMode(cbMode->currentIndex());
  shown->Options = audio_config_detail::Checks(clbPlaybackDeviceOptions);
}

void TBassNativeConfigPageForm::RecordEdited() {
  TRecordDeviceInfo* shown = RecordEntry(fShownRecord);
  if (fShowing || !shown) return;
  shown->Samplerate = TypedRate(edRecordDeviceSampleRate->text(), shown->Samplerate);
  // Turns the ticked boxes back into the set, the reverse of the ToMask call in ShowRecordDevice.
  shown->Options = TBassNativeRecordDeviceOptions::FromMask(audio_config_detail::Checks(clbRecordDeviceOptions));
}

// Applies the working copies to the devices and leaves the configuration alone.
void TBassNativeConfigPageForm::Save() {
  // A rate still being typed has not sent editingFinished, so both pages of controls are taken in
  // before the records are used.
  PlaybackEdited();
  RecordEdited();
  for (size_t i = 1; i < fPlaybackDeviceInfo.size(); ++i) {
    const TPlaybackDeviceInfo& entry = fPlaybackDeviceInfo[i];
    // The setters run together inside one InUpdate call per device, so the five values form one
    // group.
    InUpdate(*entry.Device, [&] {
      entry.Device->SetMode(entry.Mode);
      entry.Device->SetSampleRate(entry.Samplerate);
      entry.Device->SetBufferSize(entry.BufferSize);
      entry.Device->SetMixerBufferSize(entry.MixerBufferSize);
      entry.Device->SetOptions(entry.Options);
    });
  }
  for (const TRecordDeviceInfo& entry : fRecordDeviceInfo) {
    InUpdate(*entry.Device, [&] {
      entry.Device->SetSampleRate(entry.Samplerate);
      entry.Device->SetOptions(entry.Options);
    });
  }
}

// Writes from the working copies, so edits are stored whether or not Save has put them into the
// devices. Device number and channel count are still asked from the device.
void TBassNativeConfigPageForm::SavePermanently() {
  PlaybackEdited();
  RecordEdited();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (!instance) return;
  TRef<IConfiguration> config = instance->GetConfig();
  // The captures are references, which holds because the lambda runs before this method returns.
  auto write = [&] {
    // Each section goes to the store in one call, which keeps the section's other keys.
    for (size_t i = 1; i < fPlaybackDeviceInfo.size(); ++i) {
      const TPlaybackDeviceInfo& entry = fPlaybackDeviceInfo[i];
      TRef<IConfigValues> values = NewConfigValues();
      values->WriteString("Mode", TEnum<TBassNativePlaybackDeviceMode>::ToKey(entry.Mode));
      values->WriteInteger("Samplerate", entry.Samplerate);
      values->WriteInteger("BufferSize", entry.BufferSize);
      values->WriteInteger("MixerBufferSize", entry.MixerBufferSize);
      // The entry keeps its options as a mask; FromMask gives the set that the enumeration helper
      // can write.
      TEnumSet<TBassNativePlaybackDeviceOptionSet>::ToConfigValues(
          values, TBassNativePlaybackDeviceOptionSet::FromMask(entry.Options), "", "");
      config->AppendSectionValues(ccBASS, Format("Device %d", entry.Device->GetDeviceIndex()), values);
    }
    for (size_t j = 0; j < fRecordDeviceInfo.size(); ++j) {
      const TRecordDeviceInfo& entry = fRecordDeviceInfo[j];
      TRef<IConfigValues> values = NewConfigValues();
      values->WriteInteger("Samplerate", entry.Samplerate);
      // The page has no control for the channels, so the device's current count is written.
      values->WriteInteger("Channels", entry.Device->GetChannels());
      TEnumSet<TBassNativeRecordDeviceOptions>::ToConfigValues(values, entry.Options, "", "");
      // Inputs are named by their position in the list, the second one being "Record Device 1";
      // outputs are named by GetDeviceIndex instead.
      config->AppendSectionValues(ccBASS, Format("Record Device %d", int(j)), values);
    }
  };
  // A module without IUpdateObject still gets its settings written, just without the surrounding
  // update.
  if (TRef<IUpdateObject> module = Supports<IUpdateObject>(fModule))
    InUpdate(*module, write);
  else
    write();
}

void TBassNativeConfigPageForm::PlaybackDeviceInfoClick() {
  PlaybackEdited();
  const TPlaybackDeviceInfo* selected = SelectedPlayback();
  // One query runs at a time; further clicks are ignored until the GUI thread has received the
  // answer.
  if (!selected || fInfoPending) return;
  // An earlier worker that has finished is still joinable, and assigning a new thread over it
  // would terminate the program. Its answer has already been queued, so this wait is short.
  if (fInfoWorker.joinable()) fInfoWorker.join();
  fInfoPending = true;
  TRef<IBassNativePhysicalPlaybackDevice> device = selected->Device;
  // Becomes null when the page is destroyed. The worker merely carries it along; it is tested on
  // the GUI thread, where the page lives.
  QPointer<TBassNativeConfigPageForm> self(this);
  // Opening an output can take a while (a busy sound server): the page stays responsive meanwhile.
  fInfoWorker = std::thread([device, self] {
    std::string text;
    try {
      const int number = device->GetDeviceIndex();
      // Held across the BASS calls below. If one of the checks throws, leaving the block releases
      // it.
      TRef<IInterface> locker = device->CreateLocker(BASS_DEVICE_LATENCY);
      // An output that was open already (playing) is asked once more, which marks it for measuring.
      BASS_Init(number, DWORD(device->GetSampleRate()), BASS_DEVICE_LATENCY);
      BASS_INFO info;
      // BASS keeps the current device per thread, so the choice and the BASS_GetInfo call have to
      // be made together on this worker.
      BassCheck(Format("BASS_SetDevice(%d)", number), BASS_SetDevice(DWORD(number)));
      BassCheck("BASS_GetInfo", BASS_GetInfo(&info));
      locker = nullptr;
      // Set on success alone; after a failure the text stays empty, which tells the GUI side to
      // show no box.
      text = OutputInfoText(info);
    } catch (const std::exception& e) {
      // An exception leaving the thread function would terminate the program, so a failure ends
      // here as a log entry.
      SystemLog(lcError, Format(Tr("Audio device %d cannot be opened: %s"), device->GetDeviceIndex(), e.what()));
    }
    // Our own queue, not Qt's: the answer and the page's guard pass through a lock the thread
    // checker sees.
    RunOnGuiThread([self, text] {
      if (!self) return;
      // Cleared after a failure as well, so the button works again, and before ShowInfo, so the
      // query no longer counts as pending while the box is open.
      self->fInfoPending = false;
      if (!text.empty()) self->ShowInfo(text);
    });
  });
}

// Called from the queued answer and thus on the GUI thread, as a widget parented to the page
// requires.
void TBassNativeConfigPageForm::ShowInfo(const std::string& iText) {
  MessageDialogEx(iText, TMsgDlgType::Information, Tr("Information"), 0, 0, {Tr("OK")}, this);
}

}  // namespace tarvok::gui
