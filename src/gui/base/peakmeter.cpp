// The level meter: polling its source, the falling display and the overload lamps, and its painting.
#include "gui/base/peakmeter.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

#include "classes/instance_data.h"
#include "classes/message_queue.h"
#include "classes/text_functions.h"
#include "gui/base/skinned_button.h"
#include "platform/system_utils.h"
#include "playlist/audio_source.h"

namespace tarvok::gui {

namespace {

// Shows the levels of an audio source as segmented bars, one per channel, with optional overload
// lamps. A timer drives Tick, which reads the levels, lets the shown values fall gradually and
// asks for a repaint only when something visible changed. Painting reads that stored state and
// never the source, drawing into an image that is then copied to the widget. The channel list and
// the list of lit lamps always have the same length, as SetChannelCount sets both.
QRgb PeakmeterRgb(TColor iColor) { return SkinColor(iColor).rgb(); }

// Fills a rectangle of the image, clipped to it.
void FillMeterRect(QImage& ioImage, int iX, int iY, int iWidth, int iHeight, QRgb iColor) {
  const int x0 = std::max(iX, 0), y0 = std::max(iY, 0);
  const int x1 = std::min(iX + iWidth, ioImage.width()), y1 = std::min(iY + iHeight, ioImage.height());
  for (int y = y0; y < y1; ++y) {
    // Treating a row as QRgb values requires a 32-bit image, which paintEvent provides with
    // Format_RGB32.
    auto* line = reinterpret_cast<QRgb*>(ioImage.scanLine(y));
    // For a rectangle wholly outside the image x1 can lie left of x0; the maximum then makes the
    // range empty.
    std::fill(line + x0, line + std::max(x0, x1), iColor);
  }
}

}  // namespace

TPeakmeter::TPeakmeter(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QWidget(iOwner), fInstance(iInstance), fTicks([] { return TickCount64(); }) {
  // Qt need not clear the background, since the buffer covers the whole widget at each paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  fQueue = std::make_unique<TVCLMessageQueue>(fInstance, nullptr);
  fQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) {
    // Passing the current source again skips the change of observer and just reads the channel
    // count anew.
    if (iMessage->GetMessageType() == "LEVELINFO_CHANGE") SetLevelInfo(fLevelInfo);
  });
  fTimer = new QTimer(this);
  fTimer->setInterval(kIntervalMs);
  connect(fTimer, &QTimer::timeout, this, [this] { Tick(); });
  fTimer->start();
  SetChannelCount(0);
}

TPeakmeter::~TPeakmeter() {
  // Observation ends first, then the handler that captures this is removed, and only then is the
  // queue released.
  if (fLevelInfo) fQueue->EndObserve(Supports<IObservable>(fLevelInfo).Get());
  fQueue->SetOnMessage(nullptr);
  fQueue.reset();
}

void TPeakmeter::StopTimer() { fTimer->stop(); }

void TPeakmeter::SetChannelCount(int iValue) {
  // A negative count is taken as 0. Assigning also discards the levels and overload marks of the
  // previous channels.
  fChannels.assign(static_cast<size_t>(std::max(iValue, 0)), TChannelInfo{});
  fLitLamps.assign(fChannels.size(), 0);
  update();
}

void TPeakmeter::SetLevelInfo(const TRef<ILevelInfo>& iValue) {
  if (fLevelInfo.Get() != iValue.Get()) {
    // The old source must be released from observation while fLevelInfo still refers to it.
    if (fLevelInfo) fQueue->EndObserve(Supports<IObservable>(fLevelInfo).Get());
    fLevelInfo = iValue;
    if (fLevelInfo) fQueue->BeginObserve(Supports<IObservable>(fLevelInfo).Get());
  }
  int count = 0;
  if (fLevelInfo) {
    try {
      count = fLevelInfo->GetLevelChannelCount();
    } catch (const std::exception&) {
      // A source that fails to tell its count leaves the meter without channels, painted as the
      // empty background.
      count = 0;
    }
  }
  SetChannelCount(count);
}

void TPeakmeter::SetMuted(bool iValue) {
  fMuted = iValue;
  update();
}

void TPeakmeter::SetOrientation(TPeakmeterOrientation iValue) {
  fOrientation = iValue;
  update();
}

void TPeakmeter::SetOptions(const TPeakmeterOptions& iValue) {
  fOptions = iValue;
  update();
}

bool TPeakmeter::OverloadLit(int iChannel) const {
  const TChannelInfo& channel = fChannels[iChannel];
  return !fMuted && channel.Overloaded && fTicks() - channel.OverloadTime <= kOverloadHoldMs;
}

void TPeakmeter::Tick() {
  fLevels.clear();
  if (fLevelInfo) {
    try {
      // A source with nothing to give counts as silent, so the bars sink instead of freezing.
      if (!fLevelInfo->GetLevels(fLevels)) fLevels.clear();
    } catch (const std::exception&) {
      fLevels.clear();
    }
  }
  const uint64_t now = fTicks();
  bool changed = false;
  for (size_t i = 0; i < fChannels.size(); ++i) {
    TChannelInfo& channel = fChannels[i];
    const float level = i < fLevels.size() ? GainToDB(fLevels[i]) : kSilenceDB;
    // A rise shows at once, a fall takes at most kReleaseDB per tick. If that were 2, a bar at -6
    // dB with a new level of -20 would show -8, then -10.
    const float shown = std::max(kSilenceDB, std::max(level, channel.Level - kReleaseDB));
    // The new level is tested, not the falling display. Each further overload renews the time, so
    // the lamp stays lit until kOverloadHoldMs after the last one.
    if (level > 0.0f) {
      channel.OverloadTime = now;
      channel.Overloaded = true;
    }
    const uint8_t lit = OverloadLit(static_cast<int>(i)) ? 1 : 0;
    // Compared before the stored values are overwritten. The lamp is tested too, because it can go
    // out while the bar stands still.
    changed = changed || shown != channel.Level || lit != fLitLamps[i];
    channel.Level = shown;
    fLitLamps[i] = lit;
  }
  // An unchanged meter (silence, a stopped player) is not painted again.
  if (changed) update();
}

void TPeakmeter::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  if (fBuffer.size() != size()) fBuffer = QImage(size(), QImage::Format_RGB32);
  PaintBuffer();
  QPainter painter(this);
  painter.drawImage(0, 0, fBuffer);
  ++fPaintCount;
}

void TPeakmeter::PaintBuffer() {
  const int channels = ChannelCount();
  // Returning here also keeps the divisions by the channel count below from dividing by 0.
  if (channels == 0) {
    fBuffer.fill(PeakmeterRgb(fSkin.GetColor(pcEmptyBackground)));
    return;
  }
  fBuffer.fill(PeakmeterRgb(fSkin.GetColor(pcBackground)));
  const int hMargin = fSkin.GetDimension(pdHorizontalMargin), vMargin = fSkin.GetDimension(pdVerticalMargin);
  const int padding = fSkin.GetDimension(pdPadding);
  const uint64_t now = fTicks();
  for (int i = 0; i < channels; ++i) {
    const TChannelInfo& channel = fChannels[i];
    // Muting affects only what is drawn. Tick goes on updating the levels, so the bars are current
    // when muting ends.
    const float level = fMuted ? kSilenceDB : channel.Level;
    const bool lamp = !fMuted && channel.Overloaded && now - channel.OverloadTime <= kOverloadHoldMs;
    if (fOrientation == poHorizontal) {
      // With a height of 50, margins of 4, padding of 2 and two channels, each bar is (50 - 8 - 2)
      // / 2 = 20 thick, and they start at 4 and 26.
      const int thickness = (height() - 2 * vMargin - padding * (channels - 1)) / channels;
      PaintBar(fBuffer, hMargin, vMargin + i * (thickness + padding), width() - 2 * hMargin, thickness, level, lamp);
    } else {
      const int thickness = (width() - 2 * hMargin - padding * (channels - 1)) / channels;
      PaintBar(fBuffer, hMargin + i * (thickness + padding), vMargin, height() - 2 * vMargin, thickness, level, lamp);
    }
  }
}

// iX, iY: the bar's top left corner; iLength runs along the bar (right, or up from the bottom).
void TPeakmeter::PaintBar(QImage& ioImage, int iX, int iY, int iLength, int iThickness, float iLevel, bool iLamp) {
  if (iLength <= 0 || iThickness <= 0) return;
  const bool horizontal = fOrientation == poHorizontal;
  // A piece from iFrom (measured from the near end) iSize long.
  const auto piece = [&](int iFrom, int iSize, QRgb iColor) {
    // Vertical bars grow upwards while image rows count downwards, so the offset is taken from the
    // bottom: in a bar of 100, a piece of 3 at offset 0 starts 97 rows below the top.
    if (horizontal)
      FillMeterRect(ioImage, iX + iFrom, iY, iSize, iThickness, iColor);
    else
      FillMeterRect(ioImage, iX, iY + iLength - iFrom - iSize, iThickness, iSize, iColor);
  };
  int segmentsLength = iLength;
  if (fOptions.Contains(pmoOverloadIndicator)) {
    const int lampWidth = fSkin.GetDimension(pdOverloadWidth);
    // The lamp sits at the far end of the bar. With a length of 200, a lamp of 10 and a padding of
    // 2, 188 pixels remain for the segments.
    piece(iLength - lampWidth, lampWidth, PeakmeterRgb(fSkin.GetColor(iLamp ? pcOverload : pcInactive)));
    segmentsLength = iLength - lampWidth - fSkin.GetDimension(pdOverloadPadding);
  }
  // At least 1, as the next line divides by it. A length of 188 at a pitch of 3 gives 62 whole
  // segments, and the last 2 pixels stay background.
  const int pitch = std::max(1, fSkin.GetDimension(pdTotalWidth));
  const int n = segmentsLength / pitch;
  if (n <= 0) return;
  // Segment k stands for the fraction k/n of the fader scale: lit up to the level's place on it.
  const double levelScale = iLevel <= kSilenceDB ? -1.0 : DBToScale(iLevel);
  const double headroomScale = DBToScale(kHeadroomDB);
  const QRgb inactive = PeakmeterRgb(fSkin.GetColor(pcInactive)), active = PeakmeterRgb(fSkin.GetColor(pcActive)),
             headroom = PeakmeterRgb(fSkin.GetColor(pcHeadroom));
  for (int k = 1; k <= n; ++k) {
    const double fraction = static_cast<double>(k) / n;
    const int from = (k - 1) * pitch;
    // With n = 10, a level at 0.95 and headroom from 0.85, segments 1 to 8 are active, 9 is
    // headroom and 10 is inactive.
    if (fraction > levelScale)
      piece(from, fSkin.GetDimension(pdInactiveWidth), inactive);
    else if (fraction >= headroomScale)
      piece(from, fSkin.GetDimension(pdHeadroomWidth), headroom);
    else
      piece(from, fSkin.GetDimension(pdActiveWidth), active);
  }
}

}  // namespace tarvok::gui
