// The mix editor window.
#include "gui/cueing/mix_editor_form.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDrag>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <memory>

#include "classes/configuration.h"
#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/messages.h"
#include "classes/text_functions.h"
#include "engine/source_control.h"
#include "gui/base/gui_message_queue.h"
#include "gui/base/gui_tools.h"
#include "gui/base/message_dialogs.h"
#include "gui/base/playout_window_hooks.h"
#include "gui/base/png_store.h"
#include "gui/waveform/multi_waveform_editor.h"
#include "platform/exceptions.h"
#include "platform/strformat.h"
#include "platform/sync_annotations.h"
#include "platform/translate.h"
#include "playlist/multi_playlist.h"
#include "playlist/playlist.h"
#include "playlist/playlist_item.h"
#include "services/module.h"
#include "services/services.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// Lets the user adjust how a playlist's items overlap on a shared waveform, hear the result and
// step through the edits. The window edits the caller's own playlist, while clones of it hold the
// original, the last state and the undo and redo steps. The waveform editor reports finished
// operations through callbacks, which record history and renew the preview. The preview is made on
// a pool thread when first needed, and actions requested meanwhile wait in a queue. Releasing it
// raises a generation number by which late results are recognised and dropped.
constexpr const char* kSection = "MixEditor";
constexpr const char* kOutput = "MixEditor";
// These two are keys in a snapshot's temp data: the description of the operation that connects it
// to its neighbour in the history, and the index, as decimal text, of the item whose data must be
// reloaded with it.
constexpr const char* kDescription = "Description";
constexpr const char* kReloadItem = "ReloadItem";
// The playlist change bits that move mix points or markers.
constexpr uint32_t kMixChangeBits = 0x00020002;

// The toolbar's glyphs in glyph-index order, made once for all windows and freed with the
// application (pixmaps must not outlive it).
struct TMixEditorImages {
  TPngImageList Normal, Disabled;
};
TMixEditorImages* gMixEditorImages = nullptr;

void FreeMixEditorImages() {
  delete gMixEditorImages;
  // Back to null, so that a later application object in the same process would build the images
  // again.
  gMixEditorImages = nullptr;
}

const TMixEditorImages* MixEditorImages() {
  if (!gMixEditorImages) {
    // Held locally until both lists are filled: a throw frees the half-made set and the global
    // never points to it.
    auto images = std::make_unique<TMixEditorImages>();
    try {
      CreatePngImageListPair(22, nullptr,
                             {"mixeditor_pause", "mixeditor_play", "mixeditor_jumpback", "mixeditor_jumpforward",
                              "mixeditor_zoomin", "mixeditor_zoomout", "mixeditor_zoomfit", "mixeditor_undo",
                              "mixeditor_redo", "mixeditor_ok", "mixeditor_cancel"},
                             images->Normal, images->Disabled);
    } catch (const std::exception& e) {
      // Without the image store the buttons show their captions only.
      SystemLog(lcError, e.what());
      // The global stays null, so the next call tries again. A button made in the meantime keeps
      // the null it was given.
      return nullptr;
    }
    gMixEditorImages = images.release();
    qAddPostRoutine(FreeMixEditorImages);
  }
  return gMixEditorImages;
}

// The colour with its HLS luminance (0 to 240) lowered by iAmount.
TColor Darker(TColor iColor, int iAmount) {
  QColor color = SkinColor(iColor).toHsl();
  // Qt counts lightness to 255, iAmount counts to 240, hence the scaling: an amount of 20 becomes
  // 20 * 255 / 240 = 21, and a lightness of 128 drops to 107. The clamp keeps dark colours at 0.
  const int lightness = std::clamp(color.lightness() - iAmount * 255 / 240, 0, 255);
  color.setHsl(color.hslHue(), color.hslSaturation(), lightness);
  const QColor rgb = color.toRgb();
  // TColor keeps red in the lowest byte, the reverse of the usual RGB order: red 255, green 128,
  // blue 0 gives 0x0080FF.
  return TColor(rgb.red()) | (TColor(rgb.green()) << 8) | (TColor(rgb.blue()) << 16);
}

TRef<IPlaylist> ClonePlaylist(const TRef<IPlaylist>& iPlaylist) {
  TRef<IPlaylist> clone = Supports<IPlaylist>(iPlaylist->Clone());
  // Callers store the result as history and use it without a check, so a failed copy has to throw
  // instead of returning null.
  if (!clone) throw EMessage(Tr("Cannot copy the playlist"));
  return clone;
}

int ReloadIndexOf(const TRef<IPlaylist>& iSnapshot) {
  const std::string text = iSnapshot->GetTempData()->GetValue(kReloadItem);
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "3" gives 3, while "3x" and an empty text give -1, meaning no
  // reload. Step writes whatever the other snapshot held, so an empty value is normal here.
  if (error != std::errc() || end != text.data() + text.size()) return -1;
  return value;
}

}  // namespace

// ---- TALGraphicCueButton ------------------------------------------------------------------------

void TALGraphicCueButton::mousePressEvent(QMouseEvent* iEvent) {
  // A press of any other button clears the flag, so only a left press can grow into a drag.
  fPressed = iEvent->button() == Qt::LeftButton;
  fPressAt = iEvent->position().toPoint();
  TALGraphicButton::mousePressEvent(iEvent);
}

void TALGraphicCueButton::mouseMoveEvent(QMouseEvent* iEvent) {
  if (AutomaticDrag && fPressed && (iEvent->buttons() & Qt::LeftButton) &&
      (iEvent->position().toPoint() - fPressAt).manhattanLength() >= QApplication::startDragDistance()) {
    // Cleared before the drag starts, so one press gives at most one drag.
    fPressed = false;
    // The drag swallows the mouse release, so the button would otherwise stay drawn as pressed.
    setDown(false);
    // Qt deletes the drag object itself once the drag is over. The marker type travels in Tag,
    // which the form sets when it makes the button.
    auto* drag = new QDrag(this);
    drag->setMimeData(CueMarkerMimeData(Tag));
    drag->exec(Qt::CopyAction | Qt::MoveAction);
    return;
  }
  TALGraphicButton::mouseMoveEvent(iEvent);
}

// ---- construction -------------------------------------------------------------------------------

TMixEditorForm::TMixEditorForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceDialog(iOwner, iInstance) {
  setObjectName("MixEditorForm");
  setWindowTitle(QString::fromUtf8(Tr("Mix Editor")));
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  resize(900, 560);

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  pnlWaveform = new QWidget(this);
  pnlWaveform->setObjectName("pnlWaveform");
  auto* waveformLayout = new QVBoxLayout(pnlWaveform);
  waveformLayout->setContentsMargins(0, 0, 0, 0);
  fWaveformEditor = new TMultiWaveformEditor(pnlWaveform, fInstance);
  fWaveformEditor->setObjectName("WaveformEditor");
  waveformLayout->addWidget(fWaveformEditor);
  main->addWidget(pnlWaveform, 1);

  gpCuePositions = new QWidget(this);
  gpCuePositions->setObjectName("gpCuePositions");
  gpCuePositions->setFixedHeight(27);
  auto* grid = new QGridLayout(gpCuePositions);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(1);
  // One button for each cue position type, in enum order, so the enum value is also the grid
  // column.
  for (int i = 0; i < TEnum<TCuePositionType>::kCount; ++i) {
    const auto type = static_cast<TCuePositionType>(i);
    TALButtonSkin& skin = fCueButtonSkin[type];
    const TColor active = CueGroupToColor(CuePositionTypeToGroup(type));
    for (int s = 0; s < TALButtonSkin::kStateCount; ++s) {
      const auto state = static_cast<TButtonState>(s);
      const bool isActive = state == bsActive || state == bsActiveHover;
      TFont& font = skin.GetFont(state);
      font.Size = 10;
      font.Style = isActive ? fsBold : 0;
      if (!isActive) font.Color = 0x808080;
    }
    skin.SetColor(bsActive, active);
    skin.SetColor(bsActiveHover, active);
    // The inactive states use the marker group's own colour, darkened, so a button stays
    // recognisable while its marker is not set.
    skin.SetColor(bsInactive, Darker(active, 20));
    skin.SetColor(bsInactiveHover, Darker(active, 20));
    auto* button = new TALGraphicCueButton(gpCuePositions);
    button->setObjectName(QString::fromStdString("CueButton" + TEnum<TCuePositionType>::ToKey(type)));
    button->Tag = type;
    // The state is looked up at each paint, not stored: a button is active when the selected item
    // has this position above 0. A repaint is therefore enough to bring the colour up to date, and
    // the range check covers no selection and an index beyond the list.
    button->SetOnBeforePaint([this, type](TALGraphicButton& iButton) {
      const TRef<IPlaylist>& list = fPlaylist;
      const int index = fWaveformEditor->ItemIndex();
      bool active = false;
      if (list && index >= 0 && index < list->GetCount())
        active = list->GetItem(index)->GetCuePosition(type) > 0;
      fCueButtonSkin[type].HandleButton(iButton, active, nullptr, nullptr);
    });
    connect(button, &QAbstractButton::clicked, this, [this, type] { RunGuarded([&] { CueButtonClick(type); }, this); });
    grid->addWidget(button, 0, i);
    grid->setColumnStretch(i, 1);
    fCueButton[type] = button;
  }
  main->addWidget(gpCuePositions);

  pnlToolbar = new QWidget(this);
  pnlToolbar->setObjectName("pnlToolbar");
  pnlToolbar->setFixedHeight(41);
  auto* bar = new QHBoxLayout(pnlToolbar);
  bar->setContentsMargins(2, 2, 2, 2);
  bar->setSpacing(2);
  btnPause = AddButton(pnlToolbar, "btnPause", "Pause playback", 0, 40);
  btnPlay = AddButton(pnlToolbar, "btnPlay", "Start playback", 1, 40);
  // A button used as a display: it has no glyph index and no click handler, and TimerTick writes
  // its text.
  btnElapsed = AddButton(pnlToolbar, "btnElapsed", "Elapsed Time", -1, 150);
  btnJumpPrevious = AddButton(pnlToolbar, "btnJumpPrevious", "Jump to previous mixpoint", 2, 40);
  btnJumpNext = AddButton(pnlToolbar, "btnJumpNext", "Jump to next mixpoint", 3, 40);
  for (QWidget* w : {btnPause, btnPlay, btnElapsed, btnJumpPrevious, btnJumpNext}) bar->addWidget(w);
  bar->addStretch(1);
  btnZoomIn = AddButton(pnlToolbar, "btnZoomIn", "Zoom in", 4, 40);
  btnZoomOut = AddButton(pnlToolbar, "btnZoomOut", "Zoom out", 5, 40);
  btnZoomOutFull = AddButton(pnlToolbar, "btnZoomOutFull", "Zoom out full", 6, 40);
  btnUndo = AddButton(pnlToolbar, "btnUndo", "Undo", 7, 40);
  btnRedo = AddButton(pnlToolbar, "btnRedo", "Redo", 8, 40);
  btnOk = AddButton(pnlToolbar, "btnOk", "Close", 9, 40);
  btnCancel = AddButton(pnlToolbar, "btnCancel", "Discard Changes", 10, 40);
  for (QWidget* w : {btnZoomIn, btnZoomOut, btnZoomOutFull, btnUndo, btnRedo, btnOk, btnCancel}) bar->addWidget(w);
  main->addWidget(pnlToolbar);

  // The elapsed time on white, whatever the skin.
  btnElapsed->SetOnBeforePaint([this](TALGraphicButton& iButton) {
    // The skin goes first, because the two colour assignments after it must have the last word.
    fButtonSkin.HandleButton(iButton, false, nullptr, nullptr);
    iButton.Color = 0xFFFFFF;
    iButton.Font.Color = 0;
  });

  // Wraps a click method so that its exceptions end in RunGuarded. The inner lambda copies this
  // and the method pointer, since it outlives the local wrapper.
  auto guarded = [this](void (TMixEditorForm::*iClick)()) {
    return [this, iClick] { RunGuarded([&] { (this->*iClick)(); }, this); };
  };
  connect(btnPause, &QAbstractButton::clicked, this, guarded(&TMixEditorForm::PauseClick));
  connect(btnPlay, &QAbstractButton::clicked, this, guarded(&TMixEditorForm::PlayClick));
  connect(btnJumpPrevious, &QAbstractButton::clicked, this, guarded(&TMixEditorForm::JumpPreviousClick));
  connect(btnJumpNext, &QAbstractButton::clicked, this, guarded(&TMixEditorForm::JumpNextClick));
  connect(btnZoomIn, &QAbstractButton::clicked, this, [this] { fWaveformEditor->ZoomIn(-1); });
  connect(btnZoomOut, &QAbstractButton::clicked, this, [this] { fWaveformEditor->ZoomOut(-1); });
  connect(btnZoomOutFull, &QAbstractButton::clicked, this, [this] { fWaveformEditor->ZoomOutFull(); });
  connect(btnUndo, &QAbstractButton::clicked, this, guarded(&TMixEditorForm::UndoClick));
  connect(btnRedo, &QAbstractButton::clicked, this, guarded(&TMixEditorForm::RedoClick));
  connect(btnOk, &QAbstractButton::clicked, this, guarded(&TMixEditorForm::OkClick));
  connect(btnCancel, &QAbstractButton::clicked, this, guarded(&TMixEditorForm::CancelClick));

  timTimer = new QTimer(this);
  // In milliseconds: the elapsed time is refreshed about ten times a second.
  timTimer->setInterval(100);
  connect(timTimer, &QTimer::timeout, this, [this] { TimerTick(); });

  fWaveformEditor->installEventFilter(this);
}

// iGlyph counts in the order of the names in MixEditorImages, so 0 is the pause image and 10 the
// cancel image; -1 is passed for a button without one. The paint handler keeps the image pointer
// fetched here, and a null pointer hands no image lists to the skin.
TALGraphicButton* TMixEditorForm::AddButton(QWidget* iParent, const char* iName, const char* iHint, int iGlyph,
                                            int iWidth) {
  auto* button = new TALGraphicButton(iParent);
  button->setObjectName(iName);
  button->setToolTip(QString::fromUtf8(Tr(iHint)));
  button->setFixedWidth(iWidth);
  button->GlyphIndex = iGlyph;
  button->GlyphLayout = TGlyphLayout::Left;
  const TMixEditorImages* images = MixEditorImages();
  button->SetOnBeforePaint([this, images](TALGraphicButton& iButton) {
    fButtonSkin.HandleButton(iButton, false, images ? &images->Disabled : nullptr, images ? &images->Normal : nullptr);
  });
  return button;
}

void TMixEditorForm::AfterConstruction() {
  TBaseInstanceDialog::AfterConstruction();
  TMultiWaveformEditor& e = *fWaveformEditor;
  e.OnChange = [this](TMultiWaveformEditor&) { UpdateCueButtons(); };
  e.OnOpenPlaylist = [this](TMultiWaveformEditor&, const TRef<IPlaylist>& iPlaylist) { SetPlaylist(iPlaylist); };
  // PreviewPosition gives -1 while there is no preview; the editor gets 0 instead.
  e.OnGetPosition = [this](TMultiWaveformEditor&) { return std::max(0.0, PreviewPosition()); };
  e.OnSetPosition = [this](TMultiWaveformEditor&, double iPosition) { PlayFrom(iPosition); };
  e.OnAfterOperation = [this](TMultiWaveformEditor&, const std::string& iDescription, int iReload) {
    AfterOperation(iDescription, iReload);
  };
  e.OnReloadSource = [this](TMultiWaveformEditor&) { ReloadSource(); };
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    if (TRef<IConfiguration> config = instance->GetConfig()) {
      e.Skin().LoadSkin(*config, ccGUI, "Waveform", {kSection});
      e.UpdateLayout();
    }
  e.ZoomOutFull();
  UpdateCueButtons();
  UpdateButtons();
  // The commands of the remote controllers arrive as messages in DoProcessMessage.
  if (IObservable* remotes = RemoteControllerOf(fInstance).Get()) fMessageQueue->BeginObserve(remotes);
  timTimer->start();
}

// The alive flag is cleared before anything else. A preview task still on the pool shares that
// flag, and its result, delivered on the GUI thread, then stops its control without touching this
// form.
void TMixEditorForm::BeforeDestruction() {
  *fAlive = false;
  timTimer->stop();
  if (fMessageQueue) {
    if (IObservable* remotes = RemoteControllerOf(fInstance).Get()) fMessageQueue->EndObserve(remotes);
    if (fPlaylist) fMessageQueue->EndObserve(fPlaylist.Get());
  }
  ReleaseSourceControl();
  // A window that was never shown has only its default geometry, which must not overwrite the
  // stored position.
  if (!fFirstShow) SaveWindowPosition(fInstance, kSection, this);
  TBaseInstanceDialog::BeforeDestruction();
}

// ---- playlist -----------------------------------------------------------------------------------

void TMixEditorForm::SetPlaylist(const TRef<IPlaylist>& iPlaylist) {
  // Setting the same playlist again keeps the history and the preview and only refreshes the
  // buttons.
  if (iPlaylist.Get() != fPlaylist.Get()) {
    if (fPlaylist && fMessageQueue) fMessageQueue->EndObserve(fPlaylist.Get());
    ReleaseSourceControl();
    // Stays null until the waveform editor has accepted the new list, so a repaint or click
    // handler that runs in between finds no playlist instead of a half-set one.
    fPlaylist = nullptr;
    fOriginalPlaylist = fLastState = nullptr;
    fUndoList.clear();
    fRedoList.clear();
    try {
      if (iPlaylist) {
        // Two separate clones: the first stays as it is for CancelClick, the second is tagged and
        // moved into the undo list by the next operation.
        fOriginalPlaylist = ClonePlaylist(iPlaylist);
        fLastState = ClonePlaylist(iPlaylist);
      }
      fWaveformEditor->SetPlaylist(iPlaylist);
    } catch (...) {
      // A refused list leaves an empty but consistent window: no clones, no list in the editor,
      // buttons disabled. The exception then goes on to the caller, which has to report it.
      fOriginalPlaylist = fLastState = nullptr;
      fWaveformEditor->SetPlaylist(nullptr);
      UpdateCueButtons();
      UpdateButtons();
      throw;
    }
    fPlaylist = iPlaylist;
    fWaveformEditor->ZoomOutFull();
    if (fPlaylist && fMessageQueue) fMessageQueue->BeginObserve(fPlaylist.Get());
    UpdateCueButtons();
  }
  UpdateButtons();
}

void TMixEditorForm::UpdateButtons() {
  const bool items = fPlaylist && fPlaylist->GetCount() > 0;
  for (TALGraphicButton* b : {btnPlay, btnPause, btnJumpPrevious, btnJumpNext, btnZoomIn, btnZoomOut, btnZoomOutFull})
    b->setEnabled(items);
  btnUndo->setEnabled(!fUndoList.empty());
  btnRedo->setEnabled(!fRedoList.empty());
}

// Shows one of three states on each marker button. Without a selected item it is blank and
// disabled; with a position of 0 or less, which counts as not set, it shows its name and can be
// dragged; otherwise it shows the time, and a click plays from there.
void TMixEditorForm::UpdateCueButtons() {
  const int index = fWaveformEditor->ItemIndex();
  TRef<IPlaylistItem> item;
  if (fPlaylist && index >= 0 && index < fPlaylist->GetCount()) item = fPlaylist->GetItem(index);
  for (int i = 0; i < TEnum<TCuePositionType>::kCount; ++i) {
    const auto type = static_cast<TCuePositionType>(i);
    TALGraphicCueButton* button = fCueButton[type];
    const std::string caption = Tr(TEnum<TCuePositionType>::ToCaption(type));
    if (!item) {
      button->setText(QString());
      button->setToolTip(QString::fromUtf8(Tr("No item selected")));
      button->setEnabled(false);
      button->AutomaticDrag = false;
    } else if (const double position = item->GetCuePosition(type); position <= 0) {
      button->setText(QString::fromStdString(caption));
      button->setToolTip(QString::fromStdString(Format(Tr("%s: drag to set"), caption.c_str())));
      button->setEnabled(true);
      button->AutomaticDrag = true;
    } else {
      // The button has room for whole seconds only; the tooltip gives the milliseconds.
      button->setText(QString::fromStdString(FormatTimeValue("hh:n!n:ss", true, position)));
      button->setToolTip(QString::fromStdString(
          Format("%s: %s", caption.c_str(), FormatTimeValue("hh:n!n:ss.zzz", true, position).c_str())));
      button->setEnabled(true);
      button->AutomaticDrag = false;
    }
    // Asked for even when the text is the same, because the active colour is decided while
    // painting.
    button->update();
  }
}

// ---- preview ------------------------------------------------------------------------------------

void TMixEditorForm::WithPreview(std::function<void(ISourceControl&)> iAction) {
  // Runs the action at once if a preview exists, otherwise queues it and starts a build unless one
  // is under way. Actions may thus run long after their caller has returned, so they must capture
  // local values by copy. Without a playlist the action is dropped.
  if (fSourceControl) {
    iAction(*fSourceControl);
    return;
  }
  if (!fPlaylist) return;
  fPendingPreview.push_back(std::move(iAction));
  if (!fPreviewBuilding) BuildPreview();
}

void TMixEditorForm::BuildPreview() {
  fPreviewBuilding = true;
  // The copies made here are what the task works with. It carries the form pointer along but must
  // not follow it on the pool thread, where the form may already be gone.
  const int generation = fPreviewGeneration;
  const TRef<IInstanceData> instance = fInstance;
  const TRef<IPlaylist> playlist = fPlaylist;
  std::shared_ptr<bool> alive = fAlive;
  TMixEditorForm* form = this;
  // Qt's pool hands the task over out of ThreadSanitizer's sight: the hand-over is declared here.
  static const char sToWorker = 0;
  std::function<void()> task = [instance, playlist, alive, form, generation] {
    ReceiveHandOver(&sToWorker);
    TRef<ISourceControl> control;
    std::string error;
    try {
      TRef<ITarvokInstance> tarvok = Supports<ITarvokInstance>(instance);
      TRef<IAudioDeviceConfig> config = tarvok ? tarvok->GetDeviceConfig() : nullptr;
      TRef<IPlaybackDevice> device = config ? config->GetPlaybackDevice(kOutput) : nullptr;
      if (!device) throw EMessage(Tr("No playback device for the mix editor"));
      TRef<IMultiPlaylist> mix = CreateMultiPlaylist(instance);
      mix->AddPlaylist(playlist, 0, true, 0, 0, 0);
      TSetOfByte regions;
      // Only region 0 is selected, and the playlist is the only one added to the mix.
      regions.set(0);
      control = TRef<ISourceControl>(MakeMultiSourceControl<TExtPFLSourceControl>(
                                         instance, nullptr, mix, regions, device, config->GetRegionDevices(kOutput))
                                         .Get());
      // Checked here because the jump and marker actions use fSource without a null check; a
      // preview that reaches PreviewReady without an error must have one.
      if (!Supports<IMultiAudioSource>(control->GetSource())) throw EMessage(Tr("No playback device for the mix editor"));
    } catch (const std::exception& e) {
      control = nullptr;
      error = e.what();
      // PreviewReady takes an empty text for success, so an exception without a message needs a
      // substitute.
      if (error.empty()) error = "Unknown error";
    } catch (...) {
      control = nullptr;
      error = "Unknown error";
    }
    // The alive flag is cleared on the GUI thread and read there too, so the check and the call to
    // the form cannot be interrupted by the form's destruction.
    RunOnGuiThread([alive, form, generation, control, error] {
      if (!*alive) {
        if (control) control->StopWithoutRewind();
        return;
      }
      form->PreviewReady(generation, control, error);
    });
  };
  // Has to come before the start: the task may begin at once and looks for this hand-over first.
  PublishHandOver(&sToWorker);
  QThreadPool::globalInstance()->start(std::move(task));
}

void TMixEditorForm::PreviewReady(int iGeneration, const TRef<ISourceControl>& iControl, const std::string& iError) {
  if (iGeneration != fPreviewGeneration) {
    // Released while it was made: a newer request makes its own.
    if (iControl) iControl->StopWithoutRewind();
    return;
  }
  // Cleared before the error dialog can open, so a later request is able to start a new build.
  fPreviewBuilding = false;
  // The queue is emptied whatever the outcome. After an error the waiting actions are lost, and
  // the next click builds afresh.
  std::vector<std::function<void(ISourceControl&)>> pending = std::exchange(fPendingPreview, {});
  if (!iError.empty()) {
    MessageDialogEx(iError, TMsgDlgType::Error, "", 0, 0, {Tr("OK")}, this);
    return;
  }
  // Both members must be set before the queue runs, since the actions read fSource.
  fSourceControl = iControl;
  fSource = Supports<IMultiAudioSource>(iControl->GetSource());
  RunGuarded(
      [&] {
        // In the order of the requests, so the last position asked for is the one that stays.
        for (const auto& action : pending) action(*fSourceControl);
      },
      this);
  // Shows the new position now instead of at the next timer tick.
  TimerTick();
}

void TMixEditorForm::ReleaseSourceControl() {
  // Any build still running now carries an old number, so PreviewReady stops its control. The
  // building flag can therefore be cleared at once, and a new build may start beside the old one.
  ++fPreviewGeneration;
  fPreviewBuilding = false;
  fPendingPreview.clear();
  // The members are emptied before the control is stopped, so code called during the stop sees no
  // preview.
  TRef<ISourceControl> control = std::exchange(fSourceControl, nullptr);
  fSource = nullptr;
  // Without the rewind: the preview goes with the control, and a rewind of a multi-item source
  // would take its item's lock inside its own.
  if (control) control->StopWithoutRewind();
}

double TMixEditorForm::PreviewPosition() const { return fSourceControl ? fSourceControl->GetPosition() : -1; }

bool TMixEditorForm::PreviewPlaying() const { return fSourceControl && fSourceControl->GetState() == scsPlaying; }

void TMixEditorForm::PlayClick() {
  WithPreview([](ISourceControl& iControl) { iControl.Play(); });
}

void TMixEditorForm::PauseClick() {
  // Pausing never builds a preview, unlike the other playback methods.
  if (fSourceControl) fSourceControl->Pause();
}

void TMixEditorForm::PlayFrom(double iPosition) {
  WithPreview([iPosition](ISourceControl& iControl) {
    iControl.SetPosition(std::max(0.0, iPosition));
    iControl.Play();
  });
}

void TMixEditorForm::JumpPreviousClick() {
  WithPreview([this](ISourceControl& iControl) {
    // fSource is read when the action runs, not at the click, so after a build it is the source
    // that belongs to iControl.
    iControl.SetPosition(fSource->FindPreviousOffset(iControl.GetPosition(), fJumpBefore));
    iControl.Play();
  });
}

void TMixEditorForm::JumpNextClick() {
  WithPreview([this](ISourceControl& iControl) {
    iControl.SetPosition(fSource->FindNextOffset(iControl.GetPosition(), fJumpBefore));
    iControl.Play();
  });
}

void TMixEditorForm::CueButtonClick(TCuePositionType iType) {
  const int index = fWaveformEditor->ItemIndex();
  if (!fPlaylist || index < 0 || index >= fPlaylist->GetCount()) return;
  const double position = fPlaylist->GetItem(index)->GetCuePosition(iType);
  // A marker that is not set has no place to jump to; its button serves for dragging instead.
  if (position <= 0) return;
  // Index and position are those at the time of the click, even if the action has to wait. With an
  // item offset of 180, a marker at 5 and an earliest entry start of 2, playback begins at 180 + 5
  // - 2 = 183.
  WithPreview([this, index, position](ISourceControl& iControl) {
    // The marker on the source's time line, which counts from the earliest entry start.
    iControl.SetPosition(std::max(0.0, fSource->GetItemOffset(index) + position - fSource->GetMinCueIn()));
    iControl.Play();
  });
}

// Without a preview and without a build under way there is no work: the next request builds from
// the current items anyway.
void TMixEditorForm::ReloadSource() {
  if (!fSourceControl) {
    if (!fPreviewBuilding) return;
    // Made anew over the changed items, the actions waiting kept.
    std::vector<std::function<void(ISourceControl&)>> pending = std::move(fPendingPreview);
    ReleaseSourceControl();
    // The release has cleared the building flag, so the first action starts a new build and the
    // rest queue behind it in their old order.
    for (auto& action : pending) WithPreview(std::move(action));
    return;
  }
  // Position and state have to be read before the release, which drops the control they come from.
  const double position = fSourceControl->GetPosition();
  const bool playing = PreviewPlaying();
  ReleaseSourceControl();
  // Playback resumes where it was once the new preview is ready; a paused one is only moved to its
  // old position.
  WithPreview([position, playing](ISourceControl& iControl) {
    iControl.SetPosition(position);
    if (playing) iControl.Play();
  });
}

void TMixEditorForm::TimerTick() {
  const QString text =
      fSourceControl ? QString::fromStdString(FormatTimeValue("hh:nn:ss.zzz", false, fSourceControl->GetPosition()))
                     : QString();
  // Setting the text only on a change spares a repaint ten times a second while the position
  // stands still.
  if (btnElapsed->text() != text) btnElapsed->setText(text);
}

void TMixEditorForm::ZoomToFirstMixPoint() {
  // A mix point lies between two items, so a shorter list has none to show.
  if (!fPlaylist || fPlaylist->GetCount() < 2) return;
  double range = 20.0;
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    if (TRef<IConfiguration> config = instance->GetConfig())
      range = config->ReadFloat(ccGUI, kSection, "AutoZoomRange", 20.0);
  // A configured range of 0 or less switches the automatic zoom off.
  if (range <= 0) return;
  // Centres the view on the end of the first item: with an end at 200 and a range of 20 it runs
  // from 190 to 210. If the whole mix lasts only 205, the next line cuts the range to 15. An end
  // at 5 gives a left edge of 0, not -5.
  const double left = std::max(fPlaylist->GetItem(0)->GetEffectivePlaybackEnd() - range / 2, 0.0);
  range = std::min(range, fWaveformEditor->TotalDuration() - left);
  if (range > 0) fWaveformEditor->ZoomTo(range, left);
}

// ---- history ------------------------------------------------------------------------------------

TRef<IPlaylist> TMixEditorForm::Snapshot() { return ClonePlaylist(fPlaylist); }

// Called when the playlist has already changed, so fLastState still holds the state before the
// operation. That clone gets the description and the reload index and becomes the newest undo
// step, at the front of the list.
void TMixEditorForm::AfterOperation(const std::string& iDescription, int iReloadItem) {
  if (!fPlaylist || !fLastState) return;
  // The redo steps lead on from a state that this operation has just replaced.
  fRedoList.clear();
  TRef<IStrings> data = fLastState->GetTempData();
  data->SetValue(kDescription, iDescription);
  if (iReloadItem >= 0) data->SetValue(kReloadItem, std::to_string(iReloadItem));
  fUndoList.insert(fUndoList.begin(), fLastState);
  fLastState = Snapshot();
  UpdateButtons();
}

// Moves one step between the two lists; undo and redo differ only in their order. With the current
// state C and an undo list of B, A, an undo puts C at the front of the redo list, restores B and
// leaves A in the undo list.
void TMixEditorForm::Step(std::vector<TRef<IPlaylist>>& iFrom, std::vector<TRef<IPlaylist>>& iTo) {
  if (!fPlaylist || iFrom.empty()) return;
  const TRef<IPlaylist> snapshot = iFrom.front();
  // The state now needs the same reload when it is stepped back to.
  const std::string reload = snapshot->GetTempData()->GetValue(kReloadItem);
  fLastState->GetTempData()->SetValue(kReloadItem, reload);
  // The description moves with the step, so the operation keeps its name however often it is
  // undone and redone.
  fLastState->GetTempData()->SetValue(kDescription, snapshot->GetTempData()->GetValue(kDescription));
  iTo.insert(iTo.begin(), fLastState);
  // The local reference keeps the snapshot alive after its list entry is gone.
  iFrom.erase(iFrom.begin());
  Restore(snapshot);
  // fLastState must equal the playlist again, because the next operation files it as the state to
  // return to.
  fLastState = Snapshot();
  UpdateButtons();
}

void TMixEditorForm::UndoClick() { Step(fUndoList, fRedoList); }
void TMixEditorForm::RedoClick() { Step(fRedoList, fUndoList); }

void TMixEditorForm::Restore(const TRef<IPlaylist>& iSnapshot) {
  // Contents are copied into the existing items, so the playlist and its item objects stay the
  // same for everyone who holds them. If the counts differ, the surplus items are left alone.
  const int count = std::min(iSnapshot->GetCount(), fPlaylist->GetCount());
  for (int i = 0; i < count; ++i) fPlaylist->GetItem(i)->Assign(TRef<ISerializable>(iSnapshot->GetItem(i).Get()));
  const int reload = ReloadIndexOf(iSnapshot);
  // Both -1 and an index beyond the copied items mean that no item's data is reloaded.
  if (reload >= 0 && reload < count) {
    fWaveformEditor->InvalidateItemData(reload);
    ReloadSource();
  }
  // The restored cue data can move the items against each other, so the offsets are computed
  // before the repaint is requested.
  fWaveformEditor->ComputeOffsets();
  fWaveformEditor->update();
  UpdateCueButtons();
}

// Gives the newest step first, in the order of the undo list.
std::vector<std::string> TMixEditorForm::UndoDescriptions() const {
  std::vector<std::string> result;
  for (const TRef<IPlaylist>& s : fUndoList) result.push_back(s->GetTempData()->GetValue(kDescription));
  return result;
}

// ---- closing ------------------------------------------------------------------------------------

void TMixEditorForm::OkClick() {
  // Marks every item, not just the edited ones, and only if an undo step is left: after all edits
  // have been undone the flags stay as they were.
  if (fSetCustomizedFlag && fPlaylist && !fUndoList.empty())
    for (int i = 0, n = fPlaylist->GetCount(); i < n; ++i) fPlaylist->GetItem(i)->SetCustomized(true);
  done(QDialog::Accepted);
}

void TMixEditorForm::CancelClick() {
  if (fPlaylist) {
    // Asked even when the history is empty; a refusal leaves the window open with everything
    // unchanged.
    if (!ConfirmYesNo(Tr("Discard all changes?"), false, this)) return;
    Restore(fOriginalPlaylist);
    // The items hold the original state again: the history no longer applies to them.
    fUndoList.clear();
    fRedoList.clear();
    fLastState = Snapshot();
    UpdateButtons();
  }
  done(QDialog::Rejected);
}

// Gives the same result code as CancelClick but asks no question and restores no items, so the
// result alone does not tell a caller whether the edits were discarded.
void TMixEditorForm::reject() {
  // Escape and the close box: the window hides and keeps the edits.
  done(QDialog::Rejected);
}

void TMixEditorForm::showEvent(QShowEvent* iEvent) {
  // The stored position is applied once; later shows keep the place where the user left the
  // window.
  if (fFirstShow) {
    fFirstShow = false;
    RestoreWindowPosition(fInstance, kSection, this, false);
  }
  TBaseInstanceDialog::showEvent(iEvent);
}

void TMixEditorForm::hideEvent(QHideEvent* iEvent) {
  // Closing by any button ends in done, which hides the dialog, so this is where playback stops.
  // Playlist and history are kept for the next show.
  ReleaseSourceControl();
  // With the control gone this empties the elapsed time.
  TimerTick();
  TBaseInstanceDialog::hideEvent(iEvent);
}

void TMixEditorForm::keyPressEvent(QKeyEvent* iEvent) {
  if (iEvent->key() == Qt::Key_Space && iEvent->modifiers() == Qt::NoModifier) {
    // A preview still being built counts as not playing, so a second press queues another play
    // instead of a pause.
    RunGuarded([this] { PreviewPlaying() ? PauseClick() : PlayClick(); }, this);
    iEvent->accept();
    return;
  }
  TBaseInstanceDialog::keyPressEvent(iEvent);
}

bool TMixEditorForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  // The window sees the space key before the editor does.
  if (iWatched == fWaveformEditor && iEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(iEvent);
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
      keyPressEvent(key);
      // Reporting the key as handled keeps the editor from acting on it as well.
      return true;
    }
  }
  return TBaseInstanceDialog::eventFilter(iWatched, iEvent);
}

// ---- notifications and commands -----------------------------------------------------------------

bool TMixEditorForm::ExecuteCommand(const std::string& iCommand) {
  // Commands arrive without regard to the buttons' enabled state, so methods such as Step and
  // WithPreview check for a missing playlist or an empty history themselves.
  if (iCommand == "MIXEDITOR ZOOM IN")
    fWaveformEditor->ZoomIn(-1);
  else if (iCommand == "MIXEDITOR ZOOM OUT")
    fWaveformEditor->ZoomOut(-1);
  else if (iCommand == "MIXEDITOR ZOOM OUT FULL")
    fWaveformEditor->ZoomOutFull();
  else if (iCommand == "MIXEDITOR PLAY")
    PlayClick();
  else if (iCommand == "MIXEDITOR PAUSE")
    PauseClick();
  else if (iCommand == "MIXEDITOR PREVIOUS")
    JumpPreviousClick();
  else if (iCommand == "MIXEDITOR NEXT")
    JumpNextClick();
  else if (iCommand == "MIXEDITOR UNDO")
    UndoClick();
  else if (iCommand == "MIXEDITOR REDO")
    RedoClick();
  else if (iCommand == "MIXEDITOR CLOSE")
    OkClick();
  else if (iCommand == "MIXEDITOR CANCEL")
    CancelClick();
  else
    return false;
  return true;
}

void TMixEditorForm::DoProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (fPlaylist && iMessage->GetSender() == fPlaylist->GetObjectID()) {
    // The change bits are the second value, so a message with fewer than two cannot be judged and
    // is skipped.
    if (iMessage->GetMessageType() != "PLAYLIST_ITEMCHANGE" || iMessage->GetDataCount() < 2) return;
    const auto bits = static_cast<uint32_t>(iMessage->GetData(1).AsInt64());
    // One of the two bits is enough; a change with neither does not concern the markers or the
    // mix.
    if ((bits & kMixChangeBits) == 0) return;
    UpdateCueButtons();
    // A running preview is brought up to date in place with a fresh mix of the same playlist, so
    // playback need not be rebuilt as in ReloadSource.
    if (fSource) {
      TRef<IMultiPlaylist> mix = CreateMultiPlaylist(fInstance);
      mix->AddPlaylist(fPlaylist, 0, true, 0, 0, 0);
      fSource->SyncPlaylist(mix);
    }
    return;
  }
  // Reached by messages from senders other than the playlist; the first value is the command text,
  // and unknown commands are ignored.
  if (iMessage->GetMessageType() == "EXECUTE" && iMessage->GetDataCount() > 0) {
    const std::string command = iMessage->GetData(0).AsString();
    RunGuarded([&] { ExecuteCommand(command); }, this);
  }
}

// ---- the module's hooks -------------------------------------------------------------------------

namespace {

void InstallMixEditorHooks(IFactory& iFactory) {
  auto* factory = dynamic_cast<TFactory*>(&iFactory);
  // The instance is reachable only through the concrete TFactory; with any other factory the hooks
  // stay as they are.
  if (factory && factory->Instance()) FillMixEditorHooks(factory->Instance());
}

}  // namespace

void FillMixEditorHooks(IInstanceData* iInstance) {
  // The instance outlives its windows; the hooks are filled anew whenever the module is loaded.
  TPlayoutWindowHooks& hooks = PlayoutWindowHooks();
  // The form is handed out as a plain QWidget, so users of the hooks need not know its class. The
  // lambda holds a bare pointer and makes a counted reference at each call.
  hooks.CreateMixEditor = [iInstance](QWidget* iOwner) -> QWidget* {
    return MakeForm<TMixEditorForm>(iOwner, TRef<IInstanceData>(iInstance));
  };
  hooks.SetMixEditorCustomizedFlag = [](QWidget* iEditor, bool iOn) {
    // The hooks take any widget, and one that is not a mix editor, or null, is passed over by the
    // cast.
    if (auto* editor = dynamic_cast<TMixEditorForm*>(iEditor)) editor->SetSetCustomizedFlag(iOn);
  };
  hooks.SetMixEditorItems = [](QWidget* iEditor, const TRef<IPlaylist>& iItems, bool iZoomToFirstMixpoint) {
    auto* editor = dynamic_cast<TMixEditorForm*>(iEditor);
    if (!editor) return;
    // A refused item list shows its error; the window stays open and empty.
    RunGuarded(
        [&] {
          // The list has to be in place before the zoom, which reads its first item; if setting it
          // throws, the zoom is skipped.
          editor->SetPlaylist(iItems);
          if (iZoomToFirstMixpoint) editor->ZoomToFirstMixPoint();
        },
        editor);
  };
}

void InstallMixEditor() { AddModuleRegistration("MixEditor", &InstallMixEditorHooks); }

}  // namespace tarvok::gui
