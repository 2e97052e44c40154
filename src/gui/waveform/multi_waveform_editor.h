// TMultiWaveformEditor: the items of a short playlist (a transition, a voice-track take between its
// songs) as waveforms in lanes one under the other, on one time line on which each item's cue-in
// meets the previous item's mix point. Dragging a waveform sideways moves the previous item's mix
// point; cue markers, cue-data entries and volume-envelope points are moved as in the single display;
// the popup menu lays a ramp overlay over an item's intro. Every completed edit is reported once
// through OnAfterOperation (one undo step for the embedding window).
//
//   auto* editor = new TMultiWaveformEditor(window, instance);
//   editor->OnAfterOperation = [=](TMultiWaveformEditor&, const std::string& what, int reload) { ... };
//   editor->SetPlaylist(transition);   // EMessage "Cannot handle item %s" for an item not cueable
//
// Two time bases: item time (inside an item's file) and mix time; item time t of lane i lies at mix
// time t + PlaybackOffset. Each lane caches its peaks and its image with validity flags; scroll, zoom
// and resize drop the peaks, position, focus and selection changes the images. GUI thread only; a file
// effect runs on a worker of its own under its progress window.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/waveform/envelope_edit.h"
#include "gui/waveform/waveform_display.h"

class QMenu;
class QAction;

namespace tarvok {
class IFactoryClass;
class IPlaylist;
class IProgressIndicator;
}  // namespace tarvok

namespace tarvok::gui {

// One lane: an item with its place on the mix time line and its cached peaks and image.
class TWaveformInfo {
 public:
  TRef<IPlaylistItem> Item;
  double PlaybackOffset = 0;
  TRef<IPeakAnalyzer> PeakAnalyzer;
  TSingleArray PeakData;
  bool DataValid = false, IncompleteData = true;
  QImage Image;
  bool ImageValid = false;
  double DrawOffset = 0;
  QRect DrawRect{QPoint(-1, -1), QPoint(-1, -1)};
  QRect WaveformRect;
  int LastPaintPositionX = -1;
  double TempPosition = -1;
  TCuePositionType TempPositionType = ptCueIn;
  TEnvelopeEdit Envelope;  // the envelope edit in progress

  bool Shown() const { return DrawRect.left() >= 0; }
};

class TMultiWaveformEditor : public QWidget {
  Q_OBJECT

 public:
  static TWaveformOptions FixedOptions();

  TMultiWaveformEditor(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TMultiWaveformEditor() override;

  const TRef<IPlaylist>& Playlist() const { return fPlaylist; }
  // EMessage "Cannot handle item %s" for an item that cannot be cued: the editor then has no lanes.
  void SetPlaylist(const TRef<IPlaylist>& iPlaylist);
  int ItemIndex() const { return fItemIndex; }
  void SetItemIndex(int iValue);
  TWaveformSkin& Skin() { return fSkin; }

  void ZoomIn(int iRefPoint);
  void ZoomOut(int iRefPoint);
  void ZoomOutFull();
  void ZoomTo(double iRange, double iLeft);
  // Drops the lane's analyzer and peaks (its audio changed).
  void InvalidateItemData(int iIndex);
  // Lanes shown and the first of them, clamped to 1 .. count and 0 .. count - lanes.
  void SetVerticalView(int iLanes, int iFirst);
  // 0 while the mix fits, else clamped to 0 .. mix width - 1. Does not invalidate.
  void SetOffset(int iValue);
  void HitTest(int iX, int iY, TWaveformHitInfo& oHitInfo);

  // Mix time and pixels.
  double XToMixTime(int iX) const;
  int MixTimeToX(double iTime) const;

  // The ramp overlay of iType (ptRamp1 .. ptRamp3) on lane iIndex (> 0); false when not applicable.
  bool ApplyRampOverlay(int iIndex, TCuePositionType iType);
  // The popup menu for the point (client coordinates), its entries enabled from the hit there.
  QMenu* PreparePopup(int iX, int iY);
  // Runs the file effect of iClass over the memory data of lane iIndex's "ram:" item, after its
  // configuration dialog, on a worker under the progress window while the GUI stays live; the data are
  // replaced only by a completed run. EAbort when cancelled; a failing run's error passes on.
  void ApplyEffect(int iIndex, const TRef<IFactoryClass>& iClass);

  // A drag of a cue marker or a playlist from iSource at pixel (iX, iY): true when taken.
  bool DragOver(QObject* iSource, int iX, int iY);
  void DragLeave();
  void DragDrop(QObject* iSource, int iX, int iY);

  // Recomputes the places of the items on the mix time line from their (temporary) cue positions.
  void ComputeOffsets();
  void UpdateLayout();
  // Renders what is invalid now, as a paint would.
  void UpdateImages();
  // One step of the position timer.
  void PositionTick();

  // Events.
  std::function<void(TMultiWaveformEditor&)> OnChange;
  std::function<void(TMultiWaveformEditor&, const TRef<IPlaylist>&)> OnOpenPlaylist;
  // The playback position, relative to the first item's cue-in (negative: none).
  std::function<double(TMultiWaveformEditor&)> OnGetPosition;
  std::function<void(TMultiWaveformEditor&, double)> OnSetPosition;
  std::function<void(TMultiWaveformEditor&)> OnWantSource;
  std::function<void(TMultiWaveformEditor&, const std::string&, int)> OnAfterOperation;
  std::function<void(TMultiWaveformEditor&)> OnReloadSource;

  // State, for the embedding window and the tests.
  const std::vector<std::unique_ptr<TWaveformInfo>>& Info() const { return fInfo; }
  double Resolution() const { return fResolution; }
  double TotalDuration() const { return fTotalDuration; }
  int TotalWidth() const { return fTotalWidth; }
  int Offset() const { return fOffset; }
  int VResolution() const { return fVResolution; }
  int VOffset() const { return fVOffset; }
  QRect TimelineRect() const { return fTimelineRect; }
  QRect TitleRect() const { return fTitleRect; }
  const TWaveformHitInfo& HitInfo() const { return fHitInfo; }
  QScrollBar* HorizontalScrollBar() const { return fHScrollBar; }
  QScrollBar* VerticalScrollBar() const { return fVScrollBar; }
  QAction* RampOverlayAction(int iNumber) const { return fMIRamp[std::size_t(iNumber - 1)]; }
  QMenu* EffectsMenu() const { return fMIEffects; }

 protected:
  // The progress window of an effect run.
  virtual TRef<IProgressIndicator> CreateProgress();

  void paintEvent(QPaintEvent* iEvent) override;
  void resizeEvent(QResizeEvent* iEvent) override;
  void mousePressEvent(QMouseEvent* iEvent) override;
  void mouseMoveEvent(QMouseEvent* iEvent) override;
  void mouseReleaseEvent(QMouseEvent* iEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* iEvent) override;
  void keyPressEvent(QKeyEvent* iEvent) override;
  void keyReleaseEvent(QKeyEvent* iEvent) override;
  void wheelEvent(QWheelEvent* iEvent) override;
  void contextMenuEvent(QContextMenuEvent* iEvent) override;
  void focusInEvent(QFocusEvent* iEvent) override;
  void focusOutEvent(QFocusEvent* iEvent) override;
  void dragEnterEvent(QDragEnterEvent* iEvent) override;
  void dragMoveEvent(QDragMoveEvent* iEvent) override;
  void dragLeaveEvent(QDragLeaveEvent* iEvent) override;
  void dropEvent(QDropEvent* iEvent) override;

 private:
  void FreeLanes();
  // After a change of the playlist: lanes follow its items (an item kept keeps its lane, peaks and
  // selection), then the mix layout.
  void SyncLanes();
  void HandleMessage(const TRef<IBaseMessage>& iMessage);
  void InvalidateAllData();
  void InvalidateAllImages();
  void InvalidateItemImage(int iIndex);
  void UpdateScrollbars();
  void LoadItemData(TWaveformInfo& iInfo);
  void RenderItem(TWaveformInfo& iInfo, int iIndex);
  void RenderTitles();
  void RenderTimeline();
  double GetPlaybackPosition();
  void SetPlaybackPosition(double iMixTime);
  void Press(int iX, int iY);
  void MoveTo(int iX, int iY, Qt::KeyboardModifiers iModifiers);
  void Release(int iX, int iY);
  void Report(const std::string& iDescription, int iReloadItem = -1);
  void Wheel(int iX, int iY, int iDelta, Qt::KeyboardModifiers iModifiers);
  double FittingResolution() const;
  TWaveformInfo* Lane(int iIndex) const;

  TRef<IInstanceData> fInstance;
  int fItemIndex = -1;
  TRef<IPlaylist> fPlaylist;
  TWaveformSkin fSkin;
  std::vector<std::unique_ptr<TWaveformInfo>> fInfo;
  std::unique_ptr<TVCLMessageQueue> fMessageQueue;
  double fResolution = 0;
  double fTotalDuration = 0;
  int fTotalWidth = 0;
  int fOffset = 0;
  int fVResolution = 1;
  int fVOffset = 0;
  TWaveformOptions fOptions;
  TWaveformTimelineBitmap fTimelineImage;
  QRect fTimelineRect;
  bool fTimelineImageValid = false;
  QImage fTitleImage;
  QRect fTitleRect;
  bool fTitleImageValid = false;
  QImage fDoubleBuffer;
  int fLastWidth = 0;
  TWaveformHitInfo fHitInfo, fPopupHitInfo;
  bool fMouseMovedWhileDown = false, fMouseDown = false;
  int fLastMouseX = 0, fLastMouseY = 0;
  QMenu* fPopupMenu = nullptr;
  std::array<QAction*, 3> fMIRamp{};
  QMenu* fMIEffects = nullptr;
  std::vector<TRef<IFactoryClass>> fEffectClasses;
  int fLastPaintPositionX = -1;
  double fLastDragPosition = -1;
  int fLaneAreaBottom = 0;
  QScrollBar* fHScrollBar = nullptr;
  QScrollBar* fVScrollBar = nullptr;
  QTimer* fPositionTimer = nullptr;
  QTimer* fBusyTimer = nullptr;
};

}  // namespace tarvok::gui
