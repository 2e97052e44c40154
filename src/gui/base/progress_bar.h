// The item progress bar of players, carts, the playlist view and the progress panel, and the busy
// spinner of the waveform views, painted with QPainter on any paint device.
#pragma once

#include <cstdint>

#include "classes/interfaces.h"
#include "gui/base/gui_types.h"

class QPainter;
class QPoint;
class QRect;
class QSize;

namespace tarvok {
class IAudioSource;
class IInstanceData;
class IPlaylistItem;
}  // namespace tarvok

namespace tarvok::gui {

// Paints the bar of iItem played by iSource into iRect: the played part, the rest and the outro,
// and with pboRamp the time to the ramps in a band of its own (over the bar, or above it with
// pboSplit). Without a cueable item and source, or when the bar would end at or before its start,
// the idle bar; an inverted rectangle draws nothing. iHookMode: only the item's hook plays.
// iDoubleBuffered paints into a pixmap first and then draws that onto iCanvas.
void DrawProgressBar(const TRef<IPlaylistItem>& iItem, const TRef<IInstanceData>& iInstance,
                     const TRef<IAudioSource>& iSource, QPainter& iCanvas, const QRect& iRect,
                     const TProgressBarColors& iColors, const TProgressBarOptions& iOptions, bool iHookMode,
                     bool iDoubleBuffered);

// A digest of what DrawProgressBar would paint into a rectangle of iSize: equal digests, equal bars.
// Reads the item and source as DrawProgressBar does, and paints nothing.
uint64_t ProgressBarDigest(const TRef<IPlaylistItem>& iItem, const TRef<IInstanceData>& iInstance,
                           const TRef<IAudioSource>& iSource, const QSize& iSize, const TProgressBarColors& iColors,
                           const TProgressBarOptions& iOptions, bool iHookMode);

// A busy indicator of twelve grey spokes around iCentre, iSize pixels long; increasing iStep turns it.
void DrawBusySpinner(QPainter& iCanvas, const QPoint& iCentre, int iSize, int iStep);

}  // namespace tarvok::gui
