// TPeakmeter: the level meter of the GUI. It shows one bar per channel of a level source (a player,
// device or encoder) as a row of small segments on the fader's dB scale, yellow from -6 dB on, with an
// overload lamp per channel that stays lit for a second after a level above 0 dB, and a display that
// falls by 2/3 dB per 50 ms tick when the level drops.
//
//   auto* meter = new TPeakmeter(panel, instance);
//   meter->SetOrientation(poVertical);
//   meter->SetLevelInfo(Supports<ILevelInfo>(player));   // polled every 50 ms on the GUI thread
//
// GUI thread only. The level source's "LEVELINFO_CHANGE" takes over a changed channel count.
#pragma once

#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "classes/config_values.h"
#include "classes/enums.h"
#include "classes/interfaces.h"
#include "gui/base/player_types.h"

class QTimer;

namespace tarvok {
class IInstanceData;
class ILevelInfo;
class TVCLMessageQueue;
}  // namespace tarvok

namespace tarvok::gui {

TARVOK_ENUM(TPeakmeterOrientation, "po", (poHorizontal, poVertical));
TARVOK_ENUM(TPeakmeterColor, "pc", (pcEmptyBackground, pcBackground, pcInactive, pcActive, pcHeadroom, pcOverload));
TARVOK_ENUM(TPeakmeterDimension, "pd",
            (pdInactiveWidth, pdActiveWidth, pdHeadroomWidth, pdTotalWidth, pdHorizontalMargin, pdVerticalMargin,
             pdPadding, pdOverloadWidth, pdOverloadPadding));

// The meter's look: six colours and nine sizes in pixels, fixed when made.
class TPeakmeterSkin {
 public:
  TColor GetColor(TPeakmeterColor iColor) const { return fColors[iColor]; }
  int GetDimension(TPeakmeterDimension iDimension) const { return fDimensions[iDimension]; }

 private:
  std::array<TColor, TEnum<TPeakmeterColor>::kCount> fColors{0x808080, 0, 0x808080, 0x00FF00, 0x00FFFF, 0x0000FF};
  std::array<int, TEnum<TPeakmeterDimension>::kCount> fDimensions{1, 1, 1, 2, 2, 2, 2, 4, 2};
};

class TPeakmeter : public QWidget {
 public:
  static constexpr float kHeadroomDB = -6.0f;
  static constexpr uint64_t kOverloadHoldMs = 1000;
  static constexpr float kReleaseDB = 2.0f / 3.0f;
  static constexpr float kSilenceDB = -999.0f;
  static constexpr int kIntervalMs = 50;

  TPeakmeter(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TPeakmeter() override;

  int ChannelCount() const { return static_cast<int>(fChannels.size()); }
  // Resets every channel to silence, without overload.
  void SetChannelCount(int iValue);
  const TRef<ILevelInfo>& LevelInfo() const { return fLevelInfo; }
  // Observes the source and takes its channel count; null leaves no channels.
  void SetLevelInfo(const TRef<ILevelInfo>& iValue);
  bool Muted() const { return fMuted; }
  void SetMuted(bool iValue);
  TPeakmeterOrientation Orientation() const { return fOrientation; }
  void SetOrientation(TPeakmeterOrientation iValue);
  const TPeakmeterOptions& Options() const { return fOptions; }
  void SetOptions(const TPeakmeterOptions& iValue);
  const TPeakmeterSkin& Skin() const { return fSkin; }

  // One timer step: reads the levels, lets the display fall, notes overloads, repaints on a change.
  void Tick();
  // The displayed level of a channel in dB.
  float Level(int iChannel) const { return fChannels[iChannel].Level; }
  // Whether the channel's lamp shows lit now (not muted).
  bool OverloadLit(int iChannel) const;
  // The millisecond clock of the lamps (TickCount64 unless a test sets its own).
  void SetTickSource(std::function<uint64_t()> iTicks) { fTicks = std::move(iTicks); }
  // Stops the 50 ms timer (tests step with Tick).
  void StopTimer();
  // How many times the meter painted.
  int PaintCount() const { return fPaintCount; }

 protected:
  void paintEvent(QPaintEvent* iEvent) override;

 private:
  struct TChannelInfo {
    float Level = kSilenceDB;
    uint64_t OverloadTime = 0;
    bool Overloaded = false;
  };
  void PaintBuffer();
  void PaintBar(QImage& ioImage, int iX, int iY, int iLength, int iThickness, float iLevel, bool iLamp);

  TRef<IInstanceData> fInstance;
  TRef<ILevelInfo> fLevelInfo;
  std::unique_ptr<TVCLMessageQueue> fQueue;
  QTimer* fTimer = nullptr;
  TPeakmeterSkin fSkin;
  std::vector<TChannelInfo> fChannels;
  std::vector<float> fLevels;
  std::vector<uint8_t> fLitLamps;
  bool fMuted = false;
  TPeakmeterOrientation fOrientation = poHorizontal;
  TPeakmeterOptions fOptions{pmoVisible, pmoOverloadIndicator};
  std::function<uint64_t()> fTicks;
  QImage fBuffer;
  int fPaintCount = 0;
};

}  // namespace tarvok::gui
