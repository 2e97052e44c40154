// The voice-track recorder window.
#include "gui/voicetrack/vt_recorder_form.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QCursor>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

#include "classes/configuration.h"
#include "classes/remote_controller.h"
#include "classes/text_functions.h"
#include "gui/base/button_skin.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/peakmeter.h"
#include "gui/base/progress_bar.h"
#include "gui/base/progress.h"
#include "gui/base/skinned_button.h"
#include "gui/cueing/mix_editor_form.h"
#include "gui/waveform/multi_waveform_editor.h"
#include "gui/waveform/waveform_display.h"
#include "gui/waveform/waveform_skin.h"
#include "platform/datetime.h"
#include "platform/datetime_format.h"
#include "platform/strformat.h"
#include "platform/system_utils.h"
#include "platform/translate.h"
#include "playlist/playlist.h"
#include "playlist/templates.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

QString Q(const std::string& iText) { return QString::fromStdString(iText); }

// Indexed by TVTAction, as are the captions below and ActionButton: three entries for A, three for
// B, three for recording. The order of the enumeration and of both tables must stay the same.
constexpr const char* kActionNames[] = {"btnAStart",      "btnAFadeOut",   "btnAStop",
                                        "btnBStart",      "btnBFadeOut",   "btnBStop",
                                        "btnRecordStart", "btnRecordStop", "btnRecordCancel"};
constexpr const char* kActionCaptions[] = {"Start", "FadeOut", "Stop", "Start", "FadeOut", "Stop",
                                           "Record Start", "Record Stop", "Record Cancel"};

// A paint box: its painting is the window's.
class TPaintBox : public QWidget {
 public:
  // Takes the painting as a callback, so the window can draw the progress bars and the live peaks
  // from its own state without a widget class for each.
  TPaintBox(QWidget* iParent, std::function<void(QWidget&)> iPaint) : QWidget(iParent), fPaint(std::move(iPaint)) {}

 protected:
  void paintEvent(QPaintEvent*) override { fPaint(*this); }

 private:
  std::function<void(QWidget&)> fPaint;
};

}  // namespace

// The recorder is made in the initializer list, ahead of BuildControls, because the callbacks
// wired there use it. It is opened later, in AfterConstruction, when the message queue it reports
// to is available.
TVTRecorderForm::TVTRecorderForm(QWidget* iOwner, const TRef<IPlaylistItem>& iItemA, const TRef<IPlaylistItem>& iItemB,
                                 const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance),
      fRecorder(std::make_unique<TVTRecorder>(iInstance, iItemA, iItemB)) {
  setWindowTitle("Voice Track Recorder");
  setObjectName("VTRecorderForm");
  BuildControls();
}

// ---- controls ------------------------------------------------------------------------------------

QWidget* TVTRecorderForm::BuildPlayerPanel(TVTSlot iSlot) {
  // Builds one player row and files its widgets under the slot number, so that later code can
  // treat A and B in a loop. The mic row uses index 2 in the arrays that it shares.
  auto* panel = new QWidget(this);
  panel->setObjectName(iSlot == slotA ? "pnlPlayerA" : "pnlPlayerB");
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(2, 2, 2, 2);
  auto* name = new QLabel(iSlot == slotA ? "A" : "B", panel);
  QFont big = name->font();
  big.setPointSize(20);
  big.setBold(true);
  name->setFont(big);
  name->setFixedWidth(30);
  name->setAlignment(Qt::AlignCenter);
  row->addWidget(name);

  auto* middle = new QVBoxLayout;
  lblTitle[iSlot] = new QLabel(panel);
  middle->addWidget(lblTitle[iSlot]);
  Display[iSlot] = new TWaveformDisplay(panel, fInstance);
  Display[iSlot]->setMinimumHeight(80);
  middle->addWidget(Display[iSlot], 1);
  row->addLayout(middle, 1);

  Peakmeter[iSlot] = new TPeakmeter(panel, fInstance);
  Peakmeter[iSlot]->SetOrientation(poVertical);
  Peakmeter[iSlot]->setFixedWidth(16);
  row->addWidget(Peakmeter[iSlot]);

  VolumeBar[iSlot] = new QSlider(Qt::Vertical, panel);
  VolumeBar[iSlot]->setRange(0, 100);
  VolumeBar[iSlot]->setTickInterval(6);
  VolumeBar[iSlot]->setTickPosition(QSlider::TicksBothSides);
  // Puts the minimum at the top, so value 0 at the top is full volume and 100 at the bottom is
  // silence. BarMoved and MoveBar both count on this direction.
  VolumeBar[iSlot]->setInvertedAppearance(true);
  VolumeBar[iSlot]->setInvertedControls(true);
  VolumeBar[iSlot]->setValue(0);
  row->addWidget(VolumeBar[iSlot]);

  auto* right = new QVBoxLayout;
  lblTime[iSlot] = new QLabel("00:00:00", panel);
  QFont time = lblTime[iSlot]->font();
  time.setPointSize(14);
  lblTime[iSlot]->setFont(time);
  right->addWidget(lblTime[iSlot]);
  // The slot is captured by value, as the callback runs long after this function has returned.
  pbProgress[iSlot] = new TPaintBox(panel, [this, iSlot](QWidget& iCanvas) { PaintProgress(iSlot, iCanvas); });
  pbProgress[iSlot]->setFixedHeight(14);
  right->addWidget(pbProgress[iSlot]);
  auto* buttons = new QHBoxLayout;
  for (int i = 0; i < 3; ++i) {
    // Turns slot and column into an action number: slot 1 with column 2 gives 5, which is
    // "btnBStop".
    const int action = iSlot * 3 + i;
    auto* button = new QPushButton(Q(Tr(kActionCaptions[action])), panel);
    button->setObjectName(kActionNames[action]);
    ActionButton[size_t(action)] = button;
    buttons->addWidget(button);
  }
  right->addLayout(buttons);
  auto* rightPanel = new QWidget(panel);
  rightPanel->setLayout(right);
  rightPanel->setFixedWidth(240);
  row->addWidget(rightPanel);
  // Connected last, so that setting up the range and the first value does not reach BarMoved.
  connect(VolumeBar[iSlot], &QSlider::valueChanged, this, [this, iSlot] { BarMoved(iSlot); });
  return panel;
}

QWidget* TVTRecorderForm::BuildMicPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName("pnlMic");
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(2, 2, 2, 2);
  auto* name = new QLabel("M", panel);
  QFont big = name->font();
  big.setPointSize(20);
  big.setBold(true);
  name->setFont(big);
  name->setFixedWidth(30);
  name->setAlignment(Qt::AlignCenter);
  row->addWidget(name);
  pbRecord = new TPaintBox(panel, [this](QWidget& iCanvas) { PaintLivePeaks(iCanvas); });
  pbRecord->setObjectName("pbRecord");
  pbRecord->setMinimumHeight(60);
  // Resizing must reach the recorder, which keeps one peak value for each pixel column; see
  // eventFilter.
  pbRecord->installEventFilter(this);
  row->addWidget(pbRecord, 1);
  Peakmeter[2] = new TPeakmeter(panel, fInstance);
  Peakmeter[2]->SetOrientation(poVertical);
  Peakmeter[2]->setFixedWidth(16);
  row->addWidget(Peakmeter[2]);
  auto* right = new QVBoxLayout;
  lblTime[2] = new QLabel("--", panel);
  QFont time = lblTime[2]->font();
  time.setPointSize(14);
  lblTime[2]->setFont(time);
  right->addWidget(lblTime[2]);
  auto* buttons = new QHBoxLayout;
  // Relies on the three record actions having consecutive values.
  for (int action = vtaRecordStart; action <= vtaRecordCancel; ++action) {
    auto* button = new QPushButton(Q(Tr(kActionCaptions[action])), panel);
    button->setObjectName(kActionNames[action]);
    ActionButton[size_t(action)] = button;
    buttons->addWidget(button);
  }
  right->addLayout(buttons);
  auto* rightPanel = new QWidget(panel);
  rightPanel->setLayout(right);
  rightPanel->setFixedWidth(300);
  row->addWidget(rightPanel);
  return panel;
}

// Lays out the window and wires the buttons. Commands run inside RunGuarded, and the timers are
// only prepared here; AfterConstruction starts them once the recorder is open.
void TVTRecorderForm::BuildControls() {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(4, 4, 4, 4);
  main->addWidget(BuildPlayerPanel(slotA), 2);
  main->addWidget(BuildPlayerPanel(slotB), 2);
  main->addWidget(BuildMicPanel(), 1);

  vstTakes = new QTreeWidget(this);
  vstTakes->setObjectName("vstTakes");
  vstTakes->setColumnCount(3);
  vstTakes->setHeaderHidden(true);
  vstTakes->setRootIsDecorated(false);
  vstTakes->header()->resizeSection(0, 100);
  vstTakes->header()->resizeSection(2, 200);
  vstTakes->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  vstTakes->header()->setStretchLastSection(false);
  vstTakes->setMinimumHeight(100);
  main->addWidget(vstTakes, 1);

  auto* metadata = new QWidget(this);
  metadata->setObjectName("pnlMetadata");
  auto* metaRow = new QHBoxLayout(metadata);
  metaRow->setContentsMargins(0, 0, 0, 0);
  metaRow->addWidget(new QLabel(Q(Tr("Title:")), metadata));
  edTitle = new QLineEdit(metadata);
  edTitle->setObjectName("edTitle");
  metaRow->addWidget(edTitle, 1);
  main->addWidget(metadata);

  sbStatus = new QStatusBar(this);
  lblStatus = new QLabel(sbStatus);
  lblStatus->setMinimumWidth(50);
  sbStatus->addWidget(lblStatus);
  sbStatus->setSizeGripEnabled(false);

  auto* buttons = new QWidget(this);
  buttons->setObjectName("pnlButtons");
  auto* buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  btnEdit = new QPushButton("EDIT", buttons);
  btnEdit->setObjectName("btnEdit");
  btnSave = new QPushButton("SAVE", buttons);
  btnSave->setObjectName("btnSave");
  btnCancel = new QPushButton("CANCEL", buttons);
  btnCancel->setObjectName("btnCancel");
  buttonRow->addWidget(btnEdit);
  buttonRow->addStretch(1);
  buttonRow->addWidget(btnSave);
  buttonRow->addWidget(btnCancel);
  main->addWidget(buttons);
  main->addWidget(sbStatus);

  // Covers the buttons of all three panels, so it has to run after the panels have filled
  // ActionButton.
  for (int action = 0; action < int(ActionButton.size()); ++action)
    connect(ActionButton[size_t(action)], &QPushButton::clicked, this,
            [this, action] { RunGuarded([&] { Execute(TVTAction(action)); }, this); });
  connect(btnEdit, &QPushButton::clicked, this, [this] { RunGuarded([this] { EditClick(); }, this); });
  connect(btnSave, &QPushButton::clicked, this, [this] { RunGuarded([this] { SaveClick(); }, this); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { RunGuarded([this] { CancelClick(); }, this); });
  // EDIT and SAVE depend on the focused take, so their state is worked out again whenever the
  // selection moves.
  connect(vstTakes, &QTreeWidget::currentItemChanged, this, [this] { UpdateControls(); });
  connect(vstTakes, &QTreeWidget::itemDoubleClicked, this, [this] { RunGuarded([this] { EditClick(); }, this); });

  timTimer = new QTimer(this);
  timTimer->setInterval(100);
  connect(timTimer, &QTimer::timeout, this, [this] { DisplayTick(); });
  timEnvelope = new QTimer(this);
  timEnvelope->setInterval(100);
  // Uses fRecorder without a null test, which is why BeforeDestruction stops this timer before it
  // drops the recorder.
  connect(timEnvelope, &QTimer::timeout, this, [this] { fRecorder->EnvelopeTick(); });
  // The starting size; showEvent may replace it with a stored window position.
  resize(900, 640);
}

// ---- life ----------------------------------------------------------------------------------------

void TVTRecorderForm::AfterConstruction() {
  TBaseInstanceDialog::AfterConstruction();
  fProgressBarColors.Idle = ButtonFaceColor();
  fProgressBarColors.Border = 0;
  fProgressBarColors.IdleBorder = 0x808080;
  fProgressBarColors.Elapsed = 0x808080;
  fProgressBarColors.Remain = 0x00FF00;
  fProgressBarColors.Outro = 0x008000;
  fProgressBarColors.Ramp1 = 0x0000FF;
  fProgressBarColors.Ramp2 = 0x0066FF;
  fProgressBarColors.Ramp3 = 0x00FFFF;
  fProgressBarColors.ElapsedRamp = 0x808080;

  // A default title made from the local time. The user may change it; SaveClick takes the text as
  // it stands then.
  edTitle->setText(Q("VoiceTrack-" + FormatDateTime("yyyymmdd-hhnnss", LocalClockNow())));

  TVTRecorder::THooks hooks;
  // The hooks capture this window, so the recorder must not outlive it; BeforeDestruction resets
  // it.
  hooks.ShowError = [this](const std::string& iText) { ShowError(iText); };
  hooks.Progress = [this] { return TRef<IProgressIndicator>(MakeRef<TProgressFormWrapper>(fInstance, true, 0, Tr("Effects")).Get()); };
  hooks.VolumeMoved = [this](TVTSlot iSlot, float iLevel) { MoveBar(iSlot, iLevel); };
  // Messages for the recorder are addressed to this window's queue and come back through
  // DoProcessMessage.
  fRecorder->Open(std::move(hooks), TObjectID(fMessageQueue->GetHandle()));
  fProgressBarOptions = fRecorder->VTModule()->GetProgressBarOptions();
  const bool showTitle = fRecorder->VTModule()->GetOptions().Contains(vtoShowTitle);

  for (TVTSlot slot : {slotA, slotB}) {
    const TVTSlotData& data = fRecorder->Slot(slot);
    lblTitle[slot]->setVisible(showTitle);
    if (data.Item) lblTitle[slot]->setText(Q(data.Item->GetArtist() + " - " + data.Item->GetTitle()));
    TWaveformDisplay& display = *Display[slot];
    // The slot is looked up again at each call, so the display follows the current source control.
    // -1 tells it that there is no position.
    display.OnGetPosition = [this, slot](TWaveformDisplay&) {
      const TRef<ISourceControl>& control = fRecorder->Slot(slot).SourceControl;
      return control ? double(control->GetPosition()) : -1.0;
    };
    display.OnSetPosition = [this, slot](TWaveformDisplay&, double iPosition) {
      // Clicking in a waveform must not move a player while a take is being recorded.
      if (fRecorder->IsRecording()) return;
      if (const TRef<ISourceControl>& control = fRecorder->Slot(slot).SourceControl) control->SetPosition(iPosition);
    };
    display.SetItem(data.Item);
    if (data.SourceControl) {
      Peakmeter[slot]->SetLevelInfo(Supports<ILevelInfo>(data.SourceControl));
      // Changes of the player now arrive as messages and refresh the buttons. BeforeDestruction
      // ends each observation begun here.
      fMessageQueue->BeginObserve(data.SourceControl.Get());
    }
  }
  if (fRecorder->RecordDeviceAcquired()) {
    Peakmeter[2]->SetLevelInfo(Supports<ILevelInfo>(fRecorder->RecordDevice()));
    Peakmeter[2]->SetChannelCount(fRecorder->RecordDevice()->GetChannelCount());
  }
  if (IObservable* remotes = RemoteControllerOf(fInstance).Get()) fMessageQueue->BeginObserve(remotes);
  // Starts both players at 0 dB, which is the top of the volume bar.
  for (TVTSlot slot : {slotA, slotB}) fRecorder->SetVolume(slot, "GUI", 0);
  // Gives the peak buffer its first size; later changes come through eventFilter.
  fRecorder->ResizePeaks(pbRecord->width());
  UpdateControls();
  timTimer->start();
  timEnvelope->start();
}

// Takes AfterConstruction apart in reverse. Timers, observations and meters all reach into the
// recorder or its devices, so they are ended before fRecorder is reset, and the base class is
// called last.
void TVTRecorderForm::BeforeDestruction() {
  timTimer->stop();
  timEnvelope->stop();
  // The queue may be missing, in which case there is nothing to stop observing.
  if (fMessageQueue) {
    if (IObservable* remotes = RemoteControllerOf(fInstance).Get()) fMessageQueue->EndObserve(remotes);
    for (TVTSlot slot : {slotA, slotB})
      if (const TRef<ISourceControl>& control = fRecorder->Slot(slot).SourceControl)
        fMessageQueue->EndObserve(control.Get());
  }
  // The meters let go of their level sources while the recorder that supplied them still exists.
  for (TPeakmeter* meter : Peakmeter)
    if (meter) meter->SetLevelInfo(nullptr);
  // A window that was never shown has no position worth saving, and saving it would overwrite the
  // stored one.
  if (!fFirstShow) SaveWindowPosition(fInstance, kSection, this);
  // Paint events and messages may still come in after this, which is why UpdateControls,
  // DisplayTick and the paint methods test fRecorder for null.
  fRecorder.reset();
  TBaseInstanceDialog::BeforeDestruction();
}

void TVTRecorderForm::showEvent(QShowEvent* iEvent) {
  // Restores the stored position on the first show only, so hiding and showing the window again
  // leaves it where the user put it.
  if (fFirstShow) {
    fFirstShow = false;
    RestoreWindowPosition(fInstance, kSection, this, false);
  }
  TBaseInstanceDialog::showEvent(iEvent);
}

void TVTRecorderForm::reject() {
  // Escape and the close box are CANCEL, with its question.
  if (fClosing) {
    TBaseInstanceDialog::reject();
    return;
  }
  RunGuarded([this] { CancelClick(); }, this);
}

bool TVTRecorderForm::eventFilter(QObject* iObject, QEvent* iEvent) {
  // Keeps the number of peak values equal to the width in pixels, since PaintVTLivePeaks draws
  // value i at x = i.
  if (iObject == pbRecord && iEvent->type() == QEvent::Resize) fRecorder->ResizePeaks(pbRecord->width());
  // The event is passed on, so the paint box still handles its own resize.
  return TBaseInstanceDialog::eventFilter(iObject, iEvent);
}

void TVTRecorderForm::ShowError(const std::string& iText) {
  MessageDialogEx(iText, TMsgDlgType::Error, "", 0, 0, {Tr("OK")}, this);
}

// ---- commands ------------------------------------------------------------------------------------

void TVTRecorderForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  // The command text is the first data value; a message without data is ignored.
  if (type == "EXECUTE" && iMessage->GetDataCount() > 0) {
    ExecuteCommand(iMessage->GetData(0).AsString());
  } else if (type == "PLAYLISTITEM_CHANGE") {
    UpdateControls();
  } else if (type == "SOURCECONTROL_CHANGE") {
    // A change of the volume alone does not touch the controls.
    if (iMessage->GetDataCount() > 0 && iMessage->GetData(0).AsInt64() == int64_t(cdSCVolume)) return;
    UpdateControls();
  }
}

// Tries the window's own three commands first and hands everything else to the recorder. Returns
// false when the recorder is gone or does not know the command. SAVE and CANCEL still ask their
// questions when they come from a remote.
bool TVTRecorderForm::ExecuteCommand(const std::string& iCommand) {
  if (!fRecorder) return false;
  if (iCommand == "VT SAVE") {
    SaveClick();
  } else if (iCommand == "VT CANCEL") {
    CancelClick();
  } else if (iCommand == "VT EDIT") {
    EditClick();
  } else {
    const size_t takes = fRecorder->Takes().size();
    if (!fRecorder->ExecuteCommand(iCommand)) return false;
    // The list is rebuilt only when the number of takes has changed, because RefreshTakes moves
    // the selection to the last row and would undo the user's choice.
    if (fRecorder->Takes().size() != takes) RefreshTakes();
    UpdateControls();
  }
  return true;
}

// The path of the nine action buttons. It compares the number of takes in the same way as
// ExecuteCommand, since stopping a recording may add one.
void TVTRecorderForm::Execute(TVTAction iAction) {
  const size_t takes = fRecorder->Takes().size();
  fRecorder->Execute(iAction);
  if (fRecorder->Takes().size() != takes) RefreshTakes();
  UpdateControls();
}

// ---- volume --------------------------------------------------------------------------------------

void TVTRecorderForm::BarMoved(TVTSlot iSlot) {
  // fNoFeedback is set while MoveBar places the bar, so a change that came from the recorder is
  // not sent back to it.
  if (fNoFeedback || !fRecorder) return;
  QSlider& bar = *VolumeBar[iSlot];
  // Turns the bar into a linear factor and then into decibels: value 0 gives 1.0 and so 0 dB,
  // value 25 gives 0.75, and value 100 gives 0.
  const float level = ScaleToDB(1.0f - float(bar.value()) / float(bar.maximum()));
  fRecorder->SetVolume(iSlot, "GUI", level);
  bar.setToolTip(Q(Format("%.1f dB", double(level))));
  // Shown at the mouse pointer so that the level can be read while dragging, without waiting for
  // the usual hover delay.
  if (bar.isVisible()) QToolTip::showText(QCursor::pos(), bar.toolTip(), &bar);
}

// The reverse of BarMoved, called by the recorder through the VolumeMoved hook, for example during
// a fade. It moves the bar without setting the volume again.
void TVTRecorderForm::MoveBar(TVTSlot iSlot, float iLevel) {
  QSlider& bar = *VolumeBar[iSlot];
  fNoFeedback = true;
  // A factor of 0.75 gives (1 - 0.75) * 100 = 25. Levels above 0 dB come out negative and are
  // clamped to the top of the bar.
  const int position = int(std::lround((1.0 - DBToScale(iLevel)) * bar.maximum()));
  bar.setValue(std::clamp(position, bar.minimum(), bar.maximum()));
  fNoFeedback = false;
  bar.setToolTip(Q(Format("%.1f dB", double(iLevel))));
}

// ---- takes ---------------------------------------------------------------------------------------

void TVTRecorderForm::RefreshTakes() {
  vstTakes->clear();
  const auto& takes = fRecorder->Takes();
  QTreeWidgetItem* last = nullptr;
  for (const auto& take : takes) {
    auto* row = new QTreeWidgetItem(vstTakes);
    row->setText(0, Q(Format(Tr("Take %d"), take->TakeNo)));
    // A take without a mic item is listed with length 0.
    const double d = take->ItemMic ? double(take->ItemMic->GetDuration()) : 0.0;
    row->setText(1, Q(FormatTimeValue("hh:n!nn:ss", true, d)));
    row->setSizeHint(0, QSize(100, 32));
    last = row;
  }
  if (last) {
    // The last take becomes the current one, so EDIT and SAVE act on it unless the user picks
    // another. This also triggers UpdateControls through currentItemChanged.
    vstTakes->setCurrentItem(last);
    last->setSelected(true);
    vstTakes->scrollToItem(last);
  }
}

// Finds the take by row number. The result belongs to the recorder and must not be kept beyond the
// current command. It is null when no row is selected or when the list and the takes differ in
// length for a moment.
TVTTake* TVTRecorderForm::FocusedTake() const {
  const int index = vstTakes->currentItem() ? vstTakes->indexOfTopLevelItem(vstTakes->currentItem()) : -1;
  const auto& takes = fRecorder->Takes();
  return index >= 0 && index < int(takes.size()) ? takes[size_t(index)].get() : nullptr;
}

// Puts the take's A, mic and B items into a temporary playlist and opens the mix editor on it. The
// playlist holds the same item objects as the take, not copies made here.
void TVTRecorderForm::EditClick() {
  TVTTake* take = FocusedTake();
  // Tested here as well as in UpdateControls, because double clicks and the "VT EDIT" command do
  // not go through the button.
  if (!take || fRecorder->IsRecording()) return;
  TRef<TPlaylist> playlist = MakeRef<TPlaylist>(fInstance);
  if (take->ItemA) playlist->Add(TRef<IInterface>(take->ItemA.Get()));
  double d = 0;
  if (take->ItemMic) {
    playlist->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(take->ItemMic.Get())));
    d = take->ItemMic->GetDuration();
  }
  if (take->ItemB) playlist->Add(TRef<IInterface>(take->ItemB.Get()));
  std::unique_ptr<TMixEditorForm> editor(MakeForm<TMixEditorForm>(this, fInstance));
  editor->SetPlaylist(TRef<IPlaylist>(playlist.Get()));
  if (take->ItemA) {
    const double end = take->ItemA->GetEffectivePlaybackEnd();
    // For a take of 10 and an A that ends at 180 this passes 12 and 179: the length of the take
    // plus 2, and a point 1 before the end of A.
    if (d > 0) editor->WaveformEditor()->ZoomTo(d + 2, end - 1);
    editor->PlayFrom(end);
  } else {
    // Without A the mix begins with the voice, so the view starts at 0 and needs only one extra
    // second.
    if (d > 0 && take->ItemB) editor->WaveformEditor()->ZoomTo(d + 1, 0);
    editor->PlayFrom(0);
  }
  // When set, the callback replaces the modal loop, so the editor can be driven without a user.
  if (OnRunMixEditor)
    OnRunMixEditor(*editor);
  else
    editor->exec();
  // The editor may have changed the length of the take, which the list shows.
  RefreshTakes();
}

// Hands the focused take to the caller through the Final members, which RecordVoiceTrack reads
// after the dialog has closed. Nothing is encoded here and the playlist is not touched.
void TVTRecorderForm::SaveClick() {
  TVTTake* take = FocusedTake();
  if (!take || fRecorder->IsRecording()) return;
  // Asked only when there are other takes to lose; a single take is saved without a question.
  if (fRecorder->Takes().size() > 1 &&
      !ConfirmYesNo(Format(Tr("Use Take %d and save? This will discard all other takes."), take->TakeNo), true, this))
    return;
  FinalItemA = take->ItemA;
  FinalItemB = take->ItemB;
  FinalItemMic = take->ItemMic;
  if (FinalItemMic) FinalItemMic->SetTitle(edTitle->text().toStdString());
  fClosing = true;
  accept();
}

void TVTRecorderForm::CancelClick() {
  // Asks only when a take or a running recording would be lost. Escape and "VT CANCEL" can arrive
  // during recording even though the CANCEL button is disabled then.
  if ((!fRecorder->Takes().empty() || fRecorder->IsRecording()) &&
      !ConfirmYesNo(Tr("Cancel Voice Tracking? This will discard all recorded takes."), false, this))
    return;
  // The recording is ended before the window closes, while the recorder is still there to do it.
  if (fRecorder->IsRecording()) fRecorder->Execute(vtaRecordCancel);
  fClosing = true;
  // Calls the base class directly, because this window's own reject would lead back here.
  TBaseInstanceDialog::reject();
}

// ---- display -------------------------------------------------------------------------------------

void TVTRecorderForm::UpdateControls() {
  if (!fRecorder) return;
  const bool recording = fRecorder->IsRecording();
  const bool hasA = fRecorder->HasPlayer(slotA), hasB = fRecorder->HasPlayer(slotB);
  const bool playingA = fRecorder->IsPlaying(slotA);
  VolumeBar[slotA]->setEnabled(hasA);
  ActionButton[vtaAStop]->setEnabled(playingA);
  ActionButton[vtaAFadeOut]->setEnabled(playingA);
  // A cannot be started while recording, but it can still be stopped or faded out.
  ActionButton[vtaAStart]->setEnabled(hasA && !recording);
  VolumeBar[slotB]->setEnabled(hasB);
  // B's buttons depend only on there being a player, so B can be started and stopped under a
  // running recording.
  for (TVTAction action : {vtaBStart, vtaBFadeOut, vtaBStop}) ActionButton[action]->setEnabled(hasB);
  ActionButton[vtaRecordStart]->setEnabled(fRecorder->RecordDeviceAcquired() && !recording);
  ActionButton[vtaRecordStop]->setEnabled(recording);
  ActionButton[vtaRecordCancel]->setEnabled(recording);
  // EDIT and SAVE need both a focused take and an idle recorder, matching the tests in EditClick
  // and SaveClick.
  const bool focused = FocusedTake() != nullptr;
  btnEdit->setEnabled(!recording && focused);
  btnSave->setEnabled(!recording && focused);
  btnCancel->setEnabled(!recording);
  PaintButtons();
  // Refreshes the times at once instead of waiting up to 100 ms for the timer.
  DisplayTick();
}

void TVTRecorderForm::PaintButtons() {
  auto look = [](QPushButton* iButton, const char* iColor) {
    // A null colour clears the style sheet and gives the button its normal look back.
    iButton->setStyleSheet(iColor ? QString("QPushButton { background-color: %1; }").arg(iColor) : QString());
  };
  look(ActionButton[vtaAStart], fRecorder->IsPlaying(slotA) ? "#40c040" : nullptr);
  look(ActionButton[vtaBStart], fRecorder->IsPlaying(slotB) ? "#40c040" : nullptr);
  // Grey marks a player that is loaded but not running; with no player the button keeps its normal
  // look.
  look(ActionButton[vtaAStop], fRecorder->HasPlayer(slotA) && !fRecorder->IsPlaying(slotA) ? "#c0c0c0" : nullptr);
  look(ActionButton[vtaBStop], fRecorder->HasPlayer(slotB) && !fRecorder->IsPlaying(slotB) ? "#c0c0c0" : nullptr);
  // Red only while a recording with playback runs; a recording without playback leaves the button
  // plain.
  look(ActionButton[vtaRecordStart], fRecorder->IsRecordingWithPlayback() && fRecorder->IsRecording() ? "#ff3030" : nullptr);
}

// The text for one panel: 0 is A, 1 is B, 2 is the microphone. A counts down and B counts up, as
// the voice runs from the end of one into the start of the other.
QString TVTRecorderForm::TimeText(int iPanel) const {
  if (iPanel == 2) {
    if (!fRecorder->IsRecording()) return "--";
    return Q(FormatTimeValue("hh:n!n:ss.u", true, fRecorder->RecordedSeconds()));
  }
  const TVTSlotData& slot = fRecorder->Slot(TVTSlot(iPanel));
  // An empty slot, or one without a player, shows nothing.
  if (!slot.Item || !slot.SourceControl) return {};
  const double position = slot.SourceControl->GetPosition();
  if (iPanel == slotA)
    return Q("- " + FormatTimeValue("hh:n!n:ss.u", true,
                                    std::max(0.0, double(slot.Item->GetEffectiveDisplayEnd()) - position)));
  // While the source gives a ramp time for B, it is shown with "R" in place of the elapsed time,
  // so the speaker can see how long there is left to talk.
  const std::string ramp = FormatSourceRampTime(slot.GivenItem, slot.Source, false, "hh:n!n:ss.u", "/");
  if (!ramp.empty()) return Q("R " + ramp);
  return Q("+ " + FormatTimeValue("hh:n!n:ss.u", true, position));
}

// Runs ten times a second and after each UpdateControls. It only sets texts and requests repaints;
// the drawing itself happens later in the paint callbacks.
void TVTRecorderForm::DisplayTick() {
  if (!fRecorder) return;
  for (int i = 0; i < 3; ++i) lblTime[size_t(i)]->setText(TimeText(i));
  // Takes are held in memory until they are encoded, so the free amount matters to the user.
  // 1048576 bytes make one MB.
  lblStatus->setText(Q(Format("RAM: %d MB", int(GetAvailablePhysicalMemory() / 1048576))));
  pbRecord->update();
  for (QWidget* bar : pbProgress) bar->update();
}

// Draws from the slot as it is at the moment of painting, so the bar needs no stored position.
void TVTRecorderForm::PaintProgress(TVTSlot iSlot, QWidget& iCanvas) {
  if (!fRecorder) return;
  QPainter painter(&iCanvas);
  const TVTSlotData& slot = fRecorder->Slot(iSlot);
  DrawProgressBar(slot.Item, fInstance, slot.Source, painter, iCanvas.rect(), fProgressBarColors, fProgressBarOptions,
                  false, false);
}

// Draws each peak as a vertical line centred on the middle of the box. It takes all it needs as
// parameters and uses no window state.
void PaintVTLivePeaks(QPainter& iPainter, const QSize& iSize, const TVTLivePeaks& iPeaks, TColor iBackground,
                      TColor iNormal) {
  iPainter.fillRect(QRect(QPoint(0, 0), iSize), SkinColor(iBackground));
  iPainter.setPen(SkinColor(iNormal));
  const int c = iSize.height() - 2;
  iPeaks.WithValues([&](const std::vector<float>& iValues, int iCount) {
    // Never draws more than the buffer holds, even if the reported count is larger.
    const int n = std::min(int(iValues.size()), iCount);
    for (int i = 0; i < n; ++i) {
      const double v = std::clamp(double(iValues[size_t(i)]), 0.0, 1.0);
      // With a height of 62, c is 60, so a peak of 0.5 runs from 15 to 45. Silence gives 30 to 31:
      // the lower limit of c / 2 + 1 keeps a thin line visible where there is no sound.
      const int top = int(std::trunc(c / 2.0 * (1 - v)));
      const int bottom = std::max(int(std::trunc(c / 2.0 * (1 + v))), c / 2 + 1);
      iPainter.drawLine(i, top, i, bottom);
    }
  });
}

void TVTRecorderForm::PaintLivePeaks(QWidget& iCanvas) {
  QPainter painter(&iCanvas);
  // Borrows the skin of A's waveform, so the live recording is drawn in the same colours as the
  // players.
  const TWaveformSkin& skin = Display[slotA]->Skin();
  // A repaint after the recorder has gone still has to fill the box, so it paints the plain
  // background.
  if (!fRecorder) {
    painter.fillRect(iCanvas.rect(), SkinColor(skin.GetColor(wcBackground)));
    return;
  }
  PaintVTLivePeaks(painter, iCanvas.size(), fRecorder->Peaks(), skin.GetColor(wcBackground), skin.GetColor(wcNormal));
}

}  // namespace tarvok::gui
