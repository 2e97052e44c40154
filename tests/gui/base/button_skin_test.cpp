// Tests of the skinned button's skin: the state a button paints in, the general and state keys of a
// skin over several sections, the font commands, the configuration round trip, and what a paint
// puts on the screen.
#include "gui/base/button_skin.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include <string>
#include <vector>

#include "classes/configuration.h"
#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"
#include "gui_fixture.h"
#include "services/test_tarvok_instance.h"
#include "test_util.h"

namespace tarvok {
namespace {

using gui::TALButtonSkin;
using gui::TALGraphicButton;
using gui::TButtonState;

// Drives a button skin through its ways of being set: ini sections, text commands, copying from
// another skin, and direct setters. The results are read back per state, from the button after
// HandleButton, or from the pixels of a grabbed button. Colours are written as #RRGGBB in text but
// held with red in the lowest byte, so #102030 is expected as 0x302010. The order of kStates
// matters: the expected arrays and the state numbers in failure messages follow it.
constexpr TButtonState kStates[] = {gui::bsInactive, gui::bsInactiveHover, gui::bsActive, gui::bsActiveHover,
                                    gui::bsDisabled};

class ButtonSkin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }

  // Replaces the one skin.ini that the cases share. The files are released after the write so that
  // the next LoadSkin does not get text held from an earlier case.
  void WriteSkin(const std::string& iText) {
    test::WriteFile(fHost.root / "config" / "skin.ini", iText);
    fHost.instance->GetConfig()->ReleaseAllFiles();
  }
  IConfiguration& Config() { return *fHost.instance->GetConfig(); }

  test::TInstanceOnRoot<test::TServicesTestInstance> fHost;
};

// In the third case [Player] sets only the active state's colour and the later [Player0_0] sets
// the general one. The third column stays 0x605040 and the others become 0x302010, so a specific
// key outranks section order; between two general keys the later section wins.
TEST_F(ButtonSkin, GeneralKeysSetEveryStateAndStateKeysOverrideThem) {
  struct TCase {
    const char* name;
    std::string ini;
    TColor expected[5];
  } cases[] = {
      {"ButtonColor alone", "[Player]\nButtonColor=#102030\n",
       {0x302010, 0x302010, 0x302010, 0x302010, 0x302010}},
      {"with ButtonDisabledColor", "[Player]\nButtonColor=#102030\nButtonDisabledColor=#405060\n",
       {0x302010, 0x302010, 0x302010, 0x302010, 0x605040}},
      {"a state key in an earlier section beats the general key of a later one",
       "[Player]\nButtonActiveColor=#405060\n[Player0_0]\nButtonColor=#102030\n",
       {0x302010, 0x302010, 0x605040, 0x302010, 0x302010}},
      {"the later section's general key wins over the earlier one",
       "[Player]\nButtonColor=#405060\n[Player0_0]\nButtonColor=#102030\n",
       {0x302010, 0x302010, 0x302010, 0x302010, 0x302010}},
  };
  for (const TCase& c : cases) {
    WriteSkin(c.ini);
    TALButtonSkin skin;
    // Taken before loading, so it is the built-in face colour. The gradient colour checked below
    // still equals it, which shows that ButtonColor does not reach the gradient.
    const TColor face = skin.GetColor(gui::bsInactive);
    // No ini text here has a [PlaylistPlayer] section; a section that is absent changes nothing.
    skin.LoadSkin(Config(), "skin", "Button", {"Player", "PlaylistPlayer", "Player0_0"});
    for (int s = 0; s < 5; ++s) EXPECT_EQ(skin.GetColor(kStates[s]), c.expected[s]) << c.name << " state " << s;
    EXPECT_EQ(skin.GetBorderColor(gui::bsInactive), 0xC0C0C0) << c.name;
    EXPECT_EQ(skin.GetGradientColor(gui::bsActive), face) << c.name;
  }

  WriteSkin("[Player]\nButtonFontName=Liberation Serif\nButtonDisabledFontSize=9\nButtonUseGradient=on\n");
  TALButtonSkin skin;
  skin.LoadSkin(Config(), "skin", "Button", {"Player"});
  EXPECT_TRUE(skin.GetUseGradient());
  EXPECT_EQ(skin.GetFont(gui::bsActive).Name, "Liberation Serif");
  // The size key names only the disabled state, so the active one keeps the built-in 14.
  EXPECT_EQ(skin.GetFont(gui::bsActive).Size, 14);
  EXPECT_EQ(skin.GetFont(gui::bsDisabled).Size, 9);
  EXPECT_EQ(skin.GetFont(gui::bsDisabled).Color, 0x808080) << "the disabled state's grey stays";
}

// The first table covers all eight combinations of the three flags. A disabled button that is
// active still counts as bsActive, and hover makes no difference once a button is disabled.
TEST_F(ButtonSkin, TheButtonsStatePicksColoursAndImages) {
  struct TCase {
    bool enabled, active, hover;
    TButtonState state;
  } cases[] = {
      {true, false, false, gui::bsInactive},    {true, false, true, gui::bsInactiveHover},
      {true, true, false, gui::bsActive},       {true, true, true, gui::bsActiveHover},
      {false, false, false, gui::bsDisabled},   {false, false, true, gui::bsDisabled},
      {false, true, false, gui::bsActive},      {false, true, true, gui::bsActive},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TALButtonSkin::StateOf(c.enabled, c.active, c.hover), c.state)
        << c.enabled << c.active << c.hover;

  TALButtonSkin skin;
  // Gives the five states distinct colours, from 0x010101 for bsInactive to 0x050505 for
  // bsDisabled, so the button's colour tells which state was picked.
  for (int s = 0; s < 5; ++s) skin.SetColor(kStates[s], 0x010101 * (s + 1));
  // Both lists stay empty; only their addresses are compared.
  gui::TPngImageList enabledImages, disabledImages;
  TALGraphicButton button;
  struct TPaint {
    const char* name;
    bool enabled, active;
    const gui::TPngImageList* images;
    TColor color;
  } paints[] = {
      {"disabled and active: the active look, enabled images", false, true, &enabledImages, 0x030303},
      {"disabled", false, false, &disabledImages, 0x050505},
      {"enabled", true, false, &enabledImages, 0x010101},
  };
  for (const TPaint& p : paints) {
    button.setEnabled(p.enabled);
    // Active is passed in, while enabled is taken from the button, hence the setEnabled call
    // first.
    skin.HandleButton(button, p.active, &disabledImages, &enabledImages);
    EXPECT_EQ(button.Images, p.images) << p.name;
    EXPECT_EQ(button.Color, p.color) << p.name;
  }
  button.setEnabled(false);
  button.Images = &enabledImages;
  skin.HandleButton(button, false, nullptr, &enabledImages);
  EXPECT_EQ(button.Images, &enabledImages) << "no disabled list: the glyphs stay";
  EXPECT_EQ(button.Font.Color, 0x808080);
}

// A command counts only if it starts with the given prefix, is in upper case and has a readable
// value. The lower-case command, the colour "red" and the START command under the prefix "STOP "
// therefore leave the font at Tahoma 14. A font name may contain spaces, and #FF8000 arrives as
// 0x0080FF.
TEST_F(ButtonSkin, FontCommandsChangeTheStatesTheyName) {
  struct TCase {
    const char* command;
    const char* prefix;
    TButtonState state;
    TFont font;  // of that state afterwards; the other states keep "Tahoma" 14
  } cases[] = {
      {"INACTIVEFONTSIZE 20", "", gui::bsInactive, {"Tahoma", 20, 0, 0}},
      {"inactivefontsize 20", "", gui::bsInactive, {"Tahoma", 14, 0, 0}},
      {"ACTIVEHOVERFONTNAME Liberation Mono", "", gui::bsActiveHover, {"Liberation Mono", 14, 0, 0}},
      {"ACTIVEFONTSTYLE 3", "", gui::bsActive, {"Tahoma", 14, fsBold | fsItalic, 0}},
      {"PLAYER 1-1 START INACTIVEHOVERFONTCOLOR #FF8000", "PLAYER 1-1 START ", gui::bsInactiveHover,
       {"Tahoma", 14, 0, 0x0080FF}},
      {"INACTIVEHOVERFONTCOLOR red", "", gui::bsInactiveHover, {"Tahoma", 14, 0, 0}},
      {"START INACTIVEFONTSIZE 20", "STOP ", gui::bsInactive, {"Tahoma", 14, 0, 0}},
  };
  for (const TCase& c : cases) {
    // A fresh skin per case keeps one command's effect out of the next check.
    TALButtonSkin skin;
    skin.ExecuteCommand(c.command, c.prefix);
    EXPECT_EQ(skin.GetFont(c.state), c.font) << c.command;
    for (TButtonState other : kStates) {
      // The disabled state is left out because its built-in font colour is 0x808080, not 0, so it
      // would not equal the font compared here.
      if (other != c.state && other != gui::bsDisabled) {
        EXPECT_EQ(skin.GetFont(other), (TFont{"Tahoma", 14, 0, 0})) << c.command << " changed state " << other;
      }
    }
  }
  TALButtonSkin skin;
  // The heights fit size * 96 / 72, rounded: 14 gives 18.67, so 19, and 30 gives 40. Enlarging a
  // single state is enough to raise the maximum.
  EXPECT_EQ(skin.GetMaxFontHeight(), 19);
  skin.ExecuteCommand("DISABLEDFONTSIZE 30", "");
  EXPECT_EQ(skin.GetMaxFontHeight(), 40);
}

TEST_F(ButtonSkin, ConfigAndAssignCarryColoursAndFontsButNoGradient) {
  WriteSkin("[S]\nUseGradient=on\nGradientColor=#010203\nActiveColor=#0A0B0C\nHoverBorderColor=#111111\n"
            "DisabledFontName=Liberation Sans\nInactiveHoverBorderColor=#222222\n");
  TALButtonSkin source;
  // With an empty prefix the keys stand without "Button" in front.
  source.LoadSkin(Config(), "skin", "", {"S"});
  // Changes the skin after loading, so the copies must carry its present values and not just what
  // the ini said.
  source.GetFont(gui::bsInactive).Size = 22;

  TALButtonSkin viaConfig;
  viaConfig.SetConfig(source.GetConfig());
  TALButtonSkin viaAssign;
  viaAssign.Assign(source);
  for (TALButtonSkin* copy : {&viaConfig, &viaAssign})
    for (TButtonState s : kStates) {
      EXPECT_EQ(copy->GetColor(s), source.GetColor(s)) << s;
      EXPECT_EQ(copy->GetBorderColor(s), source.GetBorderColor(s)) << s;
      EXPECT_EQ(copy->GetFont(s), source.GetFont(s)) << s;
      EXPECT_FALSE(copy->GetUseGradient());
      // The source's gradient colour must not come along, although its face colours, border
      // colours and fonts do.
      EXPECT_NE(copy->GetGradientColor(s), 0x030201);
    }
  // Confirms that the source really took the ini values; otherwise the comparisons above could
  // pass on defaults alone.
  EXPECT_EQ(source.GetGradientColor(gui::bsActive), 0x030201);
  EXPECT_EQ(source.GetColor(gui::bsActive), 0x0C0B0A);
  EXPECT_EQ(source.GetBorderColor(gui::bsInactiveHover), 0x222222);
  TRef<IConfigValues> values = source.GetConfig();
  // The ini sets ActiveColor but not this key, so the active colour has not spread to the hover
  // state. The text form is back in #RRGGBB order.
  EXPECT_EQ(values->ReadString("ActiveHoverColor", ""), "#A6CAF0") << "keys named by the state's key";
  EXPECT_EQ(values->ReadString("DisabledFontName", ""), "Liberation Sans");
  // Getting the fallback "none" back shows that no such key was written.
  EXPECT_EQ(values->ReadString("InactiveUseGradient", "none"), "none");
}

TEST_F(ButtonSkin, APaintShowsFaceBorderAndGlyph) {
  TALButtonSkin skin;
  // Red is the low byte, so this is QColor(192, 0, 0) in the grab, and the border below is
  // QColor(0, 192, 0).
  skin.SetColor(gui::bsInactive, 0x0000C0);
  skin.SetBorderColor(gui::bsInactive, 0x00C000);
  gui::TPngImageList images;
  images.Size = 10;
  QPixmap glyph(10, 10);
  glyph.fill(QColor(0, 0, 255));
  images.Images.push_back(glyph);
  TALGraphicButton button;
  button.resize(40, 40);
  button.GlyphIndex = 0;
  // The skin is applied from within the paint, so grab() alone is enough to bring it in. skin and
  // images are captured by reference and declared before the button, so they outlive it.
  button.SetOnBeforePaint([&](TALGraphicButton& b) { skin.HandleButton(b, false, nullptr, &images); });
  QImage shot = button.grab().toImage();
  // A centred 10 by 10 glyph on a 40 by 40 button covers about 15 to 24 both ways. That leaves (5,
  // 5) as plain face, with (0, 0) on the border and (20, 20) inside the glyph.
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(0, 192, 0)) << "border";
  EXPECT_EQ(shot.pixelColor(5, 5), QColor(192, 0, 0)) << "face";
  EXPECT_EQ(shot.pixelColor(20, 20), QColor(0, 0, 255)) << "glyph in the middle";
  // The callback still sets the face colour on the next grab, so the missing red is due to this
  // flag.
  button.Transparent = true;
  shot = button.grab().toImage();
  EXPECT_NE(shot.pixelColor(5, 5), QColor(192, 0, 0)) << "a transparent button paints no face";
}

}  // namespace
}  // namespace tarvok
