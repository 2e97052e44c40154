// The time ruler's step rule and its painting.
#include "gui/waveform/waveform_timeline.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "classes/text_functions.h"
#include "gui/base/skinned_button.h"

namespace tarvok::gui {

namespace {

// The smallest number from iFrom up that divides iWhole.
long long NextDivisor(long long iFrom, long long iWhole) {
  // Starting at 1 or more keeps the remainder from dividing by zero. The loop ends at iWhole at
  // the latest, since iWhole divides itself: from 7 with 60 it passes 8 and 9 and returns 10.
  long long n = std::max<long long>(1, iFrom);
  while (n < iWhole && iWhole % n != 0) ++n;
  return n;
}

// Trunc(iResolution * iTime - iDrawOffset); -1 when that does not fit an int.
int RulerX(double iTime, int iDrawOffset, double iResolution) {
  const double x = std::trunc(iResolution * iTime - iDrawOffset);
  // Written as a negated range test so that NaN, for which both comparisons are false, gives -1 as
  // well. It has to precede the cast, because converting a double outside the range of int is
  // undefined.
  if (!(x >= static_cast<double>(INT_MIN) && x <= static_cast<double>(INT_MAX))) return -1;
  return static_cast<int>(x);
}

}  // namespace

long long TimelineStepMs(double iResolution, int iLabelWidth) {
  if (!(iResolution > 0) || !std::isfinite(iResolution)) return 0;
  // The seconds that one and a half labels cover. Labels 60 pixels wide at 10 pixels per second
  // give 9 s, which the last line rounds up to a step of 10 s; at 100 pixels per second they give
  // 0.9 s, hence 900 ms and a step of 1000 ms.
  const double s = std::max(1, iLabelWidth) * 1.5 / iResolution;
  if (s >= 3600) return static_cast<long long>(std::ceil(s / 3600)) * 3600 * 1000;
  if (s >= 60) return NextDivisor(static_cast<long long>(std::ceil(s / 60)), 60) * 60 * 1000;
  // Must come before the rule for seconds, whose rounding up would turn any fraction into a full
  // second.
  if (s < 1) return NextDivisor(static_cast<long long>(std::ceil(s * 1000)), 1000);
  return NextDivisor(static_cast<long long>(std::ceil(s)), 60) * 1000;
}

std::string TimelineLabel(long long iLabelMs, long long iStepMs) {
  // The sign is taken off before formatting and put back in front, so -1500 ms is formatted as 1.5
  // s. Labels are multiples of the step, so with steps of whole seconds there are no milliseconds
  // to lose.
  const std::string magnitude =
      FormatTimeValue(iStepMs < 1000 ? "hh:n!n:ss.zzz" : "hh:n!n:ss", true, std::llabs(iLabelMs) / 1000.0);
  return iLabelMs < 0 ? "-" + magnitude : magnitude;
}

void TWaveformTimelineBitmap::Resize(int iWidth, int iHeight) {
  iWidth = std::max(0, iWidth);
  iHeight = std::max(0, iHeight);
  if (iWidth == fWidth && iHeight == fHeight) return;
  fWidth = iWidth;
  fHeight = iHeight;
  // A new QImage has uninitialised pixels, so DrawEmpty or DrawTimeline has to run after a change
  // of size before the image is shown. An unchanged size returns above and keeps the picture.
  fImage = fWidth > 0 && fHeight > 0 ? QImage(fWidth, fHeight, QImage::Format_RGB32) : QImage();
}

void TWaveformTimelineBitmap::SetWidth(int iWidth) { Resize(iWidth, fHeight); }

void TWaveformTimelineBitmap::AdjustHeight(const TWaveformSkin& iSkin) {
  const QFontMetrics metrics(SkinFont(iSkin.GetFont(wfTimeline)));
  // The 4 pixels are the strip above the text that holds the tick marks; DrawTimeline starts its
  // text at the same 4, so change both together.
  Resize(fWidth, metrics.height() + 4);
}

void TWaveformTimelineBitmap::DrawEmpty(const TWaveformSkin& iSkin, bool iActive) {
  if (fImage.isNull()) return;
  fImage.fill(SkinColor(iSkin.GetColor(iActive ? wcTimelineBackground : wcInactive)));
}

void TWaveformTimelineBitmap::DrawTimeline(const TWaveformSkin& iSkin, int iDrawOffset, double iPlaybackOffset,
                                           double iCurrentPosition, double iResolution) {
  // The background comes first, so that the return below for an unusable resolution still leaves a
  // clean, empty ruler.
  DrawEmpty(iSkin, true);
  if (fImage.isNull() || !(iResolution > 0) || !std::isfinite(iResolution)) return;
  QPainter painter(&fImage);
  const QColor color = SkinColor(iSkin.GetColor(wcTimeline));
  painter.setFont(SkinFont(iSkin.GetFont(wfTimeline)));
  painter.setPen(color);
  const QFontMetrics metrics = painter.fontMetrics();
  // Measured with milliseconds even where the labels end up without them: the step depends on this
  // width, and the format in turn depends on the step.
  const int labelWidth = metrics.horizontalAdvance(iPlaybackOffset > 0 ? QStringLiteral("-00:00:00.000")
                                                                       : QStringLiteral("00:00:00.000"));
  const long long step = TimelineStepMs(iResolution, labelWidth);
  // The labels between the times of the image's edges, counted from the playback offset, as whole
  // steps so that no sum of fractions drifts.
  const double first = (iDrawOffset / iResolution - iPlaybackOffset) * 1000 / step;
  const double last = ((fImage.width() + iDrawOffset) / iResolution - iPlaybackOffset) * 1000 / step;
  // Beyond this the ruler shows times no item has (and the counts would not fit).
  constexpr double kFarthest = 1e15;
  if (std::abs(first) < kFarthest && std::abs(last) < kFarthest) {
    // At 100 pixels per second, 500 pixels wide, no draw offset, a playback offset of 2 s and a
    // step of 1000 ms, first is -2 and last is 3. So k runs from -2 to 2, with ticks at x = 0,
    // 100, 200, 300 and 400. A label at last itself would sit just past the right edge.
    for (long long k = static_cast<long long>(std::ceil(first)); k < last; ++k) {
      const long long labelMs = k * step;
      const int x = RulerX(labelMs / 1000.0 + iPlaybackOffset, iDrawOffset, iResolution);
      painter.fillRect(x, 0, 1, 3, color);
      const QString text = QString::fromStdString(TimelineLabel(labelMs, step));
      painter.drawText(x - metrics.horizontalAdvance(text) / 2, 4 + metrics.ascent(), text);
    }
  }
  // Painted after the labels so that the line stays visible over them; it covers the pixel of the
  // position and the one to its left.
  if (iCurrentPosition >= 0) {
    const int x = RulerX(iCurrentPosition, iDrawOffset, iResolution);
    painter.fillRect(x - 1, 0, 2, fImage.height(), SkinColor(iSkin.GetColor(wcPosition)));
  }
}

}  // namespace tarvok::gui
