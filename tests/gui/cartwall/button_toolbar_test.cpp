// Tests of the button toolbar: the look an enumeration without attributes gets, how the visible
// buttons share the width, the left and right groups, hidden buttons and panel-only members, clicks
// and popup menus.
#include "gui/base/button_toolbar.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QWidget>

#include <filesystem>
#include <vector>

#include "gui/base/gui_fixture.h"
#include "gui/base/png_store.h"
#include "gui/base/skinned_button.h"

namespace tarvok::toolbar_test {

// No traits are specialised for this enumeration, so its toolbars show the defaults. The strings
// serve as captions and tool tips.
TARVOK_ENUM(TPlainButtons, "pb", (pbOne, pbTwo, pbThree), "One", "Two", "Three");
TARVOK_ENUM(TSharedButtons, "sb", (sbA, sbB, sbC), "A", "B", "C");
TARVOK_ENUM(TGlyphLeftButtons, "gl", (glOne), "One");
// Left and right members alternate, so a layout that ignored the groups and went by ordinal alone
// would put them in the wrong places.
TARVOK_ENUM(TAlignedButtons, "ab", (abL1, abR1, abL2, abR2, abHost), "L1", "R1", "L2", "R2", "Host");

}  // namespace tarvok::toolbar_test

namespace tarvok::gui {
// The specialisations must stand in the template's own namespace and before the first controller
// that uses them, or the general template would already have been instantiated.
template <>
struct TToolbarTraits<toolbar_test::TSharedButtons> {
  static TToolbarAttributes Attributes() {
    TToolbarAttributes a;
    a.FullWidth = true;
    a.ShowCaptions = false;
    // The entry for sbB overrides the toolbar's ShowCaptions, so B keeps its caption while A and C
    // lose theirs.
    a.Buttons = {{toolbar_test::sbB, {.ShowCaption = true}}};
    return a;
  }
};
template <>
struct TToolbarTraits<toolbar_test::TGlyphLeftButtons> {
  static TToolbarAttributes Attributes() {
    TToolbarAttributes a;
    a.GlyphLayout = TGlyphLayout::Left;
    return a;
  }
};
template <>
struct TToolbarTraits<toolbar_test::TAlignedButtons> {
  static TToolbarAttributes Attributes() {
    TToolbarAttributes a;
    a.ImagePrefix = "test";
    a.ImageSize = 22;
    // This width holds for buttons without a width of their own. L1, L2, R1 and Host get 30, R2
    // gets 50.
    a.DefaultWidth = 30;
    a.FontSize = 11;
    a.Buttons = {{toolbar_test::abR1, {.Align = TToolbarAlign::Right, .MarginRight = 2}},
                 {toolbar_test::abR2, {.Align = TToolbarAlign::Right, .Width = 50}},
                 {toolbar_test::abL2, {.MarginLeft = 3, .NoImage = true}},
                 {toolbar_test::abHost, {.PanelOnly = true}}};
    return a;
  }
};
}  // namespace tarvok::gui

namespace tarvok::toolbar_test {
namespace {

using gui::TALButtonToolbarController;

class ButtonToolbar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureGuiApplication(); }
  // Shown, so that a resize reaches the host at once.
  void SetUp() override {
    fHost.resize(200, 40);
    fHost.show();
  }
  int X(QWidget* w) const { return w->geometry().x(); }
  // The controllers in the tests are mostly locals, so they go before this host does. One test
  // below reverses that order on purpose with a host of its own.
  QWidget fHost;
};

TEST_F(ButtonToolbar, WithoutAttributesButtonsAreLeftAlignedAtTheDefaultLook) {
  TALButtonToolbarController<TPlainButtons> bar(&fHost);
  EXPECT_EQ(bar.Core().GetDefaultWidth(), 48);  // trunc(1.2 x 40)
  EXPECT_EQ(bar.Core().GetImageSize(), 16);
  EXPECT_TRUE(bar.Core().GetShowCaptions());
  EXPECT_FALSE(bar.GetFullWidth());
  for (int s = 0; s < gui::TALButtonSkin::kStateCount; ++s)
    EXPECT_EQ(bar.GetSkin(pbTwo).GetFont(static_cast<gui::TButtonState>(s)).Size, 8);
  EXPECT_EQ(bar.GetButton(pbTwo)->text(), "Two");
  EXPECT_EQ(bar.GetButton(pbTwo)->toolTip(), "Two");
  // Without other attributes the glyph index is the ordinal, so the third member uses image 2.
  EXPECT_EQ(bar.GetButton(pbThree)->GlyphIndex, 2);
  // Three buttons of 48 take 144 of the 200 pixels. The rest stays empty on the right, since the
  // buttons do not stretch without FullWidth.
  EXPECT_EQ(X(bar.GetButtonPanel(pbOne)), 0);
  EXPECT_EQ(X(bar.GetButtonPanel(pbTwo)), 48);
  EXPECT_EQ(X(bar.GetButtonPanel(pbThree)), 96);
  EXPECT_EQ(bar.GetButtonPanel(pbThree)->height(), 40);
}

TEST(ToolbarShare, WidthIsSharedWithTheRemainderToTheFirst) {
  // 100 over 3 is 33 with 1 left, so the first gets 34; 102 over 5 is 20 with 2 left, so the first
  // two get 21. Less than one pixel per button, a negative width or a count of zero gives an empty
  // list.
  struct Case {
    int available, count;
    std::vector<int> widths;
  } cases[] = {{100, 3, {34, 33, 33}}, {102, 5, {21, 21, 20, 20, 20}}, {4, 4, {1, 1, 1, 1}},
               {3, 4, {}}, {0, 1, {}}, {-5, 2, {}}, {50, 0, {}}};
  for (const Case& c : cases) EXPECT_EQ(gui::ShareToolbarWidth(c.available, c.count), c.widths) << c.available << "/" << c.count;
}

TEST_F(ButtonToolbar, FullWidthSharesThePanelAndClosesUpAfterHiding) {
  // The host gets its width before the controller exists, so the first layout already shares 100
  // pixels.
  fHost.resize(100, 30);
  TALButtonToolbarController<TSharedButtons> bar(&fHost);
  EXPECT_EQ(bar.GetButtonPanel(sbA)->geometry(), QRect(0, 0, 34, 30));
  EXPECT_EQ(bar.GetButtonPanel(sbB)->geometry(), QRect(34, 0, 33, 30));
  EXPECT_EQ(bar.GetButtonPanel(sbC)->geometry(), QRect(67, 0, 33, 30));
  // Only the button with its own attribute shows a caption.
  EXPECT_EQ(bar.GetButton(sbA)->text(), "");
  EXPECT_EQ(bar.GetButton(sbB)->text(), "B");

  bar.SetVisible(sbA, false);
  EXPECT_EQ(X(bar.GetButtonPanel(sbB)), 34);  // no new layout until the next resize
  // The resize starts a new layout that skips the hidden A. B and C share 101 pixels as 51 and 50,
  // with B moving to the left edge.
  fHost.resize(101, 30);
  QApplication::processEvents();
  EXPECT_EQ(bar.GetButtonPanel(sbB)->geometry(), QRect(0, 0, 51, 30));
  EXPECT_EQ(bar.GetButtonPanel(sbC)->geometry(), QRect(51, 0, 50, 30));
}

TEST_F(ButtonToolbar, RightGroupStandsInOrdinalOrderAndPanelOnlyLeavesAnEmptyPanel) {
  fHost.resize(300, 40);
  TALButtonToolbarController<TAlignedButtons> bar(&fHost);
  EXPECT_EQ(X(bar.GetButtonPanel(abL1)), 0);
  EXPECT_EQ(X(bar.GetButtonPanel(abL2)), 33);  // 30 + left margin 3
  // L2 ends at 33 + 30 = 63, and Host follows there as a left-aligned member of the default width.
  // Its button is hidden but its panel keeps the place free for other content.
  EXPECT_EQ(bar.GetButtonPanel(abHost)->geometry(), QRect(63, 0, 30, 40));
  EXPECT_TRUE(bar.GetButton(abHost)->isHidden());
  EXPECT_FALSE(bar.GetButtonPanel(abHost)->isHidden());
  // R1 then R2 from left to right against the right edge; R1 keeps its right margin of 2.
  EXPECT_EQ(bar.GetButtonPanel(abR2)->geometry(), QRect(250, 0, 50, 40));
  // R2 starts at 300 - 50 = 250. R1 ends 2 pixels before that and is 30 wide, so it starts at 250
  // - 2 - 30 = 218.
  EXPECT_EQ(bar.GetButtonPanel(abR1)->geometry(), QRect(218, 0, 30, 40));
  // NoImage replaces the ordinal, which would be 2 here, with -1.
  EXPECT_EQ(bar.GetButton(abL2)->GlyphIndex, -1);
  EXPECT_EQ(bar.GetSkin(abL1).GetFont(gui::bsDisabled).Size, 11);

  fHost.resize(400, 40);
  QApplication::processEvents();
  // The host grew by 100 and the right group moves by the same amount, keeping its widths and
  // margin.
  EXPECT_EQ(X(bar.GetButtonPanel(abR2)), 350);
  EXPECT_EQ(X(bar.GetButtonPanel(abR1)), 318);
}

TEST_F(ButtonToolbar, ClicksCarryTheValueUnlessTheButtonHasAPopupMenu) {
  TALButtonToolbarController<TPlainButtons> bar(&fHost);
  std::vector<TPlainButtons> clicks;
  bar.SetOnButtonClick([&](TPlainButtons b) { clicks.push_back(b); });
  QMenu menu;
  menu.addAction("x");
  bar.SetPopupMenu(pbThree, &menu);
  bar.GetButton(pbTwo)->click();
  // This click opens the menu and does not reach the handler. The menu is still visible after
  // click() returns, so it is opened without blocking; a blocking menu would hang the test here.
  bar.GetButton(pbThree)->click();
  EXPECT_EQ(clicks, std::vector<TPlainButtons>{pbTwo});
  EXPECT_TRUE(menu.isVisible());
  menu.hide();

  bar.SetEnabled(pbOne, false);
  EXPECT_FALSE(bar.GetEnabled(pbOne));
  // A disabled button swallows the click, so the list keeps its single entry.
  bar.GetButton(pbOne)->click();
  EXPECT_EQ(clicks.size(), 1u);
  // Active and enabled are separate states: pbOne is still disabled when it becomes active.
  bar.SetActive(pbOne, true);
  EXPECT_TRUE(bar.GetActive(pbOne));
}

TEST_F(ButtonToolbar, TwoControllersShareOneEnumerationAndTheHostMayGoFirst) {
  auto* host = new QWidget;
  host->resize(120, 20);
  // This controller lives on the heap so that it can outlive its host. The second one comes and
  // goes in between, which shows that the two share no state through the enumeration.
  auto first = std::make_unique<TALButtonToolbarController<TPlainButtons>>(host);
  {
    TALButtonToolbarController<TPlainButtons> second(&fHost);
    EXPECT_EQ(second.GetButton(pbOne)->text(), "One");
  }
  delete host;
  // Deleting the host also deleted its child widgets. Layout and the destructor must notice that
  // and neither touch nor delete them again.
  first->Layout();  // nothing to place any more
  first.reset();
}

// Where the glyph lands beside the caption: the centre of its red pixels against the button's centre.
TEST_F(ButtonToolbar, TheGlyphStandsOnTheSideItsLayoutNames) {
  QPixmap red(16, 16);
  red.fill(Qt::red);
  // The button gets only a pointer to this list, so the list stands outside the loop and outlives
  // each button.
  const gui::TPngImageList images{16, {red}};
  const struct {
    gui::TGlyphLayout layout;
    int dx, dy;  // sign of the glyph's offset from the centre
  } cases[] = {{gui::TGlyphLayout::Top, 0, -1},
               {gui::TGlyphLayout::Bottom, 0, 1},
               {gui::TGlyphLayout::Left, -1, 0},
               {gui::TGlyphLayout::Right, 1, 0}};
  for (const auto& c : cases) {
    gui::TALGraphicButton button;
    button.resize(120, 60);
    button.Color = 0xFFFFFF;
    button.Font.Name = "DejaVu Sans";
    button.Font.Size = 9;
    button.Images = &images;
    button.GlyphIndex = 0;
    button.GlyphLayout = c.layout;
    button.setText("Caption");
    const QImage shot = button.grab().toImage();
    double sx = 0, sy = 0, n = 0;
    // The coordinates of the pure red pixels are summed up to find their centre. The white face
    // keeps other reds out of the sum.
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (shot.pixelColor(x, y) == QColor(Qt::red)) sx += x, sy += y, ++n;
    // 16 x 16 pixels make 256. A glyph that is clipped or covered by the caption would shift the
    // centre, so the check comes before the offsets.
    ASSERT_EQ(n, 256) << "the whole glyph is drawn, layout " << int(c.layout);
    // A pixel's centre lies half a pixel past its index. Columns 52 to 67 average 59.5, and 59.5 +
    // 0.5 - 60 gives 0, the middle of the 120 pixel button.
    const double ox = sx / n + 0.5 - 60, oy = sy / n + 0.5 - 30;
    // Up to 4 pixels off still counts as centred, which leaves room for uneven margins.
    auto sign = [](double v) { return v > 4 ? 1 : v < -4 ? -1 : 0; };
    EXPECT_EQ(sign(ox), c.dx) << "layout " << int(c.layout) << " x offset " << ox;
    EXPECT_EQ(sign(oy), c.dy) << "layout " << int(c.layout) << " y offset " << oy;
  }
  // The toolbar hands its layout to every button; without one the glyph stands above the caption.
  TALButtonToolbarController<TGlyphLeftButtons> left(&fHost);
  EXPECT_EQ(left.GetButton(glOne)->GlyphLayout, gui::TGlyphLayout::Left);
  TALButtonToolbarController<TPlainButtons> plain(&fHost);
  EXPECT_EQ(plain.GetButton(pbOne)->GlyphLayout, gui::TGlyphLayout::Top);
}

TEST_F(ButtonToolbar, Screenshot) {
  fHost.resize(300, 40);
  TALButtonToolbarController<TAlignedButtons> bar(&fHost);
  // One button is active and one disabled, so the picture shows these looks beside the normal one.
  bar.SetActive(abL2, true);
  bar.SetEnabled(abR1, false);
  fHost.show();
  QApplication::processEvents();
  const std::filesystem::path folder = std::filesystem::path(TARVOK_BUILD_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  // The picture is not compared with anything; the test fails only when it cannot be written.
  EXPECT_TRUE(fHost.grab().save(QString::fromStdString((folder / "button_toolbar.png").string()), "PNG"));
}

}  // namespace
}  // namespace tarvok::toolbar_test
