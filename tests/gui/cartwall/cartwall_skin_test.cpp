// The cartwall skin and the rules a cart panel paints by: mode keys over common keys, defaults and
// bad values, the cart colour per on-air mode and player state, the time text, the split of the
// panel's height and the icon height. Skin files are written by Python's configparser.
#include "gui/cartwall/cartwall_skin.h"

#include <gtest/gtest.h>

#include <QColor>

#include <filesystem>
#include <string>

#include "classes/configuration.h"
#include "gui/base/button_skin.h"
#include "gui/base/gui_fixture.h"
#include "support/run_program.h"
#include "test_util.h"

namespace tarvok {
namespace {

using namespace gui;
namespace fs = std::filesystem;

// A skin read from <dir>/skin.ini, written from a Python dict literal of sections.
TCartwallSkin LoadCartwallSkin(const std::string& iSections) {
  test::TempDir dir;
  const test::TProgramResult written = test::RunProgram(
      {"python3", "-c",
       "import configparser,sys\n"
       "c=configparser.ConfigParser(interpolation=None); c.optionxform=str; c.read_dict(" +
           iSections + ")\nf=open(sys.argv[1]+'/skin.ini','w'); c.write(f); f.close()\n",
       dir.Path().string()});
  EXPECT_TRUE(written.started && written.exitCode == 0) << written.err;
  TRef<IConfiguration> config = MakeRef<TIniFileConfiguration>(dir.Path().string());
  return TCartwallSkin(*config);
}

class CartwallSkin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
};

TEST_F(CartwallSkin, DefaultsAndModeKeysOverCommonKeys) {
  const TCartwallSkin defaults;
  EXPECT_EQ(defaults.OnAirModeColors[oamOnAir][ccPlayer], 0x0000FFu);
  EXPECT_EQ(defaults.OnAirModeColors[oamOffAir][ccPlayer], 0xC0C0C0u);
  EXPECT_EQ(defaults.OnAirModeColors[oamPFL][ccBackground], ButtonFaceColor());
  EXPECT_EQ(defaults.Colors[ccError], 0x808080u);
  EXPECT_EQ(defaults.Dimensions[cdIconMargin], 4);
  EXPECT_FLOAT_EQ(defaults.InactiveBrightness, 0.6f);
  for (auto [font, size] : {std::pair{cfIndex, 12}, {cfTitle, 10}, {cfTime, 12}}) {
    EXPECT_EQ(defaults.Fonts[font].Name, "Tahoma");
    EXPECT_EQ(defaults.Fonts[font].Size, size);
    EXPECT_EQ(defaults.Fonts[font].Style, fsBold);
  }

  const TCartwallSkin skin = LoadCartwallSkin(
      "{'Cartwall': {'GridColor': '#102030', 'OffAirGridColor': '#405060', 'OnAirPlayerColor': '#00FF00',"
      " 'ErrorColor': '#FF00FF', 'IconMargin': '6', 'TitleFontName': 'DejaVu Sans', 'TitleFontSize': '14',"
      " 'ProgressBarRemainColor': '#0000FF'}}");
  EXPECT_EQ(skin.OnAirModeColors[oamOffAir][ccGrid], 0x605040u);
  EXPECT_EQ(skin.OnAirModeColors[oamOnAir][ccGrid], 0x302010u);
  EXPECT_EQ(skin.OnAirModeColors[oamPFL][ccGrid], 0x302010u);
  EXPECT_EQ(skin.OnAirModeColors[oamOnAir][ccPlayer], 0x00FF00u);
  EXPECT_EQ(skin.OnAirModeColors[oamPFL][ccPlayer], 0x0000FFu);
  EXPECT_EQ(skin.Colors[ccError], 0xFF00FFu);
  EXPECT_EQ(skin.Dimensions[cdIconMargin], 6);
  EXPECT_EQ(skin.Fonts[cfTitle].Name, "DejaVu Sans");
  EXPECT_EQ(skin.Fonts[cfTitle].Size, 14);
  EXPECT_EQ(skin.Fonts[cfTitle].Style, fsBold);  // unset keys keep the default
  EXPECT_EQ(skin.ProgressBarColors.Remain, 0xFF0000u);
}

TEST_F(CartwallSkin, InactiveBrightnessIsClampedOrKeepsTheDefault) {
  struct Case {
    const char* text;
    float expected;
  } cases[] = {{"0.25", 0.25f}, {"2", 1.0f}, {"-1", 0.0f}, {"x", 0.6f}, {"", 0.6f}};
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(LoadCartwallSkin(std::string("{'Cartwall': {'InactiveBrightness': '") + c.text + "'}}").InactiveBrightness,
                    c.expected)
        << c.text;
}

TEST_F(CartwallSkin, CartColourByModeAndState) {
  TCartwallSkin skin;
  const TColor yellow = 0x00FFFF;
  const TColor offAir = skin.OnAirModeColors[oamOffAir][ccPlayer];
  struct Case {
    TCartwallOnAirMode mode;
    TColor item;
    TPlayerState state;
    TColor face;
    TColor font;
  } cases[] = {
      {oamOffAir, yellow, psPlaying, offAir, 0},
      {oamOffAir, yellow, psPaused, offAir, 0},
      {oamOffAir, yellow, psError, offAir, 0},
      {oamOnAir, yellow, psPlaying, yellow, 0},
      {oamOnAir, yellow, psError, 0x808080, 0x101010},
      {oamOnAir, kCartColorNone, psPlaying, 0x0000FF, 0},
      {oamPFL, kCartColorNone, psFading, 0x0000FF, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CartFaceColor(skin, c.mode, c.item, c.state), c.face) << c.mode << "/" << c.state;
    EXPECT_EQ(CartFontColor(skin, c.mode, c.state, cfTitle), c.font) << c.mode << "/" << c.state;
  }

  // Paused yellow: same hue, lightness 0.6 of yellow's 0.5, texts dark.
  const TColor paused = CartFaceColor(skin, oamOnAir, yellow, psPaused);
  const QColor q(paused & 0xFF, (paused >> 8) & 0xFF, (paused >> 16) & 0xFF);
  EXPECT_NEAR(q.hslHueF(), QColor(Qt::yellow).hslHueF(), 0.01);
  EXPECT_NEAR(q.lightnessF(), 0.3, 0.01);
  EXPECT_EQ(CartFontColor(skin, oamOnAir, psPaused, cfTime), 0x101010u);
  // A stopped cart in its own colour is dimmed the same way; a loading one too.
  EXPECT_EQ(CartFaceColor(skin, oamOnAir, yellow, psStopped), paused);
  EXPECT_EQ(CartFaceColor(skin, oamOnAir, yellow, psLoading), paused);
}

TEST(CartTimeText, StatesCountDownLoopAndNext) {
  struct Case {
    TCartTimeInput in;
    const char* text;
  } cases[] = {
      {{.State = psLoading, .HasSourceControl = true, .Cueable = true}, "LOADING"},
      {{.State = psError}, "ERROR"},
      {{.State = psFading, .HasSourceControl = true, .Cueable = true}, "FADE"},
      {{.State = psPlaying, .HasSourceControl = true, .Cueable = true, .Position = 8, .PlaybackEnd = 20}, "-0:12"},
      {{.State = psPlaying, .HasSourceControl = true, .Cueable = true, .Position = 8, .PlaybackEnd = 20, .Loops = true},
       "LOOP -0:12"},
      {{.State = psPlaying, .HasSourceControl = true, .Cueable = true, .Position = 8, .PlaybackEnd = 20, .Loops = true,
        .NextInSequence = true},
       "NEXT LOOP -0:12"},
      {{.State = psStopped, .HasSourceControl = true, .Cueable = true, .Position = 0, .PlaybackEnd = 3725},
       "-1:02:05"},
      {{.State = psPlaying, .HasSourceControl = false, .Cueable = true}, ""},
      {{.State = psPlaying, .HasSourceControl = true, .Cueable = false}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CartTimeText(c.in), c.text) << c.text;
}

TEST(CartBoxHeights, ProgressBarHidesBeforeTheBoxesShrinkBelowTheirFonts) {
  // Fonts 16, 13, 16 pixels: the three boxes need 24 + 21 + 24 = 69; the bar is 12 high.
  struct Case {
    int height;
    bool enabled;
    TCartBoxHeights expected;
  } cases[] = {
      {164, true, {true, 38, 38}},  // (164 - 12) / 4
      {81, true, {true, 24, 24}},   // 69 + 12: the bar still fits, the boxes at their minimum
      {80, true, {false, 24, 24}},  // one pixel less: the bar goes first
      {164, false, {false, 41, 41}},
      {30, true, {false, 24, 24}},  // smaller than the fonts: never below font + 8
      {0, true, {false, 0, 0}},     // a zero-sized panel divides nothing
  };
  for (const Case& c : cases) {
    const TCartBoxHeights h = CartBoxHeights(c.height, 12, c.enabled, 16, 13, 16);
    EXPECT_EQ(h.ProgressBarVisible, c.expected.ProgressBarVisible) << c.height;
    EXPECT_EQ(h.Index, c.expected.Index) << c.height;
    EXPECT_EQ(h.Time, c.expected.Time) << c.height;
  }
}

TEST(CartIconHeight, TitleBoxLessBothMarginsAtLeastOne) {
  EXPECT_EQ(CartIconHeight(80, 4), 72);
  EXPECT_EQ(CartIconHeight(8, 4), 1);
  EXPECT_EQ(CartIconHeight(0, 4), 1);
  EXPECT_EQ(CartIconHeight(50, -3), 50);
}

}  // namespace
}  // namespace tarvok
