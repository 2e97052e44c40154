// TWaveformTimelineBitmap: the time ruler under a waveform, painted into an image of its own that the
// control copies to the screen; with it the rule that picks the ruler's step.
#pragma once

#include <QImage>

#include <string>

#include "gui/waveform/waveform_skin.h"

namespace tarvok::gui {

// The ruler's step in milliseconds for iResolution pixels per second and labels iLabelWidth pixels
// wide: the smallest of whole hours, minutes dividing an hour, seconds dividing a minute or
// milliseconds dividing a second that leaves half a label's width between labels; 0 for a resolution
// that is not positive.
long long TimelineStepMs(double iResolution, int iLabelWidth);
// The ruler's text for a label iLabelMs milliseconds from the playback offset: "hh:n!n:ss" with
// leading zeros removed, with ".zzz" for steps below a second, and "-" before times before the offset.
std::string TimelineLabel(long long iLabelMs, long long iStepMs);

class TWaveformTimelineBitmap {
 public:
  // The image the owner shows; Format_RGB32.
  const QImage& Image() const { return fImage; }
  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  void SetWidth(int iWidth);

  // The height of the text "0" in the skin's timeline font, plus 4 pixels.
  void AdjustHeight(const TWaveformSkin& iSkin);
  // All in the timeline background when active, else in the inactive colour.
  void DrawEmpty(const TWaveformSkin& iSkin, bool iActive);
  // The ruler: pixel x shows time (x + iDrawOffset) / iResolution; labels count from iPlaybackOffset
  // (earlier times get a "-"); the position line (when iCurrentPosition is 0 or more) at its pixel
  // without the playback offset. A resolution that is not positive leaves the ruler empty.
  void DrawTimeline(const TWaveformSkin& iSkin, int iDrawOffset, double iPlaybackOffset, double iCurrentPosition,
                    double iResolution);

 private:
  void Resize(int iWidth, int iHeight);
  // Kept apart from the image, which is null while either is 0.
  int fWidth = 0, fHeight = 0;
  QImage fImage;
};

}  // namespace tarvok::gui
