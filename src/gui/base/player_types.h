// The option sets and enumerations of the player panels: GUI options, time display modes, font
// categories, and the options of the waveform display and the level meter. Their keys are INI keys
// and command words.
#pragma once

#include "classes/enums.h"

namespace tarvok::gui {

TARVOK_ENUM(TPlayerOption, "po",
            (poTruncateTime, poCueEditor, poPFLSaveButtons, poFlashEOFWarning, poShowRampWhenIdle, poNearestRamp,
             poSwapArtistTitle, poItemColor, poCueMode, poDragging, poVolumeSlider, poTransparentButtons),
            "Auto-truncate time", "Show cue editor during PFL", "Show save buttons in PFL cue dialog",
            "Flash during EOF warning", "Show ramp when idle", "Show only nearest ramp", "Swap artist and title",
            "Use item color when idle", "Use \"stutter\" mode while cueing", "Allow dragging", "Show volume slider",
            "Transparent buttons");
using TPlayerOptions = TSet<TPlayerOption>;

TARVOK_ENUM(TPlayerDisplayMode, "dm", (dmElapsed, dmRemain, dmBoth, dmBacktime), "Elapsed time", "Remaining time",
            "Elapsed and remaining time", "Backtiming mode");

// The texts of a panel, each with a font per player state.
TARVOK_ENUM(TPlayerFontCategory, "pfc", (pfcName, pfcTime, pfcTitle, pfcArtist, pfcState));

TARVOK_ENUM(TWaveformOption, "wo",
            (woVisible, woLiveUpdate, woCurrentPositionLine, woCurrentPositionColor, woCueData, woCueDataLabel,
             woCueDataPosition, woCueDataTest, woFadeEnvelope, woVolumeEnvelope, woTimeline, woTitles, woScrollbar,
             woMouseNavigation, woReadOnly),
            "Enable waveform display", "Live update", "Show current position as line",
            "Show segment before current position using a different color", "Show cue markers",
            "Show cue marker labels", "Show cue marker position", "Immediately test cue markers after modification",
            "Show fade envelope", "Show volume envelope", "Show timeline", "Show item titles", "Show scrollbar",
            "Mouse navigation", "Read only");
using TWaveformOptions = TSet<TWaveformOption>;

TARVOK_ENUM(TPeakmeterOption, "pmo", (pmoVisible, pmoOverloadIndicator), "Enable peakmeter",
            "Show overload indicator");
using TPeakmeterOptions = TSet<TPeakmeterOption>;

}  // namespace tarvok::gui
