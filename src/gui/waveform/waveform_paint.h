// DrawWaveform: the painting of one item's waveform with its cue markers, fades, volume envelope,
// cue-data markers and playback position into a rectangle, shared by every waveform control; with it
// the conversions between envelope levels and heights, and the time-to-pixel rule.
//
//   std::vector<float> peaks(rect.width());            // one peak per column, from the peak analyzer
//   QPainter painter(&image);                           // an off-screen QImage (Format_RGB32)
//   DrawWaveform(instance, painter, rect, options, skin, item, 0.0, 20.0, -1, false, -1, ptCueIn, nullptr, peaks);
//
// Pixels follow one rule throughout: a line covers its start point but not its end point, and a
// rectangle its left and top edges but not its right and bottom ones. Peak columns are filled
// rectangles one pixel wide, so no pen, cap or antialiasing moves a pixel.
#pragma once

#include <QRect>

#include <cstddef>
#include <span>
#include <vector>

#include "classes/command_words.h"
#include "classes/interfaces.h"
#include "classes/text_functions.h"
#include "gui/base/player_types.h"
#include "gui/waveform/waveform_skin.h"
#include "playlist/envelope.h"

class QPainter;

namespace tarvok {
class IInstanceData;
class IPlaylistItem;
}  // namespace tarvok

namespace tarvok::gui {

// Trunc((iTime - iOffset) * iResolution); -1 (outside any canvas) when that does not fit an int.
int WaveformTimeToX(double iTime, double iOffset, double iResolution);

// The half height of iRect scaled by the gain of iValue dB (0 from -999 dB down), limited to 0..1.
int EnvelopeValueToHeight(const QRect& iRect, float iValue);
// The level in dB of row iY, measured from the middle of iRect upwards, or downwards when iBelow; a
// row on the other side of the middle is -999 dB.
float HeightToEnvelopeValue(const QRect& iRect, int iY, bool iBelow);

// Whether a cue marker's label and time are written to the left of its line.
bool CueLabelGoesLeft(TCuePositionType iType);

// The level of an envelope at positions that only grow, as TEnvelopeLevels::ValueAt answers them, in
// constant time per step: a repaint walks its columns once with it.
class TEnvelopeCursor {
 public:
  // iLevels must outlive the cursor; its points sorted by position (GetLevels gives them so).
  TEnvelopeCursor(const TEnvelopeLevels& iLevels, TTimeValue iDuration);
  // iPosition not below the previous call's.
  float ValueAt(TTimeValue iPosition);

 private:
  const TEnvelopeLevels& fLevels;
  TTimeValue fDuration;
  std::size_t fCount;
  std::size_t fBefore = 0;  // the points lying before the last position asked for
};

// Paints iItem into iRect of iCanvas, iOffset seconds of item time at the left edge and iResolution
// pixels per second. iPeakData holds one peak per column of iRect (index: x - iRect.left()) and must
// be exactly as long as iRect is wide (EMessage otherwise). iCurrentPosition is the playback position
// in item time, negative for none; iTempPosition (when 0 or more) stands in for the item's position of
// iTempPositionType, and iTempEnvelope (when given) for its volume envelope, while the user drags them.
// The item's read lock is held only while its positions, markers and envelope are copied.
// Runs on the GUI thread.
void DrawWaveform(const TRef<IInstanceData>& iInstance, QPainter& iCanvas, const QRect& iRect,
                  const TWaveformOptions& iOptions, const TWaveformSkin& iSkin, const TRef<IPlaylistItem>& iItem,
                  double iOffset, double iResolution, double iCurrentPosition, bool iFocused, double iTempPosition,
                  TCuePositionType iTempPositionType, const TRef<IEnvelope>& iTempEnvelope,
                  std::span<const float> iPeakData);

}  // namespace tarvok::gui
