// The LED clock control: its geometry, the segment table and the once-a-second redraw.
#include "gui/toolwindows/led_clock.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "gui/base/skinned_button.h"
#include "gui/toolwindows/time_tool_window.h"

namespace tarvok::gui {

namespace {

// Segments: 0 top, 1 upper left, 2 upper right, 3 middle, 4 lower left, 5 lower right, 6 bottom; one
// bit per segment.
constexpr std::array<uint8_t, 10> kDigitSegments = {
    0b1110111,  // 0: 0 1 2 4 5 6
    0b0100100,  // 1: 2 5
    0b1011101,  // 2: 0 2 3 4 6
    0b1101101,  // 3: 0 2 3 5 6
    0b0101110,  // 4: 1 2 3 5
    0b1101011,  // 5: 0 1 3 5 6
    0b1111011,  // 6: 0 1 3 4 5 6
    0b0100101,  // 7: 0 2 5
    0b1111111,  // 8
    0b1101111,  // 9: 0 1 2 3 5 6
};

// Bit n of the table entry stands for segment n: for digit 1, 0b0100100 shifted right by 2 ends in
// 1, so the upper right segment is lit. iDigit must be 0 to 9, as nothing here checks it; the
// clamps in DrawLEDClock see to that.
bool Lit(int iDigit, int iSegment) { return (kDigitSegments[size_t(iDigit)] >> iSegment) & 1; }

// Draws with the pen and brush already set on the painter, which it holds by reference and which
// must outlive it.
class TDotPainter {
 public:
  TDotPainter(QPainter& iPainter, int iSize) : fPainter(iPainter), fSize(iSize) {}
  // A dot whose bounding square starts at (iX, iY), each cut to an integer: the ellipse covers the
  // pixels iX .. iX + size - 2, as a rectangle that excludes its right and bottom edges would.
  void Dot(double iX, double iY) {
    if (fSize <= 1) return;
    const double x = std::trunc(iX), y = std::trunc(iY);
    // Too small for a round shape: the one or two pixels themselves.
    if (fSize <= 3)
      fPainter.fillRect(QRectF(x, y, fSize - 1, fSize - 1), fPainter.brush());
    else
      fPainter.drawEllipse(QRectF(x, y, fSize - 1, fSize - 1));
  }
  int Size() const { return fSize; }

 private:
  QPainter& fPainter;
  int fSize;
};

// Places one digit as dots on a grid of 11 rows. For a cell of 40 x 60 and dots of size 6, w is 33
// and h is 57, which leaves room for the slant and the dot itself.
void DrawDigit(TDotPainter& iDots, int iDigit, double iLeft, double iTop, int iWidth, int iHeight) {
  const int d = iDots.Size();
  const double w = std::trunc(iWidth - 5.0 * d / 8 - d / 2.0);
  const double h = std::trunc(iHeight - d / 2.0);
  // Shifts higher rows further right, by an eighth of a dot per row: with dots of size 6, row 0
  // moves by 7.5 pixels and row 10 not at all.
  const auto slant = [d](int iRow) { return (10 - iRow) * d / 8.0; };
  // Horizontal segments: top (0) in row 0, middle (3) in row 5, bottom (6) in row 10.
  for (const auto& [segment, row] : {std::pair{0, 0}, std::pair{3, 5}, std::pair{6, 10}}) {
    if (!Lit(iDigit, segment)) continue;
    const double y = std::trunc(iTop + h / 10 * row);
    for (int j = 0; j < 4; ++j) iDots.Dot(iLeft + (j + 0.5) * w / 5 + slant(row), y);
  }
  // Vertical segments: rows 1 to 4 upper, 5 to 8 lower, the lower half half a row further down.
  for (int row = 1; row <= 8; ++row) {
    const bool upper = row <= 4;
    // Dividing by 9.5 makes room for the extra half row. With h = 57 a row is 6 pixels: the upper
    // dots lie at 6 to 24 and the lower ones at 33 to 51, with the middle bar at 28.5 between
    // them.
    const double y = std::trunc(iTop + h / 9.5 * (upper ? row : row + 0.5));
    if (Lit(iDigit, upper ? 1 : 4)) iDots.Dot(iLeft + slant(row), y);
    if (Lit(iDigit, upper ? 2 : 5)) iDots.Dot(iLeft + 4 * w / 5 + slant(row), y);
  }
}

}  // namespace

void DrawLEDClock(QImage& ioImage, int iHour, int iMinute, int iSecond, TColor iDotColor, TColor iBackgroundColor) {
  ioImage.fill(SkinColor(iBackgroundColor));
  const int W = ioImage.width(), H = ioImage.height();
  // Leaves a margin of 10 pixels around the ring. An image of 220 x 220 gives R = 100, digits of
  // 40 x 60 and dots of size 6.
  const int R = std::min(W, H) / 2 - 10;
  const int digitWidth = int(std::trunc(R / 2.5));
  const int digitHeight = int(std::trunc(R / 2.5 * 1.5));
  const int d = std::max(0, int(std::trunc(R / 2.5 * 1.5 / 10)));
  // Dots of size 1 would draw nothing either. The shorter side must be at least 88 pixels for size
  // 2: R is then 34, and 34 / 2.5 * 1.5 / 10 is 2.04.
  if (d <= 1) return;
  QPainter painter(&ioImage);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(Qt::NoPen);
  painter.setBrush(SkinColor(iDotColor));
  TDotPainter dots(painter, d);
  const double cx = W / 2.0, cy = H / 2.0;
  for (int i = 0; i < 12; ++i) {
    const double a = i * std::numbers::pi / 6;
    dots.Dot(cx + R * std::cos(a) - d / 2.0, cy + R * std::sin(a) - d / 2.0);
  }
  const int inner = R - d;
  // Second 0 lies at -90 degrees, the top, and the ring fills clockwise because y grows downwards.
  // The loop includes the current second, so second 0 shows one dot and second 59 all sixty.
  for (int i = 0; i <= std::clamp(iSecond, 0, 59); ++i) {
    const double a = (i - 15) * std::numbers::pi / 30;
    dots.Dot(cx + inner * std::cos(a) - d / 2.0, cy + inner * std::sin(a) - d / 2.0);
  }
  // The colon: its upper dot sits three quarters of a dot further right than the lower one, to
  // lean like the digits.
  dots.Dot(cx + d / 8.0, cy - digitHeight / 5.0);
  dots.Dot(cx - 5.0 * d / 8, cy + digitHeight / 5.0);
  const double top = std::trunc(cy - digitHeight / 2.0);
  // Keeps each of the four digits within 0 to 9, the range the segment table covers.
  const int hour = std::clamp(iHour, 0, 23), minute = std::clamp(iMinute, 0, 59);
  // The second value is the left edge in digit widths from the centre. With a width of 40 and the
  // centre at 110, the digits start at 26, 66, 114 and 154. Leading zeros are drawn: 9:05 shows 0,
  // 9, 0, 5.
  const std::pair<int, double> digits[] = {
      {hour / 10, -2.1}, {hour % 10, -1.1}, {minute / 10, 0.1}, {minute % 10, 1.1}};
  for (const auto& [digit, offset] : digits)
    DrawDigit(dots, digit, std::trunc(cx + offset * digitWidth), top, digitWidth, digitHeight);
}

TLEDClock::TLEDClock(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : QWidget(iOwner), fInstance(iInstance) {
  // Tells Qt not to erase the background first, which holds because paintEvent covers the whole
  // widget with the image.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  fTimer = new QTimer(this);
  fTimer->setInterval(kIntervalMs);
  connect(fTimer, &QTimer::timeout, this, [this] { Tick(); });
  fTimer->start();
}

// Draws at once even if the colour is the same, so callers that want to save a drawing compare
// first.
void TLEDClock::SetBackgroundColor(TColor iValue) {
  fBackgroundColor = iValue;
  Redraw();
}

void TLEDClock::SetDotColor(TColor iValue) {
  fDotColor = iValue;
  Redraw();
}

void TLEDClock::Tick() {
  const TDateTime now = CorrectedNow(fInstance);
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(now, hour, minute, second, msec);
  // fLastSecond starts at -1, so the first tick draws. After that, about five ticks fall into each
  // second and only the first of them draws.
  if (second == fLastSecond) return;
  fLastSecond = second;
  Redraw();
}

void TLEDClock::Redraw() {
  Render();
  update();
}

void TLEDClock::Render() {
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(CorrectedNow(fInstance), hour, minute, second, msec);
  // A widget without area still gets an image of 1 x 1, since QPainter cannot paint on a null
  // image.
  const QSize size = this->size().expandedTo(QSize(1, 1));
  if (fImage.size() != size) fImage = QImage(size, QImage::Format_RGB32);
  DrawLEDClock(fImage, hour, minute, second, fDotColor, fBackgroundColor);
  ++fDrawCount;
}

void TLEDClock::resizeEvent(QResizeEvent* iEvent) {
  QWidget::resizeEvent(iEvent);
  Redraw();
}

void TLEDClock::paintEvent(QPaintEvent*) {
  // Calls Render and not Redraw, because update() from inside a paint event would request yet
  // another one.
  if (fImage.size() != size()) Render();
  QPainter painter(this);
  painter.drawImage(0, 0, fImage);
}

void TLEDClock::mouseDoubleClickEvent(QMouseEvent* iEvent) {
  if (iEvent->button() == Qt::LeftButton) emit doubleClicked();
  QWidget::mouseDoubleClickEvent(iEvent);
}

}  // namespace tarvok::gui
