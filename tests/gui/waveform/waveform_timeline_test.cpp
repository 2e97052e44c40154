// The time ruler: its step rule, its labels counted from a playback offset, its ticks and position
// line, and the empty forms.
#include "gui/waveform/waveform_timeline.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <vector>

#include "gui/base/gui_fixture.h"
#include "gui/base/skinned_button.h"

namespace tarvok {
namespace {

using namespace gui;

class WaveformTimeline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  QRgb Rgb(TWaveformColor iType) const { return SkinColor(Skin.GetColor(iType)).rgb(); }
  QRgb At(int iX, int iY) const { return Ruler.Image().pixel(iX, iY) | 0xFF000000u; }
  // The columns whose tick rows (0..2) are in the timeline colour.
  std::vector<int> Ticks() const {
    std::vector<int> ticks;
    for (int x = 0; x < Ruler.Width(); ++x)
      if (At(x, 0) == Rgb(wcTimeline) && At(x, 1) == Rgb(wcTimeline) && At(x, 2) == Rgb(wcTimeline)) ticks.push_back(x);
    return ticks;
  }
  TWaveformSkin Skin;
  TWaveformTimelineBitmap Ruler;
};

TEST(WaveformTimelineStep, TheStepRoundsUpToDivisorsOfTheNextUnit) {
  struct Case {
    double resolution;
    int labelWidth;
    long long stepMs;
  } cases[] = {
      {100, 60, 1000},          // 0.9 s: 900 ms does not divide a second
      {1, 60, 120000},          // 90 s: 2 minutes
      {0.01, 60, 10800000},     // 9000 s: whole hours
      {5000, 60, 20},           // 18 ms: 20 ms
      {20, 60, 5000},           // 4.5 s: 5 s
      {0.2, 60, 600000},        // 450 s: 8 minutes do not divide an hour, 10 do
      {1000, 60, 100},          // 90 ms: 100 ms
      {1e6, 60, 1},             // below a millisecond: 1 ms
      {0, 60, 0},               // no ruler
      {-5, 60, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TimelineStepMs(c.resolution, c.labelWidth), c.stepMs) << c.resolution;
}

TEST(WaveformTimelineStep, LabelsCountFromTheOffsetWithTheirSign) {
  struct Case {
    long long labelMs, stepMs;
    const char* text;
  } cases[] = {{0, 1000, "0:00"},         {2000, 1000, "0:02"},          {-2000, 1000, "-0:02"},
               {3723000, 60000, "1:02:03"}, {1500, 500, "0:01.500"},     {-60, 20, "-0:00.060"},
               {185200, 100, "3:05.200"}};
  for (const Case& c : cases) EXPECT_EQ(TimelineLabel(c.labelMs, c.stepMs), c.text) << c.labelMs;
}

TEST_F(WaveformTimeline, TicksSitAtTheLabelsTimesAndThePositionLineIgnoresTheOffset) {
  Ruler.SetWidth(800);
  Ruler.AdjustHeight(Skin);
  ASSERT_GT(Ruler.Height(), 4);
  // 100 px/s, labels counted from 2 s: label 0 at x 200, the others a whole step apart.
  Ruler.DrawTimeline(Skin, 0, 2.0, 3.5, 100);
  const std::vector<int> ticks = Ticks();
  ASSERT_GE(ticks.size(), 3u);
  int stepPixels = ticks[1] - ticks[0];
  EXPECT_GT(stepPixels, 0);
  EXPECT_EQ(ticks[0] % stepPixels, 0);  // the first label is a whole step before or at 0 s
  EXPECT_NE(std::find(ticks.begin(), ticks.end(), 200), ticks.end());
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i] - ticks[i - 1], stepPixels) << i;
  // The position line: 3.5 s at x 350, two pixels wide, over the full height.
  for (int x : {349, 350})
    for (int y = 0; y < Ruler.Height(); ++y) ASSERT_EQ(At(x, y), SkinColor(Skin.GetColor(wcPosition)).rgb()) << x;
  EXPECT_NE(At(351, Ruler.Height() - 1), SkinColor(Skin.GetColor(wcPosition)).rgb());

  // A draw offset shifts every pixel: the same label 0 moves 50 px left.
  Ruler.DrawTimeline(Skin, 50, 2.0, -1, 100);
  const std::vector<int> shifted = Ticks();
  EXPECT_NE(std::find(shifted.begin(), shifted.end(), 150), shifted.end());
}

TEST_F(WaveformTimeline, EmptyFormsFillTheWholeImage) {
  Ruler.SetWidth(300);
  Ruler.AdjustHeight(Skin);
  struct Case {
    const char* name;
    std::function<void()> draw;
    TWaveformColor color;
  } cases[] = {{"inactive", [&] { Ruler.DrawEmpty(Skin, false); }, wcInactive},
               {"active", [&] { Ruler.DrawEmpty(Skin, true); }, wcTimelineBackground},
               {"resolution 0", [&] { Ruler.DrawTimeline(Skin, 0, 0, -1, 0); }, wcTimelineBackground}};
  for (const Case& c : cases) {
    c.draw();
    int others = 0;
    for (int y = 0; y < Ruler.Height(); ++y)
      for (int x = 0; x < Ruler.Width(); ++x) others += At(x, y) != Rgb(c.color);
    EXPECT_EQ(others, 0) << c.name;
  }
}

}  // namespace
}  // namespace tarvok
