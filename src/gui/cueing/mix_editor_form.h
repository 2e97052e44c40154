// TMixEditorForm: the window in which a presenter listens to and adjusts the transitions between a
// few consecutive playlist items on the multi-item waveform editor: mix points, cue markers, volume
// envelopes, ramp overlays and effects on "ram:" takes. It edits the caller's items in place, keeps
// an unlimited undo and redo history of whole-state snapshots and previews the mix on the
// pre-listening output "MixEditor". The "MIXEDITOR ..." remote commands reach it whether it is shown
// or not.
//
//   auto* editor = MakeForm<TMixEditorForm>(mainWindow, instance);
//   editor->SetPlaylist(selection);        // EMessage "Cannot handle item %s" for an item not cueable
//   editor->ZoomToFirstMixPoint();
//   editor->show();
//
// A snapshot is a clone of the playlist whose temporary data may hold "Description" (the operation)
// and "ReloadItem" (the index of an item whose audio changed). Restoring one assigns its items to the
// playlist's item by item, so the caller's item objects stay. GUI thread only.
#pragma once

#include <QDialog>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classes/enums.h"
#include "engine/source_control.h"
#include "gui/base/button_skin.h"
#include "gui/base/instance_form.h"
#include "gui/base/skinned_button.h"
#include "gui/waveform/waveform_display.h"
#include "playlist/multi_playlist.h"
#include "playlist/playlist.h"

class QTimer;
class QWidget;

namespace tarvok::gui {

class TMultiWaveformEditor;

// A cue button of the mix editor: its Tag is its cue position type, which it offers to the waveforms
// as a drag source.
class TALGraphicCueButton : public TALGraphicButton, public TSemiInterfacedObject, public ICueMarkerDragSource {
  Q_OBJECT
 public:
  explicit TALGraphicCueButton(QWidget* iParent = nullptr) : TALGraphicButton(iParent) {}

  TCuePositionType Tag = ptCueIn;
  // Automatic: a press and move starts a drag of the marker; manual: a click.
  bool AutomaticDrag = false;

  bool GetSelectedPositionType(TCuePositionType& oType) override {
    oType = Tag;
    return true;
  }

 protected:
  void mousePressEvent(QMouseEvent* iEvent) override;
  void mouseMoveEvent(QMouseEvent* iEvent) override;

 private:
  QPoint fPressAt;
  bool fPressed = false;
};

class TMixEditorForm : public TBaseInstanceDialog {
  Q_OBJECT
  TARVOK_CLASS_ATTRIBUTES(TMixEditorForm, ClassIDAttribute("MixEditorForm"), ClassDescriptionAttribute("Mix Editor"))

 public:
  // The seconds a jump lands before a mix point.
  static constexpr double kJumpBefore = 3.0;

  TMixEditorForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  void AfterConstruction() override;
  void BeforeDestruction() override;

  const TRef<IPlaylist>& Playlist() const { return fPlaylist; }
  // Replaces the playlist, the original copy and both histories. EMessage "Cannot handle item %s"
  // for an item the editor refuses: the window is left empty then.
  void SetPlaylist(const TRef<IPlaylist>& iPlaylist);
  TMultiWaveformEditor* WaveformEditor() const { return fWaveformEditor; }
  bool SetCustomizedFlag() const { return fSetCustomizedFlag; }
  void SetSetCustomizedFlag(bool iValue) { fSetCustomizedFlag = iValue; }

  // Preview.
  void PlayFrom(double iPosition);
  void PlayClick();
  void PauseClick();
  void JumpPreviousClick();
  void JumpNextClick();
  // The preview position, relative to the first item's cue-in; -1 without a preview. The preview is
  // made on a worker: it exists once the first play, position or jump has been handed back.
  double PreviewPosition() const;
  bool PreviewPlaying() const;
  // A worker is making the preview.
  bool PreviewPending() const { return fPreviewBuilding; }
  const TRef<ISourceControl>& SourceControl() const { return fSourceControl; }
  const TRef<IMultiAudioSource>& Source() const { return fSource; }

  void ZoomToFirstMixPoint();

  // History.
  void UndoClick();
  void RedoClick();
  int UndoCount() const { return int(fUndoList.size()); }
  int RedoCount() const { return int(fRedoList.size()); }
  // The operation texts of the undo list, most recent first.
  std::vector<std::string> UndoDescriptions() const;

  void OkClick();
  void CancelClick();
  // True when the command is one of the window's (exact text).
  bool ExecuteCommand(const std::string& iCommand);

  void UpdateCueButtons();
  void UpdateButtons();
  // One step of the elapsed-time timer.
  void TimerTick();

  TALGraphicCueButton* CueButton(TCuePositionType iType) const { return fCueButton[iType]; }
  TALGraphicButton* btnPause = nullptr;
  TALGraphicButton* btnPlay = nullptr;
  TALGraphicButton* btnElapsed = nullptr;
  TALGraphicButton* btnJumpPrevious = nullptr;
  TALGraphicButton* btnJumpNext = nullptr;
  TALGraphicButton* btnZoomIn = nullptr;
  TALGraphicButton* btnZoomOut = nullptr;
  TALGraphicButton* btnZoomOutFull = nullptr;
  TALGraphicButton* btnUndo = nullptr;
  TALGraphicButton* btnRedo = nullptr;
  TALGraphicButton* btnOk = nullptr;
  TALGraphicButton* btnCancel = nullptr;

 protected:
  void DoProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void showEvent(QShowEvent* iEvent) override;
  void hideEvent(QHideEvent* iEvent) override;
  void keyPressEvent(QKeyEvent* iEvent) override;
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;
  void reject() override;

 private:
  // Runs iAction on the preview: at once while it exists, else once a worker has made it (the
  // actions asked meanwhile in order). A preview that cannot be made shows its error.
  void WithPreview(std::function<void(ISourceControl&)> iAction);
  void BuildPreview();
  void PreviewReady(int iGeneration, const TRef<ISourceControl>& iControl, const std::string& iError);
  void ReleaseSourceControl();
  void ReloadSource();
  void AfterOperation(const std::string& iDescription, int iReloadItem);
  // Undo and redo: the front of iFrom restored, the state before it pushed on iTo.
  void Step(std::vector<TRef<IPlaylist>>& iFrom, std::vector<TRef<IPlaylist>>& iTo);
  void Restore(const TRef<IPlaylist>& iSnapshot);
  TRef<IPlaylist> Snapshot();
  void CueButtonClick(TCuePositionType iType);
  TALGraphicButton* AddButton(QWidget* iParent, const char* iName, const char* iHint, int iGlyph, int iWidth);

  QWidget* pnlWaveform = nullptr;
  QWidget* gpCuePositions = nullptr;
  QWidget* pnlToolbar = nullptr;
  QTimer* timTimer = nullptr;

  TRef<IPlaylist> fPlaylist;
  TRef<IPlaylist> fOriginalPlaylist;
  TRef<IPlaylist> fLastState;
  std::vector<TRef<IPlaylist>> fUndoList, fRedoList;
  TMultiWaveformEditor* fWaveformEditor = nullptr;
  TRef<ISourceControl> fSourceControl;
  TRef<IMultiAudioSource> fSource;
  TALButtonSkin fButtonSkin;
  double fJumpBefore = kJumpBefore;
  std::array<TALGraphicCueButton*, TEnum<TCuePositionType>::kCount> fCueButton{};
  std::array<TALButtonSkin, TEnum<TCuePositionType>::kCount> fCueButtonSkin;
  bool fSetCustomizedFlag = false;
  bool fFirstShow = true;
  // The preview under way on a worker: its generation (a release makes older results stale) and
  // the actions waiting for it.
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
  int fPreviewGeneration = 0;
  bool fPreviewBuilding = false;
  std::vector<std::function<void(ISourceControl&)>> fPendingPreview;
};

// Fills the playout window's mix editor hooks when the module "MixEditor" is loaded.
void InstallMixEditor();
// The hooks' filling itself: windows of iInstance.
void FillMixEditorHooks(IInstanceData* iInstance);

}  // namespace tarvok::gui
