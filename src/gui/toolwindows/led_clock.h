// TLEDClock: a studio clock drawn from round LED dots: twelve hour markers, an inner ring with one
// dot per second of the current minute, and the hours and minutes as four slanted seven-segment
// digits made of dots. It reads the instance's corrected clock.
//
//   auto* clock = new TLEDClock(panel, instance);   // red dots on black
//   clock->SetDotColor(0x00FF00);                    // repaints at once
//
// The clock is drawn into an off-screen image of the control's size and copied to the screen, so it
// never flickers; a 200 ms timer compares the second and draws again only when it changed. A side
// shorter than 54 pixels gives dots of size 0: nothing but the background. GUI thread only.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>

#include "classes/class_attributes.h"
#include "classes/instance_data.h"
#include "platform/datetime.h"

class QTimer;

namespace tarvok::gui {

// Draws the clock at iHour:iMinute:iSecond over the whole of ioImage.
void DrawLEDClock(QImage& ioImage, int iHour, int iMinute, int iSecond, TColor iDotColor, TColor iBackgroundColor);

class TLEDClock : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kIntervalMs = 200;

  TLEDClock(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  TColor BackgroundColor() const { return fBackgroundColor; }
  void SetBackgroundColor(TColor iValue);
  TColor DotColor() const { return fDotColor; }
  void SetDotColor(TColor iValue);

  // What the timer runs: draws again when the second of the corrected clock changed.
  void Tick();
  // Draws the clock at the corrected time into the off-screen image and asks for a repaint.
  void Redraw();
  // The off-screen image as last drawn.
  const QImage& Image() const { return fImage; }
  // How often the clock was drawn.
  int64_t DrawCount() const { return fDrawCount; }
  QTimer* Timer() const { return fTimer; }

 signals:
  void doubleClicked();

 protected:
  void paintEvent(QPaintEvent* iEvent) override;
  void resizeEvent(QResizeEvent* iEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* iEvent) override;

 private:
  // Draws into the off-screen image only.
  void Render();

  TRef<IInstanceData> fInstance;
  TColor fBackgroundColor = 0x000000;
  TColor fDotColor = 0x0000FF;
  int fLastSecond = -1;
  QImage fImage;
  QTimer* fTimer;
  int64_t fDrawCount = 0;
};

}  // namespace tarvok::gui
