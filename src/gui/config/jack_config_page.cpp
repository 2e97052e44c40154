// The page of the JACK devices' settings and channel groups.
#include "gui/config/jack_config_page.h"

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
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

#include "audio/library_versions.h"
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

// Four meter refreshes a second.
constexpr int kMeterPollMs = 250;

// The pairs a group text ticks, when the text is a list of whole pairs 2i+1,2i+2 with i below
// iPairCount ("-" ticks none); nothing when it is another grouping or does not parse. The empty
// text is the caller's (every pair).
std::optional<std::vector<bool>> TickedPairsOf(const std::string& iText, int iPairCount) {
  // ParseChannelGroups delivers channels counted from 0 while the text counts from 1: "3,4"
  // arrives as {2, 3} and ticks pair 1. A text that does not parse is no error here; ShowSide then
  // shows it unchanged in the manual view.
  std::vector<std::vector<int>> groups;
  try {
    groups = ParseChannelGroups(iText);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<bool> ticked(size_t(iPairCount), false);
  for (const std::vector<int>& group : groups) {
    // One group that is not a whole pair rejects the entire text, since ticks could not express
    // it. "2,3" fails because it starts on an odd index, "1,2,3" because of its size, and "5,6"
    // when there are only two pairs. The size is tested first so that both elements exist when
    // they are read.
    if (group.size() != 2 || group[0] % 2 != 0 || group[1] != group[0] + 1 || group[0] / 2 >= iPairCount)
      return std::nullopt;
    ticked[size_t(group[0] / 2)] = true;
  }
  return ticked;
}

// The group text of ticked pairs: "" for all of them (the default grouping), "-" for none.
std::string GroupTextOfPairs(const std::vector<bool>& iTicked) {
  // The counterpart of TickedPairsOf. Three pairs with the first and last ticked give "1,2;5,6";
  // all three ticked give the empty text instead of a full list.
  std::string text;
  bool all = true;
  for (size_t i = 0; i < iTicked.size(); ++i) {
    if (!iTicked[i]) {
      all = false;
      continue;
    }
    text += (text.empty() ? "" : ";") + Format("%d,%d", int(2 * i + 1), int(2 * i + 2));
  }
  // Tested before the "-" case, so a device without any pairs yields the default grouping and not
  // "none".
  if (all) return "";
  return text.empty() ? "-" : text;
}

// Yields an empty text when the library list has no entry named exactly "JACK"; the version label
// then ends after the word "Version".
std::string JackVersion() {
  for (const TLibraryVersion& library : AudioLibraryVersions())
    if (library.Name == "JACK") return library.Version;
  return "";
}

}  // namespace

// Builds the controls first, then copies the settings of each device into fConfig and shows the
// first one. The edits change these copies, and the devices receive them in Save. The handlers are
// connected before the devices are read, so fConfig and the combo box have to stay in step while
// they fill.
TBassASIOConfigPageForm::TBassASIOConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  // ---- the device line
  auto* deviceLine = new QHBoxLayout();
  deviceLine->addWidget(new QLabel(TrQ("Device:"), pnlMain));
  cbDevice = new QComboBox(pnlMain);
  cbDevice->setObjectName("cbDevice");
  deviceLine->addWidget(cbDevice, 1);
  btnDeviceInfo = new QPushButton(TrQ("Info..."), pnlMain);
  btnDeviceInfo->setObjectName("btnDeviceInfo");
  deviceLine->addWidget(btnDeviceInfo);
  // The server has no settings dialog of its own to open.
  btnControlPanel = new QPushButton(TrQ("Config..."), pnlMain);
  btnControlPanel->setObjectName("btnControlPanel");
  btnControlPanel->setVisible(false);
  deviceLine->addWidget(btnControlPanel);
  lytMain->addLayout(deviceLine);
  lblVersion = new QLabel(QString::fromStdString(Format("JACK Version %s", JackVersion().c_str())), pnlMain);
  lblVersion->setObjectName("lblVersion");
  lytMain->addWidget(lblVersion);

  // ---- the option tabs
  tcDeviceOptions = new QTabWidget(pnlMain);
  tcDeviceOptions->setObjectName("tcDeviceOptions");
  auto* general = new QWidget(tcDeviceOptions);
  auto* generalLayout = new QVBoxLayout(general);
  auto* settings = new QGroupBox(TrQ("Settings"), general);
  auto* grid = new QGridLayout(settings);
  grid->addWidget(new QLabel(TrQ("Sample rate:"), settings), 0, 0);
  edDeviceSampleRate = new QLineEdit(settings);
  edDeviceSampleRate->setObjectName("edDeviceSampleRate");
  grid->addWidget(edDeviceSampleRate, 0, 1);
  grid->addWidget(new QLabel(TrQ("Buffer size:"), settings), 1, 0);
  udDeviceBufferSize =
      NewAudioPageUpDown(settings, 32767, 32, "udDeviceBufferSize", "edDeviceBufferSize", edDeviceBufferSize);
  grid->addWidget(udDeviceBufferSize, 1, 1);
  grid->addWidget(new QLabel(TrQ("samples (0=default)"), settings), 1, 2);
  grid->setColumnStretch(2, 1);
  generalLayout->addWidget(settings);
  auto* options = new QGroupBox(TrQ("Options"), general);
  auto* optionsLayout = new QVBoxLayout(options);
  clbDeviceOptions = new QListWidget(options);
  clbDeviceOptions->setObjectName("clbDeviceOptions");
  // Fills the list before itemChanged is connected below; a change reported through that signal
  // can lead OptionsClickCheck to save.
  TGUIEnumSet<TBassASIODeviceOptions>::ToCheckListBox(clbDeviceOptions, {});
  optionsLayout->addWidget(clbDeviceOptions);
  generalLayout->addWidget(options, 1);
  tcDeviceOptions->addTab(general, TrQ("General"));
  // Both sides must be built before the first cbDeviceChange, which uses the lists and edits that
  // BuildSide stores in fSides.
  tcDeviceOptions->addTab(BuildSide(false), TrQ("Outputs"));
  tcDeviceOptions->addTab(BuildSide(true), TrQ("Inputs"));
  lytMain->addWidget(tcDeviceOptions, 1);

  connect(cbDevice, &QComboBox::currentIndexChanged, this, [this] { cbDeviceChange(); });
  connect(btnDeviceInfo, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnDeviceInfoClick(); }, this); });
  connect(edDeviceSampleRate, &QLineEdit::textChanged, this, [this] { SampleRateChange(); });
  connect(edDeviceBufferSize, &QLineEdit::textChanged, this, [this] { BufferSizeChange(); });
  connect(clbDeviceOptions, &QListWidget::itemChanged, this, [this] { OptionsClickCheck(); });

  // ---- the devices' working copies
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    fModule = FindModule<IBassASIOModule>(instance, false);
  // Without the module the page still opens, with an empty device list and its device controls
  // disabled.
  const int count = fModule ? fModule->GetDeviceCount() : 0;
  for (int n = 0; n < count; ++n) {
    TRef<IBassASIOPhysicalDevice> device = fModule->GetDevice(n);
    TASIOConfig config;
    config.Samplerate = device->GetSampleRate();
    config.BufferSize = device->GetBufferSize();
    config.Options = device->GetOptions();
    config.OutputChannelNames = device->GetOutputChannelNames();
    config.InputChannelNames = device->GetInputChannelNames();
    config.OutputChannelGroups = device->GetOutputChannelGroups();
    config.InputChannelGroups = device->GetInputChannelGroups();
    config.Device = device;
    // Must come before addItem: the first item added becomes the current one and can run
    // cbDeviceChange at once, which looks up this entry through Selected.
    fConfig.push_back(std::move(config));
    cbDevice->addItem(QString::fromStdString(device->GetDeviceName()));
  }
  // The selection is set with the handler muted, then shown by the explicit call. That call is
  // needed because selecting the index that is already current raises no signal, and with no
  // devices it is what disables the controls.
  fShowing = true;
  cbDevice->setCurrentIndex(fConfig.empty() ? -1 : 0);
  fShowing = false;
  cbDeviceChange();

  // The timer is a child of the page and goes away with it, so its ticks cannot reach a destroyed
  // page.
  fMeterTimer = new QTimer(this);
  fMeterTimer->setInterval(kMeterPollMs);
  connect(fMeterTimer, &QTimer::timeout, this, [this] { UpdateMeters(); });
  fMeterTimer->start();
}

// The same flag is handed to AskDeviceOnWorker, so an information request that is still running
// can tell that the page is gone.
TBassASIOConfigPageForm::~TBassASIOConfigPageForm() { *fAlive = false; }

// Builds one tab for either direction; iInput picks entry 0 (outputs) or 1 (inputs) of fSides and
// the prefix of the object names, such as "clbOutputChannels" or "edInputChannelGroups". The two
// radio buttons share the page as parent, which makes them exclude each other without affecting
// the other tab.
QWidget* TBassASIOConfigPageForm::BuildSide(bool iInput) {
  TSide& side = fSides[iInput];
  const char* prefix = iInput ? "Input" : "Output";
  auto* page = new QWidget(tcDeviceOptions);
  auto* layout = new QVBoxLayout(page);
  side.Stereo = new QRadioButton(iInput ? TrQ("Make the following stereo pairs available for recording:")
                                        : TrQ("Make the following stereo pairs available for playback:"),
                                 page);
  side.Stereo->setObjectName(QString("rb%1ChannelsStereo").arg(prefix));
  side.Stereo->setChecked(true);
  layout->addWidget(side.Stereo);
  side.Channels = new QListWidget(page);
  side.Channels->setObjectName(QString("clb%1Channels").arg(prefix));
  layout->addWidget(side.Channels, 1);
  side.Manual = new QRadioButton(iInput ? TrQ("Manual configuration of input channel groups:")
                                        : TrQ("Manual configuration of output channel groups:"),
                                 page);
  side.Manual->setObjectName(QString("rb%1ChannelsManual").arg(prefix));
  layout->addWidget(side.Manual);
  side.Groups = new QLineEdit(page);
  side.Groups->setObjectName(QString("ed%1ChannelGroups").arg(prefix));
  layout->addWidget(side.Groups);
  const std::string panelName = Format("pnl%sPeakmeter", prefix);
  side.Panel = NewDeviceMeterPanel(page, fInstance, panelName.c_str(), side.Caption, side.Meter);
  layout->addWidget(side.Panel);

  // itemChanged also fires while ShowSide fills the list, so ChannelsClickCheck depends on
  // fShowing to ignore that. The radio button uses clicked, which setChecked does not emit, so
  // only the user's choice of the stereo view rewrites the group text.
  connect(side.Channels, &QListWidget::itemChanged, this, [this, iInput] { ChannelsClickCheck(iInput); });
  connect(side.Stereo, &QRadioButton::clicked, this, [this, iInput] { ChannelsClickCheck(iInput); });
  connect(side.Groups, &QLineEdit::textChanged, this, [this, iInput] { ChannelGroupsChange(iInput); });
  // Switching to the manual view starts the edit from the text in force.
  connect(side.Manual, &QRadioButton::clicked, this, [this, iInput] {
    TASIOConfig* config = Selected();
    if (fShowing || !config || !fSides[iInput].Groups->text().isEmpty()) return;
    fSides[iInput].Groups->setText(
        QString::fromStdString(iInput ? config->InputChannelGroups : config->OutputChannelGroups));
  });
  return page;
}

// Only the first part of the path is translated; "ASIO" stays the same in every language.
std::string TBassASIOConfigPageForm::GetPath() { return std::string(Tr("Audio Settings")) + "\\" + "ASIO"; }

// Row n of the combo box belongs to fConfig[n], because both are filled in one loop. Returns null
// when nothing is selected. The pointer leads into the vector and would dangle if the vector grew,
// so each handler asks again instead of keeping it.
TASIOConfig* TBassASIOConfigPageForm::Selected() {
  const int index = cbDevice->currentIndex();
  return index >= 0 && index < int(fConfig.size()) ? &fConfig[size_t(index)] : nullptr;
}

void TBassASIOConfigPageForm::cbDeviceChange() {
  if (fShowing) return;
  TASIOConfig* config = Selected();
  // Filling the controls raises the same signals as user edits. Without this flag the handlers
  // would write half-filled controls back into the working copy, and OptionsClickCheck would even
  // save to the devices.
  fShowing = true;
  for (QWidget* control : std::initializer_list<QWidget*>{btnDeviceInfo, btnControlPanel, edDeviceSampleRate,
                                                          udDeviceBufferSize, clbDeviceOptions})
    control->setEnabled(config != nullptr);
  if (config) {
    edDeviceSampleRate->setText(QString::number(config->Samplerate));
    udDeviceBufferSize->setValue(config->BufferSize);
    TGUIEnumSet<TBassASIODeviceOptions>::ToCheckListBox(clbDeviceOptions, config->Options);
    ShowSide(false, *config);
    ShowSide(true, *config);
  } else {
    edDeviceSampleRate->clear();
    udDeviceBufferSize->setValue(0);
    for (TSide& side : fSides) {
      side.Channels->clear();
      side.Groups->clear();
    }
  }
  fShowing = false;
  // Shows the levels of the new device right away instead of at the next timer tick.
  UpdateMeters();
}

// Chooses the view from the group text: ticks when the text consists of whole pairs, the manual
// edit otherwise. With four channels "3,4" ticks the second pair, while "1,2,3,4" is one group of
// four and goes to the manual view. The caller must have set fShowing, because the changes made
// here would otherwise be stored as edits.
void TBassASIOConfigPageForm::ShowSide(bool iInput, const TASIOConfig& iConfig) {
  TSide& side = fSides[iInput];
  const TRef<IStrings>& names = iInput ? iConfig.InputChannelNames : iConfig.OutputChannelNames;
  const std::string& text = iInput ? iConfig.InputChannelGroups : iConfig.OutputChannelGroups;
  // Integer division drops an unpaired last channel: five names give two rows, and the fifth
  // channel can only be named in the manual text. A missing name list counts as no channels.
  const int pairs = names ? names->GetCount() / 2 : 0;
  side.Channels->clear();
  for (int i = 0; i < pairs; ++i) {
    auto* entry = new QListWidgetItem(
        QString::fromStdString(Format("%s + %s", names->GetItem(2 * i).c_str(), names->GetItem(2 * i + 1).c_str())),
        side.Channels);
    entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
    entry->setCheckState(Qt::Unchecked);
  }
  std::optional<std::vector<bool>> ticked;
  // The empty text means every pair and is handled here, as TickedPairsOf leaves that case to its
  // caller.
  if (text.empty())
    ticked = std::vector<bool>(size_t(pairs), true);
  else
    ticked = TickedPairsOf(text, pairs);
  if (ticked) {
    side.Stereo->setChecked(true);
    for (int i = 0; i < pairs; ++i)
      side.Channels->item(i)->setCheckState((*ticked)[size_t(i)] ? Qt::Checked : Qt::Unchecked);
    // An empty edit is what lets the click on the manual button copy the text in force into it.
    side.Groups->clear();
  } else {
    side.Manual->setChecked(true);
    side.Groups->setText(QString::fromStdString(text));
  }
}

// Rebuilds the whole group text from the ticks, after a tick as well as after choosing the stereo
// view. In the manual view the ticks are ignored, so they cannot overwrite a text the user typed.
void TBassASIOConfigPageForm::ChannelsClickCheck(bool iInput) {
  TASIOConfig* config = Selected();
  if (fShowing || !config || !fSides[iInput].Stereo->isChecked()) return;
  QListWidget* list = fSides[iInput].Channels;
  std::vector<bool> ticked;
  for (int i = 0; i < list->count(); ++i) ticked.push_back(list->item(i)->checkState() == Qt::Checked);
  (iInput ? config->InputChannelGroups : config->OutputChannelGroups) = GroupTextOfPairs(ticked);
}

// Stores each keystroke unparsed, so the working copy can briefly hold an unfinished text such as
// "1,". Nothing is stored while the stereo view is chosen, since the ticks define the text then.
void TBassASIOConfigPageForm::ChannelGroupsChange(bool iInput) {
  TASIOConfig* config = Selected();
  if (fShowing || !config || !fSides[iInput].Manual->isChecked()) return;
  (iInput ? config->InputChannelGroups : config->OutputChannelGroups) = fSides[iInput].Groups->text().toStdString();
}

void TBassASIOConfigPageForm::SampleRateChange() {
  TASIOConfig* config = Selected();
  if (fShowing || !config) return;
  AudioPageInteger(edDeviceSampleRate->text(), config->Samplerate);
}

void TBassASIOConfigPageForm::BufferSizeChange() {
  TASIOConfig* config = Selected();
  if (fShowing || !config) return;
  config->BufferSize = TakeAudioPageUpDownText(udDeviceBufferSize, edDeviceBufferSize);
}

void TBassASIOConfigPageForm::OptionsClickCheck() {
  TASIOConfig* config = Selected();
  if (fShowing || !config) return;
  config->Options = TGUIEnumSet<TBassASIODeviceOptions>::FromCheckListBox(clbDeviceOptions);
  // A tick takes effect at once, unlike the other controls. Save covers every device and every
  // setting, so edits of the sample rate, buffer size or channel groups made so far are applied
  // along with it.
  RunGuarded([this] { Save(); }, this);
}

// Runs on every timer tick and after a change of device. Both meters are updated even without a
// device or levels, with null passed on, so that no levels of a previous device are left standing.
void TBassASIOConfigPageForm::UpdateMeters() {
  TASIOConfig* config = Selected();
  TRef<IAudioDeviceAccess> access = config ? Supports<IAudioDeviceAccess>(config->Device) : nullptr;
  for (bool input : {false, true}) {
    TRef<ILevelInfo> levels;
    if (access) {
      // A device that fails to deliver its levels counts as having none. The exception has to end
      // here, because this runs from a timer and must not escape into Qt's event loop.
      try {
        levels = access->GetLevelInfo(input ? 1 : 0);
      } catch (const std::exception&) {
        levels = nullptr;
      }
    }
    ShowDeviceMeter(fSides[input].Meter, fSides[input].Caption, levels);
  }
}

void TBassASIOConfigPageForm::btnDeviceInfoClick() {
  TASIOConfig* config = Selected();
  // While a request is pending, further clicks are ignored.
  if (!config || *fInfoPending) return;
  // The work below captures its own reference to the device and a copy of the version, and neither
  // the page nor the pointer into fConfig, so it does not depend on the page still existing.
  TRef<IBassASIOPhysicalDevice> device = config->Device;
  const std::string version = JackVersion();
  AskDeviceOnWorker(
      this, fAlive, fInfoPending,
      [device, version] {
        // Outside the try block, because a failed Acquire leaves nothing to release. After it,
        // both the normal path and the catch block release exactly once.
        device->Acquire();
        BASS_ASIO_INFO info;
        double rate = 0;
        bool ok = false;
        int error = 0;
        try {
          // The device has to be selected first, as the calls after it work on the selected one;
          // if that fails, the information is not requested. The error code is fetched before
          // BASS_ASIO_GetRate, since a later call may replace it.
          ok = BASS_ASIO_SetDevice(DWORD(device->GetDeviceIndex())) && BASS_ASIO_GetInfo(&info);
          if (!ok) error = BASS_ASIO_ErrorGetCode();
          rate = BASS_ASIO_GetRate();
        } catch (...) {
          device->Release();
          throw;
        }
        device->Release();
        // Thrown only after the release, so this error needs no cleanup of its own.
        if (!ok) throw EBassAudio(Format("BASS_ASIO_GetInfo: %s", BassErrorText(error).c_str()));
        const std::vector<std::string> lines = {
            Format(Tr("Device name: %s"), info.name.c_str()),
            Format(Tr("Version: %s"), version.c_str()),
            Format(Tr("Sample rate: %d Hz"), int(rate)),
            Format(Tr("Outputs: %d"), int(info.outputs)),
            Format(Tr("Inputs: %d"), int(info.inputs)),
            Format(Tr("Minimum buffer length: %d samples"), int(info.bufmin)),
            Format(Tr("Maximum buffer length: %d samples"), int(info.bufmax)),
            Format(Tr("Default buffer length: %d samples"), int(info.bufpref)),
        };
        std::string text;
        for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
        return text;
      },
      Format(Tr("Error reading the information of %s"), device->GetDeviceName().c_str()));
}

// Applies the working copies of all devices, not just the selected one, so edits made before
// switching to another device are kept.
void TBassASIOConfigPageForm::Save() {
  TBaseConfigPageForm::Save();
  for (const TASIOConfig& config : fConfig) {
    config.Device->SetSampleRate(config.Samplerate);
    config.Device->SetBufferSize(config.BufferSize);
    config.Device->SetOptions(config.Options);
    config.Device->SetOutputChannelGroups(config.OutputChannelGroups);
    config.Device->SetInputChannelGroups(config.InputChannelGroups);
  }
}

// Writes what the devices report, not the working copies, so edits reach the configuration only if
// Save has passed them to the devices before.
void TBassASIOConfigPageForm::SavePermanently() {
  TBaseConfigPageForm::SavePermanently();
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (!instance) return;
  TRef<IConfiguration> store = instance->GetConfig();
  for (size_t n = 0; n < fConfig.size(); ++n) {
    const TRef<IBassASIOPhysicalDevice>& device = fConfig[n].Device;
    // The section is numbered by the device's position in the list, "ASIO Device 0" for the first,
    // so the stored settings belong to a position and not to a device name.
    const std::string section = Format("ASIO Device %d", int(n));
    store->WriteInteger(ccBASS, section, "Samplerate", device->GetSampleRate());
    store->WriteInteger(ccBASS, section, "BufferSize", device->GetBufferSize());
    TEnumSet<TBassASIODeviceOptions>::ToConfig(store, ccBASS, section, "", "", device->GetOptions());
    store->WriteString(ccBASS, section, "OutputChannelGroups", device->GetOutputChannelGroups());
    store->WriteString(ccBASS, section, "InputChannelGroups", device->GetInputChannelGroups());
  }
}

// ---- registration ---------------------------------------------------------------------------------

namespace {
// The same page is registered under two identifiers, so a lookup by either one finds it.
void RegisterJackConfigPage(IFactory& iFactory) {
  iFactory.RegisterClass(IConfigPageAdapter::IID, ConfigPageAdapterOf<TBassASIOConfigPageForm>(), 0);
  iFactory.RegisterClass(kControlPanelPageGUID, ConfigPageAdapterOf<TBassASIOConfigPageForm>(), 0);
}
}  // namespace

// Only hands over the function under the module's name; the registration itself happens when that
// function is called with a factory.
void InstallJackConfigPage() { AddModuleRegistration("BassASIO", &RegisterJackConfigPage); }

}  // namespace tarvok::gui
