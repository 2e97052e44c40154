// The item progress bar and the busy spinner, and the progress bar's skin colours.
#include "gui/base/progress_bar.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "classes/configuration.h"
#include "playlist/audio_source.h"
#include "playlist/playlist_item.h"
#include "services/tarvok_instance.h"

namespace tarvok::gui {

namespace {

// A rectangle whose right and bottom edges lie outside it, as the bar's arithmetic counts.
struct TBarBox {
  int L, T, R, B;
  // With L 0 and R 100 the box covers the 100 columns 0 to 99, so boxes that share an edge value
  // neither overlap nor leave a gap.
  int Width() const { return R - L; }
  int Height() const { return B - T; }
};

// The low byte is red, the next green, the third blue: 0x0000FF gives pure red.
QColor ToQColor(TColor iColor) { return QColor(iColor & 0xFF, (iColor >> 8) & 0xFF, (iColor >> 16) & 0xFF); }

// Toward zero; what is not a finite number counts as 0.
int Trunc(double iValue) {
  // Converting a NaN or a double beyond int's range is undefined in C++, so both are dealt with
  // before the cast.
  if (!std::isfinite(iValue)) return 0;
  return static_cast<int>(std::clamp(iValue, -1e9, 1e9));
}

// A position that is set: greater than 0 (so never NaN).
bool IsSet(double iPosition) { return iPosition > 0; }

// Empty and inverted boxes are skipped, so the drawing code may hand over a start column past the
// right edge. The digest's overload makes the same test; the two have to stay alike.
void Fill(QPainter& p, const TBarBox& r, TColor iColor) {
  if (r.R > r.L && r.B > r.T) p.fillRect(QRect(r.L, r.T, r.Width(), r.Height()), ToQColor(iColor));
}

// Outlined in iPen and filled with iBrush; drawRect takes in the right and bottom edge, so the
// rectangle given is one pixel smaller.
void OutlineAndFill(QPainter& p, const TBarBox& r, TColor iPen, TColor iBrush) {
  if (r.R <= r.L || r.B <= r.T) return;
  // Width 0 is Qt's cosmetic pen: one pixel wide whatever the painter's scale.
  p.setPen(QPen(ToQColor(iPen), 0));
  p.setBrush(ToQColor(iBrush));
  p.drawRect(r.L, r.T, r.Width() - 1, r.Height() - 1);
}

// Instead of a painter: a digest of every rectangle and colour the bar would paint.
struct TBarDigest {
  uint64_t Value = 1469598103934665603ull;
  // Xor and then multiply makes the result depend on the order of the values as well as on the
  // values; the unsigned product simply wraps.
  void Add(int64_t iValue) { Value = (Value ^ static_cast<uint64_t>(iValue)) * 1099511628211ull; }
};

// The leading 1 marks a plain fill and the 2 below an outlined one, so the two kinds of call feed
// different sequences even for the same box.
void Fill(TBarDigest& p, const TBarBox& r, TColor iColor) {
  if (r.R <= r.L || r.B <= r.T) return;
  for (int64_t v : {int64_t(1), int64_t(r.L), int64_t(r.T), int64_t(r.R), int64_t(r.B), int64_t(iColor)}) p.Add(v);
}

void OutlineAndFill(TBarDigest& p, const TBarBox& r, TColor iPen, TColor iBrush) {
  if (r.R <= r.L || r.B <= r.T) return;
  for (int64_t v : {int64_t(2), int64_t(r.L), int64_t(r.T), int64_t(r.R), int64_t(r.B), int64_t(iPen), int64_t(iBrush)})
    p.Add(v);
}

// Borrowed pointers and references, valid just for the call that builds this. item and source may
// be null, which PaintBar tests before it uses them.
struct TBarInput {
  IPlaylistItem* item;
  IAudioSource* source;
  bool fadeOutEffectiveEnd;
  const TProgressBarColors& colors;
  const TProgressBarOptions& options;
  bool hookMode;
};

// The ramp band of step 6; false when no band is drawn. ioBar becomes the lower half with pboSplit.
template <class P>
bool PaintRampBand(P& p, const TBarInput& in, const TBarBox& iBox, double pos, double start, double end,
                   TBarBox& ioBar) {
  const TProgressBarColors& c = in.colors;
  const double cueIn = std::max(in.item->GetCuePosition(ptCueIn), 0.0);
  const double marks[3] = {in.item->GetCuePosition(ptRamp1), in.item->GetCuePosition(ptRamp2),
                           in.item->GetCuePosition(ptRamp3)};
  const TColor markColors[3] = {c.Ramp1, c.Ramp2, c.Ramp3};
  const bool nearest = in.options.Contains(pboNearestRamp);
  double limit = 0;
  double prev = cueIn;
  TColor bandColor = c.Ramp1;
  // With marks at 5, 12 and 20, cue-in 0 and pos 8, limit becomes 12 in the colour of the second
  // ramp and prev becomes 5: the band then shows the stretch from 5 to 12. Once the last mark is
  // passed, limit stays 0.
  if (nearest) {
    bool found = false;
    for (int k = 0; k < 3; ++k) {
      if (!IsSet(marks[k])) continue;
      if (marks[k] > pos && (!found || marks[k] < limit)) {
        limit = marks[k];
        bandColor = markColors[k];
        found = true;
      }
      if (marks[k] > cueIn && marks[k] <= pos && marks[k] > prev) prev = marks[k];
    }
  } else {
    for (double mark : marks)
      if (IsSet(mark)) limit = std::max(limit, mark);
  }
  // With no usable mark limit is 0, so e is not above 0 and no band is drawn. Returning here
  // leaves ioBar untouched, and PaintBar draws the normal bar over the full box.
  const double e = std::min(end, limit);
  if (!(pos < e && e > start && e > 0)) return false;

  TBarBox band = iBox;
  if (in.options.Contains(pboSplit)) {
    // The halves share one row, so that their borders fall together: a box of rows 0 to 19 gives a
    // band of rows 0 to 10 and a bar of rows 10 to 19.
    band.B = iBox.T + iBox.Height() / 2 + 1;
    ioBar.T = band.B - 1;
  }
  OutlineAndFill(p, band, c.Border, c.ElapsedRamp);
  // The border is trimmed off at the top, right and bottom but not at the left; that is why the
  // columns below add 1 to band.L.
  band.T += 1;
  band.R -= 1;
  band.B -= 1;
  if (nearest) {
    // The stretch from prev to e fills the whole width. With prev 5, e 12, pos 8 and a box 102
    // wide, 3/7 of 100 is 42, so the ramp colour starts 43 columns in and the elapsed colour stays
    // visible before it.
    const int x = e - prev > 0 ? std::max(Trunc(std::max(0.0, pos - prev) / (e - prev) * (iBox.Width() - 2)), 0) : 0;
    Fill(p, {band.L + x + 1, band.T, band.R, band.B}, bandColor);
    return true;
  }
  const int width = band.Width();
  // Here the scale runs from time 0 to e. With e 20, pos 8 and width 100 the first fill starts at
  // band.L + 41.
  int from = band.L + Trunc(width * std::min(pos, e) / e) + 1;
  prev = cueIn;
  for (int k = 0; k < 3; ++k) {
    if (!(marks[k] > prev)) continue;
    // Each fill reaches the right edge and the next one paints over its tail. For marks 5, 12 and
    // 20 at pos 8, the second colour is left from column 41 to 60 and the third from 61 on; the
    // first, already passed, is covered completely. A mark not above the previous one is skipped.
    Fill(p, {from, band.T, band.R, band.B}, markColors[k]);
    from = band.L + Trunc(width * std::clamp(marks[k], pos, e) / e) + 1;
    prev = marks[k];
  }
  return true;
}

// P is a QPainter or a TBarDigest, and overloading picks the matching Fill and OutlineAndFill.
// Both run the same arithmetic, so a drawing step has to go through these two functions to show up
// in the digest as well.
template <class P>
void PaintBar(P& p, const TBarInput& in, const TBarBox& iBox) {
  const TProgressBarColors& c = in.colors;
  const auto idle = [&] { OutlineAndFill(p, iBox, c.IdleBorder, c.Idle); };
  if (in.item == nullptr || in.source == nullptr || !in.item->IsCueable() || !in.source->IsCueable()) return idle();

  const double pos = in.source->GetPosition();
  double start, end;
  if (in.hookMode) {
    start = in.item->GetCuePosition(ptHookIn);
    const double duration = in.item->GetDuration();
    const double hookOut = in.item->GetCuePosition(ptHookOut);
    // A hook from 30 to 45 with its fade at 42 ends at 45, or at 42 when the instance asks for the
    // fade as the effective end.
    end = IsSet(hookOut) ? std::min(hookOut, duration) : duration;
    const double hookFade = in.item->GetCuePosition(ptHookFade);
    if (in.fadeOutEffectiveEnd && IsSet(hookFade)) end = std::min(end, hookFade);
  } else {
    start = in.item->GetCuePosition(ptCueIn);
    end = in.item->GetEffectiveDisplayEnd();
  }
  start = IsSet(start) ? start : 0;
  // A bar that ends at or before its start, or positions that are no numbers, have nothing to show.
  if (!std::isfinite(pos) || pos < 0 || !std::isfinite(end) || !(end > start)) return idle();
  const double outroMark = in.item->GetCuePosition(ptOutro);
  // Without an outro mark outro equals end, so outroAt equals length below and no outro part is
  // filled.
  const double outro = IsSet(outroMark) ? std::min(end, outroMark) : end;

  TBarBox bar = iBox;
  bool drawBar = true;
  // A band without pboSplit takes the place of the bar; with pboSplit the bar follows in the lower
  // half that PaintRampBand left in it.
  if (in.options.Contains(pboRamp) && PaintRampBand(p, in, iBox, pos, start, end, bar))
    drawBar = in.options.Contains(pboSplit);
  if (!drawBar) return;

  OutlineAndFill(p, bar, c.Border, c.Elapsed);
  const TBarBox inner{bar.L + 1, bar.T + 1, bar.R - 1, bar.B - 1};
  // The order matters: the rest fills everything, the outro covers its right end, and the played
  // part goes over both. With start 10, end 110, outro 90, pos 35 and an inner width of 200, the
  // outro begins at column 160 and the played part ends at 50.
  Fill(p, inner, c.Remain);
  const double length = end - start, outroAt = std::max(outro - start, 0.0), played = pos - start;
  const int w = inner.Width();
  const auto xAt = [&](double iTime) { return std::clamp(inner.L + Trunc(w * iTime / length), inner.L, inner.R); };
  if (outroAt < length) Fill(p, {xAt(outroAt), inner.T, inner.R, inner.B}, c.Outro);
  if (played > 0) Fill(p, {inner.L, inner.T, xAt(std::min(played, length)), inner.B}, c.Elapsed);
}

}  // namespace

void DrawProgressBar(const TRef<IPlaylistItem>& iItem, const TRef<IInstanceData>& iInstance,
                     const TRef<IAudioSource>& iSource, QPainter& iCanvas, const QRect& iRect,
                     const TProgressBarColors& iColors, const TProgressBarOptions& iOptions, bool iHookMode,
                     bool iDoubleBuffered) {
  if (iRect.width() < 0 || iRect.height() < 0) return;
  bool fadeOutEffectiveEnd = false;
  // An instance that is no ITarvokInstance leaves the option off; PaintBar looks at it in hook
  // mode only.
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance))
    fadeOutEffectiveEnd = (instance->GetOptions() & Bit(goFadeOutEffectiveEnd)) != 0;
  const TBarInput input{iItem.Get(), iSource.Get(), fadeOutEffectiveEnd, iColors, iOptions, iHookMode};
  if (!iDoubleBuffered) {
    // Pen, brush and render hint change while painting; save and restore give the caller its
    // painter back as it was.
    iCanvas.save();
    iCanvas.setRenderHint(QPainter::Antialiasing, false);
    // QRect::right() is the last column inside the rectangle, so the outer edges are computed from
    // left and top plus the size.
    PaintBar(iCanvas, input, {iRect.left(), iRect.top(), iRect.left() + iRect.width(), iRect.top() + iRect.height()});
    iCanvas.restore();
    return;
  }
  if (iRect.isEmpty()) return;
  // A new pixmap has undefined contents, so whatever PaintBar draws has to cover the whole box.
  // The inner block ends the painter before the pixmap is drawn from.
  QPixmap buffer(iRect.size());
  {
    QPainter painter(&buffer);
    PaintBar(painter, input, {0, 0, iRect.width(), iRect.height()});
  }
  iCanvas.drawPixmap(iRect.topLeft(), buffer);
}

uint64_t ProgressBarDigest(const TRef<IPlaylistItem>& iItem, const TRef<IInstanceData>& iInstance,
                           const TRef<IAudioSource>& iSource, const QSize& iSize, const TProgressBarColors& iColors,
                           const TProgressBarOptions& iOptions, bool iHookMode) {
  bool fadeOutEffectiveEnd = false;
  if (TRef<ITarvokInstance> instance = Supports<ITarvokInstance>(iInstance))
    fadeOutEffectiveEnd = (instance->GetOptions() & Bit(goFadeOutEffectiveEnd)) != 0;
  const TBarInput input{iItem.Get(), iSource.Get(), fadeOutEffectiveEnd, iColors, iOptions, iHookMode};
  TBarDigest digest;
  // The box starts at 0, 0, so the digest depends on the bar's size but not on its place.
  PaintBar(digest, input, {0, 0, iSize.width(), iSize.height()});
  return digest.Value;
}

void DrawBusySpinner(QPainter& iCanvas, const QPoint& iCentre, int iSize, int iStep) {
  iCanvas.save();
  iCanvas.setRenderHint(QPainter::Antialiasing, false);
  const int penWidth = std::max(iSize / 6, 1);
  for (int i = 0; i < 12; ++i) {
    // Spoke 0 points right and each further one lies 30 degrees counter-clockwise, as y grows
    // downwards.
    const double angle = (12 - i) / 12.0 * 2 * std::numbers::pi;
    // Adding 12 before the second remainder keeps a negative iStep in range: spoke 0 at step -1
    // gives 11, hence grey 164. The greys run from 32 to 164 in steps of 12.
    const int grey = (((i + iStep) % 12) + 12) % 12 * 12 + 32;
    iCanvas.setPen(QPen(QColor(grey, grey, grey), penWidth));
    const auto at = [&](double iRadius) {
      return QPoint(static_cast<int>(std::nearbyint(iCentre.x() + std::cos(angle) * iRadius)),
                    static_cast<int>(std::nearbyint(iCentre.y() + std::sin(angle) * iRadius)));
    };
    // A spoke runs from half of iSize to iSize off the centre, so the middle stays open and the
    // whole is about twice iSize across.
    iCanvas.drawLine(at(iSize / 2.0), at(iSize));
  }
  iCanvas.restore();
}

TProgressBarColors LoadProgressBarColors(IConfiguration& iConfig, const std::string& iCategory,
                                         const std::string& iSection, const TProgressBarColors& iDefaults) {
  TProgressBarColors colors;
  // Each row ties a configuration key to its field. A colour field without a row would come back
  // as the struct initialises it, whatever iDefaults holds.
  const struct {
    const char* key;
    TColor TProgressBarColors::*field;
  } kKeys[] = {{"ProgressBarIdleColor", &TProgressBarColors::Idle},
               {"ProgressBarBorderColor", &TProgressBarColors::Border},
               {"ProgressBarIdleBorderColor", &TProgressBarColors::IdleBorder},
               {"ProgressBarElapsedColor", &TProgressBarColors::Elapsed},
               {"ProgressBarRemainColor", &TProgressBarColors::Remain},
               {"ProgressBarOutroColor", &TProgressBarColors::Outro},
               {"ProgressBarRamp1Color", &TProgressBarColors::Ramp1},
               {"ProgressBarRamp2Color", &TProgressBarColors::Ramp2},
               {"ProgressBarRamp3Color", &TProgressBarColors::Ramp3},
               {"ProgressBarElapsedRampColor", &TProgressBarColors::ElapsedRamp}};
  for (const auto& k : kKeys) colors.*k.field = iConfig.ReadColor(iCategory, iSection, k.key, iDefaults.*k.field);
  return colors;
}

TProgressBarColors LoadProgressBarColorsFromSections(IConfiguration& iConfig, const std::string& iCategory,
                                                     const std::vector<std::string>& iSections,
                                                     const TProgressBarColors& iDefaults) {
  TProgressBarColors colors = iDefaults;
  // The result of one section serves as the defaults of the next, so later sections take
  // precedence over earlier ones. An empty list returns iDefaults.
  for (const std::string& section : iSections) colors = LoadProgressBarColors(iConfig, iCategory, section, colors);
  return colors;
}

}  // namespace tarvok::gui
