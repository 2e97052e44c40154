// TWaveformDisplay: the control that shows one playlist item as a waveform over its time ruler, with
// zoom, scrolling, the playback position, and the moving of cue markers, cue-data entries and volume
// envelope points with the mouse; with it ICueMarkerDragSource, the drag source that carries a marker.
//
//   auto* display = new TWaveformDisplay(panel, instance);
//   display->Skin().LoadSkin(*config, "skin", "Waveform", {"Player"});   // over the display's own skin
//   display->SetOptions(options);
//   display->OnGetPosition = [=](TWaveformDisplay&) { return source->GetPosition(); };
//   display->OnSetPosition = [=](TWaveformDisplay&, double t) { source->SetPosition(t); };
//   display->SetItem(item);
//
// Two validity flags cache the work of a paint: the peaks (item, size, zoom, scroll; "DATA_READY" of
// the analyzer) and the rendered image (options, focus, position pixel, edits, item changes). The
// peaks come from memory alone: the analyzer's worker posts "DATA_READY" and the display repaints the
// busy indicator meanwhile, so the GUI thread never waits on a file. GUI thread only.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

#include "classes/command_words.h"
#include "classes/enums.h"
#include "gui/base/player_types.h"
#include "gui/waveform/envelope_edit.h"
#include "gui/waveform/waveform_skin.h"
#include "gui/waveform/waveform_timeline.h"
#include "processing/peak_data.h"

class QMimeData;
class QScrollBar;
class QTimer;

namespace tarvok {
class ICueData;
class ICueDataItem;
class IEnvelope;
class IEnvelopePoint;
class IInstanceData;
class IPlaylistItem;
class IBaseMessage;
class TVCLMessageQueue;
}  // namespace tarvok

namespace tarvok::gui {

// A drag source that carries one cue marker (the cue marker list, the mix editor's cue buttons): the
// object a drag of ours gives as QDropEvent::source().
class ICueMarkerDragSource : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{5F4A1844-9CD5-44F6-A97C-21A19231846C}");
  // True, with the marker's type, when the source offers a marker now.
  virtual bool GetSelectedPositionType(TCuePositionType& oType) = 0;
};

// The MIME entry a cue marker drag carries beside its source: the marker's key ("CueIn") as text.
inline constexpr char kCueMarkerMimeFormat[] = "application/x-tarvok-cue-position";
// New drag data for a marker of iType; the caller's QDrag owns it.
QMimeData* CueMarkerMimeData(TCuePositionType iType);

TARVOK_ENUM(TWaveformHitType, "ht",
            (htNone, htWaveform, htCuePosition, htCueData, htEnvelope, htEnvelopePoint, htTimeline));
TARVOK_ENUM(TEnvelopeDirection, "ed", (edAbove, edBelow));

// The hover cursor over a hit of iType: a marker, the envelope line or a point; else the default.
void SetHitCursor(QWidget& iControl, TWaveformHitType iType);

// What lay under the mouse when it was pressed.
struct TWaveformHitInfo {
  int ItemIndex = 0;  // the item of an editor of several; 0 here
  int HitX = 0, HitY = 0;
  TWaveformHitType HitType = htNone;
  // Marker or point pixel less HitX: HitX + Offset is the marker again while it is dragged.
  int Offset = 0;
  TCuePositionType CuePositionType = ptCueIn;
  TRef<ICueDataItem> CueDataItem;
  double HitPosition = 0;          // item time under HitX
  double HitAbsolutePosition = 0;  // time on a mix's time line; 0 here
  int HitOffset = 0;               // the scroll offset at the press (htWaveform)
  TRef<IEnvelopePoint> EnvelopePoint;
  TEnvelopeDirection EnvelopeDirection = edAbove;
};

// The marker under iX, at iTolerance pixels, in a lane whose envelope line stands iEnvelopeHeight
// above and below iMiddle: a point of iEnvelope or its line, then a set cue position, then an entry of
// iCueData (either may be null to leave it out). iToX puts an item time on the lane's pixels; a
// negative pixel is out of sight. True when oHitInfo now says what was hit. Under the item's lock.
bool HitTestMarkers(const TRef<IPlaylistItem>& iItem, const TRef<IEnvelope>& iEnvelope, const TRef<ICueData>& iCueData,
                    const std::function<int(double)>& iToX, int iX, int iY, int iMiddle, int iEnvelopeHeight,
                    int iTolerance, TEnvelopeDirection iDirection, TWaveformHitInfo& oHitInfo);

class TWaveformDisplay : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxZoom = 4096;
  // The display's own options: position line, markers with labels and times, fades, envelope,
  // ruler, scroll bar and mouse navigation.
  static TWaveformOptions DefaultOptions();

  // Loads the skin from "skin"/"Waveform" (no prefix) of the instance's configuration, when it has
  // one, and starts the position timer.
  TWaveformDisplay(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TWaveformDisplay() override;

  const TRef<IPlaylistItem>& Item() const { return fItem; }
  // A new item starts at zoom 1, offset 0, with no analyzer and nothing under the mouse.
  void SetItem(const TRef<IPlaylistItem>& iItem);
  const TWaveformOptions& Options() const { return fOptions; }
  void SetOptions(const TWaveformOptions& iValue);
  // The embedding window loads its own sections over it; call UpdateLayout after a change of fonts.
  TWaveformSkin& Skin() { return fSkin; }

  // iRefPoint: the pixel whose time stays in place; negative: the middle.
  void ZoomIn(int iRefPoint);
  void ZoomOut(int iRefPoint);
  void ZoomOutFull();
  // Stops observing the analyzer and drops it (the next paint makes another).
  void ReleasePeakAnalyzer();
  // Deletes the item's cached peaks and computes them again.
  void ReloadWaveform();

  // Item time and pixels at the current zoom and scroll offset: -1 without item or duration, for
  // times beyond the item and where the pixel does not fit an int.
  int PositionToX(double iPosition) const;
  double XToPosition(int iX) const;
  // Clamped to 0 .. (zoom - 1) x width - 1; 0 at zoom 1. Does not invalidate.
  void SetOffset(int iValue);
  void HitTest(int iX, int iY, TWaveformHitInfo& oHitInfo);

  // A drag of a cue marker from iSource over pixel iX: true when taken (an item is shown, the display
  // is not read-only and the source offers a marker), the marker then following the mouse.
  bool DragOver(QObject* iSource, int iX);
  void DragLeave();
  // Writes the marker of the drag under way at iX to the item.
  void DragDrop(QObject* iSource, int iX, int iY);

  // Redraws what is invalid now, as a paint would.
  void UpdateImage();
  void UpdateLayout();

  // Events. OnGetPosition gives the playback position to show (negative: none).
  std::function<void(TWaveformDisplay&, TCuePositionType)> OnSelectCueMarker;
  std::function<void(TWaveformDisplay&, const TRef<ICueDataItem>&)> OnSelectCueDataItem;
  std::function<double(TWaveformDisplay&)> OnGetPosition;
  std::function<void(TWaveformDisplay&, double)> OnSetPosition;
  // Every left press, before the display acts on it; the embedding window decides from the options
  // whether the press is its own too.
  std::function<void(TWaveformDisplay&, QMouseEvent&)> OnMouseDown;

  // State, for the embedding windows and the tests.
  int ZoomLevel() const { return fZoomLevel; }
  int Offset() const { return fOffset; }
  double Resolution() const { return fResolution; }
  bool DataValid() const { return fDataValid; }
  bool ImageValid() const { return fImageValid; }
  bool IncompleteData() const { return fIncompleteData; }
  bool BusyTimerActive() const;
  const TRef<IPeakAnalyzer>& PeakAnalyzer() const { return fPeakAnalyzer; }
  const TSingleArray& PeakData() const { return fPeakData; }
  const TWaveformHitInfo& HitInfo() const { return fHitInfo; }
  double TempPosition() const { return fTempPosition; }
  const TRef<IEnvelope>& TempEnvelope() const { return fEnvelopeEdit.TempEnvelope; }
  QScrollBar* ScrollBar() const { return fScrollBar; }
  QRect WaveformRect() const { return fWaveformRect; }
  QRect TimelineRect() const { return fTimelineRect; }
  const QImage& Image() const { return fImage; }
  // How often the image was rendered so far.
  int RenderCount() const { return fRenderCount; }
  // One step of the position timer.
  void PositionTick();

 protected:
  void paintEvent(QPaintEvent* iEvent) override;
  void resizeEvent(QResizeEvent* iEvent) override;
  void mousePressEvent(QMouseEvent* iEvent) override;
  void mouseMoveEvent(QMouseEvent* iEvent) override;
  void mouseReleaseEvent(QMouseEvent* iEvent) override;
  void wheelEvent(QWheelEvent* iEvent) override;
  void focusInEvent(QFocusEvent* iEvent) override;
  void focusOutEvent(QFocusEvent* iEvent) override;
  void dragEnterEvent(QDragEnterEvent* iEvent) override;
  void dragMoveEvent(QDragMoveEvent* iEvent) override;
  void dragLeaveEvent(QDragLeaveEvent* iEvent) override;
  void dropEvent(QDropEvent* iEvent) override;

 private:
  void HandleMessage(const TRef<IBaseMessage>& iMessage);
  void InvalidateData();
  void InvalidateImage();
  void UpdateScrollbar();
  void LoadData();
  void RenderImage();
  double Duration() const;
  // An item is shown that can be cued and has a duration other than 0.
  bool Editable() const;
  double GetPosition();
  void SetPosition(double iValue);
  void Press(QMouseEvent& iEvent);
  bool TakeDrag(QObject* iSource, int iX);
  void MoveTo(int iX, int iY);
  void Release(int iX, int iY);
  void ObserveAnalyzer(const TRef<IPeakAnalyzer>& iAnalyzer);

  TRef<IInstanceData> fInstance;
  std::unique_ptr<TVCLMessageQueue> fMessageQueue;
  TRef<IPlaylistItem> fItem;
  TRef<IPeakAnalyzer> fPeakAnalyzer;
  TSingleArray fPeakData;
  int fZoomLevel = 1;
  int fOffset = 0;
  double fOffsetTV = 0;
  double fResolution = 0;
  int fLastPaintPositionX = -1;
  TWaveformHitInfo fHitInfo;
  bool fMouseMovedWhileDown = false, fMouseDown = false, fIncompleteData = false;
  QImage fImage, fDoubleBuffer;
  TWaveformTimelineBitmap fTimelineImage;
  QRect fWaveformRect, fTimelineRect;
  TWaveformOptions fOptions;
  TWaveformSkin fSkin;
  bool fDataValid = false, fImageValid = false;
  double fTempPosition = -1;
  TCuePositionType fTempPositionType = ptCueIn;
  double fLastDragPosition = -1;
  TEnvelopeEdit fEnvelopeEdit;
  QScrollBar* fScrollBar = nullptr;
  QTimer* fPositionTimer = nullptr;
  QTimer* fBusyTimer = nullptr;
  int fRenderCount = 0;
};

}  // namespace tarvok::gui
