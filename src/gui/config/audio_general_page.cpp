// The general audio settings page: library-wide performance values, the module's options and the
// versions of the audio layer's parts; and the registration of both audio settings pages.
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <regex>

#include "audio/library_versions.h"
#include "classes/configuration.h"
#include "classes/factory.h"
#include "gui/base/translated_text.h"
#include "gui/config/audio_config_pages.h"
#include "platform/strformat.h"
#include "services/module.h"
#include "services/tarvok_instance.h"
#include "sound/audio_module.h"

namespace tarvok::gui {

namespace {

// One performance value: its up-down's range and step, and the library setting it shows, divided
// by Scale.
struct TPerformanceRow {
  // Kept untranslated in the table; the constructor passes it through TrQ when it adds the row to
  // the form.
  const char* Label;
  const char* Name;  // the up-down's; the edit's is "ed" + Name
  // The shown value is clamped to this range, and Save writes what is shown.
  int Min, Max, Step;
  DWORD Option;  // 0: the module's default recording prebuffer length
  // Library units in one step of the shown unit. The division drops the remainder: a timeout of
  // 5000 shows as 5, one of 1500 as 1. Save multiplies by its own literal factors, so a change
  // here needs the same change there.
  DWORD Scale;
};
// The order must match the spins array in the constructor, which assigns the up-downs to their
// members by row index.
constexpr TPerformanceRow kPerformanceRows[] = {
    {"Update period (ms):", "BassUpdatePeriod", 5, 100, 1, BASS_CONFIG_UPDATEPERIOD, 1},
    {"Network buffer size (ms):", "NetworkBuffer", 0, 32767, 100, BASS_CONFIG_NET_BUFFER, 1},
    {"Network pre-buffer amount (%):", "PreBufferAmount", 0, 32767, 1, BASS_CONFIG_NET_PREBUF, 1},
    {"Network connection timeout (seconds):", "NetworkConnectionTimeout", 0, 32767, 1, BASS_CONFIG_NET_TIMEOUT, 1000},
    {"Network read timeout (seconds):", "NetworkReadTimeout", 0, 32767, 1, BASS_CONFIG_NET_READTIMEOUT, 1000},
    {"Asynchronous file buffer (kB):", "AsyncFileBuffer", 0, 16384, 4, BASS_CONFIG_ASYNCFILE_BUFFER, 1024},
    {"Default recording pre-buffer length (ms):", "DefaultRecordPrebufferLength", 0, 10000, 1, 0, 1},
};

// The library values as "bass"/"General" stores them, in the order the library is set.
struct TGeneralKey {
  const char* Key;
  DWORD Option;
};
// Stored in the library's own units, without the Scale of the rows above: a timeout shown as 5
// seconds is stored as 5000. The recording prebuffer length is not in this table because it comes
// from the module, not from the library.
constexpr TGeneralKey kGeneralKeys[] = {
    {"UpdatePeriod", BASS_CONFIG_UPDATEPERIOD},
    {"NetworkBuffer", BASS_CONFIG_NET_BUFFER},
    {"NetworkPreBuffer", BASS_CONFIG_NET_PREBUF},
    {"NetworkConnectionTimeout", BASS_CONFIG_NET_TIMEOUT},
    {"NetworkReadTimeout", BASS_CONFIG_NET_READTIMEOUT},
    {"AsyncFileBuffer", BASS_CONFIG_ASYNCFILE_BUFFER},
};

// The store's integers are signed: a larger library value is kept at the largest positive one.
int32_t StoredLibraryValue(DWORD iValue) { return int32_t(std::min<DWORD>(iValue, INT32_MAX)); }

}  // namespace

namespace audio_config_detail {

// Null when the instance does not offer ITarvokInstance. The callers test the result and then work
// with the library values alone.
TRef<IBassAudioModule> FindAudioModule(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance);
  return instance ? FindModule<IBassAudioModule>(instance, false) : nullptr;
}

// Item i stands for bit i of the mask, so the captions must come in bit order: a mask of 5 (binary
// 101) checks items 0 and 2. The shift on a 32-bit value limits the list to 32 captions. Each item
// is created with the list as its parent, which inserts it and makes the list its owner.
void AddChecks(QListWidget* iList, const TRef<IStrings>& iCaptions, uint32_t iChecked) {
  for (int i = 0; i < iCaptions->GetCount(); ++i) {
    auto* item = new QListWidgetItem(QString::fromStdString(iCaptions->GetItem(i)), iList);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState((iChecked >> i) & 1 ? Qt::Checked : Qt::Unchecked);
  }
}

// Changes the items already in the list and adds none; bits beyond the last item are ignored.
void SetChecks(QListWidget* iList, uint32_t iChecked) {
  for (int i = 0; i < iList->count(); ++i) iList->item(i)->setCheckState((iChecked >> i) & 1 ? Qt::Checked : Qt::Unchecked);
}

// The reverse of AddChecks: items 0 and 2 checked give 5. A bit that has no item comes back as 0.
uint32_t Checks(QListWidget* iList) {
  uint32_t mask = 0;
  for (int i = 0; i < iList->count(); ++i)
    if (iList->item(i)->checkState() == Qt::Checked) mask |= uint32_t(1) << i;
  return mask;
}

}  // namespace audio_config_detail

// The module is looked up in the initializer list because both the prebuffer row and the option
// checks below read from it. The controls start from the live values of the library and the
// module, not from the stored configuration.
TBassAudioConfigPageForm::TBassAudioConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                   const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance), fModule(audio_config_detail::FindAudioModule(iInstance)) {
  pcMain = new QTabWidget(pnlMain);
  pcMain->setObjectName("pcMain");
  lytMain->addWidget(pcMain);

  auto* settings = new QWidget(pcMain);
  auto* settingsLayout = new QVBoxLayout(settings);
  pcMain->addTab(settings, TrQ("Settings"));
  auto* performance = new QGroupBox(TrQ("Performance"), settings);
  auto* form = new QFormLayout(performance);
  settingsLayout->addWidget(performance);
  // Addresses of the member pointers, one for each row of kPerformanceRows and in the same order.
  // A new row needs its member here at the same position, since the loop runs over the length of
  // the table.
  QSpinBox** spins[] = {&udBassUpdatePeriod,         &udNetworkBuffer,     &udPreBufferAmount,
                        &udNetworkConnectionTimeout, &udNetworkReadTimeout, &udAsyncFileBuffer,
                        &udDefaultRecordPrebufferLength};
  for (size_t i = 0; i < std::size(kPerformanceRows); ++i) {
    const TPerformanceRow& row = kPerformanceRows[i];
    auto* spin = new QSpinBox(performance);
    spin->setObjectName(QString("ud") + row.Name);
    spin->setRange(row.Min, row.Max);
    spin->setSingleStep(row.Step);
    // Letters cannot be typed: the up-down keeps its value, as it keeps it for any text that is not
    // a number.
    if (auto* edit = spin->findChild<QLineEdit*>()) edit->setObjectName(QString("ed") + row.Name);
    // Option 0 selects the module's value. A negative length is raised to 0 before the cast, as it
    // would otherwise turn into a huge DWORD and show as the maximum; without a module the row
    // shows 0.
    const DWORD value = row.Option != 0 ? BASS_GetConfig(row.Option) / row.Scale
                                        : DWORD(fModule ? std::max(fModule->GetDefaultRecordingPrebufferLength(), 0) : 0);
    // Compared as DWORD before the conversion to int, so that a value above INT_MAX cannot become
    // negative. The 0xFFFFFFFF that BASS_GetConfig returns on an error therefore shows as the
    // row's maximum. The up-down itself raises values below Min, such as an update period of 0 to
    // 5.
    spin->setValue(int(std::min<DWORD>(value, DWORD(row.Max))));
    form->addRow(TrQ(row.Label), spin);
    *spins[i] = spin;
  }

  auto* options = new QGroupBox(TrQ("Options"), settings);
  auto* optionsLayout = new QVBoxLayout(options);
  settingsLayout->addWidget(options, 1);
  clbOptions = new QListWidget(options);
  clbOptions->setObjectName("clbOptions");
  optionsLayout->addWidget(clbOptions);
  TRef<IStrings> captions = NewStrings();
  TEnumSet<TBassOptionSet>::CaptionsToStrings(captions);
  // Without a module the captions are still listed, all unchecked.
  audio_config_detail::AddChecks(clbOptions, captions, fModule ? fModule->GetOptions() : 0);

  auto* info = new QWidget(pcMain);
  auto* infoLayout = new QVBoxLayout(info);
  pcMain->addTab(info, TrQ("Info"));
  lbInfo = new QListWidget(info);
  lbInfo->setObjectName("lbInfo");
  infoLayout->addWidget(lbInfo);
  // The layer decodes through FFmpeg and loads no add-ons, so there is no add-on block.
  for (const TLibraryVersion& library : AudioLayerPartVersions())
    lbInfo->addItem(QString::fromStdString(VersionLine(library.Name, library.Version)));
  lbInfo->addItem(QString());
}

// The backslash separates the levels of the page's path. Both parts are translated, so the result
// depends on the language in use.
std::string TBassAudioConfigPageForm::GetPath() { return std::string(Tr("Audio Settings")) + "\\" + Tr("General"); }

std::string TBassAudioConfigPageForm::VersionLine(const std::string& iName, const std::string& iVersion) {
  int numbers[4] = {0, 0, 0, 0};
  static const std::regex kNumber("[0-9]+");
  int n = 0;
  // Each run is cut to its first nine digits, so stoll cannot go out of range and the result fits
  // an int: "20240115123" counts as 202401151.
  for (auto it = std::sregex_iterator(iVersion.begin(), iVersion.end(), kNumber); it != std::sregex_iterator() && n < 4;
       ++it)
    numbers[n++] = int(std::min(std::stoll(it->str().substr(0, 9)), 999999999LL));
  return Format(Tr("%s Version %d.%d.%d.%d"), iName.c_str(), numbers[0], numbers[1], numbers[2], numbers[3]);
}

// Applies the page to the running library and module and stores nothing. Shown units are turned
// back into library units: 5 seconds become 5000 and 64 kB become 65536. The largest products
// still fit a DWORD.
void TBassAudioConfigPageForm::Save() {
  BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, DWORD(udBassUpdatePeriod->value()));
  BASS_SetConfig(BASS_CONFIG_NET_BUFFER, DWORD(udNetworkBuffer->value()));
  BASS_SetConfig(BASS_CONFIG_NET_PREBUF, DWORD(udPreBufferAmount->value()));
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, DWORD(udNetworkConnectionTimeout->value()) * 1000);
  BASS_SetConfig(BASS_CONFIG_NET_READTIMEOUT, DWORD(udNetworkReadTimeout->value()) * 1000);
  BASS_SetConfig(BASS_CONFIG_ASYNCFILE_BUFFER, DWORD(udAsyncFileBuffer->value()) * 1024);
  // The library values above are set even without a module; only the two values the module holds
  // are skipped.
  if (!fModule) return;
  fModule->SetDefaultRecordingPrebufferLength(udDefaultRecordPrebufferLength->value());
  // Replaces the whole option mask, not just the items that were changed.
  fModule->SetOptions(audio_config_detail::Checks(clbOptions));
}

// Reads the values back from the library and the module instead of the controls, so edits on the
// page are stored only if Save ran before. A value the library adjusted is stored as adjusted.
void TBassAudioConfigPageForm::SavePermanently() {
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  if (!instance) return;
  TRef<IConfiguration> config = instance->GetConfig();
  TRef<IConfigValues> general = NewConfigValues();
  for (const TGeneralKey& key : kGeneralKeys) general->WriteInteger(key.Key, StoredLibraryValue(BASS_GetConfig(key.Option)));
  // Without a module the key is left out rather than written as 0, and the options below are not
  // written either.
  if (fModule) general->WriteInteger("DefaultRecordingPrebufferLength", fModule->GetDefaultRecordingPrebufferLength());
  config->AppendSectionValues(ccBASS, "General", general);
  if (fModule)
    TEnumSet<TBassOptionSet>::ToConfig(config, ccBASS, "Options", "", "", TBassOptionSet::FromMask(fModule->GetOptions()));
}

// ---- registration ---------------------------------------------------------------------------------

namespace {
// Each page is registered under two identifiers with the same adapter object, so it can be found
// as a configuration page and as a control panel page.
void RegisterAudioConfigPages(IFactory& iFactory) {
  for (const TRef<IConfigPageAdapter>& page :
       {ConfigPageAdapterOf<TBassAudioConfigPageForm>(), ConfigPageAdapterOf<TBassNativeConfigPageForm>()}) {
    iFactory.RegisterClass(IConfigPageAdapter::IID, page, 0);
    iFactory.RegisterClass(kControlPanelPageGUID, page, 0);
  }
}
}  // namespace

// Only hands over the function; the pages are registered when it is called with a factory.
void InstallAudioConfigPages() { AddModuleRegistration("BassAudio", &RegisterAudioConfigPages); }

}  // namespace tarvok::gui
