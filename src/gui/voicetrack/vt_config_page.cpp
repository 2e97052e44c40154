// The voice-tracking configuration page.
#include "gui/voicetrack/vt_config_page.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include "classes/factory.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/message_dialogs.h"
#include "gui/processing/dsp_chain_page.h"
#include "platform/translate.h"
#include "processing/vt_module.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// fromStdString reads the bytes as UTF-8.
QString QPage(const std::string& iText) { return QString::fromStdString(iText); }

}  // namespace

std::string TVTConfigPageForm::GetPath() { return Tr("Voice Tracking"); }

TVTConfigPageForm::TVTConfigPageForm(QWidget* iOwner, bool iRuntime, const TRef<IInstanceData>& iInstance)
    : TBaseConfigPageForm(iOwner, iRuntime, iInstance) {
  // The module may be missing. The result is tested only after all controls are built, so the
  // public control pointers are set in either case.
  fModule = FindModule<IVTModule>(Supports<ITarvokInstance>(iInstance), false);

  pcMain = new QTabWidget(pnlMain);
  pcMain->setObjectName("pcMain");
  lytMain->addWidget(pcMain);

  // General
  auto* tsGeneral = new QWidget(pcMain);
  auto* general = new QVBoxLayout(tsGeneral);
  auto* group = new QWidget(tsGeneral);
  auto* form = new QFormLayout(group);
  auto* recorded = new QLabel(QPage(Tr("Recorded Tracks")), tsGeneral);
  QFont bold = recorded->font();
  bold.setBold(true);
  recorded->setFont(bold);
  general->addWidget(recorded);
  auto* folderRow = new QHBoxLayout;
  edOutputFolder = new QLineEdit(group);
  edOutputFolder->setObjectName("edOutputFolder");
  btnOutputFolder = new QPushButton("...", group);
  btnOutputFolder->setObjectName("btnOutputFolder");
  btnOutputFolder->setFixedWidth(30);
  folderRow->addWidget(edOutputFolder, 1);
  folderRow->addWidget(btnOutputFolder);
  form->addRow(QPage(Tr("Save to folder:")), folderRow);
  auto* formatRow = new QHBoxLayout;
  lblFormat = new QLabel(group);
  lblFormat->setObjectName("lblFormat");
  btnFormat = new QPushButton("...", group);
  btnFormat->setObjectName("btnFormat");
  btnFormat->setFixedWidth(30);
  formatRow->addWidget(lblFormat, 1);
  formatRow->addWidget(btnFormat);
  form->addRow(QPage(Tr("Format:")), formatRow);
  general->addWidget(group);
  general->addStretch(1);
  pcMain->addTab(tsGeneral, QPage(Tr("General")));

  // Options
  clbOptions = new QListWidget(pcMain);
  clbOptions->setObjectName("clbOptions");
  pcMain->addTab(clbOptions, QPage(Tr("Options")));

  // Progress Bar
  clbProgressBar = new QListWidget(pcMain);
  clbProgressBar->setObjectName("clbProgressBar");
  pcMain->addTab(clbProgressBar, QPage(Tr("Progress Bar")));

  // Effects
  auto* tsEffects = new QWidget(pcMain);
  auto* effects = new QVBoxLayout(tsEffects);
  auto* note = new QLabel(QPage(Tr("The following effects will be applied to any recorded voice track. Additional effects "
                               "can be applied manually in the Mix Editor.")),
                          tsEffects);
  note->setWordWrap(true);
  effects->addWidget(note);
  // The effects have a complete page of their own, embedded here as a child of the tab, with the
  // same runtime flag and instance as this page.
  fEffectsPage = MakeForm<TBassDSPPluginsConfigPageForm>(tsEffects, iRuntime, iInstance);
  fEffectsPage->setObjectName("fEffectsPage");
  effects->addWidget(fEffectsPage, 1);
  pcMain->addTab(tsEffects, QPage(Tr("Effects")));

  connect(btnOutputFolder, &QPushButton::clicked, this, [this] { RunGuarded([this] { SelectFolder(); }, this); });
  connect(btnFormat, &QPushButton::clicked, this, [this] { RunGuarded([this] { ChangeFormat(); }, this); });

  // Disabling the tab widget disables everything in it, including the two "..." buttons connected
  // above. The return is needed because all that follows reads from the module.
  if (!fModule) {
    pcMain->setEnabled(false);
    return;
  }
  edOutputFolder->setText(QPage(fModule->GetOutputFolder()));
  if (const TRef<IFileEncoderSettings> own = fModule->GetFileEncoderSettings()) {
    // A private copy of the module's format, made as the module's own was.
    fSettings = Supports<IFileEncoderSettings>(Supports<ISerializable>(own)->Clone());
  }
  // The settings stay null when the module has no format; the label is then empty and ChangeFormat
  // does nothing.
  lblFormat->setText(fSettings ? QPage(fSettings->GetSummary()) : QString());
  TGUIEnumSet<TVTOptions>::ToCheckListBox(clbOptions, fModule->GetOptions());
  // Only the members in kVTProgressBarMembers are offered. Save has to read the list back with the
  // same filter, so that the rows match the same members.
  TGUIEnumSet<TProgressBarOptions>::ToCheckListBoxFiltered(clbProgressBar, fModule->GetProgressBarOptions(),
                                                           kVTProgressBarMembers);
  fEffectsPage->SetList(TRef<IBaseList>(fModule->GetDefaultEffects().Get()));
}

void TVTConfigPageForm::SelectFolder() {
  TFileDialogRequest request;
  request.Folder = true;
  request.Title = Tr("Output folder");
  // The dialog is given the folder now in the edit field, which may be an unsaved one.
  request.Directory = edOutputFolder->text().toStdString();
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  // A cancelled dialog or an empty answer leaves the field alone. The choice changes only the
  // field; the module gets it in Save.
  if (answer.Accepted && !answer.Files.empty()) edOutputFolder->setText(QPage(answer.Files.front()));
}

void TVTConfigPageForm::ChangeFormat() {
  if (!fSettings) return;
  // This refers to the page's private copy itself, so the configuration dialog changes that object
  // in place and the module's format stays untouched until Save.
  const TRef<IInterface> settings(static_cast<IFileEncoderSettings*>(fSettings.Get()));
  const TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance->GetFactory(), settings);
  // Without a matching dialog, or when ConfigureObject returns false, the label keeps its text.
  // The adapter is tested first because the second condition calls through it.
  if (!adapter || !adapter->ConfigureObject(fInstance, settings, nullptr)) return;
  lblFormat->setText(QPage(fSettings->GetSummary()));
}

void TVTConfigPageForm::Save() {
  if (!fModule) return;
  fModule->SetOutputFolder(edOutputFolder->text().toStdString());
  // The contents are assigned to the module's existing settings object and the object is not
  // exchanged. The page thus keeps its separate copy, can go on editing it and can save again. If
  // either side has no settings, the format is skipped and the rest is still saved.
  if (const TRef<IFileEncoderSettings> own = fModule->GetFileEncoderSettings(); own && fSettings)
    Supports<ISerializable>(own)->Assign(Supports<ISerializable>(fSettings));
  fModule->SetProgressBarOptions(
      TGUIEnumSet<TProgressBarOptions>::FromCheckListBoxFiltered(clbProgressBar, kVTProgressBarMembers));
  fModule->SetOptions(TGUIEnumSet<TVTOptions>::FromCheckListBox(clbOptions));
}

void TVTConfigPageForm::SavePermanently() {
  // The module is written out, not the controls: edits that Save has not yet passed to the module
  // are not part of what is stored.
  if (fModule) WriteVTConfiguration(Supports<ITarvokInstance>(fInstance), *fModule);
}

void RegisterVTConfigPage(IFactory& iFactory) {
  // One adapter is registered under both identifiers, so the configuration utility and the control
  // panel share the same page class.
  const TRef<IConfigPageAdapter> page = ConfigPageAdapterOf<TVTConfigPageForm>();
  iFactory.RegisterClass(IConfigPageAdapter::IID, page, 0);
  iFactory.RegisterClass(kControlPanelPageGUID, page, 0);
}

// Only the function's address is handed over here; the page itself is registered when that
// function is called with a factory.
void InstallVoiceTrackingGui() { AddModuleRegistration("VT", &RegisterVTConfigPage); }

}  // namespace tarvok::gui
