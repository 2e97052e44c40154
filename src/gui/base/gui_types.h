// Types the GUI shares across its windows: the configuration category of skins, the colours and
// options of the item progress bar, the buttons of a player panel, the commands of the browser host
// and the stacking order of layout parts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classes/class_attributes.h"
#include "classes/enums.h"
#include "classes/progress_bar_options.h"

namespace tarvok {
class IConfiguration;
}

class QWidget;

namespace tarvok::gui {

// Every skin reader of the GUI reads this category.
inline constexpr const char* ccSkin = "skin";

// The ten skin colours of a progress bar.
struct TProgressBarColors {
  TColor Idle = 0;         // fill when there is nothing to show
  TColor Border = 0;       // outline of the bar and of the ramp band
  TColor IdleBorder = 0;   // outline of the idle bar
  TColor Elapsed = 0;      // played part
  TColor Remain = 0;       // part still to play
  TColor Outro = 0;        // part after the outro mark
  TColor Ramp1 = 0;        // ramp band up to the first ramp mark
  TColor Ramp2 = 0;        // between the first and the second ramp mark
  TColor Ramp3 = 0;        // between the second and the third ramp mark
  TColor ElapsedRamp = 0;  // played part of the ramp band
};

// The progress bar's options live with the classes, where modules keep them in their settings.
using tarvok::TProgressBarOption;
using tarvok::TProgressBarOptions;
using enum tarvok::TProgressBarOption;

// The colours of one section ("ProgressBarIdleColor" and so on), each defaulting to iDefaults'.
TProgressBarColors LoadProgressBarColors(IConfiguration& iConfig, const std::string& iCategory,
                                         const std::string& iSection, const TProgressBarColors& iDefaults);
// The skin cascade: iDefaults, then each section in order, a later section overriding an earlier one.
TProgressBarColors LoadProgressBarColorsFromSections(IConfiguration& iConfig, const std::string& iCategory,
                                                     const std::vector<std::string>& iSections,
                                                     const TProgressBarColors& iDefaults);

// The buttons of a player panel.
TARVOK_ENUM(TPlayerButton, "btn", (btnStart, btnStop, btnPause, btnClose, btnPFL, btnLoop, btnHook, btnFadeOut, btnReset),
            "Show Start button", "Show Stop button", "Show Pause button", "Show Close button", "Show PFL button",
            "Show Loop button", "Show Hook button", "Show Fade Out button", "Show Reset button");
using TPlayerButtons = TSet<TPlayerButton>;

// The commands of the browser host ("BROWSER " and the command's word).
TARVOK_ENUM(TBrowserCommand, "bc",
            (bcFocus, bcPrevious, bcNext, bcCursorUp, bcCursorDown, bcCursorLeft, bcCursorRight, bcSelect, bcDeselect,
             bcToggleSelect, bcShow, bcHide, bcShowHide));

// A control and its place in the stacking order of a layout ("ZOrder").
struct TControlAndInteger {
  QWidget* Control = nullptr;
  int32_t Value = 0;
};
using TControlAndIntegerArray = std::vector<TControlAndInteger>;

}  // namespace tarvok::gui
