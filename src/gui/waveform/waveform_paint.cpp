// The waveform painting routine: a copy of the item taken under its read lock, then the peak columns,
// the volume envelope, the position line and the markers drawn from that copy.
#include "gui/waveform/waveform_paint.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QPolygon>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>

#include "classes/update_object.h"
#include "gui/base/skinned_button.h"
#include "platform/exceptions.h"
#include "playlist/container_item.h"
#include "playlist/cue_data.h"
#include "playlist/playable_item.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

// ---- conversions ------------------------------------------------------------------------------------

int WaveformTimeToX(double iTime, double iOffset, double iResolution) {
  const double x = std::trunc((iTime - iOffset) * iResolution);
  if (!(x >= static_cast<double>(INT_MIN) && x <= static_cast<double>(INT_MAX))) return -1;
  return static_cast<int>(x);
}

int EnvelopeValueToHeight(const QRect& iRect, float iValue) {
  const double gain = std::clamp(static_cast<double>(DBToGain(iValue)), 0.0, 1.0);
  // NaN fails the clamp's comparisons and would come through it.
  return std::isnan(gain) ? 0 : static_cast<int>(std::trunc(iRect.height() / 2.0 * gain));
}

float HeightToEnvelopeValue(const QRect& iRect, int iY, bool iBelow) {
  const int half = iRect.height() / 2;
  if (half <= 0) return -999;
  const int middle = iRect.top() + half;
  const int distance = std::clamp(iBelow ? iY - middle : middle - iY, 0, half);
  return GainToDB(static_cast<float>(distance) / static_cast<float>(half));
}

bool CueLabelGoesLeft(TCuePositionType iType) {
  static constexpr bool kLeft[TEnum<TCuePositionType>::kCount] = {
      false,  // ptCueIn
      false,  // ptFadeIn
      false,  // ptRamp1
      false,  // ptRamp2
      false,  // ptRamp3
      true,   // ptHookIn
      false,  // ptHookFade
      false,  // ptHookOut
      true,   // ptLoopIn
      false,  // ptLoopOut
      true,   // ptOutro
      true,   // ptStartNext
      true,   // ptFadeOut
      true,   // ptCueOut
      true,   // ptAnchor
  };
  const int i = static_cast<int>(iType);
  return i >= 0 && i < TEnum<TCuePositionType>::kCount && kLeft[i];
}

// ---- envelope cursor ----------------------------------------------------------------------------------

TEnvelopeCursor::TEnvelopeCursor(const TEnvelopeLevels& iLevels, TTimeValue iDuration)
    : fLevels(iLevels), fDuration(iDuration), fCount(std::min(iLevels.Positions.size(), iLevels.Values.size())) {}

// The same arithmetic as the envelope's own lookup, with the search replaced by the forward walk.
float TEnvelopeCursor::ValueAt(TTimeValue iPosition) {
  const TTimeValue p = iPosition > fDuration ? fDuration : iPosition;
  const std::vector<TTimeValue>& positions = fLevels.Positions;
  const std::vector<float>& values = fLevels.Values;
  while (fBefore < fCount && positions[fBefore] < p) ++fBefore;
  if (fBefore < fCount && positions[fBefore] == p) return values[fBefore];
  const TTimeValue previousPosition = fBefore > 0 ? positions[fBefore - 1] : 0;
  const float previousValue = fBefore > 0 ? values[fBefore - 1] : fLevels.Begin;
  const TTimeValue nextPosition = fBefore < fCount ? positions[fBefore] : fDuration;
  const float nextValue = fBefore < fCount ? values[fBefore] : fLevels.End;
  const double g1 = DBToGain(previousValue);
  const double g2 = DBToGain(nextValue);
  TTimeValue span = nextPosition - previousPosition;
  if (span <= 1) span = 1;
  return GainToDB(static_cast<float>(g1 + (p - previousPosition) * (g2 - g1) / span));
}

namespace {

// ---- the copy of the item -------------------------------------------------------------------------------

struct TMarkerCopy {
  TTimeValue Position = 0;
  std::string Label;
};

struct TItemCopy {
  TTimeValue Duration = 0;
  TCuePositionArray Positions{};
  TTimeValue FadeDuration = 0;
  float Amplification = 0;
  TEnvelopeLevels Envelope;
  // The cue data's entries, then for a container one per contained item.
  std::vector<TMarkerCopy> Markers;
};

// False when nothing but the inactive fill is to be painted.
bool CopyItem(IPlaylistItem& iItem, const TWaveformOptions& iOptions, const TRef<IEnvelope>& iTempEnvelope,
              double iResolution, TItemCopy& oCopy) {
  const bool withEnvelope = iOptions.Contains(woVolumeEnvelope);
  // The edited envelope has a lock of its own: read it before the item's is taken.
  const bool tempEnvelope = withEnvelope && iTempEnvelope;
  if (tempEnvelope) oCopy.Envelope = iTempEnvelope->GetLevels();
  TReadLock lock(iItem);
  if (!iItem.IsCueable() || iResolution == 0) return false;
  oCopy.Duration = iItem.GetDuration();
  if (oCopy.Duration == 0) return false;
  for (int t = 0; t < TEnum<TCuePositionType>::kCount; ++t)
    oCopy.Positions[t] = iItem.GetCuePosition(static_cast<TCuePositionType>(t));
  oCopy.FadeDuration = iItem.GetFadeDuration();
  oCopy.Amplification = iItem.GetAmplification();
  if (withEnvelope && !tempEnvelope)
    if (TRef<IEnvelope> envelope = iItem.GetVolumeEnvelope()) oCopy.Envelope = envelope->GetLevels();
  if (!iOptions.Contains(woCueData)) return true;
  if (TRef<ICueData> cueData = iItem.GetCueData()) {
    const int count = cueData->GetCount();
    for (int i = 0; i < count; ++i)
      if (TRef<ICueDataItem> marker = cueData->GetItem(i))
        oCopy.Markers.push_back({marker->GetPosition(), marker->GetParameters()});
  }
  if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(&iItem)) {
    if (TRef<IPlaylist> content = container->GetPlaylist()) {
      const int count = content->GetCount();
      for (int i = 0; i < count; ++i) {
        TRef<IPlaylistItemMetadata> metadata = content->GetMetadata(i);
        TRef<IPlaylistItem> inner = content->GetItem(i);
        if (metadata && inner) oCopy.Markers.push_back({metadata->GetOffset(), inner->GetTitle()});
      }
    }
  }
  return true;
}

// The envelope's points by position; the lists of an envelope come sorted, a stray one is sorted here.
void SortEnvelope(TEnvelopeLevels& ioLevels) {
  const std::size_t count = std::min(ioLevels.Positions.size(), ioLevels.Values.size());
  ioLevels.Positions.resize(count);
  ioLevels.Values.resize(count);
  if (std::is_sorted(ioLevels.Positions.begin(), ioLevels.Positions.end())) return;
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return ioLevels.Positions[a] < ioLevels.Positions[b]; });
  TEnvelopeLevels sorted;
  sorted.Begin = ioLevels.Begin;
  sorted.End = ioLevels.End;
  for (std::size_t i : order) {
    sorted.Positions.push_back(ioLevels.Positions[i]);
    sorted.Values.push_back(ioLevels.Values[i]);
  }
  ioLevels = std::move(sorted);
}

// ---- painting -------------------------------------------------------------------------------------------

QColor Dimmed(TColor iColor) {
  return QColor((iColor & 0xFF) / 3, ((iColor >> 8) & 0xFF) / 3, ((iColor >> 16) & 0xFF) / 3);
}

// Trunc of a value that may be huge or NaN (a peak times a gain): limited so that it stays an int.
int SafeTrunc(double iValue) {
  if (std::isnan(iValue)) return 0;
  return static_cast<int>(std::trunc(std::clamp(iValue, -1e9, 1e9)));
}

struct TPainter {
  QPainter& Canvas;
  const QRect& Rect;
  double Offset;
  double Resolution;
  int Top, Bottom, Height, Middle;

  int X(double iTime) const { return WaveformTimeToX(iTime, Offset, Resolution); }
  // The pixel of a time without the int limit, for the ends of spans and polygons that are clipped.
  double WideX(double iTime) const { return std::trunc((iTime - Offset) * Resolution); }
  double Time(int iX) const { return iX / Resolution + Offset; }

  // One column from the row of peak +iPeak down to the row of -iPeak, at least to the row below the middle.
  void Column(int iX, double iPeak, const QColor& iColor) {
    const int top = Top + SafeTrunc(Height * 0.5 * (1 - iPeak));
    const int bottom = std::max(Top + SafeTrunc(Height * 0.5 * (1 + iPeak)), Middle + 1);
    if (bottom > top) Canvas.fillRect(iX, top, 1, bottom - top, iColor);
  }
  void VerticalLine(int iX, int iWidth, const QColor& iColor) {
    const int width = std::max(1, iWidth);
    Canvas.fillRect(iX - width / 2, Top, width, Height, iColor);
  }
};

// Sutherland-Hodgman against the slab iLow <= x <= iHigh: the part of a closed polygon that lies in it,
// so that no corner far outside the canvas reaches the rasterizer.
std::vector<QPointF> ClipToSlab(const std::vector<QPointF>& iPolygon, double iLow, double iHigh) {
  auto clip = [](const std::vector<QPointF>& iIn, double iEdge, bool iKeepAbove) {
    std::vector<QPointF> out;
    const std::size_t n = iIn.size();
    auto inside = [&](const QPointF& p) { return iKeepAbove ? p.x() >= iEdge : p.x() <= iEdge; };
    for (std::size_t i = 0; i < n; ++i) {
      const QPointF& a = iIn[i];
      const QPointF& b = iIn[(i + 1) % n];
      const bool aIn = inside(a), bIn = inside(b);
      if (aIn) out.push_back(a);
      if (aIn != bIn) {
        const double f = (iEdge - a.x()) / (b.x() - a.x());
        out.push_back(QPointF(iEdge, a.y() + f * (b.y() - a.y())));
      }
    }
    return out;
  };
  return clip(clip(iPolygon, iLow, true), iHigh, false);
}

void DrawEnvelope(TPainter& iP, const TWaveformSkin& iSkin, const TItemCopy& iItem) {
  const TEnvelopeLevels& levels = iItem.Envelope;
  const std::size_t count = levels.Positions.size();
  const int fullScale = EnvelopeValueToHeight(iP.Rect, 0);
  // Corners outside the rectangle are cut at a margin wider than any pen the rectangle's clip would show.
  const double margin = std::max(4, iSkin.GetEnvelopeLineWidth() + 2);
  const double low = iP.Rect.left() - margin, high = iP.Rect.left() + iP.Rect.width() + margin;
  iP.Canvas.setPen(QPen(SkinColor(iSkin.GetColor(wcEnvelopeLine)), std::max(1, iSkin.GetEnvelopeLineWidth())));
  iP.Canvas.setBrush(SkinColor(iSkin.GetColor(wcEnvelope)));
  for (const int side : {-1, 1}) {
    std::vector<QPointF> polygon;
    polygon.reserve(count + 2);
    polygon.emplace_back(iP.WideX(0), iP.Middle + side * fullScale);
    for (std::size_t i = 0; i < count; ++i)
      polygon.emplace_back(iP.WideX(levels.Positions[i]),
                           iP.Middle + side * EnvelopeValueToHeight(iP.Rect, levels.Values[i]));
    polygon.emplace_back(iP.WideX(iItem.Duration), iP.Middle + side * fullScale);
    const std::vector<QPointF> clipped = ClipToSlab(polygon, low, high);
    if (clipped.size() < 3) continue;
    QPolygon shape;
    shape.reserve(static_cast<int>(clipped.size()));
    for (const QPointF& p : clipped) shape.append(QPoint(static_cast<int>(std::trunc(p.x())), static_cast<int>(p.y())));
    iP.Canvas.drawPolygon(shape);
  }
  const QColor box = SkinColor(iSkin.GetColor(wcEnvelopeBox));
  for (std::size_t i = 0; i < count; ++i) {
    const int x = iP.X(levels.Positions[i]);
    const int height = EnvelopeValueToHeight(iP.Rect, levels.Values[i]);
    for (const int y : {iP.Middle - height, iP.Middle + height}) iP.Canvas.fillRect(x - 1, y - 2, 4, 5, box);
  }
}

// A label at the top of a marker and its time at the bottom, right of the line or ending left of it.
void DrawMarkerTexts(TPainter& iP, const TWaveformOptions& iOptions, int iX, bool iLeft, const std::string& iLabel,
                     TTimeValue iPosition) {
  const QFontMetrics metrics = iP.Canvas.fontMetrics();
  auto write = [&](const std::string& iText, int iTop) {
    const QString text = QString::fromStdString(iText);
    const int x = iLeft ? iX - 4 - metrics.horizontalAdvance(text) : iX + 4;
    iP.Canvas.drawText(x, iTop + metrics.ascent(), text);
  };
  if (iOptions.Contains(woCueDataLabel)) write(iLabel, iP.Top);
  if (iOptions.Contains(woCueDataPosition))
    write(FormatTimeValue("hh:n!n:ss.zzz", true, iPosition), iP.Bottom - metrics.height() - 1);
}

// The two lines of a fade figure: from the marker's top to the apex in the middle row, and back to its bottom.
void DrawFadeFigure(TPainter& iP, int iX, int iApexX, const QColor& iColor) {
  iP.Canvas.setPen(QPen(iColor, 1));
  const QPoint apex(iApexX, iP.Top + SafeTrunc(iP.Height * 0.5));
  iP.Canvas.drawLine(QPoint(iX, iP.Top), apex);
  iP.Canvas.drawLine(apex, QPoint(iX, iP.Bottom));
}

void DrawCueMarkers(TPainter& iP, const TWaveformOptions& iOptions, const TWaveformSkin& iSkin,
                    const TItemCopy& iItem, TTimeValue iCueIn, TTimeValue iFadeIn, TTimeValue iFadeOut,
                    TTimeValue iFadeEnd) {
  iP.Canvas.setFont(SkinFont(iSkin.GetFont(wfCuePosition)));
  iP.Canvas.setBrush(Qt::NoBrush);
  for (int t = 0; t < TEnum<TCuePositionType>::kCount; ++t) {
    const auto type = static_cast<TCuePositionType>(t);
    const TTimeValue position = iItem.Positions[t];
    if (!(position > 0)) continue;
    const QColor color = SkinColor(CueGroupToColor(CuePositionTypeToGroup(type)));
    const int x = iP.X(position);
    iP.VerticalLine(x, 1, color);
    if (iOptions.Contains(woFadeEnvelope)) {
      if (type == ptFadeIn && iFadeIn > 0) DrawFadeFigure(iP, x, iP.X(iCueIn), color);
      if (type == ptFadeOut && iFadeOut < iFadeEnd) DrawFadeFigure(iP, x, iP.X(iFadeEnd), color);
    }
    iP.Canvas.setPen(color);
    DrawMarkerTexts(iP, iOptions, x, CueLabelGoesLeft(type), TEnum<TCuePositionType>::ToCaption(type), position);
  }
  const QColor cueData = SkinColor(iSkin.GetColor(wcCueData));
  for (const TMarkerCopy& marker : iItem.Markers) {
    const int x = iP.X(marker.Position);
    iP.VerticalLine(x, 1, cueData);
    iP.Canvas.setPen(cueData);
    DrawMarkerTexts(iP, iOptions, x, false, marker.Label, marker.Position);
  }
}

}  // namespace

void DrawWaveform(const TRef<IInstanceData>& iInstance, QPainter& iCanvas, const QRect& iRect,
                  const TWaveformOptions& iOptions, const TWaveformSkin& iSkin, const TRef<IPlaylistItem>& iItem,
                  double iOffset, double iResolution, double iCurrentPosition, bool iFocused, double iTempPosition,
                  TCuePositionType iTempPositionType, const TRef<IEnvelope>& iTempEnvelope,
                  std::span<const float> iPeakData) {
  if (iPeakData.size() != static_cast<std::size_t>(std::max(0, iRect.width())))
    throw EMessage("Data array length does not match drawing rect size");
  iCanvas.fillRect(iRect, SkinColor(iSkin.GetColor(wcInactive)));
  TItemCopy item;
  if (!iItem || !CopyItem(*iItem, iOptions, iTempEnvelope, iResolution, item)) return;
  SortEnvelope(item.Envelope);

  if (iTempPosition >= 0 && static_cast<int>(iTempPositionType) >= 0 &&
      static_cast<int>(iTempPositionType) < TEnum<TCuePositionType>::kCount)
    item.Positions[iTempPositionType] = iTempPosition;
  const TTimeValue cueInPosition = item.Positions[ptCueIn];
  const TTimeValue cueIn = std::max<TTimeValue>(0, cueInPosition);
  const TTimeValue fadeIn = item.Positions[ptFadeIn] > cueIn ? item.Positions[ptFadeIn] : 0;
  const TTimeValue fadeOut = item.Positions[ptFadeOut];
  const TTimeValue cueOut = item.Positions[ptCueOut];
  // The instance's options and default fade length are read with the item's lock let go.
  const TTimeValue fadeEnd =
      ComputeFadeEnd(Supports<ITarvokInstance>(iInstance), item.Positions, item.FadeDuration, item.Duration);

  const int rectLeft = iRect.left(), rectRight = iRect.left() + iRect.width();
  TPainter p{iCanvas, iRect, iOffset, iResolution, iRect.top(), iRect.top() + iRect.height(), iRect.height(),
             iRect.top() + iRect.height() / 2};
  const int left = static_cast<int>(std::max(p.WideX(0), static_cast<double>(rectLeft)));
  const int right = static_cast<int>(std::min(p.WideX(item.Duration), static_cast<double>(rectRight)));
  if (right <= left) return;
  iCanvas.fillRect(left, p.Top, right - left, p.Height, SkinColor(iSkin.GetColor(wcBackground)));

  // The four colours a column can take, each with its dimmed form.
  const TColor colors[] = {iSkin.GetColor(wcCue), iSkin.GetColor(wcPlayed),
                           iSkin.GetColor(iFocused ? wcFocused : wcNormal)};
  const QColor full[] = {SkinColor(colors[0]), SkinColor(colors[1]), SkinColor(colors[2])};
  const QColor dimmed[] = {Dimmed(colors[0]), Dimmed(colors[1]), Dimmed(colors[2])};
  const bool playedColor = iOptions.Contains(woCurrentPositionColor) && iCurrentPosition > 0;
  const bool withEnvelope = iOptions.Contains(woVolumeEnvelope);
  const float amplificationGain = DBToGain(item.Amplification);
  TEnvelopeCursor envelope(item.Envelope, item.Duration);
  for (int x = left; x < right; ++x) {
    const double t = p.Time(x);
    double gain = withEnvelope ? DBToGain(envelope.ValueAt(t) + item.Amplification) : amplificationGain;
    if (fadeIn > 0 && t < fadeIn) gain *= std::max(0.0, 1 - (t - fadeIn) / (cueIn - fadeIn));
    if (fadeOut > 0 && t >= fadeOut)
      gain *= t >= fadeEnd || fadeEnd <= fadeOut ? 0.0 : 1 - (t - fadeOut) / (fadeEnd - fadeOut);
    if (!(gain >= 0)) gain = 0;
    const int c = t < cueInPosition || (cueOut > 0 && t >= cueOut) ? 0 : playedColor && t < iCurrentPosition ? 1 : 2;
    float peak = iPeakData[static_cast<std::size_t>(x - rectLeft)];
    peak = std::isnan(peak) ? 0.0f : std::clamp(peak, -2.0f, 2.0f);
    if (gain < 1) p.Column(x, peak, dimmed[c]);
    p.Column(x, peak * gain, full[c]);
  }

  // What follows stays inside the rectangle; only peaks beyond full scale are left to the canvas.
  iCanvas.save();
  iCanvas.setClipRect(iRect);
  if (withEnvelope) DrawEnvelope(p, iSkin, item);
  if (iOptions.Contains(woCurrentPositionLine) && iCurrentPosition >= 0)
    p.VerticalLine(p.X(iCurrentPosition), iSkin.GetPositionLineWidth(), SkinColor(iSkin.GetColor(wcPosition)));
  if (iOptions.Contains(woCueData)) DrawCueMarkers(p, iOptions, iSkin, item, cueIn, fadeIn, fadeOut, fadeEnd);
  iCanvas.restore();
}

}  // namespace tarvok::gui
