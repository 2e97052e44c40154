// Tests of the progress bar painter against golden pictures (ImageMagick's compare), its edges, its
// bad input, the busy spinner and the skin colours.
#include "gui/base/progress_bar.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>

#include "classes/configuration.h"
#include "classes/run_tool.h"
#include "gui/base/progress_bar_fixtures.h"
#include "gui_fixture.h"
#include "services/test_tarvok_instance.h"

namespace tarvok {
namespace {

using gui::TProgressBarColors;
using gui::TProgressBarOptions;
using test::TBarItem;
using test::TBarSource;

// All ten colours differ, so the colour of a single pixel tells which part of the bar was painted
// there. The values are given by position and follow the field order of the struct.
const TProgressBarColors kColors{0xC0C0C0, 0x000000, 0x808080, 0xC06030, 0xE0E0E0,
                                 0x4040E0, 0x40C040, 0x40C0E0, 0x4080E0, 0x206020};
// The lowest byte of a TColor is red: 0xC06030 becomes red 0x30, green 0x60, blue 0xC0.
QColor Q(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// One picture of the bar: the item's cues, the source's position and the painter's options.
struct TBarCase {
  // The picture test also uses the name as the file name of the painted picture and of its golden.
  const char* name;
  std::map<TCuePositionType, TTimeValue> cues;
  TTimeValue position;
  TProgressBarOptions options;
  // The cases fill the fields by position and leave off the tail, so a new field belongs at the
  // end and its default must describe the plain bar.
  bool hookMode = false;
  bool fadeOutEffectiveEnd = false;
  bool sourceCueable = true;
  TTimeValue displayEnd = 200;
};

class ProgressBar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }

  // Paints the case into a white image of iSize, the bar at iRect.
  QImage Paint(const TBarCase& c, QSize iSize, QRect iRect, bool iDoubleBuffered) {
    // The option is written for each case, also when it is off, because the instance is shared by
    // all cases of one test.
    fHost.instance->SetOptions(c.fadeOutEffectiveEnd ? Bit(goFadeOutEffectiveEnd) : 0);
    TRef<TBarItem> item = MakeRef<TBarItem>(fHost.Data());
    item->Cues = c.cues;
    item->DisplayEnd = c.displayEnd;
    TRef<TBarSource> source = MakeRef<TBarSource>(fHost.Data(), c.sourceCueable, c.position);
    QImage image(iSize, QImage::Format_ARGB32);
    // White is not one of the bar's colours, so pixels the painter left alone can be recognised.
    image.fill(Qt::white);
    QPainter painter(&image);
    gui::DrawProgressBar(TRef<IPlaylistItem>(item.Get()), fHost.Data(), TRef<IAudioSource>(source.Get()), painter,
                         iRect, kColors, c.options, c.hookMode, iDoubleBuffered);
    // The painter must let go of the image before the image is returned and compared.
    painter.end();
    return image;
  }
  // A 300x21 bar has 298 columns between its side borders, the number the split test calculates
  // with.
  QImage Paint(const TBarCase& c) { return Paint(c, QSize(300, 21), QRect(0, 0, 300, 21), true); }

  static std::filesystem::path OutputFolder() {
    // The painted pictures stay in the build folder, where they can be viewed beside a golden that
    // differs.
    const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots" / "progress_bar";
    std::filesystem::create_directories(folder);
    return folder;
  }

  test::TInstanceOnRoot<test::TServicesTestInstance> fHost;
};

TEST_F(ProgressBar, PicturesMatchTheirGoldens) {
  const std::map<TCuePositionType, TTimeValue> ramps = {{ptRamp1, 20}, {ptRamp2, 40}, {ptRamp3, 60}};
  // One picture for each way of drawing. The hook-out at 250 lies beyond the item's 200 seconds on
  // purpose, and the last case pairs a cue-in with a source that cannot be cued.
  const TBarCase cases[] = {
      {"no_cues", {}, 50, {}},
      {"ramp_without_split", ramps, 30, {gui::pboRamp}},
      {"split", ramps, 30, {gui::pboRamp, gui::pboSplit}},
      {"nearest_ramp", ramps, 30, {gui::pboRamp, gui::pboNearestRamp}},
      {"hook_out_after_duration", {{ptHookIn, 50}, {ptHookOut, 250}, {ptOutro, 170}}, 100, {}, true},
      {"fade_out_effective_end", {{ptHookIn, 50}, {ptHookOut, 180}, {ptHookFade, 150}}, 100, {}, true, true},
      {"not_cueable_source", {{ptCueIn, 10}}, 50, {}, false, false, false},
  };
  for (const TBarCase& c : cases) {
    const std::filesystem::path painted = OutputFolder() / (std::string(c.name) + ".png");
    ASSERT_TRUE(Paint(c).save(QString::fromStdString(painted.string()), "PNG")) << c.name;
    const std::filesystem::path golden =
        std::filesystem::path(TARVOK_TEST_DATA) / "gui" / "progress_bar" / (std::string(c.name) + ".png");
    // The AE metric counts the pixels that differ, and "null:" discards the difference picture.
    // The tool writes the count to its error stream, so the captured output has to include that
    // stream.
    const test::TToolResult compared = test::RunTool({"compare", "-metric", "AE", golden.string(), painted.string(), "null:"});
    ASSERT_TRUE(compared.started) << "ImageMagick's compare is not installed (scripts/install-deps installs imagemagick)";
    EXPECT_EQ(compared.output, "0") << c.name << ": " << painted << " differs from " << golden;
  }
}

// A height of 21 splits into ten rows for the band, ten for the bar and the shared row 10, which
// is the border of both.
TEST_F(ProgressBar, SplitBarSharesOneRowWithTheBand) {
  const QImage image = Paint({"split", {{ptRamp1, 20}, {ptRamp2, 40}, {ptRamp3, 60}}, 30, {gui::pboRamp, gui::pboSplit}});
  // The same column has two meanings. On the band, the position of 30 s out of 60 lies near column
  // 150, so column 100 has elapsed; on the bar, 30 s out of 200 ends at column 44, so column 100
  // remains.
  const int x = 100;  // 20 s on the band's scale of 60 s, before the position: ElapsedRamp; Remain below
  EXPECT_EQ(image.pixelColor(x, 0), Q(kColors.Border));
  for (int y = 1; y < 10; ++y) EXPECT_EQ(image.pixelColor(x, y), Q(kColors.ElapsedRamp)) << y;
  EXPECT_EQ(image.pixelColor(x, 10), Q(kColors.Border)) << "the band's bottom is the bar's top";
  for (int y = 11; y < 20; ++y) EXPECT_EQ(image.pixelColor(x, y), Q(kColors.Remain)) << y;
  EXPECT_EQ(image.pixelColor(x, 20), Q(kColors.Border));
  // The bar's elapsed part: 30 of 200 seconds of the 298 inner pixels.
  EXPECT_EQ(image.pixelColor(1 + 44 - 1, 15), Q(kColors.Elapsed));
  EXPECT_EQ(image.pixelColor(1 + 44, 15), Q(kColors.Remain));

  // pboRamp without a ramp mark is the plain bar, and painting directly at an offset is the same
  // picture as painting double-buffered.
  const QImage plain = Paint({"no_cues", {}, 50, {}});
  EXPECT_EQ(Paint({"no ramp marks", {}, 50, {gui::pboRamp}}), plain);
  // A larger image with the bar at (10, 5) shows up code that paints from the image's corner
  // instead of the rectangle's.
  const QImage direct = Paint({"no_cues", {}, 50, {}}, QSize(320, 30), QRect(10, 5, 300, 21), false);
  EXPECT_EQ(direct.copy(10, 5, 300, 21), plain);
  EXPECT_EQ(direct.pixelColor(5, 2), QColor(Qt::white));
}

TEST_F(ProgressBar, BadPositionsGiveTheIdleBarAndAnInvertedRectangleNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case leaves no usable stretch of time: a length of zero or less, a position before the
  // start, or NaN. NaN fails every ordinary comparison, so a test such as "less than zero" lets it
  // through.
  const TBarCase idle[] = {
      {"cue-in at the display end", {{ptCueIn, 200}}, 50, {}},
      {"cue-in after the display end", {{ptCueIn, 250}}, 50, {gui::pboRamp}},
      {"NaN position", {}, nan, {gui::pboRamp, gui::pboNearestRamp}},
      {"negative position", {}, -5, {}},
      {"no display end", {{ptRamp1, 20}}, 10, {gui::pboRamp}, false, false, true, 0},
      {"NaN display end", {}, 10, {}, false, false, true, nan},
      {"hook-out before hook-in", {{ptHookIn, 120}, {ptHookOut, 80}}, 100, {}, true},
      {"hook-fade before hook-in", {{ptHookIn, 120}, {ptHookFade, 60}}, 100, {gui::pboRamp}, true, true},
  };
  // Both ways of painting run, since each must come to the idle bar.
  for (const TBarCase& c : idle)
    for (bool buffered : {true, false}) {
      const QImage image = Paint(c, QSize(300, 21), QRect(0, 0, 300, 21), buffered);
      EXPECT_EQ(image.pixelColor(150, 10), Q(kColors.Idle)) << c.name;
      EXPECT_EQ(image.pixelColor(0, 10), Q(kColors.IdleBorder)) << c.name;
    }
  // A ramp mark at the bar's start and positions past the end draw a bar, and no division fails.
  const TBarCase odd[] = {
      {"ramp at cue-in", {{ptCueIn, 20}, {ptRamp1, 20}}, 10, {gui::pboRamp, gui::pboNearestRamp}},
      {"position past the end", {{ptRamp1, 20}}, 500, {gui::pboRamp, gui::pboSplit}},
      {"outro before hook-in", {{ptHookIn, 50}, {ptOutro, 20}}, 60, {}, true},
  };
  // The normal border, not the idle one, shows that a real bar was drawn even though the positions
  // are odd.
  for (const TBarCase& c : odd) EXPECT_EQ(Paint(c).pixelColor(0, 10), Q(kColors.Border)) << c.name;

  QImage blank(300, 21, QImage::Format_ARGB32);
  blank.fill(Qt::white);
  // The two points are the top left and bottom right corners. The first rectangle has width 10 -
  // 50 + 1 = -39, the second height 5 - 20 + 1 = -14, and neither may leave a mark.
  for (QRect inverted : {QRect(QPoint(50, 0), QPoint(10, 20)), QRect(QPoint(0, 20), QPoint(299, 5))})
    for (bool buffered : {true, false})
      EXPECT_EQ(Paint({"inverted", {}, 50, {}}, QSize(300, 21), inverted, buffered), blank);
}

TEST(BusySpinner, ThinSpokesAndTheDarkestPointsRightAtStepZero) {
  test::EnsureGuiApplication();
  QImage image(40, 40, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  gui::DrawBusySpinner(painter, QPoint(20, 20), 5, 0);
  painter.end();
  // Spoke 0 runs from x = 22 (20 + 2.5 rounded to even) to 25 on row 20, one pixel wide.
  for (int x = 22; x <= 25; ++x) EXPECT_EQ(image.pixelColor(x, 20), QColor(32, 32, 32)) << x;
  // White rows directly above and below prove that the line is one pixel wide and not smoothed.
  EXPECT_EQ(image.pixelColor(25, 19), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(25, 21), QColor(Qt::white));
  // Spoke 6 points left, six shades lighter.
  EXPECT_EQ(image.pixelColor(15, 20), QColor(104, 104, 104));

  // Step 3 turns the shades: spoke 0 shows shade 3.
  image.fill(Qt::white);
  painter.begin(&image);
  gui::DrawBusySpinner(painter, QPoint(20, 20), 5, 3);
  painter.end();
  // 32 + 3 * 12 = 68, so the step moves the shades round while the spokes stay in place.
  EXPECT_EQ(image.pixelColor(25, 20), QColor(68, 68, 68));
}

TEST_F(ProgressBar, SkinSectionsOverrideInTheirOrder) {
  IConfiguration& config = *fHost.instance->GetConfig();
  config.WriteColor("skin", "Default", "ProgressBarElapsedColor", 0x112233);
  config.WriteColor("skin", "Default", "ProgressBarRemainColor", 0x445566);
  config.WriteColor("skin", "Player0", "ProgressBarRemainColor", 0x778899);
  // Sections are applied from left to right and a later one wins for the colours it holds. Player0
  // replaces Remain but leaves Elapsed from Default, the section that does not exist changes
  // nothing, and the rest comes from kColors.
  const TProgressBarColors colors =
      gui::LoadProgressBarColorsFromSections(config, "skin", {"Default", "Player0", "Missing"}, kColors);
  EXPECT_EQ(colors.Elapsed, 0x112233);
  EXPECT_EQ(colors.Remain, 0x778899);
  EXPECT_EQ(colors.Idle, kColors.Idle);
  EXPECT_EQ(colors.ElapsedRamp, kColors.ElapsedRamp);
  // Loading Player0 alone does not fall back on the Default section: Elapsed comes from the
  // colours passed in, not from 0x112233.
  EXPECT_EQ(gui::LoadProgressBarColors(config, "skin", "Player0", kColors).Elapsed, kColors.Elapsed);
}

}  // namespace
}  // namespace tarvok
