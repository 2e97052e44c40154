// The file import, file management and settings pages.
#include "gui/config/file_config_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "classes/configuration.h"
#include "classes/enums.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/translated_text.h"
#include "instance/instance.h"
#include "platform/process_priority.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "playlist/playlist_item.h"
#include "playlist/recycle_bin.h"
#include "services/services.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

using TFileImportOptionMembers = TSet<TFileImportOption>;

// Section names are part of the stored configuration: after a rename, values saved under the old
// name are no longer found.
constexpr const char* kFileImportPageSection = "FileImport";
constexpr const char* kFileManagementPageSection = "FileManagement";
// Shared by two pages: the import page keeps its MMD folder here, the settings page its durations,
// priority and recycle bin size.
constexpr const char* kSettingsOptionsSection = "Options";

// The priority classes in the order of GetPriorityClassIndex.
constexpr const char* kPriorityClassCaptions[] = {"Realtime", "High", "AboveNormal", "Normal", "BelowNormal", "Low"};

// Null when the page was given an instance that is not an ITarvokInstance; the pages then show
// defaults and save nothing.
TRef<ITarvokInstance> FilePageInstanceOf(const TRef<IInstanceData>& iInstance) { return Supports<ITarvokInstance>(iInstance); }

// Null without a Tarvok instance, so callers test this one result before they read or write.
TRef<IConfiguration> FilePageConfigOf(const TRef<IInstanceData>& iInstance) {
  TRef<ITarvokInstance> instance = FilePageInstanceOf(iInstance);
  return instance ? instance->GetConfig() : nullptr;
}

// The lower bound is fixed at 0, which two of the boxes give a meaning of its own: no loading into
// RAM, and an unlimited recycle bin.
TClampingSpinBox* NewClampingSpin(QWidget* iParent, const char* iName, int iMax, int iStep = 1) {
  auto* box = new TClampingSpinBox(iParent);
  box->setObjectName(iName);
  box->setRange(0, iMax);
  box->setSingleStep(iStep);
  return box;
}

// Comes back empty; ToCheckListBox puts the options in when the page loads its values.
QListWidget* NewFilePageCheckList(QWidget* iParent, const char* iName) {
  auto* list = new QListWidget(iParent);
  list->setObjectName(iName);
  return list;
}

// Rounds, as a product of seconds and 1000 can land just below the whole number:
// 1000.9999999999999 becomes 1001, where a plain cast would give 1000.
int FadeMilliseconds(double iSeconds) { return static_cast<int>(std::llround(iSeconds * 1000.0)); }

}  // namespace

// ---- TClampingSpinBox -------------------------------------------------------------------------------

QString TClampingSpinBox::Number(const QString& iText) const {
  QString text = iText;
  if (!prefix().isEmpty() && text.startsWith(prefix())) text.remove(0, prefix().size());
  if (!suffix().isEmpty() && text.endsWith(suffix())) text.chop(suffix().size());
  return text.trimmed();
}

// Lets a number outside the range stand as Intermediate, so that typing is not blocked and fixup
// can clamp it when editing ends. With 0 to 32000, "400" is Acceptable, "40000" and "-5" are
// Intermediate, and "4x" is Invalid, which refuses the keystroke. Digits too many for 64 bits are
// Intermediate as well.
QValidator::State TClampingSpinBox::validate(QString& ioText, int& ioPos) const {
  const QString text = Number(ioText);
  if (text.isEmpty() || text == QLatin1String("-") || text == QLatin1String("+")) return QValidator::Intermediate;
  static const QRegularExpression kNumber(QStringLiteral("^[+-]?[0-9]+$"));
  if (!kNumber.match(text).hasMatch()) return QValidator::Invalid;
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  return ok && value >= minimum() && value <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

// Called by the spin box when editing ends on text that is not Acceptable. With a range of 0 to
// 32000 and the suffix " ms", "40000 ms" becomes "32000 ms" and "-5 ms" becomes "0 ms".
void TClampingSpinBox::fixup(QString& ioText) const {
  const QString text = Number(ioText);
  static const QRegularExpression kNumber(QStringLiteral("^[+-]?[0-9]+$"));
  // An empty text or a lone sign stays as it is, and the spin box by default goes back to its last
  // valid value.
  if (!kNumber.match(text).hasMatch()) return;
  bool ok = false;
  qlonglong value = text.toLongLong(&ok);
  // Too many digits for any integer: the sign tells the side.
  if (!ok) value = text.startsWith('-') ? minimum() : maximum();
  // Clamped as a 64-bit number, because the typed value may not fit an int. Prefix and suffix are
  // put back since the text replaces the whole content of the edit.
  ioText = prefix() + QString::number(std::clamp<qlonglong>(value, minimum(), maximum())) + suffix();
}

// ---- TFileImportConfigPageForm ----------------------------------------------------------------------

TFileImportConfigPageForm::TFileImportConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                     const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* options = new QGroupBox(TrQ("File Import Options"), pnlMain);
  auto* optionsLayout = new QVBoxLayout(options);
  clbFileImportOptions = NewFilePageCheckList(options, "clbFileImportOptions");
  optionsLayout->addWidget(clbFileImportOptions);
  lytMain->addWidget(options, 1);

  auto* folder = new QGroupBox(TrQ("Central Folder for MMD Files"), pnlMain);
  auto* folderLayout = new QHBoxLayout(folder);
  edMMDFolder = new QLineEdit(folder);
  edMMDFolder->setObjectName("edMMDFolder");
  btnSelectMMDFolder = new QPushButton("...", folder);
  btnSelectMMDFolder->setObjectName("btnSelectMMDFolder");
  btnSelectMMDFolder->setFixedWidth(28);
  folderLayout->addWidget(edMMDFolder, 1);
  folderLayout->addWidget(btnSelectMMDFolder);
  lytMain->addWidget(folder);

  auto* type = new QGroupBox(TrQ("Default Item Type for Imported Files"), pnlMain);
  auto* typeLayout = new QHBoxLayout(type);
  cbDefaultItemType = new QComboBox(type);
  cbDefaultItemType->setObjectName("cbDefaultItemType");
  // Added in ordinal order, so that the index in the box is the ordinal of the type.
  // AfterConstruction and SavePermanently convert on that basis, so sorting the box or leaving out
  // an entry would store the wrong type.
  for (int i = 0; i < TEnum<TPlaylistItemType>::kCount; ++i)
    cbDefaultItemType->addItem(
        QString::fromStdString(TEnum<TPlaylistItemType>::ToCaption(TEnum<TPlaylistItemType>::FromOrd(i))));
  typeLayout->addWidget(cbDefaultItemType);
  typeLayout->addStretch(1);
  lytMain->addWidget(type);

  connect(btnSelectMMDFolder, &QPushButton::clicked, this, [this] { btnSelectMMDFolderClick(); });
}

// The backslash separates the levels of the control panel's tree. The pages in this file use the
// same first part and so share one parent node.
std::string TFileImportConfigPageForm::GetPath() {
  return std::string(Tr("Miscellaneous")) + "\\" + Tr("File Import");
}

// Options and folder come from the running instance, the default item type from the configuration.
// Without an instance the default options and an empty folder are shown.
void TFileImportConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  TRef<ITarvokInstance> instance = FilePageInstanceOf(fInstance);
  const TFileImportOptions options = instance ? instance->GetFileImportOptions() : kDefaultFileImportOptions;
  TGUIEnumSet<TFileImportOptionMembers>::ToCheckListBox(clbFileImportOptions, TFileImportOptionMembers::FromMask(options));
  edMMDFolder->setText(QString::fromStdString(instance ? instance->GetMMDFolder() : std::string()));
  // Stays pitUnknown when there is no configuration or no stored key.
  TPlaylistItemType type = pitUnknown;
  if (TRef<IConfiguration> config = FilePageConfigOf(fInstance)) {
    const std::string key = config->ReadString(ccMain, kFileImportPageSection, "DefaultItemType", "");
    if (!key.empty()) type = TEnum<TPlaylistItemType>::FromKey(key, pitUnknown);
  }
  cbDefaultItemType->setCurrentIndex(TEnum<TPlaylistItemType>::ToOrd(type));
}

// The dialog gets the folder now in the edit as its directory. Cancelling leaves the edit as it
// is, and a choice takes effect only when the page is saved.
void TFileImportConfigPageForm::btnSelectMMDFolderClick() {
  TFileDialogRequest request;
  request.Folder = true;
  request.Title = Tr("Central MMD folder");
  request.Directory = edMMDFolder->text().toStdString();
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (answer.Accepted && !answer.Files.empty()) edMMDFolder->setText(QString::fromStdString(answer.Files.front()));
}

// The setters are called on the TInstanceData class, hence the cast; with any other kind of
// instance nothing is saved. The default item type is not handed over here, it goes to the
// configuration in SavePermanently.
void TFileImportConfigPageForm::Save() {
  auto* instance = dynamic_cast<TInstanceData*>(fInstance.Get());
  if (!instance) return;
  instance->SetFileImportOptions(
      static_cast<TFileImportOptions>(TGUIEnumSet<TFileImportOptionMembers>::FromCheckListBox(clbFileImportOptions).ToMask()));
  instance->SetMMDFolder(edMMDFolder->text().toStdString());
}

// Writes what the controls show, unlike the other two pages, which mostly read back from the
// running system.
void TFileImportConfigPageForm::SavePermanently() {
  TRef<IConfiguration> config = FilePageConfigOf(fInstance);
  if (!config) return;
  TEnumSet<TFileImportOptionMembers>::ToConfig(config, ccMain, kFileImportPageSection, "", "",
                                           TGUIEnumSet<TFileImportOptionMembers>::FromCheckListBox(clbFileImportOptions));
  // The index is -1 when nothing is selected; that is stored as the type with ordinal 0.
  const int type = std::max(0, cbDefaultItemType->currentIndex());
  config->WriteString(ccMain, kFileImportPageSection, "DefaultItemType",
                      TEnum<TPlaylistItemType>::ToKey(TEnum<TPlaylistItemType>::FromOrd(type)));
  config->WriteString(ccMain, kSettingsOptionsSection, "MMDFolder", edMMDFolder->text().toStdString());
}

// ---- TFileManagementConfigPageForm ------------------------------------------------------------------

TFileManagementConfigPageForm::TFileManagementConfigPageForm(QWidget* iOwner, bool iRuntime,
                                                             const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  cbFileManagementEnabled = new QCheckBox(TrQ("Enable File Management"), pnlMain);
  cbFileManagementEnabled->setObjectName("cbFileManagementEnabled");
  lytMain->addWidget(cbFileManagementEnabled);

  gbSettings = new QGroupBox(TrQ("Settings"), pnlMain);
  gbSettings->setObjectName("gbSettings");
  auto* settingsLayout = new QHBoxLayout(gbSettings);
  settingsLayout->addWidget(new QLabel(TrQ("Load entire file into RAM if smaller than (0 = disable)"), gbSettings));
  // In KB, so the largest limit is just under 32 MB; the arrows move by 128 KB, but any whole
  // number can be typed.
  udMemoryFileLimit = NewClampingSpin(gbSettings, "udMemoryFileLimit", 32767, 128);
  settingsLayout->addWidget(udMemoryFileLimit);
  settingsLayout->addWidget(new QLabel(TrQ("KB"), gbSettings));
  settingsLayout->addStretch(1);
  lytMain->addWidget(gbSettings);

  gbOptions = new QGroupBox(TrQ("Options"), pnlMain);
  gbOptions->setObjectName("gbOptions");
  auto* optionsLayout = new QVBoxLayout(gbOptions);
  clbFileManagementOptions = NewFilePageCheckList(gbOptions, "clbFileManagementOptions");
  optionsLayout->addWidget(clbFileManagementOptions);
  lytMain->addWidget(gbOptions, 1);

  connect(cbFileManagementEnabled, &QCheckBox::toggled, this, [this] { cbFileManagementEnabledClick(); });
}

std::string TFileManagementConfigPageForm::GetPath() {
  return std::string(Tr("Miscellaneous")) + "\\" + Tr("File Management");
}

// Without a file manager the box stays unchecked, the limit stays 0 and only fmoCacheNetworkFiles
// is ticked.
void TFileManagementConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  TRef<ITarvokInstance> instance = FilePageInstanceOf(fInstance);
  TRef<IFileManager> manager = instance ? instance->GetFileManager() : nullptr;
  TFileManagementOptions options{fmoCacheNetworkFiles};
  if (manager) {
    cbFileManagementEnabled->setChecked(manager->GetEnabled());
    options = manager->GetOptions();
    udMemoryFileLimit->setValue(manager->GetMemoryFileLimit());
  }
  TGUIEnumSet<TFileManagementOptions>::ToCheckListBox(clbFileManagementOptions, options);
  // Needed although the box is connected: toggled is emitted only on a change, so a box that stays
  // unchecked would leave both groups enabled.
  cbFileManagementEnabledClick();
}

void TFileManagementConfigPageForm::cbFileManagementEnabledClick() {
  // A disabled group box draws its caption grey.
  const bool enabled = cbFileManagementEnabled->isChecked();
  gbSettings->setEnabled(enabled);
  gbOptions->setEnabled(enabled);
}

// The limit and the options are handed over even when file management is switched off, so they are
// still there when it is switched on again.
void TFileManagementConfigPageForm::Save() {
  TRef<ITarvokInstance> instance = FilePageInstanceOf(fInstance);
  TRef<IFileManager> manager = instance ? instance->GetFileManager() : nullptr;
  if (!manager) return;
  manager->SetEnabled(cbFileManagementEnabled->isChecked());
  manager->SetOptions(TGUIEnumSet<TFileManagementOptions>::FromCheckListBox(clbFileManagementOptions));
  manager->SetMemoryFileLimit(udMemoryFileLimit->value());
}

// Stores what the manager reports and not what the controls show, so Save has to run first;
// SavePages keeps that order. Without it the old settings would be written again.
void TFileManagementConfigPageForm::SavePermanently() {
  TRef<ITarvokInstance> instance = FilePageInstanceOf(fInstance);
  TRef<IConfiguration> config = FilePageConfigOf(fInstance);
  TRef<IFileManager> manager = instance ? instance->GetFileManager() : nullptr;
  if (!config || !manager) return;
  config->WriteOnOff(ccMain, kFileManagementPageSection, "Enabled", manager->GetEnabled());
  config->WriteInteger(ccMain, kFileManagementPageSection, "MemoryFileLimit", manager->GetMemoryFileLimit());
  TEnumSet<TFileManagementOptions>::ToConfig(config, ccMain, kFileManagementPageSection, "", "", manager->GetOptions());
}

// ---- TSettingsConfigPageForm ------------------------------------------------------------------------

TSettingsConfigPageForm::TSettingsConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  auto* settings = new QGroupBox(TrQ("Settings"), pnlMain);
  auto* form = new QFormLayout(settings);
  udFadeOutDuration = NewClampingSpin(settings, "udFadeOutDuration", 32000, 100);
  udFadeOutDuration->setSuffix(TrQ(" ms"));
  form->addRow(TrQ("Default automation fade time:"), udFadeOutDuration);
  udEndMonDuration = NewClampingSpin(settings, "udEndMonDuration", 32000);
  udEndMonDuration->setSuffix(TrQ(" s"));
  form->addRow(TrQ("End Mon duration:"), udEndMonDuration);
  cbPriorityClass = new QComboBox(settings);
  cbPriorityClass->setObjectName("cbPriorityClass");
  // The index in the box is the priority class index, so the captions must be added in the order
  // of the array.
  for (const char* name : kPriorityClassCaptions) cbPriorityClass->addItem(QString::fromLatin1(name));
  form->addRow(TrQ("Process priority:"), cbPriorityClass);
  udRecycleBinSize = NewClampingSpin(settings, "udRecycleBinSize", 32767);
  form->addRow(TrQ("Recycle bin size (0 = unlimited):"), udRecycleBinSize);
  lytMain->addWidget(settings);

  auto* format = new QGroupBox(TrQ("Format for Custom Text Playlist Export"), pnlMain);
  auto* formatLayout = new QHBoxLayout(format);
  edCustomTextPlaylistExportFormat = new QLineEdit(format);
  edCustomTextPlaylistExportFormat->setObjectName("edCustomTextPlaylistExportFormat");
  formatLayout->addWidget(edCustomTextPlaylistExportFormat);
  lytMain->addWidget(format);
  lytMain->addStretch(1);
}

std::string TSettingsConfigPageForm::GetPath() { return std::string(Tr("Miscellaneous")) + "\\" + Tr("Settings"); }

// Durations are held in seconds by the instance; the fade is shown in milliseconds and the End Mon
// duration in whole seconds, so 1.5 appears as 1500 in the first and 7.9 as 7 in the second.
void TSettingsConfigPageForm::AfterConstruction() {
  TBaseConfigPageForm::AfterConstruction();
  TRef<ITarvokInstance> instance = FilePageInstanceOf(fInstance);
  if (instance) {
    udFadeOutDuration->setValue(FadeMilliseconds(instance->GetDefaultFadeDuration()));
    udEndMonDuration->setValue(static_cast<int>(std::trunc(instance->GetEndMonDuration())));
    if (TRef<IRecycleBinPlaylist> bin = instance->GetRecycleBin()) udRecycleBinSize->setValue(bin->GetMaxSize());
  }
  cbPriorityClass->setCurrentIndex(std::clamp(GetPriorityClassIndex(), 0, kPriorityClassCount - 1));
  // The export format is read from the configuration and not from the instance; it is empty when
  // none is stored.
  if (TRef<IConfiguration> config = FilePageConfigOf(fInstance))
    edCustomTextPlaylistExportFormat->setText(
        QString::fromStdString(config->ReadString(ccMain, "CustomTextExport", "Format", "")));
}

// Hands over durations, priority and recycle bin size. The export format is left to
// SavePermanently, which writes it straight from the edit.
void TSettingsConfigPageForm::Save() {
  TRef<ITarvokInstance> instance = FilePageInstanceOf(fInstance);
  if (!instance) return;
  // Milliseconds back to seconds; dividing by 1000.0 keeps the fraction, so 1500 gives 1.5 where
  // an integer division would give 1.
  instance->SetDefaultFadeDuration(udFadeOutDuration->value() / 1000.0);
  instance->SetEndMonDuration(udEndMonDuration->value());
  const int priority = std::max(0, cbPriorityClass->currentIndex());
  std::string error;
  // Reset on each save, so that a refusal counts only for the SavePermanently that follows it.
  fPriorityRefused = false;
  // The system is asked only when the choice differs from the current class, so saving an
  // unchanged page cannot bring up the message. A refusal is shown but not thrown: the recycle bin
  // size below is still set, the remaining pages are saved and OK closes the panel.
  if (priority != GetPriorityClassIndex() && !TrySetPriorityClassIndex(priority, error)) {
    fPriorityRefused = true;
    MessageDialogEx(Format(Tr("The process priority cannot be set to %s: %s"), kPriorityClassCaptions[priority], error.c_str()),
                    TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, this);
  }
  if (TRef<IRecycleBinPlaylist> bin = instance->GetRecycleBin()) bin->SetMaxSize(udRecycleBinSize->value());
}

// Reads durations, priority and bin size back from the running system, so it depends on a Save
// before it.
void TSettingsConfigPageForm::SavePermanently() {
  TRef<ITarvokInstance> instance = FilePageInstanceOf(fInstance);
  TRef<IConfiguration> config = FilePageConfigOf(fInstance);
  if (!instance || !config) return;
  config->WriteInteger(ccMain, kSettingsOptionsSection, "FadeOutDuration", FadeMilliseconds(instance->GetDefaultFadeDuration()));
  config->WriteInteger(ccMain, kSettingsOptionsSection, "EndMonDuration",
                       static_cast<int>(std::trunc(instance->GetEndMonDuration())));
  // After a refusal the process still runs in its former class. Writing that would replace the
  // stored priority with one the user did not choose, so the stored entry is left alone.
  if (!fPriorityRefused) config->WriteInteger(ccMain, kSettingsOptionsSection, "PriorityClass", GetPriorityClassIndex());
  if (TRef<IRecycleBinPlaylist> bin = instance->GetRecycleBin())
    config->WriteInteger(ccMain, kSettingsOptionsSection, "RecycleBinSize", bin->GetMaxSize());
  // Taken from the edit, as Save hands this text to nobody who could be asked for it here.
  config->WriteString(ccMain, "CustomTextExport", "Format", edCustomTextPlaylistExportFormat->text().toStdString());
}

}  // namespace tarvok::gui
