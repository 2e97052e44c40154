// The mixdown dialog and the interactive entry of the mixdown module.
#include "gui/processing/mixdown_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "classes/factory.h"
#include "classes/text_functions.h"
#include "gui/base/config_dialog.h"
#include "gui/base/file_dialogs.h"
#include "gui/base/gui_enum_set.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/translated_text.h"
#include "gui/processing/dsp_chain_page.h"
#include "gui/processing/file_encoder_dialog.h"
#include "platform/ascii_text.h"
#include "platform/strformat.h"
#include "platform/translate.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// Presents one mixdown job as a tabbed dialog, from the choice of items to the report of the
// result. RunMixdownInteractive splits the playlist and opens the form on the usable items; the
// form creates the job, and AfterConstruction copies the job's settings into the controls. Edits
// of the regions and item types flow back into the job, held off by fLoading while the lists are
// being filled. A timer shows the progress. The end, whether by message or by the button, goes
// through BeginEnd to a worker thread and returns through EndDone, with fFinishing barring a
// second ending in between.
TBassMixdownForm::TBassMixdownForm(QWidget* iOwner, const TRef<IPlaylist>& iPlaylist,
                                   const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance), fJob(std::make_unique<TMixdownJob>(iInstance, iPlaylist)) {
  setWindowTitle("Mixdown");
  auto* layout = new QVBoxLayout(this);
  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  layout->addWidget(pcMain, 1);

  auto* tsOutput = new QWidget(pcMain);
  auto* output = new QFormLayout(tsOutput);
  auto* formatRow = new QHBoxLayout();
  lblFormat = new QLabel(tsOutput);
  lblFormat->setObjectName("lblFormat");
  btnChange = new QPushButton("Change...", tsOutput);
  btnChange->setObjectName("btnChange");
  // Push buttons in a QDialog are auto-default unless told otherwise. With this off, Enter goes to
  // the dialog's default button even while this one has the focus.
  btnChange->setAutoDefault(false);
  formatRow->addWidget(lblFormat, 1);
  formatRow->addWidget(btnChange);
  output->addRow("Format:", formatRow);
  auto* nameRow = new QHBoxLayout();
  edFilename = new QLineEdit(tsOutput);
  edFilename->setObjectName("edFilename");
  btnSelect = new QPushButton("Select...", tsOutput);
  btnSelect->setObjectName("btnSelect");
  btnSelect->setAutoDefault(false);
  nameRow->addWidget(edFilename, 1);
  nameRow->addWidget(btnSelect);
  output->addRow("Filename:", nameRow);
  pcMain->addTab(tsOutput, "Output File");

  clbRegions = new QListWidget(pcMain);
  clbRegions->setObjectName("clbRegions");
  pcMain->addTab(clbRegions, "Regions");

  auto* tsCueSheet = new QWidget(pcMain);
  auto* cue = new QVBoxLayout(tsCueSheet);
  cbCueSheet = new QCheckBox("Create a cue sheet file including the following item types", tsCueSheet);
  cbCueSheet->setObjectName("cbCueSheet");
  clbItemTypes = new QListWidget(tsCueSheet);
  clbItemTypes->setObjectName("clbItemTypes");
  cue->addWidget(cbCueSheet);
  cue->addWidget(clbItemTypes, 1);
  pcMain->addTab(tsCueSheet, "Cue Sheet");

  auto* tsProcessing = new QWidget(pcMain);
  tsProcessing->setObjectName("tsProcessing");
  auto* processing = new QVBoxLayout(tsProcessing);
  processing->setContentsMargins(0, 0, 0, 0);
  // The page gets the job's plug-in list in AfterConstruction and has it taken away again in
  // BeforeDestruction.
  fDSPPage = MakeForm<TBassDSPPluginsConfigPageForm>(tsProcessing, true, iInstance);
  processing->addWidget(fDSPPage);
  pcMain->addTab(tsProcessing, "Sound Processing");

  auto* gbProgress = new QGroupBox("Progress", this);
  gbProgress->setObjectName("gbProgress");
  auto* progress = new QGridLayout(gbProgress);
  lblTitle = new QLabel(gbProgress);
  lblTitle->setObjectName("lblTitle");
  lblPosition = new QLabel("0:00:00", gbProgress);
  lblPosition->setObjectName("lblPosition");
  lblPosition->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  pbProgress = new QProgressBar(gbProgress);
  pbProgress->setObjectName("pbProgress");
  // The bar counts in hundredths of a percent: 10000 is the full duration.
  pbProgress->setRange(0, 10000);
  pbProgress->setValue(0);
  pbProgress->setTextVisible(false);
  progress->addWidget(lblTitle, 0, 0);
  progress->addWidget(lblPosition, 0, 1);
  progress->addWidget(pbProgress, 1, 0, 1, 2);
  progress->setColumnStretch(0, 1);
  layout->addWidget(gbProgress);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnStart = new QPushButton("Start", this);
  btnStart->setObjectName("btnStart");
  btnStart->setDefault(true);
  btnClose = new QPushButton("Close", this);
  btnClose->setObjectName("btnClose");
  btnClose->setAutoDefault(false);
  buttons->addWidget(btnStart);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);

  tmrProgress = new QTimer(this);
  tmrProgress->setInterval(100);

  connect(btnChange, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnChangeClick(); }, this); });
  connect(btnSelect, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnSelectClick(); }, this); });
  connect(btnStart, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnStartClick(); }, this); });
  connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
  connect(tmrProgress, &QTimer::timeout, this, [this] { tmrProgressTimer(); });
  connect(clbRegions, &QListWidget::itemChanged, this, [this] { RegionsChanged(); });
  // itemChanged also fires when code sets a check state, so without the fLoading test the filling
  // of the list would write half-filled sets into the job.
  connect(clbItemTypes, &QListWidget::itemChanged, this, [this] {
    if (!fLoading) fJob->CueSheetItemTypes = TGUIEnumSet<TPlaylistItemTypes>::FromCheckListBox(clbItemTypes);
  });
  // Needs no fLoading test: while loading, the box is set from the job's own value, so the signal
  // writes the same value back.
  connect(cbCueSheet, &QCheckBox::toggled, this, [this](bool iOn) { fJob->CueSheet = iOn; });
  resize(520, 460);
}

TBassMixdownForm::~TBassMixdownForm() = default;

void TBassMixdownForm::AfterConstruction() {
  TBaseInstanceDialog::AfterConstruction();
  fJob->SetObserver(fMessageQueue->GetHandle());
  fJob->LoadSettings();
  // Without the flag, setting the check state of row 0 would make RegionsChanged store a set built
  // from row 0 alone, and a stored region 2 would be gone by the time its row is reached.
  fLoading = true;
  // An instance without this interface, or one without regions, leaves the tab empty.
  TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance);
  TRef<IStrings> regions = instance ? instance->GetRegions() : nullptr;
  for (int i = 0; regions && i < regions->GetCount(); ++i) {
    auto* row = new QListWidgetItem(QString::fromStdString(regions->GetItem(i)), clbRegions);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    // The set takes region numbers up to 255. Later rows are still listed but start unchecked, and
    // the range test comes first so that the set is not asked for them.
    row->setCheckState(i <= 255 && fJob->Regions.test(size_t(i)) ? Qt::Checked : Qt::Unchecked);
  }
  lblFormat->setText(QString::fromStdString(fJob->GetEncoderSettings()->GetSummary()));
  cbCueSheet->setChecked(fJob->CueSheet);
  TGUIEnumSet<TPlaylistItemTypes>::ToCheckListBox(clbItemTypes, fJob->CueSheetItemTypes);
  fDSPPage->SetList(TRef<IBaseList>(fJob->GetDSPPlugins().Get()));
  fLoading = false;
}

void TBassMixdownForm::BeforeDestruction() {
  tmrProgress->stop();
  // The worker uses the job through a raw pointer and captures this, so it must have ended before
  // the job is touched below and freed with the form. The join lasts until the worker's Stop or
  // End has returned.
  if (fEnder.joinable()) fEnder.join();
  fFinishing = false;
  try {
    fJob->Stop();
  } catch (const std::exception&) {
    // Stopping keeps what was written; nothing is left to report to a closing dialog.
  }
  // The page lets go of the job's list while the job still exists.
  fDSPPage->SetList(nullptr);
  fJob->SaveSettings();
  TBaseInstanceDialog::BeforeDestruction();
}

// Rebuilds the whole set from the check marks, whichever row changed: rows 0 and 2 checked give
// {0, 2}. Rows from 256 on are not read.
void TBassMixdownForm::RegionsChanged() {
  if (fLoading) return;
  TSetOfByte regions;
  for (int row = 0; row < clbRegions->count() && row <= 255; ++row)
    if (clbRegions->item(row)->checkState() == Qt::Checked) regions.set(size_t(row));
  fJob->Regions = regions;
}

// The adapter edits the job's own settings object, so nothing is copied back; summary and
// extension are simply read from it again. A missing adapter or a false answer ends the method
// before label or name change.
void TBassMixdownForm::btnChangeClick() {
  TRef<IInterface> settings(fJob->GetEncoderSettings().Get());
  TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance->GetFactory(), settings);
  if (!adapter || !adapter->ConfigureObject(fInstance, settings, nullptr)) return;
  lblFormat->setText(QString::fromStdString(fJob->GetEncoderSettings()->GetSummary()));
  const std::string name = edFilename->text().toStdString();
  if (name.empty()) return;
  std::filesystem::path path(name);
  // The file name follows the format: "show.mp3" becomes "show.wav" when the new extension is
  // "wav", and a name without an extension gets one.
  path.replace_extension("." + fJob->GetEncoderSettings()->GetExtension());
  edFilename->setText(QString::fromStdString(path.string()));
}

void TBassMixdownForm::btnSelectClick() {
  const std::string extension = fJob->GetEncoderSettings()->GetExtension();
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Tr("Select Output File");
  // The extension comes without its dot: "mp3" gives the untranslated filter "MP3 files (*.mp3)",
  // and the dot is put in front for Extensions.
  request.Filters = {Format(Tr("%s files (*.%s)"), UpperAscii(extension).c_str(), extension.c_str())};
  request.Extensions = {"." + extension};
  request.Filename = edFilename->text().toStdString();
  const TFileDialogAnswer answer = RunFileDialog(request, this);
  if (answer.Accepted && !answer.Files.empty()) edFilename->setText(QString::fromStdString(answer.Files.front()));
}

// The state of the job decides what a click means, not the caption. Clicks during an ending are
// dropped, as a second BeginEnd would overwrite a thread that has not been joined.
void TBassMixdownForm::btnStartClick() {
  if (fFinishing) return;
  if (fJob->Running()) {
    BeginEnd(true);
    return;
  }
  Start();
}

void TBassMixdownForm::Start() {
  const std::string name = edFilename->text().toStdString();
  if (name.empty()) {
    ShowInformation(Tr("Please select an output file first."));
    return;
  }
  lblTitle->clear();
  pbProgress->setValue(0);
  lblPosition->setText("0:00:00");
  // If this throws, the lines below are skipped: the button still reads "Start", Close stays
  // enabled and the timer stays off.
  fJob->Start(name);
  btnStart->setText(TrQ("Stop"));
  // closeEvent and reject read this button's state, so disabling it also blocks the window's close
  // button and Escape.
  btnClose->setEnabled(false);
  tmrProgress->start();
}

void TBassMixdownForm::tmrProgressTimer() {
  // During an ending the worker is inside the job, so the timer keeps away from it.
  if (fFinishing || !fJob->Running()) return;
  const TTimeValue position = fJob->GetPosition();
  const TTimeValue duration = fJob->GetDuration();
  // Position 45 of duration 180 gives 2500, a quarter of the bar. The clamp holds a position past
  // the end at 10000, and a duration of 0 shows an empty bar instead of being divided by.
  pbProgress->setValue(duration > 0 ? std::clamp(int(std::trunc(10000.0 * position / duration)), 0, 10000) : 0);
  lblPosition->setText(QString::fromStdString(FormatTimeValue("hh:n!n:ss", true, position)));
  // While there is no current item, the last title stays.
  if (TRef<IPlaylistItem> item = fJob->GetCurrentItem()) lblTitle->setText(QString::fromStdString(item->GetTitle()));
}

void TBassMixdownForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  // The message may be taken from the queue after Stop was pressed or after the job is over; one
  // of the two tests then drops it.
  if (iMessage->GetMessageType() == "MIXDOWN_ENDED" && !fFinishing && fJob->Running()) {
    // The last refresh has to come before BeginEnd, because fFinishing makes the timer method
    // return at once.
    tmrProgressTimer();
    BeginEnd(false);
  }
}

void TBassMixdownForm::BeginEnd(bool iCancel) {
  // Set on the GUI thread before the worker starts, so that clicks, timer ticks and messages leave
  // the job alone. It also keeps to one worker at a time: assigning to a std::thread that is still
  // joinable ends the program.
  fFinishing = true;
  btnStart->setEnabled(false);
  btnClose->setEnabled(false);
  fEnder = std::thread([this, iCancel, job = fJob.get()] {
    bool completed = false;
    std::string error;
    // An exception leaving a thread function would end the program, so its text travels to EndDone
    // instead, with completed still false.
    try {
      completed = (iCancel ? job->Stop() : job->End()) == mdCompleted;
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Dropped when the form is gone; its destruction waits for this thread first.
    RunOnGuiThread(this, [this, iCancel, completed, error] { EndDone(iCancel, completed, error); });
  });
}

void TBassMixdownForm::EndDone(bool iCancel, bool iCompleted, const std::string& iError) {
  // The worker has already posted its result and has nothing left to do. Joining makes fEnder free
  // for the next mixdown.
  if (fEnder.joinable()) fEnder.join();
  fFinishing = false;
  tmrProgress->stop();
  btnStart->setText(TrQ("Start"));
  btnStart->setEnabled(true);
  // After a run, Enter closes the dialog instead of starting the same mixdown again.
  btnStart->setDefault(false);
  btnClose->setEnabled(true);
  btnClose->setDefault(true);
  btnClose->setFocus();
  if (iCancel) pbProgress->setValue(0);
  // An error outranks a cancel, and a cancel outranks success. A run that ended by itself with
  // neither an error nor mdCompleted shows no message.
  if (!iError.empty())
    MessageDialogEx(iError, TMsgDlgType::Error, Tr("Error"), 0, 0, {Tr("OK")}, this);
  else if (iCancel)
    ShowInformation(Tr("Mixdown was canceled."));
  else if (iCompleted)
    ShowInformation(Tr("Mixdown completed successfully."));
}

void TBassMixdownForm::ShowInformation(const std::string& iText) {
  MessageDialogEx(iText, TMsgDlgType::Information, Tr("Information"), 0, 0, {Tr("OK")}, this);
}

void TBassMixdownForm::closeEvent(QCloseEvent* iEvent) {
  // An ignored close event leaves the window open; reject does the same for Escape.
  if (!btnClose->isEnabled()) {
    iEvent->ignore();
    return;
  }
  TBaseInstanceDialog::closeEvent(iEvent);
}

void TBassMixdownForm::reject() {
  if (!btnClose->isEnabled()) return;
  TBaseInstanceDialog::reject();
}

// ---- the interactive entry ------------------------------------------------------------------------

void RunMixdownInteractive(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iItems) {
  // Splits the playlist into Cueable, the items the job will get, and LeftOut, the summaries of
  // the others for the question below.
  TMixdownItems items = SplitMixdownItems(iInstance, iItems);
  if (!items.LeftOut.empty()) {
    std::string question = std::string(Tr("The following items are not suitable for mixdown:")) + "\n\n";
    for (const std::string& summary : items.LeftOut) question += summary + "\n";
    question += "\n" + std::string(Tr("Ignore them and continue?"));
    if (!ConfirmYesNo(question, true)) return;
  }
  // Tested after the question, so a playlist of nothing but unsuitable items first asks about them
  // and then is reported as empty.
  if (!items.Cueable || items.Cueable->GetCount() == 0) {
    MessageDialogEx(Tr("Playlist is empty."), TMsgDlgType::Information, Tr("Information"), 0, 0, {Tr("OK")});
    return;
  }
  // The form has no owner widget, so this pointer frees it once the modal dialog has returned.
  std::unique_ptr<TBassMixdownForm> form(MakeForm<TBassMixdownForm>(nullptr, items.Cueable, iInstance));
  RunModalDialog(form.get());
}

void InstallMixdownDialog() {
  // The form's Change button depends on the format dialog being registered.
  InstallFileEncoderDialog();
  TMixdownModule::SetInteractiveRunner(&RunMixdownInteractive);
}

}  // namespace tarvok::gui
