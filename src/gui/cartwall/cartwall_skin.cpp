/*
 * Keeps the look shared by the carts and turns a cart's on-air mode, player state and pixel sizes
 * into colours, time text and box heights. Construction sets built-in defaults, and loading then
 * reads the configuration over them, with the current values serving as fallbacks. The free
 * functions hold no state of their own: they work from the skin and the arguments passed in, so
 * they see whatever the skin holds at the time of the call.
 */
#include "gui/cartwall/cartwall_skin.h"

#include <QColor>

#include <algorithm>
#include <cmath>

#include "classes/configuration.h"
#include "gui/base/button_skin.h"

namespace tarvok::gui {

namespace {

constexpr const char* kCartwallSkinSection = "Cartwall";
// The caption colour of inactive windows in the classic desktop scheme.
constexpr TColor kInactiveCaptionColor = 0xDBCDBF;

}  // namespace

TCartwallSkin::TCartwallSkin() {
  // TColor carries red in its low byte, then green, then blue, as ScaleLightness unpacks it:
  // 0x0000FF is red, not blue.
  Colors[ccError] = 0x808080;
  Colors[ccPlayerDarkFont] = 0x101010;
  Colors[ccResizeNodeActive] = 0x0000FF;
  Colors[ccResizeNodeInactive] = 0;
  const TColor face = ButtonFaceColor();
  // The three values follow the order of TCartwallOnAirModeColor: player, background, grid.
  OnAirModeColors[oamOnAir] = {0x0000FF, face, kInactiveCaptionColor};
  OnAirModeColors[oamOffAir] = {0xC0C0C0, face, kInactiveCaptionColor};
  OnAirModeColors[oamPFL] = {0x0000FF, face, kInactiveCaptionColor};
  Dimensions[cdIconMargin] = 4;
  Fonts[cfIndex] = TFont{"Tahoma", 12, fsBold, 0};
  Fonts[cfTitle] = TFont{"Tahoma", 10, fsBold, 0};
  Fonts[cfTime] = TFont{"Tahoma", 12, fsBold, 0};
  ProgressBarColors.Idle = face;
  ProgressBarColors.Border = 0;
  ProgressBarColors.IdleBorder = 0x808080;
  ProgressBarColors.Elapsed = 0x808080;
  ProgressBarColors.Remain = 0x00FF00;
  ProgressBarColors.Outro = 0x008000;
  ProgressBarColors.Ramp1 = 0x0000FF;
  ProgressBarColors.Ramp2 = 0x0066FF;
  ProgressBarColors.Ramp3 = 0x00FFFF;
  ProgressBarColors.ElapsedRamp = 0x808080;
}

// Load reads the members as fallbacks, so the defaults must be set before it runs.
TCartwallSkin::TCartwallSkin(IConfiguration& iConfig) : TCartwallSkin() { Load(iConfig); }

void TCartwallSkin::Load(IConfiguration& iConfig) {
  const std::string section = kCartwallSkinSection;
  for (int c = 0; c < TEnum<TCartwallColor>::kCount; ++c) {
    const std::string key = TEnum<TCartwallColor>::ToKey(static_cast<TCartwallColor>(c)) + "Color";
    Colors[c] = iConfig.ReadColor(ccSkin, section, key, Colors[c]);
  }
  for (int c = 0; c < TEnum<TCartwallOnAirModeColor>::kCount; ++c) {
    const std::string key = TEnum<TCartwallOnAirModeColor>::ToKey(static_cast<TCartwallOnAirModeColor>(c)) + "Color";
    for (int m = 0; m < TEnum<TCartwallOnAirMode>::kCount; ++m) {
      TColor& color = OnAirModeColors[m][c];
      color = iConfig.ReadColor(ccSkin, section, key, color);
      // Starts from what the common key gave, so the mode's own key wins; with the two reads
      // swapped, the common key would overwrite it.
      color = iConfig.ReadColor(ccSkin, section, TEnum<TCartwallOnAirMode>::ToKey(static_cast<TCartwallOnAirMode>(m)) + key,
                                color);
    }
  }
  for (int d = 0; d < TEnum<TCartwallDimension>::kCount; ++d)
    Dimensions[d] = iConfig.ReadInteger(ccSkin, section, TEnum<TCartwallDimension>::ToKey(static_cast<TCartwallDimension>(d)),
                                        Dimensions[d]);
  for (int f = 0; f < TEnum<TCartwallFont>::kCount; ++f)
    iConfig.ReadFont(ccSkin, section, TEnum<TCartwallFont>::ToKey(static_cast<TCartwallFont>(f)), Fonts[f]);
  ProgressBarColors = LoadProgressBarColors(iConfig, ccSkin, section, ProgressBarColors);
  const float brightness = iConfig.ReadFloat(ccSkin, section, "InactiveBrightness", InactiveBrightness);
  // NaN passes through std::clamp unchanged, so a value that is not finite is dropped and the
  // previous brightness stays; 1.7 becomes 1.0.
  if (std::isfinite(brightness)) InactiveBrightness = std::clamp(brightness, 0.0f, 1.0f);
}

TColor ScaleLightness(TColor iColor, float iFactor) {
  QColor color(iColor & 0xFF, (iColor >> 8) & 0xFF, (iColor >> 16) & 0xFF);
  float h = 0, s = 0, l = 0;
  color.getHslF(&h, &s, &l);
  // A factor above 1 could push the lightness past 1, which fromHslF rejects. Grey 0x808080 with
  // factor 0.6 goes from about 0.50 to 0.30.
  const float lightness = std::clamp(l * iFactor, 0.0f, 1.0f);
  color = QColor::fromHslF(h, s, lightness);
  return static_cast<TColor>(color.red() | (color.green() << 8) | (color.blue() << 16));
}

TColor CartFaceColor(const TCartwallSkin& iSkin, TCartwallOnAirMode iMode, TColor iItemColor, TPlayerState iState) {
  TColor color = iSkin.OnAirModeColors[iMode][ccPlayer];
  // Leaves before the item colour and the state are looked at, so even an error does not show off
  // air.
  if (iMode == oamOffAir) return color;
  if (iItemColor != kCartColorNone) color = iItemColor;
  switch (iState) {
    case psLoading:
    case psPaused:
    case psStopped:
      return ScaleLightness(color, iSkin.InactiveBrightness);
    case psError:
      return iSkin.Colors[ccError];
    default:
      return color;
  }
}

TColor CartFontColor(const TCartwallSkin& iSkin, TCartwallOnAirMode iMode, TPlayerState iState, TCartwallFont iFont) {
  if (iMode != oamOffAir && (iState == psError || iState == psPaused || iState == psStopped))
    return iSkin.Colors[ccPlayerDarkFont];
  return iSkin.Fonts[iFont].Color;
}

std::string CartTimeText(const TCartTimeInput& iInput) {
  switch (iInput.State) {
    case psLoading:
      return "LOADING";
    case psError:
      return "ERROR";
    case psFading:
      return "FADE";
    default:
      break;
  }
  if (!iInput.Cueable || !iInput.HasSourceControl) return {};
  // The time left, counting down with a minus sign; past the end it counts up.
  std::string text = FormatTimeValue("hh:n!n:ss", true, iInput.Position - iInput.PlaybackEnd);
  // The prefixes are put in front one after the other, so a looping next cart reads "NEXT LOOP
  // -0:12".
  if (iInput.Loops) text = "LOOP " + text;
  if (iInput.NextInSequence) text = "NEXT " + text;
  return text;
}

TCartBoxHeights CartBoxHeights(int iPanelHeight, int iProgressBarHeight, bool iProgressBarEnabled, int iIndexFont,
                               int iTitleFont, int iTimeFont) {
  TCartBoxHeights result;
  if (iPanelHeight <= 0) return result;
  // With a 100 pixel panel, a 10 pixel bar and fonts of 12, 10 and 12, the texts need 20 + 18 + 20
  // = 58 and the 42 left hold the bar. Both boxes then get max(90 / 4, 20) = 22.
  result.ProgressBarVisible =
      iProgressBarEnabled &&
      iPanelHeight - ((iIndexFont + 8) + iTitleFont + 8 + (iTimeFont + 8)) >= iProgressBarHeight;
  const int remaining = result.ProgressBarVisible ? iPanelHeight - iProgressBarHeight : iPanelHeight;
  result.Index = std::max(remaining / 4, iIndexFont + 8);
  result.Time = std::max(remaining / 4, iTimeFont + 8);
  return result;
}

int CartIconHeight(int iTitleBoxHeight, int iIconMargin) {
  // A negative margin counts as 0; a box of 6 with margin 4 would come to -2 and yields 1.
  return std::max(1, iTitleBoxHeight - 2 * std::max(0, iIconMargin));
}

}  // namespace tarvok::gui
