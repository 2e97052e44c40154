// A picture to look at: one item with every option on (all fifteen markers with labels and times,
// fades, volume envelope, a cue-data marker, played colour and position line) over its time ruler,
// written to the build folder as tests/gui/waveform_display.png.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <filesystem>
#include <vector>

#include "gui/waveform/waveform_timeline.h"
#include "playlist/cue_data.h"
#include "waveform_fixtures.h"

namespace tarvok {
namespace {

using namespace gui;
namespace fs = std::filesystem;

class WaveformScreenshot : public test::WaveformTest {};

TEST_F(WaveformScreenshot, OneItemWithEveryOptionOn) {
  TRef<IPlaylistItem> item = Item();
  const struct {
    TCuePositionType type;
    TTimeValue position;
  } markers[] = {{ptCueIn, 0.5},    {ptFadeIn, 1.2},  {ptRamp1, 1.8},   {ptRamp2, 2.4},     {ptRamp3, 3.0},
                 {ptHookIn, 3.6},   {ptHookFade, 5.6}, {ptHookOut, 6.2}, {ptLoopIn, 4.4},    {ptLoopOut, 5.0},
                 {ptOutro, 7.2},    {ptStartNext, 8.0}, {ptFadeOut, 8.6}, {ptCueOut, 9.6},   {ptAnchor, 4.0}};
  for (const auto& m : markers) item->SetCuePosition(m.type, m.position);
  item->SetFadeDuration(0.8);
  TRef<IEnvelope> envelope = item->GetVolumeEnvelope();
  for (auto [position, value] : {std::pair{2.0, 0.0f}, {3.0, -8.0f}, {5.2, -8.0f}, {6.4, 0.0f}})
    envelope->AddPoint(position, value, "test");
  TRef<TTrackCueDataItem> track = MakeRef<TTrackCueDataItem>(Data(), 6.8);
  track->SetTitle("Chorus");
  item->GetCueData()->Add(TRef<IInterface>(static_cast<ICueDataItem*>(track.Get())));

  TWaveformSkin skin;  // the default look
  constexpr int kWidth = 800, kHeight = 200;
  constexpr double kResolution = 80;
  TWaveformTimelineBitmap ruler;
  ruler.SetWidth(kWidth);
  ruler.AdjustHeight(skin);
  ruler.DrawTimeline(skin, 0, 0, 4.2, kResolution);

  std::vector<float> peaks(kWidth);
  for (int x = 0; x < kWidth; ++x)
    peaks[x] = static_cast<float>(0.35 + 0.3 * std::fabs(std::sin(x * 0.05)) + 0.25 * std::fabs(std::sin(x * 0.73)));
  QImage image(kWidth, kHeight + ruler.Height(), QImage::Format_RGB32);
  {
    QPainter painter(&image);
    const TWaveformOptions options = TWaveformOptions::All();
    DrawWaveform(Data(), painter, QRect(0, 0, kWidth, kHeight), options, skin, item, 0, kResolution, 4.2, true, -1,
                 ptCueIn, nullptr, peaks);
    painter.drawImage(0, kHeight, ruler.Image());
  }
  const fs::path shot = fs::path(TARVOK_BUILD_DIR) / "tests" / "gui" / "waveform_display.png";
  fs::create_directories(shot.parent_path());
  ASSERT_TRUE(image.save(QString::fromStdString(shot.string()), "PNG"));
  // The played part before the position, the normal colour after it.
  EXPECT_EQ(Rgb(skin.GetColor(wcPlayed)), image.pixel(200, 100) | 0xFF000000u);
  EXPECT_EQ(Rgb(skin.GetColor(wcFocused)), image.pixel(420, 100) | 0xFF000000u);
}

}  // namespace
}  // namespace tarvok
