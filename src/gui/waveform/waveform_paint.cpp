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

// The outline of the envelope's area: the item's start at full scale, its points in position order
// (those outside the item drawn at its nearest end), the item's end at full scale; as (pixel, height
// above or below the middle), so its pixels never fall back.
struct TEnvelopeVertex {
  double X;
  int Height;
};

std::vector<TEnvelopeVertex> EnvelopeOutline(const TPainter& iP, const TItemCopy& iItem) {
  const TEnvelopeLevels& levels = iItem.Envelope;
  const int fullScale = EnvelopeValueToHeight(iP.Rect, 0);
  std::vector<TEnvelopeVertex> outline;
  outline.reserve(levels.Positions.size() + 2);
  outline.push_back({iP.WideX(0), fullScale});
  for (std::size_t i = 0; i < levels.Positions.size(); ++i)
    outline.push_back({iP.WideX(std::clamp<TTimeValue>(levels.Positions[i], 0, iItem.Duration)),
                       EnvelopeValueToHeight(iP.Rect, levels.Values[i])});
  outline.push_back({iP.WideX(iItem.Duration), fullScale});
  return outline;
}

// The area between full scale and the envelope, above and below the middle, filled column by column
// with one walk along the outline; then the outline in the pen's width, cut to the rectangle's
// columns first so that no far corner reaches the rasterizer.
void DrawEnvelope(TPainter& iP, const TWaveformSkin& iSkin, const TItemCopy& iItem) {
  const std::vector<TEnvelopeVertex> outline = EnvelopeOutline(iP, iItem);
  const int fullScale = EnvelopeValueToHeight(iP.Rect, 0);
  const int rectLeft = iP.Rect.left(), rectRight = iP.Rect.left() + iP.Rect.width();
  const QColor fill = SkinColor(iSkin.GetColor(wcEnvelope));
  const int first = static_cast<int>(std::clamp(outline.front().X, double(rectLeft), double(rectRight)));
  const int last = static_cast<int>(std::clamp(outline.back().X, double(rectLeft), double(rectRight)));
  std::size_t segment = 0;  // the outline's segment that holds the column
  for (int x = first; x < last; ++x) {
    while (segment + 2 < outline.size() && outline[segment + 1].X <= x) ++segment;
    const TEnvelopeVertex& a = outline[segment];
    const TEnvelopeVertex& b = outline[segment + 1];
    const double share = b.X > a.X ? std::clamp((x - a.X) / (b.X - a.X), 0.0, 1.0) : 1.0;
    const int height = static_cast<int>(std::trunc(a.Height + share * (b.Height - a.Height)));
    if (fullScale > height) {
      iP.Canvas.fillRect(x, iP.Middle - fullScale, 1, fullScale - height, fill);
      iP.Canvas.fillRect(x, iP.Middle + height, 1, fullScale - height, fill);
    }
  }

  const int width = std::max(1, iSkin.GetEnvelopeLineWidth());
  const double low = rectLeft - width - 2.0, high = rectRight + width + 2.0;
  std::vector<QLine> lines;
  lines.reserve(2 * outline.size() + 2);
  auto add = [&](double iX0, double iY0, double iX1, double iY1) {
    if (iX1 < low || iX0 > high) return;
    auto y = [&](double iX) { return iX1 > iX0 ? iY0 + (iX - iX0) * (iY1 - iY0) / (iX1 - iX0) : iY0; };
    const double x0 = std::max(iX0, low), x1 = std::min(iX1, high);
    lines.emplace_back(static_cast<int>(x0), static_cast<int>(y(x0)), static_cast<int>(x1), static_cast<int>(y(x1)));
  };
  for (const int side : {-1, 1}) {
    for (std::size_t i = 0; i + 1 < outline.size(); ++i)
      add(outline[i].X, iP.Middle + side * outline[i].Height, outline[i + 1].X,
          iP.Middle + side * outline[i + 1].Height);
    add(outline.front().X, iP.Middle + side * fullScale, outline.back().X, iP.Middle + side * fullScale);
  }
  // A pen wider than a pixel is the one-pixel line repeated beside and below itself: the rasterizer's
  // wide strokes cost far more than the envelope's hundreds of short segments are worth.
  iP.Canvas.setPen(QPen(SkinColor(iSkin.GetColor(wcEnvelopeLine)), 1));
  auto drawAt = [&](QPoint iOffset) {
    iP.Canvas.translate(iOffset);
    iP.Canvas.drawLines(lines.data(), static_cast<int>(lines.size()));
    iP.Canvas.translate(-iOffset);
  };
  for (int shift = -(width / 2); shift < width - width / 2; ++shift) {
    drawAt(QPoint(shift, 0));
    if (shift != 0) drawAt(QPoint(0, shift));
  }

  const QColor box = SkinColor(iSkin.GetColor(wcEnvelopeBox));
  const TEnvelopeLevels& levels = iItem.Envelope;
  for (std::size_t i = 0; i < levels.Positions.size(); ++i) {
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
  // An offset or resolution that is not a finite number gives no pixel at all.
  if (!iItem || !std::isfinite(iOffset) || !std::isfinite(iResolution)) return;
  if (!CopyItem(*iItem, iOptions, iTempEnvelope, iResolution, item)) return;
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
