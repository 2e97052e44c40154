// Shared by the waveform tests: an instance with the model's item classes, a fixture item (10 s,
// painted at 20 px/s into 200 x 100 pixels), a skin whose colours all differ, and pixel probes.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <string>
#include <vector>

#include "classes/configuration.h"
#include "gui/base/gui_fixture.h"
#include "gui/base/skinned_button.h"
#include "gui/waveform/waveform_paint.h"
#include "gui/waveform/waveform_skin.h"
#include "playlist/container_fixtures.h"
#include "test_util.h"

namespace tarvok::test {

// The colours of the skin below, one per member, so that a probe tells every use apart.
inline TColor DistinctColor(gui::TWaveformColor iType) {
  static const TColor kColors[] = {0x404040, 0x505050, 0x000000, 0x00A000, 0x00E000, 0x300060, 0x603000,
                                   0xE0E0E0, 0x00C0C0, 0x800080, 0xC000C0, 0x10F0F0, 0xF0F010, 0x101000,
                                   0x202080, 0x802020};
  return kColors[iType];
}

// What one call of DrawWaveform is given, beside the item.
struct TDrawArgs {
  gui::TWaveformOptions Options;
  double Offset = 0;
  double Resolution = 20;
  double Position = -1;
  bool Focused = false;
  double TempPosition = -1;
  TCuePositionType TempType = ptCueIn;
  TRef<IEnvelope> TempEnvelope;
  float Peak = 0;  // in every column
};

class WaveformTest : public ContainerInstance {
 protected:
  static void SetUpTestSuite() { EnsureGuiApplication(); }

  WaveformTest() {
    std::filesystem::create_directories(Root / "skin");
    TRef<IConfiguration> config = MakeRef<TIniFileConfiguration>((Root / "skin").string());
    for (int c = 0; c < TEnum<gui::TWaveformColor>::kCount; ++c) {
      const auto type = static_cast<gui::TWaveformColor>(c);
      config->WriteColor("skin", "Waveform", TEnum<gui::TWaveformColor>::ToKey(type) + "Color", DistinctColor(type));
    }
    Skin.LoadSkin(*config, "skin", "", {"Waveform"});
  }

  // A cueable item of 10 s.
  TRef<IPlaylistItem> Item(TTimeValue iDuration = 10) { return AsItem(Tone("Song", iDuration).Get()); }

  QImage Draw(const TRef<IPlaylistItem>& iItem, const TDrawArgs& iArgs, int iWidth = 200, int iHeight = 100) {
    QImage image(iWidth, iHeight, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    const std::vector<float> peaks(static_cast<size_t>(iWidth), iArgs.Peak);
    gui::DrawWaveform(Data(), painter, QRect(0, 0, iWidth, iHeight), iArgs.Options, Skin, iItem, iArgs.Offset,
                      iArgs.Resolution, iArgs.Position, iArgs.Focused, iArgs.TempPosition, iArgs.TempType,
                      iArgs.TempEnvelope, peaks);
    painter.end();
    return image;
  }

  static QRgb Rgb(TColor iColor) { return gui::SkinColor(iColor).rgb(); }
  QRgb Rgb(gui::TWaveformColor iType) const { return Rgb(Skin.GetColor(iType)); }
  static QRgb At(const QImage& iImage, int iX, int iY) { return iImage.pixel(iX, iY) | 0xFF000000u; }
  // The rows of column iX in exactly this colour.
  static int RowsIn(const QImage& iImage, int iX, QRgb iColor) {
    int rows = 0;
    for (int y = 0; y < iImage.height(); ++y) rows += At(iImage, iX, y) == iColor;
    return rows;
  }
  // The pixels of a box that are not the colour given.
  static int PixelsOtherThan(const QImage& iImage, const QRect& iBox, QRgb iColor) {
    int count = 0;
    for (int y = iBox.top(); y <= iBox.bottom(); ++y)
      for (int x = iBox.left(); x <= iBox.right(); ++x) count += At(iImage, x, y) != iColor;
    return count;
  }

  gui::TWaveformSkin Skin;
};

}  // namespace tarvok::test
