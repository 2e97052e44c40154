// The waveform display control: peaks, zoom and scroll, rendering, hit tests and mouse editing.
#include "gui/waveform/waveform_display.h"

#include <QDropEvent>
#include <QFocusEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "classes/factory.h"
#include "classes/log_hooks.h"
#include "classes/message_queue.h"
#include "gui/base/progress_bar.h"
#include "gui/waveform/envelope_edit.h"
#include "gui/waveform/waveform_paint.h"
#include "platform/exceptions.h"
#include "playlist/cue_data.h"
#include "playlist/envelope.h"
#include "playlist/playlist_item.h"
#include "processing/dummy_peak_analyzer.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

constexpr int kTimerInterval = 50;  // ms, of the position and the busy timers

// Runs an event's work; what it raises goes to the system log, never through Qt's event loop.
template <class F>
void Guarded(F&& iWork) {
  try {
    // An exception ends iWork at that point and skips its remaining steps, so anything that must
    // happen regardless belongs after the Guarded call, as in mouseReleaseEvent.
    iWork();
  } catch (const std::exception& e) {
    SystemLog(lcError, std::string("Waveform: ") + e.what());
  }
}

template <class T>
T Clamp(T iValue, T iLow, T iHigh) {
  // The lower bound is applied last, so it wins when iHigh is below iLow; an empty range gives
  // iLow instead of undefined behaviour as with std::clamp.
  return std::max(iLow, std::min(iValue, iHigh));
}

}  // namespace

QMimeData* CueMarkerMimeData(TCuePositionType iType) {
  auto* data = new QMimeData();
  // Only the marker's key travels here. The drop side of TWaveformDisplay takes the marker from
  // the drag's source object through ICueMarkerDragSource and does not read this entry.
  data->setData(kCueMarkerMimeFormat, QByteArray::fromStdString(TEnum<TCuePositionType>::ToKey(iType)));
  return data;
}

void SetHitCursor(QWidget& iControl, TWaveformHitType iType) {
  switch (iType) {
    // Both kinds of marker move in time only, hence the shared horizontal cursor; an envelope
    // point moves in time and value and gets the four-way one.
    case htCuePosition:
    case htCueData: iControl.setCursor(Qt::SplitHCursor); break;
    case htEnvelope: iControl.setCursor(Qt::SizeVerCursor); break;
    case htEnvelopePoint: iControl.setCursor(Qt::SizeAllCursor); break;
    default: iControl.unsetCursor();
  }
}

TWaveformOptions TWaveformDisplay::DefaultOptions() {
  return {woCurrentPositionLine, woCueData,      woCueDataLabel, woCueDataPosition, woFadeEnvelope,
          woVolumeEnvelope,      woTimeline,     woScrollbar,    woMouseNavigation};
}

TWaveformDisplay::TWaveformDisplay(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QWidget(iOwner), fInstance(iInstance), fOptions(DefaultOptions()) {
  // Qt no longer erases the background before a paint, so paintEvent and the scroll bar have to
  // cover the control between them.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
  // Without tracking Qt reports moves only while a button is down, and MoveTo could not set the
  // hover cursor.
  setMouseTracking(true);
  setAcceptDrops(true);
  fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, nullptr);
  // The handler captures this, so the destructor has to detach it before the display goes away.
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { HandleMessage(iMessage); });
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(fInstance))
    if (TRef<IConfiguration> config = instance->GetConfig()) fSkin.LoadSkin(*config, "skin", "", {"Waveform"});
  fScrollBar = new QScrollBar(Qt::Horizontal, this);
  fScrollBar->setSingleStep(1);
  // UpdateScrollbar blocks this signal while it writes to the bar, so a change made in code does
  // not come back here as a scroll. At zoom 1 there is nothing to scroll.
  connect(fScrollBar, &QScrollBar::valueChanged, this, [this](int iValue) {
    if (iValue == fOffset || fZoomLevel == 1 || !fItem) return;
    SetOffset(iValue);
    InvalidateData();
  });
  fPositionTimer = new QTimer(this);
  fPositionTimer->setInterval(kTimerInterval);
  connect(fPositionTimer, &QTimer::timeout, this, [this] { PositionTick(); });
  fPositionTimer->start();
  fBusyTimer = new QTimer(this);
  fBusyTimer->setInterval(kTimerInterval);
  // Only a repaint: paintEvent lays the next spinner step over the cached image, so neither the
  // peaks nor the image are computed again.
  connect(fBusyTimer, &QTimer::timeout, this, [this] { update(); });
  // Both calls use fScrollBar, and the layout takes the ruler's height from the skin, so they come
  // after the bar is created and the skin is loaded.
  UpdateScrollbar();
  UpdateLayout();
}

TWaveformDisplay::~TWaveformDisplay() {
  fPositionTimer->stop();
  fBusyTimer->stop();
  if (fMessageQueue) {
    fMessageQueue->SetOnMessage(nullptr);
    if (fItem) fMessageQueue->EndObserve(fItem.Get());
    if (fPeakAnalyzer) fMessageQueue->EndObserve(fPeakAnalyzer.Get());
  }
  // Reset by hand because members are destroyed in reverse order of declaration: fItem and
  // fPeakAnalyzer would otherwise be released before the queue that observed them.
  fMessageQueue.reset();
}

// ---- item, options, analyzer ------------------------------------------------------------------------

void TWaveformDisplay::SetItem(const TRef<IPlaylistItem>& iItem) {
  // Setting the same item again changes nothing: zoom, scroll offset and a drag under way are
  // kept.
  if (iItem.Get() == fItem.Get()) return;
  if (fItem) fMessageQueue->EndObserve(fItem.Get());
  // The analyzer was initialized with the old item, so it must go; LoadData makes another at the
  // next paint.
  ReleasePeakAnalyzer();
  fBusyTimer->stop();
  // Ends any press or drag on the old item. The hit info holds references to its cue entries and
  // envelope points, which must not be moved once another item is shown.
  fHitInfo = TWaveformHitInfo{};
  fMouseMovedWhileDown = false;
  fMouseDown = false;
  fTempPosition = -1;
  fEnvelopeEdit.Clear();
  fPeakData.assign(static_cast<size_t>(std::max(0, width())), 0.0f);
  fItem = iItem;
  if (fItem) fMessageQueue->BeginObserve(fItem.Get());
  fOffset = 0;
  fZoomLevel = 1;
  // Reads the item, zoom and offset, so it runs after all three are set.
  UpdateScrollbar();
  InvalidateData();
}

void TWaveformDisplay::SetOptions(const TWaveformOptions& iValue) {
  if (iValue == fOptions) return;
  fOptions = iValue;
  UpdateScrollbar();
  UpdateLayout();
  // The peaks depend on width, zoom and offset, none of which an option changes, so only the image
  // is rendered again.
  InvalidateImage();
}

void TWaveformDisplay::ObserveAnalyzer(const TRef<IPeakAnalyzer>& iAnalyzer) {
  // Overwrites the old reference without ending its observation, so callers come here with no
  // analyzer in place: they test for null or call ReleasePeakAnalyzer first.
  fPeakAnalyzer = iAnalyzer;
  if (fPeakAnalyzer) fMessageQueue->BeginObserve(fPeakAnalyzer.Get());
}

void TWaveformDisplay::ReleasePeakAnalyzer() {
  if (!fPeakAnalyzer) return;
  fMessageQueue->EndObserve(fPeakAnalyzer.Get());
  fPeakAnalyzer = nullptr;
}

void TWaveformDisplay::ReloadWaveform() {
  if (fPeakAnalyzer) {
    try {
      // A failure to clear the cache is logged and the reload goes on with a new analyzer. With no
      // analyzer in place there is no cache to clear from here.
      fPeakAnalyzer->ClearCache();
    } catch (const std::exception& e) {
      SystemLog(lcError, e.what());
    }
  }
  ReleasePeakAnalyzer();
  InvalidateData();
}

void TWaveformDisplay::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  if (fItem && iMessage->GetSender() == fItem->GetObjectID()) {
    // Whatever the item reports, the peaks are kept and only markers, envelope and the rest of the
    // image are drawn again.
    InvalidateImage();
  } else if (fPeakAnalyzer && iMessage->GetSender() == fPeakAnalyzer->GetObjectID() &&
             iMessage->GetMessageType() == "DATA_READY") {
    // Makes the next paint call LoadData, which asks the same analyzer again for the peaks it can
    // now deliver.
    InvalidateData();
  }
}

// ---- validity --------------------------------------------------------------------------------------

void TWaveformDisplay::InvalidateData() {
  fDataValid = false;
  // The image is drawn from the peaks, so stale peaks always mean a stale image. The work itself
  // waits for the paint; several calls before it cost one load.
  fImageValid = false;
  update();
}

void TWaveformDisplay::InvalidateImage() {
  fImageValid = false;
  update();
}

bool TWaveformDisplay::BusyTimerActive() const { return fBusyTimer->isActive(); }

// ---- conversions ------------------------------------------------------------------------------------

double TWaveformDisplay::Duration() const { return fItem ? fItem->GetDuration() : 0.0; }

bool TWaveformDisplay::Editable() const { return fItem && fItem->IsCueable() && Duration() != 0; }

int TWaveformDisplay::PositionToX(double iPosition) const {
  const double d = Duration();
  // The negated comparison also turns away a duration that is not a number.
  if (!fItem || !(d > 0) || iPosition > d) return -1;
  // A time left of the view gives a negative pixel and one right of it a pixel of width() or more.
  // Truncation is toward zero, so a time less than one pixel left of the view still gives 0. With
  // duration 100, width 800, zoom 2 and offset 200, time 31.25 is at 500 - 200 = 300.
  const double x = std::trunc(iPosition / d * width() * double(fZoomLevel) - fOffset);
  // Converting a double outside the range of int is undefined, so such values and non-finite ones
  // are caught before the cast.
  if (!std::isfinite(x) || x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) return -1;
  return static_cast<int>(x);
}

double TWaveformDisplay::XToPosition(int iX) const {
  if (!fItem || width() < 1) return 0;
  // Not limited to the item: a pixel outside the control can give a time below 0 or past the end,
  // so the drag code clamps the result.
  return Duration() * (double(iX) + fOffset) / (double(width()) * fZoomLevel);
}

void TWaveformDisplay::SetOffset(int iValue) {
  if (fZoomLevel == 1) {
    fOffset = 0;
    return;
  }
  // Zoom 4 at width 800 gives 3 x 800 - 1 = 2399, the same maximum as the scroll bar's. The
  // product is formed in long long to keep it from overflowing.
  const long long high = (static_cast<long long>(fZoomLevel) - 1) * width() - 1;
  fOffset = static_cast<int>(Clamp<long long>(iValue, 0, std::max(0LL, high)));
}

// ---- zoom and scroll --------------------------------------------------------------------------------

void TWaveformDisplay::ZoomIn(int iRefPoint) {
  if (!fItem || fZoomLevel >= kMaxZoom) return;
  const int r = iRefPoint < 0 ? width() / 2 : Clamp(iRefPoint, 0, std::max(0, width() - 1));
  // Has to be read before the zoom changes, as the conversion uses the current zoom and offset.
  const double t = XToPosition(r);
  fZoomLevel *= 2;
  // PositionToX subtracts the old offset and adding it back leaves the pixel in the whole zoomed
  // waveform; less r, that is the offset which keeps t under r. With duration 100, width 800, zoom
  // 1 and r = 200, t is 25; at zoom 2 it lies at 400, so the offset becomes 200.
  SetOffset(PositionToX(t) + fOffset - r);
  UpdateScrollbar();
  InvalidateData();
}

void TWaveformDisplay::ZoomOut(int iRefPoint) {
  if (!fItem || fZoomLevel <= 1) return;
  const int r = iRefPoint < 0 ? width() / 2 : Clamp(iRefPoint, 0, std::max(0, width() - 1));
  const double t = XToPosition(r);
  fZoomLevel /= 2;
  // The same arithmetic as in ZoomIn; on reaching zoom 1, SetOffset ignores the value and sets 0.
  SetOffset(PositionToX(t) + fOffset - r);
  UpdateScrollbar();
  InvalidateData();
}

void TWaveformDisplay::ZoomOutFull() {
  if (!fItem || fZoomLevel <= 1) return;
  fZoomLevel = 1;
  fOffset = 0;
  UpdateScrollbar();
  InvalidateData();
}

void TWaveformDisplay::UpdateScrollbar() {
  fScrollBar->setVisible(fOptions.Contains(woScrollbar));
  // Setting range and value would emit valueChanged and run the scroll handler with values still
  // being set up.
  const QSignalBlocker quiet(fScrollBar);
  const int w = width();
  if (fItem && fZoomLevel != 1 && w > 0) {
    // Qt counts the page apart from the range: its maximum plus the page is the zoomed width less 1.
    fScrollBar->setRange(0, std::max(0, (fZoomLevel - 1) * w - 1));
    fScrollBar->setPageStep(w);
    fScrollBar->setValue(fOffset);
    fScrollBar->setEnabled(true);
  } else {
    fScrollBar->setRange(0, 0);
    fScrollBar->setPageStep(0);
    fScrollBar->setValue(0);
    fScrollBar->setEnabled(false);
  }
}

// Stacks the waveform, the ruler and the scroll bar from top to bottom. With height 200, a bar of
// 16 and a ruler of 20, the waveform gets rows 0 to 163, the ruler starts at 164 and the bar at
// 184.
void TWaveformDisplay::UpdateLayout() {
  const int w = width();
  int waveformHeight = height();
  if (fOptions.Contains(woScrollbar)) {
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, fScrollBar);
    fScrollBar->setGeometry(0, std::max(0, height() - bar), w, bar);
    waveformHeight -= bar;
  }
  fTimelineImage.SetWidth(w);
  fTimelineImage.AdjustHeight(fSkin);
  const int timelineHeight = fOptions.Contains(woTimeline) ? fTimelineImage.Height() : 0;
  waveformHeight = std::max(0, waveformHeight - timelineHeight);
  fWaveformRect = QRect(0, 0, w, waveformHeight);
  fTimelineRect = QRect(0, waveformHeight, w, timelineHeight);
  // A new image has no defined content, so it is allocated only on a change of size and then
  // marked for rendering.
  if (fImage.size() != fWaveformRect.size()) {
    fImage = w > 0 && waveformHeight > 0 ? QImage(w, waveformHeight, QImage::Format_RGB32) : QImage();
    fImageValid = false;
  }
}

void TWaveformDisplay::resizeEvent(QResizeEvent* iEvent) {
  QWidget::resizeEvent(iEvent);
  // The offset's upper limit depends on the width, so the old offset is clamped again before the
  // scroll bar shows it.
  SetOffset(fOffset);
  UpdateScrollbar();
  UpdateLayout();
  // There is one peak value per pixel column, so a new width needs new peaks.
  InvalidateData();
}

// ---- peaks and painting -----------------------------------------------------------------------------

void TWaveformDisplay::LoadData() {
  const int w = width();
  fPeakData.assign(static_cast<size_t>(std::max(0, w)), 0.0f);
  const double d = Duration();
  fDataValid = true;
  // New peaks need a new rendering; UpdateImage relies on this by testing the image flag after the
  // load.
  fImageValid = false;
  bool complete = true;
  if (!fItem || w < 1 || d <= 0) {
    if (!fPeakAnalyzer) ObserveAnalyzer(MakeRef<TDummyPeakAnalyzer>(fInstance));
    fOffsetTV = 0;
    fResolution = 0;
  } else {
    if (!fPeakAnalyzer) {
      TRef<IPeakAnalyzer> analyzer;
      if (fItem->IsFile()) {
        try {
          analyzer = CreateFactoryObject<IPeakAnalyzer>(fInstance->GetFactory());
          analyzer->Initialize(fItem);
        } catch (const std::exception& e) {
          SystemLog(lcError, std::string("Waveform: no peak analyzer for \"") + fItem->GetTitle() + "\": " + e.what());
          // Also drops an analyzer that was created but failed to initialize, so that the fallback
          // below takes its place.
          analyzer = nullptr;
        }
      }
      if (!analyzer) analyzer = MakeRef<TDummyPeakAnalyzer>(fInstance);
      // The fallback is kept like a real analyzer, so a failed creation is not tried and logged
      // again at every scroll or zoom, only after ReleasePeakAnalyzer.
      ObserveAnalyzer(analyzer);
    }
    // Item time at the left edge, then pixels per unit of time. Duration 100, width 800, zoom 2
    // and offset 400 give 100 x 400 / 1600 = 25 and 1600 / 100 = 16.
    fOffsetTV = d * fOffset / (double(w) * fZoomLevel);
    fResolution = double(w) * fZoomLevel / d;
    // A file that cannot be read shows as the block of an item without file.
    if (fPeakAnalyzer->GetState() == pasError) {
      ReleasePeakAnalyzer();
      ObserveAnalyzer(MakeRef<TDummyPeakAnalyzer>(fInstance));
    }
    // False means that peaks are still missing: what is there is shown under the spinner until
    // DATA_READY brings another load.
    complete = fPeakAnalyzer->GetData(fOffsetTV, fResolution, fPeakData);
  }
  fIncompleteData = !complete;
  if (fIncompleteData) {
    // Starting a running QTimer restarts its interval, so repeated loads could hold back the
    // spinner's next step.
    if (!fBusyTimer->isActive()) fBusyTimer->start();
  } else {
    fBusyTimer->stop();
  }
  UpdateLayout();
}

double TWaveformDisplay::GetPosition() { return OnGetPosition ? OnGetPosition(*this) : -1; }

void TWaveformDisplay::RenderImage() {
  fImageValid = true;
  ++fRenderCount;
  // Read once, so that the ruler, the waveform and the pixel remembered below all use the same
  // position.
  const double p = GetPosition();
  if (fTimelineRect.height() > 0) {
    if (!Editable() || !(Duration() > 0))
      fTimelineImage.DrawEmpty(fSkin, false);
    else
      fTimelineImage.DrawTimeline(fSkin, fOffset, 0, fOptions.Contains(woCurrentPositionLine) ? p : -1, fResolution);
  }
  if (!fImage.isNull()) {
    QPainter painter(&fImage);
    // The temporary marker and envelope of a drag are passed beside the item, so a preview appears
    // without the item being changed.
    DrawWaveform(fInstance, painter, fWaveformRect, fOptions, fSkin, fItem, fOffsetTV, fResolution, p, hasFocus(),
                 fTempPosition, fTempPositionType, fEnvelopeEdit.TempEnvelope, fPeakData);
  }
  // PositionTick compares against this pixel to decide whether the line has moved.
  fLastPaintPositionX = PositionToX(p);
}

void TWaveformDisplay::UpdateImage() {
  // A failure is logged once: the flags stay valid until the next change.
  if (!fDataValid) {
    fDataValid = true;
    Guarded([&] { LoadData(); });
  }
  if (!fImageValid) {
    fImageValid = true;
    Guarded([&] { RenderImage(); });
  }
}

void TWaveformDisplay::paintEvent(QPaintEvent*) {
  UpdateImage();
  QPainter painter(this);
  if (!fImage.isNull()) {
    if (fIncompleteData) {
      // The spinner goes on a copy; drawn on fImage itself, its steps would pile up in the cached
      // rendering.
      fDoubleBuffer = fImage.copy();
      QPainter overlay(&fDoubleBuffer);
      DrawBusySpinner(overlay, fWaveformRect.center(), fWaveformRect.height() / 8, BusySpinnerStepNow());
      // The painter must be finished with the buffer before the buffer is drawn.
      overlay.end();
      painter.drawImage(fWaveformRect.topLeft(), fDoubleBuffer);
    } else {
      painter.drawImage(fWaveformRect.topLeft(), fImage);
    }
  }
  if (fTimelineRect.height() >= 1 && !fTimelineImage.Image().isNull())
    painter.drawImage(fTimelineRect.topLeft(), fTimelineImage.Image());
}

void TWaveformDisplay::PositionTick() {
  if (!OnGetPosition) return;
  // Compares pixels, not times, to save renderings. At duration 100, width 800 and zoom 1, a move
  // from 10.00 to 10.05 stays on pixel 80 and draws nothing.
  if (PositionToX(GetPosition()) != fLastPaintPositionX) InvalidateImage();
}

void TWaveformDisplay::focusInEvent(QFocusEvent* iEvent) {
  QWidget::focusInEvent(iEvent);
  // DrawWaveform is given the focus state, so gaining or losing focus makes the cached image
  // stale.
  InvalidateImage();
}

void TWaveformDisplay::focusOutEvent(QFocusEvent* iEvent) {
  QWidget::focusOutEvent(iEvent);
  InvalidateImage();
}

// ---- hit test ---------------------------------------------------------------------------------------

bool HitTestMarkers(const TRef<IPlaylistItem>& iItem, const TRef<IEnvelope>& iEnvelope, const TRef<ICueData>& iCueData,
                    const std::function<int(double)>& iToX, int iX, int iY, int iMiddle, int iEnvelopeHeight,
                    int iTolerance, TEnvelopeDirection iDirection, TWaveformHitInfo& oHitInfo) {
  // At tolerance 1 a marker on pixel 300 is hit from 299 to 301. A negative pixel is out of sight
  // and must not match a mouse near the left edge.
  auto near = [&](int iPixel) { return iPixel >= 0 && std::abs(iPixel - iX) <= iTolerance; };
  if (iEnvelope) {
    for (int i = 0; i < iEnvelope->GetCount(); ++i) {
      const TRef<IEnvelopePoint> point = iEnvelope->GetItem(i);
      const int px = iToX(point->GetPosition());
      // Points are matched by their column alone, whatever the height of iY; of several points in
      // reach the first in the envelope's order wins.
      if (near(px)) {
        oHitInfo.HitType = htEnvelopePoint;
        oHitInfo.EnvelopePoint = point;
        oHitInfo.EnvelopeDirection = iDirection;
        oHitInfo.Offset = px - iX;
        return true;
      }
    }
    // The envelope line is mirrored about the middle: with iMiddle 80 and iEnvelopeHeight 50, rows
    // 30 and 130 both hit it.
    if (std::abs(iY - (iMiddle - iEnvelopeHeight)) <= iTolerance || std::abs(iY - (iMiddle + iEnvelopeHeight)) <= iTolerance) {
      oHitInfo.HitType = htEnvelope;
      oHitInfo.EnvelopeDirection = iDirection;
      oHitInfo.Offset = 0;
      return true;
    }
  }
  for (int t = 0; t < TEnum<TCuePositionType>::kCount; ++t) {
    const auto type = static_cast<TCuePositionType>(t);
    const double position = iItem->GetCuePosition(type);
    // A position of 0 or less counts as not set. HitTest offers some of those markers at the edges
    // instead.
    if (!(position > 0)) continue;
    const int px = iToX(position);
    if (near(px)) {
      oHitInfo.HitType = htCuePosition;
      oHitInfo.CuePositionType = type;
      oHitInfo.Offset = px - iX;
      return true;
    }
  }
  if (iCueData) {
    for (int i = 0; i < iCueData->GetCount(); ++i) {
      const TRef<ICueDataItem> entry = iCueData->GetItem(i);
      // An entry that is null gets pixel -1, which near turns down.
      const int px = entry ? iToX(entry->GetPosition()) : -1;
      if (near(px)) {
        oHitInfo.HitType = htCueData;
        oHitInfo.CueDataItem = entry;
        oHitInfo.Offset = px - iX;
        return true;
      }
    }
  }
  return false;
}

void TWaveformDisplay::HitTest(int iX, int iY, TWaveformHitInfo& oHitInfo) {
  // Callers may pass in an old hit, so its references and type are cleared first; the fields for a
  // hit are then filled as far as the test gets.
  oHitInfo.CueDataItem = nullptr;
  oHitInfo.EnvelopePoint = nullptr;
  oHitInfo.ItemIndex = 0;
  oHitInfo.HitType = htNone;
  if (!Editable()) return;
  oHitInfo.HitX = iX;
  oHitInfo.HitY = iY;
  oHitInfo.HitPosition = XToPosition(iX);
  if (fTimelineRect.contains(iX, iY)) {
    oHitInfo.HitType = htTimeline;
    return;
  }
  if (!fWaveformRect.contains(iX, iY)) return;
  const double d = Duration();
  // Held to the end of the test, so that the envelope, cue positions and cue data are read under
  // one lock.
  TReadLock lock(*fItem);
  const TRef<IEnvelope> envelope = fItem->GetVolumeEnvelope();
  const float v = envelope ? envelope->GetValueAtPosition(oHitInfo.HitPosition, d) : 0.0f;
  const int h = EnvelopeValueToHeight(fWaveformRect, v);
  // QRect::bottom() is the last row inside, hence the + 1: top 0 and height 164 give bottom 163
  // and middle 82.
  const int middle = static_cast<int>(std::trunc(fWaveformRect.top() + (fWaveformRect.bottom() + 1 - fWaveformRect.top()) / 2.0));
  const TEnvelopeDirection direction = iY >= middle ? edBelow : edAbove;
  const TRef<ICueData> cueData = fItem->GetCueData();
  // What is not shown cannot be grabbed: null leaves the envelope or the cue data out of the
  // marker test.
  const TRef<IEnvelope> shownEnvelope = fOptions.Contains(woVolumeEnvelope) ? envelope : nullptr;
  const TRef<ICueData> shownCueData = fOptions.Contains(woCueData) ? cueData : nullptr;
  const auto toX = [this](double iTime) { return PositionToX(iTime); };
  // An exact hit of any kind goes before a near one. With a cue position on pixel 300, an envelope
  // point on 301 and the mouse at 300 away from the envelope line, the first pass takes the cue
  // position, although points are tested first.
  for (int tolerance = 0; tolerance <= 1; ++tolerance)
    if (HitTestMarkers(fItem, shownEnvelope, shownCueData, toX, iX, iY, middle, h, tolerance, direction, oHitInfo)) return;
  // Markers not set are taken from the edges they stand at.
  const int w = fWaveformRect.width();
  if (fOffset == 0 && iX <= 1 && fItem->GetCuePosition(ptCueIn) == 0) {
    oHitInfo.HitType = htCuePosition;
    oHitInfo.CuePositionType = ptCueIn;
    // Makes HitX + Offset equal 0, the pixel the marker stands for, so the drag starts without a
    // jump.
    oHitInfo.Offset = -iX;
    return;
  }
  if (iX >= w - 2 && PositionToX(d) == w) {
    // The fade-out is offered first, the cue-out once the fade-out is set. At width 800 and zoom 1
    // the item's end is at pixel 800, so pixels 798 and 799 reach them.
    for (TCuePositionType type : {ptFadeOut, ptCueOut})
      if (fItem->GetCuePosition(type) == 0) {
        oHitInfo.HitType = htCuePosition;
        oHitInfo.CuePositionType = type;
        oHitInfo.Offset = w - iX - 1;
        return;
      }
  }
  oHitInfo.HitType = htWaveform;
  oHitInfo.HitOffset = fOffset;
}

// ---- mouse ------------------------------------------------------------------------------------------

void TWaveformDisplay::mousePressEvent(QMouseEvent* iEvent) {
  if (iEvent->button() != Qt::LeftButton) return QWidget::mousePressEvent(iEvent);
  Guarded([&] { Press(*iEvent); });
}

void TWaveformDisplay::Press(QMouseEvent& iEvent) {
  // Called before the read-only test, so the embedding window hears of presses on a read-only
  // display too.
  if (OnMouseDown) OnMouseDown(*this, iEvent);
  if (fOptions.Contains(woReadOnly)) {
    if (fOptions.Contains(woMouseNavigation) && !hasFocus()) setFocus(Qt::MouseFocusReason);
    return;
  }
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  const QPoint at = iEvent.position().toPoint();
  // This hit stays the target until the button is released; MoveTo and Release work from it, not
  // from what is under the mouse later.
  HitTest(at.x(), at.y(), fHitInfo);
  fMouseDown = true;
  fMouseMovedWhileDown = false;
  switch (fHitInfo.HitType) {
    case htCuePosition:
      if (!fOptions.Contains(woLiveUpdate)) {
        // The preview starts at the stored position. The item keeps its own value until Release
        // writes the dragged one; with woLiveUpdate MoveTo writes it at each move.
        fTempPosition = fItem->GetCuePosition(fHitInfo.CuePositionType);
        fTempPositionType = fHitInfo.CuePositionType;
        InvalidateImage();
        if (OnSelectCueMarker) OnSelectCueMarker(*this, fHitInfo.CuePositionType);
      }
      break;
    case htCueData:
      if (OnSelectCueDataItem) OnSelectCueDataItem(*this, fHitInfo.CueDataItem);
      break;
    case htEnvelope:
      fEnvelopeEdit.BeginAddPoint(
          fItem->GetVolumeEnvelope(), XToPosition(fHitInfo.HitX),
          HeightToEnvelopeValue(fWaveformRect, fHitInfo.HitY, fHitInfo.EnvelopeDirection == edBelow));
      break;
    case htEnvelopePoint:
      fEnvelopeEdit.BeginMovePoint(fItem->GetVolumeEnvelope(), fHitInfo.EnvelopePoint);
      break;
    default:
      break;
  }
}

void TWaveformDisplay::mouseMoveEvent(QMouseEvent* iEvent) {
  const QPoint at = iEvent->position().toPoint();
  Guarded([&] { MoveTo(at.x(), at.y()); });
}

void TWaveformDisplay::MoveTo(int iX, int iY) {
  if (fOptions.Contains(woReadOnly)) return;
  if (!fMouseDown) {
    // A local hit, so that hovering leaves the record of the last press in fHitInfo alone.
    TWaveformHitInfo hit;
    HitTest(iX, iY, hit);
    SetHitCursor(*this, hit.HitType);
    return;
  }
  if (!fMouseMovedWhileDown) {
    // A move event on the pressed pixel does not make a drag. After the first real move the press
    // stays a drag, even if the mouse returns, and Release no longer treats it as a click.
    if (iX == fHitInfo.HitX && iY == fHitInfo.HitY) return;
    fMouseMovedWhileDown = true;
  }
  if (!Editable()) return;
  const double d = Duration();
  switch (fHitInfo.HitType) {
    case htWaveform:
      if (fOptions.Contains(woMouseNavigation)) {
        // Keeps the time that was pressed under the mouse. With duration 100, width 800, zoom 2
        // and offset 200, a press at 300 holds time 31.25, pixel 500 of the zoomed waveform;
        // moving to 250 sets the offset to 250.
        SetOffset(PositionToX(fHitInfo.HitPosition) + fOffset - iX);
        UpdateScrollbar();
        InvalidateData();
      }
      break;
    case htCuePosition: {
      // Outside the waveform the position becomes 0, the value the hit test takes for not set, so
      // dragging a marker off the waveform removes it.
      const double position = fWaveformRect.contains(iX, iY) ? Clamp(XToPosition(iX + fHitInfo.Offset), 0.0, d) : 0.0;
      if (fOptions.Contains(woLiveUpdate)) {
        fItem->SetCuePosition(fHitInfo.CuePositionType, position);
      } else {
        fTempPosition = position;
        fTempPositionType = fHitInfo.CuePositionType;
        InvalidateImage();
      }
      break;
    }
    case htCueData:
      // Cue entries have no preview: the entry itself moves with the mouse, with or without
      // woLiveUpdate.
      if (fHitInfo.CueDataItem) fHitInfo.CueDataItem->SetPosition(Clamp(XToPosition(iX + fHitInfo.Offset), 0.0, d));
      break;
    case htEnvelope:
    case htEnvelopePoint: {
      if (!fEnvelopeEdit.Active()) break;
      // The column is held inside the waveform, so a point dragged past the side stops at the edge
      // of the view.
      const int x = Clamp(iX + fHitInfo.Offset, 0, std::max(0, fWaveformRect.width() - 1));
      fEnvelopeEdit.DragTo(fWaveformRect, iY, Clamp(XToPosition(x), 0.0, d), fHitInfo.EnvelopeDirection == edBelow);
      InvalidateImage();
      break;
    }
    default:
      break;
  }
}

void TWaveformDisplay::mouseReleaseEvent(QMouseEvent* iEvent) {
  if (iEvent->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(iEvent);
  const QPoint at = iEvent->position().toPoint();
  // Whatever the release raises, the press is over.
  Guarded([&] { Release(at.x(), at.y()); });
  fMouseDown = false;
  fTempPosition = -1;
}

void TWaveformDisplay::SetPosition(double iValue) {
  if (OnSetPosition) OnSetPosition(*this, iValue);
}

void TWaveformDisplay::Release(int iX, int iY) {
  // A release without a press taken by this display, as after one in read-only mode, does nothing.
  if (!fMouseDown) return;
  fMouseDown = false;
  unsetCursor();
  const bool moved = fMouseMovedWhileDown;
  fMouseMovedWhileDown = false;
  // Copied before it is cleared, because the preview must end while its value is still to be
  // written to the item.
  const double tempPosition = fTempPosition;
  fTempPosition = -1;
  if (!Editable()) {
    // The item may have stopped being editable during the drag; the edit is then dropped without a
    // commit.
    fEnvelopeEdit.Clear();
    InvalidateImage();
    return;
  }
  switch (fHitInfo.HitType) {
    case htCuePosition:
      if (moved) {
        if (!fOptions.Contains(woLiveUpdate)) fItem->SetCuePosition(fHitInfo.CuePositionType, tempPosition);
        InvalidateData();
        if (fOptions.Contains(woCueDataTest)) SetPosition(fItem->GetCuePosition(fHitInfo.CuePositionType));
      } else {
        InvalidateImage();
        // A click on a marker moves playback to the marker's exact position, not to the time under
        // the mouse.
        SetPosition(fItem->GetCuePosition(fHitInfo.CuePositionType));
      }
      break;
    case htEnvelopePoint:
    case htEnvelope:
      // Commit is told whether the mouse moved, so it can tell a click on the envelope from a
      // drag.
      fEnvelopeEdit.Commit(fItem->GetVolumeEnvelope(), moved);
      break;
    case htWaveform:
    case htTimeline:
      // A drag that began here has scrolled the waveform or, on the ruler, done nothing, so only a
      // click sets the position.
      if (!moved) SetPosition(XToPosition(iX));
      break;
    case htCueData:
      if (!moved && fHitInfo.CueDataItem) SetPosition(fHitInfo.CueDataItem->GetPosition());
      break;
    default:
      break;
  }
  (void)iY;
  if (fEnvelopeEdit.Active()) {
    fEnvelopeEdit.Clear();
    InvalidateImage();
  }
}

void TWaveformDisplay::wheelEvent(QWheelEvent* iEvent) {
  // Accepted even without mouse navigation, so the wheel does not pass on to a parent and scroll
  // that.
  iEvent->accept();
  if (!fOptions.Contains(woMouseNavigation)) return;
  const int x = static_cast<int>(iEvent->position().x());
  const int delta = iEvent->angleDelta().y();
  Guarded([&] {
    if (delta > 0)
      ZoomIn(x);
    else if (delta < 0)
      ZoomOut(x);
  });
}

// ---- external drags ---------------------------------------------------------------------------------

bool TWaveformDisplay::DragOver(QObject* iSource, int iX) {
  bool taken = false;
  // A failure inside TakeDrag leaves taken false, and the drag is refused.
  Guarded([&] { taken = TakeDrag(iSource, iX); });
  return taken;
}

bool TWaveformDisplay::TakeDrag(QObject* iSource, int iX) {
  // The cast gives null for a null source too, as when a drag comes from another application.
  auto* source = dynamic_cast<ICueMarkerDragSource*>(iSource);
  TCuePositionType type = ptCueIn;
  if (source == nullptr || !Editable() || fOptions.Contains(woReadOnly) || !source->GetSelectedPositionType(type))
    return false;
  fTempPositionType = type;
  // The preview uses the same fields as a marker dragged by mouse, so the rendering needs no case
  // of its own for it.
  fTempPosition = Clamp(XToPosition(iX), 0.0, Duration());
  fLastDragPosition = fTempPosition;
  InvalidateImage();
  return true;
}

void TWaveformDisplay::DragLeave() {
  // Keeps the last position for DragDrop, which calls this to end the preview before it writes.
  if (fTempPosition >= 0) fLastDragPosition = fTempPosition;
  fTempPosition = -1;
  InvalidateImage();
}

void TWaveformDisplay::DragDrop(QObject* iSource, int iX, int iY) {
  (void)iY;
  // Takes the drag once more at the drop pixel, so the position written is that of the drop and
  // not of the last move; a source that offers no marker any more ends it here.
  if (!DragOver(iSource, iX)) return;
  DragLeave();
  Guarded([&] {
    fItem->SetCuePosition(fTempPositionType, fLastDragPosition);
    if (fOptions.Contains(woCueDataTest)) SetPosition(fLastDragPosition);
  });
}

void TWaveformDisplay::dragEnterEvent(QDragEnterEvent* iEvent) {
  if (DragOver(iEvent->source(), static_cast<int>(iEvent->position().x()))) {
    iEvent->setDropAction(Qt::MoveAction);
    iEvent->accept();
  } else {
    iEvent->ignore();
  }
}

void TWaveformDisplay::dragMoveEvent(QDragMoveEvent* iEvent) {
  if (DragOver(iEvent->source(), static_cast<int>(iEvent->position().x()))) {
    iEvent->setDropAction(Qt::MoveAction);
    iEvent->accept();
  } else {
    iEvent->ignore();
  }
}

void TWaveformDisplay::dragLeaveEvent(QDragLeaveEvent*) { DragLeave(); }

void TWaveformDisplay::dropEvent(QDropEvent* iEvent) {
  // Anything but a cue marker source is left to others; DragDrop then checks the item, the options
  // and the marker itself.
  if (dynamic_cast<ICueMarkerDragSource*>(iEvent->source()) == nullptr) return iEvent->ignore();
  DragDrop(iEvent->source(), static_cast<int>(iEvent->position().x()), static_cast<int>(iEvent->position().y()));
  iEvent->acceptProposedAction();
}

}  // namespace tarvok::gui
