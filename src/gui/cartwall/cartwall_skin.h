// TCartwallSkin: the look every cart of the cartwall window shares, read once from the skin's
// "Cartwall" section: colours, the player/background/grid colours per on-air mode (a mode key such as
// "OffAirGridColor" wins over the common "GridColor"), the number, title and time fonts, the icon
// margin, the progress-bar colours and the brightness of carts that do not play.
//
// Beside it the rules a cart panel follows, kept free of widgets so they can be checked alone: the
// cart's colour and text colour by on-air mode and player state, its time text, the heights of its
// number and time boxes, and its icon height.
#pragma once

#include <array>
#include <string>

#include "classes/config_values.h"
#include "classes/enums.h"
#include "classes/text_functions.h"
#include "engine/cartwall/cartwall_interfaces.h"
#include "engine/player_state.h"
#include "gui/base/gui_types.h"

namespace tarvok {
class IConfiguration;
}

namespace tarvok::gui {

TARVOK_ENUM(TCartwallColor, "cc", (ccError, ccPlayerDarkFont, ccResizeNodeActive, ccResizeNodeInactive));
TARVOK_ENUM(TCartwallOnAirModeColor, "cc", (ccPlayer, ccBackground, ccGrid));
TARVOK_ENUM(TCartwallDimension, "cd", (cdIconMargin));
TARVOK_ENUM(TCartwallFont, "cf", (cfIndex, cfTitle, cfTime));

// An item colour that stands for "no colour of its own".
inline constexpr TColor kCartColorNone = 0x1FFFFFFF;

struct TCartwallSkin {
  // The defaults; then, with a configuration, the "skin"/"Cartwall" values over them.
  TCartwallSkin();
  explicit TCartwallSkin(IConfiguration& iConfig);
  void Load(IConfiguration& iConfig);

  std::array<TColor, TEnum<TCartwallColor>::kCount> Colors{};
  std::array<std::array<TColor, TEnum<TCartwallOnAirModeColor>::kCount>, TEnum<TCartwallOnAirMode>::kCount>
      OnAirModeColors{};
  std::array<int, TEnum<TCartwallDimension>::kCount> Dimensions{};
  std::array<TFont, TEnum<TCartwallFont>::kCount> Fonts{};
  TProgressBarColors ProgressBarColors;
  // 0 .. 1; what a stopped, paused or loading cart keeps of its colour's lightness.
  float InactiveBrightness = 0.6f;
};

// iColor with its HSL lightness multiplied by iFactor (clamped to 0 .. 1); hue and saturation kept.
TColor ScaleLightness(TColor iColor, float iFactor);
// The cart's face colour: the mode's player colour, else (outside off air) the item's own colour;
// dimmed while loading, paused or stopped, the error colour on error. Off air every cart shows the
// off-air player colour.
TColor CartFaceColor(const TCartwallSkin& iSkin, TCartwallOnAirMode iMode, TColor iItemColor, TPlayerState iState);
// The colour of a cart's texts drawn in iFont: the dark font colour outside off air while the player
// is in error, paused or stopped.
TColor CartFontColor(const TCartwallSkin& iSkin, TCartwallOnAirMode iMode, TPlayerState iState, TCartwallFont iFont);

// What the time box shows.
struct TCartTimeInput {
  TPlayerState State = psStopped;
  bool HasSourceControl = false;
  bool Cueable = false;
  TTimeValue Position = 0;
  TTimeValue PlaybackEnd = 0;
  bool Loops = false;
  bool NextInSequence = false;
};
// "LOADING", "ERROR", "FADE"; else for a cueable item with a source control the count-down to the
// playback end ("-0:12"), after "LOOP " while it loops and "NEXT " for the page's next cart; else "".
std::string CartTimeText(const TCartTimeInput& iInput);

// The split of a cart panel's height: whether the progress bar shows and the heights of the number
// and time boxes. iIndexFont, iTitleFont and iTimeFont are pixel heights.
struct TCartBoxHeights {
  bool ProgressBarVisible = false;
  int Index = 0;
  int Time = 0;
};
TCartBoxHeights CartBoxHeights(int iPanelHeight, int iProgressBarHeight, bool iProgressBarEnabled, int iIndexFont,
                               int iTitleFont, int iTimeFont);
// The icon's height in a title box: the box height less the margin above and below, at least 1.
int CartIconHeight(int iTitleBoxHeight, int iIconMargin);

}  // namespace tarvok::gui
